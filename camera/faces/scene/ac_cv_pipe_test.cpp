// The computer-vision pipe's jobs for the AI camera: the detector input from the right level
// with its scale, crops that stay inside their planes, and a colour conversion that gives
// full-range BT.601 RGB.

#include "camera/faces/scene/ac_cv_pipe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A frame input of `w` x `h` with planes at fake addresses and room for each level.
AcFrameInput Frame(uint32_t w, uint32_t h, uint8_t format = 8) {
    // Level 0 is already half the frame, rounded up, so 1920 x 1080 gives levels of 960 x 540, 480
    // x 270 and 240 x 135. The fourth entry of the plane arrays stays zero, which is what the
    // tests for level 3 rely on.
    AcFrameInput in;
    in.fullWidth = w;
    in.fullHeight = h;
    in.pixelFormat = format;
    in.pyramid.levels = 3;
    in.pyramid.tenBit = format == 10;
    uint32_t lw = w, lh = h;
    for (uint32_t l = 0; l < 3; l++) {
        lw = (lw + 1) / 2;
        lh = (lh + 1) / 2;
        // Ten-bit samples take two bytes each, and rows are padded to whole 64s: 480 eight-bit
        // samples give a stride of 512, 480 ten-bit ones give 960.
        const uint32_t stride = (lw * (format == 10 ? 2 : 1) + 63) / 64 * 64;
        in.pyramid.width[l] = lw;
        in.pyramid.height[l] = lh;
        in.pyramid.stride[l] = {stride, stride};
        in.yPlane[l] = 0x10000000ull * (l + 1);
        // Luma planes start 0x10000000 apart and chroma sits halfway between two of them, so no
        // two planes share an address and a mixed-up level or plane shows in the comparisons.
        in.cPlane[l] = in.yPlane[l] + 0x8000000;
        in.ySize[l] = uint64_t{stride} * lh;
        // Chroma has half the luma rows, rounded up: the 135 rows of level 2 need 68.
        in.cSize[l] = uint64_t{stride} * ((lh + 1) / 2);
    }
    return in;
}

TEST(AcCvPipe, TheDetectorInputScalesTheChosenLevelOntoTheInput) {
    struct Case {
        uint32_t w, h, level;
        uint8_t format;
        uint16_t inW, inH, step;
        uint32_t planeFormat;
    };
    // One step serves both directions and is the larger of the two ratios in units of 1/16384, so
    // the whole level fits the input. For 960 x 540, 960 / 608 = 1.579 beats 540 / 448 = 1.205,
    // and 1.579 * 16384 is 25869 after the fraction is dropped. For 1008 x 756 the height wins
    // with 1.6875, or 27648.
    const Case cases[] = {
        // 960 / 608 of a source pixel per output pixel, by width: the frame is wider than 608:448.
        {1920, 1080, 0, 8, 960, 540, 25869, 20},
        // Level 0 is 2016 wide: level 1, scaled by height (756 / 448).
        {4032, 3024, 1, 8, 1008, 756, 27648, 20},
        {4032, 3024, 1, 10, 1008, 756, 27648, 21},
        // An odd width is read even.
        {1214, 896, 0, 8, 606, 448, 16384, 20},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.w);
        const AcFrameInput in = Frame(k.w, k.h, k.format);
        AcCvPipeJob job;
        ASSERT_TRUE(AcCvPipeDetInput(in, k.level, 0x40000000, job));
        const auto& c = job.config;
        EXPECT_EQ(c.inWidth, k.inW);
        EXPECT_EQ(c.inHeight, k.inH);
        EXPECT_EQ(c.outWidth, 608);
        EXPECT_EQ(c.outHeight, 448);
        EXPECT_EQ(c.mode, 4);
        EXPECT_EQ(c.flags & kAcCvPipeColourConversion, kAcCvPipeColourConversion);
        EXPECT_EQ(c.scaler[kAcScalerX], 0);
        EXPECT_EQ(c.scaler[kAcScalerHStep], k.step);
        EXPECT_EQ(c.scaler[kAcScalerVStep], k.step);
        // The phase is half a step with the fraction dropped: 25869 gives 12934.
        EXPECT_EQ(c.scaler[kAcScalerHPhase], k.step / 2);
        const auto& y = job.buffers.buffers[0];
        const auto& uv = job.buffers.buffers[1];
        const auto& out = job.buffers.buffers[2];
        EXPECT_EQ(y.address, in.yPlane[k.level]);
        EXPECT_EQ(uv.address, in.cPlane[k.level]);
        EXPECT_EQ(y.format, k.planeFormat);
        // Frame gives luma and chroma the same stride, so the luma stride serves as the expected
        // value for both.
        EXPECT_EQ(uv.stride, in.pyramid.stride[k.level].yStride);
        EXPECT_EQ(out.address, 0x40000000u);
        EXPECT_EQ(out.stride, 2432u);
        EXPECT_EQ(out.format, 0x20009u);
        EXPECT_FALSE(job.buffers.buffers[3].valid);
    }
    AcCvPipeJob job;
    // A zero address stands for a plane the frame lacks; the chroma plane alone being absent is
    // enough for a refusal.
    AcFrameInput missing = Frame(1920, 1080);
    missing.cPlane[0] = 0;
    EXPECT_FALSE(AcCvPipeDetInput(missing, 0, 0x40000000, job));
    EXPECT_FALSE(AcCvPipeDetInput(Frame(1920, 1080), 3, 0x40000000, job));
}

