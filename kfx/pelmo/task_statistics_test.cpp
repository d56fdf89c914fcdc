// The task pool on the kit: its statistics (each task's share of the processor between two
// readings, its run time and the time interrupt handlers took from it, against a schedule made to
// measure), the kit's terminator that ends its tasks, and its log of task events.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kfx/core/CTaskPool.h"
#include "kit/devices/icu.h"
#include "kit/devices/timebase.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/scheduler.h"
#include "kit/kernel/semaphore.h"
#include "kit/kernel/thread.h"
#include "kit/kernel/tracekit.h"
#include "tests/pelmo_fixture/PelmoTest.h"

namespace {

using kfx::pelmo::testing::Sleep;

std::string printed;

int Capture(const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    printed += line;
    return length;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

void SpinFor(uint64_t microseconds) {
    const uint64_t end = PLX_timebase_get_time() + microseconds;
    while (PLX_timebase_get_time() < end) {
    }
}

constexpr PLX_interrupt_spec kLine = PLX_INTERRUPT_LINE | 6;
PLX_semaphore release;

// Runs 3 ms, interrupted once by a handler that takes 0.5 ms, and waits to be let go.
void Heavy() {
    SpinFor(1000);
    PLX_dev_wrapper_icu.raise(kLine);
    SpinFor(2000);
    PLX_semaphore_wait(&release);
    CTaskPool::instance->Terminate(0);
}

// Runs 1 ms and waits to be let go.
void Light() {
    SpinFor(1000);
    PLX_semaphore_wait(&release);
    CTaskPool::instance->Terminate(0);
}

struct sRow {
    float percent;
    long long execution, interrupt, fiq;
};

PELMO_TEST(TaskStatistics, ShareRunAndInterruptTimeOfEachTaskSinceTheLastReading) {
    PLX_semaphore_init(&release);
    PLX_interrupt_attach(kLine, [](void*) { SpinFor(500); }, nullptr);
    PLX_dev_wrapper_icu.configure(kLine, PLX_INTERRUPT_SOFTWARE_RAISED);
    PLX_interrupt_enable(kLine);
    CTaskPool& pool = *CTaskPool::instance;
    pool.RTOSStats(false, &Capture, "stats", true);  // The checkpoint the next reading starts at.

    // Both are more urgent than this task and run to their wait while being spawned.
    pool.Spawn("light", 40, 1024, &Light, nullptr, false);
    pool.Spawn("heavy", 40, 1024, &Heavy, nullptr, false);
    printed.clear();
    pool.List(&Capture, "tasks", false);
    const std::string list = printed;
    printed.clear();
    pool.RTOSStats(false, &Capture, "stats", true);
    for (int i = 0; i < 2; i++)
        PLX_semaphore_signal(&release);
    Sleep(1000);
    PLX_interrupt_disable(kLine);

    long long intervalSum = 0, duringCheckpoint = 0;
    std::vector<std::string> order;
    std::map<std::string, sRow> rows;
    bool inTable = false;
    for (std::string line : Lines(printed)) {
        std::sscanf(line.c_str(),
                    "totalElapsedInterval(from tracekit) %lld, "
                    "totalElapsedIntervalDuringCheckpoint %lld",
                    &intervalSum, &duringCheckpoint);
        if (line.starts_with("Task "))
            inTable = true;
        else if (inTable && !line.starts_with("---")) {
            // Labels of the table hold no blanks but that of the kit's system thread.
            if (line.starts_with("System Thread"))
                line[6] = '_';
            char label[64];
            sRow row{};
            if (std::sscanf(line.c_str(), "%63s %f %lld %lld %lld", label, &row.percent,
                            &row.execution, &row.interrupt, &row.fiq) == 5) {
                rows[label] = row;
                order.push_back(label);
            }
        }
    }
    // The list names threads by their number and shows the kit's priority, no processor and the
    // state of each: the two tasks wait on a semaphore.
    const std::vector<std::string> listed = Lines(list);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0],
              "        Task       Pri   Pin     State         Stack Base        Size    "
              "      Name");
    const auto heavyLine = std::find_if(
        listed.begin(), listed.end(), [](const std::string& l) { return l.ends_with("| heavy"); });
    ASSERT_NE(heavyLine, listed.end()) << list;
    EXPECT_NE(heavyLine->find("|  43 |  -1 |   SEMWAIT |"), std::string::npos) << *heavyLine;

