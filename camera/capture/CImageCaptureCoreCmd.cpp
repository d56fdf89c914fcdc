// The capture filter's command table: every command id has a row that serves it at once on the
// caller's frame, queues it with the held-command queue, refuses it or answers it doing nothing.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>

#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CStatusLedDevice.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/capture_trace.h"
#include "camera/capture/exposure_plan.h"
#include "camera/capture/projector_control.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/pixel_format.h"
#include "camera/drivers/EEPROM/CNVStorageEEPROM.h"
#include "camera/drivers/EEPROM/CNVStorageSection.h"
#include "camera/drivers/MIPI/CMipiCsi2.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/records/power_rail.h"
#include "camera/records/projector.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/arithmetic.h"

// The row of the noise-model table for a configuration (camera/common/util/sensor_model.h, whose
// header also defines a noise-model record of its own, which this filter's differs from).
uint32_t GetSensorConfigMode(uint16_t binningH, uint16_t binningV, uint8_t binningType, bool hdr,
                             bool nonQuadra, bool = false);

namespace {

// A result the command writes through a pointer of its record; false for a null pointer.
template <typename T, typename V>
bool AnswerTo(T* to, const V& value) {
    if (!to)
        return false;
    *to = T{value};
    return true;
}

}  // namespace

// The path of each id. Rows are in id order; an id outside every row is unknown and refused.
const CImageCaptureCore::sServeRow CImageCaptureCore::kServe[] = {
    AtOnce<2, &CImageCaptureCore::CmdConfigurationGet>(),
    AtOnce<3, &CImageCaptureCore::CmdConfigurationCurrentGet>(),
    {5, 6, eICPath::Queued, nullptr},
    {10, 10, eICPath::Queued, nullptr},
    AtOnce<11, &CImageCaptureCore::CmdFocusStepSizeSet>(),
    AtOnce<12, &CImageCaptureCore::CmdFocusLimitsSet>(),
    AtOnce<13, &CImageCaptureCore::CmdFocusConfigGet>(),
    {14, 15, eICPath::Nothing, nullptr},
    AtOnce<17, &CImageCaptureCore::CmdStreamingModeGet>(),
    AtOnce<19, &CImageCaptureCore::CmdRecordPoolAvailableGet>(),
    {20, 20, eICPath::Queued, nullptr},
    {22, 25, eICPath::Queued, nullptr},
    AtOnce<26, &CImageCaptureCore::CmdHwInfoGet>(),
    AtOnce<27, &CImageCaptureCore::CmdInfoGet>(),
    AtOnce<28, &CImageCaptureCore::CmdDeviceNVMGet>(),
    AtOnce<29, &CImageCaptureCore::CmdDeviceNVMReload>(),
    {30, 30, eICPath::Queued, nullptr},
    AtOnce<31, &CImageCaptureCore::CmdBusAccess>(),
    AtOnce<32, &CImageCaptureCore::CmdBusAccess>(),
    AtOnce<33, &CImageCaptureCore::CmdLEDTorchSet>(),
    AtOnce<34, &CImageCaptureCore::CmdLEDIndicatorSet>(),
    AtOnce<35, &CImageCaptureCore::CmdLEDTurnOff>(),
    AtOnceBlock<36, &CImageCaptureCore::CmdDoFlash>(),
    AtOnce<37, &CImageCaptureCore::CmdStrobeNTCStatusGet>(),
    {38, 38, eICPath::Nothing, nullptr},
    AtOnce<39, &CImageCaptureCore::CmdLEDParmsSet>(),
    AtOnce<40, &CImageCaptureCore::CmdSensorCustomSettingsSet>(),
    AtOnce<41, &CImageCaptureCore::CmdSensorTemperatureGet>(),
    AtOnce<42, &CImageCaptureCore::CmdSensorFrameCountGet>(),
    {43, 43, eICPath::Queued, nullptr},
    {44, 44, eICPath::Nothing, nullptr},
    {45, 45, eICPath::Refused, nullptr},
    {46, 46, eICPath::Queued, nullptr},
    AtOnce<47, &CImageCaptureCore::CmdSensorDefectTableGet>(),
    AtOnce<48, &CImageCaptureCore::CmdSensorFrequencyQuery<sCICCurrentMipi>>(),
    AtOnce<49, &CImageCaptureCore::CmdSensorFrequencyAt<sCICMipiFreq>>(),
    AtOnce<50, &CImageCaptureCore::CmdSensorFrequencySet>(),
    AtOnce<51, &CImageCaptureCore::CmdSensorFrequencyQuery<sCICCurrCfgMIPITotal>>(),
    AtOnce<52, &CImageCaptureCore::CmdSensorFrequencyQuery<sCICCurrentChargePump>>(),
    AtOnce<53, &CImageCaptureCore::CmdSensorFrequencyAt<sCICChargePumpFreq>>(),
    AtOnce<54, &CImageCaptureCore::CmdSensorFrequencySet>(),
    AtOnce<55, &CImageCaptureCore::CmdSensorFrequencyQuery<sCICCurrCfgChargePumpTotal>>(),
    AtOnce<56, &CImageCaptureCore::CmdSensorFrequencyQuery<sCICCurrentAgileFreqArray>>(),
    AtOnce<57, &CImageCaptureCore::CmdSensorAgileFreqArraySet>(),
    AtOnce<58, &CImageCaptureCore::CmdSensorFrequencyQuery<sCICAgileFreqArrayTotal>>(),
    AtOnce<59, &CImageCaptureCore::CmdFocusSearchLimitsSet>(),
    AtOnce<60, &CImageCaptureCore::CmdSensorCharacterisationSet>(),
    AtOnce<61, &CImageCaptureCore::CmdISOCharacterisationSet>(),
    AtOnce<62, &CImageCaptureCore::CmdISOBaseGet>(),
    {63, 63, eICPath::Queued, nullptr},
    AtOnce<64, &CImageCaptureCore::CmdSensorPerModuleLSCInfoGet>(),
    AtOnce<65, &CImageCaptureCore::CmdSensorPerModuleLSCGet>(),
    AtOnce<66, &CImageCaptureCore::CmdSensorFrequencyQuery<sCICCurrentPix>>(),
    AtOnce<67, &CImageCaptureCore::CmdSensorFrequencyAt<sCICPixFreq>>(),
    AtOnce<68, &CImageCaptureCore::CmdSensorFrequencySet>(),
    AtOnce<69, &CImageCaptureCore::CmdErrorCountGet>(),
    AtOnce<70, &CImageCaptureCore::CmdDeviceReset>(),
    AtOnce<71, &CImageCaptureCore::CmdSensorBLCUpdate>(),
    AtOnce<72, &CImageCaptureCore::CmdSensorBLCUpdate>(),
    AtOnce<73, &CImageCaptureCore::CmdDynamicBLCEnable>(),
    AtOnce<74, &CImageCaptureCore::CmdDynamicBLCConfig>(),
    AtOnce<75, &CImageCaptureCore::CmdSensorBLCReadEnable>(),
    AtOnce<76, &CImageCaptureCore::CmdSensorInstall>(),
    AtOnce<77, &CImageCaptureCore::CmdSensorPublicKey>(),
    AtOnce<78, &CImageCaptureCore::CmdSensorFPDCGet>(),
    AtOnce<79, &CImageCaptureCore::CmdLEDTorchManualSet>(),
    AtOnce<80, &CImageCaptureCore::CmdLEDTorchColorModeSet>(),
    AtOnce<81, &CImageCaptureCore::CmdLEDTorchCurrentsGet>(),
    {82, 83, eICPath::Nothing, nullptr},
    AtOnce<84, &CImageCaptureCore::CmdSensorHdrRatioSet>(),
    AtOnce<85, &CImageCaptureCore::CmdSensorBinningModeSet>(),
    AtOnce<86, &CImageCaptureCore::CmdSensorBinningModeSupportGet>(),
    AtOnce<87, &CImageCaptureCore::CmdMetaDataNVMEnable>(),
    AtOnce<88, &CImageCaptureCore::CmdMetaDataSizeGet>(),
    {89, 89, eICPath::Queued, nullptr},
    AtOnce<92, &CImageCaptureCore::CmdRegisterBankOpModeSet>(),
    {97, 97, eICPath::Refused, nullptr},  // the multi-camera wrapper's
    AtOnce<98, &CImageCaptureCore::CmdFSCLSizeSet>(),
    AtOnce<99, &CImageCaptureCore::CmdProcWindowSizeSet>(),
    {100, 100, eICPath::Nothing, nullptr},
    AtOnce<101, &CImageCaptureCore::CmdOisTemperatureGet>(),
    // Nothing posts these and they have no handler: refused rather than held for ever.
    {102, 104, eICPath::Refused, nullptr},
    AtOnce<105, &CImageCaptureCore::CmdOisTemperatureGet>(),
    {106, 106, eICPath::Nothing, nullptr},
    {107, 107, eICPath::Refused, nullptr},
    {108, 109, eICPath::Nothing, nullptr},
    AtOnce<110, &CImageCaptureCore::CmdOisPositionGet>(),
    {111, 116, eICPath::Nothing, nullptr},
    AtOnce<117, &CImageCaptureCore::CmdApsBetaSet>(),
    {118, 121, eICPath::Refused, nullptr},
    {122, 122, eICPath::Nothing, nullptr},
    AtOnce<123, &CImageCaptureCore::CmdProjectorScriptSet>(),
    AtOnce<124, &CImageCaptureCore::CmdSensorSecureBootSeqSet>(),
    AtOnce<125, &CImageCaptureCore::CmdActuatorPwmSet>(),
    AtOnce<126, &CImageCaptureCore::CmdApsOptionSet>(),
    AtOnce<127, &CImageCaptureCore::CmdApsOptionGet>(),
    {128, 129, eICPath::Nothing, nullptr},
    AtOnce<130, &CImageCaptureCore::CmdApsEndStopClampSet>(),
    AtOnce<131, &CImageCaptureCore::CmdApsStatusGet>(),
    AtOnce<132, &CImageCaptureCore::CmdApsBiasSet>(),
    AtOnce<133, &CImageCaptureCore::CmdOisBiasSet>(),
    {134, 134, eICPath::Queued, nullptr},
    {135, 135, eICPath::Nothing, nullptr},
    AtOnce<136, &CImageCaptureCore::CmdPDAFInfoGet>(),
    AtOnce<137, &CImageCaptureCore::CmdFocusDACLimitingEnable>(),
    AtOnce<138, &CImageCaptureCore::CmdSensorEnableSideband>(),
    AtOnce<139, &CImageCaptureCore::CmdProjectorWDTSet>(),
    AtOnce<140, &CImageCaptureCore::CmdProjectorForceOff>(),
    AtOnce<141, &CImageCaptureCore::CmdProjectorAllowOn>(),
    AtOnce<142, &CImageCaptureCore::CmdProjectorLUTSet>(),
    AtOnce<143, &CImageCaptureCore::CmdProjectorSequenceSet>(),
    AtOnce<144, &CImageCaptureCore::CmdProjectorCalCurrentSet>(),
    AtOnce<145, &CImageCaptureCore::CmdProjectorSerialNumSet>(),
    AtOnce<146, &CImageCaptureCore::CmdProjectorTemperatureGet>(),
    AtOnce<147, &CImageCaptureCore::CmdProjectorSpecGet>(),
    AtOnce<148, &CImageCaptureCore::CmdProjectorRequest>(),
    AtOnce<149, &CImageCaptureCore::CmdPloverParamsSet>(),
    AtOnce<150, &CImageCaptureCore::CmdProjectorUsageGet>(),
    AtOnce<151, &CImageCaptureCore::CmdProjectorChangeOTPPage>(),
    AtOnce<152, &CImageCaptureCore::CmdProjectorEnableTestMode>(),
    {153, 154, eICPath::Queued, nullptr},
    {155, 155, eICPath::Nothing, nullptr},  // the multi-camera wrapper's
    AtOnce<156, &CImageCaptureCore::CmdCreateNewConfig>(),
    AtOnce<157, &CImageCaptureCore::CmdStatusLEDBrightnessManSet>(),
    AtOnce<158, &CImageCaptureCore::CmdStatusLEDBrightnessManGet>(),
    AtOnce<159, &CImageCaptureCore::CmdStatusLEDDebugSet>(),
    AtOnce<160, &CImageCaptureCore::CmdNVStorageInfoGet>(),
    AtOnce<161, &CImageCaptureCore::CmdSensorPower>(),
    AtOnce<162, &CImageCaptureCore::CmdSensorPower>(),
    AtOnce<163, &CImageCaptureCore::CmdFocusEnable>(),
    {164, 165, eICPath::Queued, nullptr},
    {166, 166, eICPath::Nothing, nullptr},
    {167, 168, eICPath::Queued, nullptr},
    {169, 169, eICPath::Nothing, nullptr},
    AtOnce<170, &CImageCaptureCore::CmdNativeFocusLimitsSet>(),
    AtOnce<171, &CImageCaptureCore::CmdNativeFocusLimitsGet>(),
    {172, 172, eICPath::Refused, nullptr},
    AtOnce<173, &CImageCaptureCore::CmdLEDFlashlightSelectSet>(),
    AtOnce<174, &CImageCaptureCore::CmdLEDCurrentLimitSet>(),
    AtOnce<175, &CImageCaptureCore::CmdLEDCurrentLimitSet>(),
    AtOnce<176, &CImageCaptureCore::CmdLEDCurrentLimitSet>(),
    AtOnce<177, &CImageCaptureCore::CmdLEDTotalStrobeOverrideSet>(),
    AtOnce<178, &CImageCaptureCore::CmdLEDCurrentLimitSet>(),
    {179, 179, eICPath::Refused, nullptr},  // the rear cameras' synchroniser answers it
    AtOnce<180, &CImageCaptureCore::CmdLEDColorConfigParamsSet>(),
    AtOnce<181, &CImageCaptureCore::CmdLEDLumaConfigParamsSet>(),
    AtOnce<182, &CImageCaptureCore::CmdLEDPerModuleCalibDataSet>(),
    AtOnce<183, &CImageCaptureCore::CmdSensorBlackLevelUpdate>(),
    {184, 184, eICPath::Refused, nullptr},  // the rear cameras' synchroniser answers it
    AtOnce<185, &CImageCaptureCore::CmdSensorHsOutputLevelSet>(),
    AtOnce<186, &CImageCaptureCore::CmdPowerSupplyInfoGet>(),
    AtOnce<187, &CImageCaptureCore::CmdStoreFlag>(),
    AtOnce<188, &CImageCaptureCore::CmdProjectorValidateConfig>(),
    AtOnce<189, &CImageCaptureCore::CmdSensorValidateConfig>(),
    AtOnce<190, &CImageCaptureCore::CmdPowerSupplyValidateConfig>(),
    AtOnce<191, &CImageCaptureCore::CmdStoreFlag>(),
    AtOnce<192, &CImageCaptureCore::CmdDevAccessAllowed>(),
    AtOnceBlock<193, &CImageCaptureCore::CmdReplay>(),
    AtOnce<194, &CImageCaptureCore::CmdReplayPixelFormatGet>(),
    AtOnce<195, &CImageCaptureCore::CmdReplaySifDMAEn>(),
    AtOnceBlock<196, &CImageCaptureCore::CmdPostStreamingStart>(),
    AtOnce<198, &CImageCaptureCore::CmdPreviewScalerSet>(),
    {197, 197, eICPath::Queued, nullptr},
    AtOnce<200, &CImageCaptureCore::CmdSensorInfoGet>(),
    AtOnce<201, &CImageCaptureCore::CmdCameraControlROISet>(),
    AtOnce<202, &CImageCaptureCore::CmdInitSifrBufferConfig>(),
    AtOnce<203, &CImageCaptureCore::CmdCaptureFramePropertySet>(),
    AtOnce<204, &CImageCaptureCore::CmdTofPreloadFrameSet>(),
    AtOnce<205, &CImageCaptureCore::CmdTofFrameSet>(),
    AtOnce<206, &CImageCaptureCore::CmdTofOffsetFrameSet>(),
    AtOnce<207, &CImageCaptureCore::CmdTofFrameSequenceSet>(),
    AtOnce<208, &CImageCaptureCore::CmdTofComplianceModeSet>(),
    {209, 209, eICPath::Refused, nullptr},
    AtOnce<210, &CImageCaptureCore::CmdTofBuiltinSequenceSet>(),
    AtOnce<211, &CImageCaptureCore::CmdStoreFlag>(),
    AtOnce<212, &CImageCaptureCore::CmdSensorLpdpFrequencyGet>(),
    {213, 213, eICPath::Refused, nullptr},
    AtOnce<214, &CImageCaptureCore::CmdWaitDeviceReady>(),
    {215, 215, eICPath::Refused, nullptr},  // the multi-camera wrapper's
    AtOnce<216, &CImageCaptureCore::CmdExternalStrobeParamGet>(),
    AtOnce<217, &CImageCaptureCore::CmdExternalStrobeParamSet>(),
    // The projector's hardware type is not set from the host on this family.
    {218, 218, eICPath::Refused, nullptr},
    AtOnce<219, &CImageCaptureCore::CmdSingleHeightSlavesSet>(),
};

