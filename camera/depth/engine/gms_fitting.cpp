/*
 * Estimates small corrections between two camera views from packed match points, in two separate
 * ways. The line fit models the vertical difference dy as a straight line over y and returns a
 * gain, a shift and a coarse offset. The epipolar fit uses the calibrated pose and lens tables and
 * returns a scale and two offsets for camera 0. Both thin the matches to at most kGmsSamples, fit
 * once, sort by residual and fit again on the best part. They share the work buffers, which
 * GMSLoopInit() must have filled beforehand, and hand back a default result when the data is too
 * sparse or badly spread.
 */
#include "camera/depth/engine/gms_fitting.h"

#include "camera/depth/engine/pde_platform.h"

#include <cmath>
#include <utility>

#include "kfx/core/log.h"
#include "platform/arithmetic.h"

namespace depth {

namespace {

// With 300 samples drawn, 540 matches give a sampling step of 1.8, so no match is taken twice.
constexpr size_t kMinLineMatches = 540;
constexpr size_t kLineKept = 270;  // the best 90 % of the samples
constexpr double kDxBias = -56;
// The thresholds are single-precision values compared in double precision.
constexpr double kGainLimit = static_cast<double>(0.03f);
// A value inside its dead band is still returned, but its valid flag is false.
constexpr double kGainDeadBand = static_cast<double>(0.0005f);
constexpr double kShiftDeadBand = static_cast<double>(0.3f);
constexpr double kOffsetShare = static_cast<double>(0.05f);
constexpr double kShiftLimit = 4.5;
constexpr double kOffsetStep = 4.5;

struct Line {
    double slope, meanY, meanDy;
};

// Least squares around the means, which gives the slope directly and a line through (meanY,
// meanDy). count must not be zero, and the y values must differ, or sxx is zero and the slope
// isn't finite.
Line FitDyAgainstY(const sGmsSample* s, size_t count) {
    double sumY = 0, sumDy = 0;
    for (size_t i = 0; i < count; ++i) {
        sumY += s[i].y;
        sumDy += s[i].dy;
    }
    const double meanY = sumY / count;
    const double meanDy = sumDy / count;
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < count; ++i) {
        sxy += (s[i].y - meanY) * (s[i].dy - meanDy);
        sxx += (s[i].y - meanY) * (s[i].y - meanY);
    }
    return {sxy / sxx, meanY, meanDy};
}

// Limits the magnitude and keeps the sign: -0.05 with limit 0.03 gives -0.03. A NaN fails the
// comparison and passes through.
double Clamp(double v, double limit) {
    return std::fabs(v) > limit ? std::copysign(limit, v) : v;
}

}  // namespace

// Unpacks four fields from the low 56 bits, from bit 0 upwards 16, 12, 14 and 14 bits wide; the
// top eight bits are ignored.
sGmsMatch DecodeGmsPoint(sCIspGMSPoint p) {
    const uint64_t w = p.word;
    return {static_cast<uint32_t>(w & 0xFFFF), static_cast<uint32_t>((w >> 16) & 0xFFF),
            static_cast<uint32_t>((w >> 28) & 0x3FFF), static_cast<uint32_t>((w >> 42) & 0x3FFF)};
}

// The code is a 13-bit two's complement number in 1/32 pixel, less half a pixel: 16 gives 0, and
// 8191 stands for -1 and gives -0.53125.
double GmsDy(uint32_t v) {
    const double code = v < 4096 ? static_cast<double>(v) : static_cast<double>(v) - 8192;
    return code / 32 - 0.5;
}

// Sorting works on whole millionths, so 0.25 becomes 250000 and residuals closer together than
// that can tie.
uint32_t GmsSortKey(double key) {
    return platform::SaturateCast<uint32_t>(key * 1000000);
}

