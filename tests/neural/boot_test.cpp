// Neuron from reset to a controller that answers: the host's channels, the configuration and the
// limits it reports, its state machine, and the plain acknowledgement of what it does not serve.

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

SCENARIO_ON_BOTH_CORES(Neuron);

}  // namespace
}  // namespace neuron_tests
