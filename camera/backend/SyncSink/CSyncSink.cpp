/*
 * Hands finished buffers to the host through the dynamic manager. Buffers from some inputs of a
 * channel are gathered in sync records, which wait in a ring per channel; those from the other
 * inputs go out at once. A record holds one reference to each of its buffers, and once no one else
 * holds any, the release hook's signal or the next check of the queues lets it go out, strictly
 * from the head of its ring. Records come from one fixed pool shared by the channels and return to
 * it through ReleaseRecord.
 */
#include "camera/backend/SyncSink/CSyncSink.h"

#include <cstddef>
#include <cstring>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/common/util/CRC16Truncated.h"
#include "camera/common/util/isp_clock.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kStackBytes = 2048;
// The inputs whose buffers wait in a sync record; the others are delivered at once.
constexpr bool Synchronised(size_t k) {
    return k == 0 || k == 2 || k == 3 || k == 6;
}
// Byte positions in the metadata block of two 32-bit offsets: where the covered data starts, and
// where the checksum field lies.
constexpr size_t kChecksumBlockAt = 20;
constexpr size_t kChecksumFieldAt = 208;
constexpr uint64_t kChecksumLimit = 512;
constexpr uint32_t kReportWindow = 256;
constexpr int kTraceLevel = 30;
// The route word's frame counter: its bits 0 to 23.
constexpr uint32_t kRouteCounterMask = 0x00FFFFFF;

}  // namespace

CSyncSink::CSyncSink(const char* name, CObject* parent, int priority, size_t channels,
                     CBufferPoolDynamicManager* manager)
    : CMultiSink(name, parent, priority, channels, 1, kInputsPerChannel),
      dynamicManager(manager),
      m_channelCount(channels < kMaxChannels ? channels : kMaxChannels) {
    // The pool starts with as many free records as the rings can hold together, so a ring with
    // room finds a free one as long as each popped record is given back.
    for (size_t i = 0; i < m_channelCount * kRecordsPerChannel; ++i)
        syncRecordPool.free[syncRecordPool.freeCount++] = &syncRecordPool.records[i];
    // Acquire stands last in the chain, so when an earlier condition fails there is nothing to
    // give back.
    const bool reserved = manager != nullptr && channels <= kMaxChannels &&
                          CSemaphorePool::instance && CSignalPool::instance &&
                          CSignalPool::instance->Acquire();
    long signal = reserved ? CSemaphorePool::instance->ObjectAcquire() : 0;
    const long signals[] = {signal};
    // Once the task runs, it owns the signal and gives it back when it finishes.
    if (signal != 0 && Spawn(kStackBytes, 1, signals) == 0) {
        sinkSignal = signal;
        m_valid = Setup() == 0;
        return;
    }
    // Without a running task, what was reserved goes back in reverse order: first the semaphore,
    // then the place in the signal pool.
    if (signal != 0)
        CSemaphorePool::instance->ObjectReturn(signal);
    if (reserved)
        CSignalPool::instance->Return();
}

// Records still queued here are given up, not delivered; their buffers only lose the record's
// reference and hook.
CSyncSink::~CSyncSink() {
    for (size_t c = 0; c < m_channelCount; ++c)
        while (sSyncRecord* record = PopHead(c))
            ReleaseRecord(record);
}

// A dynamic pool's id combines channel and kind: the remainder by kPoolKinds is the kind, and the
// quotient, used in ChannelStopped, is the channel. A buffer with no pool, or whose pool has a
// negative id, gives -1.
int64_t CSyncSink::Kind(const CBuffer* buffer) {
    const CBufferPool* pool = buffer->Pool();
    const int64_t id = pool ? pool->DynamicId() : -1;
    return id < 0 ? -1 : id % kPoolKinds;
}

