/*
 * Picks a sequence of producers by preset id and lets each write its registers into one image,
 * m_image, which callers then copy out or keep in a cache. CreateRegistersList resets the image
 * and either runs a short preset-specific sequence or GeneralChain, where later steps read fields
 * and image words left by earlier ones, so their order matters. UpdateRegistersForTargetCamera
 * changes the existing image without a reset and therefore builds on an earlier full build. After
 * a non-zero result the image may be only partly written. The object keeps a pointer to the last
 * configuration it built from, so that configuration must outlive later calls that read it.
 */
#include "camera/depth/engine/RegsUpdate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "camera/depth/config/depth_conversion.h"
#include "camera/depth/config/depth_register_words.h"
#include "camera/depth/config/dsc_config.h"
#include "camera/depth/config/dxc_config.h"
#include "camera/depth/config/extracted_preset.h"
#include "camera/depth/config/prediction_config.h"
#include "camera/depth/config/rectifier_config.h"
#include "camera/depth/config/rg_config.h"
#include "camera/depth/config/tarpon_template.h"
#include "camera/depth/config/view_config.h"
#include "camera/depth/engine/depth_presets.h"
#include "camera/depth/engine/pde_platform.h"
#include "kfx/core/log.h"

using namespace depth;

namespace {

// The output-size check's ratio limit: the output may be at most twice the half-scaled crop.
constexpr double kCropRatioLimit = 2.0;
// S2D word whose bits 12-13 carry the view-swap mode.
constexpr uint32_t kS2dModeWord = 0x1B050;
// Long side over short side beyond which a multi-pass output is a wide frame.
constexpr double kWideAspect = 1.4333333333333333;

}  // namespace

RUCalibration::RUCalibration() {
    // Zeroing must come before the allocations; done afterwards it would wipe what AllocCamParams
    // stored and FreeCamParams later needs.
    for (CamParams& cam : cams) {
        std::memset(&cam, 0, sizeof(cam));
    }
    for (int k : {3, 2, 0, 1})
        AllocCamParams(cams[k]);
}

RUCalibration::~RUCalibration() {
    for (int k : {3, 2, 0, 1})
        FreeCamParams(cams[k]);
}

RegsUpdateImpl::RegsUpdateImpl(CPDEPlatform* platform) : m_platform(platform) {
    InitCamParamsSet(m_cams);
    m_image = AllocImage();
    cacheA = AllocImage();
    cacheB = AllocImage();
    // The blocks come from SharedMalloc as raw memory, so each is put into the reset state here. A
    // cache read before its first CopyToCache then holds reset values. An image that could not be
    // allocated is skipped.
    for (kestrelRegs_t* image : {m_image, cacheA, cacheB})
        if (image)
            kestrelResetValues(*image);
}

RegsUpdateImpl::~RegsUpdateImpl() {
    FreeCamParams(m_cams.cams[0]);
    for (kestrelRegs_t* image : {m_image, cacheA, cacheB})
        FreeImage(image);
}

kestrelRegs_t* RegsUpdateImpl::AllocImage() {
    void* block = m_platform
                      ? m_platform->SharedMalloc(sizeof(kestrelRegs_t), __FILE_NAME__, __LINE__)
                      : nullptr;
    // Without shared memory there is no image: every build and send is then refused.
    return static_cast<kestrelRegs_t*>(block);
}

// A non-null image implies a non-null m_platform, because AllocImage returns null without one.
// That is why only the image is tested.
void RegsUpdateImpl::FreeImage(kestrelRegs_t* image) {
    if (image)
        m_platform->SharedFree(image);
}

const PCEDepthConfig* RegsUpdate::GetDepthConfigPreset(uint32_t preset) {
    // The namespace qualifier is needed: an unqualified call would find this member function first
    // and recurse.
    return depth::GetDepthConfigPreset(preset);
}

bool RegsUpdateImpl::isAllStereo(uint32_t preset) {
    return PresetIn(preset, {11, 12, 13, 21, 22, 23, 24, 25, 26, 29, 30, 31});
}

