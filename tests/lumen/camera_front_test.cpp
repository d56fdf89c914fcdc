// The Lumen image on board 172 with its front colour camera: channel 2 runs under the front
// cameras' wrapper of the earlier family, finds the IMX514 on the chip's bus 2 and streams to the
// host's buffers, each frame with the earlier family's host metadata, until the host stops it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class FrontCamera : public FrameStream {
protected:
    static constexpr uint32_t kFront = 2;
    // The IMX514's binned 2016 x 1136 configuration.
    static constexpr uint32_t kFrontConfig = 3;
    static constexpr size_t kHostBuffers = 4;
    // The session status with room for seven cameras.
    static constexpr uint32_t kSessionStatusLength = 12 + 7 * 28;

    static constexpr uint32_t kInfrared = 3;
    // The VD56G0's full 1104 x 1312 configuration.
    static constexpr uint32_t kInfraredConfig = 0;

    void SetUp() override {
        StartFrames();
        frontFrames = std::make_unique<sim::host::LumenFrames>(*host, kFront);
        frontFrames->SetKeepMetadata(true);
        infraredFrames = std::make_unique<sim::host::LumenFrames>(*host, kInfrared);
        infraredFrames->SetKeepMetadata(true);
    }
    void Serve() override {
        frames->Service();
        frontFrames->Service();
        infraredFrames->Service();
        ColourWatch();
    }
    // The colour frames as they come to the host: the longest wait between two, and the largest
    // step of their frame numbers (1 while none is lost), since the last `ColourWatchReset`.
    void ColourWatchReset() {
        colourLongest = 0;
        colourStep = 0;
    }
    void ColourWatch() {
        const auto& got = frontFrames->frames();
        if (got.size() == colourSeen)
            return;
        colourSeen = got.size();
        const sim::Time now = clock().now();
        const uint32_t number = got.back().frameNumber;
        if (colourAt != 0) {
            colourLongest = std::max(colourLongest, now - colourAt);
            colourStep = std::max(colourStep, number - colourNumber);
        }
        colourAt = now;
        colourNumber = number;
    }
    size_t colourSeen = 0;
    sim::Time colourAt = 0, colourLongest = 0;
    uint32_t colourNumber = 0, colourStep = 0;
    sim::camera::ImageSensor& front() { return camera->front(); }

    // The two channels of the front wrapper, each with the host's frames and the sensor it runs.
    struct Channel {
        uint32_t id;
        uint32_t config;
        // A configuration larger than `config`, refused while the channel streams, if it has one.
        bool hasLarger;
        uint32_t larger;
    };
    static constexpr Channel kChannels[] = {
        {kFront, kFrontConfig, true, 0},
        {kInfrared, kInfraredConfig, false, 0},
    };
    sim::host::LumenFrames& FramesOf(const Channel& c) {
        return c.id == kFront ? *frontFrames : *infraredFrames;
    }
    sim::camera::ImageSensor& SensorOf(const Channel& c) {
        return c.id == kFront ? front() : camera->infrared();
    }

    // The channel set up by START, configured, given buffers and, unless `start` is false,
    // started.
    void StartChannel(const Channel& c, bool start = true) {
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << c.id)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, c.id, {{12, c.config}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, c.id,
                      sim::host::Nv12OutputWords(kWidth, kHeight)),
                  0);
        FramesOf(c).GiveStreamBuffers(kWidth, kHeight, kMetaBytes, kHostBuffers);
        if (start)
            ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, c.id), 0);
    }
    // A stopped channel started again as a host starts a stream: the configuration, the output
    // and the buffers first.
    void RestartChannel(const Channel& c) {
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, c.id, {{12, c.config}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, c.id,
                      sim::host::Nv12OutputWords(kWidth, kHeight)),
                  0);
        FramesOf(c).GiveBackHeld();
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, c.id), 0);
    }
    // The channel stopped and ended with STOP; every answer came once and every buffer is back.
    void EndChannel(const Channel& c) {
        FramesOf(c).SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, c.id), 0);
        EXPECT_FALSE(SensorOf(c).Streaming());
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << c.id)}}), 0);
        EXPECT_EQ(LateAnswers(sim::Milliseconds(200)), 0u) << "each answer came once";
        EXPECT_EQ(FramesOf(c).strays(), 0u);
        EXPECT_EQ(FramesOf(c).HeldByFirmware(), 0u) << "every buffer back";
    }
    bool StreamsFor(const Channel& c, size_t wanted, sim::Time within) {
        sim::host::LumenFrames& f = FramesOf(c);
        const uint64_t before = f.received();
        return RunUntil(
            [&] {
                Serve();
                return f.received() >= before + wanted;
            },
            within);
    }

    void StartFront() { StartChannel(kChannels[0]); }
    void StartInfrared() { StartChannel(kChannels[1]); }
    bool InfraredStreamsFor(size_t wanted, sim::Time within) {
        return StreamsFor(kChannels[1], wanted, within);
    }
    bool FrontStreamsFor(size_t wanted, sim::Time within) {
        return StreamsFor(kChannels[0], wanted, within);
    }
    // Answers that came after their own: none is expected.
    size_t LateAnswers(sim::Time within) {
        size_t late = 0;
        RunUntil(
            [&] {
                Serve();
                late += client->TakeAnswers().size();
                return late != 0;
            },
            within);
        return late;
    }

    std::unique_ptr<sim::host::LumenFrames> frontFrames;
    std::unique_ptr<sim::host::LumenFrames> infraredFrames;
};

