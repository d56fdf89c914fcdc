#include "camera/capture/black_level.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(RangeExpansionCurve, SpansTheSixteenBitRange) {
    std::vector<uint32_t> curve(257, 7);
    GenerateRangeExpansionCurve(curve.data(), 257, 0, 1.0f);
    EXPECT_EQ(curve[0], 0u);
    EXPECT_EQ(curve[1], 256u);
    EXPECT_EQ(curve[255], 65280u);
    EXPECT_EQ(curve[256], 65535u);  // 65536 clipped
    // An offset below the first points holds them at 0; the gain stretches the rest.
    GenerateRangeExpansionCurve(curve.data(), 257, 512, 2.0f);
    EXPECT_EQ(curve[2], 0u);
    EXPECT_EQ(curve[3], 512u);
    // One point, and none.
    GenerateRangeExpansionCurve(curve.data(), 1, 0, 1.0f);
    EXPECT_EQ(curve[0], 0u);
    curve[0] = 9;
    GenerateRangeExpansionCurve(curve.data(), 0, 0, 1.0f);
    EXPECT_EQ(curve[0], 9u);
}

TEST(BlackLevelHistory, AveragesRestartOnAGainJumpAndScaleToElevenBits) {
    CBlackLevelHistory history;
    const CBlackLevelHistory::Reading a{100, 100, 100, 100, 100};
    const CBlackLevelHistory::Reading b{200, 200, 200, 200, 200};
    history.Add(a, {}, 256);
    history.Add(b, {}, 300);  // within 1.5x: both kept
    EXPECT_EQ(history.Average(false, 11)[0], 150);
    // At 12 bits the average is halved to the 11-bit scale.
    EXPECT_EQ(history.Average(false, 12)[4], 75);
    // The gain doubles: only the newest reading is left.
    const CBlackLevelHistory::Reading c{-21, 40, 40, 40, 40};
    history.Add(c, b, 600);
    EXPECT_EQ(history.Average(false, 11)[1], 40);
    EXPECT_EQ(history.Average(true, 11)[0], 200);
    EXPECT_EQ(history.Index(), 1u);
    // Negative values round half away from zero: -21 / 2 = -10.5 -> -11.
    EXPECT_EQ(history.Average(false, 12)[0], -11);
}

TEST(BlackLevelHistory, DepthOneFollowsTheNewestReading) {
    CBlackLevelHistory history;
    history.DepthSet(0);  // clamped to 1
    EXPECT_EQ(history.Depth(), 1u);
    for (int32_t v : {10, 20, 30})
        history.Add({v, v, v, v, v}, {}, 256);
    EXPECT_EQ(history.Average(false, 11)[2], 30);
    history.DepthSet(1000);
    EXPECT_EQ(history.Depth(), 64u);
}

TEST(RangeGainOf, StretchesAboveTheBlackLevel) {
    EXPECT_EQ(RangeGain(0, 0, 4096), 0xDEFF00 / (65535 - 4096));
    EXPECT_EQ(RangeGain(1000, 24, 4096), 0xDEFF00 / (65535 - 1000 - 24 - 4096));
    // Nothing left above the black level, or less than nothing: the caller's gain, unity unless
    // it names another.
    for (const int32_t black : {65535, 70000}) {
        EXPECT_EQ(RangeGain(black, 0, 0), 256);
        EXPECT_EQ(RangeGain(black, 0, 0, 0), 0);
    }
    EXPECT_EQ(RangeGain(65000, 35, 500, 0), 0);
}

TEST(DefectTableBinning, KeepsOneEntryPerBinnedPixelSorted) {
    // (column, row) -> binned (column / 2, row / 2).
    const auto entry = [](uint32_t column, uint32_t row) { return row << 13 | column; };
    std::vector<uint32_t> table{entry(40, 10), entry(6, 20), entry(7, 21), entry(41, 11)};
    const uint32_t count = UpdateDPCForSIFBinning(table);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(table[0], entry(20, 5));
    EXPECT_EQ(table[1], entry(3, 10));
    std::vector<uint32_t> empty;
    EXPECT_EQ(UpdateDPCForSIFBinning(empty), 0u);
}

TEST(DefectTable, TheBinnedTableIsACopyAndTheSensorsTableIsReadOnlyWithinItsSize) {
    const auto entry = [](uint32_t column, uint32_t row) { return row << 13 | column; };
    const std::vector<uint32_t> sensor{entry(40, 10), entry(41, 11), entry(6, 20), entry(99, 99)};
    // The count claims four entries, the byte size holds three: the fourth is not read.
    sCImageSensorStaticDefecTableInfo info{sensor.data(), 3 * sizeof(uint32_t), 4};
    std::vector<uint32_t> copy;
    for (int round = 0; round < 2; round++) {
        sCImageSensorStaticDefecTableInfo asked = info;
        DefectTableBinnedCopy(asked, copy);
        ASSERT_EQ(asked.entryCount, 2u) << "round " << round;
        EXPECT_EQ(asked.table, copy.data());
        EXPECT_EQ(asked.byteCount, 8u);
        EXPECT_EQ(copy, (std::vector<uint32_t>{entry(20, 5), entry(3, 10)}));
    }
    EXPECT_EQ(sensor[0], entry(40, 10)) << "binned once, from the sensor's coordinates";
    sCImageSensorStaticDefecTableInfo none{nullptr, 64, 16};
    DefectTableBinnedCopy(none, copy);
    EXPECT_EQ(none.entryCount, 0u);
    EXPECT_EQ(none.byteCount, 0u);
}

TEST(HdrLinearisation, CurvesStartAtThePedestalAndReachFullScale) {
    auto meta = std::make_unique<sMetaData>();
    sSensorHDRInfo info{};
    info.blackLevel = 64;  // 12-bit pedestal
    info.saturation[0] = 4095;
    info.saturation[1] = 2047;
    HDRSlinCurveUpdate(*meta, info, 12, 0, -1);
    EXPECT_EQ(meta->sensorBlackLevel, 1024);
    EXPECT_EQ(meta->slinTable[4], 0u);  // 4 x 256 is the pedestal
    EXPECT_EQ(meta->slinTable[256], 65535u);
    EXPECT_EQ(meta->slinGain, static_cast<uint16_t>(4096.0f / (4095 - 64) * 256));
    EXPECT_EQ(meta->secondSlinGain, static_cast<uint16_t>(4096.0f / (2047 - 64) * 256));
    EXPECT_EQ(meta->hdrFirstMax, 4095u);
    EXPECT_EQ(meta->rangeGain, 256);
    // The override replaces the sensor's pedestal.
    HDRSlinCurveUpdate(*meta, info, 12, 0, 128);
    EXPECT_EQ(meta->sensorBlackLevel, 2048);
    EXPECT_EQ(meta->slinTable[8], 0u);
    EXPECT_GT(meta->slinTable[9], 0u);
}

}  // namespace
