// The nine-axis filter's north: the calibration gate, north initialisation and updates, the
// heading accuracy, and course mode's entry, hold and exit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sensorhub/motion/CourseCorrection.h"

namespace {

// Answers each of the filter's questions from a plain field, so a test can move the clock, drop
// the course reference or change the field between two calls. The defaults describe a level device
// with a full magnetometer ring, a trusted field, a course reference and no rotation.
struct North final : QVNorthProvider {
    bool full = true;
    // Its length is √(20² + 40²) ≈ 44.72, the radius that Calibration() uses, so the calibrated
    // vector has length 1. Change the two together.
    QVVector3 mean{20, 0, -40};  // µT, level device: north along x, dipping down
    float error = 0;
    bool trusted = true;
    uint64_t now = 1000000;
    uint64_t lastReference = 1000000;
    bool reference = true;
    QVVector3 axis{0, 0, 1};
    float rotation = 0;
    bool magnetometerRingFull() const override { return full; }
    QVVector3 magnetometerMean() const override { return mean; }
    float fieldError() const override { return error; }
    bool fieldTrusted() const override { return trusted; }
    uint64_t time() const override { return now; }
    uint64_t lastReferenceTime() const override { return lastReference; }
    bool headingReference() const override { return reference; }
    QVVector3 referenceAxis() const override { return axis; }
    float rotationStatistic() const override { return rotation; }
};

// A calibration of radius 44.7 µT and no offset, of the given kind and confidence.
std::vector<uint8_t> Calibration(uint8_t kind, float confidence, uint8_t consensus = 0) {
    QVCompassCalibrationRecord r = QVCompassClearedRecord();
    const float R = std::sqrt(20.0f * 20 + 40 * 40);
    // A scales by the inverse radius, so a 44.72 µT field comes out with length 1.
    r.A[0] = r.A[4] = r.A[8] = 1 / R;
    r.kind = kind;
    r.confidence = confidence;
    r.consensus = consensus;
    r.hostField = 1;
    // The filter takes the record as raw bytes, so the buffer is sized from the struct and filled
    // with a whole copy of it.
    std::vector<uint8_t> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

// The window and the provider are declared before the filter, so they are constructed before it
// and destroyed after it; the filter is given their addresses.
struct Fixture {
    QVRotationWindow window;
    North north;
    QVCourseCorrectionFilter filter{&window, &north};
    Fixture() {
        filter.reset();
        // Fills the whole accelerometer ring with the same vector along +z, which gives the filter
        // a level attitude to start from.
        for (uint32_t i = 0; i < QVRotationWindow::kAccelSamples; ++i)
            window.pushAccel({0, 0, 1});
        // The same instant as the provider's default `now`, so window and clock agree when a test
        // begins.
        window.lastTime = 1000000;
        window.enabled = 1;
    }
};

TEST(CourseCorrection, TheGateFailsOnceForEachNewCalibrationKind) {
    struct Case {
        uint8_t kind;
        float confidence;
        uint8_t consensus;
        bool passes;
    };
    // The confidences bracket a separate threshold for each kind: published passes at 0.3 and not
    // at 0.27, graded with a field passes at 0.6 and not at 0.5. A fresh fit is refused even at
    // 0.99.
    const Case cases[] = {
        {kQVCompassPublished, 0.3f, 0, true},       {kQVCompassPublished, 0.27f, 0, false},
        {kQVCompassGradedWithField, 0.6f, 0, true}, {kQVCompassGradedWithField, 0.5f, 0, false},
        {kQVCompassGradedWithField, 0.5f, 1, true},  // the history's consensus bit
        {kQVCompassFreshFit, 0.99f, 0, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.filter.takeCompassCalibration(Calibration(c.kind, c.confidence, c.consensus).data());
        // The first update after a change of kind returns false even for a calibration that
        // passes, so the gate's verdict shows only after the second call.
        EXPECT_FALSE(f.filter.northUpdate(f.north.mean, 2000000));  // the kind changed
        f.filter.northUpdate(f.north.mean, 2010000);                // initialises north
        // The kind is printed through int because a uint8_t would be streamed as a character.
        EXPECT_EQ(f.filter.headingInitialised(), c.passes) << int(c.kind) << " " << c.confidence;
    }
}

TEST(CourseCorrection, ABetterCalibrationInitialisesNorthAgain) {
    Fixture f;
    f.filter.takeCompassCalibration(Calibration(kQVCompassPublished, 0.9f).data());
    f.filter.northUpdate(f.north.mean, 2000000);
    f.filter.northUpdate(f.north.mean, 2010000);
    ASSERT_TRUE(f.filter.headingInitialised());
    // A lower kind keeps it; a higher one with confidence 0.8 or more clears it.
    f.filter.takeCompassCalibration(Calibration(kQVCompassGradedWithoutField, 0.9f).data());
    // One update only after each new calibration: the one that clears north is the first to see
    // the higher kind, and a second could initialise north again and hide the clearing.
    f.filter.northUpdate(f.north.mean, 2020000);
    EXPECT_TRUE(f.filter.headingInitialised());
    f.filter.takeCompassCalibration(Calibration(kQVCompassGradedWithField, 0.9f).data());
    f.filter.northUpdate(f.north.mean, 2030000);
    EXPECT_FALSE(f.filter.headingInitialised());
}

TEST(CourseCorrection, HeadingVarianceGrowsWithTheFieldError) {
    Fixture f;
    f.filter.takeCompassCalibration(Calibration(kQVCompassPublished, 0.26f).data());
    const double floor = 0.61685026 + 0.0037184698;
    EXPECT_NEAR(f.filter.headingVariance(0.1f), floor, 1e-6);
    // On top of the floor, an error of 0.7 adds asin(0.5)² ≈ 0.274 rad², and 1.5 adds π²/4, the
    // square of the largest angle an arcsine can give. At 0.1 nothing is added.
    EXPECT_NEAR(f.filter.headingVariance(0.7f), std::asin(0.5) * std::asin(0.5) + floor, 1e-5);
    EXPECT_NEAR(f.filter.headingVariance(1.5f), M_PI * M_PI / 4 + floor, 1e-5);
}

TEST(CourseCorrection, AccuracyIs180DegreesUntilNorthIsKnown) {
    Fixture f;
    float heading, accuracy;
    // The accuracy is written even when the call returns false, so a caller that ignores the
    // result still reads 180.
    EXPECT_FALSE(f.filter.headingAndAccuracyDegrees(&heading, &accuracy));
    EXPECT_EQ(accuracy, 180);
    f.filter.takeCompassCalibration(Calibration(kQVCompassPublished, 0.9f).data());
    f.filter.northUpdate(f.north.mean, 2000000);
    EXPECT_TRUE(f.filter.headingAndAccuracyDegrees(&heading, &accuracy));
    EXPECT_EQ(accuracy, 180);  // tilt only: no north yet
    f.filter.northUpdate(f.north.mean, 2010000);
    ASSERT_TRUE(f.filter.headingInitialised());
    // Must be read before the next query: once north is known, asking for heading and accuracy
    // also lowers the limit, here by 0.0017.
    const float limit = f.filter.headingLimit();
    EXPECT_TRUE(f.filter.headingAndAccuracyDegrees(&heading, &accuracy));
    EXPECT_LT(accuracy, 180);
    EXPECT_NEAR(f.filter.headingLimit(), limit - 0.0017f, 1e-6);
}

TEST(CourseCorrection, AShortHorizontalFieldIsNotApplied) {
    Fixture f;
    f.filter.takeCompassCalibration(Calibration(kQVCompassPublished, 0.9f).data());
    f.filter.northUpdate(f.north.mean, 2000000);
    f.filter.northUpdate(f.north.mean, 2010000);
    ASSERT_TRUE(f.filter.headingInitialised());
    const QVQuaternion before = f.filter.quaternion();
    // Straight down: no horizontal component at all.
    EXPECT_FALSE(f.filter.northUpdate({0, 0, -44.7f}, 2020000));
    // The rejected vector is as long as the usual mean, so it is its direction and not its
    // strength that rules it out.
    EXPECT_FALSE(f.filter.northUpdateApplied());
    // Exact equality is meant: a rejected update must leave z untouched, not merely close.
    EXPECT_EQ(f.filter.quaternion().z, before.z);
    // A rejection does not latch; the next usable field is applied at once.
    EXPECT_TRUE(f.filter.northUpdate(f.north.mean, 2030000));
    EXPECT_TRUE(f.filter.northUpdateApplied());
}

TEST(CourseCorrection, CourseModeEntersOnAFastFixAndHoldsWhileStanding) {
    Fixture f;
    f.filter.takeCompassCalibration(Calibration(kQVCompassPublished, 0.9f).data());
    f.filter.northUpdate(f.north.mean, 2000000);
    // A single update gives tilt but no north, which leaves the heading for the first accepted
    // course fix to set.
    ASSERT_TRUE(f.filter.initialised());
    EXPECT_FALSE(f.filter.courseFix(90, 45.1f, 5, 1));  // too uncertain
    EXPECT_FALSE(f.filter.inCourseMode());
    // An uncertainty of exactly 45 is accepted where 45.1 was refused, so the bound is inclusive.
    f.filter.courseFix(90, 45, 2.01f, 1);  // the first initialises the heading from the course
    EXPECT_TRUE(f.filter.inCourseMode());
    EXPECT_TRUE(f.filter.courseFix(90, 10, 10, 1));
    // Standing: 0.4 m/s ± 0.5, not turning. The held course stays usable after 1 s.
    f.north.now += 100000;
    // A false result does not mean that the mode has ended: the slow fix is not applied, yet the
    // filter goes over to holding the course it has.
    EXPECT_FALSE(f.filter.courseFix(90, 10, 0.4f, 0.5f));
    EXPECT_TRUE(f.filter.holding());
    f.north.now += 3000000;
    EXPECT_TRUE(f.filter.updateHeading(f.north.mean, f.north.now));
    EXPECT_TRUE(f.filter.inCourseMode());
}

TEST(CourseCorrection, WalkingOrTwentyMinutesEndCourseMode) {
    struct Case {
        uint8_t classBits, walkCount;
        uint64_t later;
        bool reference;
        bool leaves;
    };
    // Twenty minutes are 1,200,000,000 µs, and the last case lies one microsecond beyond. It keeps
    // its reference and reports no walking, so only the age of the last fix can end the mode.
    const Case cases[] = {
        {0x10, 2, 0, false, true},       // walking without a course reference
        {0x10, 2, 0, true, false},       // ... with one, course mode stays
        {0, 0, 1200000001, true, true},  // twenty minutes without a fix
    };
    for (const Case& c : cases) {
        Fixture f;
        f.filter.takeCompassCalibration(Calibration(kQVCompassPublished, 0.9f).data());
        f.filter.northUpdate(f.north.mean, 2000000);
        f.filter.courseFix(90, 10, 10, 1);
        ASSERT_TRUE(f.filter.inCourseMode());
        f.north.reference = c.reference;
        f.north.now += c.later;
        // Moved along with the clock so that the reference time stays fresh and cannot itself be
        // what ends course mode.
        f.north.lastReference = f.north.now;
        uint8_t record[120] = {};
        // The record is filled by byte position: class bits at 0 and walk count at 4. Bytes 5 and
        // 8 are set alike in every case, so they cannot explain a difference between cases.
        record[0] = c.classBits;
        record[4] = c.walkCount;
        record[5] = record[8] = 1;
        f.filter.takeClassifierRecord(record, 2);
        EXPECT_EQ(!f.filter.inCourseMode(), c.leaves) << int(c.classBits) << " " << c.later;
    }
}

}  // namespace
