#pragma once

// The interface through which other tasks drive a camera channel's capture filter. Nearly every
// operation is a poster: it fills its command's record (capture_command_records.h) from its
// arguments, posts it to the filter's task with Post and waits until the command has run. The
// filter's answer comes back as the operation's result (0 for success) and, where the command has
// one, as a reply written into the frame. Each channel argument is absolute: the object serves
// `channelCount` channels from `firstChannel`.
//
// Both capture generations derive from it. The derived class runs the task (Run).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/abi/geometry.h"
#include "camera/abi/pixel_formats.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/capture/capture_command_records.h"
#include "camera/capture/capture_commands.h"
#include "camera/capture/data/debug_entry_settings.h"
#include "camera/capture/motion_link.h"
#include "camera/records/sCaptureFormat.h"
#include "kfx/core/CFilter.h"

class CAutoFocusDevice;
class CBuffer;
class CImageSensor;
class CStrobeDriver;
class COisDevice;

// The records that travel by pointer or by copy. Their fields belong to the command handlers;
// the interface fixes only how many bytes travel and where.
struct sAWBReflowParam;
struct sCICAgileFreqArrayTotal;
struct sCICCaptureNowOptions;
struct sCICChargePumpFreq;
struct sCICCmdDistortionData;
struct sCICCmdDistortionInfo;
struct sCICCmdSensorCurrentChargePumpFreqSet;
struct sCICCmdSensorCurrentMipiFreqSet;
struct sCICCmdSensorCurrentPixFreqSet;
struct sCICConfigurationGet;
struct sCICCurrCfgChargePumpTotal;
struct sCICCurrCfgMIPITotal;
struct sCICCurrentAgileFreqArray;
struct sCICCurrentChargePump;
struct sCICCurrentMipi;
struct sCICCurrentPix;
struct sCICFlashParam;
struct sCICFocusConfig;
struct sCICFocusSoftLandingConfig;
struct sCICHwInfo;
struct sCICInfo;
struct sCICLpdpFreq;
struct sCICMipiFreq;
struct sCICNVStorageInfo;
struct sCICOisStatus;
struct sCICPixFreq;
struct sCICPowerSupplyInfo;
struct sCICProjectorTemp;
struct sCICSensorFrameCnt;
struct sCICSensorInfo;
struct sCICSensorTemp;
struct sCImageSensorStaticDefecTableInfo;
struct sCIspCmdChCameraAgileFreqArraySet;
struct sCIspCmdChSensorFPDCGet;
struct sCIspMultiCamSlaveConfig;
struct sCIspStaticDPCData;
struct sCIspTofBankCommandParams;
struct sCIspTofBankXyShiftParams;
struct sCIspTofFrameConfig;
struct sCIspTofFrameSequences;
struct sCIspTofGlobalConfig;
struct sCameraCalibrationData;
struct sExternalFlashParams;
struct sMultiCamZoomCmdParam;
struct sProjectorUsage;
struct sSensorNoiseModel;
struct sZoomParam;
struct ProjectorMode;

// Four-byte selectors whose values the command handlers define.
enum eBankOpMode : uint32_t;
enum eCICDevice : uint32_t;
enum eCICErrorSource : uint32_t;
enum eCICManualFrameRateMode : uint32_t;
enum eCICQudraFullCaptureMode : uint32_t;
enum eCICStillCapturePrepareType : uint32_t;
enum ePreviewStreamSel : uint32_t;
enum eReplayInputOption : uint32_t;

// The processing windows that a size command sets (command 99): the three back-end outputs'
// crops and sizes, the extra output, and the YCC and fourth windows.
enum eProcWindow : uint32_t {
    kProcWindowOutput0 = 1,  // 2, 3: outputs 1 and 2
    kProcWindowExtraOutput = 4,
    kProcWindowYCC = 5,
    kProcWindowFourth = 6,
};

// An output size as the size command takes it.
struct sRectSize {
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(sRectSize) == 8);

