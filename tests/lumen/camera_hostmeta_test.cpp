// The host's metadata block as the Lumen image on board 172 lays it out and fills it: the board's
// supply gives it the power section, the host's section switches move the sections behind, and
// boot argument 1 adds the statistics.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/channel_info.h"
#include "camera/abi/commands.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/common/util/pixel_format.h"
#include "camera/lens/motion/vgl_messages.h"
#include "tests/lumen/frame_stream.h"
#include "tests/lumen/motion/motion_peer.h"

namespace lumen_tests {
namespace {

struct sLayoutRow {
    const char* what;
    bool section23;
    uint32_t at11, at23, at29, at33;
    uint64_t size;
};
constexpr uint32_t kStats = static_cast<uint32_t>(MaxStatSizeGet());
static_assert(kStats % 4 == 0);

class CameraHostMeta : public FrameStream {
protected:
    void Boot(const std::map<size_t, uint32_t>& bootArgs = {},
              const sim::camera::ImageSensorProfile& profile = sim::camera::kImx403Profile) {
        StartBoard(profile, {}, bootArgs);
        ASSERT_TRUE(BootUp());
        Connect();
        frames = std::make_unique<sim::host::LumenFrames>(*host, 0);
        answerWithin = sim::Seconds(2);
    }
    // Switches a section and answers the block's size, as the host reads it (64-byte lines).
    uint32_t SectionSet(uint32_t section, bool on) {
        const auto answer =
            AskFor(CISP_CMD_CH_META_DATA_ENABLE, 20, 0, {{12, section | uint32_t{on} << 16}});
        EXPECT_EQ(answer.status, 0) << section;
        return answer.bytes.size() >= 20 ? answer.Word(16) : 0;
    }
    // The stream's configuration and its buffers: `blocks` host blocks of `blockBytes`, the host
    // sizing the pool for its own blocks, and as many pictures; then the channel's start.
    void ChannelStart(uint32_t blockBytes, size_t blocks, uint32_t config = kConfig) {
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, config}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        constexpr uint32_t kPoolRecordBytes = 156;
        ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, kPoolRecordBytes, 0,
                      {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                       {16, blockBytes},
                       {0x90, 64},
                       {0x94, 1}}),
                  0);
        frames->SetKeepMetadata(true);
        frames->GiveStreamBuffers(kWidth, kHeight, blockBytes, blocks);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    }
    // While a command waits: the frames' buffers, and what the test's peer answers.
    void Serve() override {
        FrameStream::Serve();
        if (serveAlso)
            serveAlso();
    }
    std::function<void()> serveAlso;
    void StreamStop() {
        frames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    }
    // The rows in turn on one stream, its blocks sized for the largest: section 23 switched as
    // the row says, and the header of a frame streamed after the switch.
    void ExpectLayouts(std::span<const sLayoutRow> rows) {
        uint64_t largest = 0;
        for (const sLayoutRow& row : rows)
            largest = std::max(largest, row.size);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        // Blocks with the statistics fill the host's memory two at a time.
        ChannelStart(Lines(largest), largest > kStats ? 2 : 4);
        for (const sLayoutRow& row : rows) {
            SCOPED_TRACE(row.what);
            EXPECT_EQ(SectionSet(23, row.section23), Lines(row.size));
            ASSERT_TRUE(StreamFor(3, sensor().FramePeriod() * 16));
            const auto& f = frames->frames().back();
            ASSERT_TRUE(f.hasMetadata);
            sCIspMetaDataShared header;
            ASSERT_GE(f.metadata.size(), sizeof header);
            std::memcpy(&header, f.metadata.data(), sizeof header);
            EXPECT_EQ(header.sectionOffset[11], row.at11);
            EXPECT_EQ(header.sectionOffset[23], row.at23);
            EXPECT_EQ(header.sectionOffset[29], row.at29);
            EXPECT_EQ(header.sectionOffset[33], row.at33);
        }
        StreamStop();
        EXPECT_EQ(frames->HeldByFirmware(), 0u);
    }
    static constexpr uint32_t Lines(uint64_t bytes) {
        return static_cast<uint32_t>((bytes + 63) / 64 * 64);
    }
};

