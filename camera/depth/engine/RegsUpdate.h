#pragma once

// The register-image calculator: a depth configuration and the host's depth calibration turned
// into a complete register image of the engine. The facade `RegsUpdate`, owned by the driver,
// forwards to `RegsUpdateImpl`, which keeps the current image and two caches, the camera models
// derived from the calibration and the input and output settings. For each preset it runs a
// fixed chain of register-block producers and stops at the first that fails.

#include <cstddef>
#include <cstdint>

#include "camera/abi/depth_engine.h"
#include "camera/depth/config/cam_params.h"
#include "camera/depth/engine/kestrel_regs.h"

class CPDEPlatform;
struct DepthRegisterWords;

// There is no shared memory for the images.
inline constexpr int kRegsNoImage = -1;
// A producer of the chain that this image does not have yet.
inline constexpr int kRegsProducerMissing = -1;
// The requested output is more than twice the half-scaled crop.
inline constexpr int kRegsOutputTooLarge = -100;
// The configuration's aggregation size is odd.
inline constexpr int kRegsOddAggregation = -101;
// The calibration gives no finite disparity scale (a zero pitch, focal length or baseline).
inline constexpr int kRegsBadGeometry = -1;

// The camera models derived from the calibration: four cameras and the reference plane.
struct RUCalibration {
    RUCalibration();
    ~RUCalibration();
    RUCalibration(const RUCalibration&) = delete;
    RUCalibration& operator=(const RUCalibration&) = delete;

    CamParams cams[4];
    double refPlaneDistance = 0;
    double refPlaneNormal[3] = {};
};

// What `getShiftParams` hands out, packed as the calibration reply carries it.
#pragma pack(push, 1)
struct sRegsShiftParams {
    int16_t predOffsetX;
    int16_t predOffsetY;
    double viewScale;
    double s2dIntercept;
    double s2dSlope;
};
#pragma pack(pop)
static_assert(sizeof(sRegsShiftParams) == 28);

class RegsUpdateImpl {
public:
    explicit RegsUpdateImpl(CPDEPlatform* platform);
    ~RegsUpdateImpl();
    RegsUpdateImpl(const RegsUpdateImpl&) = delete;
    RegsUpdateImpl& operator=(const RegsUpdateImpl&) = delete;

    // 0, or the first non-zero producer result.
    int CreateRegistersList(const sCIspCmdChKestrelCalibration& calibration,
                            const PCEDepthConfig& config);
    // The same for a preset that takes nothing from a calibration: only the split
    // phase-detection image (preset 20); any other is refused (kRegsProducerMissing).
    int CreateUncalibratedRegistersList(const PCEDepthConfig& config);
    int UpdateRegistersForTargetCamera(const sCIspCmdChKestrelCalibration& calibration,
                                       const PCEDepthConfig& config);
    // The current image, or with `fromCache` the preset's cache (null for a preset without one).
    depth::kestrelRegs_t* GetRegisters(uint32_t preset, bool fromCache);
    void CopyToRegs(depth::kestrelRegs_t& registers, bool targetOnly) const;
    void CopyToCache(uint32_t preset);

    void SetPCEBitExactMode(bool on) { bitExact = on; }
    void SetPackMode(uint32_t bits, bool flagA, bool flagB, uint32_t value);
    void SetFp16(bool on) { fp16 = on; }
    // Fits the split phase-detection set-up in the current image to the frames' width `a`, height
    // `b` and line stride `c` (32-byte units), decimating vertically by 4, 8 or 2 (`mode` 0, 1,
    // 2; mode 1 also halves the width); `d` and `e` are the two views' levels.
    void SetSplitPDMode(uint32_t a, uint32_t b, uint32_t c, uint32_t mode, uint32_t d, uint32_t e);
    void GetNormalizedDxToCanoncialDisparity(double& offset, double& slope) const;
    sRegsShiftParams getShiftParams() const { return m_shift; }

