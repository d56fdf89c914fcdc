// The Lumen image on board 172 returns its frames to the host: after a configuration select and
// the main output's configuration, the host's preview and metadata buffers come back filled, one
// frame at a time, in order, and the stop gives every buffer back.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/lens_shading.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class CameraFrames : public FrameStream {
protected:
    static constexpr uint32_t kSecondWidth = 640;
    static constexpr uint32_t kSecondHeight = 360;

    void SetUp() override { StartFrames(); }
    // The camera started and channel 0 given its configuration and output, as a host sets one up.
    void SetUpChannel() {
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
    }
    // A stream of channel 0 whose pictures the host gives back as they come, and its stop.
    void StartRecycling() {
        frames->GiveBackHeld();
        frames->SetRecycling(true);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    }
    void StopRecycling() {
        frames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    }
    // The YCC output's buffers of the stream's size, two planes; a frame of 32 bytes carries the
    // compression word (here off) and switches the output's stream on.
    uint16_t ConfigureYcc(uint32_t length) {
        return Ask(CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET, length, 0,
                   length >= 32 ? std::vector<std::pair<uint32_t, uint32_t>>{{12, kWidth},
                                                                             {16, 1},
                                                                             {20, kHeight},
                                                                             {24, 0},
                                                                             {28, 0}}
                                : std::vector<std::pair<uint32_t, uint32_t>>{
                                      {12, kWidth}, {16, 1}, {20, kHeight}, {24, 0}});
    }
    void GiveYccBuffers(size_t count) {
        frames->Give(static_cast<uint32_t>(eCIspPoolKind::YCCProcDMA),
                     {{kWidth * kHeight, kWidth * kHeight / 2}, {kWidth, kWidth}}, count);
    }
    // The second scaler's output, NV12 of 640 x 360, with six buffers of the host's.
    void ConfigureSecondOutput() {
        ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 56, 0,
                      {{12, kSecondWidth},
                       {16, kSecondHeight},
                       {24, 0},
                       {28, kSecondWidth},
                       {32, kSecondWidth},
                       {44, kSecondHeight},
                       {52, kSecondWidth}}),
                  0);
        frames->Give(static_cast<uint32_t>(eCIspPoolKind::PreviewScl1),
                     {{kSecondWidth * kSecondHeight, kSecondWidth * kSecondHeight / 2},
                      {kSecondWidth, kSecondWidth}},
                     6);
    }
};

TEST_P(CameraFrames, StreamedFramesReachTheHostInOrderWithTheirMetadata) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    constexpr size_t kFrames = 30;
    // Without exposure control the sensor keeps its few microseconds of exposure: a light bright
    // enough to show at that. Halfway it drops to an eighth: the pictures that come back follow
    // the scene.
    camera->scene().lux = 1.5e7;
    ASSERT_TRUE(StreamFor(kFrames / 2, sensor().FramePeriod() * (kFrames + 10)));
    camera->scene().lux /= 8;
    ASSERT_TRUE(StreamFor(kFrames / 2, sensor().FramePeriod() * (kFrames + 10)));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);

    const auto& got = frames->frames();
    ASSERT_GE(got.size(), kFrames);
    EXPECT_EQ(frames->strays(), 0u);
    // Every returned frame carries its picture and its metadata, and they number up by one: the
    // sensor's frame numbers, none lost between the capture and the host.
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got[i].hasPicture);
        EXPECT_TRUE(got[i].hasMetadata);
        if (i > 0)
            EXPECT_EQ(got[i].frameNumber, got[i - 1].frameNumber + 1);
    }
    // The pictures are the frames' own: they are not all the same.
    EXPECT_NE(got.front().pictureChecksum, got.back().pictureChecksum);
    // The exposure and white-balance sections come back with every frame.
    EXPECT_TRUE(got.back().hasExposure);
    EXPECT_TRUE(got.back().hasWhiteBalance);
    // The host sent no zoom: every frame is cropped to the whole picture that the ISP takes.
    for (const auto& f : got) {
        SCOPED_TRACE(f.frameNumber);
        EXPECT_GT(f.ispCrop.width, 0);
        EXPECT_GT(f.ispCrop.height, 0);
        EXPECT_EQ(f.zoomCrop, (sCIspRect16{0, 0, f.ispCrop.width, f.ispCrop.height}));
    }
    EXPECT_EQ(frames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
}

// With exposure on, each streamed frame's host metadata carries the light level that its noise
// filters' lux adaptation worked from: once the exposure has settled under a steady light, it is
// the light that the frame's exposure section reports, as 16 log2 lux.
TEST_P(CameraFrames, AStreamedFramesMetadataCarriesTheLightItsLuxAdaptationTook) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    camera->scene().lux = 3000;
    constexpr size_t kFrames = 60;
    // The host set no frame-rate limits: the exposure may lengthen the frame to twice the
    // configuration's own.
    ASSERT_TRUE(StreamFor(kFrames, 2 * sensor().FramePeriod() * (kFrames + 20)));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);

    const auto& got = frames->frames();
    ASSERT_GE(got.size(), kFrames);
    // The light level is in the exposure section of the frames whose statistics the exposure
    // read: the last five of those.
    size_t judged = 0;
    for (size_t i = got.size(); i-- > 0 && judged < 5;) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(got[i].hasOutput && got[i].hasExposure);
        if (!got[i].exposureReported)
            continue;
        judged++;
        ASSERT_GT(got[i].exposureLux, 0u);
        const double expected = 16 * std::log2(static_cast<double>(got[i].exposureLux));
        EXPECT_NEAR(got[i].luxLevel, expected, 2.0);
    }
    EXPECT_EQ(judged, 5u);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// A dim grey scene at 240 frames a second: the exposure stops at its flicker-free 1/120 s and the
