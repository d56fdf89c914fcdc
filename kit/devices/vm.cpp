#include "kit/devices/vm.h"

#include "kit/boot/mmu.h"
#include "kit/devices/platform.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/lock.h"

// Numbered regions of virtual pages, each a ring of runs sorted by page, free or in use with a
// reference count. Device registers are shared: a range that an existing device mapping covers
// gets that mapping again, with one more reference.

namespace {

constexpr uint32_t kUnallocated = 1u << 31;                       // Tracked only: regions 5 and 6.
constexpr PLX_mmu_attributes kDeviceMapping = PLX_MMU_REGISTERS;  // 0x21B
constexpr PLX_mmu_attributes kKindAndAccess = PLX_MMU_KIND_MASK | PLX_MMU_ACCESS_MASK;

struct vm_region {
    uint32_t kind = 0;
    uint64_t first_page = 0;
    uint64_t page_count = 0;
    plx_vm_node* ring = nullptr;  // The lowest node; null: not defined.
};

struct vm_state {
    vm_region regions[PLX_VM_REGION_COUNT];
    plx_vm_node* spare = nullptr;
    PLX_lock lock;
    uint32_t setup = 0;  // 0 not yet, 1 under way, 2 done.
    bool changing = false;
} vm;

class vm_guard {
public:
    vm_guard() : status_(PLX_lock_lock(&vm.lock)) { vm.changing = true; }
    ~vm_guard() {
        vm.changing = false;
        if (status_ == PLX_OK)
            PLX_lock_unlock(&vm.lock);
    }
    bool held() const { return status_ == PLX_OK || status_ == PLX_ALREADY_HELD; }

private:
    PLX_status status_;
};

plx_vm_node* new_node(uint64_t first, uint64_t count, bool free) {
    plx_vm_node* node = vm.spare;
    if (node)
        vm.spare = node->next;
    else if (!(node = PLX_new<plx_vm_node>()))
        return nullptr;
    *node = plx_vm_node{first, count, free, free ? 0u : 1u, node, node};
    return node;
}

void drop_node(plx_vm_node* node) {
    node->next = vm.spare;
    vm.spare = node;
}

// Links `node` into the ring of `region` in page order.
void insert_node(vm_region& region, plx_vm_node* node) {
    if (!region.ring) {
        region.ring = node;
        return;
    }
    plx_vm_node* after = region.ring->previous;  // The highest.
    for (plx_vm_node* n = region.ring;; n = n->next) {
        if (n->first_page > node->first_page) {
            after = n->previous;
            break;
        }
        if (n->next == region.ring)
            break;
    }
    node->previous = after;
    node->next = after->next;
    after->next->previous = node;
    after->next = node;
    if (node->first_page < region.ring->first_page)
        region.ring = node;
}

void remove_node(vm_region& region, plx_vm_node* node) {
    if (node->next == node) {
        region.ring = nullptr;
    } else {
        node->previous->next = node->next;
        node->next->previous = node->previous;
        if (region.ring == node)
            region.ring = node->next;
    }
    drop_node(node);
}

template <typename Visit>
plx_vm_node* find_node(const vm_region& region, Visit matches) {
    plx_vm_node* node = region.ring;
    if (!node)
        return nullptr;
    do {
        if (matches(*node))
            return node;
        node = node->next;
    } while (node != region.ring);
    return nullptr;
}

bool node_overlaps_any(uint64_t first, uint64_t count) {
    for (const vm_region& region : vm.regions)
        if (find_node(region, [&](const plx_vm_node& n) {
                return first < n.first_page + n.page_count && n.first_page < first + count;
            }))
            return true;
    return false;
}

vm_region* region_of(uint64_t first, uint64_t count) {
    for (vm_region& region : vm.regions)
        if (region.ring && first >= region.first_page &&
            first + count <= region.first_page + region.page_count)
            return &region;
    return nullptr;
}

// Splits `node` so that a node starts at `page`; returns that node.
plx_vm_node* split_at(vm_region& region, plx_vm_node* node, uint64_t page) {
    if (page == node->first_page)
        return node;
    plx_vm_node* rest = new_node(page, node->first_page + node->page_count - page, node->free);
    if (!rest)
        return nullptr;
    rest->references = node->references;
    node->page_count = page - node->first_page;
    insert_node(region, rest);
    return rest;
}

// The best fit among the free nodes, the first in ring order among equals.
uint64_t allocate_pages(vm_region& region, uint64_t count) {
    if (region.kind & kUnallocated || !region.ring || count == 0)
        return 0;
    plx_vm_node* best = nullptr;
    plx_vm_node* node = region.ring;
    do {
        if (node->free && node->page_count >= count &&
            (!best || node->page_count < best->page_count))
            best = node;
        node = node->next;
    } while (node != region.ring);
    if (!best)
        return 0;
    if (best->page_count > count && !split_at(region, best, best->first_page + count))
        return 0;
    best->free = false;
    best->references = 1;
    return best->first_page;
}

void free_and_merge(vm_region& region, plx_vm_node* node) {
    node->free = true;
    node->references = 0;
    plx_vm_node* next = node->next;
    if (next != node && next->free && next->first_page == node->first_page + node->page_count) {
        node->page_count += next->page_count;
        remove_node(region, next);
    }
    plx_vm_node* previous = node->previous;
    if (previous != node && previous->free &&
        previous->first_page + previous->page_count == node->first_page) {
        previous->page_count += node->page_count;
        remove_node(region, node);
    }
}

vm_region& device_region() {
    return vm.regions[PLX_VM_DEVICES].ring ? vm.regions[PLX_VM_DEVICES]
                                           : vm.regions[PLX_VM_DEFAULT];
}

// An existing device mapping that covers [physical, physical + size).
uint64_t find_device_mapping(uint64_t physical, uint64_t size) {
    const uint64_t page_size = PLX_mmu_get_page_size();
    plx_vm_node* found = find_node(device_region(), [&](const plx_vm_node& node) {
        uint64_t base = 0;
        if (node.free ||
            (plx_mmu_query_page(node.first_page, &base) & kKindAndAccess) != kDeviceMapping)
            return false;
        return physical >= base && physical + size <= base + node.page_count * page_size;
    });
    if (!found)
        return 0;
    uint64_t base = 0;
    plx_mmu_query_page(found->first_page, &base);
    ++found->references;
    return plx_mmu_address_of_page(found->first_page) + (physical - base);
}

}  // namespace

