#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/common/AlgoMisc/sGdcCfg.h"
#include "kfx/os/heap.h"

// Tone curves have a point every 256 levels from 0 to 65536.
inline constexpr int kToneCurvePoints = 257;
inline constexpr int kNoiseCurvePoints = 33;
inline constexpr int kHPPTableEntries = 65;

struct sCalcHPPGridLutConfig {
    int32_t gridWidth;
    int32_t gridHeight;
    const uint16_t* cellTables;  // the local tone curve of each cell
    int32_t cellRowStrideBytes;
    // In the order in which a level passes them: B, the cell's table, M, C.
    uint32_t curveB[kToneCurvePoints];
    uint32_t spareCurve[kToneCurvePoints];
    uint32_t curveM[kToneCurvePoints];
    uint32_t curveC[kToneCurvePoints];
    uint16_t gain;    // Q12
    bool wideOutput;  // cells lie 195 entries apart instead of 65
    bool wideInput;   // cells lie 92 entries apart instead of 65
    bool unityGain;

    float Gain() const { return unityGain ? 1.0f : static_cast<float>(gain) / 4096; }
    int CellStride() const { return wideInput ? 92 : kHPPTableEntries; }
};

// Computes the ISP blocks' register tables. It keeps no state, so any task may call it. A hardware
// generation overrides what differs; the empty operations are for blocks that only some have.
// Matrices are 3 x 3, by rows, in Q12.
class AlgoMisc : public CHeapAllocated {
public:
    static AlgoMisc* CreateInstance();
    static inline constinit AlgoMisc* mpInstance = nullptr;  // owned by the system configurator

    virtual ~AlgoMisc() = default;

    // One table of local tone slopes (1024 is 1.0) for each cell.
    virtual void CalcHPPGridLut(const sCalcHPPGridLutConfig* config, int32_t outRowStrideBytes,
                                uint16_t* out, float noiseLevel, bool useCellTables) const;

    // Carries the mixing curve `mix` through the tone curves: `localTone` (33 points are read),
    // then `first` and `second` where given. Without `out`, returns how many distinct levels the
    // tone curves leave; otherwise 0.
    virtual int CalcSBMwMixLut(const uint32_t* first, const uint32_t* second,
                               const uint16_t* localTone, const uint16_t* mix, uint16_t* out) const;
    virtual void CalcSBMwMixCSCOffset(const int32_t a[3], const int32_t b[3], int32_t outA[3],
                                      int32_t outB[3]) const;

    // Inverses. What does not fit 16 bits saturates.
    virtual void CalcSBMwMixCSCCoeffs(const int16_t m[9], int16_t out[9]) const;
    virtual void CalcMBNRCSC1Coeffs(const int16_t m[9], int16_t out[9]) const;
    // The inverse of m after the white-balance gains {Gr, R, B, Gb}.
    virtual void CalcMBNRCSC2Coeffs(const int16_t m[9], const uint16_t gains[4],
                                    int16_t out[9]) const;

    virtual void Calc5x5Coeff(float, float, bool, int8_t*, int8_t*, bool) const {}
    // Gaussian kernels for the noise reduction. `level` is the sensor gain in Q8.
    virtual void CalcMBNRNFCoeff(uint32_t level, uint8_t strength, uint8_t strength2,
                                 float noiseFactor, int32_t mode, bool fixed, int8_t* out,
                                 int8_t* out2) const;

    // kNoiseCurvePoints words of 1 / noise; see InverseNoiseWord.
    virtual void CalcMBNRinvStdMemValue(const float*, uint32_t*, uint8_t, const uint16_t*,
                                        const int16_t*) const {}
    virtual void CalcMBNRinvStdMemValue(const int32_t* levels, const uint32_t* noise, int32_t knots,
                                        uint32_t* out, uint8_t gain) const;

    // The filter bank for a ratio of input to output in Q16, and its number; see scaler_banks.h.
    virtual const int16_t* GetBESCoeffs(uint32_t ratio, int8_t& set) const;
    virtual const int16_t* GetBESCoeffs4Taps(uint32_t ratio, int8_t& set) const;
    virtual const int16_t* GetFSCLCoeffs(uint32_t ratio, int8_t& set) const;

    // How many input lines the distortion correction spreads one output line over, at full
    // strength.
    virtual uint32_t CalcMaxInputTileLines(uint32_t width, uint32_t height,
                                           const sGdcCfg* lens) const;

    virtual void GetMBNRInvStdScale(const uint32_t*&, const uint32_t*&) const {}
    // The multi-scale noise reduction's counterparts of the calculations above; only the inverse
    // noise has one on this hardware.
    virtual void CalcMsMBNRNFCoeff(uint32_t, uint8_t, uint8_t, float, int32_t, bool, int8_t*,
                                   int8_t*) const {}
    virtual void CalcMsMBNRCSC1Coeffs(const int16_t[9], int16_t[9]) const {}
    virtual void CalcMsMBNRCSC2Coeffs(const int16_t[9], const uint16_t[4], int16_t[9]) const {}
    virtual void CalcMsMBNRinvStdMemValue(const uint32_t*, uint32_t*, uint8_t) const {}
    virtual void GetMsMBNRInvStdScale(const uint32_t*&, const uint32_t*&) const {}
    virtual void CalcHRrcvLUT(uint16_t*, float) const {}
    virtual void CalcHRInBlendLUT(uint16_t*, float) const {}
    virtual void CalcHRSoftClipLUT(uint16_t*, float) const {}
};

// Builds the calculator of this hardware generation on the heap.
AlgoMisc* CreateAlgoMisc();
