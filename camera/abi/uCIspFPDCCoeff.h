#pragma once

#include <cstdint>

// Coefficients of the phase-pixel defect correction, from the module's calibration memory.
union uCIspFPDCCoeff {
    uint32_t words[14];
    struct {
        float coeff[10];
        float coeffResErr[4];
    } values;
};
static_assert(sizeof(uCIspFPDCCoeff) == 56);
