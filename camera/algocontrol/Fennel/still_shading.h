#pragma once

// A still frame's own lens shading. A still is shaded with a profile made for it alone, from the
// host's calibration for the still's crop, rather than with the preview's: its strength, colour
// temperature and normalisation are those of the frame's shading record, and a flash still blends
// in the flash calibration by how bright the lit scene is.

#include <cstddef>
#include <cstdint>

#include "camera/records/shading_records.h"
#include "kfx/os/heap.h"

namespace algocontrol::fennel {

inline constexpr size_t kStillLumaGridSide = 16;
inline constexpr uint32_t kWbDigitalGainUnity = 8192;

// A channel's still shading, kept on the heap beside its lens-shading engines.
struct sStillShading : CHeapAllocated {
    sLensShadingProfile lsProfile;
    uLensShadingConfiguration lsConfig;
    // The block's gain tables: [0] for most passes, [1] for a pass of kind 1.
    alignas(64) uint8_t lsTable[2][kLSTableBytes];
    uint16_t normTable[kLSMaxGridPoints];  // The normalisation's divisors, kept by none.
    // The white balance's digital gain that goes with a still (8192 = 1.0).
    uint32_t wbDigitalGainStill = kWbDigitalGainUnity;
};

// The lit scene's brightness: the 16 x 16 luminance grid weighted towards its centre (the weights
// sum to 65536), at most 1024.
uint32_t StillFlashBrightness(const uint16_t* grid);
// How much of the flash calibration a still takes (1024 = all of it) at brightness `h`.
uint16_t StillFlashLevel(uint32_t h);
// The correction's strength for the flash's level (Q8): none below level 2, at most 256.
uint16_t StillFlashBlend(uint32_t flashLevel);

}  // namespace algocontrol::fennel
