// What kind of exposure a frame had, as the tone curves and the local tone curves carry it.
#pragma once

#include <cstdint>

#include "camera/records/sMetaData.h"

// Bit 0: the frame is a bracket; bits 1 to 3: its index; bit 4: it leads up to a bracket;
// bits 5 to 7: which exposures the bracket wants (main, SIFR, both).
constexpr uint8_t ToneFrameFlags(const sMetaData& meta) {
    return static_cast<uint8_t>((meta.ae.bracketingActive & 1) | (meta.ae.bracketIndex & 7) << 1 |
                                (meta.ae.preBracket & 1) << 4 | (meta.ae.sifrOption & 7) << 5);
}

// The low byte of the frame number, then the frame flags.
constexpr uint16_t ToneFrameInfoWord(const sMetaData& meta) {
    return static_cast<uint16_t>((meta.frameNumber & 0xFF) | ToneFrameFlags(meta) << 8);
}
