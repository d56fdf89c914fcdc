// The mailbox hardware: one direction of 16-byte records through a FIFO, with the writers queued
// on a semaphore until the FIFO drains.

#include "kit/devices/mbox.h"

#include <cstdio>

#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"

namespace {

constexpr Register32 kMaskSet{0x100};
constexpr Register32 kMaskClear{0x104};
constexpr uint32_t kInboxControl = 0x108;
constexpr uint32_t kOutboxControl = 0x10C;
constexpr uint32_t kEnable = 1;
constexpr uint32_t kFull = 1u << 16;
constexpr uint32_t kEmpty = 1u << 17;
constexpr uint32_t kErrors = 3u << 18;
constexpr uint64_t kMoreWaitingShift = 53;
constexpr uint64_t kMoreWaitingMask = uint64_t{7} << kMoreWaitingShift;
constexpr uint64_t kBlockSize = 0x4000;

plx_dev_mbox& self(PLX_dev* device) {
    return *static_cast<plx_dev_mbox*>(device);
}

bool is_inbox(const plx_dev_mbox& m) {
    return m.direction == plx_mbox_direction::inbox;
}

plx_icu& icu_of(plx_dev_mbox& m) {
    return m.controller ? *m.controller : static_cast<plx_icu&>(PLX_dev_wrapper_icu);
}

// Offsets and interrupt bits by direction and channel.
void choose_layout(plx_dev_mbox& m) {
    const uint32_t c = m.channel;
    if (!is_inbox(m)) {
        m.layout = {kOutboxControl, 0x820, 0x830, 0x100, 0x1000};
    } else if (c == 0 || m.shared) {
        m.layout = {kInboxControl, 0x800 + 0x10, 0x810, 1u << (4 * c + (c ? 12 : 0)),
                    1u << (4 * c + (c ? 14 : 4))};
        m.layout.send = 0x800;
    } else {
        m.layout = {kOutboxControl + 4 * c, 0x820 + 32 * c, 0x830 + 32 * c, 1u << (12 + 4 * c),
                    1u << (14 + 4 * c)};
    }
}

uint32_t both_bits(const plx_dev_mbox& m) {
    return m.layout.drained_bit | m.layout.waiting_bit;
}

Register32 control_register(const plx_dev_mbox& m) {
    return {m.layout.control};
}

// Where the firmware moves an entry: it writes the outbox, reads the inbox.
uint64_t fifo_port(const plx_dev_mbox& m) {
    return is_inbox(m) ? m.layout.receive : m.layout.send;
}

PLX_interrupt_spec drained_line(const plx_dev_mbox& m) {
    return m.channel && !is_inbox(m) ? m.interrupts.second_block : m.interrupts.drained;
}

// The drained bit is the kit's to mask and unmask even in a shared block: only the kit waits on it.
void drained_handler(void* argument) {
    plx_dev_mbox& m = *static_cast<plx_dev_mbox*>(argument);
    m.registers().Write(kMaskSet, m.layout.drained_bit);
    icu_of(m).set_enabled(drained_line(m), false);
    PLX_semaphore_signal(&m.writers);
}

void second_block_handler(void* argument) {
    plx_dev_mbox& m = *static_cast<plx_dev_mbox*>(argument);
    icu_of(m).set_enabled(m.interrupts.second_block, false);
    PLX_semaphore_signal(&m.writers);
}

void error_handler(plx_dev_mbox& m, const char* what) {
    const uint32_t value = m.registers().Read(control_register(m));
    if (value & kErrors) {
        m.started = false;
        PLX_abort("Mbox:%s (h=%p %x=%x)", what, static_cast<void*>(&m), m.layout.control, value);
    }
}
void overflow_handler(void* argument) {
    error_handler(*static_cast<plx_dev_mbox*>(argument), "overflow");
}
void underflow_handler(void* argument) {
    error_handler(*static_cast<plx_dev_mbox*>(argument), "underflow");
}

void attach_line(plx_dev_mbox& m, PLX_interrupt_spec spec, PLX_interrupt_handler handler,
                 bool enable) {
    if (!spec)
        return;
    icu_of(m).attach(spec, handler, &m);
    if (enable)
        icu_of(m).set_enabled(spec, true);
}

PLX_status start(plx_dev_mbox& m) {
    if (m.channel && !is_inbox(m))
        return PLX_BAD_ARGUMENT;
    if (!m.mmio.mapped) {
        if (m.channel && m.shared) {
            m.mmio.base += kBlockSize * (m.channel + 1);
            m.mmio.size = kBlockSize;
        }
        if (PLX_status status = PLX_dev_map_registers(&m))
            return status;
        if (m.channel && !m.interrupts.second_block)
            if (PLX_status status = plx_mmio_map(&m.doorbell))
                return status;
        choose_layout(m);
        PLX_semaphore_init(&m.writers);
        m.touched = false;
        if (m.second_block.base) {
            m.second_block.size = kBlockSize;
            if (PLX_status status = plx_mmio_map(&m.second_block))
                return status;
        }
    }
    if (!m.shared)
        m.registers().Write(kMaskSet, both_bits(m));
    attach_line(m, m.interrupts.drained, drained_handler, false);
    attach_line(m, m.interrupts.overflow, overflow_handler, true);
    attach_line(m, m.interrupts.underflow, underflow_handler, true);
    if (m.interrupts.second_block) {
        attach_line(m, m.interrupts.second_block, second_block_handler, false);
        icu_of(m).configure(m.interrupts.second_block, PLX_INTERRUPT_SOFTWARE_RAISED);
    }
    m.started = true;
    PLX_semaphore_signal(&m.writers);
    return PLX_OK;
}

PLX_status stop(plx_dev_mbox& m) {
    if (!m.started)
        return PLX_NO_OBJECT;
    if (!m.shared)
        m.registers().Write(kMaskSet, both_bits(m));
    if (m.interrupts.client) {
        icu_of(m).set_enabled(m.interrupts.client, false);
        icu_of(m).attach(m.interrupts.client, nullptr, nullptr);
    }
    if (PLX_interrupt_spec line = drained_line(m))
        icu_of(m).set_enabled(line, false);
    m.started = false;
    return PLX_OK;
}

PLX_status attach(PLX_dev* device, PLX_interrupt_handler handler, void* argument) {
    plx_dev_mbox& m = self(device);
    if (!m.interrupts.client)
        return PLX_OK;
    icu_of(m).attach(m.interrupts.client, handler, argument);
    icu_of(m).set_enabled(m.interrupts.client, handler != nullptr);
    return PLX_OK;
}

PLX_status write(PLX_dev* device, const void* message, int64_t timeout) {
    plx_dev_mbox& m = self(device);
    if (!m.started)
        return PLX_NO_OBJECT;
    const auto* record = static_cast<const PLX_mbi_record*>(message);
    const RegisterBlock regs = m.registers();
    const uint64_t start_us =
        timeout > 0 && timeout != PLX_WAIT_FOREVER ? PLX_timebase_get_time() : 0;
    for (;;) {
        {
            plx_interrupts_off off;
            if (!(regs.Read(control_register(m)) & kFull)) {
                regs.Write(Register64{fifo_port(m)}, record->payload);
                regs.Write(Register64{fifo_port(m) + 8}, record->endpoint);
                m.touched = true;
                PLX_semaphore_signal(&m.writers);  // Pass the turn on.
                return PLX_OK;
            }
        }
        m.touched = true;
        if (timeout == PLX_NO_WAIT)
            return PLX_FULL;
        int64_t left = PLX_WAIT_FOREVER;
        if (timeout != PLX_WAIT_FOREVER) {
            const int64_t spent = static_cast<int64_t>(PLX_timebase_get_time() - start_us);
            if (spent >= timeout)
                return PLX_TIMED_OUT;
            left = timeout - spent;
        }
        // Ask to be told when the FIFO drains, then check again before waiting.
        regs.Write(kMaskClear, m.layout.drained_bit);
        if (PLX_interrupt_spec line = drained_line(m))
            icu_of(m).set_enabled(line, true);
        const PLX_status waited = left == PLX_WAIT_FOREVER
                                      ? PLX_semaphore_wait(&m.writers)
                                      : PLX_semaphore_wait_timeout(&m.writers, left);
        if (waited == PLX_TIMED_OUT)
            return PLX_TIMED_OUT;
    }
}

bool pop(plx_dev_mbox& m, PLX_mbi_record* record) {
    const RegisterBlock regs = m.registers();
    const uint64_t payload = regs.Read(Register64{fifo_port(m)});
    const uint64_t information = regs.Read(Register64{fifo_port(m) + 8});
    m.touched = true;
    *record = {.payload = payload, .endpoint = static_cast<uint32_t>(information)};
    return (information & kMoreWaitingMask) != 0;
}

bool empty(plx_dev_mbox& m) {
    return m.registers().Read(control_register(m)) & kEmpty;
}

PLX_status read_one(PLX_dev* device, void* message) {
    plx_dev_mbox& m = self(device);
    auto* record = static_cast<PLX_mbi_record*>(message);
    plx_interrupts_off off;
    if (empty(m)) {
        *record = {};
        if (m.channel && is_inbox(m) && !m.interrupts.second_block)
            m.doorbell.registers().Write(Register32{0}, 1u << m.doorbell_bit);
        m.touched = true;
        return PLX_MBOX_EMPTY;
    }
    pop(m, record);
    return PLX_OK;
}

PLX_status read_many(PLX_dev* device, void* messages, uint32_t* count) {
    plx_dev_mbox& m = self(device);
    if (!m.started)
        return PLX_NO_OBJECT;
    auto* records = static_cast<PLX_mbi_record*>(messages);
    plx_interrupts_off off;
    if (empty(m)) {
        *count = 0;
        return PLX_MBOX_EMPTY;
    }
    if (*count == 0)
        return PLX_FULL;
    uint32_t n = 0;
    bool more = true;
    while (n < *count && more)
        more = pop(m, &records[n++]);
    *count = n;
    return more ? PLX_MORE_REMAINS : PLX_OK;
}

PLX_status drain(plx_dev_mbox& m) {
    const RegisterBlock regs = m.registers();
    plx_interrupts_off off;
    if (empty(m))
        return PLX_OK;
    const uint32_t control = regs.Read(control_register(m));
    if (!(control & kEnable))
        regs.Write(control_register(m), control | kEnable);
    PLX_mbi_record discarded;
    while (!empty(m))
        pop(m, &discarded);
    regs.Write(control_register(m),
               (regs.Read(control_register(m)) & ~kEnable) | (control & kEnable));
    return PLX_OK;
}

PLX_status read_status(plx_dev_mbox& m, uint64_t selector, uint32_t* out) {
    if (m.shared && !m.touched)
        return PLX_NOT_READY;
    switch (selector) {
    case PLX_MBOX_STATUS_CONTROL:
        *out = m.registers().Read(control_register(m));
        return PLX_OK;
    case PLX_MBOX_STATUS_MASK:
        *out = m.registers().Read(kMaskSet);
        return PLX_OK;
    case PLX_MBOX_STATUS_SECOND_BLOCK:
        if (!m.second_block.base) {
            *out = 0;
            return PLX_NO_OBJECT;
        }
        *out = m.second_block.registers().Read(Register32{0x100});
        return PLX_OK;
    default:
        return PLX_BAD_ARGUMENT;
    }
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_mbox& m = self(device);
    if (m.channel && !is_inbox(m))
        return PLX_BAD_ARGUMENT;
    switch (code) {
    case PLX_DEV_INIT:
        return start(m);
    case PLX_DEV_STOP:
        return stop(m);
    case PLX_DEV_RESET:
        stop(m);
        if (!m.shared)
            m.registers().Write(control_register(m), 0);
        return start(m);
    case PLX_MBOX_READ_STATUS: {
        uint32_t value = 0;
        const PLX_status status = read_status(m, a.value, &value);
        if (b.value)
            *b.as<uint32_t*>() = value;
        return status;
    }
    case PLX_MBOX_ENABLE:
        if (!m.shared)
            m.registers().Write(control_register(m), a.value != 0);
        return PLX_OK;
    case PLX_MBOX_ARM:
        if (!m.shared)
            m.registers().Write(a.value ? kMaskClear : kMaskSet, m.layout.waiting_bit);
        return PLX_OK;
    case PLX_MBOX_DRAIN:
        return drain(m);
    case PLX_MBOX_GET_FLAVOUR:
        if (b.value)
            *b.as<uint32_t*>() = m.flavour;
        return PLX_OK;
    case PLX_MBOX_SECOND_BLOCK: {
        if (!m.second_block.base)
            return PLX_BAD_ARGUMENT;
        const RegisterBlock second = m.second_block.registers();
        const Register32 enable{is_inbox(m) ? m.layout.control : kOutboxControl};
        if (a.value == 0) {
            second.Write(Register32{0x100}, m.layout.waiting_bit);
            second.Write(enable, 0);
        } else {
            second.Write(enable, 1);
            second.Write(Register32{0x104}, m.layout.waiting_bit);
        }
        return PLX_OK;
    }
    default:
        return plx_dev_control_rest<plx_mbox_methods>(device, code, a, b);
    }
}

}  // namespace

