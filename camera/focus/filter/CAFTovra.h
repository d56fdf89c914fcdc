#pragma once

// The focus filter: one task serves the focus of every camera channel of a use case. Per channel
// it gathers a frame's statistics ("Stat2AF", "Algo2AF") with the latest phase-detection and
// blur-metric results, steps the channel's contrast focus engine when the lens has carried out
// the previous request, and sends the channel's sAFMetaData to the capture filter ("AF2IC") and
// the lens controller ("AF2LC").
//
// The lens handshake: the engine steps only on a frame whose echoed focus record (sMetaData::af)
// carries the channel's `counter` with nothing pending (`request & status` 0, `focusMovingOld`
// 0), so one lens request is never stepped on twice.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/blur_metric.h"
#include "camera/abi/geometry.h"
#include "camera/focus/filter/CAFAFEFennel.h"
#include "camera/focus/filter/CAFBase.h"
#include "camera/focus/filter/CAFFocusHint.h"
#include "camera/lens/vis/stabilisation_geometry.h"
#include "camera/records/CPDAFResult.h"
#include "camera/records/sAFMetaData.h"

struct _FE_3A_Stats_Fennel;
struct sMetaData;
struct sCIspMetaDataSharedAF;
struct sCIspMetaDataSharedCBAFDebug;

// A slave camera's scan list round its master's lens position `focus`, on the 0-255 scale of the
// master's range (positions in the master's units): steps of 16 codes, one to six each side as far
// as the master's near and far positions reach. The count (at most 13), 0 for an empty range;
// `overrideDefault` takes the master's position in codes before it is held inside the scale.
size_t SlaveSearchList(int32_t focus, int32_t nearPos, int32_t farPos, int32_t rangeMin,
                       int32_t rangeMax, uint8_t* list, int16_t* overrideDefault);

// The master's region, in thousandths of its picture, as the same region of a camera whose view
// is `scale` times as wide. False, and `out` untouched, for a scale that names no such view (not
// a finite number of at least a thousandth).
bool MasterRegionInView(const sCIspRect& region, float scale, sCIspRect* out);

// One frame of one channel, as the input gathering hands it over.
struct sAFFrameInputs {
    const _FE_3A_Stats_Fennel* stats = nullptr;  // Input 0, buffer 0.
    const sMetaData* meta = nullptr;             // Input 0, buffer 1.
    uint8_t* hostMeta = nullptr;                 // Input 0, buffer 2: the host block.
    size_t hostMetaBytes = 0;
    const _FE_3A_Stats_Fennel* stats2 = nullptr;  // Input 1.
    const CPDAFResult* pdaf = nullptr;            // Input 2, when one arrived.
    const sBlurMOutput* blurM = nullptr;          // Input 3, when one arrived.
};

class CAFTovra : public CAFBase {
public:
    static constexpr size_t kMaxChannels = 6;
    static constexpr size_t kInputsPerChannel = 4;
    static constexpr size_t kOutputsPerChannel = 2;
    static constexpr size_t kMaxBuffersPerInput = 14;
    enum eInput : size_t { kInputStats = 0, kInputAlgo = 1, kInputPdaf = 2, kInputBlurM = 3 };