// Recomputes the checksum over the block's covered data and writes it back only if it differs. A
// block that is too short, or whose offsets or length do not hold up, is left untouched.
void CSyncSink::MetaDataChecksum(CBuffer* buffer) {
    auto* bytes = static_cast<uint8_t*>(buffer->PlaneAddress(0));
    const size_t size = buffer->PlaneSize(0);
    if (!bytes || size < kChecksumFieldAt + sizeof(uint32_t))
        return;
    uint32_t blockAt = 0;
    uint32_t fieldAt = 0;
    std::memcpy(&blockAt, bytes + kChecksumBlockAt, sizeof blockAt);
    std::memcpy(&fieldAt, bytes + kChecksumFieldAt, sizeof fieldAt);
    // The size is at least 212 here, so the subtraction cannot wrap.
    if (blockAt == 0 || fieldAt == 0 || fieldAt > size - 2 * sizeof(uint16_t))
        return;
    uint16_t field[2];
    std::memcpy(field, bytes + fieldAt, sizeof field);
    // The field is two 16-bit words, the sum and then the length in bytes of the data it covers.
    const uint16_t length = field[1];
    // The host writes these offsets: the covered data must lie inside the block and be whole
    // words, as the checksum reads them.
    if (length == 0 || blockAt % sizeof(uint32_t) != 0 || blockAt > size || length > size - blockAt)
        return;
    const uint16_t sum =
        CRC16Truncated(reinterpret_cast<const uint32_t*>(bytes + blockAt), length, kChecksumLimit);
    if (sum != field[0])
        std::memcpy(bytes + fieldAt, &sum, sizeof sum);
}

// Reads the frame number and time from a metadata block, or returns false when the plane has no
// address or is shorter than the header. The route word's counter is preferred: 0x03001234 gives
// frame 0x1234, without the marker in the upper bits. A counter of 0, or no input section, falls
// back to the header's frame number.
bool CSyncSink::FrameStampGet(const CBuffer* buffer, sFrameStamp& stamp) {
    const auto* bytes = static_cast<const uint8_t*>(buffer->PlaneAddress(0));
    if (!bytes || buffer->PlaneSize(0) < sizeof(sCIspMetaDataShared))
        return false;
    const std::span<const uint8_t> block(bytes, buffer->PlaneSize(0));
    sCIspMetaDataShared header{};
    std::memcpy(&header, bytes, sizeof header);
    uint32_t counter = 0;
    if (const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block)) {
        uint32_t route = 0;
        std::memcpy(
            &route,
            reinterpret_cast<const uint8_t*>(input) + offsetof(sCIspMetaDataSharedInput, syncWord),
            sizeof route);
        counter = route & kRouteCounterMask;
    }
    stamp.frame = counter != 0 ? counter : header.frameNumber;
    stamp.timestamp = header.timestamp;
    return true;
}

// The hook delivers nothing itself. It signals the sink's semaphore, and SignalProcessor then
// checks the queues.
void CSyncSink::SyncBuffer::Callback(void* context, CBuffer* buffer) {
    auto* record = static_cast<sSyncRecord*>(context);
    // Only the record still holds the buffer: the record may be complete.
    if (buffer->GetRetain() == 1 && record->owner && record->owner->sinkSignal)
        kfx::os::SemaphoreSignal(record->owner->sinkSignal);
}

// Takes the oldest record off the ring, or returns null when it is empty. The caller must pass the
// record on to ReleaseRecord, directly or through DeliverRecord, or the pool loses it.
CSyncSink::sSyncRecord* CSyncSink::PopHead(size_t channel) {
    sChannel& ch = m_ch[channel];
    if (ch.size == 0)
        return nullptr;
    sSyncRecord* record = ch.syncBufQ[ch.head];
    ch.head = (ch.head + 1) % kRecordsPerChannel;
    --ch.size;
    return record;
}

