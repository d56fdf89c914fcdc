#include "kfx/core/CPipe.h"

#include <cstring>

#include "kfx/core/CRTOSObjectPool.h"

using namespace kfx::os;

// ---- CPipe --------------------------------------------------------------------------------------

CPipe::CPipe(const char* name, CObject* parent, int depth)
    : CObject(name, parent), m_depth(depth > 0 ? depth : 1) {
    m_storage = HeapArray<kfxMsg>(static_cast<size_t>(m_depth));
    if (CResourcePool::instance)
        m_lock = CResourcePool::instance->ObjectAcquire();
    if (CQueuePool::instance)
        m_queue = CQueuePool::instance->ObjectAcquire();
    if (m_lock)
        ResourceDefine(m_lock, true);
    if (m_queue && !m_storage.empty())
        QueueDefine(m_queue, sizeof(kfxMsg), m_storage.size(), m_storage.data());
}

CPipe::~CPipe() {
    if (m_queue) {
        QueueSemaphoreTie(m_queue, eQueueEvent::kNotEmpty, 0);
        if (CQueuePool::instance)
            CQueuePool::instance->Return(m_queue);
    }
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
}

void CPipe::AttachFilter(CObject* downstream) {
    if (!m_lock)
        return;
    CScopedLock lock(m_lock);
    m_downstream = downstream;
}

void CPipe::AttachSemaphore(SemaphoreId semaphore) {
    if (!m_lock || !m_queue)
        return;
    CScopedLock lock(m_lock);
    QueueSemaphoreTie(m_queue, eQueueEvent::kNotEmpty, semaphore);
    m_semaphore = semaphore;
}

int CPipe::Post(const kfxMsg* message, int timeout) {
    if (!message || !Valid())
        return -1;
    size_t slots = 0;
    switch (message->Kind()) {
    case kKfxMsgData:
    case kKfxMsgCommand:
        break;
    case kKfxMsgBuffers:
        slots = message->BufferSlots();
        break;
    default:
        return -1;
    }
    CBuffer* const* buffers = message->body.list.buffers;
    size_t references = 0;
    for (size_t i = 0; i < slots; i++)
        references += buffers[i] ? 1 : 0;

    ResourceLock(m_lock);
    if (!m_downstream) {
        ResourceUnlock(m_lock);
        m_refsPosted += references;
        m_posted++;
        return 0;
    }
    for (size_t i = 0; i < slots; i++)
        if (buffers[i])
            buffers[i]->Reserve();
    m_refsInUse += references;
    if (m_refsInUse > m_refsWatermark)
        m_refsWatermark = m_refsInUse;
    // Waiting for room with the lock held would stop the consumer's own bind commands; the lock
    // is given up while waiting and the consumer checked again after.
    int rc = QueuePut(m_queue, message, kNoWait);
    if (rc != kOk && timeout != 0) {
        ResourceUnlock(m_lock);
        rc = QueuePut(m_queue, message, timeout);
        ResourceLock(m_lock);
    }
    if (rc != kOk) {
        for (size_t i = 0; i < slots; i++)
            if (buffers[i])
                buffers[i]->Unreserve();
        m_refsInUse -= references;
        ResourceUnlock(m_lock);
        return -1;
    }
    m_inUse++;
    if (m_inUse > m_inUseWatermark)
        m_inUseWatermark = m_inUse;
    m_posted++;
    ResourceUnlock(m_lock);
    m_refsPosted += references;
    return 0;
}

int CPipe::Pend(kfxMsg* message, int timeout) {
    if (!message || !Valid() || QueueGet(m_queue, message, timeout) != kOk)
        return -1;
    if (message->Kind() == kKfxMsgBuffers) {
        const size_t slots = message->BufferSlots();
        for (size_t i = 0; i < slots; i++)
            if (CBuffer* buffer = message->body.list.buffers[i]) {
                buffer->Claim();
                m_refsExchanged++;
                m_refsInUse--;
            }
    }
    m_exchanged++;
    m_inUse--;
    return 0;
}

void CPipe::Info() const {
    CObject::Info();
    InfoOut()("  pool messages = %d\n", m_depth);
    InfoOut()("  downstream filter = %p [%s]\n", static_cast<void*>(m_downstream),
              m_downstream ? m_downstream->Name() : "<NONE>");
    InfoOut()("  Semaphores %#04x [%s]\n", static_cast<unsigned>(m_semaphore),
              CSemaphorePool::SemaStatus(m_semaphore, nullptr));
    InfoOut()("  messages:\n");
    InfoOut()("    posted = %zu\n", m_posted);
    InfoOut()("    exchanged = %zu\n", m_exchanged);
    InfoOut()("    in-use = %zu, watermark = %zu\n", m_inUse, m_inUseWatermark);
    InfoOut()("    free = %zu\n", static_cast<size_t>(m_depth) - m_inUse);
    InfoOut()("  buffer ref messages:\n");
    InfoOut()("    posted = %zu\n", m_refsPosted);
    InfoOut()("    exchanged = %zu\n", m_refsExchanged);
    InfoOut()("    in-use = %zu, watermark = %zu\n", m_refsInUse, m_refsWatermark);
}

// ---- CPool --------------------------------------------------------------------------------------

