#pragma once

// The model of the boot image's test port (tests/kit/boot/firmware/port.h): commands go in, and
// every report comes out with the virtual time at which the firmware wrote it.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "tests/kit/boot/firmware/port.h"

namespace kit_boot {

struct PortReport {
    uint32_t code;
    uint64_t value;
    sim::Time time;
};

class TestPort : public sim::Device {
public:
    explicit TestPort(sim::Clock& clock) : Device("test port"), clock_(clock) {}

    // The firmware sees it until it says that it is done.
    void Give(uint32_t command, uint32_t parameter = 0) { command_ = command | parameter << 8; }
    bool busy() const { return command_ != 0; }

    const std::vector<PortReport>& reports() const { return reports_; }
    // The last report of `code`, if any.
    std::optional<PortReport> Last(uint32_t code) const;
    size_t Count(uint32_t code) const;

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

private:
    sim::Clock& clock_;
    uint32_t command_ = 0;
    uint64_t value_ = 0;
    std::vector<PortReport> reports_;
};

}  // namespace kit_boot
