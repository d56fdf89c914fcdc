// The tuning of the camera's own sensor reaches the ISP. The capture filter registers the tuning
// that came with the sensor it found, and every frame carries the sensor's id: the statistics
// pipe decimates as that tuning asks for the stream's configuration.

#include <cstdint>
#include <cstdio>

#include "camera/abi/commands.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

// Real-time statistics pipe 0's decimation control (its block at 0x20000 of the bank): bit 0 no
// decimation, bit 1 horizontal, bit 2 vertical.
constexpr uint32_t kStatsDecimation = 0x20000 + 0x23C;

class CameraTuning : public FrameStream {
protected:
    void SetUp() override { StartFrames(); }
    bool Stream(size_t count) {
        return StreamFor(count, sensor().FramePeriod() * (2 * count + 40));
    }
};

TEST_P(CameraTuning, TheSensorsOwnTuningReachesTheStatisticsPipe) {
    camera->scene().lux = 3000;
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_TRUE(Stream(30));
    // The IMX403's tuning decimates the statistics of its binned configuration horizontally;
    // the generic tuning would not.
    EXPECT_NE(isp->bank(0).Get(kStatsDecimation) & 0b010u, 0u);

    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

SCENARIO_ON_BOTH_CORES(CameraTuning);

}  // namespace
}  // namespace lumen_tests
