// The kit's boot image on both kinds of core: on the emulated one with the real entry code, page
// tables, vectors and context switch. It starts from any load address under either granule,
// greets the host, faults on address 0, hibernates and resumes after a reset, and switches into a
// higher thread that an interrupt wakes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/abi/crashlog.h"
#include "kit/boot/arch.h"
#include "platform/system_registers.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/core/native_core.h"
#include "sim/devices/kit/generic_timer.h"
#include "sim/devices/kit/mailbox.h"
#include "sim/devices/kit/wrapper.h"
#include "sim/host/kit/kit_host.h"
#include "sim/host/shared_memory.h"
#include "sim/scenario/scenario.h"
#include "tests/kit/boot/device/test_port.h"
#include "tests/kit/boot/firmware/boot_firmware.h"

namespace kit_boot {
namespace {

using sim::CoreKind;

constexpr uint64_t kLinkedWhereLoaded = kRamBase;
constexpr uint64_t kLoadedElsewhere = kRamBase + 0x0200'0000;
constexpr uint64_t kMailboxOffset = 0x4000;
constexpr uint64_t kSecondBlockOffset = 0x8000;
constexpr uint64_t kSecondBlockSize = 0x1000;
constexpr uint32_t kMidr = 0x610F2450;
constexpr uint64_t kMailboxMaskClear = 0x104;
constexpr uint64_t kMailboxInboxControl = 0x108;
constexpr uint64_t kMailboxOutboxControl = 0x10C;
constexpr uint32_t kMailboxInboxWaiting = 0x10;

void NativeEntry() {
    PLX_native_start(kRamBase, kRamSize);
}

std::string ImageName(uint32_t page_shift) {
    return page_shift == 12 ? "kit_boot4" : "kit_boot16";
}

// The chip around one core: RAM for the firmware and the host, the wrapper with its interrupt
// controller, the mailbox, the test port, and the host's side of the system endpoints.
struct Board {
    Board(sim::Chip& chip, sim::Bus& bus, sim::Core& core, CoreKind kind)
        : core(core),
          ram(chip.AddRam("ram", kRamSize + kHostRamSize,
                          kind == CoreKind::kNative ? std::optional(kRamBase) : std::nullopt)),
          wrapper("wrapper", core.interrupt()),
          mailbox("mailbox"),
          secondBlock("mailbox second block"),
          port(chip.clock()),
          shared(bus),
          arena("host", kHostRamBase, kHostRamSize),
          host(chip.clock(), mailbox, shared, arena) {
        bus.MapRam(kRamBase, ram, 0, kRamSize);
        bus.MapRam(kHostRamBase, ram, kRamSize, kHostRamSize);
        bus.Map(kWrapperBase, sim::kit::ProcessorWrapper::kSize, wrapper);
        bus.Map(kWrapperBase + kMailboxOffset, sim::kit::Mailbox::kSize, mailbox);
        bus.Map(kWrapperBase + kSecondBlockOffset, kSecondBlockSize, secondBlock);
        bus.Map(kPortBase, kPortSize, port);
        // Route 0's mailbox is shared: the host's driver enables both FIFOs and lets waiting
        // messages interrupt the firmware.
        mailbox.Write(kMailboxInboxControl, 1);
        mailbox.Write(kMailboxOutboxControl, 1);
        mailbox.Write(kMailboxMaskClear, kMailboxInboxWaiting);
        sim::kit::InterruptController& icu = wrapper.controller();
        mailbox.inboxWaiting().Watch([&icu](bool high) { icu.wrapperLine(0).Set(high); });
        mailbox.outboxDrained().Watch([&icu](bool high) { icu.wrapperLine(3).Set(high); });
        mailbox.inboxOverflow().Watch([&icu](bool high) { icu.line(101).Set(high); });
        mailbox.inboxUnderflow().Watch([&icu](bool high) { icu.line(102).Set(high); });
        mailbox.outboxOverflow().Watch([&icu](bool high) { icu.line(103).Set(high); });
        mailbox.outboxUnderflow().Watch([&icu](bool high) { icu.line(104).Set(high); });
        if (auto* native = dynamic_cast<sim::NativeCore*>(&core)) {
            native->SetSystemRegister(platform::kMainId.encoding(), kMidr);
            nativeTimer = std::make_unique<sim::kit::GenericTimer>(core);
            nativeTimer->output().Watch([&icu](bool high) { icu.timerSource(0).Set(high); });
        } else {
            static_cast<sim::emulated::EmulatedCore&>(core).timerOutput().Watch(
                [&icu](bool high) { icu.timerSource(0).Set(high); });
        }
    }

    void Boot(uint32_t page_shift, uint64_t load_address) {
        core.Boot({.name = ImageName(page_shift),
                   .image = sim::ImageDirectory() / (ImageName(page_shift) + ".bin"),
                   .entry = NativeEntry,
                   .loadAddress = load_address});
    }

    std::optional<uint64_t> Reported(uint32_t code) const {
        const auto report = port.Last(code);
        return report ? std::optional(report->value) : std::nullopt;
    }

    sim::Core& core;
    sim::Ram& ram;
    sim::kit::ProcessorWrapper wrapper;
    sim::kit::Mailbox mailbox;
    sim::RegisterFile secondBlock;
    TestPort port;
    std::unique_ptr<sim::kit::GenericTimer> nativeTimer;
    sim::host::SharedMemory shared;
    sim::host::Arena arena;
    sim::host::kit::KitHost host;
};

class KitBoot : public sim::ScenarioTest {
protected:
    KitBoot() : ScenarioTest({.name = ImageName(14), .entry = &NativeEntry}) {}

    // Boots the 16 KB image away from where it was linked, up to the host's handshake.
    void StartRunning() {
        board_ = std::make_unique<Board>(chip(), bus(), core(), kind());
        board().Boot(14, kLoadedElsewhere);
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
        if (kind() == CoreKind::kEmulated &&
            !std::filesystem::exists(sim::ImageDirectory() / (ImageName(c.page_shift) + ".bin")))
            GTEST_SKIP() << ImageName(c.page_shift) << " is not built";
        sim::Chip chip;
        sim::Bus& bus = chip.AddBus("kit");
        sim::Core& core = chip.AddCore(sim::MakeCore(kind(), "kit", chip.clock(), bus));
        Board board(chip, bus, core, kind());
        board.Boot(c.page_shift, c.load_address);
        ASSERT_TRUE(chip.RunFor(sim::Milliseconds(50), [&] {
            return board.port.Count(kRunning) == 1 || core.stopped();
        })) << core.Report();
        ASSERT_FALSE(core.stopped()) << core.Report();
        ASSERT_TRUE(board.Reported(kReachedMain) && board.Reported(kMainLinkAddress));
        EXPECT_EQ(board.Reported(kStartUp), 0u);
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

SCENARIO_ON_BOTH_CORES(KitBoot);

}  // namespace
}  // namespace kit_boot
