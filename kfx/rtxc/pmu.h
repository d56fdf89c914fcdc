#pragma once

// The coprocessor's memory-mapped performance monitor: the cycle counter and eight programmable
// event counters (counters 2 to 9 of the block).

#include <cstdint>

namespace kfx::pmu {

inline constexpr uint64_t kBase = 0x2'1003'0000;
inline constexpr uint32_t kProgrammable = 8;

struct sReading {
    uint32_t counters;
    uint32_t cycles;
    uint32_t overflow;
    uint32_t values[kProgrammable];
    uint32_t events[kProgrammable];
};

// Enables the block and starts the cycle counter and every counter whose event is not 0.
void Start(const uint32_t (&events)[kProgrammable]);
// Stops and reads everything, then disables the block.
void Stop(sReading* reading);
const char* EventName(uint32_t event);

// The block's own operations, by counter number (0 is the cycle counter).
uint32_t CounterConfig(uint32_t counter, uint32_t event);
uint32_t CounterEvent(uint32_t counter);
void CounterStart(uint32_t counter);
void CounterStop(uint32_t counter);
uint32_t CounterRead(uint32_t counter);
void CountersReset();

}  // namespace kfx::pmu

// The block's operations under the names the debug agent knows them by.
extern "C" {
uint32_t pmuCounterProgrammableTotal();
uint32_t pmuCounterProgrammableConfig(uint32_t counter, uint32_t event);
uint32_t pmuCounterProgrammableEventCurrent(uint32_t counter);
const char* pmuCounterProgrammableString(uint32_t counter);
uint32_t pmuCycleDivider(uint32_t value);
uint32_t pmuEnable(uint32_t value);
uint32_t pmuDisable(uint32_t value);
uint32_t pmuCounterCycleStart(uint32_t value);
uint32_t pmuCounterCycleStop(uint32_t value);
void pmuCounterProgrammableStart(uint32_t counter);
void pmuCounterProgrammableStop(uint32_t counter);
uint32_t pmuCounterCycleRead();
uint32_t pmuCounterProgrammableRead(uint32_t counter);
uint32_t pmuOverflowRead();
uint32_t pmuCounterProgrammableReset(uint32_t value);
uint32_t pmuCounterCycleReset(uint32_t value);
}
