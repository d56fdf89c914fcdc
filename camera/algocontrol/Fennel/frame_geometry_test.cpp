#include "camera/algocontrol/Fennel/frame_geometry.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace algocontrol::fennel;

struct sSizeCase {
    const char* what;
    sStageSizeInputs in;
    // rawSrc, rawSplit, rawOut, msStep, proc, clrOut (width, height each)
    uint16_t want[12];
};

TEST(FrameGeometry, StageSizesFollowTheSplitScalerAndPyramidLevel) {
    const sSizeCase cases[] = {
        {"both raw scalers: half plus 64 columns of overlap each",
         {.inWidth = 4000, .inHeight = 3000, .dualRsclActive = true, .dualRsclEn = 1},
         {2064, 3000, 2000, 3000, 2000, 3000, 2000, 3000, 2000, 3000, 2000, 3000}},
        {"front-end scaler at half resolution, colour back at full",
         {.inWidth = 4032,
          .inHeight = 3024,
          .fscl = true,
          .fsclOutWidth = 1920,
          .fsclOutHeight = 1440,
          .halfResPass = 1},
         {4032, 3024, 4032, 3024, 4032, 3024, 4032, 3024, 960, 720, 1920, 1440}},
        {"a full-resolution pass ignores the front-end scaler",
         {.inWidth = 4032,
          .inHeight = 3024,
          .fscl = true,
          .fsclOutWidth = 1920,
          .fsclOutHeight = 1440,
          .fullResPass = true},
         {4032, 3024, 4032, 3024, 4032, 3024, 4032, 3024, 4032, 3024, 4032, 3024}},
        {"pyramid step 1",
         {.inWidth = 4032, .inHeight = 3024, .inMultiStep = true, .msMode = 1, .stepId = 1},
         {4032, 3024, 4032, 3024, 4032, 3024, 2016, 1512, 1008, 756, 1008, 756}},
        {"pyramid step 1 aligns half the width up to 32",
         {.inWidth = 4000, .inHeight = 3000, .inMultiStep = true, .msMode = 1, .stepId = 1},
         {4000, 3000, 4000, 3000, 4000, 3000, 2016, 1500, 1008, 750, 1008, 750}},
        {"pyramid step 8 takes half the width unaligned",
         {.inWidth = 4000, .inHeight = 3000, .inMultiStep = true, .msMode = 1, .stepId = 8},
         {4000, 3000, 4000, 3000, 4000, 3000, 2000, 1500, 2000, 1500, 2000, 1500}},
        {"pyramid step 3 halves three times, rounding heights up",
         {.inWidth = 4000, .inHeight = 3000, .inMultiStep = true, .msMode = 1, .stepId = 3},
         {4000, 3000, 4000, 3000, 4000, 3000, 504, 375, 252, 188, 252, 188}},
        {"pyramid step 6 is the level of step 3 on the way up",
         {.inWidth = 4000, .inHeight = 3000, .inMultiStep = true, .msMode = 1, .stepId = 6},
         {4000, 3000, 4000, 3000, 4000, 3000, 504, 375, 504, 375, 504, 375}},
        {"another multi-step mode keeps the raw size",
         {.inWidth = 4000, .inHeight = 3000, .inMultiStep = true, .msMode = 2, .stepId = 3},
         {4000, 3000, 4000, 3000, 4000, 3000, 4000, 3000, 4000, 3000, 4000, 3000}},
    };
    for (const sSizeCase& c : cases) {
        const sStageSizes s = ComputeStageSizes(c.in);
        const uint16_t got[12] = {s.rawSrcWidth, s.rawSrcHeight, s.rawSplitWidth, s.rawSplitHeight,
                                  s.rawOutWidth, s.rawOutHeight, s.msStepWidth,   s.msStepHeight,
                                  s.procWidth,   s.procHeight,   s.clrOutWidth,   s.clrOutHeight};
        for (size_t k = 0; k < 12; k++)
            EXPECT_EQ(got[k], c.want[k]) << c.what << ", value " << k;
        EXPECT_EQ(s.noiWidth, s.procWidth) << c.what;
        EXPECT_EQ(s.noiHeight, s.procHeight) << c.what;
    }
    // The slave check measures against the size before the pyramid level.
    const sStageSizes step = ComputeStageSizes(cases[3].in);
    EXPECT_EQ(step.procWidthRaw, 4032);
    EXPECT_EQ(step.procHeightRaw, 3024);
}

TEST(FrameGeometry, GroupFieldOfViewRatioPerMasterAndSlave) {
    const float r[4] = {0.5f, 0.625f, 0.75f, 0.875f};
    EXPECT_FLOAT_EQ(GroupFovRatio(0, 1, r), 0.625f);
    EXPECT_FLOAT_EQ(GroupFovRatio(0, 4, r), 0.75f);
    EXPECT_FLOAT_EQ(GroupFovRatio(1, 0, r), 0.5f);
    EXPECT_FLOAT_EQ(GroupFovRatio(1, 4, r), 0.5f * 0.75f);
    EXPECT_FLOAT_EQ(GroupFovRatio(4, 0, r), 0.875f);
    EXPECT_FLOAT_EQ(GroupFovRatio(4, 1, r), 0.875f * 0.625f);
}

