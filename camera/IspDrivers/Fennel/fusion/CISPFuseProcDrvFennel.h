#pragma once

// This generation's fusion block on a register image: the MS-fuse, fuse and SBS stages, their
// built-in defaults and the per-frame exposure-ratio, colour and noise-driven values.

#include <cstdint>

#include "camera/IspDrivers/CISPFuseProcDrv.h"
#include "camera/IspDrivers/IspRegisterWriter.h"

class CISPFuseProcDrvFennel : public CISPFuseProcDrv {
public:
    static constexpr uint32_t kScales = 5;
    static constexpr uint32_t kInvStdEntries = 33;
    static constexpr uint32_t kRadGainEntries = 257;
    static constexpr uint32_t kNormEntries = 35;

    CISPFuseProcDrvFennel(const char* name, CObject* parent, CIspHWRegConfigFennel* image);

    // The block keeps its power-up state; FuseProcInit loads the defaults.
    int Reset() override { return 0; }
    void SetSrcSize(uint32_t width, uint16_t height) override;
    void FuseProcConfig(uint32_t config) override;

    void MsFuseBypass(bool bypass) override;
    void MsFuseConfig(const sFuseProcMSFuseConfig* config) override;
    void MsFuseNCCConfig(const sFuseProcMSFuseNCCConfig* config) override;
    void MsFuseScaleNumSet(uint8_t scales) override;
    void MsFuseLongGainSet(uint16_t g1, uint16_t g2) override;
    void MsFuseWeightsSet(const uint16_t* first, const uint16_t* second) override;
    void MsFuseMinDenWeightSet(uint16_t weight, uint16_t second) override;
    void MsFuseCSC1Set(const uint32_t* offsets, const uint16_t* coefficients) override;
    void MsFuseCSC2Set(const uint32_t* offsets, const uint16_t* coefficients) override;
    void MsFuseInvStdScaleMaxSet(const sFuseProcInvStd* scales, sFuseProcInvStd max) override;
    void MsFuseParamPDSet(const sFuseProcParamPD* first, const sFuseProcParamPD* second) override;
    void MsFuseParamNCCSet(const sFuseProcParamNCC* ncc,
                           const sFuseProcParamNCCMod* modifier) override;
    void MsFuseRadGainconfig(uint16_t a, uint16_t b, uint8_t c, uint8_t d, uint8_t shift) override;
    void MsFuseRadGainMemSet(const uint16_t* gains) override;

    void FuseBypass(bool bypass) override;
    void FuseConfig(const sFuseProcFuseConfig* config) override;
    void FuseNCCConfig(const sFuseProcFuseNCCConfig* config) override;
    void FuseLongGainSet(uint16_t g1, uint16_t g2) override;
    void FuseWeightsSet(uint16_t first, uint16_t second) override;
    void FuseMinDenWeightSet(uint16_t weight, uint16_t second) override;
    void FuseOffsetSet(uint32_t first, uint32_t second) override;
    void FuseInvStdMaxSet(sFuseProcInvStd max) override;
    void FuseInvStdMemSet(const sFuseProcInvStd* table) override;
    void FuseParamPDSet(const sFuseProcParamPD* first, const sFuseProcParamPD* second) override;
    void FuseParamNCCSet(const sFuseProcParamNCC* ncc,
                         const sFuseProcParamNCCMod* modifier) override;
    void FuseRadGainconfig(uint16_t a, uint16_t b, uint8_t c, uint8_t d, uint8_t shift) override;
    void FuseRadGainMemSet(const uint16_t* gains) override;

    void SBSBypass(bool bypass) override;
    void SBSAIThreshSet(uint16_t a, uint16_t b, uint16_t c) override;
    void SBSAICoeffSet(const uint8_t* coefficients) override;
    void SBSAINormMemSet(const uint32_t* table) override;

    void FuseProcInit(const sFuseProcParam* param) override;
    void FuseProcProcess(const sMetaData* meta, const sFuseProcParam* param) override;

    // Encodes each value into the low 13 bits of its word, keeping the others: 0 as exponent 32;
    // otherwise floor(log2 v), clamped to -32..31, and the mantissa's fraction in 1/128. An
    // infinite value takes the largest code; NaN and negative values encode as 0.
    static void Num2RangeData(const float* values, sFuseProcInvStd* out, int count);

    // The long-exposure gains for an exposure ratio: r and r^0.9 in 4.12, rounded.
    static void LongGains(float ratio, uint16_t& g1, uint16_t& g2);
    // The length of the luma row of the RGB-to-YCbCr matrix over the colour gains, and the
    // gains' own length.
    static void ColourNorms(const float gains[3], double& luma, double& norm);

private:
    IspRegisterWriter m_regs;  // the whole register space
    CIspHWRegConfigFennel* m_image;
};
