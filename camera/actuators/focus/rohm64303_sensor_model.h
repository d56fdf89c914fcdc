#pragma once

// The lens height model of the ROHM64303's two magnetic sensors (west and east): per sensor, a
// table of the height polynomial over the corrected sensor range and a table of its temperature
// correction over the height range, both read by linear interpolation. Heights are micrometres;
// the position is their mean with 8 fractional bits.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/actuators/common/sensor_tables.h"
#include "camera/records/sApsCalData.h"

namespace rohm64303 {

using sPoint = actuator::sTablePoint;

// 411 points from -2048 in steps of 10 (to 2052), and 28 from -100 in steps of 20 (to 440).
constexpr size_t kSensorPoints = actuator::kSensorTablePoints;
constexpr size_t kCorrectionPoints = actuator::kSensitivityTablePoints;

struct sSensorTables {
    std::array<sPoint, kSensorPoints> sensor;
    std::array<sPoint, kCorrectionPoints> correction;
};

// The tables of one sensor's words.
void TablesBuild(const sApsElementModel& model, sSensorTables* tables);

// The table read at `v`. A value outside the table's range takes the segment at that end, so that
// a reading beyond it extends the end segment rather than leaving the table.
float Interpolate(const sPoint* table, size_t count, float v);

// One sensor's height (um) for its raw reading: the reading corrected by the temperature terms,
// its height, the correction at that height, then the height of the corrected reading.
float SensorHeight(const sApsElementModel& model, const sSensorTables& tables, int16_t raw);

// The position (um, 8 fractional bits) from the west and east readings.
int32_t Position(const sApsElementModel& west, const sSensorTables& westTables,
                 const sApsElementModel& east, const sSensorTables& eastTables, int16_t w,
                 int16_t e);

}  // namespace rohm64303
