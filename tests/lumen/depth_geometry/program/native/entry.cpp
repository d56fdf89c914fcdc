// The build machine's start of the depth self-test, as Lumen's, then the program.

#include "kfx/rtxc/bsp.h"
#include "tests/lumen/depth_geometry/program/depth_geometry_program.h"

extern "C" void depth_geometry_native_entry() {
    BSP_native_start(&depth_geometry_main);
}
