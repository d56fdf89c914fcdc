// The lens pair's pose and the crop windows that show one lens's view in the other.

#include <algorithm>
#include <cmath>

#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"
#include "camera/common/math/fixed_point.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

using namespace lensdist;

namespace {

// Finds the part of the destination image that shows what the source shows. GetCropWindow is the
// entry: it settles the output window, scales both focal lengths and then takes one of two routes
// by pair. Pair 0 goes through CalcDstROINew2, which maps the source centre with homographies
// built from the float poses. Pair 1 goes through ApplyHomgraphyBetweenCams, which follows a
// single ray with the double poses and the radial tables. CalcExtrinsicMatrix stores the
// destination pose in both forms, so both routes depend on it having run.
constexpr int32_t kCropDepthMm = 1000;

// A zero divisor gives 0, so no infinity or NaN from it reaches the integer conversions of the
// crop.
float DivideOrZero(float a, float b) {
    return b != 0 ? a / b : 0;
}

}  // namespace

void CDistDrv::CalcExtrinsicMatrix(const double translation[3], const double angles[3],
                                   double out[3][4]) {
    // The pose is written straight into the destination's static record, then narrowed to the
    // row-major float copies that the homographies take. Both forms must change together, because
    // the pair-1 mapping reads the doubles and the pair-0 crop reads the floats.
    sDistStatic& dst = m_lens[1].stat;
    lenspair::CalcExtrinsicMatrix(translation, angles, out, dst.extrinsicMatrix);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            m_dstRotation[3 * i + j] = static_cast<float>(dst.extrinsicMatrix[i][j]);
        m_dstTranslation[i] = static_cast<float>(dst.extrinsicMatrix[i][3]);
    }
    dst.valid = 1;
}

// Both depths are the same here, so CalcDstROINew2 computes one homography and copies it for the
// second depth.
lenspair::sROIParams CDistDrv::RoiParams() const {
    return {kCropDepthMm,   kCropDepthMm,   m_window.referenceWidth, m_window.referenceHeight,
            m_window.width, m_window.height};
}

sBTRect CDistDrv::CentredWindow() const {
    // The sizes are made signed before the subtraction: a window wider than the image then gives a
    // negative origin and not a huge unsigned one. An image width of 4032 with a window of 1920
    // starts at x = 1056.
    const sDistortion& d = m_lens[1].dist;
    return {(static_cast<int32_t>(d.sizeX) - m_window.width) / 2,
            (static_cast<int32_t>(d.sizeY) - m_window.height) / 2, m_window.width, m_window.height};
}

