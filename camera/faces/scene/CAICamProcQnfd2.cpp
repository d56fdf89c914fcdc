#include "camera/faces/scene/CAICamProcQnfd2.h"

#include <cstring>
#include <new>

#include "camera/common/util/CAllocatorLinear.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/CProfileUtility.h"
#include "camera/common/util/isp_clock.h"
#include "camera/faces/client/CDcnProc.h"
#include "camera/faces/scene/AcAlgorithmContainer.h"
#include "camera/faces/scene/CAICamMetaQnfd2.h"
#include "camera/flow/services/CROIService.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/containers.h"
#include "kfx/core/log.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kStackBytes = 6144;
constexpr int kDbgLevelTrace = 30;
constexpr int kDbgLevelPriv = 40;
constexpr size_t kLumaBuffer = 2;
constexpr size_t kChromaBuffer = 3;
constexpr size_t kHostMetaBuffer = 1;

constexpr uint32_t kUserId = 0x6163616D;
constexpr int kRetryTicks = 5;
constexpr size_t kDetModel = 0, kXcorrModel = 2, kAttrModel = 3, kSalModel = 4;
constexpr uint32_t kSalOutputBytes = 7168;
constexpr uint32_t kAttrSymbolBytes = 408;

// The detector's 42 outputs in its output buffer: {size, offset}.
constexpr AcNetSymbol kDetSymbols[kAcDetSymbolCount] = {
    {501760, 901120}, {125440, 573440},  {62720, 393216},   {31360, 2048000}, {22400, 212992},
    {6720, 311296},   {286720, 1409024}, {71680, 704512},   {35840, 458752},  {17920, 2080768},
    {12800, 245760},  {3840, 327680},    {172032, 1785856}, {43008, 819200},  {21504, 524288},
    {10752, 2129920}, {7680, 278528},    {2304, 360448},    {71680, 1966080}, {17920, 868352},
    {8960, 557056},   {4480, 2146304},   {3200, 294912},    {960, 376832},    {71680, 1703936},
    {17920, 0},       {8960, 32768},     {4480, 81920},     {2560, 98304},    {1280, 114688},
    {640, 131072},    {17920, 786432},   {8960, 147456},    {4480, 163840},   {2560, 180224},
    {1280, 196608},   {8960, 507904},    {4480, 49152},     {2560, 65536},    {4480, 2113536},
    {3200, 262144},   {960, 344064}};

}  // namespace

// The networks' records, their shared block and the stages' per-channel state. Only one frame is
// in flight, so the detector, saliency and scratch buffers exist once.
struct CAICamProcQnfd2::Resource {
    AcAlgorithmContainer* algo[kMaxChannels];
    CNxrClient* client;
    CAllocatorLinear* allocator;
    CNxrModelInfo models[5];
    CNxrSharedMemoryHandle shared;
    AcNetSymbol detSymbols[kMaxChannels][kAcDetSymbolCount];
    AcNetSymbol salSymbols[kMaxChannels][kAcSalSymbolCount];
    uint8_t* attrSymbols[kMaxChannels];  // the attribute program's symbol buffer
    uint8_t* detInput;
    uint8_t* detOutput;
    uint8_t* salOutput;
    uint8_t* scratch;
    CSemaphore* detDone;
    CSemaphore* salDone;
    CSemaphore* trkDone;
    CSemaphore* spare;
    CIndexPool* contexts;
    CProfileUtility* profiler;
    uint64_t detDoneTime;
    uint64_t salDoneTime;
    uint8_t initialised;
};

CAICamProcQnfd2::CAICamProcQnfd2(const char* name, CObject* parent, int priority, uint32_t value,
                                 size_t channels)
    : CAICamProc(name, parent, priority, value, channels < kMaxChannels ? channels : kMaxChannels,
                 2, 1, 2) {
    KFX_ASSERT(Spawn(kStackBytes, 0, nullptr) == 0);
    Setup();
    m_resourceLock = CResourcePool::Take();
    if (m_resourceLock)
        kfx::os::ResourceDefine(m_resourceLock, true);
    m_resource = static_cast<Resource*>(_kfxCalloc(1, sizeof(Resource)));
    m_channels = channels < kMaxChannels ? channels : kMaxChannels;
    for (size_t ch = 0; ch < m_channels; ch++) {
        auto* c = new (_kfxCalloc(1, sizeof(ControlBlock))) ControlBlock{};
        c->enableTrk = 1;
        c->enableSaliency = 1;
        c->enableSaliencyHW = 1;
        c->enableOd = 1;
        c->enableDet = 1;
        c->attrMpEn = 0x3FF;
        c->trkMpEn = 0x3FF;
        m_control[ch] = c;
        m_postPipe[ch] = new CPipe("PostProcPipe", this, kPostPipeDepth);
        if (BindInput(ch, 0, 1, m_postPipe[ch]) != 0 && DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "BindInput failed\n");
    }
}

