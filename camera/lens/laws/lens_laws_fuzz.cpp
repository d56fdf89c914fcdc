// The laws take their design from the camera module's calibration memory, and the degraded
// stabiliser its rates from the motion samples: outside input. Whatever their bytes, building the
// laws, stepping them and adapting them must stay free of undefined behaviour, and every drive must
// be a number the actuator can be given.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/lens/laws/CApsModelDrv.h"
#include "camera/lens/laws/COisModelDrv.h"
#include "camera/lens/laws/DegradedOISMode.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FuzzBytes.h"

namespace {

using kfx::testing::Bytes;

void Focus(Bytes& in) {
    sApsCalData cal{};
    const uint8_t versions[3] = {in.Take<uint8_t>(), in.Take<uint8_t>(), in.Take<uint8_t>()};
    in.Fill(&cal, sizeof cal);
    // Versions mostly within the laws' range, so that the laws themselves are reached.
    cal.controllerVersion = versions[0] % 25;
    cal.controllerVersionIL = versions[1] % 25;
    cal.controllerVersionIDOL = versions[2] % 25;
    CApsModelDrv drv("ApsModelFuzz", nullptr);
    drv.DbgLevelSet(kDbgLevelSilent);
    drv.SetCalibrationData(&cal);
    drv.SetControlArch(static_cast<APSControlArchTypes>(in.Take<uint8_t>()));
    drv.SetGravity(in.Take<float>());
    drv.InitController(in.Take<float>());
    for (int k = 0; k < 32; k++) {
        drv.SetTemperature(in.Take<float>());
        drv.ModifyControllerForTemperture(in.Take<float>());
        int drive = 0, ff = 0;
        drv.Step(in.Take<int32_t>(), in.Take<int32_t>(), &drive, &ff);
        drv.StepIDOL(in.Take<int32_t>());
    }
}

void Stabiliser(Bytes& in) {
    sOisCalData cal{};
    const uint8_t versions[2] = {in.Take<uint8_t>(), in.Take<uint8_t>()};
    in.Fill(&cal, sizeof cal);
    cal.controllerVersion = versions[0] % 28;
    cal.controllerVersionIL = versions[1] % 28;
    COisModelDrv drv("OisModelFuzz", nullptr);
    drv.DbgLevelSet(kDbgLevelSilent);
    drv.SetCalibrationData(&cal);
    drv.SetMotionDataRate(in.Take<uint8_t>());
    drv.UpdateTemperatureModel(in.Take<float>());
    sLCDynamicEsBuffer buf{};
    for (int k = 0; k < 32; k++) {
        int dx, dy, px, py;
        drv.Step(in.Take<int32_t>(), in.Take<int32_t>(), in.Take<int32_t>(), in.Take<int32_t>(),
                 &dx, &dy);
        drv.EsDetection(in.Take<int32_t>(), in.Take<int32_t>(), in.Take<int32_t>(),
                        in.Take<int32_t>(), in.Take<int32_t>(), in.Take<int32_t>(),
                        in.Take<int32_t>(), in.Take<int32_t>(), k % 2 ? &buf : nullptr);
        if (k == 20)
            drv.SetOisEsdRecoveryMode(in.Take<int32_t>(), in.Take<int32_t>(), 0, 0);
        if (k == 26) {
            drv.LoadSafeStateParams({in.Take<float>(), in.Take<int16_t>(), in.Take<int32_t>(),
                                     in.Take<int32_t>(), in.Take<int32_t>(), in.Take<int32_t>()});
            drv.SafeStateStep(&px, &py, &dx, &dy);
        }
    }
}

// Motion-derived rates and targets come from the always-on coprocessor's samples.
void Degraded(Bytes& in) {
    DegradedOISMode mode("DegradedFuzz", nullptr);
    float x = 0, y = 0;
    for (int k = 0; k < 400 && in.next < in.size; k++) {
        const uint8_t m = in.Take<uint8_t>();
        DegradedOISModeInputs inputs{m % 10, in.Take<float>(), in.Take<float>(), in.Take<float>(),
                                     in.Take<float>()};
        mode.update(&inputs, &x, &y);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<unsigned char> heap = [] {
        std::vector<unsigned char> memory(16 << 20);
        _kfxHeapInit(memory.data(), memory.size());
        return memory;
    }();
    Bytes in{data, size};
    switch (in.Take<uint8_t>() % 3) {
    case 0:
        Stabiliser(in);
        break;
    case 1:
        Focus(in);
        break;
    default:
        Degraded(in);
        break;
    }
    return 0;
}