sSlaveLtmInputs SlaveInputs() {
    return {.slaveInMaster = {0.25f, 0.125f, 0.75f, 0.625f},
            .masterInSlave = {0.125f, 0.25f, 0.875f, 0.75f},
            .slaveProcWidth = 1000,
            .slaveProcHeight = 800,
            .slaveFsclOutWidth = 1000,
            .slaveFsclOutHeight = 800,
            .masterFsclOutWidth = 2000,
            .masterFsclOutHeight = 1600,
            .masterProcWidth = 2000,
            .masterProcHeight = 1600,
            .masterGrid = {-32768, -65536, 200, 160},
            .masterConfigured = true};
}

TEST(FrameGeometry, SlavePreviewLtmMapsTheMastersGrid) {
    const sSlaveLtm s = ComputeSlavePreviewLtm(SlaveInputs());
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.rect, (sBTRect{125, 200, 750, 400}));
    EXPECT_EQ(s.grid.blockWidth, 75);   // 1000/2000 x 0.75 x 200
    EXPECT_EQ(s.grid.blockHeight, 40);  // 800/1600 x 0.5 x 160
    // (500 / 200 - 0.5) blocks and (200 / 160 - 1) blocks.
    EXPECT_EQ(s.grid.phaseX, 2 * 65536);
    EXPECT_EQ(s.grid.phaseY, 16384);

    // The master's crop reaching past the slave's frame is cut at its edges; a slave that sees
    // more than the master keeps the master's phases.
    sSlaveLtmInputs wide = SlaveInputs();
    wide.masterInSlave = {0.5f, 0.5f, 1.5f, 1.5f};
    wide.slaveInMaster = {-0.25f, -0.25f, 1.25f, 1.25f};
    const sSlaveLtm w = ComputeSlavePreviewLtm(wide);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.rect, (sBTRect{500, 400, 500, 400}));
    EXPECT_EQ(w.grid.phaseX, -32768);
    EXPECT_EQ(w.grid.phaseY, -65536);

    sSlaveLtmInputs unset = SlaveInputs();
    unset.masterConfigured = false;
    EXPECT_FALSE(ComputeSlavePreviewLtm(unset).valid) << "a master with no grid yet";
    sSlaveLtmInputs flat = SlaveInputs();
    flat.masterInSlave.bottom = flat.masterInSlave.top;
    EXPECT_FALSE(ComputeSlavePreviewLtm(flat).valid) << "an empty crop";
}

TEST(FrameGeometry, RebasedGridTakesTheOldOriginOffItsStart) {
    // The grid's start in pixels, (phase x block) >> 16 as 16 bits, less the old region's
    // origin, in blocks again. x: -32768 x 100 = -50 x 65536, so 65486 - 10 = 65476, i.e. -60
    // as int16; -60 / 100 x 65536 = -39321.6, truncated. y: 32768 x 80 >> 16 = 40; 40 - 20 = 20;
    // 20 / 80 x 65536 = 16384.
    const sRebasedGrid a = RebaseLtmGrid({-32768, 32768, 100, 80}, 10, 20);
    EXPECT_EQ(a.grid.phaseX, -39321);
    EXPECT_EQ(a.grid.phaseY, 16384);
    EXPECT_TRUE(a.borderReplicate) << "the first block starts before the frame";
    // x: 16384 x 100 >> 16 = 25, less 0; 25 / 100 blocks. y as above.
    const sRebasedGrid b = RebaseLtmGrid({16384, 32768, 100, 80}, 0, 20);
    EXPECT_EQ(b.grid.phaseX, 16384);
    EXPECT_EQ(b.grid.phaseY, 16384);
    EXPECT_FALSE(b.borderReplicate) << "the first block starts inside the frame";
    EXPECT_EQ(b.grid.blockWidth, 100);
}

