/*
 * Takes camera frames from a pipe, runs them through five accelerator networks (detector,
 * saliency, tracker exemplar, tracker cross-correlation, attributes) and posts one metadata buffer
 * per finished frame. BufferProcessor checks a frame, loads the networks through Enable when
 * needed, and takes the single context under the resource lock; ProcessFrame then runs the stages
 * one after another and FrameDone posts the result and gives the inputs back. CallOut drops the
 * resource lock around each accelerator call and waits on a semaphore that NetProcDone signals
 * from the reply. IpcDownCb can take the shared buffers away during such a wait, so the stages
 * check m_linkDown before they use them again. Commands change only the per-channel control
 * blocks, the debug levels, the ROI settings and the profiler, and one of them loads the networks
 * early.
 */
#include "camera/faces/scene/CAICamProcQnfd2.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "camera/IspEngine/Fennel/CIspOperationCvPipeFennel.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/common/util/CAllocatorLinear.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/CHostNotifications.h"
#include "camera/common/util/CProfileUtility.h"
#include "camera/common/util/isp_clock.h"
#include "camera/faces/client/CDcnProc.h"
#include "camera/faces/client/NetBufferSpares.h"
#include "camera/faces/scene/AcAlgorithmContainer.h"
#include "camera/faces/scene/CAICamMetaQnfd2.h"
#include "camera/faces/scene/ac_cv_pipe.h"
#include "camera/faces/scene/ac_det_symbols.h"
#include "camera/faces/scene/ac_net_call.h"
#include "camera/faces/scene/ac_stage_plan.h"
#include "camera/flow/services/CLensService.h"
#include "camera/flow/services/CROIService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/containers.h"
#include "kfx/core/log.h"
#include "kfx/memory/cache.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kStackBytes = 6144;
constexpr int kDbgLevelTrace = 30;
constexpr int kDbgLevelPriv = 40;
// Positions in the array of buffers that comes with a frame; kInternalBuffer below is position 0
// of the same array.
constexpr size_t kLumaBuffer = 2;
constexpr size_t kChromaBuffer = 3;
constexpr size_t kHostMetaBuffer = 1;

constexpr uint32_t kUserId = 0x6163616D;
// Positions in Resource::models and kModelIndexs, not program ids. The id the accelerator knows,
// and that replies carry, is kModelIndexs[position].
constexpr size_t kDetModel = 0, kExemplarModel = 1, kXcorrModel = 2, kAttrModel = 3, kSalModel = 4;
constexpr size_t kInternalBuffer = 0;
// Longest wait for one reply. It applies to each call separately, and a frame can make up to five
// calls in a row, so the frame road can be held for several times this long.
constexpr int kNetWaitTicks = 1000;
// Kept short because FrameDone posts while the frame road holds the resource lock; a reader that
// is slower than this loses the result instead of stalling the filter.
constexpr int kMetaPostTicks = 20;
constexpr int kDrainTicks = 1000;
constexpr int kDbgLevelProfile = 50;
constexpr uint32_t kNetTimeoutNotification = 10;
constexpr uint32_t kReplayTag = 0x4D495343;
constexpr uint32_t kReplayExtraBytes = 65536;
// Taken for a frame whose internal buffer is absent or too small for an sMetaData record;
// kDefaultPackType below serves the same case.
constexpr uint8_t kDefaultPixelFormat = 8, kTenBitPixelFormat = 10;
constexpr uint32_t kDefaultPackType = 1;

// Frame-done flags of a frame that is given back without results.
constexpr uint32_t kDoneBypass = 0x04, kDoneNotLoaded = 0x20, kDoneInvalid = 0x40,
                   kDoneNoContext = 0x80;

// Stages whose network calls can run out of time.
enum : size_t { kStageDet = 0, kStageSal = 1, kStageTrk = 2, kStageAttr = 3 };

// Profiler nodes.
enum : uint32_t {
    kNodeDetPre = 0,
    // Starts and stops inside the detector's DetPre node and inside the TrkCrop and AttrCrop
    // nodes, so its time is part of theirs and must not be added to them.
    kNodeCvPipe = 4,
    kNodeDetNet = 6,
    kNodeDetPost = 7,
    kNodeTrkPre = 8,
    kNodeTrkCrop = 9,
    kNodeTrkNet = 10,
    kNodeTrkPost = 11,
    kNodeAttrNet = 12,
    kNodeAttrPre = 13,
    kNodeAttrCrop = 14,
    kNodeAttrPost = 15,
    kNodeFileWrite = 16,
    kNodeMetaWrite = 17,
};

// Program-call slots of a context.
enum : size_t { kCallExemplar = 0, kCallXcorr = 1, kCallAttr = 2 };

// Crops written while intermediate outputs are saved, over every channel.
uint32_t g_cropsSaved = 0;
constexpr uint32_t kSalOutputBytes = 7168;
// Size of one channel's attribute symbol table. AttrSetNetOutputSym clears exactly this many bytes
// and then has the table filled as kAcAttrSymbolCount entries, so the size must cover them all.
constexpr uint32_t kAttrSymbolBytes = 408;

}  // namespace

// One frame between the network stages: its buffers, input, writer and result, and its calls.
struct CAICamProcQnfd2::Context {
    // The context's own copy of the pointers from the message. ReleaseFrame nulls entries here as
    // it releases them, and input.buffers is pointed at this array so that both see the same
    // state.
    CBuffer* buffers[kFrameBuffers];
    size_t channel;
    CDcnProcEbony::FrameContext net;  // the detector's and the saliency network's calls
    AcFrameInput input;
    CAICamMetaQnfd2 writer;
    AcResult result;
    // 1 from the moment the context takes over the input buffers until they are released.
    // ChannelStopped reads it to decide whether a stranded context still has buffers to give back.
    uint8_t holdsInputs;
    uint32_t frameNumber;
    uint32_t packType;
    uint32_t replayIndex;  // the replayed frame's index, for file names
    sNxrIpcProgramCallParam calls[3];
    // Starts as "the schedule asks for this network" and, after the call, means "it answered in
    // time and was carried out". The later stages read the second meaning, so the flag must not be
    // set again after the call. runSal works the same way, while runTrk stays the plain switch.
    uint8_t runDet;
    uint8_t runSal;
    uint8_t runTrk;
};

// The networks' records, their shared block and the stages' per-channel state. Only one frame is
// in flight, so the detector, saliency and scratch buffers exist once, with a spare output for
// each of the two networks: a call that ran out of time keeps its output aside, and the frames
// after it go on with the spare, until its reply comes. The tracker's kernel and score buffers
// (per channel) and the attribute output (shared by the channels) have a spare each likewise.
struct CAICamProcQnfd2::Resource {
    AcAlgorithmContainer* algo[kMaxChannels];
    CNxrClient* client;
    CAllocatorLinear* allocator;
    CNxrModelInfo models[5];
    // A null address means that there is no block. The call paths test it before they send, and
    // IpcDownCb and ResourceRelease clear it under the resource lock.
    CNxrSharedMemoryHandle shared;
    AcNetSymbol detSymbols[kMaxChannels][kAcDetSymbolCount];
    AcNetSymbol salSymbols[kMaxChannels][kAcSalSymbolCount];
    uint8_t* attrSymbols[kMaxChannels];  // the attribute program's symbol buffer
    // This pointer and the next three point into the shared block and are null whenever the block
    // is gone. One picture in detInput serves both the detector and the saliency network.
    uint8_t* detInput;
    uint8_t* detOutput;
    uint8_t* salOutput;
    // Working memory handed to all five networks in turn, which is possible because a frame makes
    // its calls one at a time. Its size is the cross-correlation model's maxIntermediateSize.
    uint8_t* scratch;
    CSemaphore* detDone;
    CSemaphore* salDone;
    CSemaphore* trkDone;
    CSemaphore* spare;
    // Holds the single index 0. It is the gate that keeps one frame in flight: while index 0 is
    // out, another frame gets kNone and goes back without results.
    CIndexPool* contexts;
    Context* ctx[2];
    // Filled by AcSetFrameInfo at the start of a frame and read by the channel's detector, tracker
    // and attribute stages and by the replay writer.
    AcFrameControls controls[kMaxChannels];
    CProfileUtility* profiler;
    CIspOperationCvPipeFennel* cvOp;
    CIspOperationCvPipeFennel::Config* cvConfig;
    void* pioMemory;
    CIspOperationFennel::RunTimeResource* cvResource;
    uint8_t* replay;  // a replayed block from the host, allocated on first use
    // Size of the replay block, fixed when the block is first allocated. The bounds checks on
    // offsets read from the replayed file compare against this value.
    uint32_t replayBytes;
    // Written by NetProcDone when an awaited reply arrives; DetPostProcessor2 subtracts the call's
    // start time from it for the profiler.
    uint64_t detDoneTime;
    uint64_t salDoneTime;
    uint32_t detStatus;  // the last reply's outcome, per semaphore: 0 carried out
    uint32_t salStatus;
    uint32_t trkStatus;  // the tracker's and attribute programs share one semaphore
    // Each pending record names the program, tag and channel of the call being waited for.
    // NetProcDone wakes the frame road only for a reply that matches all three while waiting is
    // set.
    PendingCall detPending;
    PendingCall salPending;
    PendingCall trkPending;
    NetBufferSpares<1, 1> detSpare;
    NetBufferSpares<1, 1> salSpare;
    NetBufferSpares<1, 1> kernelSpare[kMaxChannels];
    NetBufferSpares<1, 1> scoreSpare[kMaxChannels];
    NetBufferSpares<1, 1> attrSpare;
    // Per channel: the kernel buffer in use holds what the last exemplar call wrote. The
    // kernels last from one detector frame to the next, so after an exemplar call that ran out
    // of time the spare in use holds no kernel until the next exemplar call is answered.
    bool kernelWritten[kMaxChannels];
    // Tells ResourceRelease that there is something to release. It is also set on a load that
    // failed half way, because a release with this flag at 0 returns at once and would leave the
    // partial build behind.
    uint8_t initialised;

