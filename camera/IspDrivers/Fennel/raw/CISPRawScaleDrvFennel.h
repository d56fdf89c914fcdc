#pragma once

// One raw scaler unit of this generation, at 0x3C000 ("RSCL0") or 0x40000 ("RSCL1"), with its
// phase-detection pixel unit "PDP" and its black-level clip "BLC". Registers are the unit's base
// plus their offset; the merge words lie in the raw-stage merge group.

#include <cstdint>

#include "camera/IspDrivers/CISPRawProcDrv.h"
#include "camera/IspDrivers/IspRegisterWriter.h"

class CISPPDPDrvFennel;
class CISPGOCDrvFennel;

class CISPRawScaleDrvFennel : public CISPRawScaleDrv {
public:
    static constexpr uint64_t kFirstBase = 0x3C000;
    static constexpr uint64_t kSecondBase = 0x40000;

    CISPRawScaleDrvFennel(const char* name, CObject* owner, CIspHWRegConfigFennel* image,
                          uint32_t section, uint64_t base);
    ~CISPRawScaleDrvFennel() override;

    int Reset() override;
    int Standby(bool) override { return 0; }
    void IOConfig(const sRawProcIOConfig& in, const sRawProcIOConfig& out) override;
    void DPCRegionSet(uint16_t, uint16_t, uint16_t, uint16_t) override {}
    void DPCRegionGet(sBTRect*) override {}
    void DPCInputStaticTableConfig(uint32_t address) override;
    void DPCOutputConfig(uint32_t address) override;
    void DPCDefectivePixelCountGet(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) override;
    // The first defect count as a request the engine ran left it.
    uint32_t DPCDefectivePixelCountRead(CIspHWRegConfig& image) const;
    void PDCBypass(bool bypass) override;
    bool IsPDCBypass() override;
    void DPCDisable() override;
    // Each channel's rows into its own component of the DPC tables.
    void DPCConfigSettings(const sRawProcDPCGen8Settings* settings) override;
    void DPCConfig(const sRawProcDPCGen8Config* config) override;
    void SLINBypass(bool bypass) override;
    void FPNRBypass(bool bypass) override;
    void SlinEnable(bool enable) override;
    void SLinMemAccess(eColorChannel channel, uint32_t* data, uint32_t n, uint32_t count,
                       bool write) override;
    void SLinOffsetInSet(eColorChannel channel, int32_t offset) override;
    void ZeroBiasSet(uint16_t bias) override;
    void CheckProcessingStart() override {}
    void BlockInit() override {}
    void PDCSetFP(const PDAF::ISP::PDC& pdc) override;
    void PDCSetConfigFP(const PDAF::ISP::PDC& pdc) override;
    bool IsFPCEnabled() override;
    bool IsDPCEnabled() override;
    void PDPBypass(bool bypass) override;
    bool IsPDPBypass() override;
    void PDPSetParams(const PDAF::ISP::PDP& pdp, int xOffset, int yOffset) override;
    void PDPSet(const PDAF::Sensor& sensor, const PDAF::ISP::PDP::Input& input) override;
    void PDPSetBlackLevel(int16_t level) override;
    void DynamicDPCOutputConfig(bool enable, uint32_t address) override;
    void FHSBypass(bool bypass) override;
    void FHSConfig(uint16_t a, uint16_t b) override;
    void MergeConfig(bool enable, uint32_t w1, uint32_t h1, uint32_t w2, uint32_t h2,
                     bool) override;

    virtual CISPGOCDrv* BLCGet() const;
    virtual void SetSrcSize(uint32_t width, uint32_t height);
    virtual void SetCropSrcSize(uint32_t width, uint32_t height);
    virtual void CropConfig(bool enable, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

    uint32_t Section() const { return m_section; }
    CISPPDPDrvFennel* PDPGet() const { return m_pdp; }

    // a / b in 16.16, rounded half up, in 32-bit arithmetic; 0 for b = 0.
    static uint32_t FhsRatio(uint32_t a, uint32_t b);

private:
    // The unit's table of a kind, or -1 for a unit at another base, which has no tables.
    int Table(int first, int second) const;

    CIspHWRegConfigFennel* m_image;
    uint32_t m_section;
    uint64_t m_base;
    bool m_second;
    IspRegisterWriter m_regs;   // the unit's group
    IspRegisterWriter m_space;  // the whole register space, for the merge words
    CISPPDPDrvFennel* m_pdp = nullptr;
    CISPGOCDrvFennel* m_blc = nullptr;
};
