#pragma once

// The ISP's power domains as the engine switches them: domain 7 holds the sections that the
// hardware state powers with the jobs that claim them. The power-control service implements it;
// without one (no power gating on the board) nothing is switched.

#include <cstdint>

#include "camera/common/util/CProvider.h"

inline constexpr uint32_t kIspSwitchableDomain = 7;

class CIspPowerControl : public CProvider<CIspPowerControl> {
public:
    // 1 when switched; 0 when power management is not available.
    virtual int PowerControl(uint32_t domain, bool on) = 0;

protected:
    ~CIspPowerControl() = default;
};
