#pragma once

// Status words of the ultra-wideband chip service and the ranging supervisor that the framework's
// list does not name.

#include "sensorhub/abi/status.h"

enum : SNXStatus {
    kRangingErrorNotWritable = 0xe00002cf,
    kRangingErrorBadType = 0xe00002e2,  // Also: a sender that may not send this.
    kRangingErrorUnsupportedMode = 0xe00002e6,
    kRangingErrorTooShort = 0xe00002e7,
    kRangingErrorQueueFull = 0xe00002ed,
    kRangingErrorPayloadTooLarge = 0xe00002e1,
    kRangingErrorNotRanging = 0xe00002eb,  // No good result yet: nothing to refresh.
};
