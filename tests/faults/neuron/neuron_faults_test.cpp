// Neuron runs the host's calls of one program at every priority while, at times that a seed
// picks, its engine stalls, the mailbox loses its interrupt and the host stops reading its
// mailbox or the messages that Neuron sends it. Once the faults are over every call must have
// ended once, completed, with its output, and a new call must run. A second run mixes in host
// commands in odd orders at the times the seed picks: each gets its one answer with its status,
// and the calls of the program's process go on as before.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/faults/fault_run.h"
#include "tests/faults/fault_seeds.h"
#include "tests/faults/stack_margin.h"
#include "tests/neural/neuron_fixture.h"

namespace neuron_tests {
namespace {

class NeuronFaults : public Neuron {
protected:
    void RunSeed(uint64_t seed) {
        RunCalls(seed, {}, [] {});
    }

    // The calls of one program's process, with `more` among the faults the seed picks from, and
    // `between` run between the host's calls until the faults are over (a fault's begin runs on
    // the chip's clock, where the host's client cannot wait for an answer).
    void RunCalls(uint64_t seed, std::vector<sim::faults::Fault> more,
                  const std::function<void()>& between, unsigned count = 3) {
        Start();
        ASSERT_TRUE(BootUp());
        builder::ProgramSpec spec;
        spec.operations[0].tds = {{.length = 16, .sourceOffset = 0, .destinationOffset = 0},
                                  {.length = 16, .sourceOffset = 16, .destinationOffset = 16}};
        const sLoaded program = Load(spec);
        ASSERT_EQ(program.status, kCZneStatusDone);
        const uint32_t process = CreateProcess(program.programId);
        ASSERT_EQ(process, 0u);

        programId = program.programId;
        sim::kit::Mailbox& mailbox = board->wrapper.mailbox();
        std::vector<sim::faults::Fault> kinds{
            {"engine stalls", [&] { board->engine.SetStalled(true); },
             [&] { board->engine.SetStalled(false); }},
            {"mailbox raises no interrupt", [&] { mailbox.setLoseInterrupts(true); },
             [&] { mailbox.setLoseInterrupts(false); }},
            {"host stops reading the mailbox", [&] { board->kit.SetStalled(true); },
             [&] { board->kit.SetStalled(false); }},
            {"host stops taking Neuron's messages", [&] { board->channels.Hold("IO_T2H", true); },
             [&] { board->channels.Hold("IO_T2H", false); }},
        };
        for (auto& fault : more)
            kinds.push_back(std::move(fault));
        sim::faults::FaultRun faults(
            clock(), seed, std::move(kinds),
            {.count = count, .span = Milliseconds(20), .longest = Milliseconds(10)});
        SCOPED_TRACE(faults.Describe());
        faults.Arm();

        // Calls at every host priority, one every millisecond, while the faults come and go.
        struct Sent {
            uint64_t uuid;
            sBuffers buffers;
        };
        std::vector<Sent> sent;
        for (uint32_t n = 0; n < 18; n++) {
            const uint32_t priority = 2 + n % 6;
            Sent s{0xC000 + n, Buffers(4096, static_cast<uint8_t>(n))};
            ASSERT_EQ(Call(program.programId, process, 0, priority, s.uuid, s.buffers),
                      kCZneStatusDone)
                << n;
            sent.push_back(s);
            ASSERT_TRUE(RunFor(Milliseconds(1)));
            ASSERT_NO_FATAL_FAILURE(between());
        }
        for (int waited = 0; !faults.over(); waited++) {
            ASSERT_LT(waited, 50) << "the faults are over";
            ASSERT_TRUE(RunFor(Milliseconds(1)));
            ASSERT_NO_FATAL_FAILURE(between());
        }
        ASSERT_NO_FATAL_FAILURE(between());
        for (const Sent& s : sent) {
            ASSERT_TRUE(Ended(s.uuid, Milliseconds(200)))
                << "events " << testing::PrintToString(board->EventsOf(s.uuid)) << ", pushes "
                << board->engine.pushes() << "\n"
                << board->Terminal();
            EXPECT_EQ(board->EventsOf(s.uuid),
                      (std::vector<uint32_t>{kProgramEventStarted, kProgramEventCompleted}))
                << s.uuid;
            EXPECT_EQ(board->Read(s.buffers.output, 4096),
                      builder::ExpectedOutput(spec, 0, s.buffers.in, std::vector<uint8_t>(4096, 0)))
                << s.uuid;
        }
        const sBuffers last = Buffers(4096, 0x77);
        ASSERT_EQ(Call(program.programId, process, 0, 3, 0xCFFF, last), kCZneStatusDone);
        ASSERT_TRUE(Ended(0xCFFF));
        EXPECT_EQ(board->EventsOf(0xCFFF).back(), kProgramEventCompleted);
        // No stack has gone past its margin in the faults.
        fault_tests::ExpectKitStacksWithin(
            kind(), board->kit, [this](const std::function<bool()>& done, sim::Time within) {
                return static_cast<bool>(RunUntil(done, within));
            });
    }

