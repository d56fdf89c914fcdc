// The lift-to-wake detector: its geometry against values computed apart, and its state machine on
// scripted motions of the rigid body: a lift from the table wakes and putting it back exits, a
// device at rest never wakes, a held device turned quickly towards the user wakes, and a lift soon
// after a re-arm that ends too flat is rejected.

#include "sensorhub/motion/LiftToWake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/world/trajectory.h"

namespace {

using sim::Milliseconds;
using sim::Seconds;
using sim::Time;
using sim::world::Quaternion;
using sim::world::Trajectory;

constexpr double kRadians = 3.14159265358979 / 180;

TEST(LiftToWakeGeometry, TiltSwivelAndViewPose) {
    struct Case {
        QVVector3 v;
        float tilt, swivel;
        uint8_t view;
    };
    // Unit vectors; the expected values come from the definitions evaluated in double precision.
    const Case cases[] = {
        {{0.000000f, 0.000000f, -1.000000f}, 0.0000f, 0.0000f, 2},
        {{0.000000f, -0.765921f, -0.642934f}, 49.9890f, 0.0000f, 1},
        {{0.099995f, 0.099995f, -0.989951f}, 8.1297f, 12.1945f, 2},
        {{0.600721f, -0.300361f, -0.740890f}, 42.1927f, 63.4349f, 0},
        {{0.904534f, -0.301511f, 0.301511f}, 107.5484f, 71.5651f, 0},
        {{0.199790f, -0.899056f, 0.389591f}, 112.9291f, 12.5288f, 1},
        {{0.300587f, -0.500978f, -0.811584f}, 35.7490f, 30.9638f, 5},
        {{0.100458f, -0.200916f, 0.974444f}, 167.0188f, 167.0188f, 0},
        {{0.450586f, -0.350456f, -0.821068f}, 34.8081f, 52.1250f, 0},
        {{0.190175f, -0.170157f, -0.966892f}, 14.7846f, 22.1769f, 4},
        {{0.000000f, -0.301131f, 0.953583f}, 162.4744f, 0.0000f, 6},
        {{0.320497f, -0.320497f, -0.891383f}, 26.9525f, 30.0000f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v.x << ", " << c.v.y << ", " << c.v.z);
        EXPECT_NEAR(QV_tilt_degrees(c.v), c.tilt, 0.01f);
        EXPECT_NEAR(QV_swivel_degrees(c.v), c.swivel, 0.01f);
        EXPECT_EQ(QV_view_pose(c.v), c.view);
    }
    const QVVector3 a{0.600721f, -0.300361f, -0.740890f}, b{0.f, -0.765921f, -0.642934f};
    EXPECT_NEAR(QV_sideways_degrees(a, b), 61.0935f, 0.01f);
    EXPECT_NEAR(QV_sideways_degrees({0.099995f, 0.099995f, -0.989951f}, a), 8.5939f, 0.01f);
    EXPECT_NEAR(QV_pitch_degrees(b), 49.9890f, 0.01f);
    EXPECT_NEAR(QV_pitch_degrees({0, 0.765921f, -0.642934f}), -49.9890f, 0.01f);
    EXPECT_TRUE(QV_upright({0, -1, 0}));
    EXPECT_FALSE(QV_upright({0, -0.5f, -0.866f}));
}

// The detector fed at 100 Hz from a trajectory: the accelerometer as the direction of gravity
// (−specific force) in g, the gyroscope in rad/s.
struct Motion {
    QVLiftToWakeDetector d;
    std::vector<uint8_t> codes;
    std::vector<QVGestureNotification> notes;
    Trajectory world;
    Time now = 0;

