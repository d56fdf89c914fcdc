// The Lumen image on board 172 replays a frame that the host recorded: the host hands over the
// frame's raw image and host metadata block in two buffers, the channel's DMA input reads the
// image into the front end, and the processed frame comes back to the host without the sensor
// streaming.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/back_channel.h"
#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "sim/host/lumen/lumen_commands.h"
#include "sim/host/lumen/lumen_frames.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

constexpr uint32_t kConfig = 4;  // 2112 x 1188, 16 bits a pixel
constexpr uint32_t kRawWidth = 2112;
constexpr uint32_t kRawHeight = 1188;
constexpr uint32_t kRawStride = kRawWidth * 2;
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kMetaBytes = 64 * 1024;
// The recorded block: its header, then section 0.
constexpr uint32_t kBlockBytes = 4096;
constexpr uint32_t kSection0 = sizeof(sCIspMetaDataShared);
constexpr uint32_t kDmaInput = 2;  // channel 0's

uint8_t RawByte(uint64_t offset) {
    return static_cast<uint8_t>(offset * 7 / 3 + 11);
}

class CameraReplay : public Board172 {
protected:
    void SetUp() override {
        StartBoard();
        ASSERT_TRUE(BootUp());
        Connect();
        frames = std::make_unique<sim::host::LumenFrames>(*host, 0);
        frames->SetKeepPictures(true);
        // No scene is rendered: the back end passes on what it reads, the raw frame.
        isp->picture = nullptr;
    }
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", host->TerminalText().c_str());
    }
    uint16_t Command(uint16_t id, uint32_t length, std::optional<uint16_t> channel = std::nullopt,
                     std::vector<std::pair<uint32_t, uint32_t>> words = {}) {
        const auto sent = client->SendAndWait(
            id, length, channel, words, AnswerWait(sim::Seconds(2), [this] { frames->Service(); }));
        EXPECT_NE(sent.address, 0u) << "id " << id;
        EXPECT_FALSE(sent.answers.empty()) << "id " << id;
        return sent.answers.empty() ? 0xFFFF : sent.answers.front().status;
    }
    // The recorded frame in host memory: a pattern image, and a block whose section 0 gives its
    // lines, line length and pixel format.
    void Record() {
        raw = host->Allocate(uint64_t{kRawStride} * kRawHeight);
        for (uint64_t i = 0; i < uint64_t{kRawStride} * kRawHeight; i++)
            host->Write<uint8_t>(raw + i, RawByte(i));
        block = host->Allocate(kBlockBytes);
        for (uint32_t i = 0; i < kBlockBytes; i += 4)
            host->Write<uint32_t>(block + i, 0);
        host->Write<uint16_t>(block, kHostMetaDataVersion);
        host->Write<uint32_t>(block + offsetof(sCIspMetaDataShared, sectionCount),
                              kHostSectionCount);
        host->Write<uint32_t>(block + offsetof(sCIspMetaDataShared, sectionOffset), kSection0);
        host->Write<uint16_t>(block + kSection0 + 26, kRawHeight);
        host->Write<uint16_t>(block + kSection0 + 94, kRawStride);
        host->Write<uint16_t>(block + kSection0 + 68, 15);        // 16 bits a pixel
        host->Write<uint32_t>(block + kSection0 + 48, 30 * 256);  // recorded at 30 a second
    }
    // The replay request for `count` frames from the two buffers.
    uint16_t Replay(uint32_t count) {
        const uint32_t rawBytes = kRawStride * kRawHeight;
        return Command(CISP_CMD_CH_REPLAY, 572, 0,
                       {{268, count},
                        {272, 0},
                        {276, 2},
                        {536, rawBytes},
                        {540, kRawStride},
                        {544, rawBytes},
                        {548, static_cast<uint32_t>(raw)},
                        {552, static_cast<uint32_t>(raw >> 32)},
                        {556, kBlockBytes},
                        {560, kBlockBytes},
                        {564, static_cast<uint32_t>(block)},
                        {568, static_cast<uint32_t>(block >> 32)}});
    }
    void StartChannel(size_t metaBlocks = 4) {
        ASSERT_EQ(Command(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(Command(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0,
                          {{12, kWidth},
                           {16, kHeight},
                           {24, 0},
                           {28, kWidth},
                           {32, kWidth},
                           {44, kHeight},
                           {52, kWidth}}),
                  0);
        using Kind = eCIspPoolKind;
        frames->Give(static_cast<uint32_t>(Kind::Preview),
                     {{kWidth * kHeight, kWidth * kHeight / 2}, {kWidth, kWidth}}, 4);
        if (metaBlocks != 0)
            frames->Give(static_cast<uint32_t>(Kind::Meta), {{kMetaBytes}, {0}}, metaBlocks);
        ASSERT_EQ(Command(CISP_CMD_CH_START, 12, 0), 0);
    }

    std::unique_ptr<sim::host::LumenFrames> frames;
    uint64_t raw = 0;
    uint64_t block = 0;
};

TEST_P(CameraReplay, AFrameFromTheHostsBuffersIsReadByTheDmaInputAndReachesTheHost) {
    ASSERT_EQ(Command(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    Record();
    // The host names the two buffers it lends by their addresses.
    for (const uint64_t lent : {raw, block})
        frames->Lend(lent, static_cast<uint32_t>(lent));
    ASSERT_EQ(Replay(1), 0);
    StartChannel();
    ASSERT_TRUE(RunUntil(
        [&] {
            frames->Service();
            return frames->received() >= 1;
        },
        sim::Milliseconds(500)))
        << "reads " << camera->frontEnd().reads(kDmaInput).size();

    // The image came from the host's buffer, read whole by channel 0's DMA input.
    const auto& reads = camera->frontEnd().reads(kDmaInput);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].height, kRawHeight);
    ASSERT_EQ(reads[0].bytes.size(), size_t{kRawStride} * kRawHeight);
    for (const uint64_t at : {uint64_t{0}, uint64_t{kRawStride} * 600 + 17})
        EXPECT_EQ(reads[0].bytes[at], RawByte(at)) << at;
    EXPECT_EQ(camera->WrittenFrames(), 0u) << "the sensor interface received no sensor frame";
    // What the host got back is the replayed image as the back end read it from the raw buffer.
    const auto& picture = frames->frames().back();
    ASSERT_FALSE(picture.planes.empty());
    const auto& luma = picture.planes[0];
    ASSERT_GE(luma.size(), 64u);
    for (size_t i = 0; i < 64; i++)
        EXPECT_EQ(luma[i], RawByte(i)) << i;

    frames->SetRecycling(false);
    ASSERT_EQ(Command(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Command(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    // The raw image and its block went back to the host, each once and under its own tag, and
    // no buffer of the channel's pools stayed behind.
    frames->Service();
    EXPECT_EQ(frames->LentHeld(), 0u) << "of the raw image and block, not given back";
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
    EXPECT_EQ(frames->strays(), 0u);
}

// Boot argument 16 with bit 2 has a replay keep the pixel format it recorded, whatever the host
// asks of the sensor interface; the host's frame then tells it what was set.
class CameraReplayOwnFormat : public CameraReplay {
protected:
    void SetUp() override {
        sim::host::LumenHost::Config config;
        sim::host::WideCamera172::Describe(config);
        config.bootArgs.resize(std::max<size_t>(config.bootArgs.size(), 17));
        config.bootArgs[16] = 1u << 2;
        Start(config);
        camera = std::make_unique<sim::host::WideCamera172>(clock(), bus(), *isp, *spmi, ispGates,
                                                            ispPads, sim::camera::kImx403Profile);
        camera->ReceiveThrough(lpdp);
        ASSERT_TRUE(BootUp());
        Connect();
        frames = std::make_unique<sim::host::LumenFrames>(*host, 0);
    }
};

TEST_P(CameraReplayOwnFormat, ThePixelFormatTheHostAsksIsAnsweredWithTheRecordedOne) {
    ASSERT_EQ(Command(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    Record();
    host->Write<uint16_t>(block + kSection0 + 70, 1);  // in 16-bit containers
    for (const uint64_t lent : {raw, block})
        frames->Lend(lent, static_cast<uint32_t>(lent));
    ASSERT_EQ(Replay(1), 0);
    // 10 bits a pixel, packed, compressed and companded, as the host asks.
    const auto answer = AskFor(CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 20, 0, {{12, 0x01010001}});
    ASSERT_EQ(answer.status, 0);
    ASSERT_GE(answer.bytes.size(), 16u);
    EXPECT_EQ(answer.bytes[12], 15) << "the recorded 16 bits a pixel";
    EXPECT_EQ(answer.bytes[13], 1);
    EXPECT_EQ(answer.bytes[14], 0);
    EXPECT_EQ(answer.bytes[15], 0);
    ASSERT_EQ(Command(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
}

TEST_P(CameraReplay, AfterAReplayTheChannelsLiveStreamReachesTheSensor) {
    ASSERT_EQ(Command(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    Record();
    ASSERT_EQ(Replay(1), 0);
    StartChannel();
    ASSERT_TRUE(RunUntil(
        [&] {
            frames->Service();
            return frames->received() >= 1;
        },
        sim::Milliseconds(500)));
    ASSERT_EQ(Command(CISP_CMD_CH_STOP, 12, 0), 0);
    EXPECT_EQ(camera->WrittenFrames(), 0u);

    // A request of no frames leaves replay. The replay kept the sensor off its bus and the stop
    // gave it back, so the next start streams.
    ASSERT_EQ(Command(CISP_CMD_CH_REPLAY, 572, 0, {{12, 'x'}, {268, 0}, {276, 0}}), 0);
    ASSERT_EQ(Command(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_TRUE(sensor().Streaming());
    RunUntil([] { return false; }, sensor().FramePeriod() * 8);
    EXPECT_GE(camera->WrittenFrames(), 4u) << "the interface's DMA wrote the sensor's frames";
    frames->SetRecycling(false);
    ASSERT_EQ(Command(CISP_CMD_CH_STOP, 12, 0), 0);
    EXPECT_FALSE(sensor().Streaming());
    ASSERT_EQ(Command(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

TEST_P(CameraReplay, AFrameFromTheHostsFilesReachesTheHost) {
    // The same recording, kept as the host's files "clip.meta" and "clip.raw".
    Record();
    std::vector<uint8_t> meta(kBlockBytes);
    for (uint32_t i = 0; i < kBlockBytes; i++)
        meta[i] = host->Read<uint8_t>(block + i);
    std::vector<uint8_t> image(size_t{kRawStride} * kRawHeight);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = RawByte(i);
    host->files["clip.meta"] = std::move(meta);
    host->files["clip.raw"] = std::move(image);
    ASSERT_EQ(Command(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Command(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1}}), 0);
    const uint32_t name = 'c' | 'l' << 8 | 'i' << 16 | 'p' << 24;
    ASSERT_EQ(Command(CISP_CMD_CH_REPLAY, 572, 0, {{12, name}, {16, 0}, {268, 1}, {276, 0}}), 0);
    StartChannel();
    ASSERT_TRUE(RunUntil(
        [&] {
            frames->Service();
            return frames->received() >= 1;
        },
        sim::Milliseconds(500)));
    // The block's size is asked first, then the block and the image are read whole.
    using Request = std::pair<uint32_t, std::string>;
    const std::vector<Request> asked(host->backChannel()->fileRequests);
    EXPECT_EQ(asked, (std::vector<Request>{{kCIspRpcFileInfo, "clip.meta"},
                                           {kCIspRpcFileRead, "clip.meta"},
                                           {kCIspRpcFileRead, "clip.raw"}}));
    const auto& reads = camera->frontEnd().reads(kDmaInput);
    ASSERT_EQ(reads.size(), 1u);
    ASSERT_EQ(reads[0].bytes.size(), size_t{kRawStride} * kRawHeight);
    for (const uint64_t at : {uint64_t{0}, uint64_t{kRawStride} * 600 + 17})
        EXPECT_EQ(reads[0].bytes[at], RawByte(at)) << at;
    frames->SetRecycling(false);
    ASSERT_EQ(Command(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Command(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
}

// A replayed frame waits for the host to give a metadata block back, where a live one would go
// without.
TEST_P(CameraReplay, AReplayedFrameWaitsForTheHostsMetadataBlock) {
    ASSERT_EQ(Command(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    Record();
    for (const uint64_t lent : {raw, block})
        frames->Lend(lent, static_cast<uint32_t>(lent));
    ASSERT_EQ(Replay(1), 0);
    // The channel starts, and prepares its first frame, before the host gives its blocks.
    StartChannel(0);
    frames->Give(static_cast<uint32_t>(eCIspPoolKind::Meta), {{kMetaBytes}, {0}}, 4);
    ASSERT_TRUE(RunUntil(
        [&] {
            frames->Service();
            return frames->received() >= 1;
        },
        sim::Milliseconds(500)));
    EXPECT_TRUE(frames->frames().back().hasMetadata);
    frames->SetRecycling(false);
    ASSERT_EQ(Command(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Command(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    frames->Service();
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// A replayed frame brings its own second exposure, as its block recorded it: the frame's block
// carries that exposure in the host's second-exposure section.
TEST_P(CameraReplay, AReplayedFramesSecondExposureReachesTheHostsSection) {
    using SIFR = sCIspMetaDataSharedSIFR;
    ASSERT_EQ(Command(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    Record();
    constexpr uint32_t kSecond = kSection0 + 1024;
    host->Write<uint32_t>(block + offsetof(sCIspMetaDataShared, sectionOffset) +
                              4 * static_cast<uint32_t>(SIFR::kField),
                          kSecond);
    host->Write<uint16_t>(block + kSecond + offsetof(SIFR, present), 1);
    host->Write<uint32_t>(block + kSecond + offsetof(SIFR, exposureUs), 2500);
    host->Write<uint16_t>(block + kSecond + offsetof(SIFR, analogGain), 512);
    host->Write<uint16_t>(block + kSecond + offsetof(SIFR, sensorDigitalGain), 300);
    host->Write<uint32_t>(block + kSecond + offsetof(SIFR, totalDigitalGain), 384);
    for (const uint64_t lent : {raw, block})
        frames->Lend(lent, static_cast<uint32_t>(lent));
    ASSERT_EQ(Command(CISP_CMD_CH_META_DATA_ENABLE, 20, 0,
                      {{12, static_cast<uint32_t>(SIFR::kField) | 1u << 16}}),
              0);
    // The host sizes the blocks' pool for its own blocks, as the layout grew.
    constexpr uint32_t kPoolRecordBytes = 156;
    ASSERT_EQ(Command(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, kPoolRecordBytes, 0,
                      {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                       {16, kMetaBytes},
                       {0x90, 64},
                       {0x94, 1}}),
              0);
    ASSERT_EQ(Replay(1), 0);
    frames->SetKeepMetadata(true);
    StartChannel();
    ASSERT_TRUE(RunUntil(
        [&] {
            frames->Service();
            return frames->received() >= 1;
        },
        sim::Milliseconds(500)));
    const auto& f = frames->frames().back();
    ASSERT_TRUE(f.hasMetadata);
    const std::span<const uint8_t> got(f.metadata);
    SIFR second;
    ASSERT_TRUE(HostSectionGet<SIFR>(got));
    std::memcpy(&second, HostSectionGet<SIFR>(got), sizeof second);
    EXPECT_EQ(second.present, 1);
    EXPECT_EQ(second.exposureUs, 2500u);
    EXPECT_EQ(second.analogGain, 512);
    EXPECT_EQ(second.sensorDigitalGain, 300);
    // The record's gain comes in over the configuration's range gain, and goes out with the
    // frame's range gain put back, both rounded down.
    const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(got);
    ASSERT_NE(input, nullptr);
    const uint32_t rangeGain = input->rangeGain;
    ASSERT_GT(rangeGain, 0u);
    const uint32_t digital = 384 * 256 / rangeGain * rangeGain >> 8;
    EXPECT_EQ(second.totalDigitalGain, digital);
    EXPECT_EQ(second.digitalGain, digital);
    EXPECT_EQ(second.exposureRatio, 0xFFFF) << "the record holds no main exposure";
    EXPECT_EQ(second.hrDigitalGain, 4096) << "no highlight recovery";

    frames->SetRecycling(false);
    ASSERT_EQ(Command(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Command(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    frames->Service();
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

TEST_P(CameraReplay, AReplayWithoutItsBuffersIsRefused) {
    ASSERT_EQ(Command(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_NE(Command(CISP_CMD_CH_REPLAY, 572, 0, {{268, 1}, {276, 2}}), 0);
    ASSERT_EQ(Command(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
}

SCENARIO_ON_BOTH_CORES(CameraReplay);
SCENARIO_ON_BOTH_CORES(CameraReplayOwnFormat);

}  // namespace
}  // namespace lumen_tests
