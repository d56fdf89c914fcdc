/*
 * Turns faces into a bias on a 32 x 32 chroma histogram. Window and tile mean colours are read
 * first, because the tile probability update then copies them out as skin samples. Those samples
 * must be converted to skinPoints by the caller before the histogram step, which nothing here
 * does. That step reduces the points to one skin point, maps it to a white point, draws a template
 * around it and adds the template to the histogram. Smoothing and blend state live in the caller's
 * fdAWBMetaData and must survive between frames, while the members carry the current skin point,
 * white point and template from one step to the next.
 */
#include "camera/algorithms/whitebalance/CAWBAFEFDAssistFennel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/common/math/fixed_point.h"

namespace {

// Largest change of the blend in one frame, so going from 0 to 1 takes about 32 frames.
constexpr float kBlendStep = 1.0f / 32;
// A tile counts as skin strictly above this value. A tile fully covered by one face gains 40 and
// loses 8 per frame, so from 0 it reads 40, 72, 104, 136, 168, 200 and qualifies on the sixth
// frame. From the cap of 255 it still qualifies for seven frames after the face has gone (199),
// and drops out on the eighth (191).
constexpr uint8_t kSkinTileProbability = 192;
constexpr int kFaceTileGain = 40;
constexpr uint8_t kFaceTileDecay = 8;

// The three sums share one sample count. A count of zero gives black instead of a division by
// zero.
void MeanOf(const uint32_t r, const uint32_t g, const uint32_t b, const uint32_t n, float out[3]) {
    if (n == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const auto count = static_cast<float>(n);
    out[0] = static_cast<float>(r) / count;
    out[1] = static_cast<float>(g) / count;
    out[2] = static_cast<float>(b) / count;
}

}  // namespace

CAWBAFEFDAssistFennel::CAWBAFEFDAssistFennel() = default;

// Packs the usable windows to the front of windowRgb, so entry 0 may come from the second window
// when the first is unusable. Readers must go by windowCount, not by window number.
void CAWBAFEFDAssistFennel::GetfdWindowRGB(fdAWBMetaData& r, const _AEAWB_Stat_Elem* windows,
                                           const sStatExtent* windowSizes) const {
    r.windowCount = 0;
    if (windows == nullptr || windowSizes == nullptr)
        return;
    // Windows 2 and 3 follow the faces.
    for (size_t w = 0; w < kAWBFaceWindows; w++) {
        const _AEAWB_Stat_Elem& e = windows[2 + w];
        if (windowSizes[2 + w].Word() == 0 || e.count[1] == 0)
            continue;
        MeanOf(e.red[1], e.green[1], e.blue[1], e.count[1], r.windowRgb[r.windowCount]);
        r.windowCount++;
    }
}

// Unlike the windows, tiles keep their position: tileRgb[i] must stay in step with
// tileFaceProbability[i]. Tiles past count, or all of them without statistics, are zeroed so that
// no colour from an earlier frame remains.
void CAWBAFEFDAssistFennel::GetfdTileRGB_fdProbApproach(fdAWBMetaData& r,
                                                        const _TILE_Stat_Elem* tiles,
                                                        size_t count) const {
    r.validTileCount = 0;
    for (size_t i = 0; i < kAWBFaceTiles; i++) {
        if (tiles == nullptr || i >= count) {
            r.tileRgb[i][0] = r.tileRgb[i][1] = r.tileRgb[i][2] = 0;
            continue;
        }
        const _TILE_Stat_Elem& t = tiles[i];
        MeanOf(t.red[1], t.green[1], t.blue[1], t.count[1], r.tileRgb[i]);
        if (t.count[1] != 0)
            r.validTileCount++;
    }
}

void CAWBAFEFDAssistFennel::UpdateFDTileProbTable(fdAWBMetaData& r,
                                                  const sAWBFaceTileGeometry& g) const {
    // The decay runs on every call, with or without a face, and before the gain. Values at or
    // below the step go straight to 0, as the subtraction would otherwise wrap in the unsigned
    // byte.
    for (uint8_t& p : r.tileFaceProbability)
        p = p <= kFaceTileDecay ? 0 : static_cast<uint8_t>(p - kFaceTileDecay);

    const bool selected = r.selectedFace >= 0 && static_cast<size_t>(r.selectedFace) < kAWBMaxFaces;
    if (r.faceCount != 0 && selected && g.width != 0 && g.height != 0) {
        r.faceFrameCount++;
        const sAWBFaceRect& big = r.faces[r.selectedFace];
        // Widened to 64 bits because the product of two 32-bit sides can overflow.
        const uint64_t biggest = uint64_t{big.width} * big.height;
        const int64_t sx = g.scaleX >> g.shiftX;
        const int64_t sy = g.scaleY >> g.shiftY;
        const size_t n = std::min<size_t>(r.faceCount, kAWBMaxFaces);
        for (size_t f = 0; f < n; f++) {
            const sAWBFaceRect& face = r.faces[f];
            // Faces with at most a quarter of the selected face's area add nothing. Against a
            // selected 200 x 200 face, one of 100 x 100 is skipped (10000 * 4 = 40000) and one of
            // 101 x 101 counts.
            if (uint64_t{face.width} * face.height * 4 <= biggest)
                continue;
            // The inner 80 % of the face, in statistics samples.
            int64_t left = ((int64_t{face.x} + face.width / 10) * sx >> 16) - g.offsetX;
            // Right and bottom build on the unclamped left and top, so the clamping has to come
            // afterwards. Otherwise a face partly outside the region would be shifted inwards
            // instead of cut. Signed 64-bit values let an edge go below zero before the clamp.
            int64_t right = left + ((int64_t{face.width} * 80 / 100 * sx) >> 16);
            int64_t top = ((int64_t{face.y} + face.height / 10) * sy >> 16) - g.offsetY;
            int64_t bottom = top + ((int64_t{face.height} * 80 / 100 * sy) >> 16);
            left = std::clamp<int64_t>(left, 0, g.width);
            right = std::clamp<int64_t>(right, 0, g.width);
            top = std::clamp<int64_t>(top, 0, g.height);
            bottom = std::clamp<int64_t>(bottom, 0, g.height);
            // Edges in tile units, 0 to 16 across the region. Each tile gains in proportion to its
            // covered area: edges at 2.5 and 4.25 cover 0.5, 1 and 0.25 of columns 2, 3 and 4,
            // which gives gains of 20, 40 and 10 where the full tile height is covered.
            const float fx0 = 16.0f * static_cast<float>(left) / g.width;
            const float fx1 = 16.0f * static_cast<float>(right) / g.width;
            const float fy0 = 16.0f * static_cast<float>(top) / g.height;
            const float fy1 = 16.0f * static_cast<float>(bottom) / g.height;
            // An edge on the far border gives 16, which is no tile, hence the limit of 15. A face
            // wholly outside the region collapses to zero width or height, still visits a tile,
            // and adds a gain of 0.
            const int tx0 = std::min(static_cast<int>(fx0), 15);
            const int tx1 = std::min(static_cast<int>(fx1) + 1, 16);
            const int ty0 = std::min(static_cast<int>(fy0), 15);
            const int ty1 = std::min(static_cast<int>(fy1) + 1, 16);
            for (int ty = ty0; ty < ty1; ty++) {
                const float h = std::min(static_cast<float>(ty + 1), fy1) -
                                (ty == ty0 ? fy0 : static_cast<float>(ty));
                for (int tx = tx0; tx < tx1; tx++) {
                    const float w = std::min(static_cast<float>(tx + 1), fx1) -
                                    (tx == tx0 ? fx0 : static_cast<float>(tx));
                    const long gain = std::lround(kFaceTileGain * std::max(0.0f, h * w));
                    uint8_t& p = r.tileFaceProbability[ty * 16 + tx];
                    // Faces that overlap on a tile both add to it, so the sum is capped before it
                    // goes back into a byte.
                    p = static_cast<uint8_t>(std::min<long>(255, p + gain));
                }
            }
        }
    } else {
        // A zero here makes the histogram step hold its blend, and its smoothed white point while
        // tracking.
        r.faceFrameCount = 0;
    }

    // Two windows and 256 tiles fill skinRgb exactly, so the windows can't push a tile out.
    size_t n = 0;
    for (size_t w = 0; w < r.windowCount && w < kAWBFaceWindows; w++, n++)
        std::memcpy(r.skinRgb[n], r.windowRgb[w], sizeof(r.skinRgb[n]));
    for (size_t t = 0; t < kAWBFaceTiles && n < kAWBSkinSamples; t++) {
        if (r.tileFaceProbability[t] > kSkinTileProbability)
            std::memcpy(r.skinRgb[n++], r.tileRgb[t], sizeof(r.skinRgb[0]));
    }
    r.skinPointCount = static_cast<uint16_t>(n);
}

// Works on hist in place and expects 1024 bins and a table of kAWBSkinToWhiteEntries entries.
// UpdateFDTileProbTable must have run for the same frame, since faceFrameCount decides here
// whether the white point and the blend may move.
void CAWBAFEFDAssistFennel::ModifyColorHistogramFD_fdProbApproach(fdAWBMetaData& r,
                                                                  const sAWBSkinToWhiteEntry* table,
                                                                  uint32_t* hist,
                                                                  uint16_t flashState) {
    const size_t n = std::min<size_t>(r.skinPointCount, kAWBSkinSamples);
    // A spread needs at least two points. Clearing state makes the next usable frame start from
    // its own skin and white points instead of averaging with old ones, and the blend has to climb
    // again from 0.
    if (n < 2) {
        r.state = 0;
        r.faceFrameCount = 0;
        r.blend = 0;
        r.holdCounter = 1;
        r.confidence = 0;
        r.skinSpread = r.minTableDistance = r.hitRatio = 0;
        r.smoothSkin = r.smoothWhite = {0, 0};
        return;
    }

    // This frame's skin point: the points weighed by their distance from the mean.
    float mx = 0, my = 0;
    for (size_t i = 0; i < n; i++) {
        mx += r.skinPoints[i].x;
        my += r.skinPoints[i].y;
    }
    mx /= static_cast<float>(n);
    my /= static_cast<float>(n);
    float sw = 0, swx = 0, swy = 0, sd = 0, sd2 = 0;
    for (size_t i = 0; i < n; i++) {
        const float d = std::hypot(r.skinPoints[i].x - mx, r.skinPoints[i].y - my);
        const float w = m_config->meanDistance.Value(d);
        sw += w;
        swx += w * r.skinPoints[i].x;
        swy += w * r.skinPoints[i].y;
        sd += d;
        sd2 += d * d;
    }
    // When the curve gives every point zero weight, the plain mean stands in.
    r.frameSkin = sw > 0 ? sAWBChromaPoint{swx / sw, swy / sw} : sAWBChromaPoint{mx, my};
    const auto count = static_cast<float>(n);
    // Sample standard deviation of the distances from the mean, not of the coordinates: distances
    // 1, 1 and 4 give sqrt((18 - 36 / 3) / 2), about 1.73. Two points are equally far from their
    // mean, so they have no spread to measure. The max keeps a rounding error below zero out of
    // the square root.
    r.skinSpread = n > 2 ? std::sqrt(std::max(0.0f, (sd2 - sd * sd / count) / (count - 1))) : 0.0f;

    // While tracking, a new value counts for a quarter: 8 followed by 12 gives 9. On the first
    // usable frame, or with flashState at 2 or more, the smoothed points jump straight to the
    // frame's values.
    const bool tracking = flashState < 2 && r.state != 0;
    if (tracking)
        r.smoothSkin = {(r.frameSkin.x + 3 * r.smoothSkin.x) / 4,
                        (r.frameSkin.y + 3 * r.smoothSkin.y) / 4};
    else
        r.smoothSkin = r.frameSkin;
    // Both mappings read m_skin, so it must be set before they run.
    m_skin = r.smoothSkin;

    r.frameWhite = MapSkinColorToWhite_weighted(r, table);
    // An x of 0 is the first mapping's sign that no table entry lay near enough. The second
    // mapping then also overwrites minTableDistance, while m_status stays at 2.
    if (r.frameWhite.x == 0)
        r.frameWhite = MapSkinColorToWhite_probWeighted(r, table);
    if (!tracking)
        r.smoothWhite = r.frameWhite;
    else if (r.faceFrameCount != 0)
        r.smoothWhite = {(3 * r.smoothWhite.x + r.frameWhite.x) / 4,
                         (3 * r.smoothWhite.y + r.frameWhite.y) / 4};
    // The template is drawn around m_white, so this has to come before calculateWhiteColorHist.
    m_white = r.smoothWhite;

    calculateWhiteColorHist();
    // The masses are taken before the template is added, so hitRatio describes the untouched
    // histogram. The 64-bit sums can't overflow over 1024 bins; only the recorded copies are
    // capped.
    uint64_t total = 0, templ = 0, overlap = 0;
    for (size_t k = 0; k < 32 * 32; k++) {
        total += hist[k];
        templ += m_template[k];
        if (m_template[k] != 0)
            overlap += hist[k];
    }
    r.histogramMass = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
    r.templateMass = static_cast<uint32_t>(std::min<uint64_t>(templ, UINT32_MAX));
    r.overlapMass = static_cast<uint32_t>(std::min<uint64_t>(overlap, UINT32_MAX));
    r.hitRatio = static_cast<float>(overlap) / static_cast<float>(total > 1 ? total : 1);
    // Scales the template to the histogram's mass. A white point far outside the grid leaves the
    // template empty, and the ratio is then 0.
    const float ratio = templ == 0 ? 0.0f : static_cast<float>(total) / static_cast<float>(templ);

    r.countFactor = m_config->count.Value(count);
    r.spreadFactor = m_config->spread.Value(r.skinSpread);
    r.distanceFactor = m_config->minDistance.Value(r.minTableDistance);
    r.hitFactor = m_config->hits.Value(r.hitRatio);
    // The factors multiply, so one that is zero brings the whole target to zero. The target itself
    // may exceed 1; only the blend is clamped.
    r.targetWeight = ratio * r.countFactor * r.spreadFactor * r.distanceFactor * r.hitFactor;

    // The blend moves slowly, and only while a face stays selected.
    float b = r.blend;
    if (r.faceFrameCount != 0) {
        // The blend stops once it is within one step of the target. From 0 towards 0.5 it climbs
        // for 15 frames and rests at 15/32, and towards a target of 0 it comes to rest at or below
        // 1/32.
        if (r.targetWeight - b > kBlendStep)
            b += kBlendStep;
        else if (b - r.targetWeight > kBlendStep)
            b -= kBlendStep;
    }
    b = std::clamp(b, 0.0f, 1.0f);
    r.blend = b;
    if (b > 0) {
        for (size_t k = 0; k < 32 * 32; k++)
            hist[k] = fixed::Truncate<uint32_t>(b * static_cast<float>(m_template[k]) +
                                                static_cast<float>(hist[k]));
    }
    r.state = 1;
    r.holdCounter = 0;
    r.confidence = b;
}

// Lays the skin kernel over the skin point and averages the white points of the entries under it.
// Records the smallest distance over all entries, including those outside the kernel.
sAWBChromaPoint CAWBAFEFDAssistFennel::MapSkinColorToWhite_weighted(
    fdAWBMetaData& r, const sAWBSkinToWhiteEntry* table) {
    const long sx = std::lround(256 * m_skin.x);
    const long sy = std::lround(256 * m_skin.y);
    float minimum = 1000;
    float sw = 0;
    uint32_t swx = 0, swy = 0;
    for (size_t i = 0; i < kAWBSkinToWhiteEntries; i++) {
        const sAWBSkinToWhiteEntry& t = table[i];
        const float e = static_cast<float>(sx - t.skinX) / 256;
        const float f = static_cast<float>(sy - t.skinY) / 256;
        minimum = std::min(minimum, std::hypot(e, f));
        // The strict limits keep c at 5 or less and row at 9 or less, so the reads at c + 1 and
        // row + 1 stay inside the 11 x 7 kernel.
        if (!(e > -3 && e < 3 && f > -5 && f < 5))
            continue;
        const float u = e + 3;
        const float v = f + 5;
        const int c = static_cast<int>(std::floor(u));
        const int row = static_cast<int>(std::floor(v));
        const float a = u - static_cast<float>(c);
        const float b = v - static_cast<float>(row);
        // Bilinear read of the kernel. With e = 0.5 and f = 0, c is 3, a is 0.5, row is 5 and b is
        // 0, so the weight is the mean of [5][3] and [5][4].
        const float w = (1 - a) * (1 - b) * _fdSkinChistDist[row][c] +
                        a * (1 - b) * _fdSkinChistDist[row][c + 1] +
                        (1 - a) * b * _fdSkinChistDist[row + 1][c] +
                        a * b * _fdSkinChistDist[row + 1][c + 1];
        swx = fixed::Truncate<uint32_t>(static_cast<float>(swx) + w * t.whiteX);
        swy = fixed::Truncate<uint32_t>(static_cast<float>(swy) + w * t.whiteY);
        sw += w;
    }
    r.minTableDistance = minimum;
    if (sw > 0) {
        m_status = 0;
        // The sums are still in Q8; dividing by 256 brings them back to bins.
        return {static_cast<float>(swx) / sw / 256, static_cast<float>(swy) / sw / 256};
    }
    m_status = 2;
    return {0, 0};
}

// Weighs all entries by the tableDistance curve instead of a bounded kernel, so a skin point
// beyond the kernel's reach of every entry can still get a white point.
sAWBChromaPoint CAWBAFEFDAssistFennel::MapSkinColorToWhite_probWeighted(
    fdAWBMetaData& r, const sAWBSkinToWhiteEntry* table) const {
    float minimum = 1000;
    float sw = 0, x = 0, y = 0;
    for (size_t i = 0; i < kAWBSkinToWhiteEntries; i++) {
        const sAWBSkinToWhiteEntry& t = table[i];
        const float d = std::hypot(m_skin.x - static_cast<float>(t.skinX / 256),
                                   m_skin.y - static_cast<float>(t.skinY / 256));
        minimum = std::min(minimum, d);
        const float w = m_config->tableDistance.Value(d);
        x += w * static_cast<float>(t.whiteX) / 256;
        y += w * static_cast<float>(t.whiteY) / 256;
        sw += w;
    }
    r.minTableDistance = minimum;
    return sw > 0 ? sAWBChromaPoint{x / sw, y / sw} : sAWBChromaPoint{0, 0};
}

void CAWBAFEFDAssistFennel::calculateWhiteColorHist() {
    // The template with a border of zeros, resampled at the bin centres around the white point.
    constexpr int kRows = 19;
    constexpr int kColumns = 7;
    // Shifts the 17 x 5 table by one row and one column. The zero border lets the interpolation
    // fade out at the table's edges without reading past them.
    const auto grid = [](int r, int c) -> float {
        if (r < 1 || r > 17 || c < 1 || c > 5)
            return 0;
        return _fdWhiteChistDist[r - 1][c - 1];
    };
    std::memset(m_template, 0, sizeof(m_template));
    float xs[kColumns], ys[kRows];
    // Puts the table's middle cell, [8][2], on the white point: column 3 and row 9 of the bordered
    // grid.
    for (int c = 0; c < kColumns; c++)
        xs[c] = m_white.x + static_cast<float>(c - 3);
    for (int r = 0; r < kRows; r++)
        ys[r] = m_white.y + static_cast<float>(r - 9);
    for (int r = 0; r + 1 < kRows; r++) {
        // Keeps j, and below it i, within 0 to 31. Parts of the template beyond the histogram are
        // dropped, not folded back.
        if (!(ys[r] >= -0.5f && ys[r] < 31.5f))
            continue;
        for (int c = 0; c + 1 < kColumns; c++) {
            if (!(xs[c] >= -0.5f && xs[c] < 31.5f))
                continue;
            // Picks the bin whose centre, i + 0.5, lies between this grid column and the next. For
            // xs[c] = 10.2, i is 10, and the centre 10.5 gives ax = 0.7 for column c and bx = 0.3
            // for column c + 1.
            const int i = static_cast<int>(std::floor(xs[c] + 0.5f));
            const int j = static_cast<int>(std::floor(ys[r] + 0.5f));
            const float ax = xs[c + 1] - static_cast<float>(i) - 0.5f;
            const float bx = static_cast<float>(i) + 0.5f - xs[c];
            const float ay = ys[r + 1] - static_cast<float>(j) - 0.5f;
            const float by = static_cast<float>(j) + 0.5f - ys[r];
            const float v = ax * ay * grid(r, c) + bx * ay * grid(r, c + 1) +
                            ax * by * grid(r + 1, c) + bx * by * grid(r + 1, c + 1);
            m_template[j * 32 + i] = fixed::Truncate<uint32_t>(v);
        }
    }
}
