// The arithmetic of the lens model that needs no driver state: the output windows of the
// platforms, the focus value, the radial correction table and the posture offset.

#include <cmath>

#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"
#include "camera/common/math/fixed_point.h"
#include "camera/common/math/matrix.h"

namespace lensdist {

namespace {

// A group of platforms that share their windows. The window arrays are indexed by pair: 0 for
// TeleWide, 1 for WideSWide. Unfilled platform slots are zero by initialisation, which supplies
// the end mark.
struct sPlatformWindows {
    uint16_t platforms[16];  // ended by 0
    sOutputWindow narrow[kLensPairCount];
    sOutputWindow wide[kLensPairCount];
};

// In all three sizes the last two numbers are 4:3 in the plain window and 16:9 in the Wide one:
// 640 by 480 against 640 by 360, 1152 by 864 against 1152 by 648.
constexpr sOutputWindow kSmall{640, 512, 640, 480}, kSmallWide{640, 400, 640, 360};
constexpr sOutputWindow kMid{672, 480, 640, 480}, kMidWide{672, 360, 640, 360};
constexpr sOutputWindow kLarge{1224, 936, 1152, 864}, kLargeWide{1224, 720, 1152, 648};

// No platform number stands in two rows, so the order of the rows does not matter.
constexpr sPlatformWindows kPlatformWindows[] = {
    {{44, 45, 160, 161, 174, 180, 181, 182, 183, 192, 196, 224, 243},
     {kSmall, kSmall},
     {kSmallWide, kSmallWide}},
    {{80, 81, 82, 83, 90, 95, 162, 164, 167, 168, 169, 170, 194, 195},
     {kMid, kMid},
     {kMidWide, kMidWide}},
    // The super-wide pair of these platforms keeps a larger window.
    {{94, 172, 173, 175}, {kMid, kLarge}, {kMidWide, kLargeWide}},
};

// The gravity features and the rows that turn them into a centre shift, single precision.
using Row = float[7];
// The columns of kPx and kPy follow the feature order of PairShift: sin e, cos e, e, cos a cos e,
// sin a cos e, sin a, and an unused last one. The row is the lens.
constexpr Row kPx[2] = {{1.034086f, 0, 0, 0, 4.864801f, 0, 0},
                        {0, 0.4442f, 0, -0.4507f, 3.221f, 0, 0}};
constexpr Row kPy[2] = {{0, 0, 0, 2.510263f, 0.240303f, 0, 0},
                        {-0.5483f, 0, 0, 3.727f, -0.3952f, 0, 0}};
// From here to kW the columns follow the other order, built in PostureOffset, which begins with a
// constant 1. These rows cannot be swapped with kPx and kPy.
constexpr Row kX[2] = {{-2.3899f, 0, 0.4297f, -0.2925f, 1.8906f, 0.9063f, 0},
                       {2.59675f, -0.825f, 0.33823f, 0, -4.2379f, 5.48039f, 0}};
// One row for both lenses, as with kW; kX and kZ have a row per lens.
constexpr Row kY = {0, 0.13094f, 0, 0, -0.755935f, -0.210135f, 0};
constexpr Row kZ[2] = {{-5.50351f, -3.34399f, 0.61617f, -0.36738f, 4.74256f, 0.84921f, 0},
                       {-8.91112f, -3.63707f, 0.77067f, 0, 9.48073f, -5.1313f, 0}};
constexpr Row kW = {0, 0.60667f, 0, 0, 0.313285f, 0, -0.141368f};

float Dot(const float f[7], const Row& row) {
    float sum = 0;
    for (int i = 0; i < 7; i++)
        sum += f[i] * row[i];
    return sum;
}

// Radians: a is the direction of gravity within the x-y plane, e its elevation out of that plane
// towards z.
struct sAngles {
    float a, e;
};
// Only the direction counts, so the vector need not have unit length. atan2 also copes with
// gravity along z: (0, 0, 1) gives a = 0 and e = pi / 2.
sAngles AnglesOf(float gx, float gy, float gz) {
    return {std::atan2(gy, gx), std::atan2(gz, std::sqrt(gx * gx + gy * gy))};
}

// (-f Px, -f Py) for the features of the two-pair model.
void PairShift(uint32_t lens, float gx, float gy, float gz, float out[2]) {
    const auto [a, e] = AnglesOf(gx, gy, gz);
    // The closing zero pads the features to the seven terms that Dot sums.
    const float f[7] = {std::sin(e),
                        std::cos(e),
                        e,
                        std::cos(a) * std::cos(e),
                        std::sin(a) * std::cos(e),
                        std::sin(a),
                        0};
    out[0] = -Dot(f, kPx[lens]);
    out[1] = -Dot(f, kPy[lens]);
}

}  // namespace

// Leaves out untouched when the platform is unknown and returns false. Platform 172 with the
// WideSWide pair and wide set gives kLargeWide, while its TeleWide pair gives kMidWide.
bool OutputWindowByPlatform(uint32_t platform, uint32_t pair, bool wide, sOutputWindow& out) {
    const uint32_t column = pair == kLensPairWideSWide ? 1 : 0;
    for (const sPlatformWindows& row : kPlatformWindows) {
        for (uint16_t id : row.platforms) {
            // Stopping at the end mark also keeps platform 0 from matching the unfilled slots.
            if (id == 0)
                break;
            if (id == platform) {
                out = wide ? row.wide[column] : row.narrow[column];
                return true;
            }
        }
    }
    return false;
}

// The image distance of a thin lens focused at 1000 mm, f * 1000 / (1000 - f), scaled by 256000.
// For 4 mm that is 4000 / 996 = 4.01606, which gives 1028112. The focal length must stay below
// 1000, where the divisor reaches zero.
int32_t FocusValueOf(double eflMm) {
    const double distance = static_cast<float>(eflMm * 1000) / (1000 - eflMm);
    return fixed::Truncate<int32_t>(distance * 256000);
}

// Fills out with the radial shift at each radius and returns the distance from the centre to the
// farthest corner in whole sensor pixels. The scratch must hold kTableEntries * (2 +
// kPolynomialTerms) floats, and ratio and pixSizeMM must not be zero.
uint32_t CorrectionTable(const float coefficients[kPolynomialTerms], const sTableGeometry& lens,
                         const float radii[kTableEntries], float* scratch,
                         int16_t out[kTableEntries]) {
    // Pixels count from 1 here, so the corners are 1 and the size itself. With 4032 by 3024 and
    // the centre at (2016, 1512) the farthest corner is (4032, 3024), at a distance of 2520.
    const float cornersX[2] = {1, static_cast<float>(lens.sizeX)};
    const float cornersY[2] = {1, static_cast<float>(lens.sizeY)};
    float farthest = 0;
    for (float x : cornersX) {
        for (float y : cornersY) {
            const float dx = x - lens.cx, dy = y - lens.cy;
            farthest = std::fmax(farthest, std::sqrt(dx * dx + dy * dy));
        }
    }
    const uint32_t corner = fixed::Truncate<uint32_t>(farthest);
    // Radii in the table are in sensor pixels divided by ratio, so both limits are converted: a
    // corner at 2520 with ratio 2 gives 1260, and a lens radius of 3 mm with 0.001 mm pixels gives
    // 1500.
    const float cornerLimit =
        static_cast<float>(fixed::Truncate<uint32_t>(static_cast<float>(corner) / lens.ratio));
    const float radiusLimit = lens.radiusMm / lens.pixSizeMM / lens.ratio;

    // The scratch is cut into three parts: the clamped radii, the polynomial results, and one row
    // of powers per radius.
    float* r = scratch;
    float* percent = r + kTableEntries;
    float* powers = percent + kTableEntries;
    for (uint32_t i = 0; i < kTableEntries; i++) {
        // Radii beyond the nearer limit are held at it, so those entries repeat the shift found at
        // the limit.
        r[i] = std::fmin(std::fmin(cornerLimit, radii[i]), radiusLimit);
        const float x = lens.pixSizeMM * r[i] * lens.ratio;  // on the sensor, mm
        const float x2 = x * x;
        // The powers are 1, x^2, x^4 and so on, so coefficient n belongs to the exponent 2n.
        float power = 1;
        for (uint32_t n = 0; n < kPolynomialTerms; n++) {
            powers[i * kPolynomialTerms + n] = power;
            power *= x2;
        }
    }
    float k[kPolynomialTerms];
    for (uint32_t n = 0; n < kPolynomialTerms; n++)
        k[n] = coefficients[n];
    // One product evaluates the polynomial for all radii: a row of powers per radius times the
    // column of coefficients.
    const sMatrix rows{kTableEntries, kPolynomialTerms, powers};
    const sMatrix column{kPolynomialTerms, 1, k};
    sMatrix product{kTableEntries, 1, percent};
    MatrixMult(&rows, &column, &product);
    for (uint32_t i = 0; i < kTableEntries; i++) {
        // The polynomial gives the distortion in percent, and the entry is the move that undoes
        // it, with 8 fraction bits. A radius of 100 with 25 percent gives 100 * (1 / 1.25 - 1) =
        // -20, stored as -5120. An int16_t so reaches from -128 to just under 128.
        const float shift = r[i] * (1 / (percent[i] / 100 + 1) - 1) * 256;
        out[i] = fixed::RoundAway<int16_t>(shift);
    }
    return corner;
}

// Two models share this entry. The single one returns its shift directly, with no reference and
// without using the pixel size; the pair model gives the shift relative to a reference posture, in
// pixels, and needs a pixel size other than zero.
void PostureOffset(const sPostureInput& in, float gx, float gy, float gz, float out[2]) {
    const uint32_t lens = in.lens ? 1 : 0;
    if (in.single) {
        const auto [a, e] = AnglesOf(gx, gy, gz);
        // The leading 1 makes the first column of kX, kY, kZ and kW a constant term.
        const float f[7] = {1,
                            std::sin(e),
                            std::cos(e),
                            e,
                            std::cos(a) * std::cos(e),
                            std::sin(a) * std::cos(e),
                            std::sin(a)};
        const float A = Dot(f, kX[lens]), B = Dot(f, kY), C = Dot(f, kZ[lens]), D = Dot(f, kW);
        if (lens == 0) {
            const float k = 2.24f * 2.5047438f;
            out[0] = -(A - k * B);
            out[1] = -(C - k * D);
        } else {
            // Lens 1 has its own factor, about 4.46 against 5.61 for lens 0. Dividing by -1.6
            // brings in the same change of sign that lens 0 gets from its minus.
            const float k = 2.24f * 2.5047438f / 1.22f * 0.969697f;
            out[0] = (A - k * B) / -1.6f;
            out[1] = (C - k * D) / -1.6f;
        }
        return;
    }
    float now[2], reference[2];
    PairShift(lens, gx, gy, gz, now);
    // The reference is gravity along +z or along -x. Gravity equal to the chosen reference gives
    // an offset of exactly zero.
    if (in.faceUpReference)
        PairShift(lens, 0, 0, 1, reference);
    else
        PairShift(lens, -1, 0, 0, reference);
    // A difference of 3 is 3 pixels with a pixel of 0.001 mm, and 1.5 with 0.002 mm.
    const float micronsPerPixel = in.pixSizeMM * 1000;
    out[0] = (now[0] - reference[0]) / micronsPerPixel;
    out[1] = (now[1] - reference[1]) / micronsPerPixel;
}

// Brings the different calibration layouts into one configuration. On false, cfg is all zero.
bool GdcConfigOf(const sDistStatic& stat, sGdcCfg& cfg) {
    const sDistortionCalData& cal = stat.calibration;
    cfg = {};
    // These stay zero for a version that no branch takes, which makes the check at the end fail.
    double efl = 0, pixSizeUm = 0;
    // The two exact versions are tested before the range, so the range branch takes just what they
    // leave.
    if (cal.version == kDistortionCalH2) {
        const sDistortionCalH2& h = cal.h2;
        cfg.oc_X = static_cast<float>(h.oc_x), cfg.oc_Y = static_cast<float>(h.oc_y);
        for (uint32_t n = 0; n < kPolynomialTerms; n++) {
            cfg.baseCoef[n] = h.baseCoef[n], cfg.baseInverseCoef[n] = h.baseInverseCoef[n];
            cfg.dynCoef[n] = h.dynCoef[n], cfg.dynInverseCoef[n] = h.dynInverseCoef[n];
            cfg.basePolynomialOrder[n] = h.basePolynomialOrder[n];
            cfg.dynPolynomialOrder[n] = h.dynPolynomialOrder[n];
        }
        efl = h.efl, pixSizeUm = h.pixSize_um;
    } else if (cal.version == kDistortionCalC4) {
        const sDistortionCalC4& c = cal.c4;
        cfg.oc_X = c.oc_x, cfg.oc_Y = c.oc_y;
        for (uint32_t n = 0; n < kPolynomialTerms; n++) {
            cfg.baseCoef[n] = c.base_order[n], cfg.baseInverseCoef[n] = c.base_inverse_order[n];
            cfg.dynCoef[n] = c.dynamic_order[n], cfg.dynInverseCoef[n] = c.dynamic_inverse_order[n];
            // This layout is given no exponents of its own, so the even ones 0, 2, 4 and up are
            // filled in.
            cfg.basePolynomialOrder[n] = cfg.dynPolynomialOrder[n] = static_cast<uint8_t>(2 * n);
        }
        efl = c.efl, pixSizeUm = cal.classic.pixSize_um;
    } else if (cal.version >= kDistortionCalC3 && cal.version < kDistortionCalH2) {
        // The classic record starts at the square term.
        const sDistortionCalClassic& c = cal.classic;
        cfg.oc_X = static_cast<float>(c.oc_x), cfg.oc_Y = static_cast<float>(c.oc_y);
        // Moves the coefficients up by one: element 0 of the record lands at index 1, whose
        // exponent is 2. Index 0 keeps the zero set at the top.
        for (uint32_t n = 1; n < kPolynomialTerms; n++) {
            cfg.baseCoef[n] = c.base_approx_coef_order[n - 1];
            cfg.baseInverseCoef[n] = c.base_approx_inverse_coef_order[n - 1];
            cfg.dynCoef[n] = c.dynamic_approx_coef_order[n - 1];
            cfg.dynInverseCoef[n] = c.dynamic_approx_inverse_coef_order[n - 1];
        }
        for (uint32_t n = 0; n < kPolynomialTerms; n++)
            cfg.basePolynomialOrder[n] = cfg.dynPolynomialOrder[n] = static_cast<uint8_t>(2 * n);
        efl = c.efl, pixSizeUm = c.pixSize_um;
    }
    // A focal length of 1000 or more would make the divisor below zero or negative. The
    // configuration is cleared again because a branch above may have filled it.
    if (pixSizeUm == 0 || efl >= 1000) {
        cfg = {};
        return false;
    }
    cfg.pixSize_um = static_cast<float>(pixSizeUm);
    cfg.strength = 1;
    // The same quotient as in FocusValueOf, here without the scale: 4 mm gives about 4.016.
    cfg.dynamicFactor = static_cast<float>(efl * 1000 / (1000 - efl));
    return true;
}

}  // namespace lensdist
