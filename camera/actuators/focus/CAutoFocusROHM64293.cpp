#include "camera/actuators/focus/CAutoFocusROHM64293.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/common/lens_optics.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/records/CAutoFocusApsMetaDataSample.h"
#include "kfx/core/CLogger.h"

namespace fa = focus_actuator;

namespace {

namespace rohm64293 {
constexpr uint8_t kAddress = 0x0C;
constexpr uint16_t kTypeWithModule = 0x57;
constexpr uint8_t kIdentityRequest = 0xC0;
constexpr uint8_t kIdentityEnd = 0x00;
constexpr uint8_t kIdentity = 0x0C;
constexpr uint16_t kPosition = 0xD000;
constexpr uint16_t kStandby = 0x5000;
constexpr uint16_t kResonance = 0xE002;
constexpr uint16_t kReference = 0xD800;
constexpr uint16_t kLastSetup = 0xF821;
constexpr uint16_t kDefaultReference = 0x80;
constexpr float kDefaultResonance = 83.0f;
constexpr uint32_t kStepDelayNs = 1000000;
constexpr uint32_t kIsrcDelayNs = 33333000;
// How far the search range may reach past the calibrated positions, and stay off the stops, um.
constexpr float kSearchReach = 30.0f;
constexpr float kEndStopGuard = 10.0f;
}  // namespace rohm64293

const fa::sVoiceCoilChip kRohm64293Chip = {"CAutoFocusROHM64293",
                                           0x64293,
                                           rohm64293::kAddress,
                                           {0x47, 0x57},
                                           2,
                                           false,
                                           fa::kNoRegister,
                                           2,
                                           {},
                                           false,
                                           132,
                                           732,
                                           2,
                                           25000,
                                           rohm64293::kStepDelayNs,
                                           rohm64293::kStepDelayNs,
                                           0,
                                           0};

uint16_t Toward(uint16_t from, uint16_t to, uint16_t step) {
    if (from < to) {
        return static_cast<uint16_t>(to - from <= step ? to : from + step);
    }
    return static_cast<uint16_t>(from - to <= step ? to : from - step);
}

}  // namespace

CAutoFocusROHM64293::CAutoFocusROHM64293(const char* name, CObject* parent,
                                         const focus_actuator::sProbe& probe)
    : CAutoFocusVoiceCoil(name, parent, probe) {
    m_currentPosition = 0;
    m_currentDac = 384;
    m_sensitivity = 3.2f;
    m_currentPerDac = 0.11730205f;
    m_infinityChartDistance = 2700;
    m_macroChartDistance = 120;
    m_peakInfDown = 132;
    m_peakMacroUp = 732;
    m_infinityPosition = 132;
    m_macroPosition = 1023;
    m_addressWord = 12;
    m_windowMin = m_minPosition;
    m_windowMax = m_maxPosition;
}

CAutoFocusROHM64293::~CAutoFocusROHM64293() {
    Standby(true);
}

CAutoFocusDevice* CAutoFocusROHM64293::IsAttached(CSMBusController* bus, const char* name,
                                                  CObject* parent, const sCImageSensorInfo* info,
                                                  unsigned long) {
    const uint16_t type = info != nullptr ? info->module.focusId : fa::kAnyType;
    if (bus == nullptr || (type | 0x10) != rohm64293::kTypeWithModule) {
        return nullptr;
    }
    if (bus->Write(rohm64293::kAddress, &rohm64293::kIdentityRequest, 1, nullptr, 0,
                   fa::kBusTimeout) != SMB_OK) {
        bus->ErrorCountAdjust(-1);
        return nullptr;
    }
    uint8_t identity[2] = {};
    CAutoFocusROHM64293* driver = nullptr;
    if (bus->Read(rohm64293::kAddress, nullptr, 0, identity, sizeof identity, fa::kBusTimeout) !=
        SMB_OK) {
        bus->ErrorCountAdjust(-1);
    } else if (identity[1] == rohm64293::kIdentity) {
        driver = new CAutoFocusROHM64293(name, parent, fa::sProbe{&kRohm64293Chip, bus});
        if (driver == nullptr) {
            // Out of memory: no driver.
        } else if (type == rohm64293::kTypeWithModule) {
            // The module's reference position and resonance come with valid bytes that the
            // sensor's information does not carry: their defaults hold.
            driver->m_cameraProject = info->module.cameraProject;
            driver->m_referencePos = rohm64293::kDefaultReference;
            CLogger::Print("refPos set to 0x%x\n", driver->m_referencePos);
            driver->m_vcmResFreq = rohm64293::kDefaultResonance;
            CLogger::Print("vcmResFreq set to %f\n", static_cast<double>(driver->m_vcmResFreq));
            driver->FocusISRCEnableSet(true);
            driver->m_sensitivity = info->module.focusSensitivity;
            driver->m_infinityChartDistance = info->module.sfrInfinityChartDistance;
            driver->m_macroChartDistance = info->module.sfrMacroChartDistance;
            driver->m_peakInfDown = info->module.focusInfinityPeak;
            driver->m_peakMacroUp = info->module.focusMacroPeak;
        } else {
            driver->m_referencePos = 96;
            CLogger::Print("refPos set to 0x%x\n", driver->m_referencePos);
            driver->m_vcmResFreq = 80.0f;
            CLogger::Print("vcmResFreq set to %f\n", static_cast<double>(driver->m_vcmResFreq));
            driver->FocusISRCEnableSet(false);
        }
    }
    bus->Write(rohm64293::kAddress, &rohm64293::kIdentityEnd, 1, nullptr, 0, fa::kBusTimeout);
    return driver;
}

