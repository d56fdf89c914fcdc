// The C start-up of the image: the zero-filled data, the restart counter, the framework heap, the
// relocated vectors, then main. No static initialisers run: the image has none.

#include <cstdint>
#include <cstring>

#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"
#include "kfx/rtxc/aarch64/arm_processor.h"
#include "kfx/rtxc/bsp.h"
#include "platform/runtime/runtime.h"

extern "C" {
extern uint8_t __bss_start[];
extern uint8_t __bss_end[];
extern uint8_t __common_end[];
int main();

void low_level_init() {
    // A cold start forgets any exception printer.
    if (_suspended == 0)
        BSP_exception_register(nullptr);
}

void _cinitialize() {
    std::memset(__bss_start, 0, static_cast<size_t>(__bss_end - __bss_start));
    _bsp_restart_cntr++;
    const uint64_t end = uint64_t{_firmware_header.ramBase} + _firmware_header.ramSize -
                         CEnvironment::kCoreDumpBytes;
    const auto start = reinterpret_cast<uint64_t>(__common_end);
    _kfxHeapInit(__common_end, end - start);
}

[[noreturn]] void _cstartup() {
    _cinitialize();
    platform::runtime::StartThreadLocals();
    BSP_init();
    main();
    for (;;)
        asm volatile("wfi");
}
}
