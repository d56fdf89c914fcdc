/*
 * Pairs the frames of synchronised cameras by sync tag and sends each complete group on the
 * channel of one member, the capture member. A capture message enters BufferProcessor; if it
 * belongs to a group, MasterSlaveProcess parks it in its channel's sync queue until the frame that
 * completes the group arrives, and SendGroup then marks, stores and sends the members. A still
 * request runs the other way: GroupSnapShot picks frames from the master's ring, and a small state
 * machine collects the partners with the same tag from the other rings and sends them. The two
 * paths meet when the picked frame belongs to no group: the still waits and SendGroup serves it
 * with the next complete group of that capture channel. Commands change the group tables, masks
 * and suspension that both paths read.
 */
#include "camera/backend/FrameHistory/CFrameHistoryCedar.h"

#include "camera/backend/FrameHistory/GroupStillPlan.h"

#include <algorithm>
#include <cstring>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algorithms/whitebalance/slave_white_balance.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/log.h"

namespace {

// A command's parameters begin with this 8-byte channel word, and payload offsets in CmdProcessor
// count from behind it.
constexpr size_t kChannelWord = 8;
constexpr size_t kMetaSlot = 1;

// Null covers a missing buffer array, a missing buffer and a plane too small for the record, so
// callers need one test before they read any field.
const sMetaData* MetaOf(CBuffer* const* buffers) {
    CBuffer* b = buffers ? buffers[kMetaSlot] : nullptr;
    return b && b->PlaneSize(0) >= sizeof(sMetaData)
               ? static_cast<const sMetaData*>(b->PlaneAddress(0))
               : nullptr;
}

constexpr size_t kHostMetaSlot = 2;
// A frame reprocessed from the host's data, which the rings do not keep.
constexpr uint8_t kReprocessedCapture = 5;
// A still request without bracketing.
constexpr uint32_t kNoBracketingMode = 0xFFFFFFFF;
constexpr uint32_t kRouteMarkerMask = 0x0F000000;

// A member's host metadata, empty without one.
std::span<uint8_t> HostBlockOf(CBuffer* const* buffers) {
    CBuffer* b = buffers[kHostMetaSlot];
    if (!b || !b->PlaneCount())
        return {};
    return {static_cast<uint8_t*>(b->PlaneAddress(0)), b->PlaneSize(0)};
}

sCIspMetaDataSharedInput* HostInputOf(CBuffer* const* buffers) {
    return HostSectionGet<sCIspMetaDataSharedInput>(HostBlockOf(buffers));
}

// The host learns of the vision cameras of a group from the capture member's block: each vision
// member that has a block of its own adds a record with its projector's pattern code, as many as
// the section holds, and takes the capture member's vision scale.
void AddVisionRecords(CFrameHistoryCedar::sMSFrameDescriptor* const* members, size_t count,
                      size_t capture) {
    // Works in two steps: find the capture member, whose block receives the records, then walk the
    // members and append one record for each vision member that qualifies.
    constexpr uint16_t kVisionRecordChannel = 3;
    CFrameHistoryCedar::sMSFrameDescriptor* captureMember = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (members[i]->channel == capture)
            captureMember = members[i];
    if (!captureMember)
        return;
    const std::span<uint8_t> captureHost = HostBlockOf(captureMember->buffers);
    const sMetaData* captureMeta = MetaOf(captureMember->buffers);
    // The capture member supplies both the block to write into and the scale to hand out, so
    // without either of them no vision member is touched at all.
    if (captureHost.empty() || !captureMeta)
        return;
    auto* slaves = HostSectionGet<sCIspMetaDataSharedSlaves>(captureHost);
    // Whole units, truncated; a scale outside what 16 bits hold is held at their bounds.
    const float scale = captureMeta->visionScale;
    // The test is written as a negated comparison so that NaN lands in the zero case too;
    // converting NaN or an out-of-range float to an integer is undefined. A scale of 2.9 gives 2,
    // -1 gives 0 and 70000 gives 65535.
    const uint16_t wholeScale = !(scale > 0.0f)     ? uint16_t{0}
                                : scale >= 65535.0f ? uint16_t{0xFFFF}
                                                    : static_cast<uint16_t>(scale);
    for (size_t i = 0; i < count; ++i) {
        auto* m = const_cast<sMetaData*>(MetaOf(members[i]->buffers));
        const std::span<uint8_t> host = HostBlockOf(members[i]->buffers);
        if (members[i] == captureMember || !m || m->visionMode != 1 || host.empty())
            continue;
        // Written before the section is checked, so a vision member takes the scale even when the
        // capture block has no slave section or no place left in it.
        m->groupVisionScale = wholeScale;
        // The section holds three records before its count: a further member adds none.
        if (!slaves || slaves->count >= std::size(slaves->slaves))
            continue;
        // Records are appended behind those already counted: with a count of 1 the new record goes
        // to index 1 and the count becomes 2.
        const uint32_t n = slaves->count;
        sCIspSlaveMetaData& r = slaves->slaves[n];
        r.valid = 1;
        r.channel = kVisionRecordChannel;
        const auto* projector = HostSectionGet<sCIspMetaDataSharedProjector>(host);
        r.patternCode = projector ? projector->patternCode : 0;
        slaves->count = n + 1;
    }
}

// Reads the fields of the sync word as one 32-bit value; memcpy does this without breaking the
// aliasing rules.
uint32_t RouteWordOf(const sMetaData& m) {
    uint32_t word = 0;
    std::memcpy(&word, &m.syncWord, sizeof word);
    return word;
}

// A route word with its still marker in bits 24 to 27.
uint32_t WithMarker(uint32_t route, uint32_t marker) {
    // The old marker is cleared first, since OR alone would mix the two. Route 0x12345678 with
    // marker 3 gives 0x13345678. A marker above 15 is cut to its low four bits, so that it cannot
    // spill into the neighbouring fields.
    return (route & ~kRouteMarkerMask) | (marker & 0xF) << 24;
}

using FHC = CFrameHistoryCedar;
// The run of one group still: a start leads from idle to the check, whose action posts either
// "wait" or "collected". Waiting is left by the "collected" that SendGroup posts once a complete
// group has come in. The output action posts "sent", which leads back to idle. The table gives the
// start event a transition from idle alone.
constexpr sCFSMElem kMultiCapFsmTable[] = {
    sCFSMElem::Begin("multiCapFSMDefinition"),
    sCFSMElem::State(FHC::kMultiCapIdle, nullptr, nullptr, nullptr),
    sCFSMElem::Transition(FHC::kEvMultiCapStart, nullptr, FHC::kMultiCapCheck, nullptr, nullptr),
    sCFSMElem::State(FHC::kMultiCapCheck, nullptr, &FHC::FSMCheckQueue, nullptr),
    sCFSMElem::Transition(FHC::kEvMultiCapWait, nullptr, FHC::kMultiCapWaiting, nullptr, nullptr),
    sCFSMElem::Transition(FHC::kEvMultiCapCollected, nullptr, FHC::kMultiCapOutput, nullptr,
                          nullptr),
    sCFSMElem::State(FHC::kMultiCapWaiting, nullptr, nullptr, nullptr),
    sCFSMElem::Transition(FHC::kEvMultiCapCollected, nullptr, FHC::kMultiCapOutput, nullptr,
                          nullptr),
    sCFSMElem::State(FHC::kMultiCapOutput, nullptr, &FHC::FSMOutputMultiCap, nullptr),
    sCFSMElem::Transition(FHC::kEvMultiCapSent, nullptr, FHC::kMultiCapIdle, nullptr, nullptr),
    sCFSMElem::End(),
};
// Start, wait, collected and sent: the events named in the table above. An event added there has
// to be counted here as well.
constexpr size_t kMultiCapEvents = 4;
constexpr int kMultiCapDebugLevel = 10;

}  // namespace

