// Programs from the host: a program is loaded and checked, a process made of it, its procedures
// called at several priorities and their outputs and events checked, and everything undone; the
// table of malformed programs is refused, each leaving nothing held, and the next good one runs.

#include "sim/host/neural/malformed.h"
#include "tests/neural/neuron_fixture.h"

namespace neuron_tests {
namespace {

// Three TDs of 64 bytes, each adding (task id + 1) to 16 bytes of the input.
builder::ProgramSpec ThreeTds() {
    builder::ProgramSpec spec;
    spec.operations[0].tds = {{.length = 16, .sourceOffset = 0, .destinationOffset = 0},
                              {.length = 16, .sourceOffset = 16, .destinationOffset = 16},
                              {.length = 16, .sourceOffset = 32, .destinationOffset = 32}};
    return spec;
}

TEST_P(Neuron, LoadsCallsAtSeveralPrioritiesAndUnloads) {
    Start();
    ASSERT_TRUE(BootUp());
    const builder::ProgramSpec spec = ThreeTds();
    ASSERT_EQ(builder::TdBytes(spec.operations[0].tds[0]), 64u);
    const sLoaded program = Load(spec);
    ASSERT_EQ(program.status, kCZneStatusDone);
    ASSERT_EQ(program.programId, 0u);
    // 52 bytes and 20 for each of the 15 debug events that a run of three TDs raises.
    EXPECT_EQ(StatsSize(program.programId), 352u);
    const uint32_t process = CreateProcess(program.programId);
    ASSERT_EQ(process, 0u);

    // Priority 2 runs on queue 5: a push of the 64-byte first TD and its three TDs.
    const sBuffers first = Buffers();
    ASSERT_EQ(Call(program.programId, process, 0, 2, 0xA0000001, first), kCZneStatusDone);
    ASSERT_TRUE(Ended(0xA0000001));
    EXPECT_EQ(board->engine.pushSize(), 0x000F0003u);
    EXPECT_EQ(board->engine.pushQueue(), 0x506u);
    EXPECT_EQ(board->EventsOf(0xA0000001),
              (std::vector<uint32_t>{kProgramEventStarted, kProgramEventCompleted}));
    const auto expected = builder::ExpectedOutput(spec, 0, first.in, std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(board->Read(first.output, 4096), expected);

    // One call at each host priority, all at once; each ends once, completed, with its output.
    std::vector<sBuffers> buffers;
    for (uint32_t priority = 2; priority <= 7; priority++)
        buffers.push_back(Buffers(4096, static_cast<uint8_t>(priority)));
    for (uint32_t priority = 2; priority <= 7; priority++)
        ASSERT_EQ(
            Call(program.programId, process, 0, priority, 0xB0 + priority, buffers[priority - 2]),
            kCZneStatusDone);
    for (uint32_t priority = 2; priority <= 7; priority++) {
        ASSERT_TRUE(Ended(0xB0 + priority)) << priority;
        EXPECT_EQ(board->EventsOf(0xB0 + priority).back(), kProgramEventCompleted);
        EXPECT_EQ(board->Read(buffers[priority - 2].output, 4096),
                  builder::ExpectedOutput(spec, 0, buffers[priority - 2].in,
                                          std::vector<uint8_t>(4096, 0)))
            << priority;
    }

    // A program with processes is not deleted; terminated and unloaded, its id goes back to
    // the end of the free ids.
    EXPECT_EQ(Unload(program.programId), kCZneStatusFailed);
    EXPECT_EQ(Terminate(program.programId, process), kCZneStatusDone);
    EXPECT_EQ(Unload(program.programId), kCZneStatusDone);
    EXPECT_EQ(Load(spec).programId, 1u);
}

TEST_P(Neuron, RefusesMalformedCallsWithoutHoldingAnything) {
    Start();
    ASSERT_TRUE(BootUp());
    const builder::ProgramSpec spec = ThreeTds();
    const sLoaded program = Load(spec);
    const uint32_t process = CreateProcess(program.programId);
    const sBuffers b = Buffers();
    // Priorities outside 2-7, a process of another program and a buffer too small are refused.
    EXPECT_EQ(Call(program.programId, process, 0, 1, 1, b), kCZneStatusFailed);
    EXPECT_EQ(Call(program.programId, process, 0, 8, 2, b), kCZneStatusFailed);
    EXPECT_EQ(Call(program.programId, process + 1, 0, 2, 3, b), kCZneStatusDone);
    ASSERT_TRUE(Ended(3));
    EXPECT_EQ(board->EventsOf(3), (std::vector<uint32_t>{kProgramEventAborted}));
    EXPECT_EQ(Call(program.programId, process, 0, 2, 4, b, 100), kCZneStatusDone);
    ASSERT_TRUE(Ended(4));
    EXPECT_EQ(board->EventsOf(4), (std::vector<uint32_t>{kProgramEventAborted}));
    // The process's slots are all free: it terminates at once, and the next call of a new one runs.
    EXPECT_EQ(Terminate(program.programId, process), kCZneStatusDone);
    const uint32_t again = CreateProcess(program.programId);
    EXPECT_EQ(Call(program.programId, again, 0, 3, 5, b), kCZneStatusDone);
    ASSERT_TRUE(Ended(5));
    EXPECT_EQ(board->EventsOf(5).back(), kProgramEventCompleted);
}

// With TDs read as the host wrote them (properties 0x10A4 and 0x10A9), a program whose TDs are
// already in the loop's form loads unchanged and runs, each TD counting its fixed number of debug
// events; a TD that is not in that form refuses the program instead of being rewritten.
TEST_P(Neuron, ReadOnlyTdsAreCheckedAndLeftAsTheyAre) {
    Start();
    ASSERT_TRUE(BootUp());
    ASSERT_EQ(Client().Property(0x10A4, 1), kCZneStatusDone);
    ASSERT_EQ(Client().Property(0x10A9, 1), kCZneStatusDone);
    const builder::ProgramSpec spec = ThreeTds();
    const builder::Sections good = builder::Build(spec);
    const sCZneCmdProgramLoad record = board->Place(good);
    const sLoaded program = LoadRecord(record);
    ASSERT_EQ(program.status, kCZneStatusDone);
    EXPECT_EQ(board->Read(record.tdSection.buffer, record.tdSection.size), good.td);
    // 52 bytes and 20 for each event: 14 for each of the three TDs, and the check counts the
    // three debug events that each TD's header enables on top.
    EXPECT_EQ(StatsSize(program.programId), 52u + 20u * (14u * 3u + 3u * 3u));
    const uint32_t process = CreateProcess(program.programId);
    const sBuffers b = Buffers();
    ASSERT_EQ(Call(program.programId, process, 0, 2, 0xC1, b), kCZneStatusDone);
    ASSERT_TRUE(Ended(0xC1));
    EXPECT_EQ(board->EventsOf(0xC1).back(), kProgramEventCompleted);
    EXPECT_EQ(board->Read(b.output, 4096),
              builder::ExpectedOutput(spec, 0, b.in, std::vector<uint8_t>(4096, 0)));

    // Header word `word` of TD `td` changed by `change`; a broken chain is refused by the
    // program's verification too, with or without the check.
    struct sFault {
        const char* what;
        uint32_t td, word;
        uint32_t (*change)(uint32_t);
        bool verified = false;
    };
    const sFault faults[] = {
        {"a middle TD without the base-address error event", 1, 2,
         [](uint32_t w) { return w & ~0xFFFFu; }},
        {"a middle TD that ends the network", 0, 0, [](uint32_t w) { return w | 1u << 25; }},
        {"a middle TD pointing elsewhere", 0, 5, [](uint32_t w) { return w + 64; }, true},
        {"the last TD without the finish event", 2, 2, [](uint32_t w) { return w & ~0x20u; }},
        {"the last TD with an event of its own", 2, 2, [](uint32_t w) { return w | 0x4u; }},
        {"the last TD pointing on", 2, 5, [](uint32_t) { return 64u; }},
        {"the first TD marked as a later one", 0, 0, [](uint32_t w) { return w | 1u << 24; }},
        {"a TD for other cores", 1, 6, [](uint32_t w) { return w ^ 1u << 16; }},
    };
    for (const sFault& fault : faults) {
        builder::Sections s = good;
        const size_t at = builder::WordAt(s.tdProp, 4 + 48 * fault.td + 4) + 4 * fault.word;
        builder::PutWord(s.td, at, fault.change(builder::WordAt(s.td, at)));
        ASSERT_EQ(Client().Property(0x10A9, 1), kCZneStatusDone);
        EXPECT_EQ(LoadRecord(board->Place(s)).status, kCZneStatusFailed) << fault.what;
        if (fault.verified)
            continue;
        // Without the check the same TDs are taken as they are.
        ASSERT_EQ(Client().Property(0x10A9, 0), kCZneStatusDone);
        const sLoaded taken = LoadRecord(board->Place(s));
        EXPECT_EQ(taken.status, kCZneStatusDone) << fault.what;
        EXPECT_EQ(Unload(taken.programId), kCZneStatusDone) << fault.what;
    }
}

TEST_P(Neuron, RefusesEveryMalformedProgramAndRunsTheNextGoodOne) {
    Start();
    ASSERT_TRUE(BootUp());
    const builder::ProgramSpec base = builder::MalformationBase();
    for (const builder::Malformation& fault : builder::Malformations()) {
        builder::Sections sections = builder::Build(base);
        if (fault.sections)
            fault.sections(sections);
        sCZneCmdProgramLoad record = board->Place(sections);
        if (fault.record)
            fault.record(record);
        const sLoaded refused = LoadRecord(record);
        EXPECT_EQ(refused.status, kCZneStatusFailed) << fault.what;
        EXPECT_EQ(refused.programId, ECZneCmdId_Invalid) << fault.what;
    }
    // No id was taken by any of them: the next good program gets the first id and runs.
    const sLoaded good = Load(base);
    ASSERT_EQ(good.programId, 0u);
    const uint32_t process = CreateProcess(good.programId);
    ASSERT_EQ(process, 0u);
    const sBuffers b = Buffers();
    ASSERT_EQ(Call(good.programId, process, 1, 4, 7, b), kCZneStatusDone);
    ASSERT_TRUE(Ended(7));
    EXPECT_EQ(board->EventsOf(7).back(), kProgramEventCompleted);
    EXPECT_EQ(board->Read(b.output, 4096),
              builder::ExpectedOutput(base, 1, b.in, std::vector<uint8_t>(4096, 0)));
}

}  // namespace
}  // namespace neuron_tests
