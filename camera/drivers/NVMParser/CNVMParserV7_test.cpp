// The fixed-layout parsers over images that the builder writes from the layouts' tables.
#include "camera/drivers/NVMParser/CNVMParserV7.h"
#include "camera/drivers/NVMParser/CNVMParserU47V1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/drivers/NVMParser/CalibrationDump.h"
#include "kfx/core/CLogger.h"
#include "sim/devices/camera/calibration/calibration_image.h"

namespace {

using namespace sim::calibration;

// The image in a heap block of exactly its size, so that a read past it is a sanitizer report.
class Exact {
public:
    // For an empty vector one byte is still allocated, but m_size stays 0, so the span is empty
    // and reading even its first byte is outside what the parser was given.
    explicit Exact(const std::vector<uint8_t>& bytes)
        : m_size(bytes.size()), m_bytes(new uint8_t[bytes.size() ? bytes.size() : 1]) {
        // An empty vector's data() may be null, and memcpy from null is undefined even for a
        // length of zero.
        if (m_size != 0)
            std::memcpy(m_bytes.get(), bytes.data(), m_size);
    }
    // The span only borrows the heap block, so the Exact has to outlive the span and whatever
    // still reads through it. The tests declare it before the parser for that reason.
    std::span<const uint8_t> Span() const { return {m_bytes.get(), m_size}; }

private:
    size_t m_size;
    std::unique_ptr<uint8_t[]> m_bytes;
};

BuildInfo Module(uint8_t project, uint8_t version, uint8_t build, uint8_t plant, uint8_t lens) {
    BuildInfo info;
    info.project = project;
    info.version = version;
    info.build = build;
    info.plant = plant;
    info.component[3] = 1;  // actuator
    info.component[4] = lens;
    return info;
}

// The base stabiliser block, which other tests copy and then alter. Its neutral point (10, -5) and
// gains 20 and 24 are repeated as literals in Projection, so a change here must be made there too.
FixedTorvex Stabiliser() {
    FixedTorvex t;
    t.revision = 7;
    t.biasReg = 0x1234;
    t.fudge = 1.0f;
    t.driveNumerator[0] = 0.75f;
    t.driveNumerator[1] = 0.625f;
    t.neutral[0] = 10.0f;
    t.neutral[1] = -5.0f;
    t.gain[0] = 20.0f;
    t.gain[1] = 24.0f;
    t.angle[0] = 0.0f;
    t.angle[1] = 90.0f;
    t.loop[0] = 1.0f;  // no coupling between drive and Hall sensor
    t.loop[3] = 1.0f;
    // The rows are the +X, -X, +Y and -Y stops, each an X and a Y Hall reading. The -X row is
    // deliberately short: (-100 - 10) * 15.61 is about -1717, which is inside the minimum stop, so
    // the parser has to return the limit instead.
    const int16_t hall[4][2] = {{2000, 30}, {-100, 10}, {20, 1800}, {5, -2500}};
    for (int k = 0; k < 4; k++) {
        t.travelHall[k][0] = hall[k][0];
        t.travelHall[k][1] = hall[k][1];
        // Contact readings lie 100 counts further out on the stop's own axis, and both axes move
        // together: (2000, 30) becomes (2100, 130) and (5, -2500) becomes (-95, -2600). The
        // Layout7 test passes these shifted pairs to Projection.
        t.contactHall[k][0] = static_cast<int16_t>(hall[k][0] + 100 * (k % 2 ? -1 : 1));
        t.contactHall[k][1] = static_cast<int16_t>(hall[k][1] + 100 * (k % 2 ? -1 : 1));
    }
    return t;
}

// Project 25's projection of a stop about the stored neutral position (10, -5), from the gains.
double Projection(double hallX, double hallY, bool xStop) {
    // The gain is cut to a whole number before the division by 256, giving a factor in 1/256
    // steps: 65536 / 20 * 1.22 = 3997.7, then 3997 / 256 = 15.613. Dividing first would keep the
    // fraction, and over some 2000 counts that adds up to several units, more than the tolerance
    // of 2.
    const double hX = std::trunc(65536.0 / 20.0 * 1.22) / 256.0;
    const double hY = std::trunc(65536.0 / 24.0 * 1.22) / 256.0;
    const double angleY = 90.0 * M_PI / 180.0;
    return xStop ? hX * (hallX - 10) + hY * (hallY + 5) * std::cos(angleY)
                 : hY * (hallY + 5) * std::sin(angleY);
}

// Builds a complete layout 7 image. Add stores a block under its header word, while Place only
// returns the offset, for blocks that are reached through another block. `goodCrc` affects the
// defect-correction block alone, so both variants are the same module otherwise.
std::vector<uint8_t> Layout7Image(bool goodCrc) {
    FixedImage image;
    image.Add(6, FixedBuildInfo(2, Module(25, 17, 0x30, 1, 1)));
    FixedColorAF colour;
    colour.revision = 6;
    // In order A R/G, A B/G, D50 R/G, D50 B/G. The four values differ so that a swapped output
    // shows up.
    const uint16_t ratios[4] = {1000, 1100, 1200, 1300};
    for (int i = 0; i < 4; i++)
        colour.ratio[i] = ratios[i];
    colour.afLimit[0] = 100;
    colour.afLimit[1] = 200;
    colour.afPeak[0] = 300;
    colour.afPeak[1] = 400;
    colour.resonance[0] = 120.0f;
    image.Add(8, FixedColorAFBlock(colour));
    image.Add(22, FixedTorvexBlock(Stabiliser()));
    FixedApsCommon aps;
    aps.revision = 17;
    aps.zEstimate[0] = 1.0f;
    aps.zEstimate[1] = 2.0f;
    aps.vcmSensitivity = 4.0f;
    aps.vcmCurrent = 0.25f;
    image.Add(24, FixedApsCommonBlock(aps));
    DistCalV5 dist;
    dist.efl = 4.5f;
    // The distortion block has to be placed before the dual header is built, because the header
    // carries its offset.
    const uint16_t distAt = image.Place(DistCalGeneration1(dist));
    image.Add(26, FixedDualHeader(4, 0, 0, 0, 0, 0, distAt));
    const float words[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0.5f, 0.25f, 0.125f, 0.0625f};
    image.Add(28, FPDCInfo(1, words, goodCrc));
    return image.Bytes();
}

TEST(FixedLayout7, ReadsTheModuleTheSensorDriverHands) {
    const Exact bytes(Layout7Image(true));
    CNVMParserV7 parser(bytes.Span());
    ASSERT_TRUE(parser.Marked());
    EXPECT_EQ(25u, parser.GetBuildInfoCameraProject());
    EXPECT_EQ(17u, parser.GetBuildInfoProjectVersion());

    uint16_t bgA = 0, bgD50 = 0, rgA = 0, rgD50 = 0;
    // The getter returns each stored ratio times 8, with B/G and R/G in the opposite order to the
    // block: 1100 * 8 = 8800 is the first output and 1000 * 8 = 8000 the third.
    ASSERT_EQ(kCalOk, parser.GetABSColorCal(&bgA, &bgD50, &rgA, &rgD50));
    EXPECT_EQ(8800, bgA);
    EXPECT_EQ(10400, bgD50);
    EXPECT_EQ(8000, rgA);
    EXPECT_EQ(9600, rgD50);
    uint16_t inf = 0, mac = 0;
    parser.GetAFLimits(&inf, &mac);
    EXPECT_EQ(100 + 1024, inf);
    EXPECT_EQ(200 + 1024, mac);
    EXPECT_EQ(kCalOk, parser.GetAFPeakLimits(&inf, &mac));
    EXPECT_EQ(300 + 1024, inf);

    sOisCalData ois{};
    ASSERT_EQ(kCalOk, parser.GetOISCalData(&ois));
    // Neutral positions come back in 1/256 steps: 10 * 256 = 2560 and -5 * 256 = -1280.
    EXPECT_EQ(2560, ois.neutralHallPosition[0]);
    EXPECT_EQ(-1280, ois.neutralHallPosition[1]);
    EXPECT_EQ(10u, ois.controllerVersion);
    // This resonance comes from the colour and focus block, not the stabiliser block, so
    // GetOISCalData draws on both.
    EXPECT_EQ(120.0f, ois.apsXResFreq);
    EXPECT_EQ(0, ois.oisFlags & kOisStickingDetection);  // this project's stops are not known
    EXPECT_NE(0, ois.oisFlags & kOisContactStops);
    EXPECT_EQ(35u, ois.contactStopKind);
    // With angle 0 on X and 90 on Y the cross term vanishes, leaving 15.613 * (2000 - 10), about
    // 31070. The tolerance of 2 absorbs the rounding to a whole number.
    EXPECT_NEAR(Projection(2000, 30, true), ois.hardStopPX, 2);
    EXPECT_EQ(-kOisMinHardStop, ois.hardStopNX);  // inside the range: the limit itself
    EXPECT_NEAR(Projection(20, 1800, false), ois.hardStopPY, 2);
    EXPECT_NEAR(Projection(5, -2500, false), ois.hardStopNY, 2);
    EXPECT_NEAR(Projection(2100, 130, true), ois.contactHardStopPX, 2);
    // Works out at 13.012 * (-2600 + 5), about -33765. That is below the signed 16-bit minimum of
    // -32768, so the field has to be wider than 16 bits for this to hold.
    EXPECT_NEAR(Projection(-95, -2600, false), ois.contactHardStopNY, 2);

    sApsCalData aps{};
    // A marker that is neither zero nor the 4.5 stored in the distortion block, so the check below
    // can tell an untouched field from a cleared or filled one.
    aps.EFL = 77;
    ASSERT_EQ(kCalOk, parser.GetAPSCalData(&aps));
    EXPECT_EQ(1, aps.apsCtrlFlag0);
    EXPECT_EQ(10u, aps.controllerVersion);
    EXPECT_EQ(23u, aps.controllerVersionIL);
    EXPECT_EQ(0.8f, aps.apsCtrlGain0);
    EXPECT_EQ(20.0f, aps.apsCtrlParam);
    EXPECT_EQ(4.0f, aps.vcmSensitivity);
    EXPECT_EQ(0.25f, aps.vcmSensitivity_mAum);
    // Lens vendor 1 through the two z estimates (1, 2).
    EXPECT_FLOAT_EQ(-0.21832199764334925f, aps.dynamicDistortionFactor_m);
    EXPECT_FLOAT_EQ(4.434223044910816f, aps.dynamicDistortionFactor_b);
    EXPECT_EQ(77, aps.EFL);  // this layout takes no focal length from the distortion block
    EXPECT_EQ(1000.0f, aps.chartDistance[3]);

    sDistortionCalData dist{};
    ASSERT_EQ(kCalOk, parser.GetDistortionCalData(&dist));
    EXPECT_EQ(kDistortionCalLayout3, dist.version);
    EXPECT_EQ(4.5, double{dist.classic.efl});
}

TEST(FixedLayout7, DefectCorrectionCoefficientsCarryTheirCrcVerdict) {
    for (const bool good : {true, false}) {
        const Exact bytes(Layout7Image(good));
        const CNVMParserV7 parser(bytes.Span());
        // Starting at 7, which is neither verdict, proves that the parser writes the flag in both
        // the good and the bad case.
        uint32_t version = 0, crcValid = 7;
        uCIspFPDCCoeff coeffs{};
        EXPECT_EQ(kCalOk, parser.GetFPDCCoeffs(&version, &coeffs, &crcValid));
        EXPECT_EQ(1u, version);
        EXPECT_EQ(good ? 1u : 0u, crcValid);
        float first = 0;
        // Copies the bytes of the first word into a float, so the bit pattern is compared instead
        // of a converted integer.
        std::memcpy(&first, &coeffs.words[0], 4);
        EXPECT_EQ(1.0f, first);  // copied whatever the CRC says
        // A null coefficient pointer is reported as not available, even when the block itself is
        // present and its CRC matches.
        EXPECT_EQ(kCalNotAvailable, parser.GetFPDCCoeffs(&version, nullptr, &crcValid));
    }
}

TEST(FixedLayout6, CorrectionFactorsOverrideBlockAndThirdDualHeader) {
    FixedImage image;
    image.Add(6, FixedBuildInfo(2, Module(25, 14, 48, 1, 1)));
    FixedColorAF colour;
    colour.revision = 3;
    colour.ratio[0] = 1000;
    image.Add(8, FixedColorAFBlock(colour));
    const double pose[6] = {1.5, 2.5, -3.5, 0.25, 0.5, 0.75};
    const double charts[4] = {410, 705, 1010, 2020};
    const uint16_t ext = image.Place(FixedExtrinsicBlock(pose, charts));
    std::vector<uint8_t> dist = DistCalGeneration1({});
    // Only the first byte, the revision, is changed, so the block is otherwise well formed and the
    // refusal can come from nothing else.
    dist[0] = 6;  // a revision this layout does not take
    const uint16_t distAt = image.Place(dist);
    // Placed by hand instead of through Add, because the second half of the test needs the
    // header's position to patch a word inside it.
    const size_t dualAt = image.Place(FixedDualHeader(3, 0, 0, 0, 0, ext, distAt));
    image.PutU16(26, static_cast<uint16_t>(dualAt));
    {
        const Exact bytes(image.Bytes());
        CNVMParserV6 parser(bytes.Span());
        uint16_t rgA = 0;
        // Three outputs are null: the parser has to skip those and still fill the one that was
        // asked for.
        parser.GetABSColorCal(nullptr, nullptr, &rgA, nullptr);
        // 1000 * 1.0168 * 8 = 8134.4. The factor is applied before rounding to a whole number,
        // since rounding 1016.8 first would give 1017 * 8 = 8136.
        EXPECT_EQ(8134, rgA);  // this module's A R/G factor 1.0168, rounded
        EXPECT_FALSE(parser.ColorOverridden());
        sExtBaseCalData extrinsic{};
        ASSERT_EQ(kCalOk, parser.GetExtBaseCalData(&extrinsic));
        EXPECT_EQ(kExtCalLayout2, extrinsic.version);
        EXPECT_EQ(-3.5, double{extrinsic.classic.transZ});
        EXPECT_EQ(1010.0, double{extrinsic.classic.disChart1000});
        sDistortionCalData d{};
        parser.GetDistortionCalData(&d);
        EXPECT_EQ(kDistortionCalNone, d.version);
    }
    // A valid override block replaces the ratios, without correction.
    FixedImage withOverride = image;
    // After the two leading bytes come four little-endian words in the same order as the colour
    // block: A R/G, A B/G, D50 R/G, D50 B/G. They therefore appear crosswise in `out`, with 0x20
    // in the first place.
    const uint16_t over = withOverride.Place({0x02, 0, 0x10, 0, 0x20, 0, 0x30, 0, 0x40, 0});
    // The dual header's word at byte 8 points to the override block. Without it the parser stays
    // with the colour block, as the first half shows.
    withOverride.PutU16(dualAt + 8, over);
    const Exact bytes(withOverride.Bytes());
    CNVMParserV6 parser(bytes.Span());
    uint16_t out[4] = {};
    parser.GetABSColorCal(&out[0], &out[1], &out[2], &out[3]);
    EXPECT_TRUE(parser.ColorOverridden());
    EXPECT_EQ(0x20 * 8, out[0]);
    EXPECT_EQ(0x40 * 8, out[1]);
    // 0x10 * 8 = 128. With this module's A R/G factor of 1.0168 it would be 130, so the value also
    // proves that the override goes uncorrected.
    EXPECT_EQ(0x10 * 8, out[2]);
}

// The focus and peak limits of the colour and focus block, by project: 1024 added for the
// offset-coded projects, the peak limits of the other projects known for project 26 alone.
TEST(FixedLayout1, FocusAndPeakLimitsByProject) {
    // One module and what it should give: `limits` and `peak` are return codes, while `add` and
    // `peakAdd` are the offsets expected on top of the stored values when the call succeeds.
    struct Case {
        uint8_t project;
        bool block;
        int limits;
        uint16_t add;
        int peak;
        uint16_t peakAdd;
    };
    constexpr Case kCases[] = {
        {24, true, kCalOk, 1024, kCalOk, 1024},
        {36, true, kCalOk, 1024, kCalOk, 1024},
        {26, true, kCalOk, 0, kCalOk, 0},
        {27, true, kCalOk, 0, kCalNotAvailable, 0},
        {24, false, kCalNotAvailable, 0, kCalNotAvailable, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "project " << int{c.project} << " block " << c.block);
        FixedImage image;
        image.Add(6, FixedBuildInfo(1, Module(c.project, 1, 0x42, 1, 1)));
        // Without the block its header word is never filled in. Project 24 then fails both calls,
        // although it succeeds in the first case.
        if (c.block) {
            FixedColorAF colour;
            colour.afLimit[0] = 100;
            colour.afLimit[1] = 200;
            colour.afPeak[0] = 300;
            colour.afPeak[1] = 400;
            image.Add(8, FixedColorAFBlock(colour));
        }
        const Exact bytes(image.Bytes());
        const CNVMParserV1 parser(bytes.Span());
        uint16_t inf = 1, mac = 1;
        ASSERT_EQ(c.limits, parser.GetAFLimits(&inf, &mac));
        if (c.limits == kCalOk) {
            EXPECT_EQ(100 + c.add, inf);
            EXPECT_EQ(200 + c.add, mac);
        }
        // Set back to 1 so that a refused call is seen to write zeros: this layout clears the peak
        // limits when it has none. The U47 parser, tested further down, leaves them alone.
        inf = mac = 1;
        ASSERT_EQ(c.peak, parser.GetAFPeakLimits(&inf, &mac));
        EXPECT_EQ(c.peak == kCalOk ? 300 + c.peakAdd : 0, inf);
        EXPECT_EQ(c.peak == kCalOk ? 400 + c.peakAdd : 0, mac);
    }
}

TEST(FixedLayout1, LimitsAndBuildRules) {
    FixedImage image;
    image.Add(6, FixedBuildInfo(1, Module(24, 1, 0x42, 1, 1)));
    FixedColorAF colour;
    // Chosen to overflow: 0xFF00 + 0x0400 = 0x10300, which keeps only 0x0300 in 16 bits. The macro
    // limit 0x0100 becomes 0x0500 without wrapping.
    colour.afLimit[0] = 0xFF00;
    colour.afLimit[1] = 0x0100;
    image.Add(8, FixedColorAFBlock(colour));
    FixedTorvex t = Stabiliser();
    // Against the neutral point (10, -5) a reading of 1 is only -9 and 6 counts away, so each of
    // the four stops has to be replaced by the minimum, with the sign of its own direction.
    for (auto& stop : t.travelHall)
        stop[0] = stop[1] = 1;  // all four corners near the centre
    image.Add(22, FixedTorvexBlock(t));
    const uint16_t ext = image.Place({1, 0, 0, 0, 0});
    image.PlaceAt(CNVMParserV1::kDualHeaderOffset, FixedDualHeader(1, 0, 0, 0, 0, ext, 0));
    const Exact bytes(image.Bytes());
    CNVMParserV1 parser(bytes.Span());
    uint16_t inf = 0, mac = 0;
    parser.GetAFLimits(&inf, &mac);
    EXPECT_EQ(0x0300, inf);  // 16-bit wrap
    EXPECT_EQ(0x0500, mac);
    sOisCalData ois{};
    ASSERT_EQ(kCalOk, parser.GetOISCalData(&ois));
    EXPECT_EQ(kOisMinHardStop, ois.hardStopPX);
    EXPECT_EQ(-kOisMinHardStop, ois.hardStopNX);
    EXPECT_EQ(kOisMinHardStop, ois.hardStopPY);
    EXPECT_EQ(-kOisMinHardStop, ois.hardStopNY);
    EXPECT_EQ(8u, ois.controllerVersion);
    sExtBaseCalData extrinsic{};
    EXPECT_EQ(kCalNotAvailable, parser.GetExtBaseCalData(&extrinsic));  // build 0x42 has none
}

TEST(FixedLayouts, BlankTruncatedAndCorruptImagesAreNotAvailable) {
    std::vector<uint8_t> pastTheEnd = Layout7Image(true);
    // Overwrites the header words from 6 to 28 with the little-endian offset 0x0FF0 = 4080. Only
    // 16 bytes remain after it, so a block may start inside the image and still run past its end.
    for (size_t at = 6; at < 30; at += 2) {
        pastTheEnd[at] = 0xF0;  // every block offset near the end of the 4096 bytes
        pastTheEnd[at + 1] = 0x0F;
    }
    std::vector<uint8_t> truncated = Layout7Image(true);
    // One byte short of the header, the longest image that must still be refused.
    truncated.resize(CNVMParserV1::kHeaderLength - 1);
    const std::vector<std::vector<uint8_t>> images = {std::vector<uint8_t>(4096, 0x00),
                                                      std::vector<uint8_t>(4096, 0xFF),
                                                      truncated,
                                                      pastTheEnd,
                                                      {}};
    for (const auto& image : images) {
        SCOPED_TRACE(image.size());
        // The exact-size copy matters most here: a parser that returned the right code after
        // reading too far would still be caught by a sanitizer run.
        const Exact bytes(image);
        CNVMParserV7 parser(bytes.Span());
        uint16_t words[4] = {};
        EXPECT_EQ(kCalNotAvailable,
                  parser.GetABSColorCal(&words[0], &words[1], &words[2], &words[3]));
        EXPECT_EQ(kCalNotAvailable, parser.GetAFLimits(&words[0], &words[1]));
        sOisCalData ois{};
        EXPECT_EQ(kCalNotAvailable, parser.GetOISCalData(&ois));
        sApsCalData aps{};
        EXPECT_EQ(kCalNotAvailable, parser.GetAPSCalData(&aps));
        sExtBaseCalData ext{};
        EXPECT_EQ(kCalNotAvailable, parser.GetExtBaseCalData(&ext));
        sDistortionCalData dist{};
        // Two outcomes are accepted for a missing distortion block: a failure code, or success
        // with a record marked as none. Callers therefore have to look at the version as well as
        // the return code.
        if (parser.GetDistortionCalData(&dist) == kCalOk)
            EXPECT_EQ(kDistortionCalNone, dist.version);
        std::vector<uint8_t> table(CNVMParserV1::kShadingTableLength);
        EXPECT_FALSE(parser.GetLSC(table));
        sCImageSensorModuleInfo info{};
        EXPECT_EQ(kCalNotAvailable, parser.UpdateModuleBuildInfo(&info));
    }
}

}  // namespace

