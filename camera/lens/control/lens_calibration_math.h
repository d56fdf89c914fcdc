#pragma once

// The arithmetic of the lens module calibrations, apart from the devices: the resonance of a
// step response, the damping gel's two-pole fit, the step edge of an end-stop sweep and the
// running fit of the lens's rest position against gravity.

#include <cmath>
#include <cstdint>

namespace lens_cal {

// Running mean and sum of squared deviations.
struct Welford {
    double mean = 0, m2 = 0;
    uint32_t n = 0;
    void Add(double x) {
        n++;
        const double d = x - mean;
        mean += d / n;
        m2 += d * (x - mean);
    }
    // The calibrations' RMS: the sum of squares over one less than the window's 300 samples.
    double Rms() const { return std::sqrt(m2 / 299); }
};

// The natural frequency (Hz, 1 kHz samples) from the first peak and trough of a step response
// y[0..63] (1/256 um, y[0] the rest level p0, p1 the final level). False when the response has
// no peak with two neighbours or its peaks give no decay.
bool FrequencyFromPeaks(const int32_t* y, int32_t p0, int32_t p1, float* frequency);

// How the spectrum's bins are searched for the zero crossing of the real part.
struct SpectrumRule {
    int half;        // bins on either side of the centre
    bool focusWalk;  // the focus actuator's walk up to bin 40; else the stabiliser's
};
inline constexpr SpectrumRule kFocusSpectrum{30, true};
inline constexpr SpectrumRule kOisSpectrum{20, false};

struct Resonance {
    bool found = false;
    float frequency = 0;  // Hz
    float gain = 0;
};
// The resonance from the spectrum of the step's impulse response y[0..399] (y[0] = p0), on a grid
// of 1000/4096 Hz around `centre`.
Resonance ResonanceFromSpectrum(const int32_t* y, int32_t p0, int32_t p1, float centre,
                                const SpectrumRule& rule);

// The damping gel's two-pole fit of a step response samples[0..n-1] (1/256 um) between the levels
// p0 and p1, against a second-order model of the nominal frequency (Hz) and gain (taken as its
// quality factor). out: smaller pole, larger pole, residue of the smaller, of the larger.
// 0 on success, 1 when the poles are complex or outside the unit circle.
int GelFit(const float* samples, int n, float p0, float p1, float nominalFrequency,
           float nominalGain, float out[4]);

// The running least-squares fit p = a + b x of the lens's rest position p (um) against
// x = 1 - gravity z, kept as means over all calibrations.
struct GravityFit {
    float m00 = 0, m01 = 0, m10 = 0, m11 = 0, r0 = 0, r1 = 0;
    uint32_t n = 0;
    // A fit without points starts from the two the module's calibration gives: the neutral
    // position `neutralUm` face up (x = 0) and that plus the gravity term face down (x = 2).
    void Prime(float neutralUm, float gravityTermUm);
    void Add(float x, float p);
    // a and b of the fit; a determinant near zero is taken as 1e-5.
    void Solve(float* a, float* b) const;
};

// The edge filter of an end-stop sweep: out[j] (j < n) is the step kernel's response at sample j
// divided by `divisor`. `out` holds n values; n at most 200.
void EdgeFilter(const float* v, int n, float divisor, float* out);
// The index of the edge in the filtered sweep: the first sample from 10 on that crosses a quarter
// of the sum of the extremes, plus the kernel's lead of 10; -1 when none crosses or the index
// would lie outside the sweep.
int EdgeIndex(const float* out, int n);

}  // namespace lens_cal
