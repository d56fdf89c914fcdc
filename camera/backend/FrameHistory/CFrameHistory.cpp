#include "camera/backend/FrameHistory/CFrameHistory.h"

#include <cstring>

#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kStackBytes = 2048;
constexpr size_t kCaptureSlots = kHistorySlots;
constexpr size_t kChannelWord = 8;  // every command's payload follows the channel number

void Release(CBuffer*& buffer) {
    if (buffer)
        buffer->Release();
    buffer = nullptr;
}

const sMetaData* MetaOf(CBuffer* buffer) {
    return buffer ? static_cast<const sMetaData*>(buffer->PlaneAddress(0)) : nullptr;
}

// Bit 16 of a snapshot's tag keeps the still's settings after the request.
constexpr uint32_t kKeepStillSettings = 1u << 16;
// The result word of a snapshot command, after the channel word and the flag byte.
constexpr size_t kSnapShotResultAt = 4;
constexpr uint32_t kNoBracketing = 0xFFFFFFFF;
constexpr uint32_t kNoRequestIndex = 0xFF;
constexpr size_t kMaxListed = 8;
constexpr int kTraceLevel = 30;
// The still data block: the register bank and the flag byte.
constexpr size_t kStillBankAt = 8;
constexpr size_t kStillFlagsAt = 38;

// A still's pass descriptor: one pass; in multi-pass capture mode of pass type 1, with the mode
// marked in bit 16.
uint32_t StillPassInfo(uint32_t captureMode) {
    return captureMode == 1 ? 0x11001u : 1u;
}

// The presentation time in a host-metadata block.
constexpr size_t kHostMetaPtsAt = 4;

uint64_t PtsOf(sFrameDescriptor* entry) {
    CBuffer* host = CMsgQueue::Buffers(entry)[kHistoryHostMeta];
    const auto* bytes = host ? static_cast<const uint8_t*>(host->PlaneAddress(0)) : nullptr;
    uint64_t pts = 0;
    if (bytes && host->PlaneSize(0) >= kHostMetaPtsAt + sizeof pts)
        std::memcpy(&pts, bytes + kHostMetaPtsAt, sizeof pts);
    return pts;
}

struct sMsg {
    kfxMsg msg{};
    explicit sMsg(size_t extraBytes, const void* extra) {
        const size_t bytes = extraBytes < kKfxMsgMaxExtra ? extraBytes : kKfxMsgMaxExtra;
        msg.header =
            KfxHeaderWord(kKfxMsgBuffers, 0, static_cast<uint32_t>(kKfxMsgBufferListSize + bytes));
        if (bytes && extra)
            std::memcpy(msg.body.list.extra, extra, bytes);
    }
    void Add(CBuffer* buffer) { msg.body.list.buffers[msg.body.list.count++] = buffer; }
};

}  // namespace

CFrameHistory::CFrameHistory(const char* name, CObject* parent, int priority,
                             size_t historyCapacity)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputsPerChannel,
                   kOutputsPerChannel, kPoolsPerChannel),
      m_historyCapacity(historyCapacity) {
    framePool = new CPool(static_cast<int>(historyCapacity), CFrameHistoryRing::kEntryBytes, 8);
    settingsPool = new CPool(kSettingsEntries, CFrameHistoryRing::kEntryBytes, 8);
    bool valid = framePool && settingsPool && framePool->Valid() && settingsPool->Valid();
    for (size_t c = 0; c < kChannels; ++c) {
        historyQueue[c] = new CFrameHistoryRing(framePool, historyCapacity);
        valid = valid && historyQueue[c] && historyQueue[c]->Valid();
        ParamReset(c);
    }
    valid = valid && Spawn(kStackBytes, 0, nullptr) == 0 && Setup() == 0;
    m_valid = valid;
}

CFrameHistory::~CFrameHistory() {
    for (size_t c = 0; c < kChannels; ++c) {
        ReleaseCached(c);
        delete historyQueue[c];
        historyQueue[c] = nullptr;
    }
    delete settingsPool;
    delete framePool;
}

void CFrameHistory::Info() const {
    CMultiFilter::Info();
    for (size_t c = 0; c < kChannels; ++c) {
        InfoOut()("  CH %d\n", static_cast<int>(c));
        InfoOut()("  frameDropped=%d\n", static_cast<int>(channelDescr[c].framesDropped));
    }
}

