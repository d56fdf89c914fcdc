// The AD5843's focus position system where it differs from the AD5844's: no on-chip loop, so the
// height always comes from both sensor elements and no interaction register is written; its own
// module groups, polarity and move-gain rules, focus-offset branch and gravity-compensated range;
// moves on the secant slope within the gravity window; and end-stop learning on the raw target.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/ois/CAutoFocusAD5843.h"
#include "camera/records/CAutoFocusApsMetaDataSample.h"
#include "kfx/core/CLogger.h"

namespace {

constexpr float kCodesPerMa = 6.8233333f;  // 2047 / 300

// Sample words that differ in meaning from the AD5844's.
enum : int {
    kSampleOisPosition = 0,
    kSampleOisDrive = 1,
    kSampleLinearZ = 4,
    kSampleOlTarget = 5,
    kSampleFirstTemperature = 8,
    kSampleCorrected = 9,
    kSampleSelf = 12,
};

int32_t Q8(double value) {
    return actuator::SaturatingInt(value * 256.0);
}

}  // namespace

CAutoFocusAD5844::ModuleGroup CAutoFocusAD5843::Group() const {
    switch (m_apsCal.cameraModule) {
    case 0x17:
    case 0x19:
    case 0x23:
        return ModuleGroup::kWide;
    case 0x18:
    case 0x24:
        return ModuleGroup::kTele;
    default:
        return ModuleGroup::kOther;
    }
}

// k1 x + k2 x^2 + k3 y + k4 x y + k5 y^2 with the coefficients interpolated between the two
// reference heights of the module's group, and the stabiliser drive's own part.
float CAutoFocusAD5843::APSDeltaGetOisInterOffset(float x, float y) {
    const float n = static_cast<float>(m_dualHeight[0]) / 256.0f;
    const float m = static_cast<float>(m_dualHeight[1]) / 256.0f;
    m_interactionRatio = (static_cast<float>(m_apsZ) / 256.0f - n) / std::max(m - n, 1e-8f);
    if (Group() == ModuleGroup::kOther) {
        m_sample[kSampleOisDrive] = 0;
        return 0;
    }
    const sApsOisInteraction& g = m_apsCal.ois_inter[Group() == ModuleGroup::kWide ? 0 : 1];
    float k[6] = {};
    for (int i = 1; i <= 5; ++i) {
        k[i] = g.c[i] + m_interactionRatio * (g.c_M[i] - g.c[i]);
    }
    const float drive = g.b1 * m_rawOisX + g.b2 * m_rawOisY;
    m_sample[kSampleOisDrive] = Q8(drive);
    const float shift = k[1] * x + k[2] * x * x + k[3] * y + k[4] * x * y + k[5] * y * y;
    m_sample[kSampleOisPosition] = Q8(shift);
    return shift + drive;
}

void CAutoFocusAD5843::APSDeltaGetPosition(int* z, int oisX, int oisY, float gravity, bool refresh,
                                           bool) {
    short west = 0;
    short east = 0;
    ApsGetRawSensorMeasurement(&west, &east, nullptr, refresh);
    GetOLTargetPosition(m_lastFocusCode, &m_olTarget, m_storedGravity);
    m_sample[kSampleOlTarget] = m_olTarget;
    float e = 0;
    if (m_oisInteraction) {
        e = APSDeltaGetOisInterOffset(static_cast<float>(oisX) / 256.0f,
                                      static_cast<float>(oisY) / 256.0f);
    }
    float h = 0;
    if (m_selfInteraction) {
        h = ApsDeltaGetSelfAFInterOffset(false, m_lastFocusCode, m_bzLimits[0], m_bzLimits[1]);
    }
    m_sample[kSampleSelf] = Q8(h);
    const float dt = m_lensTemperature - m_apsCal.ApsInitialTemp_Delta;
    const float r = (west + (m_polarity ? east : -east)) * 0.5f - e - h -
                    m_apsCal.Cross_AF_emCoupling_C1 * gravity - m_endStopOffset -
                    dt * m_apsCal.beta_Delta;
    m_sample[kSampleFirstTemperature] = Q8(r);
    m_sample[kSampleCorrected] = 0;
    float g = Q(r);
    if (m_apsCal.aps_topEndStop_zPos != 0) {
        g = std::clamp(g, m_apsCal.aps_bottomEndStop_zPos,
                       std::max(m_apsCal.aps_bottomEndStop_zPos, m_apsCal.aps_topEndStop_zPos));
    }
    const float t =
        r - dt * m_apsCal.rho_Delta * (g * m_apsCal.APS_Delta_A1 + g * g * m_apsCal.APS_Delta_A2);
    m_correctedValue = t;
    m_apsZ = Q8(Q(t));
    *z = m_apsZ;
    m_aps.lastPosition = m_apsZ;
    m_aps.calibratedPosition = m_apsZ;
    m_aps.lastZFeedback = Q8(L(t));
    m_sample[kSampleLinearZ] = m_aps.lastZFeedback;
}