    // The shared block is gone: no spare has a buffer, none is aside.
    void ForgetSpares() {
        detSpare.Forget();
        salSpare.Forget();
        for (size_t ch = 0; ch < kMaxChannels; ch++) {
            kernelSpare[ch].Forget();
            scoreSpare[ch].Forget();
        }
        attrSpare.Forget();
    }
};

// Sets up the task, the lock, the zeroed resource record and one control block and pipe per
// channel. No network is loaded here: that waits for the first frame that gets as far as Enable,
// or for command 0x1B0C.
CAICamProcQnfd2::CAICamProcQnfd2(const char* name, CObject* parent, int priority, uint32_t value,
                                 size_t channels)
    : CAICamProc(name, parent, priority, value, channels < kMaxChannels ? channels : kMaxChannels,
                 2, 1, 2) {
    KFX_ASSERT(Spawn(kStackBytes, 0, nullptr) == 0);
    Setup();
    m_resourceLock = CResourcePool::Take();
    if (m_resourceLock)
        kfx::os::ResourceDefine(m_resourceLock, true);
    // The record gets zeroed memory and no constructor call, so each member has to be valid as
    // all-zero bytes: null pointers, no spares, initialised at 0.
    m_resource = static_cast<Resource*>(_kfxCalloc(1, sizeof(Resource)));
    // The same limit as in the base-class call above, so that both sides agree on the channel
    // count. Asking for more than kMaxChannels gives kMaxChannels.
    m_channels = channels < kMaxChannels ? channels : kMaxChannels;
    for (size_t ch = 0; ch < m_channels; ch++) {
        auto* c = new (_kfxCalloc(1, sizeof(ControlBlock))) ControlBlock{};
        c->enableTrk = 1;
        c->enableSaliency = 1;
        c->enableSaliencyHW = 1;
        c->enableOd = 1;
        c->enableDet = 1;
        // ResourceInitialize writes this value and the next one again on every load, so a mask set
        // by command lasts only until the networks are loaded anew.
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
    ResourceRelease();
    // Freed here and not in ResourceRelease, so the replay block outlives a link loss and the
    // reload after it.
    if (m_resource->replay)
        IspSharedFree(m_resource->replay);
    _kfxFree(m_resource);
    m_resource = nullptr;
    if (m_resourceLock && CResourcePool::instance)
        CResourcePool::instance->Return(m_resourceLock);
    for (size_t ch = 0; ch < m_channels; ch++) {
        if (m_postPipe[ch]) {
            // The input is unbound before the pipe is deleted, so that the base class is not left
            // with a pointer to a dead pipe.
            BindInput(ch, 0, 1, nullptr);
            delete m_postPipe[ch];
            m_postPipe[ch] = nullptr;
        }
        _kfxFree(m_control[ch]);
        m_control[ch] = nullptr;
    }
}

// The size depends on channel 0's replay switch alone and holds for all channels. That is why
// CmdPropertyWrite copies a channel's metaEnableReplay to channel 0. The same number is used as
// payload size, dump size and the base of the replay block's size.
uint32_t CAICamProcQnfd2::MetaDataSize() const {
    uint32_t bytes = kMetaBytes;
    if (m_channels > 0 && m_control[0]->metaEnableReplay)
        bytes += RoundUp64(CAICamMetaQnfd2::QnfdDebugDataSize());
    return bytes;
}

// Only id 0 carries a property command. Id 1 is accepted without action, other ids are logged, and
// both return 0. A -1 from CmdPropertyWrite reaches the caller as the largest unsigned long.
unsigned long CAICamProcQnfd2::CmdProcessor(unsigned long id, unsigned long bytes, unsigned long,
                                            void* params) {
    if (id == 0) {
        sPropertyCmd p{};
        // A record shorter than sPropertyCmd is ignored. The bytes are copied out instead of cast,
        // so params needs no particular alignment.
        if (params && bytes >= sizeof p) {
            std::memcpy(&p, params, sizeof p);
            return static_cast<unsigned long>(CmdPropertyWrite(p));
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

int CAICamProcQnfd2::CmdPropertyWrite(const sPropertyCmd& cmd) {
    // A channel out of range is reported as success, like an unknown command id further down. The
    // check must stay ahead of the m_control access that follows it.
    if (cmd.channel >= m_channels)
        return 0;
    ControlBlock& c = *m_control[cmd.channel];
    ControlBlock& c0 = *m_control[0];
    const uint32_t v = cmd.value;
    const uint8_t b = static_cast<uint8_t>(v);
    CROIService* roi = CROIService::instance;
    switch (cmd.id) {
    // Only the value 2 turns bypass on; any other value, 1 included, turns it off.
    case 0x1B01:
        c.bypass = v == 2;
        break;
    // The value is a bit field, and bypass and both metadata switches are rewritten on each call,
    // even when their bits are 0. For example 0x14 sets bits 2 and 4: bypass goes on,
    // metaEnableDebug goes on, and that forces metaEnableReplay on although bit 3 is clear.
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
        // Tested after bit 6, so it wins when both are set: 0x60 first clears enableDaOnly and
        // then sets it again. Bit 9 below implies the same two switches and adds the restart.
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
        // Channel 0 gets the same value because MetaDataSize looks there. A write for channel 1
        // therefore also switches replay data on or off for channel 0.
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
    // A value of 0 is ignored, so this command cannot set the ROI service's level to 0.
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
    // Bit 2 turns the offline test on or off, and bit 1 is read only while it is on. So 6 tests
    // with attributes, 4 tests without them, and 2 ends the test and leaves enableAttr as it was.
    // During the test 0x1B14 is refused, which keeps the host from undoing the setting.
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
    // Loads the networks ahead of the first frame. It does nothing once m_modelsLoaded is set, and
    // it is the one command whose failure reaches the caller.
    case 0x1B0C:
        if (!m_modelsLoaded && Enable() < 0)
            return -1;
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
    // Two switches in one value. 255 stops the saliency network itself. With 0 the network still
    // runs and only enableSaliency, which DetPostProcess receives, is off; with 1 both are on.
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
    case 0x1B0A:
        if (m_resource && m_resource->profiler) {
            m_resource->profiler->clear();
            (void)m_resource->profiler->summary(255);
        }
        break;
    // Packed fields: bits 0-15 without bits 2 and 3, bits 16-19, a signed byte in bits 20-27, and
    // bits 28-31. For 0x2FF5000F the service receives 0x0003, 5, -1 and 2.
    case 0x1B60:
        if (roi)
            roi->SaliencySettingsSet(static_cast<uint16_t>(v & 0xFFF3), (v >> 16) & 0xF,
                                     static_cast<int8_t>((v >> 20) & 0xFF), v >> 28);
        break;
    default:
        break;
    }
    return 0;
}

// Starts are counted, and only the first of them resets the statistics and the tracker. A further
// start of a running channel must not disturb its tracks, so it just raises the count.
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
            // After a link loss this is an early chance to reload. The result is dropped because
            // BufferProcessor tries again with the next frame. Networks that were never loaded are
            // left to that frame or to 0x1B0C.
            if (m_modelsLoaded) {
                if (m_linkDown)
                    (void)Enable();
                // Null when the reload just above failed, since ResourceRelease deletes the
                // containers.
                if (m_resource->algo[channel])
                    m_resource->algo[channel]->RestartTrk();
            }
        }
        c.channelStarts++;
    }
    CAICamProc::ChannelStarted(channel);
}

// Lowers the start count without going below zero, then clears the profile and recovers a context
// that a frame may have left behind.
void CAICamProcQnfd2::ChannelStopped(size_t channel) {
    if (channel < m_channels && m_control[channel]->channelStarts > 0)
        m_control[channel]->channelStarts--;
    // m_modelsLoaded is not cleared by ResourceRelease, so it does not prove that the resources
    // exist. That is why profiler and contexts are tested for null below.
    if (channel < m_channels && m_modelsLoaded) {
        CScopedLock lock(m_resourceLock);
        Resource& r = *m_resource;
        ControlBlock& c = *m_control[channel];
        if (r.profiler) {
            if (c.privDebug)
                (void)r.profiler->summary(50);
            r.profiler->clear();
        }
        // A frame holds its context only within the frame road, so one is outstanding here only
        // when a frame ended without giving it back: take those back through the channel's pipe.
        const size_t outstanding = r.contexts ? r.contexts->InUse() : 0;
        if (outstanding != 0) {
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "AICam Outstanding Ctx %zu\n",
                               outstanding);
            // Each round takes one message. The first wait that runs out ends the loop, so missing
            // messages cost one kDrainTicks and not one per context.
            for (size_t i = 0; i < outstanding; i++) {
                kfxMsg m{};
                if (m_postPipe[channel]->Pend(&m, kDrainTicks) != 0)
                    break;
                c.contextsDrained++;
                uint32_t words[2] = {};
                // The first word of the message body is taken as a context index. Only index 0
                // exists, so any other value is dropped before ctx is read.
                std::memcpy(words, m.body.data, sizeof words);
                if (words[0] < 1 && r.ctx[words[0]]) {
                    Context& ctx = *r.ctx[words[0]];
                    // Buffers are released only if the context still owns them; ReleaseFrame
                    // counts the frame itself, so the other branch has to raise m_framesDone by
                    // hand to keep the count in step.
                    if (ctx.holdsInputs) {
                        ReleaseFrame(ctx.buffers, kFrameBuffers);
                        ctx.holdsInputs = 0;
                    } else {
                        m_framesDone++;
                    }
                    r.contexts->Return(words[0]);
                }
            }
        }
    }
    CAICamProc::ChannelStopped(channel);
}

// Gives a frame's buffers back and counts it as done, even when all entries are already null. Call
// it once per frame, or m_framesDone no longer matches the frames that came in.
void CAICamProcQnfd2::ReleaseFrame(CBuffer** buffers, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (buffers[i]) {
            // The entry is nulled with the release, so a second pass over the same array cannot
            // release a buffer twice.
            buffers[i]->Release();
            buffers[i] = nullptr;
        }
    m_framesDone++;
}

// Writes up to three luma and three chroma levels to files. Absent buffers, missing planes and
// null addresses are skipped. The file name carries the stride, which a reader needs to split the
// raw bytes into rows.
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

