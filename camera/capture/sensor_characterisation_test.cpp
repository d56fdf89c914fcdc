/*
 * Checks the fallback to row 0 and the bounds of both tables. Each test fills a table with a few
 * distinct values, reads them back through the getters, then makes a call just past the end and
 * looks for unchanged contents.
 */
#include "camera/capture/sensor_characterisation.h"

#include <gtest/gtest.h>

namespace {

TEST(SensorCharacterisation, EmptyEntriesComeFromRowZeroAndRowsBeyondAreRefused) {
    CSensorCharacterisation table;
    ASSERT_EQ(table.NoiseModelSet(0, {{1.0f, 2.0f, 3.0f, 4.0f}}), 0);
    ASSERT_EQ(table.IsoSet(0, 50, 100), 0);
    // Mode 12 is the last row; its zeros at 0 and 2 are the gaps to be filled.
    ASSERT_EQ(table.NoiseModelSet(12, {{0.0f, 8.0f, 0.0f, 9.0f}}), 0);
    ASSERT_EQ(table.IsoSet(12, 0, 400), 0);

    const auto row = table.RowGet(12);
    EXPECT_EQ(row.noise.value[0], 1.0f);
    EXPECT_EQ(row.noise.value[1], 8.0f);
    EXPECT_EQ(row.noise.value[2], 3.0f);
    EXPECT_EQ(row.iso, 50u);
    EXPECT_EQ(row.isoBase, 400u);
    // Mode 5 was never set, so its whole row comes from row 0.
    EXPECT_EQ(table.RowGet(5).isoBase, 100u);

    // A row index past the table writes nothing.
    EXPECT_EQ(table.NoiseModelSet(13, {{7.0f, 7.0f, 7.0f, 7.0f}}), -1);
    EXPECT_EQ(table.IsoSet(255, 7, 7), -1);
    EXPECT_EQ(table.RowGet(13).isoBase, 100u);
    EXPECT_EQ(table.RowGet(13).noise.value[0], 1.0f);
}

TEST(CaptureFrameProperties, CountsBeyondTheTableAreRefused) {
    CCaptureFrameProperties properties;
    const uint8_t bytes[13] = {1, 2, 3};
    const uint16_t reflow[13] = {10, 20, 30};
    ASSERT_EQ(properties.Set(bytes, reflow, 3), 0);
    EXPECT_EQ(properties.Reflow(2), 30);
    // Without reflow values the frames get zeros.
    ASSERT_EQ(properties.Set(bytes, nullptr, 2), 0);
    EXPECT_EQ(properties.Reflow(0), 0);
    EXPECT_EQ(properties.Property(1), 2);

    // One more than the 12 frames held; the count of 2 from the call before must survive.
    EXPECT_EQ(properties.Set(bytes, reflow, 13), -1);
    EXPECT_EQ(properties.Count(), 2u);
}

}  // namespace
