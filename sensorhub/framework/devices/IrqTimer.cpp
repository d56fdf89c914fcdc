#include "sensorhub/framework/devices/IrqTimer.h"

#include <atomic>

#include "kit/endpoints/power.h"
#include "kit/kernel/interrupt.h"
#include "platform/system_registers.h"

namespace {
constexpr platform::SystemRegister kPhysicalCounter{3, 3, 14, 0, 1};  // CNTPCT_EL0
}  // namespace

void SNX_irq_timer_setup(SNXIrqTimer* t, PLX_dev* gpio, uint32_t pin) {
    t->owner = gpio;
    t->pin = pin;
    t->timer = {.callback = SNX_irq_timer_fire, .argument = t};
}

void SNXIrqTimer::start(uint32_t level) {
    PLX_power_hold(true);
    active = 1;
    setLine(level, &startTime);
    PLX_timer_call_after(&timer, pulseLength);
}

void SNXIrqTimer::setLine(uint32_t level, uint64_t* time) {
    plx_interrupts_off masked;
    const RegisterBlock regs = owner->registers();
    const Register32 reg{4 * pin};
    uint32_t v = regs.Read(reg);
    v = level ? v | 1 : v & ~1u;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    regs.Write(reg, v);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    *time = platform::ReadSystemRegister<kPhysicalCounter>();
}

void SNX_irq_timer_fire(void* argument) {
    auto* t = static_cast<SNXIrqTimer*>(argument);
    t->setLine(t->endLevel == 0 ? 1 : 0, &t->endTime);
    PLX_power_hold(false);
    t->active = 0;
    t->event.signal();
}
