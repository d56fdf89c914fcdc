#include "camera/IspEngine/Fennel/CPoolSecured.h"

#include "kfx/core/log.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

CPoolSecured::CPoolSecured(size_t count, size_t entrySize, size_t alignment)
    : CFifo(count),
      m_stride(platform::AlignUp<size_t>(entrySize, alignment == 0 ? 1 : alignment)),
      m_count(count) {
    const size_t align = alignment == 0 ? 1 : alignment;
    m_memory = static_cast<uint8_t*>(_kfxCalloc(count, m_stride + align - 1));
    KFX_ASSERT(m_memory != nullptr);
    m_first = reinterpret_cast<uint8_t*>(
        platform::AlignUp<uintptr_t>(reinterpret_cast<uintptr_t>(m_memory), align));
    for (size_t i = 0; i < count; i++) {
        CFifo::Put(m_first + i * m_stride);
    }
}

CPoolSecured::~CPoolSecured() {
    _kfxFree(m_memory);
}

void* CPoolSecured::Get() {
    kfx::os::InterruptGuard guard;
    void* entry = CFifo::Get();
    if (entry) {
        m_out++;
    }
    return entry;
}

void CPoolSecured::Return(void* entry) {
    kfx::os::InterruptGuard guard;
    if (entry && CFifo::Put(entry) == 0) {
        m_out--;
    }
}

size_t CPoolSecured::IndexOf(const void* entry) const {
    return static_cast<size_t>(static_cast<const uint8_t*>(entry) - m_first) / m_stride;
}

void* CPoolSecured::EntryAt(size_t index) const {
    return index < m_count ? m_first + index * m_stride : nullptr;
}
