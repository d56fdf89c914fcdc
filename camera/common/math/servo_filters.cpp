/*
 * Turns physical descriptions of a resonance, an inner loop or a simple analogue lead or low-pass
 * into the coefficients that the inline filter steps of the header run on. An inverse filter takes
 * two stages: a GetPlantRoots routine fills in the zeros, poles and gain of the sampled plant, and
 * the GetInv routine of the same order expands them into weights. The state-space model and the
 * zero-order-hold roots come from one shared transition matrix, so they describe the same motion.
 * Design routines write coefficients and leave a filter's history alone; the Reset functions do
 * the opposite.
 */
#include "camera/common/math/servo_filters.h"

#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

float Single(double value) {
    return static_cast<float>(value);
}

CComplex Discretise(CComplex s, float ts) {
    return CComplex::DoExp(s * CComplex{ts, 0});
}

// Both zeros must already be in the plant, because the gain that makes G(1) = 1 is worked out from
// them as well as from the poles. Below damping 1 the square root is imaginary and the poles are a
// conjugate pair; from 1 upwards they are real.
void ResonancePolesSet(double omega, double damping, float ts, sBiquadPoles* plant) {
    const CComplex centre{-damping * omega, 0};
    const CComplex spread = CComplex::DoSqrt(damping * damping - 1) * omega;
    plant->pole1 = Discretise(centre + spread, ts);
    plant->pole2 = Discretise(centre - spread, ts);
    plant->gain =
        ((plant->pole1 - 1) * (plant->pole2 - 1) / ((plant->zero1 - 1) * (plant->zero2 - 1)))
            .GetReal();
}

// How the resonance's state moves in one sample.
struct Transition {
    double a11, a12, a21, a22;
    double b1, b2;
};

Transition TransitionCompute(double omega, double damping, float ts) {
    // Imaginary when overdamped; the cosine and sine / r stay real.
    const CComplex r = CComplex::DoSqrt(1 - damping * damping);
    const CComplex angle = r * (omega * ts);
    const double cosine = CComplex::DoCosine(angle).GetReal();
    const bool critical = r.GetAbs() == 0;
    // At damping 1 the sine and r are both zero, so the limit of sin(r w ts) / r, which is w ts,
    // replaces the quotient.
    const double sineOverR = critical ? omega * ts : (CComplex::DoSine(angle) / r).GetReal();
    const double decay = std::exp(-omega * ts * damping);

    const double a11 = decay * (cosine + sineOverR * damping);
    const double a12 = decay * sineOverR / omega;
    const double a21 = -omega * decay * sineOverR;
    const double a22 = decay * (cosine - sineOverR * damping);
    // Under a constant unit input the state (1, 0) is at rest and must map to itself, hence a11 +
    // b1 = 1 and a21 + b2 = 0.
    return {a11, a12, a21, a22, 1 - a11, -a21};
}

// The roots of s^3 + a2 s^2 + a1 s + a0, by Cardano's formula.
std::array<CComplex, 3> CubicRoots(double a2, double a1, double a0) {
    // The discriminant is formed at 1 / kScale^2 of its size.
    constexpr double kScale = 100;
    const double m = a1 / kScale;
    const double o = a0 / kScale;
    const double h = a2 * a2 * a2 / kScale;
    const double discriminant =
        a2 * a2 * m * m + (o * 18 * a2 * m - o * 4 * h) - 4 * m * m * a1 - 27 * o * o;

    // For s^3 + 6 s^2 + 11 s + 6, delta0 is 3, delta1 is 0 and the unscaled discriminant is 4, so
    // root is 10.39i and c is 1.5 + 0.87i. delta0 / c is then the conjugate of c, and the first
    // solution is -(3 + 6) / 3 = -3.
    const CComplex delta0{a2 * a2 - 3 * a1, 0};
    const double delta1 = a0 * 27 + h * 2 * kScale + a2 * -9 * a1;
    // The square root of a discriminant held at 1 / kScale^2 needs one factor kScale to match
    // delta1, which is at full size.
    const CComplex root = CComplex::DoSqrt(-27 * discriminant) * kScale;
    const CComplex c = CComplex::DoPow((root + delta1) / 2, 1.0 / 3);
    const CComplex third{-0.5, std::numbers::sqrt3 * 0.5};

    const auto solve = [&](CComplex u) { return (u + delta0 / u + a2) * (-1.0 / 3); };
    return {solve(c), solve(third * c), solve(CComplex::DoPow(third, 2) * c)};
}

}  // namespace

