// The IMX257 driver against the sensor model and its AUX bridge: the probe, and the bring-up of
// the sensor and its DisplayPort link.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "camera/sensors/IMX257/CImageSensorIMX257.h"
#include "camera/sensors/sensor_lists.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/sensor/imx257_sensor.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;
using sim::camera::Imx257Sensor;

// Runs the IMX257 driver straight from its own probe against one model, which each test disturbs
// through faults, poked registers and AUX settings. Two records serve the checks: the model's log
// holds writes with their values, and the bus's access list also holds reads. Tests clear both
// just before the step they measure, since the probe leaves traces too.
class Imx257Test : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        // The lines go high before the empty write below, on which the model powers up.
        for (uint32_t gpio = 1; gpio <= 6; gpio++) {
            m_board.GpioSet(gpio, true);
        }
        m_model = std::make_unique<Imx257Sensor>(m_clock, m_board.Supplies(), &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(0x10, *m_model);
        m_model->Write({});  // powers up, so that the registers poked below stay
    }
    void TearDown() override {
        m_sensor.reset();
        // m_bus is declared ahead of m_model, so plain member destruction would remove the model
        // first. Releasing the bus here keeps it from outliving the model it is attached to.
        m_bus.reset();
        FrameworkTest::TearDown();
    }

    CImageSensorIMX257* Probe(const sSensorModuleDeviceData* moduleData = nullptr) {
        // The new probe runs before the old sensor is deleted, and pointers from earlier calls are
        // dead afterwards. A probe that declines leaves m_sensor null, and the cast below keeps it
        // null.
        m_sensor.reset(
            CImageSensorIMX257::IsAttached(m_bus.get(), "CH0Sensor", nullptr, moduleData, 0, 0));
        return static_cast<CImageSensorIMX257*>(m_sensor.get());
    }
    // Writes to `from` .. `to` in the order they reached the model.
    std::vector<std::pair<uint16_t, uint8_t>> Writes(uint16_t from, uint16_t to) const {
        std::vector<std::pair<uint16_t, uint8_t>> out;
        for (const ImageSensor::LoggedWrite& w : m_model->log()) {
            // Both ends of the range are included, and repeated writes to one register are all
            // kept, so callers can check order as well as values.
            if (w.address >= from && w.address <= to) {
                out.emplace_back(w.address, w.value);
            }
        }
        return out;
    }
    size_t Reads(uint16_t reg) const {
        return static_cast<size_t>(std::count(m_bus->Accesses().begin(), m_bus->Accesses().end(),
                                              sensor_rig::DirectBus::Access{true, reg}));
    }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<Imx257Sensor> m_model;
    std::unique_ptr<CImageSensor> m_sensor;
};

TEST_F(Imx257Test, ProbeFindsTheSensorByItsChipId) {
    struct Case {
        uint8_t id0, id1;
        bool found;
    };
    const Case cases[] = {
        {0x02, 0x57, true}, {0x12, 0x57, true}, {0x13, 0x57, false}, {0x04, 0x03, false}};
    // The bytes 0x12, 0x57 still pass as 0x257, so bit 0x10 of the first byte doesn't count, while
    // 0x13 differs in the low digit and fails.
    for (const Case& c : cases) {
        m_model->Poke(0x0000, c.id0);
        m_model->Poke(0x0001, c.id1);
        EXPECT_EQ(Probe() != nullptr, c.found) << int{c.id0} << " " << int{c.id1};
    }
    // The last case left another chip's ID in the registers, so the right one is restored before
    // probing again.
    m_model->Poke(0x0000, 0x02);
    m_model->Poke(0x0001, 0x57);
    CImageSensorIMX257* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x257u);
    EXPECT_EQ(sensor->ConfigCountGet(), 1u);
    EXPECT_EQ(sensor->InterfaceType(), kSensorInterfaceLpdp);
    // The last entry of the general list, with the generic tuning.
    const auto entries = camera_probe::Entries(camera_probe::_sensorArray);
    const camera_probe::SensorProbe probe = &CImageSensorIMX257::IsAttached;
    EXPECT_EQ(entries.back().probe, probe);
}

TEST_F(Imx257Test, ProbeDeclinesAnotherModuleAndASilentBus) {
    sSensorModuleDeviceData other{};
    other.sensorId = 0x343;
    m_bus->AccessesClear();
    EXPECT_EQ(Probe(&other), nullptr);
    // The module data alone settles it: a different sensorId ends the probe before it touches the
    // bus.
    EXPECT_TRUE(m_bus->Accesses().empty());

    m_model->FaultSet(ImageSensor::Fault::NoAcknowledge);
    // Taken as a baseline, so only errors added by the failing probe would show.
    const uint32_t errors = m_bus->ErrorCountGet();
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_EQ(m_bus->ErrorCountGet(), errors);  // the failed read is not held against the bus
}