    // Per channel: the engine and the filter's state around it.
    struct sCAFCameraFocusState {
        CAFAFEFennel* afEngine = nullptr;
        uint64_t channel = 0;
        uint8_t bInFlash = 0;
        // The flash requests the last frame with metadata carried (bit 0 the flash's scan, bit 1
        // the flash): the capture holds a request over frames, and it is acted on as it comes.
        uint8_t flashRequestsSeen = 0;
        uint16_t counter = 0;
        // The last step's request, until the lens controller acknowledges it: the position asked
        // for, which the acknowledgement gives back unless the move never reached the lens.
        uint8_t awaitingMove = 0;
        uint16_t askedLensPos = 0;
        uint32_t trackDirection = 0;
        uint32_t trackParam = 3;
        uint32_t trackDirectionNow = 0;
        uint32_t trackParamNow = 1;
        uint8_t cafRequested = 0;
        uint8_t cafEnabled = 0;
        uint8_t pdafRequested = 1;
        uint8_t pdafEnabled = 0;
        CPDAFResult pdafResult{};
        uint8_t manualMoveActive = 0;
        uint8_t bracketFocusDone = 0;
        uint8_t panning = 0;
        uint32_t focusNowIdDone = 0xDEADBEEF;
        uint32_t focusNowId = 0xDEADBEEF;
        uint8_t focusStarted = 0;
        uint8_t started = 0;
        uint8_t firstFrame = 1;
        int32_t singleAFRoiType = -1;
        uint32_t historyBufferCount = 0;
        sBlurMOutput blurMResult{};
        // A one-shot request with phase detection asks the run triggers for the scan, and may
        // leave continuous focus on.
        uint8_t oneShotViaRefocus = 0;
        uint8_t oneShotKeepsCaf = 0;
        int16_t pdafStepParam = 0;
        int16_t pdafAbortDistance = 0;
        // The slave camera's focus as the multi-camera path reports it: position in millimetres
        // and object distance in centimetres, both in 1/256. A slave scan takes them, and the
        // near and far positions, from its master's lens.
        uint8_t slaveRangeValid = 0;
        int32_t slaveFocusPosition = 0;
        int32_t slaveObjectDistance = 0;
        int32_t slaveNearPosition = 0;
        int32_t slaveFarPosition = 0;
        // A master's phase-detection goal that its slave last scanned for (-1 none).
        int16_t slavePositionRef = -1;
        // The window the master's focus settled in, for the slave's engine (-1 none).
        int32_t slaveWindowId = -1;
        // The engine's search list while a slave scan runs on a list round the master's lens.
        uint8_t savedSearchPositions[256] = {};
        uint16_t savedSearchCount = 0;
        uint8_t searchListSaved = 0;
        // The lens service's run mode of the channel's camera, read every frame.
        uint32_t apsRunMode = 0;
        // The panning detector: the last orientation and the image shifts of the last frames.
        _sQuaternion lastQuaternion{1, 0, 0, 0};
        _sPanningRingBuffer panningHistory{};
        struct sHeld {
            size_t count = 0;
            CBuffer* buffers[kMaxBuffersPerInput] = {};
        } inputs[kInputsPerChannel];
        uint16_t requiredInputs = 0;
        uint16_t inputReady[kInputsPerChannel] = {};

        // Runs the filter starts itself.
        uint8_t refocusRequest = 0;
        uint32_t runKind = 0;
        uint8_t cafVariant = 0;
        uint8_t hintStartedScan = 0;
        uint8_t focusNowPending = 0;
        uint8_t focusNowRunStarted = 0;
        uint8_t focusNowSatisfied = 0;
        uint64_t focusNowTime = 0;
        sFocusNowParams focusNowParams{};
        uint8_t pdafMuteHint = 0;
        PDAF::Status prevPdafStatus = PDAF::kStatusNotAvailable;
        uint8_t prevMuteFocusHint = 0;
        uint8_t prevMarginalTracking = 0;
        uint8_t pdafDoneRaised = 0;  // a new result raised its focus-stable flag
        uint8_t bAFDonePreflashCh = 0;
        uint8_t lastMasterFlag = 1;
        uint8_t lastPrimaryFlag = 1;
        sCIspRect focusRoiPdaf{};
        sCAFFocusHint hint{};

        // Focus regions, in reference coordinates, and the windows in per mille.
        sCIspRect focusRoi{};
        sCIspRect focusRoiSelected{};
        sCIspRect focusRoiSingle{};
        sCIspRect focusRoiPrev{};
        uint16_t layoutFifteen = 0, layoutFace = 0, layoutSixteen = 0;
        int16_t afWindowsPermille[kStatAFWindowCount][4] = {};
        int16_t pyrWindowX[kStatAFWindowCount] = {}, pyrWindowY[kStatAFWindowCount] = {};
        int16_t pyrWindowW[kStatAFWindowCount] = {}, pyrWindowH[kStatAFWindowCount] = {};
    };

    CAFTovra(const char* name, CObject* parent, int priority, size_t channelBase,
             size_t channelCount);
    ~CAFTovra() override;
    CAFTovra(const CAFTovra&) = delete;
    CAFTovra& operator=(const CAFTovra&) = delete;
    void Info() const override;

