// The lens control driver's frame: its kind, the reads a tick asks for, and the open-loop move.

#include "camera/lens/control/CLensCtrlDrv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"

namespace {

class Focus : public COisDevice {
public:
    Focus(bool aps, bool gcol) : COisDevice("Focus", nullptr, nullptr, 0x1'0042) {
        m_apsAvailable = aps;
        m_gcolAvailable = gcol;
    }
    int MoveToPosition(uint16_t position) override {
        moves.push_back({position, 0, false});
        return 0;
    }
    void MoveToPosition(uint16_t position, uint16_t second) override {
        moves.push_back({position, second, true});
    }
    void APSTriggerPositionRead() override { apsReads++; }
    void APSGetRawActuatorValue(short* raw) override { *raw = 561; }
    float GetLensTemperture() override { return 25.0f; }
    void OisMoveToPosition(int, int, int*, int*) override {}
    void OisPositionConstrained(int&, int&) override {}
    void OisSetRawActuatorValue(short, short) override {}
    void OisStandby() override {}
    int OisTriggerPositionRead() override {
        oisReads++;
        return 0;
    }
    void OisGetPosition(int* x, int* y, bool) override { *x = 300, *y = -200; }
    void OisGetLastDriveValue(int*, int*) override {}
    void OisGetRawActuatorValue(short* x, short* y) override { *x = 10, *y = 20; }
    void OisGetRawSensorMeasurement(short*, short*, bool, short*, short*) override {}
    bool OisGetActuatorIsSaturated() override { return false; }
    uint16_t OisGetMeanTorvexCurrent() override { return 0; }
    void OisTemperatureGet(uint16_t*) override {}
    void OisCalibrationDataGet(sOisCalData*) override {}
    void OisCalibrationDataSet(const sOisCalData*) override {}
    void OisHardStopPositionsGet(int*, int*, int*, int*, bool, bool) override {}
    int GetThermalShutdownStatus(sAFTSDDetectionVar*) override { return shutdown; }
    int ControlRegSet() override {
        restarts++;
        return 0;
    }