CAICamProcQnfd2::~CAICamProcQnfd2() {
    // The task goes before the blocks it works on.
    TearDown();
    if (m_modelsLoaded) {
        CScopedLock lock(m_resourceLock);
        ResourceRelease();
    }
    _kfxFree(m_resource);
    m_resource = nullptr;
    if (m_resourceLock && CResourcePool::instance)
        CResourcePool::instance->Return(m_resourceLock);
    for (size_t ch = 0; ch < m_channels; ch++) {
        if (m_postPipe[ch]) {
            BindInput(ch, 0, 1, nullptr);
            delete m_postPipe[ch];
            m_postPipe[ch] = nullptr;
        }
        _kfxFree(m_control[ch]);
        m_control[ch] = nullptr;
    }
}

uint32_t CAICamProcQnfd2::MetaDataSize() const {
    uint32_t bytes = kMetaBytes;
    if (m_channels > 0 && m_control[0]->metaEnableReplay)
        bytes += RoundUp64(CAICamMetaQnfd2::QnfdDebugDataSize());
    return bytes;
}

unsigned long CAICamProcQnfd2::CmdProcessor(unsigned long id, unsigned long bytes, unsigned long,
                                            void* params) {
    if (id == 0) {
        sPropertyCmd p{};
        if (params && bytes >= sizeof p) {
            std::memcpy(&p, params, sizeof p);
            CmdPropertyWrite(p);
        }
    } else if (id != 1) {
        CLogger::Print("AICam unrecognized cmd %zu\n", static_cast<size_t>(id));
    }
    return 0;
}

void CAICamProcQnfd2::DataProcessor(size_t, size_t, void*) {
    if (DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "Unexpected AiCam DataProcessor\n");
}

