/*
 * Keeps a fixed axis of defocus bins and answers percentile and mean queries on them. Samples go
 * straight into the bins, so the running sums, totals and occupied range that the queries read are
 * stale until refresh() runs; offset() and WeightedSum() finish with it, while filter() leaves it
 * to the caller. filter() and offset() copy the bins to `previous`, clear them and hand the copy
 * out again through Spread(). Percentile and truncated average both start from the bin that
 * FindThreshold() splits.
 */
#include "camera/focus/pdaf/engine/pdaf_histogram.h"

#include <algorithm>
#include <cstring>

namespace PDAF {

Histogram::Histogram() : firstBin(0), binCount(kBins) {
    for (int i = 0; i < kBins; i++)
        bins[i] = {kBinWidth * static_cast<float>(i - kCentre), 0, 0, 0, 0, 0};
    std::memcpy(previous, bins, sizeof previous);
    reset();
}

void Histogram::reset() {
    for (Bin& b : bins)
        b = {b.location, 0, 0, 0, 0, 0};
    firstLocation = lastLocation = total = totalConf = totalValid = totalWeighted = 0;
}

void Histogram::refresh() {
    float conf = 0, count = 0, weighted = 0;
    bool seen = false;
    firstLocation = lastLocation = 0;
    for (Bin& b : bins) {
        conf += b.confidence;
        count += b.count;
        weighted += b.weightedCount;
        b.cumCount = count;
        b.cumWeightedCount = weighted;
        // Occupied means a non-zero count, whatever the confidence. With no such bin both
        // locations stay 0.
        if (b.count != 0) {
            if (!seen)
                firstLocation = b.location;
            seen = true;
            lastLocation = b.location;
        }
    }
    // `total` is left alone: it includes invalid tiles, which the bins cannot give back.
    totalConf = conf;
    totalValid = bins[kBins - 1].cumCount;
    totalWeighted = bins[kBins - 1].cumWeightedCount;
}

void Histogram::GetBinsForLocation(float x, int* bin, float* fraction) const {
    // Truncation toward zero on both sides. Locations far beyond the axis, and a NaN, are kept
    // out of the conversion to int; they land on an end bin all the same.
    const float limit = 4.0f * kBins;
    const float clamped = x != x ? 0.0f : std::clamp(x, -limit, limit);
    // The negative side steps one bin further down, so -1 gives 46 - 1 - 0 = 45. An exact -4 gives
    // bin 44 with fraction 1, the same point as bin 45 with fraction 0.
    const int k = clamped >= 0 ? static_cast<int>(clamped / kBinWidth) + kCentre
                               : kCentre - 1 - static_cast<int>(-clamped / kBinWidth);
    // Stopping at binCount - 2 (91) keeps bin + 1 valid for callers that write or read the pair.
    const int b = k < firstBin ? firstBin : (k > binCount - 2 ? binCount - 2 : k);
    *bin = b;
    const float f = (x - static_cast<float>(b - kCentre) * kBinWidth) / kBinWidth;
    *fraction = f > 1.0f ? 1.0f : (f > 0.0f ? f : 0.0f);  // a NaN location lands on 0
}

void Histogram::WeightedSum(const Histogram* histograms, const float* weights, uint64_t n,
                            Histogram& out) {
    // Clearing comes before the inputs are read, so `out` must not be one of them.
    out.reset();
    if (n == 0)
        return;
    for (uint64_t i = 0; i < n; i++) {
        const float w = weights[i];
        if (w == 0)
            continue;
        const Histogram& h = histograms[i];
        for (int b = 0; b < kBins; b++) {
            out.bins[b].confidence += w * h.bins[b].confidence;
            out.bins[b].count += w * h.bins[b].count;
            out.bins[b].weightedCount += w * h.bins[b].weightedCount;
        }
        // refresh() does not derive `total`, so it is summed here.
        out.total += w * h.total;
    }
    out.refresh();
}

void Histogram::Spread(const Bin& from, int to, float share) {
    bins[to].confidence += share * from.confidence;
    bins[to].count += share * from.count;
    bins[to].weightedCount += share * from.weightedCount;
}

void Histogram::filter() {
    std::memcpy(previous, bins, sizeof previous);
    for (Bin& b : bins)
        b = {b.location, 0, 0, 0, 0, 0};
    for (int i = 0; i < kBins; i++) {
        const Bin& p = previous[i];
        // A quarter refused by an empty or absent neighbour stays in the bin, so the mass is
        // preserved. Reading from `previous` keeps the result independent of bin order.
        float kept = 0.5f;
        for (int side : {i - 1, i + 1}) {
            if (side >= 0 && side < kBins && previous[side].count != 0)
                Spread(p, side, 0.25f);
            else
                kept += 0.25f;
        }
        Spread(p, i, kept);
    }
}

void Histogram::offset(float x) {
    if (x == 0)
        return;
    std::memcpy(previous, bins, sizeof previous);
    for (Bin& b : bins)
        b = {b.location, 0, 0, 0, 0, 0};
    for (const Bin& p : previous) {
        if (p.confidence == 0)
            continue;
        int b;
        float f;
        GetBinsForLocation(p.location + x, &b, &f);
        // Mass pushed past an end of the axis collects on the end bin.
        Spread(p, b, 1.0f - f);
        Spread(p, b + 1, f);
    }
    refresh();
}

float Histogram::Total(unsigned which) const {
    // An unknown selector yields 0, which makes the queries return their empty answer before
    // MassOf(), where it would read as weighted.
    return which == kCount ? totalValid : (which == kWeighted ? totalWeighted : 0.0f);
}

float Histogram::MassOf(const Bin& b, unsigned which) {
    return which == kCount ? b.count : b.weightedCount;
}

float Histogram::CumulativeOf(const Bin& b, unsigned which) {
    return which == kCount ? b.cumCount : b.cumWeightedCount;
}

bool Histogram::FindThreshold(float t, unsigned which, int& bin, float& above, float& below) const {
    float sum = 0;
    for (int k = 0; k < kBins; k++) {
        const float m = MassOf(bins[k], which);
        // For t of 0 or more the strict comparison passes over empty bins, so m is not 0 in the
        // division. Masses 1 and 1 with t = 1.5 split the second bin: above 0.5, below 1.5.
        if (sum + m > t) {
            const float a = 1.0f - (t - sum) / m;
            bin = k;
            above = a;
            below = sum + m * (1.0f - a);
            return true;
        }
        sum += m;
    }
    return false;
}

float Histogram::getLocationOfPercentile(float pct, float* spread, unsigned which) const {
    pct = std::clamp(pct, 0.0f, 100.0f);
    const float total = Total(which);
    if (total == 0) {
        if (spread)
            *spread = 0;
        return 0;
    }
    const float t = total * pct / 100.0f;
    int k;
    float a, below;
    float location = lastLocation, massAbove = 0, massBelow = total;
    if (FindThreshold(t, which, k, a, below)) {
        // A bin's mass is taken to fill the width below its location. With one tile each at 0 and
        // 8, 60 percent gives t = 1.2, a = 0.8 and 8 - 3.2 = 4.8.
        location = bins[k].location - kBinWidth * a;
        massAbove = MassOf(bins[k], which) * a;
        for (int i = k + 1; i < kBins; i++)
            massAbove += MassOf(bins[i], which);
        massBelow = below;
    }
    if (spread)
        *spread = std::min(massBelow, massAbove);
    return std::clamp(location, firstLocation, std::max(firstLocation, lastLocation));
}

float Histogram::getPercentileForLocation(float x, unsigned which) const {
    const float total = Total(which);
    if (total == 0)
        return 50.0f;
    int b;
    float f;
    GetBinsForLocation(x, &b, &f);
    return ((1.0f - f) * CumulativeOf(bins[b], which) + f * CumulativeOf(bins[b + 1], which)) *
           100.0f / total;
}

float Histogram::getLocationOfTruncatedAverage(float pct, unsigned which) const {
    const float total = Total(which);
    if (total == 0)
        return 0;
    int k;
    float a, below;
    if (!FindThreshold(total * pct / 100.0f, which, k, a, below))
        return 0;
    float weight = MassOf(bins[k], which) * a * bins[k].confidence;
    float moment = weight * bins[k].location;
    for (int i = k + 1; i < kBins; i++) {
        const float w = MassOf(bins[i], which) * bins[i].confidence;
        weight += w;
        moment += w * bins[i].location;
    }
    return weight > 0 ? moment / weight : 0.0f;
}

}  // namespace PDAF
