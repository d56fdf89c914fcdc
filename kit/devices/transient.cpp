#include "kit/devices/transient.h"

#include "kit/boot/mmu.h"
#include "kit/devices/platform.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/interrupt.h"

// Buffers shared with another agent. A remote buffer lives in VM region 3; kinds 1, 4 and 8 keep
// their pages reserved but inaccessible except between prepare and complete, so that a stray
// access outside a hand-over faults instead of reading stale data. An unmapped page keeps no
// output address, so mapping it again always starts from the descriptor's physical address.

namespace {

constexpr uint32_t kKindMask = 0xFF;
constexpr uint32_t kVariantMask = 0xF00;
constexpr uint32_t kLocalDefaultKind = PLX_TRANSIENT_COHERENT;

plx_guard_word transients_guard;
uint32_t enable_count = 1;  // The entry code starts with the window on.
bool disabled_for_sleep = false;

uint32_t kind_of(const PLX_transient& t) {
    return t.flags & kKindMask;
}

bool mapped_on_demand(uint32_t kind) {
    return kind == PLX_TRANSIENT_ON_DEMAND || kind == PLX_TRANSIENT_UNCACHED ||
           kind == PLX_TRANSIENT_CODE;
}

PLX_mmu_attributes attributes_for(uint32_t flags) {
    switch (flags & (kKindMask | kVariantMask)) {
    case 0x001:
    case 0x002:
        return 0x11B;
    case 0x101:
    case 0x102:
        return 0x109;
    case 0x201:
    case 0x202:
        return 0x401B;
    case 0x301:
    case 0x302:
        return 0x4009;
    case 0x004:
        return 0x41B;
    case 0x104:
        return 0x409;
    case 0x008:
        return 0x12D;
    default:
        return 0;
    }
}

PLX_transient* take_descriptor() {
    plx_interrupt_guard guard(transients_guard);
    for (PLX_transient& t : plx_transient_pool) {
        if (t.address == 0) {
            t = {};
            t.address = ~uint64_t{0};  // Taken; the real address follows.
            return &t;
        }
    }
    return nullptr;
}

void free_descriptor(PLX_transient* t) {
    plx_interrupt_guard guard(transients_guard);
    *t = {};
}

bool is_live(const PLX_transient* t) {
    return t && t != reinterpret_cast<const PLX_transient*>(~uintptr_t{0}) && t->address != 0;
}

uint64_t first_page(const PLX_transient& t) {
    return PLX_mmu_page_for_ptr(t.address);
}
uint64_t physical_page(const PLX_transient& t) {
    return PLX_mmu_page_for_ptr(t.physical);
}

// Gives the pages `attributes`; 0 takes them away.
PLX_status map_pages(const PLX_transient& t, PLX_mmu_attributes attributes) {
    if (attributes == 0)
        return PLX_mmu_unmap(first_page(t), t.page_count);
    return PLX_mmu_map(physical_page(t), first_page(t), t.page_count, attributes);
}

// Good also while the pages are not mapped.
void* pointer_of(const PLX_transient& t) {
    return plx_arch_pointer(t.address, t.physical);
}

// The data of the buffer, which starts `t.address` into its first page for a local buffer.
void clean(const PLX_transient& t) {
    PLX_cache_clean(pointer_of(t), t.length);
}
void invalidate(const PLX_transient& t) {
    PLX_dcache_invalidate(pointer_of(t), t.length);
}

// Before the host sleeps its caches go, and so does the window's caching; it comes back when the
// host runs again.
void power_callback(void*, uint32_t old_state, uint32_t new_state) {
    if (old_state == new_state && new_state < 9) {
        if (!disabled_for_sleep) {
            disabled_for_sleep = true;
            plx_transients_disable();
        }
    } else if (new_state == PLX_POWER_RUNNING && old_state != new_state && disabled_for_sleep) {
        disabled_for_sleep = false;
        plx_transients_enable();
    }
}

void install_power_callback() {
    plx_power& power = _plx_power;
    plx_lock_guard guard(power.lock);
    power.special = {power_callback, nullptr, power.remote_state};
}

bool line_aligned(uint64_t value) {
    const uint32_t line = PLX_cache_get_line_size();
    return line == 0 || value % line == 0;
}

}  // namespace

