#pragma once

// This generation's gain-offset-clip and lens-shading blocks.

#include <cstdint>

#include "camera/drivers/FE/CGOCLSCDrv.h"

class CGOCDrvFennel : public CGOCDrv {
public:
    using CGOCDrv::CGOCDrv;

    void Enable(bool enable) override;
    // Corners rounded down to multiples of 4.
    void RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void RegionGet(sBTRect* rect) override;
    void GainSet(eColorChannel channel, uint16_t gain) override;
    void OffsetsSet(eColorChannel channel, uint32_t first, uint32_t second) override;
    void ClipsSet(eColorChannel channel, uint32_t low, uint32_t high) override;
    uint32_t GetLowCount(eColorChannel channel) override;
    uint32_t GetHighCount(eColorChannel channel) override;
};

// Owns its table DMA "LSCDMA", a read DMA on the two blocks given.
class CLSCDrvFennel : public CLSCDrv {
public:
    CLSCDrvFennel(const char* name, CObject* parent, RegisterBlock bank0, RegisterBlock bank1,
                  RegisterBlock dma0, RegisterBlock dma1);
    ~CLSCDrvFennel() override;

    void DMAInfo() const override;
    void Enable(bool enable) override;
    void ConfigFirstPix(eFEFirstPixelType type) override;
    void RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void RegionGet(sBTRect* rect) override;
    void GridIntervalSet(uint16_t h, uint16_t v, uint32_t unused) override;
    void GridOffsetSet(uint32_t h, uint32_t v) override;
    void GridSpacingSet(uint16_t h, uint16_t v) override;
    void LSCTableSet(void* table, uint32_t stride) override;
    void ConfigPixelFormat(eDMAPixelFormat format, eFEPixelPackType pack) override;
    void RegisterBankSelect(eRegisterBankSelection bank) override;
    // The table DMA's size and offset for the region, grid and offsets programmed.
    void LSCDMASizeConfig() override;
};
