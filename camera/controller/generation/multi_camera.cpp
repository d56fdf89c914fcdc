/*
 * Tracks which channels act as one multi-camera set and answers questions about it. MultiCamEnable
 * writes the membership: the first member lays out the groups, and later ones fill the group
 * masks. SharedCTFPoolWanted reads those groups, so an active channel counts as ungrouped until a
 * first member has been enabled. MasterSlaveRatio stands alone and uses no membership.
 */
#include "camera/controller/generation/multi_camera.h"

eMultiCamChange MultiCamEnable(sMultiCamMembership& m, size_t channel, bool enable) {
    if (channel >= sMultiCamMembership::kChannels)
        return eMultiCamChange::kRefused;
    const uint32_t bit = 1u << channel;
    if (!enable) {
        if (m.mask & bit) {
            m.mask &= ~bit;
            m.count--;
        }
        return eMultiCamChange::kNone;
    }
    if (m.mask & bit)
        return eMultiCamChange::kNone;
    // The first member is taken without a group check, so channel 5 gets in but keeps kNoGroup.
    // groupMask is left alone here; this member's bit enters it when a second one joins.
    if (m.count == 0) {
        const bool front = channel == 2 || channel == 3;
        const uint8_t rear = front ? 1 : 0, other = front ? 0 : 1;
        for (uint8_t& g : m.group)
            g = sMultiCamMembership::kNoGroup;
        m.group[0] = m.group[1] = m.group[4] = rear;
        m.group[2] = m.group[3] = other;
        m.count = 1;
        m.mask = bit;
        return eMultiCamChange::kNone;
    }
    // Every member must have a group whose mask it can join.
    const uint32_t members = m.mask | bit;
    // All members are checked before anything is written, so a refusal leaves the membership as it
    // was.
    for (size_t ch = 0; ch < sMultiCamMembership::kChannels; ch++)
        if ((members & (1u << ch)) && m.group[ch] >= sMultiCamMembership::kGroups)
            return eMultiCamChange::kRefused;
    m.count++;
    m.mask = members;
    for (size_t ch = 0; ch < sMultiCamMembership::kChannels; ch++)
        if (members & (1u << ch))
            m.groupMask[m.group[ch]] |= 1u << ch;
    return eMultiCamChange::kSessionSet;
}

float MasterSlaveRatio(float requested, bool hasCalibrated, float calibrated) {
    if (!hasCalibrated)
        return requested;
    if (calibrated > 0.0f && calibrated < 1.0f)
        calibrated = 1.0f / calibrated;
    // A request of 0 gives infinity or NaN, neither of which passes both comparisons, so the
    // request comes back unchanged.
    const float closeness = calibrated / requested;
    return closeness > 0.85f && closeness < 1.15f ? calibrated : requested;
}

bool SharedCTFPoolWanted(const sMultiCamMembership& m, const sSharedCTFPoolState& s) {
    constexpr uint32_t kLeastSharers = 3, kLargestMode = 1, kLargestRawGroup = 2;
    if (s.sessionMode > kLargestMode || s.rawGroupSize > kLargestRawGroup ||
        s.activeCount < kLeastSharers)
        return false;
    for (size_t ch = 0; ch < sMultiCamMembership::kChannels; ch++)
        if ((s.activeMask >> ch & 1) && m.group[ch] == sMultiCamMembership::kNoGroup)
            return false;
    return true;
}
