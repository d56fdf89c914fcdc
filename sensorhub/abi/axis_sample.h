#pragma once

// The three-axis sample that the accelerometer, gyroscope and compass publish (codes 193, 194,
// 195, and 211 for the local copy of an accelerometer sample): 16.16 fixed point in g, °/s or µT.

#include <cstddef>
#include <cstdint>

#include "sensorhub/abi/packet.h"

struct [[gnu::packed]] AxisSamplePayload {
    uint16_t sequence;
    uint32_t channel;  // 0 readings, 1 events.
    int32_t x;
    int32_t y;
    int32_t z;
    uint32_t aux;  // Temperature, 16.16 °C.
};
static_assert(sizeof(AxisSamplePayload) == 22 && offsetof(AxisSamplePayload, x) == 6 &&
              offsetof(AxisSamplePayload, aux) == 18);

struct [[gnu::packed]] AxisSample {
    SNXSubPacketHeader header;
    AxisSamplePayload payload;
};
static_assert(sizeof(AxisSample) == 46);

// The pressure sample (code 196): pressure in kPa and temperature in °C, 16.16.
struct [[gnu::packed]] PressurePayload {
    uint16_t sequence;
    int32_t pressure;
    uint32_t temperature;
};
static_assert(sizeof(PressurePayload) == 10);

struct [[gnu::packed]] PressureSample {
    SNXSubPacketHeader header;
    PressurePayload payload;
};
static_assert(sizeof(PressureSample) == 34);