namespace {

// Builds a U47 image whose first byte selects tele or wide. The contents are otherwise identical,
// so differences between the two runs come from how the parser treats that byte.
std::vector<uint8_t> U47Image(uint8_t first) {
    std::vector<uint8_t> image(2048, 0);
    image[0] = first;
    image[1] = 0x47;     // project
    image[4] = 80;       // build
    // The lens number starts at bit 5 of this byte: 2 << 5 = 0x40 must read back as 2.
    image[10] = 2 << 5;  // lens
    const size_t tele = 0x420, dist = CNVMParserU47V1::kDistortionOffset;
    // A set top bit means positive, the reverse of the usual sign bit. The field at dist + 4
    // starts with 0x01 instead, so its whole part is -1, and its fraction is added to that, giving
    // -0.5 and not -1.5.
    const uint8_t one[4] = {0x81, 0x00, 0x00, 0x01};  // S7.24 +1.0
    std::copy(one, one + 4, image.begin() + tele);
    std::copy(one, one + 4, image.begin() + dist);  // error_reprojection_mean
    image[dist + 4] = 0x01;                         // -1 + 0.5
    image[dist + 5] = 0x80;
    image[dist + 7] = 0x01;
    image[dist + 494] = 0xFF;  // -2^-22
    image[dist + 495] = 0xFF;
    image[dist + 340 + 4] = 0x19;  // chart 2's temperature, 25.0
    return image;
}

TEST(U47Layout, SignMagnitudeFieldsAndWhatTheImageCannotServe) {
    for (const uint8_t first : {CNVMParserU47V1::kTeleImage, CNVMParserU47V1::kWideImage}) {
        SCOPED_TRACE(int{first});
        const Exact bytes(U47Image(first));
        CNVMParserU47V1 parser(bytes.Span());
        const bool wide = first == CNVMParserU47V1::kWideImage;
        EXPECT_EQ(wide, parser.Wide());
        EXPECT_EQ(0x47u, parser.GetBuildInfoCameraProject());
        EXPECT_EQ(80u, parser.GetBuildInfoCameraBuild());
        EXPECT_EQ(2u, parser.GetBuildInfoLens());
        sDistortionCalData d{};
        ASSERT_EQ(kCalOk, parser.GetDistortionCalData(&d));
        EXPECT_EQ(kDistortionCalU47, d.version);
        EXPECT_EQ(1.0, double{d.classic.error_reprojection_mean});
        EXPECT_EQ(-0.5, double{d.classic.error_reprojection_max});
        // The field's bytes are all zero, which decodes to one least step below zero, here
        // -1/16384, before 2.8 is added. The sum is done in float to match the stored value
        // exactly.
        EXPECT_EQ(double{2.8f - 1.0f / 16384}, double{d.classic.radius});
        EXPECT_EQ(-1.0 / 4194304, double{d.classic.aps_model_linear_m});
        // An all-zero S1.30 is -2^-30 before the module's bias.
        EXPECT_EQ(double{static_cast<float>(-1.0 / (1 << 30)) + (wide ? 4.0f : 6.6f)},
                  double{d.classic.efl});
        EXPECT_EQ(25.0, double{d.temperature});
        // A chart without data is reported as NaN for both images, so it cannot be mistaken for a
        // measured zero. Layouts 2 and 3 use 0.0 for this.
        EXPECT_TRUE(std::isnan(double{d.classic.chart[1].focus_dac[0]}));
        EXPECT_EQ(wide, std::isnan(double{d.classic.chart[1].torvex_b1}));
        // Both images hold the same bytes at 0x420, but only the tele parser reads them as the
        // extrinsic record. The wide one leaves the record at zero.
        EXPECT_EQ(wide ? 0.0 : 1.0, double{parser.ExtrinsicRecord().u47.transX});
        sExtBaseCalData ext{};
        EXPECT_EQ(kCalNotAvailable, parser.GetExtBaseCalData(&ext));
        uint16_t w[4] = {7, 7, 7, 7};
        EXPECT_EQ(kCalNotAvailable, parser.GetABSColorCal(&w[0], &w[1], &w[2], &w[3]));
        EXPECT_EQ(kCalNotAvailable, parser.GetAFLimits(&w[0], &w[1]));
        EXPECT_EQ(kCalNotAvailable, parser.GetAFPeakLimits(&w[0], &w[1]));
        // Still 7 after three refused calls: this parser does not touch the outputs of data it
        // cannot serve.
        EXPECT_EQ(7, w[0]);
        sOisCalData ois{};
        EXPECT_EQ(kCalNotAvailable, parser.GetOISCalData(&ois));
        sApsCalData aps{};
        EXPECT_EQ(kCalNotAvailable, parser.GetAPSCalData(&aps));
        std::vector<uint8_t> table(CNVMParserV1::kShadingTableLength);
        EXPECT_FALSE(parser.GetLSC(table));
    }
    // Too short for its distortion block: nothing to copy.
    std::vector<uint8_t> shortImage = U47Image(CNVMParserU47V1::kTeleImage);
    // The build information is intact and the block starts inside the image, but the fields set
    // above reach as far as byte 495 of it. The parser has to refuse the whole block instead of
    // copying the 100 bytes there are.
    shortImage.resize(CNVMParserU47V1::kDistortionOffset + 100);
    const Exact bytes(shortImage);
    const CNVMParserU47V1 parser(bytes.Span());
    sDistortionCalData d{};
    EXPECT_EQ(kCalNotAvailable, parser.GetDistortionCalData(&d));
}

}  // namespace

