// Vigil's start-up as the host sees it: the kit's handshake, every endpoint's set-up with its
// sizes, the ready line.

#include "sensorhub/abi/endpoint.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

TEST_P(Vigil, BootsToReady) {
    Start();
    ASSERT_TRUE(BootUp());
    EXPECT_TRUE(host->kit().handshakeDone());
    // The accelerometer's endpoint without an acceleration history: hello, a 32 KiB buffer with
    // ring B (16 KiB) at its start and ring A (16 KiB) behind it, no ring C.
    const std::vector<uint64_t> accel = host->endpoint(kAccel).messages;
    const std::vector<uint64_t> expected = {
        EndpointMessage(kEndpointHello, 8),
        EndpointMessage(kEndpointBufferSize, 0x200CAFE),
        EndpointMessage(kEndpointRingB, 0x100CAFE),
        EndpointMessage(kEndpointRingA, 0x1000100CAFE),
    };
    ASSERT_GE(accel.size(), expected.size());
    EXPECT_EQ(std::vector<uint64_t>(accel.begin(), accel.begin() + 4), expected);
    EXPECT_EQ(host->endpoint(kAccel).c.has_value(), false);
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Vigil);
}  // namespace vigil_tests
