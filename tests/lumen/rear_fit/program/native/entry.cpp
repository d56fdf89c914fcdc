// The build machine's start of the rear fitting loop's self-test, as Lumen's, then the program.

#include "kfx/rtxc/bsp.h"
#include "tests/lumen/rear_fit/program/rear_fit_program.h"

extern "C" void rear_fit_native_entry() {
    BSP_native_start(&rear_fit_main);
}
