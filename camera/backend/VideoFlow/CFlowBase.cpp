/*
 * Runs the common part of a camera flow: a state machine per channel, the commands that drive it,
 * the intake of frames and the hand-over of finished pairs to the sync output. Public calls pack
 * their arguments into a command and wait for its answer; CmdProcessor unpacks it, checks the
 * channel's state and calls the matching Cmd method. Frames enter through BufferProcessor, wait in
 * the channel's inFrameQ and are turned into engine jobs by PrepareIspEngJob; completions come
 * back through IspEngineCallback as job-done messages. A channel must be set up, then started,
 * before its frames are taken, and stopped before it can exit.
 */
#include "camera/backend/VideoFlow/CFlowBase.h"

#include "camera/backend/VideoFlow/FennelDmaSteps.h"
#include "camera/backend/VideoFlow/flow_command_records.h"

#include <algorithm>
#include <cstring>

#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/backend/VideoFlow/preview_decimation.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

// One permitted step: in `state`, `event` leads to `next`.
struct sTransition {
    CFlowBase::eState state;
    CFlowBase::eEvent event;
    CFlowBase::eState next;
};

// A pair that is not listed changes nothing, so a late or repeated event is harmless. kStopping
// has no entry for kEvFlowStopped: a channel that still waits for its jobs leaves that state by
// kEvLastJobDone or kEvEngineTimeout.
constexpr sTransition mFSMDefinition[] = {
    {CFlowBase::kIdle, CFlowBase::kEvStarted, CFlowBase::kReady},
    {CFlowBase::kReady, CFlowBase::kEvFlowSetUp, CFlowBase::kConfigured},
    {CFlowBase::kReady, CFlowBase::kEvStopped, CFlowBase::kIdle},
    {CFlowBase::kConfigured, CFlowBase::kEvFlowStarted, CFlowBase::kRunning},
    {CFlowBase::kConfigured, CFlowBase::kEvFlowExited, CFlowBase::kReady},
    {CFlowBase::kConfigured, CFlowBase::kEvFlowStopped, CFlowBase::kConfigured},
    {CFlowBase::kRunning, CFlowBase::kEvStopWithJobsPending, CFlowBase::kStopping},
    {CFlowBase::kRunning, CFlowBase::kEvFlowStopped, CFlowBase::kConfigured},
    {CFlowBase::kStopping, CFlowBase::kEvLastJobDone, CFlowBase::kConfigured},
    {CFlowBase::kStopping, CFlowBase::kEvEngineTimeout, CFlowBase::kConfigured},
};

// Each command's parameters begin with the channel number, and its payload starts this many bytes
// in.
constexpr size_t kChannelWord = kFlowCmdChannelWord;

// A payload as the sender filled it, the rest zero.
template <typename Record>
Record PayloadGet(const uint8_t* payload, size_t bytes) {
    // Copying at most sizeof(Record) lets a shorter payload through with its missing fields at
    // zero, so callers that need a field check the size first. The copy also frees the payload
    // from alignment demands.
    Record r{};
    std::memcpy(&r, payload, std::min(bytes, sizeof(Record)));
    return r;
}

// The payload of a start or update: the request, the pass and step, the caller's algorithm data
// (read in place, as the caller waits) and, for an update, the in/out word.
struct sStartPayload {
    int16_t tag;
    uint16_t passIndex;
    int16_t stepIndex;
    const sFlowBaseAlgDataInfo* algData;
    // Going in, a non-zero value tells an update to change nothing; coming back, it holds the
    // channel's sequence number.
    uint32_t inOut;
};

}  // namespace

// Gives the seven separate buffer members an index, so that taking and clearing them can run in a
// loop. The result points at the member itself, which callers overwrite; an index past the end
// gives null.
CBuffer** sFlowBaseAlgDataInfo::Buffer(size_t k) {
    CBuffer** all[kBuffers] = {&bayerPixBuffer, &clrPixBuffer,   &meshBuffer,    &bayerPix2Buffer,
                               &clrAuxBuffer,   &rsclAuxBuffer0, &rsclAuxBuffer1};
    return k < kBuffers ? all[k] : nullptr;
}

// Replaces the algorithm data in force with a caller's, holding one reference on each buffer kept.
// The caller's record is copied first and left untouched, and its plain fields all take effect,
// even where its buffers are null.
void CFlowBase::TakeAlgData(sFlowBaseAlgDataInfo& to, const sFlowBaseAlgDataInfo& from) {
    sFlowBaseAlgDataInfo given = from;
    for (size_t k = 0; k < sFlowBaseAlgDataInfo::kBuffers; ++k) {
        CBuffer* incoming = *given.Buffer(k);
        CBuffer*& kept = *to.Buffer(k);
        if (!incoming) {
            // A buffer that is not given keeps the one in force.
            *given.Buffer(k) = kept;
            continue;
        }
        // Retain comes before release because both may be the same buffer: with one reference left
        // the count goes 1, 2, 1, whereas releasing first would take it to 0 and free a buffer
        // still in use.
        incoming->Retain();
        if (kept)
            kept->Release();
        kept = nullptr;
    }
    // `given` now holds the new buffers and the old ones carried over, so a plain assignment keeps
    // the references right.
    to = given;
}

// Gives up the references that TakeAlgData took and forgets the frame tags, so that the next start
// does not inherit buffers from this one.
void CFlowBase::ClearAlgData(sChannelInfoBase* info) {
    for (int16_t& tag : info->frameTag)
        tag = kNoFrameTag;
    info->lastFrameTag = kNoFrameTag;
    for (size_t k = 0; k < sFlowBaseAlgDataInfo::kBuffers; ++k)
        if (CBuffer*& b = *info->algData.Buffer(k)) {
            b->Release();
            b = nullptr;
        }
    info->algData = sFlowBaseAlgDataInfo{};
}

// Sets up what the channels share: entry pools for their queues, job records and the sync queues.
// The per-channel records are added later by InitChannelInfoBase.
CFlowBase::CFlowBase(const char* name, CObject* parent, int priority, size_t channels)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, kInputsPerChannel,
                   kOutputsPerChannel, kPoolsPerChannel),
      m_channels(channels) {
    // A second flow's drops are told only at a high level: the first one's are enough.
    dropLogLevel =
        static_cast<uint16_t>(msFlowCnt != 0 ? kDropLogLevelOfLaterFlows : DbgLevelGet());
    dbgLevelA = dbgLevelB = dbgLevelC = static_cast<uint32_t>(DbgLevelGet());
    // Four bits, because a job's id carries the flow in its top four bits and IspEngineCallback
    // compares the two. The index of a seventeenth flow wraps to 0.
    flowIndex = msFlowCnt++ & 0xF;
    // The parentheses zero the table; a null entry marks a channel that is not initialised, which
    // the methods here test before use.
    channelInfo = new sChannelInfoBase*[channels]();
    // One pool serves the frame queues of all channels, with kQueueDepth entries for each, so a
    // full queue on one channel does not starve another. An entry has room for the queue's own
    // part and the frame record behind it.
    inFrameEntryPool = new CPool(static_cast<int>(channels * kQueueDepth),
                                 CMsgQueue::kExtraAt + sizeof(sInFrameRecord), 8);
    syncInEntryPool = new CPool(static_cast<int>(channels * kQueueDepth),
                                CMsgQueue::kExtraAt + sizeof(sFrameExtraInfo), 8);
    jobRecPool = new CPool(static_cast<int>(channels * kQueueDepth), sizeof(sIspJobRecord),
                           alignof(sIspJobRecord));
    syncBufferPool = new CPool(static_cast<int>(channels * kSyncRecords), sizeof(sSyncRecord),
                               alignof(sSyncRecord));
    syncQ = new CFifo(channels * kSyncQueueDepth);
    inSyncQ = new CMsgQueue(syncInEntryPool, this, kQueueDepth);
    ShowCmdSendWarnMsg(false);
}

