// The frame's result: the engine's record for the focus filter (the lens position to command,
// whether a search ended) and the engine's part of the host's focus block.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "camera/focus/engine/CAFAFE.h"

namespace {

constexpr uint16_t kEngineProducer = 3;
// Caps what the history loops below write. If a scan has recorded more positions than this, the
// first 16 are shown, while posHistCount still reports the full number.
constexpr uint32_t kHistoryShown = 16;

// The peak-tracking states for which GetMetaDataCommon reports focus status 1. In its other
// non-idle states peak tracking reports 2, the same as a running search.
bool PeakTrackingSettling(uint32_t state) {
    return state == kPeakTrackingToFinal || state == kPeakTrackingArrived ||
           state == kPeakTrackingRecord;
}

}  // namespace

// The part shared by the four result methods below. Each sets host->measuredPos before calling it
// and fills lensPos, prevLensPos, scanEnded and searchDone afterwards, since none of these is
// written here. It also updates focusMode and prevFocusMode, so a second call in one frame is not
// a pure repeat. host may be null, out may not.
void CAFAFE::GetMetaDataCommon(sAFMetaData* out, sCIspMetaDataSharedAF* host) {
    out->request = kEngineProducer;
    out->valid = 1;
    // Row 0 of windowScore is the main score and row f + 1 belongs to filter f, as
    // UpdateOneShotScanData reads them, so rows 3 and 4 are filters 2 and 3.
    for (uint32_t k = 0; k < kStatAFWindowCount; k++) {
        out->windowScoreMain[k] = windowScore[0][k];
        out->windowScoreF2[k] = windowScore[3][k];
        out->windowScoreF3[k] = windowScore[4][k];
    }
    // The size comes from the destination here and in the copies below, so the engine's array must
    // be at least as large as the record's.
    std::memcpy(out->windowInfoOut, windowInfo, sizeof(out->windowInfoOut));
    std::memcpy(out->windowWeightOut, windowWeight, sizeof(out->windowWeightOut));
    out->firstScanPos = scanPos[0];
    // Without statistics maxWindowWidth keeps what the record held on entry.
    if (stats) {
        // The statistics pack a window's size with the width in the high half and write 0 for
        // a window that is off.
        uint32_t widest = 0;
        for (const sStatExtent& size : stats->afWindowSize)
            if (!size.IsEmpty())
                widest = std::max<uint32_t>(widest, size.width);
        // Stays 0 when all windows are off.
        out->maxWindowWidth = widest;
    }

    // Covers single-shot, peak-tracking, manual and follow activity. PDAF is left out because its
    // own states decide the status below.
    const bool searching = oneShotState != kOneShotIdle || peakTrackingState != kPeakTrackingIdle ||
                           manualState != 0 || followState != 0;
    // Below state 2 PDAF has no say, and the status comes from the other activities: 1 while peak
    // tracking settles, 2 while anything else runs, 0 when all are idle. A PDAF state above 4
    // matches no branch and leaves both fields as they were in the record.
    if (pdafState < 2) {
        out->pdafInControl = 0;
        out->focusStatus = PeakTrackingSettling(peakTrackingState) ? 1 : (searching ? 2 : 0);
    } else if (pdafState == 2 || pdafState == 3) {
        // PDAF gives up control as soon as its result flag is set or continuous focus is switched
        // off, and the status then drops from 2 to 0 in the same frame.
        const bool inControl = !pdafResultFlag && continuousFocusEnabled;
        out->pdafInControl = inControl;
        out->focusStatus = inControl ? 2 : 0;
    } else if (pdafState == 4) {
        out->pdafInControl = 0;
        out->focusStatus = 0;
    }

    // The first match wins: single shot, then peak tracking, then PDAF in control, then follow.
    // Peak-tracking types 0 and 2 give mode 2, other types give 3. Manual focus has no mode here;
    // with nothing else running it reports 0 and shows up through manualActive. The PDAF case
    // reads the field written just above, so this must come after it.
    uint32_t mode = 0;
    if (oneShotState != kOneShotIdle)
        mode = 1;
    else if (peakTrackingState != kPeakTrackingIdle)
        mode = peakTrackingType == 0 || peakTrackingType == 2 ? 2 : 3;
    else if (out->pdafInControl)
        mode = 4;
    else if (followState != 0)
        mode = 5;
    // Updated on a change of mode and not on each frame, so it keeps naming the mode before the
    // current one. For modes 1, 1, 2, 2 it becomes 1 on the third frame and is still 1 on the
    // fourth.
    if (mode != focusMode)
        prevFocusMode = focusMode;
    focusMode = mode;

    // GetMetaData overwrites this field after the common part; the other result methods leave it
    // as set here.
    out->oneShotStateOut = oneShotState;
    out->peakTrackingStateOut = peakTrackingState;
    out->pdafStateOut = pdafState;
    out->pdafFlagOut = pdafResultFlag;
    out->pdafConfidenceOut = pdafConfidence;
    out->pdafTargetOut = pdafTarget;
    out->pdafSmoothedOut = pdafSmoothed;
    out->pdafPosOut = static_cast<uint16_t>(pdafPos);
    // kOneShotEnded still counts as searching. A request that has not been taken up and a search
    // already recorded do not.
    out->oneShotSearching = oneShotState == kOneShotScanning || oneShotState == kOneShotEnded ||
                            oneShotState == kOneShotDirection || oneShotState == kOneShotBlurWait;
    out->peakTrackingActive = peakTrackingState != kPeakTrackingIdle;
    out->objectScoreOut = objectScore;
    out->focusModeOut = mode;
    out->statsObjectWindow = static_cast<uint16_t>(objectWindowIndex);
    out->manualActive = manualState != 0;
    out->manualTagOut = manualTagReported;
    // If this holds -1, the value that means no slave window in slaveWindowId, the record carries
    // 0xFFFFFFFF.
    out->slaveWindowOut = static_cast<uint32_t>(slaveWindowIdReported);
    out->reservedAllOnes = 0xFFFFFFFF;
    std::memcpy(out->roiSnapshotOut, roiSnapshot, sizeof(out->roiSnapshotOut));
    out->roiRestarted = restarted;

    // The mode bookkeeping above has been done by now, so the engine's state moves on in the same
    // way whether or not a host block is given.
    if (!host)
        return;
    host->weightedScore = weightedScore;
    host->bestScanPos = bestScanPos;
    host->earlyOutThreshold = earlyOutThreshold;
    // Entry 0 is the switch for the early end in ScanStep: with 0 there, a scan outside matrix
    // mode runs to its last position.
    host->earlyOutParam = earlyOutParam[0];
    host->oneShotSearching = out->oneShotSearching;
    host->peakTrackingActive = out->peakTrackingActive;
    host->matrixMode = static_cast<uint16_t>(matrixMode);
    host->percentile = matrixParams.percentile;
    host->earlyOutDropCount = matrixParams.earlyOutDropCount;
    host->earlyOutDropRatio = matrixParams.earlyOutDropRatio;
    for (uint32_t k = 0; k < kStatAFWindowCount; k++)
        host->windowPosition[k] = matrixDebug.windowPosition[k];
    host->selectedPosition = matrixDebug.selectedPosition;
    host->windowCount = matrixDebug.windowCount;
    host->pdafInControl = out->pdafInControl;
    // The branches above assign 0 to 2. A larger value can only be one the record held on entry,
    // and then the host keeps its previous status.
    if (out->focusStatus < 3)
        host->focusStatus = out->focusStatus;
    host->restarted = restarted;
    host->focusMode = mode;
    // The modes computed above run from 0 to 5, so the bound matters only if prevFocusMode got its
    // value in some other way.
    if (prevFocusMode < 9)
        host->prevFocusMode = prevFocusMode;
    host->objectScore = objectScore;
    host->objectWindowIndex = static_cast<uint16_t>(objectWindowIndex);
    host->focusedPos = focusedPos;
    host->scoreAtFocus = scoreAtFocus;
    host->manualActive = out->manualActive;
    for (uint32_t i = 0; i < 5; i++)
        host->roiSnapshot[i] = roiSnapshot[i];
    host->selectedWindow = matrixDebug.selectedWindow;
    std::memcpy(host->windowIndex, matrixDebug.windowIndex, sizeof(host->windowIndex));
    std::memcpy(host->windowWeight, matrixDebug.windowWeight, sizeof(host->windowWeight));
    std::memcpy(host->windowUsable, matrixDebug.windowUsable, sizeof(host->windowUsable));
    host->slaveWindowId = static_cast<uint32_t>(slaveWindowIdReported);
    host->engineValid = 1;
    // Reads the histories as they stand now. The peak-tracking and PDAF methods write their
    // position into posHist after the common part, so that entry is not in this frame's host
    // block.
    GetScanHistoryMetaData(host);
}