    static bool isAllStereo(uint32_t preset);
    static bool isMultiPass(uint32_t preset);
    // The output size of the (first-pass) depth computation for `config`.
    void CorrectOutputResForMultiPass(const PCEDepthConfig& config);

    // Read by the producers and by tests.
    const PCEDepthConfig* Config() const { return m_config; }
    // The current image; only a calculator without shared memory has none.
    const depth::kestrelRegs_t& Image() const { return *m_image; }
    bool HasImages() const { return m_image && cacheA && cacheB; }
    uint32_t InputBits() const { return inputBits; }
    bool PackFlagA() const { return packFlagA; }
    bool SipEnable() const { return sipEnable; }
    bool Fp16() const { return fp16; }
    bool BitExact() const { return bitExact; }
    uint16_t OutWidth() const { return outWidth; }
    uint16_t OutHeight() const { return outHeight; }
    const uint8_t* CalibrationCopy() const { return calibrationCopy; }
    const RUCalibration& Calibration() const { return m_calibration; }
    const CamParamsSet& Cameras() const { return m_cams; }
    double StereoBaseline() const { return m_stereoBaseline; }
    uint16_t DisparityOffset() const { return m_disparityOffset; }
    uint8_t ScaledParamA() const { return m_scaledParamA; }
    uint8_t ScaledParamB() const { return m_scaledParamB; }
    uint8_t MarginLeft() const { return m_marginLeft; }
    uint8_t MarginRight() const { return m_marginRight; }
    double DepthOffset() const { return depthOffset; }
    double DepthSlope() const { return depthSlope; }

    // The camera models of `config` from the calibration, and the scalars the producers share:
    // 0, or -101 when the configuration's aggregation size is odd.
    int ProduceDefaultChipConfig(const sCIspCmdChKestrelCalibration& calibration,
                                 const PCEDepthConfig& config);
    int ProduceDefaultChipConfigQ352WSWPP(const sCIspCmdChKestrelCalibration& calibration,
                                          const PCEDepthConfig& config);

private:
    depth::kestrelRegs_t* AllocImage();
    void FreeImage(depth::kestrelRegs_t* image);
    depth::kestrelRegs_t* Cache(uint32_t preset) const;
    // Step 5 of the general chain: -100 when the output would exceed twice the half-scaled crop.
    int CheckOutputSize(const PCEDepthConfig& config) const;
    int GeneralChain(const sCIspCmdChKestrelCalibration& calibration, const PCEDepthConfig& config);

    // The producers of the chain that this image does not have yet refuse; each returns
    // kRegsProducerMissing and the chain stops there.
    // 0, or kRegsBadGeometry when the disparity scale is not finite.
    int SetCommonChipCfg(const PCEDepthConfig& config);
    int ProduceTarpon();
    int ProducePrediction(const PCEDepthConfig& config);
    // Mode 1 programs `Rfv` from records 1 and 2, mode 0 `Rgs` from records 3 and 4.
    int ProduceRectifier(unsigned mode, const PCEDepthConfig& config);
    int ProduceDmaConfig(const PCEDepthConfig& config);
    int ProduceFrontRgbIr1stPassOverrides(const PCEDepthConfig& config);
    // Step 12 of the chain: the S2D view-swap mode; ids 12 and 13 then fit the rear port's height.
    void SetViewSwapMode(const PCEDepthConfig& config);
    void FitRearPortHeight();
    DepthRegisterWords& Words();
    int ProduceSplitPdConfig();
    // The rear wide-tele presets 14, 15, 27 and 28 (nothing for any other preset); always 0.
    int ProduceRearSDoFConfig();
    // The DMA of presets 14 and 15, sized from the words the rear template put in the image.
    int ProduceRearSDoFDmaConfig();
    void RearStereoTeleWideCtm1stPass();
    void RearStereoTeleWideCtm2ndPass();
    // The multi-pass rear stereo: the first pass scales both camera images to the working size
    // (presets 21, 24), the third runs the GDR unit on the depth (23), with the SIP units before it
    // (26, 31). Always 0.
    int ProduceRearStereoFirstPass(const sCIspCmdChKestrelCalibration& calibration,
                                   const PCEDepthConfig& config);
    int ProduceRearStereoThirdPass();
    int ProduceRearStereoThirdPassWithCtm();

