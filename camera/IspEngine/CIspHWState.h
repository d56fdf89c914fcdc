#pragma once

// What the engine knows of the hardware's occupation: for every section of the register space,
// whether a job holds it, whether each of its register banks holds a job's registers, and whether
// its power domain is on. The hardware resource arbiter owns the one object and runs the claims.

#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/primitives.h"

class CIspHWState : public CObject {
public:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kClaimed = 1;
    static constexpr uint32_t kOn = 0;
    static constexpr uint32_t kOff = 1;
    static constexpr uint32_t kNoOwner = 0x554E4B4E;  // "UNKN"

    struct sState {
        uint32_t state;
        uint32_t owner;
    };

    CIspHWState(const char* name, CObject* owner, uint32_t banks, uint32_t sections);
    ~CIspHWState() override;
    void Info() const override;

    virtual void PowerOnSection(uint8_t section) {}
    // The sections powered off and their number; null (and 0) when nothing was switched.
    virtual const uint8_t* PowerOffOneDomain(uint8_t domain, uint32_t& count) {
        count = 0;
        return nullptr;
    }

    uint32_t Banks() const { return m_banks; }
    uint32_t Sections() const { return m_sections; }
    sState& Section(uint32_t s);
    sState& Power(uint32_t s);
    sState& Bank(uint32_t s, uint32_t bank);
    const CMutex& Lock() const { return m_lock; }

private:
    uint32_t m_banks;
    uint32_t m_sections;
    sState* m_section = nullptr;
    sState* m_power = nullptr;
    sState* m_bank = nullptr;
    CMutex m_lock;
};
