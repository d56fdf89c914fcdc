#include "camera/statistics/CFEStatAlder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/statistics.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/CDMADrv.h"
#include "camera/drivers/FE/CFEStatsDrv.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/core/log.h"

namespace {

constexpr size_t kStackBytes = 8192;
constexpr size_t kFsmDepth = 8;
constexpr int kFsmDebugLevel = 10;

CFEStatAlder* Self(void* context) {
    return static_cast<CFEStatAlder*>(context);
}

}  // namespace

CFEStatAlder::CFEStatAlder(const char* name, CObject* parent, int priority, uint32_t index)
    : CFEStat(name, parent, priority, 1, kOutputs, kPools), statIndex(index) {
    // Every state that waits for a frame's statistics enters WaitForStats, which completes the
    // frame once every expected read-out and the pipe's done came.
    using T = CFEStatAlder;
    static const sCFSMElem statsFSMDefinition[] = {
        sCFSMElem::Begin("statsFSMDefinition"),
        sCFSMElem::State(St::Idle, "", nullptr, nullptr),
        sCFSMElem::Transition(EvReset, "", St::Initialised, "", &T::EventReset),
        sCFSMElem::State(St::Initialised, "", nullptr, nullptr),
        sCFSMElem::Transition(EvCmd, "", St::Stopped, "", &T::EventCmdStopped),
        sCFSMElem::Transition(EvStart, "", St::Ready, "", &T::EventStart),
        sCFSMElem::Transition(EvReset, "", St::Initialised, "", nullptr),
        sCFSMElem::Transition(EvTearDown, "", St::Idle, "", nullptr),
        sCFSMElem::State(St::Stopped, "", nullptr, nullptr),
        sCFSMElem::Transition(EvCmd, "", St::Stopped, "", &T::EventCmdStopped),
        sCFSMElem::Transition(EvStart, "", St::Ready, "", &T::EventStart),
        sCFSMElem::Transition(EvHwReset, "", St::Stopped, "", &T::EventHwReset),
        sCFSMElem::Transition(EvReset, "", St::Initialised, "", &T::EventReset),
        sCFSMElem::Transition(EvTearDown, "", St::Idle, "", nullptr),
        sCFSMElem::State(St::Ready, "", &T::EnterReady, nullptr),
        sCFSMElem::Transition(EvCmd, "", St::Ready, "", &T::EventCmd),
        sCFSMElem::Transition(EvStop, "", St::Stopped, "", &T::EventStopInReady),
        sCFSMElem::Transition(EvInput, "", St::Processing, "", &T::InputProcess),
        sCFSMElem::State(St::Processing, "", &T::WaitForStats, nullptr),
        sCFSMElem::Transition(EvCmd, "", St::Processing, "", &T::EventCmd),
        sCFSMElem::Transition(EvInput, "", St::Processing, "", &T::EventInputQueue),
        sCFSMElem::Transition(EvProcessNext, "", St::ProcessingNext, "", &T::InputProcessNext),
        sCFSMElem::Transition(EvAECollected, "", St::Processing, "", &T::EventAEStatCollected),
        sCFSMElem::Transition(EvAWBCollected, "", St::Processing, "", &T::EventAWBStatCollected),
        sCFSMElem::Transition(EvAFCollected, "", St::Processing, "", &T::EventAFStatCollected),
        sCFSMElem::Transition(EvLTMCollected, "", St::Processing, "", &T::EventLTMStatCollected),
        sCFSMElem::Transition(EvHRCollected, "", St::Processing, "", &T::EventHRStatCollected),
        sCFSMElem::Transition(EvAllCollected, "", St::Processing, "", &T::EventAllStatCollected),
        sCFSMElem::Transition(EvDone, "", St::Ready, "", &T::ProcessCompleted),
        sCFSMElem::Transition(EvStop, "", St::Stopping, "", &T::EventStopping),
        sCFSMElem::State(St::ProcessingNext, "", &T::WaitForStats, nullptr),
        sCFSMElem::Transition(EvCmd, "", St::ProcessingNext, "", &T::EventCmd),
        sCFSMElem::Transition(EvInput, "", St::ProcessingNext, "", nullptr),
        sCFSMElem::Transition(EvAECollected, "", St::ProcessingNext, "", &T::EventAEStatCollected),
        sCFSMElem::Transition(EvAWBCollected, "", St::ProcessingNext, "",
                              &T::EventAWBStatCollected),
        sCFSMElem::Transition(EvAFCollected, "", St::ProcessingNext, "", &T::EventAFStatCollected),
        sCFSMElem::Transition(EvLTMCollected, "", St::ProcessingNext, "",
                              &T::EventLTMStatCollected),
        sCFSMElem::Transition(EvHRCollected, "", St::ProcessingNext, "", &T::EventHRStatCollected),
        sCFSMElem::Transition(EvAllCollected, "", St::ProcessingNext, "",
                              &T::EventAllStatCollected),
        sCFSMElem::Transition(EvDone, "", St::Processing, "", &T::ProcessCompletedToNext),
        sCFSMElem::Transition(EvStop, "", St::StoppingNext, "", &T::EventStopping),
        sCFSMElem::State(St::Stopping, "", &T::WaitForStats, nullptr),
        sCFSMElem::Transition(EvInput, "", St::Stopping, "", &T::EventBufferDropped),
        sCFSMElem::Transition(EvAECollected, "", St::Stopping, "",
                              &T::EventAEStatCollectedStopping),
        sCFSMElem::Transition(EvAWBCollected, "", St::Stopping, "",
                              &T::EventAWBStatCollectedStopping),
        sCFSMElem::Transition(EvAFCollected, "", St::Stopping, "",
                              &T::EventAFStatCollectedStopping),
        sCFSMElem::Transition(EvLTMCollected, "", St::Stopping, "",
                              &T::EventLTMStatCollectedStopping),
        sCFSMElem::Transition(EvHRCollected, "", St::Stopping, "",
                              &T::EventHRStatCollectedStopping),
        sCFSMElem::Transition(EvAllCollected, "", St::Stopping, "", &T::EventAllStatCollected),
        sCFSMElem::Transition(EvDone, "", St::Stopped, "", &T::EventStop),
        sCFSMElem::State(St::StoppingNext, "", &T::WaitForStats, nullptr),
        sCFSMElem::Transition(EvInput, "", St::StoppingNext, "", &T::EventBufferDropped),
        sCFSMElem::Transition(EvAECollected, "", St::StoppingNext, "",
                              &T::EventAEStatCollectedStopping),
        sCFSMElem::Transition(EvAWBCollected, "", St::StoppingNext, "",
                              &T::EventAWBStatCollectedStopping),
        sCFSMElem::Transition(EvAFCollected, "", St::StoppingNext, "",
                              &T::EventAFStatCollectedStopping),
        sCFSMElem::Transition(EvLTMCollected, "", St::StoppingNext, "",
                              &T::EventLTMStatCollectedStopping),
        sCFSMElem::Transition(EvHRCollected, "", St::StoppingNext, "",
                              &T::EventHRStatCollectedStopping),
        sCFSMElem::Transition(EvAllCollected, "", St::StoppingNext, "", &T::EventAllStatCollected),
        sCFSMElem::Transition(EvDone, "", St::Stopping, "", &T::ProcessCompletedToNext),
        sCFSMElem::End(),
    };
    char fsmName[CObject::kNameLength];
    std::snprintf(fsmName, sizeof(fsmName), "%sFSM", name);
    if (CFSM::instance)
        fsm = CFSM::instance->Create(statsFSMDefinition, fsmName, this, St::Idle, kFsmDepth, 16,
                                     kFsmDebugLevel);
    stopTimer = kfx::os::TimerAllocate();
    bool valid = fsm && stopTimer && CSemaphorePool::instance;
    for (size_t i = 0; valid && i < kSemaCount; i++) {
        sema[i] = CSemaphorePool::instance->ObjectAcquire();
        valid = sema[i] != 0;
    }
    // The task waits on each semaphore as a signal of its own and gives the signals back to the
    // pool when it ends, so they are taken from it here.
    size_t signals = 0;
    while (valid && signals < kSemaCount && CSignalPool::instance &&
           CSignalPool::instance->Acquire())
        signals++;
    constructed = valid && Spawn(kStackBytes, kSemaCount, sema) == 0;
    if (!constructed)
        while (signals-- > 0)
            CSignalPool::instance->Return();
}

