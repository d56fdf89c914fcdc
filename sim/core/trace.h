#pragma once

// The record of what crossed between firmware, models and host: register accesses and host
// messages, each stamped with virtual time. Two runs of one scenario give the same trace byte for
// byte, so it holds nothing that depends on the machine (no host pointers, no real time).

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "sim/core/clock.h"

namespace sim {

class Trace {
public:
    explicit Trace(const Clock& clock) : clock_(clock) {}

    // Lines go to `out` as they happen; null (the default) keeps none of them.
    void SendTo(std::ostream* out) { out_ = out; }
    bool enabled() const { return out_ != nullptr; }

    // One line: "[     1.000250000] source: text".
    void Record(std::string_view source, std::string_view text);
    void Access(std::string_view source, bool write, uint64_t address, unsigned bytes,
                uint64_t value, std::string_view device, bool dataPort);

private:
    const Clock& clock_;
    std::ostream* out_ = nullptr;
};

// "     1.000250000": seconds and nanoseconds of virtual time, fixed width.
std::string FormatTime(Time time);

}  // namespace sim
