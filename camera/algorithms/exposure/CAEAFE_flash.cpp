// Flash capture: the snapshots of the exposure in force, the comparison of the preflash frame
// with the flash-off frame, the main-flash exposure and the three-frame sequence that carries it,
// and the way back to the ambient exposure afterwards.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "camera/algorithms/exposure/face_average.h"
#include "camera/common/math/fixed_point.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

constexpr uint32_t kMaxManualFlashUs = 300'000;
constexpr uint32_t kFlashMarginUs = 3600;
constexpr uint64_t kUnity = 0x100;

uint64_t Min(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

uint64_t Max(uint64_t a, uint64_t b) {
    return a > b ? a : b;
}

uint16_t Gain16(uint64_t gain) {
    return static_cast<uint16_t>(gain > 0xFFFF ? 0xFFFF : gain);
}

uint32_t Lux16(float lux) {
    return lux <= 0 ? 0 : lux >= 65535.0f ? 65535u : static_cast<uint32_t>(lux);
}

// The EV-minus ratio that a snapshot keeps in the u16 behind its setting's digital gain.
uint16_t SettingEvMinus(const EITUpdateParams& s) {
    uint16_t v;
    std::memcpy(&v, s.reserved16, sizeof(v));
    return v;
}

void SettingEvMinusSet(EITUpdateParams& s, uint16_t v) {
    std::memcpy(s.reserved16, &v, sizeof(v));
}

void SifrClear(EITUpdateParams& u) {
    u.sifrExposure = 0;
    u.sifrBlend = 0;
    u.sifrAnalogGain = u.sifrDigitalGain = 0x100;
    u.sifrReadoutOffset = 0;
    u.sifrEnabled = 0;
    u.sifrOption = 0;
    u.sifrForcedAux = 0;
}

}  // namespace

void CAEAFE::StoreAEParams(sFlashAEParams* r) const {
    if (r == nullptr)
        return;
    *r = {};
    r->luxEstimate = luxMean;
    r->luxSecond = luxP25;
    r->luxThird = luxP75;
    r->meteredBrightness = curSceneBrightnessEstimate;
    r->minFrameLength = virtFrmHeight;
    r->maxFrameLength = maxVirtFrmHeight;
    r->setting = current;
    r->setting.updateFlags = 0;
    SettingEvMinusSet(r->setting, static_cast<uint16_t>(evMinusRatio));
    r->binningGain = binningGain;
    r->contextConfig = currentConfig;
    r->inputTarget = inputTargetBrightness;
    std::memcpy(r->meteringResult, meteringWords, sizeof(r->meteringResult));
    r->faceExposureWord = fdState != nullptr ? fdState->debugParams[0] : 0;
    r->limitsChanged = 0;
    r->lux = luxF;
}

void CAEAFE::ReAverageFlashOffOverFaces() {
    if (fdState == nullptr || stats == nullptr || flashOffFaceCount != 0 || runningFaceCount == 0)
        return;
    sAEFaceRect faces[10] = {};
    const size_t n = std::min<size_t>(fdState->faceList.count, 10);
    for (size_t i = 0; i < n; i++) {
        const uint32_t* r = fdState->faceListRects[i];
        faces[i] = {static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1]),
                    static_cast<int32_t>(r[2]), static_cast<int32_t>(r[3])};
    }
    const sAEFaceScale scale = {stats->scaleX, stats->scaleY, stats->shiftX, stats->shiftY};
    const sAETileRegion region = {stats->tileRegionX,
                                  stats->tileRegionY,
                                  stats->tileRegionWidth,
                                  stats->tileRegionHeight,
                                  16,
                                  16};
    uint32_t faceAverage = 0;
    flashOffSnapshot.meteringResult[0] = ReCalculateLODOffAverage(
        flashOffSnapshot.meteringResult[0], std::span<const sAEFaceRect>(faces, n), scale,
        flashOffTiles, region,
        static_cast<uint32_t>(std::max<int32_t>(fdState->params.maxFaceWeight, 0)), &faceAverage);
    flashOffSnapshot.meteringResult[4] = faceAverage;
}

