#include "camera/controller/CParallelTaskProc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kfx/core/CTimeProfiler.h"
#include "kfx/os/primitives.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

class ParallelTask : public kfx::testing::FrameworkTest {};

struct sRan {
    kfx::os::TaskId task = 0;
    void* argument = nullptr;
    int runs = 0;
};

void Record(void* context, void* argument) {
    auto* ran = static_cast<sRan*>(context);
    ran->task = kfx::os::TaskSelf();
    ran->argument = argument;
    ran->runs++;
}

// A job runs once, in the worker's own task, with the argument it was given, between the
// worker's two trace marks; a command of another id runs nothing.
TEST_F(ParallelTask, AJobRunsInTheWorkersTaskBetweenItsMarks) {
    CTimeProfiler profiler(
        "TimeProfiler", nullptr, 16, [] { return uint64_t{0}; }, [] { return 1u; },
        [](uint32_t counts) { return counts; });
    profiler.ProfilingBegin();
    CParallelTaskProc worker("ISPParallelTask00", nullptr, 110);
    ASSERT_TRUE(worker.Valid());
    sRan ran;
    int argument = 0;
    ASSERT_EQ(worker.Run(&Record, &ran, &argument, -1), 0);
    EXPECT_EQ(ran.runs, 1);
    EXPECT_EQ(ran.task, worker.Task());
    EXPECT_NE(ran.task, kfx::os::TaskSelf());
    EXPECT_EQ(ran.argument, &argument);
    std::vector<std::string> marks;
    for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 16)
        marks.emplace_back(profiler.Event(i).name);
    EXPECT_EQ(marks,
              (std::vector<std::string>{"PARALLELTASK_JOB_STARTED", "PARALLELTASK_JOB_DONE"}));

    // The same job under another command id.
    const CParallelTaskProc::Job job = &Record;
    void* const words[3] = {reinterpret_cast<void*>(job), &ran, &argument};
    sCIOObjectCmd other{};
    other.header = worker.NextHeader(sizeof words);
    other.id = 1;
    std::memcpy(other.params, words, sizeof words);
    EXPECT_EQ(worker.Cmd(&other, -1), 0);
    EXPECT_EQ(ran.runs, 1);
}

}  // namespace
