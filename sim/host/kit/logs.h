#pragma once

// The host's reading of a kit firmware's logs: system-log lines and structured-log slots turned
// into text for a person.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/host/kit/kit_host.h"

namespace sim::host::kit {

// "file:line [level] text", one line each.
std::string FormatSystemLog(const std::vector<SystemLogLine>& lines);

// One structured-log record as it was logged.
struct StructuredRecord {
    uint8_t tagA = 0;
    uint8_t tagB = 0;
    uint32_t level = 0;
    uint64_t ticks = 0;
    uint32_t format = 0;  // Offset of the format string in the image's log-string section.
    std::vector<std::string> arguments;  // Scalars in decimal and hex, strings, data in hex.
};

// The records of a slot's entries (tag a, tag b, count, then the records).
std::vector<StructuredRecord> DecodeStructuredSlot(std::span<const uint8_t> slot);

// The format's text, from the image; without one the record shows its format's offset.
using FormatResolver = std::function<std::string(uint32_t format)>;
std::string FormatStructuredLog(const std::vector<StructuredRecord>& records,
                                const FormatResolver& resolve = {});

}  // namespace sim::host::kit
