// The record ring against the camera framework's own ring buffer, each writing what the other
// reads, through many wraps of the ring.

#include "sensorhub/framework/endpoints/iop_ringbuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kfx/channels/CIOPRingBuffer.h"
#include "kfx/os/heap.h"

namespace {

void none(void*, uint32_t, uint32_t) {}
void notify(void*, uint32_t, uint32_t, uint32_t) {}
[[noreturn]] void assertion(void*, const char* source, uint32_t line) {
    ADD_FAILURE() << source << ":" << line;
    std::abort();
}
const iop_ringbuffer_ops kOps{none, none, notify, nullptr, assertion};

void Heap() {
    static std::vector<uint8_t> region(1 << 20);
    static bool ready = (_kfxHeapInit(region.data(), region.size()), true);
    (void)ready;
}

// Record i: `length(i)` bytes of a pattern that names it.
uint32_t length(uint32_t i) {
    return 1 + (i * 37) % 300;
}
std::vector<uint8_t> record(uint32_t i) {
    std::vector<uint8_t> bytes(length(i));
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<uint8_t>(i * 7 + k);
    return bytes;
}

TEST(IopRing, TheFrameworkReadsWhatVigilWrites) {
    Heap();
    std::vector<uint8_t> area(192 + 4096);
    iop_ringbuffer ring;
    iop_ringbuffer_init(&ring, nullptr, area.data(), static_cast<uint32_t>(area.size()), &kOps,
                        true, kIopVersion7, nullptr);
    auto* reader = new CIOPRingBuffer("r", nullptr, area.data(), area.size(), true, -1, 0, 0, 0,
                                      false, nullptr);
    reader->DbgLevelSet(0);
    uint32_t written = 0, read = 0;
    std::vector<uint8_t> buffer(1024);
    while (read < 2000) {
        // Fill as far as it goes, then take a few: the indices wrap at every size.
        while (written < 2000) {
            const auto bytes = record(written);
            const SNXIovec piece{bytes.data(), bytes.size()};
            if (!iop_ringbuffer_write(&ring, &piece, 1, written, 0, 0))
                break;
            ++written;
        }
        for (int k = 0; k < 3 && read < written; ++k) {
            size_t n = buffer.size();
            uint64_t a = 0, b = 0;
            ASSERT_EQ(reader->ReadMessage(buffer.data(), n, false, &a, &b, nullptr), 0) << read;
            ASSERT_EQ(n, length(read));
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), record(read));
            EXPECT_EQ(b, read);
            ++read;
        }
    }
    delete reader;
}

TEST(IopRing, VigilReadsWhatTheFrameworkWrites) {
    Heap();
    std::vector<uint8_t> area(192 + 4096);
    auto* writer = new CIOPRingBuffer("w", nullptr, area.data(), area.size(), false, -1, 0, 0, 0,
                                      true, nullptr);
    writer->DbgLevelSet(0);
    iop_ringbuffer ring;
    iop_ringbuffer_init(&ring, nullptr, area.data(), static_cast<uint32_t>(area.size()), &kOps,
                        false, kIopVersion7, nullptr);
    uint32_t written = 0, read = 0;
    while (read < 2000) {
        while (written < 2000) {
            const auto bytes = record(written);
            if (writer->WriteMessage(bytes.data(), bytes.size(), written, 0x204C4756) != 0)
                break;
            ++written;
        }
        for (int k = 0; k < 3 && read < written; ++k) {
            const uint8_t* payload = nullptr;
            uint32_t n = 0, word1 = 0, word2 = 0, tag = 0;
            ASSERT_EQ(iop_ringbuffer_read(&ring, &payload, &n, &word1, &word2, &tag), 1) << read;
            ASSERT_EQ(n, length(read));
            EXPECT_EQ(std::vector<uint8_t>(payload, payload + n), record(read));
            EXPECT_EQ(word1, read);
            iop_ringbuffer_consume(&ring);
            ++read;
        }
    }
    delete writer;
}

[[noreturn]] void stop(void*, const char* source, uint32_t line) {
    std::fprintf(stderr, "stopped at %s:%u\n", source, line);
    std::abort();
}
const iop_ringbuffer_ops kStopping{none, none, notify, nullptr, stop};

// What the peer leaves in the shared area cannot send either side outside it: a capacity larger
// than the area, or a record length that would wrap the record's size, stops at the check.
TEST(IopRingDeathTest, PeerValuesOutsideTheAreaStop) {
    std::vector<uint8_t> area(192 + 1024);
    iop_ringbuffer ring;
    iop_ringbuffer_init(&ring, nullptr, area.data(), static_cast<uint32_t>(area.size()), &kStopping,
                        true, kIopVersion7, nullptr);
    const uint8_t byte = 1;
    const SNXIovec piece{&byte, 1};
    ASSERT_EQ(iop_ringbuffer_write(&ring, &piece, 1, 0, 0, 0), 1);
    // Version 7: the length is the second word of the record's header.
    const uint32_t huge = 0xFFFFFFF8;
    std::memcpy(area.data() + 192 + 4, &huge, 4);
    EXPECT_DEATH(iop_ringbuffer_read(&ring, nullptr, nullptr, nullptr, nullptr, nullptr),
                 "iop_ringbuffer.h:779");
    const uint32_t wide = 4096;
    std::memcpy(area.data(), &wide, 4);
    EXPECT_DEATH(iop_ringbuffer_read(&ring, nullptr, nullptr, nullptr, nullptr, nullptr),
                 "iop_ringbuffer.h:747");
    EXPECT_DEATH(iop_ringbuffer_write(&ring, &piece, 1, 0, 0, 0), "iop_ringbuffer.h:566");
}

}  // namespace
