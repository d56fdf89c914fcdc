#pragma once

// The classifier's spectral front end: the 2:1 decimation of the 100 Hz window, the Hamming-
// windowed spectrum, the peak picker and its valley finder, and the feature sinks that the
// classifier hands each window to: the spectral peak record and the gait band classifier.
// Spectra are 128 f32 bins of a 256-sample window; bin k stands for k × rate / 256 Hz.

#include <cstddef>
#include <cstdint>

#include "sensorhub/motion/QVUtilities.h"

using QVAxisWindow = QVWindowStats<256>;

// One window as the sinks see it: its newest sample time, rate and three axis windows.
struct QVSpectralWindow {
    uint64_t time = 0;  // µs
    int32_t rate = 0;   // samples per second: 100, 50 or 25
    uint16_t samples = 0;
    QVAxisWindow* x = nullptr;
    QVAxisWindow* y = nullptr;
    QVAxisWindow* z = nullptr;
};

using QVSpectrum = float[128];

// A consumer of the classifier's spectral windows. The classifier asks every sink of the global
// list whether it wants a window of a rate, and whether it wants the Hamming-windowed spectra; a
// sink may still be handed windows it did not want and checks the rate itself.
class QVFeatureSink {
public:
    QVFeatureSink() = default;
    QVFeatureSink(const QVFeatureSink&) = delete;

    virtual bool wantsWindow(uint32_t rate) = 0;
    virtual void computeFeatures(const QVSpectralWindow& window, const float* x, const float* y,
                                 const float* z, const float* sum) = 0;
    virtual bool wantsAlternateSpectrum(uint32_t) { return false; }

    QVFeatureSink* next = nullptr;
    bool linked = false;

protected:
    ~QVFeatureSink() = default;
};

// The sinks, most recently linked first; a sink is linked once and never unlinked.
extern QVFeatureSink* gQVFeatureSinks;
void QV_link_feature_sink(QVFeatureSink* sink);

struct QVSpectralPeak {
    float frequency = 0;  // Hz
    float magnitude = 0;  // the bin's value
    float quality = 0;    // 0..1: how far the flanks fall below the peak
};
static_assert(sizeof(QVSpectralPeak) == 12);

struct QVPeakList {
    QVSpectralPeak peaks[6];  // strongest first; unused entries zero
};
struct QVPeakSet {
    QVPeakList axes[4];  // x, y, z, sum
};
static_assert(sizeof(QVPeakSet) == 288);

// The half-band filter of the 2:1 decimation, from its centre outward (41 taps).
extern const float kQVDecimationTaps[21];

// Appends to the 50 Hz windows the decimated samples of the newest 2n samples of the 100 Hz
// windows. The filter delays by 20 source samples; the first 40 of a window pass unfiltered.
void QV_decimate(QVAxisWindow* const source[3], QVAxisWindow* const out[3], uint32_t n);

// The amplitude spectrum of the window's samples, oldest first, under a Hamming window.
void QV_windowed_spectrum(const QVAxisWindow& window, float out[128]);

// How far a peak's flank reaches from bin b in direction d (−1 or +1): `first` is where the flank
// stops falling steeply, `end` where it stops falling at all. Stays within bins 0..127. Returns
// the largest drop between neighbouring bins. The caller clears both indexes.
float QV_valley_search(uint32_t* first, uint32_t* end, int d, const float* spectrum, uint32_t b,
                       int32_t rate);

// Up to six peaks of the spectrum between fmin and fmax (Hz), strongest first, each graded
// against the valleys at its flanks; `floor` < 0 picks a floor by rate and frequency.
QVPeakList QV_pick_peaks(const float* spectrum, int32_t rate, float fmin, float fmax, float floor,
                         float minimumQuality);

// The strongest peaks of each axis and of the sum, per window rate, and two band amplitudes of
// the 50 Hz sum spectrum. The step detector reads it by the offsets asserted below.
struct QVSpectralRecord {
    float lowBand = 0;   // 50 Hz windows: Σ √S over 0.4 … 3 Hz, × 0.25
    float highBand = 0;  // 50 Hz windows: Σ √S over 3 … 9 Hz, × 0.25
    QVPeakSet set100;
    QVPeakSet set50;
    QVPeakSet set25;
    const void* valleyFinder = nullptr;
    float lowestFrequency = 0.4f;    // Hz
    float highestFrequency = 12.0f;  // Hz
};
// Offsets within the sink, whose vtable and link take the first 16 bytes.
static_assert(16 + offsetof(QVSpectralRecord, lowBand) == 16);
static_assert(16 + offsetof(QVSpectralRecord, highBand) == 20);
static_assert(16 + offsetof(QVSpectralRecord, set100) == 24);
static_assert(16 + offsetof(QVSpectralRecord, set50) == 312);
static_assert(16 + offsetof(QVSpectralRecord, set25) == 600);
static_assert(16 + offsetof(QVSpectralRecord, valleyFinder) == 888);
static_assert(16 + offsetof(QVSpectralRecord, lowestFrequency) == 896);
static_assert(16 + offsetof(QVSpectralRecord, highestFrequency) == 900);

class QVSpectralPeaks final : public QVFeatureSink {
public:
    bool wantsWindow(uint32_t) override { return true; }
    void computeFeatures(const QVSpectralWindow& window, const float* x, const float* y,
                         const float* z, const float* sum) override;

    QVSpectralRecord record;
};

// Sorts a 100 Hz window into one of four gait bands (3 = none) in a high or low energy regime;
// together they pick the step detector's stride model.
struct QVGaitBandState {
    uint32_t band = 3;
    uint32_t regime = 0;                                            // 1 high, 0 low
    uint32_t ranges[4][2] = {{1, 4}, {5, 20}, {21, 127}, {1, 15}};  // A, B, C and 1..15
    float cadence = 0;       // steps per second, written by the step detector
    float axisMean[3] = {};  // g, written by the step detector
    float threeWay[3] = {};
    float twoWay = 0;
};
static_assert(16 + offsetof(QVGaitBandState, ranges) == 24);
static_assert(16 + offsetof(QVGaitBandState, cadence) == 56);
static_assert(16 + offsetof(QVGaitBandState, threeWay) == 72);
static_assert(16 + offsetof(QVGaitBandState, twoWay) == 84);

// The band of one window from its spectra; the state's cadence and means are inputs.
void QV_gait_bands(QVGaitBandState& state, const float* x, const float* y, const float* sum);

class QVGaitBands final : public QVFeatureSink {
public:
    bool wantsWindow(uint32_t rate) override { return rate == 100; }
    void computeFeatures(const QVSpectralWindow& window, const float* x, const float* y,
                         const float* z, const float* sum) override;

    QVGaitBandState state;
};