// Each id here is also in isAllStereo, which adds 11, 12 and 13. Keep the two lists in step when
// adding a multi-pass preset.
bool RegsUpdateImpl::isMultiPass(uint32_t preset) {
    return PresetIn(preset, {21, 22, 23, 24, 25, 26, 29, 30, 31});
}

// These settings persist across builds, but CreateRegistersList overwrites inputBits with 14 and
// packFlagA with false for presets 22, 25, 26, 29, 30 and 31. A later build of another preset
// starts from those values unless this is called again.
void RegsUpdateImpl::SetPackMode(uint32_t bits, bool flagA, bool flagB, uint32_t value) {
    inputBits = bits;
    packFlagA = flagA;
    packFlagB = flagB;
    packValue = value;
}

// Presets in one group share storage, so caching preset 21 replaces what was cached for 11 or 24.
// Null means either that the preset has no cache or that its allocation failed; callers tell the
// two apart by testing the id again.
kestrelRegs_t* RegsUpdateImpl::Cache(uint32_t preset) const {
    if (PresetIn(preset, {11, 21, 24}))
        return cacheA;
    if (PresetIn(preset, {23, 26}))
        return cacheB;
    return nullptr;
}

kestrelRegs_t* RegsUpdateImpl::GetRegisters(uint32_t preset, bool fromCache) {
    if (!fromCache)
        return m_image;  // null only without shared memory
    kestrelRegs_t* cache = Cache(preset);
    // Logs only for an id that has no cache. A supported id whose block could not be allocated
    // returns null silently.
    if (!cache && !PresetIn(preset, {11, 21, 23, 24, 26}))
        KFX_ERROR_ALWAYS("%s, cache unsupported for preset %u\n", "GetRegisters", preset);
    return cache;
}

void RegsUpdateImpl::CopyToCache(uint32_t preset) {
    kestrelRegs_t* cache = Cache(preset);
    if (!cache) {
        if (!PresetIn(preset, {11, 21, 23, 24, 26}))
            KFX_ERROR_ALWAYS("%s, cache unsupported for preset %u\n", "CopyToCache", preset);
        return;
    }
    // The cache is known to be non-null here, so only the source needs a check. The whole image is
    // copied, whatever the preset wrote.
    if (m_image)
        std::memcpy(cache, m_image, sizeof(kestrelRegs_t));
}

void RegsUpdateImpl::CopyToRegs(kestrelRegs_t& registers, bool targetOnly) const {
    // Without an image the caller's registers stay untouched, and nothing reports it.
    if (m_image)
        kestrelRegs_memcpy(registers, *m_image, targetOnly);
}

void RegsUpdateImpl::CorrectOutputResForMultiPass(const PCEDepthConfig& config) {
    if (!isMultiPass(config.presetId)) {
        outWidth = config.inputWidth;
        outHeight = config.inputHeight;
        return;
    }
    // The first-pass size becomes the output height and the width is derived from it, so the
    // multi-pass output is upright even for a landscape input.
    const uint32_t b = config.firstPassSize;
    const double w = config.inputWidth;
    const double h = config.inputHeight;
    outHeight = static_cast<uint16_t>(b);
    // Dividing the long side by the short one makes the test independent of orientation. 1920x1080
    // gives 1.78 and is wide, while 4032x3024 gives 1.33 and is not; with a first-pass size of 640
    // the outputs are 360x640 and 480x640.
    if (std::max(w, h) / std::min(w, h) > kWideAspect) {
        switch (b) {
        case 320:
            outWidth = 180;
            break;
        case 640:
            outWidth = 360;
            break;
        case 672:
            outWidth = 392;
            break;
        // Flooring half the width and doubling it keeps the result even: 688 gives 193.5, then
        // 193, then 386. The listed sizes can differ from the formula: 672 would give 378 here,
        // not 392.
        default:
            outWidth = static_cast<uint16_t>(2 * std::floor(b * 9.0 / 32.0));
            break;
        }
    } else {
        switch (b) {
        case 320:
            outWidth = 240;
            break;
        case 640:
            outWidth = 480;
            break;
        case 672:
            outWidth = 512;
            break;
        case 688:
            outWidth = 528;
            break;
        // Same even rounding with a 3:4 ratio: 512 gives 192, then 384. The cases for 672 and 688
        // are needed because the formula would give 504 and 516.
        default:
            outWidth = static_cast<uint16_t>(2 * std::floor(b * 3.0 / 8.0));
            break;
        }
    }
}

