/*
 * Builds records item by item, parses them through GetApsCommonCal and compares the filled
 * sApsCalData. Record writes values at literal offsets with its own encoder, so an error in the
 * offset table or in the decoding shows up as a wrong value instead of cancelling out. Build and
 * Parse supply defaults, so that a test names only the fields its rule depends on. Several tests
 * first put marker values into the output, to tell a member that was written from one that was
 * left alone.
 */
#include "camera/drivers/NVMParser/ApsCommonCal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"

namespace {

// Encodes a value in the module's small floats (rounded to nearest), written apart from the
// reader so that a wrong exponent bias or byte order shows.
uint32_t EncodeSmallFloat(double value, int exponentBits, int mantissaBits) {
    // Zero has no leading one bit and needs its own case: frexp would give a fraction of 0 and the
    // mantissa below would turn negative.
    if (value == 0)
        return 0;
    const uint32_t sign = value < 0 ? 1u << (exponentBits + mantissaBits) : 0;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);  // [0.5, 1)
    const int bias = (1 << (exponentBits - 1)) - 1;
    // Doubling the fraction brings it to [1, 2), and the leading 1 is dropped. For -2.5 as F24,
    // frexp gives 0.625 and exponent 2, so the mantissa is 0.25 * 65536 = 0x4000, the exponent
    // field 2 - 1 + 63 = 64 and the result 0xC04000.
    uint32_t mantissa =
        static_cast<uint32_t>(std::lround((2 * fraction - 1) * (1 << mantissaBits)));
    int field = exponent - 1 + bias;
    // Rounding can carry out of the mantissa. 1.9999 as F16 rounds to 1024 of 1024, which becomes
    // mantissa 0 with the next exponent, that is 2.0.
    if (mantissa == 1u << mantissaBits) {
        mantissa = 0;
        field++;
    }
    return sign | static_cast<uint32_t>(field) << mantissaBits | mantissa;
}

