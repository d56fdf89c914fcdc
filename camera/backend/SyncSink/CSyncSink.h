#pragma once

// The last filter of a channel's graph: it hands the buffers meant for the host to the host's
// dynamic buffer manager. The buffers of one frame arrive on several inputs and are often still
// read by other filters; the sink gathers them into one sync record per frame and delivers the
// record only once it alone holds every buffer, in arrival order per channel.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CFilter.h"

class CBuffer;
class CBufferPoolDynamicManager;

class CSyncSink : public CMultiSink {
public:
    static constexpr size_t kMaxChannels = 6;
    static constexpr size_t kRecordsPerChannel = 14;
    static constexpr size_t kMaxBuffers = 14;
    static constexpr size_t kInputsPerChannel = 8;
    static constexpr size_t kMaxInfo = 40;
    // The pool id of a buffer: channel x kPoolKinds + kind.
    static constexpr int64_t kPoolKinds = 31;
    static constexpr int64_t kHostMetaKind = 0;

    CSyncSink(const char* name, CObject* parent, int priority, size_t channels,
              CBufferPoolDynamicManager* manager);
    ~CSyncSink() override;
    void Info() const override;
    bool Valid() const { return m_valid; }

    // Read in the sink's task, or while it waits.
    size_t Pending(size_t channel) const {
        return channel < m_channelCount ? m_ch[channel].size : 0;
    }
    uint64_t WaterMark(size_t channel) const {
        return channel < m_channelCount ? m_ch[channel].waterMark : 0;
    }
    uint64_t Drops(size_t channel) const {
        return channel < m_channelCount ? m_ch[channel].drops : 0;
    }

    // Delivers every complete record at the head of each channel's queue.
    void CheckSyncBufferQ();

    // The host-metadata checksum: bytes 20 and 208 of the block give the offsets of the covered
    // data and of its checksum field (u16 checksum, u16 length). Offsets or a length that do not
    // lie inside the block leave it untouched.
    static void MetaDataChecksum(CBuffer* buffer);

    // What the delivery statistics read of a host-metadata block: the frame number and the
    // capture time. The frame number is the 24-bit counter of the route word in the block's data
    // block (its input section), or the block's own frame word when that counter is 0. False for
    // a block too small for its header.
    struct sFrameStamp {
        uint32_t frame;
        uint64_t timestamp;
    };
    static bool FrameStampGet(const CBuffer* buffer, sFrameStamp& stamp);

protected:
    void Stopped() override;
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    long SignalProcessor(long semaphore) override;

private:
    struct sSyncRecord {
        uint32_t state;  // 0 empty, 1 holding buffers
        CSyncSink* owner;
        size_t firstInput;
        size_t count;
        CBuffer* buffers[kMaxBuffers];
        size_t infoLength;
        uint8_t info[kMaxInfo];
    };
    struct sChannel {
        sSyncRecord* syncBufQ[kRecordsPerChannel];  // a ring from `head`
        size_t head;
        size_t size;
        uint64_t waterMark;
        uint64_t drops;
        uint64_t lastDeliveryTime;
    };

    // The release hook of every buffer in a record.
    struct SyncBuffer {
        static void Callback(void* record, CBuffer* buffer);
    };
    static int64_t Kind(const CBuffer* buffer);
    sSyncRecord* GetSyncBuffer(size_t channel, const void* info, size_t length);
    sSyncRecord* PopHead(size_t channel);
    // Hands a record to the host (a lone host-metadata block is not handed) and frees it.
    void DeliverRecord(size_t channel, sSyncRecord* record);
    void ReleaseRecord(sSyncRecord* record);
    void Statistics(size_t channel, const sSyncRecord& record);
    void DeliverAll(size_t channel);

    CBufferPoolDynamicManager* dynamicManager;
    size_t m_channelCount;
    sChannel m_ch[kMaxChannels] = {};
    // The records of every channel, and those free among them.
    struct {
        sSyncRecord records[kMaxChannels * kRecordsPerChannel];
        sSyncRecord* free[kMaxChannels * kRecordsPerChannel];
        size_t freeCount;
    } syncRecordPool = {};
    long sinkSignal = 0;
    uint32_t minCadence = 0xFFFFFFFF;
    uint32_t maxCadence = 0;
    uint32_t maxCadenceSeen = 0;
    bool m_valid = false;
};
