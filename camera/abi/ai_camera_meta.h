#pragma once

// The AI camera's metadata block of one frame, as the host reads it from the channel's output
// pool (little-endian), and the header of the replay area that may follow it.

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kAcMetaVersion = 0x20080000u;
inline constexpr uint32_t kAcMetaVersionOld = 0x10080000u;
inline constexpr uint32_t kAcMetaBlockBytes = 12672;
inline constexpr uint32_t kAcMetaMaxFaces = 32;
inline constexpr uint32_t kAcMetaMaxObjects = 10;
inline constexpr uint32_t kAcMetaModelBytes = 213;
inline constexpr uint32_t kAcMetaMapBytes = 4480;
inline constexpr uint32_t kAcMetaConstant = 3300;  // fixed word of the header

// A rectangle in output-window pixels.
struct AcMetaRect {
    int32_t x;
    int32_t y;
    uint32_t w;
    uint32_t h;
};
static_assert(sizeof(AcMetaRect) == 16);

// A rectangle as thousandths of the raw image.
struct AcMetaNormRect {
    uint16_t x;
    uint16_t y;
    uint16_t w;
    uint16_t h;
};
static_assert(sizeof(AcMetaNormRect) == 8);

struct AcMetaFace {
    AcMetaRect box;
    AcMetaRect eyeBox1;
    AcMetaRect eyeBox2;
    AcMetaNormRect boxNorm;
    AcMetaNormRect eyeBox1Norm;
    AcMetaNormRect eyeBox2Norm;
    uint16_t square;
    uint16_t smile;  // low 16 bits
    int32_t blink;   // mean of both eyes, toward zero
    int32_t leftBlink;
    int32_t rightBlink;
    int32_t roll;
    int32_t yaw;
    uint32_t score;
    uint32_t id;
};
static_assert(sizeof(AcMetaFace) == 104 && offsetof(AcMetaFace, boxNorm) == 48 &&
              offsetof(AcMetaFace, square) == 72 && offsetof(AcMetaFace, blink) == 76 &&
              offsetof(AcMetaFace, roll) == 88 && offsetof(AcMetaFace, score) == 96 &&
              offsetof(AcMetaFace, id) == 100);

struct AcMetaObject {
    AcMetaRect box;
    AcMetaNormRect boxNorm;
    uint32_t score;
    uint32_t id;
    uint32_t category;
    uint32_t last;  // the object's last word as the result holds it
};
static_assert(sizeof(AcMetaObject) == 40 && offsetof(AcMetaObject, score) == 24 &&
              offsetof(AcMetaObject, last) == 36);

struct AcMetaBlock {
    uint32_t version;
    uint32_t frameNumber;
    uint32_t timeLow;
    uint32_t timeHigh;
    uint32_t outWidth;  // output size of processing window 8
    uint32_t outHeight;
    uint32_t faceCount;
    uint32_t constant;  // kAcMetaConstant
    int32_t minusOne;
    uint32_t anyFlag[3];   // a written face has byte 81, 82 or 83 set
    uint32_t debugOffset;  // kAcMetaBlockBytes when the replay area follows, else 0
    AcMetaFace faces[kAcMetaMaxFaces];
    AcMetaFace facesInput[kAcMetaMaxFaces];  // rectangles in detector-input pixels
    float scale;                             // detector-input to output pixels
    uint32_t faceLast[kAcMetaMaxFaces];      // by the face's position in the result
    uint8_t models[kAcMetaModelBytes];
    uint8_t reserved0[43];
    uint32_t objectCount;
    AcMetaObject objects[kAcMetaMaxObjects];
    uint32_t salientValid;
    AcMetaObject salient;
    uint32_t mapSize;  // width, then height, 16 bits each
    uint16_t mapStride;
    uint8_t mapValid;
    uint8_t reserved1;
    uint8_t map[kAcMetaMapBytes];
    uint8_t reserved2[640];
};
static_assert(sizeof(AcMetaBlock) == kAcMetaBlockBytes &&
              offsetof(AcMetaBlock, debugOffset) == 48 && offsetof(AcMetaBlock, faces) == 52 &&
              offsetof(AcMetaBlock, facesInput) == 3380 && offsetof(AcMetaBlock, scale) == 6708 &&
              offsetof(AcMetaBlock, faceLast) == 6712 && offsetof(AcMetaBlock, models) == 6840 &&
              offsetof(AcMetaBlock, objectCount) == 7096 &&
              offsetof(AcMetaBlock, objects) == 7100 &&
              offsetof(AcMetaBlock, salientValid) == 7500 &&
              offsetof(AcMetaBlock, salient) == 7504 && offsetof(AcMetaBlock, mapSize) == 7544 &&
              offsetof(AcMetaBlock, mapStride) == 7548 && offsetof(AcMetaBlock, mapValid) == 7550 &&
              offsetof(AcMetaBlock, map) == 7552);

// The replay area's header at the block's end: sections are {size, offset}, offsets from the
// header's start.
inline constexpr uint32_t kAcDebugSections = 24;
inline constexpr uint32_t kAcDebugAreaBytes = 3006592;
inline constexpr uint32_t kAcDebugFirstOffset = 256;

struct AcDebugHeader {
    uint32_t written;  // 1 once the replay data is in
    uint32_t totalSize;
    struct Section {
        uint32_t size;
        uint32_t offset;
    } sections[kAcDebugSections];
};
static_assert(sizeof(AcDebugHeader) == 200 && offsetof(AcDebugHeader, sections) == 8);

// The extra record of the face-detection pyramid's message, from the video flow to the AI
// camera: the first word is left unfilled; the second is the pyramid's input size, which is the
// full frame's, the width in its low half and the height in its high half.
struct sFDPyramidMsgExtraInfo {
    uint32_t unfilled;
    uint16_t inWidth;
    uint16_t inHeight;
};
static_assert(sizeof(sFDPyramidMsgExtraInfo) == 8 &&
              offsetof(sFDPyramidMsgExtraInfo, inWidth) == 4 &&
              offsetof(sFDPyramidMsgExtraInfo, inHeight) == 6);

// The face-detection extra record of the buffer-list message that carries a block.
struct sCIspFDProcMsgExtraInfo {
    uint32_t frameNumber;
    uint32_t outWidth;
    uint32_t outHeight;
    uint32_t faceCount;
};
static_assert(sizeof(sCIspFDProcMsgExtraInfo) == 16 &&
              offsetof(sCIspFDProcMsgExtraInfo, outWidth) == 4 &&
              offsetof(sCIspFDProcMsgExtraInfo, faceCount) == 12);
