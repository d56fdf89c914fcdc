#include "camera/algorithms/exposure/CAEAFEIR.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/common/math/fixed_point.h"
#include "camera/records/statistics_areas.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFF;
constexpr uint32_t kDefaultTarget = 48;
constexpr uint32_t kPowerFull = 255;
constexpr uint32_t kDefaultMaxIntegrationUs = 16666;
// A frame with the projector keeps this much time between exposures, in µs.
constexpr uint32_t kProjectorSlackUs = 16500;
// A manual request for this exposure asks for the longest the projector allows.
constexpr uint32_t kManualProjectorLimitUs = 0xCA1B;
constexpr uint32_t kPropertyMinExposure = 0x112;
constexpr uint32_t kPropertyProjectorAuto = 0x10D;
constexpr uint16_t kIRUpdate = 0x45C;
constexpr uint16_t kIRUpdateWithExposure = 0x45E;
constexpr uint32_t kPatternFlood = 3;
constexpr uint32_t kPatternProbe = 6;

// The order of the two frames of a biometric pair: 1 at random, 2 by each pair's flag, else the
// depth frame first. It travels in the request's word before the pattern selectors.
uint32_t ExplicitOrderWord(const sAEBracketingParams& p) {
    uint32_t v = 0;
    std::memcpy(&v, p.reserved308, sizeof(v));
    return v;
}

}  // namespace

CAEAFEIR::CAEAFEIR(const char* name, CObject* parent) : CAEAFE(name, parent) {
    initIRMeta(&m_ir);
    m_zid.valid = false;
}

void CAEAFEIR::Initialize() {
    CAEAFE::Initialize();
    inputTargetBrightness = kDefaultTarget;
    m_ir.targets[0] = m_ir.targets[1] = kDefaultTarget;
    m_hostProjectorWord = 0;
    m_sequenceWord = kAllOnes;
    m_secondSequenceWord = 0;
    m_hostWord = 0;
    m_twoFrameRequest = m_twoFramePatternLock = false;
    m_patternLock = m_projectorAuto = false;
    m_minExposureOverrideUs = 0;
    maxIntegrationUs = kDefaultMaxIntegrationUs;
}

void CAEAFEIR::initIRMeta(irAEMetaData* s) const {
    *s = {};
    s->projectorPowerHigh = kPowerFull;
    s->projectorPowerLow = kPowerFull;
    s->limitWord = 637500;
    s->targets[0] = s->targets[1] = kDefaultTarget;
    s->scale = 1.0f;
    s->target = kDefaultTarget;
    s->percentile90 = -1;
    s->faceBrightness = kAllOnes;
    s->exposureUs = ExposureToExpTimeUS(current.exposure);
    s->initialExposure = s->exposureUs;
    s->analogGain = s->digitalGain = s->sensorGain = 256;
    s->exposureGain = static_cast<float>(s->exposureUs);
}

uint32_t CAEAFEIR::ExposureToExpTimeUS(uint64_t ticks) const {
    if (pixelClock == 0)
        return 0;
    return static_cast<uint32_t>((ticks * 1'000'000 + pixelClock / 2) / pixelClock);
}

uint16_t CAEAFEIR::VsizeToFrameRate(uint32_t lines) const {
    const uint64_t d = uint64_t{virtFrmWidth} * std::max<uint32_t>(lines, 1);
    return static_cast<uint16_t>(
        std::min<uint64_t>(DivideOrZero(uint64_t{pixelClock} * 256, d), 0xFFFF));
}