PLX_status PLX_transient_map_remote(uint64_t physical, uint64_t size, void** pointer,
                                    PLX_transient** handle, uint32_t flags) {
    if (!pointer || !handle)
        return PLX_BAD_ARGUMENT;
    const uint64_t page = PLX_mmu_get_page_size();
    if (physical == 0 || physical % page || size % page || size == 0)
        return PLX_MISALIGNED;
    if (!plx_transient_in_host_memory(physical, size))
        return PLX_BAD_ARGUMENT;
    if ((flags & kKindMask) == 0)
        flags |= PLX_TRANSIENT_ON_DEMAND;
    PLX_transient* t = take_descriptor();
    if (!t)
        return PLX_NO_MEMORY;
    t->page_count = PLX_mmu_pages_for_size(size);
    t->physical = physical;
    t->length = size;
    t->flags = flags;
    t->attributes = attributes_for(flags);
    t->remote = true;
    const uint64_t address = PLX_vm_reserve(PLX_VM_TRANSIENTS, size);
    if (!address) {
        free_descriptor(t);
        return PLX_NO_MEMORY;
    }
    t->address = address;
    const bool coherent = (flags & kKindMask) == PLX_TRANSIENT_COHERENT;
    if (coherent && map_pages(*t, t->attributes) != PLX_OK) {
        plx_vm_unmap_pages(first_page(*t), t->page_count);
        free_descriptor(t);
        return PLX_NO_MEMORY;
    }
    if (flags & PLX_TRANSIENT_FOLLOWS_POWER)
        install_power_callback();
    *pointer = pointer_of(*t);
    *handle = t;
    return PLX_OK;
}

PLX_status plx_transient_map_range(uint64_t physical, uint64_t size, void** pointer,
                                   PLX_transient** handle, uint32_t flags) {
    if (!pointer || !handle)
        return PLX_BAD_ARGUMENT;
    if (physical % 8 || size == 0)
        return PLX_MISALIGNED;
    if (!plx_transient_in_host_memory(physical, size))
        return PLX_BAD_ARGUMENT;
    const uint64_t page = PLX_mmu_get_page_size();
    const uint64_t start = physical & ~(page - 1);
    const uint64_t end = platform::AlignUp(physical + size, page);
    void* base = nullptr;
    if (PLX_status status = PLX_transient_map_remote(start, end - start, &base, handle, flags))
        return status;
    *pointer = static_cast<std::byte*>(base) + (physical - start);
    return PLX_OK;
}

PLX_status PLX_transient_create_local(void* pointer, uint64_t size, PLX_transient** handle,
                                      uint32_t flags) {
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    uint64_t physical = 0;
    if (!handle || address == 0 || PLX_vm_virt_to_phys(address, &physical) != PLX_OK)
        return PLX_BAD_ARGUMENT;
    if ((flags & kKindMask) == 0)
        flags |= kLocalDefaultKind;
    const uint64_t page = PLX_mmu_get_page_size();
    if ((flags & (PLX_TRANSIENT_ON_DEMAND | PLX_TRANSIENT_UNCACHED)) &&
        (address % page || size % page))
        return PLX_MISALIGNED;
    PLX_transient* t = take_descriptor();
    if (!t)
        return PLX_NO_MEMORY;
    t->address = address;
    t->physical = physical;
    t->length = size;
    t->page_count = PLX_mmu_pages_for_size(size + physical % page);
    t->flags = flags;
    t->attributes = attributes_for(flags);
    t->remote = false;
    const uint32_t kind = flags & kKindMask;
    if (kind == PLX_TRANSIENT_UNCACHED || kind == PLX_TRANSIENT_CODE)
        clean(*t);
    *handle = t;
    return PLX_OK;
}