void CDistDrv::CalcDstROINew2(const sDistortion& source, const sDistortion& destination,
                              sBTRect* dst, sBTRect* src, const lenspair::sROIParams& params) {
    const lenspair::sHomographyParams hs{fixed::Truncate<int32_t>(source.scaledFocalPix),
                                         source.cxy, m_srcRotation, m_srcTranslation};
    const lenspair::sHomographyParams hd{fixed::Truncate<int32_t>(destination.scaledFocalPix),
                                         destination.cxy, m_dstRotation, m_dstTranslation};
    float h[2][3][3];
    lenspair::CalcHomographyNew(hs, hd, params.depth1, h[0]);
    if (params.depth2 == params.depth1)
        std::copy(&h[0][0][0], &h[0][0][0] + 9, &h[1][0][0]);
    else
        lenspair::CalcHomographyNew(hs, hd, params.depth2, h[1]);

    // The source's centre seen at both depths; the crop is centred between the two.
    const float c[3] = {(static_cast<float>(source.sizeX) + 1) * 0.5f,
                        (static_cast<float>(source.sizeY) + 1) * 0.5f, 1};
    // Each depth adds half of its projected point, so u and v end as the mean of the two
    // projections. A projection with a zero third coordinate adds nothing.
    float u = 0, v = 0;
    for (const auto& m : h) {
        float p[3];
        for (int i = 0; i < 3; i++)
            p[i] = m[i][0] * c[0] + m[i][1] * c[1] + m[i][2] * c[2];
        u += DivideOrZero(p[0], p[2]) / 2;
        v += DivideOrZero(p[1], p[2]) / 2;
    }

    int32_t adjustedW[2], adjustedH[2];
    const sDistortion* lenses[2] = {&source, &destination};
    for (int i = 0; i < 2; i++)
        lenspair::AdjustToAspect(
            params.referenceWidth, params.referenceHeight, static_cast<int32_t>(lenses[i]->sizeX),
            static_cast<int32_t>(lenses[i]->sizeY), adjustedW[i], adjustedH[i]);
    // The focal ratio turns a source extent into a destination extent. Both focal lengths are
    // truncated to whole pixels first, just as they are for the homographies.
    const float g =
        DivideOrZero(static_cast<float>(fixed::Truncate<int32_t>(destination.scaledFocalPix)),
                     static_cast<float>(fixed::Truncate<int32_t>(source.scaledFocalPix)));
    // Widths are scaled as distances between first and last pixel, hence the minus ones. With an
    // adjusted width of 4032, a window of 1920 and a reference of 3840, 4031 * 1919 / 3839 is
    // 2014.97, which rounds to 2015.
    const int32_t rw = fixed::RoundAway<int32_t>(
        DivideOrZero(static_cast<float>(adjustedW[1] - 1) * (params.windowWidth - 1),
                     static_cast<float>(params.referenceWidth - 1)));
    const int32_t rh = fixed::RoundAway<int32_t>(
        DivideOrZero(static_cast<float>(adjustedH[1] - 1) * (params.windowHeight - 1),
                     static_cast<float>(params.referenceHeight - 1)));
    const float cropW = std::floor(g * static_cast<float>(rw));
    const float cropH = std::floor(g * static_cast<float>(rh));
    // Floor, not truncation, keeps the rounding direction the same when the crop starts left of or
    // above the image. With g = 0.5 and rw = 2015, cropW is 1007; around u = 2016.5 the ends are
    // 1513 and 2520, so the width is 1008 pixels.
    const int32_t x0 = fixed::Truncate<int32_t>(std::floor(u - cropW / 2));
    const int32_t x1 = fixed::Truncate<int32_t>(std::floor(u + cropW / 2));
    const int32_t y0 = fixed::Truncate<int32_t>(std::floor(v - cropH / 2));
    const int32_t y1 = fixed::Truncate<int32_t>(std::floor(v + cropH / 2));
    // Only the top is smoothed. The height below still comes from the unsmoothed y0 and y1, so
    // smoothing shifts the crop without resizing it.
    const int32_t y = lenspair::SmoothCropTop(y0, m_lastSmoothedY, m_cropWinDeNoise);
    // Both ends are in the crop.
    const auto inclusive = [](int32_t from, int32_t to) {
        // A span already at the 32-bit maximum stays there, since adding one would wrap the size
        // to 0.
        const uint32_t span = lenspair::SpanBetween(from, to);
        return span == UINT32_MAX ? span : span + 1;
    };
    *dst = {x0, y, inclusive(x0, x1), inclusive(y0, y1)};

    if (!src)
        return;
    // The source's largest centred window of the reference aspect.
    const int32_t w0 = static_cast<int32_t>(source.sizeX), h0 = static_cast<int32_t>(source.sizeY);
    // An adjusted size larger than the image would put the origin below zero; the two checks that
    // follow pin it to 0 and log the sizes.
    int32_t x = (w0 - adjustedW[0]) / 2, top = (h0 - adjustedH[0]) / 2;
    if (w0 < adjustedW[0]) {
        KFX_ERROR("img width %d > adjustedWidth %d", w0, adjustedW[0]);
        x = 0;
    }
    if (h0 < adjustedH[0]) {
        KFX_ERROR("img Height %d > adjustedHeight %d", h0, adjustedH[0]);
        top = 0;
    }
    *src = {x, top, static_cast<uint32_t>(adjustedW[0]), static_cast<uint32_t>(adjustedH[0])};
}

