#include "kfx/rtxc/CEnvironment.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kfx/abi/channels.h"
#include "kfx/abi/handshake.h"
#include "kfx/channels/CChannelManager.h"
#include "kfx/channels/host_channels.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/memory/CMMU.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/memory/bsp_heap.h"
#include "kfx/rtxc/CDebugAgent.h"
#include "kfx/rtxc/CSerialGen.h"
#include "kfx/rtxc/platform_managers.h"
#include "kfx/rtxc/rtxc_start.h"
#include "platform/core.h"
#include "platform/memory.h"

using namespace kfx::os;

constinit CEnvironment* CEnvironment::instance = nullptr;

namespace {

int ConsoleVPrint(const char* format, va_list args) {
    return std::vprintf(format, args);
}

int ConsoleVSNPrint(char* buffer, unsigned long size, const char* format, va_list args) {
    return std::vsnprintf(buffer, size, format, args);
}

void ResourceLockHook(long resource) {
    ResourceLock(resource);
}

void ResourceUnlockHook(long resource) {
    ResourceUnlock(resource);
}

void PrepareForAssert() {
    if (CEnvironment::instance)
        CEnvironment::instance->Prepare4Coredump(false, nullptr, true, true);
}

// The idle stack of the kernel: the initial thread never needs it again after start-up.
alignas(16) constinit uint8_t idleStack[4096] = {};

uint64_t TopHalfAlias(void* base) {
    return reinterpret_cast<uint64_t>(base) | (uint64_t{1} << 32);
}

}  // namespace

// ---- CEnvironment -------------------------------------------------------------------------------

CEnvironment::CEnvironment(const char* name, bool pageWiring, size_t bootArgCount,
                           size_t timerCount, const sResourceConfiguration* configuration,
                           bool mmuLogger)
    : CEnvironmentBase(name, pageWiring, bootArgCount, timerCount,
                       configuration ? *configuration : kDefaultConfiguration, mmuLogger),
      m_extraHeapMinimum(_firmware_header.extraHeapMinimum) {
    m_mmu = new CMMU("MMUManager", this, pageWiring, mmuLogger);
    m_mmu->InitLogger();
    TablesAllocate();
    m_logger = new CLoggerInterProcessor(&ConsoleVPrint, &ConsoleVSNPrint, false);
    CLogger::prepareCoreDump = &PrepareForAssert;
    CObject::infoOutputterDefault = &CLogger::Print;
    instance = this;
}

CEnvironment::~CEnvironment() {
    delete m_serial;
    delete m_gpio;
    delete m_mmu;
    delete m_taskPool;
    delete m_timerPool;
    delete m_signalPool;
    delete m_mailboxPool;
    delete m_semaphorePool;
    CObjectTree::Initialize(nullptr, nullptr, nullptr);
    if (m_treeLock && m_resourcePool)
        m_resourcePool->Return(m_treeLock);
    BSP_heap_multitasking(nullptr, nullptr, 0);
    if (m_heapLock && m_resourcePool)
        m_resourcePool->Return(m_heapLock);
    delete m_resourcePool;
    delete m_queuePool;
    TablesFree();
    CLogger::prepareCoreDump = nullptr;
    delete m_logger;
    if (instance == this)
        instance = nullptr;
}

void CEnvironment::OSInit() {
    const sRtxcConfig kernel{
        .tasks = static_cast<uint32_t>(m_configuration.tasks),
        .semaphores = static_cast<uint32_t>(m_configuration.semaphores),
        .queues = static_cast<uint32_t>(m_configuration.queues),
        .mailboxes = static_cast<uint32_t>(m_configuration.mailboxes),
        .resources = static_cast<uint32_t>(m_configuration.resources),
        .timers = static_cast<uint32_t>(m_configuration.timers),
        .signals = static_cast<uint32_t>(m_configuration.signals),
        .partitions = static_cast<uint32_t>(m_configuration.partitions),
    };
    // The start-up context becomes a task of the lowest urgency but the idle task's.
    RtxcStart(kernel, "BOOT", kRtxcIdlePriority - 1, idleStack, sizeof(idleStack));
    LockPoolsCreate(m_configuration.queues);
    m_heapLock = m_resourcePool->ObjectAcquire();
    ResourceDefine(m_heapLock, true);
    BSP_heap_multitasking(&ResourceLockHook, &ResourceUnlockHook, m_heapLock);
    TreeLockCreate(true);
    TaskPoolsCreate();
}