void CAutoFocusAD5843::APSCalibrationDataSet(const sApsCalData* data) {
    m_coilModelGivesNeutral = false;
    m_searchRangeAtCalibration = false;
    CAutoFocusAD5844::APSCalibrationDataSet(data);
    const uint8_t module = data->cameraModule;
    const bool polarityBitsEqual = (data->apsCalFlags & 1) == ((data->apsCalFlags >> 1) & 1);
    const bool oddModule = module == 0x19 && data->cameraVer == 0x0F && data->cameraBuild == 0x40 &&
                           data->cameraConfig >= 1 && data->cameraConfig <= 3;
    m_polarity = polarityBitsEqual && !oddModule;
    if (Group() != ModuleGroup::kOther) {
        m_moveGain = 1.0f;
    }
    const bool tele = module == 0x18 || module == 0x24;
    m_infinityChartDistance = tele ? 7500.0f : 3600.0f;
    m_macroChartDistance = tele ? 400.0f : 100.0f;
    // Without calibrated ends of the linear current range, the coil model's currents at the
    // linear heights.
    if (m_apsCal.linear_Bottom_Delta_DAC == 0 || m_apsCal.linear_Top_Delta_DAC == 0) {
        m_apsCal.linear_Bottom_Delta_DAC = static_cast<int16_t>(actuator::Clamp(
            actuator::SaturatingInt(CurrentAt(m_closedLoopRange.b / 256.0f) * kCodesPerMa), -1023,
            1023));
        m_apsCal.linear_Top_Delta_DAC = static_cast<int16_t>(actuator::Clamp(
            actuator::SaturatingInt(CurrentAt(m_closedLoopRange.a / 256.0f) * kCodesPerMa), -1023,
            1023));
    }
    // The gravity-compensated open loop's range: from below the lower of the DAC's lower limit
    // (face up) and the infinity peak (face down) to above the macro peak (face up).
    int32_t lowest = 0;
    int32_t macroUp = 0;
    int32_t infinityDown = 0;
    GetOLTargetPosition(static_cast<short>(m_dacLimits[0] - 1024), &lowest, 1.0f);
    GetOLTargetPosition(static_cast<short>(data->mcupPeak - 1024), &macroUp, 1.0f);
    GetOLTargetPosition(static_cast<short>(data->infdPeak - 1024), &infinityDown, -1.0f);
    int64_t top = int64_t{macroUp} + 7680;
    int64_t bottom = int64_t{std::min(lowest, infinityDown)} - 6400;
    if (data->aps_topEndStop_zPos != 0) {
        top = std::min<int64_t>(top, Q8(data->aps_topEndStop_zPos - 5));
        bottom = std::max<int64_t>(bottom, Q8(data->aps_bottomEndStop_zPos + 15));
    }
    m_gcolRange.a = actuator::SaturatingInt(static_cast<double>(top));
    m_gcolRange.b = actuator::SaturatingInt(static_cast<double>(bottom));
    ApsCalculateLinearRange();
}

