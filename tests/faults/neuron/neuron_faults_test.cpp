// Neuron runs the host's calls of one program at every priority while, at times that a seed
// picks, its engine stalls, the mailbox loses its interrupt and the host stops reading its
// mailbox or the messages that Neuron sends it. Once the faults are over every call must have
// ended once, completed, with its output, and a new call must run.

#include <cstdint>
#include <functional>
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
        Start();
        ASSERT_TRUE(BootUp());
        builder::ProgramSpec spec;
        spec.operations[0].tds = {{.length = 16, .sourceOffset = 0, .destinationOffset = 0},
                                  {.length = 16, .sourceOffset = 16, .destinationOffset = 16}};
        const sLoaded program = Load(spec);
        ASSERT_EQ(program.status, kCZneStatusDone);
        const uint32_t process = CreateProcess(program.programId);
        ASSERT_EQ(process, 0u);

        sim::kit::Mailbox& mailbox = board->wrapper.mailbox();
        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"engine stalls", [&] { board->engine.SetStalled(true); },
                 [&] { board->engine.SetStalled(false); }},
                {"mailbox raises no interrupt", [&] { mailbox.setLoseInterrupts(true); },
                 [&] { mailbox.setLoseInterrupts(false); }},
                {"host stops reading the mailbox", [&] { board->kit.SetStalled(true); },
                 [&] { board->kit.SetStalled(false); }},
                {"host stops taking Neuron's messages",
                 [&] { board->channels.Hold("IO_T2H", true); },
                 [&] { board->channels.Hold("IO_T2H", false); }},
            },
            {.count = 3, .span = Milliseconds(20), .longest = Milliseconds(10)});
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
        }
        ASSERT_TRUE(RunUntil([&] { return faults.over(); }, Milliseconds(50)));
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
};

// The host stops taking Neuron's messages while calls end: those that waited must reach it in
// the order they were sent, each call's start before its end.
FAULT_SEED_CASE(NeuronFaults, 1)
FAULT_SEED_CASE(NeuronFaults, 2)
FAULT_SEED_CASE(NeuronFaults, 3)
FAULT_SEED_FROM_ENVIRONMENT(NeuronFaults);

}  // namespace
}  // namespace neuron_tests