void CEnvironment::SerialIOInit() {
    SerialConsoleOpen(m_serial, m_uartClock, m_baudRate);
}

void CEnvironment::ExtraHeapAdd() {
    if (bDiagsImage) {
        m_extraHeapSize = 0;
        return;
    }
    if (m_extraHeapSize && m_extraHeapBase) {
        void* heap = BSP_SHARED_CACHED_VIRTUAL_VP(m_extraHeapBase);
        _kfxHeapAddExtra(heap, m_extraHeapSize);
        // The host lent it: its addresses must not name it again.
        CMMU::HoldInHostWindow(reinterpret_cast<uint64_t>(m_extraHeapBase), m_extraHeapSize);
        // Task stacks may live there: a backtrace follows frames into it.
        BSP_backtrace_bounds_set(reinterpret_cast<uint64_t>(heap),
                                 reinterpret_cast<uint64_t>(heap) + m_extraHeapSize);
    }
}

uint32_t CEnvironment::RestartCounter() const {
    return static_cast<uint32_t>(_bsp_restart_cntr);
}

namespace {
size_t HeaderText(char* text, size_t size, const char* field, size_t fieldSize) {
    if (!text || size == 0)
        return 0;
    const size_t length = strnlen(field, fieldSize);
    if (length >= size) {
        text[0] = '\0';
        return 0;
    }
    std::memcpy(text, field, length);
    text[length] = '\0';
    return length;
}
}  // namespace

size_t CEnvironment::LinkTime(char* text, size_t size) const {
    if (!text || size == 0)
        return 0;
    const size_t date = strnlen(_firmware_header.linkDate, sizeof(_firmware_header.linkDate));
    const size_t time = strnlen(_firmware_header.linkTime, sizeof(_firmware_header.linkTime));
    if (date + time + 3 >= size) {
        text[0] = '\0';
        return 0;
    }
    const int n =
        std::snprintf(text, size, "%.*s - %.*s", static_cast<int>(date), _firmware_header.linkDate,
                      static_cast<int>(time), _firmware_header.linkTime);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t CEnvironment::ToolChainName(char* text, size_t size) const {
    return HeaderText(text, size, _firmware_header.toolchainName,
                      sizeof(_firmware_header.toolchainName));
}

size_t CEnvironment::ToolChainVersion(char* text, size_t size) const {
    return HeaderText(text, size, _firmware_header.toolchainVersion,
                      sizeof(_firmware_header.toolchainVersion));
}

size_t CEnvironment::Release(char* text, size_t size) const {
    return HeaderText(text, size, _firmware_header.release, sizeof(_firmware_header.release));
}

size_t CEnvironment::RepositoryInfo(char* text, size_t size) const {
    if (!text || size == 0)
        return 0;
    text[0] = '\0';
    size_t room = size;
    for (int i = 0; room > 1; i++) {
        const char* name = nullptr;
        const char* version = nullptr;
        if (GetRepositoryInfo(i, &name, &version) != 0)
            break;
        char piece[128];
        const int n = std::snprintf(piece, room < sizeof(piece) ? room : sizeof(piece), "%s:%s,",
                                    name, version);
        if (n < 0)
            break;
        std::strncat(text, piece, room - 1);
        room = room > static_cast<size_t>(n) ? room - static_cast<size_t>(n) : 1;
    }
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == ',')
        text[--length] = '\0';
    return length;
}

