#pragma once

#include <cstdint>

// A board's timing for one of the ISP's I2C buses.
struct sSMBSetupRegs {
    uint32_t speedHz;
    uint32_t extendedTiming;  // Only the V93 board loads it.
    uint32_t timing;
    uint32_t filterTiming;
};
