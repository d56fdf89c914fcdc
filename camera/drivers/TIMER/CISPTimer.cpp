#include "camera/drivers/TIMER/CISPTimer.h"

#include "kfx/core/CISRManager.h"

namespace {

constexpr Register32 kConfig{0x00};
constexpr Register32 kControl{0x04};
constexpr Register32 kTimerValue{0x08};
constexpr Register32 kTarget{0x0C};
constexpr Register32 kInterruptEnable{0x10};
constexpr Register32 kInterruptStatus{0x14};

constexpr uint32_t kEnable = 0x1;
constexpr uint32_t kClear = 0x10;
constexpr Field kAutoReloadBit{8, 1};
constexpr Field kExternalTriggerBit{16, 1};

// The first layout.
constexpr Field kDivisor{0, 4};
constexpr Field kTriggerSource{20, 2};
constexpr Field kTriggerEdge{24, 1};
constexpr uint32_t kAllInterrupts = 0x111;

// The current generation's.
constexpr Field kFennelDivisor{0, 8};
constexpr Field kFennelTriggerSource{20, 5};
constexpr Field kFennelTriggerEdge{25, 1};
constexpr uint32_t kFennelAllInterrupts = 0x1111;

uint32_t InterruptBits(eTimerInterruptSource source) {
    switch (source) {
    case TIMER_INT_TARGET:
        return 0x1;
    case TIMER_INT_16:
        return 0x10;
    case TIMER_INT_256:
        return 0x100;
    case TIMER_INT_ALL:
        return 0x111;
    case TIMER_INT_274:
        return 0x112;
    default:
        return source;
    }
}

uint32_t FennelInterruptBits(eTimerInterruptSource source) {
    switch (source) {
    case TIMER_INT_TARGET:
        return 0x10;
    case TIMER_INT_16:
        return 0x100;
    case TIMER_INT_256:
        return 0x1000;
    case TIMER_INT_ALL:
        return 0x1111;
    case TIMER_INT_274:
        return 0x1;
    default:
        return 0;
    }
}

// The field value of a source, or -1 to leave the field.
int TriggerSourceField(eExternalTriggerSource source) {
    switch (source) {
    case TIMER_TRIGGER_SOURCE_0:
        return 0;
    case TIMER_TRIGGER_SOURCE_1:
        return 1;
    case TIMER_TRIGGER_SOURCE_2:
        return 2;
    case TIMER_TRIGGER_SOURCE_3:
        return 3;
    default:
        return -1;
    }
}

int FennelTriggerSourceField(eExternalTriggerSource source) {
    switch (source) {
    case TIMER_TRIGGER_SOURCE_2:
        return 1;
    case TIMER_TRIGGER_SOURCE_3:
        return 0;
    case TIMER_TRIGGER_SOURCE_3A:
        return 2;
    case TIMER_TRIGGER_SOURCE_3B:
        return 3;
    default:
        return -1;
    }
}

uint32_t Edge(uint32_t config, Field edgeBit, eExternalTriggerEdge edge) {
    if (edge == TIMER_EDGE_0 || edge == TIMER_EDGE_1)
        return static_cast<uint32_t>(edgeBit.Replace(config, edge));
    return config;
}

}  // namespace

