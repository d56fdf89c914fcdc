#pragma once

// The motion processing's part of `socsim vigil --motion`: a trajectory that lies still, tilts,
// turns and tumbles, and the fused attitude, gyroscope bias and compass offset that the host
// receives, printed beside the truth and checked.

#include <ostream>

#include "sim/cli/checks.h"
#include "sim/core/chip.h"
#include "sim/host/sensorhub/vigil_host.h"
#include "sim/world/trajectory.h"

namespace sim::vigil_job {

void MotionTrajectory(world::Trajectory& trajectory);
// Runs on a Vigil that is ready.
void RunMotion(Chip& chip, host::sensorhub::VigilHost& host, const world::Trajectory& trajectory,
               cli::Checks& checks, std::ostream& out);

}  // namespace sim::vigil_job
