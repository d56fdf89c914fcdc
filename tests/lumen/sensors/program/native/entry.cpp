// The build machine's start of the sensor table's program, as Lumen's, then the program.

#include "kfx/rtxc/bsp.h"
#include "tests/lumen/sensors/program/sensor_table_program.h"

extern "C" void sensor_table_native_entry() {
    BSP_native_start(&sensor_table_main);
}
