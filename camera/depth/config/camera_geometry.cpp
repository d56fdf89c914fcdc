/*
 * Maps image points between cameras and derives the matrices and correction tables for it. Pixels
 * become physical coordinates, pass through the radial tables to the ideal pinhole image and leave
 * as world rays; projection walks that chain backwards. The homography and fundamental matrices
 * use only pinhole model and pose, without radial distortion. The matrix builders rely on new
 * matrices starting at zero.
 */
#include "camera/depth/config/camera_geometry.h"

#include <cmath>

namespace {

using Vec3 = MatrixMxN<3u, 1u, double>;

template <unsigned M, unsigned K, unsigned N>
MatrixMxN<M, N, double> Mul(const MatrixMxN<M, K, double>& a, const MatrixMxN<K, N, double>& b) {
    MatrixMxN<M, N, double> c;
    for (unsigned i = 0; i < M; i++)
        for (unsigned j = 0; j < N; j++) {
            double sum = 0;
            for (unsigned k = 0; k < K; k++)
                sum += a[i][k] * b[k][j];
            c[i][j] = sum;
        }
    return c;
}

Matrix3x3 Rotation(const CamParams& cam) {
    Matrix3x3 r;
    for (unsigned i = 0; i < 9; i++)
        r[i / 3][i % 3] = cam.rotation[i];
    return r;
}

Matrix3x3 Transposed(const Matrix3x3& a) {
    Matrix3x3 t;
    for (unsigned i = 0; i < 3; i++)
        for (unsigned j = 0; j < 3; j++)
            t[i][j] = a[j][i];
    return t;
}

Matrix3x3 Intrinsic(const CamParams& cam) {
    Matrix3x3 k;
    k[0][0] = k[1][1] = cam.focalLength / cam.pixelPitch;
    k[0][2] = cam.principalX / cam.pixelPitch;
    k[1][2] = cam.principalY / cam.pixelPitch;
    k[2][2] = 1;
    return k;
}

// The closed-form inverse of Intrinsic; the pitch cancels out of the last column, leaving
// -principal / focal length.
Matrix3x3 InverseIntrinsic(const CamParams& cam) {
    Matrix3x3 k;
    k[0][0] = k[1][1] = cam.pixelPitch / cam.focalLength;
    k[0][2] = -cam.principalX / cam.focalLength;
    k[1][2] = -cam.principalY / cam.focalLength;
    k[2][2] = 1;
    return k;
}

// Segment of a table of n ascending samples for query q; bisection starts at `low`.
uint32_t Segment(const double* x, uint32_t n, double q, int32_t low) {
    if (n < 2)
        return 0;
    // Queries at or past the last sample use the final segment, so s + 1 stays inside the table
    // and Interpolate extrapolates.
    if (q >= x[n - 1])
        return n - 2;
    if (n - 1 < 100) {
        uint32_t s = 0;
        for (uint32_t i = 0; i < n; i++)
            if (x[i] <= q)
                s = i;
        return s;
    }
    // The search ends with hi on the last sample below q, or on low - 1 when q lies below x[low].
    // A start above 0 therefore suits only queries that do not descend; unordered ones must start
    // at 0.
    int32_t lo = low;
    int32_t hi = static_cast<int32_t>(n) - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        if (x[mid] == q)
            return static_cast<uint32_t>(mid);
        if (x[mid] < q)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return hi < 0 ? 0u : static_cast<uint32_t>(hi);
}

// Neighbouring samples must differ, as their distance is the divisor. With x = {10, 20} and y =
// {100, 140}, q = 15 gives 120 and q = 25 extrapolates to 160.
double Interpolate(const double* x, const double* y, uint32_t n, uint32_t s, double q) {
    if (n == 0)
        return q;
    if (n == 1)
        return y[0];
    return y[s] + (y[s + 1] - y[s]) * (q - x[s]) / (x[s + 1] - x[s]);
}

void Lookup(const double* x, const double* y, uint32_t n, const double* queries, double* result,
            uint32_t count, bool ascending) {
    uint32_t previous = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t s =
            Segment(x, n, queries[i], ascending ? static_cast<int32_t>(previous) : 0);
        result[i] = Interpolate(x, y, n, s, queries[i]);
        previous = s;
    }
}

int InterpRows(const MatrixNxPtsD& x, const MatrixNxPtsD& y, const MatrixNxPtsD& queries,
               MatrixNxPtsD& result, bool ascending) {
    const uint32_t count = queries.rows() * queries.points();
    if (result.rows() != 1 || result.points() != count)
        result.Resize(1, count);
    Lookup(x.data(), y.data(), x.points(), queries.data(), result.data(), count, ascending);
    return 0;
}

}  // namespace

