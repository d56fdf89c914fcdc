// The focus controller against thresholds, lens targets, locks and correction episodes worked
// out from its rules, with the synthetic control blocks of the sensor tables (32 codes a frame at
// 30 fps, a step of at least 1, no smoothing off target).

#include "camera/focus/pdaf/control/pdaf_controller.h"

#include <gtest/gtest.h>

#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "kfx/testing/LoggedLines.h"

namespace PDAF {
namespace {

const FocusTuning& Tuning() {
    return SENSORDESCR_XJ_IMX353_2X1HHC.tuning;
}

FrameInfo Frame(uint16_t lens, uint16_t lux = 100, int32_t method = 1) {
    FrameInfo f{};
    f.lensPosition = lens;
    f.lensPositionGoal = static_cast<int16_t>(lens);
    f.lux = lux;
    f.frameRate = 30 << 8;
    f.focusMethod = method;
    f.noiseCoef[2] = 1;
    f.sensorGain = f.ispGain = 1;
    return f;
}

SceneDefocus Main(float defocus, int32_t conf, int32_t valid, int32_t total = 16,
                  uint8_t type = DEFAULT) {
    SceneDefocus d{};
    d.roiType = type;
    d.total = total;
    d.totalValid = valid;
    d.totalConf = conf;
    d.defocus = defocus;
    return d;
}

FocusingBehavior Continuous(uint32_t stableMs = 0) {
    FocusingBehavior b{};
    b.focusingMode = CONTINUOUS;
    b.focusMethods[0] = static_cast<uint32_t>(FocusMethod::PDAF);
    b.continuousMode.minOnTargetDurationToBeStable = stableMs;
    return b;
}

FocusingBehavior LockWhenDone(uint32_t timeLimit, uint32_t coverage) {
    FocusingBehavior b{};
    b.focusingMode = LOCK_WHEN_DONE;
    b.lockWhenDoneMode.timeLimit = timeLimit;
    b.lockWhenDoneMode.minScanCoverage = coverage;
    return b;
}

TEST(PdafController, ThresholdsDecideBetweenTrackingAndNoData) {
    struct {
        const char* story;
        Intent intent;
        int32_t method;
        SceneDefocus main;
        int32_t status;
    } cases[] = {
        {"at the video enter threshold", VIDEO, 1, Main(30, 5000, 10), kStatusNoData},
        {"above it", VIDEO, 1, Main(30, 5001, 10), kStatusTracking},
        {"too few tiles", VIDEO, 1, Main(30, 50000, 4), kStatusNoData},
        {"photo enter", PHOTO, 1, Main(30, 10000, 10), kStatusNoData},
        {"sweep: abort threshold holds", VIDEO, 2, Main(30, 10000, 10), kStatusNoData},
        {"sweep: above abort", VIDEO, 2, Main(30, 20001, 10), kStatusTracking},
        // Tap of 40 tiles: m = 10, tiles 10 and 20, confidence halved.
        {"tap 40: enough", VIDEO, 1, Main(30, 2501, 11, 40, TAP), kStatusTracking},
        {"tap 40: tiles", VIDEO, 1, Main(30, 2501, 10, 40, TAP), kStatusNoData},
        {"tap 40: confidence", VIDEO, 1, Main(30, 2500, 11, 40, TAP), kStatusNoData},
        // Tap of 6 tiles: m = 1, tiles 1 and 2, confidence quartered.
        {"tap 6: enough", VIDEO, 1, Main(30, 1251, 2, 6, TAP), kStatusTracking},
        {"tap 6: tiles", VIDEO, 1, Main(30, 1251, 1, 6, TAP), kStatusNoData},
    };
    for (const auto& c : cases) {
        Controller ctl;
        ctl.setFocusingBehavior(1, Continuous());
        const Output out =
            ctl.run(Tuning(), false, c.intent, Frame(100, 100, c.method), c.main, {}, 16, 1000);
        EXPECT_EQ(out.status, c.status) << c.story;
        // The correction path rebuilds a no-data output as available.
        EXPECT_EQ(out.available, c.status == kStatusTracking || RoiClass(c.main.roiType) == 0)
            << c.story;
        if (c.status == kStatusNoData)
            EXPECT_EQ(out.focusPos, 100) << c.story;
    }
}

TEST(PdafController, TrackingGivesTheTargetAndTheStepLimits) {
    Controller ctl;
    ctl.setFocusingBehavior(1, Continuous());
    const Output out = ctl.run(Tuning(), false, PHOTO, Frame(60), Main(80, 50000, 16), {}, 16, 5);
    EXPECT_EQ(out.status, kStatusTracking);
    EXPECT_FLOAT_EQ(out.targetPosition, 140);
    EXPECT_EQ(out.maxStep, 32);
    EXPECT_EQ(out.minStep, 1);
    EXPECT_FLOAT_EQ(out.moveFactor, 0);
    EXPECT_EQ(out.validPercent, 100u);
    EXPECT_EQ(out.focusPos, 60);
    EXPECT_EQ(out.approachCurve[3].y, 1);
    EXPECT_EQ(out.roiIndex, -1);
}

TEST(PdafController, OnTargetAtTheEndsAndWithinTheTolerance) {
    struct {
        uint16_t lens;
        float defocus;
        bool onTarget;
    } cases[] = {
        {255, 3, true}, {254, 2, false}, {0, -4, true}, {100, 1, true}, {100, 1.5f, false}};
    for (const auto& c : cases) {
        Controller ctl;
        ctl.setFocusingBehavior(1, Continuous(100));
        Output out = ctl.run(Tuning(), false, PHOTO, Frame(c.lens), Main(c.defocus, 50000, 16), {},
                             16, 1000);
        EXPECT_FLOAT_EQ(out.moveFactor, c.onTarget ? 10.0f : 0.0f) << c.lens;  // 30 fps / 3
        EXPECT_EQ(ctl.inFocusStartTime, c.onTarget ? 1000u : 0u) << c.lens;
        // Stable once on target for the behaviour's 100 ms.
        out = ctl.run(Tuning(), false, PHOTO, Frame(c.lens), Main(c.defocus, 50000, 16), {}, 16,
                      1100);
        EXPECT_EQ(out.focusStable, c.onTarget) << c.lens;
    }
}

TEST(PdafController, LockWhenDoneWaitsForItsScanThenLocks) {
    Controller ctl;
    ctl.setFocusingBehavior(1000, LockWhenDone(0, 50));
    EXPECT_EQ(ctl.lockScanGoal, 64);
    ctl.setFocusingBehavior(1000, LockWhenDone(0, 10));
    EXPECT_EQ(ctl.lockScanGoal, 16);
    const SceneDefocus main = Main(0, 50000, 16);
    Output out = ctl.run(Tuning(), true, PHOTO, Frame(100), main, {}, 8, 1001);
    EXPECT_EQ(out.status, kStatusPending);  // 8 tiles still to measure
    out = ctl.run(Tuning(), false, PHOTO, Frame(100), main, {}, 8, 1002);
    EXPECT_EQ(out.status, kStatusLocked);
    EXPECT_EQ(out.focusStable, 1);
    out = ctl.run(Tuning(), false, PHOTO, Frame(100), Main(40, 50000, 16), {}, 8, 1003);
    EXPECT_EQ(out.status, kStatusLocked);  // sticky until the next request
    EXPECT_EQ(out.focusPos, 100);

    // Forced: nothing completes, and the lock yields to the contrast scan once. (A tap region:
    // for the others the correction path rebuilds the no-data output and decides sweeps itself.)
    Controller forced;
    forced.setFocusingBehavior(1000, LockWhenDone(0, 10));
    forced.forced = 1;
    const SceneDefocus tap = Main(0, 50000, 16, 40, TAP);
    out = forced.run(Tuning(), true, PHOTO, Frame(100), tap, {}, 16, 1001);
    EXPECT_EQ(out.status, kStatusNoData);
    EXPECT_EQ(out.forcedTrigger, 1);
    EXPECT_EQ(forced.lockCompleted, 0);
    out = forced.run(Tuning(), false, PHOTO, Frame(100, 100, 2), tap, {}, 16, 1002);
    EXPECT_EQ(out.status, kStatusNoData);
    EXPECT_EQ(out.forcedTrigger, 0);  // the sweep was seen
}

TEST(PdafController, CorrectionEpisodeRequestsASweepOnItsTwelfthFrame) {
    struct {
        uint16_t lens;
        float defocus;  // outside the envelope of the first frames' zeros
        uint8_t first, count;
        uint8_t last;
    } cases[] = {
        {30, -25, 30, 3, 0},     // 30, 10, 0
        {240, -25, 255, 14, 0},  // from the top end
        {10, 25, 0, 14, 255},    // from the bottom end
        {100, 25, 100, 9, 255},  // 100, 120, ... 240, 255
    };
    for (const auto& c : cases) {
        Controller ctl;
        ctl.setFocusingBehavior(1, Continuous());
        SceneDefocus corr = Main(0, 5000, 10);
        corr.corrHisto = 1;
        Output out{};
        for (int frame = 0; frame < 12; frame++) {
            corr.defocus = frame < 5 ? 0 : c.defocus;
            out = ctl.run(Tuning(), false, PHOTO, Frame(c.lens), Main(0, 0, 0), corr, 16,
                          100 + frame);
            EXPECT_EQ(out.status, kStatusNoData);
            EXPECT_EQ(out.muteFocusHint, 1);
            EXPECT_EQ(out.forcedTrigger, frame == 11) << c.lens << " frame " << frame;
        }
        ASSERT_EQ(out.searchPosCount, c.count) << c.lens;
        EXPECT_EQ(out.searchPos[0], c.first) << c.lens;
        EXPECT_EQ(out.searchPos[c.count - 1], c.last) << c.lens;
        if (c.lens == 30)
            EXPECT_EQ(out.searchPos[1], 10);
    }
}

TEST(PdafController, BlankSceneFallsBackWithoutConfidence) {
    Controller ctl;
    ctl.setFocusingBehavior(1, Continuous());
    const Output out =
        ctl.run(Tuning(), false, PHOTO, Frame(60), Main(0, 0, 0, 16), Main(0, 0, 0), 16, 100);
    EXPECT_EQ(out.status, kStatusNoData);
    EXPECT_EQ(out.muteFocusHint, 0);
    EXPECT_EQ(out.searchPosCount, 0);
    EXPECT_EQ(out.focusPos, 60);
    EXPECT_EQ(out.minStep, 0);
    EXPECT_EQ(out.focusFilterParam, 0xFFFF);
    EXPECT_EQ(ctl.minConf, 2500);  // raised after the failed check
    EXPECT_EQ(ctl.minValid, 6);
}

TEST(PdafController, VideoInTheDarkWidensTheEnvelope) {
    Controller ctl;
    ctl.setFocusingBehavior(1, Continuous());
    SceneDefocus corr = Main(0, 5000, 10);
    for (int frame = 0; frame < 6; frame++)
        ctl.run(Tuning(), false, VIDEO, Frame(200, 7), Main(0, 0, 0), corr, 16, 100 + frame);
    EXPECT_EQ(ctl.range, 56);  // 20 scaled by 7 - 3 * 7 / 5 = 2.8
}

TEST(PdafController, DebugLinesShowTheDecisionAndTheSweep) {
    Controller ctl;
    ctl.debugFlags = 0x40 | 0x80;
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    ctl.setFocusingBehavior(1, Continuous(50));
    ctl.run(Tuning(), false, VIDEO, Frame(100), Main(30, 5001, 10), {}, 16, 1000);
    const std::string& t = logged.Text();
    EXPECT_NE(t.find("focusingMode            = CONTINUOUS\n"), std::string::npos);
    EXPECT_NE(t.find("minOnTargetDurationToBeStable = 50\n"), std::string::npos);
    EXPECT_NE(t.find("PDAF:CH0 [0] confidence               =            5001 "
                     "(enter:005000, abort:020000)\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("PDAF:CH0 [2] dutyCycle                =              NO (000/000)\n"),
              std::string::npos);
    EXPECT_NE(t.find("PDAF:CH0 [2] status                   =        TRACKING\n"),
              std::string::npos);
    EXPECT_NE(t.find("PDAF:CH0:Corr [0] bypassed  (flow != NO_DATA) = Y"), std::string::npos);

    // A sweep of nine positions prints five, then four and the close.
    logged.Clear();
    SceneDefocus corr = Main(0, 5000, 10);
    corr.corrHisto = 1;
    for (int frame = 0; frame < 12; frame++) {
        corr.defocus = frame < 5 ? 0 : 25;
        ctl.run(Tuning(), false, PHOTO, Frame(100), Main(0, 0, 0), corr, 16, 2000 + frame);
    }
    EXPECT_NE(logged.Text().find("PDAF:CH0:Corr [2]  100, 120, 140, 160, 180\n"
                                 "PDAF:CH0:Corr [2]  200, 220, 240, 255 ]\n"),
              std::string::npos)
        << logged.Text();
}

}  // namespace
}  // namespace PDAF
