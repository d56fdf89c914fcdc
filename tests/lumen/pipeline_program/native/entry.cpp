// The build machine's start of the host-buffer pipeline, as Lumen's: the framework heap over RAM
// below the core dump area, the interrupt entry, then the program.

#include "kfx/core/CISRManager.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"
#include "kfx/rtxc/bsp.h"
#include "platform/memory.h"
#include "platform/native/processor.h"
#include "tests/lumen/pipeline_program/pipeline_program.h"

namespace {
// The low RAM that the image occupies on the processor, rounded up.
constexpr uint32_t kImageBytes = 0x0020'0000;
}  // namespace

extern "C" void pipeline_native_entry() {
    platform::native::SetInterruptEntry(&_irqc);
    _bsp_restart_cntr++;
    const uint64_t heapStart = uint64_t{_firmware_header.ramBase} + kImageBytes;
    const uint64_t heapEnd = uint64_t{_firmware_header.ramBase} + _firmware_header.ramSize -
                             CEnvironment::kCoreDumpBytes;
    _kfxHeapInit(platform::BusPointer(heapStart, heapEnd - heapStart), heapEnd - heapStart);
    pipeline_main();
}
