#pragma once

// The trace of a firmware that keeps one. Framework classes add their trace lines through the sink
// that the firmware installs; a line is added only while a sink is installed and bit 30 of the
// adding object's debug level is set, and the line's type word is that level. Without a sink the
// lines go nowhere.

#include <cstdarg>
#include <cstdint>

inline constexpr int kDbgLevelTrace = 0x40000000;

struct sKfxTraceSink {
    // Adds one line, formatted, whose type word is `level`.
    void (*add)(uint32_t level, const char* format, va_list arguments);
    // The firmware's time code, 6000 ticks a millisecond.
    uint64_t (*timeCode)();
};

namespace kfx {

// Installs `sink` (null removes it). The sink must outlive its installation.
void TraceSinkSet(const sKfxTraceSink* sink);
const sKfxTraceSink* TraceSinkGet();

// True when a sink is installed and `level` asks for tracing.
bool Tracing(int level);
// Adds a line when Tracing(level).
void Trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The sink's time code in milliseconds; 0 without a sink.
double TraceMilliseconds();

}  // namespace kfx
