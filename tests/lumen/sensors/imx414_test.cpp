// The IMX414 driver found, booted, programmed and streamed against the sensor model on channel 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/sensors/IMX414/CImageSensorIMX414.h"
#include "camera/sensors/IMX414/CImageSensorIMX414ES2.h"
#include "camera/sensors/IMX414/boot_sequence.h"
#include "camera/sensors/data/imx414_settings.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "tests/lumen/sensors/sensor_members.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;

// A boot file with a patch of 48 records.
std::vector<uint8_t> BootFile() {
    return sensor_rig::FrontBootFile(48);
}

class Imx414Test : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        Chip(sim::camera::kImx414Profile);
    }
    void TearDown() override {
        m_sensor.reset();
        m_bus.reset();
        CImageSensorIMX414::secureBootSettings = {};
        FrameworkTest::TearDown();
    }
    void Chip(const sim::camera::ImageSensorProfile& profile) {
        m_profile = profile;
        m_model =
            std::make_unique<ImageSensor>(m_clock, m_profile, m_board.Supplies(), &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(0x10, *m_model);
    }
    // A provisioned chip of the profile's kind whose unique id is zero.
    void Unprovisioned() {
        m_chip = *m_profile.secureBoot;
        m_chip.uniqueId = {};
        sim::camera::ImageSensorProfile p = m_profile;
        p.secureBoot = &m_chip;
        Chip(p);
    }
    CImageSensorIMX414* Probe() {
        m_sensor.reset(
            CImageSensorIMX414::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0));
        return static_cast<CImageSensorIMX414*>(m_sensor.get());
    }
    // Found, given the host's key and file, configured.
    CImageSensorIMX414* Booted(int config) {
        CImageSensorIMX414* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        auto key = sim::camera::kImx414Chip.hostKey;
        EXPECT_EQ(sensor->PublicKeySet(key.data(), 64, 0, nullptr, 0), 0);
        auto file = BootFile();
        EXPECT_EQ(sensor->SecureBootSeqSet(file.data(), static_cast<uint32_t>(file.size())), 0);
        EXPECT_EQ(sensor->ConfigSet(config), 0);
        return sensor;
    }
    uint32_t BootState() const { return m_model->PeekBE(0x1330, 4); }
    double MeasuredPeriod() const {
        const auto& frames = m_model->frames();
        return static_cast<double>(frames[frames.size() - 1].start -
                                   frames[frames.size() - 2].start);
    }
    static uint32_t Margin(void* user, eDeviceI2CUpdateType) {
        return *static_cast<uint32_t*>(user);
    }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    sim::camera::ImageSensorProfile m_profile{};
    sim::camera::SecureBootChip m_chip{};
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<ImageSensor> m_model;
    std::unique_ptr<CImageSensor> m_sensor;
};

TEST_F(Imx414Test, ProbeFindsTheSecondSampleAndReadsItsIdentity) {
    CImageSensorIMX414* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x414u);
    auto* es2 = dynamic_cast<CImageSensorIMX414ES2*>(sensor);
    ASSERT_NE(es2, nullptr) << "id block byte 7 is 1";
    EXPECT_EQ(es2->FuseTypeGet(), 8);
    EXPECT_EQ(es2->ModuleKindGet(), 1) << "revision 0x22, 0x01";
    EXPECT_TRUE(sensor->Provisioned());
    EXPECT_EQ(sensor->ConfigCountGet(), 10u);
    EXPECT_TRUE(m_model->Powered());
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
}

TEST_F(Imx414Test, ProbeDeclinesAnotherChipAndAnAbsentOne) {
    Chip(sim::camera::kImx403Profile);
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh()) << "another chip's id switched the rails off";
    Chip(sim::camera::kImx414Profile);
    m_model->FaultSet(ImageSensor::Fault::NoAcknowledge);
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh()) << "the failed id read switched the rails off";
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
}

