/*
 * Samples sets of registers on timers and traces the packed results to the host. HostMessage
 * builds a record from the host's configuration and arms its timer; each Tick reads the record's
 * fields, works out values against the previous tick, packs them by group and traces the groups
 * that changed. A record holds the state between ticks, and a record in records_ means that the
 * sampler is on. Each running sampler holds the power up; Sleep releases that and Wake takes it
 * again, both keeping the records.
 */
#include "power/sampler/register_sampler.h"

#include <algorithm>
#include <cstring>

#include "power/abi/messages.h"

namespace warden {

namespace {

// The low three bits of a field's source hold the kind; the bits above them hold the address.
enum Kind : uint32_t { kRead32 = 0, kRead64 = 1, kReadPair64 = 2, kSpmi = 3, kTime = 4 };

constexpr uint32_t Kind(uint32_t source) {
    return source & 7;
}
constexpr uint32_t Address(uint32_t source) {
    return source >> 3;
}

struct Format {
    uint32_t operation, no_delta, shift, raw_width, out_width, wide, delta, decimal, exponent;
    static Format Of(uint32_t f, bool wide_read) {
        Format x{};
        x.operation = f & 3;
        x.no_delta = (f >> 2) & 1;
        x.shift = (f >> 3) & 0x3F;
        // Wide reads use bit 15 as a flag for the full 64 bits and otherwise a 6-bit width. Narrow
        // reads take 7 bits, which Field limits to 32.
        x.raw_width = wide_read ? ((f >> 15) & 1 ? 64 : (f >> 9) & 0x3F) : (f >> 9) & 0x7F;
        x.out_width = (f >> 16) & 0x3F;
        x.wide = (f >> 22) & 1;
        x.delta = ((f >> 23) & 3) == 1;
        x.decimal = (f >> 25) & 1;
        x.exponent = (f >> 26) & 0x3F;
        return x;
    }
};

constexpr uint32_t kTraceGroup = 0x86000000u | 0xA00000u;

uint64_t Pow(uint64_t base, uint32_t exponent) {
    uint64_t value = 1;
    while (exponent--)
        value *= base;
    return value;
}

}  // namespace

// Appends the value lowest bit first: 5 in 3 bits, then 1 in 2 bits, gives binary 01101. Widths
// above 64 append zeros, and bits past 128 are dropped.
void Packed128::Put(uint64_t value, uint32_t width) {
    for (uint32_t i = 0; i < width && bit < 128; ++i, ++bit) {
        if (i < 64 && (value >> i & 1))
            half[bit / 64] |= uint64_t{1} << (bit % 64);
    }
}

// Stopping, rather than just freeing, also restores the pins, cancels the timers and releases the
// power holds.
RegisterSampler::~RegisterSampler() {
    for (uint32_t i = 0; i < abi::kSamplers; ++i)
        if (records_[i])
            Stop(i);
}

uint32_t RegisterSampler::period(uint32_t index) const {
    return records_[index] ? records_[index]->period : 0;
}

// Mode 0 puts the saved registers back; other modes set each pin's state field. A second mode
// change works from the saved values, not from what the first one wrote.
void RegisterSampler::SetPins(uint32_t mode) {
    constexpr ::Field kState{0, 2};
    if (mode == 0) {
        for (size_t i = 0; pins_saved_ && i < pins_.size(); ++i)
            pin_registers_.Write(Register32{pins_[i].state_register}, saved_pins_[i]);
        pins_saved_ = false;
        return;
    }
    for (size_t i = 0; i < pins_.size(); ++i) {
        const SamplerPin& pin = pins_[i];
        const Register32 r{pin.state_register};
        // Saved only on the first change, so that mode 0 restores the values from before sampling.
        if (!pins_saved_)
            saved_pins_[i] = pin_registers_.Read(r);
        // These two pins take the opposite state, 2 for mode 1 and 1 for mode 2, and also get
        // their alternate bits set.
        const bool alternate = pin.id == 'L' || pin.id == 'K';
        const uint32_t state = alternate ? 3 - mode : mode;
        pin_registers_.Write(
            r, uint32_t(kState.Replace(saved_pins_[i], state)) | (alternate ? pin.alternate : 0));
    }
    pins_saved_ = true;
}

void RegisterSampler::Stop(uint32_t index) {
    if (index == 0)
        SetPins(0);
    hooks_.CancelTimer(index);
    port_.PowerHold(false);
    port_.Free(records_[index]);
    records_[index] = nullptr;
}

// Starts or stops one sampler and returns the reply. When a start succeeds the reply carries the
// period in use, which may be longer than the one asked for; a refused start carries
// kSamplerRefused instead.
uint64_t RegisterSampler::HostMessage(uint64_t message, const abi::sSamplerConfig* config) {
    using namespace abi;
    const bool enable = kSamplerEnable.get(message);
    const uint32_t index = uint32_t(kSamplerIndex.get(message));
    const uint32_t pins = uint32_t(kSamplerPinMode.get(message));
    uint64_t reply =
        kType.put(kTypeSampler) | kSamplerIndex.put(index) | kSamplerEnable.put(enable);
    if (!enable) {
        if (records_[index])
            Stop(index);
        return reply;
    }
    if (config)
        port_.Invalidate(config, sizeof *config);
    const uint64_t groups = config ? config->group_masks[index] & 0xFF : 0;
    // Refusing before the Stop below leaves a sampler that is already running untouched.
    if (!config || !groups || pins == 3)
        return reply | kSamplerPeriod.put(kSamplerRefused);
    // A restart drops the old record first, so if the allocation then fails the sampler stays off.
    if (records_[index])
        Stop(index);
    // The record is used without construction: its counters, outputs and primed flag start at 0
    // because Allocate gives zeroed memory.
    auto* record = static_cast<Record*>(port_.Allocate(sizeof(Record)));
    if (!record)
        return reply | kSamplerPeriod.put(kSamplerRefused);

    // The used groups' fields in their order, which is the order they pack in. Positions go by
    // kind, kind 0 among the 32-bit values and kinds 1 to 4 among the 64-bit ones; kinds 5 to 7
    // are not read and pack as 0.
    record->used_groups = uint8_t(groups);
    for (uint32_t g = 0; g < kSamplerGroups; ++g) {
        if (!(groups >> g & 1))
            continue;
        for (uint32_t e = 0; e < kSamplerFieldsPerGroup; ++e) {
            const sSamplerField& entry = config->groups[g][e];
            // A source with address 0 ends the group's list, whatever its kind; entries after it
            // are not looked at.
            if (entry.source <= 7)
                break;
            record->fields[record->field_count++] = {entry.source, entry.format, uint8_t(g), 0};
        }
    }
    // Kinds 0, 1, 0, 4 in field order get positions 0, 0, 1, 1: the first and third in the 32-bit
    // arrays, the others in the 64-bit ones.
    for (uint32_t kind = kRead32; kind <= kTime; ++kind) {
        for (uint32_t i = 0; i < record->field_count; ++i) {
            SamplerField& field = record->fields[i];
            if (Kind(field.source) == kind)
                field.position = uint16_t(kind == kRead32 ? record->count32++ : record->count64++);
        }
    }
    const uint32_t requested = uint32_t(kSamplerPeriod.get(message));
    record->period = requested <= kMinimumPeriodUs ? kMinimumPeriodUs : requested;
    if (index == 0 && pin_registers_.valid())
        SetPins(pins);
    // Only sampler 0 measures read latency, and each such start clears the histogram.
    record->latency = index == 0 && kSamplerLatency.get(message);
    if (record->latency && read_latency_)
        read_latency_->Clear(port_);
    // The record must be in place before the timer is armed, since Tick does nothing for an index
    // without one.
    records_[index] = record;
    port_.PowerHold(true);
    hooks_.ArmTimer(index, record->period);
    return reply | kSamplerPeriod.put(record->period);
}

// Cuts a field out of its current or previous raw value: 0xABCD with shift 4 and width 8 gives
// 0xBC.
uint64_t RegisterSampler::Field(const SamplerField& field, bool previous, const Record& r) const {
    if (Kind(field.source) > kTime)
        return 0;
    const bool wide = Kind(field.source) != kRead32;
    const Format f = Format::Of(field.format, wide);
    const uint64_t raw = wide ? (previous ? r.previous64 : r.current64)[field.position]
                              : (previous ? r.previous32 : r.current32)[field.position];
    const uint64_t shifted = f.shift >= 64 ? 0 : raw >> f.shift;
    const uint32_t width = wide ? f.raw_width : std::min<uint32_t>(f.raw_width, 32);
    // Widths of 64 skip the mask because shifting a 64-bit value by 64 is undefined.
    return width >= 64 ? shifted : shifted & ((uint64_t{1} << width) - 1);
}

// Register reads come first, in one masked stretch, so they lie close together in time. The slower
// steps, SPMI reads, arithmetic and tracing, follow with interrupts restored.
void RegisterSampler::Tick(uint32_t index) {
    Record* r = index < abi::kSamplers ? records_[index] : nullptr;
    if (!r)
        return;
    uint64_t start, end;
    auto in_window = [&](uint64_t offset, uint64_t bytes) {
        // Subtracting instead of adding avoids overflow. In a window of 0x100 bytes, offset 0xFC
        // allows 4 bytes but not 8.
        return offset < window_size_ && bytes <= window_size_ - offset;
    };
    {
        InterruptsMasked masked(port_);
        start = port_.Now();
        for (uint32_t i = 0; i < r->field_count; ++i) {
            const SamplerField& field = r->fields[i];
            const uint64_t address = Address(field.source);
            switch (Kind(field.source)) {
            case kRead32:
                r->current32[field.position] =
                    in_window(address * 4, 4) ? window_.Read(Register32{address * 4}) : 0;
                break;
            case kRead64: {
                // Here the source without its kind bits is already a byte offset, so 0x81 reads at
                // 0x80. The other register kinds count in 32-bit words: 0x82 reads at 0x40.
                const uint64_t offset = field.source & ~7u;
                r->current64[field.position] =
                    in_window(offset, 8) ? window_.Read(Register64{offset}) : 0;
                break;
            }
            case kReadPair64: {
                const uint64_t offset = address * 4;
                uint64_t value = 0;
                if (in_window(offset, 8)) {
                    uint32_t high;
                    uint32_t low;
                    // Two 32-bit reads can straddle a carry from the low half into the high one.
                    // Reading high again and repeating until it matches keeps the halves
                    // consistent.
                    do {
                        high = window_.Read(Register32{offset + 4});
                        low = window_.Read(Register32{offset});
                    } while (window_.Read(Register32{offset + 4}) != high);
                    value = uint64_t{high} << 32 | low;
                }
                r->current64[field.position] = value;
                break;
            }
            default:
                break;
            }
        }
        end = port_.Now();
    }
    for (uint32_t i = 0; i < r->field_count; ++i) {
        const SamplerField& field = r->fields[i];
        if (Kind(field.source) == kSpmi) {
            // The bytes must cover shift plus width, rounded up: shift 4 and width 12 need 2.
            // After any failed read, or with no SPMI, the value stays 0.
            const Format f = Format::Of(field.format, true);
            // The field's bytes, at most the eight that a value holds.
            const uint32_t bytes = std::min<uint32_t>((f.shift + f.raw_width + 7) / 8, 8);
            uint8_t buffer[8] = {};
            uint64_t value = 0;
            if (spmi_) {
                const PLX_status status =
                    spmi_->LongRead(kSpmiSlave, uint16_t(Address(field.source)), buffer, bytes);
                if (status == kSpmiParityError)
                    port_.Logf(3, "sampler",
                               "Sampler:%s:SPMI: Ignoring parity error on SPMI long read from "
                               "id=0x%x address=0x%x\n",
                               "sample", kSpmiSlave, unsigned(Address(field.source) & 0xFFFF));
                else if (status == PLX_OK)
                    std::memcpy(&value, buffer, bytes);
            }
            r->current64[field.position] = value;
        } else if (Kind(field.source) == kTime) {
            // Time fields take the tick's start, the same stamp that the interval is measured
            // from.
            r->current64[field.position] = start;
        }
    }
    if (r->latency)
        pm_histogram_add(port_, read_latency_, (end - start) / kTicksPerMicrosecond);

    // The first tick after a start or a wake has nothing to compare with, so it only stores its
    // readings.
    if (r->primed) {
        const uint64_t interval = start - r->previous_tick;
        Packed128 packed[abi::kSamplerGroups];
        for (uint32_t i = 0; i < r->field_count; ++i) {
            const SamplerField& field = r->fields[i];
            const Format f = Format::Of(field.format, Kind(field.source) != kRead32);
            const uint64_t now = Field(field, false, *r);
            const uint64_t before = f.no_delta ? 0 : Field(field, true, *r);
            // Unsigned, so a counter's wrap survives the output mask in operation 0: an 8-bit
            // counter going from 250 to 4 gives 10 in an 8-bit output.
            const uint64_t change = now - before;
            uint64_t value = 0;
            switch (f.operation) {
            case 0:
                value = f.delta ? change : now;
                break;
            case 1: {
                // Change per second at 24 MHz: 48 over 24000 ticks, which is 1 ms, gives 48000. An
                // interval of 0 gives 0 here and in the operations below.
                value = interval ? change * 24000000 / interval : 0;
                // Decimal exponents above 10 count as 0, so the value is then multiplied by 1.
                const uint32_t e = f.decimal && f.exponent > 10 ? 0 : f.exponent;
                value = f.decimal ? value * Pow(10, e) : (e >= 64 ? 0 : value << e);
                break;
            }
            case 2:
                // The change as a percentage of the interval: 12000 of 24000 ticks gives 50.
                value = interval ? change * 100 / interval : 0;
                break;
            case 3:
                value = interval ? change * 4687500 / 64 / interval : 0;
                break;
            }
            uint32_t width = f.out_width;
            // A plain field is cut to its width. A wide one keeps all 64 bits and adds out_width
            // zero bits above them.
            if (!f.wide)
                value = width >= 64 ? value : value & ((uint64_t{1} << width) - 1);
            else
                width += 64;
            packed[field.group].Put(value, width);
        }
        for (uint32_t g = 0; g < abi::kSamplerGroups; ++g) {
            if (!(r->used_groups >> g & 1))
                continue;
            uint8_t& current = r->current_output[g];
            // current names the slot to write next, and the other slot holds the output last
            // traced. Both start at 0, so a group whose first output is all zeros sends no trace.
            uint64_t* previous = r->outputs[g][current ^ 1];
            if (packed[g].half[0] == previous[0] && packed[g].half[1] == previous[1])
                continue;
            port_.Trace(kTraceGroup + (g << 16), packed[g].half[0] & 0xFFFFFFFF,
                        packed[g].half[0] >> 32, packed[g].half[1] & 0xFFFFFFFF,
                        packed[g].half[1] >> 32);
            r->outputs[g][current][0] = packed[g].half[0];
            r->outputs[g][current][1] = packed[g].half[1];
            // Flipped only after a trace, so later ticks compare with what was last sent.
            current ^= 1;
        }
    }
    // Done on every tick, traced or not, so that changes span exactly one interval.
    std::memcpy(r->previous32, r->current32, sizeof r->previous32);
    std::memcpy(r->previous64, r->current64, sizeof r->previous64);
    r->previous_tick = start;
    r->primed = true;
}

// Must be paired with Wake, because each call moves the power hold by one for every record.
void RegisterSampler::Sleep() {
    for (uint32_t i = 0; i < abi::kSamplers; ++i) {
        if (records_[i]) {
            hooks_.CancelTimer(i);
            port_.PowerHold(false);
        }
    }
}

void RegisterSampler::Wake() {
    for (uint32_t i = 0; i < abi::kSamplers; ++i) {
        if (records_[i]) {
            port_.PowerHold(true);
            // Without this the first tick would compute its changes and rates across the whole
            // sleep.
            records_[i]->primed = false;
            hooks_.ArmTimer(i, records_[i]->period);
        }
    }
}

}  // namespace warden
