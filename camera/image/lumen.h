#pragma once

// Lumen's program after the C start-up: main builds the root environment and starts the task
// "MAIN", which will build the camera command controller.

extern "C" {
// main of the image; the build machine's process has its own main, so it is called by this name.
int lumen_main();
int go_application();
void target_task();
// The build machine's entry: what the reset code and the C start-up do on the processor.
void lumen_native_entry();
}
