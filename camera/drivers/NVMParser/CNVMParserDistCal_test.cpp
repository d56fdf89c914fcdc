// The distortion and extrinsic records, through the memory parser as the sensor drivers see them.
#include "camera/drivers/NVMParser/CNVMParserDistCal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/drivers/NVMParser/CNVMParserExtCal.h"
#include "camera/drivers/NVMParser/CalibrationDump.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"
#include "sim/devices/camera/calibration/calibration_image.h"

namespace {

using namespace sim::calibration;
using C3 = CNVMParserExtCalBase::Coordinate3D;

// The host records hold doubles at 4-byte offsets: copied out before the checks take references.
double Value(double value) {
    return value;
}

TEST(ExtCal, CoordinateModelsBecomeTheStoredOne) {
    struct {
        uint8_t model;
        C3 t, r;
        C3 expectT, expectR;
    } const cases[] = {
        {3, {1, 2, 3}, {10, 20, 30}, {1, 2, 3}, {10, 20, 30}},
        {1, {1, 2, 3}, {0, 0, 0}, {-1, 2, 3}, {0, 0, 0}},
        {1, {0, 0, 0}, {10, 20, 30}, {0, 0, 0}, {19.00826, -11.82213, -33.75369}},
        {2, {1, 2, 3}, {10, 20, 30}, {1, 2, -3}, {-1.11605, 22.24218, -28.45178}},
        {1, {0, 0, 0}, {0, 15, 0}, {0, 0, 0}, {0, -15, 0}},
        {2, {0, 0, 0}, {0, 10, 0}, {0, 0, 0}, {0, 10, 0}},
        {2, {0, 0, 0}, {0, 0, 25}, {0, 0, 0}, {0, 0, -25}},
    };
    for (const auto& c : cases) {
        C3 t = c.t, r = c.r;
        EXPECT_TRUE(CNVMParserExtCalBase::CoordinateConvertByModel(c.model, t, r));
        EXPECT_EQ(c.expectT.x, t.x);
        EXPECT_EQ(c.expectT.y, t.y);
        EXPECT_EQ(c.expectT.z, t.z);
        EXPECT_NEAR(c.expectR.x, r.x, 1e-4) << int(c.model);
        EXPECT_NEAR(c.expectR.y, r.y, 1e-4) << int(c.model);
        EXPECT_NEAR(c.expectR.z, r.z, 1e-4) << int(c.model);
    }
    C3 t{1, 2, 3}, r{4, 5, 6};
    EXPECT_FALSE(CNVMParserExtCalBase::CoordinateConvertByModel(7, t, r));
    EXPECT_EQ(1.0, t.x);
    EXPECT_EQ(6.0, r.z);
}

BuildInfo Build(uint16_t project, uint8_t cameraBuild = 0x30) {
    BuildInfo info;
    info.project = project;
    info.build = cameraBuild;
    info.pppyww = 0x11223344;
    info.dssss = 0x556677;
    info.eeeerx = 0x8899AABB;
    return info;
}

DistCal SampleDist() {
    DistCal d;
    d.efl = 4.25f;
    d.radius = 3.5f;
    d.ocX = 0.0f;
    d.ocY = -0.125f;
    d.disOcX = 0.25f;
    d.disOcY = 0.375f;
    for (int i = 0; i < 8; i++) {
        d.baseCoef[i] = 0.5 + i;
        d.dynInverseCoef[i] = i < 5 ? -0.25 * i : 1e-9 * i;  // the last three stay doubles
        d.baseOrder[i] = static_cast<uint8_t>(2 * i + 2);
    }
    d.chartPfl[0] = 100.0f;
    d.chartPfl[1] = 200.0f;
    d.chartPfl[2] = 300.0f;
    d.chartPfl[3] = 0.0f;
    d.sensorTemperature = 31.5f;
    d.linearM = 0.75f;
    d.linearB = -2.5f;
    d.pflMin = 1.0f;
    d.pflMax = 9.0f;
    return d;
}

std::vector<uint8_t> Image(const BuildInfo& info, const ExtCal* ext, const DistCal& dist) {
    RecordImage image(2);
    image.Add(Record::kBldInfo, BuildInfoGeneration2(info));
    if (ext != nullptr)
        image.Add(Record::kExt, ExtCalGeneration2(*ext));
    image.Add(Record::kDistCal, DistCalGeneration2(dist));
    return image.Bytes();
}

TEST(DistCal, SecondGenerationRecordsFillTheHostRecords) {
    ExtCal ext;
    ext.revision = 3;
    ext.model = 1;
    ext.teleWide[0] = 1.0;  // translation X, negated by model 1
    ext.wideSuperWide[3] = 10.0;
    ext.deflDt = 0.5f;
    ext.tempCorrectedTemp = 30.0f;
    ext.refTemp = 25.0f;
    const std::vector<uint8_t> bytes = Image(Build(0x2C), &ext, SampleDist());
    const CNVMParserDualCamera parser(bytes, "NVM", 0xC4);

    sDistortionCalData dist{};
    ASSERT_EQ(kCalOk, parser.GetDistortionCalData(&dist));
    EXPECT_EQ(kDistortionCalH2, dist.version);
    EXPECT_EQ(4.25, Value(dist.h2.efl));
    EXPECT_TRUE(std::signbit(Value(dist.h2.oc_x)));  // model 1: the sign flipped, even of zero
    EXPECT_EQ(-0.25, Value(dist.h2.dis_oc_x));
    EXPECT_EQ(-0.125, Value(dist.h2.oc_y));
    EXPECT_EQ(4.5, Value(dist.h2.baseCoef[4]));
    EXPECT_EQ(7.5, Value(dist.h2.baseCoef[7]));
    EXPECT_EQ(1e-9 * 7, Value(dist.h2.dynInverseCoef[7]));  // copied, not narrowed
    EXPECT_EQ(16, int{dist.h2.basePolynomialOrder[7]});
    EXPECT_EQ(300.0, Value(dist.h2.chartPfl[2]));
    EXPECT_EQ(31.5, Value(dist.h2.sensorTemperature));
    EXPECT_EQ(31.5, Value(dist.temperature));
    EXPECT_EQ(-2.5, Value(dist.h2.apsModelLinearB));
    EXPECT_EQ(double{1.4f}, Value(dist.h2.pixSize_um));  // no pixel size: the project's
    EXPECT_EQ(double{1.4f} * 1000.0, Value(dist.pixSize_nm));
    EXPECT_EQ(1.0, Value(dist.h2.scaleFactor));
    const uint16_t board[3][2] = {{640, 640}, {512, 512}, {400, 400}};
    EXPECT_EQ(0, std::memcmp(board, dist.sizeTable, sizeof board));

    sExtBaseCalData extrinsic{};
    ASSERT_EQ(kCalOk, parser.GetExtBaseCalData(&extrinsic));
    EXPECT_EQ(kExtCalTwoPairs, extrinsic.version);
    EXPECT_EQ(-1.0, Value(extrinsic.h2.transX[kExtCalTeleWide]));
    EXPECT_NEAR(10.0, Value(extrinsic.h2.rotX[kExtCalWideSuperWide]), 1e-4);
    EXPECT_EQ(1, int{extrinsic.h2.pairValid[0]});
    EXPECT_EQ(1, int{extrinsic.h2.pairValid[1]});
    EXPECT_EQ(3, int{extrinsic.h2.modelNumber});
    EXPECT_EQ(0.5, Value(extrinsic.h2.DEFLdt));
    EXPECT_EQ(25.0, Value(extrinsic.h2.refTemp));

    sApsCalData aps{};
    parser.GetAPSCalData(&aps, kApsCalSourceSingle);  // no actuator record: still the distortion
    EXPECT_EQ(static_cast<int32_t>(4.25 * 65536), aps.EFL);
    EXPECT_EQ(0.75f, aps.dynamicDistortionFactor_m);
    EXPECT_EQ(300.0f, aps.zEstimate[3]);
    EXPECT_EQ(0.0f, aps.zEstimate[4]);
}

TEST(DistCal, OutputSizesAndPixelSizeByProjectBoardAndRevision) {
    struct {
        uint16_t project;
        uint32_t board;
        uint8_t revision;
        uint16_t firstSize;
        double pixel;
        double scale;
    } const cases[] = {
        {0x2C, 0x12, 1, 672, double{1.4f}, 1.0},
        {0x28, 0x12, 1, 1224, 1.0, 0.5},
        {0x35, 0x12, 1, 7, 7.0, 1.0},  // unknown for this revision: both left as they were
        {0x35, 0x12, 4, 1224, double{0.9f}, 1.0},
        {0x36, 0xC4, 9, 640, 1.0, 0.75},  // revision 9 carries its scale factor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        DistCal d = SampleDist();
        d.revision = c.revision;
        d.scaleFactor = 0.75f;
        const std::vector<uint8_t> bytes = DistCalGeneration2(d);
        CNVMParserDistCal parser(CalibrationBlock{bytes}, 2);
        sDistortionCalData out{};
        out.sizeTable[0][0] = 7;
        out.h2.pixSize_um = 7.0;
        parser.ParseDistCalData(&out, {static_cast<uint8_t>(c.project), 0x30, c.board});
        EXPECT_EQ(c.firstSize, out.sizeTable[0][0]);
        EXPECT_EQ(c.pixel, Value(out.h2.pixSize_um));
        EXPECT_EQ(c.scale, Value(out.h2.scaleFactor));
    }
}

TEST(DistCal, OpticalOffsetIsStoredOrWorkedOutFromTheCharts) {
    DistCal d = SampleDist();
    d.efl = 4.0f;
    const sDistModuleBuild fallback{0x36, 0x50, 0};
    struct {
        float stored;
        float fourthChart;
        sDistModuleBuild build;
        float offset;
    } const cases[] = {
        {0.125f, 0.0f, fallback, 0.125f},
        // Three charts: the mean of 4 - z / 1000.
        {0.0f, 0.0f, fallback, ((4.0f - 0.1f) + (4.0f - 0.2f) + (4.0f - 0.3f)) / 3.0f},
        {0.0f, 0.0f, {0x36, 0x30, 0}, 0.0f},  // other builds: not given
    };
    for (const auto& c : cases) {
        d.opticalOffset = c.stored;
        d.chartPfl[3] = c.fourthChart;
        const std::vector<uint8_t> bytes = DistCalGeneration2(d);
        CNVMParserDistCal parser(CalibrationBlock{bytes}, 2);
        sApsCalData aps{};
        EXPECT_EQ(0, parser.GetAPSCalData(&aps, c.build));
        EXPECT_FLOAT_EQ(c.offset, aps.distortionWord);
    }
    // With a fourth chart the first point is corrected for the lens.
    d.opticalOffset = 0.0f;
    d.chartPfl[3] = 400.0f;
    const std::vector<uint8_t> bytes = DistCalGeneration2(d);
    CNVMParserDistCal parser(CalibrationBlock{bytes}, 2);
    sApsCalData aps{};
    parser.GetAPSCalData(&aps, fallback);
    const double t = 1.0 / (0.25 - 0.008189136291795305) - 0.1;
    EXPECT_NEAR(0.25 * ((4.0 - 0.4) + (4.0 - 0.3) + (4.0 - 0.2) + t), aps.distortionWord, 1e-5);
}

TEST(DistCal, FirstGenerationFillsFourChartBlocks) {
    DistCalV5 v5;
    v5.efl = 3.5f;
    v5.linearM = 0.5f;
    for (int chart = 0; chart < 4; chart++) {
        for (int k = 0; k < 4; k++)
            v5.pflZEstimate[k][chart] = static_cast<float>(10 * k + chart);
        for (int k = 0; k < 5; k++)
            v5.dac[k][chart] = static_cast<int16_t>(100 * k + chart);
    }
    const std::vector<uint8_t> bytes = DistCalGeneration1(v5);
    CNVMParserDistCal parser(CalibrationBlock{bytes}, 1);
    sDistortionCalData out{};
    out.classic.chart[3].mag_oc_x = 9.0;
    parser.ParseDistCalData(&out, {});
    EXPECT_EQ(kDistortionCalLayout3, out.version);
    EXPECT_EQ(3.5, Value(out.classic.efl));
    EXPECT_EQ(9.0, Value(out.classic.chart[3].mag_oc_x));  // 1500 mm is not measured
    const size_t blocks[4] = {0, 1, 2, 4};
    for (int chart = 0; chart < 4; chart++) {
        const sDistortionChartC3& b = out.classic.chart[blocks[chart]];
        const double estimate1 = b.focus_pfl_zestimate[1];
        const double estimate4 = b.focus_pfl_zestimate[3];
        const double temp3 = b.focus_sensor_temp[2];
        const double dac3 = b.focus_dac[2];
        EXPECT_EQ(10.0 + chart, estimate1);
        EXPECT_EQ(estimate4, temp3);
        EXPECT_EQ(200 + chart, dac3);
    }
    EXPECT_EQ(Value(out.classic.chart[2].focus_sensor_temp[2]), Value(out.temperature));
    EXPECT_EQ(0.0, Value(out.pixSize_nm));

    sApsCalData aps{};
    aps.cameraModule = 35;
    aps.cameraVer = 27;
    ASSERT_EQ(0, parser.GetAPSCalData(&aps, {}));
    EXPECT_EQ(0.0014017592184245586f, aps.dynamicDistortionFactor_m);
    const int16_t dacs[5] = {200, 201, 202, 202, 203};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(dacs[i], aps.focusDac[i]) << i;
    EXPECT_EQ(2.0f, aps.pflZEstimate);
}

TEST(ExtCal, SerialAndModelDecideWhetherPairsAreUsed) {
    ExtCal ext;
    ext.revision = 7;
    ext.teleWide[1] = 2.0;
    ext.serial[0] = 0x11223344;
    ext.serial[1] = 0x556677;
    ext.serial[2] = 0x8899AABB;
    {
        const std::vector<uint8_t> bytes = Image(Build(0x2C), &ext, SampleDist());
        const CNVMParserDualCamera parser(bytes);
        sExtBaseCalData out{};
        ASSERT_EQ(kCalOk, parser.GetExtBaseCalData(&out));
        EXPECT_EQ(2.0, Value(out.h2.transY[0]));
    }
    // A record made for another module is not used, not even as the only one.
    ext.serial[2] = 0x8899AABC;
    {
        const std::vector<uint8_t> bytes = Image(Build(0x2C), &ext, SampleDist());
        const CNVMParserDualCamera parser(bytes);
        sExtBaseCalData out{};
        out.version = 0x1234;
        EXPECT_EQ(kCalNotAvailable, parser.GetExtBaseCalData(&out));
        EXPECT_EQ(0x1234u, out.version);
    }
    // A pair in an unknown convention is not passed on as if converted.
    ext.revision = 4;
    ext.model = 7;
    const std::vector<uint8_t> bytes = ExtCalGeneration2(ext);
    const CNVMParserExtCal parser(CalibrationBlock{bytes}, 2);
    sExtBaseCalData out{};
    out.h2.transY[0] = 5.0;
    out.h2.transY[1] = 6.0;
    parser.ParseExtBaseCalData(&out, {});
    EXPECT_EQ(0, int{out.h2.pairValid[0]});
    EXPECT_EQ(0, int{out.h2.pairValid[1]});  // revision 4 has no second pair
    EXPECT_EQ(5.0, Value(out.h2.transY[0]));
    EXPECT_EQ(6.0, Value(out.h2.transY[1]));
}

TEST(DistCal, ShortOrAbsentRecordsAreNotAvailable) {
    std::vector<uint8_t> bytes = Image(Build(0x2C), nullptr, SampleDist());
    bytes.resize(bytes.size() - 1);  // the record's last byte is past the image
    const CNVMParserDualCamera parser(bytes);
    sDistortionCalData dist{};
    dist.version = 0x77;
    EXPECT_EQ(kCalNotAvailable, parser.GetDistortionCalData(&dist));
    EXPECT_EQ(0x77u, dist.version);
    sExtBaseCalData ext{};
    EXPECT_EQ(kCalNotAvailable, parser.GetExtBaseCalData(&ext));
    EXPECT_EQ(kCalNotAvailable, parser.GetDistortionCalData(nullptr));
}

TEST(DistCal, PostureComesFromAMultiCameraRecordReadBefore) {
    // The posture byte is filled when the distortion record is adopted, so only a MultiBld
    // record of an earlier image reaches it.
    RecordImage module(2);
    module.Add(Record::kBldInfo, BuildInfoGeneration2(Build(0x2C)));
    module.Add(Record::kMultiBld, MultiBuildGeneration2(2, 1, 0x5A));
    module.Add(Record::kDistCal, DistCalGeneration2(SampleDist()));
    RecordImage second(2);
    second.Add(Record::kDistCal, DistCalGeneration2(SampleDist()));
    CNVMParserDualCamera parser(module.Bytes());
    sDistortionCalData dist{};
    parser.GetDistortionCalData(&dist);
    EXPECT_EQ(0, dist.dual_info_CalibrationPosture);
    parser.ParseFaccfgData(second.Bytes());
    parser.GetDistortionCalData(&dist);
    EXPECT_EQ(0x5A, dist.dual_info_CalibrationPosture);
}

}  // namespace

