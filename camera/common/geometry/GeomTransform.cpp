/*
 * Fits rigid, affine and homography transforms to indexed pairs of points by least squares, and
 * applies them. GeomTransform_estimate picks the fit by model: the rigid and affine ones sum
 * moments and solve normal equations, while the homography takes an eigenvector and falls back on
 * the affine fit if that fails. Successful fits end in ParametersSet, which keeps the matrix and
 * its inverse in step. The model and the shared pointer survive a fit, so one transform can be
 * fitted again and again.
 */
#include "camera/common/geometry/GeomTransform.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "camera/common/geometry/ransac_tables.h"
#include "camera/common/math/lapacklite.h"
#include "camera/common/math/matrix.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/heap.h"
#include "platform/arithmetic.h"

#define GEOM_ERROR(...) CLogger::Error("GeomTransform", "ERR:", 1, __VA_ARGS__)

namespace {

constexpr GeomMatrix kIdentity{1, 0, 0, 0, 1, 0, 0, 0};

// The enum's underlying type is unsigned, so the upper bound is the only one to test.
bool IsKnown(GeomTransformModel model) {
    return model <= GEOM_TRANSFORM_HOMOGRAPHY;
}

// Scales the matrix so that its last element is the implied 1; m[8] must not be zero. For example
// {2, 0, 4, 0, 2, 6, 0, 0, 2} becomes {1, 0, 2, 0, 1, 3, 0, 0}, which maps points the same way.
GeomMatrix Normalised(const float m[9]) {
    return {m[0] / m[8], m[1] / m[8], m[2] / m[8], m[3] / m[8],
            m[4] / m[8], m[5] / m[8], m[6] / m[8], m[7] / m[8]};
}

void ParametersSet(GeomTransform* transform, GeomMatrix h) {
    // The cast assigns the matrix part alone and leaves model and shared untouched.
    static_cast<GeomMatrix&>(*transform) = h;
    float m[9] = {h.h11, h.h12, h.h13, h.h21, h.h22, h.h23, h.h31, h.h32, 1};
    inv3x3Matrix(m);
    // The inverse of a perspective matrix need not end in 1, so it is scaled again before it is
    // stored.
    transform->inverse = Normalised(m);
}

struct Points {
    const float* x;
    const float* y;
};

struct Pairs {
    Points source;
    Points destination;
    std::span<const uint16_t> indices;
};

// Sums over the pairs; s is the source, d the destination.
struct Moments {
    // The count is a float because it is itself an element of the normal matrices. In the mixed
    // sums the source comes first: a pair (2, 3) to (5, 7) adds 10 to sxdx, 15 to sydx, 14 to sxdy
    // and 21 to sydy.
    float n, sx, sy, sxx, sxy, syy;
    float dx, dy, sxdx, sydx, sxdy, sydy;
};

Moments MomentsOf(const Pairs& pairs) {
    Moments m{.n = static_cast<float>(pairs.indices.size())};
    for (const uint16_t i : pairs.indices) {
        const float sx = pairs.source.x[i];
        const float sy = pairs.source.y[i];
        const float dx = pairs.destination.x[i];
        const float dy = pairs.destination.y[i];
        m.sx += sx;
        m.sy += sy;
        m.sxx += sx * sx;
        m.sxy += sx * sy;
        m.syy += sy * sy;
        m.dx += dx;
        m.dy += dy;
        m.sxdx += sx * dx;
        m.sydx += sy * dx;
        m.sxdy += sx * dy;
        m.sydy += sy * dy;
    }
    return m;
}

// Solves the normal equations (lower triangle, by columns) in place. Returns LAPACK's info.
int NormalEquationsSolve(int order, int columns, float* normal, float* rightHandSides) {
    int info = 0;
    // A Cholesky solve: the matrix is overwritten by its factor and the right-hand side by the
    // solution. A positive info means the matrix is not positive definite, as with too few or
    // coinciding points; a negative one gives the position of a bad argument.
    replace_sposv_("L", &order, &columns, normal, &order, rightHandSides, &order, &info);
    return info;
}

int RigidTransform_estimate(GeomTransform* transform, const Pairs& pairs) {
    // Frames of one burst never shrink or turn this much, so such a fit has been misled.
    constexpr float kMinScaledCosine = 0.95f;

    const Moments m = MomentsOf(pairs);
    const float squares = m.sxx + m.syy;
    // The unknowns are a, b, tx and ty in x' = a x - b y + tx and y' = b x + a y + ty. Each pair
    // gives two equations, so two distinct points are enough. The a and b columns are orthogonal,
    // hence the zeros.
    float normal[4][4] = {{squares, 0, m.sx, m.sy},
                          {0, squares, -m.sy, m.sx},
                          {m.sx, -m.sy, m.n, 0},
                          {m.sy, m.sx, 0, m.n}};
    float solution[4] = {m.sxdx + m.sydy, m.sxdy - m.sydx, m.dx, m.dy};
    if (const int info = NormalEquationsSolve(4, 1, &normal[0][0], solution); info != 0) {
        if (info > 0)
            CLogger::Log("RigidTransform_estimate: not symmetric positive definite matrix");
        else
            CLogger::Log("RigidTransform_estimate: the %ld-th argument is wrong in sposv_ call",
                         -long{info});
        GeomTransform_eye(transform);
        return -1;
    }
    auto [a, b, tx, ty] = solution;
    // Here a is the scale times the cosine of the angle. A turn of 10 degrees at scale 1 gives
    // 0.985 and passes; a turn of 20 degrees gives 0.94, and a and b are replaced by no turn at
    // all. Enlargement passes, since there is no upper limit. The fit reports success either way.
    if (a < kMinScaledCosine) {
        a = 1;
        b = 0;
    }
    ParametersSet(transform, {a, -b, tx, b, a, ty, 0, 0});
    return 0;
}

// A failed solve leaves the identity and fails the fit: what the solver leaves is no transform.
int AffineTransform_estimate(GeomTransform* transform, const Pairs& pairs) {
    constexpr int kOrder = 6;
    const Moments m = MomentsOf(pairs);
    // Both rows of the transform have the same 3 x 3 block.
    const float block[3][3] = {{m.sxx, m.sxy, m.sx}, {m.sxy, m.syy, m.sy}, {m.sx, m.sy, m.n}};
    float normal[kOrder][kOrder] = {};
    // x' depends only on h11 to h13 and y' only on h21 to h23, so the 6 x 6 matrix is the block
    // repeated on the diagonal, with zeros elsewhere. Three points that are not on one line
    // determine it.
    for (int row = 0; row < 2; row++) {
        for (int j = 0; j < 3; j++) {
            for (int i = 0; i < 3; i++)
                normal[3 * row + j][3 * row + i] = block[j][i];
        }
    }
    float h[kOrder] = {m.sxdx, m.sydx, m.dx, m.sxdy, m.sydy, m.dy};
    if (const int info = NormalEquationsSolve(kOrder, 1, &normal[0][0], h); info != 0) {
        if (info > 0)
            GEOM_ERROR(
                "AffineTransform_estimate: not symmetric positive definite matrix info_=%d\n",
                info);
        else
            GEOM_ERROR("AffineTransform_estimate: the argument is wrong in sposv_ call, info_=%d\n",
                       info);
        GeomTransform_eye(transform);
        return -1;
    }
    ParametersSet(transform, {h[0], h[1], h[2], h[3], h[4], h[5], 0, 0});
    return 0;
}

// Moves points to their centroid and to a mean distance of sqrt(2), which conditions the fit.
struct Normalisation {
    // A point p becomes scale * (p - centroid).
    float scale, x, y;

