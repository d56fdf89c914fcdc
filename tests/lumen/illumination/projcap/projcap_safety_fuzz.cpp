// What reaches the projector's safety and start/stop paths from outside: the depth engine's
// reports, the radar's state, the driver's error codes, the host's flags, error-filter mode,
// sequences, device resets and power requests, in any order, frame after frame, with the
// projector driver and its chip's model. Whatever arrives, a projector held off for a hazard is
// in protection, stopped or running, and the chip never fires at full current while it is.

#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/abi/host_metadata_capture.h"
#include "camera/capture/projector_control.h"
#include "camera/illumination/projector/CStrobeShrike.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/FuzzBytes.h"
#include "sim/devices/camera/projector/shrike_chip.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

// Stands in for the sensor and capture side on simulated time: the clock moves only through WaitMs
// and the frame loop, so no run depends on real time and an input replays with the same
// timestamps.
class Port : public ProjectorSensorPort, public ProjectorCapturePort {
public:
    int ExposureTimeUpdate(uint32_t) override { return refuse ? 1 : 0; }
    uint32_t ClockRate() const override { return 24000000; }
    uint64_t NowUs() override { return now; }
    uint64_t IspTimeCode() override { return now * 6; }
    void ErrorNotification(uint32_t, uint32_t) override {}
    int TambourStateGet(uint64_t* timestamp, uint8_t* state) override {
        // Three radar cases: 0 has no link and fails with -1, 1 has a link but answers 1 and
        // leaves both outputs unwritten, 2 delivers the pocket byte stamped with the current
        // simulated time.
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
    // Waiting advances the simulated clock instead of sleeping: 5 ms adds 5000 us to now.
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

// Lets the fixture's set-up be used outside a test runner: the empty body makes the class
// instantiable, Begin calls SetUp by hand, and the destructor tears down only if Begin ran.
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
    kfx::testing::Bytes in{data, size};
    // One framework for the whole run: each input builds and tears down its own driver, chip
    // and control on it.
    static Rig rig;
    // The initialiser of a static runs once, so Begin is called on the first input only; the
    // matching TearDown comes when the process destroys rig.
    static const bool begun = (rig.Begin(), true);
    (void)begun;
    {
        // Declaration order matters from here on: locals die in reverse, so the control goes
        // before the port and driver it points to, and the driver before its bus and chip.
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
        // The rate is in 1/256 frames per second, 7680 for 30, and agrees with the 33333 us frame
        // length below.
        control.frameRate = 30 * 256;
        control.frameLengthUs = 33333;
        // One byte modulo 10 picks the action and further bytes are its operands, so 23 selects
        // case 3 and 9 runs frames.
        while (!in.Empty()) {
            switch (in.Take<uint8_t>() % 10) {
            case 0: {
                uint16_t modes[64], repeats[64];
                // At most 7 entries are real; the remaining slots hold 64. Real modes span 0 to
                // 69, so values beyond that filler are tried too. A repeat byte is taken for all
                // 64 slots, so a count of 3 uses 1 + 3 + 64 bytes.
                const uint32_t count = in.Take<uint8_t>() % 8;
                for (uint32_t i = 0; i < 64; ++i) {
                    modes[i] = i < count ? in.Take<uint8_t>() % 70 : 64;
                    repeats[i] = in.Take<uint8_t>() % 4;
                }
                control.ProjectorSequenceSet(modes, repeats, 64);
                break;
            }
            case 1:
                control.PDESafetyUpdate(in.Take<uint32_t>(), in.Take<uint32_t>(),
                                        in.Take<uint64_t>());
                break;
            case 2:
                port.radar = in.Take<uint8_t>() % 3;
                port.pocket = in.Take<uint8_t>();
                break;
            case 3:
                control.ProjectorErrorFilter(in.Take<uint32_t>());
                break;
            case 4:
                control.ProjectorFlagsSet(in.Take<uint32_t>());
                control.errorFilterMode = in.Take<uint8_t>();
                break;
            case 5:
                control.streaming = true;
                control.ProjectorStart();
                break;
            case 6:
                control.ProjectorStop(in.Take<uint8_t>() & 1);
                break;
            case 7: {
                // The two low bits are independent: 3 resumes the driver and then powers on, 2
                // resumes and powers off, 0 only powers off.
                const uint8_t request = in.Take<uint8_t>();
                // The host's device reset of the projector, then its torch on or off.
                if (request & 2)
                    driver->Resume();
                if (request & 1)
                    control.ProjectorPowerOn();
                else
                    control.ProjectorPowerOff();
                break;
            }
            case 8: {
                sCIspMetaDataSharedProjector section{};
                control.ProjectorMetaUpdate(in.Take<uint8_t>() & 1, &section);
                break;
            }
            default:
                // Runs 0 to 15 frames: a byte of 47 gives 15, a byte of 32 gives none.
                for (int frame = in.Take<uint8_t>() % 16; frame > 0; --frame) {
                    // The control was given this counter's address; starting from -1, the first
                    // frame is number 0.
                    ++frameCount;
                    port.now += 33333;
                    control.frameStartUs = port.now;
                    control.ProjectorConfigCheck(0);
                    control.ProjectorControl();
                    control.ProjectorConfigCheck(1);
                    // The pulse comes before the checks, so what it changes in the chip model is
                    // covered by them.
                    if (chip.Firing())
                        chip.Pulse();
                    // Stopped or running, powered off or not.
                    if (control.safety.safetyState == ProjectorSafetyState::kHeldOff) {
                        // A trap ends the process, which is how the fuzzer learns of a broken rule
                        // and keeps the input.
                        if (!driver->IsInProtectionMode())
                            __builtin_trap();
                        // The limit is on the sum of both outputs, in microamperes: 250,000 +
                        // 250,000 passes and one more traps. A chip that is not firing passes at
                        // any programmed current.
                        if (chip.Firing() &&
                            chip.OutputCurrentUa(0) + chip.OutputCurrentUa(1) > 500'000)
                            __builtin_trap();
                    }
                }
                break;
            }
        }
        // Released while the port, driver and chip still exist.
        control.ProjectorRelease();
    }
    return 0;
}
