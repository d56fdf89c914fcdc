#pragma once

// The host's commands of the module's storages, the lens distortion, the platform's readings and
// the time-of-flight sequencing, served on the channel's capture; the host's register file and
// its scene classification.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/platform_commands.h"

class CIspController;

namespace platform_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

Handler SceneClassifierSet;
int TimeOfFlightComplianceGet(CIspController& c, sCIspCmdChTofProjectorComplianceGet& r,
                              uint32_t length, uint32_t* replyLength);
int NvStorageInfoGet(CIspController& c, sCIspCmdChNvStorageInfoGet& r, uint32_t length,
                     uint32_t* replyLength);
int NvStorageDataGet(CIspController& c, sCIspCmdChNvStorageData& r, uint32_t length,
                     uint32_t* replyLength);
int DistortionInfoGet(CIspController& c, sCIspCmdChDistortionInfoGet& r, uint32_t length,
                      uint32_t* replyLength);
int DistortionDataGet(CIspController& c, sCIspCmdChDistortionDataGet& r, uint32_t length,
                      uint32_t* replyLength);
int PlatformInfoGet(CIspController& c, sCIspCmdChPlatformInfoGet& r, uint32_t length,
                    uint32_t* replyLength);
int RegFileLoad(CIspController& c, sCIspCmdRegFileLoad& r, uint32_t length, uint32_t* replyLength);

// The register file names registers of the ISP's configuration block (the first 4 KiB of its
// register bank).
inline constexpr uint32_t kRegisterFileBlockBytes = 0x1000;

}  // namespace platform_commands
