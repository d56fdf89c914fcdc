/*
 * Holds the working state of an autofocus scan: contrast scores made from window statistics,
 * histories of filter and blur scores by scan or probe index, scan times, and the counters that
 * let a scan end early. For each frame SetStats comes first, because the scoring and the tile
 * histories read the pointers it keeps. ComputeWeightedAFScore then reduces the windows to one
 * weighted score. The Store methods write current tile and blur values into a history row, and the
 * Save methods copy rows between or within the histories; both do nothing until the history
 * buffers are allocated.
 */
#include "camera/focus/engine/CAFAFE.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "camera/focus/engine/focus_curves.h"
#include "camera/records/statistics_areas.h"
#include "kfx/os/heap.h"

namespace {

// In force until the sensor tuning hands the filter its own.
constexpr sFocusPeakTrackingSpeedTable kDefaultSpeedTable = {{
    {13, 25},
    {13, 25},
    {13, 25},
    {13, 25},
    {13, 25},
    {13, 25},
    {13, 25},
    {13, 25},
    {13, 25},
    {13, 25},
    {18, 25},
}};

// Steps of 32 that end at 255 instead of 256, because positions are exchanged with callers as
// bytes.
constexpr uint16_t kDefaultScanPositions[] = {0, 32, 64, 96, 128, 160, 192, 224, 255};

constexpr size_t kMatrixElements = kFocusScanIndices * kStatAFWindowCount;  // 4096
constexpr size_t kJitterMatrixElements = kFocusProbeEntries * kStatAFWindowCount;
constexpr size_t kJitterTileElements = kFocusProbeEntries * kFocusTileSlots;
constexpr size_t kTileElements = kFocusScanIndices * kFocusTileSlots;
// In a history row the sets or objects are interleaved: tile t of set s sits at t * 4 + s. Sixteen
// tiles of four sets therefore end at slot 15 * 4 + 3 = 63.
constexpr uint32_t kMaxTilesPerSet = 16;

// Stops at the first failure and leaves the remaining pointers as they were. The array must
// therefore be all null on entry, and after a failure the caller has to release what was obtained.
// The memory arrives zeroed.
template <typename T, size_t N>
bool AllocateAll(T* (&buffers)[N], size_t elements) {
    for (T*& b : buffers) {
        b = static_cast<T*>(_kfxCalloc(elements, sizeof(T)));
        if (!b)
            return false;
    }
    return true;
}

// Nulling the pointers keeps a later call from freeing the same block again, and lets ZeroAll pass
// over them.
template <typename T, size_t N>
void FreeAll(T* (&buffers)[N]) {
    for (T*& b : buffers) {
        _kfxFree(b);
        b = nullptr;
    }
}

// The element count has to be the one the buffers were allocated with, since the arrays carry no
// size of their own.
template <typename T, size_t N>
void ZeroAll(T* (&buffers)[N], size_t elements) {
    for (T* b : buffers)
        if (b)
            std::memset(b, 0, elements * sizeof(T));
}

// A tile count as it reaches the engine from the statistics or the blur metric, held to the
// slots that one set or object has in a history row.
uint32_t TilesHeld(double count) {
    // Written as a negated comparison so that NaN also gives 0. The upper limit is tested before
    // the cast, because converting a double too large for uint32_t is undefined. A count of 15
    // stays 15, and 20 becomes 16.
    if (!(count > 0))
        return 0;
    return count >= kMaxTilesPerSet ? kMaxTilesPerSet : static_cast<uint32_t>(count);
}

}  // namespace

CAFAFE::CAFAFE(const char* name, CObject* parent) : CObject(name, parent) {
    // Must be set before Reset, which ends by clearing the optional histories; 0 tells it that
    // there are none yet.
    historySize = 0;
    // If this allocation fails the pointer stays null, and ScanHistoryGet then reports scores of
    // 0.
    matrixScore = static_cast<uint64_t*>(_kfxCalloc(kMatrixElements, sizeof(uint64_t)));
    manualTag = kFocusManualNoTag;
    // Points at a table with static storage; the filter does not own it and the destructor leaves
    // it alone.
    speedTable = &kDefaultSpeedTable;
    Reset();
}

CAFAFE::~CAFAFE() {
    FreeHistories();
    _kfxFree(matrixScore);
}

