/*
 * Runs the frames of several cameras through one depth engine, one job at a time. HandleFrame
 * queues, drops or records an arriving frame, and Dispatch hands a recorded one to the handler of
 * its use case, which may start a job through StartJob. The engine's interrupt signals the
 * filter's task, where SignalProcessor finishes the frame, gives back its buffers and takes the
 * next frame from the queues. `busy` is the gate between arrival and engine, and stays set while a
 * live frame waits for the host's fitting answer. Host commands travel from Post to CmdProcessor,
 * and stopping a channel drains the queues and may power the engine down.
 */
#include "camera/depth/filter/CPDEProc.h"

#include <algorithm>
#include <cstring>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/Fennel/IspTaskSignal.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/depth/filter/CPCEAlgoProcessor.h"
#include "camera/depth/filter/rear_frames.h"
#include "camera/depth/filter/reference_frame.h"
#include "camera/flow/services/CPowerControlService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

// A command's parameters begin with the channel as a 64-bit word; the arguments follow it, and a
// reply is written over those arguments.
constexpr size_t kChannelBytes = 8;
constexpr int kPollMs = 2;
// Two values of m_fittingState in which a live frame still waits for the host. In state 3
// LiveFittingDone runs the stored frame again, while in state 100 the answer ends the wait.
constexpr uint32_t kFittingRunning = 3;
constexpr uint32_t kFittingWaiting = 100;
// WhileFitting treats a projectorSubMode of this value like 0: the frame runs at once, without an
// output set.
constexpr uint32_t kNoPattern = 0x1000;

// Gives up one reference per filled slot and clears the slot, so a second call on the same array
// releases nothing. The count is left alone, and an owner that keeps one has to zero it itself.
void ReleaseAll(CBuffer** buffers, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (buffers[i]) {
            buffers[i]->Release();
            buffers[i] = nullptr;
        }
}

}  // namespace

// The signals are made before the handlers are registered, because EngineDone raises the first of
// them, and before the task is spawned, because it is given both to wait on.
CPDEProc::CPDEProc(const char* name, CObject* parent, int priority)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, kInputs, kOutputs, kPools) {
    m_signals[0] = IspTaskSignal();  // engine done
    m_signals[1] = IspTaskSignal();  // fitting done
    KFX_ASSERT(m_signals[0] && m_signals[1]);
    if (CISRManager* isr = CISRManager::instance) {
        m_isrIds[0] = isr->Register(kDoneLine, &CPDEProc::ISR, this);
        m_isrIds[1] = isr->Register(kGdrLine, &CPDEProc::ISR_GDR, this);
        // Both lines stay masked from here until StartJob opens one for a job. The handlers use
        // m_drv, which is created further down, so an interrupt must not get through yet.
        isr->Mask(kDoneLine);
        isr->Mask(kGdrLine);
    }
    KFX_ASSERT(Spawn(kStackBytes, 2, m_signals) == 0);
    Setup();
    m_drv = new CPDEDrv("PDEDrv", this, RegisterBlock(kDepthEngineBase), &m_platform);
    m_power = CPowerControlService::instance;
    m_decodeBuffer = static_cast<uint8_t*>(
        IspSharedMalloc(depth::kDecodedReferenceBytes, IspTag("MISC"), __FILE_NAME__, __LINE__));
    // If the allocation failed, the cache is told it has zero bytes, so its size never promises
    // memory that is not there.
    m_decoded =
        depth::ReferenceCache(m_decodeBuffer, m_decodeBuffer ? depth::kDecodedReferenceBytes : 0);
    m_rearRecord = static_cast<sCIspCmdChKestrelCalibration*>(IspSharedMalloc(
        sizeof(sCIspCmdChKestrelCalibration), IspTag("MISC"), __FILE_NAME__, __LINE__));
    if (m_rearRecord)
        std::memset(m_rearRecord, 0, sizeof *m_rearRecord);
    // Without its buffers the rear pairs' line fit fits nothing.
    if (!depth::GMSLoopInit(m_gmsLoop, m_platform))
        KFX_ERROR("no memory for the GMS loop's buffers\n");
    // The host's result records until its first answer.
    for (sCIspPdeFittingResult* r : {&m_fittingResult, &m_scanResult})
        for (double& d : r->unset)
            d = -1.0;
    // Runs after the cache, the driver and the records exist, since the reset also makes the
    // decoded-reference cache forget its content.
    ResetVars();
    // The first filter made becomes the shared instance and later ones leave it alone; the
    // destructor clears the pointer only when it refers to the filter being destroyed.
    if (instance == nullptr)
        instance = this;
}

// The order matters: the interrupt lines are masked and unregistered before the driver they use is
// deleted, and the task is stopped before the records are emptied, so neither can touch buffers
// that are being given back. The queues, the stored adjacent frame and the held rear frame own
// references of their own and are released separately.
CPDEProc::~CPDEProc() {
    if (instance == this)
        instance = nullptr;
    if (CISRManager* isr = CISRManager::instance) {
        isr->Mask(kDoneLine);
        isr->Mask(kGdrLine);
        for (uint32_t id : m_isrIds)
            if (id)
                isr->Unregister(id);
    }
    Stop();
    TearDown();
    // Whatever the task still holds goes back to its pools.
    for (size_t u = 0; u < 4; ++u) {
        FreeInputRefs(static_cast<eCPDEUseCase>(u));
        FreeOutputRefs(static_cast<eCPDEUseCase>(u));
    }
    ForgetAdjacentFrame();
    ReleaseRearStoredSet();
    EmptyQueues();
    delete m_drv;
    m_drv = nullptr;
    IspSharedFree(m_decodeBuffer);
    m_decodeBuffer = nullptr;
    IspSharedFree(m_rearRecord);
    m_rearRecord = nullptr;
    depth::GMSLoopDeInit(m_gmsLoop, m_platform);
    FittingBuffersFree();
    IspSharedFree(m_stereoScratch);
    m_stereoScratch = nullptr;
    for (uint8_t*& map : m_probingMaps) {
        IspSharedFree(map);
        map = nullptr;
    }
}

// ---- Commands --------------------------------------------------------------------------------

void CPDEProc::UpdatePCEAlgoPtr(CPCEAlgoProcessor* algo) {
    // The pointer is borrowed: this filter never deletes it, and null detaches it. A newly
    // attached filter takes over the current debug level here, and DbgLevelSet passes on later
    // changes.
    m_pceAlgo = algo;
    if (m_pceAlgo)
        m_pceAlgo->DbgLevelSet(DbgLevelGet());
}

int CPDEProc::DbgLevelSet(int level) {
    const int old = CMultiFilter::DbgLevelSet(level);
    if (m_drv)
        m_drv->DbgLevelSet(level);
    if (m_pceAlgo)
        m_pceAlgo->DbgLevelSet(level);
    return old;
}

