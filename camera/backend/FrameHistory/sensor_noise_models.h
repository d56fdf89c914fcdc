#pragma once

#include <cstdint>

#include "camera/IspDrivers/IspNoiseModel.h"
#include "camera/common/util/CProvider.h"

// Where the frame history files the sensor noise model that a reprocessed frame's description
// carries, for the noise tables of the jobs that follow. The noise model service is it; without
// one the model is dropped.
class CSensorNoiseModels : public CProvider<CSensorNoiseModels> {
public:
    // Cameras beyond the store's count are refused (-1). `mode` is the camera's configuration
    // mode; `alternate` files the model as the camera's second one.
    virtual int SensorNoiseModelSet(uint8_t camera, uint32_t sensorId,
                                    const sSensorNoiseModel& model, uint32_t mode,
                                    bool alternate) = 0;

protected:
    ~CSensorNoiseModels() = default;
};
