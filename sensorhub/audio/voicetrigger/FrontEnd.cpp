/*
 * Turns 16-bit samples into a feature vector per frame and, in a second class, subtracts a sliding
 * mean from such vectors. FeatureFrontEnd::Build computes the window, filters and cosine table
 * once, in arena memory. Feed then collects samples in mCarry and calls ComputeFrame when enough
 * are there; each frame overwrites mFeatures. FeatureNormaliser keeps a ring of past vectors and
 * their running sum, and its output lags its input.
 */
#include "sensorhub/audio/voicetrigger/FrontEnd.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "sensorhub/framework/dsp/dsp.h"

namespace {

// The constants of the windows and tables are the ones the models were trained with, not π.
constexpr double kTwoPi = 6.28318;
constexpr double kPi = 3.14159;
constexpr double kLifterC0 = 1.4144271226587684;

// Filter edges are bounded before they are rounded (see Build).
int32_t Nearest(double x) {
    return static_cast<int32_t>(std::nearbyint(x));
}

constexpr double kEdgeLimit = 1e6;  // bins; far past the spectrum, still an int

bool Finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// A filter side of zero width can divide 0 by 0; the comparison is false for NaN, so such a bin
// gets weight 0.
float ClampedWeight(double w) {
    return w > 0 ? static_cast<float>(w) : 0.0f;
}

}  // namespace

double MelOf(double hz) {
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}

FrontEndSizes FrontEndSizesFor(const FrontEndParameters& p, uint32_t sampleRate) {
    FrontEndSizes s{};
    // Lengths are in units of 100 ns: 250000 at 16000 Hz is 400 samples. The negated tests below
    // refuse NaN too, before the casts.
    const double n = static_cast<double>(p.windowLength) * sampleRate / 10000000.0;
    const double shift = static_cast<double>(p.frameShift) * sampleRate / 10000000.0;
    if (!(n >= 0 && n <= kFftSize) || !(shift >= 0 && shift < 1e9))
        return s;
    s.frameLength = static_cast<uint32_t>(n);
    // At least 1, because with a shift of 0 Feed would keep its carry full and write the next
    // sample past its end.
    s.frameShift = shift < 1 ? 1 : static_cast<uint32_t>(shift);
    s.featureSize = p.logFilterbank ? p.channels : p.cepstra + (p.withC0 ? 1 : 0);
    // Only the 512-point transform exists: the frame must need exactly 512 points.
    s.valid = s.frameLength > kFftSize / 2 && p.channels > 0 && p.channels <= kSpectrumBins &&
              s.featureSize > 0 && s.featureSize <= 4096 && p.deltas == 0;
    return s;
}