// Sends one command and blocks until it has been answered. A failure to deliver it is returned
// before the reply is touched; otherwise the result is the status that CmdProcessor's answer left
// in the frame.
int CPDEProc::Post(uint32_t id, size_t channel, const void* args, size_t argBytes, void* reply,
                   size_t replyBytes) {
    sCIOObjectCmd frame{};
    frame.id = static_cast<int32_t>(id);
    const uint64_t ch = channel;
    std::memcpy(frame.params, &ch, kChannelBytes);
    if (args && argBytes)
        std::memcpy(frame.params + kChannelBytes, args, argBytes);
    // Arguments and reply share the same bytes, so the announced size covers the larger of the
    // two. PropertyRead, with 8 bytes each way, announces 8 + 8 = 16.
    frame.header = NextHeader(kChannelBytes + std::max(argBytes, replyBytes));
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    if (rc != 0)
        return rc;
    if (reply && replyBytes)
        std::memcpy(reply, frame.params + kChannelBytes, replyBytes);
    return frame.status;
}

// What travels is the address of the caller's block, not its content: `sizeof destination` is the
// size of a pointer. CmdProcessor writes through that address, so the block has to stay valid
// until the call returns.
int CPDEProc::CalDataGet(size_t channel, uint8_t* destination) {
    return Post(kCmdCalDataGet, channel, &destination, sizeof destination, nullptr, 0);
}

int CPDEProc::OutputConfig(size_t channel, const sPDEOutputConfig& config) {
    return Post(kCmdOutputConfig, channel, &config, sizeof config, nullptr, 0);
}

int CPDEProc::PropertyWrite(size_t channel, uint32_t id, uint32_t value) {
    const uint32_t args[2] = {id, value};
    return Post(kCmdPropertyWrite, channel, args, sizeof args, nullptr, 0);
}

// The reply repeats the id in its first word and carries the value in the second. When the command
// is not delivered the reply stays zeroed, so `value` becomes 0 and the return code alone tells
// that apart from a property that reads 0.
int CPDEProc::PropertyRead(size_t channel, uint32_t id, uint32_t& value) {
    const uint32_t args[2] = {id, 0};
    uint32_t reply[2] = {};
    const int rc = Post(kCmdPropertyRead, channel, args, sizeof args, reply, sizeof reply);
    value = reply[1];
    return rc;
}

int CPDEProc::CalDataSet(size_t channel, const uint8_t* source) {
    return Post(kCmdCalDataSet, channel, &source, sizeof source, nullptr, 0);
}

int CPDEProc::EnableOutOfBoundDepth(size_t channel, bool enable) {
    const uint32_t arg = enable ? 1 : 0;
    return Post(kCmdEnableOutOfBoundDepth, channel, &arg, sizeof arg, nullptr, 0);
}