void CAEAFEIR::InitExposureModeRanges(EITModeRanges* ranges) {
    CAEAFE::InitExposureModeRanges(ranges);
    m_ir.maxExposure = ExposureToExpTimeUS(ranges->maxShutterEIT);
    m_ir.maxEitUs =
        pixelClock == 0
            ? 0.0f
            : static_cast<float>(static_cast<double>(ranges->maxTotalEIT) * 1e6 / pixelClock);
    m_minFrameRate = VsizeToFrameRate(maxVirtFrmHeight);
    m_maxFrameRate = VsizeToFrameRate(virtFrmHeight);
    m_probeExposureTicks =
        static_cast<uint32_t>((uint64_t{kIRProbeExposureUs} * pixelClock + 500'000) / 1'000'000);
}

void CAEAFEIR::initZIDAEParams(uint32_t us, uint16_t gain, eStrobeType strobe) {
    m_ir.exposureUs = m_ir.initialExposure = us;
    m_ir.analogGain = gain;
    m_ir.digitalGain = 256;
    m_ir.projectorPower = strobe == eStrobeType::ProjectorFlood ? kPowerFull : 0;
    m_ir.exposureGain = static_cast<float>(us) * gain / 256;
}

void CAEAFEIR::StoreZIDAEParams(bool withProjector) {
    m_zid.exposure = current.exposure;
    m_zid.analogGain = current.analogGain;
    m_zid.pattern = withProjector ? kPatternFlood : 0;
    m_zid.faceSize = m_faceSize;
    m_zid.valid = true;
}

void CAEAFEIR::SetProjectorBlock(const ProjectorMode* block) {
    m_projectorBlockSet = block != nullptr;
    m_projectorBlock = block != nullptr ? *block : ProjectorMode{};
}

void CAEAFEIR::SetMiscAEParams(const sAEIRMiscParam& p) {
    switch (p.type) {
    case 0:
        m_sequenceWord = p.value[0];
        m_secondSequenceWord = p.value[1];
        break;
    case 1:
        m_hostWord = p.value[0];
        break;
    case 2:
        m_patternLock = static_cast<uint8_t>(p.value[0]) != 0;
        break;
    default:
        break;
    }
}

void CAEAFEIR::PropertyWrite(uint32_t id, uint32_t value) {
    if (id == kPropertyMinExposure)
        m_minExposureOverrideUs = value;
    else if (id == kPropertyProjectorAuto)
        m_projectorAuto = value != 0;
    else
        CAEAFE::PropertyWrite(id, value);
}

void CAEAFEIR::PropertyRead(uint32_t id, uint32_t* value) {
    if (id == kPropertyProjectorAuto)
        *value = m_projectorAuto;
    else
        CAEAFE::PropertyRead(id, value);
}

void CAEAFEIR::SetFaceData(const sCIspFDProcDescr* d, const sCIspFDProcFaceDescr* faces,
                           sCIspMetaDataSharedAE* host) {
    if (d != nullptr) {
        m_faceDescr = *d;
        const size_t n = std::min<size_t>(d->count, kIRMaxFaces);
        for (size_t i = 0; i < n && faces != nullptr; i++)
            std::memcpy(m_faces[i], faces[i].rect, sizeof(m_faces[i]));
    }
    // A face of more than 400 (the face-size word) is near enough for the dense pattern.
    const bool near = m_faceDescr.count != 0 && m_faceSize > 400;
    m_hostProjectorWord = near ? 4 : 2;
    if (host != nullptr)
        host->projectorWord = m_hostProjectorWord;
}

// Metering.

uint32_t CAEAFEIR::EstimateCurrentBrightness() {
    tileLumaMin = UINT32_MAX;
    tileLumaMax = 0;
    tileChangeMax = 0;
    prevSceneBrightnessEstimate = curSceneBrightnessEstimate;
    const uint32_t rows = std::min<uint32_t>(numTilesY, kAEMaxTileRows);
    const uint32_t cols = std::min<uint32_t>(numTilesX, kAEMaxTileColumns);
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 0; c < cols; c++) {
            uint32_t luma = 0;
            if (tileStats != nullptr) {
                const _TILE_Stat_Elem& t = tileStats[r * numTilesX + c];
                const uint64_t sum = (uint64_t{pseudoYWeights[0]} * t.red[0] +
                                      uint64_t{pseudoYWeights[1]} * t.green[0] +
                                      uint64_t{pseudoYWeights[2]} * t.blue[0]) >>
                                     10;
                luma = static_cast<uint32_t>(DivideOrZero(sum, uint64_t{t.count[0]}));
            }
            const uint32_t last = prevTileLuma[r][c];
            tileChangeMax = std::max(tileChangeMax, luma > last ? luma - last : last - luma);
            tileLumaMin = std::min(tileLumaMin, luma);
            tileLumaMax = std::max(tileLumaMax, luma);
            tileLuma[r][c] = prevTileLuma[r][c] = luma;
        }
    }
    if (rows == 0 || cols == 0)
        tileLumaMin = 0;
    const uint32_t metered = SummariseTileBrightness();
    curSceneBrightnessEstimate = std::max<uint32_t>(metered, 1);
    const bool captureFlag = meta != nullptr && (meta->captureMode & 0x0E) != 0;
    const eStrobeType strobe = meta != nullptr ? meta->ae.strobeType : eStrobeType::None;
    if ((strobe == eStrobeType::None || strobe == eStrobeType::ProjectorFlood) && !captureFlag)
        fdIrAE();
    curSceneBrightnessEstimate = std::max<uint32_t>(m_ir.usedBrightness, 1);
    m_ir.target = inputTargetBrightness;
    targetSceneBrightness = inputTargetBrightness;
    return curSceneBrightnessEstimate;
}

