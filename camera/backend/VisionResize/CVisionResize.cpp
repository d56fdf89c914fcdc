/*
 * Runs the front end's vision block, which writes reduced copies of camera frames for vision
 * consumers, one frame at a time. BufferProcessor() queues a frame and raises an event; in Ready,
 * Event() takes the oldest one and has the registers programmed for it. The DMA interrupt signals
 * a semaphore, SignalProcessor() turns that into the done event, and ProcessCompleted() delivers
 * the images, releases the buffers and makes way for the next frame. VHDR frames follow their own
 * program, which fills both register banks. Settings arrive as commands and are read when a frame
 * is programmed.
 */
#include "camera/backend/VisionResize/CVisionResize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/CPDPDrv.h"
#include "camera/drivers/FE/Fennel/CDMADrvFennel.h"
#include "camera/drivers/FE/Fennel/CVisionStatsDrvFennel.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kStackBytes = 4096;
constexpr size_t kEntryBytes = 200;
// The highest output format accepted; CmdProcessor() keeps the old format when given a higher one.
constexpr uint32_t kMaxFormat = 6;
constexpr uint32_t kVisionDestination = 552;
constexpr uint32_t kSecondVisionDestination = 553;
constexpr size_t kSecondOutMsgBuffers = 3;
constexpr size_t kMainOutMsgBuffers = 4;
constexpr int kPipeLevel = 20;
// Inputs wider than this are halved horizontally on top of the decimation, so ratio, crop and
// source width are halved with them.
constexpr uint32_t kWideInput = 4096;
// Where a frame's second buffer says whether it carries sections.
constexpr size_t kSectionOffsetAt = 252;

// The ratio's decimation code: 0 none, then 1 to 4.
uint32_t Code(uint32_t r) {
    // Ratios 2 and 3 give 1, 4 to 31 give 2, 32 to 63 give 3 and 64 to 128 give 4. Ratios below 2
    // and above 128 give 0.
    if (r > 128)
        return 0;
    return r >= 64 ? 4 : r >= 32 ? 3 : r >= 4 ? 2 : r >= 2 ? 1 : 0;
}

// The block's input: the frame's size and the fields of its packed capture format.
sVisionDrvIOConfig InputOf(const sMetaData& meta, uint32_t width, uint32_t height) {
    // The packed format is read as one 64-bit word: bits 16 to 23 are the input format, 24 to 31
    // the option and 32 to 35 the pack type. A word of 0x102030000 thus gives format 3, option 2
    // and pack type 1.
    uint64_t format = 0;
    std::memcpy(&format, &meta.rawFormat, sizeof format);
    sVisionDrvIOConfig io{};
    io.width = static_cast<uint16_t>(width);
    io.height = static_cast<uint16_t>(height);
    io.inputOption = static_cast<uint32_t>((format >> 24) & 0xFF);
    io.inputFormat = static_cast<int32_t>((format >> 16) & 0xFF);
    io.packType = static_cast<eFEPixelPackType>((format >> 32) & 0xF);
    return io;
}

// The block's input selection: the front-end port that the channel was given.
uint32_t InputSelect(const sMetaData& meta) {
    CFEPipeAssignment* pipes = CFEPipeAssignment::Provider();
    const uint32_t r = pipes ? pipes->GetFEPIndex(meta.channel) : 0;
    // Indices 1 to 3 select 10 to 12; any other index, or no assignment provider, selects 9.
    return r >= 1 && r <= 3 ? r + 9 : 9;
}

using Fsm = CVisionResizeFennel;

// Each state is followed by its transitions. The rows carry no actions, and Event() checks and
// sets the state itself, so a transition changed here has to be changed there too.
constexpr sCFSMElem kVisionResFsm[] = {
    sCFSMElem::Begin("vsionResFSMDefinition"),
    sCFSMElem::State(Fsm::kIdle, "Idle", nullptr, nullptr),
    sCFSMElem::Transition(Fsm::kEvStart, nullptr, Fsm::kReady, "Ready", nullptr),
    sCFSMElem::State(Fsm::kReady, "Ready", nullptr, nullptr),
    sCFSMElem::Transition(Fsm::kEvStop, nullptr, Fsm::kIdle, "Idle", nullptr),
    sCFSMElem::Transition(Fsm::kEvInput, nullptr, Fsm::kProcessing, "Processing", nullptr),
    sCFSMElem::State(Fsm::kProcessing, "Processing", nullptr, nullptr),
    sCFSMElem::Transition(Fsm::kEvInput, nullptr, Fsm::kProcessing, "Processing", nullptr),
    sCFSMElem::Transition(Fsm::kEvDone, nullptr, Fsm::kReady, "Ready", nullptr),
    sCFSMElem::Transition(Fsm::kEvDropped, nullptr, Fsm::kReady, "Ready", nullptr),
    sCFSMElem::Transition(Fsm::kEvStop, nullptr, Fsm::kStopping, "Stopping", nullptr),
    sCFSMElem::State(Fsm::kStopping, "Stopping", nullptr, nullptr),
    sCFSMElem::Transition(Fsm::kEvInput, nullptr, Fsm::kStopping, "Stopping", nullptr),
    sCFSMElem::Transition(Fsm::kEvDone, nullptr, Fsm::kIdle, "Idle", nullptr),
    sCFSMElem::End(),
};

}  // namespace

CVisionResize::CVisionResize(const char* name, CObject* parent, int priority, size_t,
                             size_t channelNumber, size_t sources, size_t consumers, size_t pools)
    : CFilter(name, parent, priority, sources, consumers, pools), channel(channelNumber) {
    // 4096 stands for a gain of one: InitVHDRVisPipeParam() inverts it to 4096 again. The table
    // therefore has no effect until RadialGainInit() replaces it.
    for (uint16_t& g : radialGain)
        g = 4096;
    inputPool = new CPool(static_cast<int>(kQueueDepth), kEntryBytes, 1);
    inputQueue = new CMsgQueue(inputPool, this, kQueueDepth);
}

CVisionResize::~CVisionResize() {
    // The queue takes its entries from the pool, so it goes first.
    delete inputQueue;
    delete inputPool;
}

void CVisionResize::Info() const {
    CIOObject::Info();
}

