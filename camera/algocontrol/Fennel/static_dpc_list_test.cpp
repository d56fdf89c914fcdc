/*
 * Runs StaticDefectListBuild over a table of cases and compares whole lists. Build trims its
 * buffer to the returned count, so one vector comparison checks the entries, their order and the
 * count together.
 */
#include "camera/algocontrol/Fennel/static_dpc_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace algocontrol::fennel {
namespace {

// Nothing is masked, so a column must stay below 8192 and a row below 2048. At(3, 5) is 3 + 5 *
// 8192 = 40963.
constexpr uint32_t At(uint32_t column, uint32_t row) {
    return column | row << 13;
}

std::vector<uint32_t> Build(const std::vector<uint32_t>& table, const sBTRect& window, bool whole,
                            size_t capacity) {
    // The filler makes a place that is counted but never written show up as a mismatch.
    std::vector<uint32_t> out(capacity, 0xDEADBEEF);
    out.resize(StaticDefectListBuild(table, window, whole, out));
    return out;
}

TEST(StaticDefectList, KeepsTheWindowsDefectsInItsCoordinatesInReadOutOrder) {
    constexpr uint32_t M = kStaticDefectMarker;
    struct sCase {
        const char* what;
        std::vector<uint32_t> table;
        sBTRect window;
        bool whole;
        size_t capacity;
        std::vector<uint32_t> list;
    } cases[] = {
        {"outside the window left out, the rest sorted by row, then column",
         {At(10, 5), At(3, 5), At(1, 1), At(50, 2)},
         {2, 2, 40, 100},
         false,
         8,
         {At(1, 3), At(8, 3)}},
        {
            "rows from 2048 on follow one marker, stored less 2048",
            {At(6, 100), M, At(5, 10), At(7, 0)},
            {4, 0, 100, 4096},
            false,
            8,
            {At(2, 100), M, At(3, 0), At(1, 10)},
        },
        {"a window that starts in the second half of the rows",
         {M, At(5, 10)},
         {0, 2050, 100, 100},
         false,
         8,
         {At(5, 8)}},
        {"a list copied whole keeps its entries as they are",
         {0x01000000 | At(1, 2), M, At(3, 4)},
         {0, 0, 100, 100},
         true,
         8,
         {0x01000000 | At(1, 2), M, At(3, 4)}},
        {"no more than the buffer holds, the marker's place kept",
         {At(1, 1), At(2, 1), At(3, 1)},
         {0, 0, 100, 100},
         false,
         2,
         {At(1, 1)}},
        {"an empty buffer takes nothing", {At(1, 1)}, {0, 0, 100, 100}, false, 0, {}},
    };
    // In the marker case, At(5, 10) follows M, so its row is 10 + 2048 = 2058 and its column 5 - 4
    // = 1. It sorts after row 2048 and comes out as At(1, 10).
    for (const sCase& c : cases)
        EXPECT_EQ(Build(c.table, c.window, c.whole, c.capacity), c.list) << c.what;
}

}  // namespace
}  // namespace algocontrol::fennel
