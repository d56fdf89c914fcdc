/*
 * Keeps recent camera frames in one ring per channel, passes captures on as preview frames, and
 * builds stills from stored frames or from a capture frame that is itself the still. Buffers come
 * in through BufferProcessor, which routes them by input and drops the incoming references at the
 * end. The public setters post commands that CmdProcessor carries out, with answers written back
 * into the payload. Both paths share the channel's ChFrameHistoryDescr, which holds latched tone
 * buffers, the register bank and the capture settings. A snapshot runs SnapShotProcess,
 * FramesProcess, CaptureProcess and StillOutput in that order, and the multi-pass state machine
 * also ends in StillOutput.
 */
#include "camera/backend/FrameHistory/CFrameHistory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/backend/FrameHistory/GeneralProcess.h"
#include "camera/backend/FrameHistory/HostMetaCopy.h"
#include "camera/backend/FrameHistory/sensor_noise_models.h"
#include "camera/common/util/isp_clock.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

// Stack size handed to Spawn in the constructor.
constexpr size_t kStackBytes = 2048;
constexpr size_t kCaptureSlots = kHistorySlots;
constexpr size_t kChannelWord = 8;  // every command's payload follows the channel number

// Drops one reference and clears the caller's pointer, so releasing the same field twice does
// nothing the second time. ParamReset, ResetCaptureParams and ReleaseInternalBuffers overlap on
// some fields and depend on this.
void Release(CBuffer*& buffer) {
    if (buffer)
        buffer->Release();
    buffer = nullptr;
}

// Unlike WholeMetaOf this does not look at the plane size; it returns null only for a missing
// buffer or an unmapped plane. The pointer is borrowed and lasts as long as the buffer's
// reference.
const sMetaData* MetaOf(CBuffer* buffer) {
    return buffer ? static_cast<const sMetaData*>(buffer->PlaneAddress(0)) : nullptr;
}

// The whole frame metadata that a buffer carries, or null.
sMetaData* WholeMetaOf(CBuffer* buffer) {
    if (!buffer || !buffer->PlaneCount() || buffer->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<sMetaData*>(buffer->PlaneAddress(0));
}

// The whole frame metadata of a stored frame, or null.
sMetaData* MetaIn(sFrameDescriptor* entry) {
    // The metadata sits in the entry's kHistoryMetaData slot. The result points into the stored
    // buffer, so writing through it changes the frame for later servings as well; StillOutput
    // therefore works on a copy.
    CBuffer* buffer = CMsgQueue::Buffers(entry)[kHistoryMetaData];
    if (!buffer || buffer->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<sMetaData*>(buffer->PlaneAddress(0));
}

// Bit 16 of a snapshot's tag keeps the still's settings after the request.
constexpr uint32_t kKeepStillSettings = 1u << 16;
// A still request as its command carries it: the record from the flag byte on.
constexpr size_t kSnapShotAfterChannel = sizeof(sFrameHistorySnapShot) - kChannelWord;
// SnapShot posts the record starting at the posted field and CmdProcessor copies it back to the
// same offset. If posted moved away from the channel word, both sides would shift the request's
// fields.
static_assert(offsetof(sFrameHistorySnapShot, posted) == kChannelWord);

// The payloads that follow the channel word of each command.
struct sFhCmdWord {  // register-bank mode, capture mode, slave processing mode
    uint32_t value;
};
struct sFhCmdDepth {
    uint16_t depth;
    uint16_t scheme;
};
// Sender and handler copy this struct as raw bytes, so both must use this one layout, padding
// included. The answered fields travel back in the same payload and overwrite what the sender put
// there.
struct sFhCmdSessionStart {
    uint32_t type;
    uint16_t session;  // answered
    uint32_t result;   // answered
};
struct sFhCmdSessionStop {
    uint16_t session;
    uint16_t active;  // answered: the sessions still open
    uint32_t result;  // answered
};
struct sFhCmdSuspend {
    int16_t suspend;
};
struct sFhCmdPtsRange {  // answered
    uint64_t oldest;
    uint64_t newest;
};
struct sFhCmdFlag {  // LTM lock, PDE enable
    uint8_t on;
    uint8_t group;  // enqueue enable only
};
struct sFhCmdTable {  // the bracketing tuning, owned by the sender
    const uint8_t* table;
};

// A payload as the sender filled it, the rest zero.
template <typename Record>
Record PayloadGet(const uint8_t* payload, size_t bytes) {
    // A short payload leaves the remaining fields zero and a long one is cut to the record.
    // LockLTM relies on this: it sends one byte and group reads as 0. Where zero would be a valid
    // but wrong value, as with a session number, the handler checks the length first.
    Record r{};
    std::memcpy(&r, payload, std::min(bytes, sizeof(Record)));
    return r;
}
// Mode value meaning that the still belongs to no bracket. MarkServed then leaves ltmReplace alone
// and latches no LTM buffer. Stored in the eight-bit bracketingMode field it becomes 255.
constexpr uint32_t kNoBracketing = 0xFFFFFFFF;
// The capture type of a frame reprocessed from the host's data.
constexpr uint8_t kReprocessedCapture = 5;
// Upper bound on the entries SnapShotProcess takes from a listed request; a larger num is cut to
// it.
constexpr size_t kMaxListed = 8;
constexpr int kTraceLevel = 30;
// The data block of a preview or still (`sFrameExtraInfo`, of which a stored frame may keep
// less): the register bank; a still's flag byte.
constexpr size_t kBlockBankAt = offsetof(sFrameExtraInfo, altFrame);
constexpr size_t kStillFlagsAt = offsetof(sFrameExtraInfo, flags);
// A still's block: no semaphores of the capture's, the capture mode, the still channel mask and
// the kind of frame.
constexpr size_t kBlockSignalsAt = offsetof(sFrameExtraInfo, doneSignal);
constexpr size_t kBlockSignalsBytes =
    sizeof(sFrameExtraInfo::doneSignal) + sizeof(sFrameExtraInfo::doneSignal2);
static_assert(offsetof(sFrameExtraInfo, doneSignal2) ==
              kBlockSignalsAt + sizeof(sFrameExtraInfo::doneSignal));
constexpr size_t kBlockCaptureModeAt = offsetof(sFrameExtraInfo, stillTag);
constexpr size_t kBlockStillMaskAt = offsetof(sFrameExtraInfo, outMask);
constexpr size_t kBlockKindAt = offsetof(sFrameExtraInfo, flowType);
// The still flags that the frame history sets.
constexpr uint8_t kStillFlagsOwn =
    kFrameFlagRetain | kFrameFlagReplacedLTM | kFrameFlagHueMap | kFrameFlagDefer;

// The presentation time in a host-metadata block.
constexpr size_t kHostMetaPtsAt = offsetof(sCIspMetaDataShared, timestamp);

// Reads the time from the entry's own host-metadata block, not from its frame metadata. A missing
// block, or one too short to hold the whole field, gives 0, which a caller can't tell from a real
// time of 0.
uint64_t PtsOf(sFrameDescriptor* entry) {
    CBuffer* host = CMsgQueue::Buffers(entry)[kHistoryHostMeta];
    const auto* bytes = host ? static_cast<const uint8_t*>(host->PlaneAddress(0)) : nullptr;
    uint64_t pts = 0;
    if (bytes && host->PlaneSize(0) >= kHostMetaPtsAt + sizeof pts)
        std::memcpy(&pts, bytes + kHostMetaPtsAt, sizeof pts);
    return pts;
}

// A buffer-list message under construction. The extra block is cut to kKfxMsgMaxExtra and the
// header's size counts the bytes that remain. With a null extra pointer the size is still counted
// and the block stays zero.
struct sMsg {
    kfxMsg msg{};
    explicit sMsg(size_t extraBytes, const void* extra) {
        const size_t bytes = extraBytes < kKfxMsgMaxExtra ? extraBytes : kKfxMsgMaxExtra;
        msg.header =
            KfxHeaderWord(kKfxMsgBuffers, 0, static_cast<uint32_t>(kKfxMsgBufferListSize + bytes));
        if (bytes && extra)
            std::memcpy(msg.body.list.extra, extra, bytes);
    }
    // Null is a valid argument and still takes a slot. Receivers find buffers by position, so
    // callers add null for an absent buffer to keep the later ones in place. No reference is taken
    // here, and the caller must keep the total within the message's list.
    void Add(CBuffer* buffer) { msg.body.list.buffers[msg.body.list.count++] = buffer; }
};

// True when the capture frame itself is to go out as a still. CaptureFrame uses it to choose
// between the still and preview paths, and StillOutput uses it to decide whether a retained frame
// needs a host-metadata block of its own.
bool CaptureTrigger(const sStillCaptureMetaData& c) {
    return c.still || c.sequence || c.multiFrame || c.late;
}

// A multi-pass output: idle, holding between passes, sending a pass.
using FH = CFrameHistory;
// Its entry actions reach the filter through the channel's descriptor, the machine's context.
constexpr sCFSMElem kMultiPassFsmTable[] = {
    sCFSMElem::Begin("multiPassChFSMDefinition"),
    sCFSMElem::State(FH::kPassIdle, nullptr, &FH::FSMChMultiPassInit, nullptr),
    sCFSMElem::Transition(FH::kEvPassStart, nullptr, FH::kPassOutput, nullptr, nullptr),
    sCFSMElem::State(FH::kPassWaiting, nullptr, nullptr, nullptr),
    sCFSMElem::Transition(FH::kEvPassNext, nullptr, FH::kPassOutput, nullptr, nullptr),
    sCFSMElem::State(FH::kPassOutput, nullptr, &FH::FSMChMultiPassOutput, nullptr),
    sCFSMElem::Transition(FH::kEvPassNext, nullptr, FH::kPassOutput, nullptr, nullptr),
    sCFSMElem::Transition(FH::kEvPassHold, nullptr, FH::kPassWaiting, nullptr, nullptr),
    sCFSMElem::Transition(FH::kEvPassDone, nullptr, FH::kPassIdle, nullptr, nullptr),
    sCFSMElem::End(),
};
constexpr size_t kMultiPassEvents = 5;
// Debug level handed to the state machine when it is created.
constexpr int kMultiPassDebugLevel = 10;

// The first plane as a byte span, empty for a null buffer or an unmapped plane. StillOutput can
// therefore pass a missing host-metadata buffer straight through to the helpers that take a span.
std::span<uint8_t> BlockOf(CBuffer* buffer) {
    if (!buffer || !buffer->PlaneAddress(0))
        return {};
    return {static_cast<uint8_t*>(buffer->PlaneAddress(0)), buffer->PlaneSize(0)};
}

}  // namespace

// Both pools are created first because the rings are built on them: frame entries are shared by
// the channels' history rings, settings entries by the one-entry cached-settings rings. A failure
// at any step leaves m_valid false.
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
        cachedSettingsQueue[c] = new CFrameHistoryRing(settingsPool, 1);
        // The cached-settings ring holds a single entry, the latest set of settings for the
        // channel, so its depth is fixed at 1 here.
        valid = valid && cachedSettingsQueue[c] && cachedSettingsQueue[c]->Valid() &&
                cachedSettingsQueue[c]->SetDepth(1) == 0;
        // Sets the descriptor's owner and channel before the state machine is created below with
        // that descriptor as its context; the machine's entry actions read both.
        ParamReset(c);
        char fsmName[24];
        std::snprintf(fsmName, sizeof fsmName, "MultiPassFSMCh%zu", c);
        multiPassFsm[c] = CFSM::instance ? CFSM::instance->Create(
                                               kMultiPassFsmTable, fsmName, &channelDescr[c],
                                               kPassIdle, kMultiPassEvents, 0, kMultiPassDebugLevel)
                                         : nullptr;
        // Without a machine manager the channel has no multi-pass output; all else works.
        valid = valid && (multiPassFsm[c] || !CFSM::instance);
    }
    // The thread is started only when all earlier steps succeeded, because the condition stops at
    // the first false value. A partly built object thus never gets as far as Spawn or Setup.
    valid = valid && Spawn(kStackBytes, 0, nullptr) == 0 && Setup() == 0;
    m_valid = valid;
}