CFEStatAlder::~CFEStatAlder() {
    // The task ends first: nothing may run on the queue or the machine while they go.
    if (constructed)
        CIOObject::TearDown();
    if (stopTimer) {
        kfx::os::TimerStop(stopTimer);
        kfx::os::TimerFree(stopTimer);
    }
    if (curValid)
        BuffRefFree(cur);
    if (nextValid)
        BuffRefFree(next);
    FlushCommandQueues();
    ColourHistRelease(-1);
    if (fsm && CFSM::instance)
        CFSM::instance->Delete(fsm);
    delete hostStatProxy;
}

void CFEStatAlder::Info() const {
    CFEStat::Info();
    const InfoOutputter out = InfoOut();
    if (curValid)
        if (const sMetaData* meta = FrameMeta(cur))
            out("  Frame %d, Mode = %d\n", static_cast<int>(meta->frameNumber), kReportedMode);
    out("  inputMode %d\n", static_cast<int>(inputMode));
    out("  completedControl 0x%x, control 0x%x \n", completedControl, control);
    static constexpr struct {
        festat::eStatConsumer kind;
        const char* name;
    } kKinds[] = {{festat::kStatAE, "AE"},
                  {festat::kStatAF, "AF"},
                  {festat::kStatAWB, "AWB"},
                  {festat::kStatLTM, "LTM"},
                  {festat::kStatHDR, "HR"}};
    const festat::CStatCollect* collect = Collect();
    for (const auto& k : kKinds) {
        const uint64_t got = collect ? collect->Collected(k.kind) : 0;
        const uint64_t want = collect ? collect->Expected(k.kind) : 0;
        out("  Collected %s: %#08x%08x, expected %#08x%08x\n", k.name,
            static_cast<unsigned>(got >> 32), static_cast<unsigned>(got),
            static_cast<unsigned>(want >> 32), static_cast<unsigned>(want));
    }
    if (const _FE_3A_Stats_Fennel* hdr = HeaderTemplate()) {
        const auto yes = [](uint8_t on) { return on ? "YES" : "NO"; };
        for (size_t i = 0; i < kStatAEAWBWindowCount; i++) {
            const sStatExtent ae = hdr->aeWindowSize[i], awb = hdr->awbWindowSize[i];
            if (!ae.IsEmpty())
                out("  AE window [%zu]: w(%d), h(%d), enable (%s)\n", i, ae.width, ae.height,
                    yes(hdr->aeWindowEnabled[i]));
            if (!awb.IsEmpty())
                out("  AWB window [%zu]: w(%d), h(%d), enable (%s) \n", i, awb.width, awb.height,
                    yes(hdr->awbWindowEnabled[i]));
        }
        for (size_t i = 0; i < kStatAFWindowCount; i++) {
            const sStatExtent af = hdr->afWindowSize[i];
            if (!af.IsEmpty())
                out("  AF window [%zu]: w(%d), h(%d), enable (%s) \n", i, af.width, af.height,
                    yes(hdr->afWindowEnabled[i]));
        }
        out("  Tile window: w(%d), h(%d), [%d x %d] \n", hdr->tileRegionWidth,
            hdr->tileRegionHeight, hdr->tileColumns, hdr->tileRows);
    }
    out("  In use Buffers:\n");
    const auto poolName = [](const CBuffer* b) { return b->Pool() ? b->Pool()->Name() : "none"; };
    if (curValid && cur.statBuffer)
        out("    stats: %p, BP = %s [%p]\n", static_cast<const void*>(cur.statBuffer),
            poolName(cur.statBuffer), static_cast<const void*>(cur.statBuffer->Pool()));
    else
        out("    stats: NONE\n");
    size_t present = 0;
    for (size_t i = 0; curValid && i < cur.count; i++)
        present += cur.buffers[i] != nullptr;
    if (present == 0) {
        out("    Input buffers: NONE\n");
        return;
    }
    out("    Input buffers: %zu\n", present);
    for (size_t i = 0; i < cur.count; i++)
        if (const CBuffer* b = cur.buffers[i])
            out("      [%zu]: %p, BP = %s [%p]\n", i, static_cast<const void*>(b), poolName(b),
                static_cast<const void*>(b->Pool()));
}

