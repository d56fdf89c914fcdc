#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CProvider.h"

class CSpmiController;

// A board's timing for one of the ISP's I2C buses.
struct sSMBSetupRegs {
    uint32_t speedHz;
    uint32_t extendedTiming;  // Only the V93 board loads it.
    uint32_t timing;
    uint32_t filterTiming;
};

// What the bus controllers need to know of the board and the chip. The system configurator
// implements it; without one, a controller runs from the 24 MHz reference at 400 kHz.
class CSMBusBoardInfo : public CProvider<CSMBusBoardInfo> {
public:
    static constexpr uint32_t kDefaultReferenceHz = 24'000'000;

    // The clock that the controllers divide down to the bus speed.
    virtual uint32_t SmbReferenceClockGet() = 0;
    // False when the board has no timing for that bus.
    virtual bool SMBSetupGet(size_t bus, sSMBSetupRegs* registers) = 0;
    virtual uint32_t PlatformIdGet() = 0;
    // The platform's clock, in Hz, from the environment.
    virtual uint32_t PlatformClockGet() = 0;
    // The controller of an SPMI bus, for the buses that a companion chip bridges; null if none.
    virtual CSpmiController* SpmiInstanceGet(size_t /*bus*/) { return nullptr; }

protected:
    ~CSMBusBoardInfo() = default;
};
