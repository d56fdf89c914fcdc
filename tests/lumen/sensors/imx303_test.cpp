// The IMX303 driver against the sensor model. In the product the sensor runs as a fake sensor on
// the placeholder bus; here the driver is built on a bus that reaches the model, so that its
// register code meets a sensor that answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "camera/abi/sDistortionCalData.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/IMX303/CImageSensorIMX303.h"
#include "camera/sensors/IMX303/CSensorIMX303NvmParser.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "tests/lumen/sensors/nvm_bits.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;

// The tests' shared rig: a sensor model, a bus that reaches it and the driver on that bus. A test
// writes the model's memory between Made() and ModuleInfoGet(), because ModuleInfoGet() is the
// step that reads the calibration; Loaded() does both at once for tests that don't care what the
// memory holds.
class Imx303Test : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override { FrameworkTest::SetUp(); }
    // The driver holds a raw pointer to the bus and the bus was given the model, so they go in
    // that order: driver, bus, then the model with the fixture. The base class is torn down last,
    // once nothing of the driver is left to use it.
    void TearDown() override {
        m_sensor.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }

    // A test may call this again, once per case or per silicon revision. Model, bus and driver are
    // all replaced then, so a driver pointer or a memory span kept from the previous call is dead
    // and has to be fetched anew.
    CImageSensorIMX303* Made(
        const sim::camera::ImageSensorProfile& profile = sim::camera::kImx303Profile) {
        m_model =
            std::make_unique<ImageSensor>(m_clock, profile, m_board.Supplies(), &m_board.Clock());
        // Supplies and master clock are switched on by hand before the driver exists, so the tests
        // can go straight to its register traffic without a power-up sequence of their own.
        for (sim::Line* line : m_board.Supplies()) {
            line->Set(true);
        }
        m_board.Clock().Set(true);
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        // 0x10 is the address that the driver reports as its busAddress further down; at any other
        // address here its accesses would not meet the model.
        m_bus->Attach(0x10, *m_model);
        m_sensor =
            std::make_unique<CImageSensorIMX303>("CH0Sensor", nullptr, m_bus.get(), nullptr, false);
        return m_sensor.get();
    }
    // The read is checked with EXPECT because this function returns a value, and gtest's ASSERT
    // macros can only leave a void function. A failed read is therefore reported, but the test
    // goes on with the driver.
    CImageSensorIMX303* Loaded(
        const sim::camera::ImageSensorProfile& profile = sim::camera::kImx303Profile) {
        CImageSensorIMX303* sensor = Made(profile);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        return sensor;
    }
    // The user pointer is the address of the test's own variable, read afresh on each call. A test
    // can so register the callback once and then open or close the margin by assigning to the
    // variable, which must live as long as updates are sent.
    static uint32_t Margin(void* user, eDeviceI2CUpdateType) {
        return *static_cast<uint32_t*>(user);
    }

    // The clock and the board stand before the model because the model is built on both: members
    // are destroyed in reverse order, so the two outlive it.
    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<ImageSensor> m_model;
    std::unique_ptr<CImageSensorIMX303> m_sensor;
};

TEST_F(Imx303Test, FakeProbeDeclinesWhatIsNotAnImx303Request) {
    struct Case {
        const char* what;
        bool data;
        uint32_t blockId;
        uint32_t fake;
        uint32_t askedId;
    };
    // The last row leaves the block's id at 0, a value the probe does not decline: the next test
    // succeeds with a zeroed block that has just the fake flag set.
    const Case cases[] = {
        {"no module data", false, 0x303, 1, 0x303},
        {"another id asked", true, 0x303, 1, 0x314},
        {"another sensor's block", true, 0x314, 1, 0x303},
        {"no fake flag", true, 0x303, 0, 0x303},
        {"no placeholder bus", true, 0, 1, 0x303},
    };
    for (const Case& c : cases) {
        sSensorModuleDeviceData block{};
        block.sensorId = c.blockId;
        block.fakeEnable = c.fake;
        CImageSensor* found = CImageSensorIMX303::IsFakeAttached(
            nullptr, "CH0Sensor", nullptr, c.data ? &block : nullptr, 0, 0, c.askedId);
        EXPECT_EQ(found, nullptr) << c.what;
        // The probe hands its result to the caller, who owns it. When a case wrongly finds a
        // sensor, the check above reports it and this frees it; for the expected null, delete does
        // nothing.
        delete found;
    }
}

TEST_F(Imx303Test, FakeProbeBuildsTheDriverOnThePlaceholderBus) {
    // Called for its bus and the model behind it. The probe below makes a second driver of its own
    // on that same bus.
    Made();
    m_board.PlaceholderBusSet(m_bus.get());
    sSensorModuleDeviceData block{};
    block.fakeEnable = 1;
    std::unique_ptr<CImageSensor> found(
        CImageSensorIMX303::IsFakeAttached(nullptr, "CH0Sensor", nullptr, &block, 0, 0, 0x303));
    // Taken back before the ASSERT, which may leave the test at once: the placeholder would
    // otherwise go on pointing at a bus that TearDown destroys. The driver found is released at
    // the end of the body, still ahead of the bus.
    m_board.PlaceholderBusSet(nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->IDGet(), 0x303u);
    EXPECT_EQ(found->BusGet(), m_bus.get());
    EXPECT_TRUE(found->IsSimulated());
    EXPECT_EQ(found->MipiFreqCountGet(), 8) << "its module information was read";
}

TEST_F(Imx303Test, ModuleInfoReadsTheRevisionTheMemoryAndTheSerialNumber) {
    Made();
    std::span<uint8_t> memory = m_model->Memory();
    // Seven is odd, so k * 7 + 3 repeats only after 256 bytes, and neighbouring bytes differ. A
    // read that is shifted by less than that, or that drops a byte, shows up in the memcmp below.
    for (size_t k = 0; k < memory.size(); k++) {
        memory[k] = static_cast<uint8_t>(k * 7 + 3);
    }
    const uint8_t serial[11] = {0x02, 0xDF, 0xF1, 0x98, 0x93, 0xB2, 0xB3, 0x21, 0x91, 0x39, 0xB6};
    // Written after the fill, which would overwrite it. The field takes 11 bytes from byte 19 and
    // becomes a text of 17 characters.
    std::memcpy(memory.data() + 19, serial, sizeof(serial));
    // Byte 1 is the project, which GetProjectID returns below, and byte 2 is the version within
    // it. Both also replace bytes of the fill pattern, so the comparison of the whole memory still
    // covers them.
    memory[1] = 13;
    memory[2] = 3;
    ASSERT_EQ(m_sensor->ModuleInfoGet(), 0);
    EXPECT_EQ(m_sensor->RevisionGet(), 2);
    EXPECT_FALSE(m_sensor->IsEs1());
    EXPECT_EQ(m_sensor->MipiFreqCountGet(), 8);
    EXPECT_EQ(std::memcmp(m_sensor->DataGet(), memory.data(), memory.size()), 0);
    sCImageSensorInfo info{};
    m_sensor->InfoGet(&info);
    EXPECT_STREQ(info.module.moduleSerialNumString, "123456789ABCDEFGS");
    EXPECT_EQ(m_sensor->getSensorSerialNumString(), 0);
    EXPECT_EQ(m_sensor->GetProjectID(), 13);
    EXPECT_EQ(info.busAddress, 0x10u);
    EXPECT_EQ(info.hostValueC, 376);
}

TEST_F(Imx303Test, SerialNumbersAreCheckedByTheirLastCharacter) {
    struct Case {
        std::array<uint8_t, 11> bytes;
        const char* text;
        int result;
    };
    // A result of 0 accepts the number and 1 refuses it. The third row is the serial number of the
    // previous test with its last byte changed from 0xB6 to 0xB7: a single bit is enough to have
    // it refused. A null text means that the output is not compared.
    const Case cases[] = {
        {{}, "00000000000000000", 0},
        {{0xFF, 0xFF, 0xFF, 0xFF}, nullptr, 1},
        {{0x02, 0xDF, 0xF1, 0x98, 0x93, 0xB2, 0xB3, 0x21, 0x91, 0x39, 0xB7}, nullptr, 1},
    };
    for (const Case& c : cases) {
        // 17 characters and the terminator.
        char text[18];
        EXPECT_EQ(
            CImageSensorIMX303::getSensorSerialNumStringQK(text, sizeof(text), c.bytes.data()),
            c.result);
        if (c.text != nullptr) {
            EXPECT_STREQ(text, c.text);
        }
    }
    // A refused number still leaves something in the buffer: the text then starts with a question
    // mark, so a caller that ignores the result doesn't print a plausible number.
    char text[18];
    CImageSensorIMX303::getSensorSerialNumStringQK(text, sizeof(text), cases[1].bytes.data());
    EXPECT_EQ(text[0], '?');
}

TEST_F(Imx303Test, UnreadableMemoryIsReported) {
    Made();
    m_model->FaultSet(ImageSensor::Fault::PageNotReady);
    EXPECT_NE(m_sensor->NVMDataLoadFromSensor(0, 4096), 0);
    // 4000 + 200 = 4200 runs past the 4096 bytes that the line above asks for as the whole memory.
    EXPECT_NE(m_sensor->NVMDataLoadFromSensor(4000, 200), 0) << "a range beyond the memory";
}