// Sorts [lo, hi) in ascending order, in place, one key bit at a time from the given bit downwards.
// Each step splits the range into keys with the bit clear and keys with it set, then sorts both
// parts by the next bit. Items and keys are swapped together so they stay paired. Ties may change
// order.
void GMSRadixSort(size_t lo, size_t hi, sGmsSample* items, double* keys, uint32_t bit) {
    if (hi <= lo || bit == 0)
        return;
    auto set = [&](size_t k) { return (GmsSortKey(keys[k]) & bit) != 0; };
    size_t i = lo;
    size_t j = hi - 1;
    for (;;) {
        while (i < j && !set(i))
            ++i;
        while (i < j && set(j))
            --j;
        if (i >= j)
            break;
        std::swap(items[i], items[j]);
        std::swap(keys[i], keys[j]);
    }
    // i and j have met on one element that may not have been tested; it joins the lower part if
    // its bit is clear. Bits 1, 0, 1 become 0, 1, 1 after one swap, the scans meet at index 1, and
    // mid is 1.
    const size_t mid = i + ((i < hi && !set(i)) ? 1 : 0);
    GMSRadixSort(lo, mid, items, keys, bit >> 1);
    GMSRadixSort(mid, hi, items, keys, bit >> 1);
}

namespace {

// Two rows of doubles, the x values first and the y values after them.
constexpr size_t kPointRowsBytes = 2 * kGmsSamples * sizeof(double);
constexpr size_t kKeysBytes = kGmsSamples * sizeof(double);

template <typename T>
void Take(T*& buffer, size_t bytes, CPDEPlatform& memory, bool& ok) {
    // Once an allocation fails, ok stays false and the remaining calls do nothing, so their
    // pointers stay null for the clean-up.
    if (ok)
        ok = (buffer = static_cast<T*>(memory.SharedMalloc(bytes, __FILE_NAME__, __LINE__)));
}

}  // namespace

// All or nothing: after a failure the buffers already obtained are freed again. It starts by
// releasing what the set holds, so calling it twice doesn't leak, but the set's pointers must be
// null or valid on entry.
bool GMSLoopInit(sGmsLoopBuffers& set, CPDEPlatform& memory) {
    GMSLoopDeInit(set, memory);
    bool ok = true;
    Take(set.residuals, kKeysBytes, memory, ok);
    Take(set.unpacked, kGmsSamples * sizeof(sGmsSample), memory, ok);
    Take(set.pointsA, kPointRowsBytes, memory, ok);
    Take(set.pointsB, kPointRowsBytes, memory, ok);
    Take(set.scratchA, kPointRowsBytes, memory, ok);
    Take(set.scratchB, kPointRowsBytes, memory, ok);
    Take(set.scratchKeys, kKeysBytes, memory, ok);
    if (!ok)
        GMSLoopDeInit(set, memory);
    return ok;
}

void GMSLoopDeInit(sGmsLoopBuffers& set, CPDEPlatform& memory) {
    for (void* buffer : {static_cast<void*>(set.residuals), static_cast<void*>(set.unpacked),
                         static_cast<void*>(set.pointsA), static_cast<void*>(set.pointsB),
                         static_cast<void*>(set.scratchA), static_cast<void*>(set.scratchB),
                         static_cast<void*>(set.scratchKeys)})
        if (buffer)
            memory.SharedFree(buffer);
    // Clears the pointers so that a second call finds nothing to free.
    set = {};
}