void CFrameHistory::ParamReset(size_t channel) {
    if (channel >= kChannels)
        return;
    historyQueue[channel]->SetDepth(0);
    ReleaseCached(channel);
    ChFrameHistoryDescr& d = channelDescr[channel];
    const uint32_t dropped = d.framesDropped;
    d = ChFrameHistoryDescr{};
    d.registerBank = 1;
    d.captureAltPass = channel != 3;
    d.framesDropped = dropped;
    d.dropCountFrom = kDropCountFrom;
}

void CFrameHistory::ReleaseCached(size_t channel) {
    for (CBuffer*& buffer : channelDescr[channel].cachedBuffers)
        Release(buffer);
}

void CFrameHistory::ChannelStarted(size_t channel) {
    if (channel >= kChannels)
        return;
    channelDescr[channel].dropsInWindow = 0;
    channelDescr[channel].dropCountFrom = kDropCountFrom;
}

void CFrameHistory::ChannelStopped(size_t channel) {
    if (channel >= kChannels)
        return;
    ChFrameHistoryDescr& d = channelDescr[channel];
    historyQueue[channel]->SetDepth(0);
    d.ltmLocked = false;
    d.slaveProcMode = 0;
    // The latest tone buffers go back with the channel, so that its pools are whole once stopped.
    ReleaseCached(channel);
}

void CFrameHistory::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                    size_t extraBytes, void* extra) {
    const size_t channel = InputChannel(input);
    const size_t k = input % kInputsPerChannel;
    if (channel < kChannels && buffers) {
        if (k == kInCapture && count >= kCaptureSlots)
            CaptureFrame(channel, input, buffers, extraBytes, extra);
        else if (k == kInLtm || k == kInToneCurve)
            Relay(channel, k, buffers, extraBytes, extra);
        else if (k == kInReprocess)
            GeneralProcessing(channel, count, buffers);
    }
    for (size_t i = 0; buffers && i < count && i < kKfxMsgMaxBuffers; ++i)
        Release(buffers[i]);
}

void CFrameHistory::CaptureFrame(size_t channel, size_t input, CBuffer** buffers, size_t extraBytes,
                                 void* extra) {
    CFrameHistoryRing& ring = *historyQueue[channel];
    sFrameHistoryEvicted evicted;
    bool fromRing = false;
    // TODO(earlier-capture): still, sequence, multi-frame and late capture triggers and the
    // host-metadata copy of a stored frame come with the still-capture path.
    if (!buffers[5] || ring.Depth() == 0) {
        ring.FlushFrameHistory();
    } else if (channelDescr[channel].enqueueEnable && !channelDescr[channel].suspended) {
        CBuffer* slots[kHistorySlots] = {};
        slots[kHistoryRawImage] = buffers[5];
        slots[kHistoryMetaData] = buffers[1];
        slots[kHistoryHostMeta] = buffers[2];
        slots[kHistoryCompanion4] = buffers[4];
        slots[kHistoryCompanion7] = buffers[7];
        slots[kHistoryLtm] = channelDescr[channel].cachedBuffers[1];
        slots[kHistoryCompanion9] = buffers[9];
        ring.PutFrameInFrameHistory(input, slots, extraBytes, extra, true, &evicted, nullptr);
        fromRing = true;
    }
    OutputPreviewFrame(channel, buffers, extraBytes, extra, evicted, fromRing);
    evicted.Release();
}

void CFrameHistory::OutputPreviewFrame(size_t channel, CBuffer** buffers, size_t extraBytes,
                                       void* extra, const sFrameHistoryEvicted& evicted,
                                       bool fromRing) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    const sMetaData* meta = MetaOf(buffers[1]);
    // The SPD buffer goes only where a frame asks for it; none does without the still path.
    Release(buffers[8]);
    if (d.bankOpMode == 1)
        d.registerBank ^= 1;
    else
        d.registerBank = 0;

    sMsg preview(extraBytes, extra);
    for (size_t i = 0; i < kCaptureSlots; ++i)
        preview.Add(buffers[i]);
    preview.msg.body.list.buffers[3] = nullptr;  // no hue map was taken for the frame
    if (buffers[0] == buffers[5] || historyQueue[channel]->Depth() != 0) {
        const bool attach =
            fromRing && d.attachOldFrame && evicted.image && evicted.image != buffers[0];
        preview.msg.body.list.buffers[5] = attach ? evicted.image : nullptr;
        preview.msg.body.list.buffers[6] = attach ? evicted.hostMeta : nullptr;
    } else {
        preview.msg.body.list.buffers[6] = nullptr;
    }
    const uint32_t frame = meta ? meta->frameNumber : 0;
    if (Deliver(OutputIndex(channel, 0, kOutPreview), &preview.msg, 0) != 0) {
        if (frame > d.dropCountFrom)
            ++d.dropsInWindow;
        ++d.framesDropped;
    }
    if (frame % kDropWindow == 0 && d.dropsInWindow != 0) {
        KFX_WARN("ch=%ld: %d frames dropped over last 256 frames", static_cast<long>(channel),
                 static_cast<int>(d.dropsInWindow));
        d.dropsInWindow = 0;
    }
    if (Output(OutputIndex(channel, 0, kOutSink))) {
        sMsg sink(extraBytes, extra);
        sink.Add(buffers[2]);
        sink.Add(nullptr);
        Deliver(OutputIndex(channel, 0, kOutSink), &sink.msg, 0);
    }
}