    ASSERT_TRUE(rows.contains("heavy") && rows.contains("light")) << printed;
    EXPECT_TRUE(printed.find("-----------interval------------") != std::string::npos);
    EXPECT_TRUE(printed.find("duty : ") != std::string::npos);

    // Run time leaves out the handler's half millisecond, which is the task's interrupt time.
    const sRow& heavy = rows["heavy"];
    EXPECT_GE(heavy.execution, 3000);
    EXPECT_LT(heavy.execution, 3100);
    EXPECT_GE(heavy.interrupt, 500);
    EXPECT_LT(heavy.interrupt, 550);
    EXPECT_EQ(heavy.fiq, 0);
    const sRow& light = rows["light"];
    EXPECT_GE(light.execution, 1000);
    EXPECT_LT(light.execution, 1100);
    EXPECT_EQ(light.interrupt, 0);
    ASSERT_TRUE(rows.contains("IRQ")) << printed;
    EXPECT_GE(rows["IRQ"].execution, 500);

    // Shares of the interval, the larger first, that add up to the whole.
    ASSERT_GT(intervalSum, 0);
    EXPECT_NEAR(heavy.percent, 100.0 * heavy.execution / intervalSum, 0.01);
    EXPECT_NEAR(light.percent, 100.0 * light.execution / intervalSum, 0.01);
    float shares = 0;
    for (const auto& [label, row] : rows)
        shares += row.percent;
    EXPECT_NEAR(shares, 100.0, 0.1) << printed;
    const auto position = [&](const char* label) {
        return std::find(order.begin(), order.end(), label) - order.begin();
    };
    EXPECT_LT(position("heavy"), position("light"));
    // The time base saw at least the two tasks and the handler, which never overlap.
    EXPECT_GE(duringCheckpoint, heavy.execution + light.execution + rows["IRQ"].execution);
}

// With pinning on, the tasks spawned meanwhile sit on processor 0 and count twice their share
// there; the task spawned before stays on both.
PELMO_TEST(TaskStatistics, PinnedTasksCountTwiceTheirShareOnTheirProcessor) {
    PLX_semaphore_init(&release);
    CTaskPool& pool = *CTaskPool::instance;
    pool.PinningSet(true);
    pool.RTOSStats(false, &Capture, "stats", true);
    pool.Spawn("light", 40, 1024, &Light, nullptr, false);
    printed.clear();
    pool.RTOSStats(false, &Capture, "stats", true);
    pool.PinningSet(false);
    PLX_semaphore_signal(&release);
    Sleep(1000);

    float light = -1, lightAll = -1, total0 = -1, total1 = -1;
    char cpu[8] = {};
    bool testUnpinned = false;
    for (const std::string& line : Lines(printed)) {
        std::sscanf(line.c_str(), "light %7s %f %f", cpu, &light, &lightAll);
        std::sscanf(line.c_str(), "PiningThreadsTotal: %f %f", &total0, &total1);
        if (line.starts_with("TEST "))
            testUnpinned = line.find(" 0/1 ") != std::string::npos;
    }
    EXPECT_TRUE(printed.find("Task                           CPU_ID CPU_0(%)   CPU_1(%)   "
                             "ALL_CPU(%)") != std::string::npos)
        << printed;
    EXPECT_STREQ(cpu, "0");
    EXPECT_GT(lightAll, 0);
    EXPECT_NEAR(light, 2 * lightAll, 0.001);
    EXPECT_NEAR(total0, light, 0.001);
    EXPECT_EQ(total1, 0);
    EXPECT_TRUE(testUnpinned) << printed;
}

}  // namespace

