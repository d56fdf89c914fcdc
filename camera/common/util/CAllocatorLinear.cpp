/*
 * Lays buffers end to end in one block: request only records where each pointer lives and its
 * offset, allocate obtains the block and fills the pointers in, and deallocate returns the block
 * and empties the list for another round. The pointer variables must therefore still exist when
 * allocate runs.
 */
#include "camera/common/util/CAllocatorLinear.h"

#include <span>

#include "kfx/memory/CSharedMemory.h"
#include "platform/arithmetic.h"

namespace {

CIpcBufferSource* ReadyIpcSource() {
    CIpcBufferSource* source = CIpcBufferSource::Provider();
    return source && source->IsInitialised() ? source : nullptr;
}

}  // namespace

int CAllocatorLinear::request(void** destination, uint64_t size, uint32_t alignment) {
    // Once the block exists its size is fixed, so further requests are refused until deallocate.
    if (m_count == kMaxRequests || m_block || alignment == 0)
        return 0;
    // Sizes 100 and 20 at alignment 64 get offsets 0 and 128 and a total of 192.
    m_requests[m_count++] = {destination, m_total};
    m_total += platform::AlignUp(size, uint64_t{alignment});
    return 1;
}

void* CAllocatorLinear::BlockObtain() {
    if (m_type == Type::Local) {
        CSharedMemory* shared = CSharedMemory::instance;
        return shared ? shared->Malloc(m_total, platform::FourCC("ALOC")) : nullptr;
    }
    CIpcBufferSource* source = ReadyIpcSource();
    return m_type == Type::Ipc && source ? source->GetIpcSharedBuffer(m_total, &m_ipcHandle)
                                         : nullptr;
}

int CAllocatorLinear::allocate() {
    if (!m_block)
        m_block = BlockObtain();
    for (const Request& request : std::span(m_requests, m_count))
        *request.destination = m_block ? static_cast<uint8_t*>(m_block) + request.offset : nullptr;
    return m_block != nullptr;
}

int CAllocatorLinear::deallocate() {
    if (m_block && m_type == Type::Local)
        CSharedMemory::instance->Free(m_block);
    else if (m_block && ReadyIpcSource())
        ReadyIpcSource()->ReturnIpcSharedBuffer(m_block, m_ipcHandle);
    m_block = nullptr;
    m_ipcHandle = kNoHandle;
    m_count = 0;
    m_total = 0;
    return 1;
}