// Order matters: latched buffers and a frame held by the multi-pass output go back first, while
// the ring still exists to take the frame. Then the state machine and the rings are deleted, and
// last the pools on which the rings were built.
CFrameHistory::~CFrameHistory() {
    for (size_t c = 0; c < kChannels; ++c) {
        ReleaseCached(c);
        ResetCaptureParams(c);
        ReleaseInternalBuffers(c);
        if (channelDescr[c].multiPassFrame)
            historyQueue[c]->ReleaseOneFrame(channelDescr[c].multiPassFrame);
        if (multiPassFsm[c] && CFSM::instance)
            CFSM::instance->Delete(multiPassFsm[c]);
        delete historyQueue[c];
        historyQueue[c] = nullptr;
        delete cachedSettingsQueue[c];
        cachedSettingsQueue[c] = nullptr;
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

// Returns a channel to its defaults. References held in the descriptor must be given up before it
// is overwritten, or the buffers would be lost to their pools. The total of dropped frames is
// carried across the reset, while the window count restarts at zero.
void CFrameHistory::ParamReset(size_t channel) {
    if (channel >= kChannels)
        return;
    historyQueue[channel]->SetDepth(0);
    ReleaseCached(channel);
    ResetCaptureParams(channel);
    ChFrameHistoryDescr& d = channelDescr[channel];
    if (d.multiPassFrame)
        historyQueue[channel]->ReleaseOneFrame(d.multiPassFrame);
    Release(d.hueMapBuffer);
    const uint32_t dropped = d.framesDropped;
    d = ChFrameHistoryDescr{};
    d.owner = this;
    d.channel = channel;
    // In bank mode 1 the bank is flipped before use, so starting at 1 makes the first frame after
    // a reset use bank 0, the next bank 1, and so on.
    d.registerBank = 1;
    d.passCount = 1;
    d.stillMarker = 1;
    d.requestIndex = kNoRequestIndex;
    // The alternate pass starts enabled on each channel but channel 3; kPropCaptureAltPass can
    // change it later.
    d.captureAltPass = channel != 3;
    d.framesDropped = dropped;
    d.dropCountFrom = kDropCountFrom;
    d.hostMetaPoolIndex = PoolIndex(channel, 0, kPoolHostMeta);
    d.metaPoolIndex = PoolIndex(channel, 0, kPoolMeta);
    d.hueMapPoolIndex = PoolIndex(channel, 0, kPoolHueMap);
}

// Gives up the descriptor's references to the latest tone buffers. Frames already stored hold the
// LTM in their own slots, so the ring is not touched.
void CFrameHistory::ReleaseCached(size_t channel) {
    for (CBuffer*& buffer : channelDescr[channel].cachedBuffers)
        Release(buffer);
}

// Starts a new drop window for the stream. The threshold returns to its default until frame 0
// arrives and replaces it with the frame's own skipping value; framesDropped keeps its running
// total.
void CFrameHistory::ChannelStarted(size_t channel) {
    if (channel >= kChannels)
        return;
    channelDescr[channel].dropsInWindow = 0;
    channelDescr[channel].dropCountFrom = kDropCountFrom;
}

// Lets go of what the channel holds between frames and turns the ring off by setting its depth to
// 0. The LTM lock and the slave processing mode return to their defaults, so neither carries over
// into the next start.
void CFrameHistory::ChannelStopped(size_t channel) {
    if (channel >= kChannels)
        return;
    ChFrameHistoryDescr& d = channelDescr[channel];
    // A pass held for the next event goes out now.
    if (MultiPassState(channel) == kPassWaiting) {
        // Must be set before the event is posted: the output action reads it to choose its next
        // event. With it set, the remaining passes follow one another without going back to the
        // waiting state.
        d.stopRequested = true;
        CFSM::instance->Post(multiPassFsm[channel], kEvPassNext);
    }
    ResetCaptureParams(channel);
    Release(d.hueMapBuffer);
    historyQueue[channel]->SetDepth(0);
    d.ltmLocked = false;
    d.slaveProcMode = kSlaveProcessAll;
    // The latest tone buffers go back with the channel, so that its pools are whole once stopped.
    ReleaseCached(channel);
}

// Routes by the input's index within its channel. The incoming references belong to this call: a
// handler that wants to keep a buffer past its return must retain it, or take it over by clearing
// its array slot as OutputPreviewFrame does. Handlers borrow the rest.
void CFrameHistory::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                    size_t extraBytes, void* extra) {
    const size_t channel = InputChannel(input);
    const size_t k = input % kInputsPerChannel;
    if (channel < kChannels && buffers) {
        // A capture is handled only when it brings the full set of slots, since the code behind
        // this call indexes the array up to slot 9 without looking at the count again.
        if (k == kInCapture && count >= kCaptureSlots)
            CaptureFrame(channel, input, buffers, extraBytes, extra);
        else if (k == kInLtm || k == kInToneCurve)
            Relay(channel, k, buffers, extraBytes, extra);
        else if (k == kInReprocess)
            GeneralProcessing(channel, count, buffers);
        else if (k == kInVisionResize || k == kInVisionResize1)
            VisionRelay(channel, k, buffers, count, extraBytes, extra);
    }
    // Runs for refused and unrouted messages too, so their buffers are returned as well. Slots
    // already cleared by a handler are skipped by Release.
    for (size_t i = 0; buffers && i < count && i < kKfxMsgMaxBuffers; ++i)
        Release(buffers[i]);
}

// Decides among three ways for a capture: straight to preview, out as a still, or into the ring
// and then to preview. The capture settings are copied out of the metadata at the start; metadata
// that is missing or too short reads as no trigger and no enqueue request.
void CFrameHistory::CaptureFrame(size_t channel, size_t input, CBuffer** buffers, size_t extraBytes,
                                 void* extra) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    CFrameHistoryRing& ring = *historyQueue[channel];
    const sMetaData* meta = MetaOf(buffers[1]);
    const bool metaWhole = meta && buffers[1]->PlaneSize(0) >= sizeof(sMetaData);
    const sStillCaptureMetaData capture = metaWhole ? meta->stillCapture : sStillCaptureMetaData{};
    const bool trigger = CaptureTrigger(capture);
    // Must come before StoredSlots and OutputPreviewFrame, which both read the hue-map buffer that
    // this takes for the frame.
    HueMapTake(channel, metaWhole && meta->processing.genHue != 0, buffers[7]);
    sFrameHistoryEvicted evicted;
    bool fromRing = false;
    // No capture sends its host metadata in place (the frame's record has no host-metadata mode
    // to ask for it), so every frame takes the history's own copy of the block.
    // A frame reprocessed from the host's data never enters the ring.
    const bool reprocessed = metaWhole && meta->captureType == kReprocessedCapture;
    // A late capture still takes the history's path while the ring is on.
    const bool lateCapture = capture.late && ring.Depth() != 0;
    if ((reprocessed || !buffers[5] || ring.Depth() == 0) && !lateCapture) {
        // With the history off, leftover entries are cleared before the frame goes on as plain
        // preview. A frame that came here for another reason, such as a missing slot 5, leaves the
        // stored frames alone.
        if (ring.Depth() == 0)
            ring.FlushFrameHistory();
        OutputPreviewFrame(channel, buffers, extraBytes, extra, evicted, false);
        return;
    }
    if (trigger) {
        // A still trigger drops the stored frames unless retain is set. It also ends a plain
        // suspension, but not one ordered through kCmdSuspendQueue with a nonzero value, which
        // sets suspendHold.
        if (!d.retain)
            ring.FlushFrameHistory();
        if (d.suspended && !d.suspendHold)
            d.suspended = false;
    }
    CBuffer* slots[kHistorySlots] = {};
    // The stored frame keeps a host-metadata block of its own, so that the capture's goes back
    // to the host with the preview frame.
    CBuffer* hostMeta = StoredSlots(channel, buffers, slots);
    if (trigger) {
        // The capture frame itself is the still: kept outside the ring while it goes out.
        sFrameDescriptor* kept = nullptr;
        ring.PutFrameInFrameHistory(input, slots, extraBytes, extra, false, false, &evicted, &kept);
        evicted.Release();
        Release(hostMeta);
        if (kept) {
            // The kept entry belongs to this function until ReleaseOneFrame. The still path takes
            // its type from the frame's own request, and the result is not used here because the
            // entry is freed either way.
            CaptureProcess(channel, kept, capture.requestedFrameType);
            ring.ReleaseOneFrame(kept);
        } else {
            KFX_ERROR("ch=%zu: no history entry for the capture frame; sent as preview", channel);
            OutputPreviewFrame(channel, buffers, extraBytes, extra, evicted, false);
        }
        return;
    }
    // Storing needs enqueueing switched on for the channel or asked for by this frame, and no
    // suspension. If storing is skipped, evicted stays empty and the preview carries no old frame.
    if ((d.enqueueEnable || capture.enqueue) && !d.suspended) {
        ring.PutFrameInFrameHistory(input, slots, extraBytes, extra, false, true, &evicted,
                                    nullptr);
        fromRing = true;
    }
    Release(hostMeta);
    OutputPreviewFrame(channel, buffers, extraBytes, extra, evicted, fromRing);
    // The evicted frame may travel in the preview's slots 5 and 6, so its references can be
    // dropped only after OutputPreviewFrame has returned.
    evicted.Release();
}

