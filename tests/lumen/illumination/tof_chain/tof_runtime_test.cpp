// The sequencer while frames stream: the metadata block of each frame and its numbering, the
// laser's temperatures in the frame's section, the sensor's self-test frames, the frame-sync
// timer's periods and the recoveries, against the sensor's and the laser's models.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/capture/tof_bytes.h"
#include "camera/capture/tof_sequence.h"
#include "camera/illumination/projector/CStrobeTalon.h"
#include "camera/sensors/IMX590/CImageSensorIMX590.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/calibration/eeprom_device.h"
#include "sim/devices/camera/projector/talon_chip.h"
#include "sim/devices/camera/sensor/tof_sensor.h"
#include "tests/lumen/illumination/tof_chain/tof_frames.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using tof_bytes::Le16;
using tof_bytes::Le32;
using tof_frames::FrameDone;
using tof_frames::Header;
using tof_frames::Metadata;

// The filter as the sequencer sees it: a timer that records what it was asked, a clock the test
// moves, and the frame's projector section.
class Port final : public TofCapturePort {
public:
    bool FSyncTimerHold() override { return hasTimer; }
    bool FSyncTimerRunning() override { return running; }
    void FSyncTimerStop() override {
        running = false;
        calls.push_back("stop");
    }
    uint32_t FSyncTimerStart(uint32_t periodNs) override {
        if (running) {
            return 0xFFFFFFFF;
        }
        running = true;
        periods.push_back(periodNs);
        return 0;
    }
    uint64_t TimeCodeNow() override { return now; }
    uint64_t FSyncInterruptTime() override { return interrupt; }
    bool FilterStopping() override { return stopping; }
    int32_t FrameCount() override { return frames; }
    int SensorConfigIndex() override { return 4; }
    std::span<uint8_t> TemperatureSection() override { return section; }
    uint32_t DebugFlags() override { return 0; }
    void FrameStatusSet(uint32_t bits) override { status |= bits; }
    void FrameRateApplied(uint32_t rate) override { applied = rate; }
    int LinkReceiverReset() override {
        calls.push_back("phy reset");
        return 0;
    }
    int LinkReceiverTrain() override {
        calls.push_back("train");
        return 0;
    }
    void WaitTicks(uint32_t ticks) override { calls.push_back("wait " + std::to_string(ticks)); }

    bool hasTimer = true;
    bool running = false;
    bool stopping = false;
    uint64_t now = 0;
    uint64_t interrupt = 0;
    int32_t frames = 0;
    uint32_t status = 0;
    uint32_t applied = 0;
    std::vector<uint32_t> periods;
    std::vector<std::string> calls;
    std::vector<uint8_t> section = std::vector<uint8_t>(64);
};

