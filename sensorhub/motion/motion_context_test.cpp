// The motion-context machine's transitions, and the step forwarder that passes step records on.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorhub/motion/MotionContext.h"
#include "sensorhub/motion/StepForwarder.h"

namespace {

constexpr uint64_t kSecond = 1000000;

// Puts the machine into a state through the events that lead there.
void Reach(QVMotionContext& m, uint8_t state) {
    QVContextInput in;
    in.newest = 1000 * kSecond;
    switch (state) {
    case 0:
        break;
    case 1:
        m.decision(0, 0);
        break;  // no decision
    case 2:
        Reach(m, 1), m.decision(0x10, 0);
        break;  // walking-type
    case 3:
        Reach(m, 1), m.decision(0x40, 0);
        break;  // other
    case 4:
        Reach(m, 1), m.decision(0x80, 3.0f);
        break;  // moving at vehicle speed
    case 5:
        Reach(m, 7), m.window(in, true, true);
        break;  // Bluetooth gone, no recent steps
    case 6:
        in.vehicleSpeed = 1, m.window(in, true, true);
        break;
    case 7:
        in.bluetooth = 1, m.window(in, true, true);
        break;
    case 8:
        in.gpsFix = 1, m.window(in, true, true);
        break;
    case 9:
        in.baseband = 1, in.lastStepping = 0, in.gpsSpeedTime = 0, in.gpsFixTime = 0;
        m.window(in, true, true);
        break;
    }
    ASSERT_EQ(m.state(), state);
}

TEST(QVMotionContext, DecisionsAndVehicleEvidenceMoveItBetweenStates) {
    struct Case {
        uint8_t from;
        uint32_t code;  // a decision, or
        int evidence;   // -1 none; else the input flag to set: 0 Bluetooth, 1 speed, 2 fix
        float steps;
        uint8_t to;
    };
    const Case cases[] = {
        {0, 0x10, -1, 0, 1}, {1, 0x10, -1, 0, 2},   {1, 0x40, -1, 0, 3},
        {1, 0x20, -1, 0, 2}, {2, 0x40, -1, 0, 3},   {3, 0x10, -1, 0, 2},
        {4, 0x10, -1, 0, 1}, {1, 0x1000, -1, 0, 1},  // vehicle-like but sums not rising
        {2, 0, 1, 0, 6},     {5, 0, 1, 0, 6},       {8, 0, 1, 0, 6},
        {9, 0, 1, 0, 6},     {0, 0, 2, 0, 8},       {3, 0, 0, 0, 7},
        {6, 0x10, -1, 0, 6},  // walking-type leaves 6 only without a vehicle speed ...
        {5, 0x20, -1, 1, 1}, {5, 0x20, -1, 0, 5},   {6, 0x20, -1, 0, 6},
        {7, 0x10, -1, 0, 7},  // ... and 7 only through Bluetooth going away
    };
    for (const Case& c : cases) {
        QVMotionContext m;
        Reach(m, c.from);
        QVContextInput in;
        in.newest = 2000 * kSecond;
        in.steps = c.steps;
        if (c.from == 6)
            in.vehicleSpeed = 1;
        if (c.from == 7)
            in.bluetooth = 1;
        if (c.evidence == 0)
            in.bluetooth = 1;
        if (c.evidence == 1)
            in.vehicleSpeed = 1;
        if (c.evidence == 2)
            in.gpsFix = 1;
        m.window(in, true, true);
        if (c.evidence < 0)
            m.decision(c.code, 0);
        EXPECT_EQ(m.state(), c.to)
            << int(c.from) << " code " << c.code << " evidence " << c.evidence;
    }
}

TEST(QVMotionContext, IdleWindowsLeaveWalkingOnlyAfterTwentyAndStateSevenByBluetooth) {
    QVMotionContext m;
    Reach(m, 2);
    for (int i = 0; i < 20; ++i) {
        m.decision(0, 0);
        ASSERT_EQ(m.state(), 2) << i;
    }
    EXPECT_EQ(m.idleCounter, 20);
    m.decision(0, 0);
    EXPECT_EQ(m.state(), 1);

    // From 7: steps within the last 120 s and no speed lead to 1, otherwise to 5.
    for (uint64_t stepAgo : {60 * kSecond, 200 * kSecond}) {
        QVMotionContext v;
        Reach(v, 7);
        QVContextInput in;
        in.newest = 1000 * kSecond;
        in.lastStepping = in.newest - stepAgo;
        v.window(in, true, true);
        EXPECT_EQ(v.state(), stepAgo < 120 * kSecond ? 1 : 5);
        EXPECT_EQ(v.record().level, 1);
        EXPECT_EQ(v.record().vehicleKind, stepAgo < 120 * kSecond ? 0 : 1);
    }
}

TEST(QVMotionContext, DrivingSumsSlideAndSignalNotDriving) {
    QVMotionContext m;
    Reach(m, 5);
    QVRing<float, 24> semi;
    for (int i = 0; i < 30; ++i) {
        const float old = semi.full() ? semi.oldest() : 0;
        m.driving(0, 0, static_cast<float>(i), 0, 0, old);
        semi.push(static_cast<float>(i));
    }
    EXPECT_FLOAT_EQ(m.semiSum, (6 + 29) * 24 / 2.0f);  // the newest 24 values
    m.driving(-1e30f, 0, 0, 0, 0, 0);
    EXPECT_EQ(m.armSum, 0);  // negative sums become 0

    // (stowed + arm − 2 semi) / 24 below −0.008 takes 5 back to 1.
    QVContextInput in;
    in.newest = 2000 * kSecond;
    in.lastStepping = in.newest;  // keeps 5's "no Bluetooth" from mattering
    m.window(in, false, true);
    EXPECT_EQ(m.state(), 1);
    const QVContextRecordOut r = m.record();
    EXPECT_EQ(r.code, 0x4u);
    EXPECT_EQ(r.newest, in.newest);
    EXPECT_FLOAT_EQ(r.semiSum, m.semiSum);
}

// Keeps every record published on its channel.
class Recorder final : public QVEventListener {
public:
    explicit Recorder(QVEventChannel* c) : QVEventListener(c) {}
    void deliver(const void* payload) override {
        uint32_t count;
        std::memcpy(&count, payload, 4);
        counts.push_back(count);
    }
    std::vector<uint32_t> counts;
};

uint32_t nothing(void*) {
    return 0;
}

std::vector<uint8_t> StepRecord(uint32_t count, uint64_t time) {
    std::vector<uint8_t> r(64);
    std::memcpy(r.data(), &count, 4);
    std::memcpy(r.data() + 48, &time, 8);
    return r;
}

TEST(QVStepForwarder, HoldsRepeatsWhileAsleepButDeliversTheLastBeforeAChange) {
    QVEventChannel out;
    Recorder recorder(&out);
    recorder.setCallback(nothing, nullptr);
    QVStepForwarder f(&out);

    f.forward(StepRecord(5, 1).data(), true);
    f.forward(StepRecord(5, 2).data(), false);
    f.forward(StepRecord(5, 3).data(), false);
    EXPECT_EQ(recorder.counts, (std::vector<uint32_t>{5}));
    f.forward(StepRecord(7, 4).data(), false);  // the held record first, then the change
    EXPECT_EQ(recorder.counts, (std::vector<uint32_t>{5, 5, 7}));
    f.forward(StepRecord(8, 5).data(), false);  // the stored record went out already
    EXPECT_EQ(recorder.counts, (std::vector<uint32_t>{5, 5, 7, 8}));

    recorder.counts.clear();
    f.elevationChanged();
    f.forward(StepRecord(8, 6).data(), false);
    f.forward(StepRecord(8, 7).data(), false);
    f.forward(StepRecord(8, 8).data(), false);
    EXPECT_EQ(recorder.counts, (std::vector<uint32_t>{8, 8}));
}

}  // namespace
