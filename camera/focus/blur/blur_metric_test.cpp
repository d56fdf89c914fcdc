// The blur metric on known pictures: the window analysis against values worked out by hand, the
// preparation's level choice, tiles and thresholds, and a whole run over a pyramid level.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/focus/blur/BlurMContext.h"
#include "kfx/testing/LoggedLines.h"

namespace {

using BlurM::Context;

// Zeroed throughout, so a test sets only what it needs: logging is off and there is neither a face
// nor a tapped area until it asks for one.
std::unique_ptr<Context> NewContext() {
    auto ctx = std::make_unique<Context>();
    std::memset(ctx.get(), 0, sizeof(Context));
    return ctx;
}

// A 64 x 64 window, every row the same, each sample 16 times the byte of its column.
std::vector<int16_t> Rows(int (*column)(int)) {
    std::vector<int16_t> s(64 * 64);
    for (int r = 0; r < 64; r++)
        for (int c = 0; c < 64; c++)
            s[r * 64 + c] = static_cast<int16_t>(column(c) << 4);
    return s;
}

struct sWindowCase {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the case table capture nothing.
    int (*column)(int);
    BlurM::sWindowResult expected;
};

TEST(BlurMetric, WindowAnalysisMatchesHandWorkedValues) {
    const sWindowCase cases[] = {
        // A step inside the Haar pair of columns 32 and 33 is seen at both scales.
        {"step inside pair", [](int c) { return c <= 32 ? 0 : 255; }, {123.5625f, 119.5625f, 1, 1}},
        // The same step between pairs leaves every detail band 0.
        {"step between pairs", [](int c) { return c <= 31 ? 0 : 255; }, {0, 0, 0, 1}},
        {"ramp",
         [](int c) {
             // Climbs from 0 at column 24 to 255 at column 40, about 16 per column; column 32
             // gives 8 * 255 / 16 = 127.
             const int v = (c - 24) * 255 / 16;
             return v < 0 ? 0 : v > 255 ? 255 : v;
         },
         {6.0625f, 23.9375f, 0, 0}},
        // No edge at all: sharpness 0 rather than 0 / 0.
        {"flat", [](int) { return 77; }, {0, 0, 0, 1}},
    };
    // One context serves all cases, so the analysis must also give the right values over buffers
    // that the case before has left filled.
    auto ctx = NewContext();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = Rows(c.column);
        const auto r = BlurM::AnalyseWindow(samples.data(), 64, 64, 4.0f, ctx->buffers, 0);
        // The tolerance is one unit of the samples' four fraction bits.
        EXPECT_NEAR(r.sharpnessL1, c.expected.sharpnessL1, 1.0 / 16);
        EXPECT_NEAR(r.sharpnessL2, c.expected.sharpnessL2, 1.0 / 16);
        EXPECT_FLOAT_EQ(r.blurConf, c.expected.blurConf);
        EXPECT_FLOAT_EQ(r.blurExtent, c.expected.blurExtent);
    }
}

TEST(BlurMetric, EdgesWeakAtTheFineScaleCountAsBlurred) {
    // emax_1 >> 4 = 0 and emap_2th >> 4 = 3 at every position: rising edges, all below T at
    // the fine scale.
    std::vector<int16_t> emax1(16, 0), emap2(16, 3 << 4);
    // Both results lie between 0 and 1, so -1 reveals an output that was not written.
    float conf = -1, extent = -1;
    const float th = 2.9f;  // Truncated to 2.
    BlurM::detectBlur(emax1.data(), emap2.data(), 4, 4, &th, &conf, &extent, 0);
    EXPECT_FLOAT_EQ(conf, 0.0f);
    EXPECT_FLOAT_EQ(extent, 1.0f);
    // The fine scale now holds 3, above the truncated threshold of 2, while 5 at the second scale
    // keeps the edges rising. Only the weakness at the fine scale is taken away.
    emax1.assign(16, 3 << 4);
    emap2.assign(16, 5 << 4);
    BlurM::detectBlur(emax1.data(), emap2.data(), 4, 4, &th, &conf, &extent, 0);
    EXPECT_FLOAT_EQ(extent, 0.0f);  // Rising, but not weak at the fine scale.
}

// Describes three planes without row padding, each exactly stride times height bytes. Other fields
// are left alone, so a context can be given new levels between cases.
void Levels(Context& ctx, uint32_t w0, uint32_t h0, uint32_t w1, uint32_t h1, uint32_t w2,
            uint32_t h2) {
    const uint32_t wh[3][2] = {{w0, h0}, {w1, h1}, {w2, h2}};
    ctx.inputCount = 3;
    for (int k = 0; k < 3; k++) {
        ctx.inputs[k].level = static_cast<uint8_t>(k);
        ctx.inputs[k].width = wh[k][0];
        ctx.inputs[k].height = wh[k][1];
        ctx.inputs[k].stride = wh[k][0];
        ctx.inputs[k].size = wh[k][0] * wh[k][1];
    }
}