    static Normalisation Of(Points points, std::span<const uint16_t> indices) {
        const auto n = static_cast<float>(indices.size());
        float x = 0;
        float y = 0;
        for (const uint16_t i : indices) {
            x += points.x[i];
            y += points.y[i];
        }
        x /= n;
        y /= n;
        float squares = 0;
        for (const uint16_t i : indices)
            squares +=
                (points.x[i] - x) * (points.x[i] - x) + (points.y[i] - y) * (points.y[i] - y);
        // The distance is measured as the root mean square. The corners of a square from (0, 0) to
        // (200, 200) have the centroid (100, 100) and a distance of 141.4, so the scale is 0.01
        // and the corners land on -1 and 1.
        return {static_cast<float>(std::numbers::sqrt2 / std::sqrt(squares / n)), x, y};
    }
};

// The direct linear transform, not yet divided by its last element. Returns the solver's result.
int HomographySolve(const Pairs& pairs, float* normal, float h[9]) {
    constexpr int kOrder = 9;
    constexpr float kTolerance = 2.0e-10f;
    const auto from = Normalisation::Of(pairs.source, pairs.indices);
    const auto to = Normalisation::Of(pairs.destination, pairs.indices);

    // The room is shared and the solver destroys its matrix, so sums from an earlier fit have to
    // be cleared. The matrix takes 81 of the 512 floats.
    std::fill_n(normal, kOrder * kOrder, 0);
    for (const uint16_t index : pairs.indices) {
        const float u = from.scale * (pairs.source.x[index] - from.x);
        const float v = from.scale * (pairs.source.y[index] - from.y);
        const float x = to.scale * (pairs.destination.x[index] - to.x);
        const float y = to.scale * (pairs.destination.y[index] - to.y);
        // Multiplying x = (h11 u + h12 v + h13) / (h31 u + h32 v + h33) by its denominator gives
        // an equation that is linear in the nine elements and has zero on the right. These rows
        // hold its coefficients, for x and for y.
        const float forX[kOrder] = {u, v, 1, 0, 0, 0, -x * u, -x * v, -x};
        const float forY[kOrder] = {0, 0, 0, u, v, 1, -y * u, -y * v, -y};
        for (int j = 0; j < kOrder; j++) {
            // Only the lower triangle is summed, column by column, which is the part that "L"
            // tells the solver to read.
            for (int i = j; i < kOrder; i++)
                normal[i + j * kOrder] += forX[i] * forX[j] + forY[i] * forY[j];
        }
    }

    // Only the order, the matrix, the tolerance and the outputs are read.
    const int order = kOrder;
    // Eigenvalues are numbered upwards from the smallest, and 1 is passed as both ends of the
    // range. The eigenvector of the smallest is the unit vector that comes closest to satisfying
    // all the equations; this avoids the trivial answer of all zeros.
    const int first = 1;
    float eigenvalue = 0;
    float fitted[kOrder];
    int found = 0;
    int info = 0;
    replace_ssyevx_("V", "I", "L", &order, normal, &order, nullptr, nullptr, &first, &first,
                    &kTolerance, &found, &eigenvalue, fitted, &order, nullptr, nullptr, nullptr,
                    nullptr, &info);
    if (info != 0)
        return info;

    float normalise[9] = {
        from.scale, 0, -from.scale * from.x, 0, from.scale, -from.scale * from.y, 0, 0, 1};
    const float restore[9] = {1 / to.scale, 0, to.x, 0, 1 / to.scale, to.y, 0, 0, 1};
    float partial[9];
    // Read from right to left, the product normalises a source point, applies the fitted map and
    // brings the result back to destination pixels. Swapping the factors would give a different
    // transform.
    MatrixMultiply(fitted, 3, 3, normalise, 3, 3, partial);
    MatrixMultiply(restore, 3, 3, partial, 3, 3, h);
    return 0;
}

int HomographyTransform_estimate(GeomTransform* transform, const Pairs& pairs) {
    constexpr float kMinLastElement = 1e-10f;
    // Allocates only if the transform has no shared room; it then lives until the fit is done.
    HeapArray<GeomTransformShared> temporary(transform->shared ? 0 : 1);
    GeomTransformShared& room = transform->shared ? *transform->shared : temporary[0];

    float h[9];
    if (const int info = HomographySolve(pairs, room.scratch, h); info != 0) {
        if (info > 0)
            GEOM_ERROR("HomographyTransform_estimate:The %d-th eigenvector failed to converge",
                       info);
        else
            GEOM_ERROR("HomographyTransform_estimate: the %d-th argument is wrong in ssyevx_ call",
                       -info);
        // The model remains HOMOGRAPHY, but the parameters are affine, with h31 = h32 = 0. If this
        // fit fails too, the result is -1 and the identity.
        return AffineTransform_estimate(transform, pairs);
    }
    // Normalised divides by this element, so it must be ruled out before ParametersSet is reached.
    if (std::fabs(h[8]) < kMinLastElement) {
        GEOM_ERROR("HomographyTransform_estimate: the 9-th parameter is too small pp[8]=%f \n",
                   h[8]);
        return AffineTransform_estimate(transform, pairs);
    }
    ParametersSet(transform, Normalised(h));
    return 0;
}

}  // namespace

