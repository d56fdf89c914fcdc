/*
 * Provides the start-up steps that a kernel's environment calls in its own order, and prints the
 * configuration. The steps lean on each other through members: TreeLockCreate takes its lock from
 * the pool that LockPoolsCreate made, and HostChannelsCreate fills the boot argument table from
 * TablesAllocate. SharedMemoryCreate comes after the host channels, since it finds its channel by
 * name among them.
 */
#include "kfx/core/CEnvironmentBase.h"

#include "kfx/channels/host_channels.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/os/heap.h"

using namespace kfx::os;

constinit bool CEnvironmentBase::bDiagsImage = false;

namespace {

// The tree's hooks pass an opaque pointer; its value is the resource id itself and is never
// dereferenced.
void TreeLockHook(void* resource) {
    ResourceLock(reinterpret_cast<long>(resource));
}

void TreeUnlockHook(void* resource) {
    ResourceUnlock(reinterpret_cast<long>(resource));
}

}  // namespace

void CEnvironmentBase::TablesAllocate() {
    if (m_bootArgCount)
        m_bootArgs = static_cast<uint32_t*>(_kfxCalloc(m_bootArgCount, sizeof(uint32_t)));
    if (!m_bootArgs)
        m_bootArgCount = 0;
    if (m_timerCount)
        m_timers = static_cast<CTimerManager**>(_kfxCalloc(m_timerCount, sizeof(CTimerManager*)));
    // GeneralTimer checks only the index against this count, so a missing table must leave it at
    // 0.
    if (!m_timers)
        m_timerCount = 0;
}

void CEnvironmentBase::TablesFree() {
    // Frees the array of slots only, not the timer managers they point to.
    _kfxFree(m_timers);
    _kfxFree(m_bootArgs);
}

void CEnvironmentBase::LockPoolsCreate(size_t queues) {
    m_queuePool = new CQueuePool("QueuePool", this, queues);
    m_mailboxPool = new CMailboxPool("MailboxPool", this, m_configuration.mailboxes);
    m_resourcePool = new CResourcePool("ResourcePool", this, m_configuration.resources);
}

void CEnvironmentBase::TreeLockCreate(bool define) {
    m_treeLock = m_resourcePool->ObjectAcquire();
    if (define)
        ResourceDefine(m_treeLock, true);
    CObjectTree::Initialize(&TreeLockHook, &TreeUnlockHook, reinterpret_cast<void*>(m_treeLock));
}

void CEnvironmentBase::TaskPoolsCreate() {
    m_semaphorePool = new CSemaphorePool("SemaphorePool", this, m_configuration.semaphores);
    m_signalPool = new CSignalPool("SignalPool", this, m_configuration.signals);
    m_timerPool = new CTimerPool("TimerPool", this, m_configuration.timers);
    m_taskPool = new CTaskPool("TaskPool", this, static_cast<int>(m_configuration.tasks));
}

void CEnvironmentBase::HostChannelsCreate(int priority, size_t extraHeapMinimum, bool secondFlag,
                                          sBootOutcome* outcome) {
    // Goes in as the room in the table and comes back as the count to keep. If 8 becomes 5,
    // BootArg refuses index 5 and above.
    size_t bootArgs = m_bootArgCount;
    RealChannelCreateTarget(this, priority, extraHeapMinimum, outcome, m_bootArgs, &bootArgs,
                            secondFlag);
    m_bootArgCount = bootArgs;
    m_sharedBase = outcome->sharedMemoryBase;
    m_sharedSize = outcome->sharedMemorySize;
    m_extraHeapBase = outcome->extraHeapBase;
    m_extraHeapSize = outcome->extraHeapSize;
    m_platformId = outcome->platformId;
}

void CEnvironmentBase::SharedMemoryCreate() {
    // The lookups must be set first: until then ChannelManagerGet answers null and ChannelIndexGet
    // 0 for any name.
    ChannelMatching(&RealChannelManagerTargetGet, &RealChannelIndexTargetGet);
    m_sharedMemory =
        new CSharedMemory("SharedMemoryManager", this, ChannelManagerGet("SHAREDMALLOC"),
                          static_cast<size_t>(ChannelIndexGet("SHAREDMALLOC")), 0);
}

void CEnvironmentBase::Configuration(InfoOutputter printer, bool framed) const {
    if (!printer)
        return;
    // The name opens the frame and a null name closes it.
    if (framed)
        StringDelimiter(printer, Name());
    LocalInfo(printer);
    if (framed)
        StringDelimiter(printer, nullptr);
}

void CEnvironmentBase::Info() const {
    CObject::Info();
    LocalInfo(&CLogger::Print);
}
