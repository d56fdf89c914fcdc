// The IMX503 driver found, programmed and streamed against the sensor model on channel 0.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "camera/sensors/IMX503/CImageSensorIMX503.h"
#include "camera/sensors/data/imx503_settings.h"
#include "kfx/memory/CMMU.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "tests/lumen/sensors/nvm_bits.h"
#include "tests/lumen/sensors/sensor_fixture.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;

constexpr double kPixelClock = 1'020'000'000.0;

// Fixture for the cases below. SetUp puts an IMX503 model on the bus, Probe runs the driver's
// detection against it, and Configured carries on to a programmed sensor. A test then checks what
// the driver reports against what the model recorded in its registers, write log and frames, so
// both sides have to agree. A test that needs another chip or a fault changes the model before it
// calls Probe.
class Imx503Test : public sensor_rig::ChannelTest {
protected:
    // Every chip of these cases answers at the sensor's address.
    static constexpr uint8_t kAddress = 0x10;

    // The base fixture is set up first, then the chip is put in place. Tests may call Chip again
    // to swap the model, as the blank-sensor and IMX403 cases do.
    void SetUp() override {
        ChannelTest::SetUp();
        Chip(sim::camera::kImx503Profile, kAddress);
    }
    // Hands the driver's own IsAttached to the shared search. The answer is null when the driver
    // declines the chip, which several tests expect, so callers check it before use.
    CImageSensorIMX503* Probe() {
        return Found<CImageSensorIMX503>(&CImageSensorIMX503::IsAttached);
    }
    // Brings a sensor up in the order the tests rely on: probe, module information, output level,
    // then the configuration. It checks with EXPECT because gtest's ASSERT macros can only be used
    // in functions that return void.
    CImageSensorIMX503* Configured(int config) {
        CImageSensorIMX503* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        EXPECT_EQ(sensor->SensorHsOutputLevelSet(0xFFFF), 0);
        EXPECT_EQ(sensor->ConfigSet(config), 0);
        return sensor;
    }
    // Distance in nanoseconds between the starts of the last two frames, so the frames right after
    // a stream start don't count. At least two frames must have been recorded; callers run
    // Frames(4) first.
    double MeasuredPeriod() const {
        const auto& frames = m_model->frames();
        return static_cast<double>(frames[frames.size() - 1].start -
                                   frames[frames.size() - 2].start);
    }
    // Where `list` was written whole, in order, in the model's log; npos when it never was.
    size_t LoggedAt(SensorRegisterList list, size_t from = 0) const {
        const auto& log = m_model->log();
        // The end is tested by adding the list's length to the position: subtracting it from the
        // log's size would wrap round, as both are unsigned, whenever the log is shorter than the
        // list. Address and value must both match in every entry, with no foreign write in
        // between.
        for (size_t at = from; at + list.size() <= log.size(); at++) {
            if (std::equal(list.begin(), list.end(), log.begin() + static_cast<ptrdiff_t>(at),
                           [](const sSensorRegister& r, const ImageSensor::LoggedWrite& w) {
                               return r.address == w.address && r.value == w.value;
                           })) {
                return at;
            }
        }
        return std::string::npos;
    }
};

// A record-format memory with a 17 x 13 shading record: the driver answers its grid and table,
// valid only while the record's CRC holds.
TEST_F(Imx503Test, ShadingTableFromTheRecordFormatMemory) {
    namespace cal = sim::calibration;
    // 17 x 13 grid points at four bytes each make 884. The fill steps by 5 and wraps at 256; as 5
    // is odd, 256 neighbouring bytes all differ, so a table copied from a shifted position would
    // not compare equal.
    std::vector<uint8_t> table(884);
    for (size_t i = 0; i < table.size(); i++) {
        table[i] = static_cast<uint8_t>(i * 5 + 1);
    }
    cal::RecordImage image(2);
    image.Add(cal::Record::kBldInfo, cal::BuildInfoGeneration2(cal::BuildInfo{}));
    // Add answers where the record starts in the image, which the corrupt pass needs to hit a byte
    // inside this record.
    const uint16_t at =
        image.Add(cal::Record::kClrShade, cal::ColorShading(0x02 << 2 | 1, 17, 13, table));
    for (const bool corrupt : {false, true}) {
        SCOPED_TRACE(corrupt);
        // The whole memory is cleared before each pass, so nothing but the fresh image is left in
        // it.
        std::fill(m_model->Memory().begin(), m_model->Memory().end(), 0);
        std::copy(image.Bytes().begin(), image.Bytes().end(), m_model->Memory().begin());
        if (corrupt) {
            // One flipped bit, 300 bytes into the record. The grid and size below are still
            // expected to read 17, 13 and 884; only the validity flag tells the two passes apart.
            m_model->Memory()[at + 300] ^= 0x01;
        }
        CImageSensorIMX503* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        uint8_t columns = 0, rows = 0;
        uint16_t size = 0;
        sensor->PerModuleLSCInfoGet(&columns, &rows, &size);
        EXPECT_EQ(columns, 17);
        EXPECT_EQ(rows, 13);
        EXPECT_EQ(size, 884);
        std::vector<uint8_t> out(size);
        // Neither 0 nor 1, so the check fails if the driver leaves the flag unwritten.
        uint8_t valid = 0xAA;
        sensor->PerModuleLSCGet(&valid, out.data(), nullptr, nullptr);
        EXPECT_EQ(valid, corrupt ? 0 : 1);
        if (!corrupt) {
            EXPECT_EQ(out, table);
        }
    }
}

