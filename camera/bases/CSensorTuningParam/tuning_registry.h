#pragma once

// The sensors' tuning parameters as they are registered for the camera channels. The image
// flow's tuning service keeps them; the capture filter, built below the flow, registers the
// tuning of the sensor it found on its channel and asks through this.

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CProvider.h"

class CSensorTuningParam;

class CTuningParamRegistry : public CProvider<CTuningParamRegistry> {
public:
    // The channel's registered parameters; null for none or a channel above the registry's.
    virtual CSensorTuningParam* ByChannel(size_t channel) const = 0;
    // The channel's parameters from now on; -1 for a channel above the registry's.
    virtual int TuningParamRegister(size_t channel, CSensorTuningParam* params) = 0;
    virtual int TuningParamUnregister(size_t channel) = 0;

protected:
    ~CTuningParamRegistry() = default;
};

// The same parameters by sensor, as the ISP block drivers ask for them.
class CSensorTuningSource : public CProvider<CSensorTuningSource> {
public:
    // The lowest channel's parameters for the sensor, else the default (null when none).
    virtual CSensorTuningParam* TuningParamsByID(uint32_t sensorId) const = 0;

protected:
    ~CSensorTuningSource() = default;
};
