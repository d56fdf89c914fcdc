// The kit's boot image on both kinds of core: on the emulated one with the real entry code, page
// tables, vectors and context switch. It starts from any load address under either granule,
// greets the host, faults on address 0, hibernates and resumes after a reset, and switches into a
// higher thread that an interrupt wakes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/abi/crashlog.h"
#include "kit/abi/handoff.h"
#include "kit/boot/arch.h"
#include "kit/boot/guarded.h"
#include "sim/scenario/scenario.h"
#include "tests/kit/boot/device/board.h"
#include "tests/kit/boot/firmware/boot_firmware.h"

namespace kit_boot {
namespace {

using sim::CoreKind;

constexpr uint64_t kLinkedWhereLoaded = kRamBase;

void NativeEntry() {
    PLX_native_start(kRamBase, kRamSize);
}

class KitBoot : public sim::ScenarioTest {
protected:
    KitBoot() : ScenarioTest({.name = ImageName(14), .entry = &NativeEntry}) {}

    // Boots the 16 KB image away from where it was linked, up to the host's handshake.
    void StartRunning(const std::function<void(sim::host::PatchBay&)>& patch = nullptr) {
        board_ = std::make_unique<Board>(chip(), bus(), core(), NativeEntry);
        board().Boot(ImageName(14), kLoadedElsewhere, patch);
        ASSERT_TRUE(
            RunUntil([&] { return board().port.Count(kRunning) == 1; }, sim::Milliseconds(50)));
    }

    // Boots the 4 KB image, which records trace words, where it was linked.
    void StartTracingImage() {
        board_ = std::make_unique<Board>(chip(), bus(), core(), NativeEntry);
        board().Boot(ImageName(12), kLinkedWhereLoaded);
        ASSERT_TRUE(
            RunUntil([&] { return board().port.Count(kRunning) == 1; }, sim::Milliseconds(50)));
    }

    // Gives a command; `done` is checked until it holds.
    testing::AssertionResult Command(uint32_t command, const std::function<bool()>& done,
                                     sim::Time within = sim::Milliseconds(50)) {
        board().port.Give(command);
        return RunUntil(done, within);
    }

