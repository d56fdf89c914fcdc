/*
 * Keeps three zero-allocated tables of state and owner, indexed by section, and by section and
 * bank for the register banks. The accessors return references into them after a range check and
 * take no lock themselves; Lock() exposes the mutex for callers to hold.
 */
#include "camera/IspEngine/CIspHWState.h"

#include "kfx/core/log.h"
#include "kfx/os/heap.h"

CIspHWState::CIspHWState(const char* name, CObject* owner, uint32_t banks, uint32_t sections)
    : CObject(name, owner), m_banks(banks), m_sections(sections) {
    m_section = static_cast<sState*>(_kfxCalloc(sections, sizeof(sState)));
    m_power = static_cast<sState*>(_kfxCalloc(sections, sizeof(sState)));
    m_bank = static_cast<sState*>(_kfxCalloc(sections * (banks ? banks : 1), sizeof(sState)));
    KFX_ASSERT(m_section && m_power && m_bank && m_lock.Valid());
    // The power entries are left as allocated: state 0 is kOn, so every section starts out
    // powered.
    for (uint32_t s = 0; s < sections; s++) {
        m_section[s] = {kFree, kNoOwner};
        for (uint32_t b = 0; b < banks; b++) {
            m_bank[s * banks + b] = {kFree, kNoOwner};
        }
    }
}

CIspHWState::~CIspHWState() {
    _kfxFree(m_section);
    _kfxFree(m_power);
    _kfxFree(m_bank);
}

CIspHWState::sState& CIspHWState::Section(uint32_t s) {
    KFX_ASSERT(s < m_sections);
    return m_section[s];
}

CIspHWState::sState& CIspHWState::Power(uint32_t s) {
    KFX_ASSERT(s < m_sections);
    return m_power[s];
}

CIspHWState::sState& CIspHWState::Bank(uint32_t s, uint32_t bank) {
    KFX_ASSERT(s < m_sections && bank < m_banks);
    // Banks of one section lie side by side: with 2 banks, section 5 bank 1 is entry 11.
    return m_bank[s * m_banks + bank];
}

void CIspHWState::Info() const {
    CObject::Info();
    const InfoOutputter out = InfoOut();
    for (uint32_t s = 0; s < m_sections; s++) {
        out("sectionState[%u] = %u\n", s, m_section[s].state);
    }
    for (uint32_t s = 0; s < m_sections; s++) {
        out("sectionPowerState[%u] = %u\n", s, m_power[s].state);
    }
    for (uint32_t s = 0; s < m_sections; s++) {
        for (uint32_t b = 0; b < m_banks; b++) {
            out("bankState[%u][%u] = %u\n", s, b, m_bank[s * m_banks + b].state);
        }
    }
}