PLX_METHOD_TABLE plx_mbox_methods plx_dev_mbox_methods{
    .common = {.control = control,
               .transfer = [](PLX_dev*, uint32_t, void*, size_t*) { return PLX_UNSUPPORTED; }},
    .attach = attach,
    .write = write,
    .read_one = read_one,
    .read_many = read_many,
};

namespace {
// Route 0: wrapper lines 0 and 1 for the inbox, 2 and 3 for the outbox; the FIFO errors on lines
// 101 to 104 of the controller.
plx_dev_mbox wrapper_inbox(plx_mbox_direction::inbox, {.client = PLX_INTERRUPT_WRAPPER | 0,
                                                       .drained = PLX_INTERRUPT_WRAPPER | 1,
                                                       .overflow = PLX_INTERRUPT_LINE | 101,
                                                       .underflow = PLX_INTERRUPT_LINE | 102});
plx_dev_mbox wrapper_outbox(plx_mbox_direction::outbox, {.client = PLX_INTERRUPT_WRAPPER | 2,
                                                         .drained = PLX_INTERRUPT_WRAPPER | 3,
                                                         .overflow = PLX_INTERRUPT_LINE | 103,
                                                         .underflow = PLX_INTERRUPT_LINE | 104});
}  // namespace

plx_dev_mbox* const PLX_DEV_WRAPPER_INBOX = &wrapper_inbox;
plx_dev_mbox* const PLX_DEV_WRAPPER_OUTBOX = &wrapper_outbox;