// The parameter block is both input and output. Each command checks that its arguments are long
// enough before copying them out, and the copies assume no alignment of the block.
unsigned long CPDEProc::CmdProcessor(unsigned long id, unsigned long paramBytes, unsigned long,
                                     void* params) {
    const auto refused = static_cast<unsigned long>(static_cast<long>(kRefused));
    if (params == nullptr || paramBytes < kChannelBytes)
        return refused;
    auto* p = static_cast<uint8_t*>(params);
    uint64_t channel;
    std::memcpy(&channel, p, kChannelBytes);
    uint8_t* args = p + kChannelBytes;
    const size_t argBytes = paramBytes - kChannelBytes;
    auto need = [&](size_t n) { return argBytes >= n; };

    switch (id) {
    case kCmdCalDataGet: {
        uint8_t* dst = nullptr;
        if (!need(sizeof dst))
            return refused;
        std::memcpy(&dst, args, sizeof dst);
        if (dst == nullptr)
            return refused;
        // A missing calibration is not an error: the command returns 0 and writes just the loaded
        // byte. The caller has to test that byte before using the sizes, calibration or register
        // blocks, which are left untouched in this case.
        if (m_calibration == nullptr) {
            dst[kPdeCalReplyLoaded] = 0;
            return 0;
        }
        dst[kPdeCalReplyLoaded] = 1;
        uint32_t width = 0, height = 0;
        m_drv->GetRGSize(width, height);
        const uint16_t sizes[2] = {static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
        std::memcpy(dst + kPdeCalReplySizes, sizes, sizeof sizes);
        std::memcpy(dst + kPdeCalReplyCalibration, m_calibration, sizeof *m_calibration);
        // The shift parameters end exactly where the depth configuration starts. If their size
        // changes, the build stops here instead of one copy running into the other.
        static_assert(kPdeCalReplyDepthConfig - kPdeCalReplyShift == sizeof(sRegsShiftParams));
        std::memcpy(dst + kPdeCalReplyShift, m_drv->GetShiftParams(), sizeof(sRegsShiftParams));
        std::memcpy(dst + kPdeCalReplyDepthConfig, &m_drv->DepthConfig(), sizeof(PCEDepthConfig));
        return 0;
    }
    case kCmdOutputConfig: {
        sPDEOutputConfig cfg;
        if (!need(sizeof cfg))
            return refused;
        std::memcpy(&cfg, args, sizeof cfg);
        sOutputRecord* target = nullptr;
        if (channel == 0 || channel == 1 || channel == 4)
            target = &m_outputs[CPDE_USECASE_REAR_STEREO];
        else if (channel == 3)
            target = &m_outputs[CPDE_USECASE_STRUCTURED_LIGHT];
        // A channel without an output record, such as 2, is accepted with status 0 and changes
        // nothing.
        if (target == nullptr)
            return 0;
        target->valid = 1;
        // Size and flags are taken for types 3 and 4, and for types 0 and 1 when bit 2 of the
        // flags is set. Type 0 with flags 5 replaces them, since 5 & 4 is 4; type 0 with flags 1
        // changes the type alone and keeps the earlier width, height and flags.
        if (cfg.type == 3 || cfg.type == 4 ||
            ((cfg.type == 0 || cfg.type == 1) && (cfg.flags & 4))) {
            target->config.width = cfg.width;
            target->config.height = cfg.height;
            target->config.flags = cfg.flags;
        }
        target->config.type = cfg.type;
        // Channel 3 delivers both structured-light frames and the infrared half of the front pair,
        // so the two use cases must carry the same output settings.
        if (channel == 3) {
            m_outputs[CPDE_USECASE_FRONT_STEREO].valid = target->valid;
            m_outputs[CPDE_USECASE_FRONT_STEREO].config = target->config;
        }
        return 0;
    }
    case kCmdPropertyWrite: {
        uint32_t pv[2];
        if (!need(sizeof pv))
            return refused;
        std::memcpy(pv, args, sizeof pv);
        return WriteProperty(pv[0], pv[1]);
    }
    case kCmdPropertyRead: {
        uint32_t pv[2];
        if (!need(sizeof pv))
            return refused;
        std::memcpy(pv, args, sizeof pv);
        // Property 0x4008 reads the power state. Any other id reads as 0 and still succeeds.
        pv[1] = pv[0] == 0x4008 ? powered : 0;
        std::memcpy(args, pv, sizeof pv);
        return 0;
    }
    case kCmdCalDataSet: {
        const uint8_t* src = nullptr;
        if (!need(sizeof src))
            return refused;
        std::memcpy(&src, args, sizeof src);
        if (src == nullptr)
            return refused;
        if (m_calibration == nullptr)
            return 0;
        // The block is replaced under its lock, so code that takes the same lock cannot see half
        // of the old calibration and half of the new. The remembered register type is dropped with
        // it, as property 0x400E also does.
        const CScopedLock lock(m_calibrationLock);
        std::memcpy(m_calibration, src + offsetof(sCIspCmdChPdeCalDataSet, calibration),
                    sizeof *m_calibration);
        m_regsType = kNoRegsType;
        return 0;
    }
    case kCmdEnableOutOfBoundDepth: {
        uint32_t on;
        if (!need(sizeof on))
            return refused;
        std::memcpy(&on, args, sizeof on);
        // The flag exists for channels 0 and 1; a request for a higher channel is accepted and
        // ignored.
        if (channel < 2)
            m_outOfBound[channel] = on != 0;
        return 0;
    }
    default:
        return refused;
    }
}

// Most ids store a setting for later frames, and an unknown id is accepted without effect. A
// register write takes two calls: 0x400A leaves the offset and 0x400B writes the value there and
// uses the offset up, so each write needs a new offset. An m_registerOffset of -1 means that none
// is waiting.
unsigned long CPDEProc::WriteProperty(uint32_t id, uint32_t value) {
    const auto refused = static_cast<unsigned long>(static_cast<long>(kRefused));
    switch (id) {
    case 0x400A:
        // The offset comes from the host: only a word inside the engine's registers is taken.
        if (value >= kRegisterSpaceBytes || (value & 3) != 0) {
            // A rejected offset also cancels one accepted earlier. After a good offset and then
            // 0x102, whose low two bits are not zero, the next 0x400B is refused instead of
            // writing to the first place.
            m_registerOffset = -1;
            KFX_ERROR("register offset 0x%x outside the depth engine", value);
            return refused;
        }
        m_registerOffset = value;
        return 0;
    case 0x400B:
        if (m_registerOffset < 0)
            return refused;
        m_drv->RegisterBaseGet().Write(Register32{static_cast<uint32_t>(m_registerOffset)}, value);
        m_registerOffset = -1;
        return 0;
    case 0x400C:
        m_referenceSelectionMode = value;
        return 0;
    case 0x400D:
        m_processWithoutSubMode = value;
        return 0;
    case 0x400E:
        m_regsType = kNoRegsType;
        m_depthConfigTag = value;
        return 0;
    case 0x400F:
        // A new trigger puts the fitting state and the last temperature back to the values
        // ResetVars gives them, so nothing remembered from an earlier fitting holds the new one
        // back.
        m_fittingTrigger = value;
        m_fittingState = 0;
        m_lastFittingTemperature = 99999.0;
        return 0;
    case 0x4010:
        m_faceSource = value;
        return 0;
    case 0x4011:
        m_probingOff = value;
        return 0;
    case 0x4012:
        // The signed conversion lets the host send 0xFFFFFFFF for -1, the value with which
        // Dispatch goes back to choosing the use case from the frame's metadata.
        m_forcedKestrelUseCase = static_cast<int32_t>(value);
        return 0;
    case 0x4013:
        m_rearDump[0] = value;
        return 0;
    case 0x4014:
        m_rearDump[1] = value;
        return 0;
    case 0x401A:
        m_rearDump[2] = value;
        return 0;
    case 0x4015:
        m_saveInput = value;
        return 0;
    case 0x4016:
        m_fittingScan = value;
        m_fittingState = 4;
        return 0;
    case 0x4017:
        m_noEarlyFaces = value;
        return 0;
    case 0x4018:
        m_splitPdDump = value;
        return 0;
    case 0x4019:
        m_keepRearCalibration = value;
        return 0;
    case 0x401B:
        m_safetyMode = value;
        return 0;
    case 0x401C:
        m_bitExact = value;
        return 0;
    default:
        return 0;
    }
}

// ---- Frames ----------------------------------------------------------------------------------

eCPDEUseCase CPDEProc::GetUseCaseFromPin(size_t pin) {
    // Pins are numbered channel by channel with kInputs pins each, so the quotient is the channel
    // and the remainder the kind of input. Pin kInputs + CPDEPROC_INPUT_STEREO is the stereo input
    // of channel 1, a rear frame. A pair that matches nothing yields CPDE_USECASE_NONE, which
    // HandleFrame drops.
    const size_t c = pin / kInputs;
    switch (pin % kInputs) {
    case CPDEPROC_INPUT_IR:
    case CPDEPROC_INPUT_IR_SECOND:
        return CPDE_USECASE_STRUCTURED_LIGHT;
    case CPDEPROC_INPUT_STEREO:
        if (c == 0 || c == 1 || c == 4)
            return CPDE_USECASE_REAR_STEREO;
        if (c == 2 || c == 3)
            return CPDE_USECASE_FRONT_STEREO;
        break;
    case CPDEPROC_INPUT_SPLIT_PD:
        return CPDE_USECASE_SPLIT_PD;
    default:
        break;
    }
    KFX_WARN_ALWAYS("unknown pin %zu, inputChannelId %zu", pin, c);
    return CPDE_USECASE_NONE;
}

// Counts the waiting entries of a ring. The slot count is added before the subtraction because the
// indices are unsigned and the write index may have wrapped: in a ring of 8, write 1 and read 6
// give (1 + 8 - 6) % 8 = 3.
size_t CPDEProc::Queued(size_t queue) const {
    if (queue >= kQueues)
        return 0;
    const sQueue& q = m_queues[queue];
    return (q.write + kQueueSlots - q.read) % kQueueSlots;
}

void CPDEProc::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                               void* extra) {
    HandleFrame(input, count, buffers, 0, extra, extraBytes);
}

// The answer travels in the message's extra bytes, not in a buffer. One shorter than the record is
// ignored, so the rear state is never updated from a partial answer.
void CPDEProc::SDoFUpdateGMSLoopResults(const void* extra, size_t extraBytes) {
    sPDE_GMSOutputConfig answer;
    if (extra == nullptr || extraBytes < sizeof answer) {
        KFX_WARN("rear fitting answer of %zu bytes ignored\n", extraBytes);
        return;
    }
    std::memcpy(&answer, extra, sizeof answer);
    depth::RearTakeAnswer(m_rear, answer);
}