int CAutoFocusROHM64293::DacSend(uint16_t dac) {
    return WordWrite(rohm64293::kPosition | m_modeSelect << 8 | dac, 2);
}

int CAutoFocusROHM64293::StandbyWordSend() {
    return WordWrite(rohm64293::kStandby | m_modeSelect << 8 | uint32_t{m_referencePos} << 2, 2);
}

int CAutoFocusROHM64293::Standby(bool enter) {
    if (!enter) {
        const int32_t resonance = actuator::SaturatingInt(
            static_cast<double>(m_vcmResFreq * 20.0f / 100.0f - 9.0f) + 0.5);
        WordWrite(rohm64293::kResonance | (static_cast<uint32_t>(resonance) << 3 & 0xFFFF), 2);
        WordWrite(rohm64293::kReference | m_referencePos, 2);
        WordWrite(rohm64293::kLastSetup, 2);
        m_driverState = kDriverActive;
        return 0;
    }
    if (m_driverState != kDriverStandby) {
        const uint16_t rest = static_cast<uint16_t>(m_referencePos * 4);
        if (m_currentDac != rest) {
            DacSend(rest);
        }
        m_currentDac = rest;
        m_driverState = kDriverStandby;
    }
    StandbyWordSend();
    return 0;
}

int CAutoFocusROHM64293::InfinityToStandby(uint32_t* delay) {
    *delay = rohm64293::kStepDelayNs;
    const uint16_t rest = static_cast<uint16_t>(m_referencePos * 4);
    if (m_currentDac == rest) {
        Standby(true);
        return 1;
    }
    const uint16_t next = m_enableISRC ? rest : Toward(m_currentDac, rest, m_standbyStep);
    DacSend(next);
    m_currentDac = next;
    return m_currentDac == rest;
}

int CAutoFocusROHM64293::StandbyToInfinity(uint32_t* delay) {
    *delay = rohm64293::kStepDelayNs;
    if (m_currentDac == m_minPosition) {
        return 1;
    }
    const uint16_t next =
        m_enableISRC ? m_minPosition : Toward(m_currentDac, m_minPosition, m_standbyStep);
    DacSend(next);
    m_currentDac = next;
    return 0;
}

uint32_t CAutoFocusROHM64293::InfinityToStandbyDelayGet() const {
    if (m_enableISRC) {
        return rohm64293::kIsrcDelayNs;
    }
    return m_standbyStep != 0 ? m_minPosition / m_standbyStep * rohm64293::kStepDelayNs : 0;
}

void CAutoFocusROHM64293::SoftwareSlewRateControlConfigGet(
    CAutoFocusSoftwareSlewRateConfigGet* config, bool up) const {
    if (m_enableISRC) {
        fa::WindowSlewRecord(config, up);
    } else {
        fa::SteppedSlewRecord(config, up);
    }
}

int CAutoFocusROHM64293::FocusISRCEnableSet(bool on) {
    m_enableISRC = on;
    m_modeSelect = on ? 4 : 0;
    return 0;
}

float CAutoFocusROHM64293::Cubic(const float (&c)[4], float x) {
    return c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x;
}

