// The touch wake service on the board's touch controller: a tap reaches the host as the two 0x90
// reports with the reflected y, the controller gets its acknowledge, and the serial port is off
// again once the controller has finished sending.

#include "sensorhub/abi/board_map.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kTtw = 0x2f;

class Touch : public Vigil {
protected:
    void StartWithScene() {
        Config config;
        config.board.touch = &scene;
        Start(config);
    }
    std::vector<std::vector<uint8_t>> TapReports() {
        host->Drain(kTtw);
        std::vector<std::vector<uint8_t>> out;
        for (const Report& r : host->ReportsOf(kTtw, kCodeDataNotification))
            if (!r.payload.empty() && r.payload[0] == 0x90)
                out.push_back(r.payload);
        return out;
    }
    bool PortPowered() const {
        return vigilBoard->powerManager.level(board::kUartDomain[board::kTouchUart]) == 0xF;
    }

    sim::world::TouchScene scene;
};

TEST_P(Touch, ATapIsAcknowledgedAndReportedWithTheReflectedY) {
    constexpr uint16_t kX = 1000, kY = 5000;
    constexpr uint16_t kReflected = 27768;  // (-5000 - 32768) mod 65536
    // Start-up takes at most 3 s: the tap comes after it.
    constexpr sim::Time kTapAt = Seconds(4);
    scene.AddTap(kTapAt, kX, kY);
    StartWithScene();
    ASSERT_TRUE(BootUp());
    ASSERT_LT(clock().now(), kTapAt);
    EXPECT_FALSE(PortPowered());
    ASSERT_TRUE(RunFor(kTapAt + Milliseconds(200) - clock().now()));

    const std::vector<uint8_t> down = {0x90,           1, kX & 0xFF, kX >> 8, kReflected & 0xFF,
                                       kReflected >> 8};
    std::vector<uint8_t> up = down;
    up[1] = 0;
    EXPECT_EQ(TapReports(), (std::vector<std::vector<uint8_t>>{down, up})) << LogText();
    EXPECT_EQ(vigilBoard->touch.reportsSent(), 1u);
    EXPECT_EQ(vigilBoard->touch.reportsAcknowledged(), 1u);
    EXPECT_EQ(vigilBoard->touch.violations(), 0u);
    EXPECT_EQ(vigilBoard->touchBytesLost, 0u);
    EXPECT_FALSE(PortPowered());
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Touch);
}  // namespace vigil_tests
