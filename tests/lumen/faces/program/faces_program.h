#pragma once

// The face post-processing's self-test: Lumen's start-up, then a "MAIN" that post-processes a
// synthetic network output with planted faces and announces where the results are
// (faces_results.h).

extern "C" {
// main of the image; natively called by this name.
int faces_post_main();
// The build machine's entry: what the reset code and the C start-up do on the processor.
void faces_post_native_entry();
}