uint64_t* CEnvironment::CoreDumpArea() const {
    const uint64_t address =
        uint64_t{_firmware_header.ramBase} + _firmware_header.ramSize - kCoreDumpBytes;
    return static_cast<uint64_t*>(platform::BusPointer(address, kCoreDumpBytes));
}

void CEnvironment::LogToGPR(uint32_t value, size_t index) const {
    if (m_gpio)
        reinterpret_cast<CGPIOManager*>(m_gpio)->Write(index, value);
}

namespace {
void SizeLine(InfoOutputter p, size_t size) {
    p("                  size : %zu [%#08x] [%zu.%zu MB]\n", size, static_cast<unsigned>(size),
      size >> 20, ((size & 0xFFFFF) * 100) >> 20);
}
}  // namespace

void CEnvironment::LocalInfo(InfoOutputter p) const {
    p("  Restart count : %d\n", static_cast<int>(RestartCounter()));
    p("  Platform : mode = %s, ID = %#08x, HW = %08x.%08x\n", m_hostMode ? "HOST" : "TARGET",
      m_platformId, m_hardware[0], m_hardware[1]);
    static constexpr const char* kMinor[] = {"A0", "A1", "A2", "B0", "B1", "B2"};
    const char* minor = "invalid";
    if (m_bootArgCount > 32 && (m_bootArgs[32] & 1)) {
        const uint32_t v = m_bootArgs[32] >> 24;
        if (v < 6)
            minor = kMinor[v];
    }
    p("  Chip minor version: %s\n", minor);
    p("  System Clock : %zu Hz\n", static_cast<size_t>(m_timerClock));
    p("  Processor mode : %s\n", "");
    p("  Cache architecture type : %s\n", "SEPARATE");
    p("  Cache type : %s\n", "WRITEBACK");
    p("  Data Cache Line Size: %zu [%#zx]\n", CMMU::cacheLineSize, CMMU::cacheLineSize);
    p("  Data Cache Size: %zu \n", size_t{32768});
    p("  Instruction Cache Line Size: %zu \n", size_t{64});
    p("  Instruction Cache Size: %zu \n", size_t{32768});
    p("  Boot arguments entries : %zu\n", m_bootArgCount);
    size_t i = 0;
    for (; i + 7 <= m_bootArgCount; i += 6)
        p("    %04zu: %#08x %#08x %#08x %#08x %#08x %#08x\n", i, m_bootArgs[i], m_bootArgs[i + 1],
          m_bootArgs[i + 2], m_bootArgs[i + 3], m_bootArgs[i + 4], m_bootArgs[i + 5]);
    if (i < m_bootArgCount) {
        char line[160];
        int used = std::snprintf(line, sizeof(line), "    %04zu:", i);
        for (; i < m_bootArgCount && used < 80; i++)
            used += std::snprintf(line + used, sizeof(line) - static_cast<size_t>(used), " %#0x",
                                  m_bootArgs[i]);
        p("%s\n", line);
    }
    p("  Physical memory base : %p [TLB base %p]\n",
      reinterpret_cast<void*>(uintptr_t{bsp_physical_base()}), static_cast<void*>(nullptr));
    p("  Main memory :   base : %p\n",
      reinterpret_cast<void*>(uintptr_t{_firmware_header.ramBase}));
    SizeLine(p, _firmware_header.ramSize);
    if (m_extraHeapBase) {
        p("  Extra heap :    base : %p [phy = %p]\n",
          reinterpret_cast<void*>(TopHalfAlias(m_extraHeapBase)), m_extraHeapBase);
        SizeLine(p, m_extraHeapSize);
    }
    p("  Shared window : base : %p [%s wiring]\n",
      reinterpret_cast<void*>(uintptr_t{_firmware_header.sharedBase}),
      m_pageWiring ? "dynamic" : "static");
    SizeLine(p, _firmware_header.sharedSize);
    if (!m_pageWiring) {
        p("  Shared memory : base : %p\n", m_sharedBase);
        SizeLine(p, m_sharedSize);
    }
    sImageSizes image{};
    BSP_image_sizes(&image);
    p("  TEXT : %zu [%#x] - text %zu, cstring  %zu, const %zu\n", image.textSegment,
      static_cast<unsigned>(image.textSegment), image.text, image.cstring, image.constants);
    p("  DATA : %zu [%#x] - data %zu, bss %zu, common %zu, noinit %zu\n", image.dataSegment,
      static_cast<unsigned>(image.dataSegment), image.data, image.bss, image.common, image.noinit);
    p("  Heap free space : %zu [%#08x]\n", _kfxHeapfree(), static_cast<unsigned>(_kfxHeapfree()));
    p("  Heap allocated space : %zu [%#08x]\n", _kfxHeapAllocated(),
      static_cast<unsigned>(_kfxHeapAllocated()));
    p("  Disclaimer : %s\n", _firmware_header.disclaimer);
    p("  Application : %s [%s]\n", _firmware_header.application, _firmware_header.compileMode);
    p("  Release : %s\n", _firmware_header.release);
    p("  Device : %s\n", _firmware_header.device);
    p("  Linked on : %s - %s\n", _firmware_header.linkDate, _firmware_header.linkTime);
    for (int r = 0;; r++) {
        const char* name = nullptr;
        const char* version = nullptr;
        if (GetRepositoryInfo(r, &name, &version) != 0)
            break;
        p("  %s : %s\n", name, version);
    }
    p("  Tool-chain : %s - %s [%s]\n", _firmware_header.toolchainName,
      _firmware_header.toolchainVersion, _firmware_header.toolchainType);
    p("  NxrIpcVersion : Major 0x%x, Minor 0x%x\n", 1, 0);
}

