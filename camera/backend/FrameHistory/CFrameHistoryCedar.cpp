#include "camera/backend/FrameHistory/CFrameHistoryCedar.h"

#include "camera/backend/FrameHistory/GroupStillPlan.h"

#include <cstring>

#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"

namespace {

constexpr size_t kChannelWord = 8;
constexpr size_t kMetaSlot = 1;

const sMetaData* MetaOf(CBuffer* const* buffers) {
    CBuffer* b = buffers ? buffers[kMetaSlot] : nullptr;
    return b && b->PlaneSize(0) >= sizeof(sMetaData)
               ? static_cast<const sMetaData*>(b->PlaneAddress(0))
               : nullptr;
}

}  // namespace

CFrameHistoryCedar::CFrameHistoryCedar(const char* name, CObject* parent, int priority,
                                       size_t historyCapacity, size_t depth)
    : CFrameHistory(name, parent, priority, historyCapacity), syncQueueDepth(depth) {
    std::memset(channelGroup, kNone, sizeof channelGroup);
    for (sGroup& g : groups)
        g.master = kNone;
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
    for (size_t c = 0; c < kChannels; ++c) {
        if (channelSync[c].queue)
            FlushSync(c);
        delete[] channelSync[c].queue;
    }
    delete[] syncFree;
    delete[] syncPool;
}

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

void CFrameHistoryCedar::Free(sMSFrameDescriptor* d) {
    for (CBuffer*& b : d->buffers)
        if (b) {
            b->Release();
            b = nullptr;
        }
    syncFree[syncFreeCount++] = d;
}

void CFrameHistoryCedar::Push(size_t channel, sMSFrameDescriptor* d) {
    sChannelSync& c = channelSync[channel];
    c.queue[(c.head + c.size) % syncQueueDepth] = d;
    ++c.size;
}

CFrameHistoryCedar::sMSFrameDescriptor* CFrameHistoryCedar::PopHead(size_t channel) {
    sChannelSync& c = channelSync[channel];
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

void CFrameHistoryCedar::ChannelStarted(size_t channel) {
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
}

void CFrameHistoryCedar::ChannelStopped(size_t channel) {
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
}

void CFrameHistoryCedar::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                         size_t extraBytes, void* extra) {
    const size_t channel = InputChannel(input);
    const size_t k = input % kInputsPerChannel;
    const sMetaData* meta = MetaOf(buffers);
    const bool grouped = multiCamEnabled && syncQueueDepth && channel < kChannels &&
                         channelGroup[channel] < kGroups && k == kInCapture &&
                         count >= kHistorySlots && meta;
    if (grouped) {
        sGroup& g = groups[channelGroup[channel]];
        // The group's master is the camera that its frames name.
        if (meta->srcChannel < kChannels && meta->srcChannel != g.master)
            g.master = meta->srcChannel;
        if (meta->syncWord.groupSize >= 2 && startedChannels >= 2 &&
            MasterSlaveProcess(channel, buffers, extraBytes, extra))
            return;
    }
    CFrameHistory::BufferProcessor(input, count, buffers, extraBytes, extra);
}