TEST(BlurMetric, PreparationChoosesTheCoarsestLevelThatHoldsEnoughPixels) {
    // Level 2 holds 235,872 pixels in the first and third cases, yet it is chosen only in the
    // first. In the third, level 1 has just 168,000 and is too small, which stops the choice at
    // level 0: a coarser level is not reached past one that fails.
    struct {
        uint32_t l1w, l1h, l2w, l2h;
        uint8_t level;
    } const cases[] = {
        {1296, 729, 648, 364, 2},
        {1296, 729, 640, 260, 1},
        {600, 280, 648, 364, 0},
    };
    auto ctx = NewContext();
    for (const auto& c : cases) {
        Levels(*ctx, 2592, 1458, c.l1w, c.l1h, c.l2w, c.l2h);
        BlurM::Prepare(*ctx);
        EXPECT_EQ(ctx->useLevel, c.level) << c.l1w << "x" << c.l1h << ", " << c.l2w << "x" << c.l2h;
        EXPECT_EQ(ctx->version, 1u);
        // Marks a context that is prepared but not yet run; Process replaces it with 0 or 1.
        EXPECT_EQ(ctx->status, -1);
    }
}

TEST(BlurMetric, DefaultAreaTilesAndThresholdOnA960x540Level) {
    auto ctx = NewContext();
    Levels(*ctx, 960, 540, 480, 270, 240, 135);
    ctx->lux = 200;
    BlurM::Prepare(*ctx);
    const sBlurMLevelGeometry& g = ctx->geometry[0];
    EXPECT_EQ(g.enabled[0], 1);
    EXPECT_EQ(g.enabled[1], 0);
    EXPECT_EQ(g.enabled[2], 0);
    EXPECT_EQ(g.roiStartX[0], 216);
    EXPECT_EQ(g.roiEndX[0], 744);
    EXPECT_EQ(g.roiStartY[0], 151);
    EXPECT_EQ(g.roiEndY[0], 389);
    EXPECT_EQ(g.subWinWidth[0], 106);
    EXPECT_EQ(g.subWinHeight[0], 78);
    // Both sides go to 128, even the 78, to which 64 would be closer.
    EXPECT_EQ(g.subWinWidthNearestPow2[0], 128);
    EXPECT_EQ(g.subWinHeightNearestPow2[0], 128);
    // Asserted rather than expected, because the loops below index the tile starts by these
    // counts.
    ASSERT_EQ(g.TileNumX[0], 5);
    ASSERT_EQ(g.TileNumY[0], 3);
    // Each window is centred on its tile: 216 + 106 / 2 - 128 / 2 = 205 across and 151 + 78 / 2 -
    // 128 / 2 = 126 down. The starts then advance by the tile size, 106 and 78, so that
    // neighbouring windows overlap.
    const double xs[] = {205, 311, 417, 523, 629}, ys[] = {126, 204, 282};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(g.tiles[0].TileStartX[i], xs[i]);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(g.tiles[0].TileStartY[i], ys[i]);
    EXPECT_NEAR(g.blurTh[0], 14.1959, 1e-3);
}

TEST(BlurMetric, ThresholdsByChannelLuxAndObject) {
    // For channel 1 the lux values 30 and 31 lie on either side of a step in the threshold, from
    // 0.15 to 0.2.
    struct {
        uint16_t channel, lux;
        size_t object;
        float th;
    } const cases[] = {
        {0, 3, 0, 0.4f},   {0, 3, 1, 0.4f},   {0, 200, 1, 0.5f}, {0, 200, 2, 0.5f},
        {1, 30, 0, 0.15f}, {1, 30, 2, 0.15f}, {1, 31, 2, 0.2f},
    };
    auto ctx = NewContext();
    for (const auto& c : cases) {
        Levels(*ctx, 960, 540, 480, 270, 240, 135);
        ctx->channel = c.channel;
        ctx->lux = c.lux;
        ctx->isFD = ctx->isTTF = 1;
        // All sixteen slots are filled so that both the face and the tapped object find an area;
        // the next test uses slot 0 for a face and slot 15 for a tap. Together the windows span
        // 250 to 340 + 120 = 460 on both axes.
        for (int i = 0; i < 16; i++) {
            ctx->winX[i] = static_cast<uint16_t>(250 + 30 * (i % 4));
            ctx->winY[i] = static_cast<uint16_t>(250 + 30 * (i / 4));
            ctx->winW[i] = ctx->winH[i] = 120;
        }
        BlurM::Prepare(*ctx);
        ASSERT_EQ(ctx->geometry[0].enabled[c.object], 1);
        EXPECT_FLOAT_EQ(ctx->geometry[0].blurTh[c.object], c.th)
            << "channel " << c.channel << " lux " << c.lux << " object " << c.object;
    }
}

