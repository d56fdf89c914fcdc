// The IMX343A driver (the IMX343 on the XQ modules) found, programmed and streamed against the
// sensor model on channel 0.

#include <gtest/gtest.h>

#include <memory>

#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/sensors/IMX343A/CImageSensorIMX343A.h"
#include "camera/sensors/data/imx343a_settings.h"
#include "tests/lumen/sensors/sensor_fixture.h"

namespace {

using sim::camera::ImageSensor;
using sim::camera::ImageSensorProfile;

class Imx343aTest : public sensor_rig::ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        Xq(sim::camera::kImx343Profile);
    }
    // The chip on a module of `project` (an XQ module by default).
    void Xq(const ImageSensorProfile& profile, uint8_t project = 0x19) {
        Chip(profile);
        m_model->Memory()[1] = project;
    }
    CImageSensorIMX343A* Probe(const sSensorModuleDeviceData* data = nullptr) {
        return Found<CImageSensorIMX343A>(CImageSensorIMX343A::IsAttached, data);
    }
    // Identified and on pixel-clock choice 1 (table A), the clock the model runs.
    CImageSensorIMX343A* Identified() {
        CImageSensorIMX343A* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        EXPECT_EQ(sensor->PixFreqConfigSet(1), 0);
        return sensor;
    }
};

TEST_F(Imx343aTest, ProbeFindsTheIMX343AndDeclinesOthersWithTheRailsDown) {
    CImageSensorIMX343A* sensor = Identified();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x343u);
    EXPECT_EQ(sensor->ConfigCountGet(), 9u);
    EXPECT_EQ(sensor->PixFreqCountGet(), 2u);
    EXPECT_TRUE(m_model->Powered());

    Xq(sim::camera::kImx403Profile);
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh());
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);

    sSensorModuleDeviceData data{};
    data.sensorId = 0x353;
    Xq(sim::camera::kImx343Profile);
    EXPECT_EQ(Probe(&data), nullptr);
    EXPECT_TRUE(m_bus->Accesses().empty());
}

TEST_F(Imx343aTest, EachConfigurationStreamsAtItsFramePeriod) {
    for (int config = 0; config < 9; config++) {
        SCOPED_TRACE(config);
        const sCImageSensorConfig& entry = imx343a::kConfigs[imx343::kTableA][size_t(config)];
        CImageSensorIMX343A* sensor = Identified();
        ASSERT_EQ(sensor->ConfigSet(config), 0);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        Frames(3);
        EXPECT_NEAR(LastPeriod(), Period(entry), Line(entry));
        EXPECT_EQ(m_model->PeekBE(0x0178, 2), entry.width);
        EXPECT_EQ(sensor->IsSifrOnGet(config), config == 6);
        sensor->StreamingStop();
        m_sensor.reset();
        m_model->ClearLog();
    }
    EXPECT_EQ(imx343a::kConfigs[imx343::kTableB][6].height, 6048u);
}

TEST_F(Imx343aTest, ExposureAndGainLandAsTheDriverReports) {
    CImageSensorIMX343A* sensor = Identified();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(3236, 2 * imx343::kPixelClocks[0] / 100), 0);
    ASSERT_EQ(sensor->AnalogGainUpdate(1000), 0);
    Frames(3);
    const ImageSensor::Frame& frame = m_model->frames().back();
    EXPECT_EQ(frame.coarseLines, m_model->PeekBE(0x014D, 3));
    uint16_t gain = 1000;
    EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), frame.analogGainCode);
    EXPECT_EQ(sensor->TotalVGet(), frame.frameLength);
}