void RegsUpdateImpl::GetNormalizedDxToCanoncialDisparity(double& offset, double& slope) const {
    // Before the first build there is no configuration; id 0 then falls through to the last
    // branch.
    const uint32_t id = m_config ? m_config->presetId : 0;
    if (PresetIn(id, {20, 21, 23, 24, 25, 26, 27, 28, 30, 31})) {
        offset = slope = 0;
    } else if (PresetIn(id, {14, 15})) {
        offset = -4.032618825722274;
        slope = 0.06989748369058714;
    } else if (PresetIn(id, {22, 29})) {
        offset = depthOffset;
        slope = depthSlope;
    } else {
        offset = 1000 * depthOffset;
        slope = 1000 * depthSlope;
    }
    // Without fp16 the slope is divided by 32, so it applies to raw values 32 times as large. For
    // preset 14 it becomes about 0.002184. The offset is not scaled.
    if (!fp16)
        slope *= 0.03125;
}

int RegsUpdateImpl::CheckOutputSize(const PCEDepthConfig& config) const {
    if (!config.cropToOutput || !config.cropRectValid)
        return 0;
    const double s = config.sensorScale;
    // The crop corners are inclusive, hence the + 1. With scale 1, columns 0 to 639 give a
    // half-scaled width of 320, so an output width of 640 sits exactly on the limit and passes,
    // while 641 is refused.
    const double cropWidth = s * (config.cropX1 - config.cropX0 + 1) * 0.5;
    const double cropHeight = s * (config.cropY1 - config.cropY0 + 1) * 0.5;
    if (outWidth / cropWidth > kCropRatioLimit || outHeight / cropHeight > kCropRatioLimit)
        return kRegsOutputTooLarge;
    return 0;
}

int RegsUpdateImpl::CreateUncalibratedRegistersList(const PCEDepthConfig& config) {
    if (!m_image)
        return kRegsNoImage;
    // Tested before the reset, so a refused preset leaves the previous image and m_config as they
    // were.
    if (config.presetId != 20)
        return kRegsProducerMissing;
    kestrelResetValues(*m_image);
    m_config = &config;
    sipEnable = false;
    return ProduceSplitPdConfig();
}

