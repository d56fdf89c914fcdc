// Board 172's wide camera focusing once: the focus filter's requests reach the AD5843 that the
// module carries beside its stabiliser, through the lens controller, and the lens follows the
// scan over its travel; the frames echo each request, so the host's focus block reports the scan
// and its end once.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_focus_debug.h"
#include "camera/focus/blur/BlurMContext.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class WideFocusScan : public FrameStream {
protected:
    void SetUp() override {
        FrameStream::SetUp();
        if (IsSkipped())
            return;
        StartFrames();
        camera->scene().pattern = sim::world::Scene::Chart;
        camera->scene().subjectMetres = 0.5;
        BeforeStart();
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        // The host spreads the focus positions over the module's calibrated range.
        ASSERT_EQ(SendWideFocusLimits(), 0);
        Configured();
        ASSERT_EQ(ConfigureOutput(), 0);
        // One focus window over the middle of the view, in thousandths of it.
        ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET, 24, 0,
                      {{12, 0}, {16, 350 | 300u << 16}, {20, 300 | 300u << 16}}),
                  0);
        // The stream held at 30 frames a second, as a host streams.
        constexpr uint32_t kRateQ8 = 30 * 256;
        ASSERT_EQ(Ask(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, 0, {{12, kRateQ8}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, 16, 0, {{12, kRateQ8}}), 0);
        GiveBuffers(3);
        BeforeChannelStart();
        ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 16, 0, {{12, kRateQ8}}), 0);
        ASSERT_TRUE(StreamFor(2, sim::Seconds(1)));
        ASSERT_EQ(Ask(CISP_CMD_CH_FOCUS_POSITION_SET, 20, 0, {{12, 0}, {16, 0}}), 0);
        ASSERT_TRUE(StreamFor(8, sim::Seconds(2)));
        infinityUm = camera->actuator().focusAxis().position();
        frames->frames().clear();
    }
    virtual void BeforeStart() {}
    virtual void Configured() {}
    virtual void BeforeChannelStart() {}
    // Where the host's position 0, the calibrated infinity, holds the lens.
    double infinityUm = 0;
};

// A one-shot scan from infinity: the lens follows it and comes to rest near the chart's focus.
TEST_P(WideFocusScan, AOneShotScanMovesTheLensAndEndsOnce) {
    ASSERT_EQ(Ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0), 0);
    double lowest = 1e9, highest = -1e9;
    std::set<uint16_t> positions;
    int searching = 0, ends = 0;
    bool was = false;
    for (int n = 0; n < 40; n++) {
        ASSERT_TRUE(StreamFor(1, sim::Seconds(1))) << "frame " << n;
        const double um = camera->actuator().focusAxis().position();
        lowest = std::min(lowest, um);
        highest = std::max(highest, um);
        for (const auto& f : frames->frames()) {
            if (!f.hasFocus)
                continue;
            searching += f.focusSearching;
            ends += was && !f.focusSearching;
            was = f.focusSearching;
            if (f.focusSearching)
                positions.insert(f.focusPosition);
        }
        frames->frames().clear();
    }
    EXPECT_GT(searching, 0) << "the host's block reports the scan";
    EXPECT_EQ(ends, 1) << "and its end, once";
    EXPECT_GE(positions.size(), 8u) << "each of the scan's positions is echoed";
    EXPECT_GT(highest - lowest, 150.0) << "the lens follows the scan over its travel";
    // The lens comes to rest within half the scan's largest step of where the plant focuses the
    // chart (the plant's travel over the codes gives a code's length).
    ASSERT_GE(positions.size(), 2u);
    uint32_t widest = 0;
    for (auto p = positions.begin(); std::next(p) != positions.end(); ++p)
        widest = std::max<uint32_t>(widest, *std::next(p) - *p);
    const double umPerCode = (highest - lowest) / (*positions.rbegin() - *positions.begin());
    const double focused = camera->optics().FocusedUm(camera->scene().subjectMetres);
    EXPECT_NEAR(camera->actuator().focusAxis().position(), focused, widest / 2.0 * umPerCode);
}

