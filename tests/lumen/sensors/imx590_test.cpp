// The time-of-flight driver found, configured, trained and streamed against the sensor model on
// channel 0, with its transmitter banks, calibration image and health check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/common/util/CDebugUtility.h"
#include "camera/sensors/IMX590/CImageSensorIMX590.h"
#include "camera/sensors/data/imx590_settings.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "kfx/testing/SharedMemoryHost.h"
#include "sim/devices/camera/calibration/eeprom_device.h"
#include "sim/devices/camera/sensor/tof_sensor.h"
#include "tests/lumen/sensors/program/sensor_table_rows.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;
using sim::camera::TofSensor;

// A bank image whose spots sit on the grid with the spacing the engine needs.
sCIspTofBankConfig ValidBank(uint8_t salt) {
    return SensorTableTofBank(salt);
}

class Imx590Test : public kfx::testing::FrameworkTest {
protected:
    // The depth module has no rail at the rig's fourth supply entry, which its power sequence
    // leaves alone.
    std::vector<sim::Line*> Supplies() {
        std::vector<sim::Line*> lines = m_board.Supplies();
        lines.erase(lines.begin() + 3);
        return lines;
    }

    void SetUp() override {
        FrameworkTest::SetUp();
        SetRegisters(&m_receiverLink);
        m_model = std::make_unique<TofSensor>(m_clock, Supplies(), &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(CImageSensorIMX590::kAddress, *m_model);
        m_bus->Attach(CImageSensorIMX590::kEepromAddress, m_eeprom);
        m_calibration.assign(CImageSensorIMX590::kCalibrationImageSize, 0xFF);
    }
    void TearDown() override {
        m_sensor.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }

    CImageSensorIMX590* Probe(const sSensorModuleDeviceData* data = nullptr) {
        CImageSensor* found =
            CImageSensorIMX590::IsAttached(m_bus.get(), "CH0Sensor", nullptr, data, 0, 0);
        m_sensor.reset(found);
        return static_cast<CImageSensorIMX590*>(found);
    }
    // Probed, powered, configured, trained and given its calibration image.
    CImageSensorIMX590* Ready(int config) {
        CImageSensorIMX590* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        if (sensor == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(sensor->PowerOn(), 0);
        EXPECT_EQ(sensor->ConfigSet(config), 0);
        EXPECT_EQ(sensor->FullLinkTraining(), 0);
        EXPECT_EQ(sensor->TofSetExternalNVM(m_calibration.data(), m_calibration.size()), 0);
        return sensor;
    }
    // Banks 0-3 played in turn, each of `total` pulses over a modulation table of 25000 pulses at
    // 48 clocks and 5000 at 60 (or `subFrames` sub-frames at those intervals), at the pulse clock
    // of PLL multiplier `multiplier`.
    void PulsedBanks(CImageSensorIMX590& sensor, uint32_t total, uint8_t subFrames,
                     uint16_t multiplier) {
        for (uint8_t bank = 0; bank < 4; bank++) {
            sCIspTofBankConfig image = ValidBank(bank);
            auto* pulses = reinterpret_cast<uint8_t*>(&image) + 1592;
            for (int i = 0; i < 4; i++) {
                pulses[i] = static_cast<uint8_t>(total >> (24 - 8 * i));
            }
            const sCIspTofBankCommandParams params{bank, 4, 1, 0, 0};
            bool changed = false;
            ASSERT_EQ(sensor.TofBankConfigSet(&params, &changed, &image), 0);
        }
        const sCIspTofTransmitterBankContext sequence{{0, 1, 2, 3, 0}};
        ASSERT_EQ(sensor.TofTbcSeqSet(&sequence), 0);
        sCIspTofGlobalConfig global{};
        global.pri.countLess1 = 1;
        const uint8_t entries[2][4] = {{0, 48, 25000 >> 8, 25000 & 0xFF},
                                       {0, 60, 5000 >> 8, 5000 & 0xFF}};
        std::memcpy(global.pri.entries, entries, sizeof entries);
        global.subFrames = subFrames;
        bool changed = false;
        ASSERT_EQ(sensor.TofGlobalConfigSet(&global, &changed, 1u << 5 | 1u << 9), 0);
        sensor.TofPllVtMpySet(multiplier, true);
    }
    size_t WindowWrites() const {
        return static_cast<size_t>(
            std::count_if(m_model->log().begin(), m_model->log().end(), [](const auto& w) {
                return w.address >= TofSensor::kBankWindow &&
                       w.address < TofSensor::kBankWindow + TofSensor::kBankBytes;
            }));
    }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    // The receiver link whose lane status a self-test load's training watches.
    sensor_rig::DepthReceiverLink m_receiverLink;
    sim::calibration::EepromDevice m_eeprom{0x4000, false};
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<TofSensor> m_model;
    std::unique_ptr<CImageSensor> m_sensor;
    std::vector<uint8_t> m_calibration;
};

TEST_F(Imx590Test, ProbeFindsTheSensorAndDeclinesOthers) {
    CImageSensorIMX590* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x590u);
    EXPECT_EQ(sensor->RevisionGet(), CImageSensorIMX590::kES2);
    EXPECT_TRUE(sensor->IsSensorKind4());
    EXPECT_EQ(sensor->TofPllVtMpyGet(), 0x012C) << "read back at construction";

    sSensorModuleDeviceData data{};
    data.sensorId = 0x403;
    EXPECT_EQ(Probe(&data), nullptr) << "module data of another sensor";

    m_model->FaultSet(ImageSensor::Fault::NoAcknowledge);
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh()) << "an absent sensor is left unpowered";
}

