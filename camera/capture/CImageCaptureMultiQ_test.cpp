/*
 * Checks the queue through its public calls: sets are fetched, numbered in their frame metadata
 * unit, queued, then peeked at, taken or flushed. The count of free units shows whether any got
 * lost, as it must be back at its starting figure once the sets are returned.
 */
#include "camera/capture/CImageCaptureMultiQ.h"

#include <gtest/gtest.h>

#include "kfx/testing/FrameworkTest.h"

namespace {

class UpdateQueueTest : public kfx::testing::FrameworkTest {};

// Queues `sets` sets, each with its frame metadata unit numbered by its place.
void QueueSets(CImageCaptureMultiQ& queue, int sets, bool phase = false) {
    for (int i = 0; i < sets; i++) {
        sUpdateSet set{};
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(queue.UpdateFetchFromPool(set, phase));
        set[UPDATE_UNIT_FRAME_META]->id = UPDATE_UNIT_FRAME_META;
        // Three sets carry 100, 101 and 102, so a wrong order shows in the number.
        set[UPDATE_UNIT_FRAME_META]->frameMeta.frameIndex = static_cast<uint16_t>(100 + i);
        ASSERT_TRUE(queue.UpdatePut(set));
    }
}

TEST_F(UpdateQueueTest, FetchMarksUnitsEmptyAndPhaseDecidesTheTriggerKind) {
    CImageCaptureAEMultiQ queue(kUpdateUnitKinds, kUpdateQueueDepth);
    ASSERT_TRUE(queue.Valid());
    EXPECT_EQ(queue.FreeUnits(), kUpdateUnitKinds * kUpdateQueueDepth);

    sUpdateSet early{}, late{};
    ASSERT_TRUE(queue.UpdateFetchFromPool(early, false));
    ASSERT_TRUE(queue.UpdateFetchFromPool(late, true));
    // The loop stops short of kind 8, whose id depends on the phase and is checked separately.
    for (size_t k = 0; k < UPDATE_UNIT_TRIGGER_INFO; k++)
        EXPECT_EQ(early[k]->id, UPDATE_UNIT_EMPTY);
    EXPECT_EQ(early[UPDATE_UNIT_TRIGGER_INFO]->id, UPDATE_UNIT_EMPTY);
    EXPECT_EQ(late[UPDATE_UNIT_TRIGGER_INFO]->id, UPDATE_UNIT_TRIGGER_INFO);
    EXPECT_EQ(late[UPDATE_UNIT_TRIGGER_INFO]->trigger.phase, 1);
    EXPECT_EQ(late[UPDATE_UNIT_TRIGGER_INFO]->trigger.repeat, 0);
    queue.UpdateReturn(early);
    queue.UpdateReturn(late);
    EXPECT_EQ(queue.FreeUnits(), kUpdateUnitKinds * kUpdateQueueDepth);
}

TEST_F(UpdateQueueTest, SetsLeaveInOrderAndFlushReturnsEveryUnit) {
    CImageCaptureAEMultiQ queue(kUpdateUnitKinds, kUpdateQueueDepth);
    QueueSets(queue, 3);
    EXPECT_EQ(queue.UpdateQueueSize(), 3u);

    sUpdateSet head{};
    // Peeking leaves the set in place, so the `UpdateGet` after it has to show 100 as well; 101
    // comes up only once that set is out.
    ASSERT_EQ(queue.UpdatePeek(head), 1);
    EXPECT_EQ(head[UPDATE_UNIT_FRAME_META]->frameMeta.frameIndex, 100);
    ASSERT_EQ(queue.UpdateGet(head), 1);
    EXPECT_EQ(head[UPDATE_UNIT_FRAME_META]->frameMeta.frameIndex, 100);
    queue.UpdateReturn(head);
    ASSERT_EQ(queue.UpdatePeek(head), 1);
    EXPECT_EQ(head[UPDATE_UNIT_FRAME_META]->frameMeta.frameIndex, 101);

    queue.UpdateFlush();
    EXPECT_EQ(queue.UpdateQueueSize(), 0u);
    EXPECT_EQ(queue.FreeUnits(), kUpdateUnitKinds * kUpdateQueueDepth);
    EXPECT_EQ(queue.UpdatePeek(head), 0);
    EXPECT_EQ(head[0], nullptr);
    EXPECT_EQ(queue.UpdateGet(head), 0);
}

TEST_F(UpdateQueueTest, FullQueueAndShortPoolAreRefusedWithoutLoss) {
    // Depth 2 gives 18 units and two sets use them all, so the pool runs short before `UpdatePut`
    // could meet a full queue.
    CImageCaptureAEMultiQ queue(kUpdateUnitKinds, 2);
    QueueSets(queue, 2);
    sUpdateSet extra{};
    // The pool of 2 sets is spent: nothing more can be taken.
    EXPECT_FALSE(queue.UpdateFetchFromPool(extra, false));
    queue.UpdateFlush();
    ASSERT_TRUE(queue.UpdateFetchFromPool(extra, false));
    EXPECT_TRUE(queue.UpdatePut(extra));
    EXPECT_EQ(queue.UpdateQueueSize(), 1u);
    queue.UpdateFlush();
}

TEST_F(UpdateQueueTest, InsertFillsTheSetAtItsPositionAndKeepsTheOrder) {
    CImageCaptureAEMultiQ queue(kUpdateUnitKinds, kUpdateQueueDepth);
    QueueSets(queue, 3);

    const sUpdateExposureTimes times{5000, 1250};
    const uint8_t splitPD = 1, phase = 1;
    // Position 2 is the last of three sets; position 3, tried below, is the first one past the
    // end.
    EXPECT_EQ(queue.UpdateUnitInsert(&times, &splitPD, &phase, 2, UPDATE_UNIT_EXPOSURE), 1);
    const uint16_t index = 77;
    // A frame index is read through the first pointer alone, so the other two can be null.
    EXPECT_EQ(queue.UpdateUnitInsert(&index, nullptr, nullptr, 0, UPDATE_UNIT_FRAME_META), 1);
    // Outside the queue: nothing changes.
    EXPECT_EQ(queue.UpdateUnitInsert(&times, &splitPD, &phase, 3, UPDATE_UNIT_EXPOSURE), 0);
    EXPECT_EQ(queue.UpdateUnitInsert(&times, &splitPD, &phase, -1, UPDATE_UNIT_EXPOSURE), 0);

    // Only the head's 100 became 77; 101 and 102 in their old places show that turning the queue
    // kept the order.
    const uint16_t expectedIndex[3] = {77, 101, 102};
    for (int i = 0; i < 3; i++) {
        sUpdateSet set{};
        ASSERT_EQ(queue.UpdateGet(set), 1);
        EXPECT_EQ(set[UPDATE_UNIT_FRAME_META]->frameMeta.frameIndex, expectedIndex[i]);
        if (i == 2) {
            EXPECT_EQ(set[UPDATE_UNIT_EXPOSURE]->id, UPDATE_UNIT_EXPOSURE);
            EXPECT_EQ(set[UPDATE_UNIT_EXPOSURE]->exposure.time, 5000u);
            EXPECT_EQ(set[UPDATE_UNIT_EXPOSURE]->exposure.secondTime, 1250u);
            EXPECT_EQ(set[UPDATE_UNIT_EXPOSURE]->exposure.splitPD, 1);
            // The exposure insert also filled the trigger unit of the same set, although these
            // sets were queued with phase 0.
            EXPECT_EQ(set[UPDATE_UNIT_TRIGGER_INFO]->id, UPDATE_UNIT_TRIGGER_INFO);
            EXPECT_EQ(set[UPDATE_UNIT_TRIGGER_INFO]->trigger.phase, 1);
        } else {
            EXPECT_EQ(set[UPDATE_UNIT_EXPOSURE]->id, UPDATE_UNIT_EMPTY);
            EXPECT_EQ(set[UPDATE_UNIT_TRIGGER_INFO]->id, UPDATE_UNIT_EMPTY);
        }
        queue.UpdateReturn(set);
    }
}

}  // namespace