bool CFrameHistoryCedar::MasterSlaveProcess(size_t channel, CBuffer** buffers, size_t extraBytes,
                                            void* extra) {
    const sMetaData* meta = MetaOf(buffers);
    const uint32_t tag = meta->syncWord.syncTag;
    const size_t needed = meta->syncWord.groupSize - 1u;
    sMSFrameDescriptor* partners[kChannels] = {};
    size_t found = 0;
    for (size_t c = 0; c < kChannels && found < needed; ++c) {
        if (!channelSync[c].started)
            continue;
        if (c == channel) {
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
    own->extraBytes = extraBytes < kKfxMsgMaxExtra ? extraBytes : kKfxMsgMaxExtra;
    if (extra && own->extraBytes)
        std::memcpy(own->extra, extra, own->extraBytes);
    own->syncTag = tag;
    own->groupSize = meta->syncWord.groupSize;
    own->channel = static_cast<uint8_t>(channel);
    // The message's references move into the descriptor.
    if (found < needed) {
        if (channelSync[channel].size == syncQueueDepth) {
            sMSFrameDescriptor* oldest = PopHead(channel);
            const sMetaData* m = MetaOf(oldest->buffers);
            KFX_ERROR("Frame drops without pairing! ch %zu syncTag 0x%x isPreview %u\n", channel,
                      oldest->syncTag, m && m->isMaster ? 1u : 0u);
            Free(oldest);
        }
        Push(channel, own);
        for (size_t i = 0; i < found; ++i)
            Push(partners[i]->channel, partners[i]);
        return true;
    }
    sMSFrameDescriptor* members[kChannels] = {own};
    size_t count = 1;
    for (size_t i = 0; i < found; ++i)
        members[count++] = partners[i];
    SendGroup(channel, members, count);
    return true;
}

void CFrameHistoryCedar::SendGroup(size_t channel, sMSFrameDescriptor* const* members,
                                   size_t count) {
    // The capture member is the one whose frame the master asked for; without one, the group's
    // master, or the frame that completed the group.
    size_t capture = kChannels;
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
                         .preview = !trigger,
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
    const uint32_t frameType = captureMeta ? captureMeta->stillCapture.requestedFrameType : 0;
    // A preview group is stored: the capture member's frame when its channel lets frames in (or
    // the frame asks to be), and once it is kept every member whose channel lets frames in.
    sFrameHistoryEvicted evicted[kChannels];
    bool stored[kChannels] = {};
    if (!in.captureTrigger) {
        size_t at = count;
        for (size_t i = 0; i < count; ++i)
            if (members[i]->channel == capture)
                at = i;
        const bool asked = captureMeta && captureMeta->stillCapture.enqueue;
        if (at < count && (EnqueueEnabled(capture) || asked)) {
            sMSFrameDescriptor* c = members[at];
            stored[at] =
                StoreFrame(capture, c->channel, c->buffers, c->extraBytes, c->extra, &evicted[at]);
        }
        for (size_t i = 0; at < count && stored[at] && i < count; ++i) {
            sMSFrameDescriptor* m = members[i];
            if (i != at && EnqueueEnabled(m->channel))
                stored[i] = StoreFrame(m->channel, m->channel, m->buffers, m->extraBytes, m->extra,
                                       &evicted[i]);
        }
    }
    for (size_t k = 0; k < plan.orderCount; ++k) {
        const size_t i = plan.order[k];
        sMSFrameDescriptor* d = members[i];
        const sGroupMemberPlan& p = plan.member[i];
        StillMarkerSet(d->channel, p.stillMarker);
        if (auto* m = const_cast<sMetaData*>(MetaOf(d->buffers))) {
            m->syncWord.groupSize = p.stillMarker & 0xF;
            // A preview frame of the group stays one.
            if (!p.sendAsPreview)
                m->history.fromFrameHistory = p.stillFromHistory;
        }
        if (p.sendAsPreview)
            OutputPreviewFrame(capture, d->buffers, d->extraBytes, d->extra, evicted[i], stored[i]);
        else
            CaptureMessage(capture, d->channel, d->buffers, d->extraBytes, d->extra, frameType);
    }
    // Members the still leaves out go back with those sent.
    for (size_t i = 0; i < count; ++i) {
        evicted[i].Release();
        Free(members[i]);
    }
}

unsigned long CFrameHistoryCedar::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                               unsigned long replyCapacity, void* params) {
    auto* bytes = static_cast<uint8_t*>(params);
    const auto word = [&](size_t at) {
        uint32_t v = 0;
        if (bytes && kChannelWord + at + 4 <= paramBytes)
            std::memcpy(&v, bytes + kChannelWord + at, 4);
        return v;
    };
    switch (id) {
    case kCmdPropertyWrite:
        if (word(0) == kPropMultiCam) {
            multiCamEnabled = word(4) != 0;
            return 0;
        }
        break;
    case kCmdPropertyRead:
        if (word(0) == kPropMultiCam && bytes && paramBytes >= kChannelWord + 8) {
            const uint32_t v = multiCamEnabled ? 1 : 0;
            std::memcpy(bytes + kChannelWord + 4, &v, 4);
            return 0;
        }
        break;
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
        LeaveGroup(channel);
        break;
    }
    case kCmdMultiCamSessionsCreate: {
        sSessionsCreate p{};
        if (bytes && paramBytes >= kChannelWord + sizeof p)
            std::memcpy(&p, bytes + kChannelWord, sizeof p);
        multiCamEnabled = p.enable != 0;
        for (sGroup& g : groups)
            g.configuredMask = 0;
        if (multiCamEnabled) {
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
                SuspendSet(c, true, true);
            } else if (flush) {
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
        if (bytes && paramBytes >= kChannelWord + 1)
            std::memcpy(&channel, bytes, sizeof channel);
        if (channel < kChannels)
            EnqueueEnableSet(channel, bytes[kChannelWord] != 0);
        break;
    }
    case kCmdMSControlEnable: {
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
