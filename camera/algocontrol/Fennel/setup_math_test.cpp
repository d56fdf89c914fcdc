/*
 * Checks each block set-up function against values reckoned here in double precision or worked out
 * by hand. Apart from the tone mapping's gain, which reads and rewrites a state passed by
 * reference, the functions are called with plain values, so the tests share nothing and can run in
 * any order. Larger tests walk a table of cases: some rows are full inputs with their expected
 * outputs, others change one thing in a common starting frame. The label or input streamed after
 * an expectation tells which row failed, so a new rule is best added as a new row.
 */
#include "camera/algocontrol/Fennel/setup_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

using namespace algocontrol::fennel;

TEST(SetupMath, BlackLevelMapsTheRangeAboveBlackOntoItsWhite) {
    // A total black of 4096: gain 3805, offset 0x1F000, and full scale lands within 15 of 57087.
    const sBlcGain g = BlcChannelGain(3000, 1000, 96, false, 256);
    // The quotient is cut, not rounded: 57087 x 4096 / (65535 - 4096) = 3805.86 gives 3805.
    EXPECT_EQ(g.gain, 3805);
    // The negated level wraps in 17 bits: 0x20000 - 0x1000 = 0x1F000.
    EXPECT_EQ(BlcOffsetWord(4096), 0x1F000u);
    // One gain unit moves full scale by 61439 / 4096 = 15.0 codes, so cutting the fraction loses
    // less than 15. Here full scale lands at about 57074.
    EXPECT_NEAR((65535.0 - 4096) * g.gain / 4096, 57087, 15);
    for (int32_t black : {0, 64, 1024, 4096, 16383, 40000}) {
        const double want = std::floor(57087.0 * 4096 / (65535 - black));
        EXPECT_EQ(BlcChannelGain(black, 0, 0, false, 256).gain, std::min(want, 65535.0)) << black;
    }
    // With black at full scale the range is 65535 - 65535 = 0, which would be a division by zero;
    // the expected answer is a gain of 0.
    EXPECT_EQ(BlcChannelGain(65535, 0, 0, false, 256).gain, 0) << "nothing above black";
    // An extra digital gain that carries the gain past 16 bits is held at 65535 and flagged.
    const sBlcGain big = BlcChannelGain(4096, 0, 0, true, 256 * 20);
    // An extra gain of 20 asks for about 3805 x 20 = 76100, more than 65535.
    EXPECT_TRUE(big.overflow);
    EXPECT_EQ(big.gain, 65535);
    EXPECT_FALSE(BlcChannelGain(4096, 0, 0, true, 512).overflow);
    // The base gain is cut to 3805 before the extra gain multiplies it. Multiplying first would
    // give 3805.86 x 2 = 7611 instead of 7610.
    EXPECT_EQ(BlcChannelGain(4096, 0, 0, true, 512).gain, 3805 * 2);
}

TEST(SetupMath, RadialGainsAreResampledAlongTheRadius) {
    // A linear host table from 4096 to 8192 over the half diagonal of 4000 x 3000 (2500).
    uint16_t in[257], out[257];
    // The half diagonal is sqrt(2000² + 1500²) = 2500 pixels, so the host's entries lie 2500 / 256
    // = 9.77 pixels apart and the last one holds 4096 + 16 x 256 = 8192.
    for (int i = 0; i <= 256; i++)
        in[i] = static_cast<uint16_t>(4096 + 16 * i);
    // The filter's entries lie 8 pixels apart, closer than the host's, so an output index does not
    // match the same input index. Entry 100 is at radius 800, where the gain is 4096 + 4096 x 800
    // / 2500 = 5407, while the host's entry 100 holds 5696.
    RnfRadialGainResample(in, 4000, 3000, 3, out);
    for (int i = 0; i <= 256; i++) {
        const double radius = i * 8.0;  // 2^3 pixels a step
        const double want = radius >= 2500 ? 8192 : 4096 + 4096 * radius / 2500;
        // A tolerance of 20 is little more than the 16 between two neighbouring host entries, so
        // reading the table at the wrong pitch fails.
        EXPECT_NEAR(out[i], want, 20) << i;
    }
    EXPECT_EQ(out[0], 4096);
}

