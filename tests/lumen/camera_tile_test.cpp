// The geometric correction through the colour block's tile, in the strip mode: the host turns it
// on before the stream starts, the channel takes the colour back end's tiles from the host, and
// each frame runs as a hue map, a left strip and a right strip that read the tile. The host's
// picture is the picture of one pass, byte for byte; turned off again, the frames run in one
// pass; after the stop every buffer and every tile is back.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "camera/abi/commands.h"
#include "sim/host/lumen/lumen_frames.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

// The tile source: a job that reads the colour block's tile into the back-end scaler.
constexpr unsigned kTileSource = 33;
constexpr uint32_t kTileTag = 'T' << 24 | 'I' << 16 | 'L' << 8 | 'E';

class CameraTile : public FrameStream {
protected:
    void SetUp() override {
        StartFrames();
        if (HasFatalFailure())
            return;
        frames->SetKeepPictures(true);
        isp->onStart = [this](const sim::camera::Isp::Job& job) {
            if (job.source == kTileSource)
                tileJobs++;
        };
        // A still chart: every frame sees the same scene.
        camera->scene().pattern = sim::world::Scene::Chart;
        camera->scene().mover = nullptr;
        camera->scene().lux = 3000;
    }
    // The four flags of the tile correction: still and preview enabled and permitted (a 20-byte
    // frame carries the preview's enable at byte 15).
    uint16_t TileCorrection(bool on) {
        return Ask(CISP_CMD_CH_TILE_GDC_ENABLE, 20, 0, {{12, on ? 0x01010101u : 0u}});
    }
    // `count` more frames; the last picture's planes.
    std::vector<std::vector<uint8_t>> Stream(size_t count) {
        const uint64_t before = frames->received();
        EXPECT_TRUE(RunUntil(
            [&] {
                frames->Service();
                while (frames->frames().size() > 2)
                    frames->frames().pop_front();
                return frames->received() >= before + count;
            },
            sensor().FramePeriod() * (3 * count + 40)));
        if (frames->frames().empty())
            return {};
        return frames->frames().back().planes;
    }

    unsigned tileJobs = 0;
};

TEST_P(CameraTile, AFrameInTwoStripsReachesTheHostAsTheOnePassPicture) {
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(TileCorrection(true), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_AWB_START, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_EQ(host->allocator().CountTagged(kTileTag), 2u) << "the channel took its two tiles";
    // A zoom gives the frames their crops, which size the colour block's picture and so the
    // tile.
    ASSERT_EQ(Ask(CISP_CMD_CH_ZOOM_FACTOR_SET, 14, 0, {{12, 2048}}), 0);
    // Exposure and white balance settle and are then held, so that the frames stay alike.
    Stream(30);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12, 0), 0);
    Stream(6);

    const std::vector<std::vector<uint8_t>> strips = Stream(8);
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_GE(tileJobs, 8u) << "each frame's strips read the tile";
    const auto [darkest, brightest] = std::minmax_element(strips[0].begin(), strips[0].end());
    EXPECT_LT(*darkest + 50, *brightest) << "the chart, not a flat picture";

    ASSERT_EQ(TileCorrection(false), 0);
    Stream(4);  // frames programmed before the change
    const unsigned tileJobsBefore = tileJobs;
    const std::vector<std::vector<uint8_t>> onePass = Stream(4);
    EXPECT_EQ(tileJobs, tileJobsBefore) << "off, the frames run in one pass";
    ASSERT_EQ(onePass.size(), 2u);
    EXPECT_TRUE(strips[0] == onePass[0]) << "luma";
    EXPECT_TRUE(strips[1] == onePass[1]) << "chroma";

    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
    EXPECT_EQ(host->allocator().CountTagged(kTileTag), 0u) << "the tiles went with the stop";
}

SCENARIO_ON_BOTH_CORES(CameraTile);

}  // namespace
}  // namespace lumen_tests
