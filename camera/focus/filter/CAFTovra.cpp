/*
 * Runs autofocus for a set of camera channels inside a media filter. Buffers are held per channel
 * and input until the required statistics are in; FrameComplete then turns them into typed views,
 * has CAFProcess fill one focus record and delivers it to the connected outputs. CAFProcess
 * updates the channel's state, runs the triggers and steps that channel's engine along one of
 * several paths. Host commands enter through RunCommand and often just set flags that the next
 * frame reads. Pacing rests on a per-channel counter: Step raises it, and LensReady waits until a
 * frame's metadata echoes it.
 */
#include "camera/focus/filter/CAFTovra.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/statistics.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/records/sMetaData.h"
#include "camera/records/statistics_areas.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

constexpr size_t kTaskStackBytes = 3328;

// Gives null for a missing buffer as well as for one without planes, so the result for an absent
// list entry can be passed on without a test. PayloadBytes gives 0 in the same cases, which makes
// the size checks in FrameComplete fail before the pointer is read through.
void* Payload(CBuffer* buffer) {
    return buffer && buffer->PlaneCount() > 0 ? buffer->PlaneAddress(0) : nullptr;
}

size_t PayloadBytes(CBuffer* buffer) {
    return buffer && buffer->PlaneCount() > 0 ? buffer->PlaneSize(0) : 0;
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

CAFTovra::CAFTovra(const char* name, CObject* parent, int priority, size_t channelBase,
                   size_t channelCount)
    : CAFBase(name, parent, priority, std::min(channelCount, kMaxChannels)),
      channelBaseNumber(channelBase),
      cafChannelTot(std::min(channelCount, kMaxChannels)) {
    // The array is sized by the clamped count, not by the caller's. When the allocation fails the
    // count drops to 0, so later bounds checks against cafChannelTot refuse each channel and the
    // destructor's loop has nothing to visit.
    void* bytes = _kfxCalloc(cafChannelTot, sizeof(sCAFCameraFocusState));
    if (bytes == nullptr) {
        cafChannelTot = 0;
        return;
    }
    focusStates = static_cast<sCAFCameraFocusState*>(bytes);
    for (size_t i = 0; i < cafChannelTot; i++) {
        // Starts the element's lifetime in the raw storage. The destructor pairs this with an
        // explicit destructor call and _kfxFree; delete on the array would not match the
        // allocation.
        sCAFCameraFocusState& s = *new (&focusStates[i]) sCAFCameraFocusState;
        // The format yields at most 24 characters of the filter's name, "Dev" and, below index
        // 100, two digits: 29 characters and the terminator fit in 32. Channel 1 of a filter named
        // "AF" gets "AFDev01".
        char engineName[32];
        std::snprintf(engineName, sizeof engineName, "%.24sDev%02u", Name(),
                      static_cast<unsigned>(i));
        // A channel can be left without an engine. The code that needs one tests for null: such
        // commands refuse, and CAFProcess returns before it does anything.
        s.afEngine = new CAFAFEFennel(engineName, this);
        s.channel = i;
        ChannelInitFocusHintParams(s);
        if (s.afEngine) {
            s.afEngine->EnableContinuousFocus(false);
            s.afEngine->SetSlaveWindowID(-1);
        }
    }
    // The sensors' focus-step tuning is not part of their tuning tables: one synthetic entry
    // (a 20 um depth of field over 2.5 um a code, the classic lens model) serves every index.
    for (sFocusStepTuning& t : focusStepTuning)
        t = {.dofStep = 20, .modelPivot = 70, .modelSlope = 1.2f, .stepScale = 1.0f};
    platformId = CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
    // Comes after the channels have their states and engines, so that a task starting here finds
    // them built.
    Spawn(kTaskStackBytes, 0, nullptr);
    TraceEvent(FWMARK_EVENT_AF_CREATED);
}

// The held bracket caller is answered first, with a failure, because no further frame can settle
// its focus. Within the loop the buffers and the engine go before the state that holds their
// pointers is destroyed, and the array itself goes last.
CAFTovra::~CAFTovra() {
    ReleaseBracketCaller(-1);
    for (size_t i = 0; i < cafChannelTot; i++) {
        for (size_t k = 0; k < kInputsPerChannel; k++)
            ReleaseInput(focusStates[i], k);
        delete focusStates[i].afEngine;
        focusStates[i].~sCAFCameraFocusState();
    }
    _kfxFree(focusStates);
}

// The host can also reach this through kPropInfo, by a write or by a read. A channel without an
// engine prints an empty name and no engine section.
void CAFTovra::Info() const {
    CMultiFilter::Info();
    CLogger::Print("\n");
    CLogger::Print("channelBaseNumber = %zu\n", channelBaseNumber);
    CLogger::Print("cafChannelTot = %zu\n", cafChannelTot);
    CLogger::Print("totActiveCh = %zu\n", static_cast<size_t>(totActiveCh));
    for (size_t i = 0; i < cafChannelTot; i++) {
        const sCAFCameraFocusState& s = focusStates[i];
        CLogger::Print("\n\n");
        CLogger::Print("cafChannel = %d\n", static_cast<int>(i));
        CLogger::Print("  started = %d\n", s.started);
        CLogger::Print("  driver  = %p [%s]\n", static_cast<const void*>(s.afEngine),
                       s.afEngine ? s.afEngine->Name() : "");
        CLogger::Print("\n");
        CLogger::Print("  CAF enabled = %d\n", s.cafEnabled);
        CLogger::Print("  PDAF enabled = %d\n", s.pdafEnabled);
        CLogger::Print("  bInFlash = %d\n", s.bInFlash);
        CLogger::Print("\n");
        if (s.afEngine)
            s.afEngine->Info();
    }
}

// ---- Channel start and stop ---------------------------------------------------------------------

int CAFTovra::ChannelStart(size_t channel) {
    // The host's channel number becomes a zero-based index: with a base of 4, channel 6 gives 2. A
    // number below the base wraps to a huge value here, which is why the test that follows
    // compares the channel itself with the base as well.
    const size_t c = channel - channelBaseNumber;
    if (channel < channelBaseNumber || c >= cafChannelTot)
        return -1;
    sCAFCameraFocusState& s = focusStates[c];
    s.trackDirection = 0;
    s.trackParam = 3;
    s.trackDirectionNow = 0;
    s.trackParamNow = 1;
    s.pdafRequested = 1;
    s.pdafEnabled = 0;
    s.manualMoveActive = 0;
    s.bracketFocusDone = 0;
    // Both ids get the same placeholder until CmdFocusNow stores a request's id. After that the
    // two differ while a request is open and an older or placeholder id counts as done.
    s.focusNowIdDone = s.focusNowId = 0xDEADBEEF;
    s.focusStarted = 0;
    s.firstFrame = 1;
    s.singleAFRoiType = -1;
    s.refocusRequest = 0;
    s.focusNowPending = 0;
    s.hintStartedScan = 0;
    s.slavePositionRef = -1;
    ChannelInitFocusHintParams(s);
    if (s.afEngine)
        s.afEngine->Reset();
    // The base class is given the zero-based index, not the host's number. ChannelStarted and
    // ChannelStopped work with such an index too and use it on focusStates directly.
    return CMultiFilter::ChannelStart(c);
}

// Besides the one channel, this puts the filter-wide switches back to their defaults, and the
// other channels read those too. A reset of one camera therefore changes how the others run from
// their next frame.
bool CAFTovra::ChannelResetState(size_t channel) {
    sCAFCameraFocusState* sp = State(channel);
    if (sp == nullptr)
        return false;
    sCAFCameraFocusState& s = *sp;
    // The channel's state as a reset leaves it; the engine, the held buffers, the histories and
    // the settings the host gave the channel's properties stay.
    s.bInFlash = 0;
    s.flashRequestsSeen = 0;
    s.counter = 0;
    s.awaitingMove = 0;
    s.trackDirection = 0;
    s.trackParam = 3;
    s.trackDirectionNow = 0;
    s.trackParamNow = 1;
    s.cafRequested = s.cafEnabled = 0;
    s.pdafRequested = 1;
    s.pdafEnabled = 0;
    s.pdafResult = CPDAFResult{};
    s.pdafStepParam = 1;
    s.pdafAbortDistance = 0;
    s.prevPdafStatus = PDAF::kStatusNotAvailable;
    s.prevMuteFocusHint = s.prevMarginalTracking = 0;
    s.pdafDoneRaised = 0;
    s.focusRoiPdaf = {};
    s.refocusRequest = 0;
    s.pdafMuteHint = 0;
    s.cafVariant = 0;
    s.runKind = 0;
    s.hintStartedScan = 0;
    s.panning = 0;
    s.bracketFocusDone = 0;
    s.manualMoveActive = 0;
    s.oneShotViaRefocus = s.oneShotKeepsCaf = 0;
    s.focusNowIdDone = s.focusNowId = 0xDEADBEEF;
    s.focusNowPending = 0;
    s.focusStarted = 0;
    s.focusNowRunStarted = s.focusNowSatisfied = 0;
    s.focusNowParams = sFocusNowParams{};
    s.focusNowParams.cbafMode = 1;
    s.slaveRangeValid = 0;
    s.slaveObjectDistance = s.slaveFocusPosition = 0;
    s.slaveNearPosition = s.slaveFarPosition = 0;
    s.slavePositionRef = -1;
    s.slaveWindowId = -1;
    s.apsRunMode = 0;
    ResetPanning(s);
    s.bAFDonePreflashCh = 0;
    // The flag guards the count: ChannelStopped makes the same test, so a reset followed by a stop
    // takes the channel out of totActiveCh once, not twice.
    if (s.started) {
        s.started = 0;
        totActiveCh--;
    }
    s.lastMasterFlag = s.lastPrimaryFlag = 1;
    s.firstFrame = 1;
    s.focusRoi = s.focusRoiSelected = s.focusRoiSingle = s.focusRoiPrev = {};
    s.singleAFRoiType = -1;
    ChannelInitFocusHintParams(s);
    if (s.afEngine)
        s.afEngine->SetSlaveWindowID(-1);

    // The filter-wide switches.
    holdRequest = holdActive = 0;
    masterFocusWord[0] = masterFocusWord[1] = 0;
    prop1865 = 0;
    bMultiCamFlash = 0;
    focusNowHintFW = newCBAFStats = newCBAFSearch = newPeakTracking = newJitter = 0;
    newHintTuning = afTiles = blurMStats = 0;
    blurMRealTime = 0;
    digitalFlashActive = 0;
    digitalFlashCh = 0;
    kaleidoEnable = 0;
    focusRangeRestrictionMode = 0;
    afDebug = 0;
    slaveScanPending = slaveScanActive = masterWaitsSlave = 0;
    multiCamIndependent = 0;
    slaveDelayFrames = 0;
    focusRoiDisplay = 0;
    focusAndSuspend = focusSuspended = bktWait4Slave = 0;
    suspendStartTime = bracketStartTime = 0;
    slaveRangeFromMaster = slaveAfterMaster = 1;
    multiCamBehavior = 1;
    reportMultiCamBusy = 1;
    multiCamFocus = 0;
    // Microseconds, compared in BracketFocusAndSuspend: 0.5 s for the lens to settle, 3.9 s after
    // which a lens still moving counts as rested, and 10 s after which a suspension ends by
    // itself.
    bracketSettleUs = 500000;
    bracketTimeoutUs = 3900000;
    suspendTimeoutUs = 10000000;
    if (s.afEngine)
        s.afEngine->Reset();
    return true;
}

void CAFTovra::ChannelStarted(size_t channel) {
    if (channel >= cafChannelTot)
        return;
    sCAFCameraFocusState& s = focusStates[channel];
    // With the counter back at 0, a frame whose metadata echoes a zeroed record passes LensReady,
    // so the engine can take its first step without waiting for an acknowledgement. A counter kept
    // from an earlier stream would not match such an echo.
    s.counter = 0;
    s.awaitingMove = 0;
    s.bInFlash = 0;
    s.flashRequestsSeen = 0;
    s.pdafResult.status = PDAF::kStatusNotAvailable;
    // No blur result has come for this stream yet: one of an earlier stream, or the zeroed
    // record, would read as measured at a lens position and stand in for a result not taken.
    s.blurMResult.lensPosition = kFocusNoPosition;
    s.focusNowIdDone = s.focusNowId = 0xDEADBEEF;
    s.focusStarted = 0;
    s.singleAFRoiType = -1;
    s.slavePositionRef = -1;
    ResetPanning(s);
    if (s.afEngine)
        s.afEngine->Initialize();
    // Counts which of the two per-frame inputs are connected and enabled, 0 to 2, as the number
    // BufferProcessor waits for. Phase-detection and blur inputs are left out, because a frame
    // must not wait for them.
    s.requiredInputs = 0;
    for (size_t k : {kInputStats, kInputAlgo}) {
        const size_t index = InputIndex(channel, 0, k);
        if (Input(index) && InputEnabled(index))
            s.requiredInputs++;
    }
    // Buffers left from an earlier stream are dropped and their ready marks cleared. A stale mark
    // would count towards the first frame and let it run with statistics of the old stream.
    for (size_t k = 0; k < kInputsPerChannel; k++) {
        ReleaseInput(s, k);
        s.inputReady[k] = 0;
    }
    if (!s.started) {
        s.started = 1;
        totActiveCh++;
    }
}

void CAFTovra::ChannelStopped(size_t channel) {
    if (channel >= cafChannelTot)
        return;
    sCAFCameraFocusState& s = focusStates[channel];
    if (focusAndSuspend) {
        // The bracket's wait ends with the stream: its caller learns that the focus did not
        // settle.
        focusAndSuspend = focusSuspended = 0;
        // This channel has not yet left the count, so more than 1 means that another channel still
        // streams. The settled marks of the started channels are then taken back together, since
        // the bracket they belonged to is over.
        if (totActiveCh > 1)
            for (size_t i = 0; i < cafChannelTot; i++)
                if (focusStates[i].started)
                    focusStates[i].bracketFocusDone = 0;
        ReleaseBracketCaller(-1);
    }
    if (s.started) {
        s.started = 0;
        totActiveCh--;
    }
    for (size_t k = 0; k < kInputsPerChannel; k++) {
        ReleaseInput(s, k);
        s.inputReady[k] = 0;
    }
}

// ---- Input gathering ----------------------------------------------------------------------------

void CAFTovra::ReleaseInput(sCAFCameraFocusState& s, size_t input) {
    // The record is emptied after the release, so a second call finds a count of 0 and releases
    // nothing. Callers can therefore release an input without knowing whether it holds buffers.
    auto& held = s.inputs[input];
    for (size_t k = 0; k < held.count; k++)
        if (held.buffers[k])
            held.buffers[k]->Release();
    held = {};
}

// Takes over the caller's reference to the buffers in the list. They are either kept in the
// channel's slot until ReleaseInput gives them back, or released here when the list is refused; a
// path that returns without doing one of the two would drain the sender's pool.
void CAFTovra::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t, void*) {
    const size_t channel = InputChannel(input);
    // Inputs are numbered in runs of kInputsPerChannel, so the remainder is the kind of input
    // within its channel and serves as the index into inputs and inputReady.
    const size_t k = input % kInputsPerChannel;
    if (channel >= cafChannelTot || buffers == nullptr) {
        for (size_t i = 0; buffers && i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
        return;
    }
    sCAFCameraFocusState& s = focusStates[channel];
    // A new list replaces the one still held. For phase detection and the blur metric this means
    // that just the newest result waits for the next frame.
    ReleaseInput(s, k);
    // Relies on the statistics and algo inputs having the lowest numbers. Lists on the other
    // inputs are stored but keep their ready mark at 0, so they do not count towards a complete
    // frame.
    s.inputReady[k] = k <= kInputAlgo ? 1 : 0;
    // A list longer than the filter keeps is released whole rather than kept in part.
    if (count > kMaxBuffersPerInput) {
        KFX_WARN("%s: %zu buffers on input %zu", Name(), count, input);
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
        // The ready mark set above is taken back, as a refused list must not complete a frame.
        s.inputReady[k] = 0;
        return;
    }
    s.inputs[k].count = count;
    std::copy(buffers, buffers + count, s.inputs[k].buffers);
    // With both inputs required, the first list to arrive brings the sum to 1 and the second to 2,
    // which starts the frame, in whichever order they come. With just one required, its list
    // starts the frame at once.
    if (s.inputReady[kInputStats] + s.inputReady[kInputAlgo] == s.requiredInputs)
        FrameComplete(channel);
}

// Processes a frame when at least one output is connected and the pool has a large enough buffer
// at that moment; it does not wait for one. Otherwise the frame is skipped: the engine is not
// stepped and the statistics are released, while phase-detection and blur buffers stay held for a
// later frame.
void CAFTovra::FrameComplete(size_t channel) {
    sCAFCameraFocusState& s = focusStates[channel];
    const size_t out0 = OutputIndex(channel, 0, 0), out1 = OutputIndex(channel, 0, 1);
    CBufferPool* pool = Pool(PoolIndex(channel, 0, 0));
    CBuffer* output = nullptr;
    if ((Output(out0) || Output(out1)) && pool) {
        output = pool->Get(kfx::os::kNoWait);
        if (output && PayloadBytes(output) < sizeof(sAFMetaData)) {
            output->Release();
            output = nullptr;
        }
    }
    if (output) {
        // Gives null for an index past the end of the list that was sent. Such an entry then reads
        // as 0 bytes, so a short list leaves the matching view unset.
        auto at = [&](size_t input, size_t index) -> CBuffer* {
            const auto& held = s.inputs[input];
            return index < held.count ? held.buffers[index] : nullptr;
        };
        sAFFrameInputs in;
        // Statistics whose areas do not fit their buffer are not read.
        auto stats = [&](CBuffer* b) -> const _FE_3A_Stats_Fennel* {
            const size_t bytes = PayloadBytes(b);
            const auto* st = static_cast<const _FE_3A_Stats_Fennel*>(Payload(b));
            return bytes >= sizeof(_FE_3A_Stats_Fennel) && StatAreasFit(*st, bytes) ? st : nullptr;
        };
        in.stats = stats(at(kInputStats, 0));
        if (PayloadBytes(at(kInputStats, 1)) >= sizeof(sMetaData))
            in.meta = static_cast<const sMetaData*>(Payload(at(kInputStats, 1)));
        // The host's metadata is passed with its size instead of being checked against one
        // structure, because CAFProcess looks up separate sections in it.
        in.hostMeta = static_cast<uint8_t*>(Payload(at(kInputStats, 2)));
        in.hostMetaBytes = PayloadBytes(at(kInputStats, 2));
        in.stats2 = stats(at(kInputAlgo, 0));
        if (PayloadBytes(at(kInputPdaf, 0)) >= sizeof(CPDAFResult))
            in.pdaf = static_cast<const CPDAFResult*>(Payload(at(kInputPdaf, 0)));
        if (PayloadBytes(at(kInputBlurM, 0)) >= sizeof(sBlurMOutput))
            in.blurM = static_cast<const sBlurMOutput*>(Payload(at(kInputBlurM, 0)));
        auto* record = static_cast<sAFMetaData*>(Payload(output));
        // Pool buffers are reused, so what CAFProcess does not set must go out as 0 and not as an
        // earlier frame's value. This also covers its early returns, after which the record is
        // still delivered.
        std::memset(record, 0, sizeof *record);
        CAFProcess(channel, in, record);
        output->PayloadSet(0, sizeof(sAFMetaData));
        // The payload size and the write-back come before the deliveries, so a receiver is not
        // handed the record before it is finished.
        output->WriteBack();
        for (size_t o : {out0, out1}) {
            if (!Output(o))
                continue;
            kfxMsg message{};
            // The sequence number rises per message and not per frame: a frame delivered to both
            // outputs uses two numbers for the same buffer.
            message.header = KfxHeaderWord(kKfxMsgBuffers, messageSequence++,
                                           static_cast<uint32_t>(kKfxMsgBufferListSize));
            message.body.list.count = 1;
            message.body.list.buffers[0] = output;
            Deliver(o, &message, kfx::os::kNoWait);
        }
        // The reference obtained from the pool is given up after the loop over the outputs, as the
        // second delivery still needs the buffer.
        output->Release();
        // These results are used up once processed. CAFProcess has copied them into the channel's
        // state, so a following frame without new ones goes on with the copies.
        ReleaseInput(s, kInputPdaf);
        ReleaseInput(s, kInputBlurM);
        TraceEvent(FWMARK_EVENT_E_AF);
    }
    // Released whether or not the frame was processed. With the ready marks back at 0, the next
    // frame again waits for its own statistics.
    ReleaseInput(s, kInputStats);
    ReleaseInput(s, kInputAlgo);
    s.inputReady[kInputStats] = s.inputReady[kInputAlgo] = 0;
}

// ---- Per-frame processing -----------------------------------------------------------------------

bool CAFTovra::LensReady(const sCAFCameraFocusState& s, const sMetaData* meta) {
    // Without metadata there is no echo to judge by, so the lens counts as not ready and the
    // engine waits.
    if (meta == nullptr)
        return false;
    // The frame's metadata brings back an earlier focus record. The lens is ready when no
    // requested bit is still set in the status, it is not moving, and the echoed counter is the
    // current one. After Step has raised the counter from 4 to 5, frames that still echo 4 belong
    // to the older request and hold the engine.
    const sAFMetaData& echo = meta->af;
    return (echo.request & echo.status) == 0 && echo.focusMovingOld == 0 &&
           echo.counter == s.counter;
}

// The acknowledgement of the last step's move, once: the lens controller gives back the position
// the lens holds, which is not the one asked for when the actuator did not take the move.
bool CAFTovra::MoveFailed(sCAFCameraFocusState& s, const sMetaData* meta) {
    if (!s.awaitingMove || !LensReady(s, meta))
        return false;
    // Cleared before the comparison, so one acknowledgement is judged once; later frames that echo
    // the same counter no longer report a failure.
    s.awaitingMove = 0;
    // The comparison is exact: a lens asked to go to 300 that reports 299 counts as not having
    // taken the move.
    return meta->af.lensPos != s.askedLensPos;
}

void CAFTovra::Report(sCAFCameraFocusState&, sCIspMetaDataSharedAF* host, sAFMetaData* out,
                      bool inProcess) {
    // Used on frames that do not step the engine. stepTaken is 0 while a run waits for the lens
    // and 1 when nothing is running. The counter is left alone, because raising it would make the
    // echo of the pending move stale before it is accepted.
    out->stepTaken = inProcess ? 0 : 1;
    if (host)
        host->stepTaken = out->stepTaken;
    out->request = 0;
}

// Closes a step after the engine has written its request into the record. Raising the counter
// makes LensReady refuse further frames until this record comes back. While updates are suspended
// the request is dropped and the counter kept, since no move goes out whose echo could be awaited.
void CAFTovra::Step(sCAFCameraFocusState& s, sCIspMetaDataSharedAF* host, sAFMetaData* out) {
    out->stepTaken = 1;
    if (host)
        host->stepTaken = 1;
    if (updateSuspended)
        out->request = 0;
    else
        s.counter++;
    // A fast move is acknowledged before the lens gets there.
    s.awaitingMove = out->request != 0 && !out->fastMove;
    // Kept for MoveFailed, which compares it with the position echoed for this step.
    s.askedLensPos = out->lensPos;
}

// The order of the phases matters: new results are copied first, then modes and abort conditions
// are settled, then the triggers run, then the engine is stepped, and the record and host metadata
// are filled from the outcome. The engine test here also covers helpers such as DigitalFlashRule
// and HostFocusBlock, which use the pointer without a test of their own.
void CAFTovra::CAFProcess(size_t channel, const sAFFrameInputs& in, sAFMetaData* out) {
    if (channel >= cafChannelTot || out == nullptr || focusStates[channel].afEngine == nullptr)
        return;
    sCAFCameraFocusState& s = focusStates[channel];
    CAFAFEFennel& engine = *s.afEngine;
    const sMetaData* meta = in.meta;
    // Without a host buffer the span is empty, and the null test avoids adding an offset to a null
    // pointer. The section pointers taken from it may be null, so writes through host are tested
    // first.
    std::span<uint8_t> block(in.hostMeta, in.hostMeta ? in.hostMeta + in.hostMetaBytes : nullptr);
    sCIspMetaDataSharedAF* host = HostSectionGet<sCIspMetaDataSharedAF>(block);
    auto* cbafDebug = HostSectionGet<sCIspMetaDataSharedCBAFDebug>(block);

    // Inputs: the newest blur-metric and phase-detection results.
    s.focusStarted = 0;
    // The module's default focus is the lens controller's to fill in the frames' copy.
    out->initialPosition = -1;
    out->searchDone = 0;
    out->bAFDonePreflash = 0;
    out->bInFlash = 0;
    if (in.blurM)
        s.blurMResult = *in.blurM;
    if (in.pdaf) {
        // Compares the new result with the stored one, so this and the three saved previous values
        // must come before the copy below. Only a change from unstable to stable raises the flag;
        // a second stable result in a row does not.
        if (in.pdaf->focusStable && !s.pdafResult.focusStable)
            s.pdafDoneRaised = 1;
        // The mute flag counts only in a result without data. A later result with another status
        // clears it, which lets CmdFocusHint ask for a refocus again.
        s.pdafMuteHint = in.pdaf->status == PDAF::kStatusNoData ? in.pdaf->muteFocusHint : 0;
        s.prevPdafStatus = s.pdafResult.status;
        s.prevMuteFocusHint = s.pdafResult.muteFocusHint;
        s.prevMarginalTracking = s.pdafResult.marginalTracking;
        s.pdafResult = *in.pdaf;
    }
    engine.UpdatePDAF(s.pdafResult);
    std::memcpy(&out->afeWindow, s.pdafResult.afeWindow, sizeof out->afeWindow);
    out->focusFilterParam = s.pdafResult.focusFilterParam;
    out->verticalMode = s.pdafResult.verticalMode;
    out->cbafDebugPresent = cbafDebug != nullptr;
    out->blurDebugPresent = HostSectionGet<sCIspMetaDataSharedBlurAFDebug>(block) != nullptr;
    out->focusMapPresent = !HostSectionBytesGet(block, eCISPMetaDataField::FocusMap).empty();
    out->matrixOverrideIgnored = 0;
    // Video at 238 frames a second or more gives phase detection's hint and search list no say.
    constexpr uint32_t kHighRateVideo = 238;
    const uint32_t intent = s.focusNowParams.captureIntent;
    // The rate is in 1/256 frames a second and the division drops the fraction: 61440 gives 240
    // and passes, while a rate of 237.9 counts as 237 and does not. The intent is that of the last
    // focus-now request, not of this frame.
    if ((intent == 1 || intent == 2) && meta && meta->frameRateQ8 / 256 >= kHighRateVideo) {
        s.pdafResult.muteFocusHint = 0;
        s.pdafResult.searchPosCount = 0;
        std::memset(s.pdafResult.searchPos, 0, sizeof s.pdafResult.searchPos);
    }

    // Frame bookkeeping. The host's hold takes effect from this frame; the preview camera's next
    // unlit frame releases it.
    if (meta && meta->isMaster && holdActive && meta->flash.flashFrame == 0)
        holdRequest = holdActive = 0;
    // Stands after the release test above, so a hold that becomes active on this frame is not
    // ended by the same frame.
    if (holdRequest) {
        holdActive = 1;
        holdRequest = 0;
    }
    FrameRoles(channel, meta);
    if (!focusNowHintFW)
        s.firstFrame = 0;
    if (afDebug && s.historyBufferCount != 0 && meta)
        LensDebugLine(channel, meta);
    // A negative value means that no default focus was filled in; the engine then keeps the one it
    // has.
    if (meta && meta->af.initialPosition >= 0)
        engine.SetInitialPosition(static_cast<uint16_t>(meta->af.initialPosition & 0xFFFF));
    DetectPanning(channel, meta);
    out->kaleidoEnable = kaleidoEnable;
    out->newCBAFStats = newCBAFStats;
    out->newCBAFSearch = newCBAFSearch;
    out->newJitter = newJitter;
    out->newPeakTracking = newPeakTracking ? 1 : 0;
    out->newHintTuning = newHintTuning;
    out->afTiles = afTiles;
    // Phase detection that tracks its subject under continuous focus ends a one-shot scan, unless
    // the frame holds the focus or its hint.
    const bool afHold = meta && meta->afHold, hintHold = meta && meta->hintHold;
    if (s.cafEnabled && !s.bracketFocusDone && !afHold && !hintHold &&
        !s.pdafResult.marginalTracking && s.pdafEnabled &&
        s.pdafResult.status == PDAF::kStatusTracking && engine.IsOneShotFocusInProcess())
        engine.AbortFocus();
    // Updated after the abort test above, which therefore judges by the previous frame's value,
    // while the stepping below uses this one. A host that asks for phase detection gets it only
    // while results are available.
    s.pdafEnabled = s.pdafRequested && s.pdafResult.status != PDAF::kStatusNotAvailable;

    // The blur metric runs in step with the frames while a scan may need it.
    const bool hist = s.historyBufferCount != 0;
    // Under continuous focus the metric rests only when neither the current nor the previous
    // result is marginal, the previous one had data and the current status has reached
    // kStatusTracking. The last test relies on the numeric order of the status values. Without
    // history buffers it stays off.
    blurMRealTime =
        blurMStats && hist &&
        (!s.cafEnabled || s.prevMarginalTracking || s.pdafResult.marginalTracking ||
         s.prevPdafStatus == PDAF::kStatusNoData || s.pdafResult.status < PDAF::kStatusTracking);
    out->blurMRealTime = blurMRealTime;

    // Digital flash: a dark scene that phase detection cannot see, taken at a very high gain.
    DigitalFlashRule(s, meta, out);
    TraceEvent(FWMARK_EVENT_B_AF);

    // Statistics: a frame without them (missing or rejected) leaves the engine none, so that
    // nothing reads the previous frame's released buffer.
    engine.SetStats(in.stats, in.stats2);
    if (blurMStats)
        engine.SetBlurMStats(&s.blurMResult);
    if (in.stats)
        engine.ComputeWeightedAFScore(host, meta, newCBAFStats, cbafDebug, afTiles, blurMStats);
    out->request = 0;

    // The filter's own runs: flash, focus hint, refocus decision, focus-now.
    RunTriggers(channel, in, out);
    s.trackDirectionNow = s.trackDirection;
    // The capture's step class (the applied record's intent word) of 26 or more tracks in the
    // coarsest steps.
    constexpr uint32_t kCoarseStepClass = 26, kCoarseTrackParam = 10;
    // An intent word of 26 gives 10 and one of 25 gives the channel's own setting, 3 after a
    // start. The setting itself is not overwritten, so it applies again once the intent falls.
    s.trackParamNow =
        meta && meta->af.captureIntent >= kCoarseStepClass ? kCoarseTrackParam : s.trackParam;
    // Peak tracking gives way when phase detection's position jumps further than the channel
    // allows. Phase detection's positions are signed: a goal past the near end is below 0.
    const int pdafJump = std::abs(int{static_cast<int16_t>(s.pdafResult.focusPos)} -
                                  int{static_cast<int16_t>(s.pdafResult.focusPosGoal)});
    // The positions are stored as unsigned words but compared as signed ones: a position of 10 and
    // a goal word of 0xFFF6, read as -10, are 20 apart, not 65516. With the reset distance of 0,
    // any difference at all ends the tracking run.
    if (s.cafEnabled && !s.bracketFocusDone && !afHold && s.pdafEnabled &&
        engine.IsPeakTrackingFocusInProcess() && s.pdafResult.status != PDAF::kStatusNoData &&
        pdafJump > s.pdafAbortDistance) {
        engine.AbortFocus();
        // The run was broken off, so a completion noted earlier must not be reported as a finished
        // pre-flash scan.
        s.bAFDonePreflashCh = 0;
    }

    // A scan or a tracking run whose move never reached the lens ends there: its next steps
    // would score positions the lens does not hold. The lens stays where it is.
    if (MoveFailed(s, meta) &&
        (engine.IsOneShotFocusInProcess() || engine.IsPeakTrackingFocusInProcess()))
        engine.AbortFocus();

    DebugLines(channel, meta, s, in.stats);

    // Stepping the engine. A camera that follows the preview camera's focus scans when its master
    // asks, round the master's lens position.
    const bool ready = LensReady(s, meta);
    // Both flags are taken after the aborts above and before the stepping. The branches below
    // compare them with the engine's state afterwards to tell a run that ends on this frame from
    // one that was not running.
    const bool oneShot = engine.IsOneShotFocusInProcess();
    const bool tracking = engine.IsPeakTrackingFocusInProcess();
    // A camera that follows does so only while its own phase detection has no data; with any other
    // status it takes the ordinary branches below.
    const bool slave = multiCamFocus && meta && !meta->isMaster &&
                       (multiCamBehavior == 0 || multiCamIndependent) &&
                       (slaveRangeFromMaster || slaveAfterMaster) &&
                       s.pdafResult.status == PDAF::kStatusNoData;
    // One branch runs per frame, in this order of precedence: following the master, a manual move,
    // phase detection, a one-shot scan, peak tracking or a suspended update, and last the two that
    // only report.
    if (slave) {
        SlavePath(channel, meta, host, out, ready);
    } else if (s.manualMoveActive) {
        if (engine.IsManualPositionInProcess() && ready) {
            engine.ProcessManualPosition(newCBAFStats);
            engine.GetManualPositionMetaData(out, host);
            Step(s, host, out);
        } else {
            engine.GetManualPositionMetaData(out, host);
            Report(s, host, out, engine.IsManualPositionInProcess());
            // The frame that finishes the move still leaves the flag set; the next one finds the
            // engine idle, reports a completed step and clears it. From the frame after that the
            // other branches can take the lens.
            if (!engine.IsManualPositionInProcess())
                s.manualMoveActive = 0;
        }
    } else if (s.cafEnabled && !s.bracketFocusDone && !afHold && s.pdafEnabled && !oneShot &&
               !tracking) {
        // The statistics' floating window follows phase detection's subject.
        s.focusRoiPdaf = HeldRegion(s.pdafResult.roiRects[0]);
        // Read before the step so that a frame whose lens is not ready still reports the engine's
        // state, and read again after ProcessPDAF so that the record carries the new request.
        engine.GetPDAFMetaData(out, host);
        if (ready) {
            engine.ProcessPDAF(&s.pdafResult, s.pdafStepParam, s.trackParamNow);
            engine.GetPDAFMetaData(out, host);
            Step(s, host, out);
        } else {
            // Unlike Report, this leaves stepTaken at 1 while waiting for the lens. The request is
            // cleared so that the metadata read above does not send the last move again.
            out->stepTaken = 1;
            if (host)
                host->stepTaken = 1;
            out->request = 0;
        }
        PhaseDetectionHandOff(channel, meta, out);
    } else if (oneShot && (ready || updateSuspended)) {
        // A suspended update steps the scan without waiting for the lens, because Step then sends
        // no request that could be acknowledged.
        engine.ProcessSingleAF(newCBAFStats, kaleidoEnable, newCBAFSearch, newJitter, afTiles,
                               blurMStats, digitalFlashActive, digitalFlashCh != 0, meta,
                               s.trackDirectionNow);
        engine.GetMetaData(out, host, newCBAFSearch, newJitter);
        Step(s, host, out);
        if (updateSuspended && !engine.IsOneShotFocusInProcess())
            s.bInFlash = 0;
        if (!engine.IsOneShotFocusInProcess()) {
            // A scan the filter started for continuous focus hands back to it.
            if ((s.runKind == 1 && s.hintStartedScan) || (s.cafRequested && s.bInFlash)) {
                // Continuous focus comes back for a hint's scan of run kind 1, or when the host
                // had asked for it and the scan ran during a flash. Both the channel's flag and
                // the engine's switch must be set, or the two would disagree.
                s.cafEnabled = 1;
                engine.EnableContinuousFocus(true);
            }
            // Cleared after the test above, which still needs it, and before MasterSlaveKick.
            s.hintStartedScan = 0;
            MasterSlaveKick(channel, meta);
        }
    } else if ((tracking && ready) || updateSuspended) {
        engine.ProcessPeakTrackingAF(s.pdafResult.muteFocusHint, meta ? meta->ae.luxEstimate : 0,
                                     newCBAFStats, newPeakTracking, afTiles, blurMStats, meta,
                                     meta ? meta->af.lensPos : 0, s.trackDirectionNow,
                                     s.trackParamNow, s.cafEnabled && s.pdafEnabled,
                                     s.cafEnabled && s.panning);
        engine.GetPeakTrackingMetaData(out, host);
        Step(s, host, out);
        if (updateSuspended && !engine.IsPeakTrackingFocusInProcess())
            s.bInFlash = 0;
        // Only a run that was going ends here: a suspended update steps without one.
        if (tracking && !engine.IsPeakTrackingFocusInProcess())
            MasterSlaveKick(channel, meta);
    } else if (oneShot) {
        // A scan is running but the lens has not acknowledged its last step, so stepTaken goes out
        // as 0 and no new move is requested.
        engine.GetMetaData(out, host, newCBAFSearch, newJitter);
        Report(s, host, out, true);
    } else {
        // Covers an idle engine as well as a tracking run waiting for its lens; the last argument
        // separates them, giving a stepTaken of 1 for the first and 0 for the second.
        engine.GetPeakTrackingMetaData(out, host);
        Report(s, host, out, tracking);
    }

    // Focus regions and the windows on the pyramid.
    ComputeFocusRoi(in.stats, meta, s);
    UpdatePyrAFWin(in.stats, meta, s);
    if (in.stats) {
        // Finds the highest upper edge among the windows in use, in thousandths of the frame
        // height. Edges of 400 and 250 give 250, a negative edge counts as 0, and windows whose
        // width and height are both 0 are passed over. With none in use the result stays at 1000.
        uint32_t top = 1000;
        for (size_t i = 0; i < kStatAFWindowCount; i++)
            if (s.afWindowsPermille[i][2] != 0 || s.afWindowsPermille[i][3] != 0)
                top = std::min<uint32_t>(
                    top, static_cast<uint32_t>(std::max<int16_t>(s.afWindowsPermille[i][1], 0)));
        out->topWindowY = top;
    }
    std::copy(std::begin(s.pyrWindowX), std::end(s.pyrWindowX), out->pyrWindowX);
    std::copy(std::begin(s.pyrWindowY), std::end(s.pyrWindowY), out->pyrWindowY);
    std::copy(std::begin(s.pyrWindowW), std::end(s.pyrWindowW), out->pyrWindowW);
    std::copy(std::begin(s.pyrWindowH), std::end(s.pyrWindowH), out->pyrWindowH);
    out->layoutFifteen = s.layoutFifteen;
    out->layoutFace = s.layoutFace;
    out->layoutSixteen = s.layoutSixteen;
    out->focusRoiPdaf = s.focusRoiPdaf;
    ReportFocusRegions(channel, meta, s, out, host);

    // The filter's fields of the record.
    out->panning = s.panning;
    // Must run before bInFlash is copied into the record on the next line, because a completed
    // pre-flash scan clears the channel's flag.
    PreFlashCompletion(channel, meta, out);
    out->bInFlash = s.bInFlash;
    out->captureIntent = s.focusNowParams.captureIntent;
    // The first started channel that runs a scan is the busy one (while a slave's scan waits to
    // start, the first started channel); it alone marks its record, which comes back in its
    // frames' metadata and lets the focus hint take its bands.
    size_t busyChannel = cafChannelTot;
    // The loop stops at the first match, so the lowest started channel wins. A result of
    // cafChannelTot stands for no busy channel; it never equals a valid channel, so no record is
    // then marked.
    for (size_t i = 0; i < cafChannelTot && busyChannel == cafChannelTot; i++) {
        const sCAFCameraFocusState& o = focusStates[i];
        if (o.started && o.afEngine &&
            (slaveScanPending || o.afEngine->IsOneShotFocusInProcess() ||
             o.afEngine->IsPeakTrackingFocusInProcess()))
            busyChannel = i;
    }
    out->multiCamBusy = busyChannel != cafChannelTot;
    out->channelBusy = busyChannel == channel && reportMultiCamBusy != 0 ? 1 : 0;
    // Written after the stepping, so the record carries the counter that Step has just raised.
    // This is the value LensReady waits to see in a later frame's metadata.
    out->counter = s.counter;
    OutcomeDebugLines(channel, meta, out);

    // Host metadata.
    engine.GetScanHistoryMetaData(host);
    auto* blurDebug = HostSectionGet<sCIspMetaDataSharedBlurAFDebug>(block);
    engine.GetNewStatsScanHistoryMetaData(host, cbafDebug, blurDebug, meta ? &meta->af : nullptr,
                                          newCBAFStats, newCBAFSearch, newJitter, afTiles,
                                          blurMStats);
    // Runs ahead of HostFocusBlock, which copies focusNowIdDone to the host, so a request
    // completed here is reported on the same frame.
    FocusNowCompletion(s);
    if (host)
        UpdateFocusHintHostMetaData(host, cbafDebug, reinterpret_cast<uint8_t*>(blurDebug), s);
    HostFocusBlock(s, in, host);
    PhaseDetectionHostCopies(s, block);
}

// Judges the scene by total gain. The three gains are in 1/256 steps, so their product is shifted
// by 16 to return to that scale: 2048 x 256 x 256 becomes 2048, a gain of 8. The threshold of 510
// is reached above a total of 130560, and the total is first limited to the larger of the tuning's
// cap and the frame's maximum analog gain.
void CAFTovra::DigitalFlashRule(const sCAFCameraFocusState& s, const sMetaData* meta,
                                sAFMetaData* out) {
    // The frame carries no exposure ratio: the frame's own exposure, 1 in 8.8.
    constexpr double kExposureRatio = 256.0;
    constexpr double kDigitalFlashGain = 510.0;
    // A gain of 1, which stands when there is no tuning registry or no entry for the frame's
    // tuning id. The frame's own maximum then usually sets the bound.
    uint32_t cap = 256;
    if (auto* registry = CSensorTuningSource::Provider())
        if (CSensorTuningParam* tuning = registry->TuningParamsByID(meta ? meta->tuningId : 0))
            tuning->MaxGainCap(meta ? meta->configIndex : 0, &cap);
    const uint64_t bound = std::max<uint32_t>(cap, meta ? meta->ae.maxAnalogGain : 0);
    // The first factor is widened to 64 bits so that the whole product is computed at that width
    // and cannot wrap at 32 bits.
    const uint64_t total =
        meta
            ? (uint64_t{meta->ae.analogGain} * meta->ae.sensorDigitalGain * meta->ae.digitalGain) >>
                  16
            : 0;
    const double gain =
        static_cast<double>(std::min(total, bound)) / 256.0 * (kExposureRatio / 256.0);
    const bool unseen = s.pdafResult.status == PDAF::kStatusNotAvailable ||
                        s.pdafResult.status == PDAF::kStatusNoData;
    if (unseen && digitalFlashRule && meta && meta->ae.luxEstimate == 0 &&
        gain > kDigitalFlashGain) {
        digitalFlashActive = 1;
        // The channel flag is not raised under a running scan, so a scan does not change to the
        // flash settings halfway. A scene that stops qualifying clears it at any time.
        if (!s.afEngine->IsOneShotFocusInProcess())
            digitalFlashCh = 1;
    } else {
        digitalFlashActive = 0;
        digitalFlashCh = 0;
    }
    out->digitalFlashActive = digitalFlashActive;
}

void CAFTovra::HostFocusBlock(sCAFCameraFocusState& s, const sAFFrameInputs& in,
                              sCIspMetaDataSharedAF* host) {
    if (host == nullptr)
        return;
    host->focusNowIdDone = s.focusNowIdDone;
    // On a frame without statistics the host gets zeros, as the engine was given none for it and
    // has no current window values to show.
    const _AF_Stat_Elem_Fennel* windows = in.stats ? s.afEngine->afWindowStats : nullptr;
    for (size_t i = 0; i < kStatAFWindowCount; i++)
        for (size_t k = 0; k < 4; k++)
            host->windowFocusValues[i][k] =
                windows
                    ? static_cast<uint32_t>(static_cast<uint64_t>(windows[i].filterSumA[k]) >> 16)
                    : 0;
    host->pdafEnabled = s.pdafEnabled;
    host->cafEnabled = s.cafEnabled;
    // Statuses of 5 and above are not passed on; the host's field then keeps the value it had.
    if (s.pdafResult.status < 5)
        host->pdafStatus = s.pdafResult.status;
    // The distance still to go is reported in quarter steps: a target of 102.6 against a position
    // of 100 gives 10.4, stored as 10.
    const double offset = (static_cast<double>(s.pdafResult.targetPosition) -
                           static_cast<double>(s.pdafResult.focusPos)) *
                          4.0;
    const double rounded = std::round(offset);
    // A value that is not finite becomes 0, because converting NaN to an integer is undefined.
    // Finite values beyond 16 bits stop at the limits and do not wrap.
    host->phaseOffset =
        static_cast<int16_t>(std::clamp(std::isfinite(rounded) ? rounded : 0.0, -32768.0, 32767.0));
    host->pdafAuxPercent = s.pdafResult.auxPercent;
}

// ---- Commands -----------------------------------------------------------------------------------

bool CAFTovra::CmdOneShot(size_t channel) {
    sCAFCameraFocusState* s = State(channel);
    if (s == nullptr || s->afEngine == nullptr)
        return false;
    // The refocus route only leaves a request for RunTriggers to pick up on the next frame,
    // whereas SingleAF starts the scan from here. cafRequested is left alone in either case, so a
    // scan during a flash can still hand back to continuous focus.
    if (s->pdafRequested) {
        // With phase detection the run triggers may start the scan themselves.
        if (s->oneShotViaRefocus)
            s->refocusRequest = 1;
        else
            s->afEngine->SingleAF(false, newCBAFStats, newCBAFSearch, newJitter);
        if (!s->oneShotKeepsCaf)
            s->cafEnabled = 0;
    } else {
        s->afEngine->SingleAF(false, newCBAFStats, newCBAFSearch, newJitter);
        s->cafEnabled = 0;
    }
    // Passes on whatever cafEnabled came out as, so the engine's switch and the channel's flag
    // agree on each of the paths above.
    s->afEngine->EnableContinuousFocus(s->cafEnabled != 0);
    return true;
}

// The manual branch of CAFProcess goes ahead of phase detection while manualMoveActive is set.
// Continuous focus is switched off as well, because phase detection would otherwise move the lens
// away again once that flag drops.
bool CAFTovra::CmdManualPositionSet(size_t channel, uint32_t param, uint16_t position) {
    sCAFCameraFocusState* s = State(channel);
    if (s == nullptr || s->afEngine == nullptr)
        return false;
    s->manualMoveActive = 1;
    s->cafEnabled = 0;
    s->afEngine->EnableContinuousFocus(false);
    s->afEngine->ManualPositionSet(param, position, newCBAFStats);
    return true;
}

// Continuous focus must be off for the run: with it on, CAFProcess may abort tracking when phase
// detection's position jumps. The direction and step are kept in the channel and copied for each
// frame, so a new call also changes a run already under way.
bool CAFTovra::CmdPeakTrackingStart(size_t channel, uint32_t direction, uint32_t param) {
    sCAFCameraFocusState* s = State(channel);
    if (s == nullptr || s->afEngine == nullptr)
        return false;
    s->trackDirection = direction;
    s->trackParam = param;
    s->cafEnabled = 0;
    s->afEngine->EnableContinuousFocus(false);
    s->afEngine->PeakTrackingAFStart(static_cast<eAFPeakTrackingType>(0), newCBAFStats);
    return true;
}

// Sets both what the host asked for and what is in force; one-shot scans change only the latter. A
// variant other than 1 or 2 becomes 0, and the tracking step returns to 3, undoing an earlier
// kPropTrackParam write.
bool CAFTovra::CmdContinuousFocusEnable(size_t channel, bool enable, uint8_t variant) {
    sCAFCameraFocusState* s = State(channel);
    if (s == nullptr || s->afEngine == nullptr)
        return false;
    s->cafRequested = s->cafEnabled = enable;
    s->afEngine->EnableContinuousFocus(enable);
    s->cafVariant = variant == 1 || variant == 2 ? variant : 0;
    s->trackParam = 3;
    return true;
}

bool CAFTovra::CmdFocusHint(size_t channel) {
    sCAFCameraFocusState* s = State(channel);
    if (s == nullptr)
        return false;
    // A muted hint also withdraws a request that has not been acted on yet, and the command still
    // succeeds. The partner is judged by its own mute flag, so a hint can take effect on one
    // camera and not on the other.
    s->refocusRequest = s->pdafMuteHint ? 0 : 1;
    if (multiCamBehavior == 1)
        if (sCAFCameraFocusState* p = Partner(channel))
            p->refocusRequest = p->pdafMuteHint ? 0 : 1;
    return true;
}

bool CAFTovra::CmdFocusNow(size_t channel, const sFocusNowParams& params) {
    sCAFCameraFocusState* s = State(channel);
    if (s == nullptr)
        return false;
    auto request = [&](sCAFCameraFocusState& c) {
        if (focusNowHintFW) {
            c.refocusRequest = 1;
            c.hint.hintFired = 0;
            c.hint.pdafConfirming = 0;
        }
    };
    s->focusNowPending = 1;
    s->focusNowParams = params;
    // A new request supersedes the open one, so the older id is reported as done. With 7 open and
    // 8 arriving, the done id becomes 7 and the current one 8; this line must therefore precede
    // the next.
    s->focusNowIdDone = s->focusNowId;
    s->focusNowId = params.requestId;
    s->focusNowRunStarted = 0;
    s->focusNowTime = IspTimeCodeGet();
    s->focusNowSatisfied = 0;
    request(*s);
    // The partner gets the same ids, parameters and time, so both cameras report the same request.
    // Whether it takes part depends on multiCamBehavior being 1. The comparison with s covers a
    // partner lookup that returns the channel itself.
    if (sCAFCameraFocusState* p = Partner(channel); p && p != s) {
        p->focusNowPending = multiCamBehavior == 1 ? 1 : 0;
        p->focusNowParams = params;
        p->focusNowIdDone = s->focusNowIdDone;
        p->focusNowRunStarted = s->focusNowRunStarted;
        p->focusNowId = s->focusNowId;
        p->focusNowTime = s->focusNowTime;
        p->focusNowSatisfied = 0;
        request(*p);
    }
    return true;
}

bool CAFTovra::CmdFocusNowHintPreFlashFWGet(size_t channel, uint8_t multiCamFlash,
                                            uint8_t* advice) {
    sCAFCameraFocusState* s = State(channel);
    if (s == nullptr)
        return false;
    // Kept for PreFlashCompletion, which waits for both channels when it is set.
    bMultiCamFlash = multiCamFlash;
    sCAFCameraFocusState* partner = Partner(channel);
    if (partner == s)
        partner = nullptr;
    // Phase detection that cannot focus (no result, no data, or too few valid pixels) leaves the
    // flash to a contrast scan; otherwise the scan the hint started decides.
    const CPDAFResult& r = s->pdafResult;
    uint8_t scan = 0;
    // The limit is inclusive: 65 percent of valid pixels still asks for a contrast scan, 66 leaves
    // the choice to the hint's flags.
    if (r.status == PDAF::kStatusNotAvailable || r.status == PDAF::kStatusNoData ||
        r.validPercent <= 65) {
        scan = 1;
    } else if (bMultiCamFlash && partner && partner->hintStartedScan) {
        scan = partner->hintStartedScan;
    } else {
        scan = s->hintStartedScan;
    }
    // Overrides the choice above: a request that locks the focus when done, or a channel without
    // history buffers, gets no pre-flash scan.
    if (s->focusNowParams.lockWhenDone || s->historyBufferCount == 0)
        scan = 0;
    s->hint.preFlashHint = scan;
    if (partner)
        partner->hint.preFlashHint = scan;
    *advice = scan;
    return true;
}

void CAFTovra::CmdFocusAndSuspendForBracket(bool waitForSlave) {
    // A caller still held from an earlier request is answered first (its focus did not settle):
    // one wait at a time.
    ReleaseBracketCaller(-1);
    focusAndSuspend = 1;
    focusSuspended = 0;
    bktWait4Slave = waitForSlave ? 1 : 0;
    bracketStartTime = IspTimeCodeGet();
    // The caller stays held beyond this command. BracketFocusAndSuspend answers it with 0 once the
    // focus has settled; a stopped stream, kPropFocusSuspendEnd, a newer request or the destructor
    // answers it with -1.
    bracketCaller = CmdHold();
}

// Also called when nobody is held, for instance after a wait started through kPropFocusAndSuspend,
// which stores no caller.
void CAFTovra::ReleaseBracketCaller(int status) {
    CmdRelease(bracketCaller, status);
}

// The bracket's focus settles on a frame that acknowledges the channel's last lens request
// (and, in settle mode 2, once the lens has rested long enough or the wait timed out); then the
// focus is suspended until the last bracket or the suspension's time-out.
void CAFTovra::BracketFocusAndSuspend(size_t channel, const sMetaData* meta) {
    sCAFCameraFocusState& s = focusStates[channel];
    const uint64_t now = IspTimeCodeGet();
    auto micros = [&](uint64_t from) {
        // A start time later than now counts as no time passed. Spans above 32 bits are held at
        // the maximum, because cutting off the upper bits would make a very long wait look short
        // and put off the time-outs.
        const uint64_t ticks = now > from ? now - from : 0;
        return ClockToMicroSecondConvert(
            static_cast<uint32_t>(std::min<uint64_t>(ticks, 0xFFFFFFFF)));
    };
    if (focusAndSuspend && meta) {
        const sAFMetaData& echo = meta->af;
        const uint32_t t = micros(bracketStartTime);
        const bool acknowledged = (echo.request & echo.status) == 0 && echo.counter == s.counter;
        // With a status other than 2 the lens counts as rested at once. In mode 2 with the default
        // times, a lens at rest passes after 0.5 s, while one still moving passes only after 3.9
        // s.
        const bool rested = echo.focusStatus != 2 ||
                            (t > bracketSettleUs && echo.lensMoving == 0) || t > bracketTimeoutUs;
        if (acknowledged && rested)
            s.bracketFocusDone = 1;
        bool proceed = s.bracketFocusDone != 0;
        // Without waiting for the slave, only the meta master's settled frame ends the wait, and
        // it marks the other started channels as done too. With waiting, each started channel must
        // settle on its own frames. Channels without history buffers are neither marked nor waited
        // for.
        if (proceed && totActiveCh > 1) {
            if (!bktWait4Slave) {
                proceed = meta->isMetaMaster;
                if (proceed)
                    for (size_t i = 0; i < cafChannelTot; i++)
                        if (focusStates[i].started && focusStates[i].historyBufferCount)
                            focusStates[i].bracketFocusDone = 1;
            } else {
                for (size_t i = 0; i < cafChannelTot; i++)
                    if (focusStates[i].started && focusStates[i].historyBufferCount &&
                        !focusStates[i].bracketFocusDone)
                        proceed = false;
            }
        }
        // The settled marks stay set during the suspension. They are what keeps the
        // phase-detection branch and its aborts in CAFProcess from moving the lens between the
        // brackets.
        if (proceed) {
            focusAndSuspend = 0;
            focusSuspended = 1;
            suspendStartTime = now;
            suspendTimeoutUs = 10000000;
            ReleaseBracketCaller(0);
        }
    } else if (focusSuspended && meta) {
        // Clearing the marks afterwards lets continuous focus resume on the following frames. The
        // time-out covers a sequence whose last bracket is never seen.
        if (meta->ae.isLastBracket || micros(suspendStartTime) > suspendTimeoutUs) {
            focusSuspended = 0;
            for (size_t i = 0; i < cafChannelTot; i++)
                if (focusStates[i].started && focusStates[i].historyBufferCount)
                    focusStates[i].bracketFocusDone = 0;
        }
    }
}

// A pre-flash scan is done once the channel's search ends while the flash is on; with several
// cameras the primary one's (or, for a two-camera flash, both channels') ends it.
void CAFTovra::PreFlashCompletion(size_t channel, const sMetaData* meta, sAFMetaData* out) {
    sCAFCameraFocusState& s = focusStates[channel];
    if (s.bInFlash && out->searchDone) {
        // The mark stays until the completion is reported, because with two cameras the searches
        // may end on different frames.
        s.bAFDonePreflashCh = 1;
        s.hint.flashScanHandled = s.hint.flashScanStarted = 0;
        if (s.historyBufferCount != 0)
            CLogger::Print("AFDBG CH[%zu]: FC=[%d] bAFDonePreflashCh=[%d]\n", channel,
                           meta ? static_cast<int>(meta->frameNumber) : 0, s.bAFDonePreflashCh);
    }
    auto clearAll = [&] {
        out->bAFDonePreflash = 1;
        for (size_t i = 0; i < cafChannelTot; i++)
            focusStates[i].bAFDonePreflashCh = focusStates[i].bInFlash = 0;
    };
    // Set anew on each frame, so the completion appears in one record only; the marks behind it
    // are cleared when it is reported.
    out->bAFDonePreflash = 0;
    if (totActiveCh <= 1 || !multiCamFocus) {
        if (s.bAFDonePreflashCh) {
            out->bAFDonePreflash = 1;
            s.bAFDonePreflashCh = s.bInFlash = 0;
        }
    } else if (!bMultiCamFlash) {
        if (channel == primaryCh && s.bAFDonePreflashCh)
            clearAll();
    } else if (cafChannelTot >= 2 && focusStates[0].bAFDonePreflashCh &&
               focusStates[1].bAFDonePreflashCh) {
        // The two-camera flash applies to one completion. The next needs another
        // CmdFocusNowHintPreFlashFWGet call, and until then the primary channel alone ends a
        // pre-flash scan.
        bMultiCamFlash = 0;
        clearAll();
    }
}

namespace {

// The platforms whose focus statistics carry tiles, and those whose flow runs the blur metric.
bool TilePlatform(uint32_t p) {
    return p == 44 || p == 45 || (p >= 80 && p <= 83) || p == 90 || p == 95 ||
           (p >= 167 && p <= 170) || (p >= 172 && p <= 175) || (p >= 180 && p <= 183) ||
           (p >= 194 && p <= 196);
}

bool BlurMetricPlatform(uint32_t p) {
    // This range also lies within TilePlatform's list, so a platform that runs the blur metric has
    // tiles as well. Keep it so when either list changes.
    return p >= 172 && p <= 175;
}

}  // namespace

// One value sets seven switches, replacing earlier single settings. With 1, platform 174 gets
// tiles and the blur metric, platform 90 tiles alone, and a platform in neither list has both
// switched off.
void CAFTovra::CmdNewCBAFStatsParamsSet(uint8_t enable, uint32_t platform) {
    newCBAFStats = newCBAFSearch = newPeakTracking = newJitter = newHintTuning = enable;
    afTiles = TilePlatform(platform) ? enable : 0;
    blurMStats = BlurMetricPlatform(platform) ? enable : 0;
}

bool CAFTovra::CmdAllocateAFHistoryBuffers(size_t channel, uint32_t count) {
    sCAFCameraFocusState* s = State(channel);
    if (s == nullptr || s->afEngine == nullptr)
        return false;
    // A nonzero count does more than size the buffers: it lets the blur metric run and makes the
    // channel take part in bracket suspension and pre-flash advice.
    s->historyBufferCount = count;
    if (s->afEngine->AllocateAFHistoryBuffers(count))
        return true;
    // The engine gave every buffer back: the channel is no focus-history channel.
    s->historyBufferCount = 0;
    KFX_WARN("CAFTovra: CH[%zu] no memory for %u focus histories", channel, count);
    return false;
}

bool CAFTovra::CmdPropertyWrite(size_t channel, uint32_t id, uint32_t value) {
    sCAFCameraFocusState* s = State(channel);
    if (s == nullptr)
        return false;
    // Switches are stored as 0 or 1 whatever nonzero value arrives; modes and counts below use the
    // raw value.
    const uint8_t on = value != 0 ? 1 : 0;
    switch (id) {
    case kPropSlaveRangeFromMaster:
        slaveRangeFromMaster = on;
        break;
    case kPropSlaveAfterMaster:
        slaveAfterMaster = on;
        break;
    case kPropContinuousFocusMode:
        // 0 off; 1, 2, 3 on with variant 0, 1, 2; any other value keeps the switch.
        if (value <= 3) {
            // For example, 3 turns continuous focus on with variant 2, and 0 turns it off with
            // variant 0. Values above 3 skip this, but the tracking step is still reset and the
            // engine's switch refreshed.
            s->cafRequested = s->cafEnabled = value != 0 ? 1 : 0;
            s->cafVariant = value >= 2 ? static_cast<uint8_t>(value - 1) : 0;
        }
        s->trackParam = 3;
        if (s->afEngine)
            s->afEngine->EnableContinuousFocus(s->cafEnabled != 0);
        break;
    case kPropTrackParam:
        s->trackParam = value;
        break;
    case kPropPdafEnable:
        s->pdafRequested = on;
        break;
    case kPropPdafStepParam:
        // Keeps the low 16 bits as a signed number: 0xFFFF is stored as -1. The read widens it
        // with its sign, so it comes back as 0xFFFFFFFF.
        s->pdafStepParam = static_cast<int16_t>(value);
        break;
    case kPropPdafAbortDistance:
        s->pdafAbortDistance = static_cast<int16_t>(value);
        break;
    case kPropFocusAndSuspend:
        // Starts the same wait as the bracket command but ignores the value and holds no caller.
        // bktWait4Slave keeps what the last bracket command gave it.
        bracketStartTime = IspTimeCodeGet();
        focusAndSuspend = 1;
        focusSuspended = 0;
        break;
    case kPropFocusSuspendEnd:
        focusAndSuspend = focusSuspended = 0;
        // A caller still waiting for the bracket's focus is answered: it did not settle.
        ReleaseBracketCaller(-1);
        break;
    case kPropInfo:
        Info();
        break;
    case kPropOneShotViaRefocus:
        s->oneShotViaRefocus = on;
        break;
    case kPropOneShotKeepsCaf:
        s->oneShotKeepsCaf = on;
        break;
    case kPropSlaveRangeValid:
        s->slaveRangeValid = on;
        break;
    case kPropMultiCamFocus:
        multiCamFocus = on;
        break;
    case kPropMultiCamBehavior:
        multiCamBehavior = value;
        // The behavior also sets the independence switch, so a separate kPropMultiCamIndependent
        // write lasts only until the next write of the behavior.
        multiCamIndependent = value == 0 ? 1 : 0;
        break;
    case kPropHoldRequest:
        holdRequest = on;
        break;
    case kPropMultiCamIndependent:
        multiCamIndependent = on;
        break;
    case kPropNewCBAFStats:
        newCBAFStats = on;
        break;
    case kPropDigitalFlashRule:
        digitalFlashRule = on;
        break;
    case kPropAfDebug:
        afDebug = value;
        break;
    case kPropKaleidoEnable:
        kaleidoEnable = on;
        CLogger::Print("CAFTovra::CmdPropertyWrite kaleidoEnable=[%d]\n", kaleidoEnable);
        break;
    // A write to these succeeds without any effect, unlike one to an unknown id, which is refused.
    case kPropHintStartedScan:
    case kPropSlaveFocusPosition:
    case kPropSlaveObjectDistance:
        break;  // Read only.
    case kPropPreFlashHint:
        s->hint.preFlashHint = on;
        break;
    case kPropFocusNowHintFW:
        focusNowHintFW = on;
        break;
    case kPropRangeRestriction:
        focusRangeRestrictionMode = value;
        break;
    case kPropNewCBAFSearch:
        newCBAFSearch = on;
        break;
    case kPropNewPeakTracking:
        newPeakTracking = on;
        break;
    case kPropNewJitter:
        newJitter = on;
        break;
    case kPropNewHintTuning:
        newHintTuning = on;
        break;
    case kPropAfTiles:
        afTiles = on;
        break;
    case kPropBlurMStats:
        blurMStats = on;
        break;
    case kPropHintVariant:
        prop1865 = on;
        break;
    case kPropReportMultiCamBusy:
        reportMultiCamBusy = value;
        break;
    case kPropFocusRoiDisplay:
        focusRoiDisplay = on;
        break;
    default:
        return false;  // Ids the filter does not keep are refused, as their reads are.
    }
    return true;
}

// The return value tells whether the channel exists, and known whether the id does. An unknown id
// thus returns true with known false and the value untouched; RunCommand turns that into a
// refusal.
bool CAFTovra::CmdPropertyRead(size_t channel, uint32_t id, uint32_t* value, bool* known) {
    sCAFCameraFocusState* s = State(channel);
    if (s == nullptr)
        return false;
    *known = true;
    switch (id) {
    // Answers on or off only: a mode written as 3 reads back as 1. It also reads 0 after a
    // one-shot scan or a manual move has switched continuous focus off.
    case kPropContinuousFocusMode:
        *value = s->cafEnabled;
        break;
    case kPropTrackParam:
        *value = s->trackParam;
        break;
    // Tells whether phase detection is in force, not what was written. After a write of 1 it still
    // reads 0 until a frame has found an available result.
    case kPropPdafEnable:
        *value = s->pdafEnabled;
        break;
    case kPropPdafStepParam:
        *value = static_cast<uint32_t>(static_cast<int32_t>(s->pdafStepParam));
        break;
    case kPropPdafAbortDistance:
        *value = static_cast<uint32_t>(static_cast<int32_t>(s->pdafAbortDistance));
        break;
    case kPropFocusAndSuspend:
        *value = focusAndSuspend;
        break;
    case kPropFocusSuspendEnd:
        *value = focusSuspended;
        break;
    case kPropInfo:
        Info();
        *value = 0;
        break;
    case kPropOneShotViaRefocus:
        *value = s->oneShotViaRefocus;
        break;
    case kPropOneShotKeepsCaf:
        *value = s->oneShotKeepsCaf;
        break;
    case kPropSlaveRangeValid:
        *value = s->slaveRangeValid;
        break;
    // Held in 1/256 mm: a stored 1280 prints as 5 mm, while the caller receives the raw 1280. The
    // object distance below uses the same scale in centimetres.
    case kPropSlaveFocusPosition:
        *value = static_cast<uint32_t>(s->slaveFocusPosition);
        CLogger::Print("slaveFocusPosition %f mm (0x%08x)\n\n", s->slaveFocusPosition / 256.0,
                       *value);
        break;
    case kPropSlaveObjectDistance:
        *value = static_cast<uint32_t>(s->slaveObjectDistance);
        CLogger::Print("slaveObjectDistance %f cm (0x%08x)\n\n", s->slaveObjectDistance / 256.0,
                       *value);
        break;
    case kPropMultiCamFocus:
        *value = multiCamFocus;
        break;
    case kPropMultiCamBehavior:
        *value = multiCamBehavior;
        break;
    case kPropMultiCamIndependent:
        *value = multiCamIndependent;
        break;
    case kPropNewCBAFStats:
        *value = newCBAFStats;
        break;
    case kPropDigitalFlashRule:
        *value = digitalFlashRule;
        break;
    case kPropAfDebug:
        *value = afDebug;
        break;
    case kPropKaleidoEnable:
        *value = kaleidoEnable;
        break;
    // Answers for the whole filter: 1 if any started channel has a scan begun by a hint, whichever
    // channel was named in the request.
    case kPropHintStartedScan: {
        uint32_t any = 0;
        for (size_t i = 0; i < cafChannelTot; i++)
            any |= focusStates[i].started && focusStates[i].hintStartedScan ? 1 : 0;
        *value = any;
        break;
    }
    case kPropPreFlashHint:
        *value = s->hint.preFlashHint;
        break;
    case kPropFocusNowHintFW:
        *value = focusNowHintFW;
        break;
    case kPropRangeRestriction:
        *value = focusRangeRestrictionMode;
        break;
    case kPropNewCBAFSearch:
        *value = newCBAFSearch;
        break;
    case kPropNewPeakTracking:
        *value = newPeakTracking;
        break;
    case kPropNewJitter:
        *value = newJitter;
        break;
    case kPropNewHintTuning:
        *value = newHintTuning;
        break;
    case kPropAfTiles:
        *value = afTiles;
        break;
    case kPropBlurMStats:
        *value = blurMStats;
        break;
    case kPropHintVariant:
        *value = prop1865;
        break;
    case kPropReportMultiCamBusy:
        *value = reportMultiCamBusy;
        break;
    case kPropFocusRoiDisplay:
        *value = focusRoiDisplay;
        break;
    default:
        *known = false;
        break;
    }
    return true;
}

// The payload opens with the host's channel number, and the arguments follow after kHeaderBytes,
// so it must be at least that long. Answers are written over the arguments in place. Sizes beyond
// the header are tested per command, and a refusal returns -1.
int CAFTovra::RunCommand(uint32_t id, uint8_t* payload, size_t bytes) {
    uint64_t caller;
    std::memcpy(&caller, payload, sizeof caller);
    // The first comparison keeps the subtraction from wrapping. With a base of 4 and two channels,
    // 4 and 5 are accepted and become 0 and 1.
    if (caller < channelBaseNumber || caller - channelBaseNumber >= cafChannelTot)
        return -1;
    const size_t channel = caller - channelBaseNumber;
    CAFAFEFennel* engine = focusStates[channel].afEngine;
    uint8_t* args = payload + kHeaderBytes;
    const size_t argBytes = bytes - kHeaderBytes;
    auto fits = [&](size_t n) { return argBytes >= n; };
    switch (id) {
    case kCmdReset:
        return ChannelResetState(channel) ? 0 : -1;
    case kCmdUpdateSuspend:
        CmdUpdateSuspend(true);
        return 0;
    case kCmdUpdateResume:
        CmdUpdateSuspend(false);
        return 0;
    case kCmdWindowWeightSet:
        if (!fits(kStatAFWindowCount) || engine == nullptr)
            return -1;
        engine->SetWindowWeight(args);
        return 0;
    case kCmdWindowWeightGet:
        if (!fits(kStatAFWindowCount) || engine == nullptr)
            return -1;
        engine->GetWindowWeight(args);
        return 0;
    case kCmdOneShot:
        return CmdOneShot(channel) ? 0 : -1;
    case kCmdPeakPredictionEnable:
        if (!fits(1) || engine == nullptr)
            return -1;
        engine->PeakPredictionEnable(args[0] != 0);
        return 0;
    case kCmdManualPositionSet: {
        sManualPositionArgs a;
        if (!fits(sizeof a))
            return -1;
        // Arguments are copied out and not read through a cast pointer, as a byte payload promises
        // no alignment for the structure.
        std::memcpy(&a, args, sizeof a);
        return CmdManualPositionSet(channel, a.param, a.position) ? 0 : -1;
    }
    case kCmdPeakTrackingStart: {
        sPeakTrackingArgs a;
        if (!fits(sizeof a))
            return -1;
        std::memcpy(&a, args, sizeof a);
        return CmdPeakTrackingStart(channel, a.direction, a.param) ? 0 : -1;
    }
    case kCmdContinuousFocusEnable:
        if (!fits(1))
            return -1;
        // The variant byte is optional: a payload holding just the switch gets variant 0.
        return CmdContinuousFocusEnable(channel, args[0] != 0, fits(2) ? args[1] : 0) ? 0 : -1;
    case kCmdPropertyWrite: {
        sPropertyArgs a;
        if (!fits(sizeof a))
            return -1;
        std::memcpy(&a, args, sizeof a);
        return CmdPropertyWrite(channel, a.property, a.value) ? 0 : -1;
    }
    case kCmdPropertyRead: {
        sPropertyArgs a;
        if (!fits(sizeof a))
            return -1;
        std::memcpy(&a, args, sizeof a);
        bool known = false;
        if (!CmdPropertyRead(channel, a.property, &a.value, &known))
            return -1;
        // The answer replaces the request in place. For an unknown id the copy leaves the value as
        // it was sent.
        std::memcpy(args, &a, sizeof a);
        // An id the filter does not answer is refused rather than left unfilled.
        return known ? 0 : -1;
    }
    case kCmdSearchPositionGet: {
        sSearchPositionArgs where;
        if (!fits(sizeof where) || engine == nullptr)
            return -1;
        std::memcpy(&where, args, sizeof where);
        // The payload carries addresses instead of the data, so the engine works directly on the
        // caller's arrays and both pointers must be given.
        if (where.positions == nullptr || where.count == nullptr)
            return -1;
        engine->GetSearchPosition(where.positions, where.count);
        return 0;
    }
    case kCmdSearchPositionSet: {
        sSearchPositionSetArgs list;
        if (!fits(sizeof list) || engine == nullptr)
            return -1;
        std::memcpy(&list, args, sizeof list);
        // An empty list may come without an address; a null address with a nonzero count is
        // refused.
        if (list.positions == nullptr && list.count != 0)
            return -1;
        // A scan keeps the list it started with. The new one is dropped with a log line, yet the
        // command returns 0, so the caller cannot tell from the status that nothing changed.
        if (!engine->CanSetOneShotSearchPositions()) {
            CLogger::Print(
                "CAFTovra::CmdSearchPositionSet: Setting pos array while scanning! "
                "ch=%zu\n",
                channel);
            return 0;
        }
        // More positions than a scan holds are refused, the list in force kept.
        return engine->SetSearchPosition(list.positions, list.count) ? 0 : -1;
    }
    case kCmdEarlyOutParamSet:
        if (!fits(kEarlyOutBytes) || engine == nullptr)
            return -1;
        engine->SetEarlyOutParam(args);
        return 0;
    case kCmdEarlyOutParamGet:
        if (!fits(kEarlyOutBytes) || engine == nullptr)
            return -1;
        engine->GetEarlyOutParam(args);
        return 0;
    case kCmdNewCBAFSearchParamsSet:
        if (!fits(kNewSearchBytes))
            return -1;
        // The bytes are stored as sent, without being reduced to 0 or 1 as property writes are,
        // and the matching get returns them in the same order. The blur metric's switch is not
        // part of this set.
        newCBAFSearch = args[0];
        newPeakTracking = args[1];
        newJitter = args[2];
        newHintTuning = args[3];
        afTiles = args[4];
        return 0;
    case kCmdNewCBAFSearchParamsGet:
        if (!fits(kNewSearchBytes))
            return -1;
        args[0] = newCBAFSearch;
        args[1] = newPeakTracking;
        args[2] = newJitter;
        args[3] = newHintTuning;
        args[4] = afTiles;
        return 0;
    case kCmdKaleidoParamsSet:
        if (!fits(1))
            return -1;
        kaleidoEnable = args[0];
        return 0;
    case kCmdKaleidoParamsGet:
        if (!fits(1))
            return -1;
        args[0] = kaleidoEnable;
        return 0;
    case kCmdFocusPosOverrideSet: {
        uint16_t position;
        if (!fits(sizeof position) || engine == nullptr)
            return -1;
        std::memcpy(&position, args, sizeof position);
        engine->FocusPosOverride(position);
        return 0;
    }
    case kCmdPeakTrackingEnable:
        // Peak tracking runs when it is started; the switch changes nothing.
        return fits(1) ? 0 : -1;
    case kCmdFocusModeSet: {
        uint16_t mode;
        if (!fits(sizeof mode) || engine == nullptr)
            return -1;
        std::memcpy(&mode, args, sizeof mode);
        engine->FocusModeSet(mode);
        return 0;
    }
    case kCmdFocusModeGet: {
        uint16_t mode = 0;
        if (!fits(sizeof mode) || engine == nullptr)
            return -1;
        engine->FocusModeGet(&mode);
        std::memcpy(args, &mode, sizeof mode);
        return 0;
    }
    case kCmdMatrixModeConfigSet: {
        sMatrixModeConfig m;
        if (!fits(sizeof m) || engine == nullptr)
            return -1;
        std::memcpy(&m, args, sizeof m);
        engine->MatrixModeConfigSet(m.percentile, m.dropCount, m.dropRatio, m.minContrast,
                                    m.defaultPosition);
        return 0;
    }
    case kCmdMatrixModeConfigGet: {
        sMatrixModeConfig m{};
        if (!fits(sizeof m) || engine == nullptr)
            return -1;
        engine->MatrixModeConfigGet(&m.percentile, &m.dropCount, &m.dropRatio, &m.minContrast,
                                    &m.defaultPosition);
        std::memcpy(args, &m, sizeof m);
        return 0;
    }
    case kCmdFocusMultiCamBehaviorSet: {
        uint32_t behavior;
        if (!fits(sizeof behavior))
            return -1;
        std::memcpy(&behavior, args, sizeof behavior);
        // The same pair that kPropMultiCamBehavior sets; the two routes must stay alike, since
        // CAFProcess reads both values.
        multiCamBehavior = behavior;
        multiCamIndependent = behavior == 0 ? 1 : 0;
        return 0;
    }
    case kCmdFocusPeakTrackingSpeedTableSet: {
        // The payload holds a pointer to the table, so the size tested and copied is that of the
        // pointer, not of the table.
        const sFocusPeakTrackingSpeedTable* table;
        if (!fits(sizeof table) || engine == nullptr)
            return -1;
        std::memcpy(&table, args, sizeof table);
        engine->SetPeakTrackingSpeedTable(table);
        return 0;
    }
    case kCmdPDAFEnable:
        if (!fits(1))
            return -1;
        focusStates[channel].pdafRequested = args[0];
        return 0;
    case kCmdFocusNowHintFWSet:
        if (!fits(1))
            return -1;
        focusNowHintFW = args[0] != 0 ? 1 : 0;
        return 0;
    case kCmdFocusNowHintFWGet:
        if (!fits(1))
            return -1;
        args[0] = focusNowHintFW;
        return 0;
    case kCmdNewCBAFStatsParamsSet:
        if (!fits(1))
            return -1;
        CmdNewCBAFStatsParamsSet(args[0],
                                 CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0);
        return 0;
    case kCmdNewCBAFStatsParamsGet:
        if (!fits(1))
            return -1;
        args[0] = newCBAFStats;
        return 0;
    case kCmdAllocateAFHistoryBuffers: {
        uint32_t count;
        if (!fits(sizeof count))
            return -1;
        std::memcpy(&count, args, sizeof count);
        return CmdAllocateAFHistoryBuffers(channel, count) ? 0 : -1;
    }
    case kCmdFocusRangeRestrictionModeSet:
        if (!fits(1))
            return -1;
        focusRangeRestrictionMode = args[0];
        return 0;
    case kCmdFocusRangeRestrictionModeGet:
        if (!fits(1))
            return -1;
        // This route carries one byte, while the property carries 32 bits: a mode of 256 written
        // as a property reads back as 0 here.
        args[0] = static_cast<uint8_t>(focusRangeRestrictionMode);
        return 0;
    case kCmdFocusHint:
        return CmdFocusHint(channel) ? 0 : -1;
    case kCmdFocusNow: {
        if (!fits(sizeof(sFocusNowParams)))
            return -1;
        sFocusNowParams params;
        std::memcpy(&params, args, sizeof params);
        return CmdFocusNow(channel, params) ? 0 : -1;
    }
    case kCmdFocusNowHintPreFlashFWGet: {
        sPreFlashAdviceArgs a;
        if (!fits(sizeof a))
            return -1;
        std::memcpy(&a, args, sizeof a);
        if (!CmdFocusNowHintPreFlashFWGet(channel, a.multiCamFlash, &a.advice))
            return -1;
        std::memcpy(args, &a, sizeof a);
        return 0;
    }
    case kCmdMatrixModeDebugGet: {
        sMatrixModeDebugArgs a;
        if (!fits(sizeof a) || engine == nullptr)
            return -1;
        std::memcpy(&a, args, sizeof a);
        // The five arrays belong to the caller and must all be given. The three single results
        // come back inside the argument structure, which is why it is copied back afterwards.
        if (!a.windowPosition || !a.windowWeight || !a.windowIndex || !a.scanPositions ||
            !a.windowScores)
            return -1;
        engine->MatrixModeDebugGet(a.windowPosition, a.windowWeight, a.windowIndex, a.scanPositions,
                                   a.windowScores, &a.selectedPosition, &a.windowCount,
                                   &a.positionCount);
        std::memcpy(args, &a, sizeof a);
        return 0;
    }
    case kCmdScanHistoryGet: {
        sScanHistoryArgs a;
        if (!fits(sizeof a) || engine == nullptr)
            return -1;
        std::memcpy(&a, args, sizeof a);
        if (!a.count || !a.positions || !a.histories)
            return -1;
        engine->ScanHistoryGet(a.count, a.positions, a.histories);
        return 0;
    }
    case kCmdFocusAndSuspendForBracket:
        // With no channel streaming no frame could settle the focus: the caller is not held.
        if (!fits(1) || totActiveCh == 0)
            return -1;
        // The command returns 0 straight away, but the outcome of the focus reaches the held
        // caller later, as the status given to ReleaseBracketCaller.
        CmdFocusAndSuspendForBracket(args[0] != 0);
        return 0;
    case kCmdFocusAndSuspendForBracketParams: {
        uint32_t settleUs;
        if (!fits(sizeof settleUs))
            return -1;
        std::memcpy(&settleUs, args, sizeof settleUs);
        CmdFocusAndSuspendForBracketParams(settleUs);
        return 0;
    }
    case kCmdFocusSlavePosGet:
        if (!fits(sizeof(int32_t)))
            return -1;
        // The raw value in 1/256 mm, the same one the property read returns, and 0 after a channel
        // reset.
        std::memcpy(args, &focusStates[channel].slaveFocusPosition, sizeof(int32_t));
        return 0;
    case kCmdFocusSlaveDistGet:
        if (!fits(sizeof(int32_t)))
            return -1;
        std::memcpy(args, &focusStates[channel].slaveObjectDistance, sizeof(int32_t));
        return 0;
    default:
        return -1;
    }
}