bool FeatureFrontEnd::Build(const FrontEndParameters& p, uint32_t sampleRate, TriggerArena& arena) {
    mParams = p;
    mSizes = FrontEndSizesFor(p, sampleRate);
    if (!mSizes.valid || !(p.frequencyScale > 0) ||
        !Finite({p.preEmphasis, p.lowEdge, p.highEdge, p.frequencyScale, p.minimumHalfWidth,
                 p.floorA, p.floorB}))
        return false;
    const uint32_t n = mSizes.frameLength;
    const uint32_t m = p.channels;
    const uint32_t d = mSizes.featureSize;
    mChannels = m;
    // One sample more than the frame, since pre-emphasis pairs each sample with its successor.
    mCarry = arena.AllocateArray<float>(n + 1);
    mWindow = arena.AllocateArray<float>(n);
    mFft = arena.AllocateArray<float>(kFftSize);
    mSpectrum = arena.AllocateArray<float>(kSpectrumBins);
    mFilters = arena.AllocateArray<MelFilter>(m);
    mEnergies = arena.AllocateArray<float>(m);
    mFeatures = arena.AllocateArray<float>(d);
    mLifter = arena.AllocateArray<float>(d);
    mCosines = p.logFilterbank ? nullptr : arena.AllocateArray<float>(size_t{d} * m);
    if (!mCarry || !mWindow || !mFft || !mSpectrum || !mFilters || !mEnergies || !mFeatures ||
        !mLifter || (!p.logFilterbank && !mCosines))
        return false;
    mCarried = 0;
    mSkip = 0;

    for (uint32_t i = 0; i < n; i++)
        mWindow[i] =
            p.hamming ? static_cast<float>(0.54 - 0.46 * std::cos(kTwoPi * i / (n - 1))) : 1.0f;

    // Filter centres are equally spaced in mel between the band edges, in bins of B (not B − 1).
    const double nyquist = sampleRate / 2.0;
    const double melLow = p.lowEdge < 0 ? 0.0 : MelOf(p.lowEdge);
    // A negative high edge means half the sample rate. At 16000 Hz an edge of 8000.5 is pulled
    // back to 8000, as up to 1 Hz too much is tolerated.
    double melHigh;
    if (p.highEdge < 0)
        melHigh = MelOf(nyquist);
    else if (p.highEdge > nyquist + 1)
        melHigh = 0;
    else if (p.highEdge > nyquist)
        melHigh = MelOf(nyquist);
    else if (p.highEdge <= p.lowEdge)
        melHigh = 0;
    else
        melHigh = MelOf(p.highEdge);
    // The m filters need m + 2 points: filter j rises from point j - 1 to j and falls to j + 1, so
    // neighbours overlap.
    const double spacing = (melHigh - melLow) / (m + 1);
    const double halfWidth = p.minimumHalfWidth / nyquist * kSpectrumBins;
    auto centre = [&](uint32_t k) {
        return p.frequencyScale * 700.0 * (std::pow(10.0, (melLow + k * spacing) / 2595.0) - 1.0) /
               nyquist * kSpectrumBins;
    };
    for (uint32_t j = 1; j <= m; j++) {
        double l = centre(j - 1), c = centre(j), r = centre(j + 1);
        if (c - l < halfWidth)
            l = c - halfWidth;
        if (r - c < halfWidth)
            r = c + halfWidth;
        // Has to come before Nearest, whose cast is undefined for values outside int32_t; NaN
        // fails the test too.
        if (!(std::fabs(l) < kEdgeLimit && std::fabs(c) < kEdgeLimit && std::fabs(r) < kEdgeLimit))
            return false;
        const int32_t first = Nearest(l) < 0 ? 0 : Nearest(l);
        const int32_t span = Nearest(r) - first;
        MelFilter& f = mFilters[j - 1];
        f.first = static_cast<uint32_t>(first);
        f.count = 0;
        f.weights = nullptr;
        // A filter outside the spectrum stays empty, and ComputeFrame gives its channel the floor
        // alone.
        if (span < 0 || f.first >= kSpectrumBins)
            continue;
        // Edges that round to bins 10 and 14 give 5 weights. The cut at the last bin keeps
        // ComputeFrame's dot product inside the spectrum.
        f.count = static_cast<uint32_t>(span) + 1 < kSpectrumBins - f.first
                      ? static_cast<uint32_t>(span) + 1
                      : kSpectrumBins - f.first;
        f.weights = arena.AllocateArray<float>(f.count);
        if (!f.weights)
            return false;
        const int32_t nc = Nearest(c);
        // Bins below the centre take the rising side, the others the falling one. A centre of 10.3
        // puts bin 10 on the rising side, 9.8 puts it on the falling side, and exactly 10 gives it
        // the peak weight 1.
        const int32_t rising_end = c > nc ? nc + 1 : nc;  // exclusive
        const int32_t nr = Nearest(r);
        for (int32_t b = first; b < rising_end && b < first + static_cast<int32_t>(f.count); b++)
            f.weights[b - first] = ClampedWeight((b - l) / (c - l));
        for (int32_t b = rising_end; b <= nr && b < first + static_cast<int32_t>(f.count); b++)
            if (b >= first)
                f.weights[b - first] = ClampedWeight((r - b) / (r - c));
    }

    if (!p.logFilterbank) {
        const double scale = std::sqrt(2.0 / m);
        for (uint32_t k = 0; k < d; k++)
            for (uint32_t j = 0; j < m; j++)
                mCosines[size_t{k} * m + j] =
                    static_cast<float>(scale * std::cos(kPi / m * k * (j + 0.5)));
    }
    mLifter[0] = static_cast<float>(kLifterC0 / std::sqrt(2.0f));
    // A lifter of 22 gives 1 + 11 sin(k * pi / 22), about 12 at k = 11. Zero means no liftering
    // and must not reach the division.
    for (uint32_t k = 1; k < d; k++)
        mLifter[k] =
            p.lifter == 0
                ? 1.0f
                : static_cast<float>(1.0 + (p.lifter / 2.0) * std::sin(k * kPi / p.lifter));
    return true;
}

