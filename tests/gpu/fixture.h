/*
 * Gives each test its own rig, built and booted before the test body, which then reads host
 * memory, counts events and runs the rig until a condition holds.
 */
#pragma once

// What the GPU scenarios share: a rig booted with the host's regions laid out.

#include <gtest/gtest.h>

#include "gpu/abi/messages.h"
#include "sim/host/gpu/rig.h"

namespace sim::gpu {

class Raster : public testing::Test {
protected:
    void SetUp() override {
        rig.Build();
        // A fatal failure here makes GoogleTest skip the test body, so no scenario runs on a rig
        // that did not boot.
        ASSERT_TRUE(rig.Boot()) << rig.firmware.haltReason();
    }

    GpuHost& host() { return rig.host; }
    Gpu& gpu() { return rig.gpu; }
    uint32_t Status(uint32_t offset) { return host().Get<uint32_t>(host().status() + offset); }
    uint32_t Control(uint32_t offset) { return host().Get<uint32_t>(host().control() + offset); }
    uint32_t Power(uint32_t offset) { return host().Get<uint32_t>(host().power() + offset); }
    uint32_t Recovery(uint32_t offset) { return host().Get<uint32_t>(host().recovery() + offset); }
    // Counts over the whole event list, including events from before the step under test.
    uint32_t EventsOf(uint32_t type) {
        uint32_t n = 0;
        for (const auto& e : host().events)
            n += e.type == type;
        return n;
    }
    // Returns a result instead of asserting, so the caller's ASSERT_TRUE can stop the test itself.
    testing::AssertionResult Until(const std::function<bool()>& done, Time within) {
        if (rig.RunUntil(done, within))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << (rig.firmware.halted() ? "firmware halted: " + rig.firmware.haltReason()
                                         : std::string("the condition did not hold in time"));
    }

    Rig rig;
};

}  // namespace sim::gpu