void CFrameHistory::Relay(size_t channel, size_t input, CBuffer** buffers, size_t extraBytes,
                          void* extra) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    const bool ltm = input == kInLtm;
    if (!ltm || !d.ltmLocked) {
        CBuffer*& cached = d.cachedBuffers[ltm ? 1 : 2];
        Release(cached);
        cached = buffers[0];
        if (cached)
            cached->Retain();
    }
    const size_t output = OutputIndex(channel, 0, ltm ? kOutLtm : kOutToneCurve);
    if (Output(output)) {
        sMsg relay(extraBytes, extra);
        relay.Add(buffers[0]);
        Deliver(output, &relay.msg, 0);
    }
}

void CFrameHistory::ApplyDepth(size_t channel, uint16_t depth, uint16_t scheme) {
    CFrameHistoryRing& ring = *historyQueue[channel];
    ring.SetDepth(0);
    channelDescr[channel].selectionType = scheme;
    size_t wanted = depth;
    if (wanted > 1 && scheme == 0) {
        KFX_WARN(
            "TM depth %zu replacement scheme %d, not supported combination, change TM depth "
            "to 1",
            wanted, 0);
        wanted = 1;
    }
    if (ring.SetDepth(wanted) != 0)
        KFX_ERROR("ch:%zu TM depth %zu is above the history's %zu frames; history off", channel,
                  wanted, m_historyCapacity);
}

void CFrameHistory::PropertySet(size_t channel, uint32_t property, uint32_t value) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    switch (property) {
    case kPropAttachOldFrame:
        d.attachOldFrame = value != 0;
        break;
    case kPropHoldBetweenPasses:
        d.holdBetweenPasses = (value & 0xFF) != 0;
        break;
    case kPropOptionD03:
        d.optionD03 = value != 0;
        break;
    case kPropCaptureAltPass:
        d.captureAltPass = value != 0;
        break;
    case kPropSuspend:
        d.suspended = value != 0;
        break;
    case kPropEnqueueEnable:
        d.enqueueEnable = value != 0;
        break;
    default:
        break;
    }
}

bool CFrameHistory::PropertyGet(size_t channel, uint32_t property, uint32_t* value) const {
    const ChFrameHistoryDescr& d = channelDescr[channel];
    switch (property) {
    case kPropAttachOldFrame:
        *value = d.attachOldFrame;
        return true;
    case kPropHoldBetweenPasses:
        *value = d.holdBetweenPasses;
        return true;
    case kPropOptionD03:
        *value = d.optionD03;
        return true;
    default:
        return false;
    }
}