// The preflash comparison of face metering: the faces' and the scene's light with and without the
// preflash, blended by the face weight, and the main-flash target eased where the flash adds
// little to a dim face.
void CAEAFE::ComparePreflashOnFaces(float k) {
    ReAverageFlashOffOverFaces();
    const sFlashAEParams& off = flashOffSnapshot;
    const sFlashAEParams& pre = preflashSnapshot;
    float* w = preflashWords;
    const auto lux = [this](uint32_t v, const sFlashAEParams& s) {
        return EstimateLuxLevel(static_cast<float>(v), s.binningGain, s.setting.eit);
    };
    float target = static_cast<float>(pre.meteringResult[1]);
    const uint32_t fw = pre.meteringResult[6];
    float s1 = 1.0f;
    float s2 = 1.0f;
    if (fw == 0) {
        const float la = lux(off.meteringResult[2], off);
        const float lp = std::max(lux(pre.meteringResult[2], pre), la);
        w[1] = la;
        w[2] = lp;
        w[3] = la + k * (lp - la) + 0.5f;
        s1 = lp < 5 ? 1.3f : lp < 15 ? 1.3f - 0.3f * (lp - 5) / 10 : 1.0f;
    } else {
        const float beta = static_cast<float>(std::min(5 * fw, 1024u));
        const float laf = lux(off.meteringResult[4], off);
        const float lpf = std::max(lux(pre.meteringResult[4], pre), laf);
        const float las = lux(off.meteringResult[2], off);
        const float lps = std::max(lux(pre.meteringResult[2], pre), las);
        const float df = lpf - laf;
        if (std::fabs(std::trunc(laf - lpf)) < 1)
            target = std::min(target, static_cast<float>(faceMeteringParams[4]));
        w[1] = (laf * beta + las * (1024 - beta)) / 1024;
        w[2] = (lpf * beta + lps * (1024 - beta)) / 1024;
        w[3] =
            ((laf + k * df + 0.5f) * beta + (las + k * (lps - las) + 0.5f) * (1024 - beta)) / 1024;
        const float w3 = w[2];
        s1 = w3 < 3 ? 1.3f : w3 < 6 ? 1.3f - 0.3f * (w3 - 3) / 3 : 1.0f;
        s2 = df < 10 ? 1.0f : df < 20 ? 1.0f - 0.3f * (df - 10) / 10 : 0.7f;
    }
    mainFlash.mainFlashTarget = fixed::Truncate<uint32_t>(
        std::min(static_cast<float>(faceMeteringParams[5]), s2 * s1 * target));
}

void CAEAFE::StoreAEParamsWithFlashOff() {
    StoreAEParams(&flashOffSnapshot);
    flashOffStored = true;
    std::memcpy(flashOffTiles, tileLuma, sizeof(flashOffTiles));
    flashOffMotion[0] = motionDx;
    flashOffMotion[1] = motionDy;
    flashOffFaceCount = runningFaceCount = fdState != nullptr ? fdState->faceList.count : 0;

    // A flash sequence that needs a frame length of its own gets it within the limits in force.
    const uint32_t f = mainFlash.flashFrameLength;
    if (f != 0 && f < maxVirtFrmHeight) {
        uint32_t floor = virtFrmHeight < f ? virtFrmHeight : f;
        uint32_t ceiling = f;
        const sEITParams& config = boundaries[currentConfig];
        const bool split =
            lastSent.valid ? lastSent.update.splitPDActive != 0 : current.splitPDActive != 0;
        if (config.splitPDCapable != 0 && split) {
            floor = DivideOrZero(uint32_t{floor * virtFrmWidth}, config.splitPDLineLength);
            ceiling = DivideOrZero(uint32_t{ceiling * virtFrmWidth}, config.splitPDLineLength);
        }
        virtFrmHeight = floor;
        maxVirtFrmHeight = ceiling;
        Configure();
        frameLimitsChanged = true;
    } else {
        frameLimitsChanged = false;
    }
    flashSequenceActive = true;
    flashPlan = false;
}