// The system-configuration image that a boot argument hands over joins the module's records:
// its build information replaces the module's. A block shorter than the length it states is
// refused and held by nothing; a second image is refused once one is held.
TEST_F(Imx503Test, SystemConfigurationImageOverridesTheModulesBuildInformation) {
    namespace cal = sim::calibration;
    // The two images carry different project numbers, 0x11 in the module and 0x2C in the boot
    // argument's block, so the number read back shows which record won.
    cal::RecordImage module(2);
    module.Add(cal::Record::kBldInfo, cal::BuildInfoGeneration2(cal::BuildInfo{.project = 0x11}));
    std::copy(module.Bytes().begin(), module.Bytes().end(), m_model->Memory().begin());
    cal::RecordImage second(2);
    second.Add(cal::Record::kBldInfo, cal::BuildInfoGeneration2(cal::BuildInfo{.project = 0x2C}));
    std::vector<uint8_t> block = cal::FaccfgBlock(second.Bytes());

    CImageSensorIMX503* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    // One byte short of the full block. The complete block is accepted right after, which it would
    // not be if the refused one had been held.
    const std::vector<uint8_t> truncated(block.begin(), block.end() - 1);
    EXPECT_EQ(sensor->FacCfgParse(truncated), 1);
    ASSERT_EQ(sensor->FacCfgParse(block), 0);
    block[40] ^= 0xFF;  // the host's later writes reach no one
    EXPECT_EQ(sensor->FacCfgParse(block), 1) << "one is held";
    // The held image takes effect here: reading the module information merges its records with the
    // module's, so the project number is looked at only afterwards.
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    ASSERT_NE(sensor->RecordCalibration(), nullptr);
    EXPECT_EQ(sensor->RecordCalibration()->GetBuildInfoCameraProject(), 0x2Cu);
    EXPECT_EQ(sensor->ModuleInfoGet(), 0) << "read again, the held image is parsed again";
    EXPECT_EQ(sensor->RecordCalibration()->GetBuildInfoCameraProject(), 0x2Cu);
}

// In the expected power sequence supply n appears as n + 1, so supplies 3, 2, 0, 1 read 4, 3, 1,
// 2, and 5 and 6 are the clock and the shutdown line.
TEST_F(Imx503Test, ProbeFindsThePoweredSensor) {
    CImageSensorIMX503* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x503u);
    EXPECT_EQ(sensor->ConfigCountGet(), 21u);
    EXPECT_EQ(sensor->DataSizeGet(), 8192u);
    EXPECT_TRUE(m_model->Powered());
    // Supplies 3, 2, 0, 1, then the clock and the shutdown line together.
    EXPECT_EQ(m_board.Sequence(), (std::vector<int>{4, 3, 1, 2, 5, 6}));
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
}

TEST_F(Imx503Test, ProbeDeclinesAnIMX403ThatTheNextProbeFinds) {
    // Replaces the model that SetUp installed, at the same address, so the IMX503 probe gets an
    // answer from a chip with another ID.
    Chip(sim::camera::kImx403Profile, kAddress);
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh()) << "rails as the probe found them";
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
    // Probe is bound to the IMX503 driver, so the IMX403's detection is called directly and the
    // fixture's pointer takes ownership of the result. It has to power the chip again by itself,
    // as the first probe left every line low.
    m_sensor.reset(
        CImageSensorIMX403::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0));
    ASSERT_NE(m_sensor, nullptr);
    EXPECT_EQ(m_sensor->IDGet(), 0x403u);
}

TEST_F(Imx503Test, AbsentSensorIsNoBusError) {
    // A missing sensor is an ordinary outcome of probing: the unanswered access must neither leave
    // a rail high nor add to the bus's error count.
    m_model->FaultSet(ImageSensor::Fault::NoAcknowledge);
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_FALSE(m_board.AnyHigh());
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
}

TEST_F(Imx503Test, BlankSensorIsAcceptedOnceItsLinkPowerRegisterHolds) {
    sim::camera::ImageSensorProfile blank = sim::camera::kImx503Profile;
    // A chip that reports ID 0 can't be told by its ID, so the driver falls back on writing its
    // link power register and then on reaching the module memory.
    blank.chipId = 0;
    Chip(blank, kAddress);
    ASSERT_NE(Probe(), nullptr);
    EXPECT_EQ(m_model->Peek(0x0510), 0);
    // Peek alone could not tell a written zero from one that was there already; LastWrite compares
    // equal only if the probe really wrote it.
    EXPECT_EQ(m_model->LastWrite(0x0510), 0);

    // The sensor found first is released before the model under it is replaced.
    m_sensor.reset();
    Chip(blank, kAddress);
    m_model->FaultSet(ImageSensor::Fault::PageNotReady);
    EXPECT_EQ(Probe(), nullptr) << "module memory must answer too";
}

