/*
 * Gives the image a main that only calls the timing program.
 */
#include "tests/lumen/faces/tracker/program/tracker_program.h"

extern "C" int main() {
    return tracker_timing_main();
}
