#include "camera/statistics/CAFEProc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/board/tunables/TunableManager.h"
#include "camera/common/util/gravity_source.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/lens_positions.h"
#include "camera/common/util/sensor_noise_coefficients.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/Fennel/CAFEProcDrvFennel.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"

namespace afeproc {

uint64_t TimeCodeToMicroseconds(uint64_t ticks, uint32_t frequency) {
    if (frequency == 0)
        return 0;
    // Whole seconds first, so that a long-running time code cannot overflow the product.
    return ticks / frequency * 1000000u + ticks % frequency * 1000000u / frequency;
}

bool StreamingFrameDue(uint64_t frameUs, uint64_t lastUs) {
    if (lastUs == 0 || frameUs < lastUs)
        return true;
    constexpr uint64_t kGridHz = 960;
    constexpr uint64_t kMinPeriods = 32;
    return ((frameUs - lastUs) * kGridHz + 500000u) / 1000000u >= kMinPeriods;
}

}  // namespace afeproc

namespace {

using namespace afeproc;

constexpr size_t kFsmDepth = 8;
constexpr int kFsmDebugLevel = 10;
constexpr size_t kSemaphores = 2;

CAFEProc* Self(void* context) {
    return static_cast<CAFEProc*>(context);
}

}  // namespace

CAFEProc::CAFEProc(const char* name, CObject* parent, int priority, uint64_t channel)
    : CFilter(name, parent, priority, 2, 1, 2), m_channel(channel) {
    using T = CAFEProc;
    static constexpr sCFSMElem kTable[] = {
        sCFSMElem::Begin("AFEProcFSM"),
        sCFSMElem::State(kStateInitial, "initial", nullptr, nullptr),
        sCFSMElem::Transition(kEventReset, "reset", kStateStandby, "standby", nullptr),
        sCFSMElem::State(kStateStandby, "standby", &T::FSMStandby, nullptr),
        sCFSMElem::Transition(kEventReset, "reset", kStateStandby, "standby", nullptr),
        sCFSMElem::Transition(kEventStart, "start", kStateReady, "ready", &T::FSMStart),
        sCFSMElem::Transition(kEventCommand, "cmd", kStateStandby, "standby", &T::FSMCmd),
        sCFSMElem::Transition(kEventInput, "input", kStateStandby, "standby", &T::FSMDrop),
        sCFSMElem::Transition(kEventTearDown, "teardown", kStateInitial, "initial", nullptr),
        sCFSMElem::State(kStateReady, "ready", &T::FSMReady, nullptr),
        sCFSMElem::Transition(kEventStop, "stop", kStateStandby, "standby", nullptr),
        sCFSMElem::Transition(kEventCommand, "cmd", kStateReady, "ready", &T::FSMCmd),
        sCFSMElem::Transition(kEventInput, "input", kStateBusy, "busy", &T::FSMPrepare),
        sCFSMElem::State(kStateBusy, "busy", nullptr, nullptr),
        sCFSMElem::Transition(kEventStop, "stop", kStateBusyStopping, "busy stopping", nullptr),
        sCFSMElem::Transition(kEventCommand, "cmd", kStateBusy, "busy", nullptr),
        sCFSMElem::Transition(kEventInput, "input", kStateBusy, "busy", &T::FSMPrepareNext),
        sCFSMElem::Transition(kEventProcIrq, "proc", kStateBusy, "busy", &T::FSMAFEDma),
        sCFSMElem::Transition(kEventPipeIrq, "pipe", kStateBusy, "busy", &T::FSMProcDone),
        sCFSMElem::Transition(kEventDone, "done", kStateReady, "ready", &T::FSMDone),
        sCFSMElem::Transition(kEventNext, "next", kStateBusyNext, "busy next", nullptr),
        sCFSMElem::State(kStateBusyStopping, "busy stopping", nullptr, nullptr),
        sCFSMElem::Transition(kEventCommand, "cmd", kStateBusyStopping, "busy stopping", nullptr),
        sCFSMElem::Transition(kEventInput, "input", kStateBusyStopping, "busy stopping",
                              &T::FSMDrop),
        sCFSMElem::Transition(kEventProcIrq, "proc", kStateBusyStopping, "busy stopping",
                              &T::FSMAFEDma),
        sCFSMElem::Transition(kEventPipeIrq, "pipe", kStateBusyStopping, "busy stopping",
                              &T::FSMProcDone),
        sCFSMElem::Transition(kEventDone, "done", kStateStandby, "standby", &T::FSMDone),
        sCFSMElem::State(kStateBusyNext, "busy next", nullptr, nullptr),
        sCFSMElem::Transition(kEventStop, "stop", kStateBusyNextStopping, "busy next stopping",
                              nullptr),
        sCFSMElem::Transition(kEventCommand, "cmd", kStateBusyNext, "busy next", nullptr),
        sCFSMElem::Transition(kEventInput, "input", kStateBusyNext, "busy next", &T::FSMDrop),
        sCFSMElem::Transition(kEventProcIrq, "proc", kStateBusyNext, "busy next", &T::FSMAFEDma),
        sCFSMElem::Transition(kEventPipeIrq, "pipe", kStateBusyNext, "busy next", &T::FSMProcDone),
        sCFSMElem::Transition(kEventDone, "done", kStateBusy, "busy", &T::FSMDoneNext),
        sCFSMElem::State(kStateBusyNextStopping, "busy next stopping", nullptr, nullptr),
        sCFSMElem::Transition(kEventCommand, "cmd", kStateBusyNextStopping, "busy next stopping",
                              nullptr),
        sCFSMElem::Transition(kEventInput, "input", kStateBusyNextStopping, "busy next stopping",
                              &T::FSMDrop),
        sCFSMElem::Transition(kEventProcIrq, "proc", kStateBusyNextStopping, "busy next stopping",
                              &T::FSMAFEDma),
        sCFSMElem::Transition(kEventPipeIrq, "pipe", kStateBusyNextStopping, "busy next stopping",
                              &T::FSMProcDone),
        sCFSMElem::Transition(kEventDone, "done", kStateBusyStopping, "busy stopping",
                              &T::FSMDoneNext),
        sCFSMElem::End(),
    };
    m_cmdPool = new CPool(kCommandPoolEntries, kCommandPoolEntryBytes, 8);
    m_cmdQueue = new CMsgQueue(m_cmdPool, this, kQueueDepth);
    m_inputQueue = new CMsgQueue(m_cmdPool, this, kQueueDepth);
    char fsmName[CObject::kNameLength];
    std::snprintf(fsmName, sizeof(fsmName), "%sFSM", name);
    if (CFSM::instance)
        m_fsm = CFSM::instance->Create(kTable, fsmName, this, kStateInitial, kFsmDepth, 128,
                                       kFsmDebugLevel);
    bool valid = m_fsm && CSemaphorePool::instance;
    if (valid) {
        m_pipeSemaphore = CSemaphorePool::instance->ObjectAcquire();
        m_procSemaphore = CSemaphorePool::instance->ObjectAcquire();
        valid = m_pipeSemaphore != 0 && m_procSemaphore != 0;
    }
    // The task gives its signals back to the pool when it ends, so they are taken from it here.
    size_t signals = 0;
    while (valid && signals < kSemaphores && CSignalPool::instance &&
           CSignalPool::instance->Acquire())
        signals++;
    if (!valid)
        return;
    Post(kEventReset);
    const long list[kSemaphores] = {m_pipeSemaphore, m_procSemaphore};
    if (Spawn(kStackBytes, kSemaphores, list) != 0)
        while (signals-- > 0)
            CSignalPool::instance->Return();
}

