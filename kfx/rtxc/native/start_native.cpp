// The build machine's start of an image linked as Lumen's: the C start-up's work (the framework
// heap over RAM below the core dump area), the interrupt entry, then the image's main.

#include "kfx/core/CISRManager.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"
#include "kfx/rtxc/bsp.h"
#include "platform/memory.h"
#include "platform/native/processor.h"

namespace {
// The low RAM that the image occupies on the processor (its link puts the heap after its last
// section, 1.4 MB now), rounded up, so that both targets give the heap about the same room.
constexpr uint32_t kImageBytes = 0x0020'0000;
}  // namespace

void BSP_native_start(int (*main)()) {
    platform::native::SetInterruptEntry(&_irqc);
    _bsp_restart_cntr++;
    const uint64_t heapStart = uint64_t{_firmware_header.ramBase} + kImageBytes;
    const uint64_t heapEnd = uint64_t{_firmware_header.ramBase} + _firmware_header.ramSize -
                             CEnvironment::kCoreDumpBytes;
    _kfxHeapInit(platform::BusPointer(heapStart, heapEnd - heapStart), heapEnd - heapStart);
    main();
}