// The first sample (id block byte 7 not 1) needs no boot: it loads its patch in every reset.
// Rows 4 and 6 read out two frames, the output height register taking one.
TEST_F(Imx414Test, FirstSampleConfiguresWithoutBooting) {
    m_chip = sim::camera::kImx414Chip;
    m_chip.revision1 = 0;
    sim::camera::ImageSensorProfile p = sim::camera::kImx414Profile;
    p.secureBoot = &m_chip;
    Chip(p);
    CImageSensorIMX414* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(dynamic_cast<CImageSensorIMX414ES2*>(sensor), nullptr);
    EXPECT_FALSE(sensor->Provisioned());
    ASSERT_EQ(sensor->ConfigSet(4), 0);
    EXPECT_EQ(m_model->PeekBE(0x017A, 2), 2320u);
    EXPECT_EQ(sensor->SIFRRatioGet(), 1024u);
    ASSERT_EQ(sensor->ConfigSet(5), 0);
    EXPECT_EQ(m_model->PeekBE(0x017A, 2), 3816u);
    EXPECT_EQ(sensor->SIFRRatioGet(), 256u);
    EXPECT_EQ(sensor->Standby(true), 1) << "not streaming";
}

// With the host's key and file the chip reports itself booted, has taken the host's key, and
// offers its own key to the host; the configuration then streams.
TEST_F(Imx414Test, HostKeyAndFileBootTheProvisionedSensor) {
    CImageSensorIMX414* sensor = Booted(0);
    EXPECT_EQ(BootState() & 0x213u, 0x213u);
    for (size_t i = 0; i < 64; i++) {
        ASSERT_EQ(m_model->Peek(static_cast<uint16_t>(0x1240 + i)),
                  sim::camera::kImx414Chip.hostKey[i]);
    }
    uint8_t key[128] = {};
    EXPECT_EQ(sensor->PublicKeyGet(key, 100, nullptr, 0), 64);
    EXPECT_EQ(sensor->PublicKeyGet(key, sizeof key, nullptr, 0), 128);
    EXPECT_TRUE(
        std::equal(std::begin(key), std::end(key), sim::camera::kImx414Chip.sensorKey.begin()));
    // The patch's closing pair gave way to the key, then came back once.
    const auto patch = sensor->PatchList();
    ASSERT_EQ(patch.size(), 48u + 66u);
    EXPECT_EQ(patch[48].address, 0x1240);
    EXPECT_EQ(patch[patch.size() - 2].address, 0x1103);
    EXPECT_EQ(patch[patch.size() - 1].address, 0x1113);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_TRUE(m_model->Streaming());
}

// The boot lists' dump gives the console a millisecond after each entry it prints.
TEST_F(Imx414Test, BootListDumpPausesAfterEachEntry) {
    CImageSensorIMX414* sensor = Booted(0);
    kfx::testing::LoggedLines lines(kfx::testing::LoggedLines::kPrints);
    const uint64_t start = Now();
    sensor->SpecialFn(0, 0, 0, 0);
    const uint64_t took = Now() - start;
    const std::string& text = lines.Text();
    size_t entries = 0;
    for (size_t at = text.find("\n  "); at != std::string::npos; at = text.find("\n  ", at + 1)) {
        entries++;
    }
    ASSERT_GT(entries, 60u) << text;
    EXPECT_NE(text.find("\ndone.\n"), std::string::npos);
    EXPECT_GE(took, entries);
}

// A provisioned sensor without a file takes no configuration; an unprovisioned one boots its
// own settings.
TEST_F(Imx414Test, ConfigurationNeedsABootOnlyWhereTheSensorIsProvisioned) {
    CImageSensorIMX414* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->ConfigSet(0), 1);
    EXPECT_FALSE(m_model->Powered());

    m_sensor.reset();
    Unprovisioned();
    sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_FALSE(sensor->Provisioned());
    EXPECT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(BootState() & 0x210u, 0x210u) << "the fuse type's boot list";
}

