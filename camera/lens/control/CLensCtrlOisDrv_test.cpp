// The stabiliser's motion path: rotation to lens shift, gravity offset and travel limits, the
// disturbance estimate and the settling estimator.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/common/util/isp_clock.h"
#include "camera/flow/services/motion_capture_watch.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/vis/stabilisation_geometry.h"
#include "camera/records/sMetaData.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/CFSM.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

class Ois : public COisDevice {
public:
    Ois() : COisDevice("Ois", nullptr, nullptr, 0x1'0042) {}
    int MoveToPosition(uint16_t) override { return 0; }
    void MoveToPosition(uint16_t, uint16_t) override {}
    void APSTriggerPositionRead() override {}
    void APSGetRawActuatorValue(short* raw) override { *raw = 0; }
    float GetLensTemperture() override { return 25.0f; }
    void OisMoveToPosition(int x, int y, int*, int*) override {
        moved = {x, y};
        path.push_back(moved);
        moves++;
    }
    void OisPositionConstrained(int&, int&) override {}
    void OisSetRawActuatorValue(short, short) override {}
    void OisStandby() override { standbys++; }
    int OisTriggerPositionRead() override { return 0; }
    void OisGetPosition(int* x, int* y, bool) override { *x = *y = 0; }
    void OisGetLastDriveValue(int*, int*) override {}
    void OisGetRawActuatorValue(short* x, short* y) override { *x = *y = 0; }
    void OisGetRawSensorMeasurement(short*, short*, bool, short*, short*) override {}
    bool OisGetActuatorIsSaturated() override { return false; }
    uint16_t OisGetMeanTorvexCurrent() override { return 0; }
    void OisTemperatureGet(uint16_t*) override {}
    void OisCalibrationDataGet(sOisCalData*) override {}
    void OisCalibrationDataSet(const sOisCalData*) override {}
    void OisHardStopPositionsGet(int* px, int* nx, int* py, int* ny, bool, bool) override {
        *px = stops[0], *nx = stops[1], *py = stops[2], *ny = stops[3];
    }
    int OisInnerLoopEnable(bool on) override {
        calls.push_back(on ? "enable" : "disable");
        return enableResult;
    }
    int OisInnerLoopClose(bool close) override {
        calls.push_back(close ? "close" : "open");
        return 0;
    }
    int OisInnerLoopSettled(uint32_t ticks) override {
        asked.push_back(ticks);
        return ticks >= settleAt;
    }
    void TorvexBoostEnable(bool on) override { calls.push_back(on ? "boost" : "unboost"); }
    int stops[4] = {30000, -30000, 30000, -30000};
    std::vector<std::string> calls;
    std::vector<uint32_t> asked;
    int enableResult = 0;
    uint32_t settleAt = 40;
    int standbys = 0;
    std::pair<int, int> moved{-1, -1};
    std::vector<std::pair<int, int>> path;
    int moves = 0;
};

// The ISP time code, set by the test, at 6 ticks a microsecond.
class Clock final : public CIspTimeCodeSource, public CIspClockControl {
public:
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override {
        *low = static_cast<uint32_t>(now);
        *high = static_cast<uint32_t>(now >> 32);
    }
    int IspSensorInputClockInit(uint32_t, uint32_t, bool) override { return 0; }
    int IspSensorInputClockOff(uint32_t) override { return 0; }
    uint32_t SensorInputClockGet(uint64_t) override { return 0; }
    uint32_t IspTimestampFrequency() override { return kIspTicksPerMillisecond * 1000; }
    void IspClockOff() override {}
    uint32_t ClockToMicroSecondConvert(uint32_t ticks) override {
        return ticks / (kIspTicksPerMillisecond / 1000);
    }
    void AdvanceMs(uint64_t ms) { now += ms * kIspTicksPerMillisecond; }
    uint64_t now = 1;
};

_sQuaternion About(double ax, double ay, double az, double angle) {
    const double s = std::sin(angle / 2);
    return {std::cos(angle / 2), ax * s, ay * s, az * s};
}

sMotionDataMeta Sample(const _sQuaternion& q, uint64_t us) {
    sMotionDataMeta m{};
    m.kind = 1;
    m.sampleTime = us;
    m.attitude = q;
    return m;
}

struct Fixture {
    Ois ois;
    CLensCtrlDrv drv{"LensDrv0", nullptr, &ois, &ois, nullptr, nullptr, {}, 0, 1000, nullptr};
};

// A rotation of 1 mrad about the sensor's x axis moves the x target against it by f tan(1 mrad) =
// 1689 (6.6 um at the default 6.6 mm); about y it moves y with it.
TEST(LensCtrlOisMotion, ARotationSinceTheReferenceBecomesTheLensShift) {
    const _sQuaternion ref = About(0, 0, 1, M_PI / 2);
    const struct {
        double ax, ay;
        int32_t x, y;
    } kCases[] = {{1, 0, -1689, 0}, {0, 1, 0, 1689}};
    for (const auto& c : kCases) {
        Fixture f;
        f.drv.OisMotionDataProcess(Sample(ref, 1000));  // mode 4 takes the reference
        f.drv.OisModeSet(kOisModeOn);
        // The rotation is taken in the reference's own frame: conj(ref) (x) q.
        f.drv.OisMotionDataProcess(
            Sample(GVSMultiplyQuaternions(ref, About(c.ax, c.ay, 0, 0.001)), 2000));
        EXPECT_NEAR(f.drv.OisTarget()[0], c.x, 1) << c.ax;
        EXPECT_NEAR(f.drv.OisTarget()[1], c.y, 1) << c.ax;
    }
}

// The gravity offset keeps 73 um of travel free on each side (and the limits are taken no wider
// than 100 um); the target is clamped to the limits, its unclamped value kept.
TEST(LensCtrlOisMotion, GravityOffsetAndTravelLimitsBoundTheTarget) {
    Fixture f;
    f.drv.OisMotionDataProcess(Sample(kIdentityQuaternion, 1000));
    f.drv.OisModeSet(kOisModeOn);
    f.drv.OisGravityOffsetSet(20000, -20000);
    f.drv.OisMotionDataProcess(Sample(kIdentityQuaternion, 2000));
    EXPECT_EQ(f.drv.OisGravityOffset()[0], 25600 - 18688);
    EXPECT_EQ(f.drv.OisGravityOffset()[1], -25600 + 18688);
    EXPECT_EQ(f.drv.OisTarget()[0], 6912);

    f.drv.OisMotionDataProcess(Sample(About(1, 0, 0, -0.02), 3000));  // 33792 + 6912
    EXPECT_EQ(f.drv.OisTarget()[0], 25600);
    EXPECT_GT(f.drv.OisTargetUnclamped()[0], 40000);

    // Outside modes 1 and 8 the reference follows the attitude and no target is made.
    f.drv.OisModeSet(kOisModeOff);
    f.drv.OisPositionSet(40000, -100);
    EXPECT_EQ(f.drv.OisTarget()[0], 30000) << "only the actuator's stops";
    f.drv.OisModeSet(kOisModeReset);
    f.drv.OisPositionSet(500, -100);
    EXPECT_EQ(f.ois.moved, std::make_pair(500, -100)) << "mode 0 drives the actuator at once";
}

TEST(LensCtrlOisEstimates, DisturbanceEstimateFollowsSlowlyWithinTheStops) {
    Fixture f;
    f.drv.OisUpdateExternalDisturbanceEst(1000, 0, 0, 0);
    EXPECT_EQ(f.drv.OisExtDistEst()[0], 0) << "a 1 Hz low pass";
    for (int step = 0; step < 3000; step++)
        f.drv.OisUpdateExternalDisturbanceEst(1000, 50000, 0, 0);
    EXPECT_NEAR(f.drv.OisExtDistEst()[0], 1000, 2);
    EXPECT_EQ(f.drv.OisExtDistEst()[1], 30000) << "held within the stops";
}

TEST(LensCtrlOisEstimates, SettlingTimeIsTheLastEntryIntoTheBand) {
    const struct {
        int enterAt;  // the step from which the error lies in the band
        uint32_t result;
    } kCases[] = {{0, 15}, {4, 4}, {99, 15}};
    for (const auto& c : kCases) {
        Fixture f;
        f.drv.OisModeSet(kOisModeOn);
        f.drv.OisSettleTestRequest();
        f.drv.OisMotionDataProcess(Sample(About(1, 0, 0, 0.001), 1000));
        ASSERT_TRUE(f.drv.OisSettle().active);
        EXPECT_EQ(f.drv.OisTarget()[0], 0) << "the step is to zero";
        int done = 0;
        for (int step = 0; step < 15; step++)
            done = f.drv.OisSettlingEstimator(step >= c.enterAt ? 100 : 5000, step == 7 ? 900 : 0);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(f.drv.OisSettle().result[0], c.result) << c.enterAt;
        EXPECT_EQ(f.drv.OisSettle().result[1], 8u) << "left the band at step 7";
        EXPECT_FALSE(f.drv.OisSettle().active);
        f.drv.OisUpdateSettlingStats();
        EXPECT_EQ(f.drv.OisSettleStats().max[0], c.result);
        EXPECT_EQ(f.drv.OisSettleStats().max[1], 1689u) << "the amplitude of the step";
    }
}

// The law's model lives on the framework's heap.
class LensCtrlOisHost : public kfx::testing::FrameworkTest {};

TEST_F(LensCtrlOisHost, ControllerVersionsUpTo25AndTheRawDrives) {
    Fixture f;
    ASSERT_NE(f.drv.OisModel(), nullptr);
    f.drv.OisSelectController(25);
    EXPECT_EQ(f.drv.OisModel()->SelectedControllerVer(), 25u);
    f.drv.OisSelectController(26);
    EXPECT_EQ(f.drv.OisModel()->SelectedControllerVer(), 25u);

    f.drv.OisModeSet(kOisModeOn);
    f.drv.OisActuatorSet(100, -100);
    EXPECT_EQ(f.drv.OisModeGet(), kOisModeReset) << "raw drives hold the lens";
    int16_t x = 1, y = 1;
    EXPECT_EQ(f.drv.OisActuatorGet(&x, &y), 0);
    Ois af;
    CLensCtrlDrv none("LensDrv1", nullptr, &af, nullptr, nullptr, nullptr, {}, 1, 1000, nullptr);
    EXPECT_EQ(none.OisActuatorGet(&x, &y), -1);
    int32_t limits[4] = {1, 2, 3, 4};
    none.OisEndstopGet(limits);
    EXPECT_EQ(limits[0], 1) << "unchanged without a stabiliser";
}

// Degraded-mode rates: shift over the spacing, or 200 times the shift at 1 ms and below.
TEST(LensCtrlOisMotion, DegradedRatesAssumeFiveMillisecondsWithoutASpacing) {
    const struct {
        double dt;
        float rate;
    } kCases[] = {{0.002, -1689 / 0.002f}, {0.001, -1689 * 200.0f}, {0, -1689 * 200.0f}};
    for (const auto& c : kCases) {
        Fixture f;
        float rx = 0, ry = 0;
        f.drv.DegOisMotionDataToTargetRates(About(1, 0, 0, 0.001), c.dt, &rx, &ry);
        EXPECT_FLOAT_EQ(rx, c.rate) << c.dt;
        EXPECT_EQ(ry, 0.0f);
    }
}

TEST_F(LensCtrlOisHost, ContactStopUpTo100um) {
    Fixture f;
    f.drv.OisContactStopValueSet(100);
    EXPECT_EQ(f.drv.OisContactStopValueGet(), 100);
    f.drv.OisContactStopValueSet(101);
    EXPECT_EQ(f.drv.OisContactStopValueGet(), 100);
}

// Samples far from a rotation (a broken peer) give bounded targets.
TEST(LensCtrlOisMotion, MalformedAttitudesStayWithinTheStops) {
    const _sQuaternion kCases[] = {
        {std::nan(""), 0, 0, 0}, {0, 1e300, 0, 0}, {1e-5, 0.7071, 0, 0.7071}, {0, 0, 0, 0}};
    for (const auto& q : kCases) {
        Fixture f;
        f.drv.OisModeSet(kOisModeOn);
        f.drv.OisMotionDataProcess(Sample(q, 1000));
        EXPECT_LE(std::abs(f.drv.OisTarget()[0]), 25600);
        EXPECT_LE(std::abs(f.drv.OisTarget()[1]), 25600);
    }
}

TEST(LensCtrlOisMotion, NothingWithoutAStabiliser) {
    Ois af;
    CLensCtrlDrv drv("LensDrv0", nullptr, &af, nullptr, nullptr, nullptr, {}, 0, 1000, nullptr);
    drv.OisModeSet(kOisModeOn);
    drv.OisMotionDataProcess(Sample(About(1, 0, 0, 0.01), 1000));
    EXPECT_EQ(drv.OisTarget()[0], 0);
}

// Motion that stops for more than 30 ms: the combined step holds the centre, and the next sample
// starts again from its own attitude.
class LensCtrlOisStep : public kfx::testing::FrameworkTest {};

TEST_F(LensCtrlOisStep, AGapInTheMotionHoldsTheCentreAndRestartsTheReference) {
    Clock clock;
    Fixture f;
    const int32_t position[2] = {0, 0};
    f.drv.OisMotionDataProcess(Sample(kIdentityQuaternion, 1000));
    f.drv.OisModeSet(kOisModeOn);
    clock.AdvanceMs(5);
    f.drv.OisMotionDataProcess(Sample(About(1, 0, 0, 0.001), 6000));
    f.drv.OisStep(position, clock.now);
    EXPECT_EQ(f.drv.OisTarget()[0], -1689);
    ASSERT_NE(f.drv.OisModel(), nullptr);
    EXPECT_EQ(f.ois.moves, 1) << "the law's step drives the actuator";
    clock.AdvanceMs(29);
    f.drv.OisStep(position, clock.now);
    EXPECT_EQ(f.drv.MotionTimeouts(), 0u);
    clock.AdvanceMs(2);
    f.drv.OisStep(position, clock.now);
    EXPECT_EQ(f.drv.OisTarget()[0], 0);
    EXPECT_EQ(f.drv.MotionTimeouts(), 1u);

    clock.AdvanceMs(31);
    f.drv.OisMotionDataProcess(Sample(About(1, 0, 0, 0.003), 68000));
    EXPECT_EQ(f.drv.OisTarget()[0], 0) << "no shift right after a gap";
    clock.AdvanceMs(5);
    f.drv.OisMotionDataProcess(Sample(About(1, 0, 0, 0.004), 73000));
    EXPECT_NEAR(f.drv.OisTarget()[0], -1689, 1);

    // Off, the step leaves the actuator alone.
    f.drv.OisModeSet(kOisModeOff);
    const int moves = f.ois.moves;
    f.drv.OisStep(position, clock.now);
    EXPECT_EQ(f.ois.moves, moves);
}

// Each step that finds the motion missing is counted for the motion capture, with the reason
// the capture gives: none there, or there but not started.
TEST_F(LensCtrlOisStep, AMissingMotionIsCountedWithTheCapturesState) {
    struct Case {
        bool present, started;
        uint32_t noInstance, notStarted;
    };
    const Case kCases[] = {{false, false, 1, 0}, {true, false, 0, 1}, {true, true, 0, 0}};
    for (const Case& c : kCases) {
        gMotionCaptureWatch.present = c.present;
        gMotionCaptureWatch.started = c.started;
        const uint32_t missing = gMotionCaptureWatch.noMotionData;
        const uint32_t noInstance = gMotionCaptureWatch.noInstanceDuringChecking;
        const uint32_t notStarted = gMotionCaptureWatch.noMcStarted;
        Clock clock;
        Fixture f;
        const int32_t position[2] = {0, 0};
        f.drv.OisModeSet(kOisModeOn);
        f.drv.OisMotionDataProcess(Sample(kIdentityQuaternion, 1000));
        clock.AdvanceMs(20);
        f.drv.OisStep(position, clock.now);
        EXPECT_EQ(gMotionCaptureWatch.noMotionData, missing) << "within 30 ms";
        clock.AdvanceMs(20);
        f.drv.OisStep(position, clock.now);
        clock.AdvanceMs(31);
        f.drv.OisStep(position, clock.now);
        EXPECT_EQ(f.drv.MotionTimeouts(), 2u);
        EXPECT_EQ(gMotionCaptureWatch.noMotionData - missing, 2u) << c.present << c.started;
        EXPECT_EQ(gMotionCaptureWatch.noInstanceDuringChecking - noInstance, 2 * c.noInstance)
            << c.present << c.started;
        EXPECT_EQ(gMotionCaptureWatch.noMcStarted - notStarted, 2 * c.notStarted)
            << c.present << c.started;
    }
    gMotionCaptureWatch.present = false;
    gMotionCaptureWatch.started = false;
}

// After a thermal shutdown the stabiliser no longer follows its target: the law's safe state
// drives it. The fixed law leaves the load model no drive to decay, so the lens is let go to its
// park position at once, every step.
TEST_F(LensCtrlOisStep, AfterAThermalShutdownTheSafeStateLetsTheLensGo) {
    Clock clock;
    Fixture f;
    const int32_t position[2] = {0, 0};
    f.drv.OisMotionDataProcess(Sample(kIdentityQuaternion, 1000));
    f.drv.OisModeSet(kOisModeOn);
    clock.AdvanceMs(5);
    f.drv.OisMotionDataProcess(Sample(About(1, 0, 0, 0.001), 6000));
    for (int k = 0; k < 5; k++)
        f.drv.OisStep(position, clock.now);
    ASSERT_LT(f.ois.moved.first, -100) << "the law drives towards the target";
    f.drv.SpecialFn(0, 0, 0, 0);
    f.ois.path.clear();
    for (int k = 0; k < 20; k++)
        f.drv.I2CEventApsOis(nullptr, 0);
    ASSERT_EQ(f.drv.TsdCount(), 1u);
    EXPECT_EQ(f.drv.OisTarget()[0], -1689) << "the target is kept";
    ASSERT_EQ(f.ois.path.size(), 20u);
    for (const auto& [x, y] : f.ois.path) {
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
    }
    EXPECT_EQ(f.drv.OisPosition()[0], 0) << "the park position";
}

// The actuator's own loop: started, asked every 20 ticks whether it settled, closed, opened by
// mode 0 or 4; a failed enable leaves the machine where it was.
class LensCtrlOisInnerLoop : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_fsm = std::make_unique<CFSM>("FSM", nullptr);
    }
    void TearDown() override {
        m_fsm.reset();
        FrameworkTest::TearDown();
    }
    std::unique_ptr<CFSM> m_fsm;
};

