/*
 * Checks the noise filter and temporal filter arithmetic against values worked out by hand. The
 * compute tests feed a 33-entry curve in 16.16 to the static NFCompute and CTFCompute and look
 * only at the result structure, so they need no register image. The frame tests use a fixture that
 * builds a driver on an image, make one processing call and read back words, table entries or
 * statistics. A change in rounding, saturation or table order shows up here as a changed number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "camera/IspDrivers/Fennel/noise/CISPNOIProcDrvFennel.h"
#include "tests/isp/IspBench.h"

namespace {

using Drv = CISPNOIProcDrvFennel;

// Each row has a single weight of 4096, which is 1.0, in the green column, so the curve passes
// through unmixed.
constexpr int16_t kGreenOnly[9] = {0, 4096, 0, 0, 4096, 0, 0, 4096, 0};
// Entry 6 is the luma scale, with 1024 as 1.0. It also divides the products behind chroma[0] and
// chroma[1].
constexpr uint32_t kBaseTuning[7] = {717, 717, 614, 614, 512, 512, 1024};

// A noise curve in 16.16 that grows with the signal level.
void Curve(uint32_t* sigma) {
    for (uint32_t i = 0; i < 33; i++) {
        sigma[i] = static_cast<uint32_t>(65536.0 * (2.0 + std::sqrt(Drv::kNFLevels[i])));
    }
}

Drv::sNFInputs Inputs(const int16_t* matrix, const uint32_t* tuning) {
    return {.lumaStrength = 128,
            .chromaStrength = 64,
            .reduction = 1024,
            .red = 2048,
            .green = 1024,
            .blue = 1536,
            .matrix = matrix,
            .tuning = tuning};
}

TEST(NoiseFilterCompute, LumaTableIsTheResampledDeviationAtUnitScale) {
    uint32_t sigma[33];
    Curve(sigma);
    Drv::sNFResult out;
    Drv::NFCompute(sigma, Inputs(kGreenOnly, kBaseTuning), out);
    // The luma row takes green alone, so the deviation is sigma; level 0 counts four times.
    EXPECT_EQ(out.luma[0], std::lround(4 * sigma[0] / 65536.0));
    // Entry j stands for level 32 x j, up to 1024, and the inner loop finds the first model level
    // not below it. The search has no bound of its own: it ends because the model's levels reach
    // 1024.
    for (uint32_t j = 1; j < 33; j++) {
        const double t = 32.0 * j;
        double expected;
        uint32_t u = 1;
        while (Drv::kNFLevels[u] < t) {
            u++;
        }
        const double x0 = Drv::kNFLevels[u - 1], x1 = Drv::kNFLevels[u];
        // The cast makes the subtraction run in double; in uint32_t a falling curve would wrap.
        expected = sigma[u - 1] + (double(sigma[u]) - sigma[u - 1]) * (t - x0) / (x1 - x0);
        EXPECT_NEAR(out.luma[j], expected / 65536.0, 0.51) << j;
    }
}

TEST(NoiseFilterCompute, ReductionShrinksTheConstantPartMost) {
    uint32_t sigma[33];
    Curve(sigma);
    Drv::sNFInputs in = Inputs(kGreenOnly, kBaseTuning);
    // 512 is half of the unit 1024. The constant deviation s0 halves, so its variance falls to a
    // quarter, while the level-dependent part of the variance only halves.
    in.reduction = 512;
    Drv::sNFResult out;
    Drv::NFCompute(sigma, in, out);
    const double s0 = sigma[0];
    EXPECT_EQ(out.luma[0], std::lround(4 * s0 / 2 / 65536.0));
    const double s32 = sigma[32];
    EXPECT_NEAR(out.luma[32], std::sqrt(s0 * s0 / 4 + (s32 * s32 - s0 * s0) / 2) / 65536.0, 0.51);
}

TEST(NoiseFilterCompute, ChromaTablesAreTransposesAndValuesAreCapped) {
    uint32_t sigma[33];
    Curve(sigma);
    // The first row sums to 4096 and the other two to 0, so equal red, green and blue give full
    // luma and no chroma.
    const int16_t bt601[9] = {1225, 2404, 467, -691, -1357, 2048, 2048, -1715, -333};
    Drv::sNFInputs in = Inputs(bt601, kBaseTuning);
    in.chromaStrength = 255;
    Drv::sNFResult out;
    Drv::NFCompute(sigma, in, out);
    for (uint32_t r = 0; r < 17; r++) {
        for (uint32_t c = 0; c < 17; c++) {
            EXPECT_EQ(out.cr[r][c], out.cb[c][r]);
        }
    }
    EXPECT_EQ(out.cb[0][0], out.cb[16][16]) << "the profile is symmetric";
    EXPECT_GT(out.cb[0][0], out.cb[8][8]) << "chroma noise grows with the level";
    // q = 4080: h2 = (4080 x 614 + 0x10000) >> 17 = 19; h1 = (4080 x 614 / 1024) >> 7 = 19.
    EXPECT_EQ(out.chroma[2], 19u);
    EXPECT_EQ(out.chroma[1], 19u);
    // 4080 x 717 / 1024 is 2856, and 2856 >> 7 is 22, so the mask changes nothing for these
    // values.
    EXPECT_EQ(out.chroma[0], ((4080u * 717 / 1024) >> 7) & 0xFF);

    // Strong chroma against a tiny luma scale: h1-h4 stop at 255, h0 wraps.
    const uint32_t weak[7] = {0xFFFF, 717, 0xFFFF, 0xFFFFF, 0xFFFF, 0xFFFFF, 1};
    in.tuning = weak;
    Drv::NFCompute(sigma, in, out);
    EXPECT_EQ(out.chroma[1], 255u);
    EXPECT_EQ(out.chroma[2], 255u);
    EXPECT_EQ(out.chroma[3], 255u);
    EXPECT_EQ(out.chroma[4], 255u);
    // The product 267382800 still fits 32 bits. Shifted it is 2088928, whose low byte is 224,
    // where a capped h0 would give 255.
    EXPECT_EQ(out.chroma[0], static_cast<uint8_t>((4080u * 0xFFFF / 1) >> 7));
}

TEST(NoiseFilterCompute, LumaSaturatesAndAZeroScaleGivesZeros) {
    uint32_t sigma[33];
    for (uint32_t& s : sigma) {
        s = 0xFFFE8000;  // x 1024 is exactly the saturation product
    }
    Drv::sNFResult out;
    Drv::NFCompute(sigma, Inputs(kGreenOnly, kBaseTuning), out);
    EXPECT_EQ(out.luma[5], 0xFFFFu);
    // Just below the bound: 2^26 x 0xFFFE rounds to 0xFFFE; x 0xFFFF saturates.
    sigma[6] = 1u << 26;
    // 2^26 is 1024.0 in 16.16 and the unit scale is 1024, so this luma entry comes out equal to
    // tuning[6] itself.
    uint32_t tuning[7] = {717, 717, 614, 614, 512, 512, 0xFFFE};
    Drv::NFCompute(sigma, Inputs(kGreenOnly, tuning), out);
    EXPECT_EQ(out.luma[3], 0xFFFEu) << "level 96 is model level 6";
    tuning[6] = 0xFFFF;
    Drv::NFCompute(sigma, Inputs(kGreenOnly, tuning), out);
    EXPECT_EQ(out.luma[3], 0xFFFFu);

    // A luma scale of 0 must give zeros and not a division by zero, as the scale is a divisor in
    // h0 and h1.
    const uint32_t noLuma[7] = {717, 717, 614, 614, 512, 512, 0};
    Drv::NFCompute(sigma, Inputs(kGreenOnly, noLuma), out);
    for (uint16_t v : out.luma) {
        EXPECT_EQ(v, 0u);
    }
    EXPECT_EQ(out.chroma[0], 0u);
    EXPECT_EQ(out.chroma[1], 0u);
    EXPECT_EQ(out.chroma[3], 0u);
}

TEST(TemporalFilterCompute, TablesSamplesAndCoefficients) {
    uint32_t sigma[33];
    for (uint32_t i = 0; i < 33; i++) {
        // Noise n[i] becomes i + 1, so an expected value tells which level it was read from.
        sigma[i] = 65536u * (i + 1);
    }
    Drv::sCTFResult out;
    // Unit strength and scale: the noise samples are sigma / 65536.
    Drv::CTFCompute(sigma, {.gain = 256, .strength = 1024, .tableScale = 128}, out);
    EXPECT_EQ(out.gainLevel, 0u);
    EXPECT_EQ(out.noise[32], 33u);
    // Gain level 0 samples every eighth level.
    const float expectedSamples[5] = {1, 9, 17, 25, 33};
    for (uint32_t m = 0; m < 5; m++) {
        EXPECT_FLOAT_EQ(out.samples[m], expectedSamples[m]);
    }
    // Difference entry (r, c) = n[4r] + n[8|c - 4|].
    EXPECT_EQ(out.difference[9 * 2 + 7], 9u + 25u);
    EXPECT_EQ(out.difference[9 * 0 + 4], 1u + 1u);
    // u = round(8192 x 2.1 / 16 x 64 x 0.2513158 / 33) = 522 -> 15.
    EXPECT_EQ(out.totalDiff[0], 240u);
    EXPECT_EQ(out.totalDiff[1], 0u);
    EXPECT_FLOAT_EQ(out.normaliser, 8192 * 2.1f / 240);

    // Eight times the gain: level 3, samples from consecutive levels, the first sample rules.
    Drv::CTFCompute(
        sigma, {.gain = 2048, .strength = 1024, .tableScale = 128, .chromaDifference = true}, out);
    EXPECT_EQ(out.gainLevel, 3u);
    EXPECT_FLOAT_EQ(out.samples[4], 5.0f);
    // The product is about 8647 before the cap, so u is 15 and the two entries are 240 and 120.
    const uint32_t u =
        std::min<uint32_t>(15, static_cast<uint32_t>(8192 * 2.1 / 32 * 64 * 0.2513158 / 1.0 + 0.5));
    EXPECT_EQ(out.totalDiff[0], std::min<uint32_t>(255, 16 * u));
    EXPECT_EQ(out.totalDiff[1], std::min<uint32_t>(255, 8 * u));

    for (uint32_t& s : sigma) {
        s = 0xFFFFFFFF;
    }
    Drv::CTFCompute(sigma, {.gain = 256, .strength = 1024, .tableScale = 255}, out);
    // Entry 40 is row 4, column 4. With the curve at its maximum the sum passes 16 bits and must
    // stop at 0xFFFF instead of wrapping.
    EXPECT_EQ(out.difference[40], 0xFFFFu);
}

// The driver works on the image through a plain pointer, so the image is made before it and freed
// after it, between Init and Destroy.
class NoiProcFrame : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        image = std::make_unique<CIspHWRegConfigFennel>("image", nullptr, 0, 0);
        noi = std::make_unique<Drv>("NoiProcDrv0", nullptr, image.get());
    }
    void TearDown() override {
        noi.reset();
        image.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    uint32_t Word(uint32_t offset) const { return image->Words()[offset / 4]; }
    std::unique_ptr<CIspHWRegConfigFennel> image;
    std::unique_ptr<Drv> noi;
};

TEST_F(NoiProcFrame, TemporalFilterWritesItsWordsAndModeWords) {
    // The normaliser starts at 0 so that the last check proves that the call wrote it.
    float samples[5], normaliser = 0;
    noi->CTFProcess(0, 0, 0, 0, 0, true, false, 256, 256, 256, 256, false, false, 0, 256, 1024,
                    false, false, samples, &normaliser, 1.0f, 128);
    EXPECT_EQ(Word(0x50288), 0x1000u);
    EXPECT_EQ(Word(0x501B4), 0x181820u);
    EXPECT_EQ(Word(0x50304), 0x20E0u);
    EXPECT_EQ(Word(0x5034C), 0xFF40u);
    EXPECT_EQ(Word(0x50164) & (1u << 13), 0u);
    EXPECT_EQ(image->TableEntry(88, 0, 0), 128u);
    EXPECT_EQ(image->TableEntry(88, 2, 0), 128u);
    EXPECT_EQ(image->TableEntry(88, 1, 1), 0u);
    // No noise model: a noise of 1.0 stands in, the reach is at its cap.
    EXPECT_EQ(Word(0x50188), 240u);
    EXPECT_GT(normaliser, 0.0f);
}

TEST_F(NoiProcFrame, StatisticsComeFromTheLastWord) {
    // The other 63 words stay zero, so a driver that read any of them instead would miss the -2.
    uint32_t stats[64] = {};
    stats[63] = 0x0000FE81;  // hi = -2, lo = -127
    image->AccessTable(90, stats, 64, 0, 0, true);
    noi->CTFStatProcess(0);
    const int16_t expected[6] = {128, 128, -2, -128, -128, -128};
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(noi->CTFStats()[i], expected[i]) << i;
    }
}

}  // namespace
