/*
 * Sums samples from the FPC or AFE planes into one left and one right phase line, then scales the
 * sums to four times their average. Both gatherers take entry positions from the walk cursors,
 * decode them through Read and finish in Normalise. They add to the output arrays, which must
 * start at zero, and they leave the walks advanced, so the next call continues where this one
 * stopped.
 */
#include "camera/focus/pdaf/engine/pixel_engine_gather.h"

namespace PDAF::PixelEngine {
namespace {

uint16_t Word(const uint8_t* p, size_t index) {
    return static_cast<uint16_t>(p[2 * index] | p[2 * index + 1] << 8);
}

// The offset is checked first so that size - offset cannot wrap; comparing offset + bytes with the
// size could overflow.
bool Inside(const Plane& plane, size_t offset, size_t bytes) {
    return plane.data != nullptr && offset <= plane.size && bytes <= plane.size - offset;
}

// The two samples of one position and whether either saturates.
struct Samples {
    uint32_t first;   // the pixel (pattern 2: pixel 0)
    uint32_t second;  // the pair value (pattern 2: pixel 1)
    bool saturated;
};

// Decodes entry i of the cursor's row. On false, s is left unset and the gatherers add nothing,
// yet the row or column still counts in the divisor Normalise uses.
bool Read(const GatherParams& g, const PlaneCursor& c, uint32_t i, int32_t channel,
          const Plane& fpc, const Plane& afe, Samples& s) {
    const bool two = g.pattern == 2 || g.pattern == 4;
    if (g.fpcLayout) {
        const size_t entry = g.pattern == 2 ? 8 : 4;
        const size_t at = c.fpcOffset + i * entry;
        if (!c.hasFpc || !Inside(fpc, at, entry))
            return false;
        const uint16_t w0 = Word(fpc.data + at, 0);
        const uint16_t w1 = Word(fpc.data + at, g.pattern == 2 ? 2 : 1);
        // The sample is the word's upper 10 bits, so 6400 reads as 100; saturation is tested on
        // the full word.
        s = {w0 / 64u, w1 / 64u, g.saturationLevel < w0 || g.saturationLevel < w1};
        return true;
    }
    const size_t entry = two ? 16 : 8;
    const size_t at = c.afeOffset + i * entry;
    if (!Inside(afe, at, entry))
        return false;
    const uint8_t* r = afe.data + at;
    const uint16_t p = Word(r, 3);
    uint16_t q;
    if (two) {
        q = Word(r + 8, 3);
    } else {
        // Word 0 holds a signed difference in eighths, so it goes through int16_t before the
        // shift. With p = 400 and a word of -8, an even channel gives 399 and an odd one 401.
        const int32_t d = static_cast<int16_t>(Word(r, 0)) >> 3;
        q = static_cast<uint16_t>((channel & 1) == 0 ? p + d : p - d);
    }
    // AFE pixels are divided by 4 and FPC words by 64, so the level drops by 16 to mean the same
    // sample: 7680 is 120 in FPC terms, and 480 / 4 is 120 too.
    const uint16_t level = g.saturationLevel >> 4;
    s = {p / 4u, q / 4u, level < p || level < q};
    return true;
}

// Turns the summed samples of `count` rows or columns into the line: the pixel and the other phase
// pixel, rebuilt from the pair value, on the sides the position's parity gives; a position with
// too many saturated samples becomes invalid.
void Normalise(const GatherParams& g, bool reconstruct, uint32_t count, int32_t parity,
               uint32_t positions, uint16_t* left, uint16_t* right, uint16_t* saturation) {
    // Scaling by 128 / count and shifting by 5 gives four times the average: two rows summing to
    // 200 give (200 * 64) >> 5 = 400. It is exact when count divides 128.
    const uint32_t scale = count == 0 ? 0 : 128 / count;
    const uint16_t limit = g.saturationCheck ? g.saturationCount : 0xFFFF;
    for (uint32_t x = 0; x < positions; x++, parity ^= 1) {
        if (!reconstruct) {
            left[x] = static_cast<uint16_t>((left[x] * scale) >> 5);
            right[x] = static_cast<uint16_t>((right[x] * scale) >> 5);
            continue;
        }
        const uint32_t l = (left[x] * scale) >> 5;
        // The pair value is scaled to twice the line's scale, so subtracting the pixel leaves the
        // other one. Sums of 200 and 300 over two rows give l = 400, t = 1200 and other = 800. A
        // negative result is held at 0.
        const uint32_t t = ((right[x] * scale) >> 4) & 0xFFFEu;
        const uint32_t other = t < l ? 0 : t - l;
        left[x] = static_cast<uint16_t>((parity & 1) == 0 ? l : other);
        right[x] = static_cast<uint16_t>((parity & 1) == 0 ? other : l);
        // From here saturation is a flag for invalid positions; below the limit it keeps the raw
        // count.
        if (saturation[x] >= limit) {
            left[x] = right[x] = 0xFFFF;
            saturation[x] = 1;
        }
    }
}

// False where Read already delivers two separate pixels: pattern 2, and pattern 4 in the AFE
// layouts. Such lines also skip the saturation count and the parity swap.
bool Reconstructs(const GatherParams& g) {
    return g.pattern != 2 && !(g.pattern == 4 && !g.fpcLayout);
}

}  // namespace

void GatherLineAxis0(const GatherParams& g, uint32_t count, const Plane fpc[2], const Plane afe[2],
                     PlaneWalk walks[2], uint16_t* left, uint16_t* right, uint16_t* saturation) {
    const bool reconstruct = Reconstructs(g);
    // The parity of the first position: the channel of the first half that has pixels.
    int32_t parity = 0;
    for (int h = 0; h < 2; h++)
        if (walks[h].a.width != 0) {
            parity = walks[h].a.channel;
            break;
        }
    for (uint32_t row = 0; row < count; row++) {
        uint32_t x = 0;
        for (int h = 0; h < 2; h++) {
            const PlaneCursor& c = walks[h].a;
            int32_t channel = c.channel;
            for (uint32_t i = 0; i < c.width && x < g.chunkWidth; i++, x++) {
                Samples s;
                if (Read(g, c, i, channel, fpc[h], afe[h], s)) {
                    // The running sum has 16 bits: 64 rows of the 10-bit maximum, 1023, reach
                    // 65472 and still fit.
                    left[x] = static_cast<uint16_t>(left[x] + s.first);
                    right[x] = static_cast<uint16_t>(right[x] + s.second);
                    if (reconstruct && s.saturated)
                        saturation[x]++;
                }
                // Read takes the sign of the AFE difference from the channel, so it must alternate
                // along the row in these patterns. The cursor's own channel is untouched, and each
                // row starts from it again.
                if (g.pattern == 0 || g.pattern == 1 || g.pattern == 3)
                    channel ^= 1;
            }
        }
        for (int h = 0; h < 2; h++)
            AdvanceA(walks[h]);
    }
    Normalise(g, reconstruct, count, parity, g.chunkWidth, left, right, saturation);
}

void GatherLineAxis1(const GatherParams& g, uint32_t firstColumn, uint32_t count,
                     uint32_t positions, const Plane fpc[2], const Plane afe[2], PlaneWalk walks[2],
                     uint16_t* left, uint16_t* right, uint16_t* saturation) {
    const bool reconstruct = Reconstructs(g);
    int32_t parity = 0;
    for (int h = 0; h < 2; h++)
        if (walks[h].b.width != 0) {
            parity = walks[h].b.channel;
            break;
        }
    for (uint32_t y = 0; y < positions; y++) {
        for (uint32_t i = 0; i < count; i++) {
            // The column across the half boundary.
            uint32_t column = firstColumn + i;
            int h = 0;
            if (column >= walks[0].b.width) {
                column -= walks[0].b.width;
                h = 1;
                // Later columns lie further out still, so the row ends here. The cursors step
                // outside this loop and stay aligned with y.
                if (column >= walks[1].b.width)
                    break;
            }
            const PlaneCursor& c = walks[h].b;
            Samples s;
            if (Read(g, c, column, c.channel, fpc[h], afe[h], s)) {
                left[y] = static_cast<uint16_t>(left[y] + s.first);
                right[y] = static_cast<uint16_t>(right[y] + s.second);
                if (reconstruct && s.saturated)
                    saturation[y]++;
            }
        }
        for (int h = 0; h < 2; h++)
            AdvanceB(walks[h]);
    }
    Normalise(g, reconstruct, count, parity, positions, left, right, saturation);
}

}  // namespace PDAF::PixelEngine