sCIspTofFrameConfig Frame(uint8_t salt, uint16_t pulses = 25000) {
    sCIspTofFrameConfig f{};
    for (size_t s = 0; s < 144; s++) {
        f.bank.spots.spx[s] = static_cast<uint8_t>(7 * (s % 12) + 2);
        f.bank.spots.spy[s] = static_cast<uint8_t>(9 * (s / 12) + 5);
    }
    f.bank.spots.refSpx[0] = 10;
    f.bank.spots.refSpx[1] = 139;
    f.bank.tableBytes[0] = salt;
    f.global.pri.entries[0][1] = 48;
    f.global.pri.entries[0][2] = static_cast<uint8_t>(pulses);
    f.global.pri.entries[0][3] = static_cast<uint8_t>(pulses >> 8);
    // Four modulation cycles a frame, half of them exposed.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&f);
    for (const auto& [at, value] :
         {std::pair<size_t, uint32_t>{sCIspTofFrameConfig::kTotalPulses, 4u * pulses},
          {sCIspTofFrameConfig::kExposurePulses, 2u * pulses}}) {
        for (int i = 0; i < 4; i++) {
            bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    return f;
}

class TofRuntimeTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        std::vector<sim::Line*> supplies = m_board.Supplies();
        supplies.erase(supplies.begin() + 3);
        m_model = std::make_unique<sim::camera::TofSensor>(m_clock, supplies, &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(CImageSensorIMX590::kAddress, *m_model);
        m_bus->Attach(CImageSensorIMX590::kEepromAddress, m_eeprom);
        m_sensor.reset(static_cast<CImageSensorIMX590*>(
            CImageSensorIMX590::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0)));
        ASSERT_NE(m_sensor, nullptr);
        ASSERT_EQ(m_sensor->PowerOn(), 0);
        ASSERT_EQ(m_sensor->ConfigSet(4), 0);
        ASSERT_EQ(m_sensor->FullLinkTraining(), 0);
        m_calibration.assign(CImageSensorIMX590::kCalibrationImageSize, 0xFF);
        m_calibration[4] = 10;  // the older coefficients: each bank's own laser intensity
        ASSERT_EQ(m_sensor->TofSetExternalNVM(m_calibration.data(), m_calibration.size()), 0);

        m_laserBus = std::make_unique<sensor_rig::DirectBus>();
        m_laserBus->Attach(sim::camera::TalonChip::kAddress, m_chip);
        m_laserBus->Attach(0x34, m_neighbours.ovp);
        m_laserBus->Attach(0x10, m_neighbours.power);
        m_laserBus->Attach(0x51, m_neighbours.memory);
        m_laser.reset(CStrobeTalon::IsAttached(m_laserBus.get(), "Talon", nullptr, 0));
        ASSERT_NE(m_laser, nullptr);
        m_laser->SetLEDType(eFlashLEDType::TimeOfFlightEmitter, 0);
        m_laser->AllowOn();
        m_chip.SetNtcDegrees(30.0);

        m_seq = std::make_unique<CTofSequencer>();
        ASSERT_EQ(m_seq->TofFrameSeqInit(m_sensor.get(), true, m_laser.get(), nullptr, &m_port), 0);
    }
    void TearDown() override {
        m_seq.reset();
        m_laser.reset();
        m_laserBus.reset();
        m_sensor.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }

    // Four frames, one a bank, played in a loop and programmed on the sensor.
    void FourBanks(uint16_t pulses = 25000) {
        for (uint8_t bank = 0; bank < 4; bank++) {
            const sCIspTofBankCommandParams params{bank, 4, 1, 0, 0};
            const sCIspTofFrameConfig f = Frame(bank, pulses);
            ASSERT_EQ(m_seq->TofFrameSeqAddFrame(&params, &f, bank, false), 0);
        }
        sCIspTofFrameSequences s{};
        s.count = 1;
        s.contextCount = 4;
        s.sequences[0].last[0] = 3;
        s.sequences[0].repeat[0] = 1;
        ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&s), 0);
        ASSERT_EQ(m_seq->TofFrameSeqConfigureHW(), 0);
    }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    sim::calibration::EepromDevice m_eeprom{0x4000, false};
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<sim::camera::TofSensor> m_model;
    std::unique_ptr<CImageSensorIMX590> m_sensor;
    std::vector<uint8_t> m_calibration;
    sim::camera::TalonChip m_chip;
    sim::camera::TofLaserNeighbours m_neighbours;
    std::unique_ptr<sensor_rig::DirectBus> m_laserBus;
    std::unique_ptr<CStrobeTalon> m_laser;
    Port m_port;
    std::unique_ptr<CTofSequencer> m_seq;
};