    Board& board() { return *board_; }

private:
    std::unique_ptr<Board> board_;
};

// Each image from the address where it was linked and from another; on the build machine, where
// the image is the process, once. It greets the host and answers a ping.
TEST_P(KitBoot, BootsFromTwoLoadAddressesUnderBothGranules) {
    struct Case {
        uint32_t page_shift;
        uint64_t load_address;
    };
    std::vector<Case> cases = {{14, kLinkedWhereLoaded}};
    if (kind() == CoreKind::kEmulated)
        cases = {{14, kLinkedWhereLoaded},
                 {14, kLoadedElsewhere},
                 {12, kLinkedWhereLoaded},
                 {12, kLoadedElsewhere}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ImageName(c.page_shift) + " at " + std::to_string(c.load_address));
        if (kind() == CoreKind::kEmulated && !std::filesystem::exists(ImagePath(c.page_shift)))
            GTEST_SKIP() << ImageName(c.page_shift) << " is not built";
        sim::Chip chip;
        sim::Bus& bus = chip.AddBus("kit");
        sim::Core& core = chip.AddCore(sim::MakeCore(kind(), "kit", chip.clock(), bus));
        Board board(chip, bus, core, NativeEntry);
        board.Boot(c.page_shift, c.load_address);
        ASSERT_TRUE(chip.RunFor(sim::Milliseconds(50), [&] {
            return board.port.Count(kRunning) == 1 || core.stopped();
        })) << core.Report();
        ASSERT_FALSE(core.stopped()) << core.Report();
        ASSERT_TRUE(board.Reported(kReachedMain) && board.Reported(kMainLinkAddress));
        EXPECT_EQ(board.Reported(kStartUp), 0u);
        // The core device came up: its option bit set, not preparing to sleep.
        EXPECT_EQ(board.coreBlock.Get(0x150000) >> 44 & 1, 1u);
        EXPECT_EQ(board.coreBlock.Get(0x150000) >> 37 & 1, 0u);
        if (kind() == CoreKind::kEmulated) {
            // main runs at its link address from the pages where the image was put.
            EXPECT_EQ(*board.Reported(kReachedMain) - c.load_address,
                      *board.Reported(kMainLinkAddress) - kLinkAddress);
        }
        EXPECT_TRUE(board.host.handshakeDone());
        board.host.Ping(0x12345678);
        ASSERT_TRUE(chip.RunFor(sim::Milliseconds(5), [&] {
            const auto replies = board.host.FromFirmware(0);
            return !replies.empty() && replies.back() == 0x0040000012345678u;
        })) << core.Report();
    }
}

// A data abort that nothing handles: the core stops, and the host reads the crash log.
TEST_P(KitBoot, ReadingAddressZeroFaults) {
    if (kind() == CoreKind::kNative)
        GTEST_SKIP() << "the build machine's core has no translation faults: its firmware would "
                        "fault in the simulator's own process";
    StartRunning();
    ExpectStop();
    ASSERT_TRUE(Command(kReadAddressZero, [&] { return core().stopped(); }));
    EXPECT_NE(core().stopReason().find("reason 3"), std::string::npos) << core().stopReason();
    board().host.Poll();
    ASSERT_TRUE(board().host.crashLog()) << core().Report();
    const auto& log = *board().host.crashLog();
    EXPECT_EQ(log.kind(), PLX_CRASH_DATA_ABORT);
    ASSERT_TRUE(log.frame);
    EXPECT_EQ(log.frame->fault_address, 0u);
    EXPECT_FALSE(log.callStack.empty());
    EXPECT_FALSE(log.threads.empty());
    std::vector<uint32_t> tags;
    for (const auto& section : log.sections)
        tags.push_back(section.tag);
    EXPECT_NE(std::find(tags.begin(), tags.end(), PLX_SECTION_CORE_FAULTS), tags.end());
    const std::string text = sim::host::kit::FormatCrashLog(log);
    EXPECT_NE(text.find("data abort"), std::string::npos) << text;
}

// The core powers down in hibernation and is restarted with RAM kept: the hibernate call returns
// 1, then 0 where it left off, and a kit timer's interrupt is served afterwards.
TEST_P(KitBoot, HibernateReturnsOneThenZeroAfterReset) {
    StartRunning();
    ASSERT_TRUE(Command(kHibernate, [&] { return core().stopped(); }));
    ASSERT_EQ(board().Reported(kHibernateReturned), 1u);
    EXPECT_EQ(core().state(), sim::CoreState::kHalted) << core().Report();
    core().Reset();
    ASSERT_TRUE(RunUntil([&] { return board().Reported(kTimerServed).has_value(); },
                         sim::Milliseconds(50)));
    std::vector<uint64_t> returned;
    for (const PortReport& report : board().port.reports())
        if (report.code == kHibernateReturned)
            returned.push_back(report.value);
    EXPECT_EQ(returned, (std::vector<uint64_t>{1, 0}));
    EXPECT_EQ(board().Reported(kTimerServed), 0u);
}

// The interrupted thread spins with q0-q31 loaded; the interrupt's handler signals a thread of
// higher priority, which runs at once and loads q0-q31 with its own values before it blocks.
TEST_P(KitBoot, InterruptSignallingAHigherThreadReturnsIntoIt) {
    StartRunning();
    ASSERT_TRUE(Command(kInterruptIntoHigherThread,
                        [&] { return board().Reported(kReadyForInterrupt).has_value(); }));
    board().wrapper.controller().line(kTestLine).Set(true);
    ASSERT_TRUE(RunUntil([&] { return board().Reported(kHigherThreadRan).has_value(); },
                         sim::Milliseconds(10)));
    board().wrapper.controller().line(kTestLine).Set(false);
    EXPECT_EQ(board().Reported(kHigherThreadRan), 1u);
    EXPECT_EQ(board().Reported(kVectorRegistersChanged), 0u);
}

// Threads that block by a call and threads that an interrupt preempts, resumed by either kind of
// switch, 200 rounds under a spinning main: on the emulated core each checks that the registers a
// call keeps (x19-x28, d8-d15, FPCR, FPSR), and main's q0-q31, are as it left them.
TEST_P(KitBoot, ThreadsKeepTheirRegistersAcrossBothKindsOfSwitch) {
    StartRunning();
    ASSERT_TRUE(
        Command(kMixedSwitches, [&] { return board().Reported(kRegistersNotKept).has_value(); }));
    EXPECT_EQ(board().Reported(kTopRounds), kMixedRounds);
    EXPECT_EQ(board().Reported(kMiddleRounds), kMixedRounds);
    EXPECT_EQ(board().Reported(kLowRounds), kMixedRounds);
    EXPECT_EQ(board().Reported(kRegistersNotKept), 0u);
}

// A translation that a higher thread's translation preempts still answers for its own address:
// the unmapped one stays unmapped however often the other comes in.
TEST_P(KitBoot, APreemptedTranslationAnswersForItsOwnAddress) {
    if (kind() == CoreKind::kNative)
        GTEST_SKIP()
            << "the build machine's core walks the tables itself, with no register to share";
    StartRunning();
    ASSERT_TRUE(Command(kPreemptedTranslations,
                        [&] { return board().Reported(kWrongTranslations).has_value(); }));
    EXPECT_GE(board().Reported(kTranslatingRounds).value_or(0), 50u)
        << "the higher thread hardly ran";
    EXPECT_EQ(board().Reported(kWrongTranslations), 0u);
}

// The image with trace words on installs a buffer and wakes a higher thread three times, and once
// more from an interrupt it raises itself: after the time base, each switch word names the context
// it leaves, first main, then the kernel and the higher thread in turn, and the interrupt leaves
// a word with its vector.
TEST_P(KitBoot, RecordsContextSwitchesInAnInstalledTraceBuffer) {
    if (kind() == CoreKind::kNative)
        GTEST_SKIP() << "the build machine's core runs the 16 KB image, which records no trace";
    StartTracingImage();
    ASSERT_TRUE(
        Command(kTraceSwitches, [&] { return board().Reported(kTraceMainId).has_value(); }));
    std::vector<uint32_t> words;
    for (const PortReport& report : board().port.reports())
        if (report.code == kTraceWord)
            words.push_back(static_cast<uint32_t>(report.value));
    const auto main_id = static_cast<uint32_t>(*board().Reported(kTraceMainId));
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0] & 0x3F, 0x1Fu);  // The time base.
    std::vector<uint32_t> left;
    for (uint32_t word : words)
        if ((word & 7) == 1)
            left.push_back((word >> 3) & 0xFF);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left[0], main_id);
    // Each wake of the higher thread leaves main and comes back to it through the kernel.
    EXPECT_GE(std::count(left.begin(), left.end(), main_id), 3);
    EXPECT_GE(std::count(left.begin(), left.end(), 255u), 3);
    EXPECT_GE(std::count_if(left.begin(), left.end(),
                            [&](uint32_t id) { return id != main_id && id < 252; }),
              3);
    ASSERT_TRUE(board().Reported(kTraceVector));
    const auto vector = static_cast<uint32_t>(*board().Reported(kTraceVector));
    EXPECT_EQ(std::count_if(words.begin(), words.end(),
                            [&](uint32_t word) {
                                return (word & 0x3F) == 0x0F && word >> 6 == (vector & 0x3FFFFFF);
                            }),
              1);
    // The interrupt's own context is left too.
    EXPECT_GE(std::count(left.begin(), left.end(), 254u), 1);
}

