/*
 * Reads layouts 4 to 7 of a camera module's calibration image into colour, autofocus, stabiliser
 * and APS records. The constructors run from base to derived, and each looks up its layout's
 * blocks and may replace blocks its bases found, such as m_distCal3. A getter uses the newest
 * block it knows and hands over to its base class when that block is empty, so an older image
 * still gets an answer. TorvexOis4 and CommonAps4 hold the rules shared by several layouts, and a
 * variant argument selects the differences. The colour getters also store the factors or override
 * flags that Info prints later.
 */
#include "camera/drivers/NVMParser/CNVMParserV7.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>

#include "camera/drivers/NVMParser/CNVMParserDistCal.h"
#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/drivers/NVMParser/CNVMParserExtCal.h"
#include "camera/drivers/NVMParser/CalibrationNumbers.h"
#include "camera/drivers/NVMParser/ParserHelpers.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"

using calibration::OneOf;
using calibration::Put;
using calibration::Radians;

namespace {

// The last field of the longer tele encoding is the three-byte value at offset 131, which ends at
// byte 134. A block that is shorter is read in the ordinary encoding even when its marker bit is
// set.
constexpr size_t kTorvexExtendedLength = 134;
// Covers the flag byte and the four 16-bit colour values at offsets 2 to 8, so the last one ends
// at byte 10.
constexpr size_t kOverrideLength = 10;
constexpr size_t kDualCameraLength = 26;
constexpr size_t kExtrinsicLength = kExtrinsicBlock9020Length;
// The checksum covers bytes 2 to 57: it leaves out the version in byte 0 and the stored checksum
// itself in byte 1.
constexpr size_t kFpdcCrcStart = 2;
constexpr size_t kFpdcCrcLength = 56;
// Smallest size a travel stop may have on either side of zero, applied by the bound helper in
// TorvexOis4.
constexpr int32_t kMinStop = kOisMinHardStop;
// Applied by groups S and R only: it divides micronsToB and multiplies hToMicrons. Group W uses
// its gains without it.
constexpr float k122 = 1.22f;

constexpr float kPi = 3.14159265358979f;

}  // namespace

// An image without the layout marker leaves the blocks of this layout empty, which is what sends
// each getter back to its base class.
CNVMParserV4::CNVMParserV4(std::span<const uint8_t> image) : CNVMParserV3(image) {
    if (!m_marked)
        return;
    m_colorAFCal4 = LayoutBlock(eLayoutBlock::ColorAFCal4);
    m_torvexCal4 = LayoutBlock(eLayoutBlock::TorvexCal4);
    m_apsCommon4 = LayoutBlock(eLayoutBlock::ApsCommon4);
    // Both re-calibration blocks are reached through the dual header, so without it they stay
    // empty and the main blocks' values stand.
    if (!m_dualHeader2)
        return;
    m_dualColorReCal4 = LayoutBlock(m_dualHeader2, eLayoutBlock::DualColorReCal4);
    m_torvexReCal4 = LayoutBlock(m_dualHeader2, eLayoutBlock::TorvexReCal4);
}

// Turns the stored ratios into the reported ones and leaves the correction factors in the caller's
// array, where Info can print them. The factors are ordered A R/G, A B/G, D50 R/G, D50 B/G, while
// the output pointers start with B/G, so the indices below do not run in sequence.
int CNVMParserV4::CorrectedColour(const CalibrationBlock& r, float (&factors)[4], uint16_t* bgA,
                                  uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) const {
    // One exact module build gets fixed corrections. Any other combination gets factors of 1, so
    // the array is filled either way and no factor from an earlier call survives.
    const bool corrected = Project() == 25 && Version() == 14 && Build() == 48 && Plant() == 1;
    const float known[4] = {1.0168f, 0.99943f, 1.0156f, 0.99881f};
    for (size_t i = 0; i < 4; i++)
        factors[i] = corrected ? known[i] : 1.0f;
    // Multiplies by 8, applies the factor and rounds to nearest. A stored 1000 with factor 0.99943
    // gives 7995.44, plus 0.5 is 7995.94, which truncates to 7995. The product can exceed 16 bits,
    // for example 8192 * 8 = 65536, and is then held at 65535.
    const auto scaled = [&r](size_t at, float factor) {
        return TruncateTo<uint16_t>(factor * static_cast<float>(r.U16(at) * 8) + 0.5f);
    };
    Put(bgA, scaled(4, factors[1]));
    Put(bgD50, scaled(8, factors[3]));
    Put(rgA, scaled(2, factors[0]));
    Put(rgD50, scaled(6, factors[2]));
    return kCalOk;
}

// Not const, because the factors it applies are kept in m_factors for Info.
int CNVMParserV4::GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) {
    if (!m_colorAFCal4)
        return CNVMParserV2::GetABSColorCal(bgA, bgD50, rgA, rgD50);
    return CorrectedColour(m_colorAFCal4, m_factors, bgA, bgD50, rgA, rgD50);
}

int CNVMParserV4::GetAFLimits(uint16_t* infinity, uint16_t* macro) const {
    if (!m_colorAFCal4)
        return CNVMParserV2::GetAFLimits(infinity, macro);
    return AFLimitsFrom(m_colorAFCal4, infinity, macro);
}

int CNVMParserV4::GetAFPeakLimits(uint16_t* infinity, uint16_t* macro) const {
    if (!m_colorAFCal4)
        return CNVMParserV2::GetAFPeakLimits(infinity, macro);
    return AFPeakLimitsFrom(m_colorAFCal4, infinity, macro);
}

// A null record takes the same way out as a missing block, so the base class decides the result
// for both. The block here describes one light source pair only, hence the zeros in the second set
// of ratios.
int CNVMParserV4::GetDualColorReCalData(sDualColorReCalData* cal) const {
    if (!m_dualColorReCal4 || cal == nullptr)
        return CNVMParserV2::GetDualColorReCalData(cal);
    cal->mode = 1;
    // The stored ratio has 2048 steps per unit, as InfoDualColorReCal prints it, and the shift
    // makes that 16384: a ratio of 1.0 is stored as 2048 and reported as 16384.
    cal->ratioRG = static_cast<uint16_t>(m_dualColorReCal4.U16(2) << 3);
    cal->ratioBG = static_cast<uint16_t>(m_dualColorReCal4.U16(4) << 3);
    cal->ratioRG2 = cal->ratioBG2 = 0;
    cal->aeRatio = m_dualColorReCal4.F16(6);
    cal->aeRatio2 = 0.0f;
    return kCalOk;
}

// Derives the sags from the colour block and from values already in the record: the focus line's
// data, pAps_B_zPos and apsCalFlags. These must be filled first, which is why CommonAps4 calls
// this as its last step.
int CNVMParserV4::SagFromColour(sApsCalData* cal, const CalibrationBlock& colour) const {
    cal->vcmSag = colour.F16(60);
    const bool project26 = Project() == 26;
    float intercept = 0;
    // Without distinct DAC codes there is no line: the stereo sag keeps its value.
    if (!FocusLineIntercept(*cal, project26 ? 1024 : 0, &intercept))
        return kCalOk;
    // Twice the distance from the line's intercept to the bottom position: an intercept of 150 and
    // a position of 120 give 60.
    cal->vcmSagStereo = 2.0f * (intercept - cal->pAps_B_zPos);
    // For project 26 a clear bit 2 means the sag read from the block is replaced by the one just
    // computed.
    if (project26 && (cal->apsCalFlags & (1 << 2)) == 0)
        cal->vcmSag = cal->vcmSagStereo;
    return kCalOk;
}