// Sections 0 to 10 and 29 fill 16504 bytes with the header; the board's supply puts the power
// section behind them. Section 23 moves both up.
TEST_P(CameraHostMeta, AStreamedFrameCarriesTheLayoutAndTheCapturesSections) {
    Boot();
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(SectionSet(0, true), Lines(17004)) << "section 0 is on already";
    EXPECT_EQ(SectionSet(23, true), Lines(17648));
    ChannelStart(kMetaBytes, 4);
    ASSERT_TRUE(StreamFor(6, sensor().FramePeriod() * 16));
    StreamStop();

    const auto& got = frames->frames();
    ASSERT_GE(got.size(), 6u);
    size_t withMetadata = 0;
    for (const auto& f : got) {
        SCOPED_TRACE(f.frameNumber);
        if (!f.hasMetadata)
            continue;
        withMetadata++;
        ASSERT_GE(f.metadata.size(), 17648u);
        const std::span<const uint8_t> block(f.metadata);
        sCIspMetaDataShared header;
        std::memcpy(&header, block.data(), sizeof header);
        EXPECT_EQ(header.sectionOffset[23], 16504u);
        EXPECT_EQ(header.sectionOffset[29], 17148u);
        EXPECT_EQ(header.sectionOffset[33], 17604u);
        EXPECT_EQ(header.sectionOffset[11], 0u);
        const auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(block);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->blcConstant, 2112);
        if (&f != &got.front())
            EXPECT_GT(raw->blcNormGain, 0) << "the gain the frame before left";
        // The board's supply gives no readings.
        sCIspMetaDataSharedPower power;
        ASSERT_TRUE(HostSectionGet<sCIspMetaDataSharedPower>(block));
        std::memcpy(&power, HostSectionGet<sCIspMetaDataSharedPower>(block), sizeof power);
        EXPECT_EQ(power.valid, 0);
    }
    EXPECT_GE(withMetadata, 6u);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// The sections the capture fills each frame, switched on by the host: the stabiliser's
// calibration from the module's memory, the DMA output's record from its programmed registers, the
// phase-detection section's version, the second exposure's record of a sensor that streams none and
// the section that is cleared, in blocks that the host gives out holding whatever it last left in
// them.
TEST_P(CameraHostMeta, AStreamedFrameCarriesTheSectionsTheHostSwitchedOn) {
    Boot();
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    for (const uint32_t section : {18u, 23u, 30u, 34u, 54u})
        SectionSet(section, true);
    frames->SetScribbleMetadata(true);
    ChannelStart(kMetaBytes, 4);
    ASSERT_TRUE(StreamFor(4, sensor().FramePeriod() * 16));
    StreamStop();

    const auto& f = frames->frames().back();
    ASSERT_TRUE(f.hasMetadata);
    const std::span<const uint8_t> block(f.metadata);
    sCIspMetaDataSharedDMAConfig dma;
    ASSERT_TRUE(HostSectionGet<sCIspMetaDataSharedDMAConfig>(block));
    std::memcpy(&dma, HostSectionGet<sCIspMetaDataSharedDMAConfig>(block), sizeof dma);
    ASSERT_GE(dma.count, 1u);
    EXPECT_EQ(dma.records[0].valid, 1);
    EXPECT_EQ(dma.records[0].width, 2112);
    EXPECT_EQ(dma.records[0].height, 1188);
    sCIspMetaDataSharedOisCalibration ois;
    ASSERT_TRUE(HostSectionGet<sCIspMetaDataSharedOisCalibration>(block));
    std::memcpy(&ois, HostSectionGet<sCIspMetaDataSharedOisCalibration>(block), sizeof ois);
    // The module's stabiliser record: 12 Hall codes and 8.53 drive codes a micrometre of the
    // lens, each times the module's scale 1.4, neutral at the centre, Hall offset trims 3 and 5,
    // X at 0 and Y at 90 degrees for both the Hall sensors and the drive.
    EXPECT_EQ(ois.values[0], 5462) << "1.4 x 65536 / (12 x 1.4)";
    EXPECT_EQ(ois.values[1], 5462);
    EXPECT_EQ(ois.values[2], 0) << "no cross-coupling";
    EXPECT_EQ(ois.words[0], 0);
    EXPECT_EQ(ois.words[1], 0);
    EXPECT_EQ(ois.words[2], 2184) << "256 x 8.53";
    EXPECT_EQ(ois.words[4], 3);
    EXPECT_EQ(ois.words[5], 5);
    EXPECT_EQ(ois.factors[0], 0u);
    EXPECT_EQ(ois.factors[1], 26353590u) << "pi / 2 in 8.24";
    EXPECT_EQ(ois.factors[3], 26353590u);
    sCIspMetaDataSharedPDE pde;
    ASSERT_TRUE(HostSectionGet<sCIspMetaDataSharedPDE>(block));
    std::memcpy(&pde, HostSectionGet<sCIspMetaDataSharedPDE>(block), sizeof pde);
    EXPECT_EQ(pde.version, 4103);
    sCIspMetaDataSharedSIFR second;
    ASSERT_TRUE(HostSectionGet<sCIspMetaDataSharedSIFR>(block));
    std::memcpy(&second, HostSectionGet<sCIspMetaDataSharedSIFR>(block), sizeof second);
    EXPECT_EQ(second.present, 0);
    EXPECT_EQ(second.hrDigitalGain, 4096) << "unity without a second exposure";
    const auto* slaves =
        reinterpret_cast<const uint8_t*>(HostSectionGet<sCIspMetaDataSharedSlaves>(block));
    ASSERT_NE(slaves, nullptr);
    EXPECT_TRUE(std::all_of(slaves, slaves + sizeof(sCIspMetaDataSharedSlaves),
                            [](uint8_t b) { return b == 0; }));
}