int CFEStatAlder::State() const {
    return fsm && CFSM::instance ? CFSM::instance->Get(fsm) : -1;
}

void CFEStatAlder::Post(int event) {
    if (CFSM::instance->Post(fsm, event) != 0)
        KFX_ERROR("%s: statistics event %d dropped\n", Name(), event);
}

void CFEStatAlder::SignalsRaise(uint32_t signals) {
    for (size_t i = dmaSema1; i <= pipeSema; i++) {
        if (signals & (1u << i))
            kfx::os::SemaphoreSignal(sema[i]);
    }
}

void CFEStatAlder::SetupExecute() {
    Post(EvReset);
}

void CFEStatAlder::TearDownExecute() {
    Post(EvTearDown);
}

void CFEStatAlder::Started() {
    firstFrame = true;
    Post(EvStart);
}

void CFEStatAlder::Stopped() {
    Post(EvStop);
    awbStatsPrev = awbStatsChanged = false;
    stoppedFlag = true;
}

void CFEStatAlder::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                                   void* extra) {
    if (input != 0)
        return;
    // The capture filter follows a frame whose answer it stopped waiting for with an empty list.
    // It describes no frame and is not programmed, or it would take a frame's statistics; and the
    // frame it follows, when that still waits in the queue, is dropped: its sensor interface was
    // armed late, so its statistics never come, and the frames behind it would each take the
    // statistics of the frame after their own.
    const auto missing = [&](size_t i) { return i >= count || buffers[i] == nullptr; };
    if (missing(kFrameBufferImage) && missing(kFrameBufferMetaData) &&
        missing(kFrameBufferSecondHostMetaData)) {
        if (CFEStatsDrv* driver = StatsDrv())
            driver->RegDump();
        for (size_t i = 0; i < count; i++) {
            if (buffers[i])
                buffers[i]->Release();
        }
        if (inputCount > 0) {
            // The queue is taken in order: a frame still queued is the last one in it.
            inputCount--;
            BuffRefFree(inputQueue[(inputHead + inputCount) % kInputDepth]);
        }
        return;
    }
    sFrameExtraInfo info{};
    if (extra)
        std::memcpy(&info, extra, std::min(extraBytes, sizeof(info)));
    if (inputCount == kInputDepth || count > kEntryBuffers) {
        KFX_ERROR("%s: Buffer reference cannot be put to the queue!\n", Name());
        Programmed({.info = info}, false);
        for (size_t i = 0; i < count; i++) {
            if (buffers[i])
                buffers[i]->Release();
        }
        return;
    }
    sBuffRef& entry = inputQueue[(inputHead + inputCount) % kInputDepth];
    entry = {};
    entry.count = count;
    entry.info = info;
    for (size_t i = 0; i < count; i++)
        entry.buffers[i] = buffers[i];
    inputCount++;
    Post(EvInput);
}

void CFEStatAlder::DataProcessor(size_t, size_t size, void* data) {
    if (IsTrigger(size, data))
        Post(EvTrigger);
}

long CFEStatAlder::SignalProcessor(long semaphore) {
    static constexpr int kEvents[] = {-1,
                                      -1,
                                      EvAECollected,
                                      EvAWBCollected,
                                      EvAFCollected,
                                      EvLTMCollected,
                                      EvHRCollected,
                                      EvAllCollected};
    for (size_t i = 0; i < kSemaCount; i++) {
        if (sema[i] != semaphore)
            continue;
        if (i == timeoutSema)
            Timeout();
        else if (kEvents[i] >= 0)
            Post(kEvents[i]);
        return 0;
    }
    return 0;
}

bool CFEStatAlder::InputTake(sBuffRef& out) {
    if (inputCount == 0)
        return false;
    out = inputQueue[inputHead];
    inputQueue[inputHead] = {};
    inputHead = (inputHead + 1) % kInputDepth;
    inputCount--;
    return true;
}

void CFEStatAlder::BuffRefFree(sBuffRef& frame) {
    if (frame.statBuffer)
        frame.statBuffer->Release();
    if (frame.pixelBuffer)
        frame.pixelBuffer->Release();
    for (size_t i = 0; i < frame.count; i++) {
        if (frame.buffers[i])
            frame.buffers[i]->Release();
    }
    frame = {};
}

void CFEStatAlder::Programmed(const sBuffRef& frame, bool programmed) {
    const uint64_t semaphore = programmed ? frame.info.doneSignal : frame.info.doneSignal2;
    if (semaphore)
        kfx::os::SemaphoreSignal(static_cast<kfx::os::SemaphoreId>(semaphore));
}

