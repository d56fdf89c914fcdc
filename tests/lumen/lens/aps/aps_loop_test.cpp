// The focus position loop closed through the AD5844 driver, its chip model and the lens plant,
// one control step per millisecond of the simulator's time: the host's step settles, the host
// reads the plant's height back, and the inner loop, the sensor check and the distance command
// behave as the loop's rules say.

#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "camera/records/CAutoFocusApsMetaDataSample.h"
#include "camera/records/sMetaData.h"
#include "tests/lumen/lens/aps/aps_rig.h"

namespace {

using aps_rig::ApsLoop;
using aps_rig::DesignAxis;
using sim::Milliseconds;

// A 50 um step of the host's target settles within 1 um in 30 ticks and overshoots by less than
// 2 um, on the lens itself.
TEST_F(ApsLoop, AHostStepSettlesWithinItsBound) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    m_drv->Start(false);
    m_drv->ApsModeSet(kApsModeClosedLoop);
    for (int k = 0; k < 200; k++)
        Tick();
    EXPECT_NEAR(chip().Height(), 85, 1.0) << "the loop holds the neutral position";
    const ApsLoop::Step step = StepBy(50, 100);
    EXPECT_GT(step.settled, 0);
    EXPECT_LE(step.settled, 30);
    EXPECT_LT(step.overshoot, 2.0);
    std::printf("focus step: settled in %d ticks, overshoot %.2f um\n", step.settled,
                step.overshoot);
}

// 0x0781's record carries the loop's position: the plant's height within one sensor count and
// 0.1 um, and the raw words of the last read.
TEST_F(ApsLoop, ThePositionRecordHoldsThePlantsHeight) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    m_drv->Start(false);
    m_drv->ApsModeSet(kApsModeClosedLoop);
    for (const double target : {60.0, 150.0}) {
        m_drv->ApsPositionSet(static_cast<int32_t>(target * 256));
        for (int k = 0; k < 150; k++)
            Tick();
        uint32_t words[9] = {};
        m_drv->ApsPositionGet(words);
        const double height = chip().Height();
        EXPECT_NEAR(static_cast<int32_t>(words[0]) / 256.0, height, 1.0 / 8 + 0.1) << target;
        short w = 0, e = 0;
        m_af->ApsGetRawSensorMeasurement(&w, &e, nullptr, false);
        EXPECT_EQ(words[2], static_cast<uint16_t>(e) | uint32_t{static_cast<uint16_t>(w)} << 16);
    }
}