TEST(SetupMath, TheRawNoiseStrengthFollowsItsKnobAndTheGain) {
    // For an ordinary tuning 100 x 1.2 = 120, and for the binned sensor of tuning 835 it is 100 x
    // 1.6 = 160. The binning must hold together with the tuning id.
    EXPECT_EQ(RnfStrength(100, false, 1, false), 120);
    EXPECT_EQ(RnfStrength(100, false, 835, true), 160);
    EXPECT_EQ(RnfStrength(100, false, 835, false), 120) << "only both binnings";
    // 250 x 1.2 = 300 does not fit eight bits and is held at 255 rather than wrapping to 44.
    EXPECT_EQ(RnfStrength(250, false, 1, false), 255);
    // The still flag wins over the tuning: the same knob that gives 160 above is returned
    // unscaled.
    EXPECT_EQ(RnfStrength(100, true, 835, true), 100) << "stills keep the knob";
    struct {
        float g, want;
    } const points[] = {{0.5f, 1.1f}, {8, 1.1f}, {16, 1.1f}, {24, 1.25f}, {32, 1.4f}, {4000, 1.4f}};
    // The points lie on both sides of the ramp's corners at 16 and 32. Midway, a gain of 24 gives
    // 1.1 + 0.3 x 8 / 16 = 1.25.
    for (const auto& p : points)
        EXPECT_NEAR(RnfApplyScale(p.g, 882, true), p.want, 1e-5) << p.g;
    // A gain of 24 lies inside the ramp, so this shows that a binned sensor of another tuning gets
    // no ramp at all.
    EXPECT_FLOAT_EQ(RnfApplyScale(24, 1, true), 1.1f);
}

TEST(SetupMath, MultiScaleStrengthsGrowWithTheGain) {
    EXPECT_FLOAT_EQ(MbnrGainScale(1), 1.0f);
    EXPECT_FLOAT_EQ(MbnrGainScale(32), 1.0f);
    // 80 is halfway from 32 to 128, so half of the 0.4 rise is added.
    EXPECT_NEAR(MbnrGainScale(80), 1.2f, 1e-6);
    EXPECT_FLOAT_EQ(MbnrGainScale(128), 1.4f);
    EXPECT_FLOAT_EQ(MbnrGainScale(4096), 1.4f);
    EXPECT_EQ(ScaledStrength(255 * 1.4f), 357);
    // 50000 x 1.5 x 1.4 = 105000 must be held at the 16-bit maximum; a plain cast could not
    // represent it.
    EXPECT_EQ(ScaledStrength(50000 * 1.5f * 1.4f), 65535);
}

TEST(SetupMath, WhiteBalanceGainsGoToTheirUnitChannels) {
    // R 8192, G 4096, B 6144 at unity digital gain: channels 1, 0, 3, 2 = 8192, 4096, 4096, 6144.
    const sWbgProgram p = WbgProgram({8192, 4096, 4096, 6144}, 8192);
    EXPECT_EQ(p.gain[1], 8192);
    EXPECT_EQ(p.gain[0], 4096);
    EXPECT_EQ(p.gain[3], 4096);
    EXPECT_EQ(p.gain[2], 6144);
    EXPECT_EQ(p.shift, 0);
    // A digital gain of 4 takes R past 16 bits: every channel shares one shift.
    const sWbgProgram q = WbgProgram({30000, 4096, 4096, 6144}, 4 * 8192);
    // R becomes 30000 x 4 = 120000, and one halving brings it to 60000. Gr goes through the same
    // shift, 4096 x 4 / 2 = 8192, although it would fit without it; a shift per channel would
    // change the colour balance.
    EXPECT_EQ(q.shift, 1);
    EXPECT_EQ(q.gain[1], 60000);
    EXPECT_EQ(q.gain[0], 8192);
}

