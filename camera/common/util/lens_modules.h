#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CProvider.h"

// The camera modules as the lens service knows them, for the capture filters that lie below it:
// a channel's module ids select the lens calibration that the host's queries answer with.
class CLensModuleRegistry : public CProvider<CLensModuleRegistry> {
public:
    // The channel's module from now on: its sensor and the lens, actuator and integrator ids of
    // its module information.
    virtual void SetSensorModuleInfo(size_t channel, uint32_t sensorId, uint32_t lensId,
                                     uint32_t actuatorId, uint32_t integratorId) = 0;

protected:
    CLensModuleRegistry() = default;
    ~CLensModuleRegistry() = default;
};