namespace {

TEST(FixedLayout4, StabiliserGroupsAndEncodings) {
    // `expectPX` is compared only for revision 4. The other rows are held to the weaker rule that
    // no stop lies inside the minimum.
    struct {
        uint8_t project, revision;
        float angle[2];
        int16_t plusX[2];  // Hall readings at the +X stop
        uint32_t controller;
        double expectPX;
    } const cases[] = {
        // Project 23: X from the second reading about the stored neutral Y, gain from 24.
        {23, 4, {90, 0}, {30, 2000}, 15, std::trunc(65536.0 / 24 * 1.22) / 256 * 2005},
        // Project 24: X from the first reading, the other way, gain from 20, no 1.22.
        {24, 4, {180, 90}, {-2000, 30}, 19, std::trunc(65536.0 / 20) / 256 * 2010},
        {24, 0x84, {180, 90}, {-2000, 30}, 19, kOisMinHardStop},  // the longer encoding
        {24, 0x05, {180, 90}, {-2000, 30}, 8, kOisMinHardStop},   // not this layout's: layout 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.revision});
        FixedTorvex t = Stabiliser();
        t.revision = c.revision;
        t.angle[0] = c.angle[0];
        t.angle[1] = c.angle[1];
        t.loop[0] = t.loop[1] = t.loop[2] = t.loop[3] = 1.0f;
        // Zeroing every stop first leaves +X as the only one with a real travel, so the others
        // fall back to the limit.
        for (auto& stop : t.travelHall)
            stop[0] = stop[1] = 0;
        t.travelHall[0][0] = c.plusX[0];
        t.travelHall[0][1] = c.plusX[1];
        FixedImage image;
        image.Add(6, FixedBuildInfo(2, Module(c.project, 1, 0x30, 1, 1)));
        image.Add(22, FixedTorvexBlock(t));
        const Exact bytes(image.Bytes());
        // Layouts 5 and 6 do not override GetOISCalData, so this object runs the layout 4 code
        // that the test is about.
        const CNVMParserV6 parser(bytes.Span());
        sOisCalData ois{};
        ASSERT_EQ(kCalOk, parser.GetOISCalData(&ois));
        EXPECT_EQ(c.controller, ois.controllerVersion);
        // Controller 8 is what layout 1 reports, and here it marks a revision that was handed down
        // to it. The sticking flag is not checked on that path.
        if (c.controller != 8)
            EXPECT_NE(0, ois.oisFlags & kOisStickingDetection);
        if (c.revision == 4)
            EXPECT_NEAR(c.expectPX, ois.hardStopPX, 2);
        EXPECT_GE(ois.hardStopPX, kOisMinHardStop);
        EXPECT_LE(ois.hardStopNY, -kOisMinHardStop);
    }
}

}  // namespace