// A frame that is dropped unprogrammed still answers the capture filter, which may wait for it.
void CFEStatAlder::FlushCommandQueues() {
    sBuffRef entry;
    while (InputTake(entry)) {
        Programmed(entry, false);
        BuffRefFree(entry);
    }
}

void CFEStatAlder::ColourHistRelease(int status) {
    colourHistPending = false;
    colourHistDest = nullptr;
    CmdRelease(colourHistCmd, status);
}

sMetaData* CFEStatAlder::FrameMeta(const sBuffRef& frame) const {
    if (frame.count < 2 || !frame.buffers[1] || frame.buffers[1]->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<sMetaData*>(frame.buffers[1]->PlaneAddress(0));
}

std::pair<uint32_t, uint32_t> CFEStatAlder::FrameSizeGet(const sBuffRef& frame) const {
    const sMetaData* m = FrameMeta(frame);
    const bool own = m && m->rawWidth && m->rawHeight;
    if (own && m->statsHold)
        return {m->rawWidth, m->rawHeight};
    if (frame.info.srcWidth && frame.info.srcHeight)
        return {frame.info.srcWidth, frame.info.srcHeight};
    if (own)
        return {m->rawWidth, m->rawHeight};
    return {inputWidth, inputHeight};
}

void CFEStatAlder::FrameSizeProgram(const sBuffRef& frame, bool measured) {
    CFEStatsDrv* stats = StatsDrv();
    const auto [w0, h0] = FrameSizeGet(frame);
    if (!stats || w0 == 0 || h0 == 0)
        return;
    const sMetaData* m = FrameMeta(frame);
    const eFEFirstPixelType first = m ? m->rawFormat.firstPixel : inputFirstPixel;
    const auto sized = [measured](uint32_t size, uint32_t scale) {
        const uint64_t v = measured ? uint64_t{size} * scale >> 16 : size;
        return static_cast<uint16_t>(std::min<uint64_t>(v, 0xFFFF));
    };
    const uint16_t width = sized(w0, statScaleX);
    const uint16_t height = sized(h0, statScaleY);
    stats->Config(width, height, first);
    if (measured)
        stats->StatBESrcFrameSizeSet(width >> decimShiftX, height >> decimShiftY);
}

bool CFEStatAlder::MemoryToMemory(const sBuffRef& frame) const {
    const sMetaData* m = FrameMeta(frame);
    return m && m->rawFormat.streamingMode == eStreamingMode::Dma && frame.buffers[0] &&
           m->memoryRead;
}

void CFEStatAlder::RawReadProgram(sBuffRef& frame) {
    frame.rawSource = -1;
    const sMetaData* m = FrameMeta(frame);
    CFEStatsDrv* stats = StatsDrv();
    CDMADrv* dma = stats ? stats->RawDMAGet() : nullptr;
    // The frame kind of a frame in memory is the raw-read request (byte 1 of its format word).
    if (!m || !frame.buffers[0] || !dma || m->rawFormat.streamingMode != eStreamingMode::Dma)
        return;
    CBuffer* raw = frame.buffers[0];
    // The frame is read at the size the block measures it at: a held frame's is its record's.
    const auto [w0, h0] = FrameSizeGet(frame);
    dma->Config(w0, h0, DMAPixelFormatOf(m->rawFormat.pixelFormat), m->rawFormat.packType,
                eDMACompandExpandType::None);
    dma->DMAConfig(raw->PlaneAddress(0), static_cast<uint16_t>(raw->Stride(0)), 0, 0);
    dma->Enable(true);
    frame.rawSource = static_cast<int32_t>(statIndex ? kRawReadSource1 : kRawReadSource0);
}

void CFEStatAlder::MemoryReadGo(const sBuffRef& frame) {
    CConfigDrv* config = CConfigDrv::instance;
    if (!config || frame.rawSource < 0 || !MemoryToMemory(frame))
        return;
    CFEStatsDrv* stats = StatsDrv();
    if (CDMADrv* dma = stats ? stats->RawDMAGet() : nullptr;
        dma && frame.count > 2 && frame.buffers[2] &&
        frame.buffers[2]->PlaneSize(0) >= sizeof(sCIspMetaDataShared)) {
        auto* host = static_cast<sCIspMetaDataShared*>(frame.buffers[2]->PlaneAddress(0));
        if (host->sectionOffset[static_cast<size_t>(eCISPMetaDataField::DMAConfig)] != 0)
            dma->DMAConfigInfoGet(FrameMeta(frame)->channel, host);
    }
    config->SourceGo(static_cast<uint32_t>(frame.rawSource), frame.bank, 255);
}

// A host block with a DMA section is told where the frame's statistics DMAs wrote.
void CFEStatAlder::HostDmaInfoSet(const sBuffRef& frame) {
    CFEStatsDrv* stats = StatsDrv();
    const sMetaData* m = FrameMeta(frame);
    if (!stats || !m || frame.count <= kFrameBufferHostMetaData ||
        !frame.buffers[kFrameBufferHostMetaData] ||
        frame.buffers[kFrameBufferHostMetaData]->PlaneSize(0) < sizeof(sCIspMetaDataShared))
        return;
    auto* host =
        static_cast<sCIspMetaDataShared*>(frame.buffers[kFrameBufferHostMetaData]->PlaneAddress(0));
    if (host->sectionOffset[static_cast<size_t>(eCISPMetaDataField::DMAConfig)] != 0)
        stats->HostMetaDataDMAConfigInfoSet(m->channel, host);
}

void CFEStatAlder::MemoryReadEnd(const sBuffRef& frame) {
    CConfigDrv* config = CConfigDrv::instance;
    if (frame.rawSource < 0 || !MemoryToMemory(frame))
        return;
    const auto source = static_cast<uint32_t>(frame.rawSource);
    if (config) {
        config->DataDestinationConfig(source, 0, frame.bank);
        config->SourceGo(source, frame.bank, 255);
    }
    CFEStatsDrv* stats = StatsDrv();
    if (CDMADrv* dma = stats ? stats->RawDMAGet() : nullptr)
        dma->Enable(false);
}

kfxMsg CFEStatAlder::FrameMessage() {
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, msgSequence++,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof(cur.info)));
    static_assert(sizeof(cur.info) <= sizeof(message.body.list.extra));
    std::memcpy(message.body.list.extra, &cur.info, sizeof(cur.info));
    return message;
}