// analogue gain at its cap, and the ISP's digital gain makes up the rest, which the statistics see
// through their inverse black level. Once the stream has settled the host's stability query says
// so, as the frames' exposure sections do: neither under- nor over-exposed.
TEST_P(CameraFrames, ASettledStreamAnswersThatItsExposureIsStable) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    camera->scene().lux = 400;
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    // The exposure reads one frame in four here, and the digital gain climbs a few steps a read:
    // from black it takes some 125 frames.
    constexpr size_t kFrames = 200;
    constexpr size_t kSettled = 40;
    ASSERT_TRUE(StreamFor(kFrames, 2 * sensor().FramePeriod() * (kFrames + 20)));
    const auto answer = AskFor(CISP_CMD_CH_AE_STABLE_GET, 16, 0);

    const auto& got = frames->frames();
    ASSERT_GE(got.size(), kFrames);
    const auto& last = got.back();
    EXPECT_GT(last.digitalGain, 300) << "the light needs the ISP's digital gain";
    for (size_t i = got.size() - kSettled; i < got.size(); i++) {
        SCOPED_TRACE(got[i].frameNumber);
        EXPECT_EQ(got[i].exposureUs, last.exposureUs);
        EXPECT_EQ(got[i].analogGain, last.analogGain);
        EXPECT_EQ(got[i].digitalGain, last.digitalGain) << "the exposure has settled";
        if (got[i].exposureReported)
            EXPECT_TRUE(got[i].exposureStable);
    }
    ASSERT_EQ(answer.status, 0);
    ASSERT_GE(answer.bytes.size(), 15u);
    EXPECT_EQ(answer.bytes[12], 1) << "stable";
    EXPECT_EQ(answer.bytes[13], 0) << "under-exposed";
    EXPECT_EQ(answer.bytes[14], 0) << "over-exposed";

    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// A streaming channel's frames alternate between the two register banks, so that the statistics
// filter programs a frame while the one before is still being collected in the other bank: a
// statistics block that reports each frame a quarter of a frame after its end (well beyond the
// sensor's vertical blank) costs no frame, and the block measures half the frames with each
// bank's settings.
TEST_P(CameraFrames, SlowStatisticsCostNoFrameAsFramesAlternateBetweenTheBanks) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_GT(sensor().FramePeriod(), 0);
    for (unsigned pipe = 0; pipe < sim::camera::StatisticsPipes::kPipes; pipe++)
        camera->statistics().SetCompletionLag(pipe, sensor().FramePeriod() / 4);
    constexpr size_t kFrames = 20;
    camera->scene().lux = 1.5e7;
    ASSERT_TRUE(StreamFor(kFrames, sensor().FramePeriod() * (kFrames + 10)));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);

    const auto& got = frames->frames();
    ASSERT_GE(got.size(), kFrames);
    for (size_t i = 1; i < got.size(); i++)
        EXPECT_EQ(got[i].frameNumber, got[i - 1].frameNumber + 1) << "frame " << i;
    EXPECT_TRUE(got.back().hasExposure);
    uint64_t measured[2] = {};
    for (unsigned pipe = 0; pipe < sim::camera::StatisticsPipes::kPipes; pipe++)
        for (unsigned bank = 0; bank < 2; bank++)
            measured[bank] += camera->statistics().framesInBank(pipe, bank);
    EXPECT_GE(measured[0], kFrames / 2);
    EXPECT_GE(measured[1], kFrames / 2);
    EXPECT_LE(measured[0] > measured[1] ? measured[0] - measured[1] : measured[1] - measured[0],
              1u);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// With the second scaler's output configured, every frame brings a second picture of its own size
