#pragma once

#include "camera/sensors/IMX356/CImageSensorIMX356.h"
#include "camera/sensors/data/imx356a_settings.h"

// The rear tele camera's sensor (board 172, channel 1): the IMX356 with its own power order, a
// 24 MHz input clock, lists by fab and pixel-clock choice, module information from the records
// alone, a defect list whose pairs expand into pixels, a shading grid that grows with the
// module's shading revision, and link training that takes the board's lane swap.
class CImageSensorIMX356A : public CImageSensorIMX356 {
public:
    // Powers the channel's module and answers a driver when an IMX356 (or IMX353) chip answers;
    // a probe that finds none lowers the rails again.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorIMX356A(const char* name, CObject* parent, CSMBusController* bus,
                        const sSensorModuleDeviceData* moduleData);

    int PowerOn() override {
        ModulePowerChanged(true);
        return PowerOnSequence(m_rails);
    }
    int PowerOff() override {
        ModulePowerChanged(false);
        return PowerOffSequence(m_rails);
    }
    // Supplies 3, 0, 2 and 1, then 2 ms on the clock and the shutdown line together, then 3 ms;
    // off in the reverse order, 1 ms after the clock. Lines of 0xFFFF are skipped.
    static int PowerOnSequence(const sPowerRailInfo& rails);
    static int PowerOffSequence(const sPowerRailInfo& rails);

    // Answers 1, with only the error logged, for a fab without lists.
    int InitSettingsSet(uint32_t list) override;
    void InputClockFreqSet() override;
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;
    // The groups at `first` + 0xB00 with their pairs expanded, then the records' hermit defects.
    void LoadDefectTable(uint16_t first, uint16_t, uint16_t columnOffset,
                         uint16_t rowOffset) override;
    uint8_t LscRevisionGet() const { return m_lscRevision; }
    // The tele module takes no extrinsic record.
    int ExtBaseCalDataSet(sExtBaseCalData*) override { return 0; }

protected:
    void ModuleCalibrationLoad() override;

private:
    uint8_t m_lscRevision = 0;
};
