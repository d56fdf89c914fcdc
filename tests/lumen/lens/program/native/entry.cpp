// The build machine's start of the control laws' self-test, as Lumen's, then the program.

#include "kfx/rtxc/bsp.h"
#include "tests/lumen/lens/program/laws_program.h"

extern "C" void lens_laws_native_entry() {
    BSP_native_start(&lens_laws_main);
}
