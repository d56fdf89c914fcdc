#include "camera/controller/multicam_session.h"

#include <bit>

void sMultiCamSession::Enable(bool enable) {
    sessionEnabled = enable;
    if (enable)
        return;
    activeChCnt = 0;
    activeChMask = 0;
    sessionMode = 0;
    for (uint8_t& g : group)
        g = 0;
    for (uint32_t& m : groupMask)
        m = 0;
}

void sMultiCamSession::MemberSet(size_t ch, bool member) {
    channel[ch].member = member;
    if (!member)
        channel[ch].slot = -1;
}

uint32_t sMultiCamSession::ChannelsInSync(size_t ch, uint32_t boardSyncedMask) const {
    const uint8_t g = group[ch];
    const uint32_t mask = g < kGroups ? groupMask[g] : 0;
    if (mask != 0)
        return static_cast<uint32_t>(std::popcount(mask));
    return (boardSyncedMask >> ch & 1) ? 2 : 1;
}
