// The IMX353 driver found, programmed and streamed against the sensor model on channel 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "camera/sensors/IMX353/CImageSensorIMX353.h"
#include "camera/sensors/IMX353T/CImageSensorIMX353T.h"
#include "camera/sensors/data/imx353_settings.h"
#include "camera/sensors/sensor_lists.h"
#include "tests/lumen/sensors/nvm_bits.h"
#include "tests/lumen/sensors/sensor_fixture.h"

namespace {

using sim::camera::ImageSensor;
using sim::camera::ImageSensorProfile;

// The IMX356 case below sits at this address too, so its refusal rests on what the chip answers
// and not on a silent bus.
constexpr int kAddress = 0x20;

// Works on a copy, so the shared profile keeps its values for the other tests. The cases below
// label revision 1 as ES1 and 2 as ES2, and the top two bits of the variant carry the fab: 0xC0 is
// fab 3, 0x40 fab 1 and 0x00 fab 0.
ImageSensorProfile Silicon(uint8_t revision, uint8_t variant) {
    ImageSensorProfile chip = sim::camera::kImx353Profile;
    chip.revision = revision;
    chip.variant = variant;
    return chip;
}

// Each test starts with an IMX353 on the channel. A test that needs other silicon, another address
// or other module memory must set it up before it identifies the driver, because the counts, the
// module family and the defects follow from what ModuleInfoGet finds at that moment.
class Imx353Test : public sensor_rig::ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        Chip(sim::camera::kImx353Profile);
    }
    // Without data the probe goes by the chip alone; with it, a sensor id that is not the driver's
    // own is refused before the bus is used.
    CImageSensorIMX353* Probe(const sSensorModuleDeviceData* data = nullptr) {
        return Found<CImageSensorIMX353>(CImageSensorIMX353::IsAttached, data);
    }
    // A successful probe is not enough to work with the driver: ModuleInfoGet has to run next,
    // since the configuration and clock counts and the choice of register lists depend on it.
    CImageSensorIMX353* Identified() {
        CImageSensorIMX353* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        return sensor;
    }
};

TEST_F(Imx353Test, ProbeFindsTheSensorAndModuleInfoSetsItsCounts) {
    CImageSensorIMX353* sensor = Identified();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x353u);
    EXPECT_EQ(sensor->ConfigCountGet(), 10u);
    EXPECT_EQ(sensor->MipiFreqCountGet(), 4u);
    EXPECT_EQ(sensor->PixFreqCountGet(), 2u);
    EXPECT_TRUE(m_model->Powered());
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_EQ(info.busAddress, 0x20);
    EXPECT_EQ(info.hostValueD, 256u);
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);

    // First silicon: one pixel clock.
    Chip(Silicon(1, 0xC0));
    // The counts belong to the chip the driver was identified on, so the new silicon needs a new
    // probe and a new ModuleInfoGet.
    sensor = Identified();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->PixFreqCountGet(), 1u);
}

TEST_F(Imx353Test, ProbeDeclinesOtherChipsAndLeavesTheRailsDown) {
    const struct {
        const char* what;
        const ImageSensorProfile* chip;
        uint8_t address;
    } cases[] = {
        {"an IMX356", &sim::camera::kImx356Profile, kAddress},
        {"nothing at 0x20", &sim::camera::kImx353Profile, 0x10},
    };
    // The first case has a wrong chip at the right address, the second the right chip at 0x10, so
    // that nothing answers at 0x20. Both must end with the supplies low, and silence during a
    // probe must not count as a bus error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chip(*c.chip, c.address);
        EXPECT_EQ(Probe(), nullptr);
        EXPECT_FALSE(m_board.AnyHigh());
        EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
    }
    Chip(sim::camera::kImx353Profile);
    // The chip is still an IMX353, so a refusal here means that the probe itself depends on
    // reading the module memory, and that it takes the supplies down again when the read fails.
    m_model->FaultSet(ImageSensor::Fault::PageNotReady);
    EXPECT_EQ(Probe(), nullptr) << "unreadable module memory";
    EXPECT_FALSE(m_board.AnyHigh());

    Chip(sim::camera::kImx353Profile);
    sSensorModuleDeviceData data{};
    // The fault is gone with the new chip, which leaves the foreign id in the module data as the
    // reason for the refusal. The empty access list shows that the id is compared before any bus
    // traffic.
    data.sensorId = 0x356;
    EXPECT_EQ(Probe(&data), nullptr);
    EXPECT_TRUE(m_bus->Accesses().empty());
}

