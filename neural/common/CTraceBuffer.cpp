/*
 * Keeps the latest trace lines in a fixed ring of text items. Lines come from NxrTrace, from
 * addItem or from the framework through the sink, and all end in addItemV, which claims the next
 * slot under the mutex and formats into it. One buffer exists at a time, reached through the
 * static instance; while there is none, NxrTrace and the sink drop their lines.
 */
#include "neural/common/CTraceBuffer.h"

#include <cstdio>
#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/memory/CSharedMemory.h"
#include "neural/common/nxr_assert.h"
#include "neural/common/system_utils.h"

constinit CTraceBuffer* CTraceBuffer::instance = nullptr;

namespace {
void SinkAdd(uint32_t level, const char* format, va_list arguments) {
    if (CTraceBuffer::instance)
        CTraceBuffer::instance->addItemV(level, format, arguments);
}
constinit const sKfxTraceSink kSink{&SinkAdd, &IspTimeCodeGet};
}  // namespace

const sKfxTraceSink* CTraceBuffer::Sink() {
    return &kSink;
}

CTraceBuffer::CTraceBuffer(const char* name, CObject* parent, uint32_t capacity)
    : CObject(name, parent), m_capacity(capacity) {
    Construct();
    if (CSharedMemory::instance)
        m_items = static_cast<sTraceItem*>(CSharedMemory::instance->Malloc(
            size_t{capacity} * sizeof(sTraceItem), kTag, this, nullptr, kCacheModeCached));
    // False when nothing was allocated; the buffer then exists without items and addItemV drops
    // what it gets.
    m_ownItems = m_items != nullptr;
    CLogger::Print("CTraceBuffer() create: pPtr=%p\n", static_cast<void*>(m_items));
    resetTraceBuffer();
}

CTraceBuffer::CTraceBuffer(const char* name, CObject* parent, uint32_t capacity, sTraceItem* items)
    : CObject(name, parent), m_items(items), m_capacity(capacity) {
    Construct();
    resetTraceBuffer();
}

void CTraceBuffer::Construct() {
    NXR_ASSERT(nullptr == instance);
    if (CResourcePool::instance)
        m_mutex = CResourcePool::instance->ObjectAcquire();
    NXR_ASSERT(m_mutex != 0);
    instance = this;
}

CTraceBuffer::~CTraceBuffer() {
    if (m_ownItems && CSharedMemory::instance)
        CSharedMemory::instance->Free(m_items);
    if (m_mutex && CResourcePool::instance)
        CResourcePool::instance->Return(m_mutex);
    if (instance == this)
        instance = nullptr;
}

void CTraceBuffer::resetTraceBuffer() {
    if (!m_items)
        return;
    kfx::os::ResourceLock(m_mutex);
    std::memset(static_cast<void*>(m_items), 0, size_t{m_capacity} * sizeof(sTraceItem));
    m_count = 0;
    // Released before the two opening lines because addItemV takes the lock itself. After a reset
    // the count is therefore 2.
    kfx::os::ResourceUnlock(m_mutex);
    addItem(0, "NXR Trace Buffer starts:\n");
    addItem(0, "TraceBuffer:     %p\n", static_cast<void*>(m_items));
}

void CTraceBuffer::addItem(uint32_t type, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    addItemV(type, format, arguments);
    va_end(arguments);
}

void CTraceBuffer::addItemV(uint32_t type, const char* format, va_list arguments) {
    if (!m_items || m_capacity == 0)
        return;
    kfx::os::ResourceLock(m_mutex);
    // With 8 slots the ninth line finds a count of 8 and lands in slot 0, over the oldest.
    sTraceItem& item = m_items[m_count % m_capacity];
    m_count++;
    // Bit 31 tells a written slot from a cleared one; the low half numbers the items from 1, so
    // the third gets 0x80000003.
    item.header = 0x80000000u | (m_count & 0xFFFF);
    item.type = type;
    item.timeCode = IspTimeCodeGet();
    std::vsnprintf(item.text, sizeof(item.text), format, arguments);
    kfx::os::ResourceUnlock(m_mutex);
}

void NxrTrace(int level, const char* format, ...) {
    if (!CTraceBuffer::instance || !(level & kTraceLevelBit))
        return;
    va_list arguments;
    va_start(arguments, format);
    CTraceBuffer::instance->addItemV(static_cast<uint32_t>(level), format, arguments);
    va_end(arguments);
}
