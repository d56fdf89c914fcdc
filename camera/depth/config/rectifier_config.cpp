/*
 * Computes one of two rectifier blocks, chosen by the mode, that map pixels of camera a to camera
 * b using disparity. RectifierQuadratic supplies a polynomial from disparity to inverse depth;
 * ProduceRgsRfvConfig combines it with a homography h and a translation term e, scales them to fit
 * their fixed-point fields, and writes radial tables, centres and sizes. Crop zoom enters through
 * b's intrinsics, the resampling units and the output size, so these must agree. Several control
 * bits are written first for the general case and then overridden by mode or preset, which makes
 * the order of writes significant.
 */
#include "camera/depth/config/rectifier_config.h"

#include <algorithm>
#include <cmath>

namespace {

// Inverse-depth correction polynomials of x, the optical axis of the target against the
// baseline.
double PolyP(double x) {
    return -0.999999966914988 * x + 1.102740098525856e-10 + 0.011039371132776 * x * x -
           0.0001037937287708287 * x * x * x + 9.463922584672482e-7 * x * x * x * x;
}
double PolyT(double x) {
    return -1.144642326119051e-10 * x + 0.999999999999605 - 2.453525427235669e-05 * x * x +
           3.033059709007154e-07 * x * x * x - 3.085868774908691e-09 * x * x * x * x;
}
double PolyU(double x) {
    return 2.801983895882887e-14 * x + 9.82304383217777e-17 + 5.430460587647579e-09 * x * x -
           7.110416730675044e-11 * x * x * x + 7.434758025171421e-13 * x * x * x * x;
}

// Resampling scale of the stereo presets' first units: 2.0 in Q17.
constexpr uint32_t kStereoUnitScale = 0x40000;
// The tables' reach: (min(2^14 * (76 - 4 * 3 - 1), 2^16 * 15) - 1) * 64.
constexpr uint32_t kTableReach = 0x3BFFFC0;
constexpr uint32_t kTableEntries = 76;

// Adds the block's base to each offset, so the same code serves both modes.
struct Block {
    DepthRegisterWords& r;
    uint32_t base;
    void Field(uint32_t offset, unsigned low, unsigned width, int64_t value) {
        r.SetField(base + offset, low, width, static_cast<uint32_t>(value));
    }
    void Q(uint32_t offset, unsigned width, double value, int fraction) {
        Field(offset, 0, width, FixedPoint(value, fraction));
    }
    void Clear(uint32_t offset, unsigned low, unsigned width) { Field(offset, low, width, 0); }
    void Set(uint32_t offset, uint32_t bits) { r.SetBits(base + offset, bits); }
    void Reset(uint32_t offset, uint32_t bits) { r.ClearBits(base + offset, bits); }
    void Pair(uint32_t offset, unsigned width, int64_t low, int64_t high) {
        Field(offset, 0, width, low);
        Field(offset, 16, width, high);
    }
};

Matrix3x3 Mul(const Matrix3x3& a, const Matrix3x3& b) {
    Matrix3x3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

void MulVec(const Matrix3x3& m, const double* v, double* out) {
    for (int i = 0; i < 3; ++i)
        out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// The nine values are stored in row order.
Matrix3x3 Rotation(const CamParams& c) {
    Matrix3x3 r;
    for (int i = 0; i < 9; ++i)
        r[i / 3][i % 3] = c.rotation[i];
    return r;
}

// Dividing by the pitch p turns lengths into pixels. The entries not assigned here must start as
// zero in Matrix3x3, and the same holds for InverseIntrinsics.
Matrix3x3 Intrinsics(double fx, double fy, double cx, double cy, double p) {
    Matrix3x3 k;
    k[0][0] = fx / p;
    k[0][2] = cx / p;
    k[1][1] = fy / p;
    k[1][2] = cy / p;
    k[2][2] = 1;
    return k;
}

Matrix3x3 InverseIntrinsics(const CamParams& c) {
    Matrix3x3 k;
    const double f = c.focalLength, p = c.pixelPitch;
    k[0][0] = p / f;
    k[0][2] = -c.principalX / f;
    k[1][1] = p / f;
    k[1][2] = -c.principalY / f;
    k[2][2] = 1;
    return k;
}

double WriteTable(Block& b, uint32_t offset, const CamParams& cam, bool forward, double cx,
                  double cy) {
    double scale = 0;
    // Distance from the centre to the farther frame edge, so the table covers the whole image even
    // when the centre is off the middle.
    const double centreX = std::fabs(cam.workingWidth / 2.0 - cx) + cam.workingWidth / 2.0;
    const double centreY = std::fabs(cam.workingHeight / 2.0 - cy) + cam.workingHeight / 2.0;
    const MatrixNxPtsD table = RegsUpdate_buildLUTForDUC1100(
        cam.sampleCount, cam.undistortedRadii, cam.distortedRadii, kTableEntries, 14,
        cam.pixelPitch, 19, -1.0, 0.7, centreX, centreY, 10, forward, &scale, 2, 2, 0);
    for (uint32_t i = 0; i < kTableEntries; ++i)
        b.Q(offset + 4 * i, 20, table(0, i), 19);
    return scale;
}

}  // namespace

// Builds inverse depth z = k * disparity + l, then expands p * z * z + t * z + u in powers of the
// disparity. For small x this is close to z - x * z * z, the first terms of 1 / (1 / z + x): the
// inverse depth after a move of x along the target's axis.
InverseDepthQuadratic RectifierQuadratic(const CamParams& b, const RectifierInputs& in) {
    const PCEDepthConfig& cfg = *in.config;
    const CamParams& reference = *in.cameras[cfg.swapViews ? 1 : 0];
    const CamParams& target = *in.target;
    // The third column of the row-ordered rotation; its dot product with the offset between b and
    // the target gives x.
    const double axis[3] = {target.rotation[2], target.rotation[5], target.rotation[8]};
    const double x = axis[0] * (b.position[0] - target.position[0]) +
                     axis[1] * (b.position[1] - target.position[1]) +
                     axis[2] * (b.position[2] - target.position[2]);
    // At x = 0 the fitted polynomials leave tiny residues, so the exact identity (0, 1, 0) is used
    // and z passes through unchanged.
    const double p = x == 0 ? 0 : PolyP(x);
    const double u = x == 0 ? 0 : PolyU(x);
    const double t = x == 0 ? 1 : PolyT(x);
    const double k = -reference.pixelPitch / (reference.focalLength * in.stereoBaseline);
    const double offset = in.disparityOffset;
    // At a disparity equal to the offset, z is 0 for all-stereo presets, meaning infinite depth,
    // and 1 / refPlaneDistance for the others.
    const double l = in.allStereo ? -k * offset : 1 / in.refPlaneDistance - k * offset;
    return {p * k * k, t * k + 2 * p * k * l, u + t * l + p * l * l, k};
}

int ProduceRgsRfvConfig(DepthRegisterWords& regs, const CamParams& a, const CamParams& b,
                        RgsRfvMode_t mode, const RectifierInputs& in) {
    const PCEDepthConfig& cfg = *in.config;
    Block blk{regs, RgsRfvBase(mode)};
    const InverseDepthQuadratic q = RectifierQuadratic(b, in);
    const uint32_t preset = cfg.presetId;

    // Only the RGS mode of a direct pair keeps the offsets; RFV clears them for any config.
    const bool offsetsCleared = mode == kRfvMode || !cfg.directPair;
    for (uint32_t w : {0xBCu, 0xC0u, 0x118u, 0x11Cu})
        blk.Field(w, 0, 25, offsetsCleared ? 0 : 0x800);
    blk.Field(0x00, 1, 2, offsetsCleared ? 1 : 0);
    blk.Clear(0xD8, 0, 29);

    double sx = 1, sy = 1;
    Matrix3x3 h;
    double e[3];
    if (!cfg.swapViews) {
        double fx = b.focalLength, fy = b.focalLength, cx = b.principalX, cy = b.principalY;
        if (mode == kRgsMode && cfg.cropToOutput) {
            const CamParams& cam0 = *in.cameras[0];
            double m = 0, o = 0;
            // Without a valid crop rectangle the whole sensor is used. The right and bottom limits
            // are inclusive, hence the + 1 further down.
            double x1 = static_cast<double>(cam0.sensorWidth) - 1;
            double y1 = static_cast<double>(cam0.sensorHeight) - 1;
            if (cfg.cropRectValid) {
                m = cfg.cropX0, x1 = cfg.cropX1, o = cfg.cropY0, y1 = cfg.cropY1;
            }
            const double s = cfg.sensorScale;
            const double g = in.target->workingWidth / (s * cam0.sensorWidth / 2);
            // The sensor scale cancels against g, leaving m * workingWidth / sensorWidth. With a
            // sensor width of 4000, a working width of 1000 and a crop from 1000 to 2999, the left
            // edge is 250 and the right 750; an output 1000 wide then gives sx = 2.
            const double mx = s * m * g / 2;
            const double my = s * o * g / 2;
            sx = in.outWidth / (s * (x1 + 1) * g / 2 - mx);
            sy = in.outHeight / (s * (y1 + 1) * g / 2 - my);
            fx *= sx;
            fy *= sy;
            // Moves the centre so that the crop's left edge lands on output pixel 0, with the zoom
            // applied to both parts.
            cx = cx * sx - b.pixelPitch * mx * sx;
            cy = cy * sy - b.pixelPitch * my * sy;
        }
        const Matrix3x3 kb = Intrinsics(fx, fy, cx, cy, b.pixelPitch);
        const Matrix3x3 kbr = Mul(kb, Rotation(b));
        // h is the part of the mapping that does not depend on depth; e, below, is the part that
        // the inverse depth multiplies.
        h = Mul(Mul(kbr, Rotation(a)), InverseIntrinsics(a));
        const double d[3] = {a.position[0] - b.position[0], a.position[1] - b.position[1],
                             a.position[2] - b.position[2]};
        MulVec(kbr, d, e);
    } else {
        const CamParams& c2 = *in.cameras[2];
        const CamParams& c3 = *in.cameras[3];
        const Matrix3x3 kbr =
            Mul(Intrinsics(b.focalLength, b.focalLength, b.principalX, b.principalY, b.pixelPitch),
                Rotation(b));
        Matrix3x3 r3t;
        const Matrix3x3 r3 = Rotation(c3);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r3t[i][j] = r3[j][i];
        // The reference-plane mapping as distance times identity minus the outer product of camera
        // 3's position and the plane normal. With swapped views the path goes over this plane to
        // camera 3 and on from camera 2, so e is measured from camera 2 and not from a.
        Matrix3x3 plane;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                plane[i][j] =
                    (i == j ? in.refPlaneDistance : 0) - c3.position[i] * in.refPlaneNormal[0][j];
        h = Mul(Mul(Mul(Mul(kbr, Rotation(c2)), r3t), plane), InverseIntrinsics(a));
        const double d[3] = {c2.position[0] - b.position[0], c2.position[1] - b.position[1],
                             c2.position[2] - b.position[2]};
        MulVec(kbr, d, e);
    }

    // The floor of 1 means h is only ever scaled down; after the division the upper-left 2 x 2
    // entries are at most 1 in magnitude.
    const double hmax = std::max(
        {1.0, std::fabs(h[0][0]), std::fabs(h[0][1]), std::fabs(h[1][0]), std::fabs(h[1][1])});
    // Lifts a small linear coefficient to magnitude 1 to use the field's precision: a1 = -0.002
    // gives lambda = 0.002 and stores -1. The translation terms below are multiplied by lambda, so
    // it cancels in their product with the polynomial.
    const double lambda = std::fabs(q.a1) < 1 ? std::fabs(q.a1) : 1;
    blk.Q(0xC4, 25, q.a2 / lambda, 30);
    blk.Q(0xC8, 28, q.a1 / lambda, 25);
    blk.Q(0xCC, 23, q.a0 / lambda, 12);
    // These words hold -e[2] times the first two rows of h. Together with e[0] and e[1] they form
    // the numerator of the depth-dependent shift, which is why both sets must carry the same
    // lambda.
    const double move = lambda * -e[2] / hmax;
    blk.Q(0xE4, 30, h[0][0] * move, 34);
    blk.Q(0xE8, 30, h[0][1] * move, 34);
    blk.Q(0xD0, 26, h[0][2] * move, 23);
    blk.Q(0xEC, 30, h[1][0] * move, 34);
    blk.Q(0xF0, 30, h[1][1] * move, 34);
    blk.Q(0xD4, 26, h[1][2] * move, 23);
    blk.Q(0xDC, 26, lambda * e[0], 23);
    blk.Q(0xE0, 26, lambda * e[1], 23);
    struct Term {
        uint32_t first, second;
        int row, col;
        unsigned width;
        int fraction;
    } constexpr kTerms[] = {
        {0x98, 0xF4, 0, 0, 26, 24},  {0x9C, 0xF8, 0, 1, 26, 24},  {0xA0, 0xFC, 0, 2, 25, 12},
        {0xA4, 0x100, 1, 0, 26, 24}, {0xA8, 0x104, 1, 1, 26, 24}, {0xAC, 0x108, 1, 2, 25, 12},
        {0xB0, 0x10C, 2, 0, 31, 34}, {0xB4, 0x110, 2, 1, 31, 34}, {0xB8, 0x114, 2, 2, 24, 22},
    };
    // Each entry goes to two places, 0x5C bytes apart, with the same width and fraction. The third
    // column needs range and has few fraction bits; the first two entries of the bottom row are
    // small and have 34.
    for (const Term& t : kTerms)
        for (uint32_t w : {t.first, t.second})
            blk.Q(w, t.width, h[t.row][t.col] / hmax, t.fraction);

    for (uint32_t j = 0; j < 8; ++j) {
        const uint32_t unit = 0x200 + 0x20 * j;
        for (uint32_t w : {0u, 4u, 8u})
            blk.Clear(unit + w, 0, 18);
        blk.Clear(unit + 0xC, 0, 21);
        blk.Clear(unit + 0x10, 0, 21);
        // The first four units take the horizontal zoom and the last four the vertical one.
        // Without a crop both are 1, stored as 0x20000.
        blk.Q(unit + 0x14, 23, j < 4 ? sx : sy, 17);
    }
    blk.Clear(0x0C, 0, 26);
    blk.Field(0x90, 0, 11, 0x7F6);

    uint32_t width = b.workingWidth;
    uint32_t height = b.workingHeight;
    if (mode == kRfvMode) {
        blk.Field(0x00, 12, 6, 7);
    } else {
        if (in.allStereo) {
            blk.Field(0x00, 12, 6, 5);
            blk.Field(0x50, 0, 10, 0xF);
            if (preset != 22 && preset != 29) {
                // Replaces the zoom just written to the first horizontal and the first vertical
                // unit, so it has to stay after the loop.
                blk.Field(0x200 + 0x14, 0, 23, kStereoUnitScale);
                blk.Field(0x200 + 0x20 * 4 + 0x14, 0, 23, kStereoUnitScale);
            }
        } else {
            blk.Field(0x00, 12, 6, 7);
        }
        // The size changes only in RGS mode, the same condition under which the intrinsics were
        // zoomed. It must be settled before the width and height words below.
        if (cfg.cropToOutput) {
            width = in.outWidth;
            height = in.outHeight;
        }
    }

    const double cxA = a.principalX / a.pixelPitch, cyA = a.principalY / a.pixelPitch;
    const double cxB = b.principalX / b.pixelPitch, cyB = b.principalY / b.pixelPitch;
    const auto n = [](double v) { return Nearest(v); };
    blk.Field(0x90, 16, 11, width + 9);
    blk.Clear(0x04, 0, 10);
    blk.Clear(0x04, 16, 10);
    blk.Field(0x18, 0, 27, 0x78280A);
    for (unsigned low : {0u, 8u, 16u, 24u})
        blk.Field(0x1C, low, 6, 2);
    blk.Pair(0x20, 10, 3, 3);
    const double phase = mode == kRgsMode ? cfg.rgsPhase : cfg.rfvPhase;
    // Phase in 1/32 steps, repeated in four adjacent 5-bit fields: 0.5 is stored as 16.
    for (unsigned f = 0; f < 4; ++f)
        blk.Field(0x24, 5 * f, 5, n(32 * phase));
    blk.Pair(0x3C, 10, n(cxA), n(cyA));
    // The window reaches 32 pixels past the centre coordinate on each side of zero: a centre of
    // 320 gives -352 to 352. Camera a uses whole pixels, while b's words keep 7 fraction bits.
    blk.Pair(0x40, 11, n(-32 - cxA), n(-32 - cyA));
    blk.Pair(0x44, 11, n(cxA + 32), n(cyA + 32));
    blk.Q(0x54, 18, cxB, 7);
    blk.Q(0x58, 18, cyB, 7);
    blk.Q(0x5C, 19, -32 - cxB, 7);
    blk.Q(0x60, 19, -32 - cyB, 7);
    blk.Q(0x64, 19, cxB + 32, 7);
    blk.Q(0x68, 19, cyB + 32, 7);
    // Camera a gets the forward table and b the inverse one. The returned scales are needed for
    // the words below, so both calls come first.
    const double sA = WriteTable(blk, 0x480, a, true, cxA, cyA);
    const double sB = WriteTable(blk, 0x300, b, false, cxB, cyB);
    // Starts directly after the 76 words of the table at 0x480 and clears 192 words.
    for (uint32_t w = 0x5B0; w <= 0x8AC; w += 4)
        blk.Clear(w, 0, 20);
    blk.Field(0x48, 0, 20, Nearest(std::trunc(sA)));
    blk.Field(0x4C, 0, 20, Nearest(std::trunc(sA)));
    blk.Field(0x6C, 0, 20, Nearest(std::trunc(sB)));
    blk.Field(0x70, 0, 20, Nearest(std::trunc(sB)));
    blk.Clear(0x74, 0, 22);
    blk.Clear(0x78, 0, 22);
    blk.Clear(0x7C, 0, 21);
    blk.Clear(0x80, 0, 21);
    blk.Field(0x84, 0, 26, kTableReach);
    blk.Field(0x88, 0, 26, kTableReach);
    for (uint32_t w : {0x2Cu, 0x30u, 0x34u, 0x38u})
        blk.Pair(w, 11, n(cxA) - 1, n(cyA) - 1);
    // Stored as the last pixel index, so 640 is written as 639.
    blk.Field(0x08, 0, 10, width - 1);
    blk.Field(0x08, 16, 10, height - 1);
    blk.Pair(0x28, 12, 0x7FF, 0x7FF);
    regs.Write(blk.base + 0x10, mode == kRfvMode ? 0x04010001 : 0x01010001);
    regs.Write(blk.base + 0x14, mode == kRfvMode ? 0x04010001 : 0x01010001);

    blk.Set(0x00, 1u << 5);
    blk.Reset(0x00, 1u << 6);
    if (mode == kRfvMode) {
        // Bit 19 is set only here; the other mode leaves it as it was.
        blk.Set(0x00, 1u << 5 | 1u << 7 | 1u << 18 | 1u << 19);
    } else {
        blk.Reset(0x00, 1u << 6 | 1u << 7 | 1u << 18);
        // Undoes bit 5 and the two-bit field at bit 1, both written earlier, so it must stay after
        // them.
        if (preset == 22 || preset == 29)
            blk.Reset(0x00, 1u << 1 | 1u << 2 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 18);
    }
    blk.Reset(0x00, 1u << 4);
    // Bit 3 carries the sign of the inverse depth per disparity step. With positive focal length
    // and pitch, k is positive when the baseline is negative.
    if (q.k >= 0)
        blk.Set(0x00, 1u << 3);
    else
        blk.Reset(0x00, 1u << 3);
    // Bit 0 is set last, after the rest of the block has been filled.
    blk.Set(0x00, 1);
    return 0;
}
