/*
 * Checks the projector against a second implementation in double precision and against values
 * worked out by hand. Oracle repeats the whole calculation: its constructor mirrors ParamInit and
 * Project mirrors WhitePointProject, so a change to the model has to be made in both places. The
 * table-driven test compares the two over several configurations, while the others pin single
 * properties: a point that stays put, a point that lands on a vertex, the choice of configuration,
 * calibrated LEDs and zero input. Tolerances leave room for the float arithmetic of the projector.
 */
#include "camera/algorithms/whitebalance/CDualLEDsWhitePointProjector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Config = sDualLEDsWhitePointProjectionConfig;

// The projection in double precision, written from the model rather than from the engine's code:
// the ellipse is tested and the polygon searched in the rotated frame, the curves evaluated
// piecewise.
struct Oracle {
    // Held by reference, so the configuration passed to the constructor must outlive the oracle.
    const Config& config;
    double cx, cy, a, b, c, s, strength;

    // Sums explicit powers instead of using Horner's scheme. At r = 0 the last term still counts,
    // because std::pow(0, 0) is 1, and the sum is c[5].
    static double Poly(const sMixRatioPolynomial& p, double r) {
        double sum = 0;
        for (int i = 0; i < 6; ++i) {
            sum += p.c[i] * std::pow(r, 5 - i);
        }
        return sum;
    }

    // Weights the two end values by 1 - t and t, where the projector adds a scaled difference to
    // the first one. A value equal to the middle point's x belongs to the second segment in both.
    static double Curve(const sThreePointCurvePairs& q, double v) {
        int k = v < q.point[1][0] ? 0 : 1;
        double span = double(q.point[k + 1][0]) - q.point[k][0];
        // Two points with the same x would divide by zero; t = 0 then selects the left point's
        // value.
        double t = span == 0 ? 0 : std::clamp((v - q.point[k][0]) / span, 0.0, 1.0);
        return std::clamp(q.point[k][1] * (1 - t) + q.point[k + 1][1] * t, 0.0, 1.0);
    }

