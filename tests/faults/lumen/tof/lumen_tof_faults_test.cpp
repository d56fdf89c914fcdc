// The time-of-flight driver writes its transmitter banks while, at times that a seed picks, the
// bank engine stays busy, a commit reaches the sensor with a byte flipped, and the sensor stops
// answering on its bus. A commit that reports success has put exactly its image into the bank;
// once the faults are over every bank takes its image again and the frames run through the banks
// in order.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/capture/tof_sequence.h"
#include "camera/illumination/projector/CStrobeTalon.h"
#include "camera/sensors/IMX590/CImageSensorIMX590.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/devices/camera/calibration/eeprom_device.h"
#include "sim/devices/camera/projector/talon_chip.h"
#include "sim/devices/camera/sensor/tof_sensor.h"
#include "sim/faults/fault_run.h"
#include "tests/lumen/sensors/sensor_rig.h"

#include "tests/lumen/illumination/tof_chain/tof_frames.h"

namespace {

using tof_frames::FrameDone;

using sim::Milliseconds;
using sim::camera::ImageSensor;
using sim::camera::TofSensor;

// Spots on the grid the engine accepts; the rest of the image differs with `salt`.
sCIspTofBankConfig Bank(uint32_t salt) {
    sCIspTofBankConfig bank{};
    for (size_t s = 0; s < 144; s++) {
        bank.spots.spx[s] = static_cast<uint8_t>(7 * (s % 12) + 2);
        bank.spots.spy[s] = static_cast<uint8_t>(9 * (s / 12) + 5);
    }
    bank.spots.refSpx[0] = 10;
    bank.spots.refSpx[1] = 139;
    // Every byte after the spots.
    auto* rest = reinterpret_cast<uint8_t*>(&bank) + offsetof(sCIspTofBankConfig, tableBytes);
    for (size_t i = 0; i < sizeof(bank) - offsetof(sCIspTofBankConfig, tableBytes); i++) {
        rest[i] = static_cast<uint8_t>(i * 5 + salt);
    }
    return bank;
}

class LumenTofFaults : public kfx::testing::FrameworkTest,
                       public ::testing::WithParamInterface<uint64_t> {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // The depth module has no rail at the rig's fourth supply entry.
        std::vector<sim::Line*> supplies = m_board.Supplies();
        supplies.erase(supplies.begin() + 3);
        m_model = std::make_unique<TofSensor>(m_clock, supplies, &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(CImageSensorIMX590::kAddress, *m_model);
        m_bus->Attach(CImageSensorIMX590::kEepromAddress, m_eeprom);
    }
    void TearDown() override {
        m_sensor.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }

    // Commits `image` to `bank`; a reported success must have left exactly the image there.
    int Commit(uint8_t bank, const sCIspTofBankConfig& image) {
        const sCIspTofBankCommandParams params{bank, 4, 1, 0, 0};
        bool changed = false;
        const int rc = m_sensor->TofBankConfigSet(&params, &changed, &image);
        if (rc == 0) {
            EXPECT_EQ(std::memcmp(m_model->Bank(bank).data(), &image, sizeof(image)), 0)
                << "bank " << int(bank) << " reported written";
        }
        return rc;
    }

    void RunSeed(uint64_t seed) {
        CImageSensor* found =
            CImageSensorIMX590::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0);
        m_sensor.reset(static_cast<CImageSensorIMX590*>(found));
        ASSERT_NE(m_sensor, nullptr);
        ASSERT_EQ(m_sensor->PowerOn(), 0);
        ASSERT_EQ(m_sensor->ConfigSet(4), 0);
        ASSERT_EQ(m_sensor->FullLinkTraining(), 0);
        std::vector<uint8_t> calibration(CImageSensorIMX590::kCalibrationImageSize, 0xFF);
        ASSERT_EQ(m_sensor->TofSetExternalNVM(calibration.data(), calibration.size()), 0);

        sim::faults::FaultRun faults(
            m_clock, seed,
            {
                {"bank engine stays busy", [&] { m_model->BusyReadsSet(-1); },
                 [&] { m_model->BusyReadsSet(0); }},
                {"a bank commit arrives with a byte flipped",
                 [&] { m_model->CorruptNextCommit(); }},
                {"sensor stops answering on its bus",
                 [&] { m_model->FaultSet(ImageSensor::Fault::NoAcknowledge); },
                 [&] { m_model->FaultSet(ImageSensor::Fault::None); }},
            },
            {.count = 3, .span = Milliseconds(40), .longest = Milliseconds(15)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        uint32_t salt = 0;
        while (!faults.over()) {
            m_clock.AdvanceTo(m_clock.now() + Milliseconds(1));
            Commit(static_cast<uint8_t>(salt % 4), Bank(salt));
            salt++;
        }
        // A flipped byte still pending reaches the next commit, which must then fail.
        Commit(0, Bank(salt++));

        for (uint8_t bank = 0; bank < 4; bank++) {
            EXPECT_EQ(Commit(bank, Bank(100 + bank)), 0)
                << "bank " << int(bank) << " after the faults";
        }
        const sCIspTofTransmitterBankContext sequence{{0, 1, 2, 3, 0}};
        ASSERT_EQ(m_sensor->TofTbcSeqSet(&sequence), 0);
        m_sensor->SpecialFn(0, 0, 0, 0);
        ASSERT_EQ(m_sensor->StreamingStart(), 0);
        const size_t before = m_model->tofFrames().size();
        m_clock.AdvanceTo(m_clock.now() + 8 * m_model->TofFramePeriod());
        const auto& frames = m_model->tofFrames();
        ASSERT_GE(frames.size(), before + 6);
        for (size_t i = before + 1; i < frames.size(); i++) {
            EXPECT_EQ(frames[i].bank, (frames[i - 1].bank + 1) % 4) << "frame " << i;
            EXPECT_EQ(frames[i].count, frames[i - 1].count + 1) << "frame " << i;
        }
        m_sensor->StreamingStop();
        m_sensor->PowerOff();
    }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    sim::calibration::EepromDevice m_eeprom{0x4000, false};
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<TofSensor> m_model;
    std::unique_ptr<CImageSensorIMX590> m_sensor;
};

// The capture's sequencer plays four frames while the sensor fails: each frame it reports
// programmed is in its bank, and once the faults are over the sequence plays on, every bank
// holding its frame.
TEST_P(LumenTofFaults, TheSequencerProgramsTrulyThroughTheFaults) {
    CImageSensor* found =
        CImageSensorIMX590::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0);
    m_sensor.reset(static_cast<CImageSensorIMX590*>(found));
    ASSERT_NE(m_sensor, nullptr);
    ASSERT_EQ(m_sensor->PowerOn(), 0);
    ASSERT_EQ(m_sensor->ConfigSet(4), 0);
    ASSERT_EQ(m_sensor->FullLinkTraining(), 0);
    std::vector<uint8_t> calibration(CImageSensorIMX590::kCalibrationImageSize, 0xFF);
    ASSERT_EQ(m_sensor->TofSetExternalNVM(calibration.data(), calibration.size()), 0);
    CTofSequencer seq;
    ASSERT_EQ(seq.TofFrameSeqInit(m_sensor.get(), true, nullptr, nullptr), 0);
    for (uint8_t bank = 0; bank < 4; bank++) {
        sCIspTofFrameConfig frame{};
        frame.bank = Bank(bank);
        frame.global.pri.entries[0][1] = 48;
        frame.global.pri.entries[0][2] = 100;
        const sCIspTofBankCommandParams params{bank, 4, 1, 0, 0};
        ASSERT_EQ(seq.TofFrameSeqAddFrame(&params, &frame, bank, false), 0);
    }
    sCIspTofFrameSequences sequences{};
    sequences.count = 1;
    sequences.contextCount = 4;
    sequences.sequences[0].last[0] = 3;
    ASSERT_EQ(seq.TofFrameSeqCreateSequence(&sequences), 0);
    ASSERT_EQ(seq.TofFrameSeqConfigureHW(), 0);
    m_sensor->SpecialFn(0, 0, 0, 0);
    ASSERT_EQ(m_sensor->StreamingStart(), 0);

    // The frame each bank must hold: its number, most significant byte first, then the rest.
    const auto holds = [&](const sCIspTofFrameSeqHeader* entry) {
        const auto* frame = reinterpret_cast<const sCIspTofFrameSeqFrame*>(entry);
        return std::memcmp(m_model->Bank(frame->params.destination).data(), frame->hw + 4,
                           sCIspTofBankConfig::kSize) == 0;
    };
    sim::faults::FaultRun faults(
        m_clock, GetParam(),
        {
            {"bank engine stays busy", [&] { m_model->BusyReadsSet(-1); },
             [&] { m_model->BusyReadsSet(0); }},
            {"a bank commit arrives with a byte flipped", [&] { m_model->CorruptNextCommit(); }},
            {"sensor stops answering on its bus",
             [&] { m_model->FaultSet(ImageSensor::Fault::NoAcknowledge); },
             [&] { m_model->FaultSet(ImageSensor::Fault::None); }},
        },
        {.count = 3, .span = Milliseconds(40), .longest = Milliseconds(15)});
    SCOPED_TRACE(faults.Describe());
    faults.Arm();
    while (!faults.over()) {
        m_clock.AdvanceTo(m_clock.now() + Milliseconds(1));
        const sCIspTofFrameSeqHeader* programmed = seq.PlayNext(seq.nextFrame);
        if (FrameDone(seq, 98) == 0 && programmed != nullptr) {
            EXPECT_TRUE(holds(programmed)) << "frame " << programmed->frameId << " reported";
        }
    }
    m_model->FaultSet(ImageSensor::Fault::None);
    m_model->BusyReadsSet(0);
    for (int frame = 0; frame < 8; frame++) {
        const sCIspTofFrameSeqHeader* programmed = seq.PlayNext(seq.nextFrame);
        ASSERT_EQ(FrameDone(seq, 98), 0) << "frame " << frame << " after the faults";
        EXPECT_TRUE(holds(programmed));
    }
}

// The sequencer drives the module's laser: it resets it each time the banks are configured and
// gives it each frame's bank intensity, while the laser's converter stays busy, the module runs
// hot, the laser stops answering, its tamper trace measures nothing and the host denies it, at
// times that the seed picks. Checked against the laser chip's own state every frame: it never
// emits with the module past its cut-off, with its temperature unreadable or after a switch-on
// that came while denied (while it still answers), nor with a tamper-trace fault, a cut-off or an
// expired watchdog held; once
// the faults are over it emits again at the intensity of the bank that comes next.
TEST_P(LumenTofFaults, TheLaserEmitsOnlyWithItsProtectionsMetThroughTheFaults) {
    CImageSensor* found =
        CImageSensorIMX590::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0);
    m_sensor.reset(static_cast<CImageSensorIMX590*>(found));
    ASSERT_NE(m_sensor, nullptr);
    ASSERT_EQ(m_sensor->PowerOn(), 0);
    ASSERT_EQ(m_sensor->ConfigSet(4), 0);
    ASSERT_EQ(m_sensor->FullLinkTraining(), 0);
    std::vector<uint8_t> calibration(CImageSensorIMX590::kCalibrationImageSize, 0xFF);
    calibration[4] = 10;  // the older coefficients: each bank's own laser intensity
    ASSERT_EQ(m_sensor->TofSetExternalNVM(calibration.data(), calibration.size()), 0);

