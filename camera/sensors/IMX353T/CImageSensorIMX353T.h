#pragma once

#include "camera/sensors/IMX353/CImageSensorIMX353.h"
#include "camera/sensors/data/imx353t_settings.h"

// The IMX353 on the platform that runs it at four times its line lengths: nine configurations at
// about a quarter of the IMX353's frame rates, on the IMX353's register lists followed by the
// configuration's line length. What reads the IMX353's tables directly (the frame-rate limits,
// bracketing, thumbnails, defects) keeps reading them.
class CImageSensorIMX353T : public CImageSensorIMX353 {
public:
    // Answers a driver on that platform only, when an IMX353 with readable module memory answers;
    // else null, with the rails as they were.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorIMX353T(const char* name, CObject* parent, CSMBusController* bus,
                        const sSensorModuleDeviceData* moduleData);

    const sCImageSensorConfig* ConfigGet(int config) const override;
    // The timing of the configuration; the SIFR state stays as it is.
    int ConfigUpdate(int config) override;
    int ConfigSet(int config) override;
    // The IMX353's lists of the configuration, then its line length.
    int InitSettingsSet(uint32_t list) override;

protected:
    // The IMX353's, with the nine configurations that this driver answers.
    void ModuleCalibrationLoad() override;
};
