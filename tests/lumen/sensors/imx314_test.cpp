// The IMX314 driver against the sensor model. On the boards the sensor is only ever a fake one on
// the placeholder bus, which answers zeros; here the placeholder bus reaches the model, so that
// the driver's register code meets a sensor.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/sensors/IMX314/CImageSensorIMX314.h"
#include "camera/sensors/data/imx314_settings.h"
#include "camera/sensors/sensor_lists.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/lumen/sensors/nvm_bits.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;

// Pixel clock in hertz. The driver's line length and frame totals are counts of this clock, so
// dividing by it and multiplying by 1e9 gives nanoseconds, the unit of the simulated clock here.
constexpr uint64_t kPixelClock = 349'714'284;

// The block that discovery hands a fake sensor's probe.
struct FakeBlock {
    // Probes get the address of this header alone; the zeroed image lies behind it in the same
    // object.
    sSensorModuleDeviceData header{};
    std::array<uint8_t, 16> image{};
};

// Fixture that wires board, bus and model together, then lets the driver be probed onto them. A
// test sets the model's registers and memory first and calls Found or Probe afterwards, because
// the driver reads the module while it is being set up.
class Imx314Test : public kfx::testing::FrameworkTest {
protected:
    // Builds from the inside out: the model needs the board's supplies and clock, the bus needs
    // the model, and the board is given the bus last, so a driver probed after this finds a sensor
    // that answers.
    void SetUp() override {
        FrameworkTest::SetUp();
        for (uint32_t gpio = 1; gpio <= 6; gpio++) {
            m_board.GpioSet(gpio, true);
        }
        m_model = std::make_unique<ImageSensor>(m_clock, sim::camera::kImx314Profile,
                                                m_board.Supplies(), &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        // Address 0x10 is the one the driver talks to; ModuleMemoryIsReadAndDescribesTheModule
        // expects the same value in info.busAddress.
        m_bus->Attach(0x10, *m_model);
        m_model->Write({});  // powers up, so that the registers poked below stay
        m_board.PlaceholderBusSet(m_bus.get());
        m_block.header.sensorId = 0x314;
        m_block.header.fakeEnable = 1;
    }
    // The order matters. The driver holds a pointer to the bus, so it goes first; then the board
    // lets go of its own pointer, and only then is the bus destroyed.
    void TearDown() override {
        m_sensor.reset();
        m_board.PlaceholderBusSet(nullptr);
        m_bus.reset();
        FrameworkTest::TearDown();
    }

    // Builds a driver and hands its ownership to m_sensor; the returned pointer is borrowed and
    // dies with the next reset. A previous driver is destroyed only after the new one exists, so
    // tests that want it gone beforehand reset m_sensor themselves.
    CImageSensorIMX314* Probe() {
        CImageSensor* found = CImageSensorIMX314::IsFakeAttached(nullptr, "CH0Sensor", nullptr,
                                                                 &m_block.header, 0, 0, 0x314);
        m_sensor.reset(found);
        return static_cast<CImageSensorIMX314*>(found);
    }
    // The sensor as the second silicon (revision 2) or the first, its memory read.
    CImageSensorIMX314* Found(bool es2 = true) {
        // The revision has to be in the register before the driver looks at it, hence the poke
        // ahead of the probe.
        m_model->Poke(0x0008, es2 ? 0x02 : 0x01);
        CImageSensorIMX314* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        return sensor;
    }
    uint32_t Word(uint16_t reg) const { return m_model->PeekBE(reg, 2); }
    // Bus callback that reports whatever number the test keeps behind the user pointer. With 0
    // there, the bus refuses the driver's batch. The variable must outlive the registration, so
    // tests register a null callback before it goes out of scope.
    static uint32_t Margin(void* user, eDeviceI2CUpdateType) {
        return *static_cast<uint32_t*>(user);
    }
    // A calibration image of layout 0xF0 with the module code 0x4123 and a valid serial number.
    void LayoutF0() {
        // This is a view of the model's memory, not a copy, so the bytes are in place at once. A
        // driver that has already loaded its memory has to be replaced to see them.
        std::span<uint8_t> nvm = m_model->Memory();
        nvm[0] = 0xF0;
        nvm[3] = 0x5A;  // module configuration byte
        nvm[4] = 0x41;  // module code
        nvm[5] = 0x23;
        nvm[6] = 0x07;   // IR filter
        nvm[10] = 0x60;  // lens 3
        const uint8_t serial[11] = {0x02, 0xDF, 0xF1, 0x98, 0x93, 0xB2,
                                    0xB3, 0x21, 0x91, 0x39, 0xB6};
        std::memcpy(&nvm[19], serial, sizeof serial);
        nvm[80] = 0x01;  // the second colour set
        const uint8_t colour[8] = {0x01, 0x23, 0x04, 0x56, 0xF7, 0x89, 0x0A, 0xBC};
        std::memcpy(&nvm[81], colour, sizeof colour);
    }

    // Members are destroyed in reverse order of declaration, so the clock and the board outlive
    // the model, which was built on both.
    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<ImageSensor> m_model;
    std::unique_ptr<CImageSensor> m_sensor;
    FakeBlock m_block;
};

TEST_F(Imx314Test, FakeProbeBuildsTheDriverOnThePlaceholderBus) {
    CImageSensorIMX314* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x314u);
    EXPECT_EQ(sensor->ConfigCountGet(), 5u);
    EXPECT_EQ(sensor->DataSizeGet(), 2176u);
    EXPECT_EQ(sensor->BusGet(), m_bus.get());
    EXPECT_NE(sensor->SimulatedCoreGet(), nullptr);
    // Assigning to the table's function type also proves at compile time that the signature fits
    // the discovery list.
    const camera_probe::FakeSensorProbe listed = &CImageSensorIMX314::IsFakeAttached;
    EXPECT_EQ(camera_probe::_fakeSensorArray[1].probe, listed);  // after the IMX303
}

