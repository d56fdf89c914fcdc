// The structured log's coalescing buffer on the native core: how batches of records land in its
// slots, which records are kept and streamed, and when a write is refused.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/devices/binlog.h"
#include "kit/devices/crc.h"
#include "kit/devices/timebase.h"
#include "kit/devices/vm.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/scheduler.h"
#include "kit/kernel/semaphore.h"
#include "kit/kernel/thread.h"
#include "tests/kit/rig.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One record: the seven header bytes, then `payload` bytes counting up from `level`.
Bytes record(uint32_t level, uint32_t payload) {
    const uint64_t header = plx_binlog_header::make(level, 0x123, payload);
    Bytes bytes(PLX_BINLOG_HEADER + payload);
    std::memcpy(bytes.data(), &header, PLX_BINLOG_HEADER);
    for (uint32_t i = 0; i < payload; ++i)
        bytes[PLX_BINLOG_HEADER + i] = static_cast<uint8_t>(level + i);
    return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes entry(uint8_t a, uint8_t b, uint32_t count, const Bytes& records) {
    Bytes out = {a, b, 0, 0, 0, 0};
    std::memcpy(out.data() + 2, &count, 4);
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

// What the stream device took, in order.
Bytes streamed;
PLX_status stream_control(PLX_dev*, uint32_t, PLX_dev_argument, PLX_dev_argument) {
    return PLX_OK;
}
PLX_status stream_transfer(PLX_dev*, uint32_t direction, void* buffer, size_t* size) {
    EXPECT_EQ(direction, 0x8000u | PLX_XFER_MEM_TO_DEV);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    streamed.insert(streamed.end(), bytes, bytes + *size);
    return PLX_OK;
}
const PLX_dev_method_table stream_methods = {.control = stream_control,
                                             .transfer = stream_transfer};
PLX_dev stream_device = {.methods = &stream_methods};

// Two slots of 64 bytes, at the top of the memory that the host reads.
constexpr uint64_t kBufferBase = kit_testing::kHostRamBase + kit_testing::kHostRamSize - 0x1000;
PLX_coalescing_buffer buffer;
Bytes slot_contents(uint32_t i) {
    const uint8_t* base = PLX_vm_pointer<uint8_t>(buffer.slots[i].base);
    return Bytes(base, base + buffer.slots[i].used);
}
std::vector<PLX_status> statuses;

void set_up() {
    buffer.base = kBufferBase;
    buffer.size = 128;
    buffer.slot_count = 2;
    ASSERT_EQ(PLX_lock_init(&buffer.writer), PLX_OK);
    ASSERT_EQ(PLX_lock_init(&buffer.suspension), PLX_OK);
    ASSERT_EQ(PLX_semaphore_init(&buffer.slot_ready), PLX_OK);
    ASSERT_EQ(PLX_semaphore_init(&buffer.slot_freed), PLX_OK);
    ASSERT_EQ(PLX_semaphore_init(&buffer.resumed), PLX_OK);
    ASSERT_EQ(plx_binlog_init_slots(&buffer), PLX_OK);
    ASSERT_EQ(buffer.slots[1].base, buffer.base + 64);
    ASSERT_EQ(buffer.slots[1].capacity, 64u);
}

PLX_status write(const Bytes& one, const Bytes& two = {}) {
    return plx_coalescing_buffer_write(&buffer, 2, 1, one.size(), one.data(), two.size(),
                                       two.data());
}

// Held slots: records below the store level are left out, in order; a slot that cannot take the
// next batch is marked ready and the next one used; with the next one ready as well, a suspended
// buffer refuses the write rather than wait.
TEST(CoalescingBuffer, HeldSlotsKeepTheirRecordsUntilReleased) {
    const auto body = [] {
        set_up();
        statuses.push_back(write(record(4, 1)));  // Neither a stream nor held slots: no output.
        buffer.hold = 1;
        buffer.store_minimum = 3;
        statuses.push_back(write(join({record(4, 5), record(2, 3)}), record(5, 1)));
        statuses.push_back(write(record(2, 9)));  // Nothing kept: the slot is unchanged.
        EXPECT_EQ(slot_contents(0), entry(2, 1, 2, join({record(4, 5), record(5, 1)})));
        EXPECT_EQ(PLX_semaphore_try(&buffer.slot_ready), PLX_BUSY);
        statuses.push_back(write(record(6, 33)));  // 26 + 46 bytes: on to slot 1.
        EXPECT_TRUE(buffer.slots[0].ready);
        EXPECT_EQ(buffer.current, 1u);
        EXPECT_EQ(PLX_semaphore_try(&buffer.slot_ready), PLX_OK);
        EXPECT_EQ(slot_contents(1), entry(2, 1, 1, record(6, 33)));
        PLX_coalescing_buffer_set_suspended(&buffer, true);
        statuses.push_back(write(record(6, 33)));
        EXPECT_TRUE(buffer.slots[1].ready);
        EXPECT_EQ(buffer.slots[0].used, 26u);  // The ready slot was not touched.
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(statuses, (std::vector<PLX_status>{2, PLX_OK, PLX_OK, PLX_OK, PLX_FULL}));
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

// The framed stream: a chunk header and each record at or above the stream level, each with the
// CRC-32 of its bytes; every period-th write is preceded by the metadata and the identifier
// list. Without held slots the oldest slot is reused rather than waited for.
TEST(CoalescingBuffer, StreamedChunksAndReusedSlots) {
    const auto body = [] {
        set_up();
        buffer.stream = &stream_device;
        buffer.mode = PLX_COALESCING_STREAM;
        buffer.stream_minimum = 3;
        buffer.store_minimum = 4;
        static const uint8_t metadata[] = {0xAB, 0xCD};
        buffer.metadata = metadata;
        buffer.metadata_length = sizeof metadata;
        buffer.metadata_period = 1;
        statuses.push_back(write(join({record(3, 2), record(2, 2)}), record(4, 2)));
        EXPECT_EQ(slot_contents(0), entry(2, 1, 1, record(4, 2)));
        const auto crc = [](const Bytes& bytes) {
            Bytes out(4);
            const uint32_t value =
                plx_crc32({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
            std::memcpy(out.data(), &value, 4);
            return out;
        };
        const Bytes header = entry(2, 1, 2, {});
        EXPECT_EQ(streamed, join({header, crc(header), record(3, 2), crc(record(3, 2)),
                                  record(4, 2), crc(record(4, 2))}));
        // The second write has reached the period: two metadata chunks come first.
        streamed.clear();
        statuses.push_back(write(record(5, 40)));  // 9 + 53 bytes do not fit: slot 1.
        const Bytes one = entry(2, 1, 1, {});
        ASSERT_EQ(streamed.size(), (10 + 13) + (10 + 12) + (10 + 51u));
        size_t at = 0;
        for (const Bytes& payload : {Bytes{0xAB, 0xCD}, Bytes{0}}) {
            EXPECT_EQ(Bytes(streamed.begin() + at, streamed.begin() + at + 10),
                      join({one, crc(one)}));
            at += 10;
            uint64_t h = 0;
            std::memcpy(&h, &streamed[at], PLX_BINLOG_HEADER);
            EXPECT_EQ(plx_binlog_header::level(h), 1u);
            ASSERT_EQ(plx_binlog_header::payload(h), payload.size());
            const Bytes r(streamed.begin() + at, streamed.begin() + at + 7 + payload.size());
            EXPECT_EQ(Bytes(r.begin() + 7, r.end()), payload);
            at += r.size();
            EXPECT_EQ(Bytes(streamed.begin() + at, streamed.begin() + at + 4), crc(r));
            at += 4;
        }
        EXPECT_EQ(Bytes(streamed.begin() + at, streamed.end()),
                  join({one, crc(one), record(5, 40), crc(record(5, 40))}));
        EXPECT_EQ(buffer.current, 1u);
        EXPECT_FALSE(buffer.slots[0].ready);
        // Slot 0 again: what it held is overwritten.
        statuses.push_back(write(record(5, 40)));
        EXPECT_EQ(buffer.current, 0u);
        EXPECT_EQ(slot_contents(0), entry(2, 1, 1, record(5, 40)));
        EXPECT_EQ(PLX_semaphore_try(&buffer.slot_ready), PLX_BUSY);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(statuses, (std::vector<PLX_status>{PLX_OK, PLX_OK, PLX_OK}));
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

// In the mode where every write completes its slot, each write hands its slot over; a write that
// finds every slot handed over is refused while the buffer is suspended, and waits otherwise.
TEST(CoalescingBuffer, EachWriteCompletesItsSlot) {
    const auto body = [] {
        set_up();
        buffer.hold = 1;
        buffer.mode = PLX_COALESCING_EACH_WRITE;
        buffer.stream_minimum = 3;
        buffer.store_minimum = 7;  // Not the level this mode keeps by.
        statuses.push_back(write(join({record(3, 1), record(2, 1)})));
        statuses.push_back(write(record(4, 1)));
        EXPECT_EQ(slot_contents(0), entry(2, 1, 1, record(3, 1)));
        EXPECT_EQ(slot_contents(1), entry(2, 1, 1, record(4, 1)));
        EXPECT_TRUE(buffer.slots[0].ready && buffer.slots[1].ready);
        PLX_coalescing_buffer_set_suspended(&buffer, true);
        statuses.push_back(write(record(4, 1)));
        // Resumed, a writer waits until the flush has taken the oldest slot.
        PLX_coalescing_buffer_set_suspended(&buffer, false);
        PLX_thread_create(
            "flush",
            [](void*) {
                PLX_scheduler_pause(2000);
                buffer.slots[0].used = 0;
                buffer.slots[0].ready = 0;
                PLX_semaphore_signal(&buffer.slot_freed);
            },
            nullptr, 4096, 10);
        const uint64_t before = PLX_timebase_get_time();
        statuses.push_back(write(record(5, 2)));
        EXPECT_GE(PLX_timebase_get_time() - before, 2000u);
        EXPECT_EQ(slot_contents(0), entry(2, 1, 1, record(5, 2)));
        EXPECT_EQ(buffer.current, 1u);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(statuses, (std::vector<PLX_status>{PLX_OK, PLX_OK, PLX_FULL, PLX_OK}));
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

// A batch that no slot could hold stops the firmware.
TEST(CoalescingBuffer, ABatchLargerThanASlotStopsTheFirmware) {
    const auto body = [] {
        set_up();
        buffer.hold = 1;
        write(record(4, 52));  // 59 + 6 bytes.
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        rig.RunUntil([&] { return rig.core->stopped(); }, sim::Seconds(1));
        rig.host->Poll();
        ASSERT_TRUE(rig.host->crashLog());
        EXPECT_EQ(rig.host->crashLog()->message,
                  "Trying to log entries bigger than a coalescing buffer (size=65, avail=64)");
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace
