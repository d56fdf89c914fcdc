// The focus filter's multi-camera roles (the preview camera is the master, the others follow its
// focus), its panning detector, its debug lines and phase detection's copies into the host block.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/statistics.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/focus/filter/CAFTovra.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/log.h"

namespace {

// The lens service's run modes in which the slave's lens reports positions on the master's scale.
bool RangeRunMode(uint32_t mode) {
    return mode == 1 || mode == 6 || mode == 7;
}

// Channels 1 to 5 name themselves when their frame carries the role; every other frame leaves it
// with channel 0.
size_t RoleChannel(size_t channel, bool role) {
    return channel >= 1 && channel <= 5 && role ? channel : 0;
}

constexpr float kPanningThreshold = 0.5f;
constexpr int kSlaveStep = 16;  // codes between two positions of a slave scan
constexpr int kSlaveMaxSteps = 6;
constexpr int16_t kSlaveGoalTolerance = 4;  // codes: a master goal this close needs no rescan

// A master lens position on the 0-255 scale of its range, rounded as the scale's codes are.
// Positions outside the range (the callers clamp them) are held far enough out to convert.
int ToCodes(int32_t position, int32_t rangeMin, int64_t range) {
    const double codes =
        static_cast<double>(int64_t{position} - rangeMin) * 255.0 / static_cast<double>(range) +
        0.5;
    return static_cast<int>(std::clamp(codes, -65536.0, 65536.0));
}

int StepsBetween(int from, int to) {
    return std::clamp(static_cast<int>(std::ceil((to - from) / static_cast<double>(kSlaveStep))), 1,
                      kSlaveMaxSteps);
}

static_assert(0x48 + sizeof(CPDAFResult::debug) <=
              kHostSections[static_cast<size_t>(eCISPMetaDataField::PDAFDebug)].size);
static_assert(sizeof(CPDAFResult::focusMap) <=
              kHostSections[static_cast<size_t>(eCISPMetaDataField::FocusMap)].size);

}  // namespace

// The scan list round the master's position c: `below` and `above` steps of 16 codes towards the
// master's far and near positions, c held 16 codes inside the scale so that both sides exist.
size_t SlaveSearchList(int32_t focus, int32_t nearPos, int32_t farPos, int32_t rangeMin,
                       int32_t rangeMax, uint8_t* list, int16_t* overrideDefault) {
    const int64_t range = int64_t{rangeMax} - rangeMin;
    if (range <= 0)
        return 0;
    int c = ToCodes(focus, rangeMin, range);
    *overrideDefault = static_cast<int16_t>(std::clamp(c, -32768, 32767));
    const bool high = c >= 240, low = c < 16;
    c = std::clamp(c, 16, 239);
    const int above = high ? 1 : StepsBetween(c, ToCodes(nearPos, rangeMin, range));
    const int below = low ? 1 : StepsBetween(ToCodes(farPos, rangeMin, range), c);
    size_t n = 0;
    for (int p = c - kSlaveStep * below; p <= c + kSlaveStep * above; p += kSlaveStep)
        list[n++] = static_cast<uint8_t>(std::clamp(p, 0, 255));
    return n;
}

// ---- Roles --------------------------------------------------------------------------------------

void CAFTovra::FrameRoles(size_t channel, const sMetaData* meta) {
    sCAFCameraFocusState& s = focusStates[channel];
    // A frame without metadata says nothing of the roles: the camera keeps the ones it had.
    const uint8_t master = meta ? meta->isMaster : s.lastMasterFlag;
    const uint8_t primary = meta ? meta->isMetaMaster : s.lastPrimaryFlag;
    if (CLensService* lens = CLensService::instance)
        s.apsRunMode = static_cast<uint32_t>(lens->GetApsRunMode(channel + channelBaseNumber));
    if (s.firstFrame) {
        s.lastMasterFlag = master;
        s.lastPrimaryFlag = primary;
    }
    masterCh = RoleChannel(channel, master);
    primaryCh = RoleChannel(channel, primary);
    // A camera that takes or gives up the preview ends the run it had in its old role.
    if (multiCamFocus && (master != s.lastMasterFlag || primary != s.lastPrimaryFlag)) {
        if (!focusNowHintFW) {
            slaveScanPending = slaveScanActive = 0;
            s.slaveWindowId = -1;
            s.afEngine->SetSlaveWindowID(-1);
            s.afEngine->AbortFocus();
        } else {
            s.hint.hintRoleChanged = 1;
        }
    }
    s.lastMasterFlag = master;
    s.lastPrimaryFlag = primary;
}