// Fills the host's position, score and per-window histories from the running scan. The engine is
// only read, so it can be called at any point of the frame.
void CAFAFE::GetScanHistoryMetaData(sCIspMetaDataSharedAF* host) const {
    if (!host)
        return;
    const uint32_t n = std::min(posHistCount, kHistoryShown);
    host->posHistCount = posHistCount;
    for (uint32_t i = 0; i < kHistoryShown; i++) {
        // Slots past n are written as 0, so nothing of a longer earlier scan stays visible in the
        // block.
        host->posHist[i] = i < n ? posHist[i] : 0;
        host->weightedScoreHist[i] = i < n ? weightedScoreHist[i] : 0;
    }
    // The score columns of matrixScore are compacted: the i-th window with a score uses column i.
    uint32_t column = 0;
    const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
    for (uint32_t k = 0; k < kStatAFWindowCount; k++) {
        // With windows 0 and 2 valid and numScoreWindows 2, window 0 reads column 0, window 1 gets
        // zeros and window 2 reads column 1; its score at position 3 is matrixScore[3 * 2 + 1].
        // The row stride must equal the one UpdateOneShotScanData wrote with, which is the same
        // clamped window count.
        const bool scored = windowValid[k] && column < windows && matrixScore;
        for (uint32_t i = 0; i < kHistoryShown; i++)
            host->windowScoreHist[k][i] = scored && i < n ? matrixScore[i * windows + column] : 0;
        // Adds 1 for a window that has a score and 0 for one that has not, so the column moves on
        // only past scored windows.
        column += scored;
    }
}

