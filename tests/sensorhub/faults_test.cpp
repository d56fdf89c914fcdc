// Faults that Vigil reports and outlives: a sensor that is not there, one that falls silent, a
// host that stops reading its ring, and packets that are not well formed. The other services go
// on through each.

#include <algorithm>
#include <string>

#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/abi/status.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

class Faults : public Vigil {
protected:
    size_t Count(uint32_t endpoint, uint16_t code) {
        host->Drain(endpoint);
        return host->ReportsOf(endpoint, code).size();
    }
    std::optional<sim::host::sensorhub::Response> Subscribe(uint32_t endpoint, uint32_t client,
                                                            uint32_t interval) {
        return Set(endpoint, client, 0, U32(interval));
    }
    static std::string Text(const std::vector<uint8_t>& reply) {
        std::string text(reply.begin(), reply.end());
        std::replace(text.begin(), text.end(), '\0', ' ');
        return text;
    }
};

// Without a magnetometer on the bus its service never starts: the host's request is refused,
// and the accelerometer and the pressure sensor deliver as usual.
TEST_P(Faults, AbsentSensorIsRefusedAndTheOthersGoOn) {
    Config config;
    config.prepare = [](sim::sensorhub::VigilBoard& board) { board.compass.setAbsent(true); };
    Start(config);
    ASSERT_TRUE(BootUp());
    const auto compass = Subscribe(kCompass, kCompassId, 20000);
    ASSERT_TRUE(compass.has_value());
    EXPECT_NE(compass->status, 0u);
    const auto accel = Subscribe(kAccel, kAccelId, 10000);
    const auto pressure = Subscribe(kPressure, kPressureId, 40000);
    ASSERT_TRUE(accel && pressure);
    EXPECT_EQ(accel->status, 0u);
    EXPECT_EQ(pressure->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(400)));
    EXPECT_EQ(Count(kCompass, kCodeCompassSample), 0u);
    EXPECT_GT(Count(kAccel, kCodeAccelSample), 30u);
    EXPECT_GT(Count(kPressure, kCodeDataNotification), 5u);
}

// The inertial unit stops for a second: the accelerometer's health record reports the stall and
// the recovery, and the pressure sensor never stopped.
TEST_P(Faults, SilentSensorIsReportedWhenItComesBack) {
    Start();
    ASSERT_TRUE(BootUp());
    ASSERT_EQ(Subscribe(kAccel, kAccelId, 10000)->status, 0u);
    ASSERT_EQ(Subscribe(kPressure, kPressureId, 40000)->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    vigilBoard->inertial.setSilent(true);
    const size_t pressureBefore = Count(kPressure, kCodeDataNotification);
    ASSERT_TRUE(RunFor(Seconds(1)));
    EXPECT_GE(Count(kPressure, kCodeDataNotification), pressureBefore + 20);
    const size_t accelSilent = Count(kAccel, kCodeAccelSample);
    vigilBoard->inertial.setSilent(false);
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    EXPECT_GT(Count(kAccel, kCodeAccelSample), accelSilent + 20);
    // Component report 2: the stall and the recovery, each with its time.
    const auto report = Get(kAccel, kAccelId, 59);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->status, 0u);
    const std::string text = Text(report->reply);
    EXPECT_NE(text.find("lockup: ts="), std::string::npos) << text;
    EXPECT_EQ(text.find("lockup: ts=0 "), std::string::npos) << text;
    EXPECT_EQ(text.find("recvr : ts=0 "), std::string::npos) << text;
}

// The host stops reading the accelerometer's ring: once it is full, newer samples are dropped
// rather than written over older ones, the gyroscope goes on, and when the host reads again the
// accelerometer's samples flow again, in order.
TEST_P(Faults, FullRingDropsAndRecovers) {
    Start();
    ASSERT_TRUE(BootUp());
    ASSERT_EQ(Subscribe(kAccel, kAccelId, 2500)->status, 0u);
    ASSERT_EQ(Subscribe(kGyro, kGyroId, 10000)->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(100)));
    host->Drain(kAccel);
    host->setReading(kAccel, false);
    const size_t gyroBefore = Count(kGyro, kCodeGyroSample);
    ASSERT_TRUE(RunFor(Seconds(2)));
    EXPECT_GE(Count(kGyro, kCodeGyroSample), gyroBefore + 150);
    host->setReading(kAccel, true);
    host->Drain(kAccel);
    const size_t held = host->ReportsOf(kAccel, kCodeAccelSample).size();
    // A 16 KiB ring holds far fewer than the 800 samples of the 2 s.
    EXPECT_LT(held, 500u);
    ASSERT_TRUE(RunFor(Milliseconds(200)));
    const auto samples = (host->Drain(kAccel), host->ReportsOf(kAccel, kCodeAccelSample));
    EXPECT_GT(samples.size(), held + 50);
    for (size_t i = 1; i < samples.size(); ++i) {
        const uint64_t t = samples[i].header.timestamp, previous = samples[i - 1].header.timestamp;
        ASSERT_GT(t, previous) << i;
    }
}

