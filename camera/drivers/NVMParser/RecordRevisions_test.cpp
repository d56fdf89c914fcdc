#include "camera/drivers/NVMParser/RecordRevisions.h"

#include <gtest/gtest.h>

#include <span>

#include "camera/drivers/NVMParser/RecordParsers.h"
#include "camera/drivers/NVMParser/data/record_revisions.h"

namespace {

struct sTable {
    const char* name;
    eCalRecord type;
    std::span<const sRecordRevisionRow> rows;
};

constexpr sTable kTables[] = {
    {"AFCal", eCalRecord::kAFCal, kApsCommonCalRevisions},
    {"TvxCal", eCalRecord::kTvxCal, kTorvexCalRevisions},
    {"TvxReCal", eCalRecord::kTvxReCal, kTorvexReCalRevisions},
    {"DistCal", eCalRecord::kDistCal, kDistCalRevisions},
    {"Ext", eCalRecord::kExt, kExtCalRevisions},
};

// A row added to one table and not the other would leave a revision that the record walk picks
// with no length to check it by, or a reader that nothing picks.
TEST(RecordRevisions, EveryRevisionTheWalkPicksHasARowAndEveryBaseIsARootedRow) {
    for (const sTable& t : kTables) {
        for (const sRecordParserRow& parser : RecordParserTable(t.type)) {
            const uint8_t generation =
                t.type == eCalRecord::kTvxReCal ? parser.generation : parser.variant;
            const sRecordRevisionRow* row = FindRevision(t.rows, generation, parser.revision);
            ASSERT_NE(row, nullptr)
                << t.name << " " << int{generation} << "/" << int{parser.revision};
            EXPECT_GT(row->length, 0u) << t.name;
        }
        for (const sRecordRevisionRow& row : t.rows) {
            if (row.base == 0)
                continue;
            const sRecordRevisionRow* base = FindRevision(t.rows, row.generation, row.base);
            ASSERT_NE(base, nullptr) << t.name << " " << row.name;
            EXPECT_TRUE(BuildsOn(t.rows, row.generation, row.revision, row.base)) << row.name;
            EXPECT_FALSE(BuildsOn(t.rows, row.generation, row.base, row.revision))
                << row.name << " builds on itself through its base";
        }
    }
}

TEST(RecordRevisions, AChainEndsEvenWhereATableNamesItself) {
    constexpr sRecordRevisionRow kLoop[] = {
        {1, 0x01, "A", 0x02, eRevisionNote::kExtendsOn, 4, 0},
        {1, 0x02, "B", 0x01, eRevisionNote::kExtendsOn, 4, 0},
    };
    EXPECT_TRUE(BuildsOn(kLoop, 1, 0x01, 0x02));
    EXPECT_FALSE(BuildsOn(kLoop, 1, 0x01, 0x03));
    EXPECT_FALSE(BuildsOn(kLoop, 2, 0x01, 0x01));
    EXPECT_EQ(RevisionLength(kLoop, 1, 0x02), 4u);
    EXPECT_EQ(RevisionLength(kLoop, 1, 0x03), 0u);
    PrintRevisionChain(kLoop, kLoop[0], "pLoop =", CalibrationBlock{}, 1);  // returns
}

}  // namespace