    sim::camera::TalonChip chip;
    sim::camera::TofLaserNeighbours neighbours;
    sensor_rig::DirectBus laserBus;
    laserBus.Attach(sim::camera::TalonChip::kAddress, chip);
    laserBus.Attach(0x34, neighbours.ovp);
    laserBus.Attach(0x10, neighbours.power);
    laserBus.Attach(0x51, neighbours.memory);
    std::unique_ptr<CStrobeTalon> laser(CStrobeTalon::IsAttached(&laserBus, "Talon", nullptr, 0));
    ASSERT_NE(laser, nullptr);
    laser->AllowOn();
    chip.SetNtcDegrees(30.0);

    CTofSequencer seq;
    ASSERT_EQ(seq.TofFrameSeqInit(m_sensor.get(), true, laser.get(), nullptr), 0);
    for (uint8_t bank = 0; bank < 4; bank++) {
        sCIspTofFrameConfig frame{};
        frame.bank = Bank(bank);
        frame.global.pri.entries[0][1] = 48;
        frame.global.pri.entries[0][2] = 100;
        const sCIspTofBankCommandParams params{bank, 4, 1, 0, 0};
        ASSERT_EQ(seq.TofFrameSeqAddFrame(&params, &frame, bank, false), 0);
    }
    sCIspTofFrameSequences sequences{};
    sequences.count = 1;
    sequences.contextCount = 4;
    sequences.sequences[0].last[0] = 3;
    ASSERT_EQ(seq.TofFrameSeqCreateSequence(&sequences), 0);