// A frame in step gets the configuration it was captured with; one out of step is marked and
// tolerated once, and a second in a row starts the bank cycle over.
TEST_F(TofRuntimeTest, TheBlockCarriesTheFrameInStepAndTwoMismatchesResynchronise) {
    FourBanks();
    for (int i = 0; i < 4; i++) {  // a cycle: each bank's configuration was reported once
        ASSERT_EQ(FrameDone(*m_seq, 98), 0);
    }
    ASSERT_NE(m_seq->lastFrame, nullptr);
    const uint8_t bank = static_cast<uint8_t>(m_seq->lastFrame->frameId);

    Metadata m = Header(static_cast<uint16_t>(m_seq->lastFrame->frameId), 98, 7);
    const sCIspTofFrameConfig expected = m_seq->metadataCfg[bank];
    ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(m, tof_meta::kHeaderBytes), 0);
    const uint8_t* block = m.data() + tof_meta::kHeaderBytes;
    EXPECT_EQ(Le32(block + tof_meta::kVersion), tof_meta::kBlockVersion);
    EXPECT_EQ(block[tof_meta::kBank], bank);
    EXPECT_EQ(block[tof_meta::kLayout], 1);
    EXPECT_EQ(Le16(block + tof_meta::kPll), m_seq->pllMultiplier);
    EXPECT_EQ(Le16(block + tof_meta::kReprogram), m_seq->bankReprogramCount[bank]);
    // The configuration whole, but for the laser's intensity as read back.
    EXPECT_EQ(std::memcmp(block + tof_meta::kConfig, &expected, tof_meta::kLaserIntensity), 0);
    EXPECT_EQ(Le32(block + tof_meta::kConfig + sCIspTofFrameConfig::kTotalPulses), 100000u);
    EXPECT_EQ(block[tof_meta::kConfig + offsetof(sCIspTofFrameConfig, bank.tableBytes)], bank)
        << "the bank's own frame";

    // A bank whose laser is dark reports no intensity.
    m_seq->bankLaserEnable[m_seq->lastFrame->frameId] = 0;
    Metadata dark = Header(static_cast<uint16_t>(m_seq->lastFrame->frameId), 98, 8);
    ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(dark, tof_meta::kHeaderBytes), 0);
    EXPECT_EQ(
        Le16(dark.data() + tof_meta::kHeaderBytes + tof_meta::kConfig + tof_meta::kLaserIntensity),
        0);

    const uint8_t countdown = m_seq->tbcCountdown;
    Metadata wrong = Header(0x7777, 98, 9);
    ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(wrong, tof_meta::kHeaderBytes), 0);
    EXPECT_EQ(Le32(wrong.data() + tof_meta::kHeaderBytes), 0u) << "marked out of step";
    EXPECT_FALSE(m_seq->firstFrameFlag);
    EXPECT_EQ(m_seq->tbcCountdown, static_cast<uint8_t>((countdown + 3) % 4))
        << "one mismatch only moves the cycle on";
    Metadata again = Header(0x7777, 98, 10);
    ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(again, tof_meta::kHeaderBytes), 0);
    // Resynchronised to a cycle's start (tbcCount - 1), then this frame's own step.
    EXPECT_EQ(m_seq->tbcCountdown, m_seq->tbcCount - 2);
    Metadata back = Header(static_cast<uint16_t>(m_seq->lastFrame->frameId), 98, 11);
    ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(back, tof_meta::kHeaderBytes), 0);
    EXPECT_TRUE(m_seq->firstFrameFlag);
    EXPECT_EQ(Le32(back.data() + tof_meta::kHeaderBytes), tof_meta::kBlockVersion);
}

// The laser's two temperatures reach the frame's section in fixed point, and a laser held off for
// heat flags the frame; an unreadable laser reports no temperature, never a cool one.
TEST_F(TofRuntimeTest, TheLasersTemperaturesReachTheFramesSection) {
    FourBanks();
    m_laser->LEDTorchControl(0);
    m_port.frames = 20;
    ASSERT_EQ(FrameDone(*m_seq, 98), 0);
    EXPECT_EQ(Le32(m_port.section.data()), tof_meta::kTemperatureTag);
    const auto ntc = static_cast<int32_t>(Le32(m_port.section.data() + tof_meta::kTemperatureA));
    EXPECT_NEAR(ntc / 32.0, 30.0, 1.0);
    EXPECT_EQ(m_port.status, 0u);

    m_chip.SetNtcDegrees(75.0);
    ASSERT_EQ(FrameDone(*m_seq, 98), 0);
    EXPECT_NE(m_port.status & tof_meta::kFrameStatusOverTemperature, 0u);

    m_port.status = 0;
    m_chip.SetNack(true);
    ASSERT_EQ(FrameDone(*m_seq, 98), 0);
    const auto none = static_cast<int32_t>(Le32(m_port.section.data() + tof_meta::kTemperatureA));
    EXPECT_LT(none / 32.0, -100.0) << "no reading is reported as none";
    m_chip.SetNack(false);
}

