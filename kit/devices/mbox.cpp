#include "kit/devices/mbox.h"

#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/endpoints/power.h"

// The mailbox hardware. Each direction is a FIFO of 16-byte entries: the message word and an
// information word. An entry is pushed when its information word is written and popped when its
// information word is read, so a send is two stores and a receive two loads. Writers that find
// the FIFO full queue on the device's semaphore; the drained interrupt, and every write that got
// through, passes the turn to the next one.

namespace {

constexpr Register32 kMaskSet{0x100};
constexpr Register32 kMaskClear{0x104};
constexpr uint32_t kEnable = 1u << 0;
constexpr uint32_t kFull = 1u << 16;
constexpr uint32_t kEmpty = 1u << 17;
constexpr uint32_t kErrors = 3u << 18;  // Overflow and underflow.
constexpr uint64_t kChannelBlock = 0x4000;
constexpr uint64_t kInformationWord = 8;
// The second block's lines that the power hook saves beside the channel's own two.
constexpr uint32_t kSecondBlockCommonBits = 0x1100;

plx_dev_mbox& mbox_of(PLX_dev* device) {
    return *static_cast<plx_dev_mbox*>(device);
}

plx_icu& controller_of(const plx_dev_mbox& mbox) {
    return mbox.controller ? *mbox.controller : PLX_dev_wrapper_icu;
}

uint32_t both_bits(const plx_dev_mbox& mbox) {
    return mbox.layout.drained_bit | mbox.layout.waiting_bit;
}

bool is_inbox(const plx_dev_mbox& mbox) {
    return mbox.direction == plx_mbox_direction::inbox;
}

// The line that wakes a blocked writer: the second block's for a channel above 0.
PLX_interrupt_spec wake_line(const plx_dev_mbox& mbox) {
    return mbox.channel ? mbox.interrupts.second_block : mbox.interrupts.drained;
}

void set_line(plx_dev_mbox& mbox, PLX_interrupt_spec line, bool on) {
    if (line)
        controller_of(mbox).set_enabled(line, on);
}

uint32_t control_register(const plx_dev_mbox& mbox) {
    return mbox.registers().Read(Register32{mbox.layout.control});
}

// Offsets and bits by direction and channel.
void choose_layout(plx_dev_mbox& mbox) {
    const uint32_t c = mbox.channel;
    if (!is_inbox(mbox)) {
        mbox.layout = {0x10C, 0x820, 0x830, 0x100, 0x1000};
    } else if (c == 0 || mbox.shared) {
        mbox.layout = {0x108, 0x800, 0x810, 1u << (4 * c + (c ? 12 : 0)),
                       1u << (4 * c + (c ? 14 : 4))};
    } else {
        mbox.layout = {0x10C + 4 * c, 0x820 + 32 * c, 0x830 + 32 * c, 1u << (12 + 4 * c),
                       1u << (14 + 4 * c)};
    }
}

bool leaves_running_for_sleep(const plx_dev_mbox& mbox, uint32_t state) {
    if (state <= 6 || state == PLX_POWER_QUIESCED || state >= PLX_POWER_RUNNING)
        return false;
    return !(state == PLX_POWER_NAP && mbox.keep_on_nap);
}

// The second block loses its settings when the block powers down with the core.
void power_transition(void* argument, uint32_t old_state, uint32_t new_state) {
    plx_dev_mbox& mbox = *static_cast<plx_dev_mbox*>(argument);
    const RegisterBlock second = mbox.second_block.registers();
    if (old_state == PLX_POWER_RUNNING && leaves_running_for_sleep(mbox, new_state)) {
        mbox.saved_second_enable = second.Read(Register32{mbox.second_layout.enable});
        mbox.saved_second_mask = second.Read(Register32{mbox.second_layout.set});
        mbox.second_saved = true;
    } else if (new_state == PLX_POWER_RUNNING && leaves_running_for_sleep(mbox, old_state) &&
               mbox.second_saved) {
        const uint32_t mask = both_bits(mbox) | kSecondBlockCommonBits;
        second.Write(Register32{mbox.second_layout.enable}, mbox.saved_second_enable);
        second.Write(Register32{mbox.second_layout.set}, mask & mbox.saved_second_mask);
        second.Write(Register32{mbox.second_layout.clear}, mask & ~mbox.saved_second_mask);
    }
}

void drained_interrupt(void* argument) {
    plx_dev_mbox& mbox = *static_cast<plx_dev_mbox*>(argument);
    mbox.registers().Write(kMaskSet, mbox.layout.drained_bit);
    set_line(mbox, wake_line(mbox), false);
    PLX_semaphore_signal(&mbox.writers);
}

void second_block_interrupt(void* argument) {
    plx_dev_mbox& mbox = *static_cast<plx_dev_mbox*>(argument);
    set_line(mbox, mbox.interrupts.second_block, false);
    PLX_semaphore_signal(&mbox.writers);
}

void fifo_error(plx_dev_mbox& mbox, const char* what) {
    const uint32_t value = control_register(mbox);
    if (value & kErrors) {
        mbox.started = false;
        PLX_abort("Mbox:%s (h=%p %x=%x)", what, static_cast<void*>(&mbox), mbox.layout.control,
                  value);
    }
}
void overflow_interrupt(void* argument) {
    fifo_error(*static_cast<plx_dev_mbox*>(argument), "overflow");
}
void underflow_interrupt(void* argument) {
    fifo_error(*static_cast<plx_dev_mbox*>(argument), "underflow");
}

PLX_status map_blocks(plx_dev_mbox& mbox) {
    if (mbox.channel && mbox.shared) {
        mbox.mmio.base += kChannelBlock * (mbox.channel + 1);
        mbox.mmio.size = kChannelBlock;
    }
    if (PLX_status status = PLX_dev_map_registers(&mbox))
        return status;
    if (mbox.channel && !mbox.interrupts.second_block)
        if (PLX_status status = plx_mmio_map(&mbox.doorbell))
            return status;
    choose_layout(mbox);
    if (PLX_status status = PLX_semaphore_init(&mbox.writers))
        return status;
    mbox.touched = false;
    mbox.has_second_block = mbox.second_block.base != 0;
    if (!mbox.has_second_block) {
        mbox.second_layout = {};
        return PLX_OK;
    }
    mbox.second_block.size = kChannelBlock;
    if (PLX_status status = plx_mmio_map(&mbox.second_block))
        return status;
    mbox.second_layout = {is_inbox(mbox) ? mbox.layout.control : 0x10Cu, 0x100, 0x104};
    if (!mbox.shared)
        return PLX_power_add_transition_hook(power_transition, &mbox);
    return PLX_OK;
}

PLX_status start(plx_dev_mbox& mbox) {
    if (!mbox.mmio.mapped)
        if (PLX_status status = map_blocks(mbox))
            return status;
    if (!mbox.controller)
        mbox.controller = &PLX_dev_wrapper_icu;
    plx_icu& icu = *mbox.controller;
    if (!mbox.shared)
        mbox.registers().Write(kMaskSet, both_bits(mbox));
    const plx_mbox_interrupts& lines = mbox.interrupts;
    if (lines.drained)
        if (PLX_status status = icu.attach(lines.drained, drained_interrupt, &mbox))
            return status;
    if (lines.overflow) {
        if (PLX_status status = icu.attach(lines.overflow, overflow_interrupt, &mbox))
            return status;
        icu.set_enabled(lines.overflow, true);
    }
    if (lines.underflow) {
        if (PLX_status status = icu.attach(lines.underflow, underflow_interrupt, &mbox))
            return status;
        icu.set_enabled(lines.underflow, true);
    }
    if (lines.second_block) {
        if (PLX_status status = icu.attach(lines.second_block, second_block_interrupt, &mbox))
            return status;
        icu.configure(lines.second_block, PLX_INTERRUPT_SOFTWARE_RAISED);
    }
    mbox.started = true;
    PLX_semaphore_signal(&mbox.writers);
    return PLX_OK;
}

PLX_status stop(plx_dev_mbox& mbox) {
    if (!mbox.started)
        return PLX_NO_OBJECT;
    if (!mbox.shared)
        mbox.registers().Write(kMaskSet, both_bits(mbox));
    plx_icu& icu = controller_of(mbox);
    if (mbox.interrupts.client) {
        icu.set_enabled(mbox.interrupts.client, false);
        icu.attach(mbox.interrupts.client, nullptr, nullptr);
    }
    set_line(mbox, wake_line(mbox), false);
    mbox.started = false;
    return PLX_OK;
}

PLX_status read_status(plx_dev_mbox& mbox, uint64_t selector, uint32_t* out) {
    if (!out)
        return PLX_BAD_ARGUMENT;
    *out = 0;
    if (mbox.shared && !mbox.touched)
        return PLX_NOT_READY;
    switch (selector) {
    case PLX_MBOX_STATUS_CONTROL: *out = control_register(mbox); return PLX_OK;
    case PLX_MBOX_STATUS_MASK: *out = mbox.registers().Read(kMaskSet); return PLX_OK;
    case PLX_MBOX_STATUS_SECOND_BLOCK:
        if (!mbox.has_second_block)
            return PLX_NO_OBJECT;
        *out = mbox.second_block.registers().Read(Register32{mbox.second_layout.set});
        return PLX_OK;
    default: return PLX_BAD_ARGUMENT;
    }
}

// Discards what waits, with the FIFO enabled for as long as that takes.
void drain(plx_dev_mbox& mbox) {
    plx_interrupts_off off;
    const RegisterBlock registers = mbox.registers();
    const Register32 control{mbox.layout.control};
    const uint32_t before = registers.Read(control);
    if (before & kEmpty)
        return;
    if (!(before & kEnable))
        registers.Write(control, before | kEnable);
    while (!(registers.Read(control) & kEmpty)) {
        registers.Read(Register64{mbox.layout.receive});
        registers.Read(Register64{mbox.layout.receive + kInformationWord});
    }
    if (!(before & kEnable))
        registers.Write(control, registers.Read(control) & ~kEnable);
    mbox.touched = true;
}

PLX_status second_block_control(plx_dev_mbox& mbox, uint64_t argument) {
    if (!mbox.has_second_block)
        return PLX_BAD_ARGUMENT;
    const RegisterBlock second = mbox.second_block.registers();
    if (argument == 0) {
        second.Write(Register32{mbox.second_layout.set}, mbox.layout.waiting_bit);
        second.Write(Register32{mbox.second_layout.enable}, 0);
    } else {
        second.Write(Register32{mbox.second_layout.enable}, 1);
        second.Write(Register32{mbox.second_layout.clear}, mbox.layout.waiting_bit);
    }
    return PLX_OK;
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_mbox& mbox = mbox_of(device);
    if (mbox.channel && !is_inbox(mbox))
        return PLX_BAD_ARGUMENT;
    switch (code) {
    case PLX_DEV_INIT: return start(mbox);
    case PLX_DEV_STOP: return stop(mbox);
    case PLX_DEV_RESET:
        stop(mbox);
        if (!mbox.shared)
            mbox.registers().Write(Register32{mbox.layout.control}, 0);
        return start(mbox);
    case PLX_DEV_IDLE:
    case PLX_DEV_WAKE: return PLX_OK;
    case PLX_DEV_GET_METHOD: return plx_dev_get_method<plx_mbox_methods>(device, a, b);
    case PLX_MBOX_READ_STATUS: return read_status(mbox, a.value, b.as<uint32_t*>());
    case PLX_MBOX_ENABLE:
        if (!mbox.shared)
            mbox.registers().Write(Register32{mbox.layout.control}, a.value != 0);
        return PLX_OK;
    case PLX_MBOX_ARM:
        if (!mbox.shared)
            mbox.registers().Write(a.value == 1 ? kMaskClear : kMaskSet, mbox.layout.waiting_bit);
        return PLX_OK;
    case PLX_MBOX_DRAIN: drain(mbox); return PLX_OK;
    case PLX_MBOX_GET_FLAVOUR:
        if (!b.value)
            return PLX_BAD_ARGUMENT;
        *b.as<uint32_t*>() = mbox.flavour;
        return PLX_OK;
    case PLX_MBOX_SECOND_BLOCK: return second_block_control(mbox, a.value);
    default: return PLX_UNSUPPORTED;
    }
}

PLX_status attach_client(PLX_dev* device, PLX_interrupt_handler handler, void* argument) {
    plx_dev_mbox& mbox = mbox_of(device);
    if (!mbox.interrupts.client)
        return PLX_NOT_APPLICABLE;
    plx_icu& icu = controller_of(mbox);
    if (PLX_status status = icu.attach(mbox.interrupts.client, handler, argument))
        return status;
    icu.set_enabled(mbox.interrupts.client, handler != nullptr);
    return PLX_OK;
}

// Pops one entry into `record`. Interrupts are masked.
void pop(const plx_dev_mbox& mbox, PLX_mbi_record* record, uint64_t* information) {
    const RegisterBlock registers = mbox.registers();
    record->payload = registers.Read(Register64{mbox.layout.receive});
    *information = registers.Read(Register64{mbox.layout.receive + kInformationWord});
    record->endpoint = static_cast<uint32_t>(PLX_mbox_information::endpoint.get(*information));
}

PLX_status write(PLX_dev* device, const void* message, int64_t timeout) {
    plx_dev_mbox& mbox = mbox_of(device);
    if (!mbox.started)
        return PLX_NO_OBJECT;
    const auto& record = *static_cast<const PLX_mbi_record*>(message);
    const RegisterBlock registers = mbox.registers();
    plx_time_budget budget(timeout == PLX_WAIT_FOREVER ? 0 : timeout);
    for (;;) {
        {
            plx_interrupts_off off;
            if (!(registers.Read(Register32{mbox.layout.control}) & kFull)) {
                registers.Write(Register64{mbox.layout.send}, record.payload);
                registers.Write(Register64{mbox.layout.send + kInformationWord},
                                PLX_mbox_information::endpoint.put(record.endpoint));
                mbox.touched = true;
                PLX_semaphore_signal(&mbox.writers);
                return PLX_OK;
            }
        }
        mbox.touched = true;
        if (timeout == PLX_NO_WAIT)
            return PLX_FULL;
        const int64_t left = timeout == PLX_WAIT_FOREVER ? 0 : budget.remaining();
        if (timeout != PLX_WAIT_FOREVER && left <= 0)
            return PLX_TIMED_OUT;
        if (control_register(mbox) & kFull) {
            registers.Write(kMaskClear, mbox.layout.drained_bit);
            set_line(mbox, wake_line(mbox), true);
        }
        const PLX_status waited = timeout == PLX_WAIT_FOREVER
                                      ? PLX_semaphore_wait(&mbox.writers)
                                      : PLX_semaphore_wait_timeout(&mbox.writers, left);
        if (waited != PLX_OK)
            return waited == PLX_TIMED_OUT ? PLX_TIMED_OUT : waited;
    }
}

PLX_status read_one(PLX_dev* device, void* message) {
    plx_dev_mbox& mbox = mbox_of(device);
    auto* record = static_cast<PLX_mbi_record*>(message);
    plx_interrupts_off off;
    mbox.touched = true;
    if (control_register(mbox) & kEmpty) {
        *record = {};
        if (mbox.channel && !mbox.interrupts.second_block)
            mbox.doorbell.registers().Write(Register32{0}, 1u << mbox.doorbell_bit);
        return PLX_MBOX_EMPTY;
    }
    uint64_t information = 0;
    pop(mbox, record, &information);
    return PLX_OK;
}

PLX_status read_many(PLX_dev* device, void* messages, uint32_t* count) {
    plx_dev_mbox& mbox = mbox_of(device);
    if (!mbox.started)
        return PLX_NO_OBJECT;
    auto* records = static_cast<PLX_mbi_record*>(messages);
    plx_interrupts_off off;
    mbox.touched = true;
    if (control_register(mbox) & kEmpty) {
        *count = 0;
        return PLX_MBOX_EMPTY;
    }
    if (*count == 0)
        return PLX_FULL;
    uint32_t read = 0;
    PLX_status status = PLX_MORE_REMAINS;
    while (read < *count) {
        uint64_t information = 0;
        pop(mbox, &records[read++], &information);
        if (PLX_mbox_information::more_waiting.get(information) == 0) {
            status = PLX_OK;
            break;
        }
    }
    *count = read;
    return status;
}

}  // namespace

PLX_METHOD_TABLE plx_mbox_methods plx_dev_mbox_methods{
    .common = {.control = control},
    .attach = attach_client,
    .write = write,
    .read_one = read_one,
    .read_many = read_many,
};

namespace {
// Route 0: the client lines are the wrapper's, the FIFO errors lines of the controller.
plx_dev_mbox inbox{plx_mbox_direction::inbox,
                   {.client = PLX_INTERRUPT_WRAPPER | 0,
                    .drained = PLX_INTERRUPT_WRAPPER | 1,
                    .overflow = PLX_INTERRUPT_LINE | 101,
                    .underflow = PLX_INTERRUPT_LINE | 102}};
plx_dev_mbox outbox{plx_mbox_direction::outbox,
                    {.client = PLX_INTERRUPT_WRAPPER | 2,
                     .drained = PLX_INTERRUPT_WRAPPER | 3,
                     .overflow = PLX_INTERRUPT_LINE | 103,
                     .underflow = PLX_INTERRUPT_LINE | 104}};
}  // namespace

plx_dev_mbox* const PLX_DEV_WRAPPER_INBOX = &inbox;
plx_dev_mbox* const PLX_DEV_WRAPPER_OUTBOX = &outbox;
