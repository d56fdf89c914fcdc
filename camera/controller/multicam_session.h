#pragma once

// The controller's part of a multi-camera session: which channels are open together. Which of
// them run synchronised, in which group, is the synchronisation's record (`sSyncGroups`), which
// the session fills on creation and clears when it ends.

#include <cstddef>
#include <cstdint>

#include "camera/abi/channels.h"
#include "camera/controller/channel_record.h"

class CImageSensor;

struct sMultiCamChannel {
    bool member = false;  // the channel belongs to the open session
    int32_t slot = -1;    // -1 when not a member (Also `multiCamSlot`)
};

struct sMultiCamSession {
    bool multiCamSessionEnabled = false;  // a session is open
    uint32_t activeChCnt = 0;
    uint32_t activeChMask = 0;
    uint32_t multiCamSessionMode = 0;
    sMultiCamChannel channel[kCameraChannelCount];

    // Opens or closes the session; closing puts every channel back in group 0 with no mask.
    void EnableMultiCamSession(bool enable, sSyncGroups& sync);
    void SetMultiCamBit(size_t ch, bool member);
};

// The data rate of a sensor's link that a session's resources are divided by: the link's first
// frequency (LPDP or MIPI, by the sensor's interface) times the lanes of its first
// configuration. A session is opened before the host selects the channels' configurations, so
// what the host selected later plays no part.
uint64_t SensorMaxDataRate(const CImageSensor& sensor);

// The channels that run in sync with `ch`: those of its group, else 2 or 1 by the board's mask
// of synchronised channels.
uint32_t GetNumberOfChannelsInSync(size_t ch, const sSyncGroups& sync, uint32_t boardSyncedMask);