TEST_F(LensCtrlOisInnerLoop, StartsSettlesClosesAndOpens) {
    Ois ois;
    ois.OisInnerLoopAvailableSet(true);
    CLensCtrlDrv drv("LensDrv0", nullptr, &ois, &ois, nullptr, nullptr, {}, 0, 1000, nullptr);
    ASSERT_NE(drv.OisInnerLoopFsm(), nullptr);
    const auto state = [&] { return CLensCtrlDrv::InnerLoopState(drv.OisInnerLoopFsm()); };
    EXPECT_EQ(state(), CLensCtrlDrv::kOisIlStoppedWanted);
    drv.OisModeSet(kOisModeOn);
    drv.OisStart(false);
    EXPECT_EQ(state(), CLensCtrlDrv::kOisIlSettling);
    const int32_t position[2] = {0, 0};
    drv.OisStep(position, 1);
    EXPECT_EQ(ois.moves, 0) << "no step while the actuator's loop settles";
    for (int tick = 0; tick < 60; tick++)
        drv.OisInnerLoopCheckSettle();
    EXPECT_EQ(ois.asked, (std::vector<uint32_t>{0, 20, 40}));
    EXPECT_EQ(state(), CLensCtrlDrv::kOisIlClosed);
    EXPECT_EQ(ois.calls, (std::vector<std::string>{"enable", "close"}));
    drv.OisModeSet(kOisModeOff);
    EXPECT_EQ(state(), CLensCtrlDrv::kOisIlOpen);
    EXPECT_EQ(ois.calls.back(), "disable");
    drv.OisStop();
    EXPECT_EQ(state(), CLensCtrlDrv::kOisIlStopped);

    ois.enableResult = 1;
    drv.OisStart(false);
    EXPECT_EQ(state(), CLensCtrlDrv::kOisIlStoppedWanted);
    drv.OisModeSet(kOisModeOn);
    drv.OisStop();
    drv.OisStart(false);
    EXPECT_EQ(state(), CLensCtrlDrv::kOisIlStoppedWanted) << "a failed enable is refused";
}