// The frame's result for the single-shot scan. It picks the lens command from the scan state and
// also advances that state from recorded to idle, so it belongs after ProcessSingleAF and once per
// frame.
void CAFAFE::GetMetaData(sAFMetaData* out, sCIspMetaDataSharedAF* host, bool adaptive,
                         bool jitter) {
    // While the direction is being probed the lens follows jitterTargetPos, because scanPos does
    // not yet describe where it goes.
    const bool probing = adaptive && jitter && oneShotState == kOneShotDirection;
    // This is the position the frame's statistics belong to, taken from the current index. The
    // command further down uses the next index, so during a scan the two differ by one step.
    if (host) {
        if (probing)
            host->measuredPos = jitterTargetPos;
        else if (curScanPositionIndex >= 0)
            host->measuredPos = scanPos[curScanPositionIndex];
        else
            host->measuredPos = kFocusNoPosition;
    }
    // Must run before the step from recorded to idle below, so that the frame that completes the
    // search is still reported with focus mode 1.
    GetMetaDataCommon(out, host);
    // Has to be read before m_lastLensPos takes the new command.
    out->prevLensPos = m_lastLensPos;
    // The first match decides the command. With scanPos 0, 20, 40 and next index 1 the lens is
    // sent to 20; next index -1, before the first step, sends it to scanPos[0]. With no scan
    // active, an override below kFocusNoOverride takes precedence over bestScanPos.
    if (oneShotState == kOneShotRequested)
        out->lensPos = bestScanPos;
    else if (probing)
        out->lensPos = jitterTargetPos;
    else if (scanActive && oneShotState == kOneShotBlurWait)
        // The last position waits for its blur result where it was measured: the next index is
        // past the end of the scan (an adaptive scan has already stepped beyond it), and moving
        // there would leave the awaited result belonging to no position the lens holds.
        out->lensPos = scanPos[std::max<int16_t>(curScanPositionIndex, 0)];
    else if (scanActive)
        out->lensPos = scanPos[nextScanPositionIndex < 0 ? 0 : nextScanPositionIndex];
    else
        out->lensPos = focusPosOverride < kFocusNoOverride ? focusPosOverride : bestScanPos;
    m_lastLensPos = out->lensPos;
    // Both flags last one result each. ProcessSingleAF turns ended into recorded on its next call,
    // and the lines below turn recorded into idle, so scanEnded comes first and searchDone one
    // call later.
    out->scanEnded = oneShotState == kOneShotEnded;
    out->searchDone = oneShotState == kOneShotRecorded;
    if (oneShotState == kOneShotRecorded)
        oneShotState = kOneShotIdle;
    // Until the first position has been measured the scan is still shown as requested, although
    // the engine is already scanning. On the frame that reports searchDone the state shown is
    // idle.
    out->oneShotStateOut =
        scanActive && nextScanPositionIndex == 0 ? kOneShotRequested : oneShotState;
}

