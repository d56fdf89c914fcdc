/*
 * Gathers the two value halves in one latch until a code write turns them into a timestamped
 * report, which Last and Count then search.
 */
#include "tests/kit/boot/device/test_port.h"

namespace kit_boot {

std::optional<PortReport> TestPort::Last(uint32_t code) const {
    for (auto it = reports_.rbegin(); it != reports_.rend(); ++it)
        if (it->code == code)
            return *it;
    return std::nullopt;
}

size_t TestPort::Count(uint32_t code) const {
    size_t count = 0;
    for (const PortReport& report : reports_)
        count += report.code == code;
    return count;
}

uint32_t TestPort::Read(uint64_t offset) {
    if (offset != kPortCommand)
        Refuse(offset, "not readable");
    // Reading does not consume the command, which stays until kPortDone is written.
    return command_;
}

void TestPort::Write(uint64_t offset, uint32_t value) {
    switch (offset) {
    case kPortValueLow:
        value_ = (value_ & ~uint64_t{0xFFFFFFFF}) | value;
        break;
    case kPortValueHigh:
        value_ = (value_ & 0xFFFFFFFF) | uint64_t{value} << 32;
        break;
    case kPortReport:
        reports_.push_back({value, value_, clock_.now()});
        // Cleared so that a report sent without value writes carries 0, not the previous value.
        value_ = 0;
        break;
    case kPortDone:
        command_ = 0;
        break;
    default:
        Refuse(offset, "not writable");
    }
}

}  // namespace kit_boot