// A frame whose metadata did not come still reads the laser's temperature: a module past its
// cut-off darkens the laser and flags the frame.
TEST_F(TofRuntimeTest, AFrameWithoutMetadataStillCutsTheLaserOffWhenHot) {
    FourBanks();
    m_laser->LEDTorchControl(0);
    ASSERT_EQ(FrameDone(*m_seq, 98), 0);
    ASSERT_TRUE(m_chip.Emitting());
    m_chip.SetNtcDegrees(75.0);
    ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone({}, tof_meta::kHeaderBytes), 0);
    EXPECT_TRUE(m_laser->ThermalOff());
    EXPECT_FALSE(m_chip.Emitting());
    EXPECT_NE(m_port.status & tof_meta::kFrameStatusOverTemperature, 0u);
}

// The self-test's frames read the laser too: one left lit while the module heats past its cut-off
// goes dark and the frame is flagged.
TEST_F(TofRuntimeTest, ASelfTestFrameCutsALitLaserOffWhenHot) {
    ASSERT_EQ(m_sensor->ConfigSet(11), 0);
    ASSERT_TRUE(m_seq->IsDnlActive());
    ASSERT_EQ(m_laser->TofSetLaserIntensity(100), 0);
    m_laser->LEDTorchControl(0);
    Metadata cool = Header(0xCC00, 98, 0);
    ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(cool, tof_meta::kHeaderBytes), 0);
    ASSERT_TRUE(m_chip.Emitting());
    m_chip.SetNtcDegrees(75.0);
    Metadata hot = Header(0xCC00, 98, 0);
    ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(hot, tof_meta::kHeaderBytes), 0);
    EXPECT_TRUE(m_laser->ThermalOff());
    EXPECT_FALSE(m_chip.Emitting());
    EXPECT_NE(m_port.status & tof_meta::kFrameStatusOverTemperature, 0u);
}

// Each self-test frame is counted while the sensor reports the test going on; every hundredth
// moves to the next configuration, 3 wrapping to 0.
TEST_F(TofRuntimeTest, SelfTestFramesAdvanceTheConfigurationEveryHundred) {
    ASSERT_EQ(m_sensor->ConfigSet(11), 0);
    ASSERT_TRUE(m_seq->IsDnlActive());
    m_sensor->SpecialFn(9, 1, 0, 0);  // the test goes on
    m_seq->dnlConfigIndex = 3;
    for (int i = 0; i < 99; i++) {
        Metadata m = Header(0xCC03, 98, 0);
        ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(m, tof_meta::kHeaderBytes), 0);
        ASSERT_EQ(m_seq->dnlIndexHold, 1);
        if (i == 0) {
            const uint8_t* block = m.data() + tof_meta::kHeaderBytes;
            EXPECT_EQ(Le16(block + tof_meta::kConfig), tof_meta::kDnlConfigVersion);
            EXPECT_EQ(block[tof_meta::kBank], 3);
            EXPECT_EQ(Le16(block + tof_meta::kReprogram), 0);
        }
    }
    // A frame of another configuration is not the test's.
    Metadata other = Header(0xCC01, 98, 0);
    ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(other, tof_meta::kHeaderBytes), 0);
    EXPECT_EQ(m_seq->dnlFrameCount, 99u);
    Metadata last = Header(0xCC03, 98, 0);
    ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(last, tof_meta::kHeaderBytes), 0);
    EXPECT_EQ(m_seq->dnlConfigIndex, 0);
    EXPECT_EQ(m_seq->dnlIndexHold, 0);
    EXPECT_EQ(m_seq->dnlFrameCount, 0u);

    m_sensor->SpecialFn(9, 0, 0, 0);  // the test is over: the index holds
    Metadata held = Header(0xCC00, 98, 0);
    ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(held, tof_meta::kHeaderBytes), 0);
    EXPECT_EQ(m_seq->dnlIndexHold, 1);
    EXPECT_EQ(m_seq->dnlConfigIndex, 0);

    // The frame-sync step re-arms at 200 ms less the time since the interrupt.
    m_port.interrupt = 600;
    m_port.now = 600 + 6000;  // 1 ms later
    m_seq->TofOnFakeFSyncTimer();
    ASSERT_EQ(m_port.periods.size(), 1u);
    EXPECT_EQ(m_port.periods[0], 199000000u);
}