// CommonAps4 reaches this through a virtual call, so the class of the parser object, not the
// variant argument, decides which colour block supplies the sag.
int CNVMParserV4::GetAPSCalFromColorAFCal(sApsCalData* cal) const {
    if (!m_colorAFCal4 || cal == nullptr)
        return CNVMParserV3::GetAPSCalFromColorAFCal(cal);
    return SagFromColour(cal, m_colorAFCal4);
}

int CNVMParserV4::GetOISCalData(sOisCalData* cal) const {
    if (!m_torvexCal4)
        return CNVMParserV3::GetOISCalData(cal);
    return TorvexOis4(cal, m_torvexCal4, m_colorAFCal4, eVariant::kLayout4);
}

// Fills the common fields, then the gains, angles and couplings by project group, and finally the
// travel stops, which are computed from those results and so must come after them. T is the
// layout's stabiliser block and A its colour block, while the re-calibration block is the shared
// member, which a later constructor may have replaced. A project outside the three groups returns
// success with only the common fields set.
int CNVMParserV4::TorvexOis4(sOisCalData* cal, const CalibrationBlock& T, const CalibrationBlock& A,
                             eVariant variant) const {
    if (cal == nullptr)
        return kCalNotAvailable;
    const CalibrationBlock& R = m_torvexReCal4;
    const uint8_t p = Project();
    const uint8_t build = Build();
    const uint8_t plant = Plant();
    const auto h = [&T](size_t at) { return T.F16(at); };
    const auto g = [&T](size_t at) { return T.F24(at); };
    sOisCalData& c = *cal;

    // Flags are changed bit by bit in the caller's record, so bits not named in this method keep
    // the value they came in with.
    c.oisFlags |= kOisNewPositionCalculation;
    c.calFudgeFactor = h(6);
    c.hallOffsetTrim[0] = T.U8(4);
    c.hallOffsetTrim[1] = T.U8(5);
    // The order gives the priority: the re-calibration's factor replaces the block's own, and the
    // fixed 1.0 for one project build replaces both.
    if (R)
        c.calFudgeFactor = R.F16(2);
    if (p == 35 && build == 80)
        c.calFudgeFactor = 1.0f;
    const uint8_t actuator = static_cast<uint8_t>(GetBuildInfoActuator());
    c.focusActuatorID = actuator;
    // Cleared for everyone first and set again only at the end, so group R and projects outside
    // the groups leave with it off.
    c.oisFlags &= static_cast<uint8_t>(~kOisStickingDetection);
    c.torvexTerm[0] = h(56);
    c.torvexTerm[2] = h(32);
    c.torvexTerm[1] = h(58);
    c.torvexTerm[3] = h(34);
    // Without a colour block the resonance fields keep whatever the caller had in them.
    if (A) {
        c.apsXResFreq = A.F16(52);
        c.apsXResQ = A.F16(54);
        c.apsYResFreq = A.F16(56);
        c.apsYResQ = A.F16(58);
    }
    // The groups differ in which Hall field belongs to which axis, in which axis is negated and in
    // where the half turn is applied. The same choices return in the stop computation, so a change
    // to one group's signs has to be made in both places.
    enum { kS, kR, kW } group;
    if (p == 23 || p == 35)
        group = kS;
    else if (p == 25)
        group = kR;
    else if (p == 24 || p == 36)
        group = kW;
    else
        return kCalOk;

    // Divides the B and Hall gains. It cancels out in emCoupling, which is a ratio of two such
    // gains, but remains in micronsToB and hToMicrons.
    const float f = c.calFudgeFactor;
    // Layout 4's stabiliser block can carry its tele module's model in a longer encoding.
    const bool extended = group == kW && variant != eVariant::kLayout7 && (T.U8(0) & 0x80) != 0 &&
                          T.Holds(0, kTorvexExtendedLength);
    c.radiansFromXtoB[0] = Radians(T.F32(12));
    c.radiansFromXtoB[1] = Radians(T.F32(16));
    // Bit 1 of the re-calibration block says that it carries a neutral position. Plant 2 with
    // build 80 ignores that position in projects 23 and 24, but projects 35, 36 and 25 accept it.
    const bool recalNeutral = R && (R.U8(0) & (1 << 1)) != 0;
    const bool plant2build80 = plant == 2 && build == 80;
    // Keeps the fraction, unlike whole256 below, which drops it before scaling: 12.75 becomes 3264
    // here and 3072 there.
    const auto q256 = [](float v, float scale) { return TruncateTo<int32_t>(v * scale); };
    // The scaling saturates as the truncation does: an infinite or huge half-float field gives the
    // member's limit, not an overflow.
    const auto whole256 = [](float v, int32_t scale) {
        return TruncateTo<int32_t>(std::trunc(v) * static_cast<float>(scale));
    };
    // The extended encoding of group W replaces both gains, so micronsToB and emCoupling are
    // computed after that point there.
    float mX = h(8) / f, mY = h(10) / f;
    switch (group) {
    // Group S takes its first Hall axis from the second field of each pair and negates the other
    // axis. That negation goes with the half turn subtracted from radiansFromXtoH[1].
    case kS:
        c.neutralHallPosition[0] = q256(h(26), 256.0f);
        c.neutralHallPosition[1] = q256(h(24), -256.0f);
        if (recalNeutral && (p == 35 || !plant2build80)) {
            c.neutralHallPosition[0] = whole256(R.F16(6), 256);
            c.neutralHallPosition[1] = whole256(R.F16(4), -256);
        }
        c.tvx_BzH_emCoupling_n[0] = h(82);
        c.tvx_BzH_emCoupling_n[1] = -h(78);
        c.tvx_BzH_emCoupling_p[0] = h(84);
        c.tvx_BzH_emCoupling_p[1] = -h(80);
        // Eight fractional bits in a 16-bit member: a gain of 2.44 divided by 1.22 is 2, stored as
        // 512.
        c.micronsToB[0] = TruncateTo<int16_t>(mX / k122 * 256.0f);
        c.micronsToB[1] = TruncateTo<int16_t>(mY / k122 * 256.0f);
        // Inverse of the Hall gain times the linear factor, with 16 fractional bits. A gain of 100
        // and a factor of 0.5 give 65536 / 50 * 1.22, stored as 1599.
        c.hToMicrons[0] = TruncateTo<int32_t>(65536.0 / (double{h(30) / f} * h(52)) * k122);
        c.hToMicrons[1] = TruncateTo<int32_t>(65536.0 / (double{h(28) / f} * h(50)) * k122);
        // The ratio of the Hall gain to the B gain, times what the linear factor leaves of 1, with
        // 16 fractional bits. A ratio of 2 and a factor of 0.75 give 0.5, stored as 32768. A
        // factor of exactly 1 means no coupling.
        c.emCoupling[0] = TruncateTo<int32_t>(h(30) / f / mX * (1.0f - h(52)) * 65536.0f);
        c.emCoupling[1] = TruncateTo<int32_t>(h(28) / f / mY * (1.0f - h(50)) * 65536.0f);
        c.radiansFromXtoH[0] = Radians(T.F32(40));
        c.radiansFromXtoH[1] = Radians(T.F32(36)) - kPi;
        c.controllerVersion = actuator == 1 ? 15 : 13;
        break;
    // Group R reads the Hall fields in axis order, without negation or half turn. Its one sign
    // change is in emCoupling[0].
    case kR:
        c.neutralHallPosition[0] = q256(h(24), 256.0f);
        c.neutralHallPosition[1] = q256(h(26), 256.0f);
        if (recalNeutral) {
            c.neutralHallPosition[0] = whole256(R.F16(4), 256);
            c.neutralHallPosition[1] = whole256(R.F16(6), 256);
        }
        c.tvx_BzH_emCoupling_n[0] = h(78);
        c.tvx_BzH_emCoupling_n[1] = h(82);
        c.tvx_BzH_emCoupling_p[0] = h(80);
        c.tvx_BzH_emCoupling_p[1] = h(84);
        c.micronsToB[0] = TruncateTo<int16_t>(mX / k122 * 256.0f);
        c.micronsToB[1] = TruncateTo<int16_t>(mY / k122 * 256.0f);
        c.hToMicrons[0] = TruncateTo<int32_t>(65536.0 / (double{h(28) / f} * h(48)) * k122);
        c.hToMicrons[1] = TruncateTo<int32_t>(65536.0 / (double{h(30) / f} * h(54)) * k122);
        c.emCoupling[0] = TruncateTo<int32_t>(-h(28) / f / mX * (1.0f - h(48)) * 65536.0f);
        c.emCoupling[1] = TruncateTo<int32_t>(h(30) / f / mY * (1.0f - h(54)) * 65536.0f);
        c.radiansFromXtoH[0] = Radians(T.F32(36));
        c.radiansFromXtoH[1] = Radians(T.F32(40));
        c.controllerVersion = actuator == 1 ? 10 : 9;
        break;
    // Group W keeps the field order but negates the first Hall axis, again paired with a half turn
    // on that axis's angle.
    case kW: {
        c.neutralHallPosition[0] = q256(h(24), -256.0f);
        c.neutralHallPosition[1] = q256(h(26), 256.0f);
        if (recalNeutral && (p == 36 || !plant2build80)) {
            c.neutralHallPosition[0] = whole256(R.F16(4), -256);
            c.neutralHallPosition[1] = whole256(R.F16(6), 256);
        }
        c.tvx_BzH_emCoupling_n[0] = -h(78);
        c.tvx_BzH_emCoupling_n[1] = h(82);
        c.tvx_BzH_emCoupling_p[0] = -h(80);
        c.tvx_BzH_emCoupling_p[1] = h(84);
        if (build == 49 || build == 32)
            c.tvx_BzH_emCoupling_n[0] = c.tvx_BzH_emCoupling_n[1] = c.tvx_BzH_emCoupling_p[1] = 0;
        // The ordinary encoding has no quadratic terms. Zeroing them here keeps values from an
        // earlier use of the record out of the result, and makes the stop refinement below add
        // nothing.
        c.tvx_H0_quad_y[0] = c.tvx_H0_quad_y[1] = 0;
        c.tvx_H1_quad_x[0] = c.tvx_H1_quad_x[1] = 0;
        c.tvx_B1_quad_y[0] = c.tvx_B1_quad_y[1] = 0;
        c.tvx_B2_quad_x[0] = c.tvx_B2_quad_x[1] = 0;
        float numX = h(28) / f, numY = h(30) / f;
        // The longer encoding repeats gains and angles as three-byte fields and adds the quadratic
        // terms. The linear factors at 48 and 54 are still read from the ordinary part, so both
        // encodings need it.
        if (extended) {
            mX = g(89) / f;
            mY = g(95) / f;
            numX = g(113) / f;
            numY = g(119) / f;
            c.tvx_B1_quad_y[0] = g(104) * f * 256.0f;
            c.tvx_B1_quad_y[1] = g(107) * f * 256.0f;
            c.tvx_B2_quad_x[0] = g(98) * f * 256.0f;
            c.tvx_B2_quad_x[1] = g(101) * f * 256.0f;
            c.radiansFromXtoB[0] = Radians(g(86));
            c.radiansFromXtoB[1] = Radians(g(92));
            // Computed in float here and in double in the other branch. The result is truncated,
            // so merging the two forms could change the last digit.
            c.hToMicrons[0] = TruncateTo<int32_t>(65536.0f / (h(48) * numX));
            c.hToMicrons[1] = TruncateTo<int32_t>(65536.0f / (h(54) * numY));
            // The Hall quadratics are divided by the same linear factor that scales their axis's
            // gain. The first axis is negated, as elsewhere in group W.
            c.tvx_H0_quad_y[0] = f * -g(128) * 256.0f / h(48);
            c.tvx_H0_quad_y[1] = f * -g(131) * 256.0f / h(48);
            c.tvx_H1_quad_x[0] = g(122) * f * 256.0f / h(54);
            c.tvx_H1_quad_x[1] = g(125) * f * 256.0f / h(54);
            c.radiansFromXtoH[0] = Radians(g(110)) - kPi;
            c.radiansFromXtoH[1] = Radians(g(116));
        } else {
            c.hToMicrons[0] = TruncateTo<int32_t>(65536.0 / (double{numX} * h(48)));
            c.hToMicrons[1] = TruncateTo<int32_t>(65536.0 / (double{numY} * h(54)));
            c.radiansFromXtoH[0] = Radians(T.F32(36)) - kPi;
            c.radiansFromXtoH[1] = Radians(T.F32(40));
        }
        c.micronsToB[0] = TruncateTo<int16_t>(mX * 256.0f);
        c.micronsToB[1] = TruncateTo<int16_t>(mY * 256.0f);
        c.emCoupling[0] = TruncateTo<int32_t>(numX / mX * (1.0f - h(48)) * 65536.0f);
        c.emCoupling[1] = TruncateTo<int32_t>(numY / mY * (1.0f - h(54)) * 65536.0f);
        c.controllerVersion = actuator == 1 ? 19 : 17;
        break;
    }
    }

    // The travel stops from the Hall readings at them, about the stored neutral position.
    const double nX = std::trunc(group == kS ? h(26) : h(24));
    // These are the unsigned-by-group readings of the stabiliser block itself: neither a negation
    // nor the re-calibrated neutral position is applied, because the stop readings they are
    // compared with come from the same block.
    const double nY = std::trunc(group == kS ? h(24) : h(26));
    // The shift of the Hall reading that the coupling causes at a drive of 1023. A stored coupling
    // of 32768, which is 0.5, gives 511.5 counts.
    const double cX = c.emCoupling[0] * 1023.0 / 65536.0;
    const double cY = c.emCoupling[1] * 1023.0 / 65536.0;
    // Going from 16 to 8 fractional bits means the stops come out in steps of 1/256, which the
    // refinement below divides out again.
    const double hX = c.hToMicrons[0] / 256.0, hY = c.hToMicrons[1] / 256.0;
    struct sStop {
        size_t at;
        int32_t* target;
        bool xStop, maximum;
        int s[2];  // group S: corrections of dY, dX (in cX, cY units)
        int r[2];  // group R: corrections of dX, dY
        int w;     // group W: correction of the adjusted axis
    };
    // Each row names the first of two adjacent signed 16-bit readings, the member to fill, the
    // axis and side of the stop, and the coupling signs per group. Together the rows read bytes 60
    // to 75.
    const sStop stops[] = {
        {60, &c.hardStopPX, true, true, {-1, 1}, {1, 1}, -1},
        {68, &c.hardStopPY, false, true, {-1, -1}, {-1, 1}, 1},
        {64, &c.hardStopNX, true, false, {1, -1}, {-1, -1}, 1},
        {72, &c.hardStopNY, false, false, {1, 1}, {1, -1}, -1},
    };
    // A maximum stop cannot come out below kMinStop nor a minimum stop above -kMinStop, so a
    // reading near the neutral position, or on its wrong side, still leaves that much travel.
    const auto bound = [](double v, bool maximum) {
        return maximum ? std::max(v, double{kMinStop}) : std::min(v, double{-kMinStop});
    };
    for (const sStop& k : stops) {
        const double first = T.S16(k.at), second = T.S16(k.at + 2);
        // Projects the two Hall axes onto the axis of the stop: cosines for an X stop, sines for a
        // Y stop.
        const auto fn = [&k](double a) { return k.xStop ? std::cos(a) : std::sin(a); };
        const double fX = fn(c.radiansFromXtoH[0]), fY = fn(c.radiansFromXtoH[1]);
        double dX, dY;
        // For group S the first reading belongs to Y and its difference is reversed, matching the
        // swapped fields and the negated axis above. Both axes get a coupling correction.
        if (group == kS) {
            dY = std::trunc(nY - first + k.s[0] * cY);
            dX = std::trunc(second - nX + k.s[1] * cX);
        } else if (group == kR) {
            dX = std::trunc(first - nX + k.r[0] * cX);
            dY = std::trunc(second - nY + k.r[1] * cY);
        } else {
            // Group W corrects only the axis across the stop, Y for an X stop and X for a Y stop.
            // The first difference is reversed because that axis is negated.
            dX = nX - first;
            dY = second - nY;
            if (k.xStop)
                dY = std::trunc(dY + k.w * cY);
            else
                dX = std::trunc(dX + k.w * cX);
        }
        const double p0 = hX * dX * fX + hY * dY * fY;
        // Groups S and R have no quadratic model, so their linear result is final.
        if (group != kW) {
            *k.target = TruncateTo<int32_t>(bound(p0, k.maximum));
            continue;
        }
        // Two refinements of the adjusted axis's gain by the first-order quadratic term.
        const double fixedTerm = k.xStop ? hX * dX * fX : hY * dY * fY;
        // The position is split into a fixed part and the adjusted axis's gain times its
        // displacement, so that only this gain changes between passes.
        const double base = k.xStop ? hY * fY : hX * fX;
        const double d = k.xStop ? dY : dX;
        const double c1 = k.xStop ? c.tvx_H1_quad_x[0] : c.tvx_H0_quad_y[0];
        // Limits the correction to 10 percent of the linear gain for an X stop and 2 percent for a
        // Y stop.
        const double r = k.xStop ? 0.1 : 0.02;
        double previous = std::trunc(p0);
        for (int pass = 0; pass < 2; pass++) {
            // Back from steps of 1/256 to whole units. The division by the factor undoes the
            // multiplication by it in the stored quadratic term.
            const double x = previous / 256.0 / f;
            double gain = c1 * x;
            // Testing the ratio rather than the gain keeps the limit right for a negative base: a
            // base of -2 and a gain of -0.5 have the ratio 0.25, so the gain becomes -0.2. With a
            // base of zero the gain ends as zero.
            if (gain / base > r)
                gain = r * base;
            else if (gain / base < -r)
                gain = -r * base;
            // Bounded in each pass, so the second one starts from a stop that already respects the
            // minimum travel.
            previous = std::trunc(bound(fixedTerm + (base + gain) * d, k.maximum));
        }
        *k.target = TruncateTo<int32_t>(previous);
    }
    // Leaves before the sticking detection is switched on, which groups S and W get below.
    if (group == kR) {
        if (variant == eVariant::kLayout7) {
            // Layout 7 decides this flag itself: it is cleared for each version and set again only
            // when the block is known to hold contact readings. The other layouts leave the
            // caller's bit alone.
            c.oisFlags &= static_cast<uint8_t>(~kOisContactStops);
            if (Version() == 17) {
                c.oisFlags |= kOisContactStops;
                c.contactStopKind = 35;
                struct {
                    size_t drive, hall;
                    int32_t* target;
                    bool xStop, maximum;
                } const contacts[] = {
                    {86, 102, &c.contactHardStopPX, true, true},
                    {90, 106, &c.contactHardStopNX, true, false},
                    {94, 110, &c.contactHardStopPY, false, true},
                    {98, 114, &c.contactHardStopNY, false, false},
                };
                // Same projection and bound as the ordinary stops, but the coupling uses the drive
                // recorded with each reading in place of 1023. A drive of 200 with a stored
                // coupling of 32768 takes 100 counts off the Hall difference.
                for (const auto& k : contacts) {
                    const double dX =
                        std::trunc(T.S16(k.hall) - nX -
                                   T.S16(k.drive) * static_cast<double>(c.emCoupling[0]) / 65536.0);
                    const double dY = std::trunc(
                        T.S16(k.hall + 2) - nY -
                        T.S16(k.drive + 2) * static_cast<double>(c.emCoupling[1]) / 65536.0);
                    const auto fn = [&k](double a) { return k.xStop ? std::cos(a) : std::sin(a); };
                    const double p0 =
                        hX * dX * fn(c.radiansFromXtoH[0]) + hY * dY * fn(c.radiansFromXtoH[1]);
                    *k.target = TruncateTo<int32_t>(bound(p0, k.maximum));
                }
            }
        }
        return kCalOk;
    }
    c.oisFlags |= kOisStickingDetection;
    return kCalOk;
}

