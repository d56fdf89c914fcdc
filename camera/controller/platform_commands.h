#pragma once

// The host's commands of the module's storages, the lens distortion, the platform's readings and
// the time-of-flight sequencing, served on the channel's capture; the host's register file and
// its scene classification.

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
    TimeOfFlight, TimeOfFlightComplianceGet, RegFileLoad, SceneClassifierSet;

// The register file: its count at +12 and its values from +16, for registers of the ISP's
// configuration block (the first 4 KiB of its register bank).
inline constexpr uint32_t kRegisterFileValuesAt = 16;
inline constexpr uint32_t kRegisterFileBlockBytes = 0x1000;
inline constexpr uint32_t kSceneClassifierLength = 80;

}  // namespace platform_commands
