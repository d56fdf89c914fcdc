// The image's main, after the kit's boot: the heap in the run-time memory behind the image, the
// bring-up, then Vigil.

#include "kit/boot/boot.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/thread.h"
#include "sensorhub/image/vigil.h"

int vigil_target_main(int argument) {
    const std::span<std::byte> free = PLX_boot_free_memory();
    if (!free.empty())
        PLX_heap_add_pool(free.data(), free.size());
    vigil_bring_up();
    vigil_main(argument);
    for (;;)
        PLX_scheduler_pause(1000000);
}
