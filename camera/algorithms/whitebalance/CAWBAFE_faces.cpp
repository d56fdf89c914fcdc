// The engine's face input and the face assist's pass over the chroma histogram, the mapping of
// another camera's colours, and the host's flash-module tuning.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/algorithms/whitebalance/CAWBAFE.h"
#include "camera/common/math/fixed_point.h"
#include "kfx/core/log.h"

// Stores the detected faces in m_fdMeta, has the face assist reshape a chroma histogram from them,
// maps colours to histogram bin coordinates and unpacks the flash tuning. SetFaceData must run
// before ComputeSkinColor_fdProbApproach for new rectangles to count, since both work on m_fdMeta
// and the second adds its skin samples there. A null descriptor changes nothing, while a zero
// count updates the descriptor, count and selected face but leaves the old rectangles and output
// size. The bin mapping and the flash tuning leave the face data alone.
void CAWBAFE::SetFaceData(const sCIspFDProcDescr* d, const sCIspFDProcFaceDescr* faces) {
    if (d == nullptr)
        return;
    fdAWBMetaData& r = m_fdMeta;
    r.descriptor = *d;
    r.faceCount = d->count;
    r.selectedFace = d->largest;
    if (d->count == 0 || faces == nullptr)
        return;
    r.outputWidth = d->width;
    r.outputHeight = d->height;
    const size_t n = std::min<size_t>(d->count, kAWBMaxFaces);
    for (size_t i = 0; i < n; i++)
        r.faces[i] = {faces[i].rect[0], faces[i].rect[1], faces[i].rect[2], faces[i].rect[3]};
}

void CAWBAFE::ComputeSkinColor_fdProbApproach(uint32_t* hist) {
    fdAWBMetaData& r = m_fdMeta;
    m_fdAssist.GetfdWindowRGB(r, m_windowStats,
                              m_stats != nullptr ? m_stats->aeWindowSize : nullptr);
    m_fdAssist.GetfdTileRGB_fdProbApproach(r, m_tileStats, m_tileCount);
    // Without statistics the geometry stays all zero, and the table update still runs with it.
    sAWBFaceTileGeometry g = {};
    if (m_stats != nullptr)
        g = {m_stats->tileRegionX,      m_stats->tileRegionY, m_stats->tileRegionWidth,
             m_stats->tileRegionHeight, m_stats->shiftX,      m_stats->shiftY,
             m_stats->scaleX,           m_stats->scaleY};
    m_fdAssist.UpdateFDTileProbTable(r, g);
    // Packs the usable points to the front of skinPoints. skinRgb is not packed with them, so
    // after a drop the same index no longer refers to the same sample in both arrays.
    size_t kept = 0;
    for (size_t i = 0; i < r.skinPointCount && i < kAWBSkinSamples; i++) {
        float x = 0, y = 0;
        GetBinIndices(&x, &y, r.skinRgb[i], eAWBStatState::Levels);
        // Points on or beyond the edges 0 and 32 are dropped, so the histogram step gets strictly
        // interior positions.
        if (x > 0 && x < 32 && y > 0 && y < 32)
            r.skinPoints[kept++] = {x, y};
    }
    r.skinPointCount = static_cast<uint16_t>(kept);
    m_fdAssist.ModifyColorHistogramFD_fdProbApproach(r, m_skinToWhiteLut.entries, hist,
                                                     m_flashState);
}

