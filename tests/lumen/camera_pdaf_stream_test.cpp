// Board 172's wide IMX503 with its module's phase-pixel calibration, streaming its unbinned
// configuration with continuous focus on: the AFE processing's records of each frame reach phase
// detection, whose state and lens target the host's focus block reports.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "camera/abi/commands.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/focus/pdaf/engine/pixel_engine.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"
#include "camera/focus/pdaf/filter/pixel_engine_tasks.h"
#include "sim/devices/camera/calibration/calibration_image.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

namespace cal = sim::calibration;

// The unbinned 4224 x 3176 row: the AFE processing takes its frames' phase pixels.
constexpr uint32_t kUnbinnedConfig = 0;
constexpr uint32_t kContinuousFocus = 0x701;
// The lens has reached the subject's focus once it rests there, within one bin of the
// controller's defocus histogram and moved by less than a quarter of one since the last frame: a
// lens still ringing from a step passes through focus on its way.
constexpr double kInFocus = 4;
bool InFocusAtRest(double error, double lastError) {
    return std::fabs(error) <= kInFocus && std::fabs(error - lastError) <= kInFocus / 4;
}

// What the host's focus block of a frame says of phase detection.
struct PhaseReport {
    bool present = false;
    uint32_t status = 0;     // 0 not available, 1 no data, 2 tracking, 3 pending, 4 locked
    int16_t offset = 0;      // the target less the lens, in quarter codes
    bool searching = false;  // a contrast scan runs
    uint16_t position = 0;   // the lens position the frame reports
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
        camera->scene().subjectMetres = 1.0;
        frames->SetKeepMetadata(true);
        GiveBuffers(3);
        StartCamera(true);
    }
    // The camera started and channel 0 streaming, as a host starts them, with one focus window
    // over the middle of the view when `focusWindow`; the stream's start parks the lens.
    void StartCamera(bool continuousFocus, bool focusWindow = false) {
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16, 0, {{12, 0}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kUnbinnedConfig}}), 0);
        // The parked lens rests just short of infinity, off its stop, and the phase pixels'
        // calibration reads positions of the module's calibrated range.
        ASSERT_EQ(SendWideFocusLimits(), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        // In thousandths of the view: x, width << 16 and y, height << 16.
        if (focusWindow)
            ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET, 24, 0,
                          {{12, 0}, {16, 350 | 300u << 16}, {20, 300 | 300u << 16}}),
                      0);
        frames->GiveBackHeld();
        ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        if (continuousFocus)
            ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kContinuousFocus}, {16, 1}}), 0);
    }
    // Frames until the host's block says the exposure has settled, at most `limit`; whether it
    // did.
    bool ExposureSettles(int limit) {
        for (int n = 0; n < limit; n++) {
            Next();
            if (frames->frames().empty())
                return false;
            std::span<const uint8_t> block(frames->frames().back().metadata);
            const auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(block);
            if (ae && ae->isStable)
                return true;
        }
        return false;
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
        r.searching = frames->frames().back().focusSearching;
        r.position = frames->frames().back().focusPosition;
        std::memcpy(&r.offset, &af->phaseOffset, sizeof r.offset);
        return r;
    }
};

// The lens rests off the subject's focus: phase detection goes from not available to tracking,
// its target lies on the side of the lens where the world puts the subject's focus, and the lens
// reaches that focus and stays there, for a subject at 1 m, then one brought to 0.4 m, then one
// moved off to 3 m. Once the scene turns blank, the phase pixels see nothing and the state falls
// to no data.
TEST_P(WidePhaseFocus, TheHostSeesPhaseDetectionBringTheLensToFocusAndLoseABlankScene) {
    const auto& descr = PDAF::SENSORDESCR_JX_IMX503_1X1HVD;
    // The lens's error in the focus engine's lens positions, as the world gives it.
    const auto lensError = [&] {
        return descr.defocusScale * descr.defocusScale2 * descr.shiftGain *
               (camera->WidePhaseView().disparity - descr.shiftOffset);
    };
    PhaseReport r = Next();
    ASSERT_TRUE(r.present);
    EXPECT_EQ(r.status, 0u) << "nothing measured yet";
    // The stream's start parks the lens at infinity, under the first measurements.
    for (const double metres : {1.0, 0.4, 3.0}) {
        camera->scene().subjectMetres = metres;
        // A report lags the lens by the frames its measurement took, so a target within one bin
        // of the lens may still point the old way.
        int reached = -1, toward = 0, away = 0;
        double last = lensError();
        for (int n = 1; n <= 40 && reached < 0; n++) {
            r = Next();
            const double error = lensError();
            const double target = (error > 0 ? r.offset : -r.offset) / 4.0;
            if (r.status == 2 && std::fabs(error) > 2 * kInFocus) {
                toward += target > kInFocus;
                away += target < -kInFocus;
            }
            if (r.status == 2 && InFocusAtRest(error, last))
                reached = n;
            last = error;
        }
        ASSERT_GT(reached, 0) << metres << " m: the lens reaches the subject's focus; off by "
                              << lensError();
        // From the parked lens the first result the host sees is the one that starts the lens's
        // move, which may have brought it near the focus by the time the frame is read; once
        // phase detection tracks, a new distance is reported before the lens follows it.
        if (metres != 1.0)
            EXPECT_GT(toward, 0) << metres << " m: the target lies towards the focus";
        EXPECT_EQ(away, 0) << metres << " m: no target lies away from the focus";
        for (int n = 0; n < 8; n++) {
            r = Next();
            EXPECT_EQ(r.status, 2u) << metres << " m, frame " << n;
            EXPECT_LE(std::fabs(lensError()), kInFocus) << metres << " m: in focus, frame " << n;
        }
    }

    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    bool lost = false;
    for (int n = 0; n < 16 && !lost; n++)
        lost = Next().status == 1;
    EXPECT_TRUE(lost) << "a blank scene gives no data";
}