// in the host's buffers of that output: the same scene as the main picture, not a copy of it.
// The temporal filter takes its reference frames for its run: the stream goes on with it
// filtering, and the stream's stop stops it and gives them back, so that it must be started
// again before it can be enabled.
TEST_P(CameraFrames, TheStreamRunsWithTheTemporalFilterAndItsStopStopsTheFilter) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_ENABLE, 12, 0), 1) << "not started";
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_START, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_ENABLE, 12, 0), 0);
    camera->scene().lux = 1.5e7;
    EXPECT_TRUE(StreamFor(10, sensor().FramePeriod() * 20));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_ENABLE, 12, 0), 1) << "stopped with the stream";
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_TEMPORAL_FILTER_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->strays(), 0u);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// A colour-histogram capture answers, in the host's own frame, the statistics tiles of the
// stream's next frame: in a scene an eighth as bright, most of their sums are smaller. Once the
// stream stops no frame brings one, and the capture is refused.
TEST_P(CameraFrames, AColourHistogramCaptureAnswersTheTilesOfTheNextFrame) {
    constexpr uint32_t kCaptureLength = 12 + 16384;
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    const auto capture = [&] {
        const auto a = AskFor(CISP_CMD_TOVRA_CH_COLOR_HIST_CAPTURE, kCaptureLength, 0);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.length, kCaptureLength);
        std::vector<uint32_t> words;
        for (size_t at = 12; at + 4 <= a.bytes.size(); at += 4)
            words.push_back(a.Word(at));
        return words;
    };
    camera->scene().lux = 1.5e7;
    ASSERT_TRUE(StreamFor(5, sensor().FramePeriod() * 15));
    const std::vector<uint32_t> bright = capture();
    camera->scene().lux /= 8;
    ASSERT_TRUE(StreamFor(3, sensor().FramePeriod() * 10));
    const std::vector<uint32_t> dim = capture();
    ASSERT_EQ(bright.size(), 4096u);
    ASSERT_EQ(dim.size(), bright.size());
    EXPECT_TRUE(std::none_of(bright.begin(), bright.end(), [](uint32_t w) { return w == 0; }));
    size_t smaller = 0;
    for (size_t i = 0; i < dim.size(); i++)
        smaller += dim[i] < bright[i];
    EXPECT_GT(smaller, dim.size() / 2);
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_COLOR_HIST_CAPTURE, kCaptureLength, 0), 1);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// A video-HDR stream takes the noise reducer's side-by-side buffers when the host enables it,
// and its vision resizer's eight registration images when the stream's configuration is
// applied; the stream runs with them, and the last stop gives them all back. The multi-scale
// back end is set up with the noise buffers, on a scratch block that it writes with every job
// for as long as it stays set up, so that block outlives the stream.
TEST_P(CameraFrames, AVideoHdrStreamTakesItsRegistrationAndNoiseBuffersUntilItStops) {
    const auto tagged = [&](const char* text) {
        uint32_t tag = 0;
        for (size_t i = 0; i < 4; i++)
            tag = tag << 8 | static_cast<uint8_t>(text[i]);
        return host->allocator().CountTagged(tag);
    };
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_VHDR_ENABLE, 16, 0, {{12, 1}}), 0);
    constexpr uint32_t kBackEndBufferAddress = 0x941E8 + 0x10;
    const uint32_t scratch = isp->bank(0).Get(kBackEndBufferAddress);
    EXPECT_NE(scratch, 0u) << "the back end writes its buffer from an address of its own";
    EXPECT_EQ(scratch % 64, 0u);
    EXPECT_EQ(tagged("LOWB"), 4u);
    EXPECT_EQ(tagged("HIGB"), 4u);
    EXPECT_EQ(tagged("VREG"), 0u) << "not before the stream";
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_EQ(tagged("VREG"), 8u);
    camera->scene().lux = 1.5e7;
    EXPECT_TRUE(StreamFor(8, sensor().FramePeriod() * 20));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    for (const char* tag : {"LOWB", "HIGB", "VREG"})
        EXPECT_EQ(tagged(tag), 0u) << tag;
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

TEST_P(CameraFrames, ASecondOutputReachesTheHostWithItsOwnPicture) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    ConfigureSecondOutput();
    GiveBuffers(6);
    frames->SetKeepPictures(true);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    // Bright enough to show at the sensor's short exposure, not so bright that the chart clips.
    camera->scene().lux = 1.5e7 / 8;
    ASSERT_TRUE(StreamFor(8, sensor().FramePeriod() * 20));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);

    EXPECT_EQ(frames->strays(), 0u);
    const auto mean = [](const std::vector<uint8_t>& plane) {
        double sum = 0;
        for (uint8_t v : plane)
            sum += v;
        return plane.empty() ? 0.0 : sum / static_cast<double>(plane.size());
    };
    size_t pictures = 0;
    int range = 0;
    for (const auto& f : frames->frames()) {
        if (!f.hasPicture)
            continue;
        SCOPED_TRACE(f.frameNumber);
        ++pictures;
        ASSERT_TRUE(f.hasSecondPicture);
        ASSERT_EQ(f.secondPlanes.size(), 2u);
        ASSERT_EQ(f.planes.size(), 2u);
        // The scene through the same chain at another size: the same brightness and the same
        // darkest and brightest patches, within the interpolation's rounding.
        const double main = mean(f.planes[0]);
        EXPECT_NEAR(mean(f.secondPlanes[0]), main, 0.02 * main + 1.0);
        EXPECT_NE(f.secondChecksum, f.pictureChecksum);
        const auto [lo, hi] =
            std::minmax_element(f.secondPlanes[0].begin(), f.secondPlanes[0].end());
        const auto [mainLo, mainHi] = std::minmax_element(f.planes[0].begin(), f.planes[0].end());
        EXPECT_NEAR(*lo, *mainLo, 2);
        EXPECT_NEAR(*hi, *mainHi, 2);
        range = *hi - *lo;
    }
    EXPECT_GE(pictures, 8u);
    EXPECT_GT(range, 64) << "the last picture shows the chart, not a flat field";
    EXPECT_EQ(frames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
}

