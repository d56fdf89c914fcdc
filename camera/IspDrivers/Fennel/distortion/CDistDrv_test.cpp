#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/warp/WarperJob.h"
#include "camera/flow/services/CMotionService.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/isp/IspBench.h"

namespace {

using namespace lensdist;

constexpr uint16_t kSensorW = 4032, kSensorH = 3024;
constexpr double kEfl = 4.2, kRadius = 3.5, kPixUm = 1.0;
constexpr double kOc[2] = {0.01, -0.02}, kDis[2] = {0.005, 0.003};
// Distortion in per cent at radius x (mm): base + G dyn, coefficient n of x^2n.
constexpr double kBase[8] = {0, -0.5, 0.02, -0.001, 0, 0, 0, 0};
constexpr double kDyn[8] = {0, 0.01, 0, 0, 0, 0, 0, 0};

enum class Format { H2, Classic, C4 };

// A calibration record of the given format with the lens above and an output window.
std::unique_ptr<sDistortionCalData> Calibration(Format format, double pixUm = kPixUm) {
    auto cal = std::make_unique<sDistortionCalData>();
    std::memset(cal.get(), 0, sizeof(*cal));
    switch (format) {
    case Format::H2: {
        cal->version = kDistortionCalH2;
        sDistortionCalH2& h = cal->h2;
        h.efl = kEfl, h.radius = kRadius, h.oc_x = kOc[0], h.oc_y = kOc[1];
        h.dis_oc_x = kDis[0], h.dis_oc_y = kDis[1], h.pixSize_um = pixUm;
        for (int n = 0; n < 8; n++)
            h.baseInverseCoef[n] = kBase[n], h.dynInverseCoef[n] = kDyn[n];
        break;
    }
    case Format::Classic: {
        cal->version = kDistortionCalLayout3;
        sDistortionCalClassic& c = cal->classic;
        c.efl = kEfl, c.radius = kRadius, c.oc_x = kOc[0], c.oc_y = kOc[1];
        c.dis_oc_x = kDis[0], c.dis_oc_y = kDis[1], c.pixSize_um = pixUm;
        for (int n = 1; n < 8; n++)  // the classic record starts at the square term
            c.base_approx_inverse_coef_order[n - 1] = kBase[n],
                                                 c.dynamic_approx_inverse_coef_order[n - 1] =
                                                     kDyn[n];
        break;
    }
    case Format::C4: {
        cal->version = kDistortionCalC4;
        sDistortionCalC4& c = cal->c4;
        c.efl = static_cast<float>(kEfl), c.radius = static_cast<float>(kRadius);
        c.oc_x = static_cast<float>(kOc[0]), c.oc_y = static_cast<float>(kOc[1]);
        c.dis_oc_x = static_cast<float>(kDis[0]), c.dis_oc_y = static_cast<float>(kDis[1]);
        cal->classic.pixSize_um = pixUm;
        for (int n = 0; n < 8; n++)
            c.base_inverse_order[n] = static_cast<float>(kBase[n]),
            c.dynamic_inverse_order[n] = static_cast<float>(kDyn[n]);
        break;
    }
    }
    return cal;
}

std::unique_ptr<sExtBaseCalData> Extrinsic(uint32_t version, const double v[6] = nullptr) {
    auto ext = std::make_unique<sExtBaseCalData>();
    std::memset(ext.get(), 0, sizeof(*ext));
    ext->version = version;
    const double zero[6] = {};
    if (!v)
        v = zero;
    if (version == kExtCalSingle) {
        float* f = &ext->single.transX;
        for (int i = 0; i < 6; i++)
            f[i] = static_cast<float>(v[i]);
    } else if (version == kExtCalTwoPairs) {
        for (int pair = 0; pair < 2; pair++) {
            ext->h2.transX[pair] = v[0], ext->h2.transY[pair] = v[1], ext->h2.transZ[pair] = v[2];
            ext->h2.rotX[pair] = v[3], ext->h2.rotY[pair] = v[4], ext->h2.rotZ[pair] = v[5];
            ext->h2.pairValid[pair] = 1;
        }
    } else {
        ext->classic.transX = v[0], ext->classic.transY = v[1], ext->classic.transZ = v[2];
        ext->classic.rotX = v[3], ext->classic.rotY = v[4], ext->classic.rotZ = v[5];
    }
    return ext;
}

uint32_t ExtrinsicFor(Format format) {
    return format == Format::H2   ? kExtCalTwoPairs
           : format == Format::C4 ? kExtCalSingle
                                  : kExtCalLayout2;
}

// The image distance at 1 m in mm, times 256000.
double FocusOracle(double efl) {
    return efl * 1000 / (1000 - efl) * 256000;
}

class LensPair : public kfx::testing::FrameworkTest {
protected:
    void Make(eLensPair pair = kLensPairTeleWide, bool ownCopies = false) {
        drv.reset(new CDistDrv("dist", nullptr, pair, ownCopies));
        drv->DbgLevelSet(kDbgLevelWarning);
    }
    void TearDown() override {
        drv.reset();
        FrameworkTest::TearDown();
    }
    // Both lenses calibrated from one format, extrinsic values of the matching kind, both
    // sensors 4032x3024.
    void Complete(Format format, const double ext[6] = nullptr) {
        cal[0] = Calibration(format);
        cal[1] = Calibration(format);
        extrinsic = Extrinsic(ExtrinsicFor(format), ext);
        drv->SetCalibrationData(0, cal[0].get(), extrinsic.get());
        drv->SetCalibrationData(1, cal[1].get(), nullptr);
        drv->SetSensorSize(0, kSensorW, kSensorH);
        drv->SetSensorSize(1, kSensorW, kSensorH);
    }
    sDistortion Model(uint32_t lens) {
        sDistortion d{};
        drv->GetDistortionParams(lens, &d);
        return d;
    }

