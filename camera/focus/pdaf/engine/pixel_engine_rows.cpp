#include "camera/focus/pdaf/engine/pixel_engine_rows.h"

#include <cstring>

namespace PDAF::PixelEngine {
namespace {

uint16_t Word(const uint8_t* p, size_t index) {
    return static_cast<uint16_t>(p[2 * index] | p[2 * index + 1] << 8);
}

AfeWords Record(const uint8_t* p) {
    return {Word(p, 0), Word(p, 1), Word(p, 2)};
}

// The signed difference of an AFE record.
int32_t Difference(const AfeWords& r) {
    return static_cast<int16_t>(r.flagsAndDifference) >> 3;
}

bool Inside(const Plane& plane, size_t offset, size_t bytes) {
    return plane.data != nullptr && offset <= plane.size && bytes <= plane.size - offset;
}

// The sizes of one pixel's entries.
struct Entries {
    size_t fpc;  // bytes of FPC entry (FPC layouts)
    size_t afe;  // bytes of AFE record(s)
};

Entries EntriesOf(bool fpcLayout, uint32_t pattern) {
    const bool twoRecords = pattern == 2 || pattern == 4;
    const size_t record = fpcLayout ? 6 : 8;
    const size_t fpcWords = pattern == 2 ? 4 : (pattern == 4 ? 3 : 2);
    return {fpcLayout ? 2 * fpcWords : 0, record * (twoRecords ? 2 : 1)};
}

// One phase pixel of the FPC layouts: the FPC entry and the AFE record(s) at its position.
void VisitFpc(TileStats& tile, Engine engine, int8_t shift, uint32_t pattern, int32_t channel,
              const uint8_t* fpc, const uint8_t* afe) {
    const uint16_t level = Word(fpc, 1) >> 4;
    if (pattern == 2) {
        // Two pixels a site: the second record carries the estimate.
        const GainFeed feeds[2] = {{0, static_cast<uint16_t>(Word(fpc, 0) >> 4)},
                                   {1, static_cast<uint16_t>(Word(fpc, 2) >> 4)}};
        VisitPixel(tile, engine, shift, level, Record(afe + 6), feeds, 2);
        return;
    }
    const GainFeed feed = {static_cast<uint32_t>(channel),
                           static_cast<uint16_t>(Word(fpc, 0) >> 4)};
    VisitPixel(tile, engine, shift, level, Record(afe), &feed, 1);
}

// One phase pixel of the AFE-only layouts: 8-byte records with the phase pixel in word 3.
void VisitAfe(TileStats& tile, Engine engine, int8_t shift, uint32_t pattern, int32_t channel,
              const uint8_t* afe) {
    const AfeWords first = Record(afe);
    const uint16_t p = Word(afe, 3);
    const uint32_t k = static_cast<uint32_t>(channel);
    if (pattern == 2 || pattern == 4) {
        const AfeWords second = Record(afe + 8);
        const uint16_t p2 = Word(afe + 8, 3);
        const GainFeed feeds[2] = {{k, p}, {k + 1, p2}};
        if (pattern == 2) {
            // The first record gives the pair value, the second the estimate.
            const auto level = static_cast<uint16_t>(p + Difference(first));
            VisitPixel(tile, engine, shift, level, second, feeds, 2);
        } else {
            // The first record carries the estimate, the second the level and pair value.
            const auto level = static_cast<uint16_t>(p2 - Difference(second));
            VisitPixel(tile, engine, shift, level, first, feeds, 2);
        }
        return;
    }
    const int32_t d = Difference(first);
    const auto level = static_cast<uint16_t>((channel & 1) == 0 ? p + d : p - d);
    const GainFeed feed = {k, p};
    VisitPixel(tile, engine, shift, level, first, &feed, 1);
}

// Whether the sub-channel's channel alternates from pixel to pixel.
bool Alternates(uint32_t pattern, bool subChannelA) {
    return pattern == 0 || (subChannelA && (pattern == 1 || pattern == 3));
}

}  // namespace

void AccumulateStatistics(const StatsParams& params, const Plane fpc[2], const Plane afe[2],
                          PlaneWalk walks[2], TileStats tiles[kMaxTiles]) {
    const uint32_t pattern = params.pattern;
    if (pattern > 4 || params.layout > 3 || params.tileWidth == 0 || params.tileHeight == 0)
        return;
    const bool fpcLayout = params.layout <= 1;
    const Engine engine = params.engine == NEON64 ? NEON64 : SCALAR;
    const Entries entries = EntriesOf(fpcLayout, pattern);
    const bool onePhaseRow = pattern == 2;
    // In 64 bits: twice a row count near the top of its 32 would wrap, a span to 0.
    const uint64_t steps = uint64_t{onePhaseRow ? 1u : 2u} * params.chunkHeight;
    const uint64_t span = uint64_t{onePhaseRow ? 1u : 2u} * params.tileHeight;
    // Patterns 2 and 4 of the AFE layouts feed channels k and k + 1.
    const int32_t maxChannel = !fpcLayout && (pattern == 2 || pattern == 4) ? 2 : 3;

    for (uint64_t step = 0; step < steps; step++) {
        // Which sub-channel this row step visits: B leads in pattern 4.
        const bool two = pattern == 1 || pattern == 3 || pattern == 4;
        const bool useA = !two || ((step % 2 == 0) != (pattern == 4));
        const auto tileRow = static_cast<uint32_t>(step / span);
        uint32_t pixel = 0;
        for (int h = 0; h < 2; h++) {
            const PlaneCursor& c = useA ? walks[h].a : walks[h].b;
            int32_t channel = c.channel;
            for (uint32_t i = 0; i < c.width && pixel < params.chunkWidth; i++, pixel++) {
                const uint32_t column = pixel / params.tileWidth;
                const uint32_t tile = tileRow * params.tilesAcross + column;
                const size_t afeAt = c.afeOffset + i * entries.afe;
                const size_t fpcAt = c.fpcOffset + i * entries.fpc;
                const bool inside =
                    column < params.tilesAcross && tileRow < params.tilesDown && tile < kMaxTiles &&
                    channel >= 0 && channel <= maxChannel && Inside(afe[h], afeAt, entries.afe) &&
                    (!fpcLayout || (c.hasFpc && Inside(fpc[h], fpcAt, entries.fpc)));
                if (inside) {
                    if (fpcLayout)
                        VisitFpc(tiles[tile], engine, params.flowShift, pattern, channel,
                                 fpc[h].data + fpcAt, afe[h].data + afeAt);
                    else
                        VisitAfe(tiles[tile], engine, params.flowShift, pattern, channel,
                                 afe[h].data + afeAt);
                }
                if (Alternates(pattern, useA))
                    channel ^= 1;
            }
        }
        for (int h = 0; h < 2; h++) {
            if (useA)
                AdvanceA(walks[h]);
            else
                AdvanceB(walks[h]);
        }
    }
}

}  // namespace PDAF::PixelEngine
