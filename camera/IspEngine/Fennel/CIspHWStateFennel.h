#pragma once

// The hardware state of this generation: power domain 1, 23 sections that go off together when
// none of them is claimed and on again when a bank of one of them is claimed.

#include <cstdint>
#include <iterator>

#include "camera/IspEngine/CIspHWState.h"
#include "camera/abi/isp_register_map.h"

class CIspHWStateFennel : public CIspHWState {
public:
    static constexpr uint32_t kDomainSections = std::size(kIspPowerDomain1);

    CIspHWStateFennel(const char* name, CObject* owner, uint32_t banks, uint32_t sections)
        : CIspHWState(name, owner, banks, sections) {}

    void PowerOnSection(uint8_t section) override;
    const uint8_t* PowerOffOneDomain(uint8_t domain, uint32_t& count) override;

    static bool InDomain(uint32_t section);
    uint64_t LastPowerOn() const { return m_powerOn; }
    uint64_t LastPowerOff() const { return m_powerOff; }

private:
    uint64_t m_powerOn = 0;
    uint64_t m_powerOff = 0;
};
