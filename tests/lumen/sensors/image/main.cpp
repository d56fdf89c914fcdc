/*
 * Passes control to sensor_table_main and returns its result from main.
 */
#include "tests/lumen/sensors/program/sensor_table_program.h"

extern "C" int main() {
    return sensor_table_main();
}