// Each early return before a context is taken hands the buffers back through ReleaseFrame; after
// that FrameDone does it. A new exit has to follow the same rule or the buffers are lost to their
// pool.
void CAICamProcQnfd2::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                      size_t extraBytes, void* extra) {
    const size_t channel = InputChannel(input);
    if (channel >= m_channels || InputPort(input) != 0) {
        // Nothing of this channel's: the frame's buffers go back untouched.
        ReleaseFrame(buffers, count);
        return;
    }
    ControlBlock& c = *m_control[channel];
    // Counts frames over all channels, including those turned away below, as long as they bring a
    // luma buffer. DumpInputs uses the count in its file names.
    if (count > kLumaBuffer && buffers[kLumaBuffer])
        m_framesIn++;
    // A live frame has no use for the host's metadata buffer, so it goes back at once. The entry
    // is nulled, which keeps ReleaseFrame from releasing it again and gives the writer a null
    // buffer. Offline evaluation keeps it for the writer.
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
    // framesSeen was already raised above, so 3 drops frames 3, 6, 9 and so on, and 1 drops every
    // frame. The test for 0 means "no decimation" and also guards the division.
    if (c.frameDecimation != 0 && c.framesSeen % c.frameDecimation == 0) {
        ReleaseFrame(buffers, count);
        return;
    }
    // Loading happens before the resource lock is taken, because it talks to the client. The link
    // may go down between here and the lock, so the same conditions are checked again once the
    // lock is held.
    if (!m_modelsLoaded || m_linkDown) {
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "AICAM load models in BufferProcessor\n");
        if (Enable() < 0 && DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "AICAM enable failed\n");
    }
    CAICamMetaQnfd2 writer;
    const int frame = static_cast<int>(writer.FrameNumber());
    // The code below indexes the array up to kFrameBuffers, so a shorter or longer list is refused
    // here.
    if (count != kFrameBuffers) {
        if (DbgLevelGet() >= kDbgLevelError) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "AICam: wrong input %zu %p\n", count,
                           static_cast<void*>(buffers));
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "AICam: fr %d invalid inputs\n",
                           frame);
        }
        ReleaseFrame(buffers, count);
        return;
    }
    if (!buffers[kChromaBuffer]) {
        if (DbgLevelGet() >= kDbgLevelWarning) {
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "AICam: got a null AICAM_BUF_PYRUV\n");
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "AICam frSkip BYPASS fr %d\n", frame);
        }
        ReleaseFrame(buffers, count);
        return;
    }
    // The message's extra record: the full frame's width and height, after the unfilled word.
    sFDPyramidMsgExtraInfo size{};
    // A missing or short record leaves the zeros in place, and the zero width or height then makes
    // the frame invalid in the next check.
    if (extra && extraBytes >= sizeof size)
        std::memcpy(&size, extra, sizeof size);
    AcFrameInput in;
    if (AcFrameInputInitialize(in, buffers, count, size.inWidth, size.inHeight) != 0 ||
        size.inWidth == 0 || size.inHeight == 0) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "AICam: fr %d invalid inputs\n",
                           frame);
        ReleaseFrame(buffers, count);
        return;
    }

    // Held until this method returns, except while CallOut lends it out around an accelerator
    // call. CallOut gives it back once, so nothing on the frame road may take it a second time
    // before such a call.
    CScopedLock lock(m_resourceLock);
    Resource& r = *m_resource;
    // Enable may have failed, or the link may have dropped since it returned. From this check on
    // the containers, the profiler and the context pool can be used without further null tests.
    if (!m_modelsLoaded || m_linkDown || !r.initialised || !r.contexts) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "AICam: model not init.\n");
        ReleaseFrame(buffers, count);
        return;
    }
    // 8: the writer, the pyramid's format and the output block.
    writer.Initialize(buffers[kInternalBuffer], buffers[kHostMetaBuffer],
                      static_cast<uint32_t>(DbgLevelGet()));
    // Only a first plane large enough for the whole record is read as sMetaData. Without it the
    // frame runs with pixel format 8, pack type 1 and replay index 0.
    const sMetaData* meta =
        buffers[kInternalBuffer] && buffers[kInternalBuffer]->PlaneSize(0) >= sizeof(sMetaData)
            ? static_cast<const sMetaData*>(buffers[kInternalBuffer]->PlaneAddress(0))
            : nullptr;
    in.pixelFormat = meta ? in.pixelFormat : kDefaultPixelFormat;
    const uint32_t packType = meta ? meta->processing.pyramidPackType : kDefaultPackType;
    // Set again here because the format may just have been replaced by the default: 10 gives 1,
    // anything else gives 0.
    in.pyramid.tenBit = in.pixelFormat == kTenBitPixelFormat ? 1 : 0;
    const uint32_t replayIndex = meta ? static_cast<uint32_t>(meta->replayFrameIndex) : 0;
    (void)writer.AcquireQnfdMeta(Pool(PoolIndex(channel, 0, 0)), c.metaEnableReplay != 0);

    // 9: a replayed frame's planes from the host's file.
    if (c.offlineEvalMode) {
        // Allocated on the first replayed frame and then reused, so the size follows the
        // MetaDataSize of that moment and stays.
        if (!r.replay) {
            r.replayBytes = MetaDataSize() + kReplayExtraBytes;
            r.replay = static_cast<uint8_t*>(
                IspSharedMalloc(r.replayBytes, kReplayTag, "CAICamProcQnfd2", 143));
        }
        // The conditions run in order and stop at the first that fails. With no block or no
        // readable file the live planes are used silently; the error is logged only when the file
        // was read and its content was refused.
        if (r.replay &&
            CDebugUtility::fileRead(r.replay, r.replayBytes, "/Replay/ac-%zu.qnfm",
                                    static_cast<size_t>(replayIndex)) >= 0 &&
            AcReplayLoadInput(in, r.replay, r.replayBytes) != 0)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "AICam: replay frame %u refused, the live planes stay\n", replayIndex);
    }

    // 10: the nodes' control records.
    AcFrameControls& controls = r.controls[channel];
    AcSetFrameInfo(in, c.testBitPerfect != 0, c.trkRestart, channel,
                   CLensService::EnvironmentBoardId(), controls);
    if (DbgLevelGet() > kDbgLevelProfile - 1)
        AcWindowInfo(channel, writer.FrameNumber(), static_cast<uint32_t>(DbgLevelGet()));

    // 11: the context.
    const size_t index = r.contexts->Get();
    // kNone means that the context is in use. An index other than 0 or a slot without a context is
    // returned to the pool before the frame is skipped.
    if (index == CIndexPool::kNone || index >= 1 || !r.ctx[index]) {
        if (index != CIndexPool::kNone)
            r.contexts->Return(index);
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "AICam frSkip noCtx fr %d\n",
                           static_cast<int>(writer.FrameNumber()));
        // The writer may already hold an output buffer. Since this frame does not reach FrameDone,
        // which would release it, it is released here.
        if (writer.OutputBuffer())
            writer.OutputBuffer()->Release();
        ReleaseFrame(buffers, count);
        return;
    }
    // 12
    Context& ctx = *r.ctx[index];
    c.lastFrameNumber = writer.FrameNumber();
    c.framesStarted++;
    ctx.input = in;
    for (size_t i = 0; i < kFrameBuffers; i++)
        ctx.buffers[i] = buffers[i];
    // The copy of the input still points at the message's array; it is turned to the context's own
    // array, the one that ReleaseFrame will null.
    ctx.input.buffers = ctx.buffers;
    ctx.channel = channel;
    // From here the context's copy of the writer stands for the frame. Its output buffer is
    // released in FrameDone, not through the local writer.
    ctx.writer = writer;
    ctx.holdsInputs = 1;
    ctx.frameNumber = writer.FrameNumber();
    ctx.packType = packType;
    ctx.replayIndex = replayIndex;
    ctx.result = {};
    ctx.net = {};
    // Replies carry 16 bits of the frame number, so the tag is cut to match: frame 70000 gets tag
    // 4464 (70000 - 65536).
    ctx.net.tag = static_cast<uint16_t>(ctx.frameNumber);
    // The context is reused for each frame, so the flags of the last one must go before
    // ProcessFrame reads them.
    ctx.runDet = ctx.runSal = ctx.runTrk = 0;
    m_sequence++;
    ProcessFrame(ctx, c);
    // Called with no flags whatever happened in the stages. A network that timed out or a link
    // that dropped still ends in a posted result, the release of the inputs and the return of the
    // context.
    FrameDone(ctx, 0);
}

// The link-down call-back runs under the client's access lock and waits for the resource lock,
// so a call to the client (which takes its access lock) goes out with the resource lock given
// back, and the wait for the reply too. The frame road takes it again before it reads anything
// of the call, and leaves the shared block alone once the link went down meanwhile.
template <typename Send>
CAICamProcQnfd2::CallEnd CAICamProcQnfd2::CallOut(CSemaphore& done, PendingCall& pending,
                                                  uint32_t program, uint32_t frame, size_t channel,
                                                  Send send) {
    // The expected reply is written down before the call goes out, because the answer can arrive
    // before send returns. NetProcDone treats a reply as late unless it finds waiting set and
    // matching fields.
    pending.program = program;
    pending.tag = static_cast<uint16_t>(frame);
    pending.channel = static_cast<uint8_t>(channel);
    pending.waiting = 1;
    // Clears a signal left over from an earlier call, which would otherwise end this wait at once
    // and pass off unwritten output as finished.
    kfx::os::SemaphoreReset(done.Id());
    int waited = kfx::os::kTimedOut;
    kfx::os::ResourceUnlock(m_resourceLock);
    const int sent = send();
    if (sent == 0)
        waited = done.Wait(kNetWaitTicks);
    // Cleared before the lock is taken again: from this point NetProcDone treats the reply as late
    // and leaves both the semaphore and the status alone.
    pending.waiting = 0;
    kfx::os::ResourceLock(m_resourceLock);
    // A lost link overrides even a reply that came in time, because the output it announced lay in
    // the shared block. Callers may touch the output only when the result is not NotMade.
    if (sent != 0 || m_linkDown)
        return CallEnd::NotMade;
    // Replied says that an answer came, not that the program was carried out; the outcome lies in
    // the status word beside the semaphore.
    return waited == 0 ? CallEnd::Replied : CallEnd::TimedOut;
}

