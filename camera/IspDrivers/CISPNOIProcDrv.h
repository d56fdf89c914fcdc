#pragma once

// The noise-processing block: a spatial noise filter over luma and chroma noise tables, a chroma
// noise filter, a temporal filter with its motion table and statistics, and four colour-space
// transforms with two gamma curves around them.

#include <cstdint>

#include "camera/IspDrivers/CISPDriver.h"
#include "camera/abi/pixel_formats.h"

// The block's colour stages: transforms at 0, 2, 5 and 7, gamma curves at 1 and 6.
enum eCNoiClrProcComponent : uint32_t {};
enum eNoiProcMLUTMode : uint32_t {};

struct sNOIProcIOConfig {
    uint16_t width;
    uint16_t height;
};

// The spatial filter's options. Fields the block has no use for keep their place.
struct sNFConfiguration {
    uint8_t unused0;
    uint8_t option2;  // control bit 2
    uint8_t unused1;
    uint8_t unused2;
    uint8_t option8;  // control bit 8
    uint8_t unused3;
    uint32_t option16;  // bit 0 to control bit 16
    uint8_t option17;
    uint8_t option18;
    uint32_t low[3];  // 17 bits each
    uint16_t high[3];
    uint16_t value;  // 15 bits
};

// The chroma filter's options, in the order the block's words take them.
struct sCNFConfiguration {
    uint8_t enable[3];   // control bits 5, 6, 7
    uint32_t option[2];  // bit 0 of each to control bits 14, 15
    uint32_t modeA;      // bit 0 to mode bit 4
    uint32_t modeB;      // bit 0 to mode bit 3
    uint8_t modeC;       // mode bits 1-2
    uint32_t modeD;      // bit 0 to mode bit 0
    uint8_t a, b, c, d;  // the first shape word
    uint8_t level[2];
    uint32_t low[2];  // 17 bits each
    uint16_t high[2];
    uint32_t select[4];              // bit 0 of each to select bits 7, 6, 5, 4
    uint8_t selectMode;              // select bits 0-1
    uint8_t e, f, g, h, i, j, k, l;  // the second and third shape words
    uint8_t weight[2];               // 4 bits each
    uint16_t scale;
    uint8_t tail[3];
};

class CISPNOIProcDrv : public CISPDriver {
public:
    using CISPDriver::CISPDriver;

