// The register-image calculator's own rules: the output size of multi-pass presets, the caches,
// the disparity scale it reports and the settings a preset overrides.

#include "camera/depth/engine/RegsUpdate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "camera/depth/engine/depth_presets.h"
#include "camera/depth/engine/pde_platform.h"

namespace {

// The calculator's images from the heap.
class HeapPlatform final : public CPDEPlatform {
public:
    void* SharedMalloc(size_t bytes, const char*, int) override {
        return std::aligned_alloc(64, (bytes + 63) & ~size_t{63});
    }
    void SharedFree(void* block) override { std::free(block); }
    uint64_t DmaAddress(const void* p) const override { return reinterpret_cast<uintptr_t>(p); }
    void GenericPacket(uint32_t*, uint64_t, uint64_t, uint32_t) const override {}
    int UpdatePIO(const void*, uint32_t, void*, Callback) override { return -1; }
    int RegisterUser(uint32_t) override { return -1; }
    void UnregisterUser(int) override {}
};

class CalculatorTest : public ::testing::Test {
protected:
    PCEDepthConfig Preset(uint32_t id) const {
        PCEDepthConfig c;
        std::memcpy(&c, depth::GetDepthConfigPreset(id), sizeof(c));
        return c;
    }
    std::unique_ptr<sCIspCmdChKestrelCalibration> calibration =
        std::make_unique<sCIspCmdChKestrelCalibration>();
    HeapPlatform heap;
    RegsUpdateImpl calc{&heap};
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
        {22, 640, 480, 688, 528, 688}, {23, 640, 480, 700, 524, 700},  // 2 x floor(262.5)
        {23, 640, 360, 700, 392, 700},                                 // 2 x floor(196.875)
        {1, 640, 480, 640, 640, 480},  // not multi-pass: the input size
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
        const bool stereo =
            id == 11 || id == 12 || id == 13 || (id >= 21 && id <= 26) || (id >= 29 && id <= 31);
        EXPECT_EQ(RegsUpdateImpl::isAllStereo(id), stereo);
        EXPECT_EQ(RegsUpdateImpl::isMultiPass(id), stereo && id > 20);
    }
}

}  // namespace

