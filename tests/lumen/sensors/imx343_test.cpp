// The IMX343 driver found, programmed and streamed against the sensor model on channel 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "camera/sensors/IMX343/CImageSensorIMX343.h"
#include "camera/sensors/data/imx343_settings.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "tests/lumen/sensors/nvm_bits.h"
#include "tests/lumen/sensors/sensor_fixture.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;

class Imx343Test : public sensor_rig::ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        Chip(sim::camera::kImx343Profile, 0x10);
    }
    CImageSensorIMX343* Probe() {
        return Found<CImageSensorIMX343>(&CImageSensorIMX343::IsAttached);
    }
    CImageSensorIMX343* Configured(int config) {
        CImageSensorIMX343* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        EXPECT_EQ(sensor->PixFreqConfigSet(1), 0) << "the pixel clock of table A";
        EXPECT_EQ(sensor->ConfigSet(config), 0);
        return sensor;
    }
};

TEST_F(Imx343Test, ProbeFindsOnlyItsOwnChip) {
    CImageSensorIMX343* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x343u);
    EXPECT_EQ(sensor->DataSizeGet(), 4096u);
    m_sensor.reset();

    ImageSensor other(m_clock, sim::camera::kImx403Profile, m_board.Supplies(), &m_board.Clock());
    m_bus->Attach(0x10, other);
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh());
    sSensorModuleDeviceData data{};
    data.sensorId = 0x353;
    m_bus->Attach(0x10, *m_model);
    EXPECT_EQ(CImageSensorIMX343::IsAttached(m_bus.get(), "CH0Sensor", nullptr, &data, 0, 0),
              nullptr);
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
}

TEST_F(Imx343Test, ConfigurationZeroStreamsAtTheTableTiming) {
    CImageSensorIMX343* sensor = Configured(0);
    EXPECT_EQ(sensor->TotalHGet(), 4128u);
    EXPECT_EQ(m_model->PeekBE(0x015A, 2), 4128u);
    EXPECT_EQ(m_model->PeekBE(0x0155, 3), 3236u);
    EXPECT_EQ(m_model->PeekBE(0x0178, 2), 4224u);
    EXPECT_EQ(m_model->PeekBE(0x0528, 2), 31080u);
    // One line of the 8.8 MHz flash-timing clock, ceil(4128 x 8.8 / 801.6); flash output stays off.
    EXPECT_EQ(m_model->Peek(0x0347), 46);
    EXPECT_FALSE(m_model->LastWrite(0x0348).has_value());
    EXPECT_EQ(sensor->FullLinkTraining(), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_EQ(m_model->LastWrite(0x0100), 1);
    Frames(4);
    ASSERT_GE(m_model->frames().size(), 3u);
    const auto& frames = m_model->frames();
    const double period =
        static_cast<double>(frames.back().start - frames[frames.size() - 2].start);
    const double expected = 4128.0 * 3236.0 / 801.6e6 * 1e9;
    EXPECT_NEAR(period, expected, expected * 0.001);
    EXPECT_NEAR(sensor->FrameTimeGet() * 1000.0, period, expected * 0.001);

    const uint32_t exposure = 1000 * 4128 + 100;
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(3236, exposure), 0);
    ASSERT_EQ(sensor->AnalogGainUpdate(512), 0);
    Frames(3);
    const ImageSensor::Frame& frame = m_model->frames().back();
    EXPECT_EQ(frame.coarseLines * 4128u, sensor->SensorShutterValueQuery(exposure));
    uint16_t gain = 512;
    EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), frame.analogGainCode);
    EXPECT_EQ(65536u / (256u - frame.analogGainCode), gain);

    ASSERT_EQ(sensor->StreamingStop(), 0);
    EXPECT_FALSE(m_model->Streaming());
    EXPECT_EQ(sensor->Standby(true), 1) << "standby only while streaming";
}

TEST_F(Imx343Test, TablesByRevisionAndPixelClock) {
    CImageSensorIMX343* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    EXPECT_EQ(sensor->ConfigGet(0)->pixelClock, 792'000'000u) << "second silicon, choice 0";
    EXPECT_EQ(sensor->PixFreqConfigSet(1), 0);
    EXPECT_EQ(sensor->ConfigGet(0)->pixelClock, 801'600'000u);
    EXPECT_EQ(sensor->PixFreqConfigSet(2), 1);
    EXPECT_EQ(sensor->MipiFreqConfigSet(2), 1) << "a module that permits no link-rate change";
}

