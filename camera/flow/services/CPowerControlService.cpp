#include "camera/flow/services/CPowerControlService.h"

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "platform/registers.h"

namespace {

constexpr uint32_t kPowerOn = 0x3FF;
constexpr uint32_t kPowerOff = 0x3F0;
constexpr uint32_t kStatusMask = 0xFF;
// Set once a domain other than the warp processor's is powered, and after the warp processor
// has started.
constexpr uint64_t kPowerReady = 0x2'2B80'0008;
// The depth engine's enable, written after its domain's power-up.
constexpr uint64_t kDepthEnable = 0x2'2BA1'E000;

uint64_t DomainRegister(uint64_t pmu, uint32_t domain) {
    return pmu + 8u * domain;
}

// The ISP's register block, mapped as device memory by the image.
constexpr uint64_t kIspRegistersStart = 0x2'2A00'0000;
constexpr uint64_t kIspRegistersEnd = 0x2'2C00'0000;

}  // namespace

// ---- CPowerControlService -----------------------------------------------------------------------

CPowerControlService::CPowerControlService(const char* name, CObject* parent)
    : CObject(name, parent) {
    instance = this;
}

CPowerControlService::~CPowerControlService() {
    if (instance == this)
        instance = nullptr;
}

void CPowerControlService::SetPMUBaseAddress(uint64_t address) {
    if (address == 0)
        return;
    s_addressCalls++;
    if (m_pmu != 0 && DbgLevelGet() >= kDbgLevelError)
        KFX_ERROR_ALWAYS("PMU address already set %d", s_addressCalls);
    m_pmu = address;
    CLogger::Print("PowerControlSet: pPMUAddress %p\n", reinterpret_cast<void*>(address));
    kfx::os::TaskDelay(1);
    CLogger::Print("PowerControlSet: Delay 1ms\n");
    PowerControl(kPowerDomainDepth, false);
}

bool CPowerControlService::PMUBaseFits(uint64_t base) {
    const uint64_t last = DomainRegister(base, kPowerDomainCount - 1) + sizeof(uint32_t);
    return base % sizeof(uint32_t) == 0 && base >= kIspRegistersStart && last > base &&
           last <= kIspRegistersEnd;
}

bool CPowerControlService::Serviceable(uint32_t domain) const {
    if (m_pmu == 0 || domain >= kPowerDomainCount)
        return false;
    return domain != kPowerDomainWarp || m_serviceEnabled != 0;
}

// ---- CPowerControlServiceFennel -----------------------------------------------------------------

CPowerControlServiceFennel::CPowerControlServiceFennel(const char* name, CObject* parent)
    : CPowerControlService(name, parent) {
    for (uint8_t& state : m_state)
        state = 1;
    if (CResourcePool::instance)
        m_lock = CResourcePool::instance->ObjectAcquire();
    KFX_ASSERT(m_lock != 0);
    kfx::os::ResourceDefine(m_lock, true);
    DbgLevelSet(30);
}

CPowerControlServiceFennel::~CPowerControlServiceFennel() {
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
}

bool CPowerControlServiceFennel::WaitFor(uint32_t domain, bool on) {
    const uint32_t want = on ? kStatusMask : 0;
    for (int tick = 0;; tick++) {
        if ((platform::MmioRead32(DomainRegister(m_pmu, domain)) & kStatusMask) == want)
            return true;
        if (tick == kSettleTicks)
            return false;
        kfx::os::TaskDelay(1);
    }
}

int CPowerControlServiceFennel::Switch(uint32_t domain, bool on) {
    if (m_state[domain] == (on ? 1 : 0))
        return 1;
    if (domain == kPowerDomainWarp && !m_warp)
        return 0;  // no driver to start or stop the warp processor
    if (on) {
        m_powerUps++;
        platform::MmioWrite32(DomainRegister(m_pmu, domain), kPowerOn);
        kfx::os::TaskDelay(1);
        if (!WaitFor(domain, true)) {
            KFX_ERROR_ALWAYS("[%s] power domain %u did not come up\n", Name(), domain);
            return 0;
        }
        if (domain == kPowerDomainWarp) {
            m_warp->LoadWarpM3();
            kfx::os::TaskDelay(2);
        }
        platform::MmioWrite32(kPowerReady, platform::MmioRead32(kPowerReady) | 1);
        if (domain == kPowerDomainDepth)
            platform::MmioWrite32(kDepthEnable, 1);
    } else {
        m_powerDowns++;
        platform::MmioWrite32(DomainRegister(m_pmu, domain), kPowerOff);
        if (!WaitFor(domain, false)) {
            KFX_ERROR_ALWAYS("[%s] power domain %u did not go down\n", Name(), domain);
            return 0;
        }
        if (domain == kPowerDomainWarp) {
            m_warp->StopWarpM3();
            kfx::os::TaskDelay(2);
        }
    }
    m_state[domain] = on ? 1 : 0;
    return 1;
}

int CPowerControlServiceFennel::PowerControl(uint32_t domain, bool on) {
    if (!Serviceable(domain))
        return 0;
    kfx::os::ResourceLock(m_lock);
    const int result = Switch(domain, on);
    kfx::os::ResourceUnlock(m_lock);
    return result;
}

int CPowerControlServiceFennel::GetPowerStatus(uint32_t domain) {
    return Serviceable(domain) ? m_state[domain] : 0;
}

void CPowerControlServiceFennel::Resume() {
    m_state[kPowerDomainDepth] = 1;
    PowerControl(kPowerDomainDepth, false);
}

int CPowerControlServiceFennel::RegisterDomainClientPriv(uint32_t domain, bool add) {
    if (!Serviceable(domain))
        return 0;
    kfx::os::ResourceLock(m_lock);
    int result = 1;
    if (add) {
        // A client is counted only once its domain is on.
        if (m_clients[domain] == 0)
            result = Switch(domain, true);
        if (result)
            m_clients[domain]++;
    } else if (m_clients[domain] == 0) {
        result = 0;
    } else {
        if (m_clients[domain] == 1)
            result = Switch(domain, false);
        m_clients[domain]--;
    }
    kfx::os::ResourceUnlock(m_lock);
    return result;
}