// The wide module's IMX503 reads out its phase pixels on every row but three. Its binned
// 2112 x 1188 row (the IMX403's row 4 is the IMX503's full-size one, whose raw buffers do not fit
// beside the host's pools) takes the whole picture as its phase-detection window: the sensor halves
// it into lines of 528 pixels of 12 bits, 792 bytes padded to 832, and 594 line pairs interleaved,
// 988416 bytes in whole 384-byte packets. The section is valid wherever the sensor has the
// read-out, as the configuration query reports it, so also on row 7, of the same size, which
// configures none.
TEST_P(CameraHostMeta, AStreamedFrameCarriesTheWideSensorsSplitPhaseDetection) {
    Boot({}, sim::camera::kImx503Profile);
    const auto streamed = [&](uint32_t row) {
        frames->frames().clear();
        EXPECT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        SectionSet(59, true);
        ChannelStart(kMetaBytes, 4, row);
        EXPECT_TRUE(StreamFor(4, sensor().FramePeriod() * 16));
        StreamStop();
        sCIspMetaDataSharedSplitPD split{};
        if (frames->frames().empty() || !frames->frames().back().hasMetadata)
            return split;
        const std::span<const uint8_t> block(frames->frames().back().metadata);
        if (const auto* section = HostSectionGet<sCIspMetaDataSharedSplitPD>(block))
            std::memcpy(&split, section, sizeof split);
        return split;
    };
    constexpr uint32_t kBinnedRow = 8;
    const sCIspMetaDataSharedSplitPD split = streamed(kBinnedRow);
    EXPECT_EQ(split.valid, 1);
    EXPECT_EQ(split.mode, 1u) << "binned";
    EXPECT_EQ(split.region.x, 0);
    EXPECT_EQ(split.region.y, 0);
    EXPECT_EQ(split.region.width, 2112);
    EXPECT_EQ(split.region.height, 1188);
    EXPECT_EQ(split.size, 2u * 832 * 594) << "bytes a frame";
    EXPECT_EQ(split.shift, 1u) << "binned";
    EXPECT_EQ(split.stride, 832u);
    EXPECT_EQ(split.step, 832) << "one padded line between the interleaved runs";
    EXPECT_EQ(split.words[0], 2u * 832 * 594);
    EXPECT_EQ(split.words[1], 792u);
    constexpr uint32_t kRowWithoutSplitPD = 7;
    const sCIspMetaDataSharedSplitPD without = streamed(kRowWithoutSplitPD);
    EXPECT_EQ(without.valid, 1) << "the sensor has the read-out";
    EXPECT_EQ(without.mode, 1u) << "binned";
}

