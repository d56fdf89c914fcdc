#include "sim/devices/camera/isp/phase_pixels.h"

#include <algorithm>
#include <cmath>

namespace sim::camera {

namespace {

constexpr int kFieldMax = 4095;      // the 13-bit fields' magnitude that the engine reads in full
constexpr double kLevel = 2048;      // the phase pixels' mean level at half scale of 12 bits
constexpr double kLevelMax = 4095;   // the brightest 12-bit level
constexpr uint16_t kNoEstimate = 1;  // a site without a gradient has no phase estimate

uint16_t Signed13(int v) {
    return static_cast<uint16_t>((v & 0x1FFF) << 3);
}

int16_t Field13(uint16_t word) {
    const int v = word >> 3;
    return static_cast<int16_t>(v & 0x1000 ? v - 0x2000 : v);
}

void Put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Get16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// A spread of levels over the sites, -1 to 1, the same for every frame.
double Spread(size_t site) {
    uint32_t h = static_cast<uint32_t>(site) * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return (h & 0xFFFF) / 32767.5 - 1;
}

}  // namespace

void WritePhaseRecords(std::span<uint8_t> plane, const PhaseView& view) {
    const double contrast = std::clamp(view.contrast, 0.0, 1.0);
    int m = static_cast<int>(std::lround(kPhaseGradient * contrast));
    // The pair value p + d or p - d is a level too: a large shift takes a smaller gradient, so
    // that d keeps within the room the brightest and darkest sites leave in 12 bits (and so
    // within its field).
    const double room = std::min<double>(
        kFieldMax,
        std::min(kLevel * (1 - 0.5 * contrast), kLevelMax - kLevel * (1 + 0.5 * contrast)));
    if (std::fabs(view.disparity) * m / 4 > room)
        m = static_cast<int>(std::floor(4 * std::floor(room) / std::fabs(view.disparity)));
    const int d =
        std::clamp(static_cast<int>(std::lround(view.disparity * m / 4)), -kFieldMax, kFieldMax);
    const size_t sites = plane.size() / kPhaseRecordBytes;
    for (size_t i = 0; i < sites; i++) {
        uint8_t* r = plane.data() + i * kPhaseRecordBytes;
        const double level = kLevel * (1 + 0.5 * contrast * Spread(i));
        Put16(r + 0, static_cast<uint16_t>(Signed13(d) | (m == 0 ? kNoEstimate : 0)));
        Put16(r + 2, Signed13(m));
        Put16(r + 4, static_cast<uint16_t>((kPhaseSamples - 1) | kPhaseWeight << 4));
        Put16(r + 6, static_cast<uint16_t>(std::lround(level)));
    }
    std::fill(plane.begin() + static_cast<std::ptrdiff_t>(sites * kPhaseRecordBytes), plane.end(),
              uint8_t{0});
}

PhaseRecord ReadPhaseRecord(std::span<const uint8_t, kPhaseRecordBytes> bytes) {
    const uint16_t w0 = Get16(&bytes[0]), w1 = Get16(&bytes[2]), w2 = Get16(&bytes[4]);
    return {static_cast<uint8_t>(w0 & 7),
            Field13(w0),
            static_cast<uint8_t>(w1 & 7),
            Field13(w1),
            (w2 & 0xFu) + 1,
            static_cast<uint16_t>(w2 >> 4),
            Get16(&bytes[6])};
}

}  // namespace sim::camera