TEST_F(Imx314Test, FakeProbeDeclinesOtherRequests) {
    // Rewrites the shared block for each call and frees any driver it gets, so the cases do not
    // touch m_sensor.
    const auto probe = [&](uint32_t blockId, uint32_t fake, uint32_t askedId) {
        m_block.header.sensorId = blockId;
        m_block.header.fakeEnable = fake;
        std::unique_ptr<CImageSensor> found(CImageSensorIMX314::IsFakeAttached(
            nullptr, "CH0Sensor", nullptr, &m_block.header, 0, 0, askedId));
        return found != nullptr;
    };
    // Block and request agree with each other here, but on another sensor; the next case has the
    // right block and the wrong request.
    EXPECT_FALSE(probe(0x303, 1, 0x303));
    EXPECT_FALSE(probe(0x314, 1, 0x303));
    EXPECT_FALSE(probe(0x314, 0, 0x314));  // not a request for a fake sensor
    EXPECT_FALSE(probe(0x343, 1, 0x314));
    // A block with sensor id 0 does not contradict the request, so the requested id alone decides.
    EXPECT_TRUE(probe(0, 1, 0x314));
    // A null block has to be declined without being read.
    EXPECT_EQ(
        CImageSensorIMX314::IsFakeAttached(nullptr, "CH0Sensor", nullptr, nullptr, 0, 0, 0x314),
        nullptr);
}

TEST_F(Imx314Test, EachConfigurationStreamsAtTheFramePeriodTheDriverReports) {
    struct Case {
        bool es2;
        int config;
        uint16_t width;
        uint16_t height;
    };
    // The first silicon's configurations 2 to 4 name a line length or frame length that its
    // settings lists do not program; they are left out.
    const Case cases[] = {
        {true, 0, 3856, 2340},  {true, 1, 3120, 2336}, {true, 2, 3840, 2160},
        {true, 3, 3088, 2320},  {true, 4, 3856, 1170}, {false, 0, 3856, 2340},
        {false, 1, 3120, 2336},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.es2 ? "ES2" : "ES1") << " configuration " << c.config);
        // Every pass gets a new driver, because the silicon revision changes between cases.
        CImageSensorIMX314* sensor = Found(c.es2);
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->IsEs2(), c.es2);
        ASSERT_EQ(sensor->ConfigSet(c.config), 0);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        EXPECT_EQ(Word(0x0174), c.width);
        EXPECT_EQ(Word(0x0176), c.height);
        // Duration of one line in nanoseconds, used below as the tolerance: the model's frame
        // period may differ from the driver's figure by at most a line.
        const double line = sensor->TotalHGet() * 1e9 / kPixelClock;
        const double period = sensor->TotalHGet() * double(sensor->TotalVGet()) * 1e9 / kPixelClock;
        EXPECT_NEAR(static_cast<double>(m_model->FramePeriod()), period, line);
        // Moves simulated time on by three periods, since the model produces frames only as its
        // clock advances.
        m_clock.AdvanceTo(m_clock.now() + 3 * m_model->FramePeriod());
        ASSERT_GE(m_model->frames().size(), 3u);
        EXPECT_EQ(sensor->StreamingStop(), 0);
        EXPECT_FALSE(m_model->Streaming());
        m_sensor.reset();
    }
}

