// The geometric correction through the colour block's tile, in the strip mode: the host turns it
// on before the stream starts, the channel takes the colour back end's tiles from the host, and
// each frame runs as a hue map, a left strip and a right strip that read the tile. The host's
// picture is the picture of one pass through the tile, but for what the meshes' corners, given in
// sixteenths of a pixel, move; without the correction the frames run in one pass and write their
// whole picture; after the stop every buffer and every tile is back.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "camera/abi/commands.h"
#include "sim/host/lumen/back_channel.h"
#include "sim/host/lumen/lumen_frames.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

// The tile source: a job that reads the colour block's tile into the back-end scaler.
constexpr unsigned kTileSource = 33;
constexpr uint32_t kTileTag = 'T' << 24 | 'I' << 16 | 'L' << 8 | 'E';
// The correction's four flags (bytes 12 to 15 of the command: the still's enable, the still's and
// the preview's permission for two passes, the preview's enable): both kinds in two strips, both
// in one pass through the tile, and off.
constexpr uint32_t kInStrips = 0x01010101, kInOnePass = 0x01000001, kOff = 0;
// The manual control of the local tone mapping: its curve updates are held like those of the
// exposure and the white balance, so that every frame after it has the same curves.
constexpr uint32_t kManualLocalTone = 3, kManualOn = 1;

// The pixels of `picture` (lines of `width` bytes, a sample every `step` bytes across) that differ
// from `reference` by more than a shift of the sampling position of 1/16 pixel can make. A mesh
// gives each strip's corners in the tile in 1/16 pixel, truncated: the right strip starts 1/20
// pixel before the one-pass position at the seam (92.75 for 92.8) and the error shrinks to
// nothing at the right edge; the left strip's right corner ends less than 1/16 pixel short. A
// sample that moves by d at most changes by d times the local slope of the tile, which the
// differences to the neighbours on both sides bound; one more level goes to rounding.
size_t BeyondTheCorners(const std::vector<uint8_t>& picture, const std::vector<uint8_t>& reference,
                        uint32_t width, uint32_t step) {
    if (picture.size() != reference.size())
        return picture.size() + reference.size();
    size_t beyond = 0;
    for (size_t line = 0; line + width <= reference.size(); line += width) {
        const uint8_t* r = reference.data() + line;
        const uint8_t* p = picture.data() + line;
        for (uint32_t x = 0; x < width; x++) {
            const int left = x >= step ? std::abs(r[x] - r[x - step]) : 0;
            const int right = x + step < width ? std::abs(r[x + step] - r[x]) : 0;
            const int allowed = 1 + (left + right + 15) / 16;
            if (std::abs(p[x] - r[x]) > allowed)
                beyond++;
        }
    }
    return beyond;
}

