#pragma once

#include <array>

#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "camera/sensors/data/imx353_settings.h"

// What the IMX353 and its siblings (the IMX356, IMX356A) share beyond the family's driver: the
// second silicon's two pixel clocks, the four-entry link-rate table with its override codes, the
// four quiet times, and frame-rate limits that stay the IMX353's own even where a sibling's
// tables allow lower rates. A sibling hands its row to the protected constructor and keeps the
// operations below; what the IMX353 module itself programs (its register lists) is the member's.
class CImageSensorIMX353 : public CImageSensorIMX403 {
public:
    static constexpr uint32_t kMemorySize = imx353::kModel.memorySize;
    static constexpr uint8_t kAddress = imx353::kModel.busAddress;

    const sCImageSensorConfig* ConfigGet(int config) const override;
    uint32_t PixFreqGet(uint16_t choice) const override;
    // Clamped to the IMX353 record's limits, whatever the member's own tables allow.
    uint32_t FrameRateSet(uint16_t frameRate) override;
    uint32_t GetMinVSizeForBracketing() const override;
    uint32_t FineIntegrationGet(int) const override { return 0; }
    uint32_t coarseIntLinesMinGet(int) const override { return 4; }
    uint32_t OffsetForSifrRDHeightGet() const override { return 57; }
    bool IsSifrOnGet(int config) const override { return config == 9; }

    // 0 to 3 take a table rate, 0xFFFF switches ALPM off, 4097 to 32767 are rates given directly
    // (w x 200 kHz); anything else answers 1 with nothing changed.
    int MipiFreqConfigSet(uint16_t index) override;
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint64_t LpdpFreqGet(uint16_t index) const override;

    // The quiet times of the window in force: q0 from the rows read, q2 and q3 from the second
    // frame length while a SIFR configuration skips.
    uint32_t ComputeQuietTime(uint32_t lines, bool flag) override;
    void UpdateSifrQuietTime() override;
    void UpdateQuietTime() override;
    const std::array<uint32_t, 4>& QuietTimes353Get() const { return m_quiet; }

    int ThumbnailSet(uint32_t horizontal, uint32_t vertical) override;
    void SensorDigitalCropGet(uint16_t* x, uint16_t* y) const override;
    const imx403::sReadoutPosition& ReadoutPositionGet(int config) const override;
    float SensorTemperatureReadGet() override {
        return CImageSensorIMX343::SensorTemperatureReadGet();
    }

protected:
    CImageSensorIMX353(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData,
                       const imx343_family::sModel& model);

    // The IMX353 record that the parent's operations read: table C on the first silicon, else
    // A or B by the pixel-clock choice.
    const sCImageSensorConfig& Imx353Config(int config) const;
    // The start row that the lists left in the sensor, for the quiet times.
    uint32_t m_readoutStart = 0;
    // The last readout end row programmed.
    uint32_t m_readoutEnd = 0;

    void SetHSOutputReg(uint16_t millivolts) override {
        CImageSensorIMX343::SetHSOutputReg(millivolts);
    }

private:
    // q2 and q3 of the configuration in force.
    void SifrQuietTimes();
    std::array<uint32_t, 4> m_quiet{};
};
