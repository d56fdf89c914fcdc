#pragma once

// This generation's gain/offset/clip, lens-shading and hue-map sub-block drivers. Each writes the
// register group that it is given, with no dirty window; the block that owns it points it into a
// register image. The same drivers serve the front end, where the group is hardware.

#include <cstdint>

#include "camera/IspDrivers/CISPDriver.h"
#include "camera/IspDrivers/IspRegisterWriter.h"

class CISPGOCDrvFennel : public CISPGOCDrv {
public:
    CISPGOCDrvFennel(const char* name, CObject* parent, void* group);
    CISPGOCDrvFennel(const char* name, CObject* parent, IspRegisterWriter group);

    void Enable(bool enable) override;
    void RegionSet(uint16_t firstX, uint16_t firstY, uint16_t secondX, uint16_t secondY) override;
    void RegionGet(sBTRect* region) override;
    // Stores the whole gain word: the shift falls back to 0.
    void GainSet(eColorChannel channel, uint16_t gain) override;
    void GainShiftSet(eColorChannel channel, uint16_t shift) override;
    void GainGet(uint16_t* gains) override;
    void OffsetsSet(eColorChannel channel, uint32_t first, uint32_t second) override;
    void ClipsSet(eColorChannel channel, uint32_t low, uint32_t high) override;
    // The low clip sign-extended from 17 bits, the high clip's 16 bits.
    void ClipsGet(eColorChannel channel, uint32_t& low, uint32_t& high) override;
    uint32_t GetLowCount(eColorChannel channel) override;
    uint32_t GetHighCount(eColorChannel channel) override;

private:
    IspRegisterWriter m_regs;
};

class CISPLSCDrvFennel : public CISPLSCDrv {
public:
    CISPLSCDrvFennel(const char* name, CObject* parent, void* group);
    CISPLSCDrvFennel(const char* name, CObject* parent, IspRegisterWriter group);

    void Enable(bool enable) override;
    void ConfigFirstPix(eFEFirstPixelType first) override;
    void RegionSet(uint16_t firstX, uint16_t firstY, uint16_t secondX, uint16_t secondY) override;
    void RegionGet(sBTRect* region) override;
    void GridIntervalSet(uint32_t horizontal, uint32_t vertical) override;
    void GridAccessSet(uint16_t, uint16_t) override {}
    void GridOffsetSet(uint32_t horizontal, uint32_t vertical) override;
    void GridSpacingSet(uint16_t horizontal, uint16_t vertical) override;
    void LSCTableSet(void*, uint32_t) override {}
    void ConfigPixelFormat(eDMAPixelFormat, eFEPixelPackType) override {}

private:
    IspRegisterWriter m_regs;
};

class CISPHueMapDrvFennel : public CISPHueMapDrv {
public:
    CISPHueMapDrvFennel(const char* name, CObject* parent, void* group);

    int Reset() override { return 0; }
    void Enable(bool enable) override;
    void SetSrcSize(uint32_t width, uint32_t height) override;
    // `weights` points to three weights; a weight of 0 gives its reciprocal the field's maximum.
    void Config(float gain, float* weights, int first, int second, int mode) override;
    void MCConfig(bool on) override;

    // round(x), halves away from zero, cut to 16 bits. NaN and values below -2^63 give 0; values
    // from 2^63 up, such as the reciprocal of a zero weight, give 0xFFFF.
    static uint16_t RoundTo16(double x);

private:
    IspRegisterWriter m_regs;
};