TEST_F(Imx503Test, RowZeroSendsItsListsWindowAndQuietTimeThenStreams) {
    CImageSensorIMX503* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    // Drops the writes made by the probe and the module read, so the lists found below were sent
    // by ConfigSet.
    m_model->ClearLog();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    const size_t preInit = LoggedAt(imx503::kPreInit);
    ASSERT_NE(preInit, std::string::npos);
    // The search starts at the pre-init list, and a hit exactly 34 entries later means that the
    // patch follows it with no write in between.
    EXPECT_EQ(LoggedAt(imx503::kPatch, preInit), preInit + 34) << "34 entries, then 454";
    // The index of a settings list is not the configuration's number: configuration 0 sends list
    // 21, and configuration 13 sends list 1 in a later test.
    EXPECT_NE(LoggedAt(imx503::_sSensorRegCfgIMX503_KZ_Ptrs[21]), std::string::npos);
    // Frame length in lines. The expected period further down is built from the same 3864, so a
    // wrong value here shows up in the timing as well.
    EXPECT_EQ(m_model->PeekBE(0x0156, 2), 3864u);
    EXPECT_EQ(m_model->PeekBE(0x0178, 2), 4224u);
    EXPECT_EQ(m_model->PeekBE(0x017A, 2), 3176u);
    const std::array<uint8_t, 7> quiet = {0x00, 0x00, 0x04, 0x00, 0x00, 0x0D, 0x68};
    for (size_t i = 0; i < quiet.size(); i++) {
        EXPECT_EQ(m_model->Peek(static_cast<uint16_t>(0x03C1 + i)), quiet[i]) << i;
    }
    EXPECT_EQ(m_model->Peek(0x03B7), 0xD4);
    // One line of the 8.8 MHz flash-timing clock, ceil(2200 x 8.8 / 1020); flash output stays off.
    EXPECT_EQ(m_model->Peek(0x0347), 19);
    // An empty LastWrite shows that the register was not touched at all, which a Peek of zero
    // would not.
    EXPECT_FALSE(m_model->LastWrite(0x0348).has_value());
    EXPECT_EQ(sensor->FullLinkTraining(), 0);

    ASSERT_EQ(sensor->StreamingStart(), 0);
    // The streaming bit has to be the last write of the start, after everything else is
    // programmed.
    EXPECT_EQ(m_model->log().back().address, 0x0100);
    EXPECT_EQ(m_model->log().back().value, 1);
    Frames(4);
    ASSERT_GE(m_model->frames().size(), 3u);
    // 2200 x 3864 = 8,500,800 pixels, or about 8.334 ms per frame. The tolerance of 0.1 percent is
    // about 8.3 us, a little under four lines.
    const double expected = 2200.0 * 3864.0 / kPixelClock * 1e9;
    EXPECT_NEAR(MeasuredPeriod(), expected, expected * 0.001);
    EXPECT_EQ(m_model->frames().back().lineLength, 2200u);
    // FrameTimeGet answers in microseconds, hence the factor of 1000 to the model's nanoseconds.
    EXPECT_NEAR(sensor->FrameTimeGet() * 1000.0, MeasuredPeriod(), expected * 0.001);

    ASSERT_EQ(sensor->StreamingStop(), 0);
    EXPECT_EQ(m_model->LastWrite(0x0100), 0);
    EXPECT_FALSE(m_model->Streaming());
}

TEST_F(Imx503Test, TemperatureWhileStreamingIsAFlaggedRead) {
    CImageSensorIMX503* sensor = Configured(0);
    // Raw 0x0300 is 768, and 768 x 105 / 2047 - 10 gives about 29.4 degrees; 0x0400 further down
    // gives about 42.5. The value changes between the reads, so a remembered first reading would
    // fail the second check.
    m_model->TemperatureSet(0x0300);
    // The force is set around the idle read only; the read made while streaming works without it.
    sensor->TemperatureReadForce(true);
    EXPECT_NEAR(sensor->SensorTemperatureReadGet(), 0x0300 * 105.0f / 2047.0f - 10, 1e-3f);
    sensor->TemperatureReadForce(false);
    EXPECT_TRUE(m_bus->ReadFlags().empty()) << "idle: measured through the link power register";
    ASSERT_EQ(sensor->StreamingStart(), 0);
    m_model->TemperatureSet(0x0400);
    EXPECT_NEAR(sensor->SensorTemperatureReadGet(), 0x0400 * 105.0f / 2047.0f - 10, 1e-3f);
    // Exactly one flagged read: the idle measurement added none and the streaming one added a
    // single entry.
    EXPECT_EQ(m_bus->ReadFlags(), std::vector<uint32_t>{1});
}

TEST_F(Imx503Test, FrameRateOfRowSevenIsClampedAndTimesTheModel) {
    CImageSensorIMX503* sensor = Configured(7);
    // The largest request is cut to what the row can reach, and the answer is the rate applied.
    // 1794 lines of 2368 pixels take about 4.165 ms, roughly 240 frames per second.
    EXPECT_EQ(sensor->FrameRateSet(0xFFFF), 0xEFFDu);
    // Reads three bytes from 0x0155, whose lower two are the 0x0156 pair that the other tests read
    // as the frame length.
    EXPECT_EQ(m_model->PeekBE(0x0155, 3), 1794u);
    EXPECT_EQ(sensor->TotalVGet(), 1794u);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    Frames(4);
    const double line = 2368.0 / kPixelClock * 1e9;
    // The tolerance is one line, about 2.3 us, so a frame length wrong by two lines would fail.
    EXPECT_NEAR(MeasuredPeriod(), 1794 * line, line);
    EXPECT_NEAR(sensor->FrameTimeGet() * 1000.0, MeasuredPeriod(), line);
}

