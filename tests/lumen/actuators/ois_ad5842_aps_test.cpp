// The AD5842's focus position model against its register file and fast port: the two height
// models from the W and E readings with their temperature and stabiliser corrections, the tables'
// ends, the focus offset and the optics, the drive coupling folded into the interaction terms, and
// the open-loop moves from heights into focus codes.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>

#include "camera/actuators/ois/CAutoFocusAD584x.h"
#include "camera/records/CAutoFocusApsMetaDataSample.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/actuator/focus_actuator.h"
#include "sim/devices/camera/actuator/ois_hall_port.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

// A module whose Delta model is linear: 100 um at a zero half difference, 0.1 um a count, at its
// reference temperature of 30 degrees. Its neutral point reads 0 (100 um).
sApsCalData LinearDeltaModule() {
    sApsCalData c{};
    c.cameraModule = 0x19;
    c.cameraBuild = 0x20;  // the averaged focus offset
    c.APS_Delta_C0 = 100;
    c.APS_Delta_C1 = 0.1f;
    c.ApsInitialTemp_Delta = 30;
    c.vcmSensitivity = 1.0f;  // um/mA: 8.9 codes a micrometre
    c.aps_EFL = 4 * 65536;
    c.aps_EFL_Model_T = 30;
    c.vcmAuxValue = std::bit_cast<uint32_t>(30.0f);
    for (int k = 0; k < 5; ++k) {
        c.chartDistance[k] = 1000;
        c.zEstimate[k] = 4000;
    }
    return c;
}

class Ad5842Aps : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_registers = std::make_unique<sim::camera::FocusActuator>(sim::camera::kAd5842Profile);
        m_port = std::make_unique<sim::camera::OisHallPort>();
        m_bus->Attach(0x1C, *m_registers);
        m_bus->Attach(0x1D, *m_port);
        m_chip.reset(static_cast<CAutoFocusAD5842*>(
            CAutoFocusAD5842::IsAttached(m_bus.get(), "CH0Focus", nullptr, nullptr, 0)));
        ASSERT_NE(m_chip, nullptr);
        m_chip->Standby(false);
    }
    void TearDown() override {
        m_chip.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    int Delta(short w, short e, float temperature, int x = 0, int y = 0) {
        m_chip->SetAPSRaw(w, e, temperature);
        int z = 0;
        m_chip->APSDeltaGetPosition(&z, x, y, 0, false, false);
        return z;
    }
    uint32_t Reg06() const { return m_registers->Register(0x06); }
    int32_t Sample(int word) const {
        CAutoFocusApsMetaDataSample s{};
        m_chip->APSInternalDataGet(&s);
        return s.words[word];
    }

    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<sim::camera::FocusActuator> m_registers;
    std::unique_ptr<sim::camera::OisHallPort> m_port;
    std::unique_ptr<CAutoFocusAD5842> m_chip;
};

TEST_F(Ad5842Aps, TheChipOffersTheClosedLoopFromConstruction) {
    EXPECT_TRUE(m_chip->ApsAvailable());
    EXPECT_TRUE(m_chip->GcolAvailable());
    EXPECT_EQ(m_chip->LinearTopGet(), 56320);
    EXPECT_EQ(m_chip->LinearBottomGet(), 5120);
}

TEST_F(Ad5842Aps, DeltaHeightFollowsTheHalfDifferenceAndItsTemperatureTerms) {
    sApsCalData c = LinearDeltaModule();
    c.beta_Delta = 2;  // counts a degree
    c.rho_Delta = 0.2f;
    c.APS_Delta_A1 = 0.01f;
    m_chip->APSCalibrationDataSet(&c);
    EXPECT_EQ(m_chip->NeutralPositionGet(), 100 * 256);

    // At the reference temperature: 100 + 0.1 x 400 = 140 um.
    EXPECT_EQ(Delta(400, -400, 30), 140 * 256);
    // Five degrees warmer: the half difference loses 10 counts (139 um), then 5 x 0.2 x 1.39
    // more through the sensitivity term: 138.861 um.
    EXPECT_NEAR(Delta(400, -400, 35), 138.861 * 256, 1.0);

    // The same reading through the chip's frame.
    m_port->ApsSet(400, -400);
    m_chip->LensTemperatureSet(30);
    int z = 0;
    m_chip->APSDeltaGetPosition(&z, 0, 0, 0, true, false);
    EXPECT_EQ(z, 140 * 256);
}