// Queued sync material still holds buffer references, so both queues are emptied first. Records go
// back before their pools are deleted, and the queues go before the pools that feed them. The
// table of channel records is freed, but not the records it points to.
CFlowBase::~CFlowBase() {
    while (auto* record = static_cast<sSyncRecord*>(syncQ->Get())) {
        ReleaseSyncBuffers(record);
        syncBufferPool->Return(record);
    }
    while (CMsgQueue::sEntry* entry = inSyncQ->Get(nullptr)) {
        for (size_t i = 0; i < entry->count; ++i)
            if (CBuffer* b = CMsgQueue::Buffers(entry)[i])
                b->Release();
        inSyncQ->Recycle(entry);
    }
    delete inSyncQ;
    delete syncQ;
    delete syncBufferPool;
    delete jobRecPool;
    delete syncInEntryPool;
    delete inFrameEntryPool;
    delete[] channelInfo;
    --msFlowCnt;
}

void CFlowBase::Info() const {
    CMultiFilter::Info();
    InfoOut()("\n");
    for (size_t c = 0; c < m_channels; ++c) {
        const sChannelInfoBase* d = channelInfo[c];
        if (!d)
            continue;
        InfoOut()("flow=%d,ch=%d,inFrameQSize=%d,ispJobQSize=%d,pplInfoQSize=%d, dmaMgrQSize=%d\n",
                  static_cast<int>(flowIndex), static_cast<int>(c),
                  static_cast<int>(d->inFrameQ->Count()), static_cast<int>(d->ispJobQ->Count()),
                  static_cast<int>(d->pplInfoQ->Count()), static_cast<int>(d->dmaMgrQ->Count()));
        InfoOut()("seqNum=%d, jobDoneCnt=%d, jobPendingCnt=%d, frameDropped=%d\n",
                  static_cast<int>(d->seqNum), static_cast<int>(d->jobDoneCnt),
                  static_cast<int>(d->jobPendingCnt), static_cast<int>(d->frameDropped));
    }
}

// Sets all the levels at once, including the drop level that the constructor may have chosen
// differently for a later flow. Returns the former level.
int CFlowBase::DbgLevelSet(int level) {
    const int old = CMultiFilter::DbgLevelSet(level);
    dbgLevelA = dbgLevelB = dbgLevelC = static_cast<uint32_t>(level);
    dropLogLevel = static_cast<uint16_t>(level);
    return old;
}

// Acts on one of eight properties, picked by the low byte of the id, on either of two pages; other
// ids are ignored. Runs behind CmdProcessor, which has already checked the channel.
void CFlowBase::CmdPropertyWrite(size_t channel, uint32_t id, uint32_t value) {
    const uint32_t page = id & ~0xFFu;
    if ((page != kPropertyPages[0] && page != kPropertyPages[1]) || (id & 0xFF) > 7)
        return;
    const uint32_t high = value >> 16;
    const uint32_t low = value & 0xFFFF;
    switch (id & 7) {
    case 0:
        // A value under 256 sets levels A and B together. Above that, the lowest set bit of 8 to
        // 11 chooses one level and the low byte is its value: 0x203 sets B to 3, and 0x303 sets A,
        // as bit 8 is tested first.
        if (value < 256) {
            dbgLevelA = dbgLevelB = value;
        } else if (value & 1u << 8) {
            dbgLevelA = value & 0xFF;
        } else if (value & 1u << 9) {
            dbgLevelB = value & 0xFF;
        } else if (value & 1u << 10) {
            dbgLevelC = value & 0xFF;
        } else if (value & 1u << 11) {
            dropLogLevel = static_cast<uint16_t>(value & 0xFF);
        }
        break;
    case 2:
        DumpRegisters(channel, high, low, kDumpAnyTag, true);
        break;
    case 3:
        DumpLutTables(channel, 0, high, low);
        break;
    case 5:
        channelInfo[channel]->historyOutput = value != 0;
        break;
    case 6:
        DumpRegisters(channel, high, low, kDumpAnyTag, false);
        break;
    case 7:
        // `low` has 16 bits, so the added bit 20 cannot collide with the caller's value.
        DumpRegisters(channel, high, low | 0x100000, kDumpAnyTag, true);
        break;
    default:  // 1 and 4 belong to others
        break;
    }
}

// Sent as a command, so the change or dump is made in CmdProcessor like the flow's other work and
// not in the caller's context.
int CFlowBase::PropertyWrite(size_t channel, uint32_t id, uint32_t value) {
    const sFlowCmdWords payload{id, value};
    return Post(channel, kCmdPropertyWrite, &payload, sizeof payload);
}

// Enters a channel's record in the table and creates its queues. The channel begins idle, with no
// data source or tag and one pass and one step throughout, so a channel that is not configured for
// more works in the plain way.
void CFlowBase::InitChannelInfoBase(size_t channel, sChannelInfoBase* info) {
    channelInfo[channel] = info;
    info->channel = static_cast<uint32_t>(channel);
    info->dataSource = kNoDataSource;
    info->state = kIdle;
    // kNoFrameTag marks a pass for which no start, update or tag command has come yet.
    for (int16_t& tag : info->frameTag)
        tag = kNoFrameTag;
    info->lastFrameTag = kNoFrameTag;
    info->inFrameQ = new CMsgQueue(inFrameEntryPool, this, kQueueDepth);
    info->ispJobQ = new CFifo(kQueueDepth);
    info->pplInfoQ = new CFifo(kQueueDepth);
    info->pplInfoQ2 = new CFifo(kQueueDepth);
    for (uint8_t& n : info->maxPasses)
        n = 1;
    for (uint8_t& n : info->maxSteps)
        n = 1;
    info->dmaMgrQ = new CFifo(kQueueDepth);
}

// Returns the waiting job records to jobRecPool, which the other channels share and would
// otherwise find short, then deletes the queues. The pointers are cleared so that a later delete
// of them does nothing.
void CFlowBase::UnInitChannelInfoBase(sChannelInfoBase* info) {
    while (void* job = info->ispJobQ->Get())
        jobRecPool->Return(job);
    delete info->ispJobQ;
    info->ispJobQ = nullptr;
    delete info->inFrameQ;
    delete info->pplInfoQ;
    delete info->pplInfoQ2;
    delete info->dmaMgrQ;
    info->inFrameQ = nullptr;
    info->pplInfoQ = nullptr;
    info->pplInfoQ2 = nullptr;
    info->dmaMgrQ = nullptr;
}

