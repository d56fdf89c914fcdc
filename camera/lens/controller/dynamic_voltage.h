#pragma once

// The actuator supply's dynamic voltage: the lowest supply that still drives every coil of the two
// lens modules at its present current, from the coils' and the shared paths' resistances.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lens {

// Ohms. Module A is channel 0's, module B channel 1's; the coils are OIS X, OIS Y and focus.
struct sDynamicVoltageCoefficients {
    float coilA[3];
    float seriesA[4];
    float extraA;
    float coilB[3];
    float seriesB[4];
    float extraB;
    float shared;
};

// The coil drives of one module, in raw actuator counts (1024 counts = 0.15 A).
struct sDynamicVoltageCurrent {
    int16_t oisX;
    int16_t oisY;
    int16_t focus;
};

struct sDynamicVoltagePlatform {
    uint32_t platform;
    sDynamicVoltageCoefficients coefficients;
};

inline constexpr float kVoltageFloor = 1.8f;    // the higher of the two minima, 1.8 and 1.7 V
inline constexpr float kVoltageCeiling = 3.0f;  // the lower of the two maxima, 3.0 and 3.6 V
inline constexpr float kDefaultMargin = 0.2f;

// The earlier generation's boards and the current one's.
std::optional<sDynamicVoltageCoefficients> DogwoodCoefficients(uint32_t platform);
std::optional<sDynamicVoltageCoefficients> FennelCoefficients(uint32_t platform);

// The supply in volts, margin included, held between the floor and the ceiling.
float DynamicVoltageLevel(const sDynamicVoltageCoefficients& c, const sDynamicVoltageCurrent& a,
                          const sDynamicVoltageCurrent& b, float temperature, float margin);
// The earlier generation's request: 6.25 mV steps above 1.8 V, at most 255.
uint32_t DogwoodVoltageCode(float volts);
// The current generation's request, in millivolts (truncated).
uint32_t FennelVoltageMillivolts(float volts);

}  // namespace lens