TEST_F(Ad5842Aps, MacroInteractionCountsOnlyWhenTheCalibrationAsks) {
    sApsCalData c = LinearDeltaModule();
    c.ois_inter[kApsGroupWide].c[1] = 0.5f;    // counts per um of shift, at neutral (100 um)
    c.ois_inter[kApsGroupWide].c_M[0] = 500;   // the macro height: 150 um
    c.ois_inter[kApsGroupWide].c_M[1] = 5.0f;  // and its coefficient
    for (const bool interpolate : {false, true}) {
        SCOPED_TRACE(interpolate);
        c.apsCalibrationOption = interpolate ? 1 << 2 : 0;
        m_chip->APSCalibrationDataSet(&c);
        Delta(500, -500, 30);  // the lens at the macro height
        // A 10 um shift: 5 counts of interaction at neutral, 50 at the macro height.
        Delta(500, -500, 30, 10 * 256, 0);
        EXPECT_EQ(Sample(0), (interpolate ? 50 : 5) * 256);
    }
}

TEST_F(Ad5842Aps, ElementHeightsAverageAndATableIsExtendedBeyondItsEnds) {
    sApsCalData c = LinearDeltaModule();
    // West: h = s + 50 um (2^-14 C1, 2^-6 C0); east: h = s^2 / 2^20 (2^-24 C2).
    c.west.C[1] = 16384;
    c.west.C[0] = 50 * 64;
    c.east.C[2] = 16;
    c.west.ApsInitialTemp = c.east.ApsInitialTemp = 30 * 256;
    m_chip->APSCalibrationDataSet(&c);
    m_chip->SetAPSRaw(100, 1024, 30);
    int z = 0;
    m_chip->APSGetPosition(&z, 0, 0, 0, false);
    // The east reading falls between the points 1022 and 1032, where the segment's line lies
    // within 1/256 um of the curve.
    const double east = 1024.0 * 1024.0 / 1048576.0;
    EXPECT_NEAR(z, (150.0 + east) * 0.5 * 256, 1.5);

    // A reference word that lifts the east reading past the table's last point (2052): the last
    // segment's line, not the polynomial.
    c.east.chi = 1;
    c.east.reference = 53 * 256;  // enters as -53 counts x chi
    m_chip->APSCalibrationDataSet(&c);
    m_chip->SetAPSRaw(100, 2047, 30);
    m_chip->APSGetPosition(&z, 0, 0, 0, false);
    const auto y = [](double x) { return x * x / 1048576.0; };
    const double line = y(2042) + (y(2052) - y(2042)) * (2100.0 - 2042) / 10;
    EXPECT_NEAR(z, (150.0 + line) * 0.5 * 256, 1.5);
    EXPECT_GT(std::abs(line - y(2100)), 0.001) << "the fixture tells the line from the curve";
}

TEST_F(Ad5842Aps, FocusOffsetAndOptics) {
    sApsCalData c = LinearDeltaModule();
    m_chip->APSCalibrationDataSet(&c);
    // The averaged method: 1000 x 1/(1/4 - 1/1000) mm less the measured 4000 um, on five charts.
    const double offset = 256 * (1000.0 / (0.25 - 0.001) - 4000);
    EXPECT_NEAR(m_chip->FocusOffsetGet(), offset, 1);
    EXPECT_EQ(m_chip->PflOffsetGet(), m_chip->FocusOffsetGet());
    EXPECT_EQ(m_chip->APSGetOpticalFocusPosition(0),
              static_cast<int>(static_cast<int64_t>(m_chip->PflOffsetGet()) * 256 * 0.001));
    EXPECT_EQ(m_chip->GetNominalEFL(), 262144) << "4.0 mm without a Delta focal length";
    // A height at the focal length is an object at infinity: the largest distance.
    m_chip->LensTemperatureSet(30);
    EXPECT_EQ(m_chip->ApsGetEFL(), 4 * 65536);
    EXPECT_EQ(m_chip->APSGetObjectDistance(4 * 65536), std::numeric_limits<int32_t>::max());
    m_chip->Info();  // the calibration's report prints every field it names
}