const CImageCaptureCore::sServeRow* CImageCaptureCore::ServeRow(int32_t id) {
    for (const sServeRow& row : kServe)
        if (id >= row.first && id <= row.last)
            return &row;
    return nullptr;
}

// ---- Served at once ----------------------------------------------------------------------------

int CImageCaptureCore::CmdConfigurationCurrentGet(int32_t, sICCmdConfigurationCurrentGet& r) {
    return AnswerTo(r.index, static_cast<uint32_t>(m_configIndex)) ? 0 : -1;
}

int CImageCaptureCore::CmdStreamingModeGet(int32_t, sICCmdStreamingModeGet& r) {
    // The caller's record is the mode itself.
    return AnswerTo(r.mode, m_streamingMode) ? 0 : -1;
}

int CImageCaptureCore::CmdInfoGet(int32_t, sICCmdInfoGet& r) {
    sCICInfo info{};
    info.frameCount = m_outputFrameCounter;
    if (const sCImageSensorConfig* c = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr)
        info.clock = c->pixelClock;
    else if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: There is no sensor", Name());
    if (const sMetaData* meta = Meta(m_metaCurrent)) {
        info.exposure = meta->ae.exposure;
        info.analogGain = meta->ae.analogGain;
        info.frameRate = meta->frameRateQ8;
    }
    return AnswerTo(r.info, info) ? 0 : -1;
}

// The sensor's commands answer -1 where nothing was done: with no sensor attached (a query then
// leaves its reply unwritten, a setting is not made) and, for the settings whose driver says
// whether it took them (40, 68, 85, 156), with the driver's refusal. Answered 0, the host would
// take a value never written, or a setting never made, for done. Queries with a neutral value of
// their own (27, 41, 42, 47, 62, 136, 200) give it and answer 0; 78 clears its record and, as it
// holds no correction, answers -1.
int CImageCaptureCore::CmdSensorCustomSettingsSet(int32_t, sICCmdSensorCustomSettingsSet& r) {
    if (!m_sensor)
        return -1;
    return m_sensor->CustomSettingsSet(r.count, r.registers, r.values);
}

int CImageCaptureCore::CmdSensorTemperatureGet(int32_t, sICCmdSensorTemperatureGet& r) {
    sCICSensorTemp t{-1, 0};
    if (m_sensor) {
        const float degrees = m_sensor->SensorTemperatureReadGet();
        t.degrees = static_cast<int16_t>(degrees);
        t.fraction = static_cast<int16_t>((degrees - t.degrees) * 32768.0f);
    }
    return AnswerTo(r.temperature, t) ? 0 : -1;
}

int CImageCaptureCore::CmdSensorFrameCountGet(int32_t, sICCmdSensorFrameCntGet& r) {
    const uint8_t count = m_sensor ? static_cast<uint8_t>(m_sensor->GetFrameCount()) : 255;
    return AnswerTo(r.count, sCICSensorFrameCnt{count}) ? 0 : -1;
}

template <class Answer>
int CImageCaptureCore::CmdSensorFrequencyQuery(int32_t id, sICCmdFrequencyQuery<Answer>& r) {
    if (!m_sensor)
        return -1;
    CImageSensor& s = *m_sensor;
    uint32_t value = 0;
    switch (id) {
    case 48:
        value = s.MipiFreqIndexGet();
        break;
    case 51:
        value = s.MipiFreqCountGet();
        break;
    case 52:
        value = s.ChargePumpFreqIndexGet();
        break;
    case 55:
        value = s.ChargePumpFreqCountGet();
        break;
    case 56:
        value = s.AgileFreqArrayIndexGet();
        break;
    case 58:
        CLogger::Print("%s:  CIC_CMD_SENSOR_AGILE_CURRENT_FREQUENCY_ARRAY_TOTAL_GET  LINE:%d\n",
                       "CmdProcessor", __LINE__);
        value = s.AgileFreqArrayCountGet();
        break;
    case 66:
        value = s.PixFreqIndexGet();
        break;
    default:
        return -1;
    }
    return AnswerTo(r.answer, value) ? 0 : -1;
}

template <class Answer>
int CImageCaptureCore::CmdSensorFrequencyAt(int32_t id, sICCmdFrequencyAt<Answer>& r) {
    if (!m_sensor)
        return -1;
    CImageSensor& s = *m_sensor;
    const auto index = static_cast<uint16_t>(r.index);
    uint32_t value = 0;
    switch (id) {
    case 49:
        value = static_cast<uint32_t>(s.MipiFreqGet(index));
        break;
    case 53:
        value = s.ChargePumpFreqGet(index);
        break;
    case 67:
        value = s.PixFreqGet(index);
        break;
    default:
        return -1;
    }
    return AnswerTo(r.answer, value) ? 0 : -1;
}

int CImageCaptureCore::CmdSensorFrequencySet(int32_t id, sICCmdFrequencySet& r) {
    if (!m_sensor)
        return -1;
    CImageSensor& s = *m_sensor;
    const auto index = static_cast<uint16_t>(r.index);
    switch (id) {
    case 50:
        r.refused = s.MipiFreqConfigSet(index) != 0;
        return 0;
    case 54:
        r.refused = s.ChargePumpFreqConfigSet(index) != 0;
        return 0;
    case 68:
        return s.PixFreqConfigSet(index);
    default:
        return -1;
    }
}

