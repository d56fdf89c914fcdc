// The strobe base: the lock, the watchdog, the current limits and the override currents.

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"

#include <gtest/gtest.h>

#include <memory>

#include "camera/common/util/isp_clock.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

// A hand-driven clock: time stands still until a test adds to now, so the elapsed ticks are exact
// and no test has to wait.
class Clock final : public CIspTimeCodeSource, public CIspClockControl {
public:
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override {
        *low = static_cast<uint32_t>(now);
        *high = static_cast<uint32_t>(now >> 32);
    }
    int IspSensorInputClockInit(uint32_t, uint32_t, bool) override { return 0; }
    int IspSensorInputClockOff(uint32_t) override { return 0; }
    uint32_t SensorInputClockGet(uint64_t) override { return 0; }
    uint32_t IspTimestampFrequency() override { return 24'000'000; }
    void IspClockOff() override {}
    // 24 ticks make a microsecond, which agrees with the 24 MHz reported above: 240 ticks are 10
    // us.
    uint32_t ClockToMicroSecondConvert(uint32_t ticks) override { return ticks / 24; }

    uint64_t now = 1'000'000;
};

// The smallest concrete driver. Its overrides do nothing, so what the tests see is the work of the
// base class, and the two getters open up base state that a test cannot reach from outside.
class Light final : public CStrobeDriver {
public:
    Light() : CStrobeDriver("Strobe", nullptr, nullptr, nullptr, 0x63) {}
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    int PowerOff() override { return 0; }
    void SetStrobe(uint32_t) override {}
    void DurationGet(uint32_t*, uint32_t*) override {}

    int32_t Lock() const { return static_cast<int32_t>(m_lockState); }
    uint32_t Limit() const { return m_mainFlashLimit.limit; }
};

class StrobeBaseTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // The light is built after the framework's set-up and freed before its tear-down, so its
        // constructor and destructor both run while the framework is up.
        m_light = std::make_unique<Light>();
    }
    void TearDown() override {
        m_light.reset();
        FrameworkTest::TearDown();
    }
    Clock m_clock;
    std::unique_ptr<Light> m_light;
};

TEST_F(StrobeBaseTest, NothingLeavesTheLockedDownState) {
    Light& light = *m_light;
    EXPECT_EQ(light.Lock(), 0);
    light.AllowOn();
    EXPECT_TRUE(light.IsOnAllowed());
    light.DenyOn();
    EXPECT_EQ(light.Lock(), 0);
    light.LockDown();
    light.AllowOn();
    // State -1 is final for both calls: AllowOn and DenyOn leave it as it is, whereas from 0 they
    // switch freely.
    EXPECT_EQ(light.Lock(), -1);
    light.DenyOn();
    EXPECT_EQ(light.Lock(), -1);
}

TEST_F(StrobeBaseTest, WatchdogExpiresOnlyAfterItsInterval) {
    Light& light = *m_light;
    m_clock.now += 1'000'000'000;
    EXPECT_FALSE(light.WDTExpired()) << "off until an interval is set";
    // The interval is in milliseconds: 10 ms * 1000 us * 24 ticks.
    light.SetWDTInterval(10);  // 240000 ticks
    // Exactly one interval is not yet too late. The next tick is, so the comparison must stay a
    // strict one.
    m_clock.now += 240'000;
    EXPECT_FALSE(light.WDTExpired());
    m_clock.now += 1;
    EXPECT_TRUE(light.WDTExpired());
    light.ResetWDTimer();
    EXPECT_FALSE(light.WDTExpired());
}

TEST_F(StrobeBaseTest, MainFlashLimitAndScale) {
    Light& light = *m_light;
    EXPECT_EQ(light.LEDMainFlashCurrentLimitSet(1, 16), 16);
    EXPECT_EQ(light.MainFlashLimitScaleGet(), 0x10000u) << "too small a scale is ignored";
    light.LEDMainFlashCurrentLimitSet(1, 17);
    // The scale is the limit times 256: 17 * 256 = 4352. The 16 above would have given 4096, and
    // the scale stayed at 0x10000.
    EXPECT_EQ(light.MainFlashLimitScaleGet(), 4352u);
    light.LEDMainFlashCurrentLimitSet(0, 512);
    // 512 * 256 = 131072 is kept whole as the limit, while the scale stops at 65536.
    EXPECT_EQ(light.Limit(), 131072u);
    EXPECT_EQ(light.MainFlashLimitScaleGet(), 65536u);
}

TEST_F(StrobeBaseTest, OverrideReplacesTheStoredCurrents) {
    Light& light = *m_light;
    light.StrobeCurrentSet(300, 400);
    uint16_t a = 0;
    uint16_t b = 0;
    light.StrobeCurrentGet(&a, &b);
    EXPECT_EQ(a, 300);
    EXPECT_EQ(b, 400);
    light.LEDTotalStrobeOverrideSet(0, 0x0001'0001);
    light.StrobeCurrentGet(&a, &b);
    // The getter now answers from the override word, not from the 300 and 400 stored before.
    EXPECT_EQ(a, 15);
    EXPECT_EQ(b, 7);
}

TEST_F(StrobeBaseTest, EveryNewDriverResetsTheFlashPulseLength) {
    // The length is a static that all drivers share. The fixture's light already exists, so the 2
    // seen below must come from constructing the second one.
    CStrobeDriver::strobe_hi_period_frames = 5;
    Light second;
    EXPECT_EQ(CStrobeDriver::strobe_hi_period_frames, 2u);
    sExternalFlashParams params{};
    second.GetExtFlashParams(&params);
    EXPECT_EQ(params.internalEnable, 1);
    EXPECT_EQ(params.offLatency, 2400);
}

}  // namespace
