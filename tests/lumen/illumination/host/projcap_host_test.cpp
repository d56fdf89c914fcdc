// The host's projector commands on board 172, whose wide camera carries a flash and no
// projector: entries and sequences past the mode table are refused at the door with the
// protocol's error, and nothing the host asks of a projector reaches the flash chips.

#include <cstdint>

#include "camera/abi/commands.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

class ProjectorCommands : public Board172Started {
protected:
    void Settle() { ASSERT_TRUE(RunFor(sim::Milliseconds(2))); }
};

TEST_P(ProjectorCommands, EntriesAndSequencesPastTheTableAreRefused) {
    camera->flash().ClearLog();
    struct Case {
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint16_t status;
    };
    const Case cases[] = {
        // A mode entry: 64 is past the table, 63 its last.
        {CISP_CMD_CH_PROJECTOR_LUT_ENTRY_PARAM_SET, 84, {{16, 64}}, 1},
        {CISP_CMD_CH_PROJECTOR_LUT_ENTRY_PARAM_SET, 84, {{16, 63}}, 0},
        {CISP_CMD_CH_PROJECTOR_LUT_ENTRY_ATTR_SET, 24, {{16, 200 | 2u << 16}, {20, 0x10000}}, 1},
        // A sequence whose first index names mode 70: neither a mode nor the end marker.
        {CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 268, {{12, 70}}, 1},
        // Index 64 ends the sequence: an empty one.
        {CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, 268, {{12, 64}}, 0},
        {CISP_CMD_CH_PROJECTOR_SEQUENCE_SET_DEPRECATED, 76, {{12, 1 | 65u << 16}}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ask(c.id, c.length, 0, c.words).status, c.status) << std::hex << c.id;
    Settle();
    EXPECT_TRUE(camera->flash().log().empty()) << "the flash is not the projector";
}

TEST_P(ProjectorCommands, AChannelWithoutAProjectorAnswersEmptyReadings) {
    const auto usage = Ask(CISP_CMD_CH_PROJECTOR_USAGE_GET, 64, 0);
    ASSERT_EQ(usage.status, 0);
    EXPECT_EQ(usage.length, 64u);
    EXPECT_EQ(usage.Word(12) & 0xFFFF, 1u) << "the reply's version";
    for (uint32_t at = 16; at < 64; at += 4)
        EXPECT_EQ(usage.Word(at), 0u) << at;
    const auto temperatures = Ask(CISP_CMD_CH_PROJECTOR_TEMPERATURE_GET, 40, 0);
    ASSERT_EQ(temperatures.status, 0);
    EXPECT_EQ(temperatures.length, 40u);
    for (uint32_t at = 12; at < 40; at += 4)
        EXPECT_EQ(temperatures.Word(at), 0u) << at;
}

SCENARIO_ON_BOTH_CORES(ProjectorCommands);

}  // namespace
}  // namespace lumen_tests
