// The probe firmware on both kinds of core: what one core must do for any firmware, and how a run
// fails when the firmware or the emulator does not.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/native/processor.h"
#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/core/native_core.h"
#include "sim/scenario/process_ends.h"
#include "sim/scenario/scenario.h"
#include "tests/probe/device/probe_device.h"
#include "tests/probe/firmware/probe.h"

namespace probe {
namespace {

using sim::Chip;
using sim::Core;
using sim::RunResult;

constexpr uint64_t kRamBase = 0x1000'0000;
constexpr uint64_t kRamSize = 16 << 20;
constexpr uint64_t kSharedBase = 0x2000'0000;
constexpr uint64_t kSharedSize = 1 << 20;
// S3_0_C15_C2_0, the register that the probe reads and increments.
constexpr uint32_t kProbeRegister = 3 << 14 | 0 << 11 | 15 << 7 | 2 << 3 | 0;
constexpr uint32_t kMainId = 3 << 14;  // MIDR_EL1

enum class Kind { kNative, kEmulated };

// The native core's entry, as the image's entry code is the emulated core's.
void NativeEntry() {
    platform::native::SetInterruptEntry(probe_interrupt);
    probe_main();
}

// One chip: RAM at the probe's link address, shared memory, the probe device, `cores` cores.
struct ProbeChip {
    Chip chip;
    sim::Ram& ram;
    std::vector<std::unique_ptr<ProbeDevice>> devices;

    ProbeChip(Kind kind, std::vector<uint32_t> commands,
              const sim::emulated::EmulatedCoreOptions& options = {})
        : ram(chip.AddRam(
              "ram", kRamSize * commands.size() + kSharedSize,
              kind == Kind::kNative ? std::optional<uint64_t>(kRamBase) : std::nullopt)) {
        for (size_t i = 0; i < commands.size(); ++i) {
            const std::string name = "probe" + std::to_string(i);
            auto& bus = chip.AddBus(name);
            bus.MapRam(kRamBase, ram, i * kRamSize, kRamSize);
            if (kind == Kind::kEmulated)
                bus.MapRam(kSharedBase, ram, commands.size() * kRamSize, kSharedSize);
            auto& device = *devices.emplace_back(std::make_unique<ProbeDevice>(
                chip.clock(), commands[i], static_cast<uint32_t>(kSharedBase)));
            bus.Map(kDeviceBase, kDeviceSize, device);
            Core* core;
            if (kind == Kind::kNative) {
                core = &chip.AddCore(std::make_unique<sim::NativeCore>(name, chip.clock(), bus));
            } else {
                core = &chip.AddCore(std::make_unique<sim::emulated::EmulatedCore>(
                    name, chip.clock(), bus, options));
            }
            device.interrupt().Watch([core](bool high) { core->interrupt().Set(high); });
        }
    }

    Core& core(size_t i = 0) { return *chip.cores()[i]; }
    ProbeDevice& device(size_t i = 0) { return *devices[i]; }

    void SetProbeRegister(Kind kind, uint64_t value) {
        for (auto& c : chip.cores()) {
            if (kind == Kind::kNative) {
                static_cast<sim::NativeCore&>(*c).SetSystemRegister(kProbeRegister, value);
            } else {
                static_cast<sim::emulated::EmulatedCore&>(*c).SetSystemRegister(kProbeRegister,
                                                                                value);
            }
        }
    }
    uint64_t ProbeRegister(Kind kind, size_t i = 0) {
        return kind == Kind::kNative
                   ? static_cast<sim::NativeCore&>(core(i)).systemRegister(kProbeRegister)
                   : static_cast<sim::emulated::EmulatedCore&>(core(i)).systemRegister(
                         kProbeRegister);
    }

    void BootAll() {
        for (auto& c : chip.cores())
            c->Boot({"probe", PROBE_IMAGE, NativeEntry});
    }

    RunResult RunUntilReported(sim::Time deadline) {
        return chip.RunUntil(deadline, [this] {
            for (auto& d : devices) {
                if (d->result() == 0)
                    return false;
            }
            return true;
        });
    }
};

// One core with the probe's RAM and device, through the scenario fixture.
class Probe : public sim::ScenarioTest {
protected:
    Probe() : ScenarioTest({.name = "probe", .image = PROBE_IMAGE, .entry = &NativeEntry}) {}

    void Start(uint32_t command) {
        device_ =
            std::make_unique<ProbeDevice>(clock(), command, static_cast<uint32_t>(kSharedBase));
        AddRam("ram", kRamBase, kRamSize);
        bus().Map(kDeviceBase, kDeviceSize, *device_);
        device_->interrupt().Watch([this](bool high) { core().interrupt().Set(high); });
        Boot();
    }
    ProbeDevice& device() { return *device_; }