int CImageCaptureCore::CmdSensorAgileFreqArraySet(int32_t,
                                                  sICCmdSensorCurrentAgileFreqArraySet& r) {
    if (!m_sensor)
        return -1;
    // With the time-of-flight laser the sequencer takes the array: its banks' modulation clocks.
    if (m_tof && TofLaserGet()) {
        r.refused = m_tof->TofCurrAgileFreqArraySet(m_channel, r.list, r.count) != 0;
        return 0;
    }
    // An index beyond the sensor's 16 bits names no array of it.
    const bool failed = r.index > 0xFFFF || m_sensor->CurrAgileFreqArraySet(
                                                static_cast<uint16_t>(r.index),
                                                const_cast<uint32_t*>(r.list), r.count) != 0;
    r.refused = failed;
    return 0;
}

int CImageCaptureCore::CmdSensorCharacterisationSet(int32_t, sICCmdSensorChareterizationSet& r) {
    // The row comes from the caller: one beyond the table is refused.
    sSensorNoiseModel model{};
    static_assert(sizeof(model) == sizeof(r.noiseModel));
    std::memcpy(&model, r.noiseModel, sizeof(model));
    return m_noise.NoiseModelSet(r.row, model);
}

int CImageCaptureCore::CmdISOCharacterisationSet(int32_t, sICCmdISOChareterizationSet& r) {
    return m_noise.IsoSet(r.row, r.iso, r.gain);
}

int CImageCaptureCore::CmdISOBaseGet(int32_t, sICCmdISOBaseGet& r) {
    r.iso = 0;
    if (!m_sensor)
        return 0;
    // The configuration comes from the caller: one the sensor lacks is refused.
    const uint32_t index = r.row;
    if (index >= m_sensor->ConfigCountGet())
        return -1;
    const auto config = static_cast<int>(index);
    const sCImageSensorConfig* c = m_sensor->ConfigGet(config);
    const uint32_t mode = GetSensorConfigMode(
        c->binW, c->binH, static_cast<uint8_t>(m_sensor->ConfigBinningModeGet(config)),
        m_sensor->IsHDRConfiguration(config), m_sensor->IsNonQudraConfiguration(config));
    const CSensorCharacterisation::sRow row = m_noise.RowGet(mode);
    r.iso = m_isoQueryReportsIso ? row.iso : row.isoBase;
    return 0;
}

int CImageCaptureCore::CmdRecordPoolAvailableGet(int32_t, sICCmdRecordPoolAvailableGet& r) {
    const bool available = m_recordPool && m_recordPool->Outstanding() < kRecordPoolCount;
    r.available = available ? 1 : 0;
    return 0;
}

int CImageCaptureCore::CmdErrorCountGet(int32_t, sICCmdErrorCountGet& r) {
    uint32_t count = 0;
    switch (r.source) {
    case 0:
        // The MIPI receiver's own count of the errors it signalled. Also `DriverErrorCountGet`.
        if (m_mipi)
            count = m_mipi->ErrorCountGet();
        else if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "src = 0 when MIPI is not available, return errorCount = 0!!!\n");
        break;
    case 1:
        count = m_i2c ? m_i2c->ErrorCountGet() : 0;
        break;
    // The capture path's counters, in the order of the error-counter line the stop prints.
    case 2:
        count = m_sifErrorCount;
        break;
    case 3:
        count = m_motionLink ? m_motionLink->MotionPacketErrors() : 0;
        break;
    case 4:
        count = m_lpdpErrorCount;
        break;
    case 5:
        count = m_missedArmCount;
        break;
    // The projector's faults, and its throttle word without the top bit that marks it as not yet
    // reported in a frame's record.
    case 6:
        count = m_projector ? m_projector->projectorErrorCount : 0;
        break;
    case 7:
        count = m_projector ? m_projector->throttleWord & 0x7FFFFFFFu : 0;
        break;
    case 8:
        if (m_strobe)
            count = m_strobe->ErrorCountGet();
        else if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "src = 0 when Strobe is not available, return errorCount = 0!!!\n");
        break;
    default:
        break;
    }
    return AnswerTo(r.count, count) ? 0 : -1;
}

int CImageCaptureCore::CmdDeviceReset(int32_t, sICCmdDevice& r) {
    switch (r.device) {
    case 0:
        return m_sensor ? m_sensor->Reset() : 0;
    case 2:
        return m_strobe ? m_strobe->Reset() : 0;
    default:
        return 0;
    }
}

int CImageCaptureCore::CmdSensorBLCUpdate(int32_t id, sICCmdNone&) {
    if (!m_sensor)
        return 0;
    return id == 71 ? m_sensor->BLCUpdateSuspend() : m_sensor->BLCUpdateResume();
}

int CImageCaptureCore::CmdDynamicBLCEnable(int32_t, sICCmdFlag& r) {
    const bool on = r.on != 0;
    m_blcHistory.Clear();
    m_blcDynamic = on;
    if (m_sensor)
        m_sensor->BlackLevelClampEnable(!on);
    return 0;
}

int CImageCaptureCore::CmdDynamicBLCConfig(int32_t, sICCmdDynamicBLCConfig& r) {
    m_blcSingleLevel = r.on != 0;
    m_blcHistory.DepthSet(std::clamp<uint32_t>(r.depth, 1, 64));
    return 0;
}

int CImageCaptureCore::CmdSensorBLCReadEnable(int32_t, sICCmdFlag& r) {
    m_blcRead = r.on != 0;
    m_blcHistory.Clear();
    return 0;
}

int CImageCaptureCore::CmdSensorHdrRatioSet(int32_t, sICCmdSensorHdrRatioSet& r) {
    const sMetaData* meta = Meta(m_metaCurrent);
    if (!meta)
        return 0;
    sAEMetaData manual = meta->ae;
    manual.bracketingActive = 0;
    manual.isLastBracket = 0;
    manual.hdrRatio = r.ratio;
    manual.updateFlags =
        kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateDigitalGain | kAEUpdateFrameLength;
    AEUpdateSplitAndEnque(manual);
    return 0;
}

int CImageCaptureCore::CmdSensorBinningModeSet(int32_t, sICCmdSensorBinningModeSet& r) {
    if (!m_sensor)
        return -1;
    return m_sensor->SetBinningMode(static_cast<eImageSensorBinningType>(r.mode));
}

int CImageCaptureCore::CmdSensorBinningModeSupportGet(int32_t,
                                                      sICCmdSensorBinningModeSupportGet& r) {
    if (!m_sensor || !r.supported)
        return -1;
    m_sensor->BinningModeSupportGet(static_cast<int>(r.mode), r.supported);
    return 0;
}

int CImageCaptureCore::CmdSensorInstall(int32_t, sICCmdSensorInstall& r) {
    if (r.sensor) {
        if (m_sensor)
            m_sensor->SiblingSensorSet(r.sensor);
        return 0;
    }
    // The frame path uses the sensor until the stream stops: it is not replaced under it.
    if (m_streaming) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: sensor install refused while streaming", Name());
        return -1;
    }
    // The new sensor is brought up, and its module read, at the next reset.
    if (m_initialised)
        DeInitialization();
    m_moduleInfoRead = false;
    m_devicesDiscovered = false;
    return InstallFakeSensor(r.model);
}

int CImageCaptureCore::CmdBusAccess(int32_t id, sICCmdBusAccess& r) {
    r.failed = 1;
    // The lengths come from the caller: a register address or data longer than the record's
    // room is refused, and nothing goes on the bus.
    if (r.addressLength > kICBusAddressBytes || r.dataLength > kICBusDataBytes || !m_i2c)
        return -1;
    constexpr int kLongestTimeout = 0x7FFFFFFF;
    const int status = id == 31 ? m_i2c->Read(r.device, r.address, r.addressLength, r.data,
                                              r.dataLength, kLongestTimeout)
                                : m_i2c->Write(r.device, r.address, r.addressLength, r.data,
                                               r.dataLength, kLongestTimeout);
    r.failed = status != 0 ? 1 : 0;
    return 0;
}

int CImageCaptureCore::CmdSensorFPDCGet(int32_t, sICCmdSensorFPDCGet& r) {
    sCIspCmdChSensorFPDCGet* fpdc = r.fpdc;
    if (!fpdc)
        return -1;
    if (m_sensor && m_sensor->FPDCGet(fpdc) == 0)
        return 0;
    if (!m_sensor) {
        // The answer says no correction: revision, validity and coefficients cleared.
        fpdc->revision = 0;
        fpdc->valid = 0;
        std::memset(static_cast<void*>(&fpdc->coeffs), 0, sizeof(fpdc->coeffs));
    }
    CLogger::Print("%s: There is no sensor\n", Name());
    return -1;
}

int CImageCaptureCore::CmdMetaDataNVMEnable(int32_t, sICCmdFlag& r) {
    m_metaStorageCopy = r.on && m_sensor;
    m_metaStorageCopySize =
        m_metaStorageCopy ? static_cast<uint16_t>(m_sensor->NVMDataSizeGet()) : 0;
    return 0;
}

int CImageCaptureCore::CmdStatusLEDBrightnessManSet(int32_t, sICCmdStatusLEDBrightnessManSet& r) {
    return m_statusLed ? m_statusLed->BrightnessSet(r.brightness) : -1;
}

int CImageCaptureCore::CmdStatusLEDBrightnessManGet(int32_t, sICCmdStatusLEDBrightnessManGet& r) {
    return m_statusLed && AnswerTo(r.brightness, m_statusLed->BrightnessGet()) ? 0 : -1;
}

int CImageCaptureCore::CmdStatusLEDDebugSet(int32_t, sICCmdStatusLEDDebugSet& r) {
    return m_statusLed ? m_statusLed->DebugSet(r.on, r.first, r.second) : -1;
}

int CImageCaptureCore::CmdMetaDataSizeGet(int32_t, sICCmdMetaDataSizeGet& r) {
    return AnswerTo(r.size, m_hostSections.TotalSize()) ? 0 : -1;
}

int CImageCaptureCore::CmdRegisterBankOpModeSet(int32_t, sICCmdRegisterBankOpModeSet& r) {
    m_settings.bankOpMode = r.mode;
    return 0;
}

int CImageCaptureCore::CmdSensorSecureBootSeqSet(int32_t, sICCmdSensorSecureBootSequenceSet& r) {
    const auto length = r.length;
    const auto address = r.address;
    if (!length || !address) {
        CLogger::Print("%s ERROR: ch %lu, script parameters invalid %x %u\n",
                       "CmdSensorSecureBootSeqSet", static_cast<unsigned long>(m_channel), address,
                       length);
        return -2;
    }
    // The file must lie whole in the host's shared memory; the sensor's refusal is the answer.
    const CEnvironment* environment = CEnvironment::instance;
    const auto base =
        environment ? reinterpret_cast<uintptr_t>(environment->SharedMemoryBase()) : 0;
    const size_t size = environment ? environment->SharedMemorySize() : 0;
    if (address < base || address - base > size || length > size - (address - base))
        return -2;
    if (m_sensor)
        return m_sensor->SecureBootSeqSet(reinterpret_cast<void*>(uintptr_t{address}), length);
    return 0;
}

