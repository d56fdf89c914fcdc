// socsim raster: the GPU firmware starts from the host's init data, runs compute, tiling and 3D
// work with a barrier between them, retires every stamp, lets the GPU power down when idle and
// wakes it again for new work.
//
// The firmware runs in process against the GPU model, its threads stepped by the host-side runner
// (sim/host/gpu), until its image boots on a core with the kit.

#include <iostream>

#include "sim/cli/job.h"
#include "sim/host/gpu/rig.h"

namespace {

using namespace raster::abi;
using sim::Microseconds;
using sim::Milliseconds;

int RunRaster(sim::cli::JobContext& context) {
    std::ostream& out = context.out();
    sim::gpu::Rig rig;
    rig.Build();
    auto& host = rig.host;
    auto fail = [&](const char* what) {
        out << "raster: " << what;
        if (rig.firmware.halted())
            out << " (firmware stopped: " << rig.firmware.haltReason() << ")";
        out << "\n";
        if (context.options().log)
            for (const auto& line : host.log)
                out << "  log: " << line << "\n";
        return 1;
    };
    if (!rig.Boot() ||
        !rig.RunUntil(
            [&] { return host.Get<uint32_t>(host.status() + status::kReady.offset) == 1; },
            Milliseconds(1)))
        return fail("did not start");
    out << "raster: the firmware in socsim's own process; its image does not boot on the emulated "
           "core yet\n";
    out << "raster: started, ready flag set\n";

    auto& compute = host.AddQueue(kTypeCompute, 0);
    for (uint32_t i = 0; i < 4; i++)
        host.PushWork(compute, host.ComputeStream(1 + i));
    host.Submit(compute);
    if (!rig.RunUntil([&] { return host.Stamp(compute) == 4 * kStampStep; }, Milliseconds(5)))
        return fail("compute stamps did not retire");
    out << "raster: 4 compute commands retired, stamp 0x" << std::hex << host.Stamp(compute)
        << std::dec << "\n";

    auto& ta = host.AddQueue(kTypeTa, 0);
    auto& render = host.AddQueue(kType3d, 0);
    rig.gpu.Queue(sim::gpu::kTa,
                  {.duration = Microseconds(200), .outOfMemoryAfter = Microseconds(50)});
    const uint64_t record = host.TaRecord(1, 16, true);
    host.PushWork(ta, host.TaStream(0x21, record), record);
    host.PushBarrier(render, ta, ta.stampValue);
    host.PushWork(render, host.RenderStream(0x22));
    host.Submit(ta);
    host.Submit(render);
    if (!rig.RunUntil([&] { return host.Stamp(render) == kStampStep; }, Milliseconds(10)))
        return fail("the frame did not complete");
    if (host.Stamp(ta) != kStampStep || rig.gpu.outOfMemory() != 1)
        return fail("the tiling did not end as expected");
    out << "raster: frame done: TA ran out of memory once, was grown and finished; 3D ran after "
           "its barrier\n";

    if (!rig.RunUntil([&] { return !rig.gpu.powered(); }, Milliseconds(20)))
        return fail("the idle GPU did not power down");
    out << "raster: idle GPU powered down (phase " << rig.firmware.firmware().powerPhase() << ")\n";
    host.PushWork(compute, host.ComputeStream(9));
    host.Submit(compute);
    if (!rig.RunUntil([&] { return host.Stamp(compute) == 5 * kStampStep; }, Milliseconds(5)))
        return fail("the GPU did not wake for new work");
    out << "raster: woke for new work, stamp 0x" << std::hex << host.Stamp(compute) << std::dec
        << "; " << rig.firmware.firmware().retired() << " commands retired in order\n";
    host.DrainLog();
    if (context.options().log)
        for (const auto& line : host.log)
            out << "  log: " << line << "\n";
    return 0;
}

SOCSIM_JOB(raster,
           "starts the GPU firmware, runs compute, tiling and 3D work, powers the GPU down and up",
           RunRaster);

}  // namespace