unsigned long CFrameHistory::CmdProcessor(unsigned long id, unsigned long paramBytes, unsigned long,
                                          void* params) {
    auto* bytes = static_cast<uint8_t*>(params);
    uint64_t channel = kChannels;
    if (bytes && paramBytes >= kChannelWord)
        std::memcpy(&channel, bytes, sizeof channel);
    if (id > kCmdLast) {
        KFX_WARN("ch:%zu Cmd %zu is not found in TM", static_cast<size_t>(channel),
                 static_cast<size_t>(id));
        return 0;
    }
    if (channel >= kChannels)
        return 0;
    uint8_t* payload = bytes + kChannelWord;
    const size_t payloadBytes = paramBytes - kChannelWord;
    auto word = [&](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= payloadBytes)
            std::memcpy(&v, payload + at, 4);
        return v;
    };
    ChFrameHistoryDescr& d = channelDescr[channel];
    switch (id) {
    case kCmdReset:
        ParamReset(channel);
        break;
    case kCmdPropertyWrite:
        PropertySet(channel, word(0), word(4));
        break;
    case kCmdPropertyRead: {
        uint32_t value = word(4);
        if (payloadBytes >= 8 && PropertyGet(channel, word(0), &value))
            std::memcpy(payload + 4, &value, 4);
        break;
    }
    case kCmdRegisterBankOpModeSet:
        d.bankOpMode = word(0);
        break;
    case kCmdDepthSet: {
        uint16_t depth = 0;
        uint16_t scheme = 0;
        if (payloadBytes >= 4) {
            std::memcpy(&depth, payload, 2);
            std::memcpy(&scheme, payload + 2, 2);
        }
        ApplyDepth(channel, depth, scheme);
        break;
    }
    case kCmdSnapShot: {
        sFrameHistorySnapShot request{};
        constexpr size_t kAfterChannel = sizeof request - kChannelWord;
        uint32_t result = 1;
        if (payloadBytes >= kAfterChannel) {
            std::memcpy(reinterpret_cast<uint8_t*>(&request) + kChannelWord, payload,
                        kAfterChannel);
            result = SnapShotProcess(channel, request);
        }
        std::memcpy(payload + kSnapShotResultAt, &result, sizeof result);
        break;
    }
    case kCmdGeneralProcessSessionStart: {
        // u32 type, u16 session (out), u32 result (out).
        uint32_t result = 0xFFFFFFFF;
        uint16_t session = kNoSession;
        size_t slot = 0;
        while (slot < kSessions && sessions[slot].active)
            ++slot;
        if (slot < kSessions) {
            sessions[slot] = {word(0), true};
            session = static_cast<uint16_t>(slot);
            result = 0;
        } else {
            KFX_ERROR("%s: Maximum general process sessions reached!\n", Name());
        }
        if (payloadBytes >= 12) {
            std::memcpy(payload + 4, &session, sizeof session);
            std::memcpy(payload + 8, &result, sizeof result);
        }
        break;
    }
    case kCmdGeneralProcessSessionStop: {
        // u16 session, u16 active sessions (out), u32 result (out).
        uint16_t session = kNoSession;
        if (payloadBytes >= 2)
            std::memcpy(&session, payload, 2);
        uint32_t result = 0xFFFFFFFF;
        if (session < kSessions) {
            sessions[session].active = false;
            result = 0;
        } else {
            KFX_ERROR("%s: Invalid session ID!\n", Name());
        }
        uint16_t active = 0;
        for (const sSession& s : sessions)
            active = static_cast<uint16_t>(active + (s.active ? 1 : 0));
        if (payloadBytes >= 8) {
            std::memcpy(payload + 2, &active, sizeof active);
            std::memcpy(payload + 4, &result, sizeof result);
        }
        break;
    }
    case kCmdFlushCapturedFrames:
        historyQueue[channel]->FlushFrameHistory();
        break;
    case kCmdCaptureConfig:
        // No multi-pass output is ever in progress, so the mode takes effect at once.
        d.requestedCaptureMode = word(0);
        if (d.requestedCaptureMode != d.captureMode) {
            d.captureMode = d.requestedCaptureMode;
            if (d.captureMode == 0 || d.captureMode == 2)
                d.passCount = 1;
            else if (d.captureMode == 1)
                d.passCount = 2;
        }
        break;
    case kCmdSuspendQueue: {
        int16_t value = 0;
        if (payloadBytes >= 2)
            std::memcpy(&value, payload, 2);
        d.suspendHold = value != 0;
        if (value == 0 && (d.bktag & kKeepStillSettings) != 0)
            historyQueue[channel]->FlushFrameHistory();
        else
            d.suspended = value != 0;
        break;
    }
    case kCmdPtsRangeGet:
        if (payloadBytes >= 16) {
            CFrameHistoryRing& ring = *historyQueue[channel];
            const uint64_t oldest = ring.Count() ? PtsOf(ring.Peek(0)) : 0;
            const uint64_t newest = ring.Count() ? PtsOf(ring.Peek(ring.Count() - 1)) : 0;
            std::memcpy(payload, &oldest, 8);
            std::memcpy(payload + 8, &newest, 8);
        }
        break;
    case kCmdLockLtm:
        d.ltmLocked = payloadBytes >= 1 && payload[0] != 0;
        break;
    case kCmdSlaveCameraProcessingConfig:
        d.slaveProcMode = word(0);
        break;
    case kCmdPdeEnable:
        d.pdeEnable = payloadBytes >= 1 && payload[0] != 0;
        break;
    default:
        break;
    }
    return 0;
}

