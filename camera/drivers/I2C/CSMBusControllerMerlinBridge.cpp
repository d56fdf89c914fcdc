/*
 * Drives one of the I2C bridges of a chip that is itself reached over SPMI, so each register
 * access here is a bus transfer that can fail. Requests are staged in the trigger queue;
 * TriggerLocked checks that the batch fits, numbers its requests, moves them to the queue of their
 * priority and writes their bytes to the chip's command FIFO. A task waits for the chip's
 * interrupts and completes requests in order, matching the chip's command ids with the queues. The
 * API lock serialises callers and the queue lock guards queues and ids; where both are taken, the
 * API lock comes first. After a time-out or a failed FIFO write the priority is flushed and its
 * ids start again, so much of the code keeps leftovers of flushed commands away from new requests.
 */
#include "camera/drivers/I2C/CSMBusControllerMerlinBridge.h"

#include <algorithm>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSpmiController.h"
#include "camera/drivers/I2C/merlin_settings.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/core/log.h"

namespace {

// A bridge's registers, at 0x3i00 + offset for bridge i.
constexpr uint8_t kControl = 0x00;
// The first of four registers in a row, one threshold for each FIFO; SetSMBRegisters writes them
// by adding 0 to 3.
constexpr uint8_t kWatermark = 0x01;
constexpr uint8_t kIdCheck = 0x05;
constexpr uint8_t kConfig0 = 0x09;
constexpr uint8_t kConfig1 = 0x0A;
// The first of five timing registers in a row, which SetOutputClockFrequency fills by adding 0 to
// 4.
constexpr uint8_t kConfig2 = 0x0B;
constexpr uint8_t kLpWriteOccupancy = 0x11;
constexpr uint8_t kOccupancy = 0x12;  // HP write, LP read, HP read.
constexpr uint8_t kNackInfo0 = 0x15;
constexpr uint8_t kNackInfo1 = 0x16;
constexpr uint8_t kFifoControl = 0x17;
constexpr uint8_t kBusy = 0x19;
constexpr uint8_t kLastInterruptId = 0x1A;  // LP, then HP.
constexpr uint8_t kLastCommandInfo = 0x1C;
constexpr uint8_t kDoneFlag = 0x1D;  // LP, then HP.
constexpr uint8_t kError0 = 0x1F;
constexpr uint8_t kError1 = 0x20;
constexpr uint8_t kOverflowWarn = 0x21;
constexpr uint8_t kCommandFifo = 0xE0;  // LP, then HP.
constexpr uint8_t kReadFifo = 0xE2;     // LP, then HP.
// One register for all bridges of the chip, with a bit for each: bridge 2 looks at and clears only
// 0x04.
constexpr uint16_t kEvent = 0x3400;
constexpr uint16_t kTestModeLock = 0x9000;
constexpr uint16_t kTestModeCode = 0x9001;

// Pausing stops both priorities of the bridge, so QueueFlush must write kRun again on every path.
constexpr uint8_t kRun = 1;
constexpr uint8_t kPause = 3;
constexpr uint8_t kFlushAll = 0xFD;
// Values for the FIFO control register that drop what a command FIFO holds. ErrProcess takes the
// Held pair when the FIFO still has bytes in it, and this pair when it is empty.
constexpr uint8_t kLpSkip = 0x1D;
constexpr uint8_t kHpSkip = 0x4D;
constexpr uint8_t kLpSkipHeld = 0x15;
constexpr uint8_t kHpSkipHeld = 0x45;
constexpr uint8_t kLpReadFlush = 0x2D;
constexpr uint8_t kHpReadFlush = 0x8D;

constexpr uint32_t kSpmiTimeout = 10;
constexpr int kAttempts = 5;
// How often TriggerLocked asks the chip for its real FIFO occupancy before it redirects or drops a
// batch.
constexpr int kRoomTries = 4;
constexpr int kReadFlushPolls = 10;
constexpr int kLpReadyPolls = 30;
// A longer transfer is only logged as a warning; it is still sent.
constexpr size_t kMaxBurst = 64;
// The length of the first part of a write from a caller's buffer, with the three header bytes and
// the sub-address counted in.
constexpr size_t kFirstWriteBytes = 8;
constexpr uint64_t kDebugCode = 0xD1C2;
constexpr int kDumpDebugLevel = 30;

constexpr const char* kPriorityNames[] = {"LP", "HP"};

// Also takes numbers read from the chip, so anything past the two names must not index the table.
const char* PriorityName(uint32_t priority) {
    return priority < 2 ? kPriorityNames[priority] : "INVALID";
}

// The timing bytes for one bus speed, in the order of the registers from kConfig2 on. A speed is
// looked up by exact match: 399,999 Hz is refused, not rounded.
struct sTiming {
    uint32_t hz;
    uint8_t config[5];
};
constexpr sTiming kTimings[] = {
    {100'000, {0x5A, 0x5A, 0x3A, 0x3B, 0xBA}},
    {400'000, {0x15, 0x19, 0x16, 0x3D, 0x66}},
    {1'000'000, {0x08, 0x0A, 0x05, 0x37, 0x44}},
};

// Ticks to wait for one attempt: the default stands for 10, and 0 for 1 where it is raised.
int AttemptTicks(uint32_t timeout, bool raiseZero) {
    if (timeout == CIOController::kWaitForever)
        return 10;
    if (timeout == 0)
        return raiseZero ? 1 : kfx::os::kNoWait;
    // A larger count would not fit the int that the wait takes and could come out negative.
    return static_cast<int>(std::min<uint32_t>(timeout, INT32_MAX));
}

}  // namespace

// The sub-address as one number with the first byte most significant, for log lines: {0x30, 0x0A}
// gives 0x300A. Bytes past the fourth are left out.
uint32_t CSMBusControllerMerlinBridge::sSMBRequest::SubNumber() const {
    uint32_t number = 0;
    for (size_t i = 0; i < subLength && i < 4; i++)
        number = number << 8 | sub[i];
    return number;
}

// Maps every value but the HP one to LP, so the result can index the per-priority arrays whatever
// a caller passed.
eMerlinSibPriority CSMBusControllerMerlinBridge::PriorityOf(uint32_t value) {
    return value == MERLIN_SIB_PRIORITY_HP ? MERLIN_SIB_PRIORITY_HP : MERLIN_SIB_PRIORITY_LP;
}

// ---- Life ---------------------------------------------------------------------------------------

CSMBusControllerMerlinBridge::CSMBusControllerMerlinBridge(const char* name, CObject* parent,
                                                           uint8_t sibIndex, uint8_t spmiBus,
                                                           uint32_t taskPriority)
    : CSMBusControllerMerlinBridge(name, parent, sibIndex, spmiBus, taskPriority,
                                   sVariant{15, 16, 30, true, true}) {}

// The same driver with another variant record. The shared constructor copies it, and the id
// comparisons, the busy polls, the forced completion and the second occupancy read below take
// their limits from it.
CSMBusControllerMerlinBridgeB0::CSMBusControllerMerlinBridgeB0(const char* name, CObject* parent,
                                                               uint8_t sibIndex, uint8_t spmiBus,
                                                               uint32_t taskPriority)
    : CSMBusControllerMerlinBridge(name, parent, sibIndex, spmiBus, taskPriority,
                                   sVariant{63, 64, 10, false, false}) {}

CSMBusControllerMerlinBridge::CSMBusControllerMerlinBridge(const char* name, CObject* parent,
                                                           uint8_t sibIndex, uint8_t spmiBus,
                                                           uint32_t taskPriority,
                                                           const sVariant& variant)
    : CSMBusController(name, parent),
      m_idMask(variant.idMask),
      m_variant(variant),
      m_sib(sibIndex),
      m_spmiBus(spmiBus) {
    m_id = sibIndex;
    // A chip has four bridges, on one of the three SPMI buses.
    if (sibIndex >= 4 || spmiBus > 2) {
        KFX_ERROR("%s:%s SMB %u invalid for Merlin on SPMI controller %u", Name(),
                  "CSMBusControllerMerlinBridge", sibIndex, m_spmiBus);
        // The object stays without locks, pool and task. The request and set-up methods test
        // m_task before they touch a lock, so they refuse instead of using a null one.
        return;
    }
    // Without a board provider m_spmi stays unset, and RegRead and RegWrite then report failure.
    if (auto* board = CSMBusBoardInfo::Provider())
        m_spmi = board->SpmiInstanceGet(spmiBus);
    m_apiLock = new CMutex();
    m_queueLock = new CMutex();
    m_completionSem = new CSemaphore();
    m_pool = new sSMBRequest[kPoolSize]();
    // Each record goes to the front of the free list, so the last one of the array is the first to
    // be handed out.
    for (size_t i = 0; i < kPoolSize; i++)
        RequestGive(&m_pool[i]);
    if (CSemaphorePool::instance) {
        for (SemaphoreId* s :
             {&m_lpDoneSem, &m_hpDoneSem, &m_errorSem, &m_warnSem, &m_nackSem, &m_retrySem}) {
            *s = CSemaphorePool::instance->ObjectAcquire();
            // A semaphore from the pool may still carry a count, which would wake the task for an
            // event that never happened.
            kfx::os::SemaphoreReset(*s);
            if (CSignalPool::instance)
                CSignalPool::instance->Acquire();
        }
    }
    // The task is made last: it waits on the semaphores and uses the locks, the pool and the
    // queues set up above.
    if (CTaskPool::instance)
        m_task = CTaskPool::instance->Spawn(Name(), static_cast<int>(taskPriority), kTaskStackBytes,
                                            &SmbTask, this, false);
}

// Takes things down in the reverse order of their use. The interrupts go first, so that nothing
// new is signalled, then the task, and only then the locks and records that the task works with.
// For an object whose constructor returned early the tests and the deletes of null pointers do
// nothing.
CSMBusControllerMerlinBridge::~CSMBusControllerMerlinBridge() {
    if (m_task) {
        IrqRegister(false);
        if (CTaskPool::instance)
            CTaskPool::instance->Terminate(m_task);
        m_task = 0;
    }
    if (m_retryTimer) {
        // Stopped before it is returned, because it would go on to signal m_retrySem, which goes
        // back to its pool below.
        kfx::os::TimerStop(m_retryTimer);
        if (CTimerPool::instance)
            CTimerPool::instance->Return(m_retryTimer);
    }
    if (m_completionSem) {
        m_completionSem->Reset();
        delete m_completionSem;
    }
    delete[] m_pool;
    delete m_queueLock;
    delete m_apiLock;
    // Gives back one signal for each semaphore, as the constructor took them.
    for (SemaphoreId s : {m_lpDoneSem, m_hpDoneSem, m_errorSem, m_warnSem, m_nackSem, m_retrySem}) {
        if (s && CSemaphorePool::instance) {
            CSemaphorePool::instance->Return(s);
            if (CSignalPool::instance)
                CSignalPool::instance->Return();
        }
    }
}

void CSMBusControllerMerlinBridge::Info() const {
    CDeviceDriver::Info();
    InfoOut()("  errDetected = %d\n", m_errDetected);
    InfoOut()("  Default priority = %s\n", PriorityName(m_defaultPriority));
    InfoOut()("  LP requeust queue size = %d\n", static_cast<int>(m_lpQueue.Count()));
    InfoOut()("  HP requeust queue size = %d\n", static_cast<int>(m_hpQueue.Count()));
    InfoOut()("  Trigger queue size = %d\n", static_cast<int>(m_triggerQueue.Count()));
    size_t free = 0;
    for (const sSMBRequest* r = m_free; r; r = r->nextFree)
        free++;
    InfoOut()("  Request pool avalibility = %d\n", static_cast<int>(free));
}

uint64_t CSMBusControllerMerlinBridge::SpecialFn(uint64_t type, uint64_t addrs, uint64_t third,
                                                 uint64_t code) {
    if (type == 0 && addrs == 0 && third == 0 && code == 0) {
        CLogger::Print("%s: %s Help [param] [arg1] [arg2] [arg3]\n", Name(), "SpecialFnHelpPrint");
        CLogger::Print("    [0] [0] [0] [0]: Print help\n");
        CLogger::Print("    [0] [0] [-] [-]: Clear I2C dump addresses\n");
        CLogger::Print("    [0] [addrs] [-] [%#llx]: Set dbgLevel to WRN + 10\n",
                       static_cast<unsigned long long>(kDebugCode));
        CLogger::Print("    [0] [addrs] [-] [-]: Set I2C dump addresses in 8 bits, upto 8 addrs\n");
        CLogger::Print(
            "                         addrs MSB set dump reads MSB unset dumps writes\n");
        CLogger::Print("    [1] [0xdeadbeef] [-] [-]: Dump I2C traffic\n");
    }
    // The debug code acts here alone: it raises the log level, and the base class is given 0 in
    // its place.
    if (code == kDebugCode)
        DbgLevelSet(kDumpDebugLevel);
    return CSMBusController::SpecialFn(type, addrs, third, code == kDebugCode ? 0 : code);
}

int CSMBusControllerMerlinBridge::Standby(bool enter) {
    // Only the state is noted. The bridge, its queues and its interrupts stay as they are.
    m_driverState = enter ? kDriverStandby : kDriverActive;
    return SMB_OK;
}

// ---- Chip access --------------------------------------------------------------------------------

int CSMBusControllerMerlinBridge::RegRead(uint16_t reg, uint8_t* value) {
    if (!m_spmi)
        return SMB_FAILED;
    // Register addresses go out high byte first: 0x3119, the busy register of bridge 1, becomes
    // 0x31, 0x19.
    const uint8_t address[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    return m_spmi->Read(kSlave, address, 2, value, 1, kSpmiTimeout);
}

int CSMBusControllerMerlinBridge::RegWrite(uint16_t reg, uint8_t value) {
    if (!m_spmi)
        return SMB_FAILED;
    return m_spmi->Write(kSlave, reg, value, kSpmiTimeout);
}

// Ties the chip's interrupts to the task's semaphores, or unties them. Either all four are
// registered or none: each failure after the first registration undoes what came before it, by a
// call with `on` false.
int CSMBusControllerMerlinBridge::IrqRegister(bool on) {
    if (!m_spmi)
        return SMB_FAILED;
    // Each bridge has its own vectors for three of the interrupts: bridge 2 uses 32 for LP, 24 for
    // HP and 28 for errors. The NACK vector is the same for all bridges, which is why NackProcess
    // first looks whether the event is its own.
    const uint32_t lp = 30u + m_sib, hp = 22u + m_sib, err = 26u + m_sib;
    if (!on) {
        m_spmi->ExternalInterruptSemaUnregister(static_cast<uint8_t>(lp), m_lpDoneSem);
        m_spmi->ExternalInterruptSemaUnregister(static_cast<uint8_t>(hp), m_hpDoneSem);
        m_spmi->ExternalInterruptSemaUnregister(static_cast<uint8_t>(err), m_errorSem);
        m_spmi->ExternalInterruptSemaUnregister(kNackVector, m_nackSem);
        m_irqRegistered = false;
        return SMB_OK;
    }
    if (m_spmi->ExternalInterruptSemaRegister(kSlave, static_cast<uint8_t>(lp), m_lpDoneSem) != 0) {
        KFX_ERROR("%s: %s: Spmi IRQ_LP_CMD register failed", Name(), "SetSMBRegisters");
        return SMB_FAILED;
    }
    if (m_spmi->ExternalInterruptSemaRegister(kSlave, static_cast<uint8_t>(hp), m_hpDoneSem) != 0) {
        KFX_ERROR("%s: %s: Spmi IRQ_HP_CMD register failed", Name(), "SetSMBRegisters");
        IrqRegister(false);
        return SMB_FAILED;
    }
    if (m_spmi->ExternalInterruptSemaRegister(kSlave, static_cast<uint8_t>(err), m_errorSem) != 0) {
        KFX_ERROR("%s: %s: Spmi IRQ_SIB_ERR register failed", Name(), "SetSMBRegisters");
        IrqRegister(false);
        return SMB_FAILED;
    }
    if (m_spmi->ExternalInterruptSemaRegister(kSlave, kNackVector, m_nackSem) != 0) {
        KFX_ERROR("%s: %s: Spmi IRQ_SIB_NACK register failed", Name(), "SetSMBRegisters");
        IrqRegister(false);
        return SMB_FAILED;
    }
    m_irqRegistered = true;
    return SMB_OK;
}

// Polls once a tick, as many times as the variant allows, until the bridge reports that nothing is
// on the wire. A failed read counts as busy. Idle does not mean that the command FIFO is empty: a
// paused bridge, or one held by a refused command, is idle too. RunDown is the stricter test.
bool CSMBusControllerMerlinBridge::WaitIdle() {
    uint8_t busy = 0xFF;
    for (int attempt = 1; attempt <= m_variant.busyTries; attempt++) {
        if (RegRead(Reg(kBusy), &busy) == 0 && busy == 0)
            return true;
        kfx::os::TaskDelay(1);
    }
    KFX_ERROR("%s: %s bridge busy %#02x after %u try, can't recover", Name(), "WaitIdle", busy,
              static_cast<unsigned>(m_variant.busyTries));
    return false;
}

// The timing and drive-strength registers are written between a call with true and one with false.
// Opening sends a four-byte code in one transfer, high byte first; closing writes a single zero to
// another register.
int CSMBusControllerMerlinBridge::TestModeEnable(bool on) {
    if (!on)
        return RegWrite(kTestModeLock, 0);
    if (!m_spmi)
        return SMB_FAILED;
    constexpr uint32_t code = merlin_settings::kBridgeTestModeUnlock;
    const uint8_t address[] = {static_cast<uint8_t>(kTestModeCode >> 8),
                               static_cast<uint8_t>(kTestModeCode)};
    const uint8_t word[] = {static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                            static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    return m_spmi->Write(kSlave, address, 2, word, 4, kSpmiTimeout);
}

// ---- Set-up -------------------------------------------------------------------------------------

void CSMBusControllerMerlinBridge::SetSMBRegisters(size_t busIndex, bool noInterrupts) {
    if (!m_task)
        return;
    CScopedLock lock(*m_apiLock);
    // What the FIFOs still hold from earlier use must go before the bridge runs, or it would be
    // sent as commands.
    if (RegWrite(Reg(kFifoControl), kFlushAll) != 0) {
        KFX_ERROR("%s: %s: SIB fifo flush failed", Name(), "SetSMBRegisters");
        return;
    }
    if (RegWrite(Reg(kIdCheck), 3) != 0) {
        KFX_ERROR("%s: %s: SIB CMD ID check disable failed", Name(), "SetSMBRegisters");
        return;
    }
    // Registered before the bridge is started below, so that the first completion already finds
    // its semaphore.
    if (!noInterrupts && IrqRegister(true) != 0)
        return;
    constexpr uint8_t watermarks[] = {0xBD, 0x3D, 0x7D, 0x7D};
    for (size_t i = 0; i < 4; i++) {
        if (RegWrite(Reg(static_cast<uint8_t>(kWatermark + i)), watermarks[i]) != 0) {
            KFX_ERROR("%s: %s: FIFO_WATERMARK set failed", Name(), "SetSMBRegisters");
            IrqRegister(false);
            return;
        }
    }
    // The start comes after the flush, the interrupts and the watermarks; a failure in any of them
    // returns before this point.
    if (RegWrite(Reg(kControl), kRun) != 0) {
        KFX_ERROR("%s: %s: SIB enable failed", Name(), "SetSMBRegisters");
        IrqRegister(false);
        return;
    }
    auto* board = CSMBusBoardInfo::Provider();
    // The board fills a copy, so that m_setup keeps its former values when the board has nothing
    // for this bus.
    sSMBSetupRegs setup = m_setup;
    if (board && board->SMBSetupGet(busIndex, &setup))
        m_setup = setup;
    // TriggerLocked works out from this speed how long a batch takes. A speed above 1 MHz is
    // logged but kept.
    m_speedHz = m_setup.speedHz;
    if (m_speedHz > 1'000'000)
        KFX_ERROR("I2C speed (%d) may not be supported\n", static_cast<int>(m_speedHz));
}

int CSMBusControllerMerlinBridge::SetOutputClockFrequency(uint32_t hz) {
    const sTiming* timing = nullptr;
    // Leaves the pointer null for a speed that is not in the table, which is then refused without
    // writing a timing register.
    for (const sTiming& t : kTimings)
        if (t.hz == hz)
            timing = &t;
    int result = SMB_OK;
    if (!timing) {
        KFX_ERROR("%s: %s Unsupported I2C speed %d", Name(), "SetOutputClockFrequency",
                  static_cast<int>(hz));
        result = SMB_FAILED;
    } else if (!m_task) {
        return SMB_FAILED;
    } else {
        CScopedLock lock(*m_apiLock);
        TestModeEnable(true);
        static constexpr const char* kFailures[] = {
            "%s: %s Read SIB%zu_I2C_CONFIG2 failed, %#02x",
            "%s: %s Read SIB%zu_I2C_CONFIG3 failed, %#02x",
            "%s: %s Read SIB%zu_I2C_CONFIG4 failed, %#02x",
            "%s: %s Read SIB%zu_I2C_CONFIG5 failed, %#02x",
            "%s: %s Read SIB%zu_I2C_CONFIG6 failed, %#02x",
        };
        // Stops at the first register that cannot be written; test mode is closed below either
        // way.
        for (size_t i = 0; i < 5 && result == SMB_OK; i++) {
            if (RegWrite(Reg(static_cast<uint8_t>(kConfig2 + i)), timing->config[i]) != 0) {
                KFX_ERROR(kFailures[i], Name(), "SetOutputClockFrequency", size_t{m_sib},
                          timing->config[i]);
                result = SMB_FAILED;
            }
        }
        TestModeEnable(false);
        // The new speed is recorded only once all five registers hold it.
        if (result == SMB_OK)
            m_setup.speedHz = hz;
        return result;
    }
    // Test mode is left closed whatever came before.
    if (m_task)
        TestModeEnable(false);
    return result;
}

// Turns a drive strength into the two-bit code for the clock line by exact comparison. An unknown
// strength is logged and gives 0, the same code as 2.0, so the caller cannot tell the two apart by
// the result.
uint8_t CSMBusControllerMerlinBridge::SclDrvStrengthRegVal(float strength) const {
    if (strength == 2.0f)
        return 0;
    if (strength == 1.0f)
        return 1;
    if (strength == 0.5f)
        return 2;
    if (strength == 4.0f)
        return 3;
    KFX_ERROR("%s: %s Unsupported DS %f", Name(), "SclDrvStrengthRegVal",
              static_cast<double>(strength));
    return 0;
}

// Differs from the base version in one entry: code 2 stands for 1.5 here and for 0.5 there.
uint8_t CSMBusControllerMerlinBridgeB0::SclDrvStrengthRegVal(float strength) const {
    if (strength == 2.0f)
        return 0;
    if (strength == 1.0f)
        return 1;
    if (strength == 1.5f)
        return 2;
    if (strength == 4.0f)
        return 3;
    KFX_ERROR("%s: %s Unsupported DS %f", Name(), "SclDrvStrengthRegVal",
              static_cast<double>(strength));
    return 0;
}

// The data line has a scale of its own: 4.0 is code 1 here and code 3 for the clock line.
uint8_t CSMBusControllerMerlinBridge::SdaDrvStrengthRegVal(float strength) const {
    if (strength == 2.0f)
        return 0;
    if (strength == 4.0f)
        return 1;
    if (strength == 6.0f)
        return 2;
    if (strength == 8.0f)
        return 3;
    KFX_ERROR("%s: %s Unsupported DS %f", Name(), "SdaDrvStrengthRegVal",
              static_cast<double>(strength));
    return 0;
}

int CSMBusControllerMerlinBridge::SetOutputDriveStrength(float strength) {
    if (!m_task)
        return SMB_FAILED;
    CLogger::Print("%s:%s: driveStrength: %f\n", Name(), "SetOutputDriveStrength",
                   static_cast<double>(strength));
    // Held over the read, the change and the write, so that no other caller opens or closes test
    // mode in between.
    CScopedLock lock(*m_apiLock);
    TestModeEnable(true);
    uint8_t config0 = 0, config1 = 0;
    int result = SMB_OK;
    // Both registers are read before either is written, so a failed read leaves both as they were.
    if (RegRead(Reg(kConfig0), &config0) != 0) {
        KFX_ERROR("%s: %s Read SIB%zu_I2C_CONFIG0 failed", Name(), "SetOutputDriveStrength",
                  size_t{m_sib});
        result = SMB_FAILED;
    } else if (RegRead(Reg(kConfig1), &config1) != 0) {
        KFX_ERROR("%s: %s Read SIB%zu_I2C_CONFIG1 failed", Name(), "SetOutputDriveStrength",
                  size_t{m_sib});
        result = SMB_FAILED;
    } else {
        // Only bits 2 and 3 change. For a strength of 4.0 the clock code 3 becomes 0x0C and the
        // data code 1 becomes 0x04, so a config0 of 0x51 turns into 0x5D and a config1 of 0x51
        // into 0x55.
        config0 = static_cast<uint8_t>((config0 & ~0x0Cu) | SclDrvStrengthRegVal(strength) << 2);
        config1 = static_cast<uint8_t>((config1 & ~0x0Cu) | SdaDrvStrengthRegVal(strength) << 2);
        result = RegWrite(Reg(kConfig0), config0) != 0 || RegWrite(Reg(kConfig1), config1) != 0
                     ? SMB_FAILED
                     : SMB_OK;
    }
    TestModeEnable(false);
    return result;
}

void CSMBusControllerMerlinBridge::RegisterVBlankMargin(VBlankMarginFn fn, void* user) {
    if (!m_task)
        return;
    // TriggerLocked calls the function under this same lock, so it never sees a new function with
    // the old user pointer. Both are used at later triggers and have to stay valid while they are
    // registered.
    CScopedLock lock(*m_apiLock);
    m_vblankMargin = fn;
    m_vblankUser = user;
}

// ---- The pool and staging -----------------------------------------------------------------------

CSMBusControllerMerlinBridge::sSMBRequest* CSMBusControllerMerlinBridge::RequestTake() {
    // Takes the first free record, or gives null when all are in use. Called with the queue lock
    // held.
    sSMBRequest* request = m_free;
    if (request)
        m_free = request->nextFree;
    return request;
}

// Returns a record to the front of the free list. Apart from the constructor's use, the queue lock
// is held. Only the semaphore and the link change, which DropStaged relies on when it logs a
// record it has just given back.
void CSMBusControllerMerlinBridge::RequestGive(sSMBRequest* request) {
    request->semaphore = 0;
    request->nextFree = m_free;
    m_free = request;
}

// Checks a request, copies it into a pool record and puts it at the end of the trigger queue.
// Nothing goes to the chip here. The id and the FIFO size are set by TriggerLocked, since only
// there is the order of sending known.
int CSMBusControllerMerlinBridge::EnqueueOps(const sStage& stage) {
    if (!m_task || stage.subLength > kMaxSubLength ||
        (stage.subLength && !stage.sub && !stage.quick))
        return SMB_FAILED;
    if (stage.kind == kWrite && !stage.quick && stage.dataLength && !stage.writeData)
        return SMB_FAILED;
    // A write that is not copied may be longer, as its bytes stay in the caller's buffer and need
    // no room in the record.
    if (stage.dataLength > kMaxTransferBytes && (stage.kind == kRead || stage.copy))
        return SMB_FAILED;
    // The API lock first, as everywhere: a full queue's flush takes both.
    CScopedLock api(*m_apiLock);
    // Both locks may already belong to this thread: ReadInternal holds the API lock when it calls
    // this, and QueueFlush below takes both once more. They have to be recursive.
    CScopedLock lock(*m_queueLock);
    Ring<kQueueDepth>& queue = QueueOf(stage.priority);
    // This is the queue of requests already sent, not the staged ones. When it is full the flush
    // fails every request in it and tells their waiters; what is staged stays.
    if (queue.Count() >= kQueueDepth) {
        KFX_ERROR("%s: %s %s SW queue full, flush to recover %zu\n", Name(), "EnqueueOps",
                  PriorityName(stage.priority), queue.Count());
        QueueFlush(stage.priority);
    }
    sSMBRequest* request = m_triggerQueue.Count() < kTriggerDepth ? RequestTake() : nullptr;
    // Every record is taken: the request is refused, and nothing staged is lost.
    if (!request)
        return SMB_FAILED;
    request->timeCode = IspTimeCodeGet();
    request->kind = stage.kind;
    request->address = stage.address;
    request->subLength = static_cast<uint8_t>(stage.subLength);
    // The number of a quick request is split high byte first: 0x300A with a length of 2 gives 0x30
    // from the shift by 8, then 0x0A from the shift by 0.
    for (size_t i = 0; i < stage.subLength; i++)
        request->sub[i] =
            stage.quick ? static_cast<uint8_t>(stage.quickSub >> (8 * (stage.subLength - 1 - i)))
                        : stage.sub[i];
    request->dataLength = stage.dataLength;
    request->readBuffer = stage.readBuffer;
    request->writeData = nullptr;
    if (stage.kind == kWrite) {
        if (stage.quick) {
            // The same split for the value: 0x1234 with a length of 2 gives 0x12, 0x34, and with a
            // length of 1 only 0x34.
            for (size_t i = 0; i < stage.dataLength; i++)
                request->data[i] =
                    static_cast<uint8_t>(stage.quickData >> (8 * (stage.dataLength - 1 - i)));
        } else if (stage.copy) {
            std::memcpy(request->data.data(), stage.writeData, stage.dataLength);
        } else {
            // Only the pointer is kept, so the caller's bytes must stay unchanged until the
            // request is sent. WriteInternal can rely on that because it does not return before
            // then.
            request->writeData = stage.writeData;
        }
    }
    request->semaphore = 0;
    request->synchronous = stage.synchronous;
    request->quick = stage.quick;
    request->priority = stage.priority;
    request->cmdId = 0;
    request->fifoBytes = 0;
    request->fetch = false;
    request->stranded = false;
    // There is room: the count was tested above under the same lock.
    m_triggerQueue.Push(request);
    return SMB_OK;
}

// Asks for a copy of the data, so the caller may reuse its buffer as soon as this returns.
int CSMBusControllerMerlinBridge::EnqueueWrite(uint16_t device, const uint8_t* address,
                                               size_t addressLength, const uint8_t* data,
                                               size_t length, uint32_t priority) {
    return EnqueueOps({kWrite, device, address, addressLength, 0, data, 0, nullptr, length, false,
                       false, true, PriorityOf(priority)});
}

int CSMBusControllerMerlinBridge::EnqueueQuickWrite(uint16_t device, uint32_t address,
                                                    size_t addressLength, uint32_t data,
                                                    size_t length, uint32_t priority) {
    // Both numbers have 32 bits. A fifth byte would make EnqueueOps shift by 32 or more, which C++
    // leaves undefined.
    if (length > 4 || addressLength > 4)
        return SMB_FAILED;
    return EnqueueOps({kWrite, device, nullptr, addressLength, address, nullptr, data, nullptr,
                       length, false, true, true, PriorityOf(priority)});
}

// ---- Sending ------------------------------------------------------------------------------------

void CSMBusControllerMerlinBridge::DropStaged(const char* why, int lpNeed, int hpNeed) {
    const sSMBRequest* last = nullptr;
    while (sSMBRequest* request = m_triggerQueue.Pop()) {
        // The record is read again for the log after it went back to the pool. That holds because
        // the caller keeps the queue lock, so nobody can take the record in between.
        last = request;
        RequestGive(request);
    }
    if (why && last)
        KFX_ERROR("%s: %s FIFO full fail need LP %u HP %u, last req %s (%#02x, %#04x)\n", Name(),
                  why, static_cast<unsigned>(lpNeed), static_cast<unsigned>(hpNeed),
                  last->kind == kRead ? "READ " : "WRITE", last->address, last->SubNumber());
}

int CSMBusControllerMerlinBridge::Trigger(bool checkTime, eDeviceI2CUpdateType type,
                                          SemaphoreId done) {
    if (!m_task)
        return SMB_FAILED;
    CScopedLock lock(*m_apiLock);
    // The methods that already hold the API lock call TriggerLocked directly, so that their own
    // request and its sending cannot be separated.
    return TriggerLocked(checkTime, type, done);
}

// Sends everything staged, in order, or drops the batch as a whole when it does not fit or would
// take too long. Called with the API lock held and the queue lock free. On every path the trigger
// queue is empty afterwards, so a caller that tries again has to stage its request again. Once
// sending has begun, single requests can fail while others go out; the result is then the first
// failure.
int CSMBusControllerMerlinBridge::TriggerLocked(bool checkTime, eDeviceI2CUpdateType type,
                                                SemaphoreId done) {
    m_queueLock->Lock();
    // With nothing staged the result is SMB_OK and `done` is not signalled, as there is no request
    // to carry it.
    if (m_triggerQueue.Empty()) {
        m_queueLock->Unlock();
        return SMB_OK;
    }
    // Given up for the waits that follow, because the task needs it to handle a NACK, and the
    // bridge may not come to rest before that. The API lock keeps others from staging anything
    // meanwhile.
    m_queueLock->Unlock();
    // A FIFO write that failed in an earlier batch may have left part of its command in the chip:
    // this batch's bytes would run as the rest of it.
    FlushFailedSends();
    // A read that a flush found on the wire still ends, and its bytes land in the read FIFO ahead
    // of those of any read sent behind it, which would take them for its own: nothing is sent
    // until the bridge is idle and that FIFO emptied.
    for (const eMerlinSibPriority p : {MERLIN_SIB_PRIORITY_LP, MERLIN_SIB_PRIORITY_HP}) {
        if (m_unsettled[p] && !Settle(p)) {
            KFX_ERROR("%s: %s bridge still busy after a %s flush, batch dropped\n", Name(),
                      "Trigger", PriorityName(p));
            m_queueLock->Lock();
            DropStaged(nullptr, 0, 0);
            m_queueLock->Unlock();
            return SMB_FAILED;
        }
    }
    m_queueLock->Lock();
    int need[2] = {0, 0};
    for (size_t i = 0; i < m_triggerQueue.Count(); i++) {
        sSMBRequest* request = m_triggerQueue.At(i);
        // The FIFO bytes of one request. A write takes a three-byte header, the sub-address and
        // the data: 2 + 1 + 3 = 6 for one byte to a 16-bit register. A read with a sub-address is
        // two commands, so it takes two headers: 2 + 6 = 8, whatever its length.
        const size_t bytes = request->kind == kWrite ? request->subLength + request->dataLength + 3
                             : request->subLength    ? request->subLength + 6
                                                     : 3;
        // The record has one byte for the size and is capped at 255; the sum for the batch uses
        // the full number.
        request->fifoBytes = static_cast<uint8_t>(std::min<size_t>(bytes, 0xFF));
        need[request->priority] += static_cast<int>(bytes);
    }
    // A batch above these sizes is refused as SMB_FAILED at once. SMB_FIFO_FULL below is for one
    // that would have room at another time.
    if (need[0] > 192 || need[1] > 64) {
        DropStaged("Trigger", need[0], need[1]);
        m_queueLock->Unlock();
        return SMB_FAILED;
    }
    // Starts from the driver's own count, which costs no bus transfer. It drops only when a
    // completion is handled, so it can be higher than what the FIFO really holds; the chip is
    // asked only if the batch seems not to fit. A priority that the batch does not use counts as
    // 0.
    int occupancy[2] = {need[0] ? m_outstanding[0] : 0, need[1] ? m_outstanding[1] : 0};
    auto fits = [&] {
        return occupancy[0] + need[0] <= static_cast<int>(kLpFifoBytes) &&
               occupancy[1] + need[1] <= static_cast<int>(kHpFifoBytes);
    };
    // The queue lock is let go once in each round, which gives the task a chance to complete
    // requests.
    for (int attempt = 1; !fits() && attempt <= kRoomTries; attempt++) {
        m_queueLock->Unlock();
        KFX_WARN("%s: %s FIFO full occu LP %u HP %u, need LP %u HP %u try %u\n", Name(), "Trigger",
                 occupancy[0], occupancy[1], need[0], need[1], attempt);
        m_queueLock->Lock();
        for (int p = 0; p < 2; p++)
            if (need[p])
                occupancy[p] = CmdFifoOccupancyGet(static_cast<eMerlinSibPriority>(p));
    }
    if (!fits()) {
        // An HP overflow moves the whole batch to LP if that has room. With 60 bytes held and 10
        // needed in HP, 20 needed and 30 held in LP, 70 reaches 64 while 20 + 10 + 30 = 60 stays
        // below 192. The requests keep their order, since all of them now go through one FIFO.
        if (occupancy[1] + need[1] >= 64 && need[0] + need[1] + occupancy[0] < 192) {
            KFX_WARN("%s: %s HP FIFO will overflow, redirect %u to LP\n", Name(), "Trigger",
                     need[1]);
            for (size_t i = 0; i < m_triggerQueue.Count(); i++)
                m_triggerQueue.At(i)->priority = MERLIN_SIB_PRIORITY_LP;
            need[0] += need[1];
            need[1] = 0;
        } else {
            DropStaged("Trigger", need[0], need[1]);
            m_queueLock->Unlock();
            return SMB_FIFO_FULL;
        }
    }
    if (checkTime && m_vblankMargin) {
        const uint32_t bytes = static_cast<uint32_t>(need[0] + need[1]);
        // Eight bits for each byte, in microseconds, and half as much again: 10 bytes at 400 kHz
        // are 200, then 300. A speed of 0 is taken as 1 to avoid a division by zero. Even then the
        // largest batch, 256 bytes, gives 3,072,000,000, which still fits 32 bits.
        uint32_t tx =
            static_cast<uint32_t>(uint64_t{bytes} * 8'000'000u / (m_speedHz ? m_speedHz : 1));
        tx += tx / 2;
        const uint32_t limit = m_vblankMargin(m_vblankUser, type);
        // A batch that needs exactly the time left is still sent; one that needs more is dropped
        // before any byte reaches the chip.
        if (limit < tx) {
            KFX_ERROR("%s: (Trigger) Not enough time:", Name());
            KFX_ERROR("\t\t timeLimit %u < txTimeUs %u\n", limit, tx);
            DropStaged(nullptr, 0, 0);
            m_queueLock->Unlock();
            return SMB_NO_TIME;
        }
    }

    int result = SMB_OK;
    while (sSMBRequest* request = m_triggerQueue.Pop()) {
        const eMerlinSibPriority p = request->priority;
        const bool last = m_triggerQueue.Empty();
        // The caller's semaphore rides on the last request in staging order; the others complete
        // without telling anyone.
        request->semaphore = last ? done : 0;
        if (m_sendFailed[p]) {
            // The chip may hold part of an earlier command, of this batch or of one whose flush
            // did not reach the chip: these bytes would run as its tail. The request is not sent;
            // the batch's result tells the caller.
            KFX_ERROR("%s: %s %s %s (%#02x, %#04x) not sent after a failed FIFO write\n", Name(),
                      "Trigger", request->kind == kRead ? "READ " : "WRITE", PriorityName(p),
                      request->address, request->SubNumber());
            RequestGive(request);
            result = result != SMB_OK ? result : SMB_FAILED;
            continue;
        }
        // Ids are consecutive within a priority and wrap at eight bits. The chip's ids are
        // compared through m_idMask, as only those low bits count.
        request->cmdId = static_cast<uint8_t>(m_nextId[p] + 1);
        // Completions keep coming on long batches: every third LP and fifth HP command asks.
        const uint8_t sinceDone = static_cast<uint8_t>((request->cmdId - m_doneId[p]) & m_idMask);
        const bool notify =
            (last && done != 0) || sinceDone % (p == MERLIN_SIB_PRIORITY_HP ? 5 : 3) == 0;
        if (!QueueOf(p).Push(request)) {
            KFX_ERROR("%s: %s: Enqueue req cmdId %d %s failed, %s queue full", Name(), "Trigger",
                      request->cmdId, PriorityName(p), PriorityName(p));
            RequestGive(request);
            continue;
        }
        // Set before the bytes go out, because LpCmdFifoReady counts back from this id to see how
        // many earlier commands are still to run.
        m_nextId[p] = request->cmdId;
        // Cleared before the command can end, so that a waiter does not read the outcome of an
        // earlier request.
        m_completion = kPending;
        request->notify = notify;
        int sent;
        if (request->kind == kRead) {
            sent = SendReadOps(request);
        } else if (request->kind == kWrite) {
            sent = SendWriteOps(request);
        } else {
            KFX_ERROR("%s: %s Invalid OP flag %i", Name(), "Trigger",
                      static_cast<int>(request->kind));
            sent = SMB_FAILED;
        }
        if (sent == SMB_NO_TIME) {
            // The chip never saw the command: it leaves the queue and its id, and the caller
            // learns that it was not sent.
            QueueOf(p).PopBack();
            // The id is handed out again to the next request. A gap would put CompleteOldest out
            // of step, since it counts one id for each request it takes from the queue.
            m_nextId[p] = static_cast<uint8_t>(request->cmdId - 1);
            RequestGive(request);
            result = result != SMB_OK ? result : SMB_FIFO_FULL;
            continue;
        }
        // Every read that went out whole takes its own bytes from the read FIFO when it completes,
        // whether or not anyone waits for it: left there, they would be the next read's.
        request->fetch = request->kind == kRead && sent == SMB_OK;
        if (sent != SMB_OK) {
            KFX_ERROR("%s: %s: Send%sOps error %x", Name(), "Trigger",
                      request->kind == kRead ? "Read" : "Write", static_cast<unsigned>(sent));
            // The request stays in its queue, marked, so that FlushFailedSends can tell the whole
            // commands before it from the broken one. Its semaphore is dropped because the caller
            // hears of the failure from the result.
            request->semaphore = 0;
            request->stranded = true;
            m_sendFailed[p] = true;
            result = result != SMB_OK ? result : sent;
        }
        // CompleteOldest takes these bytes off again, and a flush sets the count to zero.
        m_outstanding[p] = static_cast<uint16_t>(m_outstanding[p] + request->fifoBytes);
    }
    // Read while the queue lock is still held. The flush itself must run without it, since it
    // waits for the chip while the task may have a NACK to handle.
    const bool failed = m_sendFailed[0] || m_sendFailed[1];
    m_queueLock->Unlock();
    // Nothing may wait on a later request to take the failed command out of the chip: once the
    // chip has run what came before it, it is flushed now.
    if (failed)
        FlushFailedSends();
    return result;
}

int CSMBusControllerMerlinBridge::CmdFifoFill(eMerlinSibPriority priority, const uint8_t* bytes,
                                              size_t n, bool first) {
    const size_t limit = priority == MERLIN_SIB_PRIORITY_HP ? kHpFifoBytes : kLpFifoBytes;
    if (n > limit) {
        if (priority == MERLIN_SIB_PRIORITY_HP)
            KFX_ERROR("%s: %s Size %u B greater than HP max %u B", Name(), "CmdFifoFill",
                      static_cast<unsigned>(n), static_cast<unsigned>(limit));
        else
            KFX_ERROR("%s: %s Size %u B greater than LP max %u B", Name(), "CmdFifoFill",
                      static_cast<unsigned>(n), static_cast<unsigned>(limit));
        return SMB_FAILED;
    }
    // Only the start of a command may be held back. Once the chip has the first part, the rest has
    // to follow, or later bytes would be taken for it. SMB_NO_TIME here means that no byte was
    // written; TriggerLocked relies on this and takes the request back.
    if (first && priority == MERLIN_SIB_PRIORITY_LP && !LpCmdFifoReady()) {
        KFX_ERROR("%s: %s last LP CMD dropped! Increae retries?\n", Name(), "CmdFifoFill");
        return SMB_NO_TIME;
    }
    // The two ports lie side by side, LP first: HP on bridge 2 is 0x32E1.
    const uint16_t port = Reg(static_cast<uint8_t>(kCommandFifo + priority));
    const uint8_t address[] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    const int written =
        m_spmi ? m_spmi->WriteInternal(false, 0, kSpmiTimeout, kSlave, address, 2, bytes, n, false)
               : SMB_FAILED;
    if (written != 0)
        KFX_ERROR("%s: %s SPMI wr %u B fail", Name(), "CmdFifoFill", static_cast<unsigned>(n));
    return written;
}

// Builds a write command as header, byte count, address and data, and sends it in one or two
// parts. Writing 0x55 to register 0x300A of device 0x10 gives the header, then 0x03, 0x20, 0x30,
// 0x0A, 0x55.
int CSMBusControllerMerlinBridge::SendWriteOps(sSMBRequest* request) {
    const size_t total = request->subLength + request->dataLength;
    uint8_t stream[3 + kMaxSubLength + kMaxTransferBytes];
    const uint8_t header = Header(request->cmdId, request->notify);
    if (total > kMaxBurst)
        KFX_WARN("%s: W Exceed 64 B! SIB hdr %#02x len %u addr %#02x (%#02x)\n", Name(), header,
                 static_cast<unsigned>(total), request->address, request->SubNumber());
    stream[0] = header;
    // Counts sub-address and data, not the three header bytes. It fits one byte because
    // TriggerLocked refuses a batch of more than 192 bytes, headers included, which leaves at most
    // 189.
    stream[1] = static_cast<uint8_t>(total);
    stream[2] = static_cast<uint8_t>(request->address << 1);
    std::memcpy(stream + 3, request->sub.data(), request->subLength);
    const uint8_t* data = request->Bytes();
    // A record that holds its bytes goes out at once; a caller's buffer after the first eight.
    const size_t head =
        request->writeData == nullptr
            ? request->dataLength
            : std::min(request->dataLength, kFirstWriteBytes > 3u + request->subLength
                                                ? kFirstWriteBytes - 3 - request->subLength
                                                : size_t{0});
    std::memcpy(stream + 3 + request->subLength, data, head);
    int result = CmdFifoFill(request->priority, stream, 3 + request->subLength + head, true);
    // If this second part fails, the chip is left with the beginning of a command. TriggerLocked
    // then marks the priority, and nothing more is sent on it before a flush.
    if (result == SMB_OK && head < request->dataLength) {
        result = CmdFifoFill(request->priority, data + head, request->dataLength - head, false);
        if (result != SMB_OK)
            KFX_ERROR("%s: %s fail to write %u B data to cmd FIFO\n", Name(), "SendWriteOps",
                      static_cast<unsigned>(request->dataLength - head));
    } else if (result == SMB_NO_TIME) {
        KFX_ERROR("%s: %s Dropping WRITE to (%#02x) Reg: %#04x\n", Name(), "SendWriteOps",
                  request->address, request->SubNumber());
    } else if (result != SMB_OK) {
        KFX_ERROR("%s: %s fail to write %u B header to cmd FIFO\n", Name(), "SendWriteOps",
                  static_cast<unsigned>(3 + request->subLength + head));
    }
    return result;
}

// With a sub-address a read is two commands in one transfer: a write of the sub-address, then the
// read. Four bytes from register 0x300A of device 0x10 give header, 0x02, 0x20, 0x30, 0x0A,
// header, 0x04, 0x21. Both carry the same id, so they count as one request in the queue.
int CSMBusControllerMerlinBridge::SendReadOps(sSMBRequest* request) {
    uint8_t stream[6 + kMaxSubLength];
    size_t n = 0;
    const uint8_t header = Header(request->cmdId, request->notify);
    if (request->dataLength > kMaxBurst)
        KFX_WARN("%s: R Exceed 64 B! SIB hdr %#02x len %u addr %#02x (%#02x)\n", Name(), header,
                 static_cast<unsigned>(request->dataLength), request->address,
                 request->SubNumber());
    if (request->subLength) {
        // The first half never asks for a completion: it would be reported under the request's id
        // before the read's data has arrived.
        stream[n++] = Header(request->cmdId, false);
        stream[n++] = request->subLength;
        stream[n++] = static_cast<uint8_t>(request->address << 1);
        for (size_t i = 0; i < request->subLength; i++)
            stream[n++] = request->sub[i];
    }
    stream[n++] = header;
    stream[n++] = static_cast<uint8_t>(request->dataLength);
    stream[n++] = static_cast<uint8_t>(request->address << 1 | 1);
    const int result = CmdFifoFill(request->priority, stream, n, true);
    if (result == SMB_NO_TIME)
        KFX_ERROR("%s: %s Dropping READ from (%#02x) Reg: %#04x\n", Name(), "SendReadOps",
                  request->address, request->SubNumber());
    else if (result != SMB_OK)
        KFX_ERROR("%s: %s fail to write %u B header to cmd FIFO\n", Name(), "SendReadOps",
                  static_cast<unsigned>(n));
    return result;
}

// Decides whether the next LP command may be written. It goes ahead if the previous command has
// run or if more than three are waiting; with one to three waiting it first lets the bridge run
// dry. False means that the command should not be written at all.
bool CSMBusControllerMerlinBridge::LpCmdFifoReady() {
    CScopedLock lock(*m_apiLock);
    uint8_t info = 0;
    if (RegRead(Reg(kLastCommandInfo), &info) != 0) {
        KFX_ERROR("%s: %s LAST_COMMAND_INFO read failed", Name(), "LpCmdFifoReady");
        return false;
    }
    const unsigned executed = info & 0x0F;
    // m_nextId is already the id of the command about to be written, so one less is the command
    // before it. With 9 and an executed id of 6 the result is 2 and the code waits; with an
    // executed id of 8 it is 0. The mask keeps this right when the four bits wrap.
    const unsigned ahead = (m_nextId[0] - 1u - executed) & 0x0F;
    if (ahead < 1 || ahead > 3)
        return true;
    uint8_t busy = 0xFF, occupancy = 0xFF;
    for (int poll = 0; poll < kLpReadyPolls; poll++) {
        // Both must hold, as the bridge can be idle between two commands while its FIFO still has
        // some. The starting values of 0xFF and the tests on each read make an unreadable register
        // count as not ready.
        if (RegRead(Reg(kBusy), &busy) == 0 && busy == 0 &&
            RegRead(Reg(kLpWriteOccupancy), &occupancy) == 0 && occupancy == 0)
            return true;
        kfx::os::TaskDelay(1);
    }
    KFX_ERROR("%s: %s timeout ID FIFO top %u, bottom %u\n", Name(), "LpCmdFifoReady",
              static_cast<unsigned>(m_nextId[0] & 0x0F), executed);
    return false;
}

// Asks the chip how many bytes a command FIFO holds. A count that cannot be read is reported as
// 0xC0, 192 bytes, so that the caller takes the FIFO for full rather than empty.
int CSMBusControllerMerlinBridge::CmdFifoOccupancyGet(eMerlinSibPriority priority) {
    uint8_t value = 0xC0;
    if (priority == MERLIN_SIB_PRIORITY_HP)
        return RegRead(Reg(kOccupancy), &value) == 0 ? value : 0xC0;
    const bool read = RegRead(Reg(kLpWriteOccupancy), &value) == 0;
    // On this variant a failed read or a reading of exactly 0xC0 is tried once more, and the
    // second answer stands.
    if (m_variant.occupancyRetry && (!read || value == 0xC0)) {
        if (RegRead(Reg(kLpWriteOccupancy), &value) != 0)
            value = 0xC0;
    } else if (!read) {
        value = 0xC0;
    }
    return value;
}

// ---- Completion, NACK, errors -------------------------------------------------------------------

int CSMBusControllerMerlinBridge::ReadFifoDrain(eMerlinSibPriority priority, uint8_t* buffer,
                                                size_t n) {
    if (n > kMaxTransferBytes) {
        KFX_ERROR("%s: %s %s Size %u B greater than max %u B", Name(), "ReadFifoDrain",
                  PriorityName(priority), static_cast<unsigned>(n),
                  static_cast<unsigned>(kMaxTransferBytes));
        return SMB_FAILED;
    }
    // The read FIFO gives out bytes in the order the reads ran, with nothing to say whose they
    // are. Each read must therefore take exactly its own length, and in queue order.
    const uint16_t port = Reg(static_cast<uint8_t>(kReadFifo + priority));
    const uint8_t address[] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    const int result = m_spmi
                           ? m_spmi->ReadInternal(false, m_spmi->DefaultSemaphore(), kSpmiTimeout,
                                                  kSlave, address, 2, buffer, n, false)
                           : SMB_FAILED;
    if (result != 0)
        KFX_ERROR("%s: %s SPMI rd %u B fail", Name(), "ReadFifoDrain", static_cast<unsigned>(n));
    return result;
}

// Completes the requests that the chip reports as done. Not every command asks for a completion,
// so one id stands for all before it: with 4 as the last id handled and 7 reported, requests 5, 6
// and 7 are completed. Runs in the task, and in a caller's thread from Wait.
void CSMBusControllerMerlinBridge::XenProcess(eMerlinSibPriority priority) {
    CScopedLock lock(*m_queueLock);
    uint8_t last = 0;
    if (RegRead(Reg(static_cast<uint8_t>(kLastInterruptId + priority)), &last) != 0) {
        KFX_ERROR("%s: %s %s LAST_INT_CMD_ID read failed", Name(), "XenProcess",
                  PriorityName(priority));
        return;
    }
    Ring<kQueueDepth>& queue = QueueOf(priority);
    // The id may be that of a flushed command's completion, which a new request can hold again:
    // it is the new request's only once the chip has moved past it or run everything queued.
    if (m_staleArmed[priority] && ((last ^ m_staleId[priority]) & m_idMask) == 0) {
        if (queue.Empty())
            return;
        if (!FifoDrained(priority)) {
            KFX_WARN("%s: %s %s completion ID %u of a flushed command dropped\n", Name(),
                     "XenProcess", PriorityName(priority), static_cast<unsigned>(last));
            return;
        }
    }
    m_staleArmed[priority] = false;
    // The occupancy of this priority's read FIFO, not of its command FIFO: those two registers
    // follow the HP command FIFO's.
    const uint16_t held = Reg(static_cast<uint8_t>(kOccupancy + 1 + priority));
    // Ids alone cannot show a full turn: with a mask of 15 and 16 commands sent after id 0, the
    // last is 16, whose low bits are 0 again. Then only the length of the queue shows that there
    // is something to complete.
    while (!queue.Empty() && (((m_doneId[priority] ^ last) & m_idMask) != 0 ||
                              queue.Count() >= m_variant.forcedCompletion)) {
        // A late completion of a flushed command carries an id that a new request holds again:
        // a read whose bytes are not yet in the read FIFO has not run, and waits for its own.
        const sSMBRequest* front = queue.Front();
        uint8_t bytes = 0;
        if (front->fetch && front->dataLength && RegRead(held, &bytes) == 0 &&
            bytes < front->dataLength) {
            KFX_WARN("%s: %s %s completion ID %u before its read data, not yet done\n", Name(),
                     "XenProcess", PriorityName(priority), front->cmdId);
            break;
        }
        CompleteOldest(priority);
    }
}

// Takes the oldest request from its queue, fetches a read's data and tells the waiter. The queue
// must not be empty and the queue lock must be held. The completed id is counted up rather than
// copied from the request; a difference between the two is logged and changes nothing else.
void CSMBusControllerMerlinBridge::CompleteOldest(eMerlinSibPriority priority) {
    m_doneId[priority]++;
    sSMBRequest* request = QueueOf(priority).Pop();
    if (((request->cmdId ^ m_doneId[priority]) & m_idMask) != 0)
        KFX_WARN("%s: %s %s CMD ID mismatch! ID req %u cnt %u\n", Name(), "XenProcess",
                 PriorityName(priority), request->cmdId, m_doneId[priority]);
    bool whole = true;
    // A read that was refused, or did not go out whole, has `fetch` cleared and takes nothing,
    // since its bytes would be another read's.
    if (request->fetch && request->dataLength)
        whole = ReadFifoDrain(priority, request->readBuffer, request->dataLength) == 0;
    // A read whose data could not be fetched did not succeed.
    if (!whole)
        ErrorCountAdjust(1);
    if (request->semaphore) {
        // Set before the signal, because the waiter reads it as soon as it wakes.
        m_completion = whole ? kCompleted : kFailed;
        kfx::os::SemaphoreSignal(request->semaphore);
    }
    // Never takes off more than is counted; the unsigned number would otherwise wrap and make the
    // FIFO look full.
    m_outstanding[priority] = static_cast<uint16_t>(
        m_outstanding[priority] - std::min<uint16_t>(m_outstanding[priority], request->fifoBytes));
    RequestGive(request);
}

// Tells the waiter of a refused command that it failed. The request stays in the queue, so that
// the ids stay in step, and leaves it later like any completed one.
void CSMBusControllerMerlinBridge::ErrNackSignal(uint8_t id, eMerlinSibPriority priority) {
    CScopedLock lock(*m_queueLock);
    Ring<kQueueDepth>& queue = QueueOf(priority);
    for (size_t i = 0; i < queue.Count(); i++) {
        sSMBRequest* request = queue.At(i);
        if (((request->cmdId ^ id) & m_idMask) != 0)
            continue;
        ErrorCountAdjust(1);
        request->fetch = false;  // Not acknowledged: no bytes come.
        if (request->semaphore) {
            if (!request->synchronous)
                KFX_ERROR("%s: %s Async transaction ID %u failed ((%#02x) @ %#04x)!\n", Name(),
                          "ErrNackSignal", id, request->address, request->SubNumber());
            m_completion = kFailed;
            kfx::os::SemaphoreSignal(request->semaphore);
            // The waiter has been told; without this, CompleteOldest would signal it a second time
            // and report success.
            request->semaphore = 0;
        }
        return;
    }
    KFX_WARN("%s: %s no matching nack CMD_ID (%u), possible flush?\n", Name(), "ErrNackSignal", id);
}

// Handles a command that a device did not acknowledge: finds out which one it was, clears the FIFO
// that it holds up, and fails the request. It gives SMB_FAILED when the event cannot be read or
// belongs to another bridge.
int CSMBusControllerMerlinBridge::NackProcess() {
    std::array<uint32_t, 2> flushes{};
    {
        CScopedLock lock(*m_queueLock);
        // Noted before anything is read from the chip. If the count has changed by the time the
        // lock is taken again, a flush came in between, and the id read here may already belong to
        // a new request.
        flushes = m_flushes;
    }
    uint8_t event = 0;
    if (RegRead(kEvent, &event) != 0) {
        KFX_ERROR("%s: %s EVENT read failed", Name(), "NackProcess");
        return SMB_FAILED;
    }
    if ((event >> m_sib & 1) == 0)
        return SMB_FAILED;  // Another bridge's.
    uint8_t info0 = 0, info1 = 0;
    if (RegRead(Reg(kNackInfo0), &info0) != 0) {
        KFX_ERROR("%s: NACK_INFO0 read failed", Name());
    } else if ((info0 & 0x80) == 0) {
        KFX_ERROR("%s: %s EVENT %#02x, INFO %#02x, Invalid NACK!", Name(), "NackProcess", event,
                  info0);
    } else {
        m_errDetected++;
        if (RegRead(Reg(kNackInfo1), &info1) != 0) {
            KFX_ERROR("%s: NACK_INFO1 read failed", Name());
        } else {
            // Waits without the queue lock, so that other threads are not held up for the length
            // of the polling.
            if (!WaitIdle())
                return SMB_OK;
            // Bit 7 gives the priority and the lower seven the id: 0x85 is HP command 5.
            const bool hp = (info1 & 0x80) != 0;
            const eMerlinSibPriority priority =
                hp ? MERLIN_SIB_PRIORITY_HP : MERLIN_SIB_PRIORITY_LP;
            const uint8_t skip = hp ? kHpSkip : kLpSkip;
            // Held from the comparison to the skip. TriggerLocked writes commands under the same
            // lock, so none can slip in between and be wiped by the skip.
            CScopedLock lock(*m_queueLock);
            if (m_flushes[priority] != flushes[priority]) {
                // The flush skipped the command; a skip now would wipe the commands sent since.
                KFX_WARN("%s: %s %s NACK CMD_ID (%u) of a flushed command dropped\n", Name(),
                         "NackProcess", PriorityName(priority), info1 & 0x7Fu);
            } else {
                if (RegWrite(Reg(kFifoControl), skip) != 0)
                    KFX_ERROR("%s: %s FIFO ctrl skip cmd failed, %#02x", Name(), "NackProcess",
                              skip);
                ErrNackSignal(static_cast<uint8_t>(info1 & 0x7F), priority);
            }
        }
    }
    // Writes only this bridge's bit, 0x04 for bridge 2, and leaves the events of the others to
    // their own drivers. Until it is cleared, RunDown does not count the bridge as run down.
    if (RegWrite(kEvent, static_cast<uint8_t>(1u << m_sib)) != 0)
        KFX_ERROR("%s: %s SIB_%zu EVENT clear failed", Name(), "NackProcess", size_t{m_sib});
    return SMB_OK;
}

// Reads the bridge's two error registers, logs them and recovers. The first is only logged and
// cleared; the second tells which FIFOs are in trouble: bits 0 and 1 for the LP and HP command
// FIFOs, bits 2 and 3 for their read FIFOs.
void CSMBusControllerMerlinBridge::ErrProcess() {
    m_errDetected++;
    uint8_t error0 = 0, error1 = 0, info = 0;
    if (RegRead(Reg(kError0), &error0) != 0)
        KFX_ERROR("%s: %s SIB_EVENT_ERROR_0 read failed\n", Name(), "ErrProcess");
    if (RegRead(Reg(kError1), &error1) != 0)
        KFX_ERROR("%s: %s SIB_EVENT_ERROR_1 read failed\n", Name(), "ErrProcess");
    if (RegRead(Reg(kLastCommandInfo), &info) != 0)
        KFX_ERROR("%s: %s LAST_COMMAND_INFO read failed", Name(), "ErrProcess");
    else
        KFX_ERROR("%s: %s LAST_COMMAND_INFO ID %u PRIO %s", Name(), "ErrProcess", info & 0x7Fu,
                  PriorityName(info >> 7));
    if (error0 != 0) {
        if (RegWrite(Reg(kError0), 0) != 0)
            KFX_ERROR("%s: %s SIB_EVENT_ERROR_0 clear failed\n", Name(), "ErrProcess");
        KFX_ERROR("%s: %s Got an ERROR_0 event %#02x", Name(), "ErrProcess", error0);
    }
    if (error1 == 0)
        return;
    if ((error1 & 0x0F) != 0)
        WaitIdle();
    // Read before the skips, which change them. The occupancy decides which skip value is used; a
    // priority without an error is not read and is logged as 0.
    const int lp = (error1 & 1) ? CmdFifoOccupancyGet(MERLIN_SIB_PRIORITY_LP) : 0;
    const int hp = (error1 & 2) ? CmdFifoOccupancyGet(MERLIN_SIB_PRIORITY_HP) : 0;
    auto skip = [&](uint8_t value) {
        if (RegWrite(Reg(kFifoControl), value) != 0)
            KFX_ERROR("%s: %s Cmd FIFO ctrl skip cmd failed, %#02x", Name(), "ErrProcess", value);
    };
    if (error1 & 1)
        skip(lp != 0 ? kLpSkipHeld : kLpSkip);
    if (error1 & 2)
        skip(hp != 0 ? kHpSkipHeld : kHpSkip);
    if (error1 & 0x0C) {
        // Joins both read FIFOs in one write: LP alone gives 0x2D, HP alone 0x8D, and both 0xAD.
        const auto flush =
            static_cast<uint8_t>(((error1 >> 3) & 1) << 7 | ((error1 & 4) ? 0x2D : 0x0D));
        if (RegWrite(Reg(kFifoControl), flush) != 0)
            KFX_ERROR("%s: %s Read FIFO ctrl flush cmd failed, %#02x", Name(), "ErrProcess", flush);
    }
    // Cleared last, after the recovery of each FIFO named in it.
    if (RegWrite(Reg(kError1), 0) != 0)
        KFX_ERROR("%s: %s SIB_EVENT_ERROR_1 clear failed\n", Name(), "ErrProcess");
    KFX_ERROR("%s: %s Got an ERROR_1 event %#02x, occ LP %u HP %u", Name(), "ErrProcess", error1,
              static_cast<unsigned>(lp), static_cast<unsigned>(hp));
}

void CSMBusControllerMerlinBridge::WarnProcess() {
    // One transfer covers four registers in a row: LP write, HP write, LP read, HP read.
    uint8_t occupancy[4] = {};
    const uint16_t first = Reg(kLpWriteOccupancy);
    const uint8_t address[] = {static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first)};
    if (!m_spmi || m_spmi->Read(kSlave, address, 2, occupancy, 4, kSpmiTimeout) != 0)
        KFX_ERROR("%s: %s SIB_OCCUPANCY read failed\n", Name(), "WarnProcess");
    else
        KFX_WARN("%s: %s Occupancy: LPW %u HPW %u LPR %u HPR %u\n", Name(), "WarnProcess",
                 occupancy[0], occupancy[1], occupancy[2], occupancy[3]);
    uint8_t warn[4] = {};
    const uint16_t reg = Reg(kOverflowWarn);
    const uint8_t warnAddress[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    if (!m_spmi || m_spmi->Read(kSlave, warnAddress, 2, warn, 4, kSpmiTimeout) != 0) {
        KFX_ERROR("%s: %s SIB_EVENT_OFLOW_WARN read failed\n", Name(), "WarnProcess");
        return;
    }
    // By this table the warning registers have HP before LP, the other way round from the
    // occupancies above.
    constexpr const char* names[] = {"HPW", "LPW", "HPR", "LPR"};
    for (size_t i = 0; i < 4; i++)
        if (warn[i])
            KFX_WARN("%s: %s %s overflow warning, watermark reached!\n", Name(), "WarnProcess",
                     names[i]);
    // Clears all four at once, including those that gave no warning.
    const uint8_t zeros[4] = {};
    if (m_spmi->Write(kSlave, warnAddress, 2, zeros, 4, kSpmiTimeout) != 0)
        KFX_ERROR("%s: %s SIB_EVENT_OFLOW_WARN write failed\n", Name(), "WarnProcess");
}

// The usual form, for a flush outside FlushFailedSends: the last id handled so far is also the one
// to compare the chip's last completion with.
int CSMBusControllerMerlinBridge::QueueFlush(eMerlinSibPriority priority) {
    CScopedLock api(*m_apiLock);
    CScopedLock lock(*m_queueLock);
    return QueueFlush(priority, m_doneId[priority]);
}

// Empties one priority, in the driver and in the chip, and starts its ids again. `doneBefore` is
// the last id whose completion the task had handled; FifoSettle needs it to see whether another is
// still on its way. The result is SMB_OK only if the bridge became idle, the FIFO was emptied and
// the bridge was started again. Staged requests are not touched.
int CSMBusControllerMerlinBridge::QueueFlush(eMerlinSibPriority priority, uint8_t doneBefore) {
    CScopedLock api(*m_apiLock);
    CScopedLock lock(*m_queueLock);
    // The next request gets id 1 again. A completion or NACK of a flushed command can therefore
    // carry the id of a new one, which is what the stale marks, m_flushes and FifoSettle are for.
    m_nextId[priority] = 0;
    m_doneId[priority] = 0;
    m_outstanding[priority] = 0;
    Ring<kQueueDepth>& queue = QueueOf(priority);
    while (sSMBRequest* request = queue.Pop()) {
        CLogger::Print("%s: %s %s %s ID %2u (%#02x, %#04x, %2zu B) %s\n", Name(), "QueueFlush",
                       request->kind == kRead ? "READ " : "WRITE", PriorityName(priority),
                       request->cmdId, request->address, request->SubNumber(), request->dataLength,
                       request->synchronous ? "SYNC" : "ASYNC");
        // Whoever waits learns that the request failed, rather than waiting in vain.
        if (request->semaphore) {
            ErrorCountAdjust(1);
            m_completion = kFailed;
            kfx::os::SemaphoreSignal(request->semaphore);
        }
        RequestGive(request);
    }
    // Tells a NackProcess that is waiting for the bridge that the command it read about is gone.
    m_flushes[priority]++;
    // Keeps the bridge from starting another command while the one on the wire ends and the FIFO
    // is emptied.
    if (RegWrite(Reg(kControl), kPause) != 0)
        KFX_ERROR("%s: %s: SIB pause failed", Name(), "QueueFlush");
    const bool idle = WaitIdle();
    // A flush that did not reach the chip leaves whatever it holds: a failed FIFO write's part of
    // a command stays marked, and is flushed again before anything more is sent.
    const bool flushed =
        RegWrite(Reg(kFifoControl), priority == MERLIN_SIB_PRIORITY_HP ? kHpSkip : kLpSkip) == 0;
    if (flushed) {
        m_sendFailed[priority] = false;
        m_flushPutOff[priority] = false;
    } else {
        KFX_ERROR("%s: MAN_FIFO_CTRL write failed", Name());
    }
    // If an earlier flush is still unsettled, its id is kept: m_doneId has been set to 0 since and
    // no longer says what the task had handled.
    if (!m_unsettled[priority])
        m_unsettledDone[priority] = doneBefore;
    if (idle) {
        FifoSettle(priority, m_unsettledDone[priority]);
        m_unsettled[priority] = false;
    } else {
        // The command on the wire still runs: its bytes, completion or NACK come once it ends,
        // and the FIFOs are cleaned of them before anything more is sent.
        KFX_ERROR("%s: %s %s FIFO flushed with the bridge busy, nothing is sent until it is idle\n",
                  Name(), "QueueFlush", PriorityName(priority));
        ErrorCountAdjust(1);
        m_unsettled[priority] = true;
    }
    // Done whatever went wrong above, as a paused bridge would also stop the other priority.
    const int result = RegWrite(Reg(kControl), kRun);
    if (result != 0)
        KFX_ERROR("%s: %s: SIB unpause failed", Name(), "QueueFlush");
    return idle && flushed ? result : SMB_FAILED;
}

// Finishes a flush that found the bridge busy, once it is idle; false while it is still busy.
bool CSMBusControllerMerlinBridge::Settle(eMerlinSibPriority priority) {
    // Waits before taking the queue lock, so that the task can work meanwhile. On false the marks
    // stay and the caller sends nothing.
    if (!WaitIdle())
        return false;
    CScopedLock lock(*m_queueLock);
    m_flushes[priority]++;
    // The command that ran last may have been refused and be holding the FIFO.
    if (RegWrite(Reg(kFifoControl), priority == MERLIN_SIB_PRIORITY_HP ? kHpSkip : kLpSkip) != 0)
        KFX_ERROR("%s: MAN_FIFO_CTRL write failed", Name());
    // Compares with the id saved by the flush, as the counters have started again since.
    FifoSettle(priority, m_unsettledDone[priority]);
    m_unsettled[priority] = false;
    return true;
}

// After a flush, with the bridge idle: what the flushed commands left behind in the chip must not
// be taken for the requests that come next, which reuse their ids.
void CSMBusControllerMerlinBridge::FifoSettle(eMerlinSibPriority priority, uint8_t doneBefore) {
    // A NACK of a flushed command is settled by the skip: its event must not fail the request
    // that takes the same id next. One of the other priority stays for the task.
    uint8_t event = 0, info0 = 0, info1 = 0;
    // The clear is the last term of the condition. It is written only if the event is this
    // bridge's, the NACK is valid and it belongs to this priority; the message appears only if
    // that write fails.
    if (RegRead(kEvent, &event) == 0 && (event >> m_sib & 1) != 0 &&
        RegRead(Reg(kNackInfo0), &info0) == 0 && (info0 & 0x80) != 0 &&
        RegRead(Reg(kNackInfo1), &info1) == 0 && (info1 >> 7) == priority &&
        RegWrite(kEvent, static_cast<uint8_t>(1u << m_sib)) != 0)
        KFX_ERROR("%s: %s SIB_%zu EVENT clear failed", Name(), "QueueFlush", size_t{m_sib});
    // Nor may a flushed read's bytes be taken for the next read's.
    if (RegWrite(Reg(kFifoControl),
                 priority == MERLIN_SIB_PRIORITY_HP ? kHpReadFlush : kLpReadFlush) != 0)
        KFX_ERROR("%s: %s Read FIFO flush failed", Name(), "QueueFlush");
    // Nor a completion the chip raised for a flushed command and that is not handled yet.
    uint8_t last = 0;
    const bool read = RegRead(Reg(static_cast<uint8_t>(kLastInterruptId + priority)), &last) == 0;
    // Kept for CompleteReported, which must not take this same id for the completion of a new
    // request. If it could not be read, no id can be trusted until the next flush.
    m_flushedLast[priority] = read ? last : kUnread;
    // With 4 handled and 6 reported, the completion of 6 is still waiting for the task. Id 6 is
    // then marked stale, and XenProcess ignores it until the chip reports another or has run
    // everything queued. If the two are equal, nothing is on its way.
    if (read && ((last ^ doneBefore) & m_idMask) != 0) {
        m_staleArmed[priority] = true;
        m_staleId[priority] = last;
    }
}

// The priority's commands have all run: none is held in its command FIFO or on the wire.
bool CSMBusControllerMerlinBridge::FifoDrained(eMerlinSibPriority priority) {
    // A register that cannot be read counts as not drained, so XenProcess keeps ignoring the stale
    // id in that case.
    uint8_t busy = 0xFF, held = 0xFF;
    return RegRead(Reg(kBusy), &busy) == 0 && busy == 0 &&
           RegRead(Reg(priority == MERLIN_SIB_PRIORITY_HP ? kOccupancy : kLpWriteOccupancy),
                   &held) == 0 &&
           held == 0;
}

// ---- Synchronous operations ---------------------------------------------------------------------

// Before anything more is sent: what a failed FIFO write left in the chip would run with the next
// command's bytes as its own. The commands sent before it are whole, and ran or are running: they
// complete as they would have, and only the failed one is flushed.
void CSMBusControllerMerlinBridge::FlushFailedSends() {
    // Called with the API lock held and the queue lock free. Each marked priority is handled for
    // itself: requests known to have run are completed, then the broken command is flushed if the
    // bridge has come to rest. If a mark is left at the end, the retry timer is started.
    for (const eMerlinSibPriority p : {MERLIN_SIB_PRIORITY_LP, MERLIN_SIB_PRIORITY_HP}) {
        if (!m_sendFailed[p])
            continue;
        // The task takes NACKs meanwhile, so the queue lock is not held.
        const bool ranDown = RunDown();
        CScopedLock lock(*m_queueLock);
        // Saved first, because CompleteReported moves m_doneId on. The interrupt for those
        // completions may still be waiting for the task, and FifoSettle can only see that by
        // comparing with the older id.
        const uint8_t doneBefore = m_doneId[p];
        CompleteReported(p);
        if (!ranDown) {
            // The chip still has commands of its own to run, or is stopped: a flush now would
            // empty the FIFO of whole commands before the failed one, ran or not, and their
            // requests would go unanswered. They stay queued and complete as the chip runs them;
            // the mark keeps the priority closed and brings the flush back before its next send,
            // or from the task once the retry timer runs out.
            if (!m_flushPutOff[p])
                KFX_WARN("%s: %s %s flush put off, the bridge has not run down\n", Name(),
                         "FlushFailedSends", PriorityName(p));
            m_flushPutOff[p] = true;
            continue;
        }
        m_flushPutOff[p] = false;
        // With the chip done, everything before the failed command ran, with or without asking for
        // a completion.
        Ring<kQueueDepth>& queue = QueueOf(p);
        while (!queue.Empty() && !queue.Front()->stranded)
            CompleteOldest(p);
        // One that does not reach the chip keeps the mark, and is tried again first.
        QueueFlush(p, doneBefore);
    }
    // Nothing is left to retry once both marks are gone; a timer that still runs out then finds no
    // work.
    if (!m_sendFailed[MERLIN_SIB_PRIORITY_LP] && !m_sendFailed[MERLIN_SIB_PRIORITY_HP])
        return;
    // The bridge keeps its timer once it needed one.
    if (!m_retryTimer && CTimerPool::instance)
        m_retryTimer = CTimerPool::instance->Acquire();
    if (m_retryTimer)
        kfx::os::TimerStart(m_retryTimer, kFlushRetryTicks, 0, m_retrySem);
    else
        KFX_WARN("%s: %s no timer, the flush waits for the next request\n", Name(),
                 "FlushFailedSends");
}

// In the task, when the retry timer runs out. A caller holding the API lock may be waiting for a
// completion that only this task hands out: the lock is not waited for, the timer is started
// again instead, and the caller flushes anyway before it sends.
void CSMBusControllerMerlinBridge::RetryFailedSends() {
    if (m_apiLock->Lock(0) != 0) {
        if (m_retryTimer)
            kfx::os::TimerStart(m_retryTimer, kFlushRetryTicks, 0, m_retrySem);
        return;
    }
    // This starts the timer again by itself if a priority stays marked.
    FlushFailedSends();
    m_apiLock->Unlock();
}

// Does XenProcess's work for completions that the chip has reported but the task has not yet
// handled. An id equal to the one seen at the last flush is passed over, as it may be the flushed
// command's. Called with the queue lock held.
void CSMBusControllerMerlinBridge::CompleteReported(eMerlinSibPriority priority) {
    uint8_t last = 0;
    const int16_t flushed = m_flushedLast[priority];
    if (RegRead(Reg(static_cast<uint8_t>(kLastInterruptId + priority)), &last) != 0 ||
        flushed == kUnread || (flushed >= 0 && ((last ^ flushed) & m_idMask) == 0))
        return;
    const Ring<kQueueDepth>& queue = QueueOf(priority);
    // Searches only the whole commands before the broken one. With 5, 6 and a stranded 7 queued
    // and 6 reported, it completes 5 and 6. An id that is not among them changes nothing.
    for (size_t i = 0; i < queue.Count() && !queue.At(i)->stranded; i++) {
        if (((queue.At(i)->cmdId ^ last) & m_idMask) == 0) {
            // Each call shortens the queue, so `i` is no longer a valid position afterwards and
            // the search has to end here.
            for (size_t n = 0; n <= i; n++)
                CompleteOldest(priority);
            return;
        }
    }
}

// Tells whether the chip has run everything it can, by three signs: nothing on the wire, the
// bridge not paused, and no NACK of its own pending. A paused bridge or one held by a refused
// command is idle as well, but still has commands in its FIFO.
bool CSMBusControllerMerlinBridge::RunDown() {
    for (int attempt = 1; attempt <= m_variant.busyTries; attempt++) {
        // The starting values are the ones that do not pass, and a failed read counts as still
        // running.
        uint8_t busy = 0xFF, control = 0, event = 0xFF;
        if (RegRead(Reg(kBusy), &busy) == 0 && busy == 0 && RegRead(Reg(kControl), &control) == 0 &&
            control == kRun && RegRead(kEvent, &event) == 0 && (event >> m_sib & 1) == 0)
            return true;
        kfx::os::TaskDelay(1);
    }
    KFX_WARN("%s: %s bridge still running after %u tries\n", Name(), "FlushFailedSends",
             static_cast<unsigned>(m_variant.busyTries));
    return false;
}

int CSMBusControllerMerlinBridge::ReadInternal(uint16_t device, const uint8_t* address,
                                               size_t addressLength, uint8_t* buffer, size_t length,
                                               uint32_t timeout, eMerlinSibPriority priority) {
    if (!m_task || length > kMaxTransferBytes || (!buffer && length))
        return SMB_FAILED;
    CScopedLock lock(*m_apiLock);
    int result = SMB_FAILED;
    for (int attempt = 1; attempt <= kAttempts; attempt++) {
        // Only a time-out is logged as a retry; an attempt that could not be sent has been logged
        // where it failed.
        if (result == SMB_TIMED_OUT) {
            const uint32_t frequency = IspTimestampFrequency();
            KFX_WARN("%s: TS: %f wr (%#02x, %#04x, %zu B) fail, retry %d\n", Name(),
                     frequency ? static_cast<double>(IspTimeCodeGet()) / frequency : 0.0, device,
                     SubAddrGet(address, std::min<size_t>(addressLength, 4)), length, attempt);
        }
        // Needed before every attempt: after a time-out QueueFlush signals the request's
        // semaphore, and that signal would end the next wait at once.
        m_completionSem->Reset();
        result = EnqueueOps({kRead, device, address, addressLength, 0, nullptr, 0, buffer, length,
                             true, false, false, priority});
        // Sends what others have staged as well. This request was staged last and the API lock has
        // been held since, so it is the one that carries the semaphore.
        if (result == SMB_OK)
            result = TriggerLocked(false, I2C_UPDATE_IMMEDIATE, m_completionSem->Id());
        // The request is no longer staged at this point, so the next attempt stages it anew
        // without sending it twice.
        if (result != SMB_OK) {
            FlushFailedSends();
            continue;
        }
        const uint64_t start = IspTimeCodeGet();
        if (m_completionSem->Wait(AttemptTicks(timeout, true)) != 0) {
            const uint32_t frequency = IspTimestampFrequency();
            const double ms =
                frequency ? 1000.0 * static_cast<double>(IspTimeCodeGet() - start) / frequency
                          : 0.0;
            KFX_ERROR("%s:%s TS: %f delta: %.2fms (%#02x, %#04x) %ums TO\n", Name(), "ReadInternal",
                      frequency ? static_cast<double>(IspTimeCodeGet()) / frequency : 0.0, ms,
                      device, SubAddrGet(address, std::min<size_t>(addressLength, 4)),
                      static_cast<unsigned>(AttemptTicks(timeout, true)));
            // Empties the whole queue of this priority: other requests in it fail too, and their
            // waiters are told.
            QueueFlush(priority);
            result = SMB_TIMED_OUT;
            continue;
        }
        // A refused command is not tried again. Only time-outs and failed sends use up the
        // attempts.
        if (m_completion == kCompleted)
            return SMB_OK;
        // Not acknowledged: what the read FIFO holds is no one's.
        RegWrite(Reg(kFifoControl),
                 priority == MERLIN_SIB_PRIORITY_HP ? kHpReadFlush : kLpReadFlush);
        // Gives the register of the read FIFO: 0x13 for LP and 0x14 for HP.
        const uint8_t occupancy = static_cast<uint8_t>(kOccupancy + 1 + priority);
        // Waits up to ten polls, a tick apart, for the flush to take effect, so that the next read
        // does not find these bytes. The call fails in either case.
        for (int poll = 1;; poll++) {
            uint8_t left = 0xFF;
            if (RegRead(Reg(occupancy), &left) == 0 && left == 0)
                break;
            if (poll == kReadFlushPolls) {
                KFX_ERROR("%s: %s Read FIFO flush fail after %u tries\n", Name(), "ReadInternal",
                          static_cast<unsigned>(kReadFlushPolls));
                break;
            }
            kfx::os::TaskDelay(1);
        }
        return SMB_FAILED;
    }
    CLogger::Print("    %s:%s Over RETRYCOUNT\n", Name(), "ReadInternal");
    // The outcome of the last attempt, so a time-out can be told from a request that could not be
    // sent.
    return result;
}

int CSMBusControllerMerlinBridge::WriteInternal(uint16_t device, const uint8_t* address,
                                                size_t addressLength, const uint8_t* data,
                                                size_t length, uint32_t timeout,
                                                eMerlinSibPriority priority, bool raiseZero) {
    if (!m_task || (!data && length))
        return SMB_FAILED;
    CScopedLock lock(*m_apiLock);
    int result = SMB_FAILED;
    for (int attempt = 1; attempt <= kAttempts; attempt++) {
        m_completionSem->Reset();
        // Data that fits a record is copied. Longer data is read from the caller's buffer, which
        // is valid because this call does not return before the request has been sent.
        result = EnqueueOps({kWrite, device, address, addressLength, 0, data, 0, nullptr, length,
                             true, false, length <= kMaxTransferBytes, priority});
        if (result == SMB_OK)
            result = TriggerLocked(false, I2C_UPDATE_IMMEDIATE, m_completionSem->Id());
        if (result != SMB_OK) {
            FlushFailedSends();
            continue;
        }
        // With `raiseZero` false a time-out of 0 does not wait at all, while a read waits at least
        // one tick.
        if (m_completionSem->Wait(AttemptTicks(timeout, raiseZero)) != 0) {
            KFX_ERROR("%s:%s TS: %f delta: %.2fms (%#02x, %#04x) %ums TO\n", Name(),
                      "WriteInternal", 0.0, 0.0, device,
                      SubAddrGet(address, std::min<size_t>(addressLength, 4)),
                      static_cast<unsigned>(AttemptTicks(timeout, raiseZero)));
            QueueFlush(priority);
            result = SMB_TIMED_OUT;
            continue;
        }
        // The semaphore only says that the request has ended; m_completion says how. A refused
        // write is not repeated.
        return m_completion == kCompleted ? SMB_OK : SMB_FAILED;
    }
    return result;
}

int CSMBusControllerMerlinBridge::Read(uint16_t device, const uint8_t* address,
                                       size_t addressLength, uint8_t* buffer, size_t length,
                                       uint32_t timeout) {
    return ReadInternal(device, address, addressLength, buffer, length, timeout, m_defaultPriority);
}

int CSMBusControllerMerlinBridge::ReadWithPriority(uint16_t device, const uint8_t* address,
                                                   size_t addressLength, uint8_t* buffer,
                                                   size_t length, int priority, uint32_t timeout) {
    // A negative priority becomes a large unsigned number and so counts as LP.
    return ReadInternal(device, address, addressLength, buffer, length, timeout,
                        PriorityOf(static_cast<uint32_t>(priority)));
}

int CSMBusControllerMerlinBridge::Write(uint16_t device, const uint8_t* address,
                                        size_t addressLength, const uint8_t* data, size_t length,
                                        uint32_t timeout) {
    return WriteInternal(device, address, addressLength, data, length, timeout, m_defaultPriority,
                         false);
}

int CSMBusControllerMerlinBridge::WriteWithPriority(uint16_t device, const uint8_t* address,
                                                    size_t addressLength, const uint8_t* data,
                                                    size_t length, int priority, uint32_t timeout) {
    return WriteInternal(device, address, addressLength, data, length, timeout,
                         PriorityOf(static_cast<uint32_t>(priority)), false);
}

int CSMBusControllerMerlinBridge::Write(uint16_t device, uint16_t reg, uint8_t value,
                                        uint32_t priority) {
    // The register and the value go out high byte first: register 0x300A with 0x55 is sent as
    // 0x30, 0x0A, 0x55. Each attempt waits 10 ticks, so five time-outs add up to 50 ticks besides
    // the flushes.
    const sRegisterWrite b = RegisterBytes(reg, value, 1);
    return WriteInternal(device, b.reg, 2, b.value, 1, 10, PriorityOf(priority), false);
}

int CSMBusControllerMerlinBridge::Write(uint16_t device, uint16_t reg, uint16_t value,
                                        uint32_t priority) {
    // Two bytes, the higher first: 0x1234 is sent as 0x12, 0x34.
    const sRegisterWrite b = RegisterBytes(reg, value, 2);
    return WriteInternal(device, b.reg, 2, b.value, 2, 10, PriorityOf(priority), false);
}

int CSMBusControllerMerlinBridge::Write(uint16_t device, uint16_t reg, uint32_t value,
                                        uint32_t priority) {
    const sRegisterWrite b = RegisterBytes(reg, value, 4);
    return WriteInternal(device, b.reg, 2, b.value, 4, 10, PriorityOf(priority), false);
}

int CSMBusControllerMerlinBridge::ReadAsync(uint16_t device, const uint8_t* address,
                                            size_t addressLength, uint8_t* buffer, size_t length,
                                            SemaphoreId done, uint32_t priority) {
    // The buffer is checked here because the pointer stays in the queue after the return, and the
    // data is written through it when the read completes.
    if (!m_task || length > kMaxTransferBytes || (!buffer && length))
        return SMB_FAILED;
    CScopedLock lock(*m_apiLock);
    const int result = EnqueueOps({kRead, device, address, addressLength, 0, nullptr, 0, buffer,
                                   length, false, false, false, PriorityOf(priority)});
    // If staging fails, `done` is not signalled and the result is all that the caller gets.
    return result != SMB_OK ? result : TriggerLocked(false, I2C_UPDATE_IMMEDIATE, done);
}

int CSMBusControllerMerlinBridge::Wait(int polls, uint32_t priority) {
    if (!m_task)
        return SMB_FAILED;
    const eMerlinSibPriority p = PriorityOf(priority);
    const uint16_t flag = Reg(static_cast<uint8_t>(kDoneFlag + p));
    // Looks at least once, even if `polls` is zero or negative.
    for (int poll = 0; poll < std::max(polls, 1); poll++) {
        uint8_t done = 0;
        if (RegRead(flag, &done) == 0 && done == 1) {
            // Cleared before the completion id is read, so that a command which ends later can
            // raise the flag again. XenProcess then runs in this thread; the queue lock keeps it
            // apart from the task.
            RegWrite(flag, 0);
            XenProcess(p);
            return SMB_OK;
        }
        kfx::os::TaskDelay(1);
    }
    CmdFifoOccupancyGet(p);
    return SMB_FAILED;
}

// ---- Reset and task -----------------------------------------------------------------------------

int CSMBusControllerMerlinBridge::Reset() {
    if (!m_task)
        return SMB_FAILED;
    CScopedLock lock(*m_apiLock);
    // Taken off first, so that the flushes do not bring new events to the task. Nothing here
    // registers them again: SetSMBRegisters has to follow before completions arrive by interrupt.
    IrqRegister(false);
    QueueFlush(MERLIN_SIB_PRIORITY_LP);
    QueueFlush(MERLIN_SIB_PRIORITY_HP);
    m_driverState = kDriverReset;
    m_nextId = {};
    m_doneId = {};
    m_outstanding = {};
    m_hwOK = true;
    m_errDetected = 0;
    // The results of the flushes are not passed on. If the bridge was still busy, the mark left by
    // QueueFlush makes the next batch wait until it is settled.
    return SMB_OK;
}

void CSMBusControllerMerlinBridge::SmbTask() {
    // The argument is the `this` pointer that the constructor gave to Spawn.
    static_cast<CSMBusControllerMerlinBridge*>(CTaskPool::Argument())->TaskRun();
}

// The body of the driver's task. It resets the bridge once, then handles one event after another
// until the destructor terminates it. Callers in a synchronous read or write depend on it: it
// hands out the completions and failures that they wait for.
void CSMBusControllerMerlinBridge::TaskRun() {
    Reset();
    const SemaphoreId events[] = {m_lpDoneSem, m_hpDoneSem, m_nackSem, m_errorSem,
                                  m_warnSem,   m_retrySem,  0};
    for (;;) {
        // One event is handled to its end before the next is taken, so the handlers called from
        // here never overlap. XenProcess alone is also called from elsewhere, by Wait.
        const SemaphoreId event = kfx::os::SemaphoreWaitAny(events);
        if (event == m_lpDoneSem) {
            XenProcess(MERLIN_SIB_PRIORITY_LP);
        } else if (event == m_hpDoneSem) {
            XenProcess(MERLIN_SIB_PRIORITY_HP);
        } else if (event == m_nackSem) {
            NackProcess();
        } else if (event == m_errorSem) {
            KFX_ERROR("%s: %s Recieved error IRQ\n", Name(), "SmbTask");
            ErrProcess();
        } else if (event == m_warnSem) {
            WarnProcess();
        } else if (event == m_retrySem) {
            RetryFailedSends();
        }
    }
}
