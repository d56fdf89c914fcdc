#pragma once

// The payloads of the defect-pixel correction filter's commands, as its proxies post them and its
// task reads them (offsets from the payload's start, after the command id). Each command family
// leaves the payload's first bytes unused.

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"
#include "kfx/core/CIOObject.h"

// Capture information set and get (ids 1 and 2).
struct sDpcCmdCaptureInfo {
    uint32_t reserved0;
    uint32_t info[2];
};
static_assert(sizeof(sDpcCmdCaptureInfo) == 12);
ASSERT_OFFSET(sDpcCmdCaptureInfo, info, 4);

// A table the sender owns (ids 3 to 5): its address and, for the static defects, its entries.
struct sDpcCmdTable {
    uint8_t reserved0[8];
    uint64_t address;
    uint32_t count;  // static defects only
    uint8_t reserved20[4];
};
static_assert(sizeof(sDpcCmdTable) == 24);
ASSERT_OFFSET(sDpcCmdTable, address, 8);
ASSERT_OFFSET(sDpcCmdTable, count, 16);

// The last frame's parameters (id 6), written back.
struct sDpcCmdFrameParams {
    uint16_t reserved0;
    uint16_t lux;
    uint16_t frameRate;  // 8.8
    uint16_t reserved6;
    uint32_t exposureWord1;
    uint32_t exposureWord3;
    uint16_t gainA, gainB, gainC;
};
ASSERT_OFFSET(sDpcCmdFrameParams, lux, 2);
ASSERT_OFFSET(sDpcCmdFrameParams, frameRate, 4);
ASSERT_OFFSET(sDpcCmdFrameParams, exposureWord1, 8);
ASSERT_OFFSET(sDpcCmdFrameParams, exposureWord3, 12);
ASSERT_OFFSET(sDpcCmdFrameParams, gainA, 16);
ASSERT_OFFSET(sDpcCmdFrameParams, gainC, 20);

// The control value and largest dynamic count overrides (ids 8 and 9).
struct sDpcCmdValueOverride {
    uint32_t reserved0;
    uint32_t value;
    uint8_t enable;
    uint8_t reserved9[3];
};
static_assert(sizeof(sDpcCmdValueOverride) == 12);
ASSERT_OFFSET(sDpcCmdValueOverride, enable, 8);

// The detection threshold overrides (ids 10 to 13): four values and the channels they apply to.
struct sDpcCmdThresholdOverride {
    uint16_t reserved0;
    uint16_t values[4];
    uint8_t channels;
    uint8_t reserved11;
};
static_assert(sizeof(sDpcCmdThresholdOverride) == 12);
ASSERT_OFFSET(sDpcCmdThresholdOverride, values, 2);
ASSERT_OFFSET(sDpcCmdThresholdOverride, channels, 10);

// The largest corner, edge and centre count overrides (ids 14 to 16), likewise.
struct sDpcCmdMaxOverride {
    uint8_t reserved0;
    uint8_t values[4];
    uint8_t channels;
    uint8_t reserved6[2];
};
static_assert(sizeof(sDpcCmdMaxOverride) == 8);
ASSERT_OFFSET(sDpcCmdMaxOverride, values, 1);
ASSERT_OFFSET(sDpcCmdMaxOverride, channels, 5);

// The settings commands (ids 17 to 25) carry their arguments from byte 16.
struct sDpcCmdNoiseModel {
    uint8_t reserved0[16];
    uint8_t model[16];
};
ASSERT_OFFSET(sDpcCmdNoiseModel, model, 16);

struct sDpcCmdCorrectionMode {
    uint8_t reserved0[16];
    uint8_t mode;
    uint8_t reserved17[7];
};
static_assert(sizeof(sDpcCmdCorrectionMode) == 24);

// Coefficient parameters: kind 2 is block A, 1 block B[index], 0 block C[index].
struct sDpcCmdCoefficients {
    uint8_t reserved0[16];
    uint32_t kind;
    uint16_t index;
    uint8_t block[64];
};
ASSERT_OFFSET(sDpcCmdCoefficients, kind, 16);
ASSERT_OFFSET(sDpcCmdCoefficients, index, 20);
ASSERT_OFFSET(sDpcCmdCoefficients, block, 22);

struct sDpcCmdGainCaps {
    uint8_t reserved0[16];
    uint16_t caps[2];
};
ASSERT_OFFSET(sDpcCmdGainCaps, caps, 16);

struct sDpcCmdLowLightLux {
    uint8_t reserved0[16];
    uint16_t lux;
    uint8_t flag;
    uint8_t reserved19[5];
};
static_assert(sizeof(sDpcCmdLowLightLux) == 24);
ASSERT_OFFSET(sDpcCmdLowLightLux, flag, 18);

// Property write and read (ids 24 and 25); the read writes the value back.
struct sDpcCmdProperty {
    uint8_t reserved0[16];
    uint32_t property;
    uint32_t value;
};
static_assert(sizeof(sDpcCmdProperty) == 24);
ASSERT_OFFSET(sDpcCmdProperty, value, 20);

static_assert(sizeof(sDpcCmdCoefficients) <= kCmdParamBytes);