TEST_F(Imx303Test, RangedReadTakesFourByteGroupsFromTheWindow) {
    Made();
    m_model->Memory()[100] = 0xAB;
    ASSERT_EQ(m_sensor->NVMDataLoadFromSensor(64, 64), 0);
    // DataGet is indexed by the address in the memory, not by the offset into the range: the byte
    // at 100 is found at 100 although the read began at 64.
    EXPECT_EQ(m_sensor->DataGet()[100], 0xAB);
    // The log still holds the accesses of the first read, which would be counted with those of the
    // second.
    m_bus->AccessesClear();
    ASSERT_EQ(m_sensor->NVMDataLoadFromSensor(100, 8), 0);
    std::vector<uint16_t> reads;
    for (const auto& access : m_bus->Accesses()) {
        if (access.read) {
            reads.push_back(access.reg);
        }
    }
    // Eight bytes take two reads whose registers are four apart. The writes that belong to the
    // exchange are left out by the filter above, so a change in how a page is selected does not
    // disturb this check.
    EXPECT_EQ(reads, (std::vector<uint16_t>{0x3228, 0x322C}));
}

// Each configuration's frames on the model last its line length times frame length, within a line.
TEST_F(Imx303Test, EveryConfigurationStreamsAtItsFramePeriod) {
    // Both silicon revisions run through the same eight configurations. Loaded builds a new model
    // and driver for the second, so no register value is carried over from the first.
    for (const auto* profile : {&sim::camera::kImx303Profile, &sim::camera::kImx303Es1Profile}) {
        CImageSensorIMX303* sensor = Loaded(*profile);
        const bool es1 = profile->revision == 1;
        ASSERT_EQ(sensor->IsEs1(), es1);
        for (int config = 0; config < 8; config++) {
            SCOPED_TRACE(testing::Message() << profile->name << " configuration " << config);
            ASSERT_EQ(sensor->ConfigSet(config), 0);
            const sCImageSensorConfig& entry = *sensor->ConfigGet(config);
            ASSERT_EQ(sensor->StreamingStart(), 0);
            // Configuration 5's clock differs from the others' by 0.2 %: its list sets it.
            EXPECT_EQ(sensor->PixFreqGet(0), entry.pixelClock);
            // The line period in nanoseconds, also used as the tolerance. For configuration 0 it
            // is 8376 / 1603.2 MHz = 5224.6 ns, and 6384 of them give a frame of about 33.35 ms.
            const double line = 1e9 * entry.lineLength / static_cast<double>(entry.pixelClock);
            const double period = line * entry.frameLength;
            EXPECT_NEAR(static_cast<double>(m_model->FramePeriod()), period, line);
            // 0x0178 and 0x017A take the width and height as two bytes each, high byte first. They
            // are read back from the model, so the test sees what the sensor was told and not what
            // the driver believes.
            EXPECT_EQ(m_model->PeekBE(0x0178, 2), entry.width);
            EXPECT_EQ(m_model->PeekBE(0x017A, 2), entry.height);
            // Configuration 4 has the mode on both revisions, configuration 7 on the later silicon
            // alone.
            EXPECT_EQ(sensor->SifrModeGet(), config == 4 || (config == 7 && !es1));
            EXPECT_EQ(sensor->ReadoutTimingYGet(), entry.height);
            ASSERT_EQ(sensor->StreamingStop(), 0);
        }
        // Eight configurations are numbered 0 to 7, so 8 is the first number out of range: setting
        // it answers 1 and asking for its entry gives null, which callers have to check before
        // use.
        EXPECT_EQ(sensor->ConfigSet(8), 1);
        EXPECT_EQ(sensor->ConfigGet(8), nullptr);
    }
}

TEST_F(Imx303Test, Es1ConfigurationsCarryTheirClockAndLinePulse) {
    CImageSensorIMX303* sensor = Loaded(sim::camera::kImx303Es1Profile);
    ASSERT_EQ(sensor->ConfigSet(3), 0);
    // 2320 x 12 / 801.6 = 34.73, rounded up to 35. The value is written by ConfigSet itself, with
    // no stream running, and the change to configuration 0 below has to replace it.
    EXPECT_EQ(m_model->Peek(0x0347), 35) << "ceil(2320 x 12 MHz / 801.6 MHz)";
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(m_model->Peek(0x0347), 67);
}

TEST_F(Imx303Test, ExposureFrameLengthAndGainsReachTheSensor) {
    CImageSensorIMX303* sensor = Loaded();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    // The exposure is counted in pixel clocks, not in lines. Configuration 0 has 8376 clocks to a
    // line, so 1000 * 8376 arrives in the register as 1000 lines.
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(7000, 1000 * 8376), 0);
    EXPECT_EQ(m_model->PeekBE(0x014E, 2), 1000u);
    EXPECT_EQ(m_model->PeekBE(0x0156, 2), 7000u);
    EXPECT_EQ(sensor->TotalVGet(), 7000u);
    ASSERT_EQ(sensor->AnalogGainUpdate(1000), 0);
    EXPECT_EQ(m_model->Peek(0x0149), 190);
    // The digital gain is in 1/256 and its register in 1/32, so 256, a gain of one, becomes 32. A
    // request of 4000 would be 500, more than the one byte holds, and stops at 255 where a plain
    // cast would wrap to 244.
    ASSERT_EQ(sensor->DigitalGainUpdate(256), 0);
    EXPECT_EQ(m_model->Peek(0x014B), 32);
    ASSERT_EQ(sensor->DigitalGainUpdate(4000), 0);
    EXPECT_EQ(m_model->Peek(0x014B), 255);

    // Limits: no exposure is 2 lines; one past the frame is the frame less 14, made even.
    ASSERT_EQ(sensor->ExposureUpdate(0), 0);
    EXPECT_EQ(m_model->PeekBE(0x014E, 2), 2u);
    ASSERT_EQ(sensor->ExposureUpdate(100000u * 8376), 0);
    EXPECT_EQ(m_model->PeekBE(0x014E, 2), 6986u);
    // Rates are in 1/256 of a frame per second: 15360 asks for 60, and the 7672 that comes back is
    // 29.97. The caller has to go by the returned rate, since the request was cut.
    ASSERT_EQ(sensor->FrameRateSet(15360), 7672u) << "limited to the configuration's rate";
    // The clock divided by rate and line length, rounded down: 410,419,200,000 / 64,260,672 =
    // 6386.8, so 6386 lines. The product with 256 needs 64 bits, hence the suffix. The 7000 lines
    // set earlier no longer hold.
    EXPECT_EQ(m_model->PeekBE(0x0156, 2), 1'603'200'000ull * 256 / (7672ull * 8376));
}

TEST_F(Imx303Test, GainCodesRoundDownAndNeverWrap) {
    CImageSensorIMX303* sensor = Made();
    struct Case {
        uint16_t request, code, applied;
    };
    // The rows follow code = 256 - 65536 / request, rounded down: for 1000 that is 256 - 65.5 =
    // 190. The gain applied is 65536 / (256 - 190) = 992. Requests above 2048 stop at code 224;
    // those below 256 get code 0, where the formula would turn negative.
    const Case cases[] = {
        {512, 128, 512}, {1000, 190, 992}, {4096, 224, 2048}, {256, 0, 256}, {100, 0, 256},
    };
    for (const Case& c : cases) {
        // The query takes the gain by reference and replaces it with the one the code really
        // gives, so each row hands over a copy. The caller can make up the difference elsewhere,
        // for instance 1000 against 992.
        uint16_t gain = c.request;
        EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), c.code) << c.request;
        EXPECT_EQ(gain, c.applied) << c.request;
    }
}

TEST_F(Imx303Test, RefusedGainIsSentAgainAndSameGainIsNot) {
    CImageSensorIMX303* sensor = Loaded();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    // With no margin left the bus refuses the update. The driver may then remember neither the
    // gain code nor the frame length: if it kept the code, the second request for 512 would look
    // like a repeat and never reach the sensor.
    uint32_t margin = 0;
    m_bus->RegisterVBlankMargin(&Margin, &margin);
    EXPECT_NE(sensor->AnalogGainUpdate(512), 0);
    EXPECT_NE(sensor->TotalVSizeSet(8000), 0);
    EXPECT_EQ(sensor->TotalVGet(), 6384u) << "a refused frame length is not taken";
    // The callback reads this variable through its pointer, so the assignment alone lets the
    // updates through again.
    margin = 0xFFFFFFFF;
    m_model->ClearLog();
    EXPECT_EQ(sensor->AnalogGainUpdate(512), 0);
    EXPECT_EQ(m_model->Peek(0x0149), 128);
    // Cleared once more so that the log can show only the third call. The register value alone
    // could not tell a second write of 128 from none.
    m_model->ClearLog();
    EXPECT_EQ(sensor->AnalogGainUpdate(512), 0);
    EXPECT_TRUE(m_model->log().empty()) << "the same code twice writes once";
}

