/*
 * Declares three independent abstract drivers for the vision hardware: a resizer, a key-point
 * detector and the statistics front end. They hold no state here and no links to one another, so
 * their user has to keep the sizes given to SetupRes, SrcFrameSet and SetPipe0SrcFrame consistent.
 * The detector and the statistics driver each have their own calls for a global look-up table.
 */
#pragma once

// The vision statistics block: pre-processing, a global look-up table, phase-detection, noise and
// multi-scale stages, two resizers, a key-point detector that writes key points to memory, and
// the hue map.

#include <cstdint>

#include "camera/IspDrivers/CISPDriver.h"

struct sVisionDrvIOConfig {
    uint16_t width;
    uint16_t height;
    // Two bits leave the values 0 to 3, although the field can store more.
    uint32_t inputSelect;  // 2 bits
};

// Without enumerators the type still does work: any 32-bit value can be cast to it, but one kind
// of setting cannot be passed where another is expected.
enum eVisionDrvPreInputPixType : uint32_t {};
enum eVisionDrvPreDownSize : uint32_t {};
enum eDetKeyDrvKeyMode : uint32_t {};
enum eDetKeyDrvKeyNonMaxSuppressMode : uint32_t {};
enum eDetKeyDrvDecSubSampFactor : uint32_t {};

// The SetupRes overloads differ in argument count, six for the ratio form and eight for the
// register form. In the register form a start of 10.5 pixels is 84 eighths, and a step of 1.5 is
// 0x18000.
class CISPVisionResDrv : public CISPDriver {
public:
    enum _eVisionResMode : uint32_t {};

    using CISPDriver::CISPDriver;

    virtual void SetSrcSize(uint32_t, uint16_t) {}
    // Ratio form: the input window's start and size in pixels and the output size.
    virtual void SetupRes(float x0, float y0, float width, float height, uint32_t outWidth,
                          uint32_t outHeight) = 0;
    // Register form: starts in eighths of a pixel, steps and scales in 16.16.
    virtual void SetupRes(uint32_t startX, uint32_t startY, uint32_t stepX, uint32_t stepY,
                          uint32_t scaleX, uint32_t scaleY, uint32_t outWidth,
                          uint32_t outHeight) = 0;
    virtual void Enable(bool enable) = 0;
    virtual void SetResMode(_eVisionResMode first, _eVisionResMode second) = 0;
};

class CISPVisionDetKeyDrv : public CISPDriver {
public:
    using CISPDriver::CISPDriver;

    virtual void Enable(bool enable) = 0;
    virtual void BypassGlobalLut(bool bypass) = 0;
    virtual void KeyDetectionConfig(eDetKeyDrvKeyMode mode, eDetKeyDrvKeyNonMaxSuppressMode nms,
                                    int8_t parameter) = 0;
    virtual void SetSubSample(eDetKeyDrvDecSubSampFactor factor) = 0;
    // Both first and count have 8 bits, so one call covers at most 255 entries; a count of 256
    // would wrap to 0. A longer run has to be split, for example into 128 entries from 0 and 128
    // from 128.
    virtual void GlobalLutMemAccess(uint8_t* data, uint8_t first, uint8_t count, bool write) = 0;
    virtual void SrcFrameSet(uint32_t width, uint32_t height) = 0;
    // Takes a start and a size, unlike the raw block's region setters, which take two corners.
    virtual void DetectRegionSet(uint16_t x, uint16_t y, uint16_t width, uint16_t height) = 0;
    // thresholds[r][j], rows r and columns j 0 to 4.
    virtual void DetectThresholdSet(const uint16_t (*thresholds)[5]) = 0;
    virtual void KeyOutShiftSet(uint8_t shift) = 0;
    virtual void KeyOutMaxSet(uint32_t keys) = 0;
    virtual void KeyLineMaxSet(uint32_t keys) = 0;
    virtual void KeyOutDMAEnable(bool enable) = 0;
    // No size goes with the address, so the buffer has to hold as many keys as KeyOutMaxSet
    // allows. Set the address before KeyOutDMAEnable(true), so that output does not start towards
    // an old one.
    virtual void KeyOutDMAConfig(void* address) = 0;
    virtual void ParedGridEnable(bool enable) = 0;
    virtual void ParedGridRegionSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e,
                                    uint16_t f) = 0;
};

class CISPVisionStatsDrv : public CISPDriver {
public:
    using CISPDriver::CISPDriver;

    virtual void InputConfig(const sVisionDrvIOConfig* config) = 0;
    virtual void PDPEnable(bool enable) = 0;
    virtual void VNFEnable(bool enable) = 0;
    virtual void MMSEnable(bool) {}
    virtual void PreProcessingScaleFactorSet(uint8_t, uint8_t) {}
    virtual void PreProcessingConfig(eVisionDrvPreInputPixType type, eVisionDrvPreDownSize down,
                                     bool flag) = 0;
    virtual void PreProcessingOffsetSet(uint16_t first, uint16_t second) = 0;
    virtual void PreProcessingLumaCoeffSet(uint8_t a, uint8_t b, uint8_t c) = 0;
    virtual void GlobalLutConfig(bool enable) = 0;
    virtual void GlobalLutMemAccess(uint8_t* data, uint8_t first, uint8_t count, bool write) = 0;
    virtual void SetPipe0SrcFrame(uint32_t width, uint32_t height) = 0;
};
