// The register-image calculator's own rules: the output size of multi-pass presets, the caches,
// the disparity scale it reports and the settings a preset overrides.

#include "camera/depth/engine/RegsUpdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/depth/engine/depth_presets.h"
#include "camera/depth/engine/pde_platform.h"

namespace {

// The calculator's images from the heap.
class HeapPlatform final : public CPDEPlatform {
public:
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the request is
    // rounded up to the next 64 bytes: 100 becomes 128, and 128 stays 128. Without the mask an odd
    // size could fail.
    void* SharedMalloc(size_t bytes, const char*, int) override {
        return std::aligned_alloc(64, (bytes + 63) & ~size_t{63});
    }
    void SharedFree(void* block) override { std::free(block); }
    // The pointer value itself stands in for a device address. These tests compare register words
    // and hand the addresses to no hardware.
    uint64_t DmaAddress(const void* p) const override { return reinterpret_cast<uintptr_t>(p); }
    void GenericPacket(uint32_t*, uint64_t, uint64_t, uint32_t) const override {}
    // The submission and user calls report failure with -1. The tests below build register images
    // in memory and do not submit them.
    int UpdatePIO(const void*, uint32_t, void*, Callback) override { return -1; }
    int RegisterUser(uint32_t) override { return -1; }
    void UnregisterUser(int) override {}
};

// Each test gets a fresh fixture, so changes to the calibration or to the calculator's state do
// not reach another test. Within one test the same calculator is reused across builds, which
// several tests rely on.
class CalculatorTest : public ::testing::Test {
protected:
    // Returns a copy, so a test can change sizes and flags without touching the preset that
    // GetDepthConfigPreset points to.
    PCEDepthConfig Preset(uint32_t id) const {
        PCEDepthConfig c;
        std::memcpy(&c, depth::GetDepthConfigPreset(id), sizeof(c));
        return c;
    }
    std::unique_ptr<sCIspCmdChKestrelCalibration> calibration =
        std::make_unique<sCIspCmdChKestrelCalibration>();
    // Declared before calc, which takes its address. Members are built in order and destroyed in
    // reverse, so the platform is there for the calculator's whole life, including the release of
    // its images.
    HeapPlatform heap;
    RegsUpdateImpl calc{&heap};
};

// The rows list outWidth before outHeight. For the multi-pass presets the output stands upright:
// its height is the first pass size and its width the shorter side, whichever way the input lies.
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

// With the second argument false the result is the current image; with true it is the preset's
// cache, or null if the preset has none. Callers that ask for a cache must therefore test for
// null.
TEST_F(CalculatorTest, OnlyTheCacheablePresetsHaveACache) {
    EXPECT_EQ(calc.GetRegisters(12, false), &calc.Image());
    EXPECT_EQ(calc.GetRegisters(12, true), nullptr);
    depth::kestrelRegs_t* a = calc.GetRegisters(11, true);
    depth::kestrelRegs_t* b = calc.GetRegisters(23, true);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, &calc.Image());
    // Caches are shared between presets: 11, 21 and 24 use one, 23 and 26 the other. A copy made
    // for one preset replaces what the others of its group would read.
    EXPECT_EQ(calc.GetRegisters(21, true), a);
    EXPECT_EQ(calc.GetRegisters(24, true), a);
    EXPECT_EQ(calc.GetRegisters(26, true), b);

    // A cache holds what the current image held when it was copied, and nothing else changes it.
    a->at(0x09040) = 0x1234;
    // Preset 12 has no cache, so this copy must do nothing; the marker written into a proves that
    // it did not land in the cache of another group.
    calc.CopyToCache(12);
    EXPECT_EQ(a->at(0x09040), 0x1234u);
    // Preset 21 shares its cache with 11, so this copy does overwrite the marker in a. The memcmp
    // below then shows that the whole image was copied and not just that word.
    calc.CopyToCache(21);
    EXPECT_EQ(a->at(0x09040), calc.Image().at(0x09040));
    EXPECT_EQ(std::memcmp(a, &calc.Image(), sizeof(*a)), 0);
}

