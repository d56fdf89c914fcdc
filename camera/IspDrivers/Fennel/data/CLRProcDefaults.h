#pragma once

// The colour processing block's default register list, applied in order by Reset: 17357 pairs
// over 0x68000 to 0x950F8. The values are synthetic (see IspDefaultList.h) apart from the named
// rows: the LTM control word, the stages' controls, the BT.601 RGB-to-YCbCr matrix of the CSC, the
// back-end, HPP, YSH and tile controls and the sub-band mixer's sizes. Gains are unity and clip
// maxima full scale, so that a stage that runs passes its input.

#include "camera/IspDrivers/Fennel/data/IspDefaultList.h"

namespace isp_defaults::clr {

inline constexpr uint32_t U16(int v) {
    return static_cast<uint16_t>(v);
}

inline constexpr sRow kRows[] = {
    {0x68004, 0x2520420},
    {0x68038, 0x2CAA02},
    // GOC1: running, unit gains, full-scale clips.
    {0x68240, 0},
    {0x6824C, 0x1000},
    {0x68250, 0x1000},
    {0x68254, 0x1000},
    {0x6827C, 0xFFFF},
    {0x68280, 0xFFFF},
    {0x68284, 0xFFFF},
    // CCM: bypassed, coefficients 0.
    {0x682A4, 1},
    {0x682F8, 0xFFFF},
    {0x682FC, 0xFFFF},
    {0x68300, 0xFFFF},
    // CLUT: bypassed.
    {0x68320, 1},
    // GOC2: bypassed, unit gains, full-scale clips.
    {0x68368, 1},
    {0x68374, 0x1000},
    {0x68378, 0x1000},
    {0x6837C, 0x1000},
    {0x683A4, 0xFFFF},
    {0x683A8, 0xFFFF},
    {0x683AC, 0xFFFF},
    {0x683CC, 0},
    // CSC: running, BT.601 RGB to YCbCr by rows, full-scale clips.
    {0x684E0, 0},
    {0x684F8, U16(1224)},
    {0x684FC, U16(2404)},
    {0x68500, U16(466)},
    {0x68504, U16(-691)},
    {0x68508, U16(-1356)},
    {0x6850C, U16(2048)},
    {0x68510, U16(2048)},
    {0x68514, U16(-1715)},
    {0x68518, U16(-333)},
    {0x68534, 0xFFFF},
    {0x68538, 0xFFFF},
    {0x6853C, 0xFFFF},
    {0x6855C, 1},
    {0x6C004, 0x4A40840},
    {0x6C008, 9},
    {0x6C054, 0x4C3},
    {0x6C0BC, 0x5E},
    {0x6C408, 0xF},
};

inline constexpr sSpan kSpans[] = {
    {0x68000, 0x685CC}, {0x6C000, 0x6C408}, {0x948D8, 0x94914}, {0x94F64, 0x950F8}};

// The CLUT and pre-gamma tables per component; identity gamma curves; unit gains.
inline constexpr sFill kFills[] = {
    {114, 1, 0, 0, 0},        {114, 2, 0, 0, 0},        {114, 3, 0, 0, 0},
    {115, 1, 0, 512, 0xFFFF}, {115, 2, 0, 512, 0xFFFF}, {115, 3, 0, 512, 0xFFFF},
    {116, 0, 0, 256, 0xFFFF}, {108, 0, 0, 0, 0},        {112, 0, 4096, 0, 4096},
    {119, 0, 1, 0, 1},        {121, 0, 0, 0, 0},        {122, 0, 0, 0, 0},
    {124, 0, 0, 0, 0},        {125, 0, 4096, 0, 4096},  {126, 0, 4096, 0, 4096},
};

inline constexpr uint32_t kPairs = 17357;
inline constexpr auto kList = Build<kPairs>(kSpans, kRows, kFills);
static_assert(SpanPairs(kSpans, 4) + FillPairs(kFills, 15) < kPairs);

}  // namespace isp_defaults::clr
