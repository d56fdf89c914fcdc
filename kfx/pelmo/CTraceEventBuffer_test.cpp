// The owner of the kit's trace-capture buffers: its reset pauses the capture and turns user
// strings off, and returns its mutex once; its end does the same and clears the pointer that held
// it.

#include "kfx/pelmo/CTraceEventBuffer.h"

#include <cstdint>
#include <cstring>
#include <span>

#include "kfx/channels/CChannelManager.h"
#include "kfx/channels/channel_table.h"
#include "kfx/channels/iop.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/os/heap.h"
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

// The host's end of the shared-memory channel: it hands every request back and keeps the
// addresses given back to it.
sChannel* hostChannel = nullptr;
void* freed[4];
int freedCount = 0;
uint32_t lockState = 0;
void* Calloc(size_t count, size_t size) {
    return _kfxCalloc(count, size);
}
void Answer(void*) {
    void* address;
    uint32_t length, flags;
    while (IOProcessorChannelReceive(hostChannel, &address, &length, &flags) == 0) {
        if (address && freedCount < 4)
            freed[freedCount++] = address;
        IOProcessorChannelSend(hostChannel, address, length, 0);
    }
}

// Its end gives each buffer it holds back to the host, once, and none that it does not hold.
PELMO_TEST(TraceEventBuffer, EndGivesItsBuffersBackToTheHost) {
    IOProcessorInit(&Calloc, &_kfxFree, &ChannelInterruptLock, &ChannelInterruptUnlock, &lockState,
                    nullptr, nullptr);
    auto* ring = static_cast<kfxIOPMessageEntry*>(_kfxCalloc(8, sizeof(kfxIOPMessageEntry)));
    const CFakeChannel::chDescriptor firmwareSide{"SHAREDMALLOC", kChannelTargetToHost, ring, 8};
    const CFakeChannel::chDescriptor hostSide{"SHAREDMALLOC", kChannelHostToTarget, ring, 8};
    auto* firmware = new CFakeChannel("firmware", nullptr, 30, &firmwareSide, 1);
    auto* host = new CFakeChannel("host", nullptr, 30, &hostSide, 1);
    host->Activate(&CFakeChannel::DoorBellRing, firmware);
    firmware->Activate(&CFakeChannel::DoorBellRing, host);
    hostChannel = host->RegisterByIndex(0, &Answer, nullptr);
    ASSERT_NE(hostChannel, nullptr);
    auto* shared = new CSharedMemory("SharedMemoryManager", nullptr, firmware, 0, 0);

    // Blocks of the framework heap, whose addresses are 32 bits wide like shared memory's.
    void* first = _kfxMalloc(64);
    void* third = _kfxMalloc(64);
    CTraceEventBuffer* holder = nullptr;
    holder = new CTraceEventBuffer(&holder, first, nullptr, third);
    delete holder;
    ASSERT_EQ(freedCount, 2);
    EXPECT_EQ(freed[0], first);
    EXPECT_EQ(freed[1], third);
    _kfxFree(first);
    _kfxFree(third);

    delete shared;
    host->Unregister(hostChannel);
    delete firmware;
    delete host;
    _kfxFree(ring);
    PLX_tracekit_trace_buffer_pause(false);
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