TEST(BlurMetric, FaceLimitAndAreasReachingPastTheFrame) {
    auto ctx = NewContext();
    Levels(*ctx, 2000, 1125, 960, 540, 480, 270);
    ctx->isFD = 1;
    ctx->winX[0] = ctx->winY[0] = 0;
    // Window coordinates are in thousandths of the frame, so this face covers all of it. A quarter
    // of each side of level 0 is 500 x 281.25 pixels, the area named below.
    ctx->winW[0] = ctx->winH[0] = 1000;
    BlurM::Prepare(*ctx);
    EXPECT_EQ(ctx->geometry[0].enabled[1], 0);  // Quarter tiles of 140,625 square pixels.
    EXPECT_EQ(ctx->geometry[1].enabled[1], 1);
    EXPECT_EQ(ctx->geometry[0].roiWidth[1], 0);

    // A tapped area far past the frame: on a level narrower than its 256-pixel windows the clamp
    // would start them before the level, so the area is left out there; elsewhere its windows
    // are pulled back inside.
    Levels(*ctx, 2000, 1125, 960, 540, 200, 112);
    ctx->isFD = 0;
    ctx->isTTF = 1;
    // A tap of size zero is still a valid area, as the enabled flag on level 0 confirms below.
    ctx->winW[15] = ctx->winH[15] = 0;
    ctx->winX[15] = 30000;
    ctx->winY[15] = 30000;
    BlurM::Prepare(*ctx);
    EXPECT_EQ(ctx->geometry[2].enabled[2], 0);
    // Leaving out the tapped area does not affect the DEFAULT object of the same level.
    EXPECT_EQ(ctx->geometry[2].enabled[0], 1);
    const sBlurMLevelGeometry& g = ctx->geometry[0];
    ASSERT_EQ(g.enabled[2], 1);
    // Without this the loop could pass by checking no window at all.
    ASSERT_GT(g.TileNumX[2], 0);
    for (int i = 0; i < g.TileNumX[2]; i++) {
        EXPECT_GE(g.tiles[2].TileStartX[i], 0);
        EXPECT_LE(g.tiles[2].TileStartX[i] + g.subWinWidthNearestPow2[2], 2000);
    }
}

TEST(BlurMetric, RunFillsTheDefaultWindowsOfTheChosenLevel) {
    auto ctx = NewContext();
    Levels(*ctx, 960, 540, 480, 270, 240, 135);
    ctx->channel = 0;
    ctx->lux = 3;  // Threshold 0.4, truncated to 0.
    ctx->frameNumber = 123;
    ctx->lensPosition = 77;
    BlurM::Prepare(*ctx);
    ASSERT_EQ(ctx->useLevel, 0);
    // A vertical step inside the first window column's Haar pair at 269, 270.
    std::vector<uint8_t> level0(960 * 540, 0);
    // The first window starts at column 205, so column 270 is its column 65, the second of the
    // pair 64 and 65. The step therefore falls inside a pair, where the detail bands can see it.
    for (int r = 0; r < 540; r++)
        for (int c = 270; c < 960; c++)
            level0[r * 960 + c] = 255;
    // The other levels may be null because the run reads only the chosen level.
    const uint8_t* pyramid[3] = {level0.data(), nullptr, nullptr};
    BlurM::Process(*ctx, pyramid);
    EXPECT_EQ(ctx->status, 0);
    // Three rows of five windows. Those that start at column 311 or later hold nothing but 255 and
    // so have no edge.
    for (int k = 0; k < 15; k++) {
        const auto& r = ctx->results[k];
        const bool stepWindow = k % 5 == 0;  // Column start 205: the step lies inside.
        EXPECT_EQ(r.sharpnessL1[0] > 0, stepWindow) << k;
        EXPECT_FLOAT_EQ(r.blurConf[0], stepWindow ? 1.0f : 0.0f) << k;
        for (int o = 1; o < 4; o++)
            EXPECT_EQ(r.sharpnessL1[o], 0.0f);
    }
    // The analysis gives a flat window an extent of 1, as the case table above shows, so a 0 here
    // means the slot was not analysed at all.
    EXPECT_EQ(ctx->results[15].blurExtent[0], 0.0f);  // Not a DEFAULT window.

    // Left uninitialised, so that every value checked below has to come from CopyOutput.
    sBlurMOutput out;
    BlurM::CopyOutput(*ctx, out);
    EXPECT_EQ(out.results[0].sharpnessL1[0], ctx->results[0].sharpnessL1[0]);
    EXPECT_EQ(out.useLevel, 0);
    EXPECT_EQ(out.frameNumber, 123u);
    EXPECT_EQ(out.lensPosition, 77);
    EXPECT_EQ(out.levels[0].TileNumX[0], 5);
}