PLX_status plx_vm_add_region(uint32_t index, uint64_t first_page, uint64_t count) {
    if (index >= PLX_VM_REGION_COUNT || !plx_mmu_region_for_range(_mmu_config, first_page, count))
        return PLX_BAD_ARGUMENT;
    vm_guard guard;
    if (node_overlaps_any(first_page, count))
        return PLX_IN_USE;
    plx_vm_node* node = new_node(first_page, count, true);
    if (!node)
        return PLX_NO_MEMORY;
    vm_region& region = vm.regions[index];
    if (!region.ring) {
        region.kind =
            index | (index == PLX_VM_FIXED || index == PLX_VM_STARTUP_CODE ? kUnallocated : 0);
        region.first_page = first_page;
        region.page_count = count;
    } else {
        const uint64_t end = region.first_page + region.page_count;
        region.first_page = first_page < region.first_page ? first_page : region.first_page;
        region.page_count =
            (first_page + count > end ? first_page + count : end) - region.first_page;
    }
    insert_node(region, node);
    return PLX_OK;
}

PLX_status plx_vm_init_nodes() {
    if (vm.setup)
        return PLX_OK;
    vm.setup = 1;
    for (plx_vm_node& node : _plx_crt_vm_preallocated_nodes)
        drop_node(&node);
    const auto map = PLX_config.memory.memory_map;
    if (map.size() > _plx_crt_vm_preallocated_nodes.size())
        PLX_abort("!vm nodes");
    for (size_t i = 0; i < map.size() && i < 6; ++i) {
        const uint64_t first = PLX_mmu_page_for_ptr(map[i].start);
        plx_vm_add_region(map[i].region, first, PLX_mmu_page_for_ptr(map[i].end) - first);
    }
    for (uint32_t a = 0; a < 8; ++a)
        for (uint32_t b = a + 1; b < 8; ++b) {
            const vm_region& x = vm.regions[a];
            const vm_region& y = vm.regions[b];
            if (x.ring && y.ring && x.first_page < y.first_page + y.page_count &&
                y.first_page < x.first_page + x.page_count)
                PLX_abort("bd vm");
        }
    for (const PLX_vm_mapping_config& mapping : PLX_config.memory.initial_map) {
        if (!mapping.virtual_start)
            break;
        const uint64_t first = PLX_mmu_page_for_ptr(mapping.virtual_start);
        const PLX_status status =
            PLX_mmu_map(PLX_mmu_page_for_ptr(mapping.physical_start), first,
                        PLX_mmu_pages_for_size(mapping.virtual_end - mapping.virtual_start),
                        mapping.attributes);
        if (status != PLX_OK)
            return status;
    }
    vm.setup = 2;
    return PLX_OK;
}