void CFrameHistory::GeneralProcessing(size_t, size_t count, CBuffer** buffers) {
    constexpr size_t kRequestSlot = 3;
    const CBuffer* request = count > kRequestSlot ? buffers[kRequestSlot] : nullptr;
    uint16_t session = kNoSession;
    if (request && request->PlaneAddress(0) && request->PlaneSize(0) >= sizeof session)
        std::memcpy(&session, request->PlaneAddress(0), sizeof session);
    if (session >= kSessions) {
        KFX_ERROR("%s: Invalid session ID!\n", Name());
        return;
    }
    if (!sessions[session].active) {
        KFX_ERROR("%s: Session not started!\n", Name());
        return;
    }
    // The frame metadata of a request is not made here: the request is refused and its
    // buffers go back.
    KFX_ERROR("%s: general process requests are not served", Name());
}

uint32_t CFrameHistory::SnapShotProcess(size_t channel, const sFrameHistorySnapShot& r) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    CFrameHistoryRing& ring = *historyQueue[channel];
    d.retain = r.retain != 0;
    d.bktag = r.bktag;
    d.selectionType = r.fstype;
    KFX_LINE_IF(
        DbgLevelGet(), kTraceLevel, "",
        "TM Capture: ch:0x%x num:%u retain:%u fstype:%u ts:%u mode:%u bktag:0x%x rqtype:%u\n",
        static_cast<unsigned>(channel), r.num, r.retain, r.fstype, static_cast<unsigned>(r.ts),
        r.mode, r.bktag, r.rqtype);
    // Stills go out in one pass each: no multi-pass output can be in progress to refuse for.
    uint32_t result = 0;
    if (r.rqtype == 0) {
        const size_t n = ring.Count();
        long index = -1;
        if (n != 0) {
            switch (r.fstype) {
            case 0:
                index = 0;
                break;
            case 1:
                index = PickFrameHistoryFrame(channel, r.ts);
                break;
            case 2:
                index = static_cast<long>(n) - 1;
                break;
            default:
                KFX_WARN("%s: frame selection type is not supported, %d", Name(), r.fstype);
                break;
            }
        }
        if (index < 0) {
            result = 1;
        } else {
            const size_t count = r.num == 0 || r.num > m_historyCapacity ? 1 : r.num;
            const size_t anchor =
                static_cast<size_t>(index) >= r.num ? static_cast<size_t>(index) - r.num + 1 : 0;
            result = FramesProcess(channel, static_cast<size_t>(index), anchor, count, r.mode, 0)
                         ? 0
                         : 1;
        }
    } else {
        const size_t num = r.num < kMaxListed ? r.num : kMaxListed;
        const bool retainAll = d.retain;
        d.bracketCounter = 0;
        size_t shift = num ? r.frameIdx[0] : 0;
        for (size_t i = 0; i < num; ++i) {
            KFX_LINE_IF(DbgLevelGet(), kTraceLevel, "", "-- frameIdx[%d]:%u frameType[%d]:%u\n",
                        static_cast<int>(i), r.frameIdx[i], static_cast<int>(i), r.frameType[i]);
            const bool keep = retainAll || (i + 1 < num && r.frameIdx[i] == r.frameIdx[i + 1]);
            // Serving a frame without keeping it removes it and every older one: the later
            // indexes move down by what was removed.
            size_t position = r.frameIdx[i];
            if (!retainAll && i > 0 && r.frameIdx[i] != 0) {
                if (r.frameIdx[i] != r.frameIdx[i - 1])
                    ++shift;
                position = r.frameIdx[i] >= shift ? r.frameIdx[i] - shift : 0;
            }
            d.retain = keep;
            d.requestIndex = r.frameIdx[i];
            const uint32_t frameType = r.frameType[i];
            bool sent = true;
            if (position < ring.Count()) {
                sent = FramesProcess(channel, position, 0, 1, r.mode, frameType);
            } else {
                KFX_WARN("request index %d is not available in the queue, Qsize is %zu\n",
                         static_cast<int>(r.frameIdx[i]), ring.Count());
                if (ring.Count() == 0) {
                    sent = false;
                } else {
                    KFX_WARN("send latest frame in the queue, index %zu", ring.Count() - 1);
                    const size_t newest = ring.Count() - 1;
                    sent = FramesProcess(channel, newest, 0, 1, r.mode, frameType);
                    d.requestIndex = static_cast<uint32_t>(newest);
                }
            }
            if (!sent)
                result = 1;
        }
        d.requestIndex = kNoRequestIndex;
    }
    if (!(d.bktag & kKeepStillSettings))
        ReleaseStillSettings(channel);
    return result;
}

