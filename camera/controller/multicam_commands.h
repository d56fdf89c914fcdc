#pragma once

// The host's multi-camera commands that a channel serves on its own: its multi-camera flag, the
// capture's master/slave properties, and the synchronised groups: the synchronisation mode, the
// master, the slaves' frame skipping and the group-wide slave, frame-history and master/slave
// parameters. A group command (bit 15 of the channel header's second word) names its channels in
// the word's other bits; none means the default of the channel's group.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/multicam_commands.h"

class CIspController;

namespace multicam_commands {

int MultiCamEnable(CIspController& c, sCIspCmdChMultiCamEnable& r, uint32_t length,
                   uint32_t* replyLength);
int MinimumGainPriorityEnable(CIspController& c, sCIspCmdChWord& r, uint32_t length,
                              uint32_t* replyLength);
int AeMasterSlaveRatioSet(CIspController& c, sCIspCmdChWord& r, uint32_t length,
                          uint32_t* replyLength);
int MsSyncSet(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int MsSelectMaster(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int FrameSkippingRatio(CIspController& c, sCIspCmdChWord& r, uint32_t length,
                       uint32_t* replyLength);
int SlavePropertySet(CIspController& c, sCIspCmdChHalf& r, uint32_t length, uint32_t* replyLength);
int FrameHistorySet(CIspController& c, sCIspCmdChHalf& r, uint32_t length, uint32_t* replyLength);
int MasterSlaveParamsSet(CIspController& c, sCIspCmdChMasterSlaveParamsSet& r, uint32_t length,
                         uint32_t* replyLength);

// The channels that a synchronised group holds when the host named none: channels 2 and 3 pair
// up, the others pair as 0 and 1 (0 and 4 on board 175).
uint32_t DefaultGroupMask(size_t channel, uint32_t platform);

// The channels that a group command addresses: those it names, else its channel's group.
uint32_t AddressedChannels(CIspController& c, const uCIspCmd* frame);

// The slave's skipping ratio when the host left it to the master's rate: one frame in every
// tenth of a second of the master's frames, at least 1 (the rate is Q8).
uint32_t SkipRatioForMasterRate(uint32_t maxFrameRateQ8);

inline constexpr size_t kMaxSlaves = sCIspCmdChMasterSlaveParamsSet::kMaxSlaves;

}  // namespace multicam_commands
