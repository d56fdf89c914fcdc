// The domain state controller. Every operation moves one field of one of a domain's three
// registers, so the operations are one table.

#include "kit/devices/domainctl.h"

#include <array>
#include <utility>

#include "kit/kernel/interrupt.h"

namespace {

enum class reg : uint8_t { configuration, control, second_control };
enum class op : uint8_t {
    set,        // Write a value into the field.
    get,        // Read the field.
    set_level,  // A state level, translated.
    get_level,
    set_flag,   // 1 sets the bits, anything else clears them.
    read_event  // Into a byte; b nonzero clears it.
};

// One row describes one method: which register, which bits, and how run() treats the value. Adding
// an operation of an existing kind takes a row here and no new code.
struct field_op {
    reg where;
    op what;
    Field field;
    bool wait_reached = false;  // Set state: until bits 4-7 show the level.
    uint32_t extra_clear = 0;   // Cleared in the value written besides the event flags.
};

constexpr uint32_t kEvents = 0x300;  // Bits 8-9, written 1 to clear.
// The state the domain has actually reached, next to the requested state in bits 0-3.
constexpr Field kReached{4, 4};
constexpr uint32_t kBusy = 1u << 30;
constexpr uint32_t kReset = 1u << 31;

// The index is the slot number less 3, so the order of the rows is part of the interface: slot 21
// is kOps[18]. The row for slot 16 only keeps the later rows in place, since method() sends that
// slot elsewhere.
constexpr field_op kOps[] = {
    /* 3 */ {reg::control, op::set_level, {0, 4}, true},
    /* 4 */ {reg::control, op::get_level, {4, 4}},
    /* 5 */ {reg::control, op::set_level, {16, 4}},
    /* 6 */ {reg::control, op::get_level, {16, 4}},
    /* 7 */ {reg::control, op::set, {28, 1}},
    /* 8 */ {reg::control, op::get, {28, 1}},
    /* 9 */ {reg::control, op::set, {10, 1}, false, 1u << 10},
    /* 10 */ {reg::control, op::get, {10, 1}},
    /* 11 */ {reg::control, op::set_flag, {13, 1}},
    /* 12 */ {reg::control, op::get, {13, 1}},
    /* 13 */ {reg::control, op::read_event, {8, 1}},
    /* 14 */ {reg::control, op::read_event, {9, 1}},
    /* 15 */ {reg::control, op::set, {31, 1}},
    /* 16 */ {reg::control, op::set, {31, 1}},  // The reset pulse; see pulse_reset().
    /* 17 */ {reg::configuration, op::set, {31, 1}},
    /* 18 */ {reg::configuration, op::get, {31, 1}},
    /* 19 */ {reg::configuration, op::set, {12, 1}},
    /* 20 */ {reg::configuration, op::get, {12, 1}},
    /* 21 */ {reg::configuration, op::set, {24, 4}},
    /* 22 */ {reg::configuration, op::get, {24, 4}},
    /* 23 */ {reg::configuration, op::set, {0, 5}},
    /* 24 */ {reg::configuration, op::get, {0, 5}},
    /* 25 */ {reg::second_control, op::set, {31, 1}},
    /* 26 */ {reg::second_control, op::get, {31, 1}},
    /* 27 */ {reg::second_control, op::set, {28, 2}},
    /* 28 */ {reg::second_control, op::get, {28, 2}},
    /* 29 */ {reg::control, op::set, {29, 1}},
    /* 30 */ {reg::control, op::get, {29, 1}},
};
// A missing or extra row would shift every later slot onto the wrong field, so the count is
// checked at compile time.
static_assert(std::size(kOps) == PLX_DOMAIN_SLOT_COUNT - 3);

plx_dev_domainctl& self(PLX_dev* device) {
    return *static_cast<plx_dev_domainctl*>(device);
}

// Finds the offset of one register of a domain. An unknown domain and a known domain that lacks
// this register give different errors, and out is not written in either case.
PLX_status register_of(PLX_dev* device, uint32_t domain, reg where, Register32* out) {
    const PLX_domain_config* row = plx_dev_domainctl_find(&self(device), domain);
    if (!row)
        return PLX_NOT_FOUND;
    const uint64_t offset = where == reg::configuration ? row->configuration
                            : where == reg::control     ? row->control
                                                        : row->second_control;
    if (offset == PLX_DOMAIN_NO_REGISTER)
        return PLX_NOT_APPLICABLE;
    *out = {offset};
    return PLX_OK;
}

// Carries out one table row. For a set, a is the value; for a get or an event read, a is the
// address the result goes to.
PLX_status run(PLX_dev* device, const field_op& f, uint32_t domain, uint64_t a, uint64_t b) {
    Register32 r;
    if (PLX_status status = register_of(device, domain, f.where, &r))
        return status;
    const RegisterBlock regs = device->registers();
    const bool control = f.where == reg::control;
    // Writing the control register must not acknowledge events by accident.
    const uint32_t keep = control ? ~(kEvents | f.extra_clear) : ~0u;
    switch (f.what) {
    case op::set_level:
    case op::set:
    case op::set_flag: {
        uint64_t value = a;
        if (f.what == op::set_level) {
            // This check must come before the translation, which turns an unknown level into 0 and
            // so would request a valid state.
            if (a > 2)
                return PLX_BAD_ARGUMENT;
            value = plx_domain_level_to_register(static_cast<uint32_t>(a));
        } else if (f.what == op::set_flag) {
            value = a == 1;
        } else if (value > (f.field.mask() >> f.field.shift)) {
            // The shifted mask is the largest value the field can hold, 15 for the four bits at
            // 24. Larger values are refused, not cut down.
            return PLX_BAD_ARGUMENT;
        }
        {
            // Keeps an interrupt handler from changing the register between the read and the
            // write. The scope closes before the polling below, so the waits run without this
            // masking.
            plx_interrupts_off off;
            regs.Write(r, static_cast<uint32_t>(f.field.Replace(regs.Read(r) & keep, value)));
        }
        // A configuration write is complete only when the busy bit has dropped, so the method does
        // not return before then.
        if (f.where == reg::configuration)
            while (regs.Read(r) & kBusy) {
            }
        // Compares with the translated value, not the level: a request for level 2 waits until
        // bits 4-7 read 15.
        if (f.wait_reached)
            while (kReached.Get(regs.Read(r)) != value) {
            }
        return PLX_OK;
    }
    case op::get:
    case op::get_level: {
        const auto raw = static_cast<uint32_t>(f.field.Get(regs.Read(r)));
        auto* out = reinterpret_cast<uint32_t*>(a);
        if (f.what == op::get) {
            *out = raw;
            return PLX_OK;
        }
        *out = plx_domain_level_from_register(raw);
        // The caller's variable is written even on this failure: a raw value of 7 stores 3 and
        // returns PLX_BAD_STATE.
        return *out == 3 ? PLX_BAD_STATE : PLX_OK;
    }
    // Both event bits are taken out of the value written back and only this row's bit is put in,
    // so acknowledging bit 8 leaves an event in bit 9 pending.
    case op::read_event: {
        const uint32_t value = regs.Read(r);
        const bool set = f.field.Get(value);
        *reinterpret_cast<uint8_t*>(a) = set;
        if (b && set) {
            plx_interrupts_off off;
            regs.Write(r, (value & ~kEvents) | static_cast<uint32_t>(f.field.mask()));
        }
        return PLX_OK;
    }
    }
    return PLX_UNSUPPORTED;
}

// Holds the reset bit for the given time. The event bits are masked out of both writes so that the
// pulse acknowledges nothing.
PLX_status pulse_reset(PLX_dev* device, uint32_t domain, uint64_t microseconds, uint64_t flag) {
    Register32 r;
    if (PLX_status status = register_of(device, domain, reg::control, &r))
        return status;
    const RegisterBlock regs = device->registers();
    regs.Write(r, (regs.Read(r) & ~kEvents) | kReset);
    // Reading back makes sure the write has reached the controller before the steps that follow.
    regs.Read(r);
    // Row 0 is the set-state operation, which also waits for the state to be reached. It preserves
    // bit 31, so the reset stays asserted, and the delay starts only afterwards.
    if (flag)
        if (PLX_status status = run(device, kOps[0], domain, 2, 0))
            return status;
    plx_dev_spin_delay(static_cast<int64_t>(microseconds));
    regs.Write(r, regs.Read(r) & ~(kEvents | kReset));
    return PLX_OK;
}

// A method receives no slot number, so each slot gets its own instance with the number compiled
// in.
template <uint32_t Slot>
PLX_status method(PLX_dev* device, uint32_t domain, uint64_t a, uint64_t b) {
    if constexpr (Slot == PLX_DOMAIN_RESET_PULSE)
        return pulse_reset(device, domain, a, b);
    else
        return run(device, kOps[Slot - 3], domain, a, b);
}

template <size_t... I>
constexpr std::array<plx_domain_method, sizeof...(I)> make_slots(std::index_sequence<I...>) {
    // Index 0 becomes method<3>, matching the first row of kOps.
    return {method<I + 3>...};
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    switch (code) {
    case PLX_DEV_INIT:
        return PLX_dev_map_registers(device);
    default:
        return plx_dev_control_rest<plx_domainctl_methods>(device, code, a, b);
    }
}

// Runs at compile time, as the constinit table below requires. The array is copied element by
// element because the table holds a plain array.
constexpr plx_domainctl_methods make_methods() {
    plx_domainctl_methods methods{.common = {.control = control}};
    const auto slots = make_slots(std::make_index_sequence<PLX_DOMAIN_SLOT_COUNT - 3>{});
    for (size_t i = 0; i < slots.size(); ++i)
        methods.slot[i] = slots[i];
    return methods;
}

}  // namespace

PLX_METHOD_TABLE plx_domainctl_methods plx_dev_domainctl_methods = make_methods();

const PLX_domain_config* plx_dev_domainctl_find(const plx_dev_domainctl* device, uint32_t id) {
    // An identifier of 0 marks the end of the table, so it can never name a domain.
    if (!id || !device->domains)
        return nullptr;
    for (const PLX_domain_config* row = device->domains; row->id; ++row)
        if (row->id == id)
            return row;
    return nullptr;
}
