/*
 * Runs the stabiliser's control laws against simulated two-mode axes and checks the guards around
 * them. The settling tests close the loop through COisModelDrv: read the plants, step the driver,
 * apply its drives. Others use COisControllerLoad directly to check limits on measured values, its
 * states, its two step forms and the park ramp. The last tests feed the oscillation detector
 * chosen samples, one call per tick, where the order of calls decides the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "camera/lens/laws/COisModelDrv.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "tests/lumen/lens/laws_plant.h"

namespace {

class OisLaws : public kfx::testing::FrameworkTest {};

using lens_test::ResonantAxis;

// An axis with the first mode at unit gain and the second at a tenth of it.
struct TwoModeAxis {
    ResonantAxis first, second;
    double position() const { return first.position() + second.position(); }
    void Tick(double drive) {
        first.Tick(drive);
        second.Tick(drive);
    }
};

// A second frequency of 0 means the module has no second mode. The plant then gets a harmless 1000
// Hz, Q 1 mode at gain 0, which adds nothing to the position and avoids a resonance at 0 Hz.
TwoModeAxis Axis(double f1, double q1, double f2, double q2, int delay) {
    return {ResonantAxis({.f0 = f1, .q = q1, .gain = 1, .delay = delay}),
            ResonantAxis({.f0 = f2 > 0 ? f2 : 1000,
                          .q = f2 > 0 ? q2 : 1,
                          .gain = f2 > 0 ? 0.1 : 0,
                          .delay = delay})};
}

// Both axes get the same values: the first mode's frequency goes to terms 0 and 1, its quality
// factor to terms 2 and 3. The inner-loop version 26 brings no inner-loop parameters.
sOisCalData Calibration(uint32_t version, float f0, float q, float f2, float q2) {
    sOisCalData c{};
    c.controllerVersion = version;
    c.controllerVersionIL = 26;
    c.torvexTerm[0] = c.torvexTerm[1] = f0;
    c.torvexTerm[2] = c.torvexTerm[3] = q;
    c.apsXResFreq = c.apsYResFreq = f2;
    c.apsXResQ = c.apsYResQ = q2;
    c.hardStopPX = c.hardStopPY = 40000;
    c.hardStopNX = c.hardStopNY = -40000;
    return c;
}

// Settling of a step of the X reference on both axes' plants, in ticks (within 1 % for good).
int SettleTicks(COisModelDrv& drv, TwoModeAxis& x, TwoModeAxis& y, int target, int ticks) {
    // Holds the first tick of the current unbroken stay inside the band. Leaving the band sets it
    // back to -1, so an overshoot that passes through does not count. For a target of 6400 the
    // band is 64 units either side.
    int settled = -1;
    for (int k = 0; k < ticks; k++) {
        const double px = x.position();
        if (std::fabs(px - target) > 0.01 * target)
            settled = -1;
        else if (settled < 0)
            settled = k;
        int dx = 0, dy = 0;
        // Both positions are read before either plant ticks, so the drive answers the same sample
        // on both axes. The Y reference stays 0.
        drv.Step(target, 0, static_cast<int>(std::lround(px)),
                 static_cast<int>(std::lround(y.position())), &dx, &dy);
        x.Tick(dx);
        y.Tick(dy);
    }
    return settled;
}

// Each module type the boards carry, on its own plant, with and without a tick of delay.
TEST_F(OisLaws, TableDrivenRowsSettleAStepOnTheirModules) {
    struct Case {
        uint32_t version;
        float f1, q1, f2, q2;
    };
    const Case cases[] = {
        {9, 75, 6, 209.921f, 25}, {10, 70, 5, 250, 20}, {11, 78, 7, 200, 30},
        {15, 90, 8, 0, 0},        {16, 80, 6, 220, 25}, {19, 72, 5, 240, 20},
    };
    for (const Case& c : cases) {
        // The same tuning has to hold with and without the extra tick, since delay takes phase
        // margin from the loop.
        for (int delay : {0, 1}) {
            COisModelDrv drv("OisModel0", nullptr);
            const sOisCalData cal = Calibration(c.version, c.f1, c.q1, c.f2, c.q2);
            drv.SetCalibrationData(&cal);
            // An assertion rather than an expectation: settling figures from a controller that
            // never became ready would mean nothing.
            ASSERT_EQ(drv.controller(0).state(), kOisControllerReady) << c.version;
            EXPECT_TRUE(drv.controller(0).nvmApplied()) << c.version;
            auto x = Axis(c.f1, c.q1, c.f2, c.q2, delay);
            auto y = Axis(c.f1, c.q1, c.f2, c.q2, delay);
            const int settled = SettleTicks(drv, x, y, 6400, 400);
            EXPECT_GE(settled, 0) << drv.controller(0).RowName() << " delay " << delay;
            EXPECT_LE(settled, 100) << drv.controller(0).RowName() << " delay " << delay;
            // Y was never asked to move, so anything beyond one unit would be the X step leaking
            // into the other axis.
            EXPECT_LT(std::fabs(y.position()), 1) << drv.controller(0).RowName();
        }
    }
}

TEST_F(OisLaws, FixedLawsSettleAStepOnTheirModules) {
    struct Case {
        uint32_t version;
        float f1, q1, f2, q2;
    };
    const Case cases[] = {
        {0, 75, 6, 209.921f, 25}, {1, 70, 5, 250, 20}, {2, 75, 6, 209.921f, 25},
        {4, 75, 6, 209.921f, 25}, {5, 70, 5, 250, 20}, {6, 75, 6, 209.921f, 25},
        {7, 75, 6, 209.921f, 25}, {8, 70, 5, 250, 20},
    };
    for (const Case& c : cases) {
        COisModelDrv drv("OisModel0", nullptr);
        // A return of 0 marks a fixed law, 1 a table row. No calibration is loaded here, because
        // these laws' matrices are constants.
        EXPECT_EQ(drv.SelectController(c.version), 0);
        auto x = Axis(c.f1, c.q1, c.f2, c.q2, 1);
        auto y = Axis(c.f1, c.q1, c.f2, c.q2, 1);
        const int settled = SettleTicks(drv, x, y, 6400, 600);
        EXPECT_GE(settled, 0) << drv.fixedLaw(0).name();
        EXPECT_LE(settled, 120) << drv.fixedLaw(0).name();
    }
}

TEST_F(OisLaws, VersionsChooseTheirRowsAndLaws) {
    COisModelDrv drv("OisModel0", nullptr);
    // Three versions share one pair of rows, with controller 0 on the X row and controller 1 on
    // the Y row.
    for (uint32_t v : {11u, 12u, 13u}) {
        EXPECT_EQ(drv.SelectController(v), 1);
        EXPECT_STREQ(drv.controller(0).RowName(), "TVX_TARSINI_ALPS_C3p1_X") << v;
        EXPECT_STREQ(drv.controller(1).RowName(), "TVX_TARSINI_ALPS_C3p1_Y") << v;
    }
    drv.SelectController(20);
    EXPECT_STREQ(drv.controller(1).RowName(), "TVX_BORVISK_MTM_C5p1_XY_INNERLOOP");
    EXPECT_EQ(drv.QueryUseWithInnerLoop(), 1);
    drv.SelectController(8);
    EXPECT_STREQ(drv.fixedLaw(0).name(), "LQIvM4p1X");
    EXPECT_STREQ(drv.fixedLaw(1).name(), "LQIvM4p1Y");
    // One driver goes through all the selections, so this also checks that the inner-loop flag set
    // by version 20 is withdrawn again.
    drv.SelectController(30);
    EXPECT_STREQ(drv.fixedLaw(0).name(), "LQGv14");
    EXPECT_EQ(drv.QueryUseWithInnerLoop(), 0);
}

TEST_F(OisLaws, InnerLoopParametersComeFromTheInnerLoopVersion) {
    COisModelDrv drv("OisModel0", nullptr);
    sOisCalData cal = Calibration(9, 75, 6, 209.921f, 25);
    // The two versions act independently: 20 supplies the inner-loop gain of 3.77 while the outer
    // row is still the one version 9 selects.
    cal.controllerVersionIL = 20;
    drv.SetCalibrationData(&cal);
    sInnerLoopParams x{}, y{};
    drv.QueryInnerLoopParam(&x, &y);
    EXPECT_EQ(x.enable, 1u);
    EXPECT_FLOAT_EQ(y.gain, 3.77f);
    EXPECT_STREQ(drv.controller(0).RowName(), "TVX_VELMORA_ALPS_C4_X");
    // A later calibration without an inner-loop version leaves the records as they were.
    cal.controllerVersionIL = 26;
    drv.SetCalibrationData(&cal);
    drv.QueryInnerLoopParam(&x, &y);
    EXPECT_FLOAT_EQ(x.gain, 3.77f);
}

TEST_F(OisLaws, MeasuredResonanceOutsideItsLimitsIsRejected) {
    COisControllerLoad load("ControllerLoad", nullptr);
    sNVMUpdateParams p{};
    p.f0 = 90;  // row 0 takes 70 to 80 Hz
    p.q = 6;
    load.setDefaultControlParams(0, &p);
    // The defaults must be loaded first, as a rejected value falls back to them. Each value is
    // judged alone: 90 Hz is refused and f1 stays 75, the quality factor is taken, and the update
    // still counts as applied.
    load.updateControlParamsWithNVM(&p);
    EXPECT_EQ(load.faults() & kOisFaultResonanceRejected, kOisFaultResonanceRejected);
    EXPECT_EQ(load.status().resonance, 0u);
    EXPECT_FLOAT_EQ(load.observer().f1, 75);
    EXPECT_FLOAT_EQ(load.observer().Q1, 6);  // the quality factor was within its limits
    EXPECT_TRUE(load.nvmApplied());
}

TEST_F(OisLaws, StepMethodsAndStatesAreGuarded) {
    COisControllerLoad load("ControllerLoad", nullptr);
    // Stepping before any row is loaded gives a drive of 0 and records the call instead of
    // failing.
    EXPECT_EQ(load.run(100, 0), 0);
    EXPECT_EQ(load.callFaults(), kOisCallRunEmpty);
    load.setDefaultControlParams(28, nullptr);
    // Masked, unlike the check before it, because bits from earlier calls may still be set.
    EXPECT_EQ(load.callFaults() & kOisCallRowIndex, kOisCallRowIndex);
    load.setDefaultControlParams(0, nullptr);
    load.run(100, 0);
    EXPECT_EQ(load.state(), kOisControllerRunning);
    // The first run ties the controller to that step form; the other form is then refused with a
    // drive of 0.
    EXPECT_EQ(load.runBlocks(100, 0), 0);
    EXPECT_EQ(load.callFaults() & kOisCallStepMethod, kOisCallStepMethod);
    // A running controller has to be reset before another row is loaded; loading without that
    // raises a fault.
    load.setDefaultControlParams(2, nullptr);
    EXPECT_EQ(load.faults() & kOisFaultLoadWhileRunning, kOisFaultLoadWhileRunning);
    EXPECT_STREQ(load.RowName(), "TVX_VELMORA_ALPS_C4_X");
    load.reset();
    EXPECT_EQ(load.state(), kOisControllerReady);
}

// With the notch and without the feed-forward and the disturbance observer, both step forms are
// one controller.
TEST_F(OisLaws, BothStepFormsAgree) {
    // Two objects are needed because one controller cannot mix the step forms.
    COisControllerLoad a("A", nullptr), b("B", nullptr);
    a.setDefaultControlParams(2, nullptr);
    b.setDefaultControlParams(2, nullptr);
    for (int k = 0; k < 50; k++) {
        // Reference and position are scripted, not fed back, so both forms see identical inputs
        // and a difference can only come from the forms themselves. The reference jumps at tick 25
        // to exercise the transient.
        const float r = k < 25 ? 3000.0f : -1000.0f;
        const float y = 40.0f * k;
        const float state = a.run(r, y);
        const float blocks = b.runBlocks(r, y);
        // Relative for large drives and absolute near zero: a drive of 1000 may differ by about 1,
        // a drive of 0 by 0.001.
        EXPECT_NEAR(state, blocks, 1e-3f * (1 + std::fabs(state))) << k;
    }
}

TEST_F(OisLaws, ParkRampDecaysTheDriveAndMovesTheEstimateToPark) {
    COisControllerLoad load("ControllerLoad", nullptr);
    load.setDefaultControlParams(0, nullptr);
    EXPECT_EQ(load.safeState(), 0);
    EXPECT_EQ(load.faults() & kOisFaultSafeWithoutParams, kOisFaultSafeWithoutParams);
    float drive = 0;
    // Builds up a drive against a position that never moves, so that the ramp has something to
    // decay.
    for (int k = 0; k < 20; k++)
        drive = load.run(6400, 0);
    ASSERT_GT(std::fabs(drive), 1);
    load.setSafeStateParams({0.99f, 0, 1000, -500, {}});
    float previous = drive;
    int ticks = 0;
    for (; ticks < 5000; ticks++) {
        // Decay by 0.99 alone would not reach zero in time, since 0.99 to the power 5000 is still
        // about 1.5e-22. The loop ends early only because the ramp cuts a small drive to exactly
        // 0.
        const float u = load.safeState();
        if (u == 0)
            break;
        EXPECT_NEAR(u, previous * 0.99f, std::fabs(previous) * 1e-5f);
        previous = u;
    }
    EXPECT_LT(ticks, 5000);
    EXPECT_EQ(load.state(), kOisControllerSafeState);
    EXPECT_EQ(load.getSafeStatePosEstimate(), -500);
    EXPECT_EQ(load.run(6400, 0), 0);  // a step in the safe state runs the ramp
}

TEST_F(OisLaws, EsdRecoveryRampsTheReference) {
    COisModelDrv drv("OisModel0", nullptr);
    drv.SelectController(9);
    drv.SetOisEsdRecoveryMode(1000, 1000, 0, 0);
    EXPECT_EQ(drv.controller(0).state(), kOisControllerEsdRecovery);
    // The values fit a factor of 0.98 per step cut to an integer: 960 x 0.98 = 940.8 gives 940,
    // where rounding would give 941.
    const float expected[] = {980, 960, 940, 921};
    for (float e : expected) {
        int dx, dy;
        drv.Step(5000, 5000, 0, 0, &dx, &dy);  // the reference given is replaced by the ramp
        EXPECT_EQ(drv.controller(0).rampCurrent(), e);
    }
    drv.ResetEsDetection();
    EXPECT_EQ(drv.controller(0).state(), kOisControllerReady);
}

// An axis oscillating across its upper end threshold: the detector opens a section, counts the
// crossings, widens the end buffer, reports the oscillation once and rearms.
TEST_F(OisLaws, EsDetectionFindsAnOscillationAtTheEndStop) {
    COisModelDrv drv("OisModel0", nullptr);
    const sOisCalData cal = Calibration(9, 75, 6, 209.921f, 25);
    drv.SetCalibrationData(&cal);
    sLCDynamicEsBuffer buf{};
    EXPECT_EQ(drv.EsDetection(0, 0, 0, 0, 0, 0, 0, 0, &buf), kEsIdle);  // restart
    // This call and the next bracket the trigger: 25600 leaves the detector idle, -25601 opens a
    // section.
    EXPECT_EQ(drv.EsDetection(25600, 0, 0, 0, 0, 0, 0, 0, &buf), kEsIdle);
    EXPECT_EQ(drv.EsDetection(-25601, 0, 0, 0, 0, 0, 0, 0, &buf), kEsChecking);
    // Upper threshold 40000 - 3840: the position swings across it at 150 Hz while the error
    // carries the energy.
    const int upper = 40000 - 3840;
    uint32_t result = kEsChecking;
    int k = 0;
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    for (; k < 600 && result != kEsDetected; k++) {
        // At 1 ms per sample, 150 Hz gives about 6.7 samples per cycle. The position swings
        // between 32160 and 40160 around the threshold of 36160, so it crosses twice a cycle.
        const double phase = 2 * 3.14159265 * 150 * k * 0.001;
        const int pos = upper + static_cast<int>(4000 * std::sin(phase));
        const int err = static_cast<int>(150 * 256 * std::sin(phase));
        result = drv.EsDetection(-30000, 0, 0, 0, err, 0, pos, 0, &buf);
    }
    ASSERT_EQ(result, kEsDetected) << k;
    EXPECT_EQ(buf.xUpper, 2560);
    // The detection is reported by a single call; the next one already answers with the rearm
    // state.
    EXPECT_EQ(drv.EsDetection(0, 0, 0, 0, 0, 0, 0, 0, &buf), kEsRearm);
    EXPECT_NE(logged.Text().find("OisModel0: EsDetection ElectroStatic oscillation detected! "
                                 "Occurance 1 in the 1 checking sections."),
              std::string::npos)
        << logged.Text();
    uint32_t detections = 0, sections = 0;
    // Reading a counter clears it, and a null pointer skips that counter. So the detection is
    // still there for the second read, while the section count has gone back to 0.
    drv.GetEsDetectionCounters(nullptr, &sections);
    EXPECT_EQ(sections, 1u);
    drv.GetEsDetectionCounters(&detections, &sections);
    EXPECT_EQ(detections, 1u);
    EXPECT_EQ(sections, 0u);
}

// A quiet axis inside its travel opens a section and closes it after N samples.
TEST_F(OisLaws, EsDetectionSectionEndsWithoutAVerdictOnAQuietAxis) {
    COisModelDrv drv("OisModel0", nullptr);
    const sOisCalData cal = Calibration(9, 75, 6, 209.921f, 25);
    drv.SetCalibrationData(&cal);
    drv.EsDetection(0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    // This call opens the section and is its first sample, which is why k starts at 1.
    EXPECT_EQ(drv.EsDetection(30000, 0, 0, 0, 0, 0, 0, 0, nullptr), kEsChecking);
    uint32_t result = kEsChecking;
    int k = 1;
    for (; k < 1000 && result == kEsChecking; k++)
        result = drv.EsDetection(30000, 0, 0, 0, 10, 0, 100, 0, nullptr);
    EXPECT_EQ(result, kEsRearm);
    // k is incremented once more after the closing call, so 601 means 600 calls in the loop after
    // the opening one.
    EXPECT_EQ(k, 601);
}

}  // namespace

namespace {

// Stops at the ends of the integer range (a blank or corrupt module memory) still give thresholds
// within it.
TEST_F(OisLaws, EsDetectionTakesStopsAtTheEndsOfTheRange) {
    COisModelDrv drv("OisModel0", nullptr);
    sOisCalData cal = Calibration(9, 75, 6, 209.921f, 25);
    cal.hardStopPX = INT32_MAX;
    cal.hardStopNX = INT32_MIN;
    drv.SetCalibrationData(&cal);
    // The first buffer field is at its limit too, so stop and buffer are both extreme when the
    // thresholds are formed.
    sLCDynamicEsBuffer buf{INT32_MAX, 0, 0, 0};
    drv.EsDetection(0, 0, 0, 0, 0, 0, 0, 0, &buf);
    EXPECT_EQ(drv.EsDetection(INT32_MIN, 0, 0, 0, 0, 0, 0, 0, &buf), kEsChecking);
    // No result is expected here; the calls only have to get through the arithmetic with reference
    // and position at opposite ends of the range.
    for (int k = 0; k < 10; k++)
        drv.EsDetection(INT32_MIN, 0, 0, 0, 0, 0, INT32_MAX, 0, &buf);
}

}  // namespace
