/*
 * Turns camera calibration and depth limits into the register words that steer the match search in
 * the second view. ProducePredictionConfig first gets a displacement range, from the config or by
 * projecting a grid of points, and derives from it the offset of view 1. That offset then moves
 * camera 1's principal point in PredictionGeometry, and is subtracted from the range words and
 * table centres, so all of them share one shifted origin. Matrices, tiles and radial tables are
 * written only when epipolar prediction is on; the range and offset words are written either way.
 * The offset is returned for later producers.
 */
#include "camera/depth/config/prediction_config.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr Matrix1x3 kFrontoParallel = {{{0, 0, 1}}};

// The search-range grid: 4 x 4 points over the first camera.
constexpr int kGrid = 4;
// A stereo range deeper than this moves the vertical origin to the range's top.
constexpr double kVerticalReach = 127;
// The radial tables: 64 entries each, and how far the third one reaches beyond the second.
constexpr uint32_t kTableEntries = 64;
constexpr double kOuterTableReach = 1.05;
// The tables' clamp window, in pixels each way.
constexpr int32_t kTableWindow = 2000;

int64_t Q(double value, int fraction) {
    return FixedPoint(value, fraction);
}

// Negative values pass as two's complement, of which the field takes the low `width` bits; the
// caller must choose a width that holds the value.
void SetSigned(DepthRegisterWords& r, uint32_t offset, unsigned low, unsigned width,
               int64_t value) {
    r.SetField(offset, low, width, static_cast<uint32_t>(value));
}

// Addresses one byte inside its aligned word: 0x90DA becomes word 0x90D8, bits 16 to 23.
void SetByte(DepthRegisterWords& r, uint32_t offset, int64_t value) {
    SetSigned(r, offset & ~3u, (offset & 3u) * 8, 8, value);
}

Matrix3x3 Mul(const Matrix3x3& a, const Matrix3x3& b) {
    Matrix3x3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

Matrix3x3 Transpose(const Matrix3x3& a) {
    Matrix3x3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[j][i] = a[i][j];
    return r;
}

// Adjugate over determinant.
Matrix3x3 Inverse(const Matrix3x3& m) {
    Matrix3x3 adj;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the remaining rows and columns in cyclic order builds the cofactor signs into
            // the index order, so no explicit sign factor is needed. Row and column are exchanged
            // here, which makes this the adjugate and not the cofactor matrix.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            adj[i][j] = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
        }
    // Row 0 of m times column 0 of the adjugate. The matrix must be invertible, since each entry
    // is divided by this value.
    const double det = m[0][0] * adj[0][0] + m[0][1] * adj[1][0] + m[0][2] * adj[2][0];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            adj[i][j] /= det;
    return adj;
}

// The divisor is taken by value, so an entry of the matrix itself can be passed to normalise that
// entry to 1. It must not be zero.
Matrix3x3 Scaled(const Matrix3x3& m, double divisor) {
    Matrix3x3 r = m;
    for (auto& row : r.m)
        for (double& v : row)
            v /= divisor;
    return r;
}

// A copy of `cam` whose principal point is moved by the prediction offset.
CamParams Moved(const CamParams& cam, PredictionOffset o) {
    CamParams moved = cam;
    // The principal point is in the same length unit as the pitch, hence the product. Positions
    // projected through the moved camera come out lower by the offset: with o.x = -48, pixel 100
    // becomes 148.
    moved.principalX -= cam.pixelPitch * o.x;
    moved.principalY -= cam.pixelPitch * o.y;
    return moved;
}

// One 3 x 3 matrix of the block, in row order: the epipolar layout has more fraction bits in its
// first row.
void WriteMatrix(DepthRegisterWords& r, uint32_t base, const Matrix3x3& m, bool epipolar) {
    // Ten extra fraction bits trade range for precision: a signed 31-bit field reaches about 2048
    // with 19 of them, but only about 2 with 29.
    const int firstRow = epipolar ? 29 : 19;
    const int firstRowLast = epipolar ? 18 : 8;
    SetSigned(r, base + 0x00, 0, 31, Q(m[0][0], firstRow));
    SetSigned(r, base + 0x04, 0, 31, Q(m[0][1], firstRow));
    SetSigned(r, base + 0x08, 0, 22, Q(m[0][2], firstRowLast));
    SetSigned(r, base + 0x0C, 0, 31, Q(m[1][0], 19));
    SetSigned(r, base + 0x10, 0, 31, Q(m[1][1], 19));
    SetSigned(r, base + 0x14, 0, 22, Q(m[1][2], 8));
    r.Write(base + 0x18, static_cast<uint32_t>(Q(m[2][0], 35)));
    r.Write(base + 0x1C, static_cast<uint32_t>(Q(m[2][1], 35)));
    // With 22 fraction bits in 24, a signed value must stay below 2 in magnitude.
    // PredictionGeometry normalises this entry to 1, which is stored as 0x400000.
    SetSigned(r, base + 0x20, 0, 24, Q(m[2][2], 22));
}

