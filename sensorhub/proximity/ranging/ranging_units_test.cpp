// The ranging code's arithmetic and queues on their own: clock conversion, hex dumps, the
// service handle's fragments and transport messages, the scheduler's tasks.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorhub/proximity/ranging/BluetoothLink.h"
#include "sensorhub/proximity/ranging/MistralJob.h"
#include "sensorhub/proximity/ranging/RangingLog.h"
#include "sensorhub/proximity/ranging/RangingStatus.h"
#include "sensorhub/proximity/ranging/Scheduler.h"
#include "sensorhub/proximity/ranging/ServiceHandle.h"
#include "sensorhub/proximity/ranging/TimeConverter.h"
#include "sensorhub/proximity/ranging/test_clock.h"

namespace {

// The two samples lie 38400000 apart on one clock and 1000 on the other. 20200000 is halfway
// between them, so the result is 500 + 500 = 1000.
TEST(RangingTime, ConvertsBetweenTheTwoLatestSamplesOnly) {
    TestClock clock;
    VGLMistralTimeConverter rh("RH", {115200000, 3000000, 384000000, 10000000});
    uint64_t out = 0;
    rh.addTimeSyncEvent(1000000, 500);
    EXPECT_FALSE(rh.a_to_b_time(1000000, &out)) << "one sample is not enough";
    rh.addTimeSyncEvent(39400000, 1500);
    ASSERT_TRUE(rh.a_to_b_time(20200000, &out));
    EXPECT_EQ(out, 1000u);
    // Conversion reaches past the latest sample by exactly the first limit given to the
    // constructor, and one unit more is refused. The opposite direction has its own limit, the
    // second number.
    EXPECT_TRUE(rh.a_to_b_time(39400000 + 115200000, &out));
    EXPECT_FALSE(rh.a_to_b_time(39400000 + 115200001, &out));
    EXPECT_FALSE(rh.b_to_a_time(1500 + 3000001, &out));
    // A sample too far ahead empties the converter and stays alone.
    rh.addTimeSyncEvent(39400000 + 384000001, 2000);
    // The gap is one more than the third constructor number, 384000000. With a single sample left
    // there is no slope, so even a time that converted before now fails.
    EXPECT_EQ(rh.samples(), 1);
    EXPECT_FALSE(rh.a_to_b_time(39400000, &out));
    // The top four bits are masked off, leaving 3. 3 × 312.5 + 7 = 944.5, which rounds up to 945.
    EXPECT_EQ(BluetoothTimeUs(0xF0000003, 7), 945u)
        << "28 bits of 312.5 µs and the offset, rounded";
}

TEST(RangingLog, HexRunsArePairsWithSingleSpaces) {
    const uint8_t bytes[16] = {0x0A, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    // Sixteen bytes need 32 digits, 15 spaces and the terminator, exactly 48 characters.
    char line[48];
    // The returned length leaves out the terminator.
    EXPECT_EQ(RangingHexRun(bytes, 2, line), 5u);
    EXPECT_STREQ(line, "0a ff");
    // The count of 17 exceeds the array on purpose: it is cut to 16 before any byte is read, so
    // neither the input nor the line is overrun.
    EXPECT_EQ(RangingHexRun(bytes, 17, line), 47u) << "at most 16 bytes, no trailing space";
}

// A delegate that keeps what the handle passes on; the chip service is absent, so nothing is
// sent and the queue can be looked at.
struct Delegate final : MistralHandleDelegate {
    std::vector<RangingHostRecord> records;
    std::vector<std::pair<uint8_t, uint32_t>> messages;
    int drained = 0;
    void sendHostRecord(const RangingHostRecord& r) override { records.push_back(r); }
    // Only the kind and the length are kept, so tests that use this delegate check how a message
    // was classified and cut, not its bytes.
    void handleMistralMessage(uint8_t kind, const uint8_t*, uint32_t length) override {
        messages.push_back({kind, length});
    }
    void onCommandQueueDrained() override { ++drained; }
    // 0 stands for no record so far.
    uint32_t lastCode() const { return records.empty() ? 0 : records.back().code; }
};

// Each byte after the header holds its own offset, so a fragment cut at the wrong place fails a
// byte comparison. The size must be at least 4, because the header is copied over the first four
// bytes whatever the size.
std::vector<uint8_t> Command(uint32_t size, uint32_t header = 1u << 14 | 0x27) {
    std::vector<uint8_t> c(size);
    for (uint32_t i = 0; i < size; ++i)
        c[i] = static_cast<uint8_t>(i);
    std::memcpy(c.data(), &header, 4);
    return c;
}

TEST(RangingHandle, SplitsLongCommandsIntoFragmentsOfAtMost48Bytes) {
    TestClock clock;
    // Each fragment has a 4-byte header of its own and up to 44 bytes of the command's body. For
    // 93 bytes the body is 89 = 44 + 44 + 1, giving lengths 48, 48 and 5. Segment 0 marks the
    // first fragment, 1 a middle one and 2 the last; a command of 48 bytes stays whole.
    const struct {
        uint32_t size;
        std::vector<uint32_t> lengths;
        std::vector<uint32_t> segments;
    } kCases[] = {
        {48, {48}, {0}},
        {49, {48, 5}, {0, 2}},
        {92, {48, 48}, {0, 2}},
        {93, {48, 48, 5}, {0, 1, 2}},
    };
    for (const auto& c : kCases) {
        Delegate d;
        // A new handle for each case starts with an empty queue, so the count below belongs to
        // this command alone.
        VGLMistralServiceHandle handle(&d);
        handle.init(nullptr, nullptr);
        const auto command = Command(c.size);
        ASSERT_EQ(handle.sendMultipartCommand(command.data(), c.size), kSNXSuccess);
        ASSERT_EQ(handle.queued(), c.lengths.size()) << c.size;
        // Starts after the command's header, which is not repeated as body data. For 93 bytes the
        // fragments' bodies begin at 4, 48 and 92.
        uint32_t offset = 4;
        for (uint32_t i = 0; i < c.lengths.size(); ++i) {
            uint32_t length;
            const uint8_t* f = handle.queuedCommand(i, &length);
            EXPECT_EQ(length, c.lengths[i]) << c.size;
            const uint32_t h = SNX_read<uint32_t>(f);
            if (c.size > 48) {
                EXPECT_TRUE(h & chip_header::kMultipart);
                EXPECT_EQ(chip_header::segment(h), c.segments[i]) << c.size << " " << i;
                EXPECT_EQ(std::memcmp(f + 4, command.data() + offset, length - 4), 0);
                offset += length - 4;
            }
        }
    }
}

TEST(RangingHandle, QueueHolds43AndRefusesTheNext) {
    TestClock clock;
    Delegate d;
    VGLMistralServiceHandle handle(&d);
    handle.init(nullptr, nullptr);
    const auto c = Command(8);
    for (int i = 0; i < 43; ++i)
        ASSERT_EQ(handle.sendCommandFIFO(c.data(), 8), kSNXSuccess);
    EXPECT_EQ(handle.sendCommandFIFO(c.data(), 8), kRangingErrorQueueFull);
    // With no chip service, each send drops the head entry.
    handle.sendNextCommand();
    EXPECT_EQ(handle.queued(), 42u);
    // The freed place is usable at once: a refusal lasts only as long as the queue is full.
    EXPECT_EQ(handle.sendCommandFIFO(c.data(), 8), kSNXSuccess);
}

// The chip service's notifications and packets, as it delivers them to the handle.
void Deliver(VGLMistralServiceHandle& handle, uint16_t code, const std::vector<uint8_t>& data) {
    SNXSubPacketHeader header{};
    header.code = code;
    // The callback is static, so the handle travels as its integer context argument and must
    // outlive the call.
    VGLMistralServiceHandle::handleServiceMessage(reinterpret_cast<SNXArg>(&handle), nullptr,
                                                  &header, sizeof header, data.data(),
                                                  static_cast<uint32_t>(data.size()), 0);
}

TEST(RangingHandle, ChecksWhatTheChipServiceDelivers) {
    TestClock clock;
    Delegate d;
    VGLMistralServiceHandle handle(&d);
    handle.init(nullptr, nullptr);
    // Sizes are tested on both sides of the limit: 39 bytes give an error record and no message,
    // while 40 are passed on as a message of kind 3 with length 16.
    Deliver(handle, 228, std::vector<uint8_t>(39));
    EXPECT_EQ(d.lastCode(), 0x00020013u);
    Deliver(handle, 228, std::vector<uint8_t>(40));
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], (std::pair<uint8_t, uint32_t>{3, 16}));
    Deliver(handle, 224, std::vector<uint8_t>(28));
    EXPECT_EQ(d.lastCode(), 0x00020012u);
    std::vector<uint8_t> event = Command(113, 3u << 14 | 0x201);
    Deliver(handle, 230, event);
    EXPECT_EQ(d.lastCode(), 0x00020011u);
    // Shrinking keeps the header and the leading bytes, so the length is the only difference
    // between the refused event and the accepted one.
    event.resize(112);
    Deliver(handle, 230, event);
    EXPECT_EQ(d.messages.back(), (std::pair<uint8_t, uint32_t>{2, 112}));
    // The message type sits from bit 14 of the header up. Type 3 passed above under code 230; code
    // 229 carries responses and refuses type 1.
    Deliver(handle, 229, Command(8, 1u << 14 | 0x10));
    EXPECT_EQ(d.lastCode(), 0x0003000Fu) << "message type 1 is not a response";
}

