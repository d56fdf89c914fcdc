// Register polls: the time-out report, the late success and the give-way to a recovery.

#include <gtest/gtest.h>

#include "gpu/registers.h"
#include "tests/gpu/fixture.h"

namespace raster {
struct RasterTestAccess {
    static bool Poll(Raster& r, uint32_t window, uint64_t offset, uint32_t expected,
                     uint32_t limitUs) {
        return r.Poll(r.windows_[window], offset, expected, 0xFF, limitUs, "test");
    }
    static void SetRecovering(Raster& r, bool on) { r.recovering_ = on; }
};
}  // namespace raster

namespace sim::gpu {
namespace {

TEST_F(Raster, APollReportsItsTimeOutOnceAndGivesWayToARecoveryOnlyAfterIt) {
    constexpr uint64_t kRegister = 0x1050;  // A plain word of the sensor window.
    const struct {
        bool recovering;
        std::optional<uint32_t> readyAfterUs;
        bool result, timedOut;
    } cases[] = {
        {false, 150, true, true},           // Late: reported, then its success.
        {true, 50, true, false},            // In time: a recovery does not cut it short.
        {true, std::nullopt, false, true},  // Never: after its limit it gives way.
    };
    auto& fw = rig.firmware.firmware();
    for (const auto& c : cases) {
        rig.sensors.Write(kRegister, 0);
        host().DrainLog();
        host().log.clear();
        if (c.readyAfterUs)
            rig.clock.After(Microseconds(*c.readyAfterUs),
                            [&] { rig.sensors.Write(kRegister, 5); });
        raster::RasterTestAccess::SetRecovering(fw, c.recovering);
        const bool done =
            raster::RasterTestAccess::Poll(fw, raster::window::kSensors, kRegister, 5, 100);
        raster::RasterTestAccess::SetRecovering(fw, false);
        EXPECT_EQ(done, c.result) << c.recovering;
        host().DrainLog();
        uint32_t timeOuts = 0, successes = 0;
        for (const std::string& line : host().log) {
            timeOuts += line.rfind("ERROR: PIO poll from test timeout after ", 0) == 0 &&
                        line.find(", continue wait") != std::string::npos;
            successes += line.rfind("PIO poll from test finally succeeded after ", 0) == 0;
        }
        EXPECT_EQ(timeOuts, c.timedOut ? 1u : 0u) << c.recovering;
        EXPECT_EQ(successes, c.timedOut && c.result ? 1u : 0u) << c.recovering;
        rig.RunFor(Microseconds(200));
    }
}

}  // namespace
}  // namespace sim::gpu
