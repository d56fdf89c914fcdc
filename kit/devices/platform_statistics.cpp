#include <array>
#include <atomic>

#include "kit/abi/crashlog.h"
#include "kit/boot/arch.h"
#include "kit/boot/hibernate.h"
#include "kit/devices/mbi.h"
#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/endpoints/crashlog.h"
#include "kit/endpoints/power.h"
#include "kit/endpoints/statreport.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/scheduler.h"
#include "kit/kernel/tracekit.h"

// How long the firmware has been awake and asleep, and the platform's reporting channels: power,
// heap, stacks and the time of each thread. The power thread alone writes the book-keeping;
// readers tolerate an interval that is a moment stale.

namespace {

constexpr uint32_t kDefaultSlots = 32;
constexpr uint32_t kMaxSlots = 256;
constexpr uint64_t kStackWatermark = 0x4B43415453584C50;  // "PLXSTACK"
// The interrupt stack's size where the image does not lay one out.
constexpr uint64_t kInterruptStackBytes = 4096;

struct sleep_book {
    uint64_t asleep_start = 0;
    uint64_t awake_start = 0;
    uint64_t awake_ticks = 0;
    uint64_t asleep_ticks = 0;
} book;

uint32_t slot_count() {
    const uint32_t slots = PLX_dev_platform.thread_time_slots;
    return slots >= 1 && slots <= kMaxSlots ? slots : kDefaultSlots;
}

// The tracekit context of a slot: the last three are the interrupt, the kernel and suspension.
uint32_t context_of_slot(uint32_t slot) {
    const uint32_t count = slot_count();
    if (slot == count - 1)
        return PLX_TRACEKIT_ID_INTERRUPT;
    if (slot == count - 2)
        return PLX_TRACEKIT_ID_KERNEL;
    if (slot == count - 3)
        return PLX_TRACEKIT_ID_SUSPENDED;
    return slot;
}

PLX_thread* thread_of(uint32_t id) {
    return id < plx_scheduler.thread_slots ? plx_scheduler.threads[id] : nullptr;
}

uint64_t ticks_to_us(uint64_t ticks) {
    return PLX_timebase_ticks_to_us(ticks);
}

void bring_awake_total_up_to_date() {
    const uint64_t now = PLX_timebase_get_ticks();
    book.awake_ticks += now - book.awake_start;
    book.awake_start = now;
}

uint64_t duty_cycle_value(void*, uint32_t, uint64_t*) {
    return PLX_power_get_duty_cycle();
}
uint64_t sleep_count_value(void*, uint32_t, uint64_t*) {
    return plx_arch_sleep_count();
}
uint64_t wake_count_value(void*, uint32_t, uint64_t*) {
    return plx_arch_wake_count();
}
uint64_t power_state_value(void*, uint32_t slot, uint64_t* count) {
    bring_awake_total_up_to_date();
    if (slot == 1) {
        *count = plx_arch_wake_count();
        return ticks_to_us(book.awake_ticks);
    }
    if (slot == 0) {
        *count = plx_arch_sleep_count();
        return ticks_to_us(book.asleep_ticks);
    }
    *count = 0;
    return 0;
}
uint64_t free_heap_value(void*, uint32_t, uint64_t*) {
    return PLX_heap_free();
}
uint64_t total_heap_value(void*, uint32_t, uint64_t*) {
    return PLX_heap_size();
}
uint64_t cpu_count_value(void*, uint32_t, uint64_t*) {
    return 1;
}

uint64_t interrupt_stack_used() {
    const plx_address_range stack = plx_arch_image_layout().irq_stack;
    const auto* words = static_cast<const uint64_t*>(stack.pointer());
    const size_t count = stack.size() / sizeof(uint64_t);
    size_t untouched = 0;
    while (untouched < count && words[untouched] == kStackWatermark)
        ++untouched;
    return stack.size() - untouched * sizeof(uint64_t);
}

// The size the image gave it, so that its use is never reported against a smaller one.
uint64_t interrupt_stack_size() {
    const uint64_t size = plx_arch_image_layout().irq_stack.size();
    return size != 0 ? size : kInterruptStackBytes;
}

void name_slot(uint64_t channel, uint32_t slot, PLX_thread* thread) {
    if (thread && thread->name)
        PLX_statreport_set_state_name(channel, slot, thread->name);
}

constexpr uint64_t kUsedStack = PLX_statreport_pack("UsedStck");
constexpr uint64_t kTotalStack = PLX_statreport_pack("TotStack");
constexpr uint64_t kThreadTime = PLX_statreport_pack("ThrdTime");
constexpr uint64_t kMaskedTime = PLX_statreport_pack("IRQOff");

uint64_t stack_value(void* argument, uint32_t slot, bool used) {
    const uint64_t channel = reinterpret_cast<uintptr_t>(argument);
    if (slot == slot_count() - 1)
        return used ? interrupt_stack_used() : interrupt_stack_size();
    PLX_thread* thread = thread_of(slot);
    if (!thread)
        return 0;
    name_slot(channel, slot, thread);
    uint64_t value = 0;
    PLX_thread_get_attribute(thread, used ? PLX_THREAD_STACK_USED : PLX_THREAD_STACK_SIZE, &value);
    return value;
}
uint64_t used_stack_value(void* argument, uint32_t slot, uint64_t*) {
    return stack_value(argument, slot, true);
}
uint64_t total_stack_value(void* argument, uint32_t slot, uint64_t*) {
    return stack_value(argument, slot, false);
}

uint64_t time_value(uint64_t channel, uint32_t slot, uint32_t kind, uint64_t* count) {
    const uint32_t id = context_of_slot(slot);
    if (id < PLX_TRACEKIT_ID_IDLE)
        name_slot(channel, slot, thread_of(id));
    uint64_t entries = 0;
    const uint64_t ticks = PLX_tracekit_get_ticks(id, kind, &entries);
    *count = entries;
    return ticks_to_us(ticks);
}
uint64_t thread_time_value(void*, uint32_t slot, uint64_t* count) {
    return time_value(kThreadTime, slot, PLX_TRACEKIT_RUN_TIME, count);
}
uint64_t masked_time_value(void*, uint32_t slot, uint64_t* count) {
    return time_value(kMaskedTime, slot, PLX_TRACEKIT_MASKED_TIME, count);
}

constexpr const char* kPowerStateNames[] = {"OFF", "ON"};

// In the order they are registered.
std::array<PLX_statreport_descriptor, 11> descriptors() {
    using D = PLX_statreport_descriptor;
    return {{
        D{.id = PLX_statreport_pack("DutyCycl"),
          .name = "Duty cycle",
          .group = "Power",
          .kind = PLX_STATREPORT_SIMPLE,
          .value = duty_cycle_value},
        D{.id = PLX_statreport_pack("SleepCnt"),
          .name = "Sleep count",
          .group = "Power",
          .kind = PLX_STATREPORT_SIMPLE,
          .value = sleep_count_value},
        D{.id = PLX_statreport_pack("WakeCnt"),
          .name = "Wake count",
          .group = "Power",
          .kind = PLX_STATREPORT_SIMPLE,
          .value = wake_count_value},
        D{.id = PLX_statreport_pack("PwrState"),
          .name = "Power state",
          .group = "Power",
          .entry_count = 2,
          .kind = PLX_STATREPORT_STATES,
          .value = power_state_value,
          .state_names = kPowerStateNames},
        D{.id = PLX_statreport_pack("FreeHeap"),
          .name = "Free heap",
          .group = "Power",
          .kind = PLX_STATREPORT_SIMPLE,
          .value = free_heap_value},
        D{.id = PLX_statreport_pack("TotHeap"),
          .name = "Total heap",
          .group = "Power",
          .kind = PLX_STATREPORT_SIMPLE,
          .value = total_heap_value},
        D{.id = kUsedStack,
          .name = "Used stack",
          .group = "Used stack",
          .kind = PLX_STATREPORT_NAMED,
          .value = used_stack_value,
          .argument = reinterpret_cast<void*>(uintptr_t{kUsedStack})},
        D{.id = kTotalStack,
          .name = "Total stack",
          .group = "Total stack",
          .kind = PLX_STATREPORT_NAMED,
          .value = total_stack_value,
          .argument = reinterpret_cast<void*>(uintptr_t{kTotalStack})},
        D{.id = PLX_statreport_pack("CPUCount"),
          .name = "CPU count",
          .group = "Power",
          .kind = PLX_STATREPORT_SIMPLE,
          .value = cpu_count_value},
        D{.id = kThreadTime,
          .name = "Thread time",
          .group = "Performance",
          .kind = PLX_STATREPORT_STATES,
          .value = thread_time_value},
        D{.id = kMaskedTime,
          .name = "IRQ disabled time",
          .group = "Performance",
          .kind = PLX_STATREPORT_STATES,
          .value = masked_time_value},
    }};
}

size_t write_power_section(void*, std::span<std::byte> body) {
    const PLX_crashlog_power record{plx_arch_sleep_count(), plx_arch_wake_count(),
                                    static_cast<uint8_t>(PLX_power_get_duty_cycle())};
    return plx_crashlog_put(body, record) ? sizeof record : 0;
}

// The report buffer is a new one each time the firmware comes to run from a cold state: the
// channels go into it then, once the reporting endpoint's own hook has set it up.
void register_channels(void*, uint32_t old_state, uint32_t new_state) {
    if (new_state != PLX_POWER_RUNNING || !(old_state <= 6 || old_state == PLX_POWER_QUIESCED))
        return;
    const uint32_t slots = slot_count();
    for (PLX_statreport_descriptor d : descriptors()) {
        if (d.kind != PLX_STATREPORT_SIMPLE && d.entry_count == 0)
            d.entry_count = slots;
        PLX_statreport_add_channel(d);
    }
    for (uint64_t channel : {kThreadTime, kMaskedTime}) {
        PLX_statreport_set_state_name(channel, slots - 1, "IRQ");
        PLX_statreport_set_state_name(channel, slots - 2, "SVC");
    }
    for (uint64_t channel : {kUsedStack, kTotalStack})
        PLX_statreport_set_state_name(channel, slots - 1, "IRQ");
}

}  // namespace

