// The IMX356 driver found, programmed and streamed against the sensor model on channel 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "camera/sensors/IMX356/CImageSensorIMX356.h"
#include "camera/sensors/data/imx356_settings.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;
using sim::camera::ImageSensorProfile;

// Runs the IMX356 driver against a simulated sensor and compares the registers and frame timing it
// produces with the values the driver reports. The fixture joins a clock, a board of supplies, a
// sensor model and a bus; the driver's accesses reach the model over the bus, while the tests look
// into the model directly. A test picks a chip, probes for it, loads the module data, sets a
// configuration and, where timing matters, streams while the simulated clock is moved on by hand.
constexpr uint8_t kAddress = 0x20;

// The IMX353 silicon that some IMX356 modules carry.
const ImageSensorProfile kImx353Chip = [] {
    // Starts as a copy of the IMX356 profile, so the name and chip id are the only differences the
    // probe can meet.
    ImageSensorProfile chip = sim::camera::kImx356Profile;
    chip.name = "IMX353";
    chip.chipId = 0x0353;
    return chip;
}();

class Imx356Test : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        Chip(sim::camera::kImx356Profile);
    }
    void TearDown() override {
        // The driver was handed a raw pointer to the bus, so it goes before the bus, and both go
        // before the framework is torn down.
        m_sensor.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    // Swaps in a fresh model and bus, which drops earlier memory contents, faults and logs; tests
    // therefore set those after this call. The board and clock are kept. An address other than
    // kAddress leaves nothing answering where the driver looks.
    void Chip(const ImageSensorProfile& profile, uint8_t address = kAddress) {
        m_sensor.reset();
        m_model =
            std::make_unique<ImageSensor>(m_clock, profile, m_board.Supplies(), &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(address, *m_model);
    }
    CImageSensorIMX356* Probe(const sSensorModuleDeviceData* data = nullptr) {
        CImageSensor* found =
            CImageSensorIMX356::IsAttached(m_bus.get(), "CH0Sensor", nullptr, data, 0, 0);
        // IsAttached has already run when an earlier sensor is destroyed here, so two drivers
        // briefly share the bus. A declined probe leaves m_sensor empty.
        m_sensor.reset(found);
        return static_cast<CImageSensorIMX356*>(found);
    }
    // Probes, then loads the module data, then sets the configuration. The checks are EXPECT
    // because the ASSERT macros need a function that returns void.
    CImageSensorIMX356* Configured(int config) {
        CImageSensorIMX356* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        EXPECT_EQ(sensor->ConfigSet(config), 0);
        return sensor;
    }
    void Frames(int frames) { m_clock.AdvanceTo(m_clock.now() + frames * m_model->FramePeriod()); }
    // Searches the log of writes, so a value that was overwritten later still counts, unlike with
    // Peek. ClearLog limits the search to what follows it.
    bool Wrote(uint16_t address, uint8_t value) const {
        return std::ranges::any_of(m_model->log(), [&](const ImageSensor::LoggedWrite& w) {
            return w.address == address && w.value == value;
        });
    }

    // The clock and board are declared first because the model is built on them, and members are
    // destroyed in reverse order.
    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<ImageSensor> m_model;
    std::unique_ptr<CImageSensor> m_sensor;
};

TEST_F(Imx356Test, ProbeFindsTheSensorAtItsOwnAddress) {
    CImageSensorIMX356* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x356u);
    EXPECT_EQ(sensor->ConfigCountGet(), 10u);
    EXPECT_EQ(sensor->DataSizeGet(), 4096u);
    EXPECT_TRUE(m_model->Powered());
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_EQ(info.busAddress, 0x20);
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
}

