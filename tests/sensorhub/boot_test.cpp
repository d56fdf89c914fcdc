// Vigil's start-up as the host sees it: the kit's handshake, every endpoint's set-up with its
// sizes, the ready line.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "kit/abi/crashlog.h"
#include "sensorhub/abi/endpoint.h"
#include "sim/host/kit/stack_use.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

TEST_P(Vigil, BootsToReady) {
    Start();
    ASSERT_TRUE(BootUp());
    EXPECT_TRUE(host->kit().handshakeDone());
    // The accelerometer's endpoint without an acceleration history: hello, a 32 KiB buffer with
    // ring B (16 KiB) at its start and ring A (16 KiB) behind it, no ring C.
    const std::vector<uint64_t> accel = host->endpoint(kAccel).messages;
    const std::vector<uint64_t> expected = {
        EndpointMessage(kEndpointHello, 8),
        EndpointMessage(kEndpointBufferSize, 0x200CAFE),
        EndpointMessage(kEndpointRingB, 0x100CAFE),
        EndpointMessage(kEndpointRingA, 0x1000100CAFE),
    };
    ASSERT_GE(accel.size(), expected.size());
    EXPECT_EQ(std::vector<uint64_t>(accel.begin(), accel.begin() + 4), expected);
    EXPECT_EQ(host->endpoint(kAccel).c.has_value(), false);
}

// What the platform bring-up does to the blocks, in order, read from the bus trace: a write of a
// domain's control register that asks for a level other than the one it asked for before (a
// domain never written counts as neither), the first access to a block, and the core-control
// enable. It ends at the enable, where the platform is up. `lastSpi` is the number of events
// before the SPI controller's last access of the bring-up.
std::vector<std::string> BringUpEvents(const std::string& trace, size_t& lastSpi) {
    const std::vector<std::string> watched = {
        "uart0", "uart1", "uart2", "spmi", "tunables 0", "watchdog", "power manager settings"};
    std::vector<std::string> events;
    std::map<uint64_t, uint32_t> levels;
    std::set<std::string> seen;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long address = 0, value = 0;
        const size_t at = line.find("write32 0x");
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "write32 0x%llx <- 0x%llx", &address, &value) == 2) {
            const uint64_t offset = address - board::kPowerManagerBase;
            if (line.ends_with("(power manager)") && offset % 16 == 4) {
                const uint32_t level = value & 0xF;
                const auto known = levels.find(offset / 16);
                if (known == levels.end() || known->second != level)
                    events.push_back("domain " + std::to_string(offset / 16) +
                                     (level ? " on" : " off"));
                levels[offset / 16] = level;
            }
            if (address == board::kInterruptControllerBase + 0x40 && (value & 1)) {
                events.push_back("core enabled");
                break;
            }
        }
        for (const std::string& name : watched)
            if (line.ends_with("(" + name + ")") || line.ends_with("(" + name + ", data)"))
                if (seen.insert(name).second)
                    events.push_back(name);
        if (line.ends_with("(spi)"))
            lastSpi = events.size();
    }
    return events;
}

// The platform comes up in the board's order: the serial ports only while their domains are on
// (their blocks refuse any access otherwise), the board's register tunables, the watchdog started,
// the power-domain settings, then the core set for running.
TEST_P(Vigil, PlatformComesUpInTheBoardsOrder) {
    std::ostringstream trace;
    chip().trace().SendTo(&trace);
    Start();
    ASSERT_TRUE(BootUp());
    // The second GPIO controller initialises no register; the SPI controller is checked below.
    const std::vector<std::string> expected = {
        "domain 11 on",
        "domain 12 on",
        "domain 49 on",
        "domain 74 on",
        "domain 77 on",
        "domain 1 on",
        "domain 2 on",
        "domain 3 on",
        "uart0",
        "uart1",
        "uart2",
        "domain 1 off",
        "domain 2 off",
        "domain 3 off",
        "domain 21 off",
        "domain 22 off",
        "domain 90 on",
        "domain 62 on",
        "spmi",
        "tunables 0",
        "watchdog",
        // The power-domain settings: each domain's second state, then its register.
        "domain 24 off",
        "power manager settings",
        "domain 8 off",
        "domain 7 off",
        "domain 66 off",
        "domain 75 off",
        "core enabled",
    };
    size_t lastSpi = 0;
    const std::vector<std::string> events = BringUpEvents(trace.str(), lastSpi);
    EXPECT_EQ(events, expected);
    // Woken by its sequencer early, the SPI controller is initialised once the serial ports'
    // domains are off, before domains 21 and 22 go off.
    ASSERT_GT(lastSpi, 0u);
    EXPECT_EQ(events[lastSpi - 1], "domain 3 off");
    EXPECT_TRUE(vigilBoard->watchdog.running());
    EXPECT_EQ(vigilBoard->wrapper.coreControl(0x40) & 1, 1u);
    chip().trace().SendTo(nullptr);
}

