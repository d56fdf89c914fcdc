// The classifier's spectral front end and activity features, checked against double-precision
// computations written from their definitions.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "sensorhub/motion/ActivityFeatures.h"
#include "sensorhub/motion/SpectralFeatures.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A spectrum on the heap with exactly 128 bins, so that a read past bin 127 is caught.
std::unique_ptr<float[]> Spectrum(const std::vector<std::pair<int, float>>& bins, float base = 0) {
    // new float[128] leaves the values unset, so the loop must fill each bin with base before the
    // listed bins overwrite theirs.
    std::unique_ptr<float[]> s(new float[128]);
    for (int i = 0; i < 128; ++i)
        s[i] = base;
    for (auto [k, v] : bins)
        s[k] = v;
    return s;
}

// The window points into this object and takes its sample count from x alone, so push all three
// axes equally often and keep the object alive while the window is in use.
struct Axes {
    QVAxisWindow x, y, z;
    QVSpectralWindow window(int32_t rate, uint64_t time = 0) {
        return {time, rate, static_cast<uint16_t>(x.ring.count), &x, &y, &z};
    }
};

TEST(QVPeakPicker, FindsMergesAndGradesPeaks) {
    // Only a maximum at bin 1: below the search.
    EXPECT_EQ(QV_pick_peaks(Spectrum({{1, 5}}).get(), 100, 0.4f, 12, 0.08f, 0).peaks[0].magnitude,
              0);

    // Two maxima 2 bins apart are one peak; the later one wins only when clearly stronger.
    auto near = Spectrum({{10, 1.0f}, {12, 1.05f}}, 0.01f);
    // A bin is 100 / 256 = 0.39 Hz wide, so bins 10 and 12 lie at 3.91 and 4.69 Hz. A lead of 5 %
    // is not enough to move the peak from bin 10; the 20 % lead below is.
    QVPeakList l = QV_pick_peaks(near.get(), 100, 0.4f, 12, 0.08f, 0);
    EXPECT_FLOAT_EQ(l.peaks[0].frequency, 10 * 100.0f / 256);
    EXPECT_EQ(l.peaks[1].magnitude, 0);
    auto stronger = Spectrum({{10, 1.0f}, {12, 1.2f}}, 0.01f);
    l = QV_pick_peaks(stronger.get(), 100, 0.4f, 12, 0.08f, 0);
    EXPECT_FLOAT_EQ(l.peaks[0].frequency, 12 * 100.0f / 256);

    // Flanks that stay at half the height give quality 0.5: kept at 0.42, dropped above 0.5.
    auto half = Spectrum({{19, 0.5f}, {20, 1.0f}, {21, 0.5f}}, 0.5f);
    l = QV_pick_peaks(half.get(), 100, 0.4f, 12, 0.08f, 0.42f);
    // Quality is the height above the mean of the two flanks, as a share of the height: (1 - 0.5)
    // / 1 = 0.5.
    EXPECT_NEAR(l.peaks[0].quality, 0.5f, 1e-6);
    EXPECT_EQ(QV_pick_peaks(half.get(), 100, 0.4f, 12, 0.08f, 0.51f).peaks[0].magnitude, 0);
}

TEST(QVPeakPicker, StaysWithinTheSpectrumAtItsTopBins) {
    // The 8 … 50 Hz search of a 100 Hz window reaches bin 125; its right flank would run to 131.
    auto s =
        Spectrum({{122, 0.1f}, {123, 0.5f}, {124, 0.8f}, {125, 2.0f}, {126, 0.6f}, {127, 0.3f}});
    // 50 Hz would be bin 128, one past the end, so the upper search limit cannot be taken from the
    // frequency alone.
    const QVPeakList l = QV_pick_peaks(s.get(), 100, 8.0f, 50.0f, 0.05f, 0);
    EXPECT_FLOAT_EQ(l.peaks[0].frequency, 125 * 100.0f / 256);
    // The flanks that count are bins 124 and 126: (2 - 0.7) / 2 = 0.65.
    EXPECT_NEAR(l.peaks[0].quality, (2 - (0.8 + 0.6) / 2) / 2, 1e-6);
    uint32_t first = 0, end = 0;
    // Going up from bin 127 there is no further bin to look at, so no valley may be reported and
    // first has to be 0.
    QV_valley_search(&first, &end, +1, s.get(), 127, 100);
    EXPECT_EQ(first, 0u);
}