// The focus actuator stops answering part-way through a one-shot scan: the lens controller reports
// the move it could not make and the position the lens still holds, the scan ends there, once,
// the lens stays where the last move that reached it put it, and the stream goes on; once the
// chip answers again, the next scan moves the lens and ends once.
TEST_P(WideFocusScan, AnActuatorThatStopsAnsweringMidScanEndsTheScanAndLeavesTheLens) {
    // Runs a one-shot scan for up to 40 frames, until it has ended; `stopAt` stops early once
    // the lens has come past that many micrometres. Gives the number of ends seen.
    uint16_t lastReported = 0;
    const auto scan = [&](double stopAt, int& searching) {
        int ends = 0;
        bool was = false;
        for (int n = 0; n < 40 && camera->actuator().focusAxis().position() < stopAt; n++) {
            EXPECT_TRUE(StreamFor(1, sim::Seconds(1))) << "frame " << n;
            for (const auto& f : frames->frames()) {
                if (!f.hasFocus)
                    continue;
                lastReported = f.focusPosition;
                searching += f.focusSearching;
                ends += was && !f.focusSearching;
                was = f.focusSearching;
            }
            frames->frames().clear();
        }
        return ends;
    };
    ASSERT_EQ(Ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0), 0);
    int searching = 0;
    EXPECT_EQ(scan(60.0, searching), 0) << "the scan is still running when the chip goes quiet";
    ASSERT_GT(searching, 0);
    camera->actuator().Nack(true);
    ASSERT_TRUE(StreamFor(1, sim::Seconds(1)));
    const double left = camera->actuator().focusAxis().position();
    ASSERT_GE(left, 60.0);
    searching = 0;
    // The move under way when the chip went quiet never reaches the lens: the host is told so
    // and the scan, which would score positions the lens does not hold, ends.
    int ends = 0;
    bool was = true;
    std::set<uint16_t> reported;
    for (int n = 0; n < 40; n++) {
        ASSERT_TRUE(StreamFor(1, sim::Seconds(1))) << "frame " << n;
        for (const auto& f : frames->frames()) {
            if (!f.hasFocus)
                continue;
            ends += was && !f.focusSearching;
            was = f.focusSearching;
            if (ends == 0)
                searching++;
            else
                reported.insert(f.focusPosition);
        }
        frames->frames().clear();
    }
    EXPECT_EQ(ends, 1) << "the scan ends, once";
    EXPECT_FALSE(was) << "and nothing starts another";
    EXPECT_LE(searching, 5) << "at the first move that failed";
    // The scan climbs from infinity: the lens holds the last position the chip took, at or past
    // the one reported when it went quiet, never the best position of a scan it did not finish.
    ASSERT_EQ(reported.size(), 1u) << "the host sees one position, the one the lens holds";
    EXPECT_GE(*reported.begin(), lastReported);
    EXPECT_NE(host->TerminalText().find("the actuator did not take the move"), std::string::npos);
    EXPECT_NEAR(camera->actuator().focusAxis().position(), left, 0.5) << "the lens stays";

    // The chip answers again: a host position reaches it, and the next scan's requests do.
    camera->actuator().Nack(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_FOCUS_POSITION_SET, 20, 0, {{12, 0}, {16, 0}}), 0);
    double lowest = left;
    for (int n = 0; n < 8; n++) {
        ASSERT_TRUE(StreamFor(1, sim::Seconds(1))) << "frame " << n;
        lowest = std::min(lowest, camera->actuator().focusAxis().position());
    }
    EXPECT_NEAR(lowest, infinityUm, 0.5) << "a host position moves the lens back to infinity";
    frames->frames().clear();
    ASSERT_EQ(Ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0), 0);
    searching = 0;
    EXPECT_EQ(scan(1e9, searching), 1) << "the next scan ends once";
    EXPECT_GT(searching, 0);
    const double focused = camera->optics().FocusedUm(camera->scene().subjectMetres);
    EXPECT_NEAR(camera->actuator().focusAxis().position(), focused, 15.0);
}