// Every configuration on the pixel-clock choice the driver starts with (table B): the model's
// frame period is the record's within one line.
TEST_F(Imx353Test, EachConfigurationStreamsAtItsFramePeriod) {
    for (int config = 0; config < 10; config++) {
        SCOPED_TRACE(config);
        const sCImageSensorConfig& entry = imx353::kConfigs[imx353::kTableB][size_t(config)];
        CImageSensorIMX353* sensor = Identified();
        ASSERT_EQ(sensor->ConfigSet(config), 0);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        Frames(3);
        // The period is measured on the model while the expected value comes from the table entry,
        // so a register list that disagrees with its record by more than one line fails here.
        EXPECT_NEAR(LastPeriod(), Period(entry), Line(entry));
        EXPECT_EQ(m_model->PeekBE(0x0178, 2), entry.width);
        // Stop, drop the driver, then clear the log: the next configuration starts from a new
        // probe and sees none of this round's writes.
        sensor->StreamingStop();
        m_sensor.reset();
        m_model->ClearLog();
    }
}

// The binned configurations 3 and 8 raise the second analogue supply of the channel's module;
// every other one lowers it.
TEST_F(Imx353Test, TheBinnedConfigurationsRaiseTheModulesSecondSupply) {
    // One driver goes through all the configurations, so the steps from 3 to 4 and from 8 to 9
    // also show that the supply is lowered again.
    CImageSensorIMX353* sensor = Identified();
    for (int config = 0; config < 10; config++) {
        SCOPED_TRACE(config);
        ASSERT_EQ(sensor->ConfigSet(config), 0);
        ASSERT_FALSE(m_board.MiscOutputs().empty());
        const auto& last = m_board.MiscOutputs().back();
        EXPECT_EQ(last.output, 3u);
        EXPECT_EQ(last.level, 0.0f);
        // The condition groups as (config == 3 || config == 8) ? 1 : 0. The level stays 0.0 either
        // way, so it is the flag that tells raised from lowered.
        EXPECT_EQ(last.flag, config == 3 || config == 8 ? 1 : 0);
        EXPECT_EQ(last.channel, 0u);
    }
}

TEST_F(Imx353Test, ExposureAndGainLandAsTheDriverReports) {
    CImageSensorIMX353* sensor = Identified();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    const uint32_t exposure = 2 * imx353::kClockB / 100;  // 10 ms of the doubled pixel clock
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(3198, exposure), 0);
    ASSERT_EQ(sensor->AnalogGainUpdate(1000), 0);
    Frames(3);
    const ImageSensor::Frame& frame = m_model->frames().back();
    // The last frame was taken after the updates, so this compares the exposure in effect with the
    // one programmed.
    EXPECT_EQ(frame.coarseLines, m_model->PeekBE(0x014D, 3));
    // The exposure has to end at least 14 lines before the frame does: with 3198 lines it may take
    // up to 3184.
    EXPECT_LE(frame.coarseLines, 3198u - 14u);
    uint16_t gain = 1000;
    EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), frame.analogGainCode);
    EXPECT_EQ(sensor->TotalVGet(), frame.frameLength);
}

