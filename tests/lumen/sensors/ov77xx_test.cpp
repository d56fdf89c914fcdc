// The OV7739 and OV7736 drivers against the OV sensor model, found through the general list.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/sensors/OV77xx/CImageSensorOV7736.h"
#include "camera/sensors/OV77xx/CImageSensorOV7739.h"
#include "camera/sensors/sensor_lists.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/sensor/mapped_sensor.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using camera_probe::sSensorListEntry;
using sim::camera::MappedSensor;
using sim::camera::MappedSensorProfile;

class Ov77xxTest : public kfx::testing::FrameworkTest {
protected:
    void TearDown() override {
        m_sensor.reset();
        m_bus.reset();
        m_model.reset();
        FrameworkTest::TearDown();
    }
    void Chip(const MappedSensorProfile& profile) {
        // The module's supplies are not the driver's to switch: the part answers throughout, while
        // the probes before it on the list raise and drop the channel's rails.
        m_model =
            std::make_unique<MappedSensor>(m_clock, profile, std::vector<sim::Line*>{}, nullptr);
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(profile.base.address, *m_model);
    }
    // The general list's walk: the index of the entry that took the part, or -1.
    int Discover() {
        return camera_probe::Walk(
            camera_probe::_sensorArray, 0, [this](const sSensorListEntry& entry) {
                m_sensor.reset(entry.probe(m_bus.get(), "CH0Sensor", nullptr, m_moduleData, 0, 0));
                return m_sensor != nullptr;
            });
    }
    CImageSensorOV7739* Driver(const MappedSensorProfile& profile) {
        Chip(profile);
        EXPECT_GE(Discover(), 0);
        return static_cast<CImageSensorOV7739*>(m_sensor.get());
    }
    void Frames(int frames) { m_clock.AdvanceTo(m_clock.now() + frames * m_model->FramePeriod()); }
    static uint32_t Margin(void* user, eDeviceI2CUpdateType) {
        return *static_cast<uint32_t*>(user);
    }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<MappedSensor> m_model;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<CImageSensor> m_sensor;
    const sSensorModuleDeviceData* m_moduleData = nullptr;
};

int ListIndex(camera_probe::SensorProbe probe) {
    for (int i = 0; camera_probe::_sensorArray[i].probe != nullptr; i++) {
        if (camera_probe::_sensorArray[i].probe == probe) {
            return i;
        }
    }
    return -1;
}

TEST_F(Ov77xxTest, GeneralListDrivesEachPartWithItsDriver) {
    const int ov7736 = ListIndex(CImageSensorOV7736::IsAttached);
    const int ov7739 = ListIndex(CImageSensorOV7739::IsAttached);
    ASSERT_GE(ov7736, 0);
    ASSERT_EQ(ov7739, ov7736 + 1) << "the OV7736's probe comes first";
    const struct {
        const MappedSensorProfile* chip;
        int found;
        uint32_t id;
    } cases[] = {
        {&sim::camera::kOv7739Profile, ov7739, 0x7739},
        {&sim::camera::kOv7736Profile, ov7736, 0x7736},
        {&sim::camera::kOv7739As7736Profile, ov7736, 0x7736},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip->base.name);
        Chip(*c.chip);
        ASSERT_EQ(Discover(), c.found);
        EXPECT_EQ(m_sensor->IDGet(), c.id);
        EXPECT_EQ(m_bus->ErrorCountGet(), 0u) << "declining probes count no bus error";
        m_sensor.reset();
    }
}

TEST_F(Ov77xxTest, ProbesDeclineOtherPartsAndOtherModules) {
    MappedSensorProfile foreign = sim::camera::kOv7739Profile;
    foreign.chipId = 0x7740;
    Chip(foreign);
    EXPECT_EQ(Discover(), -1);
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);

    // The host's module data names another sensor: neither probe reads the bus.
    Chip(sim::camera::kOv7739Profile);
    sSensorModuleDeviceData other{};
    other.sensorId = 0x7736;
    EXPECT_EQ(CImageSensorOV7739::IsAttached(m_bus.get(), "CH0Sensor", nullptr, &other, 0, 0),
              nullptr);
    other.sensorId = 0x7739;
    EXPECT_EQ(CImageSensorOV7736::IsAttached(m_bus.get(), "CH0Sensor", nullptr, &other, 0, 0),
              nullptr);
    EXPECT_EQ(m_model->SoftResets(), 0u) << "an OV7739 without the flag is not reset twice";

    m_model->FaultSet(MappedSensor::Fault::NoAcknowledge);
    EXPECT_EQ(CImageSensorOV7739::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0),
              nullptr);
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
}