// Two unanswered time-sync requests in a row: record 3 once, then silence until the host
// activates the routine again.
TEST(RangingHandle, TimeSyncStopsAfterTwoMissesUntilActivated) {
    TestClock clock;
    Delegate d;
    VGLMistralServiceHandle handle(&d);
    handle.init(nullptr, nullptr);
    handle.activateTimeSync();
    // Four ticks are more than the routine needs to give up, so comparing the whole list of codes
    // also proves that nothing follows record 3.
    for (int tick = 0; tick < 4; ++tick)
        handle.onTimeSyncTimer();
    std::vector<uint32_t> codes;
    for (const RangingHostRecord& r : d.records)
        codes.push_back(r.code);
    // No chip service: each request that goes out is refused (record 20).
    EXPECT_EQ(codes, (std::vector<uint32_t>{20, 20, 3}));
    // The count stays at its limit after the routine stops; activation is what clears it.
    EXPECT_EQ(handle.missedTimeSync(), 2);
    handle.activateTimeSync();
    EXPECT_EQ(handle.missedTimeSync(), 0);
    EXPECT_TRUE(handle.timeSyncRunning());
}

// A refused first fragment drops the queued rest of its command and nothing else.
TEST(RangingHandle, RefusedFragmentDropsTheRestOfItsCommand) {
    TestClock clock;
    Delegate d;
    VGLMistralServiceHandle handle(&d);
    handle.init(nullptr, nullptr);
    const auto longCommand = Command(93, 1u << 14 | 0x27);
    handle.sendMultipartCommand(longCommand.data(), 93);
    const auto other = Command(8, 1u << 14 | 0x28);
    handle.sendCommandFIFO(other.data(), 8);
    handle.sendNextCommand();  // The first fragment leaves (no chip service: it is dropped).
    // The 93-byte command made three fragments and the other command one entry. One of the four
    // has left.
    ASSERT_EQ(handle.queued(), 3u);
    std::vector<uint8_t> ack(10, 0);
    // Type 2 from bit 14 up makes this a response, as code 229 requires.
    const uint32_t header = 4u << 10 | 2u << 14 | 1;
    std::memcpy(ack.data(), &header, 4);
    ack[4] = 3;  // Refused.
    // The response quotes the header of the fragment it answers, here segment 0 of the long
    // command.
    const uint32_t acked = chip_header::withSegment(1u << 14 | 0x27, 0);
    std::memcpy(&ack[6], &acked, 4);
    Deliver(handle, 229, ack);
    EXPECT_EQ(d.lastCode(), 0x000F0005u);
    const uint64_t status = d.records.back().first, refused = d.records.back().second;
    EXPECT_EQ(status, 3u);
    // The message type is stripped from the quoted header: 0x4027 is reported as 0x27.
    EXPECT_EQ(refused, 0x27u) << "the refused command's message id";
    ASSERT_EQ(handle.queued(), 1u);
    uint32_t length;
    // The survivor is the unrelated command with id 0x28, so removal goes by command and does not
    // empty the queue.
    EXPECT_EQ(SNX_read<uint32_t>(handle.queuedCommand(0, &length)), uint32_t{1u << 14 | 0x28});
}

