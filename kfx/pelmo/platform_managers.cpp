/*
 * Maps the framework's interrupt numbers onto the kit's interrupt sources, rings doorbells, runs
 * periodic work as kit timer calls and computes a 16-bit sampling check. Unmask attaches irqc to a
 * source together with a number; when the source fires, irqc hands that number to ServiceRoutineOf
 * on the manager in platformInstance, which dispatches it and then unmasks the source again. The
 * 32 doorbell numbers share one kit line, so masking or unmasking one of them acts on them all.
 */
#include "kfx/pelmo/platform_managers.h"

#include "kfx/core/CLogger.h"
#include "kit/devices/icu.h"
#include "kit/devices/timebase.h"

using namespace neuron_platform;

// ---- The interrupt manager
// -----------------------------------------------------------------------

constinit CPlatformISRManager* CPlatformISRManager::platformInstance = nullptr;

CPlatformISRManager::sKitSource CPlatformISRManager::KitSource(int number) {
    const auto n = static_cast<uint32_t>(number);
    if (number < 0 || number > kLastSource)
        return {PLX_NO_INTERRUPT, n};
    if (n <= 104)
        return {PLX_INTERRUPT_LINE + n, n};
    if (n == 105)
        return {PLX_NO_INTERRUPT, n};
    // The two processor timers and the three wrapper lines, numbered from 0 at the kit.
    if (n <= 107)
        return {PLX_INTERRUPT_TIMER + (n - 106), n};
    if (n <= 110)
        return {PLX_INTERRUPT_WRAPPER + (n - 108), n};
    return {PLX_INTERRUPT_LINE + kDoorbellLine, static_cast<uint64_t>(kDoorbellLine)};
}

CPlatformISRManager::CPlatformISRManager(const char* name, CObject* parent)
    : CISRManager(name, parent, kLines) {
    platformInstance = this;
}

CPlatformISRManager::~CPlatformISRManager() {
    for (int n = 0; n <= kLastSource; n++)
        Mask(n);
    // A manager built later has taken the pointer over, and an older one must not clear it.
    if (platformInstance == this)
        platformInstance = nullptr;
}

void CPlatformISRManager::Info() const {
    CISRManager::Info();
}

void CPlatformISRManager::Mask(int number) {
    const sKitSource source = KitSource(number);
    if (source.spec == PLX_NO_INTERRUPT)
        return;
    plx_interrupts_off masked;
    PLX_interrupt_disable(source.spec);
}

void CPlatformISRManager::Unmask(int number) {
    const sKitSource source = KitSource(number);
    if (source.spec == PLX_NO_INTERRUPT)
        return;
    // The handler goes in before the source is enabled, so that the first interrupt already finds
    // it.
    PLX_interrupt_attach(source.spec, &irqc, reinterpret_cast<void*>(source.argument));
    plx_interrupts_off masked;
    PLX_interrupt_enable(source.spec);
}

void CPlatformISRManager::ServiceRoutineOf(uint64_t number) {
    if (number == static_cast<uint64_t>(kDoorbellLine)) {
        const uint32_t pending = RegisterBlock(kDoorbellClear).Read(Register32{0});
        // Pending bits of 0x5 dispatch the numbers 111 and 113.
        for (int bit = 0; bit < kDoorbells; bit++)
            if (pending & (1u << bit))
                Dispatch(kFirstDoorbellSource + bit);
        Unmask(kDoorbellLine);
        return;
    }
    if (number < static_cast<uint64_t>(Sources()))
        Dispatch(static_cast<int>(number));
    Unmask(static_cast<int>(number));
}

void CPlatformISRManager::SaveIntMask() {
    const RegisterBlock masks(kInterruptMaskSet);
    for (uint32_t i = 0; i < 4; i++)
        m_savedMasks[i] = masks.Read(Register32{4 * i});
}

