// The Lumen image on board 172 with exposure running: the colour block's thumbnails for the local
// tone mapping are taken on the frames that gather them, go to the tone mapping with the frame's
// statistics record and come back described in the frames' metadata, when the host asks for
// their section.

#include <algorithm>
#include <iterator>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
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

SCENARIO_ON_BOTH_CORES(CameraTone);

}  // namespace
}  // namespace lumen_tests
