#pragma once

// The conversions between what the block set-ups decide for a frame and what the back-end flow
// is told: pixel formats, the destination word and the DMA that each use flag switches.

#include <cstddef>
#include <cstdint>

#include "camera/abi/isp_register_map.h"

namespace algocontrol::fennel {

inline constexpr size_t kDmaEntries = 42;  // Per-frame DMA use flags.
// The use flag of scaler 0's warp mesh: the channel's mesh-ready flag as the flow hears it.
inline constexpr size_t kDmaMesh = 18;
// The first use flag of the auxiliary pyramid's outputs: its thirteen level enables are the
// flags from here on, so the flow hears of each level as of any other DMA.
inline constexpr size_t kDmaAuxPyrLevels = 29;
inline constexpr size_t kStatDmaFlags = 7;

// A DMA pixel format with the word that goes beside it; format -1 for none.
struct sDmaFormat {
    int32_t format;
    uint32_t word;
};
// The colour block's own output format.
sDmaFormat ColourOutputDmaFormat(uint32_t format);
// A back-end output's format; -1 above 6.
int32_t BackEndDmaFormat(uint32_t outFormat);
// The raw pixel format code (bits 16 to 23 of the raw format word).
int32_t RawDmaFormat(uint32_t code);

// The flow's destination word of a destination mask. The statistics enables count for the
// preview flow only; bit 22 (mask bit 16) goes only to the optional pipe destinations.
uint32_t DestinationWord(uint32_t mask, bool stats0, bool stats1, bool withOptional);

// The flow DMA a per-frame DMA use flag switches: group and id, or group 0 for none.
struct sFlowDma {
    uint8_t group;
    uint8_t id;
};
sFlowDma DmaOfEntry(size_t entry, bool still);
// The register of pipe-select word n of a register image.
inline uint32_t PipeSelectRegister(size_t n) {
    return n < kIspPipeSelectCount ? kIspPipeSelectRegisters[n] : 0;
}

// The statistics DMAs of a set (preview flow only), group 2.
uint8_t StatDmaId(size_t set, size_t flag);

}  // namespace algocontrol::fennel
