#pragma once

// The host's end of the shared-memory channel in one process with the firmware: a CSharedMemory
// on a fake channel whose host side answers each request for memory with the block `allocate`
// gives (and a handle of its own), and keeps each block given back.

#include <cstdint>
#include <functional>
#include <vector>

#include "kfx/channels/CChannelManager.h"
#include "kfx/channels/channel_table.h"
#include "kfx/channels/iop.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/os/heap.h"

namespace kfx::testing {

class SharedMemoryHost {
public:
    // `allocate` returns the block for a request of that many bytes, or null to refuse it.
    explicit SharedMemoryHost(std::function<void*(uint32_t)> allocate)
        : m_allocate(std::move(allocate)) {
        self = this;
        IOProcessorInit(&Calloc, &_kfxFree, &ChannelInterruptLock, &ChannelInterruptUnlock,
                        &m_lockState, nullptr, nullptr);
        m_ring = static_cast<kfxIOPMessageEntry*>(_kfxCalloc(8, sizeof(kfxIOPMessageEntry)));
        const CFakeChannel::chDescriptor firmwareSide{"SHAREDMALLOC", kChannelTargetToHost, m_ring,
                                                      8};
        const CFakeChannel::chDescriptor hostSide{"SHAREDMALLOC", kChannelHostToTarget, m_ring, 8};
        m_firmware = new CFakeChannel("firmware", nullptr, 30, &firmwareSide, 1);
        m_host = new CFakeChannel("host", nullptr, 30, &hostSide, 1);
        m_host->Activate(&CFakeChannel::DoorBellRing, m_firmware);
        m_firmware->Activate(&CFakeChannel::DoorBellRing, m_host);
        m_channel = m_host->RegisterByIndex(0, &Answer, nullptr);
        m_shared = new CSharedMemory("SharedMemoryManager", nullptr, m_firmware, 0, 0);
    }
    ~SharedMemoryHost() {
        delete m_shared;
        m_host->Unregister(m_channel);
        delete m_firmware;
        delete m_host;
        _kfxFree(m_ring);
        self = nullptr;
    }
    SharedMemoryHost(const SharedMemoryHost&) = delete;
    SharedMemoryHost& operator=(const SharedMemoryHost&) = delete;

    // What the host gave, with the lengths asked for, and what came back.
    std::vector<void*> given, freed;
    std::vector<uint32_t> lengths;
    uint32_t nextHandle = 0x5100;

private:
    static void* Calloc(size_t count, size_t size) { return _kfxCalloc(count, size); }
    static void Answer(void*) {
        void* address;
        uint32_t length, flags;
        while (IOProcessorChannelReceive(self->m_channel, &address, &length, &flags) == 0) {
            if (address) {
                self->freed.push_back(address);
                IOProcessorChannelSend(self->m_channel, address, 0, 0);
                continue;
            }
            void* block = self->m_allocate(length);
            if (block) {
                self->given.push_back(block);
                self->lengths.push_back(length);
            }
            IOProcessorChannelSend(self->m_channel, block, length, block ? self->nextHandle++ : 0);
        }
    }

    static inline SharedMemoryHost* self = nullptr;
    std::function<void*(uint32_t)> m_allocate;
    uint32_t m_lockState = 0;
    sChannel* m_channel = nullptr;
    kfxIOPMessageEntry* m_ring = nullptr;
    CFakeChannel* m_firmware = nullptr;
    CFakeChannel* m_host = nullptr;
    CSharedMemory* m_shared = nullptr;
};

}  // namespace kfx::testing