// A default host key is a setting: with one set, a provisioned sensor boots without the host's.
TEST_F(Imx414Test, DefaultHostKeyComesFromTheSetting) {
    CImageSensorIMX414::secureBootSettings.defaultHostKey = sim::camera::kImx414Chip.hostKey;
    CImageSensorIMX414::secureBootSettings.defaultHostKeySet = true;
    CImageSensorIMX414* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    auto file = BootFile();
    ASSERT_EQ(sensor->SecureBootSeqSet(file.data(), static_cast<uint32_t>(file.size())), 0);
    EXPECT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(BootState() & 0x213u, 0x213u);
}

TEST_F(Imx414Test, EachConfigurationStreamsAtItsFramePeriod) {
    for (int config = 0; config < 10; config++) {
        SCOPED_TRACE(config);
        m_sensor.reset();
        Chip(sim::camera::kImx414Profile);
        CImageSensorIMX414* sensor = Booted(config);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        const sCImageSensorConfig& row = imx414::kConfigs[static_cast<size_t>(config)];
        const double line = row.lineLength * 1e9 / imx414::kPixelClock;
        m_clock.AdvanceTo(m_clock.now() + 3 * m_model->FramePeriod());
        ASSERT_GE(m_model->frames().size(), 2u);
        EXPECT_NEAR(MeasuredPeriod(), row.frameLength * line, line);
        EXPECT_EQ(m_model->PeekBE(0x0178, 2), row.width);
        EXPECT_EQ(m_model->PeekBE(0x017A, 2),
                  sensor->IsSifrOnGet(config) ? row.height / 2u : row.height);
        ASSERT_EQ(sensor->StreamingStop(), 0);
    }
}

TEST_F(Imx414Test, ExposureAndGainAsTheModelReadsThem) {
    CImageSensorIMX414* sensor = Booted(0);
    ASSERT_EQ(sensor->ExposureUpdate(1'000'000'000), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 7078u) << "7094 lines less the margin of 16";
    ASSERT_EQ(sensor->ExposureUpdate(3856 * 2), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 2u);
    ASSERT_EQ(sensor->ExposureUpdate(3856 * 101), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 100u) << "odd counts written one lower";
    const struct {
        uint16_t gain, code, answered;
    } gains[] = {{512, 128, 512}, {300, 38, 300}, {301, 38, 300}, {3000, 224, 2048}, {128, 0, 256}};
    for (const auto& g : gains) {
        uint16_t gain = g.gain;
        EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), g.code) << g.gain;
        EXPECT_EQ(gain, g.answered) << g.gain;
    }
    ASSERT_EQ(sensor->AnalogGainUpdate(512), 0);
    EXPECT_EQ(m_model->Peek(0x0149), 128);
    ASSERT_EQ(sensor->DigitalGainUpdate(5000), 0);
    EXPECT_EQ(m_model->PeekBE(0x014A, 2), 4095u);
    // A frame length past 16 bits keeps its long exposures.
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(70000, 3856u * 69000), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 69000u);
    EXPECT_EQ(m_model->PeekBE(0x0155, 3), 70000u);
}

// A batch the bus refuses leaves no gain cached: the same gain is sent again next frame.
TEST_F(Imx414Test, RefusedGainIsSentAgain) {
    CImageSensorIMX414* sensor = Booted(0);
    uint32_t margin = 0;
    m_bus->RegisterVBlankMargin(&Margin, &margin);
    EXPECT_NE(sensor->AnalogGainUpdate(512), 0);
    EXPECT_NE(m_model->Peek(0x0149), 128);
    margin = 0xFFFFFFFF;
    EXPECT_EQ(sensor->AnalogGainUpdate(512), 0);
    EXPECT_EQ(m_model->Peek(0x0149), 128);
}

// An untrained link carries no frames: training answers failure.
TEST_F(Imx414Test, LinkTrainingAnswersWhetherTheLinkTrained) {
    CImageSensorIMX414* sensor = Booted(0);
    EXPECT_EQ(sensor->FullLinkTraining(), 0);
    m_model->FaultSet(ImageSensor::Fault::LinkNeverTrains);
    EXPECT_NE(sensor->FullLinkTraining(), 0);
    m_model->FaultSet(ImageSensor::Fault::AuxNotReady);
    EXPECT_NE(sensor->FullLinkTraining(), 0);
}

