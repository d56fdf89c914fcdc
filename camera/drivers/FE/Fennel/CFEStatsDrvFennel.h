/*
 * Declares a driver that keeps, for one pipe, the register addresses of two banks and the state
 * that goes with the selected one. Callers work through the overrides of the CFEStatsDrv
 * interface, while private helpers turn offsets, bit fields and corner coordinates into accesses
 * to the pipe block. Because RegisterBankSelect swaps the blocks underneath, a caller selects a
 * bank first and configures or reads afterwards. Config, StatsDMATransfer and the result getters
 * take no bank argument and depend on that order.
 */
#pragma once

// One statistics pipe of this generation, written directly in the hardware's registers of the bank
// in use. Its sub-drivers (raw and output DMAs, three black-level stages and the lens shading) are
// its children and follow its bank.

#include <cstdint>
#include <initializer_list>

#include "camera/drivers/FE/CFEStatsDrv.h"

// Forward declarations are enough for the pointer members. Creating and deleting the sub-drivers,
// or returning one as its base class, needs the full type, so those functions are defined in the
// source file that includes the sub-driver headers.
class CDMADrvFennelSrc;
class CDMADrvFennelDst;
class CGOCDrvFennel;
class CLSCDrvFennel;
class CPDPDrvFennel;

// Owns its sub-drivers through raw pointers: the constructor creates them and the destructor
// deletes them. An instance must therefore not be copied, since two objects would then delete the
// same sub-drivers.
class CFEStatsDrvFennel : public CFEStatsDrv {
public:
    // The two windows are 0x10'0000 apart and laid out alike, so one offset names the same
    // register in either. Pipe 1 of window 1 is at 0x2'2B90'0000 + 0x3'0000.
    static constexpr uint64_t kWindow0 = 0x2'2B80'0000;
    static constexpr uint64_t kWindow1 = 0x2'2B90'0000;
    // The pipe block's offset in a window, pipe 0 and 1.
    static constexpr uint64_t PipeOffset(uint32_t pipe) { return pipe ? 0x30000 : 0x20000; }

    // `bankOrder` 1 swaps the two windows for the pipe and every sub-driver.
    CFEStatsDrvFennel(const char* name, CObject* parent, uint32_t pipe, uint32_t bankOrder);
    ~CFEStatsDrvFennel() override;

    // Puts both banks back to their defaults, then selects the bank that was in use before the
    // call. The frame size kept in m_width and m_height is not cleared.
    int Reset() override;
    int Standby(bool) override { return 0; }
    // A bank above 1 is a programming error.
    void RegisterBankSelect(eRegisterBankSelection bank) override;
    // After a power resume: the defaults into all four pipe blocks.
    static void Resume();

    // The index given at construction, 0 or 1. It does not change with the bank.
    uint32_t Pipe() const { return m_pipe; }
    // This and FrameHeight return what Config was last given, or 0 before the first call. They are
    // kept in memory, shared by both banks, and not cut to the register's field width.
    // StatBESrcFrameSizeSet does not change them.
    uint16_t FrameWidth() const { return m_width; }
    uint16_t FrameHeight() const { return m_height; }

    // The default register list: {offset, value} pairs of the pipe block, in order.
    static const uint32_t* DefaultRegisters(size_t* bytes);