namespace {

// A layout-2 or layout-3 image of a tele module (project 24, build 0x50: the dual header sits at
// its fixed place) with a stabiliser block, an APS common block and a distortion block.
std::vector<uint8_t> Layout23Image(uint8_t apsRevision, uint8_t distortionRevision) {
    FixedImage image;
    image.Add(6, FixedBuildInfo(2, Module(24, 1, 0x50, 1, 1)));
    FixedTorvex t = Stabiliser();
    t.revision = 3;
    t.angle[0] = 180.0f;
    t.angle[1] = 90.0f;
    t.loop[0] = t.loop[1] = t.loop[2] = t.loop[3] = 1.0f;
    t.travelHall[0][0] = -2000;  // +X
    t.travelHall[0][1] = 0;
    image.Add(22, FixedTorvexBlock(t));
    FixedApsCommon aps;
    aps.revision = apsRevision;
    image.Add(24, FixedApsCommonBlock(aps));
    DistCalV5 dist;
    dist.efl = 4.5f;
    // Each value spells out its own indices, so a result shows where it was read: 203 can only be
    // focus setting 2 of chart 3.
    for (int chart = 0; chart < 4; chart++) {
        for (int k = 0; k < 5; k++)
            dist.dac[k][chart] = static_cast<int16_t>(100 * k + chart);
        for (int k = 0; k < 4; k++)
            dist.pflZEstimate[k][chart] = static_cast<float>(10 * k + chart);
    }
    std::vector<uint8_t> block = DistCalGeneration1(dist);
    // Overwrites the revision byte, so one payload can be offered to layout 2 as revision 2 and to
    // layout 3 as revision 5.
    block[0] = distortionRevision;
    const uint16_t distAt = image.Place(block);
    // 26 bytes is the shortest block that still contains the posture, which is its last byte.
    std::vector<uint8_t> camera(26, 0);
    camera[25] = 0x5A;  // calibration posture
    const uint16_t cameraAt = image.Place(camera);
    image.PlaceAt(CNVMParserV1::kDualHeaderOffset,
                  FixedDualHeader(2, cameraAt, 0, 0, 0, 0, distAt));
    return image.Bytes();
}

TEST(FixedLayouts2And3, DistortionStabiliserAndFocusSensor) {
    {
        const Exact bytes(Layout23Image(3, 2));
        const CNVMParserV2 parser(bytes.Span());
        sDistortionCalData d{};
        ASSERT_EQ(kCalOk, parser.GetDistortionCalData(&d));
        EXPECT_EQ(kDistortionCalLayout2, d.version);
        EXPECT_EQ(4.5, double{d.classic.efl});
        EXPECT_EQ(0x5A, d.dual_info_CalibrationPosture);
        EXPECT_EQ(0.0, double{d.classic.chart[3].focus_dac[2]});    // 1500 mm: not measured
        EXPECT_EQ(203.0, double{d.classic.chart[4].focus_dac[2]});  // the fourth record chart
        EXPECT_EQ(0.0, double{d.classic.pixSize_um});               // this version has none

        sOisCalData ois{};
        ASSERT_EQ(kCalOk, parser.GetOISCalData(&ois));
        // The stored neutral X of 10 comes out as -10 * 256, because this project reads X the
        // other way. The +X stop is turned round likewise: -2000 - 10 becomes 2010 counts of
        // positive travel.
        EXPECT_EQ(-2560, ois.neutralHallPosition[0]);
        EXPECT_EQ(7u, ois.controllerVersion);
        EXPECT_NE(0, ois.oisFlags & kOisStickingDetection);
        EXPECT_NEAR(std::trunc(65536.0 / 20) / 256 * 2010, ois.hardStopPX, 2);

        sApsCalData aps{};
        ASSERT_EQ(kCalOk, parser.GetAPSCalData(&aps));
        EXPECT_EQ(9u, aps.controllerVersion);
        EXPECT_EQ(1000.0f, aps.chartDistance[3]);
        EXPECT_EQ(200, aps.focusDac[0]);  // the third focus setting of each chart
        // The fourth entry repeats the third chart (100 * 2 + 2 = 202) and does not take the
        // fourth, which would be 203. The z estimates are repeated in the same way.
        EXPECT_EQ(202, aps.focusDac[3]);
        EXPECT_EQ(aps.zEstimate[2], aps.zEstimate[3]);
        EXPECT_EQ(0.0f, aps.vcmSag);  // this build keeps no sag
    }
    {
        const Exact bytes(Layout23Image(5, 5));
        const CNVMParserV3 parser(bytes.Span());
        sDistortionCalData d{};
        ASSERT_EQ(kCalOk, parser.GetDistortionCalData(&d));
        EXPECT_EQ(kDistortionCalLayout3, d.version);
        sApsCalData aps{};
        ASSERT_EQ(kCalOk, parser.GetAPSCalData(&aps));
        EXPECT_EQ(24u - 15u, aps.controllerVersion);
        sOisCalData ois{};
        ASSERT_EQ(kCalOk, parser.GetOISCalData(&ois));
        // The stabiliser block is the same one that gave controller 7 under layout 2, so the
        // number depends on the parser's layout as well as on the image.
        EXPECT_EQ(19u, ois.controllerVersion);  // by actuator 1
        EXPECT_EQ(0.0f, ois.tvx_H1_quad_x[0]);  // no re-calibration: the plain model
    }
}

}  // namespace

