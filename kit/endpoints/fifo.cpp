// The power manager's FIFO channel controller and its channels.

#include "kit/endpoints/fifo.h"

#include <algorithm>
#include <cstring>

#include "kit/devices/icu.h"
#include "kit/devices/timebase.h"
#include "kit/kernel/heap.h"

namespace {

constexpr Register32 kCounts{0x0004};
constexpr Field kChannelCount{4, 4};
constexpr Field kGroupCount{0, 4};
constexpr Register32 kOptions{0x0010};
constexpr uint64_t kGroupWindow = 0x8000;
constexpr uint64_t kGroupStride = 0x4000;
constexpr Register32 kEventMask{0x0};
constexpr Register32 kEventStatus{0x4};
constexpr Register32 kNotifyMask{0x8};
constexpr Register32 kNotifyStatus{0xC};

constexpr Register32 kTransmitLevel{0x0000};
constexpr Register32 kReceiveLevel{0x0004};
constexpr Register32 kNotifyControl{0x000C};
constexpr uint32_t kNotifyEnable = 1u << 8;
constexpr Register32 kEnableA{0x0010};
constexpr Register32 kEnableB{0x8010};
constexpr Register32 kTransmitTail[4] = {{0}, {0x4004}, {0x4008}, {0x400C}};
constexpr Register32 kTransmitWord{0x4010};
constexpr Register32 kTransmitFree{0x4014};
constexpr Field kFreeField{0, 12};
constexpr Register32 kReceiveWord{0x4028};
constexpr Register32 kReceiveTail[4] = {{0}, {0x4018}, {0x401C}, {0x4020}};
constexpr Register32 kReceiveFill{0x402C};
constexpr Field kFillField{0, 9};

uint32_t receive_bit(uint32_t channel) {
    return 1u << (4 * channel);
}
uint32_t transmit_bit(uint32_t channel) {
    return 2u << (4 * channel);
}
uint32_t notify_bit(uint32_t channel) {
    return 1u << (2 * channel);
}

RegisterBlock window(const plx_dev_fifoctl& c) {
    return c.registers().Offset(kGroupWindow + kGroupStride * c.group);
}

void controller_interrupt(void* argument) {
    auto& c = *static_cast<plx_dev_fifoctl*>(argument);
    const RegisterBlock w = window(c);
    const uint32_t events = w.Read(kEventStatus);
    const uint32_t notes = w.Read(kNotifyStatus);
    for (uint32_t i = 0; i < c.channel_count; ++i) {
        plx_dev_fifoch* ch = c.channels[i];
        if (!ch)
            continue;
        if (events & transmit_bit(i)) {
            w.Clear(kEventMask, transmit_bit(i));
            PLX_semaphore_signal(&ch->transmit);
        }
        if (events & receive_bit(i)) {
            w.Clear(kEventMask, receive_bit(i));
            PLX_semaphore_signal(&ch->receive);
        }
        if ((notes & notify_bit(i)) && ch->notification)
            ch->notification(ch->notification_argument, 1);
    }
    w.Write(kEventStatus, events);
    w.Write(kNotifyStatus, notes);
}

PLX_status controller_init(plx_dev_fifoctl& c) {
    if (c.channels)
        return PLX_EXISTS;
    if (PLX_status status = PLX_dev_map_registers(&c))
        return status;
    if (!c.group)
        return PLX_BAD_ARGUMENT;
    const uint32_t counts = c.registers().Read(kCounts);
    c.channel_count = kChannelCount.Get(counts);
    c.group_count = kGroupCount.Get(counts);
    if (!c.channel_count || !c.group_count)
        return PLX_BAD_STATE;
    if (c.group >= c.group_count)
        return PLX_BAD_ARGUMENT;
    c.channels = PLX_new_array<plx_dev_fifoch*>(c.channel_count);
    if (!c.channels)
        return PLX_NO_MEMORY;
    const RegisterBlock w = window(c);
    w.Write(kEventMask, 0);
    w.Write(kEventStatus, ~0u);
    w.Write(kNotifyMask, 0);
    w.Write(kNotifyStatus, ~0u);
    if (PLX_status status = PLX_interrupt_attach(c.interrupt, controller_interrupt, &c))
        return status;
    PLX_interrupt_enable(c.interrupt);
    return PLX_OK;
}

PLX_status controller_control(PLX_dev* device, uint32_t code, PLX_dev_argument a,
                              PLX_dev_argument b) {
    auto& c = *static_cast<plx_dev_fifoctl*>(device);
    switch (code) {
    case PLX_DEV_INIT:
        return controller_init(c);
    case PLX_FIFO_SET_OPTION: {
        const uint32_t bit = 1u << (4 * a.value);
        if (b.value)
            c.registers().Set(kOptions, bit);
        else
            c.registers().Clear(kOptions, bit);
        return PLX_OK;
    }
    default:
        return plx_dev_control_rest<PLX_dev_method_table>(device, code, a, b);
    }
}

PLX_status channel_init(plx_dev_fifoch& ch, plx_dev_fifoctl* controller) {
    if (PLX_status status = PLX_dev_map_registers(&ch))
        return status;
    if (!controller || !controller->channels)
        return PLX_BAD_ARGUMENT;
    if (ch.index >= controller->channel_count)
        return PLX_BAD_ARGUMENT;
    if (controller->channels[ch.index])
        return PLX_EXISTS;
    controller->channels[ch.index] = &ch;
    ch.controller = controller;
    PLX_semaphore_init(&ch.receive);
    PLX_semaphore_init(&ch.transmit);
    const RegisterBlock regs = ch.registers();
    regs.Write(kEnableA, 1);
    regs.Write(kEnableB, 1);
    ch.capacity = regs.Read(kTransmitFree, kFreeField);
    regs.Write(kNotifyControl, ch.configuration);
    return PLX_OK;
}

void set_event(plx_dev_fifoch& ch, uint32_t bit, bool on) {
    plx_interrupts_off off;
    const RegisterBlock w = window(*ch.controller);
    if (on)
        w.Set(kEventMask, bit);
    else
        w.Clear(kEventMask, bit);
}

PLX_status channel_control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    auto& ch = *static_cast<plx_dev_fifoch*>(device);
    switch (code) {
    case PLX_DEV_INIT:
        return channel_init(ch, b.as<plx_dev_fifoctl*>());
    case PLX_DEV_RESET:
        ch.registers().Write(kEnableA, 1);
        ch.registers().Write(kEnableB, 1);
        return PLX_OK;
    case PLX_FIFO_SET_NOTIFICATION: {
        if (!ch.controller)
            return PLX_NO_OBJECT;
        ch.notification = b.as<void (*)(void*, uint32_t)>();
        ch.notification_argument = a.as<void*>();
        const bool on = ch.notification && ch.configuration;
        plx_interrupts_off off;
        const RegisterBlock w = window(*ch.controller);
        if (on) {
            ch.registers().Set(kNotifyControl, kNotifyEnable);
            w.Set(kNotifyMask, notify_bit(ch.index));
        } else {
            ch.registers().Clear(kNotifyControl, kNotifyEnable);
            w.Clear(kNotifyMask, notify_bit(ch.index));
        }
        return PLX_OK;
    }
    case PLX_FIFO_GET_FREE_SPACE:
        *b.as<uint32_t*>() = ch.registers().Read(kTransmitFree, kFreeField);
        return PLX_OK;
    case PLX_FIFO_GET_CAPACITY:
        *b.as<uint32_t*>() = ch.capacity;
        return PLX_OK;
    case PLX_FIFO_SET_OPTION:
        if (!ch.controller)
            return PLX_NO_OBJECT;
        return PLX_dev_control(ch.controller, PLX_FIFO_SET_OPTION, ch.index, a.value);
    default:
        return plx_dev_control_rest<plx_fifo_methods>(device, code, a, b);
    }
}

