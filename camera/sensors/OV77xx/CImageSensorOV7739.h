#pragma once

#include <cstdint>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/sensors/data/ov77xx_settings.h"

// The OV7739: a small VGA-class sensor at bus address 0x3C with a 16-byte one-time-programmable
// memory and no power sequence of its own. It is the family's driver: register access, the
// probe's id read, streaming and standby, module memory and information, exposure, gain and frame
// length are here, and the OV7736 replaces only its start sequence, initialisation, single
// configuration and gain update.
class CImageSensorOV7739 : public CImageSensor {
public:
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorOV7739(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    uint32_t IDGet() const override { return ov77xx::kChipIdOV7739; }
    void InfoGet(sCImageSensorInfo* info) const override;

    int Reset() override;
    int Standby(bool on) override;
    int InitSettingsSet(uint32_t type) override;
    int ConfigSet(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;
    uint32_t ConfigRetainedGet() const override { return 1; }
    int StreamingStart() override;
    int StreamingStop() override;
    int OutputSizeSet(uint16_t width, uint16_t height) override;
    int StartPositionSet(uint16_t x, uint16_t y) override;
    int TestPatternSet(uint32_t pattern, bool enable) override;

    int ExposureUpdate(uint32_t exposure) override;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) override;
    int TotalVSizeSet(uint32_t frameLength) override;
    uint32_t FrameRateSet(uint16_t frameRate) override;
    int SensorAnalogGainQuery(uint16_t& gain) const override;
    int AnalogGainUpdate(uint16_t gain) override;
    int DigitalGainUpdate(uint16_t) override { return 0; }
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType type) const override;

    int NVMDataLoadFromSensor(uint32_t offset, uint32_t count) override;
    int ModuleInfoGet() override;

protected:
    // Reads the chip id; false (the failed read taken back from the bus's error count) when
    // nothing answers.
    static bool ChipIdRead(CSMBusController* bus, uint8_t (&id)[2]);
    // Resets the part and reads its OV7736 compatibility flag: 1 on an OV7739 that is to be driven
    // as an OV7736, -1 when nothing answers.
    static int CompatibilityRead(CSMBusController* bus);

    int RegWrite(uint16_t reg, uint8_t value);
    int RegWordWrite(uint16_t reg, uint16_t value);
    void Queue(uint16_t reg, uint32_t value, size_t bytes);
    // The exposure register's value for `exposure` pixel clocks within `frameLength` lines.
    uint32_t ExposureValue(uint32_t exposure, uint32_t frameLength) const;
    // The calibration words from two module-memory bytes.
    void CalibrationWordsSet(uint8_t first, uint8_t second);
    std::span<const sCImageSensorConfig> m_configs;

private:
    bool m_memoryLoadTriggered = false;
};