// Posts a capture command to `target`'s task: the argument block (the channel and the
// execute-now byte, as the command's row says), then `bytes` of `record`. Waits at most `timeout`
// ticks (as CIOObject::Cmd); once the command has run, its frame's record is copied to `reply`
// when one is given. The post's failure, else the handler's status.
int ICCmdPostFrame(CIOObject& target, const sICCmdRow& row, uint64_t channel, bool executeNow,
                   const void* record, size_t bytes, void* reply, int timeout);

// Posts command `Id` with its record. `executeNow` counts only for a command whose caller may
// defer it; the others always run at once or do not read it. `reply` may be `&record`.
template <int32_t Id>
int ICCmdPost(CIOObject& target, uint64_t channel, const ICCmdRecord<Id>& record,
              ICCmdRecord<Id>* reply = nullptr, bool executeNow = true,
              int timeout = kfx::os::kWaitForever) {
    static_assert(ICCmdRecordSound<Id>(), "a row, and a record that fills its frame");
    static_assert(ICCmdHasChannel(Id));
    constexpr const sICCmdRow* row = ICCmdRowFind(Id);
    return ICCmdPostFrame(target, *row, channel, executeNow, &record,
                          kICCmdRecordBytes<ICCmdRecord<Id>>, reply, timeout);
}

class CICBase : public CMultiFilter {
public:
    static constexpr size_t kInputsPerPort = 12;
    static constexpr size_t kOutputsPerPort = 14;
    static constexpr size_t kUBFramePropertiesMax = 12;

    CICBase(const char* name, CObject* parent, int priority, uint64_t firstChannel,
            uint64_t channelCount, int lastPoolIndex);
    ~CICBase() override = default;

    // Spawns the filter's task; posters must not be called before.
    virtual int Run() = 0;

    uint64_t FirstChannel() const { return m_firstChannel; }
    uint64_t ChannelCount() const { return m_channelCount; }
    int LastPoolIndex() const { return m_lastPoolIndex; }
    bool SelfManaged() const { return m_selfManaged; }
    bool SensorPowered() const { return m_sensorPowered; }

    // Starts the object, then every channel it serves; stops the channels before the object.
    int Start() override;
    int Stop() override;
    void Info() const override;

    // Channel-relative forwards to the multi-filter.
    virtual int BindInput(uint64_t channel, uint64_t port, uint64_t input, CPipe* pipe);
    virtual int BindOutput(uint64_t channel, uint64_t port, uint64_t output, CPipe* pipe);
    virtual int BindBufferPool(uint64_t channel, uint64_t port, uint64_t pool,
                               CBufferPool* bufferPool);
    virtual int ChannelStart(uint64_t channel);
    virtual int ChannelStop(uint64_t channel, int timeout);

    virtual int PropertyWrite(uint64_t channel, uint32_t property, uint32_t value);
    // `*value` travels to the handler and is overwritten only when the command succeeded.
    virtual int PropertyRead(uint64_t channel, uint32_t property, uint32_t* value);
    virtual void DMAInfo(unsigned long) const {}
    virtual CImageSensor* ImageSensorGet() { return nullptr; }
    // The channel's discovered lens actuators, which the lens controller drives.
    virtual CAutoFocusDevice* FocusDeviceGet() { return nullptr; }
    virtual COisDevice* OisDeviceGet() { return nullptr; }
    // The handle of the filter's own focus movement, for a filter that moves its lens itself:
    // the lens controller then makes the channel no focus-movement driver of its own. Null for a
    // filter that leaves its focus moves to the lens controller.
    virtual void* FocusMovementHandleGet() { return nullptr; }
    // The channel's strobe driver (its projector or emitter), once found.
    virtual CStrobeDriver* StrobeDeviceGet() { return nullptr; }
    virtual void SensorPoweredSet(bool powered) { m_sensorPowered = powered; }
    virtual void ChannelReset() {}

    int StreamingStart(uint64_t channel);
    // Waits at most `timeout` ticks (0: not at all). A late stop still runs.
    int CaptureStop(uint64_t channel, int32_t timeout);
    // Queues the command and returns; a channel start posts it once.
    int PostStreamingStart(uint64_t channel);