// Link-rate words: 31080, 30500, 30020, 29950. An index changes the rate at once while
// streaming; a word given directly may move it by 5 % at most, and stays until another index.
TEST_F(Imx343Test, LinkRateByIndexAndByWord) {
    m_model->Memory()[0] = 1;  // the module permits link-rate changes
    CImageSensorIMX343* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    m_model->ClearLog();
    EXPECT_EQ(sensor->MipiFreqConfigSet(2), 0);
    EXPECT_TRUE(m_model->log().empty()) << "nothing is written while idle";
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(m_model->PeekBE(0x0528, 2), 30020u) << "the index chosen while idle";

    ASSERT_EQ(sensor->StreamingStart(), 0);
    m_model->ClearLog();
    EXPECT_EQ(sensor->MipiFreqConfigSet(30020 + 1600), 1) << "more than 5 %";
    EXPECT_TRUE(m_model->log().empty());
    EXPECT_EQ(sensor->MipiFreqConfigSet(30020 + 1500), 0);
    EXPECT_EQ(m_model->PeekBE(0x0528, 2), 31520u);
    EXPECT_EQ(m_model->LastWrite(0x0525), 1);
    EXPECT_EQ(sensor->MipiFreqGet(0), 31520ull * 100000);

    m_model->ClearLog();
    EXPECT_EQ(sensor->MipiFreqConfigSet(2), 0);
    EXPECT_TRUE(m_model->log().empty()) << "the index in force changes nothing";
    EXPECT_EQ(sensor->MipiFreqGet(0), 31520ull * 100000) << "the word stays in force";
    EXPECT_EQ(sensor->MipiFreqConfigSet(1), 0);
    EXPECT_EQ(m_model->PeekBE(0x0528, 2), 30500u);
    EXPECT_EQ(sensor->MipiFreqGet(0), 31080ull * 100000) << "another index ends the word";
}

}  // namespace

namespace {

TEST_F(Imx343Test, DefectGroupsStartOnByteBoundariesAndBlocksAddEightPixels) {
    std::span<uint8_t> memory = m_model->Memory();
    using sensor_rig::DefectRecord;
    memory[0xB00] = 1;  // group 0: a block of 2 columns by 4 rows
    memory[0xB04] = 2;  // group 4: two single pixels
    memory[0xB07] = 1;  // group 7: one, from the next byte boundary
    memory[0xA85] = 1;  // group 11: its own stream
    sensor_rig::BitWriter stream(memory, 0xB0B);
    stream.Put(DefectRecord(100 + 8, 200 + 12), 25);
    stream.Align();
    stream.Put(DefectRecord(8, 12), 25);
    stream.Put(DefectRecord(9, 12), 25);
    stream.Align();
    stream.Put(DefectRecord(50 + 8, 2100 + 12), 25);
    sensor_rig::BitWriter own(memory, 0xA86, 5);
    own.Put(DefectRecord(7, 12), 25);  // column -1: dropped
    CImageSensorIMX343* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    std::vector<std::pair<int, int>> pixels;
    for (const sDefectPixel& p : sensor->DefectsGet()) {
        pixels.emplace_back(p.row, p.column);
    }
    const std::vector<std::pair<int, int>> expected = {
        {0, 0},     {0, 1},     {200, 100}, {200, 101}, {201, 100}, {201, 101},
        {202, 100}, {202, 101}, {203, 100}, {203, 101}, {2100, 50}};
    EXPECT_EQ(pixels, expected);

    // Configuration 3 bins 2 x 2 from row 320: array rows 2100 -> 2 x 445 + 0 = 890, less crop 2.
    std::array<sCIspStaticDPCData, 12> records{};
    uint32_t count = 0;
    ASSERT_EQ(sensor->StaticDefectTableGet(3, nullptr, &count, records.data()), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(records[0].row, 888);
    EXPECT_EQ(records[0].column, 2 * 12);
}

}  // namespace

namespace {

TEST_F(Imx343Test, ReadoutWindowsInStepsOfFourRows) {
    CImageSensorIMX343* sensor = Configured(2);
    EXPECT_EQ(m_model->PeekBE(0x0160, 2), 324u);
    EXPECT_EQ(m_model->PeekBE(0x0162, 2), 2699u);
    ASSERT_EQ(sensor->ReadOutSizeSet(false, 0, 0, 0, 0, 0, false), 0);
    EXPECT_EQ(m_model->PeekBE(0x0164, 2), 324u);
    EXPECT_EQ(m_model->PeekBE(0x0166, 2), 2699u);
    ASSERT_EQ(sensor->ReadOutSizeSet(true, 0, 0, 5, 2000, 1000, false), 0);
    EXPECT_EQ(m_model->PeekBE(0x0164, 2), 4u);
    EXPECT_EQ(m_model->PeekBE(0x0166, 2), 2003u);
    EXPECT_EQ(m_model->PeekBE(0x017A, 2), 1000u);
    EXPECT_EQ(m_model->PeekBE(0x0160, 2), 324u) << "a window leaves the full readout";
    m_model->ClearLog();
    ASSERT_EQ(sensor->ReadOutSizeSet(true, 0, 0, 5, 2000, 1000, false), 0);
    EXPECT_TRUE(m_model->log().empty()) << "an unchanged window is not sent again";

    ASSERT_EQ(sensor->ConfigSet(3), 0);
    m_model->ClearLog();
    ASSERT_EQ(sensor->ReadOutSizeSet(true, 0, 0, 5, 2000, 1000, false), 0);
    EXPECT_TRUE(m_model->log().empty()) << "no window on a binned configuration";
}

}  // namespace

namespace {

TEST_F(Imx343Test, TemperatureIsMeasuredOnlyWhenItCanBe) {
    CImageSensorIMX343* sensor = Configured(0);
    m_model->Poke(0x0129, 100);
    m_model->ClearLog();
    EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), 0.0f) << "idle: the last value";
    EXPECT_TRUE(m_model->log().empty());
    sensor->TemperatureReadForce(true);
    EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), 100 * 105 / 254.0f - 9);
    sensor->TemperatureReadForce(false);
    m_model->FaultSet(ImageSensor::Fault::NoAcknowledge);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), 100 * 105 / 254.0f - 9)
        << "a failed read is no temperature";
}

