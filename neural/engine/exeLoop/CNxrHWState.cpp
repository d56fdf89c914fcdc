#include "neural/engine/exeLoop/CNxrHWState.h"

#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/os/heap.h"
#include "neural/common/nxr_assert.h"

CNxrHWState::CNxrHWState(const char* name, CObject* parent, uint32_t banks, uint32_t sections)
    : CObject(name, parent), m_banks(banks), m_sections(sections) {
    NXR_ASSERT(banks);
    NXR_ASSERT(sections);
    sectionState = static_cast<sState*>(_kfxCalloc(sections, sizeof(sState)));
    NXR_ASSERT(nullptr != sectionState);
    bankState = static_cast<sState*>(_kfxCalloc(uint64_t{banks} * sections, sizeof(sState)));
    NXR_ASSERT(nullptr != bankState);
    for (uint32_t i = 0; i < sections; i++)
        sectionState[i] = {0, kTag};
    for (uint32_t i = 0; i < banks * sections; i++)
        bankState[i] = {0, kTag};
    m_mutex = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
    NXR_ASSERT(m_mutex != 0);
}

CNxrHWState::~CNxrHWState() {
    if (m_mutex && CResourcePool::instance)
        CResourcePool::instance->Return(m_mutex);
    _kfxFree(sectionState);
    _kfxFree(bankState);
}

void CNxrHWState::Info() const {
    CObject::Info();
    for (uint32_t s = 0; s < m_sections; s++)
        InfoOut()("sectionState[%d] = %d\n", s, sectionState[s].state);
    for (uint32_t s = 0; s < m_sections; s++)
        for (uint32_t b = 0; b < m_banks; b++)
            InfoOut()("bankState[%d][%d] = %d\n", s, b, bankState[b + s * m_banks].state);
}
