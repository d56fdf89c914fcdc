// The motion library's building blocks against stated values and double-precision oracles.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sensorhub/motion/QVUtilities.h"

namespace {

TEST(QVRing, KeepsTheNewestAndPopsTheOldest) {
    QVRing<float, 3> r;
    EXPECT_FALSE(r.popFront());
    EXPECT_EQ(r.count, 0);
    for (float x : {1.f, 2.f, 3.f, 4.f})
        r.push(x);
    ASSERT_EQ(r.count, 3);
    EXPECT_EQ(r.at(0), 2);
    EXPECT_EQ(r.at(2), 4);
    EXPECT_EQ(r.newest(), 4);
    EXPECT_TRUE(r.popFront());
    EXPECT_EQ(r.at(0), 3);
    r.push(5);
    r.push(6);
    EXPECT_EQ(r.at(0), 4);
    EXPECT_EQ(r.at(2), 6);
}

TEST(QVStatistics, WindowSlidingAndRanges) {
    QVWindowStats<8> w;
    w.push(1);
    w.push(2);
    EXPECT_EQ(w.variance(), 0);  // Fewer than three values.
    w.push(3);
    EXPECT_FLOAT_EQ(w.mean(), 2);
    EXPECT_FLOAT_EQ(w.variance(), 2.0f / 3);

    // The running sums agree with a direct computation once the ring has wrapped many times.
    QVSlidingStats<16> s;
    std::vector<double> all;
    for (int i = 0; i < 100; ++i) {
        const float x = static_cast<float>(std::sin(i * 0.37) * 3 + 10);
        s.push(x);
        all.push_back(x);
    }
    double mean = 0, variance = 0;
    for (size_t i = all.size() - 16; i < all.size(); ++i)
        mean += all[i] / 16;
    for (size_t i = all.size() - 16; i < all.size(); ++i)
        variance += (all[i] - mean) * (all[i] - mean) / 16;
    EXPECT_NEAR(s.mean(), mean, 1e-4);
    EXPECT_NEAR(s.variance(), variance, 1e-3);

    QVRing<QVVector3, 4> v;
    for (float x : {1.f, 2.f, 3.f, 4.f, 5.f})
        v.push({x, 2 * x, -x});
    EXPECT_FLOAT_EQ(QV_mean(v).y, 7);
    EXPECT_FLOAT_EQ(QV_variance(v).x, 1.25f);
    EXPECT_FLOAT_EQ(QV_mean_component(v, 2, 1, 3), -3.5f);  // Elements 3 and 4.

    QVRing<float, 5> f;
    for (float x : {3.f, 1.f, 4.f, 1.f, 5.f})
        f.push(x);
    EXPECT_EQ(QV_maximum(f, 0), 5);
    EXPECT_EQ(QV_minimum(f, 2), 1);
}

TEST(QVLowPass, StartsAsARunningMeanThenFilters) {
    QVLowPass lp;
    lp.init(1, 1);
    lp.gain = 0.5f;
    const float expected[] = {3, 4.5f, 6, 9};
    float in = 3;
    for (float e : expected) {
        const float x[3] = {in, in, in};
        lp.update(x);
        EXPECT_FLOAT_EQ(lp.y[0], e);
        in += 3;
    }
    QVLowPass pass;
    pass.init(0, 0.01f);
    EXPECT_EQ(pass.gain, 1);

    QVDecimatingLowPass d;
    d.init(0.01f, 0.02f, 0.1f);
    const float x[3] = {};
    std::vector<int> due;
    for (int call = 1; call <= 6; ++call)
        if (d.update(x))
            due.push_back(call);
    EXPECT_EQ(due, (std::vector<int>{2, 4, 6}));
    d.init(0.01f, 0.004f, 0.1f);
    EXPECT_EQ(d.reload, 1u);
}

// The U-D factors after an update describe the same covariance as the textbook Kalman update
// P' = P − P hᵀ h P / (h P hᵀ + r), applied once per scalar measurement in double precision.
TEST(QVUDCovariance, BiermanUpdateMatchesTheKalmanCovariance) {
    QVUDCovariance c;
    c.d[0] = 2, c.d[1] = 1.5f, c.d[2] = 0.8f;
    c.u01 = 0.3f, c.u02 = -0.2f, c.u12 = 0.4f;
    double p[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p[i][j] = c.element(i, j);
    float h[9];
    QV_cross_matrix({0.2f, -0.5f, 0.9f}, h);
    const float r[3] = {0.1f, 0.2f, 0.3f};
    const float y[3] = {0.05f, -0.02f, 0.01f};
    double expectedDelta[3] = {};
    for (int m = 0; m < 3; ++m) {
        const double hm[3] = {h[m], h[m + 3], h[m + 6]};
        double ph[3] = {}, s = r[m];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                ph[i] += p[i][j] * hm[j];
        for (int i = 0; i < 3; ++i)
            s += hm[i] * ph[i];
        for (int i = 0; i < 3; ++i) {
            expectedDelta[i] += ph[i] / s * y[m];
            for (int j = 0; j < 3; ++j)
                p[i][j] -= ph[i] * ph[j] / s;
        }
    }
    const QVVector3 delta = c.update(h, r, y);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(delta[i], expectedDelta[i], 1e-5) << i;
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(c.element(i, j), p[i][j], 1e-5) << i << j;
    }
    EXPECT_NEAR(c.trace(), p[0][0] + p[1][1] + p[2][2], 1e-5);

    // A zero row with zero noise: not positive definite at measurement 0, no correction.
    const float zero[9] = {};
    const float noNoise[3] = {};
    const QVVector3 none = c.update(zero, noNoise, y);
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(none.y, 0);
    EXPECT_EQ(none.z, 0);
}

TEST(QVVectors, TiltAffineAndSort) {
    EXPECT_NEAR(QV_tilt_degrees({0, 0, -1}), 0, 1e-5);
    EXPECT_NEAR(QV_tilt_degrees({0, 0, 1}), 180, 1e-4);
    EXPECT_NEAR(QV_tilt_degrees({1, 0, -1}), 45, 1e-4);
    // Columns: the identity scaled by 2, then the offset (1, 2, 3).
    const float map[12] = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3};
    const QVVector3 v = QV_affine_apply(map, {1, 1, 1});
    EXPECT_EQ(v.x, 3);
    EXPECT_EQ(v.z, 5);