// The frame's result while peak tracking runs. The command is the probe target while probing and
// bestScanPos in the other states.
void CAFAFE::GetPeakTrackingMetaData(sAFMetaData* out, sCIspMetaDataSharedAF* host) {
    // Before any probe has been made, index -1, the lens is still at the start position. Later it
    // is at the probe target or, outside probing, at bestScanPos.
    const uint16_t measured = prevJitterIndex == -1                       ? jitterStartPos
                              : peakTrackingState == kPeakTrackingProbing ? jitterTargetPos
                                                                          : bestScanPos;
    if (host)
        host->measuredPos = measured;
    GetMetaDataCommon(out, host);
    out->prevLensPos = m_lastLensPos;
    out->lensPos = peakTrackingState == kPeakTrackingProbing ? jitterTargetPos : bestScanPos;
    m_lastLensPos = out->lensPos;
    out->scanEnded = 0;
    // Peak tracking has no scan to end, so scanEnded is 0 above and completion shows through this
    // flag alone.
    out->searchDone = peakTrackingState == kPeakTrackingRecord;
    out->manualStateOut = manualState;
    // Goes into the first slot past the counted ones, and the bound keeps a full history from
    // being overrun. posHistCount is not changed here.
    if (peakTrackingState != kPeakTrackingIdle && posHistCount < kFocusScanIndices)
        posHist[posHistCount] = measured;
}

// The frame's result while PDAF steers. The position measured is the earlier PDAF position, the
// command is bestScanPos.
void CAFAFE::GetPDAFMetaData(sAFMetaData* out, sCIspMetaDataSharedAF* host) {
    if (host)
        host->measuredPos = pdafPrevPos;
    GetMetaDataCommon(out, host);
    out->prevLensPos = m_lastLensPos;
    out->lensPos = bestScanPos;
    m_lastLensPos = out->lensPos;
    out->scanEnded = 0;
    out->manualStateOut = manualState;
    if (pdafState < 2) {
        out->searchDone = 0;
    } else if (pdafState == 2 || pdafState == 3) {
        // The flag that reports the search as done is the one that takes pdafInControl away in the
        // common part, so both change on the same frame.
        out->searchDone = pdafResultFlag;
        if (posHistCount < kFocusScanIndices)
            posHist[posHistCount] = pdafPrevPos;
    } else if (pdafState == 4) {
        // State 4 is reported as done whatever the result flag says.
        out->searchDone = 1;
    }
}

void CAFAFE::GetManualPositionMetaData(sAFMetaData* out, sCIspMetaDataSharedAF* host) {
    // GetMetaDataCommon copies manualTagReported into the record, so the tag must be set before
    // that call to go out with this frame.
    manualTagReported = manualTag;
    if (host)
        host->measuredPos = static_cast<uint16_t>(manualPos);
    GetMetaDataCommon(out, host);
    out->prevLensPos = m_lastLensPos;
    out->lensPos = bestScanPos;
    m_lastLensPos = out->lensPos;
    out->scanEnded = 0;
    // Manual state 2 is the one that counts as arrived; other nonzero states show as active but
    // not done.
    out->searchDone = manualState == 2;
    out->manualStateOut = manualState;
}

