// The build machine's start of the numerics self-test, as Lumen's, then the program.

#include "kfx/rtxc/bsp.h"
#include "tests/numerics/program/numerics_program.h"

extern "C" void numerics_native_entry() {
    BSP_native_start(&numerics_main);
}
