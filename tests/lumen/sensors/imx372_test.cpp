// The IMX372 driver found by its two probes, programmed and streamed against the sensor model on
// channel 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "camera/sensors/IMX372/CImageSensorIMX372.h"
#include "camera/sensors/data/imx372_settings.h"
#include "tests/lumen/sensors/sensor_fixture.h"

namespace {

using sim::camera::ImageSensor;
using sim::camera::ImageSensorProfile;

ImageSensorProfile Chip372As(uint16_t chipId, uint8_t variant = 0) {
    ImageSensorProfile chip = sim::camera::kImx372Profile;
    chip.chipId = chipId;
    chip.variant = variant;
    return chip;
}

class Imx372Test : public sensor_rig::ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        Chip(sim::camera::kImx372Profile);
    }
    // The second layout's camera project: the third byte of the block at the offset of bytes 6
    // and 7.
    void CameraProject(uint8_t project) {
        m_model->Memory()[6] = 0x00;
        m_model->Memory()[7] = 0x01;
        m_model->Memory()[0x102] = project;
    }
    CImageSensorIMX372* Probe(bool x = false) {
        return Found<CImageSensorIMX372>(x ? CImageSensorIMX372X::IsAttached
                                           : CImageSensorIMX372::IsAttached);
    }
    CImageSensorIMX372* Identified() {
        CImageSensorIMX372* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        return sensor;
    }
};

// IMX353 silicon is the IMX372's only on camera projects 0x28 and 0; the IMX356's id is taken
// by the second probe alone. Every decline leaves the rails down.
TEST_F(Imx372Test, EachProbeTakesItsChipsAndDeclinesTheRest) {
    const struct {
        const char* what;
        uint16_t chipId;
        uint8_t project;
        bool first, second;
    } cases[] = {
        {"an IMX372", 0x0372, 0x40, true, false},
        {"IMX353 silicon, project 0x28", 0x0353, 0x28, true, false},
        {"IMX353 silicon, project 0", 0x0353, 0x00, true, false},
        {"an IMX353 module", 0x0353, 0x40, false, false},
        {"IMX356 id", 0x0356, 0x00, false, true},
        {"another chip", 0x0403, 0x00, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool second : {false, true}) {
            Chip(Chip372As(c.chipId));
            CameraProject(c.project);
            CImageSensorIMX372* sensor = Probe(second);
            const bool taken = second ? c.second : c.first;
            EXPECT_EQ(sensor != nullptr, taken);
            EXPECT_EQ(m_board.AnyHigh(), taken);
            if (sensor != nullptr) {
                EXPECT_EQ(sensor->IDGet(), 0x372u);
            }
            EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
        }
    }
}

// The IMX372 keeps its own power order, in its probe and in the driver's power calls: supplies
// 3, 2, 1, 0, then the clock and the shutdown line; down, the shutdown line, the clock, supplies
// 0 to 3.
TEST_F(Imx372Test, PowersInItsOwnOrder) {
    Chip(Chip372As(0x0372));
    CameraProject(0x40);
    CImageSensorIMX372* sensor = Probe(false);
    ASSERT_NE(sensor, nullptr);
    const std::vector<int> up = {4, 3, 2, 1, 5, 6};
    const std::vector<int> down = {-6, -5, -1, -2, -3, -4};
    const auto tail = [&](size_t from) {
        return std::vector<int>(m_board.Sequence().begin() + static_cast<long>(from),
                                m_board.Sequence().end());
    };
    EXPECT_EQ(tail(0), up);
    size_t at = m_board.Sequence().size();
    EXPECT_EQ(sensor->PowerOff(), 0);
    EXPECT_EQ(tail(at), down);
    at = m_board.Sequence().size();
    EXPECT_EQ(sensor->PowerOn(), 0);
    EXPECT_EQ(tail(at), up);
}

// A camera-project offset past the module memory is not read.
TEST_F(Imx372Test, AProjectBlockPastTheMemoryIsNotRead) {
    Chip(Chip372As(0x0353));
    m_model->Memory()[6] = 0xF0;
    m_model->Memory()[7] = 0x0F;
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh());
}

TEST_F(Imx372Test, EachConfigurationStreamsAtItsFramePeriod) {
    for (int config = 0; config < 11; config++) {
        SCOPED_TRACE(config);
        const sCImageSensorConfig& entry = imx372::kConfigsB[size_t(config)];
        CImageSensorIMX372* sensor = Identified();
        ASSERT_EQ(sensor->ConfigSet(config), 0);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        Frames(3);
        EXPECT_NEAR(LastPeriod(), Period(entry), Line(entry));
        EXPECT_EQ(m_model->PeekBE(0x0178, 2), entry.width);
        EXPECT_EQ(sensor->IsSifrOnGet(config), config == 6 || config == 7 || config == 10);
        sensor->StreamingStop();
        m_sensor.reset();
        m_model->ClearLog();
    }
}

TEST_F(Imx372Test, ExposureAndGainLandAsTheDriverReports) {
    CImageSensorIMX372* sensor = Identified();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(3198, 2 * imx372::kClockB / 100), 0);
    ASSERT_EQ(sensor->AnalogGainUpdate(1000), 0);
    Frames(3);
    const ImageSensor::Frame& frame = m_model->frames().back();
    EXPECT_EQ(frame.coarseLines, m_model->PeekBE(0x014D, 3));
    uint16_t gain = 1000;
    EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), frame.analogGainCode);
    EXPECT_EQ(sensor->TotalVGet(), frame.frameLength);
}

