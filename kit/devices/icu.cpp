#include "kit/devices/icu.h"

#include "kit/abi/crashlog.h"
#include "kit/devices/platform.h"
#include "kit/endpoints/crashlog.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/tracekit_stream.h"

// The interrupt controller of the processor wrapper. Reading its event register gives the next
// pending source and masks that source's line; the dispatch loop unmasks it again after the
// handler unless the handler turned it off.

namespace {

constexpr Register32 kReset{0x808};
constexpr Register32 kEvent{0x81C};
constexpr uint64_t kSoftwareRaise = 0x900;
constexpr uint64_t kSoftwareClear = 0x980;
constexpr uint64_t kMaskSet = 0xA00;
constexpr uint64_t kMaskClear = 0xA80;
constexpr Register32 kSetupA{0xC00};
constexpr Register32 kSetupB{0xC04};
constexpr Register32 kFastCause{0xC0C};
constexpr Register32 kTimerMaskSet[2] = {{0xC10}, {0xC14}};
constexpr Register32 kTimerMaskClear[2] = {{0xC18}, {0xC1C}};
constexpr uint32_t kSetupValue = 10;
constexpr uint32_t kTimerMaskBit = 2;
constexpr uint32_t kMaskWords = 4;

enum : uint32_t { kLine = 1, kWrapper = 4, kInterProcessor = 6, kTimer = 7 };
constexpr plx_bits kKind{16, 3};
constexpr plx_bits kNumber{0, 10};

Register32 word_of(uint64_t block, uint32_t number) {
    return Register32{block + 4 * (number / 32)};
}
uint32_t bit_of(uint32_t number) {
    return 1u << (number % 32);
}

plx_dev_icu& icu_of(PLX_dev* device) {
    return *static_cast<plx_dev_icu*>(device);
}

// The slot of a specifier in its normal form (plx_dev_icu_check_vector accepted it).
uint32_t slot_of(PLX_interrupt_spec spec) {
    const uint32_t number = kNumber.get(spec);
    switch (kKind.get(spec)) {
    case kLine:
        return number;
    case kWrapper:
        return 128 + number;
    case kInterProcessor:
        return 140;
    default:  // kTimer: 0 or 8.
        return 141 + (number >> 3);
    }
}
static_assert(141 + (15 >> 3) < PLX_DEV_ICU_RECORD_SLOTS);

plx_interrupt_record* record_of(plx_dev_icu& icu, PLX_interrupt_spec spec) {
    return icu.records[slot_of(spec)];
}

// The record of `spec`, made when there is none.
plx_interrupt_record* make_record(plx_dev_icu& icu, PLX_interrupt_spec spec) {
    plx_interrupt_record*& slot = icu.records[slot_of(spec)];
    if (!slot)
        slot = PLX_new<plx_interrupt_record>();
    return slot;
}

// Unmasks a line or a timer, as the dispatch loop does after its handler.
void unmask(const RegisterBlock& registers, PLX_interrupt_spec spec) {
    const uint32_t number = kNumber.get(spec);
    switch (kKind.get(spec)) {
    case kLine:
        registers.Write(word_of(kMaskClear, number), bit_of(number));
        return;
    case kTimer:
        registers.Write(kTimerMaskClear[(number >> 3) & 1], kTimerMaskBit);
        return;
    default:
        return;
    }
}

bool set_enabled(PLX_dev* device, PLX_interrupt_spec spec, bool on) {
    plx_dev_icu& icu = icu_of(device);
    if (spec == icu.current) {
        const bool before = icu.reenable;
        icu.reenable = on;
        return before;
    }
    const RegisterBlock registers = icu.registers();
    const uint32_t number = kNumber.get(spec);
    switch (kKind.get(spec)) {
    case kLine: {
        const bool was_enabled = !(registers.Read(word_of(kMaskSet, number)) & bit_of(number));
        registers.Write(word_of(on ? kMaskClear : kMaskSet, number), bit_of(number));
        return was_enabled;
    }
    case kTimer:
        registers.Write((on ? kTimerMaskClear : kTimerMaskSet)[(number >> 3) & 1], kTimerMaskBit);
        return false;
    default:
        return false;
    }
}

void dispatch(PLX_dev* device, bool fast) {
    plx_dev_icu& icu = icu_of(device);
    const RegisterBlock registers = icu.registers();
    if (fast) {
        if (registers.Read(kFastCause) == 0)
            return;
        plx_crashlog_write(PLX_CRASH_FATAL_STOP, nullptr, "unexpected fast interrupt", nullptr);
        plx_platform_halt(PLX_HALT_FATAL);
    }
    for (;;) {
        PLX_interrupt_spec spec = registers.Read(kEvent);
        if (plx_dev_icu_check_vector(&spec) != PLX_OK)
            return;
        icu.current = spec;
        icu.reenable = true;
        const uint32_t kind = kKind.get(spec);
        if (plx_interrupt_record* record = record_of(icu, spec)) {
            if ((kind == kLine || kind == kInterProcessor) && record->software_raised)
                registers.Write(word_of(kSoftwareClear, kNumber.get(spec)),
                                bit_of(kNumber.get(spec)));
            if (record->handler)
                record->handler(record->argument);
        } else {
            icu.reenable = false;
        }
        // An installed trace buffer records the vector while it is still the one being served.
        if (plx_trace_stream) [[unlikely]]
            plx_trace_stream->served(device);
        icu.current = PLX_NO_INTERRUPT;
        if (icu.reenable)
            unmask(registers, spec);
    }
}

PLX_interrupt_spec current_vector(PLX_dev* device) {
    return icu_of(device).current;
}

bool is_current(PLX_dev* device, PLX_interrupt_spec spec) {
    const PLX_interrupt_spec current = icu_of(device).current;
    return current != PLX_NO_INTERRUPT && current == spec;
}

PLX_status raise(PLX_dev* device, PLX_interrupt_spec spec) {
    plx_dev_icu& icu = icu_of(device);
    const uint32_t kind = kKind.get(spec);
    const uint32_t number = kNumber.get(spec);
    if ((kind != kLine && kind != kInterProcessor) || number > 127 ||
        plx_dev_icu_check_vector(&spec) != PLX_OK)
        return PLX_BAD_ARGUMENT;
    const plx_interrupt_record* record = record_of(icu, spec);
    if (!record || !record->software_raised)
        return PLX_NOT_APPLICABLE;
    icu.registers().Write(word_of(kSoftwareRaise, number), bit_of(number));
    return PLX_OK;
}

PLX_status attach(PLX_dev* device, PLX_interrupt_spec spec, PLX_interrupt_handler handler,
                  void* argument) {
    if (plx_dev_icu_check_vector(&spec) != PLX_OK)
        return PLX_BAD_ARGUMENT;
    plx_dev_icu& icu = icu_of(device);
    plx_interrupt_record* record = make_record(icu, spec);
    if (!record)
        return PLX_NO_MEMORY;
    plx_interrupt_guard guard(icu.guard);
    record->handler = handler;
    record->argument = argument;
    return PLX_OK;
}

PLX_status configure(PLX_dev* device, PLX_interrupt_spec spec, uint32_t flags) {
    if (plx_dev_icu_check_vector(&spec) != PLX_OK)
        return PLX_BAD_ARGUMENT;
    plx_dev_icu& icu = icu_of(device);
    if (flags & 0xF00) {
        plx_interrupt_record* record =
            flags & PLX_INTERRUPT_SOFTWARE_RAISED ? make_record(icu, spec) : record_of(icu, spec);
        if (record)
            record->software_raised = flags & PLX_INTERRUPT_SOFTWARE_RAISED;
    }
    return flags & 0xFF ? PLX_NOT_APPLICABLE : PLX_OK;
}

void resume(plx_dev_icu& icu, uint64_t state) {
    const RegisterBlock registers = icu.registers();
    for (uint32_t i = 0; i < kMaskWords; ++i) {
        registers.Write(Register32{kMaskSet + 4 * i}, icu.saved_masks[i]);
        registers.Write(Register32{kMaskClear + 4 * i}, ~icu.saved_masks[i]);
    }
    registers.Write(kSetupA, kSetupValue);
    registers.Write(kSetupB, kSetupValue);
    if (state <= 8) {
        registers.Write(kTimerMaskClear[0], kTimerMaskBit);
        registers.Write(kTimerMaskClear[1], kTimerMaskBit);
    }
}

void suspend(plx_dev_icu& icu, uint64_t state) {
    const RegisterBlock registers = icu.registers();
    for (uint32_t i = 0; i < kMaskWords; ++i)
        icu.saved_masks[i] = registers.Read(Register32{kMaskSet + 4 * i});
    if (_plx_power.local_state.load(std::memory_order_relaxed) == PLX_POWER_NAP || state > 8)
        return;
    for (uint32_t i = 0; i < kMaskWords; ++i)
        registers.Write(Register32{kMaskSet + 4 * i}, ~0u);
    registers.Write(kTimerMaskSet[0], kTimerMaskBit);
    registers.Write(kTimerMaskSet[1], kTimerMaskBit);
    while (registers.Read(kEvent) != 0) {
    }
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_icu& icu = icu_of(device);
    switch (code) {
    case PLX_DEV_INIT: {
        icu.guard = {};
        const PLX_status mapped = PLX_dev_map_registers(device);
        if (mapped != PLX_OK)
            return mapped;
        for (plx_interrupt_record*& record : icu.records)
            record = nullptr;
        icu.current = PLX_NO_INTERRUPT;
        for (uint32_t& mask : icu.saved_masks)
            mask = ~0u;
        resume(icu, 1);
        return PLX_OK;
    }
    case PLX_DEV_RESET: {
        const RegisterBlock registers = icu.registers();
        registers.Write(kReset, 1);
        registers.Read(kReset);
        registers.Write(kReset, 0);
        registers.Read(kReset);
        return PLX_OK;
    }
    case PLX_DEV_IDLE:
        suspend(icu, a.value);
        return PLX_OK;
    case PLX_DEV_WAKE:
        resume(icu, a.value);
        return PLX_OK;
    case PLX_ICU_RAISE_IPI:
        return raise(device, PLX_INTERRUPT_IPI | (a.value & 0x3FF));
    case PLX_ICU_GET_IPI_SPEC:
        if (!b.value)
            return PLX_BAD_ARGUMENT;
        *b.as<PLX_interrupt_spec*>() = PLX_INTERRUPT_IPI;
        return PLX_OK;
    default:
        return plx_dev_control_rest<plx_icu_methods>(device, code, a, b);
    }
}

PLX_METHOD_TABLE plx_icu_methods kMethods{
    .common = {.control = control},
    .dispatch = dispatch,
    .current_vector = current_vector,
    .set_enabled = set_enabled,
    .raise = raise,
    .attach = attach,
    .configure = configure,
    .is_current = is_current,
};

}  // namespace

PLX_status plx_dev_icu_check_vector(PLX_interrupt_spec* spec) {
    const uint32_t number = kNumber.get(*spec);
    switch (kKind.get(*spec)) {
    case kLine:
        return number <= 127 ? PLX_OK : PLX_BAD_ARGUMENT;
    case kWrapper:
        return number <= 11 ? PLX_OK : PLX_BAD_ARGUMENT;
    case kInterProcessor:
        *spec = PLX_INTERRUPT_IPI;
        return PLX_OK;
    case kTimer:
        if (number > 15)
            return PLX_BAD_ARGUMENT;
        *spec = PLX_INTERRUPT_TIMER | (number & ~7u);
        return PLX_OK;
    default:
        return PLX_BAD_ARGUMENT;
    }
}

plx_dev_icu PLX_dev_wrapper_icu{};

void plx_dev_icu_install_methods() {
    PLX_dev_wrapper_icu.methods = &kMethods.common;
}
