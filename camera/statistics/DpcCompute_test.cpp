/*
 * Checks the kernel blend, the coefficient sets and the threshold curves against values worked out
 * by hand. Most coefficient cases start from Unity and change the one or two inputs they are
 * about, so the branch taken follows from those inputs. The kernels are repeated here because the
 * unit's own tables are local to its source file.
 */
#include "camera/statistics/DpcCompute.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Pair k's first and second kernels, as the unit's tables give them (1/65536).
constexpr int32_t kPair1First[24] = {-5461, -5461, -5461, -5461, -5461, -5461, 27307, 10923,
                                     27307, -5461, -5461, 10923, 10923, -5461, -5461, 27307,
                                     10923, 27307, -5461, -5461, -5461, -5461, -5461, -5461};
// Appears alone when analogue gain 8 brings the weight of pair 1 to 0.
constexpr int32_t kPair2First[24] = {-2731, -2731, -2731, -2731, -2731, -2731, 21845, 5461,
                                     21845, -2731, -2731, 5461,  5461,  -2731, -2731, 21845,
                                     5461,  21845, -2731, -2731, -2731, -2731, -2731, -2731};
constexpr int32_t kPair3First[24] = {8192, 0,    8192, 0, 8192, 0, 0, 0,    0, 0,    8192, 0,
                                     0,    8192, 0,    0, 0,    0, 0, 8192, 0, 8192, 0,    8192};

// Equal colour gains make every ratio 1, so the coefficients show the kernels alone. The light of
// 100 is above the limit of 5, which keeps the low-light case out unless a test lowers it.
dpc::sCoefficientInputs Unity() {
    dpc::sCoefficientInputs in{};
    in.gainA = in.gainB = 256;
    in.gainC = 256;
    in.lux = 100;
    in.lowLightLux = 5;
    for (auto& g : in.colourGains)
        g = 1024;
    return in;
}

// Set 0 at unity colour gains, from a kernel: the weights in 1/256 of the unit's scale.
int16_t Expected(int32_t kernel) {
    // Repeats the final scaling with ratio 256: a kernel weight of 27307 becomes 107, and -5461
    // becomes -21.
    return static_cast<int16_t>((int64_t{256} * kernel + 0x8000) >> 16);
}

}  // namespace

TEST(DpcCoefficients, GainAndLightChooseTheKernelBlend) {
    struct Case {
        const char* what;
        uint16_t gainA, gainB;
        uint16_t lux;
        int weight, first, second;
    };
    // The gains are in 1/256, so 256 is 1.0 and 2048 is 8. At 4 lux the weight is 4 * 51.2 =
    // 204.8, cut to 204.
    const Case cases[] = {
        {"unity gain in good light: pair 1", 256, 256, 100, 256, 1, 2},
        {"analogue gain 8: pair 2", 2048, 256, 100, 0, 1, 2},
        {"sensor digital gain 2: pair 3", 256, 512, 100, 0, 2, 3},
        {"sensor digital gain 1.5: between 2 and 3", 256, 384, 100, 128, 2, 3},
        {"darkness: pair 3", 256, 256, 0, 0, 2, 3},
        {"4 lux", 256, 256, 4, 204, 2, 3},
        {"a total gain of 48", 3072, 256, 100, (16384 - 12288) >> 5, 2, 3},
    };
    // Only the total-gain case also raises gain C, which takes the product to 48, between the
    // limits of 32 and 64.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dpc::sCoefficientInputs in = Unity();
        in.gainA = c.gainA;
        in.gainB = c.gainB;
        in.lux = c.lux;
        if (c.gainA == 3072)
            in.gainC = 1024;  // 12 x 4
        const dpc::sBlend b = dpc::BlendChoose(in);
        EXPECT_EQ(b.weight, c.weight);
        EXPECT_EQ(b.first, c.first);
        EXPECT_EQ(b.second, c.second);
    }
}

TEST(DpcCoefficients, TheBlendedSetsAreThePairsThemselvesAtTheEnds) {
    auto s = std::make_unique<sRawProcDPCBirchSettings>();
    struct Case {
        uint16_t gainA, gainB;
        const int32_t* kernel;
    };
    // These gains give weights 256, 0 and 0, so one pair's kernel should come through without any
    // mixing.
    for (const Case& c :
         {Case{256, 256, kPair1First}, Case{2048, 256, kPair2First}, Case{256, 512, kPair3First}}) {
        dpc::sCoefficientInputs in = Unity();
        in.gainA = c.gainA;
        in.gainB = c.gainB;
        dpc::CorrectionCoefficients(in, 1, *s);
        for (size_t j = 0; j < 24; j++) {
            EXPECT_EQ(s->coefficients[0][j], Expected(c.kernel[j])) << c.gainA << " " << j;
            EXPECT_EQ(s->coefficients[3][j], Expected(c.kernel[j])) << "set 3 repeats set 0";
        }
    }
    // Half way between pairs 2 and 3.
    dpc::sCoefficientInputs in = Unity();
    // Sensor gain 1.5 gives weight 128. At position 6 pair 2 has 21845 and pair 3 has 0, so the
    // rounded mean is 10923.
    in.gainB = 384;
    dpc::CorrectionCoefficients(in, 2, *s);
    EXPECT_EQ(s->coefficients[0][6], Expected((21845 + 0 + 1) / 2));
    EXPECT_EQ(s->mode[2], 2);
}

