#pragma once

// What the kit's back end of the framework needs to be told before the pools are made.

#include <cstddef>

#include "kfx/os/object_counts.h"

// How many objects of each kind the pools will ask for.
using sPelmoObjectCounts = kfx::os::sObjectCounts;

namespace kfx::os {
// Also prepares the thread-local slot that names each framework task. Call it from a kit thread.
void PelmoObjectCountsSet(const sPelmoObjectCounts& counts);
}  // namespace kfx::os

extern "C" {
// The bytes of the framework heap, 0 before it exists.
size_t _kfxHeapSize();
}
