/*
 * Turns a sensor's noise model into the tables and coefficients of a spatial, a chroma and a
 * temporal noise filter, and puts them into the register image. The spatial path takes two steps:
 * NFProcess computes into m_nf and writes no registers itself, then NFApply loads m_nf. The
 * temporal path takes one: CTFProcess computes, writes the registers and hands the samples and
 * normaliser back to its caller. The arithmetic sits in the static NFCompute and CTFCompute, which
 * depend only on their arguments. CTFStatProcess runs the other way, reading a table back into
 * m_ctfStats.
 */
#pragma once

// This generation's noise-processing block on a register image.

#include <cstdint>

#include "camera/IspDrivers/CISPNOIProcDrv.h"
#include "camera/IspDrivers/IspRegisterWriter.h"

class CISPNOIProcDrvFennel : public CISPNOIProcDrv {
public:
    static constexpr uint32_t kKernelTaps = 25;
    static constexpr uint32_t kVertFiltEntries = 65;
    static constexpr uint32_t kChromaGrid = 17;

    CISPNOIProcDrvFennel(const char* name, CObject* parent, CIspHWRegConfigFennel* image);

    int Reset() override;
    int Standby(bool) override { return 0; }
    void IOConfig(const sNOIProcIOConfig* config) override;
    void SetSrcSize(uint32_t width, uint32_t height) override;
    void CSCBypass(eCNoiClrProcComponent c, bool bypass) override;
    void CSCOffsetSet(eCNoiClrProcComponent c, const int* pre, const int* post) override;
    void CSCOffsetGet(eCNoiClrProcComponent c, int* pre, int* post) override;
    void CSCCoefficientsSet(eCNoiClrProcComponent c, const short* coefficients) override;
    void CSCCoefficientsGet(eCNoiClrProcComponent c, short* coefficients) override;
    void CSCClipSet(eCNoiClrProcComponent c, const int* min, const unsigned* max) override;
    void CSCClipGet(eCNoiClrProcComponent c, int* min, unsigned* max) override;
    void CSCClipCountGet(eCNoiClrProcComponent c, unsigned* atMin, unsigned* atMax) override;
    void GammaBypass(eCNoiClrProcComponent c, bool bypass) override;
    void GammaMemAccess(eCNoiClrProcComponent c, uint16_t* lut, uint16_t a, uint16_t component,
                        uint16_t count, bool write) override;
    void CTFBypass(bool bypass) override;
    void NFBypass(bool bypass) override;
    void CTFRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void CTFRegionGet(sBTRect* region) override;
    void ConfigNF(const sNFConfiguration* config) override;
    void NFstdYLUTAccess(uint16_t* lut, uint16_t select, bool write) override;
    void NFCbLUTAccess(uint16_t (*lut)[17], bool write) override;
    void NFCrLUTAccess(uint16_t (*lut)[17], bool write) override;
    void NFYCoeffAccess(uint8_t* coefficients, bool* flags, bool write) override;
    void ConfigCNF(const sCNFConfiguration* config) override;
    void CNFFiltCoeffSet(const uint16_t* k) override;
    void CNFHorzFiltCoeffSet(uint16_t v) override;
    void NFVertFiltLUTAccess(uint16_t* lut, uint8_t select, bool write) override;
    void NFBlockInit() override;
    void EnableCNF(bool enable) override;
    bool IsCTFBypass() override;
    using CISPNOIProcDrv::CTFConfig;
    void CTFConfig(uint16_t a1, uint16_t a2, bool a3, bool a4, eNoiProcMLUTMode m, uint32_t a6,
                   uint32_t a7, uint32_t a8, uint32_t a9) override;
    void CTFMotionMemAccess(uint16_t* lut, uint16_t a, uint16_t count, bool write) override;
    void CTFMotionMemAccess(uint16_t* lut, uint16_t a, uint16_t count, uint16_t& lo, uint16_t& hi,
                            bool write) override;
    void CTFdTotCoeffSet(const uint8_t* v) override;
    void CTFChromaCoeffInOutSet(const int8_t* in, const int8_t* out) override;
    void CTFDataFormatConfig(uint8_t a, uint8_t b, bool c, bool d, bool e, bool f) override;

