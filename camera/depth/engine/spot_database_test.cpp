// Loading the projector's spot database: what is accepted, what is refused as a whole, and that
// a spot is read only inside its entry.

#include "camera/depth/engine/spot_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/depth/engine/data/probing_code_books.h"

namespace {

using depth::SpotDatabase;

// A database builder: the header, then sections of entries with `records` records each, record
// k holding x32 = 100 + k and y32 = entry number.
struct Db {
    std::vector<uint8_t> bytes;
    template <typename T>
    void Put(T v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    Db(uint32_t version, uint32_t codes, uint8_t sections) {
        Put(version);
        Put(codes);
        Put(sections);
    }
    Db& Section(uint32_t patternType, uint8_t entries, uint16_t records) {
        Put(patternType);
        Put(entries);
        for (uint8_t e = 0; e < entries; ++e) {
            Put(records);
            for (uint16_t k = 0; k < records; ++k) {
                Put(static_cast<uint16_t>(100 + k));
                Put(static_cast<uint16_t>(e));
                Put(uint16_t{0});
            }
        }
        return *this;
    }
};

const uint32_t kCodes = kProbingCodeBooks[0][3] | uint32_t{kProbingCodeBooks[1][7]} << 10;

TEST(SpotDatabase, LoadsSectionsAndFindsSpotsByColumnAndRow) {
    Db db(2, kCodes, 2);
    db.Section(1, 3, 240).Section(3, 3, 240);  // f = 2: at least 107 * 2 + 20 records
    SpotDatabase spots;
    ASSERT_TRUE(spots.Load(db.bytes));
    EXPECT_EQ(spots.ReferenceCount(), 3u);
    EXPECT_EQ(spots.RecordsPerSpot(), 2u);
    EXPECT_EQ(spots.ExpectedWord(0), 3);
    EXPECT_EQ(spots.ExpectedWord(1), 7);
    EXPECT_TRUE(spots.HasSpots(3, 2));
    EXPECT_FALSE(spots.HasSpots(0, 0));
    EXPECT_FALSE(spots.HasSpots(1, 3));
    const auto last = spots.Spot(1, 2, 1, 107);  // record 1 + 2 * 107
    ASSERT_TRUE(last);
    EXPECT_EQ(last->x32, 100 + 215);
    EXPECT_EQ(last->y32, 2);
    EXPECT_FALSE(spots.Spot(1, 2, 20, 0));
}

TEST(SpotDatabase, RefusesMalformedDatabasesWhole) {
    struct Case {
        const char* story;
        Db db;
    };
    auto bad = [](uint32_t version, uint32_t codes, uint8_t sections) {
        return Db(version, codes, sections);
    };
    std::vector<Case> cases;
    cases.push_back({"version 0", bad(0, kCodes, 1).Section(0, 1, 127)});
    cases.push_back({"version 3", bad(3, kCodes, 1).Section(0, 1, 127)});
    cases.push_back({"five sections", bad(1, kCodes, 5)});
    cases.push_back({"pattern type 4", bad(1, kCodes, 1).Section(4, 1, 108)});
    cases.push_back({"28 references", bad(1, kCodes, 1).Section(0, 28, 20)});
    cases.push_back(
        {"f = 1 from 108 records, too few for it", bad(1, kCodes, 1).Section(0, 1, 108)});
    cases.push_back(
        {"entry counts differ", bad(1, kCodes, 2).Section(0, 2, 127).Section(1, 3, 127)});
    cases.push_back({"code 0 not in book 0",
                     bad(1, 0x3FF | (kProbingCodeBooks[1][0] << 10), 1).Section(0, 1, 127)});
    // f = 2 from the first entry; a later one of 233 records ends before spot 107 of column 19.
    Db shortEntry(1, kCodes, 2);
    shortEntry.Section(0, 1, 240).Section(1, 1, 233);
    cases.push_back({"entry shorter than its spots", shortEntry});
    Db truncated(1, kCodes, 1);
    truncated.Section(0, 1, 127);
    truncated.bytes.pop_back();
    cases.push_back({"entry past the end", truncated});
    cases.push_back({"header cut", Db{1, kCodes, 0}});
    cases.back().db.bytes.resize(8);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        SpotDatabase spots;
        ASSERT_TRUE(spots.Load(Db(1, kCodes, 1).Section(0, 1, 127).bytes));
        EXPECT_FALSE(spots.Load(c.db.bytes));
        EXPECT_FALSE(spots.valid());
        EXPECT_EQ(spots.ReferenceCount(), 0u);
        EXPECT_FALSE(spots.Spot(0, 0, 0, 0));
    }
}

}  // namespace
