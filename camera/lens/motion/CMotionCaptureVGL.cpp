/*
 * Runs the message link between the camera and the coprocessor over three endpoints: motion
 * samples, control transfers and projector messages. Doorbell semaphores wake the capture's task,
 * whose SignalProcessor drains the matching ring; motion samples become records that procOutput
 * passes to the motion service and the outputs. Requests go the other way from a caller's task:
 * Request stamps a sequence number, sends through Write and sleeps until the task finds the
 * matching reply and calls Answer. A request made on the capture's own task would wait for a reply
 * that nobody reads. The host must set an endpoint's rings before messages flow there.
 */
#include "camera/lens/motion/CMotionCaptureVGL.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "camera/lens/motion/motion_record.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/heap.h"

namespace {

constexpr size_t kStackBytes = 4096;
constexpr size_t kSignals = kVglEndpoints + 1;  // the three readers, then the watchdog
// Must agree with the constant of the same name on the posting side, or the task would read its
// parameters from the wrong words.
constexpr size_t kFirstParam = 2;
// Spacing of two consecutive samples that counts as normal, both ends included: 2001 µs and 9999
// µs pass, 2000 µs and 10000 µs are counted as packet errors.
constexpr uint32_t kNormalIntervalMin = 2001;  // µs
constexpr uint32_t kNormalIntervalMax = 9999;
constexpr uint64_t kTicksPerMicrosecond = kIspTicksPerMillisecond / 1000;
constexpr uint16_t kKestrelProjectorKind = 2;
// Bits of the bus number that reach the message: 0, 1, 8 and 9. A bus of 0x1FF is sent as 0x103.
constexpr uint32_t kI2CBusMask = 0x303;
constexpr uint8_t kMotionIspDevice = 0x33;
// The camera notifies the coprocessor by raising one of its lines: its interrupt controller raises
// lines 0 to 127 through four software-raise words at 0x900, which the fabric's window shows this
// processor at 0xF0000000 plus the low 28 bits of their address. No other register of the
// coprocessor answers there.
constexpr uint64_t kVglFabricWindow = 0xF000'0000;
constexpr uint64_t kVglRaiseWords = 0x0800'0900;
constexpr uint64_t kVglRaiseWordsBytes = 4 * sizeof(uint32_t);
// The coprocessor's open bus, where the projector module's monitor sits.
constexpr uint8_t kMonitorBus = 0;
constexpr uint16_t kMotionIspWriteRegister = 0x88;

// Whole microseconds; the division drops the rest. Used for the times that go out in messages,
// while the statistics keep raw clock ticks.
uint64_t SystemTimeUs() {
    return IspTimeCodeGet() / kTicksPerMicrosecond;
}

// Copies the leading bytes of a message into a structure. The copy avoids reading through a
// pointer that may not be aligned for T. Longer messages are accepted and their tail ignored; a
// shorter one gives false and leaves the output as it was.
template <typename T>
bool ReadAs(std::span<const uint8_t> message, T* out) {
    if (message.size() < sizeof(T))
        return false;
    std::memcpy(out, message.data(), sizeof(T));
    return true;
}

}  // namespace

// Gathers what the task needs first (counters, timer, semaphores, locks) and spawns it last. Once
// one step has failed the later ones are skipped, and the object stays behind as not constructed,
// with its signals given back and neither Setup nor Start called.
CMotionCaptureVGL::CMotionCaptureVGL(const char* name, CObject* parent, int priority,
                                     size_t outputs, bool initWriter)
    : CMotionCaptureBase(name, parent, priority, outputs), m_initWriter(initWriter) {
    instance = this;
    // At least one element, so that a capture without outputs still gets a non-null block; a null
    // here is taken as an allocation failure.
    m_failedPosts = static_cast<uint32_t*>(_kfxCalloc(outputs ? outputs : 1, sizeof(uint32_t)));
    m_watchdog = kfx::os::TimerAllocate();
    bool valid = m_failedPosts && m_watchdog && CSemaphorePool::instance && CSignalPool::instance;
    kfx::os::SemaphoreId signals[kSignals] = {};
    // A zero id marks a semaphore that was not acquired. The array starts zeroed, so the failure
    // path can tell which ones there are to return.
    for (size_t i = 0; valid && i < kSignals; i++) {
        signals[i] = CSemaphorePool::instance->ObjectAcquire();
        valid = signals[i] != 0;
    }
    // The task owns its signal semaphores and gives them back when it ends.
    while (valid && m_signalsTaken < kSignals && CSignalPool::instance->Acquire())
        m_signalsTaken++;
    valid = valid && m_signalsTaken == kSignals;
    // The ids are stored before Spawn because SignalProcessor finds the source of a wake-up by
    // comparing against these fields. The order is that of the array: endpoints 0 to 2, then the
    // watchdog.
    for (size_t e = 0; e < kVglEndpoints; e++)
        m_endpoints[e].signal = signals[e];
    m_watchdogSignal = signals[kVglEndpoints];
    valid = valid && m_i2cRead.reply.Valid() && m_i2cWrite.reply.Valid() &&
            m_kestrel.reply.Valid() && m_rateSet.reply.Valid() && m_rateGet.reply.Valid() &&
            m_motionWriterLock.Valid();
    m_constructed = valid && Spawn(kStackBytes, kSignals, signals) == 0;
    if (!m_constructed) {
        // Without a running task nobody else gives these back: first the signal slots that were
        // counted, then the semaphores.
        while (m_signalsTaken-- > 0)
            CSignalPool::instance->Return();
        for (kfx::os::SemaphoreId s : signals)
            if (s)
                CSemaphorePool::instance->Return(s);
        KFX_ERROR_ALWAYS("%s: not constructed\n", Name());
        return;
    }
    // The rings are read from construction on, whether or not a channel captures.
    Setup();
    Start();
}

CMotionCaptureVGL::~CMotionCaptureVGL() {
    // The task goes first: it reads the rings and restarts the watchdog, so both must outlive it.
    // Without a spawned task there is nothing to tear down, but the timer, the rings and the
    // counters are still released.
    if (m_constructed)
        CIOObject::TearDown();
    if (m_watchdog) {
        kfx::os::TimerStop(m_watchdog);
        kfx::os::TimerFree(m_watchdog);
    }
    for (sEndpoint& e : m_endpoints) {
        delete e.reader;
        delete e.writer;
        e.reader = e.writer = nullptr;
    }
    _kfxFree(m_failedPosts);
    // An instance built later may already have replaced this pointer, which is then left alone.
    if (instance == this)
        instance = nullptr;
}

void CMotionCaptureVGL::Info() const {
    CMotionCaptureBase::Info();
    const InfoOutputter out = InfoOut();
    out("maxInterval is %f\n", static_cast<double>(m_stats.maxInterval));
    out("minInterval is %f\n", static_cast<double>(m_stats.minInterval));
    out("frameSkipped is %u\n", m_stats.frameSkipped);
    out("detectContinousFrame is %u\n", m_stats.detectContinousFrame);
    out("receivedFrames is %u\n", m_stats.receivedFrames);
    out("failedSendReport is %d %d %d\n", static_cast<int>(FailedPosts(0)),
        static_cast<int>(FailedPosts(1)), static_cast<int>(FailedPosts(2)));
    out("startReceiving is %d\n", static_cast<int>(m_stats.startReceiving));
    out("packetErrStat is %u\n", m_stats.packetErrStat);
    out("receivedReport is %u\n", m_stats.receivedReport);
    // Both times are raw clock ticks, not microseconds, so their difference must be converted
    // before it is compared with the interval lines above.
    out("lastTime is %llu current time is %llu\n",
        static_cast<unsigned long long>(m_stats.lastTime),
        static_cast<unsigned long long>(IspTimeCodeGet()));
    out("logFlag is %u\n", m_logFlag);
    out("mcOutPackType is %u\n", m_mcOutPackType);
    out("loopBackTest is %u\n", m_loopBackTest ? 1u : 0u);
    out("lastTsOfInputMotion is %llu\n", static_cast<unsigned long long>(m_lastTsOfInputMotion));
    out("initedWriteRinbBuffer is %u\n", m_initWriter ? 1u : 0u);
    out("noInstanceDuringChecking is %u\n", noInstanceDuringChecking.load());
    out("noMotionData is %u\n", noMotionData.load());
    out("noMcStarted is %u\n", noMcStarted.load());
    for (const sEndpoint& e : m_endpoints) {
        if (e.reader)
            e.reader->Info();
        if (e.writer)
            e.writer->Info();
    }
}

