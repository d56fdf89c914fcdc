#pragma once

#include <cstdint>

#include "camera/common/util/CProvider.h"

enum _ePowerDomainId : uint32_t {
    kPowerDomainCount = 12,
    kPowerDomainDepth = 6,  // the depth engine's
    kPowerDomainWarp = 7,   // the back end's warp processor's
};

// The ISP's power domains, as the board switches one on for the registers that lie in it. The
// power control service is it; without one the board writes with the domains as they are.
class CPowerDomains : public CProvider<CPowerDomains> {
public:
    // 1 when done. 0 without a PMU address, for the warp domain while the service is disabled,
    // for a domain beyond the eleventh, and when the unit did not follow in time.
    virtual int PowerControl(uint32_t domain, bool on) = 0;
    // The recorded state (1 on), or 0 as PowerControl refuses.
    virtual int GetPowerStatus(uint32_t domain) = 0;

protected:
    ~CPowerDomains() = default;
};
