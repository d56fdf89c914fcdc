/*
 * Holds the state common to device drivers: which register block is in use, the identity, and two
 * failure counters. The constructors fix whether a driver has one block, two banks or only an id.
 * After that RegisterBankSelect swaps the block that Info and the settings loader use.
 */
#include "camera/bases/CDeviceDriver.h"

#include "kfx/core/log.h"

namespace {

void* AsPointer(RegisterBlock block) {
    return reinterpret_cast<void*>(block.base());
}

}  // namespace

CDeviceDriver::CDeviceDriver(const char* name, CObject* parent, RegisterBlock registers)
    : CObject(name, parent), m_registers(registers) {}

CDeviceDriver::CDeviceDriver(const char* name, CObject* parent, RegisterBlock bank0,
                             RegisterBlock bank1)
    : CObject(name, parent),
      m_registers(bank0),
      m_banks{bank0, bank1},
      m_upperBankActive(bank0.base() >= bank1.base()) {}

CDeviceDriver::CDeviceDriver(const char* name, CObject* parent, DeviceId id)
    : CObject(name, parent), m_id(id.value), m_driverState(kDriverStandby), m_registerless(true) {}

void CDeviceDriver::Info() const {
    CObject::Info();
    if (m_registers.base() != 0) {
        InfoOut()("  Base addr: %p (bank0 %p, bank1 %p)\n", AsPointer(m_registers),
                  AsPointer(m_banks[0]), AsPointer(m_banks[1]));
        InfoOut()("  Register bank in use: %d\n", m_bank);
    }
    if (m_id != kNoId) {
        InfoOut()("  ID: %#08x\n", static_cast<uint32_t>(m_id));
    }
}

// A negative delta wraps to a large unsigned number, so adding it subtracts: 5 plus 0xFFFFFFFF
// gives 4. Only positive deltas reach m_failures.
void CDeviceDriver::ErrorCountAdjust(int32_t delta) {
    m_errorCount.fetch_add(static_cast<uint32_t>(delta), std::memory_order_relaxed);
    if (delta > 0)
        m_failures.fetch_add(static_cast<uint32_t>(delta), std::memory_order_relaxed);
}

// Needs a driver built with two banks; with one block, m_banks holds only default blocks and the
// real one would be replaced.
void CDeviceDriver::RegisterBankSelect(eRegisterBankSelection bank) {
    KFX_ASSERT(bank == kRegisterBank0 || bank == kRegisterBank1);
    m_bank = bank;
    m_registers = m_banks[bank];
    m_upperBankActive = m_registers.base() >= m_banks[1 - bank].base();
}

void CDeviceDriver::RegisterSettingsLoad(const uint32_t* list, size_t size) {
    RegisterSettingsLoad(m_registers, list, size);
}

void CDeviceDriver::RegisterSettingsLoad(RegisterBlock registers, const uint32_t* list,
                                         size_t size) {
    // An incomplete last pair is dropped: 20 bytes make two pairs.
    const size_t pairs = size / (2 * sizeof(uint32_t));
    for (size_t i = 0; i < pairs; i++) {
        registers.Write(Register32{list[2 * i]}, list[2 * i + 1]);
    }
}
