#include "camera/algocontrol/CAlgoControl.h"
#include "camera/statistics/CLuxAdaptiveController.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "camera/algocontrol/gamma_table.h"
#include "camera/backend/Vision/FOD.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/lens/vis/CVisCtrlDrv.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"

using namespace algocontrol;

namespace {

constexpr uint8_t kMsStepCount[kMultiStepModes] = {1, 9, 2, 3, 2, 3};
constexpr uint8_t kMpPassCount[kMultiPassModes] = {1, 2, 4, 3, 3};
constexpr uint8_t kGroupConfig[7] = {7, 5, 3, 5, 4, 3, 2};
constexpr uint32_t kGroupConfigWord = 0x09FFFF00;
constexpr size_t kEventQueue = 5;
constexpr int kFsmDebugLevel = 10;

constexpr size_t kLtmAuxBytes = 35328;
constexpr size_t kWarperBuffers = 20;
constexpr size_t kWarperBytes = 1728;
// The noise filter's radial gain that changes nothing.
constexpr uint16_t kUnityRadialGain = 4096;

CBufferPoolStatic* MakePool(const char* filter, const char* suffix, size_t count, size_t bytes,
                            size_t alignment) {
    char name[CObject::kNameLength];
    std::snprintf(name, sizeof(name), "%s%s", filter, suffix);
    const size_t sizes[1] = {bytes};
    const size_t alignments[1] = {alignment};
    const size_t strides[1] = {0};
    return new CBufferPoolStatic(name, nullptr, count, 1, sizes, alignments, strides);
}

}  // namespace

