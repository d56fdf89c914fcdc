/*
 * Counts hardware events over a measured stretch by programming the performance monitor's
 * registers. Start enables the block, zeroes the counters, selects events and sets control bits;
 * Stop halts the counters, collects the results and disables the block. The C functions at the end
 * work on the same registers, so both routes share one hardware state. Enable and control are
 * changed by read-modify-write without a lock, so calls must not overlap.
 */
#include "kfx/rtxc/pmu.h"

#include "platform/core.h"
#include "platform/registers.h"

namespace kfx::pmu {
namespace {

constexpr Register64 kEnable{0x008};
constexpr Register64 kControl{0x018};
constexpr Register32 kSelectLow{0x050};   // counters 2 to 5
constexpr Register32 kSelectHigh{0x060};  // counters 6 to 9
constexpr Register32 kOverflow{0x0D0};
// Values are 32 bits wide but 8 bytes apart: counter 2 is at 0x110, counter 9 at 0x148.
constexpr Register32 Value(uint32_t counter) {
    return {0x100 + 8u * counter};
}

const RegisterBlock block(kBase);

// Each counter owns two control bits, eight apart. Counters 0 to 7 start at bits 8 and 16, while 8
// and 9 continue at bits 40 and 48: counter 2 gives bits 10 and 18, counter 9 gives 41 and 49.
uint64_t ControlBits(uint32_t counter) {
    if (counter < 8)
        return uint64_t{1} << (8 + counter) | uint64_t{1} << (16 + counter);
    return uint64_t{1} << (32 + counter) | uint64_t{1} << (40 + counter);
}

constexpr char kChainText[] =
    "Odd-number counter: increment count by one for each overflow of the preceding even-number "
    "counter. Even-number counter: no increment";

// The index is the event number, so the order must not change: kChainText is event 0x1E.
constexpr const char* kEvents[] = {
    "SW Increment",
    "Level 1 instruction cache refill",
    "Level 1 instruction TLB refill",
    "Level 1 data cache refill",
    "Level 1 data cache access",
    "Level 1 data TLB refill",
    "Load",
    "Store",
    "Instruction architecturally execute",
    "Exception taken",
    "Exception return",
    "Write to CONTEXTIDR",
    "Software change of the PC",
    "Immediate branch",
    "Procedure return",
    "Unaligned load or store",
    "Mispredicted or not predicted branch speculatively executed",
    "Cycle",
    "Predictable branch speculatively executed",
    "Data memory access",
    "Level 1 instruction cache access",
    "Level 1 data cache write-back",
    "Level 2 data cache access",
    "Level 2 data cache refill",
    "Level 2 data cache write-back",
    "Bus access",
    "Local memory error",
    "Operation speculatively executed",
    "Instruction architecturally executed, condition code check pass, write to TTBR",
    "Bus cycle",
    kChainText,
    "Level 1 data cache allocation without refill",
    "Level 2 data cache allocation without refill",
    "Instruction architecturally executed, branch",
    "Instruction architecturally executed, mispredicted branch",
    "No operation issued due to the frontend",
    "No operation issued due to the backend",
    "Level 1 data or unified TLB access",
    "Level 1 instruction TLB access",
    "Attributable Level 2 instruction cache access",
    "Attributable Level 2 instruction cache refill",
    "Attributable Level 3 data or unified cache allocation without refill",
    "Attributable Level 3 data or unified cache refill",
    "Attributable Level 3 data or unified cache access",
    "Attributable Level 3 data or unified cache write-back",
    "Attributable Level 2 data or unified TLB refill",
    "Attributable Level 2 instruction TLB refill",
    "Attributable Level 2 data or unified TLB access",
    "Attributable Level 2 instruction TLB access",
};
// Catches a lost or extra entry, but not two swapped ones.
static_assert(sizeof(kEvents) / sizeof(kEvents[0]) == 0x31);

}  // namespace

// Each selector packs four 8-bit event numbers, the lowest counter in the lowest byte: counter 3
// with event 0x11 gives 0x1100 for kSelectLow. For other counters nothing is written, yet the
// number is still returned.
uint32_t CounterConfig(uint32_t counter, uint32_t event) {
    if (counter >= 2 && counter <= 5)
        block.Set(kSelectLow, (event & 0xFF) << (8 * (counter - 2)));
    else if (counter >= 6 && counter <= 9)
        block.Set(kSelectHigh, (event & 0xFF) << (8 * (counter - 6)));
    return counter;
}

uint32_t CounterEvent(uint32_t counter) {
    if (counter >= 2 && counter <= 5)
        return block.Read(kSelectLow) >> (8 * (counter - 2)) & 0xFF;
    if (counter >= 6 && counter <= 9)
        return block.Read(kSelectHigh) >> (8 * (counter - 6)) & 0xFF;
    return 0;
}

void CounterStart(uint32_t counter) {
    // Besides rejecting unknown counters, this bounds the shifts in ControlBits, which would be
    // undefined from counter 24 on.
    if (counter > 9)
        return;
    block.Write(kControl, block.Read(kControl) | ControlBits(counter));
    platform::InstructionBarrier();
}

void CounterStop(uint32_t counter) {
    if (counter > 9)
        return;
    block.Write(kControl, block.Read(kControl) & ~ControlBits(counter));
}

uint32_t CounterRead(uint32_t counter) {
    return counter <= 9 ? block.Read(Value(counter)) : 0;
}

void CountersReset() {
    for (uint32_t counter = 0; counter <= 9; counter++)
        block.Write(Value(counter), 0);
}

const char* EventName(uint32_t event) {
    return event < sizeof(kEvents) / sizeof(kEvents[0]) ? kEvents[event] : "NOT AVAILABLE";
}

void Start(const uint32_t (&events)[kProgrammable]) {
    block.Write(kEnable, block.Read(kEnable) | 0xFF);
    block.Write(Value(0), 0);
    CountersReset();
    CounterStart(0);
    // events[0] goes to counter 2 and events[7] to counter 9. The event is selected before the
    // start, so that a stopped counter does not begin under its old selection. An event of 0
    // leaves that counter's selector and control bits as they were.
    for (uint32_t i = 0; i < kProgrammable; i++)
        if (events[i]) {
            CounterConfig(i + 2, events[i]);
            CounterStart(i + 2);
        }
}

void Stop(sReading* reading) {
    reading->counters = kProgrammable;
    CounterStop(0);
    // Stopping each counter before reading it keeps its value fixed. The cycle counter has already
    // stopped, so its total leaves out this loop.
    for (uint32_t i = 0; i < kProgrammable; i++) {
        CounterStop(i + 2);
        reading->values[i] = CounterRead(i + 2);
        reading->events[i] = CounterEvent(i + 2);
    }
    reading->cycles = CounterRead(0);
    reading->overflow = block.Read(kOverflow);
    block.Write(kEnable, block.Read(kEnable) & ~uint64_t{0xFF});
}

}  // namespace kfx::pmu

