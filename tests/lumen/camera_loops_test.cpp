// The Lumen image on board 172 with the host's exposure and white balance on: the statistics
// block measures the scene through what the sensor latched for each frame, exposure's results
// reach the sensor's registers, and the picture settles after steps of the light.

#include <algorithm>
#include <cmath>
#include <vector>

#include "camera/abi/commands.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

// The 2112 x 1188 binned configuration at 240 frames a second.
constexpr uint32_t kConfig = 4;

class CameraLoops : public Board172 {
protected:
    void SetUp() override {
        StartBoard();
        ASSERT_TRUE(BootUp());
        Connect();
        camera->scene().pattern = sim::world::Scene::Flat(0.18);
    }
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", host->TerminalText().c_str());
    }
    void StartStream() {
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_AWB_START, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    }
    void StopStream() {
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    }
    // The green code value of the picture that the sensor's last frame gave: the grey scene
    // through the exposure time and gains in the sensor's registers.
    double Brightness() const { return camera->Picture(0.5, 0.5)[1]; }
    // Runs `frames` frame periods and the brightness after each.
    std::vector<double> Frames(int frames) {
        std::vector<double> seen;
        for (int i = 0; i < frames; i++) {
            RunUntil([] { return false; }, sensor().FramePeriod());
            seen.push_back(Brightness());
        }
        return seen;
    }
};

// How a run of brightness values approaches its last value: the largest deviation of its last
// `tail` values, and how often it crosses from well above to well below (or back).
struct sApproach {
    double settled;
    double tailSpread;  // of the settled value
    int crossings;
};
sApproach Approach(const std::vector<double>& seen, size_t tail, double band) {
    sApproach a{seen.back(), 0, 0};
    for (size_t i = seen.size() - tail; i < seen.size(); i++)
        a.tailSpread = std::max(a.tailSpread, std::fabs(seen[i] / a.settled - 1));
    int side = 0;
    for (double v : seen) {
        const double e = v / a.settled - 1;
        const int now = e > band ? 1 : (e < -band ? -1 : 0);
        if (now != 0 && side != 0 && now != side)
            a.crossings++;
        if (now != 0)
            side = now;
    }
    return a;
}

// At 240 frames a second the exposure reads one frame in four, and each read takes a third of
// its step: it settles over some 200 frames.
constexpr int kSettleFrames = 240;
constexpr size_t kTail = 40;

TEST_P(CameraLoops, ExposureSettlesAfterEightfoldStepsOfTheLightWithoutRinging) {
    camera->scene().lux = 3000;
    StartStream();
    const uint64_t measured = camera->statistics().frames(camera->kStatisticsPipe);
    const auto first = Approach(Frames(kSettleFrames), kTail, 0.05);
    EXPECT_GE(camera->statistics().frames(camera->kStatisticsPipe), measured + kSettleFrames - 10)
        << "the statistics block measured the stream";
    EXPECT_LT(first.tailSpread, 0.03) << "settled at " << first.settled;
    // Settled far from black and from clipping.
    EXPECT_GT(first.settled, 20);
    EXPECT_LT(first.settled, 200);

    for (const double lux : {3000.0 * 8, 3000.0}) {
        SCOPED_TRACE(lux);
        camera->scene().lux = lux;
        const std::vector<double> seen = Frames(kSettleFrames);
        const auto step = Approach(seen, kTail, 0.05);

        EXPECT_LT(step.tailSpread, 0.03) << "settled at " << step.settled;
        EXPECT_LE(step.crossings, 0) << "the brightness rang about where it settled";
        // The light's step shows in the first frames and the loop takes it back out.
        EXPECT_GT(std::fabs(seen.front() / step.settled - 1), 0.5);
        // Exposure brings both lights to its target; the pictures it settles on differ by up to
        // some 26 %, far from the eightfold step.
        EXPECT_NEAR(step.settled / first.settled, 1, 0.3);
    }
    StopStream();
}

// The configuration's statistics go through memory: each frame's back-end job runs the statistics
// pipe and writes its areas into the frame's statistics buffer, and exposure and white balance
// work from those. The front-end pipe's reports are not needed: with them withheld the exposure
// still settles, and so it does in this stream without an output, whose jobs write no picture.
TEST_P(CameraLoops, ExposureSettlesOnTheStatisticsThatTheBackEndWritesThroughMemory) {
    camera->scene().lux = 3000;
    for (unsigned pipe = 0; pipe < sim::camera::StatisticsPipes::kPipes; pipe++)
        camera->statistics().Withhold(pipe, true);
    const uint64_t before = camera->statistics().backEndFrames(camera->kStatisticsPipe);
    StartStream();
    const auto settled = Approach(Frames(kSettleFrames), kTail, 0.05);
    EXPECT_GE(camera->statistics().backEndFrames(camera->kStatisticsPipe),
              before + kSettleFrames - 10)
        << "the back-end jobs measured the stream";
    EXPECT_LT(settled.tailSpread, 0.03) << "settled at " << settled.settled;
    EXPECT_GT(settled.settled, 20);
    EXPECT_LT(settled.settled, 200);
    StopStream();
}

SCENARIO_ON_BOTH_CORES(CameraLoops);

}  // namespace
}  // namespace lumen_tests
