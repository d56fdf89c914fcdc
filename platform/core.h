#pragma once

// The few processor operations that every firmware uses. aarch64/ gives the real instructions;
// native/ gives the simulator's view of one core.

#include <cstdint>

namespace platform {

// The interrupt mask of the running core (PSTATE.I on AArch64).
bool InterruptsEnabled();
void EnableInterrupts();
void DisableInterrupts();

// Waits for an interrupt; the simulator moves time to the next event.
void WaitForInterrupt();

// The core's free-running counter and its frequency in Hz.
uint64_t CounterNow();
uint64_t CounterFrequency();

// Stops the core for good, e.g. after the crash log is written. `reason` is the kit's halt reason.
[[noreturn]] void Halt(uint32_t reason);

// Memory barriers, as the data-synchronisation and instruction-synchronisation barriers.
void DataBarrier();
void InstructionBarrier();

}  // namespace platform
