// The IMX505 driver found, programmed and streamed against the sensor model.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "camera/sensors/IMX505/CImageSensorIMX505.h"
#include "camera/sensors/data/imx505_settings.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "tests/lumen/sensors/nvm_bits.h"
#include "tests/lumen/sensors/sensor_fixture.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;

constexpr uint64_t kPixelClock = 1'020'000'000;

// A defect record with row and column sources as the module tester writes them: the array pixel
// (row, column) lies 228 rows and 40 columns before them.
constexpr uint32_t Record(uint32_t row, uint32_t column) {
    return sensor_rig::DefectRecord(column + 40, row + 228);
}

class Imx505Test : public sensor_rig::ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        Chip(sim::camera::kImx505Profile, 0x20);
    }

    CImageSensorIMX505* Probe() {
        return Found<CImageSensorIMX505>(&CImageSensorIMX505::IsAttached);
    }
    CImageSensorIMX505* Configured(int config) {
        CImageSensorIMX505* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        EXPECT_EQ(sensor->ConfigSet(config), 0);
        return sensor;
    }
    bool Wrote(uint16_t address) const {
        return std::ranges::any_of(m_model->log(), [address](const ImageSensor::LoggedWrite& w) {
            return w.address == address;
        });
    }
};

TEST_F(Imx505Test, ProbeFindsTheSensorAtItsAddressAndDeclinesOthers) {
    CImageSensorIMX505* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x505u);
    EXPECT_EQ(sensor->ConfigCountGet(), 8u) << "as many as the table holds";
    EXPECT_EQ(sensor->DataSizeGet(), 6144u);
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_EQ(info.busAddress, 0x20u);
    EXPECT_TRUE(m_model->Powered());

    struct Case {
        const char* what;
        ImageSensor::Fault fault;
        const sim::camera::ImageSensorProfile* chip;
    };
    const Case cases[] = {
        {"no acknowledge", ImageSensor::Fault::NoAcknowledge, &sim::camera::kImx505Profile},
        {"another chip", ImageSensor::Fault::None, &sim::camera::kImx405Profile},
        {"module memory never ready", ImageSensor::Fault::PageNotReady,
         &sim::camera::kImx505Profile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageSensor chip(m_clock, *c.chip, m_board.Supplies(), &m_board.Clock());
        chip.FaultSet(c.fault);
        m_bus->Attach(0x20, chip);
        EXPECT_EQ(Probe(), nullptr);
        EXPECT_FALSE(m_board.AnyHigh());
        EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
        m_bus->ErrorCountClear();
    }
}

TEST_F(Imx505Test, EachConfigurationStreamsAtItsFramePeriod) {
    CImageSensorIMX505* sensor = Configured(0);
    for (int config = 0; config < 8; config++) {
        SCOPED_TRACE(config);
        const sCImageSensorConfig& entry = imx505::IMX505_Configs[static_cast<size_t>(config)];
        ASSERT_EQ(sensor->ConfigSet(config), 0);
        EXPECT_EQ(m_model->PeekBE(0x0178, 2), entry.width);
        const bool sifr = config == 4 || config == 5;
        EXPECT_EQ(m_model->PeekBE(0x017A, 2), sifr ? entry.height / 2u : entry.height);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        const size_t before = m_model->frames().size();
        Frames(3);
        const auto& frames = m_model->frames();
        ASSERT_GE(frames.size(), before + 2);
        const double period =
            static_cast<double>(frames[frames.size() - 1].start - frames[frames.size() - 2].start);
        const double line = entry.lineLength * 1e9 / static_cast<double>(kPixelClock);
        EXPECT_NEAR(period, line * entry.frameLength, line);
        EXPECT_NEAR(sensor->FrameTimeGet() * 1000.0, period, line);
        sensor->StreamingStop();
        EXPECT_EQ(m_model->Peek(0xD640), 1) << "the link parked";
    }
    EXPECT_EQ(sensor->ConfigSet(8), 1) << "no ninth entry";
}