// The descriptor holds the hue-map buffer for one capture: the next call releases it whether or
// not a new one is wanted. A buffer is taken only when the metadata asks for the map and the
// allowing buffer is present. An empty pool costs the frame its hue map but not its delivery.
void CFrameHistory::HueMapTake(size_t channel, bool asked, CBuffer* allowing) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    Release(d.hueMapBuffer);
    if (!asked || !allowing)
        return;
    if (CBufferPool* pool = Pool(d.hueMapPoolIndex)) {
        d.hueMapBuffer = pool->Get(0);
        if (!d.hueMapBuffer)
            KFX_WARN("HueMap buffer is not available!!!!");
    }
}

// Maps the capture's slots to the stored layout, without taking references for the slots. The one
// exception is the host-metadata block, which comes back as a counted reference that the caller
// must release after the ring has been given the slots.
CBuffer* CFrameHistory::StoredSlots(size_t channel, CBuffer** buffers, CBuffer** slots) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    const sMetaData* meta = MetaOf(buffers[1]);
    const bool metaWhole = meta && buffers[1]->PlaneSize(0) >= sizeof(sMetaData);
    CBuffer* hostMeta = metaWhole ? StoredHostMeta(channel, *meta, buffers) : nullptr;
    // Slot 5 is the preferred image; slot 0 stands in when the capture has none, which happens on
    // the late-capture path.
    slots[kHistoryRawImage] = buffers[5] ? buffers[5] : buffers[0];
    slots[kHistoryMetaData] = buffers[1];
    slots[kHistoryHostMeta] = hostMeta;
    slots[kHistoryHueMap] = metaWhole && meta->processing.genHue != 0 ? d.hueMapBuffer : nullptr;
    slots[kHistoryCompanion4] = buffers[4];
    slots[kHistorySifr] = metaWhole && meta->sifrPresent ? buffers[8] : nullptr;
    slots[kHistoryCompanion7] = buffers[7];
    // The LTM does not come with the capture. It is the latest one that Relay cached, or the
    // locked one while ltmLocked is set.
    slots[kHistoryLtm] = d.cachedBuffers[1];
    slots[kHistoryCompanion9] = buffers[9];
    return hostMeta;
}

// Puts a frame into the ring without sending a preview. It refuses when the image for the ring is
// missing, the channel is suspended or the history is off; in those cases no block is taken from
// the host-metadata pool. References that evicted receives are for the caller to release.
bool CFrameHistory::StoreFrame(size_t channel, size_t input, CBuffer** buffers, size_t extraBytes,
                               void* extra, bool replace, sFrameHistoryEvicted* evicted) {
    if (channel >= kChannels || !buffers || !buffers[5] || channelDescr[channel].suspended ||
        historyQueue[channel]->Depth() == 0)
        return false;
    CBuffer* slots[kHistorySlots] = {};
    CBuffer* hostMeta = StoredSlots(channel, buffers, slots);
    const bool kept = historyQueue[channel]->PutFrameInFrameHistory(
        input, slots, extraBytes, extra, replace, true, evicted, nullptr);
    Release(hostMeta);
    return kept;
}

// Sends the capture on as preview, with a copy of its data block in which the bank and the retain,
// LTM and hue-map flags are replaced. The caller's block is left as it was, since the sink's
// message still carries it unchanged. Slot 8 of the caller's array is empty on return.
void CFrameHistory::OutputPreviewFrame(size_t channel, CBuffer** buffers, size_t extraBytes,
                                       void* extra, const sFrameHistoryEvicted& evicted,
                                       bool fromRing) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    const sMetaData* meta = MetaOf(buffers[1]);
    sMetaData* whole = WholeMetaOf(buffers[1]);
    // The split phase-detection buffer goes to the depth engine where the frame asks for it, and
    // nowhere else.
    const size_t spd = OutputIndex(channel, 0, kOutSpd);
    CBuffer* spdForwarded = nullptr;
    if (buffers[8] && whole && whole->spdOutput && Output(spd)) {
        sMsg relay(extraBytes, extra);
        relay.Add(buffers[8]);
        relay.Add(buffers[1]);
        Deliver(spd, &relay.msg, 0);
        // The sink takes it too, with the host metadata.
        spdForwarded = buffers[8];
        // The reference moves to spdForwarded. Clearing the slot keeps the buffer out of the
        // preview, and out of the releases below and in BufferProcessor; it is given up after the
        // sink has been served.
        buffers[8] = nullptr;
    }
    Release(buffers[8]);
    if (whole)
        MarkHistoryOutput(d, historyQueue[channel]->Depth(), *whole);
    // In mode 1 the bank alternates between 0 and 1 with each frame sent, stills included, because
    // StillOutput flips the same field. In other modes it is held at 0.
    if (d.bankOpMode == 1)
        d.registerBank ^= 1;
    else
        d.registerBank = 0;

    // The capture's block goes on with the history's own bank in place of the capture's.
    sMsg preview(extraBytes, extra);
    // The bank is written only if the block is long enough to contain it, so a short block goes on
    // with its own length and contents.
    if (extra && extraBytes >= kBlockBankAt + sizeof d.registerBank)
        std::memcpy(preview.msg.body.list.extra + kBlockBankAt, &d.registerBank,
                    sizeof d.registerBank);
    // A frame whose processed image is the one the ring keeps tells the flow to leave the image
    // alone; a preview replaces no LTM and carries no hue-map mark of the capture's.
    if (extra && extraBytes > kStillFlagsAt) {
        const bool historyFrame = buffers[0] == buffers[5] && historyQueue[channel]->Depth() != 0;
        uint8_t& flags = preview.msg.body.list.extra[kStillFlagsAt];
        flags = static_cast<uint8_t>(
            (flags & ~(kFrameFlagRetain | kFrameFlagReplacedLTM | kFrameFlagHueMap)) |
            (historyFrame ? kFrameFlagRetain : 0));
    }
    for (size_t i = 0; i < kCaptureSlots; ++i)
        preview.Add(buffers[i]);
    // Slot 3 arrives as the capture's alternate host-metadata block, which is not for the
    // preview's receiver. There the slot means the hue map, or null if none was taken.
    preview.msg.body.list.buffers[3] = d.hueMapBuffer;
    const bool reprocessed = meta && buffers[1]->PlaneSize(0) >= sizeof(sMetaData) &&
                             meta->captureType == kReprocessedCapture;
    if (reprocessed) {
        // Its slots go on as they came.
    } else if (buffers[0] == buffers[5] || historyQueue[channel]->Depth() != 0) {
        // The evicted frame rides along only if this capture really went through the ring, the
        // property asks for it and the image differs from the current one. Otherwise slots 5 and 6
        // go out empty.
        const bool attach =
            fromRing && d.attachOldFrame && evicted.image && evicted.image != buffers[0];
        preview.msg.body.list.buffers[5] = attach ? evicted.image : nullptr;
        preview.msg.body.list.buffers[6] = attach ? evicted.hostMeta : nullptr;
    } else {
        preview.msg.body.list.buffers[6] = nullptr;
    }
    const uint32_t frame = meta ? meta->frameNumber : 0;
    // A stream's first frame says how many start-up frames its capture flags: preview drops are
    // counted only past them.
    if (meta && frame == 0)
        d.dropCountFrom = meta->skipping;
    // A failed delivery adds to framesDropped whatever the frame number. The window count has a
    // threshold: with skipping 3, drops of frames 0 to 3 are left out and those from frame 4 on
    // are counted.
    if (Deliver(OutputIndex(channel, 0, kOutPreview), &preview.msg, 0) != 0) {
        if (frame > d.dropCountFrom)
            ++d.dropsInWindow;
        ++d.framesDropped;
    }
    // The warning is tied to frame numbers that are multiples of the window, and the count
    // restarts after it. A window without drops logs nothing.
    if (frame % kDropWindow == 0 && d.dropsInWindow != 0) {
        KFX_WARN("ch=%ld: %d frames dropped over last 256 frames", static_cast<long>(channel),
                 static_cast<int>(d.dropsInWindow));
        d.dropsInWindow = 0;
    }
    // The sink gets the host-metadata buffer first and the forwarded phase-detection buffer
    // second; the second slot is null when nothing was forwarded.
    if (Output(OutputIndex(channel, 0, kOutSink))) {
        sMsg sink(extraBytes, extra);
        sink.Add(buffers[2]);
        sink.Add(spdForwarded);
        Deliver(OutputIndex(channel, 0, kOutSink), &sink.msg, 0);
    }
    Release(spdForwarded);
}

// Writes into the capture's own metadata, so the marks go out with the preview and also stay with
// a frame stored from the same buffer.
void CFrameHistory::MarkHistoryOutput(const ChFrameHistoryDescr& d, size_t depth, sMetaData& m) {
    // A frame of a group still (route word bits 25 to 27) is the group's to send.
    m.historyMode = (m.syncWord.groupSize & 0xE) == 0 ? 1 : 0;
    m.historyRequest = d.pdeEnable;
    m.historyEnable = static_cast<uint32_t>(depth);
}

// Handles the two resized vision inputs. The second one only feeds the depth engine, and only for
// frames marked secondary; other frames on it go nowhere. The first feeds the vision output in
// vision mode 1 and, whatever the metadata says, the sink if that is connected.
void CFrameHistory::VisionRelay(size_t channel, size_t input, CBuffer** buffers, size_t count,
                                size_t extraBytes, void* extra) {
    const sMetaData* meta = count > 1 ? WholeMetaOf(buffers[1]) : nullptr;
    const bool secondary = meta && meta->visionResizeSecondary != 0;
    if (input == kInVisionResize1) {
        // An infrared companion's image goes to the depth engine.
        const size_t pde = OutputIndex(channel, 0, kOutPde);
        if (secondary && Output(pde)) {
            sMsg relay(extraBytes, extra);
            for (size_t i = 0; i < 3; ++i)
                relay.Add(i < count ? buffers[i] : nullptr);
            // Fills the fourth slot with null so that the message has four entries.
            relay.Add(nullptr);
            Deliver(pde, &relay.msg, 0);
        }
        return;
    }
    const size_t vision = OutputIndex(channel, 0, kOutVisionResize);
    if (meta && !secondary && meta->visionMode == 1 && Output(vision)) {
        sMsg relay(extraBytes, extra);
        for (size_t i = 0; i < 4; ++i)
            relay.Add(i < count ? buffers[i] : nullptr);
        if (Deliver(vision, &relay.msg, 0) != 0)
            KFX_WARN("%s: TM2FDDcn full, frame ([%d:%d]) dropped!", Name(),
                     static_cast<int>(meta->channel), static_cast<int>(meta->frameNumber));
    }
    const size_t sink = OutputIndex(channel, 0, kOutSink);
    if (Output(sink)) {
        sMsg relay(extraBytes, extra);
        // The sink's message has two positions, taken from slots 2 and 3. A short input gives null
        // in the missing one, not a shorter list.
        relay.Add(count > 2 ? buffers[2] : nullptr);
        relay.Add(count > 3 ? buffers[3] : nullptr);
        Deliver(sink, &relay.msg, 0);
    }
}

