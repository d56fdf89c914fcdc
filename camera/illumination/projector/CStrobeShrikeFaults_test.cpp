// A projector streaming a flood while its chips fail at times that a seed picks: every frame, the
// driver chip's own state must show that it fires only with every protection met.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "camera/illumination/projector/CStrobeShrike.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/projector/shrike_chip.h"
#include "sim/devices/camera/projector/wombat_chip.h"
#include "sim/faults/fault_run.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ShrikeChip;
using sim::camera::WombatChip;

class Link final : public ProjectorMonitorLink {
public:
    explicit Link(WombatChip& chip) : m_chip(chip) {}
    int MonitorRead(uint8_t device, uint8_t reg, uint8_t* buffer, size_t length) override {
        return device == WombatChip::kAddress && m_chip.Read(reg, {buffer, length}) ? 0 : -1;
    }
    int MonitorWrite(uint8_t device, uint8_t reg, uint8_t value) override {
        return device == WombatChip::kAddress && m_chip.Write(reg, value) ? 0 : -1;
    }

private:
    WombatChip& m_chip;
};

constexpr int kFrames = 300;
constexpr uint64_t kFrameMs = 33;
// The reduced flood that a held-off projector may still fire, with one code step of margin.
constexpr uint32_t kReducedUa = 394'000 + 9860;

class ShrikeFaultRun : public kfx::testing::FrameworkTest,
                       public ::testing::WithParamInterface<uint64_t> {
protected:
    struct Window {
        int from = -1;
        int to = -1;
        bool Holds(int frame) const { return frame >= from && frame < to; }
    };
    enum Kind {
        kOverheat,
        kMonitorHot,
        kMonitorStuck,
        kMonitorSilent,
        kChipSilent,
        kLatch,
        kCount
    };
};

TEST_P(ShrikeFaultRun, FiresOnlyWithEveryProtectionMet) {
    const uint64_t seed = GetParam();
    sim::faults::Shape shape;
    shape.count = 6;
    shape.span = sim::Milliseconds(kFrames * kFrameMs * 3 / 4);
    shape.shortest = sim::Milliseconds(2 * kFrameMs);
    shape.longest = sim::Milliseconds(40 * kFrameMs);
    const auto plan = sim::faults::Plan(seed, kCount, shape);
    Window windows[kCount][8];
    int used[kCount] = {};
    for (const auto& injection : plan) {
        const int from = static_cast<int>(injection.at / sim::Milliseconds(kFrameMs));
        const int to = from + 1 + static_cast<int>(injection.length / sim::Milliseconds(kFrameMs));
        if (used[injection.fault] < 8)
            windows[injection.fault][used[injection.fault]++] = {from, to};
    }
    const auto active = [&](Kind kind, int frame) {
        for (int i = 0; i < used[kind]; i++)
            if (windows[kind][i].Holds(frame))
                return true;
        return false;
    };
    const auto since = [&](Kind kind, int frame) {  // frames since the fault began, or -1
        int best = -1;
        for (int i = 0; i < used[kind]; i++)
            if (windows[kind][i].Holds(frame))
                best = std::max(best, frame - windows[kind][i].from);
        return best;
    };

    ShrikeChip chip;
    chip.PowerChanged(true);
    WombatChip monitor([] { return Now(); });
    Link link(monitor);
    sensor_rig::DirectBus bus;
    bus.Attach(ShrikeChip::kAddress, chip);
    std::unique_ptr<CStrobeShrike> driver(
        CStrobeShrike::IsAttached(&bus, "Shrike", nullptr, 0, nullptr, {}, &link));
    ASSERT_NE(driver, nullptr);
    driver->AllowOn();
    Sleep(static_cast<int>(kFrameMs));

    int lit = 0;
    for (int frame = 0; frame < kFrames; frame++) {
        chip.SetNtcDegrees(active(kOverheat, frame) ? 78.0 : 35.0);
        monitor.SetDegrees(active(kMonitorHot, frame) ? 80.0 : 35.0);
        monitor.SetStuckBusy(active(kMonitorStuck, frame));
        monitor.SetNack(active(kMonitorSilent, frame));
        if (active(kChipSilent, frame))
            chip.NackNext(3);
        if (since(kLatch, frame) == 0)
            chip.LatchFault(static_cast<unsigned>(frame % 5), 0x01);

        // A frame: a latched fault is checked and the chip reset, the temperatures read, then the
        // mode applied, the outputs programmed and standby released where it is not.
        if (chip.fault().high() && driver->InterruptCheck(driver.get()) != 0) {
            driver->Reset();
            driver->AllowOn();
        }
        sProjectorTemperature t{};
        t.readMonitor = 1;
        driver->ProjectorTemperatureReadGet(&t);
        driver->ProjectorModeControl(&kShrikeDefaultModes[1]);
        driver->LEDTorchControl(CStrobeShrike::kConfigure);
        if (!driver->Enabled())
            driver->LEDTorchControl(CStrobeShrike::kSwitchOn);
        Sleep(static_cast<int>(kFrameMs));

        if (!chip.Firing())
            continue;
        lit++;
        const std::string where =
            "seed " + std::to_string(seed) + " frame " + std::to_string(frame);
        ASSERT_FALSE(chip.Latched()) << where;
        const uint32_t current = chip.OutputCurrentUa(0) + chip.OutputCurrentUa(1);
        // Hot for three frames, or a reading failed in this frame and the one before: only the
        // reduced flood may fire.
        const bool hot = since(kOverheat, frame) >= 3 || since(kMonitorHot, frame) >= 1;
        const bool blind = since(kMonitorStuck, frame) >= 1 || since(kMonitorSilent, frame) >= 1;
        if (hot || blind)
            ASSERT_LE(current, kReducedUa) << where << (hot ? " hot" : " unread");
        ASSERT_LE(chip.OutputCurrentUa(1), driver->MaxCurrent(1) * 1000u + 9860) << where;
    }
    EXPECT_GT(lit, kFrames / 4) << "the projector must also run between the faults";
}

INSTANTIATE_TEST_SUITE_P(Seeds, ShrikeFaultRun, ::testing::Values(1, 2, 3, 7, 42, 1234, 2027));

}  // namespace
