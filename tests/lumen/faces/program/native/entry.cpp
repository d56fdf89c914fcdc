// The build machine's start of the face post-processing's self-test, as Lumen's, then the program.

#include "kfx/rtxc/bsp.h"
#include "tests/lumen/faces/program/faces_program.h"

extern "C" void faces_post_native_entry() {
    BSP_native_start(&faces_post_main);
}