    std::unique_ptr<CDistDrv> drv;
    std::unique_ptr<sDistortionCalData> cal[2];
    std::unique_ptr<sExtBaseCalData> extrinsic;
};

TEST_F(LensPair, CalibrationIsTakenOnceAndCentresFollowTheSensorSize) {
    Make();
    EXPECT_EQ(drv->Flags(), kFlagTablesStale);
    sDistStatic stat{};
    EXPECT_EQ(drv->GetDistortionStatic(0, &stat), 1) << "nothing set yet";
    EXPECT_EQ(stat.valid, 0);

    Complete(Format::H2);
    EXPECT_EQ(drv->Flags() & kFlagsComplete, kFlagsComplete);
    ASSERT_EQ(drv->GetDistortionStatic(2, &stat), 0) << "lens 2 reads lens 1";
    EXPECT_FLOAT_EQ(stat.pixSizeMM, 0.001f);
    EXPECT_NEAR(stat.focalPix, kEfl / 0.001, 1e-2);
    EXPECT_EQ(stat.calibration.version, kDistortionCalH2);
    EXPECT_EQ(stat.valid, 1) << "the destination's pose was computed";

    // The centres: the offsets in pixels from the middle of the sensor.
    const sDistortion d = Model(0);
    EXPECT_NEAR(d.optical_cxy[0], kOc[0] / 0.001 + 2016, 1e-3);
    EXPECT_NEAR(d.optical_cxy[1], kOc[1] / 0.001 + 1512, 1e-3);
    EXPECT_NEAR(d.optical_disCXY[0], kDis[0] / 0.001 + 2016, 1e-3);
    EXPECT_NEAR(d.scaledFocalPix, kEfl / 0.001, 1e-2);
    EXPECT_EQ(d.sizeX, kSensorW);
    EXPECT_STREQ(d.name, "src");
    EXPECT_STREQ(Model(1).name, "dst");

    // A second record for the lens changes nothing of the lens.
    auto other = Calibration(Format::H2);
    other->h2.efl = 6;
    drv->SetCalibrationData(0, other.get(), nullptr);
    drv->GetDistortionStatic(0, &stat);
    EXPECT_NEAR(stat.focalPix, kEfl / 0.001, 1e-2);
}

TEST_F(LensPair, FocusValueIsTheImageDistanceAtOneMetre) {
    for (double efl : {4.2, 6.0, 2.5}) {
        int focus = 0;
        float pixSize = 0;
        auto c = Calibration(Format::H2);
        c->h2.efl = efl;
        ASSERT_EQ(CDistDrv::InitalizeDistortionData(c.get(), nullptr, nullptr, &focus, &pixSize),
                  1);
        EXPECT_NEAR(focus, FocusOracle(efl), 1.0) << efl;
        EXPECT_FLOAT_EQ(pixSize, 0.001f);
    }
}

TEST_F(LensPair, ZeroPixelSizeLeavesTheLensUncalibrated) {
    Make();
    cal[0] = Calibration(Format::H2, 0);
    cal[1] = Calibration(Format::H2);
    extrinsic = Extrinsic(kExtCalTwoPairs);
    ::testing::internal::CaptureStdout();
    drv->SetCalibrationData(0, cal[0].get(), extrinsic.get());
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("BAD NVM data for pixSize_um field"),
              std::string::npos);
    drv->SetCalibrationData(1, cal[1].get(), nullptr);
    drv->SetSensorSize(0, kSensorW, kSensorH);
    drv->SetSensorSize(1, kSensorW, kSensorH);
    drv->SetImageSize(1, 1440, 1080);
    EXPECT_EQ(drv->Flags() & kFlagCalibration[0], 0u);
    int16_t table[kTableEntries];
    EXPECT_EQ(drv->GetGDCMemTable(table, 0, 0, nullptr, false), -1);
    EXPECT_EQ(drv->GetStaticGDCMemTable(table, 0, nullptr), -1);
    EXPECT_FALSE(drv->NewStaticGDCTable(0));
}

TEST_F(LensPair, OwnCopiesOutliveTheCallersRecord) {
    Make(kLensPairTeleWide, true);
    auto c = Calibration(Format::H2);
    drv->SetCalibrationData(0, c.get(), nullptr);
    std::memset(c.get(), 0xA5, sizeof(*c));
    c.reset();
    sDistStatic stat{};
    drv->GetDistortionStatic(0, &stat);
    EXPECT_EQ(stat.calibration.version, kDistortionCalH2);
    EXPECT_EQ(stat.calibration.h2.efl, kEfl);
}