// The single place here that moves a channel from one state to the next after it is initialised. A
// channel that is out of range or not initialised is ignored, and so is an event that its state
// does not list.
void CFlowBase::PostEvent(size_t channel, eEvent event) {
    sChannelInfoBase* d = channel < m_channels ? channelInfo[channel] : nullptr;
    if (!d)
        return;
    for (const sTransition& t : mFSMDefinition) {
        if (t.state == d->state && t.event == event) {
            d->state = t.next;
            return;
        }
    }
}

void CFlowBase::Started() {
    for (size_t c = 0; c < m_channels; ++c)
        PostEvent(c, kEvStarted);
}

// Takes effect for channels in kReady; one that is still configured or running has no such
// transition and keeps its state.
void CFlowBase::Stopped() {
    for (size_t c = 0; c < m_channels; ++c)
        PostEvent(c, kEvStopped);
}

// Clears the drop counts and assumes 30 frames a second until the first frame's metadata gives the
// true rate.
void CFlowBase::ChannelStarted(size_t channel) {
    if (sChannelInfoBase* d = channel < m_channels ? channelInfo[channel] : nullptr) {
        d->frameDropped = 0;
        d->dropsInWindow = 0;
        d->frameRate = 30;
    }
}

// Takes a message's buffers over from the sender. A buffer that a queue accepts is nulled in the
// caller's array; what nobody takes is released at the end. A frame needs a running channel and a
// complete extra record, and otherwise just has its buffers released.
void CFlowBase::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                                void* extra) {
    const size_t channel = InputChannel(input);
    sChannelInfoBase* d = channel < m_channels ? channelInfo[channel] : nullptr;
    const bool frame = input % kInputsPerChannel == kInFrame;
    // The sender waits until the flow has taken its frame, whatever becomes of the frame.
    if (d && frame && d->flowAckSema)
        kfx::os::SemaphoreSignal(d->flowAckSema);
    if (d && frame && d->frameSignal)
        kfx::os::SemaphoreSignal(d->frameSignal);
    if (d && frame && extra && extraBytes >= sizeof(sFrameExtraInfo) && d->state == kRunning) {
        sInFrameRecord record{};
        std::memcpy(&record.extra, extra, sizeof record.extra);
        // The stream's first frame gives its rate: drops count in the report once that many
        // frames have been taken.
        if (count >= 2 && record.extra.frameNumber == 0 && buffers[1] && buffers[1]->PlaneCount() &&
            buffers[1]->PlaneSize(0) >= sizeof(sMetaData))
            d->frameRate =
                static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0))->frameRateQ8 >> 8;
        // Drops are reported in windows: at frame 0, 256, 512 and so on, and only if there were
        // some. The count then starts again.
        if ((record.extra.frameNumber == 0 || (record.extra.frameNumber & 0xFF) == 0) &&
            d->dropsInWindow != 0) {
            KFX_LINE_IF(dropLogLevel, kDbgLevelError, "FLOW ERR: ",
                        "flow=%d, ch=%ld seq=%d: %d frames dropped over last 256 frames",
                        static_cast<int>(flowIndex), static_cast<long>(channel),
                        static_cast<int>(d->seqNum), static_cast<int>(d->dropsInWindow));
            d->dropsInWindow = 0;
        }
        // The pipeline info is obtained before the frame is queued, because the queued record
        // carries it. Null means that the frame cannot be processed, and it is dropped below.
        record.pplInfo = GetPplInfo(record.extra, channel);
        if (record.pplInfo &&
            d->inFrameQ->Put(input, count, buffers, sizeof record, &record) == 0) {
            // Counted before the job is tried, as IsReadyToPrepare judges by this number. Only a
            // pplInfo that IsFinal accepts raises it.
            d->framesInFlight += IsFinal(record.pplInfo);
            // The queue holds the frame's buffers from here on.
            for (size_t i = 0; i < count; ++i)
                buffers[i] = nullptr;
            // A result of 3 is counted as a missed opportunity; the frame stays queued for a later
            // attempt.
            if (PrepareIspEngJob(channel) == 3)
                ++d->oppMissed;
            // A queue that is full now gives up its oldest frame, so that the next one finds
            // room.
            if (d->inFrameQ->Count() >= kQueueDepth)
                DropOldestFrame(d);
            return;
        }
        // Reached when there was no pplInfo or the queue refused the frame. In the second case the
        // info is already taken and has to go back.
        if (record.pplInfo)
            ReturnPplInfo(record.pplInfo);
        CountDrop(*d);
        // This path returns before the release loop at the end, so the buffers are left to
        // DropFrame.
        DropFrame(&record.extra, buffers, count);
        return;
    }
    // Material for the sync output is queued for all channels together. Messages with more than
    // kSyncBuffers buffers are turned away, since that is as many as one sync message carries.
    if (d && input % kInputsPerChannel == kInSync && extra &&
        extraBytes >= sizeof(sFrameExtraInfo) && count <= kSyncBuffers &&
        inSyncQ->Put(input, count, buffers, sizeof(sFrameExtraInfo), extra) == 0) {
        for (size_t i = 0; i < count; ++i)
            buffers[i] = nullptr;
        CheckSyncBufferQ();
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (buffers[i])
            buffers[i]->Release();
        buffers[i] = nullptr;
    }
}

// Opens a sync record for a frame and queues it at once, still empty, so that the output order is
// the order of these calls and not that of completion. Returns null when there is no room;
// AttachSyncBuffers and SettleSyncBuffer both accept that null.
CFlowBase::sSyncRecord* CFlowBase::GetSyncBuffer(const sFrameExtraInfo& extra, size_t channel) {
    if (syncQ->Count() >= kSyncQueueDepth) {
        KFX_LINE_IF(DbgLevelGet(), kDbgLevelError, "FLOW ERR: ", "sync buffer is full already");
        return nullptr;
    }
    auto* record = static_cast<sSyncRecord*>(syncBufferPool->Get());
    if (!record) {
        KFX_LINE_IF(DbgLevelGet(), kDbgLevelError, "FLOW ERR: ", "sync buffer is full already");
        return nullptr;
    }
    *record = sSyncRecord{};
    record->owner = this;
    record->channel = static_cast<uint32_t>(channel);
    record->state = kSyncNew;
    // Records alternate between id 0 and 1, and CheckSyncBufferQ uses this to tell the first of a
    // pair from the second. The id moves on only for a record that is really queued, so a refused
    // one does not shift the pairing.
    record->id = nextSyncId;
    nextSyncId ^= 1;
    record->info = extra;
    syncQ->Put(record);
    return record;
}

// Puts a reference to each given buffer into the record and gives up those it replaces, retaining
// first in case they are the same. A null entry empties its slot. `attached` counts slots handled,
// null ones included.
void CFlowBase::AttachSyncBuffers(sSyncRecord* record, CBuffer* const (&buffers)[kSyncBuffers]) {
    if (!record)
        return;
    for (size_t k = 0; k < kSyncBuffers; ++k) {
        if (buffers[k])
            buffers[k]->Retain();
        if (record->buffers[k])
            record->buffers[k]->Release();
        record->buffers[k] = buffers[k];
        ++record->attached;
        if (record->state == kSyncNew)
            record->state = kSyncFilling;
    }
}

