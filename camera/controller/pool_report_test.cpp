/*
 * Checks the pool report on frames filled with 0xEE, once for the contents of chosen records and
 * once for where the writing stops. `Frame` builds the input with the host's count in place, and
 * `U32` and `U16` copy fields back out at byte offsets.
 */
#include "camera/controller/pool_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint32_t U32(const std::vector<uint8_t>& f, size_t at) {
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}
uint16_t U16(const std::vector<uint8_t>& f, size_t at) {
    uint16_t v;
    std::memcpy(&v, f.data() + at, 2);
    return v;
}

std::vector<uint8_t> Frame(size_t records, uint32_t hostCount) {
    std::vector<uint8_t> f(kPoolReportRecordsOffset + records * kPoolReportRecordSize, 0xEE);
    std::memcpy(f.data() + kPoolReportCountOffset, &hostCount, 4);
    return f;
}

TEST(PoolReport, RecordsCarryIdsAlignmentsAndSizes) {
    sPoolReportInputs in;
    in.channel = 1;
    in.metadataSize = 1000;
    in.rawWidth = 4000;
    in.rawHeight = 3000;
    auto f = Frame(30, 30);
    ASSERT_EQ(PoolReport(in, f), 25u);
    EXPECT_EQ(U32(f, kPoolReportCountOffset), 25u);
    // Kinds 0, 1 and 2 come first, so the record of kind 3 is the fourth.
    const size_t meta = kPoolReportRecordsOffset, raw = meta + 3 * kPoolReportRecordSize;
    EXPECT_EQ(U16(f, meta + 2), 31);  // channel 1, kind 0
    EXPECT_EQ(U16(f, meta + 6), 1);
    // 1000 rounds up to 1024. The raw line below, 4000 x 2 = 8000 bytes, is already 125 x 64.
    EXPECT_EQ(U32(f, meta + 8), 1024u);
    EXPECT_EQ(U16(f, raw + 0), 3);
    EXPECT_EQ(U16(f, raw + 2), 34);
    EXPECT_EQ(U16(f, raw + 4), 64);
    EXPECT_EQ(U16(f, raw + 6), 64);
    EXPECT_EQ(U32(f, raw + 8), 8000u * 3000u);
    EXPECT_EQ(U32(f, raw + 12), 0x100000u);
    // The last record is kind 28; kind 27 is skipped.
    EXPECT_EQ(U16(f, meta + 24 * kPoolReportRecordSize + 2), 31 + 28);
}

TEST(PoolReport, StopsAtTheHostsCountAndTheFrame) {
    struct {
        size_t frameRecords;
        uint32_t hostCount;
        uint32_t written;
    } cases[] = {{30, 3, 3}, {30, 0, 0}, {2, 30, 2}, {30, 1000, 25}};
    // What ends the report is, in turn, the host's count, a count of zero, the frame's two records
    // and the table's 25 rows.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.hostCount);
        auto f = Frame(k.frameRecords, k.hostCount);
        EXPECT_EQ(PoolReport({}, f), k.written);
        // Nothing past the records written is touched.
        for (size_t i = kPoolReportRecordsOffset + k.written * kPoolReportRecordSize; i < f.size();
             i++)
            ASSERT_EQ(f[i], 0xEE) << i;
    }
}

}  // namespace