uint64_t PLX_vm_map_physical(uint64_t physical, uint64_t size) {
    vm_guard guard;
    if (!guard.held() || size == 0)
        return 0;
    if (const uint64_t address = find_device_mapping(physical, size))
        return address;
    const uint64_t offset = physical % PLX_mmu_get_page_size();
    const uint64_t pages = PLX_mmu_pages_for_size(size + offset);
    vm_region& region = device_region();
    const uint64_t first = allocate_pages(region, pages);
    if (!first)
        return 0;
    if (PLX_mmu_map(PLX_mmu_page_for_ptr(physical), first, pages, kDeviceMapping) != PLX_OK) {
        free_and_merge(
            region, find_node(region, [&](const plx_vm_node& n) { return n.first_page == first; }));
        return 0;
    }
    return plx_mmu_address_of_page(first) + offset;
}

uint64_t PLX_vm_reserve(uint32_t region, uint64_t size) {
    if (region < PLX_VM_RESERVED || region > PLX_VM_WINDOWS || vm.setup != 2)
        return 0;
    vm_guard guard;
    const uint64_t first = allocate_pages(vm.regions[region], PLX_mmu_pages_for_size(size));
    return first ? plx_mmu_address_of_page(first) : 0;
}

PLX_status plx_vm_unmap_pages(uint64_t first_page, uint64_t count) {
    vm_guard guard;
    vm_region* region = region_of(first_page, count);
    if (!region)
        return PLX_BAD_ARGUMENT;
    if (!(region->kind & kUnallocated)) {
        plx_vm_node* node = find_node(*region, [&](const plx_vm_node& n) {
            return first_page >= n.first_page && first_page + count <= n.first_page + n.page_count;
        });
        if (!node)
            return PLX_NOT_FOUND;
        if (node->free)
            return PLX_NOT_READY;
        if (--node->references)
            return PLX_STILL_REFERENCED;
        node = split_at(*region, node, first_page);
        if (node && node->page_count > count)
            split_at(*region, node, first_page + count);
        if (node)
            free_and_merge(*region, node);
    }
    return PLX_mmu_unmap(first_page, count);
}

PLX_status PLX_vm_unmap(uint64_t address, uint64_t size) {
    const uint64_t first = PLX_mmu_page_for_ptr(address);
    const uint64_t last = PLX_mmu_page_for_ptr(address + (size ? size - 1 : 0));
    return plx_vm_unmap_pages(first, last - first + 1);
}

PLX_status PLX_vm_virt_to_phys(uint64_t address, uint64_t* physical) {
    uint64_t base = 0;
    if (!plx_mmu_query_page(PLX_mmu_page_for_ptr(address), &base)) {
        if (physical)
            *physical = PLX_NO_ADDRESS;
        return PLX_NOT_FOUND;
    }
    if (physical)
        *physical = base + (address % PLX_mmu_get_page_size());
    return PLX_OK;
}

bool plx_vm_is_translated(uint64_t address) {
    return plx_mmu_query_page(PLX_mmu_page_for_ptr(address), nullptr) != 0;
}

bool plx_vm_is_readable(uint64_t address) {
    return plx_vm_is_translated(address);
}

bool plx_vm_is_executable(uint64_t address) {
    const uint32_t access =
        plx_mmu_query_page(PLX_mmu_page_for_ptr(address), nullptr) & PLX_MMU_ACCESS_MASK;
    return access == PLX_MMU_KERNEL_EXECUTE || access == PLX_MMU_EXECUTE;
}

void plx_vm_visit_nodes(uint32_t index, void (*visit)(const plx_vm_node&, void*), void* argument) {
    if (vm.changing || index >= PLX_VM_REGION_COUNT)
        return;
    find_node(vm.regions[index], [&](const plx_vm_node& node) {
        visit(node, argument);
        return false;
    });
}