struct Owner final : VGLMistralJob {
    using VGLMistralJob::VGLMistralJob;
    std::vector<uint16_t> invalidated;
    // Stores the id and not the pointer, because the scheduler gives a removed task's id to a
    // later one.
    void taskInvalidated(RangingTask* t) override { invalidated.push_back(t->id); }
    SNXStatus stopJob() override { return 0; }
    SNXStatus handleRangeResult(uint8_t*) override { return 0; }
    SNXStatus handleRangingComplete(const uint8_t*) override { return 0; }
};

TEST(RangingScheduler, TasksRunThroughTheirStates) {
    TestClock clock;
    Delegate d;
    VGLMistralServiceHandle handle(&d);
    handle.init(nullptr, nullptr);
    VGLMistralScheduler scheduler(&d);
    scheduler.setServiceHandle(&handle);
    // A host request with session 17 at byte 2 and type 100 at byte 6; the rest stays zero.
    std::vector<uint8_t> request(296, 0);
    request[2] = 17;
    request[6] = 100;
    Owner owner(request.data(), &scheduler, nullptr, nullptr);
    std::vector<RangingTask*> tasks;
    for (int i = 0; i < 43; ++i)
        tasks.push_back(scheduler.initTask(request.data()));
    EXPECT_EQ(scheduler.initTask(request.data()), nullptr) << "the 44th";
    // The owner is set by hand, and only on this task, so that its removal has someone to notify.
    tasks[5]->owner = &owner;
    ASSERT_EQ(scheduler.invalidateTask(tasks[5]), kSNXSuccess) << "not running: removed at once";
    EXPECT_EQ(owner.invalidated, std::vector<uint16_t>{5});
    RangingTask* reused = scheduler.initTask(request.data());
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->id, 5) << "the lowest free id";
    // Run, acknowledge, run again (refused), suspend, acknowledge back to waiting.
    RangingTask* t = tasks[0];
    ASSERT_EQ(scheduler.runTask(t, 1234, 56), kSNXSuccess);
    EXPECT_EQ(t->state, kTaskWaitingFW);
    // The first argument picks the task by id, and the third becomes its running time stamp.
    ASSERT_EQ(scheduler.acknowledge(0, 0, 99), kSNXSuccess);
    EXPECT_EQ(t->state, kTaskRunning);
    EXPECT_EQ(t->runningSince, 99u);
    EXPECT_EQ(scheduler.acknowledge(0, 0, 99), kSNXErrorGeneral) << "no longer waiting";
    EXPECT_EQ(scheduler.runTask(t, 1, 1), kSNXErrorGeneral);
    ASSERT_EQ(scheduler.suspendTask(t), kSNXSuccess);
    // The same call that led to running before now leads back to waiting for a trigger: the result
    // depends on whether a run or a suspend was pending.
    scheduler.acknowledge(0, 0, 100);
    EXPECT_EQ(t->state, kTaskWaitingTrigger);
    // A MAC mode without a range enable sends nothing and stays waiting for the chip.
    RangingTask* other = tasks[1];
    other->macMode = 18;
    const uint64_t before = handle.queued();
    // The call fails although the state has already moved on, so the state alone does not prove
    // that a command was queued.
    EXPECT_EQ(scheduler.runTask(other, 1, 1), kSNXErrorGeneral);
    EXPECT_EQ(handle.queued(), before);
    EXPECT_EQ(other->state, kTaskWaitingFW);
    // Ids run from 0 to 42, which makes 43 the first one out of range.
    EXPECT_EQ(scheduler.cleanupCompletedTask(43), kSNXErrorGeneral);
}

