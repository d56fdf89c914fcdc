#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/sensors/common/aux_bridge.h"
#include "camera/sensors/data/imx303_settings.h"
#include "kfx/os/heap.h"

// The IMX303: a 4096 x 3072 sensor whose image leaves the module over an LPDP link trained
// through the receiver's DPCD registers, reached through the sensor's AUX bridge, and whose module
// keeps a 4096-byte calibration memory behind the sensor. The host asks for it by id: it runs on
// the placeholder bus as a fake sensor.
//
// The first silicon (ES1, revision 1) has configuration, readout and register tables of its own
// and a single link rate; the revision read by ModuleInfoGet selects them for the driver's life.
// Per-frame updates are queued and released by one trigger, which the bus refuses when the
// blanking left is too short.
class CImageSensorIMX303 : public CImageSensor {
public:
    static constexpr uint16_t kAuxBase = 0xB180;
    static inline CImageSensorIMX303* instance = nullptr;

    // The fake-sensor probe: a driver on the placeholder bus when the host's block asks for an
    // IMX303 (or any sensor) with its fake flag set; else null.
    static CImageSensor* IsFakeAttached(CSMBusController* bus, const char* name, CObject* parent,
                                        const sSensorModuleDeviceData* moduleData, uint8_t,
                                        uint64_t, uint32_t sensorId);

    CImageSensorIMX303(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData, bool fake);
    ~CImageSensorIMX303() override;

    uint32_t IDGet() const override { return imx303::kChipId; }
    // Besides a level: 100 prints the distortion record, 104 the focus calibration, 190 and 191
    // switch the multi-sensor sync on and off; 101 to 103 change nothing. Answers the level.
    int DbgLevelSet(int level) override;
    void InfoGet(sCImageSensorInfo* info) const override;
    void GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                            bool* third) const override;
    bool IsEs1() const { return m_revision == imx303::kRevisionEs1; }
    // The later silicon's SIFR-S configuration reads every row twice, its long and its short
    // exposure: its frame length counts rows of two line periods, the frame-length register line
    // periods.
    bool RowsOfTwoLines() const { return m_configIndex == 7 && !IsEs1(); }
    float FrameTimeGet() const override {
        return CImageSensor::FrameTimeGet() * (RowsOfTwoLines() ? 2.0f : 1.0f);
    }
    float MinFrameTimeGet() const override {
        return CImageSensor::MinFrameTimeGet() * (RowsOfTwoLines() ? 2.0f : 1.0f);
    }
    uint8_t RevisionGet() const { return m_revision; }

    int Reset() override;
    int Standby(bool on) override;
    int InitSettingsSet(uint32_t mode) override;
    int ConfigSet(int config) override;
    int ConfigUpdate(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;
    uint32_t PixFreqGet(uint16_t) const override { return CurrentConfig().pixelClock; }
    int StreamingStart() override;
    int StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
    int StreamingStop() override;
    int OutputSizeSet(uint16_t width, uint16_t height) override;
    int StartPositionSet(uint16_t x, uint16_t y) override;
    int ReadOutSizeSet(bool window, uint16_t firstColumn, uint16_t lastColumn, uint16_t firstRow,
                       uint16_t lastRow, uint16_t rows, bool shortReadout) override;
    int FlashOutRequest(bool on) override;
    int SetBinningMode(eImageSensorBinningType mode) override {
        return mode == 1 || mode == 2 ? 0 : 1;
    }
    void BinningModeSupportGet(int config, uint32_t* modes) const override;
    eSensorInterfaceType InterfaceType() const override;

    // Exposure, gain and frame timing.
    int ExposureUpdate(uint32_t exposure) override;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
    int TotalVSizeSet(uint32_t frameLength) override;
    uint32_t FrameRateSet(uint16_t frameRate) override;
    int SensorAnalogGainQuery(uint16_t& gain) const override;
    int AnalogGainUpdate(uint16_t gain) override;
    int DigitalGainUpdate(uint16_t gain) override;
    uint32_t SensorShutterValueQuery(uint32_t exposure) const override;
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType) const override { return 1; }
    int InverseBinningGainFactorSet(uint16_t factor) override;
    float SensorTemperatureReadGet() override;
    void UpdateHdrWB(uint16_t first, uint16_t second) override;
    bool IsHDRConfiguration(int) const override { return false; }
    uint32_t SIFRRatioGet() const override { return m_sifrMode ? m_appliedHdrRatio : kUnityGain; }
    bool SifrModeGet() const { return m_sifrMode; }

    // The LPDP link. An untrained link answers non-zero: it carries no frames.
    int FullLinkTraining() override;
    int MipiFreqConfigSet(uint16_t value) override;
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint64_t LpdpFreqGet(uint16_t index) const override { return MipiFreqGet(index) * 2; }
    int SensorAgileMipiTrigger() override;
    int SensorHsOutputLevelSet(uint16_t millivolts) override;
    int GetLPDPChannelAssignment(int stream) const override;
    // The AUX bridge onto the receiver's DPCD registers: 0, or -1 (all ones) on a failure.
    uint32_t LPDPAuxWrite(uint32_t address, size_t length, const uint8_t* data);
    uint32_t LPDPAuxRead(uint32_t address, size_t length, uint8_t* buffer);
    void UpdateLpdpOutPatch();
    uint16_t OutputLevelGet() const { return m_outputLevel; }
    uint32_t LinkRateOverrideGet() const { return m_linkOverride; }

    // Calibration memory and module information.
    int NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
    int ModuleInfoGet() override;
    void ModuleInfoGetQK();
    int getSensorSerialNumString() override;
    // The serial text of 11 packed bytes into `text` (`capacity` bytes, cleared first); 0 when its
    // check character holds. For other modules' serial numbers as well.
    static int getSensorSerialNumStringQK(char* text, size_t capacity, const uint8_t* bytes);
    int GetProjectID() const override { return static_cast<int8_t>(Byte(1)); }
    int GetProjectVer() const override { return static_cast<int8_t>(Byte(2)); }
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;

    // The stabiliser's calibration record.
    int OisCalDataGet(sOisCalData* data) override;
    int OisCalFudgeFactorSet(float factor) override;
    void OisCalDataLoadFromNVM();
    int ExtBaseCalDataGet(sExtBaseCalData*) override { return 1; }

    // The focus actuator's record, from a memory that holds all of its fields.
    int ApsCalDataGet(sApsCalData* data) override;
    void ApsCalDataLoadFromNVM();

    // The lens-distortion record, decoded by the module's camera build in the C3 or C4 layout.
    int DistCalDataGet(sDistortionCalData* data) override;
    void DistortionCalDataLoadFromNVM();
    void PostDistortionCaldataLoad();
    void ShowDistortionData() const;
    // One block of the record (`chartDistance` 0 for the global block) under `prefix`.
    void DumpDistortionC3(const uint8_t* block, int chartDistance, const char* prefix) const;
    void DumpDistortionC4(const uint8_t* block, int chartDistance, const char* prefix) const;

    // Factory defects, in full-array coordinates, sorted by row then column.
    void LoadDefectTable();
    std::span<const std::array<uint16_t, 2>> DefectsGet() const {
        return {m_defects.data(), m_defectCount};
    }
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;
    void SensorDigitalCropGet(uint16_t* x, uint16_t* y) const override;

    // Test patterns, black level, thumbnails.
    int TestPatternSet(uint32_t pattern, bool enable) override;
    uint32_t TestPatternRemembered() const { return m_testPattern; }
    int BlackLevelClampEnable(bool on) override;
    void ReadBlackLevel(int* first, int* second, bool readFirst, bool readSecond,
                        bool readThird) override;
    int ThumbnailSet(uint32_t horizontal, uint32_t vertical) override;
    void ThumbnailGet(int config, uint32_t* horizontal, uint32_t* vertical, size_t* width,
                      size_t* height) const override;
    int ThumbnailEnable(eImageSensorDataType stream, bool on) override;
    uint32_t NonImageDataMaxSizeGet(int type) const override;
    // The readout registers of each setting mode, 10 words each, as the lists program them.
    void GetRegisterValues(uint16_t* snapshot) const;

    // Readout timing values from the last settings load.
    uint32_t ReadoutTimingXGet() const { return m_readoutX; }
    uint32_t ReadoutTimingYGet() const { return m_readoutY; }

