/*
 * Builds the root object, answers questions about build, heaps and chip from it, and carries the
 * power changes agreed with the host. PelmoMemorySet has to run before Create, because the
 * constructors do the whole start-up: MMU manager and logger first, then heap and kit, the pools
 * of OSInit, the interrupt and timer managers, and at last the exchange with the host that gives
 * the logger its channel. Shutdown and Suspend signal the host through the GPIO manager made
 * there. The destructors undo this, giving borrowed kernel objects back before their pools go.
 */
#include "kfx/pelmo/CEnvironment.h"

#include <cstdio>
#include <cstring>

#include "kfx/abi/handshake.h"
#include "kfx/channels/CChannelManager.h"
#include "kfx/channels/host_channels.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/memory/CMMU.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/pelmo/kit_hooks.h"
#include "kfx/pelmo/pelmo_start.h"
#include "kfx/pelmo/platform_managers.h"
#include "kfx/pelmo/wiring.h"
#include "kit/boot/boot.h"
#include "kit/config.h"
#include "kit/devices/platform.h"
#include "kit/devices/transient.h"
#include "kit/kernel/cache.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/semaphore.h"
#include "kit/kernel/thread.h"
#include "platform/core.h"

using namespace kfx::os;
using namespace neuron_platform;

constinit CEnvironment* CEnvironment::instance = nullptr;
constinit PLX_semaphore* CEnvironment::printSemaphore = nullptr;

namespace {

// Zero until PelmoMemorySet fills it; PlatformStart and Suspend test its two function pointers and
// skip the one that is null.
constinit sNeuronMemory memory{};

// The host's shared window as the platform configures it.
constexpr uint32_t kHostRegisterHandshake = 0;  // general-purpose register of Shutdown, Suspend
constexpr uint32_t kHostRegisterResumed = 7;
constexpr int kChannelPriority = 32;
// Halt reason of a core that has shut itself down.
constexpr uint32_t kHaltShutdown = 0x30;

// Gives vsnprintf the signature that the logger takes. The result is the full formatted length, so
// it can exceed what fitted in the buffer.
int ConsoleVSNPrint(char* buffer, unsigned long size, const char* format, va_list args) {
    return std::vsnprintf(buffer, size, format, args);
}

// Copies as much of `value` as fits, always terminated, and returns the length without the
// terminator. "clang" into 4 bytes gives "cla" and 3; into 8 bytes it gives the whole word and 5.
// A null buffer or a zero size writes nothing, which also keeps `size - 1` from wrapping.
size_t Text(char* text, size_t size, const char* value) {
    if (!text || size == 0)
        return 0;
    const size_t length = strnlen(value, size - 1);
    std::memcpy(text, value, length);
    text[length] = '\0';
    return length;
}

}  // namespace

void PelmoMemorySet(const sNeuronMemory& given) {
    memory = given;
}

// ---- CEnvironment -------------------------------------------------------------------------------

CEnvironment::CEnvironment(const char* name, bool pageWiring, size_t bootArgCount,
                           size_t timerCount, bool mmuLogger)
    : CEnvironmentBase(name, pageWiring, bootArgCount, timerCount, kNeuronConfiguration,
                       mmuLogger) {
    m_mmu = new CMMU("MMUManager", this, pageWiring, mmuLogger);
    TablesAllocate();
    m_logger = new CLoggerInterProcessor(&myvprintf, &ConsoleVSNPrint, false);
    CObject::infoOutputterDefault = &CLogger::Print;
    // Published while the derived constructor has still to run: whoever comes through `instance`
    // this early finds the MMU manager and the logger, but no pools, managers or channels yet.
    instance = this;
}

// The order matters: the print semaphore and the two mutexes return to their pools before those
// are deleted, and the queue pool goes after the pools that borrow queues from it.
CEnvironment::~CEnvironment() {
    delete m_sharedMemory;
    for (size_t i = 0; i < m_timerCount; i++)
        delete m_timers[i];
    delete m_rtosTimer;
    delete m_ipi;
    delete m_isr;
    delete m_gpio;
    delete m_mmu;
    delete m_taskPool;
    delete m_timerPool;
    delete m_signalPool;
    if (printSemaphore && m_semaphorePool)
        m_semaphorePool->Return(reinterpret_cast<long>(printSemaphore));
    // From here on myvprintf prints without waiting, so no later message touches the returned
    // semaphore.
    printSemaphore = nullptr;
    delete m_semaphorePool;
    // Takes the lock away from the object tree before it goes back to the pool, since objects are
    // still destroyed afterwards.
    CObjectTree::Initialize(nullptr, nullptr, nullptr);
    if (m_treeLock && m_resourcePool)
        m_resourcePool->Return(m_treeLock);
    if (m_environmentLock && m_resourcePool)
        m_resourcePool->Return(m_environmentLock);
    delete m_resourcePool;
    delete m_mailboxPool;
    delete m_queuePool;
    TablesFree();
    delete m_logger;
    // Leaves the pointer alone if another environment has since put itself there.
    if (instance == this)
        instance = nullptr;
}