TEST_F(Imx503Test, SharedSettingsRowKeepsItsOwnTiming) {
    CImageSensorIMX503* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    m_model->ClearLog();
    // Configuration 13 borrows a settings list made for another timing. The register keeps the
    // list's 7724 lines after ConfigSet, while the driver answers its own 15470, which at 2200
    // pixels a line is about 33.4 ms.
    ASSERT_EQ(sensor->ConfigSet(13), 0);
    EXPECT_NE(LoggedAt(imx503::_sSensorRegCfgIMX503_KZ_Ptrs[1]), std::string::npos);
    EXPECT_EQ(m_model->PeekBE(0x0156, 2), 7724u) << "the settings row's frame length";
    EXPECT_EQ(sensor->TotalVGet(), 15470u);
    EXPECT_EQ(sensor->TotalHGet(), 2200u);
}

TEST_F(Imx503Test, ExposureAndGainLandAsTheDriverReports) {
    CImageSensorIMX503* sensor = Configured(0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    const uint32_t line = 2200;
    const uint32_t fine = 10288;
    // The steps cover the minimum, a count that is no multiple of 4, a plain one, one close to
    // half the frame and one far beyond it. Even the last, 1,000,000 x 2200 + 10305 =
    // 2,200,010,305, fits in 32 bits.
    for (const uint32_t lines : {4u, 5u, 100u, 1931u, 1000000u}) {
        // The extra 17 pixels don't fill a line, so the driver has to round down. For 5 lines the
        // request is 21305; the coarse count moves in fours, and 8 lines would make 27888, so at
        // most 4 lines, 19088, can be applied.
        const uint32_t exposure = lines * line + fine + 17;
        ASSERT_EQ(sensor->ExposureWithTotalVUpdate(3864, exposure), 0);
        ASSERT_EQ(sensor->AnalogGainUpdate(700), 0);
        Frames(3);
        const ImageSensor::Frame& frame = m_model->frames().back();
        const uint32_t applied = frame.coarseLines * line + fine;
        EXPECT_EQ(frame.coarseLines % 4, 0u) << lines;
        EXPECT_LE(applied, exposure);
        EXPECT_LE(frame.coarseLines, 3864u) << "within the frame";
        // The query is compared for the short exposures only; for 1931 and 1,000,000 lines the
        // checks are the multiple of 4, the request and the frame length as upper bounds.
        if (lines < 1000) {
            EXPECT_EQ(applied, sensor->SensorShutterValueQuery(exposure)) << lines;
        }
        // Passed by reference and changed to the gain that the code really gives. No code gives
        // 700: 162 gives 65536 / 94 = 697 and 163 gives 65536 / 93 = 704, so the second check
        // passes only if the query wrote its result back.
        uint16_t gain = 700;
        EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), frame.analogGainCode);
        EXPECT_EQ(65536u / (256u - frame.analogGainCode), gain);
        EXPECT_EQ(sensor->TotalVGet(), frame.frameLength);
    }
}

TEST_F(Imx503Test, LinkRateControl) {
    CImageSensorIMX503* sensor = Configured(0);
    // Return value 1 is a refusal. 6 and 4096 are turned down while 0xFFFF is accepted.
    EXPECT_EQ(sensor->MipiFreqConfigSet(6), 1);
    EXPECT_EQ(sensor->MipiFreqConfigSet(4096), 1);
    // 43600 x 200000 is 8,720,000,000, more than 32 bits hold, hence the ull suffix.
    EXPECT_EQ(sensor->LpdpFreqGet(2), 43600ull * 200000);
    EXPECT_EQ(sensor->MipiFreqConfigSet(0xFFFF), 0);
    m_model->ClearLog();
    ASSERT_EQ(sensor->InitSettingsSet(0), 0);
    EXPECT_EQ(m_model->PeekBE(0x0525, 2), 0x0101u);
    EXPECT_EQ(m_model->LastWrite(0x0550), 0);
    EXPECT_FALSE(m_model->LastWrite(0x0528).has_value()) << "no rate while ALPM is off";

    EXPECT_EQ(sensor->SensorHsOutputLevelSet(230), 1);
    // The level is checked in the register after InitSettingsSet has sent the settings. After the
    // refused 231 they are sent again, so the unchanged 12 shows that the driver's stored level
    // survived and not merely the register.
    EXPECT_EQ(sensor->SensorHsOutputLevelSet(400), 0);
    ASSERT_EQ(sensor->InitSettingsSet(0), 0);
    EXPECT_EQ(m_model->Peek(0x0518), 12) << "400 mV";
    EXPECT_EQ(sensor->SensorHsOutputLevelSet(231), 1);
    ASSERT_EQ(sensor->InitSettingsSet(0), 0);
    EXPECT_EQ(m_model->Peek(0x0518), 12) << "a refused level keeps the previous one";

    // Comes last, as the fault stays set on the model.
    m_model->FaultSet(ImageSensor::Fault::LinkNeverTrains);
    EXPECT_NE(sensor->FullLinkTraining(), 0);
}

