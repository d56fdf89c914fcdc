#pragma once

#include <array>

#include "camera/sensors/IMX403/CImageSensorIMX403.h"

// The IMX403 on the K471 boards ('_' and 'Z'): its own configurations and register lists, the
// temperature from the embedded data, and on board 'Z', where sensors run side by side, the
// leading one programs the others by I2C broadcast while they park on the placeholder bus.
class CImageSensorIMX403K471 final : public CImageSensorIMX403 {
public:
    static constexpr size_t kEmbeddedEntries = 200;
    static constexpr uint32_t kBroadcastGpio0 = 35;
    static constexpr uint32_t kBroadcastGpio1 = 36;
    static constexpr uint64_t kBroadcastCommand = 0;
    static constexpr uint64_t kSlowBusCommand = 1;

    // The boards on which this variant drives the sensor.
    static bool IsK471Board(uint32_t board) { return board == '_' || board == 'Z'; }

    CImageSensorIMX403K471(const char* name, CObject* parent, CSMBusController* bus,
                           const sSensorModuleDeviceData* moduleData);

    uint64_t SpecialFn(uint64_t op, uint64_t arg, uint64_t, uint64_t) override;
    int InitSettingsSet(uint32_t list) override;
    int ModuleInfoGet() override;
    void SensorDigitalCropGet(uint16_t* x, uint16_t* y) const override;
    const imx403::sReadoutPosition& ReadoutPositionGet(int config) const override;
    int AnalogGainUpdate(uint16_t gain) override {
        return CImageSensorIMX403::AnalogGainUpdate(gain);
    }
    int AnalogGainUpdate(uint16_t gain, uint16_t) override { return AnalogGainUpdate(gain); }
    int StreamingStart() override;
    int StreamingStop() override;
    int TotalVSizeSet(uint32_t frameLength) override {
        return CImageSensorIMX403::TotalVSizeSet(frameLength);
    }
    int TotalVSizeSet(uint32_t frameLength, uint32_t second) override;
    float SensorTemperatureReadGet() override;
    int ThumbnailSet(uint32_t horizontal, uint32_t vertical) override;
    bool IsSifrOnGet(int) const override { return false; }
    bool ParseEmbeddedData(const void* data, size_t size) override;

private:
    struct sEmbeddedEntry {
        uint16_t address;
        uint16_t value;
    };
    // Decodes one line of embedded data into the table; false on a tag it does not know.
    bool EmbeddedLineDecode(const uint8_t* line, size_t size);
    void EmbeddedCacheClear();
    uint32_t Board() const;

    bool m_temperatureValid = false;
    uint8_t m_embeddedFrameCount = 0;
    uint8_t m_embeddedAnalogGain = 0;
    uint8_t m_embeddedDigitalGain = 0;
    uint8_t m_embeddedTemperature[2] = {};
    HeapArray<sEmbeddedEntry> m_embedded;
};