int RegsUpdate_interpTable(const MatrixNxPtsD& x, const MatrixNxPtsD& y,
                           const MatrixNxPtsD& queries, MatrixNxPtsD& result) {
    return InterpRows(x, y, queries, result, false);
}

int RegsUpdate_interpAscending(const MatrixNxPtsD& x, const MatrixNxPtsD& y,
                               const MatrixNxPtsD& queries, MatrixNxPtsD& result) {
    return InterpRows(x, y, queries, result, true);
}

// Moves each point along its own radius, keeping its direction. With `reverse` radii are looked up
// in p and read from q, otherwise the other way round; the table looked up in must ascend.
int RegsUpdate_radialLutMap(const MatrixNxPtsD& in, const double* p, const double* q, uint32_t n,
                            MatrixNxPtsD& out, bool clip, bool reverse, bool ascending,
                            double clipRadius) {
    const uint32_t count = in.points();
    MatrixNxPtsD radii(1, count);
    for (uint32_t i = 0; i < count; i++) {
        const double r = std::sqrt(in(0, i) * in(0, i) + in(1, i) * in(1, i));
        // A clipped point keeps its place beyond the limit but takes the scale found there: with a
        // limit of 2 that maps to 3, a point at radius 4 is scaled by 1.5 to radius 6.
        radii(0, i) = clip && r > clipRadius ? clipRadius : r;
    }
    const double* from = reverse ? p : q;
    const double* to = reverse ? q : p;
    MatrixNxPtsD mapped(1, count);
    Lookup(from, to, n, radii.data(), mapped.data(), count, ascending);
    if (out.rows() != 2 || out.points() != count)
        out.Resize(2, count);
    for (uint32_t i = 0; i < count; i++) {
        const double r = radii(0, i);
        // At the centre the division would be by zero, so the point keeps a scale of 1.
        const double scale = r == 0 ? 1.0 : mapped(0, i) / r;
        const double x = in(0, i);
        const double y = in(1, i);
        out(0, i) = x * scale;
        out(1, i) = y * scale;
    }
    return 0;
}

// A 1 x 1 operand on either side acts as a scalar; otherwise b needs as many rows as a has
// columns.
MatrixNxPtsD RegsUpdate_matMul(const MatrixNxPtsD& a, const MatrixNxPtsD& b) {
    auto scaled = [](const MatrixNxPtsD& m, double s) {
        MatrixNxPtsD c(m.rows(), m.points());
        for (uint32_t i = 0; i < m.rows() * m.points(); i++)
            c.data()[i] = m.data()[i] * s;
        return c;
    };
    if (a.rows() == 1 && a.points() == 1)
        return scaled(b, a(0, 0));
    if (b.rows() == 1 && b.points() == 1)
        return scaled(a, b(0, 0));
    MatrixNxPtsD c(a.rows(), b.points());
    for (uint32_t i = 0; i < a.rows(); i++)
        for (uint32_t j = 0; j < b.points(); j++) {
            double sum = 0;
            for (uint32_t k = 0; k < a.points(); k++)
                sum += a(i, k) * b(k, j);
            c(i, j) = sum;
        }
    return c;
}

int RegsUpdate_projectToCam(const CamParams& cam, const MatrixNxPtsD& world, MatrixNxPtsD& outX,
                            MatrixNxPtsD& outY) {
    const uint32_t count = world.points();
    MatrixNxPtsD relative(world.rows(), count);
    for (uint32_t r = 0; r < world.rows(); r++)
        for (uint32_t i = 0; i < count; i++)
            relative(r, i) = world(r, i) - (world.rows() == 3 ? cam.position[r] : 0.0);
    // The stored rotation is camera to world; its transpose is its inverse and turns world offsets
    // into the camera frame.
    MatrixNxPtsD rotationT(3, 3);
    for (uint32_t i = 0; i < 3; i++)
        for (uint32_t j = 0; j < 3; j++)
            rotationT(i, j) = cam.rotation[j * 3 + i];
    const MatrixNxPtsD c = RegsUpdate_matMul(rotationT, relative);
    MatrixNxPtsD ideal(2, count);
    // Perspective division by depth, which must not be zero: focal length 4 and camera point (1,
    // 2, 8) give (0.5, 1).
    for (uint32_t i = 0; i < count; i++) {
        ideal(0, i) = cam.focalLength * c(0, i) / c(2, i);
        ideal(1, i) = cam.focalLength * c(1, i) / c(2, i);
    }
    MatrixNxPtsD distorted;
    RegsUpdate_radialLutMap(ideal, cam.distortedRadii, cam.undistortedRadii, cam.sampleCount,
                            distorted, false, false, false, 0.0);
    if (outX.rows() != 1 || outX.points() != count)
        outX.Resize(1, count);
    if (outY.rows() != 1 || outY.points() != count)
        outY.Resize(1, count);
    for (uint32_t i = 0; i < count; i++) {
        outX(0, i) = (cam.principalX + distorted(0, i)) / cam.pixelPitch;
        outY(0, i) = (cam.principalY + distorted(1, i)) / cam.pixelPitch;
    }
    return 0;
}

