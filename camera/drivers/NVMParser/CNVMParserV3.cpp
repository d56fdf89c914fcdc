#include "camera/drivers/NVMParser/CNVMParserV3.h"

#include <bit>
#include <cmath>
#include <initializer_list>

#include "camera/drivers/NVMParser/CNVMParserDistCal.h"
#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/drivers/NVMParser/CNVMParserExtCal.h"
#include "camera/drivers/NVMParser/CalibrationNumbers.h"
#include "camera/drivers/NVMParser/ParserHelpers.h"
#include "kfx/core/CLogger.h"

using calibration::OneOf;
using calibration::Put;
using calibration::Radians;

namespace {

constexpr size_t kDualHeaderLength = 16;
constexpr size_t kApsCommon3Length = 0x11B;
constexpr size_t kTorvex2Length = 86;
constexpr size_t kReCal2Offset = 0x450;
constexpr size_t kReCalLength = 8;
constexpr size_t kDualCameraLength = 26;
constexpr size_t kExtrinsicLength = kExtrinsicBlock9020Length;
constexpr size_t kVcmSagOffset = 0x7BA;
constexpr int32_t kMinStop = kOisMinHardStop;

// The APS common block of layouts 2 and 3; 0 marks a field the layout lacks.
struct sApsCommonLayout {
    uint16_t afResFreqQ, linearCode0, endstopTemp, linearTemp0, bottomEndStopDac, zLaser;
    uint16_t bz, b, cross, group1, group1M, group2, group2M, vcm, vcmSensitivity;
};
constexpr sApsCommonLayout kCommon2 = {0,    0x82, 0x88, 0x8A, 0x90, 0,    0x98, 0x9E,
                                       0xA4, 0xAA, 0xBC, 0xCE, 0xE0, 0xF2, 0xFE};
constexpr sApsCommonLayout kCommon3 = {0x34, 0x86, 0x90, 0x92, 0x98, 0xA2,  0xA8, 0xB8,
                                       0xBE, 0xC4, 0xD6, 0xE8, 0xFA, 0x10C, 0x118};

}  // namespace

CNVMParserV2::CNVMParserV2(std::span<const uint8_t> image) : CNVMParserV1(image) {
    if (!m_marked)
        return;
    m_buildInfo2 = LayoutBlock(eLayoutBlock::BuildInfo2);
    const uint8_t build = Build();
    const bool module25 = Project() == 25 && Version() == 14 && build == 4;
    const CalibrationBlock dual = build > 0x3F || module25
                                      ? ImageBlock(kDualHeaderOffset, kDualHeaderLength)
                                      : HeaderBlock(26, kDualHeaderLength);
    if (OneOf(dual.U8(0), {1, 2}))
        m_dualHeader2 = dual;
    m_colorAFCal2 = LayoutBlock(eLayoutBlock::ColorAFCal2);
    m_apsCommon2 = LayoutBlock(eLayoutBlock::ApsCommon2);
    if (const CalibrationBlock b = HeaderBlock(22, kTorvex2Length);
        b.U8(0) == 3 || (module25 && Plant() == 2 && b))
        m_torvexCal2 = b;
    if (const CalibrationBlock b = ImageBlock(kReCal2Offset, kReCalLength);
        b.U8(0) >= 0x20 && b.U8(0) <= 0x3F)
        m_torvexReCal2 = b;
    if (!m_dualHeader2)
        return;
    m_dualColorReCal2 = LayoutBlock(m_dualHeader2, eLayoutBlock::DualColorReCal2);
    m_dualCamera = OffsetBlock(m_dualHeader2.U16(2), kDualCameraLength);
    if (!m_buildInfo2 || m_buildInfo2.U8(5) == 0x42)
        return;
    const CalibrationBlock dist = OffsetBlock(m_dualHeader2.U16(14), kDistortionBlockC304Length);
    if (m_extCal) {
        if (ExtRevision() == 2 && m_extCal.Holds(0, kExtrinsicLength))
            ParseExtBaseCalData2();
        else
            m_extCal = {};
    }
    if (dist.U8(0) == 2 || (dist.U8(0) == 1 && build >> 4 == 4)) {
        m_distCal2 = dist;
        ReadDistortionBlockC305(dist, &m_distortion, false);
        StorePosture(m_distortion);
    }
}

