// The focus loop's start-up end-stop search and the module calibrations, run through the AD5844
// driver, its chip model and the lens plant: the search finds the stop of a still module and
// times out on a moving one; the plant identification measures the plant's resonance; the field
// calibration finds the edge where the lens meets its stop, and a sweep without one teaches the
// actuator nothing. The host's settings of the loop round-trip in their own units.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "camera/actuators/ois/ad5844_registers.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/lens/control/lens_calibration_math.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/CPipe.h"
#include "tests/lumen/lens/aps/aps_rig.h"

namespace {

using aps_rig::ApsLoop;
using aps_rig::DesignAxis;
using D = CLensCtrlDrv;

void SearchAtStart(sApsCalData& cal) {
    cal.endStopEnable = 1;
    cal.endStopUp = 0;
}

sMotionDataMeta Still(float accelerationG) {
    sMotionDataMeta m{};
    m.kind = sMotionDataMeta::kKindDecoded;
    m.acceleration = {0, 0, accelerationG};
    m.gravity = {0, 0, 1};
    return m;
}

// Automatic mode arms the search: the lens is driven onto its bottom stop, and a still module
// ends the search there with a clean status in the closed loop; a module that moves (2.2 g) never
// gives a quiet sample, times out at step 150 with both time-out bits and falls back to the open
// loop. Either way the start-up summary tells the host.
TEST_F(ApsLoop, TheStartUpSearchFindsTheStopOrTimesOutOnAMovingModule) {
    struct Case {
        eLCAbsolutePositionSystemMode requested;
        float acceleration;
        uint32_t status;
        eLCAbsolutePositionSystemMode mode;
    };
    constexpr uint32_t kTimedOut = D::kApsStatusEndStopTimeout | D::kApsStatusEndStopMoving;
    // The closed loop asked for by itself keeps its mode after a time-out, and drives again.
    for (const Case c : {Case{kApsModeAutomatic, 1.0f, 0, kApsModeClosedLoop},
                         Case{kApsModeAutomatic, 2.2f, kTimedOut, kApsModeGcol},
                         Case{kApsModeClosedLoop, 2.2f, kTimedOut, kApsModeClosedLoop}}) {
        SCOPED_TRACE(testing::Message() << c.requested << " " << c.acceleration);
        Build(DesignAxis(), kApsControllerV7xMTM, false, SearchAtStart);
        m_drv->Start(false);
        m_drv->ApsModeSet(c.requested);
        if (c.requested != kApsModeAutomatic)
            m_drv->ApsOffsetSelectCorrMode(1);
        ASSERT_TRUE(m_drv->ApsEndStopRequested());
        double lowest = 1e9;
        int k = 0;
        for (; k < 200 && !m_drv->ApsEndStopDone(); k++) {
            m_drv->ApsMotionDataProcess(Still(c.acceleration));
            Tick();
            lowest = std::min(lowest, chip().Height());
        }
        EXPECT_TRUE(m_drv->ApsEndStopDone());
        EXPECT_LE(k, 151) << "the search ";
        EXPECT_LT(lowest, 0.5) << "the search drives the lens onto its bottom stop";
        EXPECT_EQ(m_drv->ApsStatus() & ~D::kApsStatusInitial, c.status);
        EXPECT_EQ(m_drv->ApsRunModeGet(), c.mode);
        const sLCApsStartupCalStats& s = m_drv->ApsStartupCalStats();
        EXPECT_EQ(s.endStopDone, 1);
        EXPECT_EQ(s.status, m_drv->ApsStatus());
        EXPECT_EQ(s.runMode, static_cast<uint32_t>(c.mode));
        // The loop drives again afterwards: the lens leaves the stop for the held target.
        for (int t = 0; t < 200; t++)
            Tick();
        EXPECT_GT(chip().Height(), 20.0);
        TearDown();
        SetUp();
    }
}

// A second request after a timed-out search starts the search afresh: on a still module it finds
// the stop and clears the time-out bits, rather than timing out again on its first step.
TEST_F(ApsLoop, ASecondSearchAfterATimeOutStartsAfresh) {
    Build(DesignAxis(), kApsControllerV7xMTM, false, SearchAtStart);
    m_drv->Start(false);
    m_drv->ApsModeSet(kApsModeClosedLoop);
    for (const float g : {2.2f, 1.0f}) {
        SCOPED_TRACE(g);
        m_drv->ApsOffsetSelectCorrMode(1);
        ASSERT_TRUE(m_drv->ApsEndStopRequested());
        for (int k = 0; k < 200 && m_drv->ApsEndStopRequested(); k++) {
            m_drv->ApsMotionDataProcess(Still(g));
            Tick();
        }
        EXPECT_TRUE(m_drv->ApsEndStopDone());
    }
    EXPECT_EQ(m_drv->ApsStatus() & ~D::kApsStatusInitial, 0u);
    EXPECT_EQ(m_drv->ApsRunModeGet(), kApsModeClosedLoop);
}

// The host's offset-estimation record reads back in its own units, the margins set the sensor
// check's limits, and the manual inner-loop gain is 8.8 like every other (512 is a gain of 2).
TEST_F(ApsLoop, TheLoopsSettingsReadBackInTheHostsUnits) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    const sLCApsOffsetEstCal set{.correctionMode = 2,
                                 .forceBackup = 0,
                                 .endStopRearm = 1,
                                 .estimatorWord = 1234,
                                 .offsetThreshold = 10240,
                                 .saturationMarginHigh = 600,
                                 .saturationMarginLow = 600,
                                 .endStopTimeout = 150,
                                 .firstPhaseSteps = 12,
                                 .waitSteps = 30,
                                 .stepSize = 5,
                                 .varianceThreshold = 1024};
    ASSERT_EQ(m_drv->ApsOffsetCalParamSet(set), 0);
    sLCApsOffsetEstCal got{};
    m_drv->ApsOffsetCalParamGet(&got);
    EXPECT_EQ(got.correctionMode, 2u);
    EXPECT_EQ(got.endStopRearm, 1);
    EXPECT_EQ(got.estimatorWord, 1234u);
    EXPECT_EQ(got.offsetThreshold, 40);
    EXPECT_EQ(got.varianceThreshold, 4u);
    EXPECT_EQ(got.stepSize, 5u);
    EXPECT_EQ(got.endStopTimeout, 150u);