// Leaves historySize as it is, so a caller that goes on using the object has to set it to 0
// itself.
void CAFAFE::FreeHistories() {
    FreeAll(matrixScorePerFilter);
    FreeAll(windowAuxHistory);
    FreeAll(jitterMatrixHistory);
    FreeAll(jitterTileHistory);
    FreeAll(jitterBlurTileHistory);
    FreeAll(jitterBlurObjectHistory);
    FreeAll(blurObjectHistory);
    FreeAll(tileScoreHistory);
    FreeAll(blurTileHistory);
}

// The buffers have fixed sizes: n only decides whether there are histories at all, and the methods
// here test historySize for zero or nonzero alone. Every call discards the earlier contents, and n
// = 0 releases the buffers and counts as success.
bool CAFAFE::AllocateAFHistoryBuffers(uint32_t n) {
    FreeHistories();
    historySize = 0;
    if (n == 0)
        return true;
    const bool all = AllocateAll(matrixScorePerFilter, kMatrixElements) &&
                     AllocateAll(windowAuxHistory, kMatrixElements) &&
                     AllocateAll(jitterMatrixHistory, kJitterMatrixElements) &&
                     AllocateAll(jitterTileHistory, kJitterTileElements) &&
                     AllocateAll(jitterBlurTileHistory, kJitterTileElements) &&
                     AllocateAll(jitterBlurObjectHistory, kFocusProbeEntries * 4) &&
                     AllocateAll(blurObjectHistory, kFocusScanIndices * 4) &&
                     AllocateAll(tileScoreHistory, kTileElements) &&
                     AllocateAll(blurTileHistory, kTileElements);
    // The drivers take every history as present or none: a partial set is given back.
    if (!all) {
        FreeHistories();
        return false;
    }
    // Set last, because the other methods take a nonzero value as proof that all the buffers
    // exist.
    historySize = n;
    return true;
}

void CAFAFE::ClearOptionalHistories() {
    if (historySize == 0)
        return;
    ZeroAll(matrixScorePerFilter, kMatrixElements);
    ZeroAll(windowAuxHistory, kMatrixElements);
    ZeroAll(jitterMatrixHistory, kJitterMatrixElements);
    ZeroAll(jitterTileHistory, kJitterTileElements);
    ZeroAll(jitterBlurTileHistory, kJitterTileElements);
    ZeroAll(jitterBlurObjectHistory, kFocusProbeEntries * 4);
    ZeroAll(blurObjectHistory, kFocusScanIndices * 4);
    ZeroAll(tileScoreHistory, kTileElements);
    ZeroAll(blurTileHistory, kTileElements);
}

// Restores the settings, such as window weights and scan positions, and through Initialize the
// state of the run. The manual tag, the speed table and the allocated buffers are kept.
void CAFAFE::Reset() {
    numEnabledWindows = 0;
    std::fill(std::begin(windowWeight), std::end(windowWeight), 255);
    // With all zeros the early-out tests ask for no minimum number of declines, but do not end a
    // scan whose best index is still 0.
    std::fill(std::begin(earlyOutParam), std::end(earlyOutParam), 0);
    numScanPositions = std::size(kDefaultScanPositions);
    std::copy(std::begin(kDefaultScanPositions), std::end(kDefaultScanPositions), scanPos);
    roiWindowMode = roiWindowOrigin = 0;
    roiWindowIndex = 0;
    objectWindowEnabled = 0;
    objectWindowIndex = -1;
    objectScore = 0;
    focusMode = prevFocusMode = 0;
    slaveWindowId = slaveWindowIdReported = -1;
    matrixDebug.selectedWindow = 0xFFFFFFFF;
    continuousFocusEnabled = 0;
    overrideDefaultPos = -1;
    usedOverrideDefaultPos = 0;
    roiType = -1;
    std::fill(std::begin(jitterWeightA), std::end(jitterWeightA), 1.0f);
    std::fill(std::begin(jitterWeightB), std::end(jitterWeightB), 1.0f);
    Initialize();
}

