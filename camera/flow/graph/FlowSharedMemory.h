// The host's shared memory as the flow's buffers take it: every block tagged with its use and
// owned by the flow. The framework's shared memory serves it unless a provider of its own is
// installed (a bench that gives the flow a block of its RAM).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CProvider.h"
#include "kfx/memory/CSharedMemory.h"

class CObject;

class CFlowSharedMemory : public CProvider<CFlowSharedMemory> {
public:
    virtual void* Malloc(size_t size, uint32_t tag, CObject* owner, eCacheMode mode,
                         const char* file, int line) = 0;
    virtual void Free(void* block) = 0;

protected:
    ~CFlowSharedMemory() = default;
};

// Null when there is no shared memory, or the host has none left.
void* FlowSharedMalloc(size_t size, uint32_t tag, CObject* owner, eCacheMode mode);
void FlowSharedFree(void* block);

// A tag of up to four characters, the first the most significant: "AFE" is 0x00414645.
consteval uint32_t FlowTag(const char* text) {
    uint32_t tag = 0;
    for (size_t i = 0; text[i] != 0 && i < 4; i++)
        tag = tag << 8 | static_cast<uint8_t>(text[i]);
    return tag;
}
