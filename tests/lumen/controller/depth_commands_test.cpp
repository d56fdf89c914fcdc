// The host's depth commands and properties on board 172: they reach the depth filter, which
// refuses a register write outside the depth engine with the protocol's error.

#include "camera/abi/commands.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

class DepthCommands : public Board172Started {};

TEST_P(DepthCommands, RegisterWritesOutsideTheEngineAreRefused) {
    const uint32_t kOffset = 0x400A, kWrite = 0x400B;
    for (uint32_t offset : {0x23400u, 0x80000000u, 0x1A0D5u}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kOffset}, {16, offset}}).status, 1);
        EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kWrite}, {16, 1}}).status, 1)
            << "no offset is kept to write at";
    }
    // The engine is powered only while a depth frame needs it.
    const auto powered = Ask(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, 0x4008}});
    EXPECT_EQ(powered.status, 0);
    EXPECT_EQ(powered.Word(16), 0u);
    // The output configuration and the out-of-bound switch are taken.
    EXPECT_EQ(Ask(CISP_CMD_CH_PDE_OUTPUT_CONFIG, 24, 0, {{12, 3}, {16, 480u << 16 | 640}, {20, 1}})
                  .status,
              0);
    EXPECT_EQ(Ask(CISP_CMD_CH_OUT_OF_BOUND_DEPTH_ENABLE, 16, 0, {{12, 1}}).status, 0);
}

SCENARIO_ON_BOTH_CORES(DepthCommands);

}  // namespace
}  // namespace lumen_tests