TEST_F(Imx303Test, SifrConfigurationDoublesOntoTheShortExposure) {
    CImageSensorIMX303* sensor = Loaded();
    ASSERT_EQ(sensor->ConfigSet(4), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    // Configuration 4 has 7104 clocks to a line, so this asks for 1000 lines. The short exposure
    // is an eighth of it, 125 lines, and the ratio in 1/256 is 8 x 256 = 2048.
    ASSERT_EQ(sensor->ExposureUpdate(1000 * 7104), 0);
    EXPECT_EQ(m_model->PeekBE(0x0196, 2), 125u);
    EXPECT_EQ(sensor->SIFRRatioGet(), 2048u);
    // An eighth of 4000 lines would be 500, but the short exposure stops at 408. The ratio must
    // then follow the exposures really used: 4000 x 256 / 408 = 2509.8, rounded down to 2509.
    // Leaving it at 2048 would describe a pair the sensor does not take.
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(8000, 4000 * 7104), 0);
    EXPECT_EQ(m_model->PeekBE(0x0196, 2), 408u);
    EXPECT_EQ(sensor->SIFRRatioGet(), 2509u);
    // The gain goes to the short exposure's register as well, with the same code 128 that 512
    // gives for the long one.
    ASSERT_EQ(sensor->AnalogGainUpdate(512), 0);
    EXPECT_EQ(m_model->Peek(0x0191), 128);
}

// The SIFR-S configuration reads each row twice: every path programs two line periods a row, at
// least 6,384, keeps the rows the register runs and reports a frame of two line periods a row.
TEST_F(Imx303Test, SifrSConfigurationDoublesItsFrameLengthRegister) {
    CImageSensorIMX303* sensor = Loaded();
    ASSERT_EQ(sensor->ConfigSet(7), 0);
    // Pixel clocks divided by megahertz give microseconds: 5.2246 for a line.
    const double line = 8376.0 / 1603.2;  // us
    struct Case {
        const char* path;
        uint32_t rows;
        uint32_t programmed;
        uint32_t kept;
    };
    // 1000 rows double to 2000, are raised to 6384 and so kept as 3192. 40000 rows double to
    // 80000, more than the 16-bit register holds: 65535 is programmed, and half of it, rounded
    // down, is kept as 32767.
    for (const Case c :
         {Case{"length alone", 5000, 10000, 5000}, Case{"length alone", 1000, 6384, 3192},
          Case{"with an exposure", 4000, 8000, 4000}, Case{"with an exposure", 3192, 6384, 3192},
          Case{"with an exposure", 40000, 0xFFFF, 0x7FFF}, Case{"by the rate", 3500, 7000, 3500}}) {
        SCOPED_TRACE(testing::Message() << c.path << " " << c.rows);
        const std::string path = c.path;
        if (path == "by the rate") {
            // The length is set first, and the request for a rate is expected to leave these 3500
            // rows, 7000 line periods, in place.
            ASSERT_EQ(sensor->TotalVSizeSet(c.rows), 0);
            EXPECT_EQ(sensor->FrameRateSet(7672), 7672u);
        } else {
            ASSERT_EQ(path == "length alone" ? sensor->TotalVSizeSet(c.rows)
                                             : sensor->ExposureWithTotalVUpdate(c.rows, 1000),
                      0);
        }
        EXPECT_EQ(m_model->PeekBE(0x0156, 2), c.programmed);
        EXPECT_EQ(sensor->TotalVGet(), c.kept);
        // The frame time comes from the rows kept, not from the register. In the clipped case that
        // is 65534 line periods against 65535 programmed, and the tolerance of 0.01 us is far
        // below the one line of difference.
        EXPECT_NEAR(sensor->FrameTimeGet(), 2 * c.kept * line, 0.01);
    }
    EXPECT_NEAR(sensor->MinFrameTimeGet(), 6384 * line, 0.01) << "3,192 rows at the least";
    // The same driver goes back to an ordinary configuration, to show that the doubling belongs to
    // the configuration and does not stay behind in the driver's state.
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    ASSERT_EQ(sensor->TotalVSizeSet(7000), 0);
    EXPECT_EQ(m_model->PeekBE(0x0156, 2), 7000u) << "other configurations count line periods";
    EXPECT_NEAR(sensor->FrameTimeGet(), 7000 * line, 0.01);
}

TEST_F(Imx303Test, LinkTrainingAnswersWhetherTheLinkTrained) {
    CImageSensorIMX303* sensor = Loaded();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    // Zero means that the link trained. The same call on the same configuration has to fail once
    // the model refuses to train, so the result can't merely say that the registers were written.
    EXPECT_EQ(sensor->FullLinkTraining(), 0);
    EXPECT_EQ(m_model->Peek(0x0511), 0x82);

    m_model->FaultSet(ImageSensor::Fault::LinkNeverTrains);
    EXPECT_NE(sensor->FullLinkTraining(), 0) << "an untrained link is a failure";

    // A bridge that never becomes ready fails at once, and the multi-stream set-up gives up.
    m_model->FaultSet(ImageSensor::Fault::AuxNotReady);
    uint8_t byte = 1;
    EXPECT_EQ(sensor->LPDPAuxWrite(0x111, 1, &byte), 0xFFFFFFFFu);
    EXPECT_EQ(sensor->LPDPAuxRead(0x202, 1, &byte), 0xFFFFFFFFu);
    // Configuration 4 takes the multi-stream path, which needs the bridge for its set-up. It must
    // stop with an error when the bridge does not answer, like the two single accesses above.
    ASSERT_EQ(sensor->ConfigSet(4), 0);
    EXPECT_NE(sensor->FullLinkTraining(), 0);
}

TEST_F(Imx303Test, MultiStreamTrainingAllocatesBothPayloads) {
    CImageSensorIMX303* sensor = Loaded();
    ASSERT_EQ(sensor->ConfigSet(4), 0);
    m_model->ClearLog();
    // The result is not looked at here; the test is about the registers and the bytes that the
    // set-up leaves behind. 0x0511 ends at 0x02, where the single-stream training of the test
    // before leaves 0x82.
    sensor->FullLinkTraining();
    EXPECT_EQ(m_model->Peek(0xB000), 1);
    EXPECT_EQ(m_model->Peek(0x0598), 3);
    EXPECT_EQ(m_model->Peek(0x0511), 0x02);
    // The second payload's three bytes went through the data buffer.
    std::vector<uint8_t> buffered;
    // The buffer at 0xB190 is three bytes long and used several times, so a peek would show its
    // last contents alone. The log keeps the writes in order: nine bytes, three fillings of the
    // buffer.
    for (const auto& write : m_model->log()) {
        if (write.address >= 0xB190 && write.address < 0xB193) {
            buffered.push_back(write.value);
        }
    }
    EXPECT_EQ(buffered, (std::vector<uint8_t>{1, 1, 58, 1, 2, 59, 5, 1, 1}));
}