CAFEProc::~CAFEProc() {
    // The task ends first: nothing may run on the queues or the machine while they go.
    if (Task())
        CIOObject::TearDown();
    Unbind();
    Release(m_next);
    Release(m_current);
    delete m_cmdPool;
    delete m_cmdQueue;
    delete m_inputQueue;
    if (m_fsm && CFSM::instance)
        CFSM::instance->Delete(m_fsm);
}

void CAFEProc::Info() const {
    CFilter::Info();
    const InfoOutputter out = InfoOut();
    out("  state %s, AFE index %d, sensor %s\n",
        m_fsm && CFSM::instance ? CFSM::instance->GetLabel(m_fsm) : "none",
        static_cast<int>(m_afeIndex), m_sensor.descr ? "set" : "none");
}

int CAFEProc::State() const {
    return m_fsm && CFSM::instance ? CFSM::instance->Get(m_fsm) : -1;
}

void CAFEProc::Post(int event) {
    if (!m_fsm || !CFSM::instance || CFSM::instance->Post(m_fsm, event) != 0)
        KFX_ERROR("%s: event %d dropped\n", Name(), event);
}

int CAFEProc::ConfigSensorSet(const PDAF::Sensor& sensor) {
    sConfigSensorSetCmd payload{};
    payload.valid = 1;
    payload.sensor = sensor;
    sCIOObjectCmd frame{};
    frame.header = NextHeader(sizeof(payload));
    frame.id = kCmdConfigSensorSet;
    std::memcpy(frame.params, &payload, sizeof(payload));
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    return rc != 0 ? rc : frame.status;
}

