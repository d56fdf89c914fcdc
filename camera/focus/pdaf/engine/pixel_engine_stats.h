// The per-tile statistics of the pixel engine and the visit of one phase pixel that every body of
// the statistics pass applies: the level sample, then either a gain sample per phase channel or a
// flow sample in one of fourteen bins by class and by whether gradient and difference agree in
// sign. The vector engine computes the same sums but for two documented differences, which
// `Engine` selects here so that both forms can be held to each other.
#pragma once

#include <cstdint>

namespace PDAF::PixelEngine {

enum Engine : uint32_t { SCALAR = 0, NEON64 = 1 };

inline constexpr int kFlowBins = 14;
inline constexpr int kPhaseChannels = 4;

// The statistics of one tile, zeroed before a run; their offsets are fixed by the engine's
// context, which is handed to the host in remote runs.
#pragma pack(push, 4)
struct TileStats {
    struct FlowBin {
        int64_t count;
        int64_t energy;
        int64_t moment;
    };
    struct Gain {
        uint32_t count;
        uint32_t sumPair;
        uint32_t sumPixel;
    };
    FlowBin bins[kFlowBins];
    Gain gain[kPhaseChannels];
    uint32_t count;  // every visited phase pixel
    uint64_t sum;    // of the level samples
    uint64_t sumSquares;
};
#pragma pack(pop)
static_assert(sizeof(TileStats) == 404);

// The three words of an AFE record that the visit reads.
struct AfeWords {
    uint16_t flagsAndDifference;  // F0, F1, F2 in bits 0-2; the signed difference d above
    uint16_t classAndGradient;    // the class c in bits 0-2; the signed gradient m above
    uint16_t countAndWeight;      // the sample count minus one in bits 0-3; the weight above
};

// A phase channel that a gain sample feeds, with that channel's phase pixel.
struct GainFeed {
    uint32_t channel;  // 0 to 3
    uint16_t pixel;
};

// Adds one phase pixel with level sample `level` to the tile. A gain sample feeds each of the
// `feedCount` channels (two in the patterns with two pixels a site).
void VisitPixel(TileStats& tile, Engine engine, int8_t flowShift, uint16_t level,
                const AfeWords& record, const GainFeed* feeds, int feedCount);

}  // namespace PDAF::PixelEngine