TEST(QVDecimation, MatchesTheHalfBandFilterAndPassesTheFirstSamplesRaw) {
    Axes in, out;
    QVAxisWindow* source[3] = {&in.x, &in.y, &in.z};
    QVAxisWindow* target[3] = {&out.x, &out.y, &out.z};
    std::vector<double> samples;
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1);
    for (int batch = 0; batch < 4; ++batch) {
        for (int i = 0; i < 32; ++i) {
            samples.push_back(noise(random));
            in.x.push(static_cast<float>(samples.back()));
            // A constant y shows the filter's gain at DC, and z as the negative of x shows an axis
            // written to the wrong target.
            in.y.push(1);
            in.z.push(static_cast<float>(-samples.back()));
        }
        // Each call turns 32 new samples into 16. The filter spans 41 samples, more than one
        // batch, so it has to reach back into samples pushed before earlier calls.
        QV_decimate(source, target, 16);
    }
    ASSERT_EQ(out.x.ring.count, 64u);
    // taps[m] is the weight at distance m on either side of the centre; apart from the centre, the
    // even distances are zero, as in any half-band filter.
    const double taps[21] = {0.5, 0.31654,  0, -0.10088,  0, 0.05526,  0, -0.034322,
                             0,   0.022012, 0, -0.013983, 0, 0.008552, 0, -0.004892,
                             0,   0.002508, 0, -0.001051, 0};
    for (int j = 0; j < 64; ++j) {
        const int i = 2 * j;
        double expected = samples[i];
        // The filter is centred on sample i - 20 and reaches from i - 40 to i, so i = 40 (output
        // 20) is the first with a full history. Outputs 0 to 19 are the raw samples 0, 2, ... 38,
        // without the delay of 20.
        if (i >= 40) {
            expected = taps[0] * samples[i - 20];
            for (int m = 1; m <= 20; ++m)
                expected += taps[m] * (samples[i - 20 - m] + samples[i - 20 + m]);
        }
        EXPECT_NEAR(out.x.ring.at(j), expected, 1e-5) << j;
        EXPECT_NEAR(out.z.ring.at(j), -expected, 1e-5) << j;
        EXPECT_NEAR(out.y.ring.at(j), 1.0, 6e-4) << j;  // the taps' gain at DC is 0.99949
    }
}

TEST(QVWindowedSpectrum, IsTheHammingWindowedTransformOfTheSamplesInOrder) {
    QVAxisWindow w;
    std::vector<double> v;
    for (int n = 0; n < 300; ++n) {  // the ring wraps: order matters for the window
        v.push_back(std::sin(2 * kPi * 10 * n / 256.0) + 0.01 * n);
        w.push(static_cast<float>(v.back()));
    }
    float out[128];
    QV_windowed_spectrum(w, out);
    for (int k : {5, 10, 11, 40}) {
        double re = 0, im = 0;
        for (int n = 0; n < 256; ++n) {
            // The window is symmetric, so the mirrored index of the upper half gives the same
            // weight as n itself: 0.08 at n = 0 and at n = 255.
            const double h = 0.54 - 0.46 * std::cos(2 * kPi * (n < 128 ? n : 255 - n) / 255);
            // The window keeps the last 256 of 300 samples, so n = 0 is v[44], the oldest one left
            // in the ring.
            const double s = v[300 - 256 + n] * h;
            re += s * std::cos(2 * kPi * k * n / 256);
            im -= s * std::sin(2 * kPi * k * n / 256);
        }
        EXPECT_NEAR(out[k], 2 * std::hypot(re, im) / 32, 2e-3) << k;  // the spectrum is |2·X| / 32
    }
}

