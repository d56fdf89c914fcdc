/*
 * Checks the lens-shading generator against synthetic calibrations with known gains. A calibration
 * is first checked into a view that reads its gains in place, then goes with a crop to the
 * generator, and the resulting planes, register fields or resampled gains are compared with values
 * worked out from the same gains. Unity gain is 8192 throughout. Further tests cover the
 * acceptance limits of the calibration check and the precision of the reciprocal, neither of which
 * needs a generator.
 */
#include "camera/algorithms/shading/CLensShading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "camera/algorithms/shading/lsc_test_calibration.h"
#include "tests/camera/filters/filter_testing.h"

namespace {

using shading_testing::Calibration;
using shading_testing::MakeCalibration;
using shading_testing::RadialCalibration;

// The whole calibrated image, at full resolution: the gains are taken as they are.
sLSParamsCropped FullCrop(const Calibration& c) {
    // Zeroed first, so the offsets, the shifts and halfResTable stay 0 unless a test sets them.
    sLSParamsCropped crop{};
    crop.windowWidth = crop.outputWidth = crop.resampledWidth = crop.referenceWidth =
        c.Record()->width;
    crop.windowHeight = crop.outputHeight = crop.resampledHeight = crop.referenceHeight =
        c.Record()->height;
    crop.fesWidth = crop.windowWidth;
    crop.fesHeight = crop.windowHeight;
    return crop;
}

// The result points into the bytes of `c`, so `c` must outlive it. A failed check is an EXPECT
// because ASSERT cannot be used in a function that returns a value.
sLSCalibration Checked(const Calibration& c) {
    sLSCalibration checked{};
    EXPECT_TRUE(sLSCalibration::Make(c.bytes.data(), c.bytes.size(), &checked));
    return checked;
}

class LensShadingTest : public ::testing::Test {
protected:
    // Runs once before the first fixture is built, since the generator made in the member
    // initialiser is heap allocated through its own base class.
    static void SetUpTestSuite() { algorithms::testing::FrameworkHeapInit(); }
    std::unique_ptr<CLensShadingAlder> ls = std::make_unique<CLensShadingAlder>();
    std::unique_ptr<sLensShadingProfile> profile = std::make_unique<sLensShadingProfile>();
    Calibration cal = RadialCalibration();
    // Must stay declared after `cal`: members are initialised in order of declaration, and this
    // one reads the calibration's bytes.
    sLSCalibration checked = Checked(cal);
};

// The profile's planes hold descriptors 0, 3, 1 and 2.
constexpr size_t kChannelOfPlane[4] = {0, 3, 1, 2};

TEST_F(LensShadingTest, FullStrengthKeepsTheCalibrationAndNoStrengthLeavesTheReferenceFlat) {
    const auto crop = FullCrop(cal);
    // Strength is Q8, so 256 is the whole correction. The width is asserted because the loops
    // below use 17 as the row stride.
    ASSERT_EQ(ls->GenerateLSProfile(checked, crop, false, 1.0f, 256, false, profile.get()), 17);
    EXPECT_EQ(profile->tableHeight, 13);
    EXPECT_EQ(profile->usedColumns, 17);  // the window starts at the grid start
    EXPECT_EQ(profile->usedRows, 13);
    EXPECT_EQ(profile->divisor, 8192u);
    for (size_t k = 0; k < 4; k++)
        for (size_t row = 0; row < 13; row++)
            for (size_t col = 0; col < 17; col++)
                ASSERT_EQ(profile->plane[k][row * 17 + col], cal.Gain(kChannelOfPlane[k], row, col))
                    << k << " " << row << " " << col;

    // Overwrites the profile with one of strength 0; the ratio check at the end of the test reads
    // this one too.
    ls->GenerateLSProfile(checked, crop, false, 1.0f, 0, false, profile.get());
    for (size_t row = 0; row < 13; row++) {
        for (size_t col = 0; col < 17; col++) {
            const size_t q = row * 17 + col;
            EXPECT_NEAR(profile->plane[0][q], 8192, 16) << row << " " << col;
            // The other colours keep their ratio to the reference.
            const double expected = 8192.0 * cal.Gain(1, row, col) / cal.Gain(0, row, col);
            // Plane 2 holds descriptor 1, hence the gain of channel 1 over that of the reference,
            // channel 0.
            EXPECT_NEAR(profile->plane[2][q], expected, 16);
        }
    }
    // Red over green at its smallest, Q29.
    double least = 1e9;
    for (size_t row = 0; row < 13; row++)
        for (size_t col = 0; col < 17; col++) {
            // The two greens are planes 0 and 1. Their sum is formed as int, so it cannot overflow
            // 16 bits, and the halving drops a fraction that the tolerance absorbs.
            const size_t q = row * 17 + col;
            least = std::min(least, double(profile->plane[2][q]) /
                                        ((profile->plane[0][q] + profile->plane[1][q]) / 2));
        }
    EXPECT_NEAR(profile->ratioMin[0] / 536870912.0, least, 1e-3);
}

TEST_F(LensShadingTest, NormalisingMapsTheLargestGainBelowUnityByTheHeadroom) {
    const auto crop = FullCrop(cal);
    ls->GenerateLSProfile(checked, crop, true, 1.1f, 256, false, profile.get());
    uint16_t largest = 0;
    for (size_t k = 0; k < 4; k++)
        for (size_t q = 0; q < 17u * 13; q++)
            largest = std::max(largest, profile->plane[k][q]);
    // 8192 / 1.1 is about 7447, so even the strongest gain stays below unity.
    EXPECT_NEAR(largest, 8192 / 1.1, 2);
    EXPECT_EQ(profile->normalised, 1);
    // The divisor is the largest gain times the headroom, rounded to nearest; in this calibration
    // channel 3 supplies that largest gain.
    EXPECT_EQ(profile->divisor,
              static_cast<uint32_t>(cal.Record()->channels[3].maxGain * 1.1f + 0.5f));
}

TEST_F(LensShadingTest, HalfResolutionTableTakesEveryOtherColumnAndTheLast) {
    auto crop = FullCrop(cal);
    crop.halfResTable = 1;
    // 17 columns become 9: columns 0, 2, up to 14, then 16. The planes are packed with the new
    // width, so the row stride is 9 as well.
    ASSERT_EQ(ls->GenerateLSProfile(checked, crop, false, 1.0f, 256, true, profile.get()), 9);
    for (size_t row = 0; row < 13; row++) {
        for (size_t col = 0; col < 8; col++)
            EXPECT_EQ(profile->plane[0][row * 9 + col], cal.Gain(0, row, 2 * col));
        EXPECT_EQ(profile->plane[0][row * 9 + 8], cal.Gain(0, row, 16));
    }
}

TEST_F(LensShadingTest, SmallestSelectMakesTheSmallestChannelUnity) {
    ls->GenerateLSProfile(checked, FullCrop(cal), false, 1.0f, 256, false, profile.get());
    // Normalising rewrites the planes in place, so the inputs are copied beforehand.
    const auto before = std::make_unique<sLensShadingProfile>(*profile);
    auto table = std::make_unique<uint16_t[]>(kLSMaxGridPoints);
    eLSCNormalizationType type{};
    CLensShading::NormalizeAdjustedProfile(profile.get(), false, eLSNormSelect::Smallest, false,
                                           table.get(), &type);
    EXPECT_EQ(type, eLSCNormalizationType::Smallest);
    for (size_t q = 0; q < 17u * 13; q++) {
        uint16_t least = 65535;
        for (size_t k = 0; k < 4; k++)
            least = std::min(least, before->plane[k][q]);
        // The table keeps the gain divided out of each grid point.
        EXPECT_EQ(table[q], least);
        for (size_t k = 0; k < 4; k++) {
            EXPECT_GE(profile->plane[k][q], 8192);
            // The quotient truncates: a gain of 12000 over a least of 9000 gives 10922. The
            // product stays within 32 bits even for 65535.
            EXPECT_EQ(profile->plane[k][q], before->plane[k][q] * 8192u / least);
        }
    }
    // Without a select and without splitting, the planes stay and the table is unity.
    CLensShading::NormalizeAdjustedProfile(profile.get(), false, eLSNormSelect::Mode, false,
                                           table.get(), &type);
    EXPECT_EQ(type, eLSCNormalizationType::None);
    EXPECT_EQ(table[5], 8192);
}

TEST_F(LensShadingTest, RegisterTableInterleavesTheColoursInTheBlocksOrder) {
    auto crop = FullCrop(cal);
    crop.horizontalShift = crop.verticalShift = 1;
    auto meta = std::make_unique<sLensShadingMeta>();
    ls->SetLSParamFullImage(checked, false);
    ls->GenerateLSProfile(checked, crop, false, 1.0f, 256, false, &meta->baseProfile);
    ls->GenerateLSProfile(checked, crop, false, 1.0f, 128, false, &meta->adjustedProfile);
    ls->GetLSConfigsFromProfiles(meta.get());
    const auto& config = meta->baseProfile.config;
    EXPECT_EQ(config.enable, 1);
    EXPECT_EQ(config.tablePitch, 128u);  // 17 x 4 bytes, to a multiple of 64
    EXPECT_EQ(config.cellWidthMinus1, 31);
    // 2^32 over the cell's area, here 4194304. The shift needs 64 bits.
    EXPECT_EQ(config.reciprocalArea, static_cast<uint32_t>((uint64_t{1} << 32) / (32 * 32)));
    EXPECT_EQ(config.fullGridWidth, 17);
    // The configuration points into the meta record itself, so the record must not move while the
    // address is in use.
    EXPECT_EQ(config.tableAddress, reinterpret_cast<uintptr_t>(meta->baseTable));
    // Each grid row takes two table rows of 128 bytes, and `index` counts 16-bit entries within
    // one of them.
    const auto word = [&](size_t tableRow, size_t index) {
        uint16_t v;
        std::memcpy(&v, meta->baseTable + tableRow * 128 + 2 * index, 2);
        return v;
    };
    for (size_t row = 0; row < 13; row += 6)
        for (size_t col = 0; col < 17; col += 8) {
            // A grid point is a 2 x 2 block: descriptors 1 and 0 in the even table row, 3 and 2 in
            // the odd one.
            EXPECT_EQ(word(2 * row, 2 * col), cal.Gain(1, row, col));
            EXPECT_EQ(word(2 * row, 2 * col + 1), cal.Gain(0, row, col));
            EXPECT_EQ(word(2 * row + 1, 2 * col), cal.Gain(3, row, col));
            EXPECT_EQ(word(2 * row + 1, 2 * col + 1), cal.Gain(2, row, col));
        }
    // The full-image table has the same layout.
    uint16_t v;
    // Byte 1570: 1536 for grid row 6, 32 for column 8, then 2 to reach the second entry,
    // descriptor 0.
    std::memcpy(&v, ls->FullImageTable() + 128 * 2 * 6 + 4 * 8 + 2, 2);
    EXPECT_EQ(v, cal.Gain(0, 6, 8));
}

TEST_F(LensShadingTest, ResamplingInterpolatesTheCalibrationAtTheFrontEndWindow) {
    // Gains that rise linearly along the rows: interpolation between nodes is exact.
    const auto ramp = MakeCalibration(17, 13, 64, [](size_t, size_t row, size_t col) {
        return static_cast<uint16_t>(8192 + 100 * col + 7 * row);
    });
    const auto c = Checked(ramp);
    sLSParamsCropped crop{};
    crop.windowWidth = 2048;
    crop.windowHeight = 1536;
    crop.outputWidth = 1024;
    crop.outputHeight = 768;
    crop.referenceWidth = 2048;
    crop.referenceHeight = 1536;
    crop.fesWidth = 1024;
    crop.fesHeight = 768;
    crop.fesX = 64;
    crop.fesY = 32;
    ls->GenerateLSParamFESCroppedImage(c, crop, false);
    // Both steps are 33. The added one carries the grid past the window: 16 cells span 528 quads
    // where the window has 512.
    const uint32_t stepX = 1024 / 32 + 1;
    const uint32_t stepY = 768 / 24 + 1;
    EXPECT_EQ(ls->CroppedCellWidth(), stepX);
    EXPECT_EQ(ls->CroppedCellHeight(), stepY);
    for (uint32_t r = 0; r < 13; r += 4)
        for (uint32_t col = 0; col < 17; col += 4) {
            // Positions in quads: the window's half, plus the front-end offset.
            const double x = std::floor((1024.0 * col * stepX + 512) / 1024) + 32;
            const double y = std::floor((1024.0 * r * stepY + 512) / 1024) + 16;
            // For row 4 and column 4, x is 164 and y is 148, giving about 8464.4, so 8463 and 8464
            // pass. The limits 16 and 12 are the last nodes.
            const double expected =
                8192 + 100 * std::min(x / 64, 16.0) + 7 * std::min(y / 64, 12.0);
            // Each of the two interpolation stages truncates.
            EXPECT_NEAR(ls->Resampled(0, r * 17 + col), expected - 1, 1.0) << r << " " << col;
        }
}

TEST(LensShadingCalibration, RefusesGridsBeyondTheTablesAndDataBeyondTheRecord) {
    const auto make = [](uint16_t columns, uint16_t rows) {
        return RadialCalibration(columns, rows, 32);
    };
    sLSCalibration out{};
    auto fits = make(72, 57);
    // 72 columns need a pitch of 320 bytes, and 57 rows take 114 table rows: 36480 bytes, which
    // fits. One more row would need 37120.
    EXPECT_TRUE(sLSCalibration::Make(fits.bytes.data(), fits.bytes.size(), &out));
    // 72 x 64 points fit the planes, but not the block's table of 36864 bytes.
    auto tall = make(72, 64);
    EXPECT_FALSE(sLSCalibration::Make(tall.bytes.data(), tall.bytes.size(), &out));
    auto wide = make(73, 10);
    // Refused for its width alone, as ten rows would take only 6400 bytes of table.
    EXPECT_FALSE(sLSCalibration::Make(wide.bytes.data(), wide.bytes.size(), &out));
    auto c = make(17, 13);
    // Two bytes are one 16-bit gain, so the last row is no longer complete.
    EXPECT_FALSE(sLSCalibration::Make(c.bytes.data(), c.bytes.size() - 2, &out));
    EXPECT_FALSE(sLSCalibration::Make(c.bytes.data(), 80, &out));
    c.Record()->channels[1].cellWidth = 0;
    EXPECT_FALSE(sLSCalibration::Make(c.bytes.data(), c.bytes.size(), &out));
    // Restored so that the next refusal can only come from the offset, which counts gains and not
    // bytes.
    c.Record()->channels[1].cellWidth = 32;
    c.Record()->channels[2].dataOffset = 60000;
    EXPECT_FALSE(sLSCalibration::Make(c.bytes.data(), c.bytes.size(), &out));
}

TEST(LensShadingReciprocal, EstimateWithTwoStepsIsWithinAnUlpOfTheQuotient) {
    // Covers every nonzero 16-bit gain; zero has no reciprocal.
    for (uint32_t g = 1; g < 65536; g++) {
        const float r = CLensShading::Reciprocal(static_cast<float>(g));
        const float exact = 1.0f / static_cast<float>(g);
        // The bound is twice the gap to the next float towards 1. For g = 1 that gap is 0, so the
        // result must be exactly 1.
        EXPECT_LE(std::abs(r - exact), 2 * std::abs(std::nextafter(exact, 1.0f) - exact)) << g;
    }
}

}  // namespace
