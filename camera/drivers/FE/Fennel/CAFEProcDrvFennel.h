#pragma once

// This generation's AFE processing units (0 and 1) and their extraction part.

#include <cstdint>

#include "camera/drivers/FE/CAFEProcDrv.h"
#include "camera/focus/pdaf/engine/pdaf_isp.h"

class CBuffer;
class CGOCDrvFennel;
class CPDPDrvFennel;

// The extraction part: phase-pixel lookup (FPX), correction (FPC) and extraction (AFE).
class CAFEDrvFennel : public CDeviceDriver {
public:
    using CDeviceDriver::CDeviceDriver;

    int Reset() override { return 1; }
    int Standby(bool) override { return 0; }

    void Enable(bool enable);
    void SetFPXTables(const sFPXParameterBlock& fpx);
    void SetFPX(const sFPXParameterBlock& fpx);
    void BypassFPX();
    void SetFPC(const sFPCParameterBlock& fpc);
    void BypassFPC();
    void SetAFE(const sAFEParameterBlock& afe);
    void BypassAFE();
};

class CAFEProcDrvFennel : public CAFEProcDrv {
public:
    static constexpr uint64_t kUnit[2] = {0x2'2B82'8000, 0x2'2B83'8000};
    static constexpr uint64_t kDma[2] = {0x2'2B89'0CA4, 0x2'2B89'0F20};

    // Bank 0 uses the first window, bank 1 the second, any other the window from 0x22BA00000.
    CAFEProcDrvFennel(const char* name, CObject* parent, uint32_t unit,
                      eRegisterBankSelection bank);
    ~CAFEProcDrvFennel() override;

    void SetInput(uint8_t select, uint8_t flag, uint16_t width, uint16_t height);
    void SetCrop(uint16_t width, uint16_t height, uint16_t a, uint16_t b, uint16_t c, uint16_t d,
                 bool flag);
    // Everything bypassed and the DMA off.
    void Bypass(uint8_t select, uint8_t flag, uint16_t width, uint16_t height);
    void SetFPXTables(const sFPXParameterBlock& fpx);
    // Programs the unit for a frame from the focus code's image: input and crop from the header,
    // the phase-pixel gain, the gain-offset-clip stage from the levels, then lookup, correction
    // and extraction. The DMA runs (`dmaOn`) only when extraction is on and `out` holds the
    // extraction's output size; the buffer's payload is then that size. `loadTables` rewrites
    // the lookup tables.
    void Setup(const PDAF::ISP::AFEProc& p, CBuffer* out, bool& dmaOn, bool loadTables);
    void AFEDMAEnable(bool enable);
    void AFEDMASetByteSize(unsigned long bytes);
    void AFEDMASetDataPointer(void* data);

    CPDPDrvFennel* PDP() const { return m_pdp; }
    CGOCDrvFennel* GOC() const { return m_goc; }
    CAFEDrvFennel* AFE() const { return m_afe; }

private:
    RegisterBlock m_dma;
    CPDPDrvFennel* m_pdp;
    CGOCDrvFennel* m_goc;
    CAFEDrvFennel* m_afe;
    // The image's blocks as the extraction part takes them.
    sFPXParameterBlock m_fpx{};
    sFPCParameterBlock m_fpc{};
    sAFEParameterBlock m_afeBlock{};
};