// Under the internal trigger each frame start arms the timer for the rest of the delay; a frame
// start handled after the delay ran out triggers the next frame at once rather than seconds later.
TEST_F(TofRuntimeTest, TheNextBurstWaitsForTheRestOfTheDelay) {
    FourBanks();
    m_seq->fakeFSyncDelay = 5000000;  // 5 ms
    m_seq->tofFrameRate = 8192;       // 32 a second: the laser powers up before each burst
    m_seq->laserPowerUpTime = 300000;
    // The sensor asks for a new timer at the first frame of its bank cycle.
    m_sensor->SpecialFn(0, 0, 0, 0);
    ASSERT_EQ(m_sensor->StreamingStart(), 0);
    m_clock.AdvanceTo(m_clock.now() + m_model->TofFramePeriod() / 4);
    if (!m_sensor->shouldReconfigureFSyncTimer()) {
        GTEST_SKIP() << "the model's bank counter is not at a cycle's start here";
    }
    const struct {
        uint64_t spentTicks;
        uint32_t period;
    } cases[] = {
        {600, 5000000 - 2 * 100000 - 300000},  // 100 us spent, counted twice
        {6 * 2500, 0},                         // 2.5 ms: the delay is spent
        {6 * 10000, 0},                        // past it: at once, not after a wrapped delay
    };
    for (const auto& c : cases) {
        m_port.running = false;
        m_port.periods.clear();
        m_port.now = 1000 + c.spentTicks;
        ASSERT_EQ(m_seq->ScheduleNextBurst(1000, false), 0);
        EXPECT_EQ(m_seq->burstTimestamp, 1000u);
        ASSERT_EQ(m_port.periods.size(), 1u) << c.spentTicks;
        EXPECT_EQ(m_port.periods[0], c.period) << c.spentTicks;
    }
    m_port.periods.clear();
    m_port.running = true;
    ASSERT_EQ(m_seq->ScheduleNextBurst(2000, true), 0);
    ASSERT_EQ(m_port.periods.size(), 1u);
    EXPECT_EQ(m_port.periods[0], 10u) << "an immediate burst stops the timer and starts it anew";

    m_port.hasTimer = false;
    m_port.periods.clear();
    ASSERT_EQ(m_seq->ScheduleNextBurst(3000, true), 0);
    EXPECT_TRUE(m_port.periods.empty()) << "without a timer nothing is armed";
}

// After a side-band error the next trigger comes a bank cycle later; not during the self-test, a
// compliance mode or a stop.
TEST_F(TofRuntimeTest, ASideBandErrorWaitsABankCycle) {
    ASSERT_EQ(m_seq->TofSidebandErrorRecovery(), 0u);
    ASSERT_EQ(m_port.periods.size(), 1u);
    EXPECT_EQ(m_port.periods[0], 33333333u) << "no sequence: a frame at 30 a second";

    FourBanks(2500);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(FrameDone(*m_seq, 98), 0);
    }
    m_port.periods.clear();
    ASSERT_EQ(m_seq->TofSidebandErrorRecovery(), 0u);
    ASSERT_EQ(m_port.periods.size(), 1u);
    // 10000 pulses of 48 clocks at 1.2 GHz, four frames a cycle: 1.6 ms.
    EXPECT_EQ(m_seq->tbcCount, 4);
    EXPECT_NEAR(m_port.periods[0], 1600000.0, 10.0);

    m_port.periods.clear();
    m_port.stopping = true;
    EXPECT_EQ(m_seq->TofSidebandErrorRecovery(), 0u);
    m_port.stopping = false;
    m_seq->complianceMode = 3;
    EXPECT_EQ(m_seq->TofSidebandErrorRecovery(), 0u);
    EXPECT_TRUE(m_port.periods.empty());
}