// Appends an empty record to the channel's ring. When the ring is full, the oldest record is
// dropped undelivered to make room. Returns null when the pool has no free record.
CSyncSink::sSyncRecord* CSyncSink::GetSyncBuffer(size_t channel, const void* info, size_t length) {
    sChannel& ch = m_ch[channel];
    if (ch.size == kRecordsPerChannel) {
        KFX_ERROR("sync buffer for ch=%ld is full!!", static_cast<long>(channel));
        KFX_ERROR("ch=%ld SyncBufQSize=%ld\n", static_cast<long>(channel),
                  static_cast<long>(ch.size));
        sSyncRecord* oldest = PopHead(channel);
        KFX_ERROR("  SyncBufQ Head: buffers=%ld are dropped to avoid out-of-order delivery\n",
                  static_cast<long>(oldest->count));
        for (size_t i = 0; i < oldest->count; ++i)
            KFX_ERROR("    ID=%ld, RetainCnt=%d\n", static_cast<long>(Kind(oldest->buffers[i])),
                      static_cast<int>(oldest->buffers[i]->GetRetain()));
        ReleaseRecord(oldest);
        ++ch.drops;
        ch.waterMark = kRecordsPerChannel;
    } else if (ch.size + 1 > ch.waterMark) {
        ch.waterMark = ch.size + 1;
    }
    sSyncRecord* record =
        syncRecordPool.freeCount ? syncRecordPool.free[--syncRecordPool.freeCount] : nullptr;
    if (!record)
        return nullptr;
    *record = sSyncRecord{};
    record->owner = this;
    record->firstInput = channel * kInputsPerChannel;
    // The info is cut to kMaxInfo bytes and copied, since the record may go out long after this
    // call. Only the batch that opens a record brings info; batches that join it later do not
    // change it.
    record->infoLength = info ? (length < kMaxInfo ? length : kMaxInfo) : 0;
    if (record->infoLength)
        std::memcpy(record->info, info, record->infoLength);
    // The tail slot follows from head and size, wrapping at the ring's end, so no separate tail
    // index has to be kept in step.
    ch.syncBufQ[(ch.head + ch.size) % kRecordsPerChannel] = record;
    ++ch.size;
    return record;
}

void CSyncSink::ReleaseRecord(sSyncRecord* record) {
    for (size_t i = 0; i < record->count; ++i) {
        // The hook goes before the reference, so that this release cannot call back with a record
        // that is about to be free.
        record->buffers[i]->ReleaseHookSet(nullptr, nullptr);
        record->buffers[i]->Release();
        record->buffers[i] = nullptr;
    }
    // BufferProcessor searches the whole pool, free records included; a count of 0 keeps a free
    // one from matching.
    record->count = 0;
    record->state = 0;
    syncRecordPool.free[syncRecordPool.freeCount++] = record;
}

// Consumes the caller's reference to each buffer passed in. Buffers without a dynamic pool, and
// those past the first kMaxBuffers, are released without being delivered or queued.
void CSyncSink::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                                void* extra) {
    const size_t channel = input / kInputsPerChannel;
    CBuffer* collected[kMaxBuffers];
    size_t n = 0;
    sSyncRecord* record = nullptr;
    for (size_t i = 0; buffers && i < count && n < kMaxBuffers; ++i) {
        if (!buffers[i] || Kind(buffers[i]) < 0)
            continue;
        collected[n++] = buffers[i];
        // A batch joins the record that already holds one of its buffers, in whichever channel's
        // ring that record waits. After a batch of A and B, a batch of B and C finds B's record
        // and adds just C, so the three go out together.
        for (size_t r = 0; !record && r < m_channelCount * kRecordsPerChannel; ++r) {
            const sSyncRecord& candidate = syncRecordPool.records[r];
            for (size_t b = 0; b < candidate.count; ++b)
                if (candidate.buffers[b] == buffers[i])
                    record = &syncRecordPool.records[r];
        }
    }
    if (n != 0 && channel < m_channelCount && Synchronised(input % kInputsPerChannel)) {
        if (!record)
            record = GetSyncBuffer(channel, extra, extraBytes);
        for (size_t i = 0; record && i < n; ++i) {
            bool held = false;
            for (size_t b = 0; b < record->count; ++b)
                held = held || record->buffers[b] == collected[i];
            if (held || record->count == kMaxBuffers)
                continue;
            // The record's own reference is taken before the caller's is released below, so the
            // buffer stays held throughout.
            collected[i]->Retain();
            collected[i]->ReleaseHookSet(record, &SyncBuffer::Callback);
            record->buffers[record->count++] = collected[i];
            record->state = 1;
        }
    } else if (n != 0) {
        // Inputs that are not synchronised come here, and so do those of a channel past
        // m_channelCount, which has no ring.
        for (size_t i = 0; i < n; ++i)
            if (Kind(collected[i]) == kHostMetaKind)
                MetaDataChecksum(collected[i]);
        dynamicManager->GiveAccessToHost(static_cast<uint32_t>(input), n, collected, extraBytes,
                                         extra);
    }
    for (size_t i = 0; buffers && i < count; ++i)
        if (buffers[i])
            buffers[i]->Release();
    // The releases above may have left a record as the sole holder of its buffers, so the queues
    // are checked right away.
    CheckSyncBufferQ();
}