bool CFEStatAlder::Deliver(size_t output, bool whiteBalance) {
    if (!cur.statBuffer || !Output(output))
        return false;
    // Also `msgStats`, `msgAWB` (white balance's).
    kfxMsg message = FrameMessage();
    auto& list = message.body.list;
    list.buffers[0] = cur.statBuffer;
    const size_t from[] = {1, 2, 4, 7};
    list.count = whiteBalance ? 4 : 5;
    for (size_t i = 1; i < list.count; i++)
        list.buffers[i] = from[i - 1] < cur.count ? cur.buffers[from[i - 1]] : nullptr;
    // The statistics always lie in a buffer of the filter's own pool: white balance takes the
    // host record only when the host asked for its statistics output there.
    if (whiteBalance && outputConfig[0] == 0)
        list.buffers[2] = nullptr;
    // The pipe keeps its own reference for the consumer; the frame's stays until it completes.
    if (CIOObject::Deliver(output, &message, kfx::os::kNoWait) != 0) {
        KFX_ERROR("%s: statistics not delivered on output %zu\n", Name(), output);
        return false;
    }
    return true;
}

void CFEStatAlder::FingerOcclusionPost() {
    const sMetaData* meta = FrameMeta(cur);
    if (!cur.statBuffer || !meta || !Output(CFESTAT_OUTPUT_FOD))
        return;
    // The detector compares the frames of a pair (a synchronised group of two) of cameras 0 and 1
    // that the board marks for it.
    constexpr uint32_t kPairGroup = 2;
    // Without a board the default marks both.
    CSystemConfigurator* board = CSystemConfigurator::instance;
    const uint32_t channels = board ? board->SysConfigGet()->fingerOcclusionChannels
                                    : sSysConfig{}.fingerOcclusionChannels;
    if (meta->syncWord.groupSize != kPairGroup || meta->channel > 1 ||
        !((channels >> meta->channel) & 1))
        return;
    // Also `msgFOD`.
    kfxMsg message = FrameMessage();
    message.body.list.count = 2;
    message.body.list.buffers[0] = cur.statBuffer;
    message.body.list.buffers[1] = cur.buffers[kFrameBufferMetaData];
    if (CIOObject::Deliver(CFESTAT_OUTPUT_FOD, &message, kfx::os::kNoWait) != 0)
        KFX_ERROR("%s: statistics not delivered on output %zu\n", Name(),
                  size_t{CFESTAT_OUTPUT_FOD});
}

// Ready's entry: the next queued frame starts at once.
int CFEStatAlder::EnterReady(void* context, int) {
    CFEStatAlder* self = Self(context);
    if (self->inputCount > 0)
        self->Post(EvInput);
    return 0;
}

// The frame completes once every expected read-out came and it holds no more; a state that waits
// with no frame in hand completes at once. Every event re-enters the state, so the completion is
// posted only once a frame: a second would end the frame programmed behind it.
int CFEStatAlder::WaitForStats(void* context, int) {
    CFEStatAlder* self = Self(context);
    const bool complete =
        !self->curValid || (self->completedControl == self->control && !self->hold);
    if (complete && !self->doneQueued) {
        self->doneQueued = true;
        self->Post(EvDone);
    }
    return 0;
}

int CFEStatAlder::EventReset(void* context) {
    CFEStatAlder* self = Self(context);
    self->control = self->completedControl = 0;
    self->frameCount = 0;
    self->hold = false;
    self->holdCount = 0;
    self->bankReplayCount = 0;
    self->pixelOutSrc = kPixelOutDefault;
    self->pixelOutDest = 0;
    std::fill(std::begin(self->blcRecip), std::end(self->blcRecip), 0x1000u);
    std::fill(std::begin(self->blcLevel1), std::end(self->blcLevel1), 0u);
    std::fill(std::begin(self->blcLevel2), std::end(self->blcLevel2), 0u);
    self->cropScalePending = false;
    self->slinOffByCommand = false;
    return 0;
}

int CFEStatAlder::EventStart(void* context) {
    CFEStatAlder* self = Self(context);
    self->frameCount = 0;
    self->completedControl = 0;
    self->doneQueued = false;
    self->InterruptsUnmask();
    return 0;
}

int CFEStatAlder::EventHwReset(void* context) {
    Self(context)->HwReset();
    return 0;
}

int CFEStatAlder::EventStopInReady(void* context) {
    CFEStatAlder* self = Self(context);
    self->InterruptsMask();
    self->RoutingClear();
    self->FlushCommandQueues();
    self->ColourHistRelease(-1);
    self->CommandProcessStopped();  // what was queued while running still takes effect
    return 0;
}

// In input mode 1 the stop takes every destination off the source the frames came from.
void CFEStatAlder::RoutingClear() {
    CConfigDrv* config = CConfigDrv::instance;
    if (inputMode == 1 && routedSource >= 0 && config)
        config->DataDestinationConfig(static_cast<uint32_t>(routedSource), 0, 0);
    routedSource = -1;
}

void CFEStatAlder::TraceMark(eFwMarkEventLog event) {
    TraceEvent(event);
}

