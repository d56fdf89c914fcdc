// The front cameras' wrapper runs both cameras in its one task: commands reach a camera by its
// channel, bindings by its position, and a channel of no camera is refused.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "camera/bases/CStatusLedDevice.h"
#include "camera/capture_early/CImageCaptureFennelDualFront.h"
#include "camera/capture_early/CImageCaptureFennelStub.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "kfx/core/CPipe.h"
#include "tests/isp/IspBench.h"

namespace {

class FrontWrapper : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        wrapper = new CImageCaptureFennelDualFront("ICWrapperDualFront", nullptr, 50);
        ASSERT_EQ(wrapper->Run(false), 0);
    }
    void TearDown() override {
        delete wrapper;
        delete config;
        IspBench::TearDown();
    }
    CImageCaptureFennelStub& Front(size_t slot) { return *wrapper->FrontCamera(slot); }

    CConfigDrv* config = nullptr;
    CImageCaptureFennelDualFront* wrapper = nullptr;
};

TEST_F(FrontWrapper, CamerasServeChannelsTwoAndThreeWithErrorHandlingOff) {
    for (size_t slot = 0; slot < 2; slot++) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(Front(slot).Channel(), 2 + slot);
        EXPECT_EQ(Front(slot).Position(), slot);
        uint32_t errorHandling = 1;
        ASSERT_EQ(Front(slot).PropertyRead(2 + slot, 0x500, &errorHandling), 0);
        EXPECT_EQ(errorHandling, 0u) << "a wrapper's camera leaves receiver errors to it";
    }
}

TEST_F(FrontWrapper, CommandsGoByChannelBindingsByPositionAndOtherChannelsAreRefused) {
    // Camera 1's poster reaches its own handler in the wrapper's task.
    EXPECT_EQ(Front(1).Reset(3, true), 0);
    EXPECT_EQ(Front(0).Reset(2, true), 0);
    // No camera of the wrapper serves these channels: refused, not followed.
    for (uint64_t channel : {0u, 1u, 4u, 5u, 99u})
        EXPECT_EQ(Front(0).Reset(channel, true), -1) << channel;
    // Camera 1's input 3 is the wrapper's input 15.
    CPipe pipe("In", nullptr, 2);
    EXPECT_EQ(Front(1).BindInput(3, 0, 3, &pipe), 0);
    EXPECT_EQ(wrapper->Input(15), &pipe);
    EXPECT_EQ(Front(1).BindInput(3, 0, 3, nullptr), 0);
    // A binding for a position past the cameras is refused.
    EXPECT_EQ(wrapper->BindInput(2, 0, 3, &pipe), -1);
}

// The status-LED commands carry no channel (their first word is the LED record's): the wrapper
// hands them to its first camera, whatever the brightness, as this generation's wrapper does.
TEST_F(FrontWrapper, TheStatusLedCommandsReachTheFirstCamera) {
    struct RecordingLed final : CStatusLedDevice {
        int BrightnessSet(uint16_t b) override {
            brightness = b;
            return 0;
        }
        uint16_t BrightnessGet() const override { return brightness; }
        int DebugSet(uint8_t o, uint16_t f, uint16_t s) override {
            debug = {o, f, s};
            return 0;
        }
        uint16_t brightness = 0;
        std::array<uint16_t, 3> debug{};
    } led;
    Front(0).StatusLedAttach(&led);
    for (const uint16_t brightness : {0, 2, 3, 300}) {
        SCOPED_TRACE(brightness);
        EXPECT_EQ(Front(1).StatusLEDBrightnessManSet(brightness), 0);
        EXPECT_EQ(led.brightness, brightness);
        uint16_t read = 0xFFFF;
        EXPECT_EQ(Front(1).StatusLEDBrightnessManGet(&read), 0);
        EXPECT_EQ(read, brightness);
    }
    EXPECT_EQ(Front(0).StatusLEDDebugSet(1, 0x1234, 0x5678), 0);
    EXPECT_EQ(led.debug, (std::array<uint16_t, 3>{1, 0x1234, 0x5678}));
    Front(0).StatusLedAttach(nullptr);
}

TEST_F(FrontWrapper, EveryChannelStartedOnlyOnceBothCamerasStarted) {
    ASSERT_EQ(wrapper->ChannelStartAsync(1), 0);
    EXPECT_EQ(wrapper->WaitForAsyncStartDone(3), 0) << "waited for by channel";
    EXPECT_TRUE(wrapper->IsChannelStarted(1));
    EXPECT_EQ(wrapper->StartedMask(), 0b10u);
    ASSERT_EQ(wrapper->ChannelStartAsync(0), 0);
    EXPECT_EQ(wrapper->WaitForAsyncStartDone(2), 0);
    EXPECT_EQ(wrapper->StartedMask(), 0b11u);
}

// A camera without a sensor takes the host's capture start and starts no start task: each start,
// and a second one behind it, leaves nothing for the stop to wait for, so every stop is answered
// at once and the camera starts again.
TEST_F(FrontWrapper, ACameraWithoutASensorAnswersEveryStopAfterItsStarts) {
    constexpr int32_t kWithin = 200;  // ms; the stop of a task that never ran would never come
    for (size_t slot = 0; slot < 2; slot++) {
        SCOPED_TRACE(slot);
        const uint64_t channel = 2 + slot;
        ASSERT_EQ(Front(slot).ImageSensorGet(), nullptr);
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            EXPECT_EQ(Front(slot).CaptureStart(channel), 0);
            EXPECT_EQ(Front(slot).CaptureStart(channel), 0) << "a second start behind it";
            EXPECT_EQ(Front(slot).StreamingStart(channel), 0);
            EXPECT_EQ(Front(slot).CaptureStop(channel, kWithin), 0);
        }
    }
}

}  // namespace
