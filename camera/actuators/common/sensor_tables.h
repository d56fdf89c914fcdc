// Look-up tables of the magnetic focus position sensors whose module memory holds each sensing
// element's model as fixed-point polynomial words: the height over the raw reading, and the
// temperature sensitivity over the height. Both are read by linear interpolation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace actuator {

struct sTablePoint {
    float x, y;
};

// 411 points from -2048 in steps of 10 (to 2052), and 28 from -100 um in steps of 20 (to 440).
constexpr size_t kSensorTablePoints = 411;
constexpr size_t kSensitivityTablePoints = 28;

struct sElementTables {
    std::array<sTablePoint, kSensorTablePoints> sensor;
    std::array<sTablePoint, kSensitivityTablePoints> sensitivity;
};

// The height (um) at reading x is C5 x^5 + C4 x^4 + 2^-32 C3 x^3 + 2^-24 C2 x^2 + 2^-14 C1 x +
// 2^-6 C0; the sensitivity at height h is A5 h^5 + A4 h^4 + 2^-30 A3 h^3 + 2^-22 A2 h^2 + 2^-10 A1
// h (a[0] is A1). Evaluated in double precision, kept in single.
void ElementTablesBuild(const int16_t (&c)[6], const int16_t (&a)[5], sElementTables* tables);

// The table read at `v`. A value outside the table's range takes the segment at that end, so that
// a reading beyond it extends the end segment rather than leaving the table; a value that is not
// a number takes the first segment.
float TableInterpolate(const sTablePoint* table, size_t count, float v);

template <size_t N>
float TableInterpolate(const std::array<sTablePoint, N>& table, float v) {
    return TableInterpolate(table.data(), N, v);
}

}  // namespace actuator
