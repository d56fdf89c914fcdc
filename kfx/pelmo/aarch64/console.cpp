// The C library's standard output on the processor: a sink. The environment's console output
// reaches the host through the logger's channel once it exists.

#include <stdio.h>

namespace {
int Drop(char, FILE*) {
    return 0;
}
FILE sink = FDEV_SETUP_STREAM(Drop, nullptr, nullptr, _FDEV_SETUP_WRITE);
}  // namespace

FILE* const stdout = &sink;
FILE* const stderr = &sink;
