// What reaches the projector's safety and start/stop paths from outside: the depth engine's
// reports, the radar's state, the driver's error codes, the host's flags, error-filter mode,
// sequences and power requests, in any order, frame after frame, with the projector driver and
// its chip's model. Whatever arrives, a projector held off for a hazard is in protection, and
// the chip never fires at full current while it is.

#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/abi/host_metadata_capture.h"
#include "camera/capture/projector_control.h"
#include "camera/illumination/projector/CStrobeShrike.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/projector/shrike_chip.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

template <typename T>
T Take(const uint8_t*& data, size_t& size) {
    T value{};
    const size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

class Port : public ProjectorSensorPort, public ProjectorCapturePort {
public:
    int ExposureTimeUpdate(uint32_t) override { return refuse ? 1 : 0; }
    uint32_t ClockRate() const override { return 24000000; }
    uint64_t NowUs() override { return now; }
    uint64_t IspTimeCode() override { return now * 6; }
    void ErrorNotification(uint32_t, uint32_t) override {}
    int TambourStateGet(uint64_t* timestamp, uint8_t* state) override {
        if (radar == 0)
            return -1;
        if (radar == 1)
            return 1;
        *timestamp = now;
        *state = pocket;
        return 0;
    }
    bool RadarLinkExists() override { return radar != 0; }
    int RadarLinkCommand(uint32_t) override { return 0; }
    int TambourSignalSend(uint32_t, uint32_t, uint32_t) override { return 0; }
    uint32_t SensorExposureReported() override { return 0; }
    void FloodFrameExposure(uint32_t) override {}
    void WaitMs(uint32_t ms) override { now += ms * 1000u; }
    bool TimerBorrow() override { return true; }
    void TimerReturn() override {}
    void TimerStart(uint32_t) override {}
    void TimerStop() override {}
    bool TimerBusy() override { return false; }

    uint64_t now = 1'000'000;
    uint8_t radar = 0;
    uint8_t pocket = 0;
    bool refuse = false;
};

class Rig final : public kfx::testing::FrameworkTest {
public:
    void TestBody() override {}
    void Begin() {
        SetUp();
        checkLevels = false;
        begun = true;
    }
    ~Rig() override {
        if (begun)
            TearDown();
    }
    bool begun = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One framework for the whole run: each input builds and tears down its own driver, chip
    // and control on it.
    static Rig rig;
    static const bool begun = (rig.Begin(), true);
    (void)begun;
    {
        sim::camera::ShrikeChip chip;
        chip.PowerChanged(true);
        sensor_rig::DirectBus bus;
        bus.Attach(sim::camera::ShrikeChip::kAddress, chip);
        std::unique_ptr<CStrobeShrike> driver(
            CStrobeShrike::IsAttached(&bus, "Shrike", nullptr, 0));
        if (!driver)
            return 0;
        driver->AllowOn();
        Port port;
        ProjectorMode metaMode{};
        uint32_t metaExposure = 0, exposure = 0xffffffffu;
        int32_t frameCount = -1;
        CProjectorControl control(driver.get(), &port,
                                  {&metaMode, &metaExposure, &exposure, &frameCount}, &port);
        control.ProjectorReset();
        control.ProjectorInit();
        control.frameRate = 30 * 256;
        control.frameLengthUs = 33333;
        while (size > 0) {
            switch (Take<uint8_t>(data, size) % 10) {
            case 0: {
                uint16_t modes[64], repeats[64];
                const uint32_t count = Take<uint8_t>(data, size) % 8;
                for (uint32_t i = 0; i < 64; ++i) {
                    modes[i] = i < count ? Take<uint8_t>(data, size) % 70 : 64;
                    repeats[i] = Take<uint8_t>(data, size) % 4;
                }
                control.ProjectorSequenceSet(modes, repeats, 64);
                break;
            }
            case 1:
                control.PDESafetyUpdate(Take<uint32_t>(data, size), Take<uint32_t>(data, size),
                                        Take<uint64_t>(data, size));
                break;
            case 2:
                port.radar = Take<uint8_t>(data, size) % 3;
                port.pocket = Take<uint8_t>(data, size);
                break;
            case 3:
                control.ProjectorErrorFilter(Take<uint32_t>(data, size));
                break;
            case 4:
                control.ProjectorFlagsSet(Take<uint32_t>(data, size));
                control.errorFilterMode = Take<uint8_t>(data, size);
                break;
            case 5:
                control.streaming = true;
                control.ProjectorStart();
                break;
            case 6:
                control.ProjectorStop(Take<uint8_t>(data, size) & 1);
                break;
            case 7:
                if (Take<uint8_t>(data, size) & 1)
                    control.ProjectorPowerOn();
                else
                    control.ProjectorPowerOff();
                break;
            case 8: {
                sCIspMetaDataSharedProjector section{};
                control.ProjectorMetaUpdate(Take<uint8_t>(data, size) & 1, &section);
                break;
            }
            default:
                for (int frame = Take<uint8_t>(data, size) % 16; frame > 0; --frame) {
                    ++frameCount;
                    port.now += 33333;
                    control.frameStartUs = port.now;
                    control.ProjectorConfigCheck(0);
                    control.ProjectorControl();
                    control.ProjectorConfigCheck(1);
                    if (chip.Firing())
                        chip.Pulse();
                    if (control.safety.safetyState == ProjectorSafetyState::kHeldOff) {
                        if (!driver->IsInProtectionMode() && control.runState != 0)
                            __builtin_trap();
                        if (chip.Firing() &&
                            chip.OutputCurrentUa(0) + chip.OutputCurrentUa(1) > 500'000 &&
                            driver->IsInProtectionMode())
                            __builtin_trap();
                    }
                }
                break;
            }
        }
        control.ProjectorRelease();
    }
    return 0;
}
