// Lumen's start-up as the host sees it: the handshake, the channel table, the first shared
// memory, the report on TERMINAL, the debug agent and the core dump.

#include <cstdio>
#include <cstring>

#include "kfx/abi/handshake.h"
#include "tests/lumen/lumen_fixture.h"

namespace lumen_tests {
namespace {

TEST_P(Lumen, BootsThroughTheHandshakeAndReportsOnTerminal) {
    Start({.bootArgs = {1, 2, 3}});
    ASSERT_TRUE(BootUp());
    // How the firmware announced itself.
    EXPECT_EQ(host->announced()[0], 7u);
    EXPECT_EQ(host->announced()[1], 0xAF40u);
    EXPECT_EQ(host->announced()[2], 256u);
    EXPECT_EQ(host->announced()[3], 0x05000000u);
    EXPECT_EQ(doorbells.Shared(kSharedRelease), 0u);  // cleared once start-up is through

    // The table as the firmware laid it out, at a 64-byte base.
    EXPECT_EQ(host->tableBase() % 64, 0u);
    const auto table = host->Table();
    struct sExpected {
        const char* name;
        uint32_t type, manager, entries, offset;
    };
    const sExpected expected[] = {
        {"TERMINAL", 2, 0, 512, 0x0700}, {"IO", 0, 1, 8, 0x8700},
        {"DEBUG", 0, 1, 8, 0x8900},      {"BUF_H2T", 0, 2, 64, 0x8B00},
        {"BUF_T2H", 1, 3, 64, 0x9B00},   {"SHAREDMALLOC", 1, 3, 8, 0xAB00},
        {"IO_T2H", 1, 3, 8, 0xAD00},
    };
    ASSERT_EQ(table.size(), 7u);
    for (size_t i = 0; i < 7; i++) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(table[i].name, expected[i].name);
        EXPECT_EQ(table[i].type, expected[i].type);
        EXPECT_EQ(table[i].manager, expected[i].manager);
        EXPECT_EQ(table[i].entryCount, expected[i].entries);
        EXPECT_EQ(table[i].ring, host->tableBase() + expected[i].offset);
    }

    // The first shared memory is the logger's: 512 slots of 128 bytes, tagged "LOG".
    ASSERT_FALSE(host->sharedRequests().empty());
    const auto first = host->sharedRequests().front();
    EXPECT_EQ(first.address, 0u);
    EXPECT_EQ(first.length, 0x10000u);
    EXPECT_EQ(first.flags, 0x4C4F47u);

    const std::string text = host->TerminalText();
    EXPECT_NE(text.find("- KORVAN "), std::string::npos) << text;
    EXPECT_NE(text.find("Boot arguments entries : 3"), std::string::npos) << text;
    EXPECT_NE(text.find("page wiring: disabled"), std::string::npos);
    EXPECT_NE(text.find("mmu logger : enabled"), std::string::npos);
    // The image's segments as linked; the build machine's core has no image to measure.
    size_t textSegment = 0, code = 0, strings = 0, constants = 0;
    size_t dataSegment = 0, data = 0, bss = 0, common = 0, noinit = 0;
    const size_t textAt = text.find("  TEXT : ");
    const size_t dataAt = text.find("  DATA : ");
    ASSERT_NE(textAt, std::string::npos) << text;
    ASSERT_NE(dataAt, std::string::npos) << text;
    ASSERT_EQ(
        std::sscanf(text.c_str() + textAt, "  TEXT : %zu [%*x] - text %zu, cstring  %zu, const %zu",
                    &textSegment, &code, &strings, &constants),
        4);
    ASSERT_EQ(std::sscanf(text.c_str() + dataAt,
                          "  DATA : %zu [%*x] - data %zu, bss %zu, common %zu, noinit %zu",
                          &dataSegment, &data, &bss, &common, &noinit),
              5);
    if (kind() == sim::CoreKind::kEmulated) {
        EXPECT_GT(code, 0u);
        EXPECT_GT(strings, 0u);
        EXPECT_GE(textSegment, 0x4010 + code + strings + constants);
        EXPECT_EQ(noinit, 4 * 8192u);
        EXPECT_GE(dataSegment, data + bss + common + noinit);
    }
}

// A debug command as the host sends it: header, then parameters, in a buffer of 128 bytes.
struct sDebug {
    uint32_t unused;
    uint16_t command;
    uint16_t status;
    uint32_t verbose;
    uint8_t body[116];
};

class DebugAgent : public Lumen {
protected:
    sDebug Ask(uint16_t command, std::initializer_list<std::pair<uint32_t, uint32_t>> words = {},
               const char* name = nullptr) {
        sDebug request{};
        request.command = command;
        for (auto [offset, value] : words)
            std::memcpy(reinterpret_cast<uint8_t*>(&request) + offset, &value, 4);
        if (name)
            std::strncpy(reinterpret_cast<char*>(&request) + 0x0C, name, 40);
        auto& answers = host->answers("DEBUG");
        const size_t before = answers.size();
        const uint32_t address =
            host->Send("DEBUG", {reinterpret_cast<const uint8_t*>(&request), sizeof(request)}, 0);
        EXPECT_NE(address, 0u);
        EXPECT_TRUE(RunUntil([&] { return answers.size() > before; }, sim::Milliseconds(50)));
        return host->Read<sDebug>(address);
    }
    static uint32_t Word(const sDebug& answer, uint32_t offset) {
        uint32_t value;
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(&answer) + offset, 4);
        return value;
    }
};