// While this holds, `busy` stays set although the engine has finished, so arriving frames have to
// pass WhileFitting until LiveFittingDone opens the gate.
bool CPDEProc::FittingPending() const {
    return (m_fittingState == kFittingRunning || m_fittingState == kFittingWaiting) &&
           currKestrelUseCase == 1;
}

// Compares buffer pointers slot by slot, not contents. That is enough because LiveFittingDone
// sends the very same buffers through again, and the stored references keep them from being reused
// meanwhile.
bool CPDEProc::IsAdjacentFrame(size_t count, CBuffer* const* buffers) const {
    if (!m_adjacentHeld || count != m_adjacent.count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (buffers[i] != m_adjacent.buffers[i])
            return false;
    return true;
}

// Takes over the caller's references: on each path they are released, moved into a queue entry or
// moved into the use case's input record. Fitting answers are handled ahead of the `busy` test
// because they need no engine time and may arrive during a job.
void CPDEProc::HandleFrame(size_t pin, size_t count, CBuffer** buffers, uint64_t tag,
                           const void* extra, size_t extraBytes) {
    if (pin % kInputs == CPDEPROC_INPUT_GMS_RESULT) {
        SDoFUpdateGMSLoopResults(extra, extraBytes);
        ReleaseAll(buffers, count);
        return;
    }
    // Cleared for a frame that runs without an output set. No buffers are then drawn from the
    // pools for it, and none are given back if its handler refuses it.
    bool freshOutputs = true;
    if (busy) {
        switch (WhileFitting(count, buffers)) {
        case eWhileFitting::Queue:
            PushToFilterQueue(pin, count, buffers, tag, extra, extraBytes);
            return;
        case eWhileFitting::Drop:
            ReleaseAll(buffers, count);
            ++m_droppedFrames;
            return;
        case eWhileFitting::NoOutputs:
            freshOutputs = false;
            break;
        case eWhileFitting::Process:
            break;
        }
    }
    const eCPDEUseCase useCase = GetUseCaseFromPin(pin);
    // Tested before anything is stored, because the use case indexes m_inputs and the count bounds
    // the copy into the record's fixed array.
    if (useCase >= CPDE_USECASE_NONE || count > kMaxFrameBuffers) {
        if (count > kMaxFrameBuffers)
            KFX_ERROR("frame of %zu buffers on pin %zu", count, pin);
        ReleaseAll(buffers, count);
        ++m_droppedFrames;
        return;
    }
    // With one rear frame held for its partner, RearArrival decides what a further rear frame
    // does. EndPairing gives up the held frame and lets the newcomer go on as if nothing had been
    // waiting.
    if (useCase == CPDE_USECASE_REAR_STEREO && m_rearPair.pendingRear) {
        switch (RearArrival(pin / kInputs, count > 1 ? buffers[1] : nullptr)) {
        case eRearArrival::Queue:
            PushToFilterQueue(pin, count, buffers, tag, extra, extraBytes);
            return;
        case eRearArrival::Drop:
            ReleaseAll(buffers, count);
            ++m_droppedFrames;
            return;
        case eRearArrival::EndPairing:
            ForgetRearPairing();
            break;
        case eRearArrival::Process:
            break;
        }
    }
    busy = 1;
    sInputRecord& in = m_inputs[useCase];
    // The re-run of the stored frame is not counted as a new set, since it was counted when it
    // first came in.
    if (!IsAdjacentFrame(count, buffers))
        ++in.heldSets;
    // A set still held from a frame that never finished goes back first.
    ReleaseAll(in.buffers, in.bufferCount);
    in.bufferCount = count;
    std::copy_n(buffers, count, in.buffers);
    in.inputChannel = pin / kInputs;
    // Cleared first, so the bytes beyond a short `extra` read as zero and not as the previous
    // frame's; Dispatch reads byte 37 whatever length was sent.
    std::memset(in.inlineData, 0, sizeof in.inlineData);
    if (extra)
        std::memcpy(in.inlineData, extra, std::min(extraBytes, kInlineBytes));

    // Front state 1 means the infrared half has taken the output set and the colour half is still
    // due. The colour frame then fills that same set, so no second one is drawn. The state is read
    // now because Dispatch changes it.
    const bool halfway = currFrontStereoState == 1;
    // The partner of a held frame that took the output set keeps that set.
    const bool rearKeeps = useCase == CPDE_USECASE_REAR_STEREO && m_rearPair.pendingRear &&
                           m_rearPair.pendingOutputsTaken;
    freshOutputs = freshOutputs && !rearKeeps;
    if (!halfway && freshOutputs)
        SaveOutputBuffers(useCase, tag);

    // Kept in members because Dispatch receives just the use case, while StoreAdjacentFrame needs
    // the pin and the tag to run the frame again later.
    m_framePin = pin;
    m_frameTag = tag;
    // True means the handler has taken the frame on, and its buffers stay in the record. After
    // false nothing further will finish the frame, so its references are returned right here.
    if (Dispatch(useCase))
        return;
    FreeInputRefs(useCase);
    // A refused pair gives back the set its held frame took as well.
    const bool pairEnded = (useCase == CPDE_USECASE_REAR_STEREO && !m_rearPair.pendingRear) ||
                           (useCase == CPDE_USECASE_FRONT_STEREO && halfway);
    if ((!halfway && freshOutputs) || pairEnded)
        FreeOutputRefs(useCase);
    // A refused frame raises no interrupt, so this is where the gate opens and the next frame is
    // fetched. The fetch calls HandleFrame again, so several refused frames in a row nest.
    if (!FittingPending()) {
        busy = 0;
        PopAndHandleFromFilterQueue();
    }
}

// While the host fits the calibration for a live frame, the frames of a face-identification flow
// are sorted: those without a pattern are finished now without outputs, the stored adjacent frame
// runs again, the coaching flow's frames other than its probe bracket are dropped and the rest
// wait. Nothing passes while the engine runs a job: the job's frame is still in the records.
CPDEProc::eWhileFitting CPDEProc::WhileFitting(size_t count, CBuffer* const* buffers) const {
    if (m_fittingState != kFittingRunning && m_fittingState != kFittingWaiting)
        return eWhileFitting::Queue;
    // The metadata is the frame's second buffer. If it is missing, unmapped or too small to hold
    // the record, the frame cannot be sorted and waits in its queue.
    const sMetaData* meta = count > 1 && buffers[1] && buffers[1]->PlaneAddress(0) &&
                                    buffers[1]->PlaneSize(0) >= sizeof(sMetaData)
                                ? static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0))
                                : nullptr;
    if (meta == nullptr || meta->ae.sequenceAux == -1 || framesSent != framesCompleted)
        return eWhileFitting::Queue;
    if (meta->projectorSubMode == 0 || meta->projectorSubMode == kNoPattern)
        return eWhileFitting::NoOutputs;
    // Tested before the drop below, so the stored frame's own re-run is not discarded by the rule
    // for the coaching flow.
    if (IsAdjacentFrame(count, buffers))
        return eWhileFitting::Process;
    if (meta->ae.sequenceAux == 3 && static_cast<uint32_t>(meta->ae.bracketingMode) != 11)
        return eWhileFitting::Drop;
    return eWhileFitting::Queue;
}

