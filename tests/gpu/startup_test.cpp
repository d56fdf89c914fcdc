// Start-up: the init data, the banner and the ready flag.

#include <gtest/gtest.h>

#include "tests/gpu/fixture.h"

namespace sim::gpu {
namespace {

// The run waits for the first log line and then drains the log again, because two lines are
// checked and the second may come later than the one that ended the wait.
TEST_F(Raster, StartsOnceWithOneBannerAndReady) {
    ASSERT_TRUE(Until([&] { return !host().log.empty(); }, Milliseconds(1)));
    EXPECT_EQ(Status(raster::abi::status::kReady.offset), 1u);
    EXPECT_EQ(Status(raster::abi::status::kBannerPrinted.offset), 1u);
    host().DrainLog();
    ASSERT_GE(host().log.size(), 2u);
    // `rfind` with position 0 can match only at the start of the line, so this is a prefix test;
    // whatever follows the opening parenthesis is left free.
    EXPECT_EQ(host().log[0].rfind("GFX Schist-QSC5 FW cold booted! (", 0), 0u) << host().log[0];
    EXPECT_EQ(host().log[1], "Raster initializing");
    // The first kick powers the GPU up, which runs the power event of start-up first.
    EXPECT_FALSE(gpu().powered());
    // That event was raised once the crash hook and the threads were there to serve it.
    EXPECT_TRUE(rig.firmware.crashHook());
    EXPECT_TRUE(rig.firmware.threadsCreated());
    EXPECT_EQ(rig.firmware.earlyWakes(), 0u);
}

TEST(RasterStart, KeepsAtMostSixtyFourSamplingParameters) {
    using namespace raster::abi;
    // One count lies below the limit and one above it. With 3, the last kept entry is
    // parameters[2] = 102, and parameters[3] must read 0 although the host wrote 103 there. With
    // 70, 64 are kept and the last is parameters[63] = 163; the zero check is then skipped, as
    // index 64 is past the kept ones.
    for (const uint32_t count : {3u, 70u}) {
        // Each count gets its own rig, and the config is written between Build and Boot: Build has
        // to come first for the config address to be usable, and values written after Boot would
        // miss the start under test.
        Rig rig;
        rig.Build();
        const uint64_t config = rig.host.config();
        rig.host.Put<uint32_t>(config + config::kSamplingParameterCount.offset, count);
        for (uint32_t i = 0; i < 64; i++)
            rig.host.Put<uint32_t>(config + config::kSamplingParameters.At(i).offset, 100 + i);
        rig.host.Put<uint32_t>(config + config::kSamplingFollowing.At(0).offset, 7);
        rig.host.Put<uint32_t>(config + config::kSamplingFollowing.At(1).offset, 8);
        ASSERT_TRUE(rig.Boot()) << rig.firmware.haltReason();
        const auto& area = rig.firmware.firmware().samplingArea();
        const uint32_t kept = std::min(count, 64u);
        EXPECT_EQ(area.count, kept);
        EXPECT_EQ(area.parameters[kept - 1], 100 + kept - 1);
        if (kept < 64)
            EXPECT_EQ(area.parameters[kept], 0u);
        // These two values are the same for both counts, so clamping 70 to 64 must not disturb
        // them.
        EXPECT_EQ(area.following[0], 7u);
        EXPECT_EQ(area.following[1], 8u);
        EXPECT_EQ(area.base, 0x11000u);
    }
}

// Each parameter pairs a message type with whether the firmware must start on it, so accepted
// types run here too.
struct BadStart : testing::TestWithParam<std::pair<uint32_t, bool>> {};

TEST_P(BadStart, TakesOnlyTheInitDataMessage) {
    const auto [type, accepted] = GetParam();
    Rig rig;
    rig.Build();
    // Only the type at bit 48 changes while the address stays that of valid init data, so a
    // refusal can come from the type alone. The widening to 64 bits is needed before the shift,
    // since shifting a 32-bit value by 48 is undefined.
    const uint64_t message =
        (rig.host.InitDataMessage() & raster::abi::kAddressMask) | uint64_t{type} << 48;
    rig.firmware.Start(message);
    EXPECT_EQ(rig.firmware.halted(), !accepted);
    if (!accepted)
        EXPECT_EQ(rig.firmware.haltReason(), "Unable to grab init data from host");
}
// The accepted types 0x81 and 0xC1 differ only in bit 6, which therefore must not matter; 0x80 and
// 0x82 are the direct neighbours of 0x81.
INSTANTIATE_TEST_SUITE_P(Types, BadStart,
                         testing::Values(std::pair{0x81u, true}, std::pair{0xC1u, true},
                                         std::pair{0x80u, false}, std::pair{0x82u, false}));

TEST(RasterStart, RefusesDisabledHostMappedAllocations) {
    Rig rig;
    rig.Build();
    // Masking the message leaves the address of the init data, so a single field can be cleared
    // there while the message itself stays valid.
    const uint64_t init = rig.host.InitDataMessage() & raster::abi::kAddressMask;
    rig.host.Put<uint64_t>(init + offsetof(raster::abi::sInitData, hostMappedAllocations), 0);
    rig.firmware.Start(rig.host.InitDataMessage());
    ASSERT_TRUE(rig.firmware.halted());
    EXPECT_NE(rig.firmware.haltReason().find("Host-mapped FW allocations are disabled"),
              std::string::npos);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

using namespace raster::abi;

TEST_F(Raster, PowerUpBringsTheGpuToItsKnownState) {
    auto& host = rig.host;
    // The host's register program (0x10010 := 1) runs first; the fixed sequence after it.
    auto& q = host.AddQueue(kTypeCompute, 0);
    host.PushWork(q, host.ComputeStream(1));
    host.Submit(q);
    // The stamp is the sign that power-up is over: the command can retire only on a powered GPU,
    // so the register writes are complete once it reads 256.
    ASSERT_TRUE(Until([&] { return host.Stamp(q) == 256; }, Milliseconds(5)));
    // `lastWrite` gives the final value of a register, so the table checks results and not the
    // order of the writes. The two halves for 0x17140 combine to 0x101010101010307.
    const struct {
        uint64_t reg, value;
    } expected[] = {
        {0x14D28, 0x8860},
        {0x14870, 0xE7F00300},
        {0x10010, 0x88},  // The fixed sequence wins over the program.
        {0x1A458, 0x8860},
        {0x10918, 0x2AA7F4},
        {0x17140, 0x101000100010007ull | 0x10001000300ull},
        {0x17148, 0x101031401010101ull},
        {0x17168, 0x308030803080308ull},
        {0x17180, 0x10103090309ull},
        {0x10A00, 0xA00020C3Cull},
        {0x15200, 1ull << 16},
    };
    for (const auto& e : expected)
        EXPECT_EQ(gpu().lastWrite(e.reg), e.value) << std::hex << e.reg;
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

using namespace raster::abi;

// The host's masked register list fills its room up to the count word: every entry applies.
TEST_F(Raster, PowerUpAppliesTheHostsWholeMaskedRegisterList) {
    auto& host = rig.host;
    // An entry takes 24 bytes: the mask at 0, the value at 8 and the register at 16. The room is
    // the number of whole entries between the start of the list and its count word.
    const uint32_t room = (status::kMaskedRegisterCount.offset - status::kMaskedRegisters) / 24;
    const uint64_t list = host.status() + status::kMaskedRegisters;
    for (uint32_t k = 0; k < room; k++) {
        host.Put<uint64_t>(list + 24 * k, 0xFF0ull);
        host.Put<uint64_t>(list + 24 * k + 8, 0x123ull + k);
        // Registers 8 bytes apart give each entry a target of its own, so an entry that was left
        // out shows up under its index k.
        host.Put<uint32_t>(list + 24 * k + 16, 0x1A600 + 8 * k);
    }
    host.Put<uint32_t>(host.status() + status::kMaskedRegisterCount.offset, room);
    auto& q = host.AddQueue(kTypeCompute, 0);
    host.PushWork(q, host.ComputeStream(1));
    host.Submit(q);
    ASSERT_TRUE(Until([&] { return host.Stamp(q) == 256; }, Milliseconds(5)));
    // Only the bits under the mask 0xFF0 may arrive: for k = 0 the value 0x123 leaves 0x120 in
    // register 0x1A600.
    for (uint32_t k = 0; k < room; k++)
        EXPECT_EQ(gpu().lastWrite(0x1A600 + 8 * k), (0x123ull + k) & 0xFF0) << k;
}

}  // namespace
}  // namespace sim::gpu