// The readout rows, centred on the array, and the quiet line that follows them; the link trains
// only when the receiver reports both lanes locked.
TEST_F(Imx505Test, ReadoutRowsQuietLineAndLinkTraining) {
    CImageSensorIMX505* sensor = Configured(0);
    EXPECT_EQ(m_model->PeekBE(0x0160, 2), 176u);
    EXPECT_EQ(m_model->PeekBE(0x0162, 2), 2999u);
    EXPECT_EQ(m_model->PeekBE(0x0164, 2), 176u);
    EXPECT_EQ(m_model->PeekBE(0x0166, 2), 2999u);
    EXPECT_EQ(sensor->ReadoutRowsGet(), 2824u);
    EXPECT_EQ(m_model->PeekBE(0x03C1, 3), 2921u);
    EXPECT_EQ(m_model->Peek(0x0347), 56) << "one 4712-pixel line of the 12 MHz clock";
    EXPECT_EQ(m_model->PeekBE(0x0528, 2), 31050u) << "index 0 of the rate table";
    EXPECT_EQ(m_model->PeekBE(0x0525, 2), 0x0101u);
    m_model->ClearLog();
    EXPECT_EQ(sensor->ReadOutSizeSet(false, 0, 0, 0, 0, 0, false), 0);
    EXPECT_FALSE(Wrote(0x0160)) << "the same rows again send nothing";

    m_model->ClearLog();
    ASSERT_EQ(sensor->ConfigSet(4), 0);
    EXPECT_FALSE(Wrote(0x03C1)) << "SIFR keeps no quiet line";
    ASSERT_EQ(sensor->ConfigSet(3), 0);
    EXPECT_EQ(m_model->Peek(0x0347), 31);
    EXPECT_EQ(m_model->PeekBE(0x0176, 2), 2u) << "binned: half the sub-row offset";
    uint32_t modes = 0;
    sensor->BinningModeSupportGet(3, &modes);
    EXPECT_EQ(modes, 3u);

    EXPECT_EQ(sensor->FullLinkTraining(), 0);
    EXPECT_EQ(m_model->Peek(0x0514), 0x18);
    m_model->FaultSet(ImageSensor::Fault::LinkNeverTrains);
    EXPECT_NE(sensor->FullLinkTraining(), 0) << "an untrained link is no success";

    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_EQ(sensor->MipiFreqGet(0), 3'105'000'000u);
    EXPECT_EQ(sensor->LpdpFreqGet(0), 6'210'000'000u);
    EXPECT_EQ(sensor->MipiFreqConfigSet(2), 0);
    EXPECT_EQ(m_model->PeekBE(0x0528, 2), 30500u);
    EXPECT_EQ(sensor->MipiFreqConfigSet(4000), 1);
}

TEST_F(Imx505Test, ExposureGainAndFrameLengthLandAsTheDriverReports) {
    CImageSensorIMX505* sensor = Configured(0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    struct Case {
        uint32_t exposure, lines;
    };
    for (const Case c : {Case{6128 + 100 * 4712, 100}, Case{20'000'000, 3576}, Case{6129, 2}}) {
        SCOPED_TRACE(c.exposure);
        ASSERT_EQ(sensor->ExposureUpdate(c.exposure), 0);
        EXPECT_EQ(m_model->PeekBE(0x014D, 3), c.lines);
    }
    ASSERT_EQ(sensor->AnalogGainUpdate(1024), 0);
    ASSERT_EQ(sensor->DigitalGainUpdate(256), 0);
    EXPECT_EQ(m_model->Peek(0x014B), 32);
    Frames(3);
    EXPECT_EQ(m_model->frames().back().analogGainCode, 192);
    ASSERT_EQ(sensor->DigitalGainUpdate(5000), 0);
    EXPECT_EQ(m_model->Peek(0x014B), 255);
    EXPECT_EQ(sensor->SensorShutterValueQuery(6128 + 6 * 4712), 6128u + 4 * 4712);

    EXPECT_EQ(sensor->FrameRateSet(30 * 256), 7680u);
    EXPECT_EQ(sensor->TotalVGet(), 7215u);
    ASSERT_EQ(sensor->ExposureUpdate(6128 + 100 * 4712), 0);
    EXPECT_EQ(m_model->PeekBE(0x0155, 3), 7214u);
    ASSERT_EQ(sensor->ConfigSet(4), 0);
    sensor->FrameRateSet(30 * 256);
    EXPECT_EQ(sensor->TotalVGet(), 7216u) << "SIFR keeps its frame length, at least 6384";
}

// A record-format module memory: the shading grid with its corners rebuilt, the serial number,
// the build bytes, and the defect lists of the memory and of the records.
// As the IMX405: a second exposure takes the second frame length with it, and a frame length set
// alone goes out as it is.
TEST_F(Imx505Test, FrameWritesTakeTheSecondExposureAndTheFrameLengthAsGiven) {
    CImageSensorIMX505* sensor = Configured(0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(7216, 0x40001, 6128 + 100 * 4712, 6128 + 50 * 4712),
              0);
    EXPECT_EQ(m_model->PeekBE(0x0195, 3), 50u);
    EXPECT_EQ(m_model->PeekBE(0x018D, 3), 1u);
    ASSERT_EQ(sensor->TotalVSizeSet(3609), 0);
    EXPECT_EQ(m_model->PeekBE(0x0155, 3), 3609u);
}

// The second set's levels, common and per channel, are negative when their sign byte is set.
TEST_F(Imx505Test, SecondBlackLevelsTakeTheirSignByte) {
    CImageSensorIMX505* sensor = Configured(0);
    const uint8_t common[] = {0x01, 0xFF, 0xF0};
    const uint8_t channels[] = {0x00, 0x00, 0x05, 0x01, 0xFF, 0xFE,
                                0x00, 0x01, 0x00, 0x01, 0xFF, 0xFF};
    for (const uint16_t base : {0x04B5, 0x0471}) {  // by revision
        for (size_t i = 0; i < 3; i++) {
            m_model->Poke(static_cast<uint16_t>(base + i), common[i]);
        }
        for (size_t i = 0; i < 12; i++) {
            m_model->Poke(static_cast<uint16_t>(base + 8 + i), channels[i]);
        }
    }
    int first[5] = {}, second[5] = {};
    sensor->ReadBlackLevel(first, second, false, false, true);
    EXPECT_EQ(second[4], -16);
    EXPECT_EQ(second[1], 5);
    EXPECT_EQ(second[0], -2);
    EXPECT_EQ(second[3], 256);
    EXPECT_EQ(second[2], -1);
}

TEST_F(Imx505Test, ModuleMemoryRecordsShadingAndDefects) {
    namespace cal = sim::calibration;
    std::vector<uint8_t> grid(imx505::kLscSize, 100);
    grid[2 * 19 + 1] = 10;  // channel 0: row 2 column 1, row 3 columns 0 and 1
    grid[3 * 19 + 0] = 12;
    grid[3 * 19 + 1] = 11;
    std::vector<uint8_t> tag = cal::MultiDPCTag(1, 1, 0, 0, 0);
    std::fill(tag.begin() + 5, tag.end(), 0);
    sensor_rig::BitWriter(tag, 5, 5).Put(Record(1000, 2000), 25);
    cal::RecordImage image(2);
    image.Add(cal::Record::kBldInfo, cal::BuildInfoGeneration2(cal::BuildInfo{.project = 0x23}));
    image.Add(cal::Record::kClrShade, cal::ColorShading(0x02 << 2 | 1, 19, 15, grid));
    image.Add(cal::Record::kMultiDPCTag, tag);
    auto memory = m_model->Memory();
    std::fill(memory.begin(), memory.end(), 0);
    std::copy(image.Bytes().begin(), image.Bytes().end(), memory.begin());
    memory[4044] = 0xB1;
    memory[4046] = 0xEE;  // skipped
    memory[4047] = 0xB3;
    memory[3584] = 1;  // kind 0: one block of 4 rows by 2 columns
    memory[3588] = 2;  // kind 4: the same pixel twice
    sensor_rig::BitWriter bits(memory, 3595);
    bits.Put(Record(72, 60), 25);
    bits.Align();
    bits.Put(Record(500, 7), 25);
    bits.Put(Record(500, 7), 25);

    CImageSensorIMX505* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    ASSERT_NE(sensor->RecordCalibration(), nullptr);
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_STREQ(info.module.moduleSerialNumString, "00000000000000000");
    EXPECT_EQ(sensor->getSensorSerialNumString(), 0);
    EXPECT_EQ(info.module.buildIdentification[0], 0xB1);
    EXPECT_EQ(info.module.buildIdentification[2], 0xB3);
    EXPECT_EQ(info.module.focusPresent, 0);
    EXPECT_EQ(sensor->GetProjectID(), 0x23);

    uint8_t columns = 0;
    uint8_t rows = 0;
    uint16_t size = 0;
    sensor->PerModuleLSCInfoGet(&columns, &rows, &size);
    EXPECT_EQ(columns, 19);
    EXPECT_EQ(rows, 15);
    EXPECT_EQ(size, 1140);
    std::vector<uint8_t> out(size);
    std::vector<float> x(19);
    std::vector<float> y(15);
    uint8_t valid = 0;
    sensor->PerModuleLSCGet(&valid, out.data(), x.data(), y.data());
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(out[2 * 19 + 0], 11) << "10 + 12 - 11";
    EXPECT_EQ(out[100], 100);
    EXPECT_FLOAT_EQ(x[9], 0.5f);
    EXPECT_FLOAT_EQ(y[14], 0.99f);

    const auto pixels = sensor->DefectsGet();
    ASSERT_EQ(pixels.size(), 10u) << "the block's 8, the single once, the record's";
    EXPECT_EQ(pixels[0].row, 72);
    EXPECT_EQ(pixels[0].column, 60);
    EXPECT_EQ(pixels[7].row, 75);
    EXPECT_EQ(pixels[7].column, 61);
    EXPECT_EQ(pixels[9].row, 1000);
    EXPECT_EQ(pixels[9].column, 2000);

    // Configuration 0 outputs array pixels where they lie; the binned configuration 3 takes
    // same-colour pairs to one pixel.
    sCImageSensorStaticDefecTableInfo table{};
    uint32_t count = 0;
    ASSERT_EQ(sensor->StaticDefectTableGet(0, &table, &count, nullptr), 0);
    ASSERT_EQ(count, 10u);
    EXPECT_EQ(table.table[0], 72u << 13 | 60u);
    EXPECT_EQ(table.table[9], 1000u << 13 | 2000u);
    std::vector<sCIspStaticDPCData> records(pixels.size());
    ASSERT_EQ(sensor->StaticDefectTableGet(3, nullptr, &count, records.data()), 0);
    EXPECT_LT(count, 10u);
    EXPECT_TRUE(std::is_sorted(records.begin(), records.begin() + count,
                               [](const sCIspStaticDPCData& a, const sCIspStaticDPCData& b) {
                                   return (a.row << 16 | a.column) < (b.row << 16 | b.column);
                               }));
}

// A blank memory (all ones) and one whose records are cut: no records, no valid shading, and a
// defect list held to its 500 entries with no read outside the image.
TEST_F(Imx505Test, BlankAndCorruptModuleMemoryAreNotAvailable) {
    for (const uint8_t fill : {uint8_t{0xFF}, uint8_t{0x00}}) {
        SCOPED_TRACE(int{fill});
        auto memory = m_model->Memory();
        std::fill(memory.begin(), memory.end(), fill);
        if (fill == 0) {
            namespace cal = sim::calibration;
            cal::RecordImage image(2);
            image.Add(cal::Record::kClrShade,
                      cal::ColorShading(0x02 << 2 | 1, 19, 15, std::vector<uint8_t>(1140, 7)));
            std::copy(image.Bytes().begin(), image.Bytes().begin() + 0x60, memory.begin());
        }
        CImageSensorIMX505* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        sensor->ModuleInfoGet();
        std::vector<uint8_t> out(1140);
        uint8_t valid = 1;
        sensor->PerModuleLSCGet(&valid, out.data(), nullptr, nullptr);
        EXPECT_EQ(valid, 0);
        EXPECT_LE(sensor->DefectsGet().size(), 500u);
        uint32_t count = 0;
        ASSERT_EQ(sensor->StaticDefectTableGet(0, nullptr, &count, nullptr), 0);
    }
}

// The memory's error correction follows its header; boot argument 0's bit 0 switches it off.
TEST_F(Imx505Test, ModuleMemoryErrorCorrectionFollowsTheHeader) {
    struct Case {
        uint8_t second;
        uint8_t ecc;
    };
    for (const Case c : {Case{0x00, 0x29}, Case{0x01, 0x21}}) {
        SCOPED_TRACE(int{c.second});
        auto memory = m_model->Memory();
        memory[0] = 0xFE;
        memory[1] = c.second;
        CImageSensorIMX505* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        m_model->ClearLog();
        sensor->ModuleInfoGet();
        uint8_t last = 0;
        for (const ImageSensor::LoggedWrite& w : m_model->log()) {
            if (w.address == 0x3300) {
                last = w.value;
            }
        }
        EXPECT_EQ(last, c.ecc);
    }
}

// A fixed-focus module reports the focal length its APS record holds; without the record the
// answer is 0 and the caller's flag is left as it was.
TEST_F(Imx505Test, TheFixedFocalLengthComesFromTheApsRecord) {
    namespace cal = sim::calibration;
    cal::DistCal dist;
    dist.efl = 4.25f;
    std::vector<uint8_t> afcal(0x160, 0);
    afcal[0] = 0x10;
    for (const bool aps : {true, false}) {
        for (const bool validIn : {true, false}) {
            SCOPED_TRACE(testing::Message() << "APS record " << aps << ", valid in " << validIn);
            cal::RecordImage image(2);
            image.Add(cal::Record::kBldInfo,
                      cal::BuildInfoGeneration2(cal::BuildInfo{.project = 0x2C}));
            if (aps)
                image.Add(cal::Record::kAFCal, afcal);
            image.Add(cal::Record::kDistCal, cal::DistCalGeneration2(dist));
            auto memory = m_model->Memory();
            std::fill(memory.begin(), memory.end(), 0);
            std::copy(image.Bytes().begin(), image.Bytes().end(), memory.begin());
            CImageSensorIMX505* sensor = Probe();
            ASSERT_NE(sensor, nullptr);
            ASSERT_EQ(sensor->ModuleInfoGet(), 0);
            bool valid = validIn;
            EXPECT_FLOAT_EQ(sensor->GetFixedPinHoleFocalLength(valid), aps ? 4.25f : 0.0f);
            EXPECT_EQ(valid, aps || validIn);
        }
    }
}

// Readout offsets are given in array coordinates: entry 0's window sits centred on the 4224 x 3176
// array, 32 columns and 184 rows in.
TEST_F(Imx505Test, ReadoutOffsetsCountFromTheArraysCorner) {
    CImageSensorIMX505* sensor = Configured(1);
    struct Case {
        int config;
        uint16_t h, v;
    };
    for (const Case c : {Case{0, 32, 184}, Case{4, 192, 188}, Case{7, 192, 208},
                         Case{CImageSensor::kNoConfig, 192, 184}}) {
        SCOPED_TRACE(c.config);
        uint16_t h = 0;
        uint16_t v = 0;
        sensor->ReadOutOffsetGet(&h, &v, c.config);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(v, c.v);
    }
}

// The SIFR ratio is 2048 while SIFR runs, whatever HDR ratio is applied; the thumbnails are the
// asked entry's size decimated.
TEST_F(Imx505Test, SifrRatioAndThumbnailSizes) {
    CImageSensorIMX505* sensor = Configured(4);
    sensor->HdrRatioSet(1024);
    EXPECT_EQ(sensor->SIFRRatioGet(), 2048u);
    sensor->SifrSkipRatioSet(0);
    EXPECT_EQ(sensor->SIFRRatioGet(), 256u) << "SIFR off";
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(sensor->SIFRRatioGet(), 256u);

    struct Case {
        int config;
        size_t width, height;
    };
    for (const Case c : {Case{0, 520, 351}, Case{4, 480, 700}, Case{3, 260, 146}}) {
        SCOPED_TRACE(c.config);
        uint32_t h = 0;
        uint32_t v = 0;
        size_t width = 0;
        size_t height = 0;
        sensor->ThumbnailGet(c.config, &h, &v, &width, &height);
        EXPECT_EQ(h, 8u);
        EXPECT_EQ(v, 8u);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

// The module information keeps the low five bits of the shading record's revision, which a
// first-generation record gives in six.
TEST_F(Imx505Test, TheShadingRevisionKeepsItsLowFiveBits) {
    namespace cal = sim::calibration;
    cal::RecordImage image(1);
    image.Add(cal::Record::kClrShade, cal::ColorShading(0x86, 0, 0, std::vector<uint8_t>(660, 1)));
    auto memory = m_model->Memory();
    std::fill(memory.begin(), memory.end(), 0);
    std::copy(image.Bytes().begin(), image.Bytes().end(), memory.begin());
    CImageSensorIMX505* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    ASSERT_NE(sensor->RecordCalibration(), nullptr);
    uint8_t revision = 0;
    ASSERT_EQ(sensor->RecordCalibration()->GetLSCRevision(&revision), 0);
    ASSERT_EQ(revision, 0x21) << "the record's six bits";
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_EQ(info.module.lscRevision, 0x01);
}

}  // namespace