// Peak tracking after a one-shot scan: the chart comes closer, and a tracking run takes the lens
// from where the scan left it to where the chart is sharp now, then holds it there while the
// scene stays as it is.
TEST_P(WideFocusScan, PeakTrackingFollowsTheChartWhenItComesCloser) {
    ASSERT_EQ(Ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0), 0);
    ASSERT_TRUE(StreamFor(30, sim::Seconds(3)));
    const double before = camera->actuator().focusAxis().position();
    camera->scene().subjectMetres = 0.3;
    const double target = camera->optics().FocusedUm(0.3);
    ASSERT_GT(target - before, 20.0) << "the chart's move asks for a lens move";
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_ENABLE, 20, 0, {{12, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_START, 20, 0, {{12, 0}, {16, 0}}), 0);
    ASSERT_TRUE(StreamFor(20, sim::Seconds(2)));
    const double tracked = camera->actuator().focusAxis().position();
    // About six codes of this lens.
    EXPECT_NEAR(tracked, target, 6.0) << "from " << before;
    double lowest = tracked, highest = tracked;
    for (int n = 0; n < 20; n++) {
        ASSERT_TRUE(StreamFor(1, sim::Seconds(1)));
        lowest = std::min(lowest, camera->actuator().focusAxis().position());
        highest = std::max(highest, camera->actuator().focusAxis().position());
    }
    EXPECT_LT(highest - lowest, 0.5) << "a steady scene moves the lens no more";
}

// Continuous focus on the host's switch: after a one-shot scan the firmware's focus hint watches
// the scores; the chart comes closer, the hint sees the lasting change and starts a scan of its
// own, which takes the lens to where the chart is sharp now, and the steady scene moves it no
// more.
TEST_P(WideFocusScan, ContinuousFocusFollowsTheChartWhenItComesCloser) {
    constexpr uint32_t kPropFocusHint = 0x741;
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kPropFocusHint}, {16, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0), 0);
    ASSERT_TRUE(StreamFor(30, sim::Seconds(3)));
    // Byte 12 switches continuous focus on, byte 13 picks its variant: 1, a one-shot scan.
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_CONTINUOUS_FOCUS_ENABLE, 16, 0, {{12, 1 | 1u << 8}}), 0);
    ASSERT_TRUE(StreamFor(20, sim::Seconds(2)));
    const double before = camera->actuator().focusAxis().position();
    const double first = camera->optics().FocusedUm(0.5);
    EXPECT_NEAR(before, first, 15.0) << "the first scan focuses the chart";
    camera->scene().subjectMetres = 0.3;
    const double target = camera->optics().FocusedUm(0.3);
    ASSERT_GT(target - before, 20.0) << "the chart's move asks for a lens move";
    ASSERT_TRUE(StreamFor(60, sim::Seconds(6)));
    const double followed = camera->actuator().focusAxis().position();
    EXPECT_NEAR(followed, target, 15.0) << "from " << before;
    double lowest = followed, highest = followed;
    for (int n = 0; n < 30; n++) {
        ASSERT_TRUE(StreamFor(1, sim::Seconds(1)));
        lowest = std::min(lowest, camera->actuator().focusAxis().position());
        highest = std::max(highest, camera->actuator().focusAxis().position());
    }
    EXPECT_LT(highest - lowest, 0.5) << "a steady scene is not scanned again";
}

// Continuous focus watching a scene that holds still starts no scan of its own; the chart then
// comes closer and stays there, and the hint scans for it once and then holds the new, steady
// scene as it held the first.
TEST_P(WideFocusScan, ContinuousFocusNeverRescansASteadySceneAndRescansALastingChangeOnce) {
    constexpr uint32_t kPropFocusHint = 0x741;
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kPropFocusHint}, {16, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0), 0);
    ASSERT_TRUE(StreamFor(30, sim::Seconds(3)));
    frames->frames().clear();
    // Counts the scans that start over `count` frames, and how far the lens travels.
    bool was = false;
    const auto watch = [&](int count, double& travel) {
        int starts = 0;
        double lowest = camera->actuator().focusAxis().position(), highest = lowest;
        for (int n = 0; n < count; n++) {
            EXPECT_TRUE(StreamFor(1, sim::Seconds(1))) << "frame " << n;
            for (const auto& f : frames->frames()) {
                if (!f.hasFocus)
                    continue;
                starts += !was && f.focusSearching;
                was = f.focusSearching;
            }
            frames->frames().clear();
            lowest = std::min(lowest, camera->actuator().focusAxis().position());
            highest = std::max(highest, camera->actuator().focusAxis().position());
        }
        travel = highest - lowest;
        return starts;
    };
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_CONTINUOUS_FOCUS_ENABLE, 16, 0, {{12, 1 | 1u << 8}}), 0);
    double travel = 0;
    EXPECT_EQ(watch(75, travel), 0) << "a steady scene is scanned again";
    EXPECT_LT(travel, 0.5) << "and the lens stays";
    camera->scene().subjectMetres = 0.3;
    const double target = camera->optics().FocusedUm(0.3);
    ASSERT_GT(target - camera->actuator().focusAxis().position(), 20.0);
    EXPECT_EQ(watch(90, travel), 1) << "the lasting change is scanned once";
    EXPECT_NEAR(camera->actuator().focusAxis().position(), target, 15.0);
}