TEST_P(FrontCamera, ChannelTwoStreamsInOrderWithTheEarlierFamilysHostMetadata) {
    StartFront();
    const std::string text = host->TerminalText();
    EXPECT_NE(text.find("ImageCaptureChannelGet ch 2"), std::string::npos)
        << "channel 2's capture filter is the front wrapper's first camera";
    EXPECT_TRUE(front().Powered()) << "the front module the probe found stays on";
    constexpr size_t kFrames = 12;
    ASSERT_TRUE(FrontStreamsFor(kFrames, front().FramePeriod() * (2 * kFrames + 20)))
        << "front " << frontFrames->received();
    EXPECT_TRUE(front().Streaming());
    frontFrames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kFront), 0);
    EXPECT_FALSE(front().Streaming());
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kFront)}}), 0);
    EXPECT_EQ(LateAnswers(sim::Milliseconds(200)), 0u) << "each answer came once";

    const auto& got = frontFrames->frames();
    ASSERT_GE(got.size(), kFrames);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got[i].hasPicture);
        ASSERT_TRUE(got[i].hasMetadata);
        if (i > 0)
            EXPECT_EQ(got[i].frameNumber, got[i - 1].frameNumber + 1);
        ASSERT_GE(got[i].metadata.size(), sizeof(sCIspMetaDataShared));
        sCIspMetaDataShared header;
        std::memcpy(&header, got[i].metadata.data(), sizeof header);
        EXPECT_EQ(header.version, 0x0A09);
        EXPECT_EQ(header.sectionCount, 62u);
        const uint32_t offsets[] = {268, 1028, 5308, 10568, 14220};
        for (size_t s = 0; s < std::size(offsets); s++)
            EXPECT_EQ(header.sectionOffset[s], offsets[s]) << "section " << s;
        // No statistics or projector section; the rest takes 16960 bytes, and the board's power
        // section, there with its power supply, comes after it.
        for (size_t absent : {11, 28})
            EXPECT_EQ(header.sectionOffset[absent], 0u) << "section " << absent;
        EXPECT_EQ(header.sectionOffset[33], 16960u);
    }
    EXPECT_EQ(frontFrames->strays(), 0u);
    EXPECT_EQ(frontFrames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
    EXPECT_GE(camera->WrittenFrames(sim::host::WideCamera172::kFrontInterface), kFrames);
}

// Where the frame-count strip lies, as shares of the picture, and its cells.
constexpr double kStripTop = 0.05, kStripHeight = 0.1, kStripLeft = 0.05, kStripCell = 0.09;
constexpr unsigned kStripCells = 10;

// A strip across the top of the scene that shows the colour sensor's own count of the frame it
// is exposed in: a lit cell, a black one, then the count's eight bits, lit for 1, from the
// highest. The count is the frame's whose start the scene is drawn at (within a microsecond); the
// cells shine 16 times a white card, so that the shortest exposures still show them.
sim::world::Scene::Mover FrameCountStrip(const sim::camera::ImageSensor& sensor) {
    return [&sensor](double u, double v, double t) -> std::optional<sim::world::Rgb> {
        if (v < kStripTop || v >= kStripTop + kStripHeight || u < kStripLeft ||
            u >= kStripLeft + kStripCells * kStripCell)
            return std::nullopt;
        const auto at = static_cast<sim::Time>(std::llround(t * 1e9));
        std::optional<uint32_t> count;
        for (const auto& frame : sensor.frames())
            if (frame.start + 1000 > at && at + 1000 > frame.start)
                count = frame.count;
        if (!count)
            return std::nullopt;
        const auto cell = static_cast<unsigned>((u - kStripLeft) / kStripCell);
        const bool lit = cell == 0 || (cell >= 2 && ((*count >> (kStripCells - 1 - cell)) & 1));
        return lit ? sim::world::Rgb{16, 16, 16} : sim::world::Rgb{0, 0, 0};
    };
}

// The count that a frame's picture shows in that strip, or none where the picture is too dark to
// tell its lit cells from its black ones (a frame exposed with no integration time).
std::optional<uint32_t> FrameCountShown(const sim::host::LumenFrames::Frame& frame, uint32_t width,
                                        uint32_t height) {
    if (frame.planes.empty() || frame.planes[0].size() < size_t{width} * height)
        return std::nullopt;
    const std::vector<uint8_t>& luma = frame.planes[0];
    // The mean luma of a small square at the centre of cell `n`.
    const auto cellLuma = [&](unsigned n) {
        const auto x = static_cast<uint32_t>((kStripLeft + (n + 0.5) * kStripCell) * width);
        const auto y = static_cast<uint32_t>((kStripTop + kStripHeight / 2) * height);
        uint32_t sum = 0;
        for (uint32_t dy = 0; dy < 8; dy++)
            for (uint32_t dx = 0; dx < 8; dx++)
                sum += luma[size_t{y + dy - 4} * width + x + dx - 4];
        return sum / 64;
    };
    const uint32_t lit = cellLuma(0), black = cellLuma(1);
    if (lit < black + 32)
        return std::nullopt;
    uint32_t count = 0;
    for (unsigned n = 2; n < kStripCells; n++)
        count = count << 1 | (cellLuma(n) * 2 > lit + black ? 1u : 0u);
    return count;
}