// Clears the state of a run but keeps the window weights, the scan positions and the early-out
// parameters, so it can be used between scans without setting these again.
void CAFAFE::Initialize() {
    maxGravityAngle = 0;
    scanStartTime = scanEndTime = 0;
    blurMWaitStartTime = blurMWaitEndTime = 0;
    scanDuration = blurMWaitDuration = 0;
    trackPeakPos = bestScanPos = 0;
    peakPredictionEnable = 0;
    std::fill(std::begin(bestPosPerFilter), std::end(bestPosPerFilter), 0);
    peakMeasurement = preMeasurement = curMeasurement = 0;
    std::fill(std::begin(peakMeasurementPerFilter), std::end(peakMeasurementPerFilter), 0);
    std::fill(std::begin(preMeasurementPerFilter), std::end(preMeasurementPerFilter), 0);
    std::fill(std::begin(curMeasurementPerFilter), std::end(curMeasurementPerFilter), 0);
    std::fill(std::begin(peakBlurMeasurement), std::end(peakBlurMeasurement), 0.0);
    std::fill(std::begin(preBlurMeasurement), std::end(preBlurMeasurement), 0.0);
    std::fill(std::begin(curBlurMeasurement), std::end(curBlurMeasurement), 0.0);
    manualTagReported = kFocusManualNoTag;
    // -1 means that no position has been taken yet; the early-out tests clamp it to index 0 before
    // they read a score.
    blurMWaitIndex = curScanPositionIndex = nextScanPositionIndex = -1;
    scanActive = 0;
    oneShotState = kOneShotIdle;
    focusPosOverride = kFocusNoOverride;
    std::fill(std::begin(probePositions), std::end(probePositions), 0);
    std::memset(probeScore, 0, sizeof(probeScore));
    std::memset(probeScorePerFilter, 0, sizeof(probeScorePerFilter));
    std::memset(probeBlur, 0, sizeof(probeBlur));
    trackDir = -1;
    probeCount = 3;
    jitterIndex = prevJitterIndex = -1;
    bestProbeIndex = worstProbeIndex = 0;
    jitterStartPos = jitterTargetPos = 0;
    std::fill(std::begin(probeMax), std::end(probeMax), 0);
    std::fill(std::begin(probeBlurMax), std::end(probeBlurMax), 0.0);
    // The minima start high and the maxima at 0, so that the first probe can replace both.
    std::fill(std::begin(probeMin), std::end(probeMin), ~uint64_t{0});
    std::fill(std::begin(probeBlurMin), std::end(probeBlurMin), 100.0);
    std::memset(ptScore, 0, sizeof(ptScore));
    std::memset(ptScorePerFilter, 0, sizeof(ptScorePerFilter));
    std::memset(ptBlur, 0, sizeof(ptBlur));
    std::memset(ptPos, 0, sizeof(ptPos));
    ptCount = 0;
    peakTrackingState = kPeakTrackingIdle;
    ptProbeRounds = ptTurns = 0;
    ptStepBase = 3;
    ptStepTrack = 6;
    ptStep = 3;
    ptStepCustom = 0;
    scoreAtFocus = 0;
    std::fill(std::begin(scoreAtFocusPerFilter), std::end(scoreAtFocusPerFilter), 0);
    std::fill(std::begin(blurAtFocus), std::end(blurAtFocus), 0.0);
    focusedPos = 0;
    ptInterrupted = 0;
    trackFinalPos = 0;
    matrixMode = 0;
    numScoreWindows = 0;
    std::memset(windowScore, 0, sizeof(windowScore));
    std::memset(windowAux, 0, sizeof(windowAux));
    std::memset(windowInfo, 0, sizeof(windowInfo));
    posHistCount = 0;
    std::fill(std::begin(weightedScoreHist), std::end(weightedScoreHist), 0);
    std::fill(std::begin(gravityX), std::end(gravityX), 0.0f);
    std::fill(std::begin(gravityY), std::end(gravityY), 0.0f);
    std::fill(std::begin(gravityZ), std::end(gravityZ), 0.0f);
    pdafState = 0;
    pdafResultFlag = 0;
    pdafConfidence = pdafTarget = pdafSmoothed = 0;
    pdafPos = -1;
    manualState = followState = 0;
    manualPos = followPos = 0;
    // These parameters return to their defaults with every run, so other values have to be set
    // again after Initialize.
    matrixParams.percentile = 75;
    matrixParams.earlyOutDropCount = 2;
    matrixParams.earlyOutDropRatio = 56;
    matrixParams.minContrast = 20;
    matrixParams.defaultPosition = 42;
    matrixParams.qualityFloor = 1000.0f;
    matrixParams.bestPosSelectMode = kAFTensorPercentile;
    matrixParams.restartThreshold = 5;
    ClearOptionalHistories();
}