TEST_F(Imx343Test, BlackLevelsAreClampedOrDropped) {
    CImageSensorIMX343* sensor = Configured(0);
    const uint8_t channels[8] = {0x00, 0x10, 0xFF, 0xF0, 0x01, 0x00, 0x00, 0x05};
    for (size_t i = 0; i < 8; i++) {
        m_model->Poke(static_cast<uint16_t>(0x0404 + i), channels[i]);
        m_model->Poke(static_cast<uint16_t>(0x040C + i), channels[i]);
    }
    m_model->Poke(0x0400, 0x00);
    m_model->Poke(0x0401, 0x20);
    int averages[kBlackLevelCount] = {};
    int values[kBlackLevelCount] = {};
    sensor->ReadBlackLevel(averages, values, true, true, false);
    EXPECT_EQ(averages[1], 16);
    EXPECT_EQ(averages[0], -16);
    EXPECT_EQ(averages[3], 64) << "256 clamped";
    EXPECT_EQ(averages[2], 5);
    EXPECT_EQ(averages[4], 32);
    sensor->ReadEVMBlackLevel(averages, false, true);
    EXPECT_EQ(averages[3], 0) << "out of range: dropped";
    EXPECT_EQ(averages[4], 0);
}

// The IMX343 drives all four output-level registers with the level's code, and training after a
// stop takes the link out of the standby that the stop put it in.
TEST_F(Imx343Test, LinkTrainingSetsEveryLevelRegisterAndWakesTheLink) {
    CImageSensorIMX343* sensor = Configured(0);
    ASSERT_EQ(sensor->SensorHsOutputLevelSet(300), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    ASSERT_EQ(sensor->StreamingStop(), 0);
    EXPECT_EQ(m_model->Peek(0xD640), 1);
    EXPECT_EQ(sensor->FullLinkTraining(), 0);
    for (const uint16_t reg : {0x0518, 0x0519, 0x051A, 0x051B}) {
        EXPECT_EQ(m_model->Peek(reg), 8) << std::hex << reg << ": (300 - 100) / 25";
    }
    EXPECT_EQ(m_model->Peek(0xD640), 0);
}

// The IMX343's training writes no lane swap and reads the receiver at once: the board's swap
// word and the extra wait for the AUX window belong to the IMX403.
TEST_F(Imx343Test, LinkTrainingTakesNoLaneSwapAndReadsTheReceiverAtOnce) {
    CImageSensorIMX343* sensor = Configured(0);
    m_board.LaneSwapSet(0x1B);
    m_model->ClearLog();
    m_bus->AccessesClear();
    EXPECT_EQ(sensor->FullLinkTraining(), 0);
    EXPECT_FALSE(m_model->LastWrite(0x05D4).has_value());
    const auto& accesses = m_bus->Accesses();
    const auto list =
        std::find(accesses.begin(), accesses.end(), sensor_rig::DirectBus::Access{false, 0x0510});
    ASSERT_NE(list, accesses.end()) << "the training list's last pair";
    ASSERT_GE(accesses.end() - list, 3);
    EXPECT_EQ(list[1], (sensor_rig::DirectBus::Access{true, 0x05E8})) << "the AUX read's check";
    EXPECT_EQ(list[2], (sensor_rig::DirectBus::Access{false, 0x05E0})) << "then its request";
}

// The header is read from a page that was loaded and whose status was read, as every page is.
TEST_F(Imx343Test, ModuleMemoryHeaderIsReadFromALoadedPage) {
    CImageSensorIMX343* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    m_model->ClearLog();
    m_bus->AccessesClear();
    ASSERT_EQ(sensor->NVMDataLoadFromSensor(0, 4096), 0);
    using Access = sensor_rig::DirectBus::Access;
    const std::vector<Access> expected{{false, 0x3300}, {false, 0x3202}, {false, 0x3200},
                                       {true, 0x3201},  {true, 0x3204},  {false, 0x3300}};
    const auto& accesses = m_bus->Accesses();
    ASSERT_GE(accesses.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), accesses.begin()));
    EXPECT_EQ(m_model->log()[0].value, 0x29) << "error correction on while the header is read";
}