    // One frame of a channel (channel within the filter): the output record is filled and the
    // engine stepped as the lens handshake allows. In the filter's task.
    void CAFProcess(size_t channel, const sAFFrameInputs& in, sAFMetaData* out);

    // The commands' effects on a channel (within the filter), in the filter's task. False for a
    // channel outside the filter.
    bool CmdOneShot(size_t channel);
    // Command 0: the channel's state and the filter-wide switches back to their reset values;
    // the channel counts as stopped until its next start.
    bool ChannelResetState(size_t channel);
    bool CmdManualPositionSet(size_t channel, uint32_t param, uint16_t position);
    bool CmdPeakTrackingStart(size_t channel, uint32_t direction, uint32_t param);
    bool CmdContinuousFocusEnable(size_t channel, bool enable, uint8_t variant = 0);
    void CmdUpdateSuspend(bool on) { updateSuspended = on ? 1 : 0; }
    bool CmdFocusHint(size_t channel);
    bool CmdFocusNow(size_t channel, const sFocusNowParams& params);
    // Pre-flash focus advice (1: the flash needs a scan), kept as the channel's and its
    // partner's `preFlashHint`.
    bool CmdFocusNowHintPreFlashFWGet(size_t channel, uint8_t multiCamFlash, uint8_t* advice);
    // Bracket focus-and-suspend: the command's caller is held until the focus of the bracket's
    // channels settles, a channel stops or the host ends the wait (property 1810).
    void CmdFocusAndSuspendForBracket(bool waitForSlave);
    void CmdFocusAndSuspendForBracketParams(uint32_t settleUs) { bracketSettleUs = settleUs; }
    uint8_t FocusAndSuspendActive() const { return focusAndSuspend; }
    uint8_t FocusSuspended() const { return focusSuspended; }
    // The new-statistics switch sets the five new-statistics switches; the tile and blur-metric
    // statistics follow it only on the platforms whose statistics carry them.
    void CmdNewCBAFStatsParamsSet(uint8_t enable, uint32_t platform);
    uint8_t NewCBAFStats() const { return newCBAFStats; }
    // Refused when the engine could not have the histories; the channel then keeps none.
    bool CmdAllocateAFHistoryBuffers(size_t channel, uint32_t count);
    // The property table: false for a channel outside the filter; `known` says whether the id
    // answers a read.
    bool CmdPropertyWrite(size_t channel, uint32_t id, uint32_t value);
    bool CmdPropertyRead(size_t channel, uint32_t id, uint32_t* value, bool* known);

    // The focus hint and the set-up of the scans it and the run triggers start.
    void ChannelInitFocusHintParams(sCAFCameraFocusState& s);
    void ResetFocusHintParams(sCAFCameraFocusState& s);
    void UpdateFocusHintTuningV1(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s);
    void UpdateFocusHintTuningV3(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s);
    void SetAcceptableFocusBands(sCAFCameraFocusState& s);
    void SetAcceptableFocusBandsV3(sCAFCameraFocusState& s);
    void getDefaultFocusScanRange(sCAFCameraFocusState& s, bool newStats);
    void computeAFSearchPositions(sCAFCameraFocusState& s);
    void computeNewStatsAFSearchPositions(size_t channel, const sMetaData* meta,
                                          sCAFCameraFocusState& s,
                                          const _FE_3A_Stats_Fennel* stats);
    void setupSearchPositions(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                              const _FE_3A_Stats_Fennel* stats, bool newStats);
    void GetFocusHint(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                      const _FE_3A_Stats_Fennel* stats, bool newStats);
    void GetFocusHintV2(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                        const _FE_3A_Stats_Fennel* stats, bool newStats);
    void GetFocusHintV3(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                        const _FE_3A_Stats_Fennel* stats, bool newStats);
    void UpdateFocusHintHostMetaData(sCIspMetaDataSharedAF* host,
                                     sCIspMetaDataSharedCBAFDebug* cbafDebug, uint8_t* blurAFDebug,
                                     const sCAFCameraFocusState& s) const;