// The chart at 1 m and the lens parked: phase detection brings the lens to the chart's focus in
// fewer frames than a one-shot contrast scan of the same scene takes, and the scan ends at that
// focus too. Each run has the camera started afresh without continuous focus and with the host's
// focus window over the chart, so that both start from the lens the stream's start parks; each
// starts once the exposure has settled, as the light of a stream's first frames would make any
// scan's scores climb with it. Then phase detection is switched on, or the one-shot is asked.
TEST_P(WidePhaseFocus, PhaseDetectionFocusesOnTheContrastScansPeak) {
    const auto& descr = PDAF::SENSORDESCR_JX_IMX503_1X1HVD;
    const auto lensError = [&] {
        return descr.defocusScale * descr.defocusScale2 * descr.shiftGain *
               (camera->WidePhaseView().disparity - descr.shiftOffset);
    };
    const auto lensUm = [&] { return camera->actuator().focusAxis().position(); };
    // The streaming camera stopped and started again, streaming with the exposure settled; where
    // the lens rests then.
    const auto restart = [&](double& parkedUm) {
        Next();
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_NO_FATAL_FAILURE(StartCamera(false, true));
        ASSERT_TRUE(ExposureSettles(40)) << "the exposure settles";
        parkedUm = lensUm();
    };

    double phaseStartUm = 0;
    ASSERT_NO_FATAL_FAILURE(restart(phaseStartUm));
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kContinuousFocus}, {16, 1}}), 0);
    int phaseFrames = -1;
    uint16_t phasePosition = 0;
    double last = lensError();
    for (int n = 1; n <= 40 && phaseFrames < 0; n++) {
        const PhaseReport r = Next();
        const double error = lensError();
        if (r.status == 2 && InFocusAtRest(error, last)) {
            phaseFrames = n;
            phasePosition = r.position;
        }
        last = error;
    }
    ASSERT_GT(phaseFrames, 0) << "phase detection reaches focus; off by " << lensError();

    double scanStartUm = 0;
    ASSERT_NO_FATAL_FAILURE(restart(scanStartUm));
    const double parkedError = lensError();
    ASSERT_EQ(Ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0), 0);
    std::set<uint16_t> positions;
    int scanFrames = -1;
    bool was = false;
    for (int n = 1; n <= 60 && scanFrames < 0; n++) {
        const PhaseReport r = Next();
        if (r.searching)
            positions.insert(r.position);
        if (was && !r.searching)
            scanFrames = n;
        was = r.searching;
    }
    ASSERT_GT(scanFrames, 0) << "the contrast scan ends";
    EXPECT_GE(positions.size(), 8u) << "the scan sweeps the range";
    EXPECT_NEAR(scanStartUm, phaseStartUm, 0.5) << "both start from the parked lens";
    EXPECT_GT(std::fabs(parkedError), 2 * kInFocus) << "the parked lens is off the chart's focus";
    // The scan's peak: the lens comes to rest within half the scan's widest step of the chart's
    // focus, the finest the scan's positions can tell, and of where phase detection put it.
    ASSERT_GE(positions.size(), 2u);
    uint32_t widest = 0;
    for (auto p = positions.begin(); std::next(p) != positions.end(); ++p)
        widest = std::max<uint32_t>(widest, *std::next(p) - *p);
    PhaseReport r;
    for (int n = 0; n < 4; n++)
        r = Next();
    EXPECT_LE(std::fabs(lensError()), widest / 2.0)
        << "the scan ends at the chart's focus; off by " << lensError();
    EXPECT_LE(std::abs(r.position - phasePosition), widest / 2.0)
        << "the scan ends at " << r.position << ", phase detection at " << phasePosition;
    RecordProperty("phase_frames", phaseFrames);
    RecordProperty("scan_frames", scanFrames);
    std::printf(
        "phase detection reaches focus in %d frames at position %u, the contrast scan "
        "ends in %d at %u, %.2f positions off the focus (steps up to %u)\n",
        phaseFrames, phasePosition, scanFrames, r.position, lensError(), widest);
    EXPECT_LT(phaseFrames, scanFrames) << "phase detection reaches focus in " << phaseFrames
                                       << " frames, the contrast scan in " << scanFrames;
}

