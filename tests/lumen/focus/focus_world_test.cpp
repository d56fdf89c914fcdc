// The focus filter closes focus through the world: a chart at a distance, the lens where the
// filter last sent it (through a code-to-position map), the picture blurred by the lens's defocus,
// and the statistics pipe's focus window, read back as the firmware reads its result memories,
// as the filter's statistics. No score is made up: each comes from the defocused chart.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/statistics.h"
#include "camera/drivers/FE/FEStatsLayout.h"
#include "camera/focus/filter/CAFTovra.h"
#include "camera/records/sMetaData.h"
#include "camera/records/statistics_areas.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/core/memory.h"
#include "sim/devices/camera/frontend/statistics_pipes.h"
#include "sim/world/camera/focus_optics.h"
#include "sim/world/camera/scene.h"

namespace {

using sim::camera::StatisticsPipes;

// The lens travel that a code gives: code 0 focuses at infinity, each code 0.8 um further out
// (synthetic: the module's map is not given here).
constexpr double kUmPerCode = 0.8;
// A 2112 x 1188 statistics frame with one focus window over the chart's middle.
constexpr uint32_t kWidth = 2112, kHeight = 1188;
constexpr uint32_t kWindow[4] = {740, 360, 1370, 830};
// Destinations 546 (statistics pipe 0) and 548 (its DMA section) in a go word.
constexpr uint32_t kStatsDestinations = 1u << (4 + 546 - 535) | 1u << (4 + 548 - 535);
constexpr uint32_t kGo = 0x2D4;
constexpr unsigned kMemorySource = 22;

class FocusThroughTheWorld : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        filter = std::make_unique<CAFTovra>("AFDualPrime", nullptr, 40, 0, 6);
        ASSERT_NE(filter->Engine(0), nullptr);
        uint8_t weights[kStatAFWindowCount] = {1};
        filter->Engine(0)->SetWindowWeight(weights);
        bus.MapRam(0x4000'0000, ram);
        pipes.SetPicture(0, [](double u, double v) {
            const sim::world::Rgb r = sim::world::Scene::Chart(u, v);
            return std::array<double, 3>{200 * r[0], 200 * r[1], 200 * r[2]};
        });
        pipes.SetDefocus(0, [this] { return optics.BlurWidth(LensUm(), distance); });
        const uint32_t pipe = StatisticsPipes::kPipeBlock[0];
        sim::camera::IspBank& bank = isp.bank(0);
        bank.Set(pipe + 0x00, kWidth | kHeight << 16);
        bank.Set(pipe + 0x250, 1);  // the black level bypassed
        bank.Set(pipe + 0x4490, 1u << 31);
        bank.Set(pipe + 0x44D0, kWindow[0] | kWindow[1] << 16);
        bank.Set(pipe + 0x4510, kWindow[2] | kWindow[3] << 16);
        stats.assign(64 * 1024, 0);
        auto& s = Stats();
        s.totalSize = static_cast<uint32_t>(stats.size());
        s.miscOffset = kStatTileAreaOffset;
        s.miscSize = 5120;
        s.tileOffset = kStatTileAreaOffset;
        s.fdWindowIndex = kStatNoWindow;
        s.floatingWindowIndex = kStatNoWindow;
        s.afWindowEnabled[0] = 1;
        s.afWindowSize[0] = {.height = kWindow[3] - kWindow[1], .width = kWindow[2] - kWindow[0]};
        host.assign(sizeof(sCIspMetaDataShared) + sizeof(sCIspMetaDataSharedAF), 0);
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(host.data());
        header->sectionCount = 4;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AF)] =
            sizeof(sCIspMetaDataShared);
        meta = std::make_unique<sMetaData>();
    }

    void TearDown() override {
        filter.reset();
        FrameworkTest::TearDown();
    }

    double LensUm() const { return optics.infinityUm + lens * kUmPerCode; }
    _FE_3A_Stats_Fennel& Stats() { return *reinterpret_cast<_FE_3A_Stats_Fennel*>(stats.data()); }
    const sCIspMetaDataSharedAF& Host() const {
        return *reinterpret_cast<const sCIspMetaDataSharedAF*>(host.data() +
                                                               sizeof(sCIspMetaDataShared));
    }

    // One frame: the pipe measures the chart as the lens now blurs it, the firmware's reader
    // takes the window's record from the result memories, and the filter steps on it; the lens
    // carries out the request within the frame and echoes it in the next frame's metadata.
    void Frame() {
        bus.Write(sim::camera::Isp::kBank0 + kGo + 4 * kMemorySource, kStatsDestinations | 1, 4);
        clock.AdvanceTo(clock.now() + isp.jobTime);
        const uint32_t pipe = StatisticsPipes::kPipeBlock[0];
        festats::AFElementGet([&](uint32_t at) { return isp.bank(0).Get(pipe + at); }, 0,
                              &StatWindowSlotsGet(Stats()).af[0]);
        sAFMetaData& echo = meta->af;
        echo = last;
        echo.status = 0;
        echo.lensPos = lens;
        meta->frameNumber++;
        std::memset(&last, 0, sizeof last);
        filter->CAFProcess(0,
                           {.stats = &Stats(),
                            .meta = meta.get(),
                            .hostMeta = host.data(),
                            .hostMetaBytes = host.size()},
                           &last);
        if (last.request != 0)
            lens = last.lensPos;
        doneCount += last.searchDone;
        scores.push_back(StatWindowSlotsGet(Stats()).af[0].filterSumB[2]);
    }

    sim::Clock clock;
    sim::Bus bus{"lumen"};
    sim::Ram ram{"dram", 0x10000};
    std::map<unsigned, sim::Line> lines;
    sim::camera::Isp isp{clock, bus, [this](unsigned n) -> sim::Line& { return lines[n]; }};
    sim::camera::SensorInterfaces interfaces{clock, bus, isp};
    StatisticsPipes pipes{bus, isp, interfaces};
    sim::world::camera::FocusOptics optics;
    double distance = 0.5;
    std::unique_ptr<CAFTovra> filter;
    std::vector<uint8_t> stats, host;
    std::unique_ptr<sMetaData> meta;
    sAFMetaData last{};
    uint16_t lens = 0;
    int doneCount = 0;
    std::vector<int64_t> scores;
};

