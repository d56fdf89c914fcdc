#include "camera/IspDrivers/Fennel/warp/WarpArithmetic.h"

namespace warp {

namespace {

// 2^23 / sqrt(m_k) and 2^35 m_k^(-3/2) / 3 at m_k = 32768 + 8192 k.
constexpr uint16_t kRsqrtValue[5] = {46341, 41449, 37837, 35030, 32768};
constexpr uint16_t kRsqrtSlope[5] = {1931, 1382, 1051, 834, 683};
constexpr uint32_t kOneAndHalf = 98304;  // 1.5 in 16.16
constexpr uint32_t kHalfRoot = 46341;    // 1 / sqrt(2) in 16.16
constexpr uint32_t kLastPosition = 0xFF000;

// v / 2^shift rounded; a shift below 1 scales up instead.
int64_t RoundShift(int64_t v, int shift) {
    if (shift <= 0) {
        return v * (int64_t{1} << -shift);
    }
    return (v + (int64_t{1} << (shift - 1))) >> shift;
}

int CountLeadingZeros(uint32_t v) {
    int n = 0;
    for (uint32_t bit = 0x80000000u; bit && !(v & bit); bit >>= 1) {
        n++;
    }
    return n;
}

// One coordinate between the top and bottom of an edge, at v: in 1/256 of its unit.
int64_t Down(int32_t top, int32_t bottom, int32_t v) {
    return int64_t{top} * 256 + ((int64_t{v} * 256 * (int64_t{bottom} - top) + (1 << 21)) >> 22);
}

// a / b, truncated toward zero, by shift and subtract: the microcontroller's core divides 32 bits
// only, and the program links no library. b is not 0.
int64_t Divide(int64_t a, int64_t b) {
    const bool negative = (a < 0) != (b < 0);
    const uint64_t n = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    const uint64_t d = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    uint64_t q = 0, r = 0;
    for (int bit = 63; bit >= 0; bit--) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= uint64_t{1} << bit;
        }
    }
    return negative ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
}

int32_t Across(int64_t left, int64_t right, int32_t u) {
    return static_cast<int32_t>((left * (int64_t{1} << 22) + u * (right - left) + (1 << 29)) >> 30);
}

}  // namespace

uint32_t CellStep(uint32_t perCell) {
    return perCell ? 0x80000000u / perCell : 0;
}

int32_t CellFraction(uint32_t index, uint32_t step) {
    return static_cast<int32_t>((uint64_t{index} * step + 256) >> 9);
}

void InterpolatePoint(const sEdge& left, const sEdge& right, int32_t u, int32_t v, bool withWeight,
                      int32_t& x, int32_t& y) {
    y = Across(Down(left.top.y, left.bottom.y, v), Down(right.top.y, right.bottom.y, v), u);
    x = Across(Down(left.top.x, left.bottom.x, v), Down(right.top.x, right.bottom.x, v), u);
    if (!withWeight) {
        return;
    }
    const int64_t w =
        Across(Down(left.top.w, left.bottom.w, v), Down(right.top.w, right.bottom.w, v), u);
    // q / 16384 = 1 / (1 + w / 65536) - 1: x (1 + q / 16384) divides x by the weight.
    const int64_t q = w + 65536 != 0 ? Divide(-w * 16384, w + 65536) : 0;
    y += static_cast<int32_t>((y * q + 8192) >> 14);
    x += static_cast<int32_t>((x * q + 8192) >> 14);
}

uint32_t ReciprocalSqrt(uint32_t m) {
    const uint32_t k = (m >> 13) - 4;
    const int64_t f = m & 8191;
    const int64_t a0 = kRsqrtValue[k], a1 = kRsqrtValue[k + 1];
    const int64_t b0 = kRsqrtSlope[k], b1 = kRsqrtSlope[k + 1];
    // A cubic in Bezier form through (A_k, A_k - B_k, A_k+1 + B_k+1, A_k+1), evaluated by
    // repeated interpolation.
    const int64_t c0 = a0, c1 = a0 - b0, c2 = a1 + b1;
    const int64_t d0 = c0 + ((4096 - f * b0) >> 13);
    const int64_t d1 = c1 + ((f * (c2 - c1) + 4096) >> 13);
    const int64_t d2 = c2 + ((4096 - f * b1) >> 13);
    const int64_t e0 = d0 + ((f * (d1 - d0) + 4096) >> 13);
    const int64_t e1 = d1 + ((f * (d2 - d1) + 4096) >> 13);
    uint64_t y = static_cast<uint64_t>(e0 + ((f * (e1 - e0) + 4096) >> 13));
    // One Newton step.
    const uint64_t a = (y * m + (1u << 14)) >> 15;
    const uint64_t h = kOneAndHalf - ((y * a + (1u << 15)) >> 16);
    y = (y * h + (1u << 15)) >> 16;
    return static_cast<uint32_t>(y);
}

void RadialCorrect(const sCorrection& header, const int16_t* table, int32_t& x, int32_t& y) {
    const int32_t dx = static_cast<int32_t>((int64_t{x - header.centreX} * header.scaleX) >> 3);
    const int32_t dy = static_cast<int32_t>((int64_t{y - header.centreY} * header.scaleY) >> 3);
    const uint32_t s = static_cast<uint32_t>(dx * dx + dy * dy);
    if (s == 0) {
        return;
    }
    // s = m 2^e with 32768 <= m < 65536.
    int e = 16 - CountLeadingZeros(s);
    uint32_t m;
    if (e >= 1) {
        m = static_cast<uint32_t>((uint64_t{s} + (uint64_t{1} << (e - 1))) >> e);
        if (m >= 65536) {
            e++;
            m >>= 1;
        }
    } else {
        m = s << -e;
    }
    uint64_t r = ReciprocalSqrt(m);
    if (e & 1) {
        r = (r * kHalfRoot + (1u << 15)) >> 16;
    }
    const int half = e >> 1;  // floor, also for negative e
    const int shift = header.radiusShift - e + half;
    uint64_t p = shift > 0 ? (r * m + (uint64_t{1} << (shift - 1))) >> shift : (r * m) << -shift;
    if (p > kLastPosition) {
        p = kLastPosition;
    }
    const uint32_t i = static_cast<uint32_t>(p >> 12);
    const int64_t phi = static_cast<int64_t>(p & 4095);
    // The last sample has no successor: past it the table stays at its last entry.
    const int64_t next = i + 1 < kRadialEntries ? table[i + 1] : table[i];
    const int64_t delta = table[i] + (((next - table[i]) * phi + 2048) >> 12);
    const int64_t g = (delta * static_cast<int64_t>(r) + (1 << 14)) >> 15;
    const int k = header.valueShift + half;
    y += static_cast<int32_t>(RoundShift(g * dy, k));
    x += static_cast<int32_t>(RoundShift(g * dx, k));
}

}  // namespace warp