// ---- Commands -------------------------------------------------------------------------------

unsigned long CMotionCaptureVGL::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                              unsigned long replyCapacity, void* params) {
    // Runs in the capture's task. The parameters are copied into a zeroed local array, so a short
    // frame reads as zeros instead of stale memory, and an overlong one is cut at the array's
    // size.
    uint64_t p[kCmdParamBytes / 8] = {};
    std::memcpy(p, params, std::min<size_t>(paramBytes, sizeof p));
    const uint64_t* a = p + kFirstParam;
    // The default reply is the second parameter. PropertyRead sends the caller's value there, so
    // an id that has no read value comes back as it was sent.
    uint64_t reply = a[1];
    int status = 0;
    switch (id) {
    case kMcStartCapture:
        // Starts are counted, so several users can share the capture: after two starts and one
        // stop the count is 1 and samples keep flowing. A further start also clears the statistics
        // below for those already capturing.
        m_stats.startReceiving++;
        gMotionCaptureWatch.started = true;
        m_stats.packetErrStat = 0;
        m_stats.maxInterval = 0;
        m_stats.detectContinousFrame = 0;
        for (size_t i = 0; i < std::min<size_t>(3, OutputCount()); i++)
            m_failedPosts[i] = 0;
        // 2 to the power of 20, about 1.05 seconds in microseconds: larger than a normal interval,
        // so that the first measured one replaces it.
        m_stats.minInterval = 1048576.0f;
        break;
    case kMcStopCapture:
        // A stop without a start leaves the count at 0 instead of wrapping it; the watch flag
        // follows the count, not the command.
        if (m_stats.startReceiving > 0)
            m_stats.startReceiving--;
        gMotionCaptureWatch.started = m_stats.startReceiving > 0;
        break;
    case kMcPropertyWrite:
        status = PropertyCommand(a, nullptr, true);
        break;
    case kMcPropertyRead:
        status = PropertyCommand(a, &reply, false);
        break;
    case kMcAccelerateSet: {
        // The low 32 bits are taken back as signed 16.16 fixed point: 0x00018000 is 98304 / 65536
        // = 1.5, and 0xFFFF0000 is -65536 / 65536 = -1.0.
        m_acceleration = {static_cast<int32_t>(a[1]) / 65536.0f,
                          static_cast<int32_t>(a[2]) / 65536.0f,
                          static_cast<int32_t>(a[3]) / 65536.0f};
        CLogger::Print("ts %f x %f y %f z %f\n", static_cast<double>(a[0]),
                       static_cast<double>(m_acceleration.x), static_cast<double>(m_acceleration.y),
                       static_cast<double>(m_acceleration.z));
        break;
    }
    case kMcRingBufferSet:
        // The order of the seven words is the one VGLRingBufferSet posts: reader, its size,
        // writer, its size, doorbell register, doorbell value, endpoint. Both lists have to change
        // together.
        status = CmdVGLRingBufferSet({a[0], static_cast<uint32_t>(a[1]), a[2],
                                      static_cast<uint32_t>(a[3]), a[4],
                                      static_cast<uint32_t>(a[5]), static_cast<uint32_t>(a[6])});
        break;
    case kMcRingBufferReset:
        CmdVGLRingBufferReset();
        break;
    case kMcPostPause:
        // Holds back the buffers for the outputs only. Samples are still read and checked, and
        // decoded ones still reach the motion service.
        m_postPaused = a[0] != 0;
        break;
    default:
        CLogger::Print("Got an unknown Command\n");
        status = -1;
        break;
    }
    // The reply takes the frame's third word, so it needs room for (2 + 1) * 8 = 24 bytes. A
    // smaller frame gets the status alone.
    if (replyCapacity >= (kFirstParam + 1) * 8)
        std::memcpy(static_cast<uint8_t*>(params) + kFirstParam * 8, &reply, sizeof reply);
    // Widened through long so that -1 keeps its sign across the full width of the return type.
    return static_cast<unsigned long>(static_cast<long>(status));
}

// Handles the property ids that travel to the task, for reads and writes alike. On a read the
// reply already holds the value that was sent, so the cases here only overwrite it for the ids
// they know. Unknown ids are accepted and answer 0 in both directions.
int CMotionCaptureVGL::PropertyCommand(const uint64_t* a, uint64_t* reply, bool write) {
    const uint32_t id = static_cast<uint32_t>(a[0]);
    const uint32_t value = static_cast<uint32_t>(a[1]);
    if (!write) {
        switch (id) {
        case kMcPropLogFlag:
            *reply = m_logFlag;
            break;
        case kMcPropOutPackType:
            *reply = m_mcOutPackType;
            break;
        case kMcPropLoopBack:
            *reply = m_loopBackTest ? 1 : 0;
            break;
        default:
            break;  // the value stays as sent
        }
        return 0;
    }
    switch (id) {
    case kMcPropLogFlag:
        m_logFlag = value;
        break;
    case kMcPropOutPackType:
        m_mcOutPackType = value;
        break;
    case kMcPropLoopBack:
        m_loopBackTest = value != 0;
        break;
    case kMcPropProjectorState: {
        // This can be sent from the capture's task because it is a notification: it returns after
        // the write and waits for no reply.
        const int result = SendKestrelMsgToVGL({static_cast<uint16_t>(value), 0});
        CLogger::Print("SendKestrelMsgToVGL(%d) return = %d\n", static_cast<int>(value), result);
        // A state that did not reach the coprocessor is lost: the writer hears so.
        return result;
    }
    default:
        break;
    }
    return 0;
}

// Runs in the caller's task the ids whose work ends in a reply from the coprocessor. That reply is
// read by the capture's task, which must stay free while the caller sleeps. True means the id was
// handled and the result is set; false sends PropertyWrite on to post the command.
bool CMotionCaptureVGL::PropertyWriteDirect(uint32_t id, uint32_t value, int* result) {
    switch (id) {
    case kMcPropI2CRead:
    case kMcPropI2CReadWrite: {
        const int level = DbgLevelGet();
        // The combined id logs at level 50 during both transfers; the level found on entry is put
        // back after the write.
        if (id == kMcPropI2CReadWrite)
            DbgLevelSet(50);
        uint8_t data = 0;
        *result =
            SendI2CReadMsgToVGL(0, 0, kMotionIspDevice, static_cast<uint16_t>(value), 1, &data);
        CLogger::Print("SendI2CReadMsgToVGL() return = %d, readData = %d\n", *result, data);
        if (id == kMcPropI2CReadWrite) {
            // The one value serves twice: in full as the register to read, and its low byte as the
            // data to write. With 0x0123, register 0x0123 is read and 0x23 is written. The result
            // reported is that of the write.
            const uint8_t byte = static_cast<uint8_t>(value);
            *result =
                SendI2CWriteMsgToVGL(0, 0, kMotionIspDevice, kMotionIspWriteRegister, 1, &byte);
            CLogger::Print("SendI2CWriteMsgToVGL() return = %d, writeData = %d\n", *result, byte);
            DbgLevelSet(level);
        }
        return true;
    }
    case kMcPropI2CWrite: {
        const uint8_t byte = static_cast<uint8_t>(value);
        *result = SendI2CWriteMsgToVGL(0, 0, kMotionIspDevice, kMotionIspWriteRegister, 1, &byte);
        CLogger::Print("SendI2CWriteMsgToVGL() return = %d, writeData = %d\n", *result, byte);
        return true;
    }
    // A value of 1 subscribes and any other value unsubscribes; the detection id below follows the
    // same rule.
    case kMcPropTambourReport:
        *result = value == 1 ? SubscribeTambourReport() : UnsubscribeTambourReport();
        CLogger::Print(value == 1 ? "VGL sub. tambour report. ret %x\n"
                                  : "VGL unsub. tambour report. ret %x\n",
                       static_cast<unsigned>(*result));
        return true;
    case kMcPropTambourDetection:
        *result = value == 1 ? SubscribeTambourDetectionMode() : UnsubscribeTambourDetectionMode();
        CLogger::Print(value == 1 ? "VGL sub. tambour detection mode. ret %x\n"
                                  : "VGL unsub. tambour detection mode. ret %x\n",
                       static_cast<unsigned>(*result));
        return true;
    case kMcPropRateSet:
        *result = SetMotionDataRate(value);
        CLogger::Print("SetMotionDataRate() return = %d, writeData = %d\n", *result,
                       static_cast<int>(value));
        return true;
    // The rate itself only goes to the log. The caller of PropertyWrite receives the request's
    // result, not the value.
    case kMcPropRateGet: {
        uint32_t rate = 0;
        *result = GetMotionDataRate(&rate);
        CLogger::Print("GetMotionDataRate() return = %d, readData = %d\n", *result,
                       static_cast<int>(rate));
        return true;
    }
    default:
        return false;
    }
}

