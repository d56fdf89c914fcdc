// The host's settings of the focus loop's offset estimation, start-up checks and inner-loop gain,
// and a few switches of the loop. They only store values; the loop reads them.

#include <algorithm>
#include <cstdint>

#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/laws/CApsModelDrv.h"

namespace {

constexpr int32_t kSensorFullScale = 2046;

// A sensor limit that the host's margin gives, held to the 32-bit word it lives in.
int32_t SaturationLimit(int64_t limit) {
    return static_cast<int32_t>(std::clamp<int64_t>(limit, INT32_MIN, INT32_MAX));
}

// A float reported as an unsigned word: truncated, negative and not-a-number as 0.
uint32_t Unsigned(float v) {
    if (!(v > 0))
        return 0;
    return v >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(v);
}

}  // namespace

int CLensCtrlDrv::ApsOffsetCalParamSet(const sLCApsOffsetEstCal& r) {
    if (!m_pAfDevice->ApsAvailable())
        return 0;
    ApsOffsetSelectCorrMode(r.correctionMode);
    ApsOffsetForceBackupMode(r.forceBackup != 0);
    m_apsEndStopRequest = r.endStopRearm != 0;
    if (m_apsEndStopRequest) {
        // A re-armed search starts afresh from the defaults; the record's words follow.
        m_apsStatus &= ~kApsStatusInitial;
        ApsEndStopDefaults();
        m_apsMotion.acceleration = 0;
        m_apsMotion.accelerationHigh = 1.0f;
    }
    m_apsEstimatorWord = r.estimatorWord;
    m_apsOffsetThreshold = static_cast<float>(r.offsetThreshold) / 256;
    m_apsSatMargin[0] = r.saturationMarginHigh;
    m_apsSatMargin[1] = r.saturationMarginLow;
    m_apsSatLimits[1] = m_apsSatLimits[3] =
        SaturationLimit(int64_t{kSensorFullScale} - r.saturationMarginHigh);
    m_apsSatLimits[0] = m_apsSatLimits[2] =
        SaturationLimit(int64_t{r.saturationMarginLow} - kSensorFullScale);
    ApsEndStop& s = m_apsEndStop;
    s.timeout = r.endStopTimeout;
    s.firstPhaseSteps = r.firstPhaseSteps;
    s.waitSteps = r.waitSteps;
    s.stepSize = static_cast<float>(r.stepSize);
    s.varianceThreshold = static_cast<float>(r.varianceThreshold) / 256;
    return 0;
}

int CLensCtrlDrv::ApsOffsetCalParamGet(sLCApsOffsetEstCal* out) const {
    if (!m_pAfDevice->ApsAvailable())
        return 0;
    sLCApsOffsetEstCal r{};
    r.correctionMode = m_apsOffsetCorrMode;
    r.forceBackup = m_apsForceBackup;
    r.endStopRearm = m_apsEndStopRequest;
    r.estimatorWord = m_apsEstimatorWord;
    r.offsetThreshold = static_cast<int32_t>(Unsigned(m_apsOffsetThreshold));
    r.saturationMarginHigh = m_apsSatMargin[0];
    r.saturationMarginLow = m_apsSatMargin[1];
    const ApsEndStop& s = m_apsEndStop;
    r.endStopTimeout = s.timeout;
    r.firstPhaseSteps = s.firstPhaseSteps;
    r.waitSteps = s.waitSteps;
    r.stepSize = Unsigned(s.stepSize);
    r.varianceThreshold = Unsigned(s.varianceThreshold);
    *out = r;
    return 0;
}

int CLensCtrlDrv::ApsOffsetCorrModeSet(uint32_t mode) {
    if (m_pAfDevice->ApsAvailable())
        ApsOffsetSelectCorrMode(mode);
    return 0;
}

int CLensCtrlDrv::ApsStartupCalStatsGet(sLCApsStartupCalStats* out) const {
    if (m_pAfDevice->ApsAvailable())
        *out = m_apsStartupStats;
    return 0;
}

void CLensCtrlDrv::EnableOffsetCorrection(bool on) {
    m_apsOffsetCorrEnable = on;
    if (on) {
        m_apsOffsetCalcEnable = 1;
        m_apsStatus &= ~kApsStatusInitial;
    }
}

void CLensCtrlDrv::ApsOffsetCalculationEnable(bool on) {
    m_apsOffsetCalcEnable = on;
    if (on)
        m_apsStatus &= ~kApsStatusInitial;
}

void CLensCtrlDrv::ApsControlArchSet(uint32_t arch) {
    if (m_pApsModel)
        m_pApsModel->SetControlArch(static_cast<APSControlArchTypes>(arch));
}

void CLensCtrlDrv::ApsOpticalOffsetSetManual(uint32_t value) {
    m_pAfDevice->ApsOpticalOffsetSet(static_cast<float>(value));
}

void CLensCtrlDrv::ApsILGainSetManual(uint32_t gain) {
    // The override is 8.8, as every inner-loop gain the host gives; the chip takes the gain.
    m_apsIlGainOverride = 1;
    m_apsIlGainOverrideValue = gain;
    m_pAfDevice->ApsInnerLoopGainSet(static_cast<float>(gain) / 256);
}

int CLensCtrlDrv::APSClampingModeSet(uint32_t mode) {
    m_pAfDevice->setEndStopClampFlag(static_cast<int>(mode));
    return 0;
}

int CLensCtrlDrv::APSClampingModeGet(uint32_t* mode) const {
    *mode = static_cast<uint32_t>(m_pAfDevice->ApsClampingModeGet());
    return 0;
}

void CLensCtrlDrv::ApsVerboseFlag(bool on) {
    m_apsVerbose = on;
    if (on && m_pApsModel) {
        m_pApsModel->Info();
        m_pAfDevice->Info();
    }
}
