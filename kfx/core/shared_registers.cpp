#include "kfx/core/shared_registers.h"

// ---- CSharedRegisterGPIOManager -----------------------------------------------------------------

uint32_t CSharedRegisterGPIOManager::Read(size_t index) {
    return index < Count() ? m_registers.Read(Register32{4 * index}) : 0;
}

void CSharedRegisterGPIOManager::Write(size_t index, uint64_t value) {
    if (index < Count())
        m_registers.Write(Register32{4 * index}, static_cast<uint32_t>(value));
}

void CSharedRegisterGPIOManager::Info() const {
    CGPIOManager::Info();
    InfoOut()("  base address = %p\n", reinterpret_cast<void*>(m_registers.base()));
}

// ---- CIPSynchroReal -----------------------------------------------------------------------------

CIPSynchroReal::CIPSynchroReal(const char* name, CObject* parent, bool given)
    : CIPSynchro(name, parent, given) {
    if (CGPIOManager::instance)
        CGPIOManager::instance->Write(0, 0);
}

void CIPSynchroReal::TokenGive() {
    while (CGPIOManager::instance->Read(0) != 0) {
    }
    CGPIOManager::instance->Write(0, kTokenValue);
}

void CIPSynchroReal::TokenGet() {
    while (CGPIOManager::instance->Read(0) != kTokenValue) {
    }
    CGPIOManager::instance->Write(0, 0);
}