// Starts with no channel grouped and no master known. The pool has one descriptor for each place
// in the queues together: a depth of 4 with 6 channels makes 24. The free list is a stack over
// that pool and starts full.
CFrameHistoryCedar::CFrameHistoryCedar(const char* name, CObject* parent, int priority,
                                       size_t historyCapacity, size_t depth)
    : CFrameHistory(name, parent, priority, historyCapacity), syncQueueDepth(depth) {
    std::memset(channelGroup, kNone, sizeof channelGroup);
    for (sGroup& g : groups)
        g.master = kNone;
    for (size_t c = 0; c < kChannels; ++c)
        SlaveStateReset(c);
    // May stay null when there is no machine manager; PostMultiCap and MultiCapState both have a
    // branch for that case.
    multiCapFsm = CFSM::instance ? CFSM::instance->Create(kMultiCapFsmTable, "MultiCapFSM", this,
                                                          kMultiCapIdle, kMultiCapEvents, 0,
                                                          kMultiCapDebugLevel)
                                 : nullptr;
    // Depth 0 turns pairing off. The queues stay null and the modulo by the depth would divide by
    // zero, which is why BufferProcessor and ChannelStopped test the depth and the destructor
    // tests the queue pointer.
    if (depth == 0)
        return;
    syncPool = new sMSFrameDescriptor[depth * kChannels]();
    syncFree = new sMSFrameDescriptor*[depth * kChannels];
    for (size_t i = 0; i < depth * kChannels; ++i)
        syncFree[syncFreeCount++] = &syncPool[i];
    for (sChannelSync& c : channelSync)
        c.queue = new sMSFrameDescriptor*[depth]();
}

CFrameHistoryCedar::~CFrameHistoryCedar() {
    // The order matters. Collected frames go back to rings that belong to the base class, so this
    // has to happen before the base destructor runs. The sync queues are flushed before the pool
    // and the free list are deleted, because Free writes to both.
    ReleaseCaptureSet();
    if (multiCapFsm && CFSM::instance)
        CFSM::instance->Delete(multiCapFsm);
    for (size_t c = 0; c < kChannels; ++c) {
        if (channelSync[c].queue)
            FlushSync(c);
        delete[] channelSync[c].queue;
    }
    delete[] syncFree;
    delete[] syncPool;
}

void CFrameHistoryCedar::Info() const {
    if (InfoOutputter out = InfoOut(); out && multiCapFsm && CFSM::instance)
        CFSM::instance->Log(multiCapFsm, out);
    CFrameHistory::Info();
}

// The white balance a slave channel works with until a group's preview frame carries valid values
// for it, which SendGroup then stores over these. The final gains start equal to the plain gains.
sSlaveCameraAWBParam CFrameHistoryCedar::SlaveAwbDefaults() {
    sSlaveCameraAWBParam p{};
    p.calGains = {16384, 16384};
    p.cct = 4000;
    p.gains[0] = p.finalGains[0] = 7611;
    p.gains[1] = p.finalGains[1] = 4096;
    p.gains[2] = p.finalGains[2] = 9183;
    constexpr int32_t kMatrix[9] = {6876, -2423, -357, -1144, 6600, -1361, 189, -3088, 6996};
    std::memcpy(p.ccm, kMatrix, sizeof kMatrix);
    p.whitePoint = {15.5f, 15.5f, 0.0f};
    return p;
}

void CFrameHistoryCedar::SlaveStateReset(size_t channel) {
    if (channel >= kChannels)
        return;
    channelSync[channel].slaveAwb = SlaveAwbDefaults();
    PreviewTrackReset(channel);
}

void CFrameHistoryCedar::ParamReset(size_t channel) {
    // What this class adds to the reset is the channel's slave white balance and its preview
    // tracking. Group membership and the frames waiting in the sync queue are left as they are.
    CFrameHistory::ParamReset(channel);
    SlaveStateReset(channel);
}

// Decides between a frame's own white balance and the parameters kept for its channel. The preview
// camera's frame keeps its own from the frame at which the channel took over the preview, unless a
// manual gain tag is set. With previewFrame at 120, a preview frame numbered 120 or above keeps
// its own, while number 119 still gets the slave parameters, as does a frame of a camera that does
// not give the preview.
void CFrameHistoryCedar::SlaveAWBProcess(sMetaData& meta) {
    if (meta.channel >= kChannels)
        return;
    const sChannelSync& r = channelSync[meta.channel];
    sAWBMetaData& awb = meta.awb;
    if (meta.isMaster && awb.frameNumber >= r.previewFrame && awb.manualGainTag == 0) {
        awb.matchedGainsValid = 0;
        return;
    }
    const sSlaveCameraAWBParam& s = r.slaveAwb;
    SlaveWhiteBalanceApply(awb, s, meta.processing.genHue);
    awb.presetWhitePoint = s.whitePoint;
}

// Builds a command whose first parameter is the channel word and whose payload follows directly,
// then waits without a time limit for the command call to return. The payload must fit into the
// parameter area behind the channel word; a null payload is fine with 0 bytes, because the copy is
// then skipped.
int CFrameHistoryCedar::PostCedar(int32_t id, size_t channel, const void* payload, size_t bytes) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(kChannelWord + bytes);
    frame.id = id;
    frame.ParamSet(0, channel);
    if (bytes)
        std::memcpy(frame.params + kChannelWord, payload, bytes);
    return Cmd(&frame, kfx::os::kWaitForever);
}

int CFrameHistoryCedar::MSControlEnable(uint32_t mask) {
    return PostCedar(kCmdMSControlEnable, 0, &mask, sizeof mask);
}

int CFrameHistoryCedar::MultiCamSessionsCreate(bool enable, uint32_t count, const uint32_t* masks,
                                               const uint8_t* channelGroups) {
    // The record starts zeroed, so a null `channelGroups` puts every channel in group 0, and masks
    // that were not given stay 0. The group array must hold as many bytes as the record's. The
    // count travels as given and is limited when the command is handled, while the mask copy is
    // limited here to what the record holds.
    sSessionsCreate p{};
    p.enable = enable ? 1 : 0;
    p.count = count;
    if (channelGroups)
        std::memcpy(p.groups, channelGroups, sizeof p.groups);
    if (masks)
        std::memcpy(p.masks, masks, sizeof(uint32_t) * (count < kGroups ? count : kGroups));
    return PostCedar(kCmdMultiCamSessionsCreate, 0, &p, sizeof p);
}

int CFrameHistoryCedar::FlushMasterSlaveSyncFrames(size_t channel) {
    return PostCedar(kCmdFlushMasterSlaveSyncFrames, channel, nullptr, 0);
}

int CFrameHistoryCedar::CmdReleaseInternalBuffers(size_t channel) {
    return PostCedar(kCmdReleaseInternalBuffers, channel, nullptr, 0);
}

// Undoes the bookkeeping of ChannelStarted. The started flag makes a second call harmless: the
// flush command and the channel's stop both come here, and without the test the counters would go
// down twice. A group that loses its master has none until a frame with the enqueue flag names a
// new one. The channel keeps its entry in channelGroup.
void CFrameHistoryCedar::LeaveGroup(size_t channel) {
    if (!channelSync[channel].started)
        return;
    channelSync[channel].started = false;
    --startedChannels;
    if (channelGroup[channel] < kGroups) {
        sGroup& g = groups[channelGroup[channel]];
        g.startedMask &= ~(1u << channel);
        --g.startedCount;
        if (g.master == channel)
            g.master = kNone;
    }
}

// Gives back the buffer references the descriptor owns and returns it to the free stack. It must
// already be out of its queue, or the queue would go on pointing at a descriptor that the next
// message fills.
void CFrameHistoryCedar::Free(sMSFrameDescriptor* d) {
    for (CBuffer*& b : d->buffers)
        if (b) {
            b->Release();
            b = nullptr;
        }
    syncFree[syncFreeCount++] = d;
}

// The caller makes sure there is room, as a full queue would have its head overwritten.
// MasterSlaveProcess either drops the oldest entry first or puts back an entry it has just taken.
// With depth 4, head 3 and size 2 the new entry goes to index (3 + 2) % 4 = 1.
void CFrameHistoryCedar::Push(size_t channel, sMSFrameDescriptor* d) {
    sChannelSync& c = channelSync[channel];
    c.queue[(c.head + c.size) % syncQueueDepth] = d;
    ++c.size;
}

CFrameHistoryCedar::sMSFrameDescriptor* CFrameHistoryCedar::PopHead(size_t channel) {
    sChannelSync& c = channelSync[channel];
    // This test also keeps the modulo below from being reached when the depth is 0.
    if (c.size == 0)
        return nullptr;
    sMSFrameDescriptor* d = c.queue[c.head];
    c.head = (c.head + 1) % syncQueueDepth;
    --c.size;
    return d;
}

CFrameHistoryCedar::sMSFrameDescriptor* CFrameHistoryCedar::TakeTag(size_t channel, uint32_t tag) {
    // Cycles through the queue once; the entry with the tag stays out.
    sMSFrameDescriptor* found = nullptr;
    // The size is read once, before the pushes change it. Each entry that does not match goes back
    // to the tail, so after the full turn the rest have their old order: A, B, C with B taken
    // leaves A, C. Of two entries with the same tag the older one is taken.
    for (size_t n = channelSync[channel].size; n > 0; --n) {
        sMSFrameDescriptor* d = PopHead(channel);
        if (!found && d->syncTag == tag)
            found = d;
        else
            Push(channel, d);
    }
    return found;
}

