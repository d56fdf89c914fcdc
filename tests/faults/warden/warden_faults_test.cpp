// Warden follows the ISP's rising and falling traffic while, at times that a seed picks, the
// converter's bus returns parity errors, a domain's change stalls or finishes without its
// interrupt, the mailbox loses its interrupt and the host stops reading its mailbox or its trace
// ring. Once the faults are over
// Warden must still be running and answering, every parity error it met must be in its log, and the
// domains must have come back down in order. A second run adds writes that the converter refuses,
// a third the host's messages in odd orders.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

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
        StartUp();
        if (!HasFatalFailure())
            RunJob(seed, {}, [] {});
    }

    void StartUp() {
        board = std::make_unique<sim::power::WardenImageBoard>(chip(), bus(), core(),
                                                               kind() == sim::CoreKind::kNative);
        Boot();
        ASSERT_TRUE(
            RunUntil([&] { return board->Find(0, kTypeControl, kControlInitReply).has_value(); },
                     Milliseconds(200)))
            << board->LogText();
    }

    // The job with `more` among the faults the seed picks from, and `between` run after each
    // step of the load, where the host may wait for its answers.
    void RunJob(uint64_t seed, std::vector<sim::faults::Fault> more,
                const std::function<void()>& between) {
        sim::power::PerfStateController& domains = *board->perfState;
        sim::kit::Mailbox& mailbox = board->wrapper.mailbox();
        size_t parityFaults = 0;
        std::vector<sim::faults::Fault> kinds{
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
        };
        for (auto& fault : more)
            kinds.push_back(std::move(fault));
        sim::faults::FaultRun faults(
            clock(), seed, std::move(kinds),
            {.count = 4, .span = Milliseconds(150), .longest = Milliseconds(30)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();
        const sim::power::LoadAccount account = sim::power::PlayRisingAndFallingLoad(
            *board,
            [&](sim::Time d) {
                if (!RunFor(d))
                    return false;
                between();
                return !HasFatalFailure();
            },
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
        // The battery's channel, switched on by the job, still books its energy.
        const uint64_t booked = board->Hub().totals[0];
        ASSERT_TRUE(RunFor(Milliseconds(60)));
        EXPECT_GT(board->Hub().totals[0], booked) << "the battery's channel measures on";
        // No stack has gone past its margin in the faults.
        fault_tests::ExpectKitStacksWithin(
            kind(), board->host, [this](const std::function<bool()>& done, sim::Time within) {
                return static_cast<bool>(RunUntil(done, within));
            });
    }

    std::unique_ptr<sim::power::WardenImageBoard> board;
};

// The converter also refuses writes at times the seed picks (its acknowledge of a read among
// them): each refusal is logged and passed over, and the telemetry samples on.
class WardenTransferFaults : public WardenFaults {
protected:
    static constexpr uint32_t kRefusedEach = 2;

    void RunSeed(uint64_t seed) {
        StartUp();
        if (HasFatalFailure())
            return;
        size_t refusals = 0;
        RunJob(seed,
               {{"converter refuses writes",
                 [&] {
                     board->converter.NakWrites(kRefusedEach);
                     ++refusals;
                 }}},
               [] {});
        EXPECT_EQ(Logged("Ignoring NAK on SPMI long write"), refusals * kRefusedEach)
            << board->LogText();
    }
};

// While the load plays, the host sends Warden's own messages in the orders a confused host
// would, each at a time the seed picks: it detaches a ring it never attached, attaches one and
// detaches it twice, attaches a fifth ring where four are, detaches a ring in the same breath as
// it attaches it, sets the mode it is in, asks a floor of a domain that does not exist, sets a
// property that is not published, initialises again, switches the battery's channel on and off
// before either is answered, and takes a floor back before its answer. Before the load it
// switches a channel off that was never on and stops the modes that never started. Each message
// gets its one answer, or none where the protocol gives none; the job's own switch-on of the
// battery's channel still starts its measuring, and every ring attached is detached.
class WardenHostOrderFaults : public WardenFaults {
protected:
    // The ring pages the host has handed out, each of 128 records.
    uint64_t RingPage() { return board->windowArena.Allocate(4096, 4096) / 4096; }
    static uint64_t Ring(uint64_t page) {
        return kHubRingChannel.put(0) | kHubRingPage.put(page) | kHubRingCapacity.put(128);
    }

    // Sends `message` and waits for `replies` more messages that `match` accepts.
    std::vector<uint64_t> Exchange(const std::vector<uint64_t>& messages, size_t replies,
                                   const std::function<bool(uint64_t)>& match) {
        const size_t from = board->received().size();
        for (const uint64_t m : messages)
            board->Send(m);
        std::vector<uint64_t> got;
        const auto collect = [&] {
            got.clear();
            for (size_t i = from; i < board->received().size(); ++i)
                if (match(board->received()[i]))
                    got.push_back(board->received()[i]);
            return got.size() >= replies;
        };
        EXPECT_TRUE(RunUntil(collect, Milliseconds(150))) << board->LogText();
        collect();
        return got;
    }
    static std::function<bool(uint64_t)> Sub(uint32_t type, uint32_t sub) {
        return [=](uint64_t m) { return kType.get(m) == type && kSubType.get(m) == sub; };
    }
    static std::function<bool(uint64_t)> Hub() {
        return [](uint64_t m) { return kType.get(m) == kTypeEnergyHub; };
    }
    static uint64_t HubMessage(uint32_t sub, uint64_t payload) {
        return Message(kTypeEnergyHub, sub, payload);
    }

    void Serve(int which) {
        SCOPED_TRACE(testing::Message() << "odd order " << which);
        switch (which) {
        case 0: {
            const uint64_t ring = Ring(RingPage());
            EXPECT_EQ(Exchange({HubMessage(kHubRingDetach, ring)}, 1, Hub()),
                      std::vector<uint64_t>{HubMessage(kHubRingDetachReply, ring)})
                << "echoed, with no position";
            break;
        }
        case 1: {
            const uint64_t page = RingPage();
            const uint64_t ring = Ring(page);
            EXPECT_EQ(Exchange({HubMessage(kHubRingAttach, ring)}, 1, Hub()),
                      std::vector<uint64_t>{HubMessage(kHubRingAttachReply, ring)});
            // Attached: the battery's next sample reaches it (its first record's time).
            EXPECT_TRUE(RunUntil([&] { return board->shared.Read<uint64_t>(page * 4096 + 8) != 0; },
                                 Milliseconds(60)))
                << "the ring takes the battery's records";
            const auto first = Exchange({HubMessage(kHubRingDetach, ring)}, 1, Hub());
            ASSERT_EQ(first.size(), 1u);
            EXPECT_EQ(kSubType.get(first[0]), kHubRingDetachReply);
            EXPECT_EQ(kPayload.get(first[0]) & ~uint64_t{0xFFFF}, ring & ~uint64_t{0xFFFF});
            EXPECT_EQ(Exchange({HubMessage(kHubRingDetach, ring)}, 1, Hub()),
                      std::vector<uint64_t>{HubMessage(kHubRingDetachReply, ring)})
                << "the second detach finds no ring";
            break;
        }
        case 2: {
            std::vector<uint64_t> rings;
            for (int i = 0; i < 5; ++i) {
                rings.push_back(Ring(RingPage()));
                EXPECT_EQ(Exchange({HubMessage(kHubRingAttach, rings.back())}, 1, Hub()),
                          std::vector<uint64_t>{HubMessage(kHubRingAttachReply, rings.back())});
            }
            for (int i = 0; i < 5; ++i) {
                const auto reply = Exchange({HubMessage(kHubRingDetach, rings[i])}, 1, Hub());
                ASSERT_EQ(reply.size(), 1u);
                if (i == 4)
                    EXPECT_EQ(reply[0], HubMessage(kHubRingDetachReply, rings[i]))
                        << "the fifth was never attached";
            }
            break;
        }
        case 3: {
            const uint64_t ring = Ring(RingPage());
            const auto replies = Exchange(
                {HubMessage(kHubRingAttach, ring), HubMessage(kHubRingDetach, ring)}, 2, Hub());
            ASSERT_EQ(replies.size(), 2u);
            EXPECT_EQ(replies[0], HubMessage(kHubRingAttachReply, ring));
            EXPECT_EQ(kSubType.get(replies[1]), kHubRingDetachReply);
            break;
        }
        case 4: {
            const uint64_t command = CommandMessage(kCommandSetMode, kCommandA.put(1));
            EXPECT_EQ(Exchange({command}, 1,
                               [](uint64_t m) {
                                   return kType.get(m) == kTypePerformance &&
                                          kCommandCode.get(m) == kCommandSetMode + 1;
                               }),
                      std::vector<uint64_t>{CommandMessage(kCommandSetMode + 1, kCommandA.put(1))});
            break;
        }
        case 5:
            // A domain past the board's: neither its tables nor an answer.
            board->Send(CommandMessage(kCommandDomainFloor,
                                       kCommandDomain.put(ref::kDomainCount) | kCommandA.put(1)));
            break;
        case 6: {
            const uint64_t set = Message(kTypeControl, kControlPropertySet,
                                         kPropertyIndex.put(111) | kPropertyValue.put(5));
            EXPECT_EQ(Exchange({set}, 1, Sub(kTypeControl, kControlPropertyReply)),
                      std::vector<uint64_t>{
                          Message(kTypeControl, kControlPropertyReply,
                                  kPropertyIndex.put(111) | kPropertyValue.put(kNoValue))});
            break;
        }
        case 7: {
            const auto replies = Exchange({Message(kTypeControl, kControlInit, board->window())}, 1,
                                          Sub(kTypeControl, kControlInitReply));
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(kInitReplyHubPage.get(replies[0]), board->hubPage()) << "set up once";
            break;
        }
        case 8: {
            const auto replies =
                Exchange({HubMessage(kHubSwitchOn, 1), HubMessage(kHubSwitchOff, 1)}, 2, Hub());
            EXPECT_EQ(replies, (std::vector<uint64_t>{HubMessage(kHubSwitchOnReply, 1),
                                                      HubMessage(kHubSwitchOffReply, 1)}));
            break;
        }
        case 9:
            // A floor of level 1 on the display's domain, which the load leaves at 0, taken back
            // before its answer: both are answered, the first once the domain stands where the
            // floor now asks.
            board->Send(CommandMessage(kCommandDomainFloor,
                                       kCommandDomain.put(ref::kDisp) | kCommandA.put(1)));
            board->Send(CommandMessage(kCommandDomainFloor,
                                       kCommandDomain.put(ref::kDisp) | kCommandA.put(0)));
            floorsAnswered += 2;
            break;
        }
        served++;
    }

    void RunSeed(uint64_t seed) {
        StartUp();
        if (HasFatalFailure())
            return;
        // Before anything is on: a channel switched off and the modes stopped.
        EXPECT_EQ(Exchange({HubMessage(kHubSwitchOff, 1)}, 1, Hub()),
                  std::vector<uint64_t>{HubMessage(kHubSwitchOffReply, 1)});
        const uint64_t off = CommandMessage(kCommandSetMode, kCommandA.put(0));
        EXPECT_EQ(Exchange({off}, 1,
                           [](uint64_t m) {
                               return kType.get(m) == kTypePerformance &&
                                      kCommandCode.get(m) == kCommandSetMode + 1;
                           }),
                  std::vector<uint64_t>{CommandMessage(kCommandSetMode + 1, 0)});

        // Each odd order at a time the seed picks within the load's first 300 ms.
        constexpr int kOrders = 10;
        std::mt19937 random(static_cast<uint32_t>(seed));
        std::vector<int> due;
        const size_t from = board->received().size();
        for (int which = 0; which < kOrders; ++which)
            clock().After(Milliseconds(5 + random() % 300),
                          [&due, which] { due.push_back(which); });
        RunJob(seed, {}, [&] {
            std::vector<int> now;
            now.swap(due);
            for (const int which : now)
                Serve(which);
        });
        EXPECT_EQ(served, kOrders) << "every odd order was sent";
        // Each floor asked of a domain that exists is answered once, in the end.
        const auto floorReplies = [&] {
            size_t n = 0;
            for (size_t i = from; i < board->received().size(); ++i) {
                const uint64_t m = board->received()[i];
                n += kType.get(m) == kTypePerformance &&
                     kCommandCode.get(m) == kCommandDomainFloor + 1;
            }
            return n;
        };
        EXPECT_TRUE(RunUntil([&] { return floorReplies() >= floorsAnswered; }, Milliseconds(50)));
        ASSERT_TRUE(RunFor(Milliseconds(20)));
        EXPECT_EQ(floorReplies(), floorsAnswered)
            << "and none twice, none for a domain that does not exist";
    }

    int served = 0;
    size_t floorsAnswered = 0;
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

// Seeds that pick the refusals: 4 while the domains' interrupts are lost, 5 before, 9 twice, a
// parity error between.
FAULT_SEED_CASE(WardenTransferFaults, 4)
FAULT_SEED_CASE(WardenTransferFaults, 5)
FAULT_SEED_CASE(WardenTransferFaults, 9)
FAULT_SEED_FROM_ENVIRONMENT(WardenTransferFaults);

FAULT_SEED_CASE(WardenHostOrderFaults, 2)
FAULT_SEED_CASE(WardenHostOrderFaults, 3)
FAULT_SEED_CASE(WardenHostOrderFaults, 7)
FAULT_SEED_FROM_ENVIRONMENT(WardenHostOrderFaults);

}  // namespace
