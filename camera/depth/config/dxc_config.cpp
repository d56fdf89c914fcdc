/*
 * Computes the homographies that take both views into a common rectified frame, plus the terms
 * that scale and offset disparity, and writes them as fixed-point fields. ProduceDxcConfig gets a
 * Terms from Geometry, or from Bypass when rectification is switched off, lets directPair replace
 * the disparity scale and offset, and then writes everything. Geometry works in pixel coordinates
 * centred on the image, which is why half the image size returns in the origin terms.
 */
#include "camera/depth/config/dxc_config.h"

#include <cmath>

namespace {

constexpr uint32_t kDxc = 0x16000;

struct V3 {
    double v[3];
    double operator[](unsigned i) const { return v[i]; }
};
double Dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// A zero vector gives NaNs, which RoundHalfAway later turns into zero fields.
V3 Normalised(const V3& a) {
    const double n = std::sqrt(Dot(a, a));
    return {{a[0] / n, a[1] / n, a[2] / n}};
}
V3 Cross(const V3& a, const V3& b) {
    return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}
// The third column of the row-major rotation is the camera's z axis in world coordinates; rect in
// Geometry uses the same layout.
V3 Axis(const CamParams& cam) {
    return {{cam.rotation[2], cam.rotation[5], cam.rotation[8]}};
}
V3 Position(const CamParams& cam) {
    return {{cam.position[0], cam.position[1], cam.position[2]}};
}
V3 Minus(const V3& a, const V3& b) {
    return {{a[0] - b[0], a[1] - b[1], a[2] - b[2]}};
}

// A copy with its principal point at the centre of a w x h image of pitch p.
CamParams Centred(const CamParams& cam, double pitch, uint32_t w, uint32_t h) {
    CamParams c;
    CopyCamParams(c, cam);
    // Pixel coordinates now count from the image centre: 1280 pixels of 0.005 move a principal
    // point of 3.3 to 0.1.
    c.principalX -= pitch * w / 2;
    c.principalY -= pitch * h / 2;
    return c;
}

// `base` with principal point (0, 0) and the rectifying rotation.
CamParams Rectified(const CamParams& base, const double rotation[9]) {
    CamParams c;
    CopyCamParams(c, base);
    c.principalX = c.principalY = 0;
    for (unsigned i = 0; i < 9; i++)
        c.rotation[i] = rotation[i];
    return c;
}

Matrix3x3 Identity() {
    Matrix3x3 h;
    h[0][0] = h[1][1] = h[2][2] = 1;
    return h;
}

Matrix3x3 Product(const Matrix3x3& a, const Matrix3x3& b) {
    Matrix3x3 c;
    for (unsigned i = 0; i < 3; i++)
        for (unsigned j = 0; j < 3; j++)
            for (unsigned k = 0; k < 3; k++)
                c[i][j] += a[i][k] * b[k][j];
    // Restores the [2][2] = 1 scaling that the row 2 field format relies on.
    const double corner = c[2][2];
    for (unsigned i = 0; i < 3; i++)
        for (unsigned j = 0; j < 3; j++)
            c[i][j] /= corner;
    return c;
}

void Fixed(DepthRegisterWords& regs, uint32_t offset, unsigned width, double value,
           int fractionBits) {
    regs.SetField(offset, 0, width,
                  static_cast<uint32_t>(RoundHalfAway(std::ldexp(value, fractionBits))));
}

// Rows 0 and 1: 26, 26 and 27 bits at 2^24, 2^24, 2^14; row 2: 31, 31 and 23 bits at 2^34, 2^34,
// 2^22.
void WriteHomographyRow(DepthRegisterWords& regs, uint32_t offset, const Matrix3x3& h,
                        unsigned row) {
    // Row 2 holds small per-pixel factors and needs more fraction bits: 0.00001 becomes 171799. As
    // two's complement, rows 0 and 1 have room for factors below 2 and shifts below 4096 pixels.
    const bool last = row == 2;
    Fixed(regs, offset, last ? 31 : 26, h[row][0], last ? 34 : 24);
    Fixed(regs, offset + 4, last ? 31 : 26, h[row][1], last ? 34 : 24);
    Fixed(regs, offset + 8, last ? 23 : 27, h[row][2], last ? 22 : 14);
}

// kk, c1 to c4, x0 and y0 already carry their fixed-point scale and are written with 0 fraction
// bits; ox, oy and d are scaled when written.
struct Terms {
    Matrix3x3 hA, hB;
    double kk, d, c1, c2, c3, c4, ox, oy, x0, y0;
};

Terms Geometry(const DxcInputs& in) {
    // Without allStereo, this exchange and the later one of the results cancel, so hA still
    // belongs to camera 0. With allStereo only the later one happens, and hA belongs to camera 1.
    const bool swapped = in.swapViews && !in.allStereo;
    const CamParams& rawA = *in.cameras[swapped ? 1 : 0];
    const CamParams& rawB = *in.cameras[swapped ? 0 : 1];
    const CamParams a = Centred(rawA, rawA.pixelPitch, rawA.workingWidth, rawA.workingHeight);
    const CamParams b = Centred(rawB, rawB.pixelPitch, rawB.workingWidth, rawB.workingHeight);

    const V3 baseline = Minus(in.allStereo ? Position(b) : Position(*in.cameras[2]), Position(a));
    const double length = std::sqrt(Dot(baseline, baseline));
    V3 e1 = Normalised(baseline);
    // Keeps the rectified x axis pointing towards positive x whichever side the second camera is
    // on, so the rectified view is not turned half round.
    if (baseline[0] < 0)
        e1 = {{-e1[0], -e1[1], -e1[2]}};
    const V3 z = Axis(*in.cameras[0]);
    const double ez = Dot(e1, z);
    // Removes the part of camera 0's axis that lies along the baseline, so e3 is perpendicular to
    // e1; an axis parallel to the baseline leaves nothing to normalise.
    const V3 e3 = Normalised({{z[0] - ez * e1[0], z[1] - ez * e1[1], z[2] - ez * e1[2]}});
    const V3 e2 = Cross(e3, e1);
    const double rect[9] = {e1[0], e2[0], e3[0], e1[1], e2[1], e3[1], e1[2], e2[2], e3[2]};

    Terms t{};
    // The rectified camera stays at a's position, so this is a pure rotation and the plane
    // distance of 1000.0 does not affect the result.
    RegsUpdate_calcHomographyCoefficients(a, Rectified(a, rect), 1000.0, t.hA);
    if (in.allStereo) {
        // Keeps a's focal length and pitch but takes b's position, so both rectified views share
        // one scale.
        CamParams vb = Rectified(a, rect);
        for (unsigned i = 0; i < 3; i++)
            vb.position[i] = b.position[i];
        RegsUpdate_calcHomographyCoefficients(b, vb, 1000.0, t.hB);
    } else {
        const CamParams& cam2 = *in.cameras[2];
        // The pitch and size of b only set the shift of the principal point; v3 keeps camera 3's
        // own pixelPitch.
        const CamParams v3 = Centred(*in.cameras[3], b.pixelPitch, b.workingWidth, b.workingHeight);
        Matrix3x3 hP;
        RegsUpdate_calcHomographyCoefficients(b, v3, in.refPlaneNormal, in.refPlaneDistance, hP);
        const CamParams v2 = Centred(cam2, cam2.pixelPitch, cam2.workingWidth, cam2.workingHeight);
        CamParams vr = Rectified(a, rect);
        vr.pixelPitch = cam2.pixelPitch;
        for (unsigned i = 0; i < 3; i++)
            vr.position[i] = in.cameras[3]->position[i];
        Matrix3x3 hQ;
        RegsUpdate_calcHomographyCoefficients(v2, vr, 1000.0, hQ);
        // hP applies first: pixels of b go through the reference plane into v3, and the result is
        // taken as a pixel of v2 for hQ.
        t.hB = Product(hQ, hP);
    }
    double sgn = 1;
    const CamParams* viewA = &a;
    const CamParams* viewB = &b;
    if (in.swapViews) {
        const Matrix3x3 keep = t.hA;
        t.hA = t.hB;
        t.hB = keep;
        sgn = -1;
        viewA = &b;
        viewB = &a;
    }
    // Uses the views after the exchange, so each origin matches its homography. A width of 1280
    // without offsets gives -640, or -163840 with the 8 fraction bits that x0 already includes.
    t.ox = -static_cast<double>(viewB->workingWidth) / 2 - in.dxcOffsetX + in.predOffset.x;
    t.oy = -static_cast<double>(viewB->workingHeight) / 2 - in.dxcOffsetY + in.predOffset.y;
    t.x0 = -static_cast<double>(viewA->workingWidth) / 2 * 256;
    t.y0 = -static_cast<double>(viewA->workingHeight) / 2 * 256;

    const double s = a.focalLength / a.pixelPitch;
    t.kk = sgn * std::fabs(in.stereoBaseline / length) * 1048576.0;
    // Without allStereo, the reference plane's own disparity is added: s = 500, a baseline of 50
    // and a distance of 1000 add 25. Only the upper side is clamped.
    t.d = in.disparityOffset + (in.allStereo ? 0.0 : s * in.stereoBaseline / in.refPlaneDistance);
    if (t.d > 512)
        t.d = 512;
    const V3 zT = Axis(*in.target);
    const V3 delta = Minus(Position(*in.target), Position(a));
    // A rectified pixel (x, y) has the ray x/s * e1 + y/s * e2 + e3; c1, c2 and c4 are its parts
    // along the target's axis, and c3 is the target's displacement per unit of disparity. A target
    // aligned with e3 gives c1 = c2 = 0 and c4 = 8388608, as in Bypass.
    t.c1 = std::ldexp(Dot(e1, zT) / s, 28);
    t.c2 = std::ldexp(Dot(e2, zT) / s, 28);
    t.c3 = std::ldexp(Dot(zT, delta) / (s * in.stereoBaseline), 25);
    t.c4 = std::ldexp(Dot(e3, zT), 23);
    return t;
}

Terms Bypass(const DxcInputs& in) {
    // Origins and c1 to c3 stay 0; kk and c4 are 1 at 2^20 and 2^23.
    Terms t{};
    t.hA = t.hB = Identity();
    t.d = in.disparityOffset;
    t.c4 = 8388608.0;
    t.kk = 1048576.0;
    return t;
}

}  // namespace