TEST_F(Imx590Test, ProbeDeclinesAnotherChipId) {
    sim::camera::ImageSensorProfile other = sim::camera::kImx590Profile;
    other.chipId = 0x0591;
    m_model = std::make_unique<TofSensor>(m_clock, Supplies(), &m_board.Clock(), other);
    m_bus->Attach(CImageSensorIMX590::kAddress, *m_model);
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh()) << "a sensor that is not ours is left unpowered";
}

// Each configuration whose lists set the frame timing streams on the model at the period that
// the driver reports, within one line.
TEST_F(Imx590Test, FramePeriodOfEachConfigurationOnTheModel) {
    for (const int config : {0, 2, 3, 4, 5, 12, 13}) {
        SCOPED_TRACE(config);
        CImageSensorIMX590* sensor = Ready(config);
        ASSERT_NE(sensor, nullptr);
        sensor->SpecialFn(0, 0, 0, 0);  // the sensor's own timing
        ASSERT_EQ(sensor->StreamingStart(), 0);
        const sCImageSensorConfig& c = *sensor->ConfigGet(config);
        const double line = 1e9 * c.lineLength / c.pixelClock;
        const double expected = line * c.frameLength;
        m_clock.AdvanceTo(m_clock.now() + static_cast<sim::Time>(3 * expected));
        const auto& frames = m_model->tofFrames();
        ASSERT_GE(frames.size(), 3u);
        const double measured =
            static_cast<double>(frames[frames.size() - 1].start - frames[frames.size() - 2].start);
        EXPECT_NEAR(measured, expected, line);
        EXPECT_NEAR(sensor->FrameTimeGet() * 1000.0, expected, line);
        sensor->StreamingStop();
        EXPECT_FALSE(m_model->TofStreaming());
        sensor->PowerOff();
    }
}

// The four banks written with the engine's check, the sequence set, and the frames that follow
// run through the banks in order with their count and temperature.
TEST_F(Imx590Test, StreamsTheFourBanksInOrder) {
    CImageSensorIMX590* sensor = Ready(4);
    ASSERT_NE(sensor, nullptr);
    for (uint8_t bank = 0; bank < 4; bank++) {
        const sCIspTofBankConfig image = ValidBank(bank);
        const sCIspTofBankCommandParams params{bank, 4, 1, 0, 0};
        bool changed = false;
        ASSERT_EQ(sensor->TofBankConfigSet(&params, &changed, &image), 0);
        EXPECT_TRUE(changed);
        EXPECT_EQ(std::memcmp(m_model->Bank(bank).data(), &image, sizeof(image)), 0);
    }
    const sCIspTofTransmitterBankContext sequence{{0, 1, 2, 3, 0}};
    ASSERT_EQ(sensor->TofTbcSeqSet(&sequence), 0);
    m_model->TemperatureSet(37);
    sensor->SpecialFn(0, 0, 0, 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    m_clock.AdvanceTo(m_clock.now() + 6 * m_model->TofFramePeriod());
    const auto& frames = m_model->tofFrames();
    ASSERT_GE(frames.size(), 6u);
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(frames[i].bank, i % 4);
        EXPECT_EQ(frames[i].count, i);
        EXPECT_EQ(frames[i].temperatureCode, 37);
    }
    EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), 0.0f);
}

