#pragma once

// The frame of the engine's block drivers. Callers reach a block only through its abstract
// interface, rooted in CISPDriver; the drivers of this generation carry the generation's suffix.
// The small sub-blocks that several blocks contain (gain/offset/clip, lens shading, hue map) have
// interfaces of their own on CObject and are created by the block that holds them.

#include <cstdint>

#include "camera/IspDrivers/PDAFRecords.h"
#include "camera/abi/geometry.h"
#include "camera/abi/pixel_formats.h"
#include "kfx/core/CObject.h"

// One Bayer colour channel of a gain/offset/clip stage.
enum eColorChannel : uint32_t {
    kColorChannel0 = 0,
    kColorChannel1 = 1,
    kColorChannel2 = 2,
    kColorChannel3 = 3,
};
inline constexpr uint32_t kColorChannelCount = 4;

class CISPDriver : public CObject {
public:
    using CObject::CObject;

    void Info() const override { CObject::Info(); }
    // Loads the block's defaults; 0.
    virtual int Reset() = 0;
};

// A gain/offset/clip stage: a gain, two offsets and a clip range per Bayer channel, over a
// region, with counters of the clipped pixels.
class CISPGOCDrv : public CObject {
public:
    using CObject::CObject;

    virtual void Enable(bool enable) = 0;
    virtual void RegionSet(uint16_t firstX, uint16_t firstY, uint16_t secondX,
                           uint16_t secondY) = 0;
    virtual void RegionGet(sBTRect* region) = 0;
    virtual void GainSet(eColorChannel channel, uint16_t gain) = 0;
    virtual void GainShiftSet(eColorChannel, uint16_t) {}
    // The four channels' gains.
    virtual void GainGet(uint16_t* gains) = 0;
    virtual void OffsetsSet(eColorChannel channel, uint32_t first, uint32_t second) = 0;
    virtual void ClipsSet(eColorChannel channel, uint32_t low, uint32_t high) = 0;
    virtual void ClipsGet(eColorChannel, uint32_t&, uint32_t&) {}
    virtual uint32_t GetLowCount(eColorChannel channel) = 0;
    virtual uint32_t GetHighCount(eColorChannel channel) = 0;
};

// A lens-shading stage. Its table reaches the block through the owner's DMA.
class CISPLSCDrv : public CObject {
public:
    using CObject::CObject;

    virtual void DMAInfo() const {}
    virtual void Enable(bool enable) = 0;
    virtual void ConfigFirstPix(eFEFirstPixelType first) = 0;
    virtual void RegionSet(uint16_t firstX, uint16_t firstY, uint16_t secondX,
                           uint16_t secondY) = 0;
    virtual void RegionGet(sBTRect* region) = 0;
    virtual void GridIntervalSet(uint32_t horizontal, uint32_t vertical) = 0;
    virtual void GridAccessSet(uint16_t horizontal, uint16_t vertical) = 0;
    virtual void GridOffsetSet(uint32_t horizontal, uint32_t vertical) = 0;
    virtual void GridSpacingSet(uint16_t horizontal, uint16_t vertical) = 0;
    virtual void LSCTableSet(void* table, uint32_t bytes) = 0;
    virtual void ConfigPixelFormat(eDMAPixelFormat format, eFEPixelPackType pack) = 0;
};

// The hue map of the vision statistics block.
class CISPHueMapDrv : public CObject {
public:
    using CObject::CObject;

    virtual int Reset() = 0;
    virtual void Enable(bool enable) = 0;
    virtual void SetSrcSize(uint32_t, uint32_t) {}
    // gain, three weights, two parameters and a mode.
    virtual void Config(float, float*, int, int, int) {}
    virtual void MCConfig(bool) {}
};

// A phase-detection pixel unit.
class CISPPDPDrv : public CISPDriver {
public:
    using CISPDriver::CISPDriver;

    virtual int Standby(bool standby) = 0;
    virtual void PDPBypass(bool bypass) = 0;
    virtual bool IsPDPBypass() = 0;
    // Generates the unit's parameters from the sensor's phase-pixel layout and the input, and
    // programs them without offsets.
    virtual void PDPSet(const PDAF::Sensor& sensor, const PDAF::ISP::PDP::Input& input) = 0;
    virtual void PDPSetParams(const PDAF::ISP::PDP& pdp, int xOffset, int yOffset) = 0;
    virtual void PDPSetBlackLevel(int16_t level) = 0;
};
