#include "sim/devices/camera/isp/cv_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "camera/abi/isp_register_map.h"
#include "sim/core/memory.h"

namespace sim::camera {
namespace {

constexpr uint64_t kRamBase = 0x4000'0000;
constexpr uint64_t kLuma = kRamBase, kChroma = kRamBase + 0x1000, kOut = kRamBase + 0x2000;
constexpr uint32_t kInW = 32, kInH = 16, kOutW = 16, kOutH = 8, kStride = 64;
constexpr uint32_t kParameters = 0x2C040;

struct Pipe {
    Bus bus{"lumen"};
    Ram ram{"dram", 0x10000};
    IspBank bank{"bank", [](uint32_t) { return true; }};

    Pipe() {
        bus.MapRam(kRamBase, ram);
        // Address, stride and size at words 4, 5 and 7 of a reading block, 5, 6 and 8 of a
        // writing one.
        Frame(254, kLuma, kStride, kInW, kInH);
        Frame(255, kChroma, kStride, kInW, kInH / 2);
        Frame(256, kOut, 4 * kOutW, kOutW, kOutH);
        const auto p = [&](uint32_t n, uint32_t v) { bank.Set(kParameters + 4 * n, v); };
        p(0, kInH << 16 | kInW);
        // Steps of two source pixels, starting half a step in.
        const uint32_t step = 2 * 16384;
        p(3, step / 2 << 16 | step);
        p(4, step / 2 << 16 | step);
        p(7, 0x18000);  // Cb and Cr offsets -32768
        p(8, 0x18000);
        for (uint32_t c = 0; c < 3; c++)
            p(15 + c, 0xFFFF);
        const uint16_t matrix[9] = {0x1000, 0, 0x166F, 0x1000, 0xFA7E, 0xF493, 0x1000, 0x1C75, 0};
        for (uint32_t k = 0; k < 9; k++)
            p(21 + k, matrix[k]);
        p(31, kOutH << 16 | kOutW);
    }
    void Frame(uint32_t dma, uint64_t address, uint32_t stride, uint32_t width, uint32_t lines) {
        const sIspSegmentInfo& block = IspDmaBlock(dma);
        const bool reads = block.readsMemory != 0;
        bank.Set(block.start, 1);
        bank.Set(block.start + 4 * (reads ? 4 : 5), static_cast<uint32_t>(address));
        bank.Set(block.start + 4 * (reads ? 5 : 6), stride);
        bank.Set(block.start + 4 * (reads ? 7 : 8), lines << 16 | width);
    }
    uint8_t* At(uint64_t address) { return ram.data() + (address - kRamBase); }
};

// A source of a dark grey left half and a reddish right half comes out scaled to half in each
// direction, each pixel the full-range BT.601 conversion of its source, alpha 255.
TEST(CvPipe, ScalesThePlanesAndConvertsThemToRgb) {
    Pipe pipe;
    for (uint32_t y = 0; y < kInH; y++)
        for (uint32_t x = 0; x < kInW; x++)
            pipe.At(kLuma)[y * kStride + x] = x < kInW / 2 ? 60 : 120;
    for (uint32_t y = 0; y < kInH / 2; y++)
        for (uint32_t x = 0; x < kInW; x += 2) {
            pipe.At(kChroma)[y * kStride + x] = x < kInW / 2 ? 128 : 100;      // Cb
            pipe.At(kChroma)[y * kStride + x + 1] = x < kInW / 2 ? 128 : 200;  // Cr
        }
    ASSERT_TRUE(RunCvPipe(pipe.bus, pipe.bank, 0));
    const auto rgb = [](double y, double cb, double cr) {
        const auto c = [](double v) { return std::clamp(std::lround(v), 0L, 255L); };
        return std::array<long, 3>{c(y + 1.402 * (cr - 128)),
                                   c(y - 0.344 * (cb - 128) - 0.714 * (cr - 128)),
                                   c(y + 1.772 * (cb - 128))};
    };
    for (uint32_t oy = 0; oy < kOutH; oy++)
        for (uint32_t ox = 0; ox < kOutW; ox++) {
            SCOPED_TRACE(testing::Message() << ox << ", " << oy);
            const bool right = ox >= kOutW / 2;
            const auto want = right ? rgb(120, 100, 200) : rgb(60, 128, 128);
            const uint8_t* px = pipe.At(kOut) + oy * 4 * kOutW + 4 * ox;
            EXPECT_NEAR(px[2], want[0], 1) << "red";
            EXPECT_NEAR(px[1], want[1], 1) << "green";
            EXPECT_NEAR(px[0], want[2], 1) << "blue";
            EXPECT_EQ(px[3], 255);
        }
    EXPECT_EQ(pipe.At(kOut)[4 * kOutW * kOutH], 0) << "nothing past the output";
    // With its writing DMA off the pipe writes nothing.
    pipe.bank.Set(IspDmaBlock(256).start, 0);
    EXPECT_FALSE(RunCvPipe(pipe.bus, pipe.bank, 0));
}

// The start words place the first sample: a crop from (5, 1) of a ramp at one source pixel a step
// reads the ramp from there, through its last column.
TEST(CvPipe, TheStartWordsPlaceTheFirstSample) {
    Pipe pipe;
    for (uint32_t y = 0; y < kInH; y++)
        for (uint32_t x = 0; x < kInW; x++)
            pipe.At(kLuma)[y * kStride + x] = static_cast<uint8_t>(4 * x + 8 * y);
    std::fill_n(pipe.At(kChroma), kStride * kInH / 2, uint8_t{128});
    const auto p = [&](uint32_t n, uint32_t v) { pipe.bank.Set(kParameters + 4 * n, v); };
    p(1, 20u << 16 | 40);  // x 5 pixels, in eighths, with its chroma half
    p(2, 4u << 16 | 8);    // y 1 pixel
    const uint32_t step = 16384;
    p(3, step / 2 << 16 | step);
    p(4, step / 2 << 16 | step);
    ASSERT_TRUE(RunCvPipe(pipe.bus, pipe.bank, 0));
    for (uint32_t oy = 0; oy < kOutH; oy++)
        for (uint32_t ox = 0; ox < kOutW; ox++) {
            SCOPED_TRACE(testing::Message() << ox << ", " << oy);
            const uint8_t* px = pipe.At(kOut) + oy * 4 * kOutW + 4 * ox;
            EXPECT_NEAR(px[1], 4 * (5 + ox) + 8 * (1 + oy), 1) << "grey";
        }
}

}  // namespace
}  // namespace sim::camera
