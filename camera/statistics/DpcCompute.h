#pragma once

// The per-frame arithmetic of defect-pixel correction: threshold curves from the sensor's noise at
// five levels, and the four sets of neighbour weights blended by gain and light.

#include <cstdint>

#include "camera/statistics/DpcSettings.h"

namespace dpc {

// The noise levels at which the sensor's noise is asked for.
inline constexpr uint32_t kNoiseLevels[5] = {0, 256, 512, 768, 1024};
// The sensor whose special pixel mode halves the ISP gain that the frame reports.
inline constexpr uint32_t kPixelModeSensor = 0x229;

// Fills the six threshold curves, the despeckle curve and the fixed words of the settings from
// the noise standard deviations (16.16) at kNoiseLevels; mode 2 raises the bright threshold with
// the level.
void ThresholdCurves(const uint32_t std[5], uint8_t mode, sRawProcDPCBirchSettings& settings);

struct sCoefficientInputs {
    uint32_t sensorId;
    uint16_t gainA;  // 1/256
    uint16_t gainB;
    uint32_t gainC;
    uint16_t lux;
    uint16_t lowLightLux;
    uint16_t colourGains[4];  // R, Gr, Gb, B
    bool pixelMode;
    uint32_t firstPixel;
};

// The four coefficient sets; `mode` is stored in the per-channel mode bytes.
void CorrectionCoefficients(const sCoefficientInputs& in, uint8_t mode,
                            sRawProcDPCBirchSettings& settings);

// The gain product and the blend weight between the two kernel pairs that it chooses; exposed for
// the tests.
struct sBlend {
    int weight;  // of the first pair, 1/256
    int first;   // kernel pair 1 to 3
    int second;
};
sBlend BlendChoose(const sCoefficientInputs& in);

}  // namespace dpc

namespace dpc {

// The value at x between (x0, k0) and (x1, k1), each weighted by the distance to the other:
// (k1 |x - x0| + k0 |x1 - x|) / (|x - x0| + |x1 - x|); k0 where both distances are 0.
uint32_t LinearInterpolate(uint32_t x, uint32_t x0, uint32_t k0, uint32_t x1, uint32_t k1);

// The knob at `lux` between the two nodes around it, the end node's outside them, rounded to the
// nearest and at most the last knob; 0 for a table without nodes.
uint8_t LuxToKnob(const sDpcLuxToKnob& table, uint16_t lux);

// The five thresholds at gain A (1/256) between the nodes of the two gain nodes around it, in
// 1/256 steps; those of the end node outside them.
void ThresholdsAtGain(const uint16_t (&gains)[kDpcOlderGainNodes],
                      const uint16_t (&nodes)[kDpcOlderGainNodes][kDpcOlderNoiseLevels],
                      uint16_t gainA, uint16_t (&out)[kDpcOlderNoiseLevels]);

}  // namespace dpc