// The preview frame rate thins the second output only while the host's preview stream says that
// the second stream follows it (selection 3); in the others every frame brings both pictures.
TEST_P(CameraFrames, TheSecondOutputFollowsThePreviewRateOnlyWhenThePreviewStreamSaysSo) {
    constexpr uint16_t kPreviewRateQ8 = 30 * 256;
    ASSERT_EQ(Ask(CISP_CMD_PREVIEW_FRAME_RATE_SET, 16, std::nullopt, {{8, kPreviewRateQ8}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    ConfigureSecondOutput();
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_PREVIEW_STREAM_SET, 16, 0, {{12, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    camera->scene().lux = 1.5e7 / 8;
    ASSERT_TRUE(StreamFor(8, sensor().FramePeriod() * 20));
    const size_t plain = frames->frames().size();
    ASSERT_EQ(Ask(CISP_CMD_CH_PREVIEW_STREAM_SET, 16, 0, {{12, 3}}), 0);
    ASSERT_TRUE(StreamFor(24, sensor().FramePeriod() * 50));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);

    EXPECT_EQ(frames->strays(), 0u);
    const auto& got = frames->frames();
    size_t before = 0, after = 0, afterSecond = 0;
    for (size_t i = 0; i < got.size(); i++) {
        if (!got[i].hasPicture)
            continue;
        // The frames already on their way when the host switched may go either way.
        if (i < plain) {
            ++before;
            EXPECT_TRUE(got[i].hasSecondPicture) << "frame " << got[i].frameNumber;
        } else if (i >= plain + 4) {
            ++after;
            afterSecond += got[i].hasSecondPicture;
        }
    }
    EXPECT_GE(before, 8u);
    ASSERT_GE(after, 16u);
    EXPECT_GE(afterSecond, 1u) << "the frames that the preview rate keeps";
    EXPECT_LE(afterSecond, after / 2) << "the preview rate is an eighth of the sensor's";
    EXPECT_EQ(frames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
}

// A host that gives a pool more buffers than its sixteen gets the extra ones back at once, and
// the stream runs on the ones kept.
TEST_P(CameraFrames, BuffersBeyondWhatAPoolHoldsGoBackAndTheStreamRuns) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    using Kind = eCIspPoolKind;
    frames->Give(static_cast<uint32_t>(Kind::Preview),
                 {{kWidth * kHeight, kWidth * kHeight / 2}, {kWidth, kWidth}}, 6);
    frames->Give(static_cast<uint32_t>(Kind::Meta), {{kMetaBytes}, {0}}, 32);
    ASSERT_TRUE(RunUntil(
        [&] {
            frames->Service();
            return frames->HeldByFirmware() == 6 + 16;
        },
        sim::Seconds(1)))
        << frames->HeldByFirmware() << " held";
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    camera->scene().lux = 1.5e7;
    ASSERT_TRUE(StreamFor(8, sensor().FramePeriod() * 20));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->strays(), 0u);
    for (const auto& f : frames->frames())
        EXPECT_TRUE(f.hasMetadata);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// The host keeps the last frames in the history and asks for the newest as a still: it comes back
// with its own picture and metadata that say it is a still from the history, while the preview
// frames go on in order.
TEST_P(CameraFrames, AStillFromTheFrameHistoryReachesTheHostWithItsMetadata) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    // Four frames in the history.
    constexpr uint32_t kDepth = 4;
    constexpr uint32_t kKeepNewest = 1;
    ASSERT_EQ(Ask(CISP_CMD_CH_FRAMEHISTORY_DEPTH_SET, 16, 0, {{12, kDepth | kKeepNewest << 16}}),
              0);
    ASSERT_EQ(Ask(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 16, 0, {{12, 1}}), 0);
    GiveBuffers(6);
    // The history's own metadata blocks: one for each frame stored, which goes back unused when
    // its frame leaves the history.
    frames->Give(static_cast<uint32_t>(eCIspPoolKind::FullResMeta), {{kMetaBytes}, {0}}, 16);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_TRUE(StreamFor(10, sensor().FramePeriod() * 20));
    // The newest frame of the history, taken out of it.
    constexpr uint32_t kNewest = 2;
    ASSERT_EQ(Ask(CISP_CMD_CH_FRAMEHISTORY_CAPTURE_NOW, 46, 0, {{12, 0 | 1u << 16}, {16, kNewest}}),
              0);
    ASSERT_TRUE(StreamFor(6, sensor().FramePeriod() * 20));
    // By list: history index 1, as the host numbers them; a list longer than the frame it came
    // in is refused.
    constexpr uint32_t kList = 1;
    ASSERT_EQ(Ask(CISP_CMD_CH_FRAMEHISTORY_CAPTURE_NOW, 46, 0,
                  {{12, 0 | 1u << 16}, {28, kList | 1u << 16}}),
              0);
    EXPECT_EQ(Ask(CISP_CMD_CH_FRAMEHISTORY_CAPTURE_NOW, 46, 0, {{12, 0 | 9u << 16}, {28, kList}}),
              1);
    ASSERT_TRUE(StreamFor(6, sensor().FramePeriod() * 20));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);

    const auto& got = frames->frames();
    EXPECT_EQ(frames->strays(), 0u);
    std::vector<sim::host::LumenFrames::Frame> stills;
    uint32_t lastPreview = 0;
    bool first = true;
    for (const auto& f : got) {
        SCOPED_TRACE(f.frameNumber);
        EXPECT_TRUE(f.hasPicture);
        EXPECT_TRUE(f.hasMetadata);
        if (f.captureKind == 1) {
            stills.push_back(f);
            // A frame the host has seen already.
            EXPECT_LE(f.frameNumber, lastPreview);
            EXPECT_GT(f.frameNumber + kDepth, lastPreview);
            continue;
        }
        if (!first)
            EXPECT_EQ(f.frameNumber, lastPreview + 1) << "previews go on in order";
        lastPreview = f.frameNumber;
        first = false;
    }
    ASSERT_EQ(stills.size(), 2u);
    EXPECT_TRUE(stills[0].hasExposure) << "the still's metadata carries its exposure";
    EXPECT_EQ(stills[0].requestIndex, 0xFF) << "chosen by selection";
    EXPECT_EQ(stills[1].requestIndex, kList) << "the index the host asked for";
    EXPECT_EQ(frames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
}

// A unified bracket from the host: the exposure takes its three brackets, one EV apart, on three
// frames in a row that say which bracket they are; a frame too short for its form, a camera that
// does not exist and a channel that does not stream send nothing.
TEST_P(CameraFrames, AUnifiedBracketsFramesComeBackMarkedInTheirOrder) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
    camera->scene().lux = 2000;
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_TRUE(StreamFor(10, sensor().FramePeriod() * 20));

    // The count at 12, then from 28 one 8-byte entry a bracket: the EV bias (Q8), the short
    // exposure's, the exposure and short-exposure types and the frame's capture type.
    constexpr uint32_t kEvSteps = 2;
    std::vector<std::pair<uint32_t, uint32_t>> brackets = {{12, 3}};
    const int16_t evs[] = {-256, 0, 256};
    for (uint32_t i = 0; i < 3; i++) {
        brackets.push_back({28 + 8 * i, static_cast<uint16_t>(evs[i])});
        brackets.push_back({32 + 8 * i, kEvSteps});
    }
    const struct {
        uint16_t id;
        uint32_t length;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        const char* why;
    } refused[] = {
        {CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET, 171, brackets, "one byte short"},
        {CISP_CMD_CH_DUAL_UNIFIED_BRACKETING_PARAMS_SET, 267, brackets, "one byte short"},
        {CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET, 1135, {{12, 1}, {28, 1}}, "short"},
        {CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET,
         1136,
         {{12, 1}, {28, 1}, {32, 9}},
         "camera 9"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(Ask(r.id, r.length, 0, r.words), 1) << std::hex << r.id << " " << r.why;

    const size_t before = frames->frames().size();
    ASSERT_EQ(Ask(CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET, 172, 0, brackets), 0);
    ASSERT_TRUE(StreamFor(12, sensor().FramePeriod() * 24));
    const std::string log = host->TerminalText();
    EXPECT_NE(log.find("UB Set [count #3, mode 15] TM brackets [retain 0 numFrames 0] af 0"),
              std::string::npos);
    EXPECT_NE(log.find("-- UB AeParam[2] = eR 0x100, sfR 0x0, eTp 2, cTp 0, sfRM 0"),
              std::string::npos);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    EXPECT_EQ(Ask(CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET, 172, 0, brackets), 0)
        << "not streaming: answered, and nothing sent";
    EXPECT_EQ(host->TerminalText().find("UB Set", log.size()), std::string::npos);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);

    const auto& got = frames->frames();
    std::vector<sim::host::LumenFrames::Frame> marked;
    for (size_t i = before; i < got.size(); i++)
        if (got[i].bracketingActive)
            marked.push_back(got[i]);
    ASSERT_EQ(marked.size(), 3u);
    for (size_t i = 0; i < marked.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(marked[i].bracketIndex, i);
        EXPECT_EQ(marked[i].bracketingMode, 15) << "the unified bracket's mode";
        if (i > 0)
            EXPECT_EQ(marked[i].frameNumber, marked[i - 1].frameNumber + 1);
    }
    // Exposure times gains: two EV from the first bracket to the last.
    const auto light = [](const sim::host::LumenFrames::Frame& f) {
        return static_cast<double>(f.exposureUs) * f.analogGain * f.digitalGain;
    };
    EXPECT_NEAR(light(marked[2]) / light(marked[0]), 4.0, 0.4);
    EXPECT_NEAR(light(marked[1]) / light(marked[0]), 2.0, 0.2);
}

// The host's lens-shading calibration of the whole sensor: taken before the stream, which then
// runs with it; a frame without the whole header and a grid wider than the gains sent are
// refused.
TEST_P(CameraFrames, TheStreamRunsWithTheHostsShadingCalibration) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);

    // 4224 x 3176 on a grid of 9 x 5, the four colours' gains one after the other.
    constexpr uint16_t kColumns = 9, kRows = 5;
    const auto frame = [&](uint16_t gridWidth) {
        constexpr size_t kPoints = size_t{kColumns} * kRows;
        std::vector<uint8_t> bytes(kLSCConfigureHeaderBytes + 4 * kPoints * 2, 0);
        sCIspCmdTovraChLSCConfigure header{};
        header.width = 4224;
        header.height = 3176;
        for (size_t k = 0; k < kLSCChannelCount; k++)
            header.channels[k] = {8192,         264, 397, static_cast<uint16_t>(k * kPoints),
                                  2 * kColumns, 0,   0,   gridWidth,
                                  kRows};
        std::memcpy(bytes.data(), &header, kLSCConfigureHeaderBytes);
        for (size_t i = 0; i < 4 * kPoints; i++) {
            const auto gain = static_cast<uint16_t>(8192 + 16 * (i % kPoints));
            std::memcpy(bytes.data() + kLSCConfigureHeaderBytes + 2 * i, &gain, 2);
        }
        std::vector<std::pair<uint32_t, uint32_t>> words;
        for (uint32_t at = 12; at + 4 <= bytes.size(); at += 4) {
            uint32_t w;
            std::memcpy(&w, bytes.data() + at, 4);
            words.push_back({at, w});
        }
        return std::pair{static_cast<uint32_t>(bytes.size()), words};
    };
    const auto [length, good] = frame(kColumns);
    const auto [wideLength, wide] = frame(60);
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_COLOR_LSC_TABLE_SET, kLSCConfigureHeaderBytes - 1, 0, good), 1)
        << "no whole header";
    EXPECT_EQ(Ask(CISP_CMD_TOVRA_CH_COLOR_LSC_TABLE_SET, wideLength, 0, wide), 1)
        << "a grid wider than its gains";
    ASSERT_EQ(Ask(CISP_CMD_TOVRA_CH_COLOR_LSC_TABLE_SET, length, 0, good), 0);

    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_TRUE(StreamFor(10, sensor().FramePeriod() * 20));
    EXPECT_EQ(host->TerminalText().find("crops not set"), std::string::npos)
        << "the shading blocks took the stream's place in the calibration";
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// The host takes one pool's buffers back whole, named by its pool number (of any channel's
// numbering: the kind is the number modulo 31); the other pool keeps its own.
TEST_P(CameraFrames, APoolHandsItsBuffersBackWhenTheHostAsks) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(4);
    RunUntil(
        [&] {
            frames->Service();
            return false;
        },
        sim::Milliseconds(5));
    ASSERT_EQ(frames->HeldByFirmware(), 8u);
    const uint32_t preview = static_cast<uint32_t>(eCIspPoolKind::Preview);
    EXPECT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_RETURN, 16, 0, {{12, 31 + preview}}), 0);
    RunUntil(
        [&] {
            frames->Service();
            return false;
        },
        sim::Milliseconds(5));
    EXPECT_EQ(frames->HeldByFirmware(), 4u) << "the metadata pool keeps its four";
    const uint32_t unnamed = 4;  // No pool kind has this number.
    EXPECT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_RETURN, 16, 0, {{12, unnamed}}), 1) << "no such pool";
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// A two-camera zoom moves from the wide camera (channel 0) to the tele one (channel 1) at the tele
// camera's field-of-view ratio, 2x on this board: below it the streaming wide camera's frames zoom
// as far as its output allows and the tele camera, which does not stream, keeps 1x for its start;
// beyond it the tele camera is given what is left.
TEST_P(CameraFrames, ATwoCameraZoomZoomsTheWideCameraUntilTheTeleTakesOver) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    // The front end's crop and the main output's crop in it that the frames report, once the
    // frames in flight are through.
    using Crop = std::array<uint16_t, 4>;
    const auto crops = [&] {
        EXPECT_TRUE(StreamFor(12, sensor().FramePeriod() * 40));
        const auto& f = frames->frames().back();
        const uint16_t(&c)[4] = f.outputCrop;
        return std::array<Crop, 2>{
            Crop{f.zoomCrop.x, f.zoomCrop.y, f.zoomCrop.width, f.zoomCrop.height},
            Crop{c[0], c[1], c[2], c[3]}};
    };
    constexpr uint16_t kRawWidth = 2112, kRawHeight = 1188;
    const Crop whole{0, 0, kRawWidth, kRawHeight};
    EXPECT_EQ(crops(), (std::array<Crop, 2>{whole, whole}));

    // 1.5x, below the ratio: the wide camera zooms as far as its output allows, down to the
    // output's own size in the middle of the picture, at (96, 54); the tele camera keeps 1x for
    // its start. The configuration's tuning crops in the front end only, its corner on 16
    // columns and 8 rows: from (96, 48), 1920 x align8(6 + 1080) = 1088, with the output's crop
    // 6 rows into it.
    constexpr uint32_t kTwoCameras = 0x80000000u;
    ASSERT_EQ(Ask(CISP_CMD_CH_ZOOM_FACTOR_SET, 16, 0, {{8, kTwoCameras}, {12, 1536}}), 0);
    EXPECT_NE(host->TerminalText().find("CH = 0  Set Zoom factor [1.50]"), std::string::npos);
    EXPECT_NE(host->TerminalText().find("CH = 1  Set Zoom factor [1.00]"), std::string::npos);
    static_assert((kRawWidth - kWidth) / 2 == 96 && (kRawHeight - kHeight) / 2 == 54);
    const std::array<Crop, 2> limit{Crop{96, 48, kWidth, 1088}, Crop{0, 6, kWidth, kHeight}};
    EXPECT_EQ(crops(), limit);

    // 4x, beyond it: the tele camera is given the rest, 2x; the wide camera stays at its limit.
    ASSERT_EQ(Ask(CISP_CMD_CH_ZOOM_FACTOR_SET, 16, 0, {{8, kTwoCameras}, {12, 4096}}), 0);
    EXPECT_NE(host->TerminalText().find("CH = 1  Set Zoom factor [2.00]"), std::string::npos);
    EXPECT_EQ(crops(), limit);

    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
    EXPECT_EQ(frames->strays(), 0u);
}

