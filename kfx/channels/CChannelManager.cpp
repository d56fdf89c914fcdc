#include "kfx/channels/CChannelManager.h"

#include <cstring>

#include "kfx/core/CISRManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"

using namespace kfx::os;

constinit CTimerManager* CChannelManager::cadenceTimer = nullptr;

CChannelManager::CChannelManager(const char* name, CObject* parent, size_t count)
    : CObject(name, parent), m_count(count) {
    m_slots = static_cast<sSlot*>(_kfxCalloc(count ? count : 1, sizeof(sSlot)));
    if (!m_slots)
        m_count = 0;
    m_dieRequest = CSemaphorePool::Take();
    m_signal = CSemaphorePool::Take();
    m_timerSemaphore = CSemaphorePool::Take();
    m_signalTaken = CSignalPool::instance && CSignalPool::instance->Acquire();
}

CChannelManager::~CChannelManager() {
    if (m_task) {
        SemaphoreSignal(m_dieRequest);
        while (CTaskPool::instance && CTaskPool::instance->IsAlive(m_task))
            TaskDelay(1);
    }
    if (m_signalTaken)
        CSignalPool::instance->Return();
    CSemaphorePool::Give(m_signal);
    CSemaphorePool::Give(m_dieRequest);
    CSemaphorePool::Give(m_timerSemaphore);
    for (size_t i = 0; i < m_count; i++)
        IOProcessorChannelDelete(m_slots[i].channel);
    _kfxFree(m_slots);
}

void CChannelManager::DoorBellSet(IOPDoorbell doorbell, void* argument) {
    m_doorbell = doorbell;
    m_doorbellArgument = argument;
}

sChannel* CChannelManager::Init(size_t index, const char* name, CChannelManagerType type,
                                kfxIOPMessageEntry* ring, size_t count) {
    if (index >= m_count)
        return nullptr;
    sSlot& slot = m_slots[index];
    std::strncpy(slot.name, name, kNameLength - 1);
    slot.name[kNameLength - 1] = '\0';
    slot.entries = count;
    slot.type = type;
    slot.registered = false;
    const uint32_t mode = type == kChannelOneWay         ? kIOPOneWaySender
                          : type == kChannelTargetToHost ? kIOPInitiator
                                                         : kIOPResponder;
    slot.channel = IOProcessorChannelCreate(mode, ring, static_cast<uint32_t>(count), m_doorbell,
                                            m_doorbellArgument);
    return slot.channel;
}

int CChannelManager::Spawn(int priority, int interrupt) {
    if (m_task || !CTaskPool::instance || !m_dieRequest || !m_signal || !m_timerSemaphore)
        return -1;
    m_interrupt = interrupt;
    m_go = CSemaphorePool::Take();
    if (!m_go)
        return -1;
    m_priority = priority;
    m_task = CTaskPool::instance->Spawn(Name(), priority, kStackBytes, &TaskEntry, this, true);
    if (!m_task) {
        CSemaphorePool::Give(m_go);
        m_go = 0;
        return -1;
    }
    SemaphoreWait(m_dieRequest, kWaitForever);
    SemaphoreSignal(m_go);
    return 0;
}

void CChannelManager::TaskEntry() {
    static_cast<CChannelManager*>(CTaskPool::Argument())->Run();
}

void CChannelManager::Run() {
    if (m_interrupt != -1 && CISRManager::instance)
        m_isrHandle = CISRManager::instance->Register(m_interrupt, &Signal, this);
    const SemaphoreId waitList[] = {m_signal, m_dieRequest, m_timerSemaphore, 0};
    SemaphoreSignal(m_dieRequest);
    SemaphoreWait(m_go, kWaitForever);
    for (;;) {
        const SemaphoreId s = SemaphoreWaitAny(waitList);
        if (s == m_dieRequest)
            break;
        if (s == m_timerSemaphore) {
            if (m_doorbell)
                DoorBellCoalesce();
            continue;
        }
        for (size_t i = 0; i < m_count; i++) {
            sSlot& slot = m_slots[i];
            if (slot.channel && slot.receiver && IOProcessorChannelMessageAvailable(slot.channel))
                slot.receiver(slot.argument);
        }
    }
    if (m_cadence && m_cadenceTimer)
        m_cadenceTimer->Stop();
    CSemaphorePool::Give(m_go);
    m_go = 0;
    if (m_isrHandle && CISRManager::instance)
        CISRManager::instance->Unregister(m_isrHandle);
    m_isrHandle = 0;
    CTaskPool::instance->Terminate(0);
}

void CChannelManager::Start() {
    if (m_interrupt != -1 && CISRManager::instance)
        CISRManager::instance->Unmask(m_interrupt);
}

void CChannelManager::Stop() {
    if (m_interrupt != -1 && CISRManager::instance)
        CISRManager::instance->Mask(m_interrupt);
}

size_t CChannelManager::Size(size_t index) const {
    return index < m_count ? m_slots[index].entries : 0;
}

const char* CChannelManager::ChannelName(size_t index) const {
    return index < m_count ? m_slots[index].name : nullptr;
}

