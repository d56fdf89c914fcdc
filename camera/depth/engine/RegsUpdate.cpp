#include "camera/depth/engine/RegsUpdate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "camera/depth/config/depth_register_words.h"
#include "camera/depth/engine/depth_presets.h"
#include "camera/depth/engine/pde_platform.h"
#include "kfx/core/log.h"

using namespace depth;

namespace {

// The output-size check's ratio limit: the output may be at most twice the half-scaled crop.
constexpr double kCropRatioLimit = 2.0;
// Long side over short side beyond which a multi-pass output is a wide frame.
constexpr double kWideAspect = 1.4333333333333333;

}  // namespace

RUCalibration::RUCalibration() {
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
    m_cacheA = AllocImage();
    m_cacheB = AllocImage();
    for (kestrelRegs_t* image : {m_image, m_cacheA, m_cacheB})
        if (image)
            kestrelResetValues(*image);
}

RegsUpdateImpl::~RegsUpdateImpl() {
    FreeCamParams(m_cams.cams[0]);
    for (kestrelRegs_t* image : {m_image, m_cacheA, m_cacheB})
        FreeImage(image);
}

kestrelRegs_t* RegsUpdateImpl::AllocImage() {
    void* block = m_platform ? m_platform->SharedMalloc(sizeof(kestrelRegs_t), __FILE_NAME__,
                                                        __LINE__)
                             : ::operator new(sizeof(kestrelRegs_t), std::align_val_t{64});
    // Without shared memory there is no image: every build and send is then refused.
    return static_cast<kestrelRegs_t*>(block);
}

void RegsUpdateImpl::FreeImage(kestrelRegs_t* image) {
    if (!image)
        return;
    if (m_platform)
        m_platform->SharedFree(image);
    else
        ::operator delete(image, std::align_val_t{64});
}

const PCEDepthConfig* RegsUpdate::GetDepthConfigPreset(uint32_t preset) {
    return depth::GetDepthConfigPreset(preset);
}

bool RegsUpdateImpl::isAllStereo(uint32_t preset) {
    return PresetIn(preset, {11, 12, 13, 21, 22, 23, 24, 25, 26, 29, 30, 31});
}

bool RegsUpdateImpl::isMultiPass(uint32_t preset) {
    return PresetIn(preset, {21, 22, 23, 24, 25, 26, 29, 30, 31});
}

void RegsUpdateImpl::SetPackMode(uint32_t bits, bool flagA, bool flagB, uint32_t value) {
    m_inputBits = bits;
    m_packFlagA = flagA;
    m_packFlagB = flagB;
    m_packValue = value;
}

kestrelRegs_t* RegsUpdateImpl::Cache(uint32_t preset) const {
    if (PresetIn(preset, {11, 21, 24}))
        return m_cacheA;
    if (PresetIn(preset, {23, 26}))
        return m_cacheB;
    return nullptr;
}

kestrelRegs_t* RegsUpdateImpl::GetRegisters(uint32_t preset, bool fromCache) {
    if (!fromCache)
        return m_image;  // null only without shared memory
    kestrelRegs_t* cache = Cache(preset);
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
    if (m_image)
        std::memcpy(cache, m_image, sizeof(kestrelRegs_t));
}

void RegsUpdateImpl::CopyToRegs(kestrelRegs_t& registers, bool targetOnly) const {
    if (m_image)
        kestrelRegs_memcpy(registers, *m_image, targetOnly);
}

void RegsUpdateImpl::CorrectOutputResForMultiPass(const PCEDepthConfig& config) {
    if (!isMultiPass(config.presetId)) {
        m_outWidth = config.inputWidth;
        m_outHeight = config.inputHeight;
        return;
    }
    const uint32_t b = config.firstPassSize;
    const double w = config.inputWidth;
    const double h = config.inputHeight;
    m_outHeight = static_cast<uint16_t>(b);
    if (std::max(w, h) / std::min(w, h) > kWideAspect) {
        switch (b) {
        case 320: m_outWidth = 180; break;
        case 640: m_outWidth = 360; break;
        case 672: m_outWidth = 392; break;
        default: m_outWidth = static_cast<uint16_t>(2 * std::floor(b * 9.0 / 32.0)); break;
        }
    } else {
        switch (b) {
        case 320: m_outWidth = 240; break;
        case 640: m_outWidth = 480; break;
        case 672: m_outWidth = 512; break;
        case 688: m_outWidth = 528; break;
        default: m_outWidth = static_cast<uint16_t>(2 * std::floor(b * 3.0 / 8.0)); break;
        }
    }
}

