#include "sim/devices/camera/frontend/statistics_pipes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "camera/abi/isp_register_map.h"
#include "camera/abi/statistics.h"
#include "sim/core/memory.h"

namespace sim::camera {
namespace {

constexpr uint64_t kRamBase = 0x4000'0000;
constexpr uint32_t kGo = 0x2D4;
constexpr unsigned kMemorySource = 22;
// Destinations 546 (statistics pipe 0) and 548 (its DMA section) in a go word.
constexpr uint32_t kStatsDestinations = 1u << (4 + 546 - 535) | 1u << (4 + 548 - 535);
constexpr uint32_t kTileDma = 53;
constexpr uint64_t kTiles = kRamBase + 0x1000;

struct Bench {
    Clock clock;
    Bus bus{"lumen"};
    Ram ram{"dram", 0x10000};
    std::map<unsigned, Line> lines;
    Isp isp{clock, bus, [this](unsigned n) -> Line& { return lines[n]; }};
    SensorInterfaces interfaces{clock, bus, isp};
    StatisticsPipes pipes{bus, isp, interfaces};

    // A 64 x 32 frame whose left half is grey 40 and right half (200, 100, 50); pipe 0 measures
    // it in two tiles of 32 x 32.
    Bench() {
        bus.MapRam(kRamBase, ram);
        pipes.SetPicture(0, [](double u, double) {
            return u < 0.5 ? std::array<double, 3>{40, 40, 40}
                           : std::array<double, 3>{200, 100, 50};
        });
        IspBank& bank = isp.bank(0);
        const uint32_t pipe = StatisticsPipes::kPipeBlock[0];
        bank.Set(pipe + 0x00, 64 | 32u << 16);
        bank.Set(pipe + 0x4478, 0);
        bank.Set(pipe + 0x447C, 64 | 32u << 16);
        bank.Set(pipe + 0x4480, 32 | 32u << 16);
        BlackLevel(false);
        InverseBlackLevel(false);
    }
    // The pipe's black-level stage: bypassed, or on with `gain` (4096 = 1) and the offset
    // `before` the gain (17-bit two's complement) on every Bayer channel, clipped to 0 ... 65535.
    void BlackLevel(bool on, uint32_t gain = 4096, int32_t before = 0) {
        IspBank& bank = isp.bank(0);
        const uint32_t stage = StatisticsPipes::kPipeBlock[0] + 0x250;
        bank.Set(stage, on ? 0 : 1);
        for (uint32_t k = 0; k < 4; k++) {
            bank.Set(stage + 0x14 + 4 * k, gain);
            bank.Set(stage + 0x24 + 4 * k, static_cast<uint32_t>(before) & 0x1FFFF);
            bank.Set(stage + 0x34 + 4 * k, 0);
            bank.Set(stage + 0x44 + 4 * k, 0);
            bank.Set(stage + 0x54 + 4 * k, 0xFFFF);
        }
    }
    // The inverse black level of the exposure and white-balance path: bypassed, or on with `gain`
    // (4096 = 1) on every Bayer channel and the offsets the firmware gives it.
    void InverseBlackLevel(bool on, uint32_t gain = 0) {
        IspBank& bank = isp.bank(0);
        const uint32_t stage = StatisticsPipes::kPipeBlock[0] + 0xC50;
        bank.Set(stage, on ? 0 : 1);
        for (uint32_t k = 0; k < 4; k++) {
            bank.Set(stage + 0x14 + 4 * k, gain);
            bank.Set(stage + 0x24 + 4 * k, 0);
            bank.Set(stage + 0x34 + 4 * k, 7483);
            bank.Set(stage + 0x44 + 4 * k, 0);
            bank.Set(stage + 0x54 + 4 * k, 0xFFFF);
        }
    }
    // The tile DMA, on, into `kTiles` for `bytes`.
    void TileDma(uint32_t bytes) {
        const sIspSegmentInfo& dma = IspDmaBlock(kTileDma);
        isp.bank(0).Set(dma.start, 1);
        isp.bank(0).Set(dma.start + 16, static_cast<uint32_t>(kTiles));
        isp.bank(0).Set(dma.start + 20, bytes >> kIspDmaLengthShift[kTileDma]);
    }
    void Job(uint32_t destinations) {
        bus.Write(Isp::kBank0 + kGo + 4 * kMemorySource, destinations | 1, 4);
        clock.AdvanceTo(clock.now() + isp.jobTime);
    }
    _TILE_Stat_Elem Tile(unsigned n) {
        _TILE_Stat_Elem t;
        std::memcpy(&t, ram.data() + (kTiles - kRamBase) + n * sizeof t, sizeof t);
        return t;
    }
};

// An engine job that runs statistics pipe 0 writes the pipe's tiles of the job's frame through
// the pipe's back-end tile DMA, and no further than the DMA's length; a job that does not run
// the pipe writes nothing there.
TEST(StatisticsPipes, AnEngineJobThroughThePipeWritesItsTilesThroughTheBackEndDma) {
    Bench b;
    std::memset(b.ram.data() + (kTiles - kRamBase), 0xAB, 3 * sizeof(_TILE_Stat_Elem));
    b.TileDma(2 * sizeof(_TILE_Stat_Elem));
    b.Job(0);
    EXPECT_EQ(b.pipes.backEndFrames(0), 0u);
    EXPECT_EQ(b.Tile(0).count[0], 0xABABABABu) << "a job without the pipe";

    b.Job(kStatsDestinations);
    ASSERT_EQ(b.pipes.backEndFrames(0), 1u);
    const uint32_t quads = 16 * 16;  // 2 x 2 quads of a 32 x 32 tile
    const _TILE_Stat_Elem left = b.Tile(0), right = b.Tile(1);
    EXPECT_EQ(left.count[0], quads);
    EXPECT_EQ(left.red[0], 40 * quads);
    EXPECT_EQ(left.blue[0], 40 * quads);
    EXPECT_EQ(right.red[0], 200 * quads);
    EXPECT_EQ(right.green[0], 100 * quads);
    EXPECT_EQ(right.blue[0], 50 * quads);
    EXPECT_EQ(b.Tile(2).count[0], 0xABABABABu) << "past the DMA's length";
    EXPECT_EQ(b.pipes.frames(0), 0u) << "the front end's count is its own";

    // A DMA with room for one tile writes one.
    std::memset(b.ram.data() + (kTiles - kRamBase), 0xAB, 2 * sizeof(_TILE_Stat_Elem));
    b.TileDma(sizeof(_TILE_Stat_Elem));
    b.Job(kStatsDestinations);
    EXPECT_EQ(b.Tile(0).red[0], 40 * quads);
    EXPECT_EQ(b.Tile(1).count[0], 0xABABABABu);
}

// A decimated pipe takes its regions in the halved frame: the same two tiles over the half-size
// region measure the frame's two halves, across and down.
TEST(StatisticsPipes, ADecimatedPipeMeasuresItsRegionsInTheHalvedFrame) {
    Bench b;
    const uint32_t pipe = StatisticsPipes::kPipeBlock[0];
    IspBank& bank = b.isp.bank(0);
    constexpr uint32_t kDecimation = 0x23C;
    bank.Set(pipe + kDecimation, 0b110);
    bank.Set(pipe + 0x447C, 32 | 16u << 16);
    bank.Set(pipe + 0x4480, 16 | 16u << 16);
    b.TileDma(2 * sizeof(_TILE_Stat_Elem));
    b.Job(kStatsDestinations);
    ASSERT_EQ(b.pipes.backEndFrames(0), 1u);
    const uint32_t quads = 8 * 8;  // a 16 x 16 tile
    EXPECT_EQ(b.Tile(0).red[0], 40 * quads);
    EXPECT_EQ(b.Tile(1).red[0], 200 * quads);
    EXPECT_EQ(b.Tile(1).blue[0], 50 * quads);
}

// The statistics are taken behind the pipe's black-level stage: the pedestal it is told to take
// off leaves the tiles, and its gain scales what remains; a stage switched on with no gain
// measures nothing at all.
TEST(StatisticsPipes, TheStatisticsAreTakenBehindTheBlackLevelStage) {
    Bench b;
    b.pipes.SetPicture(0, [](double u, double) {
        return u < 0.5 ? std::array<double, 3>{44, 44, 44} : std::array<double, 3>{204, 104, 54};
    });
    b.TileDma(2 * sizeof(_TILE_Stat_Elem));
    const uint32_t quads = 16 * 16;
    struct Case {
        uint32_t gain;
        int32_t before;
        uint32_t left, red, green, blue;
    };
    const Case cases[] = {
        // Four codes of pedestal off (4 x 257 on the 16-bit scale).
        {4096, -4 * 257, 40, 200, 100, 50},
        // The same, and twice what remains (the right half clips at full scale).
        {8192, -4 * 257, 80, 255, 200, 100},
        {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        b.BlackLevel(true, c.gain, c.before);
        b.Job(kStatsDestinations);
        EXPECT_EQ(b.Tile(0).red[0], c.left * quads) << c.gain;
        EXPECT_EQ(b.Tile(1).red[0], c.red * quads) << c.gain;
        EXPECT_EQ(b.Tile(1).green[0], c.green * quads) << c.gain;
        EXPECT_EQ(b.Tile(1).blue[0], c.blue * quads) << c.gain;
    }
    // Bypassed, the stage passes the codes as the sensor gave them.
    b.BlackLevel(false, 0);
    b.Job(kStatsDestinations);
    EXPECT_EQ(b.Tile(0).red[0], 44 * quads);
}

// The firmware hands the frame's ISP digital gain to the statistics through the inverse black
// level, as digital gain x 16 x 256/289 (the stages behind it give the 289/256 back): the tiles the
// exposure meters scale with it, clipping at full scale, and its offsets never reach them.
TEST(StatisticsPipes, TheInverseBlackLevelCarriesTheDigitalGainIntoTheTiles) {
    Bench b;
    b.TileDma(2 * sizeof(_TILE_Stat_Elem));
    const uint32_t quads = 16 * 16;
    const auto firmwareGain = [](uint32_t digitalGain) {
        return static_cast<uint32_t>(digitalGain * 16 * 256.0 / 289 + 0.5);
    };
    struct Case {
        uint32_t digitalGain;  // 256 = 1
        uint32_t left, red, green, blue;
    };
    const Case cases[] = {
        {256, 40, 200, 100, 50},
        {512, 80, 255, 200, 100},
        {384, 60, 255, 150, 75},
    };
    for (const Case& c : cases) {
        b.InverseBlackLevel(true, firmwareGain(c.digitalGain));
        b.Job(kStatsDestinations);
        SCOPED_TRACE(c.digitalGain);
        EXPECT_NEAR(b.Tile(0).red[0], c.left * quads, quads / 2);
        EXPECT_NEAR(b.Tile(1).red[0], c.red * quads, quads / 2);
        EXPECT_NEAR(b.Tile(1).green[0], c.green * quads, quads / 2);
        EXPECT_NEAR(b.Tile(1).blue[0], c.blue * quads, quads / 2);
    }
    b.InverseBlackLevel(false, firmwareGain(512));
    b.Job(kStatsDestinations);
    EXPECT_EQ(b.Tile(0).red[0], 40 * quads) << "bypassed";
}

// The focus windows' filter sums come from the picture as the defocus spreads it: they fall as the
// disc grows, are 0 on a flat picture, and the window's place and size decide what they see.
TEST(StatisticsPipes, TheFocusWindowsSumTheBandPassOfTheDefocusedPicture) {
    Bench b;
    const uint32_t pipe = StatisticsPipes::kPipeBlock[0];
    IspBank& bank = b.isp.bank(0);
    const auto window = [&](uint32_t a, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        bank.Set(pipe + 0x4490 + 4 * a, 1u << 31);
        bank.Set(pipe + 0x44D0 + 4 * a, x0 | y0 << 16);
        bank.Set(pipe + 0x4510 + 4 * a, x1 | y1 << 16);
    };
    const auto sum = [&](uint32_t a, uint32_t k) {
        return uint64_t{bank.Get(pipe + 0x6000 + 32 * a + 4 * k)} << 32 |
               bank.Get(pipe + 0x5E00 + 32 * a + 4 * k);
    };
    // Bars 8 pixels wide across the 64-pixel frame; window 1 over the left half's flat grey.
    b.pipes.SetPicture(0, [](double u, double) {
        const bool bar = u >= 0.5 && static_cast<int>(u * 8) % 2 == 0;
        const double level = bar ? 200.0 : 40.0;
        return std::array<double, 3>{level, level, level};
    });
    window(0, 32, 0, 64, 32);
    window(1, 0, 0, 24, 32);
    double blur = 0;
    b.pipes.SetDefocus(0, [&blur] { return blur; });
    uint64_t last[2] = {UINT64_MAX, UINT64_MAX};
    for (const double pixels : {0.0, 1.5, 3.0, 6.0}) {
        SCOPED_TRACE(pixels);
        blur = pixels / 64;
        b.Job(kStatsDestinations);
        for (uint32_t k = 0; k < 2; k++) {
            EXPECT_GT(sum(0, k), 0u);
            EXPECT_LT(sum(0, k), last[k]) << "filter " << k;
            EXPECT_EQ(sum(0, k + 2), sum(0, k));
            last[k] = sum(0, k);
        }
        EXPECT_EQ(sum(1, 0), 0u);
        EXPECT_EQ(sum(1, 1), 0u);
    }
    // In focus, each bar edge steps by 160 codes and gives the high band two taps of 160 on each
    // of the window's 32 lines: three edges inside it and the half of one at its left side.
    blur = 0;
    b.Job(kStatsDestinations);
    EXPECT_EQ(sum(0, 1), uint64_t{7} * 160 * 257 * 32);
}

}  // namespace
}  // namespace sim::camera
