// The FIFO shim's controls and shared interrupts against its register blocks: a receive channel as
// the sensor hub's audio path configures it, its two callbacks raised through the controller's
// level and watermark lines, and the threshold, idle, wake and reset controls.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "kit/devices/shim.h"
#include "kit/kernel/thread.h"
#include "sim/core/device.h"
#include "tests/kit/rig.h"

namespace {

constexpr uint64_t kShimBase = 0x20090000;
constexpr uint64_t kShimSize = 0x2000;
constexpr uint64_t kChannelBase = 0x200A0000;
constexpr uint64_t kChannelSize = 0x3000;
constexpr unsigned kLevelLine = 60, kWatermarkLine = 61, kUnavailableLine = 62;
constexpr uint32_t kChannel = 3;
constexpr uint32_t kBit = 1u << kChannel;
// Bank 0 of the controller, and the receive side's registers in it.
constexpr uint64_t kBank = 0x1100;
constexpr uint64_t kLevelDisable = kBank + 0x0c, kLevelEnable = kBank + 0x14,
                   kLevelStatus = kBank + 0x1c;
constexpr uint64_t kWatermarkDisable = kBank + 0x8c, kWatermarkEnable = kBank + 0x94,
                   kWatermarkStatus = kBank + 0x9c;
// The receive channel's registers.
constexpr uint64_t kFormat = 0x800, kWatermark = 0x804, kPlace = 0x808, kThreshold = 0x80c,
                   kEnable = 0x810, kCallbackEnable = 0x814, kLevel = 0x81c;

// Register blocks that keep every write in order.
struct LoggedRegisters : sim::RegisterFile {
    using RegisterFile::RegisterFile;
    void Write(uint64_t offset, uint32_t value) override {
        log.emplace_back(offset, value);
        RegisterFile::Write(offset, value);
    }
    std::vector<std::pair<uint64_t, uint32_t>> log;
};

std::unique_ptr<LoggedRegisters> controllerRegs, channelRegs;
plx_shim_controller shim;
plx_shim_channel receive;
uint32_t transmitPools[1] = {0x2000};
uint32_t receivePools[1] = {0x4000};
int callsA = 0, callsB = 0, hookCalls = 0;
std::vector<PLX_status> results;
struct sWrites {
    const char* what;
    std::vector<std::pair<uint64_t, uint32_t>> controller, channel;
};
std::vector<sWrites> writes;
uint32_t fifoLevel = 0;
bool callbackAKept = false;

// Runs `step` and keeps the writes it made to both blocks.
template <typename F>
void Step(const char* what, F step) {
    controllerRegs->log.clear();
    channelRegs->log.clear();
    step();
    writes.push_back({what, controllerRegs->log, channelRegs->log});
}

void Control(uint32_t code, PLX_dev_argument a = {}, PLX_dev_argument b = {}) {
    results.push_back(PLX_dev_control(&receive, code, a, b));
}

TEST(Shim, CallbacksThresholdIdleWakeAndReset) {
    const auto body = [] {
        kit_testing::Rig& rig = kit_testing::CurrentRig();
        controllerRegs = std::make_unique<LoggedRegisters>("shim controller");
        channelRegs = std::make_unique<LoggedRegisters>("shim channel");
        rig.bus->Map(kShimBase, kShimSize, *controllerRegs);
        rig.bus->Map(kChannelBase, kChannelSize, *channelRegs);
        shim.methods = &plx_dev_shim_controller_methods;
        PLX_dev_configure_mmio(&shim, kShimBase, kShimSize);
        shim.channel_count = 8;
        shim.additional_banks = 6;
        shim.level_interrupt = PLX_INTERRUPT_LINE | kLevelLine;
        shim.watermark_interrupt = PLX_INTERRUPT_LINE | kWatermarkLine;
        shim.unavailable_interrupt = PLX_INTERRUPT_LINE | kUnavailableLine;
        shim.pool_count = 1;
        shim.transmit_pools = transmitPools;
        shim.receive_pools = receivePools;
        Step("controller init", [] { results.push_back(PLX_dev_control(&shim, PLX_DEV_INIT)); });

        receive.methods = &plx_dev_shim_channel_methods;
        PLX_dev_configure_mmio(&receive, kChannelBase, kChannelSize);
        receive.index = kChannel;
        receive.elements = 2;
        receive.mode = 1;
        receive.threshold = 256;
        receive.watermark = 0x100;  // 4 x 4^3
        receive.fifo_size = 0x2000;
        Step("channel init", [] { Control(PLX_DEV_INIT, &shim); });

        // Callback A on the level line: the interrupt masks the channel's level interrupt and
        // calls it; the callback drains the FIFO, which drops the status and the line.
        Step("set A", [] {
            Control(
                PLX_SHIM_SET_CALLBACK_A,
                +[](void* argument) {
                    ++*static_cast<int*>(argument);
                    controllerRegs->Set(kLevelStatus, 0);
                    kit_testing::CurrentRig().controller->line(kLevelLine).Set(false);
                },
                &callsA);
        });
        Step("level", [&rig] {
            controllerRegs->Set(kLevelStatus, kBit);
            rig.controller->line(kLevelLine).Set(true);
            PLX_scheduler_pause(10);
        });
        // Callback B on the watermark line: masked by its own disable register, then called; the
        // callback takes the data, which drops the status and the line.
        Step("set B", [] {
            Control(
                PLX_SHIM_SET_CALLBACK_B,
                +[](void* argument) {
                    ++*static_cast<int*>(argument);
                    controllerRegs->Set(kWatermarkStatus, 0);
                    kit_testing::CurrentRig().controller->line(kWatermarkLine).Set(false);
                },
                &callsB);
        });
        Step("watermark", [&rig] {
            controllerRegs->Set(kWatermarkStatus, kBit);
            rig.controller->line(kWatermarkLine).Set(true);
            PLX_scheduler_pause(10);
        });
        Step("clear B", [] { Control(PLX_SHIM_CLEAR_CALLBACK_B); });
        callbackAKept = receive.callback_a.function != nullptr;

        // The threshold changes with the callback's interrupt off; beyond the FIFO it is refused.
        Step("threshold", [] { Control(PLX_SHIM_SET_THRESHOLD, 128); });
        Step("threshold too large", [] { Control(PLX_SHIM_SET_THRESHOLD, 0x2001); });
        channelRegs->Set(kLevel, 0x10180);
        Control(PLX_SHIM_GET_FIFO_LEVEL, &fifoLevel);

        Step("idle", [] { Control(PLX_DEV_IDLE); });
        Step("wake", [] { Control(PLX_DEV_WAKE); });
        Step("reset without a hook", [] { Control(PLX_DEV_RESET); });
        receive.hook = {+[](void*) { ++hookCalls; }, nullptr};
        Step("reset", [] { Control(PLX_DEV_RESET); });
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(results, (std::vector<PLX_status>{PLX_OK, PLX_OK, PLX_OK, PLX_OK, PLX_OK, PLX_OK,
                                                    PLX_BAD_ARGUMENT, PLX_OK, PLX_OK, PLX_OK,
                                                    PLX_NOT_APPLICABLE, PLX_OK}));
        using W = std::vector<std::pair<uint64_t, uint32_t>>;
        // What each step must write, from the blocks' register maps.
        const std::vector<sWrites> expected = {
            {"controller init",
             [] {
                 W w;
                 for (uint64_t bank : {0x1100, 0x1200, 0x1300})
                     for (uint64_t r : {0x08, 0x48, 0x88, 0x0c, 0x4c, 0x8c})
                         w.emplace_back(bank + r, 0x1ffff);
                 return w;
             }(),
             {}},
            // Element configuration 2 and mode 1; the watermark as exponent 3, mantissa 4; the
            // FIFO's 0x800 words at word 0x800, the top of the 0x4000-byte pool.
            {"channel init",
             {},
             {{kFormat, 0x21},
              {kWatermark, 0x304},
              {kPlace, 0x800u << 16 | 0x800},
              {kThreshold, 256},
              {kEnable, 1}}},
            {"set A", {{kLevelEnable, kBit}}, {{kCallbackEnable, 1}}},
            {"level", {{kLevelDisable, kBit}}, {}},
            {"set B", {{kWatermarkEnable, kBit}}, {}},
            {"watermark", {{kWatermarkDisable, kBit}}, {}},
            {"clear B", {{kWatermarkDisable, kBit}}, {}},
            {"threshold", {}, {{kCallbackEnable, 0}, {kThreshold, 128}, {kCallbackEnable, 1}}},
            {"threshold too large", {}, {}},
            {"idle", {}, {{kEnable, 0}}},
            // Programmed again with the threshold now in force, and callback A's interrupt.
            {"wake",
             {{kLevelEnable, kBit}},
             {{kFormat, 0x21},
              {kWatermark, 0x304},
              {kPlace, 0x800u << 16 | 0x800},
              {kThreshold, 128},
              {kEnable, 1},
              {kCallbackEnable, 1}}},
            {"reset without a hook", {}, {}},
            {"reset", {{kLevelDisable, kBit}}, {{kEnable, 0}, {kEnable, 1}}},
        };
        ASSERT_EQ(writes.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            EXPECT_EQ(writes[i].controller, expected[i].controller) << expected[i].what;
            EXPECT_EQ(writes[i].channel, expected[i].channel) << expected[i].what;
        }
        EXPECT_EQ(callsA, 1);
        EXPECT_EQ(callsB, 1);
        EXPECT_TRUE(callbackAKept) << "clearing callback B leaves callback A";
        EXPECT_EQ(fifoLevel, 0x180u) << "the level's low 16 bits";
        EXPECT_EQ(hookCalls, 2);
        EXPECT_EQ(receive.callback_a.function, nullptr) << "a reset clears callback A";
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace
