// The focus actuator base: stepping, gravity override and the shared APS conversions.

#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

class Actuator final : public COisDevice {
public:
    // The id is deliberately wider than 16 bits, so that the narrowing in the COisDevice
    // constructor shows: 0x10042 becomes 0x42.
    Actuator() : COisDevice("Focus", nullptr, nullptr, 0x1'0042) {}

    // Only records the target; m_currentPosition stays as it was, so a test must call Set before
    // each step it wants to start elsewhere.
    int MoveToPosition(uint16_t position) override {
        moves.push_back(position);
        return 0;
    }
    int APSGetPositionFromObjectDistance(int reciprocal) override {
        lastReciprocal = reciprocal;
        return position;
    }
    // The overrides from here to OisHardStopPositionsGet exist because they are pure virtual in
    // COisDevice; without them the class could not be instantiated.
    void OisMoveToPosition(int, int, int*, int*) override {}
    void OisPositionConstrained(int&, int&) override {}
    void OisSetRawActuatorValue(short, short) override {}
    void OisStandby() override {}
    int OisTriggerPositionRead() override { return 0; }
    void OisGetPosition(int*, int*, bool) override {}
    void OisGetLastDriveValue(int*, int*) override {}
    void OisGetRawActuatorValue(short*, short*) override {}
    void OisGetRawSensorMeasurement(short*, short*, bool, short*, short*) override {}
    bool OisGetActuatorIsSaturated() override { return false; }
    uint16_t OisGetMeanTorvexCurrent() override { return 0; }
    void OisTemperatureGet(uint16_t*) override {}
    void OisCalibrationDataGet(sOisCalData*) override {}
    void OisCalibrationDataSet(const sOisCalData*) override {}
    void OisHardStopPositionsGet(int*, int*, int*, int*, bool, bool) override {}

    void Set(uint16_t current, uint16_t step) {
        m_currentPosition = current;
        m_stepSize = step;
    }
    void Neutral(int32_t value) { m_aps.neutralPosition = value; }
    void Limits(uint16_t infinity, uint16_t macro, float chart) {
        m_infinityPosition = infinity;
        m_macroPosition = macro;
        m_infinityChartDistance = chart;
    }
    void Coefficient(float c) { m_eflTemperatureCoefficient = c; }
    bool GravityPending() const { return m_gravityUpdatePending; }
    float GravityOverride() const { return m_gravityOverride; }
    bool GravityOverrideOn() const { return m_gravityOverrideOn; }

    std::vector<uint16_t> moves;
    int lastReciprocal = 0;
    int position = 0;
};

class FocusBaseTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_lens = std::make_unique<Actuator>();
    }
    // The lens goes first, so that its destructor runs before the framework is torn down,
    // mirroring the order in SetUp.
    void TearDown() override {
        m_lens.reset();
        FrameworkTest::TearDown();
    }
    std::unique_ptr<Actuator> m_lens;
};

TEST_F(FocusBaseTest, StepsStayWithinTheRange) {
    Actuator& lens = *m_lens;
    EXPECT_EQ(lens.CurrentPositionGet(), CAutoFocusDevice::kUndefinedPosition);
    EXPECT_EQ(lens.MoveForward(), 0);
    EXPECT_TRUE(lens.moves.empty()) << "an undefined position is not stepped from";
    // 65530 + 10 would pass the 16-bit range; the step stops at 65534 because 65535 is
    // kUndefinedPosition.
    lens.Set(65530, 10);
    lens.MoveForward();
    lens.Set(5, 10);
    lens.MoveBackward();
    // Already at the bottom, so no move is issued: the four steps from defined positions leave
    // three recorded moves.
    lens.Set(0, 10);
    lens.MoveBackward();
    lens.Set(100, 10);
    lens.MoveForward();
    EXPECT_EQ(lens.moves, (std::vector<uint16_t>{65534, 0, 110})) << "saturated, never wrapped";
}

TEST_F(FocusBaseTest, GravityOverrideIsBounded) {
    Actuator& lens = *m_lens;
    // One past the 1 g limit of 256: the call returns 1 and changes neither the override nor the
    // pending flag.
    EXPECT_EQ(lens.FocusGravityZOverride(true, 257), 1);
    EXPECT_FALSE(lens.GravityOverrideOn());
    EXPECT_FALSE(lens.GravityPending());
    EXPECT_EQ(lens.FocusGravityZOverride(true, -256), 0);
    EXPECT_TRUE(lens.GravityOverrideOn());
    EXPECT_FLOAT_EQ(lens.GravityOverride(), -1.0f);
    EXPECT_TRUE(lens.GravityPending());
    EXPECT_EQ(lens.UpdateZGravity(0, false), 0);
    EXPECT_FALSE(lens.GravityPending());
}