int CNVMParserV4::GetAPSCalData(sApsCalData* cal) const {
    if (!m_apsCommon4)
        return CNVMParserV3::GetAPSCalData(cal);
    return CommonAps4(cal, m_apsCommon4, eVariant::kLayout4);
}

// Fills the APS record from one common block for layouts 4, 6 and 7. The field offsets are shared,
// and the variant changes only which projects, builds and versions a rule covers. Several fields
// are written more than once, so the later assignment wins and blocks of code here cannot be
// reordered freely. Fields whose source is absent keep the caller's value.
int CNVMParserV4::CommonAps4(sApsCalData* cal, const CalibrationBlock& C, eVariant variant) const {
    if (cal == nullptr)
        return kCalNotAvailable;
    sApsCalData& a = *cal;
    const bool layout4 = variant == eVariant::kLayout4;
    const bool layout7 = variant == eVariant::kLayout7;
    const uint8_t p = Project();
    const uint8_t build = Build();
    const uint8_t version = Version();
    // Layout 4's project 35 is project 36 from layout 6 on.
    const uint8_t p3x = layout4 ? 35 : 36;

    a.cameraVer = version;
    a.cameraBuild = build;
    a.cameraModule = p;
    a.cameraPlant = Plant();
    a.cameraConfig = static_cast<uint8_t>(GetBuildInfoConfigNumber());
    // Copied whole because SagFromColour tests bit 2 of it at the end.
    a.apsCalFlags = C.U8(3);
    // The bias register comes from the stabiliser block, so these projects get none of the four
    // registers when that block is missing. Two of the values are stored with the high byte first.
    if (OneOf(p, {23, 24, 25, p3x}) && m_torvexCal4) {
        a.apsCurrentBiasReg = C.BE16(10);
        a.afeGainReg = C.U16(16);
        a.afeOffsetReg = C.U16(14);
        a.oisBiasReg = m_torvexCal4.BE16(2);
    } else if (p == 26) {
        // Project 26 uses another arrangement: the bias is a single byte, and two offset registers
        // are read from 12 and 14.
        a.afeGainReg = C.U16(16);
        a.afeOffsetReg2 = C.U16(14);
        a.apsCurrentBiasReg = C.U8(10);
        a.afeOffsetReg = C.U16(12);
    }
    a.apsCalibrationOption = C.U8(2);
    a.vcmAuxWord = 0;
    a.vcmAuxValue = 0;
    a.Cross_AF_emCoupling_C0 = C.F24(190);
    a.Cross_AF_emCoupling_C1 = C.F24(193);
    a.APS_Lin_C0 = C.F24(71);
    a.APS_Lin_C1 = C.F24(74);
    a.coilInitialRes_Delta = C.F16(126);
    a.coil_init_temp = C.F16(124);
    a.ApsInitialTemp_Delta = a.coil_init_temp;
    a.beta_Delta = C.F24(109);
    a.alpha_Delta = C.F24(112);
    a.rho_Delta = C.F24(121);
    a.APS_Delta_C0 = C.F24(62);
    a.APS_Delta_C1 = C.F24(65);
    a.APS_Delta_C2 = C.F24(68);
    a.APS_Delta_A1 = C.F24(115);
    a.APS_Delta_A2 = C.F24(118);
    a.aps_vcm_c0_mAum = C.F24(268);
    a.aps_vcm_c1_mAum = C.F24(271);
    a.aps_vcm_c2_mAum = C.F24(274);
    a.aps_vcm_c3_mAum = C.F24(277);
    a.Bz_emCoupling_p_Delta = C.F24(168);
    a.Bz_emCoupling_n_Delta = C.F24(171);

    // Coil coefficients: two module builds keep them at fixed places of the image.
    bool absolute = p == 25 && build == 48;
    // Layout 4 adds a second project build to the rule, layout 7 narrows it to versions 14 and 15,
    // and layout 6 uses it as it stands.
    if (layout4)
        absolute = absolute || (p == 35 && build == 80);
    if (layout7)
        absolute = absolute && (version == 14 || version == 15);
    if (absolute) {
        // Five consecutive three-byte values addressed from the start of the image, not of the
        // common block.
        a.aps_vcm_c0_ummA = m_image.F24(1224);
        a.aps_vcm_c1_ummA = m_image.F24(1227);
        a.aps_vcm_c2_ummA = m_image.F24(1230);
        a.aps_vcm_c3_ummA = m_image.F24(1233);
        a.vcmSensitivityHP = a.vcmSensitivity = m_image.F24(1236);
        a.vcmSensitivity_mAum = C.F24(280);
    } else {
        a.aps_vcm_c0_ummA = C.F24(283);
        a.aps_vcm_c1_ummA = C.F24(286);
        a.aps_vcm_c2_ummA = C.F24(289);
        a.aps_vcm_c3_ummA = C.F24(292);
        // In this plant and build the two sensitivity fields trade places, unless the top bit of
        // byte 3 is set.
        const bool swapped = (layout4 ? OneOf(p, {23, 24}) : OneOf(p, {23, 24, 36})) &&
                             build == 48 && Plant() == 2 && (C.U8(3) & 0x80) == 0;
        a.vcmSensitivity_mAum = C.F24(swapped ? 295 : 280);
        a.vcmSensitivityHP = a.vcmSensitivity = C.F24(swapped ? 280 : 295);
    }

    // The block holds two coefficient groups of 36 bytes, at 196 and at 232, each with six
    // three-byte values for c followed by six for c_M. The argument says whether the wide module's
    // group is the first one. The terms b1 and b2 exist for the wide module alone.
    const auto arrangement = [&a, &C](bool first) {
        sApsOisInteraction& wide = a.ois_inter[kApsGroupWide];
        sApsOisInteraction& tele = a.ois_inter[kApsGroupTele];
        const size_t wideC = first ? 196 : 232, wideM = first ? 214 : 250;
        const size_t teleC = first ? 232 : 196, teleM = first ? 250 : 214;
        for (size_t i = 0; i < 6; i++) {
            wide.c[i] = C.F24(wideC + 3 * i);
            wide.c_M[i] = C.F24(wideM + 3 * i);
            tele.c[i] = C.F24(teleC + 3 * i);
            tele.c_M[i] = C.F24(teleM + 3 * i);
        }
        wide.b1 = C.F24(184);
        wide.b2 = C.F24(187);
    };
    if (layout4 ? OneOf(p, {23, 25, 35}) : OneOf(p, {23, 25}))
        arrangement(true);
    else if (layout4 ? OneOf(p, {24, 26}) : OneOf(p, {24, 26, 36}))
        arrangement(false);
    // Must follow the choice above, since it overwrites the first arrangement that project 25 has
    // just been given.
    if (!layout4 && p == 25 && build == 49 && a.cameraVer == 14)
        arrangement(false);

    // The cast keeps the bit pattern, so a stored -1 becomes 65535.
    a.linear_Code0 = static_cast<uint16_t>(C.S16(134));
    a.linear_Temp0 = C.F16(146);
    a.linear_Code1 = static_cast<uint16_t>(C.S16(136));
    a.linear_Temp1 = C.F16(148);
    // Eight fractional bits: 1.5 is stored as 384.
    a.linear_zLaser_BottomLin = TruncateTo<int32_t>(C.F16(162) * 256.0f);
    a.linear_zLaser_TopLin = TruncateTo<int32_t>(C.F16(164) * 256.0f);
    a.aps_EFL_Model_T = C.F16(24);
    // Taken before the extrinsic block may replace aps_EFL_Model_T further down, so it keeps the
    // common block's temperature.
    a.eflTempAWhole = TruncateTo<int16_t>(a.aps_EFL_Model_T);
    a.EFL_Temp_Delta = a.aps_EFL_Model_T;
    a.eflTempBWhole = TruncateTo<int16_t>(C.F16(40));
    a.pflCode = C.U16(26);
    a.endstop_MI_Delta = C.S16(128);
    a.endstop_APS_Delta_temp = C.F16(144);
    a.Bottom_endStop_DAC = C.S16(152);
    a.Top_endStop_DAC = C.S16(158);
    a.aps_bottomEndStop_zPos = C.F16(160);
    a.aps_topEndStop_zPos = C.F16(166);
    a.endstop_Code2 = static_cast<uint16_t>(C.S16(138));
    a.endstop_Temp2 = C.F16(150);
    a.pAps_B_zPos = C.F16(103);
    a.linear_Bottom_Delta_DAC = C.S16(154);
    a.linear_Top_Delta_DAC = C.S16(156);
    a.afResFreq = C.F16(50);
    a.afResFreqQ = C.F16(52);

    if (layout7) {
        // The controller this layout's modules run, whatever the record says.
        a.apsCtrlFlag0 = 1;
        a.apsCtrlFlag1 = a.apsCtrlFlag2 = 0;
        a.apsCtrlFlag6 = a.apsCtrlFlag7 = 0;
        a.controllerVersion = a.controllerVersionIL = a.controllerVersionIDOL = 23;
        a.apsCtrlGain0 = 0.8f;
        a.apsCtrlGain1 = 1.2f;
        a.EFL_Temp_Delta_Offset = 0;
        a.apsCtrlFlag3 = 0;
        a.apsCtrlWord = 0;
        a.apsCtrlFlag4 = a.apsCtrlFlag5 = 0;
        a.apsCtrlParam = 20.0f;
    }
    // Runs after the layout 7 defaults, so for a project listed here controllerVersion gets the
    // project's number while the IL and IDOL members keep 23.
    if (p == 23 || (layout4 && p == 35))
        a.controllerVersion = 8;
    else if (p == 24 || (!layout4 && p == 36))
        a.controllerVersion = 9;
    else if (p == 25)
        a.controllerVersion = 10;
    else if (p == 26)
        a.controllerVersion = 11;

    // This is the block of whichever constructor last replaced it. It is empty when its revision
    // was not accepted, and then the distortion fields stay as the caller left them.
    const CalibrationBlock& D = m_distCal3;
    if (!D) {
        CLogger::Print(
            "Some APS data not updated due to distortion calibration data not "
            "available.\n");
    } else if (layout7) {
        if (p == 25 && (version == 17 || version == 14))
            a.EFL_Model_Temp_COE = D.F24(405);
    } else {
        if (!layout4 && p == 25 && version == 14)
            a.EFL_Model_Temp_COE = D.F24(405);
        // Sixteen fractional bits: 4.0 is stored as 262144.
        a.EFL = TruncateTo<int32_t>(D.F32(6) * 65536.0f);
        a.dynamicDistortionFactor_m = std::bit_cast<float>(D.U32(393));
        a.dynamicDistortionFactor_b = std::bit_cast<float>(D.U32(397));
        a.pflZEstimate = D.F16(349);
        // Entries 2 and 3 read the same fields on purpose of indexing: they line up with the chart
        // distances below, where 1000 also appears twice.
        const size_t estimates[5] = {345, 347, 349, 349, 351};
        const size_t dacs[5] = {293, 303, 313, 313, 323};
        for (size_t i = 0; i < 5; i++) {
            a.zEstimate[i] = D.F16(estimates[i]);
            a.focusDac[i] = D.S16(dacs[i]);
        }
        a.distortionWord = std::bit_cast<float>(D.U32(401));
    }
    // Layout 7 does not take these factors from the distortion block, so this is where they are
    // set. They stay unchanged for an unknown vendor or when both readings are equal.
    if (layout7 && p == 25 && Version() == 17) {
        // The dynamic distortion factor as a line through two z estimates, by lens vendor.
        const uint32_t vendor = GetBuildInfoLens();
        double zA = 0, zB = 0;
        if (vendor == 1) {
            zA = 4.215901047267466;
            zB = 3.997579049624117;
        } else if (vendor == 2) {
            zA = 4.2377140074165105;
            zB = 4.020398596793892;
        }
        if (vendor != 1 && vendor != 2) {
            if (m_debugLevel >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "Unknown lens vendor; need to obtain new values");
        } else if (C.U16(46) == C.U16(30)) {
            if (m_debugLevel >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "XQ-H zEst values identical: 0x%02X%02X", C.U8(46), C.U8(47));
        } else {
            // The line passes through (u, zA) and (v, zB). For vendor 1 with u = 100 and v = 200
            // the slope is about -0.002183 and the offset about 4.4342.
            const double u = C.F16(46), v = C.F16(30);
            const double slope = (zB - zA) / (v - u);
            a.dynamicDistortionFactor_m = static_cast<float>(slope);
            a.dynamicDistortionFactor_b = static_cast<float>(zA - slope * u);
        }
    }
    a.singleModulePFL = std::bit_cast<float>(C.U32(20));
    a.pflChartDistance = C.S16(18);
    a.PFL_Temp_Delta = C.F16(28);
    a.pflAuxQ8 = TruncateTo<int32_t>(C.F16(30) * 256.0f);
    const float charts[5] = {400, 700, 1000, 1000, 2000};
    for (size_t i = 0; i < 5; i++)
        a.chartDistance[i] = charts[i];
    // The block holds four distances, so the fifth keeps its default of 2000. For layout 4 the
    // last list entry repeats 24 and adds no project.
    if (m_extCal && OneOf(p, {24, 26, layout4 ? uint8_t{24} : uint8_t{36}})) {
        const CalibrationBlock& E = m_extCal;
        for (size_t i = 0; i < 4; i++)
            a.chartDistance[i] = E.F24(20 + 3 * i);
        a.aps_EFL_Model_T = E.F16(60);
        a.EFL_Temp_Delta = a.aps_EFL_Model_T;
        a.EFL_Model_Temp_COE = E.F24(47) * 1000.0f;
    }
    // A virtual call whose result is ignored: with layout 7's colour block, projects other than 25
    // get zero for both limits here.
    GetAFPeakLimits(&a.infdPeak, &a.mcupPeak);
    a.APS_sensor_infinity_temp = C.F16(24);
    a.APS_sensor_macro_temp = C.F16(40);
    a.APS_infinity_ChartDistance = C.S16(18);
    a.APS_macro_ChartDistance = C.S16(34);
    if (layout4)
        a.apsProjectConst = OneOf(p, {23, 25, 35}) ? 100.0f : OneOf(p, {24, 26}) ? 400.0f : 0.0f;
    else
        a.apsProjectConst = OneOf(p, {23, 25}) ? 100.0f : OneOf(p, {24, 26, 36}) ? 400.0f : 0.0f;
    // Last, because the sag needs the focus line, the bottom position and the flags set above.
    return GetAPSCalFromColorAFCal(cal);
}

