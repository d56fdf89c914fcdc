// The touch controller reports a tap every 20 ms while, at times that a seed picks, it loses the
// bytes it sends, garbles them, holds its ready line low or withholds its answers. A report that
// was lost or garbled is a lost tap; once the faults are over a tap reaches the host again as its
// two 0x90 reports and is acknowledged, the serial port is off again, and the host never sent the
// controller a byte that breaks its protocol.

#include <cstdint>
#include <functional>
#include <vector>

#include "sensorhub/abi/board_map.h"
#include "sim/faults/fault_run.h"
#include "tests/faults/fault_seeds.h"
#include "tests/faults/stack_margin.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kTtw = 0x2f;
// Start-up takes at most 3 s: the taps come after it.
constexpr sim::Time kTapsFrom = sim::Seconds(3) + sim::Milliseconds(200);
constexpr sim::Time kTapEvery = sim::Milliseconds(20);
constexpr int kTaps = 25;
// The last tap, well after every fault and every earlier tap has ended.
constexpr sim::Time kLastTap = sim::Seconds(4) + sim::Milliseconds(100);
constexpr uint16_t kX = 700, kY = 300;

class TouchFaults : public Vigil {
protected:
    size_t TapReports() {
        host->Drain(kTtw);
        size_t n = 0;
        for (const Report& r : host->ReportsOf(kTtw, kCodeDataNotification))
            n += !r.payload.empty() && r.payload[0] == 0x90;
        return n;
    }

    void RunSeed(uint64_t seed) {
        for (int i = 0; i < kTaps; ++i)
            scene.AddTap(kTapsFrom + i * kTapEvery, static_cast<uint16_t>(i), kY);
        scene.AddTap(kLastTap, kX, kY);
        Config config;
        config.board.touch = &scene;
        Start(config);
        ASSERT_TRUE(BootUp());
        ASSERT_LT(clock().now(), kTapsFrom);
        sim::sensorhub::TouchController& touch = vigilBoard->touch;
        using Fault = sim::sensorhub::TouchController::Fault;
        sim::faults::FaultRun faults(
            clock(), seed,
            {
                {"controller's bytes are lost", [&] { touch.SetDropBytes(true); },
                 [&] { touch.SetDropBytes(false); }},
                {"controller's bytes are garbled", [&] { touch.SetGarbleBytes(true); },
                 [&] { touch.SetGarbleBytes(false); }},
                {"controller holds its ready line low", [&] { touch.SetHoldReady(true); },
                 [&] { touch.SetHoldReady(false); }},
                {"controller gives no answer", [&] { touch.SetFault(Fault::kNoAnswer); },
                 [&] { touch.SetFault(Fault::kNone); }},
                {"controller garbles a report's checksum",
                 [&] { touch.SetFault(Fault::kGarbledReport); }},
            },
            {.count = 4, .span = Milliseconds(400), .longest = Milliseconds(60)});
        SCOPED_TRACE(faults.Describe());
        ASSERT_TRUE(RunFor(kTapsFrom - clock().now()));
        faults.Arm();
        ASSERT_TRUE(RunUntil([&] { return faults.over(); }, Milliseconds(600))) << LogText();
        touch.SetFault(Fault::kNone);  // A garbled checksum still pending.
        ASSERT_LT(clock().now(), kLastTap - Milliseconds(200));
        ASSERT_TRUE(RunFor(kLastTap - Milliseconds(100) - clock().now())) << LogText();

        const size_t reports = TapReports();
        const uint32_t acknowledged = touch.reportsAcknowledged();
        EXPECT_EQ(reports % 2, 0u) << "a tap is reported down and up";
        ASSERT_TRUE(RunFor(kLastTap + Milliseconds(200) - clock().now())) << LogText();
        EXPECT_EQ(TapReports(), reports + 2) << LogText();
        EXPECT_EQ(touch.reportsAcknowledged(), acknowledged + 1);
        EXPECT_EQ(touch.violations(), 0u);
        EXPECT_NE(vigilBoard->powerManager.level(board::kUartDomain[board::kTouchUart]), 0xFu)
            << "the serial port is off again";
        // It answers as before.
        const auto answer = Get(kTtw, 0, 212);
        ASSERT_TRUE(answer.has_value()) << LogText();
        EXPECT_EQ(answer->status, 0u);
        // No stack has gone past its margin in the faults.
        fault_tests::ExpectKitStacksWithin(
            kind(), host->kit(), [this](const std::function<bool()>& done, sim::Time within) {
                return static_cast<bool>(RunUntil(done, within));
            });
    }

    sim::world::TouchScene scene;
};

FAULT_SEED_CASE(TouchFaults, 1)
FAULT_SEED_CASE(TouchFaults, 2)
FAULT_SEED_CASE(TouchFaults, 3)
FAULT_SEED_FROM_ENVIRONMENT(TouchFaults);

}  // namespace
}  // namespace vigil_tests