void CEnvironment::OSInit() {
    const sResourceConfiguration& c = m_configuration;
    // The queue pool keeps one queue as its own free list and lends one to each of the other
    // pools: it is made with room for that beyond the configured count.
    constexpr size_t kQueuesOfThePools = 1 + 5;
    // The kit is told the same counts that the pools are then made with, six queues above the
    // configured number; a change to one call has to be made in the other.
    PelmoObjectCountsSet({.queues = c.queues + kQueuesOfThePools,
                          .mailboxes = c.mailboxes,
                          .resources = c.resources,
                          .semaphores = c.semaphores});
    LockPoolsCreate(c.queues + kQueuesOfThePools);
    // The first mutex is the environment's own; the kit heap has a lock of its own. The kit's
    // mutexes are ready as the pool makes them.
    m_environmentLock = m_resourcePool->ObjectAcquire();
    TreeLockCreate(false);
    TaskPoolsCreate();
    if (const long semaphore = m_semaphorePool->ObjectAcquire()) {
        // The pool's id is the semaphore's address as an integer. The signal leaves one count for
        // the first print to take; without it that print would wait for good.
        printSemaphore = reinterpret_cast<PLX_semaphore*>(semaphore);
        PLX_semaphore_signal(printSemaphore);
    }
}

int CEnvironment::myvprintf(const char* format, va_list arguments) {
    // A wait may block, so it is left out in interrupt context and while interrupts are masked;
    // such output can mix with a thread's. The decision is taken once and kept, so that the signal
    // below matches the wait.
    const bool serialised =
        printSemaphore && PLX_arch_in_thread_context() && platform::InterruptsEnabled();
    if (serialised)
        PLX_semaphore_wait(printSemaphore);
    const int n = std::vprintf(format, arguments);
    if (serialised)
        PLX_semaphore_signal(printSemaphore);
    return n;
}

void CEnvironment::ExtraHeapAdd() {
    // Nothing is added for a diagnostics image, or when the base or the size is zero.
    if (bDiagsImage || !m_extraHeapBase || !m_extraHeapSize)
        return;
    _kfxHeapAddExtra(m_extraHeapBase, m_extraHeapSize);
    // The host lent it: its addresses must not name it again.
    CMMU::HoldInHostWindow(reinterpret_cast<uint64_t>(m_extraHeapBase), m_extraHeapSize);
    plx_transient_hold_host_memory(reinterpret_cast<uint64_t>(m_extraHeapBase), m_extraHeapSize);
}

size_t CEnvironment::LinkTime(char* text, size_t size) const {
    return Text(text, size, __DATE__ " - " __TIME__);
}

size_t CEnvironment::ToolChainName(char* text, size_t size) const {
    return Text(text, size, "clang");
}

size_t CEnvironment::ToolChainVersion(char* text, size_t size) const {
    return Text(text, size, __clang_version__);
}

size_t CEnvironment::Release(char* text, size_t size) const {
    return Text(text, size, PLX_config.version);
}

size_t CEnvironment::InitialHeapSize() const {
    return PLX_heap_size();
}

size_t CEnvironment::InitialHeapUsed() const {
    return PLX_heap_size() - PLX_heap_free();
}

size_t CEnvironment::CurrExtraHeapSize() const {
    return _kfxHeapSize();
}

size_t CEnvironment::CurrExtraHeapUsed() const {
    return _kfxHeapSize() - _kfxHeapfree();
}

