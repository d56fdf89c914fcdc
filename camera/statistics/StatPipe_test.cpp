// One frame of the statistics pipe model into a buffer laid out as the filter lays it out.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/Fennel/CFEStatsDrvFennel.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "camera/records/statistics_areas.h"
#include "camera/statistics/StatCollect.h"
#include "camera/statistics/StatLayout.h"
#include "camera/statistics/StatWindows.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/frontend/statistics_pipes.h"
#include "tests/isp/IspBench.h"

namespace {

using festat::eWindowReader;
using sim::camera::SensorInterfaces;
using sim::camera::StatisticsPipes;

// The interfaces' pipe assignment, as the camera configuration gives it.
class OnePipe final : public CFEPipeAssignment {
public:
    uint32_t GetFEPIndex(uint32_t) override { return 1; }
};

class StatPipeFrame : public isp::testing::IspBench {
protected:
    OnePipe pipes;

    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        front = std::make_unique<SensorInterfaces>(clock, bus, *isp);
        model = std::make_unique<StatisticsPipes>(bus, *isp, *front);
        // The camera's stream configuration switches the statistics path's black-level and
        // inverse black-level stages on (bit 0 of each one's first word bypasses it); without it
        // they pass the model's codes as they are.
        for (unsigned b = 0; b < 2; b++) {
            for (uint32_t stage : {0x250u, 0xC50u})
                isp->bank(b).Set(StatisticsPipes::kPipeBlock[0] + stage, 1);
        }
    }
    void TearDown() override {
        model.reset();
        front.reset();
        delete config;
        IspBench::TearDown();
    }
    void OneFrame() {
        CSensorInterfaceFennel sif("SIF", nullptr, 0x2'2B80'C000, 0x2'2B90'C000);
        ASSERT_NE(sif.AttachFEP(0), nullptr);
        sif.Enable(true, false);
        front->Start(0, {sim::Milliseconds(4), sim::Milliseconds(2)});
        config->DataDestinationConfig(0, 535, 0);
        ASSERT_EQ(config->SourceGo(0, 0, 255), 0);
        Wait(7);
        front->Stop(0);
        ASSERT_EQ(model->frames(0), 1u);
    }

    // Pipe 0's interrupts go to the collector: its windows (37), the pieces of its DMA status
    // (29, 31, 33, 35, 49, 51) and its done (56). The signals it gives are kept.
    static constexpr uint32_t kDmaSources[] = {29, 31, 33, 35, 49, 51};
    void Collect() {
        Listen(kQispStatsWindows0);
        Listen(kQispStatsPipe0);
        for (uint32_t s : kDmaSources) {
            Listen(static_cast<eQispInterruptSource>(s));
        }
    }
    void Listen(eQispInterruptSource s) {
        config->InterruptRegister(s, &Interrupt, this);
        config->Unmask(s);
    }
    static int Interrupt(void* context, uint32_t status, eQispInterruptSource source) {
        auto* self = static_cast<StatPipeFrame*>(context);
        if (source == kQispStatsWindows0) {
            self->signals |= self->collect.StatsInterrupt(status);
        } else if (source == kQispStatsPipe0) {
            self->signals |= self->collect.PipeInterrupt(status, 0);
        } else {
            self->signals |= self->collect.DmaInterrupt(status);
        }
        return 1;
    }

    festat::CStatCollect collect;
    uint32_t signals = 0;
    CConfigDrv* config = nullptr;
    std::unique_ptr<SensorInterfaces> front;
    std::unique_ptr<StatisticsPipes> model;
};