PLX_status PLX_transient_prepare(PLX_transient* handle) {
    if (!is_live(handle))
        return PLX_BAD_ARGUMENT;
    PLX_transient& t = *handle;
    const uint32_t kind = kind_of(t);
    PLX_status status = PLX_OK;
    if (mapped_on_demand(kind))
        status = map_pages(t, t.attributes);
    else if (kind == PLX_TRANSIENT_COHERENT)
        invalidate(t);
    else
        return PLX_NOT_APPLICABLE;
    t.prepared = true;
    return status;
}

PLX_status PLX_transient_complete(PLX_transient* handle, bool written) {
    if (!is_live(handle))
        return PLX_BAD_ARGUMENT;
    PLX_transient& t = *handle;
    const uint32_t kind = kind_of(t);
    PLX_status status = PLX_OK;
    if (kind == PLX_TRANSIENT_ON_DEMAND || kind == PLX_TRANSIENT_COHERENT) {
        if (written && !(t.flags & PLX_TRANSIENT_READ_ONLY))
            clean(t);
        else
            invalidate(t);
    } else if (kind == PLX_TRANSIENT_CODE) {
        PLX_cache_synchronise_code(pointer_of(t), t.length);
    }
    if (mapped_on_demand(kind))
        status = map_pages(t, 0);
    t.prepared = false;
    return status;
}

namespace {

// What both cache operations on a range ask first: a live handle of a cached kind, and whole cache
// lines inside its length.
PLX_status check_range(PLX_transient* handle, uint64_t offset, uint64_t length) {
    if (!is_live(handle))
        return PLX_BAD_ARGUMENT;
    const PLX_transient& t = *handle;
    const uint32_t kind = kind_of(t);
    if (kind == PLX_TRANSIENT_UNCACHED || kind == PLX_TRANSIENT_CODE)
        return PLX_NOT_APPLICABLE;
    if (!line_aligned(offset) || !line_aligned(length) || offset > t.length ||
        length > t.length - offset)
        return PLX_BAD_ARGUMENT;
    return PLX_OK;
}

}  // namespace

PLX_status PLX_transient_invalidate_range(PLX_transient* handle, uint64_t offset, uint64_t length) {
    if (const PLX_status status = check_range(handle, offset, length))
        return status;
    PLX_transient& t = *handle;
    if (kind_of(t) == PLX_TRANSIENT_ON_DEMAND && !t.prepared)
        if (PLX_status status = PLX_transient_prepare(handle))
            return status;
    PLX_dcache_invalidate(static_cast<const std::byte*>(pointer_of(t)) + offset, length);
    return PLX_OK;
}

PLX_status PLX_transient_clean_range(PLX_transient* handle, uint64_t offset, uint64_t length) {
    if (const PLX_status status = check_range(handle, offset, length))
        return status;
    PLX_transient& t = *handle;
    if (kind_of(t) == PLX_TRANSIENT_ON_DEMAND && !t.prepared)
        return PLX_NOT_READY;
    if (t.flags & PLX_TRANSIENT_READ_ONLY)
        return PLX_OK;
    PLX_cache_clean(static_cast<const std::byte*>(pointer_of(t)) + offset, length);
    return PLX_OK;
}

PLX_status PLX_transient_release(PLX_transient* handle) {
    if (!is_live(handle))
        return PLX_BAD_ARGUMENT;
    PLX_transient& t = *handle;
    if (t.remote) {
        plx_vm_unmap_pages(first_page(t), t.page_count);
    } else if (kind_of(t) != PLX_TRANSIENT_COHERENT) {
        PLX_mmu_map(physical_page(t), first_page(t), t.page_count, PLX_MMU_DATA);
        clean(t);
    }
    free_descriptor(handle);
    return PLX_OK;
}

void plx_transients_enable() {
    plx_interrupt_guard guard(transients_guard);
    if (enable_count++ == 0)
        PLX_mmu_transients_enable(true);
}

void plx_transients_disable() {
    plx_interrupt_guard guard(transients_guard);
    if (enable_count == 0)
        PLX_abort("Unbalanced transients");
    if (--enable_count == 0)
        PLX_mmu_transients_enable(false);
}
