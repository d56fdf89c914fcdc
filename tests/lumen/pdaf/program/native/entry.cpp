// The build machine's start of the phase-detection kernel's self-test, as Lumen's, then the
// program.

#include "kfx/rtxc/bsp.h"
#include "tests/lumen/pdaf/program/pdaf_kernel_program.h"

extern "C" void pdaf_kernel_native_entry() {
    BSP_native_start(&pdaf_kernel_main);
}