    void DMAInfo() const override;
    void HostMetaDataDMAConfigInfoSet(unsigned long, sCIspMetaDataShared*) override;
    // The sub-driver getters hand out pointers that this object keeps owning. Callers must not
    // delete them or use them after the driver is gone. The pointers stay the same across bank
    // changes; what moves is the bank the sub-driver works on, so a caller holding one is affected
    // by a later RegisterBankSelect.
    CDMADrv* RawDMAGet() const override;
    CGOCDrv* BLCGet() const override;
    CGOCDrv* IBLCGet() const override;
    CGOCDrv* AFIBLCGet() const override;
    CLSCDrv* LSCGet() const override;
    CDMADrv* OutDMAGet() const override;
    // The argument is ignored and the pulse is chosen by m_pipe alone. It is not tied to a bank,
    // and the defaults are not reloaded afterwards, so a caller that needs them calls Reset.
    void ProcBlockReset(unsigned long) override;
    void Config(uint16_t width, uint16_t height, eFEFirstPixelType first) override;
    void StatBESrcFrameSizeSet(uint16_t width, uint16_t height) override;
    // Sizes are in bytes and are converted to words inside. Rows and columns are divided by 4 as
    // well, so a value that is not a multiple of 4 loses its remainder: 50 is stored as 12.
    void StatsDMATransfer(void* first, void* second, unsigned long firstBytes,
                          unsigned long secondBytes, unsigned long rows,
                          unsigned long columns) override;
    // Writes into the caller's structure, which must not be null. The values come from the
    // registers of the bank selected at the time of the call.
    void StatsHdrGet(_FE_3A_Stats_Fennel* stats) override;
    void StatsAFHdrUpdate(_FE_3A_Stats_Fennel* stats) override;
    // Windows count from 0, and an index equal to the window count already trips the assertion.
    // The two focus getters below check against their own count.
    void AWBAEStatsGet(_AEAWB_Stat_Elem* out, uint16_t window) override;
    void AFStatsGet(_AF_Stat_Elem_Fennel* out, uint16_t window) override;
    void AFStatsGet_8Bit(_AF_Stat_Elem_8Bit_Fennel* out, uint16_t window) override;
    // The spelling of this and similar names comes from the base class. Because of `override`,
    // respelling one here alone would not compile, so the declaration in the base class and the
    // other overrides have to change with it.
    void AWBAECongfig(uint32_t w, bool on) override;
    void AWBAEWindowCongfig(uint32_t w, uint16_t x0, uint16_t y0, uint16_t x1,
                            uint16_t y1) override;
    void AWBAEPixelFilterSel(uint32_t w, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
    bool IsAWBAEWindowEnable(uint32_t w) override;
    void AWBAEWindowGet(uint32_t w, sBTRect* rect) override;
    void AFCongfig(uint32_t a, bool on) override;
    void AFWindowCongfig(uint32_t a, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    bool IsAFWindowEnable(uint32_t a) override;
    void AFWindowGet(uint32_t a, sBTRect* rect) override;
    void AFSumEnableSet(bool on) override;
    void AFSum2EnableSet(bool on) override;
    void AFCountValidPixEnableSet(bool on) override;
    void AFCountCamYValidPixEnableSet(bool on) override;
    void AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) override;
    void AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(uint32_t a, bool p, bool q, bool r, bool s) override;
    void AFBayerYSumModeSet(uint32_t a, bool p, bool q) override;
    void AFCamYSumModeSet(uint32_t a, bool p, bool q) override;
    // BankDefaults turns this on for a bank it resets, so a caller that wants the histogram off
    // has to say so again after Reset.
    void HistogramEnable(bool on) override;
    void HistogramConfig(eFEStatsColor color) override;
    eFEStatsColor HistogramConfigGet() override;
    void HistogramScaleOffsetSet(uint32_t i, int32_t a, int32_t b) override;
    void HistogramScaleOffsetGet(uint32_t i, int32_t* a, int32_t* b) override;
    void HistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void Histogram0BEnable(bool on) override;
    void Histogram0BConfig(eFEStatsColor color) override;
    eFEStatsColor Histogram0BConfigGet() override;
    void Histogram0BScaleOffsetSet(uint32_t i, int32_t a, int32_t b) override;
    void Histogram0BScaleOffsetGet(uint32_t i, int32_t* a, int32_t* b) override;
    void Histogram0BRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void ComponentHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count,
                                bool write) override;
    // Also turned on by BankDefaults for the bank being reset.
    void ColorHistogramEnable(bool on) override;
    void ColorHistogramConfig(eFEStatsColor color) override;
    // The bound in a one-dimensional array parameter is not checked: the compiler treats it as a
    // pointer, so the caller has to supply three readable elements. The same goes for the other
    // fixed-size coefficient and table parameters in this class.
    void ColorHistogramDBOffsetSet(const int32_t values[3]) override;
    void ColorHistogramDBGainSet(const int32_t values[3]) override;
    void ColorHistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void ColorHistograLumaThresholdSet(uint32_t i, uint32_t value) override;
    void ColorHistograZoomPanControl(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
    void SetColorHistConfig(const sFEStatColorHistConfig* config) override;
    void GetColorHistConfig(sFEStatColorHistConfig* config) override;
    void ColorHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write) override;
    // Switched off by BankDefaults, unlike the two histograms, so row sums have to be enabled
    // after construction or Reset.
    void LumaRowSumEnable(bool on) override;
    void LumaColSumEnable(bool on) override;
    void LumaRowSumRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void LocalHistogramEnable(bool on) override;
    void LocalHistogramConfig(eFEStatsLocalHistInputSel input) override;
    void LocalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void LocalHistogramBlockSizeSet(uint16_t width, uint16_t height) override;
    void LocalHistogramDMATransfer(void* buffer, unsigned long bytes) override;
    void TileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void TileIntervalSet(uint16_t v, uint16_t h) override;
    void TilePixelFilterSel(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
    void TileMiscStatDMAOutputEnable(bool on) override;
    void AFTileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void AFTileIntervalSet(uint16_t v, uint16_t h) override;
    void AFTileOutSelectSet(eAFTileOutSelMode mode) override;
    void AFTileIntegralModeSet(eAFTileOutSelMode mode, bool on) override;
    void AFTileDMATransfer(void* buffer, unsigned long bytes) override;
    void AFTileDMAOutputEnable(bool on) override;
    void AFTileConfigHorizSumModeSet(bool a, bool b, bool c, bool d) override;
    void AFTileConfigBayerYSumModeSet(bool a, bool b, bool c, bool d, bool e, bool f) override;
    void AFTileConfigCamYSumModeSet(bool a, bool b) override;
    void AFTileCountValidPixEnableSet(bool on) override;
    void AFTileCountCamYValidPixEnableSet(bool on) override;
    void ThumbnailEnable(uint32_t i, bool on) override;
    void ThumbnailConfig(uint32_t i, eFEStatsThumbnailGenSel gen,
                         eFEStatsThumbnailInputSel input) override;
    void ThumbnailRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void ThumbnailDownsampleFactorSet(uint16_t h, uint16_t v) override;
    void ThumbnailDMATransfer(void* buffer, unsigned long bytes) override;
    void CCMCoefficientsSet(const int16_t coefficients[9]) override;
    void CCMCoefficientsGet(int16_t coefficients[9]) override;
    void CCMOffsetSet(const int32_t pre[3], const int32_t post[3]) override;
    void CCMOffsetGet(int32_t pre[3], int32_t post[3]) override;
    void CSCSet(const sFEStatCSCConfig* config) override;
    void CSCGet(sFEStatCSCConfig* config) override;
    void csc2CoefficientsSet(const int16_t coefficients[9]) override;
    void csc2CoefficientsGet(int16_t coefficients[9]) override;
    void CSC2OffsetSet(const int32_t pre[3], const int32_t post[3]) override;
    void CSC2OffsetGet(int32_t pre[3], int32_t post[3]) override;
    void CSC2Set(const sFEStatCSC2Config* config) override;
    void CSC2Get(sFEStatCSC2Config* config) override;
    void SetCSCGamma(const uint16_t* table, uint16_t count) override;
    void BLCClipMaxSet(const uint16_t clips[4]) override;
    // Here the inner bound of 3 is part of the type and is checked, while the outer 6 is not. An
    // array with fewer than six rows would compile and be read or written past its end.
    void AWBAEStatsDBOffsetSet(const int32_t values[6][3]) override;
    void AWBAEStatsDBGainSet(const int32_t values[6][3]) override;
    void AWBAEStatsDBOffsetGet(int32_t values[6][3]) override;
    void AWBAEStatsDBGainGet(int32_t values[6][3]) override;
    void LocalStatOffsetSet(const int32_t pre[3], const int32_t post[3]) override;
    // Takes 32-bit coefficients, whereas CCMCoefficientsSet takes 16-bit ones, so the same array
    // cannot be passed to both.
    void LocalStatCCMSet(const int32_t coefficients[9]) override;
    void LTMCoeffAvgYSet(uint16_t a, uint16_t b, uint16_t c) override;
    void SlinEnable(bool on) override;
    void SLinMemAccess(eFEStatsChannel channel, uint32_t* buffer, uint32_t start, uint32_t count,
                       bool write) override;
    void DPREnable(bool on) override;
    uint32_t DefectivePixelsGet(eFEStatsChannel channel) override;
    void DecimationConfig(bool a, bool b) override;
    void DecimationGet(bool* a, bool* b) override;
    void SDECRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void DecimationClipPreserveSet(bool on) override;
    void PixelFilterConfig(uint32_t i, eFEStatsColor color, eFEStatsPFCondSel condition,
                           bool flag) override;
    void PixelFilterWinConfig(uint32_t i, uint16_t a, uint16_t b, uint16_t c, uint16_t d, int32_t e,
                              int32_t f, int64_t g) override;
    void PixelFilterLumaMinMaxConfig(uint32_t i, uint16_t min, uint16_t max) override;
    void AFbayerYCSCCoeffSet(const int16_t coefficients[3]) override;
    void AFbayerYCSCCoeffGet(int16_t coefficients[3]) override;
    void AFHorzFiltCoefSet(const int16_t coefficients[4][4]) override;
    void AFHorzFiltCoefGet(int16_t coefficients[4][4]) override;
    void AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) override;
    void AFBayerYBPFiltEnableSet(bool a, bool b) override;
    void AFBayerYFiltEnableSet(bool a, bool b) override;
    void AFCamYFiltEnableSet(bool a, bool b) override;
    void AFBayerYHIIRFiltEnableSet(bool on) override;
    void AFBayerYVIIRFiltEnableSet(bool on) override;
    void AFFiltIIRBoundarySet(bool on) override;
    void AFLutEnable(bool on) override;
    void AFLutMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write) override;
    void AFThdModeSet(bool a, uint32_t unused, bool b, bool c, bool d, bool e) override;
    void AFInSelSet(bool on) override;
    void AFVNFConfig(bool a, uint32_t b) override;
    // Flags and numbers alternate here, and bool and uint32_t convert into each other silently.
    // Arguments in the wrong order still compile, with a nonzero number turning into true, so
    // check the order at the call.
    void AFYBPConfigSet(bool a, uint32_t b, bool c, uint32_t d) override;
    void AFYBPConfigSet2(bool a, uint32_t b, bool c, uint32_t d) override;
    void AFCamYBPConfigSet(bool a, uint32_t b, bool c, uint32_t d) override;
    void SetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace space, uint32_t type,
                            const int16_t coefficients[8]) override;
    void GetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace space, uint32_t type,
                            int16_t coefficients[8]) override;
    void SetAFYBPVertCoeff(eFEAF2DFitlerColorSpace space, uint32_t type,
                           const int16_t coefficients[3]) override;
    void GetAFYBPVertCoeff(eFEAF2DFitlerColorSpace space, uint32_t type,
                           int16_t coefficients[3]) override;
    void AFHIIRCoeffSet(eFEAF2DFitlerColorSpace space, uint32_t type,
                        const int16_t coefficients[6]) override;
    void AFHIIRCoeffGet(eFEAF2DFitlerColorSpace space, uint32_t type,
                        int16_t coefficients[6]) override;
    void AFVIIRCoeffSet(eFEAF2DFitlerColorSpace space, uint32_t type,
                        const int16_t coefficients[6]) override;
    void AFVIIRCoeffGet(eFEAF2DFitlerColorSpace space, uint32_t type,
                        int16_t coefficients[6]) override;
    void AFbayerYBPThdSet(uint32_t i, uint32_t value) override;
    void AFcamYThdF0Set(uint32_t value) override;
    void AFcamYThdF1Set(uint32_t value) override;
    void AFhiirBayerYThdSet(uint32_t value) override;
    void AFviirBayerYThdSet(uint32_t value) override;
    void AFCamYOutputFunctionSet(bool a, bool b, bool c, bool d) override;
    // Six flags in a row can be told apart by position alone; the compiler cannot notice two that
    // were swapped.
    void AFBayerYOutputFunctionSet(bool a, bool b, bool c, bool d, bool e, bool f) override;
    void AFBayerY_FIRBP_VIIR_OutputFunctionSet(bool a, bool b, bool c, bool d, bool e,
                                               bool f) override;
    void AFBayerYFiltClipThresSet(uint32_t value) override;
    void AFCamYFiltClipThresSet(uint32_t value) override;
    void AFHorzClipThresSet(uint32_t a, uint32_t b, uint32_t c) override;
    void AFHorzFiltThdSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
    void StatsBeVNFConfig(bool a, bool b, bool c, bool d, bool e) override;
    void StatsBeVNFSetMemMaxStdY(uint32_t value) override;
    void StatsBeVNFSetLUTStdY(const uint16_t table[33]) override;
    void StatsBeVNFSetLUTDotDetect(const uint16_t table[33]) override;
    void StatsBeVNFSetCoeff(const uint8_t a[25], const uint8_t b[25]) override;
    void StatsBeVNFSetPhiParam(uint32_t a, uint32_t b) override;
    void StatsBeVNFSetMinDenom(uint32_t value) override;
    void StatsBeVNFSetClipMin(uint32_t value) override;
    void StatsBeVNFSetClipMax(uint32_t value) override;
    // The rectangle is filled as origin and size, while the region setters take two corners. To
    // pass a result back to a setter, add the width and height to the origin.
    void RegionGet(eCFEStatComponent component, sBTRect* rect) override;
    // Prints at most once between two loads of the defaults. It reads the hardware afresh, from
    // window 0, so it is not a dump of the selected bank.
    void RegDump() override;
    CPDPDrv* PDPGet() const override;

