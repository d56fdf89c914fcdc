// The SCM bus sequencer: channel set-up, registers, receive rings, interrupts, recovery after a
// bus error and the crash-log section.

#include "kit/devices/scm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit/devices/domainctl.h"
#include "kit/devices/icu.h"
#include "kit/devices/platform.h"
#include "kit/devices/smbus.h"
#include "kit/devices/timebase.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/crashlog.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/heap.h"

namespace {

constexpr Register32 kGlobalControl{0x000};
constexpr uint32_t kEnable = 1u << 0;
constexpr uint32_t kIdle = 1u << 4;
constexpr uint32_t kResetRequest = 1u << 8;
constexpr uint32_t kHalt = (1u << 24) | (1u << 28);
constexpr uint32_t kControlBit29 = 1u << 29;
constexpr Register32 kChipSelects{0x004};
constexpr Register32 kGlobalConfiguration{0x008};
constexpr Register32 kErrorInformation{0x00c};
constexpr Register32 kEventBStatus{0x014};
constexpr Register32 kEventAStatus{0x018};
constexpr Register32 kCurrentChannel{0x020};
constexpr uint32_t kCurrentValid = 1u << 31;
constexpr Field kCurrentNumber{0, 4};

// Channel registers, from the channel's block.
constexpr Register32 kControl{0x00};
constexpr uint32_t kRun = 1u << 0;
constexpr uint32_t kChannelIdle = 1u << 1;
constexpr uint32_t kTriggered = 1u << 2;
constexpr uint32_t kSinglePending = 1u << 4;
constexpr uint32_t kSourceB = 1u << 6;
constexpr uint32_t kSourceA = 1u << 8;
constexpr uint32_t kOverflow = 1u << 10;
constexpr uint32_t kFull = 1u << 11;
constexpr Field kValue{16, 8};
constexpr Register32 kSelect{0x04};
constexpr Register32 kTiming{0x08};
constexpr Register32 kConfiguration{0x0c};
constexpr uint32_t kTriggerFlag = 1u << 3;
constexpr uint32_t kRecovered = 1u << 5;
constexpr Field kTriggerSource{24, 4};
constexpr uint32_t kExtraWord = 1u << 28;
constexpr uint32_t kTriggerPolarity = 1u << 30;
constexpr uint32_t kTriggerEnable = 1u << 31;
constexpr Register32 kConfiguration2{0x10};
constexpr uint32_t kRestartPhase = 1u << 29;
constexpr Register32 kLastRun{0x14};
constexpr Register32 kPeriod{0x1c};
constexpr uint32_t kPeriodEnable = 1u << 31;
constexpr uint32_t kPeriodLimit = 1u << 30;
constexpr Register32 kDescriptor{0x20};
constexpr Register32 kProgram{0x28};
constexpr Register32 kProgramLength{0x30};
constexpr uint32_t kProgramFlag = 1u << 20;
constexpr Register32 kRing{0x34};
constexpr Register32 kElements{0x3c};
constexpr uint32_t kRestartReceive = 1u << 20;
constexpr Register32 kWritePointer{0x40};
constexpr Register32 kReadPointer{0x48};
constexpr Register32 kRingSize{0x50};
constexpr Register32 kExtra{0x54};

constexpr uint64_t kGlobalDump = 0x30;
constexpr uint64_t kChannelDump = 0x70;
constexpr uint64_t kDefaultTimeoutUs = 10000;
constexpr uint32_t kSectionVersion = 257;
constexpr uint32_t kI2cTiming = 0x10001;

// The 64-bit values lie in pairs of 32-bit registers, low word first, not all of them 8-byte
// aligned: each half is its own access.
uint64_t read64(const RegisterBlock& regs, Register32 low) {
    const uint64_t lo = regs.Read(low);
    return uint64_t{regs.Read(Register32{low.offset + 4})} << 32 | lo;
}
// Writes the low half at the given offset and the high half four bytes on, so the ring address
// goes to 0x34 and 0x38.
void write64(const RegisterBlock& regs, Register32 low, uint64_t value) {
    regs.Write(low, static_cast<uint32_t>(value));
    regs.Write(Register32{low.offset + 4}, static_cast<uint32_t>(value >> 32));
}

plx_dev_scm& self(PLX_dev* device) {
    return *static_cast<plx_dev_scm*>(device);
}

// Channel blocks start at 0x100 and lie 0x80 apart, so channel 3 is at 0x280. The number is not
// checked here; callers pass one below channel_count.
RegisterBlock channel_registers(const plx_dev_scm& scm, uint32_t c) {
    return scm.registers().Offset(0x100 + 0x80 * c);
}

// One write makes both changes take effect together. A bit named in both masks ends up set.
void modify(const RegisterBlock& regs, Register32 r, uint32_t clear, uint32_t set) {
    regs.Write(r, (regs.Read(r) & ~clear) | set);
}

// The status is dropped, so the result stays 0 when the translation stores no address.
uint64_t physical_of(const void* pointer) {
    uint64_t physical = 0;
    PLX_vm_virt_to_phys(pointer, &physical);
    return physical;
}

// Gives null for a number out of range, before the channel table exists and for a channel that was
// never configured. The method slots use it as their argument check.
plx_scm_channel* channel_of(plx_dev_scm& scm, uint32_t c) {
    return c < scm.channel_count && scm.channels ? scm.channels[c] : nullptr;
}

PLX_dev* interrupt_controller() {
    return &PLX_dev_wrapper_icu;
}
plx_icu& icu() {
    return *static_cast<plx_icu*>(interrupt_controller());
}

// Time is measured by unsigned subtraction, which stays right if the counter wraps. The limit is
// in ticks, because initialise converts the field from microseconds. A channel that stays busy
// longer ends in an abort.
void wait_idle(plx_dev_scm& scm, uint32_t c) {
    const RegisterBlock regs = channel_registers(scm, c);
    const uint64_t start = PLX_timebase_get_ticks();
    while (!(regs.Read(kControl) & kChannelIdle))
        if (PLX_timebase_get_ticks() - start > scm.timeout)
            PLX_abort("SCMto:%u", c);
}

// Pulses the reset request and then puts the global control register back as it was, so a
// sequencer that was enabled comes back enabled. With keep_bus the bus device is left alone, which
// the bus-error path needs because it resets the bus itself at a later step.
void reset(plx_dev_scm& scm, bool keep_bus) {
    const RegisterBlock regs = scm.registers();
    const uint32_t saved = regs.Read(kGlobalControl);
    modify(regs, kGlobalControl, kEnable, kResetRequest);
    // Waits until the request reads back as set and the enable bit as clear, so the delay below
    // starts only once both have taken effect.
    while ((regs.Read(kGlobalControl) & (kResetRequest | kEnable)) != kResetRequest) {
    }
    plx_dev_spin_delay(1);
    modify(regs, kGlobalControl, kResetRequest | kEnable, 0);
    plx_dev_spin_delay(1);
    if (!keep_bus && scm.bus)
        PLX_dev_control(scm.bus, PLX_DEV_RESET);
    // The reset bit is masked out in case it was already set when the register was saved.
    regs.Write(kGlobalControl, saved & ~kResetRequest);
}

void set_enabled(plx_dev_scm& scm, bool on) {
    const RegisterBlock regs = scm.registers();
    if (on) {
        regs.Set(kGlobalControl, kEnable);
        return;
    }
    // Disabling returns only after the sequencer reports idle, so callers may cut power or inspect
    // registers next. There is no time limit on this wait.
    regs.Clear(kGlobalControl, kEnable);
    while (!(regs.Read(kGlobalControl) & kIdle)) {
    }
}

// Brings up the power domain, then the bus, and only then touches the sequencer's own registers.
// The reset also resets the bus, so the bus-error callback is registered after it, and the
// sequencer is enabled last, when the rest is in place.
void power_up(plx_dev_scm& scm) {
    if (scm.domains)
        PLX_domain_call(scm.domains, PLX_DOMAIN_SET_STATE, scm.domain, 2);
    if (scm.bus)
        PLX_dev_control(scm.bus, PLX_DEV_WAKE);
    const RegisterBlock regs = scm.registers();
    regs.Write(kGlobalConfiguration, scm.global_configuration);
    if (scm.control_flags & 1)
        regs.Set(kGlobalControl, kControlBit29);
    reset(scm, false);
    if (scm.mode == PLX_SCM_I2C && scm.bus)
        PLX_dev_control(scm.bus, PLX_SMBUS_SET_CALLBACK, plx_scm_bus_error, &scm);
    set_enabled(scm, true);
}

// The reverse of power_up: the sequencer must be idle before its bus is idled, and the domain goes
// off last because the steps before it still use the hardware.
void power_down(plx_dev_scm& scm) {
    set_enabled(scm, false);
    if (scm.bus)
        PLX_dev_control(scm.bus, PLX_DEV_IDLE);
    if (scm.domains)
        PLX_domain_call(scm.domains, PLX_DOMAIN_SET_STATE, scm.domain, 0);
}

// The read pointer, or its snapshot while a bus error keeps the channel frozen.
PLX_status update_read_pointer(plx_dev_scm& scm, uint32_t c, plx_scm_channel& ch) {
    const uint64_t address = physical_of(ch.ring + ch.read_index);
    const RegisterBlock regs = channel_registers(scm, c);
    // Consuming still works on a frozen channel: the new position is kept in the snapshot, and the
    // hardware register is left alone.
    if (ch.flags & plx_scm_channel::kFrozen)
        ch.read_snapshot = address;
    else
        write64(regs, kReadPointer, address);
    // Overflow is reported through a distinct success status. The pointer has already been moved
    // by then, so the caller must not repeat the call.
    if (regs.Read(kControl) & kOverflow) {
        regs.Clear(kControl, kSinglePending);
        return PLX_OK_WITH_OVERFLOW;
    }
    return PLX_OK;
}

void reset_receive(plx_dev_scm& scm, uint32_t c, plx_scm_channel& ch) {
    const RegisterBlock regs = channel_registers(scm, c);
    ch.write_snapshot = ch.read_snapshot = 0;
    regs.Write(kRingSize, ch.ring_size);
    // The read index names the last word consumed, not the next one to read. An empty ring
    // therefore starts at its final word: with 64 words the index is 63, and the first word to
    // read is 0.
    ch.read_index = ch.ring_size - 1;
    update_read_pointer(scm, c, ch);
    regs.Write(kElements, ch.elements_per_sample | kRestartReceive);
    // The restart bit is set together with the element count, and the code waits for the hardware
    // to clear it before anything relies on the new pointers.
    while (regs.Read(kElements) & kRestartReceive) {
    }
}

// Frees a buffer only if the channel owns it, but drops the pointer in both cases. It must run
// before the external flag is set for a new buffer, as until then the flag describes the old one.
void free_owned(plx_scm_channel& ch, bool program, bool ring) {
    if (program && ch.program && !ch.program_external)
        PLX_free(ch.program);
    if (program)
        ch.program = nullptr;
    if (ring && ch.ring && !ch.ring_external)
        PLX_free(ch.ring);
    if (ring)
        ch.ring = nullptr;
}

// Method slots.

PLX_status set_program(PLX_dev* device, uint32_t c, uint64_t physical, uint32_t words,
                       uint32_t flag, uint32_t option) {
    plx_dev_scm& scm = self(device);
    plx_scm_channel* ch = channel_of(scm, c);
    if (!ch)
        return PLX_BAD_ARGUMENT;
    if (option & 1)
        return PLX_NOT_APPLICABLE;
    const RegisterBlock regs = channel_registers(scm, c);
    // A running channel is stopped and waited for first, so the sequencer is not fetching from the
    // old program when it is freed or replaced. The channel is started again at the end only if it
    // was running before.
    const bool running = regs.Read(kControl) & kRun;
    if (running) {
        regs.Clear(kControl, kRun | kSinglePending | kOverflow);
        wait_idle(scm, c);
    }
    free_owned(*ch, true, false);
    ch->program = physical ? PLX_vm_pointer<uint32_t>(physical) : nullptr;
    // The caller keeps ownership of the program memory and must keep it valid for as long as the
    // channel may run it.
    ch->program_external = true;
    write64(regs, kProgram, physical);
    regs.Write(kProgramLength, words | (flag ? kProgramFlag : 0));
    ch->flags |= plx_scm_channel::kProgramSet;
    if (running)
        regs.Set(kControl, kRun);
    return PLX_OK;
}

// Gives the channel a receive ring that the caller owns and restarts reception into it. The
// channel must be configured first: that creates it and settles whether samples carry a timestamp,
// which changes the size computed here.
PLX_status set_ring(PLX_dev* device, uint32_t c, uint32_t* ring, uint32_t words,
                    uint32_t elements_per_sample, uint32_t samples) {
    plx_dev_scm& scm = self(device);
    plx_scm_channel* ch = channel_of(scm, c);
    if (!ch || !ring || !words)
        return PLX_BAD_ARGUMENT;
    // A timestamp adds two words to each sample. Six elements with a timestamp make 8 words, so 16
    // samples need a ring of at least 128 words.
    const uint32_t per_sample = elements_per_sample + (ch->timestamped ? 2 : 0);
    // Multiplied in 64 bits, so a large sample count cannot wrap round and pass the check.
    if (uint64_t{per_sample} * samples > words)
        return PLX_TOO_SMALL;
    free_owned(*ch, false, true);
    ch->ring = ring;
    ch->ring_external = true;
    ch->ring_size = words;
    ch->elements_per_sample = elements_per_sample;
    ch->words_per_sample = per_sample;
    write64(channel_registers(scm, c), kRing, physical_of(ring));
    ch->flags |= plx_scm_channel::kRingSet;
    reset_receive(scm, c, *ch);
    return PLX_OK;
}

PLX_status period(PLX_dev* device, uint32_t c, bool on, uint32_t period) {
    plx_dev_scm& scm = self(device);
    plx_scm_channel* ch = channel_of(scm, c);
    if (!ch)
        return PLX_BAD_ARGUMENT;
    // Keeps the period below bit 30, so that it cannot run into the enable bit in bit 31. The
    // check applies even when the period is being switched off.
    if (period >= kPeriodLimit)
        return PLX_BAD_ARGUMENT;
    const RegisterBlock regs = channel_registers(scm, c);
    if (!on) {
        regs.Write(kPeriod, 0);
        return PLX_OK;
    }
    // The phase choice is written before the period is enabled, so the first period already
    // follows it.
    if (ch->flags & plx_scm_channel::kRestartPhase)
        regs.Set(kConfiguration2, kRestartPhase);
    else
        regs.Clear(kConfiguration2, kRestartPhase);
    regs.Write(kPeriod, period | kPeriodEnable);
    return PLX_OK;
}

PLX_status run(PLX_dev* device, uint32_t c, bool on) {
    plx_dev_scm& scm = self(device);
    if (!channel_of(scm, c))
        return PLX_BAD_ARGUMENT;
    const RegisterBlock regs = channel_registers(scm, c);
    if (on) {
        // Starting also drops a pending single run and an old overflow mark, so neither carries
        // over into the new run.
        modify(regs, kControl, kSinglePending | kOverflow, kRun);
        return PLX_OK;
    }
    regs.Clear(kControl, kRun | kSinglePending | kOverflow);
    // Returns only when the channel is idle, so the caller may then reuse its buffers.
    wait_idle(scm, c);
    return PLX_OK;
}

PLX_status triggered(PLX_dev* device, uint32_t c, bool on, bool flag) {
    plx_dev_scm& scm = self(device);
    if (!channel_of(scm, c))
        return PLX_BAD_ARGUMENT;
    const RegisterBlock regs = channel_registers(scm, c);
    // The trigger is disarmed before its flag changes and armed again last, so no trigger is taken
    // with the old setting. With on false the function ends here.
    regs.Clear(kControl, kTriggered | kSinglePending | kOverflow);
    if (on) {
        modify(regs, kConfiguration, kTriggerFlag, flag ? kTriggerFlag : 0);
        regs.Set(kControl, kTriggered);
    }
    return PLX_OK;
}

PLX_status single_run(PLX_dev* device, uint32_t c) {
    plx_dev_scm& scm = self(device);
    if (!channel_of(scm, c))
        return PLX_BAD_ARGUMENT;
    const RegisterBlock regs = channel_registers(scm, c);
    // An earlier request must have been taken first: setting the bit while it is still set would
    // merge two runs into one. The wait has no time limit.
    while (regs.Read(kControl) & kSinglePending) {
    }
    modify(regs, kControl, kOverflow, kSinglePending);
    return PLX_OK;
}

uint32_t samples_available(PLX_dev* device, uint32_t c) {
    plx_dev_scm& scm = self(device);
    plx_scm_channel* ch = channel_of(scm, c);
    // Covers a channel without a ring, and keeps the division below from dividing by zero before a
    // ring has been set.
    if (!ch || !ch->ring || !ch->words_per_sample)
        return 0;
    const RegisterBlock regs = channel_registers(scm, c);
    const bool frozen = ch->flags & plx_scm_channel::kFrozen;
    // After a bus error the snapshots stand in for the registers, so samples received before the
    // error can still be counted and consumed.
    const uint64_t write = frozen ? ch->write_snapshot : read64(regs, kWritePointer);
    const uint64_t read = frozen ? ch->read_snapshot : read64(regs, kReadPointer);
    const bool full = regs.Read(kControl) & kFull;
    // Rounds down, so a sample still being received is not counted: 10 words at 4 words per sample
    // give 2.
    return plx_scm_words_available(write, read, ch->ring_size, full) / ch->words_per_sample;
}

PLX_status consume(PLX_dev* device, uint32_t c, uint32_t samples) {
    plx_dev_scm& scm = self(device);
    plx_scm_channel* ch = channel_of(scm, c);
    if (!ch || !ch->ring)
        return PLX_BAD_ARGUMENT;
    // Moves the index on by whole samples and wraps at the ring's end. In a 64-word ring with 4
    // words per sample, index 63 plus one sample gives 67, which wraps to 3: words 0 to 3 are
    // consumed. The sum is taken in 64 bits so that it cannot overflow.
    ch->read_index = static_cast<uint32_t>(
        (uint64_t{ch->read_index} + uint64_t{samples} * ch->words_per_sample) % ch->ring_size);
    return update_read_pointer(scm, c, *ch);
}

PLX_status set_value(PLX_dev* device, uint32_t c, uint32_t value) {
    plx_dev_scm& scm = self(device);
    if (!channel_of(scm, c) || value > 255)
        return PLX_BAD_ARGUMENT;
    channel_registers(scm, c).Modify(kControl, kValue, value);
    return PLX_OK;
}

PLX_status flush(PLX_dev* device, uint32_t c, uint32_t* samples) {
    plx_dev_scm& scm = self(device);
    plx_scm_channel* ch = channel_of(scm, c);
    if (!ch || !ch->ring)
        return PLX_BAD_ARGUMENT;
    const RegisterBlock regs = channel_registers(scm, c);
    const bool running = regs.Read(kControl) & kRun;
    regs.Clear(kControl, kRun);
    // Counted before the reset below, which moves the pointers and discards these samples.
    if (samples)
        *samples = samples_available(device, c);
    reset_receive(scm, c, *ch);
    wait_idle(scm, c);
    if (running)
        regs.Set(kControl, kRun);
    return PLX_OK;
}

// Stores one of three callbacks: kind 0 for event B, 1 for event A and 2 for a bus error. The
// first two also switch the interrupt source on, or off when the function is null; a bus error has
// no source bit in the channel. Attach after configuring, because configuration clears both event
// callbacks.
PLX_status attach(PLX_dev* device, uint32_t c, uint32_t kind, uint32_t value,
                  PLX_scm_channel_callback function, void* argument) {
    plx_dev_scm& scm = self(device);
    plx_scm_channel* ch = channel_of(scm, c);
    if (!ch)
        return PLX_BAD_ARGUMENT;
    const RegisterBlock regs = channel_registers(scm, c);
    switch (kind) {
    case 0:
        ch->event_b = function;
        ch->event_b_argument = argument;
        regs.Modify(kControl, kValue, value);
        // The callback and its argument are stored before the source is switched on, so an
        // interrupt that comes at once finds them.
        modify(regs, kControl, kSourceB, function ? kSourceB : 0);
        return PLX_OK;
    case 1:
        ch->event_a = function;
        ch->event_a_argument = argument;
        modify(regs, kControl, kSourceA, function ? kSourceA : 0);
        return PLX_OK;
    case 2:
        ch->bus_error = function;
        ch->bus_error_argument = argument;
        return PLX_OK;
    default:
        return PLX_BAD_ARGUMENT;
    }
}

// Switches on event A for source 1 and event B for source 0, leaving the other as it is. The
// interrupt routines switch a source off when it fires, so this is also the way to arm it for the
// next event.
PLX_status select_source(PLX_dev* device, uint32_t c, uint32_t source) {
    plx_dev_scm& scm = self(device);
    if (!channel_of(scm, c) || source > 1)
        return PLX_BAD_ARGUMENT;
    channel_registers(scm, c).Set(kControl, source ? kSourceA : kSourceB);
    return PLX_OK;
}

PLX_status sources_off(PLX_dev* device, uint32_t c) {
    plx_dev_scm& scm = self(device);
    if (!channel_of(scm, c))
        return PLX_BAD_ARGUMENT;
    channel_registers(scm, c).Clear(kControl, kSourceA | kSourceB);
    return PLX_OK;
}

uint64_t error_information(PLX_dev* device) {
    return read64(device->registers(), kErrorInformation);
}

// Fails with PLX_NOT_READY when the register holds no valid channel, and leaves the output
// untouched. A null output pointer only asks whether there is one.
PLX_status current_channel(PLX_dev* device, uint32_t* c) {
    const uint32_t value = device->registers().Read(kCurrentChannel);
    if (!(value & kCurrentValid))
        return PLX_NOT_READY;
    if (c)
        *c = kCurrentNumber.Get(value);
    return PLX_OK;
}

PLX_status release(PLX_dev* device, uint32_t c) {
    plx_dev_scm& scm = self(device);
    plx_scm_channel* ch = channel_of(scm, c);
    if (!ch)
        return PLX_BAD_ARGUMENT;
    plx_lock_guard guard(scm.lock);
    // The active flag means the channel holds one count, so releasing it twice does not lower the
    // count twice. In a power-managed device the last release cuts the power. The channel object
    // and its buffers stay allocated.
    if (ch->flags & plx_scm_channel::kActive) {
        ch->flags &= ~plx_scm_channel::kActive;
        if (--scm.active_count == 0 && scm.power_managed)
            power_down(scm);
    }
    return PLX_OK;
}

// Interrupt routines.

void event_a(void* argument) {
    plx_dev_scm& scm = *static_cast<plx_dev_scm*>(argument);
    const uint32_t status = scm.registers().Read(kEventAStatus);
    for (uint32_t c = 0; c < scm.channel_count; ++c) {
        // Each channel has two status bits, and the lower one is tested here: channel 3 is bit 6.
        if (!(status & (1u << (2 * c))))
            continue;
        // The source is switched off before the callback runs, so an event fires once per arming
        // and a callback that arms it again is not undone afterwards.
        channel_registers(scm, c).Clear(kControl, kSinglePending | kSourceA | kOverflow);
        if (plx_scm_channel* ch = channel_of(scm, c); ch && ch->event_a)
            ch->event_a(&scm, c, ch->event_a_argument);
    }
    // Writes back exactly the bits read at the top, so an event that arrives while the callbacks
    // run is not part of this write.
    scm.registers().Write(kEventAStatus, status);
}

void event_b(void* argument) {
    plx_dev_scm& scm = *static_cast<plx_dev_scm*>(argument);
    const uint32_t status = scm.registers().Read(kEventBStatus);
    for (uint32_t c = 0; c < scm.channel_count; ++c) {
        if (!(status & (1u << (2 * c))))
            continue;
        const RegisterBlock regs = channel_registers(scm, c);
        regs.Clear(kControl, kSinglePending | kSourceB | kOverflow);
        // Unlike event A, this event also sets the flag that configure_channel writes at set-up.
        regs.Set(kConfiguration, kRecovered);
        if (plx_scm_channel* ch = channel_of(scm, c); ch && ch->event_b)
            ch->event_b(&scm, c, ch->event_b_argument);
    }
    scm.registers().Write(kEventBStatus, status);
}

// Stops the sequencer and masks its error interrupt before looking for the cause, so the same
// error cannot interrupt again meanwhile. If the callback reports the error as handled, both stay
// off, and turning them on again is left to the code behind the callback. If there is no callback,
// or it returns bit 0 clear, the firmware aborts.
void error(void* argument) {
    plx_dev_scm& scm = *static_cast<plx_dev_scm*>(argument);
    set_enabled(scm, false);
    icu().set_enabled(scm.error_interrupt, false);
    const uint64_t information = error_information(&scm);
    uint32_t latest = 0;
    uint64_t latest_time = 0;
    // The channel with the latest run time is taken as the one at fault. On a tie the lower number
    // wins, and if all times are zero the answer is channel 0.
    for (uint32_t c = 0; c < scm.channel_count; ++c) {
        const uint64_t time = read64(channel_registers(scm, c), kLastRun);
        if (time > latest_time) {
            latest_time = time;
            latest = c;
        }
    }
    // The two lowest bits choose the kind and the status and are masked out of the value passed
    // on. For 0x1003 the callback gets PLX_SCM_ERROR_SEQUENCER_BUS, PLX_BAD_STATE and 0x1000.
    const uint32_t kind = information & 2 ? PLX_SCM_ERROR_SEQUENCER_BUS : PLX_SCM_ERROR_SEQUENCER;
    const PLX_status status = information & 1 ? PLX_BAD_STATE : PLX_TIMED_OUT;
    const uint32_t handled = scm.error_callback
                                 ? scm.error_callback(&scm, latest, scm.error_argument, kind,
                                                      status, information & ~uint64_t{3})
                                 : 0;
    if (!(handled & 1))
        PLX_abort("SCMErr:0x%llx,%u", static_cast<unsigned long long>(information), latest);
}

// Runs a channel whose single run was pending once more against the park page, so that the
// sequencer's state is consumed without touching the real buffers.
void flush_pending_run(plx_dev_scm& scm, uint32_t c) {
    const RegisterBlock regs = channel_registers(scm, c);
    const uint64_t program = read64(regs, kProgram);
    const uint64_t ring = read64(regs, kRing);
    const uint32_t saved_period = regs.Read(kPeriod);
    const uint32_t saved_control = regs.Read(kControl);
    // Program and ring both point at the park page, which initialise filled with zeros. The period
    // and both event sources are off, so this run neither repeats nor raises a channel event.
    write64(regs, kProgram, scm.park_physical);
    write64(regs, kRing, scm.park_physical);
    regs.Write(kPeriod, 0);
    regs.Clear(kControl, kSourceA | kSourceB);
    regs.Set(kControl, kRun | kSinglePending);
    while (regs.Read(kControl) & kSinglePending) {
    }
    regs.Clear(kControl, kRun);
    write64(regs, kProgram, program);
    write64(regs, kRing, ring);
    regs.Write(kPeriod, saved_period);
    // The saved control value is restored without the run bits, so the channel stays stopped until
    // it is set up again.
    regs.Write(kControl, saved_control & ~(kSinglePending | kRun));
}

}  // namespace