// The sensor's key exchange: the host's key goes in, or the sensor's own key comes out, its length
// through the length reference. A sensor that is off while its module data are loaded is powered
// for the read alone.
int CImageCaptureCore::CmdSensorPublicKey(int32_t, sICCmdSensorPublicKey& r) {
    if (!m_sensor || !r.keyLength)
        return -1;
    if (!r.verify) {
        m_sensor->PublicKeySet(r.key, *r.keyLength, r.nonce, r.signature, r.signatureLength);
        return 0;
    }
    const uint32_t rails = m_sensor->IsExternalNVMDataLoaded() ? ModulePowerForCommand() : 0;
    const int length = m_sensor->PublicKeyGet(r.key, *r.keyLength, r.signature, r.signatureLength);
    ModulePowerRestore(rails);
    *r.keyLength = static_cast<uint32_t>(length);
    return 0;
}

// The front-end scaler's window and output size, from the caller's frame; the next frame
// prepared takes them with the rest of the chain.
int CImageCaptureCore::CmdFSCLSizeSet(int32_t, sICCmdFSCLSizeSet& r) {
    m_windows.crop[capture_zoom::kCropFrontEnd] = r.crop;
    m_windows.size[capture_zoom::kSizeFrontEnd] = {r.width, r.height};
    m_windows.changes |= capture_zoom::kChangedFrontEndCrop;
    return 0;
}

// The caller's rectangle and size are read while it waits for the answer; an absent one leaves
// the window's as it was. The next frame prepared carries the window.
int CImageCaptureCore::CmdProcWindowSizeSet(int32_t, sICCmdProcWindowSizeSet& r) {
    const auto window = r.window;
    const sBTRect* rect = r.crop;
    const sRectSize* given = r.size;
    sBTSize size{};
    if (given)
        size = {given->width, given->height};
    if (!capture_zoom::ProcWindowSizeTake(m_windows, window, rect, given ? &size : nullptr)) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: no processing window %u", Name(),
                           static_cast<unsigned>(window));
        return -1;
    }
    return 0;
}

int CImageCaptureCore::CmdSensorEnableSideband(int32_t, sICCmdSensorEnableSideband& r) {
    if (m_sensor)
        m_sensor->SidebandDisable(r.on == 0);
    return 0;
}

int CImageCaptureCore::CmdFocusEnable(int32_t, sICCmdFocusEnable& r) {
    // Without a focus actuator the enable fails.
    r.result = !m_focusDevice || m_focusDevice->FocusEnable(r.on != 0, r.position) != 0;
    return 0;
}

int CImageCaptureCore::CmdFocusStepSizeSet(int32_t, sICCmdFocusStepSizeSet& r) {
    if (m_focusDevice)
        m_focusDevice->StepSizeSet(r.step);
    return 0;
}

int CImageCaptureCore::CmdFocusLimitsSet(int32_t, sICCmdFocusLimits& r) {
    if (m_focusDevice)
        m_focusDevice->FocusLimitsSet(r.minimum, r.maximum);
    return 0;
}

int CImageCaptureCore::CmdNativeFocusLimitsSet(int32_t, sICCmdFocusLimits& r) {
    if (m_focusDevice)
        m_focusDevice->NativeFocusLimitsSet(r.minimum, r.maximum);
    return 0;
}

int CImageCaptureCore::CmdNativeFocusLimitsGet(int32_t, sICCmdNativeFocusLimitsGet& r) {
    if (m_focusDevice && r.minimum && r.maximum && r.third)
        m_focusDevice->NativeFocusLimitsGet(r.minimum, r.maximum, r.third);
    return 0;
}

int CImageCaptureCore::CmdFocusDACLimitingEnable(int32_t, sICCmdFlag& r) {
    if (m_focusDevice)
        m_focusDevice->FocusDACLimitingEnable(r.on != 0);
    return 0;
}

CAutoFocusDevice* CImageCaptureCore::PositionControlledFocus() const {
    return m_focusDevice && m_focusDevice->ApsAvailable() ? m_focusDevice : nullptr;
}

int CImageCaptureCore::CmdFocusConfigGet(int32_t, sICCmdFocusConfigGet& r) {
    if (!m_focusDevice || !r.config)
        return 0;
    sCICFocusConfig config{};
    m_focusDevice->FocusLimitsGet(&config.minimum, &config.maximum);
    config.step = m_focusDevice->StepSizeGet();
    config.configWord = m_focusConfigReportsPosition ? m_focusDevice->CurrentPositionGet()
                                                     : m_focusDevice->ConfigWordGet();
    config.dac = m_focusDevice->FocusDACPositionGet();
    std::memcpy(r.config, &config, sizeof config);
    return 0;
}

int CImageCaptureCore::CmdFocusSearchLimitsSet(int32_t, sICCmdFocusSearchLimitsSet& r) {
    if (CAutoFocusDevice* focus = PositionControlledFocus())
        focus->ClosedLoopFocusSearchLimitsSet(r.endA, r.endB);
    return 0;
}

int CImageCaptureCore::CmdOisTemperatureGet(int32_t, sICCmdOisTemperatureGet& r) {
    if (m_oisDevice)
        m_oisDevice->OisTemperatureGet(&r.temperature);
    return 0;
}

int CImageCaptureCore::CmdOisPositionGet(int32_t, sICCmdOisPositionGet& r) {
    if (!m_oisDevice)
        return 0;
    int stops[4] = {};
    m_oisDevice->OisHardStopPositionsGet(&stops[0], &stops[1], &stops[2], &stops[3], false, true);
    for (size_t i = 0; i < 4; i++)
        r.stops[i] = static_cast<uint32_t>(stops[i]);
    return 0;
}

int CImageCaptureCore::CmdApsBetaSet(int32_t, sICCmdApsBetaSet& r) {
    if (CAutoFocusDevice* focus = PositionControlledFocus())
        focus->SetRecalibratedBetaValues(r.betaA, r.betaB);
    return 0;
}

int CImageCaptureCore::CmdActuatorPwmSet(int32_t, sICCmdActuatorPwmSet& r) {
    if (m_focusDevice)
        m_focusDevice->SetPWM(r.focus, r.stabiliser);
    return 0;
}

int CImageCaptureCore::CmdApsOptionSet(int32_t, sICCmdApsOption& r) {
    if (CAutoFocusDevice* focus = PositionControlledFocus(); focus && focus->ApsOptionAvailable())
        focus->ApsOptionSet(r.option);
    return 0;
}

int CImageCaptureCore::CmdApsOptionGet(int32_t, sICCmdApsOption& r) {
    if (const CAutoFocusDevice* focus = PositionControlledFocus())
        r.option = focus->ApsOptionGet();
    return 0;
}

int CImageCaptureCore::CmdApsEndStopClampSet(int32_t, sICCmdApsWord& r) {
    if (CAutoFocusDevice* focus = PositionControlledFocus())
        focus->setEndStopClampFlag(static_cast<int>(r.value));
    return 0;
}

int CImageCaptureCore::CmdApsStatusGet(int32_t, sICCmdApsWord& r) {
    if (const CAutoFocusDevice* focus = PositionControlledFocus())
        r.value = static_cast<uint32_t>(focus->ApsPositionStatusGet());
    return 0;
}

int CImageCaptureCore::CmdApsBiasSet(int32_t, sICCmdFlag& r) {
    if (m_focusDevice)
        m_focusDevice->SetAPSBias(r.on != 0);
    return 0;
}

int CImageCaptureCore::CmdOisBiasSet(int32_t, sICCmdFlag& r) {
    // The stabiliser's bias is the focus actuator's setting, as both share one chip.
    if (m_oisDevice && m_focusDevice)
        m_focusDevice->SetOISBias(r.on != 0);
    return 0;
}

int CImageCaptureCore::CmdSensorBlackLevelUpdate(int32_t, sICCmdSensorBlackLevelUpdate& r) {
    const sCImageSensorConfig* c = m_sensor ? m_sensor->ConfigGet(m_configIndex) : nullptr;
    if (!c)
        return -1;
    const uint16_t level = r.level;
    const uint32_t bits = RawPixelCountGet(c->pixelFormat);
    m_settings.sensorBlackLevel = level;
    m_settings.sensorBlackLevel16 =
        static_cast<uint16_t>(bits && bits <= 16 ? uint32_t{level} << (16 - bits) : 0);
    return 0;
}

int CImageCaptureCore::CmdSensorHsOutputLevelSet(int32_t, sICCmdSensorHsOutputLevelSet& r) {
    const int status = m_sensor ? m_sensor->SensorHsOutputLevelSet(r.level) : 1;
    r.result = status != 0;
    return 0;
}

int CImageCaptureCore::CmdStoreFlag(int32_t id, sICCmdFlag& r) {
    const bool on = r.on != 0;
    switch (id) {
    case 187:
        m_settings.sbsEnabled = on;
        return 0;
    case 191:
        m_settings.visionRawResize = on;
        return 0;
    case 211:
        m_settings.vhdrEnabled = on;
        return 0;
    default:
        return -1;
    }
}

int CImageCaptureCore::CmdPreviewScalerSet(int32_t, sICCmdPreviewScalerSet& r) {
    m_settings.previewScaler = r.scaler;
    return 0;
}

int CImageCaptureCore::CmdSingleHeightSlavesSet(int32_t,
                                                sICCmdUseSingleHeightBuffers4SlavesSet& r) {
    m_settings.singleHeightSlaves = r.slaves;
    return 0;
}

int CImageCaptureCore::CmdSensorInfoGet(int32_t, sICCmdSensorInfoGet& r) {
    sCICSensorInfo info{};
    if (m_sensor) {
        info.present = 1;
        info.sensorId = m_sensor->IDGet();
        info.moduleFlags[0] = m_moduleFlags[0];
        info.moduleFlags[1] = m_moduleFlags[1];
        info.sensorType = m_sensorType;
        info.moduleFlag = m_moduleFlags[2];
    }
    return AnswerTo(r.info, info) ? 0 : -1;
}

int CImageCaptureCore::CmdCameraControlROISet(int32_t, sICCmdRect& r) {
    m_settings.controlRegion = r.rect;
    return 0;
}

int CImageCaptureCore::CmdCaptureFramePropertySet(int32_t, sICCmdUBCaptureFramePropertySet& r) {
    // The count comes from the caller: more than the tables hold is refused.
    const size_t count = r.count;
    uint8_t properties[CCaptureFrameProperties::kFrames] = {};
    uint16_t reflow[CCaptureFrameProperties::kFrames] = {};
    static_assert(std::extent_v<decltype(r.properties)> == CCaptureFrameProperties::kFrames &&
                  std::extent_v<decltype(r.reflow)> == CCaptureFrameProperties::kFrames);
    if (count > CCaptureFrameProperties::kFrames)
        return -1;
    for (size_t i = 0; i < count; i++) {
        properties[i] = r.properties[i];
        reflow[i] = r.reflow[i];
    }
    return m_frameProperties.Set(properties, reflow, count);
}

int CImageCaptureCore::CmdInitSifrBufferConfig(int32_t, sICCmdNone&) {
    InitSifrBuffer();
    return 0;
}