void CAFEProc::ConfigSensorSetHandler(void* context, uint64_t, uint64_t length, const void* data) {
    if (length < sizeof(sConfigSensorSetCmd))
        return;
    std::memcpy(&Self(context)->m_sensor,
                static_cast<const uint8_t*>(data) + offsetof(sConfigSensorSetCmd, sensor),
                sizeof(PDAF::Sensor));
}

void CAFEProc::SetupExecute() {
    Post(kEventReset);
}

void CAFEProc::TearDownExecute() {
    Post(kEventTearDown);
}

void CAFEProc::Started() {
    m_lastProcessedUs = 0;
    Post(kEventStart);
}

void CAFEProc::Stopped() {
    Post(kEventStop);
}

void CAFEProc::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                               void* extra) {
    if (input != kInputFrames) {
        CFilter::BufferProcessor(input, count, buffers, extraBytes, extra);
        return;
    }
    const size_t n = std::min(count, CMsgQueue::kMaxBuffers);
    const size_t extraLength = std::min(extraBytes, kKfxMsgMaxExtra);
    if (m_inputQueue->Put(0, n, buffers, extraLength, extra) == 0) {
        Post(kEventInput);
        return;
    }
    // No room for the frame: it goes back at once, and its sender is not kept waiting.
    KFX_ERROR("%s: input dropped, queue full\n", Name());
    sFrameExtraInfo info{};
    if (extra)
        std::memcpy(&info, extra, std::min(extraLength, sizeof(info)));
    if (info.doneSignal)
        kfx::os::SemaphoreSignal(static_cast<kfx::os::SemaphoreId>(info.doneSignal));
    for (size_t i = 0; i < count; i++)
        if (buffers[i])
            buffers[i]->Release();
}

void CAFEProc::DataProcessor(size_t input, size_t size, void* data) {
    if (input == kInputPDAF && data && size >= sizeof(m_pdafRecord))
        std::memcpy(&m_pdafRecord, data, sizeof(m_pdafRecord));
    CFilter::DataProcessor(input, size, data);
}

unsigned long CAFEProc::CmdProcessor(unsigned long id, unsigned long paramBytes, unsigned long,
                                     void* params) {
    if (id != kCmdConfigSensorSet || !params) {
        KFX_ERROR_ALWAYS("unexpected command with id = %zu\n", static_cast<size_t>(id));
        return static_cast<unsigned long>(-1L);
    }
    const size_t n = std::min<size_t>(paramBytes, CMsgQueue::kMaxData);
    if (m_cmdQueue->Put(id, n, params, &ConfigSensorSetHandler) != 0)
        return static_cast<unsigned long>(-1L);
    Post(kEventCommand);
    return 0;
}

long CAFEProc::SignalProcessor(long semaphore) {
    if (semaphore == m_pipeSemaphore)
        Post(kEventPipeIrq);
    else if (semaphore == m_procSemaphore)
        Post(kEventProcIrq);
    return 0;
}

