#pragma once

// The registers that a coprocessor shares with its host, as both platforms lay them out: a block
// of 32-bit words at one address, the first of which carries the inter-processor token.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CISRManager.h"
#include "platform/registers.h"

// The shared registers as the framework's GPIO manager: word `index` at base + 4 x index; reads
// past the last word give 0 and writes there are dropped.
class CSharedRegisterGPIOManager : public CGPIOManager {
public:
    CSharedRegisterGPIOManager(const char* name, CObject* parent, uint64_t base, size_t count)
        : CGPIOManager(name, parent, count), m_registers(base) {}
    void Info() const override;
    uint32_t Read(size_t index) override;
    void Write(size_t index, uint64_t value) override;

private:
    RegisterBlock m_registers;
};

// The token shared with the host lives in shared register 0: a fixed value while given, 0 while
// taken.
class CIPSynchroReal : public CIPSynchro {
public:
    static constexpr uint32_t kTokenValue = 0x544F4B4E;

    CIPSynchroReal(const char* name, CObject* parent, bool given);
    void TokenGet() override;
    void TokenGive() override;
};
