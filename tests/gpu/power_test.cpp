// The GPU powers down when idle and for the coprocessor's sleep, and comes back for new work.

#include <gtest/gtest.h>

#include "tests/gpu/fixture.h"

namespace sim::gpu {
namespace {

using namespace raster::abi;

class PowerStates : public Raster {
protected:
    void RunOne(GpuHost::Queue& q, uint32_t id) {
        host().PushWork(q, host().ComputeStream(id));
        host().Submit(q);
        const uint32_t want = q.stampValue;
        ASSERT_TRUE(Until([&] { return host().Stamp(q) == want; }, Milliseconds(10)));
    }
};

TEST_F(PowerStates, IdleGpuPowersDownAndWakesForNewWork) {
    // Left-overs in the channel state block are cleared by the power-up's reset.
    const uint64_t block = host().control() + control::kChannelState;
    host().Put<uint32_t>(block + 0x18, 0x55);
    host().Put<uint32_t>(host().control() + control::kChannelIndexMasks, 0x7700);
    auto& q = host().AddQueue(kTypeCompute, 0);
    RunOne(q, 1);
    EXPECT_TRUE(gpu().powered());
    EXPECT_EQ(host().Get<uint32_t>(block + 0x18), 0u);
    // Only the row of the queue's own work is left in the masks.
    EXPECT_EQ(host().Get<uint32_t>(host().control() + control::kChannelIndexMasks) & ~1u, 0u);
    EXPECT_EQ(host().Get<uint32_t>(block + 0x1C), 0xABCDABCDu);
    // Three idle progress checks of 1 ms each, then the power-down.
    ASSERT_TRUE(Until([&] { return !gpu().powered(); }, Milliseconds(10)));
    EXPECT_EQ(Power(power::kCurrentPstate.offset), 0u);
    EXPECT_EQ(rig.firmware.firmware().powerPhase(), 4u);
    EXPECT_EQ(gpu().lastWrite(0x16870), 3u);  // The scheduler's front end was stopped first.
    // The idle-time record carries the four groups, all idle since the power-down.
    const uint64_t idle =
        host().Get<uint64_t>(host().control() + control::kIdleTimeRecord.offset) & kAddressMask;
    EXPECT_EQ(host().Get<uint32_t>(idle + idletime::kValid), 1u);
    for (uint32_t g = 0; g < 4; g++) {
        const uint64_t at = idle + idletime::kGroups + idletime::kGroupSize * g;
        EXPECT_EQ(host().Get<uint32_t>(at + idletime::kIdle), 1u) << g;
        EXPECT_NE(host().Get<uint64_t>(at + idletime::kStart), 0u) << g;
    }
    RunOne(q, 2);
    EXPECT_EQ(gpu().completions(kCompute), 2u);
}

TEST_F(PowerStates, PowerDownStopsThePowerManagersSamplingAndHandsItsPointersBack) {
    const uint64_t control = host().control();
    const uint64_t buffer = host().Allocate(0x1000, 0x100);
    host().Put<uint64_t>(control + control::kSamplingBuffer.offset, host().Firmware(buffer));
    host().Put<uint32_t>(control + control::kSamplingBufferSize.offset, 0x1000);
    host().Put<uint64_t>(control + control::kSamplingStart.offset, host().Firmware(buffer + 0x40));
    host().Put<uint64_t>(control + control::kSamplingPointer.offset,
                         host().Firmware(buffer + 0x80));
    host().Put<uint8_t>(control + control::kCountersEnabled.offset, 1);
    host().Put<uint64_t>(control + control::kCounterRing.offset,
                         host().Firmware(host().counterRing()));
    auto& q = host().AddQueue(kTypeCompute, 0);
    RunOne(q, 1);
    ASSERT_EQ(host().Get<uint8_t>(control + control::kSamplingConfigured.offset), 1u);
    // The GPU moves the sampling pointer on while it samples; the host gets it back at power-down.
    gpu().Write64(0x1FA58, (buffer + 0x200) & 0xFFFFFFFFF0ull);
    ASSERT_TRUE(Until([&] { return !gpu().powered(); }, Milliseconds(10)));
    EXPECT_EQ(host().Get<uint8_t>(control + control::kSamplingConfigured.offset), 0u);
    EXPECT_EQ(host().Get<uint64_t>(control + control::kSamplingPointer.offset),
              (buffer + 0x200) & 0xFFFFFFFFF0ull);
    EXPECT_EQ(host().Get<uint64_t>(control + control::kSamplingStart.offset),
              (buffer + 0x40) & 0xFFFFFFFFF0ull);
    RunOne(q, 2);  // The next power-up sets the sampling up again.
    EXPECT_EQ(host().Get<uint8_t>(control + control::kSamplingConfigured.offset), 1u);
}

TEST_F(PowerStates, StaysUpWithoutIdlePowerDown) {
    host().Put<uint32_t>(host().status() + status::kIdlePowerDown.offset, 0);
    host().Control(kDcSettingsChanged);
    auto& q = host().AddQueue(kTypeCompute, 0);
    RunOne(q, 1);
    rig.RunFor(Milliseconds(20));
    EXPECT_TRUE(gpu().powered());
}

TEST_F(PowerStates, SleepSavesTheTrellisAndWakeRunsWork) {
    host().Put<uint32_t>(host().status() + status::kIdlePowerDown.offset, 0);
    host().Control(kDcSettingsChanged);
    auto& q = host().AddQueue(kTypeCompute, 0);
    RunOne(q, 1);
    ASSERT_TRUE(gpu().powered());
    rig.trellis.Write(0x14048, 0xC0FFEE);  // A context word that must survive the sleep.
    rig.firmware.PowerState(33, 8);
    ASSERT_TRUE(Until([&] { return Status(status::kAwake.offset) == 0 && !gpu().powered(); },
                      Milliseconds(5)));
    EXPECT_EQ(Control(control::kTrellisContext.At(2).offset), 0xC0FFEEu);
    rig.trellis.Write(0x14048, 0);
    rig.firmware.PowerState(8, 33);
    ASSERT_TRUE(Until([&] { return Status(status::kAwake.offset) == 1; }, Milliseconds(5)));
    EXPECT_EQ(rig.trellis.Read(0x14048), 0xC0FFEEu);
    RunOne(q, 2);
}

}  // namespace
}  // namespace sim::gpu
