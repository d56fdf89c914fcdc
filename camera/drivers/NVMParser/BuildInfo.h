// Which parts a camera module was built from. Most calibration rules depend on it.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "camera/drivers/NVMParser/CalibrationBlock.h"

struct sBuildInfo {
    uint32_t project;
    uint32_t version;
    uint32_t plant;
    uint32_t build;
    uint32_t config;
    uint32_t ircf;
    uint32_t substrate;
    uint32_t sensor;
    uint32_t actuator;
    uint32_t lens;
    uint32_t driver;
    uint32_t torvexSensor;
    uint32_t aps;
    uint32_t flex;
    uint32_t stiffener;
    // The serial number's three groups of base-34 digits.
    uint32_t pppyww;
    uint32_t dssss;
    uint32_t eeeerx;
};

inline constexpr size_t kBuildInfoGeneration1Size = 28;
inline constexpr size_t kBuildInfoGeneration2Size = 39;

sBuildInfo BuildInfoGeneration1Decode(CalibrationBlock record);
sBuildInfo BuildInfoGeneration2Decode(CalibrationBlock record);

constexpr bool IsOneOf(uint32_t value, std::initializer_list<uint32_t> candidates) {
    for (const uint32_t candidate : candidates) {
        if (value == candidate)
            return true;
    }
    return false;
}

constexpr bool IsWideProject(uint32_t project) {
    return IsOneOf(project, {0x0D, 0x17, 0x19, 0x23, 0x2C, 0x31, 0x39, 0x58});
}

constexpr bool IsTeleProject(uint32_t project) {
    return IsOneOf(project, {0x0E, 0x18, 0x1A, 0x24, 0x36, 0x3C, 0x3F});
}