void CFrameHistoryCedar::FlushSync(size_t channel) {
    while (sMSFrameDescriptor* d = PopHead(channel))
        Free(d);
}

void CFrameHistoryCedar::PreviewTrackReset(size_t channel) {
    if (channel >= kChannels)
        return;
    // Starting with "seen" set means that a channel which gives the preview from its first frame
    // counts from frame 0 without a change being noticed. A channel that starts as a slave clears
    // the flag with its first grouped frame and records the frame number when it takes over later.
    channelSync[channel].previewSeen = true;
    channelSync[channel].previewFrame = 0;
}

void CFrameHistoryCedar::ChannelStarted(size_t channel) {
    // The flag keeps a repeated start from being counted twice. The group is the one the channel
    // has at this moment: sessions created afterwards do not add a running channel to a group's
    // started mask.
    if (channel < kChannels && !channelSync[channel].started) {
        channelSync[channel].started = true;
        ++startedChannels;
        if (channelGroup[channel] < kGroups) {
            sGroup& g = groups[channelGroup[channel]];
            g.startedMask |= 1u << channel;
            ++g.startedCount;
        }
    }
    CFrameHistory::ChannelStarted(channel);
    // A stream counts its frames from 0 again: the preview is tracked from its start.
    PreviewTrackReset(channel);
}

void CFrameHistoryCedar::ChannelStopped(size_t channel) {
    // Frames waiting in the other queues of the group may need a partner from this channel that
    // will no longer come, so the whole group's queues are emptied. This runs before LeaveGroup
    // and the base's stop. A channel outside any group empties its own queue only.
    if (channel < kChannels && syncQueueDepth) {
        FlushSync(channel);
        const uint8_t group = channelGroup[channel];
        for (size_t c = 0; c < kChannels; ++c)
            if (group < kGroups && c != channel && channelGroup[c] == group)
                FlushSync(c);
    }
    if (channel < kChannels)
        LeaveGroup(channel);
    CFrameHistory::ChannelStopped(channel);
    PreviewTrackReset(channel);
}

// Frames that belong to a group are prepared here and, where possible, taken over for pairing.
// Everything else, and a grouped frame that was not taken over, continues on the base's
// single-camera path.
void CFrameHistoryCedar::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                         size_t extraBytes, void* extra) {
    const size_t channel = InputChannel(input);
    const size_t k = input % kInputsPerChannel;
    const sMetaData* meta = MetaOf(buffers);
    // A frame that stands alone is taken out of its group.
    const bool grouped = multiCamEnabled && channel < kChannels &&
                         channelGroup[channel] < kGroups && k == kInCapture &&
                         count >= kHistorySlots && meta && !meta->processing.standsAlone;
    // MasterSlaveProcess is not told the buffer count and reads fixed slots, so a shorter message
    // has to be turned away by the count test above. The metadata is changed in place from here
    // on, which the later steps rely on.
    if (grouped) {
        sGroup& g = groups[channelGroup[channel]];
        sMetaData& m = *const_cast<sMetaData*>(meta);
        // The frame that the history is asked to keep comes from the group's master: a group
        // whose master moves to another camera starts its rings again with the next group.
        if (!m.stillCapture.enqueue) {
            // Until a first frame with the enqueue flag has named a master, this is kNone.
            m.srcChannel = g.master;
        } else {
            // The first master counts as a change too, since it differs from kNone. The flag stays
            // set until SendGroup has emptied the rings of the group's configured channels. A
            // frame that is not part of a pair does not move the master.
            if (m.syncWord.groupSize >= 2 && g.master != channel) {
                g.master = static_cast<uint8_t>(channel);
                g.masterChanged = true;
            }
            m.srcChannel = static_cast<uint8_t>(channel);
        }
        // When the channel begins to give the preview, its own white balance counts from then.
        sChannelSync& r = channelSync[channel];
        // Only a change is acted on: if a channel turns into the preview at frame 200,
        // previewFrame becomes 200 and stays there for the frames that follow. Turning away from
        // the preview clears the flag and leaves the number, which SlaveAWBProcess reads for
        // preview frames alone.
        if (meta->isMaster != r.previewSeen) {
            r.previewSeen = meta->isMaster;
            if (meta->isMaster)
                r.previewFrame = meta->frameNumber;
        }
        StillMarkerSet(channel, static_cast<uint8_t>(m.syncWord.groupSize));
        // Without sync queues nothing is paired.
        if (syncQueueDepth && meta->syncWord.groupSize >= 2 && startedChannels >= 2 &&
            MasterSlaveProcess(channel, buffers, extraBytes, extra))
            return;
        // Reached by frames that were not taken over for pairing; those that were get the same
        // treatment in SendOneFrInSyncGroup, just before they are sent.
        if (channel < 2)
            SlaveAWBProcess(m);
    }
    CFrameHistory::BufferProcessor(input, count, buffers, extraBytes, extra);
}

// True means the message's buffer references now belong to a descriptor and the caller must not go
// on with them; false leaves the message to the caller. The caller guarantees metadata, a group
// size of at least 2 and a depth above 0. The frame that completes the group sends it; an earlier
// one is parked.
bool CFrameHistoryCedar::MasterSlaveProcess(size_t channel, CBuffer** buffers, size_t extraBytes,
                                            void* extra) {
    const sMetaData* meta = MetaOf(buffers);
    const uint32_t tag = meta->syncWord.syncTag;
    // A group of 3 needs 2 partners. The size is at least 2 here, so the subtraction cannot wrap.
    const size_t needed = meta->syncWord.groupSize - 1u;
    sMSFrameDescriptor* partners[kChannels] = {};
    size_t found = 0;
    for (size_t c = 0; c < kChannels && found < needed; ++c) {
        if (!channelSync[c].started)
            continue;
        if (c == channel) {
            // A repeated tag on the frame's own channel is reported and nothing more: both frames
            // stay candidates, and TakeTag hands a later partner the older one.
            for (size_t i = 0; i < channelSync[c].size; ++i)
                if (channelSync[c].queue[(channelSync[c].head + i) % syncQueueDepth]->syncTag ==
                    tag)
                    KFX_ERROR("ch=%ld, received two frames with the same syncTag=%#x!!!",
                              static_cast<long>(channel), tag);
            continue;
        }
        if (sMSFrameDescriptor* d = TakeTag(c, tag))
            partners[found++] = d;
    }
    if (syncFreeCount == 0) {
        // No descriptor: the frame takes the plain path, its partners go back.
        for (size_t i = 0; i < found; ++i)
            Push(partners[i]->channel, partners[i]);
        return false;
    }
    sMSFrameDescriptor* own = syncFree[--syncFreeCount];
    std::memcpy(own->buffers, buffers, sizeof own->buffers);
    // Extra data beyond the descriptor's room is cut off, and the length kept is the cut one.
    own->extraBytes = extraBytes < kKfxMsgMaxExtra ? extraBytes : kKfxMsgMaxExtra;
    if (extra && own->extraBytes)
        std::memcpy(own->extra, extra, own->extraBytes);
    own->syncTag = tag;
    own->groupSize = meta->syncWord.groupSize;
    own->channel = static_cast<uint8_t>(channel);
    // The message's references move into the descriptor.
    if (channel < kChannels)
        HueMapTake(channel, meta->processing.genHue != 0, buffers[7]);
    if (found < needed) {
        // Makes room for the push below. With a depth of 4, the fifth frame without partners
        // pushes out the one that has waited longest, and its buffers are released unsent.
        if (channelSync[channel].size == syncQueueDepth) {
            sMSFrameDescriptor* oldest = PopHead(channel);
            const sMetaData* m = MetaOf(oldest->buffers);
            KFX_ERROR("Frame drops without pairing! ch %zu syncTag 0x%x isPreview %u\n", channel,
                      oldest->syncTag, m && m->isMaster ? 1u : 0u);
            Free(oldest);
        }
        // Partners found for a group that is still short go back to wait. They return at the tail,
        // so a queue A, B, C from which A was taken becomes B, C, A, and A is now the last one
        // that a full queue would drop.
        Push(channel, own);
        for (size_t i = 0; i < found; ++i)
            Push(partners[i]->channel, partners[i]);
        return true;
    }
    // The completing frame is member 0, followed by its partners in channel order. The search
    // skips the own channel and takes at most one frame from each of the others, so the members
    // fit in the six places.
    sMSFrameDescriptor* members[kChannels] = {own};
    size_t count = 1;
    for (size_t i = 0; i < found; ++i)
        members[count++] = partners[i];
    SendGroup(channel, members, count);
    return true;
}