void CAutoFocusROHM64293::GetInterpolatedVCMGravity(float gravityZ) {
    const double j = (gravityZ + 1.0) / 2.0;
    const double k = (1.0 - gravityZ) / 2.0;
    const auto mix = [j, k](float up, float down) { return static_cast<float>(j * up + k * down); };
    for (size_t i = 0; i < 4; i++) {
        m_blend.umPerMa[i] = mix(m_up.umPerMa[i], m_down.umPerMa[i]);
        m_blend.maPerUm[i] = mix(m_up.maPerUm[i], m_down.maPerUm[i]);
    }
    m_blend.linearBottomDac = mix(m_up.linearBottomDac, m_down.linearBottomDac);
    m_blend.linearTopDac = mix(m_up.linearTopDac, m_down.linearTopDac);
    m_blend.linearBottomZ = mix(m_up.linearBottomZ, m_down.linearBottomZ);
    m_blend.linearTopZ = mix(m_up.linearTopZ, m_down.linearTopZ);
    m_blend.bottomEndStop = mix(m_up.bottomEndStop, m_down.bottomEndStop);
    m_blend.topEndStop = mix(m_up.topEndStop, m_down.topEndStop);
}

void CAutoFocusROHM64293::GetOLTargetPosition(short code, int* height, float) {
    const sSide& b = m_blend;
    const float c = code;
    float z;
    if (c >= b.linearBottomDac && c <= b.linearTopDac) {
        z = Cubic(b.umPerMa, c / kCodesPerMilliamp) * 256.0f;
    } else {
        // Past an end of the linear range the height goes on along the slope at that end.
        const bool below = c < b.linearBottomDac;
        const float endDac = below ? b.linearBottomDac : b.linearTopDac;
        const float endZ = below ? b.linearBottomZ : b.linearTopZ;
        const float e = endDac / kCodesPerMilliamp;
        const float slope = b.umPerMa[1] + 2 * b.umPerMa[2] * e + 3 * b.umPerMa[3] * e * e;
        z = endZ + (c - endDac) / kCodesPerMilliamp * slope * 256.0f;
    }
    const int32_t low = actuator::SaturatingInt(b.bottomEndStop * 256.0);
    const int32_t high = actuator::SaturatingInt(b.topEndStop * 256.0);
    const int32_t whole = actuator::SaturatingInt(z);
    *height = low <= high ? std::clamp(whole, low, high) : whole;
}

void CAutoFocusROHM64293::MoveToPositionInternal(float height, int* achieved, bool force) {
    const float x = height / 256.0f;
    const float current = Cubic(m_blend.maPerUm, x);
    // A current beyond the chip's reach drives it to the end of its range.
    const int64_t code =
        int64_t{actuator::SaturatingInt(current * kCodesPerMilliamp)} + kZeroCurrent;
    const uint16_t dac = static_cast<uint16_t>(std::clamp<int64_t>(code, 0, kMaxDac));
    m_currentDac = dac;
    if (dac != m_rawActuatorValue || force) {
        DacSend(dac);
        m_rawActuatorValue = dac;
    }
    int reached = 0;
    GetOLTargetPosition(static_cast<short>(dac - kZeroCurrent), &reached, m_gravity);
    if (achieved != nullptr) {
        *achieved = reached;
    }
}

int CAutoFocusROHM64293::ApsSetRawActuatorValue(short value) {
    const uint16_t dac = static_cast<uint16_t>(std::clamp<int>(value, 0, kMaxDac));
    if (dac == m_rawActuatorValue)
        return 0;
    m_rawActuatorValue = dac;
    return DacSend(dac);
}

void CAutoFocusROHM64293::ApsGetRawSensorMeasurement(short* west, short* east, int* aux, bool) {
    *west = 0;
    *east = 0;
    *aux = 0;
}

uint16_t CAutoFocusROHM64293::GetLogicalOLPosFromCurrentDAC() {
    const int span = int{m_windowMax} - m_windowMin + 1;
    if (span <= 0) {
        return 0;
    }
    const int v = std::clamp<int>(m_rawActuatorValue, m_windowMin, m_windowMax);
    return static_cast<uint16_t>(((v - m_windowMin) << 8) / span);
}

