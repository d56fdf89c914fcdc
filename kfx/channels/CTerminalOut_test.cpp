// The host's reader of the "TERMINAL" channel: the logger's lines arrive on a one-way channel,
// each with its line kind in the flag word.

#include "kfx/channels/CTerminalOut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kfx/channels/CChannelManager.h"
#include "kfx/channels/channel_table.h"
#include "kfx/channels/iop.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

uint32_t lockState = 0;

void* Calloc(size_t count, size_t size) {
    return _kfxCalloc(count, size);
}

// Keeps what the terminal prints, and prints it as the terminal would.
class CRecordingTerminal : public CTerminalOut {
public:
    using CTerminalOut::CTerminalOut;
    void Print(const char* text) override {
        printed.emplace_back(text);
        CTerminalOut::Print(text);
    }
    std::vector<std::string> printed;
};

class TerminalOutTest : public kfx::testing::FrameworkTest {
protected:
    static constexpr int kEntries = 4;
    void SetUp() override {
        FrameworkTest::SetUp();
        IOProcessorInit(&Calloc, &_kfxFree, &ChannelInterruptLock, &ChannelInterruptUnlock,
                        &lockState, nullptr, nullptr);
        ring = static_cast<kfxIOPMessageEntry*>(_kfxCalloc(kEntries, sizeof(kfxIOPMessageEntry)));
        const CFakeChannel::chDescriptor loggerSide{"TERMINAL", kChannelOneWay, ring, kEntries};
        const CFakeChannel::chDescriptor hostSide{"TERMINAL", kChannelHostToTarget, ring, kEntries};
        firmware = new CFakeChannel("firmware", nullptr, 30, &loggerSide, 1);
        host = new CFakeChannel("host", nullptr, 30, &hostSide, 1);
        host->Activate(&CFakeChannel::DoorBellRing, firmware);
        firmware->Activate(&CFakeChannel::DoorBellRing, host);
        logger = firmware->RegisterByIndex(0, [](void*) {}, nullptr);
        ASSERT_NE(logger, nullptr);
    }
    void TearDown() override {
        firmware->Unregister(logger);
        delete firmware;
        delete host;
        for (char* line : lines)
            _kfxFree(line);
        _kfxFree(ring);
        FrameworkTest::TearDown();
    }
    // Sends `text` as a line of `kind`, from the framework's heap as the logger's lines are
    // (the ring holds 32-bit addresses), NUL-terminated.
    void Line(const char* text, uint32_t kind) {
        const size_t length = std::strlen(text);
        auto* copy = static_cast<char*>(_kfxMalloc(length + 1));
        std::memcpy(copy, text, length + 1);
        lines.push_back(copy);
        ASSERT_EQ(
            IOProcessorChannelUnidirectionalSend(logger, copy, static_cast<uint32_t>(length), kind),
            0)
            << text;
    }

    kfxIOPMessageEntry* ring = nullptr;
    CFakeChannel* firmware = nullptr;
    CFakeChannel* host = nullptr;
    sChannel* logger = nullptr;
    std::vector<char*> lines;
};

// Lines of the logger's kinds 0 to 4 are printed in order; a larger flag word is no line and is
// dropped. Every entry goes back to the logger, which can fill the whole ring again.
TEST_F(TerminalOutTest, PrintsTheLoggersLinesAndHandsEveryEntryBack) {
    auto* terminal = new CRecordingTerminal("TERMINAL", nullptr, 28, false, false, host, 0);
    RunOthers();
    const char* first[] = {"boot\n", "error\n", "not a line\n", "warning\n"};
    const uint32_t kinds[] = {0, 4, 5, 1};
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < kEntries; i++)
            Line(first[i], kinds[i]);
        RunOthers();
        EXPECT_TRUE(IOProcessorChannelUnidirectionalReady(logger)) << "round " << round;
    }
    EXPECT_EQ(terminal->printed, (std::vector<std::string>{"boot\n", "error\n", "warning\n",
                                                           "boot\n", "error\n", "warning\n"}));
    // The destructor ends the task and gives the channel back: another reader can take it.
    delete terminal;
    sChannel* again = host->RegisterByIndex(0, [](void*) {}, nullptr);
    EXPECT_NE(again, nullptr);
    host->Unregister(again);
}

}  // namespace
