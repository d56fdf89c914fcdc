#pragma once

// The raw processing block's default register list: four chunks, loaded in order by Reset. The
// values are synthetic (see IspDefaultList.h); the named rows are the frame size 2112 x 1188,
// the word 0x2100 and first pixel 1 at the head of each group.

#include "camera/IspDrivers/Fennel/data/IspDefaultList.h"

namespace isp_defaults::raw {

inline constexpr uint32_t kFrame2112x1188 = 0x04A40840;

inline constexpr sRow kRows[] = {
    {0x3C000, kFrame2112x1188},
    {0x44000, kFrame2112x1188},
    {0x4C000, kFrame2112x1188},
    {0x3C008, 0x2100},
    {0x44004, 0x2100},
    {0x4C004, 0x2100},
    {0x3C00C, 1},
    {0x44008, 1},
    {0x4C008, 1},
};

// Chunk 1: both raw scalers and their DMA registers; linearisation tables as the identity.
inline constexpr sSpan kScalerSpans[] = {
    {0x3C000, 0x3CA64}, {0x40000, 0x40A64}, {0x903F0, 0x9046C}, {0x90F70, 0x91074}};
inline constexpr sFill kScalerFills[] = {
    {34, 0, 0, 256, 0x10000}, {49, 0, 0, 256, 0x10000}, {39, 0, 0, 0, 0}, {40, 0, 0, 0, 0},
    {41, 0, 0, 0, 0},         {42, 0, 0, 0, 0},         {43, 0, 0, 0, 0}, {44, 0, 0, 0, 0},
    {45, 0, 0, 0, 0},         {54, 0, 0, 0, 0},         {55, 0, 0, 0, 0}, {56, 0, 0, 0, 0},
    {57, 0, 0, 0, 0},         {58, 0, 0, 0, 0},         {59, 0, 0, 0, 0}, {60, 0, 0, 0, 0},
    {47, 0, 0, 0, 0},         {62, 0, 0, 0, 0},         {46, 0, 0, 0, 0}, {61, 0, 0, 0, 0},
};
inline constexpr auto kChunk1 = Build<4352>(kScalerSpans, kRows, kScalerFills);

// Chunk 2: the raw pre-processing group and its DMA registers; unit radial gains.
inline constexpr sSpan kPreSpans[] = {
    {0x44000, 0x44710}, {0x90470, 0x90490}, {0x94000, 0x94044}, {0x94A0C, 0x94A8C}};
inline constexpr sFill kPreFills[] = {
    {66, 0, 0, 0, 0}, {67, 0, 0, 0, 0}, {68, 0, 0, 0, 0}, {70, 0, 0, 0, 0}, {64, 0, 4096, 0, 4096},
};
inline constexpr auto kChunk2 = Build<936>(kPreSpans, kRows, kPreFills);

// Chunk 3: the demosaic group's one register.
inline constexpr std::array<uint32_t, 2> kChunk3 = {0x48004, 0x2100};

// Chunk 4: the resampler stage and its DMA registers; identity gamma, the FSCL memories'
// compiled-in defaults, unit radial gains.
inline constexpr sSpan kResamplerSpans[] = {
    {0x4C000, 0x4CC8C}, {0x94090, 0x940F8}, {0x94AC4, 0x94BB0}};
inline constexpr sFill kResamplerFills[] = {
    {75, 0, 0, 256, 0xFFFF}, {76, 0, 128, 0, 128}, {77, 0, 0, 0, 0},       {78, 0, 512, 0, 512},
    {79, 0, 512, 0, 512},    {80, 0, 0, 0, 0},     {81, 0, 4096, 0, 4096}, {82, 0, 0, 0, 0},
};
inline constexpr auto kChunk4 = Build<1895>(kResamplerSpans, kRows, kResamplerFills);

static_assert(SpanPairs(kScalerSpans, 4) + FillPairs(kScalerFills, 20) < 4352);
static_assert(SpanPairs(kPreSpans, 4) + FillPairs(kPreFills, 5) < 936);
static_assert(SpanPairs(kResamplerSpans, 3) + FillPairs(kResamplerFills, 8) < 1895);

}  // namespace isp_defaults::raw