void CFEStatAlder::RegisterBankSelect(uint32_t bank) {
    if (CFEStatsDrv* stats = StatsDrv())
        stats->RegisterBankSelect(bank ? kRegisterBank1 : kRegisterBank0);
}

void CFEStatAlder::InputProcessCommon(sBuffRef& frame) {
    TraceMark(FWMARK_EVENT_STATIN);
    frame.bank = frame.info.altFrame != 0 ? 1 : 0;
    // At about 60 frames a second under the exposure's mode 1 the frame's commands and regions
    // lay no dense focus grid.
    if (const sMetaData* meta = FrameMeta(frame))
        highFrameRate = meta->ae.aeModeCopy == 1 && meta->frameRateQ8 >= kHighFrameRateLowQ8 &&
                        meta->frameRateQ8 <= kHighFrameRateHighQ8;
    RegisterBankSelect(frame.bank);
    CommandProcess();
    DecimationProcess(frame);
    HostStatInputWrite(frame);
    frame.statBuffer = HostStatBufferLink(frame);
    if (!frame.statBuffer)
        frame.statBuffer =
            Pool(CFESTAT_POOL_STATS) ? Pool(CFESTAT_POOL_STATS)->Get(kfx::os::kNoWait) : nullptr;
    FrameSizeProgram(frame, frame.statBuffer != nullptr);
    frame.programmed = frame.statBuffer ? FrameProgram(frame) : 0;
    HostDmaInfoSet(frame);
    ConfigRTDMAs(frame);
    // The readers evaluate the frame's statistics only when the block was programmed for it.
    if (sMetaData* meta = FrameMeta(frame)) {
        meta->statsValid = meta->statsValid2 = frame.programmed != 0;
        if (meta->isMetaMaster != awbStatsPrev && !stoppedFlag)
            awbStatsChanged = true;
        awbStatsPrev = meta->isMetaMaster;
    }
    Programmed(frame, frame.programmed != 0);
    frameCount++;
    TraceMark(FWMARK_EVENT_STATPROGRAMMED);  // "STATPROGRAMMED"
}

CBuffer* CFEStatAlder::HostStatBufferLink(const sBuffRef& frame) {
    CBuffer* host =
        frame.count > kFrameBufferHostMetaData ? frame.buffers[kFrameBufferHostMetaData] : nullptr;
    if (!host || host->PlaneCount() == 0)
        return nullptr;
    const std::span<uint8_t> block(static_cast<uint8_t*>(host->PlaneAddress(0)),
                                   host->PlaneSize(0));
    const std::span<uint8_t> area = HostSectionBytesGet(block, eCISPMetaDataField::Statistics);
    if (area.empty())
        return nullptr;
    const auto base = reinterpret_cast<uintptr_t>(block.data());
    const uintptr_t start = (reinterpret_cast<uintptr_t>(area.data()) + 63) & ~uintptr_t{63};
    const size_t offset = start - base;
    const uint32_t total = StatBufferSize();
    // The statistics must fit between the area's line and the block's end.
    if (total == 0 || offset >= block.size() || total >= block.size() - offset)
        return nullptr;
    if (!hostStatProxy) {
        const size_t none[] = {0};
        hostStatProxy =
            new CBufferPoolProxy("StatHostProxy", this, kHostStatProxies, 1, none, none, none);
    }
    const size_t offsets[] = {offset};
    const uint32_t sizes[] = {static_cast<uint32_t>(block.size() - offset)};
    CBuffer* view = hostStatProxy->BufferLink(0, host, 1, offsets, sizes, sizes, sizes);
    if (view) {
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(block.data());
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Statistics)] =
            static_cast<uint32_t>(offset);
    }
    return view;
}

// The host reads the frame's statistics at the decimation and scale they were measured with.
void CFEStatAlder::HostStatInputWrite(const sBuffRef& frame) {
    CBuffer* host =
        frame.count > kFrameBufferHostMetaData ? frame.buffers[kFrameBufferHostMetaData] : nullptr;
    if (!host)
        return;
    const std::span<uint8_t> block(static_cast<uint8_t*>(host->PlaneAddress(0)),
                                   host->PlaneSize(0));
    auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
    if (!input)
        return;
    input->statsShiftX = decimShiftX;
    input->statsShiftY = decimShiftY;
    input->statsScaleX = statScaleX;
    input->statsScaleY = statScaleY;
}

void CFEStatAlder::FrameArm(sBuffRef& frame) {
    RegisterBankSelect(frame.bank);
    completedControl = 0;
    control = frame.programmed ? StatInterruptSelect(frame) : 0;
    const sMetaData* meta = FrameMeta(frame);
    hold = meta && meta->statsHold != 0;
    holdCount = 0;
    if (forcedStop) {
        // The stop already waited its time: this frame ends without its statistics.
        control = 0;
        hold = false;
    }
}

bool CFEStatAlder::NextCanBeProgrammed() const {
    if (bankOpMode != kBankOpModeBoth || !curValid || nextValid || inputCount == 0)
        return false;
    // In one bank the next frame's targets would replace those the current frame still writes.
    const uint32_t bank = inputQueue[inputHead].info.altFrame != 0 ? 1 : 0;
    return bank != cur.bank;
}

int CFEStatAlder::InputProcess(void* context) {
    CFEStatAlder* self = Self(context);
    if (!self->curValid && !self->InputTake(self->cur))
        return 0;
    self->curValid = true;
    self->InputProcessCommon(self->cur);
    self->FrameArm(self->cur);
    self->MemoryReadGo(self->cur);
    self->firstFrame = false;
    return 0;
}