void CNVMParserV2::ParseExtBaseCalData2() {
    ReadExtrinsicBlock9020(m_extCal, &m_extrinsic);
}

int CNVMParserV2::GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA, uint16_t* rgD50) {
    if (!m_colorAFCal2)
        return CNVMParserV1::GetABSColorCal(bgA, bgD50, rgA, rgD50);
    const CalibrationBlock& r = m_colorAFCal2;
    Put(bgA, static_cast<uint16_t>(r.U16(4) << 3));
    Put(bgD50, static_cast<uint16_t>(r.U16(8) << 3));
    Put(rgA, static_cast<uint16_t>(r.U16(2) << 3));
    Put(rgD50, static_cast<uint16_t>(r.U16(6) << 3));
    return kCalOk;
}

int CNVMParserV2::GetAFLimits(uint16_t* infinity, uint16_t* macro) const {
    if (!m_colorAFCal2)
        return CNVMParserV1::GetAFLimits(infinity, macro);
    return AFLimitsFrom(m_colorAFCal2, infinity, macro);
}

int CNVMParserV2::GetAFPeakLimits(uint16_t* infinity, uint16_t* macro) const {
    if (!m_colorAFCal2)
        return CNVMParserV1::GetAFPeakLimits(infinity, macro);
    return AFPeakLimitsFrom(m_colorAFCal2, infinity, macro);
}

int CNVMParserV2::GetDualColorReCalData(sDualColorReCalData* cal) const {
    if (!m_dualColorReCal2 || cal == nullptr)
        return CNVMParserV1::GetDualColorReCalData(cal);
    const CalibrationBlock& r = m_dualColorReCal2;
    cal->mode = 2;
    cal->ratioRG = static_cast<uint16_t>(r.U16(8) << 3);
    cal->ratioBG = static_cast<uint16_t>(r.U16(10) << 3);
    cal->aeRatio = r.F16(12);
    cal->ratioRG2 = static_cast<uint16_t>(r.U16(2) << 3);
    cal->ratioBG2 = static_cast<uint16_t>(r.U16(4) << 3);
    cal->aeRatio2 = r.F16(6);
    return kCalOk;
}

int CNVMParserV2::GetOISCalData(sOisCalData* cal) const {
    if (!m_torvexCal2)
        return CNVMParserV1::GetOISCalData(cal);
    return TorvexOis(cal, m_torvexReCal2, false);
}

