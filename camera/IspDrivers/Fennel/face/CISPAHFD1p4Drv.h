#pragma once

// This generation's face-detection driver. It accepts every call of the interface and programs
// nothing: the block stays as the face-detection image's defaults leave it. It differs from the
// plain interface only in the map sizes that it reports, and it leaves the callers' outputs as
// they were.

#include <cstdint>

#include "camera/IspDrivers/CISPAHFDDrv.h"

class CIspFDRegConfigFennel;

class CISPAHFD1p4Drv : public CISPAHFDDrv {
public:
    static constexpr uint32_t kTMEMapSize = 0x6000;

    // Keeps neither the image nor any other state.
    CISPAHFD1p4Drv(const char* name, CObject* parent, CIspFDRegConfigFennel*)
        : CISPAHFDDrv(name, parent) {}

    void SetPREOutputSize(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t*, uint16_t*, uint16_t*,
                          uint16_t*) override {}
    uint32_t GetPREMapSize() override { return 0; }
    void GetActualMapSize(uint16_t, uint16_t, sBTRect*, uint16_t, uint16_t, uint16_t, uint16_t,
                          uint16_t*, uint16_t*, uint16_t*, uint16_t*) override {}
    uint32_t GetTMEMapSize() override { return kTMEMapSize; }
};
