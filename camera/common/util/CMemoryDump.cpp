/*
 * Takes one block from shared memory, rounded up to whole cache lines, zeroes it and publishes the
 * object as the instance. Without a block the object still exists, but its word span is empty, so
 * filling and printing do nothing.
 */
#include "camera/common/util/CMemoryDump.h"

#include <algorithm>

#include "kfx/memory/CMMU.h"
#include "kfx/memory/CSharedMemory.h"
#include "platform/arithmetic.h"

CMemoryDump::CMemoryDump(const char* name, CObject* parent, size_t size) : CObject(name, parent) {
    const size_t length = platform::AlignUp(size, CMMU::cacheLineSize);
    CSharedMemory* shared = CSharedMemory::instance;
    void* block = shared ? shared->Malloc(length, platform::FourCC("MEMD"), this) : nullptr;
    if (block)
        m_words = {static_cast<uint32_t*>(block), length / sizeof(uint32_t)};
    std::ranges::fill(m_words, 0);
    instance = block ? this : nullptr;
}

CMemoryDump::~CMemoryDump() {
    // A dump made later may have replaced the instance, or cleared it when its allocation failed;
    // then it is left alone.
    if (instance == this)
        instance = nullptr;
    if (m_words.data())
        CSharedMemory::instance->Free(m_words.data());
}

void CMemoryDump::Info() const {
    for (size_t i = 0; i + 4 <= m_words.size(); i += 4) {
        InfoOut()("  %08x : %08x %08x %08x %08x\n", static_cast<uint32_t>(i * sizeof(uint32_t)),
                  m_words[i], m_words[i + 1], m_words[i + 2], m_words[i + 3]);
    }
}