namespace {

// The payloads of the filter's commands. Byte 0 is the apply flag of each, but for the property
// write, which starts with the channel word.
struct sVrCmdInputCrop {
    uint8_t apply;
    // The reserved bytes keep the crop at offset 4; the assertion below pins the layout that
    // sender and handler share.
    uint8_t reserved1[3];
    sBTRect crop;
};
static_assert(sizeof(sVrCmdInputCrop) == 20);
struct sVrCmdOutputSize {
    uint8_t apply;
    uint8_t reserved1;
    uint16_t width;
    uint16_t height;
};
static_assert(sizeof(sVrCmdOutputSize) == 6);
struct sVrCmdOutputFormat {
    uint8_t apply;
    uint8_t reserved1[3];
    uint32_t format;
};
struct sVrCmdByte {  // the least decimation, the phase-pixel enable
    uint8_t apply;
    uint8_t value;
};
struct sVrCmdProperty {  // write, and read with the value written back
    uint64_t channel;
    uint8_t apply;
    uint8_t reserved9[7];
    uint32_t property;
    uint32_t value;
};
static_assert(sizeof(sVrCmdProperty) == 24);
struct sVrCmdRadialGain {
    uint8_t apply;
    uint8_t scale;
    uint8_t reserved2[6];
    // Only the pointer travels in the command. The table has to stay readable until the handler
    // has copied it.
    const uint16_t* table;  // the sender's
};
static_assert(sizeof(sVrCmdRadialGain) == 16);

// A payload as the sender filled it, the rest zero.
template <typename Record>
Record PayloadGet(const void* p, size_t bytes) {
    // A short payload leaves the fields it does not reach at zero: four bytes of an output size
    // set the width and give height 0. Callers that cannot accept this check the byte count first.
    Record r{};
    if (p)
        std::memcpy(&r, p, std::min(bytes, sizeof(Record)));
    return r;
}

}  // namespace

// Sends one command and waits without limit for its answer. A transport error takes precedence
// over the handler's status. The payload is copied into the frame's parameter area, so `bytes`
// must not exceed its size.
int CVisionResize::Post(int32_t id, const void* payload, size_t bytes) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(bytes);
    frame.id = id;
    std::memcpy(frame.params, payload, bytes);
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    return rc != 0 ? rc : static_cast<int>(frame.status);
}

int CVisionResize::InputCropSet(const sBTRect* crop) {
    if (!crop)
        return -1;
    const sVrCmdInputCrop p{.apply = 1, .crop = *crop};
    const int status = Post(kCmdInputCropSet, &p, sizeof p);
    // Once a crop has been accepted the mark stays set, even if a later command fails.
    inputCropGiven = inputCropGiven || status == 0;
    return status;
}

int CVisionResize::OutputSizeSet(uint16_t width, uint16_t height) {
    const sVrCmdOutputSize p{.apply = 1, .width = width, .height = height};
    const int status = Post(kCmdOutputSizeSet, &p, sizeof p);
    outputSizeGiven = outputSizeGiven || status == 0;
    return status;
}

int CVisionResize::OutputFormatSet(uint32_t format) {
    const sVrCmdOutputFormat p{.apply = 1, .format = format};
    return Post(kCmdOutputFormatSet, &p, sizeof p);
}

// This only permits phase-pixel handling; PhasePixels() also needs parameters in the frame's
// metadata. VHDR frames do not consult it.
int CVisionResize::PDPEnable(bool enable) {
    const sVrCmdByte p{.apply = 1, .value = static_cast<uint8_t>(enable ? 1 : 0)};
    return Post(kCmdPDPEnable, &p, sizeof p);
}

int CVisionResize::PropertyWrite(uint64_t ch, uint32_t property, uint32_t value) {
    const sVrCmdProperty p{.channel = ch, .apply = 1, .property = property, .value = value};
    return Post(kCmdPropertyWrite, &p, sizeof p);
}

// The table must hold as many entries as `radialGain`, since that many are copied. The VHDR
// parameters take it in when they are next initialised, on the first VHDR frame after a start.
int CVisionResize::RadialGainInit(uint8_t scale, const uint16_t* table) {
    if (!table)
        return -1;
    const sVrCmdRadialGain p{.apply = 1, .scale = scale, .table = table};
    return Post(kCmdRadialGainInit, &p, sizeof p);
}

// Stores settings for the frames to come and programs no hardware itself. The apply byte of the
// payloads is not consulted.
unsigned long CVisionResize::CmdProcessor(unsigned long id, unsigned long bytes, unsigned long,
                                          void* params) {
    auto* p = static_cast<uint8_t*>(params);
    switch (id) {
    case kCmdInputCropSet:
        // Needs the complete record, so a short command cannot leave a crop that is partly zero.
        if (p && bytes >= sizeof(sVrCmdInputCrop))
            inputCrop = PayloadGet<sVrCmdInputCrop>(p, bytes).crop;
        break;
    case kCmdOutputSizeSet: {
        const auto c = PayloadGet<sVrCmdOutputSize>(p, bytes);
        outputWidth = c.width;
        outputHeight = c.height;
        break;
    }
    case kCmdOutputFormatSet: {
        const uint32_t format = PayloadGet<sVrCmdOutputFormat>(p, bytes).format;
        if (format <= kMaxFormat)
            outputFormat = format;
        break;
    }
    case kCmdMinDecimationSet:
        minDecimation = PayloadGet<sVrCmdByte>(p, bytes).value;
        break;
    case kCmdPDPEnable:
        pdpEnable = PayloadGet<sVrCmdByte>(p, bytes).value != 0;
        break;
    case kCmdPropertyWrite: {
        const auto c = PayloadGet<sVrCmdProperty>(p, bytes);
        if (c.property == kPropIrOutput)
            irOutputEnable = c.value != 0;
        break;
    }
    case kCmdPropertyRead: {
        auto c = PayloadGet<sVrCmdProperty>(p, bytes);
        // The value is written back into the sender's payload, so the payload must have room for
        // the whole record.
        if (c.property == kPropIrOutput && p && bytes >= sizeof c) {
            c.value = irOutputEnable ? 1 : 0;
            std::memcpy(p, &c, sizeof c);
        }
        break;
    }
    case kCmdRadialGainInit: {
        // A pointer is taken from a complete record only; otherwise the table is null and the
        // present gains stay.
        const auto c = bytes >= sizeof(sVrCmdRadialGain) ? PayloadGet<sVrCmdRadialGain>(p, bytes)
                                                         : sVrCmdRadialGain{};
        if (c.table) {
            radialGainScale = c.scale;
            std::memcpy(radialGain, c.table, sizeof radialGain);
        }
        break;
    }
    default:
        break;
    }
    return 0;
}

