// Face metering: the face lists that face detection hands the engine, and the step of metering
// mode 3 that turns the frame's tiles and detections into a face-weighted brightness and target.

#include <algorithm>
#include <cstring>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "camera/algorithms/exposure/CAEAFEFDAssistFennel.h"
#include "camera/algorithms/exposure/face_detections.h"
#include "camera/algorithms/exposure/face_services.h"
#include "camera/common/math/fixed_point.h"
#include "camera/records/statistics_areas.h"

namespace {

constexpr size_t kFaceListMax = 10;

// Linear between neighbouring points in Q8 steps, clamped at both ends.
uint32_t InterpolateQ8(uint32_t x, const uint16_t* xs, const uint16_t* ys, size_t n) {
    if (x <= xs[0])
        return ys[0];
    if (x >= xs[n - 1])
        return ys[n - 1];
    size_t i = 1;
    while (xs[i] < x)
        i++;
    const int32_t span = xs[i] - xs[i - 1];
    const int32_t t = span != 0 ? static_cast<int32_t>((x - xs[i - 1]) * 256) / span : 0;
    return static_cast<uint32_t>(ys[i - 1] + ((int32_t{ys[i]} - ys[i - 1]) * t >> 8));
}

constinit const uint32_t kNoHistogram[256] = {};

}  // namespace

void CAEAFE::SetFaceData(const sCIspFDProcDescr* descr, const sCIspFDProcFaceDescr* faces,
                         size_t count) {
    if (fdState == nullptr || descr == nullptr)
        return;
    // During a flash sequence the largest face count seen is kept.
    if (flashSequenceActive && descr->count < fdState->faceList.count)
        return;
    fdState->faceList = *descr;
    if (flashSequenceActive)
        runningFaceCount = descr->count;
    if (descr->count == 0)
        return;
    fdState->faceListSize[0] = static_cast<uint16_t>(descr->width);
    fdState->faceListSize[1] = static_cast<uint16_t>(descr->height);
    const size_t n = std::min({size_t{descr->count}, kFaceListMax, faces != nullptr ? count : 0});
    for (size_t i = 0; i < n; i++)
        std::memcpy(fdState->faceListRects[i], faces[i].rect, sizeof(fdState->faceListRects[i]));
}

