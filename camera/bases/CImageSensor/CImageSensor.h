#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "camera/abi/geometry.h"
#include "camera/abi/sCIspCmdChSensorFPDCGet.h"
#include "camera/abi/sCIspStaticDPCData.h"
#include "camera/abi/sExtBaseCalData.h"
#include "camera/bases/CDeviceDriverPeripheral.h"
#include "camera/bases/CImageSensor/CSensorEventLog.h"
#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/records/sApsCalData.h"
#include "camera/records/sOisCalData.h"
#include "kfx/os/heap.h"

class CNVStorageColorCal;
class CNVStorageDpc;
class CNVStorageLscCal;
class CNVStorageSerialNumber;

// The first status that is not 0. The steps of a braced list run in order, and all of them run.
constexpr int FirstFailure(std::initializer_list<int> statuses) {
    for (const int status : statuses) {
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

constexpr std::array<uint8_t, 2> RegisterAddressBytes(uint16_t reg) {
    return {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
}

// Black levels come as four Bayer channels and their common value.
constexpr size_t kBlackLevelCount = 5;

// The interface of every image-sensor driver, with the state and the code that they share.
//
// A status is 0 on success; 1 from a default means "not supported". `config` indexes the driver's
// configuration table. Exposures are in pixel clocks, frame lengths in lines, gains and frame
// rates 8.8 fixed point. A driver holds no lock: its capture filter's tasks take turns.
class CImageSensor : public CDeviceDriverPeripheral {
public:
    static constexpr int kNoConfig = -1;
    static constexpr uint32_t kNoContextSwitch = 0xFFFF;
    static constexpr uint32_t kNoFrameCountRegister = 0xFFFF;
    static constexpr uint32_t kNoValue = 0xFFFFFFFF;
    static constexpr uint16_t kUnityGain = 256;
    static constexpr uint16_t kDefaultHsOutputLevel = 0xFFFF;
    static constexpr size_t kMaxCustomSettings = 64;

    CImageSensor(const char* name, CObject* parent, CPeripheralBus* bus, uint16_t i2cAddress,
                 const sSensorModuleDeviceData* moduleData, bool simulated);
    ~CImageSensor() override;

    using CObject::Info;
    void Info() const override;
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    // Whether the sensor can hold its stream in standby while streaming.
    virtual bool StreamingStandbySupported() const { return false; }
    void PowerRailUpdate(const sPowerRailInfo* rails) override { m_rails = *rails; }

    // The module's supplies as this driver last switched them; on after a probe that found it. A
    // module switched off forgets its registers: a configuration selected while it is off is
    // taken without programming it, and SettingsRestore programs the configuration in force once
    // the supplies are back. Answers 0 when there was nothing to restore, 1 while it is off.
    bool ModulePowered() const { return m_modulePowered; }
    int SettingsRestore();
    // Whether the module holds the configuration last programmed into it: on, and not switched
    // off since.
    bool SettingsHeld() const { return m_modulePowered && !m_settingsLost; }

    // Identity.
    virtual void InfoGet(sCImageSensorInfo* info) const = 0;
    virtual void GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                                    bool* third) const;
    virtual uint16_t ModuleWordGet() const { return m_moduleInfo.sensorVersion; }
    virtual int GetProjectID() const { return 0; }
    virtual int GetProjectVer() const { return 0; }
    virtual int getSensorSerialNumString() { return 1; }
    virtual void ChannelWordSet(uint64_t channel) { m_channel = channel; }
    virtual uint64_t ChannelWordGet() const { return m_channel; }
    virtual bool IsSensorKind0() const { return m_sensorKind == kSensorTypeColor; }
    virtual bool IsSensorKind1() const { return m_sensorKind == kSensorTypeInfrared; }
    virtual bool IsSensorKind3() const { return m_sensorKind == kSensorTypeMonochrome; }
    virtual bool IsSensorKind4() const { return m_sensorKind == kSensorTypeTimeOfFlight; }
    virtual void SiblingSensorSet(CImageSensor*) {}
    virtual CDeviceDriverPeripheral* LEDDeviceGet(uint64_t /*channel*/, const char* /*name*/) {
        return nullptr;
    }
    bool IsSimulated() const { return m_simulated; }
    // Slots that no sensor answers yet.
    virtual uint32_t FeatureQueryA() const { return 0; }
    virtual uint32_t FeatureQueryB() const { return 0; }
    virtual uint32_t FeatureQueryC() const { return 0; }
    virtual uint32_t FeatureQueryD() const { return 0; }
    // The frame timing of a simulated sensor; null for a real one.
    CImageSensor* SimulatedCoreGet() const { return m_simulatedCore; }

    // Register lists. Runs of consecutive registers travel as bursts. Every burst is tried; the
    // answer is the first failure.
    virtual int sendSensorConfig(SensorRegisterList list);
    // The same as one batch that must fit the vertical blanking.
    virtual int sendSensorConfigQueued(SensorRegisterList list);
    // results[i] becomes the first value that `list` gives entries[i]'s register.
    virtual void RegisterListSearch(std::span<const sRegSearchEntry> entries,
                                    SensorRegisterList list, std::span<uint8_t> results,
                                    bool useDefaults) const;
    // The host's own register values, written over the driver's at capture start. More than
    // kMaxCustomSettings are refused.
    virtual int CustomSettingsSet(uint16_t count, const uint16_t* registers, const uint8_t* values);
    virtual int CustomSettingsProgram();

    // Configurations.
    virtual int InitSettingsSet(uint32_t initSettings) = 0;
    virtual int ConfigSet(int config) = 0;
    // Adopts a configuration's timing without programming the sensor.
    virtual int ConfigUpdate(int /*config*/) { return 0; }
    virtual const sCImageSensorConfig* ConfigGet(int config) const = 0;
    virtual int16_t ConfigIndexGet() const { return m_configIndex; }
    // The configuration in force; kNoConfig before the first.
    int16_t CurrentConfigGet() const { return ConfigIndexGet(); }
    size_t ConfigCountGet() const { return m_configCount; }
    virtual int16_t AuxiliaryIndexGet() const { return m_auxiliaryIndex; }
    virtual int CreateNewConfig(uint8_t, uint16_t, uint16_t, uint16_t, uint16_t);
    virtual int ValidateConfig() { return 0; }
    // Non-zero when the sensor is still programmed from the last capture.
    virtual uint32_t CaptureStartQuery() const { return 0; }
    // Non-zero when the sensor keeps its last configuration programmed between streams.
    virtual uint32_t ConfigRetainedGet() const { return 0; }
    virtual uint32_t CommandQuery() const { return 0; }
    virtual uint32_t PixelMaxValueGet(int config) const;
    virtual void InputClockSet(uint32_t hz) { m_inputClock = hz; }

    // Context switching.
    virtual uint32_t ContextSwitchConfigGet(int /*config*/) const { return kNoContextSwitch; }
    virtual const sCImageSensorConfig* ContextSensorConfigGet(int config,
                                                              eContextSwitchConfiguration) const {
        return ConfigGet(config);
    }
    virtual uint32_t IsContextSwitchRequired(eContextSwitchConfiguration from,
                                             eContextSwitchConfiguration to,
                                             eContextSwitchConfiguration* result);
    virtual int ContextSwitch(int /*config*/) { return 0; }
    virtual int ContextSwitchStreamingSuspend() { return 0; }
    virtual int ContextSwitchStreamingResume() { return 0; }

    // The link to the ISP. Rates are in bits per second.
    virtual eSensorInterfaceType InterfaceType() const { return kSensorInterfaceMipi; }
    virtual int LpdpLinkTraining();
    virtual int FullLinkTraining() { return 1; }
    virtual int FastLinkTraining();
    void FastLinkTrainingSelect(bool fast) { m_fastLinkTraining = fast; }
    virtual int GetLPDPChannelAssignment(int /*stream*/) const { return -1; }
    virtual int SensorHsOutputLevelSet(uint16_t /*millivolts*/) { return 1; }
    virtual int MipiFreqConfigSet(uint16_t index);
    virtual uint64_t MipiFreqGet(uint16_t /*index*/) const { return 0; }
    virtual uint64_t LpdpFreqGet(uint16_t /*index*/) const { return 0; }
    // The sensor's 7-bit address on its bus.
    uint16_t I2CAddressGet() const { return m_i2cAddress; }
    uint16_t MipiFreqCountGet() const { return m_mipiFreqCount; }
    uint16_t MipiFreqIndexGet() const { return m_mipiFreqIndex; }
    virtual int CurrAgileFreqArraySet(uint16_t index, uint32_t* array, uint32_t count);
    uint16_t AgileFreqArrayIndexGet() const { return m_agileIndex; }
    virtual int SensorAgileMipiTrigger() { return 0; }
    int PixFreqConfigSet(uint16_t index);
    virtual uint32_t PixFreqGet(uint16_t /*index*/) const { return 0; }
    uint16_t PixFreqCountGet() const { return m_pixFreqCount; }
    uint16_t PixFreqIndexGet() const { return m_pixFreqIndex; }
    virtual int ChargePumpFreqConfigSet(uint16_t index);
    virtual uint32_t ChargePumpFreqGet(uint16_t /*index*/) const { return 0; }
    uint16_t ChargePumpFreqIndexGet() const { return m_chargePumpIndex; }
    uint16_t ChargePumpFreqCountGet() const { return m_chargePumpCount; }
    uint16_t AgileFreqArrayCountGet() const { return m_agileCount; }

    // Streaming.
    virtual int StreamingStart() = 0;
    virtual int StreamingStart(uint32_t /*frameLength*/, uint32_t /*exposure*/, uint32_t /*gain*/) {
        return 0;
    }
    virtual int StreamingStart(uint32_t /*frameLength*/, uint32_t /*exposure*/, uint32_t /*gain*/,
                               uint32_t /*secondExposure*/) {
        return 0;
    }
    virtual int StreamingStop() = 0;
    virtual bool IsStreamingGet() const { return m_streaming; }
    virtual uint32_t GetFrameCntRegAddr() const { return kNoFrameCountRegister; }
    virtual uint32_t GetFrameCount();
    virtual int FrameSkipIntervalSet(uint32_t /*interval*/) { return 0; }
    virtual void SetSyncMode(eImageSensorMultiSync mode) { m_syncMode = mode; }
    virtual eImageSensorMultiSync SyncModeGet() const { return m_syncMode; }
    virtual void SyncParameterSet(uint32_t delay) { m_syncParameter = delay; }
    virtual void SyncFlagSet(uint8_t flag) { m_syncFlag = flag; }
    virtual bool shouldReconfigureFSyncTimer() const { return false; }

    // A simulated sensor's frames are a timer's signals to these semaphores.
    virtual void AttachSema(long frameStart, long frameEnd1, long frameEnd2);
    virtual int StreamingStartSimulate();
    virtual int StreamingStopSimulate();

    // Per-frame updates. Each is one batch, which the bus refuses when the blanking left is too
    // short. The second values are those of the second exposure (SIFR).
    virtual int AESettingsUpdate(uint32_t analogGain, uint32_t exposure, uint16_t digitalGain);
    virtual int AnalogGainUpdate(uint16_t gain) = 0;
    virtual int AnalogGainUpdate(uint16_t gain, uint16_t /*second*/) {
        return AnalogGainUpdate(gain);
    }
    virtual int DigitalGainUpdate(uint16_t gain) = 0;
    virtual int DigitalGainUpdate(uint16_t gain, uint16_t /*second*/) {
        return DigitalGainUpdate(gain);
    }
    virtual int ExposureTimeUpdate(uint32_t microseconds);
    virtual int ExposureUpdate(uint32_t exposure) = 0;
    virtual int ExposureUpdate(uint32_t exposure, uint32_t /*second*/) {
        return ExposureUpdate(exposure);
    }
    virtual int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) = 0;
    virtual int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t /*secondFrameLength*/,
                                         uint32_t exposure, uint32_t /*secondExposure*/) {
        return ExposureWithTotalVUpdate(frameLength, exposure);
    }
    virtual int TotalVSizeSet(uint32_t frameLength) = 0;
    virtual int TotalVSizeSet(uint32_t frameLength, uint32_t /*second*/) {
        return TotalVSizeSet(frameLength);
    }
    // Answers the rate applied.
    virtual uint32_t FrameRateSet(uint16_t frameRate) = 0;
    virtual void UpdateQuietTime() {}

    // When updates take effect. Delays are in frames.
    virtual uint32_t ExposureUpdateDelayGet() const { return 1; }
    virtual uint32_t GainUpdateDelayGet() const { return 0; }
    virtual uint32_t HDRUpdateDelayGet(uint16_t /*newRatio*/, uint16_t /*oldRatio*/) const {
        return 0;
    }
    virtual bool IsUpdateAllowed(eImageSensorUpdateType, bool /*frameEnded*/) const { return true; }
    virtual uint32_t LatchPointLineCountGet(eImageSensorUpdateType) const = 0;
    // 1 times the blanking margin from the other frame event.
    virtual uint32_t VBlankTimingModeGet(int /*config*/) const { return 0; }

    // What the sensor can apply.
    // Rounds `gain` to one that the sensor has, and answers its register code.
    virtual int SensorAnalogGainQuery(uint16_t& gain) const = 0;
    virtual uint32_t SensorShutterValueQuery(uint32_t exposure) const;
    virtual uint32_t FrameSizeQuery(uint32_t frameLength, bool /*roundUp*/) const {
        return frameLength;
    }
    virtual uint32_t FineIntegrationGet(int /*config*/) const { return 0; }
    virtual uint32_t coarseIntLinesMinGet(int /*config*/) const { return 1; }
    virtual uint32_t MinEITGet(int config) const { return ConfigGet(config)->lineLength; }
    virtual uint32_t MaxIntegrationTimeGet(int config) const;  // us
    // Also `LineMarginGet`.
    virtual uint16_t ExposureMarginLinesGet() const { return m_exposureMargin; }
    virtual uint32_t SensorExtraVBGet() const { return 0; }
    virtual uint32_t GetMinVSizeForBracketing() const { return CurrentConfig().frameLength; }

    // The timing in force. Times are in microseconds.
    virtual void MainClockSet(uint32_t hz) { m_mainClock = hz; }
    virtual uint32_t MainClockGet() const { return static_cast<uint32_t>(m_mainClock); }
    // The sensor clock in ticks a second: exposures in ticks are microseconds x ClockGet / 10^6.
    uint32_t ClockGet() const { return MainClockGet(); }
    virtual uint16_t TotalHGet() const { return m_lineLength; }
    // The current frame length in lines. Also `FrameLengthGet`.
    virtual uint32_t TotalVGet() const { return m_frameLength; }
    virtual float LineTimeGet() const { return m_lineTime; }
    virtual float FrameTimeGet() const { return static_cast<float>(m_frameLength) * m_lineTime; }
    virtual float MinFrameTimeGet() const;
    virtual float ReadOutTimeGet() const;

    // Geometry.
    virtual int OutputSizeSet(uint16_t width, uint16_t height) = 0;
    virtual int StartPositionSet(uint16_t x, uint16_t y) = 0;
    // Reads only rows firstRow to lastRow when `window` is set, else the configuration's.
    virtual int ReadOutSizeSet(bool /*window*/, uint16_t /*firstColumn*/, uint16_t /*lastColumn*/,
                               uint16_t /*firstRow*/, uint16_t /*lastRow*/, uint16_t /*height*/,
                               bool /*flag*/) {
        return 0;
    }
    virtual bool IsReadOutWindowSupported() const { return true; }
    virtual void ImageDataRegionGet(int config, sBTRect* region) const;
    // kNoConfig means the current configuration.
    virtual void ReadOutOffsetGet(uint16_t* x, uint16_t* y, int config) const;
    virtual void SensorDigitalCropGet(uint16_t* x, uint16_t* y) const { *x = *y = 0; }
    virtual void OpticalCenterGet(int16_t* x, int16_t* y) const { *x = *y = 0; }

    // Binning.
    virtual bool ConfigBinningModeGet(int config) const { return ConfigGet(config)->IsBinned(); }
    virtual int SetBinningMode(eImageSensorBinningType) { return 0; }
    virtual void BinningModeSupportGet(int /*config*/, uint32_t* modes) const { *modes = 0; }
    virtual int InverseBinningGainFactorSet(uint16_t /*factor*/) { return 0; }
    virtual uint16_t InverseBinningGainFactorGet() const { return m_inverseBinningGain; }
    // The configuration's 16-bit information that the frames report: the inverse binning gain
    // (8.8), which a replayed frame takes back as its binning gain. Its 32-bit information: none.
    virtual uint16_t ConfigInfoHalfGet() const { return m_inverseBinningGain; }
    virtual uint32_t ConfigInfoWordGet() const { return 0; }
    // A configuration's flag byte and the module's hardware word, which the host reads with the
    // configuration and the module's information: none unless a driver has them.
    virtual uint8_t ConfigFlagGet(int /*config*/) const { return 0; }
    virtual uint32_t HwInfoWordGet() const { return 0; }
    virtual uint32_t BinningFactorGet() const { return m_binningFactor; }
    virtual bool IsNonQudraConfiguration(int /*config*/) const { return false; }

    // High dynamic range.
    virtual bool IsHDRConfiguration(int /*config*/) const { return false; }
    virtual int UpdateHdrRatio(uint16_t ratio);
    virtual void HdrRatioSet(uint16_t ratio) { m_appliedHdrRatio = ratio; }
    virtual uint16_t HdrRatioGet() const;
    virtual void HDRConfigGet(int config, uint32_t level, sSensorHDRInfo* info) const;
    virtual int HDRConfigUpdate(int /*config*/) { return 0; }
    virtual void UpdateHdrWB(uint16_t first, uint16_t second) {
        m_hdrWbGains = uint32_t{first} << 16 | second;
    }

    // The second, short exposure that some configurations read out within the frame (SIFR).
    virtual bool IsSifrOnGet(int /*config*/) const { return false; }
    // A configuration whose second exposure the front end writes through its second register
    // bank, each exposure through a bank of its own.
    virtual bool SifrDualBankGet(int /*config*/) const { return false; }
    virtual uint32_t SifrBinningFactorGet(int /*config*/) const { return 1; }
    virtual uint32_t SIFRRatioGet() const { return kUnityGain; }
    virtual void SifrSkipRatioSet(uint32_t /*ratio*/) {}
    virtual uint32_t SifrSkipRatioGet() const { return 0; }
    // Non-zero while a new skip ratio waits for the readout window to follow it.
    virtual uint32_t SifrSkipPendingGet() const { return 0; }
    virtual bool SifrFrameQuery() const { return false; }
    virtual uint32_t SifrReadoutOffsetQuery(uint32_t offset) const { return offset; }
    virtual uint32_t OffsetForSifrRDHeightGet() const { return 0; }

    // Side-band streams.
    virtual void StreamInfoSet(int /*config*/) {}
    virtual const sSensorStreamInfo* StreamInfoGet(int /*config*/) const { return &m_streamInfo; }
    virtual uint32_t NonImageDataMaxSizeGet(int /*config*/) const { return 0; }
    virtual int ThumbnailSet(uint32_t /*horizontal*/, uint32_t /*vertical*/) { return 0; }
    virtual void ThumbnailGet(int /*config*/, uint32_t* /*horizontal*/, uint32_t* /*vertical*/,
                              size_t* /*width*/, size_t* /*height*/) const {}
    virtual int ThumbnailEnable(eImageSensorDataType, bool /*on*/) { return 0; }
    virtual void SidebandDisable(uint32_t) {}
    // A word and a flag of options that a driver may read; the base keeps them.
    void OptionWordSet(uint32_t word) { m_optionWord = word; }
    uint32_t OptionWord() const { return m_optionWord; }
    void OptionFlagSet(bool on) { m_optionFlag = on; }
    bool OptionFlag() const { return m_optionFlag; }
    virtual uint32_t GetEmbDataHdrSize(uint32_t) const { return 0; }
    virtual int EmbeddedDataSet(eImageSensorEmbeddedDataType, void*, uint32_t /*size*/) {
        return 1;
    }
    // Answers true when it has taken values from the frame's embedded data.
    virtual bool ParseEmbeddedData(const void* /*data*/, size_t /*size*/) { return false; }

    // Phase detection.
    virtual void PDAFInfoGet(int config, PDAF::Sensor* sensor) const;
    virtual uint32_t PhasePixelMaxCountGet(bool /*binned*/) const { return 0; }
    // The address of the configuration's phase-pixel preset; 0 for none.
    virtual uint64_t PDPPresetGet(int /*config*/) const { return 0; }
    virtual int FPDCGet(sCIspCmdChSensorFPDCGet* record);
    virtual bool ConfigSplitPDSupported(int /*config*/) const { return false; }
    virtual const sSplitPDConfig* GetSplitPDConfig() const { return nullptr; }
    virtual bool SplitPDOnGet() const { return false; }
    virtual int SplitPDEnable(bool) { return -1; }
    virtual int SplitPDLumiOutEnable(bool) { return -1; }
    virtual int SplitPDCropSet(uint16_t /*x*/, uint16_t /*y*/, uint16_t /*width*/,
                               uint16_t /*height*/) {
        return 0;
    }
    virtual void SplitPDLineTimeUpdate(bool /*on*/) {}
    virtual uint32_t TotalHSizeSPDGet() const { return 0; }
    virtual uint32_t GetCITLossForSPD(int /*config*/) const { return 0; }

    // The flash output.
    virtual int FlashOutPulseConfig(float /*delayUs*/, float /*widthUs*/) { return 0; }
    virtual int FlashOutRequest(bool /*on*/) { return 0; }
    virtual int FlashOutTrigger() { return 0; }
    virtual int StrobeOutputSelect(eImageSensorStrobeOutputType) { return 0; }

    // Black level. Each array holds kBlackLevelCount values.
    virtual int BLCUpdateSuspend() { return 0; }
    virtual int BLCUpdateResume() { return 0; }
    virtual int BlackLevelClampEnable(bool) { return 0; }
    virtual void ReadBlackLevel(int* averages, int* values, bool readCommon, bool readChannels,
                                bool readValues);
    virtual void ReadEVMBlackLevel(int* averages, bool readCommon, bool readChannels);

    // Test patterns and temperature (degrees Celsius).
    // Also `TestPatternSupportGet`.
    virtual uint32_t TestPatternCountGet() const { return m_testPatternCount; }
    virtual int TestPatternSet(uint32_t /*pattern*/, bool /*enable*/) { return 0; }
    virtual float SensorTemperatureReadGet() { return m_temperature; }
    virtual float TemperatureValueGet() const { return m_temperatureValue; }
    // While set, SensorTemperatureReadGet measures afresh. Set around lens calibration reads.
    void TemperatureReadForce(bool force) { m_forceTemperatureRead = force; }

    // The module's memory and what it holds.
    virtual int ModuleInfoGet() = 0;
    // Answers the number of bytes copied.
    virtual uint32_t NVMDataGet(uint32_t offset, uint8_t* buffer, uint32_t length, bool reload);
    uint32_t NVMDataSizeGet() const { return m_dataSize; }
    virtual int NVMDataLoadFromSensor(uint32_t /*offset*/, uint32_t /*length*/) { return 0; }
    bool IsExternalNVMDataLoaded() const { return m_moduleData != nullptr; }
    // The module information that a module EEPROM's sections hold, each section used only when
    // it validated; the lens-shading section becomes the driver's, and must outlive it or be
    // released first. Discovery calls it right after the driver is made. Defined beside the sensor
    // drivers, which link the EEPROM sections.
    int NVStorageInit(CNVStorageSerialNumber& serial, CNVStorageColorCal& color,
                      CNVStorageLscCal& lsc, CNVStorageDpc& dpc);
    // Lets go of the sections NVStorageInit handed over; the module information read from them
    // stays.
    void NVStorageRelease() { m_lscCal = nullptr; }
    const CNVStorageLscCal* StorageLscCalGet() const { return m_lscCal; }
    // Fills whichever of `info` and `records` is given. `records` must hold every defect.
    virtual int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info,
                                     uint32_t* count, sCIspStaticDPCData* records);
    virtual void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const;
    // `table`, `x` and `y` have the sizes that PerModuleLSCInfoGet answers.
    virtual void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y);
    virtual void PerModuleComputeUniformLSCGridPos(uint8_t columns, uint8_t rows, float x0,
                                                   float x1, float y0, float y1, float* x,
                                                   float* y) const;
    virtual int OisCalDataGet(sOisCalData*) { return 1; }
    virtual int OisCalFudgeFactorSet(float) { return 0; }
    virtual int ApsCalDataGet(sApsCalData*) { return 1; }
    virtual int UpdateApsCalData(eLensApsCalibrationSource) { return 1; }
    virtual int DistCalDataGet(sDistortionCalData*) { return 1; }
    virtual int ExtBaseCalDataGet(sExtBaseCalData*) { return 1; }
    // The module is in the factory's focus synchronisation: every focus-loop mode change moves
    // the lens to the actuator's logical position.
    virtual bool AfSyncForFactoryGet() const { return false; }
    virtual int ExtBaseCalDataSet(sExtBaseCalData*) { return 1; }
    // Fits the lens position against the focus DAC; ReadoutTimingGet answers the fit.
    virtual int DacFromPFL() { return 1; }
    virtual void ReadoutTimingGet(float* slope, float* sag, float* intercept) const;
    virtual float GetFixedPinHoleFocalLength(bool& valid) const {
        valid = false;
        return 0;
    }

    // Secure boot.
    virtual bool IsBootRequired() const { return false; }
    virtual int Boot() { return 1; }
    virtual int SecureBootStep() { return 1; }
    virtual int SecureBootSeqSet(void* /*sequence*/, uint32_t /*size*/) { return 1; }
    virtual int PublicKeyGet(uint8_t*, uint32_t, uint8_t*, uint32_t) { return 0; }
    virtual int PublicKeySet(uint8_t*, uint32_t, uint64_t, uint8_t*, uint32_t) { return 0; }

    // CRC-8, most significant bit first, from 0; `poly` is the generator without its x^0 term,
    // shifted right by one.
    static uint8_t ComputeCRC8(const uint8_t* data, size_t length, uint8_t poly);

    // Frame events carry a time code and a frame count, register events a register and a value.
    void EventLog(evtType type, uint64_t subject, uint32_t detail) {
        m_events.Append(type, subject, detail);
    }
    void EventDump() const;
    const CSensorEventLog& EventLogGet() const { return m_events; }