int CAFEProc::PipeIrq(void* context, uint32_t status, eQispInterruptSource) {
    CAFEProc* self = Self(context);
    if (PipeDone(status, self->m_afeIndex))
        kfx::os::SemaphoreSignal(static_cast<kfx::os::SemaphoreId>(self->m_pipeSemaphore));
    return 1;
}

int CAFEProc::ProcIrq(void* context, uint32_t status, eQispInterruptSource) {
    if (status & kProcDoneBit)
        kfx::os::SemaphoreSignal(static_cast<kfx::os::SemaphoreId>(Self(context)->m_procSemaphore));
    return 1;
}

// ---- The state machine's actions -------------------------------------------------------------

void CAFEProc::Bind() {
    CFEPipeAssignment* pipes = CFEPipeAssignment::Provider();
    if (!pipes)
        return;
    const auto channel = static_cast<uint32_t>(m_channel);
    m_afeIndex = static_cast<int32_t>(pipes->AFEProcIndexGet(channel));
    pipes->AFEProcDrvGet(channel, m_drivers);
    // With a calibration unit the module's crosstalk tables go to both units.
    if (m_sensor.unit) {
        PDAF::ISP::FPX& fpx = m_block.fpx;
        fpx.GenTables(m_sensor.unit);
        static_assert(sizeof m_fpxBlock.tables == sizeof fpx.tables);
        m_fpxBlock.flags = fpx.flags;
        std::memcpy(m_fpxBlock.tables, fpx.tables, sizeof m_fpxBlock.tables);
        m_fpxBlock.settings[0] = fpx.mode;
        m_fpxBlock.settings[1] = fpx.stepX;
        m_fpxBlock.settings[2] = fpx.stepY;
        m_fpxBlock.settings[3] = fpx.start;
        for (CAFEProcDrvFennel* driver : m_drivers)
            if (driver)
                driver->SetFPXTables(m_fpxBlock);
    }
    CConfigDrv* config = CConfigDrv::instance;
    if (!config)
        return;
    const auto pipe = static_cast<eQispInterruptSource>(AfePipeIrqSourceGet(m_afeIndex));
    const auto proc = static_cast<eQispInterruptSource>(AfeProcIrqSourceGet(m_afeIndex));
    m_pipeIrq = config->InterruptRegister(pipe, &CAFEProc::PipeIrq, this);
    m_procIrq = config->InterruptRegister(proc, &CAFEProc::ProcIrq, this);
    config->Unmask(pipe);
    config->Unmask(proc);
}

void CAFEProc::Unbind() {
    CConfigDrv* config = CConfigDrv::instance;
    if (config && m_afeIndex >= 0) {
        config->Mask(static_cast<eQispInterruptSource>(AfePipeIrqSourceGet(m_afeIndex)));
        config->Mask(static_cast<eQispInterruptSource>(AfeProcIrqSourceGet(m_afeIndex)));
    }
    if (config && m_pipeIrq)
        config->InterruptUnregister(m_pipeIrq);
    if (config && m_procIrq)
        config->InterruptUnregister(m_procIrq);
    m_pipeIrq = m_procIrq = 0;
    m_afeIndex = -1;
    m_drivers[0] = m_drivers[1] = nullptr;
}

int CAFEProc::FSMStandby(void* context, int repeat) {
    CAFEProc* self = Self(context);
    if (repeat)
        return 0;
    // Coming back from a start: the unit's interrupts go with the AFE index.
    if (self->m_afeIndex >= 0 || self->m_pipeIrq || self->m_procIrq)
        self->Unbind();
    self->m_pdafRecord = {};
    self->m_cmdQueue->ProcessCmd();
    return 0;
}

int CAFEProc::FSMReady(void* context, int repeat) {
    if (!repeat)
        Self(context)->m_cmdQueue->ProcessCmd();
    return 0;
}

int CAFEProc::FSMCmd(void* context) {
    Self(context)->m_cmdQueue->ProcessCmd();
    return 0;
}

