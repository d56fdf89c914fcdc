/*
 * Gives a controller its own task, which sleeps on a list of semaphores and serves whichever
 * fires: an internal command, the host channel or an extra signal. Spawn gathers the semaphores
 * and starts the task, Run registers the channels and loops, and the destructor ends the task
 * before it gives anything back. Internal commands pass through the single word m_internalCommand:
 * the internal semaphore says that one is there, the done semaphore that it has been handled, so
 * one may be under way at a time. Buffers shared with the host need cache maintenance around each
 * handover.
 */
#include "kfx/core/CController.h"

#include "kfx/channels/CChannelManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/memory/CMMU.h"

using namespace kfx::os;

namespace {
SemaphoreId TakeSemaphore() {
    // A missing pool gives 0, which Spawn treats like a failed acquisition.
    return CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
}
void GiveSemaphore(SemaphoreId s) {
    // Skipping 0 lets the destructor give back every member, whether or not Spawn got that far.
    if (s && CSemaphorePool::instance)
        CSemaphorePool::instance->Return(s);
}
}  // namespace

CController::CController(const char* name, CObject* parent, int priority, bool waitForStart,
                         CChannelManager* channel, size_t index, CChannelManager* targetToHost,
                         size_t targetToHostIndex)
    : CObject(name, parent),
      m_manager(channel),
      m_index(index),
      m_t2hManager(targetToHost),
      m_t2hIndex(targetToHostIndex),
      m_waitForStart(waitForStart),
      m_priority(priority) {}

CController::~CController() {
    // Without a task nobody would signal the done semaphore, so the handshake is for a started
    // controller only.
    if (m_task) {
        m_internalCommand = kEndTask;
        SemaphoreSignal(m_internalSemaphore);
        SemaphoreWait(m_doneSemaphore, kWaitForever);
        // The done signal comes before Run has finished: it still drains the signals and
        // unregisters the channels, using this object's members. Nothing may be returned or freed
        // until the task is gone.
        while (CTaskPool::instance->IsAlive(m_task))
            TaskDelay(1);
        // Once Spawn has succeeded, the extra semaphores belong to the controller and go back with
        // it. After a failed Spawn they are left alone here.
        for (size_t i = 0; i < m_signalCount; i++) {
            GiveSemaphore(m_waitList[3 + i]);
            if (CSignalPool::instance)
                CSignalPool::instance->Return();
        }
    }
    GiveSemaphore(m_internalSemaphore);
    GiveSemaphore(m_doneSemaphore);
    GiveSemaphore(m_channelSemaphore);
    GiveSemaphore(m_t2hSemaphore);
    _kfxFree(m_waitList);
}

// Semaphores and list obtained before a failure stay in the members, and the destructor gives them
// back.
int CController::Spawn(size_t stackBytes, size_t signalCount, const long* signals, bool) {
    if (m_task || !CTaskPool::instance)
        return -1;
    m_signalCount = signalCount;
    // Three fixed semaphores, the signals and an ending 0: two signals make a length of 6. The
    // list is zeroed, and readers such as Run stop at the first 0.
    m_waitListLength = signalCount + 4;
    m_internalSemaphore = TakeSemaphore();
    m_doneSemaphore = TakeSemaphore();
    m_channelSemaphore = TakeSemaphore();
    m_t2hSemaphore = TakeSemaphore();
    m_waitList = static_cast<SemaphoreId*>(_kfxCalloc(m_waitListLength + 1, sizeof(SemaphoreId)));
    if (!m_internalSemaphore || !m_doneSemaphore || !m_channelSemaphore || !m_t2hSemaphore ||
        !m_waitList)
        return -1;
    m_waitList[0] = m_internalSemaphore;
    m_waitList[1] = m_channelSemaphore;
    m_waitList[2] = m_t2hSemaphore;
    for (size_t i = 0; i < signalCount; i++)
        m_waitList[3 + i] = signals[i];
    // This must come before the task exists, or a count left on a semaphore would look like a
    // command or channel entry.
    SemaphoreResetAll(m_waitList);
    m_task = CTaskPool::instance->Spawn(Name(), m_priority, stackBytes, &TaskEntry, this, true);
    if (!m_task)
        return -1;
    // The two semaphores swap roles for start-up: Run signals the internal one once its channels
    // are registered, then waits for done. Hence Post and PostCmdSynchronous find their channels
    // as soon as Spawn returns 0.
    SemaphoreWait(m_internalSemaphore, kWaitForever);
    SemaphoreSignal(m_doneSemaphore);
    return 0;
}