int RegsUpdateImpl::CreateRegistersList(const sCIspCmdChKestrelCalibration& calibration,
                                        const PCEDepthConfig& config) {
    if (!m_image)
        return kRegsNoImage;
    // Clears what an earlier preset wrote, since a preset's sequence need not touch every
    // register. From here on the previous image is lost even if the build fails.
    kestrelResetValues(*m_image);
    // Only the address is kept. GetNormalizedDxToCanoncialDisparity and
    // UpdateRegistersForTargetCamera read through it later, so the caller must keep the
    // configuration alive and unchanged.
    m_config = &config;
    // Cleared on each build so that the SIP setting of an earlier preset cannot carry over; the
    // cases below set it again where wanted.
    sipEnable = false;
    const uint32_t id = config.presetId;
    switch (id) {
    // The DMA step must come last because it takes its sizes from words the template put in the
    // image.
    case 14:
    case 15:
        ProduceTarpon();
        ProduceRearSDoFConfig();
        return ProduceRearSDoFDmaConfig();
    case 27:
    case 28:
        ProduceTarpon();
        return ProduceRearSDoFConfig();
    case 20:
        return ProduceSplitPdConfig();
    case 21:
    // Unlike GeneralChain, this runs all its producers even after a failure. The result reported
    // is the first non-zero one in the order extracted preset, DR, first pass.
    case 24: {
        ProduceTarpon();
        DepthRegisterWords& image = Words();
        const bool stereo = isAllStereo(id);
        int r = ProduceExtractedPreset(image, id, stereo, config.directPair);
        const int dr = ProduceDrConfig(image, id, stereo);
        if (r == 0)
            r = dr;
        const int pass = ProduceRearStereoFirstPass(calibration, config);
        return r != 0 ? r : pass;
    }
    case 23:
        ProduceTarpon();
        return ProduceRearStereoThirdPass();
    // The input settings are assigned before the producers run, so that they see the values for
    // this build and not those from SetPackMode.
    case 26:
    case 31:
        packFlagA = false;
        sipEnable = true;
        inputBits = 14;
        ProduceTarpon();
        return ProduceRearStereoThirdPassWithCtm();
    // Shares the 14-bit input settings of 22 and 29 and differs from them here only by turning SIP
    // on.
    case 25:
    case 30:
        sipEnable = true;
        [[fallthrough]];
    case 22:
    case 29:
        packFlagA = false;
        inputBits = 14;
        break;
    default:
        break;
    }
    return GeneralChain(calibration, config);
}

// Views the image as addressable words in place, so writes through the result change m_image
// itself. Callers must have ruled out a null image; the assertion keeps the two layouts the same
// size with the words at the same offset.
DepthRegisterWords& RegsUpdateImpl::Words() {
    static_assert(sizeof(DepthRegisterWords) == sizeof(kestrelRegs_t) &&
                  offsetof(DepthRegisterWords, words) == offsetof(kestrelRegs_t, words));
    return *reinterpret_cast<DepthRegisterWords*>(m_image);
}