// With the real vectors, a handler's time is taken from the thread it interrupted: it counts as
// that thread's interrupt time and as the interrupt context's run time, not as the thread's own.
TEST_P(KitBoot, InterruptTimeIsTheInterruptedThreads) {
    if (kind() == CoreKind::kNative)
        GTEST_SKIP() << "the build machine's core runs the 16 KB image, which accounts no time";
    StartTracingImage();
    ASSERT_TRUE(Command(kInterruptedTime,
                        [&] { return board().Reported(kInterruptContextTime).has_value(); }));
    const uint64_t handler = kHandlerMicroseconds;
    EXPECT_GE(*board().Reported(kThreadInterruptedTime), handler);
    EXPECT_LT(*board().Reported(kThreadInterruptedTime), handler + handler / 10);
    // The same ticks, each difference of two readings rounded down to µs on its own.
    EXPECT_GE(*board().Reported(kInterruptContextTime) + 1,
              *board().Reported(kThreadInterruptedTime));
    EXPECT_GE(*board().Reported(kThreadRunTime), handler / 4);
    EXPECT_LT(*board().Reported(kThreadRunTime), handler / 2);
}

// Once the host says that it runs, the platform's reporting channels are in its report: power,
// heap, stacks and the time of each thread, with the special slots named.
TEST_P(KitBoot, ReportsThePlatformsChannels) {
    StartRunning();
    board().host.SetRemotePower(0x20);
    ASSERT_TRUE(
        RunUntil([&] { return board().host.ReadReport().size() >= 11; }, sim::Milliseconds(20)));
    board().host.RequestReportRefresh();
    ASSERT_TRUE(
        RunUntil([&] { return board().host.reportRefreshes() > 0; }, sim::Milliseconds(10)));
    std::map<std::string, sim::host::kit::ReportChannel> channels;
    for (const auto& channel : board().host.ReadReport())
        channels[channel.name] = channel;
    for (const char* name :
         {"Duty cycle", "Sleep count", "Wake count", "Power state", "Free heap", "Total heap",
          "Used stack", "Total stack", "CPU count", "Thread time", "IRQ disabled tim"})
        EXPECT_TRUE(channels.contains(name)) << name;
    EXPECT_EQ(channels["CPU count"].values, (std::vector<uint64_t>{1}));
    EXPECT_EQ(channels["Duty cycle"].values, (std::vector<uint64_t>{100}));
    ASSERT_EQ(channels["Thread time"].stateNames.size(), 32u);
    EXPECT_EQ(channels["Thread time"].stateNames[31], "IRQ");
    EXPECT_EQ(channels["Thread time"].stateNames[30], "SVC");
    EXPECT_EQ(channels["Power state"].stateNames, (std::vector<std::string>{"OFF", "ON"}));
    EXPECT_GT(channels["Total heap"].values.at(0), channels["Free heap"].values.at(0));
    // The last stack slot is the interrupt stack, measured by its watermark like a thread's:
    // the processor's interrupts have used some of it, and far from all.
    const auto& used = channels["Used stack"].values;
    ASSERT_EQ(used.size(), channels["Total stack"].values.size());
    ASSERT_FALSE(used.empty());
    // Its size is the one the image configures.
    EXPECT_EQ(channels["Total stack"].values.back(), 0x2000u);
    EXPECT_LT(used.back(), 0x2000u / 2);
    if (kind() == CoreKind::kEmulated)
        EXPECT_GT(used.back(), 0u);
}