    // The focus region of the frame, the window layout and the windows on the pyramid; the
    // regions shown on the debug overlay (1 when they were posted).
    void ComputeFocusRoi(const _FE_3A_Stats_Fennel* stats, const sMetaData* meta,
                         sCAFCameraFocusState& s);
    void UpdatePyrAFWin(const _FE_3A_Stats_Fennel* stats, const sMetaData* meta,
                        sCAFCameraFocusState& s);
    int RecordFocusRoi(size_t channel, uint32_t frame, const sCIspRectNormalized regions[3]) const;
    // The frame's focus kind and regions in per mille, in the output and the host block: the
    // phase-detection result's while it has a subject, else the channel's own.
    void ReportFocusRegions(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                            sAFMetaData* out, sCIspMetaDataSharedAF* host) const;

    // The board's platform identifier, from the environment at construction.
    uint32_t platformId = 0;
    // The focus-step tuning of the new statistics, by statistics configuration index.
    sFocusStepTuning focusStepTuning[8];

    // Channel start outside the task: the per-run fields, then the framework's start.
    int ChannelStart(size_t channel);

    sCAFCameraFocusState* State(size_t channel) {
        return channel < cafChannelTot ? &focusStates[channel] : nullptr;
    }
    CAFAFEFennel* Engine(size_t channel) {
        return channel < cafChannelTot ? focusStates[channel].afEngine : nullptr;
    }
    size_t ActiveChannels() const { return totActiveCh; }

protected:
    void ChannelStarted(size_t channel) override;
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    int RunCommand(uint32_t id, uint8_t* payload, size_t bytes) override;

private:
    static bool LensReady(const sCAFCameraFocusState& s, const sMetaData* meta);
    static bool MoveFailed(sCAFCameraFocusState& s, const sMetaData* meta);
    void Step(sCAFCameraFocusState& s, sCIspMetaDataSharedAF* host, sAFMetaData* out);
    void Report(sCAFCameraFocusState& s, sCIspMetaDataSharedAF* host, sAFMetaData* out,
                bool inProcess);
    // The digital-flash rule of the frame, into the filter and the output.
    void DigitalFlashRule(const sCAFCameraFocusState& s, const sMetaData* meta, sAFMetaData* out);
    void HostFocusBlock(sCAFCameraFocusState& s, const sAFFrameInputs& in,
                        sCIspMetaDataSharedAF* host);
    void ReleaseInput(sCAFCameraFocusState& s, size_t input);
    void RunTriggers(size_t channel, const sAFFrameInputs& in, sAFMetaData* out);
    void PreFlashCompletion(size_t channel, const sMetaData* meta, sAFMetaData* out);
    void FocusHintCore(int version, size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                       const _FE_3A_Stats_Fennel* stats, bool newStats);
    void PrepareHintScan(int version, size_t channel, const sMetaData* meta,
                         sCAFCameraFocusState& s, const _FE_3A_Stats_Fennel* stats, bool newStats);
    void SetUpScan(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                   const _FE_3A_Stats_Fennel* stats, bool narrow);
    void FocusNowCompletion(sCAFCameraFocusState& s);
    // The frame's camera roles: a change of them under multi-camera focus ends the focus run.
    void FrameRoles(size_t channel, const sMetaData* meta);
    // Whether the camera pans, from the motion service's orientation and the lens service's
    // lens position.
    void DetectPanning(size_t channel, const sMetaData* meta);
    // No panning, and the motion service's orientation (else none) as the last one.
    static void ResetPanning(sCAFCameraFocusState& s);
    // The lens position the lens service recorded for the frame's time.
    void LensDebugLine(size_t channel, const sMetaData* meta) const;
    // A slave camera's focus: its scan round the master's lens, started two frames after the
    // master's kick.
    void SlavePath(size_t channel, const sMetaData* meta, sCIspMetaDataSharedAF* host,
                   sAFMetaData* out, bool ready);
    void StartSlaveScan(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s);
    // A master whose run has ended asks its slave for a scan.
    void MasterSlaveKick(size_t channel, const sMetaData* meta);
    // A master whose phase-detection move has completed hands its window and goal to the slave.
    void PhaseDetectionHandOff(size_t channel, const sMetaData* meta, const sAFMetaData* out);
    // Every other started channel that phase detection does not steer, with more than one active.
    template <typename F>
    void ForOtherContrastChannels(size_t channel, F f) {
        if (totActiveCh <= 1)
            return;
        for (size_t i = 0; i < cafChannelTot; i++)
            if (i != channel && focusStates[i].started && !focusStates[i].pdafEnabled)
                f(focusStates[i]);
    }
    // A run the master starts on its phase-detection subject: that region, mapped into each
    // other contrast camera's view, becomes the camera's own subject.
    void MapMasterRegion(size_t channel, const sMetaData* meta, const sCIspRect& region);
    // Phase detection's rectangle (signed thousandths) as the statistics' floating window takes
    // it: a side below 0 is held at 0.
    static sCIspRect HeldRegion(const int32_t (&rect)[4]) {
        auto held = [](int32_t v) { return static_cast<uint32_t>(v > 0 ? v : 0); };
        return {held(rect[0]), held(rect[1]), held(rect[2]), held(rect[3])};
    }
    void DebugLines(size_t channel, const sMetaData* meta, const sCAFCameraFocusState& s,
                    const _FE_3A_Stats_Fennel* stats) const;
    void OutcomeDebugLines(size_t channel, const sMetaData* meta, const sAFMetaData* out) const;
    // Phase detection's debug record and focus map into their host blocks.
    void PhaseDetectionHostCopies(const sCAFCameraFocusState& s, std::span<uint8_t> block) const;
    void BracketFocusAndSuspend(size_t channel, const sMetaData* meta);
    void ReleaseBracketCaller(int status);
    sCAFCameraFocusState* Partner(size_t channel) { return State(channel == 0 ? 1 : 0); }
    void FrameComplete(size_t channel);