int RegsUpdateImpl::GeneralChain(const sCIspCmdChKestrelCalibration& calibration,
                                 const PCEDepthConfig& config) {
    std::memcpy(calibrationCopy, &calibration, sizeof(calibrationCopy));
    const uint32_t id = config.presetId;
    const bool stereo = isAllStereo(id);
    DepthRegisterWords& image = Words();
    const CamParams* cams = m_calibration.cams;
    int r = PresetIn(id, {29, 30, 31}) ? ProduceDefaultChipConfigQ352WSWPP(calibration, config)
                                       : ProduceDefaultChipConfig(calibration, config);
    if (r == 0)
        r = CheckOutputSize(config);
    // The template goes in before the block producers so that their values land on top of it. It
    // is written even when the chip configuration or the size check has already failed.
    PresetTarpon(image);

    // Preset 11 takes a short path without prediction, RG, rectifiers or S2D. DR runs even if the
    // DMA step fails, and the DMA error takes precedence in the result.
    if (id == 11) {
        if (r != 0)
            return r;
        ProduceExtractedPreset(image, id, stereo, config.directPair);
        r = ProduceDmaConfig(config);
        const int dr = ProduceDrConfig(image, id, stereo);
        return r != 0 ? r : dr;
    }

    // The producers in order; the first that fails stops the chain.
    const auto run = [&r](auto&& producer) {
        if (r == 0)
            r = producer();
    };
    run([&] {
        const ViewInputSize size =
            ProduceBaseConfig(image, ViewConfigInputs{id,
                                                      stereo,
                                                      {&cams[0], &cams[1]},
                                                      m_shift.viewScale,
                                                      bitExact,
                                                      config.sensorScale,
                                                      config.view0PhaseOffset,
                                                      config.swapViews != 0,
                                                      config.psbEnable != 0});
        // Kept for ProduceDmaConfig, which runs near the end of the chain and depends on these
        // sizes.
        viewInWidth = size.viewInWidth;
        viewInHeight = size.viewInHeight;
        return 0;
    });
    run([&] { return ProduceExtractedPreset(image, id, stereo, config.directPair); });
    run([&] { return ProduceDrConfig(image, id, stereo); });
    // Must precede the DSC and DXC steps: it stores the prediction offsets in m_shift, which both
    // of them read.
    run([&] { return ProducePrediction(config); });
    run([&] {
        RgInputs in{};
        in.preset = id;
        in.allStereo = stereo;
        in.swapViews = config.swapViews;
        in.width0 = cams[0].workingWidth;
        in.height0 = cams[0].workingHeight;
        in.width1 = cams[1].workingWidth;
        in.height1 = cams[1].workingHeight;
        in.sensorWidth1 = cams[1].sensorWidth;
        in.marginLeft = m_marginLeft;
        in.marginRight = m_marginRight;
        in.sensorScale = config.sensorScale;
        in.scaledParamA = m_scaledParamA;
        in.scaledParamB = m_scaledParamB;
        in.rgFullWidth = config.rgFullWidth;
        std::copy_n(config.rgWeights, 3, in.costBytes);
        // rgIntegers holds two runs back to back: entries 0 to 7 fill the nibbles and entries 8 to
        // 14 the cost control.
        for (int j = 0; j < 8; ++j)
            in.nibbles[j] = static_cast<int32_t>(config.rgIntegers[j]);
        for (int j = 0; j < 7; ++j)
            in.costControl[j] = static_cast<int32_t>(config.rgIntegers[8 + j]);
        in.scale16 = config.scale16;
        in.aggregationInit = static_cast<int32_t>(config.rgThreshold);
        in.viewShiftSet = config.viewShiftSet;
        return ProduceRgConfig(image, in);
    });
    // Within this chain CreateRegistersList sets the flag only for presets 25 and 30; 26 and 31
    // also set it but take their own path.
    if (sipEnable)
        run([&] { return ProduceSipConfig(image); });
    run([&] {
        GmsInputs in{id, &cams[0], config.gmsParamA, config.gmsParamB, config.gmsLimit, {}};
        std::copy_n(config.gmsRoi, 8, in.gmsRoi);
        return ProduceGmsConfig(image, in);
    });
    run([&] {
        return ProduceDscConfig(image, DscInputs{{&cams[0], &cams[1]},
                                                 {m_shift.predOffsetX, m_shift.predOffsetY},
                                                 config.dxcOffsetX,
                                                 config.dxcOffsetY});
    });
    run([&] {
        DxcInputs in{};
        in.preset = id;
        in.allStereo = stereo;
        for (int k = 0; k < 4; ++k)
            in.cameras[k] = &cams[k];
        in.target = &m_cams.cams[0];
        in.refPlaneDistance = m_calibration.refPlaneDistance;
        for (int k = 0; k < 3; ++k)
            in.refPlaneNormal[0][k] = m_calibration.refPlaneNormal[k];
        in.stereoBaseline = m_stereoBaseline;
        // The offset is stored unsigned but carries a signed value: 0xFFF0 is passed on as -16.
        // The S2D inputs below use the same conversion.
        in.disparityOffset = static_cast<int16_t>(m_disparityOffset);
        in.predOffset = {m_shift.predOffsetX, m_shift.predOffsetY};
        in.viewScale = m_shift.viewScale;
        in.swapViews = config.swapViews;
        in.directPair = config.directPair;
        in.dxcOffsetX = config.dxcOffsetX;
        in.dxcOffsetY = config.dxcOffsetY;
        in.dxcBypass = config.dxcBypass;
        return ProduceDxcConfig(image, in);
    });

    // The disable branch runs even when the chain has already failed. Its byte copy leaves records
    // 1 and 3 pointing at the same tables, so they must not both be freed.
    if (config.rfvDisable) {
        image.ClearBits(regs::kRfv, 1);
        // The second rectifier's pair shares camera 1's tables.
        std::memcpy(&m_cams.cams[3], &m_cams.cams[1], sizeof(CamParams));
    } else if (r == 0) {
        r = ProduceRectifier(1, config);
    }
    // Bit 20 of the Rfv word tracks the other rectifier: set while Rgs is off, cleared when Rgs is
    // programmed. The disable bits are written before the error is returned.
    if (config.rgsDisable) {
        image.ClearBits(regs::kRgs, 1);
        image.SetBits(regs::kRfv, 1u << 20);
        if (r != 0)
            return r;
    } else {
        if (r != 0)
            return r;
        image.ClearBits(regs::kRfv, 1u << 20);
        r = ProduceRectifier(0, config);
        if (r != 0)
            return r;
    }

    const DepthConversion conversion = ProduceS2dConfig(
        image, DepthConversionInputs{id, stereo, cams[0].pixelPitch, cams[0].focalLength,
                                     m_stereoBaseline, config.depthNear, cams[2].position[0],
                                     calibration.model3.pitch, calibration.model3.focalLength,
                                     m_calibration.refPlaneDistance, depthSlope,
                                     static_cast<double>(static_cast<int16_t>(m_disparityOffset))});
    // Published through getShiftParams. Preset 11 and a chain that failed earlier return before
    // this point, so these assignments do not refresh the pair for them.
    m_shift.s2dIntercept = conversion.intercept;
    m_shift.s2dSlope = conversion.slope;
    r = ProduceDmaConfig(config);
    if (r != 0)
        return r;
    // Comes after the S2D producer so that the swap mode is the last value written to those two
    // bits.
    SetViewSwapMode(config);
    if (id == 12 || id == 13)
        FitRearPortHeight();
    return ProducePsbConfig(image, config.psbEnable);
}

