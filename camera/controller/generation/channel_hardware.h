#pragma once

// What a channel takes from its module's hardware information when it is set up: the sensor's
// model and Bayer phase, the reciprocals of its calibration ratios, the focus actuator's native
// limits, the sensor's kind and its split phase-detection buffer.

#include <cstdint>
#include <optional>

#include "camera/capture/capture_commands.h"

struct sChannelHardware {
    uint32_t sensorId = 0;    // the sensor's model number, 0 without a sensor
    uint32_t firstPixel = 3;  // the front end's Bayer first-pixel code
    // 2^28 / each of the module's two Q14 calibration ratios: 0x4000 is 1.0.
    uint16_t gainRecip[2] = {0x4000, 0x4000};
    // The focus actuator's own limits, in its codes, when the module has one.
    uint8_t nativeFocusValid = 0;
    uint16_t nativeFocusMin = 0;
    uint16_t nativeFocusMax = 0;
    uint32_t focusPositionControl = 0;  // the actuator controls its position itself
    uint32_t focusSecondFlag = 0;
    uint32_t sensorKind = 0;  // eSensorType: 1 infrared, 3 monochrome
    uint8_t splitPDEnable = 0;
    uint32_t splitPDSize = 0;       // bytes of one split phase-detection buffer
    uint16_t splitPDLineAlign = 0;  // its line, in bytes
    // Two values of the module information kept as the hardware information gives them.
    uint8_t moduleByte = 0;
    uint16_t moduleWord = 0;
};

// A ratio outside 0.8 to 1.2 (Q14) is not believed: both then count as 1.0.
inline constexpr uint16_t kCalRatioMin = 13107;
inline constexpr uint16_t kCalRatioMax = 19661;

// The channel's values from the hardware information, or the defaults without a sensor (null).
sChannelHardware ChannelHardwareOf(const sCICHwInfo* hw);

// The native focus limits that the capture filter is given, each shifted into the actuator's
// codes and kept to 16 bits: only for a module with an actuator whose maximum lies above its
// minimum.
struct sNativeFocusLimits {
    uint16_t minimum;
    uint16_t maximum;
};
std::optional<sNativeFocusLimits> NativeFocusLimitsOf(const sCICHwInfo& hw);

// The white balance runs on a colour sensor only.
inline bool WhiteBalanceByDefault(const sChannelHardware& h) {
    return h.sensorKind == 0;
}