TEST_F(Ov77xxTest, EachConfigurationStreamsAtItsFrameLengthAndClock) {
    const struct {
        const MappedSensorProfile* chip;
        int config;
        uint16_t lineLength;
        uint32_t frameLength;
    } cases[] = {
        {&sim::camera::kOv7739Profile, 0, 2046, 2969},
        {&sim::camera::kOv7739Profile, 1, 788, 543},
        {&sim::camera::kOv7736Profile, 0, 806, 531},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip->base.name << " config " << c.config);
        CImageSensorOV7739* sensor = Driver(*c.chip);
        ASSERT_EQ(sensor->ConfigSet(c.config), 0);
        EXPECT_FALSE(m_model->Streaming()) << "programming leaves the part in standby";
        ASSERT_EQ(sensor->StreamingStart(), 0);
        ASSERT_TRUE(m_model->Streaming());
        Frames(3);
        const auto& frame = m_model->frames().back();
        EXPECT_EQ(frame.lineLength, c.lineLength);
        EXPECT_EQ(frame.frameLength, c.frameLength);
        const double period = static_cast<double>(frame.period) / 1000.0;  // us
        EXPECT_NEAR(period, sensor->FrameTimeGet(), sensor->LineTimeGet());
        ASSERT_EQ(sensor->StreamingStop(), 0);
        EXPECT_FALSE(m_model->Streaming());
        m_sensor.reset();
    }
}

TEST_F(Ov77xxTest, FrameRateIsClampedToTheConfigurationsRange) {
    CImageSensorOV7739* sensor = Driver(sim::camera::kOv7739Profile);
    ASSERT_EQ(sensor->ConfigSet(1), 0);
    EXPECT_EQ(sensor->FrameRateSet(0), 0x0200u);
    const uint32_t slowest = 12'825'000u * 256 / (788u * 0x0200);
    EXPECT_EQ(sensor->TotalVGet(), slowest);
    EXPECT_EQ(m_model->PeekBE(ov77xx::reg::kFrameLength, 2), slowest);
    EXPECT_EQ(m_model->PeekBE(0x350C, 2), slowest);
    EXPECT_EQ(sensor->FrameRateSet(0xFFFF), 0x1DF5u);
    EXPECT_EQ(m_model->PeekBE(ov77xx::reg::kLineLength, 2), 788u);
}

TEST_F(Ov77xxTest, ExposureAndGainReachTheFramesAsRequested) {
    CImageSensorOV7739* sensor = Driver(sim::camera::kOv7739Profile);
    ASSERT_EQ(sensor->ConfigSet(1), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    const struct {
        uint32_t exposure;  // pixel clocks
        uint16_t gain;
        uint32_t lines;  // as the frames carry it
        uint8_t code;
    } cases[] = {
        {788 * 100 + 5, 256, 100, 0},
        {0, 505, 1, 14},                   // no whole line: one line; 507 is past 505
        {788 * 5000, 4092, 543 - 4, 127},  // the frame's end keeps its margin
        {788 * 2, 60000, 2, 127},
        {788 * 3, 100, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exposure);
        ASSERT_EQ(sensor->ExposureUpdate(c.exposure), 0);
        ASSERT_EQ(sensor->AnalogGainUpdate(c.gain), 0);
        Frames(2);
        EXPECT_EQ(m_model->frames().back().coarseLines, c.lines);
        EXPECT_EQ(m_model->frames().back().analogGainCode, c.code);
    }
    uint16_t gain = 505;
    EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), 14);
    EXPECT_EQ(gain, 493);
}