void CEnvironment::Idle() {
    for (;;) {
    }
}

void CEnvironment::Shutdown() {
    Idle();
}

void CEnvironment::Suspend() {
    Idle();
}

namespace {
int ExceptionPrinterBase(int kind, const sExceptionFrame* frame) {
    CLogger::Print("Exception:\n");
    CLogger::Print("  Type: %d (%s)\n", kind, ARM_GetExceptionString(kind));
    if (CEnvironment::instance)
        CEnvironment::instance->Prepare4Coredump(true, frame, gCLoggerAsserted != 0, true);
    const auto* words = reinterpret_cast<const uint64_t*>(frame);
    for (unsigned i = 0; frame && ARM_GetContextString(i); i++)
        CLogger::Print("  %4s: 0x%016zX\n", ARM_GetContextString(i), static_cast<size_t>(words[i]));
    return 0;
}
}  // namespace

void CEnvironment::InstallExceptionPrinter() {
    BSP_exception_register(&ExceptionPrinterBase);
}

int CEnvironment::Prepare4Coredump(bool print, const sExceptionFrame* frame, bool asserted,
                                   bool doorbell) {
    if (print)
        CLogger::Print("CD: Prepare4Coredump:\n");
    uint64_t* area = CoreDumpArea();
    std::memset(area, 0, kCoreDumpBytes);
    if (frame) {
        for (int i = 0; i < 30; i++)
            area[i] = frame->x[i];
        area[30] = frame->lr;
        area[31] = frame->x[29] - 16;
        // The program counter is where the exception returns to, not the link register.
        area[32] = frame->elr;
        area[33] = frame->spsr;
    }
    area[34] = 0;
    area[35] = uint64_t{1} << 32;
    area[36] = 0;
    area[37] = 0;
    arm_do_whole_dcache(true, false);
    if (CGPIOManager::instance)
        CGPIOManager::instance->Write(kSharedSuspend, kHandshakeWord | (asserted ? 1u : 0u));
    if (doorbell)
        if (CRealChannel* debug = RealChannelOf("DEBUG"))
            CRealChannel::DoorBellRing(debug);
    return 1;
}