// The live frame whose fitting may re-run it is kept, with its own references, until its fitting
// has ended.
void CPDEProc::StoreAdjacentFrame(size_t pin, uint64_t tag) {
    const sInputRecord& in = m_inputs[CPDE_USECASE_STRUCTURED_LIGHT];
    if (IsAdjacentFrame(in.bufferCount, in.buffers))
        return;
    ForgetAdjacentFrame();
    m_adjacent.pin = pin;
    m_adjacent.count = in.bufferCount;
    m_adjacent.tag = tag;
    for (size_t i = 0; i < in.bufferCount; ++i)
        if ((m_adjacent.buffers[i] = in.buffers[i]) != nullptr)
            m_adjacent.buffers[i]->Retain();
    std::memcpy(m_adjacent.inlineData, in.inlineData, sizeof m_adjacent.inlineData);
    m_adjacentHeld = true;
}

// The host's answer for a live frame: a scan step runs the stored adjacent frame again, anything
// else ends the wait and gives the frame back.
void CPDEProc::LiveFittingDone() {
    if (m_fittingState == kFittingRunning && m_adjacentHeld) {
        // HandleFrame consumes the references it is given, so the re-run gets a set of its own.
        // The stored set stays whole for a further scan step.
        CBuffer* again[kMaxFrameBuffers] = {};
        for (size_t i = 0; i < m_adjacent.count; ++i)
            if ((again[i] = m_adjacent.buffers[i]) != nullptr)
                again[i]->Retain();
        // `busy` is still set from the wait, so the frame meets WhileFitting again and gets
        // through because its buffers match the stored ones.
        HandleFrame(m_adjacent.pin, m_adjacent.count, again, m_adjacent.tag, m_adjacent.inlineData,
                    kInlineBytes);
        return;
    }
    ForgetAdjacentFrame();
    busy = 0;
    PopAndHandleFromFilterQueue();
}

bool CPDEProc::Dispatch(eCPDEUseCase useCase) {
    const sInputRecord& in = m_inputs[useCase];
    switch (useCase) {
    case CPDE_USECASE_STRUCTURED_LIGHT:
        if (in.bufferCount < 3 || in.buffers[1] == nullptr || in.buffers[2] == nullptr) {
            KFX_ERROR("No Metadata(%p) or HostMetaData(%p)! Skiping!",
                      in.bufferCount > 1 ? static_cast<void*>(in.buffers[1]) : nullptr,
                      in.bufferCount > 2 ? static_cast<void*>(in.buffers[2]) : nullptr);
            return false;
        }
        m_reprocess = FrameReprocessFlag(in.buffers[2]);
        // A frame of a face-identification flow is live: only its adjacent frame (bracket 18 or
        // 13) arms a fitting, and is kept while the host fits.
        if (m_forcedKestrelUseCase != -1) {
            // A use case forced through property 0x4012 wins over the frame's flow type. On this
            // path the fitting state is left as it is; the step from 0 to 2 belongs to frames
            // whose own metadata makes them live.
            currKestrelUseCase = static_cast<uint32_t>(m_forcedKestrelUseCase);
        } else if (FrameFlowType(in.buffers[1]) == -1) {
            currKestrelUseCase = 0;
        } else {
            currKestrelUseCase = 1;
            if (m_fittingState == 0)
                m_fittingState = 2;
        }
        // In the running state the frame at hand may be the re-run of the stored one, so what is
        // stored must not be replaced.
        if (currKestrelUseCase == 1 && m_fittingState != kFittingRunning) {
            const auto bracket = static_cast<uint32_t>(FrameBracketMode(in.buffers[1]));
            if (bracket == 18 || bracket == 13)
                StoreAdjacentFrame(m_framePin, m_frameTag);
        }
        m_kestrelUseCase = CPDE_USECASE_STRUCTURED_LIGHT;
        return m_reprocess == kReprocessRequest ? KestrelHandleReprocessFrame()
                                                : KestrelHandleFrame();
    case CPDE_USECASE_REAR_STEREO: {
        bool started = false;
        switch (in.inputChannel) {
        case 0:
            started = SDoFHandleFrameWide();
            break;
        case 1:
            started = SDoFHandleFrameTele();
            break;
        case 4:
            started = SDoFHandleFrameSuperWide();
            break;
        default:
            KFX_WARN("unknown input channel for rear portrait %zu", in.inputChannel);
            return false;
        }
        // A held frame leaves the engine free: the next queued frame is taken now. A frame that
        // is finished at once takes it on its way out.
        if (started && m_rearPair.pendingRear && !busy)
            PopAndHandleFromFilterQueue();
        return started;
    }
    case CPDE_USECASE_FRONT_STEREO:
        switch (in.inputChannel) {
        case 3: {
            if (in.bufferCount < 3 || !in.buffers[0] || !in.buffers[1] || !in.buffers[2])
                return false;
            if (sCIspMetaDataSharedDepth* block = rear_frames::RearDepthBlock(in.buffers[2]))
                block->marker = sCIspMetaDataSharedDepth::kMarker;
            // Set before the handler starts the job, because SignalProcessor uses this state to
            // tell an infrared frame of the front pair from a structured-light frame of the same
            // job kind.
            currFrontStereoState = 1;
            m_kestrelUseCase = CPDE_USECASE_FRONT_STEREO;
            // A refused infrared frame keeps no output set for a colour frame.
            if (!KestrelHandleFrame()) {
                currFrontStereoState = 0;
                return false;
            }
            FrontStereoHandleFrameIr();
            return true;
        }
        case 2: {
            // A borrowed pointer into the input record, with no reference of its own; ResetVars
            // clears it without a release.
            m_frontColourHostMeta = in.bufferCount > 2 ? in.buffers[2] : nullptr;
            currFrontStereoState = 2;
            // An inline byte 37 of 2 refuses the colour frame before its handler is called.
            // HandleFrame then returns its buffers and, if the infrared half came before it, the
            // output set kept for the pair.
            return in.inlineData[37] != 2 && FrontStereoHandleFrameRGB();
        }
        default:
            KFX_WARN("unknown input channel for front portrait %zu", in.inputChannel);
            return false;
        }
    case CPDE_USECASE_SPLIT_PD:
        return SplitPdHandleFrame();
    default:
        return false;
    }
}