sChannel* CChannelManager::Channel(size_t index) const {
    return index < m_count ? m_slots[index].channel : nullptr;
}

sChannel* CChannelManager::RegisterByIndex(size_t index, Receiver receiver, void* argument) {
    if (index >= m_count || !m_slots[index].channel || m_slots[index].registered)
        return nullptr;
    sSlot& slot = m_slots[index];
    slot.receiver = receiver;
    slot.argument = argument;
    slot.registered = true;
    if (receiver && IOProcessorChannelMessageAvailable(slot.channel))
        receiver(argument);
    return slot.channel;
}

void CChannelManager::Unregister(sChannel* channel) {
    for (size_t i = 0; i < m_count; i++)
        if (m_slots[i].channel == channel && channel) {
            m_slots[i].registered = false;
            m_slots[i].receiver = nullptr;
            m_slots[i].argument = nullptr;
            return;
        }
}

void CChannelManager::DoorBellCadenceSet(uint32_t microseconds) {
    if (microseconds == m_cadence)
        return;
    if (m_cadence != 0 && m_cadenceTimer)
        m_cadenceTimer->Stop();
    else if (m_cadence == 0)
        m_cadenceTimer = cadenceTimer;
    m_cadence = microseconds;
    if (microseconds != 0) {
        // The period in ns, wide: a cadence past 4.29 s must not wrap to a short one.
        const uint64_t period = uint64_t{microseconds} * 1000u;
        const bool started =
            m_cadenceTimer && period <= UINT32_MAX &&
            m_cadenceTimer->Start(static_cast<uint32_t>(period), -1, &TimerISRCallBack, this) == 0;
        if (!started) {
            // Without a running timer nothing would ever ring the gathered sends: every send
            // rings at once instead.
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "doorbell cadence of %u us refused by the timer, every send rings\n",
                           microseconds);
            m_cadence = 0;
        }
    }
    if (m_cadence == 0) {
        m_cadenceTimer = nullptr;
        // Sends gathered under the cadence just ended ring now, not at the next send.
        if (m_doorbell)
            DoorBellCoalesce();
    }
}

int CChannelManager::Signal(void* argument) {
    auto* manager = static_cast<CChannelManager*>(argument);
    manager->SignalManage();
    SemaphoreSignal(manager->m_signal);
    return 1;
}

void CChannelManager::TimerISRCallBack(uint64_t, void* argument) {
    SemaphoreSignal(static_cast<CChannelManager*>(argument)->m_timerSemaphore);
}

void CChannelManager::Info() const {
    CObject::Info();
    const InfoOutputter out = InfoOut();
    out("  Max channels = %d\n", static_cast<int>(m_count));
    out("  Thread priority = %d\n", m_priority);
    out("  Signal semaphore = %#x\n", static_cast<unsigned>(m_signal));
    out("  Die request semaphore = %#x\n", static_cast<unsigned>(m_dieRequest));
    out("  Doorbell cadence = %d us\n", static_cast<int>(m_cadence));
    for (size_t i = 0; i < m_count; i++) {
        const sSlot& slot = m_slots[i];
        out("  [%04x]: %s %s\n", static_cast<unsigned>(i), slot.name,
            slot.type == kChannelOneWay ? "[UNIDIRECTIONAL]" : "");
        out("    IOP ch = %p, slots = %d\n", static_cast<void*>(slot.channel),
            static_cast<int>(slot.entries));
        uint32_t sent = 0, received = 0, in = 0, outIndex = 0;
        if (slot.channel)
            IOProcessorChannelStats(slot.channel, &sent, &received, &in, &outIndex);
        out("    tx = %ld [out = %d]\n", static_cast<long>(sent), static_cast<int>(outIndex));
        out("    rx = %ld [in = %d]\n", static_cast<long>(received), static_cast<int>(in));
    }
}

// ---- CFakeChannel -------------------------------------------------------------------------------

CFakeChannel::CFakeChannel(const char* name, CObject* parent, int priority,
                           const chDescriptor* channels, size_t count)
    : CChannelManager(name, parent, count), m_listCount(count), m_fakePriority(priority) {
    m_list = static_cast<chDescriptor*>(_kfxCalloc(count ? count : 1, sizeof(chDescriptor)));
    if (!m_list) {
        m_listCount = 0;
        return;
    }
    for (size_t i = 0; i < count; i++)
        m_list[i] = channels[i];
}

CFakeChannel::~CFakeChannel() {
    _kfxFree(m_list);
}

void CFakeChannel::Activate(IOPDoorbell doorbell, void* peer) {
    DoorBellSet(doorbell, peer);
    for (size_t i = 0; i < m_listCount; i++)
        Init(i, m_list[i].name, static_cast<CChannelManagerType>(m_list[i].type), m_list[i].ring,
             static_cast<size_t>(m_list[i].entries));
    _kfxFree(m_list);
    m_list = nullptr;
    Spawn(m_fakePriority, -1);
}

void CFakeChannel::DoorBellRing(void* peer) {
    Signal(peer);
}
