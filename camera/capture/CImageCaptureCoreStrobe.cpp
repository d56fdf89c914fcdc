// The capture filter's side of the module's flash LEDs: discovery of the strobe driver, the
// torch, the indicator and the host's limits, overrides and tables for the LEDs.

#include <cstdio>
#include <cstring>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/illumination/strobe/strobe_list.h"
#include "kfx/core/CLogger.h"

namespace {

constexpr uint32_t kProjectorKind = 5;  // kinds 4 and 5
constexpr uint32_t kEmitterKind = 12;

uint32_t KindOf(const CStrobeDriver& strobe) {
    return static_cast<uint32_t>(strobe.KindGet());
}

bool IsProjector(const CStrobeDriver& strobe) {
    return (KindOf(strobe) | 1) == kProjectorKind;
}

}  // namespace

unsigned long CImageCaptureCore::StrobeDiscover(unsigned long hint, const char* name) {
    using camera_probe::_strobeArray;
    if (!m_sensor || m_sensorInfo.module.ledPresent == 0 || _strobeArray[0] == nullptr)
        return hint;
    CSystemConfigurator* board = CSystemConfigurator::instance;
    if (!board)
        return hint;
    const int32_t wired = CSystemConfigurator::ConnectivitiesGet(m_channel)->strobeABus;
    CSMBusController* bus = wired == -1 ? m_i2c : board->SMBInstanceGet(static_cast<size_t>(wired));
    if (!bus)
        return hint;
    m_strobe = board->StrobeConfiguratorGet(bus, name, static_cast<uint16_t>(m_sensor->IDGet()),
                                            m_channel);
    if (m_strobe && CPowerSupply::instance)
        CPowerSupply::instance->RegisterDevice(m_strobe, m_channel, POWER_RAIL_STROBE);
    ProjectorCreate();
    return hint;
}

CStrobeDriver* CImageCaptureCore::TofLaserGet() const {
    return m_strobe && KindOf(*m_strobe) == kEmitterKind ? m_strobe : nullptr;
}

// The channel's strobe mode follows its strobe: a projector, the time-of-flight emitter, or a
// flash LED (also without a strobe).
eStrobeMode CImageCaptureCore::StrobeModeGet() const {
    if (!m_strobe)
        return eStrobeMode::Flash;
    if (IsProjector(*m_strobe))
        return eStrobeMode::Projector;
    return KindOf(*m_strobe) == kEmitterKind ? eStrobeMode::TimeOfFlight : eStrobeMode::Flash;
}

bool CImageCaptureCore::HasLedStrobe() const {
    return m_strobe && !IsProjector(*m_strobe) && KindOf(*m_strobe) != kEmitterKind;
}

// The end of a stream powers its flash LED off, a pre-flash under way or a torch the host lit, with
// the driver's own off as the host's LED-off does: on a module whose strobe has no place of the
// board's supply, switching the supply reaches no driver. The LED's next use powers it again (the
// torch through the supply, the pre-flash, flash and flashlight programming themselves). A restart
// of the capture path within the stream (a recovery) leaves a lit torch lit. The projector and the
// time-of-flight emitter stay powered: a start of the current family powers neither again.
void CImageCaptureCore::LedStrobeStreamStop() {
    if (HasLedStrobe())
        m_strobe->PowerOff();
}

void CImageCaptureCore::StrobeRailLineSet(bool level) {
    const sPowerRailDescr* list = nullptr;
    if (CPowerSupply::instance && CSystemConfigurator::instance &&
        CPowerSupply::instance->GetPowerRail(m_channel, POWER_RAIL_QUINCE, &list) && list)
        CSystemConfigurator::instance->GpioSet(list[0].gpio, level);
}

int CImageCaptureCore::CmdLEDTorchSet(int32_t, sICCmdLEDTorchSet& r) {
    if (!m_strobe)
        return 0;
    if (IsProjector(*m_strobe))
        return ProjectorTorch(true);
    const bool emitter = KindOf(*m_strobe) == kEmitterKind;
    if (!m_torchOn)
        m_torchOnTime = IspTimeCodeGet();
    m_torchOn = true;
    if (FirstFrameWritten()) {
        if (const sMetaData* meta = Meta(m_metaCurrent))
            m_strobe->SetCCT(static_cast<uint16_t>(meta->awb.cct), meta->ae.luxEstimate);
    }
    if (CPowerSupply* power = CPowerSupply::instance) {
        // The time-of-flight emitter lights every bank and has a supply of its own (rail 5).
        if (emitter) {
            if (m_tof)
                m_tof->SetTofBankOverride(0, 15);
        } else {
            StrobeRailLineSet(false);
        }
        if (!m_strobe->IsPowerOn())
            power->TurnOnPower(m_channel, emitter ? POWER_RAIL_ALL : POWER_RAIL_STROBE);
    }
    m_strobe->LEDTorchControl(r.level);
    return 0;
}

int CImageCaptureCore::CmdLEDIndicatorSet(int32_t, sICCmdLEDIndicatorSet& r) {
    if (m_strobe)
        m_strobe->LEDIndicatorContrl(r.led, r.mode, r.brightness);
    return 0;
}

int CImageCaptureCore::CmdLEDTurnOff(int32_t, sICCmdNone&) {
    if (m_torchOn)
        m_torchOffTime = IspTimeCodeGet();
    m_torchOn = false;
    if (!m_strobe)
        return 0;
    if (IsProjector(*m_strobe))
        return ProjectorTorch(false);
    m_strobe->PowerOff();
    EmitterOff();
    if (CPowerSupply::instance)
        StrobeRailLineSet(true);
    return 0;
}

