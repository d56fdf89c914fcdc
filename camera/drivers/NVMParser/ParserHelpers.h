// Small helpers that the calibration parsers share.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace calibration {

// Writes an optional output.
template <typename T>
void Put(T* out, T value) {
    if (out != nullptr)
        *out = value;
}

inline bool OneOf(uint8_t value, std::initializer_list<uint8_t> list) {
    for (const uint8_t v : list) {
        if (v == value)
            return true;
    }
    return false;
}

// Degrees to radians in double precision, rounded to single as the records' angles are kept.
inline float Radians(float degrees) {
    return static_cast<float>(static_cast<double>(degrees) * 3.141592653589793 / 180.0);
}

}  // namespace calibration

struct sApsCalData;
// Least-squares intercept through the charts at 400, 700, 1000 and 2000 mm of best focus against
// DAC code (less `dacBias`); false when the codes do not span a line.
bool FocusLineIntercept(const sApsCalData& cal, int dacBias, float* intercept);