TEST(QVSpectralPeaks, FillsTheSetOfTheWindowsRateAndTheBandAmplitudes) {
    QVSpectralPeaks peaks;
    Axes a;
    for (int i = 0; i < 256; ++i)
        a.x.push(0), a.y.push(0), a.z.push(0);
    auto s = Spectrum({{10, 2.0f}}, 0.04f);
    // The rate of 50 selects set50; set100 has to stay empty.
    peaks.computeFeatures(a.window(50), s.get(), s.get(), s.get(), s.get());
    for (int axis = 0; axis < 4; ++axis)
        EXPECT_FLOAT_EQ(peaks.record.set50.axes[axis].peaks[0].frequency, 10 * 50.0f / 256);
    EXPECT_EQ(peaks.record.set100.axes[0].peaks[0].magnitude, 0);
    double low = 0, high = 0;
    // The bands are sums of square roots, weighted by 0.25. Low has 13 bins at sqrt(0.04) = 0.2
    // and bin 10 at sqrt(2), giving 0.65 + 0.354 = 1.004; high has 30 bins at 0.2, giving 1.5.
    for (int i = 2; i <= 15; ++i)
        low += std::sqrt(s[i]) * 0.25;
    for (int i = 16; i < 46; ++i)
        high += std::sqrt(s[i]) * 0.25;
    EXPECT_NEAR(peaks.record.lowBand, low, 1e-5);
    EXPECT_NEAR(peaks.record.highBand, high, 1e-5);
    const QVSpectralRecord before = peaks.record;
    // A rate of 33 has no set of its own, so the whole record, band amplitudes included, must stay
    // byte for byte as it was.
    peaks.computeFeatures(a.window(33), s.get(), s.get(), s.get(), s.get());
    EXPECT_EQ(std::memcmp(&before, &peaks.record, sizeof before), 0);
}

TEST(QVGaitBands, PicksTheRegimeAndBand) {
    // Energy only in the lowest bins: f1 = 100 %, low regime.
    QVGaitBandState g;
    auto sum = Spectrum({{2, 0.5f}}), x = Spectrum({{2, 0.2f}}), y = Spectrum({{2, 0.2f}});
    QV_gait_bands(g, x.get(), y.get(), sum.get());
    EXPECT_EQ(g.regime, 0u);
    // All the energy lies in bin 2, hence f1 = 100 and f2 = 0, and equal x and y spectra make the
    // ratio r 1.
    const double f1 = 100, f2 = 0, r = 1;
    const double z = -11.162046 - 0.253574 * f1 + 0.397392 * f2 + 0.278271 * r;
    EXPECT_NEAR(g.twoWay, std::exp(z) / (std::exp(z) + 1), 1e-6);
    // The exponents come to 19.81 for s0 and -19.81 for s1, so s0 outweighs the constant 1 and
    // threeWay[0] is almost exactly 1.
    const double s0 = std::exp(-9.175012 + 0.26841 * f1 - 0.031324 * f2 + 2.143932 * r);
    const double s1 = std::exp(9.175012 - 0.26841 * f1 + 0.031324 * f2 - 2.143932 * r);
    EXPECT_NEAR(g.threeWay[0], s0 / (s0 + s1 + 1), 1e-5);
    EXPECT_EQ(g.band, 0u);  // p0 ≈ 1 ≥ 0.5

    // 9 % in A and 19 % in C: no band whatever the model says.
    auto spread = Spectrum({{2, 0.09f}, {30, 0.19f}, {10, 0.72f}});
    // The state still holds band 0 from the call before, so band 3 must be set by this call and
    // not merely left over.
    QV_gait_bands(g, x.get(), y.get(), spread.get());
    EXPECT_EQ(g.band, 3u);

    // A high cadence selects the high tables even with little energy.
    g.cadence = 2.4f;
    // This is the same spectrum that gave regime 0 at the start, so the cadence alone makes the
    // difference.
    QV_gait_bands(g, x.get(), y.get(), sum.get());
    EXPECT_EQ(g.regime, 1u);
}