// An IMX353 chip is taken when module-memory byte 52 (bits 4 to 2) says the module is an IMX356;
// every decline leaves the rails down and counts no bus error.
TEST_F(Imx356Test, ProbeDeclinesForeignChipsAndIMX353Modules) {
    const struct {
        const char* what;
        const ImageSensorProfile* chip;
        uint8_t address;
        uint8_t project;
        bool taken;
    } cases[] = {
        {"IMX353 chip, IMX356 module (3)", &kImx353Chip, kAddress, 0x0C, true},
        {"IMX353 chip, IMX356 module (4)", &kImx353Chip, kAddress, 0x10, true},
        {"IMX353 chip, IMX353 module", &kImx353Chip, kAddress, 0x08, false},
        {"another chip", &sim::camera::kImx403Profile, kAddress, 0, false},
        {"nothing at 0x20", &sim::camera::kImx356Profile, 0x10, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chip(*c.chip, c.address);
        // Bits 4 to 2 hold the project: 0x0C gives 3 and 0x10 gives 4, both taken, while 0x08
        // gives 2 and is declined. The byte is set after Chip, which replaces the model.
        m_model->Memory()[52] = c.project;
        EXPECT_EQ(Probe() != nullptr, c.taken);
        EXPECT_EQ(m_board.AnyHigh(), c.taken);
        EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
    }
}

TEST_F(Imx356Test, ModuleDataOfAnotherSensorIsRefusedWithoutTouchingTheBus) {
    sSensorModuleDeviceData data{};
    data.sensorId = 0x353;
    EXPECT_EQ(Probe(&data), nullptr);
    // The mismatch with the given sensor id is found before the first bus access, so the list
    // stays empty.
    EXPECT_TRUE(m_bus->Accesses().empty());
}

TEST_F(Imx356Test, ModuleMemoryIsReadWholeAndUnreadableMemoryIsDeclined) {
    for (size_t i = 0; i < m_model->Memory().size(); i++) {
        // As 31 is odd, 256 neighbouring bytes all differ, so a page read at a slightly wrong
        // offset would fail the comparison.
        m_model->Memory()[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    CImageSensorIMX356* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    EXPECT_EQ(0, std::memcmp(sensor->DataGet(), m_model->Memory().data(), 4096));

    Chip(sim::camera::kImx356Profile);
    // The probe itself returns null here, before any ModuleInfoGet, so it already depends on
    // reading the module memory.
    m_model->FaultSet(ImageSensor::Fault::PageNotReady);
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh());
}

// Every configuration on the second pixel-clock choice (table B, which the model runs at): the
// model's frame period is the record's within one line.
TEST_F(Imx356Test, EachConfigurationStreamsAtItsFramePeriod) {
    for (int config = 0; config < 10; config++) {
        SCOPED_TRACE(config);
        const sCImageSensorConfig& entry = imx356::kConfigsB[static_cast<size_t>(config)];
        CImageSensorIMX356* sensor = Configured(config);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        Frames(3);
        ASSERT_GE(m_model->frames().size(), 2u);
        const auto& frames = m_model->frames();
        const double period =
            static_cast<double>(frames[frames.size() - 1].start - frames[frames.size() - 2].start);
        // Line time in nanoseconds, the unit of the frame starts; multiplied by the frame length
        // it gives the expected period.
        const double line = entry.lineLength * 1e9 / entry.pixelClock;
        EXPECT_NEAR(period, line * entry.frameLength, line);
        EXPECT_EQ(m_model->PeekBE(0x0178, 2), entry.width);
        sensor->StreamingStop();
        // The driver is dropped before the next round probes the same model again.
        m_sensor.reset();
        m_model->ClearLog();
    }
}

TEST_F(Imx356Test, FullWindowFollowsTheConfigurationsRowAlignment) {
    // Rows are counted inclusively: 324 to 2699 is 2376 rows, and 320 to 2703 is 2384, or 149
    // times 16. Binned by two, 2384 becomes 1192, which is 4 more than the height of 1188; half of
    // that, 2, is the remainder that centres the picture. Configuration 7 outputs all 2384 rows
    // and so has no remainder.
    const struct {
        int config;
        uint32_t start, end, remainder, height;
    } cases[] = {
        {2, 324, 2699, 0, 2376},  // aligned to 4
        {3, 320, 2703, 2, 1188},  // binned, aligned to 16: half the remainder, the plain height
        {7, 320, 2703, 0, 2384},  // SIFR: half the rows, aligned to 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        Configured(c.config);
        EXPECT_EQ(m_model->PeekBE(0x0160, 2), c.start);
        EXPECT_EQ(m_model->PeekBE(0x0162, 2), c.end);
        // The second pair of window registers has to carry the same rows as the first.
        EXPECT_EQ(m_model->PeekBE(0x0164, 2), c.start);
        EXPECT_EQ(m_model->PeekBE(0x0166, 2), c.end);
        EXPECT_EQ(m_model->PeekBE(0x0176, 2), c.remainder);
        EXPECT_EQ(m_model->PeekBE(0x017A, 2), c.height);
    }
}

TEST_F(Imx356Test, ExposureAndGainLandAsTheDriverReports) {
    CImageSensorIMX356* sensor = Configured(0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    const uint32_t exposure = 2 * imx356::kClockB / 100;  // 10 ms of the doubled pixel clock
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(3198, exposure), 0);
    ASSERT_EQ(sensor->AnalogGainUpdate(1000), 0);
    // Time has to pass so that the last frame is one taken with the new exposure and gain.
    Frames(3);
    const ImageSensor::Frame& frame = m_model->frames().back();
    const uint32_t lines = m_model->PeekBE(0x014D, 3);
    EXPECT_EQ(frame.coarseLines, lines);
    EXPECT_LE(lines, 3198u - 14u) << "the margin below the frame length";
    uint16_t gain = 1000;
    // The query takes the gain by reference and replaces it with what the code really gives. The
    // steps are coarse near 1000: code 190 gives 65536 / 66 = 992 and code 191 gives 65536 / 65 =
    // 1008.
    EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), frame.analogGainCode);
    EXPECT_EQ(65536u / (256u - frame.analogGainCode), gain);
    EXPECT_EQ(sensor->TotalVGet(), frame.frameLength);
}

