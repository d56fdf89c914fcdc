#include "camera/drivers/POWER/CPowerSupplySN657095.h"

#include "camera/drivers/I2C/CSMBusController.h"

bool CPowerSupplySN657095::IsPresent(CSMBusController* bus, uint8_t* address) {
    if (bus == nullptr) {
        return false;
    }
    const uint8_t reg = 0;
    uint8_t value = 0;
    if (bus->Read(kAddress, &reg, 1, &value, 1, CIOController::kWaitForever) != SMB_OK) {
        bus->ErrorCountAdjust(-1);
        return false;
    }
    if (value != kSignature) {
        return false;
    }
    if (address != nullptr) {
        *address = kAddress;
    }
    return true;
}