// Matrix mode on a scene with nothing to focus on: every window's scores are flat, so the scan
// can choose no window and ends at the matrix mode's default position, the engine's own or the
// host's.
TEST_P(WideFocusScan, AFlatSceneInMatrixModeEndsAtTheDefaultPosition) {
    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_FOCUS_MODE_SET, 16, 0, {{12, 1}}), 0);
    struct Case {
        std::optional<uint16_t> hostDefault;
        uint16_t expected;
    };
    for (const Case c : {Case{std::nullopt, 42}, Case{180, 180}}) {
        SCOPED_TRACE(c.expected);
        if (c.hostDefault) {
            // The engine's percentile, drops and contrast floor, with the host's default.
            const auto now = AskFor(CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_CONFIG_GET, 24, 0);
            ASSERT_EQ(now.status, 0);
            ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_CONFIG_SET, 24, 0,
                          {{12, now.Word(12)}, {16, now.Word(16)}, {20, *c.hostDefault}}),
                      0);
        }
        ASSERT_EQ(Ask(CISP_CMD_CH_FOCUS_POSITION_SET, 20, 0, {{12, 0}, {16, 0}}), 0);
        ASSERT_TRUE(StreamFor(4, sim::Seconds(1)));
        frames->frames().clear();
        ASSERT_EQ(Ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0), 0);
        int ends = 0;
        bool was = false;
        uint16_t reported = 0;
        for (int n = 0; n < 40; n++) {
            ASSERT_TRUE(StreamFor(1, sim::Seconds(1))) << "frame " << n;
            for (const auto& f : frames->frames()) {
                if (!f.hasFocus)
                    continue;
                ends += was && !f.focusSearching;
                was = f.focusSearching;
                reported = f.focusPosition;
            }
            frames->frames().clear();
        }
        EXPECT_EQ(ends, 1) << "the scan ends, once";
        EXPECT_EQ(reported, c.expected) << "the host sees the default position";
        const double atDefault = camera->actuator().focusAxis().position();
        ASSERT_EQ(Ask(CISP_CMD_CH_FOCUS_POSITION_SET, 20, 0, {{12, 0}, {16, c.expected}}), 0);
        ASSERT_TRUE(StreamFor(4, sim::Seconds(1)));
        EXPECT_NEAR(camera->actuator().focusAxis().position(), atDefault, 0.5)
            << "the lens stands at the default position's code";
    }
}

// The wide camera's module has focus: its channel measures blur too, on the host by default, and
// the host's properties of page 0x67 reach that filter and read back; a mode it does not know
// leaves the mode as it was.
TEST_P(WideFocusScan, TheWideChannelsBlurMetricTakesTheHostsProperties) {
    EXPECT_NE(host->TerminalText().find("CH0: ENABLING BLURM FILTER!"), std::string::npos);
    const auto read = [&](uint32_t id) {
        const auto answer = AskFor(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, id}});
        EXPECT_EQ(answer.status, 0) << id;
        return answer.Word(16);
    };
    constexpr uint32_t kWrite = 0x6701, kLog = 0x6702, kMode = 0x6703;
    EXPECT_EQ(read(kMode), 2u) << "the host runs the metric";
    struct Case {
        uint32_t id, value, expected;
    };
    for (const Case c :
         {Case{kMode, 0, 0}, Case{kMode, 3, 0}, Case{kLog, 0x100, 0x100}, Case{kWrite, 0, 0}}) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, c.id}, {16, c.value}}), 0);
        EXPECT_EQ(read(c.id), c.expected);
    }
    EXPECT_TRUE(StreamFor(2, sim::Seconds(1))) << "the stream goes on";
}