// Takes over the members' descriptors and frees them at the end. The steps depend on each other:
// the capture member is chosen first, the metadata and host blocks are completed before any member
// is stored, a waiting still is served next, then the group is planned, stored and sent. The
// channel must be in a group, since its entry in channelGroup indexes the table without a test;
// BufferProcessor has checked that.
void CFrameHistoryCedar::SendGroup(size_t channel, sMSFrameDescriptor* const* members,
                                   size_t count) {
    // The capture member is the one whose frame the master asked for; without one, the group's
    // master, or the frame that completed the group.
    size_t capture = kChannels;
    // The first member with the enqueue flag wins, and as the completing frame stands first it
    // wins over its partners.
    for (size_t i = 0; i < count && capture == kChannels; ++i) {
        const sMetaData* m = MetaOf(members[i]->buffers);
        if (m && m->stillCapture.enqueue)
            capture = members[i]->channel;
    }
    if (capture == kChannels) {
        const uint8_t master = groups[channelGroup[channel]].master;
        capture = channel;
        for (size_t i = 0; i < count; ++i)
            if (members[i]->channel == master)
                capture = master;
    }
    // A member's group record says whether its channel lets frames in (its own flag, or the
    // frame is the one to keep) and how much of the processing each slave it lists gets.
    for (size_t i = 0; i < count; ++i) {
        const sMetaData* m = MetaOf(members[i]->buffers);
        if (!m || !m->groupInfoValid)
            continue;
        const uint8_t c = members[i]->channel;
        EnqueueEnableSet(c, m->auxPyrRequest || m->stillCapture.enqueue);
        // The count is one more than the entries read: a count of 3 covers entries 0 and 1, while
        // 0 and 1 both mean an empty list. The loop is also held to the array's size, because the
        // count comes from the frame.
        const size_t listed = m->groupSlaveCount > 1 ? m->groupSlaveCount - 1u : 0;
        for (size_t k = 0; k < listed && k < kMaxGroupSlaves; ++k)
            if (m->groupSlaves[k].channel == c)
                SlaveProcModeSet(c, m->groupSlaves[k].reduceLevel);
    }
    // Every member names the capture member as its group's master.
    for (size_t i = 0; i < count; ++i)
        if (sMetaData* m = const_cast<sMetaData*>(MetaOf(members[i]->buffers)))
            m->srcChannel = static_cast<uint8_t>(capture);
    // The host reads the exposure lock and the white balance's state of the group from every
    // member as the preview camera has them.
    size_t previewAt = count;
    // `count` serves as "no preview member". The host block is then empty, the loop below skips no
    // one, and the words are copied only where a source section was found.
    for (size_t i = 0; i < count && previewAt == count; ++i)
        if (const sMetaData* m = MetaOf(members[i]->buffers); m && m->isMaster)
            previewAt = i;
    const std::span<uint8_t> previewHost =
        previewAt < count ? HostBlockOf(members[previewAt]->buffers) : std::span<uint8_t>{};
    const auto* previewAe = HostSectionGet<sCIspMetaDataSharedAE>(previewHost);
    const auto* previewAwb = HostSectionGet<sCIspMetaDataSharedAWB>(previewHost);
    for (size_t i = 0; i < count; ++i) {
        if (i == previewAt)
            continue;
        const std::span<uint8_t> host = HostBlockOf(members[i]->buffers);
        if (auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(host); ae && previewAe)
            ae->locked = previewAe->locked;
        if (auto* awb = HostSectionGet<sCIspMetaDataSharedAWB>(host); awb && previewAwb)
            awb->state = previewAwb->state;
    }
    // Both before any member is stored: a group still that waited takes the preview's words and
    // the records with its frames.
    AddVisionRecords(members, count, capture);
    // The rings of a group whose master moved hold frames of the old master's groups: they
    // start again from this group.
    if (const uint8_t gi = channelGroup[capture]; gi < kGroups && groups[gi].masterChanged) {
        // Goes by the configured mask and not by the members, so that a camera missing from this
        // group of frames loses its old frames as well.
        for (size_t c = 0; c < kChannels; ++c)
            if (groups[gi].configuredMask & (1u << c))
                FlushRing(c);
        groups[gi].masterChanged = false;
    }
    const sMetaData* captureFrame = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (members[i]->channel == capture)
            captureFrame = MetaOf(members[i]->buffers);
    const bool trigger =
        captureFrame && (captureFrame->stillCapture.still || captureFrame->stillCapture.sequence ||
                         captureFrame->stillCapture.multiFrame || captureFrame->stillCapture.late);
    // A reprocessed capture frame is stored nowhere; a ring that is off lets its group go.
    const bool reprocessed = captureFrame && captureFrame->captureType == kReprocessedCapture &&
                             !captureFrame->stillCapture.late;
    if (reprocessed && Ring(capture)->Depth() == 0 && Ring(capture)->Count() != 0)
        for (size_t i = 0; i < count; ++i)
            FlushRing(members[i]->channel);
    // A still starts the rings of its members afresh unless they retain their frames, and ends
    // the suspension of every ring that is not held suspended.
    if (!reprocessed && trigger) {
        for (size_t i = 0; i < count; ++i)
            if (!Retains(members[i]->channel))
                FlushRing(members[i]->channel);
        for (size_t c = 0; c < kChannels; ++c)
            SuspensionEndForStill(c);
    }
    // The still that waited takes this group: each member's frame into its emptied ring and out
    // again as the group's still. The group itself then goes on as any other does, so that the
    // preview loses none of its frames.
    sFrameHistoryEvicted evicted[kChannels];
    bool stored[kChannels] = {};
    // Only a group with the same capture channel as the waiting still may serve it; another group
    // passes as an ordinary one and the still goes on waiting.
    const bool collected = !reprocessed && GroupCaptureWaiting() && groupChannel == capture;
    if (collected) {
        // Each member passes through its ring so that it becomes a stored frame, the form in which
        // the output step takes it. A ring that refuses the frame, because it is suspended or has
        // depth 0, leaves that member out of the set.
        ReleaseCaptureSet();
        for (size_t i = 0; i < count; ++i) {
            sMSFrameDescriptor* m = members[i];
            FlushRing(m->channel);
            if (StoreFrame(m->channel, m->channel, m->buffers, m->extraBytes, m->extra, true,
                           &evicted[i]))
                captureSet[m->channel] = Ring(m->channel)->TakeOldest();
        }
        // Set before the event is posted, since the output may run within the post. It tells
        // ReleaseCaptureSet that all these entries are out of their rings, the capture frame
        // included, and have to be given back.
        captureSetTaken = true;
        PostMultiCap(kEvMultiCapCollected);
    }
    // Each member's own still flags go into its plan entry, while the trigger of the whole group
    // follows the capture member alone. The group size comes from the descriptor, where it was
    // kept as it arrived.
    sGroupPlanInput in{};
    in.count = count;
    const sMetaData* captureMeta = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const sMetaData* m = MetaOf(members[i]->buffers);
        const uint8_t c = members[i]->channel;
        const bool trigger = m && (m->stillCapture.still || m->stillCapture.sequence ||
                                   m->stillCapture.multiFrame || m->stillCapture.late);
        in.members[i] = {.channel = c,
                         .enqueue = c == capture,
                         .stillSelected = {trigger, false},
                         .slaveProcMode = SlaveProcMode(c),
                         .stillMarker = static_cast<uint8_t>(members[i]->groupSize)};
        if (c == capture) {
            captureMeta = m;
            in.captureTrigger = trigger;
        }
    }
    in.stillChannelMask = StillChannelMask();
    in.pdeEnable = PdeEnabled(capture);
    const sGroupPlan plan = PlanGroupStill(in);
    // Every member's channel takes its planned marker, also a member the still leaves out.
    for (size_t i = 0; i < count; ++i)
        StillMarkerSet(members[i]->channel, plan.member[i].stillMarker);
    AssignHostRouteWords(plan, members, count, capture, in.pdeEnable);
    const uint32_t frameType = captureMeta ? captureMeta->stillCapture.requestedFrameType : 0;
    // A preview group is stored: the capture member's frame when its channel lets frames in (or
    // the frame asks to be), and once it is kept every member whose channel lets frames in, each
    // in place of what its ring holds, so that the rings keep the same group.
    if (!in.captureTrigger && !reprocessed && !collected) {
        size_t at = count;
        for (size_t i = 0; i < count; ++i)
            if (members[i]->channel == capture)
                at = i;
        const bool asked = captureMeta && captureMeta->stillCapture.enqueue;
        if (at < count && (EnqueueEnabled(capture) || asked)) {
            sMSFrameDescriptor* c = members[at];
            // Without `replace`, a ring of depth 1 may decide to keep the frame it already holds.
            // That choice is made once, for the capture member; the partners then replace without
            // comparing. If each ring chose for itself, the rings could end up with frames of
            // different groups.
            stored[at] = StoreFrame(capture, c->channel, c->buffers, c->extraBytes, c->extra, false,
                                    &evicted[at]);
        }
        for (size_t i = 0; at < count && stored[at] && i < count; ++i) {
            sMSFrameDescriptor* m = members[i];
            if (i != at && EnqueueEnabled(m->channel))
                stored[i] = StoreFrame(m->channel, m->channel, m->buffers, m->extraBytes, m->extra,
                                       true, &evicted[i]);
        }
    }
    // The slaves take the white balance that the preview camera's frame carries for them.
    const sMetaData* preview = nullptr;
    for (size_t i = 0; i < count && !preview; ++i)
        if (const sMetaData* m = MetaOf(members[i]->buffers); m && m->isMaster)
            preview = m;
    // Done before the sending, because SlaveAWBProcess applies these parameters to each member as
    // it goes out. They stay with the channel, so frames without a preview partner use the last
    // valid ones. The preview member itself is skipped, and the channel is tested against the size
    // of the carried table too.
    for (size_t i = 0; preview && i < count; ++i) {
        const size_t c = members[i]->channel;
        const sMetaData* m = MetaOf(members[i]->buffers);
        if (m != preview && c < kChannels && c < kCameraChannelCount &&
            preview->awb.slaves[c].valid)
            channelSync[c].slaveAwb = preview->awb.slaves[c];
    }
    sGroupSend send{capture, members,           count,       plan, evicted,
                    stored,  in.captureTrigger, in.pdeEnable};
    // A frame asked in both forms goes out as the main frame, held in the rings, and again as
    // the SIFR frame. The main frames go out under retain, so that each takes a host-metadata
    // block of its own and the SIFR frame finds the capture's block as it came.
    const bool retain = Retains(capture);
    if (frameType == kCaptureFrameBoth) {
        SendInOrder(send, kCaptureFrameMain, true);
        SendInOrder(send, kCaptureFrameSifr, retain);
    } else {
        SendInOrder(send, frameType, retain);
    }
    // Members the still leaves out go back with those sent.
    for (size_t i = 0; i < count; ++i) {
        // Released only now, because OutputPreviewFrame takes the frame that left the ring along
        // with the preview frame.
        evicted[i].Release();
        Free(members[i]);
    }
}