// The laser's switch-off request puts it in standby. Its temperature reads go on, so the next
// stream's laser is still cut off when the module runs hot.
void CImageCaptureCore::EmitterOff() {
    constexpr uint32_t kSwitchOff = 6;
    if (m_strobe && KindOf(*m_strobe) == kEmitterKind)
        m_strobe->LEDTorchControl(kSwitchOff);
}

int CImageCaptureCore::CmdStrobeNTCStatusGet(int32_t, sICCmdStrobeNTCStatusGet& r) {
    if (m_strobe)
        r.status = static_cast<uint8_t>(m_strobe->StrobeNTCStatusGet());
    return 0;
}

int CImageCaptureCore::CmdLEDParmsSet(int32_t, sICCmdLEDPair& r) {
    if (m_strobe)
        m_strobe->SetLEDType(static_cast<eFlashLEDType>(r.first), r.second);
    return 0;
}

int CImageCaptureCore::CmdLEDTorchManualSet(int32_t, sICCmdLEDTorchManualSet& r) {
    if (!HasLedStrobe())
        return 0;
    if (const sMetaData* meta = Meta(m_metaCurrent)) {
        const uint32_t kind = m_flashRules->torchByLedType
                                  ? static_cast<uint32_t>(m_strobe->GetLEDType())
                                  : KindOf(*m_strobe);
        const uint32_t cct = kind == 6 || kind == 9 ? meta->awb.cctDisplay : meta->awb.cct;
        m_strobe->SetCCT(static_cast<uint16_t>(cct), meta->ae.luxEstimate);
    }
    m_strobe->LEDTorchControl(r.level);
    return 0;
}

int CImageCaptureCore::CmdLEDTorchColorModeSet(int32_t, sICCmdLEDTorchColorModeSet& r) {
    if (m_strobe)
        m_strobe->SetColorMode(r.mode, r.level);
    return 0;
}

int CImageCaptureCore::CmdLEDTorchCurrentsGet(int32_t, sICCmdLEDTorchCurrentsGet& r) {
    r.first = r.second = 0;
    if (m_strobe)
        m_strobe->LEDTorchCurrentsGet(&r.first, &r.second);
    return 0;
}

int CImageCaptureCore::CmdLEDFlashlightSelectSet(int32_t, sICCmdLEDFlashlightSelectSet& r) {
    if (CPowerSupply* power = CPowerSupply::instance) {
        power->TurnOffPower(m_channel, POWER_RAIL_QUINCE);
        power->TurnOnPower(m_channel, POWER_RAIL_STROBE);
    }
    if (HasLedStrobe())
        m_strobe->LEDIndividualFlashlightControl(r.selection);
    return 0;
}

// The drivers answer the value they took, which is no status.
int CImageCaptureCore::CmdLEDCurrentLimitSet(int32_t id, sICCmdLEDPair& r) {
    if (!HasLedStrobe())
        return 0;
    switch (id) {
    case 174:
        m_strobe->LEDPreFlashCurrentLimitSet(r.first, r.second);
        break;
    case 175:
        m_strobe->LEDMainFlashCurrentLimitSet(r.first, r.second);
        break;
    case 176:
        m_strobe->LEDTorchCurrentLimitSet(r.first, r.second);
        break;
    default:
        m_strobe->LEDFlashlightCurrentLimitSet(r.first, r.second);
        break;
    }
    return 0;
}

int CImageCaptureCore::CmdLEDTotalStrobeOverrideSet(int32_t, sICCmdLEDTotalStrobeOverrideSet& r) {
    if (HasLedStrobe())
        m_strobe->LEDTotalStrobeOverrideSet(r.first, r.second);
    return 0;
}

int CImageCaptureCore::CmdLEDColorConfigParamsSet(int32_t, sICCmdLEDColorConfigParamsSet& r) {
    if (!m_strobe)
        return 0;
    return m_strobe->LEDColorParamsConfig(r.values[0], r.values[1], r.values[2], r.table);
}

int CImageCaptureCore::CmdLEDLumaConfigParamsSet(int32_t, sICCmdLEDLumaConfigParamsSet& r) {
    if (!m_strobe)
        return 0;
    return m_strobe->LEDLumaParamsConfig(r.values[0], r.values[1], r.table);
}

int CImageCaptureCore::CmdLEDPerModuleCalibDataSet(int32_t, sICCmdBlock& r) {
    if (m_strobe)
        m_strobe->SetLEDPerModuleCalibData(static_cast<uint8_t*>(const_cast<void*>(r.data)),
                                           static_cast<unsigned long>(r.bytes));
    return 0;
}

int CImageCaptureCore::CmdExternalStrobeParamGet(int32_t, sICCmdExternalStrobeParamGet& r) {
    if (m_strobe && r.params)
        m_strobe->GetExtFlashParams(r.params);
    return 0;
}

int CImageCaptureCore::CmdExternalStrobeParamSet(int32_t, sICCmdExternalStrobeParamSet& r) {
    if (m_strobe) {
        sExternalFlashParams params;
        std::memcpy(&params, r.params, sizeof params);
        m_strobe->SetExtFlashParams(&params);
    }
    return 0;
}
