#include <gtest/gtest.h>

#include <cstdint>

#include "kit/devices/transient.h"

namespace {

// The kit's tests name no host memory: every range is the host's until the firmware holds one.
TEST(HostMemory, ARangeTouchingMemoryTheFirmwareHoldsIsNotTheHosts) {
    constexpr uint64_t kHeld = 0x3010'0000, kHeldSize = 0x4'0000;
    EXPECT_TRUE(plx_transient_in_host_memory(kHeld, 0x1000));
    plx_transient_hold_host_memory(kHeld, kHeldSize);
    const struct {
        const char* what;
        uint64_t address, size;
        bool host;
    } cases[] = {
        {"just below", kHeld - 0x1000, 0x1000, true},
        {"over its start", kHeld - 0x1000, 0x1001, false},
        {"inside", kHeld + 0x2000, 0x100, false},
        {"over its end", kHeld + kHeldSize - 1, 0x1000, false},
        {"just above", kHeld + kHeldSize, 0x1000, true},
        {"around it", kHeld - 0x1000, kHeldSize + 0x2000, false},
        {"wrapping from below it", kHeld - 0x1000, ~uint64_t{0}, false},
        {"wrapping round to it from above", kHeld + kHeldSize, ~uint64_t{0}, false},
        {"wrapping round short of it", kHeld + kHeldSize, 0x1000 - (kHeld + kHeldSize), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plx_transient_in_host_memory(c.address, c.size), c.host) << c.what;
    plx_transient_hold_host_memory(0, 0);
    EXPECT_TRUE(plx_transient_in_host_memory(kHeld, 0x1000));
}

}  // namespace