int32_t CAutoFocusAD5843::LinearHeightOf(short raw, float temperature, int32_t* sensorHeight) {
    SetAPSRaw(static_cast<short>(actuator::Clamp(2 * int{raw}, -32768, 32767)), 0, temperature);
    int32_t z = 0;
    APSDeltaGetPosition(&z, 0, 0, 0, false, true);
    if (sensorHeight != nullptr) {
        *sensorHeight = z;
    }
    return m_aps.lastZFeedback;
}

// The four calibrated points read without the interaction corrections give the linear model's
// heights of the linear-range ends and of the stops; the closed loop's range is the linear range
// with margins scaled by how the linear model's heights compare with the laser's.
void CAutoFocusAD5843::ApsCalculateLinearRange() {
    constexpr size_t kSampleWords = sizeof(m_sample) / sizeof(m_sample[0]);
    const sApsCalData& c = m_apsCal;
    sLinearRangePoints& p = m_linearPoints;
    // The evaluations leave the driver's readings and state as they found them.
    const float endStopOffset = m_endStopOffset;
    const float temperature = m_lensTemperature;
    const sApsState aps = m_aps;
    const int32_t apsZ = m_apsZ;
    const int32_t olTarget = m_olTarget;
    const float corrected = m_correctedValue;
    int32_t sample[kSampleWords];
    std::copy(std::begin(m_sample), std::end(m_sample), sample);
    m_endStopOffset = 0;
    m_oisInteraction = m_selfInteraction = false;
    p.zLinBottom =
        LinearHeightOf(static_cast<short>(c.linear_Code0), c.linear_Temp0, &p.zApsBottom);
    p.zLinTop = LinearHeightOf(static_cast<short>(c.linear_Code1), c.linear_Temp1, &p.zApsTop);
    p.bottomStop = LinearHeightOf(c.endstop_MI_Delta, c.endstop_APS_Delta_temp, nullptr);
    p.topStop = LinearHeightOf(static_cast<short>(c.endstop_Code2), c.endstop_Temp2, nullptr);
    m_oisInteraction = m_selfInteraction = true;
    m_endStopOffset = endStopOffset;
    m_lensTemperature = temperature;
    m_aps = aps;
    m_apsZ = apsZ;
    m_olTarget = olTarget;
    m_correctedValue = corrected;
    std::copy(sample, sample + kSampleWords, m_sample);
    p.zLinBottom = std::min(p.zLinBottom, 0x2D00);  // at most 45 um

    // A gain is the linear model's span from the stop to the linear end over the laser's; only a
    // laser height within the stops, with the linear ends in order, gives one.
    const double bottomStopLaser = 256.0 * c.aps_bottomEndStop_zPos;
    const double topStopLaser = 256.0 * c.aps_topEndStop_zPos;
    const auto gain = [&](int32_t laser, int32_t zLin, int32_t stop, double stopLaser) {
        if (laser == 0 || laser <= bottomStopLaser || laser >= topStopLaser ||
            p.zLinBottom >= p.zLinTop) {
            return 1.0f;
        }
        const double g = (static_cast<double>(zLin) - stop) / (laser - stopLaser);
        return static_cast<float>(std::clamp(g, 0.0, 2.0));
    };
    p.gainBottom = gain(c.linear_zLaser_BottomLin, p.zLinBottom, p.bottomStop, bottomStopLaser);
    p.gainTop = gain(c.linear_zLaser_TopLin, p.zLinTop, p.topStop, topStopLaser);

    double bottom = p.zLinBottom - p.gainBottom * 6400.0;
    double top = p.zLinTop + p.gainTop * 7680.0;
    if (c.linear_zLaser_BottomLin != 0 && c.linear_zLaser_TopLin != 0) {
        if (p.bottomStop <= p.zLinBottom) {
            bottom = std::max(bottom, p.bottomStop + p.gainBottom * 3840.0);
        }
        const bool lowerTop =
            c.cameraBuild < 0x40 || c.cameraModule == 0x23 || c.cameraModule == 0x24;
        if (lowerTop) {
            top = std::min(top, p.topStop - p.gainTop * 1280.0);
        }
    }
    m_closedLoopRange.b = actuator::SaturatingInt(bottom);
    m_closedLoopRange.a = actuator::SaturatingInt(top);
}