void CAEAFEIR::fdIrAE() {
    if (meta != nullptr) {
        const sAEMetaData& a = meta->ae;
        m_ir.frameRate = VsizeToFrameRate(a.vFrameSize);
        m_ir.exposureUs = m_ir.initialExposure = ExposureToExpTimeUS(a.exposure);
        m_ir.analogGain = a.analogGain;
        m_ir.digitalGain = a.digitalGain;
        m_ir.sensorGain = a.sensorDigitalGain;
        m_ir.exposureGain = a.exposure == 0 ? static_cast<float>(m_ir.exposureUs)
                                            : static_cast<float>(static_cast<double>(currentEIT) *
                                                                 m_ir.exposureUs / a.exposure);
    }
    const uint32_t* histogram = nullptr;
    if (stats != nullptr) {
        m_ir.region[0] = stats->tileRegionX;
        m_ir.region[1] = stats->tileRegionY;
        m_ir.region[2] = stats->tileRegionWidth;
        m_ir.region[3] = stats->tileRegionHeight;
        const sStatHistogram* h = StatHistogramGet(*stats);
        histogram = h != nullptr ? h->bins[0] : nullptr;
        const size_t n = std::min<size_t>(m_faceDescr.count, kIRMaxFaces);
        const uint64_t sx = stats->scaleX >> stats->shiftX;
        const uint64_t sy = stats->scaleY >> stats->shiftY;
        for (size_t i = 0; i < n; i++) {
            m_faceRects[i][0] = static_cast<uint32_t>((m_faces[i][0] * sx) >> 16);
            m_faceRects[i][1] = static_cast<uint32_t>((m_faces[i][1] * sy) >> 16);
            m_faceRects[i][2] = static_cast<uint32_t>((m_faces[i][2] * sx) >> 16);
            m_faceRects[i][3] = static_cast<uint32_t>((m_faces[i][3] * sy) >> 16);
        }
    }
    computeIRExposureParameters(histogram, kStatHistogramBins);
}

void CAEAFEIR::computeIRExposureParameters(const uint32_t* histogram, size_t bins) {
    m_ir.percentile90 = -1;
    if (histogram != nullptr) {
        uint64_t total = 0;
        for (size_t i = 0; i < bins; i++)
            total += histogram[i];
        uint64_t running = 0;
        for (size_t i = 0; i < bins && total != 0; i++) {
            running += histogram[i];
            if (static_cast<double>(running) >= 0.9 * static_cast<double>(total)) {
                m_ir.percentile90 = static_cast<int32_t>(i);
                break;
            }
        }
    }
    m_ir.globalBrightness = curSceneBrightnessEstimate;
    m_ir.faceCount = static_cast<int32_t>(std::min<size_t>(m_faceDescr.count, kIRMaxFaces));
    if (m_ir.faceCount > 0) {
        const sIRTileGeometry g = {m_ir.region[0], m_ir.region[1], m_ir.region[2], m_ir.region[3]};
        m_ir.faceBrightness = calculateFaceAverage(tileLuma, m_faceRects[0], g);
        m_ir.usedBrightness = m_ir.faceBrightness;
        std::memcpy(m_ir.faceRect, m_faceRects[0], sizeof(m_ir.faceRect));
    } else {
        m_ir.faceBrightness = kAllOnes;
        m_ir.usedBrightness = m_ir.globalBrightness;
        std::fill(std::begin(m_ir.faceRect), std::end(m_ir.faceRect), kAllOnes);
    }
    m_ir.target = inputTargetBrightness;
    std::memcpy(m_ir.tiles, tileLuma, sizeof(m_ir.tiles));
}

uint32_t CAEAFEIR::calculateFaceAverage(const uint32_t tiles[kAEMaxTileRows][kAEMaxTileColumns],
                                        const uint32_t rect[4], const sIRTileGeometry& g) {
    // Each tile of the 16 x 16 grid is 256 units wide and high.
    const auto units = [](int64_t v, int64_t origin, int64_t size) {
        return std::max<int64_t>(0, DivideOrZero((v - origin) * 4096, size));
    };
    const int64_t left = units(rect[0], g.x, g.width);
    const int64_t right = units(int64_t{rect[0]} + rect[2], g.x, g.width);
    const int64_t top = units(rect[1], g.y, g.height);
    const int64_t bottom = units(int64_t{rect[1]} + rect[3], g.y, g.height);
    int64_t across[16], down[16];
    for (int i = 0; i < 16; i++) {
        const int64_t a = 256 * i, b = a + 256;
        across[i] = std::max<int64_t>(0, std::min(b, right) - std::max(a, left));
        down[i] = std::max<int64_t>(0, std::min(b, bottom) - std::max(a, top));
    }
    uint64_t sum = 0, weight = 0;
    for (int r = 0; r < 16; r++) {
        for (int c = 0; c < 16; c++) {
            const uint64_t w = static_cast<uint64_t>(across[c] * down[r]);
            sum += w * tiles[r][c];
            weight += w;
        }
    }
    return static_cast<uint32_t>(DivideOrZero(sum, weight));
}

// The exposure law.

uint32_t CAEAFEIR::ProjectorLimitUs() const {
    const uint32_t limit = meta != nullptr ? meta->projectorExposureLimitUs : 0;
    return limit != 0 ? limit : std::max<uint32_t>(m_ir.maxExposure, 1);
}