// Reads the colour ratios from an optional block that the dual header points to; an offset of zero
// means there is none. It returns false before writing any output, so the caller can go on to
// another source. The values get the usual factor of 8 but no correction factor.
bool CNVMParserV5::OverrideColour(const CalibrationBlock& dual, uint16_t* bgA, uint16_t* bgD50,
                                  uint16_t* rgA, uint16_t* rgD50) const {
    if (!m_colorAFCal4 || !dual || dual.U16(8) == 0)
        return false;
    const CalibrationBlock block = OffsetBlock(dual.U16(8), kOverrideLength);
    // Bit 1 of the first byte marks the ratios as present.
    if ((block.U8(0) & (1 << 1)) == 0)
        return false;
    Put(bgA, static_cast<uint16_t>(block.U16(4) * 8));
    Put(bgD50, static_cast<uint16_t>(block.U16(8) * 8));
    Put(rgA, static_cast<uint16_t>(block.U16(2) * 8));
    Put(rgD50, static_cast<uint16_t>(block.U16(6) * 8));
    return true;
}

// Only projects 25 and 26 may use the override of the older dual header. The flag records which
// way the last call went, for Info.
int CNVMParserV5::GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) {
    if ((Project() == 25 || Project() == 26) &&
        OverrideColour(m_dualHeader2, bgA, bgD50, rgA, rgD50)) {
        m_override5 = 1;
        return kCalOk;
    }
    m_override5 = 0;
    return CNVMParserV4::GetABSColorCal(bgA, bgD50, rgA, rgD50);
}

