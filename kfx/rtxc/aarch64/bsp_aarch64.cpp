// The board support on the processor: the firmware header in its place in the image, the start-up
// counters and the whole-cache operation.

#include "kfx/abi/memory_map.h"
#include "kfx/rtxc/CEnvironment.h"
#include "kfx/rtxc/bsp.h"
#include "kfx/rtxc/header_values.h"

extern "C" {
[[gnu::section(".firmware_header"), gnu::used]] constinit const sFirmwareHeader _firmware_header =
    MakeFirmwareHeader(kLumenRamBase);
[[gnu::section(".restart_counter")]] constinit uint64_t _bsp_restart_cntr = ~uint64_t{0};
constinit volatile uint64_t _suspended = 0;

void arm_do_whole_dcache(bool clean, bool invalidate) {
    uint64_t clidr;
    asm volatile("mrs %0, clidr_el1" : "=r"(clidr));
    const unsigned coherency = (clidr >> 24) & 7;
    asm volatile("dsb sy" ::: "memory");
    for (unsigned level = 0; level < coherency; level++) {
        const unsigned type = (clidr >> (3 * level)) & 7;
        if (type < 2)
            continue;  // no data cache at this level
        asm volatile("msr csselr_el1, %0\n isb" ::"r"(uint64_t{level} << 1));
        uint64_t ccsidr;
        asm volatile("mrs %0, ccsidr_el1" : "=r"(ccsidr));
        const unsigned lineShift = (ccsidr & 7) + 4;
        const unsigned ways = ((ccsidr >> 3) & 0x3FF) + 1;
        const unsigned sets = ((ccsidr >> 13) & 0x7FFF) + 1;
        const unsigned wayShift = ways > 1 ? static_cast<unsigned>(__builtin_clz(ways - 1)) : 0;
        for (unsigned way = 0; way < ways; way++)
            for (unsigned set = 0; set < sets; set++) {
                const uint64_t operand =
                    uint64_t{way} << wayShift | uint64_t{set} << lineShift | uint64_t{level} << 1;
                if (clean && invalidate)
                    asm volatile("dc cisw, %0" ::"r"(operand) : "memory");
                else if (clean)
                    asm volatile("dc csw, %0" ::"r"(operand) : "memory");
                else if (invalidate)
                    asm volatile("dc isw, %0" ::"r"(operand) : "memory");
            }
    }
    asm volatile("msr csselr_el1, xzr\n dsb sy\n isb" ::: "memory");
}

void BSP_image_extent(uintptr_t* start, uintptr_t* end) {
    extern char __common_end[];
    *start = 0;
    *end = reinterpret_cast<uintptr_t>(__common_end);
}

void BSP_image_sizes(sImageSizes* sizes) {
    // Absolute symbols of the linker script: their addresses are the sizes.
    extern char __size_text_segment[], __size_text[], __size_cstring[], __size_const[];
    extern char __size_data_segment[], __size_data[], __size_bss[], __size_common[];
    extern char __size_noinit[];
    const auto size = [](const char* symbol) { return reinterpret_cast<size_t>(symbol); };
    *sizes = {size(__size_text_segment), size(__size_text),         size(__size_cstring),
              size(__size_const),        size(__size_data_segment), size(__size_data),
              size(__size_bss),          size(__size_common),       size(__size_noinit)};
}

void* BSP_SHARED_CACHED_VIRTUAL_VP(void* address) {
    const auto a = reinterpret_cast<uintptr_t>(address);
    return reinterpret_cast<void*>(CEnvironment::IsDiagsImage() ? a & ~(uintptr_t{1} << 32)
                                                                : a | (uintptr_t{1} << 32));
}

// A pure virtual call is a fault of the firmware.
void __cxa_pure_virtual() {
    bsp_halt(0x40);
}
}