// The blur side of the debug block: the newest blur-metric result as the engine holds it and the
// search's blur histories.
void CAFAFE::GetBlurDebugMetaData(sCIspMetaDataSharedBlurAFDebug& d) const {
    const uint32_t n = std::min(posHistCount, kHistoryShown);
    // The order of this list is the layout of blurStepState, each value followed by its
    // predecessor where it has one. Reordering it changes what a reader of the block sees without
    // any compile error.
    const double stepState[7] = {blurFourth,    prevBlurFourth,    blurThird,       prevBlurThird,
                                 blurLineSlope, blurLineIntercept, blurZeroCrossPos};
    // The host's block is only 4-byte aligned: the doubles go in by bytes.
    std::memcpy(d.blurStepState, stepState, sizeof(stepState));
    d.blurStep = blurStep;
    d.blurCurveConcave = blurCurveConcave;
    d.blurPeakPassed = blurPeakPassed;
    d.blurFirstValue[0] = blurFirst;
    d.blurFirstValue[1] = prevBlurFirst;
    d.blurFirstValue[2] = blurFirstChange;
    d.blurFirstValue[3] = maxBlurFirst;
    d.blurConstA = static_cast<double>(blurConstA);
    d.blurConstB = static_cast<double>(blurConstB);
    for (uint32_t k = 0; k < 3; k++) {
        // The engine keeps one array per series while the block has one row per sample, so the
        // indices swap places.
        d.blurSamples[k][0] = blurSampleA[k];
        d.blurSamples[k][1] = blurSampleB[k];
        d.blurSamples[k][2] = blurSampleD[k];
    }
    d.diffSlope = blurSlopeD;
    d.diffCurv = blurCurvD;
    d.prevDiffSlope = prevBlurSlopeD;
    d.prevDiffCurv = prevBlurCurvD;
    d.blurMObjectId = blurMObjectId;
    std::memcpy(d.blurMQuality, matrixDebug.blurMQuality, sizeof(d.blurMQuality));
    for (uint32_t i = 0; i < 2; i++) {
        d.blurMEarlyOutPass[i] = matrixDebug.blurMEarlyOutPass[i];
        d.blurMEarlyOutDrops[i] = matrixDebug.blurMEarlyOutDrops[i];
        d.blurMEarlyOutThreshold[i] = matrixDebug.blurMEarlyOutThreshold[i];
    }
    // With no blur output the geometry and the fields copied from it keep whatever the block held.
    if (const sBlurMOutput* out = blurMOutput) {
        for (uint32_t l = 0; l < kBlurMLevelCount; l++)
            for (uint32_t o = 0; o < kBlurMObjectCount; o++) {
                const sBlurMLevelGeometry& g = out->levels[l];
                sCIspBlurAFDebugObject& e = d.levels[l][o];
                e.roiStartX = g.roiStartX[o];
                e.roiStartY = g.roiStartY[o];
                e.roiEndX = g.roiEndX[o];
                e.roiEndY = g.roiEndY[o];
                e.roiWidth = g.roiWidth[o];
                e.roiHeight = g.roiHeight[o];
                e.subWinWidth = g.subWinWidth[o];
                e.subWinHeight = g.subWinHeight[o];
                e.tileCountX = g.tileCountX[o];
                e.tileCountY = g.tileCountY[o];
                e.TileNumX = g.TileNumX[o];
                e.TileNumY = g.TileNumY[o];
                e.subWinWidthNearestPow2 = g.subWinWidthNearestPow2[o];
                e.subWinHeightNearestPow2 = g.subWinHeightNearestPow2[o];
                std::memcpy(e.TileStartX, g.tiles[o].TileStartX, sizeof(e.TileStartX));
                std::memcpy(e.TileStartY, g.tiles[o].TileStartY, sizeof(e.TileStartY));
                e.enabled = g.enabled[o];
                e.blurTh = g.blurTh[o];
                // Negative tile numbers are raised to 0 before the cast, as -1 would turn into
                // 4294967295. 4 by 3 tiles give 12, -1 by 3 gives 0.
                e.tileCount = static_cast<uint32_t>(std::max(g.TileNumX[o], 0)) *
                              static_cast<uint32_t>(std::max(g.TileNumY[o], 0));
            }
        d.useLevel = out->useLevel;
        d.channel = out->channel;
        // The raw bits are copied, not a converted number, so a reader has to reinterpret the
        // word.
        std::memcpy(&d.blurThSlopeBits, &out->blurThSlope, sizeof(d.blurThSlopeBits));
        std::memcpy(&d.blurThOffsetBits, &out->blurThOffset, sizeof(d.blurThOffsetBits));
        d.frameNumber = out->frameNumber;
        d.lensPosition = out->lensPosition;
        d.lensMovePending = out->lensMovePending;
        d.lux = out->lux;
        d.isDEFAULT = out->isDEFAULT;
        d.isFD = out->isFD;
        d.isTTF = out->isTTF;
    }
    // The engine stores the probes one after another in an array per value; the block puts the
    // probe first. Probe 2, value 1, slot e comes from jitterBlurTileHistory[1][2 *
    // kFocusTileSlots + e].
    for (uint32_t p = 0; p < 3; p++)
        for (uint32_t v = 0; v < 2; v++)
            for (uint32_t e = 0; e < kFocusTileSlots; e++)
                d.probeBlurTile[p][v][e] = jitterBlurTileHistory[v][p * kFocusTileSlots + e];
    // The four objects are interleaved within a position's slots. Object 1, value 2, tile 3 at
    // position 5 goes to blurTileHist[6][3][5] and is read from slot 5 * kFocusTileSlots + 13 of
    // blurTileHistory[2].
    for (uint32_t o = 0; o < 4; o++)
        for (uint32_t v = 0; v < 4; v++) {
            for (uint32_t t = 0; t < 16; t++)
                for (uint32_t i = 0; i < kHistoryShown; i++)
                    d.blurTileHist[o * 4 + v][t][i] =
                        i < n ? blurTileHistory[v][i * kFocusTileSlots + t * 4 + o] : 0;
            // The per-object history has four entries a position, one for each object, and no tile
            // level.
            for (uint32_t i = 0; i < kHistoryShown; i++)
                d.blurObjectHist[o * 4 + v][i] = i < n ? blurObjectHistory[v][i * 4 + o] : 0;
        }
    d.blurUnreliable = blurUnreliable;
    d.blurWaitTimedOut = blurWaitTimedOut;
    d.blurEndWaitTimedOut = blurEndWaitTimedOut;
    d.blurPosMismatch = blurPosMismatch;
}