CAlgoControl::CAlgoControl(const char* name, CObject* parent, int priority, size_t depth,
                           size_t channelCount)
    : CMultiFilter(name, parent, priority, channelCount, channelCount, kInputPorts, 1,
                   kInputsPerPort, kOutputsPerChannel, kPoolsPerChannel),
      queueDepth(depth),
      m_channelCountAll(channelCount) {
    pEntryPool = new CPool(static_cast<int>(channelCount * depth * 3), kEntryBytes, 8);
    pChDescr = static_cast<sDescr*>(_kfxCalloc(channelCount ? channelCount : 1, sizeof(sDescr)));
    for (auto& q : outGoingQ)
        q = new CMsgQueue(pEntryPool, this, channelCount);
    BaseGammaTable(gammaLUT);

    for (size_t c = 0; pChDescr && c < channelCount; c++) {
        sDescr& d = pChDescr[c];
        d.pAlgoControl = this;
        d.channelIndex = c;
        d.channelStarted = 0;
        // Until the host gives its radial gains, the noise filter's are flat.
        std::fill(std::begin(d.rnfRadialGain), std::end(d.rnfRadialGain), kUnityRadialGain);
        d.inQ = new CMsgQueue(pEntryPool, this, depth);
        d.stillQ = new CMsgQueue(pEntryPool, this, depth);
        d.sentQ = new CMsgQueue(pEntryPool, this, depth);
        for (auto& table : d.staticDefectTable) {
            table.data = static_cast<uint8_t*>(_kfxCalloc(kStaticDefectBytes, 1));
            table.size = 0;
            table.id = 0xFFFF;
        }
        for (size_t s = 0; s < 2; s++)
            d.statSet[s].pStatHeader = static_cast<uint8_t*>(_kfxCalloc(kStatHeaderBytes, 1));
        char luxName[16];
        std::snprintf(luxName, sizeof(luxName), "LUX_CTRL%u", static_cast<unsigned>(c));
        d.pLuxCtrl = new CLuxAdaptiveController(luxName, this);
        char visName[CObject::kNameLength];
        std::snprintf(visName, sizeof visName, "%s%u", Name(), static_cast<unsigned>(c));
        d.pVisCtrlDrv = new CVisCtrlDrv(visName, this, static_cast<uint32_t>(c));
        ParamReset(c);
    }

    std::memcpy(groupConfig, kGroupConfig, sizeof(groupConfig));
    groupConfigWord = kGroupConfigWord;
    vnomMode = 3;

    pLTMAuxPool = MakePool(Name(), "LTMAux", 2 * channelCount, kLtmAuxBytes, 64);
    pStatHeaderPool = MakePool(Name(), "StatHeader", depth * channelCount, kStatHeaderBytes, 8);
    pWarperM3BufPool = MakePool(Name(), "WarperM3Buf", kWarperBuffers, kWarperBytes, 64);

    if (CSemaphorePool::instance) {
        // The task's own signal counts in the signal pool, which takes it back when the task
        // finishes.
        if (CSignalPool::instance && CSignalPool::instance->Acquire()) {
            signalSem = CSemaphorePool::instance->ObjectAcquire();
            if (!signalSem)
                CSignalPool::instance->Return();
        }
        flowAckSema = CSemaphorePool::instance->ObjectAcquire();
    }
    if (flowAckSema)
        kfx::os::SemaphoreReset(flowAckSema);
    for (auto& fifo : orderFifo)
        fifo = new CFifo(channelCount * depth);
    std::memcpy(msStepCount, kMsStepCount, sizeof(msStepCount));
    std::memcpy(mpPassCount, kMpPassCount, sizeof(mpPassCount));
    SetMultiPassDataDependency();
    traceMask = 0;

    // The state machines are made last: their table needs the filter's static actions only, but
    // a machine may run as soon as it exists.
    static constexpr sCFSMElem kTable[] = {
        sCFSMElem::Begin("AlgoCtrlCh"),
        sCFSMElem::State(kChStopped, "", nullptr, nullptr),
        sCFSMElem::Transition(kEvStart, "", kChIdle, "", &FSMChStart),
        sCFSMElem::State(kChIdle, "", nullptr, nullptr),
        sCFSMElem::Transition(kEvFrameReady, "", kChProcessing, "", &FSMChGetResource),
        sCFSMElem::Transition(kEvNextPass, "", kChProcessing, "", &FSMChStartOfPass),
        sCFSMElem::Transition(kEvNextStep, "", kChProcessing, "", &FSMChStartOfStep),
        sCFSMElem::Transition(kEvStop, "", kChStopped, "", &FSMChStop),
        sCFSMElem::State(kChProcessing, "", &FSMChProcess, nullptr),
        sCFSMElem::Transition(kEvDone, "", kChIdle, "", &FSMChOutput),
        sCFSMElem::Transition(kEvNoRequest, "", kChWaiting, "", nullptr),
        sCFSMElem::Transition(kEvHold, "", kChHolding, "", nullptr),
        sCFSMElem::State(kChWaiting, "", nullptr, nullptr),
        sCFSMElem::Transition(kEvRequestFree, "", kChProcessing, "", &FSMChGetResource),
        sCFSMElem::Transition(kEvStop, "", kChStopped, "", &FSMChStop),
        sCFSMElem::State(kChHolding, "", nullptr, nullptr),
        sCFSMElem::Transition(kEvGo, "", kChIdle, "", &FSMChOutput),
        sCFSMElem::Transition(kEvStop, "", kChStopped, "", &FSMChStop),
        sCFSMElem::End(),
    };
    for (size_t c = 0; pChDescr && c < channelCount && CFSM::instance; c++) {
        char fsmName[CObject::kNameLength];
        std::snprintf(fsmName, sizeof(fsmName), "FSMCh%zu", c);
        pChDescr[c].pChFSM = CFSM::instance->Create(kTable, fsmName, &pChDescr[c], kChStopped,
                                                    kEventQueue, 16, kFsmDebugLevel);
    }

    const long signals[1] = {signalSem};
    if (Spawn(kTaskStackBytes, signalSem ? 1 : 0, signals) != 0 && signalSem) {
        // Without a task nothing finishes the signal: it goes back at once.
        CSemaphorePool::instance->Return(signalSem);
        CSignalPool::instance->Return();
        signalSem = 0;
    }
}

