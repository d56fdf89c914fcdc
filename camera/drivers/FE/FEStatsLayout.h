#pragma once

// The registers and result memories of a front-end statistics block, described once for the
// driver that writes the pipe's hardware and for the engine's driver of the same block, which
// writes a register image. `word` is any callable that reads the block's word at a byte offset.

#include <cstdint>
#include <cstring>

#include "camera/abi/statistics.h"
#include "platform/registers.h"

namespace festats {

// Window controls: bit 31 on, bit 30 extended results (exposure and white balance); the start and
// end words hold x in bits 0-12 and y in bits 16-28.
constexpr uint32_t kAeControl = 0x4414, kAeStart = 0x4434, kAeEnd = 0x4454;
constexpr uint32_t kAfControl = 0x4490, kAfStart = 0x44D0, kAfEnd = 0x4510;
constexpr uint32_t kTileStart = 0x4478, kTileEnd = 0x447C, kTileInterval = 0x4480;
constexpr uint32_t kLumaSums = 0x4484, kLumaStart = 0x4488, kLumaEnd = 0x448C;
constexpr uint32_t kHistogram = 0x470C, kHistogram0B = 0x4768;
constexpr uint32_t kColorHistogram = 0x4180;
constexpr uint32_t kAeAwbResults[6] = {0x4A00, 0x4A80, 0x4B00, 0x4B80, 0x4D80, 0x4E00};

constexpr Field kOn{31, 1};
constexpr Field kExtended{30, 1};
constexpr Field kX{0, 13};
constexpr Field kY{16, 13};

// Tiles of `interval` pixels over `size`; none when the interval is 0.
constexpr uint16_t Count(uint32_t size, uint32_t interval) {
    return static_cast<uint16_t>(interval ? (size + interval - 1) / interval : 0);
}

// The focus windows' part of the header: sizes, starts, enables and masks.
template <class Words>
void AFHeaderFill(const Words& word, _FE_3A_Stats_Fennel* stats) {
    stats->anyAFWindowEnabled = 0;
    stats->afSumMask = stats->afSquareSumMask = stats->countMask = 0;
    for (uint32_t a = 0; a < kStatAFWindowCount; a++) {
        const uint32_t control = word(kAfControl + 4 * a);
        const uint32_t s = word(kAfStart + 4 * a), e = word(kAfEnd + 4 * a);
        const bool on = kOn.Get(control) != 0;
        sStatExtent size{};
        if (on) {
            size.height = static_cast<uint16_t>(kY.Get(e) - kY.Get(s));
            size.width = static_cast<uint16_t>(kX.Get(e) - kX.Get(s));
        }
        stats->afWindowSize[a] = size;
        stats->afWindowEnabled[a] = on;
        stats->afWindowX[a] = on ? static_cast<uint32_t>(kX.Get(s)) : 0;
        stats->afWindowY[a] = on ? static_cast<uint32_t>(kY.Get(s)) : 0;
        if (on && !size.IsEmpty()) {
            stats->anyAFWindowEnabled = 1;
        }
        const auto bit = static_cast<uint16_t>(1u << a);
        if (control & 1u << 24) {
            stats->afSumMask |= bit;
        }
        if (control & 1u << 25) {
            stats->afSquareSumMask |= bit;
        }
        if (control & 3u << 26) {
            stats->countMask |= bit;
        }
    }
}

// The header fields that the block's configuration gives: windows, luma sums, enables and tiles.
template <class Words>
void HeaderFill(const Words& word, _FE_3A_Stats_Fennel* stats) {
    stats->anyAEWindowEnabled = stats->anyAWBWindowEnabled = 0;
    stats->aeAwbExtendedMask = 0;
    for (uint32_t w = 0; w < kStatAEAWBWindowCount; w++) {
        const uint32_t control = word(kAeControl + 4 * w);
        const uint32_t s = word(kAeStart + 4 * w), e = word(kAeEnd + 4 * w);
        const bool on = kOn.Get(control) != 0;
        sStatExtent size{};
        if (on) {
            size.height = static_cast<uint16_t>(kY.Get(e) - kY.Get(s));
            size.width = static_cast<uint16_t>(kX.Get(e) - kX.Get(s));
        }
        stats->aeWindowSize[w] = stats->awbWindowSize[w] = size;
        stats->aeWindowEnabled[w] = stats->awbWindowEnabled[w] = on;
        if (on && !size.IsEmpty()) {
            stats->anyAEWindowEnabled = stats->anyAWBWindowEnabled = 1;
        }
        if (kExtended.Get(control)) {
            stats->aeAwbExtendedMask |= static_cast<uint16_t>(1u << w);
        }
    }
    AFHeaderFill(word, stats);

    const uint32_t luma = word(kLumaSums);
    const uint32_t ls = word(kLumaStart), le = word(kLumaEnd);
    stats->rowSumsEnabled = static_cast<int16_t>(luma & 1);
    stats->rowSumsSize = static_cast<uint16_t>(kY.Get(le) - kY.Get(ls));
    stats->columnSumsEnabled = static_cast<int16_t>((luma >> 1) & 1);
    stats->columnSumsSize = static_cast<uint16_t>(kX.Get(le) - kX.Get(ls));
    stats->colorHistogramEnabled = static_cast<int16_t>(word(kColorHistogram) & 1);
    stats->histogramEnabled = static_cast<int16_t>(word(kHistogram) & 1);
    stats->histogram0BEnabled = static_cast<int16_t>(word(kHistogram0B) & 1);

    const uint32_t ts = word(kTileStart), te = word(kTileEnd), iv = word(kTileInterval);
    stats->tileRegionWidth = static_cast<uint16_t>(kX.Get(te) - kX.Get(ts));
    stats->tileRegionHeight = static_cast<uint16_t>(kY.Get(te) - kY.Get(ts));
    stats->tileColumns = Count(stats->tileRegionWidth, iv & 0xFFF);
    stats->tileRows = Count(stats->tileRegionHeight, (iv >> 16) & 0xFFF);
}

template <class Words>
void AEAWBElementGet(const Words& word, uint16_t window, _AEAWB_Stat_Elem* out) {
    uint32_t words[24];
    for (uint32_t g = 0; g < 6; g++) {
        for (uint32_t k = 0; k < 4; k++) {
            words[4 * g + k] = word(kAeAwbResults[g] + 16u * window + 4 * k);
        }
    }
    static_assert(sizeof(words) == sizeof(_AEAWB_Stat_Elem));
    std::memcpy(out, words, sizeof(words));
}

// Words 25, 27, 29 and 31 of the record are not the block's: they keep what the caller had.
template <class Words>
void AFElementGet(const Words& word, uint16_t window, _AF_Stat_Elem_Fennel* out) {
    const uint32_t a = window;
    uint32_t words[62] = {};
    auto pair = [&](uint32_t at, uint32_t lo, uint32_t hi) {
        words[at] = word(lo);
        words[at + 1] = word(hi);
    };
    for (uint32_t k = 0; k < 4; k++) {
        pair(2 * k, 0x5000 + 16 * a + 4 * k, 0x5200 + 16 * a + 4 * k);
        pair(8 + 2 * k, 0x5E00 + 32 * a + 4 * k, 0x6000 + 32 * a + 4 * k);
    }
    for (uint32_t k = 0; k < 4; k++) {
        words[16 + k] = word(0x5C00 + 0x40 * k + 4 * a);
    }
    for (uint32_t k = 4; k < 6; k++) {
        pair(20 + 2 * (k - 4), 0x5E00 + 32 * a + 4 * k, 0x6000 + 32 * a + 4 * k);
    }
    words[24] = word(0x6200 + 8 * a);
    words[26] = word(0x6204 + 8 * a);
    words[28] = word(0x6280 + 8 * a);
    words[30] = word(0x6284 + 8 * a);
    for (uint32_t k = 0; k < 6; k++) {
        pair(32 + 2 * k, 0x5400 + 32 * a + 4 * k, 0x5600 + 32 * a + 4 * k);
        pair(44 + 2 * k, 0x5800 + 32 * a + 4 * k, 0x5A00 + 32 * a + 4 * k);
        words[56 + k] = word(0x6400 + 32 * a + 4 * k);
    }
    static_assert(sizeof(words) == sizeof(_AF_Stat_Elem_Fennel));
    // Words 25, 27, 29 and 31 are the high halves the hardware does not give: keep the caller's.
    for (uint32_t k = 0; k < 4; k++) {
        std::memcpy(&words[25 + 2 * k], reinterpret_cast<const uint8_t*>(out) + 4 * (25 + 2 * k),
                    4);
    }
    std::memcpy(out, words, sizeof(words));
}

template <class Words>
void AF8BitElementGet(const Words& word, uint16_t window, _AF_Stat_Elem_8Bit_Fennel* out) {
    const uint32_t a = window;
    uint32_t words[34];
    for (uint32_t k = 0; k < 4; k++) {
        words[k] = word(0x5000 + 16 * a + 4 * k);
        words[4 + k] = word(0x5E00 + 32 * a + 4 * k);
    }
    words[8] = word(0x5C00 + 4 * a);
    words[9] = word(0x5C80 + 4 * a);
    words[10] = word(0x5E00 + 32 * a + 16);
    words[11] = word(0x5E00 + 32 * a + 20);
    words[12] = word(0x6200 + 8 * a);
    words[13] = word(0x6204 + 8 * a);
    words[14] = word(0x6280 + 8 * a);
    words[15] = word(0x6284 + 8 * a);
    for (uint32_t k = 0; k < 6; k++) {
        words[16 + k] = word(0x5400 + 32 * a + 4 * k);
        words[22 + k] = word(0x5800 + 32 * a + 4 * k);
        words[28 + k] = word(0x6400 + 32 * a + 4 * k);
    }
    static_assert(sizeof(words) == sizeof(_AF_Stat_Elem_8Bit_Fennel));
    std::memcpy(out, words, sizeof(words));
}

}  // namespace festats