// The getter answers for the preset of the last build, so a build has to come before each new
// preset's check.
TEST_F(CalculatorTest, DisparityScaleOfTheFixedPresets) {
    const PCEDepthConfig rear = Preset(14);
    calc.CreateRegistersList(*calibration, rear);
    double offset = 0, slope = 0;
    calc.GetNormalizedDxToCanoncialDisparity(offset, slope);
    EXPECT_DOUBLE_EQ(offset, -4.032618825722274);
    EXPECT_DOUBLE_EQ(slope, 0.06989748369058714 * 0.03125);  // integer output
    // The factor of 1/32 for integer output is applied when the scale is read, so switching to
    // FP16 changes the slope without another build: about 0.002184 becomes 0.069897.
    calc.SetFp16(true);
    calc.GetNormalizedDxToCanoncialDisparity(offset, slope);
    EXPECT_DOUBLE_EQ(slope, 0.06989748369058714);

    const PCEDepthConfig splitPd = Preset(20);
    calc.CreateRegistersList(*calibration, splitPd);
    // offset and slope still hold the values of preset 14 here, so the two zeros prove that the
    // getter writes both outputs for a preset without a scale.
    calc.GetNormalizedDxToCanoncialDisparity(offset, slope);
    EXPECT_EQ(offset, 0.0);
    EXPECT_EQ(slope, 0.0);
}

// The pack settings given by the caller hold for preset 1, while presets 26 and 22 replace some of
// them during the build.
TEST_F(CalculatorTest, PresetsOverrideTheInputSettings) {
    calc.SetPackMode(10, true, false, 7);
    const PCEDepthConfig structured = Preset(1);
    calc.CreateRegistersList(*calibration, structured);
    EXPECT_EQ(calc.InputBits(), 10u);
    EXPECT_TRUE(calc.PackFlagA());
    EXPECT_FALSE(calc.SipEnable());
    // The calculator keeps a pointer to the caller's configuration, not a copy. The configuration
    // must outlive the use of the calculator's results, which is why each one here is a named
    // local.
    EXPECT_EQ(calc.Config(), &structured);

    const PCEDepthConfig ctm = Preset(26);
    calc.CreateRegistersList(*calibration, ctm);
    EXPECT_EQ(calc.InputBits(), 14u);
    EXPECT_FALSE(calc.PackFlagA());
    EXPECT_TRUE(calc.SipEnable());

    // The settings are given again because the build above replaced them. Preset 22 then raises
    // the requested 12 bits to 14, and the SIP flag left by preset 26 must not carry over.
    calc.SetPackMode(12, true, false, 0);
    const PCEDepthConfig wide = Preset(22);
    calc.CreateRegistersList(*calibration, wide);
    EXPECT_EQ(calc.InputBits(), 14u);
    EXPECT_FALSE(calc.SipEnable());  // cleared by every build
}

// Stereo covers 11 to 13, 21 to 26 and 29 to 31; multi-pass is the same set without 11 to 13. The
// gaps at 27 and 28 matter, so a plain range test on the id would be wrong. Ids up to 39 check
// that unlisted numbers fall in neither group.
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
    // Fields not set below, such as position4, are zero by this. The calculator reads them, so
    // they need a defined, finite value.
    std::memset(cal.get(), 0, sizeof(*cal));
    for (sKestrelCameraModel* m : {&cal->model1, &cal->model2, &cal->model3}) {
        // The undistorted and distorted tables are equal, rising from 0 to 2.55 in steps of 0.01,
        // so a radius maps onto itself and the expected values can be worked out by hand.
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
    // Row-major 3 x 3 matrices, so elements 0, 4 and 8 are the diagonal and both rotations are
    // identities. The quarter turn of camera 2 is not in this data; ProduceDefaultChipConfig
    // multiplies it in.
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
    // The tests of this fixture pass cal. The base fixture's calibration member is still there but
    // is not filled in, and a build that needs camera models would be refused with it.
    std::unique_ptr<sCIspCmdChKestrelCalibration> cal = SyntheticCalibration();
};

