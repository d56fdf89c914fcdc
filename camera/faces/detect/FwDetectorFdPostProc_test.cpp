#include "camera/faces/detect/FwDetectorFdPostProc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/faces/detect/data/SyntheticFaceConfig.h"
#include "kfx/testing/LoggedLines.h"

namespace {

constexpr uint32_t kRowBytes = 8;  // one spare byte after the 7 used columns of a plane's row
constexpr uint32_t kNetBytes = kFdFeatureChannels * kFdCellRows * kRowBytes;
constexpr SysPlatformId kPlatform = 2;
constexpr sCIspFwDetectorFdFov kNoFov{0, 0, 0};

struct OracleFace {
    double x, y, w, h, score, pitch, yaw, roll, distance;
};

double Softmax1(double a, double b) {
    return 1.0 / (1.0 + std::exp(a - b));
}

std::vector<double> Softmax(const float* logits, uint32_t n) {
    double top = logits[0];
    for (uint32_t i = 1; i < n; ++i)
        top = std::max(top, double(logits[i]));
    std::vector<double> p(n);
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += p[i] = std::exp(logits[i] - top);
    for (double& v : p)
        v /= sum;
    return p;
}

// The face post-processing in double precision, straight from the stored configuration: the
// features, one recurrent step (h = (1 - z) n), the heads, the cells' candidates, suppression.
std::vector<OracleFace> Oracle(const FwDetectorFdPostProcConfig& c, const uint8_t* net) {
    const double scale = (double(c.rangeMax) - c.rangeMin) / 255.0;
    const double G = std::min(216.0 / c.fullWidth, 256.0 / c.fullHeight);
    std::vector<OracleFace> candidates;
    for (uint32_t j = 0; j < 8; ++j)
        for (uint32_t k = 0; k < 7; ++k) {
            double x[128];
            for (uint32_t n = 0; n < 128; ++n)
                x[n] = scale * net[n * 8 * kRowBytes + j * kRowBytes + k] + c.rangeMin;
            double h[250];
            for (uint32_t u = 0; u < 250; ++u) {
                double zu = c.b[1][u], nu = c.b[2][u];
                for (uint32_t n = 0; n < 128; ++n) {
                    zu += x[n] * c.W[1][n][u];
                    nu += x[n] * c.W[2][n][u];
                }
                h[u] = (1.0 - 1.0 / (1.0 + std::exp(-zu))) * std::tanh(nu);
            }
            float out[kFdHeadWidth];
            for (uint32_t o = 0; o < kFdHeadWidth; ++o) {
                double s = c.headBias[o];
                for (uint32_t u = 0; u < 250; ++u)
                    s += c.headWeights[o][u] * h[u];
                out[o] = float(s);
            }
            const double p = Softmax1(out[4], out[5]);
            if (p < c.candidateThreshold)
                continue;
            const uint32_t bins = c.groupSizes[2];
            auto expect = [&](uint32_t at, const float* centres) {
                auto q = Softmax(out + at, bins);
                double e = 0;
                for (uint32_t i = 0; i < bins; ++i)
                    e += q[i] * centres[i];
                return e;
            };
            auto qr = Softmax(out + 6 + 2 * bins, bins);
            double sn = 0, cs = 0;
            for (uint32_t i = 0; i < bins; ++i) {
                sn += qr[i] * std::sin(c.rollBins[i] * M_PI / 180.0);
                cs += qr[i] * std::cos(c.rollBins[i] * M_PI / 180.0);
            }
            candidates.push_back({(30.0 * k + 15 + out[0] - out[2] / 2) / G,
                                  (32.0 * j + 16 + out[1] - out[3] / 2) / G, out[2] / G, out[3] / G,
                                  p, expect(6, c.pitchBins), expect(6 + bins, c.yawBins),
                                  std::atan2(sn, cs) * 180.0 / M_PI,
                                  expect(6 + 3 * bins, c.distanceBins)});
        }
    std::sort(candidates.begin(), candidates.end(),
              [](const OracleFace& a, const OracleFace& b) { return a.score > b.score; });
    std::vector<OracleFace> kept;
    for (const OracleFace& f : candidates) {
        bool overlaps = false;
        for (const OracleFace& k : kept)
            overlaps |= std::fabs((f.x + f.w / 2) - (k.x + k.w / 2)) <= (f.w + k.w) / 1.5 &&
                        std::fabs((f.y + f.h / 2) - (k.y + k.h / 2)) <= (f.h + k.h) * 0.5;
        if (!overlaps && kept.size() < 16)
            kept.push_back(f);
    }
    return kept;
}

struct Rig {
    std::unique_ptr<FwDetectorFdPostProcConfig> config =
        std::make_unique<FwDetectorFdPostProcConfig>();
    std::unique_ptr<FwDetectorFdPostProcState> state =
        std::make_unique<FwDetectorFdPostProcState>();
    std::vector<uint8_t> net = std::vector<uint8_t>(kNetBytes);
    FwDetectorFdPostProc post;
    sCIspFwDetectorFDResults results{};