void CAEAFEIR::Fit(uint64_t x, uint32_t cap, uint32_t minimum) {
    uint32_t e = static_cast<uint32_t>(std::min<uint64_t>(x >> 8, cap));
    m_ir.analogGain = m_ir.digitalGain = 256;
    if (e == cap && e != 0) {
        m_ir.analogGain =
            static_cast<uint16_t>(std::min<uint64_t>(std::max<uint64_t>(x / e, 256), maxHighAGC));
    } else if (e < minimum) {
        e = minimum;
    }
    m_ir.exposureUs = e;
}

void CAEAFEIR::calculateNextSettings() {
    const uint64_t e = static_cast<uint64_t>(std::max(0.0f, m_ir.exposureGain) * 256);
    const uint64_t d = e * m_ir.target / std::max<uint32_t>(m_ir.usedBrightness, 1);
    const uint32_t cap = maxIntegrationUs != 0 ? maxIntegrationUs : UINT32_MAX;
    const uint32_t c =
        std::max<uint32_t>(std::min(m_ir.maxExposure != 0 ? m_ir.maxExposure : cap, cap), 1);
    const uint32_t limit = ProjectorLimitUs();
    const uint32_t p = std::min(limit, c);
    const uint32_t m = m_minExposureOverrideUs != 0 ? m_minExposureOverrideUs : limit / 5;
    const bool projector = meta != nullptr && meta->ae.strobeType == eStrobeType::ProjectorFlood;
    const uint16_t high = static_cast<uint16_t>(m_ir.projectorPowerHigh);
    const uint16_t low = static_cast<uint16_t>(m_ir.projectorPowerLow);
    switch (aeMode) {
    case 2:
        if (projector)
            Fit(e, p, m);
        else
            Fit(d, c, m);
        m_ir.projectorPower = 0;
        break;
    case 3:
    case 6:
    case 7:
    case 8:
        if (projector) {
            Fit(d, p, m);
        } else {
            if (aeMode == 6 || aeMode == 7) {
                m_twoFrameRequest = true;
                m_twoFramePatternLock = aeMode == 7;
            }
            Fit(e, p, m);
        }
        m_ir.projectorPower = high;
        break;
    case 4:
        if (projector) {
            // The alternative setting for a face-authentication capture.
            Fit(d, p, m);
            m_altExposureUs = m_ir.exposureUs;
            m_altGain = m_ir.analogGain;
            m_altPending = true;
        }
        Fit(e, p, m);
        m_ir.projectorPower = 0;
        break;
    case 5:
        if (projector) {
            Fit(d, p, m);
            m_ir.projectorPower = high;
        } else {
            Fit(d, c, m);
            m_ir.projectorPower = 0;
        }
        Fit(d, p, m_minExposureOverrideUs);
        break;
    default:
        if (projector) {
            if (d >= uint64_t{m} * 256 || m_ir.frameCounter <= m_ir.switchFrame) {
                Fit(d, p, m);
                m_ir.projectorPower = low;
            } else {
                Fit(e, c, m);
                m_ir.projectorPower = 0;
            }
        } else if (d < uint64_t{maxHighAGC} * c) {
            Fit(d, c, m);
            m_ir.projectorPower = 0;
        } else {
            // Too dark without light: the projector lights the next frames.
            m_ir.switchFrame = m_ir.frameCounter;
            Fit(uint64_t{p} * 256, p, m);
            m_ir.projectorPower = low;
        }
        break;
    }
    m_ir.lastGlobal = m_ir.globalBrightness;
    m_ir.lastFace = m_ir.faceBrightness;
    m_ir.frameCounter++;
}