    // 1446 passes the check, 1447 does not (both elements within the limits but for that).
    m_drv->ApsOffsetSelectCorrMode(1);
    for (int k = 0; k < 100; k++)
        m_drv->ApsSaturationCheck(static_cast<int16_t>(k % 2 ? 1446 : -1446),
                                  static_cast<int16_t>(k % 3));
    EXPECT_EQ(m_drv->ApsStatus() & D::kApsStatusSaturated, 0u);
    m_drv->ApsOffsetSelectCorrMode(1);
    for (int k = 0; k < 100; k++)
        m_drv->ApsSaturationCheck(static_cast<int16_t>(k == 50 ? 1447 : k % 2),
                                  static_cast<int16_t>(k % 3));
    EXPECT_EQ(m_drv->ApsStatus() & D::kApsStatusSaturated, D::kApsStatusSaturated);

    m_drv->ApsILGainSetManual(512);
    const int manual = chip().Written(ad5844::reg::kFocusGain);
    m_af->ApsInnerLoopGainSet(1.0f);
    m_af->ApsInnerLoopGainSet(2.0f);
    EXPECT_EQ(manual, chip().Written(ad5844::reg::kFocusGain)) << "512 in 8.8 is a gain of 2";

    // Without the position system the host's record is left as it was.
    m_af->ApsAvailableSet(false);
    sLCApsOffsetEstCal untouched{};
    untouched.estimatorWord = 77;
    m_drv->ApsOffsetCalParamGet(&untouched);
    EXPECT_EQ(untouched.estimatorWord, 77u);
}