// The correction table of every calibration format against the lens model evaluated in double
// precision: sample radii limited to the farthest sensor corner and the calibrated radius.
TEST_F(LensPair, CorrectionTablesAgreeWithADoublePrecisionModel) {
    for (Format format : {Format::H2, Format::Classic, Format::C4}) {
        SCOPED_TRACE(static_cast<int>(format));
        Make();
        Complete(format);
        drv->SetImageSize(1, 1440, 1080);  // half diagonal 900: radii up to 1020
        const int32_t focus = static_cast<int32_t>(FocusOracle(kEfl));
        int16_t table[kTableEntries];
        uint32_t corner = 0;
        ASSERT_EQ(drv->GetGDCMemTable(table, 0, focus, &corner, false), 0);

        const sDistortion d = Model(0);
        const double p = 0.001, ratio = 4032.0 / 1440;
        double farthest = 0;
        for (double x : {1.0, double{kSensorW}})
            for (double y : {1.0, double{kSensorH}})
                farthest =
                    std::max(farthest, std::hypot(x - d.optical_cxy[0], y - d.optical_cxy[1]));
        EXPECT_EQ(corner, static_cast<uint32_t>(farthest));
        const double cornerLimit = std::floor(static_cast<uint32_t>(farthest) / ratio);
        const double radiusLimit = kRadius / p / ratio;
        const double g = focus / 256000.0;
        for (uint32_t i = 0; i < kTableEntries; i++) {
            const double r = std::min({cornerLimit, i * 1020.0 / 255, radiusLimit});
            const double x2 = std::pow(p * r * ratio, 2);
            double percent = 0;
            for (int n = 0; n < 8; n++)
                percent += (kBase[n] + g * kDyn[n]) * std::pow(x2, n);
            const double expected = r * (1 / (1 + percent / 100) - 1) * 256;
            EXPECT_NEAR(table[i], expected, 1.0) << i;
        }
        EXPECT_EQ(table[0], 0);
        // Past the corner limit every entry repeats the clamped one.
        EXPECT_EQ(table[255], table[240]);
        EXPECT_GT(table[200], 1000) << "a barrel lens pushes points outwards";
    }
}

TEST_F(LensPair, CorrectionTableNeedsCoefficientsOfTheExtrinsicKind) {
    Make();
    // A C401 lens with a record of both pairs: the two-pair kind names the C306 coefficients.
    cal[0] = Calibration(Format::C4);
    cal[1] = Calibration(Format::C4);
    extrinsic = Extrinsic(kExtCalTwoPairs);
    drv->SetCalibrationData(0, cal[0].get(), extrinsic.get());
    drv->SetCalibrationData(1, cal[1].get(), nullptr);
    drv->SetSensorSize(0, kSensorW, kSensorH);
    drv->SetSensorSize(1, kSensorW, kSensorH);
    drv->SetImageSize(1, 1440, 1080);
    int16_t table[kTableEntries];
    EXPECT_EQ(drv->GetGDCMemTable(table, 0, 0, nullptr, false), -1);
    EXPECT_FALSE(drv->NewStaticGDCTable(0)) << "no table, so none pending";
    EXPECT_EQ(drv->GetGDCMemTable(table, 3, 0, nullptr, false), -2);
    EXPECT_EQ(drv->GetGDCMemTable(nullptr, 0, 0, nullptr, false), -1);
}

TEST_F(LensPair, StaticTablesArePendingOnceEverythingIsSet) {
    Make();
    cal[0] = Calibration(Format::H2);
    cal[1] = Calibration(Format::H2);
    extrinsic = Extrinsic(kExtCalTwoPairs);
    drv->SetCalibrationData(0, cal[0].get(), extrinsic.get());
    drv->SetCalibrationData(1, cal[1].get(), nullptr);
    drv->SetSensorSize(0, kSensorW, kSensorH);
    drv->SetImageSize(1, 1440, 1080);
    EXPECT_FALSE(drv->NewStaticGDCTable(0)) << "the destination sensor size is missing";
    drv->SetSensorSize(1, kSensorW, kSensorH);
    EXPECT_FALSE(drv->NewStaticGDCTable(1)) << "tables follow an image size";
    drv->SetImageSize(0, 1440, 1080);
    ASSERT_TRUE(drv->NewStaticGDCTable(0));
    ASSERT_TRUE(drv->NewStaticGDCTable(1));
    EXPECT_EQ(drv->Flags() & kFlagTablesStale, 0u);

    drv->StaticGDCTableDone(0);
    EXPECT_FALSE(drv->NewStaticGDCTable(0));
    EXPECT_TRUE(drv->NewStaticGDCTable(1));

    int16_t fixed[kTableEntries], fresh[kTableEntries];
    uint32_t fixedRadius = 0, freshRadius = 0;
    int focus = 0;
    CDistDrv::InitalizeDistortionData(cal[1].get(), nullptr, nullptr, &focus, nullptr);
    ASSERT_EQ(drv->GetStaticGDCMemTable(fixed, 1, &fixedRadius), 0);
    ASSERT_EQ(drv->GetGDCMemTable(fresh, 1, focus, &freshRadius, false), 0);
    EXPECT_EQ(std::memcmp(fixed, fresh, sizeof(fixed)), 0);
    EXPECT_EQ(fixedRadius, freshRadius);
    EXPECT_EQ(drv->GetStaticGDCMemTable(nullptr, 0, nullptr), -2);
    EXPECT_EQ(drv->GetStaticGDCMemTable(fixed, 5, nullptr), 0);

    // A height alone is no new image size; a new width makes the tables stale and new again.
    drv->StaticGDCTableDone(1);
    drv->SetImageSize(1, 1440, 720);
    EXPECT_FALSE(drv->NewStaticGDCTable(1));
    drv->SetImageSize(1, 1632, 1224);
    EXPECT_TRUE(drv->NewStaticGDCTable(1));
    EXPECT_FLOAT_EQ(Model(0).ratio, 4032.0f / 1632);
}