// Around a capture: enter keeps the mode unless it is 1 or 8, the frame that the main flash
// lights arms the exit, the next frame restores the mode; bit 0x10 reads for the 50 ms after a
// switch out of mode 2 or out of mode 1.
TEST_F(LensCtrlOisInnerLoop, ModeSwitchAroundACapture) {
    Ois ois;
    const kfx::os::SemaphoreId end = 0;
    CLensCtrlDrv drv("LensDrv0", nullptr, &ois, &ois, nullptr, nullptr, {0, end}, 0, 1000, nullptr);
    uint32_t status = 0;
    drv.OisModeSet(2);
    drv.OisModeSwitchEnter(kOisModeOn);
    EXPECT_EQ(drv.OisModeGet(), kOisModeOn) << "1 applies at once";
    drv.OisUpdateTorvexStatus(status);
    EXPECT_EQ(status & CLensCtrlDrv::kOisStatusModeSwitch, CLensCtrlDrv::kOisStatusModeSwitch);
    drv.OisModeSwitchFlagClear();  // the 50 ms are over

    auto meta = std::make_unique<sMetaData>();
    drv.NewFrame(meta.get());
    EXPECT_FALSE(drv.OisModeSwitchPending()) << "an unlit frame";
    meta->flash.flashFrame = 1;
    drv.NewFrame(meta.get());
    EXPECT_TRUE(drv.OisModeSwitchPending());
    drv.NewFrame(nullptr);
    EXPECT_EQ(drv.OisModeGet(), 2u);
    EXPECT_TRUE(drv.OisModeSwitchFlag()) << "left mode 1";

    // To video from mode 1 the mode stays; the exit restores it.
    drv.OisModeSwitchFlagClear();
    drv.OisModeSet(kOisModeOn);
    drv.OisModeSwitchEnter(kOisModeVideo);
    EXPECT_EQ(drv.OisModeGet(), kOisModeOn);
    EXPECT_FALSE(drv.OisModeSwitchFlag());
    drv.OisModeSwitchExit();
    EXPECT_EQ(drv.OisModeGet(), kOisModeOn);
    EXPECT_TRUE(drv.OisModeSwitchFlag());
    // Into the same mode: nothing but the pending mark's clear.
    drv.OisModeSwitchEnter(kOisModeOn);
    EXPECT_FALSE(drv.OisModeSwitchPending());
    // Back to off puts the actuator to standby.
    drv.OisModeSet(kOisModeOff);
    drv.OisModeSwitchEnter(kOisModeDegraded);
    drv.OisModeSwitchExit();
    EXPECT_EQ(ois.standbys, 1);

    // Boost follows its edges only.
    for (uint32_t b : {1u, 1u, 0u, 0u})
        drv.OisBoostModeSet(b);
    EXPECT_EQ(std::count(ois.calls.begin(), ois.calls.end(), "boost"), 1);
    EXPECT_EQ(std::count(ois.calls.begin(), ois.calls.end(), "unboost"), 1);
}