void RegsUpdateImpl::SetViewSwapMode(const PCEDepthConfig& config) {
    // Mode 2 puts 0x2000 in the word and mode 0 clears both bits, so an update can also undo an
    // earlier swap.
    Words().SetField(kS2dModeWord, 12, 2, config.swapViews ? 2 : 0);
}

// Recomputes the row counts from values read back out of the image, so it must follow the
// producers that fill them. Coming after the DMA producer, it also has the last word on the RMA
// size.
void RegsUpdateImpl::FitRearPortHeight() {
    DepthRegisterWords& image = Words();
    const CamParams& cam0 = m_calibration.cams[0];
    const CamParams& cam1 = m_calibration.cams[1];
    // The signed 11-bit row offset of the RG block.
    int32_t rowOffset = static_cast<int32_t>(image.Read(0x0900C) & 0x7FF);
    // Sign extension of 11 bits: 0x7F8 is 2040, and subtracting 2048 gives -8.
    if (rowOffset & 0x400)
        rowOffset -= 0x800;
    // Rounds the shifted height up to a multiple of 8. A working height of 480 with offset -5
    // gives 482 / 8 = 60 in integer division, so 480 rows.
    const int32_t h = ((static_cast<int32_t>(cam0.workingHeight) + rowOffset + 7) / 8) * 8;
    // An 18-bit scale with 17 fraction bits, so always below 2: 0x18000 reads as 0.75. With h =
    // 480, l is 360 and o is 364.
    const double rowScale = (image.Read(0x01018) & 0x3FFFF) * std::ldexp(1.0, -17);
    const int32_t l = static_cast<int32_t>(std::ceil(rowScale * h));
    const int32_t o = l + 4;
    const double unscaledHeight = cam1.sensorHeight & 0xFFFF;
    // The fit applies only if it is smaller than camera 1's sensor height. With o = 364, a sensor
    // height of 364 leaves the producers' sizes in place and 365 lets the new ones through.
    if (o >= unscaledHeight)
        return;
    // The half word and the RMA size take the row count itself, while the other fields take the
    // last row index: h - 1 is 479 and l + 3, which is o - 1, is 363 in the example.
    image.WriteHalf(0x000B2, static_cast<uint16_t>(o));
    image.SetField(0x090C4, 16, 11, static_cast<uint32_t>(h - 1));
    image.SetField(0x01008, 12, 12, static_cast<uint32_t>(h - 1));
    image.SetField(0x01004, 11, 11, static_cast<uint32_t>(l + 3));
    image.SetField(0x0101C, 11, 11, static_cast<uint32_t>(l + 3));
    image.SetField(regs::Rma(0) + regs::kRmaSize, 16, 14, static_cast<uint32_t>(o));
}

