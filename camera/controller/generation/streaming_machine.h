#pragma once

// The streaming state machine of the two channel sides. Side A is the channel-0 side (channels 0
// and 3), side B every other channel. Each start, stop, raw-reprocessing and context-switch
// request is an event; the machine runs the streaming operation that the two sides' states call
// for and refuses an event that the current state does not list. The handlers belong to the
// generation controller; the table is built over them here, so that the transitions can be
// exercised on their own.

#include <array>
#include <cstddef>
#include <cstdint>

#include "kfx/core/CFSM.h"

namespace dsc_streaming {

enum eEvent : uint32_t {
    kStartA = 0,
    kStopA = 1,
    kStandbyA = 2,  // stop A into standby
    kStartB = 3,
    kStopB = 4,
    kStandbyB = 5,
    kRawStartA = 6,
    kRawStopA = 7,
    kRawStartB = 8,
    kRawStopB = 9,
    kMemoryStartA = 10,  // start from memory (streaming modes 1 and 3)
    kMemoryStartB = 11,
    kSwitchA = 12,  // context switch on channel 0
    kSwitchB = 13,  // context switch on any other channel
};

// States: what side A and side B do.
enum eState : uint32_t {
    kIdle = 0,
    kA = 1,
    kB = 2,
    kMemoryA = 3,
    kMemoryB = 4,
    kStandbyAIdle = 5,
    kIdleStandbyB = 6,
    kStandbyAB = 7,  // A standby, B streaming
    kAStandbyB = 8,  // A streaming, B standby
    kStandbyBoth = 9,
    kBoth = 10,
    kRawA = 11,
    kRawB = 12,
    kRawAB = 13,  // A raw, B streaming
    kARawB = 14,  // A streaming, B raw
    kRawAStandbyB = 15,
    kStandbyARawB = 16,
    kRawBoth = 17,
};

enum eHandler : uint8_t {
    kCh0StartEvent,
    kCh1StartEvent,
    kCh0StartEventDMA,
    kCh1StartEventDMA,
    kCh0RawStartEvent,
    kCh1RawStartEvent,
    kCh0StopEvent,
    kCh1StopEvent,
    kCh1StartEventInRawCh0Event,
    kCh0StartEventInRawCh1Event,
    kCh1StartEventDual,
    kCh0StartEventDual,
    kCh0ContextSwitchEvent,
    kCh1ContextSwitchEvent,
    kCh1RawStartInCh0Event,
    kCh0RawStartInCh1Event,
    kCh0Standby2RawEvent,
    kCh1Standby2RawEvent,
    kCh1RawStartInS0Event,
    kCh0RawStartInS1Event,
    kCh0StopEventDual,
    kCh1StopEventDual,
    kCh0RawStartInS0R1Event,
    kCh1RawStartInS1R0Event,
    kHandlerCount,
};

struct sTransition {
    uint8_t state;
    uint8_t event;
    uint8_t next;
    uint8_t handler;
};

// The transitions in table order, grouped by state.
inline constexpr sTransition kTransitions[] = {
    {kIdle, kStartA, kA, kCh0StartEvent},
    {kIdle, kStartB, kB, kCh1StartEvent},
    {kIdle, kMemoryStartA, kMemoryA, kCh0StartEventDMA},
    {kIdle, kMemoryStartB, kMemoryB, kCh1StartEventDMA},
    {kIdle, kRawStartA, kRawA, kCh0RawStartEvent},
    {kIdle, kRawStartB, kRawB, kCh1RawStartEvent},

    {kRawA, kStopA, kIdle, kCh0StopEvent},
    {kRawA, kRawStopA, kIdle, kCh0StopEvent},
    {kRawA, kStartB, kRawAB, kCh1StartEventInRawCh0Event},
    {kRawA, kRawStartB, kRawBoth, kCh1RawStartEvent},

    {kRawB, kStopB, kIdle, kCh1StopEvent},
    {kRawB, kRawStopB, kIdle, kCh1StopEvent},
    {kRawB, kStartA, kARawB, kCh0StartEventInRawCh1Event},
    {kRawB, kRawStartA, kRawBoth, kCh0RawStartEvent},

    {kA, kStopA, kIdle, kCh0StopEvent},
    {kA, kStandbyA, kStandbyAIdle, kCh0StopEvent},
    {kA, kStartB, kBoth, kCh1StartEventDual},
    {kA, kMemoryStartB, kBoth, kCh1StartEventDual},
    {kA, kSwitchA, kA, kCh0ContextSwitchEvent},
    {kA, kRawStartB, kARawB, kCh1RawStartInCh0Event},

    {kB, kStopB, kIdle, kCh1StopEvent},
    {kB, kStandbyB, kIdleStandbyB, kCh1StopEvent},
    {kB, kStartA, kBoth, kCh0StartEventDual},
    {kB, kMemoryStartA, kBoth, kCh0StartEventDual},
    {kB, kSwitchB, kB, kCh1ContextSwitchEvent},
    {kB, kRawStartA, kRawAB, kCh0RawStartInCh1Event},

    {kMemoryA, kStopA, kIdle, kCh0StopEvent},
    {kMemoryA, kStandbyA, kStandbyAIdle, kCh0StopEvent},
    {kMemoryA, kStartB, kBoth, kCh1StartEventDual},
    {kMemoryA, kMemoryStartB, kBoth, kCh1StartEventDual},
    {kMemoryA, kSwitchA, kMemoryA, kCh0ContextSwitchEvent},
    {kMemoryA, kRawStartB, kARawB, kCh1RawStartInCh0Event},

    {kMemoryB, kStopB, kIdle, kCh1StopEvent},
    {kMemoryB, kStandbyB, kIdleStandbyB, kCh1StopEvent},
    {kMemoryB, kStartA, kBoth, kCh0StartEventDual},
    {kMemoryB, kMemoryStartA, kBoth, kCh0StartEventDual},
    {kMemoryB, kSwitchB, kMemoryB, kCh1ContextSwitchEvent},
    {kMemoryB, kRawStartA, kRawAB, kCh0RawStartInCh1Event},

    {kStandbyAIdle, kStopA, kIdle, kCh0StopEvent},
    {kStandbyAIdle, kStartA, kA, kCh0StartEvent},
    {kStandbyAIdle, kStartB, kStandbyAB, kCh1StartEvent},
    {kStandbyAIdle, kRawStartA, kRawA, kCh0Standby2RawEvent},
    {kStandbyAIdle, kRawStartB, kStandbyARawB, kCh1RawStartInS0Event},

    {kIdleStandbyB, kStopB, kIdle, kCh1StopEvent},
    {kIdleStandbyB, kStartB, kB, kCh1StartEvent},
    {kIdleStandbyB, kStartA, kAStandbyB, kCh0StartEvent},
    {kIdleStandbyB, kRawStartB, kRawB, kCh1Standby2RawEvent},
    {kIdleStandbyB, kRawStartA, kRawAStandbyB, kCh0RawStartInS1Event},

    {kBoth, kStopA, kB, kCh0StopEventDual},
    {kBoth, kStopB, kA, kCh1StopEventDual},
    {kBoth, kSwitchA, kBoth, kCh0ContextSwitchEvent},
    {kBoth, kSwitchB, kBoth, kCh1ContextSwitchEvent},
    {kBoth, kStandbyA, kStandbyAB, kCh0StopEventDual},
    {kBoth, kStandbyB, kAStandbyB, kCh1StopEventDual},

    {kStandbyAB, kStopA, kB, kCh0StopEvent},
    {kStandbyAB, kStartA, kBoth, kCh0StartEventDual},
    {kStandbyAB, kRawStartA, kRawAB, kCh0RawStartInS0R1Event},
    {kStandbyAB, kStandbyB, kStandbyBoth, kCh1StopEvent},
    {kStandbyAB, kStopB, kStandbyAIdle, kCh1StopEvent},

    {kAStandbyB, kStopB, kA, kCh1StopEvent},
    {kAStandbyB, kStartB, kBoth, kCh1StartEventDual},
    {kAStandbyB, kRawStartB, kARawB, kCh1RawStartInS1R0Event},
    {kAStandbyB, kStandbyA, kStandbyBoth, kCh0StopEvent},
    {kAStandbyB, kStopA, kIdleStandbyB, kCh0StopEvent},

    {kStandbyBoth, kStopA, kIdleStandbyB, kCh0StopEvent},
    {kStandbyBoth, kStopB, kStandbyAIdle, kCh1StopEvent},
    {kStandbyBoth, kStartA, kAStandbyB, kCh0StartEvent},
    {kStandbyBoth, kStartB, kStandbyAB, kCh1StartEvent},
    {kStandbyBoth, kRawStartA, kRawAStandbyB, kCh0Standby2RawEvent},
    {kStandbyBoth, kRawStartB, kStandbyARawB, kCh1Standby2RawEvent},

    {kRawAB, kStopA, kB, kCh0StopEventDual},
    {kRawAB, kRawStopA, kB, kCh0StopEventDual},
    {kRawAB, kStopB, kRawA, kCh1StopEvent},
    {kRawAB, kStandbyB, kRawAStandbyB, kCh1StopEvent},

    {kARawB, kStopB, kA, kCh1StopEventDual},
    {kARawB, kRawStopB, kA, kCh1StopEventDual},
    {kARawB, kStopA, kRawB, kCh0StopEvent},
    {kARawB, kStandbyA, kStandbyARawB, kCh0StopEvent},

    {kRawAStandbyB, kStopA, kIdleStandbyB, kCh0StopEvent},
    {kRawAStandbyB, kRawStopA, kIdleStandbyB, kCh0StopEvent},
    {kRawAStandbyB, kStartB, kRawAB, kCh1StartEventInRawCh0Event},
    {kRawAStandbyB, kStopB, kRawA, kCh1StopEvent},
    {kRawAStandbyB, kRawStartB, kRawBoth, kCh1RawStartEvent},

    {kStandbyARawB, kStopB, kStandbyAIdle, kCh1StopEvent},
    {kStandbyARawB, kRawStopB, kStandbyAIdle, kCh1StopEvent},
    {kStandbyARawB, kStartA, kARawB, kCh0StartEventInRawCh1Event},
    {kStandbyARawB, kStopA, kRawB, kCh0StopEvent},
    {kStandbyARawB, kRawStartA, kRawBoth, kCh0RawStartEvent},

    {kRawBoth, kStopA, kRawB, kCh0StopEvent},
    {kRawBoth, kRawStopA, kRawB, kCh0StopEvent},
    {kRawBoth, kStopB, kRawA, kCh1StopEvent},
    {kRawBoth, kRawStopB, kRawA, kCh1StopEvent},
};

inline constexpr size_t kTransitionCount = sizeof(kTransitions) / sizeof(kTransitions[0]);
inline constexpr size_t kStateCount = 18;
// Begin, a row per state, a row per transition, end.
inline constexpr size_t kTableRows = kTransitionCount + kStateCount + 2;

using Handlers = std::array<FsmActionCallback, kHandlerCount>;

// The machine's table over `handlers`, one a handler id. States have no entry or exit
// operations and no row has a name.
constexpr std::array<sCFSMElem, kTableRows> Table(const Handlers& handlers) {
    std::array<sCFSMElem, kTableRows> rows{};
    size_t n = 0;
    rows[n++] = sCFSMElem::Begin(nullptr);
    int state = -1;
    for (const sTransition& t : kTransitions) {
        if (t.state != state) {
            state = t.state;
            rows[n++] = sCFSMElem::State(t.state, nullptr, nullptr, nullptr);
        }
        rows[n++] = sCFSMElem::Transition(t.event, nullptr, t.next, nullptr, handlers[t.handler]);
    }
    rows[n++] = sCFSMElem::End();
    return rows;
}

}  // namespace dsc_streaming