// A manual exposure and gain sent while channel 2 streams reach the host's frames on the frame
// the colour sensor exposes with them: each frame's exposure section gives the time and the
// analogue gain that the sensor latched for the frame its picture shows, both change on the same
// frame, and a gain past the sensor's x8 goes on in the ISP (x16: x8 in the sensor, x2 more in
// the ISP's share).
TEST_P(FrontCamera, AManualExposureAndGainReachTheFrameTheFrontSensorExposesWithThem) {
    constexpr uint32_t kExposureUs = 3000;
    constexpr uint16_t kGain = 16 * 256;
    constexpr uint16_t kSensorLimit = 8 * 256;
    camera->scene().mover = FrameCountStrip(front());
    frontFrames->SetKeepPictures(true);
    StartFront();
    const sim::Time period = front().FramePeriod();
    ASSERT_TRUE(FrontStreamsFor(4, period * 40));
    // The exposure control's own results held, so that the manual values stand.
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12, kFront), 0);
    ASSERT_TRUE(FrontStreamsFor(2, period * 40));
    const size_t before = frontFrames->frames().size();
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32, kFront,
                  {{12, kExposureUs}, {16, kGain | 0x100u << 16}, {20, 0x100}}),
              0);
    ASSERT_TRUE(FrontStreamsFor(8, period * 40));
    EndChannel(kChannels[0]);

    // The sensor's time in whole lines and its gain code, as the firmware counts them.
    const sim::camera::ImageSensorProfile& profile = front().profile();
    const auto us = [&](uint32_t lines, uint16_t lineLength) {
        return (uint64_t{profile.fineIntegration} + uint64_t{lines} * lineLength) * 1000000 /
               profile.pixelClockHz;
    };
    const auto gain = [](uint8_t code) { return 65536u / (256u - code); };
    // The sensor frame each host frame was exposed in is the one its picture shows. A picture too
    // dark to read is of a frame with no integration time, which its record must give as well.
    // (The sensor's first frame has begun before the board's interface follows its stream, so the
    // host's first frame is the sensor's second.)
    const auto& got = frontFrames->frames();
    std::optional<uint16_t> oldDigital;
    std::optional<std::pair<int64_t, int64_t>> numbering;
    size_t changed = 0, shown = 0;
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        ASSERT_TRUE(got[i].hasMetadata);
        const std::span<const uint8_t> block(got[i].metadata);
        sCIspMetaDataShared header;
        std::memcpy(&header, block.data(), sizeof header);
        const auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(block);
        ASSERT_NE(ae, nullptr);
        const std::optional<uint32_t> count = FrameCountShown(got[i], kWidth, kHeight);
        if (!count) {
            EXPECT_EQ(ae->exposureUs, 0u) << "a dark picture with a record that was exposed";
            EXPECT_LT(i, before) << "a dark picture after the manual values";
            continue;
        }
        shown++;
        const sim::camera::ImageSensor::Frame* used = nullptr;
        for (const auto& frame : front().frames())
            if (frame.count == *count)
                used = &frame;
        ASSERT_NE(used, nullptr) << "a picture showing count " << *count;
        SCOPED_TRACE(testing::Message() << "sensor frame " << used->count);
        // One sensor frame to each host frame, none repeated or skipped, and the record's time
        // stamp the one that the sensor interface latched at the start of that frame.
        const auto& starts = camera->frontEnd().frames(sim::host::WideCamera172::kFrontInterface);
        const auto stamped = std::find_if(starts.begin(), starts.end(), [&](const auto& frame) {
            return frame.timeCode == header.timestamp;
        });
        ASSERT_NE(stamped, starts.end()) << "a time stamp at no frame's start";
        const std::pair<int64_t, int64_t> offsets{int64_t{*count} - header.frameNumber,
                                                  int64_t{*count} - int64_t(stamped->number)};
        if (!numbering)
            numbering = offsets;
        EXPECT_EQ(offsets, *numbering) << "frame number " << header.frameNumber;
        EXPECT_EQ(ae->analogGain, gain(used->analogGainCode));
        EXPECT_LE(us(used->coarseLines, used->lineLength), ae->exposureUs);
        EXPECT_GT(us(used->coarseLines + 1, used->lineLength), ae->exposureUs);
        const bool isNew = ae->analogGain == kSensorLimit;
        // The time as whole lines, within 1% of the one asked for.
        const uint64_t time = us(used->coarseLines, used->lineLength);
        EXPECT_EQ(isNew, time <= kExposureUs && time * 100 >= kExposureUs * 99)
            << "the time and the gain change on the same frame";
        if (!isNew) {
            EXPECT_LT(i, before + 8) << "an old exposure after the change";
            if (changed == 0)
                oldDigital = ae->digitalGain;
            continue;
        }
        changed++;
        ASSERT_TRUE(oldDigital);
        EXPECT_NEAR(ae->digitalGain, 2 * *oldDigital, 1) << "the rest of x16 in the ISP";
    }
    EXPECT_GE(changed, 4u);
    EXPECT_GE(shown, changed + 4) << "pictures read before the change";
}

// The host's odd orders on each front channel: a second start while the channel streams, a
// configuration selected while it streams, a stop and a start again. Each is answered once, and
// the channel streams after each start.
TEST_P(FrontCamera, AStartWhileStreamingAndAStopLeaveEachFrontChannelAbleToStreamAgain) {
    for (const Channel& c : kChannels) {
        SCOPED_TRACE(testing::Message() << "channel " << c.id);
        StartChannel(c);
        const sim::Time within = SensorOf(c).FramePeriod() * 40;
        ASSERT_TRUE(StreamsFor(c, 3, within));
        EXPECT_EQ(Ask(CISP_CMD_CH_START, 12, c.id), 0) << "taken: the stream runs on";
        EXPECT_EQ(LateAnswers(sim::Milliseconds(50)), 0u);
        EXPECT_TRUE(StreamsFor(c, 3, within)) << "the second start left the stream running";
        // A larger configuration would reach buffers laid out for the smaller one: the capture
        // refuses it while the channel streams, and the raw lines never outgrow their stride
        // (the sensor interface's model fails the run if they do).
        if (c.hasLarger) {
            EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, c.id, {{12, c.larger}}), 1);
            EXPECT_EQ(LateAnswers(sim::Milliseconds(50)), 0u);
        }
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, c.id), 0);
            EXPECT_EQ(LateAnswers(sim::Milliseconds(50)), 0u);
            EXPECT_FALSE(SensorOf(c).Streaming());
            RestartChannel(c);
            EXPECT_TRUE(StreamsFor(c, 3, within)) << "streams again";
        }
        EndChannel(c);
    }
}

// A stop sent right behind the start, before the start's answer: the controller takes them in
// order, each is answered once, and the channel ends stopped with every buffer back and streams
// again after a new start.
TEST_P(FrontCamera, AStopRightBehindTheStartIsAnsweredOnceAndEachFrontChannelStreamsAgain) {
    for (const Channel& c : kChannels) {
        SCOPED_TRACE(testing::Message() << "channel " << c.id);
        StartChannel(c, false);
        ASSERT_NE(client->Send(CISP_CMD_CH_START, 12, c.id, {}), 0u);
        ASSERT_NE(client->Send(CISP_CMD_CH_STOP, 12, c.id, {}), 0u);
        const auto got = client->AwaitAnswers(2, AnswerWait(answerWithin, [this] { Serve(); }));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].id, CISP_CMD_CH_START);
        EXPECT_EQ(got[1].id, CISP_CMD_CH_STOP);
        EXPECT_EQ(got[1].status, 0);
        EXPECT_EQ(LateAnswers(sim::Milliseconds(50)), 0u);
        EXPECT_FALSE(SensorOf(c).Streaming());
        RestartChannel(c);
        EXPECT_TRUE(StreamsFor(c, 3, SensorOf(c).FramePeriod() * 40)) << "streams again";
        EndChannel(c);
    }
}