// The plant identification on a 70 Hz, Q 10 plant: the resonance within 2 Hz and its gain within
// 10 %. The module claims 55 Hz and a gain of 3, so both difference flags are raised.
TEST_F(ApsLoop, ThePlantIdentificationMeasuresTheResonance) {
    Build(ois_rig::FocusAxis(), kApsControllerV7xMTM, false, [](sApsCalData& cal) {
        cal.afResFreq = 55;
        cal.afResGain = 3;
    });
    sLCAfIdentCalibration r{};
    {
        PlantClock clock(*this);
        ASSERT_EQ(m_drv->AfIdentCalibration(&r), 0);
    }
    const double f = r.frequency / 256, g = r.gain / 256;
    std::printf("identified: %.2f Hz, gain %.2f\n", f, g);
    EXPECT_NEAR(f, 70.0, 2.0);
    EXPECT_NEAR(g, 10.0, 1.0);
    EXPECT_NEAR(r.frequencyDelta / 256, 55 - f, 1e-3);
    EXPECT_EQ(r.flags, kLensCalGainOff | kLensCalFrequencyOff);
    EXPECT_EQ(r.gelFitRan, 0);
    EXPECT_EQ(m_drv->ApsRunModeGet(), kApsModeOpenLoop2) << "the host changes the mode back";
}

// A module that moves during the identification ends it with the motion flag alone, and the coil
// is left undriven at its base drive rather than where the step left it.
TEST_F(ApsLoop, APlantIdentificationOnAMovingModuleStopsAndRestoresTheDrive) {
    Build(ois_rig::FocusAxis(), kApsControllerV7xMTM, false);
    CMotionService motion("Motion", nullptr, 64, 0);
    CMotionService::instance = &motion;
    sMotionDataMeta shake = Still(1.0);
    shake.acceleration = {1.5, 0, 0};
    sLCAfIdentCalibration r{};
    {
        // The shake comes while the step is driven (after the 50 ms settling and the rest).
        PlantClock clock(*this, [&](int tick) {
            if (tick == 350)
                motion.AddMotionData(&shake);
        });
        m_drv->AfIdentCalibration(&r);
    }
    CMotionService::instance = nullptr;
    EXPECT_EQ(r.flags, kLensCalMoved);
    EXPECT_EQ(r.frequency, 0);
    short raw = 1;
    m_af->APSGetRawActuatorValue(&raw);
    EXPECT_EQ(raw, 0);
}

// The field calibration sweeps the coil from 0 to -990: the edge it learns lies where the plant
// meets its bottom stop (85 um below rest at 0.1466 um per code: code -580), a little past it;
// a dead sensor shows no edge, and the actuator's calibration is left alone, then and when the
// host hands that record back.
TEST_F(ApsLoop, TheFieldCalibrationFindsWhereTheLensMeetsItsStop) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    sLCApsFieldCalibration r{};
    {
        PlantClock clock(*this);
        EXPECT_EQ(m_drv->ApsFieldCalibration(&r), 0);
    }
    std::printf("edge: drive %d, W %d, E %d, flags %#x\n", r.edgeDrive, r.edgeW, r.edgeE, r.flags);
    EXPECT_EQ(r.version, 2);
    EXPECT_LE(r.edgeDrive, -580);
    EXPECT_GE(r.edgeDrive, -580 - 20 * 5);
    EXPECT_EQ(r.points, 3u) << "two prior points and this one";

    chip().DeadSensor(true);
    sLCApsFieldCalibration dead{};
    {
        PlantClock clock(*this);
        EXPECT_EQ(m_drv->ApsFieldCalibration(&dead), -1);
    }
    EXPECT_EQ(dead.edgeDrive, 0);

    // The host hands the records back: the learnt one is applied, the failed one is refused and
    // leaves the learnt edge and the gravity fit in place.
    EXPECT_EQ(m_drv->ApsFieldCalibrationSet(r), 0);
    EXPECT_EQ(m_drv->ApsFieldCalibrationSet(dead), -1);
    EXPECT_EQ(m_drv->ApsFieldCalibrationHeld().edgeDrive, r.edgeDrive);
    EXPECT_EQ(m_drv->ApsFieldCalibrationHeld().points, r.points);
}