// A frame that arrives while another is collected waits, unless it can be programmed into the
// other register bank at once.
int CFEStatAlder::EventInputQueue(void* context) {
    CFEStatAlder* self = Self(context);
    if (self->NextCanBeProgrammed())
        self->Post(EvProcessNext);
    return 0;
}

// The next frame goes into its own bank while the current one is still collected in the other.
int CFEStatAlder::InputProcessNext(void* context) {
    CFEStatAlder* self = Self(context);
    if (!self->nextValid) {
        if (!self->NextCanBeProgrammed() || !self->InputTake(self->next))
            return 0;
        self->nextValid = true;
    }
    self->InputProcessCommon(self->next);
    self->MemoryReadGo(self->next);
    self->RegisterBankSelect(self->cur.bank);
    return 0;
}

// The current frame is done; the one programmed behind it is now collected.
int CFEStatAlder::ProcessCompletedToNext(void* context) {
    CFEStatAlder* self = Self(context);
    self->FrameComplete();
    if (!self->nextValid)
        return 0;
    self->cur = self->next;
    self->curValid = true;
    self->next = {};
    self->nextValid = false;
    self->FrameArm(self->cur);
    return 0;
}

// A read-out that does not run on the frame still counts as collected.
bool CFEStatAlder::ReadOutRuns(uint32_t slot, size_t output) const {
    const sMetaData* m = FrameMeta(cur);
    if (!Output(output))
        return false;
    const auto runs = [&] {
        return !slotRuns || !m || slotRuns(slot, m->channel, m->frameNumber, m->decimationRate);
    };
    switch (slot) {
    case kSlotAE:
        // A frame that leads up to a bracket, and a reprocessed one, bring their own exposure's
        // statistics.
        return runs() || (m && (m->ae.preBracket == 1 || m->reprocessed));
    case kSlotAF:
        // While the lens searches or a search starts, and in a flash frame, focus takes every
        // frame.
        return runs() || (m && (m->af.multiCamBusy || m->af.newCBAFSearch || m->af.bInFlash));
    default:
        // White balance reads only the statistics that drive it; a still that waits for its own
        // frame's white balance passes the decimation.
        return m && m->isMetaMaster && (m->awbReflowPending || runs());
    }
}

int CFEStatAlder::EventAEStatCollected(void* context) {
    CFEStatAlder* self = Self(context);
    if (!self->curValid || (self->completedControl & kDoneAE))
        return 0;
    self->completedControl |= kDoneAE;
    if (!self->ReadOutRuns(kSlotAE, CFESTAT_OUTPUT_AE))
        return 0;
    self->AEStatsProcess(self->cur);
    TraceMark(FWMARK_EVENT_COLLECTED_AE);
    self->Deliver(CFESTAT_OUTPUT_AE, false);
    return 0;
}

int CFEStatAlder::EventAWBStatCollected(void* context) {
    CFEStatAlder* self = Self(context);
    if (!self->curValid || (self->completedControl & kDoneAWB))
        return 0;
    self->completedControl |= kDoneAWB;
    if (!self->ReadOutRuns(kSlotAWB, CFESTAT_OUTPUT_AWB))
        return 0;
    self->AWBStatsProcess(self->cur);
    TraceMark(FWMARK_EVENT_COLLECTED_AWB);
    // White balance restarts with the first frame of a camera that has become the master. The
    // record is a copy of the frame before, so a frame that does not restart says so too.
    sMetaData* meta = self->FrameMeta(self->cur);
    const bool restart = meta && self->awbStatsChanged && meta->isMetaMaster;
    if (meta)
        meta->awbRestart = restart;
    if (self->Deliver(CFESTAT_OUTPUT_AWB, true) && restart)
        self->awbStatsChanged = false;
    return 0;
}

int CFEStatAlder::EventAFStatCollected(void* context) {
    CFEStatAlder* self = Self(context);
    if (!self->curValid || (self->completedControl & kDoneAF))
        return 0;
    self->completedControl |= kDoneAF;
    if (!self->ReadOutRuns(kSlotAF, CFESTAT_OUTPUT_AF))
        return 0;
    self->AFStatsProcess(self->cur);
    TraceMark(FWMARK_EVENT_COLLECTED_AF);
    self->Deliver(CFESTAT_OUTPUT_AF, false);
    return 0;
}

int CFEStatAlder::EventLTMStatCollected(void* context) {
    CFEStatAlder* self = Self(context);
    if (!self->curValid || (self->completedControl & kDoneLTM))
        return 0;
    self->LTMStatsProcess();
    return 0;
}

int CFEStatAlder::EventHRStatCollected(void* context) {
    CFEStatAlder* self = Self(context);
    if (!self->curValid || (self->completedControl & kDoneHR))
        return 0;
    self->HDRStatsProcess();
    return 0;
}

int CFEStatAlder::EventAEStatCollectedStopping(void* context) {
    Self(context)->completedControl |= kDoneAE;
    return 0;
}

int CFEStatAlder::EventAWBStatCollectedStopping(void* context) {
    Self(context)->completedControl |= kDoneAWB;
    return 0;
}

int CFEStatAlder::EventAFStatCollectedStopping(void* context) {
    Self(context)->completedControl |= kDoneAF;
    return 0;
}

int CFEStatAlder::EventLTMStatCollectedStopping(void* context) {
    Self(context)->completedControl |= kDoneLTM;
    return 0;
}

int CFEStatAlder::EventHRStatCollectedStopping(void* context) {
    Self(context)->completedControl |= kDoneHR;
    return 0;
}

