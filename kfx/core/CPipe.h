#pragma once

// Pipes carry framework messages from one object to the I/O object downstream of it: data, lists
// of buffers and in-line commands. A pipe is a kernel queue of whole messages under a lock; the
// buffers in a queued message stay reserved until the consumer takes it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kfx/core/CBuffer.h"
#include "kfx/core/CObject.h"
#include "kfx/core/containers.h"
#include "kfx/os/kernel.h"
#include "kfx/os/primitives.h"

enum eKfxMsgKind : uint32_t { kKfxMsgData = 1, kKfxMsgBuffers = 2, kKfxMsgCommand = 4 };

// The first word of a message and of a command frame: kind, sequence number and size.
constexpr uint32_t KfxHeaderWord(uint32_t kind, uint32_t sequence, uint32_t size) {
    return kind << 24 | (sequence & 0xFFFF) << 8 | (size & 0xFF);
}
constexpr uint32_t KfxHeaderKind(uint32_t word) {
    return word >> 24;
}
constexpr uint32_t KfxHeaderSequence(uint32_t word) {
    return word >> 8 & 0xFFFF;
}
constexpr uint32_t KfxHeaderSize(uint32_t word) {
    return word & 0xFF;
}

inline constexpr size_t kKfxMsgBodyBytes = 160;
inline constexpr size_t kKfxMsgMaxBuffers = 14;
inline constexpr size_t kKfxMsgMaxExtra = 40;
inline constexpr size_t kKfxMsgBufferListSize = 120;  // size field of a list without extra bytes

struct kfxMsgBuffers {
    uint64_t count;  // 0 to 14
    CBuffer* buffers[kKfxMsgMaxBuffers];
    uint8_t extra[kKfxMsgMaxExtra];
};
static_assert(sizeof(kfxMsgBuffers) == kKfxMsgBodyBytes);

struct kfxMsgCommand {
    uint32_t id;
    uint8_t params[kKfxMsgBodyBytes - 4];
};

struct kfxMsg {
    uint32_t header;  // KfxHeaderWord
    uint32_t zero;
    uint8_t unused[8];
    union {
        uint8_t data[kKfxMsgBodyBytes];
        kfxMsgBuffers list;
        kfxMsgCommand command;
    } body;

    uint32_t Kind() const { return KfxHeaderKind(header); }
    uint32_t Size() const { return KfxHeaderSize(header); }
    // The body's buffer slots in use (kind 2); at most 14 however the sender counted.
    size_t BufferSlots() const {
        const auto n = static_cast<uint32_t>(body.list.count);
        return n < kKfxMsgMaxBuffers ? n : kKfxMsgMaxBuffers;
    }
};
static_assert(sizeof(kfxMsg) == 176);
static_assert(offsetof(kfxMsg, body) == 16);
static_assert(offsetof(kfxMsg, body.list.buffers) == 24);
static_assert(offsetof(kfxMsg, body.list.extra) == 136);

class CPipe : public CObject {
public:
    CPipe(const char* name, CObject* parent, int depth);
    ~CPipe() override;
    void Info() const override;

    // The consumer and its input semaphore, which the kernel signals for every message queued.
    void AttachFilter(CObject* downstream);
    void AttachSemaphore(kfx::os::SemaphoreId semaphore);
    // 0 when queued, or dropped for want of a consumer (the buffers stay the sender's); -1 when
    // full until the time-out or of an unknown kind, every buffer left as it was.
    int Post(const kfxMsg* message, int timeout);
    // 0 with a message copied out; its buffers are the caller's references from then on.
    int Pend(kfxMsg* message, int timeout);

    int Depth() const { return m_depth; }
    CObject* Downstream() const { return m_downstream; }
    kfx::os::SemaphoreId Semaphore() const { return m_semaphore; }
    size_t InUse() const { return m_inUse; }
    size_t Posted() const { return m_posted; }
    size_t Exchanged() const { return m_exchanged; }
    size_t ReferencesInUse() const { return m_refsInUse; }
    bool Valid() const { return m_queue != 0 && m_lock != 0 && !m_storage.empty(); }

private:
    HeapArray<kfxMsg> m_storage;
    kfx::os::ResourceId m_lock = 0;
    kfx::os::QueueId m_queue = 0;
    int m_depth;
    CObject* m_downstream = nullptr;
    kfx::os::SemaphoreId m_semaphore = 0;
    size_t m_posted = 0;
    size_t m_exchanged = 0;
    size_t m_inUse = 0;
    size_t m_inUseWatermark = 0;
    size_t m_refsPosted = 0;
    size_t m_refsExchanged = 0;
    size_t m_refsInUse = 0;
    size_t m_refsWatermark = 0;
};

// A fixed pool of equal records, aligned as asked.
class CPool : public CFifo {
public:
    CPool(int count, size_t size, size_t alignment);
    ~CPool() override;
    // A record, or null when none is free.
    void* Get();
    // -1 when the pool is already full.
    int Return(const void* record);
    size_t EntrySize() const { return m_entrySize; }
    int Outstanding() const { return m_outstanding; }

private:
    uint8_t* m_memory = nullptr;
    size_t m_entrySize = 0;
    int m_outstanding = 0;
};

// A queue of records from a CPool: buffer references parked between frames, and deferred
// commands run later with their callback.
class CMsgQueue : public CFifo {
public:
    enum eKind : uint32_t { kCommand = 0, kBufferRef = 1 };
    using Callback = void (*)(void* context, uint64_t id, uint64_t length, const void* data);

    // A record's head; the rest of the record follows it in the pool's entry. A buffer reference
    // keeps its buffers from byte 24, its extra length at 136 and extra bytes from 144; a command
    // keeps its data from byte 32 (at most 160 bytes) and its callback at 192.
    struct sEntry {
        uint32_t kind;
        uint32_t reserved;
        uint64_t index;  // the command id of a command
        uint64_t count;  // the data length of a command
    };
    static constexpr size_t kBuffersAt = 24;
    static constexpr size_t kExtraLengthAt = 136;
    static constexpr size_t kExtraAt = 144;
    static constexpr size_t kDataAt = 32;
    static constexpr size_t kMaxData = 160;
    static constexpr size_t kCallbackAt = 192;
    static constexpr size_t kMaxBuffers = 14;

    CMsgQueue(CPool* pool, void* context, size_t depth);
    // -1 when the pool has no record, or the record is too small for what it must hold.
    int Put(uint64_t index, uint64_t count, CBuffer* const* buffers, uint64_t extraLength,
            const void* extra);
    int Put(uint64_t id, uint64_t length, const void* data, Callback callback);
    int Put(const sEntry* entry);
    sEntry* Get(uint32_t* kind);
    sEntry* GetCmd();
    sEntry* GetBuffRef();
    sEntry* PeekByIndex(size_t i) const;
    // Runs and gives back every queued command record in order.
    void ProcessCmd();
    // Gives a record taken with Get back to the pool.
    void Recycle(sEntry* entry) { m_pool->Return(entry); }

    // The fields of a record.
    static CBuffer** Buffers(sEntry* entry);
    static uint64_t ExtraLength(const sEntry* entry);
    static uint8_t* Extra(sEntry* entry);
    static uint8_t* Data(sEntry* entry);
    static Callback CallbackOf(const sEntry* entry);

private:
    sEntry* Take();

    CPool* m_pool;
    void* m_context;
};
