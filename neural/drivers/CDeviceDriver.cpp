#include "neural/drivers/CDeviceDriver.h"

CDeviceDriver::CDeviceDriver(const char* name, CObject* parent, uint64_t registerBase)
    : CObject(name, parent), m_registerBase(registerBase) {}

void CDeviceDriver::Info() const {
    CObject::Info();
    if (m_deviceId != kNoId)
        InfoOut()("  ID: %#08x\n", static_cast<unsigned>(m_deviceId));
}

void CDeviceDriver::RegisterSettingsLoad(const uint32_t* list, uint32_t length) {
    const RegisterBlock registers = Registers();
    for (uint32_t i = 0; i + 8 <= length; i += 8)
        registers.Write(Register32{list[i / 4]}, list[i / 4 + 1]);
}
