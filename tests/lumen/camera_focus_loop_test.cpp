// Board 172's wide module with its position sensor calibrated: while the channel streams, the
// host's focus position starts the lens control driver's loop, whose step runs on every completed
// sensor read (one a millisecond) and drives the coil, so the lens leaves its rest.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "camera/abi/commands.h"
#include "sim/devices/camera/actuator/data/ad5844_module_calibration.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class WideFocusLoop : public FrameStream {
protected:
    void SetUp() override {
        FrameStream::SetUp();
        if (IsSkipped())
            return;
        namespace cal = sim::calibration;
        cal::RecordImage module(2);
        module.Add(cal::Record::kBldInfo,
                   // A module build whose memory names its position loop's law.
                   cal::BuildInfoGeneration2(cal::BuildInfo{.project = 0x2C, .version = 0x15}));
        module.Add(cal::Record::kAFCal,
                   cal::ApsCommonCalRecord(sim::camera::Ad5844ModuleApsRecord()));
        StartBoard();
        std::copy(module.Bytes().begin(), module.Bytes().end(), sensor().Memory().begin());
        ASSERT_TRUE(BootUp());
        Connect();
        frames = std::make_unique<sim::host::LumenFrames>(*host, 0);
        answerWithin = sim::Seconds(2);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        GiveBuffers(3);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        ASSERT_TRUE(StreamFor(2, sim::Seconds(1)));
    }
    sim::camera::Ad5844Actuator& chip() { return camera->actuator(); }
};

TEST_P(WideFocusLoop, AHostPositionMovesTheLens) {
    const double rest = chip().Height();
    ASSERT_EQ(Ask(CISP_CMD_CH_APS_RUN_MODE_SET, 16, 0, {{12, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_APS_POSITION_SET, 16, 0, {{12, 100 * 256}}), 0);
    const size_t before = chip().WritesTo(0x06);
    // Two frames of the stream.
    const sim::Time until = clock().now() + sim::Milliseconds(67);
    RunUntil(
        [&] {
            frames->Service();
            return clock().now() >= until;
        },
        sim::Milliseconds(100));
    EXPECT_GT(chip().WritesTo(0x06), before + 50) << "the loop drives the coil every tick";
    EXPECT_GT(std::abs(chip().Height() - rest), 5.0) << "the lens left its rest";
}

SCENARIO_ON_BOTH_CORES(WideFocusLoop);

}  // namespace
}  // namespace lumen_tests