TEST_F(Imx314Test, InitSettingsProgramTheLinkRateAndTheSecondSiliconsChargePump) {
    CImageSensorIMX314* sensor = Found();
    ASSERT_EQ(sensor->MipiFreqConfigSet(3), 0);  // not streaming: only recorded
    // No write at all may have reached the register yet; ConfigSet below sends the recorded
    // choice.
    EXPECT_FALSE(m_model->LastWrite(0x0305).has_value());
    ASSERT_EQ(sensor->ChargePumpFreqConfigSet(1), 0);
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(m_model->Peek(0x0305), 12);
    EXPECT_EQ(Word(0x030C), 1584u);
    EXPECT_EQ(m_model->Peek(0x452D), 6);
    EXPECT_EQ(m_model->Peek(0x4531), 6);
    // For index 0 the rate in MHz, 1555, is also the value expected in register 0x030C once that
    // index is set further down.
    EXPECT_EQ(sensor->MipiFreqGet(0), 1'555'000'000u);
    // An index past the end of the table is refused with 1. The getter has no error code, so it
    // answers 0 for an unknown index.
    EXPECT_EQ(sensor->MipiFreqConfigSet(17), 1);
    EXPECT_EQ(sensor->ChargePumpFreqConfigSet(2), 1);
    EXPECT_EQ(sensor->ChargePumpFreqGet(0), 24'979'591u);
    EXPECT_EQ(sensor->ChargePumpFreqGet(2), 0u);
    // While streaming, a new rate goes out at once.
    ASSERT_EQ(sensor->StreamingStart(), 0);
    ASSERT_EQ(sensor->MipiFreqConfigSet(0), 0);
    EXPECT_EQ(Word(0x030C), 1555u);
    EXPECT_EQ(m_model->Peek(0x0314), 1);
}

TEST_F(Imx314Test, ExposureAndFrameLengthReachTheModel) {
    CImageSensorIMX314* sensor = Found();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    // Exposures are given in pixel clocks, so multiples of the line length give whole lines. For
    // 1000 * line + 17 the odd 17 clocks are dropped.
    const uint32_t line = sensor->TotalHGet();
    struct Case {
        uint32_t exposure;
        uint32_t lines;
    };
    const Case cases[] = {
        {0, 1},                    // at least one line
        {1000 * line + 17, 1000},  // whole lines
        {100000 * line, 2520},     // the frame length less 8
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sensor->ExposureUpdate(c.exposure), 0);
        EXPECT_EQ(Word(0x015E), c.lines) << c.exposure;
    }
    // The new frame length has to count before the exposure is clipped: 2995 lines are cut to 3000
    // - 8 = 2992. Clipped against the earlier 2528 lines, the result would be 2520.
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(3000, 2995 * line), 0);
    EXPECT_EQ(Word(0x0166), 3000u);
    EXPECT_EQ(Word(0x015E), 2992u);
    EXPECT_EQ(sensor->TotalVGet(), 3000u);
    // Longer than the register holds: the longest frame, not a wrapped one.
    ASSERT_EQ(sensor->TotalVSizeSet(70000), 0);
    EXPECT_EQ(Word(0x0166), 0xFFFFu);
    ASSERT_EQ(sensor->ExposureUpdate(0xFFFFFFFF), 0);
    EXPECT_EQ(Word(0x015E), 0xFFFFu - 8);
    // A refused frame length keeps the one in force.
    uint32_t left = 0;
    // With no margin left the bus turns the batch down, and the driver must not record 2600 as the
    // current length.
    m_bus->RegisterVBlankMargin(Margin, &left);
    EXPECT_NE(sensor->TotalVSizeSet(2600), 0);
    EXPECT_EQ(sensor->TotalVGet(), 0xFFFFu);
    m_bus->RegisterVBlankMargin(nullptr, nullptr);
    // The rate is clamped to the configuration's and sets the frame length.
    EXPECT_EQ(sensor->FrameRateSet(60000), 7672u);
    EXPECT_EQ(Word(0x0166), 2528u);
    // Rate times frame length stays constant: 7672 * 2528 = 19394816. At 296 that gives 65523
    // lines, which still fits the 16-bit register; 295 would need 65745, so 296 is the lowest rate
    // reachable.
    EXPECT_EQ(sensor->FrameRateSet(1), 296u);
    EXPECT_EQ(Word(0x0166), 65523u);
}