void CAEAFE::RestoreAEParams(const sFlashAEParams* q) {
    if (q == nullptr)
        return;
    const EITUpdateParams& s = q->setting;
    if (q->contextConfig == currentConfig || q->contextConfig >= kAEContextCount) {
        current.vFrameSize = s.vFrameSize;
        current.exposure = s.exposure;
        current.analogGain = s.analogGain;
        current.digitalGain = s.digitalGain;
        current.sifrExposure = s.sifrExposure;
        current.sifrBlend = s.sifrBlend;
        current.sifrAnalogGain = s.sifrAnalogGain;
        current.sifrDigitalGain = s.sifrDigitalGain;
        current.sifrReadoutOffset = s.sifrReadoutOffset;
        current.sifrEnabled = s.sifrEnabled;
        current.ispGain = s.ispGain;
        current.eit = s.eit;
        current.eitAux = s.eitAux;
        current.splitPDActive = s.splitPDActive;
        virtFrmHeight = q->minFrameLength;
        maxVirtFrmHeight = q->maxFrameLength;
        if (q->limitsChanged != 0)
            Configure();
    } else {
        // Taken in another sensor configuration: the same light in this one's clock and binning.
        const sEITParams& o = boundaries[q->contextConfig];
        const sEITParams& c = boundaries[currentConfig];
        const double factor =
            o.pixelClock == 0 || o.binningGain == 0
                ? 1.0
                : static_cast<double>(c.pixelClock) / o.pixelClock * c.binningGain / o.binningGain;
        const uint32_t frame = c.virtFrmHeight;
        const uint64_t eit = static_cast<uint64_t>(static_cast<double>(s.eit) * factor);
        const uint64_t halfPeriod =
            flickerFreq == 0 ? 0 : uint64_t{c.pixelClock} * 65536 / (2 * uint64_t{flickerFreq});
        const auto flickerSafe = [&](uint64_t e) {
            return halfPeriod != 0 && e >= halfPeriod ? e / halfPeriod * halfPeriod : e;
        };
        uint64_t exposure = flickerSafe(Min(eit, uint64_t{c.virtFrmWidth} * frame));
        if (exposure == 0)
            exposure = c.virtFrmWidth != 0 ? c.virtFrmWidth : 1;
        current.vFrameSize = frame;
        current.eit = current.eitAux = eit;
        current.exposure = static_cast<uint32_t>(exposure);
        current.analogGain =
            Gain16(Min(eit * kUnity / exposure, c.maxHighAGC ? c.maxHighAGC : maxHighAGC));
        current.digitalGain = 0x100;
        current.sifrEnabled = s.sifrEnabled;
        if (s.sifrEnabled != 0) {
            current.sifrAnalogGain =
                Gain16(static_cast<uint64_t>(static_cast<double>(s.sifrAnalogGain) * factor));
            current.sifrDigitalGain = 0x100;
            current.sifrExposure = static_cast<uint32_t>(
                flickerSafe(static_cast<uint64_t>(static_cast<double>(s.sifrExposure) * factor)));
            current.sifrReadoutOffset = frame / 2;
        }
        virtFrmHeight = frame;
        maxVirtFrmHeight = c.maxVirtFrmHeight;
    }
    currentEIT = current.eit;
    isStable = false;
    evMinusRatio = SettingEvMinus(s) != 0 ? SettingEvMinus(s) : 0x100;
}

void CAEAFE::RestoreFlashOffAEParams(const sMetaData* frame, sAEMetaDataExt* result,
                                     sCIspMetaDataSharedAE* host, const sFlashAEParams* record,
                                     const sFlashMetaData* flash) {
    EstimateCurrentBrightness();
    const sFlashAEParams* chosen = record != nullptr ? record
                                   : ambientStored   ? &ambientSnapshot
                                   : flashOffStored  ? &flashOffSnapshot
                                                     : nullptr;
    ambientStored = flashOffStored = false;
    pendingMainFlash = false;
    flashPlan = false;
    if (chosen == nullptr) {
        // Nothing was kept to return to: the exposure in force stays.
        GetMetaData(frame, result, host, flash, nullptr);
        return;
    }
    const sFlashAEParams& q = *chosen;
    inputTargetBrightness = q.inputTarget;
    if (q.contextConfig != currentConfig && q.contextConfig < kAEContextCount) {
        contextSwitchDecision = static_cast<int32_t>(q.contextConfig);
        binningGain = q.binningGain;
    } else {
        contextSwitchDecision = -1;
    }
    RestoreAEParams(&q);
    if (result != nullptr) {
        result->bracketingActive = 0;
        result->bracketIndex = 0;
        result->isFirstBracket = result->isLastBracket = 0;
        result->bracketCount = 0;
        result->bracketingMode = eAEBracketingMode::None;
    }
    pendingMainFlash = false;
    GetMetaData(frame, result, host, flash, nullptr);
    if (result != nullptr) {
        result->luxEstimate = static_cast<uint16_t>(Min(q.luxEstimate, 0xFFFF));
        result->luxSecond = static_cast<uint16_t>(Min(q.luxSecond, 0xFFFF));
        result->luxThird = static_cast<uint16_t>(Min(q.luxThird, 0xFFFF));
    }
    if (frameLimitsChanged) {
        virtFrmHeight = q.minFrameLength;
        maxVirtFrmHeight = q.maxFrameLength;
        Configure();
        frameLimitsChanged = false;
    }
    flashPlan = false;
}