// One run of the compass's and pressure sensor's sequencer fails on the bus, which stops the
// sequencer and forgets its channels: both sensors' channels are set up again and deliver, the
// pressure sensor's too, whose ready line stayed up for the read that the error cut short.
TEST_P(Faults, BothSensorsOfASequencerDeliverAgainAfterABusError) {
    Start();
    ASSERT_TRUE(BootUp());
    ASSERT_EQ(Subscribe(kCompass, kCompassId, 20000)->status, 0u);
    ASSERT_EQ(Subscribe(kPressure, kPressureId, 40000)->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(200)));
    const size_t compass = Count(kCompass, kCodeCompassSample);
    const size_t pressure = Count(kPressure, kCodeDataNotification);
    vigilBoard->sequencerI2c1.setFailRuns(1);
    ASSERT_TRUE(RunFor(Milliseconds(400)));
    EXPECT_GE(Count(kCompass, kCodeCompassSample), compass + 15);
    EXPECT_GE(Count(kPressure, kCodeDataNotification), pressure + 7);
}

// A command without its status word is answered with an error; a packet of another version and
// a sub-packet longer than its packet are refused, and so is a client whose shared buffer is too
// small or cannot be mapped; the endpoint then serves the next command.
TEST_P(Faults, MalformedPacketsAreRefused) {
    Start();
    ASSERT_TRUE(BootUp());
    auto packet = [](uint8_t version, uint32_t length, uint8_t type, uint16_t code,
                     std::vector<uint8_t> payload) {
        std::vector<uint8_t> bytes(sizeof(SNXPacketHeader) + sizeof(SNXSubPacketHeader));
        bytes[0] = version;
        SNXSubPacketHeader h{};
        h.length = length;
        h.version = kSNXPacketVersion;
        h.type = static_cast<uint8_t>(type << 4);
        h.code = code;
        h.tag = 77;
        std::memcpy(bytes.data() + sizeof(SNXPacketHeader), &h, sizeof h);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    };
    host->SendRecord(kAccel, kAccelId, packet(kSNXPacketVersion, 2, kSubPacketCommand, 10, {0, 0}));
    ASSERT_TRUE(
        RunUntil([&] { return host->ResponseTo(kAccel, 77).has_value(); }, Milliseconds(50)));
    EXPECT_EQ(host->ResponseTo(kAccel, 77)->status, kSNXErrorBadArgument);
    host->SendRecord(kAccel, kAccelId, packet(3, 4, kSubPacketCommand, 10, {0, 0, 0, 0}));
    host->SendRecord(kAccel, kAccelId, packet(kSNXPacketVersion, 5000, kSubPacketCommand, 10, {}));
    ASSERT_TRUE(RunFor(Milliseconds(10)));
    // A client whose shared buffer cannot hold two reports of its size, and a request cut short.
    std::vector<uint8_t> add(28);
    const uint64_t id = 0x42, address = 0x1000;
    const uint32_t bufferSize = 64, reportSize = 46;
    std::memcpy(add.data(), &id, 8);
    std::memcpy(add.data() + 12, &address, 8);
    std::memcpy(add.data() + 20, &bufferSize, 4);
    std::memcpy(add.data() + 24, &reportSize, 4);
    // And one whose buffer lies in the first page, which the host may not hand over.
    std::vector<uint8_t> pageZero = add;
    const uint64_t low = 0x10;
    const uint32_t room = 4096;
    std::memcpy(pageZero.data() + 12, &low, 8);
    std::memcpy(pageZero.data() + 20, &room, 4);
    for (const auto& request :
         {add, std::vector<uint8_t>(add.begin(), add.begin() + 20), pageZero}) {
        const auto refused = Ask(kAccel, kAccelId, 25, request);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->status, kSNXErrorBadArgument);
    }
    // The framework's own messages carry firmware objects, never a peer's bytes: a command with
    // such a code (here the one that sends pieces to the endpoint) is refused, directly or relayed
    // through the application's command 39.
    std::vector<uint8_t> pieces(16);
    pieces[0] = 0x10;
    pieces[8] = 8;
    const auto direct = Ask(kAccel, kAccelId, 266, pieces);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(direct->status, kSNXErrorUnsupported);
    std::vector<uint8_t> relay = U32(kAccelId);
    for (const uint32_t word : {2u, 266u}) {
        const std::vector<uint8_t> bytes = U32(word);
        relay.insert(relay.end(), bytes.begin(), bytes.end());
    }
    relay.insert(relay.end(), pieces.begin(), pieces.end());
    const auto relayed = Ask(kMisc, 0, 39, relay);
    ASSERT_TRUE(relayed.has_value());
    EXPECT_EQ(relayed->status, kSNXErrorBadArgument);
    const auto r = Get(kAccel, kAccelId, 25);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 0u);
    EXPECT_EQ(host->refusedRecords(), 0u);
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Faults);
}  // namespace vigil_tests
