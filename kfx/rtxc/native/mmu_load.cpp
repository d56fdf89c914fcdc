#include "kfx/rtxc/translation_tables.h"

// The simulator maps firmware memory in place: the tables are built and checked, not loaded.
extern "C" {
void MMULoad(const uint64_t*) {}
void MMUInvalidate(const void*, size_t) {}
}