// The module's family (project byte), the silicon, the fab and the pixel-clock choice pick the
// lists: the extra list's first setting and the link setting show which were sent.
TEST_F(Imx353Test, TheModuleChoosesItsListsAndTheTablesItLacksAreRefused) {
    // The ES1 rows keep to choice 0 because that silicon has a single pixel clock. The KZ rows
    // bracket the build limit: codes 0x20 and 0x2F get the extra list, code 0x30 does not.
    const struct {
        const char* what;
        uint8_t revision, variant, project, code;
        uint16_t choice;
        int config;
        int status;
        int extra;  // 0x4905, -1 for none
        int link;   // 0x0551
    } cases[] = {
        {"XJ ES2 fab 3", 2, 0xC0, 0x00, 0x40, 0, 0, 0, 0x4C, 0x02},
        {"XJ ES2 fab 0, choice 1", 2, 0x00, 0x00, 0x40, 1, 9, 0, 0x40, 0x02},
        {"XJ ES1, configuration 8 on list 3", 1, 0x00, 0x00, 0x40, 0, 8, 0, -1, 0x02},
        {"XJ ES1 has no SIFR list", 1, 0x00, 0x00, 0x40, 0, 9, 1, -1, -1},
        {"KZ ES2 fab 3, early build", 2, 0xC0, 0x1A, 0x2F, 0, 0, 0, 0x51, 0x10},
        {"KZ ES2 fab 1, early build", 2, 0x40, 0x1A, 0x20, 1, 3, 0, 0x44, 0x10},
        {"KZ ES2, later build", 2, 0x40, 0x1A, 0x30, 0, 0, 0, -1, 0x10},
        {"KZ ES2 has no SIFR list", 2, 0xC0, 0x1A, 0x30, 0, 9, 1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chip(Silicon(c.revision, c.variant));
        // The project and code bytes must be in the memory before Identified, which settles the
        // module family that IsKzModule reports.
        m_model->Memory()[1] = c.project;
        m_model->Memory()[4] = c.code;
        CImageSensorIMX353* sensor = Identified();
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->IsKzModule(), c.project == 0x1A);
        ASSERT_EQ(sensor->PixFreqConfigSet(c.choice), 0);
        // Cleared after the clock choice, so that the writes found below come from ConfigSet. For
        // a refused configuration the two -1 values show that it stopped before the extra list and
        // the link setting.
        m_model->ClearLog();
        EXPECT_EQ(sensor->ConfigSet(c.config), c.status);
        EXPECT_EQ(Written(0x4905), c.extra);
        EXPECT_EQ(Written(0x0551), c.link);
        if (c.status == 0) {
            EXPECT_EQ(Written(0x0525), 1);
            EXPECT_EQ(Written(0x0550), 1);
            EXPECT_EQ(m_model->PeekBE(0x0528, 2), 31080u) << "agile index 0";
        }
    }
}

// q0 counts the rows read from the lists' start row to the window's last; q1 is 4.
TEST_F(Imx353Test, QuietTimesFollowTheWindowInForce) {
    CImageSensorIMX353* sensor = Identified();
    ASSERT_EQ(sensor->ConfigSet(3), 0);
    // The worked value below holds for this last row, so the test stops here if the list's window
    // is another one.
    ASSERT_EQ(m_model->PeekBE(0x0162, 2), 2711u);
    sensor->UpdateQuietTime();
    // 2711 - 320 is 2391, half of it is 1195 in whole numbers, plus 132 makes 1327, and the
    // multiple of 4 below that is 1324.
    EXPECT_EQ(m_model->PeekBE(0x0369, 3), 1324u) << "rows 320 to 2711: (2391 / 2 + 132) to 4";
    EXPECT_EQ(m_model->PeekBE(0x036D, 3), 4u);
}

