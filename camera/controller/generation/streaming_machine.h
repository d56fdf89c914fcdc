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
    Ch0StartEvent,
    Ch1StartEvent,
    Ch0StartEventDMA,
    Ch1StartEventDMA,
    Ch0RawStartEvent,
    Ch1RawStartEvent,
    Ch0StopEvent,
    Ch1StopEvent,
    Ch1StartEventInRawCh0Event,
    Ch0StartEventInRawCh1Event,
    Ch1StartEventDual,
    Ch0StartEventDual,
    Ch0ContextSwitchEvent,
    Ch1ContextSwitchEvent,
    Ch1RawStartInCh0Event,
    Ch0RawStartInCh1Event,
    Ch0Standby2RawEvent,
    Ch1Standby2RawEvent,
    Ch1RawStartInS0Event,
    Ch0RawStartInS1Event,
    Ch0StopEventDual,
    Ch1StopEventDual,
    Ch0RawStartInS0R1Event,
    Ch1RawStartInS1R0Event,
    kHandlerCount,
};

// Whether the side reprocesses raw frames in the state.
constexpr bool RawReprocessing(uint32_t state, bool sideA) {
    switch (state) {
    case kRawBoth:
        return true;
    case kRawA:
    case kRawAB:
    case kRawAStandbyB:
        return sideA;
    case kRawB:
    case kARawB:
    case kStandbyARawB:
        return !sideA;
    default:
        return false;
    }
}

struct sTransition {
    uint8_t state;
    uint8_t event;
    uint8_t next;
    uint8_t handler;
};

