/*
 * Runs I2C transfers through a controller with a command FIFO, a receive FIFO and one interrupt
 * line. Callers stage requests from a fixed pool; a trigger moves the staged batch to the queue of
 * requests in flight and writes its words to the controller. The interrupt handler counts transfer
 * ends and records error clears, and a task matches both, in order, with the requests in flight.
 * Synchronous calls hold the API lock until the task signals their completion or the wait times
 * out. Where both locks are needed, the API lock is taken before the queue lock.
 */
#include "camera/drivers/I2C/CSMBusController.h"

#include <cmath>
#include <cstring>

#include "camera/common/util/CMemoryDump.h"
#include "camera/common/util/isp_clock.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

namespace {

// The controller's registers.
constexpr Register32 kCommandFifo{0x00};
constexpr Register32 kReceiveFifo{0x04};
constexpr Register32 kFifoLevel{0x08};
constexpr Register32 kTransferStatus{0x0C};
constexpr Register32 kLineSample{0x10};
constexpr Register32 kStatus{0x14};
constexpr Register32 kInterruptMask{0x18};
constexpr Register32 kControl{0x1C};
constexpr Register32 kFilterTiming{0x2C};
constexpr Register32 kTiming{0x30};
constexpr Register32 kHoldTiming{0x34};
constexpr Register32 kExtendedTiming{0x38};
constexpr Register32 kTimeoutTiming{0x3C};

constexpr Field kReceivedByte{0, 8};
// The flag sits in the same word as the byte, so one read of the receive FIFO both takes a byte
// and tells whether there was one. Reading the register just to look would consume data.
constexpr uint32_t kReceiveEmpty = 0x100;
constexpr Field kWordsToSend{0, 8};  // Words still to go out, the one on the wire included.
constexpr Field kWordsQueued{8, 8};  // Words waiting in the command FIFO.
constexpr Field kControllerState{28, 4};
constexpr Field kDivider{0, 8};
constexpr uint32_t kSampleLines = 0x80000000;

constexpr uint32_t kRun = 0x800;
constexpr uint32_t kRunAndClear = 0xF00;  // Also empties both FIFOs and ends a jam.

constexpr uint32_t kDataHigh = 0x8;
constexpr uint32_t kClockHigh = 0x10;
constexpr uint32_t kBothLinesHigh = kDataHigh | kClockHigh;
constexpr uint32_t kMTF = 0x20000;
constexpr uint32_t kMRNE = 0x80000;
constexpr uint32_t kNACK = 0x200000;
constexpr uint32_t kMTO = 0x800000;
constexpr uint32_t kBusJam = 0x1000000;
constexpr uint32_t kTransferEnd = 0x8000000;
constexpr uint32_t kErrorEvents = kNACK | kMTO | kMTF;
// Leaves out the two line-level bits, 0x8 and 0x10, which are set on an idle bus, and the
// transfer-end bit 0x8000000, so that Reset does not take them for errors.
constexpr uint32_t kControllerErrors = 0x17FEFEE7;
constexpr uint32_t kUnrecoverable = 0x1FFEFEE7;
constexpr uint32_t kEnabledInterrupts = kTransferEnd | kErrorEvents;

// Command words.
constexpr uint32_t kStart = 0x100;
constexpr uint32_t kStop = 0x200;
// Includes the stop bit 0x200. The low byte of the word carries the number of bytes to read, so a
// read of 4 bytes goes out as 0x604.
constexpr uint32_t kReadWithStop = 0x600;
constexpr uint32_t kReadBit = 0x1;
// The general call's software reset: address 0, command 6, stop.
constexpr uint32_t kGeneralCallReset = 0x06 | kStop;

constexpr uint32_t kPlatformV93 = 174;
constexpr uint32_t kPatchedPlatformClockHz = 205'200'000;
constexpr uint32_t kMaxSpeedHz = 1'000'000;
constexpr int kLineSettleTicks = 10;
constexpr int kLateDataChecks = 11;
constexpr int kWriteAttempts = 5;
// The debug code that raises the debug level to 30 through SpecialFn.
constexpr uint64_t kDebugCode = 0xD1C2;
constexpr int kDumpDebugLevel = 30;

uint32_t ReferenceClock() {
    auto* board = CSMBusBoardInfo::Provider();
    const uint32_t hz = board ? board->SmbReferenceClockGet() : 0;
    return hz ? hz : CSMBusBoardInfo::kDefaultReferenceHz;
}

// The kernel wait for a caller's time-out: the default one stands for 100 ticks.
int TimeoutTicks(uint32_t timeout, bool zeroWaits) {
    // Even a caller that asks to wait forever gets a bounded wait, so a lost interrupt ends in a
    // time-out instead of holding the API lock for good.
    if (timeout == CIOController::kWaitForever)
        return CSMBusController::kDefaultTimeoutTicks;
    // Zero means one tick for reads and no wait for writes. Larger values are capped at INT32_MAX,
    // because the cast to int would otherwise turn them negative.
    if (timeout == 0)
        return zeroWaits ? 1 : kfx::os::kNoWait;
    return static_cast<int>(std::min<uint32_t>(timeout, INT32_MAX));
}

}  // namespace

// ---- Arithmetic ---------------------------------------------------------------------------------

uint32_t CSMBusController::ClockDivider(uint32_t referenceHz, uint32_t speedHz, uint32_t timing) {
    // A bus clock is made of phases: the three top nibbles of the timing word plus 3. Timing
    // 0x54400000 gives 5 + 4 + 4 + 3 = 16 phases, and 24 MHz at 400 kHz then gives (60 - 6) / 16 =
    // 3.375, rounded up to 4, since rounding down would run the bus faster than asked.
    const uint32_t phases = (timing >> 20 & 0xF) + (timing >> 24 & 0xF) + (timing >> 28 & 0xF) + 3;
    if (speedHz == 0)
        return 255;
    const float divider =
        std::ceil((static_cast<float>(referenceHz) / static_cast<float>(speedHz) - 6.0f) /
                  static_cast<float>(phases));
    // With six or fewer reference clocks per bit nothing is left to divide, and the result is 0.
    // The cap of 255 keeps the value inside the 8-bit divider field; a larger one would spill into
    // the control bits that WriteControl adds.
    if (!(divider > 0.0f))
        return 0;
    return divider >= 255.0f ? 255 : static_cast<uint32_t>(divider);
}

uint32_t CSMBusController::BatchTimeUs(uint32_t entries, uint32_t speedHz) {
    // A word counts as eight bits, and half of the sum is added as a margin: five words at 400 kHz
    // are 40,000,000 / 400,000 = 100 us, plus 50. The product fits 32 bits up to 536 words;
    // TriggerLocked has checked the count against the FIFO depth before it asks.
    const uint32_t wire = platform::DivideOrZero<uint32_t>(entries * 8'000'000u, speedHz);
    return wire + wire / 2;
}