void CAEAFE::GetBrightnessDiff(uint32_t b1, uint16_t b2, bool run, uint8_t, uint32_t stored,
                               uint32_t) {
    preflashB1 = b1;
    preflashB2 = b2;
    if (!run)
        return;
    flashBoostRatio = 1.0f;
    const float k = (b2 / 256.0f) * (b1 / 256.0f);
    const sFlashAEParams& off = flashOffSnapshot;
    const sFlashAEParams& pre = preflashSnapshot;
    float* w = preflashWords;
    const uint32_t rows = Min(numTilesY, kAEMaxTileRows);
    const uint32_t cols = Min(numTilesX, kAEMaxTileColumns);

    if (preflashLuxThreshold < pre.luxEstimate) {
        const float lo = static_cast<float>(off.luxEstimate);
        const float lp = static_cast<float>(Max(pre.luxEstimate, off.luxEstimate));
        w[2] = lo > 15 ? lp * 256 : 256 - 16 * lo + lp * 256;
        mainFlash.mainFlashTarget = initialMainFlashTarget;
        w[0] = k * (w[2] - lo * 256) / 256;
        w[1] = lo;
        w[3] = w[0] + lo;
    } else if (meteringMode != static_cast<uint32_t>(MeteringMode::Faces)) {
        // Tile by tile: the light that the preflash added, scaled to the main flash, weighted by
        // where it adds most.
        // The added light of a tile becomes its weight in place.
        auto& predicted = flashWork[0];
        auto& weights = flashWork[1];
        std::memset(flashWork, 0, sizeof(flashWork));
        uint32_t sum = 0;
        for (uint32_t r = 0; r < rows; r++) {
            for (uint32_t c = 0; c < cols; c++) {
                const float la = EstimateLuxLevel(static_cast<float>(flashOffTiles[r][c]),
                                                  off.binningGain, off.setting.eit);
                const float lpRaw = EstimateLuxLevel(static_cast<float>(tileLuma[r][c]),
                                                     pre.binningGain, pre.setting.eit);
                const float lp = lpRaw > la ? lpRaw : la;
                const float d = lp - la;
                weights[r][c] = static_cast<uint32_t>(d);
                sum = static_cast<uint32_t>(static_cast<float>(sum) + d);
                predicted[r][c] = static_cast<uint32_t>(la + k * d + 0.5f);
            }
        }
        // The cap of a tile's weight: 16 shares in the dark, 1 in daylight.
        static constexpr int32_t kBreak[3] = {100, 500, 1000};
        static constexpr int32_t kCap[3] = {16, 8, 1};
        const int32_t lo = static_cast<int32_t>(off.luxEstimate & 0xFFFF);
        int32_t cap = kCap[0];
        if (lo >= kBreak[2]) {
            cap = kCap[2];
        } else if (lo > kBreak[0]) {
            const int i = lo <= kBreak[1] ? 1 : 2;
            const int32_t t = (lo - kBreak[i - 1]) * 256 / (kBreak[i] - kBreak[i - 1]);
            cap = kCap[i - 1] + (((kCap[i] - kCap[i - 1]) * t) >> 8);
        }
        const uint32_t tiles = rows * cols;
        const uint32_t u = tiles == 0 ? 0 : 1024 / tiles;
        for (uint32_t r = 0; r < rows; r++) {
            for (uint32_t c = 0; c < cols; c++) {
                const uint32_t share =
                    sum == 0 ? 0 : static_cast<uint32_t>(uint64_t{weights[r][c]} * 1024 / sum);
                weights[r][c] =
                    static_cast<uint32_t>(Min(Max(share, u), static_cast<uint64_t>(cap) * u));
            }
        }
        mainFlash.mainFlashTarget = initialMainFlashTarget;
        w[1] = static_cast<float>(off.luxEstimate);
        w[2] = static_cast<float>(pre.luxEstimate);
        w[3] = static_cast<float>(ComputedWeightedSum(predicted, weights));
    } else {
        ComparePreflashOnFaces(k);
    }

    std::memcpy(preflashTiles, tileLuma, sizeof(preflashTiles));
    preflashStoredWord = stored;
    // The frame's sensor tuning tells whether it supports slow-sync flash; where it does and
    // slow-sync flash is on, the main flash is planned instead of predicted tile by tile.
    slowSyncSupported = slowSyncQuery != nullptr && slowSyncQuery->SlowSyncSupported(meta);
    const uint32_t product = b1 * uint32_t{b2};
    const float kk = static_cast<float>(product) / 65536.0f;
    if (slowSyncSupported && slowSyncFlashEnabled) {
        PlanSlowSyncFlash(kk);
        return;
    }

    flashPlan = false;
    const double clock = pixelClock;
    const double scale = static_cast<double>(1u << luxExponent) * luxCalibration;
    const auto lux = [&](uint32_t brightness, uint64_t eit) {
        const double divisor = static_cast<double>(eit) * 100000.0;
        const double v =
            divisor == 0 ? 65535.0 : pre.binningGain / 256.0 * clock * brightness * scale / divisor;
        return static_cast<float>(v < 65535.0 ? v : 65535.0);
    };
    double weighted = 0;
    double weightedAdded = 0;
    double weightSum = 0;
    const uint32_t shareCols = cols / 4 * 4;
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 0; c < shareCols; c++) {
            const float a = lux(flashOffTiles[r][c], off.setting.eit);
            const float p = lux(tileLuma[r][c], pre.setting.eit);
            const float d = p - a;
            const float ratio = d > 0 && kk * d > 0 ? a / (kk * d) : 10000.0f;
            flashShareMap[r][c] = static_cast<uint16_t>(1024.0f / (ratio + 1) + 0.5f);
            const uint16_t cw = r < 16 && c < 16 ? centerWeightFDAE[r][c] : 0;
            slowSyncWeightMap[r][c] = cw;
            weighted += static_cast<double>(cw) * a;
            weightedAdded += static_cast<double>(cw) * (d > 0 ? d : 0);
            weightSum += cw;
        }
    }
    w[4] = weightSum == 0
               ? 0.0f
               : static_cast<float>(weighted / weightSum + kk * weightedAdded / weightSum);
}