TEST_F(Imx303Test, LinkRatesChangeWithinTheirRules) {
    CImageSensorIMX303* sensor = Loaded();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    // The link runs at twice the MIPI rate: 2 x 2,575 MHz = 5,150 MHz.
    EXPECT_EQ(sensor->MipiFreqGet(0), 2'575'000'000u);
    EXPECT_EQ(sensor->LpdpFreqGet(0), 5'150'000'000u);
    // The argument is either the index of one of the module's rates or, as further down, a rate
    // itself. There are 8 rates, so 9 is no index, and 4096 is refused too.
    EXPECT_EQ(sensor->MipiFreqConfigSet(0), 0);
    EXPECT_EQ(sensor->MipiFreqConfigSet(9), 1);
    EXPECT_EQ(sensor->MipiFreqConfigSet(4096), 1);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    // A rate is given in units of 100 kHz, in which the present 2,575 MHz is 25750. 28000 is 8.7 %
    // above it and refused, with no override kept; 26000 is 1.0 % above and taken.
    EXPECT_EQ(sensor->MipiFreqConfigSet(28000), 1) << "more than 5 % away";
    EXPECT_EQ(sensor->LinkRateOverrideGet(), 0u);
    EXPECT_EQ(sensor->MipiFreqConfigSet(26000), 0);
    EXPECT_EQ(sensor->LinkRateOverrideGet(), 26000u);
    EXPECT_EQ(m_bus->Queued(), 2u) << "the rate and its apply byte go with the next update";
    // Any update that goes out carries the queued writes along; the gain is just a convenient one.
    // The rate register is therefore looked at after this call and not right after the request.
    ASSERT_EQ(sensor->DigitalGainUpdate(256), 0);
    EXPECT_EQ(m_model->PeekBE(0x0528, 2), 26000u);

    // This replaces the fixture's driver, so the pointer named sensor above must not be used from
    // here on.
    CImageSensorIMX303* es1 = Loaded(sim::camera::kImx303Es1Profile);
    ASSERT_EQ(es1->ConfigSet(0), 0);
    EXPECT_EQ(es1->MipiFreqConfigSet(1), 1) << "the first silicon has one rate";
}

TEST_F(Imx303Test, Es1OverrideRetimesOverTwoFrames) {
    CImageSensorIMX303* sensor = Loaded(sim::camera::kImx303Es1Profile);
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    ASSERT_EQ(sensor->MipiFreqConfigSet(26000), 0);
    m_model->ClearLog();
    // The override takes two triggers, one a frame. The first sends the rate together with 0x02 in
    // 0x0551, the second puts 0x10 there, and a third finds nothing pending and writes nothing.
    ASSERT_EQ(sensor->SensorAgileMipiTrigger(), 0);
    EXPECT_EQ(m_model->PeekBE(0x0528, 2), 26000u);
    EXPECT_EQ(m_model->Peek(0x0551), 0x02);
    ASSERT_EQ(sensor->SensorAgileMipiTrigger(), 0);
    EXPECT_EQ(m_model->Peek(0x0551), 0x10);
    // Without this the writes of the first two triggers would still be in the log, and the check
    // for an empty one would fail.
    m_model->ClearLog();
    ASSERT_EQ(sensor->SensorAgileMipiTrigger(), 0);
    EXPECT_TRUE(m_model->log().empty());
}

TEST_F(Imx303Test, OutputLevelsAreTheNineAllowed) {
    CImageSensorIMX303* sensor = Loaded();
    EXPECT_EQ(sensor->SensorHsOutputLevelSet(300), 0);
    // A level that isn't on the list is refused and leaves the one chosen before in place.
    EXPECT_EQ(sensor->SensorHsOutputLevelSet(260), 1);
    EXPECT_EQ(sensor->OutputLevelGet(), 300);
    // The level is set before a configuration, and ConfigSet takes it to the sensor: 300 arrives
    // as 0x40 in 0xC207.
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(m_model->Peek(0xC207), 0x40);
    // 0xFFFF is accepted although it is no level: it selects the default, which reads back as 400.
    EXPECT_EQ(sensor->SensorHsOutputLevelSet(0xFFFF), 0);
    EXPECT_EQ(sensor->OutputLevelGet(), 400);
}

TEST_F(Imx303Test, DefectSectionsExpandToPixels) {
    Made();
    std::span<uint8_t> memory = m_model->Memory();
    memory[0xA80] = 1;  // section 0: a pair at distance 2, type 1
    {
        // An entry is a 13-bit column and a 12-bit row packed without gaps, followed in this
        // section by a 2-bit type. Stored columns are 8 too large and stored rows 12, so 10 and 14
        // mean column 2, row 2. Type 1 puts the partner two further in both directions, at row 4,
        // column 4.
        sensor_rig::BitWriter w(memory, 0xA81);
        w.Put(10, 13);
        w.Put(14, 12);
        w.Put(1, 2);
    }
    memory[0xA9C] = 1;  // section 1: a 2 x 4 cluster
    {
        // Column 8 - 8 = 0 and row 12 - 12 = 0 give the cluster's corner. It covers rows 0 to 3
        // and columns 0 and 1, eight pixels.
        sensor_rig::BitWriter w(memory, 0xA9D);
        w.Put(8, 13);
        w.Put(12, 12);
    }
    memory[0xADB] = 3;  // section 4: a repeat, a negative column and a row past 2048
    {
        // The three entries are (2, 2) as row and column, which section 0 has already given, then
        // row 8 with column 5 - 8 = -3, which is dropped, and row 2128, column 100. Only the last
        // adds a pixel.
        sensor_rig::BitWriter w(memory, 0xADC);
        w.Put(10, 13);
        w.Put(14, 12);
        w.Put(5, 13);
        w.Put(20, 12);
        w.Put(108, 13);
        w.Put(2128 + 12, 12);
    }
    memory[0xB69] = 200;  // more than the section holds: taken as its 150
    ASSERT_EQ(m_sensor->ModuleInfoGet(), 0);
    const auto defects = m_sensor->DefectsGet();
    std::vector<std::array<uint16_t, 2>> listed(defects.begin(), defects.end());
    // 150 entries of zeros in section 5 give (-12, -8): none.
    const std::vector<std::array<uint16_t, 2>> expected = {{0, 0}, {0, 1}, {1, 0},     {1, 1},
                                                           {2, 0}, {2, 1}, {2, 2},     {3, 0},
                                                           {3, 1}, {4, 4}, {2128, 100}};
    EXPECT_EQ(listed, expected);

    ASSERT_EQ(m_sensor->ConfigSet(0), 0);
    sCImageSensorStaticDefecTableInfo info{};
    uint32_t count = 0;
    ASSERT_EQ(m_sensor->StaticDefectTableGet(0, &info, &count, nullptr), 0);
    ASSERT_EQ(count, 12u) << "11 pixels and the marker before row 2048";
    // The row field of a table word has 11 bits and can't hold 2128. The marker stands ahead of
    // the first row from 2048 on, after the ten pixels of the low rows, and row 2128 follows as
    // 2128 - 2048 = 80. The word is 80 << 13 | 100 = 0xA0064.
    EXPECT_EQ(info.table[10], 0xFFFFFFu);
    EXPECT_EQ(info.table[11], (uint32_t{2128 & 0x7FF} << 13) | 100);
    // The byte count includes the marker: 12 words of 4 bytes.
    EXPECT_EQ(info.byteCount, 48u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.table) % 64, 0u);

    std::vector<sCIspStaticDPCData> records(16);
    // The records are asked for configuration 3 while configuration 0 is set: the index argument
    // decides the mapping, not the current state. No table is wanted this time, so its pointer is
    // null.
    ASSERT_EQ(m_sensor->StaticDefectTableGet(3, nullptr, &count, records.data()), 0);
    // Binned 2x2 from row 384: row 2128 maps to 2 x ((2128 - 384) / 4) = 872, column 2 x 25 = 50.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(records[0].row, 872);
    EXPECT_EQ(records[0].column, 50);
}

TEST_F(Imx303Test, LinkPatternsNeedAStream) {
    CImageSensorIMX303* sensor = Loaded();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    m_model->ClearLog();
    // With no stream, pattern 7 is remembered and not a single register is written. Pattern 2
    // below needs no stream and goes out at once.
    sensor->TestPatternSet(7, true);
    EXPECT_TRUE(m_model->log().empty());
    EXPECT_EQ(sensor->TestPatternRemembered(), 7u);
    sensor->TestPatternSet(2, true);
    EXPECT_EQ(m_model->PeekBE(0x0602, 2), 1023u);
    EXPECT_EQ(m_model->PeekBE(0x0600, 2), 1u);
}

TEST_F(Imx303Test, ThumbnailsFollowTheDecimation) {
    CImageSensorIMX303* sensor = Loaded();
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    ASSERT_EQ(sensor->ThumbnailSet(16, 12), 0);
    const sSensorStreamInfo* streams = sensor->StreamInfoGet(0);
    EXPECT_EQ(streams->streams[1].width, 128u);
    EXPECT_EQ(streams->streams[1].height, 128u);
    EXPECT_EQ(streams->streams[1].size, 131072u);
    // One word holds both decimations, 16 in the high byte and 12 in the low one.
    EXPECT_EQ(m_model->PeekBE(0x01D1, 2), 0x100Cu);
    // Twice the thumbnail's 131072 bytes, which are themselves 128 x 128 x 8. Kind 3 has no data
    // here and answers 0.
    EXPECT_EQ(sensor->NonImageDataMaxSizeGet(4), 262144u);
    EXPECT_EQ(sensor->NonImageDataMaxSizeGet(3), 0u);
}

TEST_F(Imx303Test, StabiliserRecordFromTheMemory) {
    CImageSensorIMX303* sensor = Made();
    sOisCalData record{};
    std::span<uint8_t> memory = m_model->Memory();
    // Both bytes go in before ModuleInfoGet, which reads the memory; the record is then built from
    // that copy.
    memory[4] = 0x50;    // a later build: fudge factor 1
    memory[896] = 0x01;  // micronsToB X = 256 / 1.22
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    ASSERT_EQ(sensor->OisCalDataGet(&record), 0);
    EXPECT_EQ(record.hardStopPX, 23040) << "a blank stop block";
    EXPECT_EQ(record.hardStopNY, -23040);
    // 65536 / 2048 x 312 = 9984. The other direction is 256 / 1.22 = 209.8, cut to 209 by the
    // cast.
    EXPECT_EQ(record.hToMicrons[0], static_cast<int32_t>(65536.0 / 2048 * 312));
    EXPECT_EQ(record.micronsToB[0], static_cast<int16_t>(256 / 1.22));
    EXPECT_EQ(sensor->OisCalDataGet(nullptr), 1);

    // The factor works in opposite directions on the two scales: 9984 doubles to 19968, while
    // 209.8 halves to 104.9 and is cut to 104. It takes effect with the next record, without the
    // memory being read again.
    ASSERT_EQ(sensor->OisCalFudgeFactorSet(2.0f), 0);
    ASSERT_EQ(sensor->OisCalDataGet(&record), 0);
    EXPECT_EQ(record.hToMicrons[0], static_cast<int32_t>(65536.0 / 2048 * 624));
    EXPECT_EQ(record.micronsToB[0], static_cast<int16_t>(256 / 2.0 / 1.22));
}

// The distortion calibration in the layout the camera build names: its project's focal-length
// offset, the torvex words of project 13 only, and the calibration temperature from the 1000 mm
// chart's third focus setting.
TEST_F(Imx303Test, DistortionRecordFollowsTheBuildAndProject) {
    struct Case {
        const char* name;
        uint8_t project, version, build;
        uint32_t tag;  // 0: nothing loaded
        double efl, chart2Pfl, torvex, projectConstant;
    };
    // The constants are floats widened to double, since the record holds them in single precision:
    // 1.07 written as a double would differ from it in the eighth decimal and fail the exact
    // comparison.
    const Case kCases[] = {
        {"C4, project 13", 13, 3, 0x45, kDistortionCalC4, 5.0, 5.0, 5.0, double{1.07f}},
        {"C4 build with version 10 is C3", 13, 10, 0x45, kDistortionCalC3, 5.0, 5.0, 5.0,
         double{1.07f}},
        {"C3, project 14", 14, 3, 0x30, kDistortionCalC3, 7.6, 7.6, 0.0, double{2.55f}},
        {"C4, project 14: chart focus offset stays 4.0", 14, 3, 0x45, kDistortionCalC4, 7.6, 5.0,
         0.0, double{2.55f}},
        {"later build: nothing", 13, 3, 0x50, 0, 0.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CImageSensorIMX303* sensor = Made();
        std::span<uint8_t> memory = m_model->Memory();
        memory[1] = c.project;
        memory[2] = c.version;
        memory[4] = c.build;
        // Words lie in the memory with the high byte first.
        const auto put32 = [&](size_t at, uint32_t v) {
            for (size_t k = 0; k < 4; k++) {
                memory[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
            }
        };
        // In the AS form the top bit set means plus, and the magnitude is stored one too large:
        // 0x40000001 - 1 = 2^30, which is 1.0 with 30 fraction bits. Project 13 adds 4.0 and gets
        // 5.0, project 14 adds 6.6 and gets 7.6.
        put32(1512, 0xC000'0001);  // AS 1.30: 1.0 before the offset
        put32(1694, 0xC000'0001);  // chart 700, focus 1
        memory[2125] = 5;          // chart 400's torvex_h1
        const bool c3 = c.tag == kDistortionCalC3;
        // Focus 3 of the 1000 mm chart: 40 degrees, a Q8.8 word in C3 and a byte in C4, with the
        // driver temperature beside it in C4 (sign set, 3 with a zero fraction, less 32).
        memory[1948] = 40;
        memory[1949] = c3 ? 0 : 0x8D;
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        sDistortionCalData out{};
        ASSERT_EQ(sensor->DistCalDataGet(&out), 0);
        EXPECT_EQ(out.version, c.tag);
        // A build with no known layout is no error: the call still answers 0, and the zero version
        // is what tells the reader that the record is empty.
        if (c.tag == 0) {
            EXPECT_EQ(double{out.temperature}, 0.0);
            continue;
        }
        // 40 x 0.4111 - 9.7984 = 6.6456 degrees. Both layouts must come to the same value,
        // although one stores the 40 as a word and the other as a byte.
        EXPECT_NEAR(double{out.temperature}, 40 * 0.4111 - 9.7984, 1e-9);
        EXPECT_DOUBLE_EQ(double{out.projectConstant}, c.projectConstant);
        if (c3) {
            EXPECT_NEAR(double{out.classic.efl}, c.efl, 1e-6);
            EXPECT_NEAR(double{out.classic.chart[1].focus_pfl[0]}, c.chart2Pfl, 1e-6);
            EXPECT_DOUBLE_EQ(double{out.classic.chart[0].torvex_h1}, c.torvex);
        } else {
            EXPECT_NEAR(out.c4.efl, c.efl, 1e-6);
            EXPECT_NEAR(out.c4.chart[1].focus_pfl[0], c.chart2Pfl, 1e-6);
            EXPECT_FLOAT_EQ(out.c4.chart[0].torvex_h1, static_cast<float>(c.torvex));
            EXPECT_FLOAT_EQ(out.c4.chart[2].focus_temp[2].driver_temp, -29.0f);
        }
    }
    EXPECT_EQ(m_sensor->DistCalDataGet(nullptr), 1);
    EXPECT_EQ(m_sensor->ExtBaseCalDataGet(nullptr), 1);
}

// The printout names each field under its project's prefix, the charts under their distances.
// Each layout's maps decode their number of fields, and the polynomials' fields of 4 and 6
// bytes come from their own places: C3's sixth inverse coefficient is 6 bytes at 1546, its last
// approximate one 4 bytes at 2042, C4's last coefficient 4 bytes at 1650.
TEST(Imx303Distortion, EachLayoutsMapsTakeTheirFieldsFromTheirPlaces) {
    using imx303_nvm::DistortionLayout;
    std::vector<uint8_t> memory(4096, 0);
    const auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), memory.begin() + static_cast<ptrdiff_t>(at));
    };
    // The stored magnitudes are one above the value here too: 0x82000001 is plus 0x02000000 with
    // 24 fraction bits, 2.0. A field read from a neighbouring place or with the wrong width would
    // not give these round numbers.
    put(1546, {0xC0, 0, 0, 0, 0, 1});  // AS 1.46: 1.0
    put(2042, {0x82, 0, 0, 1});        // AS 7.24: 2.0
    put(1650, {0x83, 0, 0, 1});        // 3.0
    struct sCase {
        DistortionLayout layout;
        int project;
        size_t fields;
    };
    // The shared fields come first, then five charts. A chart of project 13 has four torvex fields
    // more than one of project 14, so C3 has 68 + 130 = 198 fields against 178, and C4 has 295
    // against 275. A project or layout without maps decodes nothing.
    const sCase kCases[] = {
        {DistortionLayout::kC3, 13, 68 + 5 * 26}, {DistortionLayout::kC3, 14, 68 + 5 * 22},
        {DistortionLayout::kC4, 13, 40 + 5 * 51}, {DistortionLayout::kC4, 14, 40 + 5 * 47},
        {DistortionLayout::kC4, 12, 0},           {DistortionLayout::kNone, 13, 0},
    };
    for (const sCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.layout) << " P" << c.project);
        sDistortionCalData record{};
        EXPECT_EQ(imx303_nvm::DistortionLoad(memory, c.layout, c.project, record), c.fields);
        if (c.fields == 0) {
            continue;
        }
        if (c.layout == DistortionLayout::kC3) {
            EXPECT_NEAR(double{record.classic.base_inverse_order[5]}, 1.0, 1e-12);
            EXPECT_NEAR(double{record.classic.dynamic_approx_inverse_coef_order[7]}, 2.0, 1e-6);
        } else {
            EXPECT_NEAR(record.c4.dynamic_order[7], 3.0f, 1e-6f);
        }
    }
}

