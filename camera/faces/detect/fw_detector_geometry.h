#pragma once

// The face-detector library's geometry and temporal filters.

#include <cstdint>

#include "camera/abi/face_detector_results.h"

// Area of the rectangle [x, x+w] x [y, y+h] inside the circle of centre (cx, cy), radius r.
float fwDetectorRectCircleIntersectArea(float x, float y, float w, float h, float cx, float cy,
                                        float r);

// Orientation of a face from its roll in degrees.
uint32_t FwDetectorOrientationFromRoll(float roll);

// Double-exponential smoothing: level and trend, both weights 0.5 by default.
struct FwDetectorDblExpTemporalFilter {
    float alpha = 0.5f;
    float beta = 0.5f;
    sCIspFwDetectorFilterState s{};

    float filter(float x);
    void reset() { s = {}; }
};

// The same smoothing for an angle in degrees: a sample is taken within 180 degrees of the level,
// and the output lies in [rangeStart, rangeStart + 360).
struct FwDetectorDblExpTemporalDegreeAngleFilter {
    float alpha = 0.5f;
    float beta = 0.5f;
    sCIspFwDetectorFilterState s{};
    float rangeStart = -180.0f;

    float filter(float angle);
    void reset() { s = {}; }
};
