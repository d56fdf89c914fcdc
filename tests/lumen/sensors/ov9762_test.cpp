// The OV9762 driver against the OV sensor model, found through the general list.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/common/util/text.h"
#include "camera/sensors/OV9762/CImageSensorOV9762.h"
#include "camera/sensors/sensor_lists.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/sensor/mapped_sensor.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using camera_probe::sSensorListEntry;
using sim::camera::MappedSensor;

class Ov9762Test : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // The module's supplies are the board's; the driver switches its clock and shutdown line.
        m_model = std::make_unique<MappedSensor>(m_clock, sim::camera::kOv9762Profile,
                                                 std::vector<sim::Line*>{}, &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(0x36, *m_model);
    }
    void TearDown() override {
        m_sensor.reset();
        m_bus.reset();
        m_model.reset();
        FrameworkTest::TearDown();
    }
    CImageSensorOV9762* Discover() {
        camera_probe::Walk(camera_probe::_sensorArray, 0, [&](const sSensorListEntry& entry) {
            m_sensor.reset(entry.probe(m_bus.get(), "CH1Sensor", nullptr, nullptr, 0, 0));
            return m_sensor != nullptr;
        });
        return dynamic_cast<CImageSensorOV9762*>(m_sensor.get());
    }
    CImageSensorOV9762* Loaded() {
        CImageSensorOV9762* sensor = Discover();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        return sensor;
    }
    void Frames(int frames) { m_clock.AdvanceTo(m_clock.now() + frames * m_model->FramePeriod()); }
    uint8_t* Memory() { return m_model->Memory().data(); }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<MappedSensor> m_model;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<CImageSensor> m_sensor;
};

TEST_F(Ov9762Test, PlatformChoosesTheTimingAndLinkRates) {
    const struct {
        uint32_t platform;
        size_t links;
        uint32_t frameLength;
        uint32_t pixelClock;
        uint64_t firstLink;
    } cases[] = {
        {'Q', 15, 1178, 65'816'327, 989'387'755},
        {17, 8, 1068, 59'693'878, 961'224'490},
        {35, 16, 1074, 60'000'000, 951'794'848},
        {44, 16, 1074, 60'000'000, 928'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.platform));
        m_board.BoardIdSet(c.platform);
        CImageSensorOV9762* sensor = Discover();
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
        EXPECT_EQ(sensor->LinkRateCountGet(), c.links);
        EXPECT_EQ(sensor->ConfigGet(0)->frameLength, c.frameLength);
        EXPECT_EQ(sensor->ConfigGet(5)->pixelClock, c.pixelClock);
        EXPECT_EQ(sensor->MipiFreqGet(0), c.firstLink);
        EXPECT_EQ(sensor->MipiFreqConfigSet(static_cast<uint16_t>(c.links)), 1);
        m_sensor.reset();
    }
}

TEST_F(Ov9762Test, DeclinesAnotherPartAndPowersItOff) {
    MappedSensor::Fault fault = MappedSensor::Fault::NoAcknowledge;
    m_model->FaultSet(fault);
    EXPECT_EQ(CImageSensorOV9762::IsAttached(m_bus.get(), "CH1Sensor", nullptr, nullptr, 0, 0),
              nullptr);
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
    EXPECT_FALSE(m_board.AnyHigh());
}

TEST_F(Ov9762Test, EachConfigurationStreamsAtItsFrameLength) {
    for (int config = 0; config < 6; config++) {
        SCOPED_TRACE(config);
        CImageSensorOV9762* sensor = Discover();
        ASSERT_EQ(sensor->ConfigSet(config), 0);
        EXPECT_EQ(m_model->PeekBE(0x034C, 2), sensor->ConfigGet(config)->width);
        EXPECT_FALSE(m_model->Streaming()) << "the reset leaves the part in standby";
        ASSERT_EQ(sensor->StreamingStart(), 0);
        Frames(3);
        const auto& frame = m_model->frames().back();
        EXPECT_EQ(frame.frameLength, 1178u);
        EXPECT_EQ(frame.lineLength, 1864);
        EXPECT_NEAR(static_cast<double>(frame.period) / 1000.0, sensor->FrameTimeGet(),
                    sensor->LineTimeGet());
        EXPECT_EQ(sensor->StreamingStop(), 0);
        EXPECT_FALSE(m_model->Streaming());
        m_sensor.reset();
    }
}

TEST_F(Ov9762Test, ExposureGainAndFrameRate) {
    CImageSensorOV9762* sensor = Discover();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    // Not streaming: nothing is written.
    m_model->ClearLog();
    EXPECT_EQ(sensor->ExposureWithTotalVUpdate(1500, 1864 * 100), 0);
    EXPECT_TRUE(m_model->log().empty());
    EXPECT_EQ(sensor->TotalVGet(), 1178u);

    ASSERT_EQ(sensor->StreamingStart(), 0);
    ASSERT_EQ(sensor->ExposureUpdate(1864 * 500), 0);
    ASSERT_EQ(sensor->AnalogGainUpdate(300), 0);
    Frames(2);
    EXPECT_EQ(m_model->frames().back().coarseLines, 500u);
    EXPECT_EQ(m_model->frames().back().analogGainCode, 18);
    m_model->ClearLog();
    EXPECT_EQ(sensor->AnalogGainUpdate(290), 0);
    EXPECT_FALSE(m_model->LastWrite(0x350B)) << "290 is the gain in force";

    ASSERT_EQ(sensor->ExposureUpdate(1864 * 9000), 0);
    EXPECT_EQ(m_model->PeekBE(0x3500, 3), (1178u - 14) * 16);
    ASSERT_EQ(sensor->ExposureUpdate(1000), 0);
    EXPECT_EQ(m_model->PeekBE(0x3500, 3), 16u);

    EXPECT_EQ(sensor->FrameRateSet(0x2000), 0x1DF8u);
    EXPECT_EQ(sensor->FrameRateSet(0x0080), 0x0114u);
    EXPECT_EQ(m_model->PeekBE(0x0340, 2), 65'816'327ull * 256 / (0x0114 * 1864));
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(1401, 1864 * 2000), 0);
    EXPECT_EQ(sensor->TotalVGet(), 1400u);
    EXPECT_EQ(m_model->PeekBE(0x3500, 3), (1401u - 14) * 16);
}

