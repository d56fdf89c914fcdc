// The receive PHY's fixed settings, lane by lane, as this generation's PHY takes them: each row
// replaces the bits of `mask` in the lane's register at `offset` with `value`.
#pragma once

#include <cstdint>

#include "camera/drivers/LPDP/phy_write.h"
#include "platform/registers.h"

namespace lpdp_phy_fennel {

// A lane that joins a link, once its equaliser is set; register 0x008 then takes the lane's
// side-band choice (kLaneStartAux or kLaneStartNoAux), and 0x048 follows it.
inline constexpr sPhyWrite kLaneStart[] = {
    {0x414, 0x03E03E00, 0x02202200}, {0x690, kPhyWholeWord, 0xF0}, {0x238, 0, 0x8},
    {0x404, 0x07E00000, 0x04000000}, {0x200, 1u << 29, 0},
};
inline constexpr sPhyWrite kLaneStartAux[] = {{0x008, 0x3E1FF000, 0x0202F000}, {0x048, 0, 0x1F0}};
inline constexpr sPhyWrite kLaneStartNoAux[] = {{0x008, 0x3E1FF000, 0x0202E000}, {0x048, 0, 0x1F0}};

// A lane's analogue front end for a new link rate, after its rate code.
inline constexpr sPhyWrite kRateLane[] = {
    {0x274, 0xFFFFFFF0, 0x53376050},
    {0x284, 0x000003FF, 0x11C},
    {0x41C, 0, 0x33000},
    {0x420, 0, 0x3030303},
};

// What every adaptive equaliser mode shares.
inline constexpr sPhyWrite kEqualizerCommon[] = {
    {0x200, 1u << 28, 0},
    {0x41C, 0x3Fu << 18, 0x10u << 18},
    {0x610, 0xF, 9},
    {0x600, 0xF, 0xC},
    {0x604, 0xF, 0xB},
    {0x608, 0xF, 9},
    {0x60C, 0xF, 9},
    {0x610, 0, 3u << 14},
    {0x648, 0, 1u << 10},
    {0x614, 0, 0x3F3F},
    {0x678, 0xFFF, 0x78},
    {0x688, 1u << 4, 1},
    {0x684, kPhyWholeWord, 500},
    {0x68C, kPhyWholeWord, 300},
    {0x680, 3u << 14, 0},
    {0x628, 0, 0x1Fu << 8},
    {0x624, 0, 0x7FFF},
    {0x600, 0, 3u << 15},
    {0x648, 0, 3u << 8},
    {0x62C, 0x7FF, 0x32},
    {0x618, 0xFF, 0xF},
    {0x61C, 0x7u << 1, 2u << 1},
    {0x680, 0x3DFF, 0x7D},
    {0x648, 0, 0xFF},
    {0x674, 0xFFF, 0x78},
    {0x69C, 0, 0xFFFF},
    {0x600, ~0xFFE781FFu, 0x103C00},
};

// The lane's rate code register: the link rate's code as (2 x code + 6) & 0xE with bit 0 set,
// written whole; what follows it before the analogue front end.
inline constexpr uint32_t kRateCode = 0x004;
inline constexpr sPhyWrite kRateCodeFollow[] = {{0x254, 0, 0x3C}};

// The side-band lane of a link, once every lane acknowledged its rate.
inline constexpr sPhyWrite kAuxLane[] = {{0x00C, 0x00060000, 0x40001}};

// A lane's reset register: from the word it held (read once), bits 0 and 1 set, then bits 0 and 2
// cleared, then bit 2 cleared with bits 0 and 1 set; the lane then runs.
inline constexpr uint32_t kLaneReset = 0x040;
inline constexpr sPhyWrite kLaneRun[] = {{0x284, 0x7u << 12, 1u << 12}};

// The continuous-time equaliser: its two gray-coded settings (p1 in bits 0-3, p2 in bits 13-16)
// with the fixed modes' own bits, or alone (the adaptive VM mode 0), or the default setting.
inline constexpr sPhyWrite kCtleFixed = {0x404, 0x0003E01F, 0x20010};
inline constexpr sPhyWrite kCtleAlone = {0x404, 0x0001E00F, 0};
inline constexpr sPhyWrite kCtleDefault[] = {{0x404, 0x0001E00F, 0x1200A}};
inline constexpr Field kCtleP1{0, 4};
inline constexpr Field kCtleP2{13, 4};
// The fixed mode's three gray-coded feedback taps (bits 2-6, 10-14, 18-22) and their bits.
inline constexpr sPhyWrite kTapsFixed = {0x420, 0x00FCFCFC, 0x808080};
inline constexpr Field kTapP3{2, 5};
inline constexpr Field kTapP4{10, 5};
inline constexpr Field kTapP5{18, 5};

// An adaptive equaliser: before the shared settings, and its operation after them (mode 1 and the
// default run operation 2; the VM modes their own).
inline constexpr sPhyWrite kAdaptStart[] = {{0x23C, 0, 0x60000000}};
inline constexpr uint32_t kAdaptOperation = 0x640;
inline constexpr uint32_t kAdaptRun = 2;
inline constexpr uint32_t kVm1CvaDfe = 33;
inline constexpr uint32_t kVm2PcaDfe = 36;
inline constexpr uint32_t kVm3Dfe = 2;
inline constexpr uint32_t kVm5PcaDfeCva = 292;
inline constexpr uint32_t kVm7ChaDfe = 35;

// The coefficients an adaptive equaliser settled on: a pulse latches them, the two registers are
// read once each, and each coefficient is a field of one of them, in the order of the driver's
// coefficient table.
inline constexpr sPhyWrite kCoefficientsLatch[] = {{0x694, kPhyWholeWord, 1}};
inline constexpr sPhyWrite kCoefficientsRelease[] = {{0x694, kPhyWholeWord, 0}};
inline constexpr uint32_t kCoefficientWords[] = {0x694, 0x698};
struct sPhyField {
    uint32_t word;  // index in kCoefficientWords
    Field field;
};
inline constexpr sPhyField kCoefficients[] = {
    {0, {8, 4}}, {0, {12, 4}}, {1, {0, 6}}, {1, {6, 5}}, {1, {11, 4}}, {1, {15, 4}},
};

// The equaliser bypass of a lane whose link keeps the board's settings.
inline constexpr sPhyWrite kEqualizationBypass[] = {{0x200, 0, 1u << 28}};

}  // namespace lpdp_phy_fennel
