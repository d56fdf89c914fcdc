#include "sim/devices/camera/isp/colour_statistics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "camera/abi/isp_register_map.h"
#include "sim/core/memory.h"
#include "sim/devices/camera/isp/isp.h"

namespace sim::camera {
namespace {

constexpr uint32_t kWidth = 256, kHeight = 192;
constexpr uint32_t kColourSection = 34;
// A picture of two fields: dark and coloured left of x = 124, bright grey right of it.
constexpr double kEdge = 124.0 / kWidth;
const IspPicture kTwoFields = [](double u, double) {
    return u < kEdge ? std::array<double, 3>{40, 80, 120} : std::array<double, 3>{200, 200, 200};
};

uint32_t Corner(uint32_t x, uint32_t y) {
    return y << 16 | x;
}

// The colour block's statistics over the whole 256 x 192 input: thumbnails 0 to 4 in cells of
// 8 x 8, local histograms of 32 x 32 blocks without overlap and a count shift of 1, the global
// histogram at unity. Luma weights 1/4, 1/2, 1/4 (luma shift 15); the colour matrix bypassed.
void Program(IspBank& bank) {
    bank.Set(0x682A4, 1);
    bank.Set(0x68038, 15u << 12);
    const uint32_t average[3] = {8192, 16384, 8192};
    for (uint32_t c = 0; c < 3; c++) {
        bank.Set(0x68048 + 4 * c, average[c]);
        bank.Set(0x68058 + 4 * c, 32767);
    }
    for (uint32_t i = 0; i < 5; i++) {
        bank.Set(0x681C0 + 4 * i, 1);
    }
    bank.Set(0x681D8, 0);
    bank.Set(0x681DC, Corner(kWidth, kHeight));
    bank.Set(0x681E4, Corner(8, 8));
    bank.Set(0x681EC, 1 | 1u << 16);
    bank.Set(0x681F0, 0);
    bank.Set(0x681F4, Corner(kWidth, kHeight));
    bank.Set(0x681F8, Corner(32, 32));
    bank.Set(0x681FC, Corner(32, 32));
    bank.Set(0x68204, 2048);
    bank.Set(0x68208, 1);
    for (uint32_t k = 0; k < 4; k++) {
        bank.Set(0x6821C + 4 * k, 256);
    }
    bank.Set(0x6822C, 0);
    bank.Set(0x68230, Corner(kWidth, kHeight));
}

uint16_t WordAt(const std::vector<uint8_t>& bytes, size_t word) {
    return static_cast<uint16_t>(bytes.at(2 * word) | bytes.at(2 * word + 1) << 8);
}

TEST(IspColourStatistics, ThumbnailCellsAndHistogramsFollowThePicture) {
    IspBank bank("bank", [](uint32_t) { return true; });
    Program(bank);
    const uint32_t sections[] = {kColourSection};
    ColourStatistics s = ComputeColourStatistics(bank, sections, kTwoFields);
    ASSERT_TRUE(s.computed);

    // 32 x 24 cells of five words. A cell holds luma, red, green, blue and the largest weighted
    // channel; column 15 (x 120 to 128) straddles the edge and averages both fields.
    ASSERT_EQ(s.thumbnails.size(), 32u * 24 * 5 * 2);
    auto cell = [&](uint32_t col, uint32_t row, uint32_t k) {
        return WordAt(s.thumbnails, (row * 32 + col) * 5 + k);
    };
    const uint16_t dark[5] = {80 * 257, 40 * 257, 80 * 257, 120 * 257, 30839};
    const uint16_t mixed[5] = {140 * 257, 120 * 257, 140 * 257, 160 * 257, 160 * 257};
    for (uint32_t k = 0; k < 5; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(cell(0, 0, k), dark[k]);
        EXPECT_NEAR(cell(15, 10, k), mixed[k], 2);
        EXPECT_NEAR(cell(31, 23, k), 200 * 257, 2);
    }

    // 48 blocks of 64 bins. A block counts every second one of its 1024 pixels, halved by the
    // shift: 256. Block 3 of a row (x 96 to 128) has 28 of its 32 columns in the dark field.
    ASSERT_EQ(s.localHistograms.size(), 48u * 64 * 2);
    auto bin = [&](uint32_t block, uint32_t b) {
        return WordAt(s.localHistograms, block * 64 + b);
    };
    const uint32_t darkBin = 80 * 257 / 1024, brightBin = 200 * 257 / 1024;
    EXPECT_EQ(bin(0, darkBin), 256);
    EXPECT_EQ(bin(47, brightBin), 256);
    EXPECT_EQ(bin(8 + 3, darkBin), 224);
    EXPECT_EQ(bin(8 + 3, brightBin), 32);
    uint32_t total = 0;
    for (uint32_t b = 0; b < 64; b++) {
        total += bin(20, b);
    }
    EXPECT_EQ(total, 256u);

    // The global histograms of red, green, blue and luma: every second pixel, by field, in bins
    // of 256 code values.
    ASSERT_TRUE(s.globalHistogram);
    EXPECT_EQ(s.global[0][40], 124u * kHeight / 2);
    EXPECT_EQ(s.global[0][200], 132u * kHeight / 2);
    EXPECT_EQ(s.global[2][120], 124u * kHeight / 2);
    EXPECT_EQ(s.global[3][80], 124u * kHeight / 2) << "the dark field's luma";
    EXPECT_EQ(s.global[3][200], 132u * kHeight / 2);

    // A scale of 2 doubles the luma the local histograms bin; past full scale it lands in the
    // top bin.
    bank.Set(0x68204, 4096);
    s = ComputeColourStatistics(bank, sections, kTwoFields);
    EXPECT_EQ(bin(0, 2 * darkBin), 256);
    EXPECT_EQ(bin(47, 63), 256);

    // Without the colour block in the job, or without an input size, nothing is gathered.
    EXPECT_FALSE(ComputeColourStatistics(bank, std::span<const uint32_t>{}, kTwoFields).computed);
    bank.Set(0x68230, 0);
    EXPECT_FALSE(ComputeColourStatistics(bank, sections, kTwoFields).computed);
}

// A job through the colour block writes the statistics through DMAs 146 and 147 within what
// they are programmed to move, and nothing past it; the global histogram lands in its result
// table.
TEST(IspColourStatistics, AJobWritesThemThroughItsDmasWithinTheirLengths) {
    constexpr uint64_t kRam = 0x4000'0000;
    Clock clock;
    Bus bus{"lumen"};
    Ram ram{"dram", 0x10000};
    std::map<unsigned, Line> lines;
    Isp isp{clock, bus, [&](unsigned n) -> Line& { return lines[n]; }};
    bus.MapRam(kRam, ram);
    std::memset(ram.data(), 0xEE, 0x10000);
    isp.picture = kTwoFields;
    IspBank& bank = isp.bank(0);
    Program(bank);
    bank.Set(0x3C1FC, 1);  // black level and white balance bypassed
    bank.Set(0x445B0, 1);
    // The thumbnails and the local histograms are linear (address at word 4, length at 5): the
    // thumbnails' 24 rows of 32 cells of five 16-bit words fill 7680 bytes.
    const uint32_t thumbnails = kIspSegments[kIspDmaSegment[kThumbnailDma]].start;
    bank.Set(thumbnails, 1);
    bank.Set(thumbnails + 16, static_cast<uint32_t>(kRam));
    bank.Set(thumbnails + 20, 7680);
    const uint32_t linear = kIspSegments[kIspDmaSegment[kLocalHistogramDma]].start;
    bank.Set(linear, 1);
    bank.Set(linear + 16, static_cast<uint32_t>(kRam + 0x4000));
    bank.Set(linear + 20, 3072);
    // Source 5 through the raw scaler, the Bayer block, the raw dispatch, the colour block and the
    // back-end scaler.
    bank.Set(0x124 + 4 * 5, 1u << 0 | 1u << 4 | 1u << 12 | 1u << 3 | 1u << 10);
    bus.Write(Isp::kBank0 + 0x2D4 + 4 * 5, 1, 4);
    clock.AdvanceTo(clock.now() + isp.jobTime);

    const uint8_t* m = ram.data();
    auto word = [&](size_t byte) { return static_cast<uint16_t>(m[byte] | m[byte + 1] << 8); };
    EXPECT_EQ(word(0), 80 * 257);                        // cell 0's luma
    EXPECT_EQ(word(23 * 320 + 31 * 10 + 2), 200 * 257);  // the last cell's red
    EXPECT_EQ(m[7680], 0xEE);
    EXPECT_EQ(word(0x4000 + 2 * (80 * 257 / 1024)), 256);
    // 3072 bytes hold the first 24 blocks; the rest stays as it was.
    EXPECT_EQ(word(0x4000 + 2 * (23 * 64 + 200 * 257 / 1024)), 256);
    EXPECT_EQ(m[0x4000 + 3072], 0xEE);
    EXPECT_EQ(bank.TableEntry(kGlobalHistogramTable, 0, 40), 124u * kHeight / 2);
}

}  // namespace
}  // namespace sim::camera
