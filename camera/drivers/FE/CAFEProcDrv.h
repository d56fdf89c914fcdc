#pragma once

// An AFE processing unit: it takes the phase-detection pixels out of a raw stream for the focus
// code. It selects and crops its input, corrects the phase pixels, applies a gain-offset-clip
// stage, extracts the phase pixels (with their lookup tables and correction) and writes them to
// memory with its own DMA.

#include <cstdint>

#include "camera/bases/CDeviceDriver.h"

// The phase-pixel lookup tables and their settings, word for word as the focus code makes them.
struct sFPXParameterBlock {
    static constexpr uint32_t kTables = 16;
    static constexpr uint32_t kEntries = 81;
    uint32_t flags;  // bit 0: lookup on
    uint32_t tables[kTables][kEntries];
    uint32_t settings[4];
};
static_assert(sizeof(sFPXParameterBlock) == (1 + 16 * 81 + 4) * 4);

// The phase-pixel correction: a flags word, then its settings; words 34 to 141 reach the unit.
struct sFPCParameterBlock {
    uint32_t words[142];
};

// The extraction: flags in the low byte of word 0, registers in words 1 to 27, the table in 28 to
// 92.
struct sAFEParameterBlock {
    uint32_t words[93];
};

class CAFEProcDrv : public CDeviceDriver {
public:
    using CDeviceDriver::CDeviceDriver;

    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
};