// A firmware in the upper region only whose tables change only in the guarded mode: it reaches
// main at its link address from two load addresses, and maps and unmaps through the mode's
// requests.
TEST_P(KitBoot, GuardedImageBootsAndMapsThroughTheGuardedMode) {
    if (kind() == CoreKind::kNative)
        GTEST_SKIP() << "the build machine's process holds the boot firmware of the lower region";
    const std::string image = "kit_boot_guarded";
    if (!std::filesystem::exists(ImagePath(image)))
        GTEST_SKIP() << image << " is not built";
    for (const uint64_t load_address : {kLinkedWhereLoaded, kLoadedElsewhere}) {
        SCOPED_TRACE(load_address);
        sim::Chip chip;
        sim::Bus& bus = chip.AddBus("kit");
        sim::Core& core = chip.AddCore(sim::MakeCore(kind(), "kit", chip.clock(), bus));
        Board board(chip, bus, core, NativeEntry);
        constexpr uint64_t kHostWord = 0x6775617264656421;
        std::memcpy(board.ram.data() + (kGuardedPage - kRamBase), &kHostWord, sizeof kHostWord);
        board.Boot(image, load_address);
        ASSERT_TRUE(chip.RunFor(sim::Milliseconds(50), [&] {
            return board.port.Count(kRunning) == 1 || core.stopped();
        })) << core.Report();
        ASSERT_FALSE(core.stopped()) << core.Report();
        EXPECT_EQ(board.Reported(kStartUp), 0u);
        ASSERT_TRUE(board.Reported(kReachedMain) && board.Reported(kMainLinkAddress));
        EXPECT_EQ(*board.Reported(kReachedMain) - load_address,
                  *board.Reported(kMainLinkAddress) - kGuardedLinkAddress);
        board.port.Give(kGuardedMapping);
        ASSERT_TRUE(chip.RunFor(sim::Milliseconds(10), [&] {
            return board.Reported(kGuardedWindowGone).has_value() || core.stopped();
        })) << core.Report();
        EXPECT_EQ(board.Reported(kGuardedMapStatus), 0u);
        // The request ran on the mode's stack, and well within it.
        ASSERT_TRUE(board.Reported(kGuardedStackUsed));
        EXPECT_GT(*board.Reported(kGuardedStackUsed), 0u);
        EXPECT_LT(*board.Reported(kGuardedStackUsed), 0x2000u);
        EXPECT_EQ(board.Reported(kGuardedWindowRead), kHostWord);
        EXPECT_EQ(board.Reported(kGuardedUnmapStatus), 0u);
        EXPECT_EQ(board.Reported(kGuardedWindowGone), 1u);
    }
}