// Preset 1 takes the path without a direct pair: camera 0 comes from model 3, camera 1 from model
// 1, and the target spans the full width of sensor 3 with 552 columns, giving a pitch of 1.792 /
// 552, about 0.003246.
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
    // 8 + 1280 + 4 = 1292 columns. Had the high byte of 0x1208 been kept, the left margin would
    // have been 4616.
    EXPECT_EQ(calc.Calibration().cams[1].sensorWidth, 8u + 1280 + 4);
    EXPECT_DOUBLE_EQ(calc.StereoBaseline(), 25.0);
    // A disparity of the offset is the reference plane.
    const double d = static_cast<int16_t>(calc.DisparityOffset());
    // The line is anchored so that the offset's disparity falls on the plane at 600. With a pitch
    // of 0.0028, a focal length of 1.6 and a baseline of 25, the slope is -0.0028 / 40 = -0.00007.
    EXPECT_NEAR(calc.DepthOffset() + calc.DepthSlope() * d, 1 / 600.0, 1e-12);
    EXPECT_LT(calc.DepthSlope(), 0);
}

// The parameters scale with the square of scale16 / 16, A rounded up and B rounded down: for 8 it
// is 33 x 64 / 256 = 8.25, hence 9 and 8.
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
        // An odd size returns before the parameters are scaled, so after that row the getters
        // would still give the values of the row before. The zeros in the table are placeholders
        // and are not compared.
        if (c.result == 0) {
            EXPECT_EQ(calc.ScaledParamA(), c.a);
            EXPECT_EQ(calc.ScaledParamB(), c.b);
        }
    }
}

TEST_F(ChipConfigTest, StereoWithoutAPositiveBaselineSearchesFromFour) {
    PCEDepthConfig config = Preset(12);
    // With both pair flags cleared the baseline is the x of position3 less that of camera 0, which
    // sits at the origin. The -25 set below is therefore the baseline itself.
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
    // Both pitches are copied out as numbers before the second call, because that call rebuilds
    // the camera models in place.
    const double infraredPitch = calc.Calibration().cams[0].pixelPitch;
    const double projectorPitch = calc.Calibration().cams[1].pixelPitch;
    config.swapViews = 1;
    ASSERT_EQ(calc.ProduceDefaultChipConfig(*cal, config), 0);
    EXPECT_DOUBLE_EQ(calc.Calibration().cams[1].pixelPitch, infraredPitch);
    EXPECT_DOUBLE_EQ(calc.Cameras().cams[1].pixelPitch, 2 * projectorPitch);
    // With swapped views records 2 and 3 are plain copies of records 0 and 1, without the
    // recentring and widening of the unswapped path.
    EXPECT_EQ(calc.Cameras().cams[2].workingWidth, calc.Cameras().cams[0].workingWidth);
    EXPECT_EQ(calc.Cameras().cams[3].pixelPitch, calc.Cameras().cams[1].pixelPitch);
}

TEST_F(ChipConfigTest, ADirectPairDerivesItsViewScaleInThirtySecondths) {
    PCEDepthConfig config = Preset(11);
    ASSERT_TRUE(config.directPair);
    // Zero asks for a derived scale; any other value would be taken as it stands and the rounding
    // below would go untested.
    config.fixedViewScale = 0;
    config.scale16 = 16;
    // The derived scale reads the calculator's own copy of the calibration, so the test goes
    // through CreateRegistersList, which makes that copy. Calling ProduceDefaultChipConfig
    // directly would leave it unfilled.
    calc.CreateRegistersList(*cal, config);  // copies the calibration, then the chain stops
    const double s = calc.getShiftParams().viewScale;
    EXPECT_GT(s, 0);
    EXPECT_DOUBLE_EQ(s * 32, std::round(s * 32));
    // The calibration does carry margins, 8 and 4, but a direct pair sets both to zero.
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
    // Two 14-bit fields, width above height here; the mask drops the bits between and above them.
    EXPECT_EQ(calc.Image().at(0x1E068 + 0x1C) & 0x3FFF3FFF, (640u << 16) | 480);
    EXPECT_EQ(calc.Image().at(0x1E040) & 1, 0u);
    EXPECT_EQ(calc.Image().at(0x1A000) & 0x73F, 0x10u);

    // Built last on purpose. The same calculator has just produced two other presets that start
    // from the template, so a zero at 0x18000 shows that nothing of them is left in the image.
    const PCEDepthConfig splitPd = Preset(20);
    calc.CreateRegistersList(*cal, splitPd);
    EXPECT_EQ(calc.Image().at(0x18000), 0u);  // the reset image
    EXPECT_EQ(calc.Image().at(0x00074), 5u);  // under the split template
}

}  // namespace

