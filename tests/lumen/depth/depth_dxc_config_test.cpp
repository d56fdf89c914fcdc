// The disparity-correction block's homographies, decoded from the register words, against an
// oracle that images world points in the rectified pair: both views turned to the rotation whose
// x axis is the baseline, with view A's focal length and the principal point at the centre.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "camera/depth/config/dxc_config.h"

namespace {

// The matrix is row-major, a turn by pitch about x followed by a turn by yaw about z. Its columns
// are the camera's axes in world coordinates, which is why Pixel multiplies by the transpose and
// the rectifying frame takes elements 2, 5 and 8 as the optical axis.
void Turn(CamParams& cam, double yaw, double pitch) {
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    const double r[9] = {cy, -sy * cp, sy * sp, sy, cy * cp, -cy * sp, 0, sp, cp};
    for (int i = 0; i < 9; i++)
        cam.rotation[i] = r[i];
}

// Here pitch is the pixel pitch, not an angle as in Turn. The principal point is in the same
// length unit and sits slightly off the image centre, so a conversion that ignored the offset
// would fail. The rotation is left for Turn to fill.
CamParams Camera(double f, double pitch, uint32_t w, uint32_t h, double x, double y, double z) {
    CamParams c{};
    c.focalLength = f;
    c.pixelPitch = pitch;
    c.workingWidth = w;
    c.workingHeight = h;
    c.principalX = pitch * w / 2 + 0.01;
    c.principalY = pitch * h / 2 - 0.02;
    c.position[0] = x, c.position[1] = y, c.position[2] = z;
    return c;
}

// Reads the low width bits as two's complement with the given number of fraction bits, ignoring
// anything above the field. For width 26 and fraction 24, 0x3FFFFFF becomes 2^26 - 1 - 2^26 = -1,
// that is -2^-24.
double Signed(uint32_t word, unsigned width, int fraction) {
    int64_t v = word & ((1ull << width) - 1);
    if (v >> (width - 1))
        v -= int64_t{1} << width;
    return std::ldexp(static_cast<double>(v), -fraction);
}

// The corner of a homography is 1 after normalisation: 2^22 fills its 23-bit field unsigned.
double Unsigned(uint32_t word, unsigned width, int fraction) {
    return std::ldexp(static_cast<double>(word & ((1u << width) - 1)), -fraction);
}

struct Rows {
    double r[3][3];
};

// H_A in full; H_B without its second row.
Rows DecodeA(const DepthRegisterWords& regs) {
    Rows h{};
    for (unsigned row = 0; row < 3; row++) {
        // Three words per row, twelve bytes apart: the rows start at 0x16058, 0x16064 and 0x16070.
        const uint32_t base = 0x16058 + 12 * row;
        // The bottom row multiplies pixel coordinates into a divisor near 1, so its first two
        // terms are tiny and get 34 fraction bits, a range of ±1/16. The upper rows hold factors
        // within ±2 and an offset within ±4096 pixels.
        const bool last = row == 2;
        h.r[row][0] = Signed(regs.Read(base), last ? 31 : 26, last ? 34 : 24);
        h.r[row][1] = Signed(regs.Read(base + 4), last ? 31 : 26, last ? 34 : 24);
        h.r[row][2] =
            last ? Unsigned(regs.Read(base + 8), 23, 22) : Signed(regs.Read(base + 8), 27, 14);
    }
    return h;
}

// The words for the bottom row follow directly after the top row's, so r[1] stays zero and view B
// can only be compared in x.
Rows DecodeB(const DepthRegisterWords& regs) {
    Rows h{};
    h.r[0][0] = Signed(regs.Read(0x16040), 26, 24);
    h.r[0][1] = Signed(regs.Read(0x16044), 26, 24);
    h.r[0][2] = Signed(regs.Read(0x16048), 27, 14);
    h.r[2][0] = Signed(regs.Read(0x1604C), 31, 34);
    h.r[2][1] = Signed(regs.Read(0x16050), 31, 34);
    h.r[2][2] = Unsigned(regs.Read(0x16054), 23, 22);
    return h;
}

// Pixel of a world point, relative to the image centre.
void Pixel(const CamParams& c, const double X[3], double& u, double& v) {
    double rel[3], cam[3];
    for (int i = 0; i < 3; i++)
        rel[i] = X[i] - c.position[i];
    for (int j = 0; j < 3; j++)
        cam[j] = c.rotation[j] * rel[0] + c.rotation[3 + j] * rel[1] + c.rotation[6 + j] * rel[2];
    // The principal point is added before the division by the pitch because it is a length;
    // subtracting half the size then moves the origin to the centre, where the homographies expect
    // it. The point must lie in front of the camera, so that cam[2] is not zero.
    u = (c.focalLength * cam[0] / cam[2] + c.principalX) / c.pixelPitch - c.workingWidth / 2.0;
    v = (c.focalLength * cam[1] / cam[2] + c.principalY) / c.pixelPitch - c.workingHeight / 2.0;
}

// The inputs point at this object's own a and b, so a Rig has to be used in place: a copy's inputs
// would still refer to the cameras of the original. The two cameras differ in focal length, pixel
// pitch, rotation and position, so no term cancels by symmetry.
struct Rig {
    CamParams a = Camera(3.0, 0.0015, 640, 480, 0, 0, 0);
    CamParams b = Camera(3.3, 0.0014, 640, 480, 20, 0.8, -0.4);
    DxcInputs in{};
    Rig() {
        Turn(a, 0.02, 0.01);
        Turn(b, -0.015, -0.02);
        in.preset = 12;
        in.allStereo = true;
        in.cameras[0] = &a, in.cameras[1] = &b, in.cameras[2] = &b, in.cameras[3] = &b;
        in.target = &a;
        in.refPlaneDistance = 1000;
        in.stereoBaseline = 20;
        in.disparityOffset = 3.5;
        in.viewScale = 1;
    }
};

TEST(DepthDxcConfig, RectifiedViewsMatchTheRayOracle) {
    Rig rig;
    auto regs = std::make_unique<DepthRegisterWords>();
    ProduceDxcConfig(*regs, rig.in);
    const Rows hA = DecodeA(*regs), hB = DecodeB(*regs);
    // Rectifying frame: e1 along the baseline, e3 camera 0's axis made normal to it.
    double e1[3] = {20, 0.8, -0.4},
           z[3] = {rig.a.rotation[2], rig.a.rotation[5], rig.a.rotation[8]};
    const double n1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    for (double& v : e1)
        v /= n1;
    // Takes out the part of the optical axis that runs along the baseline; what remains is shorter
    // than 1 and is normalised again below.
    const double ez = e1[0] * z[0] + e1[1] * z[1] + e1[2] * z[2];
    double e3[3];
    for (int i = 0; i < 3; i++)
        e3[i] = z[i] - ez * e1[i];
    const double n3 = std::sqrt(e3[0] * e3[0] + e3[1] * e3[1] + e3[2] * e3[2]);
    for (double& v : e3)
        v /= n3;
    // e2 = e3 x e1 completes a right-handed frame, keeping the rectified y axis on the same side
    // as the camera's own.
    const double e2[3] = {e3[1] * e1[2] - e3[2] * e1[1], e3[2] * e1[0] - e3[0] * e1[2],
                          e3[0] * e1[1] - e3[1] * e1[0]};
    // View A's focal length in pixels, 2000, serves both views, although B's own is about 2357;
    // with a common scale the two rectified images can be compared.
    const double s = 3.0 / 0.0015;
    const double points[][3] = {{-100, 60, 900}, {150, -40, 1500}, {10, 10, 400}, {300, 200, 2500}};
    for (const auto& X : points) {
        double ua, va, ub, vb;
        Pixel(rig.a, X, ua, va);
        Pixel(rig.b, X, ub, vb);
        // Component of the ray from the camera's centre to the point along one axis. Rectifying
        // only turns a camera about its centre, so the ratio of two such components, times s, is
        // the ideal rectified coordinate.
        auto along = [&](const double* e, const CamParams& c) {
            return e[0] * (X[0] - c.position[0]) + e[1] * (X[1] - c.position[1]) +
                   e[2] * (X[2] - c.position[2]);
        };
        // The homography's result is homogeneous, so both coordinates are divided by this
        // bottom-row value before they are compared, to within a hundredth of a pixel.
        const double wA = hA.r[2][0] * ua + hA.r[2][1] * va + hA.r[2][2];
        EXPECT_NEAR((hA.r[0][0] * ua + hA.r[0][1] * va + hA.r[0][2]) / wA,
                    s * along(e1, rig.a) / along(e3, rig.a), 0.01);
        EXPECT_NEAR((hA.r[1][0] * ua + hA.r[1][1] * va + hA.r[1][2]) / wA,
                    s * along(e2, rig.a) / along(e3, rig.a), 0.01);
        const double wB = hB.r[2][0] * ub + hB.r[2][1] * vb + hB.r[2][2];
        EXPECT_NEAR((hB.r[0][0] * ub + hB.r[0][1] * vb + hB.r[0][2]) / wB,
                    s * along(e1, rig.b) / along(e3, rig.b), 0.01);
    }
    // The camera distance is sqrt(400.8) = 20.01999, so the ratio is 0.99900 and the word 1047529
    // in 2^20 units.
    EXPECT_EQ(regs->Read(0x16014) & 0xFFFFFF,
              static_cast<uint32_t>(std::lround(20 / n1 * 1048576)));
    EXPECT_EQ(regs->Read(0x16020) & 0x1FFFFF,
              3584u);  // the offset alone for a stereo preset, 2^10 units

    // Swapping the views exchanges the homographies and negates the baseline term.
    rig.in.swapViews = true;
    // A second register block keeps the first result readable for the comparison.
    auto swapped = std::make_unique<DepthRegisterWords>();
    ProduceDxcConfig(*swapped, rig.in);
    EXPECT_EQ(swapped->Read(0x16058), regs->Read(0x16040));
    EXPECT_EQ(swapped->Read(0x16040), regs->Read(0x16058));
    // Negation within 24 bits: 1047529 becomes 16777216 - 1047529 = 15729687. The outer mask would
    // bring a zero term back to zero.
    EXPECT_EQ(swapped->Read(0x16014) & 0xFFFFFF,
              (0x1000000 - (regs->Read(0x16014) & 0xFFFFFF)) & 0xFFFFFF);
}

TEST(DepthDxcConfig, BypassCarriesIdentityAndTheOffsetAlone) {
    Rig rig;
    rig.in.dxcBypass = true;
    rig.in.disparityOffset = 1000;  // the limit of 512 is for the computed term only
    auto regs = std::make_unique<DepthRegisterWords>();
    ProduceDxcConfig(*regs, rig.in);
    // The diagonal of view A's homography lies at 0x16058, 0x16068 and 0x16078; 1.0 is 2^24 in the
    // first two formats and 2^22 in the corner's.
    EXPECT_EQ(regs->Read(0x16058), 1u << 24);
    EXPECT_EQ(regs->Read(0x16068), 1u << 24);
    EXPECT_EQ(regs->Read(0x16078), 1u << 22);
    EXPECT_EQ(regs->Read(0x1605C), 0u);
    EXPECT_EQ(regs->Read(0x16040), 1u << 24);
    EXPECT_EQ(regs->Read(0x16014), 1u << 20);
    EXPECT_EQ(regs->Read(0x16030), 1u << 23);
    // 1000 * 1024; an offset held to 512 would read 524288 instead.
    EXPECT_EQ(regs->Read(0x16020), 1024000u);
    EXPECT_EQ(regs->Read(0x16000) & 3, 3u);
}

}  // namespace
