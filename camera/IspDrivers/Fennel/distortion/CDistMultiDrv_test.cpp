/*
 * Checks the routing between cameras, pairs and lenses on real pair drivers. Each test starts with
 * a fresh CDistMultiDrv that holds just its placeholder, and adds the pairs it needs. Record and
 * FocalOf work together: a focal length put into a camera's record is read back from a pair's
 * lens, which shows whose record arrived there. Log texts are checked by capturing standard
 * output.
 */
#include "camera/IspDrivers/Fennel/distortion/CDistMultiDrv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "camera/flow/services/CMotionService.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using namespace lensdist;

// A lens record whose focal length tells the cameras apart.
sDistortionCalData Record(double efl) {
    // With a pixel of 1 um, a focal length in mm reads back as thousands of pixels: efl 4 gives
    // 4000. The memset leaves every field not named below at zero.
    sDistortionCalData cal;
    std::memset(&cal, 0, sizeof(cal));
    cal.version = kDistortionCalH2;
    cal.h2.efl = efl;
    cal.h2.radius = 3;
    cal.h2.pixSize_um = 1;
    return cal;
}

// The status is ignored; stat starts zeroed, so a query that writes nothing reads as 0.
float FocalOf(CDistDrv& pair, uint32_t lens) {
    sDistStatic stat{};
    pair.GetDistortionStatic(lens, &stat);
    return stat.focalPix;
}

// The driver lives strictly inside the framework's set-up and tear-down: made after the base SetUp
// and deleted before the base TearDown.
class MultiCamera : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        multi.reset(new CDistMultiDrv("multi", nullptr));
    }
    void TearDown() override {
        multi.reset();
        FrameworkTest::TearDown();
    }
    std::unique_ptr<CDistMultiDrv> multi;
};

// Checks the fixed mapping first without a pair added, then with pair 0 alone.
TEST_F(MultiCamera, CamerasMapToPairsAndLenses) {
    EXPECT_EQ(CDistMultiDrv::ms_distMultiDrv, multi.get());
    struct Case {
        uint64_t channel;
        uint32_t camera;
    };
    for (const Case c : {Case{0, kDistCamWide}, Case{1, kDistCamTele}, Case{2, kDistInvalid},
                         Case{3, kDistInvalid}, Case{4, kDistCamSwide}, Case{5, kDistCamDepth},
                         Case{6, kDistInvalid}})
        EXPECT_EQ(CDistMultiDrv::ChannelToDistCamIdx(c.channel), c.camera) << c.channel;

    // Wide is lens 1 of the first pair and lens 0 of the second; the placeholder is no pair.
    EXPECT_EQ(multi->GetFirstPairByCamLensType(kDistCamWide, 1, false), 0u);
    // The table has the pair, but its slot holds the placeholder, which mustExist does not accept.
    EXPECT_EQ(multi->GetFirstPairByCamLensType(kDistCamWide, 1, true), kDistInvalid);
    EXPECT_EQ(multi->GetFirstPairByCamLensType(kDistCamWide, 0, false), 1u);
    EXPECT_EQ(multi->GetFirstPairByCamLensType(kDistCamTele, 0, false), 0u);
    EXPECT_EQ(multi->GetFirstPairByCamLensType(kDistCamSwide, 1, false), 1u);
    EXPECT_EQ(multi->GetFirstPairByCamLensType(kDistCamTele, 1, false), kDistInvalid);
    // Lenses 0 and 1 search the table in vain, while lens 2 is refused before the search.
    for (uint32_t lens : {0u, 1u, 2u})
        EXPECT_EQ(multi->GetFirstPairByCamLensType(kDistCamDepth, lens, false), kDistInvalid);
    multi->AddLensPair(kLensPairTeleWide);
    EXPECT_EQ(multi->GetFirstPairByCamLensType(kDistCamWide, 1, true), 0u);
    // Wide is lens 0 of pair 1, which still has no driver.
    EXPECT_EQ(multi->GetFirstPairByCamLensType(kDistCamWide, 0, true), kDistInvalid);
}