namespace {

using depth::regs::GdrRma;
using depth::regs::GdrWma;
using depth::regs::Rma;
using depth::regs::Wma;

class RearPresetTest : public CalculatorTest {
protected:
    // Offsets count bytes, so neighbouring registers are 4 apart, although the image stores 32-bit
    // words.
    uint32_t At(uint32_t offset) const { return calc.Image().at(offset); }
    // The shift binds tighter than the mask, so the field is moved down first and then cut. The
    // width must be below 32, since shifting 1u by 32 is undefined.
    uint32_t Field(uint32_t offset, unsigned low, unsigned width) const {
        return At(offset) >> low & ((1u << width) - 1);
    }
    // A field holding a negative value, as the engine reads it.
    static uint32_t Twos(int32_t value, unsigned width) {
        // The conversion to unsigned wraps modulo 2^32 and the mask keeps the low bits: -114688 in
        // 30 bits becomes 0x3FFE4000.
        return static_cast<uint32_t>(value) & ((1u << width) - 1);
    }
    // Sensor crop and target get the same size, so the scale under test comes from the request
    // against the template's window and not from a difference between the two.
    PCEDepthConfig Requested(uint32_t preset, uint16_t w, uint16_t h) const {
        PCEDepthConfig c = Preset(preset);
        c.sensorCropWidth = w;
        c.sensorCropHeight = h;
        c.targetWidth = w;
        c.targetHeight = h;
        return c;
    }
};

TEST_F(RearPresetTest, TheWideTeleRectifierScalesTheRgWindowOntoTheRequestedSize) {
    // The template's RG window is 320 x 240 (and 320 x 180 with the 16:9 overrides); the larger of
    // the two axis scales wins and the other axis is centred again.
    struct Case {
        uint32_t preset;
        uint16_t w, h;
        double scale, ox, oy;
    } const kCases[] = {
        {14, 640, 480, 2.0, 7, 7},
        {15, 640, 360, 2.0, 7, 7},       // 180 lines through the override of the window
        {14, 640, 360, 2.0, 7, 7 - 60},  // 240 lines into 360 at scale 2
        {14, 480, 480, 2.0, 7 - 80, 7},  // 320 columns into 480 at scale 2
        {15, 480, 270, 1.5, 5.25, 5.25},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.preset << " " << c.w << "x" << c.h);
        const PCEDepthConfig config = Requested(c.preset, c.w, c.h);
        // The base calibration without camera data is enough here: this build does not need usable
        // camera models, so the expected words come from the template and the request alone.
        ASSERT_EQ(calc.CreateRegistersList(*calibration, config), 0);
        // The scale has 24 fraction bits here and 17 in the eight words from 0x214 on, so 1.5 is
        // 0x1800000 in one place and 196608 in the other.
        for (uint32_t w : {0x98u, 0xA8u, 0xF4u, 0x104u})
            EXPECT_EQ(Field(0x19000 + w, 0, 26), static_cast<uint32_t>(c.scale * (1 << 24)));
        // Offsets have 12 fraction bits and may be negative: 5.25 is 21504, and 7 - 60 = -53 is
        // -217088, compared as 25-bit two's complement.
        for (uint32_t w : {0xA0u, 0xFCu})
            EXPECT_EQ(Field(0x19000 + w, 0, 25), Twos(static_cast<int32_t>(c.ox * 4096), 25));
        for (uint32_t w : {0xACu, 0x108u})
            EXPECT_EQ(Field(0x19000 + w, 0, 25), Twos(static_cast<int32_t>(c.oy * 4096), 25));
        for (uint32_t w = 0x214; w <= 0x2F4; w += 0x20)
            EXPECT_EQ(Field(0x19000 + w, 0, 23), static_cast<uint32_t>(c.scale * (1 << 17)));
        const uint32_t halfRows = c.preset == 15 ? 90 : 120;
        EXPECT_EQ(At(0x1902C) & 0x07FF07FF, halfRows << 16 | 160);
        EXPECT_EQ(At(0x1903C) & 0x03FF03FF, halfRows << 16 | 160);
        // The last row and column are stored, not the counts, each in ten bits; hence the minus
        // one and the remainder by 1024.
        EXPECT_EQ(At(0x19008) & 0x03FF03FF, (c.h - 1u) << 16 | (c.w - 1u) % 1024);
        EXPECT_EQ(At(0x19090) & 0x07FF07FF, (c.w + 9u) << 16 | 0x7F6);
        EXPECT_EQ(Field(0x19054, 0, 18), c.w / 2u);
        EXPECT_EQ(Field(0x19058, 0, 18), c.h / 2u);
        EXPECT_EQ(Field(0x19000, 0, 3), 3u);
    }
}

