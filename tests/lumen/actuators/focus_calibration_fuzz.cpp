// A module's actuator calibration is outside input: whatever its numbers, the calibrated focus
// drivers' conversions must stay defined and their codes inside the chips' ranges. The input is
// the calibration record (zero-filled when short), then the requests made with it; the same
// requests go to the open-loop ROHM64293 and to the position-sensing ROHM64305 and ROHM64303.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/actuators/focus/CAutoFocusROHM64293.h"
#include "camera/actuators/focus/CAutoFocusROHM64303.h"
#include "camera/actuators/focus/CAutoFocusROHM64305.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
#include "sim/devices/camera/actuator/rohm_sensor_port.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

// The bytes after the record, read in turn; zeros once they run out.
class Requests {
public:
    Requests(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    template <typename T>
    T Next() {
        T value{};
        const size_t n = std::min(sizeof value, m_size - m_at);
        std::memcpy(&value, m_data + m_at, n);
        m_at += n;
        return value;
    }
    bool Done() const { return m_at >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The framework's ground, once for the process: the drivers' objects come from the firmware's
// heap, and the position-sensing chips' probe and reset wait kernel ticks.
struct Ground : kfx::testing::FrameworkTest {
    void TestBody() override {}
    Ground() { SetUp(); }
};

// The requests on one driver; traps on a code beyond `maxCode`.
void Exercise(CAutoFocusDevice* driver, const sApsCalData& cal, Requests requests,
              int16_t maxCode) {
    driver->Standby(false);
    driver->APSCalibrationDataSet(&cal);
    for (int i = 0; i < 16 && !requests.Done(); i++) {
        const auto op = requests.Next<uint8_t>();
        int out = 0;
        short raw = 0;
        switch (op % 12) {
        case 0:
            driver->UpdateZGravity(requests.Next<float>(), true);
            break;
        case 1:
            driver->APSMoveToPositionOL(requests.Next<int32_t>(), &out);
            break;
        case 2:
            driver->GetOLTargetPosition(requests.Next<int16_t>(), &out, 0);
            break;
        case 3: {
            const auto low = requests.Next<uint16_t>();
            driver->NativeFocusLimitsSet(low, requests.Next<uint16_t>());
            break;
        }
        case 4:
            driver->LensTemperatureSet(requests.Next<float>());
            driver->APSGetObjectDistance(requests.Next<int32_t>());
            break;
        case 5:
            driver->APSGetPositionFromObjectDistance(requests.Next<int32_t>());
            driver->APSGetOpticalFocusPosition(requests.Next<int32_t>());
            break;
        case 6:
            driver->APSDeltaGetPosition(&out, requests.Next<int16_t>(), requests.Next<int16_t>(), 0,
                                        false, false);
            driver->APSGetPosition(&out, 0, 0, 0, false);
            driver->ApsGetDDF();
            break;
        case 7:
            driver->ApsSetRawActuatorValue(requests.Next<int16_t>());
            driver->GetLogicalOLPosFromCurrentDAC();
            break;
        case 8:
            driver->MoveToPosition(requests.Next<uint8_t>());
            break;
        case 9:
            driver->APSMoveToPosition(requests.Next<int32_t>(), &out);
            driver->APSMoveToPositionVelOL(requests.Next<int32_t>(), &out);
            driver->APSMaintainDACVelOL();
            break;
        case 10:
            driver->SetRecalibratedApsRawOffsetValue(
                requests.Next<int16_t>(), requests.Next<int16_t>(), requests.Next<float>(),
                requests.Next<int16_t>(), requests.Next<int16_t>(), 0, true);
            driver->FocusDACLimitingEnable(true);
            break;
        default:
            driver->FocusGravityZOverride(true, requests.Next<int16_t>());
            driver->UpdateZGravity(0, true);
            break;
        }
        driver->APSGetRawActuatorValue(&raw);
        if (raw < 0 || raw > maxCode) {
            __builtin_trap();  // a code the chip cannot take
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Ground ground;
    sApsCalData cal{};
    const size_t head = std::min(size, sizeof cal);
    std::memcpy(&cal, data, head);
    const Requests requests(data + head, size - head);

    sensor_rig::DirectBus bus;
    sim::camera::FocusActuator chip(sim::camera::kRohm64293Profile);
    bus.Attach(chip.profile().address, chip);
    sCImageSensorInfo info{};
    info.module.focusPresent = 1;
    info.module.focusId = 0x57;
    std::unique_ptr<CAutoFocusDevice> driver(
        CAutoFocusROHM64293::IsAttached(&bus, "CH0AutoFocus", nullptr, &info, 0));
    if (!driver) {
        __builtin_trap();
    }
    Exercise(driver.get(), cal, requests, 1023);
    // Every position word carries a 10-bit code.
    if ((chip.LastWord() & 0xF000) == 0xD000 && (chip.LastWord() & 0x3FF) > 1023) {
        __builtin_trap();
    }

    // The position-sensing chips read their sensors from a port whose readings come from the
    // calibration's first bytes.
    using sim::camera::RohmSensorPort;
    const sim::camera::FocusChipProfile* const profiles[] = {&sim::camera::kRohm64305Profile,
                                                             &sim::camera::kRohm64303Profile};
    for (const auto* profile : profiles) {
        sensor_rig::DirectBus rohmBus;
        sim::camera::FocusActuator rohmChip(*profile);
        const bool words = profile == &sim::camera::kRohm64305Profile;
        RohmSensorPort port(words ? RohmSensorPort::Packing::kWords16
                                  : RohmSensorPort::Packing::kPacked12);
        port.ReadingsSet(cal.west.C[0], cal.east.C[0]);
        rohmBus.Attach(profile->address, rohmChip);
        rohmBus.Attach(static_cast<uint8_t>(profile->address + 1), port);
        std::unique_ptr<CAutoFocusDevice> rohm(
            words ? CAutoFocusROHM64305::IsAttached(&rohmBus, "CH0AutoFocus", nullptr, &info, 0)
                  : CAutoFocusROHM64303::IsAttached(&rohmBus, "CH0AutoFocus", nullptr, &info, 0));
        if (!rohm) {
            __builtin_trap();
        }
        rohm->Reset();
        Exercise(rohm.get(), cal, requests, 2047);
        if (rohmChip.Register(0x03) > 2047) {
            __builtin_trap();
        }
    }
    return 0;
}

// The framework's ground stays for the life of the process, and so does what it holds.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
