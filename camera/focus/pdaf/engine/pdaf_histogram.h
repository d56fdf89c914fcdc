// The defocus histogram with which a channel's scene turns many tile measurements into one focus
// estimate. The axis is defocus in lens codes, one bin per 4 codes from -184 to +184 (bin 46 at
// 0); each bin keeps summed confidence, a tile count and a weighted count, with running sums that
// make percentile queries cheap. The scene adds samples to the bins directly: the two bins that
// `GetBinsForLocation` names share a sample by its fraction.
#pragma once

#include <cstdint>

namespace PDAF {

class Histogram {
public:
    static constexpr int kBins = 93;
    static constexpr int kCentre = 46;
    static constexpr float kBinWidth = 4.0f;

    struct Bin {
        float location;
        float confidence;
        float count;
        float weightedCount;
        float cumCount;          // count of this bin and all lower ones
        float cumWeightedCount;  // the same for weightedCount
    };
    // The mass a query reads.
    enum Mass : unsigned { kCount = 0, kWeighted = 1 };

    Histogram();
    virtual ~Histogram() = default;

    void reset();
    // Recomputes the running sums, the totals and the first and last occupied locations.
    void refresh();
    // The lower of the two bins that bracket x and the fraction towards the upper one; beyond the
    // axis, all of it on the end bin.
    void GetBinsForLocation(float x, int* bin, float* fraction) const;
    // out = the weighted sum of n histograms.
    static void WeightedSum(const Histogram* histograms, const float* weights, uint64_t n,
                            Histogram& out);
    // Smooths across bins (1/4, 1/2, 1/4), giving nothing to an empty neighbour. No refresh.
    void filter();
    // Moves the histogram by x lens codes.
    void offset(float x);
    // The location below which pct percent of the mass lies; `spread` the smaller of the masses
    // below and above it. A `which` other than kCount or kWeighted reads as empty.
    float getLocationOfPercentile(float pct, float* spread, unsigned which) const;
    float getPercentileForLocation(float x, unsigned which) const;
    // The confidence-weighted mean location of the mass above the pct percentile.
    float getLocationOfTruncatedAverage(float pct, unsigned which) const;

    Bin bins[kBins];
    int32_t firstBin;
    int32_t binCount;
    float firstLocation;
    float lastLocation;
    float total;  // tiles offered, valid or not
    float totalConf;
    float totalValid;
    float totalWeighted;
    Bin previous[kBins];

private:
    float Total(unsigned which) const;
    static float MassOf(const Bin& b, unsigned which);
    static float CumulativeOf(const Bin& b, unsigned which);
    // The bin where the mass first exceeds threshold t and the part of that bin above t; false
    // when none does.
    bool FindThreshold(float t, unsigned which, int& bin, float& above, float& below) const;
    void Spread(const Bin& from, int to, float share);
};

}  // namespace PDAF