// Recomputes the camera models, then rewrites only the Rgs rectifier, the view-swap bits and the
// PSB block. The rest of the image stays from the last full build, and m_config is not replaced.
int RegsUpdateImpl::UpdateRegistersForTargetCamera(const sCIspCmdChKestrelCalibration& calibration,
                                                   const PCEDepthConfig& config) {
    if (!m_image)
        return kRegsNoImage;
    // Preset 29 is recognised from the configuration passed in, 30 and 31 from the one used for
    // the last full build.
    const bool q352 = config.presetId == 29 ||
                      (m_config && (m_config->presetId == 30 || m_config->presetId == 31));
    int r = q352 ? ProduceDefaultChipConfigQ352WSWPP(calibration, config)
                 : ProduceDefaultChipConfig(calibration, config);
    if (r == 0)
        r = CheckOutputSize(config);
    if (config.rgsDisable) {
        // Switched off before the error test, so the bit is cleared even when the call returns a
        // failure.
        Words().ClearBits(regs::kRgs, 1);
        if (r != 0)
            return r;
    } else {
        if (r != 0)
            return r;
        r = ProduceRectifier(0, config);
        if (r != 0)
            return r;
    }
    SetViewSwapMode(config);
    return ProducePsbConfig(Words(), config.psbEnable);
}

int RegsUpdateImpl::ProduceTarpon() {
    PresetTarpon(Words());
    return 0;
}

int RegsUpdateImpl::ProducePrediction(const PCEDepthConfig& config) {
    PredictionInputs in{&config, isAllStereo(config.presetId), {}, 0, {}};
    for (int k = 0; k < 4; ++k)
        in.cameras[k] = &m_calibration.cams[k];
    in.refPlaneDistance = m_calibration.refPlaneDistance;
    for (int k = 0; k < 3; ++k)
        in.refPlaneNormal[0][k] = m_calibration.refPlaneNormal[k];
    const PredictionOffset offset = ProducePredictionConfig(Words(), in);
    // Besides feeding the DSC and DXC steps, these offsets are what getShiftParams reports.
    m_shift.predOffsetX = offset.x;
    m_shift.predOffsetY = offset.y;
    return 0;
}

// Gathers the shared camera state for one rectifier. The chip configuration must have run first,
// since the camera records, baseline and disparity offset are taken as they stand. Any mode other
// than kRfvMode programs Rgs.
int RegsUpdateImpl::ProduceRectifier(unsigned mode, const PCEDepthConfig& config) {
    RectifierInputs in{};
    in.config = &config;
    in.allStereo = isAllStereo(config.presetId);
    for (int k = 0; k < 4; ++k)
        in.cameras[k] = &m_calibration.cams[k];
    in.target = &m_cams.cams[0];
    in.refPlaneDistance = m_calibration.refPlaneDistance;
    for (int k = 0; k < 3; ++k)
        in.refPlaneNormal[0][k] = m_calibration.refPlaneNormal[k];
    in.stereoBaseline = m_stereoBaseline;
    in.disparityOffset = m_disparityOffset;
    in.outWidth = outWidth;
    in.outHeight = outHeight;
    // The second rectifier maps records 1 and 2, the first records 3 and 4.
    const CamParams* cams = m_cams.cams;
    return mode == kRfvMode ? ProduceRgsRfvConfig(Words(), cams[1], cams[2], kRfvMode, in)
                            : ProduceRgsRfvConfig(Words(), cams[3], cams[4], kRgsMode, in);
}