void RegsUpdateImpl::GetNormalizedDxToCanoncialDisparity(double& offset, double& slope) const {
    const uint32_t id = m_config ? m_config->presetId : 0;
    if (PresetIn(id, {20, 21, 23, 24, 25, 26, 27, 28, 30, 31})) {
        offset = slope = 0;
    } else if (PresetIn(id, {14, 15})) {
        offset = -4.032618825722274;
        slope = 0.06989748369058714;
    } else if (PresetIn(id, {22, 29})) {
        offset = m_depthOffset;
        slope = m_depthSlope;
    } else {
        offset = 1000 * m_depthOffset;
        slope = 1000 * m_depthSlope;
    }
    if (!m_fp16)
        slope *= 0.03125;
}

int RegsUpdateImpl::CheckOutputSize(const PCEDepthConfig& config) const {
    if (!config.cropToOutput || !config.cropRectValid)
        return 0;
    const double s = config.sensorScale;
    const double cropWidth = s * (config.cropX1 - config.cropX0 + 1) * 0.5;
    const double cropHeight = s * (config.cropY1 - config.cropY0 + 1) * 0.5;
    if (m_outWidth / cropWidth > kCropRatioLimit || m_outHeight / cropHeight > kCropRatioLimit)
        return kRegsOutputTooLarge;
    return 0;
}

int RegsUpdateImpl::CreateRegistersList(const sCIspCmdChKestrelCalibration& calibration,
                                        const PCEDepthConfig& config) {
    if (!m_image)
        return kRegsNoImage;
    kestrelResetValues(*m_image);
    m_config = &config;
    m_sipEnable = false;
    const uint32_t id = config.presetId;
    int r = 0;
    switch (id) {
    case 14:
    case 15:
    case 27:
    case 28:
        // Tarpon template, then the rear configuration (and for 14 and 15 its DMA).
        return ProduceTarpon() ? kRegsProducerMissing : ProduceRearPass(id, calibration);
    case 20:
        return ProduceSplitPdConfig();
    case 21:
    case 24:
    case 23:
        r = ProduceTarpon();
        return r ? r : ProduceRearPass(id, calibration);
    case 26:
    case 31:
        m_packFlagA = false;
        m_sipEnable = true;
        m_inputBits = 14;
        r = ProduceTarpon();
        return r ? r : ProduceRearPass(id, calibration);
    case 25:
    case 30:
        m_sipEnable = true;
        [[fallthrough]];
    case 22:
    case 29:
        m_packFlagA = false;
        m_inputBits = 14;
        break;
    default:
        break;
    }
    return GeneralChain(calibration, config);
}

int RegsUpdateImpl::GeneralChain(const sCIspCmdChKestrelCalibration& calibration,
                                 const PCEDepthConfig& config) {
    std::memcpy(m_calibrationCopy, &calibration, sizeof(m_calibrationCopy));
    const uint32_t id = config.presetId;
    int r = PresetIn(id, {29, 30, 31}) ? ProduceDefaultChipConfigQ352WSWPP(calibration, config)
                                       : ProduceDefaultChipConfig(calibration, config);
    if (r == 0)
        r = CheckOutputSize(config);
    const int tarpon = ProduceTarpon();
    if (r == 0)
        r = tarpon;
    // TODO(depth): base, extracted preset, DR, prediction, RG, SIP, GMS, DSC, DXC, the two
    // rectifiers, S2D, DMA and PSB follow here once the Tarpon template is in the image; until
    // then the chain has stopped above.
    return r;
}

int RegsUpdateImpl::UpdateRegistersForTargetCamera(const sCIspCmdChKestrelCalibration& calibration,
                                                   const PCEDepthConfig& config) {
    if (!m_image)
        return kRegsNoImage;
    const bool q352 = config.presetId == 29 ||
                      (m_config && (m_config->presetId == 30 || m_config->presetId == 31));
    int r = q352 ? ProduceDefaultChipConfigQ352WSWPP(calibration, config)
                 : ProduceDefaultChipConfig(calibration, config);
    if (r == 0)
        r = CheckOutputSize(config);
    if (config.rgsDisable)
        m_image->at(regs::kRgs) &= ~1u;
    // TODO(depth): the first rectifier into `Rgs`, the view-swap mode of S2D and PSB once they are
    // in the image.
    return r;
}

// TODO(depth): the Tarpon template, the split-PD configuration and the rear-stereo passes are
// not in the image yet; a preset that needs one is refused.
int RegsUpdateImpl::ProduceTarpon() {
    return kRegsProducerMissing;
}

int RegsUpdateImpl::ProduceSplitPdConfig() {
    return kRegsProducerMissing;
}

int RegsUpdateImpl::ProduceRearPass(uint32_t, const sCIspCmdChKestrelCalibration&) {
    return kRegsProducerMissing;
}
