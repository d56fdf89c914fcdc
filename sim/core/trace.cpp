/*
 * Turns register accesses and messages into lines of text: Access builds its text and hands it to
 * Record, which adds the time stamp and writes the line.
 */
#include "sim/core/trace.h"

#include <cstdio>

namespace sim {

std::string FormatTime(Time time) {
    char text[32];
    // The remainder is padded to nine digits, so 5 ns past 2 s gives 2.000000005, not 2.5.
    std::snprintf(text, sizeof text, "%6llu.%09llu",
                  static_cast<unsigned long long>(time / 1000'000'000),
                  static_cast<unsigned long long>(time % 1000'000'000));
    return text;
}

void Trace::Record(std::string_view source, std::string_view text) {
    if (out_ == nullptr) {
        return;
    }
    *out_ << '[' << FormatTime(clock_.now()) << "] " << source << ": " << text << '\n';
}

void Trace::Access(std::string_view source, bool write, uint64_t address, unsigned bytes,
                   uint64_t value, std::string_view device, bool dataPort) {
    if (out_ == nullptr) {
        return;
    }
    // Two hex digits per byte: a 2-byte write of 0x1F to 0x1000 gives "write16 0x00001000 <-
    // 0x001f".
    char text[96];
    std::snprintf(text, sizeof text, "%s%u 0x%08llx %s 0x%0*llx", write ? "write" : "read",
                  bytes * 8, static_cast<unsigned long long>(address), write ? "<-" : "->",
                  static_cast<int>(bytes * 2), static_cast<unsigned long long>(value));
    std::string line = text;
    line += " (";
    line += device;
    line += dataPort ? ", data)" : ")";
    Record(source, line);
}

}  // namespace sim