int CNVMParserV2::TorvexOis(sOisCalData* cal, const CalibrationBlock& R, bool layout3) const {
    if (cal == nullptr)
        return kCalNotAvailable;
    const CalibrationBlock& T = m_torvexCal2;
    const uint8_t p = Project();
    sOisCalData& c = *cal;
    c.oisFlags |= kOisNewPositionCalculation;
    c.calFudgeFactor = layout3 && p == 24 && Plant() == 2 ? 0.87f : T.F16(6);
    c.hallOffsetTrim[0] = T.U8(4);
    c.hallOffsetTrim[1] = T.U8(5);
    if (R.U8(0) & (1 << 2))
        c.calFudgeFactor = R.F16(2);
    c.oisFlags &= static_cast<uint8_t>(~kOisStickingDetection);
    const uint8_t actuator = static_cast<uint8_t>(GetBuildInfoActuator());
    c.focusActuatorID = actuator;
    if (layout3) {
        c.torvexTerm[0] = T.F16(56);
        c.torvexTerm[1] = T.F16(58);
        c.torvexTerm[2] = T.F16(32);
        c.torvexTerm[3] = T.F16(34);
    }
    if (p != 23 && p != 24 && p != 25)
        return kCalOk;

    const bool fromT =
        !R || (R.U8(0) & (1 << 1)) == 0 || ((p == 23 || p == 24) && Plant() == 2 && Build() == 80);
    const float o1 = fromT ? T.F16(24) : std::trunc(R.F16(4));
    const float o2 = fromT ? T.F16(26) : std::trunc(R.F16(6));
    switch (p) {
    case 23:
        c.neutralHallPosition[0] = TruncateTo<int32_t>(o2 * 256.0f);
        c.neutralHallPosition[1] = TruncateTo<int32_t>(o1 * -256.0f);
        break;
    case 24:
        c.neutralHallPosition[0] = TruncateTo<int32_t>(o1 * -256.0f);
        c.neutralHallPosition[1] = TruncateTo<int32_t>(o2 * 256.0f);
        break;
    default:
        c.neutralHallPosition[0] = TruncateTo<int32_t>(o1 * 256.0f);
        c.neutralHallPosition[1] = TruncateTo<int32_t>(o2 * 256.0f);
        break;
    }
    if (!layout3)
        c.calFudgeFactor = fromT || p == 24 ? 1.0f : p == 23 ? 0.9637f : 0.9794f;

    const float n1 = T.F16(78), n2 = T.F16(80), p1 = T.F16(82), p2 = T.F16(84);
    const float bz[3][4] = {{p1, -n1, p2, -n2}, {-n1, p1, -n2, p2}, {n1, p1, n2, p2}};
    const float(&z)[4] = bz[p - 23];
    c.tvx_BzH_emCoupling_n[0] = z[0];
    c.tvx_BzH_emCoupling_n[1] = z[1];
    c.tvx_BzH_emCoupling_p[0] = z[2];
    c.tvx_BzH_emCoupling_p[1] = z[3];

    const float f = c.calFudgeFactor;
    const float g1 = T.F16(28), g2 = T.F16(30);
    const float l0 = T.F16(48), l1 = T.F16(50), l2 = T.F16(52), l3 = T.F16(54);
    const float aX = p == 23 ? g2 : g1, bX = p == 23 ? l2 : l0;
    const float aY = p == 23 ? g1 : g2, bY = p == 23 ? l1 : l3;
    const bool factor = p != 24;
    const double k122 = factor ? 1.22 : 1.0;
    float mX = T.F16(8) / f, mY = T.F16(10) / f;
    c.hToMicrons[0] = TruncateTo<int32_t>(65536.0 / (double{aX / f} * bX) * k122);
    c.hToMicrons[1] = TruncateTo<int32_t>(65536.0 / (double{aY / f} * bY) * k122);
    c.micronsToB[0] = TruncateTo<int16_t>(mX / (factor ? 1.22f : 1.0f) * 256.0f);
    c.micronsToB[1] = TruncateTo<int16_t>(mY / (factor ? 1.22f : 1.0f) * 256.0f);
    const float pi = 3.14159265358979f;
    const float a1 = Radians(T.F32(36)), a2 = Radians(T.F32(40));
    c.radiansFromXtoH[0] = p == 23 ? a2 : p == 24 ? a1 - pi : a1;
    c.radiansFromXtoH[1] = p == 23 ? a1 - pi : a2;
    c.radiansFromXtoB[0] = Radians(T.F32(12));
    c.radiansFromXtoB[1] = Radians(T.F32(16));
    bool quadratic = false;
    if (layout3) {
        c.tvx_B1_quad_y[0] = c.tvx_B1_quad_y[1] = 0;
        c.tvx_B2_quad_x[0] = c.tvx_B2_quad_x[1] = 0;
        c.tvx_H0_quad_y[0] = c.tvx_H0_quad_y[1] = 0;
        c.tvx_H1_quad_x[0] = c.tvx_H1_quad_x[1] = 0;
        quadratic =
            p == 24 && R && (R.U8(0) & (1 << 1)) != 0 && m_buildInfo2 && m_buildInfo2.U8(5) == 0x42;
    }
    if (quadratic) {
        mX = R.F24(15) / f;
        mY = R.F24(21) / f;
        c.micronsToB[0] = TruncateTo<int16_t>(mX * 256.0f);
        c.micronsToB[1] = TruncateTo<int16_t>(mY * 256.0f);
        c.tvx_B1_quad_y[0] = R.F24(30) * f * 256.0f;
        c.tvx_B1_quad_y[1] = R.F24(33) * f * 256.0f;
        c.tvx_B2_quad_x[0] = R.F24(24) * f * 256.0f;
        c.tvx_B2_quad_x[1] = R.F24(27) * f * 256.0f;
        c.radiansFromXtoB[0] = Radians(R.F24(12));
        c.radiansFromXtoB[1] = Radians(R.F24(18));
        c.hToMicrons[0] = TruncateTo<int32_t>(65536.0f / (l0 * (R.F24(39) / f)));
        c.hToMicrons[1] = TruncateTo<int32_t>(65536.0f / (l3 * (R.F24(45) / f)));
        c.tvx_H0_quad_y[0] = f * -R.F24(54) * 256.0f / l0;
        c.tvx_H0_quad_y[1] = f * -R.F24(57) * 256.0f / l0;
        c.tvx_H1_quad_x[0] = R.F24(48) * f * 256.0f / l3;
        c.tvx_H1_quad_x[1] = R.F24(51) * f * 256.0f / l3;
        c.radiansFromXtoH[0] = Radians(R.F24(36)) - pi;
        c.radiansFromXtoH[1] = Radians(R.F24(42));
    }
    const float sX = p == 25 ? -1.0f : 1.0f;
    c.emCoupling[0] = TruncateTo<int32_t>(sX * (aX / f) / mX * (1.0f - bX) * 65536.0f);
    c.emCoupling[1] = TruncateTo<int32_t>((aY / f) / mY * (1.0f - bY) * 65536.0f);

    // The travel limits from the Hall readings at the four corners.
    c.hardStopPX = c.hardStopPY = kMinStop;
    c.hardStopNX = c.hardStopNY = -kMinStop;
    const int32_t oX = c.neutralHallPosition[0] / 256;
    const int32_t oY = c.neutralHallPosition[1] / 256;
    const double kX = c.emCoupling[0] * 1023.0 / 65536.0;
    const double kY = c.emCoupling[1] * 1023.0 / 65536.0;
    struct sCorner {
        size_t corner;
        int32_t* target;
        bool xStop, maximum;
        int e[3][2];  // (eX, eY) for projects 23, 24, 25
    };
    const sCorner corners[] = {
        {0, &c.hardStopPX, true, true, {{1, -1}, {0, -1}, {1, 1}}},
        {2, &c.hardStopPY, false, true, {{-1, -1}, {1, 0}, {-1, 1}}},
        {1, &c.hardStopNX, true, false, {{-1, 1}, {0, 1}, {-1, -1}}},
        {3, &c.hardStopNY, false, false, {{1, 1}, {-1, 0}, {1, -1}}},
    };
    const double hX = c.hToMicrons[0] / 256.0, hY = c.hToMicrons[1] / 256.0;
    for (const sCorner& k : corners) {
        const double u = T.S16(60 + 4 * k.corner);
        const double v = T.S16(62 + 4 * k.corner);
        const int eX = k.e[p - 23][0], eY = k.e[p - 23][1];
        double x, y;
        if (p == 23) {
            x = v - oX + eX * kX;
            y = -(u + oY) + eY * kY;
        } else if (p == 24) {
            x = -(u + oX) + eX * kX;
            y = v - oY + eY * kY;
        } else {
            x = u - oX + eX * kX;
            y = v - oY + eY * kY;
        }
        x = std::trunc(x);
        y = std::trunc(y);
        const auto fn = [&k](double a) { return k.xStop ? std::cos(a) : std::sin(a); };
        const double fX = fn(c.radiansFromXtoH[0]), fY = fn(c.radiansFromXtoH[1]);
        double value = hX * x * fX + hY * y * fY;
        if (layout3 && p == 24) {
            const float w = static_cast<float>((hX * x * fX + hY * y * fY) / 256.0);
            const float(&q)[2] = k.xStop ? c.tvx_H1_quad_x : c.tvx_H0_quad_y;
            const double d = w * q[0] + w * w * q[1];
            value = k.xStop ? hX * fX * x + (hY * fY + d) * y : hY * fY * y + (hX * fX + d) * x;
        }
        if (k.maximum && value > kMinStop)
            *k.target = TruncateTo<int32_t>(value);
        if (!k.maximum && value < -kMinStop)
            *k.target = TruncateTo<int32_t>(value);
    }
    if (!layout3) {
        c.controllerVersion = p == 24 ? 7 : 8;
    } else if (p == 23) {
        c.controllerVersion = actuator == 2 ? 12 : actuator == 1 ? 15 : 11;
    } else if (p == 24) {
        c.controllerVersion = actuator == 2 ? 17 : actuator == 1 ? 19 : 16;
    } else {
        c.controllerVersion = actuator == 1 ? 10 : 9;
    }
    if (p != 25)
        c.oisFlags |= kOisStickingDetection;
    return kCalOk;
}

