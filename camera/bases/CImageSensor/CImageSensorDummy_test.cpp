// The placeholder sensor and the frame timing of its simulated core.

#include "camera/bases/CImageSensor/CImageSensorDummy.h"

#include <gtest/gtest.h>

#include <vector>

#include "kfx/os/kernel.h"
#include "kfx/os/primitives.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

class DummySensorTest : public kfx::testing::FrameworkTest {
protected:
    static int Ms(int ticks) {
        return static_cast<int>(int64_t{ticks} * 1000 / kfx::os::TicksPerSecond());
    }
    static int Ticks(int ms) {
        return static_cast<int>(int64_t{ms} * kfx::os::TicksPerSecond() / 1000);
    }
    // Frame starts (+t) and ends (-t) in milliseconds, over `ms` of virtual time.
    std::vector<int> Events(const CSemaphore& start, const CSemaphore& end, int ms) {
        std::vector<int> events;
        const uint64_t until = Now() + static_cast<uint64_t>(Ticks(ms));
        while (Now() < until) {
            Sleep(1);
            while (start.Wait(0) == 0) {
                events.push_back(Ms(static_cast<int>(Now())));
            }
            while (end.Wait(0) == 0) {
                events.push_back(-Ms(static_cast<int>(Now())));
            }
        }
        return events;
    }
};

TEST_F(DummySensorTest, PlaceholderTakesTheTableTiming) {
    CImageSensorDummy sensor("DummySensor", nullptr);
    EXPECT_EQ(sensor.IDGet(), 0xBEEFu);
    EXPECT_EQ(sensor.ConfigCountGet(), 3u);
    EXPECT_EQ(sensor.TotalHGet(), 640u);
    EXPECT_EQ(sensor.TotalVGet(), 480u);
    EXPECT_NEAR(sensor.LineTimeGet(), 83.5087f, 1e-3f);
    EXPECT_EQ(sensor.ConfigGet(0)->width, 672u);
    ASSERT_NE(sensor.SimulatedCoreGet(), nullptr);
    EXPECT_EQ(sensor.SimulatedCoreGet()->ConfigGet(0)->width, 640u);
    EXPECT_STREQ(sensor.SimulatedCoreGet()->Name(), "fakeSensorCore");

    EXPECT_EQ(sensor.ConfigSet(2), 0);
    EXPECT_EQ(sensor.TotalHGet(), 4416u);
    EXPECT_EQ(sensor.MainClockGet(), 678'857'143u);
    EXPECT_EQ(sensor.ConfigSet(3), 1);
    EXPECT_EQ(sensor.ConfigIndexGet(), 2);

    sCImageSensorInfo info;
    sensor.InfoGet(&info);
    EXPECT_EQ(info.busAddress, 0xBEEFu);
    EXPECT_EQ(info.busSpeed, 400'000u);
    EXPECT_EQ(info.maxAnalogGain, 2048u);
    EXPECT_EQ(info.hostValueC, 0xFFFFu);
}

TEST_F(DummySensorTest, SimulatedFramesFollowTheFastestRateAndStopClosesTheOpenFrame) {
    CImageSensorDummy sensor("DummySensor", nullptr);
    CSemaphore start, end1, end2;
    sensor.AttachSema(start, end1, end2);
    auto* core = sensor.SimulatedCoreGet();
    ASSERT_EQ(core->ConfigSet(2), 0);
    ASSERT_EQ(sensor.StreamingStartSimulate(), 0);
    const int origin = Ms(static_cast<int>(Now()));
    const std::vector<int> events = Events(start, end1, 105);
    // Starts every 33 ms (30 ms at 7672/256 fps, less the 3 ms that follow each frame end).
    std::vector<int> starts;
    for (const int e : events) {
        if (e > 0) {
            starts.push_back(e - origin);
        }
    }
    ASSERT_GE(starts.size(), 3u);
    EXPECT_NEAR(starts[0], 5, 1);
    EXPECT_NEAR(starts[1] - starts[0], 33, 1);
    EXPECT_NEAR(starts[2] - starts[1], 33, 1);
    EXPECT_EQ(end2.Wait(0), 0) << "both frame-end semaphores";

    // Stop between a start and its end: the ends come once, then nothing more.
    while (start.Wait(0) != 0) {
        Sleep(1);
    }
    while (end1.Wait(0) == 0) {
    }
    while (end2.Wait(0) == 0) {
    }
    ASSERT_EQ(sensor.StreamingStopSimulate(), 0);
    EXPECT_EQ(end1.Wait(0), 0);
    EXPECT_EQ(end2.Wait(0), 0);
    Sleep(Ticks(100));
    EXPECT_NE(start.Wait(0), 0);
    EXPECT_NE(end1.Wait(0), 0);
}

}  // namespace