// Recovers from a failed bus transfer in a fixed order: stop and freeze the channels, reset the
// sequencer and the bus, tell the device's owner, use up pending runs, then tell each channel.
// Afterwards the channels are no longer marked as configured, and each must be configured again
// before it gets a program and a ring. A status of PLX_OK is ignored.
void plx_scm_bus_error(void* argument, PLX_status bus_status) {
    plx_dev_scm& scm = *static_cast<plx_dev_scm*>(argument);
    if (bus_status == PLX_OK)
        return;
    uint32_t current = 0;
    // Asked before the channels are stopped and the sequencer is reset. When no channel is valid,
    // the error is charged to none, and the callback gets channel 0 with the unknown-channel kind.
    const bool known = current_channel(&scm, &current) == PLX_OK;
    bool pending[PLX_SCM_MAX_CHANNELS] = {};
    for (uint32_t c = 0; c < scm.channel_count; ++c) {
        const RegisterBlock regs = channel_registers(scm, c);
        // Must be noted before the next line clears the bit, as it decides which channels are
        // flushed below.
        pending[c] = regs.Read(kControl) & kSinglePending;
        regs.Clear(kControl, kRun | kSinglePending | kOverflow);
        plx_scm_channel* ch = channel_of(scm, c);
        if (!ch)
            continue;
        // A channel that is already frozen keeps its first snapshots. A second error before it is
        // configured again would otherwise overwrite the position that consume has moved on since.
        if (!(ch->flags & plx_scm_channel::kFrozen)) {
            ch->write_snapshot = read64(regs, kWritePointer);
            ch->read_snapshot = read64(regs, kReadPointer);
        }
        ch->flags &= ~(plx_scm_channel::kConfigured | plx_scm_channel::kRingSet |
                       plx_scm_channel::kProgramSet);
        ch->flags |= plx_scm_channel::kFrozen;
        if (known && c == current)
            ++ch->error_count;
    }
    reset(scm, true);
    scm.registers().Set(kGlobalControl, kHalt);
    // The bus is reset while the halt bits are set. The sequencer reset above was told to keep the
    // bus, so this is the one bus reset in the recovery.
    if (scm.bus)
        PLX_dev_control(scm.bus, PLX_DEV_RESET);
    scm.registers().Clear(kGlobalControl, kHalt);
    if (scm.error_callback) {
        plx_scm_channel* ch = known ? channel_of(scm, current) : nullptr;
        scm.error_callback(&scm, current, scm.error_argument,
                           known ? PLX_SCM_ERROR_BUS : PLX_SCM_ERROR_BUS_UNKNOWN_CHANNEL,
                           PLX_BAD_STATE, ch ? reinterpret_cast<uintptr_t>(ch->program) : 0);
    }
    // The park page is allocated in I2C mode only, so without it no run is flushed.
    for (uint32_t c = 0; c < scm.channel_count; ++c)
        if (pending[c] && scm.park)
            flush_pending_run(scm, c);
    // Comes last, so a channel's callback finds the bus and the sequencer reset and may configure
    // its channel again from here.
    for (uint32_t c = 0; c < scm.channel_count; ++c)
        if (plx_scm_channel* ch = channel_of(scm, c); ch && ch->bus_error)
            ch->bus_error(&scm, c, ch->bus_error_argument);
}