TEST_F(LensPair, RatioFollowsTheSizesInWhateverOrderTheyCome) {
    Make();
    drv->SetImageSize(1, 1440, 1080);  // before the sensor size and the calibration
    EXPECT_FLOAT_EQ(Model(0).ratio, 1);
    drv->SetSensorSize(1, kSensorW, kSensorH);
    EXPECT_FLOAT_EQ(Model(0).ratio, 2.8f);
    cal[0] = Calibration(Format::H2);
    cal[1] = Calibration(Format::H2);
    drv->SetCalibrationData(0, cal[0].get(), nullptr);
    drv->SetCalibrationData(1, cal[1].get(), nullptr);
    EXPECT_FLOAT_EQ(Model(0).ratio, 2.8f);
    EXPECT_FLOAT_EQ(Model(1).ratio, 2.8f);
}

TEST_F(LensPair, DestinationImageSizePicksTheRadiusRange) {
    Make();
    struct Case {
        uint16_t w, h;
        float range;
    };
    for (const Case c : {Case{1632, 1224, 1020}, Case{1633, 1224, 2040}, Case{3000, 2000, 2040},
                         Case{4032, 3024, 4080}, Case{9000, 9000, 4080}}) {
        drv->SetImageSize(1, c.w, c.h);
        EXPECT_FLOAT_EQ(drv->RadiusSamples()[255], c.range) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(drv->RadiusSamples()[51], c.range / 5) << c.w << "x" << c.h;
    }
    // Another pair, made and sized later, keeps its own samples.
    std::unique_ptr<CDistDrv> other(new CDistDrv("other", nullptr, kLensPairWideSWide, false));
    EXPECT_FLOAT_EQ(drv->RadiusSamples()[255], 4080);
    other->SetImageSize(1, 1632, 1224);
    EXPECT_FLOAT_EQ(other->RadiusSamples()[255], 1020);
    EXPECT_FLOAT_EQ(drv->RadiusSamples()[255], 4080);
}

// The posture offset of the two-pair model, evaluated in double precision.
double PairShift(const double px[7], double gx, double gy, double gz) {
    const double a = std::atan2(gy, gx), e = std::atan2(gz, std::hypot(gx, gy));
    const double f[7] = {std::sin(e),
                         std::cos(e),
                         e,
                         std::cos(a) * std::cos(e),
                         std::sin(a) * std::cos(e),
                         std::sin(a),
                         0};
    double sum = 0;
    for (int i = 0; i < 7; i++)
        sum += f[i] * px[i];
    return -sum;
}

TEST_F(LensPair, GravityMovesTheCentresFromTheReferencePosture) {
    Make();
    Complete(Format::H2);
    const double px0[7] = {1.034086, 0, 0, 0, 4.864801, 0, 0};
    const double py0[7] = {0, 0, 0, 2.510263, 0.240303, 0, 0};
    const _sVector3d g{0.3f, -0.5f, 0.8f};
    const sCenterCorrection host{2.0f, -3.0f};  // micrometres
    drv->CenterXYAdjust(&host, nullptr, &g);
    const sDistortion d = Model(0);
    // The record was calibrated on its side: gravity along -x is the reference.
    const double ox = (PairShift(px0, g.x, g.y, g.z) - PairShift(px0, -1, 0, 0)) / 1.0;
    const double oy = (PairShift(py0, g.x, g.y, g.z) - PairShift(py0, -1, 0, 0)) / 1.0;
    EXPECT_NEAR(d.postureOffset[0], ox, 1e-4);
    EXPECT_NEAR(d.postureOffset[1], oy, 1e-4);
    EXPECT_NEAR(d.cxy[0], d.optical_cxy[0] - ox + 2.0, 1e-3);
    EXPECT_NEAR(d.cxy[1], d.optical_cxy[1] - oy - 3.0, 1e-3);
    EXPECT_NEAR(d.disCXY[0], d.optical_disCXY[0] - ox + 2.0, 1e-3);
    EXPECT_NEAR(d.uncorrectedCxy[0], d.optical_cxy[0] - ox, 1e-3);
    EXPECT_FLOAT_EQ(d.gravity[2], 0.8f);
    EXPECT_EQ(Model(1).cxy[0], 0) << "only the first lens was corrected";

    // At the reference posture nothing moves; without gravity or motion service neither.
    const _sVector3d side{-1, 0, 0};
    drv->CenterXYAdjust(nullptr, nullptr, &side);
    EXPECT_NEAR(Model(1).postureOffset[0], 0, 1e-6);
    EXPECT_NEAR(Model(1).cxy[0], Model(1).optical_cxy[0], 1e-3);
    ASSERT_EQ(CMotionService::instance, nullptr);
    drv->CenterXYAdjust(nullptr, nullptr, nullptr);
    EXPECT_EQ(Model(0).postureOffset[1], 0);
    EXPECT_EQ(Model(0).cxy[1], Model(0).optical_cxy[1]);
}

