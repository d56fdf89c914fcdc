#pragma once

// The host's time-of-flight commands, handed to the channel's capture filter: frames, offset
// frames, preloads, sequence descriptions, compliance modes and built-in sequences.

#include <cstdint>

#include "camera/abi/tof_commands.h"

class CIspController;

namespace tof_commands {

int PreloadFrameSet(CIspController& c, sCIspCmdChTofPreloadFrameSet& f, uint32_t, uint32_t*);
int FrameSet(CIspController& c, sCIspCmdChTofFrameSet& f, uint32_t, uint32_t*);
int OffsetFrameSet(CIspController& c, sCIspCmdChTofOffsetFrameSet& f, uint32_t, uint32_t*);
int FrameSequenceSet(CIspController& c, sCIspCmdChTofFrameSequenceSet& f, uint32_t, uint32_t*);
int ComplianceModeSet(CIspController& c, sCIspCmdChTofComplianceModeSet& f, uint32_t, uint32_t*);
int BuiltinSequenceSet(CIspController& c, sCIspCmdChTofBuiltinSequenceSet& f, uint32_t, uint32_t*);

}  // namespace tof_commands
