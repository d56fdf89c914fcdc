#pragma once

// The phase-detection pixel block of a front-end path: it finds the sensor's phase-detection
// pixels, corrects the picture around them and passes their values on. It sits in the AFE units,
// the statistics pipes and the vision statistics block.

#include <cstddef>
#include <cstdint>

#include "camera/bases/CDeviceDriver.h"

// The block's parameters as the phase-detection code generates them, word for word.
struct sPDPParameterBlock {
    static constexpr size_t kTableEntries = 289;
    static constexpr size_t kWindows = 16;

    uint32_t control;  // bit 0: bypass
    uint32_t settings[4];
    uint32_t tables[4][kTableEntries];
    uint32_t settings2[2];
    uint32_t firstList[kWindows];
    uint32_t positions[kWindows];  // x bits 0-12, y bits 16-28
    uint32_t thirdList[kWindows];
    uint32_t settings3[3];
};
static_assert(sizeof(sPDPParameterBlock) == 1214 * 4);
static_assert(offsetof(sPDPParameterBlock, settings2) == 1161 * 4);
static_assert(offsetof(sPDPParameterBlock, positions) == 1179 * 4);
static_assert(offsetof(sPDPParameterBlock, settings3) == 1211 * 4);

class CPDPDrv : public CDeviceDriver {
public:
    using CDeviceDriver::CDeviceDriver;

    int Reset() override { return 1; }
    int Standby(bool) override { return 1; }
};
