#include "sim/core/native_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/core.h"
#include "platform/memory.h"
#include "platform/native/processor.h"
#include "platform/registers.h"
#include "platform/system_registers.h"
#include "sim/core/chip.h"
#include "sim/core/spin_watch.h"

namespace sim {
namespace {

// A one-shot timer with a status register: COMPARE takes a delay in microseconds, STATUS reads 1
// once it expired and is cleared by writing 1, which also lowers the interrupt.
class OneShot : public Device {
public:
    static constexpr uint64_t kCompare = 0x0;
    static constexpr uint64_t kStatus = 0x4;

    OneShot(Clock& clock, Line& irq)
        : Device("one-shot"), irq_(irq), timer_(clock, [this] { Expire(); }) {}

    uint32_t Read(uint64_t offset) override {
        if (offset != kStatus) {
            Refuse(offset);
        }
        return expired_;
    }
    void Write(uint64_t offset, uint32_t value) override {
        if (offset == kCompare) {
            timer_.Start(Microseconds(value));
        } else if (offset == kStatus && value == 1) {
            expired_ = false;
            irq_.Lower();
        } else {
            Refuse(offset);
        }
    }

private:
    void Expire() {
        expired_ = true;
        irq_.Raise();
    }

    Line& irq_;
    Timer timer_;
    bool expired_ = false;
};

constexpr uint64_t kTimerBase = 0x2000'0000;
constexpr uint64_t kMailboxBase = 0x2000'1000;
constexpr platform::SystemRegister kTunable{3, 0, 15, 1, 2};

// What the firmware of these tests sees and leaves behind.
struct Probe {
    int interrupts = 0;
    uint64_t counterAfterWait = 0;
    uint64_t tunable = 0;
} probe;

void OnInterrupt() {
    probe.interrupts++;
    RegisterBlock(kTimerBase).Write(Register32{OneShot::kStatus}, 1);
}

// Waits 1 ms for its timer, then reports through the mailbox's first register.
void TimerFirmware() {
    platform::native::SetInterruptEntry(&OnInterrupt);
    RegisterBlock timer(kTimerBase);
    timer.Write(Register32{OneShot::kCompare}, 1000);
    platform::EnableInterrupts();
    while (probe.interrupts == 0) {
        platform::WaitForInterrupt();
    }
    probe.counterAfterWait = platform::CounterNow();
    platform::WriteSystemRegister<kTunable>(platform::ReadSystemRegister<kTunable>() | 0x400);
    probe.tunable = platform::ReadSystemRegister<kTunable>();
    RegisterBlock(kMailboxBase).Write(Register32{0}, 0x600D);
}

[[gnu::noinline]] void TouchNothingMapped() {
    RegisterBlock(0xDEAD'0000).Read(Register32{0});
}
void StrayFirmware() {
    TouchNothingMapped();
}

void IdleFirmware() {
    for (;;) {
        platform::WaitForInterrupt();
    }
}

void SpinOnCounterFirmware() {
    for (;;) {
        platform::CounterNow();
    }
}

void ReturningFirmware() {}

volatile bool released = false;
void SpinOnMemoryFirmware() {
    while (!released) {
    }
}

void PointerFirmware() {
    auto* words = static_cast<uint32_t*>(platform::BusPointer(0x0100'0000, 8));
    words[1] = 0xFEED;
    platform::BusPointer(0x0100'0000 + 0x1FFC, 8);
}

class NativeCoreTest : public testing::Test {
protected:
    NativeCoreTest() {
        probe = {};
        bus.Map(kTimerBase, 0x8, timer);
        bus.Map(kMailboxBase, 0x4, mailbox);
        core.SetSystemRegister(kTunable.encoding(), 0x3);
    }

    RunResult Run(void (*entry)(), Time deadline) {
        core.Boot({.name = "probe", .entry = entry});
        return chip.RunUntil(deadline, [&] { return mailbox.Get(0) != 0; });
    }

    Chip chip;
    Bus& bus = chip.AddBus("probe");
    NativeCore& core = static_cast<NativeCore&>(
        chip.AddCore(std::make_unique<NativeCore>("probe", chip.clock(), bus)));
    OneShot timer{chip.clock(), core.interrupt()};
    RegisterFile mailbox{"mailbox"};
};

TEST_F(NativeCoreTest, WaitsForTheTimerAndTakesItsInterrupt) {
    const RunResult result = Run(&TimerFirmware, Seconds(1));
    ASSERT_TRUE(result) << result.message << "\n" << core.Report();
    EXPECT_EQ(probe.interrupts, 1);
    EXPECT_EQ(mailbox.Get(0), 0x600Du);
    // Waiting jumped to the timer's expiry: 1 ms and a few accesses at 24 MHz.
    EXPECT_GE(probe.counterAfterWait, 24'000u);
    EXPECT_LT(probe.counterAfterWait, 24'100u);
    EXPECT_EQ(probe.tunable, 0x403u);
    EXPECT_EQ(core.systemRegister(kTunable.encoding()), 0x403u);
}

TEST_F(NativeCoreTest, StopsTheRunWhereTheFirmwareTouchedAnUnmappedAddress) {
    const RunResult result = Run(&StrayFirmware, Seconds(1));
    ASSERT_EQ(result.kind, RunResult::kStopped);
    EXPECT_EQ(result.core, &core);
    EXPECT_EQ(result.message, "probe: read of 4 bytes at unmapped address 0xdead0000");
    EXPECT_EQ(core.state(), CoreState::kFailed);
    EXPECT_NE(core.Report().find("TouchNothingMapped"), std::string::npos) << core.Report();
}

TEST_F(NativeCoreTest, EndsAtTheDeadlineWhenTheFirmwareNeverFinishes) {
    for (auto entry : {&IdleFirmware, &SpinOnCounterFirmware}) {
        const Time start = chip.clock().now();
        const RunResult result = Run(entry, start + Seconds(10));
        EXPECT_EQ(result.kind, RunResult::kDeadline);
        EXPECT_EQ(chip.clock().now(), start + Seconds(10));
    }
}

TEST_F(NativeCoreTest, EndsTheProcessClearlyWhenTheFirmwareSpinsOnMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SpinWatch::SetLimit(std::chrono::milliseconds(300));
            Run(&SpinOnMemoryFirmware, Seconds(1));
        },
        testing::ExitedWithCode(70), "probe: the firmware spins: 300 ms of real time");
}

// A child forked from a process whose watch already runs (a fuzz target forks each input from a
// booted firmware) has no watching thread until it starts its own; one forked without the fork
// handlers, as the fuzz harness forks, is told so.
TEST_F(NativeCoreTest, EndsAForkedChildClearlyWhenItsFirmwareSpinsOnMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool handlers : {true, false}) {
        SCOPED_TRACE(handlers ? "fork" : "_Fork");
        EXPECT_EXIT(
            {
                SpinWatch::SetLimit(std::chrono::milliseconds(300));
                Run(&IdleFirmware, Milliseconds(1));
                const pid_t child = handlers ? fork() : _Fork();
                if (child == 0) {
                    if (!handlers)
                        SpinWatch::ForgetWatchInChild();
                    alarm(120);  // a child that nothing watches spins on
                    Run(&SpinOnMemoryFirmware, Seconds(1));
                    _exit(0);
                }
                int status = 0;
                waitpid(child, &status, 0);
                _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            },
            testing::ExitedWithCode(70), "probe: the firmware spins: 300 ms of real time");
    }
}

// Describing where a firmware stopped is the simulator's work, however long the symbolizer takes
// on a loaded machine: the watch takes none of it for a spin (it once fired meanwhile, and its
// report waited for ever on the symbolizer the stop held). Here the symbolizer is made slow: the
// child this test runs in finds a wrapper in its place that waits half a second before each start.
TEST_F(NativeCoreTest, TakesNoSpinWhileItDescribesWhereTheFirmwareStopped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string folder = testing::TempDir() + "slow-symbolizer";
    const std::string wrapper = folder + "/llvm-symbolizer";
    mkdir(folder.c_str(), 0700);
    const char* real = getenv("ASAN_SYMBOLIZER_PATH");
    // The child runs this body again, with the wrapper already in place.
    if (real != nullptr && wrapper == real)
        real = nullptr;
    else if (FILE* f = std::fopen(wrapper.c_str(), "w")) {
        std::fprintf(f, "#!/bin/sh\nsleep 0.5\nexec %s \"$@\"\n",
                     real != nullptr && *real != '\0' ? real : "llvm-symbolizer");
        std::fclose(f);
    }
    chmod(wrapper.c_str(), 0700);
    const std::string kept = real != nullptr ? real : "";
    setenv("ASAN_SYMBOLIZER_PATH", wrapper.c_str(), 1);
    Ram& ram = chip.AddRam("low", 0x2000, 0x0100'0000);
    bus.MapRam(0x0100'0000, ram);
    EXPECT_EXIT(
        {
            alarm(60);  // a watch that deadlocks would hold the child for ever
            SpinWatch::SetLimit(std::chrono::milliseconds(1));
            const RunResult result = Run(&PointerFirmware, Seconds(1));
            _exit(result.kind == RunResult::kStopped ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    if (real != nullptr)
        setenv("ASAN_SYMBOLIZER_PATH", kept.c_str(), 1);
    else
        unsetenv("ASAN_SYMBOLIZER_PATH");
}

TEST_F(NativeCoreTest, ReportsAFirmwareThatReturns) {
    const RunResult result = Run(&ReturningFirmware, Seconds(1));
    ASSERT_EQ(result.kind, RunResult::kStopped);
    EXPECT_EQ(result.message, "probe halted: the firmware returned from its entry");
}

TEST_F(NativeCoreTest, GivesPointersOnlyIntoRam) {
    Ram& ram = chip.AddRam("low", 0x2000, 0x0100'0000);
    bus.MapRam(0x0100'0000, ram);
    const RunResult result = Run(&PointerFirmware, Seconds(1));
    ASSERT_EQ(result.kind, RunResult::kStopped);
    EXPECT_EQ(result.message, "probe: 8 bytes at 0x1001ffc are not within RAM");
    EXPECT_EQ(ram.data()[4], 0xED);
}

TEST_F(NativeCoreTest, ResetStartsTheFirmwareAgainAndKeepsRam) {
    ASSERT_TRUE(Run(&TimerFirmware, Seconds(1)));
    mailbox.Set(0, 0);
    core.Reset();
    const RunResult result = chip.RunFor(Seconds(1), [&] { return mailbox.Get(0) != 0; });
    ASSERT_TRUE(result) << result.message;
    // The firmware's memory was kept: it found its interrupt already counted.
    EXPECT_EQ(probe.interrupts, 1);
}

// Everything that crossed the bus, with its virtual time.
std::string TraceOfOneRun() {
    probe = {};
    Chip chip;
    std::ostringstream trace;
    chip.trace().SendTo(&trace);
    Bus& bus = chip.AddBus("probe");
    Core& core = chip.AddCore(std::make_unique<NativeCore>("probe", chip.clock(), bus));
    OneShot timer(chip.clock(), core.interrupt());
    RegisterFile mailbox("mailbox");
    bus.Map(kTimerBase, 0x8, timer);
    bus.Map(kMailboxBase, 0x4, mailbox);
    core.Boot({.name = "probe", .entry = &TimerFirmware});
    EXPECT_TRUE(chip.RunUntil(Seconds(1), [&] { return mailbox.Get(0) != 0; }));
    return trace.str();
}

TEST(NativeCoreTrace, IsTheSameOnEveryRun) {
    const std::string first = TraceOfOneRun();
    EXPECT_NE(first.find("write32 0x20001000 <- 0x0000600d (mailbox)"), std::string::npos) << first;
    EXPECT_EQ(TraceOfOneRun(), first);
}

}  // namespace
}  // namespace sim