TEST_F(Imx343Test, LinkPatternsNeedAStream) {
    CImageSensorIMX343* sensor = Configured(0);
    ASSERT_EQ(sensor->TestPatternSet(2, true), 0);
    EXPECT_EQ(m_model->PeekBE(0x0602, 2), 1023u);
    EXPECT_EQ(m_model->PeekBE(0x0600, 2), 1u);
    m_model->ClearLog();
    ASSERT_EQ(sensor->TestPatternSet(7, true), 0);
    EXPECT_TRUE(m_model->log().empty()) << "PRBS7 is refused while idle";
    ASSERT_EQ(sensor->TestPatternSet(7, false), 0);
    EXPECT_EQ(m_model->PeekBE(0x0600, 2), 0u);
}

}  // namespace

namespace {

TEST_F(Imx343Test, StabiliserCalibrationFromTheFixedLayout) {
    {
        CImageSensorIMX343* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        sOisCalData blank{};
        ASSERT_EQ(sensor->OisCalDataGet(&blank), 0);
        EXPECT_EQ(blank.hardStopPX, kOisMinHardStop) << "a blank module: the closest stops";
        EXPECT_EQ(blank.hardStopNY, -kOisMinHardStop);
        EXPECT_EQ(blank.vcmStartStepDAC, 512);
        EXPECT_EQ(blank.controllerVersion, 2u);
        EXPECT_EQ(sensor->OisCalDataGet(nullptr), 1);
        m_sensor.reset();
    }
    std::span<uint8_t> m = m_model->Memory();
    m[0x386] = 1;  // gain factor 1.0
    m[9] = 40;     // actuator class 5
    m[926] = 1;    // X Hall gain 256, with coupling term 256
    m[946] = 1;
    m[896] = 1;  // X drive 256
    m[960] = 0;  // +X stop at 200 Hall codes
    m[961] = 200;
    CImageSensorIMX343* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    sOisCalData cal{};
    ASSERT_EQ(sensor->OisCalDataGet(&cal), 0);
    EXPECT_FLOAT_EQ(cal.calFudgeFactor, 1.0f);
    EXPECT_EQ(cal.hToMicrons[0], 256 * 312);
    EXPECT_EQ(cal.hToMicrons[1], 32 * 312) << "no Y gain: the default divisor";
    EXPECT_EQ(cal.micronsToB[0], 209);
    EXPECT_EQ(cal.emCoupling[0], 0);
    EXPECT_EQ(cal.hardStopPX, 62400);
    EXPECT_EQ(cal.hardStopNX, -kOisMinHardStop);
    EXPECT_EQ(cal.controllerVersion, 5u);

    ASSERT_EQ(sensor->OisCalFudgeFactorSet(2.0f), 0);
    ASSERT_EQ(sensor->OisCalDataGet(&cal), 0);
    EXPECT_EQ(cal.hToMicrons[0], 256 * 624) << "the factor scales the gain";
}

}  // namespace

namespace {

// The fixed layout's shading table is valid when its header marks it and the byte after it
// brings its sum to 0 modulo 256.
TEST_F(Imx343Test, FixedLayoutShadingTableChecksItsSum) {
    struct Case {
        uint8_t header, trailer, valid;
    };
    for (const Case c : {Case{0x03, 0x10, 1}, Case{0x03, 0x11, 0}, Case{0x01, 0x10, 0}}) {
        SCOPED_TRACE(testing::Message() << int{c.header} << " " << int{c.trailer});
        std::span<uint8_t> memory = m_model->Memory();
        std::fill(memory.begin(), memory.end(), 0);
        memory[0x60] = c.header;
        memory[0x63] = 0xF0;  // the table's bytes sum to 0x1F0
        memory[0x64] = 0xFF;
        memory[0x65] = 0x01;
        memory[0x63 + 660] = c.trailer;
        CImageSensorIMX343* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        uint8_t columns = 0, rows = 0;
        uint16_t size = 0;
        sensor->PerModuleLSCInfoGet(&columns, &rows, &size);
        EXPECT_EQ(size, 660);
        std::vector<uint8_t> table(size);
        std::array<float, 15> x{};
        std::array<float, 11> y{};
        uint8_t valid = 0xAA;
        sensor->PerModuleLSCGet(&valid, table.data(), x.data(), y.data());
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(table[1], 0xFF);
        EXPECT_FLOAT_EQ(x[14], 0.99f);
        EXPECT_FLOAT_EQ(y[1], 0.05f);
        sDistortionCalData dist{};
        EXPECT_EQ(sensor->DistCalDataGet(&dist), 1) << "a fixed layout without its parser";
    }
}

}  // namespace

namespace {

// Some levels are commands: they leave the level as it was.
TEST_F(Imx343Test, DebugLevelsThatAreCommands) {
    CImageSensorIMX343* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    sensor->DbgLevelSet(7);
    for (const int command : {102, 103, 104, 190}) {
        EXPECT_EQ(sensor->DbgLevelSet(command), 7) << command;
    }
    EXPECT_EQ(sensor->SyncModeGet(), kSensorSyncMaster);
    sensor->DbgLevelSet(191);
    EXPECT_EQ(sensor->SyncModeGet(), kSensorSyncOff);
    EXPECT_EQ(sensor->DbgLevelSet(3), 7);
    EXPECT_EQ(sensor->DbgLevelGet(), 3);
}

}  // namespace