// Goes from source pixel to sensor millimetres, undistorts, extends the ray to the plane, moves
// the point into the destination camera, then projects, distorts and returns to pixels. The source
// radial tables must be built before the call, because the first step reads them.
void CDistDrv::ApplyHomgraphyBetweenCams(float depth, float normal[3], float srcX, float srcY,
                                         float* dstX, float* dstY, float focalOverride) {
    const sDistortion& s = m_lens[0].dist;
    const sDistortion& d = m_lens[1].dist;
    const double(&S)[3][4] = m_lens[0].stat.extrinsicMatrix;
    const double(&E)[3][4] = m_lens[1].stat.extrinsicMatrix;
    const float p = s.pixSizeMM;
    const float f = focalOverride > 0 ? focalOverride : s.scaledFocalPix * p;
    constexpr float kNoTilt[2] = {0, 0};

    // The point on the source sensor in millimetres, undistorted.
    const float onSensor[3] = {p * (srcX - s.disCXY[0]), p * (srcY - s.disCXY[1]), 1};
    float undistorted[3];
    lenspair::Distort(onSensor, 3, m_lens[0].radial, 0, kNoTilt, f, true, undistorted);

    const float length =
        std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    // A zero normal is left as it is, which avoids dividing 0 by 0.
    if (length > 0) {
        for (int i = 0; i < 3; i++)
            normal[i] /= length;
    }
    // lambda is the distance along the source axis at which the point A * P + a, with A and a as
    // defined below, satisfies normal · point = depth. The signs here must stay in step with those
    // of A and a. For the normal (0, 0, 1), an identity rotation and no translation, lambda is
    // just the depth, so P is (1000 ux, 1000 uy, 1000) at 1000 mm.
    const double nx = normal[0], ny = normal[1], nz = normal[2];
    const double ux = undistorted[0] / f, uy = undistorted[1] / f;

    // The ray's point on the plane, in the source camera's frame.
    const double lambda = (depth - (ny * -E[1][3] - nx * E[0][3] + nz * E[2][3])) /
                          ((ny * -E[1][2] - nx * E[0][2] + nz * E[2][2]) +
                           ux * (nx * E[0][0] + ny * E[1][0] - nz * E[2][0]) +
                           uy * (nx * E[0][1] + ny * E[1][1] - nz * E[2][1]));
    const double P[3] = {lambda * ux, lambda * uy, lambda};
    // The destination pose without the axis flips of its stored form.
    const double A[3][3] = {
        {E[0][0], E[0][1], -E[0][2]}, {E[1][0], E[1][1], -E[1][2]}, {-E[2][0], -E[2][1], E[2][2]}};
    const double a[3] = {-E[0][3], -E[1][3], E[2][3]};
    double Q[3];
    for (int i = 0; i < 3; i++)
        Q[i] = A[i][0] * P[0] + A[i][1] * P[1] + A[i][2] * P[2] + a[i] - S[i][3];

    const double fd = d.scaledFocalPix * d.pixSizeMM;
    // The source pose's translation was taken off in Q; indexing S by column here applies the
    // transpose of its rotation, which is the inverse. w is the depth that the projection divides
    // by.
    const double w = S[0][2] * Q[0] + S[1][2] * Q[1] + S[2][2] * Q[2];
    const float projected[2] = {
        static_cast<float>(fd * (S[0][0] * Q[0] + S[1][0] * Q[1] + S[2][0] * Q[2]) / w),
        static_cast<float>(fd * (S[0][1] * Q[0] + S[1][1] * Q[1] + S[2][1] * Q[2]) / w)};
    float distorted[2];
    lenspair::Distort(projected, 2, m_lens[1].radial, m_lens[1].radial[0][kTableEntries - 1],
                      kNoTilt, static_cast<float>(fd), false, distorted);
    *dstX = distorted[0] / d.pixSizeMM + d.disCXY[0];
    *dstY = distorted[1] / d.pixSizeMM + d.disCXY[1];
}

void CDistDrv::BuildSourceRadialTables() {
    sLens& l = m_lens[0];
    // Runs once per build: the flag is set only at the end, so a call that finds the lens
    // incomplete or the table failing leaves it clear and a later call tries again.
    if (m_srcRadialBuilt || !Has(kFlagsLensComplete[0]))
        return;
    // A maximum radius of 0 marks a static table not yet computed, so it is computed here at the
    // lens's calibrated focus.
    if (l.staticMaxRadius == 0 &&
        GetGDCMemTable(l.staticTable, 0, l.focus, &l.staticMaxRadius, false) != 0)
        return;
    const float p = l.dist.pixSizeMM;
    for (uint32_t i = 0; i < kTableEntries; i++) {
        // Table A holds the sample radii in millimetres and table B the displaced radii. A sample
        // at 1000 pixels with an entry of 512 moves by 2 pixels; at 0.001 mm per pixel the pair is
        // 1.000 and 1.002.
        l.radial[0][i] = m_radiusSamples[i] * p;
        l.radial[1][i] = p * (m_radiusSamples[i] + static_cast<float>(l.staticTable[i]) / 256);
    }
    m_srcRadialBuilt = true;
}