// True means that at least one frame was completed; after several, the last one's features remain.
bool FeatureFrontEnd::Feed(const int16_t* samples, uint32_t count) {
    const uint32_t n = mSizes.frameLength;
    const uint32_t s = mSizes.frameShift;
    bool ready = false;
    for (uint32_t i = 0; i < count; i++) {
        if (mSkip > 0) {
            mSkip--;
            continue;
        }
        mCarry[mCarried++] = samples[i];
        if (mCarried < n + 1)
            continue;
        ComputeFrame();
        ready = true;
        // The next frame starts S samples after this one's first.
        if (s < mCarried) {
            // With a frame of 400 and a shift of 160, 241 of the 401 samples stay, and 160 more
            // complete the next frame.
            std::memmove(mCarry, mCarry + s, (mCarried - s) * sizeof(float));
            mCarried -= s;
        } else {
            // With a frame of 400 and a shift of 500 nothing is kept and the next 99 samples are
            // dropped.
            mSkip = s - mCarried;
            mCarried = 0;
        }
    }
    return ready;
}

void FeatureFrontEnd::ComputeFrame() {
    const uint32_t n = mSizes.frameLength;
    const uint32_t m = mChannels;
    const uint32_t d = mSizes.featureSize;
    const float k = mParams.preEmphasis;

    // Pre-emphasis against the following sample: the frame is the N samples after its first.
    for (uint32_t i = 0; i < n; i++)
        mFft[i] = mCarry[i + 1] - k * mCarry[i];
    if (mParams.subtractMean) {
        float mean;
        dsp_vector_mean(mFft, 1, &mean, n);
        for (uint32_t i = 0; i < n; i++)
            mFft[i] -= mean;
    }
    dsp_vector_multiply(mFft, 1, mWindow, 1, mFft, 1, n);
    std::memset(mFft + n, 0, (kFftSize - n) * sizeof(float));
    dsp_fft_real_512(mFft, mFft);

    // The transform's places are twice the bins: the 0.25 undoes the square of that factor.
    mSpectrum[0] = mFft[0] * mFft[0];
    // The transform packs the real values of the first and last bins into places 0 and 1, so these
    // two are squared separately.
    dsp_complex_magnitude_squared(mFft + 2, 2, mSpectrum + 1, 1, kSpectrumBins - 2);
    mSpectrum[kSpectrumBins - 1] = mFft[1] * mFft[1];
    // The added 1 keeps the bins of a silent frame at 1, so a filter with weights still has a
    // positive energy for the logarithm.
    for (uint32_t b = 0; b < kSpectrumBins; b++)
        mSpectrum[b] = mSpectrum[b] * 0.25f + 1.0f;
    if (!mParams.powerSpectrum) {
        const int32_t bins = kSpectrumBins;
        dsp_vector_sqrt(mSpectrum, mSpectrum, &bins);
    }

    const float floor = mParams.floorA * mParams.floorB;
    for (uint32_t j = 0; j < m; j++) {
        const MelFilter& f = mFilters[j];
        float energy = 0;
        if (f.count > 0)
            dsp_dot_product(f.weights, 1, mSpectrum + f.first, 1, &energy, f.count);
        mEnergies[j] = energy + floor;
    }
    const int32_t channels = static_cast<int32_t>(m);
    dsp_vector_log(mEnergies, mEnergies, &channels);

    if (mParams.logFilterbank) {
        std::memcpy(mFeatures, mEnergies, size_t{d} * sizeof(float));
        return;
    }
    for (uint32_t c = 0; c < d; c++) {
        float sum;
        dsp_dot_product(mCosines + size_t{c} * m, 1, mEnergies, 1, &sum, m);
        mFeatures[c] = mLifter[c] * sum;
    }
    // Row 0 of the cosine table makes C0 come out first; here C0, C1, C2 becomes C1, C2, C0.
    if (mParams.withC0 && !mParams.c0First && d > 1) {
        const float c0 = mFeatures[0];
        std::memmove(mFeatures, mFeatures + 1, (d - 1) * sizeof(float));
        mFeatures[d - 1] = c0;
    }
}