// Has to agree with the words that TriggerLocked pushes, because the FIFO room check and the time
// estimate are built on it. With a two-byte sub-address, a one-byte write takes 4 words and a read
// takes 5, however many bytes it asks for.
size_t CSMBusController::sSMBRequest::Entries() const {
    // A read: address, sub-address, address again, the read word. A write: address, sub-address,
    // data.
    return IsRead() ? subLength + 3 : subLength + dataLength + 1;
}

// The first byte is the most significant: {0x64, 0x00} becomes 0x6400. An empty sub-address gives
// 0, and of more than four bytes the last four remain.
uint32_t CSMBusController::sSMBRequest::SubAddressNumber() const {
    uint32_t number = 0;
    for (size_t i = 0; i < subLength; i++)
        number = number << 8 | sub[i];
    return number;
}

// There is no test for a full ring. None is needed as long as requests come from the pool, which
// has kPoolSize records, and a record sits in one queue at a time.
void CSMBusController::RequestQueue::Push(sSMBRequest* request) {
    m_slots[(m_head + m_count) % kPoolSize] = request;
    m_count++;
    // A running total that Pop does not lower. The interrupt handler notes it when an error clears
    // the FIFO, and ClearedRequestsFail compares it with the pops to find the requests that were
    // lost.
    m_pushes++;
}

CSMBusController::sSMBRequest* CSMBusController::RequestQueue::Pop() {
    if (m_count == 0)
        return nullptr;
    sSMBRequest* request = m_slots[m_head];
    m_head = (m_head + 1) % kPoolSize;
    m_count--;
    m_pops++;
    return request;
}

// ---- Life ---------------------------------------------------------------------------------------

CSMBusController::CSMBusController(const char* name, CObject* parent)
    : CPeripheralBus(name, parent, DeviceId{kNoId}) {}

CSMBusController::CSMBusController(const char* name, CObject* parent, RegisterBlock registers,
                                   uint32_t interruptLine, int taskPriority)
    : CPeripheralBus(name, parent, registers), m_line(interruptLine) {
    // Without registers the object stays inert: no locks, pool, semaphores or task are created.
    // That is why Standby looks at m_apiLock before it locks.
    if (!registers.valid())
        return;
    m_apiLock = new CMutex();
    m_queueLock = new CMutex();
    m_completionSem = new CSemaphore();
    m_pool = new sSMBRequest[kPoolSize]();
    for (size_t i = 0; i < kPoolSize; i++)
        RequestGive(&m_pool[i]);

    // One signal of the framework's budget for each semaphore that the handler signals.
    if (CSignalPool::instance) {
        m_signalsReserved = CSignalPool::instance->Acquire();
        CSignalPool::instance->Acquire();
        CSignalPool::instance->Acquire();
    }
    if (CSemaphorePool::instance) {
        m_xferEndSem = CSemaphorePool::instance->ObjectAcquire();
        m_errorSem = CSemaphorePool::instance->ObjectAcquire();
        m_jamSem = CSemaphorePool::instance->ObjectAcquire();
        // A semaphore from the pool may still carry a signal of its last user, which the task
        // would take for an event.
        for (SemaphoreId s : {m_xferEndSem, m_errorSem, m_jamSem})
            kfx::os::SemaphoreReset(s);
    }

    m_speedHz = kDefaultSpeedHz;
    // Until the board's timing is loaded, the divider of 400 kHz with 16 phases, if it is small.
    const float guess =
        std::ceil((static_cast<float>(ReferenceClock()) / kDefaultSpeedHz - 6.0f) / 16.0f);
    // For a 24 MHz reference the guess is 3.375 rounded up to 4, which is over the limit, so 3 is
    // used.
    m_divider = guess <= 3.0f && guess > 0.0f ? static_cast<uint32_t>(guess) : 3;

    // The task comes last, since its first act is Reset, which needs the locks, the queues and the
    // divider set up above.
    if (CTaskPool::instance)
        m_task = CTaskPool::instance->Spawn(Name(), taskPriority, kTaskStackBytes, &SmbTask, this,
                                            false);
}

CSMBusController::~CSMBusController() {
    if (m_task) {
        // The order matters: first the handler is silenced, then the task that it wakes is ended,
        // and after that the pool, locks and semaphores that both of them use are released.
        if (CISRManager::instance) {
            CISRManager::instance->Mask(static_cast<int>(m_line));
            if (m_isrHandle)
                CISRManager::instance->Unregister(m_isrHandle);
        }
        if (CTaskPool::instance)
            CTaskPool::instance->Terminate(m_task);
        m_task = 0;
    }
    if (m_completionSem) {
        m_completionSem->Reset();
        delete m_completionSem;
    }
    delete[] m_pool;
    delete m_queueLock;
    delete m_apiLock;
    if (CSemaphorePool::instance) {
        for (SemaphoreId s : {m_xferEndSem, m_errorSem, m_jamSem})
            if (s)
                CSemaphorePool::instance->Return(s);
    }
    if (m_signalsReserved && CSignalPool::instance)
        for (int i = 0; i < 3; i++)
            CSignalPool::instance->Return();
}

void CSMBusController::Info() const {
    CDeviceDriver::Info();
    InfoOut()("  line = %d\n", static_cast<int>(m_line));
    InfoOut()("  errDetected = %d\n", m_errDetected);
}

uint64_t CSMBusController::SpecialFn(uint64_t type, uint64_t addrs, uint64_t, uint64_t code) {
    // A nonzero type just prints the present dump list. Type 0 replaces the list, and an empty one
    // clears it.
    if (type != 0) {
        CLogger::Print("  i2cDumpAddrs = %llx, %d\n",
                       static_cast<unsigned long long>(m_dumpAddresses), DbgLevelGet());
        return 0;
    }
    if (addrs == 0) {
        m_dumpAddresses = 0;
        return 0;
    }
    // Moves the list up until its first nonzero byte is on top: 0x3420 becomes 0x3420000000000000.
    // The loop ends because zero was turned away above.
    while ((addrs >> 56) == 0)
        addrs <<= 8;
    m_dumpAddresses = addrs;
    if (code == kDebugCode)
        DbgLevelSet(kDumpDebugLevel);
    CLogger::Print("  i2cDumpAddrs = %llx, %d\n", static_cast<unsigned long long>(m_dumpAddresses),
                   DbgLevelGet());
    return 0;
}

int CSMBusController::Standby(bool enter) {
    if (m_apiLock) {
        CScopedLock lock(*m_apiLock);
        m_driverState = enter ? kDriverStandby : kDriverActive;
    } else {
        m_driverState = enter ? kDriverStandby : kDriverActive;
    }
    return SMB_OK;
}

uint32_t CSMBusController::SubAddrGet(const uint8_t* address, size_t length) const {
    // 0xFFFFFFFF reports a null address or one that is too long. A valid pointer with length 0
    // gives 0.
    if (!address || length > kMaxSubAddressLength) {
        CLogger::Print("%s: can't assemble subAddr, pSubAddr %s , addr len: 0x%lx\n", Name(),
                       address ? "Valid" : "Invalid", static_cast<unsigned long>(length));
        return 0xFFFFFFFF;
    }
    uint32_t number = 0;
    for (size_t i = 0; i < length; i++)
        number = number << 8 | address[i];
    return number;
}