// The direction finding and the adaptive step as the debug block shows them. The block's two
// half-words after the probe positions and its nine words after the direction sums have no
// counterpart here and stay 0.
void CAFAFE::GetDirectionDebugMetaData(sCIspMetaDataSharedCBAFDebug& d) const {
    d.jitterLensPos = jitterLensPos;
    // The place in this list is the flag's index in the block, so a new flag must not be put in
    // between.
    const uint8_t flags[6] = {dirDecided,       startBottom,       startTop,
                              extendFromJitter, reuseJitterPoints, skipNextUpdate};
    for (uint32_t i = 0; i < 6; i++)
        d.directionFlags[i] = flags[i];
    d.jitterStep = jitterStep;
    d.jitterStepLimit = jitterStepLimit;
    d.jitterDir = jitterDir;
    for (uint32_t i = 0; i < 3; i++)
        d.jitterPositions[i] = jitterPositions[i];
    // The host's block is only 4-byte aligned: the doubles go in by bytes.
    const double* slopeSets[4] = {windowSlopeA, windowSlopeB, blurTileSlopeA, blurTileSlopeB};
    for (uint32_t set = 0; set < 4; set++)
        std::memcpy(d.directionSlopes[set], slopeSets[set], sizeof(d.directionSlopes[set]));
    // The window sums take the first slots in the order DirectionDecide uses: falling and rising
    // for set A, then the same for set B. The blur tile sums follow from slot 4.
    std::memcpy(d.directionSums, directionSums, sizeof(directionSums));
    std::memcpy(d.directionSums + 4, blurTileSums, sizeof(blurTileSums));
    d.stepScores[0] = stepScoreB;
    d.stepScores[1] = prevStepScoreB;
    d.stepScores[2] = stepScoreChange;
    d.stepScores[3] = maxStepScoreB;
    d.declineSteps = static_cast<int16_t>(declineSteps);
    d.stepReduced = stepReduced;
    d.blurConstA = blurConstA;
    d.blurConstB = blurConstB;
    d.maxDeclineSteps = maxDeclineSteps;
    d.peakConfirmed = peakConfirmed;
    for (uint32_t i = 0; i < 3; i++) {
        d.stepSampleA[i] = stepSampleA[i];
        d.stepSampleB[i] = stepSampleB[i];
        d.stepSamplePos[i] = stepSamplePos[i];
    }
    d.stepDeltaNew = stepDeltaNew;
    d.stepDeltaOld = stepDeltaOld;
    // Slopes first, then curvatures, the current pair before the previous one in each half.
    const double shape[8] = {slopeA, slopeB, prevSlopeA, prevSlopeB,
                             curvA,  curvB,  prevCurvA,  prevCurvB};
    std::memcpy(d.slopes, shape, sizeof(d.slopes));
    d.curveConcave = curveConcave;
    d.peakPassed = peakPassed;
    // Filters 2 and 3 of the bank at the three probe points, per window with a score.
    const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
    for (uint32_t f = 0; f < 2; f++) {
        // DirectionPoint fills rows 3 and 4 with a fixed stride of kStatAFWindowCount, unlike
        // matrixScore, whose stride is the number of scored windows. Here k is the column among
        // the scored windows, not the window's own number.
        const uint64_t* history = jitterMatrixHistory[3 + f];
        for (uint32_t k = 0; k < kStatAFWindowCount; k++)
            for (uint32_t p = 0; p < 3; p++)
                d.directionHistory[f][k][p] =
                    history && k < windows ? history[p * kStatAFWindowCount + k] : 0;
    }
}

