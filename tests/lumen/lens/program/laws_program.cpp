#include "tests/lumen/lens/program/laws_program.h"

#include <cmath>

#include "camera/lens/laws/CApsModelDrv.h"
#include "camera/lens/laws/COisModelDrv.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/core.h"
#include "tests/lumen/lens/program/laws_results.h"

namespace {

// One resonant mode of the lens, x'' = -w^2 x - 2 zeta w x' + w^2 gain u, held over each 1 ms
// tick; the drive reaches it one tick after the position it answers was read.
class Mode {
public:
    Mode(double f0, double q, double gain) {
        const double w = 2 * 3.141592653589793 * f0;
        const double z = 0.5 / q;
        const double s = std::sqrt(1 - z * z);
        const double e = std::exp(-z * w * 0.001);
        const double phi = w * s * 0.001;
        m_a11 = e * (std::cos(phi) + z / s * std::sin(phi));
        m_a12 = e * std::sin(phi) / (w * s);
        m_a21 = -w * e * std::sin(phi) / s;
        m_a22 = e * (std::cos(phi) - z / s * std::sin(phi));
        m_b1 = (1 - m_a11) * gain;
        m_b2 = -m_a21 * gain;
    }
    double position() const { return m_x; }
    void Tick(double drive) {
        const double u = m_pending;
        m_pending = drive;
        const double x = m_a11 * m_x + m_a12 * m_v + m_b1 * u;
        m_v = m_a21 * m_x + m_a22 * m_v + m_b2 * u;
        m_x = x;
    }

private:
    double m_a11, m_a12, m_a21, m_a22, m_b1, m_b2;
    double m_x = 0, m_v = 0, m_pending = 0;
};

uint64_t Nanoseconds() {
    return platform::CounterNow() * 1'000'000'000 / platform::CounterFrequency();
}

int Round(double v) {
    return static_cast<int>(std::lround(v));
}

void Focus(sLensLawsResults& r) {
    auto* drv = new CApsModelDrv("ApsModel0", nullptr);
    sApsCalData cal{};
    cal.controllerVersion = kApsControllerV7xMTM;
    cal.controllerVersionIL = cal.controllerVersionIDOL = kApsControllerNone;
    cal.afResFreq = 70;
    cal.afResFreqQ = 0.9f;
    drv->SetCalibrationData(&cal);
    drv->SetMode(kApsModeOn);
    Mode lens(70, 0.9, 1);
    const uint64_t start = Nanoseconds();
    for (uint32_t k = 0; k < kLensLawsTicks; k++) {
        r.focusPosition[k] = static_cast<float>(lens.position());
        int drive = 0;
        drv->Step(50 * 256, Round(lens.position()), &drive, nullptr);
        lens.Tick(drive);
    }
    r.focusLoopNs = Nanoseconds() - start;
    delete drv;
}

void Stabiliser(sLensLawsResults& r) {
    auto* drv = new COisModelDrv("OisModel0", nullptr);
    sOisCalData cal{};
    cal.controllerVersion = 9;
    cal.controllerVersionIL = 26;
    cal.torvexTerm[0] = cal.torvexTerm[1] = 75;
    cal.torvexTerm[2] = cal.torvexTerm[3] = 6;
    cal.apsXResFreq = cal.apsYResFreq = 209.921f;
    cal.apsXResQ = cal.apsYResQ = 25;
    drv->SetCalibrationData(&cal);
    Mode first(75, 6, 1), second(209.921, 25, 0.1);
    const uint64_t start = Nanoseconds();
    for (uint32_t k = 0; k < kLensLawsTicks; k++) {
        const double x = first.position() + second.position();
        r.oisPosition[k] = static_cast<float>(x);
        int dx = 0, dy = 0;
        drv->Step(6400, 0, Round(x), 0, &dx, &dy);
        first.Tick(dx);
        second.Tick(dx);
    }
    r.oisLoopNs = Nanoseconds() - start;
    delete drv;

    // The plants and the loop around them alone, to take out of both figures.
    Mode a(70, 0.9, 1), b(75, 6, 1), c(209.921, 25, 0.1);
    const uint64_t plantStart = Nanoseconds();
    for (uint32_t k = 0; k < kLensLawsTicks; k++) {
        const int m = Round(a.position() + b.position() + c.position());
        a.Tick(m);
        b.Tick(m);
        c.Tick(m);
    }
    r.plantOnlyNs = Nanoseconds() - plantStart;
}

void LensLawsTask() {
    auto* r = static_cast<sLensLawsResults*>(_kfxCalloc(1, sizeof(sLensLawsResults)));
    if (!r) {
        CLogger::Print("LENS LAWS: no memory for the results\n");
        CTaskPool::instance->Terminate(0);
    }
    r->ticks = kLensLawsTicks;
    Focus(*r);
    Stabiliser(*r);
    r->marker = kLensLawsMarker;
    CLogger::Print("%s%#lx\n", kLensLawsAnnouncement,
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r)));
    CTaskPool::instance->Terminate(0);
}

}  // namespace

extern "C" int lens_laws_main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    CTaskPool::instance->Spawn("MAIN", 64, 8192, &LensLawsTask, nullptr, true);
    environment->Idle();
    return 0;
}