uint32_t CAEAFE::fdAE(bool first, const uint32_t (*tiles)[kAEMaxTileColumns],
                      const uint32_t (*weights)[kAEMaxTileColumns],
                      const uint16_t (*objectWeights)[16], uint32_t* raw, uint32_t target,
                      bool* faceFirst) {
    if (fdState == nullptr) {
        *raw = ComputedWeightedSum(tileLuma, tileWeights);
        return target;
    }
    sCAEFDExposureState& st = *fdState;

    // The face target from the illuminance, and the scene target of the unfiltered blend.
    const uint32_t lux = luxMean;
    st.faceTarget =
        static_cast<uint16_t>(InterpolateQ8(lux, faceMeteringParams, faceMeteringParams + 3, 3));
    const uint16_t sceneLux[2] = {300, 599};
    uint32_t sceneTargetNF = InterpolateQ8(lux, sceneLux, faceMeteringParams + 4, 2);
    // Bright tiles in the flash-off frame raise it, up to 1.2 times the highest target.
    float bright = 0;
    for (size_t r = 0; r < numTilesY && r < kAEMaxTileRows; r++) {
        for (size_t c = 0; c < numTilesX && c < kAEMaxTileColumns; c++) {
            const uint32_t v = flashOffTiles[r][c];
            bright += v >= 900 ? 1.0f : v > 700 ? (v - 700) / 200.0f : 0.0f;
        }
    }
    const float boost = bright < 4    ? 1.0f
                        : bright < 12 ? 1 + (bright - 4) * 0.3f / 8
                        : bright < 30 ? 1.3f + (bright - 12) * 0.2f / 18
                                      : 1.5f;
    sceneTargetNF = std::min(fixed::Truncate<uint32_t>(boost * double(sceneTargetNF)),
                             fixed::Truncate<uint32_t>(1.2 * faceMeteringParams[5]));
    const uint32_t t = st.faceTarget;
    st.faceCeiling = static_cast<uint16_t>(
        lux < faceMeteringParams[2] ? std::min(225u, t + t * 192 / 256) : 225);

    // The face list in statistics coordinates; traced only.
    sCIspFDRect rects[kFaceListMax] = {};
    const uint32_t sx = stats != nullptr ? stats->scaleX : 0x10000;
    const uint32_t sy = stats != nullptr ? stats->scaleY : 0x10000;
    const uint8_t shx = stats != nullptr ? stats->shiftX : 0;
    const uint8_t shy = stats != nullptr ? stats->shiftY : 0;
    const size_t faces = std::min<size_t>(st.faceList.count, kFaceListMax);
    const auto scale = [](uint32_t v, uint32_t s, uint8_t shift) {
        const int32_t signedV = static_cast<int32_t>(v);
        if (signedV < 0)
            return 0u;
        return static_cast<uint32_t>(
            (uint64_t{static_cast<uint32_t>(signedV)} * (s >> (shift & 31))) >> 16);
    };
    for (size_t i = 0; i < faces; i++) {
        rects[i] = {scale(st.faceListRects[i][0], sx, shx), scale(st.faceListRects[i][1], sy, shy),
                    scale(st.faceListRects[i][2], sx, shx), scale(st.faceListRects[i][3], sy, shy)};
    }

    // The frame's detections; a failed look-up leaves an empty node.
    const uint8_t channel = meta != nullptr ? meta->channel : 0;
    getDpmNode(&st.node, channel, -1, fdZoom01, fdZoom10, fdZoom04, fdZoom40);
    // The scene classifier's answer for the front cameras.
    float confidence = 0;
    bool fresh = false;
    if (channel <= 1 && IAEFaceServices::instance != nullptr &&
        IAEFaceServices::instance->SceneClassForAE(channel, &confidence, &fresh)) {
        st.sceneClassConfidence = confidence;
        if (fresh)
            st.sceneClassWord = static_cast<uint32_t>(fixed::Truncate<int32_t>(confidence * 256));
    }

    const sStatHistogram* histogram =
        stats != nullptr && stats->histogramEnabled != 0 ? StatHistogramGet(*stats) : nullptr;
    sFDAEInputs in = {};
    in.sceneTiles = tiles;
    in.tileWeights = weights;
    in.objectWeights = objectWeights;
    in.histogram = histogram != nullptr ? histogram->bins[0] : kNoHistogram;
    in.faceRects = rects;
    in.faceCnt = static_cast<int>(faces);
    in.node = &st.node;
    in.EIT = currentEIT;
    if (stats != nullptr) {
        in.statsX0 = stats->tileRegionX;
        in.statsY0 = stats->tileRegionY;
        in.statsWidth = stats->tileRegionWidth;
        in.statsHeight = stats->tileRegionHeight;
    }
    in.baseCropOnly = fdBaseCropOnly;
    in.statsShiftX = shx;
    in.statsShiftY = shy;
    in.statsScaleX = sx;
    in.statsScaleY = sy;
    in.firstFrame = first || *faceFirst;
    in.sceneTargetNF = sceneTargetNF;
    in.prevKeyScale = static_cast<int>(st.debugParams[6]);
    in.sceneLux = static_cast<uint16_t>(std::min(lux, 65535u));
    in.brightTileMode = fdBrightTileMode;
    in.freeResponse = fdFreeResponse;
    in.spotMode = fdSpotMode;
    in.bdaeEnabled = fdBdaeEnabled;
    in.faceWeightMultiplier = fdaeWeightMultiplier;
    in.channel = channel;
    in.debugFlags = debugFlags;

    sFDAEExposureDebugParams debug = {};
    sBodyDebug body = {};
    sFDAEOutputs out = {};
    out.debugParams = &debug;
    out.bodyDebug = &body;
    out.nonFilter.faceAverage = meteringWords[4];
    bool reset = fdResetPending;
    computeExposureParameters(in, &reset, &st, &st.params, &out);
    fdResetPending = reset;
    *faceFirst = false;
    std::memcpy(st.debugParams, &debug, sizeof(st.debugParams));
    // What the host is shown of the step: the summary and the face and body words.
    static_assert(sizeof(st.summary) == sizeof(debug));
    std::memcpy(st.summary, &debug, sizeof(st.summary));
    std::memcpy(st.detailWords, body.word, sizeof(st.detailWords));
    ltmFaceAdjustRatio = out.ltmFaceAdjustRatio;
    meteringWords[0] = out.aeAverage;
    meteringWords[1] = out.aeTarget;
    meteringWords[2] = out.nonFilter.sceneAverage;
    meteringWords[3] = out.nonFilter.sceneTarget;
    meteringWords[4] = debug.faceAverage;
    meteringWords[5] = out.nonFilter.faceTarget;
    meteringWords[6] = debug.blend;

    // Flash frames meter the scene: the faces' weight returns with the ambient exposure.
    if (flashSequenceActive || pendingMainFlash) {
        *raw = ComputedWeightedSum(tileLuma, tileWeights);
        st.exposureScale = 1.0f;
        return target;
    }
    *raw = out.aeAverage;
    return out.aeTarget;
}