    static std::array<double, 3> Mul(const float* m, std::array<double, 3> v) {
        std::array<double, 3> r{};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                r[i] += double(m[i * 3 + j]) * v[j];
            }
        }
        return r;
    }

    // The mix ratio is capped at 1 here as in ParamInit, so a mix of 1.7 is evaluated as 1. A null
    // or invalid calibration leaves the polynomial values in place.
    Oracle(const Config& cfg, double strengthIn, double mix, const sPerModuleLEDCalibData* cal)
        : config(cfg), strength(strengthIn) {
        double r = std::min(mix, 1.0);
        cx = Poly(cfg.whitePointX, r);
        cy = Poly(cfg.whitePointY, r);
        a = Poly(cfg.axisA, r);
        b = Poly(cfg.axisB, r);
        c = Poly(cfg.cosine, r);
        s = Poly(cfg.sine, r);
        if (cal != nullptr && cal->valid) {
            auto x1 = Mul(cfg.rgbToXyz, {cal->led1RedOverGreen, 1, cal->led1BlueOverGreen});
            auto x2 = Mul(cfg.rgbToXyz, {cal->led2RedOverGreen, 1, cal->led2BlueOverGreen});
            // The sums are divisors without a guard against 0, so calibration data given to the
            // oracle must have a nonzero X + Y + Z.
            double s1 = x1[0] + x1[1] + x1[2];
            double s2 = x2[0] + x2[1] + x2[2];
            cx = (1 - r) * x1[0] / s1 + r * x2[0] / s2;
            cy = (1 - r) * x1[1] / s1 + r * x2[1] / s2;
            // Only the centre and the axes change under calibration; c and s keep their polynomial
            // values.
            a = std::max(0.01, a / 4);
            b = std::max(0.01, b / 4);
        }
    }

    // The white point (px, py) is returned beside the outputs that WhitePointProject also
    // delivers.
    struct Result {
        double gR, gB, fR, fB, weight, px, py;
        std::array<double, 9> ccm;
    };

    // l holds the lux words in the argument order of WhitePointProject: flash lux, state A, state
    // B, lux, low lux, high lux. Both gains must be nonzero, since their reciprocals are taken
    // unguarded.
    Result Project(std::array<uint32_t, 6> l, double gR, double gB, std::array<double, 9> ccm) {
        auto xyz = Mul(config.rgbToXyz, {1 / gR, 1, 1 / gB});
        double sum = xyz[0] + xyz[1] + xyz[2];
        double wx = xyz[0] / sum, wy = xyz[1] / sum, Y = xyz[1];
        double u = c * (wx - cx) - s * (wy - cy);
        double v = s * (wx - cx) + c * (wy - cy);
        if (4 * ((u / a) * (u / a) + (v / b) * (v / b)) > 1) {
            // The exact value of the 0.433013 in the projector's table: half the cosine of 30
            // degrees.
            const double h = std::sqrt(3.0) / 4;
            const double ring[13][2] = {{-0.5, 0},  {-h, -0.25}, {-0.25, -h}, {0, -0.5}, {0.25, -h},
                                        {h, -0.25}, {0.5, 0},    {h, 0.25},   {0.25, h}, {0, 0.5},
                                        {-0.25, h}, {-h, 0.25},  {-0.5, 0}};
            // Starting from infinity lets the first segment win without a special case.
            double best = INFINITY, bu = 0, bv = 0;
            for (int i = 0; i < 12; ++i) {
                double ax = a * ring[i][0], ay = b * ring[i][1];
                double ex = a * ring[i + 1][0] - ax, ey = b * ring[i + 1][1] - ay;
                double t =
                    std::clamp(((u - ax) * ex + (v - ay) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
                double d = std::hypot(u - ax - t * ex, v - ay - t * ey);
                // The strict comparison keeps the earlier segment on a tie, matching the
                // projector's rule.
                if (d < best) {
                    best = d;
                    bu = ax + t * ex;
                    bv = ay + t * ey;
                }
            }
            u = bu;
            v = bv;
        }
        double px = cx + c * u + s * v, py = cy - s * u + c * v;
        // A flash lux of 0 against 300 gives 1/300, not 0, because the numerator is at least 1;
        // two zeros give 1.
        auto ratio = [](double n, double d) {
            double div = std::max(n, d);
            return std::max(n, 1.0) / (div == 0 ? 1 : div);
        };
        double F = ratio(l[0], l[3]);
        if (config.limitByFlashState) {
            double num = l[2] == 0 ? 0.2 : l[2] == 1 ? 0.4 : double(l[2]);
            double div = std::max<double>(l[2], l[5]);
            // For words {800, 50, 1, 100, 200, 0} the candidates are 800/800 = 1, 50/200 = 0.25
            // and 0.4/1 = 0.4, so F becomes 0.25.
            F = std::min({F, ratio(l[1], l[4]), num / (div == 0 ? 1 : div)});
        }
        double D = (wx - px) * (wx - px) + (wy - py) * (wy - py);
        double K = strength * std::pow(Curve(config.distanceWeight, D), Curve(config.exponent, F)) *
                   Curve(config.luxRatioWeight, F);
        // Y is captured from the ambient white point. It scales all three components alike and so
        // drops out of both ratios.
        auto gains = [&](double x, double y, double* r, double* bl) {
            auto rgb = Mul(config.xyzToRgb, {x * Y / y, Y, (1 - x - y) * Y / y});
            *r = rgb[1] / rgb[0];
            *bl = rgb[1] / rgb[2];
        };
        Result out{};
        out.weight = K;
        out.px = px;
        out.py = py;
        gains(px, py, &out.fR, &out.fB);
        gains((1 - K) * wx + K * px, (1 - K) * wy + K * py, &out.gR, &out.gB);
        out.ccm = ccm;
        if (config.moveCcm) {
            double f[6];
            for (int i = 0; i < 6; ++i) {
                const auto& q = config.ccm[i];
                f[i] = q.constant + q.inverseX / px + q.x * px + q.inverseY / py + q.y * py;
            }
            double flash[9] = {
                f[0], f[1], 1 - f[0] - f[1], f[2], 1 - f[2] - f[3], f[3], 1 - f[4] - f[5],
                f[4], f[5]};
            // The cap applies to the matrix alone; the gains above use the full K.
            double share = std::min(K, 0.4);
            for (int i = 0; i < 9; ++i) {
                out.ccm[i] = (1 - share) * ccm[i] + share * flash[i];
            }
        }
        return out;
    }
};

// With an identity on entry, an entry of the result differs from 0 or 1 only by the flash matrix's
// share.
constexpr std::array<double, 9> kIdentityCcm = {1, 0, 0, 0, 1, 0, 0, 0, 1};

struct Case {
    const char* name;
    const Config* config;
    float strength;
    float mix;
    bool calibrated;
    std::array<uint32_t, 6> lux;  // flash lux, flash states a and b, lux, low and high lux
    float gainR;
    float gainB;
};

// The second value marks the data as valid, and the last four are the red/green and blue/green
// ratios of the LEDs.
constexpr sPerModuleLEDCalibData kCalibration = {1, true, 0.55f, 0.45f, 0.9f, 0.7f};

// Runs both implementations on the same inputs and compares the centre, weight, gains and matrix.
TEST(DualLEDsWhitePointProjector, MatchesTheDoublePrecisionProjection) {
    // The lux words vary which ratio is smallest. In the case with state b at 300 and high lux at
    // 600, the ratios are 1, 1 and 0.5, so state b decides wherever the configuration applies the
    // limits.
    const Case cases[] = {
        {"classic, warm ambient",
         &_ledWhitePointProjectionConfigClassic,
         1,
         0.3f,
         false,
         {400, 0, 0, 100, 0, 0},
         0.5f,
         0.8f},
        {"classic, no flash lux",
         &_ledWhitePointProjectionConfigClassic,
         1,
         0.3f,
         false,
         {0, 0, 0, 300, 0, 0},
         0.6f,
         0.7f},
        {"deep red, flash states limit",
         &_ledWhitePointProjectionConfigDeepRed,
         0.8f,
         0.5f,
         false,
         {800, 50, 1, 100, 200, 0},
         0.55f,
         0.6f},
        {"deep red, state b above high lux",
         &_ledWhitePointProjectionConfigDeepRed,
         1,
         0.7f,
         false,
         {800, 900, 300, 100, 200, 600},
         0.45f,
         0.65f},
        {"display, calibrated LEDs",
         &_ledWhitePointProjectionConfigDisplay,
         1,
         0.4f,
         true,
         {500, 500, 0, 500, 0, 0},
         0.5f,
         0.5f},
        {"mix ratio above one",
         &_ledWhitePointProjectionConfigQ59DualFlash,
         1,
         1.7f,
         false,
         {300, 300, 5, 200, 100, 10},
         0.7f,
         0.55f},
        {"constant set",
         &_ledWhitePointProjectionConfigQ376,
         0.9f,
         0.2f,
         false,
         {1000, 40, 2, 50, 60, 3},
         0.5f,
         0.75f},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CDualLEDsWhitePointProjector projector;
        // Type 11 makes ParamInit take the configuration passed as own, so a single type covers
        // the whole table.
        eFlashLEDType type = static_cast<eFlashLEDType>(11);
        projector.ParamInit(test.strength, test.mix, type,
                            test.calibrated ? &kCalibration : nullptr, test.config);
        Oracle oracle(*test.config, test.strength, test.mix,
                      test.calibrated ? &kCalibration : nullptr);
        auto want = oracle.Project(test.lux, test.gainR, test.gainB, kIdentityCcm);

        // The weight starts at -1, which these strengths cannot produce, so an output left
        // unwritten would fail the comparison.
        float gR = test.gainR, gB = test.gainB, fR = 0, fB = 0, weight = -1;
        float ccm[9];
        std::copy(kIdentityCcm.begin(), kIdentityCcm.end(), ccm);
        const auto& l = test.lux;
        projector.WhitePointProject(l[0], l[1], l[2], l[3], l[4], l[5], &gR, &gB, &fR, &fB, ccm,
                                    &weight);
        EXPECT_NEAR(projector.FlashX(), oracle.cx, 1e-5);
        EXPECT_NEAR(projector.FlashY(), oracle.cy, 1e-5);
        EXPECT_NEAR(weight, want.weight, 2e-4);
        // The tolerance for gains is relative, so large and small gains are held to the same
        // precision.
        EXPECT_NEAR(gR, want.gR, 2e-4 * want.gR);
        EXPECT_NEAR(gB, want.gB, 2e-4 * want.gB);
        EXPECT_NEAR(fR, want.fR, 2e-4 * want.fR);
        EXPECT_NEAR(fB, want.fB, 2e-4 * want.fB);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(ccm[i], want.ccm[i], 1e-3) << i;
        }
    }
}