// The IMX403's row 1 reads a second, shorter exposure out of each frame, from its read-out offset
// on. The section for it carries what the sensor exposed that frame with: the second time and
// gains, their share of the first exposure's, and when the second read-out began.
TEST_P(CameraHostMeta, AStreamedFrameCarriesTheSecondExposureTheSensorReadOut) {
    Boot();
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    SectionSet(54, true);
    constexpr uint32_t kSecondExposureRow = 1;
    ChannelStart(kMetaBytes, 4, kSecondExposureRow);
    ASSERT_TRUE(StreamFor(8, sensor().FramePeriod() * 24));
    StreamStop();

    const auto& got = frames->frames();
    ASSERT_FALSE(got.empty());
    const auto& f = got.back();
    ASSERT_TRUE(f.hasMetadata);
    const std::span<const uint8_t> block(f.metadata);
    sCIspMetaDataShared header;
    std::memcpy(&header, block.data(), sizeof header);
    sCIspMetaDataSharedSIFR second;
    ASSERT_TRUE(HostSectionGet<sCIspMetaDataSharedSIFR>(block));
    std::memcpy(&second, HostSectionGet<sCIspMetaDataSharedSIFR>(block), sizeof second);
    EXPECT_EQ(second.present, 1);

    // The sensor's times and gains as the firmware counts them: pixel clocks of the fine
    // integration and whole lines (a time within a line of the lines read out), and 8.8 gains of
    // the register codes.
    const sim::camera::ImageSensorProfile& profile = sensor().profile();
    const auto ticks = [&](uint32_t lines, uint16_t lineLength) {
        return uint64_t{profile.fineIntegration} + uint64_t{lines} * lineLength;
    };
    const auto us = [&](uint64_t t) { return t * 1000000 / profile.pixelClockHz; };
    const auto gain = [](uint8_t code) { return uint64_t{65536u / (256u - code)}; };
    // Of the frames the sensor read out last, one with the time and gain the section gives.
    const sim::camera::ImageSensor::Frame* exposed = nullptr;
    const auto& sensorFrames = sensor().frames();
    for (size_t i = sensorFrames.size(); i-- > 0 && sensorFrames.size() - i <= 8 && !exposed;) {
        const auto& s = sensorFrames[i];
        if (s.second && us(ticks(s.second->coarseLines, s.lineLength)) <= second.exposureUs &&
            second.exposureUs < us(ticks(s.second->coarseLines + 1, s.lineLength)) &&
            gain(s.second->analogGainCode) == second.analogGain)
            exposed = &s;
    }
    ASSERT_NE(exposed, nullptr) << "exposure " << second.exposureUs << " us, gain "
                                << second.analogGain;
    EXPECT_GT(second.exposureUs, 0u);
    EXPECT_GT(second.sensorDigitalGain, 0u);
    const auto share = [&](uint32_t secondLines) {
        return ticks(secondLines, exposed->lineLength) * gain(exposed->second->analogGainCode) *
               1024 / ticks(exposed->coarseLines, exposed->lineLength) /
               gain(exposed->analogGainCode);
    };
    EXPECT_GE(second.exposureRatio, share(exposed->second->coarseLines));
    EXPECT_LE(second.exposureRatio, share(exposed->second->coarseLines + 1));
    EXPECT_LT(second.exposureRatio, 1024u) << "shorter than the first";
    // The read-out starts as many lines into the frame as the sensor was told: less those lines,
    // the section's time is a frame start, a whole number of frames before the header's, in the
    // ticks of the time code.
    const uint32_t offset = sensor().PeekBE(0x018D, 3);
    ASSERT_GT(offset, 0u);
    sCIspMetaDataSharedInput input;
    ASSERT_TRUE(HostSectionGet<sCIspMetaDataSharedInput>(block));
    std::memcpy(&input, HostSectionGet<sCIspMetaDataSharedInput>(block), sizeof input);
    const double tick = 1e9 / input.timestampFrequency;  // nanoseconds
    const double line = exposed->lineLength * 1e9 / static_cast<double>(profile.pixelClockHz);
    const double before = static_cast<double>(header.timestamp) * tick -
                          (static_cast<double>(second.timestamp) * tick - offset * line);
    const double frames = before / static_cast<double>(exposed->period);
    EXPECT_NEAR(frames, std::round(frames), 0.002) << offset << " lines, " << before << " ns";
}