// Collects what the filter cannot run without: a reserved signal, its semaphore, the state
// machine, the interrupt registration and the task. If one is missing, the signal resources go
// back at the end and the rest is left to the destructor.
CVisionResizeFennel::CVisionResizeFennel(const char* name, CObject* parent, int priority,
                                         size_t spare, size_t channelNumber, bool secondInput,
                                         RegisterBlock bank0, RegisterBlock bank1,
                                         RegisterBlock irBank0, RegisterBlock irBank1)
    : CVisionResize(name, parent, priority, spare, channelNumber, 1, 3, 4) {
    bool reserved =
        CSignalPool::instance && CSemaphorePool::instance && CSignalPool::instance->Acquire();
    // A semaphore is acquired only after the signal was reserved, so a failure at either step
    // leaves `signal` at 0.
    long signal = reserved ? CSemaphorePool::instance->ObjectAcquire() : 0;
    char fsmName[kNameLength + 4];
    std::snprintf(fsmName, sizeof fsmName, "%sFSM", Name());
    fsm = CFSM::instance ? CFSM::instance->Create(kVisionResFsm, fsmName, this, kIdle, 8, 0, 10)
                         : nullptr;
    char driverName[kNameLength];
    std::snprintf(driverName, sizeof driverName, "VisionStatsDrv%zu", channelNumber);
    statsDrv = new CVisionStatsDrvFennel(driverName, this, bank0, bank1);
    resDrv = statsDrv->Resizer0();
    dmaDst = statsDrv->Resizer0OutputDMA();
    // The second block exists only on request. Later code takes a null `irStatsDrv` to mean that
    // there is no companion image.
    if (secondInput) {
        std::snprintf(driverName, sizeof driverName, "VisionStatsDrv1%zu", channelNumber);
        irStatsDrv = new CVisionStatsDrvFennel(driverName, this, irBank0, irBank1);
        irResDrv = irStatsDrv->Resizer0();
        irDmaDst = irStatsDrv->Resizer0OutputDMA();
    }
    // Both descriptors start zeroed; a null entry marks a descriptor as free.
    current = new sVisionResizeFennelFrameDescr{};
    next = new sVisionResizeFennelFrameDescr{};
    if (CConfigDrv::instance)
        irqHandle = CConfigDrv::instance->InterruptRegister(
            static_cast<eQispInterruptSource>(kDoneSource), &ISRDMADoneIRQ, this);
    const long signals[] = {signal};
    if (signal && fsm && irqHandle && Spawn(kStackBytes, 1, signals) == 0) {
        // Set before Setup(), since the interrupt handler and SignalProcessor() both go by this
        // member.
        dmaDoneSem = signal;
        m_valid = Setup() == 0;
        return;
    }
    // Undoes the two acquisitions in reverse order. This part is reached only when the task was
    // not spawned with the signal.
    if (signal)
        CSemaphorePool::instance->ObjectReturn(signal);
    if (reserved)
        CSignalPool::instance->Return();
}

CVisionResizeFennel::~CVisionResizeFennel() {
    // Unregistered first, because the handler is given this object as its context and must not run
    // while the rest is taken apart.
    if (irqHandle && CConfigDrv::instance)
        CConfigDrv::instance->InterruptUnregister(irqHandle);
    // A frame may still be held in a descriptor, with its entry and up to four output buffers; all
    // of these go back before the descriptors do.
    for (sVisionResizeFennelFrameDescr* d : {current, next}) {
        if (d->entry)
            ReleaseEntry(d->entry);
        for (CBuffer* b : {d->mainOut, d->irOut, d->vhdrOut0, d->vhdrOut1})
            if (b)
                b->Release();
        delete d;
    }
    // Has to happen here, as the base class destructor deletes the queue next.
    FlushCommandQueues();
    delete statsDrv;
    delete irStatsDrv;
    if (fsm && CFSM::instance)
        CFSM::instance->Delete(fsm);
}

void CVisionResizeFennel::Info() const {
    if (InfoOutputter out = InfoOut())
        out("  channel = %d\n", static_cast<int>(channel));
    CIOObject::Info();
}

int CVisionResizeFennel::State() const {
    return fsm && CFSM::instance ? CFSM::instance->Get(fsm) : -1;
}

void CVisionResizeFennel::InterruptsMask() {
    if (CConfigDrv::instance)
        CConfigDrv::instance->Mask(static_cast<eQispInterruptSource>(kDoneSource));
}

void CVisionResizeFennel::InterruptsUnmask() {
    if (CConfigDrv::instance)
        CConfigDrv::instance->Unmask(static_cast<eQispInterruptSource>(kDoneSource));
}

// Does no more than signal the semaphore; delivering and releasing are left to SignalProcessor().
// Other status bits are ignored.
int CVisionResizeFennel::ISRDMADoneIRQ(void* context, uint32_t status, eQispInterruptSource) {
    auto* self = static_cast<CVisionResizeFennel*>(context);
    if (status & kDoneBit)
        kfx::os::SemaphoreSignal(self->dmaDoneSem);
    return 1;
}

// The machine is driven here rather than through per-row actions: each event's work depends on
// the state it finds, which keeps the transitions and their actions in one place.
void CVisionResizeFennel::Event(int event) {
    // Read once per call. The nested calls below come after the state was set and read it afresh.
    const int state = State();
    switch (event) {
    case kEvStart:
        if (state == kIdle) {
            InterruptsUnmask();
            CFSM::instance->Set(fsm, kReady);
            Event(kEvInput);  // the entry of Ready: a queued frame starts at once
        }
        break;
    case kEvStop:
        if (state == kReady) {
            // Nothing is in the block in Ready, so the stop completes at once and the queued
            // frames are released unprocessed.
            InterruptsMask();
            FlushCommandQueues();
            CFSM::instance->Set(fsm, kIdle);
        } else if (state == kProcessing) {
            // The block may still be writing into the frame's buffers, so the stop is not finished
            // here. The done event completes it and calls CmdAcknowledge().
            CmdDeferringRequest();
            CFSM::instance->Set(fsm, kStopping);
        }
        break;
    case kEvInput:
        // Input that arrives during Processing needs no action: the frame waits in the queue until
        // the done event raises this one again.
        if (state == kReady) {
            if (!current->entry)
                current->entry = inputQueue->GetBuffRef();
            if (!current->entry)
                break;
            // The state has to change before the frame is programmed. A dropped frame or a missing
            // output raises its event from inside the call, and that event is heeded only in
            // Processing.
            CFSM::instance->Set(fsm, kProcessing);
            InputProcessCommon(*current);
        } else if (state == kStopping) {
            FlushCommandQueues();
        }
        break;
    case kEvDone:
        if (state == kProcessing) {
            // Clears and swaps the descriptors before the state returns to Ready, so that the
            // nested event finds `current` empty and fetches the next frame.
            ProcessCompleted();
            CFSM::instance->Set(fsm, kReady);
            Event(kEvInput);
        } else if (state == kStopping) {
            ProcessCompleted();
            // Frames queued behind the one in the block do not wait through the stop.
            FlushCommandQueues();
            InterruptsMask();
            CFSM::instance->Set(fsm, kIdle);
            // Comes last, when the frame is out, the queue is empty and the interrupt is masked.
            CmdAcknowledge();
        }
        break;
    case kEvDropped:
        if (state == kProcessing) {
            // DropFrame() has already released everything, so all that remains is to start the
            // next frame. Several bad frames in a row nest one call deeper each, which the length
            // of the queue limits.
            CFSM::instance->Set(fsm, kReady);
            Event(kEvInput);
        }
        break;
    default:
        break;
    }
}