TEST_F(Imx257Test, OneConfigurationAndNoPerFrameControl) {
    CImageSensorIMX257* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    // An index past the only configuration falls back to configuration 0 and doesn't give null.
    EXPECT_EQ(sensor->ConfigGet(5), sensor->ConfigGet(0));
    const sCImageSensorConfig& c = *sensor->ConfigGet(0);
    EXPECT_EQ(c.width, 1920);
    EXPECT_EQ(c.height, 1080);
    EXPECT_EQ(c.pixelClock, 14'112'000u);
    m_model->ClearLog();
    m_bus->AccessesClear();
    // These calls report success though the bus sees nothing, so a return of 0 here doesn't mean
    // that a setting changed.
    EXPECT_EQ(sensor->ExposureUpdate(1000), 0);
    EXPECT_EQ(sensor->AnalogGainUpdate(512), 0);
    EXPECT_EQ(sensor->DigitalGainUpdate(512), 0);
    EXPECT_EQ(sensor->TotalVSizeSet(3000), 0);
    EXPECT_EQ(sensor->FrameRateSet(1536), 1u);
    EXPECT_TRUE(m_bus->Accesses().empty());
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_EQ(info.testPatternCount, 1u);
    EXPECT_EQ(info.hostValueD, 384);
}

TEST_F(Imx257Test, FullLinkTrainingBringsTheLinkUpAndStreams) {
    m_model->FirmwareReadyAtRead(5);
    CImageSensorIMX257* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    m_bus->AccessesClear();
    ASSERT_EQ(sensor->FullLinkTraining(), 0);
    // The model reports ready at the fifth read, and exactly five reads show that polling stops as
    // soon as the bit is seen.
    EXPECT_EQ(Reads(0x5A33), 5u);
    EXPECT_TRUE(m_model->LinkTrained());
    // These are DisplayPort sink registers: 0x06 selects 1.62 Gbit/s per lane, and 0x82 is two
    // lanes with the enhanced framing bit 0x80.
    EXPECT_EQ(m_model->Dpcd(0x100), 0x06);
    EXPECT_EQ(m_model->Dpcd(0x101), 0x82);
    EXPECT_EQ(m_model->Dpcd(0x102), 0x00);  // training off
    EXPECT_EQ(m_model->Peek(0x61A0), 1);
    EXPECT_EQ(m_model->Peek(0x5A17), 0x80);
    // 1080p: 1080 lines, 1920 columns, frame word 1620.
    const std::vector<std::pair<uint16_t, uint8_t>> dimension = {
        {0x5430, 0x04}, {0x5431, 0x38}, {0x5432, 0x07}, {0x5433, 0x80}};
    // Lines come first, high byte first: 0x0438 = 1080, then 0x0780 = 1920. Comparing the whole
    // list also rules out a second write to any of them.
    EXPECT_EQ(Writes(0x5430, 0x5433), dimension);
    EXPECT_EQ(m_model->PeekBE(0x0165, 3), 1620u);
    EXPECT_EQ(Writes(0x855C, 0x856F).size(), 20u);
    // The instruction RAM took the image's one word.
    EXPECT_EQ(m_model->PeekBE(0x7100, 4), 0u);
    // The word is zero, just as memory that was never written could read, so only the logged write
    // proves that the image was loaded.
    EXPECT_TRUE(m_model->LastWrite(0x7103).has_value());

    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_TRUE(m_model->Streaming());
    EXPECT_TRUE(sensor->IsStreamingGet());
    ASSERT_EQ(sensor->StreamingStop(), 0);
    EXPECT_FALSE(m_model->Streaming());
}

TEST_F(Imx257Test, AuxTransactionsProgramTheWindow) {
    CImageSensorIMX257* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    m_model->ClearLog();
    m_bus->AccessesClear();
    uint8_t status[6] = {};
    ASSERT_EQ(sensor->imx257v_aux_read(0x00202, 6, status), 0);
    const std::vector<std::pair<uint16_t, uint8_t>> read = {
        {0x6180, 0x00}, {0x6181, 0x02}, {0x6182, 0x02}, {0x6183, 0x85}};
    // The first three registers hold the address 0x00202, high byte first. The last one starts the
    // read with 0x80 and carries the length less one: 6 - 1 = 5 gives 0x85.
    EXPECT_EQ(Writes(0x6180, 0x6183), read);
    for (uint16_t r = 0x6190; r <= 0x6195; r++) {
        EXPECT_EQ(Reads(r), 1u) << r;
    }
    // Six bytes were asked for, so the seventh data register must stay untouched.
    EXPECT_EQ(Reads(0x6196), 0u);

    m_model->ClearLog();
    const uint8_t link[2] = {0x06, 0x82};
    ASSERT_EQ(sensor->imx257v_aux_write(0x00100, 2, link), 0);
    const std::vector<std::pair<uint16_t, uint8_t>> write = {
        {0x6180, 0x00}, {0x6181, 0x01}, {0x6182, 0x00}, {0x6183, 0x41},
        {0x6190, 0x06}, {0x6191, 0x82}, {0x6183, 0xC1}};
    // A write sets the command without the start bit first, 0x40 with 2 - 1 = 1 giving 0x41, then
    // loads the data, and only then repeats it with 0x80 added as 0xC1. Starting earlier would
    // send whatever the data registers held.
    EXPECT_EQ(Writes(0x6180, 0x6191), write);
    EXPECT_EQ(m_model->Dpcd(0x100), 0x06);
    EXPECT_EQ(m_model->Dpcd(0x101), 0x82);

    // The length goes out less one in four bits, so 1 to 16 bytes can be expressed; 17 and 0 are
    // refused.
    uint8_t too[17] = {};
    EXPECT_EQ(sensor->imx257v_aux_read(0, 17, too), -1);
    EXPECT_EQ(sensor->imx257v_aux_write(0, 0, too), -1);
}