void CController::TaskEntry() {
    // The entry function takes no parameters, so the object passed to Spawn is fetched from the
    // task pool.
    static_cast<CController*>(CTaskPool::Argument())->Run();
}

void CController::Signal(void* semaphore) {
    // The channel manager hands back an opaque pointer whose value is the semaphore's id, not an
    // address.
    SemaphoreSignal(reinterpret_cast<SemaphoreId>(semaphore));
}

void CController::Run() {
    if (m_manager)
        m_channel = m_manager->RegisterByIndex(m_index, &Signal,
                                               reinterpret_cast<void*>(m_channelSemaphore));
    if (m_t2hManager)
        m_t2hChannel = m_t2hManager->RegisterByIndex(m_t2hIndex, &Signal,
                                                     reinterpret_cast<void*>(m_t2hSemaphore));
    SemaphoreSignal(m_internalSemaphore);
    SemaphoreWait(m_doneSemaphore, kWaitForever);
    bool ending = false;
    // The first internal command releases the task. Host entries are not received until then.
    if (m_waitForStart) {
        SemaphoreWait(m_internalSemaphore, kWaitForever);
        ending = m_internalCommand == kEndTask;
        if (!ending)
            CmdInternalProcessor(m_internalCommand);
        SemaphoreSignal(m_doneSemaphore);
    }
    // The loop waits on all but the target-to-host semaphore, which only PostCmdSynchronous
    // waits on: a semaphore has one waiter at a time.
    auto* list = static_cast<SemaphoreId*>(_kfxCalloc(m_waitListLength, sizeof(SemaphoreId)));
    // Leaving out one semaphore guarantees a closing 0: with two signals, four of the six zeroed
    // slots are filled.
    size_t n = 0;
    for (size_t i = 0; list && m_waitList[i]; i++)
        if (m_waitList[i] != m_t2hSemaphore)
            list[n++] = m_waitList[i];
    // Asked to end before it started serving: it ends at once, as nobody waits for more.
    while (list && !ending) {
        const SemaphoreId s = SemaphoreWaitAny(list);
        if (s == m_internalSemaphore) {
            if (m_internalCommand == kEndTask) {
                SemaphoreSignal(m_doneSemaphore);
                break;
            }
            CmdInternalProcessor(m_internalCommand);
            SemaphoreSignal(m_doneSemaphore);
        } else if (s == m_channelSemaphore) {
            ProcessCommands();
        } else {
            // Whatever is neither internal nor channel can only be one of the signals given to
            // Spawn.
            SignalProcessor(s);
            m_processedSignals++;
        }
    }
    _kfxFree(list);
    // Takes a pending signal from each semaphore without blocking, before the destructor returns
    // them to the pool.
    for (size_t i = 0; i < m_signalCount; i++)
        SemaphoreWait(m_waitList[3 + i], kNoWait);
    // Unregistering comes before the destructor returns the semaphores, so that the channel
    // callback no longer uses them.
    if (m_manager && m_channel)
        m_manager->Unregister(m_channel);
    if (m_t2hManager && m_t2hChannel)
        m_t2hManager->Unregister(m_t2hChannel);
    CTaskPool::instance->Terminate(0);
}