void CAWBAFE::GetBinIndicesWithConfig(float* x, float* y, const float v[3], eAWBStatState state,
                                      const sSlaveCameraColorConfig* c) const {
    // On this return x and y are not written, so the caller must have set them beforehand.
    if (state > eAWBStatState::Chroma || c == nullptr)
        return;
    float t[3] = {v[0], v[1], v[2]};
    const float wR = c->csc[3];
    const float wG = c->csc[4];
    const float wB = c->csc[5];
    const float cosine = c->csc[12];
    const float sine = c->csc[15];
    float u = 0;
    float w = 0;
    // Chroma input is already the pair of axes: t[0] is ignored and the logarithm and rotation are
    // skipped.
    if (state == eAWBStatState::Chroma) {
        u = t[1];
        w = t[2];
    } else {
        if (state == eAWBStatState::Gains) {
            if (t[0] == 0 || t[1] == 0 || t[2] == 0)
                KFX_ERROR("Input WBGain = %.2f %.2f %.2f", static_cast<double>(t[0]),
                          static_cast<double>(t[1]), static_cast<double>(t[2]));
            // Turns gains into the channel means they would level, with the smallest gain mapped
            // to 200: gains 2, 1, 1.6 become 100, 200, 125. A zero gain makes m zero, so all three
            // means become 0 after the log message. Changing the state then sends them through the
            // means step.
            const float m = 200 * std::min({t[0], t[1], t[2]});
            for (float& k : t)
                k = k == 0 ? 0 : m / k;
            state = eAWBStatState::Means;
        }
        if (state == eAWBStatState::Means) {
            const float sum = wR + wG + wB;
            const float luma = sum == 0 ? 0 : (wR * t[0] + wG * t[1] + wB * t[2]) / sum;
            // Green gives way to the weighted luma, so the differences below are taken against
            // brightness. Levels input skips this and keeps its own green.
            t[1] = std::min(luma, 255.0f);
        }
        if (state == eAWBStatState::Means || state == eAWBStatState::Levels) {
            // In this log scale a doubling adds 32, so the differences below depend on channel
            // ratios and not on exposure. Zero and negative values become 0 to keep them out of
            // log2.
            for (float& k : t)
                k = k > 0 ? static_cast<float>(32.0 * std::log2(static_cast<double>(k))) : 0;
        }
        const float r = t[0] - t[1];
        const float b = t[2] - t[1];
        // Rotates the two differences; the division means that a cosine of 4096 with a sine of 0
        // leaves them as they are.
        u = (r * cosine - b * sine) / 4096;
        w = (b * cosine + r * sine) / 4096;
    }
    const float k = m_colorHistConfig.precision <= 256 ? 1.0f : 256.0f;
    // Multiplied out, the result is scale * (u * k + offset) / 65536 - 16. With scale 4096, offset
    // 512 and u = 0 that is 32 - 16 = 16. A zero scale yields 0 and avoids the division.
    const auto sx = static_cast<float>(c->scale[0]);
    const auto sy = static_cast<float>(c->scale[1]);
    *x = sx == 0 ? 0 : sx / 65536 * (u * k + c->offset[0] - 1048576 / sx);
    *y = sy == 0 ? 0 : sy / 65536 * (w * k + c->offset[1] - 1048576 / sy);
}

void CAWBAFE::SetSlaveCameraColorMatchingModel(
    const sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry*) {}

void CAWBAFE::SetFlickerDetectionResult(eAWBFlickerDetectionStatus, const int32_t*, int32_t,
                                        uint32_t, uint32_t, uint32_t) {}

void CAWBAFE::SetFlashProjectionConfig(
    const sCIspCmdTovraChAWBFlashProjectionConfigSetEntry* entry) {
    if (entry == nullptr)
        return;
    // The configuration as words: the matrices, the CCM model, six polynomials of six
    // coefficients, four curves of three points, then the flags.
    constexpr size_t kPolynomials = 6;
    constexpr size_t kCoefficients = 6;
    constexpr size_t kFirstPolynomial = 48;
    constexpr size_t kFirstCurve = kFirstPolynomial + kPolynomials * kCoefficients;
    // Zeroed first, so a curve with fewer than three points ends in zero points.
    float words[kFirstCurve + 24] = {};
    for (size_t i = 0; i < 18; i++)
        words[i] = static_cast<float>(entry->matrices[i]) / 65536;
    for (size_t i = 0; i < 30; i++)
        words[18 + i] = static_cast<float>(entry->ccm[i]) / 65536;
    for (size_t j = 0; j < kPolynomials; j++) {
        float* c = &words[kFirstPolynomial + kCoefficients * j];
        // The leading coefficient comes from its own array and the other five from rest:
        // polynomial 2 starts at word 60 and takes rest[10] to rest[14].
        c[0] = static_cast<float>(entry->leading[j]) / 65536;
        for (size_t i = 1; i < kCoefficients; i++)
            c[i] = static_cast<float>(entry->rest[(kCoefficients - 1) * j + i - 1]) / 65536;
    }
    for (size_t l = 0; l < 4; l++) {
        const auto& list = entry->curves[l];
        const size_t n = std::min<size_t>(list.count, 3);
        for (size_t k = 0; k < n; k++) {
            words[kFirstCurve + 6 * l + 2 * k] = static_cast<float>(list.x[k]) / 16384;
            words[kFirstCurve + 6 * l + 2 * k + 1] = static_cast<float>(list.y[k]) / 16384;
        }
    }
    // The copy below needs the struct to begin with these floats in this order. The assertion
    // checks only their total size, so swapping two equally sized members would still compile.
    static_assert(sizeof(words) ==
                  offsetof(sDualLEDsWhitePointProjectionConfig, limitByFlashState));
    sDualLEDsWhitePointProjectionConfig c = {};
    std::memcpy(&c, words, sizeof(words));
    c.limitByFlashState = entry->limitByFlashState != 0;
    c.moveCcm = entry->moveCcm != 0;
    m_ledProjConfig = c;
}