int CImageCaptureCore::CmdSensorLpdpFrequencyGet(int32_t, sICCmdFrequencyAt<sCICLpdpFreq>& r) {
    if (!m_sensor)
        return -1;
    const uint64_t rate = m_sensor->LpdpFreqGet(static_cast<uint16_t>(r.index));
    return AnswerTo(r.answer, rate) ? 0 : -1;
}

// ---- Held commands -----------------------------------------------------------------------------

// The capture set has nothing to do here; the quadra full-resolution configuration and the focus
// statistics configuration are kept.
int CImageCaptureCore::CmdCaptureSet(int32_t, std::span<const uint8_t>) {
    return 0;
}
int CImageCaptureCore::CmdFocusPositionSet(int32_t, std::span<const uint8_t> args) {
    FocusPositionRequest(ICCmdRecordIn<kICCmdFocusPositionSet>(args));
    return 0;
}
int CImageCaptureCore::CmdQuadraFullResCaptureConfig(int32_t, std::span<const uint8_t> args) {
    m_settings.quadraFullResConfigured =
        ICCmdRecordIn<kICCmdQuadraFullResCaptureConfig>(args).on != 0;
    return 0;
}
int CImageCaptureCore::CmdAFStatConfig(int32_t, std::span<const uint8_t> args) {
    m_settings.afStatEnabled = ICCmdRecordIn<kICCmdAFStatConfig>(args).on != 0;
    return 0;
}

int CImageCaptureCore::CmdCaptureConfig(const sICCmdCaptureConfig& r) {
    sICSettings& s = m_settings;
    s.captureWidth = r.width;
    s.captureHeight = r.height;
    s.captureCrop = r.crop;
    s.captureExtra[0] = r.extra[0];
    s.captureExtra[1] = r.extra[1];
    s.captureConfigured = true;
    return 0;
}

int CImageCaptureCore::CmdInitExposureTimeSet(const sICCmdExposureTime& r) {
    m_settings.initExposureUs = r.time;
    return 0;
}

int CImageCaptureCore::CmdTestPatternConfig(const sICCmdTestPatternConfig& r) {
    if (!m_sensor)
        return 0;
    const bool on = r.on != 0;
    const uint16_t pattern = r.pattern;
    m_settings.testPattern = on ? int32_t{pattern} : int32_t{-1};
    // A sensor without test patterns is left as it is.
    if (m_sensor->TestPatternCountGet())
        m_sensor->TestPatternSet(pattern, on);
    return 0;
}

int CImageCaptureCore::CmdWarmStartupSet(const sICCmdWarmStartupSet& r) {
    m_settings.warmStart = r.warm != 0;
    return 0;
}

int CImageCaptureCore::CmdSifConfig(const sICCmdSensorInterfaceConfig& r) {
    // The sensor-interface format word: format, pack type, compand, compressed.
    const uint64_t word = CaptureFormatWordWith(m_settings.sifFormatWord, r.pixelFormat, r.packType,
                                                r.compand, r.lineInterleaved != 0);
    m_settings.sifFormatWord = word;
    // During a replay the host's word is the one its end puts back.
    if (m_liveFormatWord)
        m_liveFormatWord = word;
    // The board books the real-time traffic of the channel's sensor interface: lines of the
    // capture width at the bits each pixel takes in memory, one a sensor line. A channel the
    // board does not list has no interface to book.
    CSystemConfigurator* board = CSystemConfigurator::instance;
    const sConnectivity* wiring = board && CSystemConfigurator::HasChannel(m_channel)
                                      ? CSystemConfigurator::ConnectivitiesGet(m_channel)
                                      : nullptr;
    if (!m_sensor || !wiring || wiring->SIF == kNotWired)
        return 0;
    const uint32_t storedBits = CapturePack() == eFEPixelPackType::Unpacked
                                    ? (CaptureFormat() == eFEPixelFormat::Raw8 ? 8u : 16u)
                                    : CaptureBitDepth();
    // A sensor that gives no line time books nothing: the bandwidth is per microsecond of line.
    const float lineTimeUs = m_sensor->LineTimeGet();
    if (lineTimeUs > 0)
        board->RTDmaConfigure(m_channel, static_cast<uint32_t>(wiring->SIF),
                              CaptureOutputAsked().width, storedBits, lineTimeUs);
    return 0;
}

int CImageCaptureCore::CmdSetfileInfoSet(const sICCmdSetfileInfoSet& r) {
    m_settings.setfileVersion[0] = r.version[0];
    m_settings.setfileVersion[1] = r.version[1];
    return 0;
}

int CImageCaptureCore::CmdLSCTableSourceSet(const sICCmdLSCTableSourceSet& r) {
    m_settings.lscTableSource = r.source;
    return 0;
}

int CImageCaptureCore::CmdInitFrameRateSet(const sICCmdInitFrameRateSet& r) {
    m_settings.initFrameRate = r.rate;
    // The rate in force until the stream's start gives the sensor its own.
    if (!m_streaming)
        m_frameRate = m_settings.initFrameRate;
    // A time-of-flight sensor runs at its fake frame sync's rate, which this rate becomes.
    if (m_tof)
        TofFrameRateUpdate(r.rate);
    return 0;
}

int CImageCaptureCore::CmdSetImageOrientation(const sICCmdSetImageOrientation& r) {
    m_settings.imageOrientation = r.orientation;
    return 0;
}

int CImageCaptureCore::CmdPreviewStreamSet(const sICCmdPreviewStreamSet& r) {
    m_settings.previewStream = r.stream;
    return 0;
}

int CImageCaptureCore::CmdQudraFullResCaptureEnable(const sICCmdQudraFullResCaptureEnable& r) {
    m_settings.quadraFullCapture = r.mode;
    return 0;
}

int CImageCaptureCore::CmdStatsUseSlinForBLC(const sICCmdFlag& r) {
    m_settings.statsUseSlinForBLC = r.on != 0;
    return 0;
}

int CImageCaptureCore::CmdMultiCamFOVDeltaSet(const sICCmdMultiCamFOVDeltaSet& r) {
    const float a = r.x;
    const float b = r.y;
    if (a == 0 || b == 0)
        return -1;
    m_settings.fovDelta[0] = a / 1024;
    m_settings.fovDelta[1] = 1024 / a;
    m_settings.fovDelta[2] = b / 1024;
    m_settings.fovDelta[3] = 1024 / b;
    return 0;
}

void CImageCaptureCore::DeferRequest(size_t entry) {
    if (entry < m_deferredHeld.size())
        m_deferredHeld[entry] = CommandOwner().CmdHold();
}

CImageCaptureCore::sHeldCmd CImageCaptureCore::DeferredTake() {
    if (m_runningEntry >= m_deferredHeld.size())
        return {};
    return std::exchange(m_deferredHeld[m_runningEntry], {});
}

void CImageCaptureCore::DeferredRelease(int status) {
    if (sHeldCmd held = DeferredTake())
        CommandOwner().CmdRelease(held, status);
}

void CImageCaptureCore::DeferredRefuseAll() {
    for (sHeldCmd& held : m_deferredHeld)
        CommandOwner().CmdRelease(held, -1);
    m_commands.Flush();
}

int CImageCaptureCore::CmdCapturePrepare(int32_t, std::span<const uint8_t> args) {
    sHeldCmd held = DeferredTake();
    CapturePrepareTake(ICCmdRecordIn<kICCmdCapturePrepare>(args), held);
    return 0;
}

void CImageCaptureCore::CapturePrepareTake(const sICCmdCapturePrepare&, sHeldCmd& held) {
    // Its sender only waits for the commands before it to have run.
    CommandOwner().CmdRelease(held, 0);
}

void CImageCaptureCore::CapturePrepareWait(sHeldCmd& held) {
    for (sHeldCmd& slot : m_prepareWaiting)
        if (!slot) {
            slot = std::exchange(held, {});
            return;
        }
    CommandOwner().CmdRelease(held, 0);
}

void CImageCaptureCore::CapturePrepareRelease() {
    for (sHeldCmd& slot : m_prepareWaiting)
        CommandOwner().CmdRelease(slot, 0);
}

sAEMetaData CImageCaptureCore::ManualRecord() const {
    if (const sMetaData* meta = Meta(m_metaCurrent)) {
        // The exposure in force, as one frame's: no bracket goes with it.
        sAEMetaData record = meta->ae;
        record.bracketingActive = record.isFirstBracket = record.isLastBracket = 0;
        record.preBracket = record.focusMoveCopy = 0;
        record.bracketingMode = eAEBracketingMode::None;
        return record;
    }
    sAEMetaData record{};
    record.exposure = 1;
    record.analogGain = record.digitalGain = record.sensorDigitalGain = 256;
    record.hdrRatio = record.evMinusRatio = 256;
    record.biasAux = 0xDEADBEEF;
    return record;
}

namespace {

uint64_t TotalExposure(const sAEMetaData& r) {
    uint64_t total = uint64_t{r.exposure} * r.analogGain >> 8;
    total = total * r.digitalGain >> 8;
    total = total * r.sensorDigitalGain >> 8;
    return total * r.evMinusRatio >> 8;
}

}  // namespace

int CImageCaptureCore::CmdSDGCSet(const sICCmdGain& r) {
    return ManualGainSet(r.gain, true);
}

int CImageCaptureCore::CmdDGCSet(const sICCmdGain& r) {
    return ManualGainSet(r.gain, false);
}

bool CImageCaptureCore::ManualGainsHeld() const {
    return m_manualRules->gainsGiveWayToFlash && (FlashRequestActive() || !m_sensor);
}

int CImageCaptureCore::ManualGainSet(uint16_t gain, bool sensor) {
    // Without a sensor there is no exposure to split, as for the other manual values.
    if (!m_sensor || ManualGainsHeld())
        return 0;
    sAEMetaData record = ManualRecord();
    if (sensor) {
        record.sensorDigitalGain = gain;
        record.updateFlags = kAEUpdateSensorDigitalGain;
    } else {
        record.digitalGain = gain;
        record.updateFlags = kAEUpdateDigitalGain;
    }
    record.eit = TotalExposure(record);
    return AEUpdateSplitAndEnque(record) < 0 ? -1 : 0;
}

int CImageCaptureCore::CmdExposureGainSet(const sICCmdManualExposureGainSet& r) {
    const sICCmdManualExposureGain& e = r.exposure;
    // This exposure with a projector asks for the projector's own, from its specification.
    constexpr uint32_t kProjectorExposure = 51739;
    uint32_t us = e.exposure;
    if (us == kProjectorExposure && HasProjector()) {
        ProjectorSpec spec{};
        m_strobe->GetProjectorSpec(&spec);
        us = spec.calPatternWidth;
    }
    const uint16_t analogue = e.analogGain;
    const uint16_t sensorDigital = e.sensorDigitalGain;
    const uint16_t ispDigital = e.digitalGain;
    const uint32_t rate = e.frameRate;  // 8.8, 0 for none
    if (ManualValuesPending()) {
        // The values the next stream starts with.
        m_startExposureUs = us;
        // As given: below the sensor's least gain, the sensor's own gain code gives its least.
        m_startAnalogGain = analogue;
        m_startSensorDigitalGain = sensorDigital;
        m_startDigitalGain = ispDigital;
        m_startFrameRate = rate;
        if (m_streaming) {
            sICCmdManualExposureGain kept = e;
            kept.exposure = us;
            m_pendingGainAtFirstFrame = kept;
            m_pendingTimeAtFirstFrame = false;
        }
        return 0;
    }
    sICCmdManualExposureGain given = e;
    given.exposure = us;
    return ManualExposureGainApply(given);
}