// Gains are in 256ths, so 512 is 2x. The expected pairs fit gain = 65536 / (256 - code): code 128
// gives 512, and the top code 224 gives 2048. Code 38 gives 65536 / 218 = 300 after truncation,
// which is why 300 and 301 share it.
TEST_F(Imx314Test, AnalogGainCodes) {
    CImageSensorIMX314* sensor = Found();
    const struct {
        uint16_t asked, achieved;
        int code;
    } cases[] = {
        {256, 256, 0},     {257, 257, 1},     {512, 512, 128}, {300, 300, 38}, {301, 300, 38},
        {2048, 2048, 224}, {4096, 2048, 224}, {100, 256, 0},   {0, 256, 0},  // below 1x: 1x, not
                                                                             // the 7.75x that the
                                                                             // formula wraps to
    };
    for (const auto& c : cases) {
        // The query overwrites its argument with the gain the code really achieves, so each case
        // works on a copy.
        uint16_t gain = c.asked;
        EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), c.code) << c.asked;
        EXPECT_EQ(gain, c.achieved) << c.asked;
    }
}

// The driver remembers the last code sent and skips a repeat. The test covers both ways this
// memory could go stale: a stream start, and a write that did not get through.
TEST_F(Imx314Test, GainIsSentOnceAndAgainAfterARefusedBatch) {
    CImageSensorIMX314* sensor = Found();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    const auto writes = [&] {
        size_t n = 0;
        for (const ImageSensor::LoggedWrite& w : m_model->log()) {
            // The comparison adds 1 for each logged write to the gain register since the last
            // ClearLog.
            n += w.address == 0x0157;
        }
        return n;
    };
    m_model->ClearLog();
    ASSERT_EQ(sensor->AnalogGainUpdate(512), 0);
    ASSERT_EQ(sensor->AnalogGainUpdate(512), 0);
    EXPECT_EQ(writes(), 1u);
    EXPECT_EQ(m_model->Peek(0x0157), 128);
    ASSERT_EQ(sensor->StreamingStart(), 0);  // forgets the code
    ASSERT_EQ(sensor->AnalogGainUpdate(512), 0);
    EXPECT_EQ(writes(), 2u);

    uint32_t left = 0;
    m_bus->RegisterVBlankMargin(Margin, &left);
    // If the refused code were remembered as sent, the retry below would be skipped and the
    // register would stay at 128.
    EXPECT_NE(sensor->AnalogGainUpdate(1024), 0);
    EXPECT_EQ(m_model->Peek(0x0157), 128);
    m_bus->RegisterVBlankMargin(nullptr, nullptr);
    ASSERT_EQ(sensor->AnalogGainUpdate(1024), 0);
    // 1024 is 4x: 256 - 65536 / 1024 = 192.
    EXPECT_EQ(m_model->Peek(0x0157), 192);

    ASSERT_EQ(sensor->DigitalGainUpdate(0x0280), 0);
    EXPECT_EQ(Word(0x0158), 0x0280u);
    // Two periods let at least one frame be captured after both gains were written.
    m_clock.AdvanceTo(m_clock.now() + 2 * m_model->FramePeriod());
    ASSERT_FALSE(m_model->frames().empty());
    EXPECT_EQ(m_model->frames().back().analogGainCode, 192);
    // The frame carries 2, which is 0x0280 without its low byte.
    EXPECT_EQ(m_model->frames().back().digitalGain, 2);
}

