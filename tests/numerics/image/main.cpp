/*
 * Passes the image's main straight to numerics_main and returns its result.
 */
#include "tests/numerics/program/numerics_program.h"

extern "C" int main() {
    return numerics_main();
}
