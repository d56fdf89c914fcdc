#include "neural/drivers/CConfigDrv.h"

#include "kfx/core/CISRManager.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "neural/common/nxr_assert.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint64_t kTimeCode = 0x2'6B17'0000;
constexpr uint64_t kTimerFrequency = 0x2'6B16'0020;
constexpr uint64_t kEngineBase = 0x2'6BC0'0000;

}  // namespace

constinit CConfigDrv* CConfigDrv::instance = nullptr;

void CConfigDrv::Release() {
    delete instance;
    instance = nullptr;
}

CConfigDrv* CConfigDrv::Instance(CObject* parent) {
    if (!instance)
        instance = CConfigDrvGenInit(parent ? parent : CRoot::Instance());
    NXR_ASSERT(instance);
    return instance;
}

CConfigDrv* CConfigDrvGenInit(CObject* parent) {
    return new CConfigDrvEbony("EbonyConfigDrv", parent, kEngineBase);
}

CConfigDrv::CConfigDrv(const char* name, CObject* parent, uint64_t registerBase)
    : CDeviceDriver(name, parent, registerBase) {
    if (CResourcePool::instance)
        m_mutex = CResourcePool::instance->ObjectAcquire();
    NXR_ASSERT(m_mutex != 0);
    // Source 0's callback nodes, chained into the free list.
    for (uint32_t i = 0; i < kCallbackNodes; i++) {
        m_nodes[i].handle = i + 1;
        m_nodes[i].next = i + 1 < kCallbackNodes ? &m_nodes[i + 1] : nullptr;
    }
    m_free = &m_nodes[0];
    instance = this;
}

CConfigDrv::~CConfigDrv() {
    if (m_mutex && CResourcePool::instance)
        CResourcePool::instance->Return(m_mutex);
    if (instance == this)
        instance = nullptr;
}

uint32_t CConfigDrv::InterruptRegister(uint32_t source, Callback callback, void* context) {
    kfx::os::ResourceLock(m_mutex);
    uint32_t handle = 0;
    if (NXR_CHECK(source == 0) && m_free) {
        sNode* node = m_free;
        m_free = node->next;
        node->callback = callback;
        node->context = context;
        node->next = m_active;
        m_active = node;
        m_registered++;
        handle = node->handle;
    }
    kfx::os::ResourceUnlock(m_mutex);
    return handle;
}

void CConfigDrv::InterruptUnregister(uint32_t handle) {
    kfx::os::ResourceLock(m_mutex);
    if (NXR_CHECK((handle >> 8 & 0xFF) == 0)) {
        for (sNode** link = &m_active; *link; link = &(*link)->next)
            if ((*link)->handle == handle) {
                sNode* node = *link;
                *link = node->next;
                node->next = m_free;
                m_free = node;
                m_registered--;
                break;
            }
        if (m_registered == 0)
            IRQDisable(0, 0xFFFFFFFF);
    }
    kfx::os::ResourceUnlock(m_mutex);
}

CConfigDrvEbony::CConfigDrvEbony(const char* name, CObject* parent, uint64_t registerBase)
    : CConfigDrv(name, parent, registerBase) {
    for (auto& source : m_sources)
        source = &m_default;
}

const CConfigDrvEbony::sSourceDescriptor& CConfigDrvEbony::Descriptor(uint32_t source) const {
    NXR_ASSERT(source < kSources);
    return *m_sources[source];
}

void CConfigDrvEbony::IRQSet(uint32_t source) {
    const sSourceDescriptor& d = Descriptor(source);
    if (d.mask)
        Registers().Write(Register32{d.setOffset}, d.mask);
}

void CConfigDrvEbony::IRQEnable(uint32_t source, uint32_t bits) {
    const sSourceDescriptor& d = Descriptor(source);
    if (d.mask & bits)
        Registers().Set(Register32{d.enableOffset}, d.mask & bits);
}

void CConfigDrvEbony::IRQDisable(uint32_t source, uint32_t bits) {
    const sSourceDescriptor& d = Descriptor(source);
    if (d.mask & bits)
        Registers().Clear(Register32{d.enableOffset}, d.mask & bits);
}

void CConfigDrvEbony::Unmask(uint32_t source) {
    const sSourceDescriptor& d = Descriptor(source);
    if (m_enableCount[source] == 0) {
        IRQEnable(source, d.mask);
        if (CISRManager::instance && d.line != 0xFFFF)
            CISRManager::instance->Unmask(static_cast<int>(d.line));
    }
    m_enableCount[source]++;
}

void CConfigDrvEbony::Mask(uint32_t source) {
    const sSourceDescriptor& d = Descriptor(source);
    if (m_enableCount[source] == 0)
        return;
    if (--m_enableCount[source] == 0) {
        if (CISRManager::instance && d.line != 0xFFFF)
            CISRManager::instance->Mask(static_cast<int>(d.line));
        IRQDisable(source, d.mask);
    }
}

void CConfigDrvEbony::TimeCodeGet(uint32_t* low, uint32_t* high) {
    const RegisterBlock timeCode(kTimeCode);
    *low = timeCode.Read(Register32{0});
    *high = timeCode.Read(Register32{4});
}

uint32_t CConfigDrvEbony::IspTimerFrequency() {
    return RegisterBlock(kTimerFrequency).Read(Register32{0});
}

uint32_t CConfigDrvEbony::ClockToMicroSecondConvert(uint32_t clocks) {
    return platform::DivideOrZero(clocks, IspTimerFrequency());
}
