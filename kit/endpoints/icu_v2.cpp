// The power manager's interrupt controller: plain line numbers, inter-processor events and a fast
// interrupt, with a target register for each line.

#include "kit/devices/icu.h"
#include "kit/kernel/heap.h"

namespace {

constexpr Register32 kLineCount{0x0004};
constexpr Field kLineCountField{0, 10};
constexpr Register32 kControl{0x0010};
constexpr uint32_t kEnable = 1;
constexpr Register32 kEvent{0x2004};
constexpr Field kEventKind{16, 3};
constexpr Field kEventNumber{0, 10};
constexpr uint32_t kEventLine = 1;
constexpr uint32_t kEventIpi = 4;
constexpr Register32 kIpiRaise{0x2008};
constexpr Register32 kIpiAcknowledge{0x200C};
constexpr Register32 kIpiMaskSet{0x2024};
constexpr Register32 kIpiMaskClear{0x2028};
constexpr uint32_t kOtherIpiBit = 1u << 31;
constexpr uint64_t kTargets = 0x3000;
constexpr uint64_t kSoftwareRaise = 0x4000;
constexpr uint64_t kSoftwareClear = 0x4080;
constexpr uint64_t kMaskSet = 0x4100;
constexpr uint64_t kMaskClear = 0x4180;

constexpr uint32_t kConfigureLookUp = 0xF00;
constexpr uint32_t kConfigureCreate = 0x200;
constexpr uint32_t kConfigureUnsupported = 0xFF;

plx_dev_icu_v2& self(PLX_dev* device) {
    return *static_cast<plx_dev_icu_v2*>(device);
}

Register32 word_of(uint64_t base, uint32_t line) {
    return {base + 4 * (line / 32)};
}
uint32_t bit_of(uint32_t line) {
    return 1u << (line % 32);
}

bool is_ipi(PLX_interrupt_spec spec) {
    return spec == PLX_ICU_V2_OTHER_IPI || (spec >= PLX_ICU_V2_IPI && spec < PLX_ICU_V2_IPI + 16);
}

plx_interrupt_record* record_of(plx_dev_icu_v2& icu, PLX_interrupt_spec spec) {
    uint64_t value = 0;
    if (plx_hash_table_get(&icu.handlers, spec, &value) != PLX_OK)
        return nullptr;
    return reinterpret_cast<plx_interrupt_record*>(value);
}

plx_interrupt_record* find_or_create(plx_dev_icu_v2& icu, PLX_interrupt_spec spec) {
    if (plx_interrupt_record* record = record_of(icu, spec))
        return record;
    auto* fresh = PLX_new<plx_interrupt_record>();
    if (!fresh)
        return nullptr;
    if (plx_hash_table_set(&icu.handlers, spec, reinterpret_cast<uintptr_t>(fresh)) != PLX_OK) {
        PLX_delete(fresh);
        return nullptr;
    }
    // Another thread may have stored its record first.
    plx_interrupt_record* stored = record_of(icu, spec);
    if (stored != fresh) {
        plx_hash_table_set(&icu.handlers, spec, reinterpret_cast<uintptr_t>(stored));
        PLX_delete(fresh);
    }
    return stored;
}

PLX_status initialise(plx_dev_icu_v2& icu) {
    if (PLX_dev_map_registers(&icu) != PLX_OK)
        return PLX_BAD_STATE;
    const RegisterBlock regs = icu.registers();
    if (!icu.shared)
        regs.Set(kControl, kEnable);
    if (!icu.target_mask) {
        if (icu.core_number > 31)
            return PLX_BAD_ARGUMENT;
        icu.target_mask = 1u << icu.core_number;
    }
    icu.guard.value = plx_guard_word::kFree;
    if (!icu.line_count)
        icu.line_count = regs.Read(kLineCount, kLineCountField);
    icu.current = PLX_NO_INTERRUPT;
    icu.reenable = false;
    icu.in_fast = false;
    return plx_hash_table_init(&icu.handlers, plx_hash_identity);
}

bool set_enabled(PLX_dev* device, PLX_interrupt_spec spec, bool on) {
    plx_dev_icu_v2& icu = self(device);
    if (spec == PLX_ICU_V2_FAST)
        return false;
    if (spec == icu.current) {
        const bool before = icu.reenable;
        icu.reenable = on;
        return before;
    }
    const RegisterBlock regs = icu.registers();
    if (is_ipi(spec)) {
        const uint32_t bit = spec == PLX_ICU_V2_OTHER_IPI ? kOtherIpiBit : 1;
        regs.Write(on ? kIpiMaskClear : kIpiMaskSet, bit);
        return false;
    }
    if (spec >= icu.line_count)
        return false;
    const Register32 target{kTargets + 4 * spec};
    const bool before = !icu.shared && regs.Read(target) != 0;
    if (!icu.shared)
        regs.Write(target, on ? icu.target_mask : 0);
    regs.Write(word_of(on ? kMaskClear : kMaskSet, spec), bit_of(spec));
    return before;
}

void dispatch(PLX_dev* device, bool fast) {
    plx_dev_icu_v2& icu = self(device);
    if (fast) {
        icu.in_fast = true;
        if (icu.fast_handler)
            icu.fast_handler(icu.fast_argument);
        icu.in_fast = false;
        return;
    }
    const RegisterBlock regs = icu.registers();
    for (;;) {
        const uint32_t event = regs.Read(kEvent);
        PLX_interrupt_spec spec;
        switch (kEventKind.Get(event)) {
        case kEventIpi:
            spec = kEventNumber.Get(event) == 1 ? PLX_ICU_V2_IPI : PLX_ICU_V2_OTHER_IPI;
            regs.Write(kIpiAcknowledge, spec == PLX_ICU_V2_IPI ? 1 : kOtherIpiBit);
            break;
        case kEventLine:
            spec = static_cast<PLX_interrupt_spec>(kEventNumber.Get(event));
            break;
        default:
            return;
        }
        plx_interrupt_record* record = record_of(icu, spec);
        if (record && record->software_raised && spec < icu.line_count)
            regs.Write(word_of(kSoftwareClear, spec), bit_of(spec));
        icu.current = spec;
        icu.reenable = true;
        if (record && record->handler)
            record->handler(record->argument);
        icu.current = PLX_NO_INTERRUPT;
        if (icu.reenable)
            set_enabled(device, spec, true);
    }
}

PLX_interrupt_spec current_vector(PLX_dev* device) {
    plx_dev_icu_v2& icu = self(device);
    return icu.in_fast ? PLX_ICU_V2_FAST : icu.current;
}

bool is_current(PLX_dev* device, PLX_interrupt_spec spec) {
    const PLX_interrupt_spec current = current_vector(device);
    return current != PLX_NO_INTERRUPT && current == spec;
}

PLX_status raise(PLX_dev* device, PLX_interrupt_spec spec) {
    plx_dev_icu_v2& icu = self(device);
    const RegisterBlock regs = icu.registers();
    if (spec == PLX_ICU_V2_OTHER_IPI) {
        regs.Write(kIpiRaise, kOtherIpiBit);
        return PLX_OK;
    }
    if (spec >= PLX_ICU_V2_IPI && spec < PLX_ICU_V2_IPI + 16) {
        regs.Write(kIpiRaise, 1u << (spec - PLX_ICU_V2_IPI));
        return PLX_OK;
    }
    if (spec >= icu.line_count)
        return PLX_BAD_ARGUMENT;
    const plx_interrupt_record* record = record_of(icu, spec);
    if (!icu.shared && !(record && record->software_raised))
        return PLX_NOT_APPLICABLE;
    regs.Write(word_of(kSoftwareRaise, spec), bit_of(spec));
    return PLX_OK;
}

PLX_status attach(PLX_dev* device, PLX_interrupt_spec spec, PLX_interrupt_handler handler,
                  void* argument) {
    plx_dev_icu_v2& icu = self(device);
    if (spec == PLX_ICU_V2_FAST) {
        icu.fast_handler = handler;
        icu.fast_argument = argument;
        return PLX_OK;
    }
    plx_interrupt_record* record = find_or_create(icu, spec);
    if (!record)
        return PLX_NO_MEMORY;
    plx_interrupt_guard guard(icu.guard);
    record->handler = handler;
    record->argument = argument;
    return PLX_OK;
}

PLX_status configure(PLX_dev* device, PLX_interrupt_spec spec, uint32_t flags) {
    plx_dev_icu_v2& icu = self(device);
    if (spec == PLX_ICU_V2_FAST)
        return PLX_BAD_ARGUMENT;
    if (flags & kConfigureLookUp) {
        plx_interrupt_record* record =
            flags & kConfigureCreate ? find_or_create(icu, spec) : record_of(icu, spec);
        if (record)
            record->software_raised = flags & PLX_INTERRUPT_SOFTWARE_RAISED;
    }
    return flags & kConfigureUnsupported ? PLX_NOT_APPLICABLE : PLX_OK;
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    switch (code) {
    case PLX_DEV_INIT:
        return initialise(self(device));
    case PLX_ICU_RAISE_IPI:
        return raise(device, PLX_ICU_V2_IPI + (a.value & 15));
    case PLX_ICU_GET_IPI_SPEC:
        if (b.value)
            *b.as<PLX_interrupt_spec*>() = PLX_ICU_V2_IPI;
        return PLX_OK;
    default:
        return plx_dev_control_rest<plx_icu_methods>(device, code, a, b);
    }
}

}  // namespace

PLX_METHOD_TABLE plx_icu_methods plx_dev_icu_v2_methods{
    .common = {.control = control},
    .dispatch = dispatch,
    .current_vector = current_vector,
    .set_enabled = set_enabled,
    .raise = raise,
    .attach = attach,
    .configure = configure,
    .is_current = is_current,
};