TEST_F(Imx314Test, ModuleMemoryIsReadAndDescribesTheModule) {
    LayoutF0();
    // Fills the memory from byte 200 on with a changing pattern, 200 * 13 mod 256 = 40 first, so
    // that a block read from the wrong place shows up in the comparison. The calibration bytes
    // below 200 stay as LayoutF0 set them.
    for (size_t k = 200; k < 2176; k++) {
        m_model->Memory()[k] = static_cast<uint8_t>(k * 13);
    }
    m_model->Poke(0x1007, 0x16);
    m_model->Poke(0xD400, 0x03);
    m_model->Poke(0xD401, 0x14);
    // Found(false) writes revision 1, so the revision register alone would say first silicon.
    CImageSensorIMX314* sensor = Found(false);
    ASSERT_NE(sensor, nullptr);
    EXPECT_TRUE(sensor->IsEs2());  // identified by its module variant
    std::vector<uint8_t> read(2176);
    ASSERT_EQ(sensor->NVMDataGet(0, read.data(), 2176, false), 2176u);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), m_model->Memory().begin()));

    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_EQ(info.busAddress, 0x10u);
    EXPECT_EQ(info.testPatternCount, 7u);
    EXPECT_EQ(info.hostValueC, 372);
    const sCImageSensorModuleInfo& m = info.module;
    EXPECT_STREQ(m.moduleSerialNumString, "123456789ABCDEFGS");
    EXPECT_EQ(sensor->getSensorSerialNumString(), 0);
    EXPECT_EQ(m.moduleYear, 4);
    EXPECT_EQ(m.moduleWorkWeek, 56);
    EXPECT_EQ(m.moduleDayofWeek, 7);
    // Byte 10 holds 0x60, and 0x60 >> 5 is 3.
    EXPECT_EQ(m.moduleLensID, 3);
    EXPECT_EQ(m.moduleIRFilterID, 7);
    EXPECT_EQ(m.moduleIntegrator, 0x5A >> 3);
    // Bytes 4 and 5 joined, high byte first.
    EXPECT_EQ(m.moduleBuild, 0x4123);
    // The kind comes from byte 80 and names the entry of colorCal that is filled, hence index 1 in
    // the checks below.
    EXPECT_EQ(m.colorCalKind, 1);
    EXPECT_EQ(m.buildIdentification[0], 0x5A);
    EXPECT_EQ(m.buildIdentification[1], 0x02);
    EXPECT_EQ(m.sensorVersion, 3);
    // High byte first in this layout; the low 12 bits times 8.
    EXPECT_EQ(m.colorCal[1].rgA, 0x123 * 8);
    EXPECT_EQ(m.colorCal[1].bgA, 0x456 * 8);
    // The stored word is 0xF789. Its top four bits are not part of the value and must be masked
    // off before the multiplication: 0x789 * 8 = 15432.
    EXPECT_EQ(m.colorCal[1].rgD50, 0x789 * 8);
    EXPECT_EQ(m.colorCal[1].bgD50, 0xABC * 8);
}

TEST_F(Imx314Test, BadModuleMemoryIsNotTakenForGood) {
    LayoutF0();
    m_model->Memory()[19] = 0xFF;  // a first serial word too large for its six digits
    CImageSensorIMX314* sensor = Found();
    // The same call returns 0 for the intact serial number in the test above; 1 reports that it
    // could not be decoded.
    EXPECT_EQ(sensor->getSensorSerialNumString(), 1);
    // A read that fails leaves the memory unloaded, so that it is read again.
    m_sensor.reset();
    m_model->FaultSet(ImageSensor::Fault::NoAcknowledge);
    // Probe rather than Found, because the probe succeeds even when the sensor does not
    // acknowledge, while Found also expects a successful ModuleInfoGet.
    sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_NE(sensor->NVMDataLoadFromSensor(0, 2176), 0);
    m_model->FaultSet(ImageSensor::Fault::None);
    // The same driver must go back to the bus here; had the failed attempt been marked as loaded,
    // the bytes compared below would not be the model's.
    EXPECT_EQ(sensor->NVMDataLoadFromSensor(0, 2176), 0);
    std::vector<uint8_t> read(2176);
    sensor->NVMDataGet(0, read.data(), 2176, false);
    EXPECT_EQ(read[0], 0xF0);
    // An unknown layout byte leaves the map as it was: a blank memory reads as zeros.
    m_sensor.reset();
    // Filling with 0x07 gives an unknown layout byte and also makes a read of offset 0 visible:
    // both halves of the module code then come from byte 0.
    std::fill(m_model->Memory().begin(), m_model->Memory().end(), 0x07);
    sensor = Found();
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_EQ(info.module.moduleBuild, 0x0707);  // map entry 4 and 5 are offset 0
}