// While the host asks for them, each step of the loop joins the APS rings; a frame takes the steps
// up to its time, whole and reduced, and the later ones wait for the next frame.
TEST_F(ApsLoop, TheLoopsStepsReachTheFrameUpToItsTime) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    m_drv->Start(false);
    m_drv->ApsModeSet(kApsModeClosedLoop);
    m_drv->EnableApsMetaData(true);
    m_drv->EnableApsReducedMetaData(true);
    m_drv->EnableStatsMetaData(true);
    m_drv->ProcessFVSync();  // the frame starts here
    m_drv->ProcessRVSync();
    uint64_t tenthRead = 0;  // the steps carry the ISP time code of their read, as frames do
    for (int k = 0; k < 20; k++) {
        if (k == 9)
            tenthRead = IspTimeCodeGet();
        Tick();
    }
    const sCIspMetaDataSharedAps* ring = m_drv->ApsRing();
    ASSERT_EQ(ring->count, 20);
    ASSERT_EQ(m_drv->ApsReducedRing()->count, 20);
    sCIspApsDataSample tenth;
    std::memcpy(&tenth, &ring->aps[9], sizeof(tenth));
    EXPECT_EQ(tenth.timestamp, tenthRead);
    EXPECT_NEAR(tenth.position / 256.0, 85, 2.0) << "the loop's position of the step";

    // The frame's statistics: the loop held the lens at rest over its 20 steps.
    m_drv->ProcessFVSync();
    const sCIspApsStats stats = *m_drv->ApsStats();
    EXPECT_EQ(stats.closedLoop, 1);
    EXPECT_NEAR(stats.positionMean, 85, 2.0);
    EXPECT_LE(stats.positionMin, stats.positionMean);
    EXPECT_GE(stats.positionMax, stats.positionMean);
    EXPECT_LT(stats.positionDeviation, 1.0f);
    // The frame's lens words: the mean object distance of the lens at rest, and the actuator's
    // own words as it gives them; the frame's record takes the mean too.
    int32_t distance[2] = {};
    m_drv->ApsDistanceGet(distance);
    const sCIspLensWords& words = m_drv->InternalLensWords();
    ASSERT_GT(distance[0], 0);
    EXPECT_NEAR(static_cast<double>(words.meanObjectDistance), distance[0], distance[0] * 0.05);
    EXPECT_EQ(words.actuatorWord, static_cast<uint32_t>(m_af->ApsPositionStatusGet()));
    EXPECT_EQ(words.actuatorValue, m_af->ApsTrackedValueGet());
    sMetaData frame{};
    m_drv->UpdateInternalMetaData(&frame);
    EXPECT_EQ(frame.lensMeans.objectDistance, words.meanObjectDistance);

    constexpr size_t kAps = 268, kReduced = kAps + sizeof(sCIspMetaDataSharedAps),
                     kStats = kReduced + sizeof(sCIspMetaDataSharedApsReduced),
                     kInput = kStats + sizeof(sCIspApsStats);
    std::vector<uint8_t> host(
        kInput + kHostSections[static_cast<size_t>(eCISPMetaDataField::Input)].size, 0xEE);
    sCIspMetaDataShared header{};
    header.sectionCount = kHostSectionCount;
    header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Aps)] = kAps;
    header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::ApsReduced)] = kReduced;
    header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::ApsStats)] = kStats;
    header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = kInput;
    std::memcpy(host.data(), &header, sizeof(header));
    ASSERT_EQ(m_drv->UpdateHostMetaData(host.data(), host.size(), tenth.timestamp), 0);
    sCIspLensWords sentWords;
    std::memcpy(&sentWords, host.data() + kInput + sCIspLensWords::kOffset, sizeof(sentWords));
    EXPECT_EQ(sentWords.meanObjectDistance, words.meanObjectDistance);
    EXPECT_EQ(sentWords.actuatorWord, words.actuatorWord);
    EXPECT_EQ(sentWords.actuatorValue, words.actuatorValue);
    sCIspMetaDataSharedAps aps;
    std::memcpy(&aps, host.data() + kAps, sizeof(aps));
    EXPECT_EQ(aps.type, sCIspMetaDataSharedAps::kType);
    ASSERT_EQ(aps.count, 10);
    sCIspApsDataSample delivered;
    std::memcpy(&delivered, &aps.aps[9], sizeof(delivered));
    EXPECT_EQ(delivered.timestamp, tenth.timestamp);
    EXPECT_EQ(delivered.position, tenth.position);
    EXPECT_EQ(aps.startupStatus, m_drv->ApsStartupCalStats().status);
    sCIspMetaDataSharedApsReduced reduced;
    std::memcpy(&reduced, host.data() + kReduced, sizeof(reduced));
    EXPECT_EQ(reduced.type, sCIspMetaDataSharedApsReduced::kType);
    EXPECT_EQ(reduced.count, 10);
    EXPECT_EQ(ring->count, 10);
    EXPECT_EQ(m_drv->ApsReducedRing()->count, 10);
    sCIspApsStats sent;
    std::memcpy(&sent, host.data() + kStats, sizeof(sent));
    EXPECT_EQ(sent.type, sCIspApsStats::kType);
    EXPECT_EQ(sent.positionMean, stats.positionMean);
    EXPECT_EQ(m_drv->ApsStats()->positionMean, 0.0f) << "the next frame starts empty";

    // The copy of the record carries both sections.
    std::vector<uint8_t> copy(host.size(), 0);
    std::memcpy(copy.data(), &header, sizeof(header));
    ASSERT_EQ(m_drv->CopyHostMetaData(copy.data(), copy.size(), host.data(), host.size()), 0);
    EXPECT_EQ(0, std::memcmp(copy.data() + kAps, host.data() + kAps,
                             sizeof(sCIspMetaDataSharedAps) +
                                 sizeof(sCIspMetaDataSharedApsReduced) + sizeof(sCIspApsStats)));

    // With the host's switch off the steps no longer gather.
    m_drv->EnableApsMetaData(false);
    Tick();
    EXPECT_EQ(ring->count, 10);
    EXPECT_EQ(m_drv->ApsReducedRing()->count, 11);
}

