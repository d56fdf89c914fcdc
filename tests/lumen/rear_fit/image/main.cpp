/*
 * Hands the image's start straight to rear_fit_main and returns its result.
 */
#include "tests/lumen/rear_fit/program/rear_fit_program.h"

extern "C" int main() {
    return rear_fit_main();
}