void CAEAFEIR::SetParamsToMeetTargetEIT(uint64_t, EITUpdateParams* u, uint32_t) {
    calculateNextSettings();
    uint32_t us = m_ir.exposureUs;
    if (ProjectorOn())
        us = std::min(us, ProjectorLimitUs());
    *u = {};
    u->exposure = static_cast<uint32_t>((uint64_t{us} * pixelClock + 500'000) / 1'000'000);
    uint32_t lines =
        static_cast<uint32_t>(DivideOrZero(uint64_t{u->exposure}, uint64_t{virtFrmWidth}));
    lines = std::clamp(lines, virtFrmHeight, std::max(virtFrmHeight, maxVirtFrmHeight));
    if (ProjectorOn() && pixelClock != 0) {
        const uint64_t frameUs = uint64_t{lines} * virtFrmWidth * 1'000'000 / pixelClock;
        const int64_t slack = static_cast<int64_t>(frameUs) - us + m_ir.initialExposure;
        if (slack < kProjectorSlackUs) {
            const uint64_t missing = static_cast<uint64_t>(kProjectorSlackUs - slack);
            lines += static_cast<uint32_t>(
                         DivideOrZero(missing * pixelClock, uint64_t{virtFrmWidth} * 1'000'000)) +
                     1;
        }
    }
    u->vFrameSize = lines;
    u->analogGain = m_ir.analogGain;
    u->digitalGain = m_ir.digitalGain;
    u->ispGain = 256;
    u->eit = ComputeEIT(*u, 0x100);
    const bool newExposure = meta == nullptr || u->exposure != meta->ae.exposure;
    u->updateFlags =
        aeMode == 8 || newExposure || integrationOverride ? kIRUpdateWithExposure : kIRUpdate;
    u->sifrEnabled = 0;
    u->sifrExposure = 0;
}

void CAEAFEIR::SetParamsToMeetTargetEIT(uint64_t eit, eCAETableType, EITUpdateParams* u, bool, bool,
                                        uint32_t, uint32_t, float, int) {
    SetParamsToMeetTargetEIT(eit, u, 0);
}

// Results.

void CAEAFEIR::HostWords(sCIspMetaDataSharedAE* host) const {
    if (host == nullptr)
        return;
    host->projectorWord = m_hostProjectorWord;
    host->infraredWord = m_hostWord;
    host->sequenceAux = static_cast<int32_t>(m_sequenceWord);
    host->secondInfraredWord = m_secondSequenceWord;
    std::memcpy(&host->faceExposureDetail[13], m_ir.faceRect, sizeof(m_ir.faceRect));
    for (size_t r = 0; r < 16; r++)
        for (size_t c = 0; c < 32; c++)
            host->tileBrightness[r * 32 + c] =
                static_cast<uint16_t>(std::min<uint32_t>(m_ir.tiles[r][c], 0xFFFF));
    host->faceExposureSummary[4] = static_cast<uint32_t>(m_ir.percentile90);
}

void CAEAFEIR::GetMetaData(const sMetaData* frame, sAEMetaDataExt* result,
                           sCIspMetaDataSharedAE* host, const sFlashMetaData*,
                           sCIspMetaDataSharedCTMStats* tiles) {
    CAEAFE::GetMetaData(frame, result, host, nullptr, tiles);
    sAEStrobeWords& strobe = result->illumination.strobe;
    if (m_projectorBlockSet)
        result->updateFlags |= kAEUpdateProjectorMode;
    if ((result->updateFlags & kAEUpdateProjectorMode) != 0) {
        result->illumination.projector.frame = m_projectorBlock;
    } else if ((result->updateFlags & 0x400) != 0) {
        strobe.strobeType = ProjectorOn() ? eStrobeType::ProjectorFlood : eStrobeType::None;
        strobe.strobeValue = 0;
        strobe.secondStrobeType = eStrobeType::None;
        strobe.secondStrobeValue = kAllOnes;
    }
    result->sequenceAux = static_cast<int32_t>(m_sequenceWord);
    if (aeMode == 5) {
        result->sequenceType = static_cast<eAESequenceType>(2);
    } else if (m_twoFrameRequest) {
        // A probe frame for the pattern's lock, then the depth frame.
        result->sequenceType = static_cast<eAESequenceType>(0x100);
        EITUpdateParams* slots = result->table.single.brackets;
        slots[0] = current;
        slots[0].exposure = m_probeExposureTicks;
        slots[0].analogGain = slots[0].digitalGain = 256;
        slots[0].bracketMode = static_cast<eAEBracketingMode>(m_twoFramePatternLock ? 18 : 255);
        slots[1] = current;
        slots[1].exposure = result->exposure;
        slots[1].bracketMode = static_cast<eAEBracketingMode>(255);
        strobe.projectorPattern[0] = static_cast<eStrobeType>(kPatternProbe);
        strobe.projectorPattern[1] = static_cast<eStrobeType>(kPatternFlood);
        for (int i = 0; i < 2; i++) {
            strobe.projectorAux[i] = 0;
            strobe.projectorRepeat[i] = kAllOnes;
        }
        result->bracketCount = 2;
        m_twoFrameRequest = false;
    } else {
        result->sequenceType = static_cast<eAESequenceType>(0);
    }
    if (result->updateFlags != 0)
        LogExposure(*result);
    result->aeModeCopy = aeMode;
    HostWords(host);
}

void CAEAFEIR::LogExposure(const sAEMetaDataExt& r) const {
    const auto us = [this](uint64_t ticks) {
        return pixelClock == 0 ? 0.0 : static_cast<double>(ticks) * 1e3 / pixelClock;
    };
    const double frameMs = us(uint64_t{r.vFrameSize & 0xFFFFFF} * virtFrmWidth);
    const auto power = static_cast<unsigned>(m_ir.projectorPower);
    if (static_cast<uint32_t>(r.sequenceType) == 0x100 && r.bracketCount >= 2) {
        for (int k = 0; k < 2; k++) {
            const EITUpdateParams& s = r.table.single.brackets[k];
            const char* format =
                k == 0
                    ? "AE-IR:AE#0 (0x%x, %d)(ec %d), exp %.3f(%u), vTime %.3f, ag 0x%x, aemode %u, "
                      "ir %u\n"
                    : "AE-IR:AE#1 (0x%x, %d)(ec %d), exp %.3f(%u), vTime %.3f, ag 0x%x, aemode %u, "
                      "ir %u\n";
            KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning + 1, "", format, s.updateFlags,
                        r.updateNumber, k, us(s.exposure), s.exposure, frameMs, s.analogGain,
                        aeMode, power);
        }
        return;
    }
    KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning + 1, "",
                "AE-IR:AE# (0x%x, %d), exp %.3f(%u), vTime %.3f, ag 0x%x, aemode %u, ir %u\n",
                r.updateFlags, r.updateNumber, us(r.exposure), r.exposure, frameMs, r.analogGain,
                aeMode, power);
}