// Caches the latest LTM in entry 1 and the latest tone curve in entry 2, then forwards the buffer.
// The LTM lock freezes the cached copy that later stored frames receive, while forwarding goes on
// as before. A null buffer clears the cache entry.
void CFrameHistory::Relay(size_t channel, size_t input, CBuffer** buffers, size_t extraBytes,
                          void* extra) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    const bool ltm = input == kInLtm;
    if (!ltm || !d.ltmLocked) {
        CBuffer*& cached = d.cachedBuffers[ltm ? 1 : 2];
        Release(cached);
        cached = buffers[0];
        // The cache needs a reference of its own because BufferProcessor releases the incoming one
        // when this returns.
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

// Turns the ring off first and then sets the new depth. The scheme is also stored as the selection
// type, which a later snapshot overwrites with its own. Scheme 0 supports a single frame only: a
// depth of 4 with scheme 0 becomes 1, with scheme 1 it stays 4.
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
        // Just the low byte counts here, unlike in the other properties: 0x100 turns holding off,
        // 0x101 turns it on.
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

// Three of the settable properties can be read back. For any other, value is left as it was and
// false tells CmdProcessor not to write the payload, so PropertyRead hands back the number that
// the caller passed in.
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

// Runs the commands sent by Post. The parameters start with the channel word and the payload
// follows; commands with an answer write it over the payload in place. The return value is 0 even
// for refused commands, so success has to be read from the answer fields.
unsigned long CFrameHistory::CmdProcessor(unsigned long id, unsigned long paramBytes, unsigned long,
                                          void* params) {
    auto* bytes = static_cast<uint8_t*>(params);
    // Starts out of range, so parameters too short to hold a channel are turned away by the range
    // check below. That check also guarantees that paramBytes is at least kChannelWord when the
    // payload length is worked out.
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
    auto word = [&] { return PayloadGet<sFhCmdWord>(payload, payloadBytes).value; };
    ChFrameHistoryDescr& d = channelDescr[channel];
    switch (id) {
    case kCmdReset:
        ParamReset(channel);
        break;
    case kCmdPropertyWrite: {
        const auto c = PayloadGet<sFhCmdProperty>(payload, payloadBytes);
        PropertySet(channel, c.property, c.value);
        break;
    }
    case kCmdPropertyRead: {
        auto c = PayloadGet<sFhCmdProperty>(payload, payloadBytes);
        // The answer is written only if the payload has room for the whole record.
        if (payloadBytes >= sizeof c && PropertyGet(channel, c.property, &c.value))
            std::memcpy(payload, &c, sizeof c);
        break;
    }
    case kCmdRegisterBankOpModeSet:
        d.bankOpMode = word();
        break;
    case kCmdDepthSet: {
        // A payload that is too short counts as depth 0, which turns the history off; a partly
        // filled record is not used.
        const auto c = payloadBytes >= sizeof(sFhCmdDepth)
                           ? PayloadGet<sFhCmdDepth>(payload, payloadBytes)
                           : sFhCmdDepth{};
        ApplyDepth(channel, c.depth, c.scheme);
        break;
    }
    case kCmdSnapShot: {
        sFrameHistorySnapShot request{};
        auto* afterChannel = reinterpret_cast<uint8_t*>(&request) + kChannelWord;
        uint32_t result = 1;
        if (payloadBytes >= kSnapShotAfterChannel) {
            std::memcpy(afterChannel, payload, kSnapShotAfterChannel);
            // Snapshots run only while the multi-pass output is idle, since both work with the
            // same descriptor. Otherwise result stays 1, which SnapShot returns to its caller as a
            // refusal.
            if (MultiPassState(channel) == kPassIdle) {
                result = SnapShotProcess(channel, request);
            } else {
                d.retain = request.retain != 0;
                d.bktag = request.bktag;
                d.selectionType = request.fstype;
                KFX_WARN("Previous capture in progress. Discard capture request!\n");
            }
        }
        std::memcpy(payload + offsetof(sFrameHistorySnapShot, result) - kChannelWord, &result,
                    sizeof result);
        break;
    }
    case kCmdGeneralProcessSessionStart: {
        auto c = PayloadGet<sFhCmdSessionStart>(payload, payloadBytes);
        uint32_t result = 0xFFFFFFFF;
        uint16_t session = kNoSession;
        size_t slot = 0;
        // Takes the lowest free slot, whose number becomes the session number. With slots 0 and 1
        // active, the next session is 2; if 0 is stopped, the one after that is 0 again. The table
        // is shared by the channels, so the command's channel plays no part.
        while (slot < kSessions && sessions[slot].active)
            ++slot;
        if (slot < kSessions) {
            sessions[slot] = {static_cast<eGeneralProcessingType>(c.type), true};
            session = static_cast<uint16_t>(slot);
            result = 0;
        } else {
            KFX_ERROR("%s: Maximum general process sessions reached!\n", Name());
        }
        if (payloadBytes >= sizeof c) {
            c.session = session;
            c.result = result;
            std::memcpy(payload, &c, sizeof c);
        }
        break;
    }
    case kCmdGeneralProcessSessionStop: {
        // A payload without a whole session number would read as zeros, and so as session 0. Using
        // kNoSession instead keeps such a command from stopping a session that it did not name.
        auto c = payloadBytes >= sizeof(sFhCmdSessionStop::session)
                     ? PayloadGet<sFhCmdSessionStop>(payload, payloadBytes)
                     : sFhCmdSessionStop{.session = kNoSession};
        const uint16_t session = c.session;
        uint32_t result = 0xFFFFFFFF;
        if (session < kSessions) {
            sessions[session].active = false;
            result = 0;
        } else {
            KFX_ERROR("%s: Invalid session ID!\n", Name());
        }
        // Counted after the stop, so the answer gives the sessions that remain. An invalid number
        // changes nothing and still gets the current count.
        uint16_t active = 0;
        for (const sSession& s : sessions)
            active = static_cast<uint16_t>(active + (s.active ? 1 : 0));
        if (payloadBytes >= sizeof c) {
            c.active = active;
            c.result = result;
            std::memcpy(payload, &c, sizeof c);
        }
        break;
    }
    case kCmdFlushCapturedFrames:
        historyQueue[channel]->FlushFrameHistory();
        break;
    case kCmdCaptureConfig:
        // A multi-pass output in progress keeps its mode until it is back in its idle state.
        d.requestedCaptureMode = static_cast<eFrameHistoryCaptureMode>(word());
        if (MultiPassState(channel) == kPassIdle)
            UpdateCaptureMode(d);
        break;
    case kCmdSuspendQueue: {
        // A nonzero value suspends storing and sets suspendHold, so that a still trigger can't end
        // the suspension. Zero lifts the hold. If the channel keeps its still settings, zero also
        // flushes the ring but leaves suspended as it is, and the next trigger may then clear it;
        // otherwise zero resumes storing at once.
        const int16_t value = PayloadGet<sFhCmdSuspend>(payload, payloadBytes).suspend;
        d.suspendHold = value != 0;
        if (value == 0 && (d.bktag & kKeepStillSettings) != 0)
            historyQueue[channel]->FlushFrameHistory();
        else
            d.suspended = value != 0;
        break;
    }
    case kCmdPtsRangeGet:
        // Position 0 is the oldest entry and Count() - 1 the newest; with one frame both times are
        // equal. An empty ring answers 0 for both, and Peek is not called.
        if (payloadBytes >= sizeof(sFhCmdPtsRange)) {
            CFrameHistoryRing& ring = *historyQueue[channel];
            const sFhCmdPtsRange range{
                .oldest = ring.Count() ? PtsOf(ring.Peek(0)) : 0,
                .newest = ring.Count() ? PtsOf(ring.Peek(ring.Count() - 1)) : 0};
            std::memcpy(payload, &range, sizeof range);
        }
        break;
    case kCmdLockLtm:
        d.ltmLocked = PayloadGet<sFhCmdFlag>(payload, payloadBytes).on != 0;
        break;
    case kCmdSlaveCameraProcessingConfig:
        d.slaveProcMode = static_cast<eFrameHistorySlaveCamProcMode>(word());
        break;
    case kCmdBracketingTuningSet: {
        // The payload holds a pointer, so a partly sent one must not be used; a short payload
        // counts as no table. The table is copied in full here, which means that the sender must
        // supply at least sizeof d.bracketingTuning bytes.
        const uint8_t* tuning = payloadBytes >= sizeof(sFhCmdTable)
                                    ? PayloadGet<sFhCmdTable>(payload, payloadBytes).table
                                    : nullptr;
        if (tuning)
            std::memcpy(d.bracketingTuning, tuning, sizeof d.bracketingTuning);
        break;
    }
    case kCmdPdeEnable:
        d.pdeEnable = PayloadGet<sFhCmdFlag>(payload, payloadBytes).on != 0;
        break;
    default:
        break;
    }
    return 0;
}

// Clears the latched tone buffers and the cached settings of the channels; the history rings are
// not touched here.
void CFrameHistory::Stopped() {
    for (size_t c = 0; c < kChannels; ++c)
        ClearCachedSetting(c);
}

// Stores the first four latched buffers with the frame number as the entry's data, replacing the
// previous entry in the one-deep ring. What was evicted comes back to this function, which has to
// release it.
void CFrameHistory::CacheSetting(size_t channel, uint32_t frameNumber) {
    CBuffer* slots[kHistorySlots] = {};
    for (size_t i = 0; i < 4; ++i)
        slots[i] = channelDescr[channel].cachedBuffers[i];
    const uint64_t frame = frameNumber;
    sFrameHistoryEvicted evicted;
    cachedSettingsQueue[channel]->PutFrameInFrameHistory(channel, slots, sizeof frame, &frame, true,
                                                         true, &evicted, nullptr);
    evicted.Release();
}

void CFrameHistory::ClearCachedSetting(size_t channel) {
    if (channel >= kChannels)
        return;
    ReleaseCached(channel);
    if (cachedSettingsQueue[channel])
        cachedSettingsQueue[channel]->FlushFrameHistory();
}

// Builds a frame from the host's request and sends it through the normal pipeline or, for split
// images, to the strip process. The request must name a started session, whose type decides the
// message layout. The image, description and companion buffers stay owned by BufferProcessor; only
// the metadata buffer is taken here.
void CFrameHistory::GeneralProcessing(size_t channel, size_t count, CBuffer** buffers) {
    constexpr size_t kImageSlot = 0, kDescriptionSlot = 1, kCompanionSlot = 2, kRequestSlot = 3;
    // The request and its description are the host's: read once, within their buffers.
    sReprocessRequest request{};
    // Slot 3 must exist, and that test also covers the lower slots, so the image, description and
    // companion can be indexed below without another look at count.
    CBuffer* record = count > kRequestSlot ? buffers[kRequestSlot] : nullptr;
    if (!record || !ReprocessRequestRead(BlockOf(record), &request)) {
        KFX_ERROR("%s: Invalid session ID!\n", Name());
        return;
    }
    // The session number comes from the host and is used as an index just below, so its range is
    // tested before the active flag is read.
    if (request.session >= kSessions) {
        KFX_ERROR("%s: Invalid session ID!\n", Name());
        return;
    }
    if (!sessions[request.session].active) {
        KFX_ERROR("%s: Session not started!\n", Name());
        return;
    }
    // Fills the settings cache for channels that have no entry yet, with frame number 0. Channels
    // with an entry keep it, so repeated requests do not replace cached settings.
    for (size_t c = 0; c < kChannels; ++c)
        if (cachedSettingsQueue[c]->Count() == 0)
            CacheSetting(c, 0);
    CBuffer* description = buffers[kDescriptionSlot];
    CBufferPool* pool = Pool(channelDescr[channel].metaPoolIndex);
    CBuffer* meta = pool ? pool->Get(0) : nullptr;
    if (!meta || meta->PlaneSize(0) < sizeof(sMetaData)) {
        KFX_ERROR("%s: Meta data buffer unavailable!\n", Name());
        Release(meta);
        return;
    }
    const sReprocessDescription described = ReprocessDescriptionRead(BlockOf(description));
    const eGeneralProcessingType type = sessions[request.session].type;
    // No cached entry carries the frame metadata of a camera to match the request with, so the
    // request takes the channel it came on and the defaults.
    auto* frameMeta = static_cast<sMetaData*>(meta->PlaneAddress(0));
    GenerateMetaData(request, described, type, static_cast<uint8_t>(channel), IspTimeCodeGet(),
                     frameMeta, Name(), DbgLevelGet());
    CSensorNoiseModels* models = CSensorNoiseModels::Provider();
    if (described.hasRaw && models) {
        // The model takes the host's third and fourth noise words the other way round.
        const uint32_t* w = described.raw.noise;
        // Host words a, b, c, d thus become the model a, b, d, c.
        const sSensorNoiseModel model{w[0], w[1], w[3], w[2]};
        models->SensorNoiseModelSet(static_cast<uint8_t>(channel), described.raw.sensorId, model, 0,
                                    true);
    }
    // The split-image forms carry the description with the frame, so the record may name it; a
    // frame sent whole holds no reference to it.
    if (type == kGeneralProcessSplitImage || type == kGeneralProcessSplitImagePair)
        frameMeta->history.sourceBuf = description;

    uint8_t block[sizeof(sFrameExtraInfo)] = {};
    // The block starts with three words: the reference frame, or 0 without settings, then the
    // request's frame fields and the channel's current register bank. The bank is read without
    // being flipped, so a reprocessed frame does not disturb the alternation of live frames.
    const uint32_t words[3] = {described.hasSettings ? described.settings.referenceFrame : 0,
                               request.frameFieldsWord, channelDescr[channel].registerBank};
    std::memcpy(block, words, sizeof words);
    block[kBlockKindAt] = static_cast<uint8_t>(eImageCaptureType::Regenerated);
    sMsg msg(sizeof block, block);
    switch (type) {
    case kGeneralProcessFrame:
        msg.Add(buffers[kImageSlot]);
        msg.Add(meta);
        msg.Add(buffers[kCompanionSlot]);
        // Pads the message to the full number of slots, since the preview output's receiver is
        // given the same slot layout as for a live capture.
        for (size_t i = 3; i < kHistorySlots; ++i)
            msg.Add(nullptr);
        Deliver(OutputIndex(channel, 0, kOutPreview), &msg.msg, 0);
        break;
    case kGeneralProcessSplitImage:
    case kGeneralProcessSplitImagePair:
        // The split-image forms go to the strip process. Their plane slots would name host
        // memory as buffers, which the firmware never takes from a request: they stay empty.
        msg.Add(buffers[kImageSlot]);
        // Positions differ by type: the single form sends image, null, description, metadata,
        // companion; the pair form has one more null before the description. Dropping a null would
        // shift the buffers behind it.
        msg.Add(nullptr);
        if (type == kGeneralProcessSplitImagePair)
            msg.Add(nullptr);
        msg.Add(description);
        msg.Add(meta);
        msg.Add(buffers[kCompanionSlot]);
        // The single split form waits until the strip process can take the message, while the pair
        // form and the whole frame do not wait.
        Deliver(OutputIndex(channel, 0, kOutStripProcess), &msg.msg,
                type == kGeneralProcessSplitImage ? kfx::os::kWaitForever : 0);
        break;
    default:
        break;
    }
    // Drops the reference taken from the pool, also for a type that sends nothing.
    Release(meta);
}

// Works out where each listed frame will be when its turn comes. With retain set, each position is
// simply the index. Without it, indexes 2, 3, 4 give positions 2, 0, 0: serving position 2 takes
// three frames off the front, so frame 3 is then the oldest, and after it frame 4. out must have
// room for num entries.
void ListedPositions(const uint8_t* frameIdx, size_t num, bool retain, sListedFrame* out) {
    size_t shift = num ? frameIdx[0] : 0;
    for (size_t i = 0; i < num; ++i) {
        out[i].keep = retain || (i + 1 < num && frameIdx[i] == frameIdx[i + 1]);
        // Serving a frame without keeping it removes it and every older one: the later indexes
        // move down by what was removed.
        out[i].position = frameIdx[i];
        if (!retain && i > 0 && frameIdx[i] != 0) {
            if (frameIdx[i] != frameIdx[i - 1])
                ++shift;
            out[i].position = frameIdx[i] >= shift ? frameIdx[i] - shift : 0;
        }
    }
}

// Serves a still request in one of two forms: rqtype 0 picks one run of frames by the selection
// type, anything else serves the listed indexes one by one. Returns 0 when the stills went out and
// 1 for an empty ring, an unsupported selection or a failed output. Runs only while the multi-pass
// output is idle; CmdProcessor checks that.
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
                // Selection 0 is the oldest frame, 1 the one nearest to the requested time and 2
                // the newest. With five stored frames, types 0 and 2 give indexes 0 and 4. Another
                // type leaves -1, which is answered as a refusal.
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
            // A num of 0, or one above the history's capacity, is served as a single frame.
            const size_t count = r.num == 0 || r.num > m_historyCapacity ? 1 : r.num;
            // The anchor is the first frame of the run, whose LTM and metadata MarkServed latches
            // for the stills. Index 4 with num 3 gives anchor 2, the same as the first position
            // FramesProcess works out.
            const size_t anchor =
                static_cast<size_t>(index) >= r.num ? static_cast<size_t>(index) - r.num + 1 : 0;
            result = FramesProcess(channel, static_cast<size_t>(index), anchor, count, r.mode, 0)
                         ? 0
                         : 1;
        }
    } else {
        const size_t num = r.num < kMaxListed ? r.num : kMaxListed;
        // Bracket indexes start at 0 for each listed request; StillOutput raises the counter as
        // the stills go out.
        d.bracketCounter = 0;
        sListedFrame listed[kMaxListed];
        ListedPositions(r.frameIdx, num, d.retain, listed);
        for (size_t i = 0; i < num; ++i) {
            KFX_LINE_IF(DbgLevelGet(), kTraceLevel, "", "-- frameIdx[%d]:%u frameType[%d]:%u\n",
                        static_cast<int>(i), r.frameIdx[i], static_cast<int>(i), r.frameType[i]);
            const size_t position = listed[i].position;
            // FramesProcess reads retain from the descriptor to decide whether to take frames out
            // of the ring, so each listed frame's own setting must be in place before the call.
            d.retain = listed[i].keep;
            d.requestIndex = r.frameIdx[i];
            const uint32_t frameType = r.frameType[i];
            bool sent = true;
            if (position < ring.Count()) {
                sent = FramesProcess(channel, position, 0, 1, r.mode, frameType);
            } else {
                KFX_WARN("request index %d is not available in the queue, Qsize is %zu\n",
                         static_cast<int>(r.frameIdx[i]), ring.Count());
                // An index past the stored frames is served with the newest frame instead. Only an
                // empty ring makes this entry fail, and the loop still goes on to the remaining
                // entries.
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
        // The index applies to listed stills alone; clearing it keeps later captures from
        // reporting a stale one in their host metadata.
        d.requestIndex = kNoRequestIndex;
    }
    if (!(d.bktag & kKeepStillSettings))
        ResetCaptureParams(channel);
    return result;
}

void CFrameHistory::ReleaseInternalBuffers(size_t channel) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    Release(d.stillMetaBuffer);
    Release(d.stillLtmBuffer);
    Release(d.hueMapBuffer);
}

