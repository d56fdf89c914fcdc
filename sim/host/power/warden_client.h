#pragma once

// The host's driver of Warden: the initialisation handshake, the shared window, properties,
// performance commands, telemetry subscriptions, the reporting channels and the energy-hub page.
// It also hands other coprocessors their request channels, as the host's camera driver does.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "power/abi/messages.h"
#include "power/abi/window.h"
#include "sim/host/power/warden_board.h"
#include "sim/host/power/warden_system.h"

namespace sim::power {

class WardenClient {
public:
    explicit WardenClient(WardenSystem& system) : system_(system) {}

    // Boots Warden and checks its readiness message; then sends the initialisation message
    // with a fresh window and waits for the answer. Returns false when none came.
    bool Handshake(Time within = Milliseconds(5));
    uint64_t readiness() const { return readiness_; }
    uint64_t hub_page() const { return hub_page_; }
    uint64_t window() const { return window_; }

    struct Property {
        std::string provider;
        uint32_t index, key, value;
        std::string name;
    };
    std::vector<Property> Properties() const;
    // Returns the provider's answer, or nothing when no reply came.
    std::optional<uint32_t> SetProperty(uint32_t index, uint32_t value);

    // A performance command; returns its immediate reply, if any.
    std::optional<uint64_t> Command(uint32_t code, uint64_t fields,
                                    Time within = Microseconds(200));
    // Waits for a deferred reply with that code.
    bool WaitFor(uint64_t message, Time within);
    warden::abi::sPerfInfoBlock InfoBlock() const;
    // The request channel published for `device` of `kind`, as the camera takes it.
    std::optional<RequestDescriptor> RequestChannel(const char* device, uint32_t kind) const;

    std::optional<uint64_t> Telemetry(uint32_t source, uint64_t mask, uint32_t minimum_us,
                                      uint32_t maximum_us);

    // The reporting channels, as the host reads them.
    struct Histogram {
        std::vector<uint64_t> counts;
        std::vector<uint64_t> transitions;
        std::vector<std::string> names;
    };
    std::optional<Histogram> ReadHistogram(std::string_view group, std::string_view name) const;
    std::optional<uint64_t> ReadCounter(std::string_view group, std::string_view name) const;
    // The energy hub's total of a channel, in nJ, and its name.
    uint64_t HubTotal(uint32_t channel) const;
    std::string HubName(uint32_t channel) const;

    // The host's replies seen so far, and what is left of them.
    std::vector<uint64_t> Take() { return system_.TakeReceived(); }

private:
    void WriteDramPowerTable();

    WardenSystem& system_;
    uint64_t readiness_ = 0;
    uint64_t window_ = 0;
    uint64_t hub_page_ = 0;
    std::vector<uint64_t> pending_;
};

}  // namespace sim::power