// The base constructors have already filled the extrinsic, distortion and re-calibration members
// through the older header. When the newer header exists its blocks take their place, and
// otherwise the inherited ones remain.
CNVMParserV6::CNVMParserV6(std::span<const uint8_t> image) : CNVMParserV5(image) {
    if (!m_marked)
        return;
    m_apsCommon7 = LayoutBlock(eLayoutBlock::ApsCommon7);
    m_dualHeader3 = LayoutBlock(eLayoutBlock::DualHeader3);
    if (!m_dualHeader3)
        return;
    const CalibrationBlock& dual = m_dualHeader3;
    // Cleared first, so a block found through the older header is not used when this header has
    // none of revision 2.
    m_extCal = {};
    m_extAsRevision2 = false;
    if (dual.U16(12) != 0) {
        const CalibrationBlock ext = OffsetBlock(dual.U16(12), kExtrinsicLength);
        if (ext.U8(0) == 2) {
            // Stored before the parse, which takes no block as an argument.
            m_extCal = ext;
            ParseExtBaseCalData2();
        }
    }
    m_distCal3 = OffsetBlock(dual.U16(14), kDistortionBlockC305Length);
    // Other revisions are dropped, which makes CommonAps4 skip the distortion fields rather than
    // read them at wrong offsets.
    if (m_distCal3.U8(0) == 5)
        ParseDistCalData3();
    else
        m_distCal3 = {};
    m_torvexReCal4 = LayoutBlock(dual, eLayoutBlock::TorvexReCal4);
    m_dualColorReCal4 = LayoutBlock(dual, eLayoutBlock::DualColorReCal4);
    m_dualCamera = OffsetBlock(dual.U16(2), kDualCameraLength);
}

