#include "kfx/rtxc/platform_managers.h"

#include "kfx/core/CLogger.h"
#include "platform/system_registers.h"

using namespace kfx::os;

namespace {

// The interrupt controller's registers.
constexpr Register32 kInit0{0x0808};
constexpr Register32 kInit1{0x080C};
constexpr Register32 kEvent{0x081C};
constexpr Field kEventType{16, 3};
constexpr Field kEventNumber{0, 10};
constexpr uint32_t kEventExternal = 1;
constexpr uint32_t kEventIpi = 4;
constexpr uint32_t kEventTimer = 7;
constexpr Register32 MaskSet(int word) {
    return {0x0A00 + 4u * static_cast<uint32_t>(word)};
}
constexpr Register32 MaskClear(int word) {
    return {0x0A80 + 4u * static_cast<uint32_t>(word)};
}
constexpr Register32 kTimerMask[2] = {{0x0C10}, {0x0C14}};
constexpr Register32 kTimerUnmask[2] = {{0x0C18}, {0x0C1C}};
constexpr Register32 kIpiMaskSet{0x4100};
constexpr Register32 kIpiMaskClear{0x4104};
constexpr uint32_t kIpiBits[4] = {0x10, 0x1, 0x1000, 0x100};

// The doorbell block.
constexpr Register32 kDoorbellFlags{0x0A00};
constexpr Register32 kDoorbellClear{0x0A04};
constexpr Register32 kDoorbellRing{0x0A08};
constexpr Register32 kHostDoorbellSet{0x0A00};
constexpr Register32 kHostDoorbellClear{0x0A0C};
constexpr Register32 StatusWord(int k) {
    return {0x0014 + 0x20u * static_cast<uint32_t>(k)};
}

// The generic timers' system registers.
constexpr platform::SystemRegister kPhysicalValue{3, 3, 14, 2, 0};    // CNTP_TVAL_EL0
constexpr platform::SystemRegister kPhysicalControl{3, 3, 14, 2, 1};  // CNTP_CTL_EL0
constexpr platform::SystemRegister kVirtualValue{3, 3, 14, 3, 0};     // CNTV_TVAL_EL0
constexpr platform::SystemRegister kVirtualControl{3, 3, 14, 3, 1};   // CNTV_CTL_EL0
constexpr uint32_t kTimerEnable = 1;
constexpr uint32_t kTimerMasked = 2;
constexpr Register32 kTimerConfig[2] = {{0x0C00}, {0x0C04}};
constexpr Field kTimerConfigMode{1, 5};

}  // namespace

// ---- CPlatformISRManager ------------------------------------------------------------------------

constinit CISRManagerBase::Handler CPlatformISRManager::coreDumpHandler = nullptr;
constinit void* CPlatformISRManager::coreDumpArgument = nullptr;

CPlatformISRManager::CPlatformISRManager(const char* name, CObject* parent)
    : CISRManager(name, parent, 4) {
    InitRegisters();
    if (coreDumpHandler)
        Register(lumen::kSourceDoorbell0, coreDumpHandler, coreDumpArgument);
}

CPlatformISRManager::~CPlatformISRManager() {
    MaskAll();
}

void CPlatformISRManager::MaskAll() {
    m_controller.Write(kIpiMaskSet, 0x55551111);
    for (int word = 0; word < 4; word++)
        m_controller.Write(MaskSet(word), 0xFFFFFFFF);
}

void CPlatformISRManager::InitRegisters() {
    MaskAll();
    m_reserved[1] = 0xF;
    m_reserved[2] = 0x3FF;
    m_controller.Clear(kInit0, 1);
    m_controller.Set(kInit1, 1u | 1u << 29 | 1u << 30);
}

void CPlatformISRManager::Init(bool resume) {
    InitRegisters();
    if (resume) {
        for (int word = 0; word < 4; word++)
            m_controller.Write(MaskClear(word), ~m_savedMasks[word]);
    } else if (coreDumpHandler) {
        Register(lumen::kSourceDoorbell0, coreDumpHandler, coreDumpArgument);
    }
}

void CPlatformISRManager::SaveIntMask() {
    for (int word = 0; word < 4; word++)
        m_savedMasks[word] = m_controller.Read(MaskSet(word));
}