// The slow-sync plan from the preflash: the faces' light where faces are metered, a gap after the
// frame's read-out of at least 4.6 ms, 16 ms flash steps and exposures up to 250 ms.
void CAEAFE::PlanSlowSyncFlash(float k) {
    const sFlashAEParams& off = flashOffSnapshot;
    const sFlashAEParams& pre = preflashSnapshot;
    const uint32_t faceWeight = pre.meteringResult[6];
    float faceAmbient = 0;
    float facePreflash = 0;
    if (faceWeight > 0) {
        ReAverageFlashOffOverFaces();
        faceAmbient = EstimateLuxLevel(static_cast<float>(off.meteringResult[4]), off.binningGain,
                                       off.setting.eit);
        facePreflash = std::max(EstimateLuxLevel(static_cast<float>(pre.meteringResult[4]),
                                                 pre.binningGain, pre.setting.eit),
                                faceAmbient);
    }
    const double clock = pixelClock;
    const uint32_t readoutUs = meta != nullptr ? meta->readoutTimeUs : 0;
    const auto minGap =
        static_cast<float>(clock * (static_cast<double>(readoutUs) + 4600) / 1'000'000);
    const auto target = static_cast<int32_t>(pre.meteringResult[1]);
    float localTarget = -1;
    float localW4 = 0;
    bool isSlowSync = false;
    GetSlowSyncParameters(
        k, target, target, faceWeight > 0, faceAmbient, facePreflash, minGap,
        static_cast<float>(mainFlash.maxFlashExposure), static_cast<float>(clock * 16 / 1000),
        static_cast<float>(clock * 250 / 1000), static_cast<float>(faceWeight) / 1024.0f,
        &planFlash, &planExposure, &planGain, &isSlowSync, &preflashWords[4], &localTarget,
        &localW4, &flashBoostRatio);
    if (!isSlowSync && localTarget >= 0) {
        preflashWords[3] = localW4;
        mainFlash.mainFlashTarget = static_cast<uint32_t>(localTarget);
    }
}

void CAEAFE::SetMainFlashParamsSet(const sAEMainFlashParams& params) {
    mainFlash = params;
    initialMainFlashTarget = params.mainFlashTarget;
}

void CAEAFE::GetMainFlashBrightnessInfo(uint32_t* predicted, uint32_t* added) const {
    if (predicted != nullptr)
        *predicted = preflashWords[3] > 0 ? static_cast<uint32_t>(preflashWords[3]) : 0;
    if (added != nullptr)
        *added = preflashWords[0] > 0 ? static_cast<uint32_t>(preflashWords[0]) : 0;
}

void CAEAFE::SetManualFlashExposure(const sAEFlashManualExposure& manual) {
    strobeManualOverride = manual.enable != 0;
    manualITime = manual.integrationTimeUs;
    manualAnalogGain = manual.analogGain;
    manualDigitalGain = manual.digitalGain;
}

