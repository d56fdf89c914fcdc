#pragma once

// One channel's history ring: the most recent frames, each a buffer-reference entry of the
// history's shared frame pool holding one retain on each of its buffers. Index 0 is the oldest.
//
// The ring holds at most `depth` frames and never more than the capacity it was made with; a
// depth of 0 keeps nothing. The frame pool is shared by every channel, so a frame that finds no
// free entry is not kept: it is treated as a frame that is not queued, and its caller sends it on
// as it would at depth 0.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kfx/core/CPipe.h"

class CBuffer;

// A stored frame: a buffer-reference entry of the frame pool, its data block after the buffers
// and the times it was weighed against a newer frame in its last eight bytes.
using sFrameDescriptor = CMsgQueue::sEntry;

// The slots of a stored frame.
enum eFrameHistorySlot : size_t {
    kHistoryRawImage = 0,
    kHistoryMetaData = 1,
    kHistoryHostMeta = 2,
    kHistoryHueMap = 3,
    kHistoryCompanion4 = 4,
    kHistorySifr = 6,
    kHistoryCompanion7 = 7,
    kHistoryLtm = 8,
    kHistoryCompanion9 = 9,
    kHistorySlots = 10,
};

// A frame's image and host-metadata block handed out of the ring, each with a retain that the
// holder gives back.
struct sFrameHistoryEvicted {
    CBuffer* image = nullptr;
    CBuffer* hostMeta = nullptr;
    void Release();
    // Releases what it held, then takes the entry's image and host-metadata block, retained.
    void Take(sFrameDescriptor* entry);
};

// What the choice of the frame to keep weighs of one held or new frame.
struct sFrameHistoryCandidate {
    uint32_t exposureUs;
    int64_t focusSum;         // The frame's 16 focus-value sums added up.
    uint16_t focusScaleFlag;  // 0: the sums are on a scale four times the usual.
    uint32_t focusScaleMode;  // 1 and 2: the sums are on twice and four times the usual scale.
    uint64_t heldCount;       // Times the frame was weighed against a newer one.
    uint16_t frameRateQ8;
};

// Of `frames` in age order (the last the newest), the index of the one to keep: the newest when
// its exposure is shorter than 10 ms, else the best focus score weighed by age (a ring deeper
// than 1) or by the time it has been held; the newest when none scores.
size_t PickBestFrameHistoryFrame(size_t depth, std::span<const sFrameHistoryCandidate> frames);

class CFrameHistoryRing {
public:
    static constexpr size_t kEntryBytes = 208;
    static constexpr size_t kHeldCountAt = kEntryBytes - 8;
    // The data block copied with a frame: what lies between the extra bytes and the held count.
    static constexpr size_t kMaxData = kHeldCountAt - CMsgQueue::kExtraAt;

    CFrameHistoryRing(CPool* framePool, size_t capacity);
    ~CFrameHistoryRing();
    CFrameHistoryRing(const CFrameHistoryRing&) = delete;
    CFrameHistoryRing& operator=(const CFrameHistoryRing&) = delete;
    bool Valid() const { return m_queue.Valid(); }

    // -1 above the capacity, the depth left as it was. A smaller depth drops the oldest frames.
    int SetDepth(size_t depth);
    size_t Depth() const { return m_depth; }
    size_t Capacity() const { return m_capacity; }
    size_t Count() const { return m_queue.Count(); }
    sFrameDescriptor* Peek(size_t i) const { return m_queue.PeekByIndex(i); }
    static uint64_t HeldCount(const sFrameDescriptor* entry);

    // Stores a frame of `kHistorySlots` slots (null for an empty one), retaining each buffer.
    // Not queued (enqueue false, depth 0, or no free entry): the frame's own image and
    // host-metadata block are handed out; with enqueue false and an entry to hold it, the frame
    // is kept outside the ring and returned in `kept`, which the caller gives back with
    // ReleaseOneFrame. Queued: the oldest frame leaves a full ring, its image and host-metadata
    // block handed out; at depth 1 without `replace` the held frame and the new one are weighed
    // against each other and the loser leaves, with `replace` the new one takes the held one's
    // place. True when the new frame was kept.
    bool PutFrameInFrameHistory(uint64_t inputId, CBuffer* const* slots, size_t length,
                                const void* data, bool replace, bool enqueue,
                                sFrameHistoryEvicted* evicted, sFrameDescriptor** kept);

    // Takes the oldest frame out of the ring; null when it is empty.
    sFrameDescriptor* TakeOldest() { return m_queue.Get(nullptr); }
    // Releases every buffer of an entry and gives the entry back to the pool.
    void ReleaseOneFrame(sFrameDescriptor* entry);
    // Releases every frame of the ring.
    void FlushFrameHistory();

private:
    sFrameDescriptor* MakeEntry(uint64_t inputId, CBuffer* const* slots, size_t length,
                                const void* data);
    // Depth 1: the held frame against the new entry; the loser is handed out and released.
    bool KeepBetter(sFrameDescriptor* entry, sFrameHistoryEvicted* evicted);
    static sFrameHistoryCandidate CandidateOf(sFrameDescriptor* entry);

    CPool* m_pool;
    CMsgQueue m_queue;
    size_t m_capacity;
    size_t m_depth = 0;
};