// The white balance under flash, at the flash white point itself: nothing moves, the distance
// weight takes its first value, and the flash white point's gains are the ambient gains.
TEST(DualLEDsWhitePointProjector, AnAmbientWhitePointInsideTheEllipseStays) {
    CDualLEDsWhitePointProjector projector;
    // The default type selects the Classic set, which the next assertion confirms before its
    // matrices are used.
    projector.ParamInit(1, 0.3f, eFlashLEDType::Default, nullptr, nullptr);
    ASSERT_EQ(projector.Config(), &_ledWhitePointProjectionConfigClassic);
    // Gains whose white point is the flash white point.
    const Config& c = _ledWhitePointProjectionConfigClassic;
    double x = projector.FlashX(), y = projector.FlashY();
    // Inverts the chromaticity at Y = 1; taking G/R and G/B of the resulting colour gives gains
    // that lead back to the same (x, y).
    double xyz[3] = {x / y, 1, (1 - x - y) / y};
    double rgb[3];
    for (int i = 0; i < 3; ++i) {
        rgb[i] = c.xyzToRgb[i * 3] * xyz[0] + c.xyzToRgb[i * 3 + 1] * xyz[1] +
                 c.xyzToRgb[i * 3 + 2] * xyz[2];
    }
    float gR = float(rgb[1] / rgb[0]), gB = float(rgb[1] / rgb[2]);
    float inR = gR, inB = gB, fR, fB, weight;
    // The rows differ from one another and from the identity, so a partial or misplaced write
    // would show in the final comparison.
    float ccm[9] = {2, -0.5f, -0.5f, -0.25f, 1.5f, -0.25f, 0, -1, 2};
    float before[9];
    std::copy(ccm, ccm + 9, before);
    // Flash lux above the ambient lux: ratio 1, k2 0.25; k1 1, k3 1 (Classic).
    projector.WhitePointProject(900, 0, 0, 100, 0, 0, &gR, &gB, &fR, &fB, ccm, &weight);
    EXPECT_NEAR(weight, 0.25f, 1e-6);
    EXPECT_NEAR(fR, inR, 1e-4 * inR);
    EXPECT_NEAR(fB, inB, 1e-4 * inB);
    EXPECT_NEAR(gR, inR, 1e-4 * inR);
    EXPECT_NEAR(gB, inB, 1e-4 * inB);
    EXPECT_TRUE(std::equal(ccm, ccm + 9, before)) << "the Classic set leaves the CCM alone";
}