void CFrameHistory::ReleaseStillSettings(size_t channel) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    Release(d.stillLtmBuffer);
    Release(d.stillMetaBuffer);
    d.bktag = 0;
    d.retain = false;
    d.bracketCounter = 0;
}

long CFrameHistory::PickFrameHistoryFrame(size_t channel, uint64_t ts) const {
    const CFrameHistoryRing& ring = *historyQueue[channel];
    const size_t n = ring.Count();
    if (n == 0)
        return -1;
    uint64_t previous = 0;
    for (size_t i = 0; i < n; ++i) {
        const sMetaData* meta = MetaOf(CMsgQueue::Buffers(ring.Peek(i))[kHistoryMetaData]);
        const uint64_t t = meta ? meta->timestamp : 0;
        if (t >= ts) {
            if (i > 0 && ts - previous < t - ts)
                return static_cast<long>(i) - 1;
            return static_cast<long>(i);
        }
        previous = t;
    }
    return static_cast<long>(n) - 1;
}

void CFrameHistory::MarkStill(sFrameDescriptor* entry, uint32_t mode, uint32_t frameType) {
    CBuffer* metaBuffer = CMsgQueue::Buffers(entry)[kHistoryMetaData];
    if (!metaBuffer || metaBuffer->PlaneSize(0) < sizeof(sMetaData))
        return;
    auto* meta = static_cast<sMetaData*>(metaBuffer->PlaneAddress(0));
    (void)mode;  // the frame metadata has no bracketing-mode field to carry it
    meta->processing.captureFrameType = static_cast<eCaptureFrameType>(frameType);
    meta->processing.stillSelected = 1;
}

bool CFrameHistory::FramesProcess(size_t channel, size_t index, size_t anchor, size_t count,
                                  uint32_t mode, uint32_t frameType) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    CFrameHistoryRing& ring = *historyQueue[channel];
    if (ring.Count() == 0)
        return false;
    size_t first = 0;
    size_t last = count - 1;
    if (index + 1 >= count) {
        first = index + 1 - count;
        last = index;
    }
    d.stillMarker = 1;
    bool sent = true;
    if (!d.retain) {
        for (size_t position = 0; position <= last; ++position) {
            sFrameDescriptor* entry = ring.TakeOldest();
            if (!entry)
                break;
            if (position < first) {
                ring.ReleaseOneFrame(entry);
                continue;
            }
            MarkStill(entry, mode, frameType);
            if (position == anchor && mode != kNoBracketing) {
                CBuffer** slots = CMsgQueue::Buffers(entry);
                Release(d.stillLtmBuffer);
                if ((d.stillLtmBuffer = slots[kHistoryLtm]) != nullptr)
                    d.stillLtmBuffer->Retain();
                else
                    KFX_WARN("LTM buffer has not sent to TM. No LTM buffer for still frame %u",
                             static_cast<unsigned>(position));
                Release(d.stillMetaBuffer);
                if ((d.stillMetaBuffer = slots[kHistoryMetaData]) != nullptr)
                    d.stillMetaBuffer->Retain();
            }
            // The frame left the ring: whether or not its still went out, its entry is freed.
            sent =
                StillOutput(channel, entry, StillPassInfo(d.captureMode), frameType) == 0 && sent;
            ring.ReleaseOneFrame(entry);
        }
    } else {
        for (size_t position = first; position <= last && position < ring.Count(); ++position) {
            sFrameDescriptor* entry = ring.Peek(position);
            MarkStill(entry, kNoBracketing, frameType);
            sent =
                StillOutput(channel, entry, StillPassInfo(d.captureMode), frameType) == 0 && sent;
        }
    }
    return sent;
}