// Under the free-running trigger each frame lasts as long as its laser pulses: the bank's total
// over the modulation table's entries in turn, or over each sub-frame at its own entry's interval,
// at the pulse clock that the PLL multiplier scales (1.2 GHz at 800).
TEST_F(Imx590Test, FreeRunningFramesLastAsLongAsTheirPulses) {
    constexpr uint32_t kTotal = 100000;
    // Entries of 25000 pulses at 48 clocks and 5000 at 60: a cycle of 30000 pulses and 1.5e6
    // clocks; 100000 pulses are three cycles and 10000 more at 48.
    constexpr double kInTurn = 3 * 1.5e6 + 10000.0 * 48;
    const struct {
        const char* what;
        uint8_t subFrames;
        uint16_t multiplier;
        double clocks;
    } cases[] = {
        {"the entries in turn", 0, 800, kInTurn},
        {"at half the nominal multiplier", 0, 400, kInTurn},
        {"two sub-frames", 2, 800, kTotal * (48.0 + 60.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CImageSensorIMX590* sensor = Ready(4);
        ASSERT_NE(sensor, nullptr);
        PulsedBanks(*sensor, kTotal, c.subFrames, c.multiplier);
        sensor->TofSetFreeRun(true);
        sensor->SpecialFn(0, 0, 0, 0);  // the sensor's own timing
        ASSERT_EQ(sensor->StreamingStart(), 0);
        const double expected = c.clocks / 1.2 * 800 / c.multiplier;  // ns
        m_clock.AdvanceTo(m_clock.now() + static_cast<sim::Time>(5.5 * expected));
        const auto& frames = m_model->tofFrames();
        ASSERT_GE(frames.size(), 5u);
        for (size_t i = frames.size() - 4; i < frames.size(); i++) {
            EXPECT_NEAR(static_cast<double>(frames[i].start - frames[i - 1].start), expected, 1)
                << "frame " << frames[i].count;
        }
        sensor->StreamingStop();
        sensor->PowerOff();
    }
}

// Without free run each trigger starts a burst at once, a frame as long as its pulses; a trigger
// while one is under way starts none, and the next frame waits for the next trigger.
TEST_F(Imx590Test, WithoutFreeRunATriggerStartsABurstAsLongAsItsPulses) {
    CImageSensorIMX590* sensor = Ready(4);
    ASSERT_NE(sensor, nullptr);
    constexpr uint32_t kTotal = 100000;
    PulsedBanks(*sensor, kTotal, 0, 800);
    sensor->TofSetFreeRun(false);
    sensor->SpecialFn(0, 0, 0, 0);  // the sensor's own timing
    ASSERT_EQ(sensor->StreamingStart(), 0);
    const auto burst = static_cast<sim::Time>((3 * 1.5e6 + 10000.0 * 48) / 1.2);  // ns
    const auto& frames = m_model->tofFrames();
    m_clock.AdvanceTo(m_clock.now() + sim::Milliseconds(1));  // the start's own frame
    const size_t first = frames.size();
    // Triggers 30 ms apart, each well after the burst before it has ended.
    std::vector<sim::Time> triggered;
    for (int n = 0; n < 4; n++) {
        m_clock.AdvanceTo(m_clock.now() + sim::Milliseconds(30));
        triggered.push_back(m_clock.now());
        ASSERT_EQ(sensor->TriggerManualSync(), 0);
        ASSERT_EQ(frames.size(), first + triggered.size()) << "trigger " << n;
        // One more while the burst runs.
        m_clock.AdvanceTo(m_clock.now() + burst / 2);
        ASSERT_EQ(sensor->TriggerManualSync(), 0);
        EXPECT_EQ(frames.size(), first + triggered.size()) << "a second trigger in burst " << n;
    }
    for (size_t i = 0; i < triggered.size(); i++)
        EXPECT_NEAR(static_cast<double>(frames[first + i].start), static_cast<double>(triggered[i]),
                    static_cast<double>(sim::Microseconds(10)));
    sensor->StreamingStop();
    sensor->PowerOff();
}

// With a bank context that counts its frames, each trigger runs the context once: its four banks
// in order, back to back at the pace of their pulses, then nothing until the next trigger. The
// context counter says where the burst is, so the driver's own rule asks for the frame-sync timer
// at the burst's last frame alone, with sub-frames or without; a trigger during a burst starts
// none.
TEST_F(Imx590Test, ATriggerRunsTheWholeBankContextOnce) {
    for (const uint8_t subFrames : {0, 2}) {
        SCOPED_TRACE(static_cast<int>(subFrames));
        CImageSensorIMX590* sensor = Ready(4);
        ASSERT_NE(sensor, nullptr);
        PulsedBanks(*sensor, 100000, subFrames, 800);
        const sCIspTofTransmitterBankContext context{{0, 1, 2, 3, 4}};
        ASSERT_EQ(sensor->TofTbcSeqSet(&context), 0);
        sensor->TofSetFreeRun(false);
        sensor->SpecialFn(0, 0, 0, 0);  // the sensor's own timing
        ASSERT_EQ(sensor->StreamingStart(), 0);
        const auto& frames = m_model->tofFrames();
        m_clock.AdvanceTo(m_clock.now() + sim::Milliseconds(1));  // the start's own frame
        const size_t first = frames.size();
        const sim::Time after = sim::Microseconds(100);  // as a frame start is handled
        for (size_t burst = 0; burst < 2; burst++) {
            m_clock.AdvanceTo(m_clock.now() + sim::Milliseconds(150));
            const sim::Time triggered = m_clock.now();
            ASSERT_EQ(sensor->TriggerManualSync(), 0) << "burst " << burst;
            sim::Time start = triggered;
            for (size_t b = 0; b < 4; b++) {
                const size_t n = first + 4 * burst + b;
                ASSERT_EQ(frames.size(), n + 1) << "burst " << burst << ", frame " << b;
                EXPECT_EQ(frames[n].bank, b) << "burst " << burst;
                EXPECT_TRUE(frames[n].triggered) << "burst " << burst;
                EXPECT_NEAR(static_cast<double>(frames[n].start), static_cast<double>(start),
                            static_cast<double>(sim::Microseconds(1)))
                    << "burst " << burst << ", frame " << b;
                m_clock.AdvanceTo(start + after);
                EXPECT_EQ(sensor->shouldReconfigureFSyncTimer(), b == 3)
                    << "burst " << burst << ", frame " << b;
                if (b == 1) {
                    ASSERT_EQ(sensor->TriggerManualSync(), 0);
                    EXPECT_EQ(frames.size(), n + 1) << "a trigger during burst " << burst;
                }
                start += m_model->TofPulseTime(b);
                m_clock.AdvanceTo(start);
            }
            m_clock.AdvanceTo(start + sim::Milliseconds(100));
            EXPECT_EQ(frames.size(), first + 4 * (burst + 1)) << "after burst " << burst;
        }
        sensor->StreamingStop();
        sensor->PowerOff();
    }
}

// A configuration's lists write the sequence registers: the host's sequence, the same as before,
// reaches them again after every configuration.
TEST_F(Imx590Test, TheSequenceIsWrittenAgainAfterEachConfiguration) {
    CImageSensorIMX590* sensor = Ready(0);
    ASSERT_NE(sensor, nullptr);
    const sCIspTofTransmitterBankContext sequence{{0, 1, 2, 3, 0}};
    for (const int config : {0, 3, 4}) {
        SCOPED_TRACE(config);
        ASSERT_EQ(sensor->ConfigSet(config), 0);
        ASSERT_EQ(sensor->TofTbcSeqSet(&sequence), 0);
        for (uint16_t i = 0; i < 5; i++) {
            EXPECT_EQ(m_model->Peek(static_cast<uint16_t>(0x01CC + i)), sequence.bytes[i]) << i;
        }
    }
}

TEST_F(Imx590Test, TemperatureFollowsTheBreakpoints) {
    CImageSensorIMX590* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    const struct {
        uint16_t code;
        float celsius;
    } kCases[] = {{0, -15.0f}, {12, -10.0f}, {37, 0.0f}, {255, 90.0f}, {6, -12.5f}};
    for (const auto& c : kCases) {
        m_model->TemperatureSet(c.code);
        EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), c.celsius) << c.code;
    }
}