TEST(SetupMath, TheOutputScaleIsCarriedWholeByItsThreeStages) {
    // Steps of 7 % test small and large scales equally densely. The range stops at 2048 because
    // the output scale is held just below that.
    for (float s = 1.0f; s < 2048.0f; s *= 1.07f) {
        const sLtmOutScale o = LtmOutputScale(s);
        // Each stage's word is turned back into a factor and the factors are multiplied. The
        // filter counts only while enabled; the GOC2 gain counts regardless of its bypass flag, so
        // it has to be right by itself.
        const double product = Goc1GainOf(o.ltmGain88) / 4096.0 * o.goc2Gain / 4096.0 *
                               (o.linFiltEnable ? o.linFiltCoeff / 4096.0 : 1.0);
        EXPECT_NEAR(product / s, 1.0, 0.004) << s;
    }
    const sLtmOutScale twenty = LtmOutputScale(20);
    // GOC1 stops just short of 16: 65488 / 4096 = 15.99. GOC2 takes the remaining 20 / 16 = 1.25,
    // which is 5120, and together they give 19.99.
    EXPECT_EQ(Goc1GainOf(twenty.ltmGain88), 65488u);
    EXPECT_EQ(twenty.goc2Gain, 5120);
    const sLtmOutScale big = LtmOutputScale(300);
    // With GOC1 and GOC2 both near 16 the two carry about 256, and the linear filter takes the
    // rest: 300 / 256 = 1.172, or 4800 / 4096.
    EXPECT_EQ(big.goc2Gain, 65495);
    EXPECT_EQ(big.linFiltCoeff, 4800);
    const sLtmOutScale half = LtmOutputScale(0.5f);
    // A scale below 1 is applied by the linear filter, 2048 / 4096 = 0.5, with GOC2 bypassed.
    EXPECT_EQ(half.linFiltCoeff, 2048);
    EXPECT_TRUE(half.goc2Bypass);
    EXPECT_EQ(LtmOutputScale(5000).outScalerQ12, 65535) << "held below 2048";
}

// The LTM's gain from frame to frame, with highlight recovery's digital gain 2 (so that the
// thumbnails' limit of 32 falls at a gain of 16): expected values reckoned by hand from the
// rule that the gain moves at most 25 % from the curve's and the thumbnails take at most 32.
TEST(SetupMath, TheToneMappingsGainFollowsTheCurveItsLumaIsScaledTo) {
    // Each row holds the inputs that vary, the four expected results and, in `after`, the state
    // that the call must leave for the next frame.
    struct sCase {
        const char* what;
        eLtmSmoothing which;
        float gainL;
        bool multiPass, slaveUnity, aeUnity;
        float ltmGain, histScale, yScale, ratioRef;
        sLtmSmoothState after;
    };
    // Before each case: the curve in use was made at 2000 (exposure product) with gain 4 and
    // HDR ratio 3; this frame's product is 1000 and its ratio 5.
    const sLtmSmoothState before{2000, 4.0f, 3.0f};
    // With the curve's gain at 4 the allowed band is 3 to 5. A frame gain of 8 therefore gives the
    // thumbnails 5 and the histograms 8 / 5 = 1.6, while a gain of 2 gives 3 and a histogram scale
    // that stays at 1. The luma scale is 2000 / 1000 = 2. For a first gain of 40 the limit is 32 /
    // 2 = 16, leaving 40 / 16 = 2.5, yet the state remembers the full 40.
    const sCase cases[] = {
        {"a first curve takes the frame as its reference",
         eLtmSmoothing::kFirst,
         6,
         false,
         false,
         false,
         6,
         1,
         1,
         1,
         {1000, 6, 1}},
        {"a first curve of 40 leaves the thumbnails 16",
         eLtmSmoothing::kFirst,
         40,
         false,
         false,
         false,
         16,
         2.5f,
         1,
         1,
         {1000, 40, 1}},
        {"a first pass of a still changes nothing", eLtmSmoothing::kFirst, 6, true, false, false, 6,
         1, 1, 1, before},
        {"a rise is held to 25 %", eLtmSmoothing::kSmooth, 8, false, false, false, 5, 1.6f, 2, 3,
         before},
        {"a fall is held to 25 %", eLtmSmoothing::kSmooth, 2, false, false, false, 3, 1, 2, 3,
         before},
        {"a small change is taken whole", eLtmSmoothing::kSmooth, 4.5f, false, false, false, 4.5f,
         1, 2, 3, before},
        {"a slave at unity reports the frame's gain", eLtmSmoothing::kSmooth, 8, false, true, false,
         8, 1, 2, 3, before},
        {"a held curve keeps its gain",
         eLtmSmoothing::kHeld,
         8,
         false,
         false,
         false,
         4,
         2,
         1,
         5,
         {1000, 4, 5}},
        {"a held curve at unity takes the frame's",
         eLtmSmoothing::kHeld,
         8,
         false,
         false,
         true,
         8,
         1,
         1,
         5,
         {1000, 8, 5}},
        {"a held pass changes nothing", eLtmSmoothing::kHeld, 8, true, false, true, 8, 1, 1, 5,
         before},
    };
    for (const sCase& c : cases) {
        // The call may rewrite the state, so each row starts from its own copy; a shared one would
        // make the results depend on the order of the rows.
        sLtmSmoothState state = before;
        const sLtmSmoothFrame f{c.which, c.gainL,     2.0f,         1000,
                                5.0f,    c.multiPass, c.slaveUnity, c.aeUnity};
        const sLtmSmoothResult r = LtmSmoothGain(f, state);
        EXPECT_FLOAT_EQ(r.ltmGain, c.ltmGain) << c.what;
        EXPECT_FLOAT_EQ(r.histScale, c.histScale) << c.what;
        EXPECT_FLOAT_EQ(r.yScale, c.yScale) << c.what;
        EXPECT_FLOAT_EQ(r.ratioRef, c.ratioRef) << c.what;
        // The state is checked as well as the result because later frames are measured against it.
        // In the smoothing rows it must stay as it was, since the reference belongs to the curve
        // and not to the latest frame.
        EXPECT_EQ(state.refExposure, c.after.refExposure) << c.what;
        EXPECT_FLOAT_EQ(state.lastGain, c.after.lastGain) << c.what;
        EXPECT_FLOAT_EQ(state.lastRatio, c.after.lastRatio) << c.what;
    }
    bool limited = false;
    EXPECT_FLOAT_EQ(LtmYScale(uint64_t{1} << 40, 1, &limited), 32767.99f);
    EXPECT_TRUE(limited);
    EXPECT_FLOAT_EQ(LtmYScale(500, 0, &limited), 1.0f) << "a frame of no exposure";
    // The flag is still true from the call before, so this passes only if the function also clears
    // it when nothing was limited.
    EXPECT_FALSE(limited);
}