// Sorts the columns of both point sets by key with a decimal radix sort, lowest digit first. The x
// and y rows of a set lie a.m or b.m apart, while the scratch copies use n. The scratch buffers
// hold kGmsSamples columns, hence the assertion.
void GMSRadixSort_UndistPoints(size_t n, sGmsPointRows a, sGmsPointRows b, double* keys,
                               sGmsLoopBuffers& work) {
    KFX_ASSERT(n <= kGmsSamples);
    uint32_t largest = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t k = GmsSortKey(keys[i]);
        largest = k > largest ? k : largest;
    }
    double* sa = work.scratchA;
    double* sb = work.scratchB;
    double* sk = work.scratchKeys;
    // One pass per decimal digit of the largest key, so 1234 takes four. place is 64-bit because
    // it can pass 4294967295, where a 32-bit value would wrap and the loop might not end. If the
    // largest key is 0 they all tie and nothing moves.
    for (uint64_t place = 1; largest != 0 && place <= largest; place *= 10) {
        const auto digit = [&](size_t i) { return (GmsSortKey(keys[i]) / place) % 10; };
        size_t counts[10] = {};
        for (size_t i = 0; i < n; ++i)
            counts[digit(i)]++;
        // Running totals turn each count into the end position of its digit's block.
        for (size_t d = 1; d < 10; ++d)
            counts[d] += counts[d - 1];
        // Going backwards while counting down keeps equal digits in their order; otherwise a pass
        // would destroy the order made by the lower digits.
        for (size_t i = n; i-- > 0;) {
            const size_t at = --counts[digit(i)];
            sk[at] = keys[i];
            sa[at] = a.data[i];
            sa[n + at] = a.data[a.m + i];
            sb[at] = b.data[i];
            sb[n + at] = b.data[b.m + i];
        }
        for (size_t i = 0; i < n; ++i) {
            keys[i] = sk[i];
            a.data[i] = sa[i];
            a.data[a.m + i] = sa[n + i];
            b.data[i] = sb[i];
            b.data[b.m + i] = sb[n + i];
        }
    }
}

// Returns the default fit for too few matches, null points or unready buffers, and also when the
// kept samples cover too little of the image.
sLineFit GMSLineFittingCalcScaleOffset(size_t n, const sCIspGMSPoint* points, double scale,
                                       double cx0, double cy0, sGmsLoopBuffers& work) {
    sLineFit fit;
    if (n < kMinLineMatches || points == nullptr || !work.Ready())
        return fit;
    sGmsSample* samples = work.unpacked;
    double* residuals = work.residuals;
    const float step = static_cast<float>(n) / kGmsSamples;
    for (size_t i = 0; i < kGmsSamples; ++i) {
        const float at = step * static_cast<float>(i);
        // Rounds to the nearest match; the clamp on the next line guards the end of the array
        // against float rounding.
        const size_t j = static_cast<size_t>(at + 0.5f);
        const sGmsMatch m = DecodeGmsPoint(points[j < n ? j : n - 1]);
        samples[i] = {static_cast<float>(2 * m.column), static_cast<float>(2 * m.row),
                      static_cast<float>(m.dxCode / 32.0 + kDxBias - 0.5),
                      static_cast<float>(GmsDy(m.dyCode))};
    }
    const Line all = FitDyAgainstY(samples, kGmsSamples);
    const double q = all.meanDy - all.slope * all.meanY;
    // Perpendicular distance from the sample to the first line, not the plain dy error.
    for (size_t i = 0; i < kGmsSamples; ++i)
        residuals[i] = std::fabs(q + all.slope * samples[i].y - samples[i].dy) /
                       std::sqrt(all.slope * all.slope + 1);
    // Starts at the top bit so that the whole 32-bit key is sorted. Afterwards the samples closest
    // to the line come first, which the second fit and the counts below depend on.
    GMSRadixSort(0, kGmsSamples, samples, residuals, 0x80000000u);

    const Line best = FitDyAgainstY(samples, kLineKept);
    const float bx = static_cast<float>(cx0) + 8;
    const float by = static_cast<float>(cy0) + 8;
    size_t left = 0, right = 0, regions[5] = {};
    for (size_t i = 0; i < kLineKept; ++i) {
        const sGmsSample& s = samples[i];
        // Counts samples with dx strictly between -40 and -30, and on the next line between 45 and
        // 55.
        left += std::fabs(s.dx + 35) < 5;
        right += std::fabs(s.dx - 50) < 5;
        // Regions 0-3 are the quadrants around the centre. Region 4 is a window from half to one
        // and a half times the centre coordinates and overlaps them, so a sample can count twice.
        regions[(s.x < bx ? 0 : 1) + (s.y < by ? 0 : 2)]++;
        if (s.x > 0.5f * bx && s.x < 1.5f * bx && s.y > 0.5f * by && s.y < 1.5f * by)
            regions[4]++;
    }
    // Equals 180 matches before thinning: 600 matches give step 2 and a threshold of 90 samples,
    // 3000 give step 10 and 18. Three of the five regions must exceed it.
    const float threshold = 180 / step;
    size_t populated = 0;
    for (size_t r : regions)
        populated += r > threshold;
    if (populated < 3)
        return fit;

    const double g = best.slope;
    // A slope of 0.04 is held to 0.03 and gives gain 1.03. The valid flags test the values before
    // limiting.
    fit.gain = 1 + Clamp(g, kGainLimit);
    fit.gainValid = !(std::fabs(g) < kGainDeadBand);
    fit.shift = Clamp(best.meanDy, kShiftLimit) * scale;
    fit.shiftValid = !(std::fabs(best.meanDy) < kShiftDeadBand);
    double offset = 0;
    // More than 5 % of 270 means at least 14 samples. The left test comes first, so it wins if
    // both groups are large enough.
    if (static_cast<double>(left) / kLineKept > kOffsetShare)
        offset = kOffsetStep;
    else if (static_cast<double>(right) / kLineKept > kOffsetShare)
        offset = -kOffsetStep;
    fit.offset = offset * scale;
    fit.offsetValid = offset != 0;
    return fit;
}

