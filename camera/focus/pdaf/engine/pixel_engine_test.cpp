// The pixel engine's runs against results worked by hand: the shift map's tile defocus, the
// correlation estimate of a textured line pair at known lags, and the results stage's pieces at
// their boundaries.

#include "camera/focus/pdaf/engine/pixel_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "camera/focus/pdaf/engine/sensor_descr.h"

namespace PDAF::PixelEngine {
namespace {

std::unique_ptr<Context> NewContext() {
    auto ctx = std::make_unique<Context>();
    std::memset(ctx.get(), 0, sizeof(Context));
    ctx->version = kContextVersion;
    return ctx;
}

void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A shift map of 8 x 4 samples in two cells of 4 x 4, one tile each.
struct ShiftMapRun {
    std::unique_ptr<Context> ctx = NewContext();
    std::vector<uint8_t> plane = std::vector<uint8_t>(4 * 16);
    ShiftMapRun(int16_t offset, uint16_t scale, float defocusScale) {
        Context& c = *ctx;
        c.layout = kLayoutShiftMap;
        c.tilesAcross = 2;
        c.tilesDown = 1;
        c.lensPosition = 300;
        c.shiftMapWindow[2] = 8;
        c.shiftMapWindow[3] = 4;
        c.shiftMapRowBytes = 16;
        c.shiftMapCellWidth = 4;
        c.shiftMapCellHeight = 4;
        c.shiftOffset = 0.15f;
        c.shiftGain = 2.5f;
        c.defocusScale = defocusScale;
        c.shiftMapEnable = 1;
        c.shiftMapMinCount = 24;
        c.shiftMapPercent = 85;
        c.shiftMapOffset = static_cast<int16_t>(-offset);
        c.shiftMapScale = scale;
        c.shiftMapSpan = 3;
    }
    void Fill(uint16_t sample) {
        for (size_t at = 0; at < plane.size(); at += 2)
            Put16(plane, at, sample);
    }
    const Output& Run() {
        Process_x1({plane.data(), plane.size()}, *ctx);
        return ctx->output;
    }
};

TEST(PdafPixelEngine, UniformShiftMapGivesTheTileDefocusOfItsSample) {
    struct {
        uint16_t sample;
        int16_t offset;
        uint16_t scale;
        float defocusScale;  // 3.7 unbinned, 3.8 binned
    } cases[] = {
        {512, 512, 4096, 3.7f},         {1000, 512, 4096, 3.7f}, {100, 512, 8192, 3.7f},
        {8000, 0, 16384, 3.7f},         {0, 200, 4096, 3.7f},    {1000, 512, 4096, 3.8f},
        {16383 - 1, 9000, 32768, 3.7f},
    };
    for (const auto& k : cases) {
        ShiftMapRun run(k.offset, k.scale, k.defocusScale);
        run.Fill(k.sample);
        const Output& out = run.Run();
        const double expected =
            k.defocusScale * 2.5 *
            (-static_cast<double>(k.scale) * (k.sample - k.offset) / 32768 - 0.15);
        for (int t = 0; t < 2; t++) {
            const Estimate& e = out.tiles[t].flow;
            EXPECT_NEAR(e.defocus, expected, 0.01) << k.sample << " " << k.offset;
            EXPECT_EQ(e.flags, 0xA0);
            EXPECT_EQ(e.score, 32u);  // both cells are each tile's neighbours
            EXPECT_EQ(e.confidence, 0x3FFFu);
        }
        EXPECT_EQ(out.lensPosition, 300u);
    }
}

TEST(PdafPixelEngine, ShiftMapWithoutSamplesOrWithAnOversizedWindowIsInvalid) {
    ShiftMapRun missing(512, 4096, 3.7f);
    missing.Fill(kShiftMapMissing);
    const Estimate& e = missing.Run().tiles[0].flow;
    EXPECT_EQ(e.score, 0u);
    EXPECT_EQ(e.confidence, 0u);
    EXPECT_EQ(e.flags, 0x88);
    EXPECT_NEAR(e.defocus, -3.7 * 2.5 * 0.15, 1e-4);

    // Cells of 2 x 2 would need four tiles across: the window is refused, not wrapped into
    // other tiles' cells.
    ShiftMapRun wide(512, 4096, 3.7f);
    wide.Fill(600);
    wide.ctx->shiftMapCellWidth = 2;
    EXPECT_EQ(wide.Run().tiles[0].flow.flags, 0x88);
    EXPECT_EQ(wide.ctx->shiftMapCells[0][7].count, 0u);

    // A plane shorter than the window: only the samples inside it count.
    ShiftMapRun shortPlane(512, 4096, 3.7f);
    shortPlane.Fill(600);
    shortPlane.plane.resize(16);  // one row
    EXPECT_EQ(shortPlane.Run().tiles[0].flow.score, 8u);
}

// Each entry point runs the kernel (here seen by the saliency its results stage stamps) only for
// its own layouts; every call first clears the output and sets its lens position.
TEST(PdafPixelEngine, EntryPointsRunOnlyTheirLayouts) {
    enum Entry { X1, X2, X4 };
    struct {
        Entry entry;
        uint32_t layout;
        bool runs;
    } cases[] = {
        {X1, kLayoutAfe, true},
        {X1, kLayoutShiftMap, true},
        {X1, kLayoutAfeDual, false},
        {X1, kLayoutFpcAfe, false},
        {X2, kLayoutFpcAfe, true},
        {X2, kLayoutAfeDual, true},
        {X2, kLayoutAfe, false},
        {X2, kLayoutFpcAfeDual, false},
        {X4, kLayoutFpcAfeDual, true},
        {X4, kLayoutFpcAfe, false},
        {X4, 5, false},
    };
    std::vector<uint8_t> bytes(64);
    const Plane p = {bytes.data(), bytes.size()};
    for (const auto& c : cases) {
        auto ctx = NewContext();
        ctx->layout = c.layout;
        ctx->pattern = 5;  // visits nothing
        ctx->tilesAcross = ctx->tilesDown = 1;
        ctx->lensPosition = 321;
        ctx->shiftMapEnable = 1;
        ctx->miniMapValid = 1;
        ctx->miniMapWidth = ctx->miniMapHeight = ctx->miniMapStride = 1;
        ctx->miniMapHigh = 255;
        ctx->miniMapStepX = ctx->miniMapStepY = 256;
        ctx->miniMapCells[0] = 255;
        ctx->output.tiles[0].flow.score = 77;
        switch (c.entry) {
        case X1:
            Process_x1(p, *ctx);
            break;
        case X2:
            Process_x2(p, p, *ctx);
            break;
        case X4:
            Process_x4(p, p, p, p, *ctx);
            break;
        }
        EXPECT_EQ(ctx->output.lensPosition, 321u);
        EXPECT_EQ(ctx->output.tiles[0].saliency, c.runs ? 255 : 0) << c.entry << " " << c.layout;
        if (c.layout != kLayoutShiftMap) {
            EXPECT_EQ(ctx->output.tiles[0].flow.score, 0u);
            EXPECT_EQ(ctx->tileStats[0].count, 0u);  // pattern 5: no tile touched
        }
    }
}

// Lays out the scratch buffers for the plans as the update set-up does.
void SetupScratch(Context& ctx) {
    const auto roundUp8 = [](uint32_t v) { return (v + 7) / 8 * 8; };
    uint32_t line = 0, span = 0;
    for (const CorrPlan& p : ctx.axis) {
        if (p.lineLength != 0)
            line = std::max(line, 2 * roundUp8(p.lineLength + 264));
        if (p.lineSpan != 0)
            span = std::max(span, 2 * roundUp8(p.lineSpan + 4 * p.halfPitch + 256));
    }
    uint32_t next = 16 - reinterpret_cast<uintptr_t>(ctx.scratch) % 16;
    for (int i = 0; i < 3; i++, next += line)
        ctx.buffers[i] = {next, line, line};
    for (int i = 3; i < 5; i++, next += span)
        ctx.buffers[i] = {next, span, span};
}

// One tile of 40 x 7 phase sites of the horizontal two-pixel pattern in the AFE layout: the
// left pixel a sinusoid of period 32 upsampled samples, the right one the same lagging `lag`
// upsampled samples.
std::unique_ptr<Context> CorrelationContext(const SensorDescr& descr, std::vector<uint8_t>& afe,
                                            double lag, Engine engine) {
    constexpr uint32_t kWidth = 40, kRows = 7;
    auto ctx = NewContext();
    Context& c = *ctx;
    c.layout = kLayoutAfe;
    c.engine = engine;
    c.pattern = static_cast<uint32_t>(descr.pattern);
    c.chunkWidth = c.tileWidth = kWidth;
    c.chunkHeight = c.tileHeight = kRows;
    c.tilesAcross = c.tilesDown = 1;
    c.afe[0] = {kWidth, kRows, 0, 0, kWidth, kRows, 0, -1, 0, 0, 0, 0};
    c.lensPosition = 500;
    c.shiftOffset = descr.shiftOffset;
    c.shiftGain = descr.shiftGain;
    c.defocusScale = descr.defocusScale * descr.defocusScale2;
    c.flowShift = 4;
    c.noiseFloor = 1;
    c.refine = 1;
    c.shiftMin = -8;
    c.shiftMax = 7;
    c.refineNoise = 1000;
    c.peakChecks = c.validOnly = 1;
    c.secondaryPeakMargin = -0.005f;
    c.ambiguityMargin = 0.01f;
    c.flatPeakMargin = 0.009f;
    c.minCorrelationRange = 0.02f;
    c.poolWindow = static_cast<int16_t>(descr.tuning.engine.poolWindow);
    c.contrastScale = c.poolWindow == 3 ? 8263 : 2867;
    c.minRecordContrast = 450;
    c.minRecordConfidence = 0.7f;
    c.pooledContrastHigh = 1000;
    c.pooledContrastLow = 640;
    c.confidenceKnee = 0.6f;
    // The horizontal plan of a tile of 7 rows and 40 sites at pitch 8: one part of 7 rows, one
    // window, a segment from 8 to 148.
    CorrPlan& p = c.axis[0];
    p = {1,          7, {7, 0, 0, 0}, 1, kWidth, 4, ((kWidth - 1) * 4) | 1, 8, (kWidth - 3) * 4,
         kWidth * 4, 1};
    c.axis[1].lineSpan = 1;
    SetupScratch(c);

    afe.assign(size_t{kWidth} * kRows * 16, 0);
    const auto f = [](double t) {
        return static_cast<uint16_t>(
            std::lround(2000 + 1000 * std::sin(2 * std::numbers::pi * t / 32)));
    };
    for (uint32_t y = 0; y < kRows; y++)
        for (uint32_t x = 0; x < kWidth; x++) {
            const size_t at = (size_t{y} * kWidth + x) * 16;
            Put16(afe, at + 6, f(4.0 * x));
            Put16(afe, at + 8, 4);  // the estimate record: excluded from the flow statistics
            Put16(afe, at + 14, f(4.0 * x - lag));
        }
    return ctx;
}

TEST(PdafPixelEngine, CorrelationOfLaggingLinesGivesTheLagsDefocus) {
    const SensorDescr& descr = SENSORDESCR_QJ_IMX405_2X1HHC;
    for (Engine engine : {SCALAR, NEON64}) {
        for (double k : {-6.0, -3.0, 0.0, 2.0, 5.0}) {
            std::vector<uint8_t> afe;
            auto ctx = CorrelationContext(descr, afe, k, engine);
            Process_x1({afe.data(), afe.size()}, *ctx);
            const Estimate& corr = ctx->output.tiles[0].corr;
            EXPECT_NEAR(corr.defocus, 12.5 * (-2 * k - 0.428), 6.25) << k << " " << engine;
            EXPECT_EQ(corr.flags, 0xA0) << k;
            EXPECT_GT(corr.score, 900u) << k;
            EXPECT_EQ(ctx->corr[0][0].count, 136u);
            EXPECT_EQ(ctx->peakChecks, 0);  // cleared before the pooled estimates
        }
    }
}

TEST(PdafPixelEngine, CorrelationPassNeedsItsScratchInsideTheContext) {
    std::vector<uint8_t> afe;
    auto ctx = CorrelationContext(SENSORDESCR_QJ_IMX405_2X1HHC, afe, 2, SCALAR);
    ctx->buffers[kUpRight].offset = kScratchBytes - 8;  // reaches past the scratch area
    Process_x1({afe.data(), afe.size()}, *ctx);
    EXPECT_EQ(ctx->corr[0][0].count, 0u);
    EXPECT_EQ(ctx->output.tiles[0].corr.flags, 0x88);
}

}  // namespace
}  // namespace PDAF::PixelEngine
