#include "kfx/core/CLogger.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kfx/core/CTimeProfiler.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

class LoggerTest : public kfx::testing::FrameworkTest {};

size_t Build(char* buffer, unsigned long size, const char* prefix, const char* file,
             const char* format, ...) {
    va_list args;
    va_start(args, format);
    const size_t n = CLogger::BuildMessageString(buffer, size, prefix, file, 12, format, args);
    va_end(args);
    return n;
}

TEST_F(LoggerTest, LinesCarryPrefixFileAndLineAndAreCutToTheirRoom) {
    char buffer[128];
    EXPECT_EQ(Build(buffer, 2, "ERR: ", "f.cpp", "x"), 0u);
    EXPECT_EQ(Build(buffer, 3, "ERR: ", "f.cpp", "x"), 3u);
    EXPECT_EQ(buffer[1], '\n');
    ASSERT_GT(Build(buffer, sizeof(buffer), "ERR: ", "f.cpp", "value %d", 7), 0u);
    EXPECT_STREQ(buffer, "ERR: f.cpp, 12: value 7\n");
    Build(buffer, sizeof(buffer), "ERR: ", nullptr, "no file");
    EXPECT_STREQ(buffer, "ERR: : no file\n");
    const std::string longText(300, 'a');
    EXPECT_EQ(Build(buffer, 64, "WRN: ", "f.cpp", "%s", longText.c_str()), 64u);
    EXPECT_EQ(std::strlen(buffer), 63u);
    EXPECT_EQ(buffer[62], '\n');
}

TEST_F(LoggerTest, SharedBufferDropsTheOldestLineWhenFull) {
    constexpr unsigned kSlot = 32;
    char memory[4 * kSlot] = {};
    auto* logger = new CLoggerSharedBuffer([](char* b, unsigned long n, const char* f,
                                              va_list a) { return std::vsnprintf(b, n, f, a); },
                                           memory, sizeof(memory), kSlot);
    auto* header = reinterpret_cast<CLoggerSharedBuffer::sHeader*>(memory);
    EXPECT_EQ(header->writeOffset, kSlot);
    CLogger::Print("one");
    CLogger::Print("two");
    CLogger::Print("three");
    EXPECT_EQ(header->writeOffset, kSlot);     // wrapped to the first line slot
    EXPECT_EQ(header->readOffset, 2 * kSlot);  // "one" was dropped
    CLogger::Print("four");
    EXPECT_STREQ(memory + kSlot, "four");
    EXPECT_EQ(header->readOffset, 3 * kSlot);
    delete logger;
}

TEST_F(LoggerTest, NothingIsLoggedFromAnInterruptHandler) {
    kfx::os::InterruptEnter();
    EXPECT_EQ(CLogger::Error("ERR: ", "f.cpp", 1, "in a handler"), 0);
    EXPECT_EQ(CLogger::Print("in a handler"), 0);
    kfx::os::InterruptExit();
    EXPECT_GT(CLogger::Print("%s", ""), -1);
}

TEST_F(LoggerTest, ProfilerKeepsTheNewestEventsAndOneFreeSlot) {
    static uint64_t clock = 0;
    auto* profiler = new CTimeProfiler(
        "profile", nullptr, 4, [] { return clock; }, [] { return 1000u; },
        [](uint32_t counts) { return counts * 1000; });
    profiler->Profiling("before");  // not running: nothing
    profiler->ProfilingBegin();
    clock = 50;
    profiler->ProfilingBegin();  // already running: nothing changes
    EXPECT_EQ(profiler->StartTime(), 0u);
    const std::string longName(70, 'n');
    for (int i = 1; i <= 6; i++) {
        clock = 100 * i;
        profiler->Profiling(i == 6 ? longName.c_str() : "event");
    }
    profiler->ProfilingEnd();
    int kept = 0;
    for (int i = profiler->Oldest(); i != profiler->Next(); i = (i + 1) % 4)
        kept++;
    EXPECT_EQ(kept, 3);
    EXPECT_EQ(profiler->StartTime(), 400u);
    EXPECT_EQ(std::strlen(profiler->Event((profiler->Next() + 3) % 4).name), 63u);
    delete profiler;
}

}  // namespace