double CSMBusController::Seconds() const {
    const uint32_t frequency = IspTimestampFrequency();
    return frequency ? static_cast<double>(IspTimeCodeGet()) / frequency : 0.0;
}

// ---- Timing -------------------------------------------------------------------------------------

void CSMBusController::WriteControl(uint32_t bits) const {
    // The register is written whole, so the divider goes along with each change of the control
    // bits; leaving it out would set the bus clock's divider to 0.
    m_registers.Write(kControl, m_divider | bits);
}

void CSMBusController::SetSMBRegisters(size_t busIndex, bool) {
    if (!HasHardware())
        return;
    auto* board = CSMBusBoardInfo::Provider();
    sSMBSetupRegs setup = m_setup;
    // A board that declines may have filled part of the structure, so the copy is put back to the
    // setup in use before it is stored.
    if (board && !board->SMBSetupGet(busIndex, &setup))
        setup = m_setup;
    m_setup = setup;
    m_speedHz = setup.speedHz;
    if (setup.speedHz > kMaxSpeedHz)
        KFX_ERROR("I2C speed (%d) may not be supported\n", static_cast<int>(setup.speedHz));
    // Follows the new timing word, because the number of phases comes from it. The speed warning
    // above does not stop the setup; the value is applied as given.
    m_divider = ClockDivider(ReferenceClock(), setup.speedHz, setup.timing);
    m_registers.Write(kTiming, setup.timing);
    m_registers.Write(kFilterTiming, setup.filterTiming);
    if (board && board->PlatformIdGet() == kPlatformV93)
        m_registers.Write(kExtendedTiming, setup.extendedTiming);
    // Replaces the divider field and sets the run bit, and keeps the other control bits as they
    // are.
    m_registers.Write(kControl, kDivider.Replace(m_registers.Read(kControl), m_divider) | kRun);
}

int CSMBusController::SetOutputClockFrequency(uint32_t hz) {
    if (!HasHardware())
        return SMB_OK;
    m_setup.speedHz = hz;
    // The divider depends on the phases in the timing word as well as on the speed, so it is
    // worked out afresh from the stored timing. The timing registers themselves are not touched.
    m_divider = ClockDivider(ReferenceClock(), hz, m_setup.timing);
    CLogger::Print("%s %s: speed: %u div %d\n", Name(), "SetOutputClockFrequency", hz,
                   static_cast<int>(m_divider));
    m_registers.Write(kControl, kDivider.Replace(m_registers.Read(kControl), m_divider) | kRun);
    return SMB_OK;
}

void CSMBusController::RegisterVBlankMargin(VBlankMarginFn fn, void* user) {
    // Triggers read the function and its user pointer under this same lock, so they cannot see the
    // new one of the pair with the old other one.
    CScopedLock lock(*m_apiLock);
    m_vblankMargin = fn;
    m_vblankUser = user;
}

// ---- The pool and staging -----------------------------------------------------------------------

CSMBusController::sSMBRequest* CSMBusController::RequestTake() {
    // Takes the head of a linked free list, or returns null when the pool is used up. The list has
    // no lock of its own: once the task runs, callers hold m_queueLock here and in RequestGive.
    sSMBRequest* request = m_free;
    if (request)
        m_free = request->nextFree;
    return request;
}

void CSMBusController::RequestGive(sSMBRequest* request) {
    request->nextFree = m_free;
    m_free = request;
}

// Neither returns the record to the pool nor reports to a synchronous waiter; the callers do both,
// in that they may fail several requests and need to signal m_completionSem once.
void CSMBusController::RequestFail(sSMBRequest* request) {
    // Whoever waits for the request learns that it ended; the error count says how.
    ErrorCountAdjust(1);
    if (request->semaphore)
        kfx::os::SemaphoreSignal(request->semaphore);
}

// Ends the queued requests as failed, oldest first, and returns how many there were. The caller
// holds m_queueLock. A null label drops them without a log line for each.
size_t CSMBusController::QueueFlush(RequestQueue& queue, const char* label) {
    size_t count = 0;
    bool synchronous = false;
    while (sSMBRequest* request = queue.Pop()) {
        if (label)
            CLogger::Print("%s %s #%d %x - %x\n", Name(), label, request->tag,
                           static_cast<unsigned>(request->kind), request->address);
        synchronous |= request->synchronous;
        RequestFail(request);
        RequestGive(request);
        count++;
    }
    // One signal is enough: a synchronous caller holds the API lock while it waits, so there is at
    // most one such waiter. The result is stored before the signal, because the waiter reads it as
    // soon as it wakes.
    if (synchronous) {
        m_completion = kFailed;
        m_completionSem->Signal();
    }
    return count;
}

// Checks a request, copies it into a pool record and stages it. Nothing reaches the bus until a
// trigger. Address and write data are copied, so the caller may reuse them on return, whereas a
// read buffer is kept by pointer and must outlive the request.
int CSMBusController::EnqueueOps(const sStage& stage) {
    if (!HasHardware())
        return SMB_FAILED;
    if ((!stage.quick && stage.subLength && !stage.sub) || stage.subLength > m_maxSubAddressLength)
        return SMB_FAILED;
    if (stage.kind == eKind::kWrite &&
        (stage.dataLength > kMaxWriteLength || (!stage.quick && !stage.writeData)))
        return SMB_FAILED;
    // Quick data travels in a 32-bit integer, so it holds four bytes at most.
    if (stage.quick && stage.dataLength > 4)
        return SMB_FAILED;

    sSMBRequest* request = nullptr;
    {
        CScopedLock lock(*m_queueLock);
        request = RequestTake();
        // A pool without a free record suggests that requests in flight are not ending. They are
        // failed, which wakes their waiters, and one of their records is used for this request.
        if (!request) {
            KFX_ERROR("%s: FIFO almost full, flush the queue to recover", Name());
            KFX_ERROR("%s: requestQueue (%zu), triggerQueue (%zu)", Name(), m_requestQueue.Count(),
                      m_triggerQueue.Count());
            QueueFlush(m_requestQueue, nullptr);
            request = RequestTake();
        }
    }
    // Every record is staged and waits for a trigger: this request cannot join them.
    if (!request)
        return SMB_FAILED;

    request->timeCode = IspTimeCodeGet();
    request->tag = 0;
    request->kind = stage.kind;
    request->address = stage.address;
    request->subLength = stage.subLength;
    // Quick addresses go out with the high byte first: 0x3012 with length 2 is stored as 0x30,
    // 0x12. The data below is unpacked in the same way.
    for (size_t i = 0; i < stage.subLength; i++)
        request->sub[i] =
            stage.quick ? static_cast<uint8_t>(stage.quickSub >> (8 * (stage.subLength - 1 - i)))
                        : stage.sub[i];
    request->dataLength = stage.dataLength;
    request->readBuffer = stage.readBuffer;
    if (stage.kind == eKind::kWrite) {
        // At least one data byte goes out: a write of nothing sends the first.
        const size_t sent = std::max<size_t>(stage.dataLength, 1);
        for (size_t i = 0; i < sent && i < kMaxWriteLength; i++)
            request->data[i] =
                stage.quick
                    ? static_cast<uint8_t>(stage.quickData >>
                                           (8 * (std::max<size_t>(stage.dataLength, 1) - 1 - i)))
                    : stage.writeData[i];
        // TriggerLocked puts the stop bit on data[dataLength - 1], so the stored length has to be
        // at least 1 even when the caller passed 0. The caller's data pointer must therefore have
        // one readable byte in that case too.
        request->dataLength = sent;
    }
    // Records are reused, so a semaphore of the last user has to go. TriggerLocked sets one on the
    // last request of a batch.
    request->semaphore = 0;
    request->synchronous = stage.synchronous;
    request->quick = stage.quick;

    // The lock was released while the record was filled in, which is fine because the record is in
    // neither queue nor the free list and so belongs to this call alone.
    CScopedLock lock(*m_queueLock);
    m_triggerQueue.Push(request);
    return SMB_OK;
}