// A front channel whose frames stop reaching its sensor interface (the receiver's link lost) is
// watched as any channel is: the frame-done time-out is reported, and once the link is back the
// frames come again without a restart (a wrapper's camera starts with error handling off) and
// the stop is answered once.
TEST_P(FrontCamera, AFrontChannelWhoseFramesStopComingReportsTheFrameDoneTimeoutAndStreamsOn) {
    constexpr std::string_view kTimeout = "Frame done timeout!";
    const auto timeouts = [this, kTimeout] {
        const std::string text = host->TerminalText();
        size_t seen = 0;
        for (size_t at = text.find(kTimeout); at != std::string::npos;
             at = text.find(kTimeout, at + 1))
            seen++;
        return seen;
    };
    for (const Channel& c : kChannels) {
        SCOPED_TRACE(testing::Message() << "channel " << c.id);
        StartChannel(c);
        const sim::Time period = SensorOf(c).FramePeriod();
        ASSERT_TRUE(StreamsFor(c, 3, period * 40));
        const unsigned source = c.id == kFront ? sim::host::WideCamera172::kFrontInterface
                                               : sim::host::WideCamera172::kInfraredInterface;
        const size_t before = timeouts();
        camera->frontEnd().SetLink(source, [] { return false; });
        RunUntil(
            [this] {
                Serve();
                return false;
            },
            period * 12);
        camera->frontEnd().SetLink(source, nullptr);
        EXPECT_GT(timeouts(), before) << "the frame-done time-out";
        EXPECT_TRUE(StreamsFor(c, 3, period * 40)) << "frames again once the link is back";
        EndChannel(c);
    }
}

// A front channel's stop ends at its frame end even while the sensor interface's source stays
// busy: the source gets a short poll ("sif busysrc timeout") and the stop goes on, with no
// frame-done time-out. One whose frames stop coming (the link lost) is ended by the frame-done
// watch the stop started. Either way the host's stop is answered once, the sensor is off, and the
// channel streams again.
TEST_P(FrontCamera, AStopWithABusySourceEndsAtItsFrameEndAndASilentOneAtTheFrameDoneTimeout) {
    for (const bool silent : {false, true})
        for (const Channel& c : kChannels) {
            SCOPED_TRACE(testing::Message() << "channel " << c.id << " silent " << silent);
            StartChannel(c);
            const sim::Time period = SensorOf(c).FramePeriod();
            ASSERT_TRUE(StreamsFor(c, 3, period * 40));
            const unsigned source = c.id == kFront ? sim::host::WideCamera172::kFrontInterface
                                                   : sim::host::WideCamera172::kInfraredInterface;
            camera->frontEnd().HoldBusy(source, true);
            if (silent) {
                // The frame under way still ends before the stop.
                camera->frontEnd().SetLink(source, [] { return false; });
                RunUntil(
                    [this] {
                        Serve();
                        return false;
                    },
                    period * 2);
            }
            const size_t logged = host->TerminalText().size();
            ASSERT_NE(client->Send(CISP_CMD_CH_STOP, 12, c.id, {}), 0u);
            // A busy source's stop ends at a frame end, with no time-out (below); a silent one at
            // the stop's watch, twice the frame-done time-out's four frames.
            const auto got = client->AwaitAnswers(1, AnswerWait(period * 60, [this] { Serve(); }));
            camera->frontEnd().HoldBusy(source, false);
            camera->frontEnd().SetLink(source, nullptr);
            ASSERT_EQ(got.size(), 1u) << "the stop was not answered in time";
            EXPECT_EQ(got[0].id, CISP_CMD_CH_STOP);
            EXPECT_EQ(got[0].status, 0);
            EXPECT_EQ(LateAnswers(sim::Milliseconds(50)), 0u);
            EXPECT_FALSE(SensorOf(c).Streaming());
            const std::string text = host->TerminalText().substr(logged);
            EXPECT_NE(text.find("sif busysrc timeout"), std::string::npos) << text;
            EXPECT_EQ(text.find("Frame done timeout!") != std::string::npos, silent) << text;
            RestartChannel(c);
            EXPECT_TRUE(StreamsFor(c, 3, period * 40)) << "streams again";
            EndChannel(c);
        }
}

// Channel 3: the front wrapper's second camera finds the VD56G0 on bridged bus 7 and its projector
// on the chip's bus 0, the projector's optics monitor on bus 7 as the channel's second strobe bus,
// and streams through the CSI-2 receiver into sensor interface 3.
TEST_P(FrontCamera, ChannelThreeStreamsTheInfraredCameraInOrder) {
    StartInfrared();
    sim::camera::ImageSensor& infrared = camera->infrared();
    const std::string text = host->TerminalText();
    EXPECT_NE(text.find("ImageCaptureChannelGet ch 3"), std::string::npos) << text;
    EXPECT_TRUE(infrared.Powered()) << "the infrared module the probe found stays on";
    EXPECT_TRUE(camera->mipi().receiving()) << "the receiver is set up for the link";
    // The projector's driver found the module's optics monitor, which gives it its version.
    EXPECT_EQ(text.find("No MB device detected"), std::string::npos) << text;
    EXPECT_EQ(text.find("Unsupported PROJ HW version"), std::string::npos) << text;
    constexpr size_t kFrames = 12;
    ASSERT_TRUE(InfraredStreamsFor(kFrames, infrared.FramePeriod() * (2 * kFrames + 20)))
        << "infrared " << infraredFrames->received();
    EXPECT_TRUE(infrared.Streaming());
    infraredFrames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
    EXPECT_FALSE(infrared.Streaming());
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
    EXPECT_EQ(LateAnswers(sim::Milliseconds(200)), 0u) << "each answer came once";

    const auto& got = infraredFrames->frames();
    ASSERT_GE(got.size(), kFrames);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got[i].hasPicture);
        ASSERT_TRUE(got[i].hasMetadata);
        if (i > 0)
            EXPECT_EQ(got[i].frameNumber, got[i - 1].frameNumber + 1);
        ASSERT_GE(got[i].metadata.size(), sizeof(sCIspMetaDataShared));
        sCIspMetaDataShared header;
        std::memcpy(&header, got[i].metadata.data(), sizeof header);
        EXPECT_EQ(header.version, 0x0A09);
    }
    EXPECT_EQ(infraredFrames->strays(), 0u);
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
    EXPECT_GE(camera->WrittenFrames(sim::host::WideCamera172::kInfraredInterface), kFrames);
}

