// The C library's standard output on the processor: the console's route, or a sink until one is
// set.

#include <stdio.h>

#include "kfx/rtxc/console.h"

namespace {
int Put(char c, FILE*) {
    void* context = nullptr;
    if (const ConsolePut put = ConsoleRoute(&context))
        put(context, c);
    return 0;
}
FILE sink = FDEV_SETUP_STREAM(Put, nullptr, nullptr, _FDEV_SETUP_WRITE);
}  // namespace

FILE* const stdout = &sink;
FILE* const stderr = &sink;
