#pragma once

// One memory interface of the ISP: a frame reader or writer, a linear reader or writer, or a
// companion block (compression or component-DMA registers that its neighbour writes). Callers
// fill the public settings; when a job is built the current generation's class turns them into
// the register words of its block. Settings persist from job to job: a flow sets what it uses
// and disables the rest.

#include <cstdint>

#include "kfx/core/CObject.h"

class CISPLogicalDMA : public CObject {
public:
    using CObject::CObject;

    uint32_t regOffset = 0;  // the block's register offset
    uint8_t layoutFlag = 1;  // bit 20 of the layout word
    uint8_t enable = 0;
    // Bits 2-3 of the control word; -1 keeps the default's (Also `ctrlOverride`).
    int32_t ctrlMode = -1;
    uint8_t fmtFlagA = 0;  // bits 18 and 19 of the format word (Also `cfgBit18`, `cfgBit19`)
    uint8_t fmtFlagB = 0;
    uint16_t width = 640;   // pixels
    uint16_t height = 480;  // lines
    uint16_t stride = 640;  // bytes per line; a multiple of 64 reaches the hardware
    uint32_t offsetX = 0;   // pixels
    uint32_t offsetY = 0;   // lines
    // The extra control word: `layoutValue` bits 0-15, `layoutNibble` bits 16-19 and
    // `layoutFlag` bit 20 (Also `extraLow`, `extraHigh`, `extraFlag`).
    uint16_t layoutNibble = 0;
    uint16_t layoutValue = 0;
    // The write window of writing frame blocks: start and end, the end excluded (Also
    // `windowX0`, `windowY0`, `windowX1`, `windowY1`).
    uint16_t cropX0 = 0;
    uint16_t cropY0 = 0;
    uint16_t cropX1 = 0;
    uint16_t cropY1 = 0;
    uint32_t length = 0;  // bytes of a linear DMA
    uint8_t windowFlagA = 0;
    uint8_t windowFlagB = 0;
    uint32_t format = 0;  // eDMAPixelFormat
    uint32_t packType = 0;
    uint64_t baseAddress = 0x80000000;  // in the ISP's address space; bits 6-31 reach it
};
