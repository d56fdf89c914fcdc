/*
 * Hands the image's start straight to pipeline_main and returns its result.
 */
#include "tests/lumen/pipeline_program/pipeline_program.h"

extern "C" int main() {
    return pipeline_main();
}