// The records are given once, before any pair exists; what the real drivers hold afterwards can
// only come from the replay in AddLensPair.
TEST_F(MultiCamera, EarlyCalibrationReachesThePlaceholderAndThenTheRealPairs) {
    const sDistortionCalData wide = Record(4), tele = Record(9);
    multi->SetCalibrationData(kDistCamWide, &wide, nullptr);
    multi->SetCalibrationData(kDistCamTele, &tele, nullptr);
    CDistDrv* placeholder = multi->PairDriver(kLensPairTeleWide);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_STREQ(placeholder->Name(), "multiFakePair");
    // The placeholder has the lens order of TeleWide: Tele with 9 mm at lens 0, Wide with 4 mm at
    // lens 1.
    EXPECT_NEAR(FocalOf(*placeholder, 0), 9000, 1e-2);
    EXPECT_NEAR(FocalOf(*placeholder, 1), 4000, 1e-2);

    // The super-wide camera has no record yet: its pair says so.
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(multi->AddLensPair(kLensPairTeleWide), 0);
    ASSERT_EQ(multi->AddLensPair(kLensPairWideSWide), 0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("multi: AddLensPair: WideSWide lens Swide type 1 missing dist cal"),
              std::string::npos)
        << log;
    // Both cameras of TeleWide have a record, so nothing is reported for that pair.
    EXPECT_EQ(log.find("TeleWide lens"), std::string::npos) << log;
    CDistDrv* teleWide = multi->PairDriver(kLensPairTeleWide);
    CDistDrv* wideSWide = multi->PairDriver(kLensPairWideSWide);
    EXPECT_STREQ(teleWide->Name(), "multiTeleWide");
    EXPECT_STREQ(wideSWide->Name(), "multiWideSWide");
    EXPECT_EQ(multi->ChildTot(), 2) << "the placeholder is gone";
    EXPECT_NEAR(FocalOf(*teleWide, 0), 9000, 1e-2);
    EXPECT_NEAR(FocalOf(*teleWide, 1), 4000, 1e-2);
    // The same Wide record now serves as lens 0.
    EXPECT_NEAR(FocalOf(*wideSWide, 0), 4000, 1e-2);
    // The pair was added without the Swide record, so the calibration flag of lens 1 stays clear.
    EXPECT_EQ(wideSWide->Flags() & kFlagCalibration[1], 0u);
    EXPECT_EQ(multi->AddLensPair(2), 1);
}

TEST_F(MultiCamera, TheWideCameraIsDrivenInBothPairs) {
    multi->AddLensPair(kLensPairTeleWide);
    multi->AddLensPair(kLensPairWideSWide);
    // The pairs exist already here, so the record reaches them through SetCalibrationData itself
    // and not through the replay.
    const sDistortionCalData wide = Record(4);
    ASSERT_EQ(multi->SetCalibrationData(kDistCamWide, &wide, nullptr), 0);
    ASSERT_EQ(multi->SetSensorSize(kDistCamWide, 4032, 3024), 0);
    const sCenterCorrection shift{5, 0};  // micrometres: 5 pixels
    const _sVector3d side{-1, 0, 0};
    ASSERT_EQ(multi->CenterXYAdjust(kDistCamWide, &shift, &side), 0);

    sDistortionParams inTeleWide{}, inWideSWide{};
    ASSERT_EQ(multi->GetDistortionParams(kLensPairTeleWide, 1, &inTeleWide), 0);
    ASSERT_EQ(multi->GetDistortionParams(kLensPairWideSWide, 0, &inWideSWide), 0);
    // Two drivers answer for the same camera and must agree. The optical centre is half the width,
    // 4032 / 2 = 2016, and the 5 pixel shift moves cxy to 2021.
    for (const sDistortionParams& p : {inTeleWide, inWideSWide}) {
        EXPECT_EQ(p.version, kDistortionParamsVersion);
        EXPECT_EQ(p.sizeX, 4032u);
        EXPECT_FLOAT_EQ(p.optical_cxy[0], 2016);
        EXPECT_NEAR(p.cxy[0], 2021, 1e-3);
        EXPECT_EQ(p.pixSizeMM, 0) << "the query leaves the pixel size to the static data";
    }
    // The pairs' other lenses saw none of it.
    sDistortionParams tele{};
    // The queries before this one left Wide's values in the scratch record, so a size of 0 also
    // shows that it is cleared between queries.
    EXPECT_EQ(multi->GetDistortionParams(kLensPairTeleWide, 0, &tele), 1);
    EXPECT_EQ(tele.sizeX, 0u);

    // Depth belongs to no pair, so no driver can take its size.
    EXPECT_EQ(multi->SetImageSize(kDistCamDepth, 640, 480), 1);
    EXPECT_EQ(multi->GetDistortionParams(kLensPairWideSWide, 0, nullptr), 1);
    EXPECT_EQ(multi->GetDistortionParams(2, 0, &tele), 1);
}