int ProduceDxcConfig(DepthRegisterWords& regs, const DxcInputs& in) {
    // Bypass reads no camera, so the camera pointers matter only for Geometry or directPair.
    Terms t = in.dxcBypass ? Bypass(in) : Geometry(in);
    double disparityWord = t.d;
    if (in.directPair) {
        const CamParams& c0 = *in.cameras[0];
        const CamParams& c1 = *in.cameras[1];
        const double t2x = in.cameras[2]->position[0];
        const double q = c1.pixelPitch * in.viewScale / 0.8;
        // Uses the same 0.00001 and ten-step margin as the negative camera2X case of Coefficients
        // in depth_conversion.cpp. With 1/refPlaneDistance = 0.001 and g = -0.00002, dPrime is
        // ceil(49.5) = 50 and the word is -50 + 60 = 10.
        const double dPrime =
            std::ceil(c1.focalLength * t2x / q * (0.00001 - 1 / in.refPlaneDistance));
        const double g = q / (c1.focalLength * t2x);
        // The ratio of camera 0's inverse depth per pixel to the step g; it replaces kk from
        // either path, and the 512 clamp does not apply to the new disparityWord.
        t.kk = -1048576.0 * ((c0.pixelPitch / c0.focalLength) / c0.position[0]) / g;
        disparityWord = (1 / in.refPlaneDistance + (dPrime + 10) * g) / g;
    }
    regs.SetField(kDxc, 0, 2, 3);
    Fixed(regs, kDxc + 0x04, 20, t.ox, 8);
    Fixed(regs, kDxc + 0x08, 20, t.oy, 8);
    Fixed(regs, kDxc + 0x0C, 20, t.x0, 0);
    Fixed(regs, kDxc + 0x10, 20, t.y0, 0);
    Fixed(regs, kDxc + 0x14, 24, t.kk, 0);
    regs.SetField(kDxc + 0x18, 0, 21, 0);
    regs.SetField(kDxc + 0x1C, 0, 25, 0);
    Fixed(regs, kDxc + 0x20, 21, disparityWord, 10);
    Fixed(regs, kDxc + 0x24, 19, t.c1, 0);
    Fixed(regs, kDxc + 0x28, 19, t.c2, 0);
    Fixed(regs, kDxc + 0x2C, 16, t.c3, 0);
    Fixed(regs, kDxc + 0x30, 24, t.c4, 0);
    regs.ClearBits(kDxc + 0x38, 0xFF);
    regs.SetBits(kDxc + 0x38, 0xFF0000);
    // The second row of H_B is not programmed.
    Fixed(regs, kDxc + 0x40, 26, t.hB[0][0], 24);
    Fixed(regs, kDxc + 0x44, 26, t.hB[0][1], 24);
    Fixed(regs, kDxc + 0x48, 27, t.hB[0][2], 14);
    WriteHomographyRow(regs, kDxc + 0x4C, t.hB, 2);
    for (unsigned row = 0; row < 3; row++)
        WriteHomographyRow(regs, kDxc + 0x58 + 12 * row, t.hA, row);
    regs.SetField(kDxc + 0x7C, 0, 1, in.directPair);
    return 0;
}