// Stages the write and returns; it goes out with the next trigger, which may be that of someone
// else's read or write.
int CSMBusController::EnqueueWrite(uint16_t device, const uint8_t* address, size_t addressLength,
                                   const uint8_t* data, size_t length, uint32_t) {
    return EnqueueOps({.kind = eKind::kWrite,
                       .address = device,
                       .sub = address,
                       .subLength = addressLength,
                       .quickSub = 0,
                       .writeData = data,
                       .quickData = 0,
                       .readBuffer = nullptr,
                       .dataLength = length,
                       .synchronous = false,
                       .quick = false});
}

int CSMBusController::EnqueueQuickWrite(uint16_t device, uint32_t address, size_t addressLength,
                                        uint32_t data, size_t length, uint32_t) {
    if (!HasHardware())
        return SMB_FAILED;
    // Synchronous calls keep this lock while they wait, so a quick write may block here until the
    // one in progress has ended.
    CScopedLock lock(*m_apiLock);
    return EnqueueOps({.kind = eKind::kWrite,
                       .address = device,
                       .sub = nullptr,
                       .subLength = addressLength,
                       .quickSub = address,
                       .writeData = nullptr,
                       .quickData = data,
                       .readBuffer = nullptr,
                       .dataLength = length,
                       .synchronous = false,
                       .quick = true});
}

// ---- Sending ------------------------------------------------------------------------------------

size_t CSMBusController::FifoEntries() const {
    // Counts the words still waiting. Wait uses the other count in this register, which includes
    // the word on the wire.
    return m_registers.Read(kFifoLevel, kWordsQueued);
}

void CSMBusController::Push(uint32_t word) const {
    m_registers.Write(kCommandFifo, word);
}

void CSMBusController::DrainStaleData() {
    // Bytes that arrived for a request that is gone (its interrupt was lost, or it timed out)
    // would be read as the next read's: nothing outstanding owns them, so they go.
    size_t drained = 0;
    // The bound keeps a controller that never reports an empty FIFO from holding the caller here.
    while (drained < m_drain.size()) {
        const uint32_t word = m_registers.Read(kReceiveFifo);
        if (word & kReceiveEmpty)
            break;
        m_drain[drained++] = static_cast<uint8_t>(kReceivedByte.Get(word));
    }
    if (drained)
        KFX_WARN("%s: %zu stale bytes drained from the read fifo", Name(), drained);
}

int CSMBusController::Trigger(bool checkTime, eDeviceI2CUpdateType type, SemaphoreId done) {
    if (!HasHardware())
        return SMB_FAILED;
    CScopedLock lock(*m_apiLock);
    return TriggerLocked(checkTime, type, done);
}

// Sends the staged requests as one batch or drops them together, so that a group of writes never
// goes out in part. The caller holds the API lock.
int CSMBusController::TriggerLocked(bool checkTime, eDeviceI2CUpdateType type, SemaphoreId done) {
    CScopedLock lock(*m_queueLock);
    // An empty batch succeeds, but nobody signals the semaphore then, so a caller should have
    // something staged before it waits.
    if (m_triggerQueue.Empty())
        return SMB_OK;

    size_t count = 0;
    {
        // Popping a copy adds up the words and leaves the staged requests in place for the loop
        // that sends them.
        RequestQueue copy = m_triggerQueue;
        while (const sSMBRequest* request = copy.Pop())
            count += request->Entries();
    }
    const size_t queued = FifoEntries();
    // The dropped requests go back to the pool without a signal, as no semaphore has been attached
    // yet. The return value is the caller's sole notice.
    if (count + queued > kCommandFifoDepth) {
        while (sSMBRequest* request = m_triggerQueue.Pop())
            RequestGive(request);
        KFX_ERROR("%s: (Trigger) FIFO full.", Name());
        return SMB_FIFO_FULL;
    }
    if (checkTime && m_vblankMargin) {
        const uint32_t tx = BatchTimeUs(static_cast<uint32_t>(count), m_speedHz);
        const uint32_t limit = m_vblankMargin(m_vblankUser, type);
        // The limit comes from the registered function and is in microseconds, as is the estimate.
        // Equal values still pass.
        if (tx > limit) {
            KFX_ERROR("%s: (Trigger) Not enough time:", Name());
            KFX_ERROR("\t\t timeLimit %u < txTimeUs %u\n", limit, tx);
            while (sSMBRequest* request = m_triggerQueue.Pop())
                RequestGive(request);
            return SMB_NO_TIME;
        }
    }

    // With requests in flight, bytes in the receive FIFO may be theirs, so the drain is left for
    // when there are none.
    if (m_requestQueue.Empty())
        DrainStaleData();

    // On an error the interrupt handler clears the command FIFO. The batch goes in with the
    // handler held off, so that a clear takes all of it or none: a clear between two of its words
    // would leave the rest of a transfer without its address. The handler also notes how many
    // requests had gone in, which needs each one's words and its place in the queue together.
    HandlerHold(true);
    while (sSMBRequest* request = m_triggerQueue.Pop()) {
        // Requests end in the order they were sent, so the last one's semaphore stands for the
        // whole batch.
        if (m_triggerQueue.Empty())
            request->semaphore = done;
        // Queued before its words are written, so that the record is in place when its transfer
        // ends.
        m_requestQueue.Push(request);
        m_completion = kPending;
        // The 7-bit address takes the upper bits and bit 0 is the direction. For device 0x34,
        // sub-address 01 02 and data 55, a write is 0x168, 0x001, 0x002, 0x255; a read of 2 bytes
        // is 0x168, 0x001, 0x002, 0x169, 0x602.
        const uint32_t address = static_cast<uint32_t>(request->address) << 1;
        Push(address | kStart);
        if (request->IsRead()) {
            for (size_t i = 0; i < request->subLength; i++)
                Push(request->sub[i]);
            Push(address | kStart | kReadBit);
            Push(kReadWithStop | (request->dataLength & 0xFF));
        } else {
            for (size_t i = 0; i < request->subLength; i++)
                Push(request->sub[i]);
            for (size_t i = 0; i + 1 < request->dataLength; i++)
                Push(request->data[i]);
            Push(request->data[request->dataLength - 1] | kStop);
        }
    }
    HandlerHold(false);
    return SMB_OK;
}

