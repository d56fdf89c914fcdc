#pragma once

// What the stabiliser's end-stop measurement hands the host: where the lens met each of its
// four mechanical stops and how far that lies from the module's calibration. Little-endian;
// positions in 1/256 um.

#include <cstddef>
#include <cstdint>

struct sLCTvxEndStopCalibration {
    enum : uint32_t {
        kStopsDiffer = 0x8,   // a measured stop lies more than 100 um from its calibration
        kTemperature = 0x10,  // the sensor read above 65 or below 0 degrees
        kDeviceMoved = 0x80,  // the measurement stopped at once
    };
    static constexpr size_t kModuleStringBytes = 18;

    uint16_t reserved0;
    uint8_t reserved2[2];
    int32_t measured[4];    // x positive, x negative, y positive, y negative
    int32_t difference[4];  // calibrated stop less the measured one, in the same order
    char module[kModuleStringBytes];
    uint8_t reserved54[2];
    uint32_t flags;
};
static_assert(sizeof(sLCTvxEndStopCalibration) == 60);
static_assert(offsetof(sLCTvxEndStopCalibration, measured) == 4);
static_assert(offsetof(sLCTvxEndStopCalibration, difference) == 20);
static_assert(offsetof(sLCTvxEndStopCalibration, module) == 36);
static_assert(offsetof(sLCTvxEndStopCalibration, flags) == 56);