// ---- Epipolar fitting ----------------------------------------------------------------------

namespace {

constexpr size_t kMinEpipolarMatches = 100;
constexpr uint32_t kRegionMinimum = 20;
constexpr double kConditionLimit = 100;
constexpr double kEpipolarScaleLimit = static_cast<double>(0.03f);
constexpr double kEpipolarOffsetLimit = static_cast<double>(0.05f);

double Sign(double v) {
    return v < 0 ? -1.0 : 1.0;
}

// Pixel (x, y) of `cam` as a point of its ideal pinhole image, divided by the focal length.
void Normalise(const CamParams& cam, double x, double y, double& nx, double& ny) {
    // Converts pixels to the units of the principal point, then replaces the distorted radius by
    // the undistorted one along the same direction.
    double X = x * cam.pixelPitch - cam.principalX;
    double Y = y * cam.pixelPitch - cam.principalY;
    const double rho = std::sqrt(X * X + Y * Y);
    const uint32_t count = cam.sampleCount;
    // A point on the axis has no direction to scale and would divide by zero; it skips the
    // correction, as does a camera without a usable table.
    if (rho != 0 && count >= 2 && cam.undistortedRadii && cam.distortedRadii) {
        const double* U = cam.undistortedRadii;
        const double* D = cam.distortedRadii;
        // Treats the distorted radii as evenly spaced from zero, so that the index follows from a
        // division instead of a search.
        const double step = D[count - 1] / (count - 1);
        const double t = step != 0 ? rho / step : 0;
        const auto clampIndex = [count](double v) -> uint32_t {
            // Written as a negation so that NaN also maps to index 0.
            if (!(v > 0))
                return 0;
            return v >= count - 1 ? count - 1 : static_cast<uint32_t>(v);
        };
        const uint32_t lo = clampIndex(std::floor(t));
        const uint32_t hi = clampIndex(std::ceil(t));
        const double span = D[hi] - D[lo];
        // Linear interpolation between neighbouring entries: distorted radii 1 and 2 with
        // undistorted 1.0 and 2.2 give 1.3 for rho = 1.25. Beyond the table both indices are the
        // last one, and its radius is used.
        const double u =
            lo == hi || span == 0 ? U[lo] : ((rho - D[lo]) * U[hi] + (D[hi] - rho) * U[lo]) / span;
        X *= u / rho;
        Y *= u / rho;
    }
    nx = X / cam.focalLength;
    ny = Y / cam.focalLength;
}

// The epipolar line of B's column i in A's image, a = (xa, ya) . (l0, l1), r = a + l2.
struct EpipolarTerm {
    double l0, l1, l2, a, r;
};
// The line is the transpose of e applied to point b, so r is b . E . a and would be 0 for a
// perfect match.
EpipolarTerm Term(const double* e, double xa, double ya, double xb, double yb) {
    EpipolarTerm t;
    t.l0 = e[0] * xb + e[3] * yb + e[6];
    t.l1 = e[1] * xb + e[4] * yb + e[7];
    t.l2 = e[2] * xb + e[5] * yb + e[8];
    t.a = xa * t.l0 + ya * t.l1;
    t.r = t.a + t.l2;
    return t;
}

// Running sums for the normal equations of -r = slope x a + o. The number of terms isn't kept, so
// Solve() must be given it.
struct EpipolarSums {
    double a2 = 0, a = 0, l0 = 0, l1 = 0, c = 0, dr = 0;
    void Add(const EpipolarTerm& t) {
        a2 += t.a * t.a;
        a += t.a;
        l0 += t.l0;
        l1 += t.l1;
        c += -t.a * t.r;
        dr += -t.r;
    }
};

// Least squares for -r = slope x a + o, the offset spread along the mean line. False when the
// system has no solution.
bool Solve(const EpipolarSums& s, double m, double& slope, double& ox, double& oy) {
    // q is the determinant of the 2 x 2 system; it is zero when the a values are all equal.
    const double q = m * s.a2 - s.a * s.a;
    const double m0 = s.l0 / m, m1 = s.l1 / m;
    const double norm = m0 * m0 + m1 * m1;
    if (!(q != 0) || !(norm != 0))
        return false;
    slope = (m * s.c - s.a * s.dr) / q;
    // One offset o is known but two are wanted. Splitting it along the mean line (m0, m1) gives
    // the shortest shift with m0 * ox + m1 * oy = o.
    const double o = (-s.a * s.c + s.a2 * s.dr) / q;
    ox = m0 * o / norm;
    oy = m1 * o / norm;
    return std::isfinite(slope) && std::isfinite(ox) && std::isfinite(oy);
}

}  // namespace