// The hand-over to the main loop: once "phase1" has ended, the main loop (on the 16 KiB start-up
// stack) frees it as the kit's terminator, which has no thread of its own.
TEST_P(Vigil, MainLoopTakesOverAndFreesEndedThreads) {
    Start();
    ASSERT_TRUE(BootUp());
    host->kit().RequestCrashLog(PLX_CRASH_HOST_SNAPSHOT);
    ASSERT_TRUE(RunUntil([&] { return host->kit().crashLogsReceived() > 0; }, Seconds(1)));
    ASSERT_TRUE(host->kit().crashLog());
    std::map<std::string, uint64_t> stacks;
    for (const auto& thread : host->kit().crashLog()->threads)
        stacks[thread.name] = thread.stackSize;
    EXPECT_EQ(stacks.count("main"), 1u);
    EXPECT_EQ(stacks["main"], 16384u);
    EXPECT_EQ(stacks.count("phase1"), 0u);
    EXPECT_EQ(stacks.count("Terminator"), 0u);
}

// The kit's own crash-log sections come first, in their order, whatever Vigil's bring-up
// registered beside them.
TEST_P(Vigil, TheKitsSectionsLeadItsCrashLog) {
    Start();
    ASSERT_TRUE(BootUp());
    host->kit().RequestCrashLog(PLX_CRASH_HOST_SNAPSHOT);
    ASSERT_TRUE(RunUntil([&] { return host->kit().crashLogsReceived() > 0; }, Seconds(1)));
    ASSERT_TRUE(host->kit().crashLog());
    const auto& sections = host->kit().crashLog()->sections;
    const uint32_t kit[] = {PLX_SECTION_MESSAGE, PLX_SECTION_VERSION, PLX_SECTION_TIME,
                            PLX_SECTION_REGISTERS, PLX_SECTION_CALL_STACK};
    ASSERT_GE(sections.size(), std::size(kit));
    for (size_t i = 0; i < std::size(kit); i++)
        EXPECT_EQ(sim::host::kit::TagName(sections[i].tag), sim::host::kit::TagName(kit[i])) << i;
}

// The kit's statistics report answers a refresh with the interrupt stack's watermark beside the
// crash log's threads; on the emulated core every stack keeps a quarter free.
TEST_P(Vigil, StatisticsReportHoldsTheInterruptStack) {
    Start();
    ASSERT_TRUE(BootUp());
    const auto stacks = sim::host::kit::ReadStackUses(
        host->kit(), [this](const std::function<bool()>& done, sim::Time within) {
            return static_cast<bool>(RunUntil(done, within));
        });
    ASSERT_TRUE(stacks);
    const auto interrupts = std::ranges::find_if(*stacks, &sim::host::kit::StackUse::interrupts);
    ASSERT_NE(interrupts, stacks->end());
    EXPECT_TRUE(std::ranges::any_of(*stacks, [](const auto& use) { return use.name == "main"; }));
    // The build machine's threads and interrupts run on stacks of that machine.
    if (kind() == sim::CoreKind::kEmulated) {
        EXPECT_GT(interrupts->used, 0u);
        for (const auto& use : *stacks)
            EXPECT_TRUE(use.WithinThreeQuarters()) << sim::host::kit::Describe(use);
    }
}

// How often the power hook runs in 100 ms of idle after the boot: before each nap it sets the
// core's enable for the normal nap mode.
class NapCount : public Vigil {
protected:
    size_t NapsWhenIdle(uint32_t releaseHold) {
        std::ostringstream trace;
        chip().trace().SendTo(&trace);
        Config config;
        config.releaseHold = releaseHold;
        Start(config);
        EXPECT_TRUE(BootUp());
        // The speaker amplifier's bring-up after boot holds the core awake for a while.
        EXPECT_TRUE(RunFor(Milliseconds(800)));
        const size_t booted = trace.str().size();
        EXPECT_TRUE(RunFor(Milliseconds(100)));
        chip().trace().SendTo(nullptr);
        const std::string idle = trace.str().substr(booted);
        const std::string hook = "write32 0x248000040 <- 0x00000001";
        size_t naps = 0;
        for (size_t at = idle.find(hook); at != std::string::npos; at = idle.find(hook, at + 1))
            ++naps;
        return naps;
    }
};

// The start-up power hold stays after the ready line unless the loader asks for its release.
TEST_P(NapCount, HeldCoreNeverNaps) {
    EXPECT_EQ(NapsWhenIdle(0), 0u);
}
TEST_P(NapCount, ReleasedCoreNapsWhenIdle) {
    EXPECT_GT(NapsWhenIdle(1), 0u);
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Vigil);
SCENARIO_ON_BOTH_CORES(NapCount);
}  // namespace vigil_tests
