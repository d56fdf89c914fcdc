#pragma once

// A trace point for the host's tracing tools, through the back channel when it exists.

#include <cstdint>

void NxrTracePost(uint32_t traceClass, uint32_t code, uint32_t v1 = 0, uint32_t v2 = 0,
                  uint32_t v3 = 0, uint32_t v4 = 0);