TEST_F(Imx303Test, DistortionPrintoutNamesEveryField) {
    using imx303_nvm::DistortionFieldName;
    using imx303_nvm::DistortionLayout;
    char name[40];
    const struct {
        DistortionLayout layout;
        bool chart;
        size_t index;
        // The index counts within the shared fields or within one chart, as the flag says. Rows 67
        // and 39 are the last shared fields of the two layouts, and 25 and 50 the last of a
        // project 13 chart, so these rows catch a name list that is one too short.
        const char* expected;
    } kNames[] = {
        {DistortionLayout::kC3, false, 8, "base_inverse_order_2"},
        {DistortionLayout::kC3, false, 35, "dynamic_order_14"},
        {DistortionLayout::kC3, false, 67, "dynamic_approx_coef_order_16"},
        {DistortionLayout::kC4, false, 8, "base_inverse_order_0"},
        {DistortionLayout::kC4, false, 39, "dynamic_order_14"},
        {DistortionLayout::kC3, true, 21, "focus5_sensor_temp"},
        {DistortionLayout::kC3, true, 25, "torvex_b2"},
        {DistortionLayout::kC4, true, 22, "focus1_sensor_temp"},
        {DistortionLayout::kC4, true, 31, "focus5_driver_temp"},
        {DistortionLayout::kC4, true, 46, "focus5_coil_temp"},
        {DistortionLayout::kC4, true, 50, "torvex_b2"},
    };
    for (const auto& n : kNames) {
        DistortionFieldName(n.layout, n.chart, n.index, name, sizeof(name));
        EXPECT_STREQ(name, n.expected) << n.index;
    }
    CImageSensorIMX303* sensor = Made();
    m_model->Memory()[1] = 13;
    m_model->Memory()[4] = 0x45;
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    // Made just before the printing call, so that what ModuleInfoGet logs is not among the lines
    // searched. Setting level 100 prints at once.
    kfx::testing::LoggedLines lines(kfx::testing::LoggedLines::kPrints);
    sensor->DbgLevelSet(100);
    for (const char* line : {"\nQK Distortion Data:\n", "    Chart2000:\n",
                             "         qk_dis_chart1000_focus3_sensor_temp = 0.000000\n",
                             "         qk_dis_chart400_torvex_b2 = 0.000000\n"}) {
        EXPECT_NE(lines.Text().find(line), std::string::npos) << line;
    }
}

