#pragma once

// The tracker's timing program: Lumen's start-up, then a "MAIN" that fills the tracker's table
// with ten faces on a detector frame and follows them through planted score maps on the frames
// between, announcing where the results are (tracker_results.h).

extern "C" {
// main of the image.
int tracker_timing_main();
// The build machine's entry: what the reset code and the C start-up do on the processor.
void tracker_timing_native_entry();
}