// The host's commands for the infrared camera that reach its sensor (its module memory read and
// read again, its power) run on the task both front cameras share, while the colour camera
// streams: the infrared sensor set up, streaming, stopped and with its module off. Each is answered
// (the memory commands are the controller's to refuse on a streaming channel), and each is short
// enough that no colour frame is lost or waits more than half a frame longer than the others.
TEST_P(FrontCamera, TheInfraredSensorsCommandsLeaveTheColourFramesComing) {
    constexpr uint16_t kNotWhileStreaming = 2;
    constexpr uint32_t kBytes = 64;
    struct sCommand {
        const char* name;
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint32_t readAt = 0;  // of a read's count of bytes, the bytes after it
    };
    const sCommand kMemoryGet{
        "memory read", CISP_CMD_CH_SENSOR_NVM_GET, 20 + kBytes, {{12, kBytes}}, 16};
    const sCommand kMemoryReload{
        "memory read again", CISP_CMD_CH_SENSOR_NVM_RELOAD, 20, {{12, 0}, {16, kBytes}}};
    const sCommand kDeviceGet{
        "device memory read", CISP_CMD_CH_DEVICE_NVM_GET, 24 + kBytes, {{12, 0}, {16, kBytes}}, 20};
    const sCommand kPowerOn{"power on", CISP_CMD_CH_SENSOR_POWER_ON, 12, {}};
    // Every read gives the host the module's bytes, as the first one did.
    std::vector<uint8_t> module;
    StartFront();
    // Setting channel 3 up reads the infrared module while the colour camera streams.
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
    ASSERT_TRUE(FrontStreamsFor(10, front().FramePeriod() * 60));
    // The colour frames' own pace, with nothing sent to the infrared camera.
    ColourWatchReset();
    ASSERT_TRUE(FrontStreamsFor(8, front().FramePeriod() * 60));
    const sim::Time period = colourLongest;
    ASSERT_EQ(colourStep, 1u);
    const auto sendAll = [&](const char* state, std::initializer_list<const sCommand*> commands,
                             uint16_t memoryAnswer) {
        for (const sCommand* c : commands) {
            SCOPED_TRACE(testing::Message() << state << ": " << c->name);
            ColourWatchReset();
            const auto answer = AskFor(c->id, c->length, kInfrared, c->words);
            EXPECT_EQ(answer.status, c == &kPowerOn ? 0 : memoryAnswer);
            if (c->readAt != 0 && answer.status == 0) {
                EXPECT_EQ(answer.Word(c->readAt), kBytes);
                ASSERT_GE(answer.bytes.size(), c->readAt + 4 + kBytes);
                const std::vector<uint8_t> read(answer.bytes.begin() + c->readAt + 4,
                                                answer.bytes.begin() + c->readAt + 4 + kBytes);
                if (module.empty())
                    module = read;
                EXPECT_EQ(read, module);
            }
            ASSERT_TRUE(FrontStreamsFor(3, period * 20));
            EXPECT_EQ(colourStep, 1u) << "a colour frame was lost";
            EXPECT_LE(colourLongest, period + period / 2);
        }
    };
    sendAll("set up", {&kMemoryGet, &kMemoryReload, &kDeviceGet, &kPowerOn}, 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, kInfraredConfig}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kInfrared,
                  sim::host::Nv12OutputWords(kWidth, kHeight)),
              0);
    infraredFrames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, kHostBuffers);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kInfrared), 0);
    ASSERT_TRUE(InfraredStreamsFor(5, camera->infrared().FramePeriod() * 80));
    sendAll("streaming", {&kMemoryGet, &kMemoryReload, &kPowerOn}, kNotWhileStreaming);
    EXPECT_TRUE(InfraredStreamsFor(3, camera->infrared().FramePeriod() * 20));
    infraredFrames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
    sendAll("stopped", {&kMemoryGet, &kMemoryReload, &kDeviceGet}, 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_SENSOR_POWER_OFF, 12, kInfrared), 0);
    sendAll("module off", {&kMemoryReload, &kMemoryGet, &kPowerOn}, 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
    EndChannel(kChannels[0]);
}

// A receiver error on the infrared camera with error handling on restarts its capture path, and
// the restart's capture start programs its sensor again over the bridged bus for some 34 of its
// frame periods; a module read for it that comes meanwhile (the sensor's memory through the
// device read, the key read's first step) waits for that programming without holding up the task
// both front cameras share: the colour frames keep their pace with none lost, the read is
// answered with its bytes once the programming is done, and the infrared camera streams again.
TEST_P(FrontCamera, AnInfraredModuleReadHeldForItsRestartLeavesTheColourFramesComing) {
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kFakeReceiverError = 0x501;
    constexpr std::string_view kRecovery = "Perform error recovery (";
    constexpr uint32_t kBytes = 64;
    const struct {
        const char* name;
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint32_t readAt;  // of the answer's count of bytes read; 0: none
    } rows[] = {
        {"device memory read",
         CISP_CMD_CH_DEVICE_NVM_GET,
         24 + kBytes,
         {{12, 0}, {16, kBytes}},
         20},
        {"key read", CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, {{12, 0}}, 0},
    };
    sim::camera::ImageSensor& infrared = camera->infrared();
    StartFront();
    StartChannel(kChannels[1]);
    ASSERT_TRUE(InfraredStreamsFor(3, infrared.FramePeriod() * 40));
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kInfrared, {{12, kErrorHandling}, {16, 1}}), 0);
    ColourWatchReset();
    ASSERT_TRUE(FrontStreamsFor(8, front().FramePeriod() * 60));
    const sim::Time period = colourLongest;
    ASSERT_EQ(colourStep, 1u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t mark = host->TerminalText().size();
        ASSERT_EQ(
            Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kInfrared, {{12, kFakeReceiverError}, {16, 1}}), 0);
        ASSERT_TRUE(RunUntil(
            [&] {
                Serve();
                return host->TerminalText().find(kRecovery, mark) != std::string::npos;
            },
            infrared.FramePeriod() * 10));
        // The restart's capture start is under way.
        const sim::Time sent = clock().now();
        ColourWatchReset();
        ASSERT_NE(client->Send(row.id, row.length, kInfrared, row.words), 0u);
        const auto got = client->AwaitAnswers(1, AnswerWait(answerWithin, [this] { Serve(); }));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].status, 0);
        if (row.readAt != 0)
            EXPECT_EQ(got[0].Word(row.readAt), kBytes);
        EXPECT_GT(clock().now() - sent, infrared.FramePeriod() * 10)
            << "answered once the restart's programming is done";
        ASSERT_TRUE(FrontStreamsFor(3, period * 20));
        EXPECT_EQ(colourStep, 1u) << "a colour frame was lost";
        EXPECT_LE(colourLongest, period + period / 2);
        EXPECT_TRUE(InfraredStreamsFor(3, infrared.FramePeriod() * 60)) << "streams again";
    }
    EXPECT_EQ(LateAnswers(sim::Milliseconds(50)), 0u);
    EndChannel(kChannels[1]);
    EndChannel(kChannels[0]);
}