// Two commands that reach the sensor's capture while the channel streams. Cutting the sensor's
// supply is the host's to ask at any time: the frames stop until the host stops and starts the
// channel, which powers and programs the sensor again. A raw reprocessing start is refused on a
// streaming channel and costs it nothing. Either way the channel streams again after a stop and
// a start, and the camera's stop has every buffer back.
TEST_P(CameraFrames, ACommandToTheStreamingSensorLeavesTheChannelAbleToStreamAgain) {
    struct sCase {
        const char* name;
        uint16_t id;
        uint16_t status;
        bool streamsOn;
    };
    const sCase cases[] = {
        {"sensor power off", CISP_CMD_CH_SENSOR_POWER_OFF, 0, false},
        {"raw reprocessing start", CISP_CMD_CH_RAW_FRAME_PROCESS_START, 1, true},
    };
    // A stream as the host starts one after any stop: configuration, output, its buffers back.
    bool given = false;
    const auto start = [&] {
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        if (!std::exchange(given, true))
            GiveBuffers(6);
        frames->GiveBackHeld();
        frames->SetRecycling(true);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    };
    const auto stop = [&] {
        frames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    };
    const sim::Time within = sensor().FramePeriod() * 40;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        start();
        ASSERT_TRUE(StreamFor(4, within));
        EXPECT_EQ(Ask(c.id, 12, 0), c.status);
        // Frames already under way may still come in; after them, the stream's own.
        StreamFor(2, sensor().FramePeriod() * 4);
        EXPECT_EQ(StreamFor(4, within), c.streamsOn);
        EXPECT_EQ(sensor().Streaming(), c.streamsOn);
        stop();
        start();
        EXPECT_TRUE(StreamFor(4, within)) << "the stream after a stop and a start";
        stop();
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        EXPECT_EQ(frames->HeldByFirmware(), 0u);
    }
    EXPECT_EQ(frames->strays(), 0u);
}

