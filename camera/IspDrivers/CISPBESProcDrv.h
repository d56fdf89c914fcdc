#pragma once

// The back-end scaler and warp block: two output scalers with polyphase filters and crops, the
// auxiliary pyramid, the block's DMAs and the pipe selection of each scaler's input. Scaler 0
// feeds the warper; scaler 1 is the second output.

#include <cstdint>

#include "camera/IspDrivers/CISPDriver.h"
#include "camera/IspEngine/driver/CISPLogicalDMA.h"
#include "camera/abi/pixel_formats.h"

// The output layout of a scaler: 4, 5 and 6 are two-plane; 0 and 2 are one-plane layouts that
// the warper cannot take.
enum eBESProcOutputFormat : uint32_t {};
// The block's logical DMAs by index, 0 to 15. Those the Fennel block has: inputs 0-2, 11 and 12,
// and the two scalers' luma and chroma outputs.
enum eBESProcDMA : uint32_t {
    kBESProcDMAScaler0Luma = 5,
    kBESProcDMAScaler0Chroma = 6,
    kBESProcDMAScaler1Luma = 7,
    kBESProcDMAScaler1Chroma = 8,
};
// Vertical filter taps, 1 to 8.
enum eBESProcScl_Config_VertNumTap : uint32_t {};

class CISPBESProcDrv : public CISPDriver {
public:
    static constexpr uint32_t kLogicalDmaCount = 16;
    using Hook = void (*)();

    CISPBESProcDrv(const char* name, CObject* parent) : CISPDriver(name, parent) {
        suspendFunc = nullptr;
        resumeFunc = nullptr;
    }

    // The logical DMA of `index` (0 to 15), null where the block has none.
    CISPLogicalDMA* LogicalDMAGet(eBESProcDMA index) const { return m_dmas[index]; }
    void DMAInfo() const {
        for (CISPLogicalDMA* dma : m_dmas) {
            if (dma) {
                dma->Info();
            }
        }
    }

    virtual int Standby(bool standby) = 0;
    virtual void SetInputDMASize(uint16_t width, uint16_t height, eDMAPixelFormat format,
                                 eBESProcDMA dma) = 0;
    virtual void SetInputDMAAddress(uint64_t address, uint16_t stride, eBESProcDMA dma) = 0;
    virtual void EnableDMAInput(bool enable, eBESProcDMA dma) = 0;
    virtual void SetScalerCropStart(uint32_t x, uint32_t y, uint32_t scaler) = 0;
    virtual void SetSrcSize(uint32_t, uint32_t, uint32_t) {}
    virtual void SetDDAStep(uint32_t horizontal, uint32_t vertical, uint32_t scaler) = 0;
    virtual void SetOutputPictureSizeFormat(uint16_t inWidth, uint16_t inHeight, uint16_t outWidth,
                                            uint16_t outHeight, uint16_t extraLines,
                                            eBESProcOutputFormat format, bool f, bool g,
                                            uint32_t scaler, bool loadCoeffs,
                                            eDMAPixelFormat pixelFormat, bool fourTapVertical,
                                            uint8_t unused) = 0;
    virtual void SetAuxPyrProcSrcSize(uint32_t, uint32_t, uint32_t, uint32_t) {}
    virtual void AuxPyrProcInputConfig(bool, bool, uint32_t) {}
    virtual void AuxPyrProcAINormLutAccess(uint32_t*, bool) {}
    virtual void AuxPyrProcSBMEnable(bool) {}
    virtual void AuxPyrProcHDRMaskEnable(bool) {}
    virtual void AuxPyrProcUnused() {}
    virtual void SetAuxPyrProcConfig(bool, bool, uint32_t, uint32_t) {}
    virtual void SetDMATransferAddress(uint64_t luma, uint64_t chroma, uint16_t lumaStride,
                                       uint16_t chromaStride, uint32_t scaler) = 0;
    virtual void EnableDMAOutput(bool luma, bool chroma, uint32_t scaler) = 0;
    virtual void EnableGDC(bool enable, uint32_t scaler) = 0;
    virtual void SetGDCOpticalCenter() = 0;
    virtual void GDCLUTAccess() = 0;
    virtual void WarpLUTAccess() = 0;
    virtual void EnableScaler(bool enable, uint32_t scaler) = 0;
    virtual void EnableScalerOutput() = 0;
    virtual void EnableScalerInterleave() = 0;
    virtual void SetScalerVertNumTap(eBESProcScl_Config_VertNumTap taps, uint32_t scaler) = 0;
    // 72 coefficients each.
    virtual void ScalerCoeffYHorzAccess(int16_t* coefficients, uint32_t scaler, bool write) = 0;
    virtual void ScalerCoeffYVertAccess(int16_t* coefficients, uint32_t scaler, bool write) = 0;
    virtual void ScalerCoeffCHHorzAccess(int16_t* coefficients, uint32_t scaler, bool write) = 0;
    virtual void ScalerCoeffCHVertAccess(int16_t* coefficients, uint32_t scaler, bool write) = 0;
    virtual void ChromaOffsetGet() = 0;
    virtual void SetupWarpConfig(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5,
                                 uint32_t p6, uint32_t p7, uint32_t p8, uint32_t p9, uint32_t p10,
                                 uint32_t p11, uint32_t p12) = 0;
    virtual void SetWarpConfig(uint32_t) {}
    virtual uint32_t GetWarpConfig() { return 0; }
    virtual void SetWarpWeightMode(uint32_t) {}
    virtual uint32_t radScaleCedarToDogwood(uint32_t value) = 0;
    virtual void SetBesProcTileConfig(uint32_t, bool, bool, bool) {}
    // How many input lines one output line of the distortion correction spans; 0 here.
    virtual uint32_t CalcMaxInputTileLines() { return 0; }
    // The vision effect the host asked for; kept for the block's set-up.
    virtual void VisionEffectSet(uint32_t effect) { m_visionEffect = effect; }
    uint32_t VisionEffect() const { return m_visionEffect; }

    // Called by the system's suspend hook when the system suspends and resumes, each when set.
    static inline constinit Hook suspendFunc = nullptr;
    static inline constinit Hook resumeFunc = nullptr;

protected:
    CISPLogicalDMA* m_dmas[kLogicalDmaCount] = {};
    uint32_t m_visionEffect = 0;
};
