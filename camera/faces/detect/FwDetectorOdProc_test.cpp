#include "camera/faces/detect/FwDetectorOdProc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kfx/testing/LoggedLines.h"

namespace {

// A 32 by 32 occlusion output (row bytes 64) with every cell at one signed byte.
struct OdOutput {
    std::vector<int8_t> bytes = std::vector<int8_t>(32 * 64);
    explicit OdOutput(int8_t v) {
        for (int r = 0; r < 32; ++r)
            std::fill_n(bytes.begin() + 64 * r, 32, v);
    }
    FwDetectorBuffer View() const {
        return {reinterpret_cast<uint64_t>(bytes.data()), 32, 32, 64, 0, 1, 0};
    }
};

TEST(FwDetectorOdProc, TheWholeReducedImageIsResizedToTheNetworkInput) {
    FwDetectorOdPreProc pre;
    ASSERT_TRUE(pre.start(fwDetectorBuiltInOdPreConfig(), 3));
    FwDetectorCropResizeCfg crop;
    ASSERT_TRUE(pre.process(crop));
    EXPECT_EQ(crop.scaleX, std::lround(128.0 / 216 * 65536));
    EXPECT_EQ(crop.scaleY, std::lround(128.0 / 256 * 65536));
    EXPECT_EQ(crop.stepY, 131072u);
    EXPECT_EQ(crop.sourceX, 0);
    EXPECT_EQ(crop.destinationWidth, 128);
    EXPECT_EQ(crop.upscaleX, 0);

    kfx::testing::LoggedLines logged;
    FwDetectorOdPreProcConfig c = fwDetectorBuiltInOdPreConfig();
    c.destinationWidth = 1000;
    ASSERT_TRUE(pre.start(c, 3));
    EXPECT_FALSE(pre.process(crop));
    c.destinationWidth = 40;
    ASSERT_TRUE(pre.start(c, 3));
    EXPECT_FALSE(pre.process(crop));
    c.destinationWidth = 0;
    EXPECT_FALSE(pre.start(c, 3));
    EXPECT_NE(logged.Text().find("Scaling factor less than 1/4!"), std::string::npos);
    EXPECT_NE(logged.Text().find("Invalid dst image width or height!"), std::string::npos);
}

TEST(FwDetectorOdProc, ACoveredCameraScoresOneAndTheFilterRestartsAfterAGap) {
    FwDetectorOdPostProc post;
    ASSERT_TRUE(post.start(fwDetectorBuiltInOdPostConfig(), false, 3));
    sCIspFwDetectorOdResults r{};
    const OdOutput covered(100), clear(-100);
    const FwDetectorBuffer c = covered.View(), k = clear.View();
    ASSERT_TRUE(post.process(&c, 1000, r));
    EXPECT_EQ(r.score, 1.0f);
    EXPECT_EQ(r.obstructed, 1);
    EXPECT_EQ(r.outputPresent, 1);
    ASSERT_TRUE(post.process(&k, 2000, r));
    EXPECT_EQ(r.score, 0.5f) << "smoothed: half of the step";
    EXPECT_EQ(r.previousTime, 1000u);
    ASSERT_TRUE(post.process(&k, 2000 + 600001, r));
    EXPECT_EQ(r.score, 0.0f) << "after the gap the filter starts again";
    EXPECT_EQ(r.obstructed, 0);
    EXPECT_EQ(r.scoreFilter.state, 2u) << "the checkpoint is the state before the frame";

    ASSERT_TRUE(post.process(nullptr, 3000000, r));
    EXPECT_EQ(r.score, -1.0f);
    EXPECT_EQ(r.obstructed, 0);
    EXPECT_EQ(r.outputPresent, 0);
    EXPECT_STREQ(r.version, "3.0");
    EXPECT_STREQ(r.libraryVersion, "2644325");

    // Half of the cells covered, read by the cell threshold after dequantisation.
    OdOutput half(-100);
    for (int row = 0; row < 16; ++row)
        std::fill_n(half.bytes.begin() + 64 * row, 32, 100);
    EXPECT_EQ(post.computeOdScore(half.View(), 0.1875f), 0.5f);
}

// A depth map of 256 rows by 216 columns (row bytes 448) at one depth (samples are depth << 3).
struct Depth {
    std::vector<uint16_t> samples = std::vector<uint16_t>(256 * 224);
    explicit Depth(uint16_t depth) { std::fill(samples.begin(), samples.end(), depth << 3); }
    FwDetectorBuffer View() const {
        return {reinterpret_cast<uint64_t>(samples.data()), 256, 216, 448, 5, 1, 0};
    }
};

struct UxRig {
    FwDetectorUxFeedbackProc ux;
    sCIspFwDetectorFace face{};
    sCIspFwDetectorOdResults od{};
    sCIspFwDetectorADResults ad{};
    UxRig() {
        EXPECT_TRUE(ux.start(fwDetectorBuiltInUxFeedbackConfig(), false, 3));
        face.valid = 1;
        face.box = {400, 500, 300, 300};
        face.orientation = 1;
        face.distance = 400;
    }
    void Run(const Depth* depth, uint64_t depthTime, uint64_t now, uint32_t fpd = 0) {
        ad.attentionProcessed = 1;
        ad.engaged = 1;
        ad.engagementStatus = 0;
        const FwDetectorBuffer v = depth ? depth->View() : FwDetectorBuffer::Empty();
        ASSERT_TRUE(ux.process(depth ? &v : nullptr, depthTime, now, fpd, 0, face, od, ad));
    }
};

TEST(FwDetectorUxFeedbackProc, TheFaceDistanceIsTheMedianOfTheSampledDepths) {
    UxRig rig;
    Depth d(300);
    // Rows 0-99 nearer: the sampled centre of the box spans rows about 83 to 116 of the map.
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 216; ++c)
            d.samples[r * 224 + c] = 200 << 3;
    rig.Run(&d, 1000, 1000);
    // Oracle: the same 28 by 28 points in double precision.
    std::vector<int> counted;
    const double sx = 216.0 / 1104, sy = 256.0 / 1312, k = 0.3578125;
    const auto& b = rig.face.box;
    for (int i = 0; i < 28; ++i)
        for (int j = 0; j < 28; ++j) {
            const long row = std::lround(sy * (b.y + k * b.h) +
                                         i * (sy * (b.y + b.h) - 2 * sy * k * b.h - sy * b.y) / 27);
            const long col = std::lround(sx * (b.x + k * b.w) +
                                         j * (sx * (b.x + b.w) - 2 * sx * k * b.w - sx * b.x) / 27);
            counted.push_back(d.samples[row * 224 + col] >> 3);
        }
    std::sort(counted.begin(), counted.end());
    const double median = (counted[391] + counted[392]) / 2.0;
    EXPECT_EQ(rig.ad.depthDistance, median);
    EXPECT_EQ(rig.ad.feedbackCode, 0u);
    EXPECT_EQ(rig.ad.engaged, 1);
}