void CAutoFocusROHM64293::APSDeltaGetPosition(int* height, int, int, float, bool, bool) {
    int z = 0;
    GetOLTargetPosition(static_cast<short>(m_rawActuatorValue - kZeroCurrent), &z, m_gravity);
    m_aps.lastPosition = z;
    m_aps.calibratedPosition = z;
    m_sample[4] = m_sample[5] = z;
    m_sample[6] = actuator::SaturatingInt(m_gravity * 256.0);
    m_sample[12] = m_sample[13] = 0;
    *height = z;
}

void CAutoFocusROHM64293::APSInternalDataGet(CAutoFocusApsMetaDataSample* sample) const {
    static_assert(sizeof(sample->words) == sizeof(m_sample));
    std::memcpy(sample->words, m_sample, sizeof(m_sample));
}

void CAutoFocusROHM64293::APSCalibrationDataSet(const sApsCalData* data) {
    m_cal = *data;
    sApsCalData& c = m_cal;
    m_eflTemperatureCoefficient = c.EFL_Model_Temp_COE;
    m_infinityChartDistance = c.APS_infinity_ChartDistance;
    m_macroChartDistance = c.APS_macro_ChartDistance;
    m_peakInfDown = c.infdPeak;
    m_peakMacroUp = c.mcupPeak;
    m_aps.neutralPosition = actuator::SaturatingInt(c.aps_vcm_c0_ummA * 256.0);
    // The current-from-height cubic about the neutral height g.
    const float g = static_cast<float>(m_aps.neutralPosition) / 256.0f;
    const float c0 = c.aps_vcm_c0_mAum, c1 = c.aps_vcm_c1_mAum, c2 = c.aps_vcm_c2_mAum,
                c3 = c.aps_vcm_c3_mAum;
    c.aps_vcm_d3_Delta = c3;
    c.aps_vcm_d2_Delta = c2 + 3 * c3 * g;
    c.aps_vcm_d1_Delta = c1 + 2 * c2 * g + 3 * c3 * g * g;
    c.aps_vcm_d0_Delta = c0 + c1 * g + c2 * g * g + c3 * g * g * g;
    m_gravitySag = actuator::SaturatingInt(std::fabs(c.aps_vcm_c0_ummA - c.aps_vcm_down_c0_ummA) *
                                           0.5 * 256.0);
    CalculateSearchRange();
    APSGetFocusOffset();
    m_windowMin = m_minPosition;
    m_windowMax = m_maxPosition;
}

int32_t CAutoFocusROHM64293::EndStopHeight(int16_t dac) {
    int z = 0;
    GetOLTargetPosition(static_cast<short>(dac - kZeroCurrent), &z, m_gravity);
    return z;
}

