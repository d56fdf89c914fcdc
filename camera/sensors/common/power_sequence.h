#pragma once

// Runs a sensor's power order (data/power_steps.h) on the board's rails: every sensor driver
// powers up and down through `Run`.

#include <cstdint>
#include <span>

#include "camera/common/util/isp_clock.h"
#include "camera/records/power_rail.h"
#include "camera/sensors/common/rails.h"
#include "camera/sensors/data/power_steps.h"

namespace sensor_power {

inline int Run(std::span<const sStep> steps, const sPowerRailInfo& rails) {
    for (const sStep& step : steps) {
        const uint16_t line = step.entry < 0 ? kNoPowerLine : sensor_rails::Line(rails, step.entry);
        if (step.before != 0 && (!step.present || line != kNoPowerLine)) {
            ISP_delay(step.before);
        }
        const bool driven = step.entry >= 0 && sensor_rails::Drive(line, step.level);
        if (step.after != 0 && (!step.present || driven)) {
            ISP_delay(step.after);
        }
    }
    return 0;
}

}  // namespace sensor_power
