/*
 * Copies each result into a pool block and queues it; draining gives the block back.
 */
#include "camera/capture/CMultiCamAECache.h"

#include <cstring>

#include "kfx/core/log.h"

CMultiCamAECache::CMultiCamAECache() : m_pool(kBlocks, sizeof(sBlock), 8), m_fifo(kBlocks) {}

CMultiCamAECache::~CMultiCamAECache() {
    // Blocks still waiting go back to the pool before it is destroyed.
    Drain([](size_t, std::span<const uint8_t>) {});
}

int CMultiCamAECache::Defer(size_t slot, std::span<const uint8_t> result) {
    if (result.size() > kResultBytes) {
        KFX_ERROR_ALWAYS("AE update of %zu bytes does not fit, drop AE update\n", result.size());
        return -1;
    }
    auto* block = static_cast<sBlock*>(m_pool.Get());
    if (block == nullptr) {
        KFX_ERROR_ALWAYS("AE cache pool is empty, drop AE update\n");
        return -1;
    }
    block->slot = slot;
    block->size = result.size();
    std::memcpy(block->result, result.data(), result.size());
    // The FIFO has as many places as the pool has blocks.
    m_fifo.Put(block);
    return 0;
}
