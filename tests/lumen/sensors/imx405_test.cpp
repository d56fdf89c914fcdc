// The IMX405 driver found, programmed and streamed against the sensor model.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/records/sDualColorReCalData.h"
#include "camera/sensors/IMX405/CImageSensorIMX405.h"
#include "camera/sensors/data/imx405_settings.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/lumen/sensors/nvm_bits.h"
#include "tests/lumen/sensors/sensor_fixture.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;

// Drives the sensor driver against a register-level model: a test probes, usually reads the module
// information and applies a configuration, then checks return codes, model registers and the
// timing of simulated frames. Module memory tests fill the model's memory before the probe,
// because the driver decodes its own copy of it. System configuration tests build a block in
// memory and hand it to the parser, then read the records back through the getters. This clock, in
// pixels per second, turns line lengths into time for the frame period checks.
constexpr uint64_t kPixelClock = 1'020'000'000;

class Imx405Test : public sensor_rig::ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        Chip(sim::camera::kImx405Profile, 0x10);
    }

    CImageSensorIMX405* Probe() {
        return Found<CImageSensorIMX405>(&CImageSensorIMX405::IsAttached);
    }
    // Follows the order the driver is used in here: probe, module information, configuration.
    // Tests that inspect module memory or a declined probe call Probe themselves instead.
    CImageSensorIMX405* Configured(int config) {
        CImageSensorIMX405* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        EXPECT_EQ(sensor->ConfigSet(config), 0);
        return sensor;
    }

    // Reads the margin through the pointer at each call, so a test can change its variable between
    // two updates without registering the callback again.
    static uint32_t Margin(void* user, eDeviceI2CUpdateType) {
        return *static_cast<uint32_t*>(user);
    }
};

TEST_F(Imx405Test, ProbeFindsTheSensorAndDeclinesOthers) {
    CImageSensorIMX405* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x405u);
    EXPECT_EQ(sensor->ConfigCountGet(), 9u);
    EXPECT_EQ(sensor->DataSizeGet(), 6144u);
    EXPECT_TRUE(m_model->Powered());
}

