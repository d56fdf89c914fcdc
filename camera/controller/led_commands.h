#pragma once

// The host's commands of the module's flash LEDs, torch and status light. Each calls one operation
// of the channel's capture, which drives the strobe driver; a channel without a capture refuses.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/module_device_commands.h"

class CIspController;

namespace led_commands {

int TorchOff(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int TorchOn(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int TorchIndicator(CIspController& c, sCIspCmdChLedIndicator& r, uint32_t length,
                   uint32_t* replyLength);
int TorchManualSet(CIspController& c, sCIspCmdChHalf& r, uint32_t length, uint32_t* replyLength);
int TorchColorModeSet(CIspController& c, sCIspCmdChLedPair& r, uint32_t length,
                      uint32_t* replyLength);
int TorchCurrentsGet(CIspController& c, sCIspCmdChLedPair& r, uint32_t length,
                     uint32_t* replyLength);
int NtcStatusGet(CIspController& c, sCIspCmdChByte& r, uint32_t length, uint32_t* replyLength);
int NtcStatusEnable(CIspController& c, sCIspCmdChByte& r, uint32_t length, uint32_t* replyLength);
int StatusLedBrightnessSet(CIspController& c, sCIspCmdChHalf& r, uint32_t length,
                           uint32_t* replyLength);
int StatusLedBrightnessGet(CIspController& c, sCIspCmdChHalf& r, uint32_t length,
                           uint32_t* replyLength);
int StatusLedDebugSet(CIspController& c, sCIspCmdChStatusLedDebug& r, uint32_t length,
                      uint32_t* replyLength);
int FlashlightSelect(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int ColorConfigSet(CIspController& c, sCIspCmdChLedColorConfig& r, uint32_t length,
                   uint32_t* replyLength);
int LumaConfigSet(CIspController& c, sCIspCmdChLedLumaConfig& r, uint32_t length,
                  uint32_t* replyLength);
// The four limits: pre-flash, main flash, torch and flashlight, told by the command's id.
int CurrentLimitSet(CIspController& c, sCIspCmdChLedPair& r, uint32_t length,
                    uint32_t* replyLength);
int TotalStrobeOverrideSet(CIspController& c, sCIspCmdChLedOverride& r, uint32_t length,
                           uint32_t* replyLength);
int ExternalStrobeSet(CIspController& c, sCIspCmdChExtStrobeParams& r, uint32_t length,
                      uint32_t* replyLength);
int ExternalStrobeGet(CIspController& c, sCIspCmdChExtStrobeParams& r, uint32_t length,
                      uint32_t* replyLength);

}  // namespace led_commands
