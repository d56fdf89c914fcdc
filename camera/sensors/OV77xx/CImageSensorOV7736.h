#pragma once

#include <cstdint>

#include "camera/sensors/OV77xx/CImageSensorOV7739.h"

// The OV7736, and an OV7739 part whose compatibility flag asks to be driven as one: the OV7739's
// driver with its own start sequence, register-by-register initialisation, single configuration
// and gain update.
class CImageSensorOV7736 final : public CImageSensorOV7739 {
public:
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorOV7736(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    uint32_t IDGet() const override { return ov77xx::kChipIdOV7736; }
    // A non-zero `skip` resets the part without programming it.
    int InitSettingsSet(uint32_t skip) override;
    int ConfigSet(int config) override;
    int StreamingStart() override;
    int AnalogGainUpdate(uint16_t gain) override;
};
