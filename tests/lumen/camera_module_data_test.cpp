// The module description the host names in channel 0's boot argument (3): a block in shared
// memory is read, and its sensor id decides which sensor answers; a block anywhere else is not
// read at all, and the channel looks for its sensor as though none had been given.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/channel_info.h"
#include "camera/abi/commands.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

constexpr size_t kModuleDataArg = 3;  // channel 0's
constexpr uint32_t kSensorPresent = offsetof(sCIspCmdChInfo, sensorPresent);

class ModuleData : public FrameStream {
protected:
    // No case streams.
    void Serve() override {}
    // START with the boot arguments given; the channel's sensor-present word.
    uint32_t SensorPresent(std::map<size_t, std::vector<uint32_t>> blocks,
                           const std::map<size_t, uint32_t>& words = {}) {
        StartBoard(sim::camera::kImx403Profile, std::move(blocks), words);
        EXPECT_TRUE(BootUp());
        Connect();
        EXPECT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        const auto info = AskFor(CISP_CMD_CH_INFO_GET, sizeof(sCIspCmdChInfo), 0);
        EXPECT_EQ(info.status, 0);
        return info.Word(kSensorPresent) & 0xFFFF;
    }
    // A module block: the sensor id, then a header of eight words more, the last the length of
    // the data that follows (here 8 bytes).
    static std::vector<uint32_t> Block(uint32_t sensorId) {
        return {sensorId, 0, 0, 0, 0, 0, 0, 0, 8, 0x11111111, 0x22222222};
    }
};

TEST_P(ModuleData, ABlockInSharedMemoryNamesTheSensorThatAnswers) {
    EXPECT_EQ(SensorPresent({{kModuleDataArg, Block(0x5A5A)}}), 0u) << "another sensor's block";
}

TEST_P(ModuleData, ABlockThatMatchesAnySensorFindsTheModulesSensor) {
    EXPECT_EQ(SensorPresent({{kModuleDataArg, Block(0)}}), 1u);
}

TEST_P(ModuleData, ABlockOutsideSharedMemoryIsNotRead) {
    // The firmware's own memory, below the host's window.
    EXPECT_EQ(SensorPresent({}, {{kModuleDataArg, 0x1000}}), 1u);
    EXPECT_NE(host->TerminalText().find("module data [0x1000, 36 bytes] outside shared memory"),
              std::string::npos)
        << host->TerminalText();
}

SCENARIO_ON_BOTH_CORES(ModuleData);

}  // namespace
}  // namespace lumen_tests