// Returns the number m of samples used, or 0 on failure. On success it leaves the normalised
// points, with rows m apart, and the residuals in work for the caller to sort.
uint32_t GNSFitEpipolarConstraint1stPass(size_t n, const sCIspGMSPoint* points,
                                         const CamParams* cams, int16_t dxBias, const double* e,
                                         sGmsLoopBuffers& work, double& slope, double& ox,
                                         double& oy) {
    if (n == 0 || !work.Ready())
        return 0;
    // The step is rounded to three decimals: 1000 matches over 300 samples give 3.333. Up to 300
    // matches are used directly, so m never exceeds the buffer size.
    const double step = std::floor(static_cast<double>(n) / kGmsSamples * 1000 + 0.5) / 1000;
    const size_t m = step > 1 ? kGmsSamples : n;
    const double sampling = step > 1 ? step : 1;
    const float w4 = static_cast<float>(cams[0].workingWidth / 4);
    const float h4 = static_cast<float>(cams[0].workingHeight / 4);
    uint32_t regions[5] = {};
    EpipolarSums sums;
    for (size_t i = 0; i < m; ++i) {
        size_t j = static_cast<size_t>(static_cast<double>(i) * sampling + 0.5);
        j = j < n ? j : n - 1;
        const sGmsMatch p = DecodeGmsPoint(points[j]);
        const auto c = static_cast<float>(p.column), r = static_cast<float>(p.row);
        regions[(c < w4 ? 0 : 1) + (r < h4 ? 0 : 2)]++;
        if (c > 0.5f * w4 && c < 1.5f * w4 && r > 0.5f * h4 && r < 1.5f * h4)
            regions[4]++;
        // Column and row count in steps of two pixels, which is also why the region borders above
        // use a quarter of the working size.
        const double x0 = 2.0 * p.column + 8, y0 = 2.0 * p.row + 8;
        const double x1 = x0 + p.dxCode / 32.0 + dxBias - 0.5;
        const double y1 = y0 + GmsDy(p.dyCode);
        Normalise(cams[0], x0, y0, work.pointsA[i], work.pointsA[m + i]);
        Normalise(cams[1], x1, y1, work.pointsB[i], work.pointsB[m + i]);
        sums.Add(
            Term(e, work.pointsA[i], work.pointsA[m + i], work.pointsB[i], work.pointsB[m + i]));
    }
    const double md = static_cast<double>(m);
    // P and Q are the trace and determinant of the system's matrix, and (P + root) / (P - root) is
    // the ratio of its eigenvalues. For a2 = 30, a = 0 and m = 300, root is 270 and the ratio 600
    // / 60 = 10, below the limit of 100. The negated tests also reject NaN.
    const double P = sums.a2 + md;
    const double Q = md * sums.a2 - sums.a * sums.a;
    const double disc = P * P - 4 * Q;
    if (!(disc > 0))
        return 0;
    const double root = std::sqrt(disc);
    if (!((P + root) / (P - root) < kConditionLimit))
        return 0;
    uint32_t populated = 0;
    for (uint32_t count : regions)
        populated += count > kRegionMinimum;
    if (populated < 3)
        return 0;
    if (!Solve(sums, md, slope, ox, oy))
        return 0;
    for (size_t i = 0; i < m; ++i) {
        // With a zero point for camera 0, just the line coefficients of the result matter; the
        // residual then uses camera 0's point after scaling and shifting.
        const EpipolarTerm t = Term(e, 0, 0, work.pointsB[i], work.pointsB[m + i]);
        work.residuals[i] = std::fabs(t.l0 * (ox + (slope + 1) * work.pointsA[i]) +
                                      t.l1 * (oy + (slope + 1) * work.pointsA[m + i]) + t.l2);
    }
    return static_cast<uint32_t>(m);
}