// The loader's revision, in the framework's numbering; the boot arguments give one where the
// loader gave none, and are otherwise only compared with it.
int CEnvironment::ChipMinorRev() const {
    // Stays -1 if the call fails or the value is not in the switch. Say the loader gives 17 and
    // boot word 32 is 0x03000001: the loader's value becomes 4, bit 0 marks the word as valid and
    // its top byte is 3, so the warning is printed and 4 returned. Had the loader given nothing
    // usable, the result would be 3.
    uint32_t loaded = 255;
    int revision = -1;
    if (PLX_platform_get_chip_revision(&loaded) == PLX_OK) {
        switch (loaded) {
        case 0:
            revision = 0;
            break;
        case 1:
            revision = 1;
            break;
        case 16:
            revision = 3;
            break;
        case 17:
            revision = 4;
            break;
        default:
            break;
        }
    }
    constexpr size_t kRevisionWord = 32;
    // Word 32 exists only when there are at least 33 boot arguments.
    if (m_bootArgCount > kRevisionWord && (m_bootArgs[kRevisionWord] & 1)) {
        const int given = static_cast<int>((m_bootArgs[kRevisionWord] >> 24) & 0xFF);
        if (revision == -1)
            return given;
        if (given != revision)
            CLogger::Print(
                "WARNING: chip revision %d from the boot loader, %d in the boot "
                "arguments: keeping %d\n",
                revision, given, revision);
    }
    return revision;
}

void CEnvironment::LocalInfo(InfoOutputter p) const {
    const sResourceConfiguration& c = m_configuration;
    // Variadic arguments are not converted to what the format expects, hence the casts here and
    // below: size_t for %zu, int for %d.
    p("  Platform : mode = %s, ID = %#08x\n", m_hostMode ? "HOST" : "TARGET", m_platformId);
    p("  System Clock : %zu Hz\n", static_cast<size_t>(m_timerClock));
    p("  Processor Clock : %zu Hz\n", static_cast<size_t>(m_processorClock));
    p("  Boot arguments entries : %zu\n", m_bootArgCount);
    p("  Resources : mailboxes %d, queues %d, resources %d, semaphores %d, signals %d, tasks %d, "
      "timers %d\n",
      static_cast<int>(c.mailboxes), static_cast<int>(c.queues), static_cast<int>(c.resources),
      static_cast<int>(c.semaphores), static_cast<int>(c.signals), static_cast<int>(c.tasks),
      static_cast<int>(c.timers));
    p("  Shared memory : base : %p size : %zu\n", m_sharedBase, m_sharedSize);
    p("  Initial heap : %zu bytes, %zu used\n", InitialHeapSize(), InitialHeapUsed());
    p("  Framework heap : %zu bytes, %zu used\n", CurrExtraHeapSize(), CurrExtraHeapUsed());
}

void CEnvironment::Idle() {
    for (;;) {
        // Masking first closes the gap in which an interrupt could be handled just before the wait
        // and leave the core asleep with work to do. A pending interrupt ends the wait even while
        // masked, and its handler runs once the state is restored.
        const bool enabled = PLX_disable_interrupts();
        platform::DataBarrier();
        platform::WaitForInterrupt();
        PLX_restore_interrupts(enabled);
    }
}

void CEnvironment::Shutdown() {
    Idle();
}

void CEnvironment::Suspend() {}

// ---- CPlatformEnvironment -----------------------------------------------------------------------

CPlatformEnvironment* CPlatformEnvironment::Create(size_t bootArgCount,
                                                   const sResourceConfiguration*, bool pageWiring,
                                                   bool secondFlag, bool mmuLogger) {
    // Neuron's resource configuration is its own, whatever is passed.
    return new CPlatformEnvironment("hadal", bootArgCount, pageWiring, secondFlag, mmuLogger);
}

