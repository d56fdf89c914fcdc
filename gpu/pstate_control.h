#pragma once

// The recurrences of the performance-state control, as free functions of their records: the
// utilisation controller, the limit controllers, and the choice of mode and p-states for a level.
// Levels are in hundredths of a p-state.

#include <cstdint>

#include "gpu/abi/regions.h"

namespace raster {

// One step of the utilisation controller with `busyPercent` measured over the last period.
// Returns the requested level. `limited` says whether the last selection was capped by a limiter.
uint32_t UtilisationStep(abi::sUtilisationController& c, uint32_t busyPercent, uint32_t hostTarget,
                         uint32_t hostLevel, bool limited);

// One update of a limit controller (thermal, power, averaged budget) with input `x` folded over
// `periods` periods; `thresholds` has `states` + 1 percent entries. Returns the limit.
uint32_t ControllerUpdate(abi::sControllerRecord& c, uint32_t x, uint32_t periods,
                          const uint32_t* thresholds, uint32_t states);

// A control step that comes `periods` periods after the period began (2 or more): the periods
// that passed without a step fold no power into the power controller's filter, which decays over
// them (over its window when that is shorter), and after six or more the utilisation filter
// starts again from nothing.
void MissedPeriods(abi::sControllerRecord& power, abi::sUtilisationController& utilisation,
                   uint64_t periods);

struct LevelChoice {
    uint32_t mode;   // 0 exact, 1 dither, 2 below the lowest p-state.
    uint32_t lower;  // P-states.
    uint32_t upper;
    float fraction;  // Of the period in the upper p-state (mode 1) or powered (mode 2).
};
LevelChoice ChooseLevel(uint32_t level, uint32_t states);

}  // namespace raster