void CVisionResizeFennel::Started() {
    Event(kEvStart);
}

void CVisionResizeFennel::Stopped() {
    Event(kEvStop);
    // The next start computes the VHDR tables afresh, from the black level and radial gains valid
    // then.
    vhdrParamsReady = false;
}

void CVisionResizeFennel::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                          size_t extraBytes, void* extra) {
    if (input != 0)
        return;
    // Buffers beyond an entry's capacity are not queued; they are released once the put has
    // succeeded.
    const size_t n = count < CMsgQueue::kMaxBuffers ? count : CMsgQueue::kMaxBuffers;
    // After a failed put the references still belong to this call, so all of them are released and
    // cleared in the caller's array.
    if (inputQueue->Put(input, n, buffers, extraBytes, extra) != 0) {
        KFX_ERROR("%s: Buffer reference cannot be put to the queue!\n", Name());
        for (size_t i = 0; buffers && i < count; ++i)
            if (buffers[i]) {
                buffers[i]->Release();
                buffers[i] = nullptr;
            }
        return;
    }
    // The queue holds the references now; buffers past its capacity are given back.
    for (size_t i = n; buffers && i < count; ++i)
        if (buffers[i])
            buffers[i]->Release();
    Event(kEvInput);
}

long CVisionResizeFennel::SignalProcessor(long signal) {
    // A signal without a frame in the block, or from another semaphore, is ignored.
    if (signal != dmaDoneSem || !current->entry)
        return 0;
    const sMetaData* meta = MetaOf(current->entry);
    // A frame written through both banks signals done twice. The first is only noted; ending the
    // frame there would hand out buffers that the second bank is still filling.
    if (meta && meta->dualBankWrite && !current->firstDoneSeen) {
        current->firstDoneSeen = 1;
        return 0;
    }
    Event(kEvDone);
    return 0;
}

// The first buffer of an entry carries the metadata. Null for an entry without buffers or with a
// first plane too small for the record, so callers have to check.
const sMetaData* CVisionResizeFennel::MetaOf(void* entry) const {
    auto* e = static_cast<CMsgQueue::sEntry*>(entry);
    CBuffer* first = e && e->count > 0 ? CMsgQueue::Buffers(e)[0] : nullptr;
    if (!first || first->PlaneSize(0) < sizeof(sMetaData))
        return nullptr;
    return static_cast<const sMetaData*>(first->PlaneAddress(0));
}

// Programs the block for one frame and leaves it running. It ends in one of three ways: the frame
// is dropped, it is finished at once for lack of an output buffer, or the machine stays in
// Processing until the DMA interrupt.
void CVisionResizeFennel::InputProcessCommon(sVisionResizeFennelFrameDescr& d) {
    auto* e = static_cast<CMsgQueue::sEntry*>(d.entry);
    const sMetaData* meta = MetaOf(e);
    // Zeroed first, so that fields missing from a shorter extra part read as 0. It is a copy
    // because the entry may be recycled while the values are still needed.
    sFrameExtraInfo info{};
    const size_t infoBytes = CMsgQueue::ExtraLength(e);
    std::memcpy(&info, CMsgQueue::Extra(e), infoBytes < sizeof info ? infoBytes : sizeof info);
    // Signals the sender, if it asked for that, before raising an event; that event may already
    // start the next frame. A negative event means that the frame goes on in the block.
    const auto finish = [&](int event) {
        if (info.doneSignal)
            kfx::os::SemaphoreSignal(static_cast<long>(info.doneSignal));
        if (event >= 0)
            Event(event);
    };
    if (!meta) {
        KFX_ERROR("%s: frame without its metadata", Name());
        DropFrame(d, info.doneSignal);
        return;
    }
    if (meta->vhdrResizeEnable) {
        // The constness is cast away because the VHDR path records its output size in the
        // metadata.
        InputProcessVHDRResize(d, *const_cast<sMetaData*>(meta), info.altFrame, info.doneSignal);
        return;
    }
    // Descriptors are reused, so the previous frame's values are reset before buffers are looked
    // for.
    d.mainOut = d.irOut = nullptr;
    d.frameNumber = meta->frameNumber;
    d.firstDoneSeen = 0;
    const bool evenChannel = channel == 0 || channel == 3;
    // Channels 0 and 3 use bank 1 for altFrame 1 and bank 0 otherwise; the other channels use bank
    // 1 for altFrame 0 and bank 0 otherwise.
    d.bank = evenChannel ? (info.altFrame == 1 ? 1 : 0) : (info.altFrame == 0 ? 1 : 0);
    statsDrv->RegisterBankSelect(static_cast<eRegisterBankSelection>(d.bank));
    // Tries the main pool and then the fallback without waiting, since a wait would hold up the
    // whole filter.
    for (size_t pool : {kPoolMain, kPoolMainFallback})
        if (!d.mainOut && Pool(pool))
            d.mainOut = Pool(pool)->Get(kfx::os::kNoWait);
    // The companion's image goes out with the main one, whose DMA-done ends the frame: without
    // a main image it is not written either.
    const bool second = irStatsDrv && irOutputEnable;
    if (second && d.mainOut && Pool(kPoolSecond))
        d.irOut = Pool(kPoolSecond)->Get(kfx::os::kNoWait);
    sVisionDrvIOConfig io = InputOf(*meta, meta->rawWidth, meta->rawHeight);
    statsDrv->InputConfig(&io, InputSelect(*meta), 0);
    // Without an image there is no DMA to wait for, so the frame ends at once. The done event
    // still runs ProcessCompleted(), which releases the entry; with no images held, nothing is
    // delivered.
    if (!d.mainOut) {
        KFX_LINE_IF(DbgLevelGet(), kPipeLevel, "",
                    "%s: output buffer unavailable, Bra [%d, %d] prj %d", Name(), 0, 0,
                    static_cast<int>(meta->projectorSubMode));
        dmaDst->Enable(false);
        if (second)
            InputProcessForIR(d, *meta);
        finish(kEvDone);
        return;
    }
    // Format and address are set before the DMA is enabled, so it does not start with the previous
    // frame's buffer.
    dmaDst->Config(outputWidth, outputHeight, static_cast<eDMAPixelFormat>(outputFormat),
                   eFEPixelPackType::Unpacked, eDMACompandExpandType::None);
    dmaDst->DMAConfig(d.mainOut->PlaneAddress(0), static_cast<uint16_t>(d.mainOut->Stride(0)), 0,
                      0);
    dmaDst->Enable(true);
    PhasePixels(*statsDrv, *meta, pdpEnable);
    statsDrv->GlobalLutConfig(false);
    statsDrv->VNFEnable(false);
    statsDrv->MMSEnable(false);
    const uint32_t inW = meta->rawWidth;
    const uint32_t inH = meta->rawHeight;
    // This one input geometry gets a fixed program instead of one derived from crop and output
    // size. The source size is a quarter of the input: 1104 / 4 is 276, and both 1312 and 1315
    // give 328.
    if (inW == 1104 && static_cast<uint32_t>(meta->strobeMode) == 1 &&
        (inH == 1315 || inH == 1312)) {
        statsDrv->YGOCEnable(false);
        statsDrv->PreProcessingConfig(2, 2);
        statsDrv->PreProcessingLumaCoeffSet(0, 0, 0);
        statsDrv->PreProcessingSubsampleFactorSet(2, 2, false);
        resDrv->Enable(true);
        resDrv->SetResMode(0, 0);
        resDrv->SetSrcSize(276, 328);
        resDrv->SetupRes(0u, 0u, 83968u, 83968u, 51150u, 51150u, 216u, 256u);
    } else {
        // An output size not yet set counts as 1, because Decimation() divides by both values.
        const uint32_t ow = outputWidth ? outputWidth : 1;
        const uint32_t oh = outputHeight ? outputHeight : 1;
        const sDecimation dec = Decimation(inputCrop, ow, oh, inW, minDecimation != 0);
        const uint32_t hcode = dec.hcode, vcode = dec.vcode, hsub = dec.hsub, vsub = dec.vsub;
        statsDrv->PreProcessingConfig(0, dec.decimated ? 1 : 0);
        statsDrv->PreProcessingLumaCoeffSet(lumaCoeff[0], lumaCoeff[1], lumaCoeff[2]);
        statsDrv->PreProcessingSubsampleFactorSet(hsub, vsub, inW > kWideInput);
        resDrv->Enable(true);
        // The resizer sees the picture after decimation, so crop and source size are shifted down
        // by the same codes: a 1280 x 720 crop at code 2 becomes 320 x 180.
        int32_t x = static_cast<int32_t>(inputCrop.x) >> hcode;
        const int32_t y = static_cast<int32_t>(inputCrop.y) >> vcode;
        uint32_t w = inputCrop.width >> hcode;
        const uint32_t h = inputCrop.height >> vcode;
        uint32_t srcW = inW >> hcode;
        const uint32_t srcH = inH >> vcode;
        // The additional halving of wide inputs: a width of 5120 at code 1 goes to 2560 and then
        // to 1280.
        if (inW > kWideInput) {
            x /= 2;
            w /= 2;
            srcW /= 2;
        }
        resDrv->SetSrcSize(srcW, static_cast<uint16_t>(srcH));
        resDrv->SetupRes(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                         static_cast<float>(h), outputWidth, outputHeight);
        // Mode 1 is chosen per axis, where the decimated crop is smaller than the output and has
        // to be enlarged.
        resDrv->SetResMode(w < ow ? 1 : 0, h < oh ? 1 : 0);
    }
    // Done once the main path is programmed, so that the data is directed to a block already set
    // up for this frame.
    if (CConfigDrv::instance)
        CConfigDrv::instance->DataDestinationConfig(meta->dataSource, kVisionDestination, d.bank);
    if (second)
        InputProcessForIR(d, *meta);
    // A missing companion image leaves its DMA off; the main image still waits for its DMA.
    finish(-1);
}