CAlgoControl::~CAlgoControl() {
    // The task ends first: nothing may run on the descriptors while they go.
    Stop();
    for (auto& fifo : orderFifo) {
        delete fifo;
        fifo = nullptr;
    }
    for (size_t c = 0; pChDescr && c < m_channelCountAll; c++) {
        sDescr& d = pChDescr[c];
        if (d.pChFSM && CFSM::instance)
            CFSM::instance->Delete(d.pChFSM);
        ReleaseHeld(&d);
        for (CMsgQueue* q : {d.inQ, d.stillQ, d.sentQ}) {
            while (sEntry* entry = q ? q->Get(nullptr) : nullptr)
                BuffRefFree(entry);
            delete q;
        }
        for (auto& table : d.staticDefectTable)
            _kfxFree(table.data);
        for (CBuffer* mesh : {d.gdcOutBuf, d.gdcOutBuf2})
            if (mesh)
                mesh->Release();
        _kfxFree(d.paramManual.pLTMData);
        for (auto& set : d.statSet)
            _kfxFree(set.pStatHeader);
        delete d.pLuxCtrl;
        delete d.pVisCtrlDrv;
        d.pVisCtrlDrv = nullptr;
    }
    for (auto& q : outGoingQ) {
        while (sEntry* entry = q ? q->Get(nullptr) : nullptr)
            BuffRefFree(entry);
        delete q;
    }
    delete pEntryPool;
    _kfxFree(pChDescr);
    delete pLTMAuxPool;
    delete pStatHeaderPool;
    delete pWarperM3BufPool;
    if (flowAckSema && CSemaphorePool::instance)
        CSemaphorePool::instance->Return(flowAckSema);
}

// ---- Pins ---------------------------------------------------------------------------------------

size_t CAlgoControl::InputIndex(size_t channel, size_t port, size_t input) const {
    return InputPin(m_channelCountAll, channel, port, input);
}

size_t CAlgoControl::InputChannel(size_t index) const {
    return PinChannel(m_channelCountAll, index);
}

size_t CAlgoControl::InputPort(size_t index) const {
    return PinPort(m_channelCountAll, index);
}

// ---- Channels -----------------------------------------------------------------------------------

int CAlgoControl::ChannelStart(size_t ch) {
    if (ch >= m_channelCountAll)
        return -1;
    // The statistics inputs are opened here; the task opens the frame port.
    for (size_t i = 0; i < kInputsPerPort; i++)
        m_inputEnable[InputPin(m_channelCountAll, ch, 0, i)] = 1;
    sCIOObjectCmd frame{};
    frame.header = NextHeader(24);
    frame.id = kCmdChannelStart;
    frame.ParamSet(0, ch);
    frame.ParamSet(1, InputPin(m_channelCountAll, ch, 1, 0));
    frame.ParamSet(2, kInputsPerPort);
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    return rc != 0 ? rc : frame.status;
}

int CAlgoControl::ChannelStop(size_t ch, int timeout) {
    if (ch >= m_channelCountAll)
        return -1;
    for (size_t i = 0; i < kInputsPerPort; i++)
        m_inputEnable[InputPin(m_channelCountAll, ch, 0, i)] = 0;
    sCIOObjectCmd frame{};
    frame.header = NextHeader(24);
    frame.id = kCmdChannelStop;
    frame.ParamSet(0, ch);
    frame.ParamSet(1, InputPin(m_channelCountAll, ch, 1, 0));
    frame.ParamSet(2, kInputsPerPort);
    int rc = Cmd(&frame, timeout);
    if (rc == 0)
        rc = frame.status;
    if (rc != 0) {
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s [ch %zu]: ChannelStop timed out!",
                           Name(), ch);
        CObject::Info(&CLogger::Log);
    }
    return rc;
}

bool CAlgoControl::IsChannelStarted(size_t ch) const {
    return ch < m_channelCountAll && pChDescr[ch].channelStarted;
}

