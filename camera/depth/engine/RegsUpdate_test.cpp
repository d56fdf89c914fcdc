// The register-image calculator's own rules: the output size of multi-pass presets, the caches,
// the disparity scale it reports and the settings a preset overrides.

#include "camera/depth/engine/RegsUpdate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "camera/depth/engine/depth_presets.h"

namespace {

class CalculatorTest : public ::testing::Test {
protected:
    PCEDepthConfig Preset(uint32_t id) const {
        PCEDepthConfig c;
        std::memcpy(&c, depth::GetDepthConfigPreset(id), sizeof(c));
        return c;
    }
    std::unique_ptr<sCIspCmdChKestrelCalibration> calibration =
        std::make_unique<sCIspCmdChKestrelCalibration>();
    RegsUpdateImpl calc{nullptr};
};

TEST_F(CalculatorTest, MultiPassOutputSizeFollowsTheFirstPassAndTheAspect) {
    struct Case {
        uint32_t preset;
        uint16_t width, height, firstPass;
        uint16_t outWidth, outHeight;
    } const kCases[] = {
        {21, 320, 240, 640, 480, 640},  // 1.333: the 4:3 table
        {21, 640, 360, 640, 360, 640},  // 1.78: the wide table
        {22, 240, 320, 672, 512, 672},  // the ratio is of the long side over the short one
        {22, 640, 480, 688, 528, 688},
        {23, 640, 480, 700, 524, 700},  // 2 x floor(262.5)
        {23, 640, 360, 700, 392, 700},  // 2 x floor(196.875)
        {1, 640, 480, 640, 640, 480},   // not multi-pass: the input size
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.preset);
        PCEDepthConfig config = Preset(c.preset);
        config.inputWidth = c.width;
        config.inputHeight = c.height;
        config.firstPassSize = c.firstPass;
        calc.CorrectOutputResForMultiPass(config);
        EXPECT_EQ(calc.OutWidth(), c.outWidth);
        EXPECT_EQ(calc.OutHeight(), c.outHeight);
    }
}

TEST_F(CalculatorTest, OnlyTheCacheablePresetsHaveACache) {
    EXPECT_EQ(calc.GetRegisters(12, false), &calc.Image());
    EXPECT_EQ(calc.GetRegisters(12, true), nullptr);
    depth::kestrelRegs_t* a = calc.GetRegisters(11, true);
    depth::kestrelRegs_t* b = calc.GetRegisters(23, true);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, &calc.Image());
    EXPECT_EQ(calc.GetRegisters(21, true), a);
    EXPECT_EQ(calc.GetRegisters(24, true), a);
    EXPECT_EQ(calc.GetRegisters(26, true), b);

    // A cache holds what the current image held when it was copied, and nothing else changes it.
    a->at(0x09040) = 0x1234;
    calc.CopyToCache(12);
    EXPECT_EQ(a->at(0x09040), 0x1234u);
    calc.CopyToCache(21);
    EXPECT_EQ(a->at(0x09040), calc.Image().at(0x09040));
    EXPECT_EQ(std::memcmp(a, &calc.Image(), sizeof(*a)), 0);
}

TEST_F(CalculatorTest, DisparityScaleOfTheFixedPresets) {
    const PCEDepthConfig rear = Preset(14);
    calc.CreateRegistersList(*calibration, rear);
    double offset = 0, slope = 0;
    calc.GetNormalizedDxToCanoncialDisparity(offset, slope);
    EXPECT_DOUBLE_EQ(offset, -4.032618825722274);
    EXPECT_DOUBLE_EQ(slope, 0.06989748369058714 * 0.03125);  // integer output
    calc.SetFp16(true);
    calc.GetNormalizedDxToCanoncialDisparity(offset, slope);
    EXPECT_DOUBLE_EQ(slope, 0.06989748369058714);

    const PCEDepthConfig splitPd = Preset(20);
    calc.CreateRegistersList(*calibration, splitPd);
    calc.GetNormalizedDxToCanoncialDisparity(offset, slope);
    EXPECT_EQ(offset, 0.0);
    EXPECT_EQ(slope, 0.0);
}

TEST_F(CalculatorTest, PresetsOverrideTheInputSettings) {
    calc.SetPackMode(10, true, false, 7);
    const PCEDepthConfig structured = Preset(1);
    calc.CreateRegistersList(*calibration, structured);
    EXPECT_EQ(calc.InputBits(), 10u);
    EXPECT_TRUE(calc.PackFlagA());
    EXPECT_FALSE(calc.SipEnable());
    EXPECT_EQ(calc.Config(), &structured);

    const PCEDepthConfig ctm = Preset(26);
    calc.CreateRegistersList(*calibration, ctm);
    EXPECT_EQ(calc.InputBits(), 14u);
    EXPECT_FALSE(calc.PackFlagA());
    EXPECT_TRUE(calc.SipEnable());

    calc.SetPackMode(12, true, false, 0);
    const PCEDepthConfig wide = Preset(22);
    calc.CreateRegistersList(*calibration, wide);
    EXPECT_EQ(calc.InputBits(), 14u);
    EXPECT_FALSE(calc.SipEnable());  // cleared by every build
}

TEST_F(CalculatorTest, AllStereoAndMultiPassGroups) {
    for (uint32_t id = 0; id < 40; ++id) {
        SCOPED_TRACE(id);
        const bool stereo = id == 11 || id == 12 || id == 13 || (id >= 21 && id <= 26) ||
                            (id >= 29 && id <= 31);
        EXPECT_EQ(RegsUpdateImpl::isAllStereo(id), stereo);
        EXPECT_EQ(RegsUpdateImpl::isMultiPass(id), stereo && id > 20);
    }
}

}  // namespace
