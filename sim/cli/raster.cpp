// socsim raster: the GPU firmware starts from the host's init data, runs compute, tiling and 3D
// work with a barrier between them, retires every stamp, lets the GPU power down when idle and
// wakes it again for new work.
//
// Raster's image runs on the emulated core, in the upper region of its address space with the
// host's memory and the GPU's windows mapped into the host's part of it. With --native the
// firmware runs on the build machine's core in this process. A missing image fails the job.

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "gpu/image/raster_image.h"
#include "sim/cli/job.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/host/gpu/raster_board.h"
#include "sim/host/gpu/rig.h"
#include "sim/host/kit/crashlog.h"
#include "sim/host/kit/stack_use.h"

namespace {

using namespace raster::abi;
using sim::Milliseconds;

// What the script needs of either way of running the firmware.
struct Target {
    sim::gpu::GpuHost& host;
    sim::gpu::Gpu& gpu;
    std::function<bool(const std::function<bool()>&, sim::Time)> runUntil;
    std::function<std::string()> why;  // Why the firmware stopped, if it did.
};

int Script(Target& t, std::ostream& out, bool log) {
    auto& host = t.host;
    auto fail = [&](const char* what) {
        out << "raster: " << what << t.why() << "\n";
        if (log)
            for (const auto& line : host.log)
                out << "  log: " << line << "\n";
        return 1;
    };
    out << "raster: started, ready flag set\n";

    auto& compute = host.AddQueue(kTypeCompute, 0);
    for (uint32_t i = 0; i < 4; i++)
        host.PushWork(compute, host.ComputeStream(1 + i));
    host.Submit(compute);
    if (!t.runUntil([&] { return host.Stamp(compute) == 4 * kStampStep; }, Milliseconds(20)))
        return fail("compute stamps did not retire");
    out << "raster: 4 compute commands retired, stamp 0x" << std::hex << host.Stamp(compute)
        << std::dec << "\n";

    const auto frame = sim::gpu::SubmitFrameThatRunsOutOfMemory(host, t.gpu);
    if (!t.runUntil([&] { return host.Stamp(frame.render) == kStampStep; }, Milliseconds(20)))
        return fail("the frame did not complete");
    if (host.Stamp(frame.ta) != kStampStep || t.gpu.outOfMemory() != 1)
        return fail("the tiling did not end as expected");
    out << "raster: frame done: TA ran out of memory once, was grown and finished; 3D ran after "
           "its barrier\n";

    if (!t.runUntil([&] { return !t.gpu.powered(); }, Milliseconds(50)))
        return fail("the idle GPU did not power down");
    out << "raster: idle GPU powered down\n";
    host.PushWork(compute, host.ComputeStream(9));
    host.Submit(compute);
    if (!t.runUntil([&] { return host.Stamp(compute) == 5 * kStampStep; }, Milliseconds(20)))
        return fail("the GPU did not wake for new work");
    out << "raster: woke for new work, stamp 0x" << std::hex << host.Stamp(compute) << std::dec
        << "; every command retired in order\n";
    host.DrainLog();
    if (log)
        for (const auto& line : host.log)
            out << "  log: " << line << "\n";
    return 0;
}

int RunInProcess(sim::cli::JobContext& context) {
    std::ostream& out = context.out();
    sim::gpu::Rig rig;
    rig.Build();
    Target t{rig.host, rig.gpu,
             [&](const std::function<bool()>& done, sim::Time within) {
                 return rig.RunUntil(done, within);
             },
             [&] {
                 return rig.firmware.halted()
                            ? " (firmware stopped: " + rig.firmware.haltReason() + ")"
                            : std::string();
             }};
    out << "raster: boot (build machine's core)\n";
    if (!rig.Boot() ||
        !rig.RunUntil(
            [&] { return rig.host.Get<uint32_t>(rig.host.status() + status::kReady.offset) == 1; },
            Milliseconds(1))) {
        out << "raster: did not start" << t.why() << "\n";
        return 1;
    }
    return Script(t, out, context.options().log);
}

int RunImage(sim::cli::JobContext& context) {
    std::ostream& out = context.out();
    sim::Core& core = context.AddCore("raster");
    sim::gpu::RasterBoard board(context.chip(), core.bus(), core, false);
    // Beside other jobs, the board stays until they have all ended.
    const sim::cli::Linger linger(context.options().linger);
    sim::Firmware firmware{.name = "raster",
                           .image = context.ImageOf("raster"),
                           .loadAddress = raster_image::kRamBase,
                           .patch = [](std::span<uint8_t> bytes) {
                               sim::host::PatchBay bay(bytes);
                               sim::gpu::RasterBoard::PatchLoaderValues(bay);
                           }};
    core.Boot(firmware);
    out << "raster: boot (emulated core)\n";
    sim::RunResult last{};
    Target t{board.host, board.gpu,
             [&](const std::function<bool()>& done, sim::Time within) {
                 last = context.chip().RunFor(within, done);
                 return static_cast<bool>(last);
             },
             [&] {
                 std::string why = last ? std::string() : " (" + last.message + ")";
                 // A firmware that stopped on a crash has left its log with the host.
                 board.kit.Poll();
                 if (const auto& crash = board.kit.crashLog())
                     why += "\n" + sim::host::kit::FormatCrashLog(*crash);
                 return why;
             }};
    if (!t.runUntil([&] { return board.kit.handshakeDone(); }, Milliseconds(100))) {
        out << "raster: no handshake" << t.why() << "\n";
        return 1;
    }
    out << "raster: handshake after "
        << static_cast<const sim::emulated::EmulatedCore&>(core).instructions()
        << " instructions\n";
    if (!t.runUntil([&] { return board.Ready(); }, Milliseconds(100))) {
        out << "raster: did not start" << t.why() << "\n";
        return 1;
    }
    if (Script(t, out, context.options().log) != 0)
        return 1;
    // The threads' deepest use of their stacks, from the watermarks of a crash-log snapshot.
    const auto stacks = sim::host::kit::ReadStackUses(board.kit, t.runUntil);
    if (!stacks || stacks->empty()) {
        out << "raster: the threads' stack watermarks could not be read" << t.why() << "\n";
        return 1;
    }
    int over = 0;
    for (const auto& use : *stacks) {
        out << "  " << (use.WithinThreeQuarters() ? "ok   " : "FAIL ")
            << sim::host::kit::Describe(use) << "\n";
        over += !use.WithinThreeQuarters();
    }
    return over == 0 ? 0 : 1;
}

int RunRaster(sim::cli::JobContext& context) {
    if (context.options().native)
        return RunInProcess(context);
    if (!std::filesystem::exists(context.ImageOf("raster"))) {
        context.out() << "raster: " << context.ImageOf("raster").string()
                      << " is missing; `make build` builds the images\n";
        return 1;
    }
    return RunImage(context);
}

SOCSIM_JOB(raster,
           "starts the GPU firmware, runs compute, tiling and 3D work, powers the GPU down and up",
           RunRaster);

}  // namespace