// A job with a fixed advertisement time, the value by which the selector ranks its candidates.
struct Listener final : VGLMistralJob {
    uint64_t last;
    Listener(const uint8_t* request, uint64_t when)
        : VGLMistralJob(request, nullptr, nullptr, nullptr), last(when) {}
    uint64_t lastAdvertisementTime() override { return last; }
    SNXStatus stopJob() override { return 0; }
    SNXStatus handleRangeResult(uint8_t*) override { return 0; }
    SNXStatus handleRangingComplete(const uint8_t*) override { return 0; }
};

TEST(RangingJob, SelectorGivesTheLongestWaitingListenerAndHoldsFive) {
    TestClock clock;
    std::vector<uint8_t> request(296, 0);
    // b and d tie at 10 to test the order of equals. f has the earliest time, 0, so top()
    // returning b also shows that the refused push left no trace.
    Listener a(request.data(), 50), b(request.data(), 10), c(request.data(), 30),
        d(request.data(), 10), e(request.data(), 70), f(request.data(), 0);
    VGLMistralAdvertisementSelector selector;
    for (Listener* l : {&a, &b, &c, &d, &e})
        EXPECT_TRUE(selector.push(l));
    EXPECT_FALSE(selector.push(&f)) << "a sixth candidate";
    EXPECT_EQ(selector.top(), &b) << "the earliest, the first of equals";
    selector.reset();
    EXPECT_EQ(selector.top(), nullptr);
}