TEST_F(Imx405Test, ProbeDeclinesAndLowersTheRails) {
    struct Case {
        const char* what;
        ImageSensor::Fault fault;
        const sim::camera::ImageSensorProfile* chip;
    };
    const Case cases[] = {
        {"no acknowledge", ImageSensor::Fault::NoAcknowledge, &sim::camera::kImx405Profile},
        {"another chip", ImageSensor::Fault::None, &sim::camera::kImx403Profile},
        {"module memory never ready", ImageSensor::Fault::PageNotReady,
         &sim::camera::kImx405Profile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageSensor chip(m_clock, *c.chip, m_board.Supplies(), &m_board.Clock());
        chip.FaultSet(c.fault);
        m_bus->Attach(0x10, chip);
        EXPECT_EQ(Probe(), nullptr);
        // A declined probe must leave no rail up, and its failed transfers must not show in the
        // bus's error count, since finding no sensor is an ordinary outcome.
        EXPECT_FALSE(m_board.AnyHigh());
        EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
        m_bus->ErrorCountClear();
    }
}

TEST_F(Imx405Test, EachConfigurationStreamsAtItsFramePeriod) {
    CImageSensorIMX405* sensor = Configured(0);
    for (int config = 0; config < 9; config++) {
        SCOPED_TRACE(config);
        const sCImageSensorConfig& entry = imx405::IMX405_Configs[static_cast<size_t>(config)];
        ASSERT_EQ(sensor->ConfigSet(config), 0);
        EXPECT_EQ(m_model->PeekBE(0x0178, 2), entry.width);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        // Earlier configurations have left frames in the list. Requiring two more than this count
        // makes sure that the last two, whose starts are subtracted below, both belong to the
        // current configuration.
        const size_t before = m_model->frames().size();
        Frames(3);
        const auto& frames = m_model->frames();
        ASSERT_GE(frames.size(), before + 2);
        const double period =
            static_cast<double>(frames[frames.size() - 1].start - frames[frames.size() - 2].start);
        // Nanoseconds per line: 4712 pixels at 1.02 GHz take about 4620 ns. One line is also the
        // tolerance of both period checks.
        const double line = entry.lineLength * 1e9 / static_cast<double>(kPixelClock);
        EXPECT_NEAR(period, line * entry.frameLength, line);
        // The driver answers in microseconds and the model's clock counts nanoseconds, hence the
        // factor of 1000.
        EXPECT_NEAR(sensor->FrameTimeGet() * 1000.0, period, line);
        sensor->StreamingStop();
    }
    // The table's indices run from 0 to 8, so 9 is the first one past its end and is refused.
    EXPECT_EQ(sensor->ConfigSet(9), 1);
}

TEST_F(Imx405Test, ConfigurationTwoReadsItsRowsAndTrainsTheLink) {
    CImageSensorIMX405* sensor = Configured(2);
    EXPECT_EQ(m_model->PeekBE(0x0164, 2), 0x0190u);
    EXPECT_EQ(m_model->PeekBE(0x0166, 2), 0x0AD7u);
    // Both end rows count: 0x0190 is 400 and 0x0AD7 is 2775, and 2775 - 400 + 1 is 2376.
    EXPECT_EQ(sensor->ReadoutRowsGet(), 2376u);
    EXPECT_EQ(m_model->PeekBE(0x0528, 2), 31050u) << "index 0 of the rate table";
    EXPECT_EQ(m_model->Peek(0x0550), 1);
    // 4712 pixels at 1020 MHz last about 4.62 us, which is 55.4 ticks of 12 MHz. The register
    // takes the next whole tick, 56.
    EXPECT_EQ(m_model->Peek(0x0347), 56) << "one 4712-pixel line of the 12 MHz clock";
    m_model->ClearLog();
    EXPECT_EQ(sensor->ReadOutSizeSet(false, 0, 0, 0, 0, 0, false), 0);
    EXPECT_TRUE(m_model->log().empty()) << "the same rows again send nothing";

    EXPECT_EQ(sensor->FullLinkTraining(), 0);
    EXPECT_EQ(m_model->Peek(0x0511), 0x82);
    // Set after a training that succeeded, so the second call has to judge the link afresh and
    // cannot answer from the earlier result.
    m_model->FaultSet(ImageSensor::Fault::LinkNeverTrains);
    EXPECT_NE(sensor->FullLinkTraining(), 0) << "an untrained link is no success";
}

TEST_F(Imx405Test, ExposureAndGainLandAsTheDriverReports) {
    CImageSensorIMX405* sensor = Configured(0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    // An exposure is counted in pixels: whole lines of 4712 plus a fine part of 6128. Taking off
    // the fine part and dividing by the line length gives the 1000 lines expected in the register.
    const uint32_t exposure = 1000 * 4712 + 6128;
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(3608, exposure), 0);
    ASSERT_EQ(sensor->AnalogGainUpdate(1000), 0);
    ASSERT_EQ(sensor->DigitalGainUpdate(4096), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 1000u);
    // The gain is in 1/256 steps and the code is 256 - 65536 / gain: for 1000 that is 190.5, cut
    // to 190.
    EXPECT_EQ(m_model->Peek(0x0149), 190);
    // 4096 is 0x1000, whose low byte would be 0. The 255 read here fits a gain held at 4095, or
    // 0x0FFF.
    EXPECT_EQ(m_model->Peek(0x014B), 255);
    Frames(3);
    const ImageSensor::Frame& frame = m_model->frames().back();
    EXPECT_EQ(frame.coarseLines, 1000u);
    EXPECT_EQ(frame.analogGainCode, 190);
    // 24976 is four lines of 4712 plus the fine part of 6128.
    EXPECT_EQ(sensor->SensorShutterValueQuery(0), 24976u);
    EXPECT_EQ(sensor->MinEITGet(6), 16856u);

    struct Case {
        uint32_t frameLength, exposure, lines;
    };
    // The small inputs guard unsigned subtraction: 100 - 6128 and 10 - 32 would both wrap to huge
    // counts, yet each case must end at 2 lines. In the second case 3608 - 32 is 3576, already
    // even. The last one needs more than 65535 lines, so it also shows that all three register
    // bytes are used.
    const Case cases[] = {
        {3608, 100, 2},                         // below the fine integration: shortest, not longest
        {3608, 0xFFFFFFFF, (3608 - 32) & ~1u},  // beyond the frame: the margin holds
        {10, 1'000'000'000, 2},                 // a frame shorter than the margin
        {216468, 0xFFFFFFFF, 216436},           // 1 fps: no 16-bit cap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameLength);
        ASSERT_EQ(sensor->ExposureWithTotalVUpdate(c.frameLength, c.exposure), 0);
        EXPECT_EQ(m_model->PeekBE(0x014D, 3), c.lines);
    }
    ASSERT_EQ(sensor->AnalogGainUpdate(200), 0);
    EXPECT_EQ(m_model->Peek(0x0149), 0) << "below unity: unity";
}

// The second exposure goes out with its frame length whenever there is one, the frame length
// under 0x3FFFF; a frame length set alone goes out as it is.
TEST_F(Imx405Test, FrameWritesTakeTheSecondExposureAndTheFrameLengthAsGiven) {
    CImageSensorIMX405* sensor = Configured(4);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    // Comes out as exactly 100 lines once the fine part of 6128 is taken off, which is the count
    // expected in the second exposure's register.
    const uint32_t hundredLines = 100 * 4712 + 6128;
    struct Case {
        uint32_t second, secondExposure;
        bool written;
        uint32_t secondRegister;
    } const cases[] = {
        {1001, hundredLines, true, 1001},
        {0, hundredLines, true, 0},
        {0x40001, hundredLines, true, 1},
        {1001, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.second << " " << c.secondExposure);
        // Plants a value that no case expects in the top byte, so a register left over from the
        // previous case cannot pass for a fresh write. The log is cleared afterwards to hold the
        // driver's writes alone.
        m_model->Poke(0x018D, 0xAA);
        m_model->ClearLog();
        ASSERT_EQ(sensor->ExposureWithTotalVUpdate(7216, c.second, hundredLines, c.secondExposure),
                  0);
        EXPECT_EQ(m_model->LastWrite(0x0195).has_value(), c.written);
        EXPECT_EQ(m_model->LastWrite(0x018D).has_value(), c.written);
        if (c.written) {
            EXPECT_EQ(m_model->PeekBE(0x0195, 3), 100u);
            EXPECT_EQ(m_model->PeekBE(0x018D, 3), c.secondRegister);
        }
        // The main frame length goes out in each case, whether or not the second exposure does.
        EXPECT_EQ(m_model->PeekBE(0x0155, 3), 7216u);
    }
    // An odd length on purpose: 3609 must not be rounded to an even number, unlike the answers of
    // FrameSizeQuery for 7217.
    ASSERT_EQ(sensor->TotalVSizeSet(3609), 0);
    EXPECT_EQ(m_model->PeekBE(0x0155, 3), 3609u);
    EXPECT_EQ(sensor->TotalVGet(), 3609u);
    // While SIFR runs, a digital gain reaches the second exposure at code 0 too.
    sensor->SifrSkipRatioSet(2);
    // The expected code is 0, so the register is first made non-zero; otherwise a missing write
    // would look like a correct one.
    m_model->Poke(0x0193, 0xAA);
    ASSERT_EQ(sensor->DigitalGainUpdate(4), 0);
    EXPECT_EQ(m_model->Peek(0x014B), 0);
    EXPECT_EQ(m_model->Peek(0x0193), 0);
}

// The IMX405's second common black level is the two bytes after its first, unsigned.
TEST_F(Imx405Test, SecondCommonBlackLevelIsUnsigned) {
    CImageSensorIMX405* sensor = Configured(0);
    // The same three bytes are planted at both addresses, so the test holds whichever one the
    // driver picks for the model's revision.
    for (const uint16_t base : {0x04B5, 0x0471}) {  // by revision
        m_model->Poke(base, 0x01);
        m_model->Poke(static_cast<uint16_t>(base + 1), 0xFF);
        m_model->Poke(static_cast<uint16_t>(base + 2), 0xF0);
    }
    int first[5] = {}, second[5] = {};
    sensor->ReadBlackLevel(first, second, false, false, true);
    // The bytes 0xFF and 0xF0 at base + 1 and base + 2 join to 0xFFF0, or 65520. Read as signed 16
    // bits they would give -16.
    EXPECT_EQ(second[4], 0xFFF0);
}

TEST_F(Imx405Test, RefusedGainIsSentAgain) {
    CImageSensorIMX405* sensor = Configured(0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    // With a margin of 0 the bus turns the update down. The driver must not remember 512 as
    // applied then, or the second call would find nothing to change and register 0x0149 would
    // never reach 128.
    uint32_t margin = 0;
    m_bus->RegisterVBlankMargin(&Margin, &margin);
    EXPECT_NE(sensor->AnalogGainUpdate(512), 0);
    margin = 0xFFFFFFFF;
    EXPECT_EQ(sensor->AnalogGainUpdate(512), 0);
    // 256 - 65536 / 512 is 128.
    EXPECT_EQ(m_model->Peek(0x0149), 128);
}

TEST_F(Imx405Test, FrameRateAndLinkRate) {
    CImageSensorIMX405* sensor = Configured(0);
    // The rate is in 1/256 frames per second, so 7672 is about 29.97. The frame length follows as
    // 1020000000 * 256 / (4712 * 7672), about 7223.1, cut to 7223.
    EXPECT_EQ(sensor->FrameRateSet(7672), 7672u);
    EXPECT_EQ(sensor->TotalVGet(), 7223u);
    // Frame sizes come out even: the flag chooses whether the odd 7217 goes up to 7218 or down to
    // 7216.
    EXPECT_EQ(sensor->FrameSizeQuery(7217, true), 7218u);
    EXPECT_EQ(sensor->FrameSizeQuery(7217, false), 7216u);

    EXPECT_EQ(sensor->MipiFreqConfigSet(3000), 1);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    // Five percent of 31050 is 1552.5, so 31200 lies inside the window, while 33000 and 3000 fall
    // outside it and answer 1.
    EXPECT_EQ(sensor->MipiFreqConfigSet(31200), 0) << "within 5 % of 31050";
    EXPECT_EQ(m_model->PeekBE(0x0528, 2), 31200u);
    EXPECT_EQ(sensor->MipiFreqConfigSet(33000), 1);
    // 0xFFFF lies far outside that window and is accepted all the same. It leaves 0x0550 at 0,
    // where configuring a table rate sets it to 1.
    EXPECT_EQ(sensor->MipiFreqConfigSet(0xFFFF), 0);
    EXPECT_EQ(m_model->Peek(0x0550), 0);
    EXPECT_EQ(sensor->SensorHsOutputLevelSet(410), 1);
    EXPECT_EQ(sensor->SensorHsOutputLevelSet(425), 0);
}

// A module memory of the fixed layout: serial number, lens shading and defects.
TEST_F(Imx405Test, ModuleMemoryIsReadAndDecoded) {
    auto memory = m_model->Memory();
    std::fill(memory.begin(), memory.end(), 0);
    memory[32] = 3;
    // The build number is stored high byte first: 0x12 then 0x34 must read as 0x1234.
    memory[37] = 0x12;
    memory[38] = 0x34;
    const uint8_t serial[] = {0x02, 0xDF, 0xF1, 0x98, 0x93, 0xB2, 0xB3, 0x21, 0x91, 0x39, 0xB6};
    std::copy(std::begin(serial), std::end(serial), memory.begin() + 39);
    // A valid 15 x 11 block of version 1 at 192, and an invalid one at 1280.
    memory[192] = 0x07;
    // 660 is 15 * 11 * 4 bytes, placed after the block's four header bytes. Each byte holds its
    // own index modulo 256, so grid[10] being 10 proves that the copy starts behind the header.
    for (size_t i = 0; i < 660; i++) {
        memory[192 + 4 + i] = static_cast<uint8_t>(i);
    }
    // Group 4: two single pixels.
    memory[3588] = 2;
    sensor_rig::BitWriter bits(memory, 3595);
    // Stored positions carry an offset of 8 on the column and 44 on the row, with the row in the
    // low 12 bits. The driver has to take both offsets off again to reach column 208, row 128.
    bits.Put((208 + 8) << 12 | (128 + 44), 25);
    bits.Put((108 + 8) << 12 | (2128 + 44), 25);

    CImageSensorIMX405* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    EXPECT_EQ(0, std::memcmp(sensor->DataGet(), memory.data(), 6144));
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_STREQ(info.module.moduleSerialNumString, "123456789ABCDEFGS");
    EXPECT_EQ(info.module.moduleBuild, 0x1234);
    EXPECT_EQ(info.hostValueD, 230u);
    uint8_t columns = 0;
    uint8_t rows = 0;
    uint16_t size = 0;
    sensor->PerModuleLSCInfoGet(&columns, &rows, &size);
    EXPECT_EQ(sensor->LscBlockGet(), 192u);
    EXPECT_EQ(columns, 15);
    EXPECT_EQ(rows, 11);
    EXPECT_EQ(size, 660);
    std::array<uint8_t, 884> grid{};
    // Starts at 1 so that the 0 checked below must have been written by the call.
    uint8_t valid = 1;
    sensor->PerModuleLSCGet(&valid, grid.data(), nullptr, nullptr);
    EXPECT_EQ(valid, 0) << "the block's CRC byte is 0";
    EXPECT_EQ(grid[10], 10);

    sCImageSensorStaticDefecTableInfo table{};
    uint32_t count = 0;
    ASSERT_EQ(sensor->StaticDefectTableGet(0, &table, &count, nullptr), 0);
    // Two pixels take three entries. Rows are packed modulo 2048 above a 13-bit column, so a
    // marker of 0xFFFFFF separates rows from 2048 on: row 2128 follows it as 80, with column 108.
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(table.table[0], (128u << 13 | 208u));
    EXPECT_EQ(table.table[1], 0xFFFFFFu);
    EXPECT_EQ(table.table[2], ((2128u % 2048) << 13 | 108u));
}

TEST_F(Imx405Test, BlankModuleMemoryGivesNoDefectsAndAnInvalidSerial) {
    auto memory = m_model->Memory();
    std::fill(memory.begin(), memory.end(), 0xFF);
    CImageSensorIMX405* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    sensor->ModuleInfoGet();
    // Memory full of 0xFF is not a valid serial number, so the answer is non-zero and not a string
    // made of noise.
    EXPECT_NE(sensor->getSensorSerialNumString(), 0);
    uint32_t count = 0;
    // A null table is accepted: the caller can ask for the count alone.
    ASSERT_EQ(sensor->StaticDefectTableGet(0, nullptr, &count, nullptr), 0);
    EXPECT_LE(sensor->DefectsGet().size(), 500u) << "counts past the list are cut";
}

// The focus actuator's record from the actuator block (976) and the optics block (158); a blank
// memory gives none.
TEST_F(Imx405Test, FocusActuatorRecordFromTheModuleMemory) {
    auto memory = m_model->Memory();
    std::fill(memory.begin(), memory.end(), 0);
    memory[34] = 0x22;       // project
    memory[976 + 2] = 0x34;  // bottom stop, little-endian
    memory[976 + 3] = 0x12;
    const uint8_t four[] = {0x00, 0x00, 0x80, 0x40};  // 4.0f
    std::copy(std::begin(four), std::end(four), memory.begin() + 158 + 4);
    memory[158 + 0] = 0x90;  // chart 400, little-endian
    memory[158 + 1] = 0x01;
    memory[158 + 12] = 0x00;  // 1.5 in half precision
    memory[158 + 13] = 0x3E;
    CImageSensorIMX405* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    sApsCalData record{};
    ASSERT_EQ(sensor->ApsCalDataGet(&record), 0);
    EXPECT_EQ(record.cameraModule, 0x22);
    EXPECT_EQ(record.Bottom_endStop_DAC, 0x1234);
    // The focal length is kept in 16.16 fixed point: 4.0 * 65536 is 0x40000.
    EXPECT_EQ(record.EFL, 0x40000);
    // 0x3E00 in half precision has exponent 15, a factor of 1, and mantissa 0x200 of 0x400, so it
    // is 1 + 0.5.
    EXPECT_FLOAT_EQ(record.EFL_Temp_Delta, 1.5f);
    EXPECT_FLOAT_EQ(record.aps_EFL_Model_T, 1.5f);
    EXPECT_EQ(record.eflTempAWhole, 1);
    EXPECT_FLOAT_EQ(record.APS_infinity_ChartDistance, 400.0f);
    EXPECT_EQ(record.controllerVersion, 23u);
    EXPECT_FLOAT_EQ(record.aps_EFL_Model_T, 1.5f);
    EXPECT_EQ(sensor->ApsCalDataGet(nullptr), 1);

    std::fill(memory.begin(), memory.end(), 0xFF);
    // A second probe gives a new driver that sees the blank memory. From here on the test goes
    // through m_sensor, because the earlier local pointer belongs to the previous one.
    ASSERT_NE(Probe(), nullptr);
    m_sensor->ModuleInfoGet();
    EXPECT_EQ(m_sensor->ApsCalDataGet(&record), 1);
}

// A system-configuration block: the 36-byte header with the image's length at byte 32, then the
// image with its record table. Record 3 (mounting model 1, a first position of 1, 2, 3) at 40 and
// record 4 (a focal length of 4, a second value of 2) at `record4`.
std::vector<uint8_t> FaccfgBlock(uint8_t revision, uint16_t record4, uint32_t declared = 400) {
    constexpr size_t kHeader = 36;
    // The image is 400 bytes whatever the header declares, which lets a caller pass 401 and get a
    // block shorter than its own length field.
    std::vector<uint8_t> block(kHeader + 400);
    for (size_t k = 0; k < 4; k++) {
        block[32 + k] = static_cast<uint8_t>(declared >> (8 * k));
    }
    uint8_t* d = block.data() + kHeader;
    d[2] = revision;
    // The image keeps 16-bit offsets of its records, low byte first: record 3 at bytes 22 and 23,
    // record 4 at 26 and 27. Record 1, at 18 and 19, stays 0 unless a test fills it in.
    d[22] = 40;
    d[26] = static_cast<uint8_t>(record4);
    d[27] = static_cast<uint8_t>(record4 >> 8);
    uint8_t* t3 = d + 40;
    t3[11] = 1;
    // These are 24-bit floats, low byte first: a sign bit, seven exponent bits biased by 63 and 16
    // mantissa bits. For 3, 0x408000 has exponent 64, a factor of 2, and mantissa one half, so 2 *
    // 1.5.
    const uint8_t one[] = {0, 0, 0x3F};
    const uint8_t two[] = {0, 0, 0x40};
    const uint8_t three[] = {0, 0x80, 0x40};
    std::copy(std::begin(one), std::end(one), t3 + 12);
    std::copy(std::begin(two), std::end(two), t3 + 15);
    std::copy(std::begin(three), std::end(three), t3 + 18);
    // Record 4 is 273 bytes long. At 120 it ends at 393 and fits, while at 300 it would end at
    // 573, so just its offset is stored and the image is left without the contents.
    if (record4 + 273u <= 400u) {
        uint8_t* t4 = d + record4;
        const uint8_t four[] = {0x00, 0x00, 0x80, 0x40};
        std::copy(std::begin(four), std::end(four), t4 + 11);
        std::copy(std::begin(two), std::end(two), t4 + 24);
    }
    return block;
}

// Copies the bytes out because the tested offsets, such as 4 and 20, are not multiples of 8, so a
// direct double access there could be misaligned.
double DoubleAt(const void* record, size_t offset) {
    double value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(value));
    return value;
}

// The system configuration's records by layout: converted whole, or refused as not available.
TEST_F(Imx405Test, FactoryConfigurationRecordsByLayout) {
    struct Case {
        const char* name;
        uint8_t revision;
        uint16_t record4;
        uint32_t declared;
        int parsed, extBase, distortion;
    };
    // The last three numbers are the expected answers, 0 for success. The rows separate two kinds
    // of refusal: a bad length fails the parse itself, while an unsupported revision parses but
    // leaves neither record available, and a record 4 out of bounds does not take record 3 down
    // with it.
    const Case kCases[] = {
        {"both records", 3, 120, 400, 0, 0, 0},
        {"record 4 running past the image", 3, 300, 400, 0, 0, 1},
        {"unsupported revision", 2, 120, 400, 0, 1, 1},
        {"image longer than the block", 3, 120, 401, 1, 1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto memory = m_model->Memory();
        std::fill(memory.begin(), memory.end(), 0);
        memory[34] = 0x22;  // a project: the module has an actuator record
        CImageSensorIMX405* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        sensor->ModuleInfoGet();
        const std::vector<uint8_t> block = FaccfgBlock(c.revision, c.record4, c.declared);
        EXPECT_EQ(sensor->FaccfgParse(block), c.parsed);
        sExtBaseCalData ext{};
        ASSERT_EQ(sensor->ExtBaseCalDataGet(&ext), c.extBase);
        if (c.extBase == 0) {
            uint32_t tag = 0;
            std::memcpy(&tag, &ext, sizeof(tag));
            EXPECT_EQ(tag, 0x9030u);
            // The record starts with a 4-byte tag and its position values lie 16 bytes apart, at
            // 4, 20 and 36.
            EXPECT_DOUBLE_EQ(DoubleAt(&ext, 4), -1.0) << "model 1 mirrors x";
            EXPECT_DOUBLE_EQ(DoubleAt(&ext, 20), 2.0);
            EXPECT_DOUBLE_EQ(DoubleAt(&ext, 36), 3.0);
        }
        sDistortionCalData distortion{};
        ASSERT_EQ(sensor->DistCalDataGet(&distortion), c.distortion);
        if (c.distortion == 0) {
            EXPECT_DOUBLE_EQ(DoubleAt(&distortion, 4), 4.0);
            EXPECT_DOUBLE_EQ(DoubleAt(&distortion, 20), -2.0) << "model 1 changes its sign";
            EXPECT_DOUBLE_EQ(DoubleAt(&distortion, 428), 0.9) << "a zero half gives 0.9";
        }
        sApsCalData aps{};
        ASSERT_EQ(sensor->ApsCalDataGet(&aps), 0);
        // The module memory is zero here, so a focal length of 4.0, again in 16.16, can come from
        // record 4 alone. Without that record the field stays 0, though the call still succeeds.
        EXPECT_EQ(aps.EFL, c.distortion == 0 ? 0x40000 : 0) << "the focal length of record 4";
    }
}

TEST_F(Imx405Test, TestPatternsAndFlash) {
    CImageSensorIMX405* sensor = Configured(0);
    ASSERT_EQ(sensor->TestPatternSet(3, true), 0);
    EXPECT_EQ(m_model->PeekBE(0x0604, 2), 0x3FFu);
    EXPECT_EQ(m_model->PeekBE(0x0608, 2), 0x3FFu);
    EXPECT_EQ(m_model->PeekBE(0x0600, 2), 1u);
    m_model->ClearLog();
    // The pattern is skipped quietly: the call answers 0 and the empty log is the sole sign that
    // nothing was sent.
    ASSERT_EQ(sensor->TestPatternSet(7, true), 0);
    EXPECT_TRUE(m_model->log().empty()) << "no link pattern while stopped";

    // A static member shared by all sensors, set before the request because the pulse length
    // written by that request is checked next.
    CStrobeDriver::strobe_hi_period_frames = 2;
    ASSERT_EQ(sensor->FlashOutRequest(true), 0);
    EXPECT_EQ(m_model->PeekBE(0x0359, 3), 8659u);
    ASSERT_EQ(sensor->FlashOutPulseConfig(0, 0.1f), 0);
    EXPECT_EQ(m_model->PeekBE(0x0359, 3), 2u) << "at least two lines";
}

// Record 1 of the system configuration is the colour re-calibration against the partner module:
// it reaches the module information as one valid set, its ratios in eighths and its exposure
// ratio. One that runs past the image is left out.
TEST_F(Imx405Test, FactoryColourReCalibrationReachesTheModuleInformation) {
    // The record needs 12 bytes: from 200 it ends at 212, from 395 it would end at 407, past the
    // 400-byte image. The parse succeeds in both cases and just the set is dropped.
    for (const uint16_t at : {uint16_t{200}, uint16_t{395}}) {
        SCOPED_TRACE(at);
        CImageSensorIMX405* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        sensor->ModuleInfoGet();
        std::vector<uint8_t> block = FaccfgBlock(3, 120);
        uint8_t* d = block.data() + 36;
        d[18] = static_cast<uint8_t>(at);
        d[19] = static_cast<uint8_t>(at >> 8);
        if (at + 12u <= 400u) {
            uint8_t* t1 = d + at;
            t1[2] = 0x00;  // 2048: 16384 in eighths
            t1[3] = 0x08;
            t1[4] = 0x01;  // 257
            t1[5] = 0x01;
            t1[10] = 0x00;  // half precision 1.5
            t1[11] = 0x3E;
        }
        ASSERT_EQ(sensor->FaccfgParse(block), 0);
        sCImageSensorInfo info{};
        sensor->InfoGet(&info);
        sDualColorReCalData recal{};
        std::memcpy(&recal, info.module.dualColorReCal, sizeof(recal));
        if (at + 12u <= 400u) {
            EXPECT_EQ(recal.mode, 1u);
            EXPECT_EQ(recal.ratioRG, 16384);
            EXPECT_EQ(recal.ratioBG, 257 * 8);
            // The record fills a single set, so the second set's ratios keep their zeros.
            EXPECT_EQ(recal.ratioRG2, 0);
            EXPECT_FLOAT_EQ(recal.aeRatio, 1.5f);
            EXPECT_FLOAT_EQ(recal.aeRatio2, 0.0f);
        } else {
            EXPECT_EQ(recal.mode, 0u) << "past the image";
        }
        m_sensor.reset();
    }
}

}  // namespace

namespace {

// The mounting models' rewrite of a position and of single-axis rotations.
TEST(Imx405Coordinates, MountingModelsMirrorPositionAndAngles) {
    struct Case {
        int model;
        double angles[3];
        double position[3];
        double wantAngles[3];
        double wantPosition[3];
    };
    // Model 1 negates x and the second and third angles, model 2 negates z and the third angle,
    // and model 3 leaves everything as it is. Angles are given one at a time for models 1 and 2,
    // so a wrong sign points straight at its axis.
    const Case kCases[] = {
        {1, {0, 0, 0}, {1, 2, 3}, {0, 0, 0}, {-1, 2, 3}},
        {2, {0, 0, 0}, {1, 2, 3}, {0, 0, 0}, {1, 2, -3}},
        {1, {0, 10, 0}, {0, 0, 0}, {0, -10, 0}, {0, 0, 0}},
        {2, {0, 10, 0}, {0, 0, 0}, {0, 10, 0}, {0, 0, 0}},
        {1, {0, 0, 10}, {0, 0, 0}, {0, 0, -10}, {0, 0, 0}},
        {2, {0, 0, 10}, {0, 0, 0}, {0, 0, -10}, {0, 0, 0}},
        {1, {10, 0, 0}, {0, 0, 0}, {10, 0, 0}, {0, 0, 0}},
        {2, {10, 0, 0}, {0, 0, 0}, {10, 0, 0}, {0, 0, 0}},
        {3, {10, 20, 30}, {1, 2, 3}, {10, 20, 30}, {1, 2, 3}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.model << " angles " << c.angles[0] << ","
                                          << c.angles[1] << "," << c.angles[2]);
        // The conversion rewrites both arrays in place, so it works on copies and the case stays
        // intact. Position is passed before the angles, the reverse of their order in the case.
        double angles[3] = {c.angles[0], c.angles[1], c.angles[2]};
        double position[3] = {c.position[0], c.position[1], c.position[2]};
        EXPECT_EQ(CImageSensorIMX405::CoordinateConvertByModel(c.model, position, angles), 3);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(angles[k], c.wantAngles[k], 1e-4) << "angle " << k;
            EXPECT_DOUBLE_EQ(position[k], c.wantPosition[k]) << "position " << k;
        }
    }
}

// While SIFR runs the SIFR ratio is the applied HDR ratio; the thumbnails are the asked entry's
// size decimated.
TEST_F(Imx405Test, SifrRatioIsTheAppliedHdrRatioAndThumbnailsTakeTheirEntry) {
    CImageSensorIMX405* sensor = Configured(4);
    EXPECT_EQ(sensor->SIFRRatioGet(), 2048u);
    sensor->HdrRatioSet(1024);
    EXPECT_EQ(sensor->SIFRRatioGet(), 1024u);
    // Leaving configuration 4 ends the effect of the ratio set above: configuration 0 answers 256,
    // not 1024.
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(sensor->SIFRRatioGet(), 256u);
    const sCImageSensorConfig& entry = imx405::IMX405_Configs[4];
    uint32_t h = 0;
    uint32_t v = 0;
    size_t width = 0;
    size_t height = 0;
    // Configuration 0 is active while the thumbnail of entry 4 is asked for, so the size must come
    // from the index passed in: its width divided by 4 and its height by 2.
    ASSERT_EQ(sensor->ThumbnailSet(4, 2), 0);
    sensor->ThumbnailGet(4, &h, &v, &width, &height);
    EXPECT_EQ(h, 4u);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(width, entry.width / 4u);
    EXPECT_EQ(height, entry.height / 2u);
}

}  // namespace