TEST(SetupMath, TheLtmLumaWeightsCarryYScaleInTheirShift) {
    struct sCase {
        float yScale;
        uint8_t clut;
        uint16_t max;
        uint8_t shift;
    };
    // v = yScale x 2^(15 - k), k the smallest of at least 1 with 2^k >= yScale.
    const sCase cases[] = {{1, 0, 16384, 14},       {0.5f, 0, 8192, 14}, {2, 0, 32768, 14},
                           {3, 0, 24576, 13},       {1, 1, 16384, 13},   {100, 0, 25600, 8},
                           {32767.99f, 0, 32767, 0}};
    // For 3 the smallest k is 2, so v = 3 x 2^13 = 24576 and the shift is 15 - 2 = 13. For 0.5 k
    // stays at 1, which gives 8192 rather than a larger shift. With the static colour LUT the
    // shift is one lower, 13 instead of 14 for a scale of 1.
    for (const sCase& c : cases) {
        const sLtmLumaWeights w = LtmLumaWeights(c.yScale, c.clut);
        EXPECT_EQ(w.max[0], c.max) << c.yScale;
        EXPECT_EQ(w.max[2], c.max) << c.yScale;
        // The average weights are signed and the maximum is not. At v = 32768 the largest average
        // weight is 0.715 x 32768 = 23429, which fits 15 bits, whereas v itself needs the
        // sixteenth.
        EXPECT_EQ(w.avg[0], static_cast<int16_t>(0.213f * c.max)) << c.yScale;
        EXPECT_EQ(w.avg[1], static_cast<int16_t>(0.715f * c.max)) << c.yScale;
        EXPECT_EQ(w.avg[2], static_cast<int16_t>(0.072f * c.max)) << c.yScale;
        EXPECT_EQ(w.shift, c.shift) << c.yScale;
        // The maximum coefficient over 2^15 and the shift give back yScale.
        EXPECT_NEAR(w.max[0] / 32768.0 * (1 << (15 - w.shift - c.clut)), c.yScale, c.yScale * 1e-4)
            << c.yScale;
    }
    // Here k is 15, and the LUT's extra step would make the shift 15 - 15 - 1 = -1, so it is held
    // at 0.
    EXPECT_EQ(LtmLumaWeights(32767.99f, 1).shift, 0) << "no shift below 0";
    // The local scale is 3 / 2 = 1.5, or 3072 in units of 1/2048. The global ones are 1.5 x 256 =
    // 384, and the fourth is 384 / 2 = 192.
    const sLtmHistScales h = LtmHistScales(3, 2, 1.5f, 0);
    EXPECT_FLOAT_EQ(h.localScale, 1.5f);
    EXPECT_EQ(h.localWord, 3072);
    EXPECT_EQ(h.globalScale[0], 384);
    EXPECT_EQ(h.globalScale[3], 192) << "the fourth over yScale";
    const sLtmHistScales clut = LtmHistScales(3, 2, 1.5f, 1);
    EXPECT_EQ(clut.globalScale[1], 0x200);
    EXPECT_EQ(clut.globalScale[3], 0x100);
}

