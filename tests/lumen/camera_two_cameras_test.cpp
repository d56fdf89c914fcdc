// The Lumen image on board 172 with both rear cameras: START finds the wide camera's IMX403 on
// channel 0 and the tele camera's IMX356 on channel 1, and the two channels stream at once from
// the host's commands, each channel's frames coming back to its own buffers in order with their
// metadata.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "camera/abi/commands.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class TwoCameras : public FrameStream {
protected:
    static constexpr uint32_t kWide = 0;
    static constexpr uint32_t kTele = 1;
    // The tele sensor's binned 2112 x 1188 configuration, as the wide's `kConfig`.
    static constexpr uint32_t kTeleConfig = 3;

    // Each channel's raw buffers come from the host's shared memory: the host gives the firmware
    // room for two streaming channels' and keeps enough for three frames' buffers of each.
    static constexpr uint64_t kSharedForTwoChannels = 152ull << 20;
    static constexpr size_t kHostBuffers = 3;

    void SetUp() override {
        sharedForFirmware = kSharedForTwoChannels;
        StartFrames();
        teleFrames = std::make_unique<sim::host::LumenFrames>(*host, kTele);
    }
    void Serve() override {
        frames->Service();
        teleFrames->Service();
    }
    sim::camera::ImageSensor& tele() { return camera->tele(); }

    // Selects the channel's configuration, sets its NV12 main output and gives it buffers.
    void SetUpChannel(uint32_t channel, uint32_t config, sim::host::LumenFrames& client) {
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, channel, {{12, config}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, channel,
                      sim::host::Nv12OutputWords(kWidth, kHeight)),
                  0);
        client.GiveStreamBuffers(kWidth, kHeight, kMetaBytes, kHostBuffers);
    }
    // `wanted` more frames on each channel within `within`.
    bool BothStreamFor(size_t wanted, sim::Time within) {
        const uint64_t wide = frames->received();
        const uint64_t tele = teleFrames->received();
        return RunUntil(
            [&] {
                Serve();
                return frames->received() >= wide + wanted &&
                       teleFrames->received() >= tele + wanted;
            },
            within);
    }
    // Every frame of a channel carries its picture and its metadata, and they number up by one.
    static void ExpectInOrder(const sim::host::LumenFrames& client, const char* channel) {
        SCOPED_TRACE(channel);
        const auto& got = const_cast<sim::host::LumenFrames&>(client).frames();
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(got[i].hasPicture);
            EXPECT_TRUE(got[i].hasMetadata);
            EXPECT_TRUE(got[i].hasExposure);
            if (i > 0)
                EXPECT_EQ(got[i].frameNumber, got[i - 1].frameNumber + 1);
        }
        EXPECT_EQ(client.strays(), 0u);
        EXPECT_EQ(client.HeldByFirmware(), 0u) << "the stop gives every buffer back";
    }

    std::unique_ptr<sim::host::LumenFrames> teleFrames;
};

TEST_P(TwoCameras, StartFindsTheTeleOnChannelOneAndTheWideStaysOnChannelZero) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b11)}}), 0);
    EXPECT_TRUE(sensor().Powered()) << "the wide module the probe found stays on";
    EXPECT_TRUE(tele().Powered()) << "the tele module the probe found stays on";
    const std::string text = host->TerminalText();
    EXPECT_NE(text.find("IMX356A: CAMPROJ"), std::string::npos) << "the tele's probe found it";
    EXPECT_NE(text.find("IMX503::IsAttached : SensorID(at 0000): 0403"), std::string::npos)
        << "the wide's probe list found the IMX403 on channel 0";
    EXPECT_EQ(text.find("No sensor found on channel 1"), std::string::npos);
    // Both channels take a configuration; the tele's is its own chip's.
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kWide, {{12, kConfig}}), 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kTele, {{12, kTeleConfig}}), 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kTele, {{12, 99}}), 1);
}

// Started beside channel 0, channel 1 goes through the two-camera capture on its own sensor
// interface: both channels stream from host commands, each frame in order with its metadata, and
// each stop is answered once.
TEST_P(TwoCameras, BothChannelsStreamAtOnceEachInOrderWithItsMetadata) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b11)}}), 0);
    SetUpChannel(kWide, kConfig, *frames);
    SetUpChannel(kTele, kTeleConfig, *teleFrames);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, kWide), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, kTele), 0);
    // Both at 30 frames a second, as a host streams two cameras: the exposure's limits and the
    // sensor's rate.
    constexpr uint32_t kRateQ8 = 30 * 256;
    for (const uint32_t channel : {kWide, kTele}) {
        ASSERT_EQ(Ask(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, channel, {{12, kRateQ8}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, 16, channel, {{12, kRateQ8}}), 0);
    }
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kWide), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kTele), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 16, kWide, {{12, kRateQ8}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 16, kTele, {{12, kRateQ8}}), 0);
    camera->scene().lux = 3000;
    constexpr size_t kFrames = 20;
    const sim::Time period = std::max(sensor().FramePeriod(), tele().FramePeriod());
    ASSERT_TRUE(BothStreamFor(kFrames, 2 * period * (kFrames + 20)))
        << "wide " << frames->received() << ", tele " << teleFrames->received();
    EXPECT_TRUE(sensor().Streaming());
    EXPECT_TRUE(tele().Streaming());
    frames->SetRecycling(false);
    teleFrames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kTele), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kWide), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b11)}}), 0);
    // Each stop was answered once: nothing more comes.
    size_t late = 0;
    RunUntil(
        [&] {
            Serve();
            late += client->TakeAnswers().size();
            return late != 0;
        },
        sim::Milliseconds(200));
    EXPECT_EQ(late, 0u);

    ASSERT_GE(frames->frames().size(), kFrames);
    ASSERT_GE(teleFrames->frames().size(), kFrames);
    ExpectInOrder(*frames, "wide");
    ExpectInOrder(*teleFrames, "tele");
    // Each channel's frames came from its own sensor interface.
    EXPECT_GE(camera->WrittenFrames(sim::host::WideCamera172::kWideInterface), kFrames);
    EXPECT_GE(camera->WrittenFrames(sim::host::WideCamera172::kTeleInterface), kFrames);
}

SCENARIO_ON_BOTH_CORES(TwoCameras);

}  // namespace
}  // namespace lumen_tests
