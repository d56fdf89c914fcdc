// The end-stop sweep's edges on a stabiliser whose lens stops dead at a set travel: the turning
// point of a drive that saturates at once, and the 100 um limit of the report's flag.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "camera/abi/tvx_endstop_calibration.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

// The lens follows its target up to the stops; beyond a stop the coil drive saturates.
class StopBox final : public COisDevice {
public:
    StopBox() : COisDevice("Ois", nullptr, nullptr, 0x1'0042) {}
    int MoveToPosition(uint16_t) override { return 0; }
    void APSTriggerPositionRead() override {}
    void APSGetRawActuatorValue(short* raw) override { *raw = 0; }
    float GetLensTemperture() override { return 25.0f; }
    void OisMoveToPosition(int x, int y, int*, int*) override {
        target = {x, y};
        targets.push_back(target);
    }
    void OisPositionConstrained(int&, int&) override {}
    void OisSetRawActuatorValue(short x, short y) override { target = {x, y}; }
    void OisStandby() override {}
    int OisTriggerPositionRead() override { return 0; }
    void OisGetPosition(int* x, int* y, bool) override {
        *x = std::clamp(target.first, -stop, stop);
        *y = std::clamp(target.second, -stop, stop);
    }
    void OisGetLastDriveValue(int*, int*) override {}
    void OisGetRawActuatorValue(short* x, short* y) override {
        *x = std::abs(target.first) > stop ? 2000 : 0;
        *y = std::abs(target.second) > stop ? 2000 : 0;
    }
    void OisGetRawSensorMeasurement(short*, short*, bool, short*, short*) override {}
    bool OisGetActuatorIsSaturated() override { return false; }
    uint16_t OisGetMeanTorvexCurrent() override { return 0; }
    void OisTemperatureGet(uint16_t*) override {}
    void OisCalibrationDataGet(sOisCalData* cal) override {
        cal->hardStopPX = cal->hardStopPY = calibrated;
        cal->hardStopNX = cal->hardStopNY = -calibrated;
    }
    void OisCalibrationDataSet(const sOisCalData*) override {}
    void OisHardStopPositionsGet(int*, int*, int*, int*, bool, bool) override {}
    int stop = 30000;
    int calibrated = 30000;
    std::pair<int, int> target{0, 0};
    std::vector<std::pair<int, int>> targets;
};

class Quiet final : public kfx::testing::RegisterSpace {
public:
    uint32_t Read(uint64_t) override { return 0; }
    void Write(uint64_t, uint32_t) override {}
};

class OisEndStopSweep : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        SetRegisters(&m_quiet);
    }
    Quiet m_quiet;
};

TEST_F(OisEndStopSweep, ADriveSaturatingAtOnceTurnsAtZero) {
    StopBox box;
    box.stop = -1;  // any target saturates
    CLensCtrlDrv drv("LensDrv0", nullptr, &box, &box, nullptr, nullptr, {}, 0, 1000, nullptr);
    box.ApsAvailableSet(true);  // without calibration the driver took it away
    sLCTvxEndStopCalibration r{};
    ASSERT_EQ(drv.TvxEndStopCalibration(&r), 0);
    ASSERT_GE(box.targets.size(), 2u);
    EXPECT_EQ(box.targets[0], std::make_pair(0, 0));
    EXPECT_EQ(box.targets[1], std::make_pair(-2560, 0)) << "the way back starts 10 um below";
}

// Measured 30000 against a calibration 25600 further out: exactly 100 um sets no flag, one unit
// more does.
TEST_F(OisEndStopSweep, TheFlagIsForMoreThan100um) {
    for (const auto& [calibrated, flags] : {std::pair{55600, 0u}, std::pair{55601, 0x8u}}) {
        StopBox box;
        box.calibrated = calibrated;
        CLensCtrlDrv drv("LensDrv0", nullptr, &box, &box, nullptr, nullptr, {}, 0, 1000, nullptr);
        box.ApsAvailableSet(true);
        sLCTvxEndStopCalibration r{};
        ASSERT_EQ(drv.TvxEndStopCalibration(&r), 0);
        EXPECT_EQ(r.measured[0], 30000);
        EXPECT_EQ(r.measured[3], -30000);
        EXPECT_EQ(r.difference[0], calibrated - 30000);
        EXPECT_EQ(r.flags, flags) << calibrated;
    }
}

}  // namespace