TEST(RangingJob, ConnectionEventCounterArithmetic) {
    // The counter rises by 10 and is not wrapped to 16 bits, so 65540 comes back and not 4.
    EXPECT_EQ(RangingFutureConnectionEvent(65530, 1000000, 100), 65540u);
    // A third argument of 0 returns the counter unchanged.
    EXPECT_EQ(RangingFutureConnectionEvent(7, 1000000, 0), 7u);
    // 38.4 ticks per microsecond: 100000 × 38.4 = 3840000.
    EXPECT_EQ(RangingUsToChipTicks(100000), 3840000u);
}

}  // namespace

namespace {

// The packet has one leading byte, an 8-byte count, then 6 bytes per address. Count and addresses
// are separate parameters so that a test can make them disagree. Addresses are numbered from 1 in
// their first byte, so they differ and none is zero.
std::vector<uint8_t> Whitelist(uint64_t count, uint32_t addresses) {
    std::vector<uint8_t> p(9 + 6 * addresses, 0);
    std::memcpy(&p[1], &count, 8);
    for (uint32_t i = 0; i < addresses; ++i)
        p[9 + 6 * i] = static_cast<uint8_t>(i + 1);
    return p;
}

TEST(RangingLists, WhitelistHoldsWhatThePacketCarries) {
    TestClock clock;
    VGLMistralAddressLists lists;
    bool changed;
    auto full = Whitelist(24, 24);
    EXPECT_EQ(lists.setWhitelist(full.data(), full.size(), &changed), kSNXSuccess);
    // Address 24 is the last in the packet, so finding it shows that the list was read to its end.
    EXPECT_TRUE(lists.isWhitelisted(24));
    auto over = Whitelist(25, 25);
    EXPECT_EQ(lists.setWhitelist(over.data(), over.size(), &changed), kSNXErrorBadArgument);
    // A count beyond the addresses that the packet holds is refused, and nothing changes.
    auto short_ = Whitelist(10, 3);
    EXPECT_EQ(lists.setWhitelist(short_.data(), short_.size(), &changed), kSNXErrorBadArgument);
    EXPECT_EQ(lists.whitelisted(), 24u);
    // A count of 0 is valid and clears the list.
    auto purge = Whitelist(0, 0);
    EXPECT_EQ(lists.setWhitelist(purge.data(), purge.size(), &changed), kSNXSuccess);
    EXPECT_EQ(lists.whitelisted(), 0u);
    // The count in these zeros is 0, which was accepted above, so it is the size of 160 bytes that
    // is refused.
    std::vector<uint8_t> big(160, 0);
    EXPECT_EQ(lists.setWhitelist(big.data(), big.size(), &changed), kSNXErrorBadArgument);
}

TEST(RangingLists, SevenStrikesBlacklistUntilTheWindowEnds) {
    TestClock clock;
    VGLMistralAddressLists lists;
    // Strikes fall at 1000 to 1006. The window runs from the first one, so 1000 + 2000000 is still
    // inside it and one microsecond later is not.
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(lists.addBlacklistStrike(0xAB, 1000 + i));
    EXPECT_TRUE(lists.isBlacklisted(0xAB, 2001000));
    EXPECT_FALSE(lists.isBlacklisted(0xAB, 2001001)) << "released 2 s after the first strike";
    // All 25 new addresses get an entry, so the one for 0xAB no longer takes up a place.
    for (uint64_t a = 0; a < 25; ++a)
        EXPECT_TRUE(lists.addBlacklistStrike(0x100 + a, 0));
    EXPECT_FALSE(lists.addBlacklistStrike(0x999, 0)) << "a 26th address gets no entry";
}

TEST(RangingLists, ClockReadingsPairWithin200ms) {
    RangingClockPairing pairing;
    uint64_t chip, bt;
    EXPECT_FALSE(pairing.bluetoothReading(10, 1000000, &chip, &bt));
    // The readings are 150 ms apart and make a pair. The arguments are a clock value and its
    // arrival time, and either side may come first.
    EXPECT_TRUE(pairing.chipReading(20, 1150000, &chip, &bt));
    EXPECT_EQ(chip, 20u);
    EXPECT_EQ(bt, 10u);
    EXPECT_FALSE(pairing.bluetoothReading(30, 2000000, &chip, &bt));
    // At 250 ms the Bluetooth value 30 is too old and is dropped, but the chip value 40 stays and
    // pairs with the reading 10 ms later.
    EXPECT_FALSE(pairing.chipReading(40, 2250000, &chip, &bt)) << "the older reading goes";
    EXPECT_TRUE(pairing.bluetoothReading(50, 2260000, &chip, &bt));
    EXPECT_EQ(chip, 40u);
}

TEST(RangingAdvertising, WalkStaysInsideEachStructure) {
    uint8_t data[31] = {};
    // Flags, then another maker's data (skipped whole), then ours with two elements, the second
    // claiming more bytes than its structure holds.
    const uint8_t bytes[] = {2,    0x01, 0x06, 5, 0xFF, 0x34, 0x12, 9,  9, 9, 0xFF,
                             0xFF, 0xFF, 15,   2, 0xAA, 0xBB, 16,   20, 1, 2, 3};
    std::memcpy(data, bytes, sizeof bytes);
    // The walk passes this vector back to the callback as its untyped context, and the callback
    // copies each element out.
    std::vector<std::vector<uint8_t>> seen;
    RangingWalkAdvertising(
        data, 0xFFFF,
        [](void* c, const uint8_t* e, uint32_t n) {
            static_cast<std::vector<std::vector<uint8_t>>*>(c)->emplace_back(e, e + n);
        },
        &seen);
    ASSERT_EQ(seen.size(), 1u);
    // A structure's length byte does not count itself: 9 covers the type, the two-byte id, the
    // element 15 and the two bytes 16, 20. That second element claims 20 bytes with none left, so
    // it is dropped. The first is reported with its own type and length bytes.
    EXPECT_EQ(seen[0], (std::vector<uint8_t>{15, 2, 0xAA, 0xBB}));
    // A length of 0 ends the walk; a structure longer than the data is not opened.
    uint8_t ends[31] = {0, 9, 0xFF, 0xFF, 0xFF, 15, 0};
    seen.clear();
    RangingWalkAdvertising(
        ends, 0xFFFF,
        [](void* c, const uint8_t* e, uint32_t n) {
            static_cast<std::vector<std::vector<uint8_t>>*>(c)->emplace_back(e, e + n);
        },
        &seen);
    EXPECT_TRUE(seen.empty());
    // The id matches and an element follows, so only the length of 40, more than the 30 bytes
    // left, keeps this structure closed.
    uint8_t longer[31] = {40, 0xFF, 0xFF, 0xFF, 15, 0};
    RangingWalkAdvertising(
        longer, 0xFFFF,
        [](void* c, const uint8_t* e, uint32_t n) {
            static_cast<std::vector<std::vector<uint8_t>>*>(c)->emplace_back(e, e + n);
        },
        &seen);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