// The block at byte 96 is a flag byte, two more header bytes, 468 grid values and a checksum. The
// grid is 4 planes of 9 rows by 13 columns, 4 * 9 * 13 = 468.
TEST_F(Imx314Test, LensShadingGridIsCheckedAndItsCornersReextrapolated) {
    LayoutF0();
    std::span<uint8_t> nvm = m_model->Memory();
    constexpr size_t kBase = 96;
    nvm[kBase] = 3 << 2 | 0x03;  // version 3, valid
    nvm[kBase + 1] = 0x11;
    nvm[kBase + 2] = 0x22;
    uint8_t sum = static_cast<uint8_t>(nvm[kBase] + 0x11 + 0x22);
    for (size_t k = 0; k < 468; k++) {
        // k % 13 is the column, so each row of each plane rises from 100 to 112.
        nvm[kBase + 3 + k] = static_cast<uint8_t>(100 + k % 13);
        sum = static_cast<uint8_t>(sum + nvm[kBase + 3 + k]);
    }
    // The two's complement of the sum, so that all 472 bytes of the block add up to 0 modulo 256.
    nvm[kBase + 471] = static_cast<uint8_t>(-sum);
    CImageSensorIMX314* sensor = Found();
    uint8_t columns = 0, rows = 0;
    uint16_t size = 0;
    sensor->PerModuleLSCInfoGet(&columns, &rows, &size);
    EXPECT_EQ(columns, 13);
    EXPECT_EQ(rows, 9);
    ASSERT_EQ(size, 468);
    uint8_t valid = 0;
    std::array<uint8_t, 468> grid{};
    std::array<float, 13> x{};
    std::array<float, 9> y{};
    sensor->PerModuleLSCGet(&valid, grid.data(), x.data(), y.data());
    EXPECT_EQ(valid, 1);
    // Integer division truncates towards zero: -164 / 172 is 0, so the corner stays 100 rather
    // than dropping to 99.
    EXPECT_EQ(grid[0], 100 + (100 - 101) * 164 / 172);   // 100
    EXPECT_EQ(grid[12], 111 + (112 - 111) * 336 / 172);  // 112
    // Index 13 starts the second row. It is not a corner, so the stored value comes back
    // unchanged.
    EXPECT_EQ(grid[13], 100);
    EXPECT_FLOAT_EQ(x[0], 0.01f);
    EXPECT_FLOAT_EQ(y[8], 0.99f);

    m_sensor.reset();
    // One step off is enough to break the sum. The driver was dropped first because it had already
    // loaded the old bytes.
    nvm[kBase + 471]++;
    sensor = Found();
    sensor->PerModuleLSCGet(&valid, grid.data(), x.data(), y.data());
    EXPECT_EQ(valid, 0);

    // A grid that is not valid (no checksum bits) still has its corners re-extrapolated.
    m_sensor.reset();
    nvm[kBase] = 3 << 2;
    // The even ramp gives back the same corner values, so it cannot show whether extrapolation
    // ran. With 130 next to 111 the result is 111 + 19 * 336 / 172 = 148, which differs from the
    // stored value.
    nvm[kBase + 3 + 12] = 130;
    sensor = Found();
    sensor->PerModuleLSCGet(&valid, grid.data(), x.data(), y.data());
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(grid[12], 111 + (130 - 111) * 336 / 172);  // 148
}

// Records of the defect groups: x and y in sensor coordinates, then the type.
class Imx314DefectTest : public Imx314Test {
protected:
    // Writes a group as a count byte followed by records packed without gaps: 12 bits of x, 12
    // bits of y, then bits - 24 bits of type. At 24 bits there is no room for a type, so it must
    // be 0; {108, 256, 0} becomes 0x06C100.
    void Record(size_t countByte, unsigned bits, std::vector<std::array<uint32_t, 3>> records) {
        std::span<uint8_t> nvm = m_model->Memory();
        nvm[countByte] = static_cast<uint8_t>(records.size());
        sensor_rig::BitWriter w(nvm, countByte + 1);
        for (const auto& [x, y, type] : records) {
            const unsigned typeBits = bits - 24;
            w.Put((x << 12 | y) << typeBits | type, bits);
        }
    }
};