int CNVMParserV2::GetAPSCalData(sApsCalData* cal) const {
    if (!m_apsCommon2)
        return CNVMParserV1::GetAPSCalData(cal);
    if (CommonAps(cal, m_apsCommon2, m_distCal2, false) != kCalOk)
        return kCalNotAvailable;
    const CalibrationBlock& C = m_apsCommon2;
    VcmSag(*cal);
    cal->APS_sensor_infinity_temp = C.F16(0x18);
    cal->APS_sensor_macro_temp = C.F16(0x28);
    cal->APS_infinity_ChartDistance = C.S16(0x12);
    cal->APS_macro_ChartDistance = C.S16(0x22);
    return kCalOk;
}

int CNVMParserV2::CommonAps(sApsCalData* cal, const CalibrationBlock& C, const CalibrationBlock& D,
                            bool layout3) const {
    if (cal == nullptr)
        return kCalNotAvailable;
    sApsCalData& a = *cal;
    const uint8_t p = Project();
    const sApsCommonLayout& o = layout3 ? kCommon3 : kCommon2;
    a.cameraVer = Version();
    a.cameraBuild = Build();
    a.cameraModule = p;
    a.cameraPlant = Plant();
    a.cameraConfig = static_cast<uint8_t>(GetBuildInfoConfigNumber());
    a.vcmAuxWord = 0;
    a.vcmAuxValue = 0;
    if (OneOf(p, {23, 24, 25}) && m_torvexCal2) {
        a.oisBiasReg = m_torvexCal2.BE16(2);
        a.apsCurrentBiasReg = C.BE16(0x0A);
        a.afeGainReg = C.U16(0x10);
        a.afeOffsetReg = C.U16(0x0E);
    } else if (p == 26) {
        a.apsCurrentBiasReg = C.U8(0x0A);
        a.afeGainReg = C.U16(0x10);
        a.afeOffsetReg2 = C.U16(0x0E);
        a.afeOffsetReg = C.U16(0x0C);
    }
    a.apsCalibrationOption = C.U8(0x02);
    a.aps_EFL_Model_T = C.F16(0x18);
    a.EFL_Temp_Delta = a.aps_EFL_Model_T;
    a.pflCode = C.U16(0x1A);
    a.afResFreq = C.F16(0x32);
    if (o.afResFreqQ != 0)
        a.afResFreqQ = C.F16(o.afResFreqQ);
    a.APS_Delta_C0 = C.F24(0x3E);
    a.APS_Delta_C1 = C.F24(0x41);
    a.APS_Delta_C2 = C.F24(0x44);
    a.APS_Lin_C0 = C.F24(0x47);
    a.APS_Lin_C1 = C.F24(0x4A);
    a.beta_Delta = C.F24(0x6D);
    a.alpha_Delta = C.F24(0x70);
    a.APS_Delta_A1 = C.F24(0x73);
    a.APS_Delta_A2 = C.F24(0x76);
    a.rho_Delta = C.F24(0x79);
    a.coil_init_temp = C.F16(0x7C);
    a.ApsInitialTemp_Delta = a.coil_init_temp;
    a.coilInitialRes_Delta = C.F16(0x7E);
    a.endstop_MI_Delta = static_cast<int16_t>(C.U16(0x80));
    a.linear_Code0 = C.U16(o.linearCode0);
    a.linear_Code1 = C.U16(o.linearCode0 + 2);
    a.endstop_APS_Delta_temp = C.F16(o.endstopTemp);
    a.linear_Temp0 = C.F16(o.linearTemp0);
    a.linear_Temp1 = C.F16(o.linearTemp0 + 2);
    a.Bottom_endStop_DAC = static_cast<int16_t>(C.U16(o.bottomEndStopDac));
    if (o.zLaser != 0) {
        a.linear_zLaser_BottomLin = C.S16(o.zLaser) * 256;
        a.linear_zLaser_TopLin = C.S16(o.zLaser + 2) * 256;
    }
    a.Bz_emCoupling_p_Delta = C.F24(o.bz);
    a.Bz_emCoupling_n_Delta = C.F24(o.bz + 3);
    a.ois_inter[0].b1 = C.F24(o.b);
    a.ois_inter[0].b2 = C.F24(o.b + 3);
    a.Cross_AF_emCoupling_C0 = C.F24(o.cross);
    a.Cross_AF_emCoupling_C1 = C.F24(o.cross + 3);
    if (OneOf(p, {23, 24, 25, 26})) {
        sApsOisInteraction& first = a.ois_inter[p == 23 || p == 25 ? 0 : 1];
        sApsOisInteraction& second = a.ois_inter[p == 23 || p == 25 ? 1 : 0];
        for (size_t i = 0; i < 6; i++) {
            first.c[i] = C.F24(o.group1 + 3 * i);
            first.c_M[i] = C.F24(o.group1M + 3 * i);
            second.c[i] = C.F24(o.group2 + 3 * i);
            second.c_M[i] = C.F24(o.group2M + 3 * i);
        }
    }
    a.aps_vcm_c0_mAum = C.F24(o.vcm);
    a.aps_vcm_c1_mAum = C.F24(o.vcm + 3);
    a.aps_vcm_c2_mAum = C.F24(o.vcm + 6);
    a.aps_vcm_c3_mAum = C.F24(o.vcm + 9);
    a.vcmSensitivityHP = C.F24(o.vcmSensitivity);
    a.vcmSensitivity = a.vcmSensitivityHP;
    a.vcmSensitivity_mAum = 1.0f / a.vcmSensitivityHP;
    if (OneOf(p, {23, 24, 25, 26})) {
        static constexpr uint32_t kLayout2Controllers[4] = {8, 9, 4, 4};
        a.controllerVersion = layout3 ? p - 15u : kLayout2Controllers[p - 23];
    }
    if (D) {
        a.EFL = TruncateTo<int32_t>(D.F32(6) * 65536.0f);
        a.dynamicDistortionFactor_m = std::bit_cast<float>(D.U32(0x189));
        a.dynamicDistortionFactor_b = std::bit_cast<float>(D.U32(0x18D));
        a.pflZEstimate = D.F16(0x15D);
        const size_t estimates[5] = {0x159, 0x15B, 0x15D, 0x15D, 0x15F};
        const size_t dacs[5] = {0x125, 0x12F, 0x139, 0x139, 0x143};
        for (size_t i = 0; i < 5; i++) {
            a.zEstimate[i] = D.F16(estimates[i]);
            a.focusDac[i] = D.S16(dacs[i]);
        }
        if (layout3)
            a.distortionWord = std::bit_cast<float>(D.U32(0x191));
    } else {
        CLogger::Print(
            "Some APS data not updated due to distortion calibration data not "
            "available.\n");
    }
    a.singleModulePFL = C.F32(0x14);
    a.pflChartDistance = C.U16(0x12);
    a.PFL_Temp_Delta = C.F16(0x1C);
    a.pflAuxQ8 = TruncateTo<int32_t>(C.F16(0x1E) * 256.0f);
    const float charts[5] = {400, 700, 1000, 1000, 2000};
    for (size_t i = 0; i < 5; i++)
        a.chartDistance[i] = charts[i];
    if (m_extCal && (p == 26 || p == 24)) {
        const CalibrationBlock& X = m_extCal;
        for (size_t i = 0; i < 4; i++)
            a.chartDistance[i] = X.F24(0x14 + 3 * i);
        a.aps_EFL_Model_T = X.F16(0x3C);
        a.EFL_Temp_Delta = a.aps_EFL_Model_T;
        a.EFL_Model_Temp_COE = X.F24(0x2F) * (layout3 ? 1000.0f : 1.0f);
    }
    GetAFPeakLimits(&a.infdPeak, &a.mcupPeak);
    a.apsProjectConst = p == 23 || p == 25 ? 100.0f : p == 24 || p == 26 ? 400.0f : 0.0f;
    return kCalOk;
}

