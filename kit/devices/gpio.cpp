// The GPIO controller.

#include "kit/devices/gpio.h"

#include <algorithm>
#include <bit>

#include "kit/devices/icu.h"

namespace {

constexpr Field kLevel{0, 1};
constexpr Field kEventMode{1, 3};
// Written to the event mode field, this value turns the pin's events off.
constexpr uint32_t kEventsOff = 7;
// Covers the event mode, both pull bits and the input enable, so replacing the mode also clears
// the pull setting.
constexpr uint32_t kModeBits = 0x3FE;  // Bits 1-9.
constexpr uint32_t kInputEnable = 1u << 9;
constexpr uint32_t kPullBits = 0x180;
constexpr uint32_t kDriveBits = (1u << 13) | (1u << 15);
constexpr uint32_t kPadA = 3u << 10, kPadB = 3u << 22;
constexpr uint32_t kPadOption = 1u << 14;
constexpr Field kGroup{16, 3};

Register32 pin_register(uint32_t pin) {
    return {4 * uint64_t{pin}};
}
// Each group has its own row of status words, one per bank of 32 pins: group 2, bank 1 is at 0x800
// + 128 + 4 = 0x884.
Register32 status_register(uint32_t group, uint32_t bank) {
    return {0x800 + 64 * uint64_t{group} + 4 * uint64_t{bank}};
}

plx_dev_gpio& self(PLX_dev* device) {
    return *static_cast<plx_dev_gpio*>(device);
}

plx_icu& icu_of(plx_dev_gpio& g) {
    return *static_cast<plx_icu*>(g.controller ? g.controller : &PLX_dev_wrapper_icu);
}

// For these modes the number itself is the value of the event mode field, which lets rearm() write
// it back directly.
bool is_event_mode(uint32_t mode) {
    return mode >= 2 && mode <= 6;
}

plx_gpio_slot* slot_of(plx_dev_gpio& g, uint32_t pin) {
    for (plx_gpio_slot& s : g.slots)
        if (s.bound && s.pin == pin)
            return &s;
    return nullptr;
}

void report(plx_gpio_slot& s) {
    if (s.semaphore)
        PLX_semaphore_signal(s.semaphore);
    if (s.callback)
        s.callback(s.argument);
}

// Serves one group's interrupt by walking the bound slots. A status word is read from the device
// once, when the first slot in its bank needs it, and the copy serves the other slots.
void group_handler(void* argument) {
    plx_gpio_group& group = *static_cast<plx_gpio_group*>(argument);
    plx_dev_gpio& g = *group.device;
    const RegisterBlock regs = g.registers();
    uint32_t status[8] = {};
    bool read[8] = {};
    for (plx_gpio_slot& s : g.slots) {
        if (!s.bound)
            continue;
        // Pin 70 is bit 6 of bank 2.
        const uint32_t bank = s.pin / 32;
        if (bank >= 8 || !(group.banks & (1u << bank)))
            continue;
        if (!read[bank]) {
            status[bank] = regs.Read(status_register(group.number, bank));
            read[bank] = true;
        }
        if (!(status[bank] & (1u << (s.pin % 32))))
            continue;
        const uint8_t level = static_cast<uint8_t>(regs.Read(pin_register(s.pin), kLevel));
        if (s.both_levels && level == s.sampled)
            continue;  // Only changes count.
        // Pins in these two modes are silenced after each event and stay so until rearm() writes
        // the mode back.
        if (s.mode == 2 || s.mode == 3)
            regs.Modify(pin_register(s.pin), kEventMode, kEventsOff);
        // The first event of a burst is reported at once and opens the debounce window. Later
        // events within the window only update the sampled level, and slot_debounce() settles the
        // outcome.
        if (!s.debounce_us) {
            report(s);
        } else if (!s.debounce_pending) {
            s.debounce_pending = true;
            s.reported = level;
            report(s);
            PLX_timer_call_after(&s.timer, s.debounce_us);
        }
        s.sampled = level;
    }
    // Writes back exactly the bits that were read, so a pin whose bit was not yet set in that copy
    // keeps its event.
    for (uint32_t bank = 0; bank < 8; ++bank)
        if (read[bank])
            regs.Write(status_register(group.number, bank), status[bank]);
}

// Closes the debounce window. If a pin watched for both levels went high, was reported, and is low
// again by now, the level differs from the one reported and a second report follows. Other modes
// just become ready for the next event.
void slot_debounce(void* argument) {
    auto& s = *static_cast<plx_gpio_slot*>(argument);
    // The pin's level now, through the device that owns the slot.
    if (s.both_levels && s.device) {
        const auto level =
            static_cast<uint8_t>(s.device->registers().Read(pin_register(s.pin), kLevel));
        if (level != s.reported) {
            s.sampled = level;
            report(s);
        }
    }
    s.debounce_pending = false;
}

// Prefers a group that already serves the pin's bank, and otherwise takes the one with the fewest
// banks, the lowest number winning a tie. If every group is reserved, the result is
// PLX_GPIO_GROUPS, which is not a valid index.
uint32_t choose_group(plx_dev_gpio& g, uint32_t pin) {
    const uint32_t bank_bit = 1u << (pin / 32);
    uint32_t best = PLX_GPIO_GROUPS;
    for (uint32_t i = 0; i < PLX_GPIO_GROUPS; ++i) {
        if (g.reserved_mask & (1u << i))
            continue;
        if (g.groups[i].banks & bank_bit)
            return i;
        if (best == PLX_GPIO_GROUPS ||
            std::popcount(g.groups[i].banks) < std::popcount(g.groups[best].banks))
            best = i;
    }
    return best;
}

void release_slot(plx_gpio_slot& s) {
    // The timer lives inside the slot, so it must not still be queued when the slot is given to
    // another pin.
    if (s.debounce_pending)
        PLX_timer_cancel(&s.timer);
    s.bound = false;
    s.debounce_pending = false;
}

// The flags hold the mode in bits 0-7, the output level in bit 8, the pull in bits 9-11, the drive
// in bits 12-13, and three pad settings of two bits each from bit 16. Interrupts stay masked from
// the first read of the pin register to the return, so the handler never meets a half-filled slot.
PLX_status configure(PLX_dev* device, uint32_t pin, uint32_t flags, const PLX_gpio_event* event) {
    plx_dev_gpio& g = self(device);
    const uint32_t mode = flags & 0xFF;
    uint32_t mode_value = 0;
    if (PLX_status status = plx_gpio_mode_value(mode, &mode_value))
        return status;
    const RegisterBlock regs = g.registers();
    plx_interrupts_off off;
    const uint32_t old = regs.Read(pin_register(pin));
    plx_gpio_slot* slot = nullptr;
    if (is_event_mode(mode)) {
        // A pin that already has a slot keeps it, so configuring it again neither uses up a second
        // slot nor leaves an old binding behind.
        slot = slot_of(g, pin);
        if (slot && slot->debounce_pending)
            PLX_timer_cancel(&slot->timer);
        if (!slot)
            for (plx_gpio_slot& s : g.slots)
                if (!s.bound) {
                    slot = &s;
                    break;
                }
        if (!slot)
            return PLX_NO_MEMORY;
        const PLX_gpio_event none{};
        const PLX_gpio_event& e = event ? *event : none;
        slot->bound = true;
        slot->both_levels = mode == 6;
        slot->pin = static_cast<uint16_t>(pin);
        slot->semaphore = e.semaphore;
        slot->callback = e.callback;
        slot->argument = e.argument;
        slot->mode = static_cast<uint8_t>(mode);
        slot->debounce_us = e.debounce_us;
        // 2 is neither level, so the first event always counts as a change.
        slot->sampled = slot->reported = 2;
        slot->debounce_pending = false;
        slot->device = &g;
        slot->timer = {.callback = slot_debounce, .argument = slot};
    }
    const uint32_t group = choose_group(g, pin);
    if (group == PLX_GPIO_GROUPS)
        return PLX_BAD_ARGUMENT;

    uint32_t value = (old & ~kModeBits) | mode_value;
    value = kLevel.Replace(value, (flags >> 8) & 1);
    // Pull choices 1 to 3 select a pattern, 4 keeps what the pin had, and anything else, 0
    // included, removes the pull. Keeping has to copy from the old value because the mode mask has
    // already cleared these bits.
    switch ((flags >> 9) & 7) {
    case 1:
        value = (value & ~kPullBits) | 0x180;
        break;
    case 2:
        value = (value & ~kPullBits) | 0x80;
        break;
    case 3:
        value = (value & ~kPullBits) | 0x100;
        break;
    case 4:
        value = (value & ~kPullBits) | (old & kPullBits);
        break;
    default:
        value &= ~kPullBits;
        break;
    }
    // Here 0 keeps the old drive and 3 clears it, the reverse of the pull choices, where 0 clears.
    switch ((flags >> 12) & 3) {
    case 1:
        value = (value & ~kDriveBits) | (1u << 13);
        break;
    case 2:
        value = (value & ~kDriveBits) | (1u << 15);
        break;
    case 3:
        value &= ~kDriveBits;
        break;
    default:
        value = (value & ~kDriveBits) | (old & kDriveBits);
        break;
    }
    // For the pad settings 0 means unchanged, so a caller cannot ask for a field value of 0.
    if ((flags >> 16) & 3)
        value = (value & ~kPadA) | ((flags >> 16) & 3) << 10;
    if ((flags >> 18) & 3)
        value = (value & ~kPadB) | ((flags >> 18) & 3) << 22;
    // Either bit requests a change and the upper one gives the value: 1 clears the option, 2 and 3
    // set it.
    if ((flags >> 20) & 3)
        value = (value & ~kPadOption) | ((flags >> 21) & 1 ? kPadOption : 0);
    // The old group is needed further down to clear the status bit the pin may have left there.
    const uint32_t old_group = static_cast<uint32_t>(kGroup.Get(old));
    value = static_cast<uint32_t>(kGroup.Replace(value, group));

    // The input enable changes in a write of its own. It is switched on before the new settings
    // arrive and switched off only after they are in place.
    const bool input_before = old & kInputEnable, input_after = value & kInputEnable;
    if (input_after && !input_before)
        regs.Write(pin_register(pin), old | kInputEnable);
    if (!input_after && input_before)
        regs.Write(pin_register(pin), value | kInputEnable);
    regs.Write(pin_register(pin), value);

    // A pin leaving event use has its pending status cleared in its former group, and its slot
    // becomes free for another pin.
    if (!is_event_mode(mode)) {
        if (old_group < PLX_GPIO_GROUPS)
            regs.Write(status_register(old_group, pin / 32), 1u << (pin % 32));
        if (plx_gpio_slot* s = slot_of(g, pin))
            release_slot(*s);
        return PLX_OK;
    }
    plx_gpio_group& target = g.groups[group];
    const bool first_bank = target.banks == 0;
    // The handler skips banks missing from this mask, so the bit must be set before interrupts are
    // unmasked on return. Only a group's first bank attaches and enables the handler; later banks
    // share it.
    target.banks |= 1u << (pin / 32);
    if (first_bank) {
        icu_of(g).attach(g.group_interrupts[group], group_handler, &target);
        icu_of(g).set_enabled(g.group_interrupts[group], true);
    }
    return PLX_OK;
}

PLX_status set_output(PLX_dev* device, uint32_t pin, bool level) {
    const RegisterBlock regs = device->registers();
    plx_interrupts_off off;
    // The level shares its register with the pin's other settings, so the update must not be
    // interleaved with another one from an interrupt handler.
    regs.Modify(pin_register(pin), kLevel, level);
    return PLX_OK;
}

PLX_status get_input(PLX_dev* device, uint32_t pin, uint8_t* level) {
    if (!level)
        return PLX_BAD_ARGUMENT;
    *level = static_cast<uint8_t>(device->registers().Read(pin_register(pin), kLevel));
    return PLX_OK;
}

// Turns a pin's events off, or on again in the mode it was configured with. It needs a bound slot
// because the mode is remembered only there.
PLX_status rearm(PLX_dev* device, uint32_t pin, bool off) {
    plx_dev_gpio& g = self(device);
    plx_gpio_slot* s = slot_of(g, pin);
    if (!s)
        return PLX_BAD_ARGUMENT;
    plx_interrupts_off masked;
    g.registers().Modify(pin_register(pin), kEventMode, off ? kEventsOff : s->mode);
    return PLX_OK;
}

PLX_status initialise(plx_dev_gpio& g) {
    if (PLX_status status = PLX_dev_map_registers(&g))
        return status;
    // With no banks recorded, the next event pin in each group attaches the group's handler again.
    for (uint32_t i = 0; i < PLX_GPIO_GROUPS; ++i)
        g.groups[i] = {.number = i, .banks = 0, .device = &g};
    g.reserved_mask = 0;
    // The lowest groups are the reserved ones: a count of 2 gives the mask 0b11. At least one
    // group has to remain, so a count that covers them all is refused.
    for (uint32_t i = 0; i < g.reserved_groups && i < PLX_GPIO_GROUPS; ++i)
        g.reserved_mask |= 1u << i;
    if (g.reserved_groups >= PLX_GPIO_GROUPS)
        return PLX_BAD_ARGUMENT;
    for (plx_gpio_slot& s : g.slots)
        s = {.device = &g, .timer = {.callback = slot_debounce, .argument = &s}};
    return PLX_OK;
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    switch (code) {
    // A reset takes the same path as the first start, so event pins have to be configured again
    // afterwards.
    case PLX_DEV_INIT:
    case PLX_DEV_RESET:
        return initialise(self(device));
    default:
        return plx_dev_control_rest<plx_gpio_methods>(device, code, a, b);
    }
}

}  // namespace

// Gives the mode's part of the pin register, bits 1-9. On an error the value is not written, so
// callers have to check the status first.
PLX_status plx_gpio_mode_value(uint32_t mode, uint32_t* value) {
    switch (mode) {
    case 0:
        *value = 0x200;
        return PLX_OK;
    case 1:
        *value = 0x002;
        return PLX_OK;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        *value = 0x200 + 2 * mode;
        return PLX_OK;
    case 7:
        *value = 0x22E;
        return PLX_OK;
    case 8:
        *value = 0x24E;
        return PLX_OK;
    case 9:
        *value = 0x26E;
        return PLX_OK;
    case 10:
        return PLX_NOT_APPLICABLE;
    case 11:
        *value = 0x00E;
        return PLX_OK;
    case 12:
        *value = 0x202;
        return PLX_OK;
    default:
        return PLX_BAD_ARGUMENT;
    }
}

PLX_METHOD_TABLE plx_gpio_methods plx_dev_gpio_methods{
    .common = {.control = control},
    .configure = configure,
    .set_output = set_output,
    .get_input = get_input,
    .rearm = rearm,
};