// A bracket request with a focus window holds its answer until the focus filter has seen a
// frame acknowledge the lens's last request, and is answered once; the focus is then suspended
// for the brackets.
TEST_P(WideFocusScan, ABracketsFocusWaitIsAnsweredOnceTheLensSettles) {
    constexpr uint32_t kFocusSuspended = 0x712;
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 20, 0, {{16, 20000}}), 0);
    EXPECT_EQ(AskFor(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, kFocusSuspended}}).Word(16), 0u);
    // Two brackets, one focus window over the whole view.
    const auto answer =
        AskFor(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, 292, 0,
               {{12, 2}, {36, 1u << 16}, {40, 0}, {44, 0}, {48, 1000 | 1000u << 16}});
    EXPECT_NE(answer.status, 0xFFFF) << "answered";
    EXPECT_EQ(AskFor(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, kFocusSuspended}}).Word(16), 1u)
        << "the lens settled and the focus holds for the brackets";
    ASSERT_TRUE(StreamFor(2, sim::Seconds(1))) << "the stream goes on";
}

// With the firmware's focus hint on and no phase detection, a focus-now request scans once and
// focuses the chart, whether it asks the lens to lock when done or not. A locking request scans
// at once; one that does not lock waits the hint's 1.5 s for a change of its own first (45 frames
// at 30 a second).
TEST_P(WideFocusScan, AFocusNowWithTheHintScansOnceWithoutPhaseDetection) {
    constexpr uint32_t kPropFocusHint = 0x741;
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kPropFocusHint}, {16, 1}}), 0);
    ASSERT_TRUE(StreamFor(10, sim::Seconds(1)));
    for (const uint32_t lock : {0u, 1u}) {
        SCOPED_TRACE(lock);
        ASSERT_EQ(Ask(CISP_CMD_CH_FOCUS_POSITION_SET, 20, 0, {{12, 0}, {16, 0}}), 0);
        ASSERT_TRUE(StreamFor(10, sim::Seconds(2)));
        frames->frames().clear();
        const uint32_t id = 70 + lock;
        // Byte 12: no phase detection; byte 13: the lock; a single-shot search.
        ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_AF_FOCUS_NOW, 44, 0, {{12, lock << 8}, {24, 1}, {40, id}}),
                  0);
        int starts = 0, ends = 0, firstStart = -1;
        bool was = false;
        for (int n = 0; n < 100; n++) {
            ASSERT_TRUE(StreamFor(1, sim::Seconds(1))) << "frame " << n;
            for (const auto& f : frames->frames()) {
                if (!f.hasFocus)
                    continue;
                if (!was && f.focusSearching && firstStart < 0)
                    firstStart = n;
                starts += !was && f.focusSearching;
                ends += was && !f.focusSearching;
                was = f.focusSearching;
            }
            frames->frames().clear();
        }
        EXPECT_EQ(starts, 1) << "the request scans once";
        EXPECT_EQ(ends, 1);
        if (lock) {
            EXPECT_LT(firstStart, 10) << "a locking request scans at once";
        } else {
            EXPECT_GE(firstStart, 40) << "the hint waits before it scans";
            EXPECT_LT(firstStart, 60);
        }
        EXPECT_NEAR(camera->actuator().focusAxis().position(),
                    camera->optics().FocusedUm(camera->scene().subjectMetres), 15.0);
    }
}

SCENARIO_ON_BOTH_CORES(WideFocusScan);

// The same camera with the host running the blur metric, as a host that accepts blur-metric
// requests does, and the blur side of the focus debug block in each frame's metadata.
class WideFocusBlur : public WideFocusScan {
protected:
    void BeforeStart() override {
        host->backChannel()->blurMetric = &BlurM::Process;
        constexpr uint32_t kBlurMetricRequests = 1u << 18;
        ASSERT_EQ(Ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1 | kBlurMetricRequests}}), 0);
    }
    void Configured() override {
        constexpr uint32_t kBlurDebug = static_cast<uint32_t>(eCISPMetaDataField::BlurAFDebug);
        ASSERT_EQ(Ask(CISP_CMD_CH_META_DATA_ENABLE, 20, 0, {{12, kBlurDebug | 1u << 16}}), 0);
        // The host sizes its blocks' pool for the larger layout.
        constexpr uint32_t kPoolRecordBytes = 156;
        ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, kPoolRecordBytes, 0,
                      {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                       {16, kMetaBytes},
                       {0x90, 64},
                       {0x94, 1}}),
                  0);
        frames->SetKeepMetadata(true);
        // The auxiliary scaler's luma pyramid of four levels, whose levels the metric reads.
        ASSERT_EQ(Ask(CISP_CMD_CH_AUXSCL_PYR_CONFIG_SET, 16, 0, {{12, 1 | 4u << 16}}), 0);
    }
};

