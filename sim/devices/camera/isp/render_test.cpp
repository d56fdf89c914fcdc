#include "sim/devices/camera/isp/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "camera/abi/isp_register_map.h"
#include "sim/core/failure.h"
#include "sim/core/memory.h"
#include "sim/devices/camera/isp/isp.h"
#include "sim/world/camera/scene.h"

namespace sim::camera {
namespace {

constexpr uint64_t kRamBase = 0x4000'0000;
constexpr uint32_t kWidth = 256, kHeight = 144;
constexpr uint64_t kChromaOffset = 0x10000;
constexpr uint64_t kLuma = kRamBase, kChroma = kRamBase + kChromaOffset;
// Source 5 reads a raw frame; its secondary destinations put the raw scaler (560), the Bayer
// block (563), the raw dispatch (564), the colour block (570) and the back-end scaler (572) into
// the job.
constexpr unsigned kSource = 5;
constexpr uint32_t kThroughRaw = 1u << 0 | 1u << 4 | 1u << 12;
constexpr uint32_t kThroughColour = kThroughRaw | 1u << 3 | 1u << 10;
// The registers the test programs: the gain-offset-clip stages (gains at +0x14, offsets before the
// gain at +0x24, high clips at +0x54), the colour matrix (control, coefficients, high clips), the
// colour-space converter's control, and the back-end scaler's sizes, crop starts and steps.
constexpr uint32_t kBlc = 0x3C1FC, kWbg = 0x445B0;
constexpr uint32_t kGain = 0x14, kOffset = 0x24, kHighClip = 0x54;
constexpr uint32_t kCcm = 0x682A4, kCcmCoefficients = 0x682BC, kCcmHighClips = 0x682F8;
// The colour block's output gain stages: control (bit 0 bypass), gains at +0xC, high clips at
// +0x3C.
constexpr uint32_t kGoc1 = 0x68240, kGoc2 = 0x68368, kGocGains = 0xC, kGocHighClips = 0x3C;
constexpr uint32_t kCscControl = 0x684E0;
// The tone curve's bypass and table.
constexpr uint32_t kCurveControl = 0x683CC, kCurveTable = 116;
constexpr uint32_t kScalerSource = 0x64004, kScalerOutput = 0x64008;
constexpr uint32_t kScalerCropX = 0x644EC, kScalerStepX = 0x644F0, kScalerStepY = 0x644F8;

struct Bench {
    Clock clock;
    Bus bus{"lumen"};
    Ram ram{"dram", 0x40000};
    std::map<unsigned, Line> lines;
    Isp isp{clock, bus, [this](unsigned n) -> Line& { return lines[n]; }};