    uint32_t programId = ECZneCmdId_Invalid;
};

// While the calls run, the host sends commands in odd orders at times the seed picks: it unloads
// the program its process still runs, unloads a program it never loaded, calls a process it never
// made, and makes a second process, calls it and terminates it at once, then terminates it again.
// Each command gets its one answer with the status the order calls for; the second process's call
// ends once, and the first process's calls end as in the other runs.
class NeuronHostOrderFaults : public NeuronFaults {
protected:
    void RunSeed(uint64_t seed) {
        // Which odd orders the seed has sent and not yet been served (the host's client waits
        // for each answer, so they go out between the host's calls).
        std::vector<int> due;
        const auto order = [&](int which) { return [&due, which] { due.push_back(which); }; };
        std::vector<sim::faults::Fault> orders{
            {"the host unloads the program its process runs", order(0)},
            {"the host unloads a program it never loaded", order(1)},
            {"the host calls a process it never made", order(2)},
            {"the host makes a process, calls it and terminates it at once, then again", order(3)},
        };
        uint32_t served = 0;
        const auto serve = [&] {
            std::vector<int> now;
            now.swap(due);
            for (const int which : now) {
                SCOPED_TRACE(testing::Message() << "odd order " << which);
                served++;
                switch (which) {
                case 0:
                    EXPECT_EQ(Unload(programId), kCZneStatusFailed);
                    break;
                case 1:
                    EXPECT_EQ(Unload(programId + 5), kCZneStatusFailed);
                    break;
                case 2: {
                    const uint64_t uuid = 0xD000 + served;
                    EXPECT_EQ(Call(programId, 9, 0, 4, uuid, Buffers(4096, 1)), kCZneStatusDone);
                    // Accepted, then refused where the call is made: it ends once, aborted.
                    EXPECT_TRUE(Ended(uuid, Milliseconds(200)));
                    EXPECT_EQ(board->EventsOf(uuid), std::vector<uint32_t>{kProgramEventAborted});
                    break;
                }
                case 3: {
                    const uint32_t second = CreateProcess(programId);
                    ASSERT_NE(second, ECZneCmdId_Invalid);
                    const uint64_t uuid = 0xE000 + served;
                    ASSERT_EQ(Call(programId, second, 0, 5, uuid, Buffers(4096, 2)),
                              kCZneStatusDone);
                    EXPECT_EQ(Terminate(programId, second, Milliseconds(200)), kCZneStatusDone);
                    EXPECT_TRUE(Ended(uuid, Milliseconds(200)))
                        << "events " << testing::PrintToString(board->EventsOf(uuid));
                    EXPECT_EQ(board->EventsOf(uuid).size(), 2u)
                        << "started and ended once: "
                        << testing::PrintToString(board->EventsOf(uuid));
                    EXPECT_EQ(Terminate(programId, second, Milliseconds(200)), kCZneStatusFailed);
                    break;
                }
                }
            }
        };
        RunCalls(seed, std::move(orders), serve, 4);
        // Every command has its own frame in the host's memory: none was answered twice.
        std::map<uint32_t, int> answered;
        for (const auto& entry : board->channels.answers("IO"))
            answered[entry.address]++;
        for (const auto& [address, times] : answered)
            EXPECT_EQ(times, 1) << "the command at " << std::hex << address;
    }
};

// The host stops taking Neuron's messages while calls end: those that waited must reach it in
// the order they were sent, each call's start before its end.
FAULT_SEED_CASE(NeuronFaults, 1)
FAULT_SEED_CASE(NeuronFaults, 2)
FAULT_SEED_CASE(NeuronFaults, 3)
FAULT_SEED_FROM_ENVIRONMENT(NeuronFaults);

// Seeds that between them send every odd order: 2 unloads the running program and calls a
// process never made, 3 terminates a second process with the engine about to stall and the host
// about to stop reading its mailbox, 7 does so while the mailbox loses its interrupt.
FAULT_SEED_CASE(NeuronHostOrderFaults, 2)
FAULT_SEED_CASE(NeuronHostOrderFaults, 3)
FAULT_SEED_CASE(NeuronHostOrderFaults, 7)
FAULT_SEED_FROM_ENVIRONMENT(NeuronHostOrderFaults);

}  // namespace
}  // namespace neuron_tests