// Steps 13 to 17 of a frame that holds a context: the detector and saliency networks, the
// tracker, the attributes; each with its snapshot in the replay area.
void CAICamProcQnfd2::ProcessFrame(Context& ctx, ControlBlock& c) {
    Resource& r = *m_resource;
    AcAlgorithmContainer& algo = *r.algo[ctx.channel];
    const bool replay = c.metaEnableReplay != 0;
    if (c.offlineEvalMode && !c.skipTrkRestoreExtState && r.replay) {
        // The replayed block's tracker state, when its section lies within the file's bytes.
        AcMetaBlock head;
        // Copies the fixed head only, up to the faces member; the rest of the block is reached
        // through debugOffset.
        std::memcpy(&head, r.replay, offsetof(AcMetaBlock, faces));
        AcDebugHeader header{};
        // The sum is made in 64 bits, because the offset comes from a file. In 32 bits an offset
        // near the top of the range would wrap to a small number and pass the test.
        if (head.debugOffset != 0 && uint64_t{head.debugOffset} + sizeof header <= r.replayBytes) {
            std::memcpy(&header, r.replay + head.debugOffset, sizeof header);
            const AcDebugHeader::Section& s = header.sections[kAcSectionTrkState];
            // Section offsets count from the debug header, not from the start of the block:
            // debugOffset 4096 and section offset 512 give byte 4608. The checks below require the
            // whole state to lie within the block and to be 4-byte aligned before the pointer is
            // cast.
            const uint64_t at = uint64_t{head.debugOffset} + s.offset;
            if (s.offset != 0 && s.size >= sizeof(sCIspQnfdDebugTrkExtState) &&
                at + sizeof(sCIspQnfdDebugTrkExtState) <= r.replayBytes && at % 4 == 0 &&
                algo.TrkRestoreExtState(
                    reinterpret_cast<const sCIspQnfdDebugTrkExtState*>(r.replay + at)) == kAcOk)
                r.kernelWritten[ctx.channel] = true;  // the state brings its kernels
        }
    }
    // 14: which networks run.
    AcTrkDetScheduleInfo det{};
    algo.TrkGetDetScheduleInfo(det);
    // The tracker decides whether the detector is due on this frame, and the switch can only veto
    // it. The saliency network has its own schedule and is vetoed by enableSaliencyHW below.
    ctx.runDet = det.runDetector && c.enableDet;
    ctx.runTrk = c.enableTrk;
    AcSalScheduleInfo sal{};
    algo.GetSalScheduleInfo(sal);
    ctx.runSal = sal.runSaliency && c.enableSaliencyHW;
    c.frameCount++;

    // 15
    if (ctx.runDet || ctx.runSal) {
        if (PreProcessor(ctx, c) != 0) {
            // Without its input neither network can run on this frame.
            ctx.runDet = ctx.runSal = 0;
        }
        // Snapshot numbers follow the stages: 0 after the input, 1 after detection, 2 and 3 after
        // the tracker's two halves, 4 and 5 after those of the attributes. A stage that is skipped
        // leaves its numbers out.
        if (replay)
            ctx.writer.Snapshot(0, ctx.result);
        // One call record serves both networks. Input and scratch stay the same, and run fills in
        // the output and the program id before each call.
        ctx.net.inputs[0] = reinterpret_cast<uint64_t>(r.detInput);
        ctx.net.intermediate = reinterpret_cast<uint64_t>(r.scratch);
        ctx.net.programCount = 0;
        // A network counts as run only when its reply came in time and says it was carried
        // out; otherwise its output is not read.
        const auto run = [&](size_t model, uint8_t*& output, NetBufferSpares<1, 1>& spare,
                             CSemaphore* done, PendingCall& pending, const uint32_t& status,
                             size_t stage, const char* text) -> uint8_t {
            // Tested per call, since the link can go down during the detector's call and take the
            // saliency output with it.
            if (!m_linkDown && r.shared.address && done) {
                ctx.net.outputs[0] = reinterpret_cast<uint64_t>(output);
                ctx.net.programIds[0] = kModelIndexs[model];
                ctx.net.programCount = 1;
                // Copied while the lock is held. The send runs without the lock, and IpcDownCb may
                // clear r.shared at that time.
                const CNxrSharedMemoryHandle shared = r.shared;
                const CallEnd end =
                    CallOut(*done, pending, kModelIndexs[model], ctx.net.tag, 0, [&] {
                        return CDcnProcFennel::NetProcessor(ctx.net, 0, r.models[model], shared, 0);
                    });
                // NetProcDone stored the status before it signalled, so it belongs to this reply.
                // Zero is success.
                if (end == CallEnd::Replied)
                    return status == 0 ? 1 : 0;
                if (end == CallEnd::TimedOut) {
                    NetTimeout(stage, text, kfx::os::kTimedOut, c);
                    // The call may still be carried out: its output goes aside with it.
                    uint32_t gaveUp = 0;
                    // output refers to the member in Resource, and its address is passed so that
                    // Park can put the spare in its place. The tag and the program's bit identify
                    // the late reply that will free the parked buffer. A true result means an
                    // older parked call was given up to make room.
                    if (spare.Park({&output}, 0, ctx.net.tag, ctx.frameNumber,
                                   1u << kModelIndexs[model], kfx::os::Ticks(), gaveUp))
                        CLogger::Print(
                            "AICam: output of net %d fr %d given up, its call never "
                            "answered\n",
                            static_cast<int>(kModelIndexs[model]), static_cast<int>(gaveUp));
                }
            }
            return 0;
        };
        // The flag now changes from "scheduled" to "has usable output", which is how
        // DetPostProcessor2, the tracker and TrkPostProcessor read it.
        if (ctx.runDet)
            ctx.runDet = run(kDetModel, r.detOutput, r.detSpare, r.detDone, r.detPending,
                             r.detStatus, kStageDet, "detNet timeout %d\n");
        if (ctx.runSal)
            ctx.runSal = run(kSalModel, r.salOutput, r.salSpare, r.salDone, r.salPending,
                             r.salStatus, kStageSal, "salNet timeout %d\n");
        // Runs even when both networks failed or had no input; it then passes null outputs, so the
        // container still gets its turn on each scheduled frame.
        DetPostProcessor2(ctx.runDet, ctx.runSal, ctx, c);
        if (replay)
            ctx.writer.Snapshot(1, ctx.result);
    }
    // 16, 17: the crops and the programs' outputs lie in the shared block, which a link that
    // went down during a call took with it.
    if (ctx.runTrk && !c.testBitPerfect && !m_linkDown) {
        // Without detector output the tracker stage begins with empty face and object lists.
        if (!ctx.runDet) {
            ctx.result.faceCount = 0;
            ctx.result.objectCount = 0;
        }
        TrkPreProcessor(ctx, c);
        if (replay)
            ctx.writer.Snapshot(2, ctx.result);
        // TrkPreProcessor makes up to two accelerator calls, and the link may have gone down in
        // either, taking the score buffer with it.
        if (!m_linkDown)
            TrkPostProcessor(ctx, c);
        if (replay)
            ctx.writer.Snapshot(3, ctx.result);
    }
    if (c.enableAttr && !m_linkDown) {
        // Must run before the attribute call. It picks the procedure from the face count and lays
        // out the output table for it, and the same procedure number is then given to the program.
        const uint32_t procedure = AttrSetNetOutputSym(ctx, c);
        AttrPreProcessor(ctx, c, procedure);
        if (replay)
            ctx.writer.Snapshot(4, ctx.result);
        if (!m_linkDown)
            AttrPostProcessor(ctx);
        if (replay)
            ctx.writer.Snapshot(5, ctx.result);
    }
}

// Counts the timeout for its stage, logs it at the private debug level, and tells the host only
// when errorNotify is set. The text is used as the format string and must hold exactly one %d, for
// the status.
void CAICamProcQnfd2::NetTimeout(size_t stage, const char* text, int status,
                                 const ControlBlock& c) {
    m_timeouts[stage]++;
    if (DbgLevelGet() >= kDbgLevelPriv)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, text, status);
    if (c.errorNotify)
        if (CHostNotifications* host = CHostNotifications::Provider())
            host->ErrorNotification(kNetTimeoutNotification, 0, 0);
}