    Bench() {
        bus.MapRam(kRamBase, ram);
        Plane(kMainLumaDma, kLuma, kHeight);
        Plane(kMainChromaDma, kChroma, kHeight / 2);
        // Both gain-offset-clip stages at unity, clipping at 0 and full scale.
        for (uint32_t base : {kBlc, kWbg}) {
            for (uint32_t k = 0; k < 4; k++) {
                Set(base + kGain + 4 * k, 4096);
                Set(base + kHighClip + 4 * k, 0xFFFF);
            }
        }
        Set(kCcm, 1);  // bypassed
        // The output gain stages as the colour driver's reset leaves them: the first running at
        // unity up to full scale, the second bypassed.
        for (uint32_t c = 0; c < 3; c++) {
            Set(kGoc1 + kGocGains + 4 * c, 4096);
            Set(kGoc1 + kGocHighClips + 4 * c, 0xFFFF);
        }
        Set(kGoc2, 1);
        Set(kCscControl, 1);
        Set(kCurveControl, 1);
    }
    void Set(uint32_t offset, uint32_t value) { isp.bank(0).Set(offset, value); }
    void Plane(uint32_t dma, uint64_t address, uint32_t lines) {
        const uint32_t start = kIspSegments[kIspDmaSegment[dma]].start;
        Set(start, 1);
        Set(start + 20, static_cast<uint32_t>(address));
        Set(start + 24, kWidth);
        Set(start + 32, lines << 16 | kWidth);
    }
    void Run(uint32_t destinations) {
        Set(0x124 + 4 * kSource, destinations);
        bus.Write(Isp::kBank0 + 0x2D4 + 4 * kSource, 1, 4);
        clock.AdvanceTo(clock.now() + isp.jobTime);
    }
    uint8_t Y(uint32_t x, uint32_t y) const { return ram.data()[y * kWidth + x]; }
    uint8_t Cb(uint32_t x, uint32_t y) const {
        return ram.data()[kChromaOffset + (y / 2) * kWidth + x / 2 * 2];
    }
    uint8_t Cr(uint32_t x, uint32_t y) const {
        return ram.data()[kChromaOffset + (y / 2) * kWidth + x / 2 * 2 + 1];
    }
};

// A grey card under a blackbody, as the sensor's raw channels see it, green at `green`.
IspPicture GreyCard(double kelvin, double green) {
    const world::Rgb light = world::IlluminantRgb(kelvin);
    return [light, green](double, double) {
        return std::array<double, 3>{green * light[0], green * light[1], green * light[2]};
    };
}

TEST(IspRender, AGreyCardComesOutGreyThroughTheWhiteBalanceGainsUnderEveryLight) {
    for (const double kelvin : {2800.0, 4000.0, 5000.0, 6500.0, 7500.0}) {
        SCOPED_TRACE(kelvin);
        Bench b;
        b.isp.picture = GreyCard(kelvin, 100);
        const world::Rgb light = world::IlluminantRgb(kelvin);
        // Gains of 4096 / channel: red on Bayer channel 1, blue on 2.
        b.Set(kWbg + kGain + 4 * 1, static_cast<uint32_t>(std::lround(4096 / light[0])));
        b.Set(kWbg + kGain + 4 * 2, static_cast<uint32_t>(std::lround(4096 / light[2])));
        b.Run(kThroughColour);
        EXPECT_NEAR(b.Y(kWidth / 2, kHeight / 2), 100, 1);
        EXPECT_NEAR(b.Cb(kWidth / 2, kHeight / 2), 128, 1);
        EXPECT_NEAR(b.Cr(kWidth / 2, kHeight / 2), 128, 1);
        // Without the Bayer block in the job the gains do not apply, and the card is tinted.
        b.Run(kThroughRaw);
        EXPECT_GT(std::abs(b.Cb(kWidth / 2, kHeight / 2) - 128) +
                      std::abs(b.Cr(kWidth / 2, kHeight / 2) - 128),
                  6);
    }
}

TEST(IspRender, BlackLevelMatrixAndClipsAreApplied) {
    Bench b;
    b.isp.picture = [](double, double) { return std::array<double, 3>{100, 100, 100}; };
    // Black level: 20 codes (of 8 bits) off every channel before a gain of 2.
    for (uint32_t k = 0; k < 4; k++) {
        b.Set(kBlc + kOffset + 4 * k, static_cast<uint32_t>(-20 * 257) & 0x1FFFF);
        b.Set(kBlc + kGain + 4 * k, 8192);
    }
    b.Run(kThroughRaw);
    EXPECT_NEAR(b.Y(3, 3), 160, 1);
    // A gain shift halves it again; the high clip holds it under 50.
    for (uint32_t k = 0; k < 4; k++) {
        b.Set(kBlc + kGain + 4 * k, 8192 | 1u << 20);
        b.Set(kBlc + kHighClip + 4 * k, 50 * 257);
    }
    b.Run(kThroughRaw);
    EXPECT_NEAR(b.Y(3, 3), 50, 1);
    // The colour matrix, unbypassed, takes red from blue only: grey stays grey at its level.
    b.Set(kBlc, 1);
    b.Set(kCcm, 0);
    const uint32_t swap[9] = {0, 0, 4096, 0, 4096, 0, 4096, 0, 0};
    for (uint32_t i = 0; i < 9; i++)
        b.Set(kCcmCoefficients + 4 * i, swap[i]);
    for (uint32_t c = 0; c < 3; c++)
        b.Set(kCcmHighClips + 4 * c, 0xFFFF);
    b.isp.picture = [](double, double) { return std::array<double, 3>{200, 100, 0}; };
    b.Run(kThroughColour);
    // (0, 100, 200) in full-range BT.601: Y 81.5, Cb 194.8, Cr 69.9.
    EXPECT_NEAR(b.Y(3, 3), 81.5, 1);
    EXPECT_NEAR(b.Cb(3, 3), 194.8, 1) << "blue, from the red of the picture";
    EXPECT_NEAR(b.Cr(3, 3), 69.9, 1);
}

// The tone curve runs after the colour matrix, on each of red, green and blue, straight between
// its points; bypassed, or outside the job, it changes nothing.
TEST(IspRender, TheToneCurveMapsEachChannelBetweenItsPoints) {
    const auto bt601 = [](double r, double g, double b) {
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        return std::array<double, 3>{y, 128 + 0.564 * (b - y), 128 + 0.713 * (r - y)};
    };
    struct Case {
        const char* name;
        double (*entry)(unsigned i);
        std::array<double, 3> out;  // R, G, B (0 to 255) of the picture's (200, 100, 0)
    };
    for (const Case c : {
             Case{"identity",
                  [](unsigned i) { return std::min(256.0 * i, 65535.0); },
                  {200, 100, 0}},
             Case{"inverting",
                  [](unsigned i) { return std::max(65535 - 256.0 * i, 0.0); },
                  {55, 155, 255}},
             // Twice the input up to half scale, full scale above: red clips.
             Case{"clipping",
                  [](unsigned i) { return std::min(512.0 * i, 65535.0); },
                  {255, 200, 0}},
         }) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.isp.picture = [](double, double) { return std::array<double, 3>{200, 100, 0}; };
        for (unsigned i = 0; i < kToneCurvePoints; i++)
            b.isp.bank(0).SetTableEntry(kCurveTable, 0, i, static_cast<uint32_t>(c.entry(i)));
        b.Run(kThroughColour);
        const std::array<double, 3> plain = bt601(200, 100, 0);
        EXPECT_NEAR(b.Y(3, 3), plain[0], 1) << "bypassed";
        b.Set(kCurveControl, 0);
        b.Run(kThroughRaw);
        EXPECT_NEAR(b.Y(3, 3), plain[0], 1) << "the colour block is not in the job";
        b.Run(kThroughColour);
        const std::array<double, 3> want = bt601(c.out[0], c.out[1], c.out[2]);
        EXPECT_NEAR(b.Y(3, 3), want[0], 1);
        EXPECT_NEAR(b.Cb(3, 3), want[1], 1);
        EXPECT_NEAR(b.Cr(3, 3), want[2], 1);
    }
    // Between two points: grey 100 (input 25700, 0.39 of the way from entry 100 to 101) on a curve
    // flat at 20000 up to entry 100 that rises 10000 a point after it comes out 23906 (of 16 bits).
    Bench b;
    b.isp.picture = [](double, double) { return std::array<double, 3>{100, 100, 100}; };
    for (unsigned i = 0; i < kToneCurvePoints; i++)
        b.isp.bank(0).SetTableEntry(kCurveTable, 0, i,
                                    i <= 100 ? 20000 : std::min(20000 + 10000 * (i - 100), 65535u));
    b.Set(kCurveControl, 0);
    b.Run(kThroughColour);
    EXPECT_NEAR(b.Y(3, 3), 23906.25 / 257, 1);
}

// The local tone curves, read from memory through their DMA, shape each block of the frame by its
// own curve of the LTM luma: here the left half of the blocks doubles grey, the right half leaves
// it. With the LTC bit clear, or the colour block out of the job, the curves change nothing.
TEST(IspRender, EachBlockTakesItsOwnLocalCurve) {
    constexpr uint32_t kLtmControl = 0x68038, kLtmWeights = 0x68048, kCurveDma = 145;
    constexpr uint64_t kCurves = kRamBase + 0x20000;
    constexpr uint32_t kStride = 1088;
    Bench b;
    b.isp.picture = [](double, double) { return std::array<double, 3>{100, 100, 100}; };
    // Luma weights of BT.601 over a shift of 14: the LTM luma is the picture's luma.
    const uint32_t weights[3] = {4899, 9617, 1868};
    for (uint32_t c = 0; c < 3; c++)
        b.Set(kLtmWeights + 4 * c, weights[c]);
    for (uint32_t row = 0; row < kLocalToneRows; row++) {
        for (uint32_t col = 0; col < kLocalToneColumns; col++) {
            for (uint32_t i = 0; i < kLocalTonePoints; i++) {
                const double x = i / 64.0;
                const uint16_t v =
                    static_cast<uint16_t>(std::lround(std::min(col < 4 ? 2 * x : x, 1.0) * 65535));
                std::memcpy(b.ram.data() + (kCurves - kRamBase) + row * kStride + col * 130 + 2 * i,
                            &v, 2);
            }
        }
    }
    const uint32_t dma = kIspSegments[kIspDmaSegment[kCurveDma]].start;
    b.Set(dma, 1);
    b.Set(dma + 16, static_cast<uint32_t>(kCurves));
    b.Set(dma + 20, kStride);
    b.Set(dma + 28, kLocalToneRows << 16 | kLocalToneColumns * kLocalTonePoints);
    b.Run(kThroughColour);
    EXPECT_NEAR(b.Y(10, 70), 100, 1) << "the LTC is off";
    b.Set(kLtmControl, 1u << 1 | 14u << 12);
    b.Run(kThroughRaw);
    EXPECT_NEAR(b.Y(10, 70), 100, 1) << "the colour block is not in the job";
    b.Run(kThroughColour);
    EXPECT_NEAR(b.Y(10, 70), 200, 1);
    EXPECT_NEAR(b.Y(kWidth - 10, 70), 100, 1);
    EXPECT_NEAR(b.Cb(10, 70), 128, 1) << "grey stays grey";
}

// The tone mapping's output scale reaches the picture through the stages after the local curves:
// the linear filter (its five taps' sum, where the LTM runs with bit 6 set), GOC1's gains and
// GOC2's, each stage only where it is not bypassed.
TEST(IspRender, TheOutputGainStagesScaleThePicture) {
    constexpr uint32_t kLtmControl = 0x68038, kLinearTaps = 0x680D4;
    struct Case {
        const char* what;
        uint32_t ltmControl, centreTap, goc1Gain, goc2Control, goc2Gain;
        double y;
    };
    const Case cases[] = {
        {"at reset", 0, 0, 4096, 1, 0, 100},
        {"filter at a half", 1u << 6, 2048, 4096, 1, 0, 50},
        {"filter bit clear", 0, 2048, 4096, 1, 0, 100},
        {"filter with the LTM bypassed", 1u << 6 | 1, 2048, 4096, 1, 0, 100},
        {"GOC1 at 1.5", 0, 0, 6144, 1, 0, 150},
        {"GOC2 running at 2", 0, 0, 4096, 0, 8192, 200},
        {"GOC2 bypassed at 2", 0, 0, 4096, 1, 8192, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.isp.picture = [](double, double) { return std::array<double, 3>{100, 100, 100}; };
        b.Set(kLtmControl, c.ltmControl);
        b.Set(kLinearTaps, c.centreTap);
        for (uint32_t k = 0; k < 3; k++) {
            b.Set(kGoc1 + kGocGains + 4 * k, c.goc1Gain);
            b.Set(kGoc2 + kGocGains + 4 * k, c.goc2Gain);
            b.Set(kGoc2 + kGocHighClips + 4 * k, 0xFFFF);
        }
        b.Set(kGoc2, c.goc2Control);
        b.Run(kThroughColour);
        EXPECT_NEAR(b.Y(3, 3), c.y, 1);
        EXPECT_NEAR(b.Cb(3, 3), 128, 1);
    }
}

TEST(IspRender, TheBackEndCropAndOutputSizeChooseWhatThePictureShows) {
    Bench b;
    // A ramp across the frame: 0 at the left, 250 at the right.
    b.isp.picture = [](double u, double) {
        return std::array<double, 3>{250 * u, 250 * u, 250 * u};
    };
    b.Run(kThroughRaw);
    EXPECT_LT(b.Y(0, 10), 4);
    EXPECT_GT(b.Y(kWidth - 1, 10), 246);
    // The scaler takes the right half of a 1024-pixel source at steps of 2: the output starts at
    // the middle of the ramp.
    b.Set(kScalerSource, 576u << 16 | 1024);
    b.Set(kScalerOutput, kHeight << 16 | kWidth);
    b.Set(kScalerCropX, 512u << 16);
    b.Set(kScalerStepX, 2 << 16);
    b.Set(kScalerStepY, 2 << 16);
    b.Run(kThroughRaw);
    EXPECT_NEAR(b.Y(0, 10), 125, 2);
    EXPECT_GT(b.Y(kWidth - 1, 10), 246);
}

TEST(IspRender, ScenesAtTheEndsOfTheRangeStayInRange) {
    struct Case {
        const char* name;
        double value;
        uint8_t y;
    };
    for (const Case c : {Case{"black", 0, 0}, Case{"saturated", 1e9, 255},
                         Case{"not a number", std::nan(""), 0}, Case{"negative", -5, 0}}) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.isp.picture = [&c](double, double) {
            return std::array<double, 3>{c.value, c.value, c.value};
        };
        b.Run(kThroughColour);
        EXPECT_EQ(b.Y(7, 7), c.y);
        EXPECT_EQ(b.Cb(7, 7), 128);
        EXPECT_EQ(b.Cr(7, 7), 128);
    }
}

// A job renders the raw frame that it reads: the picture its buffer was tagged with when it was
// written, whatever the sensor shows by the time the job runs. A later frame written over the
// buffer replaces the tag; a job that reads an untagged buffer renders the sensor's picture.
TEST(IspRender, AJobRendersThePictureOfTheRawFrameItReads) {
    const auto flat = [](double level) -> IspPicture {
        return [level](double, double) { return std::array<double, 3>{level, level, level}; };
    };
    // The frame reader of the job's source: its enable word and its address (word 4).
    uint32_t reader = 0;
    for (uint32_t s = kIspFirstDmaSegment; s < kIspSegmentCount && !reader; s++) {
        const sIspSegmentInfo& block = kIspSegments[s];
        if (block.readsMemory &&
            IspDmaKindOfBlock(block.readsMemory, block.length) == eIspDmaKind::ReadFrame &&
            std::count(std::begin(kIspSourceSections[kSource]),
                       std::end(kIspSourceSections[kSource]), block.section))
            reader = block.start;
    }
    ASSERT_NE(reader, 0u);
    constexpr uint64_t kRaw = kRamBase + 0x20000, kOtherRaw = kRamBase + 0x30000;
    constexpr uint64_t kRawBytes = 0x8000;
    Bench b;
    b.isp.picture = flat(40);
    b.Set(reader, 1);
    b.Set(reader + 16, static_cast<uint32_t>(kRaw));
    b.isp.TagRawFrame(kRaw, kRawBytes, flat(200));
    b.isp.TagRawFrame(kOtherRaw, kRawBytes, flat(90));
    b.Run(kThroughColour);
    EXPECT_NEAR(b.Y(7, 7), 200, 1);
    // The next frame into the same buffer, its lines from a little way in.
    b.isp.TagRawFrame(kRaw + 0x100, kRawBytes, flat(120));
    b.Run(kThroughColour);
    EXPECT_NEAR(b.Y(7, 7), 40, 1) << "the old frame's tag outlived the bytes written over it";
    b.Set(reader + 16, static_cast<uint32_t>(kRaw + 0x100));
    b.Run(kThroughColour);
    EXPECT_NEAR(b.Y(7, 7), 120, 1);
    b.Set(reader + 16, static_cast<uint32_t>(kOtherRaw));
    b.Run(kThroughColour);
    EXPECT_NEAR(b.Y(7, 7), 90, 1);
    b.Set(reader + 16, static_cast<uint32_t>(kOtherRaw + kRawBytes));
    b.Run(kThroughColour);
    EXPECT_NEAR(b.Y(7, 7), 40, 1);
}

// The second scaler's output goes through the same chain, showing what that scaler's own crop
// and size take of the frame; a job without the second scaler's section writes none.
TEST(IspRender, TheSecondOutputShowsItsOwnScalersCrop) {
    constexpr uint32_t kSecondWidth = kWidth / 2, kSecondHeight = kHeight / 2;
    constexpr uint64_t kSecondLuma = kRamBase + 0x20000;
    // The second scaler (registers from 0x70000): enabled, the right half of the frame.
    constexpr uint32_t kScaler1 = 0x70000;
    constexpr uint32_t kSecondScaler = 1u << 13;  // destination 573
    Bench b;
    b.isp.picture = [](double u, double) {
        const double v = u < 0.5 ? 20 : 200;
        return std::array<double, 3>{v, v, v};
    };
    const uint32_t start = kIspSegments[kIspDmaSegment[kSecondLumaDma]].start;
    b.Set(start, 1);
    b.Set(start + 20, static_cast<uint32_t>(kSecondLuma));
    b.Set(start + 24, kSecondWidth);
    b.Set(start + 32, kSecondHeight << 16 | kSecondWidth);
    b.Set(kScaler1 + 0x4, kHeight << 16 | kWidth);
    b.Set(kScaler1 + 0x8, kSecondHeight << 16 | kSecondWidth);
    b.Set(kScaler1 + 0xC, (kWidth / 2) << 16);
    b.Set(kScaler1 + 0x10, 1 << 16);
    b.Set(kScaler1 + 0x18, 2 << 16);
    const auto second = [&](uint32_t x, uint32_t y) {
        return b.ram.data()[0x20000 + y * kSecondWidth + x];
    };
    b.Run(kThroughRaw);
    EXPECT_EQ(second(4, 4), 0) << "not written without its scaler's section";
    b.Run(kThroughRaw | kSecondScaler);
    EXPECT_NEAR(second(4, 4), 200, 1) << "the left of the right half";
    EXPECT_NEAR(second(kSecondWidth - 4, kSecondHeight - 4), 200, 1);
    EXPECT_NEAR(b.Y(4, 4), 20, 1) << "the main output keeps the whole frame";
}

// The auxiliary pyramid's luma levels show the frame's picture at their own sizes, as the main
// scaler frames it: a defocused edge comes out spread over more of each level than a sharp one. A
// level of two-byte pixels, or a job without the pyramid's section, renders none.
TEST(IspRender, ThePyramidsLumaLevelsShowThePictureAtTheirSizes) {
    const uint32_t level0 = kPyramidLumaDmas[0], level1 = kPyramidLumaDmas[1];
    // The destination block (from 560, a bit each in the source's word) that brings the
    // pyramid's section into a job.
    const uint32_t section = kIspSegments[kIspDmaSegment[level0]].section;
    uint32_t pyramid = 0;
    for (uint32_t d = 20; d < kIspDestinationBlockCount && !pyramid; d++)
        if (std::count(std::begin(kIspDestinationSections[d]), std::end(kIspDestinationSections[d]),
                       section))
            pyramid = 1u << (d - 20);
    ASSERT_NE(pyramid, 0u);
    constexpr uint32_t kW0 = kWidth / 2, kH0 = kHeight / 2, kW1 = kWidth / 4, kH1 = kHeight / 4;
    constexpr uint64_t kLevel0 = 0x20000, kLevel1 = 0x28000;
    Bench b;
    b.Set(kScalerSource, kHeight << 16 | kWidth);
    b.Set(kScalerOutput, kHeight << 16 | kWidth);
    const auto program = [&](uint32_t dma, uint64_t offset, uint32_t w, uint32_t h,
                             uint32_t format) {
        const uint32_t start = kIspSegments[kIspDmaSegment[dma]].start;
        b.Set(start, 1);
        b.Set(start + 16, format << 8);
        b.Set(start + 20, static_cast<uint32_t>(kRamBase + offset));
        b.Set(start + 24, 128);
        b.Set(start + 32, h << 16 | w);
    };
    program(level0, kLevel0, kW0, kH0, kPyramidLevel8Bit);
    program(level1, kLevel1, kW1, kH1, kPyramidLevel8Bit);
    const auto at = [&](uint64_t offset, uint32_t x, uint32_t y) {
        return b.ram.data()[offset + y * 128 + x];
    };
    // The pixels of a line of level `offset` that lie between the edge's two levels.
    const auto spread = [&](uint64_t offset, uint32_t w, uint32_t y) {
        int n = 0;
        for (uint32_t x = 0; x < w; x++)
            n += at(offset, x, y) > 30 && at(offset, x, y) < 190;
        return n;
    };
    // A dark left half and a bright right half, the step a ramp `width` of the frame wide.
    const auto edge = [](double width) -> IspPicture {
        return [width](double u, double) {
            const double t = std::clamp((u - 0.5) / width + 0.5, 0.0, 1.0);
            const double v = 20 + 180 * t;
            return std::array<double, 3>{v, v, v};
        };
    };
    b.isp.picture = edge(0.01);
    b.Run(kThroughRaw);
    EXPECT_EQ(at(kLevel0, 4, 4), 0) << "not written without the pyramid's section";
    b.Run(kThroughRaw | pyramid);
    EXPECT_NEAR(at(kLevel0, 4, kH0 / 2), 20, 1);
    EXPECT_NEAR(at(kLevel0, kW0 - 4, kH0 / 2), 200, 1);
    EXPECT_NEAR(at(kLevel1, kW1 - 4, kH1 - 1), 200, 1) << "the next level at its own size";
    EXPECT_EQ(at(kLevel1, kW1, kH1 / 2), 0) << "nothing past the level's width";
    const int sharp0 = spread(kLevel0, kW0, kH0 / 2), sharp1 = spread(kLevel1, kW1, kH1 / 2);
    b.isp.picture = edge(0.4);
    b.Run(kThroughRaw | pyramid);
    EXPECT_GT(spread(kLevel0, kW0, kH0 / 2), sharp0 + kW0 / 8) << "the defocused edge spreads";
    EXPECT_GT(spread(kLevel1, kW1, kH1 / 2), sharp1 + kW1 / 8);
    // Two-byte pixels: the level keeps the copy that any other output gets, not the picture.
    std::memset(b.ram.data() + kLevel0, 0, 128 * kH0);
    program(level0, kLevel0, kW0, kH0, kPyramidLevel8Bit + 1);
    b.Run(kThroughRaw | pyramid);
    EXPECT_NE(at(kLevel0, kW0 - 4, kH0 / 2), 200);
}

// The pyramid's chroma levels hold the frame's Cb/Cr alone, interleaved, over each level's own
// lines, a level's width counting Cb/Cr pairs: a red left half and a blue right half come out with
// their chroma in the matching halves of every chroma level, whatever its size, and nothing of the
// luma.
TEST(IspRender, ThePyramidsChromaLevelsHoldThePicturesChromaAtTheirSizes) {
    const uint32_t section = kIspSegments[kIspDmaSegment[kPyramidChromaDmas[0]]].section;
    uint32_t pyramid = 0;
    for (uint32_t d = 20; d < kIspDestinationBlockCount && !pyramid; d++)
        if (std::count(std::begin(kIspDestinationSections[d]), std::end(kIspDestinationSections[d]),
                       section))
            pyramid = 1u << (d - 20);
    ASSERT_NE(pyramid, 0u);
    Bench b;
    b.Set(kScalerSource, kHeight << 16 | kWidth);
    b.Set(kScalerOutput, kHeight << 16 | kWidth);
    struct Level {
        uint32_t dma;
        uint64_t offset;
        uint32_t pairs, lines;  // the DMA's width and height
    };
    // The frame's own chroma, then that of its first two levels.
    const Level levels[] = {{kPyramidChromaDmas[0], 0x20000, kWidth / 2, kHeight / 2},
                            {kPyramidChromaDmas[1], 0x28000, kWidth / 4, kHeight / 4},
                            {kPyramidChromaDmas[2], 0x30000, kWidth / 8, kHeight / 8}};
    for (const Level& l : levels) {
        const uint32_t start = kIspSegments[kIspDmaSegment[l.dma]].start;
        b.Set(start, 1);
        b.Set(start + 16, kPyramidLevel8Bit << 8);
        b.Set(start + 20, static_cast<uint32_t>(kRamBase + l.offset));
        b.Set(start + 24, 256);
        b.Set(start + 32, l.lines << 16 | l.pairs);
    }
    b.isp.picture = [](double u, double) {
        return u < 0.5 ? std::array<double, 3>{200, 40, 40} : std::array<double, 3>{40, 40, 200};
    };
    const auto at = [&](const Level& l, uint32_t x, uint32_t y) {
        return b.ram.data()[l.offset + y * 256 + x];
    };
    b.Run(kThroughRaw | pyramid);
    for (const Level& l : levels) {
        SCOPED_TRACE(l.dma);
        const uint32_t last = l.pairs - 1;  // the last Cb/Cr pair of a line
        for (const uint32_t y : {0u, l.lines / 2, l.lines - 1}) {
            EXPECT_LT(at(l, 0, y), 110) << "Cb, red half";
            EXPECT_GT(at(l, 1, y), 170) << "Cr, red half";
            EXPECT_GT(at(l, 2 * last, y), 170) << "Cb, blue half";
            EXPECT_LT(at(l, 2 * last + 1, y), 120) << "Cr, blue half";
        }
        if (2 * l.pairs < 256)
            EXPECT_EQ(at(l, 2 * l.pairs, 0), 0) << "nothing past the level's pairs";
        EXPECT_EQ(at(l, 0, l.lines), 0) << "nothing past its lines";
    }
    // A grey picture: the chroma is neutral, not the luma's 120.
    b.isp.picture = [](double, double) { return std::array<double, 3>{120, 120, 120}; };
    b.Run(kThroughRaw | pyramid);
    for (const Level& l : levels) {
        EXPECT_NEAR(at(l, 0, 0), 128, 1) << l.dma;
        EXPECT_NEAR(at(l, 3, l.lines - 1), 128, 1) << l.dma;
    }
}

TEST(IspRender, TheMainOutputMustLieInRam) {
    Bench b;
    b.isp.picture = GreyCard(5000, 50);
    b.Plane(kMainLumaDma, kRamBase + 0x3F000, kHeight);
    EXPECT_THROW(b.Run(kThroughRaw), Failure);
}

}  // namespace
}  // namespace sim::camera
