// The accelerator under the host's calls: a call stuck in a stalled engine is aborted when its
// process ends, a queue is flushed at its raised priority, the engine's power domains cycle
// around work with its retained registers, counters and tunables kept, and the firmware
// suspends and resumes with calls running on either side.

#include "tests/neural/neuron_fixture.h"

namespace neuron_tests {
namespace {

builder::ProgramSpec OneOperation() {
    builder::ProgramSpec spec;
    spec.operations[0].tds = {{.length = 32},
                              {.length = 32, .sourceOffset = 32, .destinationOffset = 32}};
    return spec;
}

struct sStarted {
    uint32_t program, process;
};

class NeuronEngine : public Neuron {
protected:
    sStarted Ready() {
        Start();
        EXPECT_TRUE(BootUp());
        const sLoaded program = Load(OneOperation());
        const uint32_t process = CreateProcess(program.programId);
        EXPECT_EQ(process, 0u);
        return {program.programId, process};
    }
    uint16_t Property(uint32_t property, uint32_t value) {
        return Client().Property(property, value);
    }
    uint16_t PmuBase(uint64_t base) { return Client().PmuBase(base); }
};

TEST_P(NeuronEngine, TerminatingAProcessAbortsItsCallStuckInTheEngine) {
    const sStarted s = Ready();
    board->engine.SetStalled(true);
    const sBuffers b = Buffers();
    ASSERT_EQ(Call(s.program, s.process, 0, 2, 0x51, b), kCZneStatusDone);
    ASSERT_TRUE(RunUntil([&] { return board->EventsOf(0x51).size() == 1; }, Milliseconds(20)));
    // The queue of priority 2 is aborted in the hardware; the call ends aborted.
    EXPECT_EQ(Terminate(s.program, s.process, Milliseconds(100)), kCZneStatusDone);
    EXPECT_EQ(board->engine.lastAbortWord(), 0x15u);
    EXPECT_EQ(board->EventsOf(0x51),
              (std::vector<uint32_t>{kProgramEventStarted, kProgramEventAborted}));
    // The engine serves a new process once it runs again.
    board->engine.SetStalled(false);
    const uint32_t again = CreateProcess(s.program);
    ASSERT_EQ(Call(s.program, again, 0, 2, 0x52, b), kCZneStatusDone);
    ASSERT_TRUE(Ended(0x52));
    EXPECT_EQ(board->EventsOf(0x52).back(), kProgramEventCompleted);
}

TEST_P(NeuronEngine, AFlushRaisesTheQueueAndLetsItsCallsEnd) {
    const sStarted s = Ready();
    // Abort by raising the queue's priority only.
    ASSERT_EQ(Property(0x1201, 0), kCZneStatusDone);
    board->engine.SetStalled(true);
    const sBuffers b = Buffers();
    ASSERT_EQ(Call(s.program, s.process, 0, 4, 0x61, b), kCZneStatusDone);
    ASSERT_TRUE(RunUntil([&] { return board->EventsOf(0x61).size() == 1; }, Milliseconds(20)));
    // Priority 4 runs on queue 3; the termination raises it and waits for the call to end.
    const uint32_t address = board->Command([&] {
        auto r = Header<sCZneCmdTerminateProcess>(CZNE_CMD_TERMINATE_PROCESS);
        r.programId = s.program;
        r.processId = s.process;
        return r;
    }());
    ASSERT_TRUE(RunUntil([&] { return board->engine.QueuePriority(3) == 15; }, Milliseconds(20)));
    EXPECT_FALSE(board->Answer(address));
    board->engine.SetStalled(false);
    ASSERT_TRUE(RunUntil([&] { return board->Answer(address).has_value(); }, Milliseconds(50)));
    EXPECT_EQ(board->EventsOf(0x61).back(), kProgramEventCompleted);
    EXPECT_EQ(board->engine.QueuePriority(3), 4u);
}

TEST_P(NeuronEngine, PowerCyclesAroundWorkKeepRetainedRegistersCountersAndTunables) {
    const sStarted s = Ready();
    auto& engine = board->engine;
    // Values of the engine's retained blocks and the estimator's counters before the first
    // power-down; the tunables are as the firmware wrote them at start.
    std::vector<std::pair<uint64_t, uint32_t>> retained;
    for (uint32_t i = 0; i < 4; i++)
        retained.push_back({0x5058 + 4 * i, 0x1000 + i});
    for (uint32_t k = 1; k <= 8; k++)
        for (uint32_t i = 0; i < 10; i++)
            retained.push_back({0x9050 + 0x300 * (k - 1) + 4 + 4 * i, 0x2000 + 16 * k + i});
    ASSERT_EQ(retained.size(), 84u);
    for (auto [offset, value] : retained)
        engine.Store(offset, value);
    for (uint32_t i = 0; i < 16; i++) {
        board->dpe.Set(0x318 + 4 * i, 0xD0 + i);
        board->dpeSystem.Set(0x160 + 4 * i, 0xE0 + i);
    }
    const auto tunedEngine = engine.Stored(0x3008);
    const auto tunedDsid = engine.Stored(0xD008);
    const auto tunedQox = board->qox.Get(0x8);
    ASSERT_NE(tunedEngine, 0u);

    // The PMU base powers the engine down; each call powers it up and the idle engine down.
    ASSERT_EQ(PmuBase(builder::kPmuBase), kCZneStatusDone);
    EXPECT_FALSE(board->pmu.on(1));
    EXPECT_EQ(engine.Stored(0x5058), 0u);
    for (uint64_t uuid : {0x71, 0x72}) {
        const sBuffers b = Buffers();
        ASSERT_EQ(Call(s.program, s.process, 0, 3, uuid, b), kCZneStatusDone);
        ASSERT_TRUE(Ended(uuid));
        EXPECT_EQ(board->EventsOf(uuid).back(), kProgramEventCompleted);
        ASSERT_TRUE(RunUntil([&] { return !board->pmu.on(4); }, Milliseconds(20)));
    }
    for (uint32_t d = 1; d <= 4; d++)
        EXPECT_EQ(board->pmu.cycles(d), 2u) << "domain " << d;  // one power-up for each call
    // On again: everything is back as it was.
    ASSERT_EQ(Property(0xC0, 1), kCZneStatusDone);
    ASSERT_TRUE(board->pmu.on(4));
    for (auto [offset, value] : retained)
        EXPECT_EQ(engine.Stored(offset), value) << std::hex << offset;
    for (uint32_t i = 0; i < 16; i++) {
        EXPECT_EQ(board->dpe.Get(0x318 + 4 * i), 0xD0 + i);
        EXPECT_EQ(board->dpeSystem.Get(0x160 + 4 * i), 0xE0 + i);
    }
    EXPECT_EQ(engine.Stored(0x3008), tunedEngine);
    EXPECT_EQ(engine.Stored(0xD008), tunedDsid);
    EXPECT_EQ(board->qox.Get(0x8), tunedQox);
}

TEST_P(NeuronEngine, SuspendsAndResumesWithCallsOnEitherSide) {
    const sStarted s = Ready();
    ASSERT_EQ(PmuBase(builder::kPmuBase), kCZneStatusDone);
    const sBuffers before = Buffers();
    ASSERT_EQ(Call(s.program, s.process, 0, 5, 0x81, before), kCZneStatusDone);
    ASSERT_TRUE(Ended(0x81));
    // The host keeps the engine powered: the suspend still finds it idle, and the resumed
    // firmware knows that the engine lost its power meanwhile.
    ASSERT_EQ(Property(0xC0, 1), kCZneStatusDone);
    const uint32_t suspend = board->Command(Header<sCZneCmdReset>(CZNE_CMD_SUSPEND));
    ASSERT_TRUE(RunUntil([&] { return core().stopped(); }, Milliseconds(100)));
    ExpectStop();
    EXPECT_TRUE(board->PoweredDown());
    EXPECT_FALSE(board->Answer(suspend));
    // The host restarts the core with its memory kept and the power domains on.
    board->pmu.AllOn();
    core().Reset();
    ASSERT_TRUE(RunUntil([&] { return board->Answer(suspend).has_value(); }, Milliseconds(100)));
    EXPECT_EQ(builder::NeuronBoard::Status(*board->Answer(suspend)), kCZneStatusDone);
    // The resumed firmware powered the engine down again and serves the same process.
    EXPECT_FALSE(board->pmu.on(1));
    const sBuffers after = Buffers();
    ASSERT_EQ(Call(s.program, s.process, 0, 6, 0x82, after), kCZneStatusDone);
    ASSERT_TRUE(Ended(0x82));
    EXPECT_EQ(board->EventsOf(0x82).back(), kProgramEventCompleted);
    const auto expected =
        builder::ExpectedOutput(OneOperation(), 0, after.in, std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(board->Read(after.output, 4096), expected);
}

SCENARIO_ON_BOTH_CORES(NeuronEngine);

}  // namespace
}  // namespace neuron_tests
