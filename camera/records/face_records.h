// The face list of a frame as the filters hand it to their engines: a header and up to ten faces,
// in pixels of the processing window's output.
#pragma once

#include <cstddef>
#include <cstdint>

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
    uint8_t reserved16[56];
    uint16_t valid;
    uint8_t reserved74[22];
    uint32_t attribute;
    uint32_t word;
};
static_assert(sizeof(sCIspFDProcFaceDescr) == 104);
ASSERT_OFFSET(sCIspFDProcFaceDescr, valid, 72);
ASSERT_OFFSET(sCIspFDProcFaceDescr, attribute, 96);
ASSERT_OFFSET(sCIspFDProcFaceDescr, word, 100);
