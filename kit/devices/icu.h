#pragma once

// Interrupt controllers. A handler runs with its own line masked; the line comes back afterwards
// unless the handler disabled it.

#include <cstdint>

#include "kit/devices/device.h"
#include "kit/endpoints/hash_table.h"
#include "kit/kernel/interrupt.h"

constexpr PLX_interrupt_spec PLX_NO_INTERRUPT = 0xFFFFFFFF;
// For `configure`: the source is raised by software.
constexpr uint32_t PLX_INTERRUPT_SOFTWARE_RAISED = 0x200;

enum : uint32_t {
    PLX_ICU_RAISE_IPI = 61,     // a: number.
    PLX_ICU_GET_IPI_SPEC = 62,  // b: a PLX_interrupt_spec to fill in.
};

struct plx_icu_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    void (*dispatch)(PLX_dev*, bool fast);
    PLX_interrupt_spec (*current_vector)(PLX_dev*);
    // Returns whether the source was enabled before.
    bool (*set_enabled)(PLX_dev*, PLX_interrupt_spec, bool on);
    PLX_status (*raise)(PLX_dev*, PLX_interrupt_spec);
    PLX_status (*attach)(PLX_dev*, PLX_interrupt_spec, PLX_interrupt_handler, void* argument);
    PLX_dev_method unused8 = _plx_dev_bad_method;
    PLX_status (*configure)(PLX_dev*, PLX_interrupt_spec, uint32_t flags);
    PLX_dev_method unused10[7] = {_plx_dev_bad_method, _plx_dev_bad_method, _plx_dev_bad_method,
                                  _plx_dev_bad_method, _plx_dev_bad_method, _plx_dev_bad_method,
                                  _plx_dev_bad_method};
    bool (*is_current)(PLX_dev*, PLX_interrupt_spec);
};

struct plx_interrupt_record {
    PLX_interrupt_handler handler;
    void* argument;
    bool software_raised;
};

// What both kinds of controller keep.
struct plx_icu : PLX_dev {
    plx_hash_table handlers = {};
    PLX_interrupt_spec current = PLX_NO_INTERRUPT;
    bool reenable = false;  // Whether `current` is unmasked when its handler returns.
    plx_guard_word guard = {};

    void dispatch(bool fast) { table().dispatch(this, fast); }
    PLX_interrupt_spec current_vector() { return table().current_vector(this); }
    bool is_current(PLX_interrupt_spec spec) { return table().is_current(this, spec); }
    bool set_enabled(PLX_interrupt_spec spec, bool on) {
        return table().set_enabled(this, spec, on);
    }
    PLX_status raise(PLX_interrupt_spec spec) { return table().raise(this, spec); }
    PLX_status attach(PLX_interrupt_spec spec, PLX_interrupt_handler handler, void* argument) {
        return table().attach(this, spec, handler, argument);
    }
    PLX_status configure(PLX_interrupt_spec spec, uint32_t flags) {
        return table().configure(this, spec, flags);
    }

private:
    const plx_icu_methods& table() const { return methods_as<plx_icu_methods>(); }
};

// The controller in the processor wrapper: the default of every device. Its sources are few and
// numbered densely, so each record has a slot of its own, found without a search on every
// interrupt: lines 0-127, wrapper sources 0-11, the inter-processor source and the two timers.
constexpr uint32_t PLX_DEV_ICU_RECORD_SLOTS = 128 + 12 + 1 + 2;
struct plx_dev_icu : plx_icu {
    uint32_t saved_masks[4] = {};
    plx_interrupt_record* records[PLX_DEV_ICU_RECORD_SLOTS] = {};
};
extern plx_dev_icu PLX_dev_wrapper_icu;
// The kit's start-up gives the controller its method table before anything else.
void plx_dev_icu_install_methods();

// Validates a specifier of that controller and brings it into its normal form.
PLX_status plx_dev_icu_check_vector(PLX_interrupt_spec* spec);

// The power manager's controller, whose specifiers are plain line numbers or these.
constexpr PLX_interrupt_spec PLX_ICU_V2_FAST = 0x8000000;
constexpr PLX_interrupt_spec PLX_ICU_V2_OTHER_IPI = 0x9000000;
constexpr PLX_interrupt_spec PLX_ICU_V2_IPI = 0xA000000;

extern const plx_icu_methods plx_dev_icu_v2_methods;

struct plx_dev_icu_v2 : plx_icu {
    constexpr explicit plx_dev_icu_v2(PLX_mmio block) {
        methods = &plx_dev_icu_v2_methods.common;
        mmio = block;
    }

    bool shared = false;  // Another agent enables the controller and sets its targets.
    uint32_t target_mask = 0;
    uint32_t core_number = 0;
    uint32_t line_count = 0;
    PLX_interrupt_handler fast_handler = nullptr;
    void* fast_argument = nullptr;
    bool in_fast = false;
};

// A handler that serves a controller wired to a line of another; the argument is the plx_icu.
void plx_icu_cascade(void* controller);