// A compliance mode with no frame to play is refused rather than programming nothing.
TEST_F(TofRuntimeTest, ACompliancModeWithoutFramesDoesNotStart) {
    m_seq->complianceMode = 45;
    EXPECT_EQ(m_seq->TofStartInternalFSyncTimer(), 1);
}

// The link's recovery: the module link down, the receiver reset and retrained, the link up and
// the stream started again, in that order; nothing while the filter stops.
TEST_F(TofRuntimeTest, TheLinkIsRecoveredInOrder) {
    m_port.stopping = true;
    m_seq->TofAlidadRecover();
    EXPECT_TRUE(m_port.calls.empty());
    m_port.stopping = false;
    m_sensor->SpecialFn(0, 1, 0, 0);  // external frame sync: no timer afterwards
    m_seq->TofAlidadRecover();
    const std::vector<std::string> expected{"phy reset", "wait 2", "train", "wait 20"};
    EXPECT_EQ(m_port.calls, expected);
    EXPECT_TRUE(m_sensor->IsStreamingGet());
}

// The laser and the sensor are switched off after the frame when the filter asks for it, and the
// frame-sync handler powers them up again for the next burst.
TEST_F(TofRuntimeTest, PowerRequestsAreServedAfterTheFrame) {
    FourBanks();
    m_laser->LEDTorchControl(0);
    ASSERT_TRUE(m_laser->IsPowerOn());
    m_seq->laserOffRequest = true;
    ASSERT_EQ(FrameDone(*m_seq, 98), 0);
    EXPECT_FALSE(m_seq->laserOffRequest);
    EXPECT_FALSE(m_laser->IsPowerOn());
    m_seq->sensorOffRequest = true;
    ASSERT_EQ(FrameDone(*m_seq, 98), 0);
    EXPECT_FALSE(m_sensor->ModulePowered());

    // The next burst's trigger brings both back: the sensor configured and streaming again, the
    // laser powered with its bank's intensity.
    m_seq->laserPowerCycle = true;
    m_sensor->SpecialFn(0, 0, 0, 0);
    m_seq->TofOnFakeFSyncTimer();
    EXPECT_TRUE(m_sensor->ModulePowered());
    EXPECT_TRUE(m_sensor->IsStreamingGet());
    EXPECT_FALSE(m_seq->sensorReprogram);
    EXPECT_TRUE(m_laser->IsPowerOn());
}

// ---- The earlier capture family's rules ---------------------------------------------------------

class TofFamilyTest : public TofRuntimeTest {
protected:
    // The sequencer started again under a family's rules.
    void Family(TofFamily family) {
        m_seq = std::make_unique<CTofSequencer>();
        ASSERT_EQ(
            m_seq->TofFrameSeqInit(m_sensor.get(), true, m_laser.get(), nullptr, &m_port, family),
            0);
        ASSERT_EQ(m_seq->Early(), family == TofFamily::kEarly);
    }
    void AddFourFrames() {
        for (uint8_t bank = 0; bank < 4; bank++) {
            const sCIspTofBankCommandParams params{bank, 4, 1, 0, 0};
            const sCIspTofFrameConfig f = Frame(bank);
            ASSERT_EQ(m_seq->TofFrameSeqAddFrame(&params, &f, bank, false), 0);
        }
    }
    static sCIspTofFrameSequences FourFrameLoop() {
        sCIspTofFrameSequences s{};
        s.count = 1;
        s.contextCount = 4;
        s.sequences[0].last[0] = 3;
        s.sequences[0].repeat[0] = 1;
        return s;
    }
};