GeomTransformShared* GeomTransformShared_constructor() {
    return static_cast<GeomTransformShared*>(_kfxCalloc(1, sizeof(GeomTransformShared)));
}

void GeomTransformShared_destructor(GeomTransformShared* shared) {
    _kfxFree(shared);
}

GeomTransform* GeomTransform_constructor(GeomTransformModel model, GeomTransformShared* shared) {
    if (!IsKnown(model)) {
        GEOM_ERROR("GeomTransform_constructor: unknown transform model (%d)", model);
        return nullptr;
    }
    auto* transform = static_cast<GeomTransform*>(_kfxMalloc(sizeof(GeomTransform)));
    if (transform)
        *transform = {kIdentity, model, kIdentity, shared};
    return transform;
}

// The shared room is left alone, as other transforms may still point to it.
void GeomTransform_destructor(GeomTransform* transform) {
    _kfxFree(transform);
}

// The identity is its own inverse, so both matrices get the same value; model and shared are
// carried over.
void GeomTransform_eye(GeomTransform* transform) {
    *transform = {kIdentity, transform->model, kIdentity, transform->shared};
}

// The destination also keeps its own shared pointer. Values of h31 and h32 come along whatever its
// model is, and GeomTransform_dirs applies them regardless of the model.
void GeomTransform_deepCopy(GeomTransform* destination, const GeomTransform* source) {
    static_cast<GeomMatrix&>(*destination) = *source;
    destination->inverse = source->inverse;
}

