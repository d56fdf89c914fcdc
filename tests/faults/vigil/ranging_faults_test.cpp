// The ultra-wideband chip, booted, takes a command every 10 ms and a sync pulse every 50 ms while,
// at times that a seed picks, it loses its events or corrupts the CRCs of its packets for a
// while, and runs on the SPI bus fail. Once the faults are over, commands are answered and pulses
// paired again, and the chip saw nothing from Vigil that breaks its protocol.

#include <cstdint>
#include <cstring>
#include <functional>

#include "sim/faults/fault_run.h"
#include "tests/faults/fault_seeds.h"
#include "tests/faults/stack_margin.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kChip = 0x30;  // "mistral".

class RangingFaults : public Vigil {
protected:
    void BootChip() {
        vigilBoard->ranging.PowerOn();
        ASSERT_TRUE(
            RunUntil([&] { return !host->ReportsOf(kChip, 224).empty(); }, Milliseconds(50)));
        std::vector<uint8_t> descriptor;
        for (uint32_t s = 0; s < 3; ++s) {
            constexpr uint32_t kFrame = 64, kFrames = 4;
            const uint64_t address = arena->Allocate(kFrame * kFrames, 4096);
            shared->Fill(address, kFrame * kFrames, static_cast<uint8_t>(0x40 + s));
            struct [[gnu::packed]] {
                uint64_t address;
                uint32_t frameSize, frameCount, words, reserved;
            } entry{address, kFrame, kFrames, kFrame * kFrames / 4, 0};
            const auto bytes = Bytes(entry);
            descriptor.insert(descriptor.end(), bytes.begin(), bytes.end());
        }
        const auto r = Ask(kChip, 0, 33, descriptor);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->status, 0u);
        ASSERT_TRUE(
            RunUntil([&] { return host->ReportsOf(kChip, 224).size() >= 3; }, Milliseconds(100)));
    }

    void RunSeed(uint64_t seed) {
        Start();
        ASSERT_TRUE(BootUp());
        BootChip();
        sim::sensorhub::VigilBoard& b = *vigilBoard;
        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"chip loses its events", [&] { b.ranging.loseEvents = ~0u; },
                 [&] { b.ranging.loseEvents = 0; }},
                {"chip corrupts its packets' CRCs", [&] { b.ranging.corruptCrcs = ~0u; },
                 [&] { b.ranging.corruptCrcs = 0; }},
                {"SPI runs fail on the bus", [&] { b.spi0.setFailRuns(2); }},
            },
            {.count = 3, .span = Milliseconds(300), .longest = Milliseconds(50)});
        SCOPED_TRACE(faults.Describe());
        // Command 35: type 2, a 20 ms time-out, a 6-byte chip command.
        const std::vector<uint8_t> command = {2, 20, 0, 6, 0x21, 0, 0, 0, 1, 0};
        faults.Arm();
        // The host waits for each answer before it sends the next command.
        for (uint32_t tick = 0; !faults.over() && tick < 60; ++tick) {
            ASSERT_TRUE(Ask(kChip, 0, 35, command).has_value()) << LogText();
            if (tick % 5 == 0)
                ASSERT_TRUE(Ask(kChip, 0, 37, {}).has_value()) << LogText();
            ASSERT_TRUE(RunFor(Milliseconds(10))) << LogText();
        }
        ASSERT_TRUE(faults.over());
        ASSERT_TRUE(RunFor(Milliseconds(600))) << LogText();  // Time-outs end what was lost.

        const size_t responses = host->ReportsOf(kChip, 229).size();
        const size_t pairs = host->ReportsOf(kChip, 228).size();
        const auto sent = Ask(kChip, 0, 35, command);
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(sent->status, 0u);
        EXPECT_TRUE(RunUntil([&] { return host->ReportsOf(kChip, 229).size() > responses; },
                             Milliseconds(30)));
        ASSERT_TRUE(RunFor(Milliseconds(20)));  // Any pulse still running ends.
        const auto pulse = Ask(kChip, 0, 37, {});
        ASSERT_TRUE(pulse.has_value());
        EXPECT_EQ(pulse->status, 0u);
        EXPECT_TRUE(
            RunUntil([&] { return host->ReportsOf(kChip, 228).size() > pairs; }, Milliseconds(40)));
        const auto state = Get(kChip, 0, 220);
        ASSERT_TRUE(state.has_value());
        ASSERT_EQ(state->reply.size(), 3u);
        EXPECT_EQ(state->reply[2], 12) << "the chip still runs";
        const auto pressure = Get(kPressure, 0, 48);
        ASSERT_TRUE(pressure.has_value());
        EXPECT_EQ(pressure->status, 0u);
        const auto& seen = b.ranging.faults();
        EXPECT_TRUE(seen.empty()) << seen.front();
        // No stack has gone past its margin in the faults.
        fault_tests::ExpectKitStacksWithin(
            kind(), host->kit(), [this](const std::function<bool()>& done, sim::Time within) {
                return static_cast<bool>(RunUntil(done, within));
            });
    }
};

FAULT_SEED_CASE(RangingFaults, 1)
FAULT_SEED_CASE(RangingFaults, 2)
FAULT_SEED_FROM_ENVIRONMENT(RangingFaults);

}  // namespace
}  // namespace vigil_tests