int CFrameHistory::StillOutput(size_t channel, sFrameDescriptor* entry, uint32_t passInfo,
                               uint32_t frameType) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    CBuffer** slots = CMsgQueue::Buffers(entry);
    const sMetaData* source = MetaOf(slots[kHistoryMetaData]);
    const int frame = source ? static_cast<int>(source->frameNumber) : 0;
    if (frameType > 2) {
        KFX_WARN("invalid captureFrameType!!!! %d, change to capture main frame",
                 static_cast<int>(frameType));
        frameType = 0;
    }
    CBufferPool* pool = Pool(PoolIndex(channel, 0, kPoolMeta));
    CBuffer* still = pool ? pool->Get(0) : nullptr;
    if (!still || !source || still->PlaneSize(0) < sizeof(sMetaData)) {
        KFX_ERROR("ch=%d,frame=%d Meta data buffer unavailable!\n", static_cast<int>(channel),
                  frame);
        Release(still);
        return -1;
    }
    auto* meta = static_cast<sMetaData*>(still->PlaneAddress(0));
    std::memcpy(meta, source, sizeof *meta);
    // No frame of the history carries a SIFR image.
    if (frameType == 1) {
        KFX_WARN(
            "Request capture frame type is sifr but sifr is off, send the main frame for capture "
            "instead\n");
        frameType = 0;
    }
    meta->processing.captureFrameType = static_cast<eCaptureFrameType>(frameType);
    std::memcpy(&meta->processing.passInfo, &passInfo, sizeof passInfo);
    meta->processing.stillSelected = 1;

    uint8_t block[CFrameHistoryRing::kMaxData] = {};
    uint64_t blockBytes = 0;
    std::memcpy(&blockBytes, reinterpret_cast<const uint8_t*>(entry) + CMsgQueue::kExtraLengthAt,
                sizeof blockBytes);
    if (blockBytes > sizeof block)
        blockBytes = sizeof block;
    std::memcpy(block, CMsgQueue::Extra(entry), blockBytes);
    if (blockBytes >= kStillFlagsAt + 1) {
        if (d.bankOpMode == 1)
            d.registerBank ^= 1;
        else
            d.registerBank = 0;
        std::memcpy(block + kStillBankAt, &d.registerBank, sizeof d.registerBank);
        block[kStillFlagsAt] =
            static_cast<uint8_t>((block[kStillFlagsAt] & ~0x17u) | (d.retain ? 1u : 0u) |
                                 (slots[kHistoryHueMap] ? 4u : 0x10u));
    }
    KFX_LINE_IF(DbgLevelGet(), kTraceLevel, "",
                "TM Output: frame=%d ch=%ld retain %d tag 0x%x FT %d\n", frame,
                static_cast<long>(channel), d.retain ? 1 : 0, d.bktag, static_cast<int>(frameType));
    if (!slots[kHistoryHostMeta])
        KFX_WARN("ch=%zu,frame=%d:hostMeta buf unavailable for still capture.", channel, frame);
    sMsg msg(blockBytes, block);
    msg.Add(slots[kHistoryRawImage]);
    msg.Add(still);
    msg.Add(slots[kHistoryHostMeta]);
    msg.Add(slots[kHistoryHueMap]);
    msg.Add(slots[kHistoryCompanion4]);
    msg.Add(slots[5]);
    msg.Add(slots[kHistoryRawImage]);
    msg.Add(slots[kHistoryCompanion7]);
    msg.Add(d.stillLtmBuffer);
    msg.Add(slots[kHistoryCompanion9]);
    const int rc = Deliver(OutputIndex(channel, 0, kOutPreview), &msg.msg, 0) == 0 ? 0 : -1;
    Release(still);
    return rc;
}

int CFrameHistory::Post(size_t channel, int32_t id, const void* payload, size_t bytes, void* reply,
                        size_t replyBytes) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(kChannelWord + bytes);
    frame.id = id;
    frame.ParamSet(0, channel);
    if (payload && bytes)
        std::memcpy(frame.params + kChannelWord, payload, bytes);
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    if (rc == 0 && reply && replyBytes)
        std::memcpy(reply, frame.params + kChannelWord, replyBytes);
    return rc;
}

int CFrameHistory::Reset(size_t channel) {
    return Post(channel, kCmdReset, nullptr, 0, nullptr, 0);
}