// The transitions in table order, grouped by state.
inline constexpr sTransition kTransitions[] = {
    {kIdle, kStartA, kA, Ch0StartEvent},
    {kIdle, kStartB, kB, Ch1StartEvent},
    {kIdle, kMemoryStartA, kMemoryA, Ch0StartEventDMA},
    {kIdle, kMemoryStartB, kMemoryB, Ch1StartEventDMA},
    {kIdle, kRawStartA, kRawA, Ch0RawStartEvent},
    {kIdle, kRawStartB, kRawB, Ch1RawStartEvent},

    {kRawA, kStopA, kIdle, Ch0StopEvent},
    {kRawA, kRawStopA, kIdle, Ch0StopEvent},
    {kRawA, kStartB, kRawAB, Ch1StartEventInRawCh0Event},
    {kRawA, kRawStartB, kRawBoth, Ch1RawStartEvent},

    {kRawB, kStopB, kIdle, Ch1StopEvent},
    {kRawB, kRawStopB, kIdle, Ch1StopEvent},
    {kRawB, kStartA, kARawB, Ch0StartEventInRawCh1Event},
    {kRawB, kRawStartA, kRawBoth, Ch0RawStartEvent},

    {kA, kStopA, kIdle, Ch0StopEvent},
    {kA, kStandbyA, kStandbyAIdle, Ch0StopEvent},
    {kA, kStartB, kBoth, Ch1StartEventDual},
    {kA, kMemoryStartB, kBoth, Ch1StartEventDual},
    {kA, kSwitchA, kA, Ch0ContextSwitchEvent},
    {kA, kRawStartB, kARawB, Ch1RawStartInCh0Event},

    {kB, kStopB, kIdle, Ch1StopEvent},
    {kB, kStandbyB, kIdleStandbyB, Ch1StopEvent},
    {kB, kStartA, kBoth, Ch0StartEventDual},
    {kB, kMemoryStartA, kBoth, Ch0StartEventDual},
    {kB, kSwitchB, kB, Ch1ContextSwitchEvent},
    {kB, kRawStartA, kRawAB, Ch0RawStartInCh1Event},

    {kMemoryA, kStopA, kIdle, Ch0StopEvent},
    {kMemoryA, kStandbyA, kStandbyAIdle, Ch0StopEvent},
    {kMemoryA, kStartB, kBoth, Ch1StartEventDual},
    {kMemoryA, kMemoryStartB, kBoth, Ch1StartEventDual},
    {kMemoryA, kSwitchA, kMemoryA, Ch0ContextSwitchEvent},
    {kMemoryA, kRawStartB, kARawB, Ch1RawStartInCh0Event},

    {kMemoryB, kStopB, kIdle, Ch1StopEvent},
    {kMemoryB, kStandbyB, kIdleStandbyB, Ch1StopEvent},
    {kMemoryB, kStartA, kBoth, Ch0StartEventDual},
    {kMemoryB, kMemoryStartA, kBoth, Ch0StartEventDual},
    {kMemoryB, kSwitchB, kMemoryB, Ch1ContextSwitchEvent},
    {kMemoryB, kRawStartA, kRawAB, Ch0RawStartInCh1Event},

    {kStandbyAIdle, kStopA, kIdle, Ch0StopEvent},
    {kStandbyAIdle, kStartA, kA, Ch0StartEvent},
    {kStandbyAIdle, kStartB, kStandbyAB, Ch1StartEvent},
    {kStandbyAIdle, kRawStartA, kRawA, Ch0Standby2RawEvent},
    {kStandbyAIdle, kRawStartB, kStandbyARawB, Ch1RawStartInS0Event},

    {kIdleStandbyB, kStopB, kIdle, Ch1StopEvent},
    {kIdleStandbyB, kStartB, kB, Ch1StartEvent},
    {kIdleStandbyB, kStartA, kAStandbyB, Ch0StartEvent},
    {kIdleStandbyB, kRawStartB, kRawB, Ch1Standby2RawEvent},
    {kIdleStandbyB, kRawStartA, kRawAStandbyB, Ch0RawStartInS1Event},

    {kBoth, kStopA, kB, Ch0StopEventDual},
    {kBoth, kStopB, kA, Ch1StopEventDual},
    {kBoth, kSwitchA, kBoth, Ch0ContextSwitchEvent},
    {kBoth, kSwitchB, kBoth, Ch1ContextSwitchEvent},
    {kBoth, kStandbyA, kStandbyAB, Ch0StopEventDual},
    {kBoth, kStandbyB, kAStandbyB, Ch1StopEventDual},

    {kStandbyAB, kStopA, kB, Ch0StopEvent},
    {kStandbyAB, kStartA, kBoth, Ch0StartEventDual},
    {kStandbyAB, kRawStartA, kRawAB, Ch0RawStartInS0R1Event},
    {kStandbyAB, kStandbyB, kStandbyBoth, Ch1StopEvent},
    {kStandbyAB, kStopB, kStandbyAIdle, Ch1StopEvent},

    {kAStandbyB, kStopB, kA, Ch1StopEvent},
    {kAStandbyB, kStartB, kBoth, Ch1StartEventDual},
    {kAStandbyB, kRawStartB, kARawB, Ch1RawStartInS1R0Event},
    {kAStandbyB, kStandbyA, kStandbyBoth, Ch0StopEvent},
    {kAStandbyB, kStopA, kIdleStandbyB, Ch0StopEvent},

    {kStandbyBoth, kStopA, kIdleStandbyB, Ch0StopEvent},
    {kStandbyBoth, kStopB, kStandbyAIdle, Ch1StopEvent},
    {kStandbyBoth, kStartA, kAStandbyB, Ch0StartEvent},
    {kStandbyBoth, kStartB, kStandbyAB, Ch1StartEvent},
    {kStandbyBoth, kRawStartA, kRawAStandbyB, Ch0Standby2RawEvent},
    {kStandbyBoth, kRawStartB, kStandbyARawB, Ch1Standby2RawEvent},

    {kRawAB, kStopA, kB, Ch0StopEventDual},
    {kRawAB, kRawStopA, kB, Ch0StopEventDual},
    {kRawAB, kStopB, kRawA, Ch1StopEvent},
    {kRawAB, kStandbyB, kRawAStandbyB, Ch1StopEvent},

    {kARawB, kStopB, kA, Ch1StopEventDual},
    {kARawB, kRawStopB, kA, Ch1StopEventDual},
    {kARawB, kStopA, kRawB, Ch0StopEvent},
    {kARawB, kStandbyA, kStandbyARawB, Ch0StopEvent},

    {kRawAStandbyB, kStopA, kIdleStandbyB, Ch0StopEvent},
    {kRawAStandbyB, kRawStopA, kIdleStandbyB, Ch0StopEvent},
    {kRawAStandbyB, kStartB, kRawAB, Ch1StartEventInRawCh0Event},
    {kRawAStandbyB, kStopB, kRawA, Ch1StopEvent},
    {kRawAStandbyB, kRawStartB, kRawBoth, Ch1RawStartEvent},

    {kStandbyARawB, kStopB, kStandbyAIdle, Ch1StopEvent},
    {kStandbyARawB, kRawStopB, kStandbyAIdle, Ch1StopEvent},
    {kStandbyARawB, kStartA, kARawB, Ch0StartEventInRawCh1Event},
    {kStandbyARawB, kStopA, kRawB, Ch0StopEvent},
    {kStandbyARawB, kRawStartA, kRawBoth, Ch0RawStartEvent},

    {kRawBoth, kStopA, kRawB, Ch0StopEvent},
    {kRawBoth, kRawStopA, kRawB, Ch0StopEvent},
    {kRawBoth, kStopB, kRawA, Ch1StopEvent},
    {kRawBoth, kRawStopB, kRawA, Ch1StopEvent},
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