TEST_F(LensPair, WithoutGravityTheNewestMotionSampleCounts) {
    Make();
    Complete(Format::H2);
    auto motion = std::make_unique<CMotionService>("motion", nullptr, 16, 0);
    for (float gz : {0.2f, 0.9f}) {  // the second sample is the newest
        sMotionDataMeta sample{};
        sample.timestamp = gz < 0.5f ? 1000 : 2000;
        sample.kind = sMotionDataMeta::kKindDecoded;
        sample.gravity = {0.1f, 0.4f, gz};
        ASSERT_EQ(motion->AddMotionData(&sample), 0);
    }
    drv->CenterXYAdjust(nullptr, nullptr, nullptr);
    const sDistortion fromService = Model(1);
    const _sVector3d newest{0.1f, 0.4f, 0.9f};
    drv->CenterXYAdjust(nullptr, nullptr, &newest);
    EXPECT_FLOAT_EQ(fromService.gravity[2], 0.9f);
    EXPECT_FLOAT_EQ(fromService.postureOffset[0], Model(1).postureOffset[0]);
    EXPECT_FLOAT_EQ(fromService.postureOffset[1], Model(1).postureOffset[1]);
    EXPECT_NE(fromService.postureOffset[1], 0);
}

TEST_F(LensPair, FaceUpCalibrationTakesGravityAlongZAsReference) {
    Make();
    Complete(Format::H2);
    const _sVector3d up{0, 0, 1};
    drv->CenterXYAdjust(nullptr, nullptr, &up);
    EXPECT_NE(Model(0).postureOffset[0], 0) << "calibrated on its side";
    Make();
    cal[0] = Calibration(Format::H2);
    cal[0]->dual_info_CalibrationPosture = 1;
    drv->SetCalibrationData(0, cal[0].get(), nullptr);
    drv->SetSensorSize(0, kSensorW, kSensorH);
    drv->CenterXYAdjust(nullptr, nullptr, &up);
    EXPECT_NEAR(Model(0).postureOffset[0], 0, 1e-6);
    EXPECT_NEAR(Model(0).postureOffset[1], 0, 1e-6);
}

TEST_F(LensPair, TwoPairRecordGivesEachPairItsOwnPose) {
    const double v[6] = {10, 0, 0, 0, 0, 0};
    for (eLensPair pair : {kLensPairTeleWide, kLensPairWideSWide}) {
        Make(pair);
        auto ext = Extrinsic(kExtCalTwoPairs, v);
        ext->h2.transX[1] = 20;
        cal[0] = Calibration(Format::H2);
        drv->SetCalibrationData(0, cal[0].get(), ext.get());
        sDistStatic stat{};
        drv->GetDistortionStatic(1, &stat);
        // The destination pose flips x: -R t.
        EXPECT_DOUBLE_EQ(stat.extrinsicMatrix[0][3], pair == kLensPairTeleWide ? -10 : -20);
    }
}

TEST_F(LensPair, MissingOrUnknownExtrinsicLeavesThePoseOpen) {
    Make();
    const double v[6] = {10, 0, 0, 0, 0, 0};
    auto ext = Extrinsic(kExtCalTwoPairs, v);
    ext->h2.pairValid[0] = 0;
    ::testing::internal::CaptureStdout();
    drv->SetCalibrationData(0, nullptr, ext.get());
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("dist: SetCalibrationData: Extrinsic missing from lens 0 calibration"),
              std::string::npos)
        << log;
    EXPECT_EQ(drv->Flags() & kFlagExtrinsic, 0u);

    // An unknown lens reads nothing and fixes no pose, so a known lens's record still counts.
    ext->h2.pairValid[0] = 1;
    drv->SetCalibrationData(0x7FFFFFFF, nullptr, ext.get());
    EXPECT_EQ(drv->Flags() & kFlagExtrinsic, 0u);
    drv->SetCalibrationData(0, nullptr, ext.get());
    EXPECT_EQ(drv->Flags() & kFlagExtrinsic, kFlagExtrinsic);
    sDistStatic stat{};
    drv->GetDistortionStatic(1, &stat);
    EXPECT_DOUBLE_EQ(stat.extrinsicMatrix[0][3], -10);

    // Other record kinds do not depend on the lens.
    Make();
    auto classic = Extrinsic(kExtCalLayout2, v);
    drv->SetCalibrationData(0x7FFFFFFF, nullptr, classic.get());
    EXPECT_EQ(drv->Flags() & kFlagExtrinsic, kFlagExtrinsic);
}