// Leaves the record where it is queued. Its state tells CheckSyncBufferQ to discard it when it
// reaches the head, so a record can be emptied in the middle of the queue.
void CFlowBase::ReleaseSyncBuffers(sSyncRecord* record) {
    for (CBuffer*& b : record->buffers) {
        if (b)
            b->Release();
        b = nullptr;
    }
    record->attached = 0;
    record->state = kSyncReleased;
}

// Closes a record once the fate of its frame is known, then lets the queue move. A record that was
// already released, for instance by StopOutputSync, keeps that state and is not revived as
// complete.
void CFlowBase::SettleSyncBuffer(sSyncRecord* record, bool dropped) {
    if (!record || !syncOutEnabled)
        return;
    if (record->state == kSyncNew || record->state == kSyncFilling)
        record->state = dropped ? kSyncDropped : kSyncComplete;
    // The queue checked is that of the flow which opened the record.
    record->owner->CheckSyncBufferQ();
}

// Sends one set of buffers to the channel's sync output without waiting; false means no output or
// one that would not take the message. Both callers release their own references afterwards,
// whatever the result.
bool CFlowBase::PostSync(size_t channel, CBuffer* const* buffers, const sFrameExtraInfo& info) {
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                               static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof info));
    msg.body.list.count = kSyncBuffers;
    for (size_t k = 0; k < kSyncBuffers; ++k)
        msg.body.list.buffers[k] = buffers[k];
    std::memcpy(msg.body.list.extra, &info, sizeof info);
    return Output(OutputIndex(channel, 0, kOutSync)) &&
           Deliver(OutputIndex(channel, 0, kOutSync), &msg, 0) == 0;
}

// Sends out what is ready, strictly from the head of syncQ: a complete record behind an unfinished
// one waits for it. Afterwards the sync input's entries are passed on in twos.
void CFlowBase::CheckSyncBufferQ() {
    if (!syncOutEnabled)
        return;
    while (auto* record = static_cast<sSyncRecord*>(syncQ->PeekByIndex(0))) {
        if (record->state == kSyncNew || record->state == kSyncFilling) {
            // The head waits for its frame; a record of id 1 whose partner has gone leaves the
            // sync input alone too.
            if (record->id != 0)
                return;
            break;
        }
        syncQ->Get();
        if (record->state == kSyncDropped || record->state == kSyncReleased) {
            // A pair leaves whole or not at all: the partner of a dropped first record is
            // skipped.
            skipSyncPartner = record->id == 0;
        } else if (skipSyncPartner) {
            // Suppose record 0 was dropped and record 1 is complete: 1 lands here unsent and
            // clears the flag, so the next pair, 0 and 1, goes out normally.
            skipSyncPartner = record->id == 0;
        } else if (!PostSync(record->channel, record->buffers, record->info)) {
            const sMetaData* meta = nullptr;
            if (CBuffer* m = record->buffers[1];
                m && m->PlaneCount() && m->PlaneSize(0) >= sizeof(sMetaData))
                meta = static_cast<const sMetaData*>(m->PlaneAddress(0));
            KFX_LINE_IF(DbgLevelGet(), kDbgLevelError,
                        "FLOW ERR: ", "flow=%d, PDE can't catch up; drop frame=%d,%d ch=%d",
                        static_cast<int>(flowIndex), static_cast<int>(record->info.frameNumber),
                        static_cast<int>(meta ? meta->frameNumber & 0xFFFFFF : 0),
                        static_cast<int>(record->channel));
        }
        // A record is given up even when the output refused it. Nothing is retried, so a slow
        // receiver costs frames but does not block the queue.
        ReleaseSyncBuffers(record);
        syncBufferPool->Return(record);
    }
    // The sync input's frames leave two by two.
    while (inSyncQ->Count() >= 2) {
        for (int k = 0; k < 2; ++k) {
            CMsgQueue::sEntry* entry = inSyncQ->Get(nullptr);
            CBuffer* list[kSyncBuffers] = {};
            CBuffer** held = CMsgQueue::Buffers(entry);
            for (size_t i = 0; i < entry->count && i < kSyncBuffers; ++i)
                list[i] = held[i];
            sFrameExtraInfo info{};
            std::memcpy(&info, CMsgQueue::Extra(entry), sizeof info);
            // The queue is shared, so the channel is recovered from the input number stored with
            // the entry.
            const size_t channel = InputChannel(entry->index);
            if (!PostSync(channel, list, info))
                KFX_LINE_IF(DbgLevelGet(), kDbgLevelError, "FLOW ERR: ",
                            "flow=%d, still PDE can't catch up; drop frame=%d, ch=%ld",
                            static_cast<int>(flowIndex), static_cast<int>(info.frameNumber),
                            static_cast<long>(channel));
            // Goes over all the entry's buffers, not just those copied to `list`, and ends the
            // reference that BufferProcessor handed to the queue.
            for (size_t i = 0; i < entry->count; ++i)
                if (held[i]) {
                    held[i]->Release();
                    held[i] = nullptr;
                }
            inSyncQ->Recycle(entry);
        }
    }
}

// On a stop, the channel's bit has already left startedChannelMask. With channels 0 and 1 started,
// stopping 1 turns the mask from 3 to 1 and sync output goes on for 0; stopping 0 as well gives 0,
// and both queues are emptied.
void CFlowBase::StopOutputSync(size_t channel) {
    syncOutEnabled = startedChannelMask != 0;
    if (syncOutEnabled) {
        // Others still stream: only this channel's material goes, its records stay queued.
        for (size_t i = 0; i < syncQ->Count(); ++i) {
            // Records are emptied in place because taking one from the middle would disturb the
            // order of the others. Being marked released, they fall out in CheckSyncBufferQ.
            auto* record = static_cast<sSyncRecord*>(syncQ->PeekByIndex(i));
            if (record->channel == channel)
                ReleaseSyncBuffers(record);
        }
        for (size_t i = 0; i < inSyncQ->Count(); ++i) {
            CMsgQueue::sEntry* entry = inSyncQ->PeekByIndex(i);
            if (InputChannel(entry->index) != channel)
                continue;
            for (size_t b = 0; b < entry->count; ++b)
                if (CBuffer*& held = CMsgQueue::Buffers(entry)[b]) {
                    held->Release();
                    held = nullptr;
                }
        }
        return;
    }
    // With no channel left started, nothing needs its place in the order: records and entries go
    // back to their pools at once.
    while (auto* record = static_cast<sSyncRecord*>(syncQ->Get())) {
        ReleaseSyncBuffers(record);
        syncBufferPool->Return(record);
    }
    while (CMsgQueue::sEntry* entry = inSyncQ->Get(nullptr)) {
        for (size_t b = 0; b < entry->count; ++b)
            if (CBuffer* held = CMsgQueue::Buffers(entry)[b])
                held->Release();
        inSyncQ->Recycle(entry);
    }
}

