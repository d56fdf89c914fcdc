// The OV6211 driver and its paired-board variant against the OV sensor model, found through the
// eye cameras' list.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/sensors/OV6211/CImageSensorOV6211.h"
#include "camera/sensors/OV6211/CImageSensorOV6211K512.h"
#include "camera/sensors/sensor_lists.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/sensor/mapped_sensor.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using camera_probe::sSensorListEntry;
using sim::camera::MappedSensor;

// Board id on which the probe returns CImageSensorOV6211K512 instead of the plain driver. It must
// be set on the board before Discover runs, because the probe picks the class.
constexpr uint32_t kPairedBoard = 94;

// Fixture with one simulated sensor on a bus of its own, powered and clocked by m_board and timed
// by m_clock. SetUp creates no driver: each test calls Discover, so it can first change the board
// id, the module memory or the injected fault that the probe will meet.
class Ov6211Test : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_model = std::make_unique<MappedSensor>(m_clock, sim::camera::kOv6211Profile,
                                                 m_board.Supplies(), &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(0x70, *m_model);
    }
    void TearDown() override {
        // Reverse of the build order: the driver was given a raw pointer to the bus, and the bus
        // refers to the model, so each goes before what it depends on.
        m_sensor.reset();
        m_bus.reset();
        m_model.reset();
        FrameworkTest::TearDown();
    }
    // Runs the probes of the eye cameras' list on the bus until one returns a sensor. The fixture
    // keeps ownership; the returned pointer is valid until m_sensor is reset or replaced. The cast
    // is unchecked, so a test that cares which class it got uses dynamic_cast.
    CImageSensorOV6211* Discover(const sSensorModuleDeviceData* data = nullptr) {
        camera_probe::Walk(camera_probe::_sensorArrayEcams, 0, [&](const sSensorListEntry& entry) {
            // The probe runs before reset deletes the previous driver, so two drivers would
            // briefly share the model. Tests that discover again after a success reset m_sensor
            // first.
            m_sensor.reset(entry.probe(m_bus.get(), "CH2Sensor", nullptr, data, 0, 0));
            return m_sensor != nullptr;
        });
        return static_cast<CImageSensorOV6211*>(m_sensor.get());
    }
    // The frame period is read once, at the call, so a new rate or frame length has to be set
    // before advancing.
    void Frames(int frames) { m_clock.AdvanceTo(m_clock.now() + frames * m_model->FramePeriod()); }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<MappedSensor> m_model;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<CImageSensor> m_sensor;
};

TEST_F(Ov6211Test, ProbePowersTheModuleAndFindsThePart) {
    CImageSensorOV6211* sensor = Discover();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x6710u);
    EXPECT_EQ(sensor->ConfigCountGet(), 2u);
    EXPECT_EQ(dynamic_cast<CImageSensorOV6211K512*>(sensor), nullptr);
    // Supplies 3, 0, 1, 2, then the clock and the shutdown line.
    EXPECT_EQ(m_board.Sequence(), (std::vector<int>{4, 1, 2, 3, 5, 6}));
    EXPECT_EQ(sensor->PowerOff(), 0);
    // The first six entries come from powering up. The rest must be their exact mirror: 4, 1, 2,
    // 3, 5, 6 raised becomes 6, 5, 3, 2, 1, 4 lowered, with a minus sign marking a line going
    // down.
    EXPECT_EQ(std::vector<int>(m_board.Sequence().begin() + 6, m_board.Sequence().end()),
              (std::vector<int>{-6, -5, -3, -2, -1, -4}));
}

TEST_F(Ov6211Test, PairedBoardGetsTheVariant) {
    m_board.BoardIdSet(kPairedBoard);
    CImageSensorOV6211* sensor = Discover();
    ASSERT_NE(dynamic_cast<CImageSensorOV6211K512*>(sensor), nullptr);
    EXPECT_EQ(sensor->ConfigCountGet(), 3u);
    // Twice the 400 pixels of the plain board's configuration 0.
    EXPECT_EQ(sensor->ConfigGet(0)->width, 800);
}

