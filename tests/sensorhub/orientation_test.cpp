// The orientation service from the host: bad properties and commands are refused with the
// protocol's error, the cached orientation is read back, and the other services go on.

#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kAggregate1 = 0x25;
constexpr uint32_t kOrientation = 1;  // its channel on the aggregate endpoint
constexpr uint16_t kCommand = 32;

TEST_P(Vigil, OrientationRefusesBadHostInput) {
    Start();
    ASSERT_TRUE(BootUp());
    struct Case {
        const char* what;
        uint16_t message;
        std::vector<uint8_t> data;
        uint32_t status;
    };
    const Case cases[] = {
        {"property 1", 4, {1, 0, 0, 0, 1, 0, 0, 0}, 0xe00002c7},
        {"property 0 of 2 bytes", 4, {0, 0, 0, 0, 1, 0}, 0xe00002c2},
        {"keyboard without its byte", kCommand, {5}, 0xe00002c2},
        {"configuration of 2 bytes", kCommand, {4, 2}, 0xe00002c2},
        {"unknown sub-command", kCommand, {9}, 0xe00002c7},
        {"other message", 33, {2}, 0xe00002c7},
        {"configuration", kCommand, {4, 2, 0}, 0},
        {"orientation on", 4, {0, 0, 0, 0, 1, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        const auto r = Ask(kAggregate1, kOrientation, c.message, c.data);
        ASSERT_TRUE(r.has_value()) << c.what << LogText();
        EXPECT_EQ(r->status, c.status) << c.what;
    }
    // Lying still and face up: flat, face up, once the accelerometer has settled.
    ASSERT_TRUE(RunFor(Milliseconds(1500)));
    const auto read = Ask(kAggregate1, kOrientation, kCommand, {2});
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->status, 0u);
    ASSERT_EQ(read->reply.size(), 10u);
    EXPECT_EQ(read->reply[0], 2);
    EXPECT_EQ(read->reply[1], 6) << LogText();
    // The other services go on.
    EXPECT_EQ(Set(kAccel, kAccelId, 0, U32(10000))->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(100)));
    host->Drain(kAccel);
    EXPECT_FALSE(host->ReportsOf(kAccel, kCodeAccelSample).empty());
}

}  // namespace
}  // namespace vigil_tests
