#pragma once

// The power-management unit's domain registers as the camera's power-control service drives
// them: domain d at 8 x d. Writing 0x3FF asks for power on and 0x3F0 for power off; the low byte
// reads 0xFF while the domain is on and 0 while it is off. A domain can be made slow (its state
// follows a request only after some reads) or stuck (it never follows).

#include <array>
#include <cstdint>

#include "sim/core/device.h"

namespace sim::lumen {

class PowerManagementUnit : public Device {
public:
    static constexpr unsigned kDomains = 12;
    static constexpr uint64_t kSize = kDomains * 8;

    PowerManagementUnit() : Device("lumen pmu") { on_.fill(true); }

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    bool on(unsigned domain) const { return on_[domain]; }
    // Power-on and power-off requests written to the domain.
    unsigned requests(unsigned domain) const { return requests_[domain]; }
    unsigned reads(unsigned domain) const { return reads_[domain]; }
    // The domain's state follows a request after this many reads of its register.
    void SetLatency(unsigned domain, unsigned reads) { latency_[domain] = reads; }
    void SetStuck(unsigned domain, bool stuck) { stuck_[domain] = stuck; }

private:
    unsigned Domain(uint64_t offset) const;

    std::array<bool, kDomains> on_{};
    std::array<bool, kDomains> wanted_{};
    std::array<bool, kDomains> pending_{};
    std::array<unsigned, kDomains> latency_{};
    std::array<unsigned, kDomains> wait_{};
    std::array<bool, kDomains> stuck_{};
    std::array<unsigned, kDomains> requests_{};
    std::array<unsigned, kDomains> reads_{};
    std::array<uint32_t, kDomains> words_{};
};

}  // namespace sim::lumen