void CPlatformISRManager::Init(bool restore) {
    if (!restore)
        return;
    // A set bit of a saved word is a masked source: the complement, written to the clear words,
    // unmasks exactly what was unmasked before.
    const RegisterBlock clear(kInterruptMaskClear);
    // A saved word of 0xFFFFFFF0 writes 0x0000000F, which unmasks the lowest four sources of that
    // word.
    for (uint32_t i = 0; i < 4; i++)
        clear.Write(Register32{4 * i}, ~m_savedMasks[i]);
    // The doorbell line is attached and enabled whatever the saved masks say.
    Unmask(kFirstDoorbellSource);
}

extern "C" void irqc(void* argument) {
    if (CPlatformISRManager::platformInstance)
        CPlatformISRManager::platformInstance->ServiceRoutineOf(
            reinterpret_cast<uint64_t>(argument));
}

// ---- Doorbells and shared registers ------------------------------------------------------------

CPlatformIPIManager::CPlatformIPIManager(const char* name, CObject* parent, bool hostMode)
    : CIPIManager(name, parent),
      m_set(kControlBase + (hostMode ? 0x4000 : 0xC000)),
      m_clear(kControlBase + (hostMode ? 0x10000 : 0x8000)) {}

void CPlatformIPIManager::Set(unsigned bit) {
    // Bit 37 writes 0x20 to the word at offset 4.
    RegisterBlock(m_set).Write(Register32{4 * (bit / 32)}, 1u << (bit % 32));
}

void CPlatformIPIManager::Clear(unsigned bit) {
    RegisterBlock(m_clear).Write(Register32{4 * (bit / 32)}, 1u << (bit % 32));
}

// ---- Timer managers
// ------------------------------------------------------------------------------

CPlatformTimerManager::CPlatformTimerManager(const char* name, CObject* parent, uint32_t minPeriod,
                                             uint32_t maxPeriod, int source, bool kernelTick)
    : CTimerManager(name, parent, minPeriod, maxPeriod, source, kernelTick) {
    plx_interrupts_off masked;
    m_call = _plx_timer_call{};
    // With a kernel tick the callback stays null, which makes HWStart return without starting a
    // timer call.
    if (!kernelTick) {
        m_call.callback = &Expired;
        m_call.argument = this;
        m_period = 1'000'000;
    }
}

CPlatformTimerManager::~CPlatformTimerManager() {
    Stop();
    m_call.callback = nullptr;
}

uint64_t CPlatformTimerManager::TimebaseCount() {
    return PLX_timebase_get_ticks();
}

void CPlatformTimerManager::HWStart() {
    if (!m_call.callback || m_period == 0)
        return;
    // The default of 1'000'000 becomes 1000 microseconds; a period of 1 to 999 is raised to 1
    // instead of becoming 0.
    const uint64_t microseconds = m_period / 1000 ? m_period / 1000 : 1;
    PLX_timer_call_every(&m_call, microseconds);
}

void CPlatformTimerManager::HWStop() {
    PLX_timer_cancel(&m_call);
}

uint64_t CPlatformTimerManager::CountsToMs(uint64_t counts) {
    return PLX_timebase_ticks_to_us(counts) / 1000;
}

void CPlatformTimerManager::Expired(void* manager) {
    TimerIteration(manager);
}

void CPlatformTimerManager::Info() const {
    CObject::Info();
    InfoOut()("  [handle = %lu]\n", static_cast<unsigned long>(m_handle));
    RunInfo();
}

// ---- The light check value
// -----------------------------------------------------------------------

uint32_t CRC16Light(const uint32_t* words, uint64_t length, uint64_t& count, uint32_t stride) {
    // The length is in bytes. With 64 bytes and a stride of 4, a count of 10 drops to 4 and words
    // 0, 4, 8 and 12 are read.
    const uint64_t available = length / 4;
    if (stride != 0 && count > available / stride)
        count = available / stride;
    if (count == 0)
        return 0;
    uint32_t x = 0;
    for (uint64_t i = 0; i < count; i++)
        x ^= words[i * stride];
    // 0x12345678 folds to 0x5678 ^ 0x1234 = 0x444C.
    return (x ^ (x >> 16)) & 0xFFFF;
}
