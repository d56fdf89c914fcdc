// The view pre-scalers, the disparity views' mode and the point-search windows, on an image whose
// words start at a known pattern so that fields written and fields kept both show.
#include <gtest/gtest.h>

#include <memory>

#include "camera/depth/config/view_config.h"

namespace {

std::unique_ptr<DepthRegisterWords> Image(uint32_t fill) {
    auto regs = std::make_unique<DepthRegisterWords>();
    for (uint32_t& w : regs->words)
        w = fill;
    return regs;
}

struct Cameras {
    CamParams cam[2]{};
    Cameras() {
        cam[0].sensorWidth = 1920,
        cam[0].sensorHeight = 0x70000 | 1440;  // high bits are not the height
        cam[0].workingWidth = 640, cam[0].workingHeight = 480;
        cam[1].sensorWidth = 2016, cam[1].sensorHeight = 1512;
        cam[1].workingWidth = 800, cam[1].workingHeight = 600;
    }
    ViewConfigInputs Inputs(uint32_t preset, bool stereo, double sensorScale, double offset) const {
        return {preset, stereo, {&cam[0], &cam[1]}, 0.5, false, sensorScale, offset, false, false};
    }
};

uint32_t Mode(const DepthRegisterWords& regs, uint32_t block) {
    return regs.Read(block) >> 29;
}

TEST(DepthViewConfig, PassThroughOnlyAtUnitScaleWithoutOffset) {
    const Cameras c;
    auto regs = Image(0);
    const ViewInputSize pass = ProduceBaseConfig(*regs, c.Inputs(11, false, 1.0, 0.0));
    EXPECT_EQ(Mode(*regs, 0x01000), 2u);
    EXPECT_EQ(pass.viewInWidth, 1920u);
    EXPECT_EQ(pass.viewInHeight, 1440u);
    // Input 1920 x 1440 in bits 0-10 and 11-21, output 640 x 480.
    EXPECT_EQ(regs->Read(0x01004), 1919u | 1439u << 11);
    EXPECT_EQ(regs->Read(0x02008), 639u | 479u << 12);
    EXPECT_EQ(regs->Read(0x0201C), 1439u << 11);
    EXPECT_EQ(regs->Read(0x04000 + 0x800 * 9 + 0x14) >> 16, 639u);
    EXPECT_EQ(regs->Read(0x04000 + 0x28) >> 16, 479u);

    regs = Image(0);
    const ViewInputSize scaled = ProduceBaseConfig(*regs, c.Inputs(11, false, 1.4, 0.0));
    EXPECT_EQ(Mode(*regs, 0x01000), 1u);
    EXPECT_EQ(Mode(*regs, 0x02000), 2u);
    EXPECT_EQ(scaled.viewInWidth, 640u);
    EXPECT_EQ(scaled.viewInHeight, 480u);
    // The reset image's values: nearest((0.5 / 1.4 - 1.5) * 2^17) in 30 bits and nearest(2^17
    // / 1.4).
    EXPECT_EQ(regs->Read(0x0100C), 0x3FFDB6DBu);
    EXPECT_EQ(regs->Read(0x02010), 0x3FFDB6DBu);
    EXPECT_EQ(regs->Read(0x01014), 0x16DB7u);
    // Taps at scale 0.5: kernel(0) / 2 and kernel(0.5) / 2 in 2^17 and 2^18 units.
    EXPECT_EQ(regs->Read(0x0102C), 65536u);
    EXPECT_EQ(regs->Read(0x02030), 36864u);
    EXPECT_EQ(regs->Read(0x01040), 73728u);

    // An offset moves view 0's phase only.
    regs = Image(0);
    ProduceBaseConfig(*regs, c.Inputs(11, false, 1.0, 0.25));
    EXPECT_EQ(Mode(*regs, 0x01000), 1u);
    EXPECT_EQ(regs->Read(0x0100C), static_cast<uint32_t>(-98304) & 0x3FFFFFFF);
    EXPECT_EQ(regs->Read(0x0200C), static_cast<uint32_t>(-131072) & 0x3FFFFFFF);
}

TEST(DepthViewConfig, StereoViewZeroGetsThePolyphaseTableAndSmoothingTaps) {
    const Cameras c;
    auto regs = Image(0);
    ProduceBaseConfig(*regs, c.Inputs(12, true, 1.4, 0.0));
    EXPECT_EQ(regs->Read(0x010E0), 4096u);   // phase 0, on the sample
    EXPECT_EQ(regs->Read(0x0102C), 52311u);  // nearest(0.3991 * 2^17)
    EXPECT_EQ(regs->Read(0x02030), 36864u);  // view 1 keeps the cubic taps
    EXPECT_EQ(Mode(*regs, 0x02000), 5u);
    // Camera 1's sensor, scaled by 0.5 and rounded up to eight: 1008 x 756 -> 1007, 759.
    EXPECT_EQ(regs->Read(0x01008), 1007u | 759u << 12);

    // A preset neither stereo nor 29/30 leaves the polyphase words as they were.
    regs = Image(0x5A5A5A5A);
    ProduceBaseConfig(*regs, c.Inputs(11, false, 1.4, 0.0));
    for (uint32_t offset = 0x01060; offset < 0x01260; offset += 4)
        ASSERT_EQ(regs->Read(offset), 0x5A5A5A5Au) << std::hex << offset;
}

TEST(DepthViewConfig, DisparityModeAndSearchWindows) {
    auto regs = Image(0xFFFFFFFF);
    ProduceDrConfig(*regs, 11, false);
    EXPECT_EQ(regs->Read(0x01800), 0xFFFFFFFBu);
    EXPECT_EQ(regs->Read(0x02800), 0xFFFFFFFBu);
    regs = Image(0);
    ProduceDrConfig(*regs, 21, true);
    EXPECT_EQ(regs->Read(0x01800), 0xFFF00004u);
    EXPECT_EQ(regs->Read(0x01824), 11u);
    EXPECT_EQ(regs->Read(0x02824), 11u);
    regs = Image(0x12345678);
    ProduceDrConfig(*regs, 12, true);
    EXPECT_EQ(regs->Read(0x01800), 0x12345678u);

    const Cameras c;
    GmsInputs gms{13, &c.cam[0], 0x23, 7, 0x5FF, {1, 2, 3, 4, 5, 6, 7, 8}};
    regs = Image(0xFFFFFFFF);
    ProduceGmsConfig(*regs, gms);
    EXPECT_EQ(regs->Read(0x15000), 0xECE7E3FFu);
    EXPECT_EQ(regs->Read(0x15008) & 0x7FF, 0x1FFu);
    EXPECT_EQ(regs->Read(0x15020), 5u | 315u << 16);
    EXPECT_EQ(regs->Read(0x1502C), 5u | 235u << 16);
    gms.preset = 11;
    ProduceGmsConfig(*regs, gms);
    EXPECT_EQ(regs->Read(0x15024), 3u | 4u << 16);
    EXPECT_EQ(regs->Read(0x1502C), 7u | 8u << 16);
}

}  // namespace
