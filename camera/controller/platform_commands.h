#pragma once

// The host's commands of the module's storages, the lens distortion, the platform's readings and
// the time-of-flight sequencing, served on the channel's capture.

#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

namespace platform_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

// The distortion data's three areas: the calibration, its extension, the lens parameters.
inline constexpr uint32_t kDistortionCalibrationAt = 12;
inline constexpr uint32_t kDistortionExtensionAt = 1776;
inline constexpr uint32_t kDistortionParamsAt = 2160;
inline constexpr uint32_t kDistortionDataLength = 2160 + 2204;

Handler NvStorageInfoGet, NvStorageDataGet, DistortionInfoGet, DistortionDataGet, PlatformInfoGet,
    TimeOfFlight, TimeOfFlightComplianceGet;

}  // namespace platform_commands
