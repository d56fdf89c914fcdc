#include "camera/focus/pdaf/engine/pixel_engine_stats.h"

#include <algorithm>

namespace PDAF::PixelEngine {
namespace {

constexpr uint16_t kF0 = 1u << 0;  // no phase estimate: a gain sample
constexpr uint16_t kF1 = 1u << 1;  // weak estimate: a gain sample below class 6
constexpr uint16_t kF2 = 1u << 2;  // level statistics only

// The signed 13-bit field above the low three bits.
int32_t High13(uint16_t word) {
    return static_cast<int16_t>(word) >> 3;
}

uint32_t Saturate16(uint32_t v) {
    return std::min<uint32_t>(v, 0xFFFF);
}

// The gradient's magnitude as the flow arithmetic scales it. The scalar form keeps 12 bits of a
// magnitude, so 4096 becomes 0; the vector form saturates its 16-bit lanes instead.
uint32_t GradientMagnitude(Engine engine, int32_t m, uint32_t c) {
    const uint32_t a = static_cast<uint32_t>(m < 0 ? -m : m);
    uint32_t s;
    if (engine == NEON64)
        s = c > 5 ? Saturate16(a << 3) : Saturate16(a << 4);
    else
        s = c > 5 ? (a & 0xFFF) << 3 : a << 4;
    return (s >> 1) & 0x7FFC;
}

uint32_t DifferenceMagnitude(Engine engine, int32_t d) {
    const uint32_t a = static_cast<uint32_t>(d < 0 ? -d : d);
    return engine == NEON64 ? Saturate16(a << 4) >> 1 : (a & 0xFFF) * 8;
}

int32_t FlowValue(uint32_t n, uint32_t weight, uint32_t s, int8_t flowShift) {
    const int64_t f = (static_cast<int64_t>(n / 2) * weight * s) >> 15;
    const int shift = std::clamp<int>(flowShift, 0, 31);
    return static_cast<int32_t>(std::min<int64_t>(f << shift, INT16_MAX));
}

}  // namespace

void VisitPixel(TileStats& tile, Engine engine, int8_t flowShift, uint16_t level,
                const AfeWords& record, const GainFeed* feeds, int feedCount) {
    tile.count += 1;
    tile.sum += level;
    tile.sumSquares += static_cast<uint64_t>(level) * level;
    const uint16_t flags = record.flagsAndDifference;
    if (flags & kF2)
        return;
    const uint32_t c = record.classAndGradient & 0x7u;
    const uint32_t countField = record.countAndWeight & 0xFu;
    // The vector form takes a record without estimate but with a count as a flow sample of that
    // count.
    const bool vectorFlow = engine == NEON64 && (flags & kF0) && countField != 0;
    const bool gain = !vectorFlow && ((flags & kF0) || ((flags & kF1) && c <= 5));
    if (gain) {
        for (int i = 0; i < feedCount; i++) {
            TileStats::Gain& g = tile.gain[feeds[i].channel];
            g.count += 1;
            g.sumPair += level;
            g.sumPixel += feeds[i].pixel;
        }
        return;
    }
    const int32_t d = High13(flags);
    const int32_t m = High13(record.classAndGradient);
    const int bin = static_cast<int>(c <= 5 ? c : c - 1) + ((m >= 0) == (d >= 0) ? 7 : 0);
    const uint32_t n = vectorFlow ? countField : countField + 1;
    const uint32_t s = GradientMagnitude(engine, m, c);
    const int32_t f = FlowValue(n, record.countAndWeight >> 4, s, flowShift);
    TileStats::FlowBin& b = tile.bins[bin];
    b.count += n;
    b.energy += static_cast<uint32_t>((static_cast<int64_t>(f) * s) >> 15);
    b.moment +=
        static_cast<uint32_t>((static_cast<int64_t>(f) * DifferenceMagnitude(engine, d)) >> 15);
}

}  // namespace PDAF::PixelEngine
