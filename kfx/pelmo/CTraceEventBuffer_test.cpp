// The owner of the kit's trace-capture buffers: its reset pauses the capture and turns user
// strings off, and returns its mutex once; its end does the same and clears the pointer that held
// it.

#include "kfx/pelmo/CTraceEventBuffer.h"

#include <cstdint>
#include <cstring>
#include <span>

#include "kfx/core/CRTOSObjectPool.h"
#include "kit/kernel/tracekit.h"
#include "tests/pelmo_fixture/PelmoTest.h"

namespace {

uint32_t words[2048];

// The user-string records in the capture.
int UserStrings() {
    int n = 0;
    for (uint32_t w : words)
        n += (w & 0xFF) == 0x05 && ((w >> 16) & 0xFF) == 4;
    return n;
}
void AddString() {
    PLX_tracekit_trace_buffer_add_user_string("mark", 4);
}

PELMO_TEST(TraceEventBuffer, ResetPausesTheCaptureTurnsUserStringsOffAndEndClearsItsHolder) {
    std::memset(words, 0, sizeof(words));
    PLX_tracekit_trace_buffer_install(std::span<uint32_t>(words), nullptr);
    PLX_tracekit_trace_buffer_enable(PLX_TRACE_USER_STRINGS, true);
    AddString();
    ASSERT_EQ(UserStrings(), 1);

    const size_t freeLocks = CResourcePool::instance->Available();
    CTraceEventBuffer* holder = nullptr;
    holder = new CTraceEventBuffer(&holder);
    EXPECT_EQ(CTraceEventBuffer::instance, &holder);
    EXPECT_NE(holder->Mutex(), 0);
    EXPECT_EQ(CResourcePool::instance->Available(), freeLocks - 1);

    // A reset before the end returns the mutex once, and the end does not again.
    holder->Reset();
    EXPECT_EQ(CResourcePool::instance->Available(), freeLocks);
    AddString();
    EXPECT_EQ(UserStrings(), 1) << "a reset capture takes no string";
    delete holder;
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(CTraceEventBuffer::instance, nullptr);
    EXPECT_EQ(CResourcePool::instance->Available(), freeLocks);

    // Both switches were thrown: strings turned on again still wait for the pause to end.
    PLX_tracekit_trace_buffer_enable(PLX_TRACE_USER_STRINGS, true);
    AddString();
    EXPECT_EQ(UserStrings(), 1);
    PLX_tracekit_trace_buffer_pause(false);
    AddString();
    EXPECT_EQ(UserStrings(), 2);
    PLX_tracekit_trace_buffer_install({}, nullptr);
}

}  // namespace