extern "C" {

uint32_t pmuCounterProgrammableTotal() {
    return kfx::pmu::kProgrammable;
}

uint32_t pmuCounterProgrammableConfig(uint32_t counter, uint32_t event) {
    return kfx::pmu::CounterConfig(counter, event);
}

uint32_t pmuCounterProgrammableEventCurrent(uint32_t counter) {
    return kfx::pmu::CounterEvent(counter);
}

// Goes by the selector's current content; the text is static and must not be freed.
const char* pmuCounterProgrammableString(uint32_t counter) {
    return kfx::pmu::EventName(kfx::pmu::CounterEvent(counter));
}

uint32_t pmuCycleDivider(uint32_t value) {
    return value;
}

// Sets the same bits as Start but starts no counter.
uint32_t pmuEnable(uint32_t value) {
    const RegisterBlock block(kfx::pmu::kBase);
    block.Write(Register64{0x008}, block.Read(Register64{0x008}) | 0xFF);
    return value;
}

uint32_t pmuDisable(uint32_t value) {
    const RegisterBlock block(kfx::pmu::kBase);
    block.Write(Register64{0x008}, block.Read(Register64{0x008}) & ~uint64_t{0xFF});
    return value;
}

uint32_t pmuCounterCycleStart(uint32_t value) {
    kfx::pmu::CounterStart(0);
    return value;
}

uint32_t pmuCounterCycleStop(uint32_t value) {
    kfx::pmu::CounterStop(0);
    return value;
}

void pmuCounterProgrammableStart(uint32_t counter) {
    kfx::pmu::CounterStart(counter);
}

void pmuCounterProgrammableStop(uint32_t counter) {
    kfx::pmu::CounterStop(counter);
}

uint32_t pmuCounterCycleRead() {
    return kfx::pmu::CounterRead(0);
}

uint32_t pmuCounterProgrammableRead(uint32_t counter) {
    return kfx::pmu::CounterRead(counter);
}

uint32_t pmuOverflowRead() {
    return RegisterBlock(kfx::pmu::kBase).Read(Register32{0x0D0});
}

uint32_t pmuCounterProgrammableReset(uint32_t value) {
    // This clears the cycle counter too, because CountersReset covers 0 to 9.
    kfx::pmu::CountersReset();
    return value;
}

uint32_t pmuCounterCycleReset(uint32_t value) {
    // 0x100 is Value(0), so the programmable counters keep their counts.
    RegisterBlock(kfx::pmu::kBase).Write(Register32{0x100}, 0);
    return value;
}

}  // extern "C"
