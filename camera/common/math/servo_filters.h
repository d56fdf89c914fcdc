// The discrete filters of the focus and stabilisation loops, and their design from the physical
// plant. Frequencies are in hertz, times in seconds. Output weights enter with a plus sign: the
// denominator z^2 + d1 z + d2 is stored as c3 = -d1, c4 = -d2.
#pragma once

#include "camera/common/math/CComplex.h"

struct sBiquadCoeff {
    float c0, c1, c2;  // x[n] to x[n-2]
    float c3, c4;      // y[n-1], y[n-2]
};

struct sBicubeCoeff {
    float c0, c1, c2, c3;  // x[n] to x[n-3]
    float c4, c5, c6;      // y[n-1] to y[n-3]
};

struct sLeadCoeff {
    float k;  // gain
    float p;  // pole
};

struct sLpf1TustinCoeff {
    float b;  // input weight
    float a;  // output weight
};

// A filter is its coefficients and its history, so a design routine can write straight into it.
struct sBiquadFilter : sBiquadCoeff {
    float x1, x2, y1, y2;
};

struct sBicubeFilter : sBicubeCoeff {
    float x1, x2, x3, y1, y2, y3;
};

struct sLeadFilter : sLeadCoeff {
    float x1, y1;
};

struct sLpf1Tustin : sLpf1TustinCoeff {
    float x1, y1;
};

struct sStateSpace2nd {
    float a11, a12, a21, a22;
    float b1, b2;
};

// G(z) = gain (z - zero1)... / ((z - pole1)...), with the gain that makes G(1) = 1.
struct sBiquadPoles {
    double gain;
    CComplex zero1, zero2;
    CComplex pole1, pole2;
};

struct sBicubePoles {
    double gain;
    CComplex zero1, zero2, zero3;
    CComplex pole1, pole2, pole3;
};

// The steps run at every sample of a control loop.

inline float CalculateBiquadFilter(float x, sBiquadFilter* f) {
    const float y = f->c0 * x + f->c1 * f->x1 + f->c2 * f->x2 + f->c3 * f->y1 + f->c4 * f->y2;
    f->x2 = f->x1;
    f->x1 = x;
    f->y2 = f->y1;
    f->y1 = y;
    return y;
}

inline float CalculateBicubeFilter(float x, sBicubeFilter* f) {
    const float y = f->c0 * x + f->c1 * f->x1 + f->c2 * f->x2 + f->c3 * f->x3 + f->c4 * f->y1 +
                    f->c5 * f->y2 + f->c6 * f->y3;
    f->x3 = f->x2;
    f->x2 = f->x1;
    f->x1 = x;
    f->y3 = f->y2;
    f->y2 = f->y1;
    f->y1 = y;
    return y;
}

inline float CalculateLeadFilter(float x, sLeadFilter* f) {
    const float y = f->k * (x - f->x1) + f->p * f->y1;
    f->x1 = x;
    f->y1 = y;
    return y;
}

inline float CalculateLpf1Tustin(float x, sLpf1Tustin* f) {
    const float y = f->b * (f->x1 + x) + f->a * f->y1;
    f->x1 = x;
    f->y1 = y;
    return y;
}

// These clear the history and keep the coefficients.
void ResetBiquadFilter(sBiquadFilter* filter);
void ResetBicubeFilter(sBicubeFilter* filter);
void ResetLeadFilter(sLeadFilter* filter);
void ResetDOBLPFFilter(sLpf1Tustin* filter);

// Models of a resonance at f0 with quality factor q, sampled every ts: by matching poles and zeros,
// by a zero-order hold, and closed by an inner loop with a discrete pole and a gain ratio.
void GetPlantRoots(float f0, float q, float ts, sBiquadPoles* plant);
void GetPlantRootsZOH(float f0, float q, float ts, sBiquadPoles* plant);
void GetPlantRootsWithInnerLoop(float f0, float q, float innerPole, float innerGain, float ts,
                                sBicubePoles* plant);

// The filter 1 / G(z).
void GetInvQuadFilterCoeffs(sBiquadPoles plant, sBiquadCoeff* coeff);
void GetInvCubicFilterCoeffs(sBicubePoles plant, sBicubeCoeff* coeff);

// The exact discrete form of x'' = -w^2 x - 2 damping w x' + w^2 u, with the state (x, x').
void C2dReso2ndOrderModel(float f0, float damping, float ts, sStateSpace2nd* model);

// Carries the inner loop's lead gain (z - 1) / (z - pole), which runs every innerTs, over to the
// sample time ts, with the same magnitude at 1 Hz.
void GetInvILLeadFilterCoeffs(float gain, float pole, float innerTs, float ts, sLeadCoeff* coeff);

// Bilinear transforms of gain tau s / (tau s + 1) and of gain / (s / (2 pi cutoff) + 1).
void GetAntidampingLeadFilterCoeffs(float gain, float tau, float ts, sLeadCoeff* coeff);
void GetFirstOrderLPFTustinFilterCoeffs(float cutoff, float gain, float ts,
                                        sLpf1TustinCoeff* coeff);

void GetAnalogFromDiscreteComplex(CComplex z, float ts, CComplex* s);

// Also returns q.
float GetFandQFromContinuousPole(CComplex s, float* frequency, float* q);

// A first-order function may start one place late. Writes nothing when den[0] and den[1] are 0.
void CopyBiquadCoeffsFromTFNumDen(const float num[3], const float den[3], sBiquadCoeff* coeff);