namespace {

// The fixed layout's module information: ids, colour at A and D50, the focus limits, the build
// code and the serial number with the build date it spells.
TEST_F(Imx343Test, FixedLayoutFillsTheModuleInformation) {
    std::span<uint8_t> memory = m_model->Memory();
    std::fill(memory.begin(), memory.end(), 0);
    memory[3] = 11 << 3;  // integrator
    memory[4] = 0x12;     // configuration code
    memory[5] = 0x34;
    memory[6] = 2;  // IR-cut filter
    memory[9] = 5 << 5;
    memory[10] = 6 << 5;
    memory[11] = 7;
    const uint8_t serial[] = {0x02, 0xDF, 0xF1, 0x98, 0x93, 0xB2, 0xB3, 0x21, 0x91, 0x39, 0xB6};
    std::copy(std::begin(serial), std::end(serial), memory.begin() + 0x13);
    const uint8_t limits[] = {0x01, 0x00, 0xFC, 0x00};  // 256; a macro word that wraps to 0
    std::copy(std::begin(limits), std::end(limits), memory.begin() + 0x40);
    const uint8_t colour[] = {0x1F, 0x10, 0x00, 0x20, 0x03, 0x00, 0x00, 0x01};
    std::copy(std::begin(colour), std::end(colour), memory.begin() + 0x47);
    CImageSensorIMX343* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    const sCImageSensorModuleInfo& m = info.module;
    EXPECT_EQ(m.moduleIntegrator, 11);
    EXPECT_EQ(m.actuatorId, 5);
    EXPECT_EQ(m.moduleLensID, 6);
    EXPECT_EQ(m.moduleIRFilterID, 2);
    EXPECT_EQ(m.actuatorDriverId, 7);
    EXPECT_EQ(m.moduleBuild, 0x1234);
    EXPECT_EQ(m.colorCal[1].rgA, 0xF10 << 3) << "the high nibble is not part of it";
    EXPECT_EQ(m.colorCal[1].bgA, 0x020 << 3);
    EXPECT_EQ(m.colorCal[1].rgD50, 0x300 << 3);
    EXPECT_EQ(m.colorCal[1].bgD50, 0x001 << 3);
    EXPECT_EQ(m.focusInfinityLimit, 256 + 1024);
    EXPECT_EQ(m.focusMacroLimit, 0x7FF);
    EXPECT_STREQ(m.moduleSerialNumString, "123456789ABCDEFGS");
    EXPECT_EQ(m.moduleYear, 4);
    EXPECT_EQ(m.moduleWorkWeek, 56);
    EXPECT_EQ(m.moduleDayofWeek, 7);
    EXPECT_EQ(m.focusId, 0x5843);
    EXPECT_EQ(m.oisListEnable, 1);
}

}  // namespace

namespace {

// The fixed layout's focus calibration follows the module's project: the wide pair (25, and 14
// in this layout) adds the DAC's offset of 1024, project 26 takes its words as they are, others
// have no focus start or peaks.
TEST_F(Imx343Test, FixedLayoutFocusCalibrationByProject) {
    struct Case {
        uint8_t project;
        uint8_t module;
        uint16_t bottomStop, infinityPeak, startStep, endStep;
        int32_t efl;
        float closestChart;  // mm
        float correctedEfl;  // mm: wide modules add twice their offset word, in 1/65536 mm
    };
    const Case cases[] = {
        {26, 26, 100, 300, 500, 900, 498073, 400, 0},               // 7.6 mm in Q16
        {14, 25, 1124, 1324, 1524, 1924, 335872, 100, 5.1328125f},  // 5.125 mm: 4.0 + 1 + 1/8
        {40, 40, 1124, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.project});
        std::span<uint8_t> memory = m_model->Memory();
        std::fill(memory.begin(), memory.end(), 0);
        memory[0] = 0x02;  // focus start and end were measured
        memory[1] = c.project;
        const auto word = [&](size_t at, uint16_t value) {
            memory[at] = static_cast<uint8_t>(value >> 8);
            memory[at + 1] = static_cast<uint8_t>(value);
        };
        word(1424, 100);
        word(58, 300);
        word(1219, 500);
        word(1422, 900);
        memory[2347] = 1;  // the end step of the second measurement
        word(1322, 0xFFFF);
        word(1316, 256);
        // Sign and magnitude: positive, whole part 1, fraction field (project 26: 1, that is no
        // fraction; the others: 2^27 + 1, an eighth).
        word(1448, c.project == 26 ? 0xC000 : 0xC800);
        word(1450, 0x0001);
        CImageSensorIMX343* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        sApsCalData aps{};
        ASSERT_EQ(sensor->ApsCalDataGet(&aps), 0);
        EXPECT_EQ(aps.cameraModule, c.module);
        EXPECT_EQ(aps.bottomEndStopZDAC, c.bottomStop);
        EXPECT_EQ(aps.infdPeak, c.infinityPeak);
        EXPECT_EQ(aps.vcmStartStepDAC, c.startStep);
        EXPECT_EQ(aps.vcmEndStepDAC, c.endStep);
        EXPECT_EQ(aps.EFL, c.efl);
        EXPECT_EQ(aps.apsProjectConst, c.closestChart);
        EXPECT_EQ(aps.singleModulePFL, c.correctedEfl);
        EXPECT_GT(aps.pflChartDistance, 1e9f) << "a negative word read as unsigned";
        // Project 26 measures its charts: a zero word is a fraction field of -1 in 1/256.
        EXPECT_FLOAT_EQ(aps.chartDistance[4], c.project == 26 ? 2000.0f - 1.0f / 256 : 2000.0f);
    }
}

