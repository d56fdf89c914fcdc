// The pixel engine's context, its output and the run over one update's planes. The context is
// the one record an update hands the engine (here or, in a remote run, on the host, which is given
// its physical address and nothing else), so its bytes are fixed; the output travels back byte for
// byte. A run sets up the plane walks, visits every phase pixel into its tile, correlates phase
// lines when refinement is on, and turns the tile statistics and correlation sums into per-tile
// focus estimates, gain errors, flare statistics and saliency.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine_corr.h"
#include "camera/focus/pdaf/engine/pixel_engine_geometry.h"
#include "camera/focus/pdaf/engine/pixel_engine_rows.h"
#include "camera/focus/pdaf/engine/pixel_engine_stats.h"

namespace PDAF::PixelEngine {

inline constexpr uint32_t kContextVersion = 0x110;
inline constexpr int kCorrRecords = 512;  // a correlation axis's records
inline constexpr size_t kScratchBytes = 32768;
inline constexpr size_t kMiniMapBytes = 6144;
inline constexpr int kFlarePercentiles = 5;
inline constexpr uint16_t kShiftMapMissing = 0x3FFF;

#pragma pack(push, 4)

// One correlation axis's plan: how tile rows (columns) are cut into parts that each give one
// line, and how a line is cut into segments that each give one record.
struct CorrPlan {
    uint32_t parts;  // 0 to 4
    uint32_t minPart;
    uint32_t partLength[4];
    uint32_t windows;  // record rows
    uint32_t lineLength;
    uint32_t halfPitch;
    uint32_t lineSpan;
    uint32_t margin;
    uint32_t usable;
    uint32_t tileSpan;
    uint32_t steps;  // records a line
};
static_assert(sizeof(CorrPlan) == 56);

struct CurvePoint {
    float x;
    float y;
};

// The blending tuning, as the sensor's tuning holds it.
struct BlendBlock {
    uint8_t blend;
    uint8_t blendNeedsCorr;
    uint8_t reserved[2];
    CurvePoint confidenceCurve[8];  // over the correlation score
    CurvePoint flowLargerCurve[8];  // exponent when the correlation magnitude is not larger
    CurvePoint corrLargerCurve[8];  // exponent when it is larger
};
static_assert(sizeof(BlendBlock) == 196);

struct ConfidenceTest {
    uint32_t enable;
    uint32_t countDivisor;
    uint32_t scale;
    uint32_t minWeight;
    uint32_t minCount;
};

// The flow estimate of a tile or of a window of tiles.
struct FlowResult {
    uint32_t count;    // (sample count of bins 1 to 12 + 8) / 16
    uint32_t weight;   // sum of the bin weights
    int32_t shift;     // defocus in sixteenths
    uint8_t textured;  // the tile's texture flag; for a window, its textured tiles
    uint8_t reserved[3];
};
static_assert(sizeof(FlowResult) == 16);

struct GainStats {
    uint32_t count[kPhaseChannels];
    uint32_t sumPair[kPhaseChannels];
    uint32_t sumPixel[kPhaseChannels];
};
static_assert(sizeof(GainStats) == 48);

// Bits of `Estimate::flags`.
enum EstimateFlag : uint8_t {
    kUntextured = 0x01,
    kCorrMissing = 0x02,
    kOutOfRange = 0x04,
    kLowConfidence = 0x08,  // for a correlation estimate: invalid
    kFlared = 0x10,
    kValid = 0x20,
    kSourceShift = 6,  // bits 6-7: 0 flow window 0, 1 flow window 1, 2 correlation
};
inline constexpr uint8_t kCorrValidFlags = 0xA0;
inline constexpr uint8_t kCorrInvalidFlags = 0x88;

struct Estimate {
    uint32_t score;
    uint32_t confidence;
    float defocus;  // lens codes
    float gainError;
    float blendWeight;
    uint8_t flags;
    uint8_t reserved[3];
};
static_assert(sizeof(Estimate) == 24);

struct TileResult {
    Estimate flow;
    Estimate corr;
    uint8_t saliency;
    uint8_t reserved[3];
};
static_assert(sizeof(TileResult) == 52);

struct Output {
    struct Flare {
        uint16_t count;
        uint8_t reserved0[2];
        float samples[kMaxTiles];  // gain errors, ascending
        float values[kFlarePercentiles];
        uint8_t percent[kFlarePercentiles];
        uint8_t reserved1[3];
        uint8_t level;  // 0 to 4
        uint8_t reserved2[3];
    };
    uint32_t lensPosition;
    FlowResult flow[2][kMaxTiles];
    GainStats gainStats[kMaxTiles];
    TileResult tiles[kMaxTiles];
    Flare flare;
};
static_assert(sizeof(Output::Flare) == 548 && offsetof(Output::Flare, values) == 516 &&
              offsetof(Output::Flare, level) == 544);
static_assert(sizeof(Output) == 17448 && offsetof(Output, gainStats) == 4100 &&
              offsetof(Output, tiles) == 10244 && offsetof(Output, flare) == 16900);

// A tile's flow histogram after the results stage's bin transform.
struct FlowBins {
    uint32_t count[kFlowBins];
    uint32_t weight[kFlowBins];
    int32_t shift[kFlowBins];
    uint8_t textured;
    uint8_t reserved[3];
};
static_assert(sizeof(FlowBins) == 172);

struct ShiftMapBin {
    uint32_t sum;
    uint32_t count;
};

struct ScratchBuffer {
    uint32_t offset;  // from `scratch`
    uint32_t size;
    uint32_t capacity;
};

// The scratch buffers of the correlation pass, by their index in `buffers`.
enum ScratchIndex {
    kGatherLeft,
    kGatherRight,
    kGatherSaturation,
    kUpLeft,
    kUpRight,
    kScratchCount
};

struct Context {
    uint32_t version;
    uint32_t layout;
    uint32_t engine;  // 1: NEON64, else SCALAR
    uint32_t pattern;
    uint32_t chunkWidth;
    uint32_t chunkHeight;
    uint32_t tileWidth;
    uint32_t tileHeight;
    uint16_t tilesAcross;
    uint16_t tilesDown;
    Geometry::AFE afe[2];
    CorrPlan axis[2];
    uint16_t shiftMapWindow[4];  // first column, first row, end column, end row
    uint16_t shiftMapRowBytes;
    uint16_t shiftMapCellWidth;
    uint16_t shiftMapCellHeight;
    uint8_t reserved258[2];
    uint16_t miniMapWidth;
    uint16_t miniMapHeight;
    uint16_t miniMapStride;
    uint8_t reserved266[2];
    int32_t miniMapOriginX;  // 8.8 fixed point, as the steps
    int32_t miniMapOriginY;
    int32_t miniMapStepX;
    int32_t miniMapStepY;
    uint32_t lensPosition;
    float shiftOffset;
    float shiftGain;
    float defocusScale;
    uint32_t paramOne;
    int8_t flowShift;
    uint8_t reserved305[3];
    float noiseFloor;
    uint32_t flowWindows[2];
    float gainWeight;
    uint8_t objectRegion;
    uint8_t reserved325;
    int16_t textureLimits[8];  // four {bound, threshold}
    uint8_t flowReplacePolicy;
    uint8_t reserved343;
    uint8_t textureCheck;
    uint8_t reserved345[3];
    uint8_t rangeCheck;
    uint8_t reserved349[3];
    int32_t rangeMin;
    int32_t rangeMax;
    ConfidenceTest confidenceTests[2];
    uint8_t flareCheck;
    uint8_t reserved401[3];
    float flareLimit;
    float flareLimitFlared;
    BlendBlock descrBlock;
    uint32_t refine;
    int32_t shiftMin;
    int32_t shiftMax;
    uint32_t refineNoise;
    uint8_t saturationCheck;
    uint8_t reserved625[3];
    uint32_t saturationLevel;
    uint16_t saturationCount;
    uint8_t reserved634[2];
    uint8_t peakChecks;
    uint8_t reserved637[3];
    float secondaryPeakMargin;
    float ambiguityMargin;
    float flatPeakMargin;
    float minCorrelationRange;
    int16_t poolWindow;
    uint8_t reserved658[2];
    int32_t contrastScale;
    uint8_t validOnly;
    uint8_t reserved665[3];
    uint32_t minRecordContrast;
    float minRecordConfidence;
    int32_t pooledContrastHigh;
    int32_t pooledContrastLow;
    float confidenceKnee;
    uint32_t shiftMapEnable;
    uint8_t reserved692[4];
    uint32_t shiftMapMinCount;
    uint32_t shiftMapPercent;
    int16_t shiftMapOffset;
    uint16_t shiftMapScale;
    uint16_t shiftMapSpan;
    uint8_t reserved710[2];
    uint8_t miniMapValid;
    uint8_t miniMapLow;
    uint8_t miniMapHigh;
    uint8_t miniMapCells[kMiniMapBytes];
    uint8_t reserved6859;
    uint8_t flareStatsEnable;
    uint8_t flarePercentiles[kFlarePercentiles];
    uint8_t reserved6866[2];
    float flareThresholds[20];  // four rows of five
    TileStats tileStats[kMaxTiles];
    CorrTile corr[2][kCorrRecords];
    ShiftMapBin shiftMapCells[kMaxTiles][kFlowBins];
    FlowBins flowBins[kMaxTiles];
    GainStats gainStaging[kMaxTiles];
    Output output;
    ScratchBuffer buffers[kScratchCount];
    uint8_t reserved487304[4];
    uint8_t scratch[kScratchBytes];
};
#pragma pack(pop)
static_assert(offsetof(Context, afe) == 36 && offsetof(Context, axis) == 132 &&
              offsetof(Context, shiftMapWindow) == 244 && offsetof(Context, miniMapWidth) == 260 &&
              offsetof(Context, miniMapOriginX) == 268 && offsetof(Context, lensPosition) == 284 &&
              offsetof(Context, flowShift) == 304 && offsetof(Context, noiseFloor) == 308 &&
              offsetof(Context, objectRegion) == 324 && offsetof(Context, textureLimits) == 326 &&
              offsetof(Context, flowReplacePolicy) == 342 && offsetof(Context, rangeMin) == 352 &&
              offsetof(Context, confidenceTests) == 360 && offsetof(Context, flareCheck) == 400 &&
              offsetof(Context, descrBlock) == 412 && offsetof(Context, refine) == 608 &&
              offsetof(Context, saturationCheck) == 624 &&
              offsetof(Context, saturationCount) == 632 && offsetof(Context, peakChecks) == 636 &&
              offsetof(Context, poolWindow) == 656 && offsetof(Context, validOnly) == 664 &&
              offsetof(Context, shiftMapEnable) == 688 &&
              offsetof(Context, shiftMapOffset) == 704 && offsetof(Context, miniMapValid) == 712 &&
              offsetof(Context, miniMapCells) == 715 &&
              offsetof(Context, flareStatsEnable) == 6860 &&
              offsetof(Context, flareThresholds) == 6868);
static_assert(offsetof(Context, tileStats) == 6948 && offsetof(Context, corr) == 58660 &&
              offsetof(Context, shiftMapCells) == 427300 && offsetof(Context, flowBins) == 441636 &&
              offsetof(Context, gainStaging) == 463652 && offsetof(Context, output) == 469796 &&
              offsetof(Context, buffers) == 487244 && offsetof(Context, scratch) == 487308 &&
              sizeof(Context) == 520076);
static_assert(offsetof(Context, output) + offsetof(Output, tiles) == 480040);

// The kernel over one update's planes: FPC planes and AFE planes, one per half, absent where
// `data` is null. A context whose tile grid exceeds the 128 tiles runs nothing. A phase pixel
// whose bytes lie outside its plane is not visited, and the
// correlation pass runs only when the scratch buffers fit `scratch` and hold their lines.
void Process(const Plane fpcPlanes[2], const Plane afePlanes[2], Context& ctx);

// The entry points by the number of planes of the layout: they clear the output, set its lens
// position and run the kernel when the context's layout is theirs (x1: "AFE" and the shift map;
// x2: "FPC+AFE" and "AFE-DUAL"; x4: "FPC+AFE-DUAL").
void Process_x1(const Plane& plane, Context& ctx);
void Process_x2(const Plane& p0, const Plane& p1, Context& ctx);
void Process_x4(const Plane& p0, const Plane& p1, const Plane& p2, const Plane& p3, Context& ctx);

// The results stage's pieces.
void EstimateFlow(const FlowBins& bins, FlowResult& result, float gainWeight);
void EstimateCorrShift(const Context& ctx, const CorrTile& record, float& shift, float& confidence);
float GetGainError(uint32_t pattern, const GainStats& stats);  // -1: no channel qualifies
int CompareFloats(const void* a, const void* b);
void SetTileSaliency(Context& ctx);
// The whole results stage (the kernel's last step).
void ComputeResults(Context& ctx);

}  // namespace PDAF::PixelEngine