private:
    struct sRetiming {
        uint8_t controlA, controlB, value0564;
        uint16_t wordC, wordD;
        uint8_t width, fourth, apply;
    };

    uint8_t Byte(size_t offset) const { return offset < m_dataSize ? m_data[offset] : 0; }
    uint16_t Word(size_t offset) const {
        return static_cast<uint16_t>(Byte(offset) << 8 | Byte(offset + 1));
    }
    int16_t SWord(size_t offset) const { return static_cast<int16_t>(Word(offset)); }
    const std::array<sCImageSensorConfig, imx303::kConfigCount>& Table() const {
        return IsEs1() ? imx303::kConfigsEs1 : imx303::kConfigs;
    }
    std::span<const imx303::sReadoutWindow> Windows() const;
    uint16_t LinkRate() const;  // the override, or the current index's table value
    void RetimingReset();
    void RetimingWidthCompute(uint32_t rate);
    void RetimingQueue();
    bool EccOff() const;
    sAuxBridge Bridge() const;

    void RegOneByteUpdate(uint16_t reg, uint8_t value);
    void RegOneWordUpdate(uint16_t reg, uint16_t value);
    void Queue(uint16_t reg, uint32_t value, size_t bytes);
    int RegRead(uint16_t reg, size_t bytes, uint32_t* value);
    void MultiDeviceSyncConfig();
    uint32_t ExposureLines(uint32_t exposure, uint32_t frameLines) const;
    void SifrShortQueue(uint32_t lines);
    // The frame-length register for a frame of `rows` in the SIFR-S configuration: two line
    // periods a row, at least 6,384, at most what the register holds.
    static uint32_t RowsRegister(uint32_t rows);

    uint8_t m_revision = 0;
    uint8_t m_secondRevision = 0;
    sOisCalData* m_ois;
    sDistortionCalData* m_distortion;
    // The memory ends before the distortion layout that its build names.
    bool m_distortionTruncated = false;
    sApsCalData m_apsCal{};
    bool m_apsLoaded = false;
    HeapArray<uint16_t> m_snapshot;
    HeapArray<std::array<uint16_t, 2>> m_defects;
    size_t m_defectCount = 0;
    HeapArray<uint32_t> m_defectTable;
    int32_t m_lastGainCode = -1;
    int32_t m_readoutFirst = -1;
    int32_t m_readoutLast = -1;
    bool m_sifrMode = false;
    uint8_t m_thumbnailH = 16;
    uint8_t m_thumbnailV = 12;
    uint32_t m_linkOverride = 0;
    uint8_t m_retimingCountdown = 0;
    sRetiming m_retiming{0x00, 0x02, 62, 1000, 1000, 124, 1, 1};
    uint16_t m_outputLevel = 400;
    uint32_t m_readoutX = 0;
    uint32_t m_readoutY = 0;
    uint32_t m_testPattern = 0;
    float m_lastTemperature = 0;
};
