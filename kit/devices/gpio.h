#pragma once

// The GPIO controller: pin configuration, levels, and pin events through up to seven interrupt
// groups and ten event bindings.

#include <cstdint>

#include "kit/devices/device.h"
#include "kit/devices/timer.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/semaphore.h"

constexpr uint32_t PLX_GPIO_GROUPS = 7;
constexpr uint32_t PLX_GPIO_EVENT_SLOTS = 10;

struct PLX_gpio_event {
    PLX_semaphore* semaphore = nullptr;
    void (*callback)(void* argument) = nullptr;
    void* argument = nullptr;
    uint64_t debounce_us = 0;
};

struct plx_gpio_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    PLX_status (*configure)(PLX_dev*, uint32_t pin, uint32_t flags, const PLX_gpio_event* event);
    PLX_status (*set_output)(PLX_dev*, uint32_t pin, bool level);
    PLX_status (*get_input)(PLX_dev*, uint32_t pin, uint8_t* level);
    PLX_status (*rearm)(PLX_dev*, uint32_t pin, bool off);
};
extern const plx_gpio_methods plx_dev_gpio_methods;

struct plx_dev_gpio;
struct plx_gpio_slot {
    plx_dev_gpio* device = nullptr;
    bool bound = false;
    bool both_levels = false;
    uint16_t pin = 0;
    PLX_semaphore* semaphore = nullptr;
    void (*callback)(void*) = nullptr;
    void* argument = nullptr;
    uint8_t mode = 0;
    uint8_t sampled = 2;  // 2: not known yet.
    uint8_t reported = 2;
    bool debounce_pending = false;
    uint64_t debounce_us = 0;
    _plx_timer_call timer;
};

struct plx_dev_gpio;
struct plx_gpio_group {
    uint32_t number = 0;
    uint32_t banks = 0;  // Bit b: pins 32b to 32b + 31 report through this group.
    plx_dev_gpio* device = nullptr;
};

struct plx_dev_gpio : PLX_dev {
    PLX_dev* controller = nullptr;
    uint32_t reserved_groups = 0;  // Groups below this count are not used for pins.
    uint32_t reserved_mask = 0;
    PLX_interrupt_spec group_interrupts[PLX_GPIO_GROUPS] = {};
    plx_gpio_group groups[PLX_GPIO_GROUPS];
    plx_gpio_slot slots[PLX_GPIO_EVENT_SLOTS];
};

// The bits 1-9 value that a mode writes; PLX_NOT_APPLICABLE for mode 10, PLX_BAD_ARGUMENT for
// modes that do not exist.
PLX_status plx_gpio_mode_value(uint32_t mode, uint32_t* value);