    // Loads the result of the latest NFProcess, so it has to come after that call.
    void NFApply() override;
    void NFProcess(uint32_t sensorId, bool m1, uint8_t lumaStrength, uint8_t chromaStrength,
                   uint16_t g1, uint16_t g2, uint16_t g3, uint16_t g4, bool m2, bool m3,
                   uint16_t g5, uint16_t g6, uint32_t reduction, bool tuningMode,
                   sBTRGGB16* wbGains, int16_t* matrix) override;
    // The caller supplies room for five floats in samples and one in normaliser; both are written
    // unconditionally. x3Divisor divides x3 before it becomes the digital gain of the noise
    // request.
    void CTFProcess(uint8_t model, uint16_t, uint16_t, uint64_t, uint64_t, bool mode, bool,
                    uint16_t x2, uint16_t x3, uint32_t gain, uint16_t x4, bool flag4, bool flag5,
                    uint16_t x1, uint16_t x5, uint32_t strength, bool, bool chromaDifference,
                    float* samples, float* normaliser, float x3Divisor,
                    uint16_t tableScale) override;
    void CTFStatProcess(uint16_t) override;

    uint32_t Section() const { return m_section; }
    // Points at six values inside this object, which the next CTFStatProcess overwrites.
    const int16_t* CTFStats() const { return m_ctfStats; }

    // The spatial and chroma filters' tables from the noise at the 33 model levels.
    struct sNFResult {
        uint16_t luma[33];
        uint16_t cb[kChromaGrid][kChromaGrid];
        // The transpose of cb: cr[row][col] is computed from the same two terms as cb[col][row].
        uint16_t cr[kChromaGrid][kChromaGrid];
        uint8_t chroma[5];
    };
    struct sNFInputs {
        uint8_t lumaStrength;
        uint8_t chromaStrength;
        // Values of 1024 and above leave the noise as it is; the field can only lower it.
        uint32_t reduction;      // 1024 = 1.0
        // Only red / green and blue / green are used, so the three gains may share any scale.
        float red, green, blue;  // white-balance gains
        // Nine entries by rows, luma first. Only magnitudes count, since the signs are dropped
        // before weighting.
        const int16_t* matrix;   // RGB to YCbCr, 4.12
        const uint32_t* tuning;  // c0-c6
    };
    // sigma holds 33 deviations, one for each entry of kNFLevels and in that order.
    static void NFCompute(const uint32_t* sigma, const sNFInputs& in, sNFResult& out);
    // The temporal filter's tables and coefficients from the noise at 0, 32, ..., 1024.
    struct sCTFResult {
        uint32_t gainLevel;  // 0 to 3
        // Whole units with the fraction cut off, whereas difference is rounded and saturates at
        // 0xFFFF.
        uint16_t noise[33];
        // Nine rows of nine, stored row by row.
        uint16_t difference[81];
        float samples[5];
        // Multiples of one factor from 1 to 15, in the ratio 16:8:8 with chromaDifference set and
        // 16:0:0 without it.
        uint8_t totalDiff[3];
        float normaliser;
    };
    struct sCTFInputs {
        uint32_t gain;      // 256 = 1.0
        uint32_t strength;  // 1024 = 1.0
        // 128 = 1.0, because the product is shifted right by 7.
        uint16_t tableScale;
        bool mode;
        bool chromaDifference;
        bool strongBase;  // bit 14 of the control word
    };
    static void CTFCompute(const uint32_t* sigma, const sCTFInputs& in, sCTFResult& out);
    // The model's signal levels for the spatial filter.
    static const uint16_t kNFLevels[33];

    // The defaults that NFBlockInit loads.
    static const sNFConfiguration kDefaultNF;
    static const sCNFConfiguration kDefaultCNF;
    // Entry k of the default vertical filter: 4096 (48 - k) / 48 to the nearest, 0 past 48.
    static uint16_t DefaultVertFilt(uint32_t k);

private:
    // The base of component c's transform, 0 for a component without one.
    static uint32_t TransformBase(eCNoiClrProcComponent c);

    CIspHWRegConfigFennel* m_image;
    uint32_t m_section;
    IspRegisterWriter m_regs;  // the whole register space
    // Starts zeroed, so an NFApply before any NFProcess loads zero tables and coefficients.
    sNFResult m_nf = {};
    int16_t m_ctfStats[6] = {};
};
