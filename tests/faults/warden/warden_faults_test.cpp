// Warden follows the ISP's rising and falling traffic while, at times that a seed picks, the
// converter's bus returns parity errors, a domain's change stalls or finishes without its
// interrupt, the mailbox loses its interrupt and the host stops reading its mailbox or its trace
// ring. Once the faults are over
// Warden must still be running and answering, every parity error it met must be in its log, and the
// domains must have come back down in order.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "power/abi/messages.h"
#include "power/data/reference_board.h"
#include "power/image/warden.h"
#include "sim/faults/fault_run.h"
#include "sim/host/power/warden_board.h"
#include "sim/host/power/warden_load.h"
#include "tests/faults/fault_seeds.h"
#include "tests/faults/stack_margin.h"

namespace {

namespace image = warden_image;
namespace ref = warden::reference;
using namespace warden::abi;
using sim::Milliseconds;

constexpr uint32_t kParityErrorsEach = 2;

class WardenFaults : public sim::ScenarioTest {
protected:
    WardenFaults()
        : ScenarioTest(
              {.name = "warden", .entry = &warden_native_entry, .loadAddress = image::kRamBase}) {}

    size_t Logged(std::string_view text) const {
        size_t n = 0;
        for (const auto& line : board->host.systemLog())
            n += line.text.find(text) != std::string::npos;
        return n;
    }

    void RunSeed(uint64_t seed) {
        board = std::make_unique<sim::power::WardenImageBoard>(chip(), bus(), core(),
                                                               kind() == sim::CoreKind::kNative);
        Boot();
        ASSERT_TRUE(
            RunUntil([&] { return board->Find(0, kTypeControl, kControlInitReply).has_value(); },
                     Milliseconds(200)))
            << board->LogText();

        sim::power::PerfStateController& domains = *board->perfState;
        sim::kit::Mailbox& mailbox = board->wrapper.mailbox();
        size_t parityFaults = 0;
        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"converter parity errors",
                 [&] {
                     board->converter.ParityErrors(kParityErrorsEach);
                     ++parityFaults;
                 }},
                {"SOC domain change stalls", [&] { domains.Stall(ref::kSoc, true); },
                 [&] { domains.Stall(ref::kSoc, false); }},
                {"mailbox raises no interrupt", [&] { mailbox.setLoseInterrupts(true); },
                 [&] { mailbox.setLoseInterrupts(false); }},
                {"domain changes raise no interrupt", [&] { domains.LoseInterrupts(true); },
                 [&] { domains.LoseInterrupts(false); }},
                {"host stops reading the mailbox", [&] { board->host.SetStalled(true); },
                 [&] { board->host.SetStalled(false); }},
                {"host stops reading the trace ring", [&] { board->host.setTraceStalled(true); },
                 [&] { board->host.setTraceStalled(false); }},
            },
            {.count = 4, .span = Milliseconds(150), .longest = Milliseconds(30)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        const sim::power::LoadAccount account = sim::power::PlayRisingAndFallingLoad(
            *board, [&](sim::Time d) { return static_cast<bool>(RunFor(d)); },
            [&](const std::function<bool()>& done, sim::Time within) {
                return static_cast<bool>(RunUntil(done, within));
            },
            6000, Milliseconds(300));
        ASSERT_TRUE(faults.over());
        ASSERT_FALSE(account.stopped) << board->LogText();

        // The traffic took the SOC domain up and, once gone, back to its lowest level, one level
        // a step and the memory domain never above it.
        EXPECT_GT(account.highest_soc, 0u);
        EXPECT_EQ(domains.level(ref::kSoc), 0u) << board->LogText();
        uint32_t level[ref::kDomainCount] = {};
        for (const auto& change : domains.history()) {
            EXPECT_EQ(change.from, level[change.domain]) << "at " << change.at;
            level[change.domain] = change.to;
            EXPECT_LE(level[ref::kDcs], level[ref::kSoc]) << "at " << change.at;
        }
        // Every parity error was met, logged, and its sample dropped.
        EXPECT_EQ(Logged("parity error"), parityFaults * kParityErrorsEach) << board->LogText();
        EXPECT_GT(account.power_samples, 0u);

        // It answers as before.
        const size_t from = board->received().size();
        board->Send(0x0005000000000000);
        ASSERT_TRUE(
            RunUntil([&] { return board->Find(from, kTypeControl, kControlPingReply).has_value(); },
                     Milliseconds(1)))
            << board->LogText();
        // No stack has gone past its margin in the faults.
        fault_tests::ExpectKitStacksWithin(
            kind(), board->host, [this](const std::function<bool()>& done, sim::Time within) {
                return static_cast<bool>(RunUntil(done, within));
            });
    }

    std::unique_ptr<sim::power::WardenImageBoard> board;
};

FAULT_SEED_CASE(WardenFaults, 1)
FAULT_SEED_CASE(WardenFaults, 2)
FAULT_SEED_CASE(WardenFaults, 3)
// The host stops taking trace records while the firmware announces some: once it goes on it must
// take them, or the firmware, which waits for the host to consume, traces nothing more.
FAULT_SEED_CASE(WardenFaults, 4)
// Domain changes finish without their interrupt while the traffic falls: the domains must still
// come back down.
FAULT_SEED_CASE(WardenFaults, 7)
FAULT_SEED_FROM_ENVIRONMENT(WardenFaults);

}  // namespace