TEST_F(RearPresetTest, TheWideTeleOutputsTakeTheirSizesFromTheTemplateWords) {
    // Every output requested: the RG outputs follow the window (320 x 180 in 16:9), the
    // rectified ones the requested size, read unsigned (639 in the size word is 640 wide).
    struct Case {
        uint32_t preset;
        uint16_t w, h;
        uint32_t rgRows;
    } const kCases[] = {{14, 640, 480, 240}, {15, 640, 360, 180}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.preset);
        PCEDepthConfig config = Requested(c.preset, c.w, c.h);
        // Sets bits 0 to 5 and 8 to 10, the same bits that the check of 0x1A000 below expects
        // back.
        config.outputMask = 0x73F;
        ASSERT_EQ(calc.CreateRegistersList(*calibration, config), 0);
        // The size word holds rows in the high half and columns in the low half, 14 bits each.
        const auto size = [this](unsigned slot) {
            return At(Wma(slot) + depth::regs::kWmaSize) & 0x3FFF3FFF;
        };
        // Strides count units of 64 bytes from bit 6 on. A 640 wide output with two bytes a value
        // takes 1280 bytes, which is 20 units.
        const auto stride = [this](unsigned slot) {
            return Field(Wma(slot) + depth::regs::kWmaStride, 6, 24);
        };
        EXPECT_EQ(size(1), uint32_t{c.h} << 16 | c.w);
        EXPECT_EQ(stride(1), 2u * c.w / 64);
        EXPECT_EQ(size(2), uint32_t{c.h} << 16 | c.w / 2u);
        EXPECT_EQ(size(0), uint32_t{c.h} << 16 | c.w);
        EXPECT_EQ(size(8), c.rgRows << 16 | 320);
        EXPECT_EQ(size(10), c.rgRows << 16 | 160);
        EXPECT_EQ(size(5), 1u << 16 | 8000);
        // The scaled views at half the input ports (640 and 672 wide).
        EXPECT_EQ(size(3) & 0x3FFF, 320u);
        EXPECT_EQ(size(4) & 0x3FFF, 336u);
        // Addresses drop their low six bits in the same way. The buffers checked here lie 0xA00000
        // apart: read slot 0 at one step, read slot 1 at two, write slot 8 at three.
        EXPECT_EQ(Field(Wma(8) + depth::regs::kWmaAddress, 6, 26), 3u * 0xA00000 >> 6);
        EXPECT_EQ(Field(Rma(0) + depth::regs::kRmaAddress, 6, 26), 0xA00000u >> 6);
        EXPECT_EQ(Field(Rma(1) + depth::regs::kRmaAddress, 6, 26), 2u * 0xA00000 >> 6);
        EXPECT_EQ(At(0x1A000) & 0x73F, 0x73Fu);
        EXPECT_EQ(At(0x1A080) & 0x103, 0x103u);
        EXPECT_EQ(At(0x00000) & 3, 0u);
        EXPECT_EQ(At(0x00074), 1u);  // the template's port words stand
    }
}