namespace {

// Runs `dump` and returns what it printed. The logger is not passed on but has to stay alive
// during the call. The test framework allows one capture of stdout at a time, so calls to this
// must not be nested.
std::string Dump(const std::function<void()>& dump) {
    CLogger logger(std::vprintf, std::vsnprintf);
    ::testing::internal::CaptureStdout();
    dump();
    // Pushes out text that is still buffered, so that it belongs to this capture and not to a
    // later one.
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST(FixedLayoutDumps, EveryLayerAndTheU47Layout) {
    const Exact bytes(Layout7Image(true));
    CNVMParserV7 parser(bytes.Span());
    const std::string info = Dump([&] { parser.Info(); });
    for (const char* text : {"CNVMParserV1\n", "CNVMParserV4\n", "CNVMParserV7\n",
                             "    A R/G correctionFactor        1.000000\n",
                             "    Override Color Cal                      0\n", "  pFPDC "})
        EXPECT_NE(std::string::npos, info.find(text)) << text;
    const std::string keyed = Dump([&] { parser.SpecialFn(0, 1, kCalibrationDumpKey, 0); });
    EXPECT_NE(std::string::npos, keyed.find("U83 V3 - Wide Distortion Calibrateion Data:"));
    EXPECT_NE(std::string::npos, keyed.find("unsigned char Chart1500[208] = {"));
    // The same call with a first argument of 1 must print nothing, even with the right key.
    EXPECT_EQ("", Dump([&] { parser.SpecialFn(1, 1, kCalibrationDumpKey, 0); }));

    const Exact tele(U47Image(CNVMParserU47V1::kTeleImage));
    const CNVMParserU47V1 u47(tele.Span());
    // This parser prints with a key of 0, whereas the layouts above are given kCalibrationDumpKey.
    // The second argument picks the dump: 1 for distortion, 0 for the extrinsic record.
    const std::string distortion = Dump([&] { u47.SpecialFn(0, 1, 0, 0); });
    EXPECT_NE(std::string::npos, distortion.find("U47V1 - Tele Distortion Calibrateion Data:"));
    EXPECT_NE(std::string::npos, distortion.find("         chart700_focus5_sensor_temp = "));
    EXPECT_EQ(std::string::npos, distortion.find("torvex_h1"));  // a tele image has none
    EXPECT_NE(std::string::npos, Dump([&] {
                                     u47.SpecialFn(0, 0, 0, 0);
                                 }).find("         transX = 1.0000000000000000"));
}

}  // namespace

namespace {

TEST(FixedLayout1, BuildsThatPlaceOrLackTheExtrinsicAndDistortionBlocks) {
    const double pose[6] = {2.5, 0, 0, 0, 0, 0};
    const double charts[4] = {400, 700, 1000, 2000};
    // Each row says which blocks layout 1 should report for that build. The image holds both
    // blocks in every row, so a refusal comes from the build number and not from missing data.
    // `extVersion` is checked for build 0x40 alone.
    struct {
        uint8_t build, buildInfoRevision;
        bool extrinsic, distortion;
        uint32_t extVersion;  // under layout 2
    } const cases[] = {
        {0x42, 1, false, false, kExtCalNone},
        {0x31, 1, true, false, kExtCalLayout1},
        {0x30, 1, true, true, kExtCalLayout1},
        // The fixed place of build 0x40: a first revision there is read as the second, which
        // layout 1 does not parse and layout 2 does.
        {0x40, 2, true, true, kExtCalLayout2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.build});
        FixedImage image;
        image.Add(6, FixedBuildInfo(c.buildInfoRevision, Module(24, 1, c.build, 1, 1)));
        std::vector<uint8_t> ext = FixedExtrinsicBlock(pose, charts);
        ext[0] = 1;
        // Stays 0 for build 0x40, so the dual header gives no hint of the extrinsic block and the
        // parser can find it only at the fixed place 0x45C.
        uint16_t extAt = 0;
        if (c.build == 0x40)
            image.PlaceAt(0x45C, ext);
        else
            extAt = image.Place(ext);
        std::vector<uint8_t> dist(417, 0);
        dist[0] = 1;
        const uint16_t distAt = image.Place(dist);
        // Layout 1's dual header keeps the extrinsic block at word 8 and the distortion at 10.
        image.PlaceAt(CNVMParserV1::kDualHeaderOffset,
                      FixedDualHeader(1, 0, 0, extAt, distAt, 0, 0));
        const Exact bytes(image.Bytes());
        const CNVMParserV1 layout1(bytes.Span());
        sExtBaseCalData e{};
        EXPECT_EQ(c.extrinsic && c.build != 0x40 ? kCalOk : kCalNotAvailable,
                  layout1.GetExtBaseCalData(&e));
        if (c.extrinsic && c.build != 0x40)
            EXPECT_EQ(2.5, double{e.classic.transX});
        sDistortionCalData d{};
        // The return code is ignored, because a missing distortion block may also be reported as
        // success with a version of none.
        layout1.GetDistortionCalData(&d);
        EXPECT_EQ(c.distortion ? kDistortionCalLayout1 : kDistortionCalNone, d.version);
        if (c.build == 0x40) {
            const CNVMParserV2 layout2(bytes.Span());
            ASSERT_EQ(kCalOk, layout2.GetExtBaseCalData(&e));
            EXPECT_EQ(c.extVersion, e.version);
            EXPECT_EQ(1, bytes.Span()[0x45C]);  // the image itself is not written
        }
    }
}

}  // namespace