TEST(SetupMath, TheNextCurveIsTakenWhenItsScaleComesNearerTheLastOne) {
    // The next curve is 0.1 from the last scale and the current one 0.5, so the next wins. Members
    // not named here start as false or 0, so the three exposure flags are clear, which the group
    // master rows count as a moving exposure.
    const sLtmNextChoice base{.lastOutScale = 0.5f,
                              .nextScale = 0.6f,
                              .curScale = 1.0f,
                              .lastSeq = 10,
                              .nextSeq = 12,
                              .lux = 100};
    struct sCase {
        const char* what;
        // A lambda without captures converts to this plain function pointer, so a row can only
        // change the choice it is handed.
        void (*change)(sLtmNextChoice&);
        bool next;
    };
    const sCase cases[] = {
        {"nearer", [](sLtmNextChoice&) {}, true},
        {"farther", [](sLtmNextChoice& c) { c.nextScale = 1.2f; }, false},
        {"the last scale was not below 1", [](sLtmNextChoice& c) { c.lastOutScale = 1; }, false},
        {"a master with a moving exposure and an older next curve",
         [](sLtmNextChoice& c) {
             c.groupMaster = true;
             c.nextSeq = 9;
         },
         false},
        {"a master with a moving exposure and a newer one",
         [](sLtmNextChoice& c) { c.groupMaster = true; }, true},
        {"a master before any curve",
         [](sLtmNextChoice& c) {
             c.groupMaster = true;
             // The next sequence, 12, is not older than 0, yet the answer is no: a last sequence
             // of 0 means that there is nothing to compare with.
             c.lastSeq = 0;
         },
         false},
        {"a master in a bracket",
         [](sLtmNextChoice& c) {
             c.groupMaster = c.aeFlagC = true;
             // The same older curve was refused without the flag; with it set, the sequence test
             // is waived.
             c.nextSeq = 9;
         },
         true},
        {"the dark channel in dim light", [](sLtmNextChoice& c) { c.needsLux = true; }, false},
        {"the dark channel in bright light",
         [](sLtmNextChoice& c) {
             c.needsLux = true;
             // 16000 is the limit itself, so the comparison includes it.
             c.lux = 16000;
         },
         true},
    };
    for (const sCase& c : cases) {
        sLtmNextChoice choice = base;
        c.change(choice);
        EXPECT_EQ(LtmUseNext(choice), c.next) << c.what;
    }
    EXPECT_FLOAT_EQ(LtmCurveScale(2, 300, 600), 1);
}

TEST(SetupMath, ARescaledCurveReadsTheOldCurveAtTheScaledInput) {
    // A straight curve y = x read at 0.5 x is a line to one half, its last point pinned at white.
    uint16_t line[65];
    for (size_t i = 0; i < 65; i++)
        line[i] = static_cast<uint16_t>(std::lround(i / 64.0 * 65535));
    // Entry 64 would read the old curve at its middle, about 32768, but is pinned at 65535. The
    // new curve therefore jumps at its last step, and the loop below leaves that point out.
    LtmRescaleCurve(line, 65, 0.5f);
    for (size_t i = 0; i < 64; i++)
        EXPECT_NEAR(line[i], i / 128.0 * 65535, 1.5) << i;
    EXPECT_EQ(line[64], 65535);
    // A bent curve: between its points the new one interpolates the old.
    uint16_t bent[65];
    for (size_t i = 0; i < 65; i++)
        bent[i] = static_cast<uint16_t>(std::lround(std::sqrt(i / 64.0) * 65535));
    uint16_t scaled[65];
    // The rescale works in place, so the old curve is kept for the expected values.
    std::copy(std::begin(bent), std::end(bent), scaled);
    LtmRescaleCurve(scaled, 65, 0.25f);
    // Entry 4 reads at 4 x 0.25 = 1, exactly on an old point, so no interpolation error is
    // allowed.
    EXPECT_EQ(scaled[4], bent[1]);
    EXPECT_EQ(scaled[8], bent[2]);
    // Entry 2 reads halfway between points 0 and 1, giving 4096. The square root itself would be
    // about 5793 there, so this shows that the old points are joined by straight lines.
    EXPECT_NEAR(scaled[2], (bent[0] + bent[1]) / 2.0, 1);
}