// The stabiliser's effect on the position sensor and the sensor's own words come from their fixed
// places, each in its own fixed-point form.
TEST_F(Imx343Test, FixedLayoutInteractionTermsAndPositionWords) {
    std::span<uint8_t> memory = m_model->Memory();
    std::fill(memory.begin(), memory.end(), 0);
    memory[1] = 26;
    const auto word = [&](size_t at, uint16_t value) {
        memory[at] = static_cast<uint8_t>(value >> 8);
        memory[at + 1] = static_cast<uint8_t>(value);
    };
    word(1364, 0x4000);  // b0, 1.15: 0.5
    word(1366, 0xC000);  // b1, 1.15: -0.5
    word(1368, 0x0028);  // c0, 12.4: 2.5
    word(1380, 0xFFD8);  // c0 at macro, 12.4: -2.5
    word(1382, 0x0180);  // c1 at macro, 8.8: 1.5
    word(1390, 0x2000);  // c5 at macro, 1.15: 0.25
    word(1278, 0x1234);  // the sixth position-sensor word (east)
    word(1270, 0xFEDC);  // the second (west)
    word(1326, 0x1800);  // the model value, 4.12: 1.5
    word(2208, 0x0321);  // the sensor's code at the neutral height
    word(1288, 0x1980);  // its temperature, 8.8: 25.5
    word(2272, 0x0100);  // the codes at the linear range's ends
    word(2274, 0x0F00);
    word(1352, 0x1400);  // and their temperatures: 20, -1
    word(1354, 0xFF00);
    word(1250, 0x2A00);  // the temperature word
    CImageSensorIMX343* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    sApsCalData aps{};
    ASSERT_EQ(sensor->ApsCalDataGet(&aps), 0);
    const sApsOisInteraction& oi = aps.ois_inter[kApsGroupWide];
    EXPECT_FLOAT_EQ(oi.b1, 0.5f);
    EXPECT_FLOAT_EQ(oi.b2, -0.5f);
    EXPECT_FLOAT_EQ(oi.c[0], 2.5f);
    EXPECT_FLOAT_EQ(oi.c_M[0], -2.5f);
    EXPECT_FLOAT_EQ(oi.c_M[1], 1.5f);
    EXPECT_FLOAT_EQ(oi.c_M[5], 0.25f);
    EXPECT_EQ(aps.apsAdcWords[5], 0x1234);
    EXPECT_EQ(aps.apsAdcWords[1], static_cast<int16_t>(0xFEDC));
    EXPECT_FLOAT_EQ(aps.Cross_AF_emCoupling_C0, 1.5f);
    EXPECT_EQ(aps.vcmAuxWord, 0x0321);
    EXPECT_EQ(std::bit_cast<float>(aps.vcmAuxValue), 25.5f);
    EXPECT_EQ((std::array{aps.linear_Code0, aps.linear_Code1}),
              (std::array<uint16_t, 2>{256, 3840}));
    EXPECT_FLOAT_EQ(aps.linear_Temp0, 20.0f);
    EXPECT_FLOAT_EQ(aps.linear_Temp1, -1.0f);
    EXPECT_EQ(aps.endstop_Code2, 0x2A00);
}

}  // namespace