// From infinity, a one-shot scan over the thirteen positions ends within half their largest gap
// (11 codes) of the code that focuses the chart, reports its end once, and the chart's contrast
// there is the best the scan saw.
TEST_F(FocusThroughTheWorld, OneShotFromInfinityEndsWhereTheChartIsSharp) {
    const uint8_t list[] = {13, 31, 48, 66, 86, 107, 128, 149, 171, 192, 213, 234, 255};
    ASSERT_TRUE(filter->Engine(0)->SetSearchPosition(list, sizeof list));
    struct Case {
        double metres;
    };
    for (const Case c : {Case{0.5}, Case{0.2}, Case{0.12}}) {
        SCOPED_TRACE(c.metres);
        distance = c.metres;
        lens = 0;
        doneCount = 0;
        Frame();
        Frame();
        scores.clear();
        ASSERT_TRUE(filter->CmdOneShot(0));
        for (int i = 0; i < 60 && doneCount == 0; i++)
            Frame();
        const double sharp = (optics.FocusedUm(distance) - optics.infinityUm) / kUmPerCode;
        EXPECT_EQ(doneCount, 1);
        EXPECT_LE(std::fabs(lens - sharp), 11) << "lens " << lens << ", sharp at " << sharp;
        for (int i = 0; i < 3; i++)
            Frame();
        EXPECT_EQ(doneCount, 1) << "a finished scan stays finished";
        const int64_t best = *std::max_element(scores.begin(), scores.end());
        EXPECT_GE(scores.back() * 10, best * 9) << "the lens rests where the chart is sharp";
        EXPECT_EQ(Host().focusedPos, lens);
    }
}

// A flat grey has no contrast at any position: the windows score 0 and the scan still ends.
TEST_F(FocusThroughTheWorld, AFlatSceneScoresNothingAndTheScanStillEnds) {
    pipes.SetPicture(0, [](double, double) { return std::array<double, 3>{90, 90, 90}; });
    ASSERT_TRUE(filter->CmdOneShot(0));
    for (int i = 0; i < 60 && doneCount == 0; i++)
        Frame();
    EXPECT_EQ(doneCount, 1);
    for (const int64_t s : scores)
        EXPECT_EQ(s, 0);
}

}  // namespace