    bool hot = false, stuck = false, silent = false, denied = false;
    // A switch-on asked for while denied: the laser stays dark until it is allowed again.
    bool refused = false;
    sim::faults::FaultRun faults(
        m_clock, GetParam(),
        {
            {"the laser's converter stays busy",
             [&] {
                 stuck = true;
                 chip.SetAdcStuck(true);
             },
             [&] {
                 stuck = false;
                 chip.SetAdcStuck(false);
             }},
            {"the module runs past its cut-off",
             [&] {
                 hot = true;
                 chip.SetNtcDegrees(75.0);
             },
             [&] {
                 hot = false;
                 chip.SetNtcDegrees(30.0);
             }},
            {"the laser stops answering on its bus",
             [&] {
                 silent = true;
                 chip.SetNack(true);
             },
             [&] {
                 silent = false;
                 chip.SetNack(false);
             }},
            // Held against the laser until it is powered again, as a trace found open is.
            {"the tamper trace measures no resistance", [&] { chip.SetChannelVolts(1, 0.0); },
             [&] { chip.SetChannelVolts(1, 0.6); }},
            {"the host denies the laser",
             [&] {
                 denied = true;
                 laser->DenyOn();
             },
             [&] {
                 denied = false;
                 refused = false;
                 laser->AllowOn();
             }},
        },
        {.count = 5, .span = Milliseconds(60), .longest = Milliseconds(15)});
    SCOPED_TRACE(faults.Describe());
    faults.Arm();
    // A frame a millisecond; the banks are configured again every 25th, as a new description
    // from the host does, and the laser switched on every 5th; each frame reads its temperatures.
    const auto frame = [&](unsigned n) {
        if (n % 25 == 0) {
            seq.TofFrameSeqConfigureHW();
        }
        if (n % 5 == 0) {
            laser->LEDTorchControl(0);
            refused |= denied;
        }
        FrameDone(seq, 98);
        sProjectorTemperature t{};
        laser->ProjectorTemperatureReadGet(&t);
    };
    unsigned n = 0;
    while (!faults.over()) {
        m_clock.AdvanceTo(m_clock.now() + Milliseconds(1));
        frame(n++);
        if (!silent && (hot || stuck || refused)) {
            EXPECT_FALSE(chip.Emitting()) << "frame " << n
                                          << (hot     ? ": hot"
                                              : stuck ? ": unreadable"
                                                      : ": denied");
        }
        // Emission with the driver's own record of a protection unmet: a tamper-trace fault, a
        // held cut-off or an expired watchdog.
        if (!silent && chip.Emitting()) {
            EXPECT_TRUE(!laser->TraceFault() && !laser->ThermalOff() && !laser->WDTExpired())
                << "frame " << n << ": emitting with a protection unmet";
        }
    }
    // Cool and answering, allowed, and powered again (a tamper trace that could not be read holds
    // it off until then): the next configuration brings the laser back, at the next bank's
    // intensity.
    laser->AllowOn();
    laser->PowerOff();
    laser->PowerOn();
    for (unsigned k = 0; k < 30; k++) {
        m_clock.AdvanceTo(m_clock.now() + Milliseconds(1));
        frame(n++);
    }
    EXPECT_FALSE(laser->ThermalOff());
    EXPECT_TRUE(chip.Emitting());
    // The frame the last frame done made the next to expose is the sequencer's last now.
    const auto* next = reinterpret_cast<const sCIspTofFrameSeqFrame*>(seq.lastFrame);
    EXPECT_EQ(chip.Intensity(), laser->BankIntensity(next->params.destination));
}