// A focus window the host sets while the channel streams is measured: with no window before,
// window 0's focus values reach the host's block within a few frames of the set, and a one-shot
// contrast scan then scores the window and ends at the chart's focus.
TEST_P(WidePhaseFocus, AFocusWindowSetWhileStreamingIsMeasuredAndScored) {
    const auto& descr = PDAF::SENSORDESCR_JX_IMX503_1X1HVD;
    const auto lensError = [&] {
        return descr.defocusScale * descr.defocusScale2 * descr.shiftGain *
               (camera->WidePhaseView().disparity - descr.shiftOffset);
    };
    const auto hostFocus = [&]() -> const sCIspMetaDataSharedAF* {
        if (frames->frames().empty())
            return nullptr;
        std::span<const uint8_t> block(frames->frames().back().metadata);
        return HostSectionGet<sCIspMetaDataSharedAF>(block);
    };
    const auto windowMeasured = [&] {
        const sCIspMetaDataSharedAF* af = hostFocus();
        return af && af->afWindowScoreHost[0] != 0;
    };
    Next();
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_NO_FATAL_FAILURE(StartCamera(false, false));
    ASSERT_TRUE(ExposureSettles(40)) << "the exposure settles";
    EXPECT_FALSE(windowMeasured()) << "no window is measured before the host sets one";

    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET, 24, 0,
                  {{12, 0}, {16, 350 | 300u << 16}, {20, 300 | 300u << 16}}),
              0);
    int measured = -1;
    for (int n = 1; n <= 4 && measured < 0; n++) {
        Next();
        if (windowMeasured())
            measured = n;
    }
    ASSERT_GT(measured, 0) << "the window set while streaming reaches the statistics";

    ASSERT_EQ(Ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0), 0);
    std::set<uint16_t> positions;
    uint64_t bestScore = 0;
    bool was = false, ended = false;
    for (int n = 1; n <= 60 && !ended; n++) {
        const PhaseReport r = Next();
        if (r.searching) {
            positions.insert(r.position);
            if (const sCIspMetaDataSharedAF* af = hostFocus())
                bestScore = std::max(bestScore, af->weightedScore);
        }
        ended = was && !r.searching;
        was = r.searching;
    }
    ASSERT_TRUE(ended) << "the contrast scan ends";
    EXPECT_GT(bestScore, 0u) << "the scan scores the window";
    ASSERT_GE(positions.size(), 2u);
    uint32_t widest = 0;
    for (auto p = positions.begin(); std::next(p) != positions.end(); ++p)
        widest = std::max<uint32_t>(widest, *std::next(p) - *p);
    for (int n = 0; n < 4; n++)
        Next();
    EXPECT_LE(std::fabs(lensError()), widest / 2.0)
        << "the scan ends at the chart's focus; off by " << lensError();
}

// The host's focus-now asking phase detection to lock once done: the request reaches phase
// detection, whose state goes from tracking to pending and then to locked, and the locked lens
// stays where phase detection left it while the subject moves away.
TEST_P(WidePhaseFocus, TheHostsFocusNowLocksPhaseDetectionWhenDone) {
    bool tracking = false;
    for (int n = 0; n < 40 && !tracking; n++)
        tracking = Next().status == 2;
    ASSERT_TRUE(tracking) << "phase detection tracks the subject first";

    constexpr uint32_t kPhaseFirstAndLock = 0x0101;  // phase detection first; lock when done
    constexpr uint32_t kTimeLimitMs = 3000;
    constexpr uint32_t kSingleShot = 1;
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_FOCUS_NOW, 44, 0,
                  {{12, kPhaseFirstAndLock}, {16, kTimeLimitMs}, {24, kSingleShot}}),
              0);
    std::vector<uint32_t> states;
    PhaseReport r;
    for (int n = 0; n < 60 && (states.empty() || states.back() != 4); n++) {
        r = Next();
        states.push_back(r.status);
    }
    const auto pending = std::find(states.begin(), states.end(), 3u);
    const auto locked = std::find(states.begin(), states.end(), 4u);
    ASSERT_NE(locked, states.end()) << "phase detection locks";
    EXPECT_LT(pending, locked) << "the lock is pending before it holds";
    const uint16_t held = r.position;
    camera->scene().subjectMetres = 0.4;
    for (int n = 0; n < 8; n++) {
        r = Next();
        EXPECT_EQ(r.status, 4u) << "frame " << n;
        EXPECT_EQ(r.position, held) << "the locked lens stays, frame " << n;
    }
}

