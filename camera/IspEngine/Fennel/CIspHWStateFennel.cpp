/*
 * Powers the switchable domain up when a claim needs one of its sections and down when none is
 * claimed, and keeps the power state of its sections in step. The sections change together, so the
 * first one's state stands for the whole domain. Nothing here takes a lock: the arbiter calls in
 * with the state's lock held.
 */
#include "camera/IspEngine/Fennel/CIspHWStateFennel.h"

#include "camera/IspEngine/Fennel/IspPower.h"
#include "camera/IspEngine/Fennel/IspTime.h"

namespace {
constexpr uint32_t kFirstDomainSection = kIspPowerDomain1[0];
}

bool CIspHWStateFennel::InDomain(uint32_t section) {
    for (uint8_t s : kIspPowerDomain1) {
        if (s == section) {
            return true;
        }
    }
    return false;
}

void CIspHWStateFennel::PowerOnSection(uint8_t section) {
    if (!InDomain(section) || Power(kFirstDomainSection).state != kOff) {
        return;
    }
    m_powerOn = IspTimeCode();
    if (CIspPowerControl::Provider()) {
        CIspPowerControl::Provider()->PowerControl(kIspSwitchableDomain, true);
    }
    for (uint8_t s : kIspPowerDomain1) {
        Power(s).state = kOn;
    }
}

const uint8_t* CIspHWStateFennel::PowerOffOneDomain(uint8_t domain, uint32_t& count) {
    if (domain != 1) {
        return nullptr;
    }
    count = kDomainSections;
    if (Power(kFirstDomainSection).state == kOff) {
        count = 0;
        return nullptr;
    }
    // All sections and their banks are checked before anything is switched, so a refusal leaves
    // the power as it was.
    for (uint8_t s : kIspPowerDomain1) {
        bool claimed = Section(s).state == kClaimed;
        for (uint32_t b = 0; b < Banks(); b++) {
            claimed = claimed || Bank(s, b).state == kClaimed;
        }
        if (claimed) {
            count = 0;
            return nullptr;
        }
    }
    m_powerOff = IspTimeCode();
    if (CIspPowerControl::Provider()) {
        CIspPowerControl::Provider()->PowerControl(kIspSwitchableDomain, false);
    }
    for (uint8_t s : kIspPowerDomain1) {
        Power(s).state = kOff;
    }
    return kIspPowerDomain1;
}
