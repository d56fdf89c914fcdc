#pragma once

// A frame as the AI camera's network stages read it: the planes of its luma/chroma pyramid
// levels 0 to 2, the level sizes and strides, the frame's size and the part of the detector
// input it covers. A replayed frame takes its planes from the recorded replay area instead.

#include <cstddef>
#include <cstdint>

#include "camera/faces/scene/ac_crop_resize.h"

class CBuffer;

struct AcFrameInput {
    uint64_t count = 0;
    CBuffer** buffers = nullptr;  // internal metadata, host metadata, luma pyramid, chroma pyramid
    AcInputPyramidInfo pyramid{};
    uint32_t fullWidth = 0;
    uint32_t fullHeight = 0;
    uint32_t netWidth = 0;
    uint32_t netHeight = 0;
    uint64_t yPlane[4] = {};
    uint64_t cPlane[4] = {};
    uint64_t ySize[4] = {};
    uint64_t cSize[4] = {};
    uint8_t pixelFormat = 8;
};

inline constexpr uint32_t kAcFrameBuffers = 4;
inline constexpr uint32_t kAcInputLevels = 3;

// From the frame's four buffers and the message's full frame size; -1 when a plane is missing.
int AcFrameInputInitialize(AcFrameInput& input, CBuffer** buffers, size_t count, uint32_t fullWidth,
                           uint32_t fullHeight);

// Points the frame input at the planes recorded in a replayed block of `bytes` bytes (block and
// replay area). A level whose section, description, strides or planes do not lie inside the
// replayed bytes is refused: -1, and the input keeps its live planes. 0 once every recorded level
// is taken.
int AcReplayLoadInput(AcFrameInput& input, const uint8_t* replay, size_t bytes);
