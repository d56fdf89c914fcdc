/*
 * Turns the raw readings of two magnetic sensors into one lens position. TablesBuild has to fill a
 * sensor's tables before SensorHeight reads them. SensorHeight looks the height up twice, because
 * the second temperature correction itself depends on height, and Position averages both sensors.
 * No state is kept between calls.
 */
#include "camera/actuators/focus/rohm64303_sensor_model.h"

#include <algorithm>
#include <cmath>

#include "camera/actuators/common/actuator_arithmetic.h"

namespace rohm64303 {

void TablesBuild(const sApsElementModel& m, sSensorTables* tables) {
    actuator::sElementTables built;
    actuator::ElementTablesBuild(m.C, m.A, &built);
    tables->sensor = built.sensor;
    tables->correction = built.sensitivity;
}

float Interpolate(const sPoint* table, size_t count, float v) {
    return actuator::TableInterpolate(table, count, v);
}

float SensorHeight(const sApsElementModel& m, const sSensorTables& t, int16_t raw) {
    // The temperature terms: no measured temperature enters the correction.
    const float a = -static_cast<float>(m.reference) / 256.0f;
    const float b = -static_cast<float>(m.ApsInitialTemp) / 256.0f;
    // The offsets a and b are zero minus the reference, so a reference of 512 gives a = -2 and
    // adds 2 x chi to the reading.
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
    // Heights of 10 and 12 um give (2560 + 3072) x 0.5 = 2816, which is 11 um.
    return actuator::SaturatingInt((zw * 256.0 + ze * 256.0) * 0.5);
}

}  // namespace rohm64303