// A window control word: the same value in both halves.
void WindowWord(DepthRegisterWords& r, uint32_t offset, int32_t value) {
    SetSigned(r, offset, 0, 13, value);
    SetSigned(r, offset, 16, 13, value);
}

void ScaleWord(DepthRegisterWords& r, uint32_t offset, double s) {
    SetSigned(r, offset, 0, 15, Nearest(s));
    SetSigned(r, offset, 16, 15, Nearest(s));
}

void CentreWord(DepthRegisterWords& r, uint32_t offset, double x, double y) {
    SetSigned(r, offset, 0, 12, Nearest(x));
    SetSigned(r, offset, 16, 12, Nearest(y));
}

// One radial table of the block, 64 entries of Q15 in the low halves from `base`; returns its
// scale.
double WriteTable(DepthRegisterWords& r, uint32_t base, const CamParams& cam, double pitch,
                  bool forward, double centreX, double centreY) {
    double scale = 0;
    // The builder also hands back the scale through its pointer argument, so the scale words can
    // be written only after their table has been built.
    const MatrixNxPtsD table = RegsUpdate_buildLUTForDUC1100(
        cam.sampleCount, cam.undistortedRadii, cam.distortedRadii, kTableEntries, 14, pitch, 15,
        -1.0, 0.7, centreX, centreY, 11, forward, &scale, 1, 1, 0);
    for (uint32_t k = 0; k < kTableEntries; ++k)
        SetSigned(r, base + 4 * k, 0, 16, Q(table(0, k), 15));
    return scale;
}

// The corner, edge or centre value of a triple for tile t of the 3 x 3 grid.
int16_t TileValue(const int16_t (&triple)[3], unsigned t) {
    // Triples are ordered centre, edge, corner. Tile 4 is the centre, odd tiles are the edges, and
    // 0, 2, 6 and 8 are the corners.
    if (t == 4)
        return triple[0];
    return t % 2 == 1 ? triple[1] : triple[2];
}

}  // namespace

