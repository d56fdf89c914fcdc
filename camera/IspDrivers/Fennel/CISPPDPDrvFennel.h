#pragma once

// One phase-detection pixel unit of the engine, chosen by its base offset in the register image.

#include <cstdint>

#include "camera/IspDrivers/CISPDriver.h"
#include "camera/IspDrivers/IspRegisterWriter.h"

class CISPPDPDrvFennel : public CISPPDPDrv {
public:
    // Writes nothing.
    CISPPDPDrvFennel(const char* name, CObject* owner, CIspHWRegConfigFennel* image,
                     uint32_t section, uint64_t baseOffset);

    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    void PDPBypass(bool bypass) override;
    bool IsPDPBypass() override;
    // Whole registers but the window positions, which move by the offsets within their fields;
    // the unit's table only for the six units that have one.
    void PDPSetParams(const PDAF::ISP::PDP& pdp, int xOffset, int yOffset) override;
    void PDPSetBlackLevel(int16_t level) override;
    // Regenerates the unit's own parameters (fields the generator does not name keep theirs).
    void PDPSet(const PDAF::Sensor& sensor, const PDAF::ISP::PDP::Input& input) override;
    const PDAF::ISP::PDP& Params() const { return m_params; }

    // The register section its owner gave; kept for sub-drivers, not read here.
    uint32_t Section() const { return m_section; }

    // The table of the unit at `baseOffset`, or -1 when it has none.
    static int TableOf(uint64_t baseOffset);

private:
    CIspHWRegConfigFennel* m_image;
    uint32_t m_section;
    uint64_t m_base;
    IspRegisterWriter m_regs;
    PDAF::ISP::PDP m_params{};  // as PDPSet last generated them
};
