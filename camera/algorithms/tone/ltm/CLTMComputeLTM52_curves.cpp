// The closing steps of the computation: the RGB tone curve and the shoulder it gives the global
// curve, HLG encoding, the spatial colour correction, and the smoothing of the grid.
#include <cmath>
#include <cstring>

#include "camera/algorithms/tone/ltm/CLTMComputeLTM52.h"
#include "camera/algorithms/tone/ltm/ltm_curves.h"
#include "camera/common/math/matrix.h"

namespace {

// A NaN fails both comparisons and comes back unchanged.
float Clamp(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

// Bends src so that its value e at x0 drops to h = (1 - s) * e while 0 and 1 stay put. Above the
// knee runs a straight line of slope l through (e, h) and (1, 1), below it a quadratic through the
// origin. With the identity, x0 = 0.4 and s = 0.28: e = 0.4, h = 0.288, l = 0.712 / 0.6 = 1.187, a
// = 0.253 and b = 1.167, and 0.4 * (0.253 + 1.167 * 0.4) gives 0.288 again.
void CLTMComputeLTM52::makeScaleGTC(float* dst, const float* src, float x0, float s) {
    if (x0 == 0) {
        // memmove accepts overlapping buffers; a plain copy also keeps src[0], which the main path
        // sets to 0.
        if (dst != src)
            std::memmove(dst, src, kLtmGlobalPoints * sizeof(float));
        return;
    }
    const float e = ltm::Eval(globalCurveInputs.data(), src, kLtmGlobalPoints, x0);
    const float h = (1 - s) * e;
    const float l = e == 1 ? 1 : (1 - h) / (1 - e);
    // The slope at the origin that lets the quadratic meet the line with equal value and equal
    // slope. When it is negative the curve would dip below 0, so a stays 0 and the quadratic only
    // meets the line in value.
    const float m = e == 0 ? 0 : 2 * h / e - l;
    float a = 0;
    float b = e == 0 ? 0 : h / (e * e);
    if (m >= 0) {
        a = m;
        b = e == 0 ? 0 : (l * e - h) / (e * e);
    }
    // Rounding up gives the line to a point exactly on the knee: x0 = 0.5 gives 128, and point 128
    // takes the upper branch.
    const auto knee = static_cast<size_t>(std::ceil(256 * x0));
    const size_t below = knee < kLtmGlobalPoints ? knee : kLtmGlobalPoints;
    // One pass, each point from its own source value, so that dst may be src.
    for (size_t i = 1; i < kLtmGlobalPoints; i++) {
        const float v = src[i];
        dst[i] = i < below ? v * (a + b * v) : l * v - (l - 1);
    }
    dst[0] = 0;
}

// Derives the knee of a shoulder from the flare point, then builds the RGB curve on an axis
// already bent by ra. It rewrites out.globalCurve through ra as well, so it needs finished local
// and global curves and should run once per result.
void CLTMComputeLTM52::generateRGBToneCurve(sLtmComputeOutput& out, float r, float flare,
                                            float flareLevel, float gamma) {
    // Where the local curves put the flare point: between their mean and their highest.
    r = Clamp(r, 0, 63);
    // r is at most 63, so g + 1 stays within the 65 points; at r = 63 the fraction t is 0.
    const auto g = static_cast<size_t>(std::floor(r));
    const float t = r - static_cast<float>(g);
    float u1 = out.localCurve[0][g];
    float u2 = out.localCurve[0][g + 1];
    float s1 = 0;
    float s2 = 0;
    for (size_t i = 0; i < kLtmCells; i++) {
        u1 = out.localCurve[i][g] > u1 ? out.localCurve[i][g] : u1;
        u2 = out.localCurve[i][g + 1] > u2 ? out.localCurve[i][g + 1] : u2;
        s1 += out.localCurve[i][g];
        s2 += out.localCurve[i][g + 1];
    }
    const float u = (1 - t) * u1 + t * u2;
    // The sums run over kLtmCells, so 48 must equal that count for this to be a mean.
    const float m = (1 - t) * s1 / 48 + t * s2 / 48;
    // The further the highest curve lies above the mean, the more the mean counts: a gap of 0.04
    // gives 1.2 - 0.5 = 0.7, a gap of 0.05 or more gives the mean alone.
    const float weight = Clamp((u - m) * 30 - 0.5f, 0.45f, 1);
    const float point = m * weight + u * (1 - weight);
    // Read here, before the loop further down passes the global curve through ra.
    const float b = ltm::Eval(globalCurveInputs.data(), out.globalCurve, kLtmGlobalPoints, point);
    float strength = flareLevel;
    if (r > 0) {
        const float byFlare = flare == 0 ? 30 * b : b / flare * 64;
        // The division by flare wins only when flare exceeds 64 / 30. For a flareLevel below 1 a
        // larger exponent weakens the shoulder: 0.5 stays 0.5 at exponent 1 and becomes 0.125 at
        // 3.
        const float exponent = Clamp(byFlare < 30 * b ? byFlare : 30 * b, 1, 3);
        strength = std::pow(flareLevel, exponent);
    }

    Scratch shoulder(*this);
    Scratch ra(*this);
    Scratch pb(*this);
    Scratch v(*this);
    for (size_t j = 0; j < kLtmGlobalPoints; j++)
        v[j] = std::pow(globalCurveInputs[j], 1.11f * gamma);
    makeScaleGTC(shoulder, v, b, strength);
    // The toes: the mirror images of two knees of the identity.
    makeScaleGTC(v, globalCurveInputs.data(), 0.4f, 0.28f);
    // Flipping both axes turns the lowered knee at 0.4 into a raised one at 0.6: the knee's 0.288
    // becomes 0.712. Here pb is only a stepping stone, since ra is its inverse and takes 0.712
    // back to 0.6.
    for (size_t j = 0; j < kLtmGlobalPoints; j++)
        pb[j] = 1 - v[256 - j];
    for (size_t j = 0; j < kLtmGlobalPoints; j++)
        ra[j] = ltm::Inverse(globalCurveInputs.data(), pb, kLtmGlobalPoints, globalCurveInputs[j]);
    makeScaleGTC(v, globalCurveInputs.data(), 0.6f, 0.12f);
    for (size_t j = 0; j < kLtmGlobalPoints; j++)
        pb[j] = 1 - v[256 - j];

    for (float& c : out.globalCurve)
        c = ltm::Lookup257(ra, c);
    for (size_t j = 0; j < kLtmGlobalPoints; j++)
        v[j] = ltm::Lookup257(ra, shoulder[j]);
    // The RGB curve receives values that already went through ra. Each point is therefore taken
    // back through ra, sent through the shoulder and ra again (both held in v), then raised by pb
    // and encoded with the BT.709 transfer.
    for (size_t j = 0; j < kLtmGlobalPoints; j++) {
        const float x =
            ltm::Inverse(globalCurveInputs.data(), ra, kLtmGlobalPoints, globalCurveInputs[j]);
        const float w = ltm::Eval(globalCurveInputs.data(), v, kLtmGlobalPoints, x);
        out.rgbToneCurve[j] = ltm::Bt709(ltm::Lookup257(pb, w));
    }
    out.validFlags |= kLtmRgbCurveValid;
}

// Moves both curves into the domain of gpre. Since the global curve now ends in gpre, the RGB
// curve must undo it on its input axis. This needs the finished RGB curve and replaces it.
void CLTMComputeLTM52::modifyGlobalCurvesForHLGEncoding(sLtmComputeOutput& out) {
    for (float& c : out.globalCurve)
        c = ltm::Lookup257(gpre, c);
    // A separate buffer, because Eval below reads m at other positions than the one being written.
    Scratch m(*this);
    for (size_t j = 0; j < kLtmGlobalPoints; j++)
        m[j] = ltm::Lookup257(gpre, ltm::SrgbDecode(out.rgbToneCurve[j]));
    out.rgbToneCurve[0] = m[0];
    for (size_t j = 1; j < kLtmGlobalPoints; j++) {
        const float x =
            ltm::Inverse(globalCurveInputs.data(), gpre, kLtmGlobalPoints, globalCurveInputs[j]);
        out.rgbToneCurve[j] = ltm::Eval(globalCurveInputs.data(), m, kLtmGlobalPoints, x);
    }
    // The loop has also written the last point; the end value replaces it without a trip through
    // the inverse.
    out.rgbToneCurve[256] = m[256];
    for (float& c : out.rgbToneCurve)
        c = ltm::Hlg(c);
}

// Computes m * diag(rR, 1, rB) * m^-1, row by row: into the space where the white point ratios
// apply, scaled there, and back. Ratios of 1 give the identity. out must not be m, whose rows are
// still read while out is filled.
void CLTMComputeLTM52::ccmWithNewWhitePoint(float* out, const float* m, float rR, float rB) {
    // The inverse from the cofactors; a singular matrix leaves the colours alone.
    const float det = m[0] * (m[4] * m[8] - m[5] * m[7]) + m[1] * (m[5] * m[6] - m[3] * m[8]) +
                      m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (det == 0) {
        for (size_t i = 0; i < 9; i++)
            out[i] = i % 4 == 0 ? 1.0f : 0.0f;
        return;
    }
    float inv[9];
    Adjugate3x3Divide(m, det, inv);
    const float d[3] = {rR, 1, rB};
    for (size_t r = 0; r < 3; r++)
        for (size_t c = 0; c < 3; c++) {
            float sum = 0;
            for (size_t j = 0; j < 3; j++)
                sum += m[r * 3 + j] * d[j] * inv[j * 3 + c];
            out[r * 3 + c] = sum;
        }
}

void CLTMComputeLTM52::calculateSpatialCCM(const sLtmComputeInput& in, const sLtmComputeMeta& meta,
                                           sLtmComputeOutput& out) {
    // Without the request neither the matrices nor the valid flag are touched.
    if (!meta.spatialCcm)
        return;
    ccmWithNewWhitePoint(whitePointCcm, in.ccm, in.wpRatioR, in.wpRatioB);
    for (size_t i = 0; i < kLtmCells; i++) {
        const float a = in.ccmWeight[i] * in.ccmStrength;
        for (size_t e = 0; e < 9; e++) {
            // A blend from the identity to the full correction: with a = 0.5 a diagonal 1.2
            // becomes 1.1 and an off-diagonal 0.1 becomes 0.05. Each element is stored three times
            // in a row, giving 27 values per cell.
            const float v = (1 - a) * (e % 4 == 0 ? 1.0f : 0.0f) + a * whitePointCcm[e];
            for (size_t copy = 0; copy < 3; copy++)
                out.spatialCcm[i][e * 3 + copy] = v;
        }
    }
    out.validFlags |= kLtmSpatialCcmValid;
}

// Smooths the grid in place with the kernel (1, w, 1) / (w + 2), treating every curve point on its
// own. The rows go first, so the columns work on smoothed values.
void CNeonAccelerate::levelSmooth(float* curves, int rows, int columns, int length, float w,
                                  int passes) {
    if (passes < 1 || rows < 1 || columns < 1 || length < 2)
        return;
    const float norm = w + 2;
    // One line of cells, `count` cells `stride` curves apart, from the values before the step.
    const auto line = [&](float* first, int count, int stride) {
        // A single cell has no neighbour, and before[1] would be read without having been set.
        if (count < 2)
            return;
        // Point 0 is skipped, so each curve keeps its start.
        for (int k = 1; k < length; k++) {
            float before[kLtmColumns > kLtmRows ? kLtmColumns : kLtmRows];
            for (int c = 0; c < count; c++)
                before[c] = first[(c * stride) * length + k];
            for (int c = 0; c < count; c++) {
                const float self = before[c];
                float v;
                // At an edge the cell stands in for its missing neighbour, so the weights still
                // add up to w + 2 and a flat grid stays flat.
                if (c == 0)
                    v = (self * (1 + w) + before[1]) / norm;
                else if (c == count - 1)
                    v = (before[c - 1] + self * (1 + w)) / norm;
                else
                    v = (before[c - 1] + w * self + before[c + 1]) / norm;
                first[(c * stride) * length + k] = v;
            }
        }
    };
    const int maxLine = static_cast<int>(kLtmColumns > kLtmRows ? kLtmColumns : kLtmRows);
    // `before` has a fixed size; a larger grid is returned unsmoothed.
    if (columns > maxLine || rows > maxLine)
        return;
    for (int pass = 0; pass < passes; pass++) {
        // The first and the last line are smoothed twice.
        for (int i = -1; i <= rows; i++) {
            const int row = i < 0 ? 0 : (i >= rows ? rows - 1 : i);
            line(curves + row * columns * length, columns, 1);
        }
        for (int i = -1; i <= columns; i++) {
            const int column = i < 0 ? 0 : (i >= columns ? columns - 1 : i);
            // Neighbours in a column lie a whole row of curves apart, hence the stride of
            // `columns`.
            line(curves + column * length, rows, columns);
        }
    }
}
