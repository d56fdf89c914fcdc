/*
 * Runs the self-test program and returns its result from main.
 */
#include "tests/lumen/pdaf/program/pdaf_kernel_program.h"

extern "C" int main() {
    return pdaf_kernel_main();
}