void CAICamProcQnfd2::CmdPropertyWrite(const sPropertyCmd& cmd) {
    if (cmd.channel >= m_channels)
        return;
    ControlBlock& c = *m_control[cmd.channel];
    ControlBlock& c0 = *m_control[0];
    const uint32_t v = cmd.value;
    const uint8_t b = static_cast<uint8_t>(v);
    CROIService* roi = CROIService::instance;
    switch (cmd.id) {
    case 0x1B01:
        c.bypass = v == 2;
        break;
    case 0x1B02:
        if ((v & 1) && roi)
            roi->DbgLevelSet(1);
        c.bypass = (v >> 2) & 1;
        if (v & 2) {
            DbgLevelSet(kDbgLevelTrace);
            if (CDebugUtility::instance)
                CDebugUtility::instance->DbgLevelSet(kDbgLevelTrace);
        }
        if (v & 0x40) {
            c.enableTrk = 1;
            c.enableDaOnly = 0;
            CLogger::Print("\t enableTrk %d DaOnly %d Restart %d\n", c.enableTrk, c.enableDaOnly,
                           c.trkRestart);
        }
        if (v & 0x20) {
            c.enableTrk = 1;
            c.enableDaOnly = 1;
            CLogger::Print("\t enableTrk %d DaOnly %d Restart %d\n", c.enableTrk, c.enableDaOnly,
                           c.trkRestart);
        }
        if (v & 0x200) {
            c.enableTrk = 1;
            c.enableDaOnly = 1;
            c.trkRestart = 1;
            CLogger::Print("\t enableTrk %d DaOnly %d Restart %d\n", 1, 1, 1);
        }
        c.metaEnableReplay = c0.metaEnableReplay = (v >> 3) & 1;
        c.metaEnableDebug = (v >> 4) & 1;
        if (c.metaEnableDebug)
            c.metaEnableReplay = c0.metaEnableReplay = 1;
        CLogger::Print("\t Draw Face %d\n", static_cast<int>(v & 1));
        CLogger::Print("\t Bypass AiCam %d\n", c.bypass);
        CLogger::Print("\t metaEnableReplay %d\n", c.metaEnableReplay);
        CLogger::Print("\t metaEnableDebug %d\n", c.metaEnableDebug);
        break;
    case 0x1B03:
        if (v & 1) {
            DbgLevelSet(kDbgLevelPriv);
            if (CDebugUtility::instance)
                CDebugUtility::instance->DbgLevelSet(kDbgLevelPriv);
        }
        c.privDebug = (v >> 1) & 1;
        CLogger::Print("\t Priv Debug %d\n", c.privDebug);
        break;
    case 0x1B04:
        if (v != 0 && roi)
            roi->DbgLevelSet(static_cast<int>(v));
        break;
    case 0x1B05:
        c.saveInputCount = v;
        CLogger::Print("saveInputCount = %d\n", static_cast<int>(c.saveInputCount));
        break;
    case 0x1B06:
        c.unitTestInput = b;
        CLogger::Print("unitTestInput = %d\n", c.unitTestInput);
        break;
    case 0x1B07:
        c.testBitPerfect = b;
        CLogger::Print("testBitPerfect = %d\n", c.testBitPerfect);
        break;
    case 0x1B08:
        c.enableAttrOfflineTest = (v >> 2) & 1;
        CLogger::Print("\t enableAttrOfflineTest attrEn %d\n", c.enableAttrOfflineTest);
        if (c.enableAttrOfflineTest)
            c.enableAttr = (v >> 1) & 1;
        CLogger::Print("\t enableAttr %d\n", c.enableAttr);
        break;
    case 0x1B0B:
        c.frameDecimation = b;
        CLogger::Print("frameDecimation = %d\n", c.frameDecimation);
        break;
    case 0x1B0C:
        if (!m_modelsLoaded)
            (void)Enable();
        break;
    case 0x1B0D:
        c.attrMpEn = static_cast<uint16_t>(v);
        CLogger::Print("\t QnfdAttr MpEn %x\n", c.attrMpEn);
        break;
    case 0x1B0E:
        c.trkMpEn = static_cast<uint16_t>(v);
        CLogger::Print("\t QnfdAttr MpEn %x\n", c.trkMpEn);
        break;
    case 0x1B0F:
        c.errorNotify = b;
        break;
    case 0x1B10:
        c.offlineEvalMode = b;
        CLogger::Print("offlineEvalMode = %d\n", c.offlineEvalMode);
        break;
    case 0x1B11:
        c.saveIntermediateOutput = b;
        CLogger::Print("saveIntermediateOutput = %d\n", c.saveIntermediateOutput);
        break;
    case 0x1B12:
        CLogger::Print("NOT SUPPORTED: originalImageWidth \n");
        break;
    case 0x1B13:
        CLogger::Print("NOT SUPPORTED: originalImageHeight \n");
        break;
    case 0x1B14:
        if (c.enableAttrOfflineTest) {
            CLogger::Print(
                "CISP_CMD_CH_FACE_DETECTION_CONFIG_SET enableAttr ignored during offline testing");
        } else {
            c.enableAttr = b;
            CLogger::Print("CISP_CMD_CH_FACE_DETECTION_CONFIG_SET enableAttr = %d\n", c.enableAttr);
        }
        break;
    case 0x1B15:
        c.enableTrk = b;
        CLogger::Print("enableTrk = %d\n", c.enableTrk);
        break;
    case 0x1B16:
        c.enableDaOnly = b;
        CLogger::Print("enableDaOnly = %d\n", c.enableDaOnly);
        break;
    case 0x1B17:
        c.skipTrkRestoreExtState = b;
        CLogger::Print("skipTrkRestoreExtState = %d\n", c.skipTrkRestoreExtState);
        break;
    case 0x1B18:
        if (b == 255) {
            c.enableSaliency = 0;
            c.enableSaliencyHW = 0;
        } else {
            c.enableSaliency = b;
            c.enableSaliencyHW = 1;
        }
        CLogger::Print("enableSaliency = %d, enableSaliencyHW = %d\n", c.enableSaliency,
                       c.enableSaliencyHW);
        break;
    case 0x1B19:
        c.enableOd = b;
        CLogger::Print("enableOd = %d\n", c.enableOd);
        break;
    case 0x1B1A:
        c.enableDet = b;
        CLogger::Print("enableDet = %d\n", c.enableDet);
        break;
    case 0x1B20:
        c.loadExternalArgb = b;
        CLogger::Print("loadExternalArgb = %d\n", c.loadExternalArgb);
        break;
    case 0x1B40:
        c.appendCornerFaces = b;
        CLogger::Print("appendCornerFaces = %d\n", c.appendCornerFaces);
        break;
    case 0x1B50:
        CLogger::Print("Trigger qnfd one shot bitperfect test\n");
        break;
    case 0x1B60:
        if (roi)
            roi->SaliencySettingsSet(static_cast<uint16_t>(v & 0xFFF3), (v >> 16) & 0xF,
                                     static_cast<int8_t>((v >> 20) & 0xFF), v >> 28);
        break;
    default:
        break;
    }
}