// The frame information of a streamed frame, in blocks that the host gives out filled with its
// own bytes: the module's words as the channel's information reports them, and the frame's own
// record for the flash sequence, the white balance's bias and norm, the skipping interval, the
// compression, the crop selector and the compand type; the capture format's bit depth and pack
// type, and the words kept 0. A row left unwritten keeps the host's bytes.
TEST_P(CameraHostMeta, TheFrameInformationCarriesTheModuleAndTheFramesRecord) {
    Boot();
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    const auto chInfo = AskFor(CISP_CMD_CH_INFO_GET, sizeof(sCIspCmdChInfo), 0);
    ASSERT_EQ(chInfo.status, 0);
    ASSERT_GE(chInfo.bytes.size(), sizeof(sCIspCmdChInfo));
    sCIspCmdChInfo module;
    std::memcpy(&module, chInfo.bytes.data(), sizeof module);
    frames->SetScribbleMetadata(true);
    ChannelStart(kMetaBytes, 4);
    ASSERT_TRUE(StreamFor(4, sensor().FramePeriod() * 16));
    StreamStop();

    const auto& f = frames->frames().back();
    ASSERT_TRUE(f.hasMetadata);
    const std::span<const uint8_t> block(f.metadata);
    const auto* at =
        reinterpret_cast<const uint8_t*>(HostSectionGet<sCIspMetaDataSharedInput>(block));
    ASSERT_NE(at, nullptr);
    const auto read = [&](size_t offset, size_t width) {
        uint64_t v = 0;
        std::memcpy(&v, at + offset, width);
        return v;
    };
    uint64_t serial = 0;
    std::memcpy(&serial, module.buildIdentification, sizeof serial);
    constexpr uint64_t kHost = 0xA5A5A5A5A5A5A5A5u;
    struct sRow {
        const char* what;
        size_t offset, width;
        std::optional<uint64_t> expected;  // none: any value of the frame's own
    };
    const sRow rows[] = {
        {"module lens word", 60, 2, std::nullopt},
        {"module integrator word", 62, 2, std::nullopt},
        {"flash sequence", 72, 1, 0},
        {"build identification", 74, 8, serial},
        {"focus infinity limit", 82, 2, std::nullopt},
        {"focus macro limit", 84, 2, module.focusMaximum},
        {"bias at 5000 K", 86, 4, std::nullopt},
        {"bias at 2500 K", 90, 4, std::nullopt},
        {"skipping interval", 338, 1, 1},
        {"white-balance norm", 372, 4, std::nullopt},
        {"module build", 588, 2, module.moduleBuild},
        {"compressed", 660, 1, 0},
        {"crop selector", 661, 1, 0},
        {"compand type", 757, 1, 0},
        // The capture format word after a reset: 14-bit pixels, unpacked.
        {"raw bit depth", 44, 1, 14},
        {"pack type", 70, 2, 1},
        {"reserved word", 396, 4, 0},
        {"reserved 548", 548, 4, 0},
        {"reserved 552", 552, 4, 0},
        {"reserved 556", 556, 4, 0},
        {"reserved 560", 560, 4, 0},
    };
    for (const sRow& row : rows) {
        SCOPED_TRACE(row.what);
        const uint64_t got = read(row.offset, row.width);
        EXPECT_NE(got, kHost >> (64 - 8 * row.width)) << "the host's bytes";
        if (row.expected)
            EXPECT_EQ(got, *row.expected);
    }
}

// The layouts of the host's block, as a streamed frame's header gives them, with and without
// section 23, on a board whose supply gives the power section. Boot argument 1 adds the
// statistics, each of the largest statistics size, behind sections 0 to 10.
TEST_P(CameraHostMeta, TheBlocksLayoutFollowsTheSectionsSwitchedOn) {
    const sLayoutRow rows[] = {
        {"sections 0 to 10, 29 and the power", false, 0, 0, 16504, 16960, 17004},
        {"with section 23", true, 0, 16504, 17148, 17604, 17648},
    };
    Boot();
    ExpectLayouts(rows);
}

