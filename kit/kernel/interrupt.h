#pragma once

// Interrupt masking, the kit's critical section, and handlers on the default controller.

#include <cstdint>

#include "kit/boot/arch.h"
#include "kit/status.h"

// Bits 16-18 the kind of source, bits 0-9 its number.
using PLX_interrupt_spec = uint32_t;
constexpr PLX_interrupt_spec PLX_INTERRUPT_LINE = 0x10000;
constexpr PLX_interrupt_spec PLX_INTERRUPT_WRAPPER = 0x40000;
constexpr PLX_interrupt_spec PLX_INTERRUPT_IPI = 0x60000;
constexpr PLX_interrupt_spec PLX_INTERRUPT_TIMER = 0x70000;

// Runs in interrupt context: it may signal, wake, arm timers and try queues, but never block.
using PLX_interrupt_handler = void (*)(void* argument);

PLX_status PLX_interrupt_attach(PLX_interrupt_spec spec, PLX_interrupt_handler handler,
                                void* argument);
void PLX_interrupt_enable(PLX_interrupt_spec spec);
void PLX_interrupt_disable(PLX_interrupt_spec spec);

// Returns whether IRQs were enabled. The time until the restore is accounted.
bool PLX_disable_interrupts();
void PLX_restore_interrupts(bool were_enabled);
inline bool PLX_disable_all_interrupts() {
    return PLX_disable_interrupts();
}
inline void PLX_restore_all_interrupts(bool were_enabled) {
    PLX_restore_interrupts(were_enabled);
}
inline void PLX_enable_all_interrupts() {
    PLX_restore_interrupts(true);
}
inline bool PLX_are_interrupts_enabled() {
    return plx_arch_interrupts_enabled();
}
// Returns whether FIQs were enabled.
inline bool PLX_enable_fiq(bool on) {
    return plx_arch_set_fiq_enabled(on);
}

// PLX_disable_interrupts for a scope.
class plx_interrupts_off {
public:
    plx_interrupts_off() : were_enabled_(PLX_disable_interrupts()) {}
    plx_interrupts_off(const plx_interrupts_off&) = delete;
    ~plx_interrupts_off() { PLX_restore_interrupts(were_enabled_); }

private:
    bool were_enabled_;
};

// Each structure that interrupt handlers share with threads owns one of these. Its value shows in
// a memory dump whether the structure was in use.
struct plx_guard_word {
    static constexpr uint32_t kFree = 0xB0BED0FF;
    static constexpr uint32_t kTakenWhileMasked = 0xDEADC0DE;
    static constexpr uint32_t kTaken = 1;

    uint32_t value = kFree;
};

// Nothing may block or reschedule a thread between these two.
inline PLX_status plx_interrupt_lock(plx_guard_word* word) {
    if (!plx_arch_interrupts_enabled()) {
        if (word->value == plx_guard_word::kFree)
            word->value = plx_guard_word::kTakenWhileMasked;
        return PLX_ALREADY_HELD;
    }
    plx_arch_mask_interrupts();
    word->value = plx_guard_word::kTaken;
    return PLX_OK;
}

inline void plx_interrupt_unlock(plx_guard_word* word, PLX_status lock_result) {
    if (lock_result != PLX_OK)
        return;
    const uint32_t old = word->value;
    word->value = plx_guard_word::kFree;
    if (old != plx_guard_word::kTakenWhileMasked && old != 0)
        plx_arch_unmask_interrupts();
}

class plx_interrupt_guard {
public:
    explicit plx_interrupt_guard(plx_guard_word& word)
        : word_(word), result_(plx_interrupt_lock(&word)) {}
    plx_interrupt_guard(const plx_interrupt_guard&) = delete;
    ~plx_interrupt_guard() { plx_interrupt_unlock(&word_, result_); }

private:
    plx_guard_word& word_;
    PLX_status result_;
};