// Called only when the second block exists and its output is enabled. It uses the main image's
// bank, so both halves of a frame stay together, and takes its sizes from the second input.
void CVisionResizeFennel::InputProcessForIR(sVisionResizeFennelFrameDescr& d,
                                            const sMetaData& meta) {
    irStatsDrv->RegisterBankSelect(static_cast<eRegisterBankSelection>(d.bank));
    sVisionDrvIOConfig io = InputOf(meta, meta.secondInWidth, meta.secondInHeight);
    irStatsDrv->InputConfig(&io, InputSelect(meta), 1);
    // With its DMA off nothing is written, so the remaining registers can stay as they are.
    if (!d.irOut) {
        irDmaDst->Enable(false);
        return;
    }
    irDmaDst->Config(static_cast<uint16_t>(meta.secondInWidth),
                     static_cast<uint16_t>(meta.secondInHeight),
                     static_cast<eDMAPixelFormat>(outputFormat), eFEPixelPackType::Unpacked,
                     eDMACompandExpandType::None);
    irDmaDst->DMAConfig(d.irOut->PlaneAddress(0), static_cast<uint16_t>(d.irOut->Stride(0)), 0, 0);
    irDmaDst->Enable(true);
    PhasePixels(*irStatsDrv, meta, pdpEnable);
    irStatsDrv->GlobalLutConfig(false);
    irStatsDrv->VNFEnable(false);
    irStatsDrv->MMSEnable(false);
    // The companion goes out at its own size.
    irResDrv->Enable(false);
    irResDrv->SetSrcSize(meta.secondInWidth, static_cast<uint16_t>(meta.secondInHeight));
    irResDrv->SetupRes(0.0f, 0.0f, static_cast<float>(meta.secondInWidth),
                       static_cast<float>(meta.secondInHeight), meta.secondInWidth,
                       meta.secondInHeight);
    if (CConfigDrv::instance)
        CConfigDrv::instance->DataDestinationConfig(meta.dataSource, kSecondVisionDestination,
                                                    d.bank);
}

// Chooses a power-of-two reduction per axis from the whole-number ratio of crop to output. A 1920
// x 1080 crop for 320 x 240 has ratios 6 and 4, hence code 2 on both axes and one step of
// sub-sampling each. The output sizes must not be 0.
CVisionResizeFennel::sDecimation CVisionResizeFennel::Decimation(const sBTRect& crop, uint32_t ow,
                                                                 uint32_t oh, uint32_t inWidth,
                                                                 bool minimum) {
    // A crop smaller than the output counts as ratio 1 and so gets no decimation.
    uint32_t rx = crop.width < ow ? 1 : crop.width / ow;
    const uint32_t ry = crop.height < oh ? 1 : crop.height / oh;
    if (inWidth > kWideInput)
        rx /= 2;
    sDecimation d{Code(rx), Code(ry), 0, 0, false};
    if (minimum) {
        // Raises only a code of 0; stronger decimation stays as it is.
        d.hcode = d.hcode ? d.hcode : 1;
        d.vcode = d.vcode ? d.vcode : 1;
    }
    // Codes 0 and 1 need no sub-sampling, and each code above adds one step.
    d.hsub = d.hcode ? d.hcode - 1 : 0;
    d.vsub = d.vcode ? d.vcode - 1 : 0;
    d.decimated = d.hcode != 0 || d.vcode != 0;
    // Sub-sampling vertically alone: drop it when the width would come too close to the
    // output's, else sub-sample horizontally too.
    if (d.decimated && d.vsub != 0 && d.hsub == 0) {
        // A 640 x 960 crop for 320 x 240 has codes 1 and 2; 640 >> 2 is under four outputs wide,
        // so the vertical code falls to 1. A 640 x 1024 crop for 320 x 32 has codes 1 and 3, and
        // there the horizontal code rises to 2 instead.
        if (d.vsub == 1 && (crop.width >> d.vcode) / ow < 4) {
            --d.vcode;
            d.vsub = 0;
        } else {
            ++d.hcode;
            d.hsub = 1;
        }
    }
    return d;
}