void CFEStatAlder::LTMStatsProcess() {
    completedControl |= kDoneLTM;
    if (!cur.statBuffer || !Output(CFESTAT_OUTPUT_LSC))
        return;
    TraceMark(FWMARK_EVENT_COLLECTED_LSC);
    // The statistics and the frame's record; the host record only when the statistics lie in it,
    // which a buffer of the filter's own pool never does.
    kfxMsg message = FrameMessage();
    auto& list = message.body.list;
    list.count = 3;
    list.buffers[0] = cur.statBuffer;
    list.buffers[1] = cur.count > 1 ? cur.buffers[1] : nullptr;
    list.buffers[2] = nullptr;
    if (CIOObject::Deliver(CFESTAT_OUTPUT_LSC, &message, kfx::os::kNoWait) != 0)
        KFX_ERROR("%s: statistics not delivered on output %zu\n", Name(),
                  size_t{CFESTAT_OUTPUT_LSC});
}

void CFEStatAlder::HDRStatsProcess() {
    completedControl |= kDoneHR;
    if (Output(CFESTAT_OUTPUT_HDR))
        TraceMark(FWMARK_EVENT_COLLECTED_HR);
    Deliver(CFESTAT_OUTPUT_HDR, false);
}

void CFEStatAlder::UpdateLocalHistogram() {
    if (!localHistMeta || !curValid || !cur.statBuffer || cur.count < 3 || !cur.buffers[2])
        return;
    const std::span<uint8_t> block(static_cast<uint8_t*>(cur.buffers[2]->PlaneAddress(0)),
                                   cur.buffers[2]->PlaneSize(0));
    auto* record = HostSectionGet<sCIspMetaDataSharedLocalHistogram>(block);
    const auto* stats = static_cast<const uint8_t*>(cur.statBuffer->PlaneAddress(0));
    const size_t statBytes = cur.statBuffer->PlaneSize(0);
    if (!record || statBytes < sizeof(_FE_3A_Stats_Fennel))
        return;
    const auto& hdr = *reinterpret_cast<const _FE_3A_Stats_Fennel*>(stats);
    if (!hdr.localHistogramEnabled)
        return;
    record->valid = static_cast<uint16_t>(hdr.localHistogramEnabled);
    record->bins = hdr.localHistogramBins;
    record->blockWidth = hdr.localHistogramBlockWidth;
    record->blockHeight = hdr.localHistogramBlockHeight;
    const sStatExtent extent = hdr.localHistogramRegionSize;
    record->columns =
        hdr.localHistogramBlockWidth ? extent.width / hdr.localHistogramBlockWidth : 0;
    record->rows =
        hdr.localHistogramBlockHeight ? extent.height / hdr.localHistogramBlockHeight : 0;
    // No more than the block wrote, nor than either side holds.
    const size_t offset = hdr.localHistogramOffset;
    const size_t bytes =
        offset < statBytes
            ? std::min({size_t{hdr.localHistogramSize}, statBytes - offset, sizeof(record->counts)})
            : 0;
    std::memcpy(record->counts, stats + offset, bytes);
}

int CFEStatAlder::EventAllStatCollected(void* context) {
    CFEStatAlder* self = Self(context);
    self->DMAOutputsOff();
    self->UpdateLocalHistogram();
    self->completedControl |= kDonePipe;
    self->stoppedFlag = false;
    // A held frame completes at its second all-collected; it goes to the occlusion detector once.
    const bool first = self->holdCount == 0;
    if (self->hold) {
        if (first)
            self->holdCount = 1;
        else
            self->hold = false;
    }
    if (first)
        self->FingerOcclusionPost();
    return 0;
}

void CFEStatAlder::FrameComplete() {
    completedControl = 0;
    control = 0;
    hold = false;
    holdCount = 0;
    doneQueued = false;
    if (curValid) {
        MemoryReadEnd(cur);
        FrameEnd(cur);
        BuffRefFree(cur);
    }
    curValid = false;
}

int CFEStatAlder::ProcessCompleted(void* context) {
    Self(context)->FrameComplete();
    return 0;
}

int CFEStatAlder::EventStopping(void* context) {
    CFEStatAlder* self = Self(context);
    kfx::os::TimerStart(self->stopTimer, kStopTimeoutTicks, 0, self->sema[timeoutSema]);
    self->CmdDeferringRequest();
    return 0;
}

int CFEStatAlder::EventStop(void* context) {
    CFEStatAlder* self = Self(context);
    kfx::os::TimerStop(self->stopTimer);
    self->FrameComplete();
    self->InterruptsMask();
    self->RoutingClear();
    self->FlushCommandQueues();
    self->ColourHistRelease(-1);
    self->CommandProcessStopped();
    self->CmdAcknowledge();
    // After a forced stop the block is reset and the filter returns to its defaults.
    if (self->forcedStop) {
        self->forcedStop = false;
        self->Post(EvHwReset);
        self->Post(EvReset);
    }
    return 0;
}

int CFEStatAlder::EventBufferDropped(void* context) {
    Self(context)->FlushCommandQueues();
    return 0;
}

// The stop waited for frames whose statistics never came: the frame being collected and the one
// programmed behind it are completed and the stop answered; then the block is reset and the filter
// brought back to its defaults (EventStop).
void CFEStatAlder::Timeout() {
    const int state = State();
    if (state != St::Stopping && state != St::StoppingNext)
        return;  // a late expiry of a timer that was already stopped
    KFX_ERROR("%s: FEStat HW timeout, forcing stop %d fc %u\n", Name(), state, frameCount);
    if (CFEStatsDrv* driver = StatsDrv())
        driver->RegDump();
    forcedStop = true;
    // Whatever the block still owes, the frame ends with the pipe's done.
    control = completedControl | kDonePipe;
    hold = false;
    // The machine may run each event as it is posted: the completion is claimed first, so that
    // the all-collected's re-entry does not post a second.
    const bool complete = !doneQueued;
    doneQueued = true;
    Post(EvAllCollected);
    if (complete)
        Post(EvDone);
}