void CFrameHistoryCedar::AssignHostRouteWords(const sGroupPlan& plan,
                                              sMSFrameDescriptor* const* members, size_t count,
                                              size_t capture, bool pdeEnable) {
    if (pdeEnable && capture != 2) {
        AssignPairedChannelsForPDE(plan, members, count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const sMetaData* m = MetaOf(members[i]->buffers);
        sCIspMetaDataSharedInput* host = HostInputOf(members[i]->buffers);
        if (!m || !host)
            continue;
        // Both cases take the route from the metadata and differ in the marker. With metadata word
        // 0x02000045, host word 0x01000000 and a planned marker of 3, capture channel 2 gives
        // 0x01000045, keeping the host's marker, and another capture channel gives 0x03000045.
        host->syncWord = capture == 2 ? (RouteWordOf(*m) & ~kRouteMarkerMask) |
                                            (host->syncWord & kRouteMarkerMask)
                                      : WithMarker(RouteWordOf(*m), plan.member[i].stillMarker);
    }
}

void CFrameHistoryCedar::AssignPairedChannelsForPDE(const sGroupPlan& plan,
                                                    sMSFrameDescriptor* const* members,
                                                    size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const sMetaData* m = MetaOf(members[i]->buffers);
        if (!m)
            continue;
        const bool capture = i == plan.capture;
        sCIspMetaDataSharedInput* host = HostInputOf(members[i]->buffers);
        if (!host) {
            if (!capture)
                KFX_WARN("No Hostmetadata available! slave ch %u, frameCount %u",
                         static_cast<unsigned>(members[i]->channel),
                         static_cast<unsigned>(m->frameNumber));
            continue;
        }
        // The capture member reports the marker it had before the depth pairing changed the plan,
        // and its partners report their planned one. A partner without a host block is logged
        // above, whereas a capture member without one is passed over silently.
        host->syncWord = WithMarker(RouteWordOf(*m), capture ? plan.captureMarkerBeforePairing
                                                             : plan.member[i].stillMarker);
    }
}

// One pass over the plan's order with one frame type. For a frame wanted in both forms SendGroup
// calls it twice with the same members, so nothing here may give a descriptor or its buffers back.
void CFrameHistoryCedar::SendInOrder(const sGroupSend& g, uint32_t frameType, bool retain) {
    const sGroupPlan& plan = g.plan;
    // Every still of the group goes out on the capture channel, under its retain.
    RetainSet(g.capture, retain);
    const bool stillSent = g.captureTrigger && !plan.member[plan.capture].sendAsPreview;
    // What the log tells of a member: its frame, channel, the capture channel, the group's
    // master, the still mask and the multi-frame flag.
    const auto logged = [&](bool sent, size_t i) {
        const sMetaData* m = MetaOf(g.members[i]->buffers);
        const unsigned frame = m ? static_cast<unsigned>(m->frameNumber) : 0u;
        const size_t ch = g.members[i]->channel;
        const auto capture = static_cast<unsigned>(g.capture);
        const auto master = static_cast<unsigned>(groups[channelGroup[g.capture]].master);
        const auto mask = static_cast<unsigned>(StillChannelMask());
        const unsigned multi = m ? static_cast<unsigned>(m->stillCapture.multiFrame) : 0u;
        if (sent)
            KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning, "",
                        "TM: Send still frame %u from ch %zu. pMasterCh %u sMasterCh %u Mask 0x%x "
                        "aeMulti %u fMulti %u FEOtf %u\n",
                        frame, ch, capture, master, mask, 0u, multi, 0u);
        else
            KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning, "",
                        "TM: Drop still frame %u from ch %zu. pMasterCh %u sMasterCh %u Mask 0x%x "
                        "aeMulti %u fMulti %u FEOtf %u\n",
                        frame, ch, capture, master, mask, 0u, multi, 0u);
    };
    const sMetaData* captureMeta = MetaOf(g.members[plan.capture]->buffers);
    // The SIFR pass is left out so that a group sent in both forms reports its dropped members
    // once.
    if (stillSent && frameType != kCaptureFrameSifr)
        for (size_t i = 0; i < g.count; ++i)
            if (!plan.member[i].sent)
                logged(false, i);
    for (size_t k = 0; k < plan.orderCount; ++k) {
        const size_t i = plan.order[k];
        const sGroupMemberPlan& p = plan.member[i];
        // The SIFR pass serves the members that go out as stills only.
        if (frameType == kCaptureFrameSifr && p.sendAsPreview)
            continue;
        if (stillSent && !p.sendAsPreview)
            logged(true, i);
        RetainSet(g.members[i]->channel, retain);
        // A partner is a still of the capture member's kind, whatever its own frame asked.
        if (auto* m = const_cast<sMetaData*>(MetaOf(g.members[i]->buffers))) {
            if (i != plan.capture && captureMeta) {
                m->stillCapture.still = m->stillCopy = captureMeta->stillCapture.still;
                m->stillCapture.captureKind = captureMeta->stillCapture.captureKind;
            }
            // Both passes of a two-form frame work on the same metadata block, so the type is
            // written again before each send.
            m->processing.captureFrameType = static_cast<eCaptureFrameType>(frameType);
        }
        SendOneFrInSyncGroup(g, i, frameType);
    }
}

