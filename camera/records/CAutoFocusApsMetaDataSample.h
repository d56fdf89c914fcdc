// Fourteen words of a focus actuator's position diagnostics, as its driver fills them while it
// computes positions; the lens control driver copies them into each frame's lens metadata.
#pragma once

#include <cstdint>

struct CAutoFocusApsMetaDataSample {
    int32_t words[14];
};
static_assert(sizeof(CAutoFocusApsMetaDataSample) == 56);