// Stops and starts of the channel within one START. Each stream's flow takes its DMA managers
// from the engine's pool, which hands them out in turn, so that later streams get the managers of
// earlier ones, whose statistics DMAs held the addresses of buffers that those streams' stops
// freed. Each stream starts with every DMA off, writes only buffers it holds, and returns its
// frames.
TEST_P(CameraFrames, StreamsStoppedAndStartedWithinOneStartEachReturnTheirFrames) {
    constexpr int kStreams = 6;
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    for (int stream = 1; stream <= kStreams; stream++) {
        SCOPED_TRACE(stream);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        // The host's buffers, given once; the stop keeps them in the channel's pools.
        if (stream == 1)
            GiveBuffers(6);
        ASSERT_NO_FATAL_FAILURE(StartRecycling());
        ASSERT_TRUE(StreamFor(4, sensor().FramePeriod() * 40));
        ASSERT_NO_FATAL_FAILURE(StopRecycling());
    }
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
    EXPECT_EQ(frames->strays(), 0u);
}

// A stop keeps the host's output configuration, and its stream with it: the next start, with no
// new configuration select or new buffers, brings the pictures back, whether or not the host gave
// the output's configuration again. An output the host switched off stays off through the start,
// the sensor streaming into no output and each frame's metadata block going back unused, until
// the host switches it on again.
TEST_P(CameraFrames, AStopKeepsTheOutputsStreamForTheNextStartUnlessTheHostSwitchesItOff) {
    const auto enable = [&](uint32_t on) {
        return Ask(CISP_CMD_CH_OUTPUT_ENABLE, 20, 0, {{12, 0}, {16, on}});
    };
    struct sCase {
        const char* name;
        std::function<void()> between;
        bool streams;
    };
    const sCase cases[] = {
        {"nothing between", [] {}, true},
        {"the output's configuration again", [&] { ASSERT_EQ(ConfigureOutput(), 0); }, true},
        {"the output switched off", [&] { ASSERT_EQ(enable(0), 0); }, false},
        {"the output switched off and on",
         [&] {
             ASSERT_EQ(enable(0), 0);
             ASSERT_EQ(enable(1), 0);
         },
         true},
    };
    const sim::Time within = sensor().FramePeriod() * 40;
    bool given = false;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The camera's first stream after START, as the host starts one, and its stop.
        ASSERT_NO_FATAL_FAILURE(SetUpChannel());
        if (!std::exchange(given, true))
            GiveBuffers(6);
        ASSERT_NO_FATAL_FAILURE(StartRecycling());
        ASSERT_TRUE(StreamFor(4, within));
        ASSERT_NO_FATAL_FAILURE(StopRecycling());

        c.between();
        ASSERT_NO_FATAL_FAILURE(StartRecycling());
        const uint64_t handedBack = frames->handedBack();
        if (c.streams) {
            EXPECT_TRUE(StreamFor(4, within)) << "the output streams again";
        } else {
            EXPECT_FALSE(StreamFor(1, sensor().FramePeriod() * 8)) << "no output streams";
            EXPECT_TRUE(sensor().Streaming());
            EXPECT_GT(frames->handedBack(), handedBack) << "the frames' metadata comes back";
        }
        ASSERT_NO_FATAL_FAILURE(StopRecycling());
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        EXPECT_EQ(frames->HeldByFirmware(), 0u);
    }
    EXPECT_EQ(frames->strays(), 0u);
    for (const auto& f : frames->frames()) {
        SCOPED_TRACE(f.frameNumber);
        EXPECT_TRUE(f.hasPicture);
        EXPECT_TRUE(f.hasMetadata);
    }
}

