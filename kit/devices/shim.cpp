// The FIFO shim controller and its channels.

#include "kit/devices/shim.h"

#include <algorithm>
#include <cstring>

#include "kit/devices/icu.h"
#include "kit/devices/platform.h"
#include "kit/kernel/heap.h"

namespace {

// Runs a FIFO controller and the transmit and receive channels carved from its memory pools. The
// controller maps its registers, makes the channel tables and attaches three interrupts; each
// channel then registers itself, takes its share of a pool and programs its registers from the
// fields in its structure. Those fields outlive an idle period, so waking writes them out again.
// The level and watermark interrupts turn a channel's source off before calling its callback, and
// a transfer turns the level source back on. The controller must be initialised before its
// channels.
constexpr uint64_t kBanks = 0x1100;
constexpr uint64_t kBankStride = 0x100;
// Every pair here is indexed by side(), so transmit must stay first.
constexpr Register32 kLevelDisable[2] = {{0x08}, {0x0c}};  // Transmit, receive.
constexpr Register32 kLevelEnable[2] = {{0x10}, {0x14}};
constexpr Register32 kLevelStatus[2] = {{0x18}, {0x1c}};
constexpr Register32 kOtherDisable[2] = {{0x48}, {0x4c}};
constexpr Register32 kUnavailable[2] = {{0x58}, {0x5c}};
constexpr Register32 kWatermarkDisable[2] = {{0x88}, {0x8c}};
constexpr Register32 kWatermarkEnable[2] = {{0x90}, {0x94}};
constexpr Register32 kWatermarkStatus[2] = {{0x98}, {0x9c}};
// Bits 0 to 16, one for each of 17 channels.
constexpr uint32_t kAllChannels = 0x1ffff;

constexpr Register32 kFormat{0x00};
constexpr Register32 kWatermark{0x04};
constexpr Register32 kPlace{0x08};
constexpr Register32 kThreshold{0x0c};
constexpr Register32 kEnable{0x10};
constexpr Register32 kCallbackEnable{0x14};
constexpr Register32 kLevel{0x1c};
// Added to the register offsets above for a receiving channel. The two data windows below count
// from the channel's plain base instead.
constexpr uint64_t kReceiveOffset = 0x800;
constexpr uint64_t kTransmitWindow = 0x1000;
constexpr uint64_t kReceiveWindow = 0x2000;

// The cast is unchecked: it holds because the controller's own method table leads here.
plx_shim_controller& controller(PLX_dev* d) {
    return *static_cast<plx_shim_controller*>(d);
}
plx_shim_channel& channel(PLX_dev* d) {
    return *static_cast<plx_shim_channel*>(d);
}

// Bank 2, for example, lies at 0x1100 + 2 * 0x100 = 0x1300.
RegisterBlock bank_registers(const plx_shim_controller& c, uint32_t bank) {
    return c.registers().Offset(kBanks + kBankStride * bank);
}

RegisterBlock channel_registers(const plx_shim_channel& ch) {
    return ch.registers().Offset(ch.transmits() ? 0 : kReceiveOffset);
}

uint32_t side(const plx_shim_channel& ch) {
    return ch.transmits() ? 0 : 1;
}

plx_icu& icu() {
    return static_cast<plx_icu&>(PLX_dev_wrapper_icu);
}

// Missing tables and empty slots are skipped, so channels may be registered in any order and with
// gaps.
void for_each_channel(plx_shim_controller& c, void (*f)(plx_shim_channel&)) {
    for (uint32_t i = 0; i < c.channel_count; ++i) {
        if (c.transmit && c.transmit[i])
            f(*c.transmit[i]);
        if (c.receive && c.receive[i])
            f(*c.receive[i]);
    }
}

// Enabling and disabling have separate registers, so one bit is written and the other channels
// need no read first. Channel 3 writes 0x8. The channel must already have its controller.
void set_level_interrupt(plx_shim_channel& ch, bool on) {
    const RegisterBlock bank = bank_registers(*ch.controller, ch.controller->bank);
    bank.Write(on ? kLevelEnable[side(ch)] : kLevelDisable[side(ch)], 1u << ch.index);
}

void set_watermark_interrupt(plx_shim_channel& ch, bool on) {
    const RegisterBlock bank = bank_registers(*ch.controller, ch.controller->bank);
    bank.Write(on ? kWatermarkEnable[side(ch)] : kWatermarkDisable[side(ch)], 1u << ch.index);
}

// Writes the whole setup from the channel's fields, both at first start and after an idle period.
// Anything that must survive idling therefore has to be kept in those fields.
void program(plx_shim_channel& ch) {
    const RegisterBlock regs = channel_registers(ch);
    // Elements 2 with mode 1 gives 0x21.
    regs.Write(kFormat, (ch.elements & 3) << 4 | ch.mode);
    regs.Write(kWatermark, ch.watermark_exponent << 8 | ch.watermark_mantissa);
    // Size and base are in words: 128 words at base 256 give 0x800100.
    regs.Write(kPlace, (ch.fifo_words & 0x3FFF) << 16 | ch.fifo_base_words);
    // Uses the current threshold rather than the initial one, so a changed threshold survives a
    // wake.
    regs.Write(kThreshold, ch.current_threshold);
    regs.Write(kEnable, 1);
    // The controller's reset turns all sources off, so the channels that have callbacks must turn
    // theirs on again here.
    if (ch.callback_b.function)
        set_watermark_interrupt(ch, true);
    if (ch.callback_a.function) {
        set_level_interrupt(ch, true);
        regs.Write(kCallbackEnable, 1);
    }
}

void call_hook(plx_shim_channel& ch) {
    if (ch.hook.function)
        ch.hook.function(ch.hook.argument);
}

// Only the enable register changes; the fields stay as they are for program() to use later.
void idle_channel(plx_shim_channel& ch) {
    channel_registers(ch).Write(kEnable, 0);
}

void wake_channel(plx_shim_channel& ch) {
    program(ch);
}

// Quietens the banks first, then opens the three interrupts, then programs the channels. In
// another order, a source left on from before could interrupt ahead of its channel's setup.
void reset(plx_shim_controller& c) {
    for (uint32_t bank = 0; bank < 32; ++bank) {
        // Bank 0 with additional_banks 0x6 covers banks 0, 1 and 2.
        if (bank != c.bank && !(c.additional_banks & (1u << bank)))
            continue;
        const RegisterBlock regs = bank_registers(c, bank);
        for (int s = 0; s < 2; ++s) {
            regs.Write(kLevelDisable[s], kAllChannels);
            regs.Write(kOtherDisable[s], kAllChannels);
            regs.Write(kWatermarkDisable[s], kAllChannels);
        }
    }
    for (PLX_interrupt_spec spec :
         {c.level_interrupt, c.watermark_interrupt, c.unavailable_interrupt})
        icu().set_enabled(spec, true);
    for_each_channel(c, wake_channel);
}

// Serves channels until both status registers read zero, so a channel that becomes ready again
// during the pass is caught without a new interrupt. Receive channels are served before transmit
// channels.
void level_interrupt(void* argument) {
    plx_shim_controller& c = *static_cast<plx_shim_controller*>(argument);
    const RegisterBlock bank = bank_registers(c, c.bank);
    for (;;) {
        const uint32_t receive = bank.Read(kLevelStatus[1]);
        const uint32_t transmit = bank.Read(kLevelStatus[0]);
        if (!receive && !transmit)
            return;
        for (auto [status, table] :
             {std::pair{receive, c.receive}, std::pair{transmit, c.transmit}})
            for (uint32_t i = 0; i < c.channel_count; ++i)
                if ((status & (1u << i)) && table[i]) {
                    // Must come before the callback: a transfer made inside the callback turns the
                    // source on again, and turning it off afterwards would undo that.
                    set_level_interrupt(*table[i], false);
                    if (table[i]->callback_a.function)
                        table[i]->callback_a.function(table[i]->callback_a.argument);
                }
    }
}

// Makes a single pass and turns each flagged channel's source off, so the callback comes once per
// arming. Setting callback B again, or reprogramming the channel, arms it anew.
void watermark_interrupt(void* argument) {
    plx_shim_controller& c = *static_cast<plx_shim_controller*>(argument);
    const RegisterBlock bank = bank_registers(c, c.bank);
    for (int s = 0; s < 2; ++s) {
        const uint32_t status = bank.Read(kWatermarkStatus[s]);
        plx_shim_channel** table = s == 0 ? c.transmit : c.receive;
        for (uint32_t i = 0; i < c.channel_count; ++i)
            if ((status & (1u << i)) && table[i]) {
                bank.Write(kWatermarkDisable[s], 1u << i);
                if (table[i]->callback_b.function)
                    table[i]->callback_b.function(table[i]->callback_b.argument);
            }
    }
}

// Ends in an abort that names the controller, the direction and the highest flagged channel. If
// both directions are flagged, transmit is the one reported.
void unavailable_interrupt(void* argument) {
    plx_shim_controller& c = *static_cast<plx_shim_controller*>(argument);
    const RegisterBlock bank = bank_registers(c, c.bank);
    const uint32_t transmit = bank.Read(kUnavailable[0]);
    const uint32_t receive = bank.Read(kUnavailable[1]);
    const uint32_t flagged = transmit ? transmit : receive;
    // Flags 0x12 have 27 leading zeros, which gives channel 4. Zero is handled apart because
    // __builtin_clz is undefined for it.
    const int highest = flagged ? 31 - __builtin_clz(flagged) : -1;
    PLX_abort("ShimUnavl:%d,%s,%d", c.index, transmit ? "tx" : receive ? "rx" : "unknown", highest);
}

PLX_status controller_control(PLX_dev* device, uint32_t code, PLX_dev_argument a,
                              PLX_dev_argument b) {
    plx_shim_controller& c = controller(device);
    switch (code) {
    case PLX_DEV_INIT: {
        // Mapping comes first because reset() below writes registers.
        if (PLX_status status = PLX_dev_map_registers(device))
            return status;
        // The tables must exist before the handlers are attached, since the handlers index them
        // without a check.
        c.transmit = PLX_new_array<plx_shim_channel*>(c.channel_count);
        c.receive = PLX_new_array<plx_shim_channel*>(c.channel_count);
        if (!c.transmit || !c.receive)
            return PLX_NO_MEMORY;
        icu().attach(c.level_interrupt, level_interrupt, &c);
        icu().attach(c.watermark_interrupt, watermark_interrupt, &c);
        icu().attach(c.unavailable_interrupt, unavailable_interrupt, &c);
        reset(c);
        return PLX_OK;
    }
    case PLX_DEV_IDLE:
        // The interrupts close before the channels stop, so no handler runs against a channel that
        // is shutting down.
        for (PLX_interrupt_spec spec :
             {c.level_interrupt, c.watermark_interrupt, c.unavailable_interrupt})
            icu().set_enabled(spec, false);
        for_each_channel(c, idle_channel);
        return PLX_OK;
    case PLX_DEV_WAKE:
        reset(c);
        return PLX_OK;
    default:
        return plx_dev_control_rest<PLX_dev_method_table>(device, code, a, b);
    }
}

// Registers the channel with its controller, encodes the watermark, takes FIFO memory and programs
// the hardware. The index and pool must lie within the controller's counts, and the threshold may
// not exceed the FIFO size.
PLX_status channel_init(plx_shim_channel& ch, plx_shim_controller* c) {
    if (!c || ch.threshold > ch.fifo_size)
        return PLX_BAD_ARGUMENT;
    if (PLX_status status = PLX_dev_map_registers(&ch))
        return status;
    if (ch.index >= c->channel_count)
        return PLX_BAD_ARGUMENT;
    // Needed before program(), which reaches the interrupt banks through this pointer.
    ch.controller = c;
    (ch.transmits() ? c->transmit : c->receive)[ch.index] = &ch;
    if (PLX_status status =
            plx_shim_encode_watermark(ch.watermark, &ch.watermark_exponent, &ch.watermark_mantissa))
        return status;
    if (ch.pool >= c->pool_count)
        return PLX_BAD_ARGUMENT;
    // Each pool is handed out from its top downwards, with separate pools for the two directions.
    // From a top of 4096, a FIFO of 512 bytes leaves 3584, so its base is word 896 and its length
    // 128 words.
    uint32_t& top = (ch.transmits() ? c->transmit_pools : c->receive_pools)[ch.pool];
    if (top < ch.fifo_size)
        return PLX_NO_MEMORY;
    top -= ch.fifo_size;
    ch.fifo_base_words = top / 4;
    ch.fifo_words = ch.fifo_size / 4;
    ch.current_threshold = ch.threshold;
    program(ch);
    return PLX_OK;
}

// Moves `n` bytes between a buffer and a data window, in the widest accesses that the buffer's
// alignment allows.
template <bool Write>
void move(const RegisterBlock& window, uint8_t* bytes, size_t n) {
    // The register offset never moves, as the window stands for the FIFO; only the buffer pointer
    // advances. Copying through a local value avoids typed access to a byte buffer.
    auto one = [&](unsigned width) {
        const Register32 r{0};
        if constexpr (Write) {
            uint32_t value = 0;
            std::memcpy(&value, bytes, width);
            window.Write(r, value);
        } else {
            const uint32_t value = window.Read(r);
            std::memcpy(bytes, &value, width);
        }
        bytes += width;
        n -= width;
    };
    // For 10 bytes at an address ending in 1, the pieces are 1, 2 and 4 bytes, then 2 and 1 for
    // the tail.
    if (n && (reinterpret_cast<uintptr_t>(bytes) & 1))
        one(1);
    // Testing bit 1 is enough, because the step above has already dealt with an odd address.
    if (n >= 2 && (reinterpret_cast<uintptr_t>(bytes) & 2))
        one(2);
    while (n >= 4)
        one(4);
    if (n >= 2)
        one(2);
    if (n)
        one(1);
}

// Without a callback the source is turned off, as nobody would answer it.
void rearm_level(plx_shim_channel& ch) {
    set_level_interrupt(ch, ch.callback_a.function != nullptr);
}

// Moves what it can without waiting and reports the amount through count, which may be less than
// asked or zero. The direction must suit the channel; otherwise it fails and leaves count alone.
PLX_status channel_transfer(PLX_dev* device, uint32_t direction, void* buffer, size_t* count) {
    plx_shim_channel& ch = channel(device);
    if (!count || !ch.controller)
        return PLX_BAD_ARGUMENT;
    const RegisterBlock regs = channel_registers(ch);
    const size_t level = regs.Read(kLevel) & 0xFFFF;
    // With a level of 48 and 64 bytes asked, 48 are moved.
    const size_t n = std::min(level, *count);
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (direction == PLX_XFER_DEV_TO_MEM && !ch.transmits()) {
        move<false>(ch.registers().Offset(kReceiveWindow), bytes, n);
    } else if (direction == PLX_XFER_MEM_TO_DEV && ch.transmits()) {
        move<true>(ch.registers().Offset(kTransmitWindow), bytes, n);
    } else if (direction == PLX_XFER_FILL && ch.transmits()) {
        // A fill reads just the first byte of the buffer and repeats it. Ten bytes go out as 4, 4
        // and 2.
        uint8_t fill[4] = {bytes[0], bytes[0], bytes[0], bytes[0]};
        const RegisterBlock window = ch.registers().Offset(kTransmitWindow);
        size_t left = n;
        for (; left >= 4; left -= 4)
            move<true>(window, fill, 4);
        if (left)
            move<true>(window, fill, left);
    } else {
        return PLX_BAD_ARGUMENT;
    }
    *count = n;
    // Comes after the move, since arming earlier could raise the interrupt for the very data being
    // moved.
    rearm_level(ch);
    return PLX_OK;
}

PLX_status channel_control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_shim_channel& ch = channel(device);
    switch (code) {
    case PLX_DEV_INIT:
        return channel_init(ch, a.as<plx_shim_controller*>());
    case PLX_DEV_RESET:
        // A channel with no hook cannot be reset this way and is left untouched.
        if (!ch.hook.function)
            return PLX_NOT_APPLICABLE;
        // The channel is disabled while the hook runs its two calls, then enabled again. Callback
        // A is dropped, so its owner must set it anew.
        idle_channel(ch);
        call_hook(ch);
        call_hook(ch);
        channel_registers(ch).Write(kEnable, 1);
        set_level_interrupt(ch, false);
        ch.callback_a = {};
        return PLX_OK;
    case PLX_DEV_IDLE:
        idle_channel(ch);
        return PLX_OK;
    case PLX_DEV_WAKE:
        program(ch);
        return PLX_OK;
    case PLX_SHIM_SET_CALLBACK_A:
        if (!a.value)
            return PLX_BAD_ARGUMENT;
        // Stored before the source is turned on, because the interrupt may fire at once. Clearing
        // goes the other way round: source off first, then the pair.
        ch.callback_a = {a.as<void (*)(void*)>(), b.as<void*>()};
        set_level_interrupt(ch, true);
        channel_registers(ch).Write(kCallbackEnable, 1);
        return PLX_OK;
    case PLX_SHIM_CLEAR_CALLBACK_A:
        set_level_interrupt(ch, false);
        channel_registers(ch).Write(kCallbackEnable, 0);
        ch.callback_a = {};
        if (ch.hook.function) {
            call_hook(ch);
            call_hook(ch);
        }
        return PLX_OK;
    case PLX_SHIM_SET_CALLBACK_B:
        ch.callback_b = {a.as<void (*)(void*)>(), b.as<void*>()};
        // Calling this again with the same function is also the way to arm the watermark for
        // another round.
        set_watermark_interrupt(ch, true);
        return PLX_OK;
    case PLX_SHIM_CLEAR_CALLBACK_B:
        set_watermark_interrupt(ch, false);
        ch.callback_b = {};
        return PLX_OK;
    case PLX_SHIM_SET_THRESHOLD: {
        if (a.value > ch.fifo_size)
            return PLX_BAD_ARGUMENT;
        const RegisterBlock regs = channel_registers(ch);
        // The callback enable is held at zero while the threshold changes, then its earlier value
        // returns, so a disabled one stays disabled.
        const uint32_t enabled = regs.Read(kCallbackEnable);
        regs.Write(kCallbackEnable, 0);
        ch.current_threshold = a.as<uint32_t>();
        regs.Write(kThreshold, ch.current_threshold);
        regs.Write(kCallbackEnable, enabled);
        return PLX_OK;
    }
    case PLX_SHIM_GET_FIFO_LEVEL:
        // A null pointer is accepted and simply gets no answer.
        if (a.value)
            *a.as<uint32_t*>() = channel_registers(ch).Read(kLevel) & 0xFFFF;
        return PLX_OK;
    default:
        return plx_dev_control_rest<PLX_dev_method_table>(device, code, a, b);
    }
}

}  // namespace

// Divides by 4 while the value is too large and divides evenly. 64 becomes 16, then 4, giving
// mantissa 4 and exponent 2. 18 is refused because it is not a multiple of 4, and the largest
// value that fits is 15 * 64 = 960. The outputs are untouched on failure.
PLX_status plx_shim_encode_watermark(uint32_t value, uint32_t* exponent, uint32_t* mantissa) {
    uint32_t e = 0;
    while (value >= 16 && (value & 3) == 0 && e <= 3) {
        value >>= 2;
        ++e;
    }
    // The loop may take a fourth step, as 1024 does on its way to 4, and the exponent test refuses
    // that.
    if (value >= 16 || e > 3)
        return PLX_BAD_ARGUMENT;
    *exponent = e;
    *mantissa = value;
    return PLX_OK;
}

PLX_METHOD_TABLE PLX_dev_method_table plx_dev_shim_controller_methods{.control =
                                                                          controller_control};
PLX_METHOD_TABLE PLX_dev_method_table plx_dev_shim_channel_methods{.control = channel_control,
                                                                   .transfer = channel_transfer};