CPool::CPool(int count, size_t size, size_t alignment) : CFifo(count > 0 ? count : 1) {
    if (alignment == 0)
        alignment = 1;
    m_entrySize = (size + alignment - 1) / alignment * alignment;
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    m_memory = static_cast<uint8_t*>(_kfxCalloc(n, m_entrySize + alignment - 1));
    if (!m_memory)
        return;
    const uintptr_t first =
        (reinterpret_cast<uintptr_t>(m_memory) + alignment - 1) / alignment * alignment;
    for (size_t i = 0; i < n; i++)
        Put(reinterpret_cast<void*>(first + i * m_entrySize));
}

CPool::~CPool() {
    _kfxFree(m_memory);
}

void* CPool::Get() {
    void* record = CFifo::Get();
    if (record)
        m_outstanding++;
    return record;
}

int CPool::Return(const void* record) {
    const int rc = Put(record);
    if (rc == 0)
        m_outstanding--;
    return rc;
}

// ---- CMsgQueue ----------------------------------------------------------------------------------

CMsgQueue::CMsgQueue(CPool* pool, void* context, size_t depth)
    : CFifo(depth), m_pool(pool), m_context(context) {}

CBuffer** CMsgQueue::Buffers(sEntry* entry) {
    return reinterpret_cast<CBuffer**>(reinterpret_cast<uint8_t*>(entry) + kBuffersAt);
}

uint64_t CMsgQueue::ExtraLength(const sEntry* entry) {
    uint64_t length;
    std::memcpy(&length, reinterpret_cast<const uint8_t*>(entry) + kExtraLengthAt, 8);
    return length;
}

uint8_t* CMsgQueue::Extra(sEntry* entry) {
    return reinterpret_cast<uint8_t*>(entry) + kExtraAt;
}

uint8_t* CMsgQueue::Data(sEntry* entry) {
    return reinterpret_cast<uint8_t*>(entry) + kDataAt;
}

CMsgQueue::Callback CMsgQueue::CallbackOf(const sEntry* entry) {
    Callback callback;
    std::memcpy(&callback, reinterpret_cast<const uint8_t*>(entry) + kCallbackAt, sizeof(callback));
    return callback;
}

int CMsgQueue::Put(uint64_t index, uint64_t count, CBuffer* const* buffers, uint64_t extraLength,
                   const void* extra) {
    if (!m_pool || count > kMaxBuffers || m_pool->EntrySize() < kExtraAt + extraLength)
        return -1;
    auto* entry = static_cast<sEntry*>(m_pool->Get());
    if (!entry)
        return -1;
    entry->kind = kBufferRef;
    entry->index = index;
    entry->count = count;
    if (count)
        std::memcpy(Buffers(entry), buffers, count * sizeof(CBuffer*));
    std::memcpy(reinterpret_cast<uint8_t*>(entry) + kExtraLengthAt, &extraLength, 8);
    if (extraLength)
        std::memcpy(Extra(entry), extra, extraLength);
    if (CFifo::Put(entry) != 0) {
        m_pool->Return(entry);
        return -1;
    }
    return 0;
}

int CMsgQueue::Put(uint64_t id, uint64_t length, const void* data, Callback callback) {
    if (!m_pool || length > kMaxData || m_pool->EntrySize() < kCallbackAt + sizeof(Callback))
        return -1;
    auto* entry = static_cast<sEntry*>(m_pool->Get());
    if (!entry)
        return -1;
    entry->kind = kCommand;
    entry->index = id;
    entry->count = length;
    if (length)
        std::memcpy(Data(entry), data, length);
    std::memcpy(reinterpret_cast<uint8_t*>(entry) + kCallbackAt, &callback, sizeof(callback));
    if (CFifo::Put(entry) != 0) {
        m_pool->Return(entry);
        return -1;
    }
    return 0;
}

int CMsgQueue::Put(const sEntry* entry) {
    return CFifo::Put(entry);
}

CMsgQueue::sEntry* CMsgQueue::Take() {
    return static_cast<sEntry*>(CFifo::Get());
}

CMsgQueue::sEntry* CMsgQueue::Get(uint32_t* kind) {
    sEntry* entry = Take();
    if (entry && kind)
        *kind = entry->kind;
    return entry;
}

CMsgQueue::sEntry* CMsgQueue::GetCmd() {
    auto* oldest = static_cast<sEntry*>(CFifo::PeekByIndex(0));
    return oldest && oldest->kind == kCommand ? Take() : nullptr;
}

CMsgQueue::sEntry* CMsgQueue::GetBuffRef() {
    auto* oldest = static_cast<sEntry*>(CFifo::PeekByIndex(0));
    return oldest && oldest->kind == kBufferRef ? Take() : nullptr;
}

CMsgQueue::sEntry* CMsgQueue::PeekByIndex(size_t i) const {
    return static_cast<sEntry*>(CFifo::PeekByIndex(i));
}

void CMsgQueue::ProcessCmd() {
    while (sEntry* entry = Take()) {
        if (entry->kind == kCommand) {
            if (Callback callback = CallbackOf(entry))
                callback(m_context, entry->index, entry->count, Data(entry));
        }
        m_pool->Return(entry);
    }
}