    void DMAInfo() const {}
    virtual int Standby(bool standby) = 0;
    virtual void IOConfig(const sNOIProcIOConfig* config) = 0;
    virtual void SetSrcSize(uint32_t, uint32_t) {}
    virtual void CSCBypass(eCNoiClrProcComponent c, bool bypass) = 0;
    virtual void CSCOffsetSet(eCNoiClrProcComponent c, const int* pre, const int* post) = 0;
    virtual void CSCOffsetGet(eCNoiClrProcComponent c, int* pre, int* post) = 0;
    virtual void CSCCoefficientsSet(eCNoiClrProcComponent c, const short* coefficients) = 0;
    virtual void CSCCoefficientsGet(eCNoiClrProcComponent c, short* coefficients) = 0;
    virtual void CSCClipSet(eCNoiClrProcComponent c, const int* min, const unsigned* max) = 0;
    virtual void CSCClipGet(eCNoiClrProcComponent c, int* min, unsigned* max) = 0;
    virtual void CSCClipCountGet(eCNoiClrProcComponent c, unsigned* atMin, unsigned* atMax) = 0;
    virtual void GammaBypass(eCNoiClrProcComponent c, bool bypass) = 0;
    virtual void GammaMemAccess(eCNoiClrProcComponent c, uint16_t* lut, uint16_t a,
                                uint16_t component, uint16_t count, bool write) = 0;
    virtual void CTFBypass(bool bypass) = 0;
    virtual void NFBypass(bool bypass) = 0;
    virtual void CTFRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void CTFRegionGet(sBTRect* region) = 0;
    // The noise filter's own region; this generation's block has none, so by default nothing.
    virtual void NFRegionSet(uint16_t, uint16_t, uint16_t, uint16_t) {}
    virtual void NFRegionGet(sBTRect*) {}
    virtual void ConfigNF(const sNFConfiguration* config) = 0;
    // The sharpening stage and the dot-detection table; this generation's block has neither.
    virtual void ConfigSH(const void*) {}
    virtual void NFDotDetectLUTAccess(uint16_t*, bool) {}
    virtual void NFstdYLUTAccess(uint16_t* lut, uint16_t select, bool write) = 0;
    virtual void NFCbLUTAccess(uint16_t (*lut)[17], bool write) = 0;
    virtual void NFCrLUTAccess(uint16_t (*lut)[17], bool write) = 0;
    virtual void NFYCoeffAccess(uint8_t* coefficients, bool* flags, bool write) = 0;
    // Linear coefficients, the phi parameters and the weight, coring, gain, sharpening and
    // modulation tables of earlier blocks; this generation's block has none, so nothing.
    virtual void NFLinCoeffAccess(int16_t*, bool) {}
    virtual void NFPhiParamSet() {}
    virtual void NFwLUTAccess(uint16_t*, bool) {}
    virtual void NFCoringThresLUTAccess(uint16_t*, bool) {}
    virtual void NFGainLUTAccess(uint16_t*, bool) {}
    virtual void NFYSharpLUTAccess(uint16_t*, bool) {}
    virtual void NFModulationLUTAccess(uint16_t*, bool) {}
    virtual void ConfigCNF(const sCNFConfiguration* config) = 0;
    virtual void CNFFiltCoeffSet(const uint16_t* k) = 0;
    virtual void CNFHorzFiltCoeffSet(uint16_t v) = 0;
    virtual void NFVertFiltLUTAccess(uint16_t* lut, uint8_t select, bool write) = 0;
    virtual void NFBlockInit() = 0;
    virtual void EnableCNF(bool enable) = 0;
    virtual bool IsCTFBypass() = 0;
    virtual void CTFConfig(uint16_t a1, uint16_t a2, bool a3, bool a4, eNoiProcMLUTMode m,
                           uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9) = 0;
    void CTFConfig(uint16_t a1, uint16_t a2, bool a3, bool a4, eNoiProcMLUTMode m) {
        CTFConfig(a1, a2, a3, a4, m, 0, 0, 0, 0);
    }
    virtual void CTFMotionMemAccess(uint16_t* lut, uint16_t a, uint16_t count, bool write) = 0;
    virtual void CTFMotionMemAccess(uint16_t* lut, uint16_t a, uint16_t count, uint16_t& lo,
                                    uint16_t& hi, bool write) = 0;
    virtual void CTFdTotCoeffSet(const uint8_t* v) = 0;
    virtual void CTFChromaCoeffInOutSet(const int8_t* in, const int8_t* out) = 0;
    virtual void CTFDataFormatConfig(uint8_t, uint8_t, bool, bool, bool, bool) {}

    // Per frame: the spatial and chroma filters' tables from the sensor's noise, kept until
    // NFApply writes them.
    virtual void NFApply() = 0;
    virtual void NFProcess(uint32_t, bool, uint8_t, uint8_t, uint16_t, uint16_t, uint16_t, uint16_t,
                           bool, bool, uint16_t, uint16_t, uint32_t, bool, sBTRGGB16*, int16_t*) {}
    // Per frame: the temporal filter's tables and coefficients; five noise samples and the
    // normaliser go back to the caller.
    virtual void CTFProcess(uint8_t model, uint16_t, uint16_t, uint64_t, uint64_t, bool mode, bool,
                            uint16_t x2, uint16_t x3, uint32_t gain, uint16_t x4, bool flag4,
                            bool flag5, uint16_t x1, uint16_t x5, uint32_t strength, bool,
                            bool chromaDifference, float* samples, float* normaliser,
                            float x3Divisor, uint16_t tableScale) = 0;
    virtual void CTFStatProcess(uint16_t) = 0;
};
