// Board 172's wide module with its position sensor calibrated: while the channel streams, the
// host's focus position moves the lens, and the lens control driver's loop holds it there.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "camera/abi/commands.h"
#include "sim/devices/camera/actuator/data/ad5844_module_calibration.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class WideFocusLoop : public FrameStream {
protected:
    void SetUp() override {
        namespace cal = sim::calibration;
        cal::RecordImage module(2);
        module.Add(cal::Record::kBldInfo,
                   cal::BuildInfoGeneration2(cal::BuildInfo{
                       .project = 0x2C, .version = 0x15}));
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
    ASSERT_TRUE(StreamFor(2, sim::Seconds(1)));
    std::fprintf(stderr, "rest %f now %f writes06 %zu last06 %d\n", rest, chip().Height(),
                 chip().WritesTo(0x06), chip().Written(0x06));
    EXPECT_GT(std::abs(chip().Height() - rest), 5.0);
}

SCENARIO_ON_BOTH_CORES(WideFocusLoop);

}  // namespace
}  // namespace lumen_tests