// ---- Rings ----------------------------------------------------------------------------------

int CMotionCaptureVGL::CmdVGLRingBufferSet(const sMotionRingSet& r) {
    // The host names endpoints 0 to 2 and sets each up once after a tear-down: anything else
    // is refused and leaves the rings in use alone.
    if (r.endpoint >= kVglEndpoints) {
        KFX_ERROR("%s: ring endpoint %u refused\n", Name(), r.endpoint);
        return -1;
    }
    sEndpoint& e = m_endpoints[r.endpoint];
    // Either ring marks the endpoint as in use. A new set is accepted only after
    // CmdVGLRingBufferReset has deleted both, so rings are not replaced under a task or a caller
    // that is using them.
    if (e.reader || e.writer) {
        KFX_ERROR("%s: endpoint %u already has its rings\n", Name(), r.endpoint);
        return -1;
    }
    if (!r.reader || r.readerSize <= sizeof(sIOPRingHeader) || !RingsPlacedSoundly(r)) {
        KFX_ERROR("%s: rings of endpoint %u refused\n", Name(), r.endpoint);
        return -1;
    }
    // The writer rings the register the host names at every message: one that is not among the
    // coprocessor's raise words would fault at the first request written.
    if (r.writer && r.writerSize && r.notifyRegister) {
        // The window bits are added before the range test, so an address with or without them is
        // judged alike. Given 0x0800090C the offset is 12, and 12 + 4 = 16 fits; given 0x08000910
        // it is 16, and 20 exceeds the 16 bytes, so the set is refused.
        const uint64_t notify = r.notifyRegister | kVglFabricWindow;
        const uint64_t first = kVglFabricWindow | kVglRaiseWords;
        if (notify < first || notify - first + sizeof(uint32_t) > kVglRaiseWordsBytes) {
            KFX_ERROR("%s: endpoint %u: the doorbell 0x%llx is not one of the coprocessor's\n",
                      Name(), r.endpoint, static_cast<unsigned long long>(r.notifyRegister));
            return -1;
        }
    }
    // Recorded once all checks have passed, so a refused set leaves no region behind for later
    // overlap tests. A writer without an address or a size is stored as an empty place, which
    // overlaps nothing.
    e.readerPlace = {r.reader, r.readerSize};
    e.writerPlace = r.writer && r.writerSize ? sRingPlace{r.writer, r.writerSize} : sRingPlace{};
    // The reader's size comes from the header that the coprocessor wrote; the region the host
    // gave bounds it.
    e.reader = new CIOPRingBuffer(
        "IOPRingBufferReader", this, reinterpret_cast<void*>(static_cast<uintptr_t>(r.reader)),
        r.readerSize, true, kVglIspInterrupt, e.signal, kVglIspAcknowledgeRegister,
        kVglIspAcknowledgeValue, false, &IspTimeCodeGet);
    // What was in the ring before this set-up is dropped, so that old messages are not handled as
    // new ones.
    e.reader->DiscardAllMessage();
    // The next sample then starts the sequence and interval checks afresh instead of being
    // compared with one from before the rings were set.
    if (r.endpoint == CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA)
        m_stats.receivedReport = 0;
    if (r.writer && r.writerSize) {
        CLogger::Print(
            "CmdVGLRingBufferSet(): create writeRingBufferLen with CmdVGLRingBufferSet = %d\n",
            m_initWriter ? 1 : 0);
        const uint64_t notify = r.notifyRegister | kVglFabricWindow;
        // The writer gets no semaphore, since it is never waited on here. A zero doorbell register
        // stays zero: passing the window address alone would make a register out of nothing.
        e.writer = new CIOPRingBuffer(
            "IOPRingBufferWriter", this, reinterpret_cast<void*>(static_cast<uintptr_t>(r.writer)),
            r.writerSize, false, kVglIspInterrupt, 0, r.notifyRegister ? notify : 0, r.notifyValue,
            m_initWriter, &IspTimeCodeGet);
        CLogger::Print("Writer regAddr 0x%lx regValue 0x%x\n", static_cast<unsigned long>(notify),
                       r.notifyValue);
    }
    // Silence is watched on the motion endpoint alone, as the other two carry messages only when
    // something asks or happens.
    if (r.endpoint == CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA)
        kfx::os::TimerStart(m_watchdog, kWatchdogTicks, 0, m_watchdogSignal);
    m_ringsConfigured = true;
    return 0;
}

// The rings are read and written a 32-bit word at a time, from a header that each ring's region
// must hold, and the host places them: a ring off the header's alignment, a writer shorter than
// its header or with a doorbell register off the word, or a ring that overlaps another ring of
// the link is refused. Through an overlap the
// camera would read its own writes back (a looped-back message then comes back for ever) or
// write over what the coprocessor wrote.
bool CMotionCaptureVGL::RingsPlacedSoundly(const sMotionRingSet& r) const {
    constexpr uint64_t kAlignment = alignof(sIOPRingHeader);
    const bool writer = r.writer && r.writerSize;
    if (r.reader % kAlignment ||
        (writer && (r.writer % kAlignment || r.writerSize <= sizeof(sIOPRingHeader))))
        return false;
    // The writer rings the coprocessor through a 32-bit register, which cannot be written off
    // its alignment.
    if (writer && r.notifyRegister % sizeof(uint32_t))
        return false;
    // The lower region's size is compared with the distance between the starts, so no end address
    // is computed that could overflow. Regions of 0x100 bytes at 0x1000 and 0x1100 are 0x100
    // apart, which is not less than 0x100: they touch without overlapping.
    const auto overlap = [](sRingPlace a, sRingPlace b) {
        if (!a.bytes || !b.bytes)
            return false;
        return a.address >= b.address ? a.address - b.address < b.bytes
                                      : b.address - a.address < a.bytes;
    };
    const sRingPlace reader{r.reader, r.readerSize};
    const sRingPlace written = writer ? sRingPlace{r.writer, r.writerSize} : sRingPlace{};
    if (overlap(reader, written))
        return false;
    // The recorded places of all endpoints are tested, including the one being set; that one has
    // no rings at this point and its places are empty.
    for (const sEndpoint& other : m_endpoints)
        for (const sRingPlace& place : {other.readerPlace, other.writerPlace})
            if (overlap(place, reader) || overlap(place, written))
                return false;
    return true;
}