// Delivers complete records from each ring's head and stops at the first incomplete one, so a
// later record never overtakes an earlier one.
void CSyncSink::CheckSyncBufferQ() {
    for (size_t c = 0; c < m_channelCount; ++c) {
        while (m_ch[c].size) {
            const sSyncRecord& head = *m_ch[c].syncBufQ[m_ch[c].head];
            // The record holds each buffer once, so the sum equals the count only when nobody else
            // holds any. Three buffers with counts 1, 1 and 2 sum to 4 and wait; at 1, 1 and 1
            // they go out. An emptied record sums to 0 and is popped as well.
            int64_t sum = 0;
            for (size_t i = 0; i < head.count; ++i)
                sum += head.buffers[i]->GetRetain();
            if (sum != static_cast<int64_t>(head.count))
                break;
            DeliverRecord(c, PopHead(c));
        }
    }
}

void CSyncSink::DeliverRecord(size_t channel, sSyncRecord* record) {
    for (size_t i = 0; i < record->count; ++i)
        if (Kind(record->buffers[i]) == kHostMetaKind)
            MetaDataChecksum(record->buffers[i]);
    // Host metadata alone is not delivered, nor is an empty record; both are only released.
    if (record->count > 1 || (record->count == 1 && Kind(record->buffers[0]) != kHostMetaKind)) {
        dynamicManager->GiveAccessToHost(static_cast<uint32_t>(record->firstInput), record->count,
                                         record->buffers, record->infoLength, record->info);
        Statistics(channel, *record);
    }
    ReleaseRecord(record);
}

// Runs before ReleaseRecord, while the record still holds the buffers whose metadata is read here.
// The smallest and largest cadence are shared by all channels, while the time of the last delivery
// is kept per channel.
void CSyncSink::Statistics(size_t channel, const sSyncRecord& record) {
    sFrameStamp stamp{};
    int64_t kind = -1;
    bool found = false;
    for (size_t i = 0; i < record.count && !found; ++i) {
        kind = Kind(record.buffers[i]);
        found = (kind == 0 || kind == 8 || kind == 28) && FrameStampGet(record.buffers[i], stamp);
    }
    if (!found)
        return;
    sChannel& ch = m_ch[channel];
    const uint64_t now = IspTimeCodeGet();
    const uint32_t frame = stamp.frame;
    uint32_t cadence = 0;
    // A channel's first delivery has no predecessor, so its cadence stays 0 and does not enter the
    // minimum or maximum.
    if (ch.lastDeliveryTime != 0 && (cadence = ClockToMicroSecondConvert(
                                         static_cast<uint32_t>(now - ch.lastDeliveryTime))) != 0) {
        minCadence = cadence < minCadence ? cadence : minCadence;
        maxCadence = cadence > maxCadence ? cadence : maxCadence;
        // maxCadenceSeen is not reset with the window below, so a trace appears only when the
        // sink's highest value so far is exceeded.
        if (maxCadence > maxCadenceSeen) {
            maxCadenceSeen = maxCadence;
            KFX_LINE_IF(DbgLevelGet(), kTraceLevel, "",
                        "SINK: ch=%d, frame=%d,%d, maxCadence=%d (us)\n", static_cast<int>(channel),
                        static_cast<int>(frame), static_cast<int>(frame),
                        static_cast<int>(maxCadence));
        }
    }
    // The report goes by frame number, not by deliveries: frames 256 and 512 trigger it, and a
    // window whose multiple of 256 is not delivered runs on into the next.
    if (frame % kReportWindow == 0) {
        const uint32_t latency =
            ClockToMicroSecondConvert(static_cast<uint32_t>(now - stamp.timestamp));
        KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning + 1, "",
                    "SINK: ID=%ld, ch=%d, frame=%d,%d, latency=%d(us), cadence=%d(us), min=%d(us), "
                    "max=%d(us) in 256 frames\n",
                    static_cast<long>(kind), static_cast<int>(channel), static_cast<int>(frame),
                    static_cast<int>(frame), static_cast<int>(latency), static_cast<int>(cadence),
                    static_cast<int>(minCadence), static_cast<int>(maxCadence));
        // The highest value as the minimum and 0 as the maximum let the next window's first
        // cadence replace both.
        minCadence = 0xFFFFFFFF;
        maxCadence = 0;
    }
    ch.lastDeliveryTime = now;
}