// The pixels where `reference` is flat around them (within one level over 17 x 17 samples, as
// far as the model's interpolation grid of 8 pixels can move an edge) and `picture` differs from
// it by more than `allowed`; and how many pixels are flat.
std::pair<size_t, size_t> OffWhereFlat(const std::vector<uint8_t>& picture,
                                       const std::vector<uint8_t>& reference, uint32_t width,
                                       uint32_t step, int allowed) {
    constexpr size_t kReach = 8;
    const size_t w = width, lines = reference.size() / width;
    if (picture.size() != reference.size() || lines <= 2 * kReach || w <= 2 * kReach * step)
        return {picture.size() + reference.size(), 0};
    // The lowest and highest sample of each pixel's row, then of its column of those.
    std::vector<uint8_t> rowLo(reference.size()), rowHi(reference.size());
    for (size_t y = 0; y < lines; y++) {
        for (size_t x = kReach * step; x + kReach * step < w; x++) {
            uint8_t lo = 255, hi = 0;
            for (size_t k = x - kReach * step; k <= x + kReach * step; k += step) {
                lo = std::min(lo, reference[y * w + k]);
                hi = std::max(hi, reference[y * w + k]);
            }
            rowLo[y * w + x] = lo;
            rowHi[y * w + x] = hi;
        }
    }
    size_t off = 0, flat = 0;
    for (size_t y = kReach; y + kReach < lines; y++) {
        for (size_t x = kReach * step; x + kReach * step < w; x++) {
            uint8_t lo = 255, hi = 0;
            for (size_t k = y - kReach; k <= y + kReach; k++) {
                lo = std::min(lo, rowLo[k * w + x]);
                hi = std::max(hi, rowHi[k * w + x]);
            }
            if (hi - lo > 1)
                continue;
            flat++;
            if (std::abs(picture[y * w + x] - reference[y * w + x]) > allowed)
                off++;
        }
    }
    return {off, flat};
}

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
    uint16_t TileCorrection(uint32_t flags) {
        return Ask(CISP_CMD_CH_TILE_GDC_ENABLE, 20, 0, {{12, flags}});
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
    ASSERT_EQ(TileCorrection(kInStrips), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_START, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_AWB_START, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_EQ(host->allocator().CountTagged(kTileTag), 2u) << "the channel took its two tiles";
    // A zoom gives the frames their crops, which size the colour block's picture and so the
    // tile.
    ASSERT_EQ(Ask(CISP_CMD_CH_ZOOM_FACTOR_SET, 14, 0, {{12, 2048}}), 0);
    // Exposure, white balance and the local tone curves settle and are then held, so that the
    // frames stay alike.
    Stream(30);
    ASSERT_EQ(Ask(CISP_CMD_CH_AE_UPDATE_SUSPEND, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_ISP_MANUAL_CONTROL_ENABLE, 20, 0,
                  {{12, kManualLocalTone}, {16, kManualOn}}),
              0);
    Stream(6);

    unsigned tileJobsBefore = tileJobs;
    const std::vector<std::vector<uint8_t>> strips = Stream(8);
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_GE(tileJobs - tileJobsBefore, 14u) << "both strips of each frame read the tile";
    const auto [darkest, brightest] = std::minmax_element(strips[0].begin(), strips[0].end());
    EXPECT_LT(*darkest + 50, *brightest) << "the chart, not a flat picture";

    ASSERT_EQ(TileCorrection(kInOnePass), 0);
    Stream(4);  // frames programmed before the change
    tileJobsBefore = tileJobs;
    const std::vector<std::vector<uint8_t>> onePass = Stream(4);
    EXPECT_GE(tileJobs - tileJobsBefore, 3u) << "the frames are still corrected through the tile";
    EXPECT_LE(tileJobs - tileJobsBefore, 5u) << "in one pass";
    ASSERT_EQ(onePass.size(), 2u);
    EXPECT_EQ(BeyondTheCorners(strips[0], onePass[0], kWidth, 1), 0u) << "luma";
    EXPECT_EQ(BeyondTheCorners(strips[1], onePass[1], kWidth, 2), 0u) << "Cb and Cr";

    // Without the correction the frames take the picture straight from the blocks, evaluated on
    // the output's own grid rather than the tile's, so that only the chart's flat parts must agree,
    // to the rounding of the two interpolations. A frame that wrote nothing would hold the marker
    // the host fills its buffers with.
    ASSERT_EQ(TileCorrection(kOff), 0);
    Stream(4);
    tileJobsBefore = tileJobs;
    const std::vector<std::vector<uint8_t>> plain = Stream(4);
    EXPECT_EQ(tileJobs, tileJobsBefore) << "off, the frames run in one pass";
    ASSERT_EQ(plain.size(), 2u);
    for (const auto& [plane, step] : {std::pair{0, 1u}, {1, 2u}}) {
        const auto [off, flat] = OffWhereFlat(plain[plane], onePass[plane], kWidth, step, 1);
        EXPECT_GT(flat, onePass[plane].size() / 4) << plane;
        EXPECT_EQ(off, 0u) << plane;
    }

    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
    EXPECT_EQ(host->allocator().CountTagged(kTileTag), 0u) << "the tiles went with the stop";
}

// With the back channel open, a channel that starts with the correction asks the host's memory
// cache for the tile's stream (1), keeps what the host grants, and gives the stream back at the
// stop. A stream the host grants nothing is not held, and so not given back.
TEST_P(CameraTile, TheTilesMemoryCacheStreamIsAskedOfTheHostAndGivenBack) {
    sim::host::LumenBackChannel& back = *host->backChannel();
    constexpr uint32_t kTileStream = 1;
    back.grants[kTileStream] = {1, {5, 6, 7, 8}};
    ASSERT_EQ(Ask(CISP_CMD_RPC_ENABLE, 12, std::nullopt, {{8, 1}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    GiveBuffers(6);
    ASSERT_EQ(TileCorrection(kInStrips), 0);
    const auto exchanges = [&] { return back.mcache().size(); };
    const auto startAndStop = [&](size_t expected) {
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        RunUntil([] { return false; }, sim::Milliseconds(20));
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
        RunUntil([&] { return exchanges() >= expected; }, sim::Milliseconds(50));
    };

    startAndStop(2);
    ASSERT_EQ(exchanges(), 2u) << host->TerminalText();
    const auto request = back.mcache()[0];
    EXPECT_EQ(request.id, CISP_CMD_MCACHE_REQUEST);
    EXPECT_EQ(request.stream, kTileStream);
    EXPECT_GT(request.size, 1u) << "the tile's size";
    EXPECT_EQ(request.granted, 1u);
    EXPECT_EQ(back.mcache()[1].id, CISP_CMD_MCACHE_RELEASE);
    EXPECT_EQ(back.mcache()[1].stream, kTileStream);

    // Nothing granted: the stream is asked for again at the next start, and not given back.
    back.grants[kTileStream] = {0, {}};
    startAndStop(3);
    RunUntil([] { return false; }, sim::Milliseconds(20));
    ASSERT_EQ(exchanges(), 3u);
    EXPECT_EQ(back.mcache()[2].id, CISP_CMD_MCACHE_REQUEST);
    EXPECT_EQ(back.mcache()[2].size, request.size);
    EXPECT_EQ(back.mcache()[2].granted, 0u);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
}

SCENARIO_ON_BOTH_CORES(CameraTile);

}  // namespace
}  // namespace lumen_tests
