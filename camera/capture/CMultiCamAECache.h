#pragma once

// Exposure results that wait for the next synchronised frame: at most three, each copied whole
// into a block of its own, handed out in arrival order.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kfx/core/CPipe.h"
#include "kfx/core/containers.h"

class CMultiCamAECache {
public:
    static constexpr size_t kResultBytes = 8008;
    static constexpr size_t kBlocks = 3;
    struct sBlock {
        uint64_t slot;
        uint64_t size;
        uint8_t result[kResultBytes];
    };
    static_assert(sizeof(sBlock) == 8024);

    CMultiCamAECache();
    ~CMultiCamAECache();
    CMultiCamAECache(const CMultiCamAECache&) = delete;
    CMultiCamAECache& operator=(const CMultiCamAECache&) = delete;

    // -1 when three results already wait ("AE cache pool is empty, drop AE update") or the
    // result is larger than a block holds; the caller's bytes are not kept in either case.
    int Defer(size_t slot, std::span<const uint8_t> result);

    // Calls apply(slot, result) for every waiting result, oldest first, and frees them.
    template <typename Apply>
    void Drain(Apply&& apply) {
        while (auto* block = static_cast<sBlock*>(m_fifo.Get())) {
            apply(static_cast<size_t>(block->slot),
                  std::span<const uint8_t>(block->result, static_cast<size_t>(block->size)));
            m_pool.Return(block);
        }
    }
    // The same for the oldest waiting result alone; nothing when none waits.
    template <typename Apply>
    void DrainOne(Apply&& apply) {
        if (auto* block = static_cast<sBlock*>(m_fifo.Get())) {
            apply(static_cast<size_t>(block->slot),
                  std::span<const uint8_t>(block->result, static_cast<size_t>(block->size)));
            m_pool.Return(block);
        }
    }
    size_t Waiting() const { return m_fifo.Count(); }

private:
    CPool m_pool;
    CFifo m_fifo;
};