TEST_F(Imx590Test, LinkTrainsAndTheHealthCheckReportsIt) {
    CImageSensorIMX590* sensor = Ready(4);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->ValidateConfig(), 0) << "not streaming: state checks skipped";
    sensor->SpecialFn(0, 0, 0, 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_EQ(sensor->ValidateConfig(), 0) << "'M' and streaming with AUX";

    // Thirty samples above the limit flag the bias voltage; twenty-nine are too few to judge.
    for (const auto& [samples, expected] : {std::pair{29, 0}, std::pair{30, 0x200000}}) {
        sensor->SpecialFn(2, 0, 0, 0);
        for (int i = 0; i < samples; i++) {
            sensor->SpecialFn(2, 1, 1021, 0);
        }
        EXPECT_EQ(sensor->ValidateConfig(), expected) << samples;
    }
    EXPECT_EQ(sensor->SpecialFn(2, 2, 0, 0), 1021u);

    m_model->Poke(0x02C4, 'R');
    EXPECT_EQ(sensor->ValidateConfig(), 0x300000) << "retraining while streaming";
}

// An untrained link is reported as a failed training.
TEST_F(Imx590Test, FailedTrainingIsAFailure) {
    m_model->FaultSet(ImageSensor::Fault::LinkNeverTrains);
    CImageSensorIMX590* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->PowerOn(), 0);
    ASSERT_EQ(sensor->ConfigSet(4), 0);
    EXPECT_NE(sensor->FullLinkTraining(), 0);
    EXPECT_EQ(sensor->ValidateConfig(), static_cast<int>(CImageSensorIMX590::kHealthLink));
}

TEST_F(Imx590Test, BankChecksum) {
    const char* text = "123456789";
    EXPECT_EQ(CImageSensorIMX590::BankCrc16(reinterpret_cast<const uint8_t*>(text), 9), 0x4287);
    EXPECT_EQ(TofSensor::Crc16(reinterpret_cast<const uint8_t*>(text), 9), 0x4287);
    const std::vector<uint8_t> zeros(1636);
    EXPECT_EQ(CImageSensorIMX590::BankCrc16(zeros.data(), zeros.size()), 0);
}

