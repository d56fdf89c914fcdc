#pragma once

// This generation's phase-detection pixel block.

#include <cstdint>

#include "camera/drivers/FE/CPDPDrv.h"
#include "camera/focus/pdaf/engine/pdaf_isp.h"

class CPDPDrvFennel : public CPDPDrv {
public:
    using CPDPDrv::CPDPDrv;

    // Register 0x00 bit 0; the other bits stay.
    void PDPBypass(bool bypass);
    // Generates the block for the sensor's phase-pixel layout and the input crop (fields the
    // generator does not name keep their values), then writes it without offsets.
    void PDPSet(const PDAF::Sensor& sensor, const PDAF::ISP::PDP::Input& input);
    // Writes the block with its window positions moved by (dx, dy), each 13-bit field wrapping.
    void PDPSetParams(const sPDPParameterBlock& block, int dx, int dy);
    // The generator's block, written as `PDPSetParams` writes its own.
    void PDPSetParams(const PDAF::ISP::PDP& params, int dx, int dy);
    // -level into 0x04 and level into 0x08, 17 bits each.
    void PDPSetBlackLevel(int16_t level);

private:
    PDAF::ISP::PDP m_params{};
    sPDPParameterBlock m_block{};
};
