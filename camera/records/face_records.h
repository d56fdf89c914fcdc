// The face list of a frame as the filters hand it to their engines: a header and up to ten faces,
// in pixels of the processing window's output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"

// The header of a face list.
#pragma pack(push, 4)
struct sCIspFDProcDescr {
    uint32_t reserved0;
    uint32_t sequence;
    uint64_t timestamp;
    uint32_t width;  // Of processing-window stage 1.
    uint32_t height;
    uint32_t count;  // Kept faces, at most 10.
    uint32_t reserved28;
    int32_t largest;  // -1 for none.
    uint32_t reserved36[4];
};
#pragma pack(pop)
static_assert(sizeof(sCIspFDProcDescr) == 52);

struct sCIspFDProcFaceDescr {
    uint32_t rect[4];  // x, y, width, height in processing-window domain 4.
    // The face's two further rectangles in the same pixels, then all three in thousandths of the
    // processing window, the face first.
    uint32_t secondRect[4];
    uint32_t thirdRect[4];
    sCIspRectNormalized normalized[3];
    uint16_t valid;
    uint16_t validAux;
    uint32_t words[5];
    uint32_t attribute;
    uint32_t word;
};
static_assert(sizeof(sCIspFDProcFaceDescr) == 104);
ASSERT_OFFSET(sCIspFDProcFaceDescr, normalized, 48);
ASSERT_OFFSET(sCIspFDProcFaceDescr, valid, 72);
ASSERT_OFFSET(sCIspFDProcFaceDescr, words, 76);
ASSERT_OFFSET(sCIspFDProcFaceDescr, attribute, 96);
ASSERT_OFFSET(sCIspFDProcFaceDescr, word, 100);