// The list set follows the fab id and the pixel-clock choice; fab 1 has no extra list.
TEST_F(Imx356Test, EachFabGetsItsExtraList) {
    const struct {
        uint8_t variant;
        bool extra;
        uint8_t first;
    } cases[] = {{0x00, true, 0x40}, {0x80, true, 0x40}, {0xC0, true, 0x4C}, {0x40, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        ImageSensorProfile chip = sim::camera::kImx356Profile;
        chip.variant = c.variant;
        Chip(chip);
        CImageSensorIMX356* sensor = Configured(0);
        // The fab id is the top two bits of the variant: 0x80 is fab 2, 0xC0 is fab 3 and 0x40 is
        // fab 1.
        EXPECT_EQ(sensor->FabIdGet(), c.variant >> 6);
        EXPECT_EQ(Wrote(0xD945, 0x0E), c.extra);
        if (c.extra) {
            EXPECT_TRUE(Wrote(0x4905, c.first));
        }
        // The 12 MHz input clock and the link's equalisers follow the lists.
        EXPECT_EQ(m_model->PeekBE(0x0124, 2), 0x0C00u);
        EXPECT_EQ(m_model->Peek(0x0304), 1);
        EXPECT_EQ(m_model->Peek(0x0551), 2);
        EXPECT_EQ(m_model->Peek(0x0552), 2);
        EXPECT_EQ(m_model->PeekBE(0x0528, 2), 31080u) << "the first table rate";
    }
}

TEST_F(Imx356Test, LinkRatesTableOverrideAndAlpmOff) {
    CImageSensorIMX356* sensor = Configured(0);
    // The product is 6,004,000,000, which does not fit 32 bits, hence the ull suffix.
    EXPECT_EQ(sensor->LpdpFreqGet(2), 30020ull * 200000);
    EXPECT_EQ(sensor->MipiFreqConfigSet(4096), 1);
    EXPECT_EQ(sensor->MipiFreqConfigSet(0x9000), 0) << "a direct rate above the IMX353's";
    // A direct rate replaces the table for whichever index is asked: 36864 * 200000 is
    // 7,372,800,000.
    EXPECT_EQ(sensor->LpdpFreqGet(1), 0x9000ull * 200000);
    EXPECT_EQ(sensor->MipiFreqConfigSet(0xFFFF), 0);
    EXPECT_EQ(sensor->LpdpFreqGet(2), 0u) << "ALPM off answers the override, none";
    // ConfigSet has already written the rate register once, so the log is cleared to show that the
    // init settings now leave it out.
    m_model->ClearLog();
    ASSERT_EQ(sensor->InitSettingsSet(0), 0);
    EXPECT_EQ(m_model->Peek(0x0550), 0);
    EXPECT_FALSE(m_model->LastWrite(0x0528).has_value());
}

// Frame rates are held to the IMX353 record's limits, which its sibling keeps on purpose.
TEST_F(Imx356Test, FrameRateIsClampedToTheIMX353Limits) {
    CImageSensorIMX356* sensor = Configured(0);
    // Rates are in 1/256 frame per second: 0x0300 is 3 and 0x3BFD is just under 60. The call
    // returns the rate after clamping.
    EXPECT_EQ(sensor->FrameRateSet(0), 0x0300u);
    // Pixel clock over rate times line length: 792,000,000 / (3 * 4128) gives 63953 lines, rounded
    // down.
    EXPECT_EQ(sensor->TotalVGet(), 792'000'000ull * 256 / (0x0300 * 4128));
    EXPECT_EQ(sensor->FrameRateSet(0xFFFF), 0x3BFDu);
}

TEST_F(Imx356Test, PerConfigurationIntegrationLimits) {
    CImageSensorIMX356* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    // The eleventh entry is for index 10, one past the last configuration, which has to answer
    // with the defaults 0, 8 and false.
    const uint32_t fine[] = {724, 724, 724, 366, 0, 0, 724, 0, 366, 724, 0};
    for (int config = 0; config <= 10; config++) {
        EXPECT_EQ(sensor->FineIntegrationGet(config), fine[config]) << config;
        EXPECT_EQ(sensor->coarseIntLinesMinGet(config), config == 5 || config == 7 ? 16u : 8u);
        EXPECT_EQ(sensor->IsSifrOnGet(config), config == 7 || config == 9);
    }
}

TEST_F(Imx356Test, QuietTimesFollowTheWindow) {
    CImageSensorIMX356* sensor = Configured(2);
    sensor->UpdateQuietTime();
    // Configuration 2 has its last row at 2699, so the sum is 2772, already even; the mask would
    // take an odd sum down by one.
    EXPECT_EQ(sensor->QuietTimes353Get()[0], (2699u + 73) & ~1u);
    EXPECT_EQ(m_model->PeekBE(0x0369, 3), (2699u + 73) & ~1u);
    EXPECT_EQ(m_model->PeekBE(0x036D, 3), 4u);
    EXPECT_EQ(m_model->PeekBE(0x0371, 3), 4u);
    EXPECT_EQ(m_model->PeekBE(0x0375, 3), 4u);
}

TEST_F(Imx356Test, TemperatureFromTheEightBitCode) {
    CImageSensorIMX356* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    m_model->Poke(0x0129, 127);
    // Code 127 is half of 254, so it gives 52.5 - 10 = 42.5 degrees; the scale runs from -10 at
    // code 0 to 95 at code 254.
    EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), 127 * 105 / 254.0f - 10);
}

}  // namespace
