// The gesture service: the host's re-arm, the start and the end of a hold from the classifier's
// output, and the samples it hands the detector.

#include <gtest/gtest.h>

#include <cstring>

#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/motion/QVSNXGesture.h"

namespace {

uint32_t Command(QVSNXGesture& s, std::vector<uint8_t> data) {
    uint32_t result = ~0u, size = 4;
    EXPECT_EQ(s.processCommand(32, data.data(), static_cast<uint32_t>(data.size()), &result, &size),
              kSNXSuccess);
    return result;
}

TEST(GestureService, ReArmResetsTheDetectorOnlyOnceASecondAfterAnExit) {
    QVSNXGesture s;
    QVLiftToWakeDetector& d = s.detector();
    d.lastExitTime = 1000000;
    d.lastSampleTime = 2500000;
    d.r50.push({0, 0, -1});
    EXPECT_EQ(Command(s, {5, 5, 0, 0}), 1u);
    EXPECT_EQ(d.rearmTime, 2500000u);
    EXPECT_EQ(d.r50.count, 0);
    // Again within a second of the exit: the re-arm is dropped and the histories are kept.
    d.lastExitTime = 2000000;
    d.r50.push({0, 0, -1});
    EXPECT_EQ(Command(s, {5, 5, 0, 0}), 1u);
    EXPECT_EQ(d.rearmTime, 0u);
    EXPECT_EQ(d.r50.count, 1);
    // Mode 7 resets whatever the state; options other than 0 and other modes change nothing.
    d.machine.state = 2;
    EXPECT_EQ(Command(s, {5, 5, 1, 0}), 1u);
    EXPECT_EQ(Command(s, {5, 2, 0, 0}), 1u);
    EXPECT_EQ(d.r50.count, 1);
    EXPECT_EQ(Command(s, {5, 7, 0, 0}), 1u);
    EXPECT_EQ(d.r50.count, 0);
    EXPECT_EQ(d.state(), 0);
    // The answer needs four bytes of reply.
    uint8_t c[4] = {5, 1, 0, 0};
    uint32_t reply = 0, size = 3;
    EXPECT_EQ(s.processCommand(32, c, 4, &reply, &size), kSNXSuccess);
    EXPECT_EQ(size, 0u);
}

TEST(GestureService, ReportDescriptorNeedsItsTwentyOneBytes) {
    QVSNXGesture s;
    uint8_t d[32] = {};
    uint32_t size = 99;
    EXPECT_EQ(s.getReportDescriptor(d, 20, &size), kSNXErrorTooLarge);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(s.getReportDescriptor(d, 32, &size), kSNXSuccess);
    EXPECT_EQ(size, 21u);
    EXPECT_EQ(d[0], 0x06);
    EXPECT_EQ(d[17], 0x10);  // sixteen bytes a report
    EXPECT_EQ(d[20], 0xC0);
}

// Windows that the classifier's rules read: the accelerometer shaken (variance sum 1.49 g²) or
// still, the gyroscope turning (variance length 0.6) or still.
void Fill(QVLiftToWakeDetector& d, bool moving) {
    d.r50.clear();
    d.omega.clear();
    for (int i = 0; i < 50; ++i) {
        const float s = moving ? (i % 2 ? 1.0f : -1.0f) : 0;
        d.r50.push({s * 0.7071f, s * 0.7071f, -1 + s * 0.7f});
        d.omega.push({s * 0.7746f, 0, 0});
    }
}

void Classify(QVSNXGesture& s, uint32_t word) {
    uint8_t record[120] = {};
    std::memcpy(record + QVClassifierOutputLayout::kClassWord, &word, 4);
    record[QVClassifierOutputLayout::kConfidence] = 2;
    const uint64_t t = 1;
    std::memcpy(record + QVClassifierOutputLayout::kTime, &t, 8);
    s.classifierRecord(record);
}

TEST(GestureService, HoldStartsAndEndsOnTheClassifierAndTheMotion) {
    struct Case {
        const char* what;
        uint32_t previous, word;
        bool moving, holdingBefore, holdingAfter;
    };
    const Case cases[] = {
        {"moving, seen moving before", 16, 64, true, false, true},
        {"walking after an exit long ago", 64, 16, true, false, true},
        {"moving but nothing before", 0, 64, true, false, false},
        {"class moving but the device still", 64, 64, false, false, false},
        {"held, now calm", 0, 0, false, true, false},
        {"held, calm, but moving before", 64, 0, false, true, true},
        {"held and still moving", 0, 0, true, true, true},
    };
    for (const Case& c : cases) {
        QVSNXGesture s;
        QVLiftToWakeDetector& d = s.detector();
        d.lastSampleTime = 5000000;
        Classify(s, c.previous);
        d.holding = c.holdingBefore;
        Fill(d, c.moving);
        Classify(s, c.word);
        EXPECT_EQ(s.holding(), c.holdingAfter) << c.what;
        if (!c.holdingBefore && c.holdingAfter) {
            EXPECT_EQ(d.holdStartTime, 5000000u) << c.what;
            EXPECT_EQ(d.omega.count, 0) << c.what;  // the turn before the hold is forgotten
        }
        EXPECT_EQ(d.classifierWord, c.word);
    }
}

std::vector<uint8_t> Sample(uint16_t code, uint32_t channel, int32_t x, int32_t y, int32_t z) {
    AxisSample s{};
    s.header.length = sizeof s.payload;
    s.header.code = code;
    s.header.timestamp = 20000;
    s.payload.channel = channel;
    s.payload.x = x;
    s.payload.y = y;
    s.payload.z = z;
    std::vector<uint8_t> bytes(sizeof s);
    std::memcpy(bytes.data(), &s, sizeof s);
    return bytes;
}

TEST(GestureService, GyroscopeLosesTheBiasAndEarlyAccelerometerSamplesAreDropped) {
    QVSNXGesture s;
    const auto self = reinterpret_cast<SNXArg>(&s);
    const auto feed = [&](const std::vector<uint8_t>& b, uint32_t length) {
        QVSNXGesture::sensorData(self, nullptr, b.data(), sizeof(SNXSubPacketHeader), b.data(),
                                 length, 0);
    };
    QVGyroBiasRecord bias{};
    bias.total[0] = 0.5f;
    bias.ready = 1;
    s.biasRecord(bias);
    const auto gyro = Sample(193, 0, 90 << 16, 0, -(45 << 16));  // °/s
    feed(gyro, static_cast<uint32_t>(gyro.size()));
    ASSERT_EQ(s.detector().omega.count, 1);
    EXPECT_NEAR(s.detector().omega.at(0).x, 1.5707963f - 0.5f, 1e-5f);
    EXPECT_NEAR(s.detector().omega.at(0).z, -0.7853982f, 1e-5f);
    EXPECT_EQ(s.detector().lastGyroTime, 20000u);
    feed(gyro, static_cast<uint32_t>(gyro.size()) - 1);  // short: ignored
    EXPECT_EQ(s.detector().omega.count, 1);
    // Before the service has started, no accelerometer sample counts.
    const auto accel = Sample(194, 0, 0, 0, 1 << 16);
    feed(accel, static_cast<uint32_t>(accel.size()));
    EXPECT_EQ(s.detector().lastSampleTime, 0u);
}

}  // namespace
