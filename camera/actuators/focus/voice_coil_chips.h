#pragma once

// The rows of the voice-coil focus chips, one a probe entry.

#include "camera/actuators/focus/CAutoFocusVoiceCoil.h"

namespace focus_actuator {

enum eVoiceCoilRow : size_t {
    kRowAD5816,
    kRowAD5816IMX149,
    kRowAD5816OV5690,
    kRowAD5820,
    kRowAD5823,
    kRowDW9712,
    kRowDW9717A,
    kRowDW9718,
    kRowROHM64241,
    kRowROHM64290IMX149,
    kRowROHM64290OV5690,
    kRowROHM64742,
    kRowSX8750,
    kRowSTAMFI,
    kVoiceCoilRows,
};

extern const sVoiceCoilChip kVoiceCoilChips[kVoiceCoilRows];

}  // namespace focus_actuator
