#pragma once

// The record of wired shared-memory regions. Overlapping requests for the same buffer share one
// record and its reference count; the result flags of a request tell the MMU manager which of its
// pages are already mapped for a neighbour.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/heap.h"

enum eLogOperation : uint32_t {
    kLogWired = 0,
    kLogUnwired = 1,
    kLogFailedWiring = 2,
    kLogFailedUnwiring = 3,
};

class CMMULogger : public CHeapAllocated {
public:
    // Result flags of LogEnter.
    static constexpr uint64_t kExact = 0x1;        // wire: same buffer recorded; unwire: last user
    static constexpr uint64_t kContained = 0x2;    // a recorded region holds the whole request
    static constexpr uint64_t kHeadShared = 0x10;  // the first page ends a recorded neighbour
    static constexpr uint64_t kTailShared = 0x20;  // the last page starts a recorded neighbour

    static constexpr size_t kRegions = 3072;
    static constexpr size_t kHistory = 256;

    struct sRegion {
        uint32_t operation;
        uint64_t virtualAddress;  // 0: free
        uint64_t physicalAddress;
        uint64_t length;
        uint64_t references;
        uint64_t parent;
        uint64_t contained;
        uint64_t line;
        uint64_t poolId;
        uint8_t mark;
        uint8_t cached;
    };
    struct sHistory {
        uint32_t operation;
        uint64_t virtualAddress;
        uint64_t length;
        uint64_t poolId;
        uint64_t task;
        uint64_t line;
    };

    CMMULogger(bool tracking, size_t pageSize);
    virtual ~CMMULogger() = default;

    uint64_t LogEnter(eLogOperation operation, const void* virtualAddress,
                      const void* physicalAddress, size_t length, unsigned long flags,
                      unsigned long line);
    uint64_t LogEnterVerbose(eLogOperation operation, const void* virtualAddress,
                             const void* physicalAddress, size_t length, unsigned long flags,
                             unsigned long poolId, bool cached, unsigned long line);
    // A request that LogEnter recorded as done whose translation change then failed.
    void LogFailure(eLogOperation operation);

    bool Tracking() const { return m_tracking; }
    // The recorded top-level region containing [address, address + length), or the one that
    // contains only its start (*whole false); null if none.
    const sRegion* Find(uintptr_t address, size_t length, bool* whole) const;
    const sRegion* StartingAt(uintptr_t address) const;
    size_t Live() const;

    void MmuLog(bool all, InfoOutputter print) const;

private:
    uint64_t LogEnterInternal(eLogOperation operation, uintptr_t virtualAddress,
                              uintptr_t physicalAddress, size_t length, unsigned long flags,
                              unsigned long poolId, bool cached, unsigned long line);
    uint64_t LogSearchWired(uintptr_t address, size_t length, size_t* exact, size_t* container,
                            InfoOutputter print) const;
    uint64_t LogSearchUnwired(uintptr_t address, size_t length, size_t* exact) const;
    uint64_t Neighbours(uintptr_t address, size_t length, size_t skip, size_t* container) const;
    void History(eLogOperation operation, uintptr_t address, size_t length, unsigned long poolId,
                 unsigned long line);

    sRegion m_regions[kRegions] = {};
    uint64_t m_capacity = kRegions;
    uint64_t m_next = 0;
    uint64_t m_used = 0;
    uint64_t m_counts[4] = {};
    uint64_t m_pageSize;
    sHistory m_history[kHistory] = {};
    int32_t m_historyIndex = 0;
    bool m_tracking;
};
