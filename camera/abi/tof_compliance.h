#pragma once

// The host's compliance record of the time-of-flight laser: what the laser driver measured and
// read of its eye-safety state. The driver fills the fields below and leaves the others as the
// host passed them.

#include <cstdint>

#include "camera/abi/layout.h"

struct sCIspTofProjectorCompliance {
    uint8_t samplerChannel;  // in: head-room sampler channel 0..3; above 3 skips it
    uint8_t intensity;
    uint8_t reserved2[10];
    float traceVolts;
    float traceOhms;
    float headRoomVolts;
    float channel8Volts;
    float channel8Scaled;  // x 5
    float channel3Volts;
    float channel3Scaled;  // x 100 / 2250
    float ntcVolts;
    float ntcDegrees;
    float dieVolts;
    float dieDegrees;
    uint8_t reserved56[4];
    uint8_t arming;     // register 0x40
    uint8_t faults[3];  // registers 0x44..0x46
    uint8_t stateMachine;
    uint8_t safetyType;  // register 0x3D
    uint8_t reserved66[6];
    float laserSupplyVolts;  // 0 on modules of hardware type 0x40 and above
};
static_assert(sizeof(sCIspTofProjectorCompliance) == 76);
ASSERT_OFFSET(sCIspTofProjectorCompliance, traceVolts, 12);
ASSERT_OFFSET(sCIspTofProjectorCompliance, headRoomVolts, 20);
ASSERT_OFFSET(sCIspTofProjectorCompliance, ntcDegrees, 44);
ASSERT_OFFSET(sCIspTofProjectorCompliance, dieDegrees, 52);
ASSERT_OFFSET(sCIspTofProjectorCompliance, arming, 60);
ASSERT_OFFSET(sCIspTofProjectorCompliance, stateMachine, 64);
ASSERT_OFFSET(sCIspTofProjectorCompliance, safetyType, 65);
ASSERT_OFFSET(sCIspTofProjectorCompliance, laserSupplyVolts, 72);
