#pragma once

// The rear fitting loop's self-test: Lumen's start-up, then a "MAIN" that runs the tele/wide line
// fit of rear_fit_frames.h frame by frame and announces where the corrections are
// (rear_fit_frames.h's record).

extern "C" {
// main of the image; natively called by this name.
int rear_fit_main();
// The build machine's entry: what the reset code and the C start-up do on the processor.
void rear_fit_native_entry();
}
