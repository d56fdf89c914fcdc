// The trajectory's closed forms against each other: the attitude must be what the body rate that
// the gyroscope is given integrates to, with a nod on top of a turn.

#include "sim/world/trajectory.h"

#include <cmath>

#include <gtest/gtest.h>

namespace sim::world {
namespace {

TEST(Trajectory, ANoddingTurnsAttitudeIsWhatItsBodyRateIntegratesTo) {
    Trajectory t;
    t.Rotate(0, {0, 0, 0.7});
    t.Rotate(Milliseconds(600), {0.2, -0.1, 0.7});
    t.Nod(Milliseconds(300), {0.8, 0.6, 0}, 0.05, 3);
    // Midpoint steps of 10 us: their error is far below the tolerance.
    Quaternion q;
    const Time step = Microseconds(10);
    for (Time at = 0; at < Seconds(1); at += step) {
        const Vector3 w = t.AngularRate(at + step / 2);
        const double speed = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        q = q * Quaternion::FromAxisAngle(w, speed * 1e-5);
        if (at + step == Milliseconds(450) || at + step == Seconds(1)) {
            const Quaternion truth = t.Attitude(at + step);
            const double dot = q.w * truth.w + q.x * truth.x + q.y * truth.y + q.z * truth.z;
            // The angle between the two, in radians.
            EXPECT_LT(2 * std::acos(std::fmin(1.0, std::fabs(dot))), 1e-6) << at + step;
        }
    }
    // The nod starts from rest: no angle and no rate of its own at its start.
    EXPECT_EQ(t.NodAngle(Milliseconds(300)), 0);
    EXPECT_NEAR(t.AngularRate(Milliseconds(300) + Microseconds(1))[0], 0, 1e-5);
    EXPECT_NEAR(t.NodAngle(Milliseconds(300) + Seconds(1) / 6), 0.05, 1e-12);
}

}  // namespace
}  // namespace sim::world