bool FeatureNormaliser::Build(const NormaliserParameters& p, uint32_t featureSize,
                              TriggerArena& arena) {
    if (p.window == 0 || p.window > 100000)
        return false;
    mWindow = p.window;
    mSize = featureSize;
    mDecay = p.decay;
    mRing = arena.AllocateArray<float>(size_t{mWindow} * mSize);
    mSum = arena.AllocateArray<float>(mSize);
    mOutput = arena.AllocateArray<float>(mSize);
    if (!mRing || !mSum || !mOutput)
        return false;
    Reset();
    return true;
}

void FeatureNormaliser::Reset() {
    // The ring may keep its old vectors, since each place is written again before it is read.
    mWrite = 0;
    mFill = 0;
    mInSum = 0;
    std::memset(mSum, 0, mSize * sizeof(float));
}

bool FeatureNormaliser::Push(const float* f) {
    std::memcpy(mRing + size_t{mWrite} * mSize, f, mSize * sizeof(float));
    mWrite = (mWrite + 1) % mWindow;
    for (uint32_t i = 0; i < mSize; i++)
        mSum[i] += f[i];
    mFill++;
    mInSum++;
    const uint32_t half = mWindow / 2;
    // With a window of 5 the first output comes at the third Push: vector 0 minus the mean of
    // three. The fourth gives vector 1 minus the mean of four, and from the fifth on the mean
    // covers all five.
    if (mFill != half + 1)
        return false;

    // The vector half a window old, minus the window's mean.
    const float* centre = mRing + size_t{(mWrite + half) % mWindow} * mSize;
    const float count = static_cast<float>(mInSum);
    for (uint32_t i = 0; i < mSize; i++)
        mOutput[i] = centre[i] - mSum[i] / count;
    if (mInSum == mWindow) {
        const float* oldest = mRing + size_t{mWrite} * mSize;
        for (uint32_t i = 0; i < mSize; i++) {
            // Pulls the sum towards the centre vector: it becomes decay * sum + (1 - decay) *
            // count * centre. With decay 0.9, sum 10, count 5 and centre 4 the output is 2 and the
            // sum goes to 11.
            if (mDecay < 1.0f)
                mSum[i] += (1.0f - mDecay) * count * mOutput[i];
            // The oldest vector has to leave the sum now, because the next Push overwrites its
            // place.
            mSum[i] -= oldest[i];
        }
        mInSum--;
    }
    mFill--;
    return true;
}

// Adds up the newest mInSum vectors afresh, which sheds the rounding error and decay corrections
// gathered in mSum. The ring and the counters stay, so output goes on without a new delay.
void FeatureNormaliser::Resum() {
    std::memset(mSum, 0, mSize * sizeof(float));
    for (uint32_t v = 1; v <= mInSum; v++) {
        const float* f = mRing + size_t{(mWrite + mWindow - v) % mWindow} * mSize;
        for (uint32_t i = 0; i < mSize; i++)
            mSum[i] += f[i];
    }
}
