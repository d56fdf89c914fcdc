// Vigil's device motion runs at 100 Hz from the inertial unit and the radar scans a target in ACT
// mode while, at times that a seed picks, the inertial unit or the radar falls silent, the radar
// stops answering on its bus, runs fail on the SPI bus and on the radar's sequencer, the radar's
// bus loses its interrupt and the host stops reading the motion or the proximity ring. Once the
// faults are over both deliver again, each one's reports in the order of their times, and the
// motion service and the radar answer the host as before.

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "sensorhub/abi/motion.h"
#include "sensorhub/abi/radar.h"
#include "sim/faults/fault_run.h"
#include "sim/world/radar_scene.h"
#include "tests/faults/fault_seeds.h"
#include "tests/faults/stack_margin.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kQva = 0x26;
constexpr uint32_t kQvaId = 0x10000016;
constexpr uint32_t kDevmotion6 = 0x31;
constexpr uint32_t kDevmotion6Id = 0x10000015;
constexpr uint32_t kProx = 0x2a;
constexpr uint32_t kMotionInterval = 10000;  // µs.
constexpr double kScanPeriod = 16.667;       // ms, in ACT mode.

class MotionRadarFaults : public Vigil {
protected:
    // The radar's raw report of every scan, in the order the host took them.
    std::vector<RadarRawReport> RawReports() {
        host->Drain(kProx);
        std::vector<RadarRawReport> out;
        for (const Report& r : host->ReportsOf(kProx, kCodeDataNotification))
            if (r.payload.size() == sizeof(RadarRawReport) && r.payload[0] == 0xa1) {
                RadarRawReport t;
                std::memcpy(&t, r.payload.data(), sizeof t);
                out.push_back(t);
            }
        return out;
    }
    std::vector<Report> MotionReports() {
        host->Drain(kDevmotion6);
        return host->ReportsOf(kDevmotion6, kCodeDataNotification);
    }
    uint32_t SetRadar(uint8_t id, uint8_t value) {
        const auto r = Ask(kProx, 0, 7, {id, value});
        return r ? r->status : 0xFFFFFFFF;
    }

    void RunSeed(uint64_t seed) {
        scene.Step(0, {.rangeMm = 80, .strength = 1000});
        Config config;
        config.board.radar = &scene;
        Start(config);
        ASSERT_TRUE(BootUp());
        std::vector<uint8_t> model(28, 0);
        model[0] = kQVCommandGyroBiasLinearFit;
        ASSERT_EQ(Ask(kQva, kQvaId, kQVMessageCommand, model)->status, 0u);
        const auto set = Set(kDevmotion6, kDevmotion6Id, 0, U32(kMotionInterval));
        ASSERT_TRUE(set.has_value());
        ASSERT_EQ(set->status, 0u);
        ASSERT_EQ(SetRadar(0x51, 0x13), 0u);  // Raw reports of every scan.
        ASSERT_EQ(SetRadar(0x50, 3), 0u);     // ACT mode.
        ASSERT_TRUE(RunFor(Milliseconds(200)));
        ASSERT_FALSE(RawReports().empty()) << LogText();
        ASSERT_FALSE(MotionReports().empty()) << LogText();

        sim::sensorhub::VigilBoard& b = *vigilBoard;
        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"inertial unit falls silent", [&] { b.inertial.setSilent(true); },
                 [&] { b.inertial.setSilent(false); }},
                {"SPI runs fail on the bus", [&] { b.spi0.setFailRuns(3); }},
                {"radar falls silent", [&] { b.radar.setSilent(true); },
                 [&] { b.radar.setSilent(false); }},
                {"radar stops answering on its bus", [&] { b.radar.setAbsent(true); },
                 [&] { b.radar.setAbsent(false); }},
                {"radar's sequencer runs fail", [&] { b.sequencerI2c0.setFailRuns(3); }},
                {"radar's bus raises no interrupt", [&] { b.i2cm0.setLoseInterrupts(true); },
                 [&] { b.i2cm0.setLoseInterrupts(false); }},
                {"host stops reading the motion ring",
                 [&] { host->setReading(kDevmotion6, false); },
                 [&] { host->setReading(kDevmotion6, true); }},
                {"host stops reading the proximity ring", [&] { host->setReading(kProx, false); },
                 [&] { host->setReading(kProx, true); }},
            },
            {.count = 4, .span = Milliseconds(300), .longest = Milliseconds(100)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        ASSERT_TRUE(RunUntil([&] { return faults.over(); }, Milliseconds(500))) << LogText();
        // A scan or a transfer that a fault cut short ends in its time-out.
        ASSERT_TRUE(RunFor(Milliseconds(100))) << LogText();

        const size_t motionBefore = MotionReports().size();
        const uint64_t scansBefore = b.radar.scans();
        const size_t rawBefore = RawReports().size();
        constexpr uint32_t kAfter = 400;  // ms.
        ASSERT_TRUE(RunFor(Milliseconds(kAfter))) << LogText();

        // Both deliver again: at least half of what their periods ask for.
        const auto motion = MotionReports();
        EXPECT_GE(motion.size(), motionBefore + kAfter * 1000 / kMotionInterval / 2) << LogText();
        for (size_t k = 1; k < motion.size(); ++k) {
            const uint64_t t = motion[k].header.timestamp,
                           previous = motion[k - 1].header.timestamp;
            ASSERT_GT(t, previous) << "motion report " << k;
        }
        const auto scansAfter = b.radar.scans() - scansBefore;
        EXPECT_GE(scansAfter, static_cast<uint64_t>(kAfter / kScanPeriod / 2)) << LogText();
        const auto raws = RawReports();
        EXPECT_GE(raws.size(), rawBefore + static_cast<size_t>(kAfter / kScanPeriod / 2))
            << LogText();
        for (size_t k = 1; k < raws.size(); ++k) {
            const uint64_t start = raws[k].header.scanStart,
                           previous = raws[k - 1].header.scanStart;
            ASSERT_GT(start, previous) << "scan " << k;
        }

        // Both answer as before.
        const auto ping =
            Ask(kQva, kQvaId, kQVMessageCommand, {kQVCommandPing, 0x78, 0x56, 0x34, 0x12});
        ASSERT_TRUE(ping.has_value()) << LogText();
        EXPECT_EQ(ping->status, 0u);
        const auto counters = Ask(kProx, 0, 6, {0xf2});
        ASSERT_TRUE(counters.has_value()) << LogText();
        EXPECT_EQ(counters->status, 0u);
        const auto interval = Get(kDevmotion6, kDevmotion6Id, 0);
        ASSERT_TRUE(interval.has_value());
        ASSERT_EQ(interval->reply.size(), 4u);
        uint32_t value = 0;
        std::memcpy(&value, interval->reply.data(), 4);
        EXPECT_EQ(value, kMotionInterval);
        // No stack has gone past its margin in the faults.
        fault_tests::ExpectKitStacksWithin(
            kind(), host->kit(), [this](const std::function<bool()>& done, sim::Time within) {
                return static_cast<bool>(RunUntil(done, within));
            });
    }

    sim::world::RadarScene scene;
};

FAULT_SEED_CASE(MotionRadarFaults, 1)
FAULT_SEED_CASE(MotionRadarFaults, 2)
FAULT_SEED_CASE(MotionRadarFaults, 3)
FAULT_SEED_FROM_ENVIRONMENT(MotionRadarFaults);

}  // namespace
}  // namespace vigil_tests