namespace {

// Creates the channel on first use, counts it as active and writes its bus, timing and trigger
// settings. It must come before set_program and set_ring, both at first and after a bus error,
// because it is what ends the frozen state. It does not start the channel.
PLX_status configure_channel(plx_dev_scm& scm, const PLX_scm_channel_parameters& p) {
    const uint32_t c = p.channel;
    // The trigger value is limited to 255 because it goes into an eight-bit place below the other
    // bits of the second configuration register.
    if (c >= scm.channel_count || (p.configuration >> 16) || p.target_count > 2 ||
        (p.trigger_source == c && p.own_trigger_value > 255))
        return PLX_BAD_ARGUMENT;
    if (!scm.channels[c]) {
        scm.channels[c] = PLX_new<plx_scm_channel>();
        if (!scm.channels[c])
            return PLX_NO_MEMORY;
    }
    plx_scm_channel& ch = *scm.channels[c];
    {
        plx_lock_guard guard(scm.lock);
        // A channel is counted once however often it is configured. In a power-managed device the
        // first active channel powers it up, which must happen before the register writes below. A
        // stopped device takes no new channel, but one that is already active may still be
        // configured.
        if (!(ch.flags & plx_scm_channel::kActive)) {
            if (scm.stopped)
                return PLX_NOT_READY;
            if (scm.power_managed && scm.active_count == 0)
                power_up(scm);
            ch.flags |= plx_scm_channel::kActive;
            ++scm.active_count;
        }
    }
    // Callbacks of an earlier use are dropped, so the caller must attach its event callbacks after
    // this call. The bus-error callback is kept.
    ch.event_a = ch.event_b = nullptr;
    ch.timestamped = p.timestamped;
    const RegisterBlock regs = channel_registers(scm, c);
    // Writes the whole register, so the run, trigger and source bits of an earlier use go off with
    // it.
    regs.Write(kControl, kOverflow);
    if (scm.mode == PLX_SCM_I2C) {
        ch.element_width = 8;
        regs.Write(kSelect, 0);
        regs.Write(kTiming, kI2cTiming);
    } else {
        if (PLX_status status =
                PLX_dev_control(scm.bus, PLX_SPI_BUILD_DESCRIPTOR, &p.spi, &ch.descriptor))
            return status;
        // The hardware reads the descriptor from memory by its physical address, so the cached
        // copy is written back first. The descriptor lives in the channel object, which therefore
        // has to stay where it is.
        PLX_cache_clean(&ch.descriptor, sizeof(ch.descriptor));
        write64(regs, kDescriptor, physical_of(&ch.descriptor));
        ch.element_width = p.spi.word_size;
        const uint32_t targets = p.target_count ? p.target_count : 1;
        uint32_t selects = 0;
        for (uint32_t t = 0; t < targets; ++t) {
            const PLX_scm_spi_target& target = p.targets[t];
            if (target.chip_select > scm.channel_count)
                return PLX_BAD_ARGUMENT;
            // Polarity chooses which half of the register gets the select's bit: select 2 writes
            // 0x4 with polarity set and 0x40000 without it.
            scm.registers().Write(kChipSelects, target.polarity ? 1u << target.chip_select
                                                                : 1u << (target.chip_select + 16));
            selects |= 1u << target.chip_select;
        }
        regs.Write(kSelect, selects);
        // Converts microseconds to bus clock cycles in 64 bits and keeps 16 of them: 10 us at 24
        // MHz are 240. The first time fills the lower half of the register, the second the upper
        // half.
        const auto cycles = [&](uint32_t us) {
            return static_cast<uint32_t>(uint64_t{us} * scm.bus_clock / 1000000) & 0xFFFF;
        };
        regs.Write(kTiming, cycles(p.targets[0].timing_us[0]) | cycles(p.targets[0].timing_us[1])
                                                                    << 16);
    }
    uint32_t configuration = (p.timestamped ? 1 : 0) | kRecovered;
    if (p.extra_word) {
        regs.Write(kExtra, p.extra_word);
        configuration |= kExtraWord;
    }
    if (p.trigger_enable) {
        configuration |=
            kTriggerEnable | static_cast<uint32_t>(kTriggerSource.Put(p.trigger_source));
        if (p.trigger_polarity)
            configuration |= kTriggerPolarity;
    }
    regs.Write(kConfiguration, configuration);
    uint32_t second = regs.Read(kConfiguration2);
    // Zero means no change: the low half then keeps what the register already held.
    if (p.configuration & 0xFFFF)
        second = (second & ~0xFFFFu) | (p.configuration & 0xFFFF);
    if (p.trigger_source == c)
        second = (second & ~(0xFFu << 16)) | (p.own_trigger_value << 16);
    regs.Write(kConfiguration2, second);
    ch.flags |= plx_scm_channel::kConfigured;
    // From here on the pointers come from the registers again, and the snapshots are no longer
    // used.
    ch.flags &= ~plx_scm_channel::kFrozen;
    return PLX_OK;
}

// Sets up the software state, maps the registers, attaches the three interrupts and ends by waking
// the device. The device counts as stopped until that last step, so no channel can become active
// before it.
PLX_status initialise(plx_dev_scm& scm) {
    if (scm.channel_count > PLX_SCM_MAX_CHANNELS)
        return PLX_BAD_ARGUMENT;
    if (!scm.channels) {
        scm.channels = PLX_new_array<plx_scm_channel*>(scm.channel_count);
        if (!scm.channels)
            return PLX_NO_MEMORY;
    }
    PLX_lock_init(&scm.lock);
    scm.active_count = 0;
    scm.stopped = true;
    scm.last_channel = ~0u;
    // The field arrives in microseconds, with zero choosing the default of 10,000, and holds ticks
    // from here on.
    scm.timeout = PLX_timebase_us_to_ticks(scm.timeout ? scm.timeout : kDefaultTimeoutUs);
    if (PLX_status status = PLX_dev_map_registers(&scm))
        return status;
    const struct {
        PLX_interrupt_spec spec;
        PLX_interrupt_handler handler;
    } lines[] = {{scm.error_interrupt, error},
                 {scm.event_a_interrupt, event_a},
                 {scm.event_b_interrupt, event_b}};
    for (const auto& line : lines) {
        if (PLX_status status = icu().attach(line.spec, line.handler, &scm))
            return status;
        icu().set_enabled(line.spec, true);
    }
    // Matches the hardware to an active count of zero; the first configured channel will power it
    // up.
    if (scm.power_managed)
        power_down(scm);
    if (scm.mode == PLX_SCM_I2C) {
        constexpr size_t kPage = 0x1000;
        scm.park = PLX_aligned_alloc(kPage, kPage);
        if (!scm.park)
            return PLX_NO_MEMORY;
        // The zeros are written back from the cache because the sequencer reads this page by its
        // physical address.
        std::memset(scm.park, 0, kPage);
        PLX_cache_clean(scm.park, kPage);
        scm.park_physical = physical_of(scm.park);
    }
    return PLX_dev_control(&scm, PLX_DEV_WAKE);
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_scm& scm = self(device);
    switch (code) {
    case PLX_DEV_INIT:
        return initialise(scm);
    case PLX_DEV_RESET:
        reset(scm, a.value != 0);
        return PLX_OK;
    case PLX_DEV_IDLE: {
        // The lock is taken only while interrupts are enabled; otherwise the request is carried
        // out without it.
        const bool threads = PLX_are_interrupts_enabled();
        PLX_status locked = threads ? PLX_lock_lock(&scm.lock) : PLX_NOT_READY;
        PLX_status result = PLX_OK;
        // Set even when channels are still active. The caller then gets PLX_NOT_READY and the
        // power stays on, but no further channel can become active until the device is woken.
        scm.stopped = true;
        if (scm.active_count)
            result = PLX_NOT_READY;
        else if (!scm.power_managed && scm.domains)
            power_down(scm);
        if (locked == PLX_OK)
            PLX_lock_unlock(&scm.lock);
        return result;
    }
    case PLX_DEV_WAKE: {
        const bool threads = PLX_are_interrupts_enabled();
        PLX_status locked = threads ? PLX_lock_lock(&scm.lock) : PLX_NOT_READY;
        // A power-managed device stays off here; its first configured channel powers it up.
        if (!scm.power_managed)
            power_up(scm);
        scm.stopped = false;
        if (locked == PLX_OK)
            PLX_lock_unlock(&scm.lock);
        return PLX_OK;
    }
    case PLX_SCM_CONFIGURE_CHANNEL:
        if (!a.value)
            return PLX_BAD_ARGUMENT;
        return configure_channel(scm, *a.as<const PLX_scm_channel_parameters*>());
    case PLX_SCM_ENABLE:
        set_enabled(scm, a.value != 0);
        return PLX_OK;
    case PLX_SCM_HALT:
        if (a.value)
            scm.registers().Clear(kGlobalControl, kHalt);
        else
            scm.registers().Set(kGlobalControl, kHalt);
        return PLX_OK;
    case PLX_SCM_GLOBAL_DUMP_SIZE:
        if (b.value)
            *b.as<uint32_t*>() = kGlobalDump;
        return PLX_OK;
    case PLX_SCM_CHANNEL_DUMP_SIZE:
        if (b.value)
            *b.as<uint32_t*>() = kChannelDump;
        return PLX_OK;
    default:
        return plx_dev_control_rest<plx_scm_methods>(device, code, a, b);
    }
}

struct scm_dump_header {
    char name[16];
    uint32_t channel_blocks;
    uint32_t global_size;
    uint32_t channel_size;
    uint32_t current_channel;
    uint32_t flags;  // Bit 0: incomplete; bit 1: the current channel is valid.
};
static_assert(sizeof(scm_dump_header) == 36);

// Writes the header, the global registers and one block per channel, and returns the bytes used.
// With 4 channels that is 36 + 48 + 4 * 112 = 532. A stopped device, or a power-managed one
// without active channels, gives no section, as its registers may be without power.
size_t crashlog_section(void* argument, std::span<std::byte> body) {
    plx_dev_scm& scm = *static_cast<plx_dev_scm*>(argument);
    if (scm.stopped || (scm.power_managed && !scm.active_count))
        return 0;
    if (body.size() < sizeof(scm_dump_header)) {
        plx_crashlog_mark_truncated();
        return 0;
    }
    auto* header = reinterpret_cast<scm_dump_header*>(body.data());
    *header = {.channel_blocks = scm.channel_count,
               .global_size = kGlobalDump,
               .channel_size = kChannelDump};
    if (scm.name)
        std::strncpy(header->name, scm.name, sizeof(header->name));
    else
        std::snprintf(header->name, sizeof(header->name), "%p", static_cast<void*>(&scm));
    uint32_t current = 0;
    if (current_channel(&scm, &current) == PLX_OK) {
        header->current_channel = current;
        header->flags |= 2;
    }
    size_t written = sizeof(*header);
    auto dump = [&](RegisterBlock regs, uint64_t size) {
        // A register block is written whole or not at all. The first one that does not fit marks
        // the section incomplete and ends the dump, so a reader must go by the flag and the
        // length, not by the channel count in the header.
        if (written + size > body.size()) {
            header->flags |= 1;
            plx_crashlog_mark_truncated();
            return false;
        }
        for (uint64_t offset = 0; offset < size; offset += 4) {
            const uint32_t value = regs.Read(Register32{offset});
            // Registers are read as 32-bit words, and memcpy places them without asking the body
            // for any alignment.
            std::memcpy(body.data() + written + offset, &value, 4);
        }
        written += size;
        return true;
    };
    if (dump(scm.registers(), kGlobalDump))
        for (uint32_t c = 0; c < scm.channel_count; ++c)
            if (!dump(channel_registers(scm, c), kChannelDump))
                break;
    return written;
}

}  // namespace

PLX_METHOD_TABLE plx_scm_methods plx_dev_scm_methods{
    .common = {.control = control},
    .set_program = set_program,
    .set_ring = set_ring,
    .period = period,
    .run = run,
    .triggered = triggered,
    .single_run = single_run,
    .samples_available = samples_available,
    .consume = consume,
    .set_value = set_value,
    .flush = flush,
    .attach = attach,
    .select_source = select_source,
    .sources_off = sources_off,
    .error_information = error_information,
    .current_channel = current_channel,
    .release = release,
};

// The device pointer is kept as the section's argument, so the device must outlive the
// registration.
PLX_status plx_scm_crashlog_init(plx_dev_scm* device) {
    return PLX_crashlog_register_section(platform::FourCC("Cscm"), kSectionVersion,
                                         crashlog_section, device);
}
