#pragma once

// Status words of the audio service beyond the framework's own (sensorhub/abi/status.h). They
// reach the host in command responses.

#include "sensorhub/abi/status.h"

enum : SNXStatus {
    kAudioErrorNotWritable = 0xe00002cf,
    kAudioErrorLoadFailure = 0xe00002d1,
    kAudioErrorNotPermitted = 0xe00002e2,  // Wrong state, not attachable.
    kAudioErrorNoPower = 0xe00002e3,       // The audio DSP is not enabled.
    kAudioErrorUnsupportedMode = 0xe00002e6,
    kAudioErrorTooShort = 0xe00002e7,
    kAudioErrorNotFound = 0xe00002f0,
};