TEST_F(RearPresetTest, TheTwoPassTemplatesAreFixed) {
    struct Case {
        uint32_t preset;
        uint32_t viewPre, viewDr0, wmaMask;
        unsigned readSlot;
        uint32_t readStride;
        unsigned lastWriteSlot;
        uint32_t lastWriteAddress;
    } const kCases[] = {
        {27, 0x40000000, 0xFFF01004, 0x7720, 0, 0x600, 14, 0x5A00000},
        {28, 0x20000001, 0x3FE38702, 0x7000, 5, 0x140, 14, 0x3C00000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.preset);
        // A size that fits no template, so any word computed from the request would show up as a
        // difference.
        const PCEDepthConfig config = Requested(c.preset, 999, 777);
        ASSERT_EQ(calc.CreateRegistersList(*calibration, config), 0);
        EXPECT_EQ(At(0x01000), c.viewPre);
        EXPECT_EQ(At(0x02000), c.viewPre);
        EXPECT_EQ(At(0x01800), c.viewDr0);
        EXPECT_EQ(At(0x1A000), c.wmaMask);
        EXPECT_EQ(At(0x1A080), c.wmaMask);
        EXPECT_EQ(At(Rma(c.readSlot) + depth::regs::kRmaStride), c.readStride);
        EXPECT_EQ(At(Wma(c.lastWriteSlot) + depth::regs::kWmaAddress), c.lastWriteAddress);
        EXPECT_EQ(At(0x19008), 0x00EF013Fu);  // nothing computed from the request
        // The first image is copied out because the second build overwrites it in place. Equal
        // images mean that a build does not depend on what the one before it left behind.
        std::vector<uint32_t> first(calc.Image().words, calc.Image().words + 0x23400 / 4);
        ASSERT_EQ(calc.CreateRegistersList(*calibration, config), 0);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), calc.Image().words));
    }
    // After the loop the image is still that of the last case, preset 28. The word is 240 rows and
    // 320 columns.
    for (uint32_t port : {0x000ECu, 0x00100u, 0x00114u})  // the second pass's ports 3 to 5
        EXPECT_EQ(At(port), 0x00F00140u);
    EXPECT_EQ(At(0x0B804), 0x018D3220u);
}