// A stopped channel 3 takes its configuration again, as a host selects it before each start, and
// streams again from it.
TEST_P(FrontCamera, ChannelThreeTakesItsConfigurationAgainAfterAStop) {
    StartInfrared();
    sim::camera::ImageSensor& infrared = camera->infrared();
    const sim::Time within = infrared.FramePeriod() * 40;
    ASSERT_TRUE(InfraredStreamsFor(3, within));
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
        EXPECT_FALSE(infrared.Streaming());
        EXPECT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, kInfraredConfig}}), 0)
            << host->TerminalText();
        ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kInfrared,
                      sim::host::Nv12OutputWords(kWidth, kHeight)),
                  0);
        infraredFrames->GiveBackHeld();
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kInfrared), 0);
        EXPECT_TRUE(InfraredStreamsFor(3, within)) << "streams again";
    }
    infraredFrames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
    EXPECT_EQ(LateAnswers(sim::Milliseconds(200)), 0u);
    EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "every buffer back";
}

// A receiver error mid-stream on each front channel: with error handling off, as a camera of the
// wrapper starts, the stream goes on without a recovery; with it on, the capture path restarts
// at the frame's end, frames come again within a bound in order, each with its own host block,
// and the stop is answered once with every buffer back.
TEST_P(FrontCamera, AReceiverErrorWithErrorHandlingOnRecoversEachFrontChannel) {
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kFakeReceiverError = 0x501;
    constexpr std::string_view kRecovery = "Perform error recovery (1)";
    size_t recoveries = 0;
    for (const Channel& c : kChannels) {
        SCOPED_TRACE(testing::Message() << "channel " << c.id);
        StartChannel(c);
        const sim::Time within = SensorOf(c).FramePeriod() * 40;
        ASSERT_TRUE(StreamsFor(c, 3, within));
        const auto recoveriesSeen = [this, kRecovery] {
            const std::string text = host->TerminalText();
            size_t seen = 0;
            for (size_t at = text.find(kRecovery); at != std::string::npos;
                 at = text.find(kRecovery, at + 1))
                seen++;
            return seen;
        };
        // With error handling as the wrapper's camera starts, off, the error ends in no recovery
        // and the stream goes on.
        EXPECT_EQ(AskFor(CISP_CMD_CH_PROPERTY_READ, 20, c.id, {{12, kErrorHandling}}).Word(16), 0u);
        ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, c.id, {{12, kFakeReceiverError}, {16, 1}}),
                  0);
        EXPECT_TRUE(StreamsFor(c, 3, within));
        EXPECT_EQ(recoveriesSeen(), recoveries) << "no recovery with error handling off";
        ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, c.id, {{12, kErrorHandling}, {16, 1}}), 0);
        const size_t before = FramesOf(c).frames().size();
        ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, c.id, {{12, kFakeReceiverError}, {16, 1}}),
                  0);
        // The recovery's capture start writes the sensor's configuration again, as every start
        // does without a warm start: its frames come after about 34 frame periods for the
        // infrared sensor's lists over its bridged bus, about 18 for the colour sensor's.
        // The frames counted are those the sensor started once the recovery had begun (their
        // time codes, 6 ticks a microsecond, after the host read its line), not the ones still on
        // their way when the error came.
        const sim::Time bound = SensorOf(c).FramePeriod() * (c.id == kFront ? 22 : 45);
        std::optional<sim::Time> recovering;
        size_t after = 0;
        size_t scanned = before;
        EXPECT_TRUE(RunUntil(
            [&] {
                Serve();
                if (!recovering && recoveriesSeen() > recoveries)
                    recovering = clock().now();
                const auto& got = FramesOf(c).frames();
                for (; recovering && scanned < got.size(); scanned++) {
                    if (!got[scanned].hasMetadata ||
                        got[scanned].metadata.size() < sizeof(sCIspMetaDataShared))
                        continue;
                    sCIspMetaDataShared header;
                    std::memcpy(&header, got[scanned].metadata.data(), sizeof header);
                    if (static_cast<sim::Time>(header.timestamp * 1000 / 6) > *recovering)
                        after++;
                }
                return after >= 3;
            },
            bound))
            << "frames started after the recovery began: " << after << " of "
            << FramesOf(c).frames().size() - before << " since the error";
        EXPECT_TRUE(recovering) << "the recovery's line";
        EXPECT_TRUE(StreamsFor(c, 4, within))
            << "frames again after the recovery: " << FramesOf(c).frames().size() - before;
        const size_t seen = recoveriesSeen();
        EXPECT_GT(seen, recoveries) << "this channel's recovery";
        recoveries = seen;
        EndChannel(c);
        const auto& got = FramesOf(c).frames();
        EXPECT_GT(got.size(), before);
        // The frames the receiver error cost are skipped, never sent twice or without their
        // header.
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(got[i].hasMetadata);
            ASSERT_GE(got[i].metadata.size(), sizeof(sCIspMetaDataShared));
            sCIspMetaDataShared header;
            std::memcpy(&header, got[i].metadata.data(), sizeof header);
            EXPECT_EQ(header.version, 0x0A09) << "the frame's own header";
            if (i > 0)
                EXPECT_GT(got[i].frameNumber, got[i - 1].frameNumber);
        }
    }
}