// The IMX503 takes the board's lane swap as the IMX403 does, but reads the receiver at once.
TEST_F(Imx503Test, LinkTrainingTakesTheLaneSwapAndReadsTheReceiverAtOnce) {
    CImageSensorIMX503* sensor = Configured(0);
    m_board.LaneSwapSet(0x1B);
    // Forgets the accesses made while the sensor was configured, so the first write to 0x0510
    // found below belongs to the training.
    m_bus->AccessesClear();
    EXPECT_EQ(sensor->FullLinkTraining(), 0);
    EXPECT_EQ(m_model->LastWrite(0x05D4), 0x1B);
    using Access = sensor_rig::DirectBus::Access;
    const auto& accesses = m_bus->Accesses();
    const auto list = std::find(accesses.begin(), accesses.end(), Access{false, 0x0510});
    ASSERT_NE(list, accesses.end());
    // Guards the two indexed entries after the match. They must follow the write directly: an
    // extra access in between, such as a poll, would shift them and fail the test.
    ASSERT_GE(accesses.end() - list, 3);
    EXPECT_EQ(list[1], (Access{true, 0x05E8})) << "the AUX read's own check";
    EXPECT_EQ(list[2], (Access{false, 0x05E0})) << "then its request";
}

TEST_F(Imx503Test, SplitPDGeometry) {
    CImageSensorIMX503* sensor = Configured(0);
    EXPECT_EQ(sensor->GetSplitPDConfig()->capacity, 2642448u);
    // The requested window is shrunk inwards to whole units: columns 3 to 102 become 16 to 95 and
    // rows 5 to 14 become 6 to 13, leaving 80 x 8.
    EXPECT_EQ(sensor->SplitPDCfgUpdate(0, 3, 5, 100, 10), sensor->GetSplitPDConfig()->size);
    const sSplitPDConfig& spd = *sensor->GetSplitPDConfig();
    EXPECT_EQ(spd.x0, 16u);
    EXPECT_EQ(spd.x1, 95u);
    EXPECT_EQ(spd.y0, 6u);
    EXPECT_EQ(spd.y1, 13u);
    // Size 0 is the refusal. It also drops the window set before, which would otherwise look
    // usable for a configuration that has none.
    EXPECT_EQ(sensor->SplitPDCfgUpdate(7, 0, 0, 2112, 1188), 0u);
    EXPECT_FALSE(sensor->GetSplitPDConfig()->configured);

    ASSERT_EQ(sensor->SplitPDEnable(true), 0);
    EXPECT_EQ(sensor->TotalHGet(), 3328u) << "split mode lengthens the line";
    // The register holds twice the driver's line length: 2 x 3328 = 6656.
    EXPECT_EQ(m_model->PeekBE(0x015A, 2), 6656u);
    ASSERT_EQ(sensor->SplitPDEnable(false), 0);
    EXPECT_EQ(sensor->TotalHGet(), 2200u);
}

// The phase-pixel record carries the 1x1 HVD layout's descriptor; a module whose memory holds no
// phase-pixel calibration hands out none, so the configuration has no phase detection.
TEST_F(Imx503Test, PhasePixelRecordWithoutCalibrationHasNoUnit) {
    CImageSensorIMX503* sensor = Configured(0);
    // Starts zeroed, so the descriptor and the positive window width can only come from the call.
    PDAF::Sensor s{};
    sensor->PDAFInfoGet(0, &s);
    EXPECT_EQ(s.descr, &PDAF::SENSORDESCR_JX_IMX503_1X1HVD);
    EXPECT_EQ(s.unit, nullptr);
    EXPECT_GT(s.windowWidth, 0);
}

TEST_F(Imx503Test, FlashPulseWidthInWholeLines) {
    CImageSensorIMX503* sensor = Configured(0);
    // Durations are built from the driver's own line time, so the expected register values are
    // line counts whatever the time unit.
    const float line = sensor->LineTimeGet();
    // Line counts land in steps of 4: 3 lines become 4 rather than 0, while 9.7 and 10.5 lines
    // both go down to 8.
    ASSERT_EQ(sensor->FlashOutPulseConfig(0, 3 * line), 0);
    EXPECT_EQ(m_model->PeekBE(0x034D, 3), 4u);
    ASSERT_EQ(sensor->FlashOutPulseConfig(10 * line + line / 2, 9.7f * line), 0);
    EXPECT_EQ(m_model->PeekBE(0x034D, 3), 8u);
    EXPECT_EQ(m_model->PeekBE(0x0345, 3), 8u);
    EXPECT_EQ(m_model->Peek(0x0340), 1);
}

}  // namespace

