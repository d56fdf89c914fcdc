#pragma once

#include "camera/sensors/IMX414/CImageSensorIMX414.h"

// The IMX414's second engineering sample. Its fuse type and revision bytes choose its boot
// settings, and its unique id whether it is provisioned for secure boot. Every InitSettingsSet
// boots it first: a provisioned sensor needs the host's boot file (and key) before its first
// configuration, and a configuration whose boot failed is refused with the sensor switched off.
class CImageSensorIMX414ES2 : public CImageSensorIMX414 {
public:
    CImageSensorIMX414ES2(const char* name, CObject* parent, CSMBusController* bus,
                          const sSensorModuleDeviceData* moduleData);

    int Reset() override;
    int InitSettingsSet(uint32_t index) override;
    int TestPatternSet(uint32_t pattern, bool on) override;

    uint8_t FuseTypeGet() const { return m_fuseType; }
    // 1: "KZ", 0: "KJ".
    uint8_t ModuleKindGet() const { return m_kind; }

private:
    uint8_t m_revision0 = 0;
    uint8_t m_revision1 = 0;
    uint8_t m_kind = 0;
    uint8_t m_fuseType = 0;
};
