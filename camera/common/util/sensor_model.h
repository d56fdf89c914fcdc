#pragma once

#include <cstdint>

// How noisy a sensor is in one configuration mode. The host supplies it; the values are Q16.
struct sSensorNoiseModel {
    uint32_t reserved;
    uint32_t conversionGain;     // of the shot noise
    uint32_t readNoiseHighGain;  // the noise at gain 8, divided by 8
    uint32_t readNoiseUnityGain;
};
static_assert(sizeof(sSensorNoiseModel) == 16);

// out[i] = the standard deviation at levels[i] and `gain` (Q8), with `shift` fraction bits.
void computeNoiseModelCurve(const sSensorNoiseModel* model, uint16_t gain, uint8_t shift,
                            const uint16_t* levels, uint8_t count, uint32_t* out);

inline constexpr uint32_t kSensorConfigModeCount = 13;

// The row of the noise-model table for a sensor configuration: 0 without binning, 1 to 9 by the
// binned axes and the kind of binning, 10 for HDR, 11 for the non-quadra readout, 12 for anything
// else. The last flag is not read.
uint32_t GetSensorConfigMode(uint16_t binningH, uint16_t binningV, uint8_t binningType, bool hdr,
                             bool nonQuadra, bool = false);