// Targets are held to +-1000 um; a host distance of less than one unit has no focus position and
// is refused, leaving the target where it was.
TEST_F(ApsLoop, TargetsAreLimitedAndADistanceWithoutPositionIsRefused) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    m_drv->ApsPositionSet(300000);
    EXPECT_EQ(m_drv->ApsTarget(), 256000);
    m_drv->ApsPositionSet(-300000);
    EXPECT_EQ(m_drv->ApsTarget(), -256000);
    m_drv->ApsPositionSet(100 * 256);
    for (const int32_t distance : {0, 255, -255})
        EXPECT_EQ(m_drv->ApsDistanceSet(distance), -1) << distance;
    EXPECT_EQ(m_drv->ApsTarget(), 100 * 256);
    EXPECT_EQ(m_drv->ApsDistanceSet(-256), 0);
    EXPECT_EQ(m_drv->ApsLastHostPosition(), 100 * 256);
}

// A measurement that swings by 78 um every step reads as instability: each step records an
// event, events are counted once they are 40 ms old, and more than 100 counted end in the backup
// mode with the stabiliser's inner loop held open. The 40 ms are of the ISP time code that stamps
// the steps, so nothing is reported in the first 150 steps.
TEST_F(ApsLoop, ASwingingMeasurementIsReportedAsInstabilityAfterItsAge) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    m_drv->Start(false);
    m_drv->ApsModeSet(kApsModeClosedLoop);
    m_drv->ApsSwitchOnInstabilitySet(true);
    int k = 0;
    for (; k < 300 && !(m_drv->ApsStatus() & CLensCtrlDrv::kApsStatusUnstable); k++) {
        m_drv->ApsOutputDisturbanceSet(k % 2 ? 20000 : -20000);
        Tick();
    }
    // 10 samples before the first event, 40 ms of events before the first is counted, 101.
    EXPECT_GE(k, 150);
    EXPECT_LE(k, 160);
    EXPECT_EQ(m_drv->ApsRunModeGet(), kApsModeGcol);
    EXPECT_TRUE(m_drv->OisInnerLoopForcedOpen());
}

// A suspend returns the loop's start-up state: a focus script loaded and playing is gone, and the
// stabiliser's boost is off.
TEST_F(ApsLoop, SuspendClearsTheScriptAndTheBoost) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    const std::string text = "1 0 0 10\n1 0 0 20\n";
    ASSERT_EQ(m_drv->CmdAFTestScriptSet(
                  0, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, false),
              0);
    m_drv->PropertyAccess(CLensCtrlDrv::kPropertyScript, CLensCtrlDrv::kScriptStart, true);
    m_drv->OisBoostModeSet(1);
    ASSERT_TRUE(m_drv->ScriptRunning());
    m_drv->Suspend();
    EXPECT_FALSE(m_drv->ScriptRunning());
    EXPECT_EQ(m_drv->ScriptCount(), 0u);
    EXPECT_EQ(m_drv->OisBoostModeGet(), 0u);
}

// The actuator's record of the ringing controls follows the mode changes: set for the open loops
// reached from a closed one, clear for a closed loop and for the backup mode.
TEST_F(ApsLoop, TheRingingControlsFlagFollowsTheMode) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    m_drv->Start(false);
    struct Case {
        eLCAbsolutePositionSystemMode mode;
        bool set;
    };
    for (const Case c : {Case{kApsModeClosedLoop, false}, Case{kApsModeOpenLoop2, true},
                         Case{kApsModeDistance, false}, Case{kApsModeGcol, false}}) {
        m_drv->ApsModeSet(c.mode);
        Tick();
        EXPECT_EQ(m_af->RingingControlsSetForMode(), c.set) << c.mode;
    }
}

// Automatic mode on a dead W element: the start-up check sees a sensor that never changes,
// reports saturation and falls back to the open loop (mode 6), which then holds the lens.
TEST_F(ApsLoop, ADeadSensorEndsInTheBackupMode) {
    Build(DesignAxis(), kApsControllerV7xMTM, false);
    chip().DeadSensor(true);
    m_drv->Start(false);
    m_drv->ApsModeSet(kApsModeAutomatic);
    EXPECT_EQ(m_drv->ApsRunModeGet(), kApsModeClosedLoop);
    EXPECT_TRUE(m_drv->ApsSatRequested());
    for (int k = 0; k < 99; k++)
        Tick();
    EXPECT_EQ(m_drv->ApsRunModeGet(), kApsModeClosedLoop) << "the check takes 100 samples";
    Tick();
    EXPECT_EQ(m_drv->ApsStatus() & CLensCtrlDrv::kApsStatusSaturated,
              CLensCtrlDrv::kApsStatusSaturated);
    EXPECT_EQ(m_drv->ApsRunModeGet(), kApsModeGcol);
    EXPECT_EQ(m_drv->ApsRequestedModeGet(), kApsModeAutomatic);
}

