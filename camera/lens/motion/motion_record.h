// The motion record built from one received sample.
#pragma once

#include <cstdint>
#include <span>

#include "camera/records/sMotionDataMeta.h"

// Kind 2: the fields placed, the optional ones only as far as both the sample's length byte and
// the bytes received reach. Kind 0: the first 64 sample bytes as received. False (the record
// cleared) when the bytes do not hold the fields that every sample has.
bool MotionRecordFromSample(std::span<const uint8_t> sample, uint64_t timeCode, uint32_t kind,
                            sMotionDataMeta* out);

// The attitude in the record's order (w first) from the sample's x, y, z, w floats.
_sQuaternion MotionSampleAttitude(std::span<const uint8_t> sample);
