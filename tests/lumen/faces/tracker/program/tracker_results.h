#pragma once

// What the tracker's timing program leaves for the host: how many faces it still followed and the
// time its tracking frames took. One record on the framework heap; its address goes out on
// "TERMINAL" once the marker is set.

#include <cstdint>

#include "camera/abi/ai_camera_result.h"

inline constexpr uint32_t kTrackerTimingMarker = 0x54524B31;
inline constexpr char kTrackerTimingAnnouncement[] = "TRACKER TIMING: results at ";
inline constexpr uint32_t kTrackerTimingFrames = 4;  // tracking frames between detector runs
inline constexpr uint32_t kTrackerTimingFaces = 10;  // a full table

struct sTrackerTimingResults {
    uint32_t marker;
    uint32_t frames;
    uint32_t updated;   // frames whose pre- and post-processing both succeeded
    uint32_t tracked;   // faces in the last frame's result
    uint64_t updateNs;  // counter time of all the tracking frames' pre- and post-processing
    AcFace planted[kTrackerTimingFaces];
    AcFace last[kAcMaxFaces];  // the last frame's faces
};

// The planted faces: five a row in a 1216 x 896 image.
inline AcFace TrackerTimingFace(uint32_t i) {
    AcFace f{};
    f.x = 120.0f + 200.0f * static_cast<float>(i % 5);
    f.y = 200.0f + 300.0f * static_cast<float>(i / 5);
    f.w = f.h = 60.0f;
    f.score = 900;
    f.valid = 1;
    return f;
}