// A zero-filled record whose setters return *this, so that writes can be chained. Items a test
// does not set read as 0.
class Record {
public:
    // The default size covers the longest layout: V ends at 0x13A + 0x2A = 0x164.
    explicit Record(uint8_t revision, size_t size = 0x200) : m_bytes(size, 0) {
        m_bytes[0] = revision;
    }
    Record& U8(size_t at, uint8_t v) {
        // at() throws on an offset past the end, so a mistyped offset fails the test instead of
        // writing outside the buffer.
        m_bytes.at(at) = v;
        return *this;
    }
    Record& U16(size_t at, uint16_t v) { return U8(at, v & 0xFF).U8(at + 1, v >> 8); }
    Record& F16(size_t at, double v) { return U16(at, EncodeSmallFloat(v, 5, 10)); }
    Record& F24(size_t at, double v) {
        // Stored low byte first: -2.5, encoded as 0xC04000, becomes the bytes 00 40 C0.
        const uint32_t bits = EncodeSmallFloat(v, 7, 16);
        return U16(at, bits & 0xFFFF).U8(at + 2, bits >> 16);
    }
    Record& F32(size_t at, float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return U16(at, bits & 0xFFFF).U16(at + 2, bits >> 16);
    }
    CalibrationBlock Block() const { return CalibrationBlock{m_bytes}; }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

sApsModuleBuild Build(uint8_t project, uint8_t version = 0x19, uint8_t build = 0x00,
                      uint8_t plant = 0) {
    // Positional, in the order of sApsModuleBuild's fields. The 7 is the configuration number that
    // the first test expects back, and the actuator is 0.
    return {project, version, build, plant, 7, 0};
}

int Parse(const Record& record, uint8_t generation, const sApsModuleBuild& build, sApsCalData* cal,
          const CalibrationBlock& image = {}, const uint16_t* peaks = nullptr) {
    return GetApsCommonCal(record.Block(), image, generation, build, peaks, cal);
}

// The float inputs are exactly representable in their stored formats, so the results can be
// compared for equality.
TEST(ApsCommonCal, RevisionSevenReadsEveryEncodingAtTheLayoutVOffsets) {
    Record r(0x07);
    r.U8(0x02, 5).U8(0x03, 0x81).U8(0x0A, 0x12).U8(0x0B, 0x34).U16(0x0E, 0x0456).U16(0x10, 0x789);
    // Negative 16-bit items are written in two's complement: -350 is stored as 0xFEA2, and 0xFF9C
    // further down reads back as -100.
    r.U16(0x12, static_cast<uint16_t>(-350)).F32(0x14, 4.25f).F16(0x18, 37.5).F16(0x1E, 1.5);
    r.U16(0x22, 1200).F16(0x28, 41.75).F24(0x3E, -2.5).F24(0x47, 0.125).F16(0x7C, 30.0);
    r.U16(0x98, 0xFF9C).F16(0xA2, 2.0).F24(0x10C, 6.0).F24(0x118, 9.5).F24(0x11B, 7.0);
    r.F24(0x127, 11.25).U16(0x12A, 900).F16(0x132, 3.0);
    sApsCalData cal{};
    const uint16_t peaks[3] = {310, 620, 330};
    ASSERT_EQ(kCalOk, Parse(r, 1, Build(0x17), &cal, {}, peaks));

    EXPECT_EQ(0x17, cal.cameraModule);
    EXPECT_EQ(7, cal.cameraConfig);
    EXPECT_EQ(5, cal.apsCalibrationOption);
    EXPECT_EQ(0x81, cal.apsCalFlags);
    EXPECT_EQ(0x1234, cal.apsCurrentBiasReg);  // high byte first
    EXPECT_EQ(0x0456, cal.afeOffsetReg);
    EXPECT_EQ(0x789, cal.afeGainReg);
    EXPECT_EQ(-350.0f, cal.pflChartDistance);
    EXPECT_EQ(-350.0f, cal.APS_infinity_ChartDistance);
    EXPECT_EQ(4.25f, cal.singleModulePFL);
    EXPECT_EQ(37.5f, cal.aps_EFL_Model_T);
    EXPECT_EQ(37.5f, cal.APS_sensor_infinity_temp);
    EXPECT_EQ(37, cal.eflTempAWhole);
    // 1.5 * 256, from the F16 at 0x1E.
    EXPECT_EQ(384, cal.pflAuxQ8);
    EXPECT_EQ(1200.0f, cal.APS_macro_ChartDistance);
    EXPECT_EQ(41, cal.eflTempBWhole);
    EXPECT_EQ(-2.5f, cal.APS_Delta_C0);
    EXPECT_EQ(0.125f, cal.APS_Lin_C0);
    EXPECT_EQ(30.0f, cal.coil_init_temp);
    EXPECT_EQ(-100, cal.Bottom_endStop_DAC);
    EXPECT_EQ(512, cal.linear_zLaser_BottomLin);
    EXPECT_EQ(6.0f, cal.aps_vcm_c0_mAum);
    EXPECT_EQ(7.0f, cal.aps_vcm_c0_ummA);
    EXPECT_EQ(9.5f, cal.vcmSensitivity_mAum);
    // On this build the second stored value, at 0x127, fills both of these members; the first, at
    // 0x118, goes to the mAum member.
    EXPECT_EQ(11.25f, cal.vcmSensitivityHP);
    EXPECT_EQ(11.25f, cal.vcmSensitivity);
    EXPECT_EQ(900, cal.aps_topFullLinearRegionDAC);
    EXPECT_EQ(768.0f, cal.aps_topFullLinearRegionZPos);
    EXPECT_EQ(8u, cal.controllerVersion);
    // Project 0x17 sets only controllerVersion, so the default 23 remains here.
    EXPECT_EQ(23u, cal.controllerVersionIL);
    EXPECT_EQ(100.0f, cal.apsProjectConst);
    EXPECT_EQ(1, cal.apsCtrlFlag2);
    EXPECT_EQ(1, cal.apsCtrlFlag7);
    EXPECT_EQ(330, cal.afPeakLimit);
    const float charts[5] = {400, 700, 1000, 1000, 2000};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(charts[i], cal.chartDistance[i]);
}

TEST(ApsCommonCal, ProjectOneAHasItsOwnDriverRegisterForm) {
    Record r(0x07);
    // The byte 0x34 is there to be ignored: the usual two-byte form would give 0x1234 for the
    // bias.
    r.U8(0x0A, 0x12).U8(0x0B, 0x34).U16(0x0C, 0x0AAA).U16(0x0E, 0x0BBB);
    sApsCalData cal{};
    ASSERT_EQ(kCalOk, Parse(r, 1, Build(0x1A), &cal));
    EXPECT_EQ(0x12, cal.apsCurrentBiasReg);
    EXPECT_EQ(0x0AAA, cal.afeOffsetReg);
    EXPECT_EQ(0x0BBB, cal.afeOffsetReg2);
    EXPECT_EQ(11u, cal.controllerVersion);
}

TEST(ApsCommonCal, VcmSensitivityComesFromTheImageOrIsSwappedOnTheirBuilds) {
    Record r(0x07);
    r.F24(0x118, 2.0).F24(0x11B, 3.0).F24(0x127, 4.0);
    // Ends exactly after the F24 at 0x4D4, the last value read from the image.
    Record img(0, 0x4D7);
    // 0x4D1 is the fourth coefficient: 0x4C8 + 3 * 3.
    img.F24(0x4C8, 21.0).F24(0x4D1, 24.0).F24(0x4D4, 25.0);
    sApsCalData cal{};
    ASSERT_EQ(kCalOk, Parse(r, 1, Build(0x19, 0x19, 0x30), &cal, img.Block()));
    EXPECT_EQ(21.0f, cal.aps_vcm_c0_ummA);
    EXPECT_EQ(24.0f, cal.aps_vcm_c3_ummA);
    EXPECT_EQ(25.0f, cal.vcmSensitivityHP);
    EXPECT_EQ(25.0f, cal.vcmSensitivity);
    EXPECT_EQ(2.0f, cal.vcmSensitivity_mAum);

    struct {
        uint8_t flags;
        float mAum, hp;
    } const cases[] = {{0x00, 4.0f, 2.0f}, {0x80, 2.0f, 4.0f}};
    // Bit 0x80 of the flags turns the swap off. vcmSensitivity stays at the second stored value,
    // 4.0, in both cases.
    for (const auto& c : cases) {
        r.U8(0x03, c.flags);
        sApsCalData swapped{};
        ASSERT_EQ(kCalOk, Parse(r, 1, Build(0x17, 0x19, 0x30, 2), &swapped));
        EXPECT_EQ(c.mAum, swapped.vcmSensitivity_mAum) << int(c.flags);
        EXPECT_EQ(c.hp, swapped.vcmSensitivityHP) << int(c.flags);
        EXPECT_EQ(4.0f, swapped.vcmSensitivity);
        EXPECT_EQ(3.0f, swapped.aps_vcm_c0_ummA);
    }
}

TEST(ApsCommonCal, RevisionSixKeepsTheCallersControllerOptions) {
    Record r(0x06);
    // 0xAE and 0x12A hold nonzero values that revision 0x06 must not read, so the zeros expected
    // below show they were skipped.
    r.U8(0x0A, 0x12).U8(0x0B, 0x34).U16(0x10, 0x55).U16(0xAE, 0x999).U16(0x12A, 900);
    struct {
        sApsModuleBuild build;
        uint32_t version;
        uint16_t gainReg;
        float projectConst;
    } const cases[] = {
        {Build(0x18), 9, 0x55, 400.0f},
        {Build(0x23, 0x19, 0x50), 8, 0x55, 100.0f},
        {Build(0x23, 0x19, 0x51), 99, 0x55, 100.0f},  // unsupported build: version left alone
        {Build(0x24), 9, 0, 0.0f},                    // no driver registers for this project
    };
    for (const auto& c : cases) {
        sApsCalData cal{};
        // Markers: 99 survives only where no version rule matches, while 98 and 7.0 have to
        // survive in all cases.
        cal.controllerVersion = 99;
        cal.controllerVersionIL = 98;
        cal.apsCtrlGain0 = 7.0f;
        const uint16_t peaks[3] = {1, 2, 3};
        ASSERT_EQ(kCalOk, Parse(r, 1, c.build, &cal, {}, peaks));
        const int project = c.build.cameraProject;
        EXPECT_EQ(c.version, cal.controllerVersion) << project;
        EXPECT_EQ(c.gainReg, cal.afeGainReg) << project;
        EXPECT_EQ(c.projectConst, cal.apsProjectConst) << project;
        EXPECT_EQ(98u, cal.controllerVersionIL);
        EXPECT_EQ(7.0f, cal.apsCtrlGain0);
        EXPECT_EQ(0, cal.Bz_emCouplingWord0);  // not in this revision
        EXPECT_EQ(0, cal.aps_topFullLinearRegionDAC);
        // Peak limits were passed in, but this revision does not take them.
        EXPECT_EQ(0, cal.afPeakLimit);
    }
}

TEST(ApsCommonCal, InteractionBlocksGoToTheGroupsByProject) {
    Record r(0x07);
    // Blocks 1 and 2 begin with 1.0 and 3.0, and each macro block with its own block's value plus
    // 1. That is why the macro check below can expect c.wide + 1.
    r.F24(0xB8, 0.5).F24(0xBB, 0.75).F24(0xC4, 1.0).F24(0xD6, 2.0).F24(0xE8, 3.0).F24(0xFA, 4.0);
    struct {
        sApsModuleBuild build;
        float wide, tele;
    } const cases[] = {
        {Build(0x17), 1.0f, 3.0f},
        {Build(0x18), 3.0f, 1.0f},
        {Build(0x19, 0x0E, 0x31), 3.0f, 1.0f},  // assigned again, the other way round
    };
    for (const auto& c : cases) {
        sApsCalData cal{};
        ASSERT_EQ(kCalOk, Parse(r, 1, c.build, &cal));
        EXPECT_EQ(c.wide, cal.ois_inter[kApsGroupWide].c[0]) << int(c.build.cameraProject);
        EXPECT_EQ(c.tele, cal.ois_inter[kApsGroupTele].c[0]) << int(c.build.cameraProject);
        EXPECT_EQ(c.wide + 1, cal.ois_inter[kApsGroupWide].c_M[0]);
        EXPECT_EQ(0.5f, cal.ois_inter[kApsGroupWide].b1);
        EXPECT_EQ(0.75f, cal.ois_inter[kApsGroupWide].b2);
    }
    // Project 0x55 has no interaction rule. Parsing still succeeds, and the -1 shows that the
    // group was not written.
    sApsCalData untouched{};
    untouched.ois_inter[kApsGroupWide].c[0] = -1;
    ASSERT_EQ(kCalOk, Parse(r, 1, Build(0x55), &untouched));
    EXPECT_EQ(-1.0f, untouched.ois_inter[kApsGroupWide].c[0]);
}

TEST(ApsCommonCal, SaddleGainCompensatesOnlyInsideItsOpenBand) {
    // The factor is rounded when stored: 0.80 becomes 0.7998047, which is what the gain is divided
    // by, and 0.95 becomes 0.9502, just outside the upper bound.
    struct {
        uint8_t generation, revision;
        size_t offset;  // of the saddle's quality factor in the layout
        uint8_t project;
        double q;
        float factor;
        uint8_t valid;
    } const cases[] = {
        {1, 0x08, 0x136, 0x23, 0.80, 0.85f / 0.7998047f, 1},
        {1, 0x08, 0x136, 0x23, 0.95, 1.0f, 1},   // 0.9502 as stored
        {1, 0x08, 0x136, 0x17, 0.80, 1.0f, 0},   // saddleValid not written
        {2, 0x03, 0x130, 0x36, 1.00, 0.91f, 1},  // the H2 band reaches 1.05 on this project
        {2, 0x03, 0x130, 0x2C, 1.00, 1.0f, 1},
        {2, 0x13, 0x10C, 0x2C, 0.80, 0.91f / 0.7998047f, 1},
    };
    for (const auto& c : cases) {
        Record r(c.revision);
        r.F16(c.offset, c.q);
        sApsCalData cal{};
        ASSERT_EQ(kCalOk, Parse(r, c.generation, Build(c.project), &cal));
        // A tolerance is needed because the expected quotient uses a decimal form of the stored
        // factor.
        EXPECT_NEAR(c.factor, cal.saddleGainFactor, 1e-5) << int(c.revision) << " " << c.q;
        EXPECT_EQ(c.valid, cal.saddleValid) << int(c.revision) << " " << int(c.project);
    }
}

TEST(ApsCommonCal, ViscoElasticModelAndItsTemperatureOverride) {
    Record r(0x13);
    // Offsets within the H2-C model that starts at 0x110: 0x120 is the low temperature, 0x122 the
    // first value of the high model, 0x132 its temperature and 0x138 the last item.
    r.F32(0x110, 0.25f).F16(0x120, 12.0).F32(0x122, 0.5f).F16(0x132, 60.0).F16(0x138, 0.875);
    // The initial temperature, which must not show in the first parse, where the plant is 0.
    r.F16(0x78, 33.0);
    sApsCalData cal{};
    ASSERT_EQ(kCalOk, Parse(r, 2, Build(0x2C, 0x15), &cal));
    EXPECT_EQ(1, cal.viscoLowTempValid);
    EXPECT_EQ(0.25f, cal.viscoLowTemp_tau1);
    EXPECT_EQ(12.0f, cal.viscoLowTemp);
    EXPECT_EQ(0.5f, cal.viscoHighTemp_tau1);
    EXPECT_EQ(60.0f, cal.viscoHighTemp);
    EXPECT_EQ(0.875f, cal.afResFreqQSaddleHTemp);
    EXPECT_EQ(1, cal.apsCtrlFlag3);
    EXPECT_EQ(22u, cal.controllerVersionIL);

    // The same record with version 0x10 and plant 0x0B: the initial temperature now replaces both
    // 12.0 and 60.0.
    sApsCalData plant{};
    ASSERT_EQ(kCalOk, Parse(r, 2, Build(0x2C, 0x10, 0x00, 0x0B), &plant));
    EXPECT_EQ(33.0f, plant.viscoLowTemp);
    EXPECT_EQ(33.0f, plant.viscoHighTemp);
}

TEST(ApsCommonCal, ControlWordOnlyWhereTheRevisionCarriesIt) {
    // The word is stored in all four records, so a 0 means that the parser did not read it, not
    // that it was missing. Revisions 0x10 and 0x03 share one layout and so the same offset.
    struct {
        uint8_t revision;
        size_t offset;
        uint8_t project;
        uint16_t word;
    } const cases[] = {
        {0x07, 0x156, 0x36, 0x1234},
        {0x07, 0x156, 0x2C, 0},  // this revision keeps it for one project
        {0x10, 0x15E, 0x2C, 0x1234},
        {0x03, 0x15E, 0x2C, 0},  // the base revision has none
    };
    for (const auto& c : cases) {
        Record r(c.revision);
        r.U16(c.offset, 0x1234);
        sApsCalData cal{};
        cal.apsCtrlWord = 0xFFFF;  // the defaults clear it
        ASSERT_EQ(kCalOk, Parse(r, 2, Build(c.project, 0x15), &cal));
        EXPECT_EQ(c.word, cal.apsCtrlWord) << int(c.revision) << " " << int(c.project);
        EXPECT_EQ(c.revision >= 0x07 ? 1 : 0, cal.apsCtrlFlag3) << int(c.revision);
    }
}

TEST(ApsCommonCal, NothingIsWrittenForAnEmptyUnknownOrBareRecord) {
    sApsCalData cal{};
    // A nonzero marker, so that clearing the output would be noticed as well as filling it.
    cal.cameraModule = 0x77;
    const sApsCalData before = cal;
    EXPECT_EQ(kCalOk, Parse(Record(0x01), 2, Build(0x2C), &cal));  // carries nothing
    EXPECT_EQ(0, std::memcmp(&before, &cal, sizeof cal));
    EXPECT_EQ(kCalNotAvailable, Parse(Record(0x0A), 1, Build(0x2C), &cal));
    // Revision 0x07 exists in generations 1 and 2; with generation 3 the same byte finds no
    // parser.
    EXPECT_EQ(kCalNotAvailable, Parse(Record(0x07), 3, Build(0x2C), &cal));
    EXPECT_EQ(kCalNotAvailable,
              GetApsCommonCal(CalibrationBlock{}, {}, 1, Build(0x2C), nullptr, &cal));
    EXPECT_EQ(0, std::memcmp(&before, &cal, sizeof cal));
}

TEST(ApsCommonCal, ATruncatedRecordReadsZeroPastItsEnd) {
    // Only the first 0x20 bytes exist; the sanitizer catches any read beyond them.
    Record r(0x10, 0x20);
    // The item at 0x10 lies inside the short record and must still be read correctly.
    r.U16(0x10, 0x321);
    sApsCalData cal{};
    // A nonzero start value shows that the member is really overwritten with 0, since its offset
    // 0x13A + 0x22 = 0x15C lies past the end.
    cal.viscoHighTemp = 5;
    ASSERT_EQ(kCalOk, Parse(r, 1, Build(0x2C), &cal));
    EXPECT_EQ(0x321, cal.afeGainReg);
    EXPECT_EQ(0.0f, cal.viscoHighTemp);
    EXPECT_EQ(0.0f, cal.vcmSensitivity);
}

}  // namespace
