#pragma once

// The front end's small DMA engines: the sensor interface's input DMA (memory to ISP, for replayed
// raw frames), its output DMA (the raw frame as received) and each front-end pipe's thumbnail
// DMA. A driver has two register banks; the bank in use is the base of every register.
//
// Every enabled DMA can describe itself to the host in a 40-byte section of the frame's shared
// metadata.

#include <cstddef>
#include <cstdint>

#include "camera/abi/host_metadata.h"
#include "camera/abi/pixel_formats.h"
#include "camera/bases/CDeviceDriver.h"
#include "camera/common/util/CProvider.h"

// One DMA as the host reads it in the shared metadata's DMA sections.
struct sCIspDMAConfigSection {
    char name[32];  // the driver's object name
    uint8_t valid;
    uint8_t unpacked;
    uint8_t pixelFormat;
    uint8_t bitsPerPixel;
    uint16_t width;
    uint16_t height;
};
static_assert(sizeof(sCIspDMAConfigSection) == 40);
static_assert(offsetof(sCIspDMAConfigSection, valid) == 32);
static_assert(offsetof(sCIspDMAConfigSection, width) == 36);
static_assert(offsetof(sCIspDMAConfigSection, height) == 38);

// Where the DMA sections of a frame's shared metadata are handed out, one at a time.
class CHostDMASections : public CProvider<CHostDMASections> {
public:
    // The next free section of `shared`, or null when it has none left (or is null).
    virtual sCIspDMAConfigSection* DMAConfigOneSectionGet(unsigned long channel,
                                                          sCIspMetaDataShared* shared) = 0;

protected:
    ~CHostDMASections() = default;
};

class CDMADrv : public CDeviceDriver {
public:
    static constexpr uint32_t kPixelFormats = 41;

    CDMADrv(const char* name, CObject* parent, RegisterBlock bank0, RegisterBlock bank1)
        : CDeviceDriver(name, parent, bank0, bank1) {}

    int Reset() override { return 1; }
    int Standby(bool) override { return 1; }

    // Size, then format.
    virtual void Config(uint16_t width, uint16_t height, eDMAPixelFormat format,
                        eFEPixelPackType pack, eDMACompandExpandType compand) = 0;
    virtual void ConfigFormat(eDMAPixelFormat format, eFEPixelPackType pack,
                              eDMACompandExpandType compand) = 0;
    virtual void Enable(bool enable) = 0;
    // Compression on or off; a write DMA also follows it with Enable.
    virtual void CmpEnable(bool) {}
    virtual void CmpEnableGet(uint8_t*) {}
    // The start offset, then the base address and stride.
    virtual void DMAConfig(void* address, uint16_t stride, uint16_t x, uint16_t y) = 0;
    virtual void RTTraffic(bool) {}
    // The compressed layout: header and body ends from `address + length` and `+ size`, and
    // `value` into the compression word. Only a write DMA compresses.
    virtual void DMACmpConfig(void*, uint32_t, uint32_t, uint32_t) {}
    // The address keeps the register's low six bits and the stride its low six.
    virtual void DMAConfigBaseStride(void* address, uint16_t stride) = 0;
    virtual void PixelScaleOffsetConfig(uint16_t a, uint16_t b, bool flag) = 0;
    // The window of the frame that a write DMA writes.
    virtual void RegionSet(uint16_t, uint16_t, uint16_t, uint16_t) {}
    virtual void RegionGet(uint32_t*, uint32_t*, uint32_t*, uint32_t*) {}
    // Fills the next free DMA section of `shared` when the DMA is enabled.
    virtual void DMAConfigInfoGet(unsigned long channel, sCIspMetaDataShared* shared) = 0;
    virtual void CompandSet(bool compand, bool expand) = 0;
    // A read DMA's size and start offset on their own.
    virtual void SrcSizeSet(uint16_t, uint16_t) {}
    virtual void OffsetSet(uint16_t, uint16_t) {}
    // The compressed tile offset of the last frame; 0 for a read DMA.
    virtual uint32_t DMACmpTileOffsetGet() = 0;

    // "UNKNOWN" and 0 bits for a value that names no format; above 40 is a programming error.
    static const char* GetDMAPixelFormatString(eDMAPixelFormat format);
    static uint32_t GetBitsPerPixel(eDMAPixelFormat format);
};
