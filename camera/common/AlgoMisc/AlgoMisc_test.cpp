/*
 * Checks the scaler filter tables directly and the calculators through an AlgoMiscFennel object.
 * Small helpers lift one nine-tap kernel out of a flat bank, so that the table tests can compare
 * whole kernels for sum, symmetry and sharing between banks. The other tests call a calculator
 * with inputs whose result can be worked out by hand, including those that drive a fixed-point
 * result out of range.
 */
#include "camera/common/AlgoMisc/AlgoMisc.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>

#include "camera/common/AlgoMisc/AlgoMiscFennel.h"
#include "camera/common/AlgoMisc/scaler_banks.h"

namespace {

using Kernel = std::array<int, kScalerTaps>;

// Banks are stored tap by tap, so the taps of one phase lie kFSCLPhases entries apart.
Kernel FSCLPhase(const FSCLBank& bank, int phase) {
    Kernel kernel;
    for (int tap = 0; tap < kScalerTaps; tap++)
        kernel[tap] = bank[tap * kFSCLPhases + phase];
    return kernel;
}

Kernel BESColumn(const BESBank& bank, int column) {
    Kernel kernel;
    for (int tap = 0; tap < kScalerTaps; tap++)
        kernel[tap] = bank[tap * kBESColumns + column];
    return kernel;
}

int Sum(const Kernel& kernel) {
    return std::accumulate(kernel.begin(), kernel.end(), 0);
}

Kernel Reversed(Kernel kernel) {
    std::reverse(kernel.begin(), kernel.end());
    return kernel;
}

// Phase p and phase 16 - p sit equally far to either side of a tap, so one is the other read
// backwards, as with 3 and 13. Phase 8 is its own partner and must therefore be symmetric. Phase 0
// has no partner in the bank and is checked separately below.
TEST(ScalerBanks, EveryFSCLPhaseIsUnityAndMirrorsItsPartner) {
    for (int set = 0; set < kFSCLSets; set++) {
        SCOPED_TRACE(set);
        const FSCLBank& bank = mGentleFlatCoeffTable[set];
        for (int phase = 0; phase < kFSCLPhases; phase++) {
            EXPECT_EQ(Sum(FSCLPhase(bank, phase)), kScalerUnity) << "phase " << phase;
            if (phase > 0)
                EXPECT_EQ(FSCLPhase(bank, kFSCLPhases - phase), Reversed(FSCLPhase(bank, phase)));
        }
        if (set == 0)
            continue;  // the identity, also at phase 0
        // Phase 0 lies midway between taps 3 and 4, so its symmetry spans eight taps and the ninth
        // must be 0.
        const Kernel half = FSCLPhase(bank, 0);
        EXPECT_EQ(half[8], 0);
        for (int tap = 0; tap < 4; tap++)
            EXPECT_EQ(half[tap], half[7 - tap]);
    }
    for (int phase = 0; phase < kFSCLPhases; phase++)
        EXPECT_EQ(FSCLPhase(mGentleFlatCoeffTable[0], phase), (Kernel{0, 0, 0, 0, 8192}));
    EXPECT_EQ(FSCLPhase(mGentleFlatCoeffTable[1], 0),
              (Kernel{-81, 374, -1233, 5036, 5036, -1233, 374, -81, 0}));
    EXPECT_EQ(FSCLPhase(mGentleFlatCoeffTable[1], 8),
              (Kernel{-25, 115, -268, 427, 7694, 427, -268, 115, -25}));
}

// Column 0 packs two symmetric kernels into one: taps 0 to 3 of phase 0 and taps 4 to 8 of phase
// 8. It is no kernel by itself, which is why the unity checks start at column 1.
TEST(ScalerBanks, BESSetsPackPhasesOfSixteenPhaseBanks) {
    constexpr int kOwn = -1;
    constexpr int kFSCLSetOf[kBESSets] = {1, kOwn, 2, 3, 4, 5, 6, kOwn, kOwn, 9, 10, 12, kOwn, 14};
    for (int set = 0; set < kBESSets; set++) {
        SCOPED_TRACE(set);
        for (const BESBank* bank : {&mBESCoeffTable[set], &mBESCoeffTable4Taps[set]}) {
            for (int column = 1; column < kBESColumns; column++)
                EXPECT_EQ(Sum(BESColumn(*bank, column)), kScalerUnity) << "column " << column;
        }
        for (int column = 0; column < kBESColumns; column++) {
            const Kernel fourTaps = BESColumn(mBESCoeffTable4Taps[set], column);
            for (int tap : {0, 1, 6, 7, 8})
                EXPECT_EQ(fourTaps[tap], 0) << "column " << column << " tap " << tap;
        }
        if (kFSCLSetOf[set] == kOwn)
            continue;
        const FSCLBank& fscl = mGentleFlatCoeffTable[kFSCLSetOf[set]];
        for (int column = 1; column < kBESColumns; column++)
            EXPECT_EQ(BESColumn(mBESCoeffTable[set], column), FSCLPhase(fscl, column));
        const Kernel packed = BESColumn(mBESCoeffTable[set], 0);
        for (int tap = 0; tap < kScalerTaps; tap++)
            EXPECT_EQ(packed[tap], FSCLPhase(fscl, tap < 4 ? 0 : 8)[tap]);
    }
    for (const BESBank* bank :
         {&mBESCoeffTable[1], &mBESCoeffTable4Taps[0], &mBESCoeffTable4Taps[1]}) {
        // The first four taps are half of {-512, 4608, 4608, -512}, which sums to 8192; the 8192
        // at tap 4 is the whole of phase 8.
        EXPECT_EQ(BESColumn(*bank, 0), (Kernel{0, 0, -512, 4608, 8192, 0, 0, 0, 0}));
        EXPECT_EQ(BESColumn(*bank, 1), (Kernel{0, 0, -415, 3906, 5299, -598, 0, 0, 0}));
    }
}

TEST(ScalerBanks, SetFollowsTheScaleRatio) {
    const AlgoMiscFennel calculator;
    struct Case {
        uint32_t ratio;
        int bes, fscl;
    };
    // Ratios are in Q16, so 65536 means no scaling. The pairs of neighbouring values show that a
    // limit still belongs to the lower set: 120029 gives FSCL set 8 and 120030 gives set 9. Below
    // and at ratio 1 the two tables number their sets the other way round.
    const Case cases[] = {{65535, 0, 1},    {65536, 1, 0},    {65537, 2, 2},    {120029, 8, 8},
                          {120030, 8, 9},   {144212, 11, 11}, {144213, 11, 12}, {196641, 12, 13},
                          {196642, 12, 14}, {235962, 12, 14}, {235963, 13, 14}, {~0u, 13, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        int8_t set = -1;
        EXPECT_EQ(calculator.GetBESCoeffs(c.ratio, set), mBESCoeffTable[c.bes].data());
        EXPECT_EQ(set, c.bes);
        EXPECT_EQ(calculator.GetBESCoeffs4Taps(c.ratio, set), mBESCoeffTable4Taps[c.bes].data());
        EXPECT_EQ(set, c.bes);
        EXPECT_EQ(calculator.GetFSCLCoeffs(c.ratio, set), mGentleFlatCoeffTable[c.fscl].data());
        EXPECT_EQ(set, c.fscl);
    }
}

constexpr int16_t kOneQ12 = 4096;

TEST(ColourMatrices, InverseInQ12) {
    const AlgoMiscFennel calculator;
    // [2 0 0; 0 1 1; 0 0 0.5] has the inverse [0.5 0 0; 0 1 -2; 0 0 2].
    const int16_t m[9] = {2 * kOneQ12, 0, 0, 0, kOneQ12, kOneQ12, 0, 0, kOneQ12 / 2};
    const int16_t inverse[9] = {kOneQ12 / 2, 0, 0, 0, kOneQ12, -2 * kOneQ12, 0, 0, 2 * kOneQ12};
    int16_t out[9];
    calculator.CalcMBNRCSC1Coeffs(m, out);
    EXPECT_TRUE(std::equal(out, out + 9, inverse));
    calculator.CalcSBMwMixCSCCoeffs(m, out);
    EXPECT_TRUE(std::equal(out, out + 9, inverse));

    // The white-balance gains {Gr, R, B, Gb} scale the columns before the inversion.
    const int16_t identity[9] = {kOneQ12, 0, 0, 0, kOneQ12, 0, 0, 0, kOneQ12};
    // The green column is expected to take the mean of Gr and Gb, (1 + 3) / 2 = 2, so its inverse
    // is 0.5. Red 2 becomes 0.5 and blue 0.5 becomes 2.
    const uint16_t gains[4] = {kOneQ12, 2 * kOneQ12, kOneQ12 / 2, 3 * kOneQ12};
    calculator.CalcMBNRCSC2Coeffs(identity, gains, out);
    const int16_t scaled[9] = {kOneQ12 / 2, 0, 0, 0, kOneQ12 / 2, 0, 0, 0, 2 * kOneQ12};
    EXPECT_TRUE(std::equal(out, out + 9, scaled));
}

// Entries beyond the 16-bit range used to wrap to the opposite sign, and a singular matrix to
// convert infinities; both saturate.
TEST(ColourMatrices, OutOfRangeAndSingularSaturate) {
    const AlgoMiscFennel calculator;
    // 410 is about 0.1 in Q12, and its inverse would be 4096 x 4096 / 410 = 40920, above 32767.
    const int16_t small[9] = {410, 0, 0, 0, 410, 0, 0, 0, 410};
    int16_t out[9];
    calculator.CalcMBNRCSC1Coeffs(small, out);
    EXPECT_EQ(out[0], INT16_MAX);
    EXPECT_EQ(out[1], 0);

    // The determinant is 0 and the last cofactor is the one that is not 0, so the last entry is 1
    // / 0 and the others are 0 / 0. The former must saturate and the latter become 0.
    const int16_t singular[9] = {kOneQ12, 0, 0, 0, kOneQ12, 0, 0, 0, 0};
    calculator.CalcMBNRCSC1Coeffs(singular, out);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[8], INT16_MAX);
}

TEST(NoiseTables, InverseNoiseWordsSaturateAtZeroNoise) {
    const AlgoMiscFennel calculator;
    // Gain 160 makes the scale 1, so a noise of 16384 gives 65536 / 16384 = 4 = 1.0 x 2^2 and one
    // of 12288 gives 5.333 = 1.333 x 2^2.
    const int32_t levels[] = {0, 16384, 32768};
    const uint32_t noise[] = {16384, 12288, 0};
    uint32_t out[kNoiseCurvePoints];
    calculator.CalcMBNRinvStdMemValue(levels, noise, 3, out, 160);
    // The exponent sits from bit 16 up: 2 << 16 is 0x20000, and a fraction of one third adds
    // 0x5555. Output point 16 matches level 16384, so points are 1024 levels apart.
    EXPECT_EQ(out[0], 0x20000u);
    EXPECT_EQ(out[16], 0x25555u);
    EXPECT_EQ(out[32], 31u << 16 | 0xFFFF);

    // 2^23 / (128 x 2^23) = 2^-7; 2^23 / (128 x 0) is infinite.
    uint32_t inputs[kNoiseCurvePoints] = {1u << 23};
    calculator.CalcMsMBNRinvStdMemValue(inputs, out, 128);
    // The exponent -7 in six bits of two's complement is 64 - 7 = 57. The fraction has seven bits
    // here, hence 0x7F at saturation.
    EXPECT_EQ(out[0], (0x3Fu - 6) << 16);
    EXPECT_EQ(out[1], 31u << 16 | 0x7F);
}

}  // namespace