void CAEAFE::ManualFlashExposureOverride(sAEMetaData* r) {
    if (!strobeManualOverride || r == nullptr)
        return;
    if (manualITime > kMaxManualFlashUs)
        manualITime = kMaxManualFlashUs;
    const uint32_t t = manualITime;
    const uint64_t exposure = uint64_t{pixelClock} * t / 1'000'000;
    uint64_t needed = exposureMarginLines + DivideOrZero(exposure, uint64_t{virtFrmWidth});
    if (current.sifrForcedAux == 0 && current.sifrEnabled == 0)
        needed +=
            DivideOrZero(uint64_t{pixelClock} * kFlashMarginUs / 1'000'000, uint64_t{virtFrmWidth});
    if (r->vFrameSize < needed)
        r->vFrameSize = static_cast<uint32_t>(needed);
    r->exposure = static_cast<uint32_t>(exposure);
    r->analogGain = Gain16(manualAnalogGain);
    r->digitalGain = Gain16(manualDigitalGain);
    r->flash.flashTimingValid = 0;
    r->flash.flashOnTimeUs = 0;
    r->flash.exposureUs = t;
    current.exposure = r->exposure;
    current.analogGain = r->analogGain;
    current.vFrameSize = r->vFrameSize;
    pendingMainFlash = true;
}

void CAEAFE::AdjustParamsForMainFlash(sAEMetaDataExt* r) {
    if (r == nullptr)
        return;
    const sFlashAEParams& pre = preflashSnapshot;
    scaledMainFlashTarget =
        static_cast<uint32_t>(uint64_t{mainFlash.mainFlashTarget} * exposureBias >> 8);
    expectedMainFlashLux = Lux16(
        EstimateLuxLevel(static_cast<float>(scaledMainFlashTarget), binningGain, pre.setting.eit));
    if (!flashPlan) {
        const float w4 = preflashWords[3];
        uint32_t ratio = 256;
        if (w4 > 0) {
            const float q = static_cast<float>(expectedMainFlashLux) * 256.0f / w4 + 0.5f;
            ratio = q < 1.0f ? 1u : q > 4.0e9f ? 0xFFFFFFFFu : static_cast<uint32_t>(q);
        }
        AdjustEITParams(r, ratio);
        r->flash.flashOnTimeUs = strobeWord & 0xFFFF;
        r->flash.leadUs = 1000;
        r->flash.marginUs = kFlashMarginUs;
        r->flash.flashTimingValid = (strobeWord >> 16) != 0;
    } else {
        // The slow-sync plan sets the main-flash frame whole: its exposure at its gain, in a frame
        // long enough to hold it, with the plan's pulse placed inside the exposure. (The pulse is
        // the plan's flash duration; the whole exposure as the pulse would run the flash past the
        // pulse limit the plan keeps to.)
        const auto ticks = [](float v) {
            return v <= 0 ? uint64_t{0} : v >= 4.0e9f ? 0xFFFFFFFFu : static_cast<uint64_t>(v);
        };
        current.exposure = static_cast<uint32_t>(ticks(planExposure));
        current.analogGain = Gain16(planGain > 0 ? static_cast<uint64_t>(planGain) : 0);
        current.digitalGain = static_cast<uint16_t>(kUnity);
        current.vFrameSize = static_cast<uint32_t>(
            Max(virtFrmHeight, DivideOrZero(uint64_t{current.exposure}, uint64_t{virtFrmWidth})));
        r->exposure = current.exposure;
        r->analogGain = current.analogGain;
        r->digitalGain = current.digitalGain;
        r->vFrameSize = current.vFrameSize;
        r->flash.flashOnTimeUs =
            static_cast<uint32_t>(DivideOrZero(ticks(planFlash) * 1'000'000, uint64_t{pixelClock}));
        r->flash.leadUs = 1000;
        r->flash.marginUs = kFlashMarginUs;
        r->flash.flashTimingValid = 1;
        flashSequenceActive = false;
    }
    current.sifrEnabled = 0;
    r->sifrEnabled = 0;
    r->exposureScale = flashScale;
    if (fdState != nullptr)
        fdState->exposureScale = flashScale;
    r->flash.exposureUs = static_cast<uint32_t>(
        DivideOrZero(uint64_t{current.exposure} * 1'000'000, uint64_t{pixelClock}));
    r->sifrTurningOff = flashPlan || pre.setting.sifrEnabled != 0;
    current.sifrAnalogGain = current.sifrDigitalGain = 0x100;
    r->sifrAnalogGain = r->sifrDigitalGain = 0x100;
    pendingMainFlash = true;
    current.sifrReadoutOffset = r->sifrReadoutOffset = fixedSifrReadoutOffset;
    current.sifrExposure = r->sifrExposure = 4 * virtFrmWidth;
}