// A bank is written whole the first time and by difference afterwards: a repeat sends only the
// select and commit commands, and a changed word only its burst.
TEST_F(Imx590Test, BankWritesOnlyWhatChanged) {
    CImageSensorIMX590* sensor = Ready(4);
    ASSERT_NE(sensor, nullptr);
    sCIspTofBankConfig image = ValidBank(1);
    const sCIspTofBankCommandParams params{2, 4, 1, 0, 0};
    bool changed = false;
    m_model->ClearLog();
    ASSERT_EQ(sensor->TofBankConfigSet(&params, &changed, &image), 0);
    EXPECT_EQ(WindowWrites(), 1636u);
    const size_t commands = m_model->Commands().size();

    m_model->ClearLog();
    ASSERT_EQ(sensor->TofBankConfigSet(&params, &changed, &image), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(WindowWrites(), 0u);
    ASSERT_EQ(m_model->Commands().size(), commands + 2);
    EXPECT_EQ(m_model->Commands()[commands] >> 24, 1u);
    EXPECT_EQ(m_model->Commands()[commands + 1] >> 24, 2u);

    reinterpret_cast<uint8_t*>(&image)[offsetof(sCIspTofBankConfig, tableBytes) + 500] ^= 0xFF;
    m_model->ClearLog();
    ASSERT_EQ(sensor->TofBankConfigSet(&params, &changed, &image), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(WindowWrites(), 4u);
    EXPECT_EQ(std::memcmp(m_model->Bank(2).data(), &image, sizeof(image)), 0);

    // Without the check the commit carries bit 16 and no checksum.
    const sCIspTofBankCommandParams unchecked{2, 4, 0, 0, 0};
    ASSERT_EQ(sensor->TofBankConfigSet(&unchecked, &changed, &image), 0);
    EXPECT_EQ(m_model->Commands().back(), 0x0201'0000u);
}

// A checksum that the engine does not confirm is answered as a failure, and the bank is written
// whole next time, whether it was written before or not.
TEST_F(Imx590Test, BadChecksumIsRefused) {
    CImageSensorIMX590* sensor = Ready(4);
    ASSERT_NE(sensor, nullptr);
    const sCIspTofBankCommandParams params{1, 4, 1, 0, 0};
    bool changed = false;
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "written before" : "first write");
        if (before) {
            const sCIspTofBankConfig first = ValidBank(5);
            ASSERT_EQ(sensor->TofBankConfigSet(&params, &changed, &first), 0);
        }
        const sCIspTofBankConfig image = ValidBank(3);
        m_model->CorruptNextCommit();
        EXPECT_EQ(sensor->TofBankConfigSet(&params, &changed, &image), 1);
        EXPECT_EQ(m_model->Peek(0x01E6), 0) << "the error is cleared";
        m_model->ClearLog();
        ASSERT_EQ(sensor->TofBankConfigSet(&params, &changed, &image), 0);
        EXPECT_EQ(WindowWrites(), 1636u);
        EXPECT_EQ(std::memcmp(m_model->Bank(1).data(), &image, sizeof(image)), 0);
    }
}

// Spots out of range or too close are refused before any write; so are bank numbers the engine
// does not have.
TEST_F(Imx590Test, InvalidBanksAreRefusedWithNoWrite) {
    CImageSensorIMX590* sensor = Ready(4);
    ASSERT_NE(sensor, nullptr);
    const sCIspTofBankCommandParams params{0, 4, 1, 0, 0};
    struct Case {
        const char* name;
        void (*edit)(sCIspTofBankConfig&);
        int expected;
    };
    const Case kCases[] = {
        {"horizontal 13", [](sCIspTofBankConfig& b) { b.spots.spx[2] = b.spots.spx[0] + 13; }, 1},
        {"horizontal 14", [](sCIspTofBankConfig& b) { b.spots.spx[2] = b.spots.spx[0] + 14; }, 0},
        {"vertical 8", [](sCIspTofBankConfig& b) { b.spots.spy[12] = b.spots.spy[0] + 8; }, 1},
        {"vertical 9", [](sCIspTofBankConfig& b) { b.spots.spy[12] = b.spots.spy[0] + 9; }, 0},
        {"x range", [](sCIspTofBankConfig& b) { b.spots.spx[143] = 140; }, 1},
        {"y range", [](sCIspTofBankConfig& b) { b.spots.spy[0] = 0; }, 1},
        {"reference 140", [](sCIspTofBankConfig& b) { b.spots.refSpx[1] = 140; }, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        sCIspTofBankConfig image = ValidBank(0);
        c.edit(image);
        EXPECT_EQ(CImageSensorIMX590::TofValidateBankConfig(image.spots), c.expected);
        if (c.expected != 0) {
            m_model->ClearLog();
            bool changed = true;
            EXPECT_EQ(sensor->TofBankConfigSet(&params, &changed, &image), 1);
            EXPECT_FALSE(changed);
            EXPECT_TRUE(m_model->log().empty());
        }
    }
    const sCIspTofBankConfig image = ValidBank(0);
    bool changed = false;
    const sCIspTofBankCommandParams beyond{5, 4, 1, 0, 0};
    m_model->ClearLog();
    EXPECT_EQ(sensor->TofBankConfigSet(&beyond, &changed, &image), 1);
    EXPECT_EQ(sensor->TofBankConfigCopy(4, 0), 1);
    EXPECT_TRUE(m_model->log().empty());
}

// A bank engine that never goes idle, and a frame sequence that never starts, end the waits.
TEST_F(Imx590Test, WaitsOnTheSensorAreBounded) {
    CImageSensorIMX590* sensor = Ready(4);
    ASSERT_NE(sensor, nullptr);
    m_model->BusyReadsSet(-1);
    EXPECT_NE(sensor->TofBankConfigCopy(0, 1), 0);
    m_model->BusyReadsSet(0);

    sensor->SetSyncMode(kSensorSyncSlave);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_EQ(sensor->TriggerManualSync(), 1) << "frames not started by the sensor";
}

// On a board that switches the module's supplies on itself the driver's power-on never runs: the
// stream it started still takes its triggers and stops, and a sensor it did not start refuses them.
TEST_F(Imx590Test, AStreamOnAModuleTheBoardPoweredTakesItsTriggers) {
    CImageSensorIMX590* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ConfigSet(4), 0);
    ASSERT_EQ(sensor->FullLinkTraining(), 0);
    ASSERT_EQ(sensor->TofSetExternalNVM(m_calibration.data(), m_calibration.size()), 0);
    EXPECT_EQ(sensor->TriggerManualSync(), 1) << "not streaming";
    sensor->SpecialFn(0, 0, 0, 0);  // the sensor's own timing
    ASSERT_EQ(sensor->StreamingStart(), 0);
    m_model->ClearLog();
    EXPECT_EQ(sensor->TriggerManualSync(), 0);
    EXPECT_TRUE(std::any_of(m_model->log().begin(), m_model->log().end(), [](const auto& w) {
        return w.address == 0x01F8 && w.value == 1;
    })) << "the trigger reached the sensor";
    sensor->StreamingStop();
    EXPECT_FALSE(m_model->TofStreaming());
}

TEST_F(Imx590Test, StreamingNeedsTheCalibrationImage) {
    CImageSensorIMX590* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->PowerOn(), 0);
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(sensor->StreamingStart(), 1);
    EXPECT_FALSE(sensor->IsStreamingGet());
}

// The sensor's own module memory is read page by page; a page that never becomes ready is a
// failure and the memory stays unloaded.
TEST_F(Imx590Test, ModuleMemoryIsReadAndAPageNeverReadyRefused) {
    for (size_t i = 0; i < m_model->Memory().size(); i++) {
        m_model->Memory()[i] = static_cast<uint8_t>(i * 11 + 3);
    }
    CImageSensorIMX590* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    std::vector<uint8_t> out(8);
    // Boot argument 0's bits 0-1 choose the memory mode that 0x3300 takes.
    const struct {
        uint32_t bootArg;
        uint8_t mode;
    } modes[] = {{0, 0x21}, {1, 0x29}, {2, 0x29}, {4, 0x21}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.bootArg);
        m_board.BootArg0Set(m.bootArg);
        m_model->ClearLog();
        ASSERT_EQ(sensor->NVMDataLoadFromSensor(4, 8), 0);
        EXPECT_EQ(m_model->LastWrite(0x3300), m.mode);
        EXPECT_EQ(sensor->NVMDataGet(4, out.data(), 8, false), 8u);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), m_model->Memory().begin() + 4));
    }
    m_board.BootArg0Set(0);

    EXPECT_NE(sensor->NVMDataLoadFromSensor(2040, 16), 0) << "past the buffer";
    m_model->FaultSet(ImageSensor::Fault::PageNotReady);
    EXPECT_NE(sensor->NVMDataLoadFromSensor(0, 2048), 0);
    m_model->FaultSet(ImageSensor::Fault::None);
    ASSERT_EQ(sensor->NVMDataLoadFromSensor(0, 2048), 0);
    std::vector<uint8_t> all(2048);
    EXPECT_EQ(sensor->NVMDataGet(0, all.data(), 2048, false), 2048u);
    EXPECT_TRUE(std::equal(all.begin(), all.end(), m_model->Memory().begin()));
}

