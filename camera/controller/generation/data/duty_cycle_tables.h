#pragma once

// The processing duty cycles a channel's set-up gives the pipeline decimation service: one table
// per duty-cycle id, each row a decimation slot with the run pattern and period it gets.
// Synthetic beyond the rows we know: every other slot runs on every frame (pattern 1, period 1),
// which is what a slot without an entry does, so that measured tables replace these without a
// change of code. No logic reads their values.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/controller/duty_cycle_config.h"

inline constexpr size_t kDutyCycleTableCount = 8;
inline constexpr size_t kDutyCycleRowCount = 22;
using DutyCycleTable = std::array<sDSCProcessingDutyCycleConfig, kDutyCycleRowCount>;

// By duty-cycle id: 0 up to 30 frames a second, 1 above 120, 2 up to 60, 3 up to 120; 4 to 7
// for the other uses of the pipeline.
extern const std::array<DutyCycleTable, kDutyCycleTableCount> kDefaultDutyCycles;

// The order in which the set-up loads the tables: the decimation service keeps the last rows a
// slot is given.
inline constexpr uint32_t kDutyCycleLoadOrder[kDutyCycleTableCount] = {0, 1, 6, 2, 3, 4, 5, 7};