sEpipolarFit GMSEpipolarConstraintFittingCalcScaleOffset(size_t n, const sCIspGMSPoint* points,
                                                         const CamParams* cams, int16_t dxBias,
                                                         sGmsLoopBuffers& work) {
    sEpipolarFit fit;
    if (n < kMinEpipolarMatches || points == nullptr || !work.Ready())
        return fit;
    // E = [t]x R of camera 0.
    const double* t = cams[0].position;
    const double* R = cams[0].rotation;
    // Cross-product matrix of the translation, stored row by row.
    const double tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
    double e[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            e[3 * r + c] = tx[3 * r] * R[c] + tx[3 * r + 1] * R[3 + c] + tx[3 * r + 2] * R[6 + c];
    double slope = 0, ox = 0, oy = 0;
    const uint32_t m =
        GNSFitEpipolarConstraint1stPass(n, points, cams, dxBias, e, work, slope, ox, oy);
    if (m == 0)
        return fit;
    // The order matters for the second fit, which takes the first k columns. The rows stay m
    // apart, so y is still read at m + i.
    GMSRadixSort_UndistPoints(m, {work.pointsA, m}, {work.pointsB, m}, work.residuals, work);
    // Keeps the best 60 %: 300 samples leave 180. Spread and conditioning were checked in the
    // first pass and aren't tested again.
    const auto k = static_cast<size_t>(static_cast<double>(0.6f * static_cast<float>(m)) + 0.5);
    EpipolarSums sums;
    for (size_t i = 0; i < k; ++i)
        sums.Add(
            Term(e, work.pointsA[i], work.pointsA[m + i], work.pointsB[i], work.pointsB[m + i]));
    if (k == 0 || !Solve(sums, static_cast<double>(k), slope, ox, oy))
        return fit;
    const double f0 = cams[0].focalLength;
    fit.scale = slope + 1;
    // Scaling by 1 + slope and adding ox equals subtracting xOffset first and scaling afterwards,
    // with the focal length bringing it back from normalised units. This has to use the scale
    // before it is limited below.
    fit.xOffset = f0 * -ox / fit.scale;
    fit.yOffset = f0 * -oy / fit.scale;
    if (std::fabs(slope) > kEpipolarScaleLimit)
        fit.scale = 1 + Sign(slope) * kEpipolarScaleLimit;
    if (std::fabs(fit.yOffset) > kEpipolarOffsetLimit)
        fit.yOffset = Sign(fit.yOffset) * kEpipolarOffsetLimit;
    if (std::fabs(fit.xOffset) > kEpipolarOffsetLimit)
        fit.xOffset = Sign(fit.xOffset) * kEpipolarOffsetLimit;
    fit.flagA = fit.flagB = fit.flagC = true;
    return fit;
}

}  // namespace depth
