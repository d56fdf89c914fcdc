#pragma once

// What the face post-processing's self-test leaves for the host: the results of its last frame
// and the time its frames took. One record on the framework heap; its address goes out on
// "TERMINAL" once the marker is set.

#include <cstdint>

#include "camera/abi/face_detector_results.h"
#include "camera/faces/detect/data/SyntheticFaceConfig.h"

inline constexpr uint32_t kFacesPostMarker = 0x46414345;
inline constexpr char kFacesPostAnnouncement[] = "FACES POST: results at ";
inline constexpr uint32_t kFacesPostFrames = 4;
inline constexpr uint32_t kFacesPostRowBytes = 8;
// The planted faces: the network output's channel-0 strength in three cells.
inline constexpr SyntheticFaceCell kFacesPostPlanted[] = {{2, 1, 200}, {4, 5, 255}, {6, 2, 230}};

struct sFacesPostResults {
    uint32_t marker;
    uint32_t frames;
    uint32_t processed;  // frames that the post-processing answered true
    uint32_t reserved;
    sCIspFwDetectorFDResults last;
    uint64_t processNs;  // counter time of all the frames' post-processing
};