void CAICamProcQnfd2::ChannelStarted(size_t channel) {
    if (channel < m_channels) {
        ControlBlock& c = *m_control[channel];
        if (c.channelStarts == 0) {
            const uint32_t starts = c.channelStarts;
            c.firstFrameTime = c.framesSeen = 0;
            c.lastFrameTime = 0;
            c.lastFrameNumber = c.framesStarted = c.contextsDrained = 0;
            c.channelStarts = starts;
            c.firstFrameTime = IspTimeCodeGet();
            c.frameCount = 0;
            if (m_modelsLoaded) {
                if (m_linkDown)
                    (void)Enable();
                if (m_resource->algo[channel])
                    m_resource->algo[channel]->RestartTrk();
            }
        }
        c.channelStarts++;
    }
    CAICamProc::ChannelStarted(channel);
}

void CAICamProcQnfd2::ChannelStopped(size_t channel) {
    if (channel < m_channels && m_control[channel]->channelStarts > 0)
        m_control[channel]->channelStarts--;
    CAICamProc::ChannelStopped(channel);
}

void CAICamProcQnfd2::ReleaseFrame(CBuffer** buffers, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (buffers[i]) {
            buffers[i]->Release();
            buffers[i] = nullptr;
        }
    m_framesDone++;
}

void CAICamProcQnfd2::DumpInputs(CBuffer** buffers, size_t count) {
    // Luma of levels 0-2 in planes 0-2 of the luma buffer, their chroma in planes 1-3 of the
    // chroma buffer.
    const CBuffer* y = count > kLumaBuffer ? buffers[kLumaBuffer] : nullptr;
    const CBuffer* uv = count > kChromaBuffer ? buffers[kChromaBuffer] : nullptr;
    for (size_t level = 0; level < 3; level++) {
        if (y && level < y->PlaneCount() && y->PlaneAddress(level))
            CDebugUtility::fileWrite(y->PlaneAddress(level), y->PlaneSize(level),
                                     "qnfd/fr%06d-Y%d-s%zu.raw", static_cast<int>(m_framesIn),
                                     static_cast<int>(level),
                                     static_cast<size_t>(y->Stride(level)));
        if (uv && level + 1 < uv->PlaneCount() && uv->PlaneAddress(level + 1))
            CDebugUtility::fileWrite(uv->PlaneAddress(level + 1), uv->PlaneSize(level + 1),
                                     "qnfd/fr%06d-C%d-s%zu.raw", static_cast<int>(m_framesIn),
                                     static_cast<int>(level),
                                     static_cast<size_t>(uv->Stride(level + 1)));
    }
}

void CAICamProcQnfd2::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t,
                                      void*) {
    const size_t channel = InputChannel(input);
    if (channel >= m_channels || InputPort(input) != 0) {
        // Nothing of this channel's: the frame's buffers go back untouched.
        ReleaseFrame(buffers, count);
        return;
    }
    ControlBlock& c = *m_control[channel];
    if (count > kLumaBuffer && buffers[kLumaBuffer])
        m_framesIn++;
    if (!c.offlineEvalMode) {
        if (count > kHostMetaBuffer && buffers[kHostMetaBuffer]) {
            buffers[kHostMetaBuffer]->Release();
            buffers[kHostMetaBuffer] = nullptr;
        }
        if (c.saveInputCount != 0) {
            DumpInputs(buffers, count);
            c.saveInputCount--;
        }
    }
    const uint64_t now = IspTimeCodeGet();
    if (c.framesSeen++ == 0)
        c.firstFrameTime = now;
    c.lastFrameTime = now;
    if (c.bypass) {
        ReleaseFrame(buffers, count);
        return;
    }
    if (c.frameDecimation != 0 && c.framesSeen % c.frameDecimation == 0) {
        ReleaseFrame(buffers, count);
        return;
    }
    if (!m_modelsLoaded || m_linkDown) {
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "AICAM load models in BufferProcessor\n");
        if (Enable() < 0 && DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "AICAM enable failed\n");
    }
    if (count != kFrameBuffers) {
        if (DbgLevelGet() >= kDbgLevelError) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "AICam: wrong input %zu %p\n", count,
                           static_cast<void*>(buffers));
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "AICam: fr %d invalid inputs\n", -1);
        }
        ReleaseFrame(buffers, count);
        return;
    }
    if (!buffers[kChromaBuffer]) {
        if (DbgLevelGet() >= kDbgLevelWarning) {
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "AICam: got a null AICAM_BUF_PYRUV\n");
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "AICam frSkip BYPASS fr %d\n", -1);
        }
        ReleaseFrame(buffers, count);
        return;
    }
    // The network stages follow here; until they run, the frame goes back without results.
    ReleaseFrame(buffers, count);
}