// Sends the images to their consumers together with the input buffers they were made from. It
// releases nothing: ProcessCompleted() does that afterwards, whether or not the delivery
// succeeded.
void CVisionResizeFennel::OutputFrame(sVisionResizeFennelFrameDescr& d) {
    auto* e = static_cast<CMsgQueue::sEntry*>(d.entry);
    CBuffer** in = CMsgQueue::Buffers(e);
    // Gives null for a buffer the entry does not have, so the message slots keep their meaning for
    // shorter entries.
    const auto at = [&](size_t i) { return i < e->count ? in[i] : nullptr; };
    // The frame history sends the companion's image to the depth engine by this mark.
    if (CBuffer* record = MetaOf(e) ? at(0) : nullptr)
        static_cast<sMetaData*>(record->PlaneAddress(0))->visionResizeSecondary =
            d.irOut && Output(kOutSecond) ? 1 : 0;
    if (d.mainOut && Output(kOutMain)) {
        kfxMsg msg{};
        struct {
            uint32_t frameNumber;
            uint16_t width, height;
        } words{d.frameNumber, outputWidth, outputHeight};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof words));
        msg.body.list.count = kMainOutMsgBuffers;
        // The receiver relies on this order: third, first and second input buffer, then the image.
        // The metadata is therefore in slot 1.
        msg.body.list.buffers[0] = at(2);
        msg.body.list.buffers[1] = at(0);
        msg.body.list.buffers[2] = at(1);
        msg.body.list.buffers[3] = d.mainOut;
        std::memcpy(msg.body.list.extra, &words, sizeof words);
        // The block wrote the image by DMA, so stale cache lines have to go before a reader looks
        // at it.
        d.mainOut->Invalidate();
        if (Deliver(kOutMain, &msg, 0) != 0)
            KFX_LINE_IF(DbgLevelGet(), kPipeLevel, "", "%s: Output pipe full", Name());
    }
    if (d.irOut && Output(kOutSecond)) {
        kfxMsg msg{};
        struct {
            uint32_t frameNumber;
            uint16_t width, height;
        } words{d.frameNumber, outputWidth, outputHeight};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                                   static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof words));
        msg.body.list.count = kSecondOutMsgBuffers;
        // Unlike in the main message, the image comes first here and the metadata second.
        msg.body.list.buffers[0] = d.irOut;
        msg.body.list.buffers[1] = at(0);
        msg.body.list.buffers[2] = at(1);
        std::memcpy(msg.body.list.extra, &words, sizeof words);
        d.irOut->Invalidate();
        Deliver(kOutSecond, &msg, 0);  // a full pipe loses it unreported
    }
}

// Ends the frame in `current`: stops the DMA, delivers, releases and swaps the descriptors. The
// DMA is turned off first, so the block no longer writes to the images when they are handed on.
void CVisionResizeFennel::ProcessCompleted() {
    sVisionResizeFennelFrameDescr& d = *current;
    const sMetaData* meta = d.entry ? MetaOf(d.entry) : nullptr;
    if (meta && meta->vhdrResizeEnable) {
        // The VHDR program enabled the DMA in both banks, so both have to be visited.
        for (eRegisterBankSelection bank : {kRegisterBank0, kRegisterBank1}) {
            dmaDst->RegisterBankSelect(bank);
            dmaDst->Enable(false);
        }
        OutputFrameVHDRResize(d);
    } else {
        dmaDst->Enable(false);
        if (d.entry && (d.mainOut || d.irOut))
            OutputFrame(d);
    }
    // Drops this filter's own references. Clearing the pointers keeps the destructor from
    // releasing the buffers a second time.
    for (CBuffer** b : {&d.mainOut, &d.irOut, &d.vhdrOut0, &d.vhdrOut1}) {
        if (*b)
            (*b)->Release();
        *b = nullptr;
    }
    if (d.entry)
        ReleaseEntry(d.entry);
    d.entry = nullptr;
    sVisionResizeFennelFrameDescr* t = current;
    current = next;
    next = t;
}

// Gives back the buffers first and the entry last; the entry must not be used after Recycle().
void CVisionResizeFennel::ReleaseEntry(void* entry) {
    auto* e = static_cast<CMsgQueue::sEntry*>(entry);
    CBuffer** buffers = CMsgQueue::Buffers(e);
    for (uint64_t i = 0; i < e->count && i < CMsgQueue::kMaxBuffers; ++i)
        if (buffers[i])
            buffers[i]->Release();
    inputQueue->Recycle(e);
}

// Releases only the frames still queued. The one in `current` is not touched.
void CVisionResizeFennel::FlushCommandQueues() {
    while (CMsgQueue::sEntry* e = inputQueue->GetBuffRef())
        ReleaseEntry(e);
}