int CImageCaptureCore::ManualExposureGainApply(const sICCmdManualExposureGain& e) {
    const uint32_t us = e.exposure;
    const uint16_t analogue = e.analogGain;
    const uint16_t sensorDigital = e.sensorDigitalGain;
    const uint16_t ispDigital = e.digitalGain;
    const uint32_t rate = e.frameRate;  // 8.8, 0 for none
    const uint32_t projector = e.projector;
    const sCImageSensorConfig* c = CurrentSensorConfig();
    if (FlashRequestActive() || !c || !c->lineLength)
        return 0;
    // The second exposure's window behind the first, by the rate the filter runs at.
    constexpr uint32_t kFastRate = 59;  // frames a second
    const uint32_t windowUs = (m_frameRate >> 8) >= kFastRate ? m_manualRules->fastSecondWindowUs
                                                              : m_manualRules->secondWindowUs;
    const uint32_t ticks = ExposureTicks(m_sensor->ClockGet(), us);
    const uint64_t frameUs = rate ? 256000000u / rate : 0;
    sAEMetaData record = ManualRecord();
    record.exposure = ticks;
    record.analogGain = analogue;
    record.sensorDigitalGain = sensorDigital;
    record.digitalGain = ispDigital;
    // A configuration with a second exposure reads it a quarter as long, at a fixed distance
    // behind the first, when the frame leaves room for it.
    const bool second = m_sensor->IsSifrOnGet(m_sensor->CurrentConfigGet()) &&
                        (!rate || uint64_t{us} + windowUs < frameUs);
    const float lineUs = m_sensor->LineTimeGet();
    record.sifrCapable = second;
    record.sifrEnabled = second ? 1 : 0;
    record.sifrExposure = second ? ticks / 4 : 0;
    record.sifrReadoutOffset =
        second && lineUs > 0 ? static_cast<uint32_t>(static_cast<float>(windowUs) / lineUs) : 0;
    record.sifrAnalogGain = second ? analogue : 0;
    record.sifrSensorDigitalGain = second ? sensorDigital : 0;
    record.sifrDigitalGain = second ? ispDigital : 0;
    record.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateDigitalGain |
                         kAEUpdateFrameLength | kAEUpdateSensorDigitalGain;
    const sExposureTiming timing{c->frameLength, c->lineLength, c->pixelClock, c->minFrameRate,
                                 c->maxFrameRate};
    const std::optional<uint32_t> lines =
        rate ? std::optional<uint32_t>(platform::SaturateCast<uint32_t>(uint64_t{c->pixelClock} *
                                                                        256 / rate / c->lineLength))
             : ManualFrameLength(timing, uint64_t{ticks} + record.sifrExposure);
    // A configuration without a slowest rate keeps the frame length in force.
    if (lines && *lines)
        record.vFrameSize = *lines;
    else
        record.updateFlags &= static_cast<uint16_t>(~kAEUpdateFrameLength);
    record.manualAux = projector;
    AdjustExposure(record, false);
    AdjustAEGains(record);
    record.eit = TotalExposure(record);
    return AEUpdateSplitAndEnque(record) < 0 ? -1 : 0;
}

// A manual exposure with the projector's mode for it: applied whether or not the stream runs,
// with no second exposure, and the mode goes to the projector with the exposure.
int CImageCaptureCore::CmdExposureGainProjectorSet(const sICCmdManualExposureGainProjectorSet& r) {
    const sICCmdManualExposureGain& e = r.exposure;
    m_startExposureUs = e.exposure;
    const sCImageSensorConfig* c = CurrentSensorConfig();
    if (!c || !c->lineLength || ManualGainsHeld())
        return 0;
    const uint32_t rate = e.frameRate;  // 8.8
    const uint32_t ticks = ExposureTicks(m_sensor->ClockGet(), e.exposure);
    sAEMetaData record = ManualRecord();
    record.exposure = ticks;
    record.analogGain = e.analogGain;
    record.sensorDigitalGain = e.sensorDigitalGain;
    record.digitalGain = e.digitalGain;
    record.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateDigitalGain |
                         kAEUpdateFrameLength | kAEUpdateSensorDigitalGain | kAEUpdateProjectorMode;
    const sExposureTiming timing{c->frameLength, c->lineLength, c->pixelClock, c->minFrameRate,
                                 c->maxFrameRate};
    const std::optional<uint32_t> lines =
        rate ? std::optional<uint32_t>(platform::SaturateCast<uint32_t>(uint64_t{c->pixelClock} *
                                                                        256 / rate / c->lineLength))
             : ManualFrameLength(timing, ticks);
    if (lines && *lines)
        record.vFrameSize = *lines;
    else
        record.updateFlags &= static_cast<uint16_t>(~kAEUpdateFrameLength);
    record.manualAux = e.projector;
    // Without a mode there is nothing for the projector to take: the exposure alone is applied.
    uAEIllumination illumination{};
    if (r.projector)
        std::memcpy(&illumination.projector.frame, r.projector, sizeof(ProjectorMode));
    else
        record.updateFlags &= static_cast<uint16_t>(~kAEUpdateProjectorMode);
    AdjustExposure(record, false);
    AdjustAEGains(record);
    record.eit = TotalExposure(record);
    return AEUpdateSplitAndEnque(record, &illumination) < 0 ? -1 : 0;
}

int CImageCaptureCore::CmdFrameRateSet(const sICCmdManualFrameRateSet& r) {
    const uint16_t rate = r.rate;  // 8.8
    const uint32_t mode = r.mode;
    const sMetaData* meta = Meta(m_metaCurrent);
    const sCImageSensorConfig* c = m_sensor && m_sensor->CurrentConfigGet() >= 0
                                       ? m_sensor->ConfigGet(m_sensor->CurrentConfigGet())
                                       : nullptr;
    // A rate of 0 would divide the frame length by it: refused, unless the generation takes it
    // as no rate at all. Without a configuration in force or a frame whose exposure the rate
    // would carry over, nothing is set: the sender hears so.
    if ((rate == 0 && !m_manualRules->zeroFrameRateTaken) || !c || !c->lineLength)
        return -1;
    // Between streams, where the generation keeps the host's rate apart, there is no frame to
    // update: the rate waits for the next start. A rate of 0 there asks for none, and the next
    // start takes the configuration's own rather than one asked for before.
    const bool waits = !meta && m_manualRules->hostFrameRateApart;
    if (!meta && !waits)
        return -1;
    if (mode == 0 && rate <= m_frameRate)
        return 0;
    if (waits) {
        m_frameRate = rate ? rate : FrameRateOf(c->pixelClock, c->frameLength, c->lineLength);
        m_hostFrameRate = rate;
        return 0;
    }
    sAEMetaData record = ManualRecord();
    const uint64_t byRate = rate ? uint64_t{c->frameLength} * c->maxFrameRate / rate : 0;
    const uint64_t byExposure = record.exposure / c->lineLength;
    const uint64_t lines = std::max({byRate, uint64_t{c->frameLength}, byExposure});
    record.vFrameSize = platform::SaturateCast<uint32_t>(lines);
    const uint64_t longest = lines > 4 ? (lines - 4) * c->lineLength : 0;
    record.exposure =
        platform::SaturateCast<uint32_t>(std::min<uint64_t>(record.exposure, longest));
    record.updateFlags =
        kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateDigitalGain | kAEUpdateFrameLength;
    // No rate asked for: the filter runs at the rate its new frame gives, which every frame
    // period is taken from, and the next stream at its configuration's own.
    m_frameRate = rate ? rate : FrameRateOf(c->pixelClock, record.vFrameSize, c->lineLength);
    if (m_manualRules->hostFrameRateApart)
        m_hostFrameRate = rate;
    else
        m_settings.initFrameRate = rate;
    return AEUpdateSplitAndEnque(record) < 0 ? -1 : 0;
}

// ---- Sensor queries
// ------------------------------------------------------------------------------

int CImageCaptureCore::CmdSensorDefectTableGet(int32_t, sICCmdSensorDefectTableGet& r) {
    sCImageSensorStaticDefecTableInfo* info = r.info;
    if (!m_sensor) {
        // No table and no entries: the host keeps neither a table nor a count of its own asking.
        if (info)
            *info = {};
        r.entries = 0;
        return 0;
    }
    uint32_t count = 0;
    const int status =
        m_sensor->StaticDefectTableGet(static_cast<int>(r.type), info, &count, r.data);
    r.entries = count;
    if (!r.toHardware || !info)
        return status;
    // The driver's table stays as the driver keeps it, so that a second request does not bin
    // coordinates that are binned already: the binned table is a copy of the filter's.
    DefectTableBinnedCopy(*info, m_binnedDefects);
    return status;
}

int CImageCaptureCore::CmdReplayPixelFormatGet(int32_t, sICCmdReplayPixelFormatGet& r) {
    const replay::sPixelFormat& p = m_replay->pixel;
    // Each result goes where the caller asked for it; a null pointer skips it.
    AnswerTo(r.format, p.format);
    AnswerTo(r.pack, p.pack);
    AnswerTo(r.companded, p.compressed);
    AnswerTo(r.expand, p.compand);
    return 0;
}

int CImageCaptureCore::CmdReplaySifDMAEn(int32_t, sICCmdFlag& r) {
    m_replay->sifDmaEnable = r.on != 0;
    return 0;
}

void CImageCaptureCore::SensorPowerOn() {
    if (CPowerSupply* power = CPowerSupply::instance) {
        power->TurnOnPower(m_channel, POWER_RAIL_ALL);
        power->WaitHWReady();
    }
    SensorPoweredSet(true);
}

void CImageCaptureCore::SensorPowerOff() {
    if (CPowerSupply* power = CPowerSupply::instance)
        power->TurnOffPower(m_channel, POWER_RAIL_ALL);
    SensorPoweredSet(false);
}

int CImageCaptureCore::CmdDeviceNVMGet(int32_t, sICCmdDeviceNVMGet& r) {
    r.length = DeviceNVMAccess(false, r.device, r.buffer, r.offset, r.length);
    return 0;
}

int CImageCaptureCore::CmdDeviceNVMReload(int32_t, sICCmdDeviceNVMReload& r) {
    // The host is told what was read again: nothing for an offset past the storage's end.
    r.length = DeviceNVMAccess(true, r.device, nullptr, r.offset, r.length);
    return 0;
}

uint32_t CImageCaptureCore::ModulePowerForCommand() {
    CPowerSupply* power = CPowerSupply::instance;
    // The strobe's and the photometer's rails come and go with their own users while the sensor
    // runs: only the sensor's rail says whether the module is up.
    if (!power || power->IsPowerOn(m_channel, POWER_RAIL_SENSOR))
        return 0;
    uint32_t off = 0;
    for (uint32_t kind = 0; kind < kPowerRailKindCount; kind++)
        if (!power->IsPowerOn(m_channel, static_cast<ePowerRail>(kind)))
            off |= PowerRailBit(static_cast<ePowerRail>(kind));
    power->TurnOnPower(m_channel, POWER_RAIL_ALL);
    power->WaitHWReady();
    return off;
}