// Keeps pointers into the statistics and copies only the few window fields below, so both objects
// must stay alive for as long as later calls use them. A null primary clears the pointers but
// leaves the window fields of the frame before.
void CAFAFE::SetStats(const _FE_3A_Stats_Fennel* primary, const _FE_3A_Stats_Fennel* secondary) {
    stats = primary;
    stats2 = secondary;
    afWindowStats = primary ? StatWindowSlotsGet(*primary).af : nullptr;
    afWindowStats2 = secondary ? StatWindowSlotsGet(*secondary).af : nullptr;
    afTileStats = primary ? StatDenseAFTilesGet(*primary).data() : nullptr;
    afTileStats2 = secondary ? StatDenseAFTilesGet(*secondary).data() : nullptr;
    if (!primary)
        return;
    // Counted afresh for each frame; a window counts as enabled when its packed size is not 0.
    numEnabledWindows = 0;
    for (const sStatExtent& size : primary->afWindowSize)
        numEnabledWindows += size.Word() != 0;
    roiWindowIndex = primary->fdWindowIndex;
    // Any nonzero size switches the scoring to this one window, whatever the sizes of the others.
    roiWindowMode = primary->fdRectSize.Word();
    // Packs y into the upper and x into the lower 16 bits: x = 5, y = 2 gives 0x00020005.
    roiWindowOrigin = uint32_t{primary->fdRectY} << 16 | primary->fdRectX;
    // Read as signed, so that 0xFFFF becomes -1, which names no window.
    objectWindowIndex = static_cast<int16_t>(primary->floatingWindowIndex);
    objectWindowEnabled = primary->floatingWindowSize.Word();
}

// The windows that count are packed to the front of windowScore[0] in window order, with j as the
// next free place. windowValid records which windows they were, and ScanHistoryGet unpacks its
// scores by the same rule. A null host is allowed and merely receives no copy.
void CAFAFE::ComputeWeightedAFScore(sCIspMetaDataSharedAF* host, const sMetaData*, bool, void*,
                                    bool, bool) {
    uint64_t weightedSum = 0, weightSum = 0, objectSum = 0, objectCount = 0;
    uint32_t j = 0;
    for (uint32_t k = 0; k < kStatAFWindowCount; k++) {
        uint64_t windowScoreK = 0;
        const uint32_t w = stats ? stats->afWindowSize[k].Word() : 0;
        // An index from the statistics that names no window leaves no window in ROI mode.
        const bool disabled = roiWindowMode != 0 ? k != roiWindowIndex : w == 0;
        if (!disabled && afWindowStats) {
            // The low half of the size word is one side of the window and the high half the other.
            // Dividing by both makes windows of different sizes comparable, and the factor 4096
            // keeps precision in the integer division. A shifted sum of 100 over 64 x 64 gives 100
            // * 4096 / 64 / 64 = 100. A window with one side of 0 scores 0 instead of dividing by
            // it.
            const uint64_t a = w & 0xFFFF, b = w >> 16;
            const _AF_Stat_Elem_Fennel& e = afWindowStats[k];
            // Each term is widened before the addition, so the sum is formed in 64 bits.
            const uint64_t sum =
                static_cast<uint64_t>(e.filterSumB[2]) + static_cast<uint64_t>(e.filterSumB[3]);
            windowScoreK = a == 0 || b == 0 ? 0 : (((sum >> 16) * 4096) / a) / b;
        }
        if (disabled) {
            windowValid[k] = 0;
        } else if (objectWindowIndex >= 0 && k == static_cast<uint32_t>(objectWindowIndex)) {
            // The object's window is scored on its own and kept out of the weighted average.
            // Marking it as not valid also keeps it out of the packed list and shows the host a 0.
            objectScore = windowScoreK;
            objectSum += windowScoreK;
            objectCount++;
            windowValid[k] = 0;
        } else {
            windowValid[k] = 1;
            windowScore[0][j++] = windowScoreK;
            weightedSum += windowScoreK * windowWeight[k];
            weightSum += windowWeight[k];
        }
        if (host)
            host->afWindowScoreHost[k] = windowValid[k] ? windowScoreK : 0;
    }
    // Clears the places behind the packed scores, so that a frame with fewer windows leaves none
    // of the previous frame's scores behind.
    for (uint32_t k = j; k < kStatAFWindowCount; k++)
        windowScore[0][k] = 0;
    if (host)
        host->afScoresValid = 1;
    slaveScore = 0;
    numScoreWindows = j;
    // No windows, or weights that are all 0, give 0 instead of a division by zero. Scores of 100
    // and 200 with weights 255 and 51 give (25500 + 10200) / 306 = 116.
    weightedScore = weightSum == 0 ? 0 : weightedSum / weightSum;
    objectScoreAvg = objectCount == 0 ? 0 : objectSum / objectCount;
    // The count is not advanced here, so a second call at the same position overwrites its entry.
    // Once the history is full the score is not recorded.
    if (posHistCount < std::size(weightedScoreHist))
        weightedScoreHist[posHistCount] = weightedScore;
}

