// Vigil's start-up as the host sees it: the kit's handshake, every endpoint's set-up, the ready
// line.

#include "sensorhub/abi/endpoint.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

TEST_P(Vigil, BootsToReady) {
    Start();
    ASSERT_TRUE(BootUp());
    EXPECT_TRUE(host->kit().handshakeDone());
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Vigil);
}  // namespace vigil_tests
