#pragma once

#include "camera/common/AlgoMisc/AlgoMisc.h"

class AlgoMiscFennel : public AlgoMisc {
public:
    static constexpr int kHRRecoveryEntries = 17;
    static constexpr int kHRInBlendEntries = 129;
    static constexpr int kHRSoftClipEntries = 325;

    // The grid is always 8 x 6, whatever the configuration says.
    void CalcHPPGridLut(const sCalcHPPGridLutConfig* config, int32_t outRowStrideBytes,
                        uint16_t* out, float noiseLevel, bool useCellTables) const override;

    // Each kernel has 25 weights, or packed 9 (3 unless `full`). out2 is written only when `full`.
    void Calc5x5Coeff(float sigma1, float sigma2, bool full, int8_t* out, int8_t* out2,
                      bool packed) const override;
    // Packed kernels; full ones when `mode` is positive.
    void CalcMBNRNFCoeff(uint32_t level, uint8_t strength, uint8_t strength2, float noiseFactor,
                         int32_t mode, bool fixed, int8_t* out, int8_t* out2) const override;

    // The noise of luminance, from that of a raw pixel, the gains {G, R, B} and the luminance
    // weights {R, G, B}, all Q12.
    using AlgoMisc::CalcMBNRinvStdMemValue;
    void CalcMBNRinvStdMemValue(const float* noise, uint32_t* out, uint8_t gain,
                                const uint16_t* gains, const int16_t* weights) const override;
    void CalcMsMBNRinvStdMemValue(const uint32_t* noise, uint32_t* out,
                                  uint8_t gain) const override;
    // Three words and two.
    void GetMBNRInvStdScale(const uint32_t*& first, const uint32_t*& second) const override;

    // Highlight recovery, in Q12. The knee lies below 1.
    void CalcHRrcvLUT(uint16_t* out, float knee) const override;
    void CalcHRInBlendLUT(uint16_t* out, float knee) const override;
    void CalcHRSoftClipLUT(uint16_t* out, float knee) const override;

    // The rational quadratic from (x0, y0) to (x1, y1) with the end slopes s0 and s1.
    static void quadra(const float* src, float* dst, float x0, float x1, float y0, float y1,
                       float s0, float s1, int n);
    // A smooth step from 0 at `lo` to 1 at `hi`. Limits `src` to `hi` in place.
    static void weightlum(float* src, float* dst, float hi, float lo, int n);
};
