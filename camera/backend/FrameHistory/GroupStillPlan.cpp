#include "camera/backend/FrameHistory/GroupStillPlan.h"

namespace {

bool StillSelected(const sGroupMember& m) {
    return m.stillSelected[0] || m.stillSelected[1];
}

// Channels 2 and 3 keep their own still marker and do not count in the still.
bool PairedSide(uint8_t channel) {
    return channel == 2 || channel == 3;
}

}  // namespace

sGroupPlan PlanGroupStill(const sGroupPlanInput& in) {
    sGroupPlan plan{};
    plan.pdePartner = sGroupPlan::kNoPartner;
    const size_t n =
        in.count < sGroupPlanInput::kMaxMembers ? in.count : sGroupPlanInput::kMaxMembers;
    // The capture member is the one whose frame the master asked for; the first without one.
    for (size_t i = 0; i < n; ++i)
        if (in.members[i].enqueue) {
            plan.capture = i;
            break;
        }
    const sGroupMember& capture = in.members[plan.capture];

    for (size_t i = 0; i < n; ++i) {
        const sGroupMember& m = in.members[i];
        if (!PairedSide(m.channel) && (m.slaveProcMode == 0 || m.enqueue))
            ++plan.stillMembers;
    }
    for (size_t i = 0; i < n; ++i) {
        const sGroupMember& m = in.members[i];
        sGroupMemberPlan& p = plan.member[i];
        p.stillMarker = m.stillMarker;
        if (!PairedSide(m.channel))
            p.stillMarker = (i == plan.capture || m.slaveProcMode == 0)
                                ? static_cast<uint8_t>(plan.stillMembers)
                                : 1;
    }

    // Preview or still: the capture member is a preview frame unless it triggers a capture; the
    // others follow it unless they were not chosen for a still at all.
    const bool capturePreview = !in.captureTrigger;
    bool mixed = false;
    for (size_t i = 0; i < n; ++i) {
        plan.member[i].sendAsPreview = i == plan.capture
                                           ? capturePreview
                                           : (StillSelected(in.members[i]) ? capturePreview : true);
        mixed = mixed || plan.member[i].sendAsPreview != capturePreview;
    }
    if (mixed)
        for (size_t i = 0; i < n; ++i) {
            plan.member[i].stillMarker = 1;
            plan.member[i].stillFromHistory = true;
        }

    if (in.pdeEnable && capture.channel != 2) {
        // The depth engine takes the capture frame with its partner as one pair.
        const int partner = PdePartnerChannel(capture.channel);
        plan.captureMarkerBeforePairing = plan.member[plan.capture].stillMarker;
        plan.member[plan.capture].stillFromHistory = true;
        plan.member[plan.capture].stillMarker = 1;
        for (size_t i = 0; i < n; ++i) {
            if (i == plan.capture)
                continue;
            sGroupMemberPlan& p = plan.member[i];
            if (partner >= 0 && in.members[i].channel == partner) {
                plan.pdePartner = i;
                p.stillFromHistory = false;
                plan.member[plan.capture].stillFromHistory = false;
                plan.member[plan.capture].stillMarker = 2;
                p.stillMarker = in.members[i].slaveProcMode != 0 && capturePreview ? 1 : 2;
            } else {
                p.stillFromHistory = true;
                p.stillMarker = 1;
            }
        }
    } else if (capture.channel != 2) {
        for (size_t i = 0; i < n; ++i)
            plan.member[i].stillFromHistory = true;
    }

    for (size_t i = 0; i < n; ++i) {
        const sGroupMember& m = in.members[i];
        const bool inMask =
            in.stillChannelMask == 0 || (in.stillChannelMask & (1u << m.channel)) != 0;
        sGroupMemberPlan& p = plan.member[i];
        p.sent = i == plan.capture || capturePreview || (inMask && StillSelected(m));
        if (p.sent && in.pairFlag)
            p.stillFromHistory = !p.sendAsPreview;
        plan.sentCount += p.sent ? 1 : 0;
    }

    // The capture member first, or last when the channel pairs its partners ahead of it.
    if (!in.pairFlag)
        plan.order[plan.orderCount++] = plan.capture;
    for (size_t i = 0; i < n; ++i)
        if (i != plan.capture && plan.member[i].sent)
            plan.order[plan.orderCount++] = i;
    if (in.pairFlag)
        plan.order[plan.orderCount++] = plan.capture;
    return plan;
}