// With the firmware's focus hint on, a scene turning blank while phase detection tracks leaves
// it no data: after the hint's wait, a contrast scan searches for the focus instead.
TEST_P(WidePhaseFocus, ABlankSceneAfterTrackingFallsBackToAContrastScan) {
    ASSERT_EQ(Ask(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 16, 0, {{12, 1}}), 0);
    bool tracking = false;
    for (int n = 0; n < 40 && !tracking; n++)
        tracking = Next().status == 2;
    ASSERT_TRUE(tracking) << "phase detection tracks the subject first";

    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    int lost = -1, scan = -1;
    for (int n = 0; n < 120 && scan < 0; n++) {
        const PhaseReport r = Next();
        if (lost < 0 && r.status == 1)
            lost = n;
        if (lost >= 0 && r.searching)
            scan = n;
    }
    ASSERT_GE(lost, 0) << "a blank scene gives no data";
    ASSERT_GT(scan, lost) << "a contrast scan starts once phase detection has no data";
    RecordProperty("frames_to_scan", scan - lost);
}

// A host whose capability word offers the pixel engine's procedures (bits 14 to 17) runs phase
// detection's measurements: each goes out on the back channel with the planes and the update
// where the firmware left them, the host runs the engine there and answers, and the lens still
// reaches the subject's focus with the measurements made there.
TEST_P(WidePhaseFocus, ThePixelEngineRunsOnTheHostThatOffersIt) {
    using namespace PDAF::PixelEngine;
    sim::host::LumenBackChannel& channel = *host->backChannel();
    size_t refused = 0;
    std::set<uint32_t> planeCounts;
    channel.pixelEngine = [&](std::span<uint8_t> context,
                              const std::vector<std::span<const uint8_t>>& inputs) -> uint32_t {
        if (context.size() != sizeof(Context) ||
            (inputs.size() != 1 && inputs.size() != 2 && inputs.size() != 4)) {
            refused++;
            return kStatusParameter;
        }
        planeCounts.insert(static_cast<uint32_t>(inputs.size()));
        auto run = std::make_unique<Context>();
        std::memcpy(run.get(), context.data(), sizeof(Context));
        Plane p[4] = {};
        for (size_t k = 0; k < inputs.size(); k++)
            p[k] = {inputs[k].data(), inputs[k].size()};
        if (inputs.size() == 1)
            Process_x1(p[0], *run);
        else if (inputs.size() == 2)
            Process_x2(p[0], p[1], *run);
        else
            Process_x4(p[0], p[1], p[2], p[3], *run);
        std::memcpy(context.data() + offsetof(Context, output), &run->output, sizeof(Output));
        return kStatusOk;
    };
    ASSERT_EQ(Ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1 | RemoteHost::kCapabilityBits}}),
              0);
    // The pool looks at the capability word at most once a second, so the host is asked within
    // a second and a few frames of the enable, whenever the pool last looked. The wait is virtual
    // time, not a count of frames: where the pool's last look falls depends on how long the
    // set-up before the enable took, and a frame count held only while that was long enough.
    const sim::Time enabled = clock().now();
    while (channel.pixelEngineRuns == 0 && clock().now() < enabled + sim::Milliseconds(1200))
        Next();
    ASSERT_GT(channel.pixelEngineRuns, 0u) << "the host is asked";

    const auto& descr = PDAF::SENSORDESCR_JX_IMX503_1X1HVD;
    const auto lensError = [&] {
        return descr.defocusScale * descr.defocusScale2 * descr.shiftGain *
               (camera->WidePhaseView().disparity - descr.shiftOffset);
    };
    camera->scene().subjectMetres = 0.4;
    const size_t before = channel.pixelEngineRuns;
    int reached = -1;
    double last = lensError();
    for (int n = 1; n <= 60 && reached < 0; n++) {
        const PhaseReport r = Next();
        const double error = lensError();
        if (r.status == 2 && InFocusAtRest(error, last))
            reached = n;
        last = error;
    }
    ASSERT_GT(reached, 0) << "the lens reaches the subject's focus; off by " << lensError();
    RecordProperty("host_frames_to_focus", reached);
    EXPECT_GT(channel.pixelEngineRuns, before + 1) << "the host made the measurements";
    EXPECT_EQ(refused, 0u);
    EXPECT_FALSE(planeCounts.empty());
}

SCENARIO_ON_BOTH_CORES(WidePhaseFocus);

}  // namespace
}  // namespace lumen_tests
