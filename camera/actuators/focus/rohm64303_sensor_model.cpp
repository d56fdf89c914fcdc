#include "camera/actuators/focus/rohm64303_sensor_model.h"

#include <algorithm>
#include <cmath>

#include "camera/actuators/common/actuator_arithmetic.h"

namespace rohm64303 {

void TablesBuild(const sApsElementModel& m, sSensorTables* tables) {
    for (size_t i = 0; i < kSensorPoints; i++) {
        const double x = -2048.0 + 10.0 * static_cast<double>(i);
        const double y = m.C[5] * std::pow(x, 5) + m.C[4] * std::pow(x, 4) +
                         std::ldexp(m.C[3] * x * x * x, -32) + std::ldexp(m.C[2] * x * x, -24) +
                         std::ldexp(m.C[1] * x, -14) + std::ldexp(static_cast<double>(m.C[0]), -6);
        tables->sensor[i] = {static_cast<float>(x), static_cast<float>(y)};
    }
    for (size_t j = 0; j < kCorrectionPoints; j++) {
        const double x = -100.0 + 20.0 * static_cast<double>(j);
        const double y = m.A[4] * std::pow(x, 5) + m.A[3] * std::pow(x, 4) +
                         std::ldexp(m.A[2] * x * x * x, -30) + std::ldexp(m.A[1] * x * x, -22) +
                         std::ldexp(m.A[0] * x, -10);
        tables->correction[j] = {static_cast<float>(x), static_cast<float>(y)};
    }
}

float Interpolate(const sPoint* table, size_t count, float v) {
    const size_t n = count - 1;
    const float span = table[n].x - table[0].x;
    const double place = std::floor((v - table[0].x) / span * static_cast<float>(n));
    // The segment index is kept within the table: 0 .. n - 1. A reading that is not a number
    // (a correction table whose polynomial overflowed) takes the first.
    const size_t k = !(place > 0)                          ? 0
                     : place >= static_cast<double>(n - 1) ? n - 1
                                                           : static_cast<size_t>(place);
    const sPoint& a = table[k];
    const sPoint& b = table[k + 1];
    return a.y + (b.y - a.y) * (v - a.x) / (b.x - a.x);
}

float SensorHeight(const sApsElementModel& m, const sSensorTables& t, int16_t raw) {
    // The temperature terms: no measured temperature enters the correction.
    const float a = -static_cast<float>(m.reference) / 256.0f;
    const float b = -static_cast<float>(m.ApsInitialTemp) / 256.0f;
    const float v = static_cast<float>(raw) - static_cast<float>(m.chi) * a -
                    (static_cast<float>(m.beta) / 256.0f) * b -
                    (static_cast<float>(m.d2) / 4096.0f) * b * b;
    const float z1 = Interpolate(t.sensor.data(), t.sensor.size(), v);
    const float c = Interpolate(t.correction.data(), t.correction.size(), z1);
    const float corrected = v - c * static_cast<float>(m.lambda) * a -
                            c * std::ldexp(static_cast<float>(m.rho), -20) * b;
    return Interpolate(t.sensor.data(), t.sensor.size(), corrected);
}

int32_t Position(const sApsElementModel& west, const sSensorTables& westTables,
                 const sApsElementModel& east, const sSensorTables& eastTables, int16_t w,
                 int16_t e) {
    const double zw = SensorHeight(west, westTables, w);
    const double ze = SensorHeight(east, eastTables, e);
    return actuator::SaturatingInt((zw * 256.0 + ze * 256.0) * 0.5);
}

}  // namespace rohm64303