TEST(FrameGeometry, SlaveStillLtmFollowsTheMastersCropIntoTheSlavesZoom) {
    // Half the master's field of view: its crop at (1500, 1125) of 4000 x 3000 lies at
    // (1000, 750) of the slave's, twice as large (2000 x 1500) with blocks of 200 x 160.
    sSlaveStillInputs in{.fovRatio = 0.5f,
                         .masterRawWidth = 4000,
                         .masterRawHeight = 3000,
                         .slaveRawWidth = 4000,
                         .slaveRawHeight = 3000,
                         .masterOriginX = 1500,
                         .masterOriginY = 1125,
                         .masterFsclInWidth = 1000,
                         .masterFsclInHeight = 750,
                         .slaveZoom = {500, 500, 3000, 2000},
                         .record = {-32768, -32768, 100, 80}};
    // A zoom that holds the crop: the needed region starts at (1000 - 500, 750 - 500) =
    // (500, 250) of the zoom with the record's phases, then is placed on the whole zoom.
    // x: -32768 x 200 = -100 x 65536, so 65436 - 500 = 64936, i.e. -600 as int16, and
    // -600 / 200 x 65536 = -196608. y: -32768 x 160 = -80 x 65536, so 65456 - 250 = 65206,
    // i.e. -330, and -330 / 160 x 65536 = -135168.
    sSlaveStill s = ComputeSlaveStillLtm(in);
    EXPECT_EQ(s.region, (sBTRect{0, 0, 3000, 2000}));
    EXPECT_EQ(s.grid.blockWidth, 200);
    EXPECT_EQ(s.grid.blockHeight, 160);
    EXPECT_EQ(s.grid.phaseX, -196608);
    EXPECT_EQ(s.grid.phaseY, -135168);
    EXPECT_TRUE(s.borderReplicate);
    // A zoom inside the crop: the phase moves by the difference of the origins.
    in.slaveZoom = {1200, 900, 1000, 1000};
    s = ComputeSlaveStillLtm(in);
    EXPECT_EQ(s.region, (sBTRect{0, 0, 1000, 1000}));
    EXPECT_EQ(s.grid.phaseX, 32768);  // -0.5 + 200 / 200
    EXPECT_EQ(s.grid.phaseY, 28672);  // -0.5 + 150 / 160
    in.fovRatio = 0;
    EXPECT_EQ(ComputeSlaveStillLtm(in).grid.blockWidth, 0) << "no ratio, no grid";
}

TEST(FrameGeometry, SlaveRegionMustLieInTheFrame) {
    struct {
        uint16_t r[4];
        bool outside;
    } cases[] = {{{0, 0, 1000, 800}, false},
                 {{10, 10, 1001, 800}, true},
                 {{10, 10, 1000, 801}, true},
                 {{500, 0, 400, 800}, true},
                 {{0, 500, 1000, 400}, true}};
    for (const auto& c : cases)
        EXPECT_EQ(SlaveRegionOutside(c.r, 1000, 800), c.outside)
            << c.r[0] << "," << c.r[1] << "," << c.r[2] << "," << c.r[3];
}

TEST(FrameGeometry, AuxiliaryZoomPlacedInTheOutputBuffer) {
    // A zoom right of and below the crop: scaled offsets, the vertical one on the centred margin.
    sAuxZoom z = ComputeAuxZoom({100, 60, 400, 300}, {0, 0, 800, 600}, 400, 300, 420, 320, 4);
    EXPECT_EQ((std::array<int32_t, 4>{z.inX, z.inY, z.inW, z.inH}),
              (std::array<int32_t, 4>{0, 0, 400, 300}));
    EXPECT_EQ((std::array<int16_t, 4>{z.outX, z.outY, z.outW, z.outH}),
              (std::array<int16_t, 4>{50, 40, 200, 154}));
    // A zoom wider than the crop keeps the crop's part, centred in the buffer.
    z = ComputeAuxZoom({0, 0, 800, 600}, {100, 50, 400, 300}, 400, 300, 400, 305, 0);
    EXPECT_EQ((std::array<int32_t, 4>{z.inX, z.inY, z.inW, z.inH}),
              (std::array<int32_t, 4>{100, 50, 400, 300}));
    EXPECT_EQ((std::array<int16_t, 4>{z.outX, z.outY, z.outW, z.outH}),
              (std::array<int16_t, 4>{0, 2, 400, 300}));
    // No crop: the scaled sizes are 0.
    z = ComputeAuxZoom({0, 0, 800, 600}, {0, 0, 0, 0}, 400, 300, 400, 300, 2);
    EXPECT_EQ(z.outW, 0);
    EXPECT_EQ(z.outH, 2);
}

TEST(FrameGeometry, RefreshTimerRunsOutOncePerQuarterSecond) {
    // 6 ticks a microsecond.
    const auto us = [](uint32_t ticks) { return ticks / 6; };
    int64_t stamp = 0;
    int due = 0;
    for (int64_t t = 0; t <= 6 * 1'000'000; t += 6 * 10'000)  // a frame every 10 ms for 1 s
        due += RefreshTimerRunsOut(&stamp, t, us) ? 1 : 0;
    EXPECT_EQ(due, 4) << "at 250, 500, 750 and 1000 ms";
    EXPECT_EQ(stamp, 6 * 1'000'000);
    EXPECT_FALSE(RefreshTimerRunsOut(&stamp, stamp + 6 * 250'000 - 1, us)) << "249999 us";
    // The difference is taken in 32 bits, so a time code that wraps still counts forward.
    stamp = 0xFFFFFFF0;
    EXPECT_TRUE(RefreshTimerRunsOut(&stamp, 0x100000000 + 6 * 300'000, us));
}

}  // namespace