// Ends a request's hold on the channel: the latched LTM and metadata references are dropped and
// retain, bktag and the bracket counter return to zero. A request whose bktag has
// kKeepStillSettings skips this at its end, so the latches stay for the captures that follow.
void CFrameHistory::ResetCaptureParams(size_t channel) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    Release(d.stillLtmBuffer);
    Release(d.stillMetaBuffer);
    d.bktag = 0;
    d.retain = false;
    d.bracketCounter = 0;
}

// Finds the stored frame nearest in time, assuming that timestamps rise from oldest to newest.
// With frames at 100, 133 and 166, a time of 140 gives index 1 (7 away against 26) and 150 gives
// index 2 (17 against 16). On a tie the later frame wins, a time before the first frame gives 0
// and one past the last gives the newest.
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

// Marks the stored metadata in place, so the marks stay with a frame that remains in the ring
// until the next serving overwrites them. Mode and type are cut to eight bits. A frame without
// whole metadata is left unmarked, and StillOutput refuses it later.
void CFrameHistory::MarkStill(sFrameDescriptor* entry, uint32_t mode, uint32_t frameType) {
    CBuffer* metaBuffer = CMsgQueue::Buffers(entry)[kHistoryMetaData];
    if (!metaBuffer || metaBuffer->PlaneSize(0) < sizeof(sMetaData))
        return;
    auto* meta = static_cast<sMetaData*>(metaBuffer->PlaneAddress(0));
    meta->stillCapture.bracketingMode = static_cast<uint8_t>(mode);
    meta->stillCapture.requestedFrameType = static_cast<uint8_t>(frameType);
    meta->processing.captureFrameType = static_cast<eCaptureFrameType>(frameType);
    meta->processing.stillSelected = 1;
    meta->history.fromFrameHistory = 1;
}

