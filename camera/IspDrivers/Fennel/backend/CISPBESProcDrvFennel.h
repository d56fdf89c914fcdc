#pragma once

// This generation's back-end scaler and warp block on a register image: the two output scalers
// (sizes, crops, DDA steps, polyphase coefficient memories chosen by ratio), the auxiliary
// pyramid's controls, the block's logical DMAs and the pipe selection of each scaler's input.

#include <cstdint>

#include "camera/IspDrivers/CISPBESProcDrv.h"
#include "camera/IspDrivers/Fennel/backend/GdcTypes.h"
#include "camera/IspDrivers/IspRegisterWriter.h"

class CISPLogicalDMAFennel;
class CISPLogicalDMAManagerFennel;

class CISPBESProcDrvFennel : public CISPBESProcDrv {
public:
    static constexpr uint32_t kScalerCount = 2;
    static constexpr uint32_t kCoefficients = 72;
    static constexpr uint8_t kNoSet = 0xFF;

    // Without a manager every logical DMA stays null.
    CISPBESProcDrvFennel(const char* name, CObject* parent, CIspHWRegConfigFennel* image,
                         CISPLogicalDMAManagerFennel* manager);
    ~CISPBESProcDrvFennel() override;

    // The warper: loaded once, held in reset when stopped. The power-control service calls these
    // around the back-end power domain, holding its own lock.
    static void LoadWarpM3();
    static void StopWarpM3();
    // The system's suspend and resume hooks: both microcontrollers stopped, and loaded again.
    static void Suspend();
    static void Resume();
    static bool WarperLoaded() { return staticWarpM3Loaded; }
    static bool SensorLoaded() { return staticSensorM3Loaded; }

    int Reset() override;
    int Standby(bool) override { return 0; }
    void SetInputDMASize(uint16_t width, uint16_t height, eDMAPixelFormat format,
                         eBESProcDMA dma) override;
    void SetInputDMAAddress(uint64_t address, uint16_t stride, eBESProcDMA dma) override;
    void EnableDMAInput(bool enable, eBESProcDMA dma) override;
    void SetScalerCropStart(uint32_t x, uint32_t y, uint32_t scaler) override;
    void SetSrcSize(uint32_t width, uint32_t height, uint32_t scaler) override;
    void SetDDAStep(uint32_t horizontal, uint32_t vertical, uint32_t scaler) override;
    void SetOutputPictureSizeFormat(uint16_t inWidth, uint16_t inHeight, uint16_t outWidth,
                                    uint16_t outHeight, uint16_t extraLines,
                                    eBESProcOutputFormat format, bool f, bool g, uint32_t scaler,
                                    bool loadCoeffs, eDMAPixelFormat pixelFormat,
                                    bool fourTapVertical, uint8_t unused) override;
    void SetAuxPyrProcSrcSize(uint32_t w1, uint32_t h1, uint32_t w2, uint32_t h2) override;
    void AuxPyrProcInputConfig(bool a, bool b, uint32_t c) override;
    void AuxPyrProcAINormLutAccess(uint32_t* table, bool write) override;
    void AuxPyrProcSBMEnable(bool enable) override;
    void AuxPyrProcHDRMaskEnable(bool enable) override;
    void SetAuxPyrProcConfig(bool a, bool b, uint32_t c, uint32_t d) override;
    void SetDMATransferAddress(uint64_t luma, uint64_t chroma, uint16_t lumaStride,
                               uint16_t chromaStride, uint32_t scaler) override;
    void EnableDMAOutput(bool luma, bool chroma, uint32_t scaler) override;
    void EnableGDC(bool enable, uint32_t) override { m_gdcEnabled = enable; }
    void SetGDCOpticalCenter() override;
    void GDCLUTAccess() override;
    void WarpLUTAccess() override {}
    void EnableScaler(bool enable, uint32_t scaler) override;
    void EnableScalerOutput() override {}
    void EnableScalerInterleave() override {}
    void SetScalerVertNumTap(eBESProcScl_Config_VertNumTap taps, uint32_t scaler) override;
    void ScalerCoeffYHorzAccess(int16_t* coefficients, uint32_t scaler, bool write) override;
    void ScalerCoeffYVertAccess(int16_t* coefficients, uint32_t scaler, bool write) override;
    void ScalerCoeffCHHorzAccess(int16_t* coefficients, uint32_t scaler, bool write) override;
    void ScalerCoeffCHVertAccess(int16_t* coefficients, uint32_t scaler, bool write) override;
    void ChromaOffsetGet() override {}
    void SetupWarpConfig(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5,
                         uint32_t p6, uint32_t p7, uint32_t p8, uint32_t p9, uint32_t p10,
                         uint32_t p11, uint32_t p12) override;
    void SetWarpConfig(uint32_t word) override;
    uint32_t GetWarpConfig() override;
    void SetWarpWeightMode(uint32_t mode) override { m_warpWeightMode = mode; }
    uint32_t radScaleCedarToDogwood(uint32_t) override { return 0; }
    void SetBesProcTileConfig(uint32_t scaler, bool a, bool b, bool c) override;