void CPlatformEnvironment::PlatformStart() {
    // The heap region behind the image, through its alias.
    size_t size = memory.heapSize;
    // WireHeap receives the size by pointer, so the heap is set up with the value it leaves there.
    // With no alias the heap is not initialised.
    if (void* alias = WireHeap(memory.heapStart, &size))
        _kfxHeapInit(alias, size);
    if (memory.kitStart)
        memory.kitStart();
    _plx_scheduler_init_quantum(0, 10'000);
    PLX_enable_all_interrupts();
    PLX_enable_fiq(true);
    PLX_thread_preallocate_thread_lists(256);
    PLX_semaphore_preallocate(2048, 1);
}

CPlatformEnvironment::CPlatformEnvironment(const char* name, size_t bootArgCount, bool pageWiring,
                                           bool secondFlag, bool mmuLogger)
    : CEnvironment(name, pageWiring, bootArgCount, 1, mmuLogger) {
    m_hostMode = false;
    PlatformStart();
    // The boot context becomes the thread in which the idle loop later runs.
    PLX_thread_create("System Thread", nullptr, nullptr, nullptr, 0, 1);
    m_uartClock = m_timerClock = 24'000'000;
    m_baudRate = 115'200;
    m_processorClock = 457'000'000;
    // Has to be set before OSInit, which sizes the pools from it.
    m_configuration = kNeuronConfiguration;

    m_gpio = new CPlatformGPIOManager("GPIO", this);
    OSInit();
    m_isr = new CPlatformISRManager("ISRManager", this);
    m_ipi = new CPlatformIPIManager("IPIManager", this, m_hostMode);
    m_rtosTimer = new CPlatformTimerManager("RTOSTimer", this, 100, 1'000'000'000, 0, true);
    if (m_timerCount)
        m_timers[0] = new CPlatformTimerManager("GPTimer0", this, 100, 1'000'000'000, 0, false);
    CChannelManager::cadenceTimer = m_timers ? m_timers[0] : nullptr;

    // Without page wiring the shared region is mapped once as a whole, before the host channels
    // are made.
    if (!m_pageWiring)
        m_mmu->WireShared(reinterpret_cast<void*>(sys_shared_base), sys_shared_size, 2, 0xDA, true);

    // The host channels: the same handshake as the camera firmware's, with the doorbells of
    // this platform.
    CRealChannel::firmwareDoorbellSource = kFirstDoorbellSource;
    sBootOutcome outcome{};
    HostChannelsCreate(kChannelPriority, 0, secondFlag, &outcome);
    // Start-up holds here until the host writes the word; shared memory is set up only after that,
    // and the zero written below clears the register again.
    while (m_gpio->Read(kSharedRelease) != kHandshakeWord) {
    }
    SharedMemoryCreate();
    m_token = new CIPSynchroReal("IPSynchro", this, true);
    m_gpio->Write(kSharedRelease, 0);
    // The cast holds because the base constructor made the logger with this type. The channel is
    // attached before the configuration and version lines are printed, so that they can go to the
    // host.
    static_cast<CLoggerInterProcessor*>(m_logger)->Channel(ChannelManagerGet("TERMINAL"),
                                                           ChannelIndexGet("TERMINAL"));
    excPrintRtn = &CLoggerInterProcessor::ExcPrintInterProcessor;

    ExtraHeapAdd();
    m_fsm = new CFSM("FSMMan", this);
    Configuration(&CLogger::Print, true);
    CLogger::Print("(%s@%s) Pelmo Version: %d.%d.%d\n", __DATE__, __TIME__, kKitVersion[0],
                   kKitVersion[1], kKitVersion[2]);
    CLogger::Print("page wiring: %s\n", m_pageWiring ? "enabled" : "disabled");
    CLogger::Print("mmu logger : %s\n", m_mmuLogger ? "enabled" : "disabled");
}

CPlatformEnvironment::~CPlatformEnvironment() {
    delete m_fsm;
    delete m_token;
}

void CPlatformEnvironment::Idle() {
    CEnvironment::Idle();
}

void CPlatformEnvironment::Shutdown() {
    // With interrupts off and the timers stopped, nothing runs behind the handshake. The first
    // barrier completes earlier memory writes before the host sees the word, the second completes
    // the word itself before the halt.
    PLX_disable_interrupts();
    for (size_t i = 0; i < m_timerCount; i++)
        if (m_timers[i])
            m_timers[i]->Stop();
    platform::DataBarrier();
    m_gpio->Write(kHostRegisterHandshake, kHandshakeWord);
    platform::DataBarrier();
    // The host powers the coprocessor off from here.
    platform::Halt(kHaltShutdown);
}

// The hook runs twice, with 0 before anything is saved and with 1 after the interrupt manager is
// set up again. FIQ and interrupts are restored to their earlier state, not simply turned on. The
// resumed word comes last, so a host that reads it knows that the hook has finished.
void CPlatformEnvironment::Suspend() {
    if (m_suspendHook)
        m_suspendHook(m_suspendArgument, 0);
    m_isr->SaveIntMask();
    const bool interrupts = PLX_disable_interrupts();
    const bool fiq = PLX_enable_fiq(false);
    if (memory.hibernate)
        memory.hibernate(&PowerDown, this);
    PLX_enable_fiq(fiq);
    PLX_restore_interrupts(interrupts);
    m_isr->Init(true);
    if (m_suspendHook)
        m_suspendHook(m_suspendArgument, 1);
    m_gpio->Write(kHostRegisterResumed, kHandshakeWord);
}

void CPlatformEnvironment::PowerDown(void* argument) {
    auto* environment = static_cast<CPlatformEnvironment*>(argument);
    // Dirty cache lines are lost with the power, so they go to memory before the word that lets
    // the host cut it.
    PLX_dcache_clean_invalidate_whole();
    environment->m_gpio->Write(kHostRegisterHandshake, kHandshakeWord);
    platform::DataBarrier();
    // The coprocessor loses power here; the host restarts it, and the kit resumes this context.
    plx_platform_halt(PLX_HALT_POWERED_DOWN);
}
