#pragma once

// What the depth self-test leaves for the host: one record on the framework heap, its address out
// on "TERMINAL" once the marker is set.

#include <cstdint>

#include "tests/lumen/depth_geometry/program/prediction_words.h"
#include "tests/lumen/depth_geometry/program/rear_fit_frames.h"

inline constexpr uint32_t kDepthGeometryMarker = 0x44474D54;
inline constexpr char kDepthGeometryAnnouncement[] = "DEPTH GEOMETRY: results at ";

struct sDepthGeometryResults {
    uint32_t marker;
    sRearFitResults rear;
    // Structured light (0), then stereo (1).
    sPredictionWords prediction[2];
};
