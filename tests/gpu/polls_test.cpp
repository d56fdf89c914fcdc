// Register polls: the time-out report, the late success and the give-way to a recovery.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "gpu/registers.h"
#include "tests/gpu/fixture.h"

namespace raster {
struct RasterTestAccess {
    static bool Poll(Raster& r, uint32_t window, uint64_t offset, uint32_t expected,
                     uint32_t limitUs) {
        return r.Poll(r.windows_[window], offset, expected, 0xFF, limitUs, "test");
    }
    static void SetRecovering(Raster& r, bool on) { r.recovering_ = on; }
    static void SetFatalPolls(Raster& r, uint32_t on) {
        std::memcpy(r.config_.data() + abi::config::kFatalPolls.offset, &on, 4);
    }
};
}  // namespace raster

namespace sim::gpu {
namespace {

TEST_F(Raster, APollReportsItsTimeOutOnceAndGivesWayToARecoveryOnlyAfterIt) {
    constexpr uint64_t kRegister = 0x1050;  // A plain word of the sensor window.
    const struct {
        uint32_t limitUs;
        bool recovering, fatal;
        std::optional<uint32_t> readyAfterUs;
        bool result, timedOut;
    } cases[] = {
        {100, false, false, 150, true, true},           // Late: reported, then its success.
        {100, true, false, 50, true, false},            // In time: a recovery does not cut it.
        {100, true, false, std::nullopt, false, true},  // Never: after its limit it gives way.
        // Without a limit: no time-out, even a fatal one; a recovery ends the wait at once.
        {0, false, true, 50, true, false},
        {0, true, false, std::nullopt, false, false},
    };
    auto& fw = rig.firmware.firmware();
    for (const auto& c : cases) {
        rig.sensors.Write(kRegister, 0);
        host().DrainLog();
        host().log.clear();
        if (c.readyAfterUs)
            rig.clock.After(Microseconds(*c.readyAfterUs),
                            [&] { rig.sensors.Write(kRegister, 0x105); });
        raster::RasterTestAccess::SetRecovering(fw, c.recovering);
        raster::RasterTestAccess::SetFatalPolls(fw, c.fatal ? 1 : 0);
        const bool done =
            raster::RasterTestAccess::Poll(fw, raster::window::kSensors, kRegister, 5, c.limitUs);
        raster::RasterTestAccess::SetRecovering(fw, false);
        raster::RasterTestAccess::SetFatalPolls(fw, 0);
        EXPECT_EQ(done, c.result) << c.limitUs << " " << c.recovering;
        host().DrainLog();
        uint32_t timeOuts = 0, successes = 0;
        for (const std::string& line : host().log) {
            timeOuts += line.rfind("ERROR: PIO poll from test timeout after ", 0) == 0 &&
                        line.find(", continue wait") != std::string::npos;
            // The success reports the value read, bits outside the mask too.
            successes += line.rfind("PIO poll from test finally succeeded after ", 0) == 0 &&
                         line.find(" value:0x105 ") != std::string::npos;
        }
        EXPECT_EQ(timeOuts, c.timedOut ? 1u : 0u) << c.limitUs << " " << c.recovering;
        EXPECT_EQ(successes, c.timedOut && c.result ? 1u : 0u) << c.limitUs << " " << c.recovering;
        rig.RunFor(Microseconds(200));
    }
}

}  // namespace
}  // namespace sim::gpu
