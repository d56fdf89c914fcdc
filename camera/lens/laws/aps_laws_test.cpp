/*
 * Tests the lens position laws in closed loop on a simulated resonant axis, and their design, gain
 * schedules and reference routing by direct calls. The closed-loop tests put a calibration record
 * into a CApsModelDrv and give it, wrapped by DriverLoop, to StepResponse together with a
 * ResonantAxis. The direct tests depend on call order, since some setters act only at the next
 * design or run. The driver tests cover which law a calibration leaves selected, how the
 * visco-elastic model follows temperature and height, and the line Info prints.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "camera/lens/laws/CApsModelDrv.h"
#include "camera/lens/laws/aps_laws.h"
#include "camera/lens/laws/data/aps_law_tables.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "tests/lumen/lens/laws_plant.h"

namespace {

class ApsLaws : public kfx::testing::FrameworkTest {};
class ApsModelDrvTest : public kfx::testing::FrameworkTest {};

using lens_test::ResonantAxis;
using lens_test::StepResponse;

constexpr double kUm = 256;  // position units per micrometre

// Fills in the basic law only. The inner-loop and IDOL ids must be set to none explicitly, because
// the zero of an empty record is itself a law id, kApsControllerQH.
sApsCalData Calibration(uint32_t basic, float f0, float q) {
    sApsCalData c{};
    c.controllerVersion = basic;
    c.controllerVersionIL = kApsControllerNone;
    c.controllerVersionIDOL = kApsControllerNone;
    c.afResFreq = f0;
    c.afResFreqQ = q;
    return c;
}

// The loop as the lens control driver closes it: integer positions in, integer drive out.
auto DriverLoop(CApsModelDrv& drv) {
    // The driver is held by reference, so it must outlive the returned callable.
    return [&drv](double target, double measured) {
        // Step leaves the drive untouched when no law is selected, so it needs a defined value
        // beforehand.
        int drive = 0;
        // The target is truncated and the measurement rounded to nearest. A 50 um target is
        // exactly 12800 units, so truncation costs nothing here.
        drv.Step(static_cast<int>(target), static_cast<int>(std::lround(measured)), &drive,
                 nullptr);
        return double{static_cast<float>(drive)};
    };
}

// A 50 um step on the module it was designed for: the MTM law at 70 Hz, Q 0.9, unit gain, read
// with no delay or with one tick of it.
TEST_F(ApsLaws, MtmLawSettlesAFiftyMicronStepOnItsModule) {
    for (int delay : {0, 1}) {
        CApsModelDrv drv("ApsModel0", nullptr);
        const sApsCalData cal = Calibration(kApsControllerV7xMTM, 70, 0.9f);
        drv.SetCalibrationData(&cal);
        drv.SetMode(kApsModeOn);
        ASSERT_EQ(drv.SelectedControllerVer(), kApsControllerV7xMTM);
        ResonantAxis axis({.f0 = 70, .q = 0.9, .delay = delay});
        // The step is 12800 units, the settling band 256 units and the run 200 ticks, which is 0.2
        // s.
        const auto r = StepResponse(axis, DriverLoop(drv), 50 * kUm, 1 * kUm, 200);
        // The lower bound is needed as well: a negative count would satisfy the upper limit on its
        // own.
        EXPECT_GE(r.settleTicks, 0) << "delay " << delay;
        EXPECT_LE(r.settleTicks, 30) << "delay " << delay;
        EXPECT_LT(r.overshoot, 2 * kUm) << "delay " << delay;
        EXPECT_LT(std::fabs(r.finalError), 2) << "delay " << delay;
    }
}

// Each law on the plant it was designed for, and off it: the module makers' tables over their
// frequency range, and our own fixed designs at their resonance with Q from 0.6 to 2.
TEST_F(ApsLaws, EveryClosedLoopLawSettlesOnItsPlant) {
    struct Case {
        uint32_t id;
        float f0;
        float q;
        int withinTicks;
    };
    const Case cases[] = {
        {kApsControllerQH, 70, 0.9f, 60},        {kApsControllerQH, 70, 2.0f, 80},
        {kApsControllerQK, 70, 0.9f, 60},        {kApsControllerQK, 70, 0.6f, 80},
        {kApsController75HzNotch, 75, 0.9f, 60}, {kApsController85HzNotch, 85, 0.9f, 60},
        {kApsController85HzNotch, 85, 2.0f, 80}, {kApsControllerV7xMTM, 55, 0.9f, 60},
        {kApsControllerV7xMTM, 100, 0.9f, 60},   {kApsControllerV7xALPS, 70, 0.6f, 60},
        {kApsControllerV7xMTPIL, 70, 1.0f, 60},  {kApsControllerQZ, 70, 20.0f, 120},
    };
    for (const Case& c : cases) {
        for (int delay : {0, 1}) {
            CApsModelDrv drv("ApsModel0", nullptr);
            sApsCalData cal = Calibration(c.id, c.f0, c.q);
            // This law belongs in the inner-loop slot. Swapping the ids moves it there and leaves
            // none in the basic slot, so it then has to be selected by hand.
            if (c.id == kApsControllerV7xMTPIL)
                std::swap(cal.controllerVersion, cal.controllerVersionIL);
            drv.SetCalibrationData(&cal);
            if (c.id == kApsControllerV7xMTPIL)
                drv.SelectController(c.id);
            ASSERT_NE(drv.selected(), nullptr);
            ResonantAxis axis({.f0 = c.f0, .q = c.q, .delay = delay});
            const auto r = StepResponse(axis, DriverLoop(drv), 50 * kUm, 1 * kUm, 400);
            const char* name = drv.selected()->name();
            EXPECT_GE(r.settleTicks, 0) << name << " Q " << c.q << " delay " << delay;
            EXPECT_LE(r.settleTicks, c.withinTicks) << name << " Q " << c.q << " delay " << delay;
            EXPECT_LT(std::fabs(r.finalError), 4) << name << " Q " << c.q << " delay " << delay;
        }
    }
}

// The gains come from the row at or below the limited frequency, interpolated linearly.
TEST_F(ApsLaws, ObserverGainsInterpolateOverTheLimitedFrequency) {
    const auto& t = aps_tables::kV7xMtm;
    struct Case {
        float f0;
        float c1;
    };
    // The rows are 5 Hz apart with row 3 at 70 Hz, so row 0 is at 55 Hz and row 9 at 100 Hz. The
    // first two cases show the limits: 55 Hz is designed as 55.1, 0.02 of the way from row 0 to
    // row 1, and 120 Hz as 99.9, 0.98 of the way from row 8 to row 9. 72.5 Hz falls halfway
    // between rows 3 and 4.
    const Case cases[] = {
        {55, t[0].c1 + 0.1f / 5 * (t[1].c1 - t[0].c1)},
        {120, t[8].c1 + 4.9f / 5 * (t[9].c1 - t[8].c1)},
        {70, t[3].c1},
        {72.5f, (t[3].c1 + t[4].c1) / 2},
    };
    for (const Case& c : cases) {
        CApsControllerPositionStabilizationV7X law(
            {"MTM", 0.9f, aps_tables::kV7xMtm, 40.0f, false, nullptr});
        law.setF0(c.f0);
        EXPECT_NEAR(law.law().C[0], c.c1, 1e-5f) << c.f0;
        // State 3 integrates the error: it carries itself over with factor 1 and adds the
        // reference times the 1 ms period.
        EXPECT_FLOAT_EQ(law.law().a(3, 3), 1);
        EXPECT_FLOAT_EQ(law.law().b(3, 0), 0.001f);
    }
}

TEST_F(ApsLaws, GravityEntersThroughTheSagHeldAtTheDesign) {
    // The downcast relies on the factory returning a V7X object for this id.
    std::unique_ptr<CApsController> law(ApsControllerCreate(kApsControllerV7xMTM));
    auto& v7 = static_cast<CApsControllerPositionStabilizationV7X&>(*law);
    v7.setF0(70);
    // Input 2 is the gravity input, so this is its effect on the first state with the variant's
    // own sag.
    const float column = v7.law().b(0, 2);
    // The sign is dropped, and a sag of zero is ignored so that the last one stays.
    v7.setGravitySag(-30);
    EXPECT_EQ(v7.sag(), 30);
    v7.setGravitySag(0);
    EXPECT_EQ(v7.sag(), 30);
    EXPECT_EQ(v7.law().b(0, 2), column);  // until the next design
    v7.setF0(70);
    // The column is proportional to the sag, and the variant starts from 40, hence the ratio
    // 30/40.
    EXPECT_NEAR(v7.law().b(0, 2), column * 30 / 40, 1e-6f);

    // The law keeps g - 1, so 1 g gives no input and 0 g gives -1, scaled by 256 to -256. The
    // input changes in run, not in the setter, so each value needs a step before it is read.
    v7.setGravity(1.0f);
    v7.run(0, 0);
    EXPECT_EQ(v7.gravityInput(), 0);
    v7.setGravity(0.0f);
    v7.run(0, 0);
    EXPECT_EQ(v7.gravityInput(), -256);
}

TEST_F(ApsLaws, FixedVariantsIgnoreTheResonance) {
    for (uint32_t id : {kApsControllerV7xALPSLowQ, kApsControllerV7xC40, kApsControllerV7xC41IL}) {
        std::unique_ptr<CApsController> law(ApsControllerCreate(id));
        auto& v7 = static_cast<CApsControllerPositionStabilizationV7X&>(*law);
        const auto before = v7.law().A;
        v7.setF0(90);
        EXPECT_EQ(v7.law().A, before) << law->name();
    }
}

TEST_F(ApsLaws, NotchLawStartsFromItsInitialPositionWithoutAStep) {
    CApsControllerPositionStabilization85HzNotch150_190 law;
    law.init(5000);
    EXPECT_FLOAT_EQ(law.run(5000, 5000), 0);
    // The run above has advanced the state, so the held start has to be set up again.
    law.init(5000);
    EXPECT_FLOAT_EQ(law.run(-3000, 7000), 0);  // D is 0: whatever the inputs
    // The offset has to go together with the state: a cleared state with the old offset would give
    // a drive at zero input.
    law.reset();
    EXPECT_FLOAT_EQ(law.run(0, 0), 0);
}

TEST_F(ApsLaws, InnerLoopGainFollowsTheModulesQ) {
    CApsControllerPositionStabilizationV8X law(aps_tables::kV8xZJ);
    CNVMAPSControllerParam p{};
    p.q = 0.8f;
    law.setNVMParameters(&p);
    sInnerLoopParams il{};
    law.getInnerLoopParam(&il);
    EXPECT_FLOAT_EQ(il.gain, 5.875f);
    EXPECT_EQ(il.enable, 1u);
    EXPECT_FLOAT_EQ(il.coefficient, -0.5095f);
    // The model carries damping instead of Q. With zeta = 1 / (2 Q), 0.5 / 0.9 stands for Q 0.9,
    // and the scheduled gain moves from 5.875 to 6.5.
    idolModel_t model{.f0 = 70, .zeta = 0.5f / 0.9f, .qRatio = 2.0f};
    law.setPlantModel(&model);
    EXPECT_FLOAT_EQ(law.getILGain(0), 6.5f);
}

TEST_F(ApsLaws, FeedForwardLowPassFollowsTheHeightTarget) {
    CApsControllerPositionStabilizationV8X law(aps_tables::kV8xJX);
    law.setZTarget(0);  // 200 from the reset's -200
    EXPECT_EQ(law.lowPassFrequency(), 70);
    // What counts is the change from the previous target, not the height itself. A move of 30
    // gives 150 Hz, while the moves of 200 before it and 170 after it give 70 Hz.
    law.setZTarget(30);
    EXPECT_EQ(law.lowPassFrequency(), 150);
    law.setZTarget(200);
    EXPECT_EQ(law.lowPassFrequency(), 70);
    // Done while the frequency is 70, so that the switch to 150 is visible. The reset below then
    // has to bring 70 back.
    law.setControlArch(kApsArchFeedForwardDob);
    EXPECT_EQ(law.lowPassFrequency(), 150);
    EXPECT_EQ(law.queryFFWDEnabled(), 1);
    law.reset();
    EXPECT_EQ(law.lowPassFrequency(), 70);
}

TEST_F(ApsLaws, ArchitecturesRouteTheReference) {
    CApsControllerPositionStabilizationV6X v6("QZ controller 01");
    CApsControllerPositionStabilizationV8X v8(aps_tables::kV8xZJ);
    for (CApsController* law :
         {static_cast<CApsController*>(&v6), static_cast<CApsController*>(&v8)}) {
        // Designs V6X. V8X does not override setF0, so the call does nothing there.
        law->setF0(70);
        law->setControlArch(static_cast<APSControlArchTypes>(0x15));  // low four bits: 5
        // A value that no path should give, so a law that failed to write the feed-forward would
        // be caught.
        float ff = -1;
        EXPECT_EQ(law->run(1234, 100, &ff), 0) << law->name();
        EXPECT_EQ(ff, 1234) << law->name();
        law->setControlArch(kApsArchLawOnly);
        // ff still holds 1234 here, so reading 0 proves that the law-only path writes it.
        law->run(1234, 100, &ff);
        EXPECT_EQ(ff, 0) << law->name();
    }
}

// Architecture 2: V6X follows the filtered reference one tick late, V8X two ticks late.
TEST_F(ApsLaws, FeedForwardDelaysTheLawsReference) {
    CApsControllerPositionStabilizationV6X v6("QZ controller 01");
    v6.setF0(70);
    v6.setControlArch(kApsArchFeedForward);
    float ff;
    // The reference low-pass has no direct term, so its output is 0 at tick 0. V6X's law takes it
    // at tick 2 into its integrator, which reaches the output at tick 3.
    float first[6];
    // The measurement stays at 0, so a nonzero output can come only from the reference.
    for (float& y : first)
        y = v6.run(1000, 0, &ff);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[2], 0);  // the integrator takes it at tick 2, the output one tick later
    EXPECT_NE(first[3], 0);

    CApsControllerPositionStabilizationV8X v8(aps_tables::kV8xZJ);
    v8.setControlArch(kApsArchFeedForward);
    float second[6];
    // Both laws first answer at tick 3, but by different routes: V6X has one tick of delay and one
    // in its integrator, V8X has two ticks of delay and a direct term.
    for (float& y : second)
        y = v8.run(1000, 0, &ff);
    EXPECT_EQ(second[0], 0);
    EXPECT_EQ(second[1], 0);
    EXPECT_EQ(second[2], 0);  // V8X's law takes it at tick 3, and D passes it straight out
    EXPECT_NE(second[3], 0);
}

// The open-loop law on the plant its model describes reaches the target with no feedback.
TEST_F(ApsLaws, OpenLoopLawDrivesAMatchingPlantToTheTarget) {
    CApsControllerIDOL law;
    // The damping matches the axis: 0.5 / 1.2 is Q 1.2, at the same 65 Hz. The creep gains stay
    // zero, so only the inverse of the resonance is at work.
    idolModel_t model{.f0 = 65, .zeta = 0.5f / 1.2f, .qRatio = 1};
    law.setPlantModel(&model);
    ResonantAxis axis({.f0 = 65, .q = 1.2, .delay = 0});
    const auto r = StepResponse(
        axis, [&law](double t, double m) { return double{law.run(float(t), float(m))}; }, 50 * kUm,
        1 * kUm, 200);
    EXPECT_GE(r.settleTicks, 0);
    EXPECT_LE(r.settleTicks, 30);
    EXPECT_LT(r.overshoot, 2 * kUm);
}

TEST_F(ApsModelDrvTest, UnsupportedVersionsLeaveNoLaw) {
    CApsModelDrv drv("ApsModel0", nullptr);
    drv.DbgLevelSet(kDbgLevelError);
    // 1 and 2 are gaps in the id list, 23 is the id for none and 99 lies beyond it.
    for (uint32_t id : {1u, 2u, 23u, 99u}) {
        kfx::testing::LoggedLines logged;
        const sApsCalData cal = Calibration(id, 70, 0.9f);
        drv.SetCalibrationData(&cal);
        EXPECT_NE(logged.Text().find("ApsModel0: CreateController: Unsupported controller version"),
                  std::string::npos)
            << logged.Text();
        EXPECT_EQ(drv.selected(), nullptr) << id;
        // With no law selected Step must not write the drive, so the caller's 77 has to survive.
        int drive = 77;
        drv.Step(100, 0, &drive, nullptr);
        EXPECT_EQ(drive, 77) << id;
    }
    // 12 is the id of a feedback law, not of an IDOL one, so no visco-elastic model comes of it.
    EXPECT_EQ(drv.CreateVeModel(12), nullptr);
}

TEST_F(ApsModelDrvTest, LaterCalibrationWithoutAnInnerLoopLawKeepsTheEarlierOne) {
    CApsModelDrv drv("ApsModel0", nullptr);
    sApsCalData cal = Calibration(kApsControllerV7xMTM, 70, 0.9f);
    cal.controllerVersionIL = kApsControllerV7xMTPIL;
    drv.SetCalibrationData(&cal);
    sInnerLoopParams il{};
    // The inner-loop parameters are available before the inner-loop law is selected.
    drv.QueryInnerLoopParam(&il);
    EXPECT_FLOAT_EQ(il.gain, 3.7738f);
    cal.controllerVersionIL = kApsControllerNone;
    drv.SetCalibrationData(&cal);
    // The second calibration names no inner-loop law, so this selection can succeed only with the
    // one kept from the first.
    drv.SelectController(kApsControllerV7xMTPIL);
    ASSERT_NE(drv.selected(), nullptr);
    EXPECT_STREQ(drv.selected()->name(), "V7x Controller MT-P: C4.1 w/ inner-loop");
    EXPECT_EQ(drv.QueryUseWithInnerLoop(), 1);
    EXPECT_EQ(drv.QueryFFWDEnabled(), 0);
}

// The two creep sets, at 25 and 45 degrees, differ in every value including resonance and Q, so a
// change of temperature shows in the model.
sApsCalData IdolCalibration() {
    sApsCalData cal = Calibration(kApsControllerV7xMTM, 70, 0.9f);
    cal.controllerVersionIDOL = kApsControllerIDOL19;
    cal.viscoLowTempValid = 1;
    cal.viscoHighTempValid = 1;
    cal.viscoLowTemp_tau1 = 0.002f;
    cal.viscoLowTemp_tau2 = 0.03f;
    cal.viscoLowTemp_rho1 = 1.5f;
    cal.viscoLowTemp_rho2 = 0.15f;
    cal.viscoLowTemp = 25;
    cal.viscoHighTemp_tau1 = 0.0025f;
    cal.viscoHighTemp_tau2 = 0.035f;
    cal.viscoHighTemp_rho1 = 1.8f;
    cal.viscoHighTemp_rho2 = 0.2f;
    cal.viscoHighTemp = 45;
    cal.afResFreqHTemp = 68;
    cal.afResFreqQHTemp = 1.1f;
    // Height = 10 + 2 i um over the coil current i (mA).
    cal.aps_vcm_c0_ummA = 10;
    cal.aps_vcm_c1_ummA = 2;
    cal.afPeakLimit = 1024;     // low height at 20 mA: 50 um
    cal.mcupPeak = 1024 + 682;  // high height at ~100 mA: ~210 um
    return cal;
}

TEST_F(ApsModelDrvTest, PlantModelFollowsTemperatureInStepsOfFiveDegrees) {
    CApsModelDrv drv("ApsModel0", nullptr);
    const sApsCalData cal = IdolCalibration();
    drv.SetCalibrationData(&cal);
    ASSERT_NE(drv.veModel(), nullptr);
    EXPECT_NEAR(drv.idolParams().lowHeight, 50, 1e-3);
    drv.SetTemperature(30);
    const float q30 = drv.veModel()->current(0).q;
    // 4.9 degrees is below the step, so the model stays. This reading must not become the new base
    // either: measured from 34.9, the following 35 would be a change of only 0.1 and the model
    // would not move.
    drv.SetTemperature(34.9f);
    EXPECT_EQ(drv.veModel()->current(0).q, q30);
    drv.SetTemperature(35);
    EXPECT_NE(drv.veModel()->current(0).q, q30);
}

TEST_F(ApsModelDrvTest, HeightInterpolatesBetweenTheTwoCreepSets) {
    CApsIDOLModel model;
    model.setTempCoefficientTable({{0, 0}, {0.0001f, -0.01f}, {0.0001f, -0.01f}},
                                  {{0, 0}, {0.0001f, -0.01f}, {0.0001f, -0.01f}});
    CNVMAPSControllerParam p{};
    p.first = {0.002f, 0.03f, 1.5f, 0.15f, 30};
    p.second = {0.004f, 0.05f, 2.5f, 0.25f, 30};
    p.f0 = p.secondF0 = 70;
    p.q = p.secondQ = 0.9f;
    p.lowHeight = 50;
    p.highHeight = 150;
    p.idolEnable = p.useSecondSet = 1;
    model.setNVMParameters(p);
    idolModel_t below{}, middle{}, above{};
    // The first argument is weighed against lowHeight and highHeight, so it acts as a height in
    // um. 20 lies below the low height of 50 and is held at the first set, 100 is halfway to 150,
    // and 250 is extrapolated: (250 - 50) / (150 - 50) = 2 times the difference.
    model.useTemperature(20, &below);
    model.useTemperature(100, &middle);
    model.useTemperature(250, &above);
    const auto& a = model.current(0);
    const auto& b = model.current(1);
    EXPECT_FLOAT_EQ(below.gain1, a.gain1);
    EXPECT_NEAR(middle.gain1, (a.gain1 + b.gain1) / 2, 1e-5f);
    EXPECT_NEAR(above.gain1, a.gain1 + 2 * (b.gain1 - a.gain1), 1e-5f);

    // Equal heights leave nothing to interpolate over: the first set holds.
    p.highHeight = p.lowHeight;
    model.setNVMParameters(p);
    idolModel_t flat{};
    model.useTemperature(100, &flat);
    // A height span of zero used as a divisor would give an infinite or undefined weight.
    EXPECT_TRUE(std::isfinite(flat.gain1));
    EXPECT_FLOAT_EQ(flat.gain1, model.current(0).gain1);
}

// Global because the callback is a plain function with no argument to carry a buffer.
char gInfoLine[128];

int CaptureControllerLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[128];
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // The match is case-sensitive, and a later matching line replaces an earlier one.
    if (strstr(buffer, "controller"))
        snprintf(gInfoLine, sizeof gInfoLine, "%s", buffer);
    return 0;
}

TEST_F(ApsModelDrvTest, InfoNamesTheActiveLaw) {
    CApsModelDrv drv("ApsModel0", nullptr);
    // Asked before any calibration, when there is no law to name.
    drv.Info(CaptureControllerLine);
    EXPECT_STREQ(gInfoLine, "  controller [z]: Unknown\n");
    const sApsCalData cal = Calibration(kApsControllerHighFreq, 70, 0.9f);
    drv.SetCalibrationData(&cal);
    drv.Info(CaptureControllerLine);
    EXPECT_STREQ(gInfoLine, "  controller [z]: APS_QH_HighFreq\n");
}

}  // namespace