// The two-distance offset belongs to module 0x19 of versions 0x11 and 0x0E here; the other
// modules take the AD5844's direct or averaged offset.
void CAutoFocusAD5843::APSGetFocusOffset() {
    const sApsCalData& c = m_apsCal;
    const bool twoDistance = c.cameraModule == 0x19 && (c.cameraVer == 0x11 || c.cameraVer == 0x0E);
    if (!twoDistance) {
        const int32_t infinity = m_infinityFocus;
        CAutoFocusAD5844::APSGetFocusOffset();
        m_infinityFocus = infinity;
        return;
    }
    m_oisInteraction = m_selfInteraction = false;
    m_infinityFocus = c.pflAuxQ8;
    const double chart = c.pflChartDistance;
    m_apsCal.EFL = actuator::SaturatingQuotient(
        65536.0, (c.singleModulePFL != 0 ? 1.0 / c.singleModulePFL : 0.0) +
                     (chart != 0 ? 1.0 / chart : 0.0));
    m_oisInteraction = m_selfInteraction = true;
    const double vergence =
        (m_apsCal.EFL != 0 ? 65536.0 / m_apsCal.EFL : 0.0) - (chart != 0 ? 1.0 / chart : 0.0);
    m_imageDistance = static_cast<float>(vergence != 0 ? 1.0 / vergence : 0.0);
    m_focusOffset = m_pflOffsetNvm =
        actuator::SaturatingInt(m_imageDistance * 256000.0 - m_infinityFocus);
}

// The code for a height step `span` (um x 256) at the slope `slope` (mA per um), clamped to the
// code range and then to the gravity window (the increments of the closed loop may reach 10 %
// past it). The achieved height is the target itself unless a clamp changed the code.
int32_t CAutoFocusAD5843::MoveCode(double slope, double span, bool increment, bool always) {
    const int32_t wanted = actuator::SaturatingInt(slope * span * kCodesPerMa / 256.0);
    short code = Clamp(wanted);
    if (m_bzClamp) {
        const double low = (increment ? 0.9 : 1.0) * m_gravityLimits[0];
        const double high = (increment ? 1.1 : 1.0) * m_gravityLimits[1];
        const int native =
            std::clamp(code + 1024, actuator::SaturatingInt(low),
                       std::max(actuator::SaturatingInt(low), actuator::SaturatingInt(high)));
        code = Clamp(native - 1024);
    }
    m_currentPosition = static_cast<uint16_t>(code + 1024);
    ApsDACWrite(code, always);
    return code == wanted ? INT32_MIN : code;
}

// Both open-loop moves take the move gain's share of the secant slope, held within 20 % of the
// coil's calibrated sensitivity.
float CAutoFocusAD5843::OpenLoopSlope(float u) const {
    const float sensitivity = m_apsCal.vcmSensitivity_mAum;
    const float slope = m_moveGain * SecantSlope(u);
    if (sensitivity == 0)
        return slope;
    const float a = 0.8f * sensitivity, b = 1.2f * sensitivity;
    return std::clamp(slope, std::min(a, b), std::max(a, b));
}

void CAutoFocusAD5843::APSMoveToPositionOL(int z, int* achieved) {
    const float slope = OpenLoopSlope(FromNeutral(z));
    const int32_t code = MoveCode(slope, static_cast<double>(z) - SaggedNeutral(), false, false);
    m_lastFocusDrive = code == INT32_MIN
                           ? z
                           : actuator::SaturatingInt(
                                 SaggedNeutral() + static_cast<double>(actuator::SaturatingQuotient(
                                                       code * 256.0, slope * kCodesPerMa)));
    *achieved = m_lastFocusDrive;
}

