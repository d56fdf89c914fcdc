#pragma once

#include "camera/sensors/IMX353/CImageSensorIMX353.h"
#include "camera/sensors/data/imx356_settings.h"

class CSensorTuningParam;

// The IMX353's sibling on the XJP modules (4224 x 3024): the IMX353's quiet times, link rates,
// frame-rate limits and thumbnails, with its own configuration tables (A and B by pixel-clock
// choice), register lists by fab, a 12 MHz input clock, a readout window aligned per
// configuration, SIFR on configurations 7 and 9 (its row's), and its own temperature read.
class CImageSensorIMX356 : public CImageSensorIMX353 {
public:
    static constexpr uint16_t kChipId = imx356::kModel.chipId;

    // Answers a driver when an IMX356 with readable module memory answers, or an IMX353 chip
    // whose module memory (byte 52, bits 4 to 2 = 3 or 4) says the module is an IMX356. Powers
    // nothing: the channel's sensor is powered when the probes run.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorIMX356(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    int InitSettingsSet(uint32_t list) override;
    int ConfigSet(int config) override;
    // As the IMX353's, with rates given directly up to 65534.
    int MipiFreqConfigSet(uint16_t index) override;
    // With ALPM off, or a rate given directly, the override (0 when there is none).
    uint64_t LpdpFreqGet(uint16_t index) const override;

    uint32_t coarseIntLinesMinGet(int config) const override {
        return config == 5 || config == 7 ? 16 : 8;
    }
    const imx403::sReadoutPosition& ReadoutPositionGet(int config) const override;
    int ReadOutSizeSet(bool window, uint16_t firstColumn, uint16_t lastColumn, uint16_t firstRow,
                       uint16_t lastRow, uint16_t rows, bool flag) override;
    // Degrees Celsius from the 8-bit code at 0x0129, measured each time.
    float SensorTemperatureReadGet() override;
    virtual void InputClockFreqSet();

    uint8_t FabIdGet() const { return m_fabId; }

protected:
    CImageSensorIMX356(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData,
                       const imx343_family::sModel& model);

    // The record parser where the records carry this sensor, and the sixth fixed layout's for
    // every module; the inherited code sees a second-silicon sensor whatever the revision.
    void ModuleCalibrationLoad() override;
    // The row's places, whatever the module's project.
    void ModuleDefectsLoad() override { CImageSensorIMX343::ModuleDefectsLoad(); }
    // The module's configuration code: bytes 50 and 51 of a layout-2 image, else those of the
    // record or fixed layout.
    uint16_t ConfigurationCode() const;
    // The input clock, the link's parameters and rates, then the read-backs; the first failure.
    int LinkAndReadBack(uint32_t list);
    // The register list of a configuration: the IMX353 record's, as its parent reads it.
    virtual uint32_t ConfigListGet(int config) const { return Imx353Config(config).initSettings; }
    // The rows that a configuration's readout window is aligned to.
    virtual uint32_t RowStepGet(int config) const {
        return imx356::kRowAlignment[static_cast<size_t>(config)];
    }
};
