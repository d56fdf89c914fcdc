// The serial port.

#include "kit/devices/uart.h"

#include "kit/devices/icu.h"
#include "kit/devices/timebase.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/semaphore.h"

namespace {

constexpr Register32 kLine{0x00};
constexpr uint32_t kWordLength = 3;
constexpr uint32_t kTwoStopBits = 1u << 2;
constexpr uint32_t kLineOption = 1u << 8;
constexpr Register32 kControl{0x04};
constexpr Field kReceiveMode{0, 2};
constexpr Field kTransmitMode{2, 2};
constexpr uint32_t kSendBreak = 1u << 4;
constexpr uint32_t kLoopBack = 1u << 5;
constexpr uint32_t kOption = 1u << 10;
constexpr uint32_t kTimeoutEvents = 0xA80;
constexpr uint32_t kEnableCause4 = 1u << 12;
constexpr uint32_t kEnableCause5 = 1u << 13;
constexpr uint32_t kEnableErrors = 1u << 14;
constexpr uint32_t kControl21 = 1u << 21;
constexpr uint32_t kSoftwareReset = 1u << 20;
constexpr Register32 kFifoControl{0x08};
constexpr uint32_t kFifoOn = 1;
constexpr uint32_t kFifoResets = 7;
constexpr Field kReceiveTrigger{4, 2};
constexpr Field kTransmitTrigger{6, 2};
constexpr Field kThirdTrigger{8, 2};
constexpr Register32 kModem{0x0C};
constexpr uint32_t kRequestToSend = 1;
constexpr uint32_t kAutoFlow = 1u << 4;
constexpr Register32 kStatus{0x10};
constexpr uint32_t kReceiveReady = 1;
constexpr uint32_t kTransmitBufferEmpty = 2;
constexpr uint32_t kTransmitterEmpty = 4;
constexpr uint32_t kCauses = 0x78;
constexpr Register32 kErrors{0x14};
constexpr Register32 kFifoStatus{0x18};
constexpr Field kReceiveCount{0, 4};
constexpr Field kTransmitCount{4, 4};
constexpr uint32_t kReceiveFull = 1u << 8;
constexpr uint32_t kTransmitFull = 1u << 9;
constexpr Register32 kTransmit{0x20};
constexpr Register32 kReceive{0x24};
constexpr Register32 kDivisor{0x28};
constexpr Register32 kFraction1{0x34};
constexpr Register32 kFraction2{0x38};
constexpr Register32 kExtraStatus{0x3C};
constexpr uint64_t kBlockSize = 64;
constexpr uint16_t kDefaultOversampling = 13;
constexpr uint32_t kFastRate = 1250000;
constexpr uint32_t kFastFraction = 209100;

// Save order; restore writes the divisor and fractions first and the control last.
constexpr Register32 kSaved[7] = {kLine,    kControl,   kFifoControl, kModem,
                                  kDivisor, kFraction1, kFraction2};

plx_dev_uart& self(PLX_dev* device) {
    return *static_cast<plx_dev_uart*>(device);
}

plx_icu& icu_of(plx_dev_uart& u) {
    return *static_cast<plx_icu*>(u.controller ? u.controller : &PLX_dev_wrapper_icu);
}

bool fifo_on(const RegisterBlock& regs) {
    return regs.Read(kFifoControl) & kFifoOn;
}

bool put_byte(const RegisterBlock& regs, uint8_t byte, bool block) {
    if (fifo_on(regs)) {
        while (regs.Read(kFifoStatus) & kTransmitFull)
            if (!block)
                return false;
    } else {
        while (!(regs.Read(kStatus) & kTransmitBufferEmpty)) {
        }
    }
    regs.Write(kTransmit, byte);
    return true;
}

bool get_byte(const RegisterBlock& regs, uint8_t* byte) {
    if (fifo_on(regs)) {
        const uint32_t status = regs.Read(kFifoStatus);
        if (!(status & kReceiveFull) && !kReceiveCount.Get(status))
            return false;
    } else if (!(regs.Read(kStatus) & kReceiveReady)) {
        return false;
    }
    *byte = regs.Read(kReceive) & 0xFF;
    return true;
}

PLX_status transfer(PLX_dev* device, uint32_t flags, void* buffer, size_t* count) {
    const RegisterBlock regs = device->registers();
    if (!(flags & (PLX_UART_READ | PLX_UART_WRITE | PLX_UART_REPEAT)) || !count)
        return PLX_BAD_ARGUMENT;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const bool block = flags & PLX_UART_BLOCK;
    size_t moved = 0;
    if (flags & PLX_UART_READ) {
        while (moved < *count && get_byte(regs, bytes + moved))
            ++moved;
    } else {
        while (moved < *count &&
               put_byte(regs, flags & PLX_UART_REPEAT ? bytes[0] : bytes[moved], block))
            ++moved;
    }
    *count = moved;
    return PLX_OK;
}

void interrupt(void* argument) {
    plx_dev_uart& u = *static_cast<plx_dev_uart*>(argument);
    const RegisterBlock regs = u.registers();
    const uint32_t causes = regs.Read(kStatus) & (kCauses | (1u << 6));
    regs.Write(kStatus, causes);
    if (causes & (1u << 6)) {
        const uint32_t errors = regs.Read(kErrors);
        if ((errors & 8) && u.line_break.function)
            u.line_break.function(u.line_break.argument, 8);
        for (uint32_t bit : {1u, 2u, 4u})
            if ((errors & bit) && u.error.function)
                u.error.function(u.error.argument, bit);
    }
    if ((causes & (1u << 5)) && u.cause5.function)
        u.cause5.function(u.cause5.argument, 5);
    if ((causes & (1u << 4)) && u.cause4.function)
        u.cause4.function(u.cause4.argument, 4);
    if (causes & (1u << 3)) {
        if (u.cause3.function)
            u.cause3.function(u.cause3.argument, 3);
        regs.Clear(kControl, kTimeoutEvents);
        regs.Set(kControl, kTimeoutEvents);
    }
}

void start(plx_dev_uart& u) {
    const RegisterBlock regs = u.registers();
    if (u.interrupt) {
        icu_of(u).attach(u.interrupt, interrupt, &u);
        icu_of(u).set_enabled(u.interrupt, true);
    }
    if (!u.oversampling)
        u.oversampling = kDefaultOversampling;
    if (!u.saved)
        u.saved = PLX_new_array<uint32_t>(7);
    regs.Modify(kLine, Field{0, 2}, kWordLength);
    if (u.option)
        regs.Set(kControl, kOption);
    regs.Set(kFifoControl, kFifoResets);
    regs.Modify(kControl, kTransmitMode, 1);
    regs.Clear(kModem, kRequestToSend | kAutoFlow);
}

// Changes a callback with the line off, and the enable bits that go with it.
void set_callback(plx_dev_uart& u, plx_uart_callback& slot, PLX_dev_argument a, PLX_dev_argument b,
                  uint32_t enable) {
    if (u.interrupt)
        icu_of(u).set_enabled(u.interrupt, false);
    slot = {a.as<PLX_uart_callback>(), b.as<void*>()};
    if (enable) {
        if (slot.function)
            u.registers().Set(kControl, enable);
        else
            u.registers().Clear(kControl, enable);
    }
    if (u.interrupt)
        icu_of(u).set_enabled(u.interrupt, true);
}

void set_error_enable(plx_dev_uart& u) {
    if (u.line_break.function || u.error.function)
        u.registers().Set(kControl, kEnableErrors);
    else
        u.registers().Clear(kControl, kEnableErrors);
}

PLX_status set_trigger(const RegisterBlock& regs, Field field, uint64_t level,
                       std::initializer_list<uint64_t> allowed, uint64_t base,
                       PLX_dev_argument out) {
    uint32_t code = 0;
    bool found = false;
    for (uint64_t value : allowed) {
        if (value == level) {
            found = true;
            break;
        }
        ++code;
    }
    if (!found)
        return PLX_BAD_ARGUMENT;
    const uint32_t previous = regs.Read(kFifoControl, field);
    if (out.value)
        *out.as<uint32_t*>() = static_cast<uint32_t>(previous * 4 + base);
    regs.Modify(kFifoControl, field, code);
    return PLX_OK;
}

PLX_status set_baud(PLX_dev* device, uint32_t rate) {
    plx_dev_uart& u = self(device);
    if (!rate)
        return PLX_BAD_ARGUMENT;
    const plx_uart_baud baud = plx_uart_compute_baud(rate, u.clock, u.oversampling);
    const RegisterBlock regs = u.registers();
    regs.Write(kFraction1, baud.fraction);
    regs.Write(kFraction2, baud.fraction);
    regs.Write(kDivisor, baud.divisor);
    return PLX_OK;
}

void semaphore_callback(void* semaphore, uint32_t) {
    PLX_semaphore_signal(static_cast<PLX_semaphore*>(semaphore));
}

PLX_status drain(plx_dev_uart& u, int64_t timeout_us) {
    const RegisterBlock regs = u.registers();
    const uint64_t start = PLX_timebase_get_time();
    auto left = [&] {
        const int64_t spent = static_cast<int64_t>(PLX_timebase_get_time() - start);
        return timeout_us - spent;
    };
    if (fifo_on(regs) && u.interrupt) {
        PLX_semaphore done;
        PLX_semaphore_init(&done);
        const plx_uart_callback saved = u.cause5;
        const uint32_t trigger = regs.Read(kFifoControl, kTransmitTrigger);
        set_callback(u, u.cause5, semaphore_callback, &done, kEnableCause5);
        regs.Modify(kFifoControl, kTransmitTrigger, 0);
        const PLX_status waited = regs.Read(kFifoStatus, kTransmitCount)
                                      ? PLX_semaphore_wait_timeout(&done, left())
                                      : PLX_OK;
        regs.Modify(kFifoControl, kTransmitTrigger, trigger);
        set_callback(u, u.cause5, saved.function, saved.argument, kEnableCause5);
        PLX_semaphore_destroy(&done);
        if (waited == PLX_TIMED_OUT)
            return PLX_TIMED_OUT;
    }
    while (!(regs.Read(kStatus) & kTransmitterEmpty))
        if (left() <= 0)
            return PLX_TIMED_OUT;
    return PLX_OK;
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_uart& u = self(device);
    const RegisterBlock regs = u.registers();
    switch (code) {
    case PLX_DEV_INIT:
        PLX_dev_configure_mmio(device, u.mmio.base, kBlockSize);
        if (PLX_status status = PLX_dev_map_registers(device))
            return status;
        start(u);
        return PLX_OK;
    case PLX_DEV_STOP:
        if (u.interrupt) {
            icu_of(u).set_enabled(u.interrupt, false);
            icu_of(u).attach(u.interrupt, nullptr, nullptr);
        }
        PLX_free(u.saved);
        u.saved = nullptr;
        return PLX_OK;
    case PLX_DEV_RESET:
        if (PLX_status status = PLX_dev_map_registers(device))
            return status;
        regs.Set(kControl, kSoftwareReset);
        while (regs.Read(kControl) & kSoftwareReset)
            plx_dev_spin_delay(10);
        start(u);
        return PLX_OK;
    case PLX_DEV_IDLE:
        if (u.saved)
            for (int i = 0; i < 7; ++i)
                u.saved[i] = regs.Read(kSaved[i]);
        regs.Set(kFifoControl, 4);  // Transmit FIFO reset.
        regs.Modify(kControl, kReceiveMode, 0);
        while (regs.Read(kFifoStatus, kTransmitCount) ||
               !(regs.Read(kStatus) & kTransmitterEmpty)) {
        }
        regs.Modify(kControl, kTransmitMode, 0);
        regs.Clear(kControl, 0xFu << 11);  // The timeout event and the interrupt enables.
        return PLX_OK;
    case PLX_DEV_WAKE:
        if (u.saved) {
            for (int i : {4, 5, 6, 0, 2, 3, 1})
                regs.Write(kSaved[i], u.saved[i]);
        }
        return PLX_OK;
    case PLX_UART_STATUS:
        if (b.value)
            *b.as<uint32_t*>() = regs.Read(kExtraStatus);
        return PLX_OK;
    case PLX_UART_SET_BAUD:
        return set_baud(device, a.as<uint32_t>());
    case PLX_UART_CAUSE4_CALLBACK:
        set_callback(u, u.cause4, a, b, kEnableCause4);
        return PLX_OK;
    case PLX_UART_CAUSE5_CALLBACK:
        set_callback(u, u.cause5, a, b, kEnableCause5);
        return PLX_OK;
    case PLX_UART_RECEIVE:
        regs.Modify(kControl, kReceiveMode, a.value ? 1 : 0);
        return PLX_OK;
    case PLX_UART_TRANSMIT:
        regs.Modify(kControl, kTransmitMode, a.value ? 1 : 0);
        return PLX_OK;
    case PLX_UART_STOP_BITS:
        a.value == 2 ? regs.Set(kLine, kTwoStopBits) : regs.Clear(kLine, kTwoStopBits);
        return PLX_OK;
    case PLX_UART_BREAK:
        a.value ? regs.Set(kControl, kSendBreak) : regs.Clear(kControl, kSendBreak);
        return PLX_OK;
    case PLX_UART_RECEIVE_SETUP:
    case PLX_UART_TRANSMIT_SETUP: {
        const bool receive = code == PLX_UART_RECEIVE_SETUP;
        const unsigned shift = receive ? 4 : 6;
        regs.Modify(kFifoControl, receive ? kReceiveTrigger : kTransmitTrigger,
                    static_cast<uint32_t>((a.value >> shift) & 3));
        regs.Modify(kControl, receive ? kReceiveMode : kTransmitMode, a.value & 1 ? 3 : 0);
        a.value & 2 ? regs.Set(kControl, kControl21) : regs.Clear(kControl, kControl21);
        return PLX_OK;
    }
    case PLX_UART_LOOP_BACK:
        a.value ? regs.Set(kControl, kLoopBack) : regs.Clear(kControl, kLoopBack);
        return PLX_OK;
    case PLX_UART_LINE_OPTION:
        a.value ? regs.Set(kLine, kLineOption) : regs.Clear(kLine, kLineOption);
        return PLX_OK;
    case PLX_UART_BREAK_CALLBACK:
        set_callback(u, u.line_break, a, b, 0);
        set_error_enable(u);
        return PLX_OK;
    case PLX_UART_ERROR_CALLBACK:
        set_callback(u, u.error, a, b, 0);
        set_error_enable(u);
        return PLX_OK;
    case PLX_UART_CAUSE3_CALLBACK:
        set_callback(u, u.cause3, a, b, kTimeoutEvents);
        return PLX_OK;
    case PLX_UART_TRANSMIT_TRIGGER:
        return set_trigger(regs, kTransmitTrigger, a.value, {0, 4, 8, 12}, 0, b);
    case PLX_UART_RECEIVE_TRIGGER:
        return set_trigger(regs, kReceiveTrigger, a.value, {4, 8, 12, 16}, 4, b);
    case PLX_UART_THIRD_TRIGGER:
        return set_trigger(regs, kThirdTrigger, a.value, {4, 8, 12, 16}, 4, b);
    case PLX_UART_DRAIN:
        return drain(u, b.value ? *b.as<int64_t*>() : 0);
    case PLX_UART_FIFO:
        a.value ? regs.Set(kFifoControl, kFifoResets) : regs.Clear(kFifoControl, kFifoOn);
        return PLX_OK;
    case PLX_UART_FLOW_CONTROL:
        a.value ? regs.Set(kModem, kAutoFlow) : regs.Clear(kModem, kAutoFlow | kRequestToSend);
        return PLX_OK;
    case PLX_UART_REQUEST_TO_SEND:
        if (regs.Read(kModem) & kAutoFlow)
            return PLX_BUSY;
        regs.Write(kModem, a.value != 0);
        return PLX_OK;
    case PLX_UART_RECEIVE_LEVEL: {
        const uint32_t status = regs.Read(kFifoStatus);
        if (b.value)
            *b.as<uint32_t*>() = static_cast<uint32_t>(kReceiveCount.Get(status)) |
                                 (status & kReceiveFull ? 0x10 : 0);
        return PLX_OK;
    }
    case PLX_UART_TRANSMIT_LEVEL: {
        const uint32_t status = regs.Read(kFifoStatus);
        if (b.value)
            *b.as<uint32_t*>() = static_cast<uint32_t>(kTransmitCount.Get(status)) |
                                 (status & kTransmitFull ? 0x10 : 0);
        return PLX_OK;
    }
    default:
        return plx_dev_control_rest<plx_uart_methods>(device, code, a, b);
    }
}

}  // namespace

plx_uart_baud plx_uart_compute_baud(uint32_t rate, uint32_t clock, uint32_t oversampling) {
    if (!oversampling)
        oversampling = kDefaultOversampling;
    const bool fast = rate == kFastRate && oversampling == kDefaultOversampling;
    const uint64_t s = fast ? 10 : rate > 999999 ? 4 : oversampling;
    const uint64_t c = clock, r = rate;
    uint64_t d = s * r > c ? 1 : c / (s * r);
    if (d == 0)
        d = 1;
    // The nearer of the two rates that the divisors on either side give.
    const uint64_t above = c / (d * s), below = c / ((d + 1) * s);
    const bool next_is_nearer = above >= r && r >= below && r - below < above - r;
    const uint64_t chosen = next_is_nearer ? d + 1 : d;
    return {.divisor = static_cast<uint32_t>((chosen - 1) | (16 - s) << 16),
            .fraction = fast ? kFastFraction : 0};
}

PLX_METHOD_TABLE plx_uart_methods PLX_dev_samsunguart_dispatch{
    .common = {.control = control, .transfer = transfer},
    .set_baud = set_baud,
};

plx_dev_uart PLX_dev_samsunguart_0{{&PLX_dev_samsunguart_dispatch.common}};