// The earlier family counts no self-test frame while no sequence is configured, yet still reads
// the laser's temperature, so a hot laser goes dark; with a sequence the self-test frame is taken
// after the frame's own step.
TEST_F(TofFamilyTest, TheEarlierFamilyTakesSelfTestFramesOnlyAfterASequencesStep) {
    const struct {
        TofFamily family;
        uint32_t countedWithoutSequence;
    } rows[] = {{TofFamily::kCurrent, 1}, {TofFamily::kEarly, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.family == TofFamily::kEarly ? "earlier family" : "current family");
        Family(row.family);
        m_chip.SetNtcDegrees(30.0);
        sProjectorTemperature cool{};
        m_laser->ProjectorTemperatureReadGet(&cool);  // a cool reading lifts the last cut-off
        ASSERT_FALSE(m_laser->ThermalOff());
        ASSERT_EQ(m_sensor->ConfigSet(11), 0);
        ASSERT_TRUE(m_seq->IsDnlActive());
        m_sensor->SpecialFn(9, 1, 0, 0);  // the test goes on
        ASSERT_EQ(m_laser->TofSetLaserIntensity(100), 0);
        m_laser->LEDTorchControl(0);
        ASSERT_TRUE(m_chip.Emitting());
        m_chip.SetNtcDegrees(75.0);
        Metadata hot = Header(0xCC00, 98, 0);
        ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(hot, tof_meta::kHeaderBytes), 0);
        EXPECT_FALSE(m_chip.Emitting()) << "the cut-off holds through the self-test";
        EXPECT_EQ(m_seq->dnlFrameCount, row.countedWithoutSequence);
    }
    // The earlier family with a sequence: the frame's step, then the self-test frame.
    m_chip.SetNtcDegrees(30.0);
    AddFourFrames();
    sCIspTofFrameSequences s = FourFrameLoop();
    ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&s), 0);
    ASSERT_TRUE(m_seq->sequenceConfigured);
    const sCIspTofFrameSeqHeader* before = m_seq->nextFrame;
    Metadata m = Header(0xCC00, 98, 0);
    ASSERT_EQ(m_seq->TofFrameSeqOnFrameDone(m, tof_meta::kHeaderBytes), 0);
    EXPECT_EQ(m_seq->lastFrame, before) << "the sequence moved on";
    EXPECT_EQ(m_seq->dnlFrameCount, 1u);
    EXPECT_EQ(Le16(m.data() + tof_meta::kHeaderBytes + tof_meta::kConfig),
              tof_meta::kDnlConfigVersion);
}

// The earlier family configures a description at once even while the sensor streams, keeps the
// bias loop's debug flags, starts under the timer's trigger, and has neither the burst scheduling,
// the recoveries after a side-band error or a lost link, nor the per-bank laser enable.
TEST_F(TofFamilyTest, TheEarlierFamilyConfiguresAtOnceAndHasNoBurstsOrRecoveries) {
    const struct {
        TofFamily family;
        uint32_t fsyncMode;
        bool configuredAtOnce;
        uint32_t debugFlagsAfter;
        size_t timerStarts;  // a burst and a side-band recovery
        bool linkRecovered;
        uint8_t bankEnabledAfterOverride;
    } rows[] = {
        {TofFamily::kCurrent, 2, false, 0x20, 2, true, 0},
        {TofFamily::kEarly, 1, true, 0x20, 0, false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.family == TofFamily::kEarly ? "earlier family" : "current family");
        m_port = {};
        Family(row.family);
        EXPECT_EQ(m_seq->internalFSyncMode, row.fsyncMode);
        AddFourFrames();
        m_sensor->SpecialFn(0, 1, 0, 0);  // external frame sync: the timer stays the test's
        ASSERT_EQ(m_sensor->StreamingStart(), 0);
        m_seq->vbdDebugFlags = 0x20;
        sCIspTofFrameSequences s = FourFrameLoop();
        ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&s), 0);
        EXPECT_EQ(m_seq->sequenceConfigured, row.configuredAtOnce);
        EXPECT_EQ(m_seq->configureNewSequenceState, row.configuredAtOnce ? 0u : 1u);
        EXPECT_EQ(m_seq->vbdDebugFlags, row.debugFlagsAfter) << "not configured yet, or kept";
        m_port.periods.clear();
        m_port.running = false;
        ASSERT_EQ(m_seq->ScheduleNextBurst(0, true), 0);
        m_port.running = false;
        EXPECT_EQ(m_seq->TofSidebandErrorRecovery(), 0u);
        EXPECT_EQ(m_port.periods.size(), row.timerStarts);
        m_port.calls.clear();
        m_seq->TofAlidadRecover();
        EXPECT_EQ(!m_port.calls.empty(), row.linkRecovered);
        // The per-bank laser enable is the current family's alone.
        EXPECT_EQ(m_seq->SetTofBankOverride(0, 0), 0);
        EXPECT_EQ(m_seq->bankLaserEnable[2], row.bankEnabledAfterOverride);
        ASSERT_EQ(m_sensor->StreamingStop(), 0);
    }
}