namespace {

// Writes `bits` of `value` into `memory` at (byte, bit), most significant bit first.
void Put(std::span<uint8_t> memory, size_t& byte, int& bit, uint32_t value, unsigned bits) {
    // The test comes before the decrement, so the unsigned counter stops after bit 0 without
    // wrapping, and a width of 0 writes nothing.
    for (unsigned i = bits; i-- > 0;) {
        const uint8_t mask = static_cast<uint8_t>(1u << bit);
        // Zeros are written as well as ones, so whatever the memory held there before doesn't show
        // through.
        memory[byte] =
            static_cast<uint8_t>(((value >> i) & 1) ? memory[byte] | mask : memory[byte] & ~mask);
        // Byte and bit are the caller's own cursor, so successive calls pack without gaps. A
        // 25-bit record begun at bit 7 ends three bytes on, at bit 6.
        if (bit-- == 0) {
            bit = 7;
            byte++;
        }
    }
}
// Packs a defect as the module stores it: column plus 8 above a 12-bit field with row plus 36.
// Record(0, 20) is 28 << 12 | 36. Rows up to 4059 fit; a larger one would spill into the column.
uint32_t Record(int row, int column) {
    return static_cast<uint32_t>(column + 8) << 12 | static_cast<uint32_t>(row + 36);
}

TEST_F(Imx503Test, DefectMapDecodesRunsAndPairsOnce) {
    std::span<uint8_t> memory = m_model->Memory();
    memory[0x14C0] = 2;  // two skipped records: 50 bits, 7 bytes
    memory[0x14C1] = 1;  // a vertical run
    memory[0x14C2] = 2;  // pairs at distance 2
    memory[0x14C5] = 1;  // a single pixel
    // The lists begin at 0x14CB, and the skipped records' 50 bits are rounded up to 7 bytes.
    size_t byte = 0x14CB + 7;
    int bit = 7;
    // This single record stands for four defects, rows 0 to 3 of column 20.
    Put(memory, byte, bit, Record(0, 20), 25);
    // Each list starts on a whole byte: the cursor leaves the partly filled byte behind.
    bit = 7, byte++;
    Put(memory, byte, bit, (18u << 12) | 139u, 27);  // (103, 10) and, direction 3, (105, 8)
    // The direction shares the low two bits of the row field: row 1 is stored as 37, and 37 | 3 =
    // 39 reads back as row 3. Direction 3 puts the partner two rows down and two columns left,
    // which from column 0 is outside the array.
    Put(memory, byte, bit, Record(1, 0) | 3, 27);    // row 3; its partner at column -2 is dropped
    bit = 7, byte++;
    Put(memory, byte, bit, Record(103, 10), 25);  // already listed
    CImageSensorIMX503* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    std::vector<std::pair<int, int>> pixels;
    for (const sDefectPixel& p : sensor->DefectsGet()) {
        pixels.emplace_back(p.row, p.column);
    }
    // Sorted by row, then column, so the run's last pixel (3, 20) comes after the pair's (3, 0),
    // and (103, 10) appears once although two lists name it.
    const std::vector<std::pair<int, int>> expected = {{0, 20}, {1, 20},   {2, 20}, {3, 0},
                                                       {3, 20}, {103, 10}, {105, 8}};
    EXPECT_EQ(pixels, expected);
}

TEST_F(Imx503Test, DefectTableMarksTheSecondHalfOfTheRows) {
    std::span<uint8_t> memory = m_model->Memory();
    memory[0x14C5] = 2;
    size_t byte = 0x14CB;
    int bit = 7;
    Put(memory, byte, bit, Record(100, 300), 25);
    Put(memory, byte, bit, Record(2100, 300), 25);
    CImageSensorIMX503* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    sCImageSensorStaticDefecTableInfo info{};
    uint32_t count = 0;
    // The call takes no capacity, so the array must have room for every entry: two defects and the
    // marker between the halves.
    std::array<sCIspStaticDPCData, 3> records{};
    ASSERT_EQ(sensor->StaticDefectTableGet(0, &info, &count, records.data()), 0);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(info.byteCount, 12u);
    // An entry is the row above 13 column bits. Row 2100 is given as 2100 - 2048 = 52, and the
    // 0xFFFFFF entry before it tells the reader that the second half has begun. At four bytes an
    // entry, three make the 12 bytes.
    EXPECT_EQ(info.table[0], 100u << 13 | 300);
    EXPECT_EQ(info.table[1], 0xFFFFFFu);
    EXPECT_EQ(info.table[2], 52u << 13 | 300);
    EXPECT_EQ(records[1].row, 2100);
    EXPECT_EQ(records[1].correction[1], 0xFF);

    // Binned row 7 reads from row 400: (2100, 300) becomes (2 x 425 + 0, 2 x 75 + 0).
    ASSERT_EQ(sensor->StaticDefectTableGet(7, nullptr, &count, records.data()), 0);
    ASSERT_EQ(count, 1u) << "row 100 lies above the window";
    // 2100 - 400 = 1700, which is 4 x 425 with nothing left over, and 300 is 4 x 75, so both
    // coordinates come out halved.
    EXPECT_EQ(records[0].row, 850);
    EXPECT_EQ(records[0].column, 150);
}

// The isolated defects of the calibration records join the module memory's map, sorted and once
// each; a count beyond the 19 bytes that hold a list keeps the records that fit.
TEST_F(Imx503Test, HermitDefectsFromTheCalibrationRecordsJoinTheMap) {
    namespace cal = sim::calibration;
    struct Case {
        uint8_t d50Count;
        size_t expected;
    };
    // A count of 2 gives rows 200 and 201 plus the dark pixel, three in all. A count of 7 claims
    // more than is stored: the six records that fit plus the dark one make seven.
    for (const Case c : {Case{2, 3}, Case{7, 7}}) {
        SCOPED_TRACE(c.d50Count);
        std::vector<uint8_t> tag = cal::MultiDPCTag(1, c.d50Count, 0, 1, 0);
        std::fill(tag.begin() + 5, tag.begin() + 24, 0);  // the builder's filler
        std::fill(tag.begin() + 27, tag.end(), 0);
        // Starting at bit 5 leaves 19 x 8 - 2 = 150 bits up to byte 24, exactly six records of 25.
        sensor_rig::BitWriter d50(tag, 5, 5);
        // All six are written in both cases, so with a count of 2 the other four must be ignored.
        for (int i = 0; i < 6; i++) {
            d50.Put(Record(200 + i, 40), 25);
        }
        sensor_rig::BitWriter dark(tag, 27, 5);
        dark.Put(Record(3000, 7), 25);
        cal::RecordImage image(2);
        image.Add(cal::Record::kBldInfo, cal::BuildInfoGeneration2(cal::BuildInfo{}));
        image.Add(cal::Record::kMultiDPCTag, tag);
        std::fill(m_model->Memory().begin(), m_model->Memory().end(), 0);
        std::copy(image.Bytes().begin(), image.Bytes().end(), m_model->Memory().begin());
        m_model->Memory()[0x14C5] = 1;  // the module memory's own list: (201, 40) again, once
        size_t byte = 0x14CB;
        int bit = 7;
        Put(m_model->Memory(), byte, bit, Record(201, 40), 25);

        CImageSensorIMX503* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        const auto pixels = sensor->DefectsGet();
        // An ASSERT, because the checks below index the first and last element.
        ASSERT_EQ(pixels.size(), c.expected);
        EXPECT_EQ(pixels[0].row, 200);
        EXPECT_EQ(pixels[0].column, 40);
        EXPECT_EQ(pixels.back().row, 3000) << "the dark list, sorted last";
        EXPECT_EQ(pixels.back().column, 7);
    }
}

// The bit reader goes on from where it stopped, restarts at the lists' start, or at the next byte.
TEST_F(Imx503Test, BitReaderOfTheModuleMemory) {
    const uint8_t bytes[] = {0xA5, 0x3C, 0xF0, 0x0F};
    std::copy(std::begin(bytes), std::end(bytes), m_model->Memory().begin() + 0x14CB);
    CImageSensorIMX503* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    // Byte and bit count only when restart is set; with it, byte 0 stands for the next whole byte.
    struct Step {
        uint8_t bits;
        bool restart;
        uint16_t byte;
        uint8_t bit;
        uint32_t value;
    };
    // Traced over A5 3C F0 0F: 8 bits give A5, 4 more give 3, and 8 more cross a byte boundary to
    // give CF. The reader then stands in the middle of F0, so the restart at the next byte reads
    // the 0 of 0F. Zero bits give 0.
    const Step steps[] = {
        {8, true, 0x14CB, 7, 0xA5}, {4, false, 0, 0, 0x3}, {8, false, 0, 0, 0xCF},
        {4, true, 0, 7, 0x0},       {0, false, 0, 0, 0},   {32, true, 0x14CB, 7, 0xA53CF00F},
        {4, true, 0x14CB, 3, 0xC},  // the lists' start, bit 3: the byte after it
    };
    for (const Step& s : steps) {
        EXPECT_EQ(sensor->GetNBitsFromNVM(s.bits, s.restart, s.byte, s.bit, 0), s.value)
            << int{s.bits} << " bits";
    }
}

TEST_F(Imx503Test, DefectCountsBeyondTheMemoryAreCut) {
    std::span<uint8_t> memory = m_model->Memory();
    memory[0x14C6] = 0xFF;  // 65535 single pixels: far more than the memory holds
    memory[0x14C7] = 0xFF;
    // Fills everything from the lists' start to the end of the memory, so decoding is stopped by a
    // limit and not by running into blank bytes.
    std::fill(memory.begin() + 0x14CB, memory.end(), 0x11);
    CImageSensorIMX503* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    EXPECT_LE(sensor->DefectsGet().size(), CDefectList::kCapacity);
    uint32_t count = 0;
    EXPECT_EQ(sensor->StaticDefectTableGet(0, nullptr, &count, nullptr), 0);
}

}  // namespace