// Module memory: the layout, the serial number and the defects of the first categories; a blank
// memory is answered as not available.
TEST_F(Imx414Test, ModuleMemoryIsReadAndABlankOneRefused) {
    {
        CImageSensorIMX414* sensor = Booted(0);
        EXPECT_EQ(sensor->ModuleInfoGet(), 1) << "blank";
    }
    m_sensor.reset();
    Chip(sim::camera::kImx414Profile);
    auto memory = m_model->Memory();
    memory[0x200] = 0xF2;
    memory[0x201] = 0x12;
    memory[0x260] = 0x1F;  // shading header above 23: the first table
    const uint8_t serial[] = {0x02, 0xDF, 0xF1, 0x98, 0x93, 0xB2, 0xB3, 0x21, 0x91, 0x39, 0xB6};
    std::copy(std::begin(serial), std::end(serial), memory.begin() + 0x23A);
    // Category 1: X = 10, Y = 18, type 1 -> (2, 2) and (4, 4). Category 4: Y = 2116 (row 2100),
    // X = 208 (column 200).
    memory[0xE01] = 1;
    memory[0xE04] = 1;
    // 26 bits: X 00000000 1010, Y 0000 00010010, type 01, then padding to the byte.
    const uint32_t r1 = (10u << 14 | 18u << 2 | 1u) << 6;
    const uint32_t r4 = 208u << 12 | 2116u;
    const uint8_t stream[] = {static_cast<uint8_t>(r1 >> 24), static_cast<uint8_t>(r1 >> 16),
                              static_cast<uint8_t>(r1 >> 8),  static_cast<uint8_t>(r1),
                              static_cast<uint8_t>(r4 >> 16), static_cast<uint8_t>(r4 >> 8),
                              static_cast<uint8_t>(r4)};
    std::copy(std::begin(stream), std::end(stream), memory.begin() + 0xE0B);

    CImageSensorIMX414* sensor = Booted(0);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    EXPECT_STREQ(sensor->SerialNumberGet(), "123456789ABCDEFGS");
    const auto defects = sensor->DefectsGet();
    ASSERT_EQ(defects.size(), 3u);
    EXPECT_EQ(defects[0].row, 2);
    EXPECT_EQ(defects[0].column, 2);
    EXPECT_EQ(defects[1].row, 4);
    EXPECT_EQ(defects[1].column, 4);
    EXPECT_EQ(defects[2].row, 2100);
    EXPECT_EQ(defects[2].column, 200);
    sCImageSensorStaticDefecTableInfo info{};
    uint32_t count = 0;
    ASSERT_EQ(sensor->StaticDefectTableGet(0, &info, &count, nullptr), 0);
    ASSERT_EQ(count, 4u) << "three pixels and the row-2048 marker";
    EXPECT_EQ(info.table[2], 0xFFFFFFu);
    EXPECT_EQ(info.table[3] >> 13, 52u);
}

// The status dump: the state read, then eight lines of status registers and sixteen of the key
// area, with a 5 ms pause after every fourth line.
TEST_F(Imx414Test, TheStatusDumpPrintsItsLinesAndPausesAfterEveryFourth) {
    CImageSensorIMX414* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    std::string text;
    const uint64_t start = kfx::os::Ticks();
    {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        sensor->StatusRegistersDump();
        text = logged.Text();
    }
    EXPECT_EQ(kfx::os::Ticks() - start, 30u);
    EXPECT_EQ(text.find("state"), std::string::npos);
    EXPECT_NE(text.find("\nstatus dump:\n1300 : "), std::string::npos) << text;
    EXPECT_EQ(text.find("1340 : "), std::string::npos) << text;
    EXPECT_NE(text.find("1338 : "), std::string::npos) << text;
    EXPECT_NE(text.find("13f8 : "), std::string::npos) << text;
    EXPECT_EQ(std::ranges::count(text, '\n'), 26);
}

}  // namespace
