// The gait analysis pieces, against double-precision computations of their definitions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sensorhub/motion/ActivityFeatures.h"
#include "sensorhub/motion/GaitPath.h"

namespace {

TEST(QVGaitSignals, SplitTheRotationAboutTheVertical) {
    // Upright: the vertical is the body's z.
    const float q[4] = {1, 0, 0, 0}, w[3] = {0.3f, -0.4f, 2.0f}, a[3] = {0.1f, 0.2f, 0.5f};
    const QVGaitSignals s = QV_gait_signals(q, w, a);
    EXPECT_FLOAT_EQ(s.vertical, 0.5f);
    EXPECT_FLOAT_EQ(s.yawRate, 2.0f);
    EXPECT_FLOAT_EQ(s.turning, 0.5f);
}

TEST(QVGaitFilters, KeepAConstantAndDampFastSwings) {
    QVRing<float, 33> r33;
    QVRing<float, 257> r257;
    for (int i = 0; i < 33; ++i)
        r33.push(2);
    for (int i = 0; i < 257; ++i)
        r257.push(2);
    EXPECT_NEAR(QV_gait_smooth(r33), 2, 1e-4);
    EXPECT_NEAR(QV_cadence_lowpass(r257, 2.25f, 1.8f), 2, 1e-4);
    EXPECT_EQ(QV_cadence_lowpass(r257, 2.25f, 0), 0);
    // 2 steps per second passes the 2.25 f low-pass; 20 Hz does not.
    for (double hz : {2.0, 20.0}) {
        QVRing<float, 257> r;
        for (int i = 0; i < 257; ++i)
            r.push(static_cast<float>(std::cos(2 * M_PI * hz * (i - 128) / 100)));
        const float y = QV_cadence_lowpass(r, 2.25f, 2.0f);
        if (hz < 5)
            EXPECT_GT(y, 0.8f);
        else
            EXPECT_LT(std::fabs(y), 0.01f);
    }
}

// The pendulum fit in double precision, from its definition.
double FitOracle(const std::vector<QVGaitEntry>& e, double height, double* amplitude) {
    const double g = 9.80665, leg = 0.55 * height;
    double m = 0;
    for (const QVGaitEntry& x : e)
        m = std::min<double>(m, x.slow);
    const double a0 = std::sqrt(-g * m * leg), omega = std::sqrt(g / leg);
    const double tau = (e.back().time - e.front().time) * 1e-6 / 2;
    double a = a0;
    for (int i = 0; i < 5; ++i) {
        const double c = a / (2 * std::sqrt(g * leg));
        const double t1 = c * (std::exp(-omega * tau) - std::exp(omega * tau));
        const double r = (leg * (std::sin(-t1) - std::sin(t1)) / (2 * tau) - a0) / a0;
        a *= 1 - r;
        if (std::fabs(r) <= 0.005)
            break;
    }
    const double c = a / (2 * std::sqrt(g * leg));
    const double mid = (e.front().time + e.back().time) / 2.0;
    double sum = 0;
    for (const QVGaitEntry& x : e) {
        const double t = (x.time - mid) * 1e-6;
        const double th = c * (std::exp(omega * t) - std::exp(-omega * t));
        const double rate2 = (a / leg) * (a / leg) + (2 * g / leg) * (1 - std::cos(th));
        sum += x.centre + (std::sin(th) * std::sin(th) + leg * rate2 * std::cos(th) / g);
    }
    *amplitude = a;
    return sum / e.size();
}

TEST(QVPendulumFit, MatchesTheDefinitionAndRefusesEdgeMinima) {
    std::vector<QVGaitEntry> e;
    for (int i = 0; i < 30; ++i) {
        const double phase = M_PI * i / 29;
        const float dip = static_cast<float>(-0.2 * std::sin(phase));
        e.push_back({static_cast<uint64_t>(1000000 + i * 10000), dip - 0.05f, dip, dip, 0});
    }
    double amplitude;
    const double fit = FitOracle(e, 1.75, &amplitude);
    const QVPendulumFit f = QV_pendulum_fit(e.data(), static_cast<uint32_t>(e.size()), 1.75f);
    EXPECT_NEAR(f.amplitude, amplitude, 1e-4 * amplitude);
    EXPECT_NEAR(f.fit, fit, 1e-4);
    EXPECT_GT(f.amplitude, 0);

    EXPECT_EQ(QV_pendulum_fit(e.data(), 30, 0).amplitude, 0);  // no height
    e.back().slow = -1;  // the lowest value at the end: no fit
    EXPECT_EQ(QV_pendulum_fit(e.data(), 30, 1.75f).amplitude, 0);
}

TEST(QVGaitModels, ScoresFromTheirCoefficients) {
    EXPECT_NEAR(QV_swing_score(0, 0, 0), std::exp(0.00663) / (std::exp(0.00663) + 1), 1e-6);
    EXPECT_NEAR(QV_gait_asymmetry(3, 1), 100, 1e-5);
    const float t[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_NEAR(QV_cycle_regression(t),
                27.86758 - 1.14545 - 0.75811 + 5.80552 + 19.42069 - 23.70587 - 2.57037, 1e-4);
    const float x[10] = {};
    EXPECT_NEAR(QV_stride_probability(0.8f, x), std::exp(0.11221) / (std::exp(0.11221) + 1), 1e-6);
    EXPECT_NEAR(QV_stride_probability(1.7f, x), 0.0001f, 1e-9);
}

}  // namespace

namespace {

struct Recorder final : QVClassifierOutput {
    std::vector<QVGaitRecord> records;
    void send(const uint8_t* r) override {
        QVGaitRecord g;
        std::memcpy(&g, r, sizeof g);
        records.push_back(g);
    }
};

// An upright walker's device-motion samples at 100 Hz: a vertical bounce once per step that
// rises faster than it falls, and a slight turn, alternating, once per stride.
void Walk(QVGaitCycle& g, uint64_t& t, double seconds, double cadence) {
    const float q[4] = {1, 0, 0, 0};
    for (int i = 0; i < seconds * 100; ++i) {
        t += 10000;
        const double s = t * 1e-6, w = 2 * M_PI * cadence * s;
        const float a[3] = {0, 0, static_cast<float>(0.2 * (std::sin(w) + 0.3 * std::sin(2 * w)))};
        const float omega[3] = {0.05f * static_cast<float>(std::sin(w / 2)), 0,
                                0.2f * static_cast<float>(std::sin(w / 2))};
        g.sample(q, omega, a, t);
    }
}

TEST(QVGaitCycle, CutsOneCycleForEachStepOnceTheCadenceIsKnown) {
    QVRing<float, 3> cadences;
    QVGaitCycle g(&cadences);
    Recorder out;
    g.output = &out;
    g.height = 1.75f;
    uint64_t t = 0;
    Walk(g, t, 10, 1.8);
    EXPECT_EQ(g.cycles, 0u);  // no cadence from the step detector yet: the path waits

    for (int i = 0; i < 3; ++i)
        cadences.push(1.8f);
    Walk(g, t, 20, 1.8);
    // Past the low-passes' 2.56 s of history, one cycle per step, less the first one measured.
    EXPECT_NEAR(g.cycles, 1.8 * (20 - 2.57), 3);
    // Whatever passed went out with the rejections counted since the previous record.
    EXPECT_EQ(out.records.size(), g.sent);
    for (const QVGaitRecord& r : out.records) {
        EXPECT_EQ(r.type, 49);
        EXPECT_GT(r.step, 0.11f);
        EXPECT_NEAR(r.sincePrevious, 1 / 1.8, 0.1);
    }
}

TEST(QVGaitCycle, WithoutAHeightNoCycleHasAStep) {
    QVRing<float, 3> cadences;
    for (int i = 0; i < 3; ++i)
        cadences.push(1.8f);
    QVGaitCycle g(&cadences);
    Recorder out;
    g.output = &out;
    uint64_t t = 0;
    Walk(g, t, 20, 1.8);
    EXPECT_GT(g.cycles, 20u);
    EXPECT_TRUE(out.records.empty());
    EXPECT_EQ(g.rejections[2], std::min<uint32_t>(g.cycles, 255));  // S ≤ 0 every time
}

}  // namespace

namespace {

// A walker whose cycles pass all six acceptance tests: one vertical bounce per stride (two of the
// step detector's steps), strides alternating deep and shallow so that the swing score rises on
// every shallow one, and a yaw rate that climbs through each stride's trough, more steeply on the
// deep strides so that consecutive turn values differ by more than 0.1. Only the shallow strides
// are accepted; their turn is the smaller, so the change from the previous cycle has the opposite
// sign to the turn itself.
struct Turn {
    const char* name;
    float base;     // rad/s, the steady part of the yaw rate
    float shallow;  // rad/s climbed over a shallow stride's trough
    float deep;  // rad/s climbed over a deep stride's trough; with base 0, a wobble of no net turn
    uint8_t sign;  // the turn sign every accepted record must carry
};

// The yaw rate at phase u of a stride's trough half (u in [0, 0.5)) and its positive half after.
double YawRate(const Turn& turn, bool deep, double u) {
    if (deep && turn.base == 0)  // sways and comes back: heading unchanged over the stride
        return u < 0.8 ? turn.deep * std::sin(2 * M_PI * u / 0.8) : 0;
    const double climb = deep ? turn.deep : turn.shallow;
    const double ramp = u < 0.6 ? u / 0.6 : u < 0.8 ? (0.8 - u) / 0.2 : 0;
    return turn.base + climb * ramp;
}

void WalkTurning(QVGaitCycle& g, uint64_t& t, double seconds, double cadence, const Turn& turn) {
    const float q[4] = {1, 0, 0, 0};
    const double stride = cadence / 2;  // bounces per second
    // An entry's low-passes are centred 128 samples back, its smoothed yaw rate 16: the yaw rate
    // is laid out 1.12 s behind the bounce so that each entry pairs the two of one moment.
    const double lead = 1.12;
    for (int i = 0; i < seconds * 100; ++i) {
        t += 10000;
        const double s = t * 1e-6;
        // Phase from the bounce's downward zero: its trough is u in [0, 0.5).
        const auto trough = [&](double at, double* u) {
            const double x = at * stride + 0.5;
            *u = x - std::floor(x);
            return static_cast<int64_t>(std::floor(x)) % 2 == 0;
        };
        double u;
        const bool deep = trough(s, &u);
        const double depth = deep ? 0.25 : 0.18;
        const float a[3] = {0, 0, static_cast<float>(-depth * std::sin(2 * M_PI * u))};
        double uy;
        const bool deepYaw = trough(s - lead, &uy);
        const float omega[3] = {0, 0, static_cast<float>(YawRate(turn, deepYaw, uy))};
        g.sample(q, omega, a, t);
    }
}

TEST(QVGaitCycle, AcceptedRecordsCarryTheSignOfTheirOwnTurn) {
    const Turn turns[] = {
        {"left", -0.3f, -0.4f, -1.6f, 1},
        {"right", 0.3f, 0.4f, 1.6f, 2},
        {"straight", 0, 0, 1.2f, 0},
    };
    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.name);
        QVRing<float, 3> cadences;
        for (int i = 0; i < 3; ++i)
            cadences.push(1.8f);
        QVGaitCycle g(&cadences);
        Recorder out;
        g.output = &out;
        g.height = 1.75f;
        uint64_t t = 0;
        WalkTurning(g, t, 30, 1.8, turn);
        // Every other stride of the 27 s past the low-passes' history passes.
        EXPECT_GE(out.records.size(), 10u)
            << "rejections "
            << testing::PrintToString(std::vector<int>(g.rejections, g.rejections + 6));
        for (const QVGaitRecord& r : out.records) {
            EXPECT_EQ(r.turn, turn.sign);
            EXPECT_NEAR(r.sincePrevious, 2 / 1.8, 0.05);
        }
    }
}

}  // namespace