void write_bytes(const RegisterBlock& regs, const uint8_t* bytes, size_t n) {
    for (; n >= 4; n -= 4, bytes += 4) {
        uint32_t word;
        std::memcpy(&word, bytes, 4);
        regs.Write(kTransmitWord, word);
    }
    if (n) {
        uint32_t word = 0;
        std::memcpy(&word, bytes, n);
        regs.Write(kTransmitTail[n], word);
    }
}

void read_bytes(const RegisterBlock& regs, uint8_t* bytes, size_t n) {
    for (; n >= 4; n -= 4, bytes += 4) {
        const uint32_t word = regs.Read(kReceiveWord);
        std::memcpy(bytes, &word, 4);
    }
    if (n) {
        const uint32_t word = regs.Read(kReceiveTail[n]);
        std::memcpy(bytes, &word, n);
    }
}

PLX_status transfer_timeout(PLX_dev* device, uint32_t flags, void* buffer, size_t* length,
                            int64_t timeout) {
    auto& ch = *static_cast<plx_dev_fifoch*>(device);
    if (!ch.controller)
        return PLX_NO_OBJECT;
    const uint32_t direction = flags & 3;
    if (direction != PLX_FIFO_READ && direction != PLX_FIFO_WRITE)
        return PLX_UNSUPPORTED;
    auto fail = [&](PLX_status status) {
        if (length)
            *length = 0;
        return status;
    };
    if (!buffer || !length || timeout < 0 || *length > ch.capacity ||
        (direction == PLX_FIFO_READ && *length == 0))
        return fail(PLX_BAD_ARGUMENT);
    const size_t n = *length;
    const bool write = direction == PLX_FIFO_WRITE;
    const RegisterBlock regs = ch.registers();
    const uint64_t start = PLX_timebase_get_time();
    for (;;) {
        const uint32_t available =
            write ? regs.Read(kTransmitFree, kFreeField) : regs.Read(kReceiveFill, kFillField);
        if (available >= n)
            break;
        const bool forever = timeout == PLX_WAIT_FOREVER;
        const uint64_t spent = PLX_timebase_get_time() - start;
        if (!forever && (timeout == 0 || spent >= uint64_t(timeout)))
            return fail(timeout == 0 ? (write ? PLX_FULL : PLX_EMPTY) : PLX_TIMED_OUT);
        regs.Write(write ? kTransmitLevel : kReceiveLevel, static_cast<uint32_t>(n));
        set_event(ch, write ? transmit_bit(ch.index) : receive_bit(ch.index), true);
        PLX_semaphore* wait = write ? &ch.transmit : &ch.receive;
        const PLX_status status =
            forever ? PLX_semaphore_wait(wait)
                    : PLX_semaphore_wait_timeout(wait, timeout - static_cast<int64_t>(spent));
        if (status == PLX_TIMED_OUT)
            return fail(PLX_TIMED_OUT);
    }
    if (write)
        write_bytes(regs, static_cast<const uint8_t*>(buffer), n);
    else
        read_bytes(regs, static_cast<uint8_t*>(buffer), n);
    return PLX_OK;
}

PLX_status transfer(PLX_dev* device, uint32_t flags, void* buffer, size_t* length) {
    return transfer_timeout(device, flags, buffer, length,
                            flags & PLX_FIFO_WAIT ? PLX_WAIT_FOREVER : 0);
}

}  // namespace

PLX_METHOD_TABLE PLX_dev_method_table plx_dev_fifoctl_methods{.control = controller_control};
PLX_METHOD_TABLE plx_fifo_methods plx_dev_fifoch_methods{
    .common = {.control = channel_control, .transfer = transfer},
    .transfer_timeout = transfer_timeout,
};