TEST(DpcCoefficients, AGreenGainOfZeroZeroesTheWeightsItWouldScale) {
    auto s = std::make_unique<sRawProcDPCBirchSettings>();
    dpc::sCoefficientInputs in = Unity();
    // Green is the divisor in R/G and B/G, the two ratios that set 0 uses besides the fixed 1.
    in.colourGains[1] = 0;
    dpc::CorrectionCoefficients(in, 1, *s);
    // Set 0's positions 1 and 5 are scaled by R/G and B/G.
    EXPECT_EQ(s->coefficients[0][1], 0);
    EXPECT_EQ(s->coefficients[0][5], 0);
    EXPECT_EQ(s->coefficients[0][0], Expected(kPair1First[0])) << "ratio 6 is 1";
}

TEST(DpcCoefficients, ThePixelModeMirrorsTheSetsForTheOtherBayerPhase) {
    auto a = std::make_unique<sRawProcDPCBirchSettings>();
    auto b = std::make_unique<sRawProcDPCBirchSettings>();
    dpc::sCoefficientInputs in = Unity();
    in.pixelMode = true;
    in.firstPixel = 1;
    dpc::CorrectionCoefficients(in, 1, *a);
    // Any value other than 1 and 2 takes the flipped branch.
    in.firstPixel = 0;
    dpc::CorrectionCoefficients(in, 1, *b);
    constexpr uint8_t kMirrorH[24] = {4,  3,  2,  1,  0,  9,  8,  7,  6,  5,  13, 12,
                                      11, 10, 18, 17, 16, 15, 14, 23, 22, 21, 20, 19};
    // The equal colour gains matter here: with different ones, the ratio at a position would not
    // move along with its weight.
    for (size_t j = 0; j < 24; j++)
        EXPECT_EQ(b->coefficients[0][j], a->coefficients[0][kMirrorH[j]]) << j;
}

TEST(DpcThresholds, CurvesFollowTheNoiseAndMode2RaisesOnlyTheBrightThreshold) {
    auto one = std::make_unique<sRawProcDPCBirchSettings>();
    auto two = std::make_unique<sRawProcDPCBirchSettings>();
    // Noise rising from 1 to 5 grey levels (16.16) over the five levels.
    const uint32_t noise[5] = {1 << 16, 2 << 16, 3 << 16, 4 << 16, 5 << 16};
    dpc::ThresholdCurves(noise, 1, *one);
    dpc::ThresholdCurves(noise, 2, *two);
    // Level 16 x 32 = 512 has 3 grey levels of noise; level 4 x 32 = 128 lies half way to 2.
    EXPECT_EQ(one->thresholds[2][0][16], 12);
    // Channel 3 is read to show that channel 0's curve was copied: 5 deviations of 3 levels are
    // 15.
    EXPECT_EQ(one->thresholds[5][3][16], 15);
    // Noise of 1.5 levels times 4 deviations.
    EXPECT_EQ(one->thresholds[2][1][4], 6);
    // Index 2 is level 64, the last one held at the largest value.
    EXPECT_EQ(one->despeckle[2][2], 0xFFFF);
    // Level 96: 1.375 grey levels of noise, five of them rounded.
    EXPECT_EQ(one->despeckle[2][3], 7);
    EXPECT_EQ(one->thresholds[4][0][10], 3584);
    EXPECT_EQ(one->thresholds[1][0][20], 1536);
    // Index 8 is level 256, where the mode 2 curve is still flat; the rise starts at index 9,
    // level 288.
    EXPECT_EQ(two->thresholds[1][0][8], 1536);
    EXPECT_EQ(two->thresholds[1][0][9], 1664);
    EXPECT_EQ(two->thresholds[1][0][15], 2432);
    EXPECT_EQ(two->thresholds[1][3][20], 2560);
    // Curve 1 is left out because it is the one that the mode may change.
    for (size_t t : {0, 2, 3, 4, 5})
        EXPECT_EQ(std::memcmp(one->thresholds[t], two->thresholds[t], sizeof(DpcCurve)), 0) << t;
    EXPECT_EQ(one->channelLimitWord, 0x0F0F0F0Fu);
    EXPECT_EQ(one->shift, 16);
}
