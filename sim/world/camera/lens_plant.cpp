/*
 * Steps a damped spring-mass axis through time and draws bounded pseudo-random numbers. Both carry
 * their state from call to call, so results depend on the calls before.
 */
#include "sim/world/camera/lens_plant.h"

#include <algorithm>
#include <cmath>

namespace sim::world::camera {

void LensAxis::Advance(uint64_t ns, double currentMa, double gravity) {
    constexpr uint64_t kStepNs = 5000;
    const double omega = 2.0 * M_PI * m_params.resonanceHz;
    const double target = m_params.restUm + m_params.umPerMa * currentMa - m_params.sagUm * gravity;
    while (ns > 0) {
        const uint64_t step = std::min(ns, kStepNs);
        ns -= step;
        const double dt = static_cast<double>(step) * 1e-9;
        // Semi-implicit Euler: the velocity first, then the position with the new velocity.
        const double acceleration =
            omega * omega * (target - m_position) - omega / m_params.q * m_velocity;
        m_velocity += acceleration * dt;
        m_position += m_velocity * dt;
        m_atStop = false;
        if (m_position <= m_params.bottomUm) {
            m_position = m_params.bottomUm;
            // Only motion into the stop is cancelled, so the spring can pull the lens off it again
            // in a later step.
            m_velocity = std::max(m_velocity, 0.0);
            m_atStop = true;
        } else if (m_position >= m_params.topUm) {
            m_position = m_params.topUm;
            m_velocity = std::min(m_velocity, 0.0);
            m_atStop = true;
        }
    }
}

double Noise::Next(double amplitude) {
    // xorshift64*
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    const uint64_t r = m_state * 0x2545F4914F6CDD1DULL;
    // The top 53 bits fit a double exactly, which puts unit in [0, 1). The constructor forces the
    // seed's low bit because a zero state would stay zero.
    const double unit = static_cast<double>(r >> 11) / static_cast<double>(1ULL << 53);
    return (2.0 * unit - 1.0) * amplitude;
}

}  // namespace sim::world::camera