void CImageCaptureCore::ModulePowerRestore(uint32_t rails) {
    CPowerSupply* power = CPowerSupply::instance;
    if (!power || rails == 0)
        return;
    constexpr uint32_t kEveryRail = (1u << kPowerRailKindCount) - 1;
    if (rails == kEveryRail) {
        power->TurnOffPower(m_channel, POWER_RAIL_ALL);
        return;
    }
    // A rail that was on before the command, such as the focus rail that a channel's stop
    // leaves on, stays on. The photometer's rail is left alone: where a board has one it is a
    // single supply for every module, which the flash machine cuts and gives back for whichever
    // channel flashes, so a module's record of it reading off says nothing of this command, and
    // switching it off here would cut it for the whole board with nothing to give it back. No
    // module's own word (`POWER_RAIL_ALL`, above and in the power-on) carries it.
    for (uint32_t kind = 0; kind < kPowerRailKindCount; kind++)
        if (kind != POWER_RAIL_QUINCE && (rails & PowerRailBit(static_cast<ePowerRail>(kind))))
            power->TurnOffPower(m_channel, static_cast<ePowerRail>(kind));
}

uint64_t CImageCaptureCore::DeviceNVMAccess(bool reload, uint32_t device, uint8_t* buffer,
                                            uint64_t offset, uint64_t size) {
    // The display light sensor's calibration storage is not attached here.
    static constexpr const char* kMissing[] = {
        "%s: There is no nonvolatile storage device",
        "%s: There is no nonvolatile storage serial number device",
        "%s: There is no nonvolatile storage color calibration device",
        "%s: There is no nonvolatile storage lens shading calibration device",
        "%s: There is no nonvolatile storage DPC device",
        "%s: There is no nonvolatile storage Display ALS Calibration device",
    };
    const auto error = [&](const char* format) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, format, Name());
    };
    const auto powered = [&](auto&& access) {
        const uint32_t rails = ModulePowerForCommand();
        access((rails & PowerRailBit(POWER_RAIL_SENSOR)) != 0);
        ModulePowerRestore(rails);
    };
    uint64_t read = 0;
    CNVStorageSection* section = nullptr;
    if (m_storageSections && device >= 5 && device <= 8) {
        CNVStorageSection* sections[] = {&m_storageSections->serial, &m_storageSections->color,
                                         &m_storageSections->lsc, &m_storageSections->dpc};
        section = sections[device - 5];
    }
    if (!reload && device == 4 && m_storage) {
        // The EEPROM: the read is cut to what lies past the offset.
        const uint64_t held = m_storage->SizeGet();
        const uint64_t length = offset < held ? std::min(size, held - offset) : 0;
        if (length && buffer)
            powered([&](bool) {
                if (m_storage->Read(static_cast<uint32_t>(offset), buffer,
                                    static_cast<size_t>(length)))
                    read = length;
            });
    } else if (!reload && section) {
        // A section's copy reads all that is asked or nothing.
        if (section->Read(static_cast<size_t>(offset), buffer, static_cast<size_t>(size)))
            read = size;
    } else if (!reload && (device == 10 || device == 11) && m_strobe) {
        // The strobe module's own memories: 10 the first component's, 11 the second's.
        if (buffer)
            powered([&](bool) {
                read = m_strobe->NVMDataGet(static_cast<eProjectorComponent>(device == 10 ? 1 : 0),
                                            static_cast<uint32_t>(offset), buffer,
                                            platform::SaturateCast<uint32_t>(size));
            });
    } else if (device != 0) {
        error(!reload && device >= 4 && device <= 9 ? kMissing[device - 4]
                                                    : "%s: There is no device");
    } else if (!m_sensor) {
        error("%s: There is no sensor");
    } else {
        powered([&](bool wasOff) {
            if (reload && wasOff)
                m_sensor->Reset();
            const uint32_t stored = m_sensor->NVMDataSizeGet();
            if (offset >= stored) {
                if (DbgLevelGet() >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "%s: Offset(%zu) is out of range, which is bigger than "
                                   "nvmDataSize(%u)\n",
                                   Name(), static_cast<size_t>(offset), stored);
            } else if (reload || buffer) {
                // The sensor copies no more than its storage holds past the offset.
                read =
                    m_sensor->NVMDataGet(static_cast<uint32_t>(offset), reload ? nullptr : buffer,
                                         platform::SaturateCast<uint32_t>(size), reload);
            }
        });
    }
    if (reload && device == 0 && HasProjector()) {
        CLogger::Print("%s: reload Shrike and Plover NVMs\n", Name());
        m_strobe->ReloadStrobeSN();
    }
    return read;
}

int CImageCaptureCore::CmdHwInfoGet(int32_t, sICCmdHwInfoGet& r) {
    sCICHwInfo* hw = r.info;
    if (!hw)
        return -1;
    *hw = {};
    if (!m_sensor)
        return 0;
    if (!m_moduleInfoRead) {
        m_sensor->ModuleInfoGet();
        CaptureTraceMark(FWMARK_EVENT_ModuleInfoGet);
        m_moduleInfoRead = true;
        // The filter's copy of the sensor's information was taken at the install, before this
        // read: the answer is the module as just read.
        std::memset(&m_sensorInfo, 0, sizeof m_sensorInfo);
        m_sensor->InfoGet(&m_sensorInfo);
    }
    // The host's fields from the sensor's information record. Some are the low part of a wider
    // field (the byte of a 16-bit identifier, the half of the 32-bit maximum gain), as the host
    // reads them.
    const sCImageSensorInfo& info = m_sensorInfo;
    const sCImageSensorModuleInfo& module = info.module;
    hw->moduleDate[0] = module.moduleYear;
    hw->moduleDate[1] = module.moduleWorkWeek;
    hw->moduleDate[2] = module.moduleDayofWeek;
    hw->moduleDate[3] = module.moduleIntegrator;
    hw->irFilterId = module.moduleIRFilterID;
    hw->lensId = module.moduleLensID;
    hw->actuatorDriverId = static_cast<uint8_t>(module.actuatorDriverId);
    hw->actuatorId = static_cast<uint8_t>(module.actuatorId);
    hw->sensorAddress = static_cast<uint8_t>(info.busAddress);
    hw->hostValueC = info.hostValueC;
    const sModuleColorCal& relative = module.colorCal[0];
    const sModuleColorCal& absolute = module.colorCal[1];
    const uint16_t relativeCal[] = {relative.rgA, relative.bgA, relative.rgD50, relative.bgD50};
    const uint16_t absoluteCal[] = {absolute.rgA, absolute.bgA, absolute.rgD50, absolute.bgD50};
    std::copy(std::begin(relativeCal), std::end(relativeCal), hw->relativeColorCal);
    std::copy(std::begin(absoluteCal), std::end(absoluteCal), hw->absColorCal);
    hw->colorCalKind = module.colorCalKind;
    hw->focusMinimum = module.focusInfinityLimit;
    hw->focusMaximum = module.focusMacroLimit;
    hw->focusThirdWord = module.focusThirdWord;
    hw->firstPixel = static_cast<uint32_t>(info.firstPixel);
    hw->maxAnalogGain = static_cast<uint16_t>(info.maxAnalogGain);
    hw->maxFrameTime = info.maxFrameTime;
    hw->hostValueE = info.hostValueE;
    static_assert(sizeof hw->buildIdentification == sizeof module.buildIdentification);
    std::memcpy(hw->buildIdentification, module.buildIdentification,
                sizeof hw->buildIdentification);
    hw->moduleBuild = module.moduleBuild;
    static_assert(sizeof hw->moduleSerialNumber == sizeof module.moduleSerialNumString);
    std::memcpy(hw->moduleSerialNumber, module.moduleSerialNumString,
                sizeof hw->moduleSerialNumber);
    hw->sensorVersion = module.sensorVersion;
    hw->process = module.process;
    hw->hostValueD = info.hostValueD;
    static_assert(sizeof hw->dualColorReCal == sizeof module.dualColorReCal);
    std::memcpy(hw->dualColorReCal, module.dualColorReCal, sizeof hw->dualColorReCal);
    // The host's module byte is the information record's byte 157: in this record, the second
    // byte of the focus sensitivity.
    static_assert(offsetof(sCImageSensorInfo, module.focusSensitivity) + 1 == 157);
    hw->moduleByte = std::bit_cast<std::array<uint8_t, 4>>(module.focusSensitivity)[1];
    hw->sensorPresent = 1;
    hw->infoValid = 1;
    hw->sensorModel = m_sensor->IDGet();
    hw->sensorHwWord = m_sensor->HwInfoWordGet();
    hw->sensorStorageSize = m_sensor->NVMDataSizeGet();
    hw->configCount = static_cast<uint32_t>(m_sensor->ConfigCountGet());
    hw->mipiFreqCount = static_cast<int32_t>(m_sensor->MipiFreqCountGet());
    hw->pixFreqCount = static_cast<int32_t>(m_sensor->PixFreqCountGet());
    hw->sensorKind = static_cast<uint8_t>(m_sensorType);
    if (const sSplitPDConfig* pd = m_sensor->GetSplitPDConfig(); pd && pd->supported) {
        hw->splitPDSize = pd->capacity;
        hw->splitPDLineAlign = pd->paddedLineBytes;
    }
    if (m_focusDevice) {
        // Bit 1 the actuator's position system, bit 2 its inner loop.
        hw->focusFlags = 1u | (m_focusDevice->ApsAvailable() ? 2u : 0u) |
                         (m_focusDevice->ApsInnerLoopAvailable() ? 4u : 0u);
        hw->focusAddress = static_cast<uint8_t>(m_focusDevice->DeviceIdGet());
        hw->focusId = m_focusDevice->IDGet();
        hw->focusStorageSize = m_focusDevice->DataSizeGet();
    }
    hw->stabiliserPresent = m_oisDevice != nullptr;
    if (m_strobe) {
        hw->strobePresent = 1;
        hw->strobeAddress = static_cast<uint8_t>(m_strobe->DeviceIdGet());
        hw->strobeId = m_strobe->IDGet();
        hw->strobeStorageSize = m_strobe->DataSizeGet();
        // The request's flag asks for the strobe's serial number too.
        if (r.refresh)
            m_strobe->GetSerialNumberString(hw->strobeSerial, sizeof hw->strobeSerial);
        ProjectorStateGet(hw->projectorState);
        m_strobe->DurationGet(&hw->strobeDurations[0], &hw->strobeDurations[1]);
    }
    return 0;
}

int CImageCaptureCore::CmdNVStorageInfoGet(int32_t, sICCmdNVStorageInfoGet& r) {
    // The module's EEPROM and the sections read from it; each storage names itself by its
    // current bank and its bank count.
    sCICNVStorageInfo info{};
    if (m_storage) {
        info.entries[0] = {{static_cast<uint8_t>(m_storage->CurrentBank()),
                            static_cast<uint8_t>(m_storage->BankCount())},
                           1,
                           0,
                           0};
    }
    if (m_storageSections) {
        CNVStorageSection* sections[] = {&m_storageSections->serial, &m_storageSections->color,
                                         &m_storageSections->lsc, &m_storageSections->dpc};
        for (size_t i = 0; i < std::size(sections); i++) {
            CNVStorageSection& s = *sections[i];
            info.entries[1 + i] = {{static_cast<uint8_t>(s.CurrentBank()),
                                    static_cast<uint8_t>(CNVStorageSection::kBankCount)},
                                   static_cast<uint8_t>(s.Validate() ? 1 : 0),
                                   0,
                                   static_cast<uint32_t>(s.GetSize())};
        }
    }
    // No module here carries the display light sensor's calibration storage: its entry stays 0.
    return AnswerTo(r.info, info) ? 0 : -1;
}