// Undoes the ring set-up of all endpoints and also takes back one start, as a stop command would.
// The watchdog is stopped too, or it would keep reporting missing motion from a link that is gone.
void CMotionCaptureVGL::CmdVGLRingBufferReset() {
    if (m_stats.startReceiving > 0)
        m_stats.startReceiving--;
    gMotionCaptureWatch.started = m_stats.startReceiving > 0;
    kfx::os::TimerStop(m_watchdog);
    // The writers are deleted under their locks, so that no request is writing meanwhile.
    const CMutex* locks[kVglEndpoints] = {&m_motionWriterLock, &m_controlWriterLock,
                                          &m_kestrelWriterLock};
    for (size_t i = 0; i < kVglEndpoints; i++) {
        sEndpoint& e = m_endpoints[i];
        delete e.reader;
        e.reader = nullptr;
        locks[i]->Lock();
        delete e.writer;
        e.writer = nullptr;
        locks[i]->Unlock();
        // Empty places free the regions for the next set-up; otherwise the same addresses would be
        // refused as overlapping themselves.
        e.readerPlace = e.writerPlace = {};
    }
}

// The one way out to the coprocessor. The writer is looked up under its lock, because a reset
// deletes it under that same lock; tests of the pointer made by callers beforehand serve early
// errors and do not replace this one. Without a writer the result is -1. The lock must be the one
// that belongs to the endpoint.
int CMotionCaptureVGL::Write(eVglEndpoint endpoint, const CMutex& lock, const void* message,
                             size_t length) {
    lock.Lock();
    CIOPRingBuffer* w = m_endpoints[endpoint].writer;
    const int result = w ? w->WriteMessage(message, length, 0, 0) : -1;
    lock.Unlock();
    return result;
}

// Reads the next message into the shared receive buffer and returns 1, or 0 when the ring is
// missing or gives nothing. The buffer is overwritten by the next call, so a message has to be
// finished with before reading on. The length is set to the buffer's full room before the read.
size_t CMotionCaptureVGL::ReadNext(sEndpoint& e, size_t* length, uint32_t* version) {
    *length = sizeof m_receive;
    if (!e.reader)
        return 0;
    if (e.reader->ReadMessage(m_receive, *length, false, nullptr, nullptr, version) == 0)
        return 1;
    // A ring that is not empty but gives nothing holds an item longer than any message or a
    // broken offset: it would stall the endpoint for good, so what it holds is dropped.
    ringbufferInfo info{};
    e.reader->DebugInfo(&info);
    // Equal offsets mean an empty ring, the normal end of a drain. Different ones after a failed
    // read mean that the next item cannot be taken.
    if (info.readOffset != info.writeOffset) {
        PacketError();
        m_stats.droppedShort++;
        e.reader->DiscardAllMessage();
    }
    return 0;
}

// ---- Task signals ---------------------------------------------------------------------------

long CMotionCaptureVGL::SignalProcessor(long semaphore) {
    // The semaphore's id tells the source: one per endpoint, then the watchdog. A wake-up drains
    // its ring to the end, so several messages behind one doorbell are all handled.
    if (semaphore == m_endpoints[0].signal) {
        if (m_endpoints[0].reader)
            ProcessMotionData();
    } else if (semaphore == m_endpoints[1].signal) {
        ProcessControlData();
    } else if (semaphore == m_endpoints[2].signal) {
        ProcessKestrelData();
    } else if (semaphore == m_watchdogSignal) {
        PacketError();
        KFX_WARN("MC: No Motion for 3 seconds : (%d %d)\n",
                 static_cast<int>(m_stats.receivedFrames),
                 static_cast<int>(m_stats.startReceiving));
        // The timer is started again here, so the warning repeats for as long as no motion
        // arrives.
        kfx::os::TimerStart(m_watchdog, kWatchdogTicks, 0, m_watchdogSignal);
        // A lost doorbell costs no more than the watchdog's period of samples.
        if (m_endpoints[0].reader)
            ProcessMotionData();
    }
    return 0;
}

// Called for a well-formed sample, including one that follows a gap. Stopping first makes the full
// period run again from now.
void CMotionCaptureVGL::WatchdogRestart() {
    kfx::os::TimerStop(m_watchdog);
    kfx::os::TimerStart(m_watchdog, kWatchdogTicks, 0, m_watchdogSignal);
}

void CMotionCaptureVGL::ProcessMotionData() {
    // Taken once, before the drain, so that decoding and logging do not shift it. Samples read in
    // one drain share this time: the second one shows an interval of 0 µs, which is below the
    // normal range and counts as a packet error.
    const uint64_t t = IspTimeCodeGet();
    sEndpoint& e = m_endpoints[CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA];
    // Ring states before the drain go to places 0 and 1, those after it to 2 and 3. A dump made
    // inside the loop therefore shows this drain's start beside the previous drain's end.
    Snapshot(e, 0);
    size_t length = 0;
    uint32_t version = 0;
    for (size_t n = 0; ReadNext(e, &length, &version); n++) {
        m_stats.receivedFrames++;
        // Counts messages that were already waiting behind another one, a sign that the task was
        // woken late or that the coprocessor sent in a burst.
        if (n > 0)
            m_stats.detectContinousFrame++;
        m_lastLength = static_cast<int32_t>(length);
        const std::span<uint8_t> message(m_receive, length);
        // Echoed before decoding, so the coprocessor gets back exactly the bytes that were read,
        // even when they do not decode.
        if (m_loopBackTest)
            Write(CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA, m_motionWriterLock, message.data(),
                  message.size());
        sVglDecoded d;
        const eVglDecodeError error = VglDecode(message, version, &d);
        // One bad message is counted and skipped; the loop goes on with the next one. A sequence
        // number is not taken from it, so the next good sample also reveals the gap.
        if (error != eVglDecodeError::kNone) {
            PacketError();
            if (error == eVglDecodeError::kShort)
                m_stats.droppedShort++;
            else
                m_stats.droppedBadCrc++;
            KFX_ERROR("Got a bad packet here\n");
            continue;
        }
        m_lastCode = d.code;
        if (m_logFlag & 2) {
            CLogger::Print("Current Packet Size is %zu\n", length);
            CLogger::Print(d.form == sVglDecoded::eForm::kNimbus
                               ? "VGL === Received a Nimbus %d byte Type(%d) Packet with "
                                 "Sequence(%d) here === \n"
                               : "VGL === Received a VGL V2 %d byte Type(%d) Packet with "
                                 "Sequence(%d) here === \n",
                           d.form == sVglDecoded::eForm::kNimbus ? 104 : 134,
                           static_cast<int>(d.code), static_cast<int>(d.sequence));
        }
        switch (d.code) {
        case kVglPing:
            KFX_WARN("VGL Ping Cmd for Loopback, Expected only for VGL Testing");
            Ping(message, CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA);
            break;
        // Replies to the rate requests share this ring with the samples, which is why the rate
        // functions cannot wait on this task.
        case kVglPropertySetReply:
        case kVglPropertyGetReply:
            RateReply(message, d.code, d.sequence);
            break;
        case kVglMotionSample:
            Sample({d.payload, d.payloadBytes}, d.sequence, d.form == sVglDecoded::eForm::kNimbus,
                   t);
            break;
        default:
            PacketError();
            KFX_ERROR("Got an unknown Motion packet here type: %d", static_cast<int>(d.code));
            break;
        }
    }
    Snapshot(e, 2);
}

void CMotionCaptureVGL::Snapshot(const sEndpoint& e, size_t at) {
    if (e.reader)
        e.reader->DebugInfo(&m_ringSnapshots[at]);
    if (e.writer)
        e.writer->DebugInfo(&m_ringSnapshots[at + 1]);
}