// Scales the frame into detInput and returns 0 only when the picture is complete. On -1 the caller
// drops both networks for this frame.
int CAICamProcQnfd2::PreProcessor(Context& ctx, const ControlBlock& c) {
    Resource& r = *m_resource;
    const AcFrameInput& in = ctx.input;
    r.profiler->startNode(kNodeDetPre, "DetPre");
    const uint32_t level = AcDetInputLevel(in.pyramid.width, kAcInputLevels);
    AcCvPipeJob job;
    int rc = -1;
    const uint32_t inputBytes = static_cast<uint32_t>(r.models[kDetModel].maxInputSize);
    // The pipe writes the whole 608 x 448 picture: a detector that takes less gets none.
    if (r.cvOp && r.detInput && inputBytes >= kAcDetInputBytes &&
        AcCvPipeDetInput(in, level, reinterpret_cast<uint64_t>(r.detInput), job)) {
        r.profiler->startNode(kNodeCvPipe, "CVPipeOp");
        *r.cvConfig = job.config;
        // The operation was constructed around r.cvConfig, so the job's settings are copied into
        // that block and handed over from there, not from the local job.
        r.cvOp->setConfig(*r.cvConfig);
        rc = r.cvOp->Operate(*r.cvResource, job.buffers, ctx.packType);
        r.profiler->stopNode(kNodeCvPipe);
    }
    if (rc != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "AICam: fr %d detector input %d\n",
                       static_cast<int>(ctx.frameNumber), rc);
    // Comes after the scaling, so a missing file leaves the scaled frame in use and a shorter file
    // leaves the rest of that frame behind its own bytes. A file that is too large or cannot be
    // read fails the whole step.
    if (rc == 0 && c.loadExternalArgb) {
        // The host's picture replaces the scaled frame, as far as it fits the input.
        uint32_t bytes = 0;
        if (CDebugUtility::fileInfo(&bytes, "Replay/ac-net-input-%d.argb",
                                    static_cast<int>(ctx.replayIndex)) >= 0) {
            if (bytes > inputBytes) {
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "AICam: input file of %u bytes, the input has %u\n", bytes,
                               inputBytes);
                rc = -1;
            } else if (CDebugUtility::fileRead(r.detInput, bytes, "Replay/ac-net-input-%d.argb",
                                               static_cast<int>(ctx.replayIndex)) < 0) {
                rc = -1;
            }
        }
    }
    if (rc == 0 && c.saveInputCount != 0) {
        // Goes through m_control because the control block is const in this method.
        m_control[ctx.channel]->saveInputCount--;
        // Replayed frames are named by their index in the recording, so that files from repeated
        // runs match; live frames use the channel's running count.
        const int number = static_cast<int>(c.offlineEvalMode ? ctx.replayIndex : c.frameCount);
        r.profiler->startNode(kNodeFileWrite, "RPC filewrite");
        CDebugUtility::fileWrite(r.detInput, inputBytes, "qnfd/fr%06d-det-input.argb", number);
        if (c.offlineEvalMode)
            for (uint32_t l = 0; l < kAcInputLevels; l++) {
                // A height of 0 becomes 1, which keeps the two divisions below defined. Those
                // divisions recover the stride for the file name: 307200 bytes over 480 rows give
                // 640.
                const uint32_t h = in.pyramid.height[l] ? in.pyramid.height[l] : 1;
                // Chroma has half the rows, rounded up: a luma height of 5 gives 3 rows.
                const uint32_t ch = (h + 1) / 2;
                CDebugUtility::fileWrite(reinterpret_cast<const void*>(in.yPlane[l]),
                                         static_cast<uint32_t>(in.ySize[l]),
                                         "qnfd/fr%06d-Y%d-s%zu.raw", number, static_cast<int>(l),
                                         static_cast<size_t>(in.ySize[l] / h));
                CDebugUtility::fileWrite(reinterpret_cast<const void*>(in.cPlane[l]),
                                         static_cast<uint32_t>(in.cSize[l]),
                                         "qnfd/fr%06d-C%d-s%zu.raw", number, static_cast<int>(l),
                                         static_cast<size_t>(in.cSize[l] / ch));
            }
        r.profiler->stopNode(kNodeFileWrite);
    }
    r.profiler->stopNode(kNodeDetPre);
    return rc == 0 ? 0 : -1;
}

// Turns the two networks' raw output into faces and objects in ctx.result. A network that did not
// run is passed with a null base, and its buffer is then neither read nor saved.
void CAICamProcQnfd2::DetPostProcessor2(bool runDet, bool runSal, Context& ctx,
                                        const ControlBlock& c) {
    Resource& r = *m_resource;
    AcAlgorithmContainer& algo = *r.algo[ctx.channel];
    const uint32_t detBytes = static_cast<uint32_t>(r.models[kDetModel].maxOutputSize);
    const uint32_t salBytes = static_cast<uint32_t>(r.models[kSalModel].maxOutputSize);
    AcNetSymbols det{runDet ? r.detOutput : nullptr, detBytes, kAcDetSymbolCount,
                     r.detSymbols[ctx.channel]};
    AcNetSymbols sal{runSal ? r.salOutput : nullptr, salBytes, kAcSalSymbolCount,
                     r.salSymbols[ctx.channel]};
    // The accelerator writes memory without going through this processor's cache, so old lines are
    // dropped before the output is read. Without this the results of an earlier frame could be
    // read.
    if (det.base)
        kfx::memory::CacheInvalidate(det.base, detBytes);
    if (sal.base)
        kfx::memory::CacheInvalidate(sal.base, salBytes);
    r.profiler->startNode(kNodeDetPost, "Det Post");
    algo.DetPostProcess(r.controls[ctx.channel].det, ctx.result, det, sal, c.enableSaliency != 0);
    r.profiler->stopNode(kNodeDetPost);
    // Afterwards the lines are written back and dropped, so that none is left to be evicted later
    // over the accelerator's next output. The tracker and attribute stages treat their buffers the
    // same way.
    if (det.base)
        kfx::memory::CacheCleanInvalidate(det.base, detBytes);
    if (sal.base)
        kfx::memory::CacheCleanInvalidate(sal.base, salBytes);
    // If the stored reply time is not later than the start of the call, 0 is reported, because the
    // unsigned difference would wrap to a huge time.
    if (runDet)
        r.profiler->updateNode(
            kNodeDetNet, "SSD Net Full",
            r.detDoneTime > ctx.net.startTime ? r.detDoneTime - ctx.net.startTime : 0);
    if (c.appendCornerFaces)
        AcAppendCornerFaces(ctx.result);
    if (c.saveIntermediateOutput) {
        const auto save = [&](const AcNetSymbols& out, uint32_t net, const char* format) {
            if (!out.base)
                return;
            for (uint32_t k = 0; k < out.count; k++) {
                const AcNetSymbol& e = out.entries[k];
                // A symbol that reaches beyond the output buffer is skipped; the 64-bit sum keeps
                // a large offset from wrapping past the test.
                if (uint64_t{e.offset} + e.size > out.length)
                    continue;
                // Room for 32 characters and the terminating zero, matching the precision in the
                // format. Entries beyond kAcDetOutputs have no name in the table and get an empty
                // one.
                char name[33];
                std::snprintf(name, sizeof name, "%.32s",
                              k < kAcDetOutputs ? algo.DetParams().outputName[net][k] : "");
                // The name becomes part of a file path, where a slash would be taken for a
                // directory.
                for (char* p = name; *p; p++)
                    if (*p == '/')
                        *p = '_';
                CDebugUtility::fileWrite(out.base + e.offset, e.size, format,
                                         static_cast<int>(ctx.replayIndex), name);
            }
        };
        save(det, 0, "qnfd/fr%06d-%s.output");
        // The name table has its own numbering of the networks, in which saliency is 2; it is not
        // the position in Resource::models.
        save(sal, 2, "qnfd/sal%06d-%s.output");
    }
}

// Cuts and scales one region of the frame into a network's input buffer. A crop that is not
// enabled counts as success and leaves the destination untouched.
int CAICamProcQnfd2::AcCropFromYuvPyramid(const AcCropResizeCfg& crop, const AcFrameInput& input,
                                          uint8_t* dest, const ControlBlock& c, uint32_t packType) {
    if (!crop.enable)
        return 0;
    Resource& r = *m_resource;
    AcCvPipeJob job;
    // AcCvPipeCrop checks the region and builds the job; a missing pipe or destination is turned
    // away before it is asked.
    if (!r.cvOp || !dest || !AcCvPipeCrop(crop, input, reinterpret_cast<uint64_t>(dest), job)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "AICam: crop on level %d refused\n",
                       static_cast<int>(crop.level));
        return -1;
    }
    r.profiler->startNode(kNodeCvPipe, "CVPipe Raw");
    *r.cvConfig = job.config;
    r.cvOp->setConfig(*r.cvConfig);
    const int rc = r.cvOp->Operate(*r.cvResource, job.buffers, packType);
    r.profiler->stopNode(kNodeCvPipe);
    if (rc == 0 && c.saveIntermediateOutput)
        CDebugUtility::fileWrite(dest, AcCropStride(crop.outWidth) * crop.outHeight,
                                 "qnfd/crop-%d-%d/%06d.raw", static_cast<int>(crop.outWidth),
                                 static_cast<int>(crop.outHeight),
                                 static_cast<int>(g_cropsSaved++));
    return rc == 0 ? 0 : -1;
}

// A call that ran out of time may still be carried out: the buffer it writes goes aside with it,
// and the later frames write and read the spare until its reply comes.
CAICamProcQnfd2::CallEnd CAICamProcQnfd2::CallProgram(Context& ctx, size_t model, size_t slot,
                                                      const CDcnProcEbony::NetBufferLists& lists,
                                                      uint32_t procedure) {
    // Shared by the tracker's two programs and the attribute program, which wait on one semaphore.
    // That works because a frame makes these calls one after another and CallOut empties the
    // semaphore each time.
    Resource& r = *m_resource;
    if (m_linkDown || !r.shared.address || !r.trkDone)
        return CallEnd::NotMade;
    // Taken under the lock for the same reason as in ProcessFrame: the send runs while r.shared
    // may be cleared.
    const CNxrSharedMemoryHandle shared = r.shared;
    // Channels count their own frames: the call's channel goes in its cookie beside the frame
    // tag, or a late reply to one channel's call could end another's wait, or free its set.
    const CallEnd end =
        CallOut(*r.trkDone, r.trkPending, kModelIndexs[model], ctx.frameNumber, ctx.channel, [&] {
            return AcTrkNetProcessor(lists, ctx.calls[slot], r.models[model], shared, ctx.channel,
                                     procedure, ctx.frameNumber);
        });
    if (end != CallEnd::TimedOut)
        return end;
    const int waited = kfx::os::kTimedOut;
    const ControlBlock& c = *m_control[ctx.channel];
    // Both tracker programs count as one stage in m_timeouts; only the text tells them apart.
    if (model == kExemplarModel)
        NetTimeout(kStageTrk, "trkNet timeout Ex %d\n", waited, c);
    else if (model == kXcorrModel)
        NetTimeout(kStageTrk, "trkNet timeout xcorr %d\n", waited, c);
    else
        NetTimeout(kStageAttr, "attrNet timeout Ex %d\n", waited, c);
    AcAlgorithmContainer& algo = *r.algo[ctx.channel];
    NetBufferSpares<1, 1>& spare = model == kExemplarModel ? r.kernelSpare[ctx.channel]
                                   : model == kXcorrModel  ? r.scoreSpare[ctx.channel]
                                                           : r.attrSpare;
    // The address of the pointer in use, not the buffer itself, so that Park can swap the spare
    // in. Kernel and score belong to the channel. The attribute output is common to all, and
    // channel 0's container holds the leading copy.
    uint8_t** output = model == kExemplarModel ? &algo.TrkPointers().kernel.base
                       : model == kXcorrModel  ? &algo.TrkPointers().score.base
                                               : &r.algo[0]->AttrPointers().output;
    uint32_t gaveUp = 0;
    // The channel goes into the entry beside the tag, since two channels can use the same frame
    // number. The program is stored as a bit, so id 3 would be kept as 8.
    if (spare.Park({output}, static_cast<uint32_t>(ctx.channel),
                   static_cast<uint16_t>(ctx.frameNumber), ctx.frameNumber,
                   1u << kModelIndexs[model], kfx::os::Ticks(), gaveUp))
        CLogger::Print("AICam: output of net %d fr %d given up, its call never answered\n",
                       static_cast<int>(kModelIndexs[model]), static_cast<int>(gaveUp));
    // The other containers hold copies of channel 0's output pointer. Without this step they would
    // go on using the parked buffer, which the late call may still write.
    if (model == kAttrModel)
        for (size_t ch = 1; ch < m_channels; ch++)
            if (r.algo[ch])
                r.algo[ch]->AttrPointers().output = r.algo[0]->AttrPointers().output;
    return end;
}