// The VHDR program: the two exposures of a split frame land in the block's two register banks,
// each resized to a quarter through the same tone, shading and noise pipe; only the tone curve
// differs, so that the two images meet on one scale.
void CVisionResizeFennel::InputProcessVHDRResize(sVisionResizeFennelFrameDescr& d, sMetaData& meta,
                                                 uint32_t parity, uint64_t doneSignal) {
    const uint32_t w = meta.rawWidth;
    const uint32_t h = meta.rawHeight;
    d.mainOut = d.irOut = d.vhdrOut0 = d.vhdrOut1 = nullptr;
    d.firstDoneSeen = 0;
    d.frameNumber = meta.frameNumber;
    // Kept in the metadata, which travels with the images; OutputFrameVHDRResize() reads it back
    // for its message.
    meta.vhdrOutSize = {w / 4, h / 4};
    CBufferPool* pool = Pool(kPoolVhdr);
    if (pool) {
        // Both exposures need a buffer. If only one could be had, DropFrame() returns it.
        d.vhdrOut0 = pool->Get(kfx::os::kNoWait);
        d.vhdrOut1 = pool->Get(kfx::os::kNoWait);
        if (!d.vhdrOut0 || !d.vhdrOut1)
            KFX_ERROR("ch %d vHDR visionReize buffer unavailable!", static_cast<int>(channel));
    }
    if (!meta.dualBankWrite)
        KFX_ERROR("ch %d vHDR resize input not in SIFR split mode!", static_cast<int>(channel));
    // Without the dual-bank write the two exposures would not be split over the banks, so such a
    // frame is given up before any register is written.
    if (!pool || !d.vhdrOut0 || !d.vhdrOut1 || !meta.dualBankWrite) {
        DropFrame(d, doneSignal);
        return;
    }
    // Runs once ahead of the loop, since both banks use the same parameters and differ only in the
    // choice of tone curve.
    GenVHDRVisPipeParam(meta);
    const uint32_t select = InputSelect(meta);
    for (uint32_t bank = 0; bank < 2; ++bank) {
        const auto sel = static_cast<eRegisterBankSelection>(bank);
        // Block and DMA each have a bank selection of their own, and both must point to the bank
        // being programmed.
        statsDrv->RegisterBankSelect(sel);
        dmaDst->RegisterBankSelect(sel);
        // Each exposure comes in at half the frame's size and goes out at a quarter: a 4000 x 3000
        // frame gives inputs of 2000 x 1500 and images of 1000 x 750.
        sVisionDrvIOConfig io = InputOf(meta, w / 2, h / 2);
        statsDrv->InputConfig(&io, select, 0);
        CBuffer* out = bank == 0 ? d.vhdrOut0 : d.vhdrOut1;
        dmaDst->DMAConfig(out->PlaneAddress(0), static_cast<uint16_t>(out->Stride(0)), 0, 0);
        dmaDst->Config(static_cast<uint16_t>(w / 4), static_cast<uint16_t>(h / 4),
                       static_cast<eDMAPixelFormat>(4), eFEPixelPackType::Unpacked,
                       eDMACompandExpandType::None);
        dmaDst->Enable(true);
        PhasePixels(*statsDrv, meta, true);
        statsDrv->DPREnable(false);
        statsDrv->PreProcessingConfig(0, 2);
        statsDrv->PreProcessingSubsampleFactorSet(0, 0, false);
        statsDrv->PreProcessingOffsetSet(0, 0);
        statsDrv->PreProcessingLumaCoeffSet(vhdr.vhdrLumaCoeff[0], vhdr.vhdrLumaCoeff[1],
                                            vhdr.vhdrLumaCoeff[2]);
        statsDrv->YGOCEnable(true);
        statsDrv->YGOCConfig(vhdr.ygocGain, vhdr.ygocShift, vhdr.ygocOffset, vhdr.ygocOffset2,
                             vhdr.ygocClipLow, vhdr.ygocClipHigh);
        statsDrv->RVCEnable(true);
        statsDrv->RVCConfig(vhdr.rvcScaleH, vhdr.rvcScaleV, vhdr.rvcWidth, vhdr.rvcHeight);
        statsDrv->RVCRadScaleSet(vhdr.rvcRadScale);
        statsDrv->RVCRadGainMemAccess(vhdr.rvcRadGain, 0, kRadialGainEntries, true);
        statsDrv->GlobalLutConfig(true);
        // The bank whose number equals `parity` takes the plain curve; the other takes the one
        // multiplied by the exposure ratio.
        statsDrv->GlobalLutMemAccess(parity == bank ? vhdr.gocLutA : vhdr.gocLutB, 0,
                                     sVhdrVisPipeParam::kToneLevels, true);
        statsDrv->VNFEnable(true);
        // The noise filter's fixed configuration and parameters (Also `vnfConfig`, `vnfParams`).
        statsDrv->VNFConfig(1, true, true, true);
        statsDrv->VNFParamSet(0, 0, 0, 0, 0, 4095);
        statsDrv->VNFStdYLutAccess(vhdr.vnfStdLut, 0, sVhdrVisPipeParam::kNoiseLevels, true);
        statsDrv->VNFDotDetectLutAccess(vhdr.vnfDotLut, 0, sVhdrVisPipeParam::kNoiseLevels, true);
        statsDrv->VNFYCoeffAccess(vhdr.vnfYCoeff, 0, 25, true);
        statsDrv->MMSEnable(false);
        // The picture already has its final size at this point, so the resizer is off and its
        // source and output sizes agree.
        resDrv->Enable(false);
        resDrv->SetSrcSize(w / 4, static_cast<uint16_t>(h / 4));
        resDrv->SetupRes(0.0f, 0.0f, static_cast<float>(w / 4), static_cast<float>(h / 4), w / 4,
                         h / 4);
    }
    const bool evenChannel = channel == 0 || channel == 3;
    d.bank = evenChannel ? (parity == 1 ? 1 : 0) : (parity == 0 ? 1 : 0);
    if (CConfigDrv::instance)
        CConfigDrv::instance->DataDestinationConfig(meta.dataSource, kVisionDestination, d.bank);
    // The sender is told last, after both banks and the destination are set.
    if (doneSignal)
        kfx::os::SemaphoreSignal(static_cast<long>(doneSignal));
}

// Needs both permission and parameters; otherwise the unit is switched off explicitly, so that a
// setting from an earlier frame does not linger.
void CVisionResizeFennel::PhasePixels(CVisionStatsDrvFennel& block, const sMetaData& meta,
                                      bool allowed) {
    const auto* params = static_cast<const sPDPParameterBlock*>(meta.afe.pdpParams);
    if (allowed && params) {
        block.PDPSetParams(*params, meta.afe.pdpOrigin.x, meta.afe.pdpOrigin.y);
        block.PDPSetBlackLevel(static_cast<int16_t>(meta.sensorBlackLevel));
        block.PDPEnable(true);
    } else {
        block.PDPEnable(false);
    }
}

// Gives up a frame that was not started. It returns the VHDR buffers, signals the sender and
// releases the entry; the callers get here without main or companion images.
void CVisionResizeFennel::DropFrame(sVisionResizeFennelFrameDescr& d, uint64_t doneSignal) {
    for (CBuffer** b : {&d.vhdrOut0, &d.vhdrOut1}) {
        if (*b)
            (*b)->Release();
        *b = nullptr;
    }
    if (doneSignal)
        kfx::os::SemaphoreSignal(static_cast<long>(doneSignal));
    if (d.entry)
        ReleaseEntry(d.entry);
    d.entry = nullptr;
    // Has to be last: the event may start the next frame in this same descriptor, so callers
    // return without touching it again.
    Event(kEvDropped);
}

// Entry k stands for an input of 1024 * k. The black level is subtracted, the rest is stretched to
// full range, multiplied by the ratio, limited to 1 and put through a square root onto 0 to 4095.
// With black level 0, entry 16 is 0.25 and gives 2047 at ratio 1, but 4095 at ratio 4.
void CVisionResizeFennel::VhdrToneCurve(uint16_t blackLevel, double ratio, uint32_t* lut) {
    const double b = blackLevel;
    const double s = 65536.0 / (65536.0 - b);
    for (size_t k = 0; k < sVhdrVisPipeParam::kToneLevels; ++k) {
        const double g =
            std::clamp(s * (1024.0 * static_cast<double>(k) - b), 0.0, 65535.0) / 65536.0;
        lut[k] = static_cast<uint32_t>(std::sqrt(std::min(ratio * g, 1.0)) * 4095.0);
    }
}