    Motion() {
        d.resultCallback = [](void* self, const QVGestureNotification& n, uint64_t) {
            static_cast<Motion*>(self)->codes.push_back(n.code);
            static_cast<Motion*>(self)->notes.push_back(n);
        };
        d.resultArgument = this;
    }
    void feed(Time until) {
        for (; now < until; now += Milliseconds(10)) {
            const auto f = world.SpecificForce(now);
            const auto w = world.AngularRate(now);
            constexpr double g = Trajectory::kGravity;
            const uint64_t us = now / 1000 + 1;
            d.gyroSample({float(w[0]), float(w[1]), float(w[2])}, us);
            d.accelSample({float(-f[0] / g), float(-f[1] / g), float(-f[2] / g)}, us);
        }
    }
};

TEST(LiftToWake, LiftFromTheTableWakesAndPuttingItBackExits) {
    Motion r;
    r.world.Turn(Seconds(3), Milliseconds(400), {1, 0, 0}, 50 * kRadians);
    r.world.Turn(Seconds(8), Milliseconds(400), {1, 0, 0}, -50 * kRadians);
    r.feed(Seconds(6));
    ASSERT_EQ(r.codes, (std::vector<uint8_t>{kQVGesturePreDetection, kQVGestureDetected}));
    EXPECT_EQ(r.notes[1].startPose, 1);
    EXPECT_EQ(r.notes[1].endPose, 1);
    EXPECT_EQ(r.notes[1].mode, 1);
    EXPECT_EQ(r.d.state(), 2);
    r.feed(Seconds(11));
    EXPECT_EQ(r.codes.back(), kQVGestureExit);
    EXPECT_EQ(r.d.state(), 0);
    EXPECT_GT(r.d.lastExitTime, 8000000u);
}

// Held up and looked at for a minute: the detector goes idle again without telling anyone.
TEST(LiftToWake, AwakeEndsSilentlyAfterAMinute) {
    Motion r;
    r.world.Turn(Seconds(3), Milliseconds(400), {1, 0, 0}, 50 * kRadians);
    r.feed(Seconds(6));
    ASSERT_EQ(r.d.state(), 2);
    const uint64_t detected = r.d.detectionTime;
    r.feed(Seconds(3) + Milliseconds(400) + Seconds(60));
    EXPECT_EQ(r.d.state(), 0);
    EXPECT_EQ(r.d.detectionTime, 0u);
    EXPECT_EQ(r.codes, (std::vector<uint8_t>{kQVGesturePreDetection, kQVGestureDetected}));
    EXPECT_GT(r.d.lastSampleTime - detected, 60000000u);
}

TEST(LiftToWake, RestingDeviceNeverWakes) {
    for (const double tilt : {0.0, 30.0, 75.0, 180.0}) {
        Motion r;
        r.world.setAttitude(Quaternion::FromAxisAngle({1, 0, 0}, tilt * kRadians));
        r.feed(Seconds(20));
        EXPECT_TRUE(r.codes.empty()) << tilt;
        EXPECT_EQ(r.d.state(), 0) << tilt;
    }
}

// While held, a quick turn of the top edge towards the user (over 3 rad/s, 70°) wakes on the
// gyroscope's evidence, in six half steps; the same turn done slowly does not.
TEST(LiftToWake, HeldDeviceTurnedQuicklyTowardsTheUserWakes) {
    for (const bool quick : {true, false}) {
        Motion r;
        r.world.Turn(Seconds(3), Milliseconds(quick ? 350 : 1500), {1, 0, 0}, 70 * kRadians);
        r.feed(Seconds(2));
        r.d.holding = 1;
        r.feed(Seconds(6));
        if (!quick) {
            EXPECT_EQ(std::count(r.codes.begin(), r.codes.end(), kQVGestureDetected), 0);
            continue;
        }
        ASSERT_EQ(r.codes, (std::vector<uint8_t>{kQVGesturePreDetection, kQVGestureDetected}));
        EXPECT_EQ(r.notes[1].mode, 2);
        EXPECT_EQ(r.notes[1].startPose, 1);
        EXPECT_EQ(r.d.state(), 2);
    }
}

// A lift from 65° down to 20°: detected, unless the host re-armed lift to wake within 15 s, in
// which case the small tilt change of an already raised device is rejected.
TEST(LiftToWake, LiftSoonAfterReArmThatEndsTooFlatIsRejected) {
    for (const bool rearmed : {false, true}) {
        Motion r;
        r.world.setAttitude(Quaternion::FromAxisAngle({1, 0, 0}, 65 * kRadians));
        r.world.Turn(Seconds(4), Milliseconds(400), {1, 0, 0}, -45 * kRadians);
        r.feed(Seconds(3));
        if (rearmed)
            r.d.rearmTime = r.d.lastSampleTime;
        r.feed(Seconds(7));
        const uint8_t last = rearmed ? kQVGestureRejected : kQVGestureDetected;
        EXPECT_EQ(r.codes, (std::vector<uint8_t>{kQVGesturePreDetection, last})) << rearmed;
        EXPECT_EQ(r.d.rearmTime, 0u);
    }
}

}  // namespace
