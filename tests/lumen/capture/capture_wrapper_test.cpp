// The multi-camera wrapper runs its cameras in its one task and routes to them.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "camera/bases/CImageSensor/CImageSensorDummy.h"
#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"
#include "camera/capture/Fennel/CImageCaptureMultiCamWrapper.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CPipe.h"
#include "tests/isp/IspBench.h"

namespace {

// Two rear cameras, channels 0 and 1, without sensors.
class CTwoCameras final : public CImageCaptureMultiCamWrapper {
public:
    CTwoCameras() : CImageCaptureMultiCamWrapper("ICWrapper", nullptr, 50, 0, 2) {}
    ~CTwoCameras() override = default;
    void SyncModeSet(uint32_t mode) { m_syncMode = mode; }
    CImageCaptureCoreFennel* Fennel(size_t slot) const {
        return static_cast<CImageCaptureCoreFennel*>(Camera(slot));
    }
    using CImageCaptureMultiCamWrapper::SignalProcessor;

protected:
    int InstallDevices() override {
        m_cameras[0] = new CImageCaptureCoreFennel("IC00", this, 60, 0, this, false);
        m_cameras[1] = new CImageCaptureCoreFennel("IC01", this, 60, 1, this, false);
        return 0;
    }
};

// A sensor that must be booted before it streams; its boot takes 5 ms on its bus.
class CBootingSensor final : public CImageSensorWithoutHardware {
public:
    CBootingSensor() : CImageSensorWithoutHardware("BootSensor", nullptr, kConfigs, false) {}
    bool IsBootRequired() const override { return true; }
    int Boot() override {
        kfx::os::TaskDelay(5);
        boots++;
        return 0;
    }
    int StreamingStart() override { return 0; }
    int StreamingStop() override { return 0; }
    int boots = 0;

private:
    static constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigs{};
};

class CaptureWrapper : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        wrapper = new CTwoCameras;
        ASSERT_EQ(wrapper->Run(false), 0);
    }
    void TearDown() override {
        delete wrapper;
        bus.reset();
        delete config;
        IspBench::TearDown();
    }
    // One camera's zoom as the host's multi-camera command carries it.
    static sChannelZoomParam ZoomFor(uint8_t channel, uint16_t marker, bool applyNow) {
        sChannelZoomParam entry{};
        entry.channel = channel;
        entry.zoom.sequence = marker;
        entry.zoom.applyNow = applyNow;
        return entry;
    }
    int Zoom(std::span<sChannelZoomParam> entries) {
        return wrapper->Fennel(0)->MultiCamZoomUpdate(
            static_cast<uint8_t>(entries.size()),
            reinterpret_cast<sMultiCamZoomCmdParam*>(entries.data()));
    }

    CConfigDrv* config = nullptr;
    CTwoCameras* wrapper = nullptr;
    std::unique_ptr<CSMBusControllerDummy> bus;  // outlives the wrapper
};

TEST_F(CaptureWrapper, AsyncStartRunsTheCamerasSetupAndIsWaitedFor) {
    ASSERT_EQ(wrapper->ChannelStartAsync(1), 0);
    EXPECT_EQ(wrapper->WaitForAsyncStartDone(1), 0);
    EXPECT_TRUE(wrapper->IsChannelStarted(1));
    EXPECT_FALSE(wrapper->IsChannelStarted(0));
}

TEST_F(CaptureWrapper, TheStartOfACameraWhoseSensorBootsIsAnsweredOnceTheBootIsDone) {
    bus = std::make_unique<CSMBusControllerDummy>("Bus", nullptr);
    auto* sensor = new CBootingSensor;  // the camera's from here on
    ASSERT_EQ(wrapper->Fennel(1)->AttachDevice(kDeviceI2CController,
                                               reinterpret_cast<CDeviceDriver*>(bus.get())),
              0);
    ASSERT_EQ(wrapper->Fennel(1)->AttachDevice(kDeviceImageSensor, sensor), 0);
    ASSERT_EQ(wrapper->ChannelStartAsync(1), 0);
    EXPECT_EQ(wrapper->WaitForAsyncStartDone(1), 0);
    EXPECT_EQ(sensor->boots, 1);
    EXPECT_EQ(wrapper->Fennel(1)->SensorBootState(), CImageCaptureCore::kSensorBootDone);
    // A second reset finds the module brought up and boots nothing.
    EXPECT_EQ(wrapper->Fennel(1)->Reset(1, true), 0);
    EXPECT_EQ(sensor->boots, 1);
}

