#pragma once

// The context switch and the interrupt mask on the 64-bit Arm coprocessor, inline: every kernel
// call masks interrupts, and every block switches.

extern "C" void rtxc_context_switch(uintptr_t* from, uintptr_t* to);

namespace rtxc::port {

inline void ContextSwitch(sContext* from, sContext* to) {
    rtxc_context_switch(&from->word[0], &to->word[0]);
}

inline uint64_t IrqSave() {
    uint64_t daif;
    asm volatile("mrs %0, daif\n msr daifset, #2" : "=r"(daif)::"memory");
    return (daif & 0x80) == 0 ? 1 : 0;
}

inline void IrqRestore(uint64_t state) {
    if (state)
        asm volatile("msr daifclr, #2" ::: "memory");
}

}  // namespace rtxc::port
