#pragma once

// The lowest layer of the host channels: a channel over a ring of 64-byte entries whose
// ownership flips between the two sides. It knows nothing of tasks or names; locking, cache
// maintenance, allocation and the doorbell are hooks given to it. Every call returns 0, or -1
// when it cannot be done now (nothing changed; try again after the peer's doorbell).

#include <cstddef>
#include <cstdint>

#include "kfx/abi/channels.h"

// The entry modes of a side: bit 0 tells which ownership value is this side's, bit 1 a one-way
// sender.
enum eIOPMode : uint32_t { kIOPResponder = 0, kIOPInitiator = 1, kIOPOneWaySender = 3 };

struct sChannel;

using IOPAllocate = void* (*)(size_t count, size_t size);
using IOPFree = void (*)(void* pointer);
using IOPLock = void (*)(void* state);
using IOPCache = void (*)(const void* address, size_t length);
using IOPDoorbell = void (*)(void* argument);

extern "C" {
void IOProcessorInit(IOPAllocate allocate, IOPFree free, IOPLock lock, IOPLock unlock,
                     void* lockState, IOPCache clean, IOPCache invalidate);
// The side that starts exchanges (mode bit 0 set) formats the ring here.
sChannel* IOProcessorChannelCreate(uint32_t mode, kfxIOPMessageEntry* entries, uint32_t count,
                                   IOPDoorbell doorbell, void* argument);
void IOProcessorChannelDelete(sChannel* channel);
void IOProcessorChannelStats(sChannel* channel, uint32_t* sent, uint32_t* received,
                             uint32_t* nextToReceive, uint32_t* nextToSend);
bool IOProcessorChannelMessageAvailable(sChannel* channel);
int IOProcessorChannelSend(sChannel* channel, void* address, uint32_t length, uint32_t flags);
int IOProcessorChannelReceive(sChannel* channel, void** address, uint32_t* length, uint32_t* flags);
int IOProcessorChannelUnidirectionalSend(sChannel* channel, void* address, uint32_t length,
                                         uint32_t flags);
int IOProcessorChannelUnidirectionalReceive(sChannel* channel, void** address, uint32_t* length,
                                            uint32_t* flags);
// Whether a one-way send could go out now (the next entry is this side's again).
bool IOProcessorChannelUnidirectionalReady(sChannel* channel);
uint32_t IOProcessorChannelCount(const sChannel* channel);
}