// Marks a frame that has been taken out of the ring. In a bracketed request, the first frame of
// the run also gives its LTM and metadata buffers to the descriptor, so that StillOutput can use
// one tone mapping for the whole run.
void CFrameHistory::MarkServed(size_t channel, sFrameDescriptor* entry, size_t position,
                               size_t anchor, uint32_t mode, uint32_t frameType, bool ownMarker) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    MarkStill(entry, mode, frameType);
    if (sMetaData* meta = MetaIn(entry)) {
        if (ownMarker)
            meta->syncWord.groupSize = 1;
        if (mode != kNoBracketing)
            meta->history.ltmReplace = 1;
    }
    if (position == anchor && mode != kNoBracketing) {
        CBuffer** slots = CMsgQueue::Buffers(entry);
        // The old latch is released before the new buffer is taken. The new one needs a reference
        // of its own because FramesProcess frees the entry, and with it the entry's reference,
        // right after the still has gone out.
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
}

// Sends count frames that end at index and returns true if each still sent was accepted. count
// must be at least 1. Without retain the frames leave the ring, together with the older ones
// before them; with retain they are only looked at and stay stored.
bool CFrameHistory::FramesProcess(size_t channel, size_t index, size_t anchor, size_t count,
                                  uint32_t mode, uint32_t frameType) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    CFrameHistoryRing& ring = *historyQueue[channel];
    if (ring.Count() == 0)
        return false;
    // Index 4 with count 3 gives positions 2 to 4. When there are too few older frames the run
    // starts at the oldest and reaches past index: index 1 with count 3 gives 0 to 2, and both
    // loops stop early if the ring holds less.
    size_t first = 0;
    size_t last = count - 1;
    if (index + 1 >= count) {
        first = index + 1 - count;
        last = index;
    }
    d.stillMarker = 1;
    bool sent = true;
    if (!d.retain) {
        // Entries can be taken only from the front, so the frames older than the run are removed
        // and freed unsent. For positions 2 to 4, frames 0 and 1 are lost and the ring then starts
        // at the former frame 5.
        for (size_t position = 0; position <= last; ++position) {
            sFrameDescriptor* entry = ring.TakeOldest();
            if (!entry)
                break;
            if (position < first) {
                ring.ReleaseOneFrame(entry);
                continue;
            }
            MarkServed(channel, entry, position, anchor, mode, frameType, true);
            // The frame left the ring: whether or not its still went out, its entry is freed.
            sent = CaptureProcess(channel, entry, frameType) && sent;
            ring.ReleaseOneFrame(entry);
        }
    } else {
        for (size_t position = first; position <= last && position < ring.Count(); ++position) {
            sFrameDescriptor* entry = ring.Peek(position);
            // A retained frame is marked without a bracket mode and latches nothing, so it goes
            // out with whatever LTM latch the channel already has.
            MarkStill(entry, kNoBracketing, frameType);
            sent = CaptureProcess(channel, entry, frameType) && sent;
        }
    }
    return sent;
}

// Sends a frame as a still without storing it in the ring, in the same steps as a triggered
// capture. The entry lives for this call only and is freed whether or not the still went out.
bool CFrameHistory::CaptureMessage(size_t outputChannel, size_t input, CBuffer** buffers,
                                   size_t extraBytes, void* extra, uint32_t frameType) {
    if (outputChannel >= kChannels || !buffers)
        return false;
    CBuffer* slots[kHistorySlots] = {};
    CBuffer* hostMeta = StoredSlots(outputChannel, buffers, slots);
    sFrameHistoryEvicted evicted;
    sFrameDescriptor* kept = nullptr;
    historyQueue[outputChannel]->PutFrameInFrameHistory(input, slots, extraBytes, extra, false,
                                                        false, &evicted, &kept);
    evicted.Release();
    Release(hostMeta);
    if (!kept)
        return false;
    const bool sent = CaptureProcess(outputChannel, kept, frameType);
    historyQueue[outputChannel]->ReleaseOneFrame(kept);
    return sent;
}

// Picks the host-metadata block that goes into the stored frame and returns it with a reference
// for the caller to release. Returns null without a source block or a pool. A block from the pool
// is filled as fresh; the capture's alternate block is filled without that mark, and the capture's
// own block is kept as it is.
CBuffer* CFrameHistory::StoredHostMeta(size_t channel, const sMetaData& meta, CBuffer** buffers) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    CBufferPool* pool = Pool(channelDescr[channel].hostMetaPoolIndex);
    if (!buffers[2] || !pool)
        return nullptr;
    CBuffer* target = nullptr;
    bool fresh = false;
    if (!buffers[3]) {
        target = pool->Get(0);
        fresh = true;
    } else {
        // The capture's alternate block, or for a multi-frame capture that keeps its own, the
        // capture's block itself.
        target = meta.stillCapture.multiFrame && d.stillAltHostMeta == 1 ? buffers[2] : buffers[3];
        target->Retain();
    }
    if (!target)
        return nullptr;
    if (target != buffers[2])
        GenerateHostMetaData(meta, BlockOf(target), BlockOf(buffers[2]),
                             {.stillMarker = d.stillMarker, .fresh = fresh});
    return target;
}

// Makes a separate block for one still out of the stored frame's, so that what StillOutput writes
// into it does not reach the stored one. The caller owns the returned reference; null means that
// the pool was empty or absent.
CBuffer* CFrameHistory::FreshHostMeta(size_t channel, const sMetaData& meta, CBuffer* source,
                                      int frame) {
    CBufferPool* pool = Pool(channelDescr[channel].hostMetaPoolIndex);
    CBuffer* block = pool ? pool->Get(0) : nullptr;
    if (!block) {
        KFX_ERROR("ch=%d,frame=%d: Host Meta data buffer unavailable!\n", static_cast<int>(channel),
                  frame);
        return nullptr;
    }
    GenerateHostMetaData(meta, BlockOf(block), BlockOf(source),
                         {.stillMarker = channelDescr[channel].stillMarker, .fresh = true});
    return block;
}

// Works out from the frame's metadata and the channel's mode which outputs the still needs, and
// sends them in turn. A failed pass does not stop the ones after it, but the result is then false.
// Without whole metadata StillOutput logs the problem and returns -1, so the result is false too.
bool CFrameHistory::CaptureProcess(size_t channel, sFrameDescriptor* entry, uint32_t frameType) {
    ChFrameHistoryDescr& d = channelDescr[channel];
    sMetaData* meta = MetaIn(entry);
    if (!meta)
        return StillOutput(channel, entry, 1, frameType) == 0;
    const sStillCaptureMetaData& c = meta->stillCapture;
    const sStillPassInput in{
        .still = c.still != 0,
        .enqueue = c.enqueue != 0,
        .captureKind = c.captureKind,
        .bracketingMode = c.bracketingMode,
        .exposureBiasNegative = static_cast<int16_t>(meta->ae.exposureBias) < 0,
        .analysisStream = meta->visionMode == 1 || meta->visionMode == 2,
        .dualExposureMarker = meta->ae.sifrOption,
        .sifrEnabled = meta->sifrPresent,
        .captureMode = d.captureMode,
        .captureAltPass = d.captureAltPass,
        .frameType = frameType,
    };
    const sStillPasses passes = StillPassesFor(in);
    if (passes.markRoute)
        meta->syncWord.groupSize = 1;
    bool sent = true;
    const bool retain = d.retain;
    for (size_t i = 0; i < passes.count; ++i) {
        const sStillPass& pass = passes.pass[i];
        // StillOutput reads retain from the descriptor, so a pass that must keep the frame sets it
        // just for its own call. Restoring the saved value also undoes any change that StillOutput
        // made to it.
        d.retain = retain || pass.forceRetain;
        sent = StillOutput(channel, entry, pass.descriptor, pass.frameType) == 0 && sent;
        d.retain = retain;
    }
    return sent;
}

// Lets the bracket tuning table change a pass descriptor. The first table byte is the number of
// bracket entries, and 0 means no tuning, which returns the descriptor unchanged. The exposure
// bias is read as a signed 16-bit value, so 0xFFF6 counts as -10 and therefore as negative.
uint32_t CFrameHistory::SetMultiPassPerBracket(ChFrameHistoryDescr& d, const sMetaData& meta,
                                               uint32_t descriptor) {
    const uint8_t count = d.bracketingTuning[0];
    const uint8_t bm = meta.stillCapture.bracketingMode;
    // A vision frame's passes are not the bracket's.
    if (meta.visionMode == 1 || meta.visionMode == 2 || count == 0 ||
        !(bm == 15 || bm == 16 || bm == 17 || meta.stillCapture.still))
        return descriptor;
    bool beyond = false;
    const uint32_t index = meta.stillCapture.bracketIndex;
    descriptor =
        BracketPassType(d.bracketingTuning, index, static_cast<int16_t>(meta.ae.exposureBias) < 0,
                        descriptor, &beyond);
    if (beyond)
        KFX_WARN("uBracketingCount[%d] smaller total tuning bracketing count[%d]!!!",
                 static_cast<int>(index), static_cast<int>(count));
    return descriptor;
}

