/*
 * Turns threshold crossings into one-step level proposals, with the caller keeping the direction
 * and countdown between samples.
 */
#include "power/perf/debounce.h"

#include <algorithm>

namespace warden {

bool pm_debounce_step(ControllerState& state, const ThresholdRecord& record, uint32_t level_count,
                      uint32_t& level, uint32_t value) {
    const uint32_t top = level_count ? level_count - 1 : 0;
    const ThresholdLevel& r = record.levels[std::min<uint32_t>(level, kMaxLevels - 1)];
    auto count_down = [&](Direction direction, uint32_t debounce) {
        if (state.direction == direction) {
            if (state.countdown)
                --state.countdown;
        } else {
            // A new direction restarts the count: debounce 2 leaves 2, 1, then 0, so the third
            // sample is due.
            state.countdown = uint8_t(std::min<uint32_t>(debounce, 255));
        }
        state.direction = direction;
    };
    // A zero up_level disables stepping up.
    if (r.up_level && value >= r.up_level) {
        count_down(kUp, r.up_debounce);
        level = std::min(level + 1, top);
    } else if (value < r.down_level) {
        count_down(kDown, r.down_debounce);
        level = level ? level - 1 : 0;
    } else {
        // A sample between the thresholds breaks the run.
        state.direction = kHold;
        return false;
    }
    return state.countdown == 0;
}

}  // namespace warden