void CAEAFE::AdjustEITParams(sAEMetaDataExt* r, uint32_t ratio) {
    if (r == nullptr)
        return;
    const sFlashAEParams& pre = preflashSnapshot;
    r->flash.flashRatio = 0;
    r->requestedContextConfig = kAENoContextConfig;
    uint64_t e = pre.setting.exposure;
    if ((currentConfig == 1 || currentConfig == 2) &&
        contextSwitchMode != static_cast<uint32_t>(eContextSwitchMode::ForceSecond)) {
        // Bright enough under the flash for the full-resolution configuration.
        const uint64_t k = Max(pre.meteredBrightness, 1);
        const uint64_t s = configBinningGain == 0 ? 0 : 256 / configBinningGain;
        const unsigned __int128 lit =
            static_cast<unsigned __int128>(((uint64_t{preflashB2} * preflashB1 >> 8) * k) >> 8) *
            maximumEIT;
        const unsigned __int128 now = static_cast<unsigned __int128>(currentEIT) * s * 40;
        if (lit > now) {
            r->requestedContextConfig = 0;
            binningGain = 0x100;
            e *= s;
        }
    }
    uint64_t a = pre.setting.analogGain;
    uint64_t d = pre.setting.digitalGain;
    uint64_t f = ratio;
    const uint64_t maxE = mainFlash.maxFlashExposure;
    const uint64_t maxA = mainFlash.maxFlashAnalogGain;
    const uint64_t maxD = mainFlash.maxFlashDigitalGain;
    if (maxE != 0 && e > maxE) {
        f = f * e / maxE;
        e = maxE;
    }
    if (maxA != 0 && a > maxA) {
        f = f * a / maxA;
        a = maxA;
    }
    if (maxD != 0 && d > maxD) {
        f = f * d / maxD;
        d = maxD;
    }
    f = Max(f, mainFlash.minFlashRatio);
    if (f < kUnity) {
        // Less light: the digital gain goes first, then the analog gain, then the exposure.
        uint64_t rest = f;
        const auto reduce = [&rest](uint64_t& v, uint64_t floor) {
            const uint64_t lowest = Min(v, floor);
            const uint64_t n = Max(v * rest / kUnity, lowest);
            if (n != 0)
                rest = rest * v / n;
            v = n;
        };
        reduce(d, kUnity);
        reduce(a, kUnity);
        reduce(e, uint64_t{mainFlash.minExposureLines} * virtFrmWidth);
        const float w1 = preflashWords[0];
        const float w4 = preflashWords[3];
        // A flash-added illuminance of 0 (the tile path does not write it) has no ratio. Where the
        // ambient light outweighs what the flash adds, the reduced flash would take more light
        // away than it gives: the ratio stops at 0.
        const float ratio =
            w1 > 0 ? ((w1 - w4) + w4 * static_cast<float>(f) / 256.0f) * 256.0f / w1 : 0.0f;
        r->flash.flashRatio = ratio > 0 ? static_cast<uint32_t>(ratio) : 0;
    } else if (f > kUnity) {
        const uint64_t grown = a * f / kUnity;
        const uint64_t na = maxA != 0 ? Min(grown, maxA) : grown;
        const uint64_t rest = na == 0 ? f : f * a / na;
        const uint64_t nd = d * rest / kUnity;
        a = na;
        d = maxD != 0 ? Min(nd, maxD) : nd;
    }
    current.exposure = static_cast<uint32_t>(Min(e, 0xFFFFFFFF));
    current.analogGain = Gain16(a);
    current.digitalGain = Gain16(d);
    if (current.sifrEnabled == 0) {
        const uint64_t lines =
            current.vFrameSize > exposureMarginLines ? current.vFrameSize - exposureMarginLines : 0;
        const uint64_t margin = uint64_t{pixelClock} * kFlashMarginUs / 1'000'000;
        const uint64_t room = lines * virtFrmWidth;
        const uint64_t cap = room > margin ? room - margin : 0;
        if (cap != 0 && current.exposure > cap)
            current.exposure = static_cast<uint32_t>(cap);
    }
    current.eit = current.eitAux = ComputeEIT(current, evMinusRatio);
    currentEIT = current.eit;
    r->exposure = current.exposure;
    r->analogGain = current.analogGain;
    r->digitalGain = current.digitalGain;
    r->vFrameSize = current.vFrameSize;
    r->eit = current.eit;
    flashSequenceActive = false;
}

