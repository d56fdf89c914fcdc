/*
 * Checks the base class's posters from the handler's side. A probe filter runs a real task, keeps
 * a snapshot of each command block it receives and answers with a status and reply words that the
 * test scripts beforehand. The tests call a poster, then compare its result and outputs with the
 * script, and the snapshot with the expected byte layout. Script and snapshots are plain members
 * used by both the test and the probe's task, so a test sets the script before posting and reads
 * the snapshots after a post that waited.
 */
#include "camera/capture/CICBase.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "camera/capture/capture_commands.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

// Serves two channels from channel 2. Records every frame it is given and answers with a
// scripted status and reply bytes.
class CProbe : public CICBase {
public:
    // Serves absolute channels 2 and 3. Starting at 2 rather than 0 makes an absolute channel
    // differ from its relative index, so a mix-up of the two shows in a test.
    CProbe() : CICBase("probe", nullptr, 50, 2, 2, 3) {}
    int Run() override { return Spawn(4096, 0, nullptr); }

    struct sSeen {
        int32_t id;
        unsigned long bytes;
        // Room for a reply, which can exceed the bytes sent: the six-byte StatusLEDDebugSet frame
        // still gets the full block. It is 0 for a command posted without waiting.
        unsigned long capacity;
        std::array<uint8_t, kCmdParamBytes> block;
    };
    std::vector<sSeen> seen;
    std::vector<std::pair<char, size_t>> channelEvents;  // 'S' start, 'T' stop, then the index
    int status = 0;
    std::vector<std::pair<size_t, uint32_t>> reply;  // words written into the block
    int holdTicks = 0;                               // delay of the next command

    // Reads from the latest snapshot, so at least one command must have been received. The offset
    // counts from the start of the block, not of the record.
    template <typename T>
    T At(size_t offset) const {
        T value;
        std::memcpy(&value, seen.back().block.data() + offset, sizeof(T));
        return value;
    }

protected:
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override {
        sSeen entry{static_cast<int32_t>(id), bytes, capacity, {}};
        // The snapshot is taken before the reply words are written, so it shows what the poster
        // sent even where the reply lands on the same bytes.
        std::memcpy(entry.block.data(), params, bytes);
        seen.push_back(entry);
        for (const auto& [offset, word] : reply)
            std::memcpy(static_cast<uint8_t*>(params) + offset, &word, sizeof(word));
        // The hold comes after the snapshot and is cleared afterwards, so it delays one command
        // and the next one runs at once.
        if (holdTicks) {
            kfx::os::TaskDelay(holdTicks);
            holdTicks = 0;
        }
        return static_cast<unsigned long>(status);
    }
    // The framework passes relative indexes here: channel 2 is recorded as 0 and channel 3 as 1.
    void ChannelStarted(size_t channel) override { channelEvents.emplace_back('S', channel); }
    void ChannelStopped(size_t channel) override { channelEvents.emplace_back('T', channel); }
};

class ChannelInterfaceTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        probe = new CProbe;
        ASSERT_EQ(probe->Run(), 0);
    }
    void TearDown() override {
        // The probe goes before the framework is torn down, the reverse of the order in SetUp.
        delete probe;
        FrameworkTest::TearDown();
    }
    CProbe* probe = nullptr;
};

struct sField {
    // Counted from the start of the block. In frames with a channel, it takes bytes 0 to 7, the
    // execute-now byte is at 8 and the record starts at 16.
    size_t offset;
    uint64_t value;
    size_t width;
};

struct sPosterCase {
    const char* name;
    std::function<int(CICBase&)> post;
    int32_t id;
    // The whole frame, tail padding included: FocusPositionSet's last field ends at byte 22, yet
    // 24 bytes are sent.
    unsigned long bytes;
    std::vector<sField> fields;
};

