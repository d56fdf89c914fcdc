// The feature front end against a double-precision oracle written from the front end's
// definition (mel filters, pre-emphasis, Hamming window, DFT, DCT and lifter), on noise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "sensorhub/audio/voicetrigger/FrontEnd.h"

namespace {

// Checks the streaming feature extraction and its mean normaliser against values worked out
// independently. Defaults gives the shared parameters, Noise the input, and OracleFrame recomputes
// one frame to compare with what Feed leaves in Features. Each object under test takes its memory
// from an arena, which is opened before Build, and Build has to succeed before samples go in.
// Durations come out as units of 100 ns: 100000 is 160 samples at 16 kHz.
FrontEndParameters Defaults() {
    FrontEndParameters p{};
    p.frameShift = 100000;
    p.windowLength = 250000;
    p.preEmphasis = 0.97f;
    p.subtractMean = 1;
    p.hamming = 1;
    p.channels = 26;
    p.lowEdge = -1;
    p.highEdge = 7999;
    p.frequencyScale = 1;
    p.cepstra = 12;
    p.lifter = 22;
    p.withC0 = 1;
    p.floorB = 1;
    return p;
}

// One frame of cepstra, all in double, from N + 1 samples.
std::vector<double> OracleFrame(const int16_t* x, const FrontEndParameters& p, double rate) {
    const int n = 400, bins = 257, m = static_cast<int>(p.channels);
    std::vector<double> y(n);
    // Each output needs the sample before it, so 400 outputs read x[0] to x[400], 401 samples in
    // all.
    for (int i = 0; i < n; i++)
        y[i] = x[i + 1] - double{p.preEmphasis} * x[i];
    double mean = 0;
    for (double v : y)
        mean += v / n;
    for (int i = 0; i < n; i++)
        y[i] = (y[i] - mean) * (0.54 - 0.46 * std::cos(6.28318 * i / (n - 1)));
    std::vector<double> spectrum(bins);
    for (int k = 0; k < bins; k++) {
        double re = 0, im = 0;
        for (int i = 0; i < n; i++) {
            re += y[i] * std::cos(2 * M_PI * k * i / 512);
            im -= y[i] * std::sin(2 * M_PI * k * i / 512);
        }
        // The added 1 keeps each magnitude at 1 or more, so a filter with some weight has a finite
        // log even on silence.
        spectrum[k] = std::sqrt(re * re + im * im + 1.0);
    }
    auto mel = [](double f) { return 2595 * std::log10(1 + f / 700); };
    // The low edge is taken as 0 mel whatever p.lowEdge holds. The m + 2 points from lo to hi give
    // each filter its neighbours' centres as edges.
    const double lo = 0, hi = mel(p.highEdge), step = (hi - lo) / (m + 1);
    auto centre = [&](int k) {
        return 700 * (std::pow(10, (lo + k * step) / 2595) - 1) / (rate / 2) * bins;
    };
    std::vector<double> logs(m);
    for (int j = 1; j <= m; j++) {
        const double l = centre(j - 1), c = centre(j), r = centre(j + 1);
        double e = 0;
        for (int b = 0; b < bins; b++) {
            // The rounded edges pick the bins but the slopes use the exact ones, so an edge bin
            // can get a negative weight: with l = 2.4, bin 2 is let in and 2 - 2.4 is below zero.
            // The max below drops it.
            double w = 0;
            if (b >= std::nearbyint(l) && b <= std::nearbyint(r))
                w = (b < c) ? (b - l) / (c - l) : (r - b) / (r - c);
            e += std::max(w, 0.0) * spectrum[b];
        }
        logs[j - 1] = std::log(e);
    }
    const int d = 13;
    std::vector<double> out(d);
    for (int k = 0; k < d; k++) {
        double s = 0;
        for (int j = 0; j < m; j++)
            s += std::sqrt(2.0 / m) * std::cos(3.14159 / m * k * (j + 0.5)) * logs[j];
        // C0 is scaled by about 1.00015 rather than 1. The others follow a sine that peaks at k =
        // 11 with 1 + 11 = 12.
        const double lifter =
            k == 0 ? 1.4144271226587684 / std::sqrt(2.0) : 1 + 11 * std::sin(k * 3.14159 / 22);
        out[k] = lifter * s;
    }
    std::rotate(out.begin(), out.begin() + 1, out.end());  // C0 last
    return out;
}

std::vector<int16_t> Noise(size_t count, double sigma, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0, sigma);
    std::vector<int16_t> x(count);
    // Clamping comes before the cast because converting an out-of-range double to int16_t is
    // undefined.
    for (auto& v : x)
        v = static_cast<int16_t>(std::clamp(gauss(random), -32768.0, 32767.0));
    return x;
}