    float pairs[4][2] = {{0, 3}, {1, 1}, {2, 4}, {3, 2}};
    QV_sort_pairs(pairs, 4, QV_pair_greater);
    EXPECT_EQ(pairs[0][0], 1);
    EXPECT_EQ(pairs[3][0], 2);
    QV_sort_pairs(pairs, 4, QV_pair_less);
    EXPECT_EQ(pairs[0][1], 4);
    EXPECT_EQ(pairs[3][1], 1);
}

TEST(QVSpectrum, AToneLandsInItsBin) {
    QVRing<float, 256> r;
    for (int i = 0; i < 256; ++i)
        r.push(static_cast<float>(std::cos(2 * M_PI * 10 * i / 256) + 0.5));
    float out[128];
    QV_amplitude_spectrum(out, r);
    EXPECT_EQ(out[0], 0);
    // Bin 10 of a unit cosine: |2·X[10]| / 32 = 2·128 / 32.
    EXPECT_NEAR(out[10], 8, 1e-3);
    EXPECT_NEAR(out[11], 0, 1e-3);
}

struct Owner {
    QVStateMachine machine;
    std::vector<int> actions;
    bool pass = false;
};
Owner* owner_of(QVStateMachine* m) {
    return reinterpret_cast<Owner*>(reinterpret_cast<uint8_t*>(m) - offsetof(Owner, machine));
}
uint32_t guard_pass(QVStateMachine* m, void*) {
    return owner_of(m)->pass;
}
void action_a(QVStateMachine* m, void*) {
    owner_of(m)->actions.push_back(m->state * 10 + 1);
}
void action_b(QVStateMachine* m, void*) {
    owner_of(m)->actions.push_back(m->state * 10 + 2);
}
constexpr QVTransition kRows[] = {
    {0, 1, 1, guard_pass, action_a},
    {0, 1, 2, QV_guard_always, action_b},
    {1, 1, 1, QV_guard_always, action_a},
};

TEST(QVStateMachine, FirstPassingRowFiresAndItsActionSeesTheNewState) {
    Owner o;
    o.machine = QVStateMachine(kRows, std::size(kRows), 0, 9);
    o.machine.post(1, nullptr);  // The guarded row fails: the next row fires.
    EXPECT_EQ(o.machine.state, 2);
    EXPECT_EQ(o.actions, std::vector<int>{22});
    o.machine.state = 0;
    o.pass = true;
    o.machine.post(1, nullptr);
    o.machine.post(1, nullptr);  // To the same state: its action still runs.
    o.machine.post(7, nullptr);  // No row.
    EXPECT_EQ(o.machine.state, 1);
    EXPECT_EQ(o.actions, (std::vector<int>{22, 11, 11}));
}

}  // namespace
