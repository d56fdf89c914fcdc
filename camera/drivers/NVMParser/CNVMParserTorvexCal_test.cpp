/*
 * Checks the conversion of stabiliser records by building them from plain values, parsing them and
 * comparing the result with figures worked out separately. Sample supplies a record in which the
 * two axes differ, so that mixed-up axes show, and Expected repeats the simple-model arithmetic in
 * double precision. Some tests wrap the record in a whole memory image and go through
 * CNVMParserDualCamera; others hand it straight to CNVMParserTorvexCal to choose generation, fudge
 * factor and build. Several fill the output with marker values first, to see what a call leaves
 * alone or clears.
 */
#include "camera/drivers/NVMParser/CNVMParserTorvexCal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "sim/devices/camera/calibration/calibration_image.h"

namespace {

using namespace sim::calibration;

// Values that the memory's small floats hold exactly.
TorvexCal Sample(float hallXAngle, float hallYAngle, float driveXAngle, float driveYAngle) {
    TorvexCal c;
    c.revision = 5;
    c.biasReg = 0x1234;
    c.hallOffsetTrim[0] = 3;
    c.hallOffsetTrim[1] = 9;
    // Not 1, so a conversion that leaves the factor out gives different numbers.
    c.fudge = 1.25f;
    c.driveGain[0] = 0.75f;
    c.driveGain[1] = 0.625f;
    c.driveAngle[0] = driveXAngle;
    c.driveAngle[1] = driveYAngle;
    c.hallAngle[0] = hallXAngle;
    c.hallAngle[1] = hallYAngle;
    c.neutral[0] = 12.5f;
    c.neutral[1] = -7.25f;
    // Gains differ between the axes, and between aligned and crossed, so taking the wrong entry
    // changes the expected values.
    c.hallGain[0] = 20.0f;  // Hall codes per um
    c.hallGain[1] = 24.0f;
    c.alignedGain[0] = 0.9375f;
    c.alignedGain[1] = 0.875f;
    c.crossedGain[0] = 0.8125f;
    c.crossedGain[1] = 0.75f;
    c.resonanceFreq[0] = 120.0f;
    c.resonanceFreq[1] = 130.0f;
    c.resonanceQ[0] = 2.5f;
    c.resonanceQ[1] = 3.5f;
    c.spinMode = 2;
    c.bzhNegative[0] = 0.5f;
    c.bzhPositive[1] = -0.25f;
    // Rows are the stops +X, -X, +Y, -Y; columns are the record's X and Y axes, so the large
    // reading of each row sits on the axis being pushed.
    const int16_t travel[4][2] = {{2200, 150}, {-2100, -90}, {60, 2300}, {-40, -2250}};
    const int16_t contactDrive[4][2] = {{900, 10}, {-880, -5}, {7, 910}, {-3, -870}};
    const int16_t contactHall[4][2] = {{2500, 100}, {-2400, -80}, {50, 2600}, {-30, -2550}};
    for (int k = 0; k < 4; k++) {
        for (int i = 0; i < 2; i++) {
            c.travelHall[k][i] = travel[k][i];
            c.contactDrive[k][i] = contactDrive[k][i];
            c.contactHall[k][i] = contactHall[k][i];
        }
    }
    return c;
}

// The conversion of a simple-model record in double precision, from the record's own values.
struct Oracle {
    // The integer members are held here as whole doubles, truncated as the record's conversion
    // does; `neutral` stays in Hall codes and is scaled to Q8 only when compared.
    double hToMicrons[2], emCoupling[2], micronsToB[2], hToBScaling[2], emCorrection[2];
    double radiansFromXtoH[2], radiansFromXtoB[2];
    double neutral[2];
    double travel[4], contact[4];
};

Oracle Expected(const TorvexCal& t, double scale) {
    const double rad = M_PI / 180.0;
    const double d = (t.hallAngle[0] - t.driveAngle[0]) * rad;
    // Written as a negated "less than" so that the boundary falls on the crossed side, as in
    // DetectHxBxAlignment.
    const bool swap = !(std::fabs(std::sin(d)) < std::sin(20.0 * rad));
    const auto sign = [rad](double a, double b) { return std::cos((a - b) * rad) > 0 ? 1 : -1; };
    const int sx =
        swap ? sign(t.hallAngle[1], t.driveAngle[0]) : sign(t.hallAngle[0], t.driveAngle[0]);
    const int sy =
        swap ? sign(t.hallAngle[0], t.driveAngle[1]) : sign(t.hallAngle[1], t.driveAngle[1]);
    const double g[2] = {swap ? t.crossedGain[0] : t.alignedGain[0],
                         swap ? t.crossedGain[1] : t.alignedGain[1]};
    const int s[2] = {sx, sy};
    // Hall values are stored by record axis and have to be exchanged when crossed. Drive gains and
    // angles are indexed directly, since the result follows the drive axes.
    const auto pick = [swap](const float(&v)[2], int i) { return double{v[swap ? 1 - i : i]}; };
    const double f = t.fudge;
    Oracle o{};
    for (int i = 0; i < 2; i++) {
        const double a = pick(t.hallGain, i);
        const double k = t.driveGain[i];
        // Q16 um per Hall code. For an aligned X axis with s = 1.4: 20 / 1.25 x 0.9375 = 15 codes,
        // and 1.4 x 65536 / 15 truncates to 6116.
        o.hToMicrons[i] = std::trunc(scale * 65536.0 / ((a / f) * g[i]));
        // Q16 Hall codes per drive code, the part of the reading caused by the coil itself.
        // Aligned X gives 20 / 0.75 x 0.0625 = 1.667 codes; a gain of 1 would mean no coupling.
        o.emCoupling[i] = std::trunc((a / k) * (1 - g[i]) * 65536.0);
        o.micronsToB[i] = std::trunc(k / f / scale * 256.0);
        // A reversed axis has its reading negated, so its angle is turned back by 180 degrees;
        // doing only one of the two would reverse the projection.
        o.radiansFromXtoH[i] = (pick(t.hallAngle, i) - (s[i] == -1 ? 180.0 : 0.0)) * rad;
        o.radiansFromXtoB[i] = t.driveAngle[i] * rad;
        o.neutral[i] = pick(t.neutral, i) * s[i];
    }
    const double ka[2] = {t.driveGain[0] / pick(t.hallGain, 0) / g[0],
                          t.driveGain[1] / pick(t.hallGain, 1) / g[1]};
    const double kg[2] = {(1 - g[0]) * sx / g[0], (1 - g[1]) * sy / g[1]};
    for (int i = 0; i < 2; i++) {
        // These two members are stored the other way round from the ones above: when crossed,
        // entry 0 takes the value computed for index 1.
        const int j = swap ? 1 - i : i;
        o.hToBScaling[i] = ka[j];
        o.emCorrection[i] = kg[j];
    }
    const auto stops = [&](const int16_t(&hall)[4][2], const double(&drive)[2][4],
                           double(&out)[4]) {
        for (int k = 0; k < 4; k++) {
            // The raw readings are still in record axes, so the columns are exchanged here before
            // the signs are applied.
            const double hx = hall[k][swap ? 1 : 0];
            const double hy = hall[k][swap ? 0 : 1];
            // For an aligned contact +X stop with Hall X at 0 degrees: 2500 - (900 x 1.667 + 12.5)
            // is about 987.5 codes, and at 6116 / 256 um (Q8) per code that is about 23592, just
            // outside the minimum.
            const double dx = hx * sx - (drive[0][k] * o.emCoupling[0] / 65536.0 + o.neutral[0]);
            const double dy = hy * sy - (drive[1][k] * o.emCoupling[1] / 65536.0 + o.neutral[1]);
            const auto trig = [k](double r) { return k < 2 ? std::cos(r) : std::sin(r); };
            double p = trig(o.radiansFromXtoH[0]) * o.hToMicrons[0] / 256.0 * dx +
                       trig(o.radiansFromXtoH[1]) * o.hToMicrons[1] / 256.0 * dy;
            // 23040 is 90 um in Q8. Even stops are positive and may not fall below it, odd ones
            // are negative and may not rise above its negative.
            if (k % 2 == 0)
                p = std::max(p, 23040.0);
            else
                p = std::min(p, -23040.0);
            out[k] = std::trunc(p);
        }
    };
    double travelDrive[2][4];
    for (int i = 0; i < 2; i++) {
        // The travel stops are taken at full drive, 1023 codes, with the sign that pushes towards
        // the stop: a coil at 270 degrees has a negative sine, so +Y needs -1023. A cosine or sine
        // of 0 counts as positive.
        const double c = std::cos(o.radiansFromXtoB[i]) >= 0 ? 1023 : -1023;
        const double sn = std::sin(o.radiansFromXtoB[i]) >= 0 ? 1023 : -1023;
        const double codes[4] = {c, -c, sn, -sn};
        for (int k = 0; k < 4; k++)
            travelDrive[i][k] = codes[k];
    }
    stops(t.travelHall, travelDrive, o.travel);
    double contactDrive[2][4];
    for (int k = 0; k < 4; k++) {
        // Contact stops use the drive codes stored in the record, turned from one row per stop
        // into one row per coil.
        contactDrive[0][k] = t.contactDrive[k][0];
        contactDrive[1][k] = t.contactDrive[k][1];
    }
    stops(t.contactHall, contactDrive, o.contact);
    return o;
}

std::vector<uint8_t> Image(const TorvexCal& tvx, uint8_t project, uint8_t cameraBuild = 0x30) {
    BuildInfo info;
    info.project = project;
    info.build = cameraBuild;
    // Ends up as focusActuatorID, which the first test checks.
    info.component[3] = 1;  // actuator
    RecordImage image(2);
    image.Add(Record::kBldInfo, BuildInfoGeneration2(info));
    // Added last on purpose: the memory parser test cuts the image's final byte and finds this
    // record's first byte by counting back from the end.
    image.Add(Record::kTvxCal, TorvexCalRecord(tvx));
    return image.Bytes();
}

void ExpectRelative(double expected, float actual, const char* what) {
    // The relative part allows for single precision; the small constant keeps the check usable
    // when the expected value is 0, as for a reversed Hall axis at 180 degrees.
    EXPECT_NEAR(expected, actual, 1e-5 * std::fabs(expected) + 1e-9) << what;
}

TEST(TorvexCal, MatchesADoublePrecisionConversionInBothAxisArrangements) {
    // Between them the cases give both arrangements and a -1 on each axis. The first is 10 and 5
    // degrees off the drive axes, so both sensors contribute to every stop; in the third, Hall Y
    // at 180 against drive X at 0 also makes signX -1.
    const struct {
        const char* arrangement;
        float hallX, hallY, driveX, driveY;
    } cases[] = {
        {"aligned", 10.0f, 95.0f, 0.0f, 90.0f},
        {"aligned, X reversed", 180.0f, 90.0f, 0.0f, 90.0f},
        {"crossed", 90.0f, 180.0f, 0.0f, 90.0f},
        {"crossed, Y reversed", 90.0f, 0.0f, 0.0f, 270.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arrangement);
        const TorvexCal tvx = Sample(c.hallX, c.hallY, c.driveX, c.driveY);
        const std::vector<uint8_t> bytes = Image(tvx, 0x2C);
        const CNVMParserDualCamera parser(bytes);
        sOisCalData cal{};
        // Set before the call and expected again in the full comparison of oisFlags, so flags the
        // caller already had must survive.
        cal.oisFlags = kOisCrossCouplingSwap;
        ASSERT_EQ(kCalOk, parser.GetOISCalData(&cal));
        // 1.4 is the gain scale expected for project 0x2C.
        const Oracle o = Expected(tvx, 1.4);
        for (int i = 0; i < 2; i++) {
            // Both sides truncate, so a value that rounds across a whole number may differ by one.
            EXPECT_NEAR(o.hToMicrons[i], cal.hToMicrons[i], 1) << i;
            EXPECT_NEAR(o.emCoupling[i], cal.emCoupling[i], 1) << i;
            EXPECT_NEAR(o.micronsToB[i], cal.micronsToB[i], 1) << i;
            EXPECT_NEAR(std::trunc(o.neutral[i] * 256.0), cal.neutralHallPosition[i], 1) << i;
            ExpectRelative(o.hToBScaling[i], cal.hToBScaling[i], "hToBScaling");
            ExpectRelative(o.emCorrection[i], cal.emCorrection[i], "emCorrection");
            ExpectRelative(o.radiansFromXtoH[i], cal.radiansFromXtoH[i], "radiansFromXtoH");
            ExpectRelative(o.radiansFromXtoB[i], cal.radiansFromXtoB[i], "radiansFromXtoB");
        }
        const int32_t travel[4] = {cal.hardStopPX, cal.hardStopNX, cal.hardStopPY, cal.hardStopNY};
        const int32_t contact[4] = {cal.contactHardStopPX, cal.contactHardStopNX,
                                    cal.contactHardStopPY, cal.contactHardStopNY};
        for (int k = 0; k < 4; k++) {
            // A looser bound of 1/16 um in Q8, because each stop multiplies members that were
            // already truncated.
            EXPECT_NEAR(o.travel[k], travel[k], 16) << k;
            EXPECT_NEAR(o.contact[k], contact[k], 16) << k;
            EXPECT_GE(std::abs(travel[k]), kOisMinHardStop) << k;
            EXPECT_GE(std::abs(contact[k]), kOisMinHardStop) << k;
        }
        // Both crossed cases, and no others, put Hall X at 90 degrees.
        const bool crossed = c.hallX == 90.0f;
        EXPECT_EQ(crossed, (cal.oisFlags & kOisHallSwap) != 0);
        EXPECT_EQ(kOisCrossCouplingSwap | kOisNewPositionCalculation | kOisStickingDetection |
                      kOisContactStops | (crossed ? kOisHallSwap : 0),
                  cal.oisFlags);
        EXPECT_EQ(1.25f, cal.calFudgeFactor);
        EXPECT_EQ(22u, cal.controllerVersion);
        EXPECT_EQ(22u, cal.controllerVersionIL);
        EXPECT_EQ(25u, cal.contactStopKind);
        EXPECT_EQ(1, cal.focusActuatorID);
        EXPECT_EQ(3, cal.hallOffsetTrim[0]);
        // The resonance frequencies come first in torvexTerm and the Q values after them: entry 0
        // is the X frequency, entry 3 the Y value of Q.
        EXPECT_EQ(120.0f, cal.torvexTerm[0]);
        EXPECT_EQ(3.5f, cal.torvexTerm[3]);
        EXPECT_EQ(2, cal.tvx_Hall_Spin_Mode);
    }
}

TEST(TorvexCal, HallXAngleOf180RunningBackwardsIsNoAngle) {
    const TorvexCal tvx = Sample(180.0f, 90.0f, 0.0f, 90.0f);
    const std::vector<uint8_t> bytes = TorvexCalRecord(tvx);
    const CNVMParserTorvexCal parser(CalibrationBlock{bytes}, 2);
    ASSERT_EQ(-1, parser.SignX());
    sOisCalData cal{};
    ASSERT_EQ(kCalOk, parser.GetOISCalData(&cal, -1.0f, {0x2C, 0, 0, 0, 0}));
    // Compared exactly: turning 180 degrees back by half a turn must give 0 and not a small
    // rounding remainder.
    EXPECT_EQ(0.0f, cal.radiansFromXtoH[0]);
}

TEST(TorvexCal, FudgeFactorProjectAndBuildRules) {
    // `calFudge` is the value expected in the output afterwards. 7 is the marker put there before
    // the call, so it stands for "not written".
    struct {
        const char* what;
        uint8_t generation, project, version, build;
        float fudge;
        int result;
        float calFudge;
    } const cases[] = {
        {"the record's own", 2, 0x2C, 0, 0x30, -1.0f, kCalOk, 1.25f},
        {"a re-calibrated one", 2, 0x2C, 0, 0x30, 2.0f, kCalOk, 2.0f},
        {"zero divides everything", 2, 0x2C, 0, 0x30, 0.0f, kCalNotAvailable, 7.0f},
        {"unknown project", 2, 0x2B, 0, 0x30, -1.0f, kCalNotAvailable, 7.0f},
        {"first generation build fixed at 1", 1, 0x2C, 0x19, 0x53, 2.0f, kCalOk, 1.0f},
        {"first generation other version", 1, 0x2C, 0x18, 0x53, 2.0f, kCalOk, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TorvexCal tvx = Sample(0, 90, 0, 90);
        // Each generation gets a revision that it has a parser for; the same number can mean a
        // different layout in the other generation.
        tvx.revision = c.generation == 1 ? 4 : 5;
        const std::vector<uint8_t> bytes = TorvexCalRecord(tvx);
        const CNVMParserTorvexCal parser(CalibrationBlock{bytes}, c.generation);
        sOisCalData cal{};
        cal.calFudgeFactor = 7.0f;
        // In the fixed case the result is 1 although 2 is passed in, so the build rule wins over
        // the caller's factor; one version lower, the caller's 2 is kept.
        EXPECT_EQ(c.result,
                  parser.GetOISCalData(&cal, c.fudge, {c.project, c.version, c.build, 1, 0}));
        EXPECT_EQ(c.calFudge, cal.calFudgeFactor);
        if (c.result != kCalOk)
            EXPECT_EQ(0, cal.hToMicrons[0]);  // untouched
    }
}

TorvexCal Quadratic(uint8_t revision, bool secondLayout) {
    TorvexCal t = Sample(0, 90, 0, 90);
    t.revision = revision;
    t.quadratic = true;
    t.secondLayout = secondLayout;
    // The creep model order must suit the revision. This rule covers the revisions used here, 5
    // and 8; from 9 on the order would be 2.
    t.viscoOrder = revision >= 7 ? 1 : 0;
    // The quadratic model's own angles and gains repeat those of the simple model, so only the
    // quadratic coefficients set below make a difference.
    t.quadDriveAngle[0] = 0;
    t.quadDriveAngle[1] = 90;
    t.quadDriveGain[0] = 0.75f;
    t.quadDriveGain[1] = 0.625f;
    t.quadHallAngle[0] = 0;
    t.quadHallAngle[1] = 90;
    t.quadHallGain[0] = 20.0f;
    t.quadHallGain[1] = 24.0f;
    t.b1[0] = 0.5f;
    t.b1[1] = 0.25f;
    t.h0y[0] = 0.125f;
    // The partner values are set for both layouts, but only the second layout is expected to
    // deliver them.
    t.h0yPartner[0] = 0.0625f;
    t.h1xPartner[0] = 0.375f;
    t.h1x[0] = 0.1875f;
    return t;
}

TEST(TorvexCal, QuadraticModelByProjectAndBuild) {
    // Project 0x36 on build 0x50 keeps the simple model although the record has the flag.
    {
        const std::vector<uint8_t> bytes = TorvexCalRecord(Quadratic(5, false));
        const CNVMParserTorvexCal parser(CalibrationBlock{bytes}, 2);
        sOisCalData cal{};
        ASSERT_EQ(kCalOk, parser.GetOISCalData(&cal, -1.0f, {0x36, 0, 0x50, 1, 0}));
        EXPECT_EQ(0, cal.oisFlags & kOisQuadraticModel);
        EXPECT_NE(0, cal.oisFlags & kOisMatrixDrive);
        // The coefficients have to be zero and not merely unflagged, because ComputeHardStop reads
        // the pairs whenever it refines, without looking at the flag.
        EXPECT_EQ(0.0f, cal.tvx_B1_quad_y[0]);
        EXPECT_EQ(0.0f, cal.tvx_H0_quad_y[0]);
        EXPECT_EQ(23u, cal.controllerVersion);
    }
    // Elsewhere the quadratic items are used: f x 256 and, for second coefficients, / s.
    {
        const std::vector<uint8_t> bytes = TorvexCalRecord(Quadratic(5, false));
        const CNVMParserTorvexCal parser(CalibrationBlock{bytes}, 2);
        sOisCalData cal{};
        ASSERT_EQ(kCalOk, parser.GetOISCalData(&cal, -1.0f, {0x2C, 0, 0x30, 1, 0}));
        EXPECT_NE(0, cal.oisFlags & kOisQuadraticModel);
        // 0.5 x 1.25 x 256 = 160. The second coefficient is also divided by the scale of 1.4: 0.25
        // x 320 / 1.4 is about 57.1.
        EXPECT_FLOAT_EQ(0.5f * 1.25f * 256.0f, cal.tvx_B1_quad_y[0]);
        EXPECT_FLOAT_EQ(0.25f * 1.25f / 1.4f * 256.0f, cal.tvx_B1_quad_y[1]);
        // Hall coefficients are also divided by the axis's alignment gain: 0.125 x 320 / 0.9375 is
        // about 42.7.
        EXPECT_FLOAT_EQ(0.125f * 1.25f * 256.0f / 0.9375f, cal.tvx_H0_quad_y[0]);
        // The first layout has no partner for this one, so it stays 0 although the sample sets
        // h0yPartner.
        EXPECT_EQ(0.0f, cal.tvx_H1_quad_y[0]);
    }
    // The second layout's partners, for project 0x36, without the division by s.
    {
        const std::vector<uint8_t> bytes = TorvexCalRecord(Quadratic(8, true));
        ASSERT_EQ(CNVMParserTorvexCal::Length(2, 8), bytes.size());
        const CNVMParserTorvexCal parser(CalibrationBlock{bytes}, 2);
        sOisCalData cal{};
        ASSERT_EQ(kCalOk, parser.GetOISCalData(&cal, -1.0f, {0x36, 0, 0x30, 1, 0}));
        // 1.25 x 256 = 320, so the first check expects 80. Pairs for H0 are divided by 0.9375 and
        // those for H1 by 0.875, the two aligned gains.
        const float k = 1.25f * 256.0f;
        EXPECT_FLOAT_EQ(0.25f * k, cal.tvx_B1_quad_y[1]);
        EXPECT_FLOAT_EQ(0.125f * k / 0.9375f, cal.tvx_H0_quad_y[0]);
        EXPECT_FLOAT_EQ(0.0625f * k / 0.875f, cal.tvx_H1_quad_y[0]);
        EXPECT_FLOAT_EQ(0.375f * k / 0.9375f, cal.tvx_H0_quad_x[0]);
        EXPECT_FLOAT_EQ(0.1875f * k / 0.875f, cal.tvx_H1_quad_x[0]);
        // The minimum distance must also hold after the quadratic refinement.
        EXPECT_GE(cal.hardStopPX, kOisMinHardStop);
        EXPECT_LE(cal.contactHardStopNY, -kOisMinHardStop);
    }
}

TEST(TorvexCal, SuspensionModelAndControllerByRevision) {
    // `order` is both what is written into the record and what must be read back; the controller
    // moves from 22 to 24 where the order becomes 2.
    struct {
        uint8_t revision;
        bool secondLayout;
        int order;
        uint32_t controller;
    } const cases[] = {
        {5, false, 0, 22}, {7, false, 1, 22},  {8, true, 1, 22},  {9, true, 2, 24},
        {10, true, 2, 24}, {16, false, 2, 24}, {17, true, 2, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        TorvexCal t = Sample(0, 90, 0, 90);
        t.revision = c.revision;
        t.secondLayout = c.secondLayout;
        t.viscoOrder = c.order;
        // The values are spread over both axes and over first and second order terms, so reading a
        // wrong axis or a neighbouring term is noticed.
        t.tau1[0] = 0.5f;
        t.rho1[1] = 0.25f;
        t.tau2[1] = 0.125f;
        t.viscoResQ[0] = 4.0f;
        t.viscoTemp = 25.0f;
        const std::vector<uint8_t> bytes = TorvexCalRecord(t);
        // Ties the writer's record size to the length the parser demands, for each revision in the
        // table.
        ASSERT_EQ(CNVMParserTorvexCal::Length(2, c.revision), bytes.size());
        const CNVMParserTorvexCal parser(CalibrationBlock{bytes}, 2);
        sOisCalData cal{};
        ASSERT_EQ(kCalOk, parser.GetOISCalData(&cal, -1.0f, {0x2C, 0, 0x30, 1, 0}));
        EXPECT_EQ(c.controller, cal.controllerVersion);
        EXPECT_EQ(static_cast<uint32_t>(c.order), cal.viscoElasticOrder);
        EXPECT_EQ(c.order == 2, cal.viscoElasticHasRes != 0);
        // Terms that a revision does not carry must read as 0, not as leftovers: all of them at
        // order 0, and tau2 and the resonance at order 1.
        EXPECT_EQ(c.order ? 0.5f : 0.0f, cal.viscoElastic[0].tau1);
        EXPECT_EQ(c.order ? 0.25f : 0.0f, cal.viscoElastic[1].rho1);
        EXPECT_EQ(c.order == 2 ? 0.125f : 0.0f, cal.viscoElastic[1].tau2);
        EXPECT_EQ(c.order == 2 ? 4.0f : 0.0f, cal.viscoElastic[0].resFreqQ);
        // The record holds one temperature, expected here on the second axis as well.
        EXPECT_EQ(c.order ? 25.0f : 0.0f, cal.viscoElastic[1].temp);
    }
}

TEST(TorvexCal, FirstGenerationContactStopsAndPlatformShift) {
    // `contact` says whether the revision has contact stops at all, `shifted` whether the platform
    // moves them; both the revision and the platform must fit for a shift.
    struct {
        uint8_t revision;
        uint32_t platform;
        bool contact, shifted;
    } const cases[] = {
        {4, 0xC4, false, false},
        {5, 0xC4, true, true},
        {6, 0xC4, true, true},
        {5, 0xC3, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        TorvexCal t = Sample(0, 90, 0, 90);
        t.revision = c.revision;
        const std::vector<uint8_t> bytes = TorvexCalRecord(t);
        const CNVMParserTorvexCal parser(CalibrationBlock{bytes}, 1);
        sOisCalData cal{};
        // A stale order that the call has to clear, since these revisions carry no creep model.
        cal.viscoElasticOrder = 2;
        ASSERT_EQ(kCalOk, parser.GetOISCalData(&cal, -1.0f, {0x23, 0x1B, 0x30, 1, c.platform}));
        EXPECT_EQ(0u, cal.viscoElasticOrder);
        EXPECT_EQ(15u, cal.controllerVersion);
        EXPECT_EQ(20u, cal.controllerVersionIL);
        EXPECT_EQ(0, cal.oisFlags & kOisMatrixDrive);
        EXPECT_EQ(c.contact, (cal.oisFlags & kOisContactStops) != 0);
        EXPECT_EQ(c.shifted, (cal.oisFlags & kOisDynamicStickingBuffer) != 0);
        EXPECT_EQ(c.contact ? 0x23u : 0u, cal.contactStopKind);
        if (!c.contact)
            continue;
        // The same record on another platform gives the unshifted stops.
        const CNVMParserTorvexCal plain(CalibrationBlock{bytes}, 1);
        // Platform 0 gets no shift, which makes its stops the baseline; everything else passed in
        // is the same.
        sOisCalData reference{};
        plain.GetOISCalData(&reference, -1.0f, {0x23, 0x1B, 0x30, 1, 0});
        // Both shifts move a stop towards the centre, in Q8: 0xA00 is 10 um off the positive
        // stops, 0x1400 is 20 um off the negative ones. A positive stop sitting at the minimum of
        // 23040 is therefore expected at 20480, inside that minimum.
        const int32_t px = c.shifted ? -0xA00 : 0;
        const int32_t nx = c.shifted ? 0x1400 : 0;
        EXPECT_EQ(reference.contactHardStopPX + px, cal.contactHardStopPX);
        EXPECT_EQ(reference.contactHardStopNX + nx, cal.contactHardStopNX);
        EXPECT_EQ(reference.contactHardStopPY + px, cal.contactHardStopPY);
        EXPECT_EQ(reference.contactHardStopNY + nx, cal.contactHardStopNY);
    }
}

TEST(TorvexCal, MemoryParserCombinesReCalibrationAndRefusesWhatIsMissing) {
    const TorvexCal tvx = Sample(0, 90, 0, 90);
    // A re-calibration with a fudge factor of 2 and a neutral position of (10, 20).
    const std::vector<uint8_t> recal = {0x46, 0, 0x00, 0x40, 0x00, 0x49, 0x00, 0x4D};
    RecordImage image(2);
    BuildInfo info;
    info.project = 0x2C;
    image.Add(Record::kBldInfo, BuildInfoGeneration2(info));
    image.Add(Record::kTvxCal, TorvexCalRecord(tvx));
    // With this record present, its fudge factor and neutral position must replace the 1.25 and
    // (12.5, -7.25) of the calibration record.
    image.Add(Record::kTvxReCal, recal);
    const CNVMParserDualCamera parser(image.Bytes());
    sOisCalData cal{};
    ASSERT_EQ(kCalOk, parser.GetOISCalData(&cal));
    EXPECT_EQ(2.0f, cal.calFudgeFactor);
    // Q8 Hall codes: 10 x 256 and 20 x 256. The axes are aligned with both signs +1, so neither
    // value is swapped or negated.
    EXPECT_EQ(2560, cal.neutralHallPosition[0]);
    EXPECT_EQ(5120, cal.neutralHallPosition[1]);
    sApsCalData aps{};
    parser.GetAPSCalData(&aps);
    EXPECT_EQ(0x1234, aps.oisBiasReg);

    // A record cut short by the image's end, a blank image and a record of unknown revision.
    std::vector<uint8_t> truncated = Image(tvx, 0x2C);
    truncated.resize(truncated.size() - 1);
    std::vector<uint8_t> unknown = Image(tvx, 0x2C);
    // Overwrites the calibration record's first byte, which holds the revision. 11 falls in the
    // gap between the known revisions 10 and 16.
    unknown[unknown.size() - TorvexCalRecord(tvx).size()] = 0x0B;
    std::vector<uint8_t> blank(512, 0xFF);
    for (const std::vector<uint8_t>* bytes : {&truncated, &blank, &unknown}) {
        const CNVMParserDualCamera broken(*bytes);
        sOisCalData untouched{};
        // A marker that has to survive: each of the three images must be refused before anything
        // is written to the output.
        untouched.hardStopPX = 99;
        EXPECT_EQ(kCalNotAvailable, broken.GetOISCalData(&untouched));
        EXPECT_EQ(99, untouched.hardStopPX);
    }
}

}  // namespace
