// Neuron from reset to a controller that answers: the host's channels, the configuration and the
// limits it reports, its state machine, and the plain acknowledgement of what it does not serve.

#include <algorithm>
#include <span>

#include "sim/host/kit/stack_use.h"
#include "tests/neural/neuron_fixture.h"

namespace neuron_tests {
namespace {

TEST_P(Neuron, AnswersConfigurationLimitsAndStateRequests) {
    Start();
    ASSERT_TRUE(BootUp()) << board->Terminal();

    const auto config = Ask(Header<sCZneCmdConfigGet>(CZNE_CMD_CONFIG_GET));
    ASSERT_TRUE(config);
    const auto c = builder::NeuronBoard::As<sCZneCmdConfigGet>(*config);
    EXPECT_EQ(c.header.status, kCZneStatusDone);
    EXPECT_EQ(c.header.hostWord, 0xC0DE0003u);
    EXPECT_EQ(c.timestampFrequency, 24'000'000u);
    EXPECT_EQ(c.channels, 3u);

    const auto limits = Ask(Header<sCZneCmdResourceInfo>(CZNE_CMD_RESOURCE_INFO_GET));
    ASSERT_TRUE(limits);
    const auto r = builder::NeuronBoard::As<sCZneCmdResourceInfo>(*limits);
    EXPECT_EQ(r.maxProgram, 240u);
    EXPECT_EQ(r.maxProcess, 496u);
    EXPECT_EQ(r.maxProcPerProg, 32u);
    EXPECT_EQ(r.maxCallPerProcess, 32u);
    EXPECT_EQ(r.maxRequestPerPriority, 128u);

    // A reset before any start is taken; once started, a reset is refused; stop leaves it running.
    struct Step {
        uint16_t id;
        uint16_t status;
    };
    for (const Step& s : {Step{CZNE_CMD_RESET, 0}, Step{CZNE_CMD_START, 0}, Step{CZNE_CMD_RESET, 2},
                          Step{CZNE_CMD_STOP, 0}, Step{CZNE_CMD_START, 0}}) {
        const auto answer = Ask(Header<sCZneCmdReset>(s.id));
        ASSERT_TRUE(answer) << s.id;
        EXPECT_EQ(builder::NeuronBoard::Status(*answer), s.status) << "command " << s.id;
    }

    // Ids outside the table and ids without behaviour of their own are acknowledged.
    for (uint16_t id : {uint16_t{0x400}, uint16_t{CZNE_CMD_PROGRAM_EVENT}}) {
        const auto answer = Ask(Header<sCZneCmdReset>(id));
        ASSERT_TRUE(answer);
        EXPECT_EQ(builder::NeuronBoard::Status(*answer), 0u);
    }

    // Print enable answers the previous flag.
    auto print = Header<sCZneCmdPrintEnable>(CZNE_CMD_PRINT_ENABLE);
    print.enable = 1;
    EXPECT_EQ(builder::NeuronBoard::As<sCZneCmdPrintEnable>(*Ask(print)).enable, 0u);
    print.enable = 0;
    EXPECT_EQ(builder::NeuronBoard::As<sCZneCmdPrintEnable>(*Ask(print)).enable, 1u);
}

// Neuron has no crash-log endpoint: its statistics report, in a buffer of the host's that the kit
// maps among its transients, answers a refresh with the watermark of every thread's stack and of
// the interrupt stack.
TEST_P(Neuron, StatisticsReportAnswersARefreshWithEveryStack) {
    Start();
    ASSERT_TRUE(BootUp()) << board->Terminal();
    const auto stacks = sim::host::kit::ReadStackUses(
        board->kit, [this](const std::function<bool()>& done, sim::Time within) {
            return static_cast<bool>(RunUntil(done, within));
        });
    ASSERT_TRUE(stacks);
    const auto named = [&](const std::string& name) {
        return std::ranges::any_of(*stacks, [&](const auto& use) { return use.name == name; });
    };
    EXPECT_TRUE(named("NXR") && named("power") && named(sim::host::kit::kInterruptStack));
    // "MAIN" has returned from its entry and the kit's terminator, the one terminator, has freed
    // its thread (the report cuts names to eight characters).
    EXPECT_FALSE(named("MAIN"));
    EXPECT_TRUE(named("Terminat"));
    EXPECT_FALSE(named("TASKTERM"));
    // The build machine's threads run on stacks of that machine.
    if (kind() == sim::CoreKind::kEmulated)
        for (const auto& use : *stacks)
            EXPECT_TRUE(use.WithinThreeQuarters()) << sim::host::kit::Describe(use);
}

TEST_P(Neuron, RefusesCommandsWhoseFrameIsTooShort) {
    Start();
    ASSERT_TRUE(BootUp());
    // A configuration request of 8 bytes cannot hold its answer.
    const auto answer = Ask(Header<sCZneCmdReset>(CZNE_CMD_CONFIG_GET));
    ASSERT_TRUE(answer);
    EXPECT_EQ(builder::NeuronBoard::Status(*answer), kCZneStatusFailed);
    // The firmware goes on serving.
    EXPECT_TRUE(Ask(Header<sCZneCmdConfigGet>(CZNE_CMD_CONFIG_GET)));
}

// A frame whose entry runs past the host's memory is refused, its header alone answered; one
// named outside it is answered with no bytes. The firmware goes on serving.
TEST_P(Neuron, RefusesCommandsWhoseFrameRunsPastTheHostsMemory) {
    Start();
    ASSERT_TRUE(BootUp());
    const auto frame = static_cast<uint32_t>(board->Allocate(64));
    const auto header = Header<sCZneCmdConfigGet>(CZNE_CMD_CONFIG_GET);
    board->Write(frame, std::span(reinterpret_cast<const uint8_t*>(&header), sizeof header));
    struct {
        const char* shape;
        uint32_t address, length, answered;
    } const cases[] = {
        {"three gigabytes", frame, 0xC000'0000, 8},
        {"to the top of 32 bits", frame, 0xFFFF'FFFF, 8},
        {"a frame at address 0", 0, 64, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.shape);
        auto& answers = board->channels.answers("IO");
        answers.clear();
        ASSERT_TRUE(board->channels.SendEntry("IO", {k.address, k.length, 0}));
        ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }, Milliseconds(50)));
        EXPECT_EQ(answers.front().address, k.address);
        EXPECT_EQ(answers.front().length, k.answered);
        if (k.answered != 0)
            EXPECT_EQ(builder::NeuronBoard::Status(board->Read(frame, 8)), kCZneStatusFailed);
        answers.clear();
    }
    EXPECT_TRUE(Ask(Header<sCZneCmdConfigGet>(CZNE_CMD_CONFIG_GET)));
}

SCENARIO_ON_BOTH_CORES(Neuron);

}  // namespace
}  // namespace neuron_tests
