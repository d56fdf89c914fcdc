#pragma once

// What becomes of each frame of a complete group of synchronised cameras: which member is the
// capture member, which are sent and in which order, which go out as preview frames, and the
// still marker and still-from-history flag each carries, also for the frame pairs that the depth
// engine takes together. Arithmetic only; the history applies the plan to the frames.

#include <cstddef>
#include <cstdint>

struct sGroupMember {
    uint8_t channel;
    bool enqueue;  // the frame the group master asked for: the capture member's
    bool stillSelected[2];
    uint32_t slaveProcMode;  // 0: the channel's frames get all their processing
    uint8_t stillMarker;     // the channel's, as the frame found it
};

struct sGroupPlanInput {
    static constexpr size_t kMaxMembers = 6;
    sGroupMember members[kMaxMembers];
    size_t count;
    bool captureTrigger;        // the capture member's frame has a capture flag
    uint32_t stillChannelMask;  // 0: every channel
    bool pairFlag;              // the capture channel's: the partners go out first
    bool pdeEnable;             // the capture channel's: the depth engine takes a pair
};

struct sGroupMemberPlan {
    bool sendAsPreview;
    bool sent;
    bool stillFromHistory;
    uint8_t stillMarker;
};

struct sGroupPlan {
    size_t capture;       // index of the capture member
    size_t stillMembers;  // members that take part in the still
    size_t sentCount;
    // The depth engine's partner of the capture member, kNoPartner for none.
    static constexpr size_t kNoPartner = 0xFF;
    size_t pdePartner;
    // With the depth engine's pairing: the capture member's still marker before the pairing
    // changed it, which its host metadata's route word carries.
    uint8_t captureMarkerBeforePairing;
    sGroupMemberPlan member[sGroupPlanInput::kMaxMembers];
    // Members in the order they are sent, all on the capture channel's output.
    size_t order[sGroupPlanInput::kMaxMembers];
    size_t orderCount;
};

sGroupPlan PlanGroupStill(const sGroupPlanInput& in);

// The depth engine's partner channel of a capture channel: 0 with 4, 1 with 0; none otherwise.
constexpr int PdePartnerChannel(uint8_t captureChannel) {
    return captureChannel == 0 ? 4 : captureChannel == 1 ? 0 : -1;
}