void CAlgoControl::ChannelStarted(size_t ch) {
    sDescr& d = pChDescr[ch];
    d.framesSent[0] = d.framesSent[1] = 0;
    if (d.pVisCtrlDrv)
        d.pVisCtrlDrv->RunTimeReset();
    d.previewSetupFailed = 0;
    Post(&d, kEvStart);
    d.channelStarted = 1;
}

void CAlgoControl::ChannelStopped(size_t ch) {
    sDescr& d = pChDescr[ch];
    for (auto& out : d.out)
        out.En = 0;
    d.out01Enabled = 0;
    d.YCCEn = 0;
    d.out[0].outEnPending = 0;
    if (State(&d) == kChWaiting)
        KFX_WARN("ch %zu Unexpected stop invoked while waiting for resource", ch);
    Post(&d, kEvStop);
    d.channelStarted = 0;
    StatsRunStateReset(ch);
}

int CAlgoControl::ChannelState(size_t ch) const {
    return ch < m_channelCountAll ? State(&pChDescr[ch]) : -1;
}

size_t CAlgoControl::EntriesOutstanding() const {
    return pEntryPool ? static_cast<size_t>(pEntryPool->Outstanding()) : 0;
}

int CAlgoControl::State(const sDescr* d) const {
    return d->pChFSM && CFSM::instance ? CFSM::instance->Get(d->pChFSM) : kChStopped;
}

void CAlgoControl::Post(sDescr* d, int event) {
    if (d->pChFSM && CFSM::instance)
        CFSM::instance->Post(d->pChFSM, event);
}

// ---- Signals and data ---------------------------------------------------------------------------

long CAlgoControl::SignalProcessor(long semaphore) {
    if (semaphore != signalSem || signalSem == 0)
        return 0;
    for (size_t c = 0; c < m_channelCountAll; c++) {
        sDescr& d = pChDescr[c];
        if (d.inQ->Count() == 0 || State(&d) != kChIdle)
            continue;
        if (StartOfFrameInit(c, MetaOf(d.inQ->PeekByIndex(0)), false))
            Post(&d, kEvFrameReady);
    }
    return 0;
}

void CAlgoControl::DataProcessor(size_t pin, size_t size, void* data) {
    FODDataProcess(InputChannel(pin), data, size);
}

void CAlgoControl::FODDataProcess(size_t ch, const void* data, size_t size) {
    (void)ch;  // The result holds for the whole group.
    if (!data || size < FOD::kResultBytes)
        return;
    FOD::sResult result;
    std::memcpy(&result, data, FOD::kResultBytes);
    fodScore = result.probability;
    fodValue = static_cast<uint16_t>(result.level);
    fodFlag = result.valid;
    for (size_t c = 0; c < m_channelCountAll; c++)
        if (pChDescr[c].inCameraGroup)
            pChDescr[c].fodPending = 1;
}

// ---- Resets -------------------------------------------------------------------------------------

void CAlgoControl::SetMultiPassDataDependency() {
    std::memset(mpDataDep, 0, sizeof(mpDataDep));
    const uint32_t mode2[kMaxPasses] = {0, kDataAwb, kDataLtm, kDataToneCurve};
    const uint32_t mode34[kMaxPasses] = {0, 0, kDataLtm, 0};
    std::memcpy(mpDataDep[2], mode2, sizeof(mode2));
    std::memcpy(mpDataDep[3], mode34, sizeof(mode34));
    std::memcpy(mpDataDep[4], mode34, sizeof(mode34));
}

