#pragma once

#include <cstdint>

#include "camera/common/util/CProvider.h"

// The sensor noise model of a camera as the noise model service holds it, for the filters that
// lie below it.
class CSensorNoiseCoefficients : public CProvider<CSensorNoiseCoefficients> {
public:
    // The camera's first model: its three coefficients, 16.16. False for a camera without one.
    virtual bool SensorNoiseCoefficientsGet(uint8_t camera, uint32_t* k, uint32_t* a,
                                            uint32_t* b) const = 0;

protected:
    CSensorNoiseCoefficients() = default;
    ~CSensorNoiseCoefficients() = default;
};
