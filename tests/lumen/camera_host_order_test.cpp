// The Lumen image on board 172 under a host that gives its buffers and its commands out of the
// usual order: whatever comes too early or too late gets its answer, each buffer comes back to
// the host, and the camera streams afterwards as it would have.

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class CameraHostOrder : public FrameStream {
protected:
    // The answer's status for a command that is not accepted in the channel's state.
    static constexpr uint16_t kNotNow = 2;
    // Serves the frames' buffers until the firmware holds none of them.
    bool AllBack(sim::Time within) {
        return RunUntil(
            [&] {
                frames->Service();
                return frames->HeldByFirmware() == 0;
            },
            within);
    }
};

// The buffers wait in the channel while the firmware starts: its buffer exchange starts serving
// them once it is built, and as no channel is set up yet each goes back to the host.
TEST_P(CameraHostOrder, BuffersGivenWhileTheFirmwareStartsComeBackAndStreamLater) {
    StartBoard();
    ASSERT_TRUE(RunUntil([&] { return host->released(); }, sim::Milliseconds(200)));
    frames = std::make_unique<sim::host::LumenFrames>(*host, 0);
    GiveBuffers(6);
    ASSERT_TRUE(BootUp());
    Connect();
    answerWithin = sim::Seconds(2);
    ASSERT_TRUE(AllBack(sim::Milliseconds(100)));
    EXPECT_EQ(frames->handedBack(), 12u);

    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    frames->GiveBackHeld();
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_TRUE(StreamFor(3, sensor().FramePeriod() * 20));
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_TRUE(AllBack(sim::Milliseconds(100)));
}

// A host that stops taking the buffer messages while the firmware hands back more buffers than
// their channel holds: the exchange waits for room, and once the host takes what waited every
// buffer comes back, and the camera streams as it would have.
TEST_P(CameraHostOrder, BuffersHandedBackWhileTheHostTakesNoMessagesComeBackOnceItDoes) {
    StartFrames();
    constexpr size_t kBuffers = 80;  // more than the 64 entries of the messages' channel
    host->Hold("BUF_T2H", true);
    // No channel is set up yet: each buffer goes straight back.
    frames->Give(static_cast<uint32_t>(eCIspPoolKind::Meta), {{kMetaBytes}, {0}}, kBuffers);
    ASSERT_TRUE(RunFor(sim::Milliseconds(20)));
    frames->Service();
    EXPECT_GT(frames->HeldByFirmware(), 0u) << "the messages' channel is full";
    host->Hold("BUF_T2H", false);
    ASSERT_TRUE(AllBack(sim::Milliseconds(100))) << "the buffers that waited come back";
    EXPECT_EQ(frames->handedBack(), kBuffers);

    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_TRUE(StreamFor(3, sensor().FramePeriod() * 20));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_TRUE(AllBack(sim::Milliseconds(100)));
    EXPECT_EQ(frames->strays(), 0u);
}

// Before its set-up and after the camera's stop: a channel started before it is configured takes
// no other configuration until it stops, a second stop is answered as done, buffers given once the
// camera stopped come straight back, and a channel started after the stop is refused until it is
// set up again.
TEST_P(CameraHostOrder, CommandsBeforeTheSetUpAndAfterTheStopAreAnswered) {
    StartFrames();
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    // Unconfigured, the channel still starts; streaming, it takes no configuration until it stops.
    EXPECT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_NE(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0) << "streaming";
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_TRUE(StreamFor(3, sensor().FramePeriod() * 20));

    frames->SetRecycling(false);
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    EXPECT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_TRUE(AllBack(sim::Milliseconds(100)));
    const uint64_t handedBack = frames->handedBack();
    frames->GiveBackHeld();
    EXPECT_TRUE(AllBack(sim::Milliseconds(100))) << "buffers given after the stop come back";
    EXPECT_GT(frames->handedBack(), handedBack);
    EXPECT_EQ(Ask(CISP_CMD_CH_START, 12, 0), kNotNow) << "the stop took the channel down";
    EXPECT_EQ(frames->strays(), 0u);
}

SCENARIO_ON_BOTH_CORES(CameraHostOrder);

}  // namespace
}  // namespace lumen_tests