// Lets the tracker choose its regions, crops them from the frame and runs up to two programs: the
// exemplar program makes kernels, and cross-correlation compares them with the instance crops.
// With enableDaOnly set it stops after the tracker's own step.
void CAICamProcQnfd2::TrkPreProcessor(Context& ctx, const ControlBlock& c) {
    Resource& r = *m_resource;
    AcAlgorithmContainer& algo = *r.algo[ctx.channel];
    r.profiler->startNode(kNodeTrkPre, "TrkPre");
    // Saved before TrkPreProcess works on the tracker, so the recording holds the state this frame
    // started from. ProcessFrame restores that same section when the frame is replayed.
    if (c.metaEnableReplay)
        if (sCIspQnfdDebugTrkExtState* state = ctx.writer.TrkState())
            algo.TrkSaveExtState(state);
    AcTrkNetInputCropControls crops{};
    const int32_t status = algo.TrkPreProcess(r.controls[ctx.channel].trk, ctx.result, crops);
    if (status < 0 || c.enableDaOnly) {
        r.profiler->stopNode(kNodeTrkPre);
        return;
    }
    const AcTrkNetBuffers* buffers = algo.TrkBuffers();
    if (!buffers) {
        r.profiler->stopNode(kNodeTrkPre);
        return;
    }
    // Both counts are limited to the size of the crop and buffer arrays that they index below.
    const uint32_t exemplars =
        crops.exemplarCount < kAcTrkMaxObjects ? crops.exemplarCount : kAcTrkMaxObjects;
    const uint32_t instances =
        crops.instanceCount < kAcTrkMaxObjects ? crops.instanceCount : kAcTrkMaxObjects;
    r.profiler->startNode(kNodeTrkCrop, "TrkCrop");
    for (uint32_t i = 0; i < exemplars; i++)
        (void)AcCropFromYuvPyramid(crops.exemplar[i], ctx.input, buffers->exemplar[i].data, c,
                                   ctx.packType);
    for (uint32_t i = 0; i < instances; i++)
        (void)AcCropFromYuvPyramid(crops.instance[i], ctx.input, buffers->instance[i].data, c,
                                   ctx.packType);
    r.profiler->stopNode(kNodeTrkCrop);
    r.profiler->startNode(kNodeTrkNet, "TrkNet");
    // A reference, so it follows a swap by CallProgram: after an exemplar timeout t.kernel.base
    // already names the spare.
    const AcTrkNetBufferPointers& t = algo.TrkPointers();
    const uint64_t scratch = reinterpret_cast<uint64_t>(r.scratch);
    bool& kernelWritten = r.kernelWritten[ctx.channel];
    // Without new exemplars kernelWritten keeps its value, and the kernels of an earlier frame go
    // on serving the cross-correlation.
    if (exemplars > 0) {
        const uint64_t in[1] = {reinterpret_cast<uint64_t>(t.exemplar.base)};
        const uint64_t out[1] = {reinterpret_cast<uint64_t>(t.kernel.base)};
        // All crops go out in one call: one input, one output and one scratch buffer, as the
        // counts say. The object count and the mask trkMpEn together choose the procedure.
        const CDcnProcEbony::NetBufferLists lists{{in, out, &scratch}, {1, 1, 1}};
        kernelWritten = CallProgram(ctx, kExemplarModel, kCallExemplar, lists,
                                    AcProcedureFor(exemplars, c.trkMpEn)) == CallEnd::Replied;
    }
    // The kernel of an exemplar call that ran out of time is not written yet, and may be written
    // while a cross-correlation reads it; the frames after it have only the spare, which no call
    // wrote: no track is followed until an exemplar call is answered.
    if (instances > 0 && kernelWritten) {
        // Two inputs, kernel first and instance crops second, hence the count of 2 in the lists.
        const uint64_t in[2] = {reinterpret_cast<uint64_t>(t.kernel.base),
                                reinterpret_cast<uint64_t>(t.instance.base)};
        const uint64_t out[1] = {reinterpret_cast<uint64_t>(t.score.base)};
        const CDcnProcEbony::NetBufferLists lists{{in, out, &scratch}, {2, 1, 1}};
        (void)CallProgram(ctx, kXcorrModel, kCallXcorr, lists,
                          AcProcedureFor(instances, c.trkMpEn));
    }
    r.profiler->stopNode(kNodeTrkNet);
    r.profiler->stopNode(kNodeTrkPre);
}

// Updates the tracks and the result from the score buffer. It also runs when no program was
// called, for example with enableDaOnly, because the tracker's own bookkeeping is needed on each
// tracked frame.
void CAICamProcQnfd2::TrkPostProcessor(Context& ctx, const ControlBlock& c) {
    Resource& r = *m_resource;
    AcAlgorithmContainer& algo = *r.algo[ctx.channel];
    r.profiler->startNode(kNodeTrkPost, "TrkPost");
    // Clears the model count on a frame without usable detector output, before the tracker fills
    // in the result.
    if (!ctx.runDet)
        ctx.result.numModels = 0;
    const AcMemRegion& score = algo.TrkPointers().score;
    if (score.base)
        kfx::memory::CacheInvalidate(score.base, score.size);
    algo.TrkPostProcess(r.controls[ctx.channel].trk, ctx.result);
    // A channel that had its tracker switched off at load time has no score buffer, so the cache
    // work and the dump depend on the base.
    if (score.base) {
        kfx::memory::CacheCleanInvalidate(score.base, score.size);
        if (c.saveIntermediateOutput)
            CDebugUtility::fileWrite(score.base, score.size, "qnfd/trk_x%06d.output",
                                     static_cast<int>(ctx.replayIndex));
    }
    r.profiler->stopNode(kNodeTrkPost);
}

// Rebuilds the channel's table of output positions for this frame's face count and returns the
// procedure it was built for. Table and call have to use the same number, or the results would be
// read from the wrong places.
uint32_t CAICamProcQnfd2::AttrSetNetOutputSym(Context& ctx, const ControlBlock& c) {
    Resource& r = *m_resource;
    const uint32_t p = AcProcedureFor(ctx.result.faceCount, c.attrMpEn);
    uint8_t* buffer = r.attrSymbols[ctx.channel];
    // Clears what the last frame left, so an entry that the new layout does not fill reads as
    // zero.
    std::memset(buffer, 0, kAttrSymbolBytes);
    auto* table = reinterpret_cast<AcNetSymbol*>(buffer);
    AcAttrOutputSymbols(p, table);
    const AcAttrNetBufferPointers& a = r.algo[ctx.channel]->AttrPointers();
    r.algo[ctx.channel]->AttrSetOffset({a.output, a.outputSize, kAcAttrSymbolCount, table});
    return p;
}

// Crops the faces and runs the attribute program on them in one call. It ends early when the
// container reports an error, when it has no buffers, or when there is nothing to crop.
void CAICamProcQnfd2::AttrPreProcessor(Context& ctx, const ControlBlock& c, uint32_t procedure) {
    Resource& r = *m_resource;
    AcAlgorithmContainer& algo = *r.algo[ctx.channel];
    r.profiler->startNode(kNodeAttrPre, "AttrPre");
    AcAttrNetInputCropControls crops{};
    const int32_t status = algo.AttrPreProcess(r.controls[ctx.channel].attr, ctx.result, crops);
    r.profiler->stopNode(kNodeAttrPre);
    if (status < 0)
        return;
    // Limited to the length of the crop and input arrays.
    const uint32_t n = crops.count < kAcMaxFaces ? crops.count : kAcMaxFaces;
    const AcAttrNetBuffers* buffers = algo.AttrBuffers();
    if (!buffers)
        return;
    r.profiler->startNode(kNodeAttrCrop, "AttrCrop");
    for (uint32_t i = 0; i < n; i++)
        (void)AcCropFromYuvPyramid(crops.crop[i], ctx.input, buffers->input[i].data, c,
                                   ctx.packType);
    r.profiler->stopNode(kNodeAttrCrop);
    // With no faces no call is made, which spares the frame a round trip to the accelerator.
    if (n == 0)
        return;
    r.profiler->startNode(kNodeAttrNet, "AttrNet");
    const AcAttrNetBufferPointers& a = algo.AttrPointers();
    const uint64_t scratch = reinterpret_cast<uint64_t>(r.scratch);
    const uint64_t in[1] = {reinterpret_cast<uint64_t>(a.input)};
    const uint64_t out[1] = {reinterpret_cast<uint64_t>(a.output)};
    const CDcnProcEbony::NetBufferLists lists{{in, out, &scratch}, {1, 1, 1}};
    (void)CallProgram(ctx, kAttrModel, kCallAttr, lists, procedure);
    r.profiler->stopNode(kNodeAttrNet);
}

void CAICamProcQnfd2::AttrPostProcessor(Context& ctx) {
    Resource& r = *m_resource;
    AcAlgorithmContainer& algo = *r.algo[ctx.channel];
    r.profiler->startNode(kNodeAttrPost, "AttrPost");
    const AcAttrNetBufferPointers& a = algo.AttrPointers();
    if (a.output)
        kfx::memory::CacheInvalidate(a.output, a.outputSize);
    algo.AttrPostProcess(r.controls[ctx.channel].attr, ctx.result);
    if (algo.AttrStatus() < 0 && DbgLevelGet() >= kDbgLevelPriv)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "AttrPost failed\n");
    if (a.output)
        kfx::memory::CacheCleanInvalidate(a.output, a.outputSize);
    r.profiler->stopNode(kNodeAttrPost);
}