    // The posters, each commented with its command id. Unnamed arguments are the fields of the
    // command's record, in its order.
    int Reset(uint64_t channel, bool executeNow);  // 1
    int ConfigurationGet(uint64_t channel, uint32_t, sCICConfigurationGet*,
                         eContextSwitchConfiguration);                  // 2
    int ConfigurationCurrentGet(uint64_t channel, uint32_t*);           // 3
    int ConfigurationSet(uint64_t channel, uint32_t, bool executeNow);  // 4
    int CaptureConfig(uint64_t channel, uint16_t, uint16_t, const sBTRect*, uint16_t, uint16_t,
                      bool executeNow);                                                  // 6
    int CaptureStart(uint64_t channel);                                                  // 7
    int FocusPositionSet(uint64_t channel, uint32_t, uint16_t, bool executeNow);         // 10
    int FocusStepSizeSet(uint64_t channel, uint16_t, bool executeNow);                   // 11
    int FocusLimitsSet(uint64_t channel, uint16_t, uint16_t, bool executeNow);           // 12
    int FocusConfigGet(uint64_t channel, sCICFocusConfig*);                              // 13
    int FocusSoftLandingConfigSet(uint64_t channel, const sCICFocusSoftLandingConfig*);  // 14
    int FocusSoftLandingConfigGet(uint64_t channel, sCICFocusSoftLandingConfig*);        // 15
    int StreamingModeSet(uint64_t channel, eStreamingMode, bool executeNow);             // 16
    int StreamingModeGet(uint64_t channel, eStreamingMode*, bool executeNow);            // 17
    int ManualExposureTimeSet(uint64_t channel, uint32_t, bool executeNow);              // 18
    int RecordPoolAvailableGet(uint64_t channel, bool* available);                       // 19
    int InitExposureTimeSet(uint64_t channel, uint32_t, bool executeNow);                // 20
    int ManualAnalogGainSet(uint64_t channel, uint16_t, bool executeNow);                // 21
    int ManualSensorDigitalGainSet(uint64_t channel, uint16_t, bool executeNow);         // 22
    int ManualDigitalGainSet(uint64_t channel, uint16_t, bool executeNow);               // 23
    int ManualFrameRateSet(uint64_t channel, uint16_t, eCICManualFrameRateMode,
                           bool executeNow);                                        // 24
    int TestPatternConfig(uint64_t channel, uint16_t, uint16_t, bool executeNow);   // 25
    int HwInfoGet(uint64_t channel, sCICHwInfo*, bool);                             // 26
    int InfoGet(uint64_t channel, sCICInfo*);                                       // 27
    int DeviceNVMGet(uint64_t channel, eCICDevice, uint8_t*, uint32_t, uint32_t*);  // 28
    int DeviceNVMReload(uint64_t channel, eCICDevice, uint64_t, uint64_t);          // 29
    int WarmStartupSet(uint64_t channel, bool, bool executeNow);                    // 30
    // A raw transfer on the module's bus, through the filter's task: the record's `failed` says
    // whether it completed.
    int BusRead(uint64_t channel, sICCmdBusAccess* transfer);                                  // 31
    int BusWrite(uint64_t channel, sICCmdBusAccess* transfer);                                 // 32
    int LEDTorchSet(uint64_t channel, uint32_t);                                               // 33
    int LEDIndicatorSet(uint64_t channel, uint8_t, uint8_t, uint8_t);                          // 34
    int LEDTurnOff(uint64_t channel);                                                          // 35
    int DoFlash(uint64_t channel, const sCICFlashParam*);                                      // 36
    int StrobeNTCStatusGet(uint64_t channel, uint8_t*);                                        // 37
    int StrobeNTCStatusGetEnable(uint64_t channel, bool);                                      // 38
    int LEDParmsSet(uint64_t channel, uint16_t, uint16_t);                                     // 39
    int SensorCustomSettingsSet(uint64_t channel, uint16_t, const uint16_t*, const uint8_t*);  // 40
    int SensorTemperatureGet(uint64_t channel, sCICSensorTemp*);                               // 41
    int SensorFrameCntGet(uint64_t channel, sCICSensorFrameCnt*);                              // 42
    int SensorInterfaceConfig(uint64_t channel, eFEPixelFormat, eFEPixelPackType, bool,
                              bool);                           // 43
    int ISPConfigured(uint64_t channel, bool);                 // 45
    int SetfileInfoSet(uint64_t channel, uint32_t, uint32_t);  // 46
    int SensorDefectTableGet(uint64_t channel, uint32_t, sCImageSensorStaticDefecTableInfo*,
                             uint32_t*, sCIspStaticDPCData*, bool);                         // 47
    int SensorCurrentMipiFreqGet(uint64_t channel, sCICCurrentMipi*);                       // 48
    int SensorMipiFrequencyGet(uint64_t channel, sCICMipiFreq*, uint32_t);                  // 49
    int SensorMipiFreqSet(uint64_t channel, sCICCmdSensorCurrentMipiFreqSet*);              // 50
    int SensorCurrentMipiFrequencyTotalGet(uint64_t channel, sCICCurrCfgMIPITotal*);        // 51
    int SensorCurrentChargePumpFreqGet(uint64_t channel, sCICCurrentChargePump*);           // 52
    int SensorChargePumpFrequencyGet(uint64_t channel, sCICChargePumpFreq*, uint32_t);      // 53
    int SensorChargePumpFreqSet(uint64_t channel, sCICCmdSensorCurrentChargePumpFreqSet*);  // 54
    int SensorCurrentChargePumpFrequencyTotalGet(uint64_t channel,
                                                 sCICCurrCfgChargePumpTotal*);                 // 55
    int SensorCurrentAgileFreqArrayGet(uint64_t channel, sCICCurrentAgileFreqArray*);          // 56
    int SensorCurrentAgileFreqArraySet(uint64_t channel, sCIspCmdChCameraAgileFreqArraySet*);  // 57
    int SensorAgileFreqArrayTotalGet(uint64_t channel, sCICAgileFreqArrayTotal*);              // 58
    int SensorChareterizationSet(uint64_t channel, uint8_t, const sSensorNoiseModel*);         // 60
    int ISOChareterizationSet(uint64_t channel, uint8_t, uint32_t, uint32_t);                  // 61
    int ISOBaseGet(uint64_t channel, uint32_t, uint32_t*);                                     // 62
    int LSCTableSourceSet(uint64_t channel, uint8_t);                                          // 63
    int SensorPerModuleLSCInfoGet(uint64_t channel, uint8_t*, uint8_t*, uint16_t*);            // 64
    int SensorPerModuleLSCGet(uint64_t channel, uint8_t*, uint8_t*, float*, float*);           // 65
    int SensorCurrentPixFreqGet(uint64_t channel, sCICCurrentPix*);                            // 66
    int SensorPixFrequencyGet(uint64_t channel, sCICPixFreq*, uint32_t);                       // 67
    int SensorPixFreqSet(uint64_t channel, sCICCmdSensorCurrentPixFreqSet*);                   // 68
    int ErrorCountGet(uint64_t channel, eCICErrorSource, uint32_t*);                           // 69
    int DeviceReset(uint64_t channel, eCICDevice);                                             // 70
    int SensorBLCUpdateSuspend(uint64_t channel);                                              // 71
    int SensorBLCUpdateResume(uint64_t channel);                                               // 72
    int DynamicBLCEnable(uint64_t channel, bool);                                              // 73
    int DynamicBLCConfig(uint64_t channel, bool, uint8_t);                                     // 74
    int SensorBLCReadEnable(uint64_t channel, bool);                                           // 75
    int SensorInstall(uint64_t channel, uint32_t, CImageSensor*);                              // 76
    int SensorPublicKey(uint64_t channel, bool, uint8_t*, uint32_t*, uint64_t, uint8_t*,
                        uint32_t);                                           // 77
    int SensorFPDCGet(uint64_t channel, sCIspCmdChSensorFPDCGet*);           // 78
    int LEDTorchManualSet(uint64_t channel, uint16_t);                       // 79
    int LEDTorchColorModeSet(uint64_t channel, uint8_t, uint16_t);           // 80
    int LEDTorchCurrentsGet(uint64_t channel, uint16_t*, uint16_t*);         // 81
    int HighFPSAFConfig(uint64_t channel, bool);                             // 82
    int HighFPSAFRestoreAEEnable(uint64_t channel, bool);                    // 83
    int SensorHdrRatioSet(uint64_t channel, uint16_t);                       // 84
    int SensorBinningModeSet(uint64_t channel, eImageSensorBinningType);     // 85
    int SensorBinningModeSupportGet(uint64_t channel, uint32_t, uint32_t*);  // 86
    int MetaDataNVMEnable(uint64_t channel, bool);                           // 87
    int MetaDataSizeGet(uint64_t channel);                                   // 88
    int InitFrameRateSet(uint64_t channel, uint32_t);                        // 89
    int RegisterBankOpModeSet(uint64_t channel, eBankOpMode);                // 92
    int ManualExposureGainSet(uint64_t channel, uint32_t, uint16_t, uint16_t, uint16_t, uint32_t,
                              uint32_t, bool executeNow);  // 93
    int ManualExposureGainProjectorSet(uint64_t channel, uint32_t, uint16_t, uint16_t, uint16_t,
                                       uint32_t, ProjectorMode*, uint32_t, bool executeNow);  // 94
    int Zoom1xFESCropSet(uint64_t channel, sBTRect*);                                         // 95
    int ZoomUpdate(uint64_t channel, sZoomParam*);                                            // 96
    int MultiCamZoomUpdate(uint8_t, sMultiCamZoomCmdParam*);                                  // 97
    int FSCLSizeSet(uint64_t channel, sBTRect*, uint16_t, uint16_t);                          // 98
    int ProcWindowSizeSet(uint64_t channel, eProcWindow, const sBTRect*, const sRectSize*);   // 99
    int OisStatusGet(uint64_t channel, sCICOisStatus*);                                       // 106
    int ProjectorScriptSet(uint64_t channel, uint32_t, uint32_t);                             // 123
    int SensorSecureBootSequenceSet(uint64_t channel, uint32_t, uint32_t);                    // 124
    int SetImageOrientation(uint64_t channel, int32_t);                                       // 134
    int CameraAlignmentCalSet(uint64_t channel, const void*, uint64_t);                       // 135
    int PDAFInfoGet(uint64_t channel, int32_t, PDAF::Sensor*);                                // 136
    int FocusDACLimitingEnable(uint64_t channel, bool, bool executeNow);                      // 137
    int SensorEnableSideband(uint64_t channel, uint8_t, uint8_t);                             // 138
    int ProjectorWDTSet(uint64_t channel, uint32_t);                                          // 139
    int ProjectorForceOff(uint64_t channel);                                                  // 140
    int ProjectorAllowOn(uint64_t channel);                                                   // 141
    int ProjectorLUTSet(uint64_t channel, const ProjectorMode*, uint32_t);                    // 142
    int ProjectorSequenceSet(uint64_t channel, uint16_t*, uint16_t*);                         // 143
    int ProjectorCalCurrentSet(uint64_t channel, uint32_t*);                                  // 144
    int ProjectorSerialNumSet(uint64_t channel, uint32_t, const void*, uint32_t);             // 145
    int ProjectorTemperatureGet(uint64_t channel, sCICProjectorTemp*);                        // 146
    int ProjectorSpecGet(uint64_t channel, uint16_t*, uint16_t*, uint32_t*, uint32_t*, uint32_t*,
                         uint16_t*);  // 147
    int ProjectorRequest(uint64_t channel, uint32_t, uint32_t, uint32_t*, uint32_t*, uint32_t*,
                         uint64_t);                                                          // 148
    int PloverParamsSet(uint64_t channel, uint8_t*, uint32_t);                               // 149
    int ProjectorUsageGet(uint64_t channel, sProjectorUsage*);                               // 150
    int ProjectorChangeOTPPage(uint64_t channel, uint32_t);                                  // 151
    int ProjectorEnableTestMode(uint64_t channel, bool);                                     // 152
    int PreviewStreamSet(uint64_t channel, ePreviewStreamSel);                               // 153
    int QudraFullResCaptureEnable(uint64_t channel, eCICQudraFullCaptureMode);               // 154
    int CaptureNow(uint64_t channel, const sCICCaptureNowOptions*);                          // 155
    int CreateNewConfig(uint64_t channel, uint8_t, uint16_t, uint16_t, uint16_t, uint16_t);  // 156
    int StatusLEDBrightnessManSet(uint16_t);                                                 // 157
    int StatusLEDBrightnessManGet(uint16_t*);                                                // 158
    int StatusLEDDebugSet(uint8_t, uint16_t, uint16_t);                                      // 159
    int NVStorageInfoGet(uint64_t channel, sCICNVStorageInfo*);                              // 160
    int SensorPowerOffCmd(uint64_t channel);                                                 // 161
    int SensorPowerOnCmd(uint64_t channel);                                                  // 162
    int FocusEnable(uint64_t channel, bool, uint16_t, uint32_t*, bool executeNow);           // 163
    int StatsUseSlinForBLC(uint64_t channel, bool);                                          // 164
    int QuadraFullResCaptureConfig(uint64_t channel, bool);                                  // 165
    int FocusGravityZOverride(uint64_t channel, bool, int16_t, bool executeNow);             // 166
    int CapturePrepare(uint64_t channel, eCICStillCapturePrepareType);                       // 167
    int AFStatConfig(uint64_t channel, bool);                                                // 168
    int CameraOisVideoExtendedStroke(uint64_t channel, bool);                                // 169
    int NativeFocusLimitsSet(uint64_t channel, uint16_t, uint16_t, bool executeNow);         // 170
    int NativeFocusLimitsGet(uint64_t channel, uint16_t*, uint16_t*, uint16_t*,
                             bool executeNow);                                           // 171
    int LEDFlashlightSelectSet(uint64_t channel, uint32_t);                              // 173
    int LEDPreFlashCurrentSet(uint64_t channel, uint16_t, uint16_t);                     // 174
    int LEDMainFlashCurrentSet(uint64_t channel, uint16_t, uint16_t);                    // 175
    int LEDTorchCurrentSet(uint64_t channel, uint16_t, uint16_t);                        // 176
    int LEDTotalStrobeOverrideSet(uint64_t channel, uint32_t, uint32_t);                 // 177
    int LEDFlashlightCurrentSet(uint64_t channel, uint16_t, uint16_t);                   // 178
    int DistortionInfoGet(uint64_t channel, sCICCmdDistortionInfo*);                     // 179
    int LEDColorConfigParamsSet(uint64_t channel, uint16_t, uint16_t, uint16_t, void*);  // 180
    int LEDLumaConfigParamsSet(uint64_t channel, uint16_t, uint16_t, void*);             // 181
    int LEDPerModuleCalibDataSet(uint64_t channel, const void*, uint64_t);               // 182
    int SensorBlackLevelUpdate(uint64_t channel, uint16_t);                              // 183
    int DistortionDataGet(uint64_t channel, sCICCmdDistortionData*);                     // 184
    int SensorHsOutputLevelSet(uint64_t channel, uint16_t);                              // 185
    int PowerSupplyInfoGet(uint64_t channel, sCICPowerSupplyInfo*);                      // 186
    int SBSEnable(uint64_t channel, bool);                                               // 187
    int ProjectorValidateConfig(uint64_t channel, int32_t, uint32_t*);                   // 188
    int SensorValidateConfig(uint64_t channel, uint32_t*);                               // 189
    int PowerSupplyValidateConfig(uint64_t channel, uint32_t*);                          // 190
    int VisionRawResizeEnable(uint64_t channel, bool);                                   // 191
    int DevAccessAllowed(uint64_t channel, uint32_t, bool*);                             // 192
    int Replay(uint64_t channel, const char*, uint64_t, bool, eReplayInputOption, const char*,
               CBuffer*, CBuffer*);  // 193
    int ReplayPixelFormatGet(uint64_t channel, eFEPixelFormat*, eFEPixelPackType*, bool*,
                             eDMACompandExpandType*);                                      // 194
    int ReplaySifDMAEn(uint64_t channel, bool);                                            // 195
    int MultiCamFOVDeltaSet(uint64_t channel, uint16_t, uint16_t);                         // 197
    int PreviewScalerSet(uint64_t channel, uint8_t);                                       // 198
    int CameraCalibrationDataSet(uint64_t channel, sCameraCalibrationData*);               // 199
    int SensorInfoGet(uint64_t channel, sCICSensorInfo*);                                  // 200
    int CameraControlROISet(uint64_t channel, sBTRect*);                                   // 201
    int InitSifrBufferConfig(uint64_t channel);                                            // 202
    int UBCaptureFramePropertySet(uint64_t channel, uint8_t*, sAWBReflowParam*, uint8_t);  // 203
    int TofPreloadFrameSet(uint64_t channel, const sCIspTofBankCommandParams*,
                           const sCIspTofFrameConfig*);  // 204
    int TofFrameSet(uint64_t channel, const sCIspTofBankCommandParams*, const sCIspTofFrameConfig*,
                    uint32_t);  // 205
    int TofOffsetFrameSet(uint64_t channel, const sCIspTofBankCommandParams*,
                          const sCIspTofBankXyShiftParams*, const uint8_t*,
                          const sCIspTofGlobalConfig*, uint32_t, uint32_t);    // 206
    int TofFrameSequenceSet(uint64_t channel, const sCIspTofFrameSequences*);  // 207
    int TofComplianceModeSet(uint64_t channel, uint32_t, bool);                // 208
    int TofBuiltinSequenceSet(uint64_t channel, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t);                                    // 210
    int VHDREnable(uint64_t channel, bool);                                 // 211
    int SensorLpdpFrequencyGet(uint64_t channel, sCICLpdpFreq*, uint32_t);  // 212
    int SensorStreamingStandby(uint64_t channel, bool);                     // 213
    int WaitDeviceReady(uint64_t channel, eCICDevice);                      // 214
    int MasterSlaveParamsSet(uint64_t channel, sCICMasterParams, uint8_t,
                             sCIspMultiCamSlaveConfig*);                  // 215
    int ExternalStrobeParamGet(uint64_t channel, sExternalFlashParams*);  // 216
    int ExternalStrobeParamSet(uint64_t channel, sExternalFlashParams*);  // 217
    int ProjectorHWTypeSet(uint64_t channel, uint32_t);                   // 218
    int UseSingleHeightBuffers4SlavesSet(uint64_t channel, uint16_t);     // 219