TEST_F(LensPair, OutputWindowByPlatformAndAspect) {
    struct Case {
        uint32_t platform, pair;
        bool wide;
        sOutputWindow expected;
    };
    for (const Case c :
         {Case{174, 0, false, {640, 512, 640, 480}}, Case{44, 1, true, {640, 400, 640, 360}},
          Case{167, 0, false, {672, 480, 640, 480}}, Case{195, 1, true, {672, 360, 640, 360}},
          Case{172, 1, false, {1224, 936, 1152, 864}}, Case{175, 1, true, {1224, 720, 1152, 648}},
          Case{94, 0, true, {672, 360, 640, 360}}}) {
        sOutputWindow w{};
        ASSERT_TRUE(OutputWindowByPlatform(c.platform, c.pair, c.wide, w)) << c.platform;
        EXPECT_EQ(w, c.expected) << c.platform;
    }
    sOutputWindow w{};
    EXPECT_FALSE(OutputWindowByPlatform(7, 0, false, w));

    // Windows carried by both lenses' records win; an aspect of exactly 1.4 is still narrow.
    Make();
    cal[0] = Calibration(Format::H2);
    cal[1] = Calibration(Format::H2);
    const uint16_t src[3] = {640, 480, 360}, dst[3] = {700, 500, 380};
    for (int row = 0; row < 3; row++) {
        cal[0]->sizeTable[row][0] = src[row];
        cal[1]->sizeTable[row][0] = dst[row];
    }
    drv->SetCalibrationData(0, cal[0].get(), nullptr);
    drv->SetCalibrationData(1, cal[1].get(), nullptr);
    drv->UpdateOutputSize(1.4f);
    EXPECT_EQ(drv->OutputWindow(), (sOutputWindow{700, 500, 640, 480}));
    drv->UpdateOutputSize(16.0f / 9);
    EXPECT_EQ(drv->OutputWindow(), (sOutputWindow{700, 380, 640, 360}));
}

// A pose of pure translation between two pinhole cameras, for the crop oracles.
constexpr double kShift[6] = {6, -2, 0, 0, 0, 0};  // millimetres

TEST_F(LensPair, TeleCropIsCentredWhereTheWideLensSeesTheTelesCentre) {
    Make(kLensPairTeleWide);
    Complete(Format::H2, kShift);
    for (int row = 0; row < 3; row++) {
        cal[0]->sizeTable[row][0] = row == 0 ? 1920 : 1440;
        cal[1]->sizeTable[row][0] = row == 0 ? 1920 : 1440;
    }
    drv->UpdateOutputSize(0);
    drv->CenterXYAdjust(nullptr, nullptr, nullptr);
    drv->UpdatePrincipalOffsetAndPFLScale(0, 0, 0.5f, 7);  // the destination sees twice as wide

    sBTRect dst{}, src{};
    drv->GetCropWindow(&dst, &src, 0, 0, nullptr, 0);
    const sDistortion s = Model(0), d = Model(1);
    ASSERT_EQ(d.lensPosition, 7u);
    EXPECT_FLOAT_EQ(d.scaledFocalPix, s.scaledFocalPix * 0.5f);
    // The source's centre on the plane 1 m away, seen by the destination through the stored
    // pose, whose x and y axes are flipped: a shift of (-6, 2, 0) mm.
    const double fs = std::trunc(s.scaledFocalPix), fd = std::trunc(d.scaledFocalPix);
    const double X = ((kSensorW + 1) * 0.5 - s.cxy[0]) / fs * 1000;
    const double Y = ((kSensorH + 1) * 0.5 - s.cxy[1]) / fs * 1000;
    const double u = fd * (X - 6) / 1000 + d.cxy[0];
    const double v = fd * (Y + 2) / 1000 + d.cxy[1];
    EXPECT_NEAR(dst.x + (static_cast<double>(dst.width) - 1) / 2, u, 1.0);
    EXPECT_NEAR(dst.y + (static_cast<double>(dst.height) - 1) / 2, v, 1.0);
    // The reference window over the whole sensor, at half the focal length.
    EXPECT_NEAR(dst.width, 4031 * 0.5, 1.0);
    EXPECT_NEAR(dst.height, 3023 * 0.5, 1.0);
    EXPECT_EQ(Model(1).cropWindow, dst);

    // A fixed debug window wins once both of its sizes are set.
    drv->DbgFixedCropWindow((100u << 16) | 50, 0xFFFFFFFF);
    drv->GetCropWindow(&dst, nullptr, 0, 0, nullptr, 0);
    EXPECT_NE(dst.x, 100);
    drv->DbgFixedCropWindow(0xFFFFFFFF, (640u << 16) | 480);
    drv->GetCropWindow(&dst, nullptr, 0, 0, nullptr, 0);
    EXPECT_EQ(dst, (sBTRect{100, 50, 640, 480}));
}