    CPDEPlatform* m_platform;
    const PCEDepthConfig* m_config = nullptr;
    RUCalibration m_calibration;
    uint8_t m_marginLeft = 0;
    uint8_t m_marginRight = 0;
    uint8_t calibrationCopy[sizeof(sCIspCmdChKestrelCalibration)] = {};
    CamParamsSet m_cams{};
    double m_stereoBaseline = 0;
    uint16_t m_disparityOffset = 0;
    uint8_t m_scaledParamA = 0;
    uint8_t m_scaledParamB = 0;
    double depthOffset = 0;
    double depthSlope = 0;
    sRegsShiftParams m_shift{};
    depth::kestrelRegs_t* m_image = nullptr;
    depth::kestrelRegs_t* cacheA = nullptr;  // presets 11, 21 and 24
    depth::kestrelRegs_t* cacheB = nullptr;  // presets 23 and 26
    bool bitExact = false;
    uint32_t inputBits = 14;
    uint32_t packValue = 0;
    bool packFlagA = false;
    bool packFlagB = false;
    bool fp16 = false;
    uint32_t viewInWidth = 0;  // written by the base producer, read by the DMA producer
    uint32_t viewInHeight = 0;
    bool sipEnable = false;
    uint16_t outWidth = 0;
    uint16_t outHeight = 0;
};

class RegsUpdate {
public:
    explicit RegsUpdate(CPDEPlatform* platform) : m_impl(new RegsUpdateImpl(platform)) {}
    ~RegsUpdate() { delete m_impl; }
    RegsUpdate(const RegsUpdate&) = delete;
    RegsUpdate& operator=(const RegsUpdate&) = delete;

    int CreateRegistersList(const sCIspCmdChKestrelCalibration& calibration,
                            const PCEDepthConfig& config) {
        return m_impl->CreateRegistersList(calibration, config);
    }
    int CreateUncalibratedRegistersList(const PCEDepthConfig& config) {
        return m_impl->CreateUncalibratedRegistersList(config);
    }
    int UpdateRegistersForTargetCamera(const sCIspCmdChKestrelCalibration& calibration,
                                       const PCEDepthConfig& config) {
        return m_impl->UpdateRegistersForTargetCamera(calibration, config);
    }
    depth::kestrelRegs_t* GetRegisters(uint32_t preset, bool fromCache) {
        return m_impl->GetRegisters(preset, fromCache);
    }
    void CopyToRegs(depth::kestrelRegs_t& registers, bool targetOnly) const {
        m_impl->CopyToRegs(registers, targetOnly);
    }
    void CopyToCache(uint32_t preset) { m_impl->CopyToCache(preset); }
    static const PCEDepthConfig* GetDepthConfigPreset(uint32_t preset);
    void SetPCEBitExactMode(bool on) { m_impl->SetPCEBitExactMode(on); }
    void SetPackMode(uint32_t bits, bool flagA, bool flagB, uint32_t value) {
        m_impl->SetPackMode(bits, flagA, flagB, value);
    }
    void SetFp16(bool on) { m_impl->SetFp16(on); }
    void SetSplitPDMode(uint32_t a, uint32_t b, uint32_t c, uint32_t mode, uint32_t d, uint32_t e) {
        m_impl->SetSplitPDMode(a, b, c, mode, d, e);
    }
    void GetNormalizedDxToCanoncialDisparity(double& offset, double& slope) const {
        m_impl->GetNormalizedDxToCanoncialDisparity(offset, slope);
    }
    sRegsShiftParams getShiftParams() const { return m_impl->getShiftParams(); }
    const RegsUpdateImpl& Impl() const { return *m_impl; }

private:
    RegsUpdateImpl* m_impl;
};