TEST_F(Imx257Test, AuxFailuresAreReportedAndWaitsEnd) {
    CImageSensorIMX257* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    uint8_t bytes[6] = {};
    // Not ready: nothing is started.
    m_model->FaultSet(ImageSensor::Fault::AuxNotReady);
    m_model->ClearLog();
    EXPECT_EQ(sensor->imx257v_aux_read(0x202, 6, bytes), -1);
    EXPECT_EQ(sensor->imx257v_aux_write(0x100, 2, bytes), -1);
    EXPECT_TRUE(Writes(0x6180, 0x6183).empty());
    m_model->FaultSet(ImageSensor::Fault::None);
    // A transaction that never finishes ends after a bounded number of polls.
    m_model->AuxHangSet(true);
    m_bus->AccessesClear();
    EXPECT_EQ(sensor->imx257v_aux_read(0x202, 6, bytes), -1);
    // One read comes on top of the kAuxPolls polls, so the exact count pins the bound on the wait.
    EXPECT_EQ(Reads(0x6188), 1 + CImageSensorIMX257::kAuxPolls);
    m_model->AuxHangSet(false);
    // The sensor is dropped and probed again, so the refused transaction starts with a driver that
    // hasn't just timed out.
    m_sensor.reset();
    // A refused transaction.
    sensor = Probe();
    m_model->AuxStatusSet(2);
    EXPECT_EQ(sensor->imx257v_aux_write(0x100, 2, bytes), -1);
}

TEST_F(Imx257Test, AnUntrainedLinkIsAFailure) {
    struct Case {
        const char* what;
        ImageSensor::Fault fault;
        uint8_t auxStatus;
        uint32_t firmwareReady;
    };
    // Each case breaks one thing only; the firmware is ready at the first read throughout, so it
    // can't be the cause of a failure.
    const Case cases[] = {
        {"link never trains", ImageSensor::Fault::LinkNeverTrains, 1, 1},
        {"AUX never ready", ImageSensor::Fault::AuxNotReady, 1, 1},
        {"AUX refused", ImageSensor::Fault::None, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImageSensorIMX257* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        // Set after the probe, which has to succeed for the training to be reached at all.
        m_model->FaultSet(c.fault);
        m_model->AuxStatusSet(c.auxStatus);
        m_model->FirmwareReadyAtRead(c.firmwareReady);
        EXPECT_NE(sensor->FullLinkTraining(), 0);
        EXPECT_FALSE(m_model->LinkTrained());
        // The model is shared by all the cases, so the fault and the AUX status go back to normal
        // before the next probe.
        m_model->FaultSet(ImageSensor::Fault::None);
        m_model->AuxStatusSet(1);
        m_sensor.reset();
    }
}

TEST_F(Imx257Test, FirmwareUpdateGoesOnWhenTheReadyBitNeverComes) {
    // With 0 the model never reports ready, so the driver uses up all its polls.
    m_model->FirmwareReadyAtRead(0);
    CImageSensorIMX257* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    m_bus->AccessesClear();
    m_model->ClearLog();
    sensor->FWUpgrade();
    EXPECT_EQ(Reads(0x5A33), CImageSensorIMX257::kFirmwarePolls);
    const std::vector<std::pair<uint16_t, uint8_t>> ram = {
        {0x7000, 0x00}, {0x7001, 0x01}, {0x7002, 0x00}, {0x7003, 0x00}};
    // These writes come from the image load, which shows that running out of polls doesn't end the
    // update.
    EXPECT_EQ(Writes(0x7000, 0x7003), ram);
    EXPECT_EQ(Writes(0x7100, 0x7103).size(), 4u);
    // An unknown training pattern only logs.
    m_model->ClearLog();
    // The answer is 0 though nothing is written, so it can't be used to tell whether a pattern was
    // set.
    EXPECT_EQ(sensor->imx257v_setup_test_pattern(0x22), 0);
    EXPECT_TRUE(m_model->log().empty());
}

}  // namespace