TEST_F(Ad5842Aps, TheStabilisersDriveCouplingFoldsIntoThePositionTerms) {
    sApsCalData c = LinearDeltaModule();
    c.westNeutral.ois_inter_c[1] = 100;
    c.westNeutral.ois_inter_c[3] = 200;
    c.westNeutral.B1_emCoupling = 10000;  // 0.30518 after 2^-15
    c.westNeutral.B2_emCoupling = 5000;   // 0.15259
    sOisCalData ois{};
    ois.calFudgeFactor = 1;
    ois.micronsToB[0] = ois.micronsToB[1] = 2600;  // 10.15625 counts a um
    ois.radiansFromXtoB[0] = 0;                    // x drives x
    ois.radiansFromXtoB[1] = std::numbers::pi_v<float> / 2;
    ois.focusActuatorID = 2 << 5;
    for (const uint8_t option : {0, 1}) {
        SCOPED_TRACE(int{option});
        c.apsCalibrationOption = option;
        m_chip->APSCalibrationDataSet(&c);
        m_chip->OisCalibrationDataSet(&ois);
        sApsCalData now{};
        m_chip->APSCalibrationDataGet(&now);
        // c1 += 256 x (-0.30518 x 10.15625) = -793.46, c3 += 256 x (-0.15259 x 10.15625) =
        // -396.73, each truncated; bit 0 keeps them as measured.
        EXPECT_EQ(now.westNeutral.ois_inter_c[1], option != 0 ? 100 : 100 - 793);
        EXPECT_EQ(now.westNeutral.ois_inter_c[3], option != 0 ? 200 : 200 - 396);
    }
}

TEST_F(Ad5842Aps, OpenLoopMovesTurnHeightsIntoCodesAndRetryARefusedOne) {
    sApsCalData c = LinearDeltaModule();
    m_chip->APSCalibrationDataSet(&c);
    // Without a gravity reading the lens hangs face down: twice the 43 um sag below neutral.
    const int sagged = 100 * 256 + 2 * 11008;
    int achieved = -1;
    m_chip->ApsSetRawActuatorValue(5);
    m_registers->ClearWrites();
    m_chip->APSMoveToPositionOL(sagged, &achieved);
    EXPECT_EQ(Reg06(), 2u << 11) << "code 0";
    EXPECT_EQ(achieved, 0);
    m_registers->ClearWrites();
    m_chip->APSMoveToPositionOL(sagged, &achieved);
    EXPECT_TRUE(m_registers->writes().empty()) << "a repeated target sends nothing";

    // 10 um up is 89 codes, which hold 89 x 256 / 8.9 = 2560.
    m_registers->SetNack(true);
    m_chip->APSMoveToPositionOL(sagged + 2560, &achieved);
    m_registers->SetNack(false);
    m_registers->ClearWrites();
    m_chip->APSMoveToPositionOL(sagged + 2560, &achieved);
    ASSERT_FALSE(m_registers->writes().empty()) << "the refused code is sent again";
    EXPECT_EQ(Reg06(), (2u << 11) | 89u);
    EXPECT_EQ(achieved, 2560);
    // A relative move sends its code every time.
    m_registers->ClearWrites();
    m_chip->APSMoveToPosition(2560, &achieved);
    m_chip->APSMoveToPosition(2560, &achieved);
    EXPECT_EQ(m_registers->writes().size(), 2u);
}

}  // namespace
