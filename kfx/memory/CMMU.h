#pragma once

// The memory-wiring layer: translation tables, cache maintenance, and the wiring of shared memory
// that DMA reaches, with a record of wired regions.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"

// Builds the translation tables and turns the MMU on; the kernel's back end gives it.
extern "C" void _kfxMMUInit(bool pageWiring);

class CMMU : public CObject {
public:
    static constexpr size_t cacheLineSize = 64;
    static constexpr size_t wiringPageSize = 0x4000;
    static constexpr size_t wiringPageMask = wiringPageSize - 1;

    CMMU(const char* name, CObject* parent, bool pageWiring, bool mmuLogger);
    ~CMMU() override;
    void Info() const override;

    // 0 success, -1 when the translation change fails, 99 for a refused request.
    int WireShared(const void* address, size_t length, unsigned long flags, unsigned long line,
                   bool force = false);
    int WireSharedVerbose(const void* address, size_t length, unsigned long poolId, bool cached,
                          unsigned long flags, unsigned long line, bool force = false);
    int UnwireShared(const void* address, size_t length, unsigned long flags, unsigned long line);
    size_t BaseRegionLength(const void* address) const;
    int IfWired(const void* address, int length, void** base, int* regionLength) const;
    void EnableDMASanityCheck(bool on) { m_dmaSanityCheck = on; }
    bool IfDMASanityCheckEnabled() const { return m_dmaSanityCheck; }
    bool WiringEnabled() const { return m_pageWiring; }

    // Data-cache maintenance over a range, by cache line.
    static void CleanDCache(const void* address, size_t length);
    static void InvalidateDCache(const void* address, size_t length);
    static void CleanInvalidateDCache(const void* address, size_t length);

    static constinit CMMU* instance;

private:
    bool m_pageWiring;
    bool m_logger;
    bool m_dmaSanityCheck = false;
};