// Compares time multiplied by gain for the two exposures: 16000 against 4000 microseconds at equal
// gains gives 4. A second exposure of 0 gives 1, which makes both tone curves alike.
float CVisionResizeFennel::VhdrExposureRatio(const sMetaData& meta) {
    const double longer = static_cast<double>(meta.ae.exposureUs) * meta.ae.analogGain;
    const double shorter = static_cast<double>(meta.ae.sifrExposureUs) * meta.ae.sensorDigitalGain;
    return shorter > 0 ? static_cast<float>(longer / shorter) : 1.0f;
}

// Fills in what stays the same from one start to the next stop. The size-dependent and per-frame
// values follow in GenVHDRVisPipeParam().
void CVisionResizeFennel::InitVHDRVisPipeParam(const sMetaData& meta) {
    static constexpr uint8_t kWeights[25] = {1, 2, 2, 2, 1, 2, 4, 5, 4, 2, 2, 5, 0,
                                             5, 2, 2, 4, 5, 4, 2, 1, 2, 2, 2, 1};
    const uint32_t b = meta.sensorBlackLevel;
    vhdr.vhdrLumaCoeff[0] = 3;
    vhdr.vhdrLumaCoeff[1] = 11;
    vhdr.vhdrLumaCoeff[2] = 1;
    // A pedestal that leaves less than a sixteenth of the range saturates the gain.
    vhdr.ygocGain = b >= 65535 ? 65535 : std::min<uint32_t>(65535u * 4096u / (65535u - b), 65535u);
    vhdr.ygocShift = 0;
    // The negated black level as a 17-bit two's complement number: 64 becomes 0x1FFC0, and 0 stays
    // 0.
    vhdr.ygocOffset = (0x20000u - b) & 0x1FFFFu;
    vhdr.ygocOffset2 = 0;
    vhdr.ygocClipLow = 0;
    vhdr.ygocClipHigh = 65535;
    vhdr.rvcRadScale = radialGainScale;
    for (size_t i = 0; i < kRadialGainEntries; ++i) {
        const uint32_t g = radialGain[i];
        // The reciprocal with 4096 as one, so 8192 becomes 2048. An entry of 0 counts as a gain of
        // one, and entries up to 256 reach the 16-bit limit.
        vhdr.rvcRadGain[i] = g == 0 ? 4096 : std::min<uint32_t>(4096u * 4096u / g, 65535u);
    }
    vhdr.exposureRatio = VhdrExposureRatio(meta);
    VhdrToneCurve(meta.sensorBlackLevel, 1.0, vhdr.gocLutA);
    VhdrToneCurve(meta.sensorBlackLevel, vhdr.exposureRatio, vhdr.gocLutB);
    for (size_t i = 0; i < sVhdrVisPipeParam::kNoiseLevels; ++i)
        vhdr.vnfDotLut[i] = 8 + static_cast<uint32_t>((i + 2) / 4);
    for (size_t i = 0; i < 25; ++i)
        vhdr.vnfYCoeff[i] = 0x8000'0000u | kWeights[i];
}

void CVisionResizeFennel::GenVHDRVisPipeParam(const sMetaData& meta) {
    // The first VHDR frame after a start builds the fixed tables; Stopped() clears the mark.
    if (!vhdrParamsReady) {
        InitVHDRVisPipeParam(meta);
        vhdrParamsReady = true;
    }
    vhdr.rvcWidth = meta.rawWidth / 4;
    vhdr.rvcHeight = meta.rawHeight / 4;
    vhdr.rvcScaleH = meta.binW ? 127 : 63;
    vhdr.rvcScaleV = meta.binH ? 127 : 63;
    const float ratio = VhdrExposureRatio(meta);
    // Rebuilding the curve is only needed when the ratio moves. The plain curve does not depend on
    // the ratio and stays.
    if (ratio != vhdr.exposureRatio) {
        vhdr.exposureRatio = ratio;
        VhdrToneCurve(meta.sensorBlackLevel, ratio, vhdr.gocLutB);
    }
    // Without a noise source the table goes out as zeros.
    uint32_t noise[sVhdrVisPipeParam::kNoiseLevels] = {};
    if (CVisionNoiseSource* source = CVisionNoiseSource::Provider())
        source->VisionNoiseStd(meta, noise);
    for (size_t i = 0; i < sVhdrVisPipeParam::kNoiseLevels; ++i)
        vhdr.vnfStdLut[i] = noise[i] / 16;
}

// Sends both exposures in one message, or nothing if an image, the output or the entry is missing.
// The buffers are released by ProcessCompleted().
void CVisionResizeFennel::OutputFrameVHDRResize(sVisionResizeFennelFrameDescr& d) {
    if (!d.vhdrOut0 || !d.vhdrOut1 || !Output(kOutVhdr) || !d.entry)
        return;
    auto* e = static_cast<CMsgQueue::sEntry*>(d.entry);
    CBuffer** in = CMsgQueue::Buffers(e);
    const auto at = [&](size_t i) { return i < e->count ? in[i] : nullptr; };
    const sMetaData* meta = MetaOf(e);
    // The second buffer goes along only when it holds sections.
    CBuffer* sections = at(1);
    uint32_t sectionOffset = 0;
    // The offset is read only if the plane reaches past it, that is with at least 256 bytes;
    // otherwise it stays 0 and the buffer is left out.
    if (sections && sections->PlaneSize(0) >= kSectionOffsetAt + 4)
        std::memcpy(&sectionOffset,
                    static_cast<const uint8_t*>(sections->PlaneAddress(0)) + kSectionOffsetAt, 4);
    struct {
        uint32_t frameNumber;
        uint16_t width, height;
    } words{d.frameNumber, static_cast<uint16_t>(meta ? meta->vhdrOutSize.width : 0),
            static_cast<uint16_t>(meta ? meta->vhdrOutSize.height : 0)};
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0,
                               static_cast<uint32_t>(kKfxMsgBufferListSize + sizeof words));
    msg.body.list.count = kMainOutMsgBuffers;
    msg.body.list.buffers[0] = at(0);
    msg.body.list.buffers[1] = d.vhdrOut0;
    msg.body.list.buffers[2] = d.vhdrOut1;
    // The slot is null when there are no sections, while the count stays the same, so a receiver
    // has to check this entry.
    msg.body.list.buffers[3] = sectionOffset != 0 ? sections : nullptr;
    std::memcpy(msg.body.list.extra, &words, sizeof words);
    // Both images were written by DMA, so both are invalidated before they are handed on.
    d.vhdrOut0->Invalidate();
    d.vhdrOut1->Invalidate();
    if (Deliver(kOutVhdr, &msg, 0) != 0)
        KFX_LINE_IF(DbgLevelGet(), kPipeLevel, "", "%s: Output pipe full", Name());
}