// ---- Networks ---------------------------------------------------------------------------------

const CNxrModelInfo* CAICamProcQnfd2::Model(size_t i) const {
    return m_resource && i < 5 ? &m_resource->models[i] : nullptr;
}

CNxrSharedMemoryHandle CAICamProcQnfd2::SharedBlock() const {
    return m_resource ? m_resource->shared : CNxrSharedMemoryHandle{};
}

int CAICamProcQnfd2::Enable() {
    if (m_modelsLoaded && !m_linkDown)
        return 1;
    CScopedLock lock(m_resourceLock);
    if (m_linkDown) {
        ResourceRelease();
        m_linkDown = 0;
    }
    while (ResourceInitialize() < 0) {
        kfx::os::TaskDelay(kRetryTicks);
        CLogger::Print("AICam delay 5ms to re-try initialization\n");
    }
    m_modelsLoaded = 1;
    return 0;
}

int CAICamProcQnfd2::ResourceInitialize() {
    Resource& r = *m_resource;
    if (!CNxrClient::Ready()) {
        r.client = nullptr;
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "IPC: nxrclient not found\n");
        return -1;
    }
    r.client = CNxrClient::instance;
    r.trkDone = new CSemaphore();
    r.detDone = new CSemaphore();
    r.salDone = new CSemaphore();
    r.spare = new CSemaphore();
    r.profiler = new CProfileUtility();
    r.contexts = new CIndexPool(1);
    for (size_t i = 0; i < 5; i++) {
        CNxrModelInfo& m = r.models[i];
        std::memset(&m, 0, sizeof m);
        m.builtinProgramId = kModelIndexs[i];
        m.userId = kUserId;
        std::memset(&m.context, 0xFF, sizeof(uint32_t));
        // The status is not checked: a program that did not prepare answers its calls with the
        // client's failure, which ends the stage's wait.
        (void)CDcnProcFennel::NetInitialize(m, &CAICamProcQnfd2::NetProcDone, this,
                                            &CAICamProcQnfd2::IpcDownCb);
    }
    for (size_t ch = 0; ch < m_channels; ch++) {
        std::memcpy(r.detSymbols[ch], kDetSymbols, sizeof kDetSymbols);
        r.salSymbols[ch][0] = {kSalOutputBytes, 0};
        r.attrSymbols[ch] = static_cast<uint8_t*>(_kfxCalloc(1, kAttrSymbolBytes));
        r.algo[ch] = new AcAlgorithmContainer(m_control[ch]->enableDaOnly);
        r.algo[ch]->StartDet();
        r.algo[ch]->StartTrk();
        r.algo[ch]->StartAttr();
    }
    r.allocator = new CAllocatorLinear(CAllocatorLinear::Type::Ipc);
    CAllocatorLinear& a = *r.allocator;
    const auto put = [&a](uint8_t** to, uint64_t size) {
        a.request(reinterpret_cast<void**>(to), size, 64);
    };
    put(&r.detInput, r.models[kDetModel].maxInputSize);
    put(&r.detOutput, r.models[kDetModel].maxOutputSize);
    put(&r.salOutput, r.models[kSalModel].maxOutputSize);
    put(&r.scratch, r.models[kXcorrModel].maxIntermediateSize);
    for (size_t ch = 0; ch < m_channels; ch++) {
        AcTrkNetBufferPointers& t = r.algo[ch]->TrkPointers();
        if (m_control[ch]->enableTrk) {
            put(&t.kernel.base, t.kernel.size);
            put(&t.score.base, t.score.size);
        }
    }
    if (m_channels > 0) {
        AcTrkNetBufferPointers& t0 = r.algo[0]->TrkPointers();
        AcAttrNetBufferPointers& a0 = r.algo[0]->AttrPointers();
        put(&t0.instance.base, t0.instance.size);
        put(&t0.exemplar.base, t0.exemplar.size);
        a0.outputSize = static_cast<uint32_t>(r.models[kAttrModel].maxOutputSize);
        put(&a0.input, a0.inputSize);
        put(&a0.output, a0.outputSize);
    }
    for (size_t ch = 0; ch < m_channels; ch++) {
        m_control[ch]->attrMpEn = 0x3FF;
        m_control[ch]->trkMpEn = 0x3FF;
    }
    r.initialised = 1;  // from here on a failure releases what exists
    if (a.allocate() != 1) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "AICam shared memory: no memory\n");
        ResourceRelease();
        return -1;
    }
    if (m_channels > 0) {
        const AcTrkNetBufferPointers& t0 = r.algo[0]->TrkPointers();
        const AcAttrNetBufferPointers& a0 = r.algo[0]->AttrPointers();
        for (size_t ch = 1; ch < m_channels; ch++) {
            if (m_control[ch]->enableTrk) {
                r.algo[ch]->TrkPointers().instance = t0.instance;
                r.algo[ch]->TrkPointers().exemplar = t0.exemplar;
            }
            AcAttrNetBufferPointers& p = r.algo[ch]->AttrPointers();
            p.input = a0.input;
            p.output = a0.output;
            p.outputSize = a0.outputSize;
        }
    }
    r.shared = {a.Block(), a.TotalSize(), a.IpcHandle()};
    return 0;
}