// Video and active preview follow the smoothed attitude: a slow pan is let through, a quick
// shake is taken out. Active preview holds its target within the host's limit.
TEST_F(LensCtrlOisInnerLoop, VideoAndActivePreviewTargets) {
    Clock clock;
    const struct {
        uint32_t mode;
        double angle;
        int32_t limit;
        int32_t bound;  // |target| at most
    } kCases[] = {{kOisModeVideo, 0.02, 12800, 30000},
                  {kOisModeActivePreview, 0.02, 12800, 12800},
                  {kOisModeActivePreview, 0.02, -5, 0}};
    for (const auto& c : kCases) {
        Fixture f;
        f.drv.OisModeSet(c.mode);
        f.drv.OisActivePreviewLimitSet(c.limit);
        f.drv.OisMotionDataProcess(Sample(kIdentityQuaternion, 1000));
        clock.AdvanceMs(5);
        f.drv.OisMotionDataProcess(Sample(About(1, 0, 0, c.angle), 6000));
        // A 20 mrad jerk is mostly corrected: the smoothed attitude lags it.
        EXPECT_LE(std::abs(f.drv.OisTarget()[0]), c.bound) << c.mode;
        if (c.bound > 0)
            EXPECT_LT(f.drv.OisTarget()[0], -10000) << c.mode;
        // Held still, the smoothed attitude catches up and the target returns to the centre.
        for (int k = 0; k < 600; k++) {
            clock.AdvanceMs(5);
            f.drv.OisMotionDataProcess(Sample(About(1, 0, 0, c.angle), 11000 + 5000 * k));
        }
        EXPECT_LT(std::abs(f.drv.OisTarget()[0]), 1000) << c.mode;
    }
}

