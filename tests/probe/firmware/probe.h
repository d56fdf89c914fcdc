#pragma once

// A bare firmware that exercises one core: its device accesses, its timer interrupt, waiting for
// an interrupt, the counter, an implementation-defined register and memory shared with another
// core. It runs on the emulated core from its own image and natively from the same source. The
// probe device tells it what to do and takes its results.

extern "C" {
void probe_main();       // The firmware; idles for ever once it has reported.
void probe_interrupt();  // The interrupt entry.
}