int RegsUpdate_ApplyHomographyBetweenCams(const double& d, const Matrix1x3& n,
                                          const CamParams& source, const CamParams& destination,
                                          double x, double y, double& outX, double& outY) {
    MatrixNxPtsD physical(2, 1);
    physical(0, 0) = source.pixelPitch * x - source.principalX;
    physical(1, 0) = source.pixelPitch * y - source.principalY;
    MatrixNxPtsD ideal;
    RegsUpdate_radialLutMap(physical, source.distortedRadii, source.undistortedRadii,
                            source.sampleCount, ideal, false, true, false, 0.0);
    Vec3 ray;
    ray[0][0] = ideal(0, 0) / source.focalLength;
    ray[1][0] = ideal(1, 0) / source.focalLength;
    ray[2][0] = 1;
    const Vec3 world = Mul(Rotation(source), ray);
    // Intersects the ray with the plane n . X = d by solving n . (position + lambda * world) = d.
    // With n = (0, 0, 1), d = 1000, the camera at z = 200 and a ray z of 1, lambda is 800. A ray
    // parallel to the plane has no solution.
    double nt = 0;
    double nv = 0;
    for (unsigned i = 0; i < 3; i++) {
        nt += n[0][i] * source.position[i];
        nv += n[0][i] * world[i][0];
    }
    const double lambda = (d - nt) / nv;
    MatrixNxPtsD point(3, 1);
    for (unsigned i = 0; i < 3; i++)
        point(i, 0) = lambda * world[i][0] + source.position[i];
    MatrixNxPtsD px;
    MatrixNxPtsD py;
    RegsUpdate_projectToCam(destination, point, px, py);
    outX = px(0, 0);
    outY = py(0, 0);
    return 0;
}

int RegsUpdate_calcHomographyCoefficients(const CamParams& a, const CamParams& b,
                                          const Matrix1x3& n, double d, Matrix3x3& H) {
    // e is the plane's offset from camera a. For X on the plane n . (X - a) = e, so m * (X - a)
    // equals e * (X - b): one matrix carries rays of a to rays of b without knowing each point's
    // depth.
    double e = d;
    for (unsigned i = 0; i < 3; i++)
        e -= n[0][i] * a.position[i];
    Matrix3x3 m;
    for (unsigned i = 0; i < 3; i++)
        for (unsigned j = 0; j < 3; j++)
            m[i][j] = (i == j ? e : 0.0) + (a.position[i] - b.position[i]) * n[0][j];
    H = Mul(Mul(Mul(Mul(Intrinsic(b), Transposed(Rotation(b))), m), Rotation(a)),
            InverseIntrinsic(a));
    // A homography holds only up to scale, so it is normalised to a corner of 1, which needs a
    // non-zero corner.
    const double corner = H[2][2];
    for (unsigned i = 0; i < 3; i++)
        for (unsigned j = 0; j < 3; j++)
            H[i][j] /= corner;
    return 0;
}

int RegsUpdate_calcHomographyCoefficients(const CamParams& a, const CamParams& b, double d,
                                          Matrix3x3& H) {
    // The normal (0, 0, 1) makes this the world plane z = d.
    Matrix1x3 n;
    n[0][2] = 1;
    return RegsUpdate_calcHomographyCoefficients(a, b, n, d, H);
}

// For pixels pa and pb of the same point, F satisfies pb^T * F * pa = 0. It is built from s, the
// cross-product matrix of the baseline in b's frame, and the relative rotation; cameras at one
// position give an all-zero F.
int RegsUpdate_CalcFundamentalMatrix(const CamParams& a, const CamParams& b, Matrix3x3& F) {
    const Matrix3x3 rbT = Transposed(Rotation(b));
    Vec3 baseline;
    for (unsigned i = 0; i < 3; i++)
        baseline[i][0] = a.position[i] - b.position[i];
    const Vec3 u = Mul(rbT, baseline);
    Matrix3x3 s;
    s[0][1] = -u[2][0];
    s[0][2] = u[1][0];
    s[1][0] = u[2][0];
    s[1][2] = -u[0][0];
    s[2][0] = -u[1][0];
    s[2][1] = u[0][0];
    const Matrix3x3 e = Mul(s, Mul(rbT, Rotation(a)));
    F = Mul(Mul(Transposed(InverseIntrinsic(b)), e), InverseIntrinsic(a));
    return 0;
}