TEST_F(LensPair, TeleCropFromTheCalibratedWindow) {
    Make(kLensPairTeleWide);
    Complete(Format::H2);
    const uint16_t window[3] = {1920, 1440, 1080}, reference[3] = {1920, 1440, 1080};
    for (int row = 0; row < 3; row++) {
        cal[0]->sizeTable[row][0] = reference[row];
        cal[1]->sizeTable[row][0] = window[row];
    }
    drv->SetImageSize(0, 4032, 3024);  // 4:3: the narrow window
    drv->CenterXYAdjust(nullptr, nullptr, nullptr);
    ASSERT_EQ(drv->OutputWindow(), (sOutputWindow{1920, 1440, 1920, 1440}));

    sBTRect dst{}, src{};
    drv->GetCropWindow(&dst, &src, 0, 0, nullptr, 0);
    // Equal lenses, no shift: the reference-sized window over the whole sensor.
    EXPECT_EQ(src, (sBTRect{0, 0, kSensorW, kSensorH}));
    EXPECT_NEAR(dst.width, kSensorW, 2);
    EXPECT_NEAR(dst.height, kSensorH, 2);
    EXPECT_NEAR(dst.x + dst.width / 2.0, (kSensorW + 1) * 0.5, 1.5);

    // A zoom target of a third of the reference keeps the centre and a third of the window.
    const sBTRect untargeted = dst;
    const sBTRect target{1344, 1008, 640, 480};
    drv->GetCropWindow(&dst, &src, 0, 0, &target, 0);
    EXPECT_EQ(src, target);
    EXPECT_NEAR(dst.width, 1920 / 3.0 - 1, 1.0);
    EXPECT_NEAR(dst.height, 1440 / 3.0 - 1, 1.0);
    EXPECT_NEAR(dst.x + dst.width / 2.0, untargeted.x + untargeted.width / 2.0, 1.0);
    EXPECT_NEAR(dst.y + dst.height / 2.0, untargeted.y + untargeted.height / 2.0, 1.0);

    // Not ready: the window centred in the destination sensor, nothing stored.
    Make(kLensPairTeleWide);
    drv->DbgLevelSet(0);
    drv->SetSensorSize(1, kSensorW, kSensorH);
    drv->GetCropWindow(&dst, &src, 0, 0, nullptr, 0);
    EXPECT_EQ(dst.width, drv->OutputWindow().width);
    EXPECT_EQ(dst.x, (kSensorW - static_cast<int32_t>(dst.width)) / 2);
}

TEST_F(LensPair, SuperWideCropFollowsTheZoomTargetThroughThePose) {
    Make(kLensPairWideSWide);
    Complete(Format::H2, kShift);
    const uint16_t window[3] = {1224, 936, 720}, reference[3] = {1152, 864, 648};
    for (int row = 0; row < 3; row++) {
        cal[0]->sizeTable[row][1] = reference[row];
        cal[1]->sizeTable[row][1] = window[row];
    }
    drv->SetImageSize(1, 1440, 1080);
    drv->SetImageSize(0, 1440, 1080);
    drv->CenterXYAdjust(nullptr, nullptr, nullptr);

    sBTRect dst{}, src{};
    const sBTRect target{1872, 1404, 288, 216};
    ::testing::internal::CaptureStdout();
    drv->GetCropWindow(&dst, nullptr, 0, 0, &target, 0);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Source crop and target needed"),
              std::string::npos);

    drv->GetCropWindow(&dst, &src, 0, 0, &target, 0);
    EXPECT_EQ(src, target);
    // The source's centre on the plane 1 m in front of the destination, projected into it.
    const sDistortion s = Model(0), d = Model(1);
    const double p = 0.001, f = s.scaledFocalPix * p, fd = d.scaledFocalPix * p;
    const double ux = p * ((kSensorW - 1) * 0.5 - s.disCXY[0]);
    const double uy = p * ((kSensorH - 1) * 0.5 - s.disCXY[1]);
    const double lambda = 1000;  // no rotation, no z shift
    // This mapping undoes the stored pose's axis flips: the shift is (6, -2, 0) mm.
    const double qx = lambda * ux / f + 6, qy = lambda * uy / f - 2;
    const double cx = fd * qx / lambda / p + d.disCXY[0];
    const double cy = fd * qy / lambda / p + d.disCXY[1];
    EXPECT_NEAR(dst.x + dst.width / 2.0, cx, 1.0);
    EXPECT_NEAR(dst.y + dst.height / 2.0, cy, 1.0);
    // The zoom: the target is a quarter of the reference, equal focal lengths.
    EXPECT_NEAR(dst.width, 1224 / 4.0 - 1, 1.0);
    EXPECT_NEAR(dst.height, 936 / 4.0 - 1, 1.0);
    EXPECT_EQ(Model(1).cropWindow, dst);
    EXPECT_EQ(Model(0).cropWindow, src);
}

