#pragma once

// The host's time-of-flight projector compliance record: what the depth channel's sensor, its
// projector driver and the board's supply report about the projector's safe operation.

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"

struct sCIspTofProjectorCompliance {
    static constexpr uint32_t kSensorDataBytes = 48;

    // The readings are numbered as the sensor's and the supply's drivers number their
    // miscellaneous outputs; their meaning is theirs.
    uint8_t sensorParam2Bytes;  // bytes of sensorParam2; 4 when the sensor has no compliance data
    uint8_t reserved0[3];
    uint32_t sensorParam1;
    uint8_t sensorParam2[kSensorDataBytes];
    float sensorTemperature;  // degrees Celsius
    uint8_t projector[6];     // the projector driver's part
    uint8_t supplyParam0[3];  // low three bytes
    uint8_t supplyParam2;     // low byte
    uint8_t supplyParam1;     // low byte
    uint8_t reserved1[5];
};
static_assert(sizeof(sCIspTofProjectorCompliance) == 76);
ASSERT_OFFSET(sCIspTofProjectorCompliance, sensorParam1, 4);
ASSERT_OFFSET(sCIspTofProjectorCompliance, sensorParam2, 8);
ASSERT_OFFSET(sCIspTofProjectorCompliance, sensorTemperature, 56);
ASSERT_OFFSET(sCIspTofProjectorCompliance, supplyParam0, 66);
ASSERT_OFFSET(sCIspTofProjectorCompliance, supplyParam2, 69);
ASSERT_OFFSET(sCIspTofProjectorCompliance, supplyParam1, 70);