// Turns one sample into a record, checks it against the previous one and passes it on. Gaps and
// odd intervals are counted but the sample is still delivered; only one too short to convert is
// dropped, and that one neither updates the last sequence nor restarts the watchdog.
void CMotionCaptureVGL::Sample(std::span<const uint8_t> sample, uint16_t sequence, bool nimbus,
                               uint64_t t) {
    sMotionDataMeta record;
    const uint32_t kind =
        m_mcOutPackType ? sMotionDataMeta::kKindDecoded : sMotionDataMeta::kKindRaw;
    if (!MotionRecordFromSample(sample, t, kind, &record)) {
        PacketError();
        m_stats.droppedShort++;
        return;
    }
    m_attitude = MotionSampleAttitude(sample);
    // The first sample after the motion rings are set has nothing to be compared with, so it just
    // clears the error count.
    if (!m_stats.receivedReport) {
        m_stats.packetErrStat = 0;
        m_stats.receivedReport = 1;
    } else if (sequence == ((m_stats.lastSequence + 1) & (nimbus ? 0xFF : 0xFFFF))) {
        // Only the low 32 bits are subtracted, so the result stays right when they wrap: from
        // 0xFFFFFFF0 to 0x00000010 it is 0x20 ticks.
        const uint32_t ticks = static_cast<uint32_t>(t) - static_cast<uint32_t>(m_stats.lastTime);
        const float interval = static_cast<float>(ClockToMicroSecondConvert(ticks));
        m_stats.maxInterval = std::max(m_stats.maxInterval, interval);
        m_stats.minInterval = std::min(m_stats.minInterval, interval);
        if (interval < kNormalIntervalMin || interval > kNormalIntervalMax)
            PacketError();
    } else {
        // Any number other than the expected successor lands here, a repeated one included. The
        // successor wraps with the width of the form: after 255 a Nimbus sample must carry 0,
        // while the other form wraps after 65535.
        PacketError();
        CLogger::Print("Lost one sample here\n");
        KFX_ERROR("MC: Drop Frame : (%d  %d)\n", static_cast<int>(m_stats.lastSequence),
                  static_cast<int>(sequence));
        if (DbgLevelGet() >= kDbgLevelError)
            LostSampleDump(sequence, nimbus);
        m_stats.frameSkipped++;
    }
    // Updated after the checks and the dump, which both need the previous sample's values.
    m_stats.lastSequence = sequence;
    m_previousAttitude = m_attitude;
    WatchdogRestart();
    m_stats.lastTime = t;
    // A raw record has no use without a capture. A decoded one goes on regardless, because the
    // motion service takes it even when nobody captures.
    if (kind == sMotionDataMeta::kKindRaw && m_stats.startReceiving == 0)
        return;
    procOutput(record);
}

// Logs both sequence numbers, the ring snapshots and the two attitudes. It must run before Sample
// stores the new sample as the last one, or both halves would show the same data.
void CMotionCaptureVGL::LostSampleDump(uint16_t sequence, bool nimbus) const {
    CLogger::Print(
        "CMotionCaptureVGL::ProcessMotionData version:%d motionData_sequencNum:%d   "
        "reportSequence: %d \n",
        nimbus ? static_cast<int>(kVglNimbusRingVersion) : 7, static_cast<int>(sequence),
        static_cast<int>(m_stats.lastSequence));
    for (const ringbufferInfo& r : m_ringSnapshots)
        CLogger::Print("ring rd 0x%x wr 0x%x read %u written %u interrupts %u\n", r.readOffset,
                       r.writeOffset, r.messagesRead, r.messagesWritten, r.interrupts);
    Info();
    const auto attitude = [](const char* which, const _sQuaternion& q) {
        CLogger::Print("%s attitude %f %f %f %f\n", which, q.w, q.x, q.y, q.z);
    };
    attitude("current", m_attitude);
    attitude("previous", m_previousAttitude);
    CLogger::Print("End of CMotionCaptureVGL debug! \n\n\n");
}

// Dumps a request's rings after its reply did not come.
void CMotionCaptureVGL::TimeoutDump(eVglEndpoint endpoint, bool tagged, bool reader) const {
    // The first flag selects the wording of the log lines, the second whether the reader ring is
    // shown as well as the writer.
    const sEndpoint& e = m_endpoints[endpoint];
    if (tagged)
        KFX_WARN("[VGL] Dump ISP Output Buffer");
    else
        KFX_WARN("Dump ISP Output Buffer");
    if (e.writer)
        e.writer->Info();
    if (!reader)
        return;
    if (tagged)
        KFX_WARN("[VGL] Dump ISP Input Buffer");
    else
        KFX_WARN("Dump ISP Output Buffer");
    if (e.reader)
        e.reader->Info();
}

// Hands a record to the motion service, if it is decoded, and to the outputs, if a capture runs
// and posting is not paused. Sample and BufferProcessor both end here, so live and reprocessed
// motion take the same path. Nothing here waits: without a free buffer, or with one too small, the
// record is lost to the outputs and counted as a failed post for all of them.
void CMotionCaptureVGL::procOutput(const sMotionDataMeta& record) {
    if (CMotionService::instance && record.kind == sMotionDataMeta::kKindDecoded)
        CMotionService::instance->AddMotionData(&record);
    if (m_stats.startReceiving == 0 || m_postPaused)
        return;
    CBuffer* buffer = Pool(0) ? Pool(0)->Get(kfx::os::kNoWait) : nullptr;
    if (!buffer || buffer->PlaneSize(0) < sizeof(sMotionDataMeta)) {
        for (size_t i = 0; i < OutputCount(); i++)
            m_failedPosts[i]++;
        if (buffer)
            buffer->Release();
        return;
    }
    // The copy gets the current error count while the caller's record stays as it is.
    sMotionDataMeta copy = record;
    copy.packetErrors = m_stats.packetErrStat;
    std::memcpy(buffer->PlaneAddress(0), &copy, sizeof copy);
    buffer->PayloadSet(0, sizeof copy);
    // Contents, payload size and write-back must be complete before the first Deliver, since a
    // receiver may read the buffer as soon as the message arrives.
    buffer->WriteBack();
    for (size_t i = 0; i < OutputCount(); i++) {
        if (!Output(i))
            continue;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, m_messageSequence++,
                                       static_cast<uint32_t>(kKfxMsgBufferListSize));
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        // With this flag the log gets one line per output for each sequence number divisible by
        // 16, so 32 is logged and 33 to 47 are not.
        if ((m_logFlag & 8) && m_stats.lastSequence % 16 == 0)
            CLogger::Print("%s: %s Sending out the pool %i type %u\n", Name(), "procOutput",
                           static_cast<int>(m_mcOutPackType), static_cast<unsigned>(i));
        // A full output must not hold up the task that drains the rings, so a failed delivery is
        // counted for that output and the others still get theirs.
        if (Deliver(i, &message, kfx::os::kNoWait) != 0) {
            m_failedPosts[i]++;
            if (i + 4 < OutputCount())
                KFX_WARN("%s: %s Failed Post: %u", Name(), "procOutput", static_cast<unsigned>(i));
        }
    }
    // Released once after the loop, however many outputs accepted the buffer, and also when none
    // did.
    buffer->Release();
}

void CMotionCaptureVGL::Ping(std::span<uint8_t> message, eVglEndpoint endpoint) {
    if (message.size() < sizeof(sVglAdapterHeader)) {
        PacketError();
        return;
    }
    // The received bytes are turned into the reply in place and sent back on the same endpoint, so
    // the message is no longer the original after this call.
    VglPingReply(message, SystemTimeUs());
    // Indexed by endpoint number: motion, control, projector. The order must match the one in
    // CmdVGLRingBufferReset, or a write and a delete of the same ring would hold different locks.
    const CMutex* locks[kVglEndpoints] = {&m_motionWriterLock, &m_controlWriterLock,
                                          &m_kestrelWriterLock};
    Write(endpoint, *locks[endpoint], message.data(), message.size());
}

