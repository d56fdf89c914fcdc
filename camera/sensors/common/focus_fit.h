#pragma once

// The straight line that takes the focus actuator's DAC code to the lens's image distance, fitted
// through the module's distortion charts, and the coil's sag between face up and face down.

#include <cstdint>
#include <span>

namespace focus_fit {

// The effective focal length at a temperature: efl + (temperature - referenceTemp) x eflPerDegree,
// in mm.
struct sFocalModel {
    float referenceTemp;
    float eflPerDegree;
    float efl;
};

// One chart's best focus: the DAC code, the temperature it was measured at and the object's
// distance in mm.
struct sFocusPoint {
    int32_t dac;
    float temperature;
    float distance;
};

struct sFit {
    float slope;      // um per code
    float sag;        // um
    float intercept;  // um
};

// The DAC code as a fraction of the focus range in 1/256, kept to eight bits; 0 for an empty
// range.
uint8_t NormalisedCode(int32_t dac, uint16_t infinity, uint16_t macro);

// The image distance of an object at `distance` mm by the thin-lens equation, in mm.
float ImageDistance(const sFocalModel& lens, float temperature, float distance);

// Least squares through the charts' image distances against their normalised codes; the sag is
// half the distance between the line and the macro peak measured face up, less that at the
// infinity peak measured face down. An all-equal set of codes gives an all-zero fit.
sFit FitCharts(std::span<const sFocusPoint, 4> charts, uint16_t infinity, uint16_t macro,
               const sFocalModel& lens, const sFocusPoint& macroPeak,
               const sFocusPoint& infinityPeak);

}  // namespace focus_fit
