// The face post-processing as the processor runs it: the self-test image post-processes a
// synthetic network output with planted faces, and the host holds its faces to a
// double-precision oracle (box 0.05 px, score 1e-4). Natively the same program runs on the build
// machine's core.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "camera/faces/detect/FwDetectorMtConfig.h"
#include "sim/host/shared_memory.h"
#include "tests/lumen/faces/ad_oracle.h"
#include "tests/lumen/faces/fd_oracle.h"
#include "tests/lumen/faces/program/faces_program.h"
#include "tests/lumen/faces/program/faces_results.h"
#include "tests/lumen/lumen_fixture.h"

namespace {

class FacesPost : public lumen_tests::Lumen {
protected:
    FacesPost() : Lumen("faces_post", &faces_post_native_entry) {}

    std::unique_ptr<sFacesPostResults> Run() {
        Start();
        size_t at = std::string::npos;
        EXPECT_TRUE(RunUntil(
            [&] {
                at = host->TerminalText().find(kFacesPostAnnouncement);
                return at != std::string::npos &&
                       host->TerminalText().find('\n', at) != std::string::npos;
            },
            sim::Milliseconds(5000)))
            << host->TerminalText();
        auto r = std::make_unique<sFacesPostResults>();
        if (at == std::string::npos)
            return r;
        const std::string text = host->TerminalText();
        const uint64_t address =
            std::strtoull(text.c_str() + at + sizeof(kFacesPostAnnouncement) - 1, nullptr, 16);
        sim::host::SharedMemory memory(bus());
        *r = memory.Read<sFacesPostResults>(address);
        return r;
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

SCENARIO_ON_BOTH_CORES(FacesPost);

}  // namespace