// Far out along the ellipse's major axis the white point lands on the polygon's vertex there.
TEST(DualLEDsWhitePointProjector, AFarWhitePointLandsOnThePolygonVertex) {
    CDualLEDsWhitePointProjector projector;
    // A mix ratio of 0 reduces each polynomial to its last coefficient, so the centre, axis and
    // direction can be written below as plain numbers.
    projector.ParamInit(1, 0, static_cast<eFlashLEDType>(7), nullptr, nullptr);
    const Config& c = _ledWhitePointProjectionConfigQ376;
    ASSERT_EQ(projector.Config(), &c);
    // Axis b (0.01799) is the longer; its direction in (x, y) is (s, c) for (u, v) = (0, 1).
    double cs = 0.88549, sn = 0.46466, far = 0.2;
    // A step of 0.2 is far beyond the half axis of about 0.009. It reaches about (0.4411, 0.5519),
    // where 1 - x - y is still positive at 0.007; a noticeably longer step would make Z negative.
    double wx = 0.34813 + sn * far, wy = 0.3748 + cs * far;
    double xyz[3] = {wx / wy, 1, (1 - wx - wy) / wy};
    double rgb[3];
    for (int i = 0; i < 3; ++i) {
        rgb[i] = c.xyzToRgb[i * 3] * xyz[0] + c.xyzToRgb[i * 3 + 1] * xyz[1] +
                 c.xyzToRgb[i * 3 + 2] * xyz[2];
    }
    float gR = float(rgb[1] / rgb[0]), gB = float(rgb[1] / rgb[2]), fR, fB, weight;
    float ccm[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // With six equal words the three candidate ratios are 1, so the result does not depend on
    // whether the flash states limit it.
    projector.WhitePointProject(100, 100, 100, 100, 100, 100, &gR, &gB, &fR, &fB, ccm, &weight);
    // The vertex (0, b/2): the flash white point's own gains give back its chromaticity.
    double px = 0.34813 + sn * 0.01799 / 2, py = 0.3748 + cs * 0.01799 / 2;
    // The expected vertex is about (0.3523, 0.3828). It is turned into gains the same way as the
    // input, because the projector exposes the moved point only through the flash gains.
    double pxyz[3] = {px / py, 1, (1 - px - py) / py};
    double prgb[3];
    for (int i = 0; i < 3; ++i) {
        prgb[i] = c.xyzToRgb[i * 3] * pxyz[0] + c.xyzToRgb[i * 3 + 1] * pxyz[1] +
                  c.xyzToRgb[i * 3 + 2] * pxyz[2];
    }
    EXPECT_NEAR(fR, prgb[1] / prgb[0], 1e-4);
    EXPECT_NEAR(fB, prgb[1] / prgb[2], 1e-4);
    // Ratio 1: k2 0.1, k3 1; the distance is far beyond the last point: k1 0.2.
    EXPECT_NEAR(weight, 0.2f * 0.1f, 1e-6);
    // At most 40 % of the way to the flash CCM, whose first entry is the set's constant.
    EXPECT_NEAR(ccm[0], 1 + 0.02f * (1.48452f - 1), 1e-5);
}

TEST(DualLEDsWhitePointProjector, ChoosesItsConfigurationByModuleType) {
    // Has the same contents as the Classic set but its own address, and the test compares
    // addresses, so the two cannot be confused.
    Config own = _ledWhitePointProjectionConfigClassic;
    CDualLEDsWhitePointProjector projector;
    EXPECT_EQ(projector.Config(), &_ledWhitePointProjectionConfigDeepRed);
    EXPECT_EQ(projector.MixRatio(), 0);
    // The order matters because one projector runs through the list: 5 follows 3 and 12 follows 7
    // to show that an unknown type keeps the preceding choice.
    const struct {
        uint32_t type;
        const Config* want;
    } steps[] = {
        {0, &_ledWhitePointProjectionConfigClassic},
        {3, &_ledWhitePointProjectionConfigQ59DualFlash},
        {5, &_ledWhitePointProjectionConfigQ59DualFlash},
        {6, &_ledWhitePointProjectionConfigDisplay},
        {10, &own},
        {2, &_ledWhitePointProjectionConfigDeepRed},
        {7, &_ledWhitePointProjectionConfigQ376},
        {12, &_ledWhitePointProjectionConfigQ376},
        {9, &own},
    };
    for (const auto& step : steps) {
        projector.ParamInit(1, 0.5f, static_cast<eFlashLEDType>(step.type), nullptr, &own);
        EXPECT_EQ(projector.Config(), step.want) << step.type;
    }
}

// Calibrated LEDs put the flash white point on the line between them, with a quarter of the
// configured axes and never less than 0.01.
TEST(DualLEDsWhitePointProjector, CalibratedLEDsSetTheFlashWhitePoint) {
    CDualLEDsWhitePointProjector projector;
    // 0 and 1 are the two LEDs alone, 0.5 lies halfway between them, and 3 must give the same
    // result as 1.
    for (float mix : {0.0f, 0.5f, 1.0f, 3.0f}) {
        projector.ParamInit(1, mix, eFlashLEDType::Default, &kCalibration, nullptr);
        Oracle oracle(_ledWhitePointProjectionConfigClassic, 1, mix, &kCalibration);
        EXPECT_NEAR(projector.FlashX(), oracle.cx, 1e-6) << mix;
        EXPECT_NEAR(projector.FlashY(), oracle.cy, 1e-6) << mix;
        EXPECT_NEAR(projector.AxisA(), oracle.a, 1e-6) << mix;
        EXPECT_NEAR(projector.AxisB(), oracle.b, 1e-6) << mix;
        EXPECT_GE(projector.AxisA(), 0.01f);
    }
    // The same ratios with the flag cleared must be ignored, which puts the centre back on the
    // polynomial value.
    sPerModuleLEDCalibData invalid = kCalibration;
    invalid.valid = false;
    projector.ParamInit(1, 0.5f, eFlashLEDType::Default, &invalid, nullptr);
    EXPECT_NEAR(projector.FlashX(),
                Oracle(_ledWhitePointProjectionConfigClassic, 1, 0.5, nullptr).cx, 1e-6);
}

// Zero gains and zero lux give finite results.
TEST(DualLEDsWhitePointProjector, DegenerateInputStaysFinite) {
    CDualLEDsWhitePointProjector projector;
    projector.ParamInit(1, 0.5f, static_cast<eFlashLEDType>(2), nullptr, nullptr);
    // Zero gains become the colour (0, 1, 0) through QuotientOrZero, so the projection starts from
    // pure green. The outputs without an initial value are written by the call before they are
    // read.
    float gR = 0, gB = 0, fR, fB, weight;
    float ccm[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    projector.WhitePointProject(0, 0, 0, 0, 0, 0, &gR, &gB, &fR, &fB, ccm, &weight);
    for (float v : {gR, gB, fR, fB, weight}) {
        EXPECT_TRUE(std::isfinite(v));
    }
    for (float v : ccm) {
        EXPECT_TRUE(std::isfinite(v));
    }
}

}  // namespace
