#pragma once

// The phase-detection kernel's self-test: Lumen's start-up, then a "MAIN" that runs the pixel
// engine on the fixed frames of pdaf_kernel_frames.h with both engines, the cases of
// pdaf_kernel_cases.h and the phase-detection frames of pdaf_focus_frames.h, and announces where
// the outputs are (pdaf_kernel_results.h).

extern "C" {
// main of the image; natively called by this name.
int pdaf_kernel_main();
// The build machine's entry: what the reset code and the C start-up do on the processor.
void pdaf_kernel_native_entry();
}