TEST(BlurMetric, AnotherVersionIsNotProcessed) {
    auto ctx = NewContext();
    Levels(*ctx, 960, 540, 480, 270, 240, 135);
    BlurM::Prepare(*ctx);
    ctx->version = 2;
    // A leftover value that the clearing at the start of a run would wipe out; it has to survive
    // because the version is tested first.
    ctx->results[3].sharpnessL1[0] = 9.0f;
    std::vector<uint8_t> level0(960 * 540, 0);
    const uint8_t* pyramid[3] = {level0.data(), nullptr, nullptr};
    BlurM::Process(*ctx, pyramid);
    EXPECT_EQ(ctx->status, 1);
    EXPECT_EQ(ctx->results[3].sharpnessL1[0], 9.0f);
}

TEST(BlurMetric, WindowsPastTheEndOfTheirPlaneAreNotRead) {
    auto ctx = NewContext();
    Levels(*ctx, 960, 540, 480, 270, 240, 135);
    BlurM::Prepare(*ctx);
    // The plane holds only the rows above the second tile row (start 204, 128 high).
    ctx->inputs[0].size = 960 * 300;
    // The size is cut only after Prepare, so the tiles are still those of the full 540 rows. The
    // vector is exactly as short as the plane claims to be, so a read of the second tile row would
    // leave the allocation.
    std::vector<uint8_t> level0(960 * 300, 0);
    for (int r = 0; r < 300; r++)
        for (int c = 270; c < 960; c++)
            level0[r * 960 + c] = 255;
    const uint8_t* pyramid[3] = {level0.data(), nullptr, nullptr};
    BlurM::Process(*ctx, pyramid);
    EXPECT_EQ(ctx->status, 0);
    EXPECT_GT(ctx->results[0].sharpnessL1[0], 0.0f);  // Rows 126 to 253.
    EXPECT_EQ(ctx->results[5].sharpnessL1[0], 0.0f);  // Rows 204 to 331: not read.
    // An analysed window without edges would report 1 here, so 0 confirms that the window was
    // skipped.
    EXPECT_EQ(ctx->results[5].blurExtent[0], 0.0f);
}

TEST(BlurMetric, DebugLogFollowsTheRun) {
    auto ctx = NewContext();
    Levels(*ctx, 960, 540, 480, 270, 240, 135);
    ctx->logFlags = BlurM::kLogDebug;
    ctx->version = 7;
    const uint8_t* none[3] = {};
    {
        // Comparing the whole text shows that a refused context logs this one line and nothing
        // about its null planes. The scope ends this capture before the next one begins.
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        BlurM::Process(*ctx, none);
        EXPECT_EQ(logged.Text(), "BlurM: incompatible context version (expected 1, got 7)\n");
    }
    std::vector<uint8_t> level0(960 * 540, 0);
    for (int r = 0; r < 540; r++)
        for (int c = 270; c < 960; c++)
            level0[r * 960 + c] = 255;
    const uint8_t* pyramid[3] = {level0.data(), nullptr, nullptr};
    // Starts before Prepare, so the text searched below covers both calls. Prepare also restores
    // the version that was spoiled above.
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    BlurM::Prepare(*ctx);
    BlurM::Process(*ctx, pyramid);
    const std::string& text = logged.Text();
    for (const char* line :
         {"BlurM: AFTile_TileStartX = [\nBlurM: 205.00\nBlurM: 311.00\n", "] - DEFAULT:5.00x3.00\n",
          "BlurM: PYRYU8[128x128f][OBJ=0][Y=0][X=0]=[\n",
          "BlurM: Output[OBJ=DEFAULT]:\nBlurM: sharpnessL1 = [\n", "BlurM: blurExtent = [\n",
          "BlurM: sft_thr = "})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // A disabled object has neither its windows nor its results logged.
    EXPECT_EQ(text.find("OBJ=FD"), std::string::npos);
}

}  // namespace
