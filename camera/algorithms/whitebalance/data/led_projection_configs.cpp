// The built-in tunings of the two-LED flash modules. The Classic set is measured; the matrices,
// CCM coefficients and polynomials of the Deep Red, Q59 dual-flash and Display sets are stand-ins
// (the Classic set's) until their modules are characterised. The Q376 set's white point, ellipse
// and CCM are constants.
#include "camera/algorithms/whitebalance/CDualLEDsWhitePointProjector.h"

namespace {

// Stored row by row. Its product with kXyzToRgb is the identity: the first row with the first
// column gives 1.0908 - 0.0653 - 0.0255 = 1. The two must therefore change together.
constexpr float kRgbToXyz[9] = {1.347798f,  0.131165f, 0.16873f,   0.45938f, 0.828682f,
                                -0.272102f, 0.104845f, -0.441136f, 2.019011f};
constexpr float kXyzToRgb[9] = {0.809322f, -0.176789f, -0.091461f, -0.498189f, 1.408825f,
                                0.231502f, -0.150877f, 0.316996f,  0.550622f};

constexpr sFlashCcmCoefficients kClassicCcm[6] = {
    {2.494755f, -0.095775f, 2.100426f, -0.124424f, -2.741717f},
    {-2.654995f, 0.259742f, -2.026661f, 0.080666f, 4.964319f},
    {-0.686269f, -0.052834f, -1.869647f, 0.179965f, 2.119077f},
    {0.630017f, 0.07756f, 0.937256f, -0.30483f, -1.716819f},
    {9.315844f, -0.341595f, -2.824229f, -1.270615f, -12.107416f},
    {-7.95805f, 0.370534f, 3.140922f, 1.181131f, 11.193438f},
};

// In the order Set() deals them out: white point x and y, axes A and B, cosine and sine. Within a
// row the constant term stands last, as Constant() shows.
constexpr sMixRatioPolynomial kClassicPolynomials[6] = {
    {{0.025742f, -0.045532f, 0.214657f, -0.264129f, 0.258054f, 0.33014f}},
    {{0.017557f, -0.046495f, 0.145353f, -0.157635f, 0.155217f, 0.35288f}},
    {{0.441451f, -1.026164f, 0.909925f, -0.390298f, 0.074457f, 0.005519f}},
    {{-1.160954f, 2.135185f, -1.237393f, 0.162519f, 0.052881f, 0.026347f}},
    {{0.094657f, 3.402854f, -7.574498f, 6.088737f, -2.198222f, 0.931337f}},
    {{9.432617f, -26.350843f, 28.20476f, -14.556067f, 3.717498f, 0.388961f}},
};

constexpr sThreePointCurvePairs kLuxRatioWeight = {{{0.2f, 1.0f}, {0.5f, 0.5f}, {1.0f, 0.25f}}};
constexpr sThreePointCurvePairs kDistanceWeight = {
    {{0.0f, 1.0f}, {0.0018f, 0.5f}, {0.0036f, 0.3f}}};
constexpr sThreePointCurvePairs kExponent = {{{0.2f, 0.5f}, {0.5f, 0.75f}, {1.0f, 1.0f}}};
constexpr sThreePointCurvePairs kMixRatioCurve = {{{0.0f, 0.0f}, {0.3f, 0.05f}, {0.45f, 0.2f}}};

// A polynomial that gives the same value at every mix ratio.
constexpr sMixRatioPolynomial Constant(float value) {
    return {{0, 0, 0, 0, 0, value}};
}

// Here the constant comes first, unlike in the polynomials. The unnamed int only tells the two
// overloads apart, since a return type cannot.
constexpr sFlashCcmCoefficients Constant(float value, int) {
    return {value, 0, 0, 0, 0};
}

// Starts each set from the Classic matrices, CCM rows and polynomials, so that callers give only
// what differs. Being constexpr, it lets the tables below be constant-initialised.
constexpr sDualLEDsWhitePointProjectionConfig Set(sThreePointCurvePairs luxRatio,
                                                  sThreePointCurvePairs distance,
                                                  sThreePointCurvePairs exponent, uint8_t flags) {
    sDualLEDsWhitePointProjectionConfig c{};
    for (size_t i = 0; i < 9; ++i) {
        c.rgbToXyz[i] = kRgbToXyz[i];
        c.xyzToRgb[i] = kXyzToRgb[i];
    }
    for (size_t i = 0; i < 6; ++i) {
        c.ccm[i] = kClassicCcm[i];
    }
    c.whitePointX = kClassicPolynomials[0];
    c.whitePointY = kClassicPolynomials[1];
    c.axisA = kClassicPolynomials[2];
    c.axisB = kClassicPolynomials[3];
    c.cosine = kClassicPolynomials[4];
    c.sine = kClassicPolynomials[5];
    c.luxRatioWeight = luxRatio;
    c.distanceWeight = distance;
    c.exponent = exponent;
    c.mixRatioCurve = kMixRatioCurve;
    // One flag drives both switches: 0 for Classic, 1 for the other sets.
    c.limitByFlashState = flags;
    c.moveCcm = flags;
    return c;
}

constexpr sDualLEDsWhitePointProjectionConfig Q376() {
    sDualLEDsWhitePointProjectionConfig c =
        Set({{{0.2f, 1.0f}, {0.5f, 0.5f}, {1.0f, 0.1f}}},
            {{{0.0f, 1.0f}, {0.0018f, 0.5f}, {0.0036f, 0.2f}}}, kExponent, 1);
    c.whitePointX = Constant(0.34813f);
    c.whitePointY = Constant(0.3748f);
    c.axisA = Constant(0.00464f);
    c.axisB = Constant(0.01799f);
    // Cosine and sine must belong to one angle: 0.88549 squared plus 0.46466 squared is 1.
    c.cosine = Constant(0.88549f);
    c.sine = Constant(0.46466f);
    const float ccm[6] = {1.48452f, -0.54332f, -0.13532f, -0.19595f, -0.46924f, 1.45257f};
    for (size_t i = 0; i < 6; ++i) {
        c.ccm[i] = Constant(ccm[i], 0);
    }
    return c;
}

}  // namespace

// The exponent curve is flat at 1.
constinit const sDualLEDsWhitePointProjectionConfig _ledWhitePointProjectionConfigClassic =
    Set(kLuxRatioWeight, kDistanceWeight, {{{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}}}, 0);
constinit const sDualLEDsWhitePointProjectionConfig _ledWhitePointProjectionConfigDeepRed =
    Set(kLuxRatioWeight, kDistanceWeight, kExponent, 1);
constinit const sDualLEDsWhitePointProjectionConfig _ledWhitePointProjectionConfigQ59DualFlash =
    Set(kLuxRatioWeight, kDistanceWeight, kExponent, 1);
// The distance curve is twice as long as the common one, so the weight is still 0.5 at 0.0036,
// where the others are at 0.3 or less.
constinit const sDualLEDsWhitePointProjectionConfig _ledWhitePointProjectionConfigDisplay =
    Set(kLuxRatioWeight, {{{0.0f, 1.0f}, {0.0036f, 0.5f}, {0.0072f, 0.3f}}}, kExponent, 1);
constinit const sDualLEDsWhitePointProjectionConfig _ledWhitePointProjectionConfigQ376 = Q376();