void CFrameHistoryCedar::SendOneFrInSyncGroup(const sGroupSend& g, size_t i, uint32_t frameType) {
    sMSFrameDescriptor* d = g.members[i];
    const sGroupPlan& plan = g.plan;
    const sGroupMemberPlan& p = plan.member[i];
    StillMarkerSet(d->channel, p.stillMarker);
    if (auto* m = const_cast<sMetaData*>(MetaOf(d->buffers)))
        SlaveAWBProcess(*m);
    if (auto* m = const_cast<sMetaData*>(MetaOf(d->buffers))) {
        // The field takes the planned marker cut to four bits. This comes before the comparison
        // with the number of frames sent, which may lower it further.
        m->syncWord.groupSize = p.stillMarker & 0xF;
        // A preview frame of the group stays one.
        if (!p.sendAsPreview)
            m->history.fromFrameHistory = p.stillFromHistory;
        // A still's group counts the frames that really go out, unless the depth engine takes
        // them as its pair.
        const bool counted = g.capture == 2 || !g.pdeEnable;
        // The size is corrected downwards only: a size of 3 with 2 frames really going out becomes
        // 2, since a receiver counting to 3 would wait for a frame that is not sent. If more
        // frames go out than the size says, the difference is logged and the size stays.
        if (g.captureTrigger && counted && m->syncWord.groupSize != plan.sentCount) {
            KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning, "",
                        "TM: pMetaData channelsInSync is %u, sending total frames %u\n",
                        static_cast<unsigned>(m->syncWord.groupSize),
                        static_cast<unsigned>(plan.sentCount));
            if (plan.sentCount < m->syncWord.groupSize) {
                m->syncWord.groupSize = plan.sentCount & 0xF;
                KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning, "",
                            "TM: Overwrite pMetaData channelsInSync to %u\n",
                            static_cast<unsigned>(plan.sentCount));
            }
        }
    }
    // Either way the frame leaves on the capture member's channel, whichever camera it came from.
    // The frame that left the member's ring is passed on with the preview form only.
    if (p.sendAsPreview)
        OutputPreviewFrame(g.capture, d->buffers, d->extraBytes, d->extra, g.evicted[i],
                           g.stored[i]);
    else
        CaptureMessage(g.capture, d->channel, d->buffers, d->extraBytes, d->extra, frameType);
}

uint32_t CFrameHistoryCedar::SnapShotWord(uint64_t word, const sFrameHistorySnapShot* request) {
    // The setter carries the whole word where the channel goes.
    return SnapShot(static_cast<size_t>(word), request);
}

// False hands the request to the base as one for a single channel; true means it was dealt with
// here and `result` holds the answer. Since the settings are copied to all channels before that
// decision, the base finds them in place as well.
bool CFrameHistoryCedar::GroupSnapShot(uint64_t word, const sFrameHistorySnapShot& r,
                                       uint32_t* result) {
    // The low 16 bits are the channel, bits 16 to 30 the still mask and bit 31 the group flag.
    // 0x80030001 is a group request on channel 1 with mask 3, that is channels 0 and 1.
    const size_t channel = static_cast<size_t>(word & 0xFFFF);
    const uint32_t mask = static_cast<uint32_t>(word >> 16) & 0x7FFF;
    const bool group = (word >> 31 & 1) != 0;
    if (channel >= kChannels)
        return false;
    if (r.num != 0)
        for (size_t c = 0; c < kChannels; ++c)
            SnapShotParamsSet(c, r.retain != 0, r.bktag, r.fstype);
    if (!group) {
        if (r.num != 0)
            return false;
        KFX_WARN("TM: numOfReqFrames zero but multibit is not set\n");
        *result = 1;
        return true;
    }
    // A group has no master until a frame with the enqueue flag has come in, and without a master
    // there is no ring to choose from, so the request is refused.
    const uint8_t g = channelGroup[channel];
    const uint8_t master = g < kGroups ? groups[g].master : kNone;
    if (master >= kChannels) {
        KFX_ERROR("TM: master chennel has not determined yet for channel %u\n",
                  static_cast<unsigned>(channel));
        *result = 1;
        return true;
    }
    // A channel that is not running is reported but stays in the mask; the collecting step later
    // simply finds no frame for it.
    for (size_t c = 0; c < kChannels; ++c)
        if ((mask & (1u << c)) && !(groups[g].startedMask & (1u << c)))
            KFX_WARN("channel %u is not valid for still captire channel mask 0x%x\n",
                     static_cast<unsigned>(c), mask);
    StillChannelMaskSet(mask);
    *result = 0;
    // A group request for no frames sets the still mask, succeeds and serves nothing.
    if (r.num == 0)
        return true;
    // The machine carries one group still at a time, so a request is refused while an earlier one
    // waits for its group. With fewer than two running channels there is nothing to pair.
    if (startedChannels < 2 || GroupCaptureWaiting()) {
        *result = 1;
        return true;
    }
    CFrameHistoryRing& ring = *Ring(master);
    if (r.rqtype != 0) {
        // The listed frames of the master's ring, each with its partners; a frame kept for the
        // next entry stays in every ring of the group.
        constexpr size_t kMaxListed = 8;
        const size_t num = r.num < kMaxListed ? r.num : kMaxListed;
        sListedFrame listed[kMaxListed];
        ListedPositions(r.frameIdx, num, r.retain != 0, listed);
        // Each still's host metadata names the index the host asked for.
        const auto requestIndexSet = [&](uint32_t index) {
            for (size_t c = 0; c < kChannels; ++c)
                if (channelGroup[c] == g)
                    RequestIndexSet(c, index);
        };
        // Retain is set per entry and not once for the request, because a frame that a later entry
        // of the list names again has to stay in the rings until then.
        for (size_t i = 0; i < num; ++i) {
            for (size_t c = 0; c < kChannels; ++c)
                if (channelGroup[c] == g)
                    SnapShotParamsSet(c, listed[i].keep, r.bktag, r.fstype);
            requestIndexSet(r.frameIdx[i]);
            size_t position = listed[i].position;
            // A position past the end falls back to the newest frame: with 3 frames held, position
            // 5 becomes 2. An empty ring marks the whole request as refused, though the remaining
            // entries are still tried.
            if (position >= ring.Count()) {
                KFX_WARN("request index %d is not available in the queue, Qsize is %zu\n",
                         static_cast<int>(r.frameIdx[i]), ring.Count());
                if (ring.Count() == 0) {
                    *result = 1;
                    continue;
                }
                position = ring.Count() - 1;
                KFX_WARN("send latest frame in the queue, index %zu", position);
            }
            ServeGroupRange(master, position, 0, 1, r.mode, r.frameType[i]);
        }
        requestIndexSet(kNoRequestIndex);
    } else {
        // Stays -1 for an empty ring, for a selection type other than 0, 1 or 2, and when no
        // nearest frame was found; each of these refuses the request.
        long index = -1;
        if (ring.Count() != 0)
            index = r.fstype == 0   ? 0
                    : r.fstype == 2 ? static_cast<long>(ring.Count()) - 1
                    : r.fstype == 1 ? PickFrameHistoryFrame(master, r.ts)
                                    : -1;
        if (index < 0) {
            *result = 1;
            return true;
        }
        // More frames than the ring can hold counts as a request for one. The anchor is the oldest
        // frame of the wanted run: index 5 with 3 frames gives anchor 3, and index 1 with 3 frames
        // gives anchor 0.
        const size_t count = r.num > ring.Capacity() ? 1 : r.num;
        const size_t anchor =
            static_cast<size_t>(index) >= r.num ? static_cast<size_t>(index) - r.num + 1 : 0;
        ServeGroupRange(master, static_cast<size_t>(index), anchor, count, r.mode, 0);
    }
    if (!KeepsStillSettings(master))
        for (size_t c = 0; c < kChannels; ++c)
            ResetCaptureParamsOf(c);
    // Tests the request's tag, because the reset above has cleared the stored one.
    if (!(r.bktag & (1u << 16)))
        StillChannelMaskSet(0);
    return true;
}