// Does nothing until the task has registered the handler. Holds do not nest, since the first
// release unmasks the line; the two users, TriggerLocked and ClearsSettle, run under m_queueLock
// and so cannot overlap.
void CSMBusController::HandlerHold(bool hold) const {
    CISRManager* const interrupts = m_isrHandle != 0 ? CISRManager::instance : nullptr;
    if (!interrupts)
        return;
    if (hold)
        interrupts->Mask(static_cast<int>(m_line));
    else
        interrupts->Unmask(static_cast<int>(m_line));
}

// ---- Synchronous operations ---------------------------------------------------------------------

int CSMBusController::WaitCompletion(uint32_t timeout, bool zeroWaits) {
    return m_completionSem->Wait(TimeoutTicks(timeout, zeroWaits));
}

int CSMBusController::ReadWithPriority(uint16_t device, const uint8_t* address,
                                       size_t addressLength, uint8_t* buffer, size_t length, int,
                                       uint32_t timeout) {
    if (length > kMaxReadLength || !HasHardware() || (!buffer && length))
        return SMB_FAILED;
    const uint64_t start = IspTimeCodeGet();
    // Trigger takes this lock again further down, so the code relies on a mutex that its holder
    // may enter twice.
    CScopedLock lock(*m_apiLock);

    // Drops a signal left by an earlier request, which would end this wait before the read is
    // done.
    m_completionSem->Reset();
    int result = EnqueueOps({.kind = eKind::kRead,
                             .address = device,
                             .sub = address,
                             .subLength = addressLength,
                             .quickSub = 0,
                             .writeData = nullptr,
                             .quickData = 0,
                             .readBuffer = buffer,
                             .dataLength = length,
                             .synchronous = true,
                             .quick = false});
    // Sends what others have staged as well, ahead of this read and in the same batch.
    if (result == SMB_OK)
        result = Trigger(false, I2C_UPDATE_IMMEDIATE, 0);
    if (result != SMB_OK)
        return result;

    if (WaitCompletion(timeout, true) != 0) {
        const uint32_t frequency = IspTimestampFrequency();
        const double elapsed =
            frequency ? static_cast<double>(IspTimeCodeGet() - start) / frequency : 0.0;
        KFX_ERROR("%s: TS: %f TSdelta: %f, I2C read (%#04x, %#02x%02x) timed out!", Name(),
                  Seconds(), elapsed, device, addressLength > 0 && address ? address[0] : 0xFF,
                  addressLength > 1 && address ? address[1] : 0xFF);
        // The task fills read buffers under this lock, so once the queue is flushed it can no
        // longer write into the caller's buffer, which may be gone after the return. Other
        // requests in flight fail along with this one.
        CScopedLock queueLock(*m_queueLock);
        QueueFlush(m_requestQueue, "D");
        // The flush signals the completion semaphore for this very request; nobody waits for it
        // any more, so the signal is removed.
        m_completionSem->Reset();
        return SMB_FAILED;
    }

    if (m_completion != kCompleted && (m_registers.Read(kStatus) & kMRNE)) {
        // Late bytes are still to be taken by the task.
        for (int check = 0; check < kLateDataChecks; check++) {
            kfx::os::TaskDelay(1);
            if (!(m_registers.Read(kStatus) & kMRNE))
                break;
            if (check + 1 == kLateDataChecks)
                CLogger::Print("SMB_REQUEST_DONE Fail \n");
        }
    }
    // Read again here, after the wait for late bytes, rather than taken from the first look.
    return m_completion == kCompleted ? SMB_OK : SMB_FAILED;
}

int CSMBusController::WriteWithPriority(uint16_t device, const uint8_t* address,
                                        size_t addressLength, const uint8_t* data, size_t length,
                                        int, uint32_t timeout) {
    if (!HasHardware())
        return SMB_FAILED;
    CScopedLock lock(*m_apiLock);
    int result = SMB_FAILED;
    // The lock is kept over all attempts, so no other synchronous transfer comes between them. A
    // write that timed out may still have reached the device, which then sees it more than once;
    // that matters for registers where a repeated write has an effect.
    for (int attempt = 1; attempt <= kWriteAttempts; attempt++) {
        m_completionSem->Reset();
        result = EnqueueOps({.kind = eKind::kWrite,
                             .address = device,
                             .sub = address,
                             .subLength = addressLength,
                             .quickSub = 0,
                             .writeData = data,
                             .quickData = 0,
                             .readBuffer = nullptr,
                             .dataLength = length,
                             .synchronous = true,
                             .quick = false});
        if (result == SMB_OK)
            result = Trigger(false, I2C_UPDATE_IMMEDIATE, 0);
        if (result == SMB_OK) {
            if (WaitCompletion(timeout, false) != 0) {
                {
                    CScopedLock queueLock(*m_queueLock);
                    // The timed-out request has to leave the queue before the next attempt, or the
                    // transfer end of the new one would be matched with the old record.
                    QueueFlush(m_requestQueue, nullptr);
                }
                m_completionSem->Reset();
                KFX_ERROR("%s: TS: %f I2C write operation timed out!", Name(), Seconds());
                result = SMB_FAILED;
            } else {
                // Waking up means just that the request ended; whether it succeeded is in
                // m_completion.
                result = m_completion == kCompleted ? SMB_OK : SMB_FAILED;
            }
        }
        if (result == SMB_OK)
            break;
        auto byte = [&](size_t i) -> unsigned {
            return address && i < addressLength ? address[i] : 0xFF;
        };
        KFX_ERROR("%s: TS: %f I2C write (%#04x, %#02x%02x%02x%02x) failed, retry %d.", Name(),
                  Seconds(), device, byte(0), byte(1), byte(2), byte(3), attempt);
    }
    return result;
}

int CSMBusController::Read(uint16_t device, const uint8_t* address, size_t addressLength,
                           uint8_t* buffer, size_t length, uint32_t timeout) {
    return ReadWithPriority(device, address, addressLength, buffer, length, 0, timeout);
}

int CSMBusController::Write(uint16_t device, const uint8_t* address, size_t addressLength,
                            const uint8_t* data, size_t length, uint32_t timeout) {
    return WriteWithPriority(device, address, addressLength, data, length, 0, timeout);
}

// High byte first for both parts: register 0x1264 with value 0x0102 and length 2 gives 12 64 and
// 01 02.
CSMBusController::sRegisterWrite CSMBusController::RegisterBytes(uint16_t reg, uint32_t value,
                                                                 size_t length) {
    sRegisterWrite bytes{{static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)}, {}};
    for (size_t i = 0; i < length; i++)
        bytes.value[i] = static_cast<uint8_t>(value >> (8 * (length - 1 - i)));
    return bytes;
}

// The type of the value picks the overload and with it the number of data bytes: 1 here, 2 and 4
// in the next two. A cast at the call therefore changes what goes over the bus.
int CSMBusController::Write(uint16_t device, uint16_t reg, uint8_t value, uint32_t priority) {
    const sRegisterWrite bytes = RegisterBytes(reg, value, 1);
    return WriteWithPriority(device, bytes.reg, 2, bytes.value, 1, static_cast<int>(priority),
                             kWaitForever);
}

