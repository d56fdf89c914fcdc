// The Lumen image on board 172 with exposure running: the colour block's thumbnails for the local
// tone mapping are taken on the frames that gather them, go to the tone mapping with the frame's
// statistics record and come back described in the frames' metadata, when the host asks for
// their section.

#include <algorithm>
#include <deque>
#include <iterator>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
#include "sim/devices/camera/isp/render.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

class CameraTone : public FrameStream {
protected:
    void SetUp() override { StartFrames(); }
};

TEST_P(CameraTone, TheToneMappingsThumbnailsReachTheHostWithTheFramesThatTookThem) {
    constexpr uint32_t kThumbnails = static_cast<uint32_t>(eCISPMetaDataField::LTMThumbnail);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_META_DATA_ENABLE, 20, 0, {{12, kThumbnails | 1u << 16}}), 0);
    // The metadata blocks grow with the section: the host sizes the pool for its own blocks.
    constexpr uint32_t kPoolRecordBytes = 156;
    ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, kPoolRecordBytes, 0,
                  {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                   {16, kMetaBytes},
                   {0x90, 64},
                   {0x94, 1}}),
              0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    // The host's zoom at 1x gives the frames their crop through the pipeline.
    ASSERT_EQ(Ask(CISP_CMD_CH_ZOOM_FACTOR_SET, 14, 0, {{12, 1024}}), 0);
    camera->scene().lux = 3000;
    ASSERT_TRUE(StreamFor(32, sensor().FramePeriod() * 80));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);

    const auto& got = frames->frames();
    ASSERT_FALSE(got.empty());
    size_t taken = 0;
    for (const auto& f : got) {
        SCOPED_TRACE(f.frameNumber);
        EXPECT_TRUE(f.hasThumbnails) << "the host asked for the section";
        const auto on = [](uint16_t e) { return e != 0; };
        if (std::none_of(std::begin(f.thumbEnabled), std::end(f.thumbEnabled), on))
            continue;
        taken++;
        // The picture is at least 544 x 416, so the channel's set-up turns on five of the six
        // thumbnails; they cover the picture in a grid of 32 x 24 cells.
        const uint16_t five[6] = {1, 1, 1, 1, 1, 0};
        EXPECT_TRUE(std::equal(std::begin(five), std::end(five), std::begin(f.thumbEnabled)));
        ASSERT_GT(f.thumbCell[0], 0);
        ASSERT_GT(f.thumbCell[1], 0);
        EXPECT_EQ(f.thumbWidth / f.thumbCell[0], 32);
        EXPECT_EQ(f.thumbHeight / f.thumbCell[1], 24);
    }
    // Once exposure has given its first result, the frames whose decimation slot runs take them
    // (two in sixteen at this rate).
    EXPECT_GE(taken, 2u);
    EXPECT_EQ(frames->HeldByFirmware(), 0u) << "the stop gives every buffer back";
}

// Each frame's host block carries the tone curve that the colour block's gamma stage was given
// and what the main output shows of the local tone mapping's region on the sensor: the output
// shows the whole 2112 x 1188 picture, which the sensor's tuning processes side by side. On this
// chip a side-by-side frame's windows bypass the front-end scaler, so the region of one side,
// 1056 x 594, counts twice each way: the output shows all of it, 2112 x 1188.
TEST_P(CameraTone, TheHostBlockCarriesTheGammaCurveAndTheToneMappingRegionShown) {
    constexpr uint32_t kBackEndSection = 36;
    std::deque<std::vector<uint16_t>> programmedCurves;
    isp->onComplete = [&](const sim::camera::Isp::Job& job) {
        if (std::find(job.sections.begin(), job.sections.end(), kBackEndSection) ==
            job.sections.end())
            return;
        const sim::camera::RenderSettings s =
            sim::camera::DecodeRenderSettings(isp->bank(job.bank), job.sections, 0, &bus());
        if (!s.toneCurve)
            return;
        programmedCurves.emplace_back(s.curve.begin(), s.curve.end());
        if (programmedCurves.size() > 8)
            programmedCurves.pop_front();
    };
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    // The host's zoom at 1x gives the frames their crop through the pipeline; the frames from
    // before it have none.
    ASSERT_EQ(Ask(CISP_CMD_CH_ZOOM_FACTOR_SET, 14, 0, {{12, 1024}}), 0);
    ASSERT_TRUE(StreamFor(2, sensor().FramePeriod() * 20));
    frames->frames().clear();
    camera->scene().lux = 1000;
    ASSERT_TRUE(StreamFor(24, sensor().FramePeriod() * 80));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    isp->onComplete = nullptr;

    const auto& got = frames->frames();
    ASSERT_FALSE(got.empty());
    ASSERT_FALSE(programmedCurves.empty()) << "the gamma stage was given a curve";
    for (const auto& f : got) {
        SCOPED_TRACE(f.frameNumber);
        ASSERT_EQ(f.toneCurve.size(), 257u) << "the colour section is on from the start";
        EXPECT_GT(f.toneCurve[256], f.toneCurve[0]) << "a curve, rising to white";
        ASSERT_TRUE(f.hasOutputRecord);
        const uint32_t whole[4] = {0, 0, 2112, 1188};
        EXPECT_TRUE(std::equal(std::begin(whole), std::end(whole), std::begin(f.ltmRegionShown)))
            << f.ltmRegionShown[0] << ", " << f.ltmRegionShown[1] << " " << f.ltmRegionShown[2]
            << " x " << f.ltmRegionShown[3];
    }
    // The last frame's curve is one that the gamma stage was given by one of the last jobs.
    std::vector<uint16_t> last(got.back().toneCurve.begin(), got.back().toneCurve.end());
    EXPECT_NE(std::find(programmedCurves.begin(), programmedCurves.end(), last),
              programmedCurves.end());
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// A video-range output (BT.601, range 1) is converted with the offsets of its range: luma is
// lifted by 16 levels (4096 in 16 bits), chroma centred at 0x8000, as the colour block is
// programmed for the frames.
TEST_P(CameraTone, AVideoRangeOutputIsConvertedWithItsRangesOffsets) {
    constexpr uint32_t kBackEndSection = 36;
    std::vector<sim::camera::RenderSettings::Matrix> conversions;
    isp->onComplete = [&](const sim::camera::Isp::Job& job) {
        if (std::find(job.sections.begin(), job.sections.end(), kBackEndSection) ==
            job.sections.end())
            return;
        const sim::camera::RenderSettings s =
            sim::camera::DecodeRenderSettings(isp->bank(job.bank), job.sections);
        if (s.colourSpace)
            conversions.push_back(s.csc);
    };
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    constexpr uint32_t kVideoRange601 = 1;
    auto output = sim::host::Nv12OutputWords(kWidth, kHeight);
    output.push_back({20, kVideoRange601});
    ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, 0, output), 0);
    GiveBuffers(6);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    ASSERT_TRUE(StreamFor(4, sensor().FramePeriod() * 30));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    isp->onComplete = nullptr;
    ASSERT_FALSE(conversions.empty()) << "the frames were converted to YCbCr";
    for (const auto& c : conversions) {
        EXPECT_EQ(c.b[0], 4096);
        EXPECT_EQ(c.b[1], 0x8000);
        EXPECT_EQ(c.b[2], 0x8000);
        EXPECT_EQ(c.a[0], 0);
        EXPECT_EQ(c.high[0], 0xFFFFu);
        EXPECT_NEAR(c.m[0], 1052 / 4096.0, 1e-9) << "the range's own matrix";
    }
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

SCENARIO_ON_BOTH_CORES(CameraTone);

}  // namespace
}  // namespace lumen_tests