// Walks the master's ring up to the last wanted frame and starts a group still for each wanted
// one. With retain the frames are only looked at in place; without it they are taken out from the
// oldest on, and those before the wanted run are given back unsent.
void CFrameHistoryCedar::ServeGroupRange(size_t master, size_t index, size_t anchor, size_t count,
                                         uint32_t mode, uint32_t frameType) {
    CFrameHistoryRing& ring = *Ring(master);
    const uint8_t g = channelGroup[master];
    const bool retain = Retains(master);
    // The frames served are marked as a single channel's request marks them, except that each
    // keeps its group's size for the machine to collect its partners by.
    size_t first = 0;
    size_t last = count - 1;
    // Index 5 with count 3 serves positions 3 to 5. Index 1 with count 3 has too few frames before
    // it, so the defaults stand: positions 0 to 2, fewer if the ring runs out first.
    if (index + 1 >= count) {
        first = index + 1 - count;
        last = index;
    }
    StillMarkerSet(master, 1);
    for (size_t position = retain ? first : 0; position <= last; ++position) {
        sFrameDescriptor* entry = retain ? ring.Peek(position) : ring.TakeOldest();
        if (!entry)
            break;
        // Without retain, `position` counts the frames taken so far, since each removal moves the
        // rest of the ring forward.
        if (position < first) {
            // The partners' rings keep step with the master's.
            ring.ReleaseOneFrame(entry);
            for (size_t c = 0; c < kChannels; ++c)
                if (c != master && channelGroup[c] == g)
                    if (sFrameDescriptor* head = Ring(c)->TakeOldest())
                        Ring(c)->ReleaseOneFrame(head);
            continue;
        }
        MarkServed(master, entry, position, anchor, retain ? kNoBracketingMode : mode, frameType,
                   false);
        GroupCapture(master, entry, frameType);
        // The entry belongs to this method and is given back here. ReleaseCaptureSet therefore
        // leaves the capture frame alone, as a second release would return the same entry twice.
        if (!retain)
            ring.ReleaseOneFrame(entry);
    }
}

// Finds a partner by its sync tag. With retain the ring is left untouched and the entry stays the
// ring's. Without it, older frames are given back on the way: from tags 7, 8, 9 a search for 8
// releases 7, hands out 8 and leaves 9. If no frame matches, the ring ends up empty. A frame
// without metadata counts as tag 0xFFFFFFFF.
sFrameDescriptor* CFrameHistoryCedar::GetSlaveFrame(size_t channel, uint32_t tag, bool retain) {
    CFrameHistoryRing& ring = *Ring(channel);
    const auto tagOf = [](sFrameDescriptor* e) {
        const sMetaData* m = MetaOf(CMsgQueue::Buffers(e));
        return m ? m->syncWord.syncTag : 0xFFFFFFFFu;
    };
    if (retain) {
        for (size_t i = 0; i < ring.Count(); ++i)
            if (tagOf(ring.Peek(i)) == tag)
                return ring.Peek(i);
        return nullptr;
    }
    while (sFrameDescriptor* e = ring.TakeOldest()) {
        if (tagOf(e) == tag)
            return e;
        ring.ReleaseOneFrame(e);
    }
    return nullptr;
}

void CFrameHistoryCedar::GroupCapture(size_t channel, sFrameDescriptor* frame, uint32_t frameType) {
    groupChannel = static_cast<uint8_t>(channel);
    captureFrame = frame;
    captureFrameType = frameType;
    // Posted last, because the check step reads the three fields above and may run within the
    // post.
    PostMultiCap(kEvMultiCapStart);
}

int CFrameHistoryCedar::MultiCapState() const {
    if (multiCapFsm && CFSM::instance)
        return CFSM::instance->Get(multiCapFsm);
    // Without a machine, groupChannel alone carries the state: GroupCapture sets it, a still that
    // found no group leaves it set, and OutputCaptureSet clears it.
    return groupChannel != kNone ? kMultiCapWaiting : kMultiCapIdle;
}

void CFrameHistoryCedar::PostMultiCap(int event) {
    // Of the four events, wait and sent have no step to run without a machine, so they fall
    // through with no effect.
    if (multiCapFsm && CFSM::instance) {
        CFSM::instance->Post(multiCapFsm, event);
        return;
    }
    // Without a machine manager the steps run as the machine would run them.
    if (event == kEvMultiCapStart)
        FSMCheckQueue(this, 0);
    else if (event == kEvMultiCapCollected)
        FSMOutputMultiCap(this, 0);
}

void CFrameHistoryCedar::ReleaseCaptureSet() {
    for (size_t c = 0; c < kChannels; ++c) {
        sFrameDescriptor*& f = captureSet[c];
        if (!f)
            continue;
        // Taken out of their rings, the frames go back; otherwise a partner leaves its ring
        // unless retain keeps it there, and the capture frame is its caller's.
        const bool kept = groupChannel < kChannels && Retains(groupChannel);
        if (captureSetTaken || (c != groupChannel && !kept))
            Ring(c)->ReleaseOneFrame(f);
        f = nullptr;
    }
    // The mark applies to one set. A set gathered by CheckQueue mixes the caller's frame with ring
    // frames and must not be treated as wholly taken out.
    captureSetTaken = false;
}

int CFrameHistoryCedar::FSMCheckQueue(void* context, int) {
    static_cast<CFrameHistoryCedar*>(context)->CheckQueue();
    return 0;
}

int CFrameHistoryCedar::FSMOutputMultiCap(void* context, int) {
    static_cast<CFrameHistoryCedar*>(context)->OutputCaptureSet();
    return 0;
}

// The check step: either gathers the partners of the still's frame and posts "collected", or
// leaves the still waiting for a later group.
void CFrameHistoryCedar::CheckQueue() {
    if (groupChannel == kNone) {
        PostMultiCap(kEvMultiCapWait);
        return;
    }
    const size_t channel = groupChannel;
    ReleaseCaptureSet();
    sFrameDescriptor* frame = captureFrame;
    // With no frame to serve, the still is finished at once: the output step finds no capture
    // entry, sends nothing and returns to idle.
    if (!frame) {
        PostMultiCap(kEvMultiCapCollected);
        return;
    }
    const sMetaData* f = MetaOf(CMsgQueue::Buffers(frame));
    const uint8_t g = channelGroup[channel];
    const uint32_t size = f ? f->syncWord.groupSize : 0;
    StillMarkerSet(channel, static_cast<uint8_t>(size));
    if (size < 2 || g >= kGroups) {
        // Not a frame of a group: the group's rings are emptied and the still waits for the
        // next complete group.
        for (size_t c = 0; c < kChannels; ++c)
            if (channelGroup[c] == g)
                FlushRing(c);
        // The pointer is dropped because its entry is given back elsewhere. groupChannel stays
        // set, and by it SendGroup recognises the group this still waits for.
        captureFrame = nullptr;
        PostMultiCap(kEvMultiCapWait);
        return;
    }
    captureSet[channel] = frame;
    const bool retain = Retains(channel);
    // A mask of 0 lets in all channels of the group. With mask 3, capture channel 0 and a group of
    // channels 0, 1 and 2, only channel 1 is searched.
    const uint32_t mask = StillChannelMask();
    uint8_t marker = static_cast<uint8_t>(size);
    for (size_t c = 0; c < kChannels; ++c) {
        if (c == channel || channelGroup[c] != g || (mask != 0 && !(mask & (1u << c))))
            continue;
        // The capture channel's retain decides for all partners, so that the rings of the group
        // keep or lose the same frames.
        captureSet[c] = GetSlaveFrame(c, f->syncWord.syncTag, retain);
        if (!captureSet[c]) {
            KFX_WARN("no frame in slave channel %zu\n", c);
            --marker;
        }
    }
    // A missing partner does not stop the still; it lowers the marker. A group of 3 with one
    // partner not found goes out marked 2.
    StillMarkerSet(channel, marker);
    // MarkServed ran for the capture frame alone, so its partners take the bracketing mode here,
    // together with the number of frames that were found.
    for (size_t c = 0; c < kChannels; ++c)
        if (c != channel && captureSet[c])
            if (sMetaData* m = const_cast<sMetaData*>(MetaOf(CMsgQueue::Buffers(captureSet[c])))) {
                m->stillCapture.bracketingMode = f->stillCapture.bracketingMode;
                m->syncWord.groupSize = marker & 0xF;
            }
    PostMultiCap(kEvMultiCapCollected);
}

void CFrameHistoryCedar::OutputCaptureSet() {
    if (groupChannel < kChannels && captureSet[groupChannel])
        OutputMultiCap(groupChannel, captureSet, captureFrameType);
    // Must come before groupChannel is cleared. ReleaseCaptureSet uses it to tell the capture
    // frame from the partners and to look up retain; with kNone it would also release frames that
    // belong to the caller or are to stay in their rings.
    ReleaseCaptureSet();
    captureFrame = nullptr;
    capturePosition = -1;
    PostMultiCap(kEvMultiCapSent);
    groupChannel = kNone;
}

