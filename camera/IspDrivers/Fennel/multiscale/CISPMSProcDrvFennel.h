#pragma once

// This generation's multi-scale processing block: the image pyramid (PYR), the multi-band noise
// reduction over five levels (MBNR) and the sub-band split and merge (SBS, SBM). The per-frame
// programming calls it directly; there is no abstract interface for it.

#include <cstdint>

#include "camera/IspDrivers/CISPDriver.h"
#include "camera/IspDrivers/IspRegisterWriter.h"

struct sMetaData;

struct sMsProcConfig {
    uint32_t mode;  // bits 0-1
};
struct sMsProcMsPYRConfig {
    uint8_t f[4];  // 2 bits each
};
struct sMsProcMsMBNRConfig {
    uint8_t f[12];  // f5: 3 bits, f6: 8 bits, the others flags
};
struct sMsProcMsSBSConfig {
    uint8_t f[2];
};
struct sMsProcMsSBMConfig {
    uint8_t f0;
};

class CISPMSProcDrvFennel : public CISPDriver {
public:
    static constexpr uint32_t kLevels = 5;

    CISPMSProcDrvFennel(const char* name, CObject* owner, CIspHWRegConfigFennel* image);

    int Reset() override;
    virtual void SetMsProcSrcFrame(uint32_t width, uint32_t height);
    virtual void SetMsProcConfig(sMsProcConfig& config);
    virtual void SetMsProcMsPYRConfig(sMsProcMsPYRConfig& config, bool bypass);
    virtual void MsProcMsPYRBypass(bool bypass);
    virtual void SetMsProcMsMBNRConfig(sMsProcMsMBNRConfig& config, bool bypass);
    virtual void MsProcMsMBNRBypass(bool bypass);
    virtual void SetMsProcMsSBSConfig(sMsProcMsSBSConfig& config, bool bypass);
    virtual void MsProcMsSBSBypass(bool bypass);
    virtual void SetMsProcMsSBMConfig(sMsProcMsSBMConfig& config, bool bypass);
    virtual void MsProcMsSBMBypass(bool bypass);
    // sigmaA and sigmaB hold one value per level.
    virtual void MsMBNRSetup(sMetaData* meta, uint16_t scale, uint16_t* sigmaA, uint16_t* sigmaB,
                             float scaleGain, float gainDivisor, uint8_t mode, uint16_t u,
                             uint16_t v, bool, bool);
    virtual void MsMBNROptCenterSet(uint16_t x, uint16_t y);
    virtual void MsProcMsMBNRCSC1CoeffSet(const int16_t* c);
    virtual void MsProcMsMBNRCSC2CoeffSet(const int16_t* c);
    virtual void MsMBNRInvStdScaleSetup(float);

    uint32_t Section() const { return m_section; }

    // The inverse-noise gain k: scale x scaleGain + 0.5, at most 255, truncated.
    static uint8_t InverseGain(uint16_t scale, float scaleGain);
    // The per-level threshold words A and B for a tuning id and its mode flag.
    static void Thresholds(uint32_t tuningId, bool modeFlag, uint32_t& a, uint32_t& b);

private:
    CIspHWRegConfigFennel* m_image;
    uint32_t m_section;
    IspRegisterWriter m_regs;  // the whole register space
};
