#include "kfx/channels/channel_table.h"

#include <cstring>

#include "kfx/memory/CMMU.h"
#include "kfx/os/kernel.h"

extern "C" {

size_t ChannelTableSizeGet(size_t* count) {
    if (count)
        *count = kChannelCount;
    return kChannelTableReserve;
}

kfxIOPChannelDescriptor* ChannelTableCreate(void* memory) {
    const uintptr_t base = (reinterpret_cast<uintptr_t>(memory) + 63) & ~uintptr_t{63};
    auto* table = reinterpret_cast<kfxIOPChannelDescriptor*>(base);
    for (size_t i = 0; i < kChannelCount; i++) {
        const sChannelLayout& c = kChannelLayout[i];
        kfxIOPChannelDescriptor& d = table[i];
        std::memset(d.name, 0, sizeof(d.name));
        std::strncpy(d.name, c.name, sizeof(d.name));
        d.type = c.type;
        d.manager = c.manager;
        d.entryCount = c.entries;
        d.ring = static_cast<uint32_t>(base + c.ringOffset);
    }
    return table;
}

CChannelManagerType TypeAdjust(bool hostSide, CChannelManagerType type) {
    if (!hostSide)
        return type;
    switch (type) {
    case kChannelHostToTarget:
        return kChannelTargetToHost;
    case kChannelTargetToHost:
    case kChannelOneWay:
        return kChannelHostToTarget;
    }
    return type;
}

void ChannelInterruptLock(void* state) {
    *static_cast<uint32_t*>(state) = static_cast<uint32_t>(kfx::os::InterruptsMask());
}

void ChannelInterruptUnlock(void* state) {
    if (*static_cast<uint32_t*>(state) != 0)
        kfx::os::InterruptsRestore(1);
}

void kfxCacheFlush(const void* address, size_t length) {
    CMMU::CleanDCache(address, length);
}

void kfxCacheInvalidate(const void* address, size_t length) {
    CMMU::InvalidateDCache(address, length);
}

}  // extern "C"