// A streaming preview frame on which exposure has run: the tone mapping's statistics are
// gathered; each case changes one thing about it.
TEST(SetupMath, TheToneMappingsStatisticsRunOnlyOnTheFramesThatMayGatherThem) {
    // The members not named are false or 0, so the base frame is no still, no slave and in no pass
    // sequence. Each row starts from a fresh copy of it.
    const sLtmStatsFrame preview{.slotRuns = true, .frameNumber = 40, .exposureUpdates = 5};
    struct sCase {
        const char* what;
        void (*change)(sLtmStatsFrame&);
        bool stats, hold;
    };
    const sCase cases[] = {
        {"a preview", [](sLtmStatsFrame&) {}, true, false},
        {"its slot rests", [](sLtmStatsFrame& f) { f.slotRuns = false; }, false, false},
        {"a still", [](sLtmStatsFrame& f) { f.flowType = 2; }, false, false},
        {"a regenerated frame", [](sLtmStatsFrame& f) { f.flowType = 3; }, false, false},
        {"a second exposure", [](sLtmStatsFrame& f) { f.secondExposure = true; }, false, false},
        {"statistics off", [](sLtmStatsFrame& f) { f.statsOff = true; }, false, false},
        {"a slave before its refresh", [](sLtmStatsFrame& f) { f.groupSlave = true; }, false,
         false},
        {"a slave at its refresh",
         [](sLtmStatsFrame& f) {
             f.groupSlave = f.refreshDue = true;
             // The slot is switched off here as well, which shows that a due refresh gathers
             // statistics even when the decimation slot rests.
             f.slotRuns = false;
         },
         true, false},
        {"a reduced slave at its refresh",
         [](sLtmStatsFrame& f) {
             f.groupSlave = f.refreshDue = true;
             f.reduceLevelNow = 1;
         },
         true, true},
        {"three frames after a tone reset",
         [](sLtmStatsFrame& f) {
             f.toneChanged = true;
             // Frame 40 is 3 after the reset at 37 and still waits; in the next row the reset at
             // 36 makes it 4, the first that may gather.
             f.toneChangeFrame = 37;
         },
         false, false},
        {"four frames after a tone reset",
         [](sLtmStatsFrame& f) {
             f.toneChanged = true;
             f.toneChangeFrame = 36;
         },
         true, false},
        {"a sequence's first pass before its last step",
         [](sLtmStatsFrame& f) {
             f.multiFrameSeq = true;
             f.mpMode = 2;
             f.passId = 1;
         },
         false, false},
        {"mode 2's first pass at its last step",
         [](sLtmStatsFrame& f) {
             f.multiFrameSeq = f.lastStep = true;
             // A still is refused by itself, but the first pass of mode 2 at the last step gathers
             // all the same, with its curve held.
             f.flowType = 2;
             f.mpMode = 2;
             f.passId = 1;
         },
         true, true},
        {"mode 3's first pass at its last step",
         [](sLtmStatsFrame& f) {
             f.multiFrameSeq = f.lastStep = true;
             f.mpMode = 3;
             f.passId = 1;
         },
         true, false},
        {"mode 4's second pass",
         [](sLtmStatsFrame& f) {
             f.multiFrameSeq = f.lastStep = true;
             f.mpMode = 4;
             f.passId = 2;
         },
         false, false},
        {"mode 1's first pass",
         [](sLtmStatsFrame& f) {
             f.multiFrameSeq = f.lastStep = true;
             f.mpMode = 1;
             f.passId = 1;
         },
         false, false},
        {"before exposure's first result", [](sLtmStatsFrame& f) { f.exposureUpdates = 0; }, false,
         false},
        {"before it, once a curve was applied",
         [](sLtmStatsFrame& f) {
             f.exposureUpdates = 0;
             f.curveApplied = true;
         },
         true, false},
        {"before it, with exposure stable",
         [](sLtmStatsFrame& f) {
             f.exposureUpdates = 0;
             f.exposureStable = true;
         },
         true, false},
        {"the raw path's mode 3", [](sLtmStatsFrame& f) { f.rawPathMode = 3; }, false, false},
    };
    for (const sCase& c : cases) {
        sLtmStatsFrame f = preview;
        c.change(f);
        const sLtmStatsDecision d = LtmStatsDecision(f);
        EXPECT_EQ(d.stats, c.stats) << c.what;
        EXPECT_EQ(d.hold, c.hold) << c.what;
    }
    // The table does not compare `keepPass`, so it is checked separately, on the first pass of
    // mode 4.
    sLtmStatsFrame kept = preview;
    kept.mpMode = 4;
    kept.passId = 1;
    EXPECT_TRUE(LtmStatsDecision(kept).keepPass);
    const uint16_t five[6] = {1, 1, 1, 1, 1, 0};
    // The sixth thumbnail is off and adds nothing: 5 x 32 x 24 cells x 2 bytes = 7680.
    EXPECT_EQ(LtmThumbStatsBytes(five, 32, 24), 5u * 32 * 24 * 2) << "a 16-bit word a cell";
}