// Only XQ modules get lists; a late-stage XQE module also gets its late list.
TEST_F(Imx343aTest, OnlyXqModulesAreProgrammed) {
    const struct {
        const char* what;
        uint8_t project, variant, stage, code;
        int status;
        int access;  // 0x30EB, the common list's first register
        int late;    // 0x4905
    } cases[] = {
        {"XQE late stage", 0x19, 0x0E, 37, 0x2A, 0, 0x0C, 0x3B},
        {"XQE earlier stage", 0x19, 0x0E, 38, 0x2A, 0, 0x0C, -1},
        {"fixed-layout XQ", 0x0E, 0x00, 0, 0x40, 0, 0x0C, -1},
        {"a QZ module", 0x20, 0x00, 0, 0x40, 1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Xq(sim::camera::kImx343Profile, c.project);
        m_model->Memory()[2] = c.variant;
        m_model->Memory()[4] = c.code;
        m_model->Memory()[7] = c.stage;
        CImageSensorIMX343A* sensor = Identified();
        m_model->ClearLog();
        EXPECT_EQ(sensor->ConfigSet(0), c.status);
        EXPECT_EQ(Written(0x30EB), c.access);
        EXPECT_EQ(Written(0x4905), c.late);
        EXPECT_EQ(m_model->PeekBE(0x0528, 2), 31080u) << "the link is set up for every module";
    }
}

// q0 from the rows read (end row programmed minus the lists' start row) by the configuration's
// kind, and q1 = 4.
TEST_F(Imx343aTest, QuietTimesFollowTheConfigurationsKind) {
    const struct {
        int config;
        uint32_t q0;
    } cases[] = {
        {0, 3096},  // rows 0 to 3023: (3023 + 73) even
        {3, 1320},  // binned, rows 322 to 2699: (2377 / 2 + 132) to 4
        {4, 2512},  // rows 324 to 2699: (2375 + 140) to 4
        {6, 3112},  // SIFR, rows 0 to 3023: (3023 + 89) even
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        CImageSensorIMX343A* sensor = Identified();
        ASSERT_EQ(sensor->ConfigSet(c.config), 0);
        sensor->ReadOutSizeSet(false, 0, 0, 0, 0, 0, false);
        sensor->UpdateQuietTime();
        EXPECT_EQ(m_model->PeekBE(0x0369, 3), c.q0);
        EXPECT_EQ(m_model->PeekBE(0x036D, 3), 4u);
        m_model->ClearLog();
        sensor->UpdateQuietTime();
        EXPECT_EQ(Written(0x036B), -1) << "nothing pending, nothing written";
    }
}

TEST_F(Imx343aTest, PhasePixelGeometryIsInUnbinnedArrayPixels) {
    CImageSensorIMX343A* sensor = Identified();
    PDAF::Sensor s{};
    sensor->PDAFInfoGet(6, &s);
    EXPECT_EQ(s.windowX, 0);
    EXPECT_EQ(s.windowWidth, 4224);
    EXPECT_EQ(s.windowHeight, 3024) << "one of the SIFR configuration's two readouts";
    sensor->PDAFInfoGet(3, &s);
    EXPECT_EQ(s.windowY, 324);
    EXPECT_EQ(s.binningX, 2);
    EXPECT_EQ(s.windowHeight, 2376);
}

// The module's phase pixels: the QZ descriptor always, and the calibration decoded from the fixed
// layout's blocks; a record layout without phase-pixel records leaves the calibration out.
TEST_F(Imx343aTest, TheModuleHandsOutItsPhasePixelDescriptorAndCalibration) {
    const PDAF::SensorDescr* qz = PDAF::SensorDescr::Get(PDAF::SENSORID_QZ_IMX343_1X1HVC);
    ASSERT_NE(qz, nullptr);
    CImageSensorIMX343A* sensor = Identified();
    PDAF::Sensor s{};
    sensor->PDAFInfoGet(0, &s);
    EXPECT_EQ(s.descr, qz);
    EXPECT_NE(s.unit, nullptr);
    m_sensor.reset();

    Xq(sim::camera::kImx343Profile, 0);
    m_model->Memory()[0] = 0xFF;  // records, none of them phase pixels
    sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    sensor->ModuleInfoGet();
    s = {};
    sensor->PDAFInfoGet(0, &s);
    EXPECT_EQ(s.descr, qz);
    EXPECT_EQ(s.unit, nullptr);
}

}  // namespace