// The newer header's override is tried first and for every project. Only when it gives nothing
// does the older header get its turn, with the project restriction of CNVMParserV5.
int CNVMParserV6::GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) {
    if (OverrideColour(m_dualHeader3, bgA, bgD50, rgA, rgD50)) {
        m_override6 = 1;
        return kCalOk;
    }
    m_override6 = 0;
    return CNVMParserV5::GetABSColorCal(bgA, bgD50, rgA, rgD50);
}

int CNVMParserV6::GetAPSCalData(sApsCalData* cal) const {
    if (!m_apsCommon7)
        return CNVMParserV5::GetAPSCalData(cal);
    return CommonAps4(cal, m_apsCommon7, eVariant::kLayout6);
}

// Replaces only the distortion block among the shared members. The stabiliser and colour
// re-calibration blocks stay those found by the base constructors, and TorvexOis4 uses them for
// this layout too.
CNVMParserV7::CNVMParserV7(std::span<const uint8_t> image) : CNVMParserV6(image) {
    if (!m_marked)
        return;
    m_colorAFCal6 = LayoutBlock(eLayoutBlock::ColorAFCal6);
    m_torvexCal7 = LayoutBlock(eLayoutBlock::TorvexCal7);
    if (const CalibrationBlock b = LayoutBlock(eLayoutBlock::DualHeader4)) {
        m_dualHeader4 = b;
        m_distCal3 = OffsetBlock(b.U16(14), kDistortionBlockC305Length);
        // Unlike the previous layout, revision 6 is accepted as well.
        if (m_distCal3.U8(0) == 5 || m_distCal3.U8(0) == 6)
            ParseDistCalData3();
        else
            m_distCal3 = {};
    }
    m_apsCommon17 = LayoutBlock(eLayoutBlock::ApsCommon17);
}