TEST_F(Imx590Test, ModuleSerialFromTheEeprom) {
    // 02 DF F1 98 93 B2 B3 21 91 39 B6 is "123456789ABCDEFGS".
    const uint8_t packed[] = {0x02, 0xDF, 0xF1, 0x98, 0x93, 0xB2, 0xB3, 0x21, 0x91, 0x39, 0xB6};
    std::copy(std::begin(packed), std::end(packed), m_eeprom.Bytes().begin() + 0x13);
    m_eeprom.Bytes()[4] = 0x12;
    m_eeprom.Bytes()[5] = 0x34;
    CImageSensorIMX590* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_STREQ(info.module.moduleSerialNumString, "123456789ABCDEFGS");
    EXPECT_EQ(info.module.moduleId, 0x1234);
    EXPECT_EQ(info.busAddress, 16u);
}

// Coefficients come from the calibration image, outside their ranges replaced by defaults; an
// image too short for its fields is refused.
TEST_F(Imx590Test, CalibrationCoefficients) {
    CImageSensorIMX590* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    const auto put = [this](size_t at, float value) {
        std::memcpy(&m_calibration[at], &value, sizeof(value));
    };
    m_calibration[0] = 0x09;
    m_calibration[4] = 64;  // new format
    m_calibration[8] = 0x34;
    m_calibration[0xA8A] = 25;
    put(0xA7E, 20.5f);
    put(0xA82, 0.5f);
    put(0xA86, 1.0f);
    ASSERT_EQ(sensor->TofSetExternalNVM(m_calibration.data(), m_calibration.size()), 0);
    sTofCalData data{};
    ASSERT_EQ(sensor->TofCalDataGet(&data), 0);
    EXPECT_FLOAT_EQ(data.p0, 20.5f);
    EXPECT_FLOAT_EQ(data.p1, 0.025f) << "out of range";
    EXPECT_FLOAT_EQ(data.p2, 0.0f);
    EXPECT_FLOAT_EQ(data.scale, 1.25f);

    ASSERT_EQ(sensor->TofSetExternalNVM(m_calibration.data(), 2048), 0);
    EXPECT_EQ(sensor->TofCalDataGet(&data), 1);
}

// A shift moves the committed bank's spots on the sensor and in the driver's cache; reference
// spots out of range are refused before anything is sent, and a bank the engine rejects leaves the
// cache as it was.
TEST_F(Imx590Test, BankShiftMovesTheSpotsAndRefusesWhatTheEngineCannotTake) {
    CImageSensorIMX590* sensor = Ready(4);
    ASSERT_NE(sensor, nullptr);
    const sCIspTofBankConfig image = ValidBank(1);
    const sCIspTofBankCommandParams params{2, 4, 0, 0, 0};
    bool changed = false;
    ASSERT_EQ(sensor->TofBankConfigSet(&params, &changed, &image), 0);

    const sCIspTofBankXyShiftParams shift{3, 2};
    const uint8_t spots[2] = {20, 30};
    sCIspTofOffsetFrameInternal record{};
    record.flags = 1;
    record.totalPulses = 0x11223344;
    record.exposurePulses = 0x55667788;
    ASSERT_EQ(sensor->TofBankXyShiftSet(&params, &changed, &shift, spots, 0x0102, 3, &record), 0);
    EXPECT_TRUE(changed);
    const auto& bank = m_model->Bank(2);
    EXPECT_EQ(bank[2 + 5], image.spots.spx[5] + 3);
    EXPECT_EQ(bank[146 + 5], image.spots.spy[5] + 2);
    EXPECT_EQ(bank[434], 20);
    EXPECT_EQ(bank[0], 0x01) << "header word, most significant byte first";
    EXPECT_EQ(bank[1], 0x02);
    EXPECT_EQ(std::memcmp(&bank[sCIspTofBankConfig::kOffsetWord], &record.totalPulses, 4), 0);

    const size_t before = m_model->log().size();
    const uint8_t far[2] = {140, 30};
    EXPECT_EQ(sensor->TofBankXyShiftSet(&params, &changed, &shift, far, 0x10000, 2, nullptr), 1);
    EXPECT_EQ(m_model->log().size(), before) << "nothing sent";

    // With verification and a checksum that is not the shifted bank's, the engine refuses.
    const sCIspTofBankCommandParams checked{2, 4, 1, 0, 0x1234};
    EXPECT_EQ(sensor->TofBankXyShiftSet(&checked, &changed, &shift, spots, 0x10000, 1, nullptr), 1);
    EXPECT_EQ(bank[2 + 5], image.spots.spx[5] + 3) << "the refused shift moved nothing";
}

