/*
 * The program's entry point runs lens_laws_main and returns its result unchanged.
 */
#include "tests/lumen/lens/program/laws_program.h"

extern "C" int main() {
    return lens_laws_main();
}