void CController::ProcessCommands() {
    void* buffer = nullptr;
    uint32_t length = 0;
    uint32_t flags = 0;
    // One wake-up may stand for several entries, so the channel is read until it has no more.
    while (m_channel && IOProcessorChannelReceive(m_channel, &buffer, &length, &flags) == 0) {
        m_processedCommands++;
        // The entry's address and length are the host's: memory outside its window is not the
        // host's to name, and a cache operation over it would discard the firmware's own data.
        // Such an entry is still answered, so that the host has its buffer again.
        const auto address = reinterpret_cast<uintptr_t>(buffer);
        if (!CMMU::InHostWindow(address, length)) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "command at %#lx of %u bytes outside shared memory, refused\n",
                           static_cast<unsigned long>(address), length);
            uint32_t reply = 0;
            CmdRefused(buffer, length, &reply);
            // A refusal can still carry bytes where the start of the buffer is in the window. A
            // length that reaches outside it becomes 0, and the entry is answered empty.
            if (reply > length || !CMMU::InHostWindow(address, reply))
                reply = 0;
            if (reply != 0)
                CMMU::CleanDCache(buffer, reply);
            // A send that fails is tried again after each tick; the task serves nothing else
            // meanwhile.
            while (IOProcessorChannelSend(m_channel, buffer, reply, 0) != 0)
                TaskDelay(1);
            continue;
        }
        // Kept in a local so that the unwiring below matches what was done here, even if the
        // setting changes during the command.
        const bool wire = CMMU::instance && CMMU::instance->WiringEnabled();
        if (wire)
            CMMU::instance->WireShared(buffer, length, CMMU::kOwnRegion, __LINE__);
        // Drops cached copies so that CmdProcessor reads what the host wrote.
        CMMU::InvalidateDCache(buffer, length);
        // One word carries the flags in and the reply length out. A handler that leaves it alone
        // replies with the flag value as length: flags of 8 on a 64-byte entry send 8 bytes.
        uint32_t word = flags;
        const int rc = CmdProcessor(buffer, length, &word);
        // The reply travels in the command's own buffer and cannot be longer than it.
        if (word > length)
            word = length;
        // A nonzero result also suppresses the reply, whatever length was set.
        if (rc == 0 && word != 0) {
            CMMU::CleanDCache(buffer, word);
            while (IOProcessorChannelSend(m_channel, buffer, word, 0) != 0)
                TaskDelay(1);
        }
        if (wire)
            CMMU::instance->UnwireShared(buffer, length, CMMU::kOwnRegion, __LINE__);
    }
}

void CController::CmdInternal(uint32_t command) {
    m_internalCommand = command;
    SemaphoreSignal(m_internalSemaphore);
    SemaphoreWait(m_doneSemaphore, kWaitForever);
}

int CController::Post(void* buffer, uint32_t length) {
    if (!m_channel)
        return -1;
    // The data must reach memory before the host is told of it.
    CMMU::CleanDCache(buffer, length);
    return IOProcessorChannelSend(m_channel, buffer, length, 0);
}

int CController::PostCmdSynchronous(void* buffer, uint32_t length, uint32_t* inOutLength) {
    if (!m_t2hChannel)
        return -1;
    CMMU::CleanDCache(buffer, length);
    // Resetting before the send clears a signal left from earlier traffic. Done after it, the
    // reset could wipe out the signal for this very answer.
    SemaphoreReset(m_t2hSemaphore);
    if (IOProcessorChannelSend(m_t2hChannel, buffer, length, *inOutLength) != 0)
        return -1;
    void* answer = nullptr;
    uint32_t answered = 0;
    uint32_t flags = 0;
    int rc;
    // Receiving comes before waiting because the answer may already be there, and a wake-up
    // without an entry just goes round again.
    for (;;) {
        rc = IOProcessorChannelReceive(m_t2hChannel, &answer, &answered, &flags);
        if (rc == 0)
            break;
        SemaphoreWait(m_t2hSemaphore, kWaitForever);
    }
    *inOutLength = answered;
    if (answered)
        CMMU::InvalidateDCache(answer, answered);
    return rc;
}

void CController::Info() const {
    CObject::Info();
    if (!m_task)
        return;
    const InfoOutputter out = InfoOut();
    out("  Thread = %#x, priority = %d\n", static_cast<unsigned>(m_task), m_priority);
    out("  chMan = %p, [%s], index = %zu\n", static_cast<void*>(m_manager),
        m_manager ? m_manager->Name() : "NULL", m_index);
    out("  chManT2H = %p, [%s], index = %zu\n", static_cast<void*>(m_t2hManager),
        m_t2hManager ? m_t2hManager->Name() : "NULL", m_t2hIndex);
    CLogger::Print("  Semaphores =");
    for (size_t i = 0; m_waitList && m_waitList[i]; i++)
        CLogger::Print(" %#02lx", static_cast<unsigned long>(m_waitList[i]));
    CLogger::Print("\n");
    out("  Processed commands = %zu\n", m_processedCommands);
    out("  Processed signals = %zu\n", m_processedSignals);
}
