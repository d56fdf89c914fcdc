#pragma once

// This generation's front-end DMAs. A read (source) DMA has the registers of a write
// (destination) DMA one word earlier from the format on, and no region, compression or tile
// registers.

#include <cstdint>

#include "camera/drivers/FE/CDMADrv.h"

class CDMADrvFennel : public CDMADrv {
public:
    void Config(uint16_t width, uint16_t height, eDMAPixelFormat format, eFEPixelPackType pack,
                eDMACompandExpandType compand) override;
    void ConfigFormat(eDMAPixelFormat format, eFEPixelPackType pack,
                      eDMACompandExpandType compand) override;
    void Enable(bool enable) override;
    void DMAConfig(void* address, uint16_t stride, uint16_t x, uint16_t y) override;
    void DMAConfigBaseStride(void* address, uint16_t stride) override;
    void PixelScaleOffsetConfig(uint16_t a, uint16_t b, bool flag) override;
    void DMAConfigInfoGet(unsigned long channel, sCIspMetaDataShared* shared) override;
    void CompandSet(bool compand, bool expand) override;
    void Info() const override;

    bool IsEnabled() const;
    // The register offsets of this kind of DMA.
    struct sLayout {
        uint32_t format;
        uint32_t address;
        uint32_t stride;
        uint32_t offset;
        uint32_t size;
        uint32_t scale;
    };

protected:
    CDMADrvFennel(const char* name, CObject* parent, RegisterBlock bank0, RegisterBlock bank1,
                  const sLayout& layout)
        : CDMADrv(name, parent, bank0, bank1), m_layout(layout) {}

    const sLayout& m_layout;
};

// A write DMA: ISP to memory. A front-end pipe's thumbnail DMA is a write block of 0x34 bytes
// with no compression registers (the words after it are the sensor interface's output DMA), so
// its compression operations do nothing and its tile offset reads 0.
class CDMADrvFennelDst : public CDMADrvFennel {
public:
    CDMADrvFennelDst(const char* name, CObject* parent, RegisterBlock bank0, RegisterBlock bank1,
                     bool compression = true);

    void CmpEnable(bool enable) override;
    void CmpEnableGet(uint8_t* out) override;
    void DMACmpConfig(void* address, uint32_t length, uint32_t size, uint32_t value) override;
    void RegionSet(uint16_t x, uint16_t y, uint16_t width, uint16_t height) override;
    void RegionGet(uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height) override;
    uint32_t DMACmpTileOffsetGet() override;

private:
    bool m_compression;
};

// A read DMA: memory to ISP.
class CDMADrvFennelSrc : public CDMADrvFennel {
public:
    CDMADrvFennelSrc(const char* name, CObject* parent, RegisterBlock bank0, RegisterBlock bank1);

    void SrcSizeSet(uint16_t width, uint16_t height) override;
    void OffsetSet(uint16_t x, uint16_t y) override;
    uint32_t DMACmpTileOffsetGet() override { return 0; }
};