// Triggering the engine comes last: the interrupt may follow at once, and by then the job kind,
// the count and the unmasked line must be in place for the completion to be understood. EngineDone
// masks the line again, so each job has to unmask it.
void CPDEProc::StartJob(uint32_t kind, uint32_t kick, int line) {
    jobKind = kind;
    busy = 1;
    // framesSent running ahead of framesCompleted is how WhileFitting and the power-down code
    // recognise that a job is still in the engine.
    ++framesSent;
    if (CISRManager* isr = CISRManager::instance)
        isr->Unmask(line);
    m_drv->DMATrigger(kick);
}

void CPDEProc::SaveOutputBuffers(eCPDEUseCase useCase, uint64_t tag) {
    const size_t c = m_inputs[useCase].inputChannel;
    sOutputRecord& out = m_outputs[useCase];
    // A set never freed goes back to its pools instead of being overwritten.
    bool held = false;
    for (CBuffer*& b : out.buffers)
        if (b) {
            held = true;
            b->Release();
            b = nullptr;
        }
    if (held) {
        if (useCase == CPDE_USECASE_SPLIT_PD)
            KFX_WARN("one of the split PD outputs buffers was not released!!!");
        else
            KFX_WARN("one of the output buffers was not released!!!");
        if (out.outstanding)
            --out.outstanding;
    }
    out.tag = tag;
    if (useCase == CPDE_USECASE_SPLIT_PD) {
        out.pipes[4] = OutputIndex(c, 0, CPDEPROC_OUTPUT_PDAF);
        for (size_t k : {7u, 8u})
            if (CBufferPool* pool = Pool(PoolIndex(c, 0, k)))
                out.buffers[k] = WithMemory(pool->Get(0));
    } else {
        out.pipes[0] = OutputIndex(c, 0, CPDEPROC_OUTPUT_FRAME);
        out.pipes[1] = OutputIndex(c, 0, CPDEPROC_OUTPUT_DEPTH);
        out.pipes[2] = OutputIndex(c, 0, CPDEPROC_OUTPUT_DEPTH_NORMALIZED);
        out.pipes[3] = OutputIndex(c, 0, CPDEPROC_OUTPUT_AEIR);
        // Each buffer lands in the slot with its pool's number; 7 and 8 are missing because they
        // belong to the split PD set above. A channel without one of these pools leaves that slot
        // null.
        for (size_t k : {5u, 0u, 1u, 2u, 3u, 4u, 6u, 9u})
            if (CBufferPool* pool = Pool(PoolIndex(c, 0, k)))
                out.buffers[k] = WithMemory(pool->Get(0));
    }
    // Counts sets, not buffers: the loop stops at the first one found, so eight buffers add 1 and
    // a wholly empty set adds nothing. FreeOutputRefs takes the 1 back in the same way.
    for (CBuffer* b : out.buffers)
        if (b) {
            ++out.outstanding;
            break;
        }
}

// The entry takes over the caller's references without adding any, so a frame that cannot be
// queued has to be released here. There is one ring per channel, which keeps each camera's frames
// in order.
void CPDEProc::PushToFilterQueue(size_t pin, size_t count, CBuffer** buffers, uint64_t tag,
                                 const void* extra, size_t extraBytes) {
    const size_t q = pin / kInputs;
    if (q >= kQueues || count > kMaxFrameBuffers) {
        // The fitting results' channel has no queue, and no entry holds more than ten buffers.
        KFX_ERROR("no queue for pin %zu (%zu buffers)", pin, count);
        ReleaseAll(buffers, count);
        ++m_droppedFrames;
        return;
    }
    sQueue& queue = m_queues[q];
    // One slot always stays free, because equal indices already mean empty. In a ring of 8 with
    // read at 0, write at 7 counts as full with 7 frames waiting. The newcomer is the one dropped.
    if (queue.write == (queue.read + kQueueSlots - 1) % kQueueSlots) {
        KFX_WARN("Busy. Queue is full!");
        ReleaseAll(buffers, count);
        ++m_droppedFrames;
        return;
    }
    bool othersEmpty = true;
    for (size_t i = 0; i < kQueues; ++i)
        if (i != q && Queued(i) != 0)
            othersEmpty = false;
    sQueueEntry& e = queue.entries[queue.write];
    e.pin = pin;
    e.count = count;
    std::copy_n(buffers, count, e.buffers);
    e.tag = tag;
    std::memset(e.inlineData, 0, sizeof e.inlineData);
    if (extra)
        std::memcpy(e.inlineData, extra, std::min(extraBytes, kInlineBytes));
    queue.write = (queue.write + 1) % kQueueSlots;
    // When no other channel has frames waiting, the next search starts at this one. Otherwise the
    // turn already set by the last pop stands.
    if (othersEmpty)
        m_queueStart = q;
}

void CPDEProc::PopAndHandleFromFilterQueue() {
    for (size_t i = 0; i < kQueues; ++i) {
        const size_t q = (m_queueStart + i) % kQueues;
        sQueue& queue = m_queues[q];
        if (Queued(q) == 0)
            continue;
        // A newer frame of the camera whose frame is held waits on, in its order, and does not
        // keep the other queues waiting.
        const sQueueEntry& head = queue.entries[queue.read];
        const size_t headChannel = head.pin / kInputs;
        const bool rear = head.pin % kInputs == CPDEPROC_INPUT_STEREO &&
                          (headChannel == 0 || headChannel == 1 || headChannel == 4);
        if (m_rearPair.pendingRear && rear &&
            RearArrival(headChannel, head.count > 1 ? head.buffers[1] : nullptr) ==
                eRearArrival::Queue)
            continue;
        // The next search begins behind the channel served now, so a camera with a long queue
        // cannot shut out the others. A queue skipped by the test above does not move the turn.
        m_queueStart = (q + 1) % kQueues;
        // The entry is copied out and its slot freed before the frame is handled, because
        // HandleFrame may push to or pop from these same queues before it returns.
        sQueueEntry e = queue.entries[queue.read];
        queue.entries[queue.read] = {};
        queue.read = (queue.read + 1) % kQueueSlots;
        HandleFrame(e.pin, e.count, e.buffers, e.tag, e.inlineData, kInlineBytes);
        return;
    }
}

void CPDEProc::EmptyQueues() {
    for (sQueue& queue : m_queues) {
        while (queue.read != queue.write) {
            sQueueEntry& e = queue.entries[queue.read];
            ReleaseAll(e.buffers, e.count);
            e = {};
            queue.read = (queue.read + 1) % kQueueSlots;
        }
        queue.read = queue.write = 0;
    }
    m_queueStart = 0;
}

