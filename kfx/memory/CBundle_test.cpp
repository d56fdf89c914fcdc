#include "kfx/memory/CBundle.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Bundle, BlockIsRoundedToALineAndTextNeedsRoomForItsTerminator) {
    EXPECT_EQ(CBundle::BlockSize(2, 3, 1000), 1664u);
    char buffer[10];
    CFile full(buffer, 10);
    EXPECT_EQ(full.Print("%s", "0123456789"), 0);
    EXPECT_EQ(full.cursor(), buffer);
    CFile room(buffer, 10);
    EXPECT_EQ(room.Print("%d-%d", 12, 34), 5);
    EXPECT_EQ(room.Print("%s", "abcd"), 4);
    EXPECT_EQ(room.room(), 1);
    EXPECT_STREQ(buffer, "12-34abcd");
}