// The focus printout gives the focus actuator's two peak positions where its calibration was
// read: project 13's offset by 1024, project 14's as read, each from the block that byte 80's bit
// 1 chooses; a blank memory has no calibration and prints none.
TEST_F(Imx303Test, TheFocusPrintoutGivesThePeaksOfTheCalibration) {
    struct sCase {
        uint8_t project;
        uint8_t byte80;
        const char* infinity;  // null: no peak lines
        const char* macro;
    };
    const sCase kCases[] = {
        {13, 0, "QK AF Infinity Down peak (pINFD) 11 bit unsigned DAC:            1124\n",
         "QK AF Macro Up peak (pMCUP) 11 bit unsigned DAC:                 1224\n"},
        {14, 2, "QH AF Infinity Down peak (pINFD) 11 bit unsigned DAC:             300\n",
         "QH AF Macro Up peak (pMCUP) 11 bit unsigned DAC:                  400\n"},
        {0, 0, nullptr, nullptr},
    };
    for (const sCase& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.project));
        CImageSensorIMX303* sensor = Made();
        std::span<uint8_t> memory = m_model->Memory();
        // The last case relies on this: with the whole memory zero there is no calibration to
        // print.
        std::fill(memory.begin(), memory.end(), 0);
        memory[1] = c.project;
        memory[80] = c.byte80;
        // The block starts at 64, or at 89 when bit 1 of byte 80 is set, and the peaks stand 6
        // bytes ahead of it, at 58 or 83. The values differ between the blocks, so reading the
        // wrong one is noticed: 100 + 1024 = 1124 for project 13, 300 unchanged for project 14.
        const size_t peak = c.byte80 != 0 ? 89 - 6 : 64 - 6;
        const uint16_t words[2] = {c.byte80 != 0 ? uint16_t{300} : uint16_t{100},
                                   c.byte80 != 0 ? uint16_t{400} : uint16_t{200}};
        for (size_t k = 0; k < 2; k++) {
            memory[peak + 2 * k] = static_cast<uint8_t>(words[k] >> 8);
            memory[peak + 2 * k + 1] = static_cast<uint8_t>(words[k]);
        }
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        kfx::testing::LoggedLines lines(kfx::testing::LoggedLines::kPrints);
        sensor->DbgLevelSet(104);
        const std::string text = lines.Text();
        // Checked ahead of the case without peaks, where a printout that never ran would pass as
        // well.
        ASSERT_NE(text.find("11 bit unsigned DAC"), std::string::npos) << "the printout ran";
        if (c.infinity == nullptr) {
            EXPECT_EQ(text.find("peak"), std::string::npos) << text;
            continue;
        }
        EXPECT_NE(text.find(c.infinity), std::string::npos) << text;
        EXPECT_NE(text.find(c.macro), std::string::npos) << text;
        EXPECT_LT(text.find(c.macro), text.find("APS_sensor_infinity_temp")) << "before the temps";
    }
}

TEST(Imx303Conversions, FixedPointFormsDecode) {
    using namespace imx303_nvm;
    // Two's complement with the given integer and fraction bits: 0x1800 / 4096 = 1.5, and 0xF800
    // is -2048 / 4096 = -0.5.
    EXPECT_DOUBLE_EQ(ConvertQS(0x1800, 4, 12, 0), 1.5);
    EXPECT_DOUBLE_EQ(ConvertQS(0xF800, 4, 12, 0), -0.5);
    EXPECT_DOUBLE_EQ(ConvertQS(0x0064, 16, 0, 0), 100.0);
    EXPECT_DOUBLE_EQ(ConvertQS(0xFF9C, 16, 0, 0), -100.0);
    // Sign and magnitude, with the top bit set for plus and 1 taken off the magnitude. 0xC001 is
    // +(0x4001 - 1) / 16384 = 1.0. A magnitude of 0 therefore does not give 0: 0x8000 comes out as
    // -1 / 16384.
    EXPECT_DOUBLE_EQ(ConvertAS(0xC001, 1, 14, 1, 0), 1.0);
    EXPECT_DOUBLE_EQ(ConvertAS(0x4001, 1, 14, 1, 0), -1.0);
    EXPECT_DOUBLE_EQ(ConvertAS(0x8000, 1, 14, 1, 0), -1.0 / 16384);
    // The first word gives its low bits and the second its high bits, joined and sign-extended:
    // 0xFF and the upper byte of 0xFE00 make 0xFFFE, which is -2.
    EXPECT_EQ(ConvertWord(0xFF, 8, 0xFE00, 8), -2);
    EXPECT_EQ(ConvertWord(0x1234, 16, 0x5678, 16), 0x12345678);
}

TEST(Imx303Conversions, MapsDecodeInOrderAndStayInsideTheirBuffers) {
    std::array<uint8_t, 16> memory{0xFF, 0xFE, 0xFF, 0x9C, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00};
    // Source offset, size and destination offset lead each entry. The last two overrun on one side
    // each: 14 + 4 = 18 exceeds the 16 bytes of memory, and a value of 4 bytes at 30 exceeds the
    // 32 of the record.
    const sNvmDataMap map[] = {
        {0, 2, 0, 0, 0, 0, 0, 1, 0},    // raw, sign-extended, as unsigned
        {2, 2, 4, 2, 16, 0, 0, 1, 0},   // QS 16.0
        {4, 6, 8, 5, 1, 14, 0, 1, 0},   // AS on all 48 bits, a double
        {14, 4, 16, 0, 0, 0, 0, 1, 0},  // past the memory: skipped
        {0, 2, 30, 0, 0, 0, 0, 1, 0},   // past the record: skipped
    };
    std::array<uint8_t, 32> record{};
    imx303_nvm::ParseDataByMap(memory, record.data(), record.size(), map);
    float f = 0;
    std::memcpy(&f, record.data(), 4);
    // 0xFFFE is extended to 32 bits and then taken as unsigned, 2^32 - 2, before it becomes a
    // float. Read as signed it would be -2.
    EXPECT_FLOAT_EQ(f, 4294967294.0f);
    std::memcpy(&f, record.data() + 4, 4);
    EXPECT_FLOAT_EQ(f, -100.0f);
    double d = 0;
    std::memcpy(&d, record.data() + 8, 8);
    EXPECT_DOUBLE_EQ(d, imx303_nvm::ConvertAS(0x000000004000, 1, 14, 1, 0));
    // The destinations of the two skipped entries keep their zeros; a skipped entry must not stop
    // the ones before it from being decoded.
    EXPECT_EQ(record[16], 0);
    EXPECT_EQ(record[30], 0);
}

}  // namespace