void CAutoFocusAD5843::APSMoveToPosition(int delta, int* achieved) {
    const int32_t reference =
        std::clamp(m_aps.lastZFeedback, std::min(m_closedLoopRange.b, m_closedLoopRange.a),
                   std::max(m_closedLoopRange.b, m_closedLoopRange.a));
    float slope = m_moveGain * SecantSlope(FromNeutral(reference));
    const float sensitivity = m_apsCal.vcmSensitivity_mAum;
    if (sensitivity != 0 && m_apsCal.apsCtrlGain0 != 0 && m_apsCal.apsCtrlGain1 != 0) {
        slope = std::clamp(slope, m_apsCal.apsCtrlGain0 * sensitivity,
                           std::max(m_apsCal.apsCtrlGain0, m_apsCal.apsCtrlGain1) * sensitivity);
    }
    const int32_t code = MoveCode(slope, delta, true, true);
    m_lastFocusDrive =
        code == INT32_MIN ? delta : actuator::SaturatingQuotient(code * 256.0, slope * kCodesPerMa);
    *achieved = m_lastFocusDrive;
}

// A gravity update moves the lens as the AD5844's does, by the direct position write; the module
// group's hall-coupling ends become the base pair again on every call, and the working pair.
int CAutoFocusAD5843::UpdateZGravity(float g, bool apply) {
    const int status = CAutoFocusAD5844::UpdateZGravity(g, apply);
    UpdateBzLimits(&m_bzLimitsBase[0], &m_bzLimitsBase[1]);
    m_bzLimits[0] = static_cast<short>(m_bzLimitsBase[0]);
    m_bzLimits[1] = static_cast<short>(m_bzLimitsBase[1]);
    return status;
}

int CAutoFocusAD5843::GravityPositionWrite(uint16_t native) {
    return sendBiDirPosition(native);
}

// Learning on the raw target: mode 0 passes it unchanged (no end-stop height clamp), and there
// is no gain schedule. The event counter counts exhausted retries and learnt bottoms.
void CAutoFocusAD5843::APSEndStopClampCompute(int target, int measured, int* out) {
    const uint16_t learnt = m_endStopClamp.LearnCount();
    *out = m_endStopClamp.Compute(target, measured);
    if (m_endStopClamp.LearnCount() != learnt) {
        m_endStopEvents = static_cast<uint16_t>(m_endStopEvents + 1);
    }
}

void CAutoFocusAD5843::setEndStopClampFlag(int mode) {
    CAutoFocusAD5844::setEndStopClampFlag(mode);
    if (mode == 2) {
        m_endStopEvents = 0;
    }
}

int CAutoFocusAD5843::ApsGetBzNearEndStop(short* limit, short* stop, bool top) {
    float offset = 0;
    if (m_gravityReceived) {
        offset = (1 - m_storedGravity) / 2 * m_sagCodes;
    } else if (top) {
        offset = m_sagCodes;
    }
    *limit = static_cast<short>(actuator::Clamp(
        actuator::SaturatingInt(m_apsCal.linear_Bottom_Delta_DAC + offset), -32768, 32767));
    *stop = static_cast<short>(actuator::Clamp(
        actuator::SaturatingInt(m_apsCal.Bottom_endStop_DAC + offset), -32768, 32767));
    return m_gravityReceived;
}

float CAutoFocusAD5843::ApsBzCorrection(float code) {
    const uint8_t module = m_apsCal.cameraModule;
    const bool wide = module == 0x23 || module == 0x19 || module == 0x17;
    return ApsDeltaGetSelfAFInterOffset(false, code, -448, wide ? 896 : 960);
}

// The field recalibration of the raw offsets, as the AD5844's; the AD5843 keeps the two raw
// values for its report.
void CAutoFocusAD5843::SetRecalibratedApsRawOffsetValue(short west, short east, float temperature,
                                                        short code, int oisX, int oisY, bool keep) {
    m_rawOffset[0] = west;
    m_rawOffset[1] = east;
    CAutoFocusAD5844::SetRecalibratedApsRawOffsetValue(west, east, temperature, code, oisX, oisY,
                                                       keep);
}