TEST_F(Ov77xxTest, FrameLengthIsAdoptedOnlyWhenTheBatchLands) {
    CImageSensorOV7739* sensor = Driver(sim::camera::kOv7739Profile);
    ASSERT_EQ(sensor->ConfigSet(1), 0);
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(1000, 788 * 2000), 0);
    EXPECT_EQ(sensor->TotalVGet(), 1000u);
    EXPECT_EQ(m_model->PeekBE(ov77xx::reg::kFrameLength, 2), 1000u);
    EXPECT_EQ(m_model->PeekBE(ov77xx::reg::kExposure, 3), 996u * 16);

    uint32_t margin = 0;
    m_bus->RegisterVBlankMargin(&Margin, &margin);
    EXPECT_NE(sensor->TotalVSizeSet(700), 0);
    EXPECT_NE(sensor->ExposureWithTotalVUpdate(800, 788 * 10), 0);
    EXPECT_EQ(sensor->TotalVGet(), 1000u);
    EXPECT_EQ(m_model->PeekBE(ov77xx::reg::kFrameLength, 2), 1000u);
    m_bus->RegisterVBlankMargin(nullptr, nullptr);

    // A frame shorter than the exposure margin exposes one line rather than wrapping to the
    // register's limit.
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(2, 788 * 50), 0);
    EXPECT_EQ(m_model->PeekBE(ov77xx::reg::kExposure, 3), 16u);
}

TEST_F(Ov77xxTest, ModuleInformationComesFromTheSensorsMemory) {
    Chip(sim::camera::kOv7739Profile);
    const uint8_t otp[16] = {0xA1, 0xA2, 0xA3,        0xA4, 0xA5, 0b0001'1011, 0b1010'1101, 0,
                             0,    0,    0b0000'1110, 0x20, 0x30, 0x85,        0x40,        0x50};
    std::memcpy(m_model->Memory().data(), otp, sizeof(otp));
    ASSERT_GE(Discover(), 0);
    sCImageSensorInfo info{};
    m_sensor->InfoGet(&info);
    const sCImageSensorModuleInfo& m = info.module;
    EXPECT_EQ(m.moduleYear, 13);
    EXPECT_EQ(m.moduleWorkWeek, 32 | 21);
    EXPECT_EQ(m.moduleDayofWeek, 5);
    EXPECT_EQ(m.moduleIntegrator, 2);
    EXPECT_EQ(m.moduleLensID, 3);
    EXPECT_EQ(m.moduleIRFilterID, 5);
    EXPECT_EQ(m.colorCal[0].rgA, 0x20 * 128);
    EXPECT_EQ(m.colorCal[0].bgD50, 0x30 * 128);
    EXPECT_EQ(std::memcmp(m.moduleSerialNumString, "\0\0\0\xA1\xA2\xA3\xA4\xA5", 8), 0);
    EXPECT_EQ(info.busAddress, 0x3Cu);

    // A range past the 16-byte memory is cut short, never read into memory beyond it.
    uint8_t buffer[32] = {};
    EXPECT_EQ(m_sensor->NVMDataGet(8, buffer, sizeof(buffer), true), 8u);
    EXPECT_EQ(m_sensor->NVMDataGet(16, buffer, sizeof(buffer), true), 0u);
    EXPECT_EQ(m_sensor->NVMDataLoadFromSensor(4, 200), 0);
    EXPECT_EQ(std::memcmp(m_sensor->DataGet(), otp, sizeof(otp)), 0);
}

TEST_F(Ov77xxTest, HostModuleDataReplacesTheSensorsMemory) {
    Chip(sim::camera::kOv7736Profile);
    struct {
        sSensorModuleDeviceData header;
        uint8_t image[20];
    } block{};
    block.header.sensorId = 0x7736;
    block.header.length = sizeof(block.image);
    block.image[11] = 0x01;
    block.image[13] = 0x80;  // the alternative calibration bytes
    block.image[14] = 0x07;
    block.image[15] = 0x09;
    m_moduleData = &block.header;
    ASSERT_GE(Discover(), 0);
    EXPECT_EQ(m_model->MemoryLoads(), 0u);
    sCImageSensorInfo info{};
    m_sensor->InfoGet(&info);
    EXPECT_EQ(info.module.colorCal[0].rgA, 0x07 * 128);
    EXPECT_EQ(info.module.colorCal[0].bgA, 0x09 * 128);
    EXPECT_EQ(m_sensor->NVMDataSizeGet(), 16u);
    m_sensor.reset();
}

}  // namespace