namespace {

// A calibration of three distortion-free models: a projector-side model 1, a second camera 2
// turned a quarter and the infrared camera 3, 25 mm beside it.
std::unique_ptr<sCIspCmdChKestrelCalibration> SyntheticCalibration() {
    auto cal = std::make_unique<sCIspCmdChKestrelCalibration>();
    std::memset(cal.get(), 0, sizeof(*cal));
    for (sKestrelCameraModel* m : {&cal->model1, &cal->model2, &cal->model3}) {
        m->pitch = 0.0014;
        m->focalLength = 1.6;
        m->cx = 0.9;
        m->cy = 0.7;
        for (int i = 0; i < 256; ++i)
            m->undistorted[i] = m->distorted[i] = 0.01 * i;
    }
    cal->model2.focalLength = 2.4;
    cal->width2 = 1600;
    cal->height2 = 1200;
    cal->width3 = 1280;
    cal->height3 = 960;
    for (double* r : {cal->rotation2, cal->rotation3})
        r[0] = r[4] = r[8] = 1;
    cal->position2[0] = -12;
    cal->position3[0] = 25;
    cal->refPlaneDistance = 600;
    cal->refPlaneNormal[2] = 1;
    cal->marginLeft = 0x1208;  // the high byte is not a margin
    cal->marginRight = 4;
    return cal;
}

class ChipConfigTest : public CalculatorTest {
protected:
    std::unique_ptr<sCIspCmdChKestrelCalibration> cal = SyntheticCalibration();
};

TEST_F(ChipConfigTest, StructuredLightTargetSpreadsTheInfraredCameraOver552Pixels) {
    PCEDepthConfig config = Preset(1);
    config.sensorScale = 0.5;
    config.inputWidth = 640;
    config.inputHeight = 480;
    ASSERT_EQ(calc.ProduceDefaultChipConfig(*cal, config), 0);
    const CamParams& target = calc.Cameras().cams[0];
    EXPECT_EQ(target.workingWidth, 552u);
    EXPECT_EQ(target.workingHeight, 656u);
    EXPECT_DOUBLE_EQ(target.pixelPitch, 0.0014 * 1280 / 552);
    EXPECT_EQ(target.sampleCount, 2u);
    const CamParams& ir = calc.Calibration().cams[0];
    EXPECT_EQ(ir.workingWidth, 640u);  // 8 * ceil(0.5 * 1280 / 8)
    EXPECT_DOUBLE_EQ(ir.pixelPitch, 0.0028);
    // The projector side carries the margins (low bytes only) and the baseline is the pose of
    // camera 3's model.
    EXPECT_EQ(calc.MarginLeft(), 8);
    EXPECT_EQ(calc.Calibration().cams[1].sensorWidth, 8u + 1280 + 4);
    EXPECT_DOUBLE_EQ(calc.StereoBaseline(), 25.0);
    // A disparity of the offset is the reference plane.
    const double d = static_cast<int16_t>(calc.DisparityOffset());
    EXPECT_NEAR(calc.DepthOffset() + calc.DepthSlope() * d, 1 / 600.0, 1e-12);
    EXPECT_LT(calc.DepthSlope(), 0);
}

TEST_F(ChipConfigTest, AggregationSizeScalesTheRgParametersAndMustBeEven) {
    struct Case {
        uint8_t scale16;
        int result;
        uint8_t a, b;
    } const kCases[] = {{16, 0, 33, 33}, {8, 0, 9, 8}, {7, kRegsOddAggregation, 0, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.scale16);
        PCEDepthConfig config = Preset(1);
        config.paramA = 33;
        config.paramB = 33;
        config.scale16 = c.scale16;
        EXPECT_EQ(calc.ProduceDefaultChipConfig(*cal, config), c.result);
        if (c.result == 0) {
            EXPECT_EQ(calc.ScaledParamA(), c.a);
            EXPECT_EQ(calc.ScaledParamB(), c.b);
        }
    }
}

TEST_F(ChipConfigTest, StereoWithoutAPositiveBaselineSearchesFromFour) {
    PCEDepthConfig config = Preset(12);
    config.directPair = 0;
    config.directPair2 = 0;
    config.swapViews = 0;
    config.scale16 = 16;
    cal->position3[0] = -25;
    ASSERT_EQ(calc.ProduceDefaultChipConfig(*cal, config), 0);
    EXPECT_EQ(calc.DisparityOffset(), 4);
}

TEST_F(ChipConfigTest, SwappedViewsTradeTheCamerasBeforeTheRecords) {
    PCEDepthConfig config = Preset(1);
    config.scale16 = 16;
    config.swapViews = 0;
    ASSERT_EQ(calc.ProduceDefaultChipConfig(*cal, config), 0);
    const double infraredPitch = calc.Calibration().cams[0].pixelPitch;
    const double projectorPitch = calc.Calibration().cams[1].pixelPitch;
    config.swapViews = 1;
    ASSERT_EQ(calc.ProduceDefaultChipConfig(*cal, config), 0);
    EXPECT_DOUBLE_EQ(calc.Calibration().cams[1].pixelPitch, infraredPitch);
    EXPECT_DOUBLE_EQ(calc.Cameras().cams[1].pixelPitch, 2 * projectorPitch);
    EXPECT_EQ(calc.Cameras().cams[2].workingWidth, calc.Cameras().cams[0].workingWidth);
    EXPECT_EQ(calc.Cameras().cams[3].pixelPitch, calc.Cameras().cams[1].pixelPitch);
}

TEST_F(ChipConfigTest, ADirectPairDerivesItsViewScaleInThirtySecondths) {
    PCEDepthConfig config = Preset(11);
    ASSERT_TRUE(config.directPair);
    config.fixedViewScale = 0;
    config.scale16 = 16;
    calc.CreateRegistersList(*cal, config);  // copies the calibration, then the chain stops
    const double s = calc.getShiftParams().viewScale;
    EXPECT_GT(s, 0);
    EXPECT_DOUBLE_EQ(s * 32, std::round(s * 32));
    EXPECT_EQ(calc.MarginLeft(), 0);
    const CamParams& second = calc.Calibration().cams[1];
    EXPECT_DOUBLE_EQ(second.pixelPitch, 0.0014 / s);
    EXPECT_EQ(second.workingWidth % 8, 0u);
}

}  // namespace

namespace {

TEST_F(ChipConfigTest, EveryPresetButSplitPdStartsFromTheTemplate) {
    PCEDepthConfig structured = Preset(1);
    structured.scale16 = 16;
    EXPECT_EQ(calc.CreateRegistersList(*cal, structured), 0);  // the whole chain
    EXPECT_EQ(calc.Image().at(0x18000), 0x010C0804u);
    EXPECT_EQ(calc.Image().at(0x1E004), 0xD536u);
    EXPECT_EQ(calc.Image().at(0x0008C), 0x100u);
    EXPECT_EQ(calc.Image().at(0x0007C), 0x100u);
    EXPECT_EQ(calc.Image().at(0x00074) & 0xF, 9u);  // 14-bit input
    EXPECT_EQ(calc.Image().at(0x19000) & 1, 1u);    // both rectifiers on
    EXPECT_EQ(calc.Image().at(0x17000) & 1, 1u);

    // The front pair's first pass reads the colour frame a quarter turned.
    PCEDepthConfig front = Preset(11);
    front.inputWidth = 640;
    front.inputHeight = 480;
    EXPECT_EQ(calc.CreateRegistersList(*cal, front), 0);
    EXPECT_EQ(calc.Image().at(0x1E068 + 0x1C) & 0x3FFF3FFF, (640u << 16) | 480);
    EXPECT_EQ(calc.Image().at(0x1E040) & 1, 0u);
    EXPECT_EQ(calc.Image().at(0x1A000) & 0x73F, 0x10u);

    const PCEDepthConfig splitPd = Preset(20);
    calc.CreateRegistersList(*cal, splitPd);
    EXPECT_EQ(calc.Image().at(0x18000), 0u);  // the reset image
    EXPECT_EQ(calc.Image().at(0x00074), 5u);  // under the split template
}

}  // namespace
