#pragma once

#include <cstdint>
#include <span>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/common/util/text.h"
#include "camera/sensors/data/ov6211_settings.h"

// The OV6211: a small monochrome-class sensor of 400 x 400 and 200 x 200 configurations on the
// eye cameras' list, with a power sequence of its own and a 16-byte one-time-programmable memory
// behind a window. Every register access goes through six operations of its own, so that the
// paired board's variant (CImageSensorOV6211K512) can repeat it on the sibling sensor.
class CImageSensorOV6211 : public CImageSensor {
public:
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);
    static int PowerOnSequence(const sPowerRailInfo& rails);
    static int PowerOffSequence(const sPowerRailInfo& rails);

    CImageSensorOV6211(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData, bool simulated);

    // 190 and 191 switch the sync mode on and off; 100 prints the focus calibration. Answers 0.
    uint64_t SpecialFn(uint64_t code, uint64_t, uint64_t, uint64_t) override;
    uint32_t IDGet() const override { return ov6211::kChipId; }
    void InfoGet(sCImageSensorInfo* info) const override;
    int Reset() override;
    int Standby(bool on) override;
    int PowerOn() override { return PowerOnSequence(m_rails); }
    int PowerOff() override { return PowerOffSequence(m_rails); }
    int InitSettingsSet(uint32_t set) override;
    int ConfigSet(int config) override;
    int ConfigUpdate(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;
    int MipiFreqConfigSet(uint16_t) override { return 0; }
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint32_t PixFreqGet(uint16_t) const override { return CurrentConfig().pixelClock * 2; }
    uint32_t FrameRateSet(uint16_t frameRate) override;
    int AnalogGainUpdate(uint16_t gain) override;
    int DigitalGainUpdate(uint16_t) override { return 0; }
    int ExposureUpdate(uint32_t exposure) override;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
    int StreamingStart() override { return Standby(false); }
    int StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) override;
    int StreamingStop() override { return Standby(true); }
    int OutputSizeSet(uint16_t, uint16_t) override { return 0; }
    int StartPositionSet(uint16_t, uint16_t) override { return 0; }
    int ReadOutSizeSet(bool, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, bool) override {
        return 0;
    }
    int TotalVSizeSet(uint32_t) override { return 0; }
    uint32_t GetMinVSizeForBracketing() const override { return 0; }
    int TestPatternSet(uint32_t pattern, bool enable) override;
    int InverseBinningGainFactorSet(uint16_t factor) override;
    float SensorTemperatureReadGet() override { return 0.0f; }
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType) const override { return 1; }
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;
    int SensorAnalogGainQuery(uint16_t& gain) const override;
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    bool IsHDRConfiguration(int) const override { return false; }
    void HDRConfigGet(int config, uint32_t level, sSensorHDRInfo* info) const override;
    int SetBinningMode(eImageSensorBinningType mode) override {
        return mode == 1 || mode == 2 ? 0 : 1;
    }
    void BinningModeSupportGet(int config, uint32_t* modes) const override;
    int getSensorSerialNumString() override;
    uint32_t MinEITGet(int config) const override { return ConfigGet(config)->lineLength * 4u; }
    uint32_t PhasePixelMaxCountGet(bool) const override { return 399168; }
    int OisCalDataGet(sOisCalData*) override { return 0; }
    int ApsCalDataGet(sApsCalData*) override { return 0; }
    int DistCalDataGet(sDistortionCalData*) override { return 0; }
    int ExtBaseCalDataGet(sExtBaseCalData*) override { return 0; }
    int ExtBaseCalDataSet(sExtBaseCalData* record) override;
    void ReadBlackLevel(int* levels, int* offsets, bool readLevel, bool readChannels,
                        bool readOffsets) override;
    int NVMDataLoadFromSensor(uint32_t offset, uint32_t count) override;
    int ModuleInfoGet() override;

    const char* SerialText() const { return m_serial; }
    uint16_t LastAnalogGainGet() const { return m_lastAnalogGain; }

    // The register operations; each answers the bus controller's status.
    virtual uint32_t IsValidConfig(int) { return 1; }
    virtual int RegOneByteUpdate(uint16_t reg, uint8_t value);
    virtual int RegOneWordUpdate(uint16_t reg, uint16_t value);
    virtual int OneByteUpdateQueue(uint16_t reg, uint8_t value);
    virtual int OneWordUpdateQueue(uint16_t reg, uint16_t value);
    virtual int TripleBytesUpdateQueue(uint16_t reg, uint32_t value);
    virtual int TriggerSMB(bool checkTime, eImageSensorUpdateType type);

protected:
    // The register operations on `bus`.
    static int ByteWrite(CPeripheralBus* bus, uint16_t reg, uint8_t value);
    static int WordWrite(CPeripheralBus* bus, uint16_t reg, uint16_t value);
    static int Queue(CPeripheralBus* bus, uint16_t reg, uint32_t value, size_t bytes);
    static int Trigger(CPeripheralBus* bus, bool checkTime, eImageSensorUpdateType type);
    // Sends `list` through the register operations.
    int ListSend(std::span<const sSensorRegister> list);

    std::span<const sCImageSensorConfig> m_configs;
    // The OV6211 counts its lines in a tenth of the rows' pixel clock; the paired board's rows give
    // the clock its lines are counted in directly.
    uint32_t m_lineClockDivisor = 10;
    uint64_t LineClock(const sCImageSensorConfig& c) const {
        return c.pixelClock / m_lineClockDivisor;
    }

private:
    uint16_t m_lastAnalogGain = 0;
    char m_serial[kSerialNumberTextSize] = {};
    sExtBaseCalData m_extBaseCal{};
};