namespace {

// The dump's text, through a logger that writes to the standard output.
std::string Captured(const std::function<void()>& dump) {
    CLogger logger(std::vprintf, std::vsnprintf);
    ::testing::internal::CaptureStdout();
    dump();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST(CalibrationDump, ByteMapsAndTheKeyThatEnablesThem) {
    std::vector<uint8_t> bytes(17);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(
        "\nT[17] = {\n 00, 01, 02, 03, 04, 05, 06, 07, 08, 09, 0a, 0b, 0c, 0d, 0e, 0f,\n 10,\n};\n",
        Captured([&] { CStyleByteMapDump(bytes, "T"); }));
    EXPECT_EQ(" 00, 01,\n", Captured([&] { CStyleByteMapDump({bytes.data(), 2}, nullptr); }));

    RecordImage image(2);
    image.Add(Record::kBldInfo, BuildInfoGeneration2(Build(0x2C)));
    image.Add(Record::kExt, ExtCalGeneration2(ExtCal{}));
    const CNVMParserDualCamera parser(image.Bytes(), "CH0NVM");
    // The second generation's extrinsic record dumps itself, bytes included.
    const std::string extrinsic = Captured([&] { parser.SpecialFn(0, 0, 0, 0); });
    EXPECT_NE(std::string::npos, extrinsic.find("  refTemp "));
    EXPECT_NE(std::string::npos, extrinsic.find("unsigned char EXTRINSIC_CAL_H2V3[62]"));
    EXPECT_EQ("", Captured([&] { parser.SpecialFn(1, 0, kCalibrationDumpKey, 0); }));
    // No distortion record: the classic dump of an empty record (project 44 is a wide module), and
    // its bytes only with the key.
    const std::string plain = Captured([&] { parser.SpecialFn(0, 1, 0, 0); });
    EXPECT_NE(std::string::npos, plain.find("U83 V1 - Wide Distortion Calibrateion Data:"))
        << plain;
    EXPECT_NE(std::string::npos, plain.find("         wide_chart700_focus5DAC = "));
    EXPECT_EQ(std::string::npos, plain.find("unsigned char Chart2000[208]"));
    const std::string keyed = Captured([&] { parser.SpecialFn(0, 1, kCalibrationDumpKey, 0); });
    EXPECT_NE(std::string::npos, keyed.find("unsigned char Chart2000[208]"));
}

// The second generation's distortion record dumps itself through the module's parser: the first
// revisions every digit and the radius, revision 4 six digits and no radius; then its bytes.
TEST(CalibrationDump, SecondGenerationDistortionRecordsDumpTheirCoefficientsAndBytes) {
    struct Case {
        uint8_t revision;
        const char* coefficient;  // baseCoef[4], 4.5
        bool radius;
        const char* title;
    };
    const Case cases[] = {
        {1, "  baseCoef[4] 4.500000000000000\n", true, "unsigned char RCAM_DISTORTION_H2V1[439]"},
        {3, "  baseCoef[4] 4.500000000000000\n", true, "unsigned char RCAM_DISTORTION_H2V3[439]"},
        {4, "  baseCoef[4] 4.500000\n", false, "unsigned char RCAM_DISTORTION_H2V4[288]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        DistCal dist = SampleDist();
        dist.revision = c.revision;
        ExtCal ext;
        ext.revision = 3;
        ext.model = 1;
        const std::vector<uint8_t> bytes = Image(Build(0x2C), &ext, dist);
        const CNVMParserDualCamera parser(bytes, "CH0NVM", 0xC4);
        const std::string dump = Captured([&] { EXPECT_EQ(0u, parser.SpecialFn(0, 1, 0, 0)); });
        EXPECT_NE(std::string::npos, dump.find(c.coefficient)) << dump;
        // Each family is a block of eight, in order; the orders are whole numbers.
        const size_t base = dump.find("  baseCoef[0] ");
        const size_t inverse = dump.find("  baseInverseCoef[0] ");
        const size_t orders = dump.find("  basePolynomialOrder[7] 16\n");
        const size_t dynamic = dump.find("  dynCoef[0] ");
        ASSERT_NE(std::string::npos, dynamic);
        EXPECT_LT(dump.find("  baseCoef[7] "), inverse);
        EXPECT_LT(base, inverse);
        EXPECT_LT(inverse, orders);
        EXPECT_LT(orders, dynamic);
        EXPECT_NE(std::string::npos, dump.find("  dynPolynomialOrder[7] 0\n"));
        EXPECT_NE(std::string::npos,
                  dump.find("  Optical Center: X -0.000000, Y -0.125000, model number 1 (1 for "
                            "OC_X flipped)\n"))
            << dump;
        EXPECT_NE(std::string::npos, dump.find("  focuslPFLChart: Min 1.000000 Max 9.000000\n"));
        EXPECT_EQ(c.radius, dump.find("  radius:      3.500000 mm\n") != std::string::npos);
        EXPECT_NE(std::string::npos, dump.find(c.title)) << dump;
        EXPECT_EQ("", Captured([&] { parser.SpecialFn(0, 2, 0, 0); }));
    }
}

}  // namespace

namespace {

TEST(CalibrationDump, MissingParsersAreErrorsFromTheErrorLevelOn) {
    RecordImage image(2);
    image.Add(Record::kBldInfo, BuildInfoGeneration2(Build(0x2C)));
    std::vector<uint8_t> unknown(0xDC, 0);
    unknown[0] = 0x0B;  // a stabiliser revision without a layout
    image.Add(Record::kTvxCal, unknown);
    CNVMParserDualCamera parser({}, "CH0NVM");
    for (const int level : {0, kDbgLevelError}) {
        parser.DbgLevelSet(level);
        const std::string log = Captured([&] { parser.ParseFaccfgData(image.Bytes()); });
        EXPECT_NE(std::string::npos, log.find("TvxCal: Could not find a matching parser"));
        EXPECT_EQ(level != 0,
                  log.find("CH0NVM: ParseData: No matching TorvexCal parser") != std::string::npos)
            << log;
    }
}

// Without a record neither generation touches the output; the failure is an error from the
// error level on.
TEST(DistCal, ParsingWithoutARecordFailsAndLeavesTheOutput) {
    for (const uint8_t generation : {1, 2}) {
        const CNVMParserDistCal parser(CalibrationBlock{}, generation);
        for (const int level : {0, kDbgLevelError}) {
            sDistortionCalData out{};
            out.version = 0x77;
            const std::string log =
                Captured([&] { parser.ParseDistCalData(&out, {0x2C, 0x30, 0, level}); });
            EXPECT_EQ(0x77u, out.version);
            EXPECT_EQ(level != 0,
                      log.find("Distortion Calibration Data parse failed.") != std::string::npos)
                << int{generation} << ": " << log;
        }
    }
}

}  // namespace

namespace {

TEST(DistCal, ColourAndExtrinsicRecordsCompleteTheActuatorCalibration) {
    std::vector<uint8_t> afcal(0x160, 0);
    afcal[0] = 0x10;
    ColorAFCal colour;
    colour.revision = 1;
    colour.afPeak[0] = 0x10;
    std::vector<uint8_t> clr = ColorAFCalGeneration2(colour);
    clr[64] = 0x00;  // coil sag, F16 0.5
    clr[65] = 0x38;
    ExtCal ext;
    ext.revision = 3;
    ext.tempCorrectedTemp = 30.0f;
    ext.deflDt = 0.25f;
    RecordImage image(2);
    image.Add(Record::kBldInfo, BuildInfoGeneration2(Build(0x2C)));
    image.Add(Record::kClrAFCal, clr);
    image.Add(Record::kAFCal, afcal);
    image.Add(Record::kExt, ExtCalGeneration2(ext));
    image.Add(Record::kDistCal, DistCalGeneration2(SampleDist()));
    const CNVMParserDualCamera parser(image.Bytes());
    sApsCalData aps{};
    aps.vcmSagStereo = 7.0f;
    ASSERT_EQ(kCalOk, parser.GetAPSCalData(&aps));
    // The second generation records no focus codes: no line, the stored sag.
    EXPECT_EQ(0.5f, aps.vcmSag);
    EXPECT_EQ(7.0f, aps.vcmSagStereo);
    EXPECT_EQ(0x10 + 0x400, aps.infdPeak);
    EXPECT_EQ(30.0f, aps.aps_EFL_Model_T);
    EXPECT_EQ(250.0f, aps.EFL_Model_Temp_COE);
    EXPECT_EQ(100.0f, aps.zEstimate[0]);
}

}  // namespace

namespace {

TEST(CNVMParserDualCamera, FaccfgImageIsBoundedByItsBlock) {
    std::vector<uint8_t> block = FaccfgBlock(std::vector<uint8_t>(10, 0xAB));
    const auto stated = [&block](uint32_t length) {
        std::memcpy(block.data() + 32, &length, 4);
        return CNVMParserDualCamera::FaccfgImage(block);
    };
    EXPECT_EQ(10u, stated(10).size());
    EXPECT_EQ(block.data() + 36, stated(10).data());
    EXPECT_EQ(4u, stated(4).size());
    EXPECT_TRUE(stated(11).empty());          // longer than the block
    EXPECT_TRUE(stated(0xFFFFFFFF).empty());  // no wrap
    EXPECT_TRUE(CNVMParserDualCamera::FaccfgImage({block.data(), 35}).empty());
}

}  // namespace