void CAFAFE::SetWindowWeight(const uint8_t weights[kStatAFWindowCount]) {
    std::memcpy(windowWeight, weights, sizeof(windowWeight));
}

void CAFAFE::GetWindowWeight(uint8_t weights[kStatAFWindowCount]) const {
    std::memcpy(weights, windowWeight, sizeof(windowWeight));
}

// Too many weights are refused before anything is written. With fewer than the full number, the
// weights past n keep their earlier values.
bool CAFAFE::SetOneShotJitterWinWeights(const float* a, const float* b, uint16_t n) {
    if (n > kStatAFWindowCount)
        return false;
    std::copy(a, a + n, jitterWeightA);
    std::copy(b, b + n, jitterWeightB);
    return true;
}

// A list that is too long is refused and the old positions stay in force. Entries past n are left
// in the array but no longer counted.
bool CAFAFE::SetSearchPosition(const uint8_t* positions, uint16_t n) {
    if (n > kFocusScanIndices)
        return false;
    numScanPositions = n;
    std::copy(positions, positions + n, scanPos);
    return true;
}

void CAFAFE::GetSearchPosition(uint8_t* positions, uint16_t* n) const {
    *n = numScanPositions & 0xFF;
    for (uint32_t i = 0; i < numScanPositions; i++)
        positions[i] = scanPos[i] & 0xFF;
}

// The length comes from the member array, so the caller has to supply that many bytes.
void CAFAFE::SetEarlyOutParam(const uint8_t* params) {
    std::memcpy(earlyOutParam, params, sizeof(earlyOutParam));
}

void CAFAFE::GetEarlyOutParam(uint8_t* params) const {
    std::memcpy(params, earlyOutParam, sizeof(earlyOutParam));
}

// Stops the scan and its state machines but, unlike Initialize, keeps the scores and positions
// measured so far.
bool CAFAFE::AbortFocus() {
    oneShotState = kOneShotIdle;
    // A scan stopped here no longer commands its next position.
    scanActive = 0;
    pdafState = 0;
    pdafResultFlag = 0;
    peakTrackingState = kPeakTrackingIdle;
    restartOnRoiChange = 0;
    followState = 0;
    // Stamped here too, so that GetAFScanTimes measures an aborted scan up to the moment it was
    // stopped.
    scanEndTime = IspTimeCodeGet();
    return true;
}

void CAFAFE::StoreGravity(uint32_t index) {
    _sVector3d g{};
    // An index past the end, no source, or a source that reports anything but 0 leaves the entry
    // unchanged.
    if (index < kFocusGravityEntries && gravitySource && gravitySource(&g) == 0) {
        gravityX[index] = g.x;
        gravityY[index] = g.y;
        gravityZ[index] = g.z;
    }
}

// The store and save family.

namespace {

// A set can be enabled and still have 0 tiles; a blur object then has its object values stored,
// but no tile values.
struct sTileSet {
    bool enabled;
    uint32_t tiles;
};

sTileSet TileSetOf(const _FE_3A_Stats_Fennel* stats, uint32_t set) {
    // Only the value 1 counts as enabled. Missing statistics or an unknown set read as disabled,
    // which makes the Store and Save methods return without touching a history.
    if (!stats || set >= kFocusTileSets || stats->denseAF.roiEnabled[set] != 1)
        return {false, 0};
    return {true, TilesHeld(stats->denseAF.cellCount[set])};
}

sTileSet BlurObjectOf(const sBlurMOutput* blur, uint32_t object) {
    if (!blur || object >= kBlurMObjectCount)
        return {false, 0};
    const sBlurMLevelGeometry& level = blur->levels[std::min<uint32_t>(blur->useLevel, 2)];
    if (level.enabled[object] != 1)
        return {false, 0};
    // The limit applies to the product: 5 x 3 tiles give 15, while 5 x 4 would be held to 16.
    return {true, TilesHeld(level.tileCountY[object] * level.tileCountX[object])};
}

}  // namespace

