#include "sim/devices/camera/isp/colour_tile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "camera/abi/isp_register_map.h"
#include "sim/core/failure.h"
#include "sim/core/memory.h"
#include "sim/devices/camera/isp/isp.h"

namespace sim::camera {
namespace {

constexpr uint64_t kRamBase = 0x4000'0000;
constexpr uint32_t kWidth = 128, kHeight = 32;
constexpr uint32_t kPitch = 256;  // the tile's line pitch, wider than its lines
// Each plane: its headers (a row of kHeaderStride bytes for every four lines), then its body of
// kPitch a line.
constexpr uint32_t kHeaderStride = 128;
constexpr uint32_t kLumaHeaders = kHeaderStride * kHeight / 4;
constexpr uint32_t kChromaHeaders = kHeaderStride * kHeight / 8;
constexpr uint64_t kTileLuma = kRamBase + kLumaHeaders;
constexpr uint64_t kTileChroma = kRamBase + 0x4000 + kChromaHeaders;
constexpr uint64_t kOutLuma = kRamBase + 0x8000, kOutChroma = kRamBase + 0xC000;
constexpr uint64_t kMesh = kRamBase + 0x3000;
constexpr uint32_t kNv12 = 20;
// Source 5 reads a raw frame; with secondary destinations 560, 563, 564, 570, 571 and 572 the
// job runs the raw, Bayer and colour blocks and writes the colour block's tile.
constexpr unsigned kRawSource = 5;
constexpr uint32_t kThroughColourTile = 1u << 0 | 1u << 3 | 1u << 4 | 1u << 10 | 1u << 11;
// Back-end scaler 0: configuration (bit 0 bypass), source and output sizes, crop starts, steps.
constexpr uint32_t kScalerConfig = 0x64000, kScalerSource = 0x64004, kScalerOutput = 0x64008;
constexpr uint32_t kScalerCropX = 0x644EC, kScalerStepX = 0x644F0, kScalerStepY = 0x644F8;
// Stage bypasses and unity gains for the chain, so that the tile is the picture in BT.601.
constexpr uint32_t kBlc = 0x3C1FC, kWbg = 0x445B0, kCcm = 0x682A4, kCsc = 0x684E0;
constexpr uint32_t kGoc1 = 0x68240, kGoc2 = 0x68368, kCurve = 0x683CC;

struct Bench {
    Clock clock;
    Bus bus{"lumen"};
    Ram ram{"dram", 0x10000};
    std::map<unsigned, Line> lines;
    Isp isp{clock, bus, [this](unsigned n) -> Line& { return lines[n]; }};

