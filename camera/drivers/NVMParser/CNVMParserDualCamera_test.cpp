/*
 * Builds calibration images record by record, gives them to the parser and compares its answers
 * with the values that went in. RecordImage lays out a header and its records, and Add returns the
 * offset of the new record, which tests use to damage chosen bytes. An ExactImage then copies the
 * result and is declared ahead of the parser that reads it, so it outlives that parser. Where a
 * second image takes part, it goes in through ParseFaccfgData after construction and before the
 * questions. SampleBuild supplies most of the build information, so a change to its numbers
 * reaches many expectations.
 */
#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/drivers/NVMParser/CalibrationNumbers.h"
#include "kfx/core/CLogger.h"
#include "sim/devices/camera/calibration/calibration_image.h"

namespace {

using namespace sim::calibration;

// The image in a heap block of exactly its size, so that a read past its end is a sanitizer
// report rather than a quiet read of spare capacity.
class ExactImage {
public:
    // The bytes are copied here, so a later change to the vector does not reach the parser. A test
    // that damages an image has to make a new ExactImage from the changed bytes.
    explicit ExactImage(const std::vector<uint8_t>& bytes)
        : m_size(bytes.size()), m_bytes(new uint8_t[bytes.size() ? bytes.size() : 1]) {
        // The data() of an empty vector may be null, and memcpy must not be given a null pointer
        // even for a length of zero.
        if (m_size != 0)
            std::memcpy(m_bytes.get(), bytes.data(), m_size);
    }
    // The span does not own the bytes: it is valid for as long as this object lives.
    std::span<const uint8_t> Span() const { return {m_bytes.get(), m_size}; }

private:
    size_t m_size;
    std::unique_ptr<uint8_t[]> m_bytes;
};

// The values differ from field to field, so that a field read from the wrong place shows up.
// Project, version and plant also choose where the lens calibration test expects its visco-elastic
// temperatures to come from, so they can't be changed freely.
BuildInfo SampleBuild() {
    BuildInfo info;
    info.project = 0x2C;
    info.version = 0x10;
    info.plant = 11;
    info.build = 0x30;
    info.config = 'a';
    info.pppyww = 0x12345678;
    info.dssss = 0xABCDEF;
    info.eeeerx = 0x0BADF00D;
    for (int i = 0; i < 10; i++)
        info.component[i] = static_cast<uint8_t>(i + 1);
    return info;
}

// Four bytes for each grid point, so 17 x 13 points make 884 bytes. The values step by 7 modulo
// 256 (3, 10, 17 and so on; byte 37 wraps to 6). As 7 is odd, 256 bytes pass before a value
// returns, and a table copied from one byte too far does not compare equal.
std::vector<uint8_t> Grid(uint8_t width, uint8_t height) {
    std::vector<uint8_t> table(size_t{width} * height * 4);
    for (size_t i = 0; i < table.size(); i++)
        table[i] = static_cast<uint8_t>(i * 7 + 3);
    return table;
}

TEST(CalibrationNumbers, MatchTheirReferenceValues) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The parser's CRC and the one from the image builder are run over the same nine digits. They
    // must agree, or images that are built correctly would fail the parser's check.
    EXPECT_EQ(ComputeCRC8(check, kCalibrationCrcPolynomial), 0xBC);
    EXPECT_EQ(Crc8(check, sizeof check), 0xBC);
    EXPECT_EQ(ComputeCRC8({}, kCalibrationCrcPolynomial), 0);
    // The bytes are stored low byte first: 0x3C00 has the exponent field 15, which is the bias,
    // and no fraction, hence 1.0.
    EXPECT_EQ(Float16ToFloat32({{0x00, 0x3C}}), 1.0f);
    // The smallest subnormal number is read as zero instead of 2 to the power of -24.
    EXPECT_EQ(Float16ToFloat32({{0x01, 0x00}}), 0.0f);
    // Minus zero compares equal to zero, so the sign bit has to be asked for separately.
    EXPECT_TRUE(std::signbit(Float16ToFloat32({{0x00, 0x80}})));
    EXPECT_EQ(Float16ToFloat32({{0x00, 0x7C}}), INFINITY);
    EXPECT_EQ(Float16ToFloat32({{0x01, 0xFC}}), -INFINITY);  // no NaN
    // 0x3F8000 splits into a sign bit, seven exponent bits (63, the bias) and sixteen fraction
    // bits with the top one set, which gives 1.5. In the next value the exponent is all ones,
    // which means infinity.
    EXPECT_EQ(Float24ToFloat32({{0x00, 0x80, 0x3F}}), 1.5f);
    EXPECT_EQ(Float24ToFloat32({{0x00, 0x00, 0x7F}}), INFINITY);
}