namespace {

void* seenArgument = nullptr;
long seenThread = -1;

// Runs 1 ms, then ends by returning from its entry.
void RunsAndReturns() {
    seenArgument = CTaskPool::instance->InqTaskArg(0);
    seenThread = kfx::os::TaskTraceId(0);
    SpinFor(1000);
    CTaskPool::instance->Terminate(0);
}

uint64_t EndedMicroseconds() {
    uint64_t sum = 0;
    for (size_t slot = 0; slot < 128; slot++)
        sum += CTaskPool::instance->EndedTime(slot).microseconds[kfx::os::kExecutionTime];
    return sum;
}

}  // namespace

// The kit's terminator is the pool's slot 0 and the only terminator: it runs at the kit's priority
// 62 on the pool's 4096-byte stack. A task that returns from its entry is freed by it, and its
// exit callback gives the slot back, with the run time that Terminate added up.
PELMO_TEST(TaskPool, KitsTerminatorEndsTasksThatReturn) {
    CTaskPool& pool = *CTaskPool::instance;
    printed.clear();
    pool.List(&Capture, nullptr, false);
    const std::vector<std::string> listed = Lines(printed);
    const auto terminator = std::find_if(listed.begin(), listed.end(), [](const std::string& l) {
        return l.ends_with("| TASKTERMINATOR");
    });
    ASSERT_NE(terminator, listed.end()) << printed;
    char thread[16];
    std::snprintf(thread, sizeof thread, "0x%08x", plx_terminator_thread_id());
    EXPECT_NE(terminator->find(thread), std::string::npos) << *terminator;
    EXPECT_NE(terminator->find("|  62 |  -1 |"), std::string::npos) << *terminator;
    EXPECT_NE(terminator->find(" 0x001000 |"), std::string::npos) << *terminator;
    // No other kit thread ends tasks.
    for (uint32_t id = 0; id < plx_scheduler.thread_slots; id++)
        if (const PLX_thread* t = plx_scheduler.threads[id]; t && t->name)
            EXPECT_STRNE(t->name, "TASKTERMINATOR") << "thread " << id;

    const size_t ended = pool.Terminated();
    const uint64_t endedTime = EndedMicroseconds();
    int argument = 0;
    const kfx::os::TaskId task = pool.Spawn("returns", 40, 1024, &RunsAndReturns, &argument, false);
    ASSERT_NE(task, 0);
    while (pool.IsAlive(task))
        Sleep(100);
    EXPECT_EQ(seenArgument, &argument);
    EXPECT_EQ(pool.Terminated(), ended + 1);
    EXPECT_GE(EndedMicroseconds() - endedTime, 1000u);
    ASSERT_GE(seenThread, 0);
    EXPECT_EQ(plx_scheduler.threads[seenThread], nullptr) << "the thread was freed";
    EXPECT_EQ(pool.LabelGet(task), nullptr);
}

namespace {

std::vector<uint32_t> traceWords(256);

// The texts among the kit's trace words: a word whose low byte is 5 heads a text, followed by its
// value words and then by words of three characters each.
std::vector<std::string> TraceTexts() {
    std::vector<std::string> texts;
    for (size_t i = 0; i < traceWords.size(); i++) {
        const uint32_t w = traceWords[i];
        if ((w & 0xFF) != 0x05)
            continue;
        const uint32_t bits = (w >> 8) & 0xFF, length = (w >> 16) & 0xFF;
        i += (bits + 30) / 31;
        std::string text;
        while (text.size() < length && ++i < traceWords.size())
            for (uint32_t j = 0; j < 3 && text.size() < length; ++j)
                text.push_back(static_cast<char>(traceWords[i] >> (8 + 8 * j)));
        texts.push_back(text);
    }
    return texts;
}

}  // namespace

