#pragma once

// One Lumen on the chip: its RAM, the memory the host shares with it, its blocks (with the ISP's
// timers, pads, I2C controllers and receivers, and the SoC's first SPMI bus) and the host.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "camera/image/lumen.h"
#include "kfx/abi/memory_map.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/host/lumen/lumen_commands.h"
#include "sim/host/shared_memory.h"
#include "sim/scenario/scenario.h"
#include "tests/lumen/lumen_blocks.h"

namespace lumen_tests {

class Lumen : public sim::ScenarioTest, protected LumenBlocks {
protected:
    Lumen() : Lumen("lumen") {}
    // Another image linked like Lumen; on the native core Lumen's own start-up stands in.
    explicit Lumen(const char* image)
        : ScenarioTest({.name = image, .entry = &lumen_native_entry}) {}
    // Another image linked like Lumen, with a start-up of its own on the native core.
    Lumen(const char* image, void (*nativeEntry)())
        : ScenarioTest({.name = image, .entry = nativeEntry}) {}

    uint64_t ramBase() const {
        return kind() == sim::CoreKind::kNative ? kNativeRamBase : kLumenRamBase;
    }

    void Start(sim::host::LumenHost::Config config = {}) {
        if (kind() == sim::CoreKind::kNative) {
            AddRam("lumen", ramBase(), kLumenRamSize);
            AddRam("shared", kSharedBase, kSharedSize);
        } else {
            // The emulated core takes its RAM from one block.
            sim::Ram& ram = chip().AddRam("lumen", kLumenRamSize + kSharedSize);
            bus().MapRam(ramBase(), ram, 0, kLumenRamSize);
            bus().MapRam(kSharedBase, ram, kLumenRamSize, kSharedSize);
        }
        MapBlocks(clock(), bus(), core(), ramBase(), config, kind() == sim::CoreKind::kNative);
        if (kind() == sim::CoreKind::kEmulated)
            static_cast<sim::emulated::EmulatedCore&>(core()).timerOutput().Watch(
                [this](bool high) {
                    ticks += high;
                    controller.SetTimer(0, high);
                });
        Boot();
    }

    // Runs until the image prints `announcement` and the address after it, and answers that
    // address; 0, with the terminal's text in the failure, when it never does.
    uint64_t AnnouncedAddress(std::string_view announcement, sim::Time within) {
        size_t at = std::string::npos;
        EXPECT_TRUE(RunUntil(
            [&] {
                at = host->TerminalText().find(announcement);
                return at != std::string::npos &&
                       host->TerminalText().find('\n', at) != std::string::npos;
            },
            within))
            << host->TerminalText();
        if (at == std::string::npos)
            return 0;
        const std::string text = host->TerminalText();
        return std::strtoull(text.c_str() + at + announcement.size(), nullptr, 16);
    }

    // The same, and reads the results record at that address; null when the image never says.
    template <typename Results>
    std::unique_ptr<Results> AnnouncedResults(std::string_view announcement, sim::Time within) {
        const uint64_t address = AnnouncedAddress(announcement, within);
        if (address == 0)
            return nullptr;
        sim::host::SharedMemory memory(bus());
        auto r = std::make_unique<Results>();
        *r = memory.Read<Results>(address);
        return r;
    }

    // The host's wait for its commands' answers: runs until they come, for at most `within`,
    // doing what `serve` does meanwhile; a failure when they do not come.
    sim::host::LumenCommands::Wait AnswerWait(sim::Time within, std::function<void()> serve = {}) {
        return [this, within, serve = std::move(serve)](const std::function<bool()>& answered) {
            EXPECT_TRUE(RunUntil(
                [&] {
                    if (serve)
                        serve();
                    return answered();
                },
                within));
        };
    }

    // Runs until start-up is over: the host released the firmware and the report is printed.
    testing::AssertionResult BootUp() {
        return RunUntil([this] { return Started(); }, sim::Milliseconds(200));
    }
};

}  // namespace lumen_tests
