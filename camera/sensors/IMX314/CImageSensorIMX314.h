#pragma once

// The IMX314: a 3856 x 2340 sensor with a MIPI CSI-2 output at bus address 0x10, reached only as
// a fake sensor on the board's placeholder bus, with the base's simulated core behind it. Its
// first silicon (ES1) and second (ES2) differ in their configurations, windows and settings; the
// revision that ModuleInfoGet reads selects them. The calibration memory (2176 bytes) lies in the
// sensor, read through a paged window, in one of two layouts that a map of offsets describes.
// A class for the IMX354 derives from this one and keeps most of it: the operations that read
// this class's tables directly say so.

#include <array>
#include <cstdint>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/sensors/common/defect_map.h"
#include "camera/sensors/data/imx314_settings.h"
#include "kfx/os/heap.h"

class CImageSensorIMX314 : public CImageSensor {
public:
    static constexpr uint8_t kAddress = imx314::kAddress;
    static constexpr uint32_t kBusTimeout = 0x7FFFFFFF;
    static constexpr uint32_t kTemperatureTimeout = 2;

    // The fake-sensor list's entry: a driver only for the id 0x314.
    static CImageSensor* IsFakeAttached(CSMBusController* bus, const char* name, CObject* parent,
                                        const sSensorModuleDeviceData* moduleData,
                                        uint8_t moduleConfig, uint64_t channel, uint32_t sensorId);
    // A driver on the placeholder bus when the block asks for a fake sensor (its second word is
    // non-zero) of the id 0x314 or any; ModuleInfoGet is left to the caller.
    static CImageSensor* IsFakeAttached(CSMBusController* bus, const char* name, CObject* parent,
                                        const sSensorModuleDeviceData* moduleData,
                                        uint8_t moduleConfig);

    CImageSensorIMX314(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData, bool fake);
    ~CImageSensorIMX314() override = default;

    uint32_t IDGet() const override { return imx314::kSensorId; }
    int Reset() override;
    int Standby(bool) override;
    int InitSettingsSet(uint32_t mode) override;

    // Calibration memory and what it holds.
    int NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
    int ModuleInfoGet() override;
    void NVMSetMap(uint8_t layout);
    int getSensorSerialNumString() override;
    void LoadDefectTable();
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    std::span<const sDefectPixel> DefectsGet() const { return m_defects.Pixels(); }

    // Configurations; indexes 5 and above are refused (status 1, or no entry).
    int ConfigSet(int config) override;
    int ConfigUpdate(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;
    bool IsEs2() const { return m_revision >= 2; }

    int ChargePumpFreqConfigSet(uint16_t index) override;
    uint32_t ChargePumpFreqGet(uint16_t index) const override;
    int MipiFreqConfigSet(uint16_t index) override;
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint32_t PixFreqGet(uint16_t) const override { return imx314::kPixelClock; }

    uint32_t FrameRateSet(uint16_t rate) override;
    int AnalogGainUpdate(uint16_t gain) override;
    int DigitalGainUpdate(uint16_t gain) override;
    int ExposureUpdate(uint32_t exposure) override;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
    int TotalVSizeSet(uint32_t frameLength) override;
    int SensorAnalogGainQuery(uint16_t& gain) const override;
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType) const override { return 1; }

    int StreamingStart() override;
    int StreamingStop() override;
    int ContextSwitchStreamingSuspend() override { return StreamingStop(); }
    int ContextSwitchStreamingResume() override { return StreamingStart(); }
    void MultiDeviceSyncConfig();

    int OutputSizeSet(uint16_t width, uint16_t height) override;
    int StartPositionSet(uint16_t x, uint16_t y) override;
    int TestPatternSet(uint32_t type, bool enable) override;
    int InverseBinningGainFactorSet(uint16_t factor) override;
    float SensorTemperatureReadGet() override;
    void InfoGet(sCImageSensorInfo* info) const override;
    void GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                            bool* third) const override;

    const sCImageSensorConfig* ContextSensorConfigGet(
        int config, eContextSwitchConfiguration kind) const override;
    uint32_t IsContextSwitchRequired(eContextSwitchConfiguration from,
                                     eContextSwitchConfiguration to,
                                     eContextSwitchConfiguration* result) override;
    int ContextSwitch(int config) override;

    int BlackLevelClampEnable(bool on) override;
    void ReadBlackLevel(int* first, int* second, bool readSingle, bool readFour,
                        bool readSecond) override;
    void SensorDigitalCropGet(uint16_t* x, uint16_t* y) const override;
    void UpdateHdrWB(uint16_t, uint16_t) override {}
    uint32_t HDRUpdateDelayGet(uint16_t newRatio, uint16_t oldRatio) const override {
        return newRatio == kUnityGain && oldRatio != kUnityGain ? 2 : 0;
    }
    bool IsNonQudraConfiguration(int config) const override { return !m_quadBayer || config < 3; }
    int SetBinningMode(eImageSensorBinningType mode) override {
        return mode == 1 || mode == 2 ? 0 : 1;
    }
    void BinningModeSupportGet(int, uint32_t* modes) const override { *modes = 0; }

    uint16_t LastGainCodeGet() const { return m_lastGainCode; }
    uint8_t ContextStateGet() const { return m_contextState; }

protected:
    // The register traffic: immediate writes, reads, and writes queued for a trigger.
    int WriteByte(uint16_t reg, uint8_t value);
    int WriteWord(uint16_t reg, uint16_t value);
    int ReadBytes(uint16_t reg, uint8_t* bytes, size_t count, uint32_t timeout = kBusTimeout);
    int QueueByte(uint16_t reg, uint8_t value);
    int QueueWord(uint16_t reg, uint16_t value);
    int Trigger(bool checkTime, eImageSensorUpdateType type);
    void ManufacturerAccess();

    // The tables of this class, for the operations that a derived class inherits.
    const std::array<sCImageSensorConfig, imx314::kConfigCount>& Configs() const {
        return IsEs2() ? imx314::_IMX314_ES2_Configs : imx314::_IMX314_Configs;
    }
    std::span<const imx314::sReadout> Readouts() const {
        if (IsEs2()) {
            return imx314::_IMX314_ES2_Readout;
        }
        return imx314::_IMX314_Readout;
    }
    // The link-rate entry of `index` for the pixel format of the current configuration (of the
    // ES1 table); false for an index that the format does not have.
    virtual bool MipiEntryGet(uint16_t index, imx314::sMipiFreq* entry) const;
    // What ModuleInfoGet does once the revision is known: the calibration memory and the module
    // information, colour calibration, serial number and defect list drawn from it.
    void ModuleMemoryInfoLoad();
    uint8_t NvmByte(size_t entry, size_t plus = 0) const;
    uint16_t ModuleCodeGet() const;

    uint8_t m_revision = 0;
    uint8_t m_revisionByte2 = 0;
    uint16_t m_lastGainCode = 0xFFFF;
    imx314::NvmMap m_nvmMap{};
    bool m_quadBayer = false;
    uint8_t m_contextState = 0;
    uint16_t m_pendingMipiIndex = 0xFFFF;
    uint32_t m_configClock = imx314::kConfigClockHz;
    uint32_t m_mipiReferenceClock = imx314::kConfigClockHz;
    CDefectList m_defects{imx314::kDefectCapacity};
    HeapArray<uint32_t> m_defectTable;
};