// The set follows the fab and the pixel-clock choice (each set's common list is its own).
TEST_F(Imx372Test, TheFabAndPixelClockChooseTheListSet) {
    const struct {
        uint8_t variant;
        uint16_t choice;
        const imx372::sSettingSet* set;
    } cases[] = {
        {0x00, 0, &imx372::kSets[0]},
        {0x00, 1, &imx372::kSets[1]},
        {0xC0, 0, &imx372::kSets[2]},
        {0xC0, 1, &imx372::kSets[3]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set->line);
        Chip(Chip372As(0x0372, c.variant));
        CImageSensorIMX372* sensor = Identified();
        ASSERT_EQ(sensor->PixFreqConfigSet(c.choice), 0);
        m_model->ClearLog();
        ASSERT_EQ(sensor->ConfigSet(9), 0);
        const SensorRegisterList common = c.set->rows.back();
        EXPECT_EQ(Written(common[10].address), common[10].value);
        // Configuration 9 is list 10 on table A and list 9 on table B.
        const SensorRegisterList list = c.set->rows[c.choice == 1 ? 10 : 9];
        EXPECT_EQ(Written(list[30].address), list[30].value);
        EXPECT_EQ(Written(0x0551), 2);
    }
}

TEST_F(Imx372Test, TheFullWindowFollowsTheConfigurationsRowStep) {
    CImageSensorIMX372* sensor = Identified();
    ASSERT_EQ(sensor->ConfigSet(3), 0);
    EXPECT_EQ(m_model->PeekBE(0x0160, 2), 320u);
    EXPECT_EQ(m_model->PeekBE(0x0162, 2), 2703u);
    EXPECT_EQ(m_model->PeekBE(0x0176, 2), 2u);
    uint16_t x = 9;
    uint16_t y = 9;
    sensor->SensorDigitalCropGet(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 2);
}

TEST_F(Imx372Test, LinkRatesGivenDirectlyAreCheckedAndNotKept) {
    CImageSensorIMX372* sensor = Identified();
    EXPECT_EQ(sensor->MipiFreqConfigSet(4096), 1);
    EXPECT_EQ(sensor->MipiFreqConfigSet(5000), 0);
    EXPECT_EQ(sensor->MipiFreqGet(0), uint64_t{31080} * 100000);
    EXPECT_EQ(sensor->MipiFreqConfigSet(2), 0);
    EXPECT_EQ(sensor->MipiFreqGet(2), uint64_t{30020} * 100000);
    EXPECT_EQ(sensor->LpdpFreqGet(2), uint64_t{30020} * 200000);
}

// A module without records (blank, or an older layout) gets no calibration: no parser, no
// defects, and the first shading grid with no table.
TEST_F(Imx372Test, ModuleMemoryWithoutRecordsGivesNoCalibration) {
    for (const uint8_t first : {0x00, 0xF3, 0xFE}) {
        SCOPED_TRACE(first);
        Chip(sim::camera::kImx372Profile);
        m_model->Memory()[0] = first;
        m_model->Memory()[1] = 0xFF;   // no record header
        m_model->Memory()[0xB04] = 1;  // a defect group that only the records' list would read
        CImageSensorIMX372* sensor = Identified();
        EXPECT_EQ(sensor->RecordCalibration(), nullptr);
        EXPECT_EQ(sensor->FixedCalibration(), nullptr);
        EXPECT_TRUE(sensor->DefectsGet().empty());
        EXPECT_EQ(sensor->PixFreqCountGet(), 2u);
        EXPECT_EQ(sensor->ConfigCountGet(), 11u);
        uint8_t columns = 0;
        uint8_t rows = 0;
        uint16_t size = 0;
        sensor->PerModuleLSCInfoGet(&columns, &rows, &size);
        EXPECT_EQ(columns, 15);
        EXPECT_EQ(rows, 11);
        EXPECT_EQ(size, 660);
        std::array<uint8_t, 1140> table{};
        std::array<float, 19> x{};
        std::array<float, 15> y{};
        uint8_t valid = 7;
        sensor->PerModuleLSCGet(&valid, table.data(), x.data(), y.data());
        EXPECT_EQ(valid, 0);
        EXPECT_FLOAT_EQ(x[14], 0.99f);
        EXPECT_EQ(sensor->PhasePixelMaxCountGet(false), 0u);
    }
}

// A module with the records' header is read as records even where the parser declines them.
TEST_F(Imx372Test, ARecordModuleIsAFixedFocusModuleWithItsBuildBytesAtTheEnd) {
    std::span<uint8_t> memory = m_model->Memory();
    memory[0] = 0xFE;
    memory[1] = 0x00;
    for (size_t i = 4044; i <= 4052; i++) {
        memory[i] = static_cast<uint8_t>(i - 4000);
    }
    CImageSensorIMX372* sensor = Identified();
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    const uint8_t expected[8] = {44, 45, 47, 48, 49, 50, 51, 52};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected),
                           std::begin(info.module.buildIdentification)));
    EXPECT_EQ(info.module.actuatorPresent, 0);
    EXPECT_EQ(info.module.lensPresent, 1);
    EXPECT_EQ(info.busAddress, 0x20);
    EXPECT_EQ(info.hostValueD, 256u);
}

// Without an APS record the fixed focal length is 0 and the caller's flag is left as it was. (The
// records are parsed only on boards that keep them, which the rig's environment is not; the
// record's answer is the family's, shown by the IMX505.)
TEST_F(Imx372Test, WithoutAnApsRecordTheFixedFocalLengthLeavesTheFlag) {
    std::span<uint8_t> memory = m_model->Memory();
    memory[0] = 0xFE;
    memory[1] = 0x00;
    CImageSensorIMX372* sensor = Identified();
    for (const bool validIn : {true, false}) {
        bool valid = validIn;
        EXPECT_EQ(sensor->GetFixedPinHoleFocalLength(valid), 0.0f);
        EXPECT_EQ(valid, validIn);
    }
}

}  // namespace
