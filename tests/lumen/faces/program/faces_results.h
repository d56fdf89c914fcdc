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

// The attention half's planted outputs: an attention output that reads as attentive, and seven
// landmark peaks (row, column, height) that fall off by 30 a cell, with an occluded mouth row.
inline constexpr int kFacesPostPeaks[7][3] = {{4, 5, 100},  {4, 10, 95}, {7, 5, 90},  {7, 10, 85},
                                              {10, 8, 110}, {12, 5, 80}, {12, 10, 75}};
inline constexpr uint32_t kFacesPostAttentionBytes = 256;
inline constexpr uint32_t kFacesPostLandmarkBytes = 8192;
inline void FacesPostPlantAttention(int8_t* attention, int8_t* landmark) {
    for (uint32_t i = 0; i < kFacesPostAttentionBytes; ++i)
        attention[i] = 0;
    attention[0] = -40;
    attention[64] = 60;
    for (int m = 0; m < 8; ++m)
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 64; ++c) {
                int v = -127;
                if (c < 16 && m < 7) {
                    const int d = (r > kFacesPostPeaks[m][0] ? r - kFacesPostPeaks[m][0]
                                                             : kFacesPostPeaks[m][0] - r) +
                                  (c > kFacesPostPeaks[m][1] ? c - kFacesPostPeaks[m][1]
                                                             : kFacesPostPeaks[m][1] - c);
                    v = kFacesPostPeaks[m][2] - 30 * d;
                } else if (c < 16 && r >= 11 && r <= 13) {
                    v = 120;
                }
                landmark[(16 * m + r) * 64 + c] = static_cast<int8_t>(v < -127 ? -127 : v);
            }
}
// The face the attention half is run for.
inline constexpr sCIspFwDetectorBoundingBox kFacesPostFaceBox = {400, 500, 300, 320};

// Network outputs that the host hands the self-test: boot arguments 18 and 19, each the address
// of one output of the layout above (kFacesPostRowBytes a row), post-processed as one frame of a
// fresh track. An argument left at 0 is skipped.
inline constexpr uint32_t kFacesPostHandedArgs[] = {18, 19};
inline constexpr uint32_t kFacesPostHanded = 2;

struct sFacesPostResults {
    uint32_t marker;
    uint32_t frames;
    uint32_t processed;  // frames that the post-processing answered true
    uint32_t reserved;
    sCIspFwDetectorFDResults last;
    uint64_t processNs;           // counter time of all the frames' post-processing
    uint32_t attentionProcessed;  // attention frames that the post-processing answered true
    uint32_t reserved1;
    sCIspFwDetectorADResults attention;          // of the last attention frame
    sCIspFwDetectorFace attentionFace;           // the face after its landmarks refined it
    uint64_t attentionNs;                        // counter time of all the attention frames
    uint32_t handedProcessed[kFacesPostHanded];  // 1 when that output was post-processed
    sCIspFwDetectorFDResults handed[kFacesPostHanded];
};
