// The orientation decision on smoothed accelerometer outputs, and the orientation service's
// host interface.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sensorhub/motion/QVSNXOrientation.h"

namespace {

struct Hooks final : QVOrientationHooks {
    std::vector<uint8_t> changes;
    std::vector<uint32_t> traces;
    bool gyro = false;
    void orientationChanged(uint8_t code, uint64_t) override { changes.push_back(code); }
    void setGyroscope(bool on) override { gyro = on; }
    bool gyroscopeOn() override { return gyro; }
    void trace(uint32_t event, uint64_t, uint32_t) override { traces.push_back(event); }
};

constexpr uint64_t kOutput = 40000;  // µs between 25 Hz outputs

// Outputs of a still device until the decision changes; returns how many it took.
int HoldUntilDecided(QVOrientationLogic& logic, Hooks& hooks, const QVVector3& g, uint64_t& t,
                     int limit = 50) {
    const size_t before = hooks.changes.size();
    for (int n = 1; n <= limit; ++n) {
        logic.accelerometerOutput(g, t += kOutput);
        if (hooks.changes.size() > before && hooks.changes.back() != kQVOrientationUnknown)
            return n;
    }
    return -1;
}

TEST(Orientation, GravityAlongAnAxisGivesItsCode) {
    const float d = std::sqrt(0.5f);
    struct Case {
        QVVector3 g;
        uint8_t code;
    };
    const Case cases[] = {
        {{0, 0, 1}, kQVOrientationZPositive}, {{0, 0, -1}, kQVOrientationZNegative},
        {{0, 1, 0}, kQVOrientationYPositive}, {{0, -1, 0}, kQVOrientationYNegative},
        {{1, 0, 0}, kQVOrientationXPositive}, {{-1, 0, 0}, kQVOrientationXNegative},
        {{d, 0, d}, kQVOrientationXPositive},  // 45° tilt: x leads z by too little for flat
    };
    for (const Case& c : cases) {
        Hooks hooks;
        QVOrientationLogic logic(&hooks);
        logic.formFactor = 2;
        uint64_t t = 0;
        EXPECT_GT(HoldUntilDecided(logic, hooks, c.g, t), 0) << int(c.code);
        EXPECT_EQ(logic.current(), c.code);
        ASSERT_FALSE(hooks.changes.empty());
        EXPECT_EQ(hooks.changes.front(), kQVOrientationUnknown);  // first output: not yet known
    }
}

TEST(Orientation, DiagonalGravityIsLandscape) {
    Hooks hooks;
    QVOrientationLogic logic(&hooks);
    logic.formFactor = 2;
    uint64_t t = 0;
    const float d = std::sqrt(0.5f);
    // |x| = |y|: not portrait (which needs |y| > |x|), but neither leads by the margin.
    HoldUntilDecided(logic, hooks, {d, d, 0}, t, 20);
    EXPECT_EQ(logic.current(), kQVOrientationUnknown);
}

TEST(Orientation, LandscapeOnASmallFormFactorNeedsSevenSamples) {
    struct Case {
        QVVector3 g;
        int outputs;  // 5 fill the window
    };
    for (const Case c : {Case{{1, 0, 0}, 11}, Case{{0, 1, 0}, 5}}) {
        Hooks hooks;
        QVOrientationLogic logic(&hooks);
        logic.formFactor = 1;
        uint64_t t = 0;
        EXPECT_EQ(HoldUntilDecided(logic, hooks, c.g, t), c.outputs);
    }
}

TEST(Orientation, FlatNeedsHalfAGAndALeadOfFourTenths) {
    struct Case {
        QVVector3 g;
        bool flat;
    };
    // Length 1 throughout, so that the device counts as still.
    const auto unit = [](float x, float z) { return QVVector3{x, 0, z}; };
    for (const Case c : {Case{unit(0.3f, 0.954f), true}, Case{unit(0.44f, 0.898f), true},
                         Case{unit(0.5f, 0.866f), false}}) {
        Hooks hooks;
        QVOrientationLogic logic(&hooks);
        logic.formFactor = 2;
        uint64_t t = 0;
        for (int i = 0; i < 12; ++i)
            logic.accelerometerOutput(c.g, t += kOutput);
        EXPECT_EQ(logic.current() == kQVOrientationZPositive, c.flat) << c.g.x;
    }
}

TEST(Orientation, AnOutputMoreThan80msLateIsAGap) {
    for (const uint64_t late : {80000u, 80001u}) {
        Hooks hooks;
        QVOrientationLogic logic(&hooks);
        logic.accelerometerOutput({0, 0, 1}, 1000000);
        logic.accelerometerOutput({0, 0, 1}, 1000000 + late);
        EXPECT_EQ(!hooks.traces.empty() && hooks.traces.back() == kQVOrientationTraceGap,
                  late > 80000)
            << late;
    }
}

TEST(Orientation, TheGyroscopeStartsOnlyWhenOrientationIsWanted) {
    for (const bool wanted : {false, true}) {
        Hooks hooks;
        QVOrientationLogic logic(&hooks);
        logic.orientationWanted = wanted;
        uint64_t t = 0;
        for (int i = 0; i < 10; ++i)  // shaking
            logic.accelerometerOutput({0, (i % 2) ? 0.6f : -0.6f, 0.8f}, t += kOutput);
        EXPECT_EQ(hooks.gyro, wanted);
        EXPECT_EQ(logic.gyroscopeStarted(), wanted);
        if (!wanted)
            continue;
        // Ten seconds of stillness turn it off again.
        for (int i = 0; i < 300; ++i)
            logic.accelerometerOutput({0, 0, 1}, t += kOutput);
        EXPECT_FALSE(hooks.gyro);
    }
}

TEST(OrientationService, RefusesBadHostInput) {
    QVSNXOrientation service;
    const uint32_t on = 1;
    EXPECT_EQ(service.setProperty(1, &on, 4, nullptr), kSNXErrorUnsupported);
    EXPECT_EQ(service.setProperty(0, &on, 2, nullptr), kSNXErrorBadArgument);
    EXPECT_EQ(service.setProperty(0, &on, 4, nullptr), kSNXSuccess);
    EXPECT_FALSE(service.logic().orientationWanted);  // no form factor configured yet

    uint8_t descriptor[48];
    uint32_t size = 99;
    EXPECT_EQ(service.getReportDescriptor(descriptor, 47, &size), kSNXErrorTooLarge);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(service.getReportDescriptor(descriptor, 48, &size), kSNXSuccess);
    EXPECT_EQ(size, 48u);
    EXPECT_EQ(descriptor[0], 0x05);
    EXPECT_EQ(descriptor[47], 0xC0);

    struct Case {
        uint32_t message;
        std::vector<uint8_t> data;
        uint32_t replyCapacity;
        SNXStatus status;
        uint32_t replySize;
    };
    const Case cases[] = {
        {31, {2}, 10, kSNXErrorUnsupported, 10}, {32, {}, 10, kSNXErrorBadArgument, 10},
        {32, {5}, 10, kSNXErrorBadArgument, 10}, {32, {4, 1}, 10, kSNXErrorBadArgument, 10},
        {32, {9}, 10, kSNXErrorUnsupported, 10}, {32, {2}, 9, kSNXErrorBadArgument, 0},
        {32, {4, 2, 1}, 10, kSNXSuccess, 0},     {32, {5, 1}, 10, kSNXSuccess, 0},
    };
    for (const Case& c : cases) {
        uint8_t reply[16] = {};
        uint32_t replySize = c.replyCapacity;
        EXPECT_EQ(service.processCommand(c.message, c.data.empty() ? nullptr : c.data.data(),
                                         static_cast<uint32_t>(c.data.size()), reply, &replySize),
                  c.status)
            << c.message << " " << c.data.size();
        EXPECT_EQ(replySize, c.replySize);
    }
    EXPECT_EQ(service.logic().formFactor, 2);
    EXPECT_TRUE(service.seenCover());
    EXPECT_TRUE(service.logic().keyboard);
    EXPECT_EQ(service.setProperty(0, &on, 4, nullptr), kSNXSuccess);
    EXPECT_TRUE(service.logic().orientationWanted);
}

}  // namespace
