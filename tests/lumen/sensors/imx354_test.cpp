// The IMX354 driver against the sensor model, found through the V93 front camera's list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/sensors/IMX354/CImageSensorIMX354.h"
#include "camera/sensors/data/imx354_settings.h"
#include "camera/sensors/sensor_lists.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/sensor/image_sensor.h"
#include "sim/devices/camera/sensor/imx354_sensor.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using camera_probe::sSensorListEntry;
using sim::camera::ImageSensor;

// In hertz, and a double so that the line time computed from it keeps its fraction.
constexpr double kPixelClock = 349'714'284;

// Holds the whole chain for one camera: the driver has a plain pointer to the bus, the bus has the
// model attached, and the model runs on the simulated clock and the board's supplies. The members
// are declared in that order of dependence, so they are destroyed from the driver down.
class Imx354Test : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        Chip(std::make_unique<sim::camera::Imx354Sensor>(m_clock, sim::camera::kImx354Profile,
                                                         m_board.Supplies(), &m_board.Clock()));
    }
    // Drops the driver before the bus it points to, and the bus before the model attached to it.
    void TearDown() override {
        m_sensor.reset();
        m_bus.reset();
        m_model.reset();
        FrameworkTest::TearDown();
    }
    // Puts another chip at 0x10. The driver goes first because its bus is about to be replaced;
    // the new bus starts with an empty access list and error count. The board stays, so its supply
    // history runs on across chips.
    void Chip(std::unique_ptr<ImageSensor> model) {
        m_sensor.reset();
        m_model = std::move(model);
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(0x10, *m_model);
    }
    // Goes through the list until a probe returns a driver, which m_sensor then owns; the returned
    // pointer is valid until m_sensor is reset. Null means that every entry declined. The cast
    // does not check the class, so the tests count on this list yielding an IMX354 driver or
    // nothing.
    CImageSensorIMX354* Discover(const sSensorModuleDeviceData* data = nullptr) {
        m_sensor.reset();
        camera_probe::Walk(
            camera_probe::_sensorArrayV93FCAM, 0, [&](const sSensorListEntry& entry) {
                m_sensor.reset(entry.probe(m_bus.get(), "CH1Sensor", nullptr, data, 0, 0));
                return m_sensor != nullptr;
            });
        return static_cast<CImageSensorIMX354*>(m_sensor.get());
    }
    // For tests that need an identified driver. Those that change registers or memory between the
    // probe and ModuleInfoGet use Discover and make the second call themselves.
    CImageSensorIMX354* Found() {
        CImageSensorIMX354* sensor = Discover();
        EXPECT_NE(sensor, nullptr);
        if (sensor != nullptr) {
            EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        }
        return sensor;
    }
    uint32_t Word(uint16_t reg) const { return m_model->PeekBE(reg, 2); }
    // Moves the simulated time forward in one step. The frame period is read once, before the
    // step, so settings that change it should be in force by then.
    void Frames(int frames) { m_clock.AdvanceTo(m_clock.now() + frames * m_model->FramePeriod()); }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<ImageSensor> m_model;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<CImageSensor> m_sensor;
};

TEST_F(Imx354Test, ProbePowersTheModuleAndFindsThePartBehindTheManufacturerRegisters) {
    CImageSensorIMX354* sensor = Discover();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x354u);
    EXPECT_EQ(sensor->DataSizeGet(), 2176u);
    EXPECT_EQ(sensor->GetFrameCntRegAddr(), 0x0018u);
    // Supplies 3, 2, 0, 1, then the clock and the shutdown line; down in the reverse order.
    EXPECT_EQ(m_board.Sequence(), (std::vector<int>{4, 3, 1, 2, 5, 6}));
    EXPECT_EQ(sensor->PowerOff(), 0);
    // Skips the six power-up entries. An entry is the supply's index plus one, negative when it
    // goes down, so that supply 0 has a sign too: supply 3 is 4 on the way up and -4 on the way
    // down.
    EXPECT_EQ(std::vector<int>(m_board.Sequence().begin() + 6, m_board.Sequence().end()),
              (std::vector<int>{-6, -5, -2, -1, -3, -4}));
    // The general list takes it too.
    bool listed = false;
    // The list ends at the entry with a null probe. Comparing the function pointers shows the
    // membership without running a probe.
    for (const sSensorListEntry* e = camera_probe::_sensorArray; e->probe != nullptr; e++) {
        listed = listed || e->probe == &CImageSensorIMX354::IsAttached;
    }
    EXPECT_TRUE(listed);
}

