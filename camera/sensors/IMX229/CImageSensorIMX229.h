#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/common/util/text.h"
#include "camera/sensors/data/imx229_settings.h"

// The IMX229: a 3264 x 2456 sensor on a MIPI link whose module keeps its calibration in the
// sensor's one-time-programmable memory, read in 64-byte pages through the sensor's window. Its
// per-frame registers come in two banks. The IMX248 is a reduced sibling on the same register map
// for mode, reset, exposure, gains, frame length and temperature.
class CImageSensorIMX229 : public CImageSensor {
public:
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);
    static void PowerOffSequence(const sPowerRailInfo& rails);

    CImageSensorIMX229(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);
    ~CImageSensorIMX229() override;

    uint32_t IDGet() const override { return imx229::kChipId; }
    void InfoGet(sCImageSensorInfo* info) const override;
    void GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                            bool* third) const override;
    int Reset() override;
    int Standby(bool) override;
    int PowerOn() override;
    int PowerOff() override;
    int InitSettingsSet(uint32_t list) override;
    int ConfigSet(int config) override;
    int ConfigUpdate(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;
    int MipiFreqConfigSet(uint16_t index) override;
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint32_t PixFreqGet(uint16_t index) const override;
    uint32_t FrameRateSet(uint16_t frameRate) override;
    int AnalogGainUpdate(uint16_t gain) override;
    int DigitalGainUpdate(uint16_t gain) override;
    int ExposureUpdate(uint32_t exposure) override;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
    int StreamingStart() override;
    int StreamingStop() override;
    int ContextSwitchStreamingSuspend() override { return StreamingStop(); }
    int ContextSwitchStreamingResume() override { return StreamingStart(); }
    int OutputSizeSet(uint16_t width, uint16_t height) override;
    int StartPositionSet(uint16_t x, uint16_t y) override;
    int TotalVSizeSet(uint32_t frameLength) override;
    int TestPatternSet(uint32_t pattern, bool enable) override;
    int FlashOutRequest(bool enable) override;
    float SensorTemperatureReadGet() override;
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType) const override { return 1; }
    const sCImageSensorConfig* ContextSensorConfigGet(
        int config, eContextSwitchConfiguration context) const override;
    uint32_t IsContextSwitchRequired(eContextSwitchConfiguration from,
                                     eContextSwitchConfiguration to,
                                     eContextSwitchConfiguration* result) override;
    int ContextSwitch(int config) override;
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;
    int SensorAnalogGainQuery(uint16_t& gain) const override;
    uint32_t SensorExtraVBGet() const override;
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    int BLCUpdateSuspend() override;
    int BLCUpdateResume() override;
    void BinningModeSupportGet(int config, uint32_t* modes) const override;
    int getSensorSerialNumString() override;
    uint32_t MinEITGet(int config) const override;
    uint32_t GetFrameCntRegAddr() const override { return m_row.frameCountRegister; }
    int NVMDataLoadFromSensor(uint32_t offset, uint32_t length) override;
    int ModuleInfoGet() override;

    // The 17-character text of 11 packed bytes into `text`; 0 when its check character holds.
    static int getSensorSerialNumHex2String(const uint8_t* bytes, char* text);
    void LoadDefectTable(const uint8_t* listA, const uint8_t* listB);
    std::span<const std::array<uint16_t, 2>> DefectsGet() const {
        return {m_defects.data(), m_defectCount};
    }
    uint32_t ExposureLinesGet() const { return m_exposureLines; }
    const char* SerialText() const { return m_serial; }

protected:
    struct sModel {
        uint32_t chipId;
        uint8_t address;
        std::span<const sCImageSensorConfig> configs;
        uint32_t memorySize;
        uint32_t testPatterns;
        // The IMX229's own answers, which a sibling may leave at the base's: the module flags by
        // board, the frame counter's register, the least exposure from the requested HDR ratio,
        // 760 us of extra blanking, the black-level control writes, the analogue gain's
        // compensation words and the remapped context pairs.
        bool moduleFlags = true;
        uint32_t frameCountRegister = imx229::reg::kFrameCount;
        bool hdrMinExposure = true;
        bool extraBlanking = true;
        bool blackLevelControl = true;
        bool gainCompensation = true;
        bool contextRemap = true;
    };
    CImageSensorIMX229(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData, const sModel& model);
    static void PowerOnSequence(const sPowerRailInfo& rails);
    static int ChipIdRead(CSMBusController* bus, uint8_t address, uint8_t (&id)[2]);

    int RegWrite(uint16_t reg, uint8_t value);
    int RegWordWrite(uint16_t reg, uint16_t value);
    void Queue(uint16_t reg, uint32_t value, size_t bytes);
    uint16_t Bank(uint16_t reg) const {
        return static_cast<uint16_t>(reg + m_bank * imx229::kBankStride);
    }
    bool IsBinnedConfig() const;
    // The exposure lines for `exposure` pixel clocks within `frameLength`.
    uint32_t ExposureLines(uint32_t exposure, uint32_t frameLength) const;
    // The frame-length register's value.
    uint16_t FrameLengthValue(uint32_t frameLength) const;
    // The lines that value runs.
    uint32_t ProgrammedFrameLength(uint32_t frameLength) const;
    // The manufacturer-register access before an initialisation.
    void AccessOpen();

    std::span<const sCImageSensorConfig> m_configs;
    sModel m_row;
    uint32_t m_bank = 0;
    uint32_t m_exposureLines = 0;

private:
    char m_serial[kSerialNumberTextSize] = {};
    std::array<std::array<uint16_t, 2>, 50> m_defects{};
    size_t m_defectCount = 0;
    alignas(64) std::array<uint32_t, 51> m_defectWords{};
};
