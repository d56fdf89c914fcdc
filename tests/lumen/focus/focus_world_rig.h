// The focus statistics of a chart at a distance, as the world gives them: the lens at a code
// (through a code-to-position map), the picture blurred by the lens's defocus, and statistics
// pipe 0's focus window over the chart's middle, read back as the firmware reads its result
// memories into a statistics record.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "camera/abi/statistics.h"
#include "camera/drivers/FE/FEStatsLayout.h"
#include "camera/records/statistics_areas.h"
#include "sim/core/memory.h"
#include "sim/devices/camera/frontend/statistics_pipes.h"
#include "sim/world/camera/focus_optics.h"
#include "sim/world/camera/scene.h"

namespace focus_world {

// The lens travel that a code gives: code 0 focuses at infinity, each code 0.8 um further out
// (synthetic: the module's map is not given here).
inline constexpr double kUmPerCode = 0.8;
// A 2112 x 1188 statistics frame with one focus window over the chart's middle.
inline constexpr uint32_t kWidth = 2112, kHeight = 1188;
inline constexpr uint32_t kWindow[4] = {740, 360, 1370, 830};

class WorldScene {
public:
    WorldScene() : m_stats(64 * 1024, 0) {
        m_bus.MapRam(0x4000'0000, m_ram);
        pipes.SetPicture(0, [](double u, double v) {
            const sim::world::Rgb r = sim::world::Scene::Chart(u, v);
            return std::array<double, 3>{200 * r[0], 200 * r[1], 200 * r[2]};
        });
        pipes.SetDefocus(0, [this] { return optics.BlurWidth(LensUm(), distance); });
        const uint32_t pipe = sim::camera::StatisticsPipes::kPipeBlock[0];
        sim::camera::IspBank& bank = m_isp.bank(0);
        bank.Set(pipe + 0x00, kWidth | kHeight << 16);
        bank.Set(pipe + 0x250, 1);  // the black level bypassed
        bank.Set(pipe + 0x4490, 1u << 31);
        bank.Set(pipe + 0x44D0, kWindow[0] | kWindow[1] << 16);
        bank.Set(pipe + 0x4510, kWindow[2] | kWindow[3] << 16);
        auto& s = Stats();
        s.totalSize = static_cast<uint32_t>(m_stats.size());
        s.miscOffset = kStatTileAreaOffset;
        s.miscSize = 5120;
        s.tileOffset = kStatTileAreaOffset;
        s.fdWindowIndex = kStatNoWindow;
        s.floatingWindowIndex = kStatNoWindow;
        s.afWindowEnabled[0] = 1;
        s.afWindowSize[0] = {.height = kWindow[3] - kWindow[1], .width = kWindow[2] - kWindow[0]};
    }

    _FE_3A_Stats_Fennel& Stats() { return *reinterpret_cast<_FE_3A_Stats_Fennel*>(m_stats.data()); }
    double LensUm() const { return optics.infinityUm + lens * kUmPerCode; }
    // The code that focuses the chart.
    double SharpCode() const {
        return (optics.FocusedUm(distance) - optics.infinityUm) / kUmPerCode;
    }

    // The statistics of a frame taken with the lens at `lens`: an engine job through the pipe.
    _FE_3A_Stats_Fennel& Measure() {
        constexpr uint32_t kGo = 0x2D4;
        constexpr unsigned kMemorySource = 22;
        // Destinations 546 (statistics pipe 0) and 548 (its DMA section) in a go word.
        constexpr uint32_t kDestinations = 1u << (4 + 546 - 535) | 1u << (4 + 548 - 535);
        m_bus.Write(sim::camera::Isp::kBank0 + kGo + 4 * kMemorySource, kDestinations | 1, 4);
        m_clock.AdvanceTo(m_clock.now() + m_isp.jobTime);
        const uint32_t pipe = sim::camera::StatisticsPipes::kPipeBlock[0];
        festats::AFElementGet([&](uint32_t at) { return m_isp.bank(0).Get(pipe + at); }, 0,
                              &StatWindowSlotsGet(Stats()).af[0]);
        return Stats();
    }
    int64_t Score() { return StatWindowSlotsGet(Stats()).af[0].filterSumB[2]; }

    uint16_t lens = 0;
    double distance = 0.5;
    sim::world::camera::FocusOptics optics;

private:
    sim::Clock m_clock;
    sim::Bus m_bus{"lumen"};
    sim::Ram m_ram{"dram", 0x10000};
    std::map<unsigned, sim::Line> m_lines;
    sim::camera::Isp m_isp{m_clock, m_bus, [this](unsigned n) -> sim::Line& { return m_lines[n]; }};
    sim::camera::SensorInterfaces m_interfaces{m_clock, m_bus, m_isp};

public:
    sim::camera::StatisticsPipes pipes{m_bus, m_isp, m_interfaces};

private:
    std::vector<uint8_t> m_stats;
};

}  // namespace focus_world
