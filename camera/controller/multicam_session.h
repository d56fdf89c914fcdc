#pragma once

// The controller's part of a multi-camera session: which channels are open together and in which
// synchronised group, the statistics master, and how often a slave that runs faster than its
// master passes a frame.

#include <cstddef>
#include <cstdint>

#include "camera/abi/channels.h"

struct sCIspCmdMultiCamSessionCreate;

struct sMultiCamChannel {
    bool member = false;         // the channel belongs to the open session
    int32_t slot = -1;           // -1 when not a member
    bool autoSkipRatio = false;  // the slave's skip ratio follows its master's frame rate
    uint32_t skipRatio = 0;      // frames of the master for each frame of the slave
    uint32_t maxFrameRate = 0;   // Q8
};

struct sMultiCamSession {
    static constexpr size_t kGroups = 3;
    static constexpr uint8_t kNoGroup = 255;

    bool multiCamEnabled = false;         // a synchronised mode is active
    bool multiCamSessionEnabled = false;  // a session is open
    uint32_t activeChCnt = 0;
    uint32_t activeChMask = 0;
    uint8_t group[kCameraChannelCount] = {};
    uint32_t groupMask[kGroups] = {};
    uint32_t multiCamSessionMode = 0;
    sMultiCamChannel channel[kCameraChannelCount];

    void EnableMultiCamSession(bool enable);
    void SetMultiCamBit(size_t ch, bool member);
    // The channels that run in sync with `ch`: those of its group, else 2 or 1 by the board's
    // mask of synchronised channels.
    uint32_t GetNumberOfChannelsInSync(size_t ch, uint32_t boardSyncedMask) const;
};

// The slave's frame-skipping ratio for a master running at `masterRateQ8`: its rate over 10
// frames a second, rounded up.
constexpr uint32_t SlaveSkipRatio(uint32_t masterRateQ8) {
    return (masterRateQ8 + 2559) / 2560;
}