// The focus sensor against the stabiliser: nine stabiliser positions at two heights. The position
// model corrects the stabiliser's field (the model's coupling matches the module's calibration),
// so the compensated focus position hardly moves over the nine points: no spread flags. A module
// that moves ends the measurement with the motion flag alone, its stabiliser undriven.
TEST_F(ApsLoop, TheStabiliserCalibrationReportsTheCompensatedSpread) {
    m_withOis = true;
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    const sOisCalData oisCal = sim::camera::Ad5844ModuleOisCalibration();
    m_af->OisCalibrationDataSet(&oisCal);
    sLCApsTvxIntrCalibration r{};
    {
        PlantClock clock(*this);
        ASSERT_EQ(m_drv->ApsTvxIntrCalibration(&r), 0);
    }
    std::printf("spread: %.3f um, %.3f um, flags %#x\n", r.rms[0] / 256, r.rms[1] / 256, r.flags);
    EXPECT_LT(r.rms[0] / 256, 10.0f);
    EXPECT_LT(r.rms[1] / 256, 10.0f);
    EXPECT_GT(r.rms[0], 0.0f) << "the nine positions were visited";
    EXPECT_EQ(r.flags, 0u);

    CMotionService motion("Motion", nullptr, 64, 0);
    CMotionService::instance = &motion;
    sMotionDataMeta shake = Still(1.0f);
    shake.acceleration = {0, 1.3f, 0};
    sLCApsTvxIntrCalibration moved{};
    {
        // The shake comes while the stabiliser is out at the second and third points.
        PlantClock clock(*this, [&](int tick) {
            if (tick == 150)
                motion.AddMotionData(&shake);
        });
        m_drv->ApsTvxIntrCalibration(&moved);
    }
    CMotionService::instance = nullptr;
    EXPECT_EQ(moved.flags, kLensCalMoved);
    short x = 1, y = 1;
    m_af->OisGetRawActuatorValue(&x, &y);
    EXPECT_EQ(x, 0) << "the stabiliser is left undriven";
    EXPECT_EQ(y, 0);
}

// The host's records reach the channel's driver through the lens controller's task and come back
// whole: the offset settings round-trip, and the plant identification's record arrives with the
// plant's resonance.
TEST_F(ApsLoop, TheLensControllerCarriesTheCalibrationRecords) {
    Build(ois_rig::FocusAxis(), kApsControllerV7xMTM, false);
    m_drv.reset();  // the controller makes the channel's own
    auto* lc = new CLensControllerFennel("LensController", nullptr, 50, 96, 4);
    auto* capture = new CPipe("IC2LC", nullptr, 4);
    ASSERT_EQ(lc->BindInput(0, 0, CLensController::kInputCapture, capture), 0);
    ASSERT_EQ(lc->Setup(), 0);
    ASSERT_EQ(lc->Start(), 0);
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, m_af, nullptr, m_sensor.get(), nullptr), 0);
    sLCApsOffsetEstCal set{};
    set.correctionMode = 3;
    set.offsetThreshold = 5120;
    set.varianceThreshold = 512;
    EXPECT_EQ(lc->Post(kLcCmdApsOffsetEstCalibrationSet, 0, &set, sizeof(set), nullptr, 0), 0);
    sLCApsOffsetEstCal got{};
    EXPECT_EQ(lc->Post(kLcCmdApsOffsetEstCalibrationGet, 0, nullptr, 0, &got, sizeof(got)), 0);
    EXPECT_EQ(got.correctionMode, 3u);
    EXPECT_EQ(got.offsetThreshold, 20);
    EXPECT_EQ(got.varianceThreshold, 2u);
    sLCAfIdentCalibration r{};
    {
        PlantClock clock(*this);
        EXPECT_EQ(lc->Post(kLcCmdAfIdentCalibration, 0, nullptr, 0, &r, sizeof(r)), 0);
    }
    EXPECT_NEAR(r.frequency / 256, 70.0, 2.0);
    delete lc;
    delete capture;
}