// The module-bus property with a number the board has no bus for (one past its sixteen, and
// 0xFFFE, one short of the dummy bus's value) is refused with an answer, keeps the value it had
// and leaves the sensor on its bus: the channel streams after it.
TEST_P(FrontCamera, AModuleBusTheBoardLacksIsRefusedAndTheChannelStillStreams) {
    constexpr uint32_t kModuleBus = 0x599;
    const Channel& c = kChannels[0];
    StartChannel(c, false);
    const uint32_t before =
        AskFor(CISP_CMD_CH_PROPERTY_READ, 20, c.id, {{12, kModuleBus}}).Word(16);
    for (const uint32_t bus : {16u, 0xFFFEu}) {
        SCOPED_TRACE(bus);
        const uint16_t status =
            Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, c.id, {{12, kModuleBus}, {16, bus}});
        EXPECT_NE(status, 0) << "refused";
        EXPECT_NE(status, 0xFFFF) << "answered";
        EXPECT_EQ(AskFor(CISP_CMD_CH_PROPERTY_READ, 20, c.id, {{12, kModuleBus}}).Word(16), before);
    }
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, c.id), 0);
    EXPECT_TRUE(StreamsFor(c, 4, SensorOf(c).FramePeriod() * 40)) << "the sensor kept its bus";
    EndChannel(c);
}

// The two front cameras in step: property 0x533 = 3 (mode 1) or 4 (mode 2) on channel 2 makes the
// colour sensor the frame-sync master; the infrared sensor, on the board's sync trace, starts its
// frames on the colour sensor's, and every frame of both channels carries the sync tag with bit
// 31. Value 2 ends it; a stop of both channels gives every buffer back.
TEST_P(FrontCamera, TheFrontPairRunsInStepOnTheColourSensorsSyncLine) {
    constexpr uint32_t kFrontSync = 0x533;
    constexpr uint32_t kSyncTagMode = 1u << 31;
    sim::camera::ImageSensor& infrared = camera->infrared();
    const auto syncWords = [](sim::host::LumenFrames& frames) {
        std::vector<uint32_t> words;
        for (const auto& frame : frames.frames()) {
            const std::span<const uint8_t> block(frame.metadata);
            const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
            words.push_back(input ? input->syncWord : 0);
        }
        return words;
    };
    for (const uint32_t value : {3u, 4u}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(
            Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << kFront | 1u << kInfrared)}}),
            0);
        ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kFront, {{12, kFrontSync}, {16, value}}), 0);
        const size_t frontBefore = frontFrames->frames().size();
        const size_t infraredBefore = infraredFrames->frames().size();
        for (const auto& [channel, config, frames] :
             {std::tuple{kFront, kFrontConfig, frontFrames.get()},
              std::tuple{kInfrared, kInfraredConfig, infraredFrames.get()}}) {
            ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, channel, {{12, config}}), 0);
            ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, channel,
                          sim::host::Nv12OutputWords(kWidth, kHeight)),
                      0);
            if (value == 3)
                frames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, kHostBuffers);
            else
                frames->GiveBackHeld();
            ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, channel), 0);
        }
        ASSERT_TRUE(InfraredStreamsFor(12, front().FramePeriod() * 60))
            << "infrared " << infraredFrames->received();
        ASSERT_TRUE(infrared.SyncFollower()) << "the infrared sensor takes the line";

        // The infrared sensor's frames start on the colour sensor's: one colour period apart,
        // each at a colour frame's start.
        const auto& colourStarts = front().frames();
        const auto& infraredStarts = infrared.frames();
        ASSERT_GE(infraredStarts.size(), 4u);
        const sim::Time period = colourStarts.back().period;
        EXPECT_EQ(infraredStarts.back().start - infraredStarts[infraredStarts.size() - 2].start,
                  period);
        bool onTheLine = false;
        for (const auto& frame : colourStarts)
            onTheLine = onTheLine || frame.start == infraredStarts.back().start;
        EXPECT_TRUE(onTheLine) << "the newest infrared frame started with a colour frame";

        // Once both run, each frame carries bit 31, and each camera's tags rise frame by frame.
        for (auto* frames : {frontFrames.get(), infraredFrames.get()}) {
            const std::vector<uint32_t> words = syncWords(*frames);
            const size_t before = frames == frontFrames.get() ? frontBefore : infraredBefore;
            ASSERT_GT(words.size(), before + 6);
            for (size_t i = words.size() - 4; i < words.size(); i++) {
                SCOPED_TRACE(i);
                EXPECT_NE(words[i] & kSyncTagMode, 0u);
                EXPECT_GT(words[i] & ~kSyncTagMode, words[i - 1] & ~kSyncTagMode);
            }
        }

        // The host's session status holds both cameras, each named by its index in the pair, in
        // the pair's mode with camera 0 running every frame and driving the line.
        const auto session = AskFor(CISP_CMD_MULTICAM_SESSION_STATUS, kSessionStatusLength);
        ASSERT_EQ(session.status, 0);
        ASSERT_EQ(session.Word(8) & 0xFFFF, 2u);
        for (uint32_t camera = 0; camera < 2; camera++) {
            SCOPED_TRACE(camera);
            const uint32_t at = 12 + 28 * camera;
            EXPECT_EQ(session.Word(at), camera);
            EXPECT_EQ(session.Word(at + 4) & 0xFF, value - 2) << "the pair's mode";
            EXPECT_EQ(session.Word(at + 4) >> 8 & 0xFF, 0u) << "the every-frame camera";
            EXPECT_EQ(session.Word(at + 4) >> 16 & 0xFF, 0u) << "the clock master";
            EXPECT_GT(session.Word(at + 12), 0u) << "its frames so far";
        }
        EXPECT_GT(session.Word(12 + 28 + 8), 0u) << "the master's count at the infrared's first";

        ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kFront, {{12, kFrontSync}, {16, 2}}), 0);
        frontFrames->SetRecycling(false);
        infraredFrames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kFront), 0);
        EXPECT_FALSE(infrared.Streaming());
        ASSERT_EQ(
            Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kFront | 1u << kInfrared)}}),
            0);
        EXPECT_EQ(LateAnswers(sim::Milliseconds(200)), 0u) << "each answer came once";
        EXPECT_EQ(frontFrames->HeldByFirmware(), 0u) << "every colour buffer back";
        EXPECT_EQ(infraredFrames->HeldByFirmware(), 0u) << "every infrared buffer back";
        frontFrames->SetRecycling(true);
        infraredFrames->SetRecycling(true);
    }
}