namespace {

bool IdentityTables(uint32_t n, const double* a, const double* b) {
    if (n == 0)
        return true;
    if (n == 2 && a[0] == 0 && a[1] == 1 && b[0] == 0 && b[1] == 1)
        return true;
    for (uint32_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return false;
    return true;
}

}  // namespace

// Tabulates the radial scale at M positions that grow with the squared radius, finely spaced near
// the centre and coarsely beyond. `reverse` looks radii up in b instead of a. The unnamed
// parameters have no effect, and scaleOut may be null.
MatrixNxPtsD RegsUpdate_buildLUTForDUC1100(uint32_t n, const double* a, const double* b, uint32_t M,
                                           uint32_t coarseShift, double radiusUnit, uint32_t,
                                           double offset, double limit, double, double,
                                           uint32_t fractionBits, bool reverse, double* scaleOut,
                                           int fineShift, int fineRangeBits, int indexRange) {
    MatrixNxPtsD table(1, M);
    if (IdentityTables(n, a, b)) {
        for (uint32_t i = 0; i < M; i++)
            table(0, i) = 1 + offset;
        if (scaleOut)
            *scaleOut = 1024.0;
    } else {
        const double coarse = std::ldexp(1.0, static_cast<int>(coarseShift));
        const double fine = std::ldexp(1.0, fineRangeBits);
        // The position of the final entry. With M = 13, coarseShift 2, fineShift 1 and
        // fineRangeBits 2 it is 4 * (12 - 4 * 1) = 32: eight fine positions 0, 2 .. 14, then five
        // coarse ones 16, 20 .. 32.
        const double last =
            coarse * (static_cast<double>(M) - 1 - fine * (std::ldexp(1.0, fineShift) - 1));
        const double rMax = reverse ? b[n - 1] : a[n - 1];
        const int32_t k = indexRange != 0 ? indexRange : static_cast<int32_t>(last);
        const double ratio = rMax / radiusUnit;
        // Fixed-point factor from squared radius to position, chosen so that rMax lands on k: k =
        // 32, a ratio of 2 and 3 fraction bits give q = 64, so s = 8 and 8 * 2 * 2 = 32. It must
        // not round down to 0, as s is a divisor below.
        const double q =
            std::floor(k / (ratio * ratio) * std::ldexp(1.0, static_cast<int>(fractionBits)));
        if (scaleOut)
            *scaleOut = q;
        const double s = q * std::ldexp(1.0, -static_cast<int>(fractionBits));

        // The radii are laid out as points on the x axis with y left at zero, so row 0 of the
        // mapped points is directly the mapped radius.
        MatrixNxPtsD grid(2, M);
        uint32_t samples = 0;
        const double fineStep = std::ldexp(1.0, static_cast<int>(coarseShift) - fineShift);
        const double fineEnd = std::ldexp(1.0, fineRangeBits + static_cast<int>(coarseShift)) - 1;
        for (double w = 0; w < fineEnd && samples < M; w += fineStep)
            grid(0, samples++) = std::sqrt(w / s) * radiusUnit;
        for (double w = fineEnd + 1; w <= last && samples < M; w += coarse)
            grid(0, samples++) = std::sqrt(w / s) * radiusUnit;

        MatrixNxPtsD mapped;
        // Rounding q down can push the last radius slightly past rMax, so clipping reuses the
        // scale at the table's end instead of extrapolating. The filled radii ascend, which lets
        // each search resume from the last.
        RegsUpdate_radialLutMap(grid, b, a, n, mapped, true, reverse, true, rMax);
        for (uint32_t i = 0; i < M; i++) {
            const double r = grid(0, i);
            // The centre, where the ratio would be 0 / 0, and columns the loops left unfilled get
            // a scale of 1.
            const double entry = i < samples && r > 2.220446049250313e-16 ? mapped(0, i) / r : 1.0;
            table(0, i) = entry + offset;
        }
    }
    // The limit applies after the offset and to identity tables too, and must not be negative.
    for (uint32_t i = 0; i < M; i++) {
        if (table(0, i) > limit)
            table(0, i) = limit;
        if (table(0, i) < -limit)
            table(0, i) = -limit;
    }
    return table;
}