// The factor is 640 / 800 = 480 / 600 = 0.8. The second camera, 730 x 550, is not fitted to the
// output on its own but scaled by the same factor, to 584 x 440.
TEST_F(RearPresetTest, TheFirstRearStereoPassScalesBothCamerasByOneFactor) {
    // A 640 x 480 working size from an 800 x 600 camera: f = 0.8 for both cameras.
    calibration->width2 = 800;
    calibration->height2 = 600;
    calibration->width3 = 730;
    calibration->height3 = 550;
    PCEDepthConfig config = Preset(21);
    config.inputWidth = 320;
    config.inputHeight = 240;
    config.firstPassSize = 640;
    ASSERT_EQ(calc.CreateRegistersList(*calibration, config), 0);
    // The output is upright while the sensors lie flat, so the height is the side matched with the
    // sensor's width.
    ASSERT_EQ(calc.OutHeight(), 640);
    ASSERT_EQ(calc.OutWidth(), 480);

    struct View {
        uint32_t base, w, h;
    } const kViews[] = {{0x01000, 800, 600}, {0x02000, 730, 550}};
    for (const View& v : kViews) {
        SCOPED_TRACE(v.base);
        EXPECT_EQ(Field(v.base, 29, 3), 1u);  // resample
        EXPECT_EQ(At(v.base) & (1u | 7u << 8), 0u);
        EXPECT_EQ(At(v.base + 0x04) & 0x3FFFFF, (v.h - 1) << 11 | (v.w - 1));
        EXPECT_EQ(At(v.base + 0x08) & 0xFFFFFF, (v.h * 4 / 5 - 1) << 12 | (v.w * 4 / 5 - 1));
        // With 17 fraction bits the step 163840 is 1.25, the inverse of 0.8, and the start -114688
        // is -0.875.
        EXPECT_EQ(Field(v.base + 0x0C, 0, 30), 0x3FFE4000u);  // -114688
        EXPECT_EQ(Field(v.base + 0x10, 0, 30), 0x3FFE4000u);
        EXPECT_EQ(Field(v.base + 0x14, 0, 18), 163840u);
        EXPECT_EQ(Field(v.base + 0x18, 0, 18), 163840u);
        EXPECT_EQ(At(v.base + 0x1C) & 0x3FFFFF, (v.h - 1) << 11);
        // The taps of a cubic kernel scaled by 0.8, not normalised.
        const int32_t q17[] = {104858, 17616, -5033, 0};
        const int32_t q18[] = {209715, 35232, -10066, 0};
        // The two sets of words hold the same taps at 17 and 18 fraction bits, so 0.8 is 104858 in
        // one and 209715 in the other. The third set stays zero.
        for (unsigned j = 0; j < 4; ++j) {
            EXPECT_EQ(Field(v.base + 0x2C + 4 * j, 0, 19), Twos(q17[j], 19));
            EXPECT_EQ(Field(v.base + 0x3C + 4 * j, 0, 20), Twos(q18[j], 20));
            EXPECT_EQ(Field(v.base + 0x4C + 4 * j, 0, 20), 0u);
        }
        EXPECT_EQ(At(v.base + 0x5C), 0x01010004u);
    }
    EXPECT_EQ(At(0x000B0), 600u << 16 | 800);
    EXPECT_EQ(At(0x000C4), 550u << 16 | 730);

    // Both cameras read at a stride for 1.25 bytes a pixel of the wider one.
    EXPECT_EQ(Field(Rma(0) + depth::regs::kRmaAddress, 6, 26), 0x1400000u >> 6);
    EXPECT_EQ(Field(Rma(1) + depth::regs::kRmaAddress, 6, 26), 0x1E00000u >> 6);
    // 800 pixels at 1.25 bytes take 1000 bytes, rounded up to 1024, or 16 units. The narrower
    // camera uses the same stride.
    EXPECT_EQ(Field(Rma(0) + depth::regs::kRmaStride, 6, 24), 16u);
    EXPECT_EQ(Field(Rma(1) + depth::regs::kRmaStride, 6, 24), 16u);
    EXPECT_EQ(At(Rma(1) + depth::regs::kRmaSize) & 0x3FFF3FFF, 550u << 16 | 730);
    // The second camera's scaled image, 584 x 440, in 37 x 28 tiles of 16.
    EXPECT_EQ(At(Wma(4) + depth::regs::kWmaSize) & 0x3FFF3FFF, 37u << 16 | 64 * 28);
    EXPECT_EQ(Field(Wma(4) + depth::regs::kWmaStride, 6, 24), 56u);
    EXPECT_EQ(Field(Wma(4) + depth::regs::kWmaAddress, 6, 26), 0x3200000u >> 6);
    EXPECT_EQ(At(Wma(3)) & 1, 1u);
    EXPECT_EQ(At(0x1A000) & 0x73F, 0x18u);
    EXPECT_EQ(At(0x1A080) & 0x73F, 0x18u);
    for (uint32_t stage : {0x16000u, 0x17000u, 0x19000u, 0x1B038u})
        EXPECT_EQ(At(stage) & 1, 0u) << stage;

    // Without camera sizes the scale is not a number; the pass still ends and reports nothing.
    const auto empty = std::make_unique<sCIspCmdChKestrelCalibration>();
    EXPECT_EQ(calc.CreateRegistersList(*empty, config), 0);
}

