#pragma once

// Threshold controllers: a value above the current level's up threshold, or below its down
// threshold, proposes a level one step away once it has held for the debounce count.

#include <cstdint>

#include "power/board.h"

namespace warden {

enum Direction : uint8_t { kNone = 0, kDown = 1, kHold = 2, kUp = 3 };

struct ControllerState {
    uint8_t direction = kNone;
    uint8_t countdown = 0;
};

// Steps `state` with `value` against the record of `level`, and returns whether the proposal in
// `level` is due. A change needs debounce + 1 consecutive samples beyond the same threshold.
bool pm_debounce_step(ControllerState& state, const ThresholdRecord& record, uint32_t level_count,
                      uint32_t& level, uint32_t value);

}  // namespace warden
