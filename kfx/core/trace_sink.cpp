#include "kfx/core/trace_sink.h"

namespace kfx {
namespace {
constinit const sKfxTraceSink* installed = nullptr;
}

void TraceSinkSet(const sKfxTraceSink* sink) {
    installed = sink;
}

const sKfxTraceSink* TraceSinkGet() {
    return installed;
}

bool Tracing(int level) {
    return installed && (level & kDbgLevelTrace);
}

void Trace(int level, const char* format, ...) {
    const sKfxTraceSink* sink = installed;
    if (!sink || !(level & kDbgLevelTrace))
        return;
    va_list arguments;
    va_start(arguments, format);
    sink->add(static_cast<uint32_t>(level), format, arguments);
    va_end(arguments);
}

double TraceMilliseconds() {
    const sKfxTraceSink* sink = installed;
    return sink && sink->timeCode ? static_cast<double>(sink->timeCode()) / 6000.0 : 0.0;
}

}  // namespace kfx