uint32_t CFrameHistory::GeneralProcessSessionStart(uint32_t type, uint16_t* session) {
    uint8_t payload[12] = {};
    std::memcpy(payload, &type, sizeof type);
    const uint16_t none = kNoSession;
    const uint32_t failed = 0xFFFFFFFF;
    std::memcpy(payload + 4, &none, sizeof none);
    std::memcpy(payload + 8, &failed, sizeof failed);
    if (Post(0, kCmdGeneralProcessSessionStart, payload, sizeof payload, payload, sizeof payload) !=
        0)
        return failed;
    uint32_t result = failed;
    if (session)
        std::memcpy(session, payload + 4, sizeof *session);
    std::memcpy(&result, payload + 8, sizeof result);
    return result;
}

uint32_t CFrameHistory::GeneralProcessSessionStop(uint16_t session, uint16_t* active) {
    uint8_t payload[8] = {};
    std::memcpy(payload, &session, sizeof session);
    const uint32_t failed = 0xFFFFFFFF;
    std::memcpy(payload + 4, &failed, sizeof failed);
    if (Post(0, kCmdGeneralProcessSessionStop, payload, sizeof payload, payload, sizeof payload) !=
        0)
        return failed;
    uint32_t result = failed;
    if (active)
        std::memcpy(active, payload + 2, sizeof *active);
    std::memcpy(&result, payload + 4, sizeof result);
    return result;
}

int CFrameHistory::PropertyWrite(size_t channel, uint32_t property, uint32_t value) {
    const uint32_t payload[2] = {property, value};
    return Post(channel, kCmdPropertyWrite, payload, sizeof payload, nullptr, 0);
}

int CFrameHistory::PropertyRead(size_t channel, uint32_t property, uint32_t* value) {
    uint32_t payload[2] = {property, value ? *value : 0};
    const int rc =
        Post(channel, kCmdPropertyRead, payload, sizeof payload, payload, sizeof payload);
    if (rc == 0 && value)
        *value = payload[1];
    return rc;
}

int CFrameHistory::RegisterBankOpModeSet(size_t channel, uint32_t mode) {
    return Post(channel, kCmdRegisterBankOpModeSet, &mode, sizeof mode, nullptr, 0);
}

int CFrameHistory::DepthSet(size_t channel, uint16_t depth, uint16_t scheme) {
    const uint16_t payload[2] = {depth, scheme};
    return Post(channel, kCmdDepthSet, payload, sizeof payload, nullptr, 0);
}

uint32_t CFrameHistory::SnapShot(size_t channel, const sFrameHistorySnapShot* request) {
    if (!request)
        return 1;
    sFrameHistorySnapShot frame = *request;
    frame.header[8] = 1;
    const uint32_t refused = 1;
    std::memcpy(frame.header + kChannelWord + kSnapShotResultAt, &refused, sizeof refused);
    uint8_t* after = reinterpret_cast<uint8_t*>(&frame) + kChannelWord;
    constexpr size_t kAfterChannel = sizeof frame - kChannelWord;
    if (Post(channel, kCmdSnapShot, after, kAfterChannel, after, kAfterChannel) != 0)
        return 1;
    uint32_t result = 1;
    std::memcpy(&result, after + kSnapShotResultAt, sizeof result);
    return result;
}

int CFrameHistory::CaptureConfig(size_t channel, uint32_t mode) {
    return Post(channel, kCmdCaptureConfig, &mode, sizeof mode, nullptr, 0);
}

int CFrameHistory::SlaveCameraProcessingConfig(size_t channel, uint32_t mode) {
    return Post(channel, kCmdSlaveCameraProcessingConfig, &mode, sizeof mode, nullptr, 0);
}

int CFrameHistory::FlushCapturedFrames(size_t channel) {
    return Post(channel, kCmdFlushCapturedFrames, nullptr, 0, nullptr, 0);
}

int CFrameHistory::LockLTM(size_t channel, bool locked) {
    const uint8_t payload = locked;
    return Post(channel, kCmdLockLtm, &payload, sizeof payload, nullptr, 0);
}

int CFrameHistory::SuspendQueue(size_t channel, uint16_t suspend) {
    return Post(channel, kCmdSuspendQueue, &suspend, sizeof suspend, nullptr, 0);
}

int CFrameHistory::PTSRangeGet(size_t channel, uint64_t* oldest, uint64_t* newest) {
    uint64_t range[2] = {};
    const int rc = Post(channel, kCmdPtsRangeGet, range, sizeof range, range, sizeof range);
    if (rc == 0) {
        if (oldest)
            *oldest = range[0];
        if (newest)
            *newest = range[1];
    }
    return rc;
}