TEST_F(StatPipeFrame, TilesAndWindowsLandWhereTheHeaderSays) {
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    model->SetPicture(
        0, [](double u, double) { return std::array<double, 3>{u < 0.5 ? 40.0 : 100.0, 80, 20}; });
    stats.Config(640, 480, eFEFirstPixelType::GreenRed);
    const uint16_t windows[3][4] = {{0, 0, 320, 240}, {320, 0, 640, 240}, {0, 240, 640, 480}};
    for (uint32_t w = 0; w < 3; w++) {
        stats.AWBAEWindowCongfig(w, windows[w][0], windows[w][1], windows[w][2], windows[w][3]);
        stats.AWBAECongfig(w, true);
    }
    stats.TileRegisonSet(0, 0, 640, 480);
    stats.TileIntervalSet(40, 40);
    stats.TileMiscStatDMAOutputEnable(true);
    stats.HistogramEnable(true);
    stats.HistogramRegionSet(0, 0, 640, 480);

    auto hdr = std::make_unique<_FE_3A_Stats_Fennel>();
    const uint32_t total = festat::StatHdrBufferFill(&stats, hdr.get());
    ASSERT_EQ(hdr->tileColumns * hdr->tileRows, 16 * 12);
    EXPECT_EQ(hdr->miscOffset, 28800u);
    auto* buffer = static_cast<uint8_t*>(TestMemory(total));
    std::memcpy(buffer, hdr.get(), sizeof(*hdr));
    auto& frame = *reinterpret_cast<_FE_3A_Stats_Fennel*>(buffer);
    stats.StatsDMATransfer(buffer + frame.tileOffset, buffer + frame.miscOffset, frame.tileSize,
                           frame.miscDmaSize, 480, 640);
    collect.StatInterruptSelect(&frame, false);
    Collect();
    OneFrame();
    EXPECT_EQ(signals & (festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe),
              festat::kSignalAE | festat::kSignalAWB | festat::kSignalPipe);

    const auto tiles = StatTilesGet(frame);
    ASSERT_EQ(tiles.size(), 16u * 12);
    EXPECT_EQ(tiles[0].red[0], 40u * 400) << "a 40 x 40 tile has 400 samples";
    EXPECT_EQ(tiles[15].red[0], 100u * 400);
    EXPECT_EQ(tiles[16 * 11 + 15].count[0], 400u);
    ASSERT_NE(StatHistogramGet(frame), nullptr);
    EXPECT_EQ(StatHistogramGet(frame)->bins[0][(40 + 160 + 20) / 4], 320u * 240 / 2);

    // Exposure reads windows 0 and 2, white balance window 1; each result stays in its own slot.
    frame.aeWindowEnabled[1] = 0;
    frame.awbWindowEnabled[0] = frame.awbWindowEnabled[2] = 0;
    ASSERT_TRUE(festat::DriverWindowsToSlots(&stats, &frame, total, eWindowReader::AE));
    ASSERT_TRUE(festat::DriverWindowsToSlots(&stats, &frame, total, eWindowReader::AWB));
    const sStatWindowSlots& slots = StatWindowSlotsGet(frame);
    const uint32_t quads[3] = {160 * 120, 160 * 120, 320 * 120};
    const uint32_t red[3] = {40 * quads[0], 100 * quads[1], 70 * quads[2]};
    for (uint32_t w = 0; w < 3; w++) {
        _AEAWB_Stat_Elem model{};
        stats.AWBAEStatsGet(&model, static_cast<uint16_t>(w));
        EXPECT_EQ(std::memcmp(&slots.aeAwb[w], &model, sizeof(model)), 0) << w;
        EXPECT_EQ(slots.aeAwb[w].count[0], quads[w]) << w;
        EXPECT_EQ(slots.aeAwb[w].red[0], red[w]) << w;
        EXPECT_EQ(slots.aeAwb[w].green[2], 80 * quads[w]) << w;
    }

    // The same results in their compact form, as register-bank mode 1 reads them.
    EXPECT_NE(signals & festat::kSignalDma1, 0u);
    const sStatWindowSlots fromRegisters = slots;
    std::memset(&StatWindowSlotsGet(frame), 0, sizeof(sStatWindowSlots));
    ASSERT_TRUE(festat::CompactWindowsToSlots(&frame, total, eWindowReader::AE));
    for (uint32_t w = 0; w < 3; w++) {
        EXPECT_EQ(std::memcmp(&slots.aeAwb[w], &fromRegisters.aeAwb[w], sizeof(_TILE_Stat_Elem)), 0)
            << w;
    }
    EXPECT_EQ(slots.aeAwb[3].count[0], 0u);
}

