#pragma once

// The exposure's boundaries for the contexts of a sensor configuration: which sensors switch
// context while they stream, and the record that each further context gives the exposure filter.
// Free functions of their inputs.

#include <cstdint>

#include "camera/algorithms/exposure/ae_types.h"
#include "camera/capture/capture_commands.h"

// The configuration's context word when it has no further contexts.
inline constexpr uint32_t kNoContextWord = 0xFFFF;
// The contexts that follow context 0.
inline constexpr uint32_t kFirstFurtherContext = 1;
inline constexpr uint32_t kLastFurtherContext = 4;
// A context's gain cap never goes above 64x (8.8).
inline constexpr uint32_t kContextGainCapCeiling = 16384;

// The exposure switches the sensor's context while it streams: only sensor 356 does, for its
// configuration 0 with a context word, unless boot argument 5 (`noContextSwitch`) is set.
bool ContextSwitchActiveFor(uint32_t sensorId, uint32_t contextWord, uint32_t configNum,
                            uint32_t noContextSwitch);

// The gain cap of a context configuration: the maximum gain times its exposure-limit word (a gain
// step in 1/64), at most `kContextGainCapCeiling`.
uint32_t ContextGainCap(uint32_t maxGain, uint16_t exposureLimit);

// The boundaries of context `context` (1 to 4): context 0's record `first`, with the gain of the
// context's cap or `maxGain`, whichever is larger, and frame lengths that contexts 1 and 4 take
// from context 0, context 2 from its own configuration `c` with twice as its maximum and context
// 3 from its own as both; contexts 2 and 3 double the gain.
sEITParams ContextEITParams(uint32_t context, const sEITParams& first,
                            const sCICConfigurationGet& c, uint32_t maxGain);
