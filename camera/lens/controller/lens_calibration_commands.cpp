// The lens controller's commands for the focus position loop's optics and offsets, its
// offset-estimation settings and the lens module's calibrations: each unpacks its typed record and
// calls the channel's driver. A channel without a driver accepts them as doing nothing; a record
// shorter than its command's is refused.

#include <cstring>
#include <span>

#include "camera/common/util/chip_id.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/lens/controller/lens_controller_commands.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kHeader = sizeof(sLcCmdHeader);
constexpr uint32_t kDevicePowerWord = 3;

template <typename T>
bool Take(const uint8_t* args, size_t bytes, T* out) {
    if (bytes < kHeader + sizeof(T))
        return false;
    std::memcpy(out, args + kHeader, sizeof(T));
    return true;
}

// A reply goes where the arguments came; the poster sized the frame for it.
template <typename T>
bool Give(uint8_t* args, size_t bytes, const T& value) {
    if (bytes < kHeader + sizeof(T))
        return false;
    std::memcpy(args + kHeader, &value, sizeof(T));
    return true;
}

}  // namespace

int CLensControllerDogwood::CmdApsCalibration(size_t channel, uint8_t* args, size_t bytes) {
    CLensCtrlDrv* drv = Driver(channel);
    sCIOObjectCmd* frame = CurrentCommand();
    if (!drv || !frame)
        return 0;
    const auto id = static_cast<uint32_t>(frame->id);
    switch (id) {
    case kLcCmdApsGetEFL: {
        int32_t efl = 0;
        const int status = drv->ApsGetEFL(&efl);
        return Give(args, bytes, efl) ? status : -1;
    }
    case kLcCmdApsFocusOffsetOverwrite: {
        sLCCmdApsFocusOffsetOverwrite r{};
        if (!Take(args, bytes, &r))
            return -1;
        return drv->ApsFocusOffsetOverwrite(r.offset, r.overwrite != 0);
    }
    case kLcCmdApsReCalSet: {
        sLCCmdAPSRecalibrationSet r{};
        if (!Take(args, bytes, &r) || !r.data || !drv->Sensor())
            return -1;
        return drv->ApsRecalibrationDataSet({r.data, static_cast<size_t>(r.length)});
    }
    case kLcCmdApsRawOffset: {
        CLensCtrlDrv::sLCCmdApsRawOffset r{};
        if (!Take(args, bytes, &r))
            return -1;
        return drv->ApsRawOffset(r);
    }
    case kLcCmdAFSearchLimitsSet: {
        sLCCmdAFSearchLimitsSet r{};
        if (!Take(args, bytes, &r))
            return -1;
        return drv->AFSearchLimitsSet(r.nearLimit, r.farLimit);
    }
    case kLcCmdApsFieldCalibration:
        return FieldCalibration(channel, args, bytes);
    case kLcCmdApsFieldCalibrationSet: {
        sLCApsFieldCalibration r{};
        if (!Take(args, bytes, &r))
            return -1;
        return drv->ApsFieldCalibrationSet(r);
    }
    case kLcCmdApsClampingModeSet: {
        uint32_t mode = 0;
        if (!Take(args, bytes, &mode))
            return -1;
        return drv->APSClampingModeSet(mode);
    }
    case kLcCmdApsClampingModeGet: {
        uint32_t mode = 0;
        const int status = drv->APSClampingModeGet(&mode);
        return Give(args, bytes, mode) ? status : -1;
    }
    case kLcCmdApsOffsetEstCalibrationSet: {
        sLCApsOffsetEstCal r{};
        if (!Take(args, bytes, &r))
            return -1;
        return drv->ApsOffsetCalParamSet(r);
    }
    case kLcCmdApsOffsetEstCalibrationGet: {
        sLCApsOffsetEstCal r{};
        if (!Take(args, bytes, &r))  // the poster's record, kept without the position system
            return -1;
        const int status = drv->ApsOffsetCalParamGet(&r);
        Give(args, bytes, r);
        return status;
    }
    case kLcCmdApsStartupCalibrationGet: {
        sLCApsStartupCalStats r{};
        if (!Take(args, bytes, &r))
            return -1;
        const int status = drv->ApsStartupCalStatsGet(&r);
        Give(args, bytes, r);
        return status;
    }
    case kLcCmdApsOffsetCorrectionSchemeSet: {
        uint32_t scheme = 0;
        if (!Take(args, bytes, &scheme))
            return -1;
        return drv->ApsOffsetCorrModeSet(scheme);
    }
    case kLcCmdTvxIdentCalibration: {
        sLCTvxIdentCalibration r{};
        if (bytes < kHeader + sizeof(r))
            return -1;
        const int status = drv->TvxIdentCalibration(&r);
        Give(args, bytes, r);
        return status;
    }
    case kLcCmdAfIdentCalibration: {
        sLCAfIdentCalibration r{};
        if (bytes < kHeader + sizeof(r))
            return -1;
        const int status = drv->AfIdentCalibration(&r);
        Give(args, bytes, r);
        return status;
    }
    case kLcCmdApsTvxIntrCalibration: {
        sLCApsTvxIntrCalibration r{};
        if (bytes < kHeader + sizeof(r))
            return -1;
        const int status = drv->ApsTvxIntrCalibration(&r);
        Give(args, bytes, r);
        return status;
    }
    case kLcCmdApsTvxIntrCalibrationSet: {
        sLCApsTvxIntrCalibration r{};
        return Take(args, bytes, &r) ? drv->ApsTvxIntrCalibrationSet(r) : -1;
    }
    case kLcCmdTvxIdentCalibrationSet: {
        sLCTvxIdentCalibration r{};
        return Take(args, bytes, &r) ? drv->TvxIdentCalibrationSet(r) : -1;
    }
    case kLcCmdAfIdentCalibrationSet: {
        sLCAfIdentCalibration r{};
        return Take(args, bytes, &r) ? drv->AfIdentCalibrationSet(r) : -1;
    }
    default:
        return CmdUnsupported(channel, args, bytes);
    }
}

