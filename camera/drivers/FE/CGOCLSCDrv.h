#pragma once

// Two small blocks of each front-end path: gain-offset-clip (per-colour gain, offsets and clip
// limits, with counts of clipped pixels) and lens shading (a gain per pixel interpolated from a
// grid table that its own DMA reads). They are plain objects on one or two register banks.

#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/pixel_formats.h"
#include "camera/bases/CDeviceDriver.h"
#include "kfx/core/CObject.h"

class CDMADrv;

using eColorChannel = uint32_t;  // 0 to 3

class CFEBankedBlock : public CObject {
public:
    // One bank: `bank0` is the only base.
    CFEBankedBlock(const char* name, CObject* parent, RegisterBlock bank0);
    CFEBankedBlock(const char* name, CObject* parent, RegisterBlock bank0, RegisterBlock bank1);

    void Info() const override;
    // A selection above 1 is a programming error.
    virtual void RegisterBankSelect(eRegisterBankSelection bank);

protected:
    RegisterBlock m_base;
    RegisterBlock m_banks[2];
    uint32_t m_bank = 0;
};

class CGOCDrv : public CFEBankedBlock {
public:
    using CFEBankedBlock::CFEBankedBlock;

    virtual void Enable(bool enable) = 0;
    virtual void RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void RegionGet(sBTRect* rect) = 0;
    virtual void GainSet(eColorChannel channel, uint16_t gain) = 0;
    virtual void OffsetsSet(eColorChannel channel, uint32_t first, uint32_t second) = 0;
    virtual void ClipsSet(eColorChannel channel, uint32_t low, uint32_t high) = 0;
    virtual uint32_t GetLowCount(eColorChannel channel) = 0;
    virtual uint32_t GetHighCount(eColorChannel channel) = 0;
};

class CLSCDrv : public CFEBankedBlock {
public:
    using CFEBankedBlock::CFEBankedBlock;

    virtual void DMAInfo() const = 0;
    virtual void Enable(bool enable) = 0;
    virtual void ConfigFirstPix(eFEFirstPixelType type) = 0;
    virtual void RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void RegionGet(sBTRect* rect) = 0;
    virtual void GridIntervalSet(uint16_t h, uint16_t v, uint32_t unused) = 0;
    virtual void GridAccessSet(uint16_t, uint16_t) {}
    virtual void GridOffsetSet(uint32_t h, uint32_t v) = 0;
    virtual void GridSpacingSet(uint16_t h, uint16_t v) = 0;
    virtual void LSCTableSet(void* table, uint32_t stride) = 0;
    virtual void ConfigPixelFormat(eDMAPixelFormat format, eFEPixelPackType pack) = 0;
    virtual void LSCDMASizeConfig() {}

    CDMADrv* TableDMA() const { return m_dma; }

protected:
    CDMADrv* m_dma = nullptr;
};

// The read window of a lens-shading grid table for a region, in grid nodes. Steps are 2^32 /
// (interval + 1); offsets and spacings as the block takes them.
void GetLSCDMASetting(uint32_t stepH, uint32_t stepV, uint32_t spacingH, uint32_t spacingV,
                      uint32_t offsetH, uint32_t offsetV, uint32_t x0, uint32_t y0, uint32_t x1,
                      uint32_t y1, uint16_t* width, uint16_t* height, uint16_t* x, uint16_t* y);