// Fills the two debug blocks, either of which may be null. host is only tested and never read. The
// unnamed flags have no effect, and afTiles decides whether the tile part at the end is written.
void CAFAFE::GetNewStatsScanHistoryMetaData(const sCIspMetaDataSharedAF* host,
                                            sCIspMetaDataSharedCBAFDebug* cbaf,
                                            sCIspMetaDataSharedBlurAFDebug* blurDebug,
                                            const sAFMetaData* echo, bool newStats, bool, bool,
                                            bool afTiles, bool blurM) const {
    // The blur, filter and tile histories are read below without null tests, so a zero historySize
    // has to stop here.
    if (!host || historySize == 0)
        return;
    // Done before the test of cbaf, so the blur block is filled even when the other block is
    // absent.
    if (blurDebug && blurM)
        GetBlurDebugMetaData(*blurDebug);
    if (!cbaf)
        return;
    sCIspMetaDataSharedCBAFDebug& d = *cbaf;
    const uint32_t n = std::min(posHistCount, kHistoryShown);
    d.posHistCount = posHistCount;
    for (uint32_t i = 0; i < kHistoryShown; i++)
        d.posHist[i] = i < n ? posHist[i] : 0;
    for (uint32_t f = 0; f < kFocusFilterCount; f++) {
        d.weightedScorePerFilter[f] = weightedScorePerFilter[f];
        d.scoreAtFocusPerFilter[f] = scoreAtFocusPerFilter[f];
        d.earlyOutThreshold[f] = matrixDebug.earlyOutThreshold[f];
    }
    d.minContrast = matrixParams.minContrast;
    const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
    for (uint32_t f = 0; f < kFocusFilterCount; f++) {
        // The column restarts for each filter, because each filter has its own matrix with the
        // same compacted columns.
        uint32_t column = 0;
        for (uint32_t k = 0; k < kStatAFWindowCount; k++) {
            const bool scored = windowValid[k] && column < windows;
            for (uint32_t i = 0; i < kHistoryShown; i++)
                d.windowScoreHistPerFilter[f][k][i] =
                    scored && i < n ? matrixScorePerFilter[f][i * windows + column] : 0;
            column += scored;
        }
    }
    d.selectionKind = matrixDebug.selectionKind;
    std::memcpy(d.curveQuality, matrixDebug.curveQuality, sizeof(d.curveQuality));
    std::memcpy(d.bestCurve, matrixDebug.bestCurve, sizeof(d.bestCurve));
    std::memcpy(d.earlyOutPass, matrixDebug.earlyOutPass, sizeof(d.earlyOutPass));
    std::memcpy(d.earlyOutDrops, matrixDebug.earlyOutDrops, sizeof(d.earlyOutDrops));
    d.newStats = newStats;
    if (stats) {
        // The filter bank's band selection: the reset byte, then the band-pass and IIR indices,
        // each with its previous value in the high byte.
        const uint16_t bandPass =
            static_cast<uint16_t>(stats->afBandPassIndex | stats->afBandPassIndexPrevious << 8);
        // The shift binds tighter than the OR: index 3 with previous index 2 gives 0x0203.
        const uint16_t iir =
            static_cast<uint16_t>(stats->afIirIndex | stats->afIirIndexPrevious << 8);
        d.statsWords[0] = stats->afBandReset;
        d.statsWords[1] = 0;
        // Copied as bytes because the words go into a byte layout at offsets 2 and 4; they keep
        // the platform's byte order.
        std::memcpy(&d.statsWords[2], &bandPass, sizeof(bandPass));
        std::memcpy(&d.statsWords[4], &iir, sizeof(iir));
    }
    if (echo) {
        d.filterWord0 = echo->filterWords[0];
        for (uint32_t i = 0; i < 3; i++)
            d.filterWords123[i] = echo->filterWords[i + 1];
    }
    d.restartOnRoiChange = restartOnRoiChange;
    d.scanStartTime = scanStartTime;
    d.scanEndTime = scanEndTime;
    d.scanDuration = scanDuration;
    std::memcpy(d.matrixWindowList, matrixWindowList, sizeof(d.matrixWindowList));
    std::memcpy(d.gravityX, gravityX, sizeof(d.gravityX));
    std::memcpy(d.gravityY, gravityY, sizeof(d.gravityY));
    std::memcpy(d.gravityZ, gravityZ, sizeof(d.gravityZ));
    d.maxGravityAngle = maxGravityAngle;
    d.usedOverrideDefaultPos = usedOverrideDefaultPos;
    d.overrideDefaultPos = overrideDefaultPos;
    d.restartThreshold = matrixParams.restartThreshold;
    d.searchPositionCount = matrixParams.searchPositionCount;
    std::memcpy(d.searchPositions, matrixParams.searchPositions, sizeof(d.searchPositions));
    std::memcpy(d.searchPositionGradient, matrixParams.searchPositionGradient,
                sizeof(d.searchPositionGradient));
    // The start of a scan can rewrite this parameter, so the block shows the value in force and
    // not necessarily the one first configured.
    d.qualityPercentile = matrixParams.qualityPercentile;
    d.fastProbeFlag = matrixParams.fastProbeFlag;
    d.mediumStepFlag = matrixParams.mediumStepFlag;
    d.jitterSubState = jitterSubState;
    d.jitterOrigin = jitterOrigin;
    std::memcpy(d.jitterWeightA, jitterWeightA, sizeof(d.jitterWeightA));
    std::memcpy(d.jitterWeightB, jitterWeightB, sizeof(d.jitterWeightB));
    d.minStep = minStep;
    d.resetStep = resetStep;
    d.maxStep = maxStep;
    d.stepIncrement = stepIncrement;
    d.scanDir = scanDir;
    d.scanStep = scanStep;
    GetDirectionDebugMetaData(d);
    // The grid and tile score fields are left untouched when tiles are off.
    if (!afTiles)
        return;
    if (stats) {
        static_assert(sizeof(d.statsTail) == sizeof(stats->afRoiMapped));
        std::memcpy(d.statsTail, stats->afRoiMapped, sizeof(d.statsTail));
        // The dense grid's configuration words up to its cell tables, and the first two arrays
        // of each of its five cell tables.
        const sStatDenseAFGrid& grid = stats->denseAF;
        // The copy below starts at the head of the grid structure and must stop right before
        // topLeft. A field added or resized in front of topLeft fails to compile here until the
        // block follows.
        static_assert(offsetof(sStatDenseAFGrid, topLeft) == sizeof(d.tileConfig));
        std::memcpy(d.tileConfig, &grid, sizeof(d.tileConfig));
        const sStatAFCellTable* tables[5] = {&grid.topLeft, &grid.topRight, &grid.bottomLeft,
                                             &grid.bottomRight, &grid.cellSize};
        // Record order is the order of the table list: the four corners, then the cell size.
        for (uint32_t r = 0; r < 5; r++) {
            std::memcpy(d.tileRecords[r].first, tables[r]->x, sizeof(d.tileRecords[r].first));
            std::memcpy(d.tileRecords[r].second, tables[r]->y, sizeof(d.tileRecords[r].second));
        }
    }
    // Each set takes ten rows of the block, and the sets are interleaved in the engine's slots.
    // Set 1, filter 2, tile 3 at position 5 goes to tileScoreHist[12][3][5] and is read from slot
    // 5 * kFocusTileSlots + 13 of tileScoreHistory[2].
    for (uint32_t set = 0; set < kFocusTileSets; set++)
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            for (uint32_t t = 0; t < 16; t++)
                for (uint32_t i = 0; i < kHistoryShown; i++)
                    d.tileScoreHist[set * 10 + f][t][i] =
                        i < n ? tileScoreHistory[f][i * kFocusTileSlots + t * 4 + set] : 0;
}
