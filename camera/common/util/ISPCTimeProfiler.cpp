/*
 * Supplies the base profiler with the ISP clock's reader, frequency and microsecond conversion;
 * the rest is inherited.
 */
#include "camera/common/util/ISPCTimeProfiler.h"

#include "camera/common/util/isp_clock.h"

ISPCTimeProfiler::ISPCTimeProfiler(const char* name, CObject* parent, int capacity)
    : CTimeProfiler(name, parent, capacity, IspTimeCodeGet, IspTimestampFrequency,
                    ClockToMicroSecondConvert) {}