void CAutoFocusROHM64293::CalculateSearchRange() {
    const sApsCalData& c = m_cal;
    m_up = {{c.aps_vcm_c0_ummA, c.aps_vcm_c1_ummA, c.aps_vcm_c2_ummA, c.aps_vcm_c3_ummA},
            {c.aps_vcm_c0_mAum, c.aps_vcm_c1_mAum, c.aps_vcm_c2_mAum, c.aps_vcm_c3_mAum},
            static_cast<float>(c.linear_Bottom_Delta_DAC - kZeroCurrent),
            static_cast<float>(c.linear_Top_Delta_DAC - kZeroCurrent),
            0,
            0,
            c.aps_bottomEndStop_zPos,
            c.aps_topEndStop_zPos};
    m_down = {{c.aps_vcm_down_c0_ummA, c.aps_vcm_down_c1_ummA, c.aps_vcm_down_c2_ummA,
               c.aps_vcm_down_c3_ummA},
              {c.aps_vcm_down_c0_mAum, c.aps_vcm_down_c1_mAum, c.aps_vcm_down_c2_mAum,
               c.aps_vcm_down_c3_mAum},
              static_cast<float>(c.linear_down_Bottom_Delta_DAC - kZeroCurrent),
              static_cast<float>(c.linear_down_Top_Delta_DAC - kZeroCurrent),
              0,
              0,
              c.aps_down_bottomEndStop_zPos,
              c.aps_down_topEndStop_zPos};
    for (sSide* side : {&m_up, &m_down}) {
        side->linearBottomZ = Cubic(side->umPerMa, side->linearBottomDac / kCodesPerMilliamp) * 256;
        side->linearTopZ = Cubic(side->umPerMa, side->linearTopDac / kCodesPerMilliamp) * 256;
    }
    const auto height = [](const sSide& side, uint16_t dac) {
        return actuator::SaturatingInt(
            Cubic(side.umPerMa, static_cast<float>(dac - kZeroCurrent) / kCodesPerMilliamp) *
            256.0f);
    };
    m_zMacroUp = height(m_up, m_macroPosition);
    m_zMacroUpPeak = height(m_up, m_peakMacroUp);
    m_zInfDown = height(m_down, m_infinityPosition);
    m_zInfDownPeak = height(m_down, m_peakInfDown);
    // The end stops where the face-up calibration has them.
    GetInterpolatedVCMGravity(1);
    m_bottomEndStopZ = EndStopHeight(c.Bottom_endStop_DAC);
    m_topEndStopZ = EndStopHeight(c.Top_endStop_DAC);
    // The moves that follow see the gravity in force, not the face-up calibration.
    GetInterpolatedVCMGravity(m_gravity);
    const float infDown = m_zInfDown / 256.0f;
    const float macroUp = m_zMacroUp / 256.0f;
    const float bottom = std::max(
        infDown - rohm64293::kSearchReach,
        std::min(infDown, std::max(m_bottomEndStopZ / 256.0f + rohm64293::kEndStopGuard,
                                   std::min(m_up.linearBottomZ, m_down.linearBottomZ) / 256.0f)));
    const float top = std::min(macroUp + rohm64293::kSearchReach,
                               std::min(m_topEndStopZ / 256.0f - rohm64293::kEndStopGuard,
                                        std::max(m_up.linearTopZ, m_down.linearTopZ) / 256.0f));
    m_closedLoopRange.b = m_gcolRange.b = actuator::SaturatingInt(bottom * 256.0);
    m_closedLoopRange.a = m_gcolRange.a = actuator::SaturatingInt(top * 256.0);
}

void CAutoFocusROHM64293::NativeFocusLimitsSet(uint16_t minimum, uint16_t maximum) {
    CAutoFocusDevice::FocusLimitsSet(minimum, maximum);
    m_infinityPosition = minimum;
    m_macroPosition = maximum;
    m_windowMin = minimum;
    m_windowMax = maximum;
    CalculateSearchRange();
}

int CAutoFocusROHM64293::UpdateZGravity(float gravityZ, bool) {
    const float g = m_gravityOverrideOn ? m_gravityOverride : gravityZ;
    if (g != m_gravity || m_gravityUpdatePending) {
        m_gravityUpdatePending = false;
        m_gravity = g;
        GetInterpolatedVCMGravity(g);
    }
    return 0;
}

int CAutoFocusROHM64293::ApsGetEFL() {
    const float t = m_lensTemperature;
    return actuator::SaturatingInt((t - m_cal.EFL_Temp_Delta - m_cal.EFL_Temp_Delta_Offset) *
                                       m_cal.EFL_Model_Temp_COE * 65536.0f / 1000.0f +
                                   static_cast<float>(m_cal.EFL));
}

int CAutoFocusROHM64293::APSGetObjectDistance(int height) {
    // A height at the focal length is an object at infinity, not a division by zero.
    const int32_t distance =
        actuator::ObjectDistance(ApsGetEFL(), height, actuator::ObjectDistanceBound::kNearLimited);
    m_sample[2] = distance;
    return distance;
}

int CAutoFocusROHM64293::APSGetPositionFromObjectDistance(int distance) {
    const double efl = ApsGetEFL() / 65536.0;
    const float s =
        static_cast<float>(256.0 / efl) + static_cast<float>(distance / 65536.0 / -10.0);
    const int64_t position =
        int64_t{actuator::SaturatingQuotient(65536000.0, s)} - int64_t{m_focusOffset};
    return actuator::SaturatingInt(static_cast<double>(position));
}

int CAutoFocusROHM64293::APSGetOpticalFocusPosition(int height) {
    const int64_t shifted = (int64_t{m_focusOffset} + height) * 256;
    const int32_t position = actuator::SaturatingInt(static_cast<double>(shifted) * 0.001);
    m_sample[3] = position;
    return position;
}

int CAutoFocusROHM64293::ApsGetDDF() {
    return actuator::SaturatingInt(m_cal.dynamicDistortionFactor_m *
                                       static_cast<float>(m_aps.lastPosition) * 1000.0f +
                                   m_cal.dynamicDistortionFactor_b * 1000.0f * 256.0f);
}