// Covers the form that names a pair, where a refused call still keeps the record, and the case of
// extrinsic values without a record.
TEST_F(MultiCamera, PairFormOfCalibrationChecksThePair) {
    const sDistortionCalData swide = Record(2);
    EXPECT_EQ(multi->SetCalibrationData(kLensPairWideSWide, kDistCamSwide, &swide, nullptr), 1)
        << "the pair has no driver yet";
    EXPECT_EQ(multi->Calibration(kDistCamSwide)->version, kDistortionCalH2) << "but it is kept";
    multi->AddLensPair(kLensPairWideSWide);
    // The record kept by the refused call arrives when the pair is added: 2 mm gives 2000 pixels.
    EXPECT_NEAR(FocalOf(*multi->PairDriver(kLensPairWideSWide), 1), 2000, 1e-2);
    // The driver exists now, but Tele is not one of its lenses.
    EXPECT_EQ(multi->SetCalibrationData(kLensPairWideSWide, kDistCamTele, nullptr, nullptr), 1);
    // Three arguments select the camera form, so 5 is a camera out of range here, not a pair.
    EXPECT_EQ(multi->SetCalibrationData(5, nullptr, nullptr), 1);

    // A camera without a record gives the pair its extrinsic values alone.
    sExtBaseCalData ext;
    std::memset(&ext, 0, sizeof(ext));
    ext.version = kExtCalLayout2;
    ext.classic.transX = 3;
    // No Wide record was ever given, so the driver gets no lens data and the calibration flag of
    // lens 0 must stay clear.
    EXPECT_EQ(multi->SetCalibrationData(kLensPairWideSWide, kDistCamWide, nullptr, &ext), 0);
    CDistDrv& pair = *multi->PairDriver(kLensPairWideSWide);
    EXPECT_EQ(pair.Flags() & kFlagExtrinsic, kFlagExtrinsic);
    EXPECT_EQ(pair.Flags() & kFlagCalibration[0], 0u);
}

TEST_F(MultiCamera, DebugCommandGoesToThePairDriver) {
    multi->AddLensPair(kLensPairTeleWide);
    ::testing::internal::CaptureStdout();
    // Prints the help and the report, then returns what the driver of pair 0 answers.
    EXPECT_EQ(multi->SpecialFn(0, 0, 0, 0), 0u);
    // Pair 1 was never added, so the command finds no driver.
    EXPECT_EQ(multi->SpecialFn(0, 0, 0, 1), static_cast<uint64_t>(-1));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("multi: SpecialFnHelpPrint Help [param] [arg1] [arg2] [arg3]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("SpecialFn: Lens pair enum 0 TeleWide"), std::string::npos) << log;
    EXPECT_NE(log.find("SpecialFn: Lens pair driver num 1 does not exisit"), std::string::npos)
        << log;
    EXPECT_FALSE(multi->PairDriver(kLensPairTeleWide)->CropSmoothing());
}

}  // namespace