// Ends a frame: reports the regions, posts the metadata buffer, and gives back the inputs and then
// the context. The context goes last, since the next frame may reuse it as soon as its index is
// back in the pool.
void CAICamProcQnfd2::FrameDone(Context& ctx, uint32_t flags) {
    Resource& r = *m_resource;
    if (flags & (kDoneBypass | kDoneNotLoaded | kDoneInvalid | kDoneNoContext)) {
        ReleaseFrame(ctx.buffers, kFrameBuffers);
        return;
    }
    const ControlBlock& c = *m_control[ctx.channel];
    // A bit-perfect test fills the output buffer as usual but keeps the result from the ROI report
    // here and from the output pipe below.
    if (!c.testBitPerfect)
        ctx.writer.ReportROI(ctx.result, ctx.channel);
    r.profiler->startNode(kNodeMetaWrite, "MetaWrite");
    // The writer may have no output buffer. The frame then posts nothing, but its inputs and
    // context still go back below.
    if (CBuffer* out = ctx.writer.OutputBuffer()) {
        kfxMsg m{};
        // The size word covers the buffer list and the extra record behind it, so a reader can
        // find both.
        m.header = KfxHeaderWord(kKfxMsgBuffers, m_sequence,
                                 kKfxMsgBufferListSize + sizeof(sCIspFDProcMsgExtraInfo));
        m.body.list.count = 1;
        m.body.list.buffers[0] = out;
        sCIspFDProcMsgExtraInfo extra{};
        // Fills the buffer and the extra record together, which is why the copy into the message
        // has to come after it.
        ctx.writer.WriteResult(ctx.result, &extra, ctx.channel);
        std::memcpy(m.body.list.extra, &extra, sizeof extra);
        if (c.metaEnableReplay)
            ctx.writer.WriteReplayData(ctx.input, r.controls[ctx.channel].trk.pyramid);
        // The same size that the replay switch decides, so the payload covers the replay area
        // whenever one is written.
        out->PayloadSet(0, MetaDataSize());
        // The result was just written through the cache. It has to be written back before another
        // reader sees the memory, and an invalidate at this point would throw it away, so that
        // mark is cleared.
        if (out->Cached()) {
            out->writeBackPending = true;
            out->invalidatePending = false;
        }
        if (c.offlineEvalMode)
            CDebugUtility::fileWrite(out->PlaneAddress(0), MetaDataSize(), "replay-output-%d.qnfm",
                                     static_cast<int>(ctx.replayIndex));
        // A full pipe is given kMetaPostTicks and then the result is dropped and counted in
        // m_metaPostFailed. The frame carries on either way.
        CPipe* pipe = Output(OutputIndex(ctx.channel, 0, 0));
        if (pipe && !c.testBitPerfect && pipe->Post(&m, kMetaPostTicks) != 0) {
            m_metaPostFailed++;
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "QNFD: meta post failed, wait[%d]\n",
                           kMetaPostTicks);
        }
        // This side's hold on the buffer ends here, whether or not the message went out.
        out->Release();
    }
    r.profiler->stopNode(kNodeMetaWrite);
    if (ctx.holdsInputs) {
        ReleaseFrame(ctx.buffers, kFrameBuffers);
        ctx.holdsInputs = 0;
    }
    // 0 is the one index the pool hands out, so it can be returned without being stored in the
    // context.
    r.contexts->Return(0);
}

// ---- Networks ---------------------------------------------------------------------------------

const CNxrModelInfo* CAICamProcQnfd2::Model(size_t i) const {
    return m_resource && i < 5 ? &m_resource->models[i] : nullptr;
}

// Null before the networks are loaded and after a release, so a caller must test it each time.
const CProfileUtility* CAICamProcQnfd2::Profiler() const {
    return m_resource ? m_resource->profiler : nullptr;
}

CNxrSharedMemoryHandle CAICamProcQnfd2::SharedBlock() const {
    return m_resource ? m_resource->shared : CNxrSharedMemoryHandle{};
}

// One try: while the accelerator's client is not ready (before the host sets its link, or after
// it took the link down) a caller that waited for it would hold the filter's task, its frames and
// the host's command. The link-down flag stays set until the networks are loaded again.
int CAICamProcQnfd2::Enable() {
    // Returns 1 when nothing had to be done, 0 when the networks were loaded now and -1 on
    // failure. Callers test for a negative value.
    if (m_modelsLoaded && !m_linkDown)
        return 1;
    // After a link loss the containers, semaphores and pools of the old load still exist; they go
    // first, because ResourceInitialize overwrites those pointers.
    if (m_linkDown)
        ResourceRelease();
    if (ResourceInitialize() < 0) {
        CLogger::Print("AICam: networks not initialised, the next frame tries again\n");
        return -1;
    }
    m_modelsLoaded = 1;
    return 0;
}

// Builds everything a frame needs, in an order that matters: the programs are prepared first
// because the buffer sizes come from their model records, then the containers, then one shared
// block for all buffers, and last the pipe that makes the network inputs.
int CAICamProcQnfd2::ResourceInitialize() {
    Resource& r = *m_resource;
    if (!CNxrClient::Ready()) {
        r.client = nullptr;
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "IPC: nxrclient not found\n");
        return -1;
    }
    // The client is asked without the resource lock (see m_resourceLock); a link that goes down
    // meanwhile is seen by its count.
    uint32_t downs;
    {
        // The count is noted before the client is asked for anything. If it is 3 here and 4 once
        // the block has been allocated, the link went down in between and the block cannot be
        // kept.
        CScopedLock lock(m_resourceLock);
        downs = m_linkDowns;
    }
    r.client = CNxrClient::instance;
    r.trkDone = new CSemaphore();
    r.detDone = new CSemaphore();
    r.salDone = new CSemaphore();
    r.spare = new CSemaphore();
    r.profiler = new CProfileUtility();
    r.contexts = new CIndexPool(1);
    // Raw zeroed memory with a constructor run in place, so ResourceRelease has to call the
    // destructor itself before it frees the memory.
    for (Context*& ctx : r.ctx)
        ctx = new (_kfxCalloc(1, sizeof(Context))) Context{};
    for (size_t i = 0; i < 5; i++) {
        CNxrModelInfo& m = r.models[i];
        std::memset(&m, 0, sizeof m);
        m.builtinProgramId = kModelIndexs[i];
        m.userId = kUserId;
        std::memset(&m.context, 0xFF, sizeof(uint32_t));
        // A program that the accelerator refused or did not answer in time leaves the networks
        // not loaded, so that the next frame or 0x1B0C sets them up again; what was loaded stays
        // loaded on the accelerator.
        if (CDcnProcFennel::NetInitialize(m, &CAICamProcQnfd2::NetProcDone, this,
                                          &CAICamProcQnfd2::IpcDownCb) != 0) {
            CLogger::Print("AICam: net %d not prepared\n", static_cast<int>(m.builtinProgramId));
            r.initialised = 1;  // what was built so far goes with the release
            ResourceRelease();
            return -1;
        }
    }
    for (size_t ch = 0; ch < m_channels; ch++) {
        // Each channel gets its own copy of the symbol table, which its container is then given.
        std::memcpy(r.detSymbols[ch], kAcDetOutputSymbols, sizeof kAcDetOutputSymbols);
        r.salSymbols[ch][0] = {kSalOutputBytes, 0};
        r.attrSymbols[ch] = static_cast<uint8_t*>(_kfxCalloc(1, kAttrSymbolBytes));
        r.algo[ch] = new AcAlgorithmContainer(m_control[ch]->enableDaOnly);
        // Only the positions are known so far. The base addresses are null here and come with each
        // frame in DetPostProcessor2.
        r.algo[ch]->DetSetOffset({nullptr, 0, kAcDetSymbolCount, r.detSymbols[ch]},
                                 {nullptr, 0, kAcSalSymbolCount, r.salSymbols[ch]});
        r.algo[ch]->StartDet();
        r.algo[ch]->StartTrk();
        r.algo[ch]->StartAttr();
    }
    auto* allocator = new CAllocatorLinear(CAllocatorLinear::Type::Ipc);
    CAllocatorLinear& a = *allocator;
    // Only registers a wish: the pointer stays as it is until allocate() cuts up the block. The
    // address passed in must therefore remain valid until then, and sizes must be set before the
    // request.
    const auto put = [&a](uint8_t** to, uint64_t size) {
        a.request(reinterpret_cast<void**>(to), size, 64);
    };
    put(&r.detInput, r.models[kDetModel].maxInputSize);
    put(&r.detOutput, r.models[kDetModel].maxOutputSize);
    put(&r.salOutput, r.models[kSalModel].maxOutputSize);
    put(r.detSpare.Slot(0, 0), r.models[kDetModel].maxOutputSize);
    put(r.salSpare.Slot(0, 0), r.models[kSalModel].maxOutputSize);
    put(&r.scratch, r.models[kXcorrModel].maxIntermediateSize);
    for (size_t ch = 0; ch < m_channels; ch++) {
        AcTrkNetBufferPointers& t = r.algo[ch]->TrkPointers();
        // Kernel and score buffers, with their spares, are requested for the channels whose
        // tracker is on at load time.
        if (m_control[ch]->enableTrk) {
            put(&t.kernel.base, t.kernel.size);
            put(&t.score.base, t.score.size);
            put(r.kernelSpare[ch].Slot(0, 0), t.kernel.size);
            put(r.scoreSpare[ch].Slot(0, 0), t.score.size);
        }
        r.kernelWritten[ch] = false;
    }
    // The crop inputs and the attribute buffers are requested once, through channel 0, and shared
    // with the other channels further down. One set is enough because a single frame is in flight.
    if (m_channels > 0) {
        AcTrkNetBufferPointers& t0 = r.algo[0]->TrkPointers();
        AcAttrNetBufferPointers& a0 = r.algo[0]->AttrPointers();
        put(&t0.instance.base, t0.instance.size);
        put(&t0.exemplar.base, t0.exemplar.size);
        // Set before the request just below, which uses it as the size of both the output and its
        // spare.
        a0.outputSize = static_cast<uint32_t>(r.models[kAttrModel].maxOutputSize);
        put(&a0.input, a0.inputSize);
        put(&a0.output, a0.outputSize);
        put(r.attrSpare.Slot(0, 0), a0.outputSize);
    }
    // A load resets both masks, so values sent earlier by 0x1B0D and 0x1B0E have to be sent again.
    for (size_t ch = 0; ch < m_channels; ch++) {
        m_control[ch]->attrMpEn = 0x3FF;
        m_control[ch]->trkMpEn = 0x3FF;
    }
    const int allocated = a.allocate();
    bool linkWentDown;
    {
        // IpcDownCb reads the allocator and the shared handle under this lock. Comparing the count
        // and publishing the block in one locked step leaves no gap in which a link loss could go
        // unnoticed.
        CScopedLock lock(m_resourceLock);
        r.allocator = allocator;
        r.initialised = 1;  // from here on a failure releases what exists
        linkWentDown = m_linkDowns != downs;
        if (allocated == 1 && linkWentDown) {
            // The client took its buffers back with the link (or the block is the new link's,
            // which the client frees at its next link-down): none is given back from here.
            a.abandon();
            r.detInput = r.detOutput = r.salOutput = r.scratch = nullptr;
            r.ForgetSpares();
        } else if (allocated == 1) {
            // The handle is published only for a block that was allocated under a link that held.
            // Clearing m_linkDown with it lets frames through from then on.
            r.shared = {a.Block(), a.TotalSize(), a.IpcHandle()};
            m_linkDown = 0;
        }
    }
    if (allocated != 1 || linkWentDown) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       linkWentDown ? "AICam shared memory: the link went down\n"
                                    : "AICam shared memory: no memory\n");
        ResourceRelease();
        return -1;
    }
    if (m_channels > 0) {
        const AcTrkNetBufferPointers& t0 = r.algo[0]->TrkPointers();
        const AcAttrNetBufferPointers& a0 = r.algo[0]->AttrPointers();
        // The pointers are copied by value, so a later swap in one container does not reach the
        // others; CallProgram repeats the copy for the attribute output.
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
    // The computer-vision pipe that scales the frame and makes the crops; without the ISP's
    // register configuration there is none, and no frame gets a network input.
    if (!CIspHWRegConfigFennel::IsInitialised())
        return 0;
    // One allocation holds the value area and the packet area, and the operation gets their summed
    // size.
    r.pioMemory = IspSharedMalloc(
        CIspOperationCvPipeFennel::kValueBytes + CIspOperationCvPipeFennel::kPacketBytes, 0,
        __FILE_NAME__, __LINE__);
    r.cvConfig = new (_kfxCalloc(1, sizeof(CIspOperationCvPipeFennel::Config)))
        CIspOperationCvPipeFennel::Config{};
    CIspOperationCvPipeFennel::resetConfig(*r.cvConfig);
    // Without this memory no operation is built. PreProcessor and the crop method test r.cvOp for
    // that case and report a failure.
    if (r.pioMemory)
        r.cvOp = new CIspOperationCvPipeFennel(
            "CVOp", this, r.cvConfig, r.pioMemory,
            CIspOperationCvPipeFennel::kValueBytes + CIspOperationCvPipeFennel::kPacketBytes);
    r.cvResource = new CIspOperationFennel::RunTimeResource();
    r.cvResource->Acquire(0);
    return 0;
}