// The YCC output beside output 0, switched on by the host's enable or by its capture output's
// configuration, is kept through a stop like the other outputs: the frames of the next start show
// it again, unless the host switched it off between.
TEST_P(CameraFrames, AStopKeepsTheYccOutputsStreamForTheNextStartUnlessTheHostSwitchesItOff) {
    const auto ycc = [&](uint32_t on) {
        return Ask(CISP_CMD_CH_OUTPUT_ENABLE, 20, 0, {{12, 2}, {16, on}});
    };
    struct sCase {
        const char* name;
        std::function<int()> on;
        bool offBetween;
    };
    const sCase cases[] = {
        {"enabled", [&] { return ycc(1); }, false},
        {"capture output configured",
         [&] {
             return Ask(CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CONFIG_SET, 24, 0,
                        {{12, 1920}, {16, 1}, {20, 1080}});
         },
         false},
        {"enabled, then switched off", [&] { return ycc(1); }, true},
    };
    const sim::Time within = sensor().FramePeriod() * 40;
    // Whether the YCC output showed on the last of two more frames.
    const auto streamShowsYcc = [&] {
        const size_t before = frames->frames().size();
        EXPECT_TRUE(StreamFor(2, within));
        const auto& got = frames->frames();
        EXPECT_GT(got.size(), before + 1);
        return got.size() > before + 1 && got.back().hasOutputRecord && got.back().yccRegionShown;
    };
    bool given = false;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetUpChannel());
        // The YCC output's buffers, laid out by an older host's frame of its configuration,
        // which leaves the output's stream as it is.
        ASSERT_EQ(ConfigureYcc(28), 0);
        ASSERT_EQ(c.on(), 0);
        if (!std::exchange(given, true)) {
            GiveBuffers(6);
            GiveYccBuffers(4);
        }
        ASSERT_NO_FATAL_FAILURE(StartRecycling());
        EXPECT_TRUE(streamShowsYcc()) << "the first stream shows the YCC output";
        ASSERT_NO_FATAL_FAILURE(StopRecycling());
        if (c.offBetween)
            ASSERT_EQ(ycc(0), 0);
        ASSERT_NO_FATAL_FAILURE(StartRecycling());
        EXPECT_EQ(streamShowsYcc(), !c.offBetween) << "the stream after the restart";
        ASSERT_NO_FATAL_FAILURE(StopRecycling());
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        EXPECT_EQ(frames->HeldByFirmware(), 0u);
    }
    EXPECT_EQ(frames->strays(), 0u);
}

