// The face post-processing as the processor runs it: the self-test image post-processes a
// synthetic network output with planted faces, and the host holds its faces to a
// double-precision oracle (box 0.05 px, score 1e-4); it also post-processes the outputs that the
// host hands it. Natively the same program runs on the build machine's core.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/faces/detect/FwDetectorMtConfig.h"
#include "camera/faces/detect/data/SyntheticFaceConfig.h"
#include "sim/core/bus.h"
#include "sim/core/memory.h"
#include "sim/devices/camera/isp/render.h"
#include "sim/devices/neural/data/SyntheticFaceNetwork.h"
#include "sim/world/camera/scene.h"
#include "tests/lumen/faces/ad_oracle.h"
#include "tests/lumen/faces/fd_oracle.h"
#include "tests/lumen/faces/program/faces_program.h"
#include "tests/lumen/faces/program/faces_results.h"
#include "tests/lumen/lumen_fixture.h"

namespace {

class FacesPost : public lumen_tests::Lumen {
protected:
    FacesPost() : Lumen("faces_post", &faces_post_native_entry) {}

    std::unique_ptr<sFacesPostResults> Run(sim::host::LumenHost::Config config = {}) {
        Start(config);
        auto r =
            AnnouncedResults<sFacesPostResults>(kFacesPostAnnouncement, sim::Milliseconds(5000));
        // An empty record when the image never said: the cases' first check, its marker, fails.
        return r ? std::move(r) : std::make_unique<sFacesPostResults>();
    }
};

TEST_P(FacesPost, PlantedFacesMatchTheOracle) {
    const auto r = Run();
    ASSERT_EQ(r->marker, kFacesPostMarker);
    EXPECT_EQ(r->processed, kFacesPostFrames);

    auto config = std::make_unique<FwDetectorFdPostProcConfig>();
    SyntheticFaceConfigFill(*config);
    std::vector<uint8_t> net(kFdFeatureChannels * kFdCellRows * kFacesPostRowBytes);
    SyntheticFaceNetOutput(net.data(), kFacesPostRowBytes, kFacesPostPlanted,
                           std::size(kFacesPostPlanted));
    const auto want = fd_oracle::Faces(*config, net.data(), kFacesPostRowBytes);
    ASSERT_EQ(want.size(), std::size(kFacesPostPlanted));
    ASSERT_EQ(r->last.faceCount, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const sCIspFwDetectorFace& f = r->last.faces[i];
        EXPECT_NEAR(f.box.x, want[i].x, 0.05) << i;
        EXPECT_NEAR(f.box.y, want[i].y, 0.05) << i;
        EXPECT_NEAR(f.box.w, want[i].w, 0.05) << i;
        EXPECT_NEAR(f.box.h, want[i].h, 0.05) << i;
        EXPECT_NEAR(f.score, want[i].score, 1e-4) << i;
    }
    EXPECT_EQ(r->last.faces[0].valid, 1);
    EXPECT_EQ(r->last.qualifyingFaceCount, 2u);  // the third lies below the image
}

// The attention half on the same core: the planted landmarks and attention within 1e-3 px and
// 1e-4 of the oracle, the mouth row seen as occluded and the box refined by the landmarks.
TEST_P(FacesPost, TheAttentionHalfMatchesTheOracle) {
    const auto r = Run();
    ASSERT_EQ(r->marker, kFacesPostMarker);
    EXPECT_EQ(r->attentionProcessed, kFacesPostFrames);
    std::vector<int8_t> attention(kFacesPostAttentionBytes), landmark(kFacesPostLandmarkBytes);
    FacesPostPlantAttention(attention.data(), landmark.data());
    const FwDetectorMtPostProcConfig& c = fwDetectorBuiltInPostConfig();
    const sCIspFwDetectorADResults& ad = r->attention;
    const ad_oracle::Crop crop = ad_oracle::CropOf(kFacesPostFaceBox);
    EXPECT_EQ(ad.cropX, crop.x);
    EXPECT_EQ(ad.cropWidth, crop.w);
    for (int m = 0; m < 7; ++m) {
        double x, y;
        ad_oracle::Landmark(landmark.data(), 64, m, c.landmarkRangeMin, c.landmarkRangeMax, crop, x,
                            y);
        EXPECT_NEAR(ad.landmarks.points[m].x, x, 1e-3) << m;
        EXPECT_NEAR(ad.landmarks.points[m].y, y, 1e-3) << m;
        EXPECT_EQ(ad.landmarks.points[m].valid, 1.0f) << m;
    }
    EXPECT_NEAR(ad.attentionScore,
                ad_oracle::SecondOfTwo(attention[0], attention[64], c.attentionRangeMin,
                                       c.attentionRangeMax),
                1e-4);
    EXPECT_EQ(ad.attentive, 1);
    EXPECT_EQ(ad.attentionProcessed, 1u);
    EXPECT_TRUE(ad.occlusionBits & 0x8) << "the mouth row";
    EXPECT_NE(r->attentionFace.box.x, kFacesPostFaceBox.x) << "refined";
    EXPECT_EQ(r->attentionFace.beforeLandmarks[0], 1);
}

// A face planted in the scene, rendered through the ISP's chain at the post-processing's full
// size, goes through the synthetic network as the accelerator runs it; the processor's faces match
// the double-precision oracle of that output (box 0.05 px, score 1e-4), and the one face found is
// where the face was planted: each of two places finds its own and not the other.
TEST_P(FacesPost, AFacePlantedInTheSceneIsFoundWhereItIsOnTheRenderedFrame) {
    constexpr uint32_t kW = kSyntheticFaceWidth, kH = kSyntheticFaceHeight;
    const sim::world::Scene::Face planted[kFacesPostHanded] = {{0.21, 0.49, 0.14, 0.2, 0.8},
                                                               {0.76, 0.30, 0.14, 0.2, 0.8}};
    std::vector<uint8_t> outputs[kFacesPostHanded];
    sim::host::LumenHost::Config config;
    for (uint32_t i = 0; i < kFacesPostHanded; ++i) {
        sim::world::Scene scene;
        scene.pattern = sim::world::Scene::Flat(0.18);
        scene.mover = sim::world::Scene::Planted(planted[i]);
        sim::Bus frameBus{"frame"};
        sim::Ram frame{"frame", kW * kH};
        frameBus.MapRam(0, frame);
        sim::camera::RenderSettings settings{};
        settings.u1 = settings.v1 = 1;
        settings.ltmOutputGain = 1;
        // Raw codes of the radiance: the 18 % grey about 58 in green, the face about 255.
        const sim::camera::IspPicture picture = [&scene](double u, double v) {
            const auto r = scene.Radiance(u, v);
            return std::array<double, 3>{r[0] * 0.8, r[1] * 0.8, r[2] * 0.8};
        };
        sim::camera::RenderPlanes(frameBus, settings, picture, {true, 0, kW, kH, kW},
                                  sim::camera::OutputPlane{});
        outputs[i] =
            sim::neural::RunSyntheticFaceNetwork(frame.data(), kW, kH, kW, kFacesPostRowBytes);
        std::vector<uint32_t> words(outputs[i].size() / 4);
        std::memcpy(words.data(), outputs[i].data(), outputs[i].size());
        config.bootArgWords[kFacesPostHandedArgs[i]] = std::move(words);
    }
    const auto r = Run(config);
    ASSERT_EQ(r->marker, kFacesPostMarker);

    auto oracleConfig = std::make_unique<FwDetectorFdPostProcConfig>();
    SyntheticFaceConfigFill(*oracleConfig);
    for (uint32_t i = 0; i < kFacesPostHanded; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r->handedProcessed[i], 1u);
        const auto want = fd_oracle::Faces(*oracleConfig, outputs[i].data(), kFacesPostRowBytes);
        ASSERT_EQ(want.size(), 1u) << "one face in the frame";
        const sCIspFwDetectorFDResults& got = r->handed[i];
        ASSERT_EQ(got.faceCount, 1u);
        const sCIspFwDetectorFace& f = got.faces[0];
        EXPECT_NEAR(f.box.x, want[0].x, 0.05);
        EXPECT_NEAR(f.box.y, want[0].y, 0.05);
        EXPECT_NEAR(f.box.w, want[0].w, 0.05);
        EXPECT_NEAR(f.box.h, want[0].h, 0.05);
        EXPECT_NEAR(f.score, want[0].score, 1e-4);
        // Where it was planted: the box's centre within one network cell (30 x 32 network
        // pixels) of the face's, and further than that from the other face's.
        const double g = std::min(216.0 / kW, 256.0 / kH);
        const auto near = [&](const sim::world::Scene::Face& face) {
            return std::fabs(f.box.x + f.box.w / 2 - face.u * kW) < 30 / g &&
                   std::fabs(f.box.y + f.box.h / 2 - face.v * kH) < 32 / g;
        };
        EXPECT_TRUE(near(planted[i]))
            << f.box.x << " " << f.box.y << " " << f.box.w << " " << f.box.h;
        EXPECT_FALSE(near(planted[1 - i]));
    }
}

SCENARIO_ON_BOTH_CORES(FacesPost);

}  // namespace