TEST(CNVMParserDualCamera, SupportDependsOnSensorAndBoard) {
    EXPECT_TRUE(CNVMParserDualCamera::IsSupported(0x403, 0));
    EXPECT_TRUE(CNVMParserDualCamera::IsSupported(0x503, 0x99));
    // The same sensor value is refused with one board and accepted with the other, so the board
    // matters here. The last case shows that board 0xAC is not enough by itself.
    EXPECT_FALSE(CNVMParserDualCamera::IsSupported(0x353, 0x99));
    EXPECT_TRUE(CNVMParserDualCamera::IsSupported(0x353, 0xAC));
    EXPECT_FALSE(CNVMParserDualCamera::IsSupported(0x343, 0xAC));
}

TEST(CNVMParserDualCamera, NameDropsTheSensorPart) {
    // The first case loses its version suffix as well as the sensor part. The last has 36
    // characters and keeps 31, the 26 letters and five digits.
    const struct {
        const char* given;
        const char* name;
    } cases[] = {{"CH0SensorNVMV2", "CH0NVM"},
                 {"Plain", "Plain"},
                 {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"}};
    // An empty image is enough to ask for the name. The temporary parser lives until the end of
    // the whole expression, so the returned string is still valid while it is compared.
    for (const auto& c : cases)
        EXPECT_STREQ(CNVMParserDualCamera({}, c.given).Name(), c.name);
}

// Build information reads the same through every header revision and both generations.
TEST(CNVMParserDualCamera, BuildInformationOfEachHeaderRevision) {
    const BuildInfo info = SampleBuild();
    struct Case {
        uint8_t headerRevision;
        bool generation1;
    };
    // Header revision 1 goes with the generation-1 record layout and revisions 2 to 4 share the
    // other one. The parser is not told which: it has to choose from the header.
    for (const Case c : {Case{1, true}, Case{2, false}, Case{3, false}, Case{4, false}}) {
        SCOPED_TRACE(c.headerRevision);
        RecordImage builder(c.headerRevision);
        builder.Add(Record::kBldInfo,
                    c.generation1 ? BuildInfoGeneration1(info) : BuildInfoGeneration2(info));
        const ExactImage image(builder.Bytes());
        const CNVMParserDualCamera parser(image.Span());
        ASSERT_TRUE(parser.ModuleImageValid());
        ASSERT_TRUE(parser.Holds(eCalRecord::kBldInfo));
        using F = eBuildInfoField;
        EXPECT_EQ(parser.GetBuildInfo(F::kCameraProject), 0x2Cu);
        EXPECT_EQ(parser.GetBuildInfo(F::kProjectVersion), 0x10u);
        EXPECT_EQ(parser.GetBuildInfo(F::kIntegratorPlantCode), 11u);
        EXPECT_EQ(parser.GetBuildInfo(F::kCameraBuild), 0x30u);
        EXPECT_EQ(parser.GetBuildInfo(F::kConfigNumber), uint32_t{'a'});
        EXPECT_EQ(parser.GetBuildInfo(F::kPPPYWW), 0x12345678u);
        EXPECT_EQ(parser.GetBuildInfo(F::kDSSSS), 0xABCDEFu);
        EXPECT_EQ(parser.GetBuildInfo(F::kEEEERX), 0x0BADF00Du);
        // This list must follow the order of the component array. SampleBuild puts i + 1 in slot
        // i, so kIRCF has to read 1 and kStiffener 10.
        const F components[] = {F::kIRCF, F::kSubstrate, F::kSensor,       F::kActuator,
                                F::kLens, F::kDriver,    F::kTorvexSensor, F::kAPS,
                                F::kFlex, F::kStiffener};
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(parser.GetBuildInfo(components[i]), uint32_t(i + 1)) << i;
    }
}

TEST(CNVMParserDualCamera, RevisionFourModuleIdMustMatchTheTables) {
    RecordImage builder(4, /*moduleId=*/0x1234);
    builder.Add(Record::kBldInfo, BuildInfoGeneration2(SampleBuild()));
    const ExactImage image(builder.Bytes());
    const CNVMParserDualCamera parser(image.Span());
    // The header is accepted as such, but its records are not taken up, and the getter answers 0
    // as it does for a missing record. The previous test finds the same record under revision 4
    // with the builder's default id, so the id makes the difference.
    EXPECT_TRUE(parser.ModuleImageValid());
    EXPECT_FALSE(parser.Holds(eCalRecord::kBldInfo));
    EXPECT_EQ(parser.GetBuildInfoCameraProject(), 0u);
}

TEST(CNVMParserDualCamera, ShadingTableAndItsCrc) {
    RecordImage builder(2);
    builder.Add(Record::kBldInfo, BuildInfoGeneration2(SampleBuild()));
    // Revision 2 (bits 2-6) with a CRC flag, 17 x 13 points.
    const std::vector<uint8_t> table = Grid(17, 13);
    const uint16_t at = builder.Add(Record::kClrShade, ColorShading(0x02 << 2 | 1, 17, 13, table));
    {
        const ExactImage image(builder.Bytes());
        const CNVMParserDualCamera parser(image.Span());
        // 17 x 13 points of four bytes each.
        ASSERT_EQ(parser.LSCTableLength(), 884u);
        std::vector<uint8_t> out(884);
        EXPECT_TRUE(parser.GetLSC(out));
        EXPECT_EQ(out, table);
        uint8_t revision = 0;
        EXPECT_EQ(parser.GetLSCRevision(&revision), kCalOk);
        EXPECT_EQ(revision, 2);
        // Too small a buffer is left as it was.
        std::vector<uint8_t> small(660, 0xEE);
        // 660 bytes would hold a 15 x 11 table, but this one needs 884. The parser must refuse
        // before it copies anything, not fill what fits.
        EXPECT_FALSE(parser.GetLSC(small));
        EXPECT_EQ(small, std::vector<uint8_t>(660, 0xEE));
    }
    // One changed byte anywhere in the span fails the check, and so does a record without the
    // CRC flag.
    for (const size_t changed : {size_t{2}, size_t{3} + 400, size_t{3} + 884}) {
        std::vector<uint8_t> bytes = builder.Bytes();
        // Offsets count from the start of the record: 2 is one of the two grid dimensions, 403
        // lies within the table, and 887 is the table's last byte.
        bytes[at + changed] ^= 0x10;
        const ExactImage image(bytes);
        const CNVMParserDualCamera parser(image.Span());
        // Room for the largest grid that two dimension bytes can name, 255 x 255 points, so that a
        // refusal comes from the CRC and not from a short buffer, even when a dimension was
        // changed.
        std::vector<uint8_t> out(255 * 255 * 4);
        EXPECT_FALSE(parser.GetLSC(out)) << changed;
    }
    std::vector<uint8_t> noCrc = builder.Bytes();
    // Clearing the two low bits removes the CRC flag and leaves the revision in bits 2 to 6 alone,
    // so the record is still found and read as revision 2.
    noCrc[at] &= ~0x03;
    const ExactImage image(noCrc);
    std::vector<uint8_t> out(884);
    EXPECT_FALSE(CNVMParserDualCamera(image.Span()).GetLSC(out));
    // The table is delivered although the answer is false. A false from GetLSC can therefore mean
    // "copied but not verified" as well as "nothing written", and a caller can't tell from it
    // whether the buffer changed.
    EXPECT_EQ(out, table);
}

TEST(CNVMParserDualCamera, ShadingRevisionIsMaskedOnlyInLaterHeaders) {
    // 0x86 >> 2 is 0x21: a generation-1 fixed table under header 1, revision 1 under header 2.
    for (const uint8_t header : {1, 2}) {
        RecordImage builder(header);
        // Width and height are passed as zero because neither revision takes its size from the
        // record: both stand for a fixed grid of 15 x 11 points, 660 bytes.
        builder.Add(Record::kClrShade, ColorShading(0x86, 0, 0, Grid(15, 11)));
        const ExactImage image(builder.Bytes());
        const CNVMParserDualCamera parser(image.Span());
        ASSERT_TRUE(parser.Holds(eCalRecord::kClrShade)) << int(header);
        EXPECT_EQ(parser.LSCTableLength(), 660u);
        uint8_t revision = 0;
        parser.GetLSCRevision(&revision);
        // The later header keeps five bits of the shifted value: 0x21 & 0x1F is 0x01.
        EXPECT_EQ(revision, header == 1 ? 0x21 : 0x01);
    }
}

TEST(CNVMParserDualCamera, ColourAndFocusLimits) {
    RecordImage builder(2);
    BuildInfo info = SampleBuild();
    builder.Add(Record::kBldInfo, BuildInfoGeneration2(info));
    ColorAFCal cal;
    cal.colour[0] = 100;  // A: R/G under A
    cal.colour[1] = 200;
    cal.colour[2] = 300;
    cal.colour[3] = 400;
    cal.afLimit[0] = 10;
    cal.afLimit[1] = 20;
    cal.afPeak[0] = 1;
    cal.afPeak[1] = 2;
    cal.afPeak[2] = 3;
    builder.Add(Record::kClrAFCal, ColorAFCalGeneration2(cal));
    const ExactImage image(builder.Bytes());
    const CNVMParserDualCamera parser(image.Span());
    uint16_t bgA = 0, bgD50 = 0, rgA = 0, rgD50 = 0;
    // The record holds R/G before B/G for A and then for D50, while the call returns both B/G
    // values first. Four different inputs expose a mix-up. Each stored value is multiplied by 8 on
    // the way out, so 200 becomes 1600.
    ASSERT_EQ(parser.GetABSColorCal(&bgA, &bgD50, &rgA, &rgD50), kCalOk);
    EXPECT_EQ(bgA, 200 << 3);
    EXPECT_EQ(bgD50, 400 << 3);
    EXPECT_EQ(rgA, 100 << 3);
    EXPECT_EQ(rgD50, 300 << 3);
    uint16_t a = 0, b = 0, c = 0;
    ASSERT_EQ(parser.GetAFLimits(&a, &b), kCalOk);
    // The stored limit is added to a base of 0x400, so 10 reads as 1034.
    EXPECT_EQ(a, 0x400 + 10);
    EXPECT_EQ(b, 0x400 + 20);
    ASSERT_EQ(parser.GetAFPeakLimits(&a, &b, &c), kCalOk);
    EXPECT_EQ(c, 0x400 + 3);
}

TEST(CNVMParserDualCamera, OverrideAndReCalibrationRecords) {
    for (const uint8_t overrideFlags : {0x04, 0x05}) {  // revision 1; bit 0 set: no override
        RecordImage builder(2);
        ColorAFCal cal;
        // A value unlike the override's 11 tells the two sources apart: R/G under A reads 8 from
        // this record and 88 from the override.
        cal.colour[0] = 1;
        builder.Add(Record::kClrAFCal, ColorAFCalGeneration2(cal));
        // After the two leading bytes come four 16-bit words, low byte first, in the same order as
        // the colour record: R/G and B/G under A, then R/G and B/G under D50.
        builder.Add(Record::kOvrdCal, {overrideFlags, 0, 11, 0, 22, 0, 33, 0, 44, 0});
        // D50 R/G 2048 (1.0), B/G 1024, AE ratio 1.0 as a half-precision float at 10.
        builder.Add(Record::kClrReCal, {0x01, 0, 0x00, 0x08, 0x00, 0x04, 0, 0, 0, 0, 0x00, 0x3C});
        const ExactImage image(builder.Bytes());
        const CNVMParserDualCamera parser(image.Span());
        uint16_t bgA = 0, bgD50 = 0, rgA = 0, rgD50 = 0;
        ASSERT_EQ(parser.GetABSColorCal(&bgA, &bgD50, &rgA, &rgD50), kCalOk);
        if (overrideFlags & 1) {
            EXPECT_EQ(rgA, 1 << 3);
        } else {
            EXPECT_EQ(bgA, 22 << 3);
            EXPECT_EQ(bgD50, 44 << 3);
            EXPECT_EQ(rgA, 11 << 3);
            EXPECT_EQ(rgD50, 33 << 3);
        }
        sDualColorReCalData recal{};
        ASSERT_EQ(parser.GetDualColorReCalData(&recal), kCalOk);
        EXPECT_EQ(recal.mode, 1u);
        // The ratios get the same factor of 8 as the colour words, so 2048 becomes 16384.
        EXPECT_EQ(recal.ratioRG, 2048 << 3);
        EXPECT_EQ(recal.ratioBG, 1024 << 3);
        EXPECT_EQ(recal.aeRatio, 1.0f);
        EXPECT_EQ(recal.ratioRG2, 0);
    }
}

// The system-configuration image replaces build information but not a colour record.
TEST(CNVMParserDualCamera, SecondImageReplacesBuildInfoButNotColour) {
    RecordImage module(2);
    module.Add(Record::kBldInfo, BuildInfoGeneration2(SampleBuild()));
    ColorAFCal first;
    first.colour[0] = 1;
    module.Add(Record::kClrAFCal, ColorAFCalGeneration2(first));
    module.Add(Record::kMultiBld, MultiBuildGeneration2(1, 0x21, 0x03));

    RecordImage faccfg(2);
    BuildInfo other = SampleBuild();
    other.project = 0x36;
    faccfg.Add(Record::kBldInfo, BuildInfoGeneration2(other));
    ColorAFCal second;
    second.colour[0] = 2;
    faccfg.Add(Record::kClrAFCal, ColorAFCalGeneration2(second));

    const ExactImage moduleImage(module.Bytes());
    const ExactImage faccfgImage(faccfg.Bytes());
    CNVMParserDualCamera parser(moduleImage.Span());
    // The second image is merged when this call is made. Before it, the project would still read
    // 0x2C from the module.
    parser.ParseFaccfgData(faccfgImage.Span());
    EXPECT_EQ(parser.GetBuildInfoCameraProject(), 0x36u);
    uint16_t rgA = 0;
    // A caller may pass null for the values it does not want.
    parser.GetABSColorCal(nullptr, nullptr, &rgA, nullptr);
    EXPECT_EQ(rgA, 1 << 3);
    // The second image has no record of this kind, so the module's answers stay in force: parsing
    // another image does not clear what was found before.
    EXPECT_EQ(parser.GetMultiCameraConfig(), 0x21);
    EXPECT_EQ(parser.GetCalibrationPosture(), 0x03);
}

TEST(CNVMParserDualCamera, DualHeaderOfTheFirstImageOnly) {
    RecordImage module(1);
    module.Add(Record::kBldInfo, BuildInfoGeneration1(SampleBuild()));
    // The configuration is read from byte 8 and the posture from byte 25, the last one, so the
    // record has to be the full 26 bytes long.
    std::vector<uint8_t> multi(26, 0);
    multi[0] = 1;
    multi[8] = 0x44;
    multi[25] = 0x07;
    module.Add(Record::kMultiBld, multi);
    const ExactImage image(module.Bytes());
    const CNVMParserDualCamera parser(image.Span());
    EXPECT_EQ(parser.GetMultiCameraConfig(), 0x44);
    EXPECT_EQ(parser.GetCalibrationPosture(), 0x07);
}

TEST(CNVMParserDualCamera, PhasePixelCorrectionCoefficients) {
    float words[14];
    // Multiples of a quarter are exact in binary floating point, so the results can be compared
    // with plain equality.
    for (int i = 0; i < 14; i++)
        words[i] = 0.25f * static_cast<float>(i + 1);
    for (const bool goodCrc : {true, false}) {
        RecordImage builder(4);
        builder.Add(Record::kFPDCInfo, FPDCInfo(1, words, goodCrc));
        const ExactImage image(builder.Bytes());
        const CNVMParserDualCamera parser(image.Span());
        // The 7 is neither of the two possible answers, so a flag that was not written can't pass
        // for one.
        uint32_t version = 0, crcValid = 7;
        uCIspFPDCCoeff coeffs{};
        // A wrong CRC does not change the return code, and the coefficients are delivered all the
        // same. A caller has to look at crcValid before using them.
        EXPECT_EQ(parser.GetFPDCCoeffs(&version, &coeffs, &crcValid), kCalOk);
        EXPECT_EQ(version, 1u);
        EXPECT_EQ(crcValid, goodCrc ? 1u : 0u);
        EXPECT_EQ(coeffs.values.coeff[0], 0.25f);
        // The last of the fourteen words, 0.25 x 14.
        EXPECT_EQ(coeffs.values.coeffResErr[3], 3.5f);
        // Missing outputs: the others are still written, and the answer is not success.
        version = 0;
        EXPECT_EQ(parser.GetFPDCCoeffs(&version, nullptr, nullptr), kCalNotAvailable);
        EXPECT_EQ(version, 1u);
    }
}

TEST(CNVMParserDualCamera, HermitDefectCountsAsStoredListsFixed) {
    RecordImage builder(2);
    builder.Add(Record::kMultiDPCTag, MultiDPCTag(2, 40, 0x10, 3, 0x80));
    const ExactImage image(builder.Bytes());
    const CNVMParserDualCamera parser(image.Span());
    EXPECT_EQ(parser.GetD50HermitDefectCount(), 40);
    EXPECT_EQ(parser.GetDarkHermitDefectCount(), 3);
    uint8_t list[kHermitDefectListSize] = {};
    // The counts do not steer the copy: the dark list has a count of 3, yet its entry 18 is
    // filled. Code that walks a list must keep its index below kHermitDefectListSize whatever the
    // count says.
    ASSERT_TRUE(parser.GetD50HermitDefecList(list));
    EXPECT_EQ(list[0], 0x10);
    EXPECT_EQ(list[18], 0x10 + 18);
    ASSERT_TRUE(parser.GetDarkHermitDefecList(list));
    EXPECT_EQ(list[18], 0x80 + 18);
}

// Blank, truncated and corrupt images: every answer is "not available", and no read leaves the
// image (each image sits in a heap block of its own size).
TEST(CNVMParserDualCamera, BrokenImagesAnswerNotAvailable) {
    // The order of the records matters to the cases below: a cut from the end reaches the shading
    // table first, and build information and focus limits survive it.
    RecordImage good(2);
    good.Add(Record::kBldInfo, BuildInfoGeneration2(SampleBuild()));
    good.Add(Record::kClrAFCal, ColorAFCalGeneration2({}));
    const uint16_t shade = good.Add(Record::kClrShade, ColorShading(0x09, 17, 13, Grid(17, 13)));
    const std::vector<uint8_t>& whole = good.Bytes();

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // In these images the header takes 42 bytes: 41 cut into it, 42 leave it whole with no record
    // behind it, and 80 leave 38 bytes of build information, which is too few. The revision sits
    // in byte 2.
    std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {0xFE}},
        {"no revision", {0xFE, 0x00}},
        {"erased", std::vector<uint8_t>(2048, 0xFF)},
        {"zeroed", std::vector<uint8_t>(2048, 0x00)},
        {"unknown revision",
         [&] {
             auto b = whole;
             b[2] = 7;
             return b;
         }()},
        {"header cut short", {whole.begin(), whole.begin() + 41}},
        {"records cut off", {whole.begin(), whole.begin() + 42}},
        {"build information cut short", {whole.begin(), whole.begin() + 42 + 38}},
        {"shading grid past the end",
         [&] {
             // Both dimensions at 255 call for 260100 bytes of table, far more than the image has.
             auto b = whole;
             b[shade + 2] = 255;
             b[shade + 3] = 255;
             return b;
         }()},
        {"shading cut short", {whole.begin(), whole.end() - 1}},
        {"shading grid without points",
         [&] {
             // No points would mean a table of zero bytes, which fits in the image but must still
             // be refused.
             auto b = whole;
             b[shade + 3] = 0;
             return b;
         }()},
        {"offsets past the end",
         [&] {
             // The offsets probe different edges: far outside, exactly one past the last byte, and
             // on the last byte, where a record starts inside the image but has no room to
             // continue.
             RecordImage r(4);
             r.Add(Record::kBldInfo, BuildInfoGeneration2(SampleBuild()));
             r.SetOffset(Record::kBldInfo, 0xFFFF);
             r.SetOffset(Record::kClrAFCal, static_cast<uint16_t>(r.Bytes().size()));
             r.SetOffset(Record::kClrShade, static_cast<uint16_t>(r.Bytes().size() - 1));
             r.SetOffset(Record::kPhasePixelGain, static_cast<uint16_t>(r.Bytes().size() - 1));
             return r.Bytes();
         }()},
        {"coefficients cut short",
         [&] {
             // The record is the last in its image, so dropping one byte cuts into the final
             // coefficient.
             RecordImage r(4);
             const float words[14] = {};
             r.Add(Record::kFPDCInfo, FPDCInfo(1, words));
             r.Bytes().pop_back();
             return r.Bytes();
         }()},
        {"defect tags cut short",
         [&] {
             RecordImage r(2);
             r.Add(Record::kMultiDPCTag, MultiDPCTag(1, 2, 0, 2, 0));
             r.Bytes().pop_back();
             return r.Bytes();
         }()},
        {"dual header past the end",
         [&] {
             RecordImage r(1);
             auto b = r.Bytes();
             b[26] = static_cast<uint8_t>(b.size() - 4);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactImage image(c.bytes);
        CNVMParserDualCamera parser(image.Span());
        // The same damaged bytes also go in as the second image, so that path has to refuse them
        // as well.
        parser.ParseFaccfgData(image.Span());
        // The case name is part of the test. Names that begin with "shading" damage the third
        // record alone, so build information and focus limits must still be answered. Renaming a
        // case can change what is expected of it.
        const bool cutShort = std::string(c.name).starts_with("shading");
        EXPECT_EQ(parser.GetBuildInfoCameraProject(), cutShort ? 0x2Cu : 0u);
        uint16_t a = 0xAAAA, b = 0xAAAA, d = 0xAAAA;
        EXPECT_EQ(parser.GetAFLimits(&a, &b), cutShort ? kCalOk : kCalNotAvailable);
        EXPECT_FALSE(parser.Holds(eCalRecord::kClrShade));
        EXPECT_EQ(parser.LSCTableLength(), 0u);
        std::vector<uint8_t> out(255 * 255 * 4, 0x5A);
        EXPECT_FALSE(parser.GetLSC(out));
        // The buffer is big enough for any grid, so the untouched first byte shows that the parser
        // refused before copying.
        EXPECT_EQ(out[0], 0x5A);
        uint8_t revision = 0x77;
        EXPECT_EQ(parser.GetLSCRevision(&revision), kCalNotAvailable);
        EXPECT_EQ(revision, 0x77);
        EXPECT_FALSE(parser.GetColorCalOverride(&a, &b, &d, &d));
        sDualColorReCalData recal{};
        EXPECT_EQ(parser.GetDualColorReCalData(&recal), kCalNotAvailable);
        EXPECT_TRUE(parser.GetPhasePixelGainMap().empty());
        // 0xFF is the posture's answer for "no record", as 0 could be a stored value.
        EXPECT_EQ(parser.GetCalibrationPosture(), 0xFF);
        uint32_t version = 9, crcValid = 9;
        uCIspFPDCCoeff coeffs;
        // Filled with a pattern first, so that the zero found in the last word below must have
        // been written by the call.
        std::memset(&coeffs, 0x5A, sizeof coeffs);
        // This getter is the exception: without a usable record it still answers kCalOk and fills
        // its outputs with zeros. A version of 0 and a crcValid of 0 are how a caller recognises
        // that case.
        EXPECT_EQ(parser.GetFPDCCoeffs(&version, &coeffs, &crcValid), kCalOk);
        EXPECT_EQ(version, 0u);
        EXPECT_EQ(crcValid, 0u);
        EXPECT_EQ(coeffs.words[13], 0u);
        EXPECT_EQ(parser.GetD50HermitDefectCount(), 0);
        uint8_t list[kHermitDefectListSize] = {};
        EXPECT_FALSE(parser.GetDarkHermitDefecList(list));
    }
}

}  // namespace

TEST(CNVMParserDualCamera, ApsCalibrationNeedsItsWholeRecordInTheImage) {
    // Generation 2, revision 0x10: the longest two-block layout, 0x160 bytes.
    std::vector<uint8_t> afcal(0x160, 0);
    afcal[0] = 0x10;
    // Low byte first this is 0x4C00: exponent field 19, four above the bias of 15, and no
    // fraction, so 2 to the power of 4.
    afcal[0x78] = 0x00;  // initial temperature, F16 16.0
    afcal[0x79] = 0x4C;
    // The control word takes the last two bytes of the record, so dropping a single byte from the
    // image already cuts into it.
    afcal[0x15E] = 0x5A;  // control word
    afcal[0x15F] = 0xA5;
    struct {
        size_t cut;  // bytes dropped from the image's end
        int result;
    } const cases[] = {{0, kCalOk}, {1, kCalNotAvailable}};
    for (const auto& c : cases) {
        RecordImage builder(2);
        builder.Add(Record::kBldInfo, BuildInfoGeneration2(SampleBuild()));
        builder.Add(Record::kAFCal, afcal);
        // The lens record was added last, so the cut falls on it and leaves the build information
        // whole.
        builder.Bytes().resize(builder.Bytes().size() - c.cut);
        const ExactImage image(builder.Bytes());
        const CNVMParserDualCamera parser(image.Span());
        sApsCalData cal{};
        cal.infdPeak = 77;  // no ClrAFCal record: the peak limits keep the caller's values
        ASSERT_EQ(c.result, parser.GetAPSCalData(&cal)) << c.cut;
        sApsCalData other{};
        // The record has two blocks, and asking for the single source is refused even when the
        // image is complete. The same goes for a source value of 3 that is cast in by number.
        EXPECT_EQ(kCalNotAvailable, parser.GetAPSCalData(&other, kApsCalSourceSingle));
        EXPECT_EQ(kCalNotAvailable,
                  parser.GetAPSCalData(&other, static_cast<eLensApsCalibrationSource>(3)));
        EXPECT_EQ(0, other.cameraModule);
        if (c.result != kCalOk) {
            // A refused call must not leave a half-filled structure behind: the module number,
            // which could have come from the intact build information, is still zero.
            EXPECT_EQ(0, cal.cameraModule);
            continue;
        }
        // Module and build come from the build information record and not from the lens record, so
        // both have to be in the image.
        EXPECT_EQ(0x2C, cal.cameraModule);
        EXPECT_EQ(0x30, cal.cameraBuild);
        EXPECT_EQ(0xA55A, cal.apsCtrlWord);
        EXPECT_EQ(19u, cal.controllerVersionIDOL);
        // This project, version and plant take both visco-elastic temperatures from it.
        EXPECT_EQ(16.0f, cal.viscoLowTemp);
        EXPECT_EQ(16.0f, cal.viscoHighTemp);
        EXPECT_EQ(77, cal.infdPeak);
    }
}

TEST(CNVMParserDualCamera, StabiliserReCalibrationIsAdoptedOnlyWhole) {
    const std::vector<uint8_t> recal = {0x46, 0, 0x00, 0x3E, 0x00, 0x49, 0x00, 0x4D};
    struct {
        uint8_t header;
        size_t cut;
        // Header 2 appears twice with nothing but the cut differing, so the one missing byte is
        // what makes the parser drop the record.
        bool held;
    } const cases[] = {{1, 0, true}, {2, 0, true}, {4, 0, true}, {2, 1, false}};
    for (const auto& c : cases) {
        RecordImage builder(c.header);
        builder.Add(Record::kBldInfo, c.header == 1 ? BuildInfoGeneration1(SampleBuild())
                                                    : BuildInfoGeneration2(SampleBuild()));
        builder.Add(Record::kTvxReCal, recal);
        // The record under test is the last one, so the cut shortens it and nothing else.
        builder.Bytes().resize(builder.Bytes().size() - c.cut);
        const ExactImage image(builder.Bytes());
        const CNVMParserDualCamera parser(image.Span());
        EXPECT_EQ(c.held, parser.Holds(eCalRecord::kTvxReCal)) << int(c.header) << " " << c.cut;
    }
}

namespace {

// Each record's layout announces itself when it is found, later revisions naming the ones they
// are built on; the parser's report shows the build, the multi-camera configuration and the
// defect-correction coefficients that it holds.
TEST(CNVMParserDualCamera, LayoutsAnnounceThemselvesAndTheReportShowsWhatTheyHold) {
    RecordImage module(1);
    BuildInfo build = SampleBuild();
    build.project = 0x19;
    build.component[6] = 0xA0;  // the Torvex sensor, code 5 in its top three bits
    module.Add(Record::kBldInfo, BuildInfoGeneration1(build));
    std::vector<uint8_t> colour(64, 0);
    colour[0] = 5;
    module.Add(Record::kClrAFCal, colour);
    std::vector<uint8_t> multi(26, 0);
    multi[0] = 1;
    multi[8] = 0x44;
    module.Add(Record::kMultiBld, multi);
    float words[14];
    for (int i = 0; i < 14; i++)
        words[i] = static_cast<float>(i + 1);
    const std::vector<uint8_t> fpdc = FPDCInfo(1, words);
    module.Add(Record::kFPDCInfo, fpdc);
    const ExactImage image(module.Bytes());

    // The logger is not passed to the parser. It prints through vprintf, so its text lands on the
    // standard output that is captured from the next line on.
    CLogger logger(std::vprintf, std::vsnprintf);
    ::testing::internal::CaptureStdout();
    // Layouts announce themselves while the parser is being constructed, so the capture has to be
    // running already. Info() then adds the report.
    const CNVMParserDualCamera parser(image.Span());
    parser.Info();
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    char crc[64];
    // The report prints the stored CRC, byte 1 of the record, beside the computed one, which
    // covers the 56 bytes of the fourteen coefficients from byte 2 on.
    std::snprintf(crc, sizeof crc, "  crc                 read 0x%02x expected 0x%02x\n", fpdc[1],
                  Crc8(fpdc.data() + 2, 56));
    const std::string expected[] = {
        "CNVMParserBuildInfoV2 pBuildInfo = ",
        "CNVMParserColorAFCalV3 pColorAFCal = ",
        "version = 0x5, NOTE only name change to version 0x3\n",
        "version = 0x5, NOTE only name change to version 0x4\n",
        "CNVMParserDualBuildInfoV1 pDualBuildInfo = ",
        "    Camera Project                         0x19\n",
        "    Camera Build                           0x30\n",
        "    Torvex Sensor                          0x05\n",
        "    Dual Camera Config                          0x44\n",
        crc,
        "  coeff01               1.000000\n",
        "  coeffResErr04        14.000000\n",
    };
    for (const std::string& line : expected)
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // The record was found, as the coefficients in the report prove, so the missing announcement
    // is intended.
    EXPECT_EQ(out.find("pFPDCInfo ="), std::string::npos) << "the coefficients announce nothing";
    // An announcement of V4 that is missing also fails here, because npos is the largest possible
    // position.
    EXPECT_LT(out.find("CNVMParserColorAFCalV4"), out.find("CNVMParserColorAFCalV5"));
}

}  // namespace