int CImageCaptureCore::CmdPowerSupplyInfoGet(int32_t, sICCmdPowerSupplyInfoGet& r) {
    sCICPowerSupplyInfo* out = r.info;
    if (!out)
        return -1;
    CPowerSupply* power = CPowerSupply::instance;
    if (!power) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: Cannot get power supply info. Exist?\n", Name());
        return 0;
    }
    sPowerSupplyMeasurements record{};
    record.request = out->request ? out->request : sPowerSupplyMeasurements::kPrintGpioOverview;
    power->GetState(&out->state);
    if (power->MeasurementsReadGet(&record)) {
        std::memcpy(out->values, record.values, sizeof(out->values));
        power->GetState(&out->state);
    }
    return 0;
}

int CImageCaptureCore::CmdSensorPower(int32_t id, sICCmdNone&) {
    // In any streaming state: the host decides when the sensor may lose its supply.
    if (id == 162)
        SensorPowerOn();
    else
        SensorPowerOff();
    return 0;
}

// The host may write over the bus only to the sensor of this camera.
int CImageCaptureCore::CmdDevAccessAllowed(int32_t, sICCmdDevAccessAllowed& r) {
    const bool allowed = m_sensor && r.device == m_sensor->I2CAddressGet();
    r.allowed = allowed ? 1 : 0;
    return 0;
}

int CImageCaptureCore::CmdWaitDeviceReady(int32_t, sICCmdDevice& r) {
    // The sensor is ready once the capture-data start has configured the front end for it.
    if (r.device == 0 && m_sensor && m_capturePrep == kICPrepStarted) {
        if (!m_readyHeld)
            m_readyHeld = CommandOwner().CmdHold();
        return 0;
    }
    return 0;
}

int CImageCaptureCore::CmdConfigurationGet(int32_t, sICCmdConfigurationGet& get) {
    sCICConfigurationGet* out = get.config;
    if (!out)
        return -1;
    sCICConfigurationGet r{};
    const auto c = static_cast<int>(get.index);
    const auto x = static_cast<int32_t>(get.contextSwitch);
    // The host names the configuration: one the sensor lacks is refused.
    if (m_sensor && (c < 0 || static_cast<size_t>(c) >= m_sensor->ConfigCountGet()))
        return -1;
    const sCImageSensorConfig* cfg =
        m_sensor ? m_sensor->ContextSensorConfigGet(c, static_cast<eContextSwitchConfiguration>(x))
                 : nullptr;
    if (!cfg && m_sensor)
        cfg = m_sensor->ConfigGet(c);
    if (!m_sensor || !cfg) {
        std::memcpy(out, &r, kCICConfigurationGetBytes);
        return 0;
    }
    const CImageSensor& s = *m_sensor;
    const uint32_t context = s.ContextSwitchConfigGet(c);
    const int other = x != 0 && x != -1 && context != 0xFFFF ? static_cast<int>(context) : c;
    const auto region = [&](uint32_t(&to)[4]) {
        sBTRect rect{};
        s.ImageDataRegionGet(c, &rect);
        to[0] = static_cast<uint32_t>(rect.x);
        to[1] = static_cast<uint32_t>(rect.y);
        to[2] = rect.width;
        to[3] = rect.height;
    };
    region(r.imageRegionFirst);
    r.lineLength = cfg->lineLength;
    r.frameLength = cfg->frameLength;
    r.clock = r.clockAgain = cfg->pixelClock;
    r.width = r.outputWidth = cfg->width;
    r.height = r.outputHeight = cfg->height;
    r.binning = static_cast<uint16_t>(cfg->binW | cfg->binH << 8);
    r.infoWord = s.ConfigInfoWordGet();
    r.scaleFactor = cfg->scaleFactor;
    r.blackLevel = cfg->blackLevel;
    r.maxFrameRate = cfg->maxFrameRate;
    r.minFrameRate = cfg->minFrameRate;
    r.readoutOffset = uint32_t{cfg->readoutOffsetX} | uint32_t{cfg->readoutOffsetY} << 16;
    r.contextSwitch = static_cast<uint16_t>(context);
    r.clockWord = cfg->clockWord;
    r.pixelFormat = static_cast<uint32_t>(cfg->pixelFormat);
    r.pixelMax = s.PixelMaxValueGet(other);
    r.hdr = s.IsHDRConfiguration(c);
    r.nonQuadra = s.IsNonQudraConfiguration(c);
    r.minExposure = GetMinExposure(static_cast<uint32_t>(other));
    r.maxExposure = GetMaxExposure(static_cast<uint32_t>(other));
    r.nonImageDataMax = s.NonImageDataMaxSizeGet(other);
    r.configFlag = s.ConfigFlagGet(other);
    uint32_t h = 0, v = 0;
    size_t tw = 0, th = 0;
    s.ThumbnailGet(other, &h, &v, &tw, &th);
    r.thumbnailWidth = tw;
    r.thumbnailHeight = th;
    // Platform 0xC4 streams its phase pixels in the sensor's vertical mode.
    const bool vertical = CEnvironment::instance && CEnvironment::instance->PlatformId() == 0xC4;
    const uint64_t phasePixels = s.PhasePixelMaxCountGet(vertical);
    r.phasePixelBytes = (phasePixels * 8 + 15) & ~uint64_t{15};
    r.sifr = s.IsSifrOnGet(c);
    r.sifrBinning = s.SifrBinningFactorGet(c) != 0;
    r.lineMargin = r.lineMarginAgain = s.ExposureMarginLinesGet();
    if (const sSplitPDConfig* split = s.GetSplitPDConfig(); split && split->supported) {
        r.splitPD = 1;
        r.splitPDConfigured = split->configured;
        r.splitPDWidth = split->width;
        r.splitPDHeight2 = split->height * 2;
        r.splitPDPaddedLineBytes = split->paddedLineBytes;
        r.splitPDSize = split->size;
        r.splitPDPacketSize = split->packetSize;
        r.splitPDLineLength = static_cast<uint16_t>(s.TotalHSizeSPDGet());
    }
    r.frameSizeStep = static_cast<uint8_t>(s.FrameSizeQuery(1, true));
    r.sifrHeightOffset = static_cast<uint8_t>(s.OffsetForSifrRDHeightGet());
    r.sifrReadoutOffset = s.SifrReadoutOffsetQuery(1);
    r.fineIntegration = s.FineIntegrationGet(c);
    r.splitPDIntegrationLoss = s.GetCITLossForSPD(c);
    region(r.imageRegion);
    std::memcpy(out, &r, kCICConfigurationGetBytes);
    return 0;
}

int CImageCaptureCore::CmdSensorPerModuleLSCInfoGet(int32_t, sICCmdSensorPerModuleLSCInfoGet& r) {
    if (!m_sensor) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: There is no sensor", Name());
        return -1;
    }
    if (!r.present || !r.version || !r.size)
        return -1;
    m_sensor->PerModuleLSCInfoGet(r.present, r.version, r.size);
    return 0;
}

int CImageCaptureCore::CmdSensorPerModuleLSCGet(int32_t, sICCmdSensorPerModuleLSCGet& r) {
    if (!m_sensor) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: There is no sensor", Name());
        return -1;
    }
    if (!r.width || !r.height || !r.gains || !r.centre)
        return -1;
    m_sensor->PerModuleLSCGet(r.width, r.height, r.gains, r.centre);
    return 0;
}

int CImageCaptureCore::CmdPDAFInfoGet(int32_t, sICCmdPDAFInfoGet& r) {
    // Without a sensor the description is empty.
    if (!m_sensor) {
        std::memset(r.sensor, 0, sizeof(r.sensor));
        return 0;
    }
    // The configuration asked, or the one in force; the record is answered in the frame.
    const int config = r.config >= 0 ? r.config : m_configIndex;
    if (static_cast<size_t>(config) >= m_sensor->ConfigCountGet())
        return -1;
    PDAF::Sensor sensor{};
    static_assert(sizeof(sensor) == sizeof(r.sensor));
    m_sensor->PDAFInfoGet(config, &sensor);
    std::memcpy(r.sensor, &sensor, sizeof(r.sensor));
    return 0;
}

int CImageCaptureCore::CmdCreateNewConfig(int32_t, sICCmdCreateNewConfig& r) {
    if (!m_sensor)
        return -1;
    return m_sensor->CreateNewConfig(r.base, r.width, r.height, r.outputWidth, r.outputHeight);
}

// The projector's state for the host: from its module's status word, or for the emitter whether
// it is safe to run.
void CImageCaptureCore::ProjectorStateGet(uint32_t (&state)[2]) const {
    state[0] = state[1] = 0;
    if (TofLaserGet()) {
        constexpr auto kEmitterSafety = static_cast<eProjectorComponent>(3);
        state[0] = m_strobe->GetProjectorStatus(kEmitterSafety, true) == 1 ? 1 : 0;
        return;
    }
    if (!HasProjector())
        return;
    constexpr auto kModule = static_cast<eProjectorComponent>(1);
    const int status = m_strobe->GetProjectorStatus(kModule, false);
    if (status < 0 || (status & 0x6) == 0)
        return;
    if ((status & 0xC) == 0xC) {
        state[1] = 2;
    } else {
        state[0] = 1;
        state[1] = 1;
    }
}

// The emitter's power supply checks its own configuration, with the rails on for the call.
int CImageCaptureCore::CmdPowerSupplyValidateConfig(int32_t, sICCmdValidateConfig& r) {
    r.result = 0;
    CPowerSupply* power = CPowerSupply::instance;
    if (!TofLaserGet() || !power)
        return 0;
    bool sensorWasOn = false, strobeWasOn = false;
    power->TurnOnRailTemporarily(&sensorWasOn, m_channel, POWER_RAIL_SENSOR);
    power->TurnOnRailTemporarily(&strobeWasOn, m_channel, POWER_RAIL_STROBE);
    r.result = power->ValidateConfig();
    power->RestoreTemporaryRailState(strobeWasOn, m_channel, POWER_RAIL_STROBE);
    power->RestoreTemporaryRailState(sensorWasOn, m_channel, POWER_RAIL_SENSOR);
    return 0;
}

// The sensor checks its own registers, so its rail is on for the call even when the module is
// off, and left as it was afterwards.
int CImageCaptureCore::CmdSensorValidateConfig(int32_t, sICCmdValidateConfig& r) {
    r.result = 0;
    if (!m_sensor)
        return 0;
    CPowerSupply* power = CPowerSupply::instance;
    bool wasOn = false;
    if (power)
        power->TurnOnRailTemporarily(&wasOn, m_channel, POWER_RAIL_SENSOR);
    r.result = static_cast<uint32_t>(m_sensor->ValidateConfig());
    if (power)
        power->RestoreTemporaryRailState(wasOn, m_channel, POWER_RAIL_SENSOR);
    return 0;
}