// With the blur-metric statistics on, the channel's focus histories (allocated when the channel
// was set up) let each streamed frame ask for the blur metric, and the frame's blur debug block
// says so; every request the host is sent it runs on the firmware's context.
TEST_P(WideFocusBlur, AStreamedFrameAsksForTheBlurMetricOnceItsStatisticsAreOn) {
    const auto asking = [&] {
        std::span<const uint8_t> block(frames->frames().back().metadata);
        const auto* debug = HostSectionGet<sCIspMetaDataSharedBlurAFDebug>(block);
        EXPECT_NE(debug, nullptr) << "the frame carries the blur debug block";
        return debug && debug->filled == 1 && debug->blurMRealTime == 1;
    };
    ASSERT_TRUE(StreamFor(2, sim::Seconds(1)));
    EXPECT_FALSE(asking()) << "no blur statistics yet";
    constexpr uint32_t kBlurStats = 0x748;
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kBlurStats}, {16, 1}}), 0);
    EXPECT_EQ(AskFor(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, kBlurStats}}).Word(16), 1u);
    ASSERT_TRUE(StreamFor(4, sim::Seconds(2)));
    EXPECT_TRUE(asking());
    const auto& channel = *host->backChannel();
    size_t requests = 0;
    for (const auto& r : channel.requests)
        if (r.id == 0x12) {
            requests++;
            EXPECT_EQ(r.buffers, 4u);
            EXPECT_EQ(r.firstSize, sizeof(BlurM::Context));
        }
    EXPECT_EQ(requests, channel.blurMetricRuns) << "every request the host was sent it ran";
    // The host scribbles over each block it gives back: what the block says is this frame's.
    frames->SetScribbleMetadata(true);
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kBlurStats}, {16, 0}}), 0);
    ASSERT_TRUE(StreamFor(5, sim::Seconds(2)));
    EXPECT_FALSE(asking()) << "and no longer once they are off";
}

SCENARIO_ON_BOTH_CORES(WideFocusBlur);

// The same camera with a host that takes blur-metric requests but has no metric to run: it turns
// each one down, so a scan measuring blur never receives a blur result.
class WideFocusBlurUnanswered : public WideFocusBlur {
protected:
    void BeforeStart() override {
        WideFocusBlur::BeforeStart();
        host->backChannel()->blurMetric = nullptr;
    }
};

// A one-shot scan measuring blur whose results never come: each position waits for its blur
// result no longer than its second, and the scan still ends once, saying its waits ran out.
TEST_P(WideFocusBlurUnanswered, AScanWhoseBlurResultsNeverComeEndsWithinItsWaits) {
    constexpr uint32_t kBlurStats = 0x748;
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kBlurStats}, {16, 1}}), 0);
    // Three positions, the first where the lens stands.
    ASSERT_EQ(
        Ask(CISP_CMD_CH_AF_SEARCH_POS_SET, 20, 0, {{12, 3}, {16, 0 | 100u << 8 | 200u << 16}}), 0);
    ASSERT_TRUE(StreamFor(2, sim::Seconds(1)));
    frames->frames().clear();
    ASSERT_EQ(Ask(CISP_CMD_CH_AF_ONE_SHOT, 12, 0), 0);
    // At 30 frames a second a wait of 1,000,000 us lasts 30 frames; with the frame on which it
    // began, the lens's move and one frame's rounding, a position is held for 33 at most.
    constexpr int kWaitFrames = 33;
    std::vector<std::pair<uint16_t, int>> held;  // Each position searched, and for how many frames.
    int ends = 0, frame = 0;
    bool was = false, timedOut = false;
    for (; frame < 5 * kWaitFrames && ends == 0; frame++) {
        ASSERT_TRUE(StreamFor(1, sim::Seconds(1))) << "frame " << frame;
        for (const auto& f : frames->frames()) {
            if (!f.hasFocus)
                continue;
            if (f.focusSearching) {
                if (held.empty() || held.back().first != f.focusPosition)
                    held.push_back({f.focusPosition, 0});
                held.back().second++;
            }
            ends += was && !f.focusSearching;
            was = f.focusSearching;
            std::span<const uint8_t> block(f.metadata);
            if (const auto* debug = HostSectionGet<sCIspMetaDataSharedBlurAFDebug>(block))
                timedOut = timedOut || debug->blurWaitTimedOut == 1;
        }
        frames->frames().clear();
    }
    EXPECT_EQ(ends, 1) << "the scan ends, once, after " << frame << " frames";
    ASSERT_EQ(held.size(), 3u) << "it went through its positions";
    EXPECT_TRUE(timedOut) << "the host's block says a wait ran out";
    const uint16_t positions[3] = {0, 100, 200};
    for (size_t i = 0; i < held.size(); i++) {
        EXPECT_EQ(held[i].first, positions[i]);
        // A blur result that never came is not taken for one measured at the lens's code 0.
        EXPECT_GE(held[i].second, kWaitFrames - 3) << "at " << held[i].first;
        EXPECT_LE(held[i].second, kWaitFrames) << "at " << held[i].first;
    }
    ASSERT_TRUE(StreamFor(2, sim::Seconds(1))) << "the stream goes on";
}