    Rig() { SyntheticFaceConfigFill(*config); }
    bool Start(bool singleFrame = false, FwDetectorOcStorage* oc = nullptr) {
        return post.start(*config, oc, *state, singleFrame, kNoFov, kPlatform);
    }
    void Plant(std::initializer_list<SyntheticFaceCell> cells) {
        std::vector<SyntheticFaceCell> v(cells);
        SyntheticFaceNetOutput(net.data(), kRowBytes, v.data(), uint32_t(v.size()));
    }
    FwDetectorBuffer View() const {
        return {reinterpret_cast<uint64_t>(net.data()),
                kFdFeatureChannels * kFdCellRows,
                kFdCellColumns,
                kRowBytes,
                kFwDetectorFormatU8,
                1.0f,
                0.0f};
    }
    bool Process(uint64_t time = 0, uint32_t sensitivity = kFdSensitivityNormal) {
        return post.process(View(), time, sensitivity, results);
    }
};

TEST(FdPostProc, PlantedFacesMatchTheDoublePrecisionOracle) {
    Rig rig;
    ASSERT_TRUE(rig.Start(true));
    // Three faces of distinct strength; the weakest lies below the 480-line image (the network
    // sees 758 lines at this scale), so it is found but does not qualify.
    rig.Plant({{2, 1, 200}, {4, 5, 255}, {6, 2, 230}});
    ASSERT_TRUE(rig.Process());
    const auto want = Oracle(*rig.config, rig.net.data());
    ASSERT_EQ(want.size(), 3u);
    ASSERT_EQ(rig.results.faceCount, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const sCIspFwDetectorFace& f = rig.results.faces[i];
        EXPECT_NEAR(f.box.x, want[i].x, 0.05) << i;
        EXPECT_NEAR(f.box.y, want[i].y, 0.05) << i;
        EXPECT_NEAR(f.box.w, want[i].w, 0.05) << i;
        EXPECT_NEAR(f.box.h, want[i].h, 0.05) << i;
        EXPECT_NEAR(f.score, want[i].score, 1e-4) << i;
        EXPECT_NEAR(f.pitch, want[i].pitch, 1e-3) << i;
        EXPECT_NEAR(f.yaw, want[i].yaw, 1e-3) << i;
        EXPECT_NEAR(f.roll, want[i].roll, 1e-3) << i;
        EXPECT_NEAR(f.distance, want[i].distance, 1e-3) << i;
    }
    // The first face in score order is the one followed; single-frame mode starts it afresh.
    EXPECT_EQ(rig.results.faces[0].valid, 1);
    EXPECT_EQ(rig.results.faces[0].newTrack, 1);
    EXPECT_EQ(rig.results.faces[1].valid, 0);
    EXPECT_GT(rig.results.faces[0].box.y + rig.results.faces[0].box.h, 0.0f);
    EXPECT_GT(rig.results.faces[1].box.y, float(kSyntheticFaceHeight));
    EXPECT_EQ(rig.results.qualifyingFaceCount, 2u);
    EXPECT_STREQ(rig.results.libraryVersion, "2644325");
    EXPECT_EQ(std::memcmp(rig.results.configVersion, "SYN-0001", 8), 0);
}

TEST(FdPostProc, AFrameWithoutFacesClearsTheTrack) {
    Rig rig;
    ASSERT_TRUE(rig.Start());
    rig.Plant({{3, 3}});
    ASSERT_TRUE(rig.Process(1000));
    ASSERT_EQ(rig.results.faceCount, 1u);
    ASSERT_TRUE(rig.Process(2000));
    // The record carries the state before its frame: the face of the first frame.
    const uint64_t previousTime = rig.results.checkpoint.previousTime;
    EXPECT_EQ(rig.results.checkpoint.previousFaceValid, 1);
    EXPECT_EQ(previousTime, 1000u);
    EXPECT_EQ(rig.results.faces[0].newTrack, 0);

    rig.Plant({});
    ASSERT_TRUE(rig.Process(3000));
    EXPECT_EQ(rig.results.faceCount, 0u);
    ASSERT_TRUE(rig.Process(4000));
    EXPECT_EQ(rig.results.checkpoint.previousFaceValid, 0);
    EXPECT_EQ(rig.results.checkpoint.pitch.state, 0u);
}

TEST(FdPostProc, TrackRestartsAfterTheTimeoutAndResumesFromACheckpoint) {
    Rig rig;
    ASSERT_TRUE(rig.Start());
    rig.Plant({{3, 3}});
    ASSERT_TRUE(rig.Process(0));
    ASSERT_TRUE(rig.Process(600000));
    EXPECT_EQ(rig.results.faces[0].newTrack, 0);
    const float smoothed = rig.results.faces[0].pitch;
    ASSERT_TRUE(rig.Process(1200001));
    EXPECT_EQ(rig.results.faces[0].newTrack, 1);

    // A second post-processing resumed from the first's exported state continues its track.
    Rig other;
    ASSERT_TRUE(other.Start());
    other.Plant({{3, 3}});
    ASSERT_TRUE(rig.Process(1200002));
    other.post.resumeFromCheckpoint(rig.results.checkpoint);
    ASSERT_TRUE(rig.Process(1200003));
    ASSERT_TRUE(other.Process(1200003));
    EXPECT_EQ(other.results.faces[0].newTrack, 0);
    EXPECT_FLOAT_EQ(other.results.faces[0].pitch, rig.results.faces[0].pitch);
    (void)smoothed;
}

TEST(FdPostProc, OnlineCustomisationScalesEveryDistance) {
    Rig plain, custom;
    FwDetectorOcStorage oc{};
    oc.version = 0x200;
    oc.distanceScale = 2.0f;
    oc.distanceOffset = -5.0f;
    ASSERT_TRUE(plain.Start(true));
    ASSERT_TRUE(custom.Start(true, &oc));
    for (Rig* r : {&plain, &custom}) {
        r->Plant({{1, 1}, {6, 5}});
        ASSERT_TRUE(r->Process());
    }
    ASSERT_EQ(custom.results.faceCount, 2u);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_FLOAT_EQ(custom.results.faces[i].distance,
                        -5.0f + 2.0f * plain.results.faces[i].distance);
    EXPECT_FLOAT_EQ(custom.results.distanceScale, 2.0f);

    // A storage without its marker is not taken.
    oc.version = 0x100;
    custom.post.setOnlineCustomization(&oc);
    ASSERT_TRUE(custom.Process());
    EXPECT_FLOAT_EQ(custom.results.faces[0].distance, plain.results.faces[0].distance);
}

// Each refusal answers false after its one error line.
TEST(FdPostProc, RefusesWhatItCannotRead) {
    struct Case {
        const char* line;
        void (*configure)(FwDetectorFdPostProcConfig&);
        bool starts;
        SysPlatformId platform;
        void (*view)(FwDetectorBuffer&);
    } cases[] = {
        {"ERR: Unknown platform ID!\n", nullptr, false, 0, nullptr},
        {"ERR: FD decoder start failed!\n",
         [](FwDetectorFdPostProcConfig& c) { c.groupSizes[kFdGroupPitch] = 100; }, false, kPlatform,
         nullptr},
        {"ERR: FD decoder start failed!\n",
         [](FwDetectorFdPostProcConfig& c) { c.groupSizes[kFdGroupBox] = 5; }, false, kPlatform,
         nullptr},
        {"ERR: Unsupported net output pixel format (6)!\n",
         [](FwDetectorFdPostProcConfig& c) { c.outputFormat = 6; }, true, kPlatform, nullptr},
        {"ERR: Unexpected net output pixel format (6)!\n", nullptr, true, kPlatform,
         [](FwDetectorBuffer& v) { v.pixelFormat = kFwDetectorFormatF32; }},
        // One plane where 128 are read.
        {"ERR: Unexpected net output size (8 x 8)!\n", nullptr, true, kPlatform,
         [](FwDetectorBuffer& v) { v.rows = 8; }},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.configure != nullptr)
            c.configure(*rig.config);
        kfx::testing::LoggedLines logged;
        const bool started =
            rig.post.start(*rig.config, nullptr, *rig.state, false, kNoFov, c.platform);
        EXPECT_EQ(started, c.starts) << c.line;
        if (started) {
            FwDetectorBuffer view = rig.View();
            if (c.view != nullptr)
                c.view(view);
            EXPECT_FALSE(rig.post.process(view, 0, 0, rig.results)) << c.line;
        }
        EXPECT_EQ(logged.Text(), c.line);
    }
}

}  // namespace
