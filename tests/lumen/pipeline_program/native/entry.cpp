// The build machine's start of the host-buffer pipeline, as Lumen's, then the program.

#include "kfx/rtxc/bsp.h"
#include "tests/lumen/pipeline_program/pipeline_program.h"

extern "C" void pipeline_native_entry() {
    BSP_native_start(&pipeline_main);
}