TEST(FwDetectorUxFeedbackProc, FeedbackCodesFollowDepthObstructionAndDistance) {
    struct Case {
        const char* name;
        uint16_t depth;
        bool faceValid;
        bool obstructed;
        float faceDistance;
        uint32_t status;
        uint32_t code;
    } cases[] = {
        {"too few points in range", 1000, true, false, 400, kEngagementDepthObstructed, 64},
        {"too close by depth", 180, true, false, 400, 0, 2},
        {"too far by the network", 400, true, false, 700, 0, 4},
        {"covered camera, no face", 400, false, true, 400, kEngagementCameraObstructed, 64},
        {"covered camera with a face", 400, true, true, 400, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UxRig rig;
        rig.face.valid = c.faceValid;
        rig.face.distance = c.faceDistance;
        rig.od.obstructed = c.obstructed;
        Depth d(c.depth);
        rig.Run(&d, 1000, 1000);
        EXPECT_EQ(rig.ad.engagementStatus, c.status);
        EXPECT_EQ(rig.ad.feedbackCode, c.code);
        EXPECT_EQ(rig.ad.engaged, (c.status & 0x300) == 0);
    }
}

TEST(FwDetectorUxFeedbackProc, OldDepthIsNotMeasuredAndLatchesExpire) {
    UxRig rig;
    Depth near(1000);  // no valid point: distance 0
    rig.Run(&near, 1000, 1000 + 600001);
    EXPECT_EQ(rig.ad.depthDistance, -1.0f) << "too old to measure";
    EXPECT_EQ(rig.ad.engagementStatus, 0u);

    rig.Run(&near, 2000000, 2000000);
    EXPECT_EQ(rig.ad.depthDistance, 0.0f);
    EXPECT_EQ(rig.ad.engagementStatus, kEngagementDepthObstructed);
    rig.Run(nullptr, 0, 2000000 + 3000000);
    EXPECT_EQ(rig.ad.engagementStatus, kEngagementDepthObstructed) << "remembered";
    rig.Run(nullptr, 0, 2000000 + 3000001);
    EXPECT_EQ(rig.ad.engagementStatus, 0u) << "forgotten";

    rig.Run(nullptr, 0, 6000000, kFpdStatusObstructed);
    EXPECT_EQ(rig.ad.engagementStatus, kEngagementDepthSensorObstructed);
    EXPECT_EQ(rig.ad.feedbackCode, 64u);
    rig.Run(nullptr, 0, 9000000);
    EXPECT_EQ(rig.ad.engagementStatus, kEngagementDepthSensorObstructed);
    rig.Run(nullptr, 0, 9000001);
    EXPECT_EQ(rig.ad.engagementStatus, 0u);
    EXPECT_EQ(rig.ad.engaged, 1);
}

}  // namespace