namespace {

// The focus actuator's record by project and version: the chart distances (fixed for project 13,
// measured offsets for 14), the focal length, the peak and start positions with their 1024 bias
// on project 13, and the initial temperatures taken from the fallback word when the first is 0.
TEST_F(Imx303Test, FocusActuatorRecordFollowsTheProjectAndVersion) {
    struct Case {
        const char* name;
        uint8_t project, version, build;
        bool blankInitialTemp;
        int32_t efl;
        float chart0;
        uint16_t infdPeak;
        uint16_t startStep;
        uint32_t mode;
    };
    // Focal lengths are in 1/65536 mm: 0x40000 is 4.0, and 432535 is 6.6 as 432537, less the 2
    // stored for project 14. The last row gives no mode, which leaves it at zero.
    const Case kCases[] = {
        {"project 13, version 12, no focal length", 13, 12, 0x50, false, 0x40000, 400.0f, 1024 + 7,
         1024 + 9, 4},
        {"project 13, version 13, measured focal length", 13, 13, 0x50, true, 0x40100, 400.0f,
         1024 + 7, 1024 + 9, 4},
        {"project 14: measured chart distances", 14, 3, 0x50, false, 432535, 400.0f + 3.0f, 7, 9,
         7},
        {"another project: no positions", 9, 3, 0x50, false, 0, 400.0f, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CImageSensorIMX303* sensor = Made();
        std::span<uint8_t> memory = m_model->Memory();
        const auto put16 = [&](size_t at, uint16_t v) {
            memory[at] = static_cast<uint8_t>(v >> 8);
            memory[at + 1] = static_cast<uint8_t>(v);
        };
        memory[1] = c.project;
        memory[2] = c.version;
        memory[4] = c.build;
        put16(1248, 0x1234);  // APS_West_C0
        put16(1262, 0xFEDC);  // APS_East_C3
        put16(1230, 0x1900);  // fallback initial temperature
        // A zero here stands for a missing value, and the word at 1230 is used instead. Both are
        // degrees in 1/256: 0x1A00 is 26 and the fallback 0x1900 is 25.
        put16(1266, c.blankInitialTemp ? 0 : 0x1A00);
        // Build 80 and later: the focal-length offset in sign and magnitude, bit 7 for plus.
        memory[1843] = c.project == 14 ? 0x00 : 0x81;
        memory[1844] = c.project == 14 ? 0x02 : 0x00;
        put16(964, 0x8301);  // chart 400: sign set, 3 with a zero fraction
        put16(58, 7);        // infinity peak (bit 1 of byte 80 clear: base 64)
        put16(1212, 9);      // focus start step
        memory[1208] = 80;   // module time 80: mode 7 on project 14
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        sApsCalData out{};
        ASSERT_EQ(sensor->ApsCalDataGet(&out), 0);
        EXPECT_EQ(out.west.C[0], 0x1234);
        EXPECT_EQ(out.east.C[3], static_cast<int16_t>(0xFEDC));
        // Both sides share one initial temperature, so the fallback has to reach the west and the
        // east part alike.
        const int16_t initial = c.blankInitialTemp ? 0x1900 : 0x1A00;
        EXPECT_EQ(out.west.ApsInitialTemp, initial);
        EXPECT_EQ(out.east.ApsInitialTemp, initial);
        EXPECT_EQ(out.aps_EFL, c.efl);
        EXPECT_FLOAT_EQ(out.chartDistance[0], c.chart0);
        if (c.project != 14) {
            EXPECT_FLOAT_EQ(out.chartDistance[4], 2000.0f);
        }
        EXPECT_EQ(out.infdPeak, c.infdPeak);
        EXPECT_EQ(out.vcmStartStepDAC, c.startStep);
        EXPECT_EQ(out.cameraModule, c.project);
        EXPECT_EQ(out.cameraVer, c.version);
        EXPECT_EQ(out.controllerVersion, c.mode);
    }
    EXPECT_EQ(m_sensor->ApsCalDataGet(nullptr), 1);
}

// The coil sensitivity, the focal-length ratio that stands in for it before build 64, the
// focal-length model's temperature by build, plant and project, and the two chart distances of
// project 13's early versions.
TEST_F(Imx303Test, FocusActuatorSensitivityAndTemperaturesFollowTheBuild) {
    struct Case {
        const char* name;
        uint8_t project, version, build, plantByte, pflFlag;
        float sensitivity, modelTemp, pflTemp, infinityChart;
    };
    // The sensitivity is 2.0 plus the signed byte at 1214, here -10: in hundredths that gives 1.9,
    // and for build 0x50 in 1/128 it gives 1.921875. The ratio that replaces it on project 14's
    // early build is 0x101000 / 2^20 = 1.00390625.
    const Case kCases[] = {
        {"project 13, version 12, build 0x30: no ratio, PFL from the first word", 13, 12, 0x30, 0,
         0, -0.1f + 2.0f, 25.0f, 25.0f, 1000.0f},
        {"the same with the PFL flag: the second word", 13, 12, 0x30, 0, 253, -0.1f + 2.0f, 25.0f,
         25.5f, 1000.0f},
        {"project 14, build 0x30: the ratio", 14, 3, 0x30, 0, 0, 1.00390625f, 20.5f, 0, 0},
        {"build 0x45, plant 3: the temperature code", 9, 3, 0x45, 3 << 3, 0, -0.1f + 2.0f,
         20 * 0.4111f - 9.7984f, 0, 0},
        {"project 14, build 0x50: the code in 1/128", 14, 3, 0x50, 0, 0, -10 * 2 / 256.0f + 2.0f,
         100 * 0.4111f - 9.7984f, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CImageSensorIMX303* sensor = Made();
        std::span<uint8_t> memory = m_model->Memory();
        const auto put16 = [&](size_t at, uint16_t v) {
            memory[at] = static_cast<uint8_t>(v >> 8);
            memory[at + 1] = static_cast<uint8_t>(v);
        };
        memory[1] = c.project;
        memory[2] = c.version;
        memory[3] = c.plantByte;
        memory[4] = c.build;
        memory[1214] = 0xF6;  // -10
        memory[1469] = 0x00;  // ratio 0x00101000 / 2^20
        memory[1470] = 0x10;
        memory[1471] = 0x00;
        put16(1230, 0x1900);
        // The two candidate words differ by half a degree, 25.0 and 25.5, so the PFL temperature
        // shows which of them the flag byte selected.
        put16(1232, 0x1980);
        // One place read in two ways: as a word in 1/256 it is 20.5 degrees, while build 0x45
        // takes its first byte as the code 20, which is 20 x 0.4111 - 9.7984 = -1.58 degrees.
        put16(1948, 0x1480);  // 20.5 degrees; its first byte is the code 20
        memory[1833] = 100;
        memory[2176] = c.pflFlag;
        put16(1356, 4000);
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        sApsCalData out{};
        ASSERT_EQ(sensor->ApsCalDataGet(&out), 0);
        EXPECT_FLOAT_EQ(out.vcmSensitivity, c.sensitivity);
        EXPECT_FLOAT_EQ(out.aps_EFL_Model_T, c.modelTemp);
        EXPECT_FLOAT_EQ(out.aps_PFL_temp, c.modelTemp);
        EXPECT_FLOAT_EQ(out.aps_PFL_T, c.pflTemp);
        EXPECT_FLOAT_EQ(out.APS_infinity_ChartDistance, c.infinityChart);
    }
}

// The module's own words beyond the shared items, one memory per project and build: the PFL
// point's words, the stabiliser's drive and flag bytes, the plant model with its gaps and its
// split term, the hard stop, the focus range, the sensors' offsets and both focal-length
// measurements.
TEST_F(Imx303Test, FocusActuatorModuleWordsFollowTheProjectAndBuild) {
    struct Case {
        const char* name;
        uint8_t project, version, build, flag2176;
        uint16_t hardStopRef;  // W(2180)
        uint16_t projectWords[4], moduleWord;
        float eflCorrection;
        uint8_t oisFlag;
        float hardStop[3];
        uint16_t focusRange[2];
        int32_t efl, efl2;
        float eflMm, efl2Mm;
    };
    // One memory image serves all rows; just the project, version, build, flag byte and hard stop
    // reference change. A difference between two rows' expectations therefore comes from the
    // driver's choice and not from the data.
    const Case kCases[] = {
        {"project 13, version 12, build 0x30",
         13,
         12,
         0x30,
         0,
         0x1C00,
         {0x4321, 0x8765, 0x0DEF, 0},
         6969,
         1.5f,
         0x5A,
         {100, 30, 28},
         {1280, 2560},
         0x5000,
         0x40000,
         0.3046875f,
         4.00390625f},
        {"project 13, version 22, build 0x50: no reference, the stop's own temperature",
         13,
         22,
         0x50,
         7,
         0,
         {0x4321, 0x8765, 0x0DEF, 0},
         6939,
         0,
         7,
         {100, 30, 30},
         {1280, 2560},
         0x5000,
         0x40000,
         0.3046875f,
         4.00390625f},
        {"project 13, version 13, build 0x30: the focal length measured, no hard stop",
         13,
         13,
         0x30,
         0,
         0x1C00,
         {0x4321, 0x8765, 0x0DEF, 0},
         6969,
         1.5f,
         0x5A,
         {0, 0, 26},
         {1280, 2560},
         327680,
         0,
         0,
         0},
        {"project 14, build 0x30: the second focal length measured",
         14,
         3,
         0x30,
         0,
         0x1C00,
         {0x21, 0x8765, 0xCBA9, 0xEF0D},
         6969,
         1.5f,
         0x5A,
         {100, 30, 26},
         {256, 1536},
         498073,
         432537,
         0,
         0},
        {"project 14, build 0x50",
         14,
         3,
         0x50,
         7,
         0x1C00,
         {0x21, 0x8765, 0xCBA9, 0xEF0D},
         6939,
         0,
         7,
         {100, 30, 26},
         {256, 1536},
         432537,
         0,
         0,
         0},
        {"another project, build 0x45: no hard stop",
         9,
         3,
         0x45,
         0,
         0x1C00,
         {0, 0x8765, 0, 0},
         6969,
         0,
         0x5A,
         {0, 0, 26},
         {1280, 2560},
         0,
         0,
         0,
         0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CImageSensorIMX303* sensor = Made();
        std::span<uint8_t> memory = m_model->Memory();
        const auto put16 = [&](size_t at, uint16_t v) {
            memory[at] = static_cast<uint8_t>(v >> 8);
            memory[at + 1] = static_cast<uint8_t>(v);
        };
        memory[1] = c.project;
        memory[2] = c.version;
        memory[4] = c.build;
        const uint16_t pfl[6] = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x1900};
        const size_t pflAt[6] = {1236, 1238, 1224, 1226, 1242, 1230};
        for (size_t k = 0; k < 6; k++) {
            put16(pflAt[k], pfl[k]);
        }
        put16(1266, 0x1A00);  // initial temperature, 26 degrees
        memory[1445] = 0x12;
        memory[1446] = 0x34;
        put16(1270, 0x11);
        put16(1278, 0x22);
        put16(1286, 0x33);
        put16(1394, 0x44);
        put16(1396, 0x66);
        put16(1398, 0x55);
        put16(1400, 0x77);
        put16(1406, 0x1280);
        put16(1408, 0xFF00);  // whole units of an unsigned word: 255
        // Project 13 takes 0x4321 and 0x8765 low byte first but its third word, 0x0DEF, high byte
        // first from the last pair. Project 14 takes just the byte 0x21 and then three words low
        // byte first. Another project gets the second word alone.
        const uint8_t little[8] = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0x0D, 0xEF};
        std::copy(std::begin(little), std::end(little), memory.begin() + 1200);
        memory[900] = 0x39;  // 6969, little-endian
        memory[901] = 0x1B;
        put16(1832, 0x8002);  // AS 15.16: +2 and (0x4001 - 1) / 2^16
        put16(1834, 0x4001);
        put16(1852, 0x0003);  // sign clear: -3
        put16(1854, 0x0001);
        put16(1872, 0x8001);  // +1.5, also the focal-length correction
        put16(1874, 0x8001);
        // The sum shares its high word: with the low word at 1894 it is +1, and with the one at
        // 1914 instead it is 0x8001C001, which is 0x1C000 / 65536 = 1.75.
        put16(1892, 0x8001);  // +1, and +1.75 with the word at 1914
        put16(1894, 0x0001);
        put16(1914, 0xC001);
        put16(2118, 0x6000);  // QS 2.14 e8: 1.5 / 256
        put16(2120, 0xF800);  // QS 4.12: -0.5
        memory[2176] = c.flag2176;
        memory[1223] = 0x5A;
        put16(2178, 100);
        put16(2180, c.hardStopRef);
        // The reference temperature is this word on project 13, 28 degrees in version 12. Where it
        // is 0, as in the version 22 row, the stop's own 30 degrees stand in. The other rows
        // expect the module's initial temperature, 26.
        put16(2184, 0x1E00);
        put16(2194, 0x0040);  // 10.6: 1
        put16(2196, 0x4000);  // 2.14: 1
        put16(2198, 0x0010);  // 12.4 e20
        put16(2200, 0x0004);  // 14.2 e30
        put16(2202, 0xFF80);  // 8.8: -0.5
        put16(2204, 0x0180);  // 8.8: 1.5
        put16(2232, 0x0200);
        put16(2234, 0x0400);  // 6.10: 1
        // The term's two halves are not neighbours: the high byte is here and the low byte is
        // 2239, the second byte of the word written at 2238. The 0xEE between them would spoil the
        // result if the two were read as one word.
        memory[2236] = 0x10;  // with byte 2239: 4.12 e10 of 0x1000
        memory[2237] = 0xEE;  // not part of it
        put16(2238, 0x0800);  // 6.10 e20: 2
        put16(2240, 0x0400);
        put16(2254, 0x3000);  // 4.12: 3
        put16(2288, 0x2000);  // 1.15: 0.25
        put16(2292, 0xC000);  // -0.5
        put16(2304, 0x4000);  // 0.5
        put16(2208, 0x1234);
        put16(2216, 0x0280);
        put16(2256, 0xFFFE);
        put16(2264, 0x0040);
        put16(2272, 0x0101);
        put16(2274, 0x0202);
        put16(2280, 0x0100);
        put16(2282, 0xFF00);
        put16(2352, 0x0100);
        put16(2354, 0x0600);
        // 0x4000 + 0x1000 = 0x5000, or 0.3125 mm in 1/65536. The fine part counts in 1/32768: -256
        // takes off 0.0078125 and leaves 0.3046875. For the second length the blank coarse value
        // gives 4.0, and 128 adds 0.00390625.
        memory[1352] = 0x01;  // first focal length: 1 << 14 | 0x10 << 8
        memory[1353] = 0x10;
        put16(1350, 0xFF00);  // fine part -256
        put16(2244, 0x0080);  // second: blank coarse value, fine part 128
        // Where the focal length is measured, this 1.0 is added to the project's offset: 5.0 x
        // 65536 = 327680 for project 13 and 7.6 x 65536 = 498073 for project 14.
        put16(1512, 0xC000);  // AS 1.30, sign and integer set: 6.6 + 1
        put16(1514, 0x0001);
        put16(1722, 0x8000);  // sign set: 6.6
        put16(1724, 0x0001);
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        sApsCalData out{};
        ASSERT_EQ(sensor->ApsCalDataGet(&out), 0);

        for (size_t k = 0; k < 6; k++) {
            EXPECT_EQ(out.pflSensorWords[k], pfl[k]) << k;
        }
        // Each drive byte fills both halves of its word, and the byte at the higher address comes
        // first.
        EXPECT_EQ(out.oisDriveWords[0], 0x3434);
        EXPECT_EQ(out.oisDriveWords[1], 0x1212);
        // The record's order is not the memory's: 1398 comes ahead of 1396. The words at 1406 and
        // 1408 keep their whole part alone, 0x1280 as 0x12 and 0xFF00 as 255, which a signed
        // reading would turn into -1.
        const int16_t adc[9] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x12, 0x66, 0x77, 255};
        for (size_t k = 0; k < 9; k++) {
            EXPECT_EQ(out.adcModelWords[k], adc[k]) << k;
        }
        for (size_t k = 0; k < 4; k++) {
            EXPECT_EQ(out.projectWords[k], c.projectWords[k]) << k;
        }
        EXPECT_EQ(out.moduleWord, c.moduleWord);
        EXPECT_FLOAT_EQ(out.eflCorrection, c.eflCorrection);
        EXPECT_FLOAT_EQ(out.actuatorQs[0], 1.5f / 256);
        EXPECT_FLOAT_EQ(out.actuatorQs[1], -0.5f);
        EXPECT_EQ(out.oisFlagByte, c.oisFlag);
        // The zeros at 4, 5, 12, 13 and 15 are places the memory does not fill. Entries 6 and 7
        // come from 2204 and 2202, in reverse order.
        const float model[16] = {1,    1,    0x1p-20f, 0x1p-30f, 0, 0, 1.5f,     -0.5f,
                                 2.0f, 1.0f, 0x1p-10f, 0x1p-19f, 0, 0, 0x1p-10f, 0};
        for (size_t k = 0; k < 16; k++) {
            EXPECT_FLOAT_EQ(out.actuatorModel[k], model[k]) << k;
        }
        EXPECT_FLOAT_EQ(out.actuatorModelExt[4], 0.5f);
        EXPECT_FLOAT_EQ(out.actuatorModelExt[6], -0.5f);
        EXPECT_FLOAT_EQ(out.actuatorModelExt[14], 0.25f);
        EXPECT_FLOAT_EQ(out.actuatorModelExt[16], 3.0f);
        EXPECT_EQ(out.actuatorWord0, 0x1234);
        EXPECT_FLOAT_EQ(out.actuatorValue0, 2.5f);
        EXPECT_EQ(out.actuatorWord1, 0x0101);
        EXPECT_EQ(out.actuatorWord2, 0x0202);
        EXPECT_FLOAT_EQ(out.actuatorValue1, 1.0f);
        EXPECT_FLOAT_EQ(out.actuatorValue2, -1.0f);
        EXPECT_EQ(out.actuatorWord3, -2);
        EXPECT_FLOAT_EQ(out.actuatorValue3, 0.25f);
        EXPECT_FLOAT_EQ(out.hardStopPosition, c.hardStop[0]);
        EXPECT_FLOAT_EQ(out.hardStopTemp, c.hardStop[1]);
        EXPECT_FLOAT_EQ(out.hardStopRefTemp, c.hardStop[2]);
        // The stored 0x0100 and 0x0600 are 256 and 1536. Project 14 takes them as they are; the
        // other rows add the bias of 1024, the project without positions included.
        EXPECT_EQ(out.focusRangeDAC[0], c.focusRange[0]);
        EXPECT_EQ(out.focusRangeDAC[1], c.focusRange[1]);
        const float offsets[5] = {2.25f, -3.0f, 1.5f, 1.0f, 1.75f};
        for (size_t k = 0; k < 5; k++) {
            EXPECT_FLOAT_EQ(out.apsOffset[k], offsets[k]) << k;
        }
        EXPECT_EQ(out.aps_EFL, c.efl);
        EXPECT_EQ(out.aps_EFL2, c.efl2);
        if (c.project == 14 && c.build < 80) {
            EXPECT_EQ(out.EFL, c.efl);
        }
        EXPECT_FLOAT_EQ(out.aps_EFL_mm, c.eflMm);
        EXPECT_FLOAT_EQ(out.aps_EFL2_mm, c.efl2Mm);
    }
}

// Module data from the host that ends before the record's last field, and a blank memory, give
// no record at all.
TEST_F(Imx303Test, ShortOrBlankMemoryHasNoFocusActuatorRecord) {
    struct Case {
        const char* name;
        uint32_t length;
        uint8_t project;
    };
    const Case kCases[] = {
        {"host data short of the record", imx303_nvm::kApsExtent - 1, 13},
        {"blank memory", 4096, 0x00},
        {"erased memory", 4096, 0xFF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Header and data lie in one piece, the data directly behind the header, as the driver
        // expects them from the host. The vector and the bus are declared ahead of the driver,
        // which is given pointers to both, and so outlive it.
        std::vector<uint8_t> block(sizeof(sSensorModuleDeviceData) + c.length);
        sSensorModuleDeviceData header{};
        header.sensorId = 0x303;
        header.fakeEnable = 1;
        header.length = c.length;
        std::memcpy(block.data(), &header, sizeof(header));
        // Apart from the version, the project byte is the only one set in the data, so 0x00 and
        // 0xFF there are what mark the blank and the erased memory. The first row has a valid
        // project and fails by its length, one byte short.
        block[sizeof(header) + 1] = c.project;
        block[sizeof(header) + 2] = 12;
        CSMBusControllerDummy bus("placeholder", nullptr);
        CImageSensorIMX303 sensor("CH0Sensor", nullptr, &bus,
                                  reinterpret_cast<const sSensorModuleDeviceData*>(block.data()),
                                  false);
        // The result is left unchecked: the test asks what the record does afterwards, whether or
        // not this memory was accepted.
        sensor.ModuleInfoGet();
        sApsCalData out{};
        EXPECT_EQ(sensor.ApsCalDataGet(&out), 1);
        EXPECT_EQ(out.aps_EFL, 0);
    }
}

// The temperature reading is taken in fractions of a degree; a stopped sensor answers the last.
TEST_F(Imx303Test, TemperatureIsReadInFractionsOfADegree) {
    CImageSensorIMX303* sensor = Loaded(sim::camera::kImx303Profile);
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    // 100 x 105 / 254 - 9 = 32.34 degrees. An integer division would give 32, so the comparison
    // below also guards the fraction.
    m_model->Poke(0x0129, 100);
    const float before = sensor->SensorTemperatureReadGet();
    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), 100 * 105 / 254.0f - 9);
    ASSERT_EQ(sensor->StreamingStop(), 0);
    // The register changes after the stream has stopped. A driver that still read it would answer
    // 73.68 degrees and not the 32.34 kept from the stream.
    m_model->Poke(0x0129, 200);
    EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), 100 * 105 / 254.0f - 9);
    EXPECT_NE(before, 100 * 105 / 254.0f - 9);
}

}  // namespace