namespace {

// A page of the host's shared memory, where the host leaves the records it names.
class HostPage {
public:
    // Has to lie in the window that CMMU accepts for the host; the test checks that before using
    // it.
    static constexpr uintptr_t kAddress = 0x7000'0000;
    HostPage() {
        // The address must be exact, since the driver is given it as a number. MAP_FIXED_NOREPLACE
        // fails instead of replacing a mapping that is already there, and comparing the result
        // with the request catches both a failure and a mapping placed elsewhere.
        void* p = mmap(reinterpret_cast<void*>(kAddress), kBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        m_bytes = p == reinterpret_cast<void*>(kAddress) ? static_cast<uint8_t*>(p) : nullptr;
    }
    ~HostPage() {
        if (m_bytes)
            munmap(m_bytes, kBytes);
    }
    // Null when the page could not be mapped, so it is checked before the first copy.
    uint8_t* data() const { return m_bytes; }

private:
    static constexpr size_t kBytes = 0x1000;
    uint8_t* m_bytes;
};

TEST_F(Imx503Test, HostOverridesAreSentAfterEverySettingsList) {
    CImageSensorIMX503* sensor = Configured(0);
    // Each record is three words, starting with register and value. Only the low byte of a value
    // is sent, so 0x134 arrives as 0x34. The zero register ends the list, which keeps 0x4002 from
    // being written.
    const uint32_t records[][3] = {
        {0x4000, 0x12, 0}, {0x4001, 0x134, 0}, {0, 0x99, 0}, {0x4002, 1, 0}};
    HostPage page;
    ASSERT_NE(page.data(), nullptr);
    ASSERT_TRUE(CMMU::InHostWindow(HostPage::kAddress, sizeof(records)));
    std::memcpy(page.data(), records, sizeof(records));
    const uint64_t start = HostPage::kAddress;
    // The range is given as start and exclusive end, here four records of 12 bytes.
    EXPECT_EQ(
        sensor->SpecialFn(CImageSensorIMX503::kOverrideCommand, start, start + sizeof(records), 0),
        0u);
    ASSERT_EQ(sensor->OverridesGet().size(), 2u) << "up to the first empty register";
    ASSERT_EQ(sensor->InitSettingsSet(0), 0);
    EXPECT_EQ(m_model->Peek(0x4000), 0x12);
    EXPECT_EQ(m_model->Peek(0x4001), 0x34);
    EXPECT_EQ(m_model->Peek(0x4002), 0);

    // Ranges the host may not name keep the list: empty, reversed, in the firmware's own memory
    // (records on the stack that would make a list of three) or running out of the window.
    const uint32_t own[][3] = {{0x4100, 1, 0}, {0x4101, 2, 0}, {0x4102, 3, 0}};
    const auto stack = reinterpret_cast<uintptr_t>(own);
    constexpr uint64_t kWindowEnd = 0xA000'0000;
    const struct {
        const char* what;
        uint64_t from, to;
    } refused[] = {
        {"empty", start, start},
        {"reversed", start + sizeof(records), start},
        {"firmware memory", stack, stack + sizeof(own)},
        {"past the window", kWindowEnd - 12, kWindowEnd + 24},
    };
    // The command answers 0 for a refused range too, so the refusal can be seen only in the list,
    // which must still hold the two records from before.
    for (const auto& r : refused) {
        EXPECT_EQ(sensor->SpecialFn(CImageSensorIMX503::kOverrideCommand, r.from, r.to, 0), 0u);
        EXPECT_EQ(sensor->OverridesGet().size(), 2u) << r.what;
        EXPECT_EQ(sensor->OverridesGet()[0].address, 0x4000) << r.what;
    }
}

// Patterns from 10 up are the IMX503's own: both pattern generators take the same mode, colours
// and full-scale levels, and the split phase pixels keep their mark only while split PD is on.
// Off, both generators stop at mid-scale with the mark back; below 10 the family's patterns hold.
TEST_F(Imx503Test, OwnTestPatternsDriveBothGenerators) {
    CImageSensorIMX503* sensor = Configured(0);
    const auto word = [&](uint16_t address) { return m_model->PeekBE(address, 2); };
    // Reads one generator back as mode, four colours two bytes apart, and level, so both can be
    // compared with the same expected row.
    const auto generator = [&](uint16_t mode, uint16_t colours, uint16_t level) {
        return std::vector<uint32_t>{word(mode),        word(colours),     word(colours + 2),
                                     word(colours + 4), word(colours + 6), word(level)};
    };
    const auto first = [&] { return generator(0x0628, 0x062A, 0x0664); };
    const auto second = [&] { return generator(0x063C, 0x063E, 0x0668); };
    const struct {
        uint32_t pattern;
        std::vector<uint32_t> generator;  // mode, four colours, level
    } cases[] = {
        {12, {1, 512, 512, 512, 512, 0x3FF}},
        {13, {1, 1023, 0, 0, 0, 0x3FF}},
        {14, {1, 0, 1023, 0, 1023, 0x3FF}},
        {15, {1, 0, 0, 1023, 0, 0x3FF}},
        {11, {2, 0, 0, 1023, 0, 0x3FF}},  // the colours stay as 15 left them
        {16, {0x100, 0, 0, 1023, 0, 0x3FF}},
        {17, {0x100, 0, 0, 1023, 0, 0x3FF}},  // beyond the list only the levels are written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        ASSERT_EQ(sensor->TestPatternSet(c.pattern, true), 0);
        EXPECT_EQ(first(), c.generator);
        EXPECT_EQ(second(), c.generator);
        EXPECT_EQ(m_model->Peek(0xD60E), 0) << "split PD is off";
    }
    // Switching off clears the mode and sets the level to 0x200, about half of 0x3FF, but leaves
    // the colours of pattern 15 in place.
    ASSERT_EQ(sensor->TestPatternSet(12, false), 0);
    EXPECT_EQ(first(), (std::vector<uint32_t>{0, 0, 0, 1023, 0, 0x200}));
    EXPECT_EQ(second(), (std::vector<uint32_t>{0, 0, 0, 1023, 0, 0x200}));
    EXPECT_EQ(m_model->Peek(0xD60E), 1);

    // With split PD on its mark stays; pattern 10 is the chip's own list, which sets it again.
    const auto markWrites = [&] {
        std::vector<uint8_t> marks;
        for (const auto& w : m_model->log())
            if (w.address == 0xD60E)
                marks.push_back(static_cast<uint8_t>(w.value));
        return marks;
    };
    ASSERT_EQ(sensor->SplitPDEnable(true), 0);
    m_model->ClearLog();
    ASSERT_EQ(sensor->TestPatternSet(13, true), 0);
    EXPECT_EQ(markWrites(), std::vector<uint8_t>{1});
    // Split PD is switched off again first, so the mark of 1 checked below comes from the
    // pattern's own list and not from the split mode.
    ASSERT_EQ(sensor->SplitPDEnable(false), 0);
    m_model->ClearLog();
    ASSERT_EQ(sensor->TestPatternSet(10, true), 0);
    EXPECT_NE(LoggedAt(imx503::kTestPattern), std::string::npos);
    EXPECT_EQ(m_model->log().back().address, 0xD60E);
    EXPECT_EQ(m_model->log().back().value, 1);

    // Below 10 the family's link pattern: its pattern word and the level, the own generators left.
    ASSERT_EQ(sensor->TestPatternSet(2, true), 0);
    EXPECT_EQ(word(0x0600), 1u);
    EXPECT_EQ(word(0x0602), 1023u);
}

}  // namespace