CNVMParserV3::CNVMParserV3(std::span<const uint8_t> image) : CNVMParserV2(image) {
    if (!m_marked)
        return;
    if (const CalibrationBlock b = HeaderBlock(24, kApsCommon3Length);
        b.U8(0) == 5 || (b.U8(0) == 4 && m_buildInfo2 && m_buildInfo2.U8(5) == 0x42))
        m_apsCommon3 = b;
    if (!m_dualHeader2)
        return;
    m_torvexReCal3 = LayoutBlock(m_dualHeader2, eLayoutBlock::TorvexReCal3);
    if (m_dualHeader2.U16(12) == 0) {
        m_extCal = {};
    } else {
        m_extCal = OffsetBlock(m_dualHeader2.U16(12), kExtrinsicLength);
        m_extAsRevision2 = false;
        if (m_extCal.U8(0) == 2)
            ParseExtBaseCalData2();
        else if (m_buildInfo2)
            m_extCal = {};
    }
    const CalibrationBlock dist = OffsetBlock(m_dualHeader2.U16(14), kDistortionBlockC305Length);
    if (dist.U8(0) == 5) {
        m_distCal3 = dist;
        ParseDistCalData3();
    }
}

void CNVMParserV3::ParseDistCalData3() {
    ReadDistortionBlockC305(m_distCal3, &m_distortion);
    if (m_distCal3.U8(0) != 6)
        StorePosture(m_distortion);
}