// The lists' values that the driver keeps: the readout rows and the output size of each
// configuration.
TEST_F(Imx353Test, RegisterValuesComeFromTheModulesLists) {
    CImageSensorIMX353* sensor = Identified();
    // No ConfigSet has run yet: the values are there for all ten configurations once the module is
    // identified. The second index is the position of a register in the driver's set, given by the
    // address beside each line.
    const auto& values = sensor->RegisterValuesGet();
    for (size_t k = 0; k < 10; k++) {
        SCOPED_TRACE(k);
        const sCImageSensorConfig& entry = imx353::kConfigs[imx353::kTableB][k];
        EXPECT_EQ(values[k][4], imx353::kReadoutPosition[k].firstRow);  // 0x0160
        EXPECT_EQ(values[k][5], imx353::kReadoutPosition[k].lastRow);   // 0x0162
        EXPECT_EQ(values[k][6], entry.width);                           // 0x0178
        EXPECT_EQ(values[k][7], entry.height);                          // 0x017A
    }
}

TEST_F(Imx353Test, DefectsAreLoadedOnlyForTheProjectsThatCarryThem) {
    // The same defect is stored for each project, so the empty result for project 0 comes from the
    // project byte and not from the memory's contents.
    for (const uint8_t project : {24, 26, 36, 0}) {
        SCOPED_TRACE(project);
        Chip(sim::camera::kImx353Profile);
        std::span<uint8_t> memory = m_model->Memory();
        memory[1] = project;
        memory[0xB04] = 1;  // group 4: one pixel
        // The stored coordinates are 8 columns and 12 rows larger than the reported ones: 18 and
        // 32 go in, column 10 and row 20 come out.
        sensor_rig::BitWriter(memory, 0xB0B).Put(sensor_rig::DefectRecord(10 + 8, 20 + 12), 25);
        CImageSensorIMX353* sensor = Identified();
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->GetProjectID(), project);
        const auto defects = sensor->DefectsGet();
        if (project == 0) {
            EXPECT_TRUE(defects.empty());
        } else {
            ASSERT_EQ(defects.size(), 1u);
            EXPECT_EQ(defects[0].row, 20);
            EXPECT_EQ(defects[0].column, 10);
        }
    }
}

TEST_F(Imx353Test, PhasePixelGeometryIsInUnbinnedArrayPixels) {
    CImageSensorIMX353* sensor = Identified();
    const struct {
        int config;
        // The two null pointers at the head of each expected value are placeholders; descr and
        // unit are checked separately at the end of the loop.
        PDAF::Sensor expected;
    } cases[] = {
        {3, {nullptr, nullptr, 0, 324, 4224, 2376, 2, 2}},  // binned, crop (0, 2)
        {1, {nullptr, nullptr, 96, 0, 4032, 3024, 1, 1}},
        {9, {nullptr, nullptr, 0, 0, 4224, 3024, 1, 1}},  // SIFR: one readout's rows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        // Zeroed in each round, so a field that PDAFInfoGet leaves alone cannot pass with the
        // previous configuration's value.
        PDAF::Sensor s{};
        sensor->PDAFInfoGet(c.config, &s);
        EXPECT_EQ(s.windowX, c.expected.windowX);
        EXPECT_EQ(s.windowY, c.expected.windowY);
        EXPECT_EQ(s.windowWidth, c.expected.windowWidth);
        EXPECT_EQ(s.windowHeight, c.expected.windowHeight);
        EXPECT_EQ(s.binningX, c.expected.binningX);
        EXPECT_EQ(s.binningY, c.expected.binningY);
        EXPECT_EQ(s.descr, &PDAF::SENSORDESCR_XJ_IMX353_2X1HHC);
        EXPECT_NE(s.unit, nullptr);
    }
}

// Without a focus position record the focus line cannot be fitted, and the host is told so.
TEST_F(Imx353Test, ExtrinsicRecordIsKeptAndAFailedFitIsReported) {
    CImageSensorIMX353* sensor = Identified();
    sExtBaseCalData record{};
    record.classic.disChart400 = 400;
    // The missing focus record shows up in this return value; identification before it still
    // succeeds with 0.
    EXPECT_EQ(sensor->ExtBaseCalDataSet(&record), 1);
}

