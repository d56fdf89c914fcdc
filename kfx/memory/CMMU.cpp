#include "kfx/memory/CMMU.h"

#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/memory/CMMULogger.h"
#include "kfx/os/kernel.h"

constinit CMMU* CMMU::instance = nullptr;
constinit uint64_t CMMU::s_heldBase = 0;
constinit uint64_t CMMU::s_heldSize = 0;
constinit uint64_t CMMU::s_announcedBase = 0;
constinit uint64_t CMMU::s_announcedSize = 0;

namespace {
constexpr uint64_t kOtherBits = ~(CMMULogger::kHeadShared | CMMULogger::kTailShared);
}

CMMU::CMMU(const char* name, CObject* parent, bool pageWiring, bool mmuLogger)
    : CObject(name, parent), m_pageWiring(pageWiring), m_logger(mmuLogger) {
    _kfxMMUInit(pageWiring);
    instance = this;
}

CMMU::~CMMU() {
    delete m_loggerInstance;
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
    if (instance == this)
        instance = nullptr;
}

void CMMU::InitLogger() {
    if (!m_loggerInstance)
        m_loggerInstance = new CMMULogger(m_logger, wiringPageSize);
}

bool CMMU::Outside(uintptr_t a, size_t n) const {
    uintptr_t sharedBase = 0, imageStart = 0, imageEnd = 0, alias = 0;
    size_t sharedSize = 0;
    _kfxMMUWindows(&sharedBase, &sharedSize, &imageStart, &imageEnd, &alias);
    if (a >= imageStart && a + n <= imageEnd && imageEnd > imageStart)
        return true;
    return a < sharedBase || a >= sharedBase + sharedSize;
}

bool CMMU::InHostWindow(uint64_t address, uint64_t size) {
    uintptr_t base = 0, imageStart = 0, imageEnd = 0, alias = 0;
    size_t length = 0;
    _kfxMMUWindows(&base, &length, &imageStart, &imageEnd, &alias);
    const uint64_t end = address + size;
    const bool inImage = imageEnd > imageStart && end > imageStart && address < imageEnd;
    const bool inHeld = s_heldSize && end > s_heldBase && address < s_heldBase + s_heldSize;
    const bool announced = !s_announcedSize ||
                           (address >= s_announcedBase && end <= s_announcedBase + s_announcedSize);
    return end >= address && address >= base && end <= uint64_t{base} + length && !inImage &&
           !inHeld && announced;
}

void CMMU::AnnounceHostWindow(uint64_t address, uint64_t size) {
    s_announcedBase = address;
    s_announcedSize = address + size >= address ? size : 0;
}

void CMMU::HoldInHostWindow(uint64_t address, uint64_t size) {
    s_heldBase = address;
    s_heldSize = size;
}

void CMMU::Span(uintptr_t a, size_t n, uint64_t found, uintptr_t* base, size_t* span) const {
    const size_t total = (n + (a & wiringPageMask) + wiringPageSize - 1) & ~wiringPageMask;
    const size_t head = found & CMMULogger::kHeadShared ? wiringPageSize : 0;
    size_t rest = total > head ? total - head : 0;
    if (found & CMMULogger::kTailShared && rest)
        rest -= wiringPageSize;
    *base = (a & ~wiringPageMask) + head;
    *span = rest;
}

void CMMU::Failed(int status, uintptr_t base, size_t span) const {
    if (InfoOutputter print = infoOutputterDefault) {
        print("sts 0x%x %p, 0x%lx\n", status, reinterpret_cast<void*>(base),
              static_cast<unsigned long>(span));
        if (m_loggerInstance)
            m_loggerInstance->MmuLog(true, print);
    }
}

