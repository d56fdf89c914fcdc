#pragma once

// The IMX354: the V93 boards' front camera, IMX314 silicon at the same bus address with a table
// of five configurations and settings of its own, the flash strobe outputs and the optical centre.
// It answers with the IMX314's id until its manufacturer registers are unlocked and shows its own
// at 0xD400 after. Exposure, gain, frame rate, streaming, test patterns, temperature, black level,
// defects and lens shading are the IMX314's, which reads its second silicon's tables for them.

#include <cstdint>

#include "camera/sensors/IMX314/CImageSensorIMX314.h"
#include "camera/sensors/data/imx354_settings.h"

class CImageSensorIMX354 : public CImageSensorIMX314 {
public:
    // A driver when an IMX354 answers at 0x10; else null, with the rails down again.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);
    static int PowerOnSequence(const sPowerRailInfo& rails);
    static int PowerOffSequence(const sPowerRailInfo& rails);

    CImageSensorIMX354(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    uint32_t IDGet() const override { return imx354::kSensorId; }
    int PowerOn() override { return PowerOnSequence(m_rails); }
    int PowerOff() override { return PowerOffSequence(m_rails); }

    // The common list, then the list of `list` (0 to 4; none for another), the charge pump and
    // link rate in force, and the fab-3 list on fab-3 parts.
    int InitSettingsSet(uint32_t list) override;
    // The revision is always the second silicon's; the module memory as the IMX314's.
    int ModuleInfoGet() override;
    int ConfigSet(int config) override;
    const sCImageSensorConfig* ConfigGet(int config) const override;
    uint32_t PixFreqGet(uint16_t) const override { return imx354::kPixelClock; }

    int FlashOutRequest(bool on) override;
    int StrobeOutputSelect(eImageSensorStrobeOutputType type) override;
    int FlashOutTrigger() override;
    bool IsNonQudraConfiguration(int config) const override {
        return CImageSensor::IsNonQudraConfiguration(config);
    }
    // The lens's centre in the output of the current configuration, from the module memory.
    void OpticalCenterGet(int16_t* x, int16_t* y) const override;
    uint32_t GetFrameCntRegAddr() const override { return 0x0018; }

    uint8_t RevisionByte2Get() const { return m_revisionByte2; }

protected:
    // The 10-bit table, whatever the pixel format.
    bool MipiEntryGet(uint16_t index, imx314::sMipiFreq* entry) const override;
};