int CSMBusController::Write(uint16_t device, uint16_t reg, uint16_t value, uint32_t priority) {
    const sRegisterWrite bytes = RegisterBytes(reg, value, 2);
    return WriteWithPriority(device, bytes.reg, 2, bytes.value, 2, static_cast<int>(priority),
                             kWaitForever);
}

int CSMBusController::Write(uint16_t device, uint16_t reg, uint32_t value, uint32_t priority) {
    const sRegisterWrite bytes = RegisterBytes(reg, value, 4);
    return WriteWithPriority(device, bytes.reg, 2, bytes.value, 4, static_cast<int>(priority),
                             kWaitForever);
}

// The buffer must stay valid until the semaphore is signalled. The signal comes for a failed read
// too, and the failure shows in the error count. If this call itself returns an error after
// staging, no signal follows.
int CSMBusController::ReadAsync(uint16_t device, const uint8_t* address, size_t addressLength,
                                uint8_t* buffer, size_t length, SemaphoreId done, uint32_t) {
    if (length > kMaxReadLength || !HasHardware() || (!buffer && length))
        return SMB_FAILED;
    CScopedLock lock(*m_apiLock);
    const int result = EnqueueOps({.kind = eKind::kRead,
                                   .address = device,
                                   .sub = address,
                                   .subLength = addressLength,
                                   .quickSub = 0,
                                   .writeData = nullptr,
                                   .quickData = 0,
                                   .readBuffer = buffer,
                                   .dataLength = length,
                                   .synchronous = false,
                                   .quick = false});
    if (result != SMB_OK)
        return result;
    return TriggerLocked(false, I2C_UPDATE_IMMEDIATE, done);
}

int CSMBusController::Wait(int polls, uint32_t) {
    if (!HasHardware() || polls <= 0)
        return SMB_FAILED;
    for (int poll = 0; poll < polls; poll++) {
        // Zero says that the words have left the controller, not that the task has completed the
        // requests. Polls are one tick apart, so the count is also the limit in ticks.
        if (m_registers.Read(kFifoLevel, kWordsToSend) == 0)
            return SMB_OK;
        kfx::os::TaskDelay(1);
    }
    return SMB_FAILED;
}

// ---- Interrupt and task -------------------------------------------------------------------------

int CSMBusController::SmbISR(void* argument) {
    auto* self = static_cast<CSMBusController*>(argument);
    const RegisterBlock& registers = self->m_registers;
    // Both registers are read before anything is cleared, since the clear below empties the FIFOs.
    // The task works from these copies later.
    const uint32_t status = registers.Read(kStatus);
    self->m_status = status;
    self->m_xferStatus = registers.Read(kTransferStatus);
    self->m_statusBeforeClear = (status & kErrorEvents) != 0;
    if (status & kErrorEvents) {
        // Done here rather than in the task, so that words queued behind the failed transfer are
        // gone before they can be sent. This also throws away received bytes that the task has not
        // fetched yet.
        self->WriteControl(kRunAndClear);
        // The task settles the clear later, and other callers may push new requests before it
        // does: it learns here which requests the clear took.
        const sClear clear{self->m_xferEndCount, self->m_requestQueue.Pushes(),
                           self->m_xferEndCount};
        const uint32_t recorded = self->m_clearsRecorded;
        const uint32_t unsettled = recorded - self->m_clearsSettled;
        // With nothing recorded the index wraps below zero and names some unrelated record; it is
        // used just when there are unsettled ones.
        sClear& last = self->m_clears[(recorded - 1) % kClearRecords];
        if (unsettled && last.pushed == clear.pushed) {
            // Nothing went out since the last clear, so no transfer ended either.
        } else if (unsettled < kClearRecords) {
            self->m_clears[recorded % kClearRecords] = clear;
            self->m_clearsRecorded = recorded + 1;
        } else {
            // Not reached while every request comes from the pool (see kClearRecords); a
            // merge would fail requests that ended normally, but lose none.
            last.pushed = clear.pushed;
            last.endsAfter = clear.ends;
        }
        // The transfer end that closes a failed transfer must not count as a success, so this flag
        // sends it to the error semaphore below. Error and end may arrive in one status: the flag
        // is set before the end is looked at.
        self->m_errorPending = true;
        self->m_errorStatus = status;
        self->ErrorCountAdjust(1);
    }
    // Acknowledges the bits that were read above and no others, so an event that came in since
    // then still raises its interrupt.
    registers.Write(kStatus, status);
    if (status & kBusJam) {
        self->ErrorCountAdjust(1);
        kfx::os::SemaphoreSignal(self->m_jamSem);
    }
    if (status & kTransferEnd) {
        if (self->m_errorPending) {
            self->m_errorPending = false;
            kfx::os::SemaphoreSignal(self->m_errorSem);
        } else {
            // XenProcess works from the difference between this count and m_processedCount, so one
            // wake can complete several ends, and a wake that finds none left does no harm.
            self->m_xferEndCount = self->m_xferEndCount + 1;
            kfx::os::SemaphoreSignal(self->m_xferEndSem);
        }
    }
    if (CMemoryDump::instance) {
        auto words = CMemoryDump::instance->Words();
        if (words.size() > 5)
            words[5] = self->m_xferEndCount;
    }
    return 1;
}

void CSMBusController::SmbTask() {
    static_cast<CSMBusController*>(CTaskPool::Argument())->TaskRun();
}

void CSMBusController::TaskRun() {
    // Comes before the handler is registered, because it zeroes the counters that the handler
    // advances and acknowledges old status bits.
    Reset();
    if (CISRManager::instance) {
        m_isrHandle = CISRManager::instance->Register(static_cast<int>(m_line), &SmbISR, this);
        CISRManager::instance->Unmask(static_cast<int>(m_line));
    }
    // The zero ends the list.
    const SemaphoreId events[] = {m_xferEndSem, m_errorSem, m_jamSem, 0};
    for (;;) {
        const SemaphoreId event = kfx::os::SemaphoreWaitAny(events);
        if (event == m_xferEndSem)
            XenProcess();
        else if (event == m_errorSem)
            ErrProcess();
        else if (event == m_jamSem)
            KFX_ERROR("%s: I2C bus jammed!", Name());
    }
}

// Completes one request that the caller has already popped; the caller also returns the record.
// The receive FIFO has no marks between transfers, so requests must come here in the order they
// were sent, or a read would take another one's bytes.
bool CSMBusController::OneReqProcess(sSMBRequest* request) {
    bool whole = true;
    if (request->IsRead()) {
        for (size_t i = 0; i < request->dataLength; i++) {
            const uint32_t word = m_registers.Read(kReceiveFifo);
            if (word & kReceiveEmpty) {
                KFX_ERROR("%s: smsta=%#x, xfxta=%#x\n", Name(), m_status, m_xferStatus);
                whole = false;
                break;
            }
            request->readBuffer[i] = static_cast<uint8_t>(kReceivedByte.Get(word));
        }
    }
    // A read that came up short has failed: its buffer does not hold what the device sent.
    if (!whole)
        ErrorCountAdjust(1);
    if (request->semaphore)
        kfx::os::SemaphoreSignal(request->semaphore);
    if (request->synchronous) {
        // Stored before the signal, because the waiting caller reads it on waking.
        m_completion = whole ? kCompleted : kFailed;
        m_completionSem->Signal();
    }
    return whole;
}