void CPlatformISRManager::Mask(int source) {
    if (source >= 0 && source <= 103)
        m_controller.Write(MaskSet(source / 32), 1u << (source % 32));
    else if (source == lumen::kSourcePhysicalTimer || source == lumen::kSourceVirtualTimer)
        m_controller.Write(kTimerMask[source - lumen::kSourcePhysicalTimer], 2);
    else if (source >= lumen::kSourceIpi0 && source < lumen::kSourceIpi0 + 4)
        m_controller.Write(kIpiMaskSet, kIpiBits[source - lumen::kSourceIpi0]);
}

void CPlatformISRManager::Unmask(int source) {
    if (source >= 0 && source <= 103)
        m_controller.Write(MaskClear(source / 32), 1u << (source % 32));
    else if (source == lumen::kSourcePhysicalTimer || source == lumen::kSourceVirtualTimer)
        m_controller.Write(kTimerUnmask[source - lumen::kSourcePhysicalTimer], 2);
    else if (source >= lumen::kSourceIpi0 && source < lumen::kSourceIpi0 + 4)
        m_controller.Write(kIpiMaskClear, kIpiBits[source - lumen::kSourceIpi0]);
}

void CPlatformISRManager::SetExtIntSource(int pad) {
    m_externalPad = static_cast<uint32_t>(pad) * 4;
}

void CPlatformISRManager::SetExtIntMode(int line, eExternalInterruptTriggerMode mode) {
    if (line != 14 || m_externalPad == 0x3FFFC)
        return;
    static constexpr uint32_t kModes[4] = {0x300, 0x200, 0x380, 0x280};
    const uint32_t value = mode >= 0 && mode < 4 ? kModes[mode] : 0x200;
    RegisterBlock(lumen::kExternalPadsBase).Write(Register32{m_externalPad}, value);
}

void CPlatformISRManager::ExtIntMask(int) {
    if (m_externalPad != 0x3FFFC)
        RegisterBlock(lumen::kExternalPadsBase).Clear(Register32{m_externalPad}, 1u << 9);
}

void CPlatformISRManager::ExtIntUnmask(int) {
    if (m_externalPad != 0x3FFFC)
        RegisterBlock(lumen::kExternalPadsBase).Set(Register32{m_externalPad}, 1u << 9);
}

void CPlatformISRManager::ServiceRoutine() {
    const RegisterBlock doorbells(lumen::kDoorbellBlockBase);
    for (;;) {
        const uint32_t event = m_controller.Read(kEvent);
        if (event == 0)
            return;
        const uint32_t type = static_cast<uint32_t>(kEventType.Get(event));
        const int n = static_cast<int>(kEventNumber.Get(event));
        if (type == kEventTimer) {
            const int source = (n & 0xF) == 1   ? lumen::kSourcePhysicalTimer
                               : (n & 0xF) == 9 ? lumen::kSourceVirtualTimer
                                                : 0;
            Dispatch(source);
        } else if (type == kEventIpi) {
            if (n <= 3) {
                Dispatch(lumen::kSourceIpi0 + n);
                Unmask(lumen::kSourceIpi0 + n);
            }
        } else if (type == kEventExternal) {
            if (n >= lumen::kSourceDoorbell0 && n < lumen::kSourceDoorbell0 + 4) {
                const uint32_t flags = doorbells.Read(kDoorbellFlags);
                for (int bit = 0; bit < 4; bit++)
                    if (flags & (1u << bit))
                        Dispatch(lumen::kSourceDoorbell0 + bit);
                for (int bit = 0; bit < 4; bit++)
                    if (flags & (1u << bit))
                        Unmask(lumen::kSourceDoorbell0 + bit);
            } else if (n >= lumen::kSourceStatus0 && n < lumen::kSourceStatus0 + 6) {
                bool pending[6] = {};
                for (int k = 0; k < 6; k++)
                    pending[k] = doorbells.Read(StatusWord(k)) >= 2;
                for (int k = 0; k < 6; k++)
                    if (pending[k])
                        Dispatch(lumen::kSourceStatus0 + k);
                for (int k = 0; k < 6; k++)
                    if (pending[k])
                        Unmask(lumen::kSourceStatus0 + k);
            } else {
                Dispatch(n);
                Unmask(n);
            }
        }
    }
}

void CPlatformISRManager::Info() const {
    CISRManager::Info();
    InfoOut()("  IRQs base address = %#08x\n", static_cast<unsigned>(m_controller.base()));
}