void CAFTovra::DetectPanning(size_t channel, const sMetaData* meta) {
    sCAFCameraFocusState& s = focusStates[channel];
    CMotionService* motion = CMotionService::instance;
    CLensService* lens = CLensService::instance;
    _sVector3d gravity{};
    _sQuaternion orientation{};
    float lensPosition = 0;
    if (meta == nullptr || motion == nullptr || lens == nullptr ||
        motion->GetGravityByTs(0, &gravity, false) != 0 ||
        motion->GetQuaternionByTs(0, &orientation, false) != 0 ||
        lens->GetLenPosition(&lensPosition, meta->channel, meta->af.lensPosWord, 0.0f) != 0) {
        s.panning = 0;
        return;
    }
    s.panning = GVSDetectPanningSimple(&s.panningHistory, s.lastQuaternion, orientation,
                                       lensPosition, kPanningThreshold)
                    ? 1
                    : 0;
    s.panningHistory.writeIndex = (s.panningHistory.writeIndex + 1) % kPanningFrames;
    s.lastQuaternion = orientation;
}

void CAFTovra::ResetPanning(sCAFCameraFocusState& s) {
    s.panning = 0;
    s.panningHistory = {};
    s.lastQuaternion = kIdentityQuaternion;
    if (CMotionService* motion = CMotionService::instance) {
        _sQuaternion q{};
        if (motion->GetQuaternionByTs(0, &q, false) == 0)
            s.lastQuaternion = q;
    }
}

void CAFTovra::LensDebugLine(size_t channel, const sMetaData* meta) const {
    CLensService* lens = CLensService::instance;
    const size_t camera = meta->channel;
    uint64_t before = 0, after = 0;
    bool extrapolate = true;
    _sLenPositionZ z{};
    // The frame's time code and its read-out offset, as the frame gives them.
    const uint64_t t = meta->timestamp + meta->readoutTimeUs;
    const bool valid = lens &&
                       lens->GetLenZIndexByTs(t, &before, &after, &extrapolate, camera) == 0 &&
                       lens->GetLenZByIndex(before, &z, camera) == 0;
    // The record's own position, as the frames' lens sample takes it.
    const int position = valid ? static_cast<int>(z.start) : 0;
    CLogger::Print("AFDBG CH[%zu]: FC=[%d] INITPOS=[%d] GO2POS=[%d] LCPOS=[%d] (VLD=%d)\n", channel,
                   static_cast<int>(meta->frameNumber), static_cast<int>(meta->af.initialPosition),
                   meta->af.lensPos, position, valid ? 1 : 0);
}

// ---- The slave's scan ---------------------------------------------------------------------------

void CAFTovra::StartSlaveScan(size_t, const sMetaData* meta, sCAFCameraFocusState& s) {
    CAFAFEFennel& engine = *s.afEngine;
    engine.SetSlaveWindowID(s.slaveWindowId);
    if (slaveRangeFromMaster && RangeRunMode(s.apsRunMode) && meta) {
        uint8_t list[2 * kSlaveMaxSteps + 1];
        int16_t overrideDefault = 0;
        // A master without a range gives no scale to place the list on: the slave scans its own.
        const size_t n = SlaveSearchList(s.slaveFocusPosition, s.slaveNearPosition,
                                         s.slaveFarPosition, meta->af.masterRangeMin,
                                         meta->af.masterRangeMax, list, &overrideDefault);
        if (n != 0) {
            engine.MatrixModeOverrideDefaultPosition(overrideDefault);
            engine.GetSearchPosition(s.savedSearchPositions, &s.savedSearchCount);
            s.searchListSaved = engine.SetSearchPosition(list, static_cast<uint16_t>(n)) ? 1 : 0;
        }
    }
    slaveScanPending = 0;
    slaveScanActive = 1;
    s.focusNowSatisfied = 1;
    s.hintStartedScan = 1;
    engine.SingleAF(false, newCBAFStats, newCBAFSearch, newJitter);
}

