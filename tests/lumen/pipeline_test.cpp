// Host buffers through a host-fed pool and a pipeline of two filters and back, a hundred thousand
// times: each comes back marked by both stages, under its own tag, and the framework's heap and
// kernel objects stay level throughout.

#include <cstdio>
#include <string>

#include "kfx/abi/host_buffers.h"
#include "tests/lumen/lumen_fixture.h"
#include "tests/lumen/pipeline_program/pipeline_program.h"

namespace lumen_tests {
namespace {

// One parsed levels line: how many buffers had passed, and the resource figures at that moment.
struct sLevels {
    unsigned buffers = 0;
    size_t heap = 0, semaphores = 0, queues = 0, mailboxes = 0, tasks = 0;
    // Leaves out buffers, which differs from line to line by design; two lines are equal when the
    // resources are.
    bool operator==(const sLevels& o) const {
        return heap == o.heap && semaphores == o.semaphores && queues == o.queues &&
               mailboxes == o.mailboxes && tasks == o.tasks;
    }
};

class Pipeline : public Lumen {
protected:
    Pipeline() : Lumen("lumen_pipeline", &pipeline_native_entry) {}

    // Every levels line that the image printed, in order.
    std::vector<sLevels> Levels() {
        std::vector<sLevels> all;
        const std::string text = host->TerminalText();
        // Searches the whole terminal text again on each call; resuming at at + 1 steps past the
        // match just handled.
        for (size_t at = text.find(kPipelineLevels); at != std::string::npos;
             at = text.find(kPipelineLevels, at + 1)) {
            sLevels l;
            // The - 1 drops the prefix's terminating zero, so parsing starts right after the
            // prefix. A line that does not yet yield all six numbers is left out.
            if (std::sscanf(text.c_str() + at + sizeof(kPipelineLevels) - 1,
                            "%u heap %zu semaphores %zu queues %zu mailboxes %zu tasks %zu",
                            &l.buffers, &l.heap, &l.semaphores, &l.queues, &l.mailboxes,
                            &l.tasks) == 6)
                all.push_back(l);
        }
        return all;
    }
};

TEST_P(Pipeline, HostBuffersGoThroughFiltersAndBackAHundredThousandTimes) {
    Start();
    ASSERT_TRUE(
        RunUntil([&] { return host->TerminalText().find(kPipelineReady) != std::string::npos; },
                 sim::Milliseconds(300)))
        << host->TerminalText();

    const uint64_t memory = host->Allocate(kPipelineBuffers * kPipelinePlaneBytes);
    uint32_t backTag = 0, backKind = 0, backPool = 0, backs = 0;
    // The handler stores the latest hand-back in the locals above by reference; backs tells the
    // loop that a new one came.
    host->onReceived = [&](const std::string& channel, const sim::host::LumenHost::Entry& e) {
        if (channel != "BUF_T2H")
            return;
        const auto message = host->Read<kfxInterProcMsgBuff>(e.address);
        backKind = message.kind;
        backTag = message.descriptors[0].tagLow;
        backPool = message.descriptors[0].poolId;
        backs++;
    };
    constexpr uint32_t kRounds = 100000;
    // One buffer is in flight at a time, and the four planes take turns: round 5 uses slot 1, at
    // memory + 256. Its tag is 1005, and no two rounds share a tag, so a late or repeated
    // hand-back cannot pass for the current one.
    for (uint32_t round = 0; round < kRounds; round++) {
        const uint32_t slot = round % kPipelineBuffers;
        const uint64_t plane = memory + slot * kPipelinePlaneBytes;
        // Starts the count afresh, because the plane still holds 2 from its use four rounds
        // earlier.
        host->Write<uint8_t>(plane, 0);
        // Read before sending, so that a hand-back arriving during SendEntry still counts as new.
        const uint32_t before = backs;
        ASSERT_TRUE(host->SendEntry("BUF_H2T",
                                    {static_cast<uint32_t>(plane), 1000 + round, kPipelinePoolId}));
        ASSERT_TRUE(RunUntil([&] { return backs != before; }, sim::Milliseconds(20)))
            << "round " << round << "\n"
            << host->TerminalText();
        ASSERT_EQ(backKind, kHostBuffersHandedBack);
        ASSERT_EQ(backTag, 1000 + round);
        ASSERT_EQ(backPool, kPipelinePoolId);
        ASSERT_EQ(host->Read<uint8_t>(plane), 2) << "round " << round;
        // Emptied each round so that the host's records do not grow over 100000 rounds.
        host->answers("BUF_H2T").clear();
        host->received("BUF_T2H").clear();
    }
    // 100000 / 10000 + 1 = 11 lines: the baseline and ten reports. The wait is needed because the
    // last buffer can come back before "MAIN" has printed its final line.
    ASSERT_TRUE(RunUntil([&] { return Levels().size() == kRounds / kPipelineReportEvery + 1; },
                         sim::Milliseconds(20)));
    const std::vector<sLevels> levels = Levels();
    // As the pipeline stood before the first buffer, after every ten thousand.
    for (size_t i = 1; i < levels.size(); i++)
        EXPECT_EQ(levels[i], levels[0]) << "after " << levels[i].buffers << " buffers";
}

SCENARIO_ON_BOTH_CORES(Pipeline);

}  // namespace
}  // namespace lumen_tests
