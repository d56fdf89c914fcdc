/*
 * Declares free functions that share one shape: the controller, the command's own record, a
 * length, a pointer for the reply length and an int result. The record comes by non-const
 * reference, so a handler can leave its answer in the same record the request arrived in. Nothing
 * here holds state; what a handler works on is reached through its arguments.
 */
#pragma once

// The host's commands of the structured-light projector: its switch, modes, sequences, spec,
// requests, usage and temperatures. Each calls one operation of the channel's capture, which
// holds the projector's control; a channel without a capture refuses.

#include <cstdint>

#include "camera/abi/module_device_commands.h"
#include "camera/abi/projector_commands.h"

// A forward declaration is enough while the controller is only passed by reference; code that
// calls its members needs the full header.
class CIspController;

namespace projector_commands {

int TypeSelect(CIspController& c, sCIspCmdChLedPair& r, uint32_t length, uint32_t* replyLength);
// Off, ForceOff, AllowOn, WatchdogSet and OtpPageSet take this same record type, so the compiler
// won't catch one being wired in place of another.
int On(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int Off(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int TemperatureGet(CIspController& c, sCIspCmdChProjectorTemperature& r, uint32_t length,
                   uint32_t* replyLength);
int ParamsSet(CIspController& c, sCIspCmdChProjectorParams& r, uint32_t length,
              uint32_t* replyLength);
int PatternSet16(CIspController& c, sCIspCmdChProjectorPattern16& r, uint32_t length,
                 uint32_t* replyLength);
int LutEntrySet(CIspController& c, sCIspCmdChProjectorLutEntry& r, uint32_t length,
                uint32_t* replyLength);
int LutAttrSet(CIspController& c, sCIspCmdChProjectorLutAttr& r, uint32_t length,
               uint32_t* replyLength);
int SpecGet(CIspController& c, sCIspCmdChProjectorSpec& r, uint32_t length, uint32_t* replyLength);
int ForceOff(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int SequenceSet16(CIspController& c, sCIspCmdChProjectorSequence16& r, uint32_t length,
                  uint32_t* replyLength);
int AllowOn(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int WatchdogSet(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int Request(CIspController& c, sCIspCmdChProjectorRequest& r, uint32_t length,
            uint32_t* replyLength);
// Takes a different record type from PatternSet16, so the two can't be swapped without a matching
// change of record; the sequence pair differs likewise.
int PatternSet64(CIspController& c, sCIspCmdChProjectorPattern64& r, uint32_t length,
                 uint32_t* replyLength);
int SequenceSet64(CIspController& c, sCIspCmdChProjectorSequence64& r, uint32_t length,
                  uint32_t* replyLength);
int UsageGet(CIspController& c, sCIspCmdChProjectorUsage& r, uint32_t length,
             uint32_t* replyLength);
int OtpPageSet(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int TestModeSet(CIspController& c, sCIspCmdChByte& r, uint32_t length, uint32_t* replyLength);

}  // namespace projector_commands