TEST_F(RearPresetTest, TheThirdRearStereoPassRunsTheGdrOnHalfTheDepth) {
    // 700 x 524 from a 700-line first pass: half is 350 x 262, rounded up to 352 x 264.
    PCEDepthConfig config = Preset(23);
    config.inputWidth = 640;
    config.inputHeight = 480;
    config.firstPassSize = 700;
    ASSERT_EQ(calc.CreateRegistersList(*calibration, config), 0);
    ASSERT_EQ(calc.OutWidth(), 524);
    // The read side uses the sizes rounded up to multiples of 8, the write side below the exact
    // 262 x 350, so padding does not reach the result.
    EXPECT_EQ(At(GdrRma(2) + depth::regs::kRmaSize), 264u << 16 | 352);
    EXPECT_EQ(At(0x22CB4), 264u << 16 | 352);
    EXPECT_EQ(At(GdrWma(4) + depth::regs::kWmaSize), 262u << 16 | 350);
    EXPECT_EQ(Field(GdrWma(4) + depth::regs::kWmaStride, 6, 24), 11u);
    EXPECT_EQ(Field(GdrRma(2) + depth::regs::kRmaStride, 6, 24), 10u);
    EXPECT_EQ(Field(GdrRma(2) + depth::regs::kRmaAddress, 6, 26), 0x5000000u >> 6);
    EXPECT_EQ(Field(GdrWma(4) + depth::regs::kWmaAddress, 6, 26), 0x5A00000u >> 6);
    // Last indexes, one less than the exact sizes 262 and 350.
    EXPECT_EQ(Field(0x2000C, 16, 11), 261u);
    EXPECT_EQ(Field(0x20018, 16, 10), 349u);
    EXPECT_EQ(At(0x20000) & 0x33, 0x2u);
    // Mask and expected value are the same, so this asks for those bits to be set and leaves the
    // other bits of the word open.
    EXPECT_EQ(At(0x1B020) & 0x2201FF7C, 0x2201FF7Cu);
    EXPECT_EQ(At(0x23004), 16u);
    EXPECT_EQ(Field(0x01000, 29, 3), 2u);  // both views pass through
    EXPECT_EQ(Field(0x02000, 29, 3), 2u);
}

TEST_F(RearPresetTest, TheSipPassTurnsItsBuffersWithTheInput) {
    // A 480 x 640 depth: 30 x 40 blocks of 16. A landscape input puts the width count in the
    // height fields.
    struct Case {
        uint32_t preset;
        uint16_t inputWidth, inputHeight;
        uint32_t o, t;
    } const kCases[] = {
        {26, 240, 320, 320, 240}, {26, 320, 240, 240, 320}, {31, 320, 240, 240, 320}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.preset << " " << c.inputWidth);
        PCEDepthConfig config = Preset(c.preset);
        config.inputWidth = c.inputWidth;
        config.inputHeight = c.inputHeight;
        config.firstPassSize = 640;
        ASSERT_EQ(calc.CreateRegistersList(*calibration, config), 0);
        for (uint32_t port : {0x000ECu, 0x00100u, 0x00114u})
            EXPECT_EQ(At(port), c.o << 16 | c.t);
        EXPECT_EQ(At(Rma(3) + depth::regs::kRmaSize) & 0x3FFF3FFF, c.o << 16 | c.t);
        EXPECT_EQ(At(Rma(5) + depth::regs::kRmaSize) & 0x3FFF3FFF, c.o << 16 | c.t / 2);
        // Two bytes a value, rounded up to 64-byte units: 240 gives 480 bytes and 8 units, 320
        // gives 640 bytes and 10 units.
        EXPECT_EQ(Field(Rma(4) + depth::regs::kRmaStride, 6, 24), (2 * c.t + 63) / 64);
        EXPECT_EQ(At(Wma(13) + depth::regs::kWmaSize) & 0x3FFF3FFF, c.o << 16 | c.t);
        EXPECT_EQ(At(Wma(12)) & 1, 1u);
        EXPECT_EQ(At(Wma(14)) & 1, 0u);
        EXPECT_EQ(Field(Wma(14) + depth::regs::kWmaAddress, 6, 26), 0xDC00000u >> 6);
        EXPECT_EQ(At(0x19008) & 0x03FF03FF, (c.o - 1) << 16 | (c.t - 1));
        // Bits 12 and 13 on and bit 14 off, in step with the enable bits of write slots 12 and 14
        // above.
        EXPECT_EQ(Field(0x1A000, 12, 3), 3u);
        EXPECT_EQ(At(0x0B000) & 1, 0u);
        EXPECT_EQ(At(0x0B800) & 0xF0101, 0x70101u);
        EXPECT_EQ(At(0x0B804) & 0x03FFFF3F, 397u << 16 | 50 << 8 | 32);
    }
}

}  // namespace
