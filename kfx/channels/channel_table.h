#pragma once

// The host channel table: seven 256-byte descriptors in front of the rings, laid out by the
// firmware where the host says, and the hooks that the entry layer is given.

#include <cstddef>
#include <cstdint>

#include "kfx/abi/channels.h"

extern "C" {
// 0xAF40 bytes to reserve, and the channel count in *count.
size_t ChannelTableSizeGet(size_t* count);
// Writes the descriptors at `memory` rounded up to 64 and returns that base. The rings are left.
kfxIOPChannelDescriptor* ChannelTableCreate(void* memory);
// The type that the other side of a channel sees.
CChannelManagerType TypeAdjust(bool hostSide, CChannelManagerType type);
// The entry layer's lock: interrupts masked, the previous state kept in *state.
void ChannelInterruptLock(void* state);
void ChannelInterruptUnlock(void* state);
void kfxCacheFlush(const void* address, size_t length);
void kfxCacheInvalidate(const void* address, size_t length);
}