void CAICamProcQnfd2::ResourceRelease() {
    if (!m_resource || !m_resource->initialised)
        return;
    Resource& r = *m_resource;
    delete r.profiler;
    r.profiler = nullptr;
    for (size_t ch = 0; ch < kMaxChannels; ch++) {
        if (r.algo[ch]) {
            r.algo[ch]->StopTrk();
            r.algo[ch]->StopDet();
            r.algo[ch]->StopAttr();
            delete r.algo[ch];
            r.algo[ch] = nullptr;
        }
        _kfxFree(r.attrSymbols[ch]);
        r.attrSymbols[ch] = nullptr;
    }
    delete r.contexts;
    r.contexts = nullptr;
    if (r.allocator) {
        r.allocator->deallocate();
        delete r.allocator;
        r.allocator = nullptr;
    }
    r.shared = {};
    r.detInput = r.detOutput = r.salOutput = r.scratch = nullptr;
    for (CSemaphore** s : {&r.detDone, &r.salDone, &r.trkDone, &r.spare}) {
        delete *s;
        *s = nullptr;
    }
    r.initialised = 0;
}

void CAICamProcQnfd2::NetProcDone(void* record, uint32_t size, void* context) {
    auto* self = static_cast<CAICamProcQnfd2*>(context);
    if (!self || !self->m_resource || !record || size < sizeof(sNxrIpcProgramCallParam))
        return;
    const auto* reply = static_cast<const sNxrIpcProgramCallParam*>(record);
    if ((reply->subPacket.cookie >> 16) >= 1)
        return;  // the filter has one context
    Resource& r = *self->m_resource;
    const uint32_t program = reply->subPacket.builtinProgramId;
    CSemaphore* done = r.trkDone;
    if (program == kModelIndexs[kDetModel]) {
        r.detDoneTime = IspTimeCodeGet();
        done = r.detDone;
    } else if (program == kModelIndexs[kSalModel]) {
        r.salDoneTime = IspTimeCodeGet();
        done = r.salDone;
    }
    if (done)
        done->Signal();
}

// Runs in the task that takes the link down, before the shared buffers go. The lock waits for
// the frame road to leave the resource; the next Enable builds everything anew.
void CAICamProcQnfd2::IpcDownCb(void* context) {
    auto* self = static_cast<CAICamProcQnfd2*>(context);
    if (!self || !self->m_resource)
        return;
    CScopedLock lock(self->m_resourceLock);
    Resource& r = *self->m_resource;
    if (r.allocator && r.shared.address)
        r.allocator->deallocate();
    r.shared = {};
    r.detInput = r.detOutput = r.salOutput = r.scratch = nullptr;
    self->m_linkDown = 1;
}
