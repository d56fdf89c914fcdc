// The IMX403 driver found, programmed and streamed against the sensor model on channel 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "camera/sensors/data/imx403_settings.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "tests/lumen/sensors/nvm_bits.h"
#include "tests/lumen/sensors/sensor_fixture.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;

// Exposures in these tests are counts of this clock: 10 ms is 1,020,000,000 x 10,000 / 1,000,000 =
// 10,200,000. The product before the division needs 64 bits, so the constant is uint64_t and the
// casts to 32 bits come after the division.
constexpr uint64_t kPixelClock = 1'020'000'000;

class Imx403Test : public sensor_rig::ChannelTest {
protected:
    // An override replaces the base set-up, so it is called by hand first. The model then sits at
    // bus address 0x10, which the raw reads and the replacement chips below also use.
    void SetUp() override {
        ChannelTest::SetUp();
        Chip(sim::camera::kImx403Profile, 0x10);
    }

    CImageSensorIMX403* Probe(const sSensorModuleDeviceData* data = nullptr) {
        return Found<CImageSensorIMX403>(&CImageSensorIMX403::IsAttached, data);
    }
    // Brings a driver to the point where most tests start. The order is probe, module memory,
    // output level, configuration, so whatever a test puts into the module memory has to be there
    // before this call. It does not train the link or start the stream; tests that need either do
    // so themselves.
    CImageSensorIMX403* Configured(int config) {
        CImageSensorIMX403* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        EXPECT_EQ(sensor->SensorHsOutputLevelSet(0xFFFF), 0);
        EXPECT_EQ(sensor->ConfigSet(config), 0);
        return sensor;
    }

    // Blanking margin callback for the bus. It reads the caller's variable afresh on each call, so
    // a test can change the margin between two batches by assigning to that variable, without
    // registering again.
    static uint32_t Margin(void* user, eDeviceI2CUpdateType) {
        return *static_cast<uint32_t*>(user);
    }
};

// The board records its lines in the order they go high. Rail n is on line n + 1, so rails 3, 2,
// 0, 1 appear as 4, 3, 1, 2, followed by 5 for the clock and 6 for the shutdown line. The
// comparison covers the whole sequence, so an extra or repeated switch fails it as well as a wrong
// order.
TEST_F(Imx403Test, ProbeFindsThePoweredSensorAndLeavesItOn) {
    CImageSensorIMX403* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x403u);
    EXPECT_EQ(sensor->ConfigCountGet(), 9u);
    EXPECT_EQ(sensor->DataSizeGet(), 6144u);
    EXPECT_TRUE(m_model->Powered());
    // Rails 3, 2, 0, 1, then the clock, then the shutdown line.
    EXPECT_EQ(m_board.Sequence(), (std::vector<int>{4, 3, 1, 2, 5, 6}));
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
}