// The field calibration of channel 1 of a two-camera module on the generation-9 and -10 chips
// learns its edge with the neighbouring camera's stabiliser where it stands. The generation-9
// chip's device power is switched on for the run and off after it.
int CLensControllerDogwood::FieldCalibration(size_t channel, uint8_t* args, size_t bytes) {
    CLensCtrlDrv* drv = Driver(channel);
    sLCApsFieldCalibration result{};
    if (bytes < kHeader + sizeof(result))
        return -1;
    // The chip's generation is read only where it matters.
    const bool adjacent = channel == 1;
    const eChipId chip = adjacent || CPowerSupply::instance ? ChipIDGet() : kChipIdUnsupported;
    const bool power = CPowerSupply::instance && chip == kChipId9;
    if (power) {
        CPowerSupply::instance->TurnOnDevicePower(kDevicePowerWord);
        kfx::os::TaskDelay(20);
    }
    // Beside a stabilised channel 0, channel 1's focus actuator runs with channel 0's APS delta
    // term C0; its own comes back afterwards, since its height model is built on it. Actuators
    // that keep no calibration (module 0) hand over nothing.
    CAutoFocusDevice* handed = nullptr;
    sApsCalData own{};
    if (adjacent && (chip == kChipId9 || chip == kChipId10)) {
        const CLensCtrlDrv* first = Driver(0);
        const bool stabilised = first && first->OisDevice();
        const uint64_t p = stabilised ? first->GetLensPosition() : 0;
        if (stabilised && first->AfDevice() && drv->AfDevice()) {
            sApsCalData theirs{};
            first->AfDevice()->APSCalibrationDataGet(&theirs);
            drv->AfDevice()->APSCalibrationDataGet(&own);
            if (theirs.cameraModule != 0 && own.cameraModule != 0) {
                handed = drv->AfDevice();
                sApsCalData run = own;
                run.APS_Delta_C0 = theirs.APS_Delta_C0;
                handed->APSCalibrationDataSet(&run);
            }
        }
        drv->AdjacentLensPositionSet(static_cast<int32_t>(p & 0xFFFFFFFF),
                                     static_cast<int32_t>(p >> 32));
    }
    const int status = drv->ApsFieldCalibration(&result);
    if (handed) {
        sApsCalData after{};
        handed->APSCalibrationDataGet(&after);
        after.APS_Delta_C0 = own.APS_Delta_C0;
        handed->APSCalibrationDataSet(&after);
    }
    Give(args, bytes, result);
    if (power) {
        CPowerSupply::instance->TurnOffDevicePower(kDevicePowerWord);
        kfx::os::TaskDelay(10);
    }
    return status;
}

int CLensControllerDogwood::ApsPropertyAccess(size_t channel, CLensCtrlDrv* drv, sLcCmdProperty* p,
                                              bool write) {
    const bool on = p->value != 0;
    const auto mode = static_cast<eLCAbsolutePositionSystemMode>(p->value);
    if (!write) {
        if (p->id == kLcPropertyApsMode)
            p->value = drv->ApsRequestedModeGet();
        else if (p->id == kLcPropertyApsAutoMode)
            p->value = drv->ApsRunModeGet();
        else if (p->id == kLcPropertyAfSyncForFactory)
            p->value = drv->AFSyncForFactoryEnableGet();
        return 0;
    }
    switch (p->id) {
    case kLcPropertyApsVerbose:
        drv->ApsVerboseFlag(on);
        break;
    case kLcPropertyApsMode:
        drv->ApsModeSet(mode);
        break;
    case kLcPropertyApsAutoMode:
        if (drv->ApsRequestedModeGet() == kApsModeAutomatic)
            drv->ApsAutoModeUpdate(mode);
        break;
    case kLcPropertyApsCalVerbose:
        drv->ApsCalVerboseSet(on ? 1 : 0);
        break;
    case kLcPropertyApsOffsetCalculation:
        drv->ApsOffsetCalculationEnable(on);
        break;
    case kLcPropertyApsInnerLoop:
        drv->ApsInnerLoopSet(on);
        break;
    case kLcPropertyApsController:
        if (m_started[channel]) {
            CLogger::Print("%s: controller set fail while streaming\n", "CmdPropertyWrite");
            return -1;
        }
        drv->ApsSelectController(p->value);
        break;
    case kLcPropertyApsModeSwitch:
        drv->ApsModeSwitchEnableSet(on);
        break;
    case kLcPropertyApsOffsetCorrection:
        drv->EnableOffsetCorrection(on);
        break;
    case kLcPropertyApsMonitorVerbose:
        drv->ApsMonitorVerboseSet(p->value);
        break;
    case kLcPropertyApsControlArch:
        drv->ApsControlArchSet(p->value);
        break;
    case kLcPropertyApsInnerLoopGain:
        drv->ApsILGainSetManual(p->value);
        break;
    case kLcPropertyApsOpticalOffset:
        drv->ApsOpticalOffsetSetManual(p->value);
        break;
    case kLcPropertyClToOlMapping:
        drv->EnableCLToOLFocusPosMapping(on);
        break;
    case kLcPropertyAfSyncForFactory:
        drv->AFSyncForFactoryEnableSet(on);
        break;
    default:
        break;
    }
    return 0;
}