TEST(FeatureFrontEnd, DefaultsAtSixteenKilohertz) {
    const FrontEndSizes s = FrontEndSizesFor(Defaults(), 16000);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.frameLength, 400u);
    EXPECT_EQ(s.frameShift, 160u);
    EXPECT_EQ(s.featureSize, 13u);
    // A window that needs another transform size than 512 is refused.
    FrontEndParameters shorter = Defaults();
    shorter.windowLength = 150000;  // 240 samples
    EXPECT_FALSE(FrontEndSizesFor(shorter, 16000).valid);
}

TEST(FeatureFrontEnd, CepstraOfNoiseFollowTheOracle) {
    alignas(16) static uint8_t memory[32768];
    TriggerArena arena;
    arena.Open(memory);
    FeatureFrontEnd fe;
    ASSERT_TRUE(fe.Build(Defaults(), 16000, arena));
    const auto x = Noise(160 * 12, 2000, 7);

    int frames = 0;
    double worst = 0;
    for (size_t at = 0; at < x.size(); at += 160) {
        // The first two blocks bring 160 and 320 samples, short of 401. Frames therefore trail the
        // blocks by two, and the oracle's start is taken from frames, not from at.
        if (!fe.Feed(x.data() + at, 160))
            continue;
        // Frame f covers samples 160·f … 160·f + 400.
        const auto want = OracleFrame(x.data() + 160 * frames, Defaults(), 16000);
        for (int k = 0; k < 13; k++)
            worst = std::max(worst, std::fabs(want[k] - fe.Features()[k]));
        frames++;
    }
    // The first frame needs 401 samples: 3 blocks; then one per block.
    EXPECT_EQ(frames, 12 - 2);
    // worst stays 0 if no frame comes out, so this bound means something only together with the
    // frame count above.
    EXPECT_LT(worst, 0.01);
}

TEST(FeatureFrontEnd, ShortBlocksOnlyExtendTheCarry) {
    alignas(16) static uint8_t memory[32768];
    TriggerArena arena;
    arena.Open(memory);
    FeatureFrontEnd fe;
    ASSERT_TRUE(fe.Build(Defaults(), 16000, arena));
    const auto x = Noise(401, 1000, 3);
    // 400 samples fill the window but lack the extra one that pre-emphasis needs; the single
    // sample after them completes the frame.
    EXPECT_FALSE(fe.Feed(x.data(), 400));
    EXPECT_TRUE(fe.Feed(x.data() + 400, 1));
}

TEST(FeatureFrontEnd, HighEdgeAboveNyquistCollapsesTheFilterbank) {
    alignas(16) static uint8_t memory[32768];
    TriggerArena arena;
    arena.Open(memory);
    FrontEndParameters p = Defaults();
    // This is 2 Hz above half the sample rate, and Build is expected to accept it all the same.
    p.highEdge = 8002;
    p.logFilterbank = 1;
    FeatureFrontEnd fe;
    ASSERT_TRUE(fe.Build(p, 16000, arena));
    const auto x = Noise(401, 1000, 4);
    ASSERT_TRUE(fe.Feed(x.data(), 401));
    // Every filter sits on bin 0 with no width, so every channel holds only the floor: log(0).
    for (uint32_t j = 0; j < 26; j++)
        EXPECT_TRUE(std::isinf(fe.Features()[j]) || fe.Features()[j] < -80) << j;
}

TEST(FeatureNormaliser, DelaysByHalfAWindowAndSubtractsItsMean) {
    alignas(16) static uint8_t memory[32768];
    TriggerArena arena;
    arena.Open(memory);
    FeatureNormaliser norm;
    ASSERT_TRUE(norm.Build({100, 0, 1.0f}, 1, arena));
    int first = -1;
    for (int f = 0; f < 60 && first < 0; f++) {
        const float v = static_cast<float>(f);
        if (norm.Push(&v))
            first = f;
    }
    // The 51st frame lets out the vector at half a window past the write position (frame 1),
    // less the mean of frames 0 … 50.
    EXPECT_EQ(first, 50);
    // The mean of 0 to 50 is 1275 / 51 = 25, so the output is -24.
    EXPECT_FLOAT_EQ(norm.Output()[0], 1 - 25.0f);
}

}  // namespace
