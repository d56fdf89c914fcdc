#pragma once

// The radar's per-scan arithmetic: from a frame's sums to ranges and amplitudes, the reported
// range, and the near detector. Distances in mm, times in µs.

#include <cstdint>

#include "sensorhub/proximity/radar/VL62L0.h"

// The scan's constants: the clock factor K, the chirp's sample count N and shift s, and the
// threshold-drift correction.
struct TambourScanConstants {
    float K;
    uint32_t N;
    uint32_t shift;
    bool driftCompensation;
    uint8_t thresholdCode;  // T: the chip's current threshold trim code.
    uint8_t referenceCode;  // T0: the calibration's, or the fuses' when it gives 0.
};

struct TambourDerived {
    float rawRange, A1, A2, A1c, A2c, A3, sum;
    uint16_t duration;  // µs.
    uint8_t S3Mean;
};

TambourDerived Tambour_derive(const VL62L0Frame& f, const TambourScanConstants& c);

// The reported range R: the raw range plus the fuse offset, or plus the calibrated profile's
// offset (not below 0) when a record is accepted; then corrected by option bit 1 (two-point) or
// bit 0 (one-point); clamped to [0, 300].
struct TambourRangeInputs {
    float fuseOffset;
    bool calibrated;
    float profileOffset;
    float amplitudeScale;
    uint8_t options;  // Report 0xa0.
    float V1, V2, V3;
};
float Tambour_reported_range(float rawRange, float A1c, const TambourRangeInputs& in);

// The near detector: on above 1500 of excess over the minimum level, off below 1000.
struct TambourNearDetector {
    bool on = false;
    float excess = 0;
    // Returns the near flag.
    bool update(float S, float minimumLevel, float gainScale, bool ratioLow);
};