SearchRange PredictionSearchRange(const PredictionInputs& in) {
    const PCEDepthConfig& cfg = *in.config;
    // Configured limits are returned as they are, without the margins or the rounding applied to
    // computed ones.
    if (!cfg.rangeFromGeometry)
        return {cfg.rangeXMin, cfg.rangeXMax, cfg.rangeYMin, cfg.rangeYMax};
    const CamParams& c0 = *in.cameras[0];
    const CamParams& c1 = *in.cameras[1];
    const CamParams& c2 = *in.cameras[2];
    const CamParams& c3 = *in.cameras[3];
    const double w = c0.workingWidth;
    const double h = c0.workingHeight;
    double minX = std::numeric_limits<double>::infinity(), maxX = -minX;
    double minY = minX, maxY = -minX;
    const double d = in.refPlaneDistance;
    for (int i = 0; i < kGrid; ++i) {
        for (int j = 0; j < kGrid; ++j) {
            // The outer grid points fall on the border pixels: a width of 640 gives 0, 213, 426
            // and 639.
            const double x = i * (w - 1) / (kGrid - 1);
            const double y = j * (h - 1) / (kGrid - 1);
            double far[2], near[2];
            if (cfg.directPair || cfg.directPair2) {
                RegsUpdate_ApplyHomographyBetweenCams(cfg.depthFar, kFrontoParallel, c0, c1, x, y,
                                                      far[0], far[1]);
                RegsUpdate_ApplyHomographyBetweenCams(cfg.depthNear, kFrontoParallel, c0, c1, x, y,
                                                      near[0], near[1]);
            } else if (cfg.swapViews) {
                double px, py;
                // The hop over the reference plane does not depend on the searched depth, so one
                // result serves both limits. The pixel found in camera 3 is then used unchanged as
                // a pixel of camera 2.
                RegsUpdate_ApplyHomographyBetweenCams(d, in.refPlaneNormal, c0, c3, x, y, px, py);
                RegsUpdate_ApplyHomographyBetweenCams(cfg.depthFar, kFrontoParallel, c2, c1, px, py,
                                                      far[0], far[1]);
                RegsUpdate_ApplyHomographyBetweenCams(cfg.depthNear, kFrontoParallel, c2, c1, px,
                                                      py, near[0], near[1]);
            } else {
                double px, py;
                // Here the searched depth acts on the first hop, so both hops are run for each
                // limit. The pixel of camera 2 is reused as a pixel of camera 3.
                RegsUpdate_ApplyHomographyBetweenCams(cfg.depthFar, kFrontoParallel, c0, c2, x, y,
                                                      px, py);
                RegsUpdate_ApplyHomographyBetweenCams(d, in.refPlaneNormal, c3, c1, px, py, far[0],
                                                      far[1]);
                RegsUpdate_ApplyHomographyBetweenCams(cfg.depthNear, kFrontoParallel, c0, c2, x, y,
                                                      px, py);
                RegsUpdate_ApplyHomographyBetweenCams(d, in.refPlaneNormal, c3, c1, px, py, near[0],
                                                      near[1]);
            }
            for (const double* p : {far, near}) {
                // Tracks displacement from the grid point, not position. Both limits update both
                // ends, because either depth may give the smaller displacement.
                minX = std::min(minX, p[0] - x);
                maxX = std::max(maxX, p[0] - x);
                minY = std::min(minY, p[1] - y);
                maxY = std::max(maxY, p[1] - y);
            }
        }
    }
    // Rounds outwards so the whole-pixel range still covers each sampled displacement. The order
    // is that of SearchRange: c and d are the minima, a and b the maxima.
    return {std::floor(minX - cfg.rangeMarginX), std::ceil(maxX + cfg.rangeMarginX),
            std::floor(minY - cfg.rangeMarginY), std::ceil(maxY + cfg.rangeMarginY)};
}

PredictionMatrices PredictionGeometry(const PredictionInputs& in, PredictionOffset o) {
    const PCEDepthConfig& cfg = *in.config;
    const CamParams& c0 = *in.cameras[0];
    const CamParams& c1 = *in.cameras[1];
    const CamParams& c2 = *in.cameras[2];
    const CamParams& c3 = *in.cameras[3];
    double p1 = cfg.depthNear;
    double p2 = cfg.depthFar;
    const double other = in.allStereo ? c1.position[0] : c2.position[0];
    // The side on which the other camera lies decides which plane comes first, so h1 belongs to
    // the far plane, not the near one, when camera 0 has the larger or equal x.
    if (c0.position[0] >= other)
        std::swap(p1, p2);

    Matrix3x3 h1, h2, f;
    if (in.allStereo) {
        const CamParams v = Moved(c1, o);
        RegsUpdate_calcHomographyCoefficients(c0, v, p1, h1);
        RegsUpdate_calcHomographyCoefficients(c0, v, p2, h2);
        RegsUpdate_CalcFundamentalMatrix(c0, v, f);
    } else {
        // u is the view matched through camera 2 and v the one reached from camera 3. Swapped
        // views exchange the two roles, and the result is turned round again below.
        const CamParams u = cfg.swapViews ? Moved(c1, o) : c0;
        const CamParams v = cfg.swapViews ? c0 : Moved(c1, o);
        Matrix3x3 g1, g2, toView, fromView, f02;
        RegsUpdate_calcHomographyCoefficients(u, c2, p1, g1);
        RegsUpdate_calcHomographyCoefficients(u, c2, p2, g2);
        RegsUpdate_calcHomographyCoefficients(c3, v, in.refPlaneNormal, in.refPlaneDistance,
                                              toView);
        RegsUpdate_calcHomographyCoefficients(v, c3, in.refPlaneNormal, in.refPlaneDistance,
                                              fromView);
        RegsUpdate_CalcFundamentalMatrix(u, c2, f02);
        // Applied right to left: a pixel of u goes to camera 2 over the depth plane, then from
        // camera 3 to v over the reference plane.
        h1 = Mul(toView, g1);
        h2 = Mul(toView, g2);
        // The epipolar relation of u and camera 2 is carried over to v by replacing the camera 3
        // pixel with fromView times the pixel of v, which puts the transpose on the left.
        f = Mul(Transpose(fromView), f02);
        if (cfg.swapViews) {
            f = Transpose(f);
            // With swapped views the matrices run from camera 1 to camera 0, so they are inverted
            // to run from 0 to 1 like the other cases. The two planes also trade places, and the
            // copy is needed because h1 is overwritten before h2 reads it.
            const Matrix3x3 old1 = h1;
            h1 = Inverse(h2);
            h2 = Inverse(old1);
        }
    }
    PredictionMatrices m;
    m.h1 = Scaled(h1, h1[2][2]);
    m.h2 = Scaled(h2, h2[2][2]);
    for (int j = 0; j < 3; ++j) {
        // If f times a pixel is the line (A, B, C), these rows yield -A, -C and B. Dividing the
        // first two by the third gives the slope and intercept of y = -(A/B)x - C/B.
        m.e[0][j] = -f[0][j];
        m.e[1][j] = -f[2][j];
        m.e[2][j] = f[1][j];
    }
    // f[1][2] is also the entry at (2, 2) of m.e, so this normalises it to 1.
    m.e = Scaled(m.e, f[1][2]);
    return m;
}