    // Posts command `Id` to this object's task; see ICCmdPost.
    template <int32_t Id>
    int Post(uint64_t channel, const ICCmdRecord<Id>& record, ICCmdRecord<Id>* reply = nullptr,
             bool executeNow = true, int timeout = kfx::os::kWaitForever) {
        return ICCmdPost<Id>(*this, channel, record, reply, executeNow, timeout);
    }
    // Posts one of the commands without a channel, whose record starts its block.
    template <int32_t Id>
    int Post(const ICCmdRecord<Id>& record) {
        static_assert(ICCmdRecordSound<Id>() && !ICCmdHasChannel(Id));
        constexpr const sICCmdRow* row = ICCmdRowFind(Id);
        return ICCmdPostFrame(*this, *row, 0, false, &record, sizeof(record), nullptr,
                              kfx::os::kWaitForever);
    }

    // The always-on coprocessor's link, set by the flow; null while there is none.
    void MotionLinkSet(CMotionLink* link) { m_motionLink = link; }

    // The debug entry's word that switches the radar's quiet window off (special function 0 with
    // the radar's or the monitor's request): the board's setting, which a caller asks for rather
    // than knows.
    uint32_t QuietWindowOffWord() const { return m_quietWindowOffWord; }
    void QuietWindowOffWordSet(uint32_t word) { m_quietWindowOffWord = word; }
    // While the host runs a face identification on the channel it streams for analysis: each
    // frame carries this vision mode (0 none, 1 analysis), which sends its vision images to face
    // detection. Set from the controller's task, read by the capture's frame road.
    void VisionModeSet(uint8_t mode) { m_visionMode.store(mode, std::memory_order_relaxed); }
    uint8_t VisionMode() const { return m_visionMode.load(std::memory_order_relaxed); }

protected:
    std::atomic<uint8_t> m_visionMode{0};
    bool m_selfManaged = false;
    bool m_sensorPowered = false;
    CMotionLink* m_motionLink = nullptr;

private:
    uint32_t m_quietWindowOffWord = kQuietWindowOffWordDefault;
    uint64_t m_firstChannel;
    uint64_t m_channelCount;
    int m_lastPoolIndex;
};
