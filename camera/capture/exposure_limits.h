#pragma once

// What a sensor can apply of an exposure: the integration time within the frame and on the
// sensor's shutter steps, and a total gain spread over analogue, ISP digital and sensor digital
// gain, each within its limit. Gains are 8.8 (256 = 1.0), times pixel clocks, lengths lines.
// Both capture generations and the multi-camera matching use it.

#include <cstdint>

struct sGainTriple {
    uint16_t analogue;
    uint16_t ispDigital;
    uint16_t sensorDigital;
};

// How a result's analogue cap factor limits the analogue gain; the two capture generations read
// it differently.
enum class eGainCapRule : uint8_t {
    // Any factor above 0 caps it, at unity at the least.
    AnyPositive,
    // Only a factor above 1.0 whose gain the sensor reaches; any other leaves the sensor's maximum.
    AboveUnity,
};

struct sGainLimits {
    uint16_t analogueMax;  // the sensor's largest analogue gain
    float capFactor;       // the analogue gain stays below this many times unity (`capRule`)
    uint32_t ispLimit;     // the ISP digital gain stays below this value
    uint16_t ispFloor;     // the ISP digital gain is raised to at least this
    eGainCapRule capRule = eGainCapRule::AnyPositive;
};

// The analogue gain nearest to `gain` that the sensor applies.
using AnalogueQuantiser = uint16_t (*)(void* context, uint16_t gain);

// (x * 256 + y / 2) / y; 0 when y is 0.
uint32_t GainRatio(uint32_t x, uint32_t y);

sGainTriple GainDistribute(sGainTriple gains, const sGainLimits& limits, AnalogueQuantiser quantise,
                           void* context);

struct sIntegrationLimits {
    uint32_t lineLength;   // clocks
    uint32_t marginLines;  // lines of the frame that integration cannot use
    uint32_t minimum;      // clocks
};

// The shutter step at or below `time`.
using ShutterQuantiser = uint32_t (*)(void* context, uint32_t time);

// `time` cut to the frame, snapped to the shutter and raised to the minimum.
uint32_t IntegrationLimit(uint32_t time, uint32_t frameLength, const sIntegrationLimits& limits,
                          ShutterQuantiser snap, void* context);

// The gain that keeps time x gain when `requested` became `applied`: 1.0 to `maximum` (240.0
// unless given), and 1.0 for an applied time of 0.
inline constexpr uint32_t kCompensatedGainMax = 61440;
uint16_t CompensatedGain(uint32_t requested, uint16_t gain, uint32_t applied,
                         uint32_t maximum = kCompensatedGainMax);

// Microseconds left before an update must be on the bus to land before its latch line: the line
// time over the lines still to come, less what has gone by; 0 when late.
uint32_t VBlankMargin(float lineTimeUs, uint32_t lines, uint32_t latchLine, uint64_t elapsedUs);

// The frame's lines after its read-out: the frame length less the configuration's height, of
// which a frame read without a second exposure (a skip ratio below 1) reads half.
uint32_t LinesAfterReadout(uint32_t frameLength, uint32_t height, uint32_t skipRatio);