void CAFTovra::SlavePath(size_t channel, const sMetaData* meta, sCIspMetaDataSharedAF* host,
                         sAFMetaData* out, bool ready) {
    sCAFCameraFocusState& s = focusStates[channel];
    CAFAFEFennel& engine = *s.afEngine;
    const bool rangeRule = slaveRangeFromMaster && RangeRunMode(s.apsRunMode);
    if (rangeRule && meta) {
        const sAFMetaData& m = meta->af;
        const int32_t lo = std::min(m.masterRangeMin, m.masterRangeMax);
        const int32_t hi = std::max(m.masterRangeMin, m.masterRangeMax);
        s.slaveObjectDistance = m.masterObjectDistance;
        s.slaveFocusPosition = std::clamp(m.masterFocusPosition, lo, hi);
        s.slaveNearPosition = std::clamp(m.masterNearPosition, lo, hi);
        s.slaveFarPosition = std::clamp(m.masterFarPosition, lo, hi);
    }
    s.singleAFRoiType = static_cast<int32_t>(engine.GetSingleAFRoiType());

    if (slaveScanPending && ++slaveDelayFrames >= 2) {
        StartSlaveScan(channel, meta, s);
        engine.GetMetaData(out, host, newCBAFSearch, newJitter);
        Report(s, host, out, true);
        return;
    }
    const bool scanning = engine.IsOneShotFocusInProcess();
    if ((slaveScanActive && scanning && ready) || updateSuspended) {
        engine.ProcessSingleAF(newCBAFStats, kaleidoEnable, newCBAFSearch, newJitter, afTiles,
                               blurMStats, digitalFlashActive, digitalFlashCh != 0, meta,
                               s.trackDirectionNow);
        engine.GetMetaData(out, host, newCBAFSearch, newJitter);
        Step(s, host, out);
        if (engine.IsOneShotFocusInProcess())
            return;
        masterWaitsSlave = 0;
        // A suspended update steps without a scan; only a scan that was going ends here.
        if (!scanning)
            return;
        if ((s.runKind == 1 && s.hintStartedScan) || (s.cafRequested && s.bInFlash)) {
            s.cafEnabled = 1;
            engine.EnableContinuousFocus(true);
        }
        s.hintStartedScan = 0;
        slaveScanActive = 0;
        s.slaveWindowId = -1;
        engine.ResetSlaveWindowID();
        if (s.searchListSaved) {
            engine.SetSearchPosition(s.savedSearchPositions, s.savedSearchCount);
            s.searchListSaved = 0;
            out->matrixOverrideIgnored = engine.MatrixModeUsedOverrideDefaultPosition() ? 0 : 1;
        }
        return;
    }
    engine.GetMetaData(out, host, newCBAFSearch, newJitter);
    Report(s, host, out, engine.IsOneShotFocusInProcess());
}

void CAFTovra::MasterSlaveKick(size_t, const sMetaData* meta) {
    if (meta == nullptr || !meta->isMaster || !multiCamFocus ||
        (!slaveAfterMaster && !slaveRangeFromMaster))
        return;
    ForOtherContrastChannels(masterCh, [](sCAFCameraFocusState& o) { o.slaveWindowId = -1; });
    if (multiCamBehavior != 0)
        return;
    slaveDelayFrames = 0;
    slaveScanPending = 1;
    if (sCAFCameraFocusState* p = Partner(masterCh); p && p->afEngine)
        p->afEngine->ResetPdafState(PDAF::kStatusNotAvailable);
}

void CAFTovra::PhaseDetectionHandOff(size_t channel, const sMetaData* meta,
                                     const sAFMetaData* out) {
    sCAFCameraFocusState& s = focusStates[channel];
    if (!s.pdafDoneRaised && !(masterWaitsSlave && out->searchDone))
        return;
    s.pdafDoneRaised = 0;
    if (meta == nullptr || !meta->isMaster || !multiCamFocus)
        return;
    const CPDAFResult& r = s.pdafResult;
    ForOtherContrastChannels(channel,
                             [&](sCAFCameraFocusState& o) { o.slaveWindowId = r.roiIndex; });
    sCAFCameraFocusState* p = Partner(channel);
    if (multiCamBehavior == 0 && p && p != &s && p->pdafResult.status == PDAF::kStatusNoData) {
        const auto goal = static_cast<int16_t>(r.focusPosGoal);
        if (s.slavePositionRef == -1 || std::abs(s.slavePositionRef - goal) > kSlaveGoalTolerance) {
            slaveScanPending = 1;
            s.slavePositionRef = goal;
        } else {
            p->focusNowSatisfied = 1;
        }
        if (p->afEngine)
            p->afEngine->ResetPdafState(PDAF::kStatusNotAvailable);
        slaveDelayFrames = 0;
    }
    masterWaitsSlave = 0;
}

// ---- Debug lines --------------------------------------------------------------------------------