void CAutoFocusROHM64293::APSGetFocusOffset() {
    m_focusOffset = actuator::SaturatingInt(m_cal.distortionWord * 256.0 * 1000.0);
}

void CAutoFocusROHM64293::GetHyperFocalObjectDistance(int efl, float* aperture, int* distance) {
    if (aperture != nullptr) {
        *aperture = kApertureBlur;
    }
    if (distance != nullptr) {
        const float f = static_cast<float>(efl) / 65536.0f;
        const float s = f + f * f / kApertureBlur;
        const int32_t whole = actuator::SaturatingInt(static_cast<double>(s) * 0.1);
        *distance = actuator::SaturatingInt(static_cast<double>(whole) * 256.0);
    }
}

void CAutoFocusROHM64293::Info() const {
    CAutoFocusDevice::Info();
    const InfoOutputter out = InfoOut();
    const auto value = [&out](const char* name, double v) { out("  %s = %f\n", name, v); };
    const auto cubics = [&value](const char* a, const char* b, const sSide& s) {
        for (size_t i = 0; i < 4; i++) {
            char name[40];
            std::snprintf(name, sizeof name, a, i);
            value(name, s.umPerMa[i]);
            std::snprintf(name, sizeof name, b, i);
            value(name, s.maPerUm[i]);
        }
    };
    out("CAutoFocusROHM64293::VCM Calibration Data: \n");
    value("refPos", m_referencePos);
    value("vcmResFreq", static_cast<double>(m_vcmResFreq));
    value("enableISRC", m_enableISRC);
    value("modeSelect", m_modeSelect);
    value("camera project", m_cameraProject);
    out("***** Face Up \n");
    cubics("aps_vcm_c%zu_ummA", "aps_vcm_c%zu_mAum", m_up);
    value("linear_Bottom_Delta_DAC", m_up.linearBottomDac);
    value("linear_Top_Delta_DAC", m_up.linearTopDac);
    value("linear_Bottom_Delta_z", static_cast<double>(m_up.linearBottomZ));
    value("linear_Top_Delta_z", static_cast<double>(m_up.linearTopZ));
    out("***** Face Down \n");
    cubics("aps_vcm_down_c%zu_ummA", "aps_vcm_down_c%zu_mAum", m_down);
    value("linear_Bottom_Delta_down_DAC", m_down.linearBottomDac);
    value("linear_Top_Delta_down_DAC", m_down.linearTopDac);
    value("linear_Bottom_Delta_down_z", static_cast<double>(m_down.linearBottomZ));
    value("linear_Top_Delta_down_z", static_cast<double>(m_down.linearTopZ));
    out("***** Distortion \n");
    value("dynamicDistortionFactor_m", static_cast<double>(m_cal.dynamicDistortionFactor_m));
    value("dynamicDistortionFactor_b", static_cast<double>(m_cal.dynamicDistortionFactor_b));
    value("EFL Temperature Coefficient", static_cast<double>(m_eflTemperatureCoefficient));
    out("***** Laser Measurements \n");
    value("aps_bottomEndStop_zPos", static_cast<double>(m_up.bottomEndStop));
    value("aps_topEndStop_zPos", static_cast<double>(m_up.topEndStop));
    value("aps_down_bottomEndStop_zPos", static_cast<double>(m_down.bottomEndStop));
    value("aps_down_topEndStop_zPos", static_cast<double>(m_down.topEndStop));
    out("***** Calculated Position \n");
    value("aps_down_bottomEndStop_calc", m_bottomEndStopZ);
    value("aps_down_topEndStop_calc", m_topEndStopZ);
    value("m_zInfDown", m_zInfDown);
    value("m_zMacroUp", m_zMacroUp);
    value("m_zInfDownPeak", m_zInfDownPeak);
    value("m_zMacroUpPeak", m_zMacroUpPeak);
    value("gravity sag", m_gravitySag);
    out("***** DAC Values \n");
    value("raw actuator value", m_rawActuatorValue);
    value("window min", m_windowMin);
    value("window max", m_windowMax);
    out("***** Focus Search \n");
    value("linearBottom", m_closedLoopRange.b);
    value("linearTop", m_closedLoopRange.a);
    value("linearGCOLBottom", m_gcolRange.b);
    value("linearGCOLTop", m_gcolRange.a);
}