TEST_F(Imx590Test, FirstSiliconGlobalSettingsReachTheirRegistersOnce) {
    sim::camera::ImageSensorProfile es1 = sim::camera::kImx590Profile;
    es1.revision = 1;
    m_model = std::make_unique<TofSensor>(m_clock, Supplies(), &m_board.Clock(), es1);
    m_bus->Attach(CImageSensorIMX590::kAddress, *m_model);
    CImageSensorIMX590* sensor = Ready(4);
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->RevisionGet(), CImageSensorIMX590::kES1);
    sCIspTofGlobalConfigES1 global{};
    for (size_t i = 0; i < 12; i++) {
        global.spec.bytes[i] = static_cast<uint8_t>(0x40 + i);
    }
    global.pri.countLess1 = 1;
    global.pri.entries[1][0] = 47;
    global.pri.entries[1][1] = 0x12;
    global.word[0] = 0x34;
    global.word[1] = 0x12;
    global.byte = 9;
    bool changed = false;
    ASSERT_EQ(sensor->TofGlobalConfigSet(&global, &changed, 0xFFFFFFFF), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(m_model->Peek(0x01C1), 0x41);
    EXPECT_EQ(m_model->Peek(0x01C7), 0x47);
    EXPECT_EQ(m_model->Peek(0x01CA), 0x49);
    EXPECT_EQ(m_model->Peek(0x012F), 1);
    EXPECT_EQ(m_model->Peek(0x0135), 47) << "entry 1 at 0x0131 + 4";
    EXPECT_EQ(m_model->Peek(0x40CE), 9);
    EXPECT_EQ(m_model->PeekBE(0x01F4, 2), 0x1234u);

    const size_t before = m_model->log().size();
    changed = false;
    ASSERT_EQ(sensor->TofGlobalConfigSet(&global, &changed, 0xFFFFFFFF), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(m_model->log().size(), before) << "unchanged settings are not sent again";
}

// A DNL self-test load sends its lists, prepares its five frames from them and trains the link
// from the receiver's side; a narrow field keeps the register's other bits.
// The self-test entries a debug command names are the host's: entries that do not lie in the
// memory it shares with the firmware (the rig shares none) are refused and nothing is written.
TEST_F(Imx590Test, SelfTestEntriesFromOutsideTheHostsMemoryAreRefused) {
    CImageSensorIMX590* sensor = Ready(0);
    ASSERT_NE(sensor, nullptr);
    const imx590::sBistField entries[2] = {{0x30EB, 8, 0, 0x5A}, {0x30EC, 8, 0, 0xA5}};
    m_model->ClearLog();
    for (const uint64_t count : {uint64_t{2}, uint64_t{0}, ~uint64_t{0}}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(sensor->SpecialFn(3, count, reinterpret_cast<uintptr_t>(entries), 0), 1u);
    }
    EXPECT_EQ(sensor->SpecialFn(3, 2, 0x10, 0), 1u) << "an address of no memory at all";
    EXPECT_TRUE(m_model->log().empty());
}

// Self-test entries go out in bursts of consecutive registers, 58 at most: 60 in a row are two
// bursts, and an entry that does not follow its neighbour starts a third.
TEST_F(Imx590Test, SelfTestEntriesGoOutInBurstsOfConsecutiveRegisters) {
    CImageSensorIMX590* sensor = Ready(0);
    ASSERT_NE(sensor, nullptr);
    std::vector<imx590::sBistField> entries;
    for (uint16_t i = 0; i < 60; i++) {
        entries.push_back({static_cast<uint16_t>(0x6000 + i), 8, 0, static_cast<uint16_t>(i + 1)});
    }
    entries.push_back({0x6100, 8, 0, 0x77});
    m_bus->AccessesClear();
    EXPECT_EQ(sensor->sendSensorBistConfig(entries.size(), entries.data()), 0);
    std::vector<uint16_t> writes;
    for (const auto& access : m_bus->Accesses()) {
        if (!access.read) {
            writes.push_back(access.reg);
        }
    }
    EXPECT_EQ(writes, (std::vector<uint16_t>{0x6000, 0x603A, 0x6100}));
    EXPECT_EQ(m_model->Peek(0x6039), 58);
    EXPECT_EQ(m_model->Peek(0x603B), 60);
    EXPECT_EQ(m_model->Peek(0x6100), 0x77);
}

// The host's end of its files: what it was last given to save.
class SavedFiles final : public CHostFiles {
public:
    bool IsBackChannelOpen() const override { return true; }
    int FileRead(const char*, uint32_t, void*, uint32_t, uint32_t) override { return 1; }
    int FileWrite(const char* name, uint32_t nameLength, const void* data, uint32_t size,
                  bool) override {
        this->name.assign(name, nameLength);
        const auto* bytes = static_cast<const uint8_t*>(data);
        this->bytes.assign(bytes, bytes + size);
        return 0;
    }
    int FileSizeGet(const char*, uint32_t, uint32_t*) override { return 1; }
    std::string name;
    std::vector<uint8_t> bytes;
};

// The register dump reads the whole register space, in pieces of 59 bytes and a last one of 55,
// into a block of the host's shared memory, saves it as the host's file and gives the block back;
// with no shared memory to be had nothing is read and the dump fails.
TEST_F(Imx590Test, TheRegisterDumpSendsTheWholeRegisterSpaceToTheHost) {
    CImageSensorIMX590* sensor = Ready(0);
    ASSERT_NE(sensor, nullptr);
    SavedFiles files;
    m_bus->AccessesClear();
    EXPECT_EQ(sensor->TofRegisterDump(), 1) << "no shared memory";
    EXPECT_TRUE(files.name.empty());
    EXPECT_TRUE(m_bus->Accesses().empty());

    kfx::testing::SharedMemoryHost shared([](uint32_t n) { return _kfxCalloc(1, n); });
    for (const auto& [reg, value] : {std::pair<uint16_t, uint8_t>{0x1234, 0xAB},
                                     {0xF7FB, 0x5C},
                                     {0xF7FC, 0x3D},
                                     {0xF832, 0xC3}}) {
        m_model->Poke(reg, value);
    }
    const uint64_t start = kfx::os::Ticks();
    EXPECT_EQ(sensor->TofRegisterDump(), 0);
    EXPECT_GE(kfx::os::Ticks() - start, 200u);
    EXPECT_EQ(m_model->LastWrite(0x4004), 1);
    EXPECT_EQ(files.name, "AlidadeRegs.bin");
    ASSERT_EQ(files.bytes.size(), 0xF833u);
    EXPECT_EQ(files.bytes[0x1234], 0xAB);
    EXPECT_EQ(files.bytes[0xF7FB], 0x5C);
    EXPECT_EQ(files.bytes[0xF7FC], 0x3D);
    EXPECT_EQ(files.bytes[0xF832], 0xC3);
    std::vector<uint16_t> reads;
    for (const auto& access : m_bus->Accesses()) {
        if (access.read) {
            reads.push_back(access.reg);
        }
    }
    ASSERT_EQ(reads.size(), 1077u);
    EXPECT_EQ(reads[1], 59);
    EXPECT_EQ(reads[1075], 1075 * 59);
    EXPECT_EQ(reads[1076], 0xF7FC);
    ASSERT_EQ(shared.given.size(), 1u);
    EXPECT_GE(shared.lengths[0], 0xF833u);
    EXPECT_EQ(shared.freed, shared.given) << "the block is given back";
    for (void* block : shared.given) {
        _kfxFree(block);
    }
}

TEST_F(Imx590Test, SelfTestLoadPreparesItsFramesAndTrainsFromTheReceiver) {
    CImageSensorIMX590* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->PowerOn(), 0);
    sensor->SpecialFn(4, 1, 0, 0);  // patch variant 1
    ASSERT_EQ(sensor->ConfigSet(8), 0);
    EXPECT_EQ(sensor->SpecialFn(7, 0, 0, 0), 1u);

    const imx590::DnlList& list = imx590::kDnlListData[0];
    for (const imx590::sBistField& f : list) {
        if (f.width >= 8 && f.reg >= 0x4A00) {
            EXPECT_EQ(m_model->Peek(f.reg), f.value) << std::hex << f.reg;
        }
    }
    EXPECT_EQ(m_model->Peek(0x0950), 2 << 4 | 1) << "both nibbles of the patch";
    const auto* frame = reinterpret_cast<const uint8_t*>(&CImageSensorIMX590::DnlFrameGet(0));
    const auto field = [&](uint16_t reg, uint16_t width) {
        for (const imx590::sBistField& f : list) {
            if (f.reg == reg && f.width == width && f.shift == 0) {
                return f.value;
            }
        }
        return uint16_t{0};
    };
    EXPECT_EQ(frame[5], field(0x0300, 8));
    EXPECT_EQ(frame[4], field(0x0301, 8));
    EXPECT_EQ(frame[1620], 2 << 4 | 1);
    EXPECT_EQ(frame[442] | (frame[443] << 8), (field(0xD2A8, 4) << 8) | field(0xD2A9, 8));

    EXPECT_EQ(sensor->FullLinkTraining(), 0) << "trained from the receiver";
    EXPECT_EQ(m_model->Peek(0x0218), (300 - 100) / 100) << "the board's output level";

    // The step selects among the four DNL configurations and no further.
    sensor->SpecialFn(9, 1, 0, 0);
    EXPECT_EQ(sensor->SpecialFn(6, 2, 0, 0), 2u);
    EXPECT_EQ(sensor->SpecialFn(6, 9, 0, 0), 2u);

    m_model->Poke(0x5E88, 0x2F);
    const imx590::sBistField narrow[] = {{0x5E88, 1, 7, 1}};
    sensor->sendSensorBistConfig(1, narrow);
    EXPECT_EQ(m_model->Peek(0x5E88), 0xAF);
}