void GeomTransform_setModel(GeomTransform* transform, GeomTransformModel model) {
    if (!IsKnown(model)) {
        GEOM_ERROR("GeomTransform_setModel: unknown new model (%d) use the old model (%d)", model,
                   transform->model);
        return;
    }
    transform->model = model;
    // A homography can hold the parameters of either other model, so nothing has to be dropped.
    if (model == GEOM_TRANSFORM_HOMOGRAPHY)
        return;

    GeomMatrix h = *transform;
    h.h31 = h.h32 = 0;
    // The first row wins: h11 = 1, h12 = -0.1, h21 = 0.2, h22 = 0.9 becomes h21 = 0.1, h22 = 1.
    if (model == GEOM_TRANSFORM_RIGID) {
        h.h21 = -h.h12;
        h.h22 = h.h11;
    }
    ParametersSet(transform, h);
}

uint16_t GeomTransform_minSupportPoints(const GeomTransform* transform) {
    constexpr uint16_t kRigidPoints = 2;
    // Relies on the enum's values: 0, 1 and 2 give 2, 3 and 4 points.
    if (IsKnown(transform->model))
        return static_cast<uint16_t>(kRigidPoints + transform->model);
    GEOM_ERROR("GeomTransform_minSupportPoints: unknown transform model (%d), reset to RIGID",
               transform->model);
    return kRigidPoints;
}

void GeomTransform_dirs(const GeomTransform* transform, float* outX, float* outY, const float* x,
                        const float* y, uint16_t n) {
    const GeomMatrix h = *transform;
    for (int i = 0; i < n; i++) {
        // Both coordinates are read before either output is written, so points can be mapped in
        // place.
        const float px = x[i];
        const float py = y[i];
        const float w = px * h.h31 + py * h.h32 + 1;
        outX[i] = (h.h13 + (px * h.h11 + py * h.h12)) / w;
        outY[i] = (h.h23 + (px * h.h21 + py * h.h22)) / w;
    }
}

int GeomTransform_estimate(GeomTransform* transform, const float* destinationX,
                           const float* destinationY, const float* sourceX, const float* sourceY,
                           const uint16_t* indices, uint16_t n) {
    const Pairs pairs{{sourceX, sourceY}, {destinationX, destinationY}, {indices, n}};
    switch (transform->model) {
    case GEOM_TRANSFORM_RIGID:
        return RigidTransform_estimate(transform, pairs);
    case GEOM_TRANSFORM_AFFINE:
        return AffineTransform_estimate(transform, pairs);
    case GEOM_TRANSFORM_HOMOGRAPHY:
        return HomographyTransform_estimate(transform, pairs);
    }
    // Reached only for a value outside the enum, since each case returns.
    GEOM_ERROR("GeomTransform_estimate: unknown transform model (%d) use RIGID", transform->model);
    return RigidTransform_estimate(transform, pairs);
}

uint16_t GeomTransform_numTestsToDo(const GeomTransform* transform, uint16_t inliers,
                                    uint16_t candidates) {
    GeomTransformModel model = transform->model;
    if (!IsKnown(model)) {
        GEOM_ERROR("GeomTransform_numTestsToDo: unknown transform model (%d) use RIGID", model);
        model = GEOM_TRANSFORM_RIGID;
    }
    // The share of outliers in 1024ths: 70 inliers among 100 candidates give 30 * 1024 / 100 =
    // 307, which means 11 trials for an affine fit. No candidates give 0. No inliers give 1024,
    // one past the table, which the clamp brings back to 1023.
    const int outlierShare =
        platform::DivideOrZero((candidates - inliers) * kTrialTableSize, int{candidates});
    return kRansacTrials[model][std::clamp(outlierShare, 0, kTrialTableSize - 1)];
}