// The semaphore does not say which record became complete, so all the queues are checked.
long CSyncSink::SignalProcessor(long semaphore) {
    if (semaphore == sinkSignal)
        CheckSyncBufferQ();
    return 0;
}

// Delivers without looking at the retain counts: a record goes out even if its buffers are still
// held elsewhere.
void CSyncSink::DeliverAll(size_t channel) {
    while (sSyncRecord* record = PopHead(channel))
        DeliverRecord(channel, record);
}

void CSyncSink::ChannelStopped(size_t channel) {
    if (channel >= m_channelCount)
        return;
    DeliverAll(channel);
    // A camera synchronised to another leaves records in its master's queue: its buffers there
    // are dropped, and the emptied records are returned when they reach the head.
    CSystemConfigurator* config = CSystemConfigurator::instance;
    // The channel is bounded at 32 because the mask has one bit per channel, and a wider shift
    // would be undefined. Channel 2, for instance, is tested with 0x4.
    const bool synced =
        config && channel < 32 && (config->SysConfigGet()->syncedChannels & (1u << channel)) != 0;
    const size_t master = synced ? CSystemConfigurator::MasterChannelGet(channel) : channel;
    if (master == channel || master >= m_channelCount)
        return;
    const sChannel& ch = m_ch[master];
    for (size_t i = 0; i < ch.size; ++i) {
        sSyncRecord* record = ch.syncBufQ[(ch.head + i) % kRecordsPerChannel];
        if (record->count == 0 || !record->buffers[0]->Pool())
            continue;
        const int64_t id = record->buffers[0]->Pool()->DynamicId();
        // The first buffer's pool decides whose record this is; the channel is the quotient of its
        // id by kPoolKinds.
        if (id >= 0 && static_cast<size_t>(id / kPoolKinds) == channel) {
            for (size_t b = 0; b < record->count; ++b) {
                record->buffers[b]->ReleaseHookSet(nullptr, nullptr);
                record->buffers[b]->Release();
                record->buffers[b] = nullptr;
            }
            record->count = 0;
        }
    }
    // The emptied records have lost their hooks and will not signal any more, so one that now
    // stands at the head has to be popped here, or it would hold back the records behind it until
    // the next check.
    CheckSyncBufferQ();
}

void CSyncSink::Stopped() {
    for (size_t c = 0; c < m_channelCount; ++c)
        DeliverAll(c);
}

void CSyncSink::Info() const {
    CMultiSink::Info();
    InfoOut()("  Dynamic manager = %p, [%s]\n", static_cast<const void*>(dynamicManager),
              dynamicManager ? dynamicManager->Name() : "");
    for (size_t c = 0; c < m_channelCount; ++c) {
        const sChannel& ch = m_ch[c];
        InfoOut()("ch=%ld SyncBufQSize=%ld, waterMark=%ld,drops=%ld\n", static_cast<long>(c),
                  static_cast<long>(ch.size), static_cast<long>(ch.waterMark),
                  static_cast<long>(ch.drops));
        // Retain counts above 1 in this list show which buffers the queue is waiting for.
        if (ch.size) {
            const sSyncRecord& head = *ch.syncBufQ[ch.head];
            InfoOut()("  SyncBufQ Head: buffers=%ld\n", static_cast<long>(head.count));
            for (size_t i = 0; i < head.count; ++i)
                InfoOut()("    ID=%ld, RetainCnt=%ld\n", static_cast<long>(Kind(head.buffers[i])),
                          static_cast<long>(head.buffers[i]->GetRetain()));
        }
    }
}