TEST_F(Ov6211Test, ProbeDeclines) {
    // Another sensor's module data: no bus traffic, rails untouched.
    sSensorModuleDeviceData other{};
    // One off the 0x6710 this driver reports, so the id in the data alone must make the probe
    // decline.
    other.sensorId = 0x6711;
    EXPECT_EQ(Discover(&other), nullptr);
    EXPECT_TRUE(m_bus->Accesses().empty());
    EXPECT_TRUE(m_board.Sequence().empty());

    // Nothing answers: the rails go down again and the bus counts no error.
    m_model->FaultSet(MappedSensor::Fault::NoAcknowledge);
    EXPECT_EQ(Discover(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh());
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
}

TEST_F(Ov6211Test, EachConfigurationStreamsAtTheFrameLengthItsRateSets) {
    const struct {
        int config;
        // Frames a second times 256: 0x1E00 is 7680, or 30 frames, and 0xF000 is 61440, or 240
        // frames. The second case works out at 218.5 lines and is stored as 218.
        uint16_t rate;
        uint32_t frameLength;  // as the registers take it
        uint16_t width;
    } cases[] = {
        {0, 0x1E00, 1748, 400},  // 300 MHz x 256 / (7680 x 572 x 10)
        {1, 0xF000, 218, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        CImageSensorOV6211* sensor = Discover();
        ASSERT_EQ(sensor->ConfigSet(c.config), 0);
        EXPECT_EQ(sensor->StreamInfoGet(c.config)->streams[0].width, c.width);
        EXPECT_EQ(m_model->PeekBE(0x3808, 2), c.width);
        // The frame length left by the configuration's own register list. While the sensor is
        // stopped, FrameRateSet still returns the rate but must leave this register alone; the
        // same call after StreamingStart writes it.
        const uint32_t listed = m_model->PeekBE(ov6211::reg::kFrameLength, 2);
        EXPECT_EQ(sensor->FrameRateSet(c.rate), c.rate);
        EXPECT_EQ(m_model->PeekBE(ov6211::reg::kFrameLength, 2), listed)
            << "a stopped sensor takes no frame length";
        ASSERT_EQ(sensor->StreamingStart(), 0);
        ASSERT_TRUE(m_model->Streaming());
        EXPECT_EQ(sensor->FrameRateSet(c.rate), c.rate);
        EXPECT_EQ(m_model->PeekBE(ov6211::reg::kFrameLength, 2), c.frameLength);
        EXPECT_EQ(sensor->TotalVGet(), c.frameLength);
        Frames(3);
        // The rate applied, within one of the sensor's lines (572 clocks at a tenth of 300 MHz).
        const double period = static_cast<double>(m_model->frames().back().period) / 1000.0;
        // Both sides are in microseconds. At 30 frames the ideal is 33333.3, while 1748 lines of
        // 19.07 give 33328.5; a whole number of lines can't hit the rate exactly, hence the
        // tolerance of one line.
        EXPECT_NEAR(period, 256e6 / c.rate, 572 / 30.0);
        ASSERT_EQ(sensor->StreamingStop(), 0);
        EXPECT_FALSE(m_model->Streaming());
        m_sensor.reset();
    }
}

TEST_F(Ov6211Test, ExposureAndGainReachTheFrames) {
    CImageSensorOV6211* sensor = Discover();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    ASSERT_EQ(sensor->FrameRateSet(0x1E00), 0x1E00u);
    // Exposure is passed in pixel clocks, and a line is 572 of them, so this asks for 300 lines.
    ASSERT_EQ(sensor->ExposureUpdate(572 * 300), 0);
    // Gain moves in steps: the 300 asked for lands on code 18, which the driver reports as 290.
    ASSERT_EQ(sensor->AnalogGainUpdate(300), 0);
    Frames(2);
    EXPECT_EQ(m_model->frames().back().coarseLines, 300u);
    EXPECT_EQ(m_model->frames().back().analogGainCode, 18);
    EXPECT_EQ(sensor->LastAnalogGainGet(), 290);
    EXPECT_EQ(m_model->LastWrite(ov6211::reg::kGainLatch), 0x02);

    // Emptying the log makes LastWrite speak only for what follows, so an empty result proves that
    // nothing was written.
    m_model->ClearLog();
    EXPECT_EQ(sensor->AnalogGainUpdate(290), 0);
    EXPECT_FALSE(m_model->LastWrite(ov6211::reg::kAnalogGain)) << "the same gain again";

    // The frame's end keeps its margin; no whole line is one line.
    ASSERT_EQ(sensor->ExposureUpdate(572 * 5000), 0);
    // The register counts sixteenths of a line. The 5000 lines asked for are cut to 14 short of
    // the 1748-line frame: 1734 lines, stored as 27744. Below, 100 clocks are less than one line
    // and are raised to one, stored as 16.
    EXPECT_EQ(m_model->PeekBE(ov6211::reg::kExposure, 3), (1748u - 14) * 16);
    ASSERT_EQ(sensor->ExposureUpdate(100), 0);
    EXPECT_EQ(m_model->PeekBE(ov6211::reg::kExposure, 3), 16u);
    // With no exposure only the frame length is written.
    m_model->ClearLog();
    // The odd total of 1001 lines reaches the register as 1000.
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(1001, 0), 0);
    EXPECT_EQ(m_model->PeekBE(ov6211::reg::kFrameLength, 2), 1000u);
    EXPECT_FALSE(m_model->LastWrite(ov6211::reg::kExposure));
}

// The line time the driver reports is the one the sensor counts its frames and exposures in: the
// frame period is the frame length in those lines, and an exposure given in time comes back as
// that many lines. Both boards' rows, whose pixel clocks count lines differently.
TEST_F(Ov6211Test, ReportedLineTimeIsTheSensorsOwn) {
    // A line is 572 / 30 = 19.067 microseconds on the plain board and 1525 / 80 = 19.063 on the
    // paired one, so one expected value with a tolerance of 0.01 covers both.
    const struct {
        uint32_t board;
        int config;
        uint16_t rate;
        uint32_t frameLength;
    } cases[] = {
        {0, 0, 0x1E00, 1748},             // 30 MHz x 256 / (7680 x 572)
        {0, 1, 0x3C00, 874},              // 60 frames a second
        {kPairedBoard, 1, 0x1E00, 1748},  // 80 MHz x 256 / (7680 x 1525)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board * 10 + c.config);
        // The id stays on the board between rounds, so each round sets it, 0 included.
        m_board.BoardIdSet(c.board);
        CImageSensorOV6211* sensor = Discover();
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->ConfigSet(c.config), 0);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        EXPECT_EQ(sensor->FrameRateSet(c.rate), c.rate);
        EXPECT_EQ(sensor->TotalVGet(), c.frameLength);
        const double line = sensor->LineTimeGet();
        EXPECT_NEAR(line, 19.07, 0.01);
        // 10,000 microseconds is about 524.5 lines. The frame can only hold whole lines, so the
        // checks below allow one line of difference.
        ASSERT_EQ(sensor->ExposureTimeUpdate(10'000), 0);
        Frames(3);
        const auto& frame = m_model->frames().back();
        const double period = static_cast<double>(frame.period) / 1000.0;
        EXPECT_NEAR(period, 256e6 / c.rate, line);
        EXPECT_NEAR(period, sensor->TotalVGet() * line, line);
        EXPECT_NEAR(frame.coarseLines * line, 10'000.0, line);
        m_sensor.reset();
    }
}

// A 4096-byte module image as the host hands it over.
struct ModuleBlock {
    // The driver is handed only the header's address, so the image has to come straight after it.
    sSensorModuleDeviceData header;
    uint8_t image[4096];
};

TEST_F(Ov6211Test, SerialTextAndShadingComeFromTheModuleData) {
    // Value-initialised, so every byte not set below is zero; the serial number check relies on
    // that.
    auto block = std::make_unique<ModuleBlock>();
    block->header.sensorId = 0x6710;
    block->header.length = sizeof(block->image);
    uint8_t* d = block->image;
    // The shading block: flags, the grid and a check byte that makes the sum 0.
    const uint32_t at = ov6211::kShadingBlockOffset;
    d[at] = 0x03;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < ov6211::kShadingBytes; i++) {
        // The product wraps at 256; entry 10 stays at 70, which is checked below.
        d[at + 3 + i] = static_cast<uint8_t>(i * 7);
        sum = static_cast<uint8_t>(sum + d[at + 3 + i]);
    }
    // The check byte balances the grid bytes alone. The flags byte is not in the sum, or the total
    // would be 3.
    d[at + 663] = static_cast<uint8_t>(-sum);
    CImageSensorOV6211* sensor = Discover(&block->header);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(m_model->MemoryLoads(), 0u) << "the host's data stands in for the sensor's memory";

    // All-zero serial bytes spell seventeen zeros, whose check holds.
    EXPECT_EQ(sensor->getSensorSerialNumString(), 0);
    EXPECT_EQ(std::string(sensor->SerialText()), std::string(17, '0'));

    std::vector<uint8_t> grid(ov6211::kShadingBytes);
    std::vector<float> x(15), y(11);
    uint8_t valid = 0;
    sensor->PerModuleLSCGet(&valid, grid.data(), x.data(), y.data());
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(grid[10], 70);
    EXPECT_FLOAT_EQ(x[14], 0.99f);
    EXPECT_FLOAT_EQ(y[5], 0.5f);
    m_sensor.reset();

    d[10] = 1;  // the check character no longer holds
    // Flipping the lowest bit of one grid byte shifts the sum by one, so it is no longer 0 and the
    // grid must be reported as not valid.
    d[at + 100] ^= 1;
    sensor = Discover(&block->header);
    EXPECT_EQ(sensor->getSensorSerialNumString(), 1);
    // A failed check still leaves the full text available; only the return value tells the two
    // cases apart.
    EXPECT_EQ(std::strlen(sensor->SerialText()), 17u);
    sensor->PerModuleLSCGet(&valid, grid.data(), nullptr, nullptr);
    EXPECT_EQ(valid, 0);
}

TEST_F(Ov6211Test, ModuleMemoryReadsStayInsideTheCopy) {
    uint8_t otp[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    // Filled before Discover, because the driver's copy of the module memory is taken during the
    // probe.
    std::memcpy(m_model->Memory().data(), otp, sizeof(otp));
    CImageSensorOV6211* sensor = Discover();
    EXPECT_EQ(std::memcmp(sensor->DataGet(), otp, sizeof(otp)), 0);
    EXPECT_EQ(sensor->NVMDataLoadFromSensor(4000, 200), 0);
    // The end of this range wraps in 32 bits: 0xFFFFFFF0 + 0x20 is 0x10, which would pass a plain
    // comparison of the end with the size. The call above overruns without wrapping, since 4000 +
    // 200 is past 4096.
    EXPECT_EQ(sensor->NVMDataLoadFromSensor(0xFFFFFFF0u, 0x20), 0);
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    // The 7-bit address 0x70 shifted left by one.
    EXPECT_EQ(info.busAddress, 0xE0u);
    EXPECT_EQ(info.module.moduleYear, 42);
}

TEST_F(Ov6211Test, BlackLevelsAreReadSignedAndLimited) {
    CImageSensorOV6211* sensor = Discover();
    // Four big-endian signed pairs: 0x0005 is 5, 0xFFF0 is -16, 0x0100 is 256 and 0x0040 is 64.
    // They land in levels 1, 0, 3 and 2, so the output order differs from the register order.
    const uint8_t channels[8] = {0x00, 0x05, 0xFF, 0xF0, 0x01, 0x00, 0x00, 0x40};
    for (size_t i = 0; i < 8; i++) {
        m_model->Poke(static_cast<uint16_t>(0x0404 + i), channels[i]);
    }
    m_model->Poke(0x0400, 0xFF);
    m_model->Poke(0x0401, 0xFE);
    m_model->Poke(0x04B5, 1);
    m_model->Poke(0x04B7, 3);
    int levels[5] = {};
    int offsets[5] = {};
    sensor->ReadBlackLevel(levels, offsets, true, true, true);
    EXPECT_EQ(levels[4], -2);
    EXPECT_EQ(levels[1], 5);
    EXPECT_EQ(levels[0], -16);
    EXPECT_EQ(levels[3], 0) << "256 is outside the range";
    EXPECT_EQ(levels[2], 64);
    EXPECT_EQ(offsets[4], static_cast<int>(0xFFFF0003u));
}

// Adds a second sensor for the paired board. It has its own bus, so both can answer at 0x70 and
// their traffic is logged apart, but it shares the clock. Its driver is constructed directly, not
// probed, and its model has no supplies or clock line.
class Ov6211PairTest : public Ov6211Test {
protected:
    void SetUp() override {
        Ov6211Test::SetUp();
        m_board.BoardIdSet(kPairedBoard);
        m_siblingModel = std::make_unique<MappedSensor>(m_clock, sim::camera::kOv6211Profile,
                                                        std::vector<sim::Line*>{}, nullptr);
        m_siblingBus = std::make_unique<sensor_rig::DirectBus>();
        m_siblingBus->Attach(0x70, *m_siblingModel);
        m_sibling.reset(
            new CImageSensorOV6211("CH3Sensor", nullptr, m_siblingBus.get(), nullptr, false));
    }
    void TearDown() override {
        m_sibling.reset();
        m_siblingBus.reset();
        m_siblingModel.reset();
        Ov6211Test::TearDown();
    }
    std::unique_ptr<MappedSensor> m_siblingModel;
    std::unique_ptr<sensor_rig::DirectBus> m_siblingBus;
    std::unique_ptr<CImageSensor> m_sibling;
};

TEST_F(Ov6211PairTest, PairedConfigurationRepeatsTheTrafficOnAnIdleSibling) {
    // The cast holds because SetUp has already set the paired board's id.
    auto* sensor = static_cast<CImageSensorOV6211K512*>(Discover());
    EXPECT_EQ(sensor->IsValidConfig(0), 0u) << "no sibling yet";
    sensor->SiblingSensorSet(m_sibling.get());
    EXPECT_EQ(sensor->IsValidConfig(0), 1u);

    // Configuration 1 is this sensor's alone.
    m_siblingModel->ClearLog();
    ASSERT_EQ(sensor->ConfigSet(1), 0);
    EXPECT_TRUE(m_siblingModel->log().empty());

    ASSERT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(m_siblingModel->PeekBE(0x380E, 2), 0x01B6u);
    EXPECT_EQ(m_siblingModel->Peek(0x3821), 0x04);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_TRUE(m_model->Streaming());
    EXPECT_TRUE(m_siblingModel->Streaming());

    // A streaming sibling is left alone, and the paired configuration is reported invalid.
    m_sibling->StreamingStart();
    m_siblingModel->ClearLog();
    EXPECT_EQ(sensor->IsValidConfig(0), 0u);
    sensor->ExposureWithTotalVUpdate(600, 0);
    EXPECT_TRUE(m_siblingModel->log().empty());
}

TEST_F(Ov6211PairTest, OverridesFollowTheCommonListUntilTheTableIsFull) {
    auto* sensor = static_cast<CImageSensorOV6211K512*>(Discover());
    // Stored now and written by the next ConfigSet after the common list, so it wins over the
    // list's value. The register is a byte wide, so 0x1FF arrives as 0xFF.
    sensor->SpecialFn(0, 0x3821, 0x1FF, 0);
    ASSERT_EQ(sensor->ConfigSet(1), 0);
    EXPECT_EQ(m_model->Peek(0x3821), 0xFF);
    // 126 further registers, 0x5001 to 0x507E, which with 0x3821 bring the table to its limit of
    // 127.
    for (int i = 1; i < 127; i++) {
        sensor->SpecialFn(0, static_cast<uint64_t>(0x5000 + i), 1, 0);
    }
    EXPECT_EQ(sensor->OverrideCountGet(), 127u);
    sensor->SpecialFn(0, 0x6000, 1, 0);  // the 128th: reported, not stored
    EXPECT_EQ(sensor->OverrideCountGet(), 127u);
}

}  // namespace
