#pragma once

// The performance-state controller's recurrences in double precision, from the parameters the host
// gave: the utilisation controller and the thermal limit controller. Scenarios feed it what the
// firmware measured and compare the levels.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gpu/abi/regions.h"

namespace sim::gpu {

// The controller's recurrences, in double precision, from the parameters the host gave.
struct Oracle {
    raster::abi::sUtilisationController u;
    raster::abi::sControllerRecord t;
    double f, integral, output;
    double tf = 0, ti = 0, to = 0;
    bool thermalActive = false;
    uint32_t thermalLimit = 0;
    uint32_t lastLevel = 0;

    // `limited`: the last selection was capped, so the controller may only come down.
    uint32_t Utilisation(uint32_t busy, bool limited) {
        const double g = u.target;
        if (busy <= u.target && lastLevel <= u.levelMin + u.levelOffset) {
            f = g;
            integral = output = 0;
        } else {
            const double nf = u.b * busy + u.a * f;
            const double ni =
                std::clamp(integral + u.ki * (nf - g), double(u.clampMin), double(u.clampMax));
            const double no = std::clamp(ni + u.kp * (nf - (g - u.targetOffset)),
                                         double(u.clampMin), double(u.clampMax));
            if (!limited || no <= output) {
                f = nf;
                integral = ni;
                output = no;
            }
        }
        lastLevel = std::clamp<uint32_t>(static_cast<uint32_t>(std::max(0.0, output * u.scale)),
                                         u.levelMin, u.levelMax) +
                    u.levelOffset;
        return lastLevel;
    }
    uint32_t Thermal(double degrees) {
        const double x = degrees * 100;
        if (!thermalActive && x < t.target)
            return thermalLimit;
        thermalActive = true;
        tf = t.g * x + t.c * tf;
        ti = std::clamp(ti + t.ki * (tf - t.target), double(t.outMin), double(t.outMax));
        to = std::clamp(ti + t.kp * (tf - (double(t.target) - t.offsetR)), double(t.outMin),
                        double(t.outMax));
        const double v = 100 - to * 100 / t.outMax;
        static constexpr double kT[5] = {0, 25, 50, 75, 100};
        double limit = 0;
        for (int i = 3; i >= 0; i--)
            if (kT[i] <= std::floor(v)) {
                limit = i * 100 + (std::floor(v) - kT[i]) * 100 / (kT[i + 1] - kT[i]);
                break;
            }
        thermalLimit =
            static_cast<uint32_t>(std::clamp(limit, double(t.limitMin), double(t.limitMax)));
        if (x < t.releaseLevel && ti == 0 && to == 0) {
            thermalActive = false;
            thermalLimit = 0;
        }
        return thermalLimit;
    }
};

}  // namespace sim::gpu
