#pragma once

#include "camera/bases/CDeviceDriver.h"
#include "camera/records/power_rail.h"

class CSMBusController;

// A driver of a device that hangs on a bus and has supplies of its own.
class CDeviceDriverPeripheral : public CDeviceDriver {
public:
    using CDeviceDriver::CDeviceDriver;

    // Moves the driver to another bus (the placeholder, as a rule) until BusRestore.
    virtual void BusSet(CSMBusController* bus) { m_bus = bus; }  // Also `OverrideSet`.
    virtual void BusRestore() { m_bus = m_defaultBus; }          // Also `OverrideClear`.
    CSMBusController* BusGet() const { return m_bus; }

    virtual void ReservedHook() {}
    virtual void PowerRailUpdate(const sPowerRailInfo*) {}
    virtual int PowerOn() { return 0; }
    virtual int PowerOff() { return 0; }

protected:
    // Makes `bus` both the bus in use and the one that BusRestore returns to.
    void BusAttach(CSMBusController* bus) {
        m_bus = bus;
        m_defaultBus = bus;
    }

    CSMBusController* m_bus = nullptr;
    CSMBusController* m_defaultBus = nullptr;
};
