// The kernel's processor on the 64-bit Arm coprocessor: stack-switching contexts and the IRQ mask.

#include <cstring>

#include "kfx/rtxc/port.h"

extern "C" void rtxc_context_start();

namespace rtxc::port {
namespace {

// The frame that rtxc_context_switch keeps on a stack: x19 to x30, d8 to d15, FPCR and FPSR.
struct sSwitchFrame {
    uint64_t x19_x28[10];
    uint64_t x29;
    uint64_t x30;
    uint64_t d8_d15[8];
    uint64_t fpcr;
    uint64_t fpsr;
};
static_assert(sizeof(sSwitchFrame) == 176);

}  // namespace

void ContextInit(sContext* context, void* stack, size_t bytes, void (*start)()) {
    uintptr_t top = (reinterpret_cast<uintptr_t>(stack) + bytes) & ~uintptr_t{15};
    auto* frame = reinterpret_cast<sSwitchFrame*>(top - sizeof(sSwitchFrame));
    std::memset(frame, 0, sizeof(*frame));
    frame->x19_x28[0] = reinterpret_cast<uintptr_t>(start);
    frame->x30 = reinterpret_cast<uintptr_t>(&rtxc_context_start);
    context->word[0] = reinterpret_cast<uintptr_t>(frame);
}

void ContextDrop(sContext* context) {
    context->word[0] = 0;
}

void IrqEnable() {
    asm volatile("msr daifclr, #2" ::: "memory");
}

void WaitForInterrupt() {
    asm volatile("wfi" ::: "memory");
}

}  // namespace rtxc::port