TEST_P(DebugAgent, FindsObjectsAndSetsTheirLevels) {
    Start();
    ASSERT_TRUE(BootUp());
    const sDebug found = Ask(5, {}, "TaskPool");
    ASSERT_EQ(found.status, 0);
    const uint32_t handle = Word(found, 0x2C);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(Word(found, 0x30), 20u);

    const sDebug set = Ask(12, {{0x0C, handle}, {0x10, 1000}});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(Word(set, 0x10), 20u);  // the level before
    const sDebug get = Ask(11, {{0x0C, handle}});
    EXPECT_EQ(Word(get, 0x10), 255u);  // capped

    // The camera's command controller, which "MAIN" makes once start-up is through: after the
    // image flow has built every channel's filters, engine client and algorithm control.
    EXPECT_TRUE(RunUntil([&] { return Ask(5, {}, "ISP").status == 0; }, sim::Milliseconds(1000)));
    EXPECT_EQ(Ask(5, {}, "NoSuchObject").status, 1);
    EXPECT_EQ(Ask(5, {}, "A name of forty characters is too long!!").status, 1);
    EXPECT_EQ(Ask(11, {{0x0C, 0x12345678}}).status, 1);  // not an object of the tree
    EXPECT_EQ(Ask(99).status, 2);
}

TEST_P(DebugAgent, WritesReportsIntoTheBufferWithinItsLength) {
    Start();
    ASSERT_TRUE(BootUp());
    // A capacity larger than the buffer is cut to what the buffer holds.
    const sDebug list = Ask(8, {{0x0C, 0}, {0x10, 5000}});
    EXPECT_EQ(list.status, 0);
    const char* text = reinterpret_cast<const char*>(&list) + 0x14;
    const size_t room = sizeof(sDebug) - 0x14;
    EXPECT_LT(strnlen(text, room), room);
    EXPECT_NE(std::string(text, strnlen(text, room)).find("KORVAN"), std::string::npos);
}

TEST_P(Lumen, LeavesACoreDumpWhenTheHostAsks) {
    Start();
    ASSERT_TRUE(BootUp());
    ExpectStop();
    host->RequestCoreDump();
    RunUntil([this] { return core().stopped(); }, sim::Milliseconds(10));
    EXPECT_EQ(doorbells.Shared(kSharedSuspend), kHandshakeWord);
    // Word 35 of the dump area.
    EXPECT_EQ(host->Read<uint64_t>(ramBase() + kCoreDumpOffset + 35 * 8), uint64_t{1} << 32);
}

SCENARIO_ON_BOTH_CORES(Lumen);
SCENARIO_ON_BOTH_CORES(DebugAgent);

}  // namespace
}  // namespace lumen_tests

namespace lumen_tests {
namespace {

TEST_P(Lumen, KernelTicksOnceAMillisecond) {
    Start();
    ASSERT_TRUE(BootUp());
    // The tick timer runs from the end of start-up and is re-armed by every tick.
    const uint64_t before = ticks;
    ASSERT_TRUE(RunFor(sim::Milliseconds(20)));
    EXPECT_GE(ticks - before, 19u);
    EXPECT_LE(ticks - before, 21u);
}

}  // namespace
}  // namespace lumen_tests

namespace lumen_tests {
namespace {

// Lumen whose "MAIN" suspends, resumes and then fails an assertion.
class LumenPower : public Lumen {
protected:
    LumenPower() : Lumen("lumen_power") {}
};

TEST_P(LumenPower, SuspendsResumesAndLeavesACoreDumpOnAnAssertion) {
    if (kind() == sim::CoreKind::kNative)
        GTEST_SKIP() << "resuming restores the processor's saved registers";
    Start();
    ASSERT_TRUE(RunUntil(
        [this] {
            return doorbells.Shared(kSharedChannel) == kHandshakeWord &&
                   host->TerminalText().find("POWER: suspending") != std::string::npos;
        },
        sim::Milliseconds(300)));
    // The host resets the stopped coprocessor with shared register 7 set: the reset code resumes
    // instead of starting afresh, so the restart counter stays where it was.
    doorbells.SetShared(kSharedHandshake, kHandshakeWord);
    core().Reset();
    ASSERT_TRUE(RunUntil(
        [this] {
            return doorbells.Shared(kSharedSuspend) != 0 &&
                   host->TerminalText().find("ASSERT: ") != std::string::npos;
        },
        sim::Milliseconds(100)));
    const std::string text = host->TerminalText();
    EXPECT_NE(text.find("------- Resumed -------"), std::string::npos) << text;
    EXPECT_NE(text.find("POWER: resumed after 0 starts"), std::string::npos) << text;
    // Asserted: the handshake word with bit 0; the dump area's marker word.
    EXPECT_EQ(doorbells.Shared(kSharedSuspend), kHandshakeWord | 1u);
    EXPECT_EQ(host->Read<uint64_t>(ramBase() + kCoreDumpOffset + 35 * 8), uint64_t{1} << 32);
}

SCENARIO_ON_BOTH_CORES(LumenPower);

}  // namespace
}  // namespace lumen_tests
