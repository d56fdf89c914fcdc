/*
 * Turns sizes, item counts and masks into the fixed choices the network stages run with. The
 * functions stand alone: they keep no state and work from their arguments and constant tables.
 * Counts out of range and empty masks are folded into a usable result instead of being reported.
 */
#include "camera/faces/scene/ac_stage_plan.h"

namespace {
constexpr uint32_t kProcedures = 10;
constexpr uint32_t kWidestDetSource = 1216;
}  // namespace

AcNetSize AcNetSizeOf(uint32_t fullWidth, uint32_t fullHeight) {
    if (fullWidth == 0 || fullHeight == 0)
        return {0, 0};
    const double ratio = static_cast<double>(fullWidth) / static_cast<double>(fullHeight);
    // The bound is 608 / 448, so the frame fills the width from here up and the height below it.
    // The cast drops the fraction: 4032 x 3024 gives 597.33 and then 597.
    if (ratio >= 1.3571428571428572) {
        const float h = static_cast<float>(fullHeight) / static_cast<float>(fullWidth) * 608.0f;
        return {608, static_cast<uint32_t>(h)};
    }
    const float w = static_cast<float>(fullWidth) / static_cast<float>(fullHeight) * 448.0f;
    return {static_cast<uint32_t>(w), 448};
}

uint32_t AcDetInputLevel(const uint32_t* widths, uint32_t levels) {
    for (uint32_t l = 0; l < levels; ++l)
        if (widths[l] <= kWidestDetSource)
            return l;
    return levels == 0 ? 0 : levels - 1;
}

uint32_t AcProcedureFor(uint32_t n, uint32_t mask) {
    mask &= (1u << kProcedures) - 1;
    if (mask == 0)
        return kProcedures - 1;
    // Zero items count as one and more than ten as ten, which keeps the shift in range. With n = 3
    // and mask 0x3F8, bit 2 is clear and the upward search stops at 3.
    const uint32_t m = n == 0 ? 1 : (n < kProcedures ? n : kProcedures);
    if (mask & (1u << (m - 1)))
        return m - 1;
    for (uint32_t k = m; k < kProcedures; ++k)
        if (mask & (1u << k))
            return k;
    // The decrement inside the test lets the unsigned index reach 0 without wrapping.
    for (uint32_t k = m - 1; k-- > 0;)
        if (mask & (1u << k))
            return k;
    return kProcedures - 1;
}

void AcAttrOutputSymbols(uint32_t p, AcNetSymbol out[kAcAttrSymbolCount]) {
    static constexpr AcNetSymbol kPerFace[kAcAttrSymbolCount] = {
        {128, 81920}, {192, 16384}, {192, 49152}, {256, 32768},
        {640, 98304}, {640, 65536}, {256, 0}};
    for (uint32_t i = 0; i < kAcAttrSymbolCount; ++i)
        out[i] = {kPerFace[i].size * (p + 1), kPerFace[i].offset};
}

void AcAppendCornerFaces(AcResult& result) {
    constexpr uint32_t kKept = 5;
    constexpr float kSide = 50.0f;
    constexpr float kAt[kKept][2] = {{0, 0}, {558, 0}, {0, 398}, {558, 398}, {279, 199}};
    static_assert(2 * kKept <= kAcMaxFaces);
    const uint32_t n = result.faceCount < kKept ? result.faceCount : kKept;
    for (uint32_t k = 0; k < kKept; k++) {
        AcFace f{};
        f.id = n + k;
        f.category = 0;
        f.x = kAt[k][0];
        f.y = kAt[k][1];
        f.w = kSide;
        f.h = kSide;
        f.score = 1000;
        result.faces[n + k] = f;
    }
    result.faceCount = n + kKept;
}