// The YCC output's buffers come back with the frames that filled them and serve the next ones,
// and the stop gives back every one, whether the host laid out the output's buffers before it
// gave them or after. A buffer given while the output has no layout comes straight back, for the
// host to give again once there is one.
TEST_P(CameraFrames, EveryYccBufferComesBackWhenTheHostGivesItBeforeOrAfterTheOutputsLayout) {
    constexpr size_t kYccBuffers = 3;
    constexpr size_t kFrames = 12;
    const auto enable = [&] { return Ask(CISP_CMD_CH_OUTPUT_ENABLE, 20, 0, {{12, 2}, {16, 1}}); };
    struct sCase {
        const char* name;
        bool configureFirst;  // the layout before the buffers, else after
        bool configure;       // the host lays the output out at all, else only enables it
    };
    const sCase cases[] = {
        {"laid out, then given", true, true},
        {"given, then laid out", false, true},
        {"given to an output only enabled", false, false},
    };
    bool given = false;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetUpChannel());
        if (c.configureFirst)
            ASSERT_EQ(ConfigureYcc(32), 0);
        if (!std::exchange(given, true))
            GiveBuffers(6);
        const uint64_t handedBack = frames->handedBack();
        GiveYccBuffers(kYccBuffers);
        if (!c.configureFirst) {
            EXPECT_TRUE(RunUntil(
                [&] {
                    frames->Service();
                    return frames->handedBack() == handedBack + kYccBuffers;
                },
                sim::Milliseconds(20)))
                << "buffers for an output without its layout come straight back";
            ASSERT_EQ(c.configure ? ConfigureYcc(32) : enable(), 0);
        }
        ASSERT_NO_FATAL_FAILURE(StartRecycling());
        const size_t before = frames->frames().size();
        if (c.configure) {
            EXPECT_TRUE(StreamFor(kFrames, sensor().FramePeriod() * (kFrames + 20)));
            const auto& got = frames->frames();
            size_t withYcc = 0;
            for (size_t i = before; i < got.size(); i++)
                withYcc += got[i].hasYccPicture;
            EXPECT_EQ(withYcc, got.size() - before) << "every frame brings its YCC picture";
        } else {
            EXPECT_TRUE(RunFor(sensor().FramePeriod() * 6));
        }
        ASSERT_NO_FATAL_FAILURE(StopRecycling());
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        EXPECT_EQ(frames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
    }
    EXPECT_EQ(frames->strays(), 0u);
}

SCENARIO_ON_BOTH_CORES(CameraFrames);

}  // namespace
}  // namespace lumen_tests