// Sensor coordinates become array coordinates by subtracting 8 from x and 56 from y: {18, 76} is
// column 10, row 20. A record that lands outside the array, such as x = 4, is left out.
TEST_F(Imx314DefectTest, GroupsExpandIntoPixelsOfTheArray) {
    LayoutF0();
    Record(1536, 26, {{18, 76, 3}});    // group 0, a pair down-left: (10, 20) and (8, 22)
    Record(1602, 24, {{108, 256, 0}});  // group 1: the 2 x 4 block from (100, 200)
    Record(1970, 25, {{58, 156, 1}});   // group 5, type 1: (50, 100) and (56, 100)
    Record(1504, 24, {{4, 60, 0}});     // group 6: column -4, dropped
    CImageSensorIMX314* sensor = Found();
    std::vector<std::pair<int, int>> pixels;  // (column, row)
    for (const sDefectPixel& p : sensor->DefectsGet()) {
        pixels.emplace_back(p.column, p.row);
    }
    const std::vector<std::pair<int, int>> expected = {
        {10, 20},   {8, 22},    {50, 100},  {56, 100},  {100, 200}, {101, 200},
        {100, 201}, {101, 201}, {100, 202}, {101, 202}, {100, 203}, {101, 203}};
    std::vector<std::pair<int, int>> sorted = expected;
    // The driver's list is ordered by row and then by column, so the pairs are compared with their
    // members swapped. The expected list above is written group by group for reading.
    std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) {
        return std::pair(a.second, a.first) < std::pair(b.second, b.first);
    });
    EXPECT_EQ(pixels, sorted);
}

TEST_F(Imx314DefectTest, CountsBeyondTheGroupsAndTheListAreCapped) {
    LayoutF0();
    std::span<uint8_t> nvm = m_model->Memory();
    // Every group claims 255 records of distinct single pixels: the groups read at most their
    // limits (251 pixels), and the list keeps 220.
    const size_t counts[] = {1536, 1602, 1618, 1739, 1917, 1970, 1504};
    const unsigned bits[] = {26, 24, 24, 24, 26, 25, 24};
    // Each figure is the gap between count bytes, less the count byte itself: 1602 - 1536 - 1 =
    // 65.
    const size_t room[] = {65, 15, 120, 177, 52, 100, 31};  // bytes before the next group
    for (size_t g = 0; g < 7; g++) {
        nvm[counts[g]] = 255;
        sensor_rig::BitWriter w(nvm, counts[g] + 1);
        // Writes only as many whole records as fit, 65 * 8 / 26 = 20 for the first group, so that
        // the next group's count byte is not overwritten.
        for (uint32_t r = 0; r < room[g] * 8 / bits[g]; r++) {
            // x moves by 20 per record and y by 40 per group, which keeps defects from coinciding
            // and being mistaken for duplicates.
            w.Put(((100 + 20 * r) << 12 | (100 + 40 * g)) << (bits[g] - 24), bits[g]);
        }
    }
    CImageSensorIMX314* sensor = Found();
    EXPECT_EQ(sensor->DefectsGet().size(), imx314::kDefectCapacity);
}

TEST_F(Imx314DefectTest, TableOfAConfigurationBinsRowsAndMarksTheSecondHalf) {
    LayoutF0();
    Record(1618, 24, {{108, 66, 0}, {108, 67, 0}, {108, 69, 0}, {208, 2156, 0}});
    CImageSensorIMX314* sensor = Found();
    // Rows 10, 11, 13 and 2100 at column 100.
    sCImageSensorStaticDefecTableInfo info{};
    uint32_t count = 0;
    std::array<sCIspStaticDPCData, 8> records{};
    ASSERT_EQ(sensor->StaticDefectTableGet(4, &info, &count, records.data()), 0);
    // Binning joins rows of the same parity within each block of four, so the row becomes row / 4
    // * 2 + row % 2: 10 gives 4, 11 gives 5, 13 gives 7 and 2100 gives 1050.
    ASSERT_EQ(count, 4u);  // binned rows 4, 5, 7 and 1050
    // A table entry is the row shifted left by 13 with the column below it.
    EXPECT_EQ(info.table[0], 4u << 13 | 100);
    EXPECT_EQ(info.table[1], 5u << 13 | 100);
    EXPECT_EQ(info.table[2], 7u << 13 | 100);
    EXPECT_EQ(records[3].row, 1050);
    EXPECT_EQ(records[3].column, 200);

    ASSERT_EQ(sensor->StaticDefectTableGet(0, &info, &count, nullptr), 0);
    ASSERT_EQ(count, 5u);
    // The row field has 11 bits, so rows from 2048 on are stored less 2048, here 52. The marker
    // 0xFFFFFF is put before the first of them and counts as an entry, making 5 from 4 pixels.
    // Binned row 1050 needed none.
    EXPECT_EQ(info.table[3], 0xFFFFFFu);
    EXPECT_EQ(info.table[4], (2100u % 2048) << 13 | 200);
    // Configuration 2 starts at row 88 and column 8.
    ASSERT_EQ(sensor->StaticDefectTableGet(2, nullptr, &count, nullptr), 0);
    // Rows 10, 11 and 13 lie above the window. Row 2100 becomes 2012, below 2048, so no marker is
    // added. Both output pointers may be null when only the count is wanted.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sensor->StaticDefectTableGet(5, &info, &count, nullptr), 1);
}

