// The synthetic module's position-sensor record, written as a module memory stores it, reads back
// through the memory parser as the calibration that matches the chip model and the lens plant.

#include <gtest/gtest.h>

#include "camera/drivers/NVMParser/ApsCommonCal.h"
#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/records/sApsCalData.h"
#include "sim/devices/camera/actuator/data/ad5844_module_calibration.h"
#include "sim/devices/camera/calibration/calibration_image.h"

namespace {

// Both generations' layouts: each item at its own offset.
class ApsModuleRecord : public testing::TestWithParam<uint8_t> {};

TEST_P(ApsModuleRecord, ReadsBackAsThePlantsCalibration) {
    const uint8_t generation = GetParam();
    sim::calibration::ApsCommonCal written = sim::camera::Ad5844ModuleApsRecord();
    // The same generation number picks the layout for writing here and for parsing below. If the
    // two differed, the parser would look for items at the other layout's offsets.
    written.generation = generation;
    const std::vector<uint8_t> record = sim::calibration::ApsCommonCalRecord(written);
    const sApsCalData want = sim::camera::Ad5844ModuleApsCalibration();
    const sApsModuleBuild build{want.cameraModule, 0, 0, 0, 0, 0};
    // Zeroed first, so a field the parser leaves unset reads as 0 and fails wherever the expected
    // value lies further from 0 than its tolerance.
    sApsCalData got{};
    // An assertion, since the comparisons below mean nothing after a failed parse. The second
    // block is empty: the record alone has to supply the calibration.
    ASSERT_EQ(GetApsCommonCal(CalibrationBlock{record}, CalibrationBlock{}, generation, build,
                              nullptr, &got),
              kCalOk);
    // The length depends on the generation and the record's first byte; bytes beyond it are
    // allowed, a shorter record is not.
    EXPECT_GE(record.size(), ApsCommonCalLength(generation, record[0]));
    EXPECT_EQ(got.cameraModule, want.cameraModule);
    EXPECT_EQ(got.apsCalFlags, want.apsCalFlags);
    EXPECT_EQ(got.endstop_MI_Delta, want.endstop_MI_Delta);
    // Halves keep 11 significant bits, F24 values 17.
    const struct {
        const char* name;
        // Tolerances are absolute, so each must cover the rounding at its value's size. A half
        // between 256 and 512 moves in steps of 0.25, so rounding to nearest costs up to 0.125,
        // which a tolerance of 0.2 admits and 0.02 would not.
        float got, want, tolerance;
    } kFields[] = {
        {"APS_Delta_C0", got.APS_Delta_C0, want.APS_Delta_C0, 1e-3f},
        {"APS_Delta_C1", got.APS_Delta_C1, want.APS_Delta_C1, 1e-6f},
        {"APS_Lin_C0", got.APS_Lin_C0, want.APS_Lin_C0, 1e-3f},
        {"APS_Lin_C1", got.APS_Lin_C1, want.APS_Lin_C1, 1e-6f},
        {"beta_Delta", got.beta_Delta, want.beta_Delta, 1e-5f},
        {"ApsInitialTemp_Delta", got.ApsInitialTemp_Delta, want.ApsInitialTemp_Delta, 0.02f},
        {"endstop_APS_Delta_temp", got.endstop_APS_Delta_temp, want.endstop_APS_Delta_temp, 0.02f},
        {"aps_bottomEndStop_zPos", got.aps_bottomEndStop_zPos, want.aps_bottomEndStop_zPos, 0.2f},
        {"aps_topEndStop_zPos", got.aps_topEndStop_zPos, want.aps_topEndStop_zPos, 0.2f},
        {"aps_vcm_c0_mAum", got.aps_vcm_c0_mAum, want.aps_vcm_c0_mAum, 1e-3f},
        {"aps_vcm_c1_mAum", got.aps_vcm_c1_mAum, want.aps_vcm_c1_mAum, 1e-5f},
        {"aps_vcm_c0_ummA", got.aps_vcm_c0_ummA, want.aps_vcm_c0_ummA, 1e-3f},
        {"aps_vcm_c1_ummA", got.aps_vcm_c1_ummA, want.aps_vcm_c1_ummA, 1e-5f},
        {"vcmSensitivity", got.vcmSensitivity, want.vcmSensitivity, 1e-5f},
        {"vcmSensitivity_mAum", got.vcmSensitivity_mAum, want.vcmSensitivity_mAum, 1e-5f},
        {"afResFreq", got.afResFreq, want.afResFreq, 0.05f},
    };
    // Expectations let the loop go on after a mismatch, so one run names every field that is off;
    // a NaN fails too.
    for (const auto& f : kFields)
        EXPECT_NEAR(f.got, f.want, f.tolerance) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Generations, ApsModuleRecord, testing::Values(1, 2));

}  // namespace
