#pragma once

// This generation's vision statistics block and its resizers, written in the bank in use.

#include <cstdint>

#include "camera/drivers/FE/CVisionStatsDrv.h"

class CDMADrvFennelSrc;
class CDMADrvFennelDst;
class CPDPDrvFennel;
struct sPDPParameterBlock;

class CVisionResDrvFennel : public CDeviceDriver {
public:
    using CDeviceDriver::CDeviceDriver;

    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }

    void Enable(bool enable);
    void SetResMode(uint32_t a, uint32_t b);
    void SetSrcSize(unsigned width, uint16_t height);
    // Offsets in pixels, the input extent and the output size; ratios in 16.16.
    void SetupRes(float offsetX, float offsetY, float inWidth, float inHeight, unsigned outWidth,
                  unsigned outHeight);
    void SetupRes(unsigned offsetX8, unsigned offsetY8, unsigned ratioX, unsigned ratioY,
                  unsigned inverseX, unsigned inverseY, unsigned outWidth, unsigned outHeight);
};

class CVisionStatsDrvFennel : public CVisionStatsDrv {
public:
    CVisionStatsDrvFennel(const char* name, CObject* parent, RegisterBlock bank0,
                          RegisterBlock bank1);
    ~CVisionStatsDrvFennel() override;

    int Reset() override;
    void RegisterBankSelect(eRegisterBankSelection bank) override;

    CDMADrv* DMAGet(uint32_t index) const override;
    CDMADrv* InputDMAGet() const override;
    CDMADrv* OutputDMAGet() const override;
    void PreProcessingConfig(uint32_t pixelType, uint32_t downSize) override;
    void PreProcessingOffsetSet(uint32_t a, uint32_t b) override;
    void PreProcessingLumaCoeffSet(uint8_t r, uint8_t g, uint8_t b) override;
    void GlobalLutConfig(bool enable) override;
    void GlobalLutMemAccess(uint32_t* values, uint32_t index, uint32_t count, bool write) override;
    void YGOCEnable(bool enable) override;
    void YGOCConfig(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                    uint32_t f) override;
    void RVCEnable(bool enable) override;
    void RVCRadScaleSet(uint32_t scale) override;
    void RVCConfig(uint32_t a, uint32_t b, uint32_t x, uint32_t y) override;
    void RVCRadGainMemAccess(uint32_t* values, uint32_t index, uint32_t count, bool write) override;
    void VNFConfig(uint32_t mode, bool b1, bool b2, bool b3) override;
    void VNFParamSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                     uint32_t f) override;
    void VNFStdYLutAccess(uint32_t* values, uint32_t n, uint32_t count, bool write) override;
    void VNFDotDetectLutAccess(uint32_t* values, uint32_t n, uint32_t count, bool write) override;
    void VNFYCoeffAccess(uint32_t* words, uint32_t n, uint32_t count, bool write) override;

    using CVisionStatsDrv::InputConfig;
    // The input DMA's size and format, the block's input size and option, and the block's input
    // selection in the pipe-select word of `block` (0x4F4, or 0x4F8 for block 1).
    void InputConfig(const sVisionDrvIOConfig* config, eVisionDrvConfigInSelFennel select,
                     uint8_t block);
    void PreProcessingSubsampleFactorSet(uint32_t h, uint32_t v, bool on);
    void PDPEnable(bool enable);
    void PDPSetParams(const sPDPParameterBlock& block, int x, int y);
    void PDPSetBlackLevel(int16_t level);
    void VNFEnable(bool enable);
    void MMSEnable(bool enable);
    void DPREnable(bool enable);

    // The DMA pixel format of an input format; -1 for one without.
    static int32_t DMAFormatOf(int32_t inputFormat);

    CDMADrvFennelDst* Resizer0OutputDMA() const { return m_res0Out; }
    CDMADrvFennelDst* KeyResizerOutputDMA() const { return m_keyOut; }
    CVisionResDrvFennel* Resizer0() const { return m_res0; }
    CVisionResDrvFennel* KeyResizer() const { return m_keyRes; }
    CPDPDrvFennel* PDP() const { return m_pdp; }

private:
    void Bits(uint32_t offset, unsigned shift, unsigned width, uint32_t value);
    // `count` values through the data port `data` after the index, or in consecutive registers
    // from `data` when `index` is 0.
    void Port(uint32_t index, uint32_t indexBits, uint32_t start, uint32_t data, uint32_t* values,
              uint32_t count, bool write, uint32_t mask);

    CDMADrvFennelSrc* m_input = nullptr;
    CDMADrvFennelDst* m_output = nullptr;
    CDMADrvFennelDst* m_res0Out = nullptr;
    CDMADrvFennelDst* m_keyOut = nullptr;
    CVisionResDrvFennel* m_res0 = nullptr;
    CVisionResDrvFennel* m_keyRes = nullptr;
    CPDPDrvFennel* m_pdp = nullptr;
};