// Builds one still from a stored entry and sends it on the preview output. It returns 0 when the
// message was accepted, and -1 when a buffer was missing or delivery failed. The entry stays the
// caller's; the metadata copy and any new host-metadata block are released here on each way out.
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
    CBufferPool* pool = Pool(channelDescr[channel].metaPoolIndex);
    CBuffer* still = pool ? pool->Get(0) : nullptr;
    if (!still || !source || still->PlaneSize(0) < sizeof(sMetaData) ||
        slots[kHistoryMetaData]->PlaneSize(0) < sizeof(sMetaData)) {
        KFX_ERROR("ch=%d,frame=%d Meta data buffer unavailable!\n", static_cast<int>(channel),
                  frame);
        Release(still);
        return -1;
    }
    auto* meta = static_cast<sMetaData*>(still->PlaneAddress(0));
    // The still's marks are made on a copy, because the same entry may be sent again as a second
    // output or served again from the ring.
    std::memcpy(meta, source, sizeof *meta);
    sStillCaptureMetaData& c = meta->stillCapture;
    // Bracket index: counted over the stills of one request while a bracket tuning is set.
    if (d.bracketingTuning[0] != 0 &&
        (c.still || c.sequence || c.multiFrame || (d.bktag & kPassSecondOutput)))
        c.bracketIndex = static_cast<uint8_t>(d.bracketCounter++);
    else
        c.bracketIndex = 0;
    // Must follow the bracket index set just above, since that index selects the entry in the
    // tuning table.
    passInfo = SetMultiPassPerBracket(d, *meta, passInfo);
    // The host metadata that goes with the still: the stored frame's, or for a second output and
    // a frame kept in the ring, a new block made from it.
    CBuffer* src = slots[kHistoryHostMeta];
    CBuffer* fresh = nullptr;
    const auto newBlock = [&]() -> bool {
        fresh = FreshHostMeta(channel, *meta, src, frame);
        return fresh != nullptr;
    };
    if (c.still) {
        d.requestIndex = kNoRequestIndex;
        c.secondOutput = (passInfo & kPassSecondOutput) ? 1 : 0;
        // The second output's block is made from the frame's focus metadata too, which the lens
        // controller may still be writing: its event is waited for two ticks at most.
        if (c.secondOutput && meta->lensDoneSignal &&
            kfx::os::SemaphoreWait(static_cast<kfx::os::SemaphoreId>(meta->lensDoneSignal),
                                   kAfMetaWaitTicks) != 0)
            KFX_ERROR("%s: %s: ch %u Timeout (2ms) waiting for AF meta", Name(), "StillOutput",
                      static_cast<unsigned>(channel));
        // A second output can't share the first one's block, so without a new block the still is
        // given up rather than sent with the wrong data.
        if (c.secondOutput && !newBlock()) {
            Release(still);
            return -1;
        }
    } else if (c.sequence || c.multiFrame) {
        d.requestIndex = kNoRequestIndex;
    } else if (d.retain) {
        meta->syncWord.groupSize = d.stillMarker & 0xF;
    }
    // A retained frame stays in the ring and may be sent again, so it gets its own block unless
    // the second output has already made one. The frame types compared here are those before the
    // SIFR fallback below.
    if (!fresh && d.retain &&
        (!CaptureTrigger(c) || (frameType == 0 && c.requestedFrameType == 2)) && !newBlock()) {
        Release(still);
        return -1;
    }
    CBuffer* hostMeta = fresh ? fresh : src;
    // Must come before the type is written to the metadata and the host block, so that both name
    // the frame that is really sent.
    if (frameType == 1 && !meta->sifrPresent) {
        KFX_WARN(
            "Request capture frame type is sifr but sifr is off, send the main frame for capture "
            "instead\n");
        frameType = 0;
    }
    meta->processing.captureFrameType = static_cast<eCaptureFrameType>(frameType);
    // A SIFR still describes the second exposure: the frame's and the block's exposure are its.
    if (frameType == 1 && HostMetaSifrExposureSet(BlockOf(hostMeta))) {
        meta->ae.exposureUs = meta->ae.sifrExposureUs;
        meta->ae.analogGain = meta->ae.sifrAnalogGain;
        meta->ae.sensorDigitalGain = meta->ae.sifrSensorDigitalGain;
        meta->ae.digitalGain = meta->ae.sifrDigitalGain;
    }
    std::memcpy(&meta->processing.passInfo, &passInfo, sizeof passInfo);
    meta->processing.stillSelected = 1;
    meta->history.fromFrameHistory = 1;
    uint32_t route = 0;
    // Copied after groupSize has received its final value, so the host block carries the same
    // route word as the still's metadata.
    std::memcpy(&route, &meta->syncWord, sizeof route);
    HostMetaStillInputSet(BlockOf(hostMeta), static_cast<uint8_t>(frameType), route,
                          static_cast<uint8_t>(d.requestIndex));

    uint8_t block[CFrameHistoryRing::kMaxData] = {};
    uint64_t blockBytes = 0;
    // The entry records how long its data block was. The length is capped at the local array's
    // size and then also used as the message's length, so a block stored short goes out short.
    std::memcpy(&blockBytes, reinterpret_cast<const uint8_t*>(entry) + CMsgQueue::kExtraLengthAt,
                sizeof blockBytes);
    if (blockBytes > sizeof block)
        blockBytes = sizeof block;
    std::memcpy(block, CMsgQueue::Extra(entry), blockBytes);
    // A still whose capture kind sends it twice is sent again only by its second output.
    const bool again =
        c.still && (c.captureKind == 1 || (c.captureKind == 2 && c.enqueue)) && c.secondOutput == 0;
    // Example: capture kind 1 has two outputs. On the first, secondOutput is 0, so the still
    // counts as resent, the retain flag goes out and the channel still owes a still. On the
    // second, secondOutput is 1 and both conditions are off. A retained frame that is no still of
    // its own counts as resent as well.
    const bool resent = again || (!c.still && d.retain);
    // A sequence replaces its LTM when its request asked for a second output.
    const bool ltmReplaced =
        c.sequence ? (d.bktag & kPassSecondOutput) != 0 : meta->history.ltmReplace != 0;
    // The fields below are written only if the stored block reaches as far as the flag byte; a
    // shorter one goes out as it was stored.
    if (blockBytes >= kStillFlagsAt + 1) {
        if (d.bankOpMode == 1)
            d.registerBank ^= 1;
        else
            d.registerBank = 0;
        std::memcpy(block + kBlockBankAt, &d.registerBank, sizeof d.registerBank);
        // The capture's semaphores were signalled for its own frame; a still names none.
        std::memset(block + kBlockSignalsAt, 0, kBlockSignalsBytes);
        block[kBlockCaptureModeAt] = static_cast<uint8_t>(d.captureMode);
        block[kBlockStillMaskAt] = static_cast<uint8_t>(stillChannelMaskLatch);
        // A multi-frame capture that keeps the capture's own host metadata goes out as a
        // preview-kind frame.
        block[kBlockKindAt] = static_cast<uint8_t>(c.multiFrame && d.stillAltHostMeta == 1
                                                       ? eImageCaptureType::Preview
                                                       : eImageCaptureType::Still);
        // The four flags owned by the history are cleared first, so none is inherited from the
        // capture. Of the hue-map and defer flags exactly one is set, depending on whether the
        // stored frame has a hue map.
        block[kStillFlagsAt] = static_cast<uint8_t>(
            (block[kStillFlagsAt] & ~kStillFlagsOwn) | (resent ? kFrameFlagRetain : 0) |
            (ltmReplaced ? kFrameFlagReplacedLTM : 0) |
            (slots[kHistoryHueMap] ? kFrameFlagHueMap : kFrameFlagDefer));
    }
    // Uses the LTM data of the run's first frame in place of this frame's own, so the metadata
    // agrees with the latched LTM buffer sent below. Without a latched frame the still keeps its
    // own values.
    if (ltmReplaced && d.stillMetaBuffer) {
        const sMetaData* latched = MetaOf(d.stillMetaBuffer);
        if (latched && d.stillMetaBuffer->PlaneSize(0) >= sizeof(sMetaData))
            meta->ltm = latched->ltm;
        if (auto* awb = HostSectionGet<sCIspMetaDataSharedAWB>(BlockOf(hostMeta)))
            awb->state = 1;
    }
    KFX_LINE_IF(DbgLevelGet(), kTraceLevel, "",
                "TM Output: frame=%d ch=%ld retain %d repLTMBuf %d tag 0x%x %x HM %d FT %d sifr "
                "%d %d %d %d mask %x\n",
                frame, static_cast<long>(channel), d.retain ? 1 : 0, meta->history.ltmReplace,
                d.bktag, passInfo, hostMeta ? 1 : 0, static_cast<int>(frameType),
                meta->sifrPresent ? 1 : 0, slots[kHistorySifr] ? 1 : 0, c.still, c.sequence,
                stillChannelMask);
    if (!hostMeta)
        KFX_WARN("ch=%zu,frame=%d:hostMeta buf unavailable for still capture.", channel, frame);
    sMsg msg(blockBytes, block);
    // The first slot is the image to process: the SIFR buffer for a frame type other than 0 if one
    // was stored, else the raw image. The raw image goes out again in the seventh slot in either
    // case.
    msg.Add(frameType != 0 && slots[kHistorySifr] ? slots[kHistorySifr] : slots[kHistoryRawImage]);
    msg.Add(still);
    msg.Add(hostMeta);
    msg.Add(slots[kHistoryHueMap]);
    msg.Add(slots[kHistoryCompanion4]);
    msg.Add(slots[5]);
    msg.Add(slots[kHistoryRawImage]);
    msg.Add(slots[kHistoryCompanion7]);
    // The LTM comes from the descriptor's latch, not from the entry's own LTM slot, and is null
    // when nothing was latched.
    msg.Add(d.stillLtmBuffer);
    msg.Add(slots[kHistoryCompanion9]);
    const int rc = Deliver(OutputIndex(channel, 0, kOutPreview), &msg.msg, 0) == 0 ? 0 : -1;
    // The channel owes no more stills once its sequence or its still is through.
    const uint32_t bit = 1u << channel;
    // The channel is finished after the last frame of a sequence or after a still's final output,
    // and this applies even if the delivery failed. A sequence that kept the request's settings
    // gives them up here, because SnapShotProcess did not reset them.
    if ((c.sequence && c.lastOfSequence) || (c.still && !resent)) {
        if (c.sequence && (d.bktag & kKeepStillSettings)) {
            Release(d.stillLtmBuffer);
            Release(d.stillMetaBuffer);
            d.bktag = 0;
            d.retain = false;
        }
        stillChannelMask &= ~bit;
        d.bracketCounter = 0;
        d.stillAltHostMeta = 0;
        // The latch goes out in each still's block and keeps its value until the last channel is
        // done. With channels 0 and 2 pending the mask is 5: finishing channel 0 leaves 4 in the
        // mask and the latch as it was, and finishing channel 2 clears both.
        if (stillChannelMask == 0)
            stillChannelMaskLatch = 0;
    }
    Release(fresh);
    Release(still);
    return rc;
}