// Turned on, the task pool logs each spawn and end with the task's thread, label and kit
// priority, and puts the same as a text in the kit's trace buffer.
PELMO_TEST(TaskPool, EventLogRecordsSpawnAndEnd) {
    CTaskPool& pool = *CTaskPool::instance;
    EXPECT_EQ(pool.EventLog(), nullptr) << "off, and no ring, until turned on";
    ASSERT_EQ(PLX_tracekit_trace_buffer_enable(PLX_TRACE_USER_STRINGS, true), PLX_OK);
    ASSERT_EQ(PLX_tracekit_trace_buffer_install(traceWords, nullptr), PLX_OK);
    pool.EventLogSet(true);
    const kfx::os::TaskId task = pool.Spawn("logged", 40, 1024, &RunsAndReturns, nullptr, false);
    ASSERT_NE(task, 0);
    while (pool.IsAlive(task))
        Sleep(100);
    pool.EventLogSet(false);
    PLX_tracekit_trace_buffer_install({}, nullptr);

    ASSERT_EQ(pool.EventCount(), 2u);
    const CTaskPool::sTaskEvent& spawned = pool.EventLog()[0];
    const CTaskPool::sTaskEvent& ended = pool.EventLog()[1];
    EXPECT_EQ(spawned.threadId, static_cast<uint64_t>(seenThread));
    EXPECT_STREQ(spawned.label, "logged");
    EXPECT_EQ(spawned.deleted, 0);
    EXPECT_EQ(spawned.priority, 43u);  // 63 - 40 / 2
    EXPECT_EQ(ended.threadId, spawned.threadId);
    EXPECT_EQ(ended.deleted, 1);
    EXPECT_GT(ended.time, spawned.time);

    // Each text goes with its terminating NUL.
    const std::string id = std::to_string(seenThread);
    EXPECT_EQ(TraceTexts(), (std::vector<std::string>{"Create," + id + ",logged" + '\0',
                                                      "Delete," + id + ",logged" + '\0'}));
    // The ring stays as long as the pool.
    kfx::pelmo::testing::CurrentRig().checkLevels = false;
}

namespace {

volatile bool letGo = false;
void WaitsToBeLetGo() {
    while (!letGo)
        kfx::os::TaskDelay(1);
}

void* urgentArgument = nullptr;
std::string urgentLabel;
void NotesItsRecord() {
    urgentArgument = CTaskPool::instance->InqTaskArg(0);
    const char* label = CTaskPool::instance->LabelGet(0);
    urgentLabel = label ? label : "(none)";
}

}  // namespace

// The 128 slots hold the terminator and 127 tasks: the next spawn is refused and leaves nothing
// behind; once the tasks return, every slot reads "---" again and each end is counted.
PELMO_TEST(TaskPool, HoldsOneTaskLessThanItsSlotsAndGivesThemAllBack) {
    CTaskPool& pool = *CTaskPool::instance;
    const size_t ended = pool.Terminated();
    letGo = false;
    std::vector<kfx::os::TaskId> tasks;
    while (pool.InUse() < 128) {
        const kfx::os::TaskId task = pool.Spawn("held", 80, 64, &WaitsToBeLetGo, nullptr, false);
        ASSERT_NE(task, 0) << pool.InUse();
        tasks.push_back(task);
    }
    EXPECT_EQ(pool.Spawn("one too many", 80, 64, &WaitsToBeLetGo, nullptr, false), 0);
    EXPECT_EQ(pool.InUse(), 128u);
    letGo = true;
    for (const kfx::os::TaskId task : tasks)
        while (pool.IsAlive(task))
            Sleep(100);
    EXPECT_EQ(pool.Terminated(), ended + tasks.size());
    printed.clear();
    pool.List(&Capture, nullptr, false);
    EXPECT_EQ(printed.find("| held"), std::string::npos) << printed;
}

// A task more urgent than its spawner waits until its record is complete: its first look finds
// its argument and label.
PELMO_TEST(TaskPool, UrgentTaskStartsWithItsRecordComplete) {
    CTaskPool& pool = *CTaskPool::instance;
    int argument = 0;
    urgentArgument = nullptr;
    urgentLabel.clear();
    const kfx::os::TaskId task = pool.Spawn("urgent", 4, 1024, &NotesItsRecord, &argument, false);
    ASSERT_NE(task, 0);
    while (pool.IsAlive(task))
        Sleep(100);
    EXPECT_EQ(urgentArgument, &argument);
    EXPECT_EQ(urgentLabel, "urgent");
}
