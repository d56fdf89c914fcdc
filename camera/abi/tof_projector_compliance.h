#pragma once

// The host's time-of-flight projector compliance record: what the depth channel's sensor, its
// projector driver and the board's supply report about the projector's safe operation. The depth
// histogram clears it and fills the sensor's and the supply's fields; the projector driver fills
// its own fields and no others.

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"

struct sCIspTofProjectorCompliance {
    static constexpr uint32_t kSensorDataBytes = 48;

    // The readings are numbered as the sensor's and the supply's drivers number their
    // miscellaneous outputs; their meaning is theirs.
    uint8_t sensorParam2Bytes;  // bytes of sensorParam2; 4 when the sensor has no compliance data
    uint8_t laserIntensity;     // projector: the intensity in effect
    uint8_t reserved2[2];
    uint32_t sensorParam1;
    uint8_t sensorParam2[kSensorDataBytes];
    float sensorTemperature;  // degrees Celsius
    // The projector driver's eye-safety state.
    uint8_t arming;           // projector: arming status
    uint8_t faults[3];        // projector: its three fault bytes
    uint8_t stateMachine;     // projector: the laser state machine
    uint8_t safetyType;       // projector: the lock configuration
    uint8_t supplyParam0[3];  // low three bytes
    uint8_t supplyParam2;     // low byte
    uint8_t supplyParam1;     // low byte
    uint8_t reserved71;
    float laserSupplyVolts;  // projector: 0 when its module does not report it
};
static_assert(sizeof(sCIspTofProjectorCompliance) == 76);
ASSERT_OFFSET(sCIspTofProjectorCompliance, laserIntensity, 1);
ASSERT_OFFSET(sCIspTofProjectorCompliance, sensorParam1, 4);
ASSERT_OFFSET(sCIspTofProjectorCompliance, sensorParam2, 8);
ASSERT_OFFSET(sCIspTofProjectorCompliance, sensorTemperature, 56);
ASSERT_OFFSET(sCIspTofProjectorCompliance, arming, 60);
ASSERT_OFFSET(sCIspTofProjectorCompliance, faults, 61);
ASSERT_OFFSET(sCIspTofProjectorCompliance, stateMachine, 64);
ASSERT_OFFSET(sCIspTofProjectorCompliance, safetyType, 65);
ASSERT_OFFSET(sCIspTofProjectorCompliance, supplyParam0, 66);
ASSERT_OFFSET(sCIspTofProjectorCompliance, supplyParam2, 69);
ASSERT_OFFSET(sCIspTofProjectorCompliance, supplyParam1, 70);
ASSERT_OFFSET(sCIspTofProjectorCompliance, laserSupplyVolts, 72);
