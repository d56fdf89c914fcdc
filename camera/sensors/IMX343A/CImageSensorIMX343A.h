#pragma once

#include <array>

#include "camera/focus/pdaf/engine/phase_calibration.h"
#include "camera/sensors/IMX343/CImageSensorIMX343.h"
#include "camera/sensors/data/imx343a_settings.h"

// The IMX343 on the XQ modules of the V93 wide camera: the IMX343's driver with configuration 6
// read over the whole array as a SIFR configuration, only the XQ modules' register lists, and
// four quiet times.
class CImageSensorIMX343A : public CImageSensorIMX343 {
public:
    // Powers the channel's sensor and answers a driver when an IMX343 with readable module memory
    // answers; else null, with the rails as they were.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorIMX343A(const char* name, CObject* parent, CSMBusController* bus,
                        const sSensorModuleDeviceData* moduleData);

    // The IMX343's lists for an XQ module. Any other module is sent no list and answers 1, with
    // the link set up as for any module.
    int InitSettingsSet(uint32_t list) override;
    bool IsSifrOnGet(int config) const override { return config == imx343a::kSifrConfig; }
    int StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                             sCIspStaticDPCData* records) override;
    // The decimation, and the current configuration's output size divided by it.
    void ThumbnailGet(int config, uint32_t* horizontal, uint32_t* vertical, size_t* width,
                      size_t* height) const override;
    // The IMX343's module information, then the module's phase-pixel calibration.
    int ModuleInfoGet() override;
    void PDAFInfoGet(int config, PDAF::Sensor* sensor) const override;
    uint32_t PhasePixelMaxCountGet(bool vertical) const override {
        return m_phasePixels.MaxCount(vertical);
    }

    // q0 from the rows read by the configuration's kind, q1 4, q2 and q3 from the second frame
    // length while the SIFR configuration skips.
    uint32_t ComputeQuietTime(uint32_t lines, bool flag) override;
    // Computes the quiet times again and queues the four.
    void UpdateQuietTime() override;
    const std::array<uint32_t, 4>& QuietTimesGet() const { return m_quiet; }

private:
    // The start row that the lists left in the sensor.
    uint32_t m_readoutStart = 0;
    std::array<uint32_t, 4> m_quiet{};
    PDAF::PhasePixelCalibration m_phasePixels{PDAF::SENSORID_QZ_IMX343_1X1HVC};
};