TEST(SetupMath, MotionWeightsFallWithTheFourthPowerOfMotion) {
    const float gains[5] = {1.0f, 0.9f, 0.75f, 0.5f, 0.25f};
    const float sigma[5] = {4.0f, 8.0f, 0.0f, 16.0f, 2.0f};
    uint16_t table[325];
    EXPECT_FLOAT_EQ(MakeMotionTable(gains, sigma, 1.5f, table), 3.0f);
    // The blocks lie one after the other, 65 entries each. In block 0 entry 1 has t = 3 / 4, so
    // the weight is 0.8 x 65535 / (0.3164 + 1) = 39826.
    for (size_t k = 0; k < 5; k++)
        for (size_t i = 0; i < 65; i++) {
            const double s = sigma[k] > 0 ? 1.0 / sigma[k] : 1.0;
            const double t = s * 3.0 * static_cast<double>(i);
            const double want = std::trunc(0.8 * gains[k] / (t * t * t * t + 1) * 65535);
            // The expected value is cut to an integer, so a tiny float difference near a whole
            // number can shift the result by one.
            EXPECT_NEAR(table[65 * k + i], want, 1) << k << " " << i;
        }
    // Without motion the divisor is 1, so the first entry is the peak weight, 52428.
    EXPECT_EQ(table[0], static_cast<uint16_t>(0.8f * 65535.0f));
}

// The raw resize keeps the target's aspect, centred, and pre-scales an axis once its ratio
// reaches 8; a source wider than 4096 is read at half width and decides at half the ratio.
TEST(SetupMath, TheRawResizeFitsTheTargetAndPreScalesLargeRatios) {
    struct {
        uint32_t w, h;
        bool force;
        uint8_t hs, vs;
        float x, y, width, height;
        uint32_t srcW, srcH;
    } const cases[] = {
        {4032, 3024, false, 0, 0, 0, 0, 4032, 3024, 4032, 3024},    // ratio 6.3 on both axes
        {4032, 3024, true, 1, 1, 0, 0, 2016, 1512, 2016, 1512},     // forced: halved at least once
        {4000, 1920, false, 0, 0, 720, 0, 2560, 1920, 4000, 1920},  // a 4:3 region out of it
        {8000, 6000, false, 0, 1, 0, 0, 4000, 3000, 4000, 3000},    // 12.5: 6.25 across, wide
        {10240, 7680, false, 1, 2, 0, 0, 2560, 1920, 2560, 1920},   // 16: 8 across, 16 down
    };
    for (const auto& c : cases) {
        // Against 640 x 480 a ratio of 12.5 down gives one halving and 16 gives two. The 8000-wide
        // source is already halved by the wide read, so its remaining 6.25 across needs none, and
        // both axes end at half size.
        const sRawResizePlan p = RawResizePlan(c.w, c.h, 640, 480, c.force);
        const auto at = testing::Message() << c.w << " x " << c.h << (c.force ? " forced" : "");
        EXPECT_EQ(p.hShift, c.hs) << at;
        EXPECT_EQ(p.vShift, c.vs) << at;
        EXPECT_EQ(p.x, c.x) << at;
        EXPECT_EQ(p.y, c.y) << at;
        EXPECT_EQ(p.width, c.width) << at;
        EXPECT_EQ(p.height, c.height) << at;
        EXPECT_EQ(p.srcWidth, c.srcW) << at;
        EXPECT_EQ(p.srcHeight, c.srcH) << at;
    }
    // A target width of 0 would be a division by zero in the ratio; the plan comes back with an
    // empty source instead.
    EXPECT_EQ(RawResizePlan(4032, 3024, 0, 480, false).srcWidth, 0u) << "no target, no plan";
}

