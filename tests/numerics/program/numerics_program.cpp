/*
 * Runs a fixed set of numerical cases in one task and leaves inputs and outputs in a single heap
 * record for the host to judge. numerics_main creates the environment, spawns the task and then
 * idles. The task allocates the record and hands each case function its own part of it; no case
 * depends on another's results. Routines that work in place get copies, so the record keeps the
 * inputs they started from. The marker and the printed address come last, after every case is
 * filled in.
 */
#include "tests/numerics/program/numerics_program.h"

#include <cmath>
#include <cstring>

#include "camera/common/AlgoMisc/AlgoMiscFennel.h"
#include "camera/common/geometry/CRANSAC.h"
#include "camera/common/geometry/GeomTransform.h"
#include "camera/common/math/lapacklite.h"
#include "camera/common/math/servo_filters.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"
#include "tests/numerics/program/numerics_results.h"

namespace {

void HoldModels(sNumericsResults& r) {
    // The stabiliser's reference model, then a resonance under every kind of damping.
    r.hold[0] = {70, 0.9f, 0.0002f, {}};
    // The poles are complex below 1, coincide at 1 and are real above it, so all three forms of
    // the solution are covered.
    const float dampings[] = {0.05f, 0.5f, 1.0f, 1.5f, 4.0f};
    for (int i = 0; i < 5; i++)
        r.hold[1 + i] = {120, dampings[i], 0.0005f, {}};
    r.holdCount = 6;
    for (sHoldCase& c : r.hold) {
        sStateSpace2nd m{};
        C2dReso2ndOrderModel(c.f0, c.damping, c.ts, &m);
        // Listed by name in the order the host compares, so the record doesn't depend on the
        // layout of sStateSpace2nd.
        const float model[6] = {m.a11, m.a12, m.a21, m.a22, m.b1, m.b2};
        std::memcpy(c.model, model, sizeof(model));
    }
}

// The normal matrix of a homography fit to twelve points that a perspective map moves, slightly
// off: nearly singular, as the fit's matrices are.
void HomographyNormalMatrix(float* out) {
    constexpr int n = 9;
    double m[n * n] = {};
    for (int k = 0; k < 12; k++) {
        const double u = std::cos(1.7 * k) * 1.2;
        const double v = std::sin(2.3 * k + 0.4) * 1.1;
        const double w = 1 + 0.05 * u - 0.03 * v;
        // The small sine shifts x off the exact map. Without it the true homography would satisfy
        // every row and the smallest eigenvalue would be zero.
        const double x = (0.9 * u + 0.1 * v + 0.2) / w + 0.002 * std::sin(5.0 * k);
        const double y = (-0.1 * u + 1.05 * v - 0.1) / w;
        // Each point gives two equations, linear in the nine homography elements, that are zero
        // for a perfect fit.
        const double rows[2][n] = {{u, v, 1, 0, 0, 0, -x * u, -x * v, -x},
                                   {0, 0, 0, u, v, 1, -y * u, -y * v, -y}};
        for (const auto& row : rows) {
            for (int j = 0; j < n; j++) {
                // Sums the outer product of each row, filling both triangles. The sum stays in
                // double precision and is rounded to float only once, at the end.
                for (int i = 0; i < n; i++)
                    m[i + j * n] += row[i] * row[j];
            }
        }
    }
    for (int i = 0; i < n * n; i++)
        out[i] = static_cast<float>(m[i]);
}

void Eigenpairs(sNumericsResults& r) {
    r.eigen[0].n = 9;
    HomographyNormalMatrix(r.eigen[0].matrix);
    const uint32_t orders[] = {8, 12, 16};
    for (int c = 0; c < 3; c++) {
        sEigenCase& e = r.eigen[1 + c];
        const uint32_t n = orders[c];
        e.n = n;
        // A dominant diagonal over a cosine pattern, the lower triangle only.
        for (uint32_t j = 0; j < n; j++) {
            // Adding n makes each diagonal entry at least n - 1, while the n - 1 others in its row
            // are each below 1 in size, so the matrix is positive definite. The upper triangle
            // keeps the zeros of the allocation.
            for (uint32_t i = j; i < n; i++)
                e.matrix[i + j * n] =
                    static_cast<float>(std::cos(0.7 * i * j + i) + (i == j ? n : 0));
        }
    }
    r.eigenCount = 4;
    for (uint32_t c = 0; c < r.eigenCount; c++) {
        sEigenCase& e = r.eigen[c];
        // The solver gets a copy because the host computes its oracle from e.matrix. All 256
        // floats are copied whatever the order; the first n * n hold the matrix.
        float scratch[16 * 16];
        std::memcpy(scratch, e.matrix, sizeof(scratch));
        e.status = lapacklite_positive_definite_minimum_eigenvalue_vector(
            e.n, scratch, &e.value, e.vector, c == 0 ? 2e-10f : 0);
    }
}

void Solve(sSolveCase& s) {
    // A = L L' with L = [2 0 0; 1 3 0; -1 2 4]; X = [1 2; -1 0; 0.5 3].
    const float a[9] = {4, 2, -2, 2, 10, 5, -2, 5, 21};
    const float x[6] = {1, -1, 0.5f, 2, 0, 3};
    std::memcpy(s.a, a, sizeof(a));
    // The right-hand sides are built from a known solution: the first element is 4 * 1 + 2 * -1 -
    // 2 * 0.5 = 1.
    for (int c = 0; c < 2; c++) {
        for (int i = 0; i < 3; i++) {
            s.b[i + 3 * c] = 0;
            for (int k = 0; k < 3; k++)
                s.b[i + 3 * c] += a[i + 3 * k] * x[k + 3 * c];
        }
    }
    float factor[9];
    std::memcpy(factor, a, sizeof(a));
    // s.x goes in holding the right-hand sides and comes back holding the solution, so s.b stays
    // intact for the host's check.
    std::memcpy(s.x, s.b, sizeof(s.b));
    s.status = lapacklite_positive_definite_solve(3, 2, factor, s.x);
}

void Probe(const GeomTransform* t, sTransformCase& c) {
    GeomTransform_dirs(t, c.mappedX, c.mappedY, c.probeX, c.probeY, 3);
}

// Eight points that x' = (1.1 x + 0.05 y + 12) / w, y' = (-0.03 x + 0.95 y - 7) / w with
// w = 1e-4 x - 5e-5 y + 1 moves; the host maps the probes itself.
void Homography(sTransformCase& c) {
    float sx[8], sy[8], dx[8], dy[8];
    uint16_t indices[8];
    for (int i = 0; i < 8; i++) {
        sx[i] = 100.0f + 220 * (i % 4);
        // Two rows of four, with the last term staggering the points so that a row isn't one
        // straight line. Point 5 lands at (320, 460).
        sy[i] = 80.0f + 300 * (i / 4) + 40 * (i % 3);
        const float w = 1e-4f * sx[i] - 5e-5f * sy[i] + 1;
        dx[i] = (1.1f * sx[i] + 0.05f * sy[i] + 12) / w;
        dy[i] = (-0.03f * sx[i] + 0.95f * sy[i] - 7) / w;
        indices[i] = static_cast<uint16_t>(i);
    }
    const float probes[3][2] = {{300, 500}, {700, 150}, {100, 80}};
    for (int i = 0; i < 3; i++) {
        c.probeX[i] = probes[i][0];
        c.probeY[i] = probes[i][1];
    }
    GeomTransformShared* shared = GeomTransformShared_constructor();
    GeomTransform* transform =
        shared ? GeomTransform_constructor(GEOM_TRANSFORM_HOMOGRAPHY, shared) : nullptr;
    // Stays -2 if either constructor returns null, which the host tells apart from the 0 it
    // expects.
    c.status = -2;
    if (transform) {
        // The destination points go before the source points here, the reverse of CRANSAC's
        // Estimation below.
        c.status = GeomTransform_estimate(transform, dx, dy, sx, sy, indices, 8);
        Probe(transform, c);
        // The transform goes before the shared state it was constructed with.
        GeomTransform_destructor(transform);
    }
    if (shared)
        GeomTransformShared_destructor(shared);
}

// 70 pairs moved by (5, -3) give or take a pixel, with 30 that moved far and anywhere among them.
void Ransac(sTransformCase& c) {
    constexpr int kPairs = 100;
    int32_t sx[kPairs], sy[kPairs], dx[kPairs], dy[kPairs];
    for (int i = 0, outlier = 0; i < kPairs; i++) {
        sx[i] = 40 + (i * 97) % 1800;
        sy[i] = 30 + (i * 61) % 1000;
        // Every third pair from 1 to 88 is an outlier, which makes exactly 30; pairs 91, 94 and 97
        // are inliers again because the limit is reached.
        if (outlier < 30 && i % 3 == 1) {
            dx[i] = (sx[i] * 7 + 311 * outlier) % 1900;
            dy[i] = (sy[i] * 5 + 173 * outlier) % 1100;
            outlier++;
        } else {
            // The shift in x is 4, 5 or 6 and the one in y -4, -3 or -2.
            dx[i] = sx[i] + 5 + (i % 3) - 1;
            dy[i] = sy[i] - 3 + (i % 5 == 0) - (i % 7 == 0);
        }
    }
    const float probes[3][2] = {{40, 30}, {960, 540}, {1840, 1030}};
    for (int i = 0; i < 3; i++) {
        c.probeX[i] = probes[i][0];
        c.probeY[i] = probes[i][1];
    }
    auto* ransac = new CRANSAC("RANSAC", nullptr, CRANSAC::kMaxPairs, GEOM_TRANSFORM_AFFINE);
    c.status = -2;
    if (ransac) {
        c.status = ransac->Estimation(sx, sy, dx, dy, kPairs);
        // Must come before the delete, as the transform is obtained from the estimator.
        Probe(ransac->getTransform(), c);
        delete ransac;
    }
}

void FixedPoint(sFixedPointCase& f) {
    constexpr int16_t kOne = 4096;  // 1.0 in Q12
    const AlgoMiscFennel calculator;
    const int16_t matrices[3][9] = {
        {2 * kOne, 0, 0, 0, kOne, kOne, 0, 0, kOne / 2},  // inverse [0.5 0 0; 0 1 -2; 0 0 2]
        {410, 0, 0, 0, 410, 0, 0, 0, 410},                // inverse 10, beyond Q12's range
        {kOne, 0, 0, 0, kOne, 0, 0, 0, 0},                // singular
    };
    for (int m = 0; m < 3; m++)
        calculator.CalcMBNRCSC1Coeffs(matrices[m], f.inverse[m]);
    // The host finds these three knots at words 0, 16 and 32, so one word spans 1024 levels.
    const int32_t levels[] = {0, 16384, 32768};
    const uint32_t noise[] = {16384, 12288, 0};
    calculator.CalcMBNRinvStdMemValue(levels, noise, 3, f.noise, 160);
    // Only the first input is set; the other 32 are zero and exercise the division by zero noise.
    uint32_t inputs[33] = {1u << 23};
    calculator.CalcMsMBNRinvStdMemValue(inputs, f.multiScaleNoise, 128);
}

void NumericsTask() {
    // Zeroed memory keeps the marker invalid until the end. The record isn't freed, since the host
    // reads it after the announcement.
    auto* r = static_cast<sNumericsResults*>(_kfxCalloc(1, sizeof(sNumericsResults)));
    if (!r) {
        CLogger::Print("NUMERICS: no memory for the results\n");
        CTaskPool::instance->Terminate(0);
    }
    HoldModels(*r);
    Eigenpairs(*r);
    Solve(r->solve);
    Homography(r->homography);
    Ransac(r->ransac);
    FixedPoint(r->fixedPoint);
    r->marker = kNumericsMarker;
    CLogger::Print("%s%#lx\n", kNumericsAnnouncement,
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r)));
    CTaskPool::instance->Terminate(0);
}

}  // namespace

extern "C" int numerics_main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    CTaskPool::instance->Spawn("MAIN", 64, 4096, &NumericsTask, nullptr, true);
    environment->Idle();
    return 0;
}