TEST_P(CameraHostMeta, BootArgumentOneAddsTheStatisticsSection) {
    const sLayoutRow rows[] = {
        {"the statistics behind section 10", false, 16504, 0, 16504 + kStats, 16960 + kStats,
         17004 + uint64_t{kStats}},
        {"and section 23 behind them", true, 16504, 16504 + kStats, 17148 + kStats, 17604 + kStats,
         17648 + uint64_t{kStats}},
    };
    Boot({{1, 1}});
    ExpectLayouts(rows);
}

// The motion coprocessor's packets of the older form, as its ring carries them: motion samples
// with their own attitudes, and its answers to the camera's property requests.
class MotionStream {
public:
    static constexpr uint8_t kSamples = 24;
    // Sample s's attitude: a turn of 10 mrad per sample about one fixed axis.
    static std::array<float, 4> Attitude(uint8_t s) {  // w, x, y, z
        const double half = 0.005 * (s + 1);
        return {static_cast<float>(std::cos(half)), static_cast<float>(std::sin(half) / 3),
                static_cast<float>(2 * std::sin(half) / 3),
                static_cast<float>(-2 * std::sin(half) / 3)};
    }
    static std::vector<uint8_t> Sample(uint8_t s) {
        sVglNimbusPacket p{};
        p.code = kVglMotionSample;
        p.sequence = s;
        p.sample.length = sizeof(sVglMotionSample);
        p.sample.timestamp = 5000ull * s;
        const auto q = Attitude(s);
        const float sent[4] = {q[1], q[2], q[3], q[0]};  // x, y, z, w
        std::memcpy(p.sample.attitude, sent, sizeof sent);
        p.crc = VglCrc16({reinterpret_cast<const uint8_t*>(&p), offsetof(sVglNimbusPacket, crc)});
        std::vector<uint8_t> m(sizeof p);
        std::memcpy(m.data(), &p, sizeof p);
        return m;
    }
    // A property request's answer: an adapter packet with the code in byte 3, and a CRC.
    static std::vector<uint8_t> PropertySetReply(uint16_t sequence) {
        sVglStatusReply r{};
        r.header = VglHeader(kVglReply, kVglPropertySetReply, sequence, 4, false);
        std::vector<uint8_t> m(sizeof r + sizeof(uint16_t));
        std::memcpy(m.data(), &r, sizeof r);
        m[offsetof(sVglNimbusPacket, code)] = kVglPropertySetReply;
        const uint16_t crc = VglCrc16({m.data(), sizeof r});
        m[sizeof r] = static_cast<uint8_t>(crc);
        m[sizeof r + 1] = static_cast<uint8_t>(crc >> 8);
        return m;
    }
};

