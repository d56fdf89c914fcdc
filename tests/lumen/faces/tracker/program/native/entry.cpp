// The build machine's start of the tracker's timing program, as Lumen's, then the program.

#include "kfx/rtxc/bsp.h"
#include "tests/lumen/faces/tracker/program/tracker_program.h"

extern "C" void tracker_timing_native_entry() {
    BSP_native_start(&tracker_timing_main);
}
