#pragma once

// The real-time vision statistics block of the front end: it turns a camera frame into the small
// images and features that the vision filters use (resized copies, a noise-filtered luma image,
// phase-detection pixels). Its resizers are drivers of their own.

#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/pixel_formats.h"
#include "camera/bases/CDeviceDriver.h"

class CDMADrv;

struct sVisionDrvIOConfig {
    uint16_t width;
    uint16_t height;
    uint32_t inputOption;  // 2 bits
    int32_t inputFormat;
    eFEPixelPackType packType;
};

using eVisionDrvConfigInSel = uint32_t;
using eVisionDrvBESOutSel = uint32_t;
using eVisionDrvConfigInSelFennel = uint32_t;

class CVisionStatsDrv : public CDeviceDriver {
public:
    using CDeviceDriver::CDeviceDriver;

    int Standby(bool) override { return 0; }

    // 0: the input DMA, 1: the output DMA.
    virtual CDMADrv* DMAGet(uint32_t index) const = 0;
    virtual CDMADrv* InputDMAGet() const = 0;
    virtual CDMADrv* OutputDMAGet() const = 0;
    virtual void InputConfig(sVisionDrvIOConfig*, eVisionDrvConfigInSel, eVisionDrvBESOutSel) {}
    virtual void PreProcessingConfig(uint32_t pixelType, uint32_t downSize) = 0;
    virtual void PreProcessingOffsetSet(uint32_t a, uint32_t b) = 0;
    virtual void PreProcessingLumaCoeffSet(uint8_t r, uint8_t g, uint8_t b) = 0;
    virtual void DecimationConfig() {}
    virtual void GlobalLutConfig(bool enable) = 0;
    virtual void Unused() {}
    virtual void GlobalLutMemAccess(uint32_t* values, uint32_t index, uint32_t count,
                                    bool write) = 0;
    virtual void YGOCEnable(bool enable) = 0;
    virtual void YGOCConfig(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                            uint32_t f) = 0;
    virtual void RVCEnable(bool enable) = 0;
    virtual void RVCRadScaleSet(uint32_t scale) = 0;
    virtual void RVCConfig(uint32_t a, uint32_t b, uint32_t x, uint32_t y) = 0;
    virtual void RVCRadGainMemAccess(uint32_t* values, uint32_t index, uint32_t count,
                                     bool write) = 0;
    virtual void VNFConfig(uint32_t mode, bool b1, bool b2, bool b3) = 0;
    virtual void VNFParamSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                             uint32_t f) = 0;
    virtual void VNFStdYLutAccess(uint32_t* values, uint32_t n, uint32_t count, bool write) = 0;
    virtual void VNFDotDetectLutAccess(uint32_t* values, uint32_t n, uint32_t count,
                                       bool write) = 0;
    virtual void VNFYCoeffAccess(uint32_t* words, uint32_t n, uint32_t count, bool write) = 0;
    // Key points are not found by this generation's block: these keep their places and do
    // nothing.
    virtual void KeyDetectionEnable(bool) {}
    virtual void KeyDetectionConfig(uint32_t) {}
    virtual void KeyDetectRegionSet(const sBTRect&) {}
    virtual void KeyDetectRegionGet(sBTRect*) {}
    virtual void KeyDetectThresholdSet(uint32_t) {}
    virtual uint32_t KeyDetectThresholdGet() { return 0; }
    virtual uint32_t NumKeyFoundGet() { return 0; }
    virtual uint32_t NumResponsesClippedGet() { return 0; }
    virtual void KeyOutShiftSet(uint32_t) {}
    virtual void KeyOutMaxSet(uint32_t) {}
    virtual void KeyLineMaxSet(uint32_t) {}
    virtual uint32_t KeyDMACountGet() { return 0; }
    virtual void KeyOutDMAEnable(bool) {}
    virtual void KeyOutDMAConfig(void*, uint32_t) {}
};