void CAEAFE::AddRestoreParamsForMainFlash(sAEMetaDataExt* x, const sFlashAEParams* record) {
    if (x == nullptr)
        return;
    const sFlashAEParams& q = record != nullptr ? *record : ambientSnapshot;
    const EITUpdateParams& pre = preflashSnapshot.setting;
    EITUpdateParams* slot = x->table.single.brackets;
    slot[0] = pre;
    slot[0].updateFlags = x->updateFlags;
    slot[0].targetRatio = 256;
    slot[0].isFirstBracket = 1;
    slot[0].sifrTurningOff = pre.sifrEnabled != 0;
    slot[0].sifrEnabled = 0;

    slot[1] = {};
    slot[1].updateFlags = static_cast<uint16_t>(x->updateFlags & ~kAEUpdateFlashExposure);
    slot[1].vFrameSize = x->vFrameSize;
    slot[1].exposure = x->exposure;
    slot[1].analogGain = x->analogGain;
    slot[1].digitalGain = x->digitalGain;
    slot[1].eit = slot[1].eitAux = x->eit;
    slot[1].bracketIndex = 1;
    slot[1].ispGain = 0x100;
    SifrClear(slot[1]);

    slot[2] = q.setting;
    slot[2].updateFlags = static_cast<uint16_t>(x->updateFlags & ~kAEUpdateFlashExposure);
    slot[2].bracketIndex = 2;
    slot[2].isLastBracket = 1;
    SifrClear(slot[2]);

    for (int i = 0; i < 3; i++) {
        slot[i].bracketMode = eAEBracketingMode::Hidden;
        slot[i].splitPDActive = pre.splitPDActive;
        slot[i].sifrForcedAux = 0;
        slot[i].sifrOption = 0;
    }
    x->bracketingMode = eAEBracketingMode::Hidden;
    x->bracketingActive = 1;
    x->bracketCount = 3;
    x->sifrOption = 0;
}

void CAEAFE::EstimateFlashLux(sAEMetaData* r) {
    if (r == nullptr)
        return;
    const sFlashAEParams& off = flashOffSnapshot;
    const sFlashAEParams& pre = preflashSnapshot;
    const float la = off.lux;
    const float lp = pre.lux;
    if (lp < la) {
        r->luxEstimate = static_cast<uint16_t>(Min(off.luxEstimate, 0xFFFF));
    } else {
        const float d =
            (lp - la) * static_cast<float>(preflashB1 >> 8) * static_cast<float>(preflashB2 >> 8);
        float lux = la + 0.8f * d;
        if (flashPlan) {
            // Under a slow-sync plan the flash's share counts less the brighter the ambient light.
            const float w = la < 10     ? 1.0f
                            : la < 20   ? 1.0f - 0.7f * (la - 10) / 10
                            : la < 800  ? 0.3f
                            : la < 1000 ? 0.3f - 0.3f * (la - 800) / 200
                                        : 0.0f;
            lux = la + w * d + 0.5f;
            if (platformIdentifier == 174)
                lux = std::fmax(0.3f * lux, lp);
        }
        if (pre.meteringResult[6] >= 1) {
            const float m = std::fmax(EstimateLuxLevel(static_cast<float>(off.meteringResult[4]),
                                                       off.binningGain, off.setting.eit),
                                      EstimateLuxLevel(static_cast<float>(pre.meteringResult[4]),
                                                       pre.binningGain, pre.setting.eit));
            float w;
            if (platformIdentifier == 174)
                w = m < 5     ? 1.0f
                    : m < 10  ? 1.0f - 0.7f * (m - 5) / 5
                    : m < 20  ? 0.3f - 0.15f * (m - 10) / 10
                    : m < 100 ? 0.15f - 0.1f * (m - 20) / 80
                              : 0.05f;
            else
                w = m < 40    ? 1.0f
                    : m < 100 ? 1.0f - 0.7f * (m - 40) / 60
                    : m < 300 ? 0.3f - 0.2f * (m - 100) / 200
                              : 0.1f;
            lux = la + w * d + 0.5f;
        }
        r->luxEstimate = static_cast<uint16_t>(Lux16(lux));
    }
    flashLux = r->luxEstimate;
}

void CAEAFE::CalculateFlashLTMAdjustment() {
    // Without a slow-sync plan there is no expectation to compare the frame with.
    if (!flashPlan) {
        flashLtmRatio = 1.0f;
        return;
    }
    const uint32_t sum = ComputedWeightedSum(tileLuma, slowSyncWeightMap);
    flashLtmSum = static_cast<int32_t>(sum);
    flashLtmRatio = slowSyncReference / static_cast<float>(sum <= 1 ? 1 : sum);
}