void CAlgoControl::ParamReset(size_t ch) {
    sDescr& d = pChDescr[ch];
    d.curReq = {nullptr, kNoRequest};
    d.mpMode = 0;
    d.passId = 0;
    d.mpFrame = kNoFrame;
    d.dataExp = d.dataAct = 0;
    d.firstReq = {nullptr, kNoRequest};
    d.msMode = 0;
    d.stepId = 0;
    d.msFrame = kNoFrame;
    d.msGoing = 0;

    d.inCameraGroup = 0;
    d.isGroupMaster = 1;
    d.blockUpdateEn = 1;
    d.decimAny = 1;
    for (size_t k = 0; k < kDecimSlots; k++)
        d.decimRun[k] = k < 5 ? 1 : 0;
    d.camProcMode = 0;
    d.roleSwitchWeight = 1024;
    d.roleSwitchStep = 17;
    d.lastAWB.frameNumber = kNoFrame;

    d.DPCEn = 1;
    d.nfBlockEn[0] = d.nfBlockEn[1] = d.nfBlockEn[2] = 1;
    d.fsclInRect[0] = d.fsclInRect[1] = 0;
    d.fsclInRect[2] = 640;
    d.fsclInRect[3] = 480;
    d.fsclOutWidth = 640;
    d.fsclOutHeight = 480;
    // Unity gains until the first frame's tuning update.
    d.totalGain = d.ispGain = 256;
    d.fsclScale = 1.0f;
    for (size_t f = 0; f < 3; f++) {
        d.rnfStrength[f] = 128;
        d.MBNRHWEn[f] = 1;
        d.mbnrMode[f] = 0;
        d.hrEn[f] = 1;
    }
    MbnrStrengthsReset(d);
    HrOverridesReset(d);
    d.config = 3;
    // The tone mapping starts with no exposure ratio between cameras and no output gain.
    d.aeMasterSlaveRatio = 1.0f;
    d.ltmOutScale = d.lastOutScale = 1.0f;
    d.ltmAutoCurve = 1;
    std::memcpy(d.defaultToneCurve, gammaLUT, sizeof(d.defaultToneCurve));
    for (auto& out : d.out) {
        out.outW = 640;
        out.outH = 480;
        out.outFormat = 4;
        out.En = 0;
    }
    d.GDCStrength[0] = d.GDCStrength[1] = -1.0f;
    d.visionParam.keyTargetWidth = 1056;
    d.visionParam.keyTargetHeight = 756;
    d.keyGridWidth = d.keyGridWidthAlt = 9;
    d.keyGridHeight = d.keyGridHeightAlt = 5;
    for (size_t k = 0; k < kKeyCells; k++)
        d.keyCellThreshold[k] = d.keyCellThresholdAlt[k] = 400;
    d.FD = 0;
    d.beifPixelFormat[0] = 0;
    d.beifPixelFormat[1] = 1;
    d.fdConfigValid = 0;
    for (float& ratio : d.fovRatio)
        ratio = 1.0f;
    // Both flows convert to full-range BT.601 YCbCr until the host gives its own matrices; the
    // reset's rows are those the host was given, not the rounded ones of the range modes.
    static constexpr int16_t kResetFullRange[9] = {1224, 2404, 466,   -691, -1356,
                                                   2048, 2048, -1715, -333};
    algocontrol::sCLRProcColorRangeSetting full{};
    algocontrol::MapColorRange(algocontrol::kColorRangeFull601, &full);
    for (sAlgoControlCsc& csc : d.csc) {
        std::memcpy(csc.coeff, kResetFullRange, sizeof(csc.coeff));
        std::memcpy(csc.cscSettings.inOffset, full.inOffset, sizeof(full.inOffset));
        std::memcpy(csc.cscSettings.outOffset, full.outOffset, sizeof(full.outOffset));
        std::memcpy(csc.cscSettings.clipMin, full.clipMin, sizeof(full.clipMin));
        std::memcpy(csc.cscSettings.clipMax, full.clipMax, sizeof(full.clipMax));
    }
    const CSensorTuningParam* tuning =
        CTuningParamService::instance ? CTuningParamService::instance->ByChannel(ch) : nullptr;
    d.staticCLUTEn = tuning && tuning->EnableStaticCLUT() ? 1 : 0;
    d.outSizeChangeId = kNoFrame;
    d.auxSclCascadeMode = 2;
    d.visionAuxFlag = 1;
    d.visGdcBufferPath = ch == 0;
    d.ltmConfigured = 0;
    d.ltmBorderReplicate = 0;
    d.refreshStamp[0] = d.refreshStamp[1] = 0;
    d.refreshDue[0] = d.refreshDue[1] = 0;
    d.reduceLevel = d.reduceLevelNow = 0;
    for (auto& table : d.staticDefectTable) {
        table.size = 0;
        table.id = 0xFFFF;
    }
    StatsParamReset(ch);
}