TEST_F(Imx314Test, PatternsTemperatureAndBlackLevel) {
    CImageSensorIMX314* sensor = Found();
    ASSERT_EQ(sensor->ConfigSet(2), 0);
    ASSERT_EQ(sensor->TestPatternSet(3, true), 0);
    EXPECT_EQ(Word(0x0602), 0u);
    EXPECT_EQ(Word(0x0604), 0x3FFu);
    EXPECT_EQ(Word(0x0608), 0x3FFu);
    EXPECT_EQ(Word(0x0600), 1u);
    // The height of configuration 2, so the pattern setup depends on the configuration set
    // beforehand.
    EXPECT_EQ(Word(0x0626), 2160u);
    ASSERT_EQ(sensor->TestPatternSet(0, false), 0);
    EXPECT_EQ(Word(0x0600), 0u);
    EXPECT_EQ(m_model->Peek(0xD589), 0x1F);

    m_model->TemperatureSet(127);
    EXPECT_EQ(sensor->SensorTemperatureReadGet(), -1.0f);  // not streaming: the last value
    ASSERT_EQ(sensor->StreamingStart(), 0);
    // Integer arithmetic throughout: 127 * 105 / 254 is 52, less 9 is 43.
    EXPECT_EQ(sensor->SensorTemperatureReadGet(), 127 * 105 / 254 - 9);
    EXPECT_EQ(m_model->Peek(0x0140), 1);

    m_model->Poke(0x041A, 0xFF);
    m_model->Poke(0x041B, 0xF0);
    int first[5] = {}, second[5] = {};
    sensor->ReadBlackLevel(first, second, true, false, false);
    // The two bytes form a signed 16-bit value, high byte first: 0xFFF0 is -16. Read as unsigned
    // it would be 65520.
    EXPECT_EQ(first[4], -16);

    // Starting from 1 shows that the call really writes the zeros.
    uint16_t x = 1, y = 1;
    sensor->SensorDigitalCropGet(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ASSERT_EQ(sensor->ConfigSet(1), 0);
    sensor->SensorDigitalCropGet(&x, &y);
    EXPECT_EQ(y, 2);
}

TEST_F(Imx314Test, ContextSwitchWithoutAPartnerIsRefused) {
    CImageSensorIMX314* sensor = Found();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    // With the log emptied here, an empty log after the call proves that the refusal came before
    // any register write.
    m_model->ClearLog();
    EXPECT_NE(sensor->ContextSwitch(0), 0);
    EXPECT_TRUE(m_model->log().empty());
    EXPECT_EQ(sensor->ContextStateGet(), 0);
    // Without a partner configuration the query falls back to the plain configuration of the given
    // index.
    EXPECT_EQ(sensor->ContextSensorConfigGet(0, static_cast<eContextSwitchConfiguration>(4)),
              sensor->ConfigGet(0));
    eContextSwitchConfiguration kind{};
    EXPECT_EQ(sensor->IsContextSwitchRequired(static_cast<eContextSwitchConfiguration>(0),
                                              static_cast<eContextSwitchConfiguration>(4), &kind),
              0u);
    // The kind is filled in even though the return value says that no switch is required.
    EXPECT_EQ(kind, 4u);
    // Five configurations exist, 0 to 4, so 5 is the first index out of range.
    EXPECT_EQ(sensor->ConfigGet(5), nullptr);
    EXPECT_NE(sensor->ConfigSet(5), 0);
}

}  // namespace