    void SetProbeRegister(uint64_t value) {
        // The native core has no identity of its own: it takes the emulated core's.
        if (auto* native = dynamic_cast<sim::NativeCore*>(&core())) {
            native->SetSystemRegister(kMainId, sim::emulated::EmulatedCoreOptions{}.identity);
        }
        if (auto* native = dynamic_cast<sim::NativeCore*>(&core()))
            native->SetSystemRegister(kProbeRegister, value);
        if (auto* emulated = dynamic_cast<sim::emulated::EmulatedCore*>(&core())) {
            emulated->SetSystemRegister(kProbeRegister, value);
        }
    }
    uint64_t ProbeRegister() {
        if (auto* native = dynamic_cast<sim::NativeCore*>(&core()))
            return native->systemRegister(kProbeRegister);
        return dynamic_cast<sim::emulated::EmulatedCore&>(core()).systemRegister(kProbeRegister);
    }

private:
    std::unique_ptr<ProbeDevice> device_;
};

// Reads a device, takes a timer interrupt after waiting for it, reads the counter and increments
// an implementation-defined register.
TEST_P(Probe, TakesTheTimerInterruptItWaitsFor) {
    Start(kCheck);
    SetProbeRegister(0xC0FFEE);
    ASSERT_TRUE(RunUntil([&] { return device().result() != 0; }, sim::Milliseconds(50)));
    EXPECT_EQ(device().result(), kPassed);
    EXPECT_EQ(device().interruptsRaised(), 1u);
    EXPECT_EQ(device().value1(), 0xC0FFEEu);
    EXPECT_EQ(ProbeRegister(), 0xC0FFEFu);
    EXPECT_EQ(device().value2(), 0x610F2450u);  // MIDR_EL1: the core's identity
    // A millisecond at 24 MHz, and little more: the wait jumped to the timer.
    EXPECT_GE(device().value0(), 24'000u);
    EXPECT_LT(device().value0(), 24'000u + 2'400u);
}

// The image's own copy and fill, at every length to 80 bytes between every two offsets within a
// doubleword, leave the source's bytes or the fill in the range and nothing outside it.
TEST_P(Probe, CopiesAndFillsEveryLengthAtEveryAlignment) {
    Start(kCopyFill);
    ASSERT_TRUE(RunUntil([&] { return device().result() != 0; }, sim::Seconds(2)));
    EXPECT_EQ(device().value0(), 0u);  // the wrong bytes
    EXPECT_EQ(device().result(), kPassed);
}

SCENARIO_ON_BOTH_CORES(Probe);

// The trace depends on nothing but the scenario. Natively both runs share the process, as a
// firmware that is booted twice does.
class ProbeTrace : public testing::TestWithParam<Kind> {};

TEST_P(ProbeTrace, TwoRunsGiveTheSameTrace) {
    std::string traces[2];
    for (auto& trace : traces) {
        ProbeChip probe(GetParam(), {kCheck});
        std::ostringstream out;
        probe.chip.trace().SendTo(&out);
        probe.BootAll();
        const RunResult run = probe.RunUntilReported(sim::Milliseconds(50));
        ASSERT_TRUE(run) << run.message;
        trace = out.str();
    }
    EXPECT_NE(traces[0].find("probe"), std::string::npos);
    EXPECT_EQ(traces[0], traces[1]);
}

INSTANTIATE_TEST_SUITE_P(BothCores, ProbeTrace, testing::Values(Kind::kNative, Kind::kEmulated),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param == Kind::kNative ? "Native"
                                                                            : "Emulated");
                         });

// Failures that end a run with one clear message.
struct FailureCase {
    const char* name;
    uint32_t command;
    RunResult::Kind kind;
    const char* message;
    const char* frame;  // In the backtrace of the stopped core.
    // The core's interrupt line held high throughout: a wfi then does not wait.
    bool interruptHigh = false;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class ProbeFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ProbeFailure, EndsTheRunWithOneMessage) {
    ProbeChip probe(Kind::kEmulated, {GetParam().command});
    if (GetParam().interruptHigh)
        probe.core().interrupt().Set(true);
    probe.BootAll();
    const RunResult run = probe.RunUntilReported(sim::Milliseconds(20));
    EXPECT_EQ(run.kind, GetParam().kind) << run.message;
    EXPECT_NE(run.message.find(GetParam().message), std::string::npos) << run.message;
    if (run.kind == RunResult::kStopped) {
        EXPECT_EQ(static_cast<sim::emulated::EmulatedCore&>(probe.core()).qemuPid(), -1)
            << "QEMU outlived a stopped core";
        EXPECT_NE(probe.core().Report().find(GetParam().frame), std::string::npos)
            << probe.core().Report();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Emulated, ProbeFailure,
    testing::Values(FailureCase{"Halts", kHalt, RunResult::kStopped, "halted with reason 7 at pc",
                                "probe_main+"},
                    FailureCase{"HaltsWithItsInterruptHigh", kHalt, RunResult::kStopped,
                                "halted with reason 7 at pc", "probe_main+", true},
                    FailureCase{"Spins", kSpin, RunResult::kDeadline, "deadline", ""},
                    FailureCase{"ReadsUnmapped", kUnmapped, RunResult::kStopped, "0x7f000000",
                                "MmioRead32"}),
    [](const auto& info) { return std::string(info.param.name); });

// The receiver spins on shared memory without touching a device: slices must end for the sender
// to run at all.
TEST(EmulatedProbe, TwoImagesExchangeAMessageThroughSharedMemory) {
    ProbeChip probe(Kind::kEmulated, {kReceive, kSend});
    probe.BootAll();
    const RunResult run = probe.RunUntilReported(sim::Milliseconds(10));
    ASSERT_TRUE(run) << run.message;
    EXPECT_EQ(probe.device(0).value0(), 0x1111'1111'1111'1111ull * 21);
}

// Polling for the other side of each round trip costs real time only. A core that spins and one
// that traps, waits for its timer and reads the counter run the same instructions, trap as often,
// read the same times and trace the same as when every wait sleeps at once.
TEST(EmulatedProbe, PollingForTheEmulatorChangesNothingTheFirmwareSees) {
    struct Run {
        std::string trace;
        uint64_t instructions[2] = {};
        uint64_t exchanges[2] = {};
        uint64_t counter = 0;
    };
    const auto run = [](std::chrono::microseconds spin) {
        Run r;
        ProbeChip probe(Kind::kEmulated, {kCheck, kSpin}, {.roundTripSpin = spin});
        std::ostringstream out;
        probe.chip.trace().SendTo(&out);
        probe.BootAll();
        probe.chip.RunFor(sim::Milliseconds(3));  // The spinning core never reports.
        EXPECT_EQ(probe.device(0).result(), kPassed);
        r.trace = out.str();
        for (size_t i = 0; i < 2; ++i) {
            auto& core = static_cast<sim::emulated::EmulatedCore&>(probe.core(i));
            r.instructions[i] = core.instructions();
            r.exchanges[i] = core.exchanges();
        }
        r.counter = probe.device(0).value0();
        return r;
    };
    const Run sleeping = run(std::chrono::microseconds(0));
    const Run polling = run(std::chrono::microseconds(200));
    EXPECT_EQ(polling.counter, sleeping.counter);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(polling.instructions[i], sleeping.instructions[i]) << "core " << i;
        EXPECT_EQ(polling.exchanges[i], sleeping.exchanges[i]) << "core " << i;
    }
    EXPECT_EQ(polling.trace, sleeping.trace);
}

// The processor's own timer (CNTP), which the emulated core models behind the trapped registers.
TEST(EmulatedProbe, TakesTheGenericTimersInterrupt) {
    ProbeChip probe(Kind::kEmulated, {kGenericTimer});
    auto& core = static_cast<sim::emulated::EmulatedCore&>(probe.core());
    core.timerOutput().Watch(
        [&](bool high) { core.interrupt().Set(high || probe.device().interrupt().high()); });
    probe.BootAll();
    const RunResult run = probe.RunUntilReported(sim::Milliseconds(50));
    ASSERT_TRUE(run) << run.message;
    EXPECT_EQ(probe.device().result(), kPassed);
    EXPECT_GE(probe.device().value0(), 24'000u);
    EXPECT_LT(probe.device().value0(), 24'000u + 2'400u);
    EXPECT_FALSE(core.timerOutput().high())
        << "the handler's write of the control register did not lower it";
}

TEST(EmulatedProbe, ResetKeepsRamAndRunsTheImageAgain) {
    ProbeChip probe(Kind::kEmulated, {kSend});
    probe.BootAll();
    ASSERT_TRUE(probe.RunUntilReported(sim::Milliseconds(5)));
    auto* message = reinterpret_cast<uint64_t*>(probe.ram.data() + kRamSize);
    message[0] = 0;  // The firmware writes it again after the reset, from the same RAM.
    const int before = static_cast<sim::emulated::EmulatedCore&>(probe.core()).qemuPid();
    probe.core().Reset();
    EXPECT_NE(static_cast<sim::emulated::EmulatedCore&>(probe.core()).qemuPid(), before);
    ASSERT_TRUE(probe.chip.RunFor(sim::Milliseconds(5), [&] { return message[0] != 0; }));
    EXPECT_EQ(message[0], 0x1111'1111'1111'1111ull);
}

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = testing::TempDir() + "probe-XXXXXX";
        path_ = mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Copies of the probe image, each spoilt in one way, and the message that each one gets.
TEST(EmulatedProbe, RefusesImagesItCannotLoad) {
    TemporaryFolder folder;
    const std::filesystem::path image = PROBE_IMAGE;
    std::vector<char> bytes(std::filesystem::file_size(image));
    std::ifstream(image, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto put32 = [](std::vector<char>& b, size_t offset, uint32_t value) {
        std::memcpy(b.data() + offset, &value, 4);
    };
    const struct {
        const char* name;
        std::function<void(std::vector<char>&)> spoil;  // null: no files at all
        const char* message;
    } cases[] = {
        {"none", nullptr, "is missing"},
        {"cut", [](std::vector<char>& b) { b.resize(b.size() / 2); }, "is truncated"},
        {"headerless", [](std::vector<char>& b) { b.resize(0x210); }, "is truncated"},
        {"long", [](std::vector<char>& b) { b.resize(b.size() + 16); }, "does not match"},
        {"untagged", [&](std::vector<char>& b) { put32(b, 0x204, 0x64697576); },
         "not a firmware image"},
        {"old", [&](std::vector<char>& b) { put32(b, 0x208, 3); }, "header version 3"},
        {"overlong_patch_bay", [&](std::vector<char>& b) { put32(b, 0x228, 0x100000); },
         "points past"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path spoilt = folder.path() / (std::string(c.name) + ".bin");
        if (c.spoil) {
            std::vector<char> copy = bytes;
            c.spoil(copy);
            std::ofstream(spoilt, std::ios::binary)
                .write(copy.data(), static_cast<std::streamsize>(copy.size()));
            std::filesystem::copy_file(std::filesystem::path(image).replace_extension(".elf"),
                                       std::filesystem::path(spoilt).replace_extension(".elf"));
        }
        ProbeChip probe(Kind::kEmulated, {kCheck});
        probe.core().Boot({"probe", spoilt, nullptr});
        EXPECT_EQ(probe.core().state(), sim::CoreState::kFailed) << c.name;
        EXPECT_NE(probe.core().stopReason().find(c.message), std::string::npos)
            << c.name << ": " << probe.core().stopReason();
        EXPECT_EQ(probe.RunUntilReported(sim::Milliseconds(1)).kind, RunResult::kStopped) << c.name;
    }
}

TEST(EmulatedProbe, QemuDyingFailsTheRun) {
    ProbeChip probe(Kind::kEmulated, {kIdle});
    probe.BootAll();
    ASSERT_EQ(probe.chip.RunFor(sim::Milliseconds(1)).kind, RunResult::kDeadline);
    kill(static_cast<sim::emulated::EmulatedCore&>(probe.core()).qemuPid(), SIGKILL);
    const RunResult run = probe.RunUntilReported(sim::Seconds(20));
    EXPECT_EQ(run.kind, RunResult::kStopped);
    EXPECT_NE(run.message.find("QEMU died (killed by signal 9)"), std::string::npos) << run.message;
}

// A simulator killed outright takes its QEMU with it.
TEST(EmulatedProbe, QemuDiesWithAKilledSimulator) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t simulator = fork();
    ASSERT_GE(simulator, 0);
    if (simulator == 0) {
        ProbeChip probe(Kind::kEmulated, {kIdle});
        probe.BootAll();
        const int qemu = static_cast<sim::emulated::EmulatedCore&>(probe.core()).qemuPid();
        (void)!write(report[1], &qemu, sizeof qemu);
        pause();
        _exit(0);
    }
    close(report[1]);
    int qemu = -1;
    ASSERT_EQ(read(report[0], &qemu, sizeof qemu), static_cast<ssize_t>(sizeof qemu));
    close(report[0]);
    ASSERT_GT(qemu, 0);
    kill(simulator, SIGKILL);
    waitpid(simulator, nullptr, 0);
    // QEMU is not our child; its pid is gone (or a zombie reaped by init) within moments.
    EXPECT_TRUE(sim::ProcessEnds(qemu)) << "QEMU " << qemu << " outlived its simulator";
}

}  // namespace
}  // namespace probe