// ---- The IMX353T: the IMX353 at four times its line lengths on one platform -----------------

class Imx353tTest : public Imx353Test {
protected:
    // The platform has to be set before the probe, because the IMX353T's probe refuses the chip on
    // another platform.
    void SetUp() override {
        Imx353Test::SetUp();
        m_board.PlatformIdSet(imx353t::kPlatform);
    }
    CImageSensorIMX353T* ProbeT() {
        return Found<CImageSensorIMX353T>(CImageSensorIMX353T::IsAttached);
    }
    CImageSensorIMX353T* IdentifiedT() {
        CImageSensorIMX353T* sensor = ProbeT();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        return sensor;
    }
};

// On its platform the general list finds the IMX353T before the IMX353; elsewhere the IMX353's
// probe takes the chip and the IMX353T's touches nothing.
TEST_F(Imx353tTest, TheGeneralListFindsItOnItsPlatformOnly) {
    for (const uint32_t platform : {imx353t::kPlatform, 0u}) {
        SCOPED_TRACE(platform);
        m_board.PlatformIdSet(platform);
        Chip(sim::camera::kImx353Profile);
        if (platform != imx353t::kPlatform) {
            EXPECT_EQ(ProbeT(), nullptr);
            EXPECT_TRUE(m_bus->Accesses().empty());
        }
        // The walk ends at the first entry whose probe returns a driver, so the order of the list
        // decides when two drivers would accept the same chip.
        camera_probe::Walk(
            camera_probe::_sensorArray, 0, [this](const camera_probe::sSensorListEntry& entry) {
                m_sensor.reset(entry.probe(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0));
                return m_sensor != nullptr;
            });
        ASSERT_NE(m_sensor, nullptr);
        // Both drivers accept the same silicon, so the class of the object tells which entry took
        // it.
        EXPECT_EQ(dynamic_cast<CImageSensorIMX353T*>(m_sensor.get()) != nullptr,
                  platform == imx353t::kPlatform);
        m_sensor.reset();
    }
}

TEST_F(Imx353tTest, EachConfigurationStreamsAtItsFramePeriod) {
    for (int config = 0; config < 9; config++) {
        SCOPED_TRACE(config);
        // This table is indexed by configuration alone, without the pixel-clock table index that
        // the IMX353's needs.
        const sCImageSensorConfig& entry = imx353t::kConfigs[size_t(config)];
        CImageSensorIMX353T* sensor = IdentifiedT();
        ASSERT_EQ(sensor->ConfigSet(config), 0);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        Frames(3);
        EXPECT_NEAR(LastPeriod(), Period(entry), Line(entry));
        EXPECT_EQ(Written(0x0511), 0x81);
        sensor->StreamingStop();
        m_sensor.reset();
        m_model->ClearLog();
    }
}

// Nine configurations: the tenth that the IMX353 counts has no record here and is refused.
TEST_F(Imx353tTest, ItCountsNineConfigurationsAndClampsToTheIMX353sLimits) {
    CImageSensorIMX353T* sensor = IdentifiedT();
    EXPECT_EQ(sensor->ConfigCountGet(), 9u);
    // Index 9 is the first past the end. The refusal leaves the driver usable, as configuration 0
    // is accepted right after it.
    EXPECT_EQ(sensor->ConfigSet(9), 1);
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    // 792 MHz x 256 / (0x0EFD x 16512) rows, within the IMX353's own limits.
    EXPECT_EQ(sensor->FrameRateSet(0x0EFD), 0x0EFDu);
    // 0x0EFD is 3837, about 14.99 frames per second in steps of 1/256. 202,752,000,000 /
    // 63,356,544 is about 3200.17, which gives 3200 whole rows.
    EXPECT_EQ(sensor->TotalVGet(), 3200u);
}

}  // namespace
