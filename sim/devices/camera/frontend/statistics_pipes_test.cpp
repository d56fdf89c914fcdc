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

}  // namespace
}  // namespace sim::camera