TEST_P(LumenTofFaults, BanksAreWrittenTrulyThroughTheFaults) {
    RunSeed(GetParam());
}

// After a self-test load the sensor trains from its side, watching the lane status of its
// receiver link, while the link's lane stays untrained, the receiver's lane group is held in
// reset and the sensor stops answering, at times that the seed picks. Every training ends within
// its bound (a tick, then at most four reads a tick apart for each of the two locks); it reads the
// status once a lock while the lane trains, four times when it does not and then logs both
// time-outs; once the faults are over it trains on the first reads again.
TEST_P(LumenTofFaults, TheSelfTestTrainingEndsWithinItsBoundThroughTheLinkFaults) {
    sensor_rig::DepthReceiverLink link;
    SetRegisters(&link);
    sim::camera::LpdpReceiver& receiver = link.receiver();
    ASSERT_EQ(link.Train(), 0);
    m_board.LpdpPortSet(sensor_rig::DepthReceiverLink::kLink);
    CImageSensor* found =
        CImageSensorIMX590::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0);
    m_sensor.reset(static_cast<CImageSensorIMX590*>(found));
    ASSERT_NE(m_sensor, nullptr);
    ASSERT_EQ(m_sensor->PowerOn(), 0);
    ASSERT_EQ(m_sensor->ConfigSet(8), 0);

    bool untrained = false, held = false;
    sim::faults::FaultRun faults(
        m_clock, GetParam(),
        {
            {"the link's lane never trains",
             [&] {
                 untrained = true;
                 receiver.KeepLaneUntrained(sensor_rig::DepthReceiverLink::kLane, true);
             },
             [&] {
                 untrained = false;
                 receiver.KeepLaneUntrained(sensor_rig::DepthReceiverLink::kLane, false);
             }},
            {"the receiver's lane group is held in reset",
             [&] {
                 held = true;
                 receiver.HoldGroupInReset(true);
             },
             [&] {
                 held = false;
                 receiver.HoldGroupInReset(false);
             }},
            {"sensor stops answering on its bus",
             [&] { m_model->FaultSet(ImageSensor::Fault::NoAcknowledge); },
             [&] { m_model->FaultSet(ImageSensor::Fault::None); }},
        },
        {.count = 3, .span = Milliseconds(40), .longest = Milliseconds(15)});
    SCOPED_TRACE(faults.Describe());
    const auto train = [&](const char* when) {
        SCOPED_TRACE(when);
        const bool locks = !untrained && !held;
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints |
                                         kfx::testing::LoggedLines::kErrors);
        const unsigned reads = receiver.laneStatusReads(sensor_rig::DepthReceiverLink::kLink);
        const uint64_t start = Now();
        m_sensor->FullLinkTraining();
        EXPECT_EQ(receiver.laneStatusReads(sensor_rig::DepthReceiverLink::kLink) - reads,
                  locks ? 2u : 8u);
        EXPECT_EQ(Now() - start, locks ? 3u : 9u);
        const bool timedOut = logged.Text().find("Clk Recovery timeout(0)") != std::string::npos &&
                              logged.Text().find("Symbol lock timeout(0)") != std::string::npos;
        EXPECT_EQ(timedOut, !locks) << logged.Text();
    };
    faults.Arm();
    while (!faults.over()) {
        m_clock.AdvanceTo(m_clock.now() + Milliseconds(1));
        train("during the faults");
    }
    train("after the faults");
    m_sensor.reset();
}
INSTANTIATE_TEST_SUITE_P(Seeds, LumenTofFaults, ::testing::Values(1u, 2u, 3u, 7u, 42u, 1234u));

}  // namespace