int CNVMParserV3::GetOISCalData(sOisCalData* cal) const {
    if (!m_torvexCal2)
        return CNVMParserV2::GetOISCalData(cal);
    return TorvexOis(cal, m_torvexReCal3, true);
}

int CNVMParserV3::GetAPSCalData(sApsCalData* cal) const {
    if (!m_apsCommon3)
        return CNVMParserV2::GetAPSCalData(cal);
    if (CommonAps(cal, m_apsCommon3, m_distCal3, true) != kCalOk)
        return kCalNotAvailable;
    return GetAPSCalFromColorAFCal(cal);
}

void CNVMParserV2::VcmSag(sApsCalData& a) const {
    const uint8_t build = Build();
    float intercept = 0;
    if (Project() == 26 && (a.apsCalFlags & (1 << 2)) == 0) {
        // Without distinct DAC codes there is no line: the sag keeps its value.
        if (FocusLineIntercept(a, 1024, &intercept))
            a.vcmSag = 2.0f * (intercept - a.pAps_B_zPos);
    } else if ((build >> 4 == 4 && (build & 0x0E) != 0) || build < 0x40) {
        a.vcmSag = m_image.F16(kVcmSagOffset);
    } else {
        a.vcmSag = 0;
    }
}

int CNVMParserV3::GetAPSCalFromColorAFCal(sApsCalData* cal) const {
    if (cal == nullptr)
        return kCalNotAvailable;
    VcmSag(*cal);
    cal->APS_sensor_infinity_temp = Fixed8_8ToFloat32(m_colorAFCal2.S16(0x20));
    cal->APS_sensor_macro_temp = Fixed8_8ToFloat32(m_colorAFCal2.S16(0x22));
    if (m_apsCommon3) {
        cal->APS_infinity_ChartDistance = m_apsCommon3.S16(0x12);
        cal->APS_macro_ChartDistance = m_apsCommon3.S16(0x22);
    }
    return kCalOk;
}

