/*
 * Runs the fixed frames, the worked cases and a simulated focus run in one task and collects
 * everything in a single heap record. Each engine gets every frame freshly built, so both start
 * from the same input. The marker is written after all results, and the address is printed after
 * the marker, so a reader that finds the marker finds a complete record.
 */
#include "tests/lumen/pdaf/program/pdaf_kernel_program.h"

#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/core.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_cases.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_frames.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_results.h"

namespace {

using namespace PDAF::PixelEngine;

uint64_t Nanoseconds() {
    // Multiplying before dividing keeps fractions of a second: 36 ticks at 24 MHz give 1500 ns,
    // where dividing first would give 0.
    return platform::CounterNow() * 1'000'000'000 / platform::CounterFrequency();
}

void PdafKernelTask() {
    // Zeroed memory matters here: the times are summed in place, and the marker must not read as
    // set before the end.
    auto* r = static_cast<sPdafKernelResults*>(_kfxCalloc(1, sizeof(sPdafKernelResults)));
    auto* space = static_cast<sPdafCaseSpace*>(_kfxCalloc(1, sizeof(sPdafCaseSpace)));
    if (!r || !space) {
        CLogger::Print("PDAF KERNEL: no memory for the runs\n");
        CTaskPool::instance->Terminate(0);
    }
    Context& ctx = space->update.context;
    r->frames = kPdafKernelFrames;
    for (int e = 0; e < 2; e++) {
        for (int n = 0; n < kPdafKernelFrames; n++) {
            Plane planes[2];
            PdafKernelFrameBuild(n, e == 0 ? SCALAR : NEON64, ctx, space->plane[0], space->plane[1],
                                 planes);
            // The clock starts after the build, so only the engine is timed. The output is copied
            // out at once because the next build clears the context.
            const uint64_t start = Nanoseconds();
            PdafKernelFrameRun(ctx, planes);
            r->runNs[e] += Nanoseconds() - start;
            r->output[e][n] = ctx.output;
        }
    }
    PdafCasesRun(*space, r->cases);
    PdafFocusLoop* loop = PdafFocusLoopCreate();
    if (!loop) {
        CLogger::Print("PDAF KERNEL: no memory for the focus frames\n");
        CTaskPool::instance->Terminate(0);
    }
    uint16_t lens = 60;
    for (int n = 0; n < kPdafFocusFrames; n++) {
        const uint64_t start = Nanoseconds();
        r->focus[n] = PdafFocusFrameRun(*loop, lens, 140);
        r->focusNs += Nanoseconds() - start;
        // The lens moves only on a tracking status and otherwise stays for the next frame. From
        // 60, a target of 140 moves it by 80 / 3 to 86.
        if (r->focus[n].status == PDAF::kStatusTracking)
            lens = static_cast<uint16_t>(lens + (r->focus[n].targetPosition - lens) / 3);
    }
    r->marker = kPdafKernelMarker;
    CLogger::Print("%s%#lx\n", kPdafKernelAnnouncement,
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r)));
    CTaskPool::instance->Terminate(0);
}

}  // namespace

extern "C" int pdaf_kernel_main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    CTaskPool::instance->Spawn("MAIN", 64, 8192, &PdafKernelTask, nullptr, true);
    environment->Idle();
    return 0;
}