// After a self-test load the sensor trains from its side while watching the lane status of the
// receiver link that takes the channel (here link 4, not the channel's number): a link whose lane
// trains is read once for clock recovery and once for symbol lock; a lane that never trains is
// read four times for each, a tick apart, and both time-outs are logged with the last status.
TEST_F(Imx590Test, TheSelfTestsTrainingWatchesTheReceiverLinksLaneStatus) {
    sim::camera::LpdpReceiver& receiver = m_receiverLink.receiver();
    ASSERT_EQ(m_receiverLink.Train(), 0);
    m_board.LpdpPortSet(sensor_rig::DepthReceiverLink::kLink);
    for (const bool untrained : {false, true}) {
        SCOPED_TRACE(untrained);
        receiver.KeepLaneUntrained(sensor_rig::DepthReceiverLink::kLane, untrained);
        CImageSensorIMX590* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->PowerOn(), 0);
        ASSERT_EQ(sensor->ConfigSet(8), 0);
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        const unsigned readsBefore = receiver.laneStatusReads(4);
        const uint64_t start = Now();
        EXPECT_EQ(sensor->FullLinkTraining(), 0) << "the time-outs are only logged";
        EXPECT_EQ(receiver.laneStatusReads(4) - readsBefore, untrained ? 8u : 2u);
        EXPECT_EQ(Now() - start, untrained ? 9u : 3u) << "a tick before each read, one before all";
        const std::string& text = logged.Text();
        for (const char* line : {"Clk Recovery timeout(0) LANE0_1_STATUS: 0x0\n",
                                 "Symbol lock timeout(0) LANE0_1_STATUS: 0x0\n"}) {
            EXPECT_EQ(text.find(line) != std::string::npos, untrained) << text;
        }
    }
}

}  // namespace