TEST_F(LensPair, DebugCommands) {
    Make();
    Complete(Format::H2);
    ::testing::internal::CaptureStdout();
    drv->SpecialFn(0, 0, 0, 0);
    EXPECT_FALSE(drv->CropSmoothing());
    drv->SpecialFn(12, 10, 0, 0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("bCropWinDeNoise : 0"), std::string::npos) << log;
    EXPECT_NE(log.find("SRC GDM Mem Table:\n#000:    0000, "), std::string::npos) << log;
    EXPECT_NE(log.find("DST GDM Mem Table:"), std::string::npos) << log;
    EXPECT_NE(log.find("#248:    "), std::string::npos) << log;
}

// The first lens's static table as the warper uses it: a table job over the whole 1440x1080
// image moves every mesh point outwards by the lens model's displacement at its radius.
class LensPairOnTheWarper : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        ASSERT_EQ(CIspHWRegConfigFennel::Init(4, 4), 0);
        image = std::make_unique<CIspHWRegConfigFennel>("image", nullptr, 0, 0);
        bes = std::make_unique<CISPBESProcDrvFennel>("BESProcDrv0", nullptr, image.get(), nullptr);
        drv.reset(new CDistDrv("dist", nullptr, kLensPairTeleWide, true));
    }
    void TearDown() override {
        drv.reset();
        bes.reset();
        image.reset();
        CIspHWRegConfigFennel::Destroy();
        IspBench::TearDown();
    }
    std::unique_ptr<CIspHWRegConfigFennel> image;
    std::unique_ptr<CISPBESProcDrvFennel> bes;
    std::unique_ptr<CDistDrv> drv;
};

struct WordStream {
    const uint32_t* words;
    uint32_t count, next = 0;
    uint32_t Read() { return next < count ? words[next++] : 0; }
};
struct PointSink {
    std::vector<int32_t> xy;
    void Write(int32_t v) { xy.push_back(v); }
};

TEST_F(LensPairOnTheWarper, StaticTableMovesMeshPointsByTheLensModel) {
    const auto c0 = Calibration(Format::H2), c1 = Calibration(Format::H2);
    const auto ext = Extrinsic(kExtCalTwoPairs);
    drv->SetCalibrationData(0, c0.get(), ext.get());
    drv->SetCalibrationData(1, c1.get(), nullptr);
    drv->SetSensorSize(0, kSensorW, kSensorH);
    drv->SetSensorSize(1, kSensorW, kSensorH);
    drv->SetImageSize(1, 1440, 1080);
    ASSERT_TRUE(drv->NewStaticGDCTable(0));
    int16_t table[kTableEntries];
    uint32_t corner = 0;
    ASSERT_EQ(drv->GetStaticGDCMemTable(table, 0, &corner), 0);

    sDistortion d{};
    drv->GetDistortionParams(0, &d);
    const double ratio = 4032.0 / 1440, p = 0.001;
    const double cx = d.optical_cxy[0] / ratio, cy = d.optical_cxy[1] / ratio;  // image pixels
    // Samples every 4 pixels (1020 over 255): radius shift 17; entries in 1/256 pixel.
    std::vector<uint32_t> job(200);
    uint32_t words = 0;
    ASSERT_EQ(bes->SetGDCM3Buffer(job.data(), job.size() * 4, &words,
                                  static_cast<int32_t>(std::lround(cx * 16)),
                                  static_cast<int32_t>(std::lround(cy * 16)), 17, table,
                                  {0, 0, 1440, 1080}, 1440, 1080),
              0);
    WordStream in{job.data(), words};
    auto context = std::make_unique<warp::sJobContext>();
    warp::JobStart(*context, in);
    PointSink out;
    for (uint32_t r = 0; r <= context->tileRows; r++)
        warp::RowRequest(*context, in, out);
    ASSERT_EQ(out.xy.size(), 46u * 35 * 2);

    const double cornerLimit = std::floor(corner / ratio);
    const double g = FocusOracle(kEfl) / 256000;
    double worst = 0;
    for (uint32_t row = 0; row <= 34; row++) {
        for (uint32_t col = 0; col <= 45; col++) {
            const double x = 32.0 * col, y = 32.0 * row;
            const double rho = std::hypot(x - cx, y - cy);
            const double r = std::min(rho, cornerLimit);
            const double x2 = std::pow(p * r * ratio, 2);
            double percent = 0;
            for (int n = 0; n < 8; n++)
                percent += (kBase[n] + g * kDyn[n]) * std::pow(x2, n);
            const double shift = r * (1 / (1 + percent / 100) - 1);
            const double ex = rho > 0 ? x + shift * (x - cx) / rho : x;
            const double ey = rho > 0 ? y + shift * (y - cy) / rho : y;
            const size_t k = 2 * (46 * row + col);
            worst = std::max(
                {worst, std::abs(out.xy[k] / 16.0 - ex), std::abs(out.xy[k + 1] / 16.0 - ey)});
        }
    }
    EXPECT_LT(worst, 0.1) << "pixels";
    EXPECT_GT(std::abs(out.xy[0] / 16.0), 5) << "the corner point is moved well outwards";
}

}  // namespace