uint32_t CAFAFE::BlurObjectTiles(uint32_t object) const {
    return BlurObjectOf(blurMOutput, object).tiles;
}

// Turns the score layout round: tileScore keeps each set in a block of 16, while a history row
// interleaves the sets. Tile 2 of set 1 is read from tileScore[f][18] and written to slot 2 * 4 +
// 1 = 9 of the row.
void CAFAFE::StoreAFScoreHistoryPerObjAtSinglePos(uint32_t set, uint32_t index) {
    const sTileSet s = TileSetOf(stats, set);
    if (historySize == 0 || !s.enabled || index >= kFocusScanIndices)
        return;
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        for (uint32_t t = 0; t < s.tiles; t++)
            tileScoreHistory[f][index * kFocusTileSlots + t * 4 + set] = tileScore[f][set * 16 + t];
}

// Uses the same row layout as the scan history, but the index is a probe number and is bounded by
// the rows of the jitter buffers.
void CAFAFE::StoreJitterAFScoreHistoryPerObjAtSinglePos(uint32_t set, uint32_t index) {
    const sTileSet s = TileSetOf(stats, set);
    if (historySize == 0 || !s.enabled || index >= kFocusProbeEntries)
        return;
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        for (uint32_t t = 0; t < s.tiles; t++)
            jitterTileHistory[f][index * kFocusTileSlots + t * 4 + set] =
                tileScore[f][set * 16 + t];
}

// Records two levels of detail: the values of each tile, and one value for the whole object. The
// latter swaps its indices, from object first to value first.
void CAFAFE::StoreBlurMScoreHistoryPerObjAtSinglePos(uint32_t object, uint32_t index) {
    const sTileSet o = BlurObjectOf(blurMOutput, object);
    if (historySize == 0 || !o.enabled || index >= kFocusScanIndices)
        return;
    for (uint32_t v = 0; v < 4; v++) {
        for (uint32_t t = 0; t < o.tiles; t++)
            blurTileHistory[v][index * kFocusTileSlots + t * 4 + object] =
                blurTileScore[v][object * 16 + t];
        blurObjectHistory[v][index * 4 + object] = blurObjectValue[object][v];
    }
}

// Writes to the jitter buffers only; the scan history receives these values when
// SaveJitterBlurMScoreHistoryPerObjAtSinglePos is called for the same index.
void CAFAFE::StoreJitterBlurMScoreHistoryPerObjAtSinglePos(uint32_t object, uint32_t index) {
    const sTileSet o = BlurObjectOf(blurMOutput, object);
    if (historySize == 0 || !o.enabled || index >= kFocusProbeEntries)
        return;
    for (uint32_t v = 0; v < 4; v++) {
        for (uint32_t t = 0; t < o.tiles; t++)
            jitterBlurTileHistory[v][index * kFocusTileSlots + t * 4 + object] =
                blurTileScore[v][object * 16 + t];
        jitterBlurObjectHistory[v][index * 4 + object] = blurObjectValue[object][v];
    }
}

// Promotes a probe's row to the scan history at the same index. One offset serves both sides
// because their rows are laid out alike. The number of tiles comes from the current statistics,
// not from those in force when the row was stored.
void CAFAFE::SaveJitterAFScoreHistoryPerObjAtSinglePos(uint32_t set, uint32_t index) {
    const sTileSet s = TileSetOf(stats, set);
    if (historySize == 0 || !s.enabled || index >= kFocusProbeEntries)
        return;
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        for (uint32_t t = 0; t < s.tiles; t++) {
            const size_t e = index * kFocusTileSlots + t * 4 + set;
            tileScoreHistory[f][e] = jitterTileHistory[f][e];
        }
}