void CSMBusController::XenProcess() {
    CScopedLock lock(*m_queueLock);
    // Transfer ends counted after a clear belong to requests pushed after it, not to those it
    // took: every clear recorded before the count is read is settled first.
    uint32_t counted = 0;
    // Repeated until no clear was recorded between the settling and the reading of the count.
    // Otherwise ends from after such a clear would be given to requests that it took.
    do {
        ClearsSettle();
        counted = m_xferEndCount;
    } while (m_clearsRecorded != m_clearsSettled);
    // Unsigned subtraction stays right when the counter wraps: a count of 1 against 0xFFFFFFFF
    // processed gives 2.
    const uint32_t ends = counted - m_processedCount;
    bool anyRead = false;
    for (uint32_t i = 0; i < ends; i++) {
        if (sSMBRequest* request = m_requestQueue.Pop()) {
            OneReqProcess(request);
            anyRead |= request->IsRead();
            RequestGive(request);
        }
        // Counted even if the queue was empty, as after a time-out flush; otherwise the leftover
        // end would be given to the next request.
        m_processedCount++;
    }

    // A status read before an error's clear tells of bytes that the clear has since emptied.
    if (!(m_status & kMRNE) || m_statusBeforeClear || anyRead || (m_xferStatus >> 28 & 0x7) != 0)
        return;
    // The receive FIFO holds data that no completed request owns.
    KFX_WARN("Data left in read fifo, #%zu reques %f", m_requestQueue.Count(), Seconds());
    // Transfers run in order, so the bytes belong to the oldest read, and the writes queued before
    // it must have gone out. These are completed up to and including that read, whose own end was
    // not seen.
    while (sSMBRequest* request = m_requestQueue.Pop()) {
        OneReqProcess(request);
        const bool read = request->IsRead();
        RequestGive(request);
        if (read) {
            CLogger::Print("Potential timed out, WR request skipped - #%d %x %x @ %llu\n",
                           request->tag, request->address,
                           request->subLength ? (request->SubAddressNumber() & 0xFFFF) : 0,
                           static_cast<unsigned long long>(platform::DivideOrZero<uint64_t>(
                               request->timeCode, IspTimestampFrequency())));
            m_errDetected++;
            return;
        }
    }
    size_t drained = 0;
    while (drained < m_drain.size()) {
        const uint32_t word = m_registers.Read(kReceiveFifo);
        if (word & kReceiveEmpty)
            break;
        m_drain[drained] = static_cast<uint8_t>(kReceivedByte.Get(word));
        CLogger::Print("%s: drain read fifo, 0x%x \n", Name(), m_drain[drained]);
        drained++;
    }
    KFX_WARN("%s: MRNE (%zu) w/o read request, smsta=%#x, xfsta=%#x", Name(), drained, m_status,
             m_xferStatus);
}

// Logs the error and settles it. XenProcess may have settled the same clear already, in which case
// ClearsSettle finds nothing and returns.
void CSMBusController::ErrProcess() {
    CScopedLock lock(*m_queueLock);
    // The handler keeps the status of the error apart, because m_status is overwritten by each
    // later interrupt.
    const uint32_t error = m_errorStatus;
    KFX_WARN("%s: reqs %zu, smsta=%#x, xfsta=%#x, ((%#02x)  0x%x)", Name(), m_requestQueue.Count(),
             m_status, m_xferStatus, 0, 0xBEEF);
    KFX_WARN("%s: %s %s %s %s", Name(), error & kNACK ? "NACK" : "", error & kMRNE ? "MRNE" : "",
             error & kMTO ? "MTO" : "", error & kMTF ? "MTF" : "");
    ClearsSettle();
}

// Works through the recorded clears, oldest first, under m_queueLock. Say 9 requests were pushed,
// 4 are popped and processed, and the clear notes 6 ends: requests 5 and 6 had ended before it, 7
// is the one that failed, and 8 and 9 lost their words.
void CSMBusController::ClearsSettle() {
    for (;;) {
        // The handler may add or change a record at this moment, so the record is copied and
        // marked as settled with the handler held off.
        HandlerHold(true);
        const bool pending = m_clearsSettled != m_clearsRecorded;
        const sClear clear = m_clears[m_clearsSettled % kClearRecords];
        if (pending)
            m_clearsSettled++;
        HandlerHold(false);
        if (!pending)
            return;

        // Transfers that ended before the clear: a write arrived; a read's bytes were still in
        // the receive FIFO, which the clear emptied, so it has failed.
        while (static_cast<int32_t>(clear.ends - m_processedCount) > 0) {
            if (sSMBRequest* request = m_requestQueue.Pop()) {
                // OneReqProcess would look for the bytes in a FIFO that is now empty, or take
                // those of a later read.
                if (request->IsRead()) {
                    RequestFail(request);
                    if (request->synchronous) {
                        m_completion = kFailed;
                        m_completionSem->Signal();
                    }
                } else {
                    OneReqProcess(request);
                }
                RequestGive(request);
            }
            m_processedCount++;
        }
        ClearedRequestsFail(clear.pushed);
        // For a record that covers a single clear both counts are equal and this changes nothing.
        // After a merge it skips the ends in between, whose requests have just been failed.
        if (static_cast<int32_t>(clear.endsAfter - m_processedCount) > 0)
            m_processedCount = clear.endsAfter;
    }
}

void CSMBusController::ClearedRequestsFail(uint32_t pushed) {
    // The oldest one is the transfer that failed; the clear took the words of the rest. Those
    // pushed after it go out and end on their own.
    auto taken = [&] {
        // The signed difference of two running totals keeps working after they wrap. It reaches
        // zero at the first request pushed after the clear.
        return !m_requestQueue.Empty() && static_cast<int32_t>(pushed - m_requestQueue.Pops()) > 0;
    };
    // Nothing is left to fail when a time-out has flushed the queue in the meantime.
    if (!taken())
        return;
    sSMBRequest* failed = m_requestQueue.Pop();
    if (!failed->synchronous)
        KFX_ERROR("%s: Async transaction failed ((%#02x) @ %#04x) !", Name(), failed->address,
                  failed->SubAddressNumber());
    bool synchronous = failed->synchronous;
    RequestFail(failed);
    RequestGive(failed);
    while (taken()) {
        sSMBRequest* request = m_requestQueue.Pop();
        CLogger::Print("%s %s #%d %x - %x\n", Name(), "Discard", request->tag,
                       static_cast<unsigned>(request->kind), request->address);
        synchronous |= request->synchronous;
        RequestFail(request);
        RequestGive(request);
    }
    // Signalled once after the loop, when the records are back in the pool, and just if a
    // synchronous request was among them.
    m_completion = kFailed;
    if (synchronous)
        m_completionSem->Signal();
}

