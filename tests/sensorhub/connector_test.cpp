// The board-to-board connectors as the host sees them on "aggregate2": an unplugged projector
// module is reported at start and again 5 s after its announcement; the host can simulate a
// change.

#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kAggregate2 = 0x2d;
constexpr uint32_t kPlover = 0;  // Channels of "aggregate2".
constexpr uint16_t kCodeConnector = 229;

class Connector : public Vigil {
protected:
    std::vector<Report> Reports() {
        host->Drain(kAggregate2);
        return host->ReportsOf(kAggregate2, kCodeConnector);
    }
};

TEST_P(Connector, UnpluggedModuleIsReportedTwice) {
    Config config;
    config.prepare = [](sim::sensorhub::VigilBoard& board) { board.gpio0.SetInput(25, true); };
    Start(config);
    ASSERT_TRUE(BootUp());
    ASSERT_TRUE(RunUntil([&] { return Reports().size() == 1; }, Milliseconds(100)));
    EXPECT_EQ(Reports()[0].payload, std::vector<uint8_t>{1});
    const uint64_t first = Reports()[0].header.timestamp;
    ASSERT_TRUE(RunUntil([&] { return Reports().size() == 2; }, Seconds(6)));
    const uint64_t second = Reports()[1].header.timestamp;
    EXPECT_EQ(second, first);
    const auto detected = Get(kAggregate2, kPlover, 208);
    ASSERT_TRUE(detected.has_value());
    EXPECT_EQ(detected->reply, U32(1));
}

TEST_P(Connector, SimulatedChangesAreReportedOnce) {
    Start();
    ASSERT_TRUE(BootUp());
    for (uint32_t v : {1u, 1u, 0u})
        ASSERT_EQ(Set(kAggregate2, kPlover, 209, U32(v))->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(20)));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].payload, std::vector<uint8_t>{1});
    EXPECT_EQ(reports[1].payload, std::vector<uint8_t>{0});
    const auto detected = Get(kAggregate2, kPlover, 208);
    ASSERT_TRUE(detected.has_value());
    EXPECT_EQ(detected->reply, U32(0));
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Connector);
}  // namespace vigil_tests
