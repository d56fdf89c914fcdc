// The generic tuning: the black-level curve and its host override, and the computed settings.

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/records/sMetaData.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

class TuningParamTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_owned = std::make_unique<CSensorTuningParam>("SensorTuning", nullptr);
    }
    void TearDown() override {
        m_owned.reset();
        FrameworkTest::TearDown();
    }

    // A frame whose sensor gain is `gain` whole steps.
    static std::unique_ptr<sMetaData> Frame(uint32_t gain) {
        auto frame = std::make_unique<sMetaData>();
        frame->ae.analogGain = static_cast<uint16_t>(gain * 256);
        frame->ae.sensorDigitalGain = 256;
        return frame;
    }
    int Write(uint32_t id, uint32_t value) { return m_owned->PropertyWrite(id, value); }
    uint32_t Read(uint32_t id) {
        uint32_t value = 0xDEAD;
        m_owned->PropertyRead(id, &value);
        return value;
    }

    std::unique_ptr<CSensorTuningParam> m_owned;
};

TEST_F(TuningParamTest, BlackLevelFollowsTheCurveBetweenItsPoints) {
    const sBLCTuningCurvePoint curve{3, {5, 20, 90}, {64, 48, 0}};
    const struct {
        uint32_t gain;
        int16_t offset;
    } cases[] = {{0, 64}, {4, 64}, {5, 64}, {12, 56}, {20, 48}, {55, 24}, {90, 0}, {200, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(m_owned->BLCOffsetAdjustmentGet(Frame(c.gain).get(), &curve), c.offset) << c.gain;
    }
    EXPECT_EQ(m_owned->BLCOffsetAdjustmentGet(Frame(12).get()), 0) << "no curve of its own";
}

TEST_F(TuningParamTest, HostCurveIsLoadedWhileOffAndThenReplacesTheSensors) {
    using T = CSensorTuningParam;
    const sBLCTuningCurvePoint sensorCurve{3, {5, 20, 90}, {64, 48, 0}};
    Write(T::kPropertyBlcOverrideEnable, 1);
    EXPECT_EQ(Read(T::kPropertyBlcOverrideEnable), 0u) << "no points yet";

    Write(T::kPropertyBlcPointCount, 4);
    const uint16_t values[] = {1, 10, 10, 20, 100, static_cast<uint16_t>(-30), 200, 0, 777};
    for (const uint16_t v : values) {
        Write(T::kPropertyBlcValue, v);  // the ninth is one too many
    }
    Write(T::kPropertyBlcOverrideEnable, 1);
    EXPECT_EQ(Read(T::kPropertyBlcOverrideEnable), 1u);
    EXPECT_EQ(m_owned->BLCOffsetAdjustmentGet(Frame(100).get(), &sensorCurve), -30);
    EXPECT_EQ(m_owned->BLCOffsetAdjustmentGet(Frame(500).get(), &sensorCurve), 0);

    Write(T::kPropertyBlcPointCount, 1);
    EXPECT_EQ(Read(T::kPropertyBlcPointCount), 4u) << "ignored while the override is on";
    std::vector<uint32_t> back;
    for (int i = 0; i < 9; i++) {
        back.push_back(Read(T::kPropertyBlcValue));
    }
    EXPECT_EQ(back, (std::vector<uint32_t>{1, 10, 10, 20, 100, 0xFFFFFFE2u, 200, 0, 0xDEAD}));

    Write(T::kPropertyBlcOverrideEnable, 0);
    EXPECT_EQ(m_owned->BLCOffsetAdjustmentGet(Frame(12).get(), &sensorCurve), 56);
}

// A count is a 16-bit field: the largest is taken, a larger one refused with the curve kept.
TEST_F(TuningParamTest, HostPointCountPastItsFieldIsRefusedAndKeepsTheCurve) {
    using T = CSensorTuningParam;
    ASSERT_EQ(Write(T::kPropertyBlcPointCount, 2), 0);
    for (const uint16_t v : {10, 40, 100, 0}) {
        Write(T::kPropertyBlcValue, v);
    }
    for (const uint32_t count : {T::kBlcMaxPointCount + 1, 0xFAFA'FAFAu, 0xFFFF'FFFFu}) {
        EXPECT_EQ(Write(T::kPropertyBlcPointCount, count), -1) << count;
        EXPECT_EQ(Read(T::kPropertyBlcPointCount), 2u) << count;
    }
    ASSERT_EQ(Write(T::kPropertyBlcOverrideEnable, 1), 0);
    const sBLCTuningCurvePoint sensorCurve{3, {5, 20, 90}, {64, 48, 0}};
    EXPECT_EQ(m_owned->BLCOffsetAdjustmentGet(Frame(55).get(), &sensorCurve), 20)
        << "the loaded curve holds";

    ASSERT_EQ(Write(T::kPropertyBlcOverrideEnable, 0), 0);
    EXPECT_EQ(Write(T::kPropertyBlcPointCount, T::kBlcMaxPointCount), 0);
    EXPECT_EQ(Read(T::kPropertyBlcPointCount), T::kBlcMaxPointCount);
}

// A curve the framework heap has no room for leaves no points, so the override stays off.
TEST_F(TuningParamTest, HostCurveTheHeapCannotHoldLeavesNoPoints) {
    using T = CSensorTuningParam;
    std::vector<void*> taken;
    while (void* block = _kfxMalloc(64u << 10)) {
        taken.push_back(block);
    }
    EXPECT_EQ(Write(T::kPropertyBlcPointCount, T::kBlcMaxPointCount), 0);
    EXPECT_EQ(Read(T::kPropertyBlcPointCount), 0u);
    Write(T::kPropertyBlcValue, 10);
    Write(T::kPropertyBlcOverrideEnable, 1);
    EXPECT_EQ(Read(T::kPropertyBlcOverrideEnable), 0u);
    for (void* block : taken) {
        _kfxFree(block);
    }
    ASSERT_FALSE(taken.empty());

    EXPECT_EQ(Write(T::kPropertyBlcPointCount, T::kBlcMaxPointCount), 0);
    EXPECT_EQ(Read(T::kPropertyBlcPointCount), T::kBlcMaxPointCount);
}

TEST_F(TuningParamTest, DefectCorrectionNeedsGoodLight) {
    uint8_t mode = 0;
    m_owned->DPCSettings(256, 256, 256, 100, 10000, &mode);
    EXPECT_EQ(mode, 1);
    m_owned->DPCSettings(256, 256, 256, 4, 10000, &mode);
    EXPECT_EQ(mode, 2) << "too dark";
    m_owned->DPCSettings(1536, 256, 256, 100, 10000, &mode);
    EXPECT_EQ(mode, 2) << "too much analog gain";
    m_owned->DPCSettings(256, 256, 256, 100, 66668, &mode);
    EXPECT_EQ(mode, 2) << "too long";
}

TEST_F(TuningParamTest, NoiseFilterCurveAtUnityGainFallsToZeroAtItsSecondKnot) {
    sCLRProcNFConfig config{};
    uint16_t curve[kNFCurveLength];
    m_owned->NFSetting(0, 0, true, false, false, 256, &config, nullptr, curve);
    EXPECT_EQ(curve[0], 3277u);
    EXPECT_EQ(curve[16], 1638u);
    EXPECT_EQ(curve[32], 0u);
    EXPECT_EQ(curve[64], 0u);
    EXPECT_EQ(config.level, 0u);
    EXPECT_EQ(config.lumaStrength, 716u);

    m_owned->NFSetting(0, 0, true, false, false, 1024, &config, nullptr, curve);
    EXPECT_EQ(curve[32], 3276u) << "(1024 - 256) x 1092, rounded to 1/256";
    EXPECT_EQ(config.level, 2u);
    EXPECT_EQ(config.lumaStrength, 1432u) << "scaled by at most 2";

    m_owned->NFSetting(0, 0, true, false, true, 1024, &config, nullptr, curve);
    EXPECT_EQ(config.strengths[0], 1536u);
    EXPECT_EQ(curve[0], 2048u) << "the default curve when overridden";
}

// The tables' stated values, where a wrong order or a lost tail would not show in a picture.
TEST_F(TuningParamTest, TheDefaultTablesHoldTheirStatedValues) {
    // A binned frame's HRD table starts with the word 256, an unbinned one's with 0.
    const sHRDConfig* binned = m_owned->HRDSetting(true);
    const sHRDConfig* full = m_owned->HRDSetting(false);
    ASSERT_NE(binned, nullptr);
    ASSERT_NE(full, nullptr);
    uint16_t first[2];
    std::memcpy(&first[0], binned, 2);
    std::memcpy(&first[1], full, 2);
    EXPECT_EQ(first[0], 256u);
    EXPECT_EQ(first[1], 0u);
    EXPECT_EQ(binned->coefficients[0], 4096);
    EXPECT_EQ(full->coefficients[0], 4096);

    const sDemosaicParam& demosaic = *m_owned->DemosaicParam();
    EXPECT_EQ(demosaic[1], 384u);
    EXPECT_EQ(demosaic[4], 256u);
    EXPECT_EQ(demosaic[5], 0u);
    EXPECT_EQ(demosaic[demosaic.size() - 10], 1u);
    EXPECT_EQ(demosaic[demosaic.size() - 8], 70u);
    EXPECT_EQ(demosaic.back(), 2048u);
    const sCSParam& cs = *m_owned->CSParam();
    EXPECT_EQ(cs[5], 163u);
    EXPECT_EQ(cs[6], 0u);
    EXPECT_EQ(cs[cs.size() - 7], 1024u);
    EXPECT_EQ(cs[cs.size() - 4], 16384u);
    EXPECT_EQ(cs.back(), 512u);
}

TEST_F(TuningParamTest, SlowSyncNeedsABoundSensor) {
    EXPECT_FALSE(m_owned->IsSlowSyncEnabled(Frame(1).get()));
    EXPECT_FALSE(m_owned->IsSlowSyncEnabled(nullptr));
}

}  // namespace