// Reports the loss and then discards the head of the queue. The report comes first because
// `record` points into the entry that DiscardQueuedFrame removes; for the same reason the drop
// count is printed with 1 added.
void CFlowBase::DropOldestFrame(sChannelInfoBase* d) {
    CMsgQueue::sEntry* entry = d->inFrameQ->PeekByIndex(0);
    if (!entry)
        return;
    const auto* record = reinterpret_cast<const sInFrameRecord*>(CMsgQueue::Extra(entry));
    size_t inFlight = 0;
    for (size_t c = 0; c < m_channels; ++c)
        if (channelInfo[c])
            inFlight += channelInfo[c]->pplInfoQ->Count() + channelInfo[c]->pplInfoQ2->Count();
    KFX_ERROR("flow=%d, ch=%d inputFrameBufQ is full (%d,%d), drop frame=%d (%d) %d %d",
              static_cast<int>(flowIndex), static_cast<int>(d->channel),
              static_cast<int>(d->framesInFlight),
              static_cast<int>(d->pplInfoQ2->Count() + d->pplInfoQ->Count() + kQueueDepth),
              static_cast<int>(record->extra.frameNumber), static_cast<int>(d->frameDropped + 1),
              static_cast<int>(d->jobPendingCnt), static_cast<int>(inFlight));
    DiscardQueuedFrame(d);
}

// Tells whether a job may be built from the oldest queued frame. This is more than a test: when
// the channel is congested it discards that frame, so calling it twice can cost two frames.
bool CFlowBase::IsReadyToPrepare(sChannelInfoBase* d) {
    if (d->state != kRunning || d->inFrameQ->Count() == 0)
        return false;
    // With nothing in flight, a job can begin if dmaMgrQ has an entry for it; no frame is dropped
    // here.
    if (d->framesInFlight == 0)
        return d->dmaMgrQ->Count() != 0;
    const auto queued = [](const sChannelInfoBase* c) {
        return c->pplInfoQ->Count() + c->pplInfoQ2->Count();
    };
    if (d->framesInFlight <= d->maxFramesInFlight) {
        // With a limit of 4, one queued pplInfo and two waiting frames make 3 and the channel is
        // ready. With three waiting frames the sum is 4, and the loop below decides.
        if (((queued(d) + d->inFrameQ->Count()) & 0xFFFF) < d->maxQueuedPpl)
            return true;
        // Work still queued on some channel will end and make room, so the frame may go ahead even
        // over the limit.
        for (size_t c = 0; c < m_channels; ++c)
            if (channelInfo[c] && queued(channelInfo[c]) != 0)
                return true;
    }
    // Too many frames in flight, or a full queue with nothing in the engine to empty it: the
    // oldest queued frame gives way.
    DiscardQueuedFrame(d);
    // The frame that was discarded no longer counts: of four waiting, three remain and the next
    // can be prepared; if it was the last one, there is nothing to do.
    return d->inFrameQ->Count() != 0;
}

// Asks the decimation service whether this frame's turn has come. Without a service no frame is
// held back. The rate it reports is not used.
bool CFlowBase::ShouldOutputPreivewStrm(size_t channel, uint32_t frameNumber, float step) {
    CPreviewDecimation* service = CPreviewDecimation::Provider();
    if (!service)
        return true;
    int unused = 0;
    float rate = 0;
    return service->IsSlotReadyToRun(kPreviewDecimationSlot, channel, frameNumber, &rate, unused,
                                     step) != 0;
}

// Called with the outcome of an engine job. Returns 1 if the job is not this flow's, judged by the
// top four bits of its id, and 0 once the completion is passed on: 0x20000005 belongs to flow 2.
// No channel state is touched here; that is left to ProcessIspEngJobDone.
int CFlowBase::IspEngineCallback(void* context, uint32_t status, uint32_t, uint32_t,
                                 uint32_t jobId) {
    auto* flow = static_cast<CFlowBase*>(context);
    if (!flow || jobId >> 28 != flow->flowIndex)
        return 1;
    flow->SendIspEngJobDoneAck(jobId, (status & kIspJobFailed) != 0);
    return 0;
}

// Turns a completion into a message for the channel's job-done input. The message has the layout
// of a command, channel word first, so that CmdProcessor and DrainJobDone can both read it.
void CFlowBase::SendIspEngJobDoneAck(uint32_t jobId, bool failed) {
    const size_t channel = JobChannel(jobId);
    kfxMsg msg{};
    const sFlowCmdJobDone done{jobId, failed};
    msg.header =
        KfxHeaderWord(kKfxMsgCommand, 0, sizeof msg.body.command.id + kChannelWord + sizeof done);
    msg.body.command.id = kCmdJobDone;
    const uint64_t ch = channel;
    std::memcpy(msg.body.command.params, &ch, sizeof ch);
    std::memcpy(msg.body.command.params + kChannelWord, &done, sizeof done);
    CPipe* input = channel < m_channels ? Input(InputIndex(channel, 0, kInJobDone)) : nullptr;
    // The post does not wait, so the engine's callback is not held up by a busy flow.
    if (input && input->Downstream() && input->Post(&msg, 0) == 0)
        return;
    // A full or missing job-done input would lose the completion: it is kept aside and the
    // flow's task is woken to take it.
    KFX_WARN("IspEngine Job Ack queue is overflowed for ch=%d", static_cast<int>(channel));
    KeepAck({jobId, failed});
}

// Stores a completion that the input could not take. The lock is needed because completions are
// added from the callback's side while TakeKeptAck removes them. When the array is full the
// completion is lost, and that is logged.
void CFlowBase::KeepAck(const sAck& ack) {
    m_ackLock.Lock();
    if (m_ackCount < kKeptAcks) {
        m_acks[m_ackCount++] = ack;
        // A running total; TakeKeptAck lowers m_ackCount but not this.
        ++m_keptAcks;
    } else {
        KFX_ERROR_ALWAYS("flow=%d: completion of job 0x%x lost", static_cast<int>(flowIndex),
                         ack.jobId);
    }
    m_ackLock.Unlock();
    // Raised after the lock is released, so the woken task does not run straight into it. It is
    // raised even for a lost completion, as those already kept still need to be taken.
    if (prepareSignal)
        kfx::os::SemaphoreSignal(prepareSignal);
}

// Removes the oldest kept completion of a channel. A channel number of m_channels or above matches
// them all, which SignalProcessor uses.
bool CFlowBase::TakeKeptAck(size_t channel, sAck* ack) {
    m_ackLock.Lock();
    bool found = false;
    for (size_t i = 0; i < m_ackCount; ++i) {
        if (channel < m_channels && JobChannel(m_acks[i].jobId) != channel)
            continue;
        *ack = m_acks[i];
        // Closes the gap and keeps the order of arrival: with three kept and the one at index 1
        // taken, a single entry moves down; for the last one the length is zero.
        std::memmove(m_acks + i, m_acks + i + 1, (m_ackCount - i - 1) * sizeof m_acks[0]);
        --m_ackCount;
        found = true;
        break;
    }
    m_ackLock.Unlock();
    return found;
}

