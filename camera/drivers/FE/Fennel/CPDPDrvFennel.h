#pragma once

// This generation's phase-detection pixel block.

#include <cstdint>

#include "camera/drivers/FE/CPDPDrv.h"

class CPDPDrvFennel : public CPDPDrv {
public:
    using CPDPDrv::CPDPDrv;

    // Register 0x00 bit 0; the other bits stay.
    void PDPBypass(bool bypass);
    // TODO(focus): PDPSet (sensor, input) generates the block for the sensor's phase-pixel layout
    // and the input crop, then writes it with PDPSetParams (block, 0, 0).
    // Writes the block with its window positions moved by (dx, dy), each 13-bit field wrapping.
    void PDPSetParams(const sPDPParameterBlock& block, int dx, int dy);
    // -level into 0x04 and level into 0x08, 17 bits each.
    void PDPSetBlackLevel(int16_t level);
};
