// The paged module-memory reader that every sensor with a windowed memory shares: which pages it
// selects and which window reads it makes, for each kind of request and each layout the drivers
// use, and how a failed step ends the read or not.

#include <gtest/gtest.h>

#include <string>

#include "camera/sensors/common/paged_memory.h"

namespace {

struct Case {
    const char* what;
    sensor_memory::sPagedLayout layout;
    uint32_t offset, length;
    int failingPage;  // the page whose select fails (status 7); -1 for none
    // "sN" selects page N; "rW:A+C" reads C bytes at window offset W into byte A.
    const char* steps;
    int answer;
};

const Case kCases[] = {
    {"whole pages", {}, 0, 128, -1, "s0 r0:0+64 s1 r0:64+64", 0},
    {"groups from a page's start", {}, 64, 8, -1, "s1 r0:64+4 r4:68+4", 0},
    {"groups cross into the next page", {}, 60, 8, -1, "s0 r60:60+4 s1 r0:64+4", 0},
    {"a short last group", {}, 0, 6, -1, "s0 r0:0+4 r4:4+2", 0},
    {"a group off a boundary runs on", {}, 62, 8, -1, "s0 r62:62+4 r2:66+4", 0},
    {"the first group on the page already selected",
     {.selectFirst = false},
     4,
     8,
     -1,
     "r4:4+4 r8:8+4",
     0},
    {"groups that end at their page",
     {.group = 64, .groupsEndAtPage = true},
     10,
     100,
     -1,
     "s0 r10:10+54 s1 r0:64+46",
     0},
    {"a failure ends the read", {.stopOnFailure = true}, 0, 192, 1, "s0 r0:0+64 s1", 7},
    {"a failure is answered once every step is made",
     {},
     0,
     192,
     1,
     "s0 r0:0+64 s1 r0:64+64 s2 r0:128+64",
     7},
    {"a failed group select ends the read", {.stopOnFailure = true}, 60, 8, 1, "s0 r60:60+4 s1", 7},
};

TEST(PagedMemory, SelectsAndReadsAsTheLayoutSays) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string log;
        const auto select = [&](uint32_t page) {
            log += "s" + std::to_string(page) + " ";
            return static_cast<int>(page) == c.failingPage ? 7 : 0;
        };
        const auto read = [&](uint32_t window, uint32_t at, uint32_t count) {
            log += "r" + std::to_string(window) + ":" + std::to_string(at) + "+" +
                   std::to_string(count) + " ";
            return 0;
        };
        EXPECT_EQ(sensor_memory::Read(c.layout, c.offset, c.length, select, read), c.answer);
        log.pop_back();
        EXPECT_EQ(log, c.steps);
    }
}

}  // namespace