uint32_t PLX_power_get_duty_cycle() {
    const uint64_t awake = book.awake_ticks;
    const uint64_t total = awake + book.asleep_ticks;
    return total ? static_cast<uint32_t>(awake * 100 / total) : 100;
}

uint32_t plx_platform_thread_time_slots() {
    return slot_count();
}

void plx_platform_enter_sleep(uint32_t state) {
    PLX_dev_control(&PLX_dev_platform, PLX_DEV_IDLE, state);
    const uint64_t now = PLX_timebase_get_ticks();
    book.asleep_start = now;
    book.awake_ticks += now - book.awake_start;
    plx_trace_enter(PLX_CONTEXT_IDLE, true, true);
}

void plx_platform_leave_sleep(uint32_t state) {
    PLX_dev_control(&PLX_dev_platform, PLX_DEV_WAKE, state);
    plx_trace_enter(PLX_CONTEXT_THREAD, false, false);
    const uint64_t now = PLX_timebase_get_ticks();
    book.awake_start = now;
    book.asleep_ticks += now - book.asleep_start;
}

PLX_status plx_platform_start_statistics() {
    book = {};
    book.awake_start = PLX_timebase_get_ticks();
    // The crash log's sections outlive every power state: the statistics need one, from the start.
    PLX_crashlog_register_section(PLX_SECTION_POWER, 0x100, write_power_section, nullptr);
    // Without a reporting endpoint there is no report to publish the channels in.
    plx_mbi_route* route;
    plx_mbi_endpoint* reporting;
    if (plx_mbi_lookup(plx_mbi_endpoint_id(0, PLX_ENDPOINT_STATREPORT), &route, &reporting))
        return PLX_OK;
    return PLX_power_add_transition_hook(register_channels, nullptr);
}