// ---- Requests and their replies -------------------------------------------------------------

bool CMotionCaptureVGL::Answer(sPending& pending, uint16_t sequence, int32_t status) {
    // A late reply answers a request that has given up; it must not answer the next one.
    if (!pending.waiting || sequence != pending.sequence)
        return false;
    // The status is stored before the signal, as the requester reads it after waking. Clearing the
    // waiting flag makes a second reply with the same number count as late. Callers hold the lock
    // of the request's kind.
    pending.status = status;
    pending.waiting = false;
    pending.reply.Signal();
    return true;
}

// Sends one request and sleeps until its reply or the time-out. The result is the status from the
// reply, or -1 when the write failed or no reply came. It must not run on the capture's task, and
// the message must begin with an adapter header, whose sequence field is filled in here.
int CMotionCaptureVGL::Request(eVglEndpoint endpoint, const CMutex& writerLock,
                               const CMutex& kindLock, sPending& pending, uint16_t& sequence,
                               void* message, size_t length, int ticks) {
    kindLock.Lock();
    // The header is copied out and back because the message arrives as untyped bytes.
    sVglAdapterHeader h;
    std::memcpy(&h, message, sizeof h);
    h.sequence = sequence++;
    std::memcpy(message, &h, sizeof h);
    pending.sequence = h.sequence;
    // All of this is in place before the write, since the reply can arrive before Write returns.
    // The reset drops a signal left by an earlier request, which would otherwise end the new wait
    // at once.
    pending.status = -1;
    pending.reply.Reset();
    pending.waiting = true;
    // Released before writing and waiting: the task takes this same lock to deliver the answer and
    // could not do so while the requester slept on it.
    kindLock.Unlock();
    if (Write(endpoint, writerLock, message, length) != 0) {
        // Nothing was sent, so no reply may be matched to this number any more.
        kindLock.Lock();
        pending.waiting = false;
        kindLock.Unlock();
        return -1;
    }
    const int waited = pending.reply.Wait(ticks);
    kindLock.Lock();
    // A reply that slips in between the time-out and this lock is ignored: the wait has already
    // failed, and the result stays -1.
    const int status = waited == 0 ? pending.status : -1;
    pending.waiting = false;
    kindLock.Unlock();
    return status;
}

void CMotionCaptureVGL::RateReply(std::span<const uint8_t> message, uint16_t code,
                                  uint16_t sequence) {
    if (code == kVglPropertySetReply) {
        sVglStatusReply r;
        if (!ReadAs(message, &r)) {
            PacketError();
            m_stats.droppedShort++;
            return;
        }
        CScopedLock guard(m_rateSetLock.Id());
        if (r.status == 0)
            Answer(m_rateSet, sequence, 0);
        return;
    }
    sVglValueReply r;
    if (!ReadAs(message, &r)) {
        PacketError();
        m_stats.droppedShort++;
        return;
    }
    CScopedLock guard(m_rateGetLock.Id());
    // The value is stored only for the request that is still waiting, and before Answer wakes it.
    // A late reply thus cannot replace the rate that a newer request is about to read.
    if (r.status == 0 && m_rateGet.waiting && sequence == m_rateGet.sequence) {
        m_rateValue = r.value;
        Answer(m_rateGet, sequence, 0);
    }
}

// Sends the rate as a property message on the motion endpoint and waits for the confirmation,
// which RateReply passes on. To be called from a task other than the capture's.
int CMotionCaptureVGL::SetMotionDataRate(uint32_t rate) {
    if (!m_endpoints[CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA].writer) {
        KFX_ERROR(
            "%s : pVglRingBufferWriterLoop[CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA] is "
            "NULL",
            Name());
        return -1;
    }
    sVglPropertyMsg m{};
    m.header = VglHeader(kVglRequest, kVglPropertySet, 0, 12, true);
    m.property = kVglMotionRateProperty;
    m.value = rate;
    // Set and get share one sequence counter.
    const int status = Request(CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA, m_motionWriterLock,
                               m_rateSetLock, m_rateSet, m_rateSequence, &m, sizeof m, kRateTicks);
    if (status != 0) {
        TimeoutDump(CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA, false, true);
        KFX_WARN("%s : Timeout waiting for VGL response", Name());
    }
    return status;
}

// Works like the set, with the value coming back through m_rateValue. The caller's variable is
// written on success only.
int CMotionCaptureVGL::GetMotionDataRate(uint32_t* rate) {
    if (!m_endpoints[CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA].writer) {
        KFX_ERROR(
            "%s : pVglRingBufferWriterLoop[CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA] is "
            "NULL",
            Name());
        return -1;
    }
    sVglPropertyMsg m{};
    m.header = VglHeader(kVglRequest, kVglPropertyGet, 0, 8, true);
    m.property = kVglMotionRateProperty;
    const int status = Request(CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA, m_motionWriterLock,
                               m_rateGetLock, m_rateGet, m_rateSequence, &m, sizeof m, kRateTicks);
    if (status != 0) {
        TimeoutDump(CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA, false, true);
        KFX_WARN("%s : Timeout waiting for VGL response", Name());
        return status;
    }
    // The same lock under which RateReply stores the value.
    CScopedLock guard(m_rateGetLock.Id());
    *rate = m_rateValue;
    return 0;
}

// Reads up to count bytes from a device behind the coprocessor. ProcessControlData leaves the
// bytes in m_i2cData and then wakes this caller, which copies them out under the same lock. The
// result is 0, the coprocessor's own non-zero status, or -1 when the rings are not set up, the
// write failed or no reply came.
int CMotionCaptureVGL::SendI2CReadMsgToVGL(uint32_t bus, uint8_t flags, uint8_t device,
                                           uint16_t reg, uint8_t count, uint8_t* data) {
    if (!m_ringsConfigured) {
        KFX_ERROR("VGL: Endpoint not setup");
        return -1;
    }
    if (!m_endpoints[CISP_CMD_VGLISP_ENDPOINT_TYPE_CONTROL].writer) {
        KFX_ERROR("%s : ENDPOINT_TYPE_CONTROL is NULL", Name());
        return -1;
    }
    sVglI2CMsg m{};
    m.header = VglHeader(kVglRequest, kVglI2CRead, 0, 13, true);
    m.bus = bus & kI2CBusMask;
    m.flags = flags;
    m.device = device;
    m.reg = reg;
    m.count = count;
    const uint64_t start = IspTimeCodeGet();
    const int status =
        Request(CISP_CMD_VGLISP_ENDPOINT_TYPE_CONTROL, m_controlWriterLock, m_i2cReadLock,
                m_i2cRead, m_i2cSequence, &m, kVglI2CReadBytes, kI2CReadTicks);
    // Measured around the whole round trip, including the wait, and logged as an error from 2001
    // µs on, even if the read succeeded.
    const uint64_t used = (IspTimeCodeGet() - start) / kTicksPerMicrosecond;
    if (used >= 2001)
        KFX_ERROR("%s I2CRead used %lld us!\n", Name(), static_cast<long long>(used));
    if (status == -1) {
        TimeoutDump(CISP_CMD_VGLISP_ENDPOINT_TYPE_CONTROL, true, true);
        CLogger::Print("TimeStamps: %llu %llu \n", static_cast<unsigned long long>(start),
                       static_cast<unsigned long long>(IspTimeCodeGet()));
        KFX_WARN("%s : Timeout waiting for VGL response", Name());
        CLogger::Print("I2CRead used: %f ms\n", static_cast<double>(used) / 1000);
        return status;
    }
    if (status != 0)
        return status;
    CScopedLock guard(m_i2cReadLock.Id());
    // Bounded by both the request and the reply: with count 4 and 2 bytes received, 2 are copied
    // and the rest of the caller's buffer keeps its contents.
    std::memcpy(data, m_i2cData, std::min<size_t>(count, m_i2cLength));
    return 0;
}

