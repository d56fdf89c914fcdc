/*
 * Declares drivers that keep no copy of the settings: their setters edit a CIspHWRegConfigFennel
 * image, which the caller supplies and must keep alive while they are in use. Callers reach the
 * sub-drivers through the statistics driver's public pointers, valid from its construction to its
 * destruction. Reset returns 0 in the three drivers and leaves the image untouched.
 */
#pragma once

// This generation's vision statistics block on a register image, with the resizers, the
// key-point detector and the hue map that it creates and owns.

#include <cstdint>

#include "camera/IspDrivers/CISPVisionDrv.h"
#include "camera/IspDrivers/IspRegisterWriter.h"

// The name is enough for the pointer member below; creating and deleting the hue map needs the
// full type, which the .cpp has.
class CISPHueMapDrvFennel;

// Works relative to a base, so pipe0Res and keyRes share this code and differ in the offset they
// were given.
class CISPVisionResDrvFennel : public CISPVisionResDrv {
public:
    CISPVisionResDrvFennel(const char* name, CObject* parent, CIspHWRegConfigFennel* image,
                           uint32_t base);

    int Reset() override { return 0; }
    void SetSrcSize(uint32_t width, uint16_t height) override;
    // Works out starts, steps and scales from a source rectangle and an output size, then passes
    // them to the eight-argument form.
    void SetupRes(float x0, float y0, float width, float height, uint32_t outWidth,
                  uint32_t outHeight) override;
    // Starts are in eighths, steps and scales in 16.16; bits above the register masks are dropped.
    void SetupRes(uint32_t startX, uint32_t startY, uint32_t stepX, uint32_t stepY, uint32_t scaleX,
                  uint32_t scaleY, uint32_t outWidth, uint32_t outHeight) override;
    void Enable(bool enable) override;
    void SetResMode(_eVisionResMode first, _eVisionResMode second) override;

private:
    IspRegisterWriter m_regs;  // from the resizer's base
};

// Several setters share the control word, and each changes its own fields, so their order is free.
class CISPVisionDetKeyDrvFennel : public CISPVisionDetKeyDrv {
public:
    CISPVisionDetKeyDrvFennel(const char* name, CObject* parent, CIspHWRegConfigFennel* image,
                              uint32_t base);

    int Reset() override { return 0; }
    void Enable(bool enable) override;
    void BypassGlobalLut(bool bypass) override;
    void KeyDetectionConfig(eDetKeyDrvKeyMode mode, eDetKeyDrvKeyNonMaxSuppressMode nms,
                            int8_t parameter) override;
    // Accepts factors 0 to 3; larger ones leave the field alone but still store the word.
    void SetSubSample(eDetKeyDrvDecSubSampFactor factor) override;
    void GlobalLutMemAccess(uint8_t* data, uint8_t first, uint8_t count, bool write) override;
    void SrcFrameSet(uint32_t width, uint32_t height) override;
    void DetectRegionSet(uint16_t x, uint16_t y, uint16_t width, uint16_t height) override;
    // The type fixes the five columns; the caller must provide five rows.
    void DetectThresholdSet(const uint16_t (*thresholds)[5]) override;
    void KeyOutShiftSet(uint8_t shift) override;
    void KeyOutMaxSet(uint32_t keys) override;
    void KeyLineMaxSet(uint32_t keys) override;
    void KeyOutDMAEnable(bool enable) override;
    // The key points' address in the ISP's address space; its low six bits are not the block's.
    void KeyOutDMAConfig(void* address) override;
    void ParedGridEnable(bool enable) override;
    void ParedGridRegionSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e,
                            uint16_t f) override;

private:
    // Not owned; kept for the lookup table access, which does not go through the register writers.
    CIspHWRegConfigFennel* m_image;
    IspRegisterWriter m_regs;   // from the detector's base
    // Needed for the second copy of the frame size, which lies below the detector's base.
    IspRegisterWriter m_space;  // the whole register space
};

class CISPVisionStatsDrvFennel : public CISPVisionStatsDrv {
public:
    CISPVisionStatsDrvFennel(const char* name, CObject* parent, CIspHWRegConfigFennel* image);
    ~CISPVisionStatsDrvFennel() override;

    int Reset() override { return 0; }
    void InputConfig(const sVisionDrvIOConfig* config) override;
    void PDPEnable(bool enable) override;
    void VNFEnable(bool enable) override;
    void MMSEnable(bool enable) override;
    void PreProcessingScaleFactorSet(uint8_t first, uint8_t second) override;
    void PreProcessingConfig(eVisionDrvPreInputPixType type, eVisionDrvPreDownSize down,
                             bool flag) override;
    void PreProcessingOffsetSet(uint16_t first, uint16_t second) override;
    void PreProcessingLumaCoeffSet(uint8_t a, uint8_t b, uint8_t c) override;
    void GlobalLutConfig(bool enable) override;
    void GlobalLutMemAccess(uint8_t* data, uint8_t first, uint8_t count, bool write) override;
    // Writes the register that InputConfig also writes, but clears its other bits.
    void SetPipe0SrcFrame(uint32_t width, uint32_t height) override;

    // Owned; the per-frame programming uses them directly.
    CISPVisionResDrvFennel* pipe0Res;
    CISPVisionResDrvFennel* keyRes;
    CISPVisionDetKeyDrvFennel* detKey;
    CISPHueMapDrvFennel* hueMap;

private:
    CIspHWRegConfigFennel* m_image;
    IspRegisterWriter m_regs;  // the whole register space
};
