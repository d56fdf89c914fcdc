/*
 * Declares the abstract driver for the fusion hardware and the plain records its setters take. The
 * multi-scale and the full-resolution stage have parallel groups of setters that share some
 * records, so a change to sFuseProcParamPD, for example, reaches both. Except for the empty
 * DMAInfo, the operations are pure virtual, and a derived driver has to define them before it can
 * be created. FuseProcInit takes the stream's choices alone, while FuseProcProcess takes them
 * again together with a frame's metadata.
 */
#pragma once

// The fusion block: merges a long and a short exposure of a frame at several scales (MS fuse), at
// full resolution (fuse), and carries a side-by-side stage (SBS) with its thresholds and
// normalisation table.

#include <cstdint>

#include "camera/IspDrivers/CISPDriver.h"

struct sMetaData;

// The two stages' option records differ in length, 8 bytes here and 12 in sFuseProcMSFuseConfig.
// As separate types they cannot be exchanged by mistake: the call fails to compile instead of
// reading past the shorter record.
struct sFuseProcFuseConfig {
    uint8_t f[8];
};
struct sFuseProcMSFuseConfig {
    uint8_t f[12];
};
struct sFuseProcFuseNCCConfig {
    uint8_t f[2];
};
struct sFuseProcMSFuseNCCConfig {
    uint8_t f[6];
};
// One value per scale; the full-resolution setters use the first.
struct sFuseProcParamPD {
    uint32_t v[5];
};
struct sFuseProcParamNCC {
    uint32_t v[5];
};
// Same layout as sFuseProcParamNCC but a type of its own, so swapped arguments to the ParamNCCSet
// calls do not compile. The ParamPDSet calls take two records of one type, and there only the
// order tells them apart.
struct sFuseProcParamNCCMod {
    uint32_t v[5];
};
// A small floating-point value: bits 0-6 the mantissa's fraction, bits 7-12 a signed exponent.
struct sFuseProcInvStd {
    // For example 0xC0 has 64 in bits 0-6, half of the fraction's 128 steps, and 1 in the exponent
    // field. Words do not sort like their values, because a negative exponent sets a high bit.
    uint32_t word;
};
// A stream's choices.
struct sFuseProcParam {
    // Acts as a switch and not as the weight itself: 1 and 200 both select 32.
    uint8_t minDenWeight;  // 0: weight 0, else 32
    uint8_t p1;
    uint8_t alternativeNormalisation;
    uint8_t alternativeLevels;
};

class CISPFuseProcDrv : public CISPDriver {
public:
    using CISPDriver::CISPDriver;

    void DMAInfo() const {}
    // The height has 16 bits and the width 32, so a height above 65535 would lose its upper bits
    // in the call.
    virtual void SetSrcSize(uint32_t width, uint16_t height) = 0;
    virtual void FuseProcConfig(uint32_t config) = 0;

    virtual void MsFuseBypass(bool bypass) = 0;
    virtual void MsFuseConfig(const sFuseProcMSFuseConfig* config) = 0;
    virtual void MsFuseNCCConfig(const sFuseProcMSFuseNCCConfig* config) = 0;
    virtual void MsFuseScaleNumSet(uint8_t scales) = 0;
    virtual void MsFuseLongGainSet(uint16_t g1, uint16_t g2) = 0;
    // Neither array comes with a length, so the caller must supply as many entries as the
    // implementation reads. FuseWeightsSet, the full-resolution counterpart, takes two single
    // values.
    virtual void MsFuseWeightsSet(const uint16_t* first, const uint16_t* second) = 0;
    virtual void MsFuseMinDenWeightSet(uint16_t weight, uint16_t second) = 0;
    virtual void MsFuseCSC1Set(const uint32_t* offsets, const uint16_t* coefficients) = 0;
    virtual void MsFuseCSC2Set(const uint32_t* offsets, const uint16_t* coefficients) = 0;
    virtual void MsFuseInvStdScaleMaxSet(const sFuseProcInvStd* scales, sFuseProcInvStd max) = 0;
    virtual void MsFuseParamPDSet(const sFuseProcParamPD* first,
                                  const sFuseProcParamPD* second) = 0;
    virtual void MsFuseParamNCCSet(const sFuseProcParamNCC* ncc,
                                   const sFuseProcParamNCCMod* modifier) = 0;
    virtual void MsFuseRadGainconfig(uint16_t a, uint16_t b, uint8_t c, uint8_t d,
                                     uint8_t shift) = 0;
    virtual void MsFuseRadGainMemSet(const uint16_t* gains) = 0;

    virtual void FuseBypass(bool bypass) = 0;
    virtual void FuseConfig(const sFuseProcFuseConfig* config) = 0;
    virtual void FuseNCCConfig(const sFuseProcFuseNCCConfig* config) = 0;
    virtual void FuseLongGainSet(uint16_t g1, uint16_t g2) = 0;
    virtual void FuseWeightsSet(uint16_t first, uint16_t second) = 0;
    virtual void FuseMinDenWeightSet(uint16_t weight, uint16_t second) = 0;
    virtual void FuseOffsetSet(uint32_t first, uint32_t second) = 0;
    virtual void FuseInvStdMaxSet(sFuseProcInvStd max) = 0;
    virtual void FuseInvStdMemSet(const sFuseProcInvStd* table) = 0;
    virtual void FuseParamPDSet(const sFuseProcParamPD* first, const sFuseProcParamPD* second) = 0;
    virtual void FuseParamNCCSet(const sFuseProcParamNCC* ncc,
                                 const sFuseProcParamNCCMod* modifier) = 0;
    virtual void FuseRadGainconfig(uint16_t a, uint16_t b, uint8_t c, uint8_t d, uint8_t shift) = 0;
    virtual void FuseRadGainMemSet(const uint16_t* gains) = 0;

    virtual void SBSBypass(bool bypass) = 0;
    virtual void SBSAIThreshSet(uint16_t a, uint16_t b, uint16_t c) = 0;
    virtual void SBSAICoeffSet(const uint8_t* coefficients) = 0;
    virtual void SBSAINormMemSet(const uint32_t* table) = 0;

    virtual void FuseProcInit(const sFuseProcParam* param) = 0;
    virtual void FuseProcProcess(const sMetaData* meta, const sFuseProcParam* param) = 0;
};
