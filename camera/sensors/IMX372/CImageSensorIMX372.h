#pragma once

#include "camera/sensors/IMX356/CImageSensorIMX356.h"
#include "camera/sensors/data/imx372_settings.h"

// The super-wide camera's IMX372, a fixed-focus module without phase pixels: IMX353 silicon with
// the IMX356's readout windows, margins and temperature read, eleven configurations in two
// tables (by pixel-clock choice), eight register-list sets (by choice, fab and module variant),
// its own link-rate words and SIFR on configurations 6, 7 and 10 (its row's). Its module memory is
// read in the record layout only.
class CImageSensorIMX372 : public CImageSensorIMX356 {
public:
    static constexpr uint16_t kChipId = imx372::kModel.chipId;

    // Powers the channel's sensor and answers a driver for an IMX372, or for IMX353 silicon whose
    // module's camera project is 0x28 or 0 (the IMX353's modules are the others); else null, with
    // the rails down.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorIMX372(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    int InitSettingsSet(uint32_t list) override;
    uint32_t FrameRateSet(uint16_t frameRate) override {
        return CImageSensorIMX343::FrameRateSet(frameRate);
    }
    uint32_t GetMinVSizeForBracketing() const override;
    const imx403::sReadoutPosition& ReadoutPositionGet(int config) const override;
    uint32_t FrameSizeQuery(uint32_t frameLength, bool roundUp) const override;
    int ThumbnailSet(uint32_t horizontal, uint32_t vertical) override;

    // 0 to 3 take a table rate (written at once while streaming); 4097 to 32767 are rates given
    // directly, written while streaming but not kept; 4 to 4096 answer 1.
    int MipiFreqConfigSet(uint16_t index) override;
    uint64_t MipiFreqGet(uint16_t index) const override;

    // The 19 x 15 grid from shading version 2 of the records, else the 15 x 11 one; the table
    // comes only from the records.
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    // The module has no phase pixels.
    void PDAFInfoGet(int config, PDAF::Sensor* sensor) const override {
        CImageSensor::PDAFInfoGet(config, sensor);
    }
    uint32_t PhasePixelMaxCountGet(bool) const override { return 0; }
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;
    // A fixed-focus module: the focal length its APS record holds.
    float GetFixedPinHoleFocalLength(bool& valid) const override {
        return ApsFixedFocalLength(valid);
    }
    // The shading version of the records, 0xFF without them.
    uint8_t LscVersionGet() const { return m_lscVersion; }

protected:
    void ModuleCalibrationLoad() override;
    // The records' defect list, where the module has records.
    void ModuleDefectsLoad() override;
    uint32_t ConfigListGet(int config) const override { return ConfigGet(config)->initSettings; }
    uint32_t RowStepGet(int config) const override {
        return imx372::kRowStep[static_cast<size_t>(config)];
    }

private:
    bool LaterGrid() const;
    uint8_t m_lscVersion = 0xFF;
};

// A module whose sensor answers with the IMX356's id: the IMX372's driver.
class CImageSensorIMX372X {
public:
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);
};