// The 50 Hz features from their definitions, in double precision.
TEST(QVActivityFeatures, FiftyHertzFeaturesMatchTheirDefinitions) {
    Axes a;
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 0.1);
    for (int i = 0; i < 256; ++i) {
        a.x.push(static_cast<float>(0.1 + noise(random)));
        a.y.push(static_cast<float>(0.2 * std::sin(i * 0.3) + noise(random)));
        a.z.push(static_cast<float>(-0.95 + noise(random)));
    }
    std::unique_ptr<float[]> s[4];
    for (int k = 0; k < 4; ++k)
        s[k] = Spectrum({});
    std::uniform_real_distribution<double> bin(0, 1);
    // Bin 0 stays zero. The factor k + 1 makes z the strongest axis and x the weakest over many
    // bins, which keeps the ranking below well clear of a tie.
    for (int i = 1; i < 128; ++i) {
        for (int k = 0; k < 3; ++k)
            s[k][i] = static_cast<float>(bin(random) * (k + 1));
        s[3][i] = s[0][i] + s[1][i] + s[2][i];
    }
    QVActivityFeatures f;
    EXPECT_FALSE(f.isReady());
    f.computeFeatures(a.window(50), s[0].get(), s[1].get(), s[2].get(), s[3].get());
    ASSERT_TRUE(f.isReady());

    double high[3] = {}, low[3] = {};
    for (int k = 0; k < 3; ++k) {
        for (int i = 36; i <= 127; ++i)
            high[k] += s[k][i];
        for (int i = 3; i <= 25; ++i)
            low[k] += s[k][i];
    }
    // Axes are ranked by their energy in bins 36 to 127. The difference between the strongest and
    // the weakest uses this ranking but ends at bin 126, one bin earlier.
    const int hi = std::max_element(high, high + 3) - high,
              lo = std::min_element(high, high + 3) - high;
    double difference = 0;
    for (int i = 36; i <= 126; ++i)
        difference += s[hi][i] - s[lo][i];
    EXPECT_NEAR(f.features[0], high[hi], 1e-3);
    EXPECT_NEAR(f.features[1], difference, 1e-3);
    // The low band takes its own maximum over the axes, which need not be the axis that leads in
    // the high band.
    EXPECT_NEAR(f.features[2], *std::max_element(low, low + 3), 1e-3);

    double g[256], tilt[256], azimuth[256], mg = 0;
    for (int i = 0; i < 256; ++i) {
        const double x = a.x.ring.at(i), y = a.y.ring.at(i), z = a.z.ring.at(i);
        g[i] = std::sqrt(x * x + y * y + z * z) / 8;
        mg += g[i] / 256;
        // Tilt is measured from -z, so a z near -0.95 with small x and y gives a small angle.
        // Azimuth keeps atan2's range of -π to π and is not unwrapped, so a crossing at ±π counts
        // as a large step in the deviation.
        tilt[i] = std::atan2(std::hypot(x, y), -z);
        azimuth[i] = std::atan2(y, x);
    }
    double deviation = 0;
    for (double v : g)
        deviation += std::fabs(v - mg);
    // This is the sum of the absolute deviations over 256 samples, not their mean, with the
    // magnitude already divided by 8.
    EXPECT_NEAR(f.features[3], deviation, 1e-4);
    const auto sd = [](const double* v) {
        double m = 0, q = 0;
        for (int i = 0; i < 256; ++i)
            m += v[i] / 256;
        // The deviation divides by 256, not 255; the feature adds those of tilt and azimuth and
        // converts the sum to degrees.
        for (int i = 0; i < 256; ++i)
            q += (v[i] - m) * (v[i] - m) / 256;
        return std::sqrt(q);
    };
    EXPECT_NEAR(f.features[12], (sd(tilt) + sd(azimuth)) * 180 / kPi, 1e-2);

    double m = 0, q = 0, strong = 0;
    int n = 0;
    for (int i = 3; i < 128; ++i)
        m += s[3][i] / 125;
    for (int i = 3; i < 128; ++i)
        q += (s[3][i] - m) * (s[3][i] - m) / 125;
    // Only bins strictly above mean plus deviation count; the feature is their average as a
    // multiple of the overall mean, over the 125 bins from 3 to 127.
    for (int i = 3; i < 128; ++i)
        if (s[3][i] > m + std::sqrt(q))
            strong += s[3][i], ++n;
    EXPECT_NEAR(f.features[5], strong / n / m, 1e-4);
}

TEST(QVActivityFeatures, FlatSpectrumHasNoStrengthAndNoPeaks) {
    Axes a;
    for (int i = 0; i < 256; ++i)
        a.x.push(0), a.y.push(0), a.z.push(-1);
    auto flat = Spectrum({}, 0.3f);
    QVActivityFeatures f;
    f.computeFeatures(a.window(50), flat.get(), flat.get(), flat.get(), flat.get());
    // In a flat spectrum no bin exceeds the mean plus a deviation of 0, so there is nothing to
    // average and the result is 0.
    EXPECT_EQ(f.features[5], 0);
    EXPECT_EQ(f.features[14], 0);
    auto zero = Spectrum({});
    // Here the mean itself is 0 as well, so dividing by it would give NaN instead of 0.
    f.computeFeatures(a.window(50), zero.get(), zero.get(), zero.get(), zero.get());
    EXPECT_EQ(f.features[5], 0);
    EXPECT_FALSE(std::isnan(f.features[5]));
}