// A fault inside the guarded mode is taken on the mode's own vectors, on the interrupt stack and
// not into the thread's frame, and its crash log's backtrace runs from the dispatcher back
// through the mode's stack into the thread that made the request.
TEST_P(KitBoot, FaultInTheGuardedModeIsTakenOnItsOwnVectors) {
    if (kind() == CoreKind::kNative)
        GTEST_SKIP() << "the build machine's process holds the boot firmware of the lower region";
    const std::string image = "kit_boot_guarded";
    if (!std::filesystem::exists(ImagePath(image)))
        GTEST_SKIP() << image << " is not built";
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("kit");
    sim::Core& core = chip.AddCore(sim::MakeCore(kind(), "kit", chip.clock(), bus));
    Board board(chip, bus, core, NativeEntry);
    board.Boot(image, kLinkedWhereLoaded);
    ASSERT_TRUE(chip.RunFor(sim::Milliseconds(50), [&] {
        return board.port.Count(kRunning) == 1 || core.stopped();
    })) << core.Report();
    board.port.Give(kGuardedFault);
    ASSERT_TRUE(chip.RunFor(sim::Milliseconds(10), [&] { return core.stopped(); }));
    EXPECT_FALSE(board.Reported(kGuardedMapStatus)) << "the request never came back";
    board.host.Poll();
    ASSERT_TRUE(board.host.crashLog()) << core.Report();
    const auto& log = *board.host.crashLog();
    EXPECT_EQ(log.kind(), PLX_CRASH_DATA_ABORT);
    ASSERT_TRUE(log.frame);
    EXPECT_EQ(log.frame->fault_address, 0u);
    ASSERT_TRUE(board.Reported(kInterruptStackBase) && board.Reported(kInterruptStackTop));
    EXPECT_GE(log.frame->sp, *board.Reported(kInterruptStackBase));
    EXPECT_LE(log.frame->sp, *board.Reported(kInterruptStackTop));
    const uint64_t caller = *board.Reported(kGuardedFaultCaller);
    EXPECT_TRUE(std::any_of(log.callStack.begin(), log.callStack.end(), [&](uint64_t pc) {
        return pc >= caller && pc < caller + 0x100;
    })) << sim::host::kit::FormatCrashLog(log);
}

