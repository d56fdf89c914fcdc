// The wiring layer of Lumen: one request of the MMU manager becomes one change of the
// translation tables.

#include "kfx/core/CLogger.h"
#include "kfx/memory/CMMU.h"
#include "kfx/rtxc/bsp.h"
#include "kfx/rtxc/translation_tables.h"

namespace {
constinit bool initialised = false;
constexpr const char* kSource = "./kfx64_rtxc/kfx/rtxc/kfxMMU";

bool Aligned(uint64_t value) {
    return (value & (kMMUPage - 1)) == 0;
}

// 0 when the request may go on, else the refusal.
int Check(const void* v, unsigned long n, const _sMemInfo* info, const char* disabled) {
    const auto va = reinterpret_cast<uint64_t>(v);
    if (!v || !info || n == 0 || !Aligned(n) || !Aligned(va) || info->view >= 2)
        return 99;
    if (info->type != 1) {
        if (initialised)
            CLogger::Error("ERR: ", kSource, __LINE__, disabled, static_cast<int>(info->type));
        return 99;
    }
    return 0;
}
}  // namespace

extern "C" {

void _kfxMMUInit(bool pageWiring) {
    BSP_mmu_init(pageWiring);
    initialised = true;
}

int _kfxMMUWire(const void* v, const void* p, unsigned long n, const _sMemInfo* info) {
    if (!p || !Aligned(reinterpret_cast<uint64_t>(p)))
        return 99;
    if (int refused = Check(v, n, info, "Wiring is currently disabled for mem type %d\n"))
        return refused;
    const sMMURegion region = {reinterpret_cast<uint64_t>(p),
                               reinterpret_cast<uint64_t>(v),
                               n,
                               0,
                               1,
                               info->view == 1 ? kMMUCached : kMMUUncached,
                               0};
    return MMUReconfigure(&region) == 0 ? 0 : -1;
}

int _kfxMMUUnwire(const void* v, unsigned long n, const _sMemInfo* info) {
    if (int refused = Check(v, n, info, "Unwiring is currently disabled for mem type %d\n"))
        return refused;
    const auto va = reinterpret_cast<uint64_t>(v);
    const sMMURegion region = {MMUPhysicalAddress(va), va, n, 0, 1, kMMUNoAccess, 0};
    return MMUReconfigure(&region) == 0 ? 0 : -1;
}

unsigned long _kfxMMUGetPageSize() {
    return kMMUPage;
}

unsigned long _kfxMMUGetCacheLineSize() {
    return CMMU::cacheLineSize;
}

void _kfxMMUWindows(uintptr_t* sharedBase, size_t* sharedSize, uintptr_t* imageStart,
                    uintptr_t* imageEnd, uintptr_t* cachedAlias) {
    *sharedBase = _firmware_header.sharedBase;
    *sharedSize = _firmware_header.sharedSize;
    BSP_image_extent(imageStart, imageEnd);
    *cachedAlias = reinterpret_cast<uintptr_t>(
                       BSP_SHARED_CACHED_VIRTUAL_VP(reinterpret_cast<void*>(*sharedBase))) -
                   *sharedBase;
}

}  // extern "C"
