// The arithmetic every actuator driver leans on: what a zero divisor gives, where a lens at its
// focal length images, and when the end-stop clamp believes the lens rests on a stop.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/common/end_stop_clamp.h"
#include "camera/actuators/common/lens_optics.h"

namespace {

using actuator::EndStopClamp;
using actuator::EndStopLearning;
using actuator::ObjectDistanceBound;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(ActuatorArithmetic, QuotientSaturatesWhereTheDivisorIsZeroOrTheResultTooLarge) {
    struct Case {
        double numerator, denominator;
        int32_t expected;
    };
    const Case cases[] = {
        {7, 2, 3},       {-7, 2, -3},      {1, 0, kMax}, {-1, 0, kMin},       {0, 0, 0},
        {1e20, 1, kMax}, {-1e20, 1, kMin}, {NAN, 1, 0},  {INFINITY, 2, kMax},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(actuator::SaturatingQuotient(c.numerator, c.denominator), c.expected)
            << c.numerator << " / " << c.denominator;
    }
}

TEST(LensOptics, ObjectDistanceFollowsTheThinLensAndSaturatesAtTheFocalLength) {
    constexpr int32_t kFocal = 4000 * 256;  // 4 mm
    // 4.004 mm behind the lens: x = 1/4000 - 1/4004 per um.
    const double x = 1.0 / 4000 - 1.0 / 4004;
    const int32_t height = 4004 * 256;
    EXPECT_EQ(actuator::ObjectDistance(kFocal, height, ObjectDistanceBound::kFarLimited),
              static_cast<int32_t>(0.1 / x));
    EXPECT_NEAR(actuator::ObjectDistance(kFocal, height, ObjectDistanceBound::kNearLimited),
                0.1 / x, 0.1 / x * 1e-3);  // single-precision reciprocals
    for (ObjectDistanceBound bound :
         {ObjectDistanceBound::kFarLimited, ObjectDistanceBound::kNearLimited}) {
        EXPECT_EQ(actuator::ObjectDistance(kFocal, kFocal, bound), kMax);
        EXPECT_EQ(actuator::ObjectDistance(0, 0, bound), 0);
    }
    // An image twice the focal length away: the near-limited drivers report 1000, the others
    // the distance itself; a virtual image (a lens nearer than its focal length) is bounded at
    // -1000 by the former.
    EXPECT_EQ(actuator::ObjectDistance(kFocal, 2 * kFocal, ObjectDistanceBound::kNearLimited),
              1000);
    EXPECT_EQ(actuator::ObjectDistance(kFocal, 2 * kFocal, ObjectDistanceBound::kFarLimited), 800);
    EXPECT_EQ(actuator::ObjectDistance(kFocal, 100 * 256, ObjectDistanceBound::kNearLimited),
              -1000);
    // Inside the far-limited band either side of the focal length.
    EXPECT_EQ(actuator::ObjectDistance(kFocal, kFocal + 1, ObjectDistanceBound::kFarLimited),
              10000000);
    EXPECT_EQ(actuator::ObjectDistance(kFocal, kFocal - 1, ObjectDistanceBound::kFarLimited),
              -10000000);
}

TEST(LensOptics, EndStopsBindOnlyOnceCalibrated) {
    EXPECT_EQ(actuator::ClampToEndStops(-30 * 256, -20, 300), -20 * 256);
    EXPECT_EQ(actuator::ClampToEndStops(400 * 256, -20, 300), 300 * 256);
    EXPECT_EQ(actuator::ClampToEndStops(400 * 256, -20, 0), 400 * 256);
}

// The clamp's model settles at this multiple of the measured height, to within 8 (0.03 um) by
// the time it first learns.
constexpr double kModelGain = 2 * 0.1367 / (1 - 0.7267);

// Runs the clamp for `ticks` control ticks with a steady target and the lens at `lens`.
int32_t Hold(EndStopClamp& clamp, int32_t target, int32_t lens, int ticks) {
    int32_t out = 0;
    for (int i = 0; i < ticks; ++i) {
        out = clamp.Compute(target, lens);
    }
    return out;
}

TEST(EndStopClamp, ModeZeroPassesTargetsThrough) {
    for (EndStopLearning learning : {EndStopLearning::kSignedLag, EndStopLearning::kHeightWindow}) {
        EndStopClamp clamp(learning);
        EXPECT_EQ(clamp.Compute(200000, 0), 200000);
        EXPECT_EQ(clamp.Compute(-90000, 0), -90000);
    }
}

TEST(EndStopClamp, ALensRestingAboveItsTargetTeachesTheBottomStopOncePerArming) {
    for (EndStopLearning learning : {EndStopLearning::kSignedLag, EndStopLearning::kHeightWindow}) {
        EndStopClamp clamp(learning);
        clamp.ModeSet(2);
        const int32_t target = 10 * 256, lens = 14 * 256;  // resting 4 um above the target
        Hold(clamp, target, lens, 29);
        EXPECT_EQ(clamp.Bottom(), EndStopClamp::kArmedBottom) << "learnt before the settle time";
        // The family that trusts the model sooner learns at once past the settle start; the
        // other waits for its longer threshold.
        Hold(clamp, target, lens, learning == EndStopLearning::kSignedLag ? 4 : 34);
        EXPECT_NEAR(clamp.Bottom(), lens * kModelGain + 2560, 8) << "the lens height + 10 um";
        const int32_t learnt = clamp.Bottom();
        EXPECT_EQ(clamp.Compute(0, lens), learnt) << "targets below the stop are held at it";

        // Resting on a lower stop later changes nothing until the clamp is re-armed.
        Hold(clamp, 5 * 256, 8 * 256, 100);
        EXPECT_EQ(clamp.Bottom(), learnt);
        clamp.ModeSet(2);
        EXPECT_EQ(clamp.Bottom(), EndStopClamp::kArmedBottom);
    }
}

TEST(EndStopClamp, ALensHeldBelowAHighTargetTeachesTheTopStop) {
    for (EndStopLearning learning : {EndStopLearning::kSignedLag, EndStopLearning::kHeightWindow}) {
        EndStopClamp clamp(learning);
        clamp.ModeSet(2);
        const int32_t target = 300 * 256, lens = 290 * 256;
        Hold(clamp, target, lens, 80);
        EXPECT_NEAR(clamp.Top(), lens * kModelGain - 2560, 8) << "the lens height - 10 um";
        EXPECT_EQ(clamp.Compute(400 * 256, lens), clamp.Top());
    }
}

TEST(EndStopClamp, TargetsInTheMiddleOfTheTravelTeachNothing) {
    for (EndStopLearning learning : {EndStopLearning::kSignedLag, EndStopLearning::kHeightWindow}) {
        EndStopClamp clamp(learning);
        clamp.ModeSet(2);
        Hold(clamp, 30000, 30000 + 1024, 200);
        Hold(clamp, 30000, 30000 - 1024, 200);
        EXPECT_EQ(clamp.Bottom(), EndStopClamp::kArmedBottom);
        EXPECT_EQ(clamp.Top(), EndStopClamp::kArmedTop);
    }
}

TEST(EndStopClamp, ALensThatFollowsItsTargetIsInContact) {
    EndStopClamp clamp(EndStopLearning::kSignedLag);
    clamp.ModeSet(2);
    Hold(clamp, 5 * 256, 5 * 256, 100);
    EXPECT_TRUE(clamp.Contact());
    EXPECT_EQ(clamp.Bottom(), EndStopClamp::kArmedBottom);
}

}  // namespace
