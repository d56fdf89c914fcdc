// The control laws on their plants, counted in control ticks of 1 ms:
//   lens.law_focus_step_settle_ticks: the focus loop of the MTM law on its module (70 Hz, Q 0.9,
//   unit
//     gain, one tick between the position read and the drive) after a 50 um step, until the lens
//     stays within 1 um;
//   lens.ois_step_settle_ticks: the stabiliser's table-driven controller of the first module type
//     on its two-mode axis (75 Hz Q 6, 210 Hz Q 25), one tick of delay, after a step of 25 um
//     (6400 position units), until the lens stays within 1 %.

#include <cmath>
#include <cstdio>
#include <vector>

#include "camera/lens/laws/CApsModelDrv.h"
#include "camera/lens/laws/COisModelDrv.h"
#include "kfx/os/heap.h"
#include "tests/lumen/lens/laws_plant.h"

namespace {

using lens_test::ResonantAxis;

int FocusSettleTicks() {
    CApsModelDrv drv("ApsModel0", nullptr);
    sApsCalData cal{};
    cal.controllerVersion = kApsControllerV7xMTM;
    cal.controllerVersionIL = cal.controllerVersionIDOL = kApsControllerNone;
    cal.afResFreq = 70;
    cal.afResFreqQ = 0.9f;
    drv.SetCalibrationData(&cal);
    ResonantAxis axis({.f0 = 70, .q = 0.9, .delay = 1});
    const auto r = lens_test::StepResponse(
        axis,
        [&drv](double target, double measured) {
            int drive = 0;
            drv.Step(static_cast<int>(target), static_cast<int>(std::lround(measured)), &drive,
                     nullptr);
            return double(drive);
        },
        50 * 256, 256, 300);
    return r.settleTicks;
}

int OisSettleTicks() {
    COisModelDrv drv("OisModel0", nullptr);
    sOisCalData cal{};
    cal.controllerVersion = 9;
    cal.controllerVersionIL = 26;
    cal.torvexTerm[0] = cal.torvexTerm[1] = 75;
    cal.torvexTerm[2] = cal.torvexTerm[3] = 6;
    cal.apsXResFreq = cal.apsYResFreq = 209.921f;
    cal.apsXResQ = cal.apsYResQ = 25;
    drv.SetCalibrationData(&cal);
    ResonantAxis first({.f0 = 75, .q = 6, .delay = 1});
    ResonantAxis second({.f0 = 209.921, .q = 25, .gain = 0.1, .delay = 1});
    const int target = 6400;
    int settled = -1;
    for (int k = 0; k < 1000; k++) {
        const double x = first.position() + second.position();
        if (std::fabs(x - target) > 0.01 * target)
            settled = -1;
        else if (settled < 0)
            settled = k;
        int dx = 0, dy = 0;
        drv.Step(target, 0, static_cast<int>(std::lround(x)), 0, &dx, &dy);
        first.Tick(dx);
        second.Tick(dx);
    }
    return settled;
}

}  // namespace

int main() {
    static std::vector<unsigned char> heap(8 << 20);
    _kfxHeapInit(heap.data(), heap.size());
    std::printf("lens.law_focus_step_settle_ticks %d\n", FocusSettleTicks());
    std::printf("lens.ois_step_settle_ticks %d\n", OisSettleTicks());
    return 0;
}