PredictionOffset ProducePredictionConfig(DepthRegisterWords& r, const PredictionInputs& in) {
    const PCEDepthConfig& cfg = *in.config;
    const SearchRange range = PredictionSearchRange(in);
    PredictionOffset o{cfg.predOffsetX, cfg.predOffsetY};
    // Must come before the geometry, which moves camera 1 by this offset. All-stereo presets
    // always replace the configured x offset, but the y offset only for a deep range.
    if (in.allStereo) {
        if (range.b > kVerticalReach)
            o.y = static_cast<int16_t>(Nearest(std::trunc(range.d)));
        // The largest multiple of 4 that lies at least 10 below the floored minimum: c = -35 gives
        // -45 / 4 = -11.25, floored to -12, so the offset is -48.
        o.x = static_cast<int16_t>(Nearest(4 * std::floor((std::floor(range.c) - 10) / 4)));
    }

    if (!cfg.epipolarPrediction) {
        r.ClearBits(0x911C, 3u << 27);
        r.ClearBits(0x90A0, 1u << 19);
    } else {
        const PredictionMatrices m = PredictionGeometry(in, o);
        WriteMatrix(r, 0xA078, m.h1, false);
        WriteMatrix(r, 0xA09C, m.h2, false);
        WriteMatrix(r, 0xA0C0, m.e, true);
        WriteMatrix(r, 0xA0E4, m.e, true);

        for (unsigned t = 0; t < 9; ++t) {
            // The minima are written with factor -1, so a lower extent of -20 is stored as 20.
            // winA and winB are stored in quarters.
            const auto n = [&](const int16_t(&triple)[3], int factor) {
                return Nearest(factor * static_cast<double>(TileValue(triple, t)));
            };
            const uint32_t a = 0xA000 + 4 * t;
            SetSigned(r, a, 0, 8, n(cfg.winXMin, -1));
            SetSigned(r, a, 8, 8, n(cfg.winXMax, 1));
            SetSigned(r, a, 16, 4, n(cfg.winYMin, -1));
            SetSigned(r, a, 20, 4, n(cfg.winYMax, 1));
            SetSigned(r, a, 24, 4, n(cfg.winCMin, -1));
            SetSigned(r, a, 28, 4, n(cfg.winCMax, 1));
            SetSigned(r, 0xA024 + 4 * t, 0, 4, n(cfg.winDMin, -1));
            SetSigned(r, 0xA024 + 4 * t, 4, 4, n(cfg.winEMin, -1));
            SetSigned(r, 0xA04C + 4 * t, 0, 8, n(cfg.winA, 4));
            SetSigned(r, 0xA04C + 4 * t, 8, 8, n(cfg.winB, 4));
        }
        const CamParams& c0 = *in.cameras[0];
        const CamParams& c1 = *in.cameras[1];
        const double w = c0.workingWidth;
        const double h = c0.workingHeight;
        // Tile borders in units of 8 pixels, alternating x and y: a split of 0.25 at width 640
        // gives (160 - 1) / 8, floored to 19. The config holds both x splits first, hence the
        // index order 0, 2, 1, 3.
        const int64_t bounds[4] = {
            Nearest(std::floor((cfg.tileSplit[0] * w - 1) / 8)),
            Nearest(std::floor((cfg.tileSplit[2] * h - 1) / 8)),
            Nearest(std::floor((cfg.tileSplit[1] * w - 1) / 8)),
            Nearest(std::floor((cfg.tileSplit[3] * h - 1) / 8)),
        };
        for (unsigned k = 0; k < 4; ++k) {
            SetByte(r, 0xA048 + k, bounds[k]);
            SetByte(r, 0xA070 + k, bounds[k]);
        }
        // Both shifts are in sixteenths, but only x changes sign.
        SetByte(r, 0xA074, Nearest(-16 * cfg.predShiftX));
        SetByte(r, 0xA075, Nearest(16 * cfg.predShiftY));

        const double cx0 = c0.principalX / c0.pixelPitch;
        const double cy0 = c0.principalY / c0.pixelPitch;
        const double w1 = c1.workingWidth;
        const double h1 = c1.workingHeight;
        // The centre is rounded before the whole-pixel offset is taken off, matching the shift
        // that Moved applies for the matrices.
        const double dx = Nearest(c1.principalX / c1.pixelPitch) - o.x;
        const double dy = Nearest(c1.principalY / c1.pixelPitch) - o.y;
        // The pitch of whichever camera plays u in PredictionGeometry.
        const double uPitch = cfg.swapViews && !in.allStereo ? c1.pixelPitch : c0.pixelPitch;
        // The last two terms give the distance from the centre to the farther frame edge: width
        // 640 and centre 330 give 10 + 320 = 330. The width of the search range is added because
        // matches may lie that far beyond.
        const double t2x = std::fabs(range.c - range.a) + std::fabs(w1 / 2 - dx) + w1 / 2;
        const double t2y = std::fabs(range.d - range.b) + std::fabs(h1 / 2 - dy) + h1 / 2;
        const double s1 =
            WriteTable(r, 0xA200, c0, c0.pixelPitch, true, std::fabs(w / 2 - Nearest(cx0)) + w / 2,
                       std::fabs(h / 2 - Nearest(cy0)) + h / 2);
        const double s2 = WriteTable(r, 0xA300, c1, uPitch, true, t2x, t2y);
        const double s3 = WriteTable(r, 0xA400, c1, uPitch, false, kOuterTableReach * t2x,
                                     kOuterTableReach * t2y);

        CentreWord(r, 0xA108, cx0, cy0);
        WindowWord(r, 0xA10C, kTableWindow);
        WindowWord(r, 0xA110, -kTableWindow);
        ScaleWord(r, 0xA114, s1);
        CentreWord(r, 0xA118, dx, dy);
        WindowWord(r, 0xA11C, kTableWindow);
        WindowWord(r, 0xA120, -kTableWindow);
        // The scales do not follow the address order of the tables: this one belongs to the table
        // at 0xA400, and the one at 0xA134 to the table at 0xA300.
        ScaleWord(r, 0xA124, s3);
        CentreWord(r, 0xA128, dx, dy);
        WindowWord(r, 0xA12C, kTableWindow);
        WindowWord(r, 0xA130, -kTableWindow);
        ScaleWord(r, 0xA134, s2);

        // These are the bits the other branch clears, set here once the matrices, tiles and tables
        // are in place.
        r.SetBits(0x911C, 3u << 27);
        r.SetField(0x90A0, 19, 1, cfg.predictionFlag);
    }

    const auto n = [](double v) { return Nearest(v); };
    for (uint32_t word : {0x90D0u, 0x90D4u}) {
        // Limits are relative to the offset, minimum in the low half and maximum in the high half.
        // With c = -35 and an offset of -48 the low half holds 13.
        SetSigned(r, word, 0, 9, n(range.c - o.x));
        SetSigned(r, word, 16, 9, n(range.a - o.x));
    }
    SetByte(r, 0x90D8, n(range.d - o.y));
    SetByte(r, 0x90DC, n(range.d - o.y));
    SetByte(r, 0x90DA, n(range.b - o.y));
    SetByte(r, 0x90DE, n(range.b - o.y));
    // Unlike the words above, this one does not subtract the offset. It rounds up to a multiple of
    // 4, so 5 becomes 8.
    SetSigned(r, 0x900C, 0, 11, Nearest(4 * std::ceil(range.b / 4)));
    SetSigned(r, 0x90CC, 0, 12, o.x);
    SetSigned(r, 0x90CC, 16, 11, o.y);
    return o;
}
