#pragma once

// What the phase-detection kernel's self-test leaves for the host: the output of every run and
// the time the runs took. One record on the framework heap; its address goes out on "TERMINAL"
// once the marker is set.

#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine.h"
#include "tests/lumen/pdaf/program/pdaf_focus_frames.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_cases.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_frames.h"

inline constexpr uint32_t kPdafKernelMarker = 0x50444146;
inline constexpr char kPdafKernelAnnouncement[] = "PDAF KERNEL: results at ";

struct sPdafKernelResults {
    uint32_t marker;
    uint32_t frames;
    // By engine (scalar, then the vector engine's portable form) and frame.
    PDAF::PixelEngine::Output output[2][kPdafKernelFrames];
    // Counter time of the runs of each engine over all frames, in nanoseconds.
    uint64_t runNs[2];
    // Phase-detection frames from the lens at 60 towards a subject sharp at 140, each moved a
    // third of the way to its target, and the counter time they took.
    sPdafFocusFrame focus[kPdafFocusFrames];
    uint64_t focusNs;
    // The decoders and kernels on the cases worked by hand.
    sPdafCaseResults cases;
};
