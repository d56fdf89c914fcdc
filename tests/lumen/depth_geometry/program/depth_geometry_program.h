#pragma once

// The depth self-test: Lumen's start-up, then a "MAIN" that runs the tele/wide line fit of
// rear_fit_frames.h frame by frame and builds the prediction block of prediction_words.h for
// stereo and for structured light, and announces where the results are
// (depth_geometry_results.h).

extern "C" {
// main of the image; natively called by this name.
int depth_geometry_main();
// The build machine's entry: what the reset code and the C start-up do on the processor.
void depth_geometry_native_entry();
}
