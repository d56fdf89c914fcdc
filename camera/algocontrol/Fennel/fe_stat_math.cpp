/*
 * Fixed-point arithmetic for statistics settings: gains and colour matrices, luma weights, lens
 * shading grids, and the regions and thumbnail areas to be measured. The functions are pure and
 * share only constants and small rounding helpers. Results link some of them: a gain too large for
 * 16 bits is split into a value and a scale in 256ths, the unit in which the matrix functions take
 * their gainScale, and a region from StatRegionOf has the type ThumbnailArea divides into blocks.
 */
#include "camera/algocontrol/Fennel/fe_stat_math.h"

#include <algorithm>

namespace algocontrol::fennel {

namespace {

// This and kFromLog are inverse ratios, so a change to one has to be matched in the other.
constexpr float kToLog = 0.8858132f;    // 256 / 289
constexpr float kFromLog = 1.1289062f;  // 289 / 256
// Just under 8 when 16384 counts as 1, the unit StatCcm removes with its final shift by 14.
constexpr int32_t kMaxColumnGain = 0x1FFFC;

uint16_t ClearLow2(uint32_t v) {
    // Rounds down to a multiple of four and narrows to 16 bits.
    return static_cast<uint16_t>(v & ~3u);
}

// A coefficient beyond the stage's 16 bits is held at the range's end: wrapped, it would turn
// the colour around.
int16_t Saturate16(int64_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

}  // namespace

sStatGain StatGain(uint16_t digitalGain) {
    const float scaled = static_cast<float>(static_cast<uint32_t>(digitalGain) * 16u) * kToLog;
    const auto g = static_cast<uint32_t>(scaled + 0.5f);
    if (g < 65536)
        return {g, 256};
    // The gain is held at full scale and the excess moves to the second value. A digitalGain of
    // 8192 gives g = 116105, returned as 65535 with a scale of 453, about 1.77 in 256ths.
    return {65535, g * 256 / 65535};
}

std::array<int32_t, 3> StatCcmDiagonal(const std::array<uint16_t, 3>& wb) {
    std::array<int32_t, 3> d{};
    // The inputs are unsigned, so adding a half rounds to nearest: 1000 becomes 1128.9 and then
    // 1129.
    for (size_t i = 0; i < 3; i++)
        d[i] = static_cast<int32_t>(static_cast<float>(wb[i]) * kFromLog + 0.5f);
    return d;
}

std::array<uint16_t, 3> LumaAverageWeights(const std::array<int16_t, 9>& y) {
    std::array<uint32_t, 3> s{};
    for (size_t j = 0; j < 3; j++) {
        // The matrix is stored by rows, so this adds up column j. A negative sum counts as 0 and
        // gives that channel no weight.
        const int32_t sum = y[j] + y[3 + j] + y[6 + j];
        s[j] = sum > 0 ? static_cast<uint32_t>(sum) : 0;
    }
    const uint16_t total = static_cast<uint16_t>(s[0] + s[1] + s[2]);
    std::array<uint16_t, 3> w{};
    if (total == 0)
        return w;
    for (size_t j = 0; j < 3; j++)
        w[j] = static_cast<uint16_t>(s[j] * 2048 / total);
    return w;
}

std::array<int16_t, 9> StatCcm(const std::array<int16_t, 9>& base, int32_t ccmGain,
                               uint16_t gainScale, uint16_t wbA, uint16_t wbB, uint32_t ratio) {
    // A gainScale of 256 leaves ccmGain as it is.
    const int64_t k = (static_cast<int64_t>(ccmGain) * gainScale) >> 8;
    // One gain for each column. The middle one takes no white balance, and a wbA or wbB of 16384
    // gives its column the same gain as the middle, because 16384 / 2^21 equals 1 / 2^7.
    std::array<int64_t, 3> g = {k * ((static_cast<int64_t>(ratio) * wbA) >> 8) >> 13,
                                ((static_cast<int64_t>(ratio) * k) >> 7) & 0x7FFFF,
                                k * ((static_cast<int64_t>(ratio) * wbB) >> 8) >> 13};
    const int64_t largest = std::max({g[0], g[1], g[2]});
    if (largest > kMaxColumnGain) {
        // One factor in 256ths is applied to all three columns, so their balance survives the
        // limit. A largest gain of 0x3FFF8 gives 128, which halves each column.
        const int64_t f = int64_t{0x1FFFC00} / largest;
        for (int64_t& v : g)
            v = (f * v) >> 8;
    }
    std::array<int16_t, 9> m{};
    for (size_t i = 0; i < 3; i++)
        for (size_t j = 0; j < 3; j++)
            m[3 * i + j] = Saturate16((g[j] * base[3 * i + j]) >> 14);
    return m;
}

std::array<int16_t, 9> StatCsc2(const std::array<int16_t, 9>& base, int32_t ccmGain,
                                uint16_t gainScale, uint32_t ratio) {
    const int64_t k = (static_cast<int64_t>(ccmGain) * gainScale) >> 8;
    const auto kLog = static_cast<int64_t>(static_cast<float>(k) * kFromLog + 0.5f);
    // A single gain for the whole matrix, in 256ths. With ccmGain 8192, gainScale 256 and ratio
    // 256, kLog is 9248 and q is 289, so a base of 1000 becomes 1128.
    const int64_t q = (static_cast<int64_t>(ratio) * kLog) >> 13;
    std::array<int16_t, 9> m{};
    for (size_t i = 0; i < 9; i++)
        m[i] = Saturate16((q * base[i]) >> 8);
    return m;
}

sStatLscGrid StatLscGrid(uint16_t cellW, uint16_t cellH, uint16_t gridX, uint16_t gridY,
                         uint16_t spacingX, uint16_t spacingY, int32_t cropX, int32_t cropY,
                         uint8_t xShift, uint8_t yShift) {
    // The added one keeps the divisor above zero even when the shift leaves nothing of the cell.
    const uint32_t dx = (cellW >> xShift) + 1u;
    const uint32_t dy = (cellH >> yShift) + 1u;
    auto offset = [](int32_t crop, uint16_t grid, uint8_t shift, uint32_t d) {
        const auto v = static_cast<uint32_t>(static_cast<uint32_t>((crop + grid) >> shift) << 17);
        const uint32_t o = v / d;
        // Divides by four, rounding to nearest, which leaves the position in cells with 15
        // fraction bits. Position 96 with a step of 64 gives 196608 and then 49152, or 1.5 cells.
        // The position must be below 32768 for the shift by 17 to fit 32 bits.
        return ((o >> 1) + 1) >> 1;
    };
    return {static_cast<uint32_t>((uint64_t{1} << 32) / dx),
            static_cast<uint32_t>((uint64_t{1} << 32) / dy),
            offset(cropX, gridX, xShift, dx),
            offset(cropY, gridY, yShift, dy),
            static_cast<uint16_t>(spacingX >> xShift),
            static_cast<uint16_t>(spacingY >> yShift)};
}

// Uses the same fixed-point units as StatLscGrid but takes the cell size as it is, with no shift
// and no added one. A cell of 0 gives an interval and an offset of 0 where it would otherwise
// divide by zero.
sLscGridProgram LscGridOf(uint32_t cellW, uint32_t cellH, uint32_t originX, uint32_t originY) {
    const auto interval = [](uint32_t cell) {
        return cell ? static_cast<uint32_t>((uint64_t{1} << 32) / cell) : 0u;
    };
    const auto offset = [](uint32_t origin, uint32_t cell) {
        const uint32_t q = cell ? static_cast<uint32_t>(origin << 17) / cell : 0u;
        return ((q >> 1) + 1) >> 1;
    };
    return {interval(cellW), interval(cellH), offset(originX, cellW), offset(originY, cellH)};
}

// Moves the rectangle into the crop's coordinates, then scales it down. With x 103, width 50,
// crop.x 10 and a shift of 1, the start is 93, then 46, then 44, and the end is 143, then 71, then
// 68.
sStatRegion StatRegionOf(const sBTRect& r, const sBTRect& crop, uint8_t xShift, uint8_t yShift) {
    auto start = [](int32_t v, int32_t origin, uint8_t shift) {
        const int32_t d = v - origin;
        return ClearLow2(static_cast<uint32_t>(d > 0 ? d : 0) >> shift);
    };
    auto end = [](int32_t v, uint32_t size, int32_t origin, uint32_t limit, uint8_t shift) {
        int64_t e = static_cast<int64_t>(v) + size - origin;
        // The end is at least 8 before the crop limit and the shift. A rectangle wholly to the
        // left of a wide crop thus becomes 0 to 4 at a shift of 1, and not an empty span.
        if (e < 8)
            e = 8;
        uint32_t cut = static_cast<uint16_t>(e);
        // A crop size of 0 means no limit.
        if (limit && cut > limit)
            cut = limit;
        return ClearLow2(cut >> shift);
    };
    return {start(r.x, crop.x, xShift), start(r.y, crop.y, yShift),
            end(r.x, r.width, crop.x, crop.width, xShift),
            end(r.y, r.height, crop.y, crop.height, yShift)};
}

sBTRect ClampWindow(const sBTRect& w, uint32_t limitX, uint32_t limitY) {
    auto clamp = [](int32_t at, uint32_t size, uint32_t limit, int32_t& outAt, uint32_t& outSize) {
        // Leaves room for at least four pixels before the limit. With a limit of 1002, cut to
        // 1000, a window at 998 of size 100 moves to 996 and shrinks to 4.
        const int32_t last = static_cast<int32_t>(limit) - 4;
        outAt = at < last ? at : last;
        const uint32_t end = static_cast<uint32_t>(outAt) + size;
        outSize = limit < end ? limit - static_cast<uint32_t>(outAt) : size;
    };
    sBTRect out{};
    clamp(w.x, w.width, ClearLow2(limitX), out.x, out.width);
    clamp(w.y, w.height, ClearLow2(limitY), out.y, out.height);
    return out;
}

sThumbnailArea ThumbnailArea(const sStatRegion& r, uint32_t imageW, uint32_t imageH,
                             uint16_t factorX, uint16_t factorY, uint32_t frameW, uint32_t frameH) {
    sThumbnailArea a{};
    // A zero factor returns an area of all zeros and avoids the divisions below.
    if (factorX == 0 || factorY == 0)
        return a;
    const uint32_t n = imageW / factorX;
    const uint32_t m = imageH / factorY;
    auto block = [](uint32_t from, uint32_t to, uint32_t count, uint32_t least) {
        // Block sizes are rounded down to even and then raised to the minimum, so the blocks
        // together can be narrower or wider than the region.
        const uint32_t b = count ? ((to - from) / count) & ~1u : 0;
        return b < least ? least : b;
    };
    a.blockW = static_cast<uint16_t>(block(r.x0, r.x1, n, 16));
    a.blockH = static_cast<uint16_t>(block(r.y0, r.y1, m, 2));
    auto place = [](uint32_t start, uint32_t span, uint32_t frame, uint16_t& s, uint16_t& e) {
        const auto end = static_cast<uint16_t>(start + span);
        if (end > frame) {
            const uint32_t over = end - frame;
            // An area that overhangs the frame slides back by the excess, but not past 0. Start
            // 100 and span 320 in a frame of 400 overhang by 20 and become 80 to 400.
            const uint32_t moved = start > over ? start - over : 0;
            s = static_cast<uint16_t>(moved);
            e = static_cast<uint16_t>(frame);
        } else {
            s = static_cast<uint16_t>(start);
            e = end;
        }
    };
    place(r.x0, a.blockW * n, frameW, a.x0, a.x1);
    place(r.y0, a.blockH * m, frameH, a.y0, a.y1);
    // Height in the low 16 bits, width in the high ones.
    a.sizeWord = (a.blockH * m) | (n * a.blockW) << 16;
    return a;
}

}  // namespace algocontrol::fennel