    struct Move {
        uint16_t position, second;
        bool two;
        bool operator==(const Move&) const = default;
    };
    std::vector<Move> moves;
    int apsReads = 0;
    int oisReads = 0;
    int shutdown = 0;
    int restarts = 0;
};

TEST(LensCtrlDrvKind, FollowsWhatTheActuatorsCanDo) {
    constexpr struct {
        bool withOis, aps, gcol;
        CLensCtrlDrv::eKind kind;
    } kCases[] = {
        {true, true, false, CLensCtrlDrv::kKindApsOis},  // one combined read a tick
        {true, false, false, CLensCtrlDrv::kKindOisOnly},
        {true, false, true, CLensCtrlDrv::kKindGcol},
        {false, true, false, CLensCtrlDrv::kKindAps},
        {false, true, true, CLensCtrlDrv::kKindAps},  // the sensor wins over the open loop
        {false, false, true, CLensCtrlDrv::kKindGcol},
        {false, false, false, CLensCtrlDrv::kKindPlain},
    };
    for (const auto& c : kCases) {
        Focus af(c.aps, c.gcol);
        EXPECT_EQ(CLensCtrlDrv::KindOf(&af, c.withOis ? &af : nullptr), c.kind)
            << c.withOis << c.aps << c.gcol;
    }
}

// A module memory without the position sensor's calibration switches the sensor off: the driver
// then holds what one built for the switched-off actuator does, on every later start.
class LensCtrlDrvLife : public kfx::testing::FrameworkTest {};

TEST_F(LensCtrlDrvLife, AnUncalibratedPositionSensorLeavesNothingBehind) {
    for (const bool withOis : {false, true}) {
        SCOPED_TRACE(withOis);
        Focus af(true, true);
        af.ApsInnerLoopAvailableSet(true);
        const size_t before = Levels().heapBlocks;
        auto* first = new CLensCtrlDrv("LensDrv0", nullptr, &af, withOis ? &af : nullptr, nullptr,
                                       nullptr, {}, 0, 1000, nullptr);
        ASSERT_NE(first, nullptr);
        const size_t held = Levels().heapBlocks - before;
        ASSERT_FALSE(af.ApsAvailable());
        EXPECT_EQ(first->ApsInnerLoopFsm(), nullptr);
        delete first;
        auto* second = new CLensCtrlDrv("LensDrv0", nullptr, &af, withOis ? &af : nullptr, nullptr,
                                        nullptr, {}, 0, 1000, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(Levels().heapBlocks - before, held);
        delete second;
    }
}

// A position read that never completes is asked again on the next two ticks, then not until the
// frame-valid interrupt clears the miss count; more than three misses in a frame are logged.
TEST(LensCtrlDrvTick, APendingReadIsRetriedTwiceAFrame) {
    Focus af(true, false);
    CLensCtrlDrv drv("LensDrv0", nullptr, &af, nullptr, nullptr, nullptr, {}, 0, 1000, nullptr);
    ASSERT_EQ(drv.Kind(), CLensCtrlDrv::kKindAps);
    drv.TimerEvent(nullptr, 0);
    EXPECT_EQ(af.apsReads, 0) << "no read while the position loop is off";
    drv.ApsRunModeSet(kApsModeClosedLoop);
    for (int tick = 0; tick < 6; tick++)
        drv.TimerEvent(nullptr, 0);
    EXPECT_EQ(af.apsReads, 3);
    EXPECT_EQ(drv.ApsReadState(), CLensCtrlDrv::kReadRequested);
    drv.ProcessFVSync();
    drv.TimerEvent(nullptr, 0);
    EXPECT_EQ(af.apsReads, 4);

    // The capture's data close the frame again: the misses since frame-valid stand and the host's
    // record is told of them; the next frame starts counting afresh.
    for (int tick = 0; tick < 4; tick++)
        drv.TimerEvent(nullptr, 0);
    EXPECT_EQ(drv.ApsMissCount(), 5);
    std::vector<uint8_t> host(sizeof(sCIspMetaDataShared), 0);
    drv.DbgLevelSet(10);
    for (const bool nextFrame : {false, true}) {
        kfx::testing::LoggedLines logged;
        if (nextFrame)
            drv.ProcessRVSync();
        drv.ProcessFVSync();
        ASSERT_EQ(drv.UpdateHostMetaData(host.data(), host.size(), 0), 0);
        EXPECT_EQ(logged.Text().find("Too many APS sensor read misses(5)") != std::string::npos,
                  !nextFrame)
            << logged.Text();
    }
    EXPECT_EQ(drv.ApsMissCount(), 0);
}

TEST(LensCtrlDrvTick, TheStabiliserIsReadOnlyWhileItRuns) {
    Focus af(false, false);
    CLensCtrlDrv drv("LensDrv1", nullptr, &af, &af, nullptr, nullptr, {}, 1, 1000, nullptr);
    ASSERT_EQ(drv.Kind(), CLensCtrlDrv::kKindOisOnly);
    drv.TimerEvent(nullptr, 0);
    EXPECT_EQ(af.oisReads, 0) << "mode 4 is off";
    // A completed read with the stabiliser off and the position loop off is ignored.
    drv.I2CEvent(nullptr, 0);
    EXPECT_EQ(drv.OisPosition()[0], 0);
    EXPECT_EQ(drv.OisPosition()[1], 0);
}

// A module whose sensors all read zero while its actuator reports a shutdown is handled once a
// start, after the first step has armed the detector; a forced one is handled every time.
TEST(LensCtrlDrvTsd, AThermalShutdownForcesTheBackupModesOnce) {
    Focus af(false, false);
    CLensCtrlDrv drv("LensDrv0", nullptr, &af, &af, nullptr, nullptr, {}, 0, 1000, nullptr);
    af.shutdown = 1;
    drv.I2CEventApsOis(nullptr, 0);
    EXPECT_EQ(drv.TsdCount(), 0u) << "the first step only arms the detector";
    drv.I2CEventApsOis(nullptr, 0);
    EXPECT_EQ(drv.TsdCount(), 1u);
    EXPECT_NE(drv.ApsStatus() & CLensCtrlDrv::kApsStatusThermalShutdown, 0u);
    EXPECT_TRUE(drv.OisInnerLoopForcedOpen());
    EXPECT_EQ(drv.SafeModeWord(), 1u);
    EXPECT_EQ(af.restarts, 1) << "the actuator is set up again";
    drv.I2CEventApsOis(nullptr, 0);
    EXPECT_EQ(drv.TsdCount(), 1u) << "not asked again until the next start";
    drv.SpecialFn(0, 0, 0, 0);
    drv.I2CEventApsOis(nullptr, 0);
    EXPECT_EQ(drv.TsdCount(), 2u);
    EXPECT_FALSE(drv.TsdForce());
}

// A healthy actuator, or one whose hall sensors still read, is not in shutdown.
TEST(LensCtrlDrvTsd, AHealthyLensIsNotShutDown) {
    Focus af(false, false);
    CLensCtrlDrv drv("LensDrv0", nullptr, &af, &af, nullptr, nullptr, {}, 0, 1000, nullptr);
    for (int k = 0; k < 3; k++)
        drv.I2CEventApsOis(nullptr, 0);
    EXPECT_EQ(drv.TsdCount(), 0u);
    EXPECT_EQ(af.restarts, 0);
}

TEST(LensCtrlDrvMove, TheOpenLoopMoveReachesTheActuatorAndKeepsItsRawValue) {
    Focus af(false, false);
    CLensCtrlDrv drv("LensDrv0", nullptr, &af, nullptr, nullptr, nullptr, {}, 0, 1000, nullptr);
    EXPECT_EQ(drv.MoveToPosition({128, 0, false}), 0);
    EXPECT_EQ(drv.MoveToPosition({250, 7, true}), 0);
    const std::vector<Focus::Move> expected = {{128, 0, false}, {250, 7, true}};
    EXPECT_EQ(af.moves, expected);
    EXPECT_EQ(drv.HostRawActuator(), 561);
    // The closed-loop modes move through the position loop, not the actuator's logical move.
    drv.ApsRunModeSet(kApsModeClosedLoop);
    EXPECT_EQ(drv.MoveToPosition({10, 0, false}), 0);
    EXPECT_EQ(af.moves.size(), 2u);
}

TEST(LensCtrlDrvQueries, SpecialFunctionsTemperatureAndDrives) {
    Focus af(false, false);
    CLensCtrlDrv drv("LensDrv0", nullptr, &af, &af, nullptr, nullptr, {}, 0, 1000, nullptr);
    int32_t t = 0;
    EXPECT_EQ(drv.LensTemperatureGet(&t), 0);
    EXPECT_EQ(t, 2500) << "hundredths of a degree";

    drv.SpecialFn(1, 0, 0, 2);
    EXPECT_EQ(drv.EsdRecovery(), 0) << "only 0 and 1 are modes";
    drv.SpecialFn(1, 1, 0, 1);
    EXPECT_EQ(drv.EsdRecovery(), 0) << "a and b must be 0";
    drv.SpecialFn(1, 0, 0, 1);
    EXPECT_EQ(drv.EsdRecovery(), 1);
    drv.SpecialFn(2, 0, 0, 1);
    EXPECT_EQ(drv.DynamicEsBuffer(), 1);
    drv.SpecialFn(0, 0, 0, 0);
    EXPECT_TRUE(drv.TsdForce());

    // The combined read keeps the coil drives that the supply's model packs, and the position it
    // read (a forced shutdown would park the stabiliser: this driver has none pending).
    CLensCtrlDrv healthy("LensDrv1", nullptr, &af, &af, nullptr, nullptr, {}, 0, 1000, nullptr);
    healthy.ApsRunModeSet(kApsModeClosedLoop);
    healthy.I2CEvent(nullptr, 0);
    EXPECT_EQ(healthy.getCurret(), 10u | 20u << 16);
    EXPECT_EQ(healthy.OisPosition()[0], 300);
    EXPECT_EQ(healthy.OisPosition()[1], -200);
    EXPECT_EQ(CLensCtrlDrv::InnerLoopState(nullptr), 0x7FFFFFFFu);
}

}  // namespace
