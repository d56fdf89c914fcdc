/*
 * Turns two gathered phase lines into sums for each segment and shift. CorrelateLines upsamples
 * both lines into the caller's buffers, cuts them into segments, and for each shift has Correlate
 * form integer sums that Add folds into the record as floats. The sums build up over calls, so the
 * caller zeroes the records before the first line, while the count is overwritten.
 */
#include "camera/focus/pdaf/engine/pixel_engine_corr.h"

#include <algorithm>
#include <cstring>

namespace PDAF::PixelEngine {
namespace {

uint16_t Mean(uint16_t a, uint16_t b) {
    if (a == kInvalidSample || b == kInvalidSample)
        return kInvalidSample;
    return static_cast<uint16_t>((a + b + 1) >> 1);
}

// The five sums of one segment at one shift, in 32 bits as the engines keep them.
struct Accumulated {
    uint32_t l = 0, ll = 0, r = 0, lr = 0, rr = 0;
};

Accumulated Correlate(const uint16_t* left, const uint16_t* right, size_t length, uint32_t start,
                      uint32_t count, int32_t shift) {
    Accumulated a;
    // A segment reaches no further than the line: samples past it add nothing, and a plan's
    // segment can be far longer than the line it is laid on.
    const uint64_t end = std::min<uint64_t>(uint64_t{start} + count, length);
    for (uint64_t x = start; x < end; x++) {
        const int64_t y = static_cast<int64_t>(x) + shift;
        if (y < 0 || y >= static_cast<int64_t>(length))
            continue;
        const uint32_t l = left[x], r = right[y];
        // A pair is dropped whole if either sample is invalid, so all five sums cover the same
        // pairs.
        if (l == kInvalidSample || r == kInvalidSample)
            continue;
        a.l += l;
        // 256 squares of the 12-bit maximum, 4095, still fit in 32 bits.
        a.ll += l * l;
        a.r += r;
        a.lr += l * r;
        a.rr += r * r;
    }
    return a;
}

void Add(CorrTile::Sums& s, const Accumulated& a) {
    s.sumL += static_cast<float>(a.l);
    s.sumLL += static_cast<float>(a.ll);
    s.sumR += static_cast<float>(a.r);
    s.sumLR += static_cast<float>(a.lr);
    s.sumRR += static_cast<float>(a.rr);
}

}  // namespace

void UpsampleLine(const uint16_t* in, uint32_t lineLength, uint32_t halfPitch, uint16_t* out) {
    if (lineLength == 0)
        return;
    switch (halfPitch) {
    case 1:
        std::memcpy(out, in, lineLength * sizeof *in);
        return;
    case 2:
        out[0] = in[0];
        for (uint32_t i = 1; i < lineLength; i++) {
            out[2 * i] = in[i];
            out[2 * i - 1] = Mean(in[i - 1], in[i]);
        }
        return;
    case 4:
        out[0] = in[0];
        for (uint32_t i = 1; i < lineLength; i++) {
            const uint16_t a = in[i - 1], b = in[i];
            // The quarter points average the already rounded midpoint: 0 and 5 give 3 in the
            // middle, then 2 and 4 beside it.
            const uint16_t m = Mean(a, b);
            out[4 * i] = b;
            out[4 * i - 2] = m;
            out[4 * i - 3] = Mean(a, m);
            out[4 * i - 1] = Mean(m, b);
        }
        return;
    default:
        return;  // the lines stay cleared
    }
}

void CorrelateLines(Engine engine, const CorrLinePlan& plan, int32_t shiftMin, int32_t shiftMax,
                    const uint16_t* left, const uint16_t* right, uint16_t* upLeft,
                    uint16_t* upRight, size_t upLength, CorrTile* records) {
    // The zero test comes first because lineLength - 1 would wrap. A line that does not fit is not
    // upsampled, and the buffers are correlated as the caller left them.
    if (plan.lineLength != 0 && (plan.lineLength - 1) * size_t{plan.halfPitch} + 1 <= upLength) {
        UpsampleLine(left, plan.lineLength, plan.halfPitch, upLeft);
        UpsampleLine(right, plan.lineLength, plan.halfPitch, upRight);
    }
    if (engine == NEON64) {
        shiftMin = kVectorShiftMin;
        shiftMax = kVectorShiftMin + kVectorShifts - 1;
    }
    uint32_t end = 0;
    for (uint32_t j = 0; j < plan.steps; j++) {
        // The margin shortens segment 0 and leaves the later ones in place: margin 8, span 16 and
        // usable 24 give 8 to 16, then 16 to 24.
        const uint32_t start = j == 0 ? plan.margin : end;
        end = std::min(end + plan.tileSpan, plan.usable);
        // Positions past the last whole eight are skipped, not carried over: 0 to 15 counts 8, and
        // the next segment still starts at 15.
        const uint32_t count = end > start ? (end - start) / 8 * 8 : 0;
        CorrTile& record = records[j];
        record.count = count;
        for (int32_t k = shiftMin; k <= shiftMax && k - shiftMin < kCorrShifts; k++)
            Add(record.sums[k - shiftMin], Correlate(upLeft, upRight, upLength, start, count, k));
    }
}

}  // namespace PDAF::PixelEngine