int CEnvironment::CoredumpHandler(void* argument) {
    auto* environment = static_cast<CEnvironment*>(argument);
    if (!environment || !CGPIOManager::instance ||
        CGPIOManager::instance->Read(kSharedStatus) != kHandshakeWord)
        return 0;
    uint64_t* area = environment->CoreDumpArea();
    std::memset(area, 0, kCoreDumpBytes);
    area[35] = uint64_t{1} << 32;
    arm_do_whole_dcache(true, false);
    CGPIOManager::instance->Write(kSharedSuspend, kHandshakeWord | (gCLoggerAsserted ? 1u : 0u));
    // The firmware stops here for good; the host collects the dump.
    bsp_halt(0x20);
}

// ---- CPlatformEnvironment -----------------------------------------------------------------------

CPlatformEnvironment* CPlatformEnvironment::Create(size_t bootArgCount,
                                                   const sResourceConfiguration* configuration,
                                                   bool pageWiring, bool secondFlag,
                                                   bool mmuLogger) {
    auto* environment = new CPlatformEnvironment("KORVAN", bootArgCount, configuration, pageWiring,
                                                 secondFlag, mmuLogger);
    instance = environment;
    return environment;
}

CPlatformEnvironment::CPlatformEnvironment(const char* name, size_t bootArgCount,
                                           const sResourceConfiguration* configuration,
                                           bool pageWiring, bool secondFlag, bool mmuLogger)
    : CEnvironment(name, pageWiring, bootArgCount, 1, configuration, mmuLogger) {
    m_hostMode = false;
    m_uartClock = m_timerClock = 24'000'000;
    m_baudRate = 115'200;
    if (!configuration)
        m_configuration = kPlatformConfiguration;
    const RegisterBlock controller(lumen::kInterruptControllerBase);
    controller.Set(Register32{0x0040}, 1);
    m_gpio = new CPlatformGPIOManager("GPIO", this);
    CPlatformISRManager::coreDumpHandler = &CoredumpHandler;
    CPlatformISRManager::coreDumpArgument = this;
    m_isr = new CPlatformISRManager("ISRManager", this);
    OSInit();
    m_ipi = new CPlatformIPIManager("IPIManager", this, m_hostMode);
    CPlatformTimerManager::timerClock = m_timerClock;
    m_rtosTimer = new CPlatformTimerManager("RTOSTimer", nullptr, 100, 1'000'000'000,
                                            lumen::kSourcePhysicalTimer, true);
    m_rtosTimer->PeriodSet(1'000'000);
    if (m_timerCount)
        m_timers[0] = new CPlatformTimerManager("GPTimer0", nullptr, 100, 1'000'000'000,
                                                lumen::kSourceVirtualTimer, false);
    CChannelManager::cadenceTimer = m_timers ? m_timers[0] : nullptr;
    m_timerClock = uint64_t{RegisterBlock(lumen::kClockRegister).Read(Register32{0})} * 1'000'000;
    CPlatformTimerManager::timerClock = m_timerClock;

    sBootOutcome outcome{};
    HostChannelsCreate(30, m_extraHeapMinimum, secondFlag, &outcome);
    bsp_physical_base_set(outcome.physicalBase);
    CGPIOManager& shared = *m_gpio;
    while (shared.Read(kSharedRelease) != kHandshakeWord) {
    }
    ExtraHeapAdd();
    SharedMemoryCreate();
    m_debugAgent = new CDebugAgent("DEBUG AGENT", this, 35, ChannelManagerGet("DEBUG"),
                                   static_cast<size_t>(ChannelIndexGet("DEBUG")));
    m_token = new CIPSynchroReal("IPSynchro", this, true);
    shared.Write(kSharedRelease, 0);
    static_cast<CLoggerInterProcessor*>(m_logger)->Channel(ChannelManagerGet("TERMINAL"),
                                                           ChannelIndexGet("TERMINAL"));
    InterruptsRestore(1);
    if (outcome.logBuffer && outcome.logBufferSize) {
        m_logger = new CLoggerSharedBuffer(&ConsoleVSNPrint, outcome.logBuffer,
                                           outcome.logBufferSize, outcome.logSlotSize);
    }
    m_fsm = new CFSM("FSMMan", this);
    m_rtosTimer->Start();
    Configuration(&CLogger::Print, true);
    InstallExceptionPrinter();
    CLogger::Print("ExtraHeapAdd():%ld\n", static_cast<long>(m_extraHeapSize >> 20));
    CLogger::Print("page wiring: %s\n", m_pageWiring ? "enabled" : "disabled");
    CLogger::Print("mmu logger : %s\n", m_mmuLogger ? "enabled" : "disabled");
}

