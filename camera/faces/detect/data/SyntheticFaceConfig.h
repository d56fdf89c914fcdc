#pragma once

// SYNTHETIC: a face post-processing configuration made for this firmware's tests and demos. No
// face network exists here, so its weights are seeded noise of the stored shape with one planted
// path: recurrent unit 0 follows feature channel 0 of its cell, and the score head reads that unit
// alone, so a cell whose channel-0 byte is high is a face and one whose byte is 0 is not. Claims
// nothing about real faces.

#include <cstdint>

#include "camera/faces/detect/FwDetectorFdPostProcConfig.h"

inline constexpr uint32_t kSyntheticFaceWidth = 640;
inline constexpr uint32_t kSyntheticFaceHeight = 480;

// Fills the whole configuration.
void SyntheticFaceConfigFill(FwDetectorFdPostProcConfig& config);

// A network output of 128 planes of 8 rows of `rowBytes` (7 columns used) with seeded bytes in
// every channel but 0, and channel 0 at each planted cell's strength (255 is the surest face) and
// 0 elsewhere.
struct SyntheticFaceCell {
    uint32_t row;
    uint32_t column;
    uint8_t strength = 255;
};
void SyntheticFaceNetOutput(uint8_t* out, uint32_t rowBytes, const SyntheticFaceCell* faces,
                            uint32_t count);
