#include "sim/devices/lumen/power_management.h"

#include <string>

namespace sim::lumen {

unsigned PowerManagementUnit::Domain(uint64_t offset) const {
    if (offset % 8 != 0 || offset >= kSize)
        Refuse(offset);
    return static_cast<unsigned>(offset / 8);
}

uint32_t PowerManagementUnit::Read(uint64_t offset) {
    const unsigned d = Domain(offset);
    reads_[d]++;
    if (pending_[d] && !stuck_[d]) {
        if (wait_[d] == 0) {
            on_[d] = wanted_[d];
            pending_[d] = false;
        } else {
            wait_[d]--;
        }
    }
    return (words_[d] & ~0xFFu) | (on_[d] ? 0xFFu : 0u);
}

void PowerManagementUnit::Write(uint64_t offset, uint32_t value) {
    const unsigned d = Domain(offset);
    if (value != 0x3FF && value != 0x3F0)
        Refuse(offset, "power request " + std::to_string(value) + " is neither 0x3FF nor 0x3F0");
    words_[d] = value;
    requests_[d]++;
    wanted_[d] = value == 0x3FF;
    pending_[d] = true;
    wait_[d] = latency_[d];
}

}  // namespace sim::lumen