// The gravity fit of a first calibration taken face up at the neutral position gives back the
// neutral position and the calibration's swing.
TEST(LensCalibrationMath, AFirstFieldCalibrationAtTheNeutralPositionKeepsThePriors) {
    lens_cal::GravityFit fit;
    fit.Prime(85.0f, 12.0f);
    fit.Add(0.0f, 85.0f);
    float a = 0, b = 0;
    fit.Solve(&a, &b);
    EXPECT_NEAR(a, 85.0f, 1e-4);
    EXPECT_NEAR(2 * b, 12.0f, 1e-4);
    EXPECT_EQ(fit.n, 3u);
}

// The edge of a sweep: a ramp that stops at a sample is found 10 past the crossing; a flat sweep,
// one too short, and one whose edge would lie past its end have none.
TEST(LensCalibrationMath, TheSweepsEdgeLiesWithinTheSweep) {
    auto ramp = [](int n, int stop) {
        std::vector<float> v(n);
        for (int i = 0; i < n; i++)
            v[i] = static_cast<float>(std::min(i, stop) * 20);
        return v;
    };
    struct Case {
        int n, stop, edge;
    };
    for (const Case c :
         {Case{199, 116, 127}, Case{199, 400, -1}, Case{13, 5, -1}, Case{199, 190, -1}}) {
        std::vector<float> v = ramp(c.n, c.stop);
        std::vector<float> out(c.n);
        lens_cal::EdgeFilter(v.data(), c.n, -0.7327797f, out.data());
        EXPECT_EQ(lens_cal::EdgeIndex(out.data(), c.n), c.edge) << c.n << " " << c.stop;
    }
}

// The natural frequency of a step from its first two peaks: a 70 Hz step with a tenth of critical
// damping reads 70 Hz; a response that never rises above its rest (held at rest, or stepping
// down) has no first peak and gives no frequency. Each response is exactly the 64 samples read,
// so a look before its first sample is an overflow the sanitizer stops.
TEST(LensCalibrationMath, AStepWithoutAPeakGivesNoFrequency) {
    constexpr int kSamples = 64;
    auto step = [](double to) {
        const double zeta = 0.1, wn = 2 * std::numbers::pi * 70,
                     wd = wn * std::sqrt(1 - zeta * zeta);
        std::vector<int32_t> y(kSamples);
        for (int i = 0; i < kSamples; i++) {
            const double t = i * 0.001;
            const double r =
                1 - std::exp(-zeta * wn * t) *
                        (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t));
            y[i] = static_cast<int32_t>(std::lround(to * r * 256));
        }
        return y;
    };
    struct Case {
        const char* what;
        std::vector<int32_t> y;
        int32_t p1;
        bool found;
    };
    const Case cases[] = {
        {"a rising step", step(50.0), 50 * 256, true},
        {"held at rest", std::vector<int32_t>(kSamples, 0), 0, false},
        {"a step down", std::vector<int32_t>(kSamples, -256 * 10), -256 * 10, false},
    };
    for (const Case& c : cases) {
        float f = -1;
        EXPECT_EQ(lens_cal::FrequencyFromPeaks(c.y.data(), 0, c.p1, &f), c.found) << c.what;
        if (c.found)
            EXPECT_NEAR(f, 70.0f, 1.0f) << c.what;
    }
}
}  // namespace