// Handles a channel's waiting completions at once instead of leaving them to the normal dispatch.
// The input is emptied first, since completions are kept aside when it has no room for them. Other
// messages found in it are discarded.
void CFlowBase::DrainJobDone(size_t channel) {
    CPipe* input = Input(InputIndex(channel, 0, kInJobDone));
    kfxMsg msg;
    // InUse is checked and Pend is given no waiting time, so the loop ends as soon as the input is
    // empty.
    while (input && input->InUse() != 0 && input->Pend(&msg, 0) == 0) {
        if (msg.Kind() == kKfxMsgCommand && msg.body.command.id == kCmdJobDone) {
            sFlowCmdJobDone done;
            std::memcpy(&done, msg.body.command.params + kChannelWord, sizeof done);
            ProcessIspEngJobDone(done.jobId, done.failed != 0);
        }
    }
    sAck ack;
    while (TakeKeptAck(channel, &ack))
        ProcessIspEngJobDone(ack.jobId, ack.failed);
}

// Serves prepareSignal, which KeepAck raises; other semaphores go to ExtraSignalProcessor. Kept
// completions are handled before new jobs are tried, so that the jobs are judged by up-to-date
// counts.
long CFlowBase::SignalProcessor(long semaphore) {
    if (semaphore != prepareSignal)
        return ExtraSignalProcessor(semaphore);
    sAck ack;
    while (TakeKeptAck(m_channels, &ack))
        ProcessIspEngJobDone(ack.jobId, ack.failed);
    // Channels with waiting frames get a try, but the one served last is passed over here and
    // comes after the loop, so a busy channel cannot keep the others from the engine.
    for (size_t c = 0; c < m_channels; ++c) {
        if (c != lastServedChannel && channelInfo[c] && channelInfo[c]->inFrameQ->Count())
            PrepareIspEngJob(c);
    }
    if (lastServedChannel < m_channels && channelInfo[lastServedChannel] &&
        channelInfo[lastServedChannel]->inFrameQ->Count())
        PrepareIspEngJob(lastServedChannel);
    return 0;
}

long CFlowBase::ExtraSignalProcessor(long semaphore) {
    KFX_WARN("unsupported signal=%d\n", static_cast<int>(semaphore));
    return 0;
}

// Answers commands that neither CmdProcessor nor an override knows. The value -1 is the refusal
// used throughout CmdProcessor.
unsigned long CFlowBase::ExtraCmdProcessor(unsigned long id, unsigned long, unsigned long, void*) {
    KFX_WARN("unsupported command=%ld\n", static_cast<long>(id));
    return static_cast<unsigned long>(-1);
}

// Carries out one command for one channel. It returns 0 or the result of the Cmd method, and all
// ones for a refusal; a method's int of -1 widens to that same value. Commands that answer with
// data write it over their own payload, where the waiting sender finds it.
unsigned long CFlowBase::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                      unsigned long replyCapacity, void* params) {
    auto* bytes = static_cast<uint8_t*>(params);
    // Starts out of range, so parameters too short to hold the channel word fail the check below.
    // Past that check paramBytes is at least kChannelWord, and the subtraction for payloadBytes
    // cannot wrap.
    uint64_t channel = m_channels;
    if (bytes && paramBytes >= kChannelWord)
        std::memcpy(&channel, bytes, sizeof channel);
    if (channel >= m_channels || !channelInfo[channel])
        return static_cast<unsigned long>(-1);
    uint8_t* payload = bytes + kChannelWord;
    const size_t payloadBytes = paramBytes - kChannelWord;
    sChannelInfoBase* d = channelInfo[channel];
    switch (id) {
    case kCmdSetupFlow: {
        if (payloadBytes < sizeof(sFlowCmdSetup) || d->state != kReady)
            return static_cast<unsigned long>(-1);
        const sFlowBaseSetupInfo* given = PayloadGet<sFlowCmdSetup>(payload, payloadBytes).info;
        if (!given)
            return static_cast<unsigned long>(-1);
        // Copied now, because the sender's record is good only as long as the sender waits for the
        // answer.
        const sFlowBaseSetupInfo info = *given;
        // Even a refused set-up keeps the semaphore: the sender may post frames all the same.
        d->flowAckSema = info.flowAckSema;
        if (CmdSetupFlow(channel, info) != 0)
            return static_cast<unsigned long>(-1);
        PostEvent(channel, kEvFlowSetUp);
        return 0;
    }
    case kCmdStartFlow: {
        sStartPayload start{};
        if (d->state != kConfigured || payloadBytes < sizeof start)
            return static_cast<unsigned long>(-1);
        std::memcpy(&start, payload, sizeof start);
        // CmdStartFlow posts kEvFlowStarted itself, so no event follows here as it does after a
        // set-up. The step index is carried but not passed on.
        return static_cast<unsigned long>(
            CmdStartFlow(channel, start.tag, start.passIndex, start.algData));
    }
    case kCmdUpdateAlgData: {
        sStartPayload update{};
        if (payloadBytes < sizeof update)
            return static_cast<unsigned long>(-1);
        std::memcpy(&update, payload, sizeof update);
        // A non-zero word asks for the update to be left out; the tag and the data in force stay.
        if (update.inOut != 0)
            return 0;
        if (CmdUpdateAlgData(channel, update.tag, update.passIndex, update.algData) != 0)
            return static_cast<unsigned long>(-1);
        // The answer travels in the same word, and UpdateAlgData reads it back from the frame.
        update.inOut = d->seqNum;
        std::memcpy(payload, &update, sizeof update);
        return 0;
    }
    case kCmdSetFrameTag: {
        // The tag and the pass; the frame's sequence number is answered over the first word.
        if (payloadBytes < sizeof(sFlowCmdWords))
            return static_cast<unsigned long>(-1);
        const auto tag = PayloadGet<sFlowCmdWords>(payload, payloadBytes);
        if (tag.second >= kMaxPasses)
            return static_cast<unsigned long>(-1);
        // Only the low 16 bits are the tag, read as signed: 0xFFFF becomes -1.
        d->frameTag[tag.second] = d->lastFrameTag = static_cast<int16_t>(tag.first & 0xFFFF);
        std::memcpy(payload, &d->seqNum, sizeof d->seqNum);
        return 0;
    }
    case kCmdStopFlow:
        if (d->state != kRunning && d->state != kConfigured)
            return static_cast<unsigned long>(-1);
        // The order matters: the flow is stopped before its algorithm buffers are released, and
        // the channel's mask bit goes before StopOutputSync, which reads the mask to see whether
        // others still stream.
        CmdStopFlow(channel);
        ClearAlgData(d);
        startedChannelMask &= static_cast<uint8_t>(~(1u << channel));
        if (syncOutEnabled)
            StopOutputSync(channel);
        // Moves a running channel back to kConfigured, from where it can be started again or exit.
        // If the stop has put it in kStopping, this event is ignored.
        PostEvent(channel, kEvFlowStopped);
        return 0;
    case kCmdExitFlow:
        if (d->state != kConfigured)
            return static_cast<unsigned long>(-1);
        // Allowed from kConfigured alone, so a running flow has to be stopped first. The channel
        // then needs a new set-up before it can start.
        CmdExitFlow(channel);
        PostEvent(channel, kEvFlowExited);
        return 0;
    case kCmdUpdateInputConfig:
        if (payloadBytes < sizeof(sFlowBaseInputConfig))
            return static_cast<unsigned long>(-1);
        std::memcpy(&d->inputConfig, payload, sizeof(sFlowBaseInputConfig));
        // An override of kNoDataSource leaves the channel's present source in place.
        if (d->inputConfig.dataSourceOverride != kNoDataSource)
            d->dataSource = static_cast<int32_t>(d->inputConfig.dataSourceOverride);
        return 0;
    case kCmdEnableTileGDC: {
        if (payloadBytes < sizeof(sFlowCmdFlags))
            return static_cast<unsigned long>(-1);
        const auto flags = PayloadGet<sFlowCmdFlags>(payload, payloadBytes);
        d->tileGDC[0] = flags.first != 0;
        d->tileGDC[1] = flags.second != 0;
        return 0;
    }
    case kCmdEnableSyncOutput:
        // The sender passes only the first flag, so only that much is demanded; PayloadGet fills
        // the second with zero.
        if (payloadBytes < sizeof(sFlowCmdFlags::first))
            return static_cast<unsigned long>(-1);
        syncOutEnabled = PayloadGet<sFlowCmdFlags>(payload, payloadBytes).first != 0;
        if (!syncOutEnabled)
            StopOutputSync(channel);
        return 0;
    case kCmdEnableDma: {
        if (payloadBytes < sizeof(sFlowCmdEnableDma))
            return static_cast<unsigned long>(-1);
        const auto dma = PayloadGet<sFlowCmdEnableDma>(payload, payloadBytes);
        return static_cast<unsigned long>(
            CmdEnableDma(channel, dma.group, dma.id, dma.enable != 0));
    }
    case kCmdEnableOptionalPipeDst: {
        if (payloadBytes < sizeof(sFlowCmdWord))
            return static_cast<unsigned long>(-1);
        const uint32_t bits = PayloadGet<sFlowCmdWord>(payload, payloadBytes).value;
        return static_cast<unsigned long>(CmdEnableOptionalPipeDst(channel, bits));
    }
    case kCmdEnableBEIF:
        if (payloadBytes < sizeof(sFlowCmdFlags::first))
            return static_cast<unsigned long>(-1);
        return static_cast<unsigned long>(
            CmdEnableBEIF(channel, PayloadGet<sFlowCmdFlags>(payload, payloadBytes).first != 0));
    case kCmdSetVIODownScaleFactor: {
        if (payloadBytes < sizeof(sFlowCmdHalf))
            return static_cast<unsigned long>(-1);
        const uint16_t factor = PayloadGet<sFlowCmdHalf>(payload, payloadBytes).value;
        return static_cast<unsigned long>(CmdSetVIODownScaleFactor(channel, factor));
    }
    case kCmdSetFrameCompanionConfig: {
        if (payloadBytes < sizeof(sFlowCmdWords))
            return static_cast<unsigned long>(-1);
        const auto companion = PayloadGet<sFlowCmdWords>(payload, payloadBytes);
        return static_cast<unsigned long>(
            CmdSetFrameCompanionMCacheConfig(channel, companion.first, companion.second));
    }
    case kCmdSetStripConfig:
        if (payloadBytes < kStripConfigBytes)
            return static_cast<unsigned long>(-1);
        // The payload is passed on as raw bytes and has to be read before this call returns, as it
        // lies in the sender's command.
        return static_cast<unsigned long>(CmdSetStripConfig(channel, payload));
    case kCmdPropertyWrite: {
        if (payloadBytes < sizeof(sFlowCmdWords))
            return static_cast<unsigned long>(-1);
        const auto property = PayloadGet<sFlowCmdWords>(payload, payloadBytes);
        CmdPropertyWrite(channel, property.first, property.second);
        return 0;
    }
    case kCmdJobDone: {
        // The job id alone is enough. A failure word that is cut short is ignored and not read in
        // part.
        if (payloadBytes < sizeof(sFlowCmdJobDone::jobId))
            return static_cast<unsigned long>(-1);
        // Without its failure word the job counts as done.
        const auto done =
            payloadBytes < sizeof(sFlowCmdJobDone)
                ? sFlowCmdJobDone{PayloadGet<sFlowCmdJobDone>(payload, payloadBytes).jobId, 0}
                : PayloadGet<sFlowCmdJobDone>(payload, payloadBytes);
        ProcessIspEngJobDone(done.jobId, done.failed != 0);
        return 0;
    }
    default:
        // Gets the whole parameters, channel word included. Several calls below, such as
        // ConfigOutStream, StartCTF and SetPyramidConfig, send commands that have no case here and
        // depend on an override of ExtraCmdProcessor; the base one refuses them.
        return ExtraCmdProcessor(id, paramBytes, replyCapacity, params);
    }
}