// Gives the monitor link once the control endpoint has a writer, and null before that or after a
// reset, so callers have to test it each time instead of keeping it.
ProjectorMonitorLink* CMotionCaptureVGL::ProjectorMonitor() {
    return m_ringsConfigured && m_endpoints[CISP_CMD_VGLISP_ENDPOINT_TYPE_CONTROL].writer ? this
                                                                                          : nullptr;
}

int CMotionCaptureVGL::MonitorRead(uint8_t device, uint8_t reg, uint8_t* buffer, size_t length) {
    // Checked before the length is narrowed to a byte, where 256 would turn into 0.
    if (length == 0 || length > kVglI2CMaxData)
        return -1;
    return SendI2CReadMsgToVGL(kMonitorBus, kMonitorBus, device, reg, static_cast<uint8_t>(length),
                               buffer);
}

int CMotionCaptureVGL::MonitorWrite(uint8_t device, uint8_t reg, uint8_t value) {
    return SendI2CWriteMsgToVGL(kMonitorBus, kMonitorBus, device, reg, 1, &value);
}

// Counterpart of the read, but the data travels in the request and the reply brings just a status.
// A count beyond the message's data room is refused before the copy.
int CMotionCaptureVGL::SendI2CWriteMsgToVGL(uint32_t bus, uint8_t flags, uint8_t device,
                                            uint16_t reg, uint8_t count, const uint8_t* data) {
    if (!m_endpoints[CISP_CMD_VGLISP_ENDPOINT_TYPE_CONTROL].writer) {
        KFX_ERROR("%s : pVglRingBufferWriterLoop[CISP_CMD_VGLISP_ENDPOINT_TYPE_CONTROL] is NULL",
                  Name());
        return -1;
    }
    if (count > kVglI2CMaxData)
        return -1;
    sVglI2CMsg m{};
    m.header = VglHeader(kVglRequest, kVglI2CWrite, 0, sizeof m - sizeof m.header, true);
    m.bus = bus & kI2CBusMask;
    m.flags = flags;
    m.device = device;
    m.reg = reg;
    m.count = count;
    std::memcpy(m.data, data, count);
    const int status =
        Request(CISP_CMD_VGLISP_ENDPOINT_TYPE_CONTROL, m_controlWriterLock, m_i2cWriteLock,
                m_i2cWrite, m_i2cSequence, &m, sizeof m, kI2CWriteTicks);
    if (status == -1) {
        TimeoutDump(CISP_CMD_VGLISP_ENDPOINT_TYPE_CONTROL, false, false);
        KFX_WARN("%s : Timeout waiting for VGL response", Name());
    }
    return status;
}

