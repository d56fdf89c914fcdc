// The Lumen image on board 172 returns its frames to the host: after a configuration select and
// the main output's configuration, the host's preview and metadata buffers come back filled, one
// frame at a time, in order, and the stop gives every buffer back.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class CameraFrames : public FrameStream {
protected:
    void SetUp() override { StartFrames(); }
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

// A video-HDR stream takes the noise reducer's side-by-side buffers when the host enables it,
// and its vision resizer's eight registration images when the stream's configuration is
// applied; the stream runs with them, and the last stop gives them all back.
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
    constexpr uint32_t kSecondWidth = 640;
    constexpr uint32_t kSecondHeight = 360;
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 56, 0,
                  {{12, kSecondWidth},
                   {16, kSecondHeight},
                   {24, 0},
                   {28, kSecondWidth},
                   {32, kSecondWidth},
                   {44, kSecondHeight},
                   {52, kSecondWidth}}),
              0);
    GiveBuffers(6);
    frames->Give(static_cast<uint32_t>(eCIspPoolKind::PreviewScl1),
                 {{kSecondWidth * kSecondHeight, kSecondWidth * kSecondHeight / 2},
                  {kSecondWidth, kSecondWidth}},
                 6);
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
    const uint32_t faces = static_cast<uint32_t>(eCIspPoolKind::FaceDetection);
    EXPECT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_RETURN, 16, 0, {{12, faces}}), 1) << "no such pool";
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

SCENARIO_ON_BOTH_CORES(CameraFrames);

}  // namespace
}  // namespace lumen_tests
