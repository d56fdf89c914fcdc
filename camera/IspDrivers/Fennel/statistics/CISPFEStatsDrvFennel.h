#pragma once

// This generation's engine front-end statistics block, at base 0x20000 or 0x30000 of a register
// image. Its registers and result memories have the layout of the real-time statistics pipe
// (camera/drivers/FE/FEStatsLayout.h), which both drivers read through.

#include <cstdint>

#include "camera/IspDrivers/CISPFEStatsDrv.h"
#include "camera/IspDrivers/IspRegisterWriter.h"

class CISPGOCDrvFennel;
class CISPLSCDrvFennel;
class CISPPDPDrvFennel;

class CISPFEStatsDrvFennel : public CISPFEStatsDrv {
public:
    static constexpr uint32_t kFirstBase = 0x20000;
    static constexpr uint32_t kSecondBase = 0x30000;

    CISPFEStatsDrvFennel(const char* name, CObject* parent, CIspHWRegConfigFennel* image,
                         uint32_t base);
    ~CISPFEStatsDrvFennel() override;

    int Reset() override;
    int Standby(bool) override { return 0; }
    void Config(uint16_t width, uint16_t height, eFEFirstPixelType first, uint16_t frameWidth,
                uint16_t frameHeight) override;
    void StatBESrcFrameSizeSet(uint16_t width, uint16_t height) override;
    void AWBAEStatsGet(_AEAWB_Stat_Elem* out, uint16_t window) override;
    void StatsHdrGet(_FE_3A_Stats_Fennel* stats) override;
    void StatsAFHdrUpdate(_FE_3A_Stats_Fennel* stats) override;
    void AWBAECongfig(uint32_t window, bool enable) override;
    bool IsAWBAEWindowEnable(uint32_t window) override;
    void AWBAEWindowCongfig(uint32_t window, uint16_t x0, uint16_t y0, uint16_t x1,
                            uint16_t y1) override;
    void AWBAEWindowGet(uint32_t window, sBTRect* rect) override;
    void AWBAEPixelFilterSel(uint32_t window, uint8_t a, uint8_t b, uint8_t c, uint8_t d) override;
    void AWBAEStatsDBOffsetSet(const int (*rows)[3]) override;
    void AWBAEStatsDBOffsetGet(int (*rows)[3]) override;
    void AWBAEStatsDBGainSet(const int (*rows)[3]) override;
    void AWBAEStatsDBGainGet(int (*rows)[3]) override;
    void PixelFilterConfig(uint32_t filter, eFEStatsColor color, eFEStatsPFCondSel select,
                           bool flag) override;
    void PixelFilterWinConfig(uint32_t filter, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                              int e, int f, int g, int h) override;
    void PixelFilterLumaMinMaxConfig(uint32_t filter, uint16_t min, uint16_t max) override;
    void TileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void TileIntervalSet(uint16_t vertical, uint16_t horizontal) override;
    void TilePixelFilterSel(uint8_t a, uint8_t b, uint8_t c, uint8_t d) override;
    void LumaRowSumEnable(bool enable) override;
    void LumaColSumEnable(bool enable) override;
    void LumaRowSumRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void DecimationConfig(uint8_t a, uint8_t b) override;
    void DecimationGet(uint8_t* a, uint8_t* b) override;
    void DecimationClipPreserveSet(bool on) override;
    void SDECRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void DPREnable(bool enable) override;
    uint32_t DefectivePixelsGet(eFEStatsChannel channel) override;
    void SlinEnable(bool enable) override;
    void SLinMemAccess(eFEStatsChannel channel, uint32_t* data, uint32_t a, uint32_t count,
                       bool write) override;
    void AFVNFConfig(bool a, bool b) override;
    void StatsBeVNFConfig(bool a, bool b, bool c, bool d, bool e) override;
    void StatsBeVNFSetMemMaxStdY(uint8_t value) override;
    void StatsBeVNFSetLUTStdY(const uint16_t* lut) override;
    void StatsBeVNFSetLUTDotDetect(const uint16_t* lut) override;
    void StatsBeVNFSetCoeff(const uint8_t* weights, const uint8_t* signs) override;
    void StatsBeVNFSetPhiParam(uint16_t a, uint16_t b) override;
    void StatsBeVNFSetMinDenom(uint16_t value) override;
    void StatsBeVNFSetClipMin(uint16_t value) override;
    void StatsBeVNFSetClipMax(uint16_t value) override;
    void LTMCoeffAvgYSet(int16_t a, int16_t b, int16_t c) override;
    void RegionGet(eCFEStatComponent component, sBTRect* rect) override;
    void HistogramEnable(bool enable) override;
    void ColorHistogramEnable(bool enable) override;

