#pragma once

// The test port of the kit's boot image: a block of registers through which a scenario gives the
// firmware commands and the firmware reports what happened, each report stamped with the virtual
// time at which it was written. One definition for the firmware and the model.

#include <cstdint>

namespace kit_boot {

// The chip around the image.
constexpr uint64_t kRamBase = 0x1000'0000;
constexpr uint64_t kRamSize = 0x0400'0000;  // The firmware's: where it is loaded, and free.
constexpr uint64_t kHostRamBase = 0x1400'0000;
constexpr uint64_t kHostRamSize = 0x0100'0000;
constexpr uint64_t kWrapperBase = 0x2000'0000;
constexpr uint64_t kWrapperSize = 0x10000;
constexpr uint64_t kCoreBase = 0x2100'0000;
constexpr uint64_t kLinkAddress = 0x4000'0000;

constexpr uint64_t kPortBase = 0x2800'0000;
constexpr uint64_t kPortSize = 0x1000;

enum PortRegister : uint64_t {
    kPortCommand = 0x00,   // Read: bits 0-7 the command, 8-31 its parameter; 0 when none.
    kPortValueLow = 0x08,  // Write: the value of the next report.
    kPortValueHigh = 0x0C,
    kPortReport = 0x10,  // Write: a report code, with the value written before.
    kPortDone = 0x14,    // Write: the command is done; the command register reads 0 again.
};

enum Command : uint32_t {
    kReadAddressZero = 1,
    kHibernate = 2,
    kInterruptIntoHigherThread = 3,
    kBenchSemaphore = 4,  // Parameter: the threads that wait elsewhere meanwhile.
    kBenchQueue = 5,      // Parameter: likewise.
    kBenchInterrupt = 6,
    kGuardedMapping =
        7,              // Maps a page of the host's RAM through the guarded mode, reads it, unmaps.
    kGuardedFlush = 8,  // Parameter: the handoff page's flush slot to serve.
    kGuardedFault = 9,  // A request to the guarded mode whose argument record is at address 0.
    kTraceSwitches = 10,    // Records a few context switches in a trace buffer and reports it.
    kInterruptedTime = 11,  // An interrupt handler's time, from the thread it interrupted.
    kMixedSwitches = 12,    // Threads that switch by a call and by preemption, in turn.
    kPreemptedTranslations = 13,  // Translations preempted by a higher thread's translations.
};

enum Report : uint32_t {
    kReachedMain = 1,        // Value: where main lies physically.
    kMainLinkAddress = 2,    // Value: where it lies virtually.
    kStartUp = 3,            // Value: the kit start-up's status.
    kRunning = 4,            // The host's handshake is done.
    kHibernateReturned = 5,  // Value: what the hibernate call returned.
    kTimerServed = 6,        // Value: 0 when the timer's interrupt came in time.
    kReadyForInterrupt = 7,
    kVectorRegistersChanged = 8,  // Value: how many of q0-q31 were not as left.
    kHigherThreadRan = 9,         // Value: 1 when it ran before the interrupted thread went on.
    kBenchStart = 10,
    kBenchEnd = 11,  // Value: the round trips made.
    kInterruptRaised = 12,
    kInterruptThreadRuns = 13,
    kUnknownCommand = 14,
    kGuardedMapStatus = 15,    // Value: the guarded map's status.
    kGuardedWindowRead = 16,   // Value: the word read through the new mapping.
    kGuardedUnmapStatus = 17,  // Value: the guarded unmap's status.
    kGuardedWindowGone = 18,   // Value: 1 when the window no longer translates.
    kFlushAnswer = 19,         // Value: the guarded flush's answer.
    kGuardedStackUsed = 20,    // Value: bytes of the guarded mode's stack that a map used.
    kInterruptStackBase = 21,  // Value: the lowest address of the interrupt stack.
    kInterruptStackTop = 22,   // Value: the address above it.
    kGuardedFaultCaller =
        23,               // Value: where the function that asks for the faulting request starts.
    kTraceMainId = 24,    // Value: the id of the thread that serves the commands.
    kTraceWord = 25,      // Value: one word of the trace buffer, in order.
    kTraceVector = 26,    // Value: the software-raised line served while the trace was recorded.
    kThreadRunTime = 27,  // Value: µs the interrupted thread ran meanwhile.
    kThreadInterruptedTime = 28,  // Value: µs that interrupts took from it.
    kInterruptContextTime = 29,   // Value: µs that the interrupt context ran.
    kTopRounds = 30,              // Value: the waits that the top thread came back from.
    kMiddleRounds = 31,           // Value: the pauses that the middle thread came back from.
    kRegistersNotKept = 32,       // Value: registers that were not as their thread left them.
    kLowRounds = 33,              // Value: the waits that the low thread came back from.
    kWrongTranslations = 34,      // Value: translations that answered another address's result.
    kTranslatingRounds = 35,      // Value: the higher thread's translations meanwhile.
};

constexpr uint32_t kBenchRoundTrips = 10000;
constexpr uint32_t kBenchInterrupts = 1000;
constexpr uint32_t kMixedRounds = 200;
constexpr uint32_t kTranslations = 50000;
// An interrupt line of the wrapper's controller that the scenarios raise, and one that the
// firmware raises itself.
constexpr uint32_t kTestLine = 5;
constexpr uint32_t kSoftwareLine = 6;
constexpr uint64_t kHandlerMicroseconds = 2000;

}  // namespace kit_boot