namespace {

// The IMX343's modules carry no records that the record parser takes: a record-layout memory is
// read by the seventh fixed layout's parser alone.
TEST_F(Imx343Test, RecordLayoutIsReadByTheFixedLayoutsParser) {
    namespace cal = sim::calibration;
    cal::RecordImage image(2);
    image.Add(cal::Record::kBldInfo, cal::BuildInfoGeneration2(cal::BuildInfo{.project = 0x2C}));
    std::span<uint8_t> memory = m_model->Memory();
    std::fill(memory.begin(), memory.end(), 0);
    std::copy(image.Bytes().begin(), image.Bytes().end(), memory.begin());
    CImageSensorIMX343* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    EXPECT_EQ(sensor->RecordCalibration(), nullptr);
    ASSERT_NE(sensor->FixedCalibration(), nullptr);
    sCIspCmdChSensorFPDCGet fpdc{};
    EXPECT_EQ(sensor->FPDCGet(&fpdc), 0);
    std::vector<uint8_t> table(660);
    uint8_t valid = 0xAA;
    sensor->PerModuleLSCGet(&valid, table.data(), nullptr, nullptr);
    EXPECT_EQ(valid, 0) << "the image holds no shading table";
}

TEST_F(Imx343Test, ModuleMemoryIsReadOnceUnlessAReloadIsAsked) {
    std::span<uint8_t> memory = m_model->Memory();
    memory[100] = 0x5A;
    CImageSensorIMX343* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    memory[100] = 0xA5;
    m_model->ClearLog();
    EXPECT_EQ(sensor->NVMDataLoadFromSensor(0, 4096), 0);
    EXPECT_TRUE(m_model->log().empty()) << "a loaded memory is not read again";
    uint8_t byte = 0;
    ASSERT_EQ(sensor->NVMDataGet(100, &byte, 1, false), 1u);
    EXPECT_EQ(byte, 0x5A);
    ASSERT_EQ(sensor->NVMDataGet(100, &byte, 1, true), 1u);
    EXPECT_EQ(byte, 0xA5) << "a forced reload reads the range again";
    m_model->ClearLog();
    EXPECT_EQ(sensor->NVMDataLoadFromSensor(0, 4096), 0);
    EXPECT_TRUE(m_model->log().empty()) << "the memory stays loaded after a reload";
}

}  // namespace