TEST_F(CaptureWrapper, CamerasCommandsAndBindingsRunInTheWrapper) {
    // A camera's poster reaches its own handler through the wrapper's task.
    EXPECT_EQ(wrapper->Fennel(1)->Reset(1, true), 0);
    // Without a sensor the configuration is refused by that camera.
    EXPECT_EQ(wrapper->Fennel(1)->ConfigurationSet(1, 0, true), -1);
    // A channel that no camera of the wrapper has is refused, not followed.
    EXPECT_EQ(wrapper->Fennel(0)->Reset(2, true), -1);
    // Camera 1's input 3 is the wrapper's input 15.
    CPipe pipe("In", nullptr, 2);
    EXPECT_EQ(wrapper->Fennel(1)->BindInput(1, 0, 3, &pipe), 0);
    EXPECT_EQ(wrapper->Input(15), &pipe);
    EXPECT_EQ(wrapper->Fennel(1)->BindInput(1, 0, 3, nullptr), 0);
}

TEST_F(CaptureWrapper, ZoomGoesInAtOnceUnlessSynchronised) {
    std::array<sChannelZoomParam, 2> entries{ZoomFor(1, 7, false), ZoomFor(3, 9, true)};
    ASSERT_EQ(Zoom(entries), 0);
    EXPECT_EQ(wrapper->Fennel(1)->ZoomUpdates(), 1u);
    EXPECT_EQ(wrapper->Fennel(1)->Zoom().sequence, 7u);
    EXPECT_EQ(wrapper->Fennel(0)->ZoomUpdates(), 0u);  // channel 3 is no camera's

    // Synchronised: the later of two records waits for the master's frame, then applies once.
    wrapper->SyncModeSet(1);
    std::array<sChannelZoomParam, 1> first{ZoomFor(0, 11, false)};
    std::array<sChannelZoomParam, 1> second{ZoomFor(0, 12, false)};
    ASSERT_EQ(Zoom(first), 0);
    ASSERT_EQ(Zoom(second), 0);
    EXPECT_EQ(wrapper->Fennel(0)->ZoomUpdates(), 0u);
    EXPECT_TRUE(wrapper->ZoomPending(0));
    wrapper->ApplySynchronizedZoom();
    EXPECT_EQ(wrapper->Fennel(0)->ZoomUpdates(), 1u);
    EXPECT_EQ(wrapper->Fennel(0)->Zoom().sequence, 12u);
    EXPECT_FALSE(wrapper->ZoomPending(0));
    // Asked to, a record goes in at once even when synchronised.
    std::array<sChannelZoomParam, 1> now{ZoomFor(0, 13, true)};
    ASSERT_EQ(Zoom(now), 0);
    EXPECT_EQ(wrapper->Fennel(0)->ZoomUpdates(), 2u);
}

TEST_F(CaptureWrapper, SessionStatusIsUntouchedWhileNoCameraStreams) {
    sCIspCmdMultiCamSessionStatus record{};
    record.count = 0;
    record.entries[0][0] = 0xAB;
    ASSERT_EQ(wrapper->CmdSessionStatusGet(&record), 0);
    EXPECT_EQ(record.count, 0);
    EXPECT_EQ(record.entries[0][0], 0xAB);
}

TEST_F(CaptureWrapper, ASignalOfNoCameraGetsTheLastCamerasAnswer) {
    EXPECT_NE(wrapper->SignalProcessor(0x7FFF0000), 0);
    size_t count = 0;
    const auto* list = wrapper->Fennel(1)->SignalListGet(&count);
    EXPECT_EQ(wrapper->SignalProcessor(list[kICSignalSifEvent]), 0);
}

}  // namespace
