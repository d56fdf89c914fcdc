// The motion log's ring: records, the tail filler at the wrap, the level filter and the overflow
// mark. Its packets are seen from the host (tests/sensorhub/motion_test.cpp).

#include <gtest/gtest.h>

#include <vector>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/motion/QVLog.h"
#include "sensorhub/motion/QVUtilities.h"

namespace {

void reset(QVLog& log) {
    log.writePosition = log.flushPosition = log.packetSequence = 0;
    log.overflow = log.skip = 0;
    log.level = 1;
    log.words.fill(0xFFFFFFFF);
}

uint32_t record(QVLog& log, uint32_t n, const char* format, int level = 1) {
    uint32_t* w = log.reserve(n, level);
    for (uint32_t i = 0; i < n; ++i)
        w[i] = 100 + i;
    log.commit(format);
    return static_cast<uint32_t>(w - log.words.data());
}

TEST(QVLog, RecordsEndInTheirHeaderWord) {
    reset(gQVLog);
    const char* format = QV_FMT("x=%u y=%f");
    QV_log(format, 7u, 1.5f);
    EXPECT_EQ(gQVLog.writePosition, 3u);
    EXPECT_EQ(gQVLog.words[0], 7u);
    EXPECT_EQ(gQVLog.words[1], 0x3FC00000u);
    EXPECT_EQ(gQVLog.words[2], 2u << 24 | QV_format_id(format));
    // A 64-bit argument takes two words, low first.
    QV_log(QV_FMT("%llu"), uint64_t{0x1122334455667788});
    EXPECT_EQ(gQVLog.words[3], 0x55667788u);
    EXPECT_EQ(gQVLog.words[4], 0x11223344u);
    EXPECT_EQ(gQVLog.words[5] >> 24, 2u);
    EXPECT_NE(QV_format_id(format), QV_log_filler());
}

TEST(QVLog, ARecordReachingTheEndWrapsBehindFillers) {
    QVLog log;
    const char* format = QV_FMT("wrap");
    log.writePosition = log.flushPosition = 500;
    // 500 + 11 + 1 = 512: it would end exactly at the ring's end.
    const uint32_t at = record(log, 11, format);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(log.writePosition, 12u);
    for (uint32_t i = 500; i < 512; ++i)
        EXPECT_EQ(log.words[i], QV_log_filler()) << i;
    EXPECT_EQ(log.overflow, 0);  // The drain had caught up with 500.
    // With the flush position at 0 the wrap overtakes undrained words.
    QVLog fresh;
    fresh.writePosition = 505;
    record(fresh, 8, format);
    EXPECT_EQ(fresh.overflow, 1);
    EXPECT_EQ(fresh.flushPosition, 0u);  // The drain reads what follows the wrap.
}

TEST(QVLog, ARecordAboveTheLevelLeavesTheRingAlone) {
    QVLog log;
    log.level = 2;
    int signals = 0;
    RunLoopEvent hook;
    hook.init([](void*) -> uint32_t { return 0; }, &signals);
    log.flushHook = &hook;
    record(log, 2, QV_FMT("diagnostic"), 3);
    EXPECT_EQ(log.writePosition, 0u);
    EXPECT_EQ(log.words[0], 0xFFFFFFFFu);
    EXPECT_FALSE(hook.pending());
    record(log, 2, QV_FMT("kept"), 2);
    EXPECT_EQ(log.writePosition, 3u);
    EXPECT_TRUE(hook.pending());
}

}  // namespace
