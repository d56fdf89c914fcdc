// A lens actuator axis for the control-law tests: the suspension's resonance
// x'' = -w^2 x - 2 zeta w x' + w^2 gain u, held by a zero-order hold over each tick, in double
// precision and independent of the firmware's own plant models. Positions and drives are in the
// loops' units (1/256 um and drive units); the drive reaches the lens `delay` ticks after the
// position it answers was read.
#pragma once

#include <cmath>
#include <deque>
#include <numbers>

namespace lens_test {

class ResonantAxis {
public:
    struct Config {
        double f0 = 70;  // Hz
        double q = 0.9;
        double gain = 1;  // position per drive unit at rest
        int delay = 0;    // ticks
        double ts = 0.001;
    };

    explicit ResonantAxis(Config c) : m_config(c) {
        const double w = 2 * std::numbers::pi * c.f0;
        const double z = 0.5 / c.q;
        // The exact transition over one tick (underdamped).
        const double s = std::sqrt(1 - z * z);
        const double e = std::exp(-z * w * c.ts);
        const double phi = w * s * c.ts;
        m_a11 = e * (std::cos(phi) + z / s * std::sin(phi));
        m_a12 = e * std::sin(phi) / (w * s);
        m_a21 = -w * e * std::sin(phi) / s;
        m_a22 = e * (std::cos(phi) - z / s * std::sin(phi));
        m_b1 = (1 - m_a11) * c.gain;
        m_b2 = -m_a21 * c.gain;
        for (int i = 0; i < c.delay; i++)
            m_pending.push_back(0);
    }

    double position() const { return m_x; }

    // One tick with `drive` given now.
    void Tick(double drive) {
        m_pending.push_back(drive);
        const double u = m_pending.front();
        m_pending.pop_front();
        const double x = m_a11 * m_x + m_a12 * m_v + m_b1 * u;
        m_v = m_a21 * m_x + m_a22 * m_v + m_b2 * u;
        m_x = x;
    }

    // Holds the axis at rest at `position` (with the drive that holds it there).
    void Rest(double position) {
        m_x = position;
        m_v = 0;
        for (double& u : m_pending)
            u = position / m_config.gain;
    }

private:
    Config m_config;
    double m_a11, m_a12, m_a21, m_a22, m_b1, m_b2;
    double m_x = 0, m_v = 0;
    std::deque<double> m_pending;
};

// The response of a loop to a step of the reference.
struct StepResult {
    int settleTicks;   // first tick from which the position stays within the band; -1: never
    double overshoot;  // beyond the target, in position units
    double finalError;
};

// Runs `ticks` ticks of `law(reference, measured) -> drive` on the axis after a step of the
// reference from 0 to `target`; the position is settled once within `band` for good.
template <typename Law>
StepResult StepResponse(ResonantAxis& axis, Law&& law, double target, double band, int ticks) {
    StepResult r{-1, 0, 0};
    for (int k = 0; k < ticks; k++) {
        const double m = axis.position();
        const double error = std::fabs(m - target);
        if (error > band)
            r.settleTicks = -1;
        else if (r.settleTicks < 0)
            r.settleTicks = k;
        r.overshoot = std::fmax(r.overshoot, (m - target) * (target > 0 ? 1 : -1));
        axis.Tick(law(target, m));
    }
    r.finalError = axis.position() - target;
    return r;
}

}  // namespace lens_test
