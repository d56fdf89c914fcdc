#include "camera/actuators/common/sensor_tables.h"

#include <cmath>

namespace actuator {

void ElementTablesBuild(const int16_t (&c)[6], const int16_t (&a)[5], sElementTables* tables) {
    for (size_t i = 0; i < kSensorTablePoints; i++) {
        const double x = -2048.0 + 10.0 * static_cast<double>(i);
        const double y = c[5] * std::pow(x, 5) + c[4] * std::pow(x, 4) +
                         std::ldexp(c[3] * x * x * x, -32) + std::ldexp(c[2] * x * x, -24) +
                         std::ldexp(c[1] * x, -14) + std::ldexp(static_cast<double>(c[0]), -6);
        tables->sensor[i] = {static_cast<float>(x), static_cast<float>(y)};
    }
    for (size_t j = 0; j < kSensitivityTablePoints; j++) {
        const double h = -100.0 + 20.0 * static_cast<double>(j);
        const double y = a[4] * std::pow(h, 5) + a[3] * std::pow(h, 4) +
                         std::ldexp(a[2] * h * h * h, -30) + std::ldexp(a[1] * h * h, -22) +
                         std::ldexp(a[0] * h, -10);
        tables->sensitivity[j] = {static_cast<float>(h), static_cast<float>(y)};
    }
}

float TableInterpolate(const sTablePoint* table, size_t count, float v) {
    const size_t n = count - 1;
    const float span = table[n].x - table[0].x;
    const double place = std::floor((v - table[0].x) / span * static_cast<float>(n));
    const size_t k = !(place > 0)                          ? 0
                     : place >= static_cast<double>(n - 1) ? n - 1
                                                           : static_cast<size_t>(place);
    const sTablePoint& p = table[k];
    const sTablePoint& q = table[k + 1];
    return p.y + (q.y - p.y) * (v - p.x) / (q.x - p.x);
}

}  // namespace actuator
