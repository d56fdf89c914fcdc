// Neuron's system-services layer: numbered queues and counting semaphores, checks that report and
// carry on, and a work task whose thread serves the messages sent to it.

#include "kfx/pelmo/ssi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/core/trace_sink.h"
#include "tests/pelmo_fixture/PelmoTest.h"

namespace {

using kfx::pelmo::testing::Sleep;

char printed[512];
int Capture(const char* format, va_list args) {
    const size_t used = std::strlen(printed);
    return std::vsnprintf(printed + used, sizeof(printed) - used, format, args);
}
struct sPrintSwap : CLogger {
    static VPrintFunction Swap(VPrintFunction method) {
        const VPrintFunction old = PrintOutMethod;
        PrintOutMethod = method;
        return old;
    }
    static LineMethod SwapAssert(LineMethod method) {
        const LineMethod old = AssertOutMethod;
        AssertOutMethod = method;
        return old;
    }
};
int CaptureLine(const char* prefix, const char*, unsigned long, const char* format, va_list args) {
    std::strncat(printed, prefix, sizeof(printed) - std::strlen(printed) - 1);
    return Capture(format, args);
}

PELMO_TEST(SystemServices, QueuesKeepOrderAndRefuseWhatDoesNotFit) {
    zispKfxInit();
    const long q = msgQCreate(8, 2);
    ASSERT_NE(q, msgQId_Invalid);
    const uint64_t one = 1, two = 2;
    EXPECT_EQ(msgQSend(q, &one, 8), 0);
    EXPECT_EQ(msgQSend(q, &two, 4), 0);  // a shorter message takes a whole slot
    uint64_t got[2] = {};
    unsigned long size = sizeof(got);
    ASSERT_EQ(msgQRecv(q, got, &size), 0u);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(got[0], 1u);
    EXPECT_EQ(got[1], 0u) << "only the queue's width is copied";

    // A buffer below the width and a message above it are reported and leave the queue as it was.
    printed[0] = '\0';
    const auto saved = sPrintSwap::Swap(&Capture);
    uint32_t small = 0;
    size = sizeof(small);
    EXPECT_EQ(msgQRecv(q, &small, &size), 0xFFFFFFFFu);
    const uint64_t wide[2] = {3, 4};
    msgQSend(q, wide, sizeof(wide));
    sPrintSwap::Swap(saved);
    EXPECT_NE(std::strstr(printed, "assertion failed: *pMsgSize >= msgQCb[msgQ].width"), nullptr)
        << printed;
    EXPECT_NE(std::strstr(printed, "assertion failed: msgSize <= msgQCb[msgQ].width"), nullptr)
        << printed;

    size = sizeof(got);
    ASSERT_EQ(msgQRecv(q, got, &size), 0u);
    EXPECT_EQ(got[0] & 0xFFFFFFFF, 2u);
    EXPECT_EQ(msgQRecv(q, got, &size), 0xFFFFFFFFu) << "an empty queue answers at once";
    msgQDelete(q);
    zispKfxDeInit();
}

PELMO_TEST(SystemServices, SemaphoresCountAndDeletingAnUnusedOneIsReported) {
    zispKfxInit();
    const long s = semaCreate(2);
    ASSERT_NE(s, semaId_Invalid);
    EXPECT_EQ(semaTake(s, false), 0u);
    EXPECT_EQ(semaTake(s, false), 0u);
    EXPECT_EQ(semaTake(s, false), 0xFFFFFFFFu);
    semaGive(s);
    EXPECT_EQ(semaTake(s, true), 0u);
    semaDelete(s);

    printed[0] = '\0';
    const auto saved = sPrintSwap::Swap(&Capture);
    semaDelete(s);
    sPrintSwap::Swap(saved);
    EXPECT_NE(std::strstr(printed, "assertion failed: sema[semaId].isUsed"), nullptr) << printed;
    zispKfxDeInit();
}

// Counts what its thread is handed.
class CCounting : public CWorkTask {
public:
    CCounting() : CWorkTask(3, 4, 80) {}
    void msgHandler(_sMessage& message, unsigned long size) override {
        sum += message.bytes[0];
        sizes += size;
    }
    volatile int sum = 0;
    volatile unsigned long sizes = 0;
};

PELMO_TEST(SystemServices, WorkTaskServesEveryMessageSentToIt) {
    zispKfxInit();
    auto* task = new CCounting();
    _sMessage message{};
    for (uint8_t value : {1, 2, 4}) {
        message.bytes[0] = value;
        EXPECT_TRUE(task->sendMsg(message, false));
    }
    for (int i = 0; i < 100 && task->sum != 7; i++)
        Sleep(100);
    EXPECT_EQ(task->sum, 7);
    EXPECT_EQ(task->sizes, 3 * sizeof(_sMessage));
    delete task;
    zispKfxDeInit();
}

// What a firmware's trace would hold: each line with its type word.
struct sLine {
    uint32_t level;
    char text[128];
};
sLine lines[8];
int lineCount = 0;
void AddLine(uint32_t level, const char* format, va_list arguments) {
    if (lineCount == 8)
        return;
    lines[lineCount].level = level;
    std::vsnprintf(lines[lineCount].text, sizeof(lines[lineCount].text), format, arguments);
    lineCount++;
}
uint64_t TwoMilliseconds() {
    return 12000;
}
constinit const sKfxTraceSink kTestSink{&AddLine, &TwoMilliseconds};

// A work task's core traces each request it serves, with the firmware's time, only while its
// level has the trace bit and a sink is installed; its debug lines and, at the default level,
// its start-up lines reach no trace.
PELMO_TEST(SystemServices, WorkTaskCoreTracesOnlyWithTheTraceBit) {
    zispKfxInit();
    lineCount = 0;
    kfx::TraceSinkSet(&kTestSink);
    auto* task = new CCounting();
    CWorkTaskCore* core = task->core();
    _sMessage message{};
    const auto serve = [&](uint8_t value) {
        const int before = task->sum;
        message.bytes[0] = value;
        task->sendMsg(message, false);
        for (int i = 0; i < 100 && task->sum == before; i++)
            Sleep(100);
        Sleep(100);
        return task->sum == before + value;
    };
    ASSERT_TRUE(serve(1));
    EXPECT_EQ(lineCount, 0) << lines[0].text;

    const int level = core->DbgLevelGet() | kDbgLevelTrace;
    core->DbgLevelSet(level);
    ASSERT_TRUE(serve(2));
    ASSERT_EQ(lineCount, 1);
    EXPECT_STREQ(lines[0].text, "WorkTask Core Finished One Request @ 2.000000 ms\n");
    EXPECT_EQ(lines[0].level, static_cast<uint32_t>(level));

    kfx::TraceSinkSet(nullptr);
    ASSERT_TRUE(serve(4));
    EXPECT_EQ(lineCount, 1) << "no sink, no line";
    delete task;
    zispKfxDeInit();
}

// The registry's failures are assertions: the task that meets one stops there, so that a second
// registry does not replace the first and no thread is registered without its core.
volatile int pastTheFailure = 0;
void SecondRegistry() {
    new CWorkThreadInfo("MyThread", nullptr);
    pastTheFailure = pastTheFailure + 1;
}
void ThreadWithoutCore() {
    CWorkThreadInfo::pInstance->AddWorkThread(nullptr, 7);
    pastTheFailure = pastTheFailure + 1;
}

PELMO_TEST(SystemServices, RegistryFailuresStopTheTaskThatMeetsThem) {
    kfx::pelmo::testing::CurrentRig().checkLevels = false;  // the stopped tasks stay
    zispKfxInit();
    CWorkThreadInfo* const registry = CWorkThreadInfo::pInstance;
    ASSERT_NE(registry, nullptr);
    printed[0] = '\0';
    const auto saved = sPrintSwap::SwapAssert(&CaptureLine);
    for (kfx::os::TaskEntry entry : {&SecondRegistry, &ThreadWithoutCore}) {
        ASSERT_NE(CTaskPool::instance->Spawn("FAILING", 60, 4096, entry, nullptr, true), 0);
        Sleep(2000);
    }
    sPrintSwap::SwapAssert(saved);
    EXPECT_EQ(pastTheFailure, 0);
    EXPECT_EQ(CWorkThreadInfo::pInstance, registry);
    EXPECT_STREQ(printed, "ASSERT: NULL == pInstance\nASSERT: NULL != pCore\n");
}

}  // namespace