void CNVMParserV2::InfoPointers(const CalibrationBlock& apsCommon, const CalibrationBlock& recal,
                                const char* distLabel, const CalibrationBlock& dist) const {
    CLogger::Print("\n");
    CLogger::Print("  NVM pointer         addresses / Revision\n");
    InfoPointer("pBuildInfo", m_buildInfo2);
    InfoPointer("pColorAFCal", m_colorAFCal2);
    InfoPointer("pColorShading", m_colorShading, 2);
    InfoPointer("pDefectMap", m_defectMap);
    InfoAddress("pFPCGainTable", m_fpcGainTable);
    InfoAddress("pFPCXTalkMap", m_fpcXTalkMap);
    InfoPointer("pTorvexCal", m_torvexCal2);
    InfoPointer("pAPSWideCal", m_apsCal);
    InfoPointer("pAPSTeleCal", m_apsCal);
    InfoPointer("pAPSCommonCal", apsCommon);
    InfoPointer("pDualCamera", m_dualCamera);
    InfoPointer("pDualHeader", m_dualHeader2);
    InfoPointer("pDualColorReCal", m_dualColorReCal2);
    InfoPointer("pTorvexReCal", recal, 4);
    InfoPointer(distLabel, dist);
    CLogger::Print("\n");
}

void CNVMParserV2::Info() const {
    CNVMParserV1::Info();
    InfoHead("CNVMParserV2", m_buildInfo2.U8(0) == 2 ? m_buildInfo2 : CalibrationBlock{});
    InfoOffsets("OverrideColorAFCal", true);
    CLogger::Print("  DualHeader          %04x\n",
                   m_dualHeader2 ? m_dualHeader2.U16(2) : 0xFFFFFFFFu);
    InfoPointers(m_apsCommon2, m_torvexReCal2, "pDistCal", m_distCal2);
}

void CNVMParserV3::Info() const {
    CNVMParserV2::Info();
    InfoHead("CNVMParserV3", m_buildInfo2);
    InfoOffsets("ColorCalSpec", true);
    const auto dual = [this](size_t at) {
        return m_dualHeader2 ? m_dualHeader2.U16(at) : 0xFFFFFFFFu;
    };
    CLogger::Print("  DualHeader          %04x\n", m_image.U16(26));
    CLogger::Print("  Distortion          %04x\n", dual(14));
    CLogger::Print("  TorvexReCal         %04x\n", dual(10));
    InfoPointers(m_apsCommon3, m_torvexReCal3, "pDistCalV5", m_distCal3);
}
