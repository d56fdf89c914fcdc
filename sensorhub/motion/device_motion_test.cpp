// Report decimation of the device-motion services and the OIS stream's rates and integrator.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sensorhub/motion/CourseCorrection.h"
#include "sensorhub/motion/MotionClassifier.h"
#include "sensorhub/motion/QVDeviceMotion.h"
#include "sensorhub/motion/QVOIS.h"

namespace {

// One report every divisor × 5000 µs; an interval of 1.28 s or more keeps its divisor (a byte
// would wrap 256 to 0, and the push's modulo would divide by zero).
TEST(QVDeviceMotion, DivisorOfTheReportInterval) {
    const struct {
        uint32_t interval, divisor;
    } cases[] = {{0, 1},
                 {4999, 1},
                 {5000, 1},
                 {10000, 2},
                 {1279999, 255},
                 {1280000, 256},
                 {3600000000u, 720000}};
    for (const auto& c : cases)
        EXPECT_EQ(QV_dm_divisor(c.interval), c.divisor) << c.interval;
}

// A stream starts with what the provider's calibration record says: its kind gives the
// calibration bit, and to a nine-axis filter, which takes the record, the record's own bit; its
// byte 101 gives the host-field bit to every filter.
TEST(QVDeviceMotion, StartStatusFollowsTheHeldCalibration) {
    const struct {
        uint8_t kind, hostField;
        bool nineAxis;
        uint16_t status;
    } cases[] = {
        {0, 0, true, 0},
        {5, 0, true, kQVDMBiasAvailable | kQVDMCalibrationKind},
        {5, 0, false, kQVDMBiasAvailable},
        {0, 1, false, kQVDMHostFieldMagnitude},
        {2, 1, true, kQVDMBiasAvailable | kQVDMCalibrationKind | kQVDMHostFieldMagnitude},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QV_dm_start_status(c.kind, c.hostField, c.nineAxis), c.status)
            << int{c.kind} << " " << int{c.hostField} << " " << c.nineAxis;
}

// The bits that describe the filter's state follow it from report to report: a visual fix that
// the filter has taken, or a course mode it has left, no longer shows in the next report.
TEST(QVDeviceMotion, ReportStatusFollowsTheFilter) {
    QVSNXDMProvider provider;
    QVCourseCorrectionFilter f(&provider.window(), &provider);
    constexpr uint16_t kState =
        kQVDMOutputReady | kQVDMHeadingAvailable | kQVDMCourseMode | kQVDMVisualPending;
    // A new filter is not ready and has no heading, course mode or pending fix; other bits stay.
    const uint16_t before = kState | kQVDMBiasAvailable | kQVDMAccelUpdate;
    uint32_t heading = 0, accuracy = 0;
    const auto status = [&](uint16_t s, bool nineAxis) {
        return QV_dm_report_status(s, f, f.isReady(), nineAxis, &heading, &accuracy);
    };
    EXPECT_EQ(status(before, true), kQVDMBiasAvailable | kQVDMAccelUpdate);
    // The six-axis report carries only readiness.
    EXPECT_EQ(status(before, false), before & ~kQVDMOutputReady);
    EXPECT_TRUE(f.visualFix(0, QVQuaternion{}, 0.1f));
    EXPECT_EQ(status(0, true), kQVDMVisualPending);
}

// A device in a vehicle mount (in a vehicle, stable for two windows, held rather than stowed)
// gives the nine-axis filter its course reference, and a good fix enters course mode. The filter
// then reads the activity word and stable flag of the output's activity block, not its time.
TEST(QVDeviceMotion, AVehicleMountEntersCourseModeAndAWalkLeavesIt) {
    using R = QVClassifierRecord;
    QVSNXDMProvider provider;
    for (uint32_t i = 0; i < QVRotationWindow::kAccelSamples; ++i)
        provider.window().pushAccel({0, 0, 1});
    provider.window().lastTime = 1000000;
    provider.window().enabled = 1;
    QVCourseCorrectionFilter f(&provider.window(), &provider);
    f.reset();
    uint8_t out[R::kSize] = {};
    const struct {
        uint8_t vehicle, run, stable, arm;
        bool mounted;
    } cases[] = {{1, 1, 1, 1, false},
                 {0, 2, 1, 1, false},
                 {1, 2, 0, 1, false},
                 {1, 2, 1, 0, false},
                 {1, 2, 1, 1, true}};
    for (const auto& c : cases) {
        out[R::kVehicular] = c.vehicle;
        out[R::kStableRun] = c.run;
        out[R::kMountStable] = c.stable;
        out[R::kMountArm] = c.arm;
        provider.takeClassifierOutput(out);
        EXPECT_EQ(provider.headingReference(), c.mounted) << int{c.vehicle} << int{c.run};
    }
    f.courseFix(90, 10, 10, 1);
    ASSERT_TRUE(f.inCourseMode());

    // Out of the mount: the time's low bytes would read as a walk; the driving word does not.
    out[R::kVehicular] = 0;
    const uint64_t time = 0x0000000500000070;
    std::memcpy(out + R::kTime, &time, 8);
    const uint32_t driving = 0x71000, walking = 0x10;
    std::memcpy(out + R::kActivity, &driving, 4);
    out[R::kMarker] = 2;
    out[R::kStable] = 1;
    const auto take = [&] {
        provider.takeClassifierOutput(out);
        QVSNXDMProvider::classifierToFilter(f, 1, 2, out);
    };
    take();
    EXPECT_TRUE(f.inCourseMode());
    std::memcpy(out + R::kActivity, &walking, 4);
    QVSNXDMProvider::classifierToFilter(f, 1, 1, out);  // a service that takes no records
    EXPECT_TRUE(f.inCourseMode());
    take();
    EXPECT_FALSE(f.inCourseMode());
}

TEST(QVOIS, RatioAndPredictInterval) {
    const struct {
        uint32_t override_, camera, gyro;
        float predict;
        uint32_t ratio;
        float interval;
    } cases[] = {
        {0, 5000, 1000, 0, 5, 0.01f},     {0, 5000, 1250, 0, 4, 0.01f},
        {900, 5000, 1000, 0, 1, 0.008f},  {0, 5000, 0, 0, 1, 0.008f},
        {0, 5000, 1000, 0.02f, 5, 0.02f},
    };
    // The host's override in seconds, whatever it holds.
    EXPECT_EQ(QV_ois_override_interval(0.0009f), 900u);
    EXPECT_EQ(QV_ois_override_interval(1.75e25f), 0xFFFFFFFFu);
    EXPECT_EQ(QV_ois_override_interval(-1), 0u);
    EXPECT_EQ(QV_ois_override_interval(__builtin_nanf("")), 0u);
    for (const auto& c : cases) {
        const QVOISRates r = QV_ois_rates(c.override_, c.camera, c.gyro, c.predict);
        EXPECT_EQ(r.ratio, c.ratio) << c.override_ << " " << c.gyro;
        EXPECT_FLOAT_EQ(r.predictInterval, c.interval);
    }
}

// A constant rate about z, less its bias, integrates to the angle it turns; the predicted
// attitude leads by the predict interval once the rate filter has settled.
TEST(QVOIS, IntegratorTurnsByTheCorrectedRate) {
    QVOISIntegrator i;
    i.reset(0.001f, 0.01f);
    i.bias = {0, 0, 0.1f};
    i.initialised = 1;
    const QVVector3 omega{0, 0, 1.1f};  // 1 rad/s once the bias is taken off.
    uint64_t t = 0;
    for (int n = 0; n <= 1000; ++n)
        i.step(omega, t += 1000);
    EXPECT_NEAR(QV_angle(i.q), 1.0, 2e-3);
    const QVQuaternion lead = QV_multiply(QV_conjugate(i.q), i.predicted);
    EXPECT_NEAR(QV_angle(lead), 0.01, 1e-4);
}

}  // namespace
