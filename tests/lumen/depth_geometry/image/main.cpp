/*
 * Hands control to the depth self-test and returns its result.
 */
#include "tests/lumen/depth_geometry/program/depth_geometry_program.h"

extern "C" int main() {
    return depth_geometry_main();
}