namespace {

namespace cal = sim::calibration;

// A wide module (project 25) whose memory the seventh fixed layout's parser reads: focus limits
// 100 and 900 and peaks 200 (infinity) and 800 (macro), stored without the DAC's offset of 1024;
// the APS block's peak temperatures and chart distances; and a distortion block whose four charts
// (400, 700, 1000, 2000 mm) were in focus at `dac`, at `temperature`.
std::vector<uint8_t> FocusImage(const int16_t (&dac)[4], const float (&temperature)[4]) {
    cal::FixedImage image;
    cal::BuildInfo module;
    module.project = 25;
    module.version = 17;
    module.build = 0x30;
    module.component[4] = 1;  // lens vendor
    image.Add(6, cal::FixedBuildInfo(2, module));
    cal::FixedColorAF colour;
    colour.afLimit[0] = 100;
    colour.afLimit[1] = 900;
    colour.afPeak[0] = 200;
    colour.afPeak[1] = 800;
    image.Add(8, cal::FixedColorAFBlock(colour));
    cal::FixedApsCommon aps;
    aps.infinityTemp = 35.5f;
    aps.macroTemp = 41.25f;
    aps.infinityChart = 3000;
    aps.macroChart = 100;
    image.Add(24, cal::FixedApsCommonBlock(aps));
    cal::DistCalV5 dist;
    dist.efl = 4.5f;
    for (int chart = 0; chart < 4; chart++) {
        dist.dac[2][chart] = dac[chart];                   // the third focus setting's DAC
        dist.pflZEstimate[3][chart] = temperature[chart];  // doubles as its temperature
    }
    const uint16_t distAt = image.Place(cal::DistCalGeneration1(dist));
    image.Add(26, cal::FixedDualHeader(4, 0, 0, 0, 0, 0, distAt));
    return image.Bytes();
}

sExtBaseCalData Extrinsic(double tempCorrectedTemp, double deflDt,
                          const std::array<double, 4>& charts) {
    sExtBaseCalData r{};
    r.version = kExtCalLayout2;
    r.classic.refTemp = 25.0;
    r.classic.wideTempCorrectedEFL = 4.5;
    r.classic.wideTempCorrectedTemp = tempCorrectedTemp;
    r.classic.wideDEFLdt = deflDt;
    r.classic.disChart400 = charts[0];
    r.classic.disChart700 = charts[1];
    r.classic.disChart1000 = charts[2];
    r.classic.disChart2000 = charts[3];
    return r;
}

class Imx343FocusFitTest : public Imx343Test {
protected:
    CImageSensorIMX343* Loaded(const int16_t (&dac)[4], const float (&temperature)[4]) {
        std::span<uint8_t> memory = m_model->Memory();
        std::fill(memory.begin(), memory.end(), 0);
        const std::vector<uint8_t> image = FocusImage(dac, temperature);
        std::copy(image.begin(), image.end(), memory.begin());
        CImageSensorIMX343* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        return sensor;
    }
};

// The extrinsic record and the APS record each fill what the other lacks: the focal-length
// model's temperature and slope, and the four measured chart distances when all are given.
TEST_F(Imx343FocusFitTest, ExtrinsicAndApsRecordsFillEachOther) {
    CImageSensorIMX343* sensor = Loaded({700, 500, 400, 250}, {30, 31, 32, 33});
    sApsCalData before{};
    ASSERT_EQ(sensor->ApsCalDataGet(&before), 0);
    ASSERT_FLOAT_EQ(before.aps_EFL_Model_T, 35.5f);
    EXPECT_EQ(before.eflTempAWhole, 35) << "the infinity peak's whole degrees";
    EXPECT_EQ(before.eflTempBWhole, 41) << "the macro peak's";

    sExtBaseCalData r = Extrinsic(0, 0.0008, {401, 702, 1003, 2004});
    ASSERT_EQ(sensor->ExtBaseCalDataSet(&r), 0);
    EXPECT_EQ(double{r.classic.wideTempCorrectedTemp}, 35.5) << "taken from the APS record";
    sApsCalData a{};
    ASSERT_EQ(sensor->ApsCalDataGet(&a), 0);
    EXPECT_FLOAT_EQ(a.EFL_Model_Temp_COE, 0.8f) << "mm per degree becomes um per degree";
    EXPECT_FLOAT_EQ(a.aps_EFL_Model_T, 35.5f);
    EXPECT_EQ((std::array{a.chartDistance[0], a.chartDistance[1], a.chartDistance[2],
                          a.chartDistance[3], a.chartDistance[4]}),
              (std::array{401.0f, 702.0f, 1003.0f, 2004.0f, 2000.0f}));

    sExtBaseCalData s = Extrinsic(30.0, 0, {401, 0, 1003, 2004});
    ASSERT_EQ(sensor->ExtBaseCalDataSet(&s), 0);
    ASSERT_EQ(sensor->ApsCalDataGet(&a), 0);
    EXPECT_FLOAT_EQ(a.aps_EFL_Model_T, 30.0f);
    EXPECT_FLOAT_EQ(a.EFL_Temp_Delta, 30.0f);
    EXPECT_NEAR(double{s.classic.wideDEFLdt}, 0.0008, 1e-9) << "taken from the APS record";
    EXPECT_FLOAT_EQ(a.chartDistance[1], 702.0f) << "a chart the record lacks changes none";

    EXPECT_EQ(sensor->ExtBaseCalDataSet(nullptr), 1);
}

// The fit against one computed here in double precision from the module's own numbers: codes in
// 1/256 of the focus range [1124, 1924], image distances by the thin-lens equation with the focal
// length at each chart's temperature.
TEST_F(Imx343FocusFitTest, FocusLineAndSagAgainstADoublePrecisionFit) {
    const int16_t dac[4] = {700, 500, 400, 250};
    const float temperature[4] = {30, 31, 32, 33};
    CImageSensorIMX343* sensor = Loaded(dac, temperature);
    EXPECT_EQ(sensor->DacFromPFL(), 1) << "no extrinsic record yet";
    sExtBaseCalData r = Extrinsic(35.5, 0.0008, {401, 702, 1003, 2004});
    ASSERT_EQ(sensor->ExtBaseCalDataSet(&r), 0);

    const auto code = [](double x) { return std::fmod(std::floor((x - 1124) * 256 / 801), 256); };
    const auto y = [](double t, double d) { return 1 / (1 / ((t - 25) * 0.0008 + 4.5) - 1 / d); };
    const double distance[4] = {400, 700, 1000, 2000};
    double u[4], yi[4], s = 0, q = 0, mean = 0, moment = 0;
    for (int i = 0; i < 4; i++) {
        u[i] = code(dac[i] + 1024.0);
        yi[i] = y(temperature[i], distance[i]);
        s += u[i];
        q += u[i] * u[i];
        mean += yi[i] / 4;
        moment += yi[i] * u[i];
    }
    q -= s * s / 4;
    const double slope = (moment - mean * s) / q;
    const double intercept = mean - s / 4 * slope;
    const double macroOff = y(41, 100) - slope * code(1824) - intercept;
    const double infinityOff = y(35, 3000) - slope * code(1224) - intercept;
    const double sag = (macroOff - infinityOff) * 0.5 * 1000;

    float fitSlope = 0, fitSag = 0, fitIntercept = 0;
    sensor->ReadoutTimingGet(&fitSlope, &fitSag, &fitIntercept);
    EXPECT_NEAR(fitSlope, slope * 1000, std::abs(slope) * 1000 * 1e-4);  // um per code
    EXPECT_NEAR(fitIntercept, intercept * 1000, 1e-2);                   // um
    EXPECT_NEAR(fitSag, sag, 1e-2);                                      // um
    EXPECT_GT(slope, 0) << "the lens moves out as the DAC rises towards macro";
}

TEST_F(Imx343FocusFitTest, ChartsAtOneCodeGiveNoLine) {
    CImageSensorIMX343* sensor = Loaded({500, 500, 500, 500}, {30, 31, 32, 33});
    sExtBaseCalData r = Extrinsic(35.5, 0.0008, {401, 702, 1003, 2004});
    ASSERT_EQ(sensor->ExtBaseCalDataSet(&r), 0);
    float slope = 1, sag = 1, intercept = 1;
    sensor->ReadoutTimingGet(&slope, &sag, &intercept);
    EXPECT_EQ((std::array{slope, sag, intercept}), (std::array{0.0f, 0.0f, 0.0f}));
}

}  // namespace