// The host's position and drive set the manual-control bit; the settle-test and mode-switch
// properties act only with a model, the mode switch only for 1 and 8.
TEST_F(LensCtrlOisInnerLoop, HostCommandsAndProperties) {
    Fixture f;
    uint32_t status = 0;
    f.drv.OisUpdateTorvexStatus(status);
    EXPECT_EQ(status, 0u);
    f.drv.OisPositionSet(100, 200);
    f.drv.OisUpdateTorvexStatus(status);
    EXPECT_EQ(status, CLensCtrlDrv::kOisStatusManual);
    sLCCmdOisPositionGet get{};
    EXPECT_EQ(f.drv.OisPositionGet(&get), 0);

    f.drv.PropertyAccess(CLensCtrlDrv::kPropertyOisModeSwitch, 5, true);
    EXPECT_EQ(f.drv.OisModeGet(), kOisModeOff);
    f.drv.PropertyAccess(CLensCtrlDrv::kPropertyOisModeSwitch, 8, true);
    EXPECT_EQ(f.drv.OisModeGet(), kOisModeDegraded);
    EXPECT_EQ(f.drv.OisModeBeforeSwitch(), kOisModeOff);
    f.drv.PropertyAccess(CLensCtrlDrv::kPropertyOisSettleTest, 0, true);
    f.drv.OisMotionDataProcess(Sample(kIdentityQuaternion, 1000));
    EXPECT_TRUE(f.drv.OisSettle().active);
}

}  // namespace