protected:
    // The running board's number, which drivers compare with board numbers; 0 before the system
    // configurator has installed the board.
    static uint32_t Platform() {
        return CSensorBoard::instance != nullptr ? CSensorBoard::instance->BoardIdGet() : 0;
    }
    // The configuration in use; the first one until there is one.
    int CurrentIndex() const { return m_configIndex < 0 ? 0 : m_configIndex; }
    const sCImageSensorConfig& CurrentConfig() const { return *ConfigGet(CurrentIndex()); }
    bool IsConfigValid(int config) const {
        return config >= 0 && static_cast<size_t>(config) < m_configCount;
    }
    // Makes `config` current and takes its line length, frame length and clock.
    void TimingAdopt(int config);
    // For the drivers' power sequences: the module came on or went off.
    void ModulePowerChanged(bool on);
    // For ConfigSet, once `config` is known valid: true when the module is off and `config` was
    // taken for SettingsRestore; false when the caller is to program it.
    bool ConfigKeptForPowerUp(int config);
    void LineLengthSet(uint16_t lineLength);
    void TemperatureStore(float celsius);

    // Gives the driver a zeroed module memory copy, seeded from the host's module data.
    void ModuleMemoryAllocate(uint32_t size);
    std::span<const uint8_t> ModuleMemory() const { return {m_data, m_dataSize}; }

    int RegistersRead(uint16_t reg, std::span<uint8_t> bytes);
    int BurstsQueue(SensorRegisterList list);
    // These release whatever any driver has queued on the bus. The first drops the lot instead
    // when it would not land before the sensor latches an update of that type.
    int TriggerInBlanking(eImageSensorUpdateType type = kSensorUpdateOther);
    int TriggerNow();

    struct sDacFit {
        float slope;
        float sag;
        float intercept;
    };

    const uint16_t m_i2cAddress;
    const sSensorModuleDeviceData* const m_moduleData;
    const bool m_simulated;
    eSensorType m_sensorKind = kSensorTypeColor;
    uint64_t m_channel = kNoValue;
    sPowerRailInfo m_rails;
    sCImageSensorModuleInfo m_moduleInfo{};
    CNVStorageLscCal* m_lscCal = nullptr;
    sDacFit m_dacFit{};
    bool m_moduleMemoryLoaded = false;
    uint32_t m_testPatternCount = 0;

    size_t m_configCount = 0;
    int16_t m_configIndex = kNoConfig;
    int16_t m_auxiliaryIndex = 0;
    uint64_t m_mainClock = 0;  // the pixel clock, Hz
    uint32_t m_inputClock = 0;
    uint16_t m_lineLength = 0;
    uint32_t m_frameLength = 0;
    float m_lineTime = 0;
    uint16_t m_exposureMargin = 0;
    bool m_streaming = false;
    bool m_modulePowered = true;
    bool m_settingsLost = false;
    sSensorStreamInfo m_streamInfo{};
    uint32_t m_optionWord = 0;
    bool m_optionFlag = false;

    uint16_t m_mipiFreqCount = 1;
    uint16_t m_mipiFreqIndex = 0;
    uint16_t m_pixFreqCount = 0;
    uint16_t m_pixFreqIndex = 0;
    uint16_t m_chargePumpIndex = 0;
    uint16_t m_chargePumpCount = 0;  // the charge-pump frequencies a driver's table holds
    uint16_t m_agileCount = 1;
    uint16_t m_agileIndex = 0;
    uint16_t m_previousAgileIndex = 0;
    uint16_t m_hsOutputLevel = kDefaultHsOutputLevel;  // mV
    bool m_fastLinkTraining = false;

    uint16_t m_inverseBinningGain = kUnityGain;
    uint32_t m_binningFactor = 1;
    uint32_t m_hdrWbGains = 0;
    uint16_t m_requestedHdrRatio = kUnityGain;
    uint16_t m_appliedHdrRatio = kUnityGain;
    uint32_t m_sifrSkipRatio = kNoValue;
    bool m_sifrActive = false;

    eImageSensorMultiSync m_syncMode = kSensorSyncOff;
    uint32_t m_syncParameter = 0;
    uint8_t m_syncFlag = 0;

    int16_t m_temperature = -1;
    float m_temperatureValue = 0;
    bool m_forceTemperatureRead = false;

private:
    CSensorEventLog m_events;
    HeapArray<uint8_t> m_moduleMemory;
    CImageSensor* m_simulatedCore = nullptr;  // the simulated core of a simulated sensor
    std::array<sSensorRegister, kMaxCustomSettings> m_customSettings{};
    size_t m_customSettingCount = 0;
};
