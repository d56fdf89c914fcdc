#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/common/util/text.h"
#include "camera/sensors/data/ov9762_settings.h"

// The OV9762: a 1376 x 960 class sensor at bus address 0x36 with a 1024-byte one-time-programmable
// memory read in 16-byte pages. Its timing and link-rate tables are the platform's, chosen once
// at construction. Beyond streaming, exposure and gain it decodes the module memory into the
// module information and a 17-character serial text, keeps the factory defects for the ISP and
// supplies the module's lens-shading grid.
class CImageSensorOV9762 final : public CImageSensor {
public:
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorOV9762(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    uint32_t IDGet() const override { return ov9762::kChipId; }
    void InfoGet(sCImageSensorInfo* info) const override;
    void GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                            bool* third) const override;
    int Reset() override;
    int Standby(bool on) override;
    int PowerOn() override;
    int PowerOff() override;
    int InitSettingsSet(uint32_t set) override;
    int ConfigSet(int config) override;
    int ConfigUpdate(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;
    int MipiFreqConfigSet(uint16_t index) override;
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint32_t PixFreqGet(uint16_t) const override;
    uint32_t FrameRateSet(uint16_t frameRate) override;
    int AnalogGainUpdate(uint16_t gain) override;
    int DigitalGainUpdate(uint16_t) override { return 0; }
    int ExposureUpdate(uint32_t exposure) override;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
    int TotalVSizeSet(uint32_t frameLength) override;
    int StreamingStart() override;
    int StreamingStop() override;
    int ContextSwitchStreamingSuspend() override;
    int ContextSwitchStreamingResume() override;
    int OutputSizeSet(uint16_t width, uint16_t height) override;
    int StartPositionSet(uint16_t x, uint16_t y) override;
    int TestPatternSet(uint32_t pattern, bool enable) override;
    int InverseBinningGainFactorSet(uint16_t factor) override;
    int SetBinningMode(eImageSensorBinningType mode) override;
    void BinningModeSupportGet(int config, uint32_t* modes) const override;
    float SensorTemperatureReadGet() override;
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType type) const override;
    uint32_t ContextSwitchConfigGet(int config) const override;
    int ContextSwitch(int config) override;
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;
    int SensorAnalogGainQuery(uint16_t& gain) const override { return ov_gain::Query(gain); }
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    int getSensorSerialNumString() override;
    uint32_t GetFrameCntRegAddr() const override { return ov9762::reg::kFrameCount; }
    int NVMDataLoadFromSensor(uint32_t offset, uint32_t count) override;
    int ModuleInfoGet() override;

    // Factory defects, {row, column} in the output's orientation, sorted.
    void LoadDefectTable(const uint8_t* first, const uint8_t* second);
    std::span<const std::array<uint16_t, 2>> DefectsGet() const {
        return {m_defects.data(), m_defectCount};
    }
    const char* SerialText() const { return m_serial; }
    size_t LinkRateCountGet() const { return m_links.size(); }

private:
    static void PowerUp(const sPowerRailInfo& rails);
    static void PowerDown(const sPowerRailInfo& rails);
    int RegWrite(uint16_t reg, uint8_t value);
    int RegWordWrite(uint16_t reg, uint16_t value);
    void Queue(uint16_t reg, uint32_t value, size_t bytes);
    int ListSend(std::span<const sSensorRegister> list) { return sendSensorConfig(list); }
    uint32_t ExposureValue(uint32_t exposure, uint32_t frameLength, uint32_t max) const;
    void CalibrationWordsDecode();

    std::span<const sCImageSensorConfig> m_configs;
    std::span<const ov9762::sLinkRate> m_links;
    std::span<const sSensorRegister> m_platformList;
    uint16_t m_lastAnalogGain = 0xFFFF;
    bool m_suspendToggle = false;
    char m_serial[kSerialNumberTextSize] = {};
    std::array<std::array<uint16_t, 2>, ov9762::kMaxDefects> m_defects{};
    size_t m_defectCount = 0;
    alignas(64) std::array<uint32_t, ov9762::kMaxDefects> m_defectWords{};
};
