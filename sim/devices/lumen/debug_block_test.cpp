/*
 * Walks one block through locked, unlocked and locked again, checking at each stage what is
 * accepted, what is refused and what the write log holds.
 */
#include <gtest/gtest.h>

#include "sim/core/failure.h"
#include "sim/devices/lumen/debug_block.h"

namespace sim::lumen {
namespace {

using W = DebugBlock::sWrite;

TEST(DebugBlockTest, TheTriggersTakeWritesOnlyOnceTheKeyHasUnlockedTheBlock) {
    DebugBlock block;
    // Bit 0 says that a lock exists and bit 1 that it is closed, hence 3 now and 1 after the key.
    EXPECT_EQ(block.Read(DebugBlock::kLockStatus), 3u) << "locked at reset";
    EXPECT_THROW(block.Write(DebugBlock::kTrigger0, 1), Failure);
    block.Write(DebugBlock::kLockAccess, DebugBlock::kUnlockKey);
    EXPECT_EQ(block.Read(DebugBlock::kLockStatus), 1u);
    block.Write(DebugBlock::kTrigger0, 1);
    block.Write(DebugBlock::kTrigger1, 1);
    block.WriteSystemRegister(DebugBlock::kHaltRequest, 15);
    EXPECT_EQ(block.Read(DebugBlock::kTrigger1), 1u);
    EXPECT_EQ(block.ReadSystemRegister(DebugBlock::kHaltRequest), 15u);
    // The refused first trigger write is absent from the log, while the key write itself is in it.
    EXPECT_EQ(block.writes(), (std::vector<W>{{false, DebugBlock::kLockAccess, 0xC5ACCE55},
                                              {false, DebugBlock::kTrigger0, 1},
                                              {false, DebugBlock::kTrigger1, 1},
                                              {true, DebugBlock::kHaltRequest, 15}}));
    // Any other value locks it again.
    block.Write(DebugBlock::kLockAccess, 0);
    EXPECT_TRUE(block.locked());
    EXPECT_THROW(block.Write(DebugBlock::kTrigger1, 1), Failure);
    // An unknown offset is refused whatever the lock state.
    EXPECT_THROW(block.Write(0x010, 1), Failure) << "no such register";
}

}  // namespace
}  // namespace sim::lumen