// The inner loop: enabling it while running closes the chip's loop once it has settled (the
// chip's focus loop register 0x55 takes 0x0027, then the close bit); a chip that refuses the
// enable leaves the machine in the settling state all the same.
// A position sensor that bends: the half difference of the elements reads -1000 + 8 z + 0.002 z^2
// counts at a height of z um, between stops at 0 and 230 um (946 counts: the set-up evaluates a
// stop's reading as one element at twice the value, within 12 bits). The calibration carries the
// quadratic through the readings at 0, 115 and 230 um as the sensor model, the line through the
// stops' readings as the linear model, and the stops' readings.
constexpr double kCurve = 0.002;
constexpr double kTopStop = 230;
double BentReading(double z) {
    return -1000 + 8 * z + kCurve * z * z;
}
sim::camera::Ad5844SensorParams BentSensor() {
    sim::camera::Ad5844SensorParams p;
    p.westCurve = kCurve;
    p.eastCurve = -kCurve;
    return p;
}
sim::world::camera::LensAxisParams BentAxis() {
    sim::world::camera::LensAxisParams axis = DesignAxis();
    axis.topUm = kTopStop;
    return axis;
}
void BentCalibration(sApsCalData& cal) {
    const double z[3] = {0, kTopStop / 2, kTopStop};
    double c[3] = {};
    for (int i = 0; i < 3; i++) {
        const double a = BentReading(z[(i + 1) % 3]), b = BentReading(z[(i + 2) % 3]);
        const double w = z[i] / ((BentReading(z[i]) - a) * (BentReading(z[i]) - b));
        c[0] += w * a * b, c[1] -= w * (a + b), c[2] += w;
    }
    cal.APS_Delta_C0 = static_cast<float>(c[0]);
    cal.APS_Delta_C1 = static_cast<float>(c[1]);
    cal.APS_Delta_C2 = static_cast<float>(c[2]);
    const double span = BentReading(kTopStop) - BentReading(0);
    cal.APS_Lin_C1 = static_cast<float>(kTopStop / span);
    cal.APS_Lin_C0 = static_cast<float>(-BentReading(0) * kTopStop / span);
    cal.aps_topEndStop_zPos = static_cast<float>(kTopStop);
    cal.endstop_Code2 = static_cast<uint16_t>(std::lround(BentReading(kTopStop)));
    cal.endstop_Temp2 = 25.0f;
}

// With hybrid feedback the loop is fed the sensor model's height, so a step settles on the
// target; without, the linear model's, and the lens settles where that reads the target.
TEST_F(ApsLoop, HybridFeedbackSettlesAStepOnTheSensorModelsHeight) {
    constexpr double kTarget = 135;
    sApsCalData cal = aps_rig::LoopCalibration(kApsControllerV7xMTM);
    BentCalibration(cal);
    // Where the linear model reads the target.
    double low = 0, high = kTopStop;
    for (int k = 0; k < 60; k++) {
        const double z = (low + high) / 2;
        (cal.APS_Lin_C0 + cal.APS_Lin_C1 * BentReading(z) < kTarget ? low : high) = z;
    }
    const double linearRest = low;
    for (const bool hybrid : {false, true}) {
        SCOPED_TRACE(hybrid);
        Build(
            BentAxis(), kApsControllerV7xMTM, false,
            [hybrid](sApsCalData& cal) {
                BentCalibration(cal);
                cal.apsCtrlFlag5 = hybrid;
            },
            BentSensor());
        ASSERT_TRUE(m_af->ApsLinearModelGet().tableValid);
        m_drv->Start(false);
        m_drv->ApsModeSet(kApsModeClosedLoop);
        for (int k = 0; k < 200; k++)
            Tick();
        const double start = chip().Height();
        m_drv->ApsPositionSet(static_cast<int32_t>(kTarget * 256));
        std::vector<double> response;
        for (int k = 0; k < 150; k++) {
            Tick();
            response.push_back(chip().Height());
        }
        std::printf("hybrid %d: from %.2f um, after 10 ticks %.2f um, at rest %.2f um\n", hybrid,
                    start, response[9], response.back());
        EXPECT_NEAR(response.back(), hybrid ? kTarget : linearRest, 1.0);

        // Readings beyond the stops' (-1000 and 946) follow the sensor model's tangent there;
        // between them its height; without hybrid feedback, the linear model throughout.
        const auto& table = m_af->ApsLinearModelGet();
        for (const short reading : {-1020, 0, 990}) {
            m_af->SetAPSRaw(static_cast<short>(2 * reading), 0, 25.0f);
            int z = 0;
            m_af->APSDeltaGetPosition(&z, 0, 0, 0, false, true);
            CAutoFocusApsMetaDataSample sample{};
            m_af->APSInternalDataGet(&sample);
            const double t = sample.words[9] / 256.0;  // the corrected reading
            double expected = cal.APS_Lin_C0 + t * cal.APS_Lin_C1;
            if (hybrid && t < table.bottomSensor)
                expected = table.bottomC0 + t * table.bottomC1;
            else if (hybrid && t > table.topSensor)
                expected = table.topC0 + t * table.topC1;
            else if (hybrid)
                expected = z / 256.0;
            EXPECT_NEAR(m_af->APSGetLastZFeedbackValue() / 256.0, expected, 0.01) << reading;
        }
        m_drv.reset();
        m_driver.reset();  // before the next rig's bus
    }
    EXPECT_GT(linearRest - kTarget, 2.0) << "the two feedbacks are told apart";
}

