#pragma once

// The trace points of the framework's device wrappers, on profiler 6 of the profile service: a
// record when the profiler's mask for the device's event index has the given bit.

#include <cstdint>

// 1 in a thread, 0 in an interrupt or exception handler (where interrupts are masked).
uint32_t SNX_thread_context();
// An argument that the trace replaces by the thread-context flag, once it knows it records.
constexpr uint32_t kSNXTraceContext = 0xFFFFFFFF;
void SNX_device_trace(uint32_t id, uint32_t bit, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                      uint32_t e = 0, uint32_t f = 0);
