// The Lumen image on board 172 keeps the host's buffers for itself while the host asks it to
// recycle them: no frame reaches the host until recycling stops. A return of every buffer, or of
// one pool's, still gives them back, and recycling goes on as before.

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class CameraRecycle : public FrameStream {
protected:
    void SetUp() override { StartFrames(); }
    // Frames that reach the host within `periods` frame periods.
    uint64_t FramesWithin(uint32_t periods) {
        const uint64_t before = frames->received();
        RunUntil(
            [&] {
                frames->Service();
                return false;
            },
            sensor().FramePeriod() * periods);
        return frames->received() - before;
    }
};

TEST_P(CameraRecycle, RecycledBuffersStayUntilRecyclingStopsAndAReturnKeepsTheMode) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_TRUE(StreamFor(5, sensor().FramePeriod() * 20));

    // Mode "all": every buffer released stays with the firmware. The frames under way finish;
    // after them none comes.
    ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 16, 0, {{12, 0}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_RECYCLE_START, 12, 0), 0);
    FramesWithin(6);
    EXPECT_EQ(FramesWithin(10), 0u);

    // The host takes every buffer back; the firmware holds none of them afterwards.
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_RETURN, 12, 0), 0);
    FramesWithin(2);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
    // Given again, they are recycled as before the return.
    frames->SetRecycling(true);
    frames->GiveBackHeld();
    FramesWithin(6);
    EXPECT_EQ(FramesWithin(10), 0u);
    // So is a pool that the host takes back alone: given again, its buffers stay with the
    // firmware and none is handed back.
    const uint32_t preview = static_cast<uint32_t>(eCIspPoolKind::Preview);
    ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_RETURN, 16, 0, {{12, preview}}), 0);
    FramesWithin(2);
    const uint64_t handedBack = frames->handedBack();
    EXPECT_GT(handedBack, 0u);
    frames->GiveBackHeld();
    FramesWithin(12);
    EXPECT_EQ(frames->handedBack(), handedBack);

    // Recycling stops: frames reach the host again.
    ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_RECYCLE_STOP, 12, 0), 0);
    EXPECT_TRUE(StreamFor(3, sensor().FramePeriod() * 20));
    // A channel that was never set up has no pools to recycle.
    EXPECT_NE(Ask(CISP_CMD_CH_BUFFER_RECYCLE_START, 12, 1), 0);

    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// The host stops the camera while its buffers are being recycled and starts it again: the channel
// set up anew hands its frames to the host, and the next stop is answered with every buffer back.
TEST_P(CameraRecycle, AStopWhileRecyclingLeavesTheNextSetUpHandingFramesBack) {
    // The first start gives the host's buffers, a later one gives back what the host took.
    const auto stream = [&](bool first) {
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        if (first) {
            GiveBuffers(6);
        } else {
            frames->SetRecycling(true);
            frames->GiveBackHeld();
        }
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    };
    const auto stop = [&] {
        frames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        EXPECT_EQ(frames->HeldByFirmware(), 0u);
    };
    ASSERT_NO_FATAL_FAILURE(stream(true));
    ASSERT_TRUE(StreamFor(3, sensor().FramePeriod() * 20));
    ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 16, 0, {{12, 0}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_RECYCLE_START, 12, 0), 0);
    FramesWithin(6);
    ASSERT_NO_FATAL_FAILURE(stop());

    ASSERT_NO_FATAL_FAILURE(stream(false));
    EXPECT_TRUE(StreamFor(3, sensor().FramePeriod() * 20));
    stop();
}

SCENARIO_ON_BOTH_CORES(CameraRecycle);

}  // namespace
}  // namespace lumen_tests