// With the history at zero, the next step returns c0 times its input.
void ResetBiquadFilter(sBiquadFilter* filter) {
    filter->x1 = filter->x2 = 0;
    filter->y1 = filter->y2 = 0;
}

void ResetBicubeFilter(sBicubeFilter* filter) {
    filter->x1 = filter->x2 = filter->x3 = 0;
    filter->y1 = filter->y2 = filter->y3 = 0;
}

void ResetLeadFilter(sLeadFilter* filter) {
    filter->x1 = filter->y1 = 0;
}

void ResetDOBLPFFilter(sLpf1Tustin* filter) {
    filter->x1 = filter->y1 = 0;
}

// The zero at 0 raises the numerator to the degree of the denominator, so the inverse filter needs
// no future input. Both zeros are set before the call, which reads them for the gain.
void GetPlantRoots(float f0, float q, float ts, sBiquadPoles* plant) {
    plant->zero1 = {-1, 0};
    plant->zero2 = {0, 0};
    ResonancePolesSet(Single(f0 * kTwoPi), 0.5f / q, ts, plant);
}

void GetPlantRootsZOH(float f0, float q, float ts, sBiquadPoles* plant) {
    const double omega = f0 * kTwoPi;
    const double damping = 0.5 / q;
    const Transition step = TransitionCompute(omega, damping, ts);
    // The numerator from input to position is b1 (z - a22) + a12 b2, and this is its root. It
    // needs a b1 other than zero.
    plant->zero1 = {step.a22 - step.a12 * step.b2 / step.b1, 0};
    plant->zero2 = {0, 0};
    ResonancePolesSet(omega, damping, ts, plant);
}

void GetPlantRootsWithInnerLoop(float f0, float q, float innerPole, float innerGain, float ts,
                                sBicubePoles* plant) {
    constexpr float kBilinearFactor = 10000;  // twice the inner loop's sample rate
    constexpr double kInnerGainScale = 1.325;

    const float omega = Single(f0 * kTwoPi);
    const float stiffness = omega * omega;
    const float friction = (0.5f / q + 0.5f / q) * omega;
    const float pole = (innerPole + 1) * kBilinearFactor / (1 - innerPole);
    // Feedback through K s / (s + pole), with K the scaled inner gain, makes the denominator (s^2
    // + friction s + stiffness)(s + pole) + stiffness K s. Multiplied out, K enters the s term
    // alone.
    const float a1 = stiffness + friction * pole + stiffness * Single(innerGain * kInnerGainScale);
    const auto roots = CubicRoots(double{friction} + pole, a1, double{stiffness} * pole);

    plant->zero1 = {std::exp(-double{pole} * ts), 0};
    plant->zero2 = {-1, 0};
    plant->zero3 = {0, 0};
    plant->pole1 = Discretise(roots[0], ts);
    plant->pole2 = Discretise(roots[1], ts);
    plant->pole3 = Discretise(roots[2], ts);
    // The minus sign comes from three pole factors standing over two zero factors, each written as
    // (r - 1) instead of (1 - r). The zero at 0 contributes a factor of 1 and is left out.
    plant->gain = -((plant->pole1 - 1) * (plant->pole2 - 1) * (plant->pole3 - 1) /
                    ((plant->zero1 - 1) * (plant->zero2 - 1)))
                       .GetReal();
}

// Inverting swaps the roles: the plant's poles give the input weights and its zeros the output
// weights. With the zeros -1 and 0 from GetPlantRoots, c3 is -1 and c4 is 0. The gain must not be
// zero.
void GetInvQuadFilterCoeffs(sBiquadPoles plant, sBiquadCoeff* coeff) {
    coeff->c0 = Single(1 / plant.gain);
    coeff->c1 = Single(-(plant.pole1 + plant.pole2).GetReal() / plant.gain);
    coeff->c2 = Single((plant.pole1 * plant.pole2).GetReal() / plant.gain);
    coeff->c3 = Single((plant.zero1 + plant.zero2).GetReal());
    coeff->c4 = Single(-(plant.zero1 * plant.zero2).GetReal());
}

void GetInvCubicFilterCoeffs(sBicubePoles plant, sBicubeCoeff* coeff) {
    // (z - a)(z - b)(z - c) is z^3 - sum z^2 + pairs z - product. The input weights keep these
    // signs, and the output weights take them reversed.
    struct Symmetric {
        float sum, pairs, product;
    };
    const auto expand = [](CComplex a, CComplex b, CComplex c) {
        return Symmetric{Single((a + b + c).GetReal()), Single((a * b + a * c + b * c).GetReal()),
                         Single((a * b * c).GetReal())};
    };
    const Symmetric poles = expand(plant.pole1, plant.pole2, plant.pole3);
    const Symmetric zeros = expand(plant.zero1, plant.zero2, plant.zero3);
    coeff->c0 = Single(1 / plant.gain);
    coeff->c1 = Single(-poles.sum / plant.gain);
    coeff->c2 = Single(poles.pairs / plant.gain);
    coeff->c3 = Single(-poles.product / plant.gain);
    coeff->c4 = zeros.sum;
    coeff->c5 = -zeros.pairs;
    coeff->c6 = zeros.product;
}

