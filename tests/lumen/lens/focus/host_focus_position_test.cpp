// The host's focus position through the lens controller to the AD5816's DAC register, frame by
// frame, as the focus movement driver of the channel moves the lens.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "camera/actuators/actuator_lists.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/lens/control/CLensCtrlAfDrv.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

constexpr uint8_t kDacRegister = 0x03;

class HostFocus : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        bus = std::make_unique<sensor_rig::DirectBus>();
        chip = std::make_unique<sim::camera::FocusActuator>(sim::camera::kAd5816Profile);
        bus->Attach(sim::camera::kAd5816Profile.address, *chip);
        sCImageSensorInfo info{};
        info.module.focusPresent = 1;
        info.module.focusId = 5;
        for (int i = 0; !af && camera_probe::_focusArray[i] != nullptr; i++)
            af.reset(camera_probe::_focusArray[i](bus.get(), "CH0AutoFocus", nullptr, &info, 0));
        ASSERT_NE(af, nullptr);
        lc = new CLensControllerFennel("FlowFennelLensController", nullptr, 50, 96, 4);
        capture = new CPipe("IC2LC", nullptr, 8);
        ASSERT_EQ(lc->BindInput(0, 0, CLensController::kInputCapture, capture), 0);
        ASSERT_EQ(lc->Setup(), 0);
        ASSERT_EQ(lc->Start(), 0);
        const size_t sizes[] = {sizeof(sMetaData)}, align[] = {0};
        records = new CBufferPoolStatic("ICMeta", nullptr, 4, 1, sizes, align, nullptr);
        done = CSemaphorePool::instance->ObjectAcquire();
    }
    void TearDown() override {
        CSemaphorePool::instance->ObjectReturn(done);
        delete lc;
        delete capture;
        delete records;
        af.reset();
        chip.reset();
        bus.reset();
        FrameworkTest::TearDown();
    }
    // One frame of the capture filter, and the controller's answer to it.
    void Frame() {
        CBuffer* record = records->Get(0);
        ASSERT_NE(record, nullptr);
        auto* meta = static_cast<sMetaData*>(record->PlaneAddress(0));
        std::memset(meta, 0, sizeof(*meta));
        meta->captureMode = 1;
        meta->lensDoneSignal = static_cast<uint64_t>(done);
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 6;
        message.body.list.buffers[CLensController::kBufferMeta] = record;
        ASSERT_EQ(capture->Post(&message, kfx::os::kWaitForever), 0);
        ASSERT_EQ(kfx::os::SemaphoreWait(done, 10), 0);
        record->Release();
    }

    std::unique_ptr<sensor_rig::DirectBus> bus;
    std::unique_ptr<sim::camera::FocusActuator> chip;
    std::unique_ptr<CAutoFocusDevice> af;
    CLensControllerFennel* lc = nullptr;
    CPipe* capture = nullptr;
    CBufferPoolStatic* records = nullptr;
    kfx::os::SemaphoreId done = 0;
};

// Limits 96..1023 without margin: 128 is DAC 561 at once; 250 lies in the macro end zone, which
// the chip's driver enters in slowed steps, one for each position the host sends.
TEST_F(HostFocus, TheHostsPositionReachesTheDacWithinTwoFrames) {
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, af.get(), nullptr, nullptr, nullptr), 0);
    ASSERT_NE(lc->FocusMovementDriver(0), nullptr);
    EXPECT_STREQ(lc->FocusMovementDriver(0)->Name(), "LensAfDrv0");
    ASSERT_EQ(lc->ChannelStart(0), 0);
    af->Standby(false);
    Frame();
    ASSERT_TRUE(lc->FocusMovementDriver(0)->FocusStarted());

    ASSERT_EQ(lc->FocusPositionSet(0, 128, 0), 0);
    Frame();
    EXPECT_EQ(chip->Register(kDacRegister), 561u);
    for (const uint32_t dac : {837u, 910u, 983u, 1004u}) {
        ASSERT_EQ(lc->FocusPositionSet(0, 250, 0), 0);
        Frame();
        EXPECT_EQ(chip->Register(kDacRegister), dac);
        Frame();
    }
    EXPECT_EQ(af->CurrentPositionGet(), 250);
    // The channel's prepare-to-stop parks the lens at infinity, through the end zone again.
    kfx::os::SemaphoreSignal(lc->Signal(0, CLensControllerDogwood::kSignalPrepareToStop));
    Sleep(1);
    EXPECT_LT(af->CurrentPositionGet(), 250);
    ASSERT_EQ(lc->ChannelStop(0, kfx::os::kWaitForever), 0);
}

// A capture filter that moves the lens with its own state machine gets no focus movement driver,
// and the host's position leaves the actuator alone.
TEST_F(HostFocus, ACaptureFilterWithItsOwnFocusMachineKeepsTheLens) {
    int machine = 0;
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, af.get(), nullptr, nullptr, &machine), 0);
    EXPECT_EQ(lc->FocusMovementDriver(0), nullptr);
    ASSERT_EQ(lc->ChannelStart(0), 0);
    Frame();
    const uint32_t before = chip->Register(kDacRegister);
    EXPECT_EQ(lc->FocusPositionSet(0, 128, 0), 0);
    Frame();
    EXPECT_EQ(chip->Register(kDacRegister), before);
    ASSERT_EQ(lc->ChannelStop(0, kfx::os::kWaitForever), 0);
}

}  // namespace