void CAFTovra::DebugLines(size_t channel, const sMetaData* meta, const sCAFCameraFocusState& s,
                          const _FE_3A_Stats_Fennel* stats) const {
    if (s.historyBufferCount == 0 || meta == nullptr)
        return;
    const int frame = static_cast<int>(meta->frameNumber);
    if (afDebug) {
        const uint64_t gain =
            (uint64_t{meta->ae.analogGain} * meta->ae.sensorDigitalGain * meta->ae.digitalGain) >>
            16;
        // The frame carries no exposure ratio: its own exposure, 1.
        CLogger::Print("AFDBG CH[%zu]: FC=[%d] LUX=[%d] TOTGAIN=[%.3f] PDAFNL=[%d]\n", channel,
                       frame, static_cast<int>(meta->ae.luxEstimate),
                       static_cast<double>(gain) / 256.0, s.pdafResult.marginalTracking);
        CLogger::Print(
            "AFDBG CH[%zu]: NST=[%d] KL=[%d] NSE=[%d] NJE=[%d] NPT=[%d] NTE=[%d] AFT=[%d] BE=[%d] "
            "BMRTE=[%d] DFBE=[%d] UMPFD=[%.2f] F0IDX=[%d]\n",
            channel, newCBAFStats, kaleidoEnable, newCBAFSearch, newJitter, newPeakTracking,
            newHintTuning, afTiles, blurMStats, blurMRealTime, digitalFlashActive,
            static_cast<double>(meta->af.afSensitivity),
            stats ? static_cast<int>(stats->afBandPassIndex) : 0);
    }
    if (afDebug || focusAndSuspend || s.bInFlash) {
        const sAFMetaData& echo = meta->af;
        CLogger::Print(
            "AFDBG CH[%zu]: pAFMetaData->status=[%d] pAFMetaData->request=[%d] (status & "
            "request)=[%d] pAFMetaData->focusMovingOld=[%d]\n",
            channel, echo.status, echo.request, (echo.status & echo.request) == 0 ? 1 : 0,
            echo.focusMovingOld);
        const CAFAFEFennel& engine = *s.afEngine;
        CLogger::Print(
            "AFDBG CH[%zu]: OneShotInProcess=[%d] PeakTrackInProcess=[%d] "
            "PDAFInProcess=[%d]\n",
            channel, engine.IsOneShotFocusInProcess() ? 1 : 0,
            engine.IsPeakTrackingFocusInProcess() ? 1 : 0, engine.IsPDAFInProcess() ? 1 : 0);
        CLogger::Print(
            "AFDBG CH[%zu]: pAFMetaData->counter=%d pFocusState->counter=%d "
            "(counter==counter)=%d\n",
            channel, echo.counter, s.counter, echo.counter == s.counter ? 1 : 0);
    }
}

void CAFTovra::OutcomeDebugLines(size_t channel, const sMetaData* meta,
                                 const sAFMetaData* out) const {
    const sCAFCameraFocusState& s = focusStates[channel];
    if (s.historyBufferCount == 0 || meta == nullptr ||
        !(afDebug || focusAndSuspend || s.bInFlash || out->bAFDonePreflash))
        return;
    CLogger::Print("AFDBG CH[%zu]: GO2POS=[%03d] NEWGO2POS=[%03d] MTHD=[%d]\n", channel,
                   meta->af.lensPos, out->lensPos, static_cast<int>(meta->af.focusModeOut));
    CLogger::Print(
        "AFDBG CH[%zu]: bMultiCamFlash=[%d] bAFDonePreflash=[%d] focusAndSuspend=[%d] "
        "bktWait4Slave=[%d] focusSuspended=[%d]\n",
        channel, bMultiCamFlash, out->bAFDonePreflash, focusAndSuspend, bktWait4Slave,
        focusSuspended);
}

// ---- Host copies --------------------------------------------------------------------------------

void CAFTovra::PhaseDetectionHostCopies(const sCAFCameraFocusState& s,
                                        std::span<uint8_t> block) const {
    constexpr size_t kDebugAt = 0x48;
    const CPDAFResult& r = s.pdafResult;
    uint16_t entries;
    std::memcpy(&entries, r.debug, sizeof entries);
    std::span<uint8_t> debug = HostSectionBytesGet(block, eCISPMetaDataField::PDAFDebug);
    if (!debug.empty() && entries != 0)
        std::memcpy(debug.data() + kDebugAt, r.debug, sizeof r.debug);
    std::span<uint8_t> map = HostSectionBytesGet(block, eCISPMetaDataField::FocusMap);
    if (!map.empty()) {
        std::memcpy(map.data(), r.focusMap, sizeof r.focusMap);
        // A map without data keeps none of its geometry.
        constexpr size_t kGeometryFrom = 4, kGeometryTo = 48;
        if (r.focusMap[0] == 0)
            std::memset(map.data() + kGeometryFrom, 0, kGeometryTo - kGeometryFrom);
    }
}