// Sends the capture frame and then its partners, all on the capture channel.
void CFrameHistoryCedar::OutputMultiCap(size_t channel, sFrameDescriptor* const* set,
                                        uint32_t frameType) {
    const auto send = [&](uint32_t type) {
        for (size_t c = 0; c < kChannels; ++c)
            if (c != channel && set[c])
                CaptureProcess(channel, set[c], type);
    };
    const sMetaData* f = MetaOf(CMsgQueue::Buffers(set[channel]));
    // The frame's own wish decides only between one pass and two. A single pass uses the type that
    // came with the request, which also stands in when the frame has no metadata.
    const uint32_t asked = f ? f->stillCapture.requestedFrameType : frameType;
    // The capture frame goes first: no channel here is configured to pair its partners ahead.
    if (asked == 2) {
        // The main frames are kept for their SIFR pass, which then goes out as the capture
        // channel asked; the partners follow the capture channel's choice.
        const bool retain = Retains(channel);
        const auto retainAll = [&](bool value) {
            for (size_t c = 0; c < kChannels; ++c)
                if (set[c])
                    RetainSet(c, value);
        };
        // Two passes give the order capture main, partners main, capture SIFR, partners SIFR.
        // Retain has to be on for the first pass, and the capture channel's original value is put
        // back before the second.
        retainAll(true);
        CaptureProcess(channel, set[channel], 0);
        send(0);
        retainAll(retain);
        CaptureProcess(channel, set[channel], 1);
        send(1);
    } else {
        CaptureProcess(channel, set[channel], frameType);
        send(frameType);
    }
}

// Handles the commands that concern groups. A `return` ends the command here, while a `break`
// passes it on to the base, in some cases after work has been done on it.
unsigned long CFrameHistoryCedar::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                               unsigned long replyCapacity, void* params) {
    auto* bytes = static_cast<uint8_t*>(params);
    // A payload too short for the word reads as 0, so nothing beyond the parameters is touched.
    const auto word = [&](size_t at) {
        uint32_t v = 0;
        if (bytes && kChannelWord + at + 4 <= paramBytes)
            std::memcpy(&v, bytes + kChannelWord + at, 4);
        return v;
    };
    switch (id) {
    case kCmdSnapShot: {
        sFrameHistorySnapShot request{};
        constexpr size_t kAfterChannel = sizeof request - kChannelWord;
        uint64_t channelWord = 0;
        if (!bytes || paramBytes < kChannelWord + kAfterChannel)
            break;
        std::memcpy(&channelWord, bytes, sizeof channelWord);
        std::memcpy(reinterpret_cast<uint8_t*>(&request) + kChannelWord, bytes + kChannelWord,
                    kAfterChannel);
        uint32_t result = 1;
        // GroupSnapShot gets the full word, but the base must not see the mask and the group flag
        // in it: 0x00030001 is rewritten to 1 in the command's own parameters before the base
        // reads them.
        if (!GroupSnapShot(channelWord, request, &result)) {
            // The base serves one channel: its word names the channel alone.
            const uint64_t channel = channelWord & 0xFFFF;
            std::memcpy(bytes, &channel, sizeof channel);
            break;
        }
        // The answer goes back inside the request record, at byte 12, and the command itself
        // reports success even for a refused request.
        std::memcpy(bytes + offsetof(sFrameHistorySnapShot, result), &result, sizeof result);
        return 0;
    }
    case kCmdPropertyWrite: {
        const uint32_t property = word(offsetof(sFhCmdProperty, property));
        const uint32_t value = word(offsetof(sFhCmdProperty, value));
        if (property == kPropMultiCam) {
            multiCamEnabled = value != 0;
            return 0;
        }
        if (property == kPropStillChannelMask) {
            StillChannelMaskSet(value);
            return 0;
        }
        break;
    }
    case kCmdPropertyRead: {
        const uint32_t property = word(offsetof(sFhCmdProperty, property));
        // The answer is written into the payload, so the parameters must have room for both words.
        // A shorter command goes to the base.
        if ((property == kPropMultiCam || property == kPropStillChannelMask) && bytes &&
            paramBytes >= kChannelWord + sizeof(sFhCmdProperty)) {
            const uint32_t v =
                property == kPropMultiCam ? (multiCamEnabled ? 1 : 0) : StillChannelMask();
            std::memcpy(bytes + kChannelWord + offsetof(sFhCmdProperty, value), &v, sizeof v);
            return 0;
        }
        break;
    }
    case kCmdFlushMasterSlaveSyncFrames: {
        uint64_t channel = kChannels;
        if (bytes && paramBytes >= kChannelWord)
            std::memcpy(&channel, bytes, sizeof channel);
        if (channel >= kChannels)
            return 0;
        const uint8_t group = channelGroup[channel];
        if (group >= kGroups) {
            KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning, "",
                        "ch %zu not in TM sync, no framehistory flush \n",
                        static_cast<size_t>(channel));
        } else {
            for (size_t c = 0; c < kChannels; ++c)
                if (groups[group].configuredMask & (1u << c))
                    FlushRing(c);
        }
        // After this the channel no longer counts as started, and MasterSlaveProcess does not look
        // for partners in its queue until it starts again.
        LeaveGroup(channel);
        break;
    }
    case kCmdMultiCamSessionsCreate: {
        sSessionsCreate p{};
        if (bytes && paramBytes >= kChannelWord + sizeof p)
            std::memcpy(&p, bytes + kChannelWord, sizeof p);
        multiCamEnabled = p.enable != 0;
        // All masks are cleared first, so groups beyond the new count do not keep a mask from an
        // earlier session.
        for (sGroup& g : groups)
            g.configuredMask = 0;
        if (multiCamEnabled) {
            // A group number out of range leaves the channel ungrouped, which keeps later lookups
            // inside the group table.
            for (size_t c = 0; c < kChannels; ++c)
                channelGroup[c] = p.groups[c] < kGroups ? p.groups[c] : kNone;
            groupCount = p.count < kGroups ? p.count : kGroups;
            for (size_t g = 0; g < groupCount; ++g)
                groups[g].configuredMask = p.masks[g];
        } else {
            std::memset(channelGroup, kNone, sizeof channelGroup);
            groupCount = 0;
        }
        return 0;
    }
    case kCmdSuspendQueue: {
        uint64_t channel = kChannels;
        if (bytes && paramBytes >= kChannelWord)
            std::memcpy(&channel, bytes, sizeof channel);
        const uint8_t group = channel < kChannels ? channelGroup[channel] : kNone;
        // Outside a group, or with multi-camera operation off, the base suspends the one channel
        // by itself.
        if (!multiCamEnabled || group >= kGroups)
            break;
        int16_t value = 0;
        if (paramBytes >= kChannelWord + 2)
            std::memcpy(&value, bytes + kChannelWord, 2);
        // The whole group is suspended or released together; the master's settings decide
        // whether a release empties the rings.
        const uint8_t master = groups[group].master;
        const bool flush = master < kChannels && KeepsStillSettings(master);
        for (size_t c = 0; c < kChannels; ++c) {
            if (channelGroup[c] != group)
                continue;
            if (value != 0) {
                // Held, so that a still does not end the suspension; only a release does.
                SuspendSet(c, true, true);
            } else if (flush) {
                // Where the master keeps its still settings, a release drops the hold and empties
                // the ring but leaves the suspension as it was. The next still then ends it
                // through SuspensionEndForStill, so the ring takes no new frames until that still
                // arrives.
                SuspendSet(c, Suspended(c), false);
                FlushRing(c);
            } else {
                SuspendSet(c, false, false);
            }
        }
        return 0;
    }
    case kCmdReleaseInternalBuffers: {
        uint64_t channel = kChannels;
        if (bytes && paramBytes >= kChannelWord)
            std::memcpy(&channel, bytes, sizeof channel);
        if (channel < kChannels)
            ReleaseInternalBuffers(channel);
        return 0;
    }
    case kCmdEnqueueEnableSet: {
        uint64_t channel = kChannels;
        // The length test covers the flag byte as well. If it fails, the channel stays at
        // kChannels and the flag is not read.
        if (bytes && paramBytes >= kChannelWord + 1)
            std::memcpy(&channel, bytes, sizeof channel);
        if (channel < kChannels)
            EnqueueEnableSet(channel, bytes[kChannelWord] != 0);
        break;
    }
    case kCmdMSControlEnable: {
        // Forms a single group 0 from the mask: 5 puts channels 0 and 2 in it and takes the others
        // out, and 0 ends the grouping. multiCamEnabled is not changed here, and BufferProcessor
        // still needs it to be on before it pairs anything.
        const uint32_t mask = word(0);
        for (sGroup& g : groups)
            g.configuredMask = 0;
        groups[0].configuredMask = mask;
        for (size_t c = 0; c < kChannels; ++c)
            channelGroup[c] = (mask & (1u << c)) ? 0 : kNone;
        groupCount = mask ? 1 : 0;
        return 0;
    }
    default:
        break;
    }
    return CFrameHistory::CmdProcessor(id, paramBytes, replyCapacity, params);
}
