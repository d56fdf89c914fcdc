// A module's actuator calibration is outside input: whatever its numbers, the calibrated focus
// driver's conversions must stay defined and its codes inside the chip's range. The input is the
// calibration record (zero-filled when short), then the requests made with it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/actuators/focus/CAutoFocusROHM64293.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "kfx/os/heap.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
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

// The drivers' objects come from the firmware's heap.
void HeapOnce() {
    alignas(64) static uint8_t heap[4u << 20];
    static const bool ready = _kfxHeapInit(heap, sizeof heap) >= 0;
    static_cast<void>(ready);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HeapOnce();
    sApsCalData cal{};
    const size_t head = std::min(size, sizeof cal);
    std::memcpy(&cal, data, head);
    Requests requests(data + head, size - head);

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
    driver->Standby(false);
    driver->APSCalibrationDataSet(&cal);
    for (int i = 0; i < 16 && !requests.Done(); i++) {
        const auto op = requests.Next<uint8_t>();
        int out = 0;
        short raw = 0;
        switch (op % 10) {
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
            driver->APSDeltaGetPosition(&out, 0, 0, 0, false, false);
            driver->ApsGetDDF();
            break;
        case 7:
            driver->ApsSetRawActuatorValue(requests.Next<int16_t>());
            driver->GetLogicalOLPosFromCurrentDAC();
            break;
        case 8:
            driver->MoveToPosition(requests.Next<uint8_t>());
            break;
        default:
            driver->FocusGravityZOverride(true, requests.Next<int16_t>());
            driver->UpdateZGravity(0, true);
            break;
        }
        driver->APSGetRawActuatorValue(&raw);
        if (raw < 0 || raw > 1023) {
            __builtin_trap();  // a code the chip cannot take
        }
    }
    // Every position word carries a 10-bit code.
    if ((chip.LastWord() & 0xF000) == 0xD000 && (chip.LastWord() & 0x3FF) > 1023) {
        __builtin_trap();
    }
    return 0;
}