void CPDEProc::FreeInputRefs(eCPDEUseCase useCase) {
    sInputRecord& in = m_inputs[useCase];
    // Checked before the release, which clears the slots and would hide that a set was held.
    if (in.bufferCount && in.buffers[0] && in.heldSets)
        --in.heldSets;
    ReleaseAll(in.buffers, in.bufferCount);
    in.bufferCount = 0;
    // The stereo pairs' held frame goes with the pair, not while it waits for its partner.
    if ((useCase == CPDE_USECASE_REAR_STEREO || useCase == CPDE_USECASE_FRONT_STEREO) &&
        !m_rearPair.pendingRear)
        ReleaseRearStoredSet();
}

// A host buffer in a pool whose planes the host never described has no memory for the engine to
// write or the fitting to read: it is given back, and the output stays empty.
CBuffer* CPDEProc::WithMemory(CBuffer* buffer) const {
    // A null passes straight through, so a pool with nothing to give simply leaves the output
    // empty, without the warning below.
    if (buffer == nullptr || (buffer->PlaneAddress(0) != nullptr && buffer->PlaneSize(0) != 0))
        return buffer;
    KFX_WARN("output buffer of pool %s without memory, not used\n",
             buffer->Pool() ? buffer->Pool()->Name() : "?");
    buffer->Release();
    return nullptr;
}

void CPDEProc::FreeOutputRefs(eCPDEUseCase useCase) {
    sOutputRecord& out = m_outputs[useCase];
    out.hostMeta = nullptr;
    bool held = false;
    for (CBuffer*& b : out.buffers)
        if (b) {
            held = true;
            b->Release();
            b = nullptr;
        }
    if (held && out.outstanding)
        --out.outstanding;
    // The rear fitting's buffer lives as long as the rear output set and holds a reference of its
    // own, so it is returned along with the set.
    if (useCase == CPDE_USECASE_REAR_STEREO && m_rearFitBuffer) {
        m_rearFitBuffer->Release();
        m_rearFitBuffer = nullptr;
    }
}

void CPDEProc::ForgetAdjacentFrame() {
    if (m_adjacentHeld)
        ReleaseAll(m_adjacent.buffers, m_adjacent.count);
    m_adjacent = {};
    m_adjacentHeld = false;
}

// ---- Channels and power ----------------------------------------------------------------------

void CPDEProc::ChannelStarted(size_t channel) {
    // The mask has 32 bits and a shift by 32 or more is undefined, so higher channels are not
    // tracked. Channel 3 sets 0x8.
    if (channel < 32)
        startedChannels |= 1u << channel;
}

void CPDEProc::ChannelStopped(size_t channel) {
    if (channel < 32)
        startedChannels &= ~(1u << channel);
    KFX_WARN(
        "PCE ChannelStopped ch %zu. Frames sent to PCE %d, Completed by PCE %d, isBusy %u, "
        "startedChannels mask 0x%x\n",
        channel, framesSent, framesCompleted, busy, startedChannels);
    // Empties the queues of all channels, not just the one that stops, so waiting frames of
    // cameras that still run are given back too.
    EmptyQueues();
    if (m_rearPair.pendingRear)
        ForgetRearPairing();
    if (channel == 3) {
        m_fittingState = 0;
        currKestrelUseCase = 0;
    }
    PDEPowerDown();
    // A pair's job that never ends holds this channel's frame (or the kept partner) while the
    // other camera still streams, so the power-down above did not act: without this the channel's
    // stop would wait for them for good. The job gets the same wait, then everything goes back.
    if (startedChannels != 0 && framesSent > framesCompleted && !WaitForJob()) {
        KFX_WARN("PDE job stuck at the stop of ch %zu, its frames released\n", channel);
        ReleaseHeld();
    }
}

// The first channel to need the engine powers it and is remembered; later calls find it powered
// and return. Without a valid power unit `powered` stays 0, and SignalProcessor then skips
// ReleaseHW.
void CPDEProc::PDEPowerUp(size_t channel) {
    if (powered || m_power == nullptr || !m_power->IsPMUValid())
        return;
    m_power->PowerControl(kPowerDomain, true);
    powered = 1;
    powerChannel = static_cast<int32_t>(channel);
}

void CPDEProc::PDEPowerDown() {
    const bool poweredHere = powered && m_power != nullptr && m_power->IsPMUValid();
    // Without a power unit the engine is never powered up here, but a job that never ended still
    // holds its frame and its outputs: once no channel runs, they go back all the same.
    const bool stuck = !powered && framesSent > framesCompleted && startedChannels == 0;
    if (!poweredHere && !stuck)
        return;
    if (powerChannel != -1 && startedChannels != 0)
        return;
    // A running job gets its wait first, then the power goes, and the buffers return to their
    // pools last. Giving them back earlier would let another user fill memory the engine may still
    // be writing.
    if (framesSent > framesCompleted)
        WaitForJob();
    if (poweredHere)
        m_power->PowerControl(kPowerDomain, false);
    powered = 0;
    powerChannel = -1;
    ReleaseHeld();
}

// Polls the flag that EngineDone sets in the interrupt, in steps of kPollMs. False means the time
// ran out with the job unfinished, so the callers go on to release its buffers without it.
bool CPDEProc::WaitForJob() {
    int waited = 0;
    while (!hwDone && waited < kPowerDownWaitMs) {
        kfx::os::TaskDelay(kPollMs);
        waited += kPollMs;
    }
    KFX_WARN("PDEPowerDown, wait completed, total delay %d\n", waited);
    return hwDone != 0;
}

void CPDEProc::ReleaseHeld() {
    busy = 0;
    for (size_t u = 0; u < 4; ++u) {
        FreeInputRefs(static_cast<eCPDEUseCase>(u));
        FreeOutputRefs(static_cast<eCPDEUseCase>(u));
    }
    ForgetAdjacentFrame();
    // Has to come after the releases above, because the reset overwrites the input and output
    // records without returning the buffers they point to.
    ResetVars();
}

void CPDEProc::ResetVars() {
    EmptyQueues();
    m_outOfBound[0] = m_outOfBound[1] = false;
    m_regsType = kNoRegsType;
    m_selectedReference = 255;
    currFrontStereoState = 0;
    m_kestrelUseCase = CPDE_USECASE_STRUCTURED_LIGHT;
    m_frontColourHostMeta = nullptr;
    currKestrelUseCase = 0;
    m_reprocess = 0;
    m_fittingState = 0;
    m_lastFittingTemperature = 99999.0;
    m_faceTimeout = 0;
    m_safetyMode = 0;
    // A fitting answer that arrives after this finds no request waiting and is dropped.
    m_fittingInFlight = 0;
    m_fittingUseCase = CPDE_USECASE_NONE;
    m_lastFace = {};
    m_rear = {};
    ReleaseRearStoredSet();
    m_rearPair = {};
    stereoJobDone = 0;
    m_rearPairsDone = 0;
    for (auto& in : m_inputs)
        in = {};
    for (auto& out : m_outputs) {
        // The host's output settings are put back after the record is cleared, so they survive a
        // power-down and need not be sent again.
        const uint8_t valid = out.valid;
        const sPDEOutputConfig cfg = out.config;
        out = {};
        out.valid = valid;
        out.config = cfg;
    }
    // Both counters go to zero together, since their difference is what says a job is running.
    framesSent = framesCompleted = 0;
    m_safetyState = -1;
    m_decoded.Forget();
    ForgetAdjacentFrame();
    m_splitPdMode = {};
    m_splitPdFrame = {};
    hwDone = 0;
}

