#include "kfx/memory/CMMULogger.h"

#include "kfx/os/kernel.h"

namespace {
constexpr const char* kOperationNames[] = {"WIRED", "UNWIRED", "F_WIRING", "F_UNWIRING"};
constexpr size_t kNone = static_cast<size_t>(-1);
}  // namespace

CMMULogger::CMMULogger(bool tracking, size_t pageSize)
    : m_pageSize(pageSize), m_tracking(tracking) {}

uint64_t CMMULogger::LogEnter(eLogOperation operation, const void* virtualAddress,
                              const void* physicalAddress, size_t length, unsigned long flags,
                              unsigned long line) {
    return LogEnterVerbose(operation, virtualAddress, physicalAddress, length, flags,
                           static_cast<unsigned long>(-1), true, line);
}

uint64_t CMMULogger::LogEnterVerbose(eLogOperation operation, const void* virtualAddress,
                                     const void* physicalAddress, size_t length,
                                     unsigned long flags, unsigned long poolId, bool cached,
                                     unsigned long line) {
    const auto v = reinterpret_cast<uintptr_t>(virtualAddress);
    const auto p = reinterpret_cast<uintptr_t>(physicalAddress);
    if (m_tracking)
        return LogEnterInternal(operation, v, p, length, flags, poolId, cached, line);
    // Without tracking the records are only a ring of the latest requests.
    sRegion& r = m_regions[m_next];
    r = {operation,
         v,
         p,
         length,
         1,
         m_next,
         0,
         line,
         poolId,
         static_cast<uint8_t>(flags & 1),
         static_cast<uint8_t>(cached)};
    m_next = (m_next + 1) % m_capacity;
    if (m_used < m_capacity)
        m_used++;
    m_counts[operation & 3]++;
    return 0;
}

void CMMULogger::LogFailure(eLogOperation operation) {
    const uint32_t done = operation == kLogFailedUnwiring ? kLogUnwired : kLogWired;
    if (m_counts[done])
        m_counts[done]--;
    m_counts[operation & 3]++;
}

uint64_t CMMULogger::Neighbours(uintptr_t a, size_t n, size_t skip, size_t* container) const {
    const uintptr_t mask = m_pageSize - 1;
    const uintptr_t firstPage = a & ~mask;
    const uintptr_t lastPage = (a + n - 1) & ~mask;
    uint64_t flags = 0;
    for (size_t i = 0; i < m_used; i++) {
        const sRegion& r = m_regions[i];
        if (i == skip || !r.virtualAddress)
            continue;
        const uintptr_t s = r.virtualAddress;
        const uintptr_t e = s + r.length;
        if (s <= a && a + n <= e) {
            flags |= kContained;
            if (container && *container == kNone)
                *container = i;
            continue;
        }
        if (s < a && e > firstPage && e < firstPage + m_pageSize)
            flags |= kHeadShared;
        if (e > a + n && s > a && s >= lastPage && s < lastPage + m_pageSize)
            flags |= kTailShared;
    }
    return flags;
}

uint64_t CMMULogger::LogSearchWired(uintptr_t a, size_t n, size_t* exact, size_t* container,
                                    InfoOutputter print) const {
    for (size_t i = 0; i < m_used; i++)
        if (m_regions[i].virtualAddress == a && m_regions[i].length == n) {
            *exact = i;
            break;
        }
    uint64_t flags = Neighbours(a, n, *exact, container) | (*exact != kNone ? kExact : 0);
    if (flags)
        return flags;
    // Overlaps that none of the cases explains are reported: the caller's buffers cross.
    bool crossing = false;
    for (size_t i = 0; i < m_used && !crossing; i++) {
        const sRegion& r = m_regions[i];
        crossing = r.virtualAddress && r.virtualAddress < a + n && r.virtualAddress + r.length > a;
    }
    if (crossing && print) {
        print("rc: %d, virtualAddr: 0x%p, length: %zu, flag: 0x%zx\n", 0,
              reinterpret_cast<void*>(a), n, static_cast<size_t>(flags));
        for (size_t i = 0; i < m_used; i++)
            if (m_regions[i].virtualAddress)
                print("Entry %zu: start: %p, length: %zu, refcount: %zu, parent: %zu\n", i,
                      reinterpret_cast<void*>(m_regions[i].virtualAddress),
                      static_cast<size_t>(m_regions[i].length),
                      static_cast<size_t>(m_regions[i].references),
                      static_cast<size_t>(m_regions[i].parent));
    }
    return flags;
}

uint64_t CMMULogger::LogSearchUnwired(uintptr_t a, size_t n, size_t* exact) const {
    for (size_t i = 0; i < m_used; i++)
        if (m_regions[i].virtualAddress == a && m_regions[i].length == n) {
            *exact = i;
            break;
        }
    size_t container = kNone;
    return Neighbours(a, n, *exact, &container) | (*exact != kNone ? kExact : 0);
}

void CMMULogger::History(eLogOperation operation, uintptr_t a, size_t n, unsigned long poolId,
                         unsigned long line) {
    m_history[m_historyIndex] = {
        operation, a, n, poolId, static_cast<uint64_t>(kfx::os::TaskSelf()), line};
    m_historyIndex = (m_historyIndex + 1) % static_cast<int32_t>(kHistory);
    m_counts[operation & 3]++;
}