// The blur counterpart: tile values and object values are promoted together, so that the two
// histories agree for this index.
void CAFAFE::SaveJitterBlurMScoreHistoryPerObjAtSinglePos(uint32_t object, uint32_t index) {
    const sTileSet o = BlurObjectOf(blurMOutput, object);
    if (historySize == 0 || !o.enabled || index >= kFocusProbeEntries)
        return;
    for (uint32_t v = 0; v < 4; v++) {
        for (uint32_t t = 0; t < o.tiles; t++) {
            const size_t e = index * kFocusTileSlots + t * 4 + object;
            blurTileHistory[v][e] = jitterBlurTileHistory[v][e];
        }
        blurObjectHistory[v][index * 4 + object] = jitterBlurObjectHistory[v][index * 4 + object];
    }
}

// Pulls the row of index + 1 down into index. To close a gap over several rows, call it with
// rising indices; with falling ones a row would be overwritten before it had been copied. The last
// index is refused because no row follows it.
void CAFAFE::SaveAFScoreHistoryPerObjAtSinglePos(uint32_t set, uint32_t index) {
    const sTileSet s = TileSetOf(stats, set);
    if (historySize == 0 || !s.enabled || index + 1 >= kFocusScanIndices)
        return;
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        for (uint32_t t = 0; t < s.tiles; t++) {
            const size_t e = index * kFocusTileSlots + t * 4 + set;
            tileScoreHistory[f][e] = tileScoreHistory[f][e + kFocusTileSlots];
        }
}

// Moves tile and object values down by one index in the same step, under the same rule of rising
// indices.
void CAFAFE::SaveBlurMScoreHistoryPerObjAtSinglePos(uint32_t object, uint32_t index) {
    const sTileSet o = BlurObjectOf(blurMOutput, object);
    if (historySize == 0 || !o.enabled || index + 1 >= kFocusScanIndices)
        return;
    for (uint32_t v = 0; v < 4; v++) {
        for (uint32_t t = 0; t < o.tiles; t++) {
            const size_t e = index * kFocusTileSlots + t * 4 + object;
            blurTileHistory[v][e] = blurTileHistory[v][e + kFocusTileSlots];
        }
        blurObjectHistory[v][index * 4 + object] = blurObjectHistory[v][(index + 1) * 4 + object];
    }
}

// The early-out tests.

bool CAFAFE::peakPredictEarlyOut() {
    const uint32_t k = static_cast<uint32_t>(std::clamp<int>(curScanPositionIndex, 0, 255));
    const uint64_t s = score[0][k];
    // An equal score counts as not falling, so a plateau starts the count of declines again.
    if (s >= preMeasurement) {
        declineCount = 0;
        return false;
    }
    declineCount++;
    // Three conditions must meet: enough declines in a row, a score under the threshold, and a
    // best position other than the first, unless earlyOutParam[1] waives that. With
    // earlyOutParam[2] = 2 the first decline cannot end the scan, but the second can.
    return declineCount >= earlyOutParam[2] && s < earlyOutThreshold &&
           (earlyOutParam[1] != 0 || bestScanPositionIndex != 0);
}

// Holds each filter against its own previous measurement, threshold and best index. Only filter 2,
// and filter 3 if asked for, decide the result; the loop still visits the rest to keep their
// counters and the debug record current.
bool CAFAFE::peakPredictTensorEarlyOut(MatrixFocusDebug* debug, bool useFilter3, bool) {
    const uint32_t k = static_cast<uint32_t>(std::clamp<int>(curScanPositionIndex, 0, 255));
    bool pass2 = false, pass3 = false;
    for (uint32_t f = 0; f < kFocusFilterCount; f++) {
        // Row 0 holds the score used by peakPredictEarlyOut, so filter f is found in row f + 1.
        const uint64_t s = score[f + 1][k];
        bool pass = false;
        if (s >= preMeasurementPerFilter[f]) {
            declineCountPerFilter[f] = 0;
            // Filter 2 also drives the counter of peakPredictEarlyOut, so running both tests for
            // one position would count a decline twice.
            if (f == 2)
                declineCount = 0;
            if (debug)
                debug->earlyOutPass[f] = 0;
        } else {
            declineCountPerFilter[f]++;
            if (f == 2)
                declineCount++;
            pass = declineCountPerFilter[f] >= earlyOutParam[2] &&
                   s < earlyOutThresholdPerFilter[f] &&
                   (earlyOutParam[1] != 0 || bestIndexPerFilter[f] != 0);
            // Once set, the flag stays 1 until this filter's score stops falling.
            if (pass && debug)
                debug->earlyOutPass[f] = 1;
        }
        if (f == 2)
            pass2 = pass;
        if (f == 3)
            pass3 = pass;
        if (debug) {
            debug->earlyOutDrops[f] = declineCountPerFilter[f];
            debug->earlyOutThreshold[f] = earlyOutThresholdPerFilter[f];
        }
    }
    return (useFilter3 && pass3) || pass2;
}

