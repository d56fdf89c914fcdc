#pragma once

// The light sensor's arithmetic: integration steps, thresholds, the calibration record, the
// normalization of raw counts to the calibration's gain and time, lux, colour temperature and the
// sensor's temperature. Free of registers and tasks.

#include <cstdint>

#include "sensorhub/abi/light.h"
#include "sensorhub/abi/status.h"

constexpr uint32_t kALSStepUs = 2780;  // One integration step.
constexpr uint32_t kALSGains = 10;     // Gain indices 0-9: gains 1 to 512.
constexpr uint32_t kALSHighThreshold = 0xE66666;
constexpr uint32_t kALSFullScale = 0xFFFFFF;
constexpr float kALSMaximumLux = 150000.0f;
constexpr float kALSDefaultKelvin = 6504.0f;

// The integration register for an interval (µs): 256 minus its whole steps. Intervals of
// 711,680 µs or more take the longest time, 255 steps (register 1); intervals below one step take
// one step, since no step at all would wrap the register to 0.
uint8_t ALS_integration_register(uint64_t intervalUs);
// The steps of an integration register: 256 - register, so register 0 counts 256.
constexpr uint32_t ALS_steps(uint8_t reg) {
    return 256u - reg;
}
// Steps of the calibration's integration time (ms), at most 255.
uint32_t ALS_reference_steps(uint32_t referenceMs);
// The low threshold on the smallest channel: 400 at or above the reference gain; below it 1600 per
// index under the reference, at most 12800.
uint32_t ALS_low_threshold(uint32_t gainIndex, uint32_t referenceIndex);
// The highest set bit of a gain mask below `gainCount`; bit 0 and an empty mask give 0.
uint32_t ALS_gain_index_from_mask(uint32_t mask, uint32_t gainCount);

// The calibration as the driver uses it.
struct ALSCalibration {
    float fudge = 1.0f;
    uint32_t referenceMs = 250000;
    uint32_t range2Ms = 0;
    uint32_t wakeHintMs = 0;
    uint8_t referenceGain = 8;
    uint8_t range2Gain = 0;
    uint8_t range1Gain = 0;
    float lux[kLightChannels] = {};
    float kelvin[kLightChannels] = {};
    float offsets[kLightChannels] = {};  // Counts.
    float gains[kLightChannels][kALSGains] = {};
    uint16_t ratios[kLightChannels][9] = {};  // Q14, step i to i+1.
    float boost[3] = {1.0f, 0.0f, 0.0f};      // Integration-time multipliers.
};

// Checks a calibration record and converts it; 0xe00002bc for a record of the wrong size or
// channel count, a gain index outside 0-9 or a reference time of 0, with `out` untouched.
SNXStatus ALS_parse_calibration(const void* data, uint32_t size, ALSCalibration* out);

// A raw count at the calibration's gain and integration time.
uint32_t ALS_normalize(uint32_t raw, float referenceGain, float gain, float offset,
                       uint32_t referenceSteps, uint32_t steps);
// lux = fudge x sum of coefficient x count, within [0, 150000].
float ALS_lux(const ALSCalibration& c, const uint32_t* counts);
// Kelvin: the counts' weighted mean of the colour coefficients.
float ALS_kelvin(const ALSCalibration& c, const uint32_t* counts);
// A value in thousandths for the log, saturated; 0 for what is not a number (a calibration record
// may hold any bits).
int32_t ALS_thousandths(float value);
// °C from the temperature word and the chip's temperature gain A and offset B.
float ALS_temperature(uint16_t word, uint16_t a, uint16_t b);