// The earlier family applies a new clock set whole at the next frame done: the streaming sensor
// is stopped, set to the new multiplier and streams again; its frame durations follow the
// sensor's multiplier at every call.
TEST_F(TofFamilyTest, TheEarlierFamilyAppliesAClockSetWholeAndReadsThePllAtEachCall) {
    Family(TofFamily::kEarly);
    AddFourFrames();
    sCIspTofFrameSequences s = FourFrameLoop();
    ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&s), 0);
    ASSERT_EQ(m_sensor->StreamingStart(), 0);
    const uint32_t words[9] = {700, 40, 56, 40, 56, 40, 56, 40, 56};
    ASSERT_EQ(m_seq->TofCurrAgileFreqArraySet(0, words, 9), 0);
    EXPECT_NE(m_sensor->SpecialFn(8, 0, 0, 0), 700) << "a streaming sensor waits for the frame";
    ASSERT_EQ(FrameDone(*m_seq, 98), 0);
    EXPECT_EQ(m_sensor->SpecialFn(8, 0, 0, 0), 700);
    EXPECT_EQ(m_seq->agileUpdateState, 0u) << "applied in one frame done";
    EXPECT_TRUE(m_sensor->IsStreamingGet());
    const auto* frame = reinterpret_cast<const sCIspTofFrameSeqFrame*>(m_seq->lastFrame);
    EXPECT_EQ(frame->host.global.pri.entries[0][1], 40) << "re-timed";

    sCIspTofPriModulation m{};
    m.entries[0][1] = 48;
    m.entries[0][2] = 100;
    m_sensor->TofPllVtMpySet(800, false);
    const float at800 = m_seq->TofGetFrameDuration(1000, m, 0, 0, false);
    m_sensor->TofPllVtMpySet(400, false);
    EXPECT_NEAR(m_seq->TofGetFrameDuration(1000, m, 0, 0, false), 2 * at800, at800 * 1e-5);
}

// The frame-sync step of the earlier family powers a laser that was switched off between bursts
// only at the burst rates (32 and 4 a second); the current family at any rate.
TEST_F(TofFamilyTest, TheEarlierFamilyPowerCyclesTheLaserOnlyAtTheBurstRates) {
    const struct {
        TofFamily family;
        uint32_t rate;
        bool powered;
    } rows[] = {
        {TofFamily::kCurrent, 30720, true},
        {TofFamily::kEarly, 30720, false},
        {TofFamily::kEarly, 8192, true},
        {TofFamily::kEarly, 1024, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        Family(row.family);
        m_laser->PowerOff();
        ASSERT_FALSE(m_laser->IsPowerOn());
        m_seq->laserPowerCycle = true;
        m_seq->tofFrameRate = row.rate;
        m_sensor->SpecialFn(0, 1, 0, 0);
        m_seq->TofOnFakeFSyncTimer();
        EXPECT_EQ(m_laser->IsPowerOn(), row.powered);
    }
}

}  // namespace