// With this layout's colour block no override is looked up, so the base classes' override flags
// keep the state of an earlier call.
int CNVMParserV7::GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) {
    m_override7 = 0;
    if (!m_colorAFCal6)
        return CNVMParserV6::GetABSColorCal(bgA, bgD50, rgA, rgD50);
    return CorrectedColour(m_colorAFCal6, m_factors7, bgA, bgD50, rgA, rgD50);
}

int CNVMParserV7::GetAFLimits(uint16_t* infinity, uint16_t* macro) const {
    if (!m_colorAFCal6)
        return CNVMParserV4::GetAFLimits(infinity, macro);
    // Project 25 stores its limits 1024 lower than they are reported: a stored 200 becomes 1224.
    const uint16_t add = Project() == 25 ? 1024 : 0;
    Put(infinity, static_cast<uint16_t>(m_colorAFCal6.U16(10) + add));
    Put(macro, static_cast<uint16_t>(m_colorAFCal6.U16(12) + add));
    return kCalOk;
}

int CNVMParserV7::GetAFPeakLimits(uint16_t* infinity, uint16_t* macro) const {
    if (!m_colorAFCal6)
        return CNVMParserV4::GetAFPeakLimits(infinity, macro);
    // The peak fields are used for project 25 only. Others get zeros together with the
    // not-available result, so a caller that ignores the result still has defined values.
    const bool known = Project() == 25;
    Put(infinity, known ? static_cast<uint16_t>(m_colorAFCal6.U16(16) + 1024) : uint16_t{0});
    Put(macro, known ? static_cast<uint16_t>(m_colorAFCal6.U16(18) + 1024) : uint16_t{0});
    return known ? kCalOk : kCalNotAvailable;
}

int CNVMParserV7::GetAPSCalFromColorAFCal(sApsCalData* cal) const {
    if (!m_colorAFCal6 || cal == nullptr)
        return CNVMParserV4::GetAPSCalFromColorAFCal(cal);
    return SagFromColour(cal, m_colorAFCal6);
}