// True when the text's last character is its check character.
bool CheckHolds(const std::string& text) {
    uint32_t sum = 0;
    for (size_t i = 0; i < text.size(); i++) {
        sum += static_cast<uint32_t>(Base34DigitValue(text[text.size() - 1 - i])) *
               (i % 2 == 0 ? 1 : 3);
    }
    return sum % 34 == 0;
}

TEST_F(Ov9762Test, ModuleMemoryIsReadPageByPageAndDecoded) {
    uint8_t* d = Memory();
    for (size_t i = 0; i < 1024; i++) {
        d[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    // A module of the 'a' integrator, kind 0x22, build 16, made in year 5, week 23, day 4.
    d[0] = 2;
    d[1] = 0x22;
    d[2] = 'a';
    d[16] = 16;
    d[17] = 7;
    d[18] = 5;
    d[19] = 23;
    d[20] = 4;
    d[21] = d[22] = d[23] = 0;
    d[1017] = 1;
    CImageSensorOV9762* sensor = Loaded();
    EXPECT_EQ(std::memcmp(sensor->DataGet(), d, 1023), 0);
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_EQ(info.module.moduleYear, 5);
    EXPECT_EQ(info.module.moduleWorkWeek, 23);
    EXPECT_EQ(info.module.moduleIntegrator, 'a');
    const std::string text = sensor->SerialText();
    ASSERT_EQ(text.size(), 17u);
    EXPECT_EQ(text.substr(0, 16),
              "DNM5234"
              "0000"
              "F9V87");
    EXPECT_TRUE(CheckHolds(text)) << text;

    // The 'Q' integrator with another kind and filter 3 has no type code.
    d[2] = 'Q';
    d[1] = 0x21;
    d[4] = 0x03;
    ASSERT_EQ(sensor->NVMDataGet(0, nullptr, 32, true), 32u);
    EXPECT_EQ(sensor->getSensorSerialNumString(), 1);
    EXPECT_EQ(std::string(sensor->SerialText()), "F0W");

    // Ranges past the memory, or that wrap, are not read.
    m_model->ClearLog();
    EXPECT_EQ(sensor->NVMDataLoadFromSensor(1000, 100), 0);
    EXPECT_EQ(sensor->NVMDataLoadFromSensor(0xFFFFFFF0u, 0x20), 0);
    EXPECT_FALSE(m_model->LastWrite(0x3D84));
}

TEST_F(Ov9762Test, DefectsAreMirroredWindowedAndReportedPerConfiguration) {
    uint8_t* d = Memory();
    std::memset(d, 0, 1024);
    // List 1: {column 13, row 971}, {column 100, row 40} twice; list 2: {column 100, row 40},
    // {column 5, row 40} (outside the window).
    const auto first = [&](size_t i, uint16_t column, uint16_t row) {
        uint8_t* b = d + 806 + 3 * i;
        b[0] = static_cast<uint8_t>(row >> 4);
        b[1] = static_cast<uint8_t>(column >> 4);
        b[2] = static_cast<uint8_t>((row & 0x0F) << 4 | (column & 0x0F));
    };
    const auto second = [&](size_t i, uint16_t column, uint16_t row) {
        uint8_t* b = d + 958 + 3 * i;
        b[0] = static_cast<uint8_t>(column >> 6);
        b[1] = static_cast<uint8_t>((column & 0x3F) << 2 | row >> 8);
        b[2] = static_cast<uint8_t>(row);
    };
    first(0, 13, 971);
    first(1, 100, 40);
    first(2, 100, 40);
    second(0, 100, 40);
    second(1, 5, 40);
    CImageSensorOV9762* sensor = Loaded();
    const auto defects = sensor->DefectsGet();
    ASSERT_EQ(defects.size(), 2u);
    EXPECT_EQ(defects[0], (std::array<uint16_t, 2>{28, 1288}));
    EXPECT_EQ(defects[1], (std::array<uint16_t, 2>{959, 1375}));

    uint32_t count = 99;
    sCImageSensorStaticDefecTableInfo table{};
    std::vector<sCIspStaticDPCData> records(62);
    EXPECT_EQ(sensor->StaticDefectTableGet(5, &table, &count, records.data()), 0);
    EXPECT_EQ(count, 0u) << "binned";
    EXPECT_EQ(sensor->StaticDefectTableGet(4, &table, &count, records.data()), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(table.table[0], (28u << 13) | 1288u);
    EXPECT_EQ(records[1].column, 1375);
    EXPECT_EQ(records[1].row, 959);
    // Row 1 starts 92 rows down and is 776 high: the second defect falls outside.
    EXPECT_EQ(sensor->StaticDefectTableGet(1, &table, &count, nullptr), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(Ov9762Test, CalibrationWordsAndShadingFollowTheMemoryVersion) {
    uint8_t* d = Memory();
    std::memset(d, 0, 1024);
    d[0] = 3;
    d[32] = 0;  // the block at 33-38, check byte 39
    const uint8_t k[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    std::memcpy(d + 33, k, 6);
    // First nibble sum wrong, second right.
    const int second = (0x5 + 0x6 + 0x7 + 0x8 + 0xB + 0xC) & 0x0F;
    d[39] = static_cast<uint8_t>(0x10 | ((16 - second) & 0x0F));
    d[49] = 3;
    uint8_t sum = 0;
    for (size_t i = 0; i < 468; i++) {
        d[52 + i] = static_cast<uint8_t>(i);
        sum = static_cast<uint8_t>(sum + i);
    }
    d[520] = static_cast<uint8_t>(-sum);
    CImageSensorOV9762* sensor = Loaded();
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_EQ(info.module.colorCalKind, 1);
    EXPECT_EQ(info.module.colorCal[1].rgA, 0);
    EXPECT_EQ(info.module.colorCal[1].bgA, 0);
    EXPECT_EQ(info.module.colorCal[1].rgD50, (0x56 << 4 | 0xB) << 3);
    EXPECT_EQ(info.module.colorCal[1].bgD50, (0x78 << 4 | 0xC) << 3);

    std::vector<uint8_t> grid(468);
    std::vector<float> x(13), y(9);
    uint8_t valid = 0;
    sensor->PerModuleLSCGet(&valid, grid.data(), x.data(), y.data());
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(grid[100], 100);
    EXPECT_FLOAT_EQ(x[12], 0.99f);
    d[300] ^= 1;
    sensor->NVMDataGet(0, nullptr, 1023, true);
    sensor->PerModuleLSCGet(&valid, grid.data(), nullptr, nullptr);
    EXPECT_EQ(valid, 0);
}

}  // namespace