// Register-bank mode 1 reads the windows from the compact results alone: the block packs the
// exposure/white-balance windows that are on (window 1 is switched off, as the face windows are
// without a face), then each focus window that is on with the sums its control word asks for.
// Window 0 delivers every extension, window 3 none of the counts; each lands whole in its slot,
// the same as the driver reads from the result registers.
TEST_F(StatPipeFrame, CompactFocusRecordsReadBackAsTheBlocksResults) {
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    model->SetPicture(0, [](double u, double v) {
        const double c = (static_cast<int>(u * 16) + static_cast<int>(v * 12)) % 2 ? 200.0 : 30.0;
        return std::array<double, 3>{c, c, c};
    });
    stats.Config(640, 480, eFEFirstPixelType::GreenRed);
    for (uint32_t w : {0u, 1u, 2u}) {
        stats.AWBAEWindowCongfig(w, 0, 0, 320, 240);
        stats.AWBAECongfig(w, true);
    }
    stats.AFWindowCongfig(0, 100, 100, 300, 300);
    stats.AFWindowCongfig(3, 320, 240, 520, 440);
    stats.AFCongfig(0, true);
    stats.AFCongfig(3, true);
    stats.AFSumEnableSet(true);
    stats.AFSum2EnableSet(true);
    stats.AFCountValidPixEnableSet(true);
    stats.AFCongfig(3, true);  // switching a window on clears its counts
    stats.TileMiscStatDMAOutputEnable(true);
    stats.HistogramEnable(true);
    stats.HistogramRegionSet(0, 0, 640, 480);

    auto hdr = std::make_unique<_FE_3A_Stats_Fennel>();
    const uint32_t total = festat::StatHdrBufferFill(&stats, hdr.get());
    // Window 1 goes off after the layout, as the per-frame face set-up parks it; the header
    // follows the registers again before the frame is sent.
    stats.AWBAECongfig(1, false);
    stats.StatsHdrGet(hdr.get());
    festat::UpdateMiscStatDMASize(hdr.get());
    ASSERT_EQ(hdr->afSumMask & 0x9, 0x9);
    ASSERT_EQ(hdr->countMask & 0x9, 0x1);
    EXPECT_EQ(StatCompactWindowsSizeGet(*hdr), 2 * 64 + 248 + 224u);
    auto* buffer = static_cast<uint8_t*>(TestMemory(total));
    std::memcpy(buffer, hdr.get(), sizeof(*hdr));
    auto& frame = *reinterpret_cast<_FE_3A_Stats_Fennel*>(buffer);
    stats.StatsDMATransfer(buffer + frame.tileOffset, buffer + frame.miscOffset, frame.tileSize,
                           frame.miscDmaSize, 0, 0);
    collect.StatInterruptSelect(&frame, true);
    Collect();
    OneFrame();
    EXPECT_NE(signals & festat::kSignalDma1, 0u);

    ASSERT_TRUE(festat::CompactWindowsToSlots(&frame, total, eWindowReader::AE));
    ASSERT_TRUE(festat::CompactWindowsToSlots(&frame, total, eWindowReader::AF));
    const sStatWindowSlots& slots = StatWindowSlotsGet(frame);
    for (uint16_t w : {0, 2}) {
        _AEAWB_Stat_Elem fromRegisters{};
        stats.AWBAEStatsGet(&fromRegisters, w);
        EXPECT_EQ(std::memcmp(&slots.aeAwb[w], &fromRegisters, sizeof(_TILE_Stat_Elem)), 0) << w;
    }
    using AF = _AF_Stat_Elem_Fennel;
    for (const auto& [a, bytes] : {std::pair<uint16_t, size_t>{0, sizeof(AF)},
                                   std::pair<uint16_t, size_t>{3, offsetof(AF, countWord)}}) {
        AF fromRegisters{};
        stats.AFStatsGet(&fromRegisters, a);
        EXPECT_GT(fromRegisters.filterSumB[2], 0)
            << "the chart's edges give window " << a << " a contrast score";
        EXPECT_EQ(std::memcmp(&slots.af[a], &fromRegisters, bytes), 0) << a;
    }
}

TEST_F(StatPipeFrame, WithheldStatisticsSignalNothing) {
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    stats.Config(640, 480, eFEFirstPixelType::GreenRed);
    stats.AWBAEWindowCongfig(0, 0, 0, 64, 64);
    stats.AWBAECongfig(0, true);
    stats.HistogramEnable(false);
    stats.ColorHistogramEnable(false);
    auto hdr = std::make_unique<_FE_3A_Stats_Fennel>();
    festat::StatHdrBufferFill(&stats, hdr.get());
    collect.StatInterruptSelect(hdr.get(), false);
    Collect();
    model->Withhold(0, true);
    OneFrame();
    EXPECT_EQ(signals, 0u);
}

}  // namespace