    size_t channelBaseNumber;
    size_t cafChannelTot;
    sCAFCameraFocusState* focusStates = nullptr;
    uint8_t newCBAFStats = 0;
    uint8_t newCBAFSearch = 0;
    uint8_t newPeakTracking = 0;
    uint8_t newJitter = 0;
    uint8_t afTiles = 0;
    uint8_t blurMStats = 0;
    uint8_t kaleidoEnable = 0;
    uint8_t digitalFlashActive = 0;
    uint8_t digitalFlashCh = 0;  // the digital flash started outside a one-shot scan
    uint8_t newHintTuning = 0;
    uint8_t focusNowHintFW = 0;
    uint32_t focusRangeRestrictionMode = 0;
    uint8_t prop1865 = 0;
    uint8_t multiCamFocus = 0;
    uint32_t multiCamBehavior = 1;
    uint8_t multiCamIndependent = 0;
    uint8_t slaveAfterMaster = 1;
    uint8_t slaveRangeFromMaster = 1;
    // The slave camera's scan: asked for by its master (it starts on the second frame after), and
    // running; the master's flash waits for it.
    uint8_t slaveScanPending = 0;
    uint8_t slaveScanActive = 0;
    uint8_t masterWaitsSlave = 0;
    uint32_t slaveDelayFrames = 0;
    uint8_t holdActive = 0;
    uint8_t masterFocusWord[2] = {};
    uint8_t blurMRealTime = 0;
    uint8_t focusRoiDisplay = 0;
    uint32_t reportMultiCamBusy = 1;  // The busy channel says so in its own record.
    uint8_t bMultiCamFlash = 0;       // A pre-flash waits for channels 0 and 1 alike.
    uint8_t holdRequest = 0;
    uint8_t digitalFlashRule = 0;
    uint32_t afDebug = 0;
    // Bracket focus-and-suspend (all channels).
    uint8_t focusAndSuspend = 0;
    uint8_t focusSuspended = 0;
    uint8_t bktWait4Slave = 0;
    uint64_t bracketStartTime = 0;
    uint64_t suspendStartTime = 0;
    uint32_t suspendTimeoutUs = 10000000;
    uint32_t bracketSettleUs = 500000;
    uint32_t bracketTimeoutUs = 3900000;
    sHeldCmd bracketCaller;
    size_t primaryCh = 0;  // The primary camera's channel, from its latest frame.
    size_t masterCh = 0;   // The preview camera's channel, from its latest frame.
    uint32_t totActiveCh = 0;
    uint32_t messageSequence = 0;
};