// Sends one command and waits for it without limit. The payload and the channel word must together
// fit the frame's parameters, as the copy does not check. A failure to deliver is returned in
// preference to the command's own status, which would mean nothing then.
int CFlowBase::Post(size_t channel, int32_t id, const void* payload, size_t bytes) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(kChannelWord + bytes);
    frame.id = id;
    frame.ParamSet(0, channel);
    if (payload && bytes)
        std::memcpy(frame.params + kChannelWord, payload, bytes);
    // Lets one sender at a time have a command under way on this flow.
    cmdLock.Lock();
    int rc = Cmd(&frame, kfx::os::kWaitForever);
    cmdLock.Unlock();
    return rc != 0 ? rc : frame.status;
}

// The input configuration goes by value and fits a command's parameters beside the channel word;
// the set-up record goes by address.
static_assert(sizeof(sFlowBaseInputConfig) <= kCmdParamBytes - kChannelWord);

int CFlowBase::SetupFlow(const sFlowBaseSetupInfo& info, size_t channel) {
    // The record is larger than a command's parameters: its address goes, and the sender waits
    // until the flow's task has copied it.
    const sFlowCmdSetup payload{&info};
    return Post(channel, kCmdSetupFlow, &payload, sizeof payload);
}

// Passes the address of the caller's algorithm data, so `start` must stay alive and unchanged
// until the call returns.
int CFlowBase::StartFlow(const sFlowBaseStartInfo& start, size_t channel) {
    const sStartPayload payload{start.tag, start.passIndex, start.stepIndex, &start.algData, 0};
    return Post(channel, kCmdStartFlow, &payload, sizeof payload);
}

int CFlowBase::UpdateAlgData(const sFlowBaseStartInfo& update, uint32_t skip, uint32_t* seqNum,
                             size_t channel) {
    // The frame goes back to the caller's record through the command's parameters.
    sCIOObjectCmd frame{};
    const sStartPayload payload{update.tag, update.passIndex, update.stepIndex, &update.algData,
                                skip};
    frame.header = NextHeader(kChannelWord + sizeof payload);
    frame.id = kCmdUpdateAlgData;
    frame.ParamSet(0, channel);
    std::memcpy(frame.params + kChannelWord, &payload, sizeof payload);
    cmdLock.Lock();
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    cmdLock.Unlock();
    // The number is written only on success, and a caller that does not need it passes null. Post
    // is not used here because it keeps its frame, and with it the answer, to itself.
    if (rc == 0 && frame.status == 0 && seqNum) {
        sStartPayload back;
        std::memcpy(&back, frame.params + kChannelWord, sizeof back);
        *seqNum = back.inOut;
    }
    return rc != 0 ? rc : frame.status;
}