TEST(SetupMath, TheDepthOutputsSizeFollowsTheChannelPlatformRoleAndAspect) {
    struct sCase {
        size_t ch;
        uint32_t platform;
        bool master;
        uint32_t refW, refH;
        bool known;
        uint32_t w, h;
    };
    const sCase cases[] = {
        {0, 0xA4, false, 4032, 3024, true, 672, 480}, {0, 0xA4, false, 1920, 1080, true, 672, 360},
        {0, 0x10, false, 4032, 3024, true, 640, 512}, {0, 0x10, false, 1920, 1080, true, 640, 400},
        {0, 0xA4, true, 4032, 3024, true, 1152, 864}, {0, 0x10, true, 1920, 1080, true, 1152, 648},
        {0, 0x10, false, 1400, 1000, true, 640, 512},  // exactly 1.4 takes the 4:3 height
        {0, 0x10, false, 1401, 1000, true, 640, 400}, {2, 0xA4, true, 1920, 1080, true, 640, 360},
        {1, 0xA4, false, 4032, 3024, false, 0, 0},
    };
    for (const sCase& c : cases) {
        const sPdeLimits l = PdeLimitsOf(c.ch, c.platform, c.master);
        EXPECT_EQ(l.known, c.known) << c.ch;
        EXPECT_EQ(l.width, c.w) << c.ch << " " << c.platform;
        // For a channel without limits of its own the height must come out as 0, so callers have
        // to look at `known` before using it.
        EXPECT_EQ(PdeHeightFor(l, c.refW, c.refH), c.h) << c.ch << " " << c.refW;
    }
}

// A reset gives every channel limits, which channels other than 0 and 2 keep: without them the
// depth output of those channels could never fit.
TEST(SetupMath, AResetGivesEveryChannelItsDepthOutputLimits) {
    struct sCase {
        size_t ch;
        uint32_t platform;
        uint32_t w, h43, hWide;
    };
    const sCase cases[] = {
        {0, 0xA2, 672, 480, 360}, {0, 0xC3, 672, 480, 360}, {0, 0x10, 640, 512, 400},
        {1, 0xA4, 640, 480, 360}, {3, 0x10, 640, 480, 360}, {4, 0xA4, 1224, 936, 720},
    };
    for (const sCase& c : cases) {
        const sPdeLimits l = PdeResetLimitsOf(c.ch, c.platform);
        // Unlike the per-frame limits, those of a reset are known for channels 1, 3 and 4 too.
        EXPECT_TRUE(l.known);
        EXPECT_EQ(l.width, c.w) << c.ch << " " << c.platform;
        EXPECT_EQ(l.height43, c.h43) << c.ch;
        EXPECT_EQ(l.heightWide, c.hWide) << c.ch;
    }
}

TEST(SetupMath, ThePipeZeroPreScaleHalvesWideSourcesAndLargeRatios) {
    struct sCase {
        uint32_t w, h, maxW, maxH;
        uint8_t hs, vs;
    };
    // In the fifth row 1920 / 100 = 19.2 is above 16 and gives three halvings, and 4320 / 480 = 9
    // is above 8 and gives two. A width of 2048 gets no first halving while 2049 does. Outputs of
    // 0 leave both shifts at 0.
    const sCase cases[] = {
        {4032, 3024, 672, 480, 1, 1},  // 2016 / 672 = 3 keeps the first halving; 3024 / 480 = 6
        {8064, 3024, 672, 480, 3, 1},  // three halvings for the width alone
        {2048, 480, 672, 480, 0, 0},
        {2049, 480, 200, 480, 2, 0},  // 1024 / 200 = 5: one more
        {1920, 4320, 100, 480, 3, 2},
        {4000, 4000, 100, 100, 4, 0},  // 2000 / 100 = 20; 4000 / 100 = 40 is past the last step
        {640, 480, 0, 0, 0, 0},
    };
    for (const sCase& c : cases) {
        const sPdePrescale p = PdePrescaleOf(c.w, c.h, c.maxW, c.maxH);
        EXPECT_EQ(p.hShift, c.hs) << c.w << "x" << c.h << " to " << c.maxW;
        EXPECT_EQ(p.vShift, c.vs) << c.w << "x" << c.h << " to " << c.maxH;
    }
    // The radii sit on both sides of each border: the code drops by one at 512, 1024 and 2048. The
    // first pair is spelled out because the list's element type is deduced from it.
    for (auto [radius, code] : {std::pair{0u, 3u},
                                {511u, 3u},
                                {512u, 2u},
                                {1023u, 2u},
                                {1024u, 1u},
                                {2047u, 1u},
                                {2048u, 0u}})
        EXPECT_EQ(PdeRadialScaleCode(radius), code) << radius;
}

}  // namespace
