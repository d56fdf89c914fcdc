// The light sensor's arithmetic against the values its definition states.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorhub/proximity/light/LightMath.h"

namespace {

TEST(LightMath, IntegrationRegisterFromInterval) {
    struct Case {
        uint64_t intervalUs;
        uint8_t reg;
    } cases[] = {
        {100000, 256 - 35},  // 35 whole steps.
        {50000, 256 - 17},
        {711679, 256 - 255},  // Just below the cap: 255 steps.
        {711680, 1},          // At and above 695 x 1024 µs: the longest time.
        {5000000, 1},
        {2780, 255},  // One step.
        // Below one step the register would wrap to 0 (256 steps); it takes one step instead.
        {1000, 255},
        {0, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ALS_integration_register(c.intervalUs), c.reg) << c.intervalUs;
    EXPECT_EQ(ALS_steps(1), 255u);
    EXPECT_EQ(ALS_steps(0), 256u);
}

TEST(LightMath, LowThresholdAndGainMask) {
    EXPECT_EQ(ALS_low_threshold(8, 8), 400u);
    EXPECT_EQ(ALS_low_threshold(9, 8), 400u);
    EXPECT_EQ(ALS_low_threshold(6, 8), 3200u);
    EXPECT_EQ(ALS_low_threshold(0, 9), 12800u);
    EXPECT_EQ(ALS_gain_index_from_mask(0x200, 10), 9u);
    EXPECT_EQ(ALS_gain_index_from_mask(0x284, 10), 9u);
    EXPECT_EQ(ALS_gain_index_from_mask(0x400, 10), 0u);  // Beyond the gain count.
    EXPECT_EQ(ALS_gain_index_from_mask(1, 10), 0u);
    EXPECT_EQ(ALS_gain_index_from_mask(0, 10), 0u);
}

LightCalibrationRecord GoodRecord() {
    LightCalibrationRecord r{};
    r.fudge = 16384 + 8192;  // 1.5
    r.referenceTimeMs = 100;
    r.range2ThresholdMs = 50;
    r.wakeHintMs = 60;
    r.referenceGain = 8;
    r.range2Gain = 7;
    r.range1Gain = 6;
    r.channelCount = 5;
    for (uint32_t c = 0; c < kLightChannels; ++c) {
        r.luxCoefficients[c] = 0.001f * (c + 1);
        r.kelvinCoefficients[c] = 1000.0f * (c + 1);
        r.channels[c].offset = static_cast<int16_t>(-512 * static_cast<int>(c));
        for (uint16_t& ratio : r.channels[c].ratios)
            ratio = 32768;
    }
    r.channels[2].ratios[4] = 16384 * 3;  // One step of 3 on channel 2.
    return r;
}

TEST(LightMath, CalibrationRecordIsConverted) {
    const LightCalibrationRecord r = GoodRecord();
    ALSCalibration c;
    ASSERT_EQ(ALS_parse_calibration(&r, sizeof r, &c), kSNXSuccess);
    EXPECT_FLOAT_EQ(c.fudge, 1.5f);
    EXPECT_EQ(c.referenceMs, 100u);
    EXPECT_EQ(c.wakeHintMs, 30u);  // Halved: not below the range-2 threshold.
    EXPECT_FLOAT_EQ(c.offsets[2], -4.0f);
    EXPECT_FLOAT_EQ(c.gains[0][9], 512.0f);
    EXPECT_FLOAT_EQ(c.gains[2][5], 48.0f);  // 2^4 x 3.
    EXPECT_FLOAT_EQ(c.gains[2][9], 768.0f);
    EXPECT_FLOAT_EQ(c.boost[1], 4.0f);  // (700/100 + 1) / 2
    EXPECT_FLOAT_EQ(c.boost[2], 7.0f);
}

// Each record that the driver cannot use is refused and leaves the calibration as it was.
TEST(LightMath, UnusableCalibrationRecordsAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(LightCalibrationRecord&);
    } cases[] = {
        {"four channels", [](LightCalibrationRecord& r) { r.channelCount = 4; }},
        {"reference gain 10", [](LightCalibrationRecord& r) { r.referenceGain = 10; }},
        {"range-2 gain 200", [](LightCalibrationRecord& r) { r.range2Gain = 200; }},
        {"range-1 gain 10", [](LightCalibrationRecord& r) { r.range1Gain = 10; }},
        {"reference time 0", [](LightCalibrationRecord& r) { r.referenceTimeMs = 0; }},
    };
    for (const Case& k : cases) {
        LightCalibrationRecord r = GoodRecord();
        k.spoil(r);
        ALSCalibration c;
        c.fudge = 7.0f;
        EXPECT_EQ(ALS_parse_calibration(&r, sizeof r, &c), kSNXErrorGeneral) << k.what;
        EXPECT_EQ(c.fudge, 7.0f) << k.what;
    }
    std::vector<uint8_t> bytes(sizeof(LightCalibrationRecord) + 1);
    const LightCalibrationRecord r = GoodRecord();
    std::memcpy(bytes.data(), &r, sizeof r);
    ALSCalibration c;
    EXPECT_EQ(ALS_parse_calibration(bytes.data(), 187, &c), kSNXErrorGeneral);
    EXPECT_EQ(ALS_parse_calibration(bytes.data(), 189, &c), kSNXErrorGeneral);
    EXPECT_EQ(ALS_parse_calibration(nullptr, 188, &c), kSNXErrorGeneral);
}

TEST(LightMath, NormalizationLuxAndTemperature) {
    // Gain 64 against a reference of 256, 17 steps against 35, 2 counts of offset.
    EXPECT_EQ(ALS_normalize(1000, 256, 64, 2, 35, 17),
              static_cast<uint32_t>((4000 + 2) * 35 / 17.0f));
    EXPECT_EQ(ALS_normalize(0, 256, 64, -5, 35, 35), 0u);   // Never negative.
    EXPECT_EQ(ALS_normalize(1000, 256, 64, 0, 35, 0), 0u);  // No steps: no division.
    ALSCalibration c;
    for (uint32_t ch = 0; ch < kLightChannels; ++ch) {
        c.lux[ch] = 0.01f;
        c.kelvin[ch] = ch < 2 ? 3000.0f : 6000.0f;
    }
    c.fudge = 2.0f;
    const uint32_t counts[kLightChannels] = {1000, 1000, 500, 500, 0};
    EXPECT_FLOAT_EQ(ALS_lux(c, counts), 2.0f * 0.01f * 3000);
    EXPECT_FLOAT_EQ(ALS_kelvin(c, counts), (3000.0f * 2000 + 6000.0f * 1000) / 3000);
    const uint32_t bright[kLightChannels] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    EXPECT_EQ(ALS_lux(c, bright), 150000.0f);
    // A = 32768, B = 1024: 602.17 / (t / 2048 + 1) - 279.98 °C.
    EXPECT_NEAR(ALS_temperature(1995, 32768, 1024), 602.17 / (1995 / 2048.0 + 1) - 279.98, 1e-3);
}

}  // namespace