// A declined probe has to undo its own power-up: it returns null, every line is low again and the
// bus counts no error. The three cases fail at different depths, namely at the first transfer, at
// the chip id and at the module memory.
TEST_F(Imx403Test, ProbeDeclinesAndLeavesTheBoardAsItFoundIt) {
    struct Case {
        const char* what;
        ImageSensor::Fault fault;
        const sim::camera::ImageSensorProfile* chip;
    };
    const Case cases[] = {
        {"no acknowledge", ImageSensor::Fault::NoAcknowledge, &sim::camera::kImx403Profile},
        {"another chip", ImageSensor::Fault::None, &sim::camera::kImx503Profile},
        {"module memory never ready", ImageSensor::Fault::PageNotReady,
         &sim::camera::kImx403Profile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The replacement shares the fixture's supplies and clock, so the probe's power sequence
        // acts on it as on the usual model. Attaching it at 0x10 makes it the chip that the probe
        // meets.
        ImageSensor chip(m_clock, *c.chip, m_board.Supplies(), &m_board.Clock());
        chip.FaultSet(c.fault);
        m_bus->Attach(0x10, chip);
        EXPECT_EQ(Probe(), nullptr);
        EXPECT_FALSE(m_board.AnyHigh());
        EXPECT_EQ(m_bus->ErrorCountGet(), 0u) << "an absent sensor is no bus error";
        // Cleared so that a count left by one case cannot fail the next.
        m_bus->ErrorCountClear();
    }
}

// Goes round the driver and switches the board lines directly. The same read of register 0x0000 is
// tried with everything off, with all lines but the clock (5) high, and with the clock added, and
// it succeeds in the last state alone. The id arrives high byte first: 0x04, 0x03 gives 0x0403.
TEST_F(Imx403Test, SensorAnswersOnlyWhenPoweredAndClocked) {
    sensor_rig::DirectBus& bus = *m_bus;
    const uint8_t reg[2] = {0, 0};
    uint8_t id[2] = {};
    EXPECT_NE(bus.Read(0x10, reg, 2, id, 2, 0), 0);
    for (const int gpio : {1, 2, 3, 4, 6}) {
        m_board.GpioSet(gpio, true);
    }
    EXPECT_NE(bus.Read(0x10, reg, 2, id, 2, 0), 0) << "powered but not clocked";
    m_board.GpioSet(5, true);
    EXPECT_EQ(bus.Read(0x10, reg, 2, id, 2, 0), 0);
    EXPECT_EQ(id[0] << 8 | id[1], 0x0403);
}

// Module data that names another sensor id ends the probe before it powers anything: no board line
// has moved and the model has logged nothing. Checking the null result alone would not tell this
// from a probe that powered up and then declined.
TEST_F(Imx403Test, ModuleDataOfAnotherSensorIsRefusedWithoutTouchingTheBus) {
    sSensorModuleDeviceData data{};
    data.sensorId = 0x503;
    EXPECT_EQ(Probe(&data), nullptr);
    EXPECT_TRUE(m_board.Sequence().empty());
    EXPECT_TRUE(m_model->log().empty());
}

TEST_F(Imx403Test, ModuleMemoryIsReadWhole) {
    // The multiplier 31 is odd, so the pattern 7, 38, 69, ... repeats after 256 bytes and not
    // sooner. A page read twice, skipped or shifted by less than that changes the bytes and fails
    // the comparison below.
    for (size_t i = 0; i < m_model->Memory().size(); i++) {
        m_model->Memory()[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    CImageSensorIMX403* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    ASSERT_EQ(sensor->DataSizeGet(), m_model->Memory().size());
    EXPECT_EQ(0, std::memcmp(sensor->DataGet(), m_model->Memory().data(), 6144));
}

TEST_F(Imx403Test, RecordFormatMemoryFillsTheModuleInformation) {
    namespace cal = sim::calibration;
    cal::BuildInfo build;
    build.project = 0x2C;
    build.plant = 11;
    build.build = 0x30;
    build.component[0] = 2;  // IR-cut filter
    build.component[3] = 5;  // actuator
    build.component[4] = 6;  // lens
    build.component[5] = 7;  // driver
    cal::RecordImage image(2);
    image.Add(cal::Record::kBldInfo, cal::BuildInfoGeneration2(build));
    // The image covers just the start of the memory. The rest becomes 0xFF, so the values checked
    // below have to come from the single build record or from the driver's defaults.
    std::fill(m_model->Memory().begin(), m_model->Memory().end(), 0xFF);
    std::copy(image.Bytes().begin(), image.Bytes().end(), m_model->Memory().begin());

    CImageSensorIMX403* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    ASSERT_NE(sensor->RecordCalibration(), nullptr);
    EXPECT_EQ(sensor->RecordCalibration()->GetBuildInfoCameraProject(), 0x2Cu);
    EXPECT_STREQ(sensor->RecordCalibration()->Name(), "CH0NVM");
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_EQ(info.module.moduleIntegrator, 11);
    EXPECT_EQ(info.module.moduleIRFilterID, 2);
    EXPECT_EQ(info.module.actuatorId, 5);
    EXPECT_EQ(info.module.moduleLensID, 6);
    EXPECT_EQ(info.module.actuatorDriverId, 7);
    EXPECT_EQ(info.module.moduleBuild, 0x3000) << "camera build 0x30, configuration 0";
    EXPECT_EQ(info.module.focusId, 0x5843);
    EXPECT_EQ(info.module.ledPresent, 1);
    EXPECT_EQ(info.module.focusMacroLimit, 0x7FF) << "no focus limits recorded";
}

// The window registers hold inclusive limits: the first row is 400 and the last is 400 + 2376 - 1
// = 2775, for a height of 2376. The link registers are checked after FullLinkTraining and before
// the stream starts, which also shows that training by itself does not start streaming.
TEST_F(Imx403Test, ConfigurationTwoProgramsTheWindowAndTheLinkThenStreams) {
    CImageSensorIMX403* sensor = Configured(2);
    EXPECT_EQ(sensor->FullLinkTraining(), 0);
    EXPECT_EQ(m_model->PeekBE(0x0178, 2), 4224u);
    EXPECT_EQ(m_model->PeekBE(0x017A, 2), 2376u);
    EXPECT_EQ(m_model->PeekBE(0x0160, 2), 400u);
    EXPECT_EQ(m_model->PeekBE(0x0162, 2), 2775u);
    EXPECT_EQ(m_model->PeekBE(0x0528, 2), 37550u);
    EXPECT_EQ(m_model->Peek(0x0511), 0x83);
    EXPECT_EQ(m_model->Peek(0x0518), 8) << "300 mV";
    EXPECT_EQ(m_model->Peek(0x051A), 2) << "the IMX403's own setting beside the level";
    // One line of the 8.8 MHz flash-timing clock, ceil(2532 x 8.8 / 1020); flash output stays off.
    EXPECT_EQ(m_model->Peek(0x0347), 22);
    // Absence from the write log is checked here, not a register value, because a value of 0 could
    // also be the register's reset state.
    EXPECT_FALSE(m_model->LastWrite(0x0348).has_value());
    EXPECT_FALSE(m_model->Streaming());

    ASSERT_EQ(sensor->StreamingStart(), 0);
    // The stream switch has to be the last write of StreamingStart, so that whatever else the call
    // sends is in place before the first frame.
    EXPECT_EQ(m_model->log().back().address, 0x0100);
    EXPECT_TRUE(m_model->Streaming());
    Frames(3);
    ASSERT_GE(m_model->frames().size(), 3u);
    // Model times are in nanoseconds. A frame is 2532 clocks x 6716 lines = 17,004,912 clocks, or
    // about 16.67 ms at 1.02 GHz. FrameTimeGet answers in microseconds, hence the factor of 1000
    // in its comparison. Both are held to 0.1 percent.
    const double period =
        static_cast<double>(m_model->frames()[1].start - m_model->frames()[0].start);
    const double expected = 2532.0 * 6716.0 / static_cast<double>(kPixelClock) * 1e9;
    EXPECT_NEAR(period, expected, expected * 0.001);
    EXPECT_NEAR(sensor->FrameTimeGet() * 1000.0, period, expected * 0.001);

    sensor->StreamingStop();
    EXPECT_FALSE(m_model->Streaming());
}

// Rails switched off between streams: the module forgets its registers, so a configuration
// selected meanwhile waits, and the driver programs it once the rails are back.
TEST_F(Imx403Test, ConfigurationSelectedWhileOffIsProgrammedWhenTheRailsReturn) {
    CImageSensorIMX403* sensor = Configured(2);
    ASSERT_EQ(sensor->PowerOff(), 0);
    EXPECT_FALSE(m_model->Powered());
    EXPECT_FALSE(sensor->ModulePowered());
    m_model->ClearLog();
    // The count is kept and compared later, so the test asks whether the steps below add errors,
    // not whether there were none before.
    const size_t errors = m_bus->ErrorCountGet();

    // Being off does not relax the checks: index 99 is refused with 1 and the selected index stays
    // 2. Index 4 is accepted and its sizes are reported at once, although no register has been
    // written yet.
    EXPECT_EQ(sensor->ConfigSet(99), 1) << "an unknown configuration is refused, off or on";
    EXPECT_EQ(sensor->ConfigUpdate(99), 1) << "as when a reprocessed frame names it";
    EXPECT_EQ(sensor->ConfigIndexGet(), 2);
    ASSERT_EQ(sensor->ConfigSet(4), 0);
    EXPECT_EQ(sensor->ConfigIndexGet(), 4);
    EXPECT_EQ(sensor->ConfigGet(4)->width, 2112);
    EXPECT_EQ(sensor->SettingsRestore(), 1) << "nothing can be programmed while it is off";
    EXPECT_TRUE(m_model->log().empty());
    EXPECT_EQ(m_bus->ErrorCountGet(), errors) << "no transfer was tried";

    // PowerOn does not program the module here; SettingsRestore does. It sends configuration 4,
    // selected while off, together with the link rate set before the power went.
    ASSERT_EQ(sensor->PowerOn(), 0);
    ASSERT_TRUE(m_model->Powered());
    ASSERT_EQ(sensor->SettingsRestore(), 0);
    EXPECT_EQ(m_model->PeekBE(0x0178, 2), 2112u);
    EXPECT_EQ(m_model->PeekBE(0x0528, 2), 37550u) << "the link rate came back too";
    const size_t written = m_model->log().size();
    EXPECT_GT(written, 0u);
    // The second call returns 0 like the first but writes nothing, so the return value cannot tell
    // a caller whether registers were sent. The size of the log can.
    EXPECT_EQ(sensor->SettingsRestore(), 0);
    EXPECT_EQ(m_model->log().size(), written) << "a module that kept its settings is not resent";

    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_TRUE(m_model->Streaming());
    sensor->StreamingStop();
}

// Follows one request from the driver through the registers to a frame. For 10 ms, (10,200,000 -
// 6496) / 2532 = 4025.9 lines, which rounds down to 4024. For gain 1000, 65536 / 1000 = 65.5, and
// 256 - 65.5 rounds down to code 190.
TEST_F(Imx403Test, ExposureAndGainLandAsTheDriverReports) {
    CImageSensorIMX403* sensor = Configured(0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    const uint32_t exposure = static_cast<uint32_t>(kPixelClock * 10'000 / 1'000'000);
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(6716, exposure), 0);
    ASSERT_EQ(sensor->AnalogGainUpdate(1000), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 4024u);
    EXPECT_EQ(m_model->Peek(0x0149), 190);
    Frames(3);
    const ImageSensor::Frame& frame = m_model->frames().back();
    EXPECT_EQ(frame.coarseLines * 2532u + 6496u, sensor->SensorShutterValueQuery(exposure))
        << "within the 4-line steps that the query rounds to";
    // The query returns the code and also replaces its argument with the gain that code really
    // gives. Here 1000 becomes 65536 / (256 - 190) = 992, and the next check compares against the
    // changed value, so the order of these two checks matters.
    uint16_t gain = 1000;
    EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), frame.analogGainCode);
    EXPECT_EQ(65536u / (256u - frame.analogGainCode), gain);
    EXPECT_EQ(sensor->TotalVGet(), frame.frameLength);
}

// A SIFR configuration reads a second exposure out beside the first while its skip ratio is set;
// the frames carry what the driver programmed for it, and none once the ratio is 0.
TEST_F(Imx403Test, TheSecondExposureLandsAsTheDriverProgramsIt) {
    // The second exposure is a quarter of the first, 2,550,000 clocks. (2,550,000 - 6496) / 2532 =
    // 1004.5, so 1004 lines fit, and 1004 x 2532 + 6496 = 2,548,624 is 1376 clocks short of the
    // request.
    CImageSensorIMX403* sensor = Configured(1);
    ASSERT_TRUE(sensor->IsSifrOnGet(1));
    // The skip ratio is set before the stream starts, so the frames inspected below carry the
    // second readout.
    sensor->SifrSkipRatioSet(1);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    const uint32_t first = static_cast<uint32_t>(kPixelClock * 10'000 / 1'000'000);
    const uint32_t second = first / 4;
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(13428, 6714, first, second), 0);
    ASSERT_EQ(sensor->AnalogGainUpdate(1000, 512), 0);
    ASSERT_EQ(sensor->DigitalGainUpdate(256, 520), 0);
    Frames(3);
    const ImageSensor::Frame& frame = m_model->frames().back();
    ASSERT_TRUE(frame.second.has_value());
    const uint32_t applied = frame.second->coarseLines * 2532 + 6496;
    EXPECT_LE(applied, second);
    EXPECT_LE(second - applied, 2u * 2532) << "within the driver's 2-line steps";
    // Guards against the first exposure being written to both places, which the bounds above would
    // not name as the cause.
    EXPECT_NE(frame.second->coarseLines, frame.coarseLines);
    uint16_t gain = 512;
    EXPECT_EQ(frame.second->analogGainCode, sensor->SensorAnalogGainQuery(gain));
    EXPECT_EQ(frame.second->analogGainCode, 128) << "twice unity";
    EXPECT_EQ(frame.analogGainCode, 190);
    EXPECT_EQ(frame.second->digitalGain, 65) << "520 / 8";

    // The ratio reaches the sensor with the next gains.
    sensor->SifrSkipRatioSet(0);
    // These are the same gains as before. A driver that dropped the call because no gain changed
    // would also lose the new ratio, so this covers that case too.
    ASSERT_EQ(sensor->AnalogGainUpdate(1000, 512), 0);
    Frames(2);
    EXPECT_FALSE(m_model->frames().back().second.has_value());
}

// Sweeps both controls and requires the applied value to be at or below the request, so callers
// may treat a request as an upper limit. The sensor is not streaming, so the registers can be read
// straight after each call without running frames.
TEST_F(Imx403Test, ExposureAndGainNeverExceedTheRequestAndStayClose) {
    CImageSensorIMX403* sensor = Configured(0);
    // The upper limit is the frame length less the margin, 6716 - 64 = 6652. The odd step of 37
    // takes the line count through every remainder of 2 and of 4, so the rounding is tried from
    // each position within a step.
    for (uint32_t lines = 16; lines <= 6652; lines += 37) {
        const uint32_t request = lines * 2532 + 6496;
        ASSERT_EQ(sensor->ExposureWithTotalVUpdate(6716, request), 0);
        const uint32_t applied = m_model->PeekBE(0x014D, 3) * 2532 + 6496;
        EXPECT_LE(applied, request);
        EXPECT_LE(request - applied, 2u * 2532) << lines;
    }
    // The gain steps grow coarser towards the top: code 224 gives 65536 / 32 = 2048 and code 223
    // gives 65536 / 33 = 1985. Their ratio of 0.9692 is the worst in the range, which is where the
    // limit of 969 in 1000 comes from.
    for (uint32_t gain = 256; gain <= 2048; gain += 7) {
        ASSERT_EQ(sensor->AnalogGainUpdate(static_cast<uint16_t>(gain)), 0);
        const uint32_t applied = 65536 / (256 - m_model->Peek(0x0149));
        EXPECT_LE(applied, gain);
        EXPECT_GE(applied * 1000, gain * 969) << gain;
    }
}

// Each request would go below zero in plain unsigned arithmetic: 100 - 6496 clocks, 256 - 65536 /
// 200 = 256 - 327 for the gain code, and 10 - 64 lines for the frame. The driver has to answer
// with the shortest exposure, 2 lines, or with unity gain, code 0, and still return success.
TEST_F(Imx403Test, OutOfRangeRequestsSaturateInsteadOfWrapping) {
    CImageSensorIMX403* sensor = Configured(0);
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(6716, 100), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 2u) << "shorter than the fine integration: shortest";
    ASSERT_EQ(sensor->AnalogGainUpdate(200), 0);
    EXPECT_EQ(m_model->Peek(0x0149), 0) << "below unity: unity";
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(10, 1'000'000'000), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 2u) << "a frame shorter than the margin";
}

TEST_F(Imx403Test, BatchWithoutBlankingIsRefusedWholeAndSentAgain) {
    CImageSensorIMX403* sensor = Configured(0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    uint32_t margin = 0;
    m_bus->RegisterVBlankMargin(&Margin, &margin);
    // Cleared after the stream start, so that an empty log below speaks for the two refused
    // batches alone.
    m_model->ClearLog();
    const uint32_t exposure = 3000 * 2532 + 6496;
    // With a margin of 0 the batch does not fit. The refusal has to leave no trace: no register
    // written, nothing left in the queue, and the driver's own frame length still 6716. A driver
    // that stored 8000 before sending would report a frame length the sensor does not have.
    EXPECT_EQ(sensor->ExposureWithTotalVUpdate(8000, exposure), SMB_NO_TIME);
    EXPECT_EQ(sensor->AnalogGainUpdate(512), SMB_NO_TIME);
    EXPECT_TRUE(m_model->log().empty());
    EXPECT_EQ(sensor->TotalVGet(), 6716u);
    EXPECT_EQ(m_bus->Queued(), 0u);

    // The largest margin lets the identical calls through. They must reach the registers although
    // the driver has seen the values before, so a refused value may not be remembered as sent. The
    // exposure was built from exactly 3000 lines, and gain 512 gives code 256 - 128 = 128.
    margin = 0xFFFFFFFF;
    EXPECT_EQ(sensor->ExposureWithTotalVUpdate(8000, exposure), 0);
    EXPECT_EQ(sensor->AnalogGainUpdate(512), 0) << "a refused gain is sent again";
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 3000u);
    EXPECT_EQ(m_model->PeekBE(0x0155, 3), 8000u);
    EXPECT_EQ(m_model->Peek(0x0149), 128);
    EXPECT_EQ(sensor->TotalVGet(), 8000u);
}

// Rates are in 1/256 frame per second. 0x0100 is one frame per second: 1,020,000,000 / 2532 =
// 402,843 whole lines. 0xFFFF is held at 0x3BFD, about 59.99 frames per second, which gives 6715
// lines. In both cases the register holds the even number just below the count that TotalVGet
// reports, 402,842 and 6714.
TEST_F(Imx403Test, FrameRateFollowsTheConfigurationsLimits) {
    CImageSensorIMX403* sensor = Configured(0);
    EXPECT_EQ(sensor->FrameRateSet(0xFFFF), 0x3BFDu);
    EXPECT_EQ(m_model->PeekBE(0x0155, 3), 6714u);
    EXPECT_EQ(sensor->TotalVGet(), 6715u);
    EXPECT_EQ(sensor->FrameRateSet(0x0100), 0x0100u);
    EXPECT_EQ(m_model->PeekBE(0x0155, 3), 0x06259Au);
    EXPECT_EQ(sensor->TotalVGet(), 402843u);
}

// An exposure alone is bounded at half the frame length less the 64-line margin, in the binned
// configuration's 4-line steps; with its frame length it reaches the whole frame, which is what the
// shutter answer assumes. Configuration 4: 1716 lines of 2476 clocks.
TEST_F(Imx403Test, AnExposureAloneStaysWithinHalfTheFrame) {
    CImageSensorIMX403* sensor = Configured(4);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    // 1232 is a multiple of 4 and lies below 1716 - 64 = 1652, so the shutter query returns this
    // exposure unchanged. The half-frame limit is 1716 / 2 - 64 = 794, or 792 in steps of 4, and
    // so cuts the same exposure when it is sent without a frame length.
    const uint32_t exposure = 6456 + 1232 * 2476;  // 3.0 ms
    EXPECT_EQ(sensor->SensorShutterValueQuery(exposure), exposure);
    ASSERT_EQ(sensor->ExposureUpdate(exposure), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 792u) << "(1716 / 2 - 64) in steps of 4";
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(1716, exposure), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 1232u);
    Frames(3);
    EXPECT_EQ(m_model->frames().back().coarseLines * 2476u + 6456u, exposure);
}

// The IMX403 applies the board's lane swap first, and waits for the AUX window before its reads.
TEST_F(Imx403Test, LinkTrainingTakesTheBoardsLaneSwapAndWaitsForTheAuxWindow) {
    CImageSensorIMX403* sensor = Configured(2);
    m_board.LaneSwapSet(0x1B);
    // Cleared after the configuration, so that the first access on record belongs to the training.
    m_bus->AccessesClear();
    EXPECT_EQ(sensor->FullLinkTraining(), 0);
    EXPECT_EQ(m_model->LastWrite(0x05D4), 0x1B);
    using Access = sensor_rig::DirectBus::Access;
    const auto& accesses = m_bus->Accesses();
    ASSERT_FALSE(accesses.empty());
    EXPECT_EQ(accesses[0], (Access{false, 0x05D4})) << "the swap before the lanes";
    // In an Access, true is a read and false a write. The search finds the first write of 0x0510,
    // and the three accesses right behind it are then compared one by one. The length check before
    // them keeps list[1] to list[3] inside the record.
    const auto list = std::find(accesses.begin(), accesses.end(), Access{false, 0x0510});
    ASSERT_NE(list, accesses.end());
    ASSERT_GE(accesses.end() - list, 4);
    EXPECT_EQ(list[1], (Access{true, 0x05E8})) << "the wait for the window";
    EXPECT_EQ(list[2], (Access{true, 0x05E8})) << "the AUX read's own check";
    EXPECT_EQ(list[3], (Access{false, 0x05E0}));
}

TEST_F(Imx403Test, LinkThatNeverTrainsIsReported) {
    CImageSensorIMX403* sensor = Configured(2);
    // The fault goes in after the configuration, so the failure can come from the training step
    // alone.
    m_model->FaultSet(ImageSensor::Fault::LinkNeverTrains);
    EXPECT_NE(sensor->FullLinkTraining(), 0);
}

// The selected frequency array decides which indices are valid: index 6 is refused at first and
// accepted once array 1 is chosen. Array 2 is refused. LinkRateSet takes 5000 but not 4000 while
// array 1 is in force.
TEST_F(Imx403Test, LinkRatesByArray) {
    CImageSensorIMX403* sensor = Configured(0);
    EXPECT_EQ(sensor->MipiFreqConfigSet(6), 1);
    EXPECT_EQ(sensor->CurrAgileFreqArraySet(1, nullptr, 0), 0);
    EXPECT_EQ(sensor->MipiFreqConfigSet(6), 0);
    // The product is 3,982,000,000, too large for a signed 32-bit int, so the ull suffix makes the
    // multiplication 64 bits wide.
    EXPECT_EQ(sensor->LpdpFreqGet(6), 19910ull * 200000);
    EXPECT_EQ(sensor->LinkRateSet(5000), 0);
    EXPECT_EQ(sensor->LinkRateSet(4000), 1);
    EXPECT_EQ(sensor->CurrAgileFreqArraySet(2, nullptr, 0), 1);
}

TEST_F(Imx403Test, QuietTimesOfConfigurationZero) {
    CImageSensorIMX403* sensor = Configured(0);
    // QuietTimesGet hands back what this call worked out, so the computation has to come first.
    sensor->ComputeQuietTime(0, false);
    const auto& t = sensor->QuietTimesGet();
    EXPECT_EQ(t[1], 164u);
    EXPECT_EQ(t[2], 1596u);
    EXPECT_EQ(t[3], 1796u);
}

}  // namespace

