#pragma once

// The memory-wiring layer: translation tables, cache maintenance, and the wiring of shared memory
// that DMA reaches, with a record of wired regions.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"

class CMMULogger;

// The layer under the manager, given by the kernel's back end: one request becomes one change of
// the translation tables.
struct _sMemInfo {
    uint32_t type;  // 1: shared memory; the kit's back end also wires 2, RAM; others are refused
    uint32_t view;  // 0: the physical view, 1: the cached alias
};

extern "C" {
// Builds the translation tables and turns the MMU on.
void _kfxMMUInit(bool pageWiring);
// 0 success, -1 when the translation change fails, 99 for a refused request.
int _kfxMMUWire(const void* virtualAddress, const void* physicalAddress, unsigned long length,
                const _sMemInfo* info);
int _kfxMMUUnwire(const void* virtualAddress, unsigned long length, const _sMemInfo* info);
unsigned long _kfxMMUGetPageSize();
unsigned long _kfxMMUGetCacheLineSize();
// The shared window that wiring covers, the firmware image that it never touches, and the
// distance from a shared address to its cached alias.
void _kfxMMUWindows(uintptr_t* sharedBase, size_t* sharedSize, uintptr_t* imageStart,
                    uintptr_t* imageEnd, uintptr_t* cachedAlias);
}

class CMMU : public CObject {
public:
    static constexpr size_t cacheLineSize = 64;
    static constexpr size_t wiringPageSize = 0x4000;
    static constexpr size_t wiringPageMask = wiringPageSize - 1;
    // Request flags: bit 0 marks the region for the short report; bit 1 makes it its own region
    // even inside another (as every request of the firmware does).
    static constexpr unsigned long kMarked = 1;
    static constexpr unsigned long kOwnRegion = 2;

    CMMU(const char* name, CObject* parent, bool pageWiring, bool mmuLogger);
    // Creates the record of wired regions; until then requests map as untracked ones do.
    void InitLogger();
    CMMULogger* GetLoggerInstance() const { return m_loggerInstance; }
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

    // The range lies whole in the host's shared memory, clear of the firmware's own: the one test
    // of an address that the host names before the firmware reads or writes there.
    static bool InHostWindow(uint64_t address, uint64_t size);
    // Memory inside the host's window that the firmware holds as its own (the extra heap that the
    // host lends it at the hand-shake, by bus address): from now on no range that touches it is
    // in the host's window.
    static void HoldInHostWindow(uint64_t address, uint64_t size);
    // The shared memory that the host announced at the hand-shake, by bus address: the image's
    // window may be wider than what the host backs, and from now on only ranges inside the
    // announced memory are in the host's window. A size of 0 leaves the image's window.
    static void AnnounceHostWindow(uint64_t address, uint64_t size);

    static constinit CMMU* instance;

private:
    static constinit uint64_t s_heldBase;
    static constinit uint64_t s_heldSize;
    static constinit uint64_t s_announcedBase;
    static constinit uint64_t s_announcedSize;

    int WireSharedInternal(const void* address, size_t length, unsigned long poolId, bool cached,
                           unsigned long flags, unsigned long line, bool force);
    bool Outside(uintptr_t address, size_t length) const;
    // The pages of a request that are not shared with a recorded neighbour.
    void Span(uintptr_t address, size_t length, uint64_t found, uintptr_t* base,
              size_t* span) const;
    void Failed(int status, uintptr_t base, size_t span) const;
    // Maps or unmaps the request's own pages in both views; the wiring layer's status.
    int ChangePages(uintptr_t address, size_t length, uint64_t found, bool wire);

    CMMULogger* m_loggerInstance = nullptr;
    bool m_pageWiring;
    bool m_logger;
    bool m_dmaSanityCheck = false;
    long m_lock = 0;
};