    // Warper jobs (little-endian words the warper program reads in order). Each builder checks
    // the buffer's size in bytes first: a job that would not fit returns -1 with the buffer
    // untouched and a word count of 0. Written bytes are cleaned from the data cache.
    static constexpr uint32_t kMaxMeshNodes = 13433;
    static constexpr uint32_t kTableJobWords = 141;
    static constexpr uint32_t kHeaderJobWords = 145;

    void CalculateM3GDCParamters(const sGdcCfg* cfg, sGdcMetaInfo* meta, GDCHeader* header,
                                 GDCTable* table);
    void CalculateScalerInfo(sGdcMetaInfo* meta);
    virtual void CalculateBesOutValidRect(const sGdcCfg* cfg, sGdcMetaInfo* meta);
    void GetM3GDCParamters(const sGdcCfg* cfg, sGdcMetaInfo* meta, GDCHeader* header,
                           GDCTable* table, uint32_t passes);
    int SetGDCCpuBuffer(GDCHeader* header, const GDCTable* table, const sGdcMetaInfo* meta,
                        uint32_t* buffer, uint32_t size, uint32_t* words, eGdcPassId pass);
    int SetGDCM3Buffer(uint32_t* buffer, uint32_t size, uint32_t* words, int32_t centreX,
                       int32_t centreY, uint8_t radiusShift, const int16_t* table,
                       const sGdcRect& rect, uint32_t width, uint32_t height);
    int SetGDCMeshBuffer(int32_t* buffer, uint32_t size, uint32_t* count, const sGdcCfg* cfg,
                         const sGdcRect& rect);
    int SetWarperM3DmaBuffer(const float* transforms, uint32_t strips, uint32_t stripHeight,
                             uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH,
                             uint8_t byte6, uint8_t byte7, uint16_t type, uint32_t* buffer,
                             uint32_t size, uint32_t* words);
    int SetWarperGDCM3DmaBuffer(const float* transforms, uint32_t strips, uint32_t stripHeight,
                                uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH,
                                uint32_t unused, GDCHeader* header, const GDCTable* table,
                                uint32_t* buffer, uint32_t size, uint32_t* words);
    void GetGDCTable(const sGdcCfg* cfg, const sGdcMetaInfo* meta, float* corrected, float* radius);
    static void GetMaxGDCStrength(const sGdcCfg* cfg, const sGdcMetaInfo* meta, float* out);

    // The warp weight test modes' counter, shared by every driver of the program.
    static uint32_t WarpTestCounter() { return staticWarpTestCounter; }

    // Selects source 0-4 of the scaler's input; a source above 4 selects code 0.
    void ConfigInputSource(uint32_t scaler, uint32_t source);
    uint32_t GetBesProcCompDmaDstLumaTileOffset() const;
    uint32_t GetBesProcCompDmaDstChromaTileOffset() const;

    uint32_t Section() const { return m_section; }
    uint32_t WarpWeightMode() const { return m_warpWeightMode; }
    bool GDCEnabled() const { return m_gdcEnabled; }

    // The rounded 16.16 ratio input/output, at most 4.0. A zero output gives the cap.
    static uint32_t DdaStep(uint32_t input, uint32_t output);

private:
    enum eCoefficientMemory : uint32_t {
        kLumaHorizontal,
        kLumaVertical,
        kChromaHorizontal,
        kChromaVertical
    };
    struct sCachedSets {
        uint8_t horizontal = kNoSet;
        uint8_t lumaVertical = kNoSet;
        uint8_t chromaVertical = kNoSet;
    };

    void SetRegConfig_private(CISPLogicalDMAManagerFennel* manager);
    bool SupportedScaler(uint32_t scaler, const char* operation) const;
    void CoefficientAccess(eCoefficientMemory memory, int16_t* coefficients, uint32_t scaler,
                           bool write, const char* operation);
    CISPLogicalDMAFennel* Dma(uint32_t index) const;

    void ApplyDistortionModel(const sGdcCfg* cfg, uint32_t nodes, double centreX, double centreY);
    // Writes the strip entries of a warp job from `out`; returns past the last word.
    uint32_t* WriteStrips(uint32_t* out, const float* transforms, uint32_t strips,
                          uint32_t stripHeight, uint32_t tilesAcross, uint32_t inW, uint32_t inH,
                          uint32_t outW, uint32_t outH);

    static void LoadSensorM3();
    static void StopSensorM3();

    // One per program: which microcontrollers run, how many drivers live, and the lock over
    // the three, taken from the kernel's resource pool while a driver lives.
    static inline constinit bool staticWarpM3Loaded = false;
    static inline constinit bool staticSensorM3Loaded = false;
    static inline constinit uint32_t staticCount = 0;
    static inline constinit long staticCountLock = 0;
    static inline constinit uint32_t staticWarpTestCounter = 0;

    CIspHWRegConfigFennel* m_image;
    uint32_t m_section;
    IspRegisterWriter m_regs;  // the whole register space
    sCachedSets m_sets[kScalerCount];
    uint32_t m_warpWeightMode = 0;
    bool m_gdcEnabled = false;
    float m_meshX[kMaxMeshNodes];  // the correction mesh's nodes, moved in place
    float m_meshY[kMaxMeshNodes];
};