// ---- CPlatformIPIManager ------------------------------------------------------------------------

CPlatformIPIManager::CPlatformIPIManager(const char* name, CObject* parent, bool hostMode)
    : CIPIManager(name, parent),
      m_set(hostMode ? kHostDoorbellSet : kDoorbellRing),
      m_clear(hostMode ? kHostDoorbellClear : kDoorbellClear) {}

void CPlatformIPIManager::Set(unsigned bit) {
    if (bit < 32)
        m_block.Write(m_set, 1u << bit);
}

void CPlatformIPIManager::Clear(unsigned bit) {
    if (bit < 32)
        m_block.Write(m_clear, 1u << bit);
}

// ---- CPlatformTimerManager ----------------------------------------------------------------------

constinit uint64_t CPlatformTimerManager::timerClock = 24'000'000;

CPlatformTimerManager::CPlatformTimerManager(const char* name, CObject* parent, uint32_t minPeriod,
                                             uint32_t maxPeriod, int source, bool kernelTick)
    : CTimerManager(name, parent, minPeriod, maxPeriod, source, kernelTick),
      m_controller(lumen::kInterruptControllerBase +
                   (source == lumen::kSourceVirtualTimer ? 4 : 0)),
      m_virtual(source == lumen::kSourceVirtualTimer) {
    {
        InterruptGuard guard;
        ControlWrite(kTimerMasked);
    }
    HWClearIRQ();
    Reload();
}

CPlatformTimerManager::~CPlatformTimerManager() {
    Stop();
}

void CPlatformTimerManager::Reload() {
    // No period yet: one tick, rather than a division by zero.
    const uint32_t perSecond = m_period ? 1000000000u / m_period : 0;
    const uint64_t ticks = perSecond ? timerClock / perSecond : 1;
    m_reload = ticks > 1 ? static_cast<uint32_t>(ticks) : 1;
    m_step = (m_reload + 128) / 256;
}

uint32_t CPlatformTimerManager::ValueRead() const {
    return static_cast<uint32_t>(m_virtual ? platform::ReadSystemRegister<kVirtualValue>()
                                           : platform::ReadSystemRegister<kPhysicalValue>());
}

void CPlatformTimerManager::ValueWrite(uint32_t ticks) const {
    if (m_virtual)
        platform::WriteSystemRegister<kVirtualValue>(ticks);
    else
        platform::WriteSystemRegister<kPhysicalValue>(ticks);
}

void CPlatformTimerManager::ControlWrite(uint32_t control) const {
    if (m_virtual)
        platform::WriteSystemRegister<kVirtualControl>(control);
    else
        platform::WriteSystemRegister<kPhysicalControl>(control);
}

void CPlatformTimerManager::HWReset() {
    HWStop();
    HWClearIRQ();
    Reload();
}

void CPlatformTimerManager::HWStart() {
    InterruptGuard guard;
    const int index = m_virtual ? 1 : 0;
    const RegisterBlock controller(lumen::kInterruptControllerBase);
    ControlWrite(kTimerMasked);
    controller.Write(kTimerUnmask[index], 2);
    controller.Modify(kTimerConfig[index], kTimerConfigMode, 0b00111);
    ValueWrite(m_reload);
    ControlWrite(kTimerEnable);
}

void CPlatformTimerManager::HWStop() {
    InterruptGuard guard;
    ControlWrite(kTimerMasked);
}

void CPlatformTimerManager::HWClearIRQ() {
    InterruptGuard guard;
    m_count += m_step;
    ValueWrite(m_reload);
    const RegisterBlock controller(lumen::kInterruptControllerBase);
    controller.Write(kTimerUnmask[m_virtual ? 1 : 0], 2);
}

uint32_t CPlatformTimerManager::CountGet() {
    const uint32_t value = ValueRead();
    // The value goes negative once the period has run out.
    const uint32_t elapsed = value > m_reload ? m_reload : m_reload - value;
    return static_cast<uint32_t>(m_count + (elapsed + 128) / 256);
}

uint64_t CPlatformTimerManager::CountsToMs(uint64_t counts) {
    return timerClock ? counts * 256000 / timerClock : 0;
}

void CPlatformTimerManager::Info() const {
    CTimerManager::Info();
    InfoOut()("  Base address = %p\n", reinterpret_cast<void*>(m_controller.base()));
    InfoOut()("  Reload mechanism = %s\n", "Manual");
}