// A channel without a state machine counts as idle, so snapshots and mode changes work there
// without further checks.
int CFrameHistory::MultiPassState(size_t channel) const {
    if (channel >= kChannels || !multiPassFsm[channel] || !CFSM::instance)
        return kPassIdle;
    return CFSM::instance->Get(multiPassFsm[channel]);
}

// Applies the requested mode. It is called by the command handler when the output is idle and by
// the idle state's entry action, so the pass count can't change in the middle of a frame's passes.
// A mode not named here leaves passCount unchanged.
void CFrameHistory::UpdateCaptureMode(ChFrameHistoryDescr& d) {
    if (d.requestedCaptureMode == d.captureMode)
        return;
    d.captureMode = d.requestedCaptureMode;
    if (d.captureMode == kCaptureModeSinglePass || d.captureMode == kCaptureModeSinglePassAlt)
        d.passCount = 1;
    else if (d.captureMode == kCaptureModeMultiPass)
        d.passCount = PassCountFor(1);
}

// On true the entry belongs to the state machine, and FSMChMultiPassInit frees it when the passes
// are done. On false nothing was taken and the caller still has to release it.
bool CFrameHistory::MultiPassStart(size_t channel, sFrameDescriptor* entry) {
    if (channel >= kChannels || !entry || MultiPassState(channel) != kPassIdle ||
        !multiPassFsm[channel])
        return false;
    // Set before the start event is posted, because the output action reads the frame from the
    // descriptor.
    channelDescr[channel].multiPassFrame = entry;
    CFSM::instance->Post(multiPassFsm[channel], kEvPassStart);
    return true;
}

// Releases one held pass. In any state but waiting the call does nothing, so an early or extra
// call is not remembered.
void CFrameHistory::MultiPassNext(size_t channel) {
    if (MultiPassState(channel) == kPassWaiting)
        CFSM::instance->Post(multiPassFsm[channel], kEvPassNext);
}

// Entry action of the idle state. It applies a mode change that came in during the passes, frees
// the finished frame and clears the pass index and stop request for the next start.
int CFrameHistory::FSMChMultiPassInit(void* context, int) {
    auto& d = *static_cast<ChFrameHistoryDescr*>(context);
    d.owner->UpdateCaptureMode(d);
    // The frame whose passes are all out goes back to the pool.
    if (d.multiPassFrame)
        d.owner->historyQueue[d.channel]->ReleaseOneFrame(d.multiPassFrame);
    d.multiPassFrame = nullptr;
    d.passIndex = 0;
    d.stopRequested = false;
    return 0;
}

// Entry action of the output state: sends one pass and posts the event that picks the next state.
// With three passes and holding on, passes 0 and 1 each end in a hold that MultiPassNext lifts,
// and pass 2 raises passIndex to 3 and posts done. Sequences and multi-frame captures go on
// without holding.
int CFrameHistory::FSMChMultiPassOutput(void* context, int) {
    auto& d = *static_cast<ChFrameHistoryDescr*>(context);
    CFrameHistory& self = *d.owner;
    const uint32_t descriptor = MultiPassDescriptor(d.passCount, d.passIndex, d.captureMode);
    if (d.multiPassFrame)
        self.StillOutput(d.channel, d.multiPassFrame, descriptor, 0);
    d.lastHoldBetweenPasses = d.holdBetweenPasses;
    ++d.passIndex;
    const sMetaData* meta = d.multiPassFrame ? MetaIn(d.multiPassFrame) : nullptr;
    const bool sequence = meta && (meta->stillCapture.sequence || meta->stillCapture.multiFrame);
    int event = kEvPassNext;
    if (d.passIndex >= d.passCount)
        event = kEvPassDone;
    else if (!d.holdBetweenPasses || d.stopRequested)
        event = kEvPassNext;
    else if (!sequence)
        event = kEvPassHold;
    CFSM::instance->Post(self.multiPassFsm[d.channel], event);
    return 0;
}

int CFrameHistory::EnqueueFrameEnable(size_t channel, bool enable, bool group) {
    const sFhCmdFlag payload{.on = enable, .group = group};
    return Post(channel, kCmdEnqueueFrameEnable, &payload, sizeof payload, nullptr, 0);
}

// Sends only the pointer. The handler copies the table while the command runs, so it must stay
// valid until this returns.
int CFrameHistory::BracketingTuningSet(size_t channel, const uint8_t* tuning) {
    const sFhCmdTable payload{tuning};
    return Post(channel, kCmdBracketingTuningSet, &payload, sizeof payload, nullptr, 0);
}

// Sends one command and waits for it without a time limit. The payload is placed behind the
// channel word, and the answer is read back from the same place. The reply is left untouched if
// the command fails, and it may be the same memory as the payload, which has been copied by then.
// Both sizes must fit in the command's parameters behind the channel word.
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

// Sessions belong to the filter and not to a channel, so channel 0 is used just to pass the
// channel check. Returns 0 on success. If the table is full the command itself still succeeds, and
// the result is 0xFFFFFFFF with kNoSession as the session.
uint32_t CFrameHistory::GeneralProcessSessionStart(uint32_t type, uint16_t* session) {
    const uint32_t failed = 0xFFFFFFFF;
    sFhCmdSessionStart payload{.type = type, .session = kNoSession, .result = failed};
    if (Post(0, kCmdGeneralProcessSessionStart, &payload, sizeof payload, &payload,
             sizeof payload) != 0)
        return failed;
    if (session)
        *session = payload.session;
    return payload.result;
}

// active receives the number of sessions still open, also when the session number was invalid; it
// is left alone if the command could not be sent.
uint32_t CFrameHistory::GeneralProcessSessionStop(uint16_t session, uint16_t* active) {
    const uint32_t failed = 0xFFFFFFFF;
    sFhCmdSessionStop payload{.session = session, .active = 0, .result = failed};
    if (Post(0, kCmdGeneralProcessSessionStop, &payload, sizeof payload, &payload,
             sizeof payload) != 0)
        return failed;
    if (active)
        *active = payload.active;
    return payload.result;
}

int CFrameHistory::PropertyWrite(size_t channel, uint32_t property, uint32_t value) {
    const sFhCmdProperty payload{property, value};
    return Post(channel, kCmdPropertyWrite, &payload, sizeof payload, nullptr, 0);
}

// The caller's value is sent along as the starting answer, so a property that can't be read back
// leaves it unchanged. The return code tells only whether the command went through, not whether
// the property was known.
int CFrameHistory::PropertyRead(size_t channel, uint32_t property, uint32_t* value) {
    sFhCmdProperty payload{property, value ? *value : 0};
    const int rc =
        Post(channel, kCmdPropertyRead, &payload, sizeof payload, &payload, sizeof payload);
    if (rc == 0 && value)
        *value = payload.value;
    return rc;
}

int CFrameHistory::RegisterBankOpModeSet(size_t channel, uint32_t mode) {
    const sFhCmdWord payload{mode};
    return Post(channel, kCmdRegisterBankOpModeSet, &payload, sizeof payload, nullptr, 0);
}

int CFrameHistory::DepthSet(size_t channel, uint16_t depth, uint16_t scheme) {
    const sFhCmdDepth payload{depth, scheme};
    return Post(channel, kCmdDepthSet, &payload, sizeof payload, nullptr, 0);
}

// Works on a copy, so the caller's request is not changed by the answer. Returns 0 when the stills
// were sent and 1 for a null request, a failed command or a refused capture.
uint32_t CFrameHistory::SnapShot(size_t channel, const sFrameHistorySnapShot* request) {
    if (!request)
        return 1;
    sFrameHistorySnapShot frame = *request;
    frame.posted = 1;
    frame.result = 1;  // refused unless answered
    uint8_t* after = reinterpret_cast<uint8_t*>(&frame) + kChannelWord;
    // Payload and reply are the same bytes of the copy, so the whole record comes back and the
    // result is read from its own field.
    if (Post(channel, kCmdSnapShot, after, kSnapShotAfterChannel, after, kSnapShotAfterChannel) !=
        0)
        return 1;
    return frame.result;
}

// A new mode takes effect at once if the multi-pass output is idle, otherwise when the passes in
// progress have finished.
int CFrameHistory::CaptureConfig(size_t channel, uint32_t mode) {
    const sFhCmdWord payload{mode};
    return Post(channel, kCmdCaptureConfig, &payload, sizeof payload, nullptr, 0);
}

int CFrameHistory::SlaveCameraProcessingConfig(size_t channel, uint32_t mode) {
    const sFhCmdWord payload{mode};
    return Post(channel, kCmdSlaveCameraProcessingConfig, &payload, sizeof payload, nullptr, 0);
}

int CFrameHistory::FlushCapturedFrames(size_t channel) {
    return Post(channel, kCmdFlushCapturedFrames, nullptr, 0, nullptr, 0);
}

int CFrameHistory::LockLTM(size_t channel, bool locked) {
    const sFhCmdFlag payload{.on = locked};
    // Sends just the on byte; the handler fills the rest of the record with zeros.
    return Post(channel, kCmdLockLtm, &payload, sizeof payload.on, nullptr, 0);
}

int CFrameHistory::PDEEnable(size_t channel, bool enable, bool) {
    const sFhCmdFlag payload{.on = enable};
    return Post(channel, kCmdPdeEnable, &payload, sizeof payload, nullptr, 0);
}

int CFrameHistory::SuspendQueue(size_t channel, uint16_t suspend) {
    const sFhCmdSuspend payload{static_cast<int16_t>(suspend)};
    return Post(channel, kCmdSuspendQueue, &payload, sizeof payload, nullptr, 0);
}

// Either pointer may be null if that end is not wanted. Both receive 0 for an empty ring, and
// neither is written if the command fails.
int CFrameHistory::PTSRangeGet(size_t channel, uint64_t* oldest, uint64_t* newest) {
    sFhCmdPtsRange range{};
    const int rc = Post(channel, kCmdPtsRangeGet, &range, sizeof range, &range, sizeof range);
    if (rc == 0) {
        if (oldest)
            *oldest = range.oldest;
        if (newest)
            *newest = range.newest;
    }
    return rc;
}
