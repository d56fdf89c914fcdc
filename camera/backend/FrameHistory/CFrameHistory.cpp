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
    case kCmdFlushCapturedFrames:
        historyQueue[channel]->FlushFrameHistory();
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
