// The rectifiers' inverse-depth quadratic, its normalisation and the mode- and preset-dependent
// words.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "camera/depth/config/rectifier_config.h"

namespace {

// An unrotated camera that differs from the others only in x, z and size. Both radius tables are
// the same vector, so there is no distortion; the record points into this object.
struct Camera {
    CamParams cam{};
    std::vector<double> radii{0, 1};
    Camera(double x, double z, uint32_t width, uint32_t height) {
        cam.focalLength = 1.6;
        cam.pixelPitch = 0.0014;
        cam.principalX = 0.0014 * width / 2;
        cam.principalY = 0.0014 * height / 2;
        cam.sampleCount = 2;
        cam.undistortedRadii = cam.distortedRadii = radii.data();
        cam.rotation[0] = cam.rotation[4] = cam.rotation[8] = 1;
        cam.position[0] = x;
        cam.position[2] = z;
        cam.workingWidth = cam.sensorWidth = width;
        cam.workingHeight = cam.sensorHeight = height;
    }
};

// Reads a two's complement field: if its top bit is set, 2^width is subtracted, so 0xFF in 8 bits
// gives 255 - 256 = -1. The 64-bit shifts keep a width of 32 valid.
int64_t Signed(uint32_t word, unsigned low, unsigned width) {
    const uint64_t v = (uint64_t{word} >> low) & ((uint64_t{1} << width) - 1);
    return v & (uint64_t{1} << (width - 1)) ? static_cast<int64_t>(v) - (int64_t{1} << width)
                                            : static_cast<int64_t>(v);
}

// Inputs hands out pointers to the fixture's own members, so the fixture must outlive them, and a
// preset set in config later is still seen through them.
struct Fixture {
    Camera a{0, 0, 320, 240}, b{25, 0, 400, 300}, target{0, 0, 320, 240};
    PCEDepthConfig config{};
    RectifierInputs Inputs(bool stereo, double baseline) const {
        RectifierInputs in{};
        in.config = &config;
        in.allStereo = stereo;
        for (int k = 0; k < 4; ++k)
            in.cameras[k] = &a.cam;
        in.target = &target.cam;
        in.refPlaneDistance = 600;
        in.refPlaneNormal[0][2] = 1;
        in.stereoBaseline = baseline;
        in.disparityOffset = 40;
        in.outWidth = 320;
        in.outHeight = 240;
        return in;
    }
};

TEST(DepthRectifier, ABaselineAcrossTheAxisLeavesALinearInverseDepth) {
    Fixture f;
    const RectifierInputs in = f.Inputs(false, 25);
    const InverseDepthQuadratic q = RectifierQuadratic(f.b.cam, in);
    // 1.6 * 25 = 40, so k is -0.000035. The constant term is chosen so that a disparity equal to
    // the offset of 40 gives exactly 1/600, the inverse distance of the reference plane.
    const double k = -0.0014 / (1.6 * 25);
    EXPECT_DOUBLE_EQ(q.k, k);
    EXPECT_EQ(q.a2, 0.0);
    EXPECT_DOUBLE_EQ(q.a1, k);
    EXPECT_DOUBLE_EQ(q.a0, 1 / 600.0 - k * 40);
    // A baseline along the axis bends it.
    const Camera ahead{25, 3, 400, 300};
    const InverseDepthQuadratic bent = RectifierQuadratic(ahead.cam, in);
    EXPECT_NE(bent.a2, 0.0);
}

TEST(DepthRectifier, ASmallSlopeIsNormalisedAwayFromTheQuadratic) {
    Fixture f;
    DepthRegisterWords regs;
    const RectifierInputs in = f.Inputs(false, 25);
    ProduceRgsRfvConfig(regs, f.a.cam, f.b.cam, kRgsMode, in);
    const InverseDepthQuadratic q = RectifierQuadratic(f.b.cam, in);
    // The expected words below hold for a slope smaller than 1, so this is settled first.
    ASSERT_LT(std::fabs(q.a1), 1);
    // A1 / |A1| is -1, in Q25.
    EXPECT_EQ(Signed(regs.Read(0x190C8), 0, 28), -(int64_t{1} << 25));
    // a0 / |a1| is about 0.0030667 / 0.000035 = 87.6, stored with 12 fraction bits; the tolerance
    // is one unit of the last bit.
    EXPECT_NEAR(std::ldexp(static_cast<double>(Signed(regs.Read(0x190CC), 0, 23)), -12),
                q.a0 / std::fabs(q.a1), 1.0 / 4096);
    EXPECT_EQ(regs.Read(0x19000) >> 3 & 1, 0u);  // k < 0
    EXPECT_EQ(regs.Read(0x19000) & 1, 1u);
}

TEST(DepthRectifier, ModesAndPresetsSetTheirSizesScalesAndFlags) {
    struct Case {
        RgsRfvMode_t mode;
        uint8_t preset;
        bool stereo;
        uint32_t firstUnitScale;  // Q17
        uint32_t format;          // flag bits 12-17
        bool bit5;
    } const kCases[] = {
        {kRgsMode, 1, false, 0x20000, 7, true},
        {kRgsMode, 12, true, 0x40000, 5, true},
        {kRgsMode, 22, true, 0x20000, 5, false},
        {kRfvMode, 12, true, 0x20000, 7, true},
    };
    // 0x20000 is 1.0 in Q17, and only preset 12 in the first mode doubles it. That mode with
    // stereo gives format 5, and preset 22 clears bit 5.
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << int{c.preset});
        Fixture f;
        f.config.presetId = c.preset;
        DepthRegisterWords regs;
        // Fixture and registers are new for each case, so no bits carry over. The second camera is
        // 400 by 300, hence 399 and 299 in the size word and not the output's 320 by 240.
        ProduceRgsRfvConfig(regs, f.a.cam, f.b.cam, c.mode, f.Inputs(c.stereo, 25));
        const uint32_t base = RgsRfvBase(c.mode);
        EXPECT_EQ(regs.Read(base + 0x214) & 0x7FFFFF, c.firstUnitScale);
        EXPECT_EQ(regs.Read(base + 0x234) & 0x7FFFFF, 0x20000u);  // units 1-3 keep sx
        EXPECT_EQ(regs.Read(base) >> 12 & 0x3F, c.format);
        EXPECT_EQ(regs.Read(base) >> 5 & 1, c.bit5 ? 1u : 0u);
        // Without crop-to-output the size is the second camera's.
        EXPECT_EQ(regs.Read(base + 0x08), (299u << 16) | 399);
        EXPECT_EQ(regs.Read(base + 0x10), c.mode == kRfvMode ? 0x04010001u : 0x01010001u);
    }
}

}  // namespace