int CAFEProc::FSMStart(void* context) {
    Self(context)->Bind();
    return 0;
}

bool CAFEProc::TakeFrame(sTask& t) {
    CMsgQueue::sEntry* entry = m_inputQueue->GetBuffRef();
    if (!entry)
        return false;
    t = {};
    CBuffer** buffers = CMsgQueue::Buffers(entry);
    const size_t count = std::min<size_t>(entry->count, CMsgQueue::kMaxBuffers);
    t.input = count > 0 ? buffers[0] : nullptr;
    // A reference carries one frame's record; anything else beside it is not the filter's.
    for (size_t i = 1; i < count; i++)
        if (buffers[i])
            buffers[i]->Release();
    if (t.input && t.input->PlaneSize(0) >= sizeof(sMetaData))
        t.meta = static_cast<sMetaData*>(t.input->PlaneAddress(0));
    std::memcpy(&t.info, CMsgQueue::Extra(entry),
                std::min<size_t>(CMsgQueue::ExtraLength(entry), sizeof(t.info)));
    m_inputQueue->Recycle(entry);
    return true;
}

int CAFEProc::FSMPrepare(void* context) {
    CAFEProc* self = Self(context);
    sTask& t = self->m_current;
    if (!self->TakeFrame(t)) {
        self->Post(kEventDone);
        return 0;
    }
    self->Prepare(t);
    if (!t.meta || !t.meta->afe.processed)
        self->Post(kEventDone);
    if (t.info.doneSignal)
        kfx::os::SemaphoreSignal(static_cast<kfx::os::SemaphoreId>(t.info.doneSignal));
    return 0;
}

int CAFEProc::FSMPrepareNext(void* context) {
    CAFEProc* self = Self(context);
    sTask& t = self->m_next;
    if (!self->TakeFrame(t))
        return 0;
    self->Prepare(t);
    // The sender is let go whatever becomes of the frame, so its signal is kept before an
    // unprocessed frame is given back.
    const uint64_t doneSignal = t.info.doneSignal;
    // The machine is inside this transition, so the move to "busy next" is queued behind it.
    if (t.meta && t.meta->afe.processed)
        self->Post(kEventNext);
    else
        self->Release(t);
    if (doneSignal)
        kfx::os::SemaphoreSignal(static_cast<kfx::os::SemaphoreId>(doneSignal));
    if (!t.input)
        t = {};
    return 0;
}

bool CAFEProc::FrameDue(const sTask& t, CBuffer** output) {
    const sMetaData& m = *t.meta;
    const uint32_t s = m.afe.outputPool;
    CBufferPool* pool = Pool(s);
    if (!pool || !m_sensor.descr || m_sensor.binningX != 1 || m_sensor.binningY != 1)
        return false;
    if (s == kStreamingPool) {
        const auto kind = static_cast<uint8_t>(t.info.flowType);
        if (kind == kRawKindStill || kind == kRawKindRegenerated)
            return false;
        const uint64_t frameUs = TimeCodeToMicroseconds(m.timestamp, IspTimestampFrequency());
        if (!StreamingFrameDue(frameUs, m_lastProcessedUs))
            return false;
        m_lastProcessedUs = frameUs;
    }
    *output = pool->Get(kfx::os::kNoWait);
    return *output != nullptr;
}

