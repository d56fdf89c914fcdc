#pragma once

// The nine-axis attitude filter of the device-motion services: the attitude filter with a north.
// Its heading is initialised from the calibrated magnetic field and corrected from each
// magnetometer sample while the compass calibration is good enough, or taken from visual
// localization; while the user travels straight at speed, course fixes replace the magnetometer
// (course mode), until walking, a change of north reference, 90 s without reference or 20 min.

#include <cstdint>

#include "sensorhub/motion/CompassFit.h"
#include "sensorhub/motion/QVAttitude.h"

// What the filter reads of the device-motion provider beyond its rotation window.
class QVNorthProvider {
public:
    virtual bool magnetometerRingFull() const = 0;
    virtual QVVector3 magnetometerMean() const = 0;  // raw µT
    virtual float fieldError() const = 0;            // |calibrated field| − 1
    virtual bool fieldTrusted() const = 0;
    virtual uint64_t time() const = 0;               // µs of the provider's last sample
    virtual uint64_t lastReferenceTime() const = 0;  // µs
    virtual bool headingReference() const = 0;       // travelling, with a course as reference
    virtual QVVector3 referenceAxis() const = 0;
    virtual float rotationStatistic() const = 0;  // rad/s

protected:
    ~QVNorthProvider() = default;
};

class QVCourseCorrectionFilter final : public QVAttitudeFilter {
public:
    QVCourseCorrectionFilter(QVRotationWindow* window, QVNorthProvider* north);

    void reset() override;
    bool updateHeading(const QVVector3& m, uint64_t time) override;
    bool visualFix(uint64_t time, const QVQuaternion& q, float accuracy) override;
    bool visualFixPending() const override { return visualFixPending_; }
    // Degrees, as f32 in the two words.
    bool headingAndAccuracy(uint32_t* heading, uint32_t* accuracy) const override;
    void takeCompassCalibration(const uint8_t* record) override;
    void takeClassifierRecord(const uint8_t* record, uint8_t sensorSet) override;
    bool courseFix(float course, float courseUncertainty, float speed,
                   float speedUncertainty) override;
    bool inCourseMode() const override { return courseMode_; }
    bool initializeDown() override;

    // The north update of a raw magnetometer sample (µT); true when the attitude was corrected.
    bool northUpdate(const QVVector3& m, uint64_t time);
    bool initializeNorth();
    // The calibrated field of a raw sample under the stored record.
    QVVector3 calibratedField(const QVVector3& m) const;
    // Heading variance (rad²) for a field error.
    float headingVariance(float fieldError) const;
    bool headingAndAccuracyDegrees(float* heading, float* accuracy) const;

    bool headingInitialised() const { return headingInitialised_; }
    bool northUpdateApplied() const { return northUpdateApplied_; }
    float headingLimit() const { return headingLimit_; }
    bool firstCorrectionPending() const { return firstCorrectionPending_; }
    bool holding() const { return hold_; }
    const QVQuaternion& quaternion() const { return q; }
    void setQuaternion(const QVQuaternion& value) { q = value; }

private:
    bool gate();
    bool headingOnlyUpdate(const float h[9], const float r[3], const float y[3], float theta,
                           bool limit);
    bool courseUpdate(float course, float uncertainty);
    float theta() const;  // √ of the filter's attitude variance measure
    float yawDegrees() const;

    QVNorthProvider* north_;
    QVCompassCalibrationRecord calibration_{};
    bool headingInitialised_ = false;
    bool visualFixPending_ = false;
    mutable bool northUpdateApplied_ = true;
    mutable float headingLimit_ = 0.78539816f;  // π/4
    uint8_t lastCalibrationKind = 0;
    uint64_t visualFixTime = 0;
    bool courseInitialised_ = false;
    uint64_t courseTime_ = 0;
    float course_ = -1;
    float courseUncertainty_ = -1;
    bool courseMode_ = false;
    bool firstCorrectionPending_ = false;
    bool hold_ = false;
    bool northChanged_ = false;
};