    Bench() {
        bus.MapRam(kRamBase, ram);
        for (uint32_t base : {kBlc, kWbg, kGoc1, kCcm, kGoc2, kCsc, kCurve})
            Set(base, 1);
        // A ramp across the frame in grey, and a colour that changes down it.
        isp.picture = [](double u, double v) {
            return std::array<double, 3>{40 + 180 * u, 40 + 180 * u, 60 + 120 * v};
        };
    }
    void Set(uint32_t offset, uint32_t value) { isp.bank(0).Set(offset, value); }
    uint32_t Start(uint32_t dma) const { return kIspSegments[kIspDmaSegment[dma]].start; }
    uint32_t Compression(uint32_t dma) const {
        return Start(dma) + kIspSegments[kIspDmaSegment[dma]].length;
    }
    // The colour block's tile: luma and half-height chroma, compressed, at kPitch.
    void TileOutput(uint32_t bodyBytes = kPitch * kHeight, uint32_t headerBytes = kLumaHeaders) {
        for (auto [dma, body, lines, headers] :
             {std::tuple{154u, kTileLuma, 1u, headerBytes},
              std::tuple{159u, kTileChroma, 2u, headerBytes / 2}}) {
            Set(Start(dma), 1);
            Set(Start(dma) + 4 * 4, kNv12 << 8);
            Set(Start(dma) + 4 * 5, static_cast<uint32_t>(body - headers));
            Set(Start(dma) + 4 * 8, kHeight << 16 | kWidth);
            Set(Compression(dma), 1);
            Set(Compression(dma) + 4, kHeaderStride);
            Set(Compression(dma) + 8, static_cast<uint32_t>(body));
            Set(Compression(dma) + 12, static_cast<uint32_t>(body + bodyBytes / lines));
            Set(Compression(dma) + 16, static_cast<uint32_t>(body));
        }
    }
    // The tile read of a window (x, width) of every line, and scaler 0 taking it at `step`
    // source pixels an output pixel, writing `outWidth` pixels at `outX`.
    void TileRead(uint32_t x, uint32_t width, uint32_t outX, uint32_t outWidth, uint32_t step) {
        for (auto [dma, body, wx, lines, headers] :
             {std::tuple{166u, kTileLuma, x, kHeight, kLumaHeaders},
              std::tuple{171u, kTileChroma, x / 2, kHeight / 2, kChromaHeaders}}) {
            Set(Start(dma), 1);
            Set(Start(dma) + 4 * 3, kNv12 << 8);
            Set(Start(dma) + 4 * 4, static_cast<uint32_t>(body - headers));
            Set(Start(dma) + 4 * 6, wx);
            Set(Start(dma) + 4 * 7, kHeight << 16 | width);
            Set(Compression(dma), static_cast<uint32_t>(body));
            Set(Compression(dma) + 4, static_cast<uint32_t>(body + kPitch * lines));
            Set(Compression(dma) + 8, static_cast<uint32_t>(body));
            Set(Compression(dma) + 12, 1);
            Set(Compression(dma) + 16, kHeaderStride);
        }
        Set(kScalerConfig, 0);
        Set(kScalerSource, kHeight << 16 | width);
        Set(kScalerOutput, kHeight / step << 16 | outWidth);
        Set(kScalerCropX, 0);
        Set(kScalerStepX, step << 16);
        Set(kScalerStepY, step << 16);
        const uint32_t outLines = kHeight / step;
        for (auto [dma, address, lines, at] :
             {std::tuple{183u, kOutLuma, outLines, outX},
              std::tuple{184u, kOutChroma, outLines / 2, outX / 2}}) {
            Set(Start(dma), 1);
            Set(Start(dma) + 4 * 5, static_cast<uint32_t>(address));
            Set(Start(dma) + 4 * 6, kWidth);
            Set(Start(dma) + 4 * 7, at);
            Set(Start(dma) + 4 * 8, lines << 16 | outWidth);
        }
    }
    // A correction job for scaler 0 at kMesh, read by DMA 178: job type 7 (points of three words,
    // a header, a radial table) over `tilesAcross` x `tileRows` tiles, its corners (x, y) in 1/16
    // pixel.
    void Mesh(std::array<std::array<int32_t, 2>, 4> corners, uint32_t tilesAcross,
              uint32_t tileRows, uint32_t type = 7) {
        std::vector<uint32_t> job(145, 0);
        job[0] = type | tilesAcross << 16 | tileRows << 24;
        job[1] = tilesAcross | tileRows << 8;
        job[4] = 8 | 8 << 8;
        for (size_t c = 0; c < 4; c++) {
            job[133 + 3 * c] = static_cast<uint32_t>(corners[c][0]);
            job[134 + 3 * c] = static_cast<uint32_t>(corners[c][1]);
        }
        std::memcpy(ram.data() + (kMesh - kRamBase), job.data(), job.size() * 4);
        Set(Start(178), 1);
        Set(Start(178) + 4 * 4, static_cast<uint32_t>(kMesh));
        Set(Start(178) + 4 * 5, static_cast<uint32_t>(job.size() * 4));
    }
    void Run(unsigned source, uint32_t destinations) {
        Set(0x124 + 4 * source, destinations);
        bus.Write(Isp::kBank0 + 0x2D4 + 4 * source, 1, 4);
        clock.AdvanceTo(clock.now() + isp.jobTime);
    }
    void OffAll() {
        for (uint32_t dma : {154u, 159u, 166u, 171u, 183u, 184u})
            Set(Start(dma), 0);
    }
    std::vector<uint8_t> Bytes(uint64_t address, size_t count) const {
        const uint8_t* at = ram.data() + (address - kRamBase);
        return {at, at + count};
    }
    std::vector<uint8_t> Output(uint32_t lines) const {
        std::vector<uint8_t> out = Bytes(kOutLuma, size_t{kWidth} * lines);
        const std::vector<uint8_t> chroma = Bytes(kOutChroma, size_t{kWidth} * (lines / 2));
        out.insert(out.end(), chroma.begin(), chroma.end());
        return out;
    }
};

TEST(ColourTile, TheColourBlockWritesItsPictureAsATileAtThePlanesPitch) {
    Bench b;
    b.TileOutput();
    b.Run(kRawSource, kThroughColourTile);
    // Full-range BT.601 luma of the picture at pixel (x, y).
    const auto luma = [](uint32_t x, uint32_t y) {
        const double u = (x + 0.5) / kWidth, v = (y + 0.5) / kHeight;
        return 0.886 * (40 + 180 * u) + 0.114 * (60 + 120 * v);
    };
    const uint8_t* tile = b.ram.data() + (kTileLuma - kRamBase);
    for (uint32_t y : {4u, kHeight / 2, kHeight - 5}) {
        EXPECT_NEAR(tile[y * kPitch + 4], luma(4, y), 1.5);
        EXPECT_NEAR(tile[y * kPitch + kWidth - 5], luma(kWidth - 5, y), 1.5);
        // Past the line, up to the pitch, nothing is written.
        EXPECT_EQ(tile[y * kPitch + kWidth + 1], 0);
    }
    // Chroma of half the lines: blue rises down the frame, so Cb does.
    const uint8_t* chroma = b.ram.data() + (kTileChroma - kRamBase);
    EXPECT_LT(chroma[1 * kPitch + 64], chroma[(kHeight / 2 - 2) * kPitch + 64]);
}

// One read of the whole tile, and two strips that overlap by 8 pixels each side: the joined
// output is the one-pass output byte for byte, at full size and halved.
TEST(ColourTile, TwoStripsOfTheTileJoinIntoTheOnePassPicture) {
    for (const uint32_t step : {1u, 2u}) {
        SCOPED_TRACE(step);
        Bench b;
        b.TileOutput();
        b.Run(kRawSource, kThroughColourTile);
        b.OffAll();
        const uint32_t outWidth = kWidth / step, outLines = kHeight / step;
        b.TileRead(0, kWidth, 0, outWidth, step);
        b.Run(kTileSource, 0);
        const std::vector<uint8_t> onePass = b.Output(outLines);
        // At full size the output is the tile itself.
        if (step == 1)
            EXPECT_EQ(b.Bytes(kOutLuma, kWidth), b.Bytes(kTileLuma, kWidth));
        std::fill(b.ram.data() + 0x8000, b.ram.data() + 0x10000, 0);
        const uint32_t half = outWidth / 2, overlap = 8;
        // Left strip: the tile's left half and the overlap, written from x 0.
        b.TileRead(0, half * step + overlap, 0, half, step);
        b.Run(kTileSource, 0);
        EXPECT_NE(b.Output(outLines), onePass) << "the right half is still missing";
        // Right strip: from the overlap before the half, cropped to start at the half.
        b.TileRead(half * step - overlap, kWidth - half * step + overlap, half, outWidth - half,
                   step);
        b.Set(kScalerCropX, overlap << 16);
        b.Run(kTileSource, 0);
        EXPECT_EQ(b.Output(outLines), onePass);

        // The right strip again, uncropped and wider by the overlap: the output DMAs' crop
        // windows drop the overlap and write the rest from the half.
        for (uint32_t y = 0; y < outLines; y++) {
            std::fill_n(b.ram.data() + (kOutLuma - kRamBase) + y * kWidth + half, kWidth - half, 0);
            std::fill_n(b.ram.data() + (kOutChroma - kRamBase) + y / 2 * kWidth + half / 2 * 2,
                        kWidth - half / 2 * 2, 0);
        }
        const uint32_t extra = overlap / step, right = outWidth - half;
        b.TileRead(half * step - overlap, kWidth - half * step + overlap, half, right + extra,
                   step);
        b.Set(b.Start(183) + 4 * 11, extra);
        b.Set(b.Start(183) + 4 * 12, outLines << 16 | (right + extra));
        b.Set(b.Start(184) + 4 * 11, extra / 2);
        b.Set(b.Start(184) + 4 * 12, outLines / 2 << 16 | (right + extra) / 2);
        b.Run(kTileSource, 0);
        EXPECT_EQ(b.Output(outLines), onePass) << "windowed";
    }
}

// With a correction mesh loaded, its corners place scaler 0's samples in the read window, not the
// scaler's crop and steps: corners on whole pixels give the one-pass picture again, corners half a
// pixel further give the mean of each two neighbours.
TEST(ColourTile, TheCorrectionMeshsCornersPlaceTheRightStripInItsInput) {
    Bench b;
    b.TileOutput();
    b.Run(kRawSource, kThroughColourTile);
    b.OffAll();
    b.TileRead(0, kWidth, 0, kWidth, 1);
    b.Run(kTileSource, 0);
    const std::vector<uint8_t> onePass = b.Output(kHeight);

    const uint32_t half = kWidth / 2, overlap = 8, right = kWidth - half;
    const uint32_t tilesAcross = (right + overlap + 31) / 32, tileRows = kHeight / 32;
    const int32_t spanX = static_cast<int32_t>(tilesAcross * 32 * 16);
    const int32_t spanY = static_cast<int32_t>(tileRows * 32 * 16);
    auto rightStrip = [&](int32_t x0) {
        b.TileRead(half - overlap, right + overlap, half, right + overlap, 1);
        // The scaler's own crop and steps would misplace the strip.
        b.Set(kScalerCropX, 3 << 16);
        b.Set(kScalerStepX, 3 << 15);
        b.Set(b.Start(183) + 4 * 11, overlap);
        b.Set(b.Start(183) + 4 * 12, kHeight << 16 | (right + overlap));
        b.Set(b.Start(184) + 4 * 11, overlap / 2);
        b.Set(b.Start(184) + 4 * 12, kHeight / 2 << 16 | (right + overlap) / 2);
        b.Mesh({{{x0, 0}, {x0 + spanX, 0}, {x0, spanY}, {x0 + spanX, spanY}}}, tilesAcross,
               tileRows);
        b.Run(kTileSource, 0);
    };
    rightStrip(0);
    EXPECT_EQ(b.Output(kHeight), onePass);

    rightStrip(8);
    const uint8_t* tile = b.ram.data() + (kTileLuma - kRamBase);
    const std::vector<uint8_t> out = b.Bytes(kOutLuma, size_t{kWidth} * kHeight);
    for (uint32_t y : {0u, kHeight / 2, kHeight - 1}) {
        for (uint32_t x = half; x + 1 < kWidth; x++) {
            const double mean = (tile[y * kPitch + x] + tile[y * kPitch + x + 1]) / 2.0;
            ASSERT_EQ(out[y * kWidth + x], std::lround(mean)) << x << ", " << y;
        }
    }
    EXPECT_EQ(b.Bytes(kOutLuma, half),
              std::vector<uint8_t>(onePass.begin(), onePass.begin() + half))
        << "the left half is not touched";
}

// Lines wider than their share of the body or without their header rows fail the run, and so
// does a mesh that the model cannot read.
TEST(ColourTile, AWarpMeshThatIsNoCorrectionJobFailsTheRun) {
    for (const auto& [type, length] : {std::pair{1u, 580u}, {7u, 400u}}) {
        Bench b;
        b.TileOutput();
        b.Run(kRawSource, kThroughColourTile);
        b.OffAll();
        b.TileRead(0, kWidth, 0, kWidth, 1);
        b.Mesh({}, 4, 1, type);
        b.Set(b.Start(178) + 4 * 5, length);
        EXPECT_THROW(b.Run(kTileSource, 0), Failure) << type << ", " << length;
    }
}

// Lines wider than their share of the body or without their header rows fail the run.
TEST(ColourTile, TileLinesOutsideTheirBodyOrNarrowerThanTheirPitchFailTheRun) {
    {
        Bench b;
        b.TileOutput(kWidth * kHeight - 8);  // a share too small for four lines
        EXPECT_THROW(b.Run(kRawSource, kThroughColourTile), Failure);
    }
    {
        Bench b;
        b.TileOutput(kPitch * kHeight, kLumaHeaders / 2);
        EXPECT_THROW(b.Run(kRawSource, kThroughColourTile), Failure);
    }
    {
        Bench b;
        b.TileOutput();
        EXPECT_NO_THROW(b.Run(kRawSource, kThroughColourTile));
    }
}

}  // namespace
}  // namespace sim::camera
