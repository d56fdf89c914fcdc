// The OIS gyro stream on the camera link "torvex", read from the camera's side of its rings and
// checked against the trajectory: a quarter turn at 90 °/s turns the attitude by 90°.

#include <cmath>

#include "sensorhub/abi/camera_link.h"
#include "sensorhub/abi/motion.h"
#include "sim/host/sensorhub/camera_peer.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

using sim::host::sensorhub::CameraPeer;

constexpr uint32_t kTorvexControl = 1;
constexpr uint32_t kTorvexLink = 0;

class OisStream : public Vigil {
protected:
    CameraPeer& LinkUp() {
        const uint32_t line = board::kLineCameraLinks[kTorvexLink];
        peer = std::make_unique<CameraPeer>(clock(), *shared, *arena, vigilBoard->line(line), line);
        vigilBoard->cameraDoorbells.OnRing([this](uint64_t, uint32_t) {
            clock().After(Microseconds(2), [this] { peer->Poll(); });
        });
        const LinkRingSetup setup = peer->Setup(kTorvexLink, board::kCameraDoorbellPage, 1);
        EXPECT_EQ(Set(kMisc, kTorvexControl, 211, Bytes(setup))->status, 0u);
        std::vector<uint8_t> on = U32(kTorvexLink);
        const auto one = U32(1);
        on.insert(on.end(), one.begin(), one.end());
        EXPECT_EQ(Set(kMisc, kTorvexControl, 208, on)->status, 0u);
        return *peer;
    }
    std::unique_ptr<CameraPeer> peer;
};

QVOISSampleRecord RecordOf(const sim::host::sensorhub::PeerPacket& p) {
    QVOISSampleRecord r{};
    std::memcpy(&r, p.payload.data(), std::min(sizeof r, p.payload.size()));
    return r;
}

double AngleBetween(const QVOISSampleRecord& ra, const QVOISSampleRecord& rb) {
    float a[4], b[4];
    std::memcpy(a, ra.attitude, sizeof a);
    std::memcpy(b, rb.attitude, sizeof b);
    // |w| of a⁻¹ ⊗ b is the dot product of the two.
    const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    return 2 * std::acos(std::min(1.0, std::fabs(d))) * 180 / M_PI;
}

TEST_P(OisStream, RecordsFollowTheTurnAtTheCamerasInterval) {
    const sim::Time turnStart = Seconds(3), turnEnd = Seconds(4);
    trajectory.Rotate(turnStart, {0, 0, M_PI / 2});
    trajectory.Rotate(turnEnd, {0, 0, 0});
    Start();
    ASSERT_TRUE(BootUp());
    CameraPeer& camera = LinkUp();
    std::vector<uint8_t> model(28, 0);
    model[0] = kQVCommandGyroBiasLinearFit;
    EXPECT_EQ(Ask(0x26, 0x10000016, kQVMessageCommand, model)->status, 0u);
    // The camera turns the stream on through torvexcontrol (212: link, enable).
    std::vector<uint8_t> enable = U32(kTorvexLink);
    const auto one = U32(1);
    enable.insert(enable.end(), one.begin(), one.end());
    const auto on = Set(kMisc, kTorvexControl, 212, enable);
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ(on->status, 0u);
    ASSERT_TRUE(RunUntil([&] { return clock().now() > turnEnd + Milliseconds(500); }, Seconds(6)));
    const auto records = camera.ReceivedWith(kCodeMotionSample);
    ASSERT_GT(records.size(), 400u) << LogText();
    // One record every 5000 µs of sample time: 200 Hz.
    size_t before = 0, after = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(records[i].payload.size(), sizeof(QVOISSampleRecord));
        const QVOISSampleRecord r = RecordOf(records[i]);
        ASSERT_EQ(r.size, 94);
        if (i > 0) {
            const uint64_t gap = r.sampleTime - RecordOf(records[i - 1]).sampleTime;
            EXPECT_NEAR(static_cast<double>(gap), 5000, 100) << i;
        }
        if (r.sampleTime <= turnStart / 1000)
            before = i;
        if (!after && r.sampleTime >= turnEnd / 1000)
            after = i;
    }
    ASSERT_GT(after, before);
    const QVOISSampleRecord a = RecordOf(records[before]), b = RecordOf(records[after]);
    EXPECT_NEAR(AngleBetween(a, b), 90, 0.5);
    // The rate of a record in the turn is the trajectory's.
    const QVOISSampleRecord mid = RecordOf(records[(before + after) / 2]);
    float rate[3];
    std::memcpy(rate, mid.rate, sizeof rate);
    EXPECT_NEAR(rate[2], M_PI / 2, 0.01);
    EXPECT_NEAR(rate[0], 0, 0.01);
}

}  // namespace
SCENARIO_ON_BOTH_CORES(OisStream);
}  // namespace vigil_tests