// ---- Interrupts and completion ---------------------------------------------------------------

int CPDEProc::ISR(void* self) {
    return static_cast<CPDEProc*>(self)->EngineDone(kDoneLine);
}

int CPDEProc::ISR_GDR(void* self) {
    return static_cast<CPDEProc*>(self)->EngineDone(kGdrLine);
}

// Runs in interrupt context, so it keeps to the hardware and a flag and leaves buffers and queues
// to the task. The line is masked first and stays so until the next StartJob. hwDone is set before
// the signal, so the task clears it afterwards and not the other way round.
int CPDEProc::EngineDone(int line) {
    if (CISRManager* isr = CISRManager::instance)
        isr->Mask(line);
    // The done status is stored before the reset that follows, which would otherwise take it away.
    m_drv->StoreRMADoneStatus();
    m_drv->DMAResetStatus();
    hwDone = 1;
    kfx::os::SemaphoreSignal(m_signals[0]);
    return 1;
}

long CPDEProc::SignalProcessor(long semaphore) {
    if (semaphore == m_signals[0]) {
        hwDone = 0;
        ++framesCompleted;
        eCPDEUseCase useCase = CPDE_USECASE_NONE;
        if (powered)
            m_drv->ReleaseHW();
        // Finds whose frame the job belonged to. Kinds 0 and 3 are used by structured light and by
        // the front pair's infrared half, and front state 1 picks the latter; 4 and 5 are the
        // front pair's, 6 is split PD, and the rest up to 17 are rear. A kind above 17 finds no
        // owner, so nothing is released for it.
        switch (jobKind) {
        case 0:
        case 3:
            useCase = currFrontStereoState == 1 ? CPDE_USECASE_FRONT_STEREO
                                                : CPDE_USECASE_STRUCTURED_LIGHT;
            break;
        case 4:
        case 5:
            useCase = CPDE_USECASE_FRONT_STEREO;
            break;
        case 6:
            useCase = CPDE_USECASE_SPLIT_PD;
            break;
        default:
            if (jobKind > 17)
                KFX_ERROR("unknown frame type %u", jobKind);
            else
                useCase = CPDE_USECASE_REAR_STEREO;
            break;
        }
        // A frame freed by a power-down while its job ran has nothing left to finish.
        const bool frameHeld = m_inputs[CPDE_USECASE_STRUCTURED_LIGHT].bufferCount != 0;
        const bool frontHeld = useCase == CPDE_USECASE_FRONT_STEREO && m_rearPair.count != 0;
        if (jobKind == 0 && frontHeld) {
            // The infrared frame's job keeps its output set and buffers for the colour frame.
            m_kestrelUseCase = CPDE_USECASE_FRONT_STEREO;
            KestrelHandleFrameDone();
            busy = 0;
            PopAndHandleFromFilterQueue();
            return 0;
        }
        // When this returns true the pair is not finished: `busy`, the inputs and the outputs are
        // left as they are for its next pass.
        if (jobKind == 4 && frontHeld && FrontStereoHandleFrameFirstPassDone())
            return 0;
        if (jobKind == 5 && frontHeld)
            FrontStereoHandleFrameSecondPassDone();
        else if (jobKind == 0 && useCase == CPDE_USECASE_STRUCTURED_LIGHT && frameHeld)
            KestrelHandleFrameDone();
        else if (jobKind == kJobReprocess && frameHeld)
            KestrelHandleReprocessFrameDone();
        else if (jobKind == 6 && m_inputs[CPDE_USECASE_SPLIT_PD].bufferCount != 0)
            SplitPdHandleFrameDone();
        else if (useCase == CPDE_USECASE_REAR_STEREO &&
                 m_inputs[CPDE_USECASE_REAR_STEREO].bufferCount != 0) {
            // A pass that started the pair's next pass keeps the pair in the engine.
            if (RearPassDone())
                return 0;
            // These kinds deliver a rear result. Any other rear kind that started no further pass
            // goes directly to the release below.
            switch (jobKind) {
            case 1:
            case 8:
            case 11:
            case 14:
            case 15:
            case 17:
                SDoFHandleFramesDone();
                break;
            default:
                break;
            }
        }
        if (!FittingPending())
            busy = 0;
        // The records are emptied before the next frame is fetched, because that frame may use the
        // same ones. A live frame can still run again afterwards, since the stored adjacent set
        // has its own references.
        if (useCase < CPDE_USECASE_NONE) {
            FreeOutputRefs(useCase);
            FreeInputRefs(useCase);
        }
        if (!busy)
            PopAndHandleFromFilterQueue();
        return 0;
    }
    if (semaphore == m_signals[1]) {
        eCPDEUseCase useCase = CPDE_USECASE_NONE;
        // The pair's state outlives the pair (it stays 2), so it cannot tell a later
        // structured-light frame's answer from a pair's: the request names its use case.
        const bool sentByOne = m_fittingUseCase == CPDE_USECASE_STRUCTURED_LIGHT ||
                               m_fittingUseCase == CPDE_USECASE_FRONT_STEREO;
        // A live flow comes first, then the use case named by the request, and the front pair's
        // state is the last resort. If a structured-light request is answered while the front
        // state is still 2 from an earlier pair, the request decides and the answer goes to
        // structured light.
        if (currKestrelUseCase == 1)
            useCase = CPDE_USECASE_STRUCTURED_LIGHT;
        else if (currKestrelUseCase == 0 && sentByOne)
            useCase = m_fittingUseCase;
        else if (currKestrelUseCase == 0 && currFrontStereoState == 0)
            useCase = CPDE_USECASE_STRUCTURED_LIGHT;
        else if (currKestrelUseCase == 0 &&
                 (currFrontStereoState == 1 || currFrontStereoState == 2))
            useCase = CPDE_USECASE_FRONT_STEREO;
        else
            KFX_ERROR("unknown case: currKestrelUseCase %u, currFrontStereoState %u",
                      currKestrelUseCase, currFrontStereoState);
        // The results are processed first, because LiveFittingDone then acts on m_fittingState:
        // state 3 runs the frame again, any other ends the wait. Outside the live flow the answer
        // does not hold the gate, so nothing has to be reopened.
        KestrelGMCProcessResults(useCase);
        if (currKestrelUseCase == 1)
            LiveFittingDone();
        return 0;
    }
    return 0;
}