TEST_F(ChannelInterfaceTest, PostersPlaceTheirFieldsAtTheCommandsOffsets) {
    // The negative coordinate is compared as a zero-extended four-byte word, so -4 is expected as
    // 0xFFFFFFFC.
    const sBTRect rect{-4, 6, 640, 480};
    const uint8_t properties[3] = {7, 8, 9};
    sCIspCmdChCameraAgileFreqArraySet agile{};
    agile.index = 0xFFFFFFFF;
    agile.count = 4;
    agile.list[0] = 0x1111;
    const std::vector<sPosterCase> cases = {
        {"FocusPositionSet",
         [](CICBase& c) { return c.FocusPositionSet(3, 0x12345, 0xBEEF, false); },
         10,
         24,
         {{0, 3, 8}, {8, 0, 1}, {16, 0x12345, 4}, {20, 0xBEEF, 2}}},
        {"ManualExposureGainSet keeps its gains in frame order",
         [](CICBase& c) {
             // The second and third gains trade places on the way: argument 0x200 lands at offset
             // 24 and 0x300 at 22.
             return c.ManualExposureGainSet(2, 33333, 0x100, 0x200, 0x300, 5, 6, true);
         },
         93,
         40,
         {{8, 1, 1},
          {16, 33333, 4},
          {20, 0x100, 2},
          {22, 0x300, 2},
          {24, 0x200, 2},
          {28, 5, 4},
          {32, 6, 4}}},
        {"CaptureConfig copies the rectangle",
         [&](CICBase& c) { return c.CaptureConfig(2, 1, 2, &rect, 3, 4, true); },
         6,
         40,
         {{16, 1, 2},
          {18, 2, 2},
          {20, 0xFFFFFFFC, 4},
          {24, 6, 4},
          {28, 640, 4},
          {32, 480, 4},
          {36, 3, 2},
          {38, 4, 2}}},
        {"SensorInterfaceConfig, compressed raw 10",
         [](CICBase& c) {
             // The last flag turns compression on and the format then picks the word at 24: format
             // 1 gives 1. The flag before it travels by itself as the byte at 28.
             return c.SensorInterfaceConfig(2, static_cast<eFEPixelFormat>(1),
                                            static_cast<eFEPixelPackType>(2), true, true);
         },
         43,
         32,
         {{16, 1, 4}, {20, 2, 4}, {24, 1, 4}, {28, 1, 1}}},
        {"SensorInterfaceConfig, other format",
         [](CICBase& c) {
             // Compression with format 3 gives 2 at offset 24, while the false flag leaves 0 at
             // 28.
             return c.SensorInterfaceConfig(2, static_cast<eFEPixelFormat>(3),
                                            static_cast<eFEPixelPackType>(0), false, true);
         },
         43,
         32,
         {{24, 2, 4}, {28, 0, 1}}},
        {"SensorInterfaceConfig, no compression",
         [](CICBase& c) {
             // Without compression the word at 24 is 0, although format 1 would otherwise give 1.
             return c.SensorInterfaceConfig(2, static_cast<eFEPixelFormat>(1),
                                            static_cast<eFEPixelPackType>(0), false, false);
         },
         43,
         32,
         {{24, 0, 4}}},
        {"SensorEnableSideband defers on a zero third argument",
         [](CICBase& c) { return c.SensorEnableSideband(2, 5, 0); },
         138,
         24,
         {{8, 0, 1}, {16, 5, 1}}},
        {"MultiCamZoomUpdate is always channel 0",
         [](CICBase& c) { return c.MultiCamZoomUpdate(9, nullptr); },
         97,
         32,
         {{0, 0, 8}, {8, 1, 1}, {16, 9, 1}, {24, 0, 8}}},
        {"StatusLEDDebugSet carries no channel",
         [](CICBase& c) { return c.StatusLEDDebugSet(4, 0x1234, 0x5678); },
         159,
         6,
         {{0, 1, 1}, {1, 4, 1}, {2, 0x1234, 2}, {4, 0x5678, 2}}},
        {"UBCaptureFramePropertySet without reflow sends zeros",
         [&](CICBase& c) {
             // The three bytes are copied into the frame from offset 16 and read back as one
             // little-endian number, 0x090807. Their count goes to offset 52.
             return c.UBCaptureFramePropertySet(3, const_cast<uint8_t*>(properties), nullptr, 3);
         },
         203,
         56,
         {{16, 0x090807, 3}, {28, 0, 6}, {52, 3, 1}}},
        {"SensorCurrentAgileFreqArraySet points at the record's list",
         [&](CICBase& c) { return c.SensorCurrentAgileFreqArraySet(2, &agile); },
         57,
         40,
         {{16, 0xFFFFFFFF, 4}, {20, 4, 4}, {24, reinterpret_cast<uintptr_t>(&agile.list[0]), 8}}},
        {"PowerSupplyInfoGet sends the channel as a word",
         [](CICBase& c) { return c.PowerSupplyInfoGet(3, nullptr); },
         186,
         32,
         {{16, 3, 4}}},
        {"PropertyRead sends the out-argument's value",
         [](CICBase& c) {
             uint32_t value = 0xCAFE;
             return c.PropertyRead(2, 0x533, &value);
         },
         91,
         24,
         {{16, 0x533, 4}, {20, 0xCAFE, 4}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        probe->seen.clear();
        EXPECT_EQ(test.post(*probe), 0);
        ASSERT_EQ(probe->seen.size(), 1u);
        const auto& seen = probe->seen.back();
        EXPECT_EQ(seen.id, test.id);
        EXPECT_EQ(seen.bytes, test.bytes);
        EXPECT_EQ(seen.capacity, kCmdParamBytes);
        for (const auto& field : test.fields) {
            // Starts at zero because a field narrower than eight bytes fills only the low bytes;
            // the rest must compare as zero.
            uint64_t value = 0;
            std::memcpy(&value, seen.block.data() + field.offset, field.width);
            EXPECT_EQ(value, field.value) << "at " << field.offset;
        }
    }
}

TEST_F(ChannelInterfaceTest, RepliesReachTheCallerAsEachCommandPromises) {
    // Copied whatever the handler's status.
    probe->status = -1;
    // Both FocusEnable and PropertyRead take their answer from offset 20, so this one word serves
    // both halves of the check.
    probe->reply = {{20, 0x77}};
    uint32_t word = 0;
    EXPECT_EQ(probe->FocusEnable(2, true, 4, &word, true), -1);
    EXPECT_EQ(word, 0x77u);

    // Copied only on success.
    uint32_t value = 5;
    EXPECT_EQ(probe->PropertyRead(2, 1, &value), -1);
    EXPECT_EQ(value, 5u);
    probe->status = 0;
    EXPECT_EQ(probe->PropertyRead(2, 1, &value), 0);
    EXPECT_EQ(value, 0x77u);

    // A status word OR-ed into the result, cleared before the post.
    probe->reply = {{44, 0x10}};
    // The handler's status is 0 here, so the result is 0 | 0x10. The snapshot's 0 at offset 44
    // shows that the poster cleared the word first; stale bits there would otherwise join the
    // result.
    EXPECT_EQ(probe->DoFlash(2, nullptr), 0x10);
    EXPECT_EQ(probe->At<uint32_t>(44), 0u);

    // The handler's word in place of the result.
    probe->reply = {{20, 123}};
    EXPECT_EQ(probe->SensorHsOutputLevelSet(2, 1), 123);
    uint8_t record[20] = {};
    // This command's struct is laid out like the block itself: byte 16 of the struct arrives at
    // block offset 16, not 16 bytes further on.
    record[16] = 0x42;
    EXPECT_EQ(
        probe->SensorMipiFreqSet(2, reinterpret_cast<sCICCmdSensorCurrentMipiFreqSet*>(record)),
        123);
    EXPECT_EQ(probe->At<uint32_t>(16), 0x42u);

    // The handler fills a u64 through the pointer it was given.
    probe->reply = {};
    // Dropping the scripted word keeps the probe from writing 123 over this command's block.
    probe->status = 0;
    const size_t before = probe->seen.size();
    EXPECT_EQ(probe->MetaDataSizeGet(3), 0);
    EXPECT_EQ(probe->seen.size(), before + 1);
}

TEST_F(ChannelInterfaceTest, AHandlersRefusalReachesTheCaller) {
    probe->status = -1;
    EXPECT_EQ(probe->ConfigurationSet(2, 4, true), -1);
    // Thirteen properties exceed the limit of twelve. The scripted status is also -1, so the
    // result can't tell this refusal from the handler's; the count of one received command does.
    EXPECT_EQ(probe->UBCaptureFramePropertySet(2, nullptr, nullptr, 13), -1);  // never posted
    EXPECT_EQ(probe->seen.size(), 1u);
}

TEST_F(ChannelInterfaceTest, ChannelsAreCountedFromTheFirstServedChannel) {
    ASSERT_EQ(probe->Start(), 0);
    EXPECT_TRUE(probe->IsChannelStarted(0));
    EXPECT_TRUE(probe->IsChannelStarted(1));
    // Absolute channel 3 is relative index 1, since 3 - 2 = 1.
    ASSERT_EQ(probe->ChannelStop(3, kfx::os::kWaitForever), 0);
    EXPECT_TRUE(probe->IsChannelStarted(0));
    EXPECT_FALSE(probe->IsChannelStarted(1));
    ASSERT_EQ(probe->Stop(), 0);
    EXPECT_FALSE(probe->IsChannelStarted(0));
    // Stop stops every served channel, the one already stopped too.
    const std::vector<std::pair<char, size_t>> expected = {
        {'S', 0}, {'S', 1}, {'T', 1}, {'T', 0}, {'T', 1}};
    EXPECT_EQ(probe->channelEvents, expected);
}

TEST_F(ChannelInterfaceTest, ALateStopIsRefusedYetStillRuns) {
    probe->holdTicks = 20;
    // The handler holds the command for 20 ticks and the caller waits only 5, so the wait ends
    // first.
    EXPECT_EQ(probe->CaptureStop(2, 5), kCmdTimedOut);
    // The stop runs after the caller gave up on it, on the framework's copy of its frame.
    EXPECT_EQ(probe->PropertyWrite(2, 1, 2), 0);
    ASSERT_EQ(probe->seen.size(), 2u);
    EXPECT_EQ(probe->seen[0].id, kICCmdCaptureStop);
    EXPECT_EQ(probe->seen[1].id, kICCmdPropertyWrite);
}

TEST_F(ChannelInterfaceTest, PostStreamingStartDoesNotWait) {
    EXPECT_EQ(probe->PostStreamingStart(3), 0);
    // The waiting post also acts as a barrier: the task takes the queued start first, so both
    // entries exist when it returns.
    EXPECT_EQ(probe->StreamingStart(3), 0);
    ASSERT_EQ(probe->seen.size(), 2u);
    EXPECT_EQ(probe->seen[0].id, kICCmdPostStreamingStart);
    EXPECT_EQ(probe->seen[0].capacity, 0u);
    EXPECT_EQ(probe->seen[1].id, kICCmdStreamingStart);
}

}  // namespace