SCENARIO_ON_BOTH_CORES(WideFocusBlurUnanswered);

// The same camera streaming with the new statistics: each frame's focus window is scored from the
// statistics of the rendered, defocused picture, and the host's focus block carries the score.
class WideFocusPull : public WideFocusScan {
protected:
    void Configured() override { frames->SetKeepMetadata(true); }
    void BeforeChannelStart() override {
        ASSERT_EQ(Ask(CISP_CMD_CH_AF_NEWCBAFSTATS_SET, 16, 0, {{12, 1}}), 0);
    }
};

// Pulling the lens through the chart's focus: the window's score rises to its peak where the
// lens plant focuses the chart, then falls, and each frame echoes the lens position it was
// taken at.
TEST_P(WideFocusPull, TheStreamedScorePeaksWhereTheLensFocusesTheChart) {
    struct Sample {
        uint32_t code;
        double um;
        uint64_t score;
    };
    std::vector<Sample> pull;
    // The chart at half a metre is sharp near position 60 of the module's calibrated range:
    // positions from about 45 um short of its focus to 75 um past it.
    for (const uint32_t code : {5u, 25u, 40u, 55u, 70u, 85u, 115u, 160u}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(Ask(CISP_CMD_CH_FOCUS_POSITION_SET, 20, 0, {{12, 0}, {16, code}}), 0);
        ASSERT_TRUE(StreamFor(3, sim::Seconds(1)));
        frames->frames().clear();
        ASSERT_TRUE(StreamFor(1, sim::Seconds(1)));
        const auto& f = frames->frames().back();
        ASSERT_TRUE(f.hasFocus);
        EXPECT_EQ(f.focusPosition, code);
        std::span<const uint8_t> block(f.metadata);
        const auto* af = HostSectionGet<sCIspMetaDataSharedAF>(block);
        ASSERT_NE(af, nullptr);
        uint64_t score;  // The host's block holds its u64 values 4-byte aligned.
        std::memcpy(&score, reinterpret_cast<const uint8_t*>(af) + 0x1C, sizeof score);
        pull.push_back({code, camera->actuator().focusAxis().position(), score});
    }
    const auto peak = std::max_element(pull.begin(), pull.end(),
                                       [](auto& a, auto& b) { return a.score < b.score; });
    const double focused = camera->optics().FocusedUm(camera->scene().subjectMetres);
    EXPECT_NEAR(peak->um, focused, 12.0) << "the sharpest frame was taken near focus";
    EXPECT_GT(peak - pull.begin(), 0);
    EXPECT_LT(peak - pull.begin(), static_cast<long>(pull.size()) - 1);
    for (auto s = pull.begin(); s != peak; ++s)
        EXPECT_LE(s->score, (s + 1)->score) << "rising towards focus at " << s->code;
    for (auto s = peak; s + 1 != pull.end(); ++s)
        EXPECT_GE(s->score, (s + 1)->score) << "falling past focus at " << s->code;
    EXPECT_LT(pull.back().score, peak->score * 0.8);
}

SCENARIO_ON_BOTH_CORES(WideFocusPull);

}  // namespace
}  // namespace lumen_tests
