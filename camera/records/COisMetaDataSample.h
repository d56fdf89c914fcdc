// Ten words of a stabiliser's diagnostics, as its driver fills them while it computes positions;
// the lens control driver copies them into each stabiliser step of the lens metadata.
#pragma once

#include <cstdint>

struct COisMetaDataSample {
    // The focus coil's interaction X and Y, then the hall-to-shift matrix P and the
    // drive-to-shift matrix D, each column by column (00, 10, 01, 11); all x 256.
    int32_t words[10];
};
static_assert(sizeof(COisMetaDataSample) == 40);
