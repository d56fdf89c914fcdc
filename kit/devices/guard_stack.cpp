// Moves a page-aligned static stack into the middle of a window of unmapped pages, so that running
// off either end faults.

#include "kit/boot/mmu.h"
#include "kit/devices/vm.h"
#include "platform/arithmetic.h"

namespace {
constexpr uint64_t kWindow = 0x20000;
constexpr PLX_mmu_attributes kKitAttributes = 0x11b;
}  // namespace

void PLX_vm_guard_stack(void** stack, size_t size) {
    const uint64_t page = PLX_mmu_get_page_size();
    if (!stack || !size || !*stack)
        return;
    const auto address = reinterpret_cast<uintptr_t>(*stack);
    if (!platform::IsAligned<uint64_t>(address, page) ||
        !platform::IsAligned<uint64_t>(size, page) || size > kWindow)
        return;
    const uint64_t window = PLX_vm_reserve(PLX_VM_WINDOWS, kWindow);
    if (!window)
        return;
    uint64_t physical = 0;
    if (PLX_vm_virt_to_phys(address, &physical) != PLX_OK)
        return;
    const uint64_t placed = window + platform::AlignUp<uint64_t>((kWindow - size) / 2, page);
    const uint64_t pages = size / page;
    // A stack in the image lies in no region of the book-keeping: its pages go straight.
    if (plx_vm_unmap_pages(PLX_mmu_page_for_ptr(address), pages) == PLX_BAD_ARGUMENT)
        PLX_mmu_unmap(PLX_mmu_page_for_ptr(address), pages);
    if (PLX_mmu_map(PLX_mmu_page_for_ptr(physical), PLX_mmu_page_for_ptr(placed), pages,
                    kKitAttributes) != PLX_OK)
        return;
    *stack = reinterpret_cast<void*>(placed);
}