uint64_t CMMULogger::LogEnterInternal(eLogOperation operation, uintptr_t a, uintptr_t p, size_t n,
                                      unsigned long flags, unsigned long poolId, bool cached,
                                      unsigned long line) {
    History(operation, a, n, poolId, line);
    size_t exact = kNone;
    if (operation == kLogUnwired) {
        uint64_t result = LogSearchUnwired(a, n, &exact);
        if (exact == kNone)
            return result;
        sRegion& r = m_regions[exact];
        if (r.references > 0)
            r.references--;
        if (r.references > 0)
            return result & ~kExact;  // others still use the pages
        if (!(flags & 2) && r.parent != exact && r.parent < m_used &&
            m_regions[r.parent].contained > 0)
            m_regions[r.parent].contained--;
        r = {};
        return result;
    }
    size_t container = kNone;
    const uint64_t result = LogSearchWired(a, n, &exact, &container, CObject::infoOutputterDefault);
    if (exact != kNone) {
        sRegion& r = m_regions[exact];
        r.line = line;
        r.references++;
        r.mark &= static_cast<uint8_t>(flags & 1);
        return result;
    }
    size_t slot = kNone;
    for (size_t i = 0; i < m_used; i++)
        if (!m_regions[i].virtualAddress) {
            slot = i;
            break;
        }
    if (slot == kNone && m_used < m_capacity)
        slot = m_used;
    if (slot == kNone)
        return result;  // the table is full: the request goes unrecorded
    sRegion& r = m_regions[slot];
    r = {operation,
         a,
         p,
         n,
         1,
         slot,
         0,
         line,
         poolId,
         static_cast<uint8_t>(flags & 1),
         static_cast<uint8_t>(cached)};
    if (!(flags & 2) && container != kNone) {
        r.parent = container;
        m_regions[container].contained++;
    }
    if (slot == m_used)
        m_used++;
    return result;
}

const CMMULogger::sRegion* CMMULogger::Find(uintptr_t address, size_t length, bool* whole) const {
    const sRegion* start = nullptr;
    for (size_t i = 0; i < m_used; i++) {
        const sRegion& r = m_regions[i];
        if (!r.virtualAddress || address < r.virtualAddress ||
            address >= r.virtualAddress + r.length)
            continue;
        if (address + length <= r.virtualAddress + r.length) {
            *whole = true;
            return &r;
        }
        if (!start)
            start = &r;
    }
    *whole = false;
    return start;
}

const CMMULogger::sRegion* CMMULogger::StartingAt(uintptr_t address) const {
    for (size_t i = 0; i < m_used; i++)
        if (m_regions[i].virtualAddress == address && m_regions[i].parent == i)
            return &m_regions[i];
    return nullptr;
}

size_t CMMULogger::Live() const {
    size_t live = 0;
    for (size_t i = 0; i < m_used; i++)
        live += m_regions[i].virtualAddress != 0;
    return live;
}

void CMMULogger::MmuLog(bool all, InfoOutputter print) const {
    if (!print)
        return;
    if (m_used == 0) {
        print("  LOG: There no wiring/unwiring operations\n");
        return;
    }
    const uint64_t total = m_counts[0] + m_counts[1] + m_counts[2] + m_counts[3];
    print("  Buffers operations = %zu\n", Live());
    print("      Wired: successful = %zu, failed = %zu\n", static_cast<size_t>(m_counts[0]),
          static_cast<size_t>(m_counts[2]));
    print("    UnWired: successful = %zu, failed = %zu\n", static_cast<size_t>(m_counts[1]),
          static_cast<size_t>(m_counts[3]));
    print("  LOG: Last %zu operations [total = %zu]:\n",
          static_cast<size_t>(total < kHistory ? total : kHistory), static_cast<size_t>(total));
    for (size_t i = m_used; i-- > 0;) {
        const sRegion& r = m_regions[i];
        if (!r.virtualAddress || (!all && r.mark))
            continue;
        print("[%4zu]:[%4zu] %10s: vir=%p, phy=%p, len=%#08x[%zu], %d, %d, %d, %d\n", i,
              static_cast<size_t>(r.parent), kOperationNames[r.operation & 3],
              reinterpret_cast<void*>(r.virtualAddress), reinterpret_cast<void*>(r.physicalAddress),
              static_cast<unsigned>(r.length), static_cast<size_t>(r.length),
              static_cast<int>(r.references), static_cast<int>(r.contained),
              static_cast<int>(r.line), static_cast<int>(r.poolId));
    }
    print("  Wiring history index = %d\n", m_historyIndex);
    int index = m_historyIndex;
    for (size_t k = 0; k < kHistory; k++) {
        index = (index + static_cast<int>(kHistory) - 1) % static_cast<int>(kHistory);
        const sHistory& h = m_history[index];
        if (!h.virtualAddress && !h.length)
            break;
        print("[%4d]: %10s: vir=%p, len=%zu, poolId=%d, tid=%d, %d\n", index,
              kOperationNames[h.operation & 3], reinterpret_cast<void*>(h.virtualAddress),
              static_cast<size_t>(h.length), static_cast<int>(h.poolId), static_cast<int>(h.task),
              static_cast<int>(h.line));
    }
}