CPlatformEnvironment::~CPlatformEnvironment() {
    delete m_fsm;
}

void CPlatformEnvironment::Idle() {
    // The start-up context is a task of the kernel by now: it gives the processor away for good.
    for (;;)
        TaskSuspend(0);
}

void CPlatformEnvironment::Shutdown() {
    InterruptsMask();
    m_rtosTimer->Stop();
    for (size_t i = 0; i < m_timerCount; i++)
        if (m_timers[i])
            m_timers[i]->Stop();
    delete m_isr;
    m_isr = nullptr;
    arm_do_whole_dcache(true, true);
    RegisterBlock(lumen::kCoprocessorControl)
        .Write(Register64{0},
               RegisterBlock(lumen::kCoprocessorControl).Read(Register64{0}) & ~(uint64_t{1} << 9));
    m_gpio->Write(kSharedChannel, kHandshakeWord);
    bsp_halt(0);
}

void CPlatformEnvironment::Suspend() {
    if (m_suspendHook)
        m_suspendHook(m_suspendArgument, 0);
    _suspended = 1;
    m_rtosTimer->Stop();
    bool running[4] = {};
    for (size_t i = 0; i < m_timerCount && i < 4; i++)
        if (m_timers[i]) {
            running[i] = m_timers[i]->Started();
            m_timers[i]->Stop();
        }
    const uint64_t interrupts = InterruptsMask();
    m_isr->SaveIntMask();
    arm_do_whole_dcache(true, false);
    if (_suspend() == 1) {
        const RegisterBlock control(lumen::kCoprocessorControl);
        control.Write(Register64{0}, control.Read(Register64{0}) & ~(uint64_t{1} << 9));
        m_gpio->Write(kSharedChannel, kHandshakeWord);
        platform::DataBarrier();
        // The host resets the core now; the reset code resumes at _suspend, which returns 0.
        for (;;) {
            platform::WaitForInterrupt();
            control.Write(Register64{0}, control.Read(Register64{0}) & ~(uint64_t{1} << 9));
        }
    }
    _suspended = 0;
    m_isr->Init(true);
    InterruptsRestore(interrupts);
    for (size_t i = 0; i < m_timerCount && i < 4; i++)
        if (m_timers[i] && running[i])
            m_timers[i]->Start();
    m_rtosTimer->Start();
    if (m_suspendHook)
        m_suspendHook(m_suspendArgument, 1);
    CLogger::Print("------- Resumed -------\n");
    m_gpio->Write(kSharedHandshake, kHandshakeWord);
}

void CPlatformEnvironment::InstallExceptionPrinter() {
    BSP_exception_register(&PlatformExceptionPrinter);
}

int CPlatformEnvironment::PlatformExceptionPrinter(int kind, const sExceptionFrame* frame) {
    ExceptionPrinterBase(kind, frame);
    const char* label =
        CTaskPool::instance ? CTaskPool::instance->AbsoluteLabelGet(TaskSelf()) : nullptr;
    CLogger::Print("Possible Exception TASK = %s, PC: 0x%08zX\n", label ? label : "",
                   static_cast<size_t>(frame ? frame->elr : 0));
    CLogger::Print("Backtrace:: \n");
    CLogger::Print("  Physical memory base : %p \n",
                   reinterpret_cast<void*>(uintptr_t{bsp_physical_base()}));
    return 0;
}
