#pragma once

// The host's multi-camera use of channels, before a session names it: which channels take
// part, the camera group (0 to 2) of each channel, and the channel mask of each group.

#include <cstddef>
#include <cstdint>

struct sMultiCamMembership {
    static constexpr size_t kChannels = 6;
    static constexpr size_t kGroups = 3;
    static constexpr uint8_t kNoGroup = 0xFF;
    uint32_t count = 0;
    uint32_t mask = 0;
    uint8_t group[kChannels] = {kNoGroup, kNoGroup, kNoGroup, kNoGroup, kNoGroup, kNoGroup};
    uint32_t groupMask[kGroups] = {};
};

// What an enable or disable of `channel` did.
enum class eMultiCamChange {
    kNone,        // nothing to tell the filters
    kSessionSet,  // a second or later member: the filters learn the groups
    kRefused,     // a member without a group, or no such channel
};

// The first member decides the groups: the rear pair (channels 0 and 1) and channel 4 in one,
// the front pair (2 and 3) in the other.
eMultiCamChange MultiCamEnable(sMultiCamMembership& m, size_t channel, bool enable);

// The exposure ratio of a slave camera to its master that the channel uses for the host's
// `requested` one: the module's calibrated ratio `calibrated` (its inverse when below 1) replaces
// it when the module has one and the two lie within 15% of each other.
float MasterSlaveRatio(float requested, bool hasCalibrated, float calibrated);

// What decides whether the channels share one pool of temporal-filter references: the host's
// session mode word and raw group size, and the active channels (their count as the host gave
// it, and their mask).
struct sSharedCTFPoolState {
    uint32_t sessionMode = 0;
    uint32_t rawGroupSize = 0;
    uint32_t activeCount = 0;
    uint32_t activeMask = 0;
};

// Three or more active channels, each of them in a group, share one pool, unless the session's
// mode or its raw group is too large for one pool.
bool SharedCTFPoolWanted(const sMultiCamMembership& m, const sSharedCTFPoolState& s);