void CDistDrv::GetCropWindow(sBTRect* dst, sBTRect* src, int32_t dstFocal, int32_t srcFocal,
                             const sBTRect* target, float focalOverride) {
    if (!dst)
        return;
    // A fixed debug crop wins over everything else, including the completeness check, and leaves
    // the source crop and both stored crop windows untouched.
    if (m_dbgCrop[2] != 0 && m_dbgCrop[3] != 0) {
        *dst = {static_cast<int32_t>(m_dbgCrop[0]), static_cast<int32_t>(m_dbgCrop[1]),
                m_dbgCrop[2], m_dbgCrop[3]};
        return;
    }
    // This has to come before RoiParams and CentredWindow, which read the window it updates. A
    // target of zero height passes 0 and so avoids the division.
    if (target)
        UpdateOutputSize(target->height != 0 ? static_cast<float>(target->width) /
                                                   static_cast<float>(target->height)
                                             : 0);
    if (!Has(kFlagsComplete)) {
        *dst = CentredWindow();
        return;
    }
    sDistortion& s = m_lens[0].dist;
    sDistortion& d = m_lens[1].dist;
    // The product is truncated as a signed number and stored unsigned; the loop below casts it
    // back, so a negative value keeps its sign. An apsPFL of 1024000 (4 mm) at 0.001 mm per pixel
    // gives an apsPixPFL of 4000.
    s.apsPFL = static_cast<uint32_t>(fixed::Truncate<int32_t>(s.focalScale * srcFocal));
    d.apsPFL = static_cast<uint32_t>(fixed::Truncate<int32_t>(d.focalScale * dstFocal));
    for (sDistortion* lens : {&s, &d})
        lens->apsPixPFL =
            static_cast<float>(static_cast<int32_t>(lens->apsPFL)) / lens->pixSizeMM / 256000;

    const lenspair::sROIParams roi = RoiParams();
    if (m_pair == kLensPairWideSWide) {
        // The super-wide crop follows the zoom target through the wide lens's centre.
        if (!src || !target) {
            KFX_ERROR("%s: %s: Source crop and target needed for pair %u", Name(), "GetCropWindow",
                      static_cast<uint32_t>(m_pair));
            *dst = CentredWindow();
            return;
        }
        BuildSourceRadialTables();
        // The plane faces the camera squarely, and the point sent through it is the source's
        // centre pixel counted from 0, 2015.5 for a width of 4032.
        float normal[3] = {0, 0, 1};
        float x = 0, y = 0;
        ApplyHomgraphyBetweenCams(static_cast<float>(kCropDepthMm), normal,
                                  (static_cast<float>(s.sizeX) - 1) * 0.5f,
                                  (static_cast<float>(s.sizeY) - 1) * 0.5f, &x, &y, focalOverride);
        lenspair::AdjustCropForZoom(*src, *dst, *target, x, y, roi, s.scaledFocalPix,
                                    d.scaledFocalPix);
    } else {
        *dst = {};
        CalcDstROINew2(s, d, dst, src, roi);
        // The offset is added before the zoom step so that the centre handed to AdjustCropForZoom
        // already includes it.
        dst->x += d.cropOffset[0];
        dst->y += d.cropOffset[1];
        if (target) {
            // Stands in for the source crop when the caller gave none; its result is dropped.
            sBTRect source{};
            const float cx = static_cast<float>(dst->x) + static_cast<float>(dst->width) * 0.5f;
            const float cy = static_cast<float>(dst->y) + static_cast<float>(dst->height) * 0.5f;
            lenspair::AdjustCropForZoom(src ? *src : source, *dst, *target, cx, cy, roi,
                                        s.scaledFocalPix, d.scaledFocalPix);
        }
    }
    // Reached only when a crop was really computed: the early returns above keep the previously
    // stored windows.
    d.cropWindow = *dst;
    if (src)
        s.cropWindow = *src;
}