// Takes down whatever a load has built, complete or not, and does nothing when initialised is 0,
// so it can be called again without harm.
void CAICamProcQnfd2::ResourceRelease() {
    if (!m_resource || !m_resource->initialised)
        return;
    Resource& r = *m_resource;
    // The block leaves the link-down call-back's reach first; it goes back to the client without
    // the resource lock held.
    CAllocatorLinear* allocator;
    {
        CScopedLock lock(m_resourceLock);
        allocator = r.allocator;
        r.allocator = nullptr;
        r.shared = {};
        r.detInput = r.detOutput = r.salOutput = r.scratch = nullptr;
        r.ForgetSpares();
    }
    delete r.profiler;
    r.profiler = nullptr;
    for (size_t ch = 0; ch < kMaxChannels; ch++) {
        // Slots beyond m_channels and containers that a failed load did not reach are null, so
        // looping over kMaxChannels is fine.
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
    for (Context*& ctx : r.ctx) {
        if (ctx) {
            ctx->~Context();
            _kfxFree(ctx);
            ctx = nullptr;
        }
    }
    if (r.cvResource) {
        r.cvResource->Release();
        delete r.cvResource;
        r.cvResource = nullptr;
    }
    // The operation was built on cvConfig and pioMemory, so it is deleted before either is freed.
    delete r.cvOp;
    r.cvOp = nullptr;
    _kfxFree(r.cvConfig);
    r.cvConfig = nullptr;
    if (r.pioMemory)
        IspSharedFree(r.pioMemory);
    r.pioMemory = nullptr;
    // The block goes back after the containers that held pointers into it. After a link loss the
    // allocator object is still here, because IpcDownCb empties it but does not delete it.
    if (allocator) {
        allocator->deallocate();
        delete allocator;
    }
    for (CSemaphore** s : {&r.detDone, &r.salDone, &r.trkDone, &r.spare}) {
        delete *s;
        *s = nullptr;
    }
    // Cleared last; BufferProcessor refuses frames while it is 0.
    r.initialised = 0;
}

// Called for a program's reply, with the filter as context. It finds the wait that the reply
// belongs to, stores the outcome and wakes the frame road, or frees a parked buffer if the wait is
// over.
void CAICamProcQnfd2::NetProcDone(void* record, uint32_t size, void* context) {
    auto* self = static_cast<CAICamProcQnfd2*>(context);
    // The record must be long enough for the whole parameter block before any field is read.
    if (!self || !self->m_resource || !record || size < sizeof(sNxrIpcProgramCallParam))
        return;
    const auto* reply = static_cast<const sNxrIpcProgramCallParam*>(record);
    Resource& r = *self->m_resource;
    const uint32_t program = reply->subPacket.builtinProgramId;
    // The detector's and saliency's calls carry the filter's one context; the tracker's and
    // attribute's their channel.
    const uint32_t channel = reply->subPacket.cookie >> 16;
    // The cookie holds the channel in its upper and the tag in its lower 16 bits: 0x00011170 is
    // channel 1 with tag 4464. Detector and saliency calls go out with 0 above, so for them only 0
    // passes the next check, which also keeps the channel within the spare arrays.
    const bool perChannel =
        program != kModelIndexs[kDetModel] && program != kModelIndexs[kSalModel];
    if (channel >= (perChannel ? self->m_channels : 1))
        return;
    // Starts with the set shared by the tracker and attribute programs; the detector and the
    // saliency network replace it with their own below.
    CSemaphore* done = r.trkDone;
    uint32_t* status = &r.trkStatus;
    PendingCall* pending = &r.trkPending;
    uint64_t* doneTime = nullptr;
    if (program == kModelIndexs[kDetModel]) {
        done = r.detDone;
        status = &r.detStatus;
        pending = &r.detPending;
        doneTime = &r.detDoneTime;
    } else if (program == kModelIndexs[kSalModel]) {
        done = r.salDone;
        status = &r.salStatus;
        pending = &r.salPending;
        doneTime = &r.salDoneTime;
    }
    // A reply that its stage no longer waits for would end the wait of a later call, whose
    // output the accelerator may still be writing.
    const uint16_t tag = static_cast<uint16_t>(reply->subPacket.cookie & 0xFFFF);
    if (!pending->waiting || pending->program != program || pending->tag != tag ||
        pending->channel != channel) {
        CLogger::Print("AICam: late reply of net %d tag %d (waits for net %d tag %d)\n",
                       static_cast<int>(program), static_cast<int>(tag),
                       pending->waiting ? static_cast<int>(pending->program) : -1,
                       static_cast<int>(pending->tag));
        // A call that ran out of time is done with its output, which serves frames again. The
        // frame road parks it under the resource lock, which it never holds while it asks the
        // client or waits for a reply, so this waits at most for one stage of a frame.
        CScopedLock lock(self->m_resourceLock);
        bool freed = false;
        uint32_t frame = 0;
        if (program == kModelIndexs[kDetModel])
            (void)r.detSpare.Answer(0, tag, program, freed, frame);
        else if (program == kModelIndexs[kSalModel])
            (void)r.salSpare.Answer(0, tag, program, freed, frame);
        else if (program == kModelIndexs[kAttrModel])
            (void)r.attrSpare.Answer(channel, tag, program, freed, frame);
        else if (!r.kernelSpare[channel].Answer(channel, tag, program, freed, frame))
            (void)r.scoreSpare[channel].Answer(channel, tag, program, freed, frame);
        return;
    }
    // Time and status are stored before the signal, because the frame road reads them as soon as
    // it wakes.
    if (doneTime)
        *doneTime = IspTimeCodeGet();
    *status = reply->subPacket.status;
    if (done)
        done->Signal();
}

// Runs in the task that takes the link down, under the client's access lock, before the client
// frees the shared buffers. The resource lock waits for the frame road to leave the block (it
// holds the lock only between its calls to the client); the next Enable builds everything anew.
void CAICamProcQnfd2::IpcDownCb(void* context) {
    auto* self = static_cast<CAICamProcQnfd2*>(context);
    if (!self || !self->m_resource)
        return;
    CScopedLock lock(self->m_resourceLock);
    Resource& r = *self->m_resource;
    // A block exists for this call-back only once ResourceInitialize has published its handle. An
    // allocation still under way is caught there by the count instead.
    if (r.allocator && r.shared.address)
        r.allocator->deallocate();
    r.shared = {};
    r.detInput = r.detOutput = r.salOutput = r.scratch = nullptr;
    r.ForgetSpares();
    // The flag stops the frame road and asks for a reload. The count is needed besides it because
    // during a reload the flag is already set, so only a changed number can show that the link
    // dropped again.
    self->m_linkDown = 1;
    self->m_linkDowns++;
}