// Sends a subscribe or unsubscribe command and waits for its status. The command is added to a
// base code, and the reply carries the same command on the reply base, which is how
// ProcessKestrelData recognises it. A subscription that already existed can come back as
// kVglStatusNoChange, so a non-zero result is not always a failure.
int CMotionCaptureVGL::SendKestrelCmdToVGL(eKestrelCmd command) {
    if (!m_ringsConfigured)
        return -1;
    if (!m_endpoints[ENDPOINT_KESTREL].writer) {
        if (DbgLevelGet() >= 40)
            CLogger::Print("VGL KESTREL pVglRingBufferWriterLoop[ENDPOINT_KESTREL] NULL\n");
        return -1;
    }
    sVglKestrelCommandMsg m{};
    m.header =
        VglHeader(kVglRequest, static_cast<uint16_t>(kVglKestrelCommand + command), 0, 4, true);
    const int status = Request(ENDPOINT_KESTREL, m_kestrelWriterLock, m_kestrelCmdLock, m_kestrel,
                               m_kestrelCmdSequence, &m, sizeof m, kKestrelTicks);
    if (status == -1 && DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Print("VGL Response time out after %d ms\n", kKestrelTicks);
    return status;
}

// Notifies the coprocessor of a projector state. No reply is expected, so 0 means that the message
// was written to the ring, not that it was acted on.
int CMotionCaptureVGL::SendKestrelMsgToVGL(const sCMotionCaptureVGLKestrelMsg& message) {
    if (!m_endpoints[ENDPOINT_KESTREL].writer) {
        KFX_ERROR("VGL Kestrel EndPoint Null. Query validEndpoint(.) before sending message");
        return -1;
    }
    sVglProjectorStateMsg m{};
    {
        // Held just while the number is drawn. The write takes its own lock afterwards, so two
        // senders at once may reach the ring in either order.
        CScopedLock guard(m_kestrelMsgLock.Id());
        m.header =
            VglHeader(kVglNotification, kVglProjectorState, m_kestrelMsgSequence++, 16, false);
    }
    m.systemTime = SystemTimeUs();
    m.two = kKestrelProjectorKind;
    m.state = message.state;
    m.value = message.value;
    return Write(ENDPOINT_KESTREL, m_kestrelWriterLock, &m, sizeof m);
}

// True when the latest stored detection message (type 1) reports mode 3. Without a motion service
// or a stored state the answer is false, the same as for nobody present.
bool CMotionCaptureVGL::PresenceDetected() {
    constexpr uint32_t kDetectionModeType = 1;
    constexpr uint8_t kPresent = 3;
    sTambourState state{};
    return CMotionService::instance &&
           CMotionService::instance->GetLatestTambourState(&state, kDetectionModeType) == 0 &&
           state.detectionMode == kPresent;
}

// Returns the time and first flag byte of the latest report (type 0). On -1 neither output has
// been written.
int CMotionCaptureVGL::TambourStateGet(uint64_t* timestamp, uint8_t* state) {
    constexpr uint32_t kProjectorMessageType = 0;
    sTambourState latest{};
    if (!CMotionService::instance ||
        CMotionService::instance->GetLatestTambourState(&latest, kProjectorMessageType) != 0)
        return -1;
    *timestamp = latest.timestamp;
    *state = latest.flags[0];
    return 0;
}

int CMotionCaptureVGL::SendKestrelSignalToTambour(uint8_t low, uint8_t high, uint32_t value) {
    // The two bytes form one state word: low 0x34 and high 0x12 give 0x1234.
    return SendKestrelMsgToVGL({static_cast<uint16_t>(high << 8 | low), value});
}

// ---- Control and projector endpoints --------------------------------------------------------

void CMotionCaptureVGL::ProcessControlData() {
    // Drains the control ring and matches replies to waiting bus transfers. A message too short
    // for its status is counted and left unanswered, so its request ends by time-out.
    sEndpoint& e = m_endpoints[CISP_CMD_VGLISP_ENDPOINT_TYPE_CONTROL];
    size_t length = 0;
    uint32_t version = 0;
    while (ReadNext(e, &length, &version)) {
        const std::span<uint8_t> message(m_receive, length);
        sVglAdapterHeader h;
        const std::span<const uint8_t> payload = VglAdapterPayload(message, &h);
        // The header is filled from the message, so neither it nor the payload is used until the
        // length is known to cover it.
        if (message.size() < sizeof h) {
            PacketError();
            m_stats.droppedShort++;
            continue;
        }
        uint32_t status = 0;
        const bool hasStatus = ReadAs(payload, &status);
        switch (h.code) {
        case kVglPing:
            Ping(message, CISP_CMD_VGLISP_ENDPOINT_TYPE_CONTROL);
            break;
        case kVglI2CWriteReply:
            if (!hasStatus) {
                m_stats.droppedShort++;
                break;
            }
            {
                CScopedLock guard(m_i2cWriteLock.Id());
                Answer(m_i2cWrite, h.sequence, static_cast<int32_t>(status));
            }
            break;
        case kVglI2CReadReply:
            if (!hasStatus) {
                m_stats.droppedShort++;
                break;
            }
            {
                CScopedLock guard(m_i2cReadLock.Id());
                // Tested before the copy: a late reply must not overwrite the bytes that belong to
                // a newer read. The break leaves the switch, and the scoped lock is released on
                // the way.
                if (!m_i2cRead.waiting || h.sequence != m_i2cRead.sequence)
                    break;
                if (status == 0) {
                    // What the message holds after the status, at most the reply's room.
                    const std::span<const uint8_t> bytes = payload.subspan(sizeof status);
                    m_i2cLength = std::min(bytes.size(), kI2CReplyBytes);
                    // The bytes and their length are stored before Answer wakes the reader. On a
                    // failed status they stay untouched, and the reader returns without looking at
                    // them.
                    std::memcpy(m_i2cData, bytes.data(), m_i2cLength);
                }
                Answer(m_i2cRead, h.sequence, static_cast<int32_t>(status));
            }
            break;
        default:
            KFX_ERROR("Got an unknown Control packet here type: %d", static_cast<int>(h.code));
            break;
        }
    }
}

void CMotionCaptureVGL::ProcessKestrelData() {
    // Drains the projector ring: replies to commands update the subscription flags and wake the
    // requester, while tambour states go to the motion service.
    sEndpoint& e = m_endpoints[ENDPOINT_KESTREL];
    size_t length = 0;
    uint32_t version = 0;
    while (ReadNext(e, &length, &version)) {
        const std::span<uint8_t> message(m_receive, length);
        sVglAdapterHeader h;
        const std::span<const uint8_t> payload = VglAdapterPayload(message, &h);
        if (message.size() < sizeof h) {
            PacketError();
            m_stats.droppedShort++;
            continue;
        }
        // The cast makes the count wrap at 16 bits, so 0 follows 65535. A gap only causes a
        // warning, and the message is still handled.
        if (m_kestrelSequenceValid &&
            h.sequence != static_cast<uint16_t>(m_kestrelLastSequence + 1))
            KFX_WARN("VGL Kestrel: discontinuous packet from VGL");
        else
            m_kestrelSequenceValid = true;
        m_kestrelLastSequence = h.sequence;
        // After a code with this bit the next message is not compared with this one, whatever its
        // number.
        if (h.code & 0x80)
            m_kestrelSequenceValid = false;
        uint32_t status = 0;
        const bool hasStatus = ReadAs(payload, &status);
        switch (h.code) {
        case kVglKestrelReply + kKestrelSubscribeReport:
        case kVglKestrelReply + kKestrelUnsubscribeReport:
        case kVglKestrelReply + kKestrelSubscribeDetection:
        case kVglKestrelReply + kKestrelUnsubscribeDetection: {
            if (!hasStatus) {
                m_stats.droppedShort++;
                break;
            }
            const uint32_t command = h.code - kVglKestrelReply;
            sTambourState state{};
            const bool subscribe =
                command == kKestrelSubscribeReport || command == kKestrelSubscribeDetection;
            // A successful detection subscription must bring the current state along. It is read
            // before the lock is taken, and without it the command gets no answer and times out.
            if (command == kKestrelSubscribeDetection && status == 0 &&
                !ReadAs(payload.subspan(sizeof status), &state)) {
                m_stats.droppedShort++;
                break;
            }
            CScopedLock guard(m_kestrelCmdLock.Id());
            if (!m_kestrel.waiting || h.sequence != m_kestrel.sequence)
                break;
            // Flags change on status 0 only. For a subscription, kVglStatusNoChange neither
            // changes them nor is logged as a failure, yet the requester still receives it as the
            // status.
            if (!(subscribe && status == kVglStatusNoChange) && status == 0) {
                if (command == kKestrelSubscribeReport)
                    m_reportSubscribed = true;
                else if (command == kKestrelUnsubscribeReport)
                    m_reportSubscribed = false;
                else if (command == kKestrelUnsubscribeDetection)
                    m_detectionSubscribed = false;
                else {
                    // PresenceDetected looks the state up as type 1, so one stored under another
                    // type would not be found there.
                    if (state.messageType != 1) {
                        KFX_ERROR("VGL: expect message type to be DETECTION_MODE (1)");
                        state.messageType = 1;
                    }
                    if (CMotionService::instance)
                        CMotionService::instance->AddTambourState(&state);
                    m_detectionSubscribed = true;
                }
            } else if (status != 0 && !(subscribe && status == kVglStatusNoChange) &&
                       DbgLevelGet() >= 40) {
                KestrelFailure(command, status);
            }
            Answer(m_kestrel, h.sequence, static_cast<int32_t>(status));
            break;
        }
        case kVglTambourState: {
            sTambourState state;
            if (!ReadAs(payload, &state)) {
                m_stats.droppedShort++;
                break;
            }
            // Types 0 and 1 are the two that are looked up here; anything above is stored as a
            // plain report, type 0.
            if (state.messageType > 1) {
                KFX_ERROR("Unrecognized Tambour message type");
                state.messageType = 0;
            }
            if (!CMotionService::instance) {
                KFX_ERROR("VGL ISP motion service not available");
                break;
            }
            CMotionService::instance->DbgLevelSet(DbgLevelGet());
            CMotionService::instance->AddTambourState(&state);
            sTambourState latest{};
            // Read back from the service under the type just stored, so the log line reflects what
            // later queries will see.
            if (CMotionService::instance->GetLatestTambourState(&latest, state.messageType) == 0 &&
                (latest.flags[0] & 0x10))
                CLogger::Print("%s: pocket state detected %d\n", Name(),
                               static_cast<int>(SystemTimeUs()));
            break;
        }
        case kVglPing:
            Ping(message, ENDPOINT_KESTREL);
            break;
        default:
            if (DbgLevelGet() >= 40)
                CLogger::Print("VGL Rec an unknown Kestrel packet here type: %d\n",
                               static_cast<int>(h.code));
            break;
        }
    }
}

void CMotionCaptureVGL::KestrelFailure(uint32_t command, uint32_t status) const {
    // Terminal escape codes: red for the word, then the default colour again.
    constexpr const char* kFail = "\e[31mFail\e[39m";
    const unsigned v = status;
    switch (command) {
    case kKestrelSubscribeReport:
        CLogger::Print("VGL Sub. to Proximity %s %x\n", kFail, v);
        break;
    case kKestrelUnsubscribeReport:
        CLogger::Print("VGL Unsub. Proximity Fail %x\n", v);
        break;
    case kKestrelSubscribeDetection:
        CLogger::Print("VGL Sub. Detection Mode %s %x\n", kFail, v);
        break;
    default:
        CLogger::Print("VGL Unsub. Detection Mode Fail %x\n", v);
        break;
    }
}

// ---- The motion input: samples from a reprocessed capture ------------------------------------

void CMotionCaptureVGL::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t,
                                        void*) {
    // Decoded records go out as live ones do; raw ones are written to the motion ring for the
    // coprocessor. Null entries are skipped, and buffers too small for a record are released
    // unused.
    for (size_t i = 0; i < count; i++) {
        CBuffer* b = buffers[i];
        if (!b)
            continue;
        if (b->PlaneCount() > 0 && b->Payload(0) >= sizeof(sMotionDataMeta)) {
            sMotionDataMeta record;
            std::memcpy(&record, b->PlaneAddress(0), sizeof record);
            if (record.kind == sMotionDataMeta::kKindDecoded) {
                // Strictly later than the last one, so a record delivered twice or out of order is
                // dropped: after 500, another 500 or a 400 is ignored and 501 passes.
                if (record.timestamp > m_lastTsOfInputMotion) {
                    procOutput(record);
                    m_lastTsOfInputMotion = record.timestamp;
                }
            } else if (m_endpoints[CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA].writer) {
                // Only the raw sample inside the record is sent, without the fields that the
                // camera put around it.
                Write(CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA, m_motionWriterLock,
                      reinterpret_cast<const uint8_t*>(&record) + sMotionDataMeta::kRawOffset,
                      sMotionDataMeta::kRawBytes);
            }
        }
        b->Release();
    }
}