int CMMU::ChangePages(uintptr_t a, size_t n, uint64_t found, bool wire) {
    uintptr_t base;
    size_t span;
    Span(a, n, found, &base, &span);
    if (!span)
        return 0;
    uintptr_t sharedBase, imageStart, imageEnd, alias;
    size_t sharedSize;
    _kfxMMUWindows(&sharedBase, &sharedSize, &imageStart, &imageEnd, &alias);
    const void* physical = reinterpret_cast<const void*>(base);
    const void* cachedAlias = reinterpret_cast<const void*>(base + alias);
    const _sMemInfo physicalView = {1, 0}, cachedView = {1, 1};
    int status;
    if (wire) {
        status = _kfxMMUWire(physical, physical, span, &physicalView);
        if (status == 0)
            status = _kfxMMUWire(cachedAlias, physical, span, &cachedView);
    } else {
        // What the cache holds of the pages goes to memory before they go.
        CleanDCache(cachedAlias, span);
        status = _kfxMMUUnwire(physical, span, &physicalView);
        if (status == 0)
            status = _kfxMMUUnwire(cachedAlias, span, &cachedView);
    }
    if (status) {
        if (m_loggerInstance)
            m_loggerInstance->LogFailure(wire ? kLogFailedWiring : kLogFailedUnwiring);
        Failed(status, base, span);
    }
    return status;
}

int CMMU::WireShared(const void* address, size_t length, unsigned long flags, unsigned long line,
                     bool force) {
    return WireSharedInternal(address, length, static_cast<unsigned long>(-1), true, flags, line,
                              force);
}

int CMMU::WireSharedVerbose(const void* address, size_t length, unsigned long poolId, bool cached,
                            unsigned long flags, unsigned long line, bool force) {
    return WireSharedInternal(address, length, poolId, cached, flags, line, force);
}

int CMMU::WireSharedInternal(const void* address, size_t n, unsigned long poolId, bool cached,
                             unsigned long flags, unsigned long line, bool force) {
    if (n == 0)
        return 0;
    if (!address)
        return 99;
    const auto a = reinterpret_cast<uintptr_t>(address);
    if (Outside(a, n))
        return 0;
    if (!m_lock && CResourcePool::instance) {
        m_lock = CResourcePool::instance->ObjectAcquire();
        if (m_lock)
            kfx::os::ResourceDefine(m_lock, true);
    }
    if (m_lock)
        kfx::os::ResourceLock(m_lock);
    // Before the record exists a request maps as an untracked one does.
    const uint64_t found = m_loggerInstance
                               ? m_loggerInstance->LogEnterVerbose(kLogWired, address, address, n,
                                                                   flags, poolId, cached, line)
                               : 0;
    const bool others = (found & kOtherBits) != 0;
    int status = 0;
    if ((!others && (m_pageWiring || force)) || (others && force))
        status = ChangePages(a, n, found, true);
    if (m_lock)
        kfx::os::ResourceUnlock(m_lock);
    return status;
}

int CMMU::UnwireShared(const void* address, size_t n, unsigned long flags, unsigned long line) {
    if (n == 0)
        return 0;
    if (!address)
        return 99;
    const auto a = reinterpret_cast<uintptr_t>(address);
    if (Outside(a, n) || !m_loggerInstance)
        return 0;
    if (m_lock)
        kfx::os::ResourceLock(m_lock);
    const uint64_t found =
        m_loggerInstance->LogEnter(kLogUnwired, address, address, n, flags, line);
    int status = 0;
    // A region inside another stays mapped for the one that holds it.
    if (found & CMMULogger::kExact && !(found & CMMULogger::kContained) && m_pageWiring)
        status = ChangePages(a, n, found, false);
    if (m_lock)
        kfx::os::ResourceUnlock(m_lock);
    return status;
}

size_t CMMU::BaseRegionLength(const void* address) const {
    if (!m_loggerInstance || !m_loggerInstance->Tracking())
        return 0;
    const CMMULogger::sRegion* r =
        m_loggerInstance->StartingAt(reinterpret_cast<uintptr_t>(address));
    return r ? r->length : 0;
}

int CMMU::IfWired(const void* address, int length, void** base, int* regionLength) const {
    if (!address || !m_loggerInstance || !m_loggerInstance->Tracking())
        return 0;
    bool whole = false;
    const CMMULogger::sRegion* r = m_loggerInstance->Find(
        reinterpret_cast<uintptr_t>(address), length > 0 ? static_cast<size_t>(length) : 1, &whole);
    if (!r)
        return 0;
    if (base)
        *base = reinterpret_cast<void*>(r->virtualAddress);
    if (regionLength)
        *regionLength = static_cast<int>(r->length);
    return whole ? 1 + 16 * r->cached : -1;
}

void CMMU::Info() const {
    CObject::Info();
    if (m_loggerInstance)
        m_loggerInstance->MmuLog(true, InfoOut());
}