TEST(QVActivityFeatures, HundredHertzBandsFromTheSummedSpectra) {
    Axes a;
    QVActivityFeatures f;
    // No bin above mean + deviation: no bands.
    auto flat = Spectrum({}, 0.2f);
    f.computeFeatures(a.window(100, 1000000), flat.get(), flat.get(), flat.get(), flat.get());
    for (int i = 6; i <= 11; ++i)
        EXPECT_EQ(f.features[i], 0) << i;

    // Bins 40 … 42 and 44 (less than 1.5 Hz apart) are one band of 5 bins: [40, 44).
    auto band = Spectrum({{40, 1}, {41, 1}, {42, 1}, {44, 1}}, 0.01f);
    f.computeFeatures(a.window(100, 2000000), band.get(), band.get(), band.get(), band.get());
    const float res = 100.0f / 256;
    // The band starts at bin 40, 15.625 Hz, and is 4 bins or 1.5625 Hz wide, so its centre is
    // 16.406 Hz. Bin 44 closes the band and stays outside the average, while the weak bin 43 is
    // inside.
    EXPECT_FLOAT_EQ(f.features[6], 40 * res + 4 * res / 2);
    EXPECT_FLOAT_EQ(f.features[10], 4 * res);
    // The window 1 s after a flat one sums both: (0.2 + 1) for the band's full bins.
    EXPECT_NEAR(f.features[8], (3 * 1.2f + 0.21f) / 4, 1e-5);
    EXPECT_EQ(f.features[7], 0);  // one band only

    // A window more than 10.24 s later counts its own spectrum twice.
    f.computeFeatures(a.window(100, 20000000), band.get(), band.get(), band.get(), band.get());
    // The previous window is 18 s old, so each bin is doubled: (2 + 2 + 2 + 0.02) / 4 = 1.505.
    EXPECT_NEAR(f.features[8], (3 * 2.0f + 0.02f) / 4, 1e-5);
}

TEST(QVLowBandEnergy, SumsBinsTwoToTwentyOneOfHundredHertzWindowsOnly) {
    Axes a;
    QVLowBandEnergy e;
    auto s = Spectrum({{1, 9}, {2, 1}, {21, 2}, {22, 9}});
    e.computeFeatures(a.window(50), s.get(), s.get(), s.get(), s.get());
    EXPECT_EQ(e.energy, 0);
    e.computeFeatures(a.window(100), s.get(), s.get(), s.get(), s.get());
    // The bins are squared and summed over three spectra: 3 * (1² + 2²) = 15. The 9s in bins 1 and
    // 22 sit just outside the range, where including either would add 81 per spectrum.
    EXPECT_FLOAT_EQ(e.energy, 3 * (1 + 4));
}

TEST(QVPaceTracker, LearnsAConsistentPaceAndForgetsItAfterIdleResets) {
    QVPaceTracker t;
    t.update(10, 5.0f, 7.0f);  // 0.714 s/m: pending
    EXPECT_EQ(t.state, QVPaceTracker::kLearning);
    t.update(10, 5.0f, 7.1f);  // agrees within 0.1: accepted
    EXPECT_EQ(t.state, QVPaceTracker::kLearned);
    // 5 / 7.1 = 0.704 is within 0.1 of 0.714. The learned pace comes from the totals, 10 s over
    // 14.1 m, not from the mean of the two ratios.
    EXPECT_NEAR(t.pace, 10.0 / 14.1, 1e-5);
    EXPECT_NEAR(t.cadence, 2.0, 1e-5);

    // Two tiny runs change nothing; the third resets, and the pace survives one idle reset.
    t.update(1, 1, 0.01f);
    t.update(1, 1, 0.01f);
    EXPECT_EQ(t.state, QVPaceTracker::kLearned);
    t.update(1, 1, 0.01f);
    EXPECT_EQ(t.state, QVPaceTracker::kIdle);
    EXPECT_GT(t.pace, 0);
    t.reset();
    EXPECT_GT(t.pace, 0);
    // The reset out of kLearned and the first one while idle both kept the pace; this second idle
    // reset clears pace and cadence.
    t.reset();
    EXPECT_EQ(t.pace, 0);
    EXPECT_EQ(t.cadence, 0);
}

}  // namespace