// The conversion as the pipe applies it, in double precision: R, G, B of 16-bit Y, Cb, Cr.
void Apply(const CIspOperationCvPipeFennel::Config& c, const double ycc[3], double rgb[3]) {
    double in[3];
    for (int k = 0; k < 3; k++)
        in[k] = ycc[k] + c.inputOffset[k];
    for (int r = 0; r < 3; r++) {
        double v = c.outputOffset[r];
        // The matrix words are stored unsigned but hold two's complement values, so the cast is
        // needed to get the sign back: 0xFA7E becomes -1410, and -1410 / 4096 is about -0.344.
        for (int k = 0; k < 3; k++)
            v += static_cast<int16_t>(c.matrix[3 * r + k]) / 4096.0 * in[k];
        // Clamping comes last, after the offset and all three products, because a sum may leave
        // the range on its way. The saturated red sample gives a green of about -84, which ends as
        // 0.
        rgb[r] = std::fmin(std::fmax(v, c.outputMin[r]), c.outputMax[r]);
    }
}

TEST(AcCvPipe, TheColourConversionIsFullRangeBt601) {
    AcCvPipeJob job;
    ASSERT_TRUE(AcCvPipeDetInput(Frame(1920, 1080), 0, 0x40000000, job));
    // Grey, saturated red, blue and a mid colour; BT.601's full-range inverse as reference.
    const double samples[][3] = {
        {32768, 32768, 32768}, {19595, 21954, 65535}, {7471, 65535, 27439}, {40000, 25000, 45000}};
    for (const auto& s : samples) {
        double rgb[3];
        Apply(job.config, s, rgb);
        const double cb = s[1] - 32768, cr = s[2] - 32768;
        const double want[3] = {s[0] + 1.402 * cr, s[0] - 0.344136 * cb - 0.714136 * cr,
                                s[0] + 1.772 * cb};
        // The reference is clamped to the same 16-bit range as the result, otherwise saturated
        // samples would differ by their overshoot. The tolerance is about 262 of 65535, close to
        // one step of an 8-bit component.
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(rgb[k], std::fmin(std::fmax(want[k], 0), 65535), 65535 * 0.004)
                << "component " << k << " of " << s[0] << ", " << s[1] << ", " << s[2];
    }
}

TEST(AcCvPipe, ACropRunsOnlyWhereItsWindowLiesInTheLevelsPlanes) {
    const AcFrameInput in = Frame(1920, 1080);  // level 1: 480 x 270, stride 512
    AcCropResizeCfg crop{};
    crop.enable = 1;
    crop.level = 1;
    crop.srcWidth = 101;
    crop.srcHeight = 100;
    // The window starts at luma row 10, byte 20. Chroma has half the rows, so it starts at row 5,
    // but its byte offset in the row is the same.
    crop.yOffset = 512 * 10 + 20;
    crop.cOffset = 512 * 5 + 20;
    crop.outWidth = 127;
    crop.outHeight = 127;
    // Each scaler word gets a value of its own, so the later check for 107 passes only if the last
    // word arrives in its own place.
    for (uint16_t k = 0; k < 8; k++)
        crop.scaler[k] = static_cast<uint16_t>(100 + k);
    AcCvPipeJob job;
    ASSERT_TRUE(AcCvPipeCrop(crop, in, 0x40000000, job));
    EXPECT_EQ(job.config.inWidth, 100) << "made even";
    EXPECT_EQ(job.config.inHeight, 100);
    EXPECT_EQ(job.config.outWidth, 127);
    EXPECT_EQ(job.buffers.buffers[0].address, in.yPlane[1] + crop.yOffset);
    EXPECT_EQ(job.buffers.buffers[1].address, in.cPlane[1] + crop.cOffset);
    EXPECT_EQ(job.buffers.buffers[2].stride, 512u) << "508 bytes a row, in whole 64s";
    EXPECT_EQ(job.config.scaler[kAcScalerVPhase], 107);

    struct Refused {
        const char* what;
        void (*change)(AcCropResizeCfg&);
    };
    // The limits follow from the level's 270 luma rows, 135 chroma rows and stride of 512.
    // Starting at row 10, 262 rows would end at 272; starting at chroma row 90, the 50 rows of a
    // 100-row crop would end at 140; 514 bytes do not fit a row of 512.
    const Refused refused[] = {
        {"off", [](AcCropResizeCfg& c) { c.enable = 0; }},
        {"level 3 has no planes", [](AcCropResizeCfg& c) { c.level = 3; }},
        {"rows past the luma plane", [](AcCropResizeCfg& c) { c.srcHeight = 262; }},
        {"rows past the chroma plane", [](AcCropResizeCfg& c) { c.cOffset = 512 * 90; }},
        {"wider than a row", [](AcCropResizeCfg& c) { c.srcWidth = 514; }},
        {"no output", [](AcCropResizeCfg& c) { c.outHeight = 0; }},
    };
    for (const Refused& r : refused) {
        // Each case alters a fresh copy of the crop accepted above, so the refusal can come only
        // from that one change.
        AcCropResizeCfg c = crop;
        r.change(c);
        EXPECT_FALSE(AcCvPipeCrop(c, in, 0x40000000, job)) << r.what;
    }
}

}  // namespace