    void CCMCoefficientsSet(const int16_t* c) override;
    void CCMCoefficientsGet(int16_t* c) override;
    void CCMOffsetSet(const int* pre, const int* post) override;
    void CCMOffsetGet(int* pre, int* post) override;
    void GammaOffsetSet(const int* pre, const int* post) override;
    void GammaOffsetGet(int* pre, int* post) override;
    void CSCCoefficientsSet(const int16_t* c);
    void CSCOffsetSet(const int* pre, const int* post) override;
    void CSCOffsetGet(int* pre, int* post) override;
    void csc2CoefficientsSet(const int16_t* c) override;
    void csc2CoefficientsGet(int16_t* c) override;
    void CSC2OffsetSet(const int* pre, const int* post) override;
    void CSC2OffsetGet(int* pre, int* post) override;
    void CSCSet(const sFEStatCSCConfig* c) override;
    void CSCGet(sFEStatCSCConfig* c) override;
    void CSC2Set(const sFEStatCSC2Config* c) override;
    void CSC2Get(sFEStatCSC2Config* c) override;
    void SetCSCGamma(uint16_t* table, uint16_t count) override;
    void LocalStatCCMSet(const int* c) override;
    void LocalStatOffsetSet(const int* pre, const int* post) override;

    void HistogramConfig(eFEStatsColor color) override;
    void HistogramConfigGet(eFEStatsColor* color) override;
    void HistogramScaleOffsetSet(uint32_t channel, uint32_t scale, uint16_t offset) override;
    void HistogramScaleOffsetGet(uint32_t channel, uint32_t* scale, uint16_t* offset) override;
    void HistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void Histogram0BConfig(eFEStatsColor color) override;
    void Histogram0BConfigGet(eFEStatsColor* color) override;
    void Histogram0BScaleOffsetSet(uint32_t channel, uint32_t scale, uint16_t offset) override;
    void Histogram0BScaleOffsetGet(uint32_t channel, uint32_t* scale, uint16_t* offset) override;
    void Histogram0BRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void ComponentHistMemAccess(uint32_t* data, uint32_t a, uint32_t count, bool write) override;
    void ColorHistogramConfig(eFEStatsColor color) override;
    void ColorHistogramDBOffsetSet(const int* v) override;
    void ColorHistogramDBGainSet(const int* v) override;
    void ColorHistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void ColorHistograLumaThresholdSet(int k, uint16_t value) override;
    void ColorHistograZoomPanControl(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override;
    void SetColorHistConfig(const sFEStatColorHistConfig* c) override;
    void GetColorHistConfig(sFEStatColorHistConfig* c) override;
    void ColorHistMemAccess(uint32_t* data, uint32_t a, uint32_t count, bool write) override;
    void ThumbnailRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void ThumbnailEnable(uint16_t n, bool enable) override;
    void ThumbnailConfig(uint16_t n, eFEStatsThumbnailGenSel generator,
                         eFEStatsThumbnailInputSel input) override;
    void ThumbnailDownsampleFactorSet(uint16_t fx, uint16_t fy) override;
    void LocalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void LocalHistogramEnable(bool enable) override;
    void LocalHistogramConfig(eFEStatsLocalHistInputSel input) override;
    void LocalHistogramBlockSizeSet(uint16_t width, uint16_t height) override;

    void AFStatsGet(_AF_Stat_Elem_Fennel* out, uint16_t window) override;
    void AFStatsGet_8Bit(_AF_Stat_Elem_8Bit_Fennel* out, uint16_t window) override;
    void AFCongfig(uint32_t window, bool enable) override;
    bool IsAFWindowEnable(uint32_t window) override;
    void AFWindowCongfig(uint32_t window, uint16_t x0, uint16_t y0, uint16_t x1,
                         uint16_t y1) override;
    void AFWindowGet(uint32_t window, sBTRect* rect) override;
    void AFBayerYSumModeSet(uint16_t window, uint8_t a, uint8_t b) override;
    void AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(uint16_t window, uint8_t a, uint8_t b, uint8_t c,
                                             uint8_t d) override;
    void AFCamYSumModeSet(uint16_t window, uint8_t a, uint8_t b) override;
    void AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) override;
    void AFSumEnableSet(bool on) override;
    void AFSum2EnableSet(bool on) override;
    void AFCountValidPixEnableSet(bool on) override;
    void AFCountCamYValidPixEnableSet(bool on) override;
    void AFInSelSet(uint32_t select) override;
    void AFThdModeSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) override;
    void AFLutEnable(bool enable) override;
    void AFLutMemAccess(uint32_t* data, uint32_t a, uint32_t count, bool write) override;
    void AFBayerYFiltEnableSet(bool a, bool b) override;
    void AFCamYFiltEnableSet(bool a, bool b) override;
    void AFBayerYBPFiltEnableSet(bool a, bool b) override;
    void AFBayerYHIIRFiltEnableSet(bool on) override;
    void AFBayerYVIIRFiltEnableSet(bool on) override;
    void AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) override;
    void AFFiltIIRBoundarySet(uint8_t on) override;
    void AFYBPConfigSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) override;
    void AFYBPConfigSet2(uint8_t a, uint8_t b, uint8_t c, uint8_t d) override;
    void AFCamYBPConfigSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) override;
    void SetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace space, uint16_t filter,
                            const int16_t* k) override;
    void GetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace space, uint16_t filter, int16_t* k) override;
    void SetAFYBPVertCoeff(eFEAF2DFitlerColorSpace space, uint16_t filter,
                           const int16_t* k) override;
    void GetAFYBPVertCoeff(eFEAF2DFitlerColorSpace space, uint16_t filter, int16_t* k) override;
    void AFHIIRCoeffSet(eFEAF2DFitlerColorSpace space, uint16_t filter, int16_t* k) override;
    void AFHIIRCoeffGet(eFEAF2DFitlerColorSpace space, uint16_t filter, int16_t* k) override;
    void AFVIIRCoeffSet(eFEAF2DFitlerColorSpace space, uint16_t filter, int16_t* k) override;
    void AFVIIRCoeffGet(eFEAF2DFitlerColorSpace space, uint16_t filter, int16_t* k) override;
    void AFbayerYCSCCoeffSet(int16_t* k) override;
    void AFbayerYCSCCoeffGet(int16_t* k) override;
    void AFHorzFiltCoefSet(int16_t (*k)[4]) override;
    void AFHorzFiltCoefGet(int16_t (*k)[4]) override;
    void AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) override;
    void AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                   uint8_t f) override;
    void AFBayerY_FIRBP_VIIR_OutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                                               uint8_t e, uint8_t f) override;
    void AFHorzFiltThdSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
    void AFbayerYBPThdSet(uint16_t filter, uint32_t value) override;
    void AFcamYThdF0Set(uint32_t value) override;
    void AFcamYThdF1Set(uint32_t value) override;
    void AFhiirBayerYThdSet(uint32_t value) override;
    void AFviirBayerYThdSet(uint32_t value) override;
    void AFHorzClipThresSet(uint16_t a, uint16_t b, uint16_t c) override;
    void AFCamYFiltClipThresSet(uint16_t value) override;
    void AFBayerYFiltClipThresSet(uint16_t value) override;
    void AFTileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void AFTileIntervalSet(uint16_t vertical, uint16_t horizontal) override;
    void AFTileOutSelectSet(eAFTileOutSelMode mode) override;
    void AFTileIntegralModeSet(eAFTileOutSelMode mode, bool enable) override;
    void AFTileConfigHorizSumModeSet(bool a, bool b, bool c, bool d) override;
    void AFTileConfigBayerYSumModeSet(bool a, bool b, bool c, bool d, bool e, bool f) override;
    void AFTileConfigCamYSumModeSet(bool a, bool b) override;
    void AFTileCountValidPixEnableSet(bool on) override;
    void AFTileCountCamYValidPixEnableSet(bool on) override;

    CISPGOCDrv* BLCGet() const override;
    CISPGOCDrv* IBLCGet() const override;
    CISPGOCDrv* AFIBLCGet() const override;
    CISPLSCDrv* LSCGet() const override;
    CISPPDPDrv* PDPGet() const override;

    uint32_t Base() const { return m_base; }
    uint32_t Section() const { return m_section; }
    uint16_t StatsWidth() const { return m_width; }
    uint16_t StatsHeight() const { return m_height; }

private:
    // The block's word at `offset` of the read image.
    uint32_t ReadBack(uint32_t offset) const;
    void Rectangle(uint32_t start, uint32_t end, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1,
                   bool fourAligned);
    void RectangleGet(uint32_t start, uint32_t end, sBTRect* rect) const;
    // A table of this block: the write image on a write, the read image on a read.
    void BlockTable(const uint32_t tables[2], uint32_t* data, uint32_t a, uint32_t count,
                    bool write);
    bool Second() const { return m_base == kSecondBase; }

    CIspHWRegConfigFennel* m_image;
    uint32_t m_base;
    uint32_t m_section;
    IspRegisterWriter m_regs;  // from the block's base
    CISPPDPDrvFennel* m_pdp;
    CISPGOCDrvFennel* m_blc;
    CISPLSCDrvFennel* m_lsc;
    CISPGOCDrvFennel* m_iblc;
    CISPGOCDrvFennel* m_afiblc;
    uint16_t m_width = 0;
    uint16_t m_height = 0;
};