void CAEAFEIR::GetMetaDataExpManual(const sMetaData* frame, sAEMetaDataExt* result,
                                    CAEManualExposureGainSet* request, sCIspMetaDataSharedAE* host,
                                    sCIspMetaDataSharedCTMStats* tiles,
                                    const SensorConfigParams* sensor) {
    if (request != nullptr && request->integrationTimeUs == kManualProjectorLimitUs &&
        frame != nullptr)
        request->integrationTimeUs = frame->projectorExposureLimitUs;
    CAEAFE::GetMetaDataExpManual(frame, result, request, host, tiles, sensor);
}

void CAEAFEIR::SetUpBktProjectorEitUpdateParam(uint32_t exposure, uint32_t frameLength,
                                               uint16_t gain, uint8_t index, uint8_t count,
                                               uint64_t requested, eAEBracketingMode mode,
                                               EITUpdateParams* u) const {
    *u = {};
    u->exposure = exposure;
    u->vFrameSize = frameLength;
    u->analogGain = gain;
    u->digitalGain = 256;
    u->ispGain = 256;
    u->eit = ComputeEIT(*u, 0x100);
    u->bracketMode = mode;
    u->bracketIndex = index;
    u->isFirstBracket = index == 0;
    u->isLastBracket = index + 1 == count;
    u->targetRatio =
        static_cast<int32_t>(std::min<uint64_t>(DivideOrZero(requested * 256, u->eit), INT32_MAX));
    const auto m = static_cast<uint32_t>(mode);
    u->updateFlags = m >= 10 && m <= 13 ? kIRUpdateWithExposure : (m == 14 ? 0x25E : 0x5E);
    // A trace line above the warnings' level.
    KFX_LINE_IF(
        DbgLevelGet(), kDbgLevelWarning + 1, "", "IRBkt mode %d, exp/v/g (%dus/%dus/0x%x), #%d\n",
        static_cast<int>(m), static_cast<int>(ExposureToExpTimeUS(exposure)),
        static_cast<int>(ExposureToExpTimeUS(uint64_t{frameLength} * virtFrmWidth)), gain, index);
}

