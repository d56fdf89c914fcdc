#include "camera/controller/generation/black_level.h"

namespace {

constexpr bool DepthKnown(uint32_t bits) {
    return bits >= 8 && bits <= 16;
}

}  // namespace

uint32_t WhiteLevel16(uint32_t white, uint32_t bits) {
    if (!DepthKnown(bits))
        return 0;
    return ((white << (16 - bits)) | (white >> (2 * bits - 16))) & 0xFFFF;
}

uint16_t FocusInverseBlackGain(uint32_t black, uint32_t white, uint32_t bits) {
    if (!DepthKnown(bits))
        return 0;
    // The range above black on the 16-bit scale, black and white included; the stage's gain is
    // 2^32 over it, in 1/65536 units.
    const int64_t range = int64_t{WhiteLevel16(white, bits)} - (int64_t{black} << (16 - bits)) + 1;
    if (range <= 0)
        return 0;
    const uint64_t stageGain = ((uint64_t{1} << 32) / static_cast<uint64_t>(range)) >> 4;
    return stageGain ? static_cast<uint16_t>((uint64_t{1} << 24) / stageGain) : 0;
}
