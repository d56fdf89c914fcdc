#pragma once

// Node states, their order, and the kinds of state change that move a node one step. Codes are
// four characters, the first in the most significant byte.

#include <cstdint>

#include "platform/arithmetic.h"

namespace AudioNodeStates {
constexpr uint32_t kError = platform::FourCC("err ");
constexpr uint32_t kInit = platform::FourCC("init");
constexpr uint32_t kReady = platform::FourCC("idle");
constexpr uint32_t kStateIdle = kReady;
constexpr uint32_t kStatePreWarm0 = platform::FourCC("pw0 ");
constexpr uint32_t kStatePreWarm1 = platform::FourCC("pw1 ");
constexpr uint32_t kPowered = platform::FourCC("pwrd");
constexpr uint32_t kStatePowered = kPowered;
constexpr uint32_t kRunning = platform::FourCC("runn");
constexpr uint32_t kStateRunning = kRunning;
constexpr uint32_t kStateUndefined = platform::FourCC("undf");
constexpr uint32_t kNotRegistered = platform::FourCC("na  ");
constexpr uint32_t kNull = platform::FourCC("null");
// A node put aside by the debug configuration: the controller's walks skip it.
constexpr uint32_t kZombie = platform::FourCC("zomb");
}  // namespace AudioNodeStates

// Kinds of change handed to a node's _performStateChange.
enum AudioStateChange : uint32_t {
    kChangeNone = 0,
    kUpToPreWarm0 = 1,
    kUpToPreWarm1 = 2,
    kUpToPowered = 3,
    kUpToRunning = 4,
    kDownToPowered = 104,
    kDownToPreWarm1 = 105,
    kDownToPreWarm0 = 106,
    kDownToIdle = 107,
};

// 'err ' 0 to 'runn' 6; -1 for a code without a place on the ladder.
constexpr int AudioStateOrdinal(uint32_t state) {
    using namespace AudioNodeStates;
    switch (state) {
    case kError:
        return 0;
    case kInit:
        return 1;
    case kReady:
        return 2;
    case kStatePreWarm0:
        return 3;
    case kStatePreWarm1:
        return 4;
    case kPowered:
        return 5;
    case kRunning:
        return 6;
    default:
        return -1;
    }
}

constexpr uint32_t AudioStateAt(int ordinal) {
    using namespace AudioNodeStates;
    constexpr uint32_t kLadder[] = {kError,         kInit,    kReady,  kStatePreWarm0,
                                    kStatePreWarm1, kPowered, kRunning};
    return ordinal >= 0 && ordinal <= 6 ? kLadder[ordinal] : kStateUndefined;
}

// One of the five states that a client may ask for.
constexpr bool AudioIsClientState(uint32_t state) {
    return AudioStateOrdinal(state) >= 2;
}

// The state one step from `from` towards `to`; 'err ' when `from` has no place.
constexpr uint32_t AudioStepToward(uint32_t from, uint32_t to) {
    const int f = AudioStateOrdinal(from);
    const int t = AudioStateOrdinal(to);
    if (f < 0)
        return AudioNodeStates::kError;
    return AudioStateAt(t > f ? f + 1 : t < f ? f - 1 : f);
}

constexpr uint32_t AudioStateChangeTarget(uint32_t type) {
    using namespace AudioNodeStates;
    switch (type) {
    case kUpToPreWarm0:
        return kStatePreWarm0;
    case kUpToPreWarm1:
        return kStatePreWarm1;
    case kUpToPowered:
        return kPowered;
    case kUpToRunning:
        return kRunning;
    case kDownToPowered:
        return kPowered;
    case kDownToPreWarm1:
        return kStatePreWarm1;
    case kDownToPreWarm0:
        return kStatePreWarm0;
    case kDownToIdle:
        return kReady;
    default:
        return kStateUndefined;
    }
}

// The names that drivers log.
constexpr const char* AudioStateChangeName(uint32_t type) {
    switch (type) {
    case kUpToPreWarm0:
        return "up2_pw0";
    case kUpToPreWarm1:
        return "up2_pw1";
    case kUpToPowered:
        return "up2_on";
    case kUpToRunning:
        return "up2_run";
    case kDownToPowered:
        return "down2_on";
    case kDownToPreWarm1:
        return "down2_pw1";
    case kDownToPreWarm0:
        return "down2_pw0";
    case kDownToIdle:
        return "down2_idl";
    default:
        return "undf";
    }
}

// The change that reaches `target` from a state above (`up` false) or below it; kChangeNone for
// a target that no change reaches.
constexpr uint32_t AudioStateChangeTo(uint32_t target, bool up) {
    using namespace AudioNodeStates;
    switch (target) {
    case kReady:
        return kDownToIdle;
    case kRunning:
        return kUpToRunning;
    case kStatePreWarm0:
        return up ? kUpToPreWarm0 : kDownToPreWarm0;
    case kStatePreWarm1:
        return up ? kUpToPreWarm1 : kDownToPreWarm1;
    case kPowered:
        return up ? kUpToPowered : kDownToPowered;
    default:
        return kChangeNone;
    }
}