// After the host gives the camera the coprocessor's rings, the motion samples that arrive while
// the channel streams reach the frames' motion sections, each once, fused, in the order they came,
// with their own attitudes in Q30 (w, x, y, z). A packet whose CRC is wrong is dropped and counted
// as the one packet error of the stream; the host's motion-data rate goes out as the coprocessor's
// property request.
TEST_P(CameraHostMeta, AStreamedFrameCarriesTheMotionSamplesTheRingDelivered) {
    constexpr unsigned kDoorbellLine = 103;
    Boot();
    MotionPeer peer(bus(), host->Allocate(MotionPeer::kRingBytes, 0x1000),
                    host->Allocate(MotionPeer::kRingBytes, 0x1000), kVglNimbusRingVersion);
    ASSERT_EQ(Ask(CISP_CMD_CH_MC_VGL_ISP_ENDPOINT_INFO_SET, 44, std::nullopt,
                  {{8, 0},
                   {20, static_cast<uint32_t>(peer.toCamera())},
                   {24, MotionPeer::kRingBytes},
                   {28, static_cast<uint32_t>(peer.fromCamera())},
                   {32, MotionPeer::kRingBytes},
                   {36, 0},
                   {40, 0}}),
              0);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    SectionSet(21, true);
    ChannelStart(kMetaBytes, 4);
    ASSERT_TRUE(StreamFor(2, sensor().FramePeriod() * 16));
    const auto ring = [&] {
        controller.SetLine(kDoorbellLine, true);
        RunFor(sim::Microseconds(200));
        controller.SetLine(kDoorbellLine, false);
    };
    // The frames' buffers go back to the camera while the samples come, one every 5 ms.
    const auto serveFor = [&](sim::Time t) {
        RunUntil(
            [&] {
                frames->Service();
                return false;
            },
            t);
    };
    const auto errors = [&] {
        const size_t from = host->TerminalText().size();
        EXPECT_EQ(Ask(CISP_CMD_FW_RUN_MODE, 12, std::nullopt, {{8, 1}}), 0);
        const std::string report = host->TerminalText().substr(from);
        constexpr std::string_view kLabel = "packetErrStat is ";
        const size_t at = report.find(kLabel);
        EXPECT_NE(at, std::string::npos) << report;
        return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + kLabel.size());
    };
    std::vector<std::vector<uint8_t>> requests;
    serveAlso = [&] {
        for (auto& m : peer.Received()) {
            sVglAdapterHeader h;
            std::memcpy(&h, m.data(), sizeof h);
            if (h.code == kVglPropertySet && peer.Send(MotionStream::PropertySetReply(h.sequence)))
                ring();
            requests.push_back(std::move(m));
        }
    };
    constexpr uint8_t kBad = 13;
    for (uint8_t s = 0; s < MotionStream::kSamples; s++) {
        if (s == kBad) {
            std::vector<uint8_t> bad = MotionStream::Sample(s);
            bad[offsetof(sVglNimbusPacket, sample) + offsetof(sVglMotionSample, attitude)] ^= 0x40;
            ASSERT_TRUE(peer.Send(bad));
        }
        ASSERT_TRUE(peer.Send(MotionStream::Sample(s)));
        ring();
        serveFor(sim::Microseconds(4800));
        if (s == kBad - 1)
            EXPECT_EQ(errors(), 0) << "every sample in time";
        if (s == kBad)
            EXPECT_EQ(errors(), 1) << "the bad packet";
    }
    EXPECT_EQ(Ask(CISP_CMD_CH_MC_DATARATE_SET, 12, std::nullopt, {{8, 200}}), 0);
    ASSERT_TRUE(StreamFor(3, sensor().FramePeriod() * 16));
    EXPECT_EQ(errors(), 1) << "the rate's answer is no packet error";
    StreamStop();
    serveAlso = nullptr;
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 52u);
    sVglPropertyMsg rate;
    std::memcpy(&rate, requests[0].data(), sizeof rate);
    EXPECT_EQ(rate.header.code, kVglPropertySet);
    EXPECT_EQ(rate.property, kVglMotionRateProperty);
    EXPECT_EQ(rate.value, 200u);

    // Each carried sample as the host reads it (the samples are packed, 100 bytes each).
    std::vector<sCIspMotionDataSample> carried;
    for (const auto& f : frames->frames()) {
        if (!f.hasMetadata)
            continue;
        const std::span<const uint8_t> block(f.metadata);
        const auto* motion = HostSectionGet<sCIspMetaDataSharedMotion>(block);
        ASSERT_TRUE(motion);
        sCIspMetaDataSharedMotion section;
        std::memcpy(&section, motion, sizeof section);
        EXPECT_EQ(section.version, 1);
        ASSERT_LE(section.count, std::size(section.samples));
        carried.insert(carried.end(), section.samples, section.samples + section.count);
    }
    ASSERT_EQ(carried.size(), MotionStream::kSamples);
    for (uint8_t s = 0; s < MotionStream::kSamples; s++) {
        SCOPED_TRACE(static_cast<int>(s));
        // The entries are packed: their fields are read out before they are compared.
        const uint16_t type = carried[s].type;
        const uint64_t timestamp = carried[s].timestamp, sampleTime = carried[s].hostTimestamp;
        EXPECT_EQ(type, 2) << "fused";
        EXPECT_GT(timestamp, 0u);
        if (s > 0) {
            const uint64_t before = carried[s - 1].timestamp;
            EXPECT_GT(timestamp, before);
        }
        EXPECT_EQ(sampleTime, 5000ull * s);
        const auto q = MotionStream::Attitude(s);
        for (size_t k = 0; k < 4; k++) {
            const int32_t got = carried[s].quaternion[k];
            EXPECT_EQ(got, static_cast<int32_t>(static_cast<double>(q[k]) * (1 << 30))) << k;
        }
    }
}

SCENARIO_ON_BOTH_CORES(CameraHostMeta);

}  // namespace
}  // namespace lumen_tests
