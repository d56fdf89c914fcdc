#include "camera/backend/FrameHistory/CFrameHistoryRing.h"

#include <cstring>

#include "kfx/core/CBuffer.h"

namespace {

void ReleaseIf(CBuffer*& buffer) {
    if (buffer)
        buffer->Release();
    buffer = nullptr;
}

CBuffer* Retained(CBuffer* buffer) {
    if (buffer)
        buffer->Retain();
    return buffer;
}

}  // namespace

void sFrameHistoryEvicted::Release() {
    ReleaseIf(image);
    ReleaseIf(hostMeta);
}

void sFrameHistoryEvicted::Take(sFrameDescriptor* entry) {
    Release();
    CBuffer** buffers = CMsgQueue::Buffers(entry);
    image = Retained(buffers[kHistoryRawImage]);
    hostMeta = Retained(buffers[kHistoryHostMeta]);
}

CFrameHistoryRing::CFrameHistoryRing(CPool* framePool, size_t capacity)
    : m_pool(framePool), m_queue(framePool, this, capacity), m_capacity(capacity) {}

CFrameHistoryRing::~CFrameHistoryRing() {
    FlushFrameHistory();
}

int CFrameHistoryRing::SetDepth(size_t depth) {
    if (depth > m_capacity)
        return -1;
    m_depth = depth;
    while (m_queue.Count() > m_depth)
        ReleaseOneFrame(m_queue.Get(nullptr));
    return 0;
}

uint64_t CFrameHistoryRing::HeldCount(const sFrameDescriptor* entry) {
    uint64_t held;
    std::memcpy(&held, reinterpret_cast<const uint8_t*>(entry) + kHeldCountAt, sizeof held);
    return held;
}

sFrameDescriptor* CFrameHistoryRing::MakeEntry(uint64_t inputId, CBuffer* const* slots,
                                               size_t length, const void* data) {
    if (!m_pool || m_pool->EntrySize() < kEntryBytes)
        return nullptr;
    auto* entry = static_cast<sFrameDescriptor*>(m_pool->Get());
    if (!entry)
        return nullptr;
    auto* bytes = reinterpret_cast<uint8_t*>(entry);
    std::memset(bytes, 0, kEntryBytes);
    entry->kind = CMsgQueue::kBufferRef;
    entry->index = inputId;
    entry->count = kHistorySlots;
    CBuffer** buffers = CMsgQueue::Buffers(entry);
    for (size_t i = 0; i < kHistorySlots; ++i)
        buffers[i] = Retained(slots[i]);
    const uint64_t kept = data ? (length < kMaxData ? length : kMaxData) : 0;
    std::memcpy(bytes + CMsgQueue::kExtraLengthAt, &kept, sizeof kept);
    if (kept)
        std::memcpy(CMsgQueue::Extra(entry), data, kept);
    return entry;
}

bool CFrameHistoryRing::PutFrameInFrameHistory(uint64_t inputId, CBuffer* const* slots,
                                               size_t length, const void* data, bool enqueue,
                                               sFrameHistoryEvicted* evicted,
                                               sFrameDescriptor** kept) {
    const bool queued = enqueue && m_depth != 0;
    // The oldest frame of a full ring leaves first, so that a ring as deep as the shared pool
    // still turns over.
    // TODO(focus): at depth 1 the held frame is weighed against the new one by their focus-value
    // sums and the time it has been held; with no focus sums neither scores and the new frame
    // is kept, as here.
    if (queued && m_queue.Count() >= m_depth) {
        sFrameDescriptor* oldest = m_queue.Get(nullptr);
        if (evicted)
            evicted->Take(oldest);
        ReleaseOneFrame(oldest);
    }
    sFrameDescriptor* entry = MakeEntry(inputId, slots, length, data);
    if (!entry) {
        // No entry to hold it: the frame passes as one that is not queued.
        if (evicted) {
            evicted->Release();
            evicted->image = Retained(slots[kHistoryRawImage]);
            evicted->hostMeta = Retained(slots[kHistoryHostMeta]);
        }
        return false;
    }
    if (!queued) {
        if (evicted)
            evicted->Take(entry);
        if (!enqueue && kept) {
            *kept = entry;
            return true;
        }
        ReleaseOneFrame(entry);
        return false;
    }
    m_queue.Put(entry);
    return true;
}

void CFrameHistoryRing::ReleaseOneFrame(sFrameDescriptor* entry) {
    if (!entry)
        return;
    CBuffer** buffers = CMsgQueue::Buffers(entry);
    const size_t count =
        entry->count < CMsgQueue::kMaxBuffers ? entry->count : CMsgQueue::kMaxBuffers;
    for (size_t i = 0; i < count; ++i)
        ReleaseIf(buffers[i]);
    m_pool->Return(entry);
}

void CFrameHistoryRing::FlushFrameHistory() {
    while (sFrameDescriptor* entry = m_queue.Get(nullptr))
        ReleaseOneFrame(entry);
}
