#pragma once

// The control laws' self-test: Lumen's start-up, then a "MAIN" that closes the focus and
// stabiliser loops on plants of the lens and announces where the results are (laws_results.h).

extern "C" {
// main of the image; natively called by this name.
int lens_laws_main();
// The build machine's entry: what the reset code and the C start-up do on the processor.
void lens_laws_native_entry();
}