TEST_F(FocusBaseTest, NeutralPositionFallsBackWhenImplausible) {
    const struct {
        int32_t calibrated;
        // The accepted range is 20 to 160 um inclusive (5120 to 40960 in 1/256 um); outside it the
        // default 85 * 256 = 21760 is returned.
        int32_t answered;
    } cases[] = {{5119, 21760}, {5120, 5120}, {40960, 40960}, {40961, 21760}};
    for (const auto& c : cases) {
        m_lens->Neutral(c.calibrated);
        EXPECT_EQ(m_lens->ApsGetNeutralPositionValue(false), c.answered) << c.calibrated;
    }
}

TEST_F(FocusBaseTest, ObjectDistanceMapsOntoTheClosedLoopRange) {
    Actuator& lens = *m_lens;
    lens.ClosedLoopFocusSearchLimitsSet(300 * 256, 100 * 256);
    lens.position = 200 * 256;
    int out = -1;
    lens.APSGetZLogicalFocusPosFromObjectDist(1000 * 256, kApsModeClosedLoop, &out);
    // The distance reaches the override as a reciprocal with 24 fractional bits: 2^24 / 1000 =
    // 16777.2, truncated.
    EXPECT_EQ(lens.lastReciprocal, 16777);
    // 200 um lies halfway between 100 and 300 um, so 0.5 * 255 = 127.5, truncated to 127.
    EXPECT_EQ(out, 127);
    lens.APSGetZLogicalFocusPosFromObjectDist(1000 * 256, kApsModeOpenLoop, &out);
    EXPECT_EQ(out, 0) << "only the closed-loop and GCOL modes have a range";
    lens.APSGetZLogicalFocusPosFromObjectDist(1000 * 256, kApsModeGcol, &out);
    EXPECT_EQ(out, 0) << "an empty GCOL range";
    // A null output must be tolerated; the check is that the call returns at all.
    lens.APSGetZLogicalFocusPosFromObjectDist(1000 * 256, kApsModeClosedLoop, nullptr);
}

TEST_F(FocusBaseTest, DefaultFocusPositionsAreClampedToTheLogicalScale) {
    Actuator& lens = *m_lens;
    // The limits span 256 units; infinity at 50 lies below them and macro at 1000 above, hence 0
    // and 255.
    lens.FocusLimitsSet(100, 356);
    lens.Limits(50, 1000, 2.0f);
    float focus = -1;
    float infinity = -1;
    float macro = -1;
    lens.GetDefaultFocusPositionInfo(0, 0, 1, &focus, &infinity, &macro);
    EXPECT_EQ(focus, 0.0f);
    EXPECT_EQ(infinity, 0.0f);
    EXPECT_EQ(macro, 255.0f);
    // 65536 is 1.0 with 16 fractional bits. The result is -250, so the focus distance, unlike the
    // two end positions, may go negative.
    lens.GetDefaultFocusPositionInfo(65536, 0.5f, 2, &focus, nullptr, nullptr);
    EXPECT_FLOAT_EQ(focus, (1.0f + 0.5f - 2.0f) * 1000.0f / 2.0f);
    // The correction is additive: 10 degrees above the 25 degree reference gives 0.01 * 10 = 0.1,
    // subtracted towards 25 and added back from it.
    lens.Coefficient(0.01f);
    EXPECT_FLOAT_EQ(lens.CorrectForTempTo25(10, 25), 10.0f);
    EXPECT_FLOAT_EQ(lens.CorrectForTempTo25(10, 35), 9.9f);
    EXPECT_FLOAT_EQ(lens.CorrectForTempFrom25(10, 35), 10.1f);
}

TEST_F(FocusBaseTest, StabiliserDefaults) {
    Actuator& lens = *m_lens;
    EXPECT_EQ(lens.OisSettingAGet(), 26);
    EXPECT_EQ(lens.OisSettingBGet(), 26);
    EXPECT_EQ(lens.OisInnerLoopEnable(true), 1);
    EXPECT_EQ(lens.OisInnerLoopSettled(0), 1);
    EXPECT_EQ(lens.OisInnerLoopClose(true), 1);
    EXPECT_EQ(lens.DeviceIdGet(), 0x42u) << "the id keeps its low 16 bits";
}

}  // namespace