// The host asks for cache maintenance through the handoff page's slots: the firmware's own range
// and the current context's are cleaned, another context's only marked done, and a range that
// wraps, is not mapped or is larger than any flush is answered and marked done like the others.
// A slot beyond the last is refused; serving one that the host has not asked for stops the
// firmware.
TEST_P(KitBoot, ServesTheHostsFlushRequestsWithinBounds) {
    // At the top of the host's RAM, below the guarded image's page and clear of the host's buffers.
    const uint64_t handoff_address = kHostRamBase + kHostRamSize - 0x8000;
    struct ResetNativeBay {
        bool native;
        ~ResetNativeBay() {
            if (native)
                sim::host::PatchBay(sim::host::NativePatchBay())
                    .Set(platform::FourCC("QplB"), uint64_t{0});
        }
    } reset{kind() == CoreKind::kNative};
    StartRunning(
        [&](sim::host::PatchBay& bay) { bay.Set(platform::FourCC("QplB"), handoff_address); });
    ASSERT_LT(board().arena.used(), kHostRamSize - 0x8000);
    const auto slot = [&](uint32_t i) {
        return handoff_address + offsetof(PLX_handoff_page, flush) + i * sizeof(PLX_flush_slot);
    };
    const auto state = [&](uint32_t i) {
        return board().shared.Read<uint32_t>(slot(i) + offsetof(PLX_flush_slot, state));
    };
    const uint64_t code = *board().Reported(kMainLinkAddress);
    struct Case {
        const char* what;
        uint32_t slot;
        uint64_t address, size;
        uint64_t answer;
    };
    const Case cases[] = {
        {"the firmware's own code", PLX_FLUSH_SLOT_FIRMWARE, code, 0x1000, PLX_OK},
        {"a range that wraps", PLX_FLUSH_SLOT_FIRMWARE, 0xFFFFFFFFFFFFF000, 0x2000, PLX_OK},
        {"page 0, not mapped", PLX_FLUSH_SLOT_FIRMWARE, 0, 0x100, PLX_OK},
        {"beyond the largest flush", PLX_FLUSH_SLOT_FIRMWARE, code, uint64_t{1} << 40, PLX_OK},
        {"a context that is not current", 5, code, 0x1000, PLX_QXF_FLUSH_SKIPPED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board().shared.Write(
            slot(c.slot),
            PLX_flush_slot{.state = PLX_FLUSH_REQUESTED, .address = c.address, .size = c.size});
        const size_t before = board().port.Count(kFlushAnswer);
        ASSERT_TRUE(Command(kGuardedFlush | c.slot << 8, [&] {
            return board().port.Count(kFlushAnswer) > before && !board().port.busy();
        }));
        EXPECT_EQ(board().Reported(kFlushAnswer), c.answer);
        EXPECT_EQ(state(c.slot), PLX_FLUSH_DONE);
    }
    ASSERT_TRUE(Command(kGuardedFlush | 65 << 8, [&] {
        return board().port.Count(kFlushAnswer) == std::size(cases) + 1 && !board().port.busy();
    }));
    EXPECT_EQ(board().Reported(kFlushAnswer), PLX_BAD_ARGUMENT);

    // Slot 5 again, done but not asked for anew.
    ExpectStop();
    ASSERT_TRUE(Command(kGuardedFlush | 5 << 8, [&] { return core().stopped(); }));
    board().host.Poll();
    ASSERT_TRUE(board().host.crashLog()) << core().Report();
    EXPECT_EQ(board().host.crashLog()->message, "QAT bad flush: 5 2");
}

SCENARIO_ON_BOTH_CORES(KitBoot);

}  // namespace
}  // namespace kit_boot