// A front camera streaming alone, out of step, is in the host's session status with no every-frame
// camera, no clock master and no master count.
TEST_P(FrontCamera, TheSessionStatusNamesAFrontCameraOutOfStep) {
    const Channel& c = kChannels[0];
    StartChannel(c);
    ASSERT_TRUE(StreamsFor(c, 4, SensorOf(c).FramePeriod() * 40));
    const auto session = AskFor(CISP_CMD_MULTICAM_SESSION_STATUS, kSessionStatusLength);
    ASSERT_EQ(session.status, 0);
    ASSERT_EQ(session.Word(8) & 0xFFFF, 1u);
    EXPECT_EQ(session.Word(12), 0u) << "camera 0 of the pair";
    EXPECT_EQ(session.Word(16) & 0xFF, 0u) << "not synchronised";
    EXPECT_EQ(session.Word(16) >> 8 & 0xFFFF, 0xFFFFu) << "no every-frame camera, no clock master";
    EXPECT_EQ(session.Word(20), 0u) << "no master count";
    EXPECT_GT(session.Word(24), 0u) << "its frames so far";
    EndChannel(c);
}

// A replay of three recorded frames on channel 2 from the host's files, at 30 a second: each
// frame's block and image are read in turn, and the frames reach the host in order with the
// recorded image and exposure.
TEST_P(FrontCamera, ChannelTwoReplaysTheHostsRecordedFilesToTheHost) {
    constexpr uint32_t kReplayRate = 0x542;
    constexpr size_t kFrames = 3;
    constexpr uint16_t kLines = 1136;
    constexpr uint32_t kStride = 2016 * 2;
    constexpr uint32_t kSection0 = sizeof(sCIspMetaDataShared);
    constexpr uint32_t kExposureUs = 4321;
    constexpr unsigned kDmaInput = 1;  // camera 2's replay input
    const auto recorded = [](size_t at, size_t frame) {
        return static_cast<uint8_t>(at * 5 / 3 + 29 * frame + 7);
    };
    for (size_t f = 0; f < kFrames; f++) {
        std::vector<uint8_t> meta(4096, 0);
        const auto put = [&](size_t at, auto value) {
            std::memcpy(meta.data() + at, &value, sizeof value);
        };
        put(0, static_cast<uint16_t>(kHostMetaDataVersion));
        put(offsetof(sCIspMetaDataShared, sectionCount), uint32_t{kHostSectionCount});
        put(offsetof(sCIspMetaDataShared, sectionOffset), kSection0);
        put(kSection0 + 26, kLines);
        put(kSection0 + 94, static_cast<uint16_t>(kStride));
        put(kSection0 + 68, uint16_t{15});  // 16 bits a pixel
        constexpr uint32_t kAe = kSection0 + 1024;
        put(offsetof(sCIspMetaDataShared, sectionOffset) +
                4 * static_cast<uint32_t>(eCISPMetaDataField::AE),
            kAe);
        put(kAe + offsetof(sCIspMetaDataSharedAE, exposureUs), uint32_t(kExposureUs + f));
        std::vector<uint8_t> image(size_t{kStride} * kLines);
        for (size_t i = 0; i < image.size(); i++)
            image[i] = recorded(i, f);
        const std::string name = "rec-" + std::to_string(f);
        host->files[name + ".meta"] = std::move(meta);
        host->files[name + ".raw"] = std::move(image);
    }
    // No scene is rendered: the back end passes on what it reads, the raw frame.
    isp->picture = nullptr;
    frontFrames->SetKeepPictures(true);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(1u << kFront)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kFront, {{12, kReplayRate}, {16, 30}}), 0);
    const uint32_t name = 'r' | 'e' << 8 | 'c' << 16;
    ASSERT_EQ(Ask(CISP_CMD_CH_REPLAY, 572, kFront, {{12, name}, {268, kFrames}, {276, 0}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kFront, {{12, kFrontConfig}}), 0);
    ASSERT_EQ(
        Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kFront, sim::host::Nv12OutputWords(kWidth, kHeight)),
        0);
    frontFrames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, kHostBuffers);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kFront), 0);
    ASSERT_TRUE(FrontStreamsFor(kFrames, sim::Seconds(2)))
        << "front " << frontFrames->received() << ", reads "
        << camera->frontEnd().reads(kDmaInput).size();

    std::vector<std::string> asked;
    for (const auto& [id, file] : host->backChannel()->fileRequests)
        if (id == kCIspRpcFileRead)
            asked.push_back(file);
    EXPECT_EQ(asked, (std::vector<std::string>{"rec-0.meta", "rec-0.raw", "rec-1.meta", "rec-1.raw",
                                               "rec-2.meta", "rec-2.raw"}));
    const auto& reads = camera->frontEnd().reads(kDmaInput);
    ASSERT_EQ(reads.size(), kFrames);
    const auto& got = frontFrames->frames();
    ASSERT_EQ(got.size(), kFrames);
    for (size_t f = 0; f < kFrames; f++) {
        SCOPED_TRACE(f);
        ASSERT_EQ(reads[f].bytes.size(), size_t{kStride} * kLines);
        for (const size_t at : {size_t{0}, size_t{kStride} * 600 + 17})
            EXPECT_EQ(reads[f].bytes[at], recorded(at, f)) << at;
        // The host's picture is the recorded image as the back end read it from the raw buffer.
        ASSERT_FALSE(got[f].planes.empty());
        ASSERT_GE(got[f].planes[0].size(), 64u);
        for (size_t i = 0; i < 64; i++)
            ASSERT_EQ(got[f].planes[0][i], recorded(i, f)) << i;
        ASSERT_TRUE(got[f].hasMetadata);
        const auto* ae =
            HostSectionGet<sCIspMetaDataSharedAE>(std::span<const uint8_t>(got[f].metadata));
        ASSERT_NE(ae, nullptr);
        EXPECT_EQ(ae->exposureUs, kExposureUs + f) << "the recorded exposure";
        if (f > 0)
            EXPECT_EQ(got[f].frameNumber, got[f - 1].frameNumber + 1);
    }
    EXPECT_EQ(camera->WrittenFrames(sim::host::WideCamera172::kFrontInterface), 0u)
        << "no sensor frame";
    frontFrames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kFront), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kFront)}}), 0);
    EXPECT_EQ(LateAnswers(sim::Milliseconds(200)), 0u) << "each answer came once";
    EXPECT_EQ(frontFrames->strays(), 0u);
    EXPECT_EQ(frontFrames->HeldByFirmware(), 0u) << "every buffer back";
}

SCENARIO_ON_BOTH_CORES(FrontCamera);

}  // namespace
}  // namespace lumen_tests