// The noise reducer's strengths are neutral, 128 for luma and chroma at every level, and its
// chroma is off, until the host sets them.
void CAlgoControl::MbnrStrengthsReset(sDescr& d) {
    for (auto& useCase : d.mbnrStrength)
        for (auto& level : useCase)
            level[0] = level[1] = 128;
    for (uint8_t& chroma : d.mbnrChromaEn)
        chroma = 0;
}

// The bracket's override records are neutral, and none is in force, until the host sets them.
void CAlgoControl::HrOverridesReset(sDescr& d) {
    d.bracketingTuning = {};
    for (sCIspBracketingTuningRecord& r : d.bracketingTuning.record) {
        r.tuningWord = 0x808080;
        for (auto& level : r.mbnrStrength)
            level[0] = level[1] = 0x80;
    }
    d.hrOverrideCount = 0;
}

void CAlgoControl::StatsParamReset(size_t ch) {
    StatsRunStateReset(ch);
    for (size_t s = 0; s < kStatSets; s++) {
        sAlgoControlStatSet& set = pChDescr[ch].statSet[s];
        set.pixelOutputSrc = 7;
        for (uint32_t& scale : set.statBlcScale)
            scale = 4096;
        for (sBTRect& w : set.aeAwbWindow)
            w = {};
        for (sBTRect& w : set.afWindow)
            w = {};
        for (sBTRect& w : set.afBracketWindow)
            w = {};
        for (auto& w : set.savedAFWindow)
            w = {};
        set.afBracketRestorePending = 0;
        for (sBTRect& r : set.statRegion)
            r = {};
        set.af4FDWindow = set.af4FDWindowPrev = {};
        set.afFloatingWindow = set.afFloatingWindowCopy = {};
        set.af4FDWindowIdx = 0xFFFF;
        set.af4FDWindowArg = 4096;
        set.afFloatingWindowIdx = 0xFFFF;
        set.afWindowsMode = 105;
        set.af4FDSource = ch;
        ResetDecimationSetting(ch, s);
    }
}

// A stop ends the statistics' run: the sets are off, a caller waiting for a snapshot is let go,
// and the decimation in force is forgotten so that the next stream's first frame programs it
// anew. The host's windows, regions and block settings stay for the next stream.
void CAlgoControl::StatsRunStateReset(size_t ch) {
    for (size_t s = 0; s < kStatSets; s++) {
        sAlgoControlStatSet& set = pChDescr[ch].statSet[s];
        set.statsOn = 0;
        set.enabled = 0;
        set.colorHistCaptureReq = 0;
        set.pColorHistCaptureDst = nullptr;
        CmdRelease(set.snapshotCmd, 0);
        ResetDecimationSetting(ch, s);
    }
}

void CAlgoControl::ResetDecimationSetting(size_t ch, size_t set) {
    if (ch >= m_channelCountAll || set >= kStatSets)
        return;
    sAlgoControlStatSet& s = pChDescr[ch].statSet[set];
    s.xShift = s.yShift = 0;
    s.statInCrop = {};
}

