// Board 172's wide IMX503 with its module's phase-pixel calibration, streaming its unbinned
// configuration with continuous focus on: the AFE processing's records of each frame reach phase
// detection, whose state and lens target the host's focus block reports.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "camera/abi/commands.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

namespace cal = sim::calibration;

// The unbinned 4224 x 3176 row: the AFE processing takes its frames' phase pixels.
constexpr uint32_t kUnbinnedConfig = 0;
constexpr uint32_t kContinuousFocus = 0x701;

// What the host's focus block of a frame says of phase detection.
struct PhaseReport {
    bool present = false;
    uint32_t status = 0;  // 0 not available, 1 no data, 2 tracking
    int16_t offset = 0;   // the target less the lens, in quarter codes
};

class WidePhaseFocus : public FrameStream {
protected:
    void SetUp() override {
        // The module's records: its build, and the phase pixels' gain map and crosstalk, each
        // behind the two bytes that lead a phase-pixel table.
        const PDAF::SensorUnit::BlockSizes format =
            PDAF::SensorUnit::FormatOf(PDAF::SENSORDESCR_JX_IMX503_1X1HVD);
        cal::RecordImage module(2);
        module.Add(cal::Record::kBldInfo,
                   cal::BuildInfoGeneration2(cal::BuildInfo{.project = 0x2C}));
        std::vector<uint8_t> gain(2 + format.gain, 0x80), xtalk(2 + format.xtalk, 0);
        gain[0] = xtalk[0] = 1;
        gain[1] = xtalk[1] = 0;
        module.Add(cal::Record::kPhasePixelGain, gain);
        module.Add(cal::Record::kPhasePixelXtalk, xtalk);
        StartBoard(sim::camera::kImx503Profile);
        std::copy(module.Bytes().begin(), module.Bytes().end(), sensor().Memory().begin());
        ASSERT_TRUE(BootUp());
        Connect();
        frames = std::make_unique<sim::host::LumenFrames>(*host, 0);
        answerWithin = sim::Seconds(2);
        camera->scene().pattern = sim::world::Scene::Chart;
        camera->scene().subjectMetres = 0.4;
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16, 0, {{12, 0}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kUnbinnedConfig}}), 0);
        frames->SetKeepMetadata(true);
        ASSERT_EQ(ConfigureOutput(), 0);
        GiveBuffers(3);
        ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kContinuousFocus}, {16, 1}}), 0);
    }
    // The next frame's report.
    PhaseReport Next() {
        frames->frames().clear();
        PhaseReport r;
        if (!StreamFor(1, sim::Seconds(2))) {
            ADD_FAILURE() << "no frame";
            return r;
        }
        std::span<const uint8_t> block(frames->frames().back().metadata);
        const auto* af = HostSectionGet<sCIspMetaDataSharedAF>(block);
        if (!af)
            return r;
        r.present = true;
        r.status = af->pdafStatus;
        std::memcpy(&r.offset, &af->phaseOffset, sizeof r.offset);
        return r;
    }
};

// The lens rests off the subject's focus: phase detection goes from not available to tracking,
// its target lies on the side of the lens where the world puts the subject's focus, and the lens
// reaches that focus and stays there. Once the scene turns blank, the phase pixels see nothing and
// the state falls to no data.
TEST_P(WidePhaseFocus, TheHostSeesPhaseDetectionBringTheLensToFocusAndLoseABlankScene) {
    const auto& descr = PDAF::SENSORDESCR_JX_IMX503_1X1HVD;
    // The lens's error in the focus engine's lens positions, as the world gives it.
    const auto lensError = [&] {
        return descr.shiftGain * (camera->WidePhaseView().disparity - descr.shiftOffset);
    };
    PhaseReport r = Next();
    ASSERT_TRUE(r.present);
    EXPECT_EQ(r.status, 0u) << "nothing measured yet";
    // The stream's start parks the lens at infinity, under the first measurements.
    int reached = -1, agreeing = 0, tracked = 0;
    for (int n = 1; n <= 20 && reached < 0; n++) {
        r = Next();
        const double error = lensError();
        if (r.status == 2 && std::fabs(error) > 4) {
            tracked++;
            agreeing += r.offset != 0 && (r.offset > 0) == (error > 0);
        }
        if (r.status == 2 && std::fabs(error) <= 1)
            reached = n;
    }
    ASSERT_GT(reached, 0) << "the lens reaches the subject's focus; off by " << lensError();
    EXPECT_GT(tracked, 0);
    EXPECT_EQ(agreeing, tracked) << "the target lies towards the subject's focus";
    for (int n = 0; n < 8; n++) {
        r = Next();
        EXPECT_EQ(r.status, 2u) << n;
        EXPECT_LE(std::fabs(lensError()), 1) << "the lens stays in focus, frame " << n;
    }

    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    bool lost = false;
    for (int n = 0; n < 16 && !lost; n++)
        lost = Next().status == 1;
    EXPECT_TRUE(lost) << "a blank scene gives no data";
}

SCENARIO_ON_BOTH_CORES(WidePhaseFocus);

}  // namespace
}  // namespace lumen_tests