int CFlowBase::UpdateInputConfig(const sFlowBaseInputConfig& input, size_t channel) {
    return Post(channel, kCmdUpdateInputConfig, &input, sizeof input);
}

int CFlowBase::EnableTileGDC(bool enable, bool twoStrips, size_t channel) {
    const sFlowCmdFlags payload{enable, twoStrips};
    return Post(channel, kCmdEnableTileGDC, &payload, sizeof payload);
}

int CFlowBase::ConfigOutStreamSelect(uint32_t selector, uint32_t pass, bool enable, size_t channel,
                                     bool toSink) {
    const sFlowCmdOutStreamSelect payload{selector, pass, enable, toSink};
    return Post(channel, kCmdConfigOutStreamSelect, &payload, sizeof payload);
}

int CFlowBase::SetStripConfig(const sFlowBaseStripConfigInfo& config, size_t channel) {
    return Post(channel, kCmdSetStripConfig, &config, sizeof config);
}

int CFlowBase::SetMsMBNRMCacheConfig(const fennel_dma::sMsMbnrConfigInfo& config, size_t channel) {
    return Post(channel, kCmdSetMsMbnrConfig, &config, sizeof config);
}

int CFlowBase::StatsBufferConfig(const fennel_dma::sFlowBaseStatsBufferInfo& info,
                                 uint32_t selector, size_t channel) {
    const sFlowCmdStatsBuffer payload{selector, info};
    return Post(channel, kCmdStatsBufferConfig, &payload, sizeof payload);
}

int CFlowBase::SetFrameCompanionMCacheConfig(size_t channel, uint32_t word, uint32_t group) {
    const sFlowCmdWords payload{word, group};
    return Post(channel, kCmdSetFrameCompanionConfig, &payload, sizeof payload);
}

int CFlowBase::ConfigOutStream(uint32_t selector, const sFlowBaseOutStrmConfig* streams,
                               uint32_t count, size_t channel) {
    // Refused before anything is sent, since the payload has a fixed array of
    // kMaxStreamsPerCommand. A count of 0 passes and sends an empty list; entries beyond the count
    // are zero.
    if (!streams || count > kMaxStreamsPerCommand)
        return -1;
    sFlowCmdOutStream payload{};
    payload.selector = selector;
    std::copy(streams, streams + count, payload.streams);
    payload.count = count;
    return Post(channel, kCmdConfigOutStream, &payload, sizeof payload);
}

int CFlowBase::ConfigureMultiPassMultiStep(uint32_t mpMode, uint8_t passes, uint32_t msMode,
                                           uint8_t steps, size_t channel) {
    const sFlowCmdMultiPassMultiStep payload{mpMode, passes, msMode, steps};
    return Post(channel, kCmdConfigureMultiPassMultiStep, &payload, sizeof payload);
}

// Starts a configured channel. The pass is checked first, so a refused start leaves the tags, the
// data and the state as they were.
int CFlowBase::CmdStartFlow(size_t channel, int16_t tag, uint16_t passIndex,
                            const sFlowBaseAlgDataInfo* algData) {
    sChannelInfoBase* d = channelInfo[channel];
    if (passIndex >= kMaxPasses)
        return -1;
    // From zero, IsReadyToPrepare waits for an entry in dmaMgrQ before it lets the first job
    // through.
    d->framesInFlight = 0;
    d->frameTag[passIndex] = d->lastFrameTag = tag;
    // Null is allowed and keeps the algorithm data that the channel already holds.
    if (algData)
        TakeAlgData(d->algData, *algData);
    startedChannelMask |= static_cast<uint8_t>(1u << channel);
    PostEvent(channel, kEvFlowStarted);
    return 0;
}

// Changes the tag and data of a channel as CmdStartFlow does, but leaves its state, its mask bit
// and the count of frames in flight alone.
int CFlowBase::CmdUpdateAlgData(size_t channel, int16_t tag, uint16_t passIndex,
                                const sFlowBaseAlgDataInfo* algData) {
    sChannelInfoBase* d = channelInfo[channel];
    if (passIndex >= kMaxPasses)
        return -1;
    d->frameTag[passIndex] = d->lastFrameTag = tag;
    if (algData)
        TakeAlgData(d->algData, *algData);
    return 0;
}

// Sets the semaphore that BufferProcessor raises for each message on the frame input, even when
// the frame is then refused; 0 turns this off. It is written directly and not by a command.
void CFlowBase::FrameSignalSet(size_t channel, long semaphore) {
    if (channel < m_channels && channelInfo[channel])
        channelInfo[channel]->frameSignal = semaphore;
}

int CFlowBase::EnableSyncOutput(bool enable, size_t channel) {
    const sFlowCmdFlags payload{.first = enable};
    // Only the first flag is sent, matching the size that CmdProcessor asks for.
    return Post(channel, kCmdEnableSyncOutput, &payload, sizeof payload.first);
}

int CFlowBase::EnableDma(uint32_t group, uint32_t id, bool enable, size_t channel) {
    const sFlowCmdEnableDma payload{group, id, enable};
    return Post(channel, kCmdEnableDma, &payload, sizeof payload);
}

int CFlowBase::StartCTF(const sCtfConfig& config, size_t channel) {
    const sFlowCmdStartCtf payload{config.format, config.packType, config.width,
                                   config.height, config.enableA,  config.enableB};
    return Post(channel, kCmdStartCTF, &payload, sizeof payload);
}

int CFlowBase::EnableOptionalPipeDst(size_t channel, uint32_t bits) {
    const sFlowCmdWord payload{bits};
    return Post(channel, kCmdEnableOptionalPipeDst, &payload, sizeof payload);
}

int CFlowBase::SetVisProcDmaDstConfig(const fennel_dma::sFlowBaseVisProcDmaDstConfigInfo& config,
                                      size_t channel) {
    return Post(channel, kCmdSetVisProcDmaDstConfig, &config, sizeof config);
}

int CFlowBase::SetHueMapDmaDstConfig(const fennel_dma::sFlowBaseHueMapDmaDstConfigInfo& config,
                                     size_t channel) {
    return Post(channel, kCmdSetHueMapDmaDstConfig, &config, sizeof config);
}

int CFlowBase::SetPyramidConfig(const fennel_dma::sFlowBasePyramidConfig& config, size_t channel) {
    return Post(channel, kCmdSetPyramidConfig, &config, sizeof config);
}

int CFlowBase::StopCTF(size_t channel, bool releaseBuffers) {
    const sFlowCmdFlags payload{.first = releaseBuffers};
    return Post(channel, kCmdStopCTF, &payload, sizeof payload.first);
}

int CFlowBase::StopFlow(size_t channel) {
    // No payload: the channel word that Post adds is all the command needs.
    return Post(channel, kCmdStopFlow, nullptr, 0);
}

int CFlowBase::ExitFlow(size_t channel) {
    return Post(channel, kCmdExitFlow, nullptr, 0);
}
