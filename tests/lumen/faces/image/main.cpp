/*
 * Hands control to the self-test program and returns its result.
 */
#include "tests/lumen/faces/program/faces_program.h"

extern "C" int main() {
    return faces_post_main();
}