void C2dReso2ndOrderModel(float f0, float damping, float ts, sStateSpace2nd* model) {
    // Narrowing waits until here because b1 = 1 - a11 is small for a short ts, and forming it from
    // an already rounded a11 would lose digits.
    const Transition step = TransitionCompute(f0 * kTwoPi, damping, ts);
    *model = {Single(step.a11), Single(step.a12), Single(step.a21),
              Single(step.a22), Single(step.b1),  Single(step.b2)};
}

void GetInvILLeadFilterCoeffs(float gain, float pole, float innerTs, float ts, sLeadCoeff* coeff) {
    constexpr float kOneHertz = static_cast<float>(kTwoPi);
    // Undoes the bilinear transform of the inner loop: a pole of 0.9 at an innerTs of 0.0002 gives
    // 10000 * -0.1 / 1.9 = -526 per second. At a ts of 0.0005 that becomes p = exp(-0.263) =
    // 0.769.
    const float analogPole = 2 / innerTs * (pole - 1) / (pole + 1);
    coeff->p = Single(std::exp(double{analogPole} * ts));

    const CComplex s{0, kOneHertz};
    const double wanted = (s * (2 * gain / (pole + 1)) / (s - analogPole)).GetAbs();
    const CComplex z = CComplex::DoExp({0, ts * kOneHertz});
    const double unscaled = ((z - 1) / (z - coeff->p)).GetAbs();
    coeff->k = Single(wanted) / Single(unscaled);
}

// A tau of 0.01 and a ts of 0.001 give k = 0.952 gain and p = 0.905.
void GetAntidampingLeadFilterCoeffs(float gain, float tau, float ts, sLeadCoeff* coeff) {
    coeff->k = 2 * gain * tau / (2 * tau + ts);
    coeff->p = (2 * tau - ts) / (2 * tau + ts);
}

void GetFirstOrderLPFTustinFilterCoeffs(float cutoff, float gain, float ts,
                                        sLpf1TustinCoeff* coeff) {
    // Twice the time constant 1 / (2 pi cutoff). For a steady input the output settles at 2 b / (1
    // - a) times it, which works out to gain.
    const float twoTau = 2 * Single(0.5 / (cutoff * std::numbers::pi));
    coeff->b = gain * ts / (twoTau + ts);
    coeff->a = (twoTau - ts) / (twoTau + ts);
}

// Computes s = ln(z) / ts. The angle from atan2 stays within half a turn, so an imaginary part
// beyond pi / ts comes back folded into that range.
void GetAnalogFromDiscreteComplex(CComplex z, float ts, CComplex* s) {
    const double re = z.GetReal();
    const double im = z.GetImaginary();
    *s = {Single(0.5 * std::log(re * re + im * im) / ts), Single(std::atan2(im, re) / ts)};
}

// The sine of that arc tangent is |re| / |s|, so q is |s| / (2 |re|): -30 + 40i gives 0.5 / 0.6 =
// 0.83. A real pole other than zero gives 0.5, and the sign of the real part has no effect.
float GetFandQFromContinuousPole(CComplex s, float* frequency, float* q) {
    const double re = Single(s.GetReal());
    const double im = Single(s.GetImaginary());
    *frequency = Single(std::sqrt(re * re + im * im) / kTwoPi);
    *q = Single(0.5 / std::sin(std::atan(std::fabs(re) / std::fabs(im))));
    return *q;
}

void CopyBiquadCoeffsFromTFNumDen(const float num[3], const float den[3], sBiquadCoeff* coeff) {
    if (std::fabs(den[0]) > 0) {
        const float g = 1 / den[0];
        *coeff = {num[0] * g, num[1] * g, num[2] * g, -den[1] * g, -den[2] * g};
    } else if (std::fabs(den[1]) > 0) {
        // The function starts one place late, so everything moves up by one: num {0, 2, 1} over
        // den {0, 4, -2} gives c0 = 0.5, c1 = 0.25 and c3 = 0.5. num[0] is ignored here.
        const float g = 1 / den[1];
        *coeff = {num[1] * g, num[2] * g, 0, -den[2] * g, 0};
    }
}
