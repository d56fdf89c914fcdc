#pragma once

#include "kfx/core/CTimeProfiler.h"

// The framework's time profiler on the ISP's time code. The camera controller makes one, named
// "TimeProfiler", with room for 256 events.
class ISPCTimeProfiler : public CTimeProfiler {
public:
    ISPCTimeProfiler(const char* name, CObject* parent, int capacity);
};