// ---- Recovery -----------------------------------------------------------------------------------

uint32_t CSMBusController::LineStatus() const {
    // Asks the controller to sample the bus, then reads the status, where bit 3 is the data line
    // and bit 4 the clock line.
    m_registers.Write(kLineSample, kSampleLines);
    return m_registers.Read(kStatus);
}

// Brings controller and queues back to a known state. The task runs it at start; later calls wait
// for the API lock and so for a synchronous transfer in progress.
int CSMBusController::Reset() {
    if (!HasHardware())
        return SMB_OK;
    auto* board = CSMBusBoardInfo::Provider();
    const uint32_t platformClock = board ? board->PlatformClockGet() : 0;
    CScopedLock lock(*m_apiLock);

    // 1-3: look at the lines, the controller's state and its FIFOs.
    WriteControl(kRun);
    uint32_t status = LineStatus();
    bool error = false;
    bool unrecoverable = false;
    // A line that is low may belong to a transfer that is just ending, so both get up to ten ticks
    // to rise before this counts as an error.
    for (int tick = 0; tick < kLineSettleTicks && (status & kBothLinesHigh) != kBothLinesHigh;
         tick++) {
        kfx::os::TaskDelay(1);
        status = m_registers.Read(kStatus);
    }
    if ((status & kBothLinesHigh) != kBothLinesHigh) {
        KFX_ERROR("%s: SMB Pin Error:  SCL: %s, SDA: %s\n", Name(),
                  status & kClockHigh ? "High" : "Low", status & kDataHigh ? "High" : "Low");
        error = true;
    }
    if (status & kControllerErrors) {
        KFX_ERROR("%s: SMB Controller Error:  Jam Status: 0x%x\n", Name(), status);
        error = true;
    }
    const uint32_t state = m_registers.Read(kTransferStatus, kControllerState);
    if (state != 0) {
        KFX_ERROR("%s: SMB State Error: 0x%x\n", Name(), state);
        error = true;
    }
    const uint32_t level = m_registers.Read(kFifoLevel);
    if ((level & 0xFFFF) != 0) {
        KFX_ERROR("%s: SMB Fifo not empty Error: 0x%02x%02x\n", Name(), level & 0xFF,
                  level >> 8 & 0xFF);
        error = true;
    }

    // 4: clear the controller and reset the devices on the bus.
    if (error && (status & kErrorEvents)) {
        WriteControl(kRunAndClear);
        kfx::os::TaskDelay(1);
        m_registers.Write(kStatus, 0xFFFFFFFF);
        // The start flag with an empty low byte is address 0 in the write direction, the general
        // call; the next word is its command.
        Push(kStart);
        Push(kGeneralCallReset);
        kfx::os::TaskDelay(1);
        status = m_registers.Read(kStatus);
        if (status & kUnrecoverable) {
            KFX_ERROR("%s: SMB Controller Unrecoverable error! SMB_SMBREGS_SMSTA: 0x%x\n", Name(),
                      status);
            unrecoverable = true;
        }
    }

    // 5.
    status = LineStatus();
    if (!(status & kClockHigh))
        CLogger::Print("SMB   SCL stuck Low\n");
    if (!(status & kDataHigh))
        CLogger::Print("SMB   SDA stuck Low\n");

    // 6: start afresh.
    m_driverState = kDriverReset;
    m_errorPending = false;
    m_xferEndCount = 0;
    m_processedCount = 0;
    m_clearsSettled = m_clearsRecorded;  // The queues are flushed below.
    // Interrupts stay off while the FIFOs are emptied and the old status is acknowledged, so that
    // events from before the reset do not reach the handler.
    m_registers.Write(kInterruptMask, 0);
    WriteControl(kRunAndClear);
    m_registers.Write(kStatus, m_registers.Read(kStatus));
    m_registers.Write(kInterruptMask, kEnabledInterrupts);

    // 7: the timing of the slower platform clock.
    uint32_t timing = m_registers.Read(kTiming);
    uint32_t timeout = m_registers.Read(kTimeoutTiming);
    uint32_t hold = m_registers.Read(kHoldTiming);
    // Just the bits under the masks change; for other clocks the values read are written back as
    // they were. The timing change touches bits 0-9, while ClockDivider uses bits 20-31, so the
    // divider remains right.
    if (platformClock == kPatchedPlatformClockHz) {
        timing = (timing & ~0x3FFu) | 0x10C;
        timeout = (timeout & ~0x7FFFFFu) | 0x4E4715;
        hold = (hold & 0xC000C000u) | 0x50282815;
    }
    m_registers.Write(kTiming, timing);
    m_registers.Write(kTimeoutTiming, timeout);
    m_registers.Write(kHoldTiming, hold);

    // 8: whatever was waiting is lost.
    status = LineStatus();
    {
        // Requests that wait on a semaphore are signalled by the flush, so their owners do not
        // wait for transfers that will not happen.
        CScopedLock queueLock(*m_queueLock);
        if (!m_triggerQueue.Empty() || !m_requestQueue.Empty()) {
            KFX_ERROR("%s: Leftover queue objects on reset (%zu, %zu) - returning to requestPool",
                      Name(), m_triggerQueue.Count(), m_requestQueue.Count());
            QueueFlush(m_triggerQueue, nullptr);
            QueueFlush(m_requestQueue, nullptr);
        }
    }

    // 9.
    int result = SMB_OK;
    // A low clock line makes the reset fail, as no transfer can run. A low data line alone is
    // logged above but does not change the result.
    if (!(status & kClockHigh)) {
        CLogger::Print("SMB Error Fail: status.DCI: 0x%08x, XFSTA: 0x%08x\n", status,
                       m_registers.Read(kTransferStatus));
        CLogger::Print("   SCL stuck Low\n");
        if (!(status & kDataHigh))
            CLogger::Print("   SDA stuck Low\n");
        result = SMB_FAILED;
    }

    // 10: a controller found beyond recovery stays reported so, whatever its lines say.
    m_xferEndCount = 0;
    m_errDetected = 0;
    m_hwOK = result == SMB_OK && !unrecoverable;
    kfx::os::TaskDelay(1);
    return result;
}

// ---- The stand-in -------------------------------------------------------------------------------

int CSMBusControllerDummy::ReadWithPriority(uint16_t, const uint8_t*, size_t, uint8_t* buffer,
                                            size_t length, int, uint32_t) {
    // Reads succeed with zeros, so a caller does not go on with an uninitialised buffer.
    if (buffer)
        std::memset(buffer, 0, length);
    return SMB_OK;
}

int CSMBusControllerDummy::ReadAsync(uint16_t, const uint8_t*, size_t, uint8_t* buffer,
                                     size_t length, SemaphoreId done, uint32_t) {
    if (buffer)
        std::memset(buffer, 0, length);
    // Signalled before the return, since no interrupt will follow and a caller that waits would
    // otherwise hang.
    if (done)
        kfx::os::SemaphoreSignal(done);
    return SMB_OK;
}