// History and times.

void CAFAFE::ScanHistoryGet(uint32_t* count, uint16_t positions[256],
                            sCIspAFScoreHistory histories[kStatAFWindowCount]) const {
    const uint32_t c = std::min<uint32_t>(posHistCount, kFocusScanIndices);
    *count = c;
    std::copy(posHist, posHist + c, positions);
    uint32_t j = 0;
    for (uint32_t w = 0; w < kStatAFWindowCount; w++) {
        sCIspAFScoreHistory& h = histories[w];
        // Without any recorded position only the validity is reported, and the score arrays are
        // not written.
        if (c == 0) {
            h.valid = windowValid[w];
            continue;
        }
        if (!windowValid[w]) {
            h.valid = 0;
            continue;
        }
        for (uint32_t i = 0; i < c; i++) {
            // Each position takes one row of numScoreWindows scores, and j counts valid windows
            // only. With 10 such windows, the third one (j = 2) at position 4 is element 2 + 4 *
            // 10 = 42. The one row width serves every position, so the number of scored windows
            // has to stay the same during a scan.
            const size_t e = j + size_t{i} * numScoreWindows;
            // An element past the end of the matrix, or a missing matrix, reads as 0.
            h.score[i] = e < kMatrixElements && matrixScore ? matrixScore[e] : 0;
        }
        h.valid = 1;
        j++;
    }
}

// Both times are cut to 32 bits before the subtraction, which stays right when the low word wraps
// in between: from 0xFFFFFFF0 to 0x100000005 gives 21 ticks. This holds for scans shorter than
// 2^32 ticks. The times themselves are returned in full.
void CAFAFE::GetAFScanTimes(uint64_t* start, uint64_t* end, uint32_t* us) {
    scanDuration = ClockToMicroSecondConvert(static_cast<uint32_t>(scanEndTime) -
                                             static_cast<uint32_t>(scanStartTime));
    *start = scanStartTime;
    *end = scanEndTime;
    *us = scanDuration;
}

// Measures the wait for the blur metric by the same 32-bit difference, and likewise keeps the
// result in a member, which is why neither method is const.
void CAFAFE::GetAFScanBlurmSyncTimes(uint64_t* start, uint64_t* end, uint32_t* us) {
    blurMWaitDuration = ClockToMicroSecondConvert(static_cast<uint32_t>(blurMWaitEndTime) -
                                                  static_cast<uint32_t>(blurMWaitStartTime));
    *start = blurMWaitStartTime;
    *end = blurMWaitEndTime;
    *us = blurMWaitDuration;
}

void CAFAFE::Info() const {
    CObject::Info();
    const InfoOutputter out = InfoOut();
    // Without an outputter only the base class has had its say.
    if (!out)
        return;
    // The size is printed as the packed word, so a 64 x 64 window shows as 64 * 65536 + 64 =
    // 4194368.
    if (stats)
        out("  windowSize=%d\n", static_cast<int>(stats->afWindowSize[0].Word()));
    out("  numScanPositions=%d, bestScanPos=%d, curScanPositionIndex=%d.\n", numScanPositions,
        bestScanPos, curScanPositionIndex);
    out("  peakMeasurement = %lld, preMeasurement=%lld\n", static_cast<long long>(peakMeasurement),
        static_cast<long long>(preMeasurement));
    for (uint32_t i = 0; i < numScanPositions && i < kFocusScanIndices; i++)
        out("  scanPos[%d]=%d, score[%lld]\n", static_cast<int>(i), scanPos[i],
            static_cast<long long>(score[0][i]));
    out("\n");
    out("  Focus States: oneShot %2d peakTracking %2d pdaf %2d manual %2d\n",
        static_cast<int>(oneShotState), static_cast<int>(peakTrackingState),
        static_cast<int>(pdafState), static_cast<int>(manualState));
    out("  peakTrackingType %2d\n", static_cast<int>(peakTrackingType));
}