void CAEAFEIR::SetProjectorRepeatSequence(const sAEProjectorRepeatSequenceParams& p,
                                          sAEMetaDataIR* result, sCIspMetaDataSharedAE* host,
                                          const sMetaData* frame) {
    EITUpdateParams plain = {};
    SetParamsToMeetTargetEIT(0, &plain, 0);
    const size_t count = std::min<size_t>(p.count, kAEMaxBrackets);
    const uint32_t flood =
        std::min(static_cast<uint32_t>((uint64_t{9000} * pixelClock + 500'000) / 1'000'000),
                 current.exposure);
    sAEStrobeWords& strobe = result->illumination.strobe;
    for (size_t i = 0; i < count; i++) {
        EITUpdateParams& s = result->table.single.brackets[i];
        s = current;
        s.updateFlags = kIRUpdateWithExposure;
        s.vFrameSize = current.vFrameSize;
        const uint32_t pattern = p.patterns[i];
        s.exposure = pattern == 0 || pattern == kPatternFlood ? flood : m_probeExposureTicks;
        strobe.projectorPattern[i] = static_cast<eStrobeType>(pattern);
        strobe.projectorAux[i] = 0;
        strobe.projectorRepeat[i] = kAllOnes;
    }
    CAEAFE::GetMetaData(frame, result, host, nullptr, nullptr);
    result->sequenceType = static_cast<eAESequenceType>(count > 0 ? 1 : 6);
    result->updateFlags = kIRUpdateWithExposure;
    result->bracketingActive = 0;
    result->bracketCount = static_cast<uint8_t>(count);
    result->bracketParamFlag = p.flag;
    result->sequenceAux = static_cast<int32_t>(m_sequenceWord);
    result->aeModeCopy = aeMode;
    HostWords(host);
}

// Projector brackets.

void CAEAFEIR::AdjustBracketingVsizeForFocus(uint8_t, uint8_t, const sAEBracketingParams&,
                                             sAEMetaDataExt* r, const sMetaData*) {
    if (r == nullptr)
        return;
    r->bracketCursor = 0;
    for (size_t k = 0; k < kAEMaxBrackets; k++) {
        for (EITUpdateParams* t : {r->table.single.brackets, r->table.single.bracketsSecondary}) {
            t[k].focusMove = 0;
            t[k].sifrOption = 0;
            t[k].sifrEnabled = 0;
            t[k].sifrTurningOff = 0;
        }
    }
}

void CAEAFEIR::PatternChoices(const sAEBracketingParams& p, uint32_t faceSize,
                              uint32_t out[4]) const {
    if (m_patternLock) {
        out[0] = out[1] = out[2] = out[3] = kPatternProbe;
        return;
    }
    static constexpr uint32_t kP1[6] = {6, 5, 6, 5, 6, 5};
    static constexpr uint32_t kP2[6] = {6, 5, 7, 4, 6, 5};
    static constexpr uint32_t kP3[6] = {6, 5, 7, 4, 7, 4};
    static constexpr uint32_t kP4[4] = {6, 5, 7, 4};
    const uint32_t a = p.patternSelectA;
    const uint32_t b = p.patternSelectB;
    if (a >= 1 && a <= 6 && b >= 1 && b <= 4) {
        out[0] = kP1[a - 1];
        out[1] = kP2[a - 1];
        out[2] = kP3[a - 1];
        out[3] = kP4[b - 1];
    } else {
        out[0] = 5;
        out[1] = out[2] = out[3] = faceSize > 400 ? 4 : 5;
    }
    if (m_projectorAuto)
        for (int i = 1; i < 4; i++)
            if (out[i] == 4)
                out[i] = 5;
}

bool CAEAFEIR::GetMetaDataBracketing(uint64_t metered, uint8_t first, uint8_t end,
                                     const sAEBracketingParams& p, sAEMetaDataExt* r,
                                     sCIspMetaDataSharedAE* host,
                                     sCIspMetaDataSharedCTMStats* tiles, const sMetaData* frame,
                                     const SensorConfigParams* own,
                                     const SensorConfigParams* other) {
    const uint32_t mode = p.mode;
    const bool projector = (mode >= 10 && mode <= 14) || mode == 100;
    if (!projector)
        return CAEAFE::GetMetaDataBracketing(metered, first, end, p, r, host, tiles, frame, own,
                                             other);
    if (r == nullptr || frame == nullptr)
        return false;
    end = static_cast<uint8_t>(std::min<uint32_t>(end, p.count));
    if (end < first || end - first > kAEMaxBrackets)
        return false;
    // The working exposure of the capture.
    if (m_altPending) {
        m_zidExposure =
            static_cast<uint32_t>((uint64_t{m_altExposureUs} * pixelClock + 500'000) / 1'000'000);
        m_zidGain = m_altGain;
        m_altPending = false;
    } else {
        EITUpdateParams plain = {};
        SetParamsToMeetTargetEIT(metered, &plain, 0);
        m_zidExposure = plain.exposure;
        m_zidGain = plain.analogGain;
    }
    const uint32_t faceSize = m_zid.valid ? m_zid.faceSize : m_faceSize;
    uint32_t P[4];
    PatternChoices(p, faceSize, P);
    const uint32_t probe = m_probeExposureTicks;
    uint32_t depthExposure = frame->ae.exposure;
    uint16_t depthGain = frame->ae.analogGain;
    uint32_t depthPattern = m_ir.projectorPower != 0 ? kPatternFlood : 0;
    if (m_zid.valid) {
        depthExposure = m_zid.exposure;
        depthGain = m_zid.analogGain;
        depthPattern = m_zid.pattern;
    }
    const uint32_t floor = frame->ae.minVFrameSize;
    const uint64_t line = virtFrmWidth != 0 ? virtFrmWidth : 1;
    const auto lengthOf = [&](uint64_t ticks) {
        return static_cast<uint32_t>(std::clamp<uint64_t>(DivideOrZero(ticks, line), floor,
                                                          std::max<uint32_t>(floor, 0xFFFF)));
    };
    EITUpdateParams* slot = r->table.single.brackets;
    sAEStrobeWords& strobe = r->illumination.strobe;
    const auto bm = static_cast<eAEBracketingMode>(mode);
    uint8_t n = 0;
    const auto put = [&](uint32_t exposure, uint16_t gain, uint32_t pattern, uint32_t aux,
                         uint32_t aux2, uint32_t repeat, eAEBracketingMode slotMode, uint32_t extra,
                         uint8_t count) {
        if (n >= kAEMaxBrackets)
            return;
        SetUpBktProjectorEitUpdateParam(exposure, lengthOf(uint64_t{exposure} + extra), gain, n,
                                        count, metered, slotMode, &slot[n]);
        strobe.projectorPattern[n] = static_cast<eStrobeType>(pattern);
        strobe.projectorAux[n] = aux;
        strobe.projectorAux2[n] = static_cast<eStrobeType>(aux2);
        strobe.projectorRepeat[n] = repeat;
        n++;
    };
    const uint8_t count = static_cast<uint8_t>(end - first);
    const uint32_t limitUs =
        frame->projectorExposureLimitUs != 0 ? frame->projectorExposureLimitUs : ProjectorLimitUs();
    const uint32_t limitTicks =
        static_cast<uint32_t>((uint64_t{limitUs} * pixelClock + 500'000) / 1'000'000);
    switch (mode) {
    case 10:
        for (uint8_t k = 0; k < count; k++) {
            const uint8_t i = static_cast<uint8_t>(first + k);
            const uint32_t pattern = p.projectorPattern[i];
            const uint32_t extra = static_cast<uint32_t>(
                (uint64_t{p.irExtraTime[i]} * pixelClock + 500'000) / 1'000'000);
            if (pattern == 0 || pattern == kPatternFlood) {
                const uint32_t us = ExplicitExposureUs(p, i);
                uint32_t e =
                    us != 0
                        ? static_cast<uint32_t>((uint64_t{us} * pixelClock + 500'000) / 1'000'000)
                        : (m_zid.valid ? m_zid.exposure : m_zidExposure);
                e = std::min(e, limitTicks);
                put(e, p.gain[i] != 0 ? p.gain[i] : 256, pattern, 0, 0, kAllOnes, bm, extra, count);
            } else {
                put(probe, 256, pattern, p.patternWord[i], 0, kAllOnes, bm, extra, count);
            }
        }
        break;
    case 11:
    case 100: {
        const uint8_t total = static_cast<uint8_t>(mode == 100 ? count + 1 : count);
        if (mode == 100)
            put(probe, 256, P[0], 0, 0, kAllOnes, eAEBracketingMode::InfraredProbe, 0, total);
        m_random = m_random != 0 ? m_random : (frame->timestamp | 1);
        for (uint8_t pair = 0; 2 * pair < count; pair++) {
            const uint8_t i = static_cast<uint8_t>(first + 2 * pair);
            const uint16_t word = p.patternWord[i];
            const uint32_t pattern = word != 0 ? P[3] : (pair % 2 == 0 ? P[2] : P[1]);
            bool probeFirst = false;
            const uint32_t order = ExplicitOrderWord(p);
            if (order == 1) {
                m_random = m_random * 6364136223846793005ull + 1442695040888963407ull;
                probeFirst = (m_random >> 63) != 0;
            } else if (order == 2) {
                probeFirst = (word & 0x8000) != 0;
            }
            const auto probeFrame = [&] {
                put(probe, 256, pattern, word, 0, m_probeCounter,
                    static_cast<eAEBracketingMode>(11), 0, total);
            };
            const auto depthFrame = [&] {
                put(depthExposure, depthGain, depthPattern, 0, pattern, m_probeCounter,
                    static_cast<eAEBracketingMode>(11), 0, total);
            };
            if (probeFirst) {
                probeFrame();
                depthFrame();
            } else {
                depthFrame();
                probeFrame();
            }
        }
        break;
    }
    case 12:
        if (count == 2) {
            put(depthExposure, depthGain, depthPattern, 0, P[2], m_probeCounter, bm, 0, 2);
            put(probe, 256, P[2], p.patternWord[first], 0, m_probeCounter, bm, 0, 2);
        } else if (count == 1) {
            put(probe, 256, P[2], p.patternWord[first], 0, m_probeCounter, bm, 0, 1);
        } else {
            KFX_ERROR("%s: secret probe capture count incorrect: %u\n", Name(),
                      static_cast<unsigned>(count));
        }
        m_probeCounter++;
        break;
    case 13:
        put(probe, 256, P[0], 0, 0, kAllOnes, bm, 0, 1);
        break;
    case 14: {
        // Each slot is a projector-mode frame (its update flags carry kAEUpdateProjectorMode):
        // the capture applies the slot's whole drive, so the result's illumination holds the
        // request's modes, not strobe words.
        sAEProjectorModes& modes = r->illumination.projector;
        modes = {};
        for (uint8_t k = 0; k < count && n < kAEMaxBrackets; k++) {
            const uint8_t i = static_cast<uint8_t>(first + k);
            uint32_t e = static_cast<uint32_t>(
                (uint64_t{ExplicitExposureUs(p, i)} * pixelClock + 500'000) / 1'000'000);
            e = static_cast<uint32_t>(std::max<uint64_t>(e, minimumEIT));
            SetUpBktProjectorEitUpdateParam(e, lengthOf(e), p.gain[i] != 0 ? p.gain[i] : 256, n,
                                            count, metered, bm, &slot[n]);
            modes.brackets[n] = p.projectorMode[i];
            n++;
        }
        break;
    }
    default:
        break;
    }
    for (uint8_t k = 1; k + 1 < n; k++)
        slot[k].vFrameSize = slot[k + 1].vFrameSize;
    for (uint8_t k = 0; k < n; k++)
        slot[k].focusMove = 0;
    r->bracketingActive = 1;
    r->preBracket = 0;
    r->bracketCount = n;
    r->bracketCursor = 0;
    r->bracketingMode = bm;
    r->sifrOption = 0;
    r->bracketParamFlag = p.flag;
    CAEAFE::GetMetaData(frame, r, host, nullptr, tiles);
    return true;
}