afeproc::AFEProcLens afeproc::LensInputs(const sMetaData& m, const PDAF::SensorDescr& descr) {
    AFEProcLens out{};
    // The tilt against gravity, in whole degrees.
    float gx = 0, gy = 0, gz = 0;
    const CGravitySource* gravity = CGravitySource::Provider();
    const bool upright = gravity && gravity->LatestGravity(&gx, &gy, &gz);
    const auto tilt = static_cast<int16_t>(
        upright ? std::acos(std::clamp(gz, -1.0f, 1.0f)) * 180.0f / 3.14159f + 0.5f : 0.0f);
    // The stabiliser's shift in 1/128 pixel and the focus lens where it stands at the frame,
    // else where the frame's focus record puts it.
    uint16_t focus = m.af.lensPos;
    if (const CLensPositions* positions = CLensPositions::Provider();
        positions && m.channel < kAFEProcLensCameras) {
        float x = 0, y = 0;
        if (positions->LatestLensXY(m.channel, &x, &y)) {
            out.oisX = CLensPositions::ShiftInUnits(x);
            out.oisY = CLensPositions::ShiftInUnits(y);
        }
        uint16_t at = 0;
        if (positions->LatestFocusPosition(m.channel, m.timestamp, &at))
            focus = at;
        // The object distance needs the tilt; the actuator's run mode picks the model.
        if (upright) {
            const int slot = CLensPositions::DistanceModel(positions->FocusRunMode(m.channel));
            if (slot >= 0)
                out.distance = descr.distanceModel[slot].PositionToDistance(
                    tilt, static_cast<int16_t>(std::min<uint16_t>(focus, INT16_MAX)));
        }
    }
    out.focusPosition = focus;
    return out;
}

void CAFEProc::SetParams(const sTask& t, const sMetaData& m) {
    const auto or256 = [](uint32_t v) { return static_cast<uint16_t>(v ? v : 256); };
    const auto or4096 = [](uint32_t v) { return static_cast<uint16_t>(v ? v : 4096); };
    const uint16_t gain =
        m.ae.sensorDigitalGain ? static_cast<uint16_t>(16u * m.ae.sensorDigitalGain) : 4096;
    const auto black = static_cast<int16_t>(m.sensorBlackLevel);
    // The frame's colour order: which of the four Bayer sites its first pixel is.
    const auto colourPhase = static_cast<uint8_t>(m.rawFormat.firstPixel);
    m_block.GenDefault(colourPhase, t.info.srcWidth, t.info.srcHeight, 0, 0, m.ispCrop.width,
                       m.ispCrop.height, black, gain);
    if (!m_sensor.descr)
        return;
    PDAF::ISP::AFEProc::Input in{};
    in.width = t.info.srcWidth;
    in.height = t.info.srcHeight;
    in.crop = PDAF::Rect{m_sensor.windowX + m_sensor.binningX * m.ispCrop.x,
                         m_sensor.windowY + m_sensor.binningY * m.ispCrop.y,
                         m_sensor.binningX * m.ispCrop.width, m_sensor.binningY * m.ispCrop.height};
    in.binX = m_sensor.binningX;
    in.binY = m_sensor.binningY;
    in.colourPhase = colourPhase;
    in.lux = m.ae.luxEstimate;
    // The camera's sensor noise model; a coefficient of 0, or a camera without a model, takes
    // its default.
    uint32_t k = 0, a = 0, b = 0;
    if (const CSensorNoiseCoefficients* noise = CSensorNoiseCoefficients::Provider())
        noise->SensorNoiseCoefficientsGet(m.channel, &k, &a, &b);
    in.noiseA = k ? k : 0x40000;
    in.noiseB = a ? a : 0x20000;
    in.noiseC = b ? b : 8192;
    in.gain1 = or256(m.ae.analogGain);
    in.gain2 = or256(m.ae.sensorDigitalGain);
    in.fpcScale =
        m.ae.digitalGain && m.ae.ispGain ? (uint32_t{m.ae.digitalGain} * m.ae.ispGain) >> 8 : 256u;
    in.blackLevel = black;
    in.digitalGain = gain;
    const AFEProcLens lens = LensInputs(m, *m_sensor.descr);
    in.oisX = lens.oisX;
    in.oisY = lens.oisY;
    in.distance = lens.distance;
    in.colourGainR = or4096(m.wbGainAdj.r);
    in.colourGainG = or4096((uint32_t{m.wbGainAdj.gr} + m.wbGainAdj.gb) / 2);
    in.colourGainB = or4096(m.wbGainAdj.b);
    // Every stage runs; the lookup tables were loaded at the start.
    in.pdpEnable = 1;
    in.pdpBinnedMode = 0;
    in.pdpDistanceEnable = 1;
    in.pdpOisEnable = 1;
    in.fpxEnable = 1;
    in.fpxTables = 0;
    in.fpcEnable = 1;
    in.afeEnable = 1;
    in.afeDmaEnable = 1;
    int32_t origin[2];
    std::memcpy(origin, m_pdafRecord.bytes, sizeof origin);
    in.afeRoi = PDAF::Rect{origin[0], origin[1], static_cast<int32_t>(m_pdafRecord.word0),
                           static_cast<int32_t>(m_pdafRecord.word1)};
    in.verticalMode = static_cast<int16_t>(m_pdafRecord.half);
    m_block.Gen(m_sensor, in);
}

