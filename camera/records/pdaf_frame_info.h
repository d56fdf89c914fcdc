// The description of one camera frame that every stage of phase-detection focus reads: the channel
// fills it from the frame's metadata, the pixel-engine update carries a copy of it to the engine,
// and in remote runs to the host, so its bytes are fixed (little-endian).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"

namespace PDAF {

// x, y, width, height; the right and bottom edges are exclusive. Full-resolution sensor pixels
// unless the user says otherwise.
struct Rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
static_assert(sizeof(Rect) == 16);

// A size, a count pair, a binning pair or a tile size, by use.
struct Vector2 {
    int32_t x;
    int32_t y;
};

// The capture intent of a channel: it selects the power, object and control records of the focus
// tuning.
enum Intent : int32_t { VIDEO = 0, PHOTO = 1 };

// The record carries a u64 at byte 4: it is packed to four bytes so that the offsets hold on every
// core.
#pragma pack(push, 4)
struct FrameInfo {
    // The phase-pixel DMA of the frame; all zero when it has none.
    struct AFE {
        Rect first;     // AFE DMA rectangle of the first plane set
        Rect second;    // of the second plane set
        uint32_t mode;  // the AFE mode word
        Rect coverage;  // the area the plane buffers cover
        Rect visible;   // the visible part of the frame
    };
    // The FPC DMA rectangles of the two plane sets; all zero when absent.
    struct FPC {
        Rect first;
        Rect second;
    };
    // The depth engine's shift map of the frame; all zero when absent.
    struct ShiftMap {
        uint16_t rowBytes;
        uint8_t unused2[2];
        int32_t originX;  // the map's first x and y
        int32_t originY;
        int32_t areaWidth;  // extent of the whole area that the columns and rows cover
        int32_t areaHeight;
        int32_t columns;
        int32_t rows;
        uint16_t offset;
        uint16_t scale;
    };

    uint8_t channel;
    uint64_t frameNumber;  // the metadata's 32-bit counter, zero-extended
    int32_t frameIndex;
    int32_t scaleX;  // the metadata's factors plus 1
    int32_t scaleY;
    Rect crop;  // the frame's area in full-resolution sensor pixels
    uint64_t timestampMs;
    uint8_t pdafActive;  // 0: the frame is not measured
    uint8_t focusMapRequest;
    uint16_t lensPosition;
    int16_t lensPositionGoal;
    uint8_t lensState;
    uint8_t flashState;  // 0 OFF, 1 TORCH, 2 PREFLASH, 3 STROBE
    uint8_t flashFocusCanStart;
    uint8_t splitPd;
    uint8_t sifr;
    int32_t focusMethod;  // 0 NONE, 1 PDAF, 2 CBAF_ONESHOT, 3 CBAF_PEAKTRACKING
    float noiseCoef[3];
    float sensorGain;
    float ispGain;
    float exposureTime;
    float aeParam0;
    float aeParam1;
    uint16_t lux;
    uint16_t frameRate;     // 8.8 fixed point frames per second
    float gravityAngle[3];  // degrees between gravity and the x, y and z axes
    AFE afe;
    FPC fpc;
    ShiftMap shiftMap;
};
#pragma pack(pop)

static_assert(sizeof(FrameInfo::AFE) == 68 && sizeof(FrameInfo::FPC) == 32);
static_assert(sizeof(FrameInfo::ShiftMap) == 32);
ASSERT_OFFSET(FrameInfo::ShiftMap, originX, 4);
ASSERT_OFFSET(FrameInfo::ShiftMap, offset, 28);
static_assert(sizeof(FrameInfo) == 244);
ASSERT_OFFSET(FrameInfo, frameNumber, 4);
ASSERT_OFFSET(FrameInfo, frameIndex, 12);
ASSERT_OFFSET(FrameInfo, crop, 24);
ASSERT_OFFSET(FrameInfo, timestampMs, 40);
ASSERT_OFFSET(FrameInfo, pdafActive, 48);
ASSERT_OFFSET(FrameInfo, lensPosition, 50);
ASSERT_OFFSET(FrameInfo, lensPositionGoal, 52);
ASSERT_OFFSET(FrameInfo, sifr, 58);
ASSERT_OFFSET(FrameInfo, focusMethod, 60);
ASSERT_OFFSET(FrameInfo, noiseCoef, 64);
ASSERT_OFFSET(FrameInfo, aeParam1, 92);
ASSERT_OFFSET(FrameInfo, lux, 96);
ASSERT_OFFSET(FrameInfo, frameRate, 98);
ASSERT_OFFSET(FrameInfo, gravityAngle, 100);
ASSERT_OFFSET(FrameInfo, afe, 112);
ASSERT_OFFSET(FrameInfo, fpc, 180);
ASSERT_OFFSET(FrameInfo, shiftMap, 212);

}  // namespace PDAF