// A checksum mismatch does not make the call fail: the version and the words are delivered anyway
// and the result is still success, so the caller has to look at crcValid. Only a null output
// pointer makes the result not available, and the remaining outputs are filled even then.
int CNVMParserV7::GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coeffs,
                                uint32_t* crcValid) const {
    if (!m_fpdc)
        return CNVMParserV1::GetFPDCCoeffs(version, coeffs, crcValid);
    const uint8_t crc =
        ComputeCRC8(m_fpdc.Bytes(kFpdcCrcStart, kFpdcCrcLength), kCalibrationCrcPolynomial);
    Put(version, uint32_t{m_fpdc.U8(0)});
    Put(crcValid, uint32_t{crc == m_fpdc.U8(1)});
    if (coeffs != nullptr) {
        // The words follow the checksum byte directly, so word 0 starts at offset 2 and word 1 at
        // offset 6.
        for (size_t i = 0; i < std::size(coeffs->words); i++)
            coeffs->words[i] = m_fpdc.U32(kFpdcCrcStart + 4 * i);
    }
    return version != nullptr && coeffs != nullptr && crcValid != nullptr ? kCalOk
                                                                          : kCalNotAvailable;
}

int CNVMParserV7::GetOISCalData(sOisCalData* cal) const {
    if (!m_torvexCal7)
        return CNVMParserV4::GetOISCalData(cal);
    return TorvexOis4(cal, m_torvexCal7, m_colorAFCal6, eVariant::kLayout7);
}

int CNVMParserV7::GetAPSCalData(sApsCalData* cal) const {
    if (!m_apsCommon17)
        return CNVMParserV6::GetAPSCalData(cal);
    return CommonAps4(cal, m_apsCommon17, eVariant::kLayout7);
}

// Prints one layout's offsets and block pointers from the view it is given, together with members
// shared by all layouts. The fpdc switch marks layout 7, which shows the FPDC entries in place of
// the stabiliser re-calibration offset and the dual camera pointer.
void CNVMParserV4::InfoLayout(const sInfoView& v) const {
    InfoHead(v.name, BuildInfo());
    InfoOffsets("ColorCalSpec", true);
    CLogger::Print("  DualHeader          %04x\n", m_image.U16(26));
    const CalibrationBlock& dual = *v.dualHeader;
    // A missing dual header shows as ffffffff, which no 16-bit offset can be mistaken for.
    const auto word = [&dual](size_t at) { return dual ? dual.U16(at) : 0xFFFFFFFFu; };
    if (v.fpdc)
        CLogger::Print("  FPDC                %04x\n", m_image.U16(28));
    CLogger::Print("  Distortion          %04x\n", word(14));
    if (!v.fpdc)
        CLogger::Print("  TorvexReCal         %04x\n", word(10));
    CLogger::Print("\n");
    CLogger::Print("  NVM pointer         addresses / Revision\n");
    InfoPointer("pBuildInfo", BuildInfo());
    InfoPointer("pColorAFCal", v.colorAFCal);
    InfoPointer("pColorShading", m_colorShading, 2);
    InfoPointer("pDefectMap", m_defectMap);
    InfoAddress("pFPCGainTable", m_fpcGainTable);
    InfoAddress("pFPCXTalkMap", m_fpcXTalkMap);
    InfoPointer("pTorvexCal", v.torvexCal);
    InfoPointer("pAPSWideCal", m_apsCal);
    InfoPointer("pAPSTeleCal", m_apsCal);
    InfoPointer("pAPSCommonCal", v.apsCommon);
    if (!v.fpdc)
        InfoPointer("pDualCamera", m_dualCamera);
    InfoPointer("pDualHeader", v.shownDualHeader);
    InfoPointer("pDualColorReCal", m_dualColorReCal4);
    InfoPointer("pTorvexReCal", m_torvexReCal4, 4);
    InfoPointer("pDistCalV5", m_distCal3);
    if (v.fpdc)
        InfoPointer("pFPDC", m_fpdc);
    CLogger::Print("\n");
}

// Prints the stored values with 2048 steps per unit, before the factor of 8 that
// GetDualColorReCalData applies, so a stored 1024 shows as 0.5.
void CNVMParserV4::InfoDualColorReCal() const {
    if (!m_dualColorReCal4)
        return;
    const CalibrationBlock& r = m_dualColorReCal4;
    CLogger::Print("\n");
    CLogger::Print("    Dual Color ReCal Data\n");
    CLogger::Print("        Revision      %d\n", r.U8(0));
    CLogger::Print("        Mode          %d\n", 1);
    CLogger::Print("        D50_R_G       %f\n", r.U16(2) / 2048.0);
    CLogger::Print("        D50_B_G       %f\n", r.U16(4) / 2048.0);
    CLogger::Print("        D50_AE_ratio  %f\n", double{r.F16(6)});
}

// The factors shown are those left by the last GetABSColorCal that used this layout's colour
// block.
void CNVMParserV4::Info() const {
    CNVMParserV3::Info();
    InfoLayout({"CNVMParserV4", &m_dualHeader2, m_colorAFCal4, m_torvexCal4, m_apsCommon4,
                m_dualHeader2, false});
    CLogger::Print("    A R/G correctionFactor        %f\n", double{m_factors[0]});
    CLogger::Print("    A B/G correctionFactor        %f\n", double{m_factors[1]});
    CLogger::Print("  D50 R/G correctionFactor        %f\n", double{m_factors[2]});
    CLogger::Print("  D50 B/G correctionFactor        %f\n", double{m_factors[3]});
    CLogger::Print("\n");
}

void CNVMParserV5::Info() const {
    CNVMParserV4::Info();
    InfoLayout({"CNVMParserV5", &m_dualHeader2, m_colorAFCal4, m_torvexCal4, m_apsCommon4,
                m_dualHeader2, false});
    CLogger::Print("\n");
    CLogger::Print("    Override Color Cal                    %d\n", m_override5);
    InfoDualColorReCal();
    CLogger::Print("\n");
}

void CNVMParserV6::Info() const {
    CNVMParserV5::Info();
    InfoLayout({"CNVMParserV6", &m_dualHeader3, m_colorAFCal4, m_torvexCal4, m_apsCommon7,
                m_dualHeader3, false});
    CLogger::Print("\n");
    CLogger::Print("    Override Color Cal                      %d\n", m_override6);
    InfoDualColorReCal();
    CLogger::Print("\n");
}

// Each Info prints its base class's report first, so this one lists the earlier layouts before its
// own.
void CNVMParserV7::Info() const {
    CNVMParserV6::Info();
    InfoLayout({"CNVMParserV7", &m_dualHeader4, m_colorAFCal6, m_torvexCal7, m_apsCommon17,
                m_dualHeader4, true});
    CLogger::Print("\n");
    CLogger::Print("    Override Color Cal                      %d\n", m_override7);
    InfoDualColorReCal();
    CLogger::Print("\n");
}