// With gain scheduling a move of more than 10 um sets the on-chip loop's gain by the target's
// height: the set gain times C0g + C1g z, within 5 %, as one write from register 0x47.
TEST_F(ApsLoop, GainSchedulingSetsTheOnChipLoopsGainByTheTargetsHeight) {
    for (const bool scheduling : {false, true}) {
        SCOPED_TRACE(scheduling);
        sApsCalData cal = aps_rig::LoopCalibration(kApsControllerV7xMTM);
        BentCalibration(cal);
        Build(
            BentAxis(), kApsControllerV7xMTM, false,
            [scheduling](sApsCalData& c) {
                BentCalibration(c);
                c.apsCtrlFlag4 = scheduling;
            },
            BentSensor());
        m_drv->Start(false);
        m_drv->ApsModeSet(kApsModeClosedLoop);
        for (int k = 0; k < 100; k++)
            Tick();
        m_af->ApsInnerLoopGainSet(6.0f);
        const double l0 = cal.APS_Lin_C0, l1 = cal.APS_Lin_C1;
        const double c0 = cal.APS_Delta_C1 / l1 - 2 * cal.APS_Delta_C2 * l0 / (l1 * l1);
        const double c1 = 2 * cal.APS_Delta_C2 / (l1 * l1);
        struct Move {
            double um;
            bool rescheduled;
        };
        // 60 um from about 85; 65 um, by 5 um, which is too small a move; 160 um.
        const Move kMoves[] = {{60, true}, {65, false}, {160, true}};
        double expected = 6.0;
        for (const Move& m : kMoves) {
            m_drv->ApsPositionSet(static_cast<int32_t>(m.um * 256));
            for (int k = 0; k < 60; k++)
                Tick();
            if (scheduling && m.rescheduled) {
                const double z = static_cast<float>(static_cast<int32_t>(m.um * 256)) / 256.0;
                expected = 6.0 * std::clamp(c0 + c1 * z, 0.95, 1.05);
            }
            const uint32_t g = static_cast<uint32_t>(expected * 16384) & 0x7FFFF;
            EXPECT_EQ(chip().Register(0x47), (g >> 3) & 0xFFFF) << m.um;
        }
        if (scheduling)
            EXPECT_GT(std::fabs(expected - 6.0), 0.05) << "the schedule moves the gain";
        m_drv.reset();
        m_driver.reset();  // before the next rig's bus
    }
}

TEST_F(ApsLoop, TheInnerLoopClosesAfterSettlingAndAFailedActionStillMoves) {
    Build(DesignAxis(), kApsControllerV7xMTM, true);
    void* fsm = m_drv->ApsInnerLoopFsm();
    ASSERT_NE(fsm, nullptr);
    m_drv->ApsModeSet(kApsModeClosedLoop);
    m_drv->ApsInnerLoopSet(true);
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(fsm), CLensCtrlDrv::kIlStoppedWanted);
    m_drv->Start(false);
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(fsm), CLensCtrlDrv::kIlSettling);
    EXPECT_EQ(chip().Written(0x55), 0x0027);
    for (int k = 0; k < 60; k++)
        Tick();
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(fsm), CLensCtrlDrv::kIlClosed);
    EXPECT_TRUE(chip().FocusLoopClosed());
    m_drv->ApsInnerLoopSet(false);
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(fsm), CLensCtrlDrv::kIlOpen);
    EXPECT_FALSE(chip().FocusLoopClosed());

    chip().Nack(true);
    m_drv->ApsInnerLoopSet(true);
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(fsm), CLensCtrlDrv::kIlSettling)
        << "a failed enable takes the transition";
    chip().Nack(false);
}

}  // namespace
