// Thin-lens optics of the focus drivers. Heights and focal lengths are micrometres with 8
// fractional bits unless said; object distances are in the drivers' 0.1 / dioptre units.
#pragma once

#include <cstdint>

namespace actuator {

// How a driver bounds the object distance where the image distance reaches the focal length.
enum class ObjectDistanceBound : uint8_t {
    // x is kept at or above -1e-4 and a vergence of 1e-4 or more reads as 1000; the reciprocals
    // are rounded to single precision before they are subtracted.
    kNearLimited,
    // |x| below 1e-8 reads as +-10000000.
    kFarLimited,
};

// The vergence x = 1/(f/256) - 1/(z/256) turned into 0.1 / x, with f and z as the drivers hold
// them (z in um x 256, f in the unit of the driver's focal length). At x = 0, a height
// equal to the focal length, the result is the largest 32-bit value: the object is at infinity.
int32_t ObjectDistance(int32_t focalLengthQ8, int32_t heightQ8, ObjectDistanceBound bound);

// A height clamped into the calibrated end stops (whole micrometres). A zero top stop means the
// stops were not calibrated and the height passes unchanged.
constexpr int32_t ClampToEndStops(int32_t heightQ8, int32_t bottomUm, int32_t topUm) {
    if (topUm == 0) {
        return heightQ8;
    }
    const int64_t low = int64_t{bottomUm} * 256;
    const int64_t high = int64_t{topUm} * 256;
    return static_cast<int32_t>(heightQ8 < low ? low : (heightQ8 > high ? high : heightQ8));
}

}  // namespace actuator
