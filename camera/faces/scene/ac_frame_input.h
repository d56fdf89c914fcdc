#pragma once

// A frame as the AI camera's network stages read it: the planes of its luma/chroma pyramid
// levels 0 to 2, the level sizes and strides, the frame's size and the part of the detector
// input it covers. A replayed frame takes its planes from the recorded replay area instead.

#include <cstddef>
#include <cstdint>

#include "camera/faces/scene/AcAttrNode.h"
#include "camera/faces/scene/AcDetNode.h"
#include "camera/faces/scene/AcTrkNode.h"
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

// The frame's control records for the three nodes. The orientation follows gravity at time 0
// when the motion service has it, read against the camera's mounting on board `boardId`.
struct AcFrameControls {
    AcDetControl det;
    AcTrkControl trk;
    AcAttrControl attr;
};
void AcSetFrameInfo(const AcFrameInput& input, bool testBitPerfect, uint8_t trkRestart,
                    size_t channel, uint32_t boardId, AcFrameControls& out);

// The orientation (0 to 3) from gravity's first two components and the mounting (0 or 1).
uint32_t AcOrientationOf(float gx, float gy, uint32_t mounting);

// The processing windows of the frame, printed at debug level 50 or more.
void AcWindowInfo(size_t channel, uint32_t frameNumber, uint32_t level);