uint32_t CISPTimer::MinPeriodNs(uint32_t clockHz) {
    return clockHz ? (4'000'000'000u / clockHz + 2) >> 2 : 0;
}

uint32_t CISPTimer::MaxPeriodNs(uint32_t clockHz) {
    if (!clockHz)
        return 0;
    const unsigned __int128 period =
        (static_cast<unsigned __int128>(1'000'000'000) << 32) / clockHz;
    return period > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(period);
}

uint32_t CISPTimer::TargetTicks(uint32_t periodNs, uint32_t clockHz) {
    const unsigned __int128 ticks =
        (static_cast<unsigned __int128>(periodNs) * clockHz * 4 / 1'000'000'000 + 2) >> 2;
    return ticks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ticks);
}

CISPTimer::CISPTimer(const char* name, CObject* parent, RegisterBlock window,
                     uint32_t interruptLine, uint32_t clockHz)
    : CDeviceDriver(name, parent, window),
      m_line(interruptLine),
      m_minPeriod(MinPeriodNs(clockHz)),
      m_maxPeriod(MaxPeriodNs(clockHz)),
      m_clockHz(clockHz) {
    if (CISRManager::instance)
        m_handle = CISRManager::instance->Register(static_cast<int>(m_line), &ISR, this);
}

void CISPTimer::Initialise() {
    ClockDivisorSet(0);
    Enable(false);
    InterruptDisable(TIMER_INT_ALL);
    ClearAllInt();
}

CISPTimer::~CISPTimer() {
    if (m_handle && CISRManager::instance)
        CISRManager::instance->Unregister(m_handle);
    m_handle = 0;
}

void CISPTimer::Info() const {
    CDeviceDriver::Info();
    InfoOut()("  Interrupt line = %lu [handle = %lu]\n", static_cast<unsigned long>(m_line),
              static_cast<unsigned long>(m_handle));
    InfoOut()("  Interrupt Cnt = %d\n", static_cast<int>(m_interrupts));
    if (m_started) {
        if (m_remaining > 0)
            InfoOut()("  started = YES [%ld to go]\n", static_cast<long>(m_remaining));
        else
            InfoOut()("  started = %s\n", "YES [indefinite]");
        InfoOut()("  call-back = %p\n", reinterpret_cast<void*>(m_callback));
    } else {
        InfoOut()("  started = NO\n");
    }
    InfoOut()("  max period [ns] = %ld\n", static_cast<long>(m_maxPeriod));
    InfoOut()("  min period [ns] = %ld\n", static_cast<long>(m_minPeriod));
    InfoOut()("  cur period [ns] = %ld\n", static_cast<long>(m_period));
}

uint32_t CISPTimer::Start(uint32_t periodNs, int32_t count, Callback callback, void* argument,
                          eTrigger trigger, eExternalTriggerSource source,
                          eExternalTriggerEdge edge) {
    if (count == 0 || m_started)
        return kRefused;
    m_callback = callback;
    m_argument = argument;
    m_interrupts = 0;
    m_interruptsSinceStart = 0;
    m_period = periodNs < m_minPeriod   ? m_minPeriod
               : periodNs > m_maxPeriod ? m_maxPeriod
                                        : periodNs;
    m_remaining = count;
    ModeConfig(trigger, TIMER_AUTO_RELOAD);
    TriggerSelect(source, edge);
    SetTarget(TargetTicks(m_period, m_clockHz));
    InterruptEnable(TIMER_INT_TARGET);
    m_started = true;
    Enable(true);
    return 0;
}

void CISPTimer::Halt() {
    Enable(false);
    InterruptDisable(TIMER_INT_ALL);
    ClearAllInt();
    m_callback = nullptr;
    m_remaining = 0;
    m_started = false;
}

void CISPTimer::Stop() {
    if (m_started)
        Halt();
    m_callback = nullptr;
    m_remaining = 0;
    m_started = false;
}

int CISPTimer::ISR(void* argument) {
    auto* timer = static_cast<CISPTimer*>(argument);
    timer->ClearInt();
    timer->m_interrupts = timer->m_interrupts + 1;
    timer->m_interruptsSinceStart = timer->m_interruptsSinceStart + 1;
    if (timer->m_callback)
        timer->m_callback(timer->m_interrupts, timer->m_argument);
    if (timer->m_remaining > 0) {
        timer->m_remaining = timer->m_remaining - 1;
        if (timer->m_remaining == 0 && timer->m_started)
            timer->Halt();
    }
    return 1;
}

void CISPTimer::Clear() {
    m_registers.Set(kControl, kClear);
}

void CISPTimer::Enable(bool on) {
    if (on) {
        if (CISRManager::instance)
            CISRManager::instance->Unmask(static_cast<int>(m_line));
        m_registers.Set(kControl, kEnable);
    } else {
        if (CISRManager::instance)
            CISRManager::instance->Mask(static_cast<int>(m_line));
        m_registers.Clear(kControl, kEnable);
    }
}

void CISPTimer::ModeConfig(eTrigger trigger, eAutoReload reload) {
    uint32_t config = m_registers.Read(kConfig);
    config = static_cast<uint32_t>(kExternalTriggerBit.Replace(config, trigger == 1));
    config = static_cast<uint32_t>(kAutoReloadBit.Replace(config, reload == 1));
    m_registers.Write(kConfig, config);
}

void CISPTimer::TriggerSelect(eExternalTriggerSource source, eExternalTriggerEdge edge) {
    uint32_t config = m_registers.Read(kConfig);
    if (const int field = TriggerSourceField(source); field >= 0)
        config = static_cast<uint32_t>(kTriggerSource.Replace(config, field));
    m_registers.Write(kConfig, Edge(config, kTriggerEdge, edge));
}

void CISPTimer::ClockDivisorSet(uint8_t divisor) {
    m_registers.Modify(kConfig, kDivisor, divisor);
}

uint32_t CISPTimer::TickGet() {
    return m_registers.Read(kTimerValue);
}

void CISPTimer::SetTarget(uint32_t ticks) {
    m_registers.Write(kTarget, ticks);
    Clear();
}

void CISPTimer::InterruptEnable(eTimerInterruptSource source) {
    m_registers.Set(kInterruptEnable, InterruptBits(source));
}

void CISPTimer::InterruptDisable(eTimerInterruptSource source) {
    m_registers.Clear(kInterruptEnable, InterruptBits(source));
}

void CISPTimer::ClearInt() {
    m_registers.Write(kInterruptStatus, m_registers.Read(kInterruptStatus));
}

void CISPTimer::ClearAllInt() {
    m_registers.Write(kInterruptStatus, kAllInterrupts);
}

// ---- The current generation ---------------------------------------------------------------------

CISPTimerFennel::CISPTimerFennel(const char* name, CObject* parent, RegisterBlock window,
                                 uint32_t interruptLine, uint32_t clockHz)
    : CISPTimer(name, parent, window, interruptLine, clockHz) {
    Initialise();
}

void CISPTimerFennel::Info() const {
    CISPTimer::Info();
    InfoOut()("  CONFIG REG = 0x%x\n", m_registers.Read(kConfig));
    InfoOut()("  CONTROL REG = 0x%x\n", m_registers.Read(kControl));
    InfoOut()("  TIMER VAL REG = 0x%x\n", m_registers.Read(kTimerValue));
    InfoOut()("  TARGET REG = 0x%x\n", m_registers.Read(kTarget));
    InfoOut()("  INT EN REG = 0x%x\n", m_registers.Read(kInterruptEnable));
    InfoOut()("  INT STATUS REG = 0x%x\n", m_registers.Read(kInterruptStatus));
}

void CISPTimerFennel::Clear() {
    CISPTimer::Clear();
}

void CISPTimerFennel::Enable(bool on) {
    CISPTimer::Enable(on);
}

void CISPTimerFennel::ModeConfig(eTrigger trigger, eAutoReload reload) {
    CISPTimer::ModeConfig(trigger, reload);
}

void CISPTimerFennel::TriggerSelect(eExternalTriggerSource source, eExternalTriggerEdge edge) {
    uint32_t config = m_registers.Read(kConfig);
    if (const int field = FennelTriggerSourceField(source); field >= 0)
        config = static_cast<uint32_t>(kFennelTriggerSource.Replace(config, field));
    m_registers.Write(kConfig, Edge(config, kFennelTriggerEdge, edge));
}

void CISPTimerFennel::ClockDivisorSet(uint8_t divisor) {
    m_registers.Modify(kConfig, kFennelDivisor, divisor);
}

uint32_t CISPTimerFennel::TickGet() {
    return CISPTimer::TickGet();
}

void CISPTimerFennel::SetTarget(uint32_t ticks) {
    CISPTimer::SetTarget(ticks);
}

void CISPTimerFennel::InterruptEnable(eTimerInterruptSource source) {
    m_registers.Set(kInterruptEnable, FennelInterruptBits(source));
}

void CISPTimerFennel::InterruptDisable(eTimerInterruptSource source) {
    m_registers.Clear(kInterruptEnable, FennelInterruptBits(source));
}

void CISPTimerFennel::ClearInt() {
    CISPTimer::ClearInt();
}

void CISPTimerFennel::ClearAllInt() {
    m_registers.Write(kInterruptStatus, kFennelAllInterrupts);
}