namespace {

// Looks for the list as one unbroken run in the write log, in order, so a foreign write in the
// middle makes it fail. The bound is written as a sum because log.size() - list.size() would wrap
// when the log is the shorter one. An empty list matches at once, so callers need lists with
// entries.
bool Logged(const ImageSensor& model, SensorRegisterList list) {
    const auto& log = model.log();
    for (size_t at = 0; at + list.size() <= log.size(); at++) {
        if (std::equal(list.begin(), list.end(), log.begin() + static_cast<ptrdiff_t>(at),
                       [](const sSensorRegister& r, const ImageSensor::LoggedWrite& w) {
                           return r.address == w.address && r.value == w.value;
                       })) {
            return true;
        }
    }
    return false;
}

// The revision and variant the chip reports choose the register lists. In the two second-silicon
// tables the entries below 9 belong to the configurations and entry 9 is the common list, while
// first silicon has its common list apart. Both lists are looked for separately, so their order is
// not tested here.
TEST_F(Imx403Test, EachSiliconAndModuleCodeGetsItsOwnLists) {
    const struct {
        const char* what;
        uint8_t revision;
        uint8_t variant;
        SensorRegisterList common;
        SensorRegisterList config;
    } cases[] = {
        {"first silicon", 0x01, 0x00, imx403::kCommonES1First, imx403::sSensorRegCfgIMX403_Ptrs[2]},
        {"second silicon, KZ", 0x02, 0x00, imx403::sSensorRegCfgIMX403_ES2_KZ_Ptrs[9],
         imx403::sSensorRegCfgIMX403_ES2_KZ_Ptrs[2]},
        {"second silicon, KJ", 0x02, 0xC0, imx403::sSensorRegCfgIMX403_ES2_KJ_Ptrs[9],
         imx403::sSensorRegCfgIMX403_ES2_KJ_Ptrs[2]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::camera::ImageSensorProfile profile = sim::camera::kImx403Profile;
        profile.revision = c.revision;
        profile.variant = c.variant;
        // A new chip per case starts with an empty log, so a list sent in an earlier case cannot
        // satisfy this one.
        ImageSensor chip(m_clock, profile, m_board.Supplies(), &m_board.Clock());
        m_bus->Attach(0x10, chip);
        // The previous driver goes before the next probe, so the revision and variant are read
        // afresh from the new chip.
        m_sensor.reset();
        Configured(2);
        EXPECT_TRUE(Logged(chip, c.common));
        EXPECT_TRUE(Logged(chip, c.config));
        EXPECT_EQ(chip.PeekBE(0x015A, 2), 2532u);
        // The driver is dropped while its chip still exists, since the chip is destroyed at the
        // end of this pass.
        m_sensor.reset();
    }
    // The chips of the loop are gone by now, so the bus is given the fixture's model again.
    m_bus->Attach(0x10, *m_model);
}

// The two SIFR configurations share their register list, on every silicon and module code: only
// their readout windows differ.
TEST_F(Imx403Test, ConfigurationSevenSendsTheListOfConfigurationOne) {
    const struct {
        const char* what;
        uint8_t revision;
        uint8_t variant;
        SensorRegisterList list1;
    } cases[] = {
        {"first silicon", 0x01, 0x00, imx403::sSensorRegCfgIMX403_Ptrs[1]},
        {"second silicon, KZ", 0x02, 0x00, imx403::sSensorRegCfgIMX403_ES2_KZ_Ptrs[1]},
        {"second silicon, KJ", 0x02, 0xC0, imx403::sSensorRegCfgIMX403_ES2_KJ_Ptrs[1]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::camera::ImageSensorProfile profile = sim::camera::kImx403Profile;
        profile.revision = c.revision;
        profile.variant = c.variant;
        ImageSensor chip(m_clock, profile, m_board.Supplies(), &m_board.Clock());
        m_bus->Attach(0x10, chip);
        m_sensor.reset();
        // Configuration 7 is the first one selected on a fresh chip. The list of configuration 1
        // can therefore have entered the log through 7 alone, and not through an earlier selection
        // of 1.
        Configured(7);
        EXPECT_TRUE(Logged(chip, c.list1));
        m_sensor.reset();
    }
    m_bus->Attach(0x10, *m_model);
}

TEST_F(Imx403Test, FlashPulseIsAtLeastTwoLines) {
    CImageSensorIMX403* sensor = Configured(0);
    // Times are given as multiples of the line time. The half lines in 100.5 and 7.5 keep the
    // float division away from whole numbers, where a rounding error could turn 100 into 99. The
    // fraction is dropped, giving 100 and 7, while a pulse of one line is raised to the minimum of
    // 2.
    const float line = sensor->LineTimeGet();
    ASSERT_EQ(sensor->FlashOutPulseConfig(100.5f * line, 1.0f * line), 0);
    EXPECT_EQ(m_model->PeekBE(0x0359, 3), 2u);
    EXPECT_EQ(m_model->PeekBE(0x0365, 3), 100u);
    EXPECT_EQ(m_model->Peek(0x0348), 1);
    ASSERT_EQ(sensor->FlashOutPulseConfig(0, 7.5f * line), 0);
    EXPECT_EQ(m_model->PeekBE(0x0359, 3), 7u);
}

}  // namespace

namespace {

// Defects are stored as 25-bit records packed without gaps. The position (208, 128) comes out as
// column 200 and row 100, packed as 100 << 13 | 200 = 0x0C80C8. For (108, 2128) the row is 2100,
// and 2100 - 2048 = 52 gives 52 << 13 | 100 = 0x068064. The entry 0xFFFFFF separates the two
// halves, so two defects make three entries of 4 bytes, 12 in all.
TEST_F(Imx403Test, DefectTableSplitsItsRowsAt2048) {
    std::span<uint8_t> memory = m_model->Memory();
    memory[0x1004] = 2;  // group 4: single pixels
    sensor_rig::BitWriter bits(memory, 0x100B);
    bits.Put(sensor_rig::DefectRecord(208, 128), 25);
    bits.Put(sensor_rig::DefectRecord(108, 2128), 25);
    CImageSensorIMX403* sensor = Configured(0);
    sCImageSensorStaticDefecTableInfo info{};
    uint32_t count = 0;
    ASSERT_EQ(sensor->StaticDefectTableGet(0, &info, &count, nullptr), 0);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(info.byteCount, 12u);
    EXPECT_EQ(info.table[0], 0x0C80C8u);
    EXPECT_EQ(info.table[1], 0xFFFFFFu);
    EXPECT_EQ(info.table[2], 0x068064u);
}

}  // namespace

namespace {

TEST_F(Imx403Test, WhiteBalanceClipFollowsTheGainsOnlyWithSifr) {
    CImageSensorIMX403* sensor = Configured(0);
    // Cleared because selecting configuration 0 has written registers of its own; what counts is
    // whether UpdateHdrWB writes the clip.
    m_model->ClearLog();
    sensor->UpdateHdrWB(256, 512);
    EXPECT_FALSE(m_model->LastWrite(0x01E0).has_value()) << "no second readout";
    ASSERT_EQ(sensor->ConfigSet(1), 0);
    // The same gains now reach the registers, since configuration 1 has the second readout.
    // Doubling the gain halves the part above the black level of 16: 1007 x 16 + 16 = 16128 for
    // 256, and 1007 x 8 + 16 = 8072 for 512.
    sensor->UpdateHdrWB(256, 512);
    EXPECT_EQ(m_model->PeekBE(0x01E0, 2), 16128u);  // (1023 - 16) x 4096 / 256 + 16, rounded
    EXPECT_EQ(m_model->PeekBE(0x01E6, 2), 8072u);
}

}  // namespace

namespace {

TEST_F(Imx403Test, SerialNumberFromTheFixedLayout) {
    const uint8_t packed[] = {0x02, 0xDF, 0xF1, 0x98, 0x93, 0xB2, 0xB3, 0x21, 0x91, 0x39, 0xB6};
    std::copy(std::begin(packed), std::end(packed), m_model->Memory().begin() + 0x13);
    CImageSensorIMX403* sensor = Configured(0);
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_STREQ(info.module.moduleSerialNumString, "123456789ABCDEFGS");
    EXPECT_EQ(sensor->getSensorSerialNumString(), 0);

    // The driver is dropped first so that the next one reads the changed memory. 0x1D is the last
    // of the eleven packed bytes, 0x13 + 10, and flipping one bit there is enough for the check to
    // return 1 instead of 0.
    m_sensor.reset();
    m_model->Memory()[0x1D] ^= 1;
    EXPECT_EQ(Configured(0)->getSensorSerialNumString(), 1) << "the check character fails";
}

}  // namespace

namespace {

// The module memory's layout chooses the parsers; the calibration queries answer from the
// record parser first, then the fixed layout's, and are refused where neither holds the data.
TEST_F(Imx403Test, CalibrationQueriesFollowTheModulesLayout) {
    namespace cal = sim::calibration;
    cal::DistCal dist;
    dist.efl = 4.25f;
    cal::RecordImage records(2);
    records.Add(cal::Record::kBldInfo, cal::BuildInfoGeneration2(cal::BuildInfo{.project = 0x2C}));
    records.Add(cal::Record::kDistCal, cal::DistCalGeneration2(dist));
    // The table size follows from the grid: 17 x 13 points with 4 bytes each make 884.
    const std::vector<uint8_t> shading(884, 7);
    records.Add(cal::Record::kClrShade, cal::ColorShading(0x02 << 2 | 1, 17, 13, shading));
    std::vector<uint8_t> u47(64, 0);
    u47[0] = 0x14;
    u47[1] = 0x2C;  // its project
    u47[4] = 0x50;
    const std::vector<uint8_t> blank(64, 0);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* image;
        bool records, fixed;
        uint32_t fixedProject;
        int distortion;
        uint16_t shadingSize;
        uint8_t shadingValid;
        int aps;
    };
    // With records present both parsers exist; without them just the fixed one does. The blank
    // image shows the difference between a parser that exists and data that is usable: the
    // distortion query is refused, and the shading is reported as not valid although its size is
    // still 660.
    const Case cases[] = {
        {"record layout", &records.Bytes(), true, true, 0, 0, 884, 1, 1},
        {"U47 image", &u47, false, true, 0x2C, 0, 660, 0, 0},
        {"blank memory", &blank, false, true, 0, 1, 660, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole memory is zeroed before each image is copied, because the images differ in
        // length and a longer one would otherwise leave its tail behind a shorter one.
        std::fill(m_model->Memory().begin(), m_model->Memory().end(), 0);
        std::copy(c.image->begin(), c.image->end(), m_model->Memory().begin());
        CImageSensorIMX403* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        EXPECT_EQ(sensor->RecordCalibration() != nullptr, c.records);
        ASSERT_EQ(sensor->FixedCalibration() != nullptr, c.fixed);
        if (!c.records) {
            EXPECT_EQ(sensor->FixedCalibration()->GetBuildInfoCameraProject(), c.fixedProject);
        }
        sDistortionCalData out{};
        EXPECT_EQ(sensor->DistCalDataGet(&out), c.distortion);
        sCIspCmdChSensorFPDCGet fpdc{};
        EXPECT_EQ(sensor->FPDCGet(&fpdc), 0) << "the fixed layout's parser answers";
        sApsCalData aps{};
        EXPECT_EQ(sensor->ApsCalDataGet(&aps), c.aps)
            << "the records hold none; the fixed layout's places are read whatever they hold";
        uint8_t columns = 0, rows = 0;
        uint16_t size = 0;
        sensor->PerModuleLSCInfoGet(&columns, &rows, &size);
        EXPECT_EQ(size, c.shadingSize);
        std::vector<uint8_t> table(size);
        // 0xAA is neither of the expected answers, so a query that left the flag untouched would
        // fail in every case.
        uint8_t valid = 0xAA;
        sensor->PerModuleLSCGet(&valid, table.data(), nullptr, nullptr);
        EXPECT_EQ(valid, c.shadingValid);
    }
}

// One byte of the module memory comes from its page's window.
TEST_F(Imx403Test, ModuleMemoryByteFromItsPage) {
    m_model->Memory()[100] = 0x5A;
    CImageSensorIMX403* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    uint8_t value = 0;
    // ModuleInfoGet has not been called, so the byte has to come from the sensor itself and not
    // from a copy of the memory. The offset kMemorySize is one past the last byte and is refused
    // with 1.
    ASSERT_EQ(sensor->NVMReadByteFromSensor(100, &value), 0);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(m_model->LastWrite(0x3202), std::optional<uint8_t>{1}) << "page 1";
    EXPECT_EQ(sensor->NVMReadByteFromSensor(CImageSensorIMX403::kMemorySize, &value), 1);
}

}  // namespace

namespace {

// A sensor of the IMX403's kind that is a row alone: the IMX403's row with another chip id, bus
// address, shortest exposure and second-silicon lists (the IMX403's KJ lists for its KZ modules),
// found by the row's probe and run by the IMX403's driver.
constexpr imx343_family::sModel kRowOnly = [] {
    imx343_family::sModel model = imx403::kModel;
    model.chipId = 0x0603;
    model.busAddress = 0x1A;
    model.coarseMinLines = 8;
    model.settings.secondKz = imx403::sSensorRegCfgIMX403_ES2_KJ_Ptrs;
    return model;
}();

TEST_F(Imx403Test, ASensorThatIsARowAloneIsFoundAndProgrammedFromItsRow) {
    sim::camera::ImageSensorProfile chip = sim::camera::kImx403Profile;
    chip.chipId = kRowOnly.chipId;
    chip.address = kRowOnly.busAddress;
    // Model and bus are both replaced, so nothing answers at the old address 0x10. The chip
    // differs from the usual one in its id and address.
    m_model = std::make_unique<ImageSensor>(m_clock, chip, m_board.Supplies(), &m_board.Clock());
    m_bus = std::make_unique<sensor_rig::DirectBus>();
    m_bus->Attach(kRowOnly.busAddress, *m_model);
    const auto probe = CImageSensorIMX403::IsAttachedRow<kRowOnly>;

    // The IMX403's own probe does not take it; the row's does, and no other chip.
    EXPECT_EQ(CImageSensorIMX403::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0),
              nullptr);
    // Module data naming 0x0403 must make the row's probe decline, which shows that it compares
    // with the row's id and not with the IMX403's.
    sSensorModuleDeviceData other{};
    other.sensorId = 0x0403;
    EXPECT_EQ(probe(m_bus.get(), "CH0Sensor", nullptr, &other, 0, 0), nullptr);
    m_sensor.reset(probe(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0));
    ASSERT_NE(m_sensor, nullptr);
    EXPECT_EQ(m_sensor->IDGet(), 0x603u);
    EXPECT_EQ(m_sensor->coarseIntLinesMinGet(0), 8u);
    ASSERT_EQ(m_sensor->ModuleInfoGet(), 0);
    m_model->ClearLog();
    ASSERT_EQ(m_sensor->ConfigSet(2), 0);
    // The row's lists for a KZ module, whole and in order: the common list, then configuration
    // 2's.
    std::vector<sSensorRegister> lists(imx403::kCommonKJ.begin(), imx403::kCommonKJ.end());
    lists.insert(lists.end(), imx403::kListKJ2.begin(), imx403::kListKJ2.end());
    const auto& log = m_model->log();
    const auto at = std::search(log.begin(), log.end(), lists.begin(), lists.end(),
                                [](const ImageSensor::LoggedWrite& w, const sSensorRegister& r) {
                                    return w.address == r.address && w.value == r.value;
                                });
    EXPECT_NE(at, log.end());
    EXPECT_TRUE(m_sensor->IsSifrOnGet(1));
    EXPECT_EQ(m_sensor->FineIntegrationGet(4), imx403::kFineIntegration[4]);
}

// While SIFR runs the family reports its applied HDR ratio as the SIFR ratio.
TEST_F(Imx403Test, SifrRatioIsTheAppliedHdrRatioWhileSifrRuns) {
    // The answer depends on the configuration as well as on the ratio set. In configuration 1 it
    // starts at 1024 and follows HdrRatioSet to 512; after the change to configuration 0 it is
    // 256, whatever was set before.
    CImageSensorIMX403* sensor = Configured(1);
    EXPECT_EQ(sensor->SIFRRatioGet(), 1024u);
    sensor->HdrRatioSet(512);
    EXPECT_EQ(sensor->SIFRRatioGet(), 512u);
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(sensor->SIFRRatioGet(), 256u);
}

// Two chips whose sync pins one trace joins. The sync-mode register (0x0108) chooses each chip's
// part: 3 takes its frame starts from the line, 2 drives it and runs on its own timing, 0 runs
// free; a chip taken off the line while it streams goes on at its own period.
TEST(Imx403SyncLine, TheSyncModeRegisterChoosesWhichChipTakesTheLine) {
    sim::Clock clock;
    ImageSensor a(clock, sim::camera::kImx403Profile, {}, nullptr);
    ImageSensor b(clock, sim::camera::kImx403Profile, {}, nullptr);
    a.SyncInputFrom(b);
    b.SyncInputFrom(a);
    // Sends one register write as the bus would: the address high byte first, then the value. A
    // failed ASSERT in a lambda leaves just the lambda, so the test goes on but is marked as
    // failed.
    const auto write = [](ImageSensor& chip, uint16_t address, uint8_t value) {
        const uint8_t bytes[] = {static_cast<uint8_t>(address >> 8),
                                 static_cast<uint8_t>(address & 0xFF), value};
        ASSERT_TRUE(chip.Write(bytes));
    };
    // Whether each of `follower`'s frames from its frame `from` on started with one of `master`'s.
    const auto onTheLine = [](const ImageSensor& follower, size_t from, const ImageSensor& master) {
        std::vector<sim::Time> starts;
        for (const ImageSensor::Frame& f : master.frames())
            starts.push_back(f.start);
        size_t on = 0;
        for (size_t i = from; i < follower.frames().size(); i++)
            on += std::count(starts.begin(), starts.end(), follower.frames()[i].start) ? 1 : 0;
        return on;
    };
    struct Step {
        uint8_t a, b;  // 0x0108 of each
        int follows;   // the chip that runs on the line: 0 a, 1 b, -1 neither (b runs free),
                       // 2 b waits on a line that a free-running chip leaves silent
    };
    sim::Time at = 0;
    bool started = false;
    // The steps build on each other: the chips keep streaming, so every step after the first
    // changes the modes in the middle of a running stream. Swapping 2 and 3 shows that either chip
    // can take either part.
    for (const Step& step : {Step{2, 3, 1}, Step{3, 2, 0}, Step{2, 0, -1}, Step{0, 3, 2}}) {
        SCOPED_TRACE(testing::Message() << "a " << int{step.a} << ", b " << int{step.b});
        write(a, 0x0108, step.a);
        write(b, 0x0108, step.b);
        // Both modes are written before either stream starts, so the first frames already follow
        // the chosen mode. The streams are started once and never stopped.
        if (!started) {
            write(a, 0x0100, 1);
            write(b, 0x0100, 1);
            started = true;
        }
        // Frames pile up over all steps, so the counts at the start of a step mark where its own
        // frames begin.
        const size_t from[] = {a.frames().size(), b.frames().size()};
        // A third of a frame on, so that a chip on its own timing is out of the other's phase.
        at += a.FramePeriod() / 3 + 10 * a.FramePeriod();
        clock.AdvanceTo(at);
        const size_t ran[] = {a.frames().size() - from[0], b.frames().size() - from[1]};
        // About ten periods have passed. Asking for nine leaves room for a frame cut off at either
        // end of the step, and ensures that the comparisons below do not pass on an empty set.
        ASSERT_GE(ran[0], 9u);
        // Chip a runs free and does not drive the line, so b, which waits for it, must not produce
        // a single frame. This case is settled before the check that b ran at least nine.
        if (step.follows == 2) {
            EXPECT_EQ(ran[1], 0u) << "a free-running chip drove the line";
            continue;
        }
        ASSERT_GE(ran[1], 9u);
        if (step.follows == 0)
            EXPECT_EQ(onTheLine(a, from[0], b), ran[0]);
        else if (step.follows == 1)
            EXPECT_EQ(onTheLine(b, from[1], a), ran[1]);
        else
            EXPECT_EQ(onTheLine(b, from[1], a), 0u);
    }
}

}  // namespace
