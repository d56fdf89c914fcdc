#pragma once

// The numerics self-test: Lumen's start-up, then a "MAIN" that runs the camera's mathematics on
// fixed inputs and announces where the results are (see numerics_results.h).

extern "C" {
// main of the image; natively called by this name.
int numerics_main();
// The build machine's entry: what the reset code and the C start-up do on the processor.
void numerics_native_entry();
}