void CAlgoControl::StreamStopParamReset(size_t ch) {
    sDescr& d = pChDescr[ch];
    d.curReq = {nullptr, kNoRequest};
    d.mpFrame = kNoFrame;
    d.firstReq = {nullptr, kNoRequest};
    d.blockUpdateEn = 1;
    d.decimAny = 1;
    for (size_t k = 0; k < kDecimSlots; k++)
        d.decimRun[k] = k < 5 ? 1 : 0;
    d.camProcMode = 0;
    d.bufRecvd = d.stillReq = d.frameDropped = 0;

    // The front-end scaler and the auxiliary pyramid are set up for each stream anew.
    d.dualRsclActive = 0;
    d.fscl = 0;
    for (size_t f = 0; f < 3; f++) {
        d.rnfStrength[f] = 128;
        d.mbnrMode[f] = 0;
    }
    MbnrStrengthsReset(d);
    HrOverridesReset(d);
    d.bUseLtmRgbGTC = 0;
    ReleaseHeldMasterMeta();
    StatsRunStateReset(ch);
    d.fdConfigValid = 0;
    d.fdFaceCount = 0;
    d.pdeEnPreview = 0;
    d.isGroupMaster = 1;
    d.roleChanged = 0;
    d.roleChangeLatch = 0;
    d.roleSwitchWeight = 1024;
    d.roleSwitchFrame = 0;

    // A caller waiting for an output change hears of the stop rather than waiting on.
    if (d.outChangeWaitPending)
        CmdRelease(d.outChangeWaitCmd, 0);
    d.outChangeWaitPending = 0;
    // A caller waiting for a reprocessed frame is let go with the channel.
    if (d.reprocGoPending)
        CmdRelease(d.reprocGoCmd, 0);
    d.reprocGoPending = 0;
    // So is a caller waiting for a statistics snapshot.
    for (sAlgoControlStatSet& set : d.statSet) {
        CmdRelease(set.snapshotCmd, 0);
        set.colorHistCaptureReq = 0;
    }
    d.outSizeChangeId = kNoFrame;
    d.outSizeChangedCmd = 0;
    d.clrOutEnabledCmd = 0;
    msChannelMark[0] = msChannelMark[1] = 255;
    msDoneMask = 0;
    msGroupCount = 0;
    d.bVIOReplay = 0;
    d.tileGDC[1] = 0;
    for (auto& out : d.out) {
        out.En = 0;
        out.outEnPending = 0;
        out.outEnFrame = 0;
    }
    if (d.inCameraGroup) {
        fodValue = 0;
        fodScore = 0.0f;
        fodFlag = 0;
    }
    if (d.orderSync) {
        for (auto* fifo : orderFifo)
            while (fifo->Count())
                fifo->Get();
        for (size_t c = 0; c < m_channelCountAll; c++)
            pChDescr[c].orderSync = 0;
    }
    d.AuxPYR[0] = d.AuxPYR[1] = 0;
    d.auxPyrLevels = 0;
    d.lastAWB.frameNumber = kNoFrame;
}

// ---- Report -------------------------------------------------------------------------------------

