#pragma once

#include "camera/bases/CDeviceDriver.h"
#include "camera/bases/CPeripheralBus.h"
#include "camera/records/power_rail.h"

// The board's I2C controller (drivers/I2C), which the drivers' own constructors name; this base
// holds it as the CPeripheralBus it implements.
class CSMBusController;

// A driver of a device that hangs on a bus and has supplies of its own.
class CDeviceDriverPeripheral : public CDeviceDriver {
public:
    using CDeviceDriver::CDeviceDriver;

    // Moves the driver to another bus (the placeholder, as a rule) until BusRestore.
    virtual void BusSet(CPeripheralBus* bus) { m_bus = bus; }  // Also `OverrideSet`.
    virtual void BusRestore() { m_bus = m_defaultBus; }        // Also `OverrideClear`.
    CPeripheralBus* BusGet() const { return m_bus; }

    virtual void ReservedHook() {}
    virtual void PowerRailUpdate(const sPowerRailInfo*) {}
    virtual int PowerOn() { return 0; }
    virtual int PowerOff() { return 0; }

protected:
    // Makes `bus` both the bus in use and the one that BusRestore returns to.
    void BusAttach(CPeripheralBus* bus) {
        m_bus = bus;
        m_defaultBus = bus;
    }

    CPeripheralBus* m_bus = nullptr;
    CPeripheralBus* m_defaultBus = nullptr;
};
