#pragma once

#include <cstdint>

#include "camera/abi/uCIspFPDCCoeff.h"

// The answer to the host's request for a module's phase-pixel defect correction.
struct sCIspCmdChSensorFPDCGet {
    uint32_t header[3];  // command, status and channel
    uint32_t revision;
    uint32_t valid;
    uCIspFPDCCoeff coeffs;
};
static_assert(sizeof(sCIspCmdChSensorFPDCGet) == 76);