TEST_F(Imx354Test, ProbeDeclinesOtherParts) {
    // Another sensor's module data: no bus traffic, rails untouched.
    sSensorModuleDeviceData other{};
    other.sensorId = 0x314;
    EXPECT_EQ(Discover(&other), nullptr);
    EXPECT_TRUE(m_bus->Accesses().empty());
    EXPECT_TRUE(m_board.Sequence().empty());

    // An IMX314, which shows its own id behind the manufacturer registers too: rails down again.
    Chip(std::make_unique<ImageSensor>(m_clock, sim::camera::kImx314Profile, m_board.Supplies(),
                                       &m_board.Clock()));
    m_model->Write({});
    m_model->Poke(0xD400, 0x03);
    // Together with the byte before it this reads as 0x0314, high byte first.
    m_model->Poke(0xD401, 0x14);
    EXPECT_EQ(Discover(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh());

    // Another chip at the address.
    Chip(std::make_unique<ImageSensor>(m_clock, sim::camera::kImx343Profile, m_board.Supplies(),
                                       &m_board.Clock()));
    EXPECT_EQ(Discover(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh());

    // Nothing answers: the rails go down again and the bus counts no error.
    m_model->FaultSet(ImageSensor::Fault::NoAcknowledge);
    EXPECT_EQ(Discover(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh());
    // The bus is still the one the IMX343 was probed on, so neither that probe nor the unanswered
    // one may have counted an error.
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
}

TEST_F(Imx354Test, EachConfigurationStreamsAtTheFramePeriodTheDriverReports) {
    // Configuration 4 has half the rows of configuration 0 in both output and frame length: 1170
    // of 2340 and 1264 of 2528.
    const struct {
        int config;
        uint16_t width, height;
        uint32_t frameLength;
    } cases[] = {
        {0, 3856, 2340, 2528}, {1, 3120, 2336, 2528}, {2, 3840, 2160, 2528},
        {3, 3088, 2320, 2528}, {4, 3856, 1170, 1264},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        CImageSensorIMX354* sensor = Found();
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->ConfigSet(c.config), 0);
        EXPECT_EQ(sensor->ConfigGet(c.config)->sensorId, 0x354u);
        EXPECT_EQ(Word(0x0174), c.width);
        EXPECT_EQ(Word(0x0176), c.height);
        EXPECT_EQ(Word(0x0166), c.frameLength);
        EXPECT_EQ(sensor->TotalVGet(), c.frameLength);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        // The line in nanoseconds: its length in pixel clocks over the clock rate. The model's
        // period may differ from the driver's figure by one such line.
        const double line = sensor->TotalHGet() * 1e9 / kPixelClock;
        EXPECT_NEAR(static_cast<double>(m_model->FramePeriod()), sensor->TotalVGet() * line, line);
        // LineTimeGet answers in microseconds, hence the factor; the two must agree within a
        // nanosecond.
        EXPECT_NEAR(sensor->LineTimeGet() * 1e3, line, 1.0);
        Frames(3);
        ASSERT_GE(m_model->frames().size(), 3u);
        EXPECT_EQ(sensor->StreamingStop(), 0);
        m_sensor.reset();
    }
    // An index past the table is refused with nothing sent.
    CImageSensorIMX354* sensor = Found();
    // Cleared after Found, whose own traffic would otherwise hide whether the refused ConfigSet
    // sent something.
    m_model->ClearLog();
    EXPECT_EQ(sensor->ConfigSet(5), 1);
    EXPECT_EQ(sensor->ConfigGet(5), nullptr);
    EXPECT_TRUE(m_model->log().empty());
}

TEST_F(Imx354Test, ExposureGainAndStrobeReachTheModel) {
    CImageSensorIMX354* sensor = Found();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    // The strobe set-up overlaps at 0x0333.
    EXPECT_EQ(m_model->Peek(0x0326), 0xB0);
    EXPECT_EQ(m_model->Peek(0x0333), 0x00);
    EXPECT_EQ(m_model->Peek(0x0334), 0x01);
    EXPECT_EQ(Word(0x033C), 0x0201u);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    // A thousand whole lines and 17 pixel clocks. The remainder is less than a line and must not
    // add to the coarse count.
    ASSERT_EQ(sensor->ExposureUpdate(1000 * sensor->TotalHGet() + 17), 0);
    ASSERT_EQ(sensor->AnalogGainUpdate(512), 0);
    Frames(3);
    EXPECT_EQ(m_model->frames().back().coarseLines, 1000u);
    EXPECT_EQ(m_model->frames().back().analogGainCode, 128);

    const struct {
        uint32_t type;
        int written;  // at 0x5E6E, -1 for nothing
    } strobes[] = {{0, 0x00E0}, {1, 0x0000}, {2, -1}};
    for (const auto& s : strobes) {
        // The filler makes an untouched register tell apart from one written with zero: type 2
        // leaves 0x5555, while type 1 writes 0x0000.
        m_model->Poke(0x5E6E, 0x55);
        m_model->Poke(0x5E6F, 0x55);
        ASSERT_EQ(sensor->StrobeOutputSelect(static_cast<eImageSensorStrobeOutputType>(s.type)), 0);
        EXPECT_EQ(Word(0x5E6E), s.written < 0 ? 0x5555u : static_cast<uint32_t>(s.written))
            << s.type;
    }
    // The request sets 0x0328 and the trigger then sets 0x0320, each checked before the next call.
    ASSERT_EQ(sensor->FlashOutRequest(true), 0);
    EXPECT_EQ(m_model->Peek(0x0328), 1);
    ASSERT_EQ(sensor->FlashOutTrigger(), 0);
    EXPECT_EQ(m_model->Peek(0x0320), 1);
}

TEST_F(Imx354Test, LinkAndChargePumpTables) {
    CImageSensorIMX354* sensor = Found();
    EXPECT_EQ(sensor->MipiFreqGet(0), 1'555'000'000u);
    EXPECT_EQ(sensor->MipiFreqGet(16), 1'545'000'000u);
    // Index 16 is the last rate, so 17 is refused. The charge pump has two choices; past them the
    // getter answers 0 and the setter 1.
    EXPECT_EQ(sensor->MipiFreqConfigSet(17), 1);
    EXPECT_EQ(sensor->ChargePumpFreqGet(1), 21'857'142u);
    EXPECT_EQ(sensor->ChargePumpFreqGet(2), 0u);
    EXPECT_EQ(sensor->ChargePumpFreqConfigSet(2), 1);
    EXPECT_EQ(sensor->PixFreqGet(0), 349'714'284u);
    // Chosen before streaming, the rates are checked after ConfigSet, which has to carry both
    // choices into the registers.
    ASSERT_EQ(sensor->MipiFreqConfigSet(3), 0);
    ASSERT_EQ(sensor->ChargePumpFreqConfigSet(1), 0);
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(m_model->Peek(0x0305), 12);
    EXPECT_EQ(Word(0x030C), 1584u);
    EXPECT_EQ(m_model->Peek(0x452D), 6);
    EXPECT_EQ(m_model->Peek(0x4531), 6);
    // While streaming a new rate goes out at once.
    ASSERT_EQ(sensor->StreamingStart(), 0);
    ASSERT_EQ(sensor->MipiFreqConfigSet(0), 0);
    // The register takes the rate in MHz: choice 0 is 1,555,000,000 and lands as 1555.
    EXPECT_EQ(Word(0x030C), 1555u);
    EXPECT_EQ(m_model->Peek(0x0314), 1);
}

TEST_F(Imx354Test, ModuleMemoryIsReadAndTheFab3PartTakesItsList) {
    std::span<uint8_t> nvm = m_model->Memory();
    for (size_t k = 0; k < nvm.size(); k++) {
        // The cast wraps the product at 256, so byte 20 holds 260 - 256 = 4. Neighbouring bytes
        // differ and the pattern repeats after 256 bytes, which exposes a read that is off by a
        // few bytes. The fixed bytes below must be set after this loop.
        nvm[k] = static_cast<uint8_t>(k * 13);
    }
    nvm[0] = 0xF0;  // layout
    nvm[97] = 10;
    nvm[98] = 20;
    // Discover and not Found, because the fab and silicon registers have to be set before
    // ModuleInfoGet reads them.
    CImageSensorIMX354* sensor = Discover();
    ASSERT_NE(sensor, nullptr);
    m_model->Poke(0x0002, 0xC3);  // fab 3
    m_model->Poke(0x0008, 0x05);  // whatever it holds, the second silicon
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    EXPECT_TRUE(sensor->IsEs2());
    EXPECT_EQ(sensor->ConfigCountGet(), 5u);
    std::vector<uint8_t> read(2176);
    ASSERT_EQ(sensor->NVMDataGet(0, read.data(), 2176, false), 2176u);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), nvm.begin()));
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    // The high byte is the 0xC3 from 0x0002. The low byte is 2 for the second silicon and not the
    // 5 that 0x0008 holds.
    EXPECT_EQ(info.module.sensorVersion, 0xC302);
    // Bytes 4 and 5 hold 52 and 65, so the build is 0x3441.
    EXPECT_EQ(info.module.moduleBuild, nvm[4] << 8 | nvm[5]);

    ASSERT_EQ(sensor->ConfigSet(1), 0);
    EXPECT_EQ(m_model->LastWrite(0x4D10), 0x8A);
    EXPECT_EQ(m_model->LastWrite(0x4E97), 0x09);
    int16_t x = 0;
    int16_t y = 0;
    sensor->OpticalCenterGet(&x, &y);
    // Bytes 97 and 98 are offsets from the centre of the full 3856 x 2340 picture, which is (1928,
    // 1170). Configuration 1 is 3120 x 2336, so its crop takes (3856 - 3120) / 2 = 368 columns and
    // 2 rows off, which leaves (1570, 1188).
    EXPECT_EQ(x, 10 - 368 + 1928);
    EXPECT_EQ(y, 20 - 2 + 1170);

    // A part of an earlier fab takes no fab-3 list.
    m_sensor.reset();
    sensor = Discover();
    // The top two bits now give fab 2 instead of 3.
    m_model->Poke(0x0002, 0x83);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    // Needed because the model is the same one: its log still holds the fab-3 write to 0x4D10 from
    // the first driver.
    m_model->ClearLog();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_FALSE(m_model->LastWrite(0x4D10).has_value());
}

TEST_F(Imx354Test, BadModuleMemoryIsNotTakenForGood) {
    CImageSensorIMX354* sensor = Discover();
    ASSERT_NE(sensor, nullptr);
    // A read that fails leaves the memory unloaded, so that it is read again.
    m_model->FaultSet(ImageSensor::Fault::NoAcknowledge);
    EXPECT_NE(sensor->NVMDataLoadFromSensor(0, 2176), 0);
    m_model->FaultSet(ImageSensor::Fault::None);
    // Set after the failed read, so finding 0xF0 below proves that the second load went to the
    // chip.
    m_model->Memory()[0] = 0xF0;
    EXPECT_EQ(sensor->NVMDataLoadFromSensor(0, 2176), 0);
    std::vector<uint8_t> read(2176);
    sensor->NVMDataGet(0, read.data(), 2176, false);
    EXPECT_EQ(read[0], 0xF0);
    // A blank memory: a bad serial number, no module code, and no defects.
    m_sensor.reset();
    std::fill(m_model->Memory().begin(), m_model->Memory().end(), 0xFF);
    // Found also expects ModuleInfoGet to return 0 here: a blank memory does not stop the
    // identification, and the serial number reports the failure by itself.
    sensor = Found();
    EXPECT_EQ(sensor->getSensorSerialNumString(), 1);
}

}  // namespace