void CAlgoControl::Info() const {
    CMultiFilter::Info();
    // The report goes out through a slow console: pause so that it keeps up.
    kfx::os::TaskDelay(kInfoPauseTicks);
    const InfoOutputter out = InfoOut();
    out("Vnom=%d, stillInQ=%d,outGoingQ=%d,%d\n", vnomMode == 2 ? 1 : 0, static_cast<int>(stillInQ),
        static_cast<int>(outGoingQ[0]->Count()), static_cast<int>(outGoingQ[1]->Count()));
    for (size_t c = 0; c < m_channelCountAll; c++) {
        const sDescr& d = pChDescr[c];
        out("\n");
        out("  CH %d\n", static_cast<int>(c));
        if (d.pChFSM && CFSM::instance)
            CFSM::instance->Log(d.pChFSM, out);
        kfx::os::TaskDelay(kInfoPauseTicks);
        out("  bufRecvd=%ld, stillReq=%d, frameDropped=%d, orderSync=%d\n",
            static_cast<long>(d.bufRecvd), static_cast<int>(d.stillReq),
            static_cast<int>(d.frameDropped), d.orderSync);
        out("  QueueSize:IN=%d,STILL=%d,SENT=%d\n", static_cast<int>(d.inQ->Count()),
            static_cast<int>(d.stillQ->Count()), static_cast<int>(d.sentQ->Count()));
        out("  SBS=%d,fscl=%d,stats0En=%d,stats1En=%d,camProcMode=%d\n", d.SBS, d.fscl,
            d.statSet[0].enabled, d.statSet[1].enabled, static_cast<int>(d.camProcMode));
        out("  mpMode=%d,frame=%d,passId=%d,dataExp=%#x,dataAct=%#x,going=%d\n",
            static_cast<int>(d.mpMode), static_cast<int>(d.mpFrame), d.passId, d.dataExp, d.dataAct,
            d.mpGoing);
        out("  msMode=%d,frame=%d,stepId=%d,going=%d\n", static_cast<int>(d.msMode),
            static_cast<int>(d.msFrame), static_cast<int>(d.stepId), d.msGoing);
        out("  DPCEn=%d,MBNR HW En=%d,%d DualRscl=%d\n", d.DPCEn, d.MBNRHWEn[0], d.MBNRHWEn[1],
            d.dualRsclEn);
        out("  Noi: TFEn=%d, config.bypassTF=%d, CNFEn=%d, CTFPixFmt=%d\n", d.tfOff ? 0 : 1,
            static_cast<int>(d.config >> 1 & 1), d.CNFEn, d.CTFPixFmt);
        out(" ClrProc: format=%d, bCmp=%d, bUseLtmRgbGTC=%d, YCCEn=%d\n",
            static_cast<int>(d.format), d.bCmp, d.bUseLtmRgbGTC, d.YCCEn);
        const auto& o = d.out;
        out("  BES[0]:outW=%d,outH=%d,outFormat=%d,En=%d,visOn=%#x,visEff=%#x\n",
            static_cast<int>(o[0].outW), static_cast<int>(o[0].outH),
            static_cast<int>(o[0].outFormat), o[0].En, d.visOn, d.visEff);
        out("  BES[1]:outW=%d,outH=%d,outFormat=%d,En=%d,AuxPYR=%d,%d,tileGDC=%d,%d,%d,%d,"
            "bVIOReplay=%d\n",
            static_cast<int>(o[1].outW), static_cast<int>(o[1].outH),
            static_cast<int>(o[1].outFormat), o[1].En, d.AuxPYR[0], d.AuxPYR[1], d.tileGDC[0],
            d.tileGDC[1], d.tileGDC[2], d.tileGDC[3], d.bVIOReplay);
        out("  GDCStrength=%.2f, %.2f\n", static_cast<double>(d.GDCStrength[0]),
            static_cast<double>(d.GDCStrength[1]));
        out("  BES[2]:outW=%d,outH=%d,outFormat=%d,En=%d\n", static_cast<int>(o[2].outW),
            static_cast<int>(o[2].outH), static_cast<int>(o[2].outFormat), o[2].En);
        out("  dpmEn=%d, pdeEnPreview=%d, pdeEnStill=%d,FD=%d, Key=%d,rawResize=%d\n", d.dpmEn,
            d.pdeEnPreview, d.pdeEnStill, d.FD, d.Key, d.rawResize);
        // Only the pipe-0 output's size is kept; the detection and depth-map outputs report 0.
        if (d.dpmEn)
            out("  OutVisPipe0:w=%d,h=%d, OutVisSDet:w=%d,h=%d, DPM:w=%d,h=%d\n",
                static_cast<int>(d.OutVisPipe0[0]), static_cast<int>(d.OutVisPipe0[1]), 0, 0, 0, 0);
        out("  MBNR(preview):mbnrMode=%d, chEn=%d, lumaStrength[0]=%d, rnfStrength=%d\n",
            d.mbnrMode[0], d.mbnrChromaEn[0], d.mbnrStrength[0][0][0], d.rnfStrength[0]);
        out("  MBNR(still):mbnrMode=%d, chEn=%d, lumaStrength[0]=%d, rnfStrength=%d\n",
            d.mbnrMode[1], d.mbnrChromaEn[1], d.mbnrStrength[1][0][0], d.rnfStrength[1]);
        out("\n");
    }
}