private:
    // Holds register offsets, not values, so that one helper can serve either histogram when
    // passed its row. RegionGet does not consult it and spells out 0x4758 and 0x47B4 itself, so a
    // changed region offset has to be changed there too.
    struct sHistogramRegisters {
        uint32_t control;
        uint32_t copy;  // in the second DMA block
        uint32_t scale;
        uint32_t offset;
        uint32_t region;
    };
    static const sHistogramRegisters kHistograms[2];
    void HistogramControl(const sHistogramRegisters& h, unsigned shift, unsigned width,
                          uint32_t value);
    void HistogramScaleOffset(const sHistogramRegisters& h, uint32_t i, int32_t* a, int32_t* b,
                              bool write);
    // `count` signed 16-bit fields in consecutive words from `first`.
    void Halves(uint32_t first, const int16_t* values, uint32_t count);
    void HalvesGet(uint32_t first, int16_t* values, uint32_t count) const;
    // Three pre- and three post-offsets of 16 bits; read back zero-extended.
    void OffsetsPut(uint32_t pre, uint32_t post, const int32_t* first, const int32_t* second);
    // With the zero extension an offset of -1 comes back as 65535. A caller that needs the sign
    // has to restore it, for instance through int16_t.
    void OffsetsGet(uint32_t pre, uint32_t post, int32_t* first, int32_t* second) const;
    // Visits the banks in the order given and leaves the last one selected, so the caller decides
    // where the driver ends up by how it orders the list.
    void BankDefaults(std::initializer_list<eRegisterBankSelection> banks);
    void Region(uint32_t start, uint32_t end, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                bool by4);
    void RegionRead(uint32_t start, uint32_t end, sBTRect* rect) const;
    // `index` and `data` are register offsets and `start` is the first table entry. The buffer is
    // read when `write` is true and filled otherwise, so it needs room for `count` words in both
    // cases.
    void Port(uint32_t index, uint32_t data, uint32_t indexBits, uint32_t dataBits,
              uint32_t* buffer, uint32_t start, uint32_t count, bool write);
    // The two overloads differ in the number of arguments: four replace a field and leave the
    // register's other bits, three read it. Leaving out the value by mistake turns a write into a
    // read and still compiles.
    void Bits(uint32_t offset, uint32_t shift, uint32_t width, uint32_t value);
    uint32_t Bits(uint32_t offset, uint32_t shift, uint32_t width) const;
    // Replaces the entire register, unlike the four-argument Bits. It is const because the object
    // does not change, though the hardware does.
    void Whole(uint32_t offset, uint32_t value) const;
    uint32_t Word(uint32_t offset) const;
    // Reads words of the pipe block in use.
    auto Reader() const {
        // Captures `this`, so the returned reader must not outlive the driver. It looks up the
        // block on each call, which means a bank change between two reads would mix results of
        // both banks.
        return [this](uint32_t offset) { return Word(offset); };
    }

    uint32_t m_pipe;
    // Absolute addresses with the swap by bankOrder already applied. The index is the driver's
    // bank, which is not necessarily the number of the hardware window. The constructor fills
    // these arrays and the bank changes only read them.
    uint64_t m_pipeBank[2];   // the pipe block of the driver's bank 0 and 1
    uint64_t m_firstDma[2];   // the first statistics-DMA block of each bank
    uint64_t m_secondDma[2];  // the second
    // Index of the selected bank, stored as a plain integer; Reset casts it back to the
    // enumeration to select it again.
    uint32_t m_bank = 0;
    // This, m_second and the inherited m_registers have to point at the same bank as m_bank.
    // Change them through RegisterBankSelect, which also takes the sub-drivers along.
    RegisterBlock m_first;
    RegisterBlock m_second;
    CDMADrvFennelSrc* m_rawDma;
    CDMADrvFennelDst* m_outDma;
    CGOCDrvFennel* m_blc;
    CGOCDrvFennel* m_iblc;
    CGOCDrvFennel* m_afiblc;
    CLSCDrvFennel* m_lsc;
    CPDPDrvFennel* m_pdp;  // stays on the bank it was made on
    uint16_t m_width = 0;
    uint16_t m_height = 0;
    // Starts true so that the first RegDump prints. RegDump clears it and BankDefaults sets it.
    bool m_dumpPending = true;
};