void CAFEProc::Prepare(sTask& t) {
    if (!t.meta)
        return;
    sMetaData& m = *t.meta;
    // The frame's register bank names the driver; there are two.
    KFX_ASSERT(t.info.altFrame <= 1);
    const uint32_t pool = m.afe.outputPool;
    m.afe.processed = m.afe.outputProduced = m.afe.paramFlag = 0;
    m.afe.unitCode = m.afe.modeWord = 0;
    m.afe.window = m.afe.dmaWindow = {};
    m.pdafDma.visibleRect[0] = {};
    m.afe.dma = {};
    m.afe.phasePixelRef = 0;
    m.afe.outputPool = pool;
    CBuffer* output = nullptr;
    CAFEProcDrvFennel* driver = m_drivers[t.info.altFrame & 1];
    if (driver && FrameDue(t, &output)) {
        SetParams(t, m);
        uint32_t* header = m_block.header;
        if (m.sifrPresent) {
            // Each exposure holds every other line: the unit reads half the height, and the
            // other unit lets the second exposure pass.
            for (int w : {1, 2})
                header[w] = (header[w] & ~(0xFFFu << 16)) | ((header[w] >> 16 & 0xFFFu) / 2) << 16;
            if (CAFEProcDrvFennel* other = m_drivers[(t.info.altFrame & 1) ^ 1])
                other->Bypass(static_cast<uint8_t>(header[0] & 3),
                              static_cast<uint8_t>(header[0] >> 4 & 1),
                              static_cast<uint16_t>(header[1] & 0x3FFF),
                              static_cast<uint16_t>(header[1] >> 16 & 0xFFF));
        }
        bool produced = false;
        driver->Setup(m_block, output, produced, false);
        // The extraction's windows are on its input; the record gives them on the sensor.
        const PDAF::ISP::AFE& afe = m_block.afe;
        const int32_t x0 = m_sensor.windowX + m_sensor.binningX * m.ispCrop.x;
        const int32_t y0 = m_sensor.windowY + m_sensor.binningY * m.ispCrop.y;
        const auto lo = [](uint32_t w) { return static_cast<int32_t>(w & 0x1FFF); };
        const auto hi = [](uint32_t w) { return static_cast<int32_t>(w >> 16 & 0x1FFF); };
        const auto onSensor = [&](int32_t left, int32_t top, int32_t right, int32_t bottom) {
            return sBTRect{x0 + left, y0 + top, static_cast<uint32_t>(std::max(0, right - left)),
                           static_cast<uint32_t>(std::max(0, bottom - top))};
        };
        if (produced) {
            const uint32_t tl = afe.words[PDAF::ISP::AFE::kWindowTopLeft];
            const uint32_t br = afe.words[PDAF::ISP::AFE::kWindowBottomRight];
            m.afe.window = onSensor(lo(tl), hi(tl), lo(br), hi(br));
            m.afe.modeWord = afe.words[PDAF::ISP::AFE::kFlags];
            static_assert(sizeof m.afe.dma ==
                          PDAF::ISP::AFE::kDmaReadout + 12 - PDAF::ISP::AFE::kDma);
            std::memcpy(&m.afe.dma,
                        reinterpret_cast<const uint8_t*>(afe.words) + PDAF::ISP::AFE::kDma,
                        sizeof m.afe.dma);
            m.afe.paramFlag = static_cast<uint8_t>(afe.words[PDAF::ISP::AFE::kFlags] >> 6 & 1);
        }
        int16_t full[4];
        std::memcpy(full,
                    reinterpret_cast<const uint8_t*>(afe.words) + PDAF::ISP::AFE::kDmaFullWindow,
                    sizeof full);
        m.afe.dmaWindow = onSensor(full[0], full[1], full[2], full[3]);
        // Phase detection measures within the part of the sensor that the frame shows.
        m.pdafDma.visibleRect[0] = {x0, y0,
                                    static_cast<uint32_t>(m_sensor.binningX * m.ispCrop.width),
                                    static_cast<uint32_t>(m_sensor.binningY * m.ispCrop.height)};
        m.afe.outputProduced = produced ? 1 : 0;
        m.afe.processed = 1;
    }
    m.afe.unitCode = UnitCode(m_afeIndex);
    if (!m.afe.outputProduced && output) {
        output->Release();
        output = nullptr;
    }
    t.output = output;
    if (!output)
        m.afe.outputPool = 0;
    else
        m.afe.phasePixelRef = reinterpret_cast<uintptr_t>(output->PlaneAddress(0));
}

