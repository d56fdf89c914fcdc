#pragma once

// A port and a channel registry that record what Warden's logic does, for its tests.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "power/port.h"
#include "power/report/histogram.h"
#include "power/testing/recording_registry.h"

namespace warden::testing {

class RecordingPort : public Port {
public:
    uint64_t now = 0;  // Ticks, when no clock is given.
    uint64_t (*clock)(void*) = nullptr;
    void* clock_argument = nullptr;
    std::vector<uint64_t> sent;
    struct TraceEvent {
        uint32_t code;
        uint64_t a, b, c, d;
    };
    std::vector<TraceEvent> traces;
    std::vector<std::string> logs;
    std::map<uint32_t, bool> lines;
    int holds = 0;

    uint64_t Now() override { return clock ? clock(clock_argument) : now; }
    void Send(uint64_t message) override { sent.push_back(message); }
    void Trace(uint32_t code, uint64_t a, uint64_t b, uint64_t c, uint64_t d) override {
        traces.push_back({code, a, b, c, d});
    }
    void Log(uint32_t level, const char* source, const char* format, va_list args) override {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        logs.push_back(std::string(source) + ": " + text);
    }
    void EnableLine(uint32_t line, bool on) override { lines[line] = on; }
    void PowerHold(bool raise) override { holds += raise ? 1 : (holds > 0 ? -1 : 0); }
    uint64_t paused_us = 0;
    void Pause(uint32_t us) override {
        paused_us += us;
        if (pause)
            pause(clock_argument, us);
    }
    void (*pause)(void*, uint32_t) = nullptr;
    void* Allocate(size_t bytes) override { return std::calloc(1, bytes); }
    void Free(void* memory) override { std::free(memory); }
    void Invalidate(const void*, size_t) override {}
    void Clean(const void*, size_t) override {}
    bool MaskInterrupts() override { return true; }
    void RestoreInterrupts(bool) override {}

    std::vector<uint64_t> TakeSent() { return std::exchange(sent, {}); }
};

}  // namespace warden::testing