int CAFEProc::FSMAFEDma(void* context) {
    CAFEProc* self = Self(context);
    sTask& t = self->m_current;
    if (TunableManager* tunables = TunableManager::GetInstance())
        tunables->ConfigRTDma(self->m_channel, false, self->AfeOutputDmaIdGet(self->m_afeIndex), 0);
    t.dmaDone = true;
    if (t.meta && t.meta->afe.outputPool == kStreamingPool && t.output && t.input) {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 2;
        // Phase detection reads the frame's record first, then the plane.
        message.body.list.buffers[0] = t.input;
        message.body.list.buffers[1] = t.output;
        self->Deliver(0, &message, kfx::os::kNoWait);
    }
    if (t.output)
        t.output->Release();
    t.output = nullptr;
    if (t.processingDone)
        self->Post(kEventDone);
    return 0;
}

int CAFEProc::FSMProcDone(void* context) {
    CAFEProc* self = Self(context);
    sTask& t = self->m_current;
    t.processingDone = true;
    if (!t.meta || !t.meta->afe.outputProduced || t.dmaDone)
        self->Post(kEventDone);
    return 0;
}

void CAFEProc::Release(sTask& t) {
    if (t.output)
        t.output->Release();
    if (t.input)
        t.input->Release();
    t = {};
}

int CAFEProc::FSMDone(void* context) {
    CAFEProc* self = Self(context);
    self->Release(self->m_current);
    return 0;
}

int CAFEProc::FSMDoneNext(void* context) {
    CAFEProc* self = Self(context);
    self->Release(self->m_current);
    self->m_current = self->m_next;
    self->m_next = {};
    return 0;
}

int CAFEProc::FSMDrop(void* context) {
    CAFEProc* self = Self(context);
    KFX_ERROR_ALWAYS("input dropped, state = %s\n", CFSM::instance->GetLabel(self->m_fsm));
    CMsgQueue::sEntry* entry = self->m_inputQueue->GetBuffRef();
    if (!entry)
        return 0;
    CBuffer** buffers = CMsgQueue::Buffers(entry);
    const size_t count = std::min<size_t>(entry->count, CMsgQueue::kMaxBuffers);
    sFrameExtraInfo info{};
    std::memcpy(&info, CMsgQueue::Extra(entry),
                std::min<size_t>(CMsgQueue::ExtraLength(entry), sizeof(info)));
    if (count > 0 && buffers[0] && buffers[0]->PlaneSize(0) >= sizeof(sMetaData)) {
        auto* m = static_cast<sMetaData*>(buffers[0]->PlaneAddress(0));
        m->afe.processed = 0;
        m->afe.unitCode = UnitCode(self->m_afeIndex);
    }
    if (info.doneSignal)
        kfx::os::SemaphoreSignal(static_cast<kfx::os::SemaphoreId>(info.doneSignal));
    for (size_t i = 0; i < count; i++)
        if (buffers[i])
            buffers[i]->Release();
    self->m_inputQueue->Recycle(entry);
    return 0;
}
