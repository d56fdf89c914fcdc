/*
 * Turns the tile measurements of three focus regions into defocus results relative to the lens. An
 * update first shifts what is stored by the lens move since the last one, then folds the new
 * measurement into its region, and then rebuilds the histograms from the regions' tiles. The same
 * path runs twice, with the flow estimates into main and the correlation estimates into corr:
 * class histograms are weighted into one, smoothed, blended into a filtered histogram and read out
 * by percentile. The filtered histograms, flare averages, object weight and object size carry over
 * between updates, so the order of the steps matters.
 */
#include "camera/focus/pdaf/control/pdaf_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/focus/pdaf/control/pdaf_rect.h"

namespace PDAF {
namespace {

// The table length is deduced from the array, so a curve can gain or lose points without a change
// at its callers.
template <size_t N>
float Curve(const CurvePoint (&points)[N], float x) {
    return EstimateCurve(points, N, x);
}

// This curve and the next are multiplied to give the object weight, so objects need both: 2 valid
// counts or a total confidence of 10000 still give 0, while 6 counts with 30000 give full weight.
constexpr CurvePoint kValidCurve[] = {{0, 0}, {2, 0}, {4, 0.5f}, {6, 1}, {8, 1}};
constexpr CurvePoint kConfCurve[] = {{0, 0}, {10000, 0}, {20000, 0.66f}, {30000, 1}, {40000, 1}};
// The outputs of this curve and the two noise curves are filter strengths. Strength k leaves new
// data a share of 1 / (k + 1), so 6 lets in one seventh per update.
constexpr CurvePoint kStabilityCurve[] = {{0, 0}, {0.5f, 0}, {0.75f, 3}, {1, 6}};
constexpr CurvePoint kNoiseVideo[] = {{2.6f, 0}, {3.7f, 2.5f}, {4.4f, 5},
                                      {6.1f, 6}, {8.9f, 6},    {10, 6}};
constexpr CurvePoint kNoisePhoto[] = {{2.6f, 0}, {3.7f, 0},    {4.4f, 0},
                                      {6.1f, 0}, {8.9f, 2.5f}, {10, 5}};
// The change curves give the least filter strength, high for a still scene and 0 for a changed
// one. filter() caps the strength at 16, so the 48, 36 and 32 here all act as 16 near their ends.
constexpr CurvePoint kChangeNoisyVideo[] = {{0.2f, 48}, {0.4f, 0}};
constexpr CurvePoint kChangeNoisyPhoto[] = {{0.1f, 36}, {0.25f, 0}};
constexpr CurvePoint kChange[] = {{0, 32}, {0.05f, 16}, {0.1f, 8}, {0.2f, 0}, {0.5f, 0}, {1, 0}};
constexpr CurvePoint kRefPct[] = {{0.5f, 50}, {1, 60}};
constexpr CurvePoint kMix[] = {{0.5f, 0}, {1, 1}};
constexpr CurvePoint kLuxOffset[] = {{0, 0.5f}, {5, 0.5f}, {10, 0.25f}, {15, 0}};
constexpr CurvePoint kFilterSpeed[] = {{0, 15}, {1000, 10}, {10000, 5}, {50000, 3}};
constexpr CurvePoint kSpreadCurve[] = {{0, 0}, {5, 1}, {10, 1}, {20, 1}};

float NoiseLevel(const FrameInfo& f) {
    return f.noiseCoef[2] * f.sensorGain * f.ispGain;
}

// How much the bin counts changed from prev to next: 0 the same, 1 all new.
float Change(const Histogram& prev, const Histogram& next) {
    double diff = 0, base = 0;
    for (int i = 0; i < Histogram::kBins; i++) {
        const double p = prev.bins[i].count, n = next.bins[i].count;
        diff += (p - n) * (p - n);
        base += p * p;
    }
    // An empty prev counts as all new, which also avoids a division by zero. The ratio is not
    // capped at 1: 2 in one bin of prev against 4 in another bin of next gives sqrt((4 + 16) / 4)
    // = 2.24.
    return base == 0 ? 1.0f : static_cast<float>(std::sqrt(diff / base));
}

// The noise floor of a filtered histogram: how many low, isolated counts both of its sides show.
int NoiseFloor(const Histogram& h) {
    // Entry j says whether both sides of the centre have a count strictly between j and j + 4.
    // With 2.5 on both sides and nothing else, entries 0, 1 and 2 are set and 3 is not, so the
    // floor is 2.
    bool present[4] = {};
    for (int j = 0; j < 4; j++) {
        bool low = false, high = false;
        for (int i = 0; i < Histogram::kBins; i++) {
            if (i == Histogram::kCentre)
                continue;
            const float c = h.bins[i].count;
            if (c > j && c < j + 4)
                (i < Histogram::kCentre ? low : high) = true;
        }
        present[j] = low && high;
    }
    if (!present[0] || !present[1])
        return 0;
    if (!present[2])
        return 1;
    return present[3] ? 3 : 2;
}

// Takes o off the small counts only. With o = 3 a count of 3.5 drops to 0.5 and one of 2 to 0,
// while a count of 4 or more is kept whole, so real peaks don't shrink. Confidence and
// weightedCount stay as they are.
void LowerFloor(Histogram& h, int o) {
    for (Histogram::Bin& b : h.bins)
        if (b.count > 0 && b.count < 4)
            b.count = std::max(b.count - static_cast<float>(o), 0.0f);
}

// Splits a sample between two neighbouring bins by its position: f = 0.25 puts 0.75 into bin b and
// 0.25 into b + 1, so b must be at most kBins - 2. In weightedCount a k of 64 makes the sample
// count double. A sample that isn't finite is dropped, since it would spoil the sums.
void AddSample(Histogram& h, float x, float confidence, float k) {
    if (!std::isfinite(x))
        return;
    int b;
    float f;
    h.GetBinsForLocation(x, &b, &f);
    const float shares[2] = {1 - f, f};
    for (int i = 0; i < 2; i++) {
        Histogram::Bin& bin = h.bins[b + i];
        bin.confidence += shares[i] * confidence;
        bin.count += shares[i];
        bin.weightedCount += (1 + k / 64) * shares[i];
    }
}

void ClearSceneDefocus(SceneDefocus& d) {
    d = {};
}

// Takes the lowest index, not the largest object, and returns null when no object region is
// active.
const Region* FirstActiveObject(const Region (&regions)[Scene::kRegions]) {
    for (const Region& r : regions)
        if (r.active && RoiClass(r.roiType) == kClassObject)
            return &r;
    return nullptr;
}

// One estimate from a filtered histogram h and the reference r its percentile is taken against.
void Estimate(SceneDefocus& e, float pct, uint32_t level, uint8_t type, unsigned which,
              const Histogram& r, const Histogram& h, float offset, float refPct, float mix,
              float fallback) {
    float loc;
    // A negative pct is a mode, not a percentile: it asks for the truncated average.
    if (pct < 0) {
        loc = h.getLocationOfTruncatedAverage(0, 0);
    } else {
        // p is where the reference's refPct location falls within h. If it lies beyond pct, the
        // percentile moves toward it by mix: pct 50, p 80 and mix 0.5 give 65. Objects always stay
        // with pct.
        const float p =
            h.getPercentileForLocation(r.getLocationOfPercentile(refPct, nullptr, which), which);
        if (RoiClass(type) != kClassObject && mix > 0 && p > pct) {
            loc = h.getLocationOfPercentile((1 - mix) * pct + mix * p, nullptr, which);
        } else {
            // A narrow spread makes the percentile less telling, so the median is mixed in: at
            // spread 0 it alone counts, from 5 on it has no part.
            float spread = 0;
            loc = h.getLocationOfPercentile(pct, &spread, which);
            const float c = Curve(kSpreadCurve, spread);
            if (c < 1)
                loc = c * loc + (1 - c) * h.getLocationOfPercentile(50, nullptr, 0);
        }
    }
    // The new average is three quarters old and one quarter level, and the test uses the sum
    // before the shift. From 0, a level of 16 gives sums of 64, 112 and 148, so the fallback
    // starts with the third update; a level of 32 gives 128 and starts it at once.
    const uint32_t sum = e.flareLevel * 12 + level * 4;
    e.flareLevel = sum >> 4;
    if (sum > 127)
        loc = fallback;
    // The offset comes off the fallback too, and the percentile is taken after that, so it
    // describes the defocus actually reported.
    e.defocus = loc - offset;
    e.percentile = h.getPercentileForLocation(e.defocus, 0);
    e.roiType = type;
    e.total = SaturateS32(std::floor(double(h.total) + 0.5));
    e.totalValid = SaturateS32(std::floor(double(h.totalValid) + 0.5));
    e.totalConf = SaturateS32(h.totalConf);
}

}  // namespace

Scene::Scene() : debugFlags(0), histoIIRoverride(-1) {
    for (int i = 0; i < kRegions; i++)
        regions[i].init(this, i);
    inFocus = {NOTSET, -1, {1024, 768, 2048, 1536}, {}, {}};
    clear();
}

Scene::~Scene() {
    for (Region& r : regions)
        r.deinit();
}

// Forgets measurements but leaves debugFlags, histoIIRoverride and inFocus alone. With
// lensPosition at -1 the next update has no earlier position to shift from.
void Scene::clear() {
    for (Region& r : regions)
        r.clearMeasurements();
    for (SceneInfo* s : {&main, &corr}) {
        for (Histogram& h : s->classHistograms)
            h.reset();
        for (Histogram& h : s->coreHistograms)
            h.reset();
        s->combined.reset();
        s->combinedFiltered.reset();
        s->coreCombined.reset();
        s->coreCombinedFiltered.reset();
        s->lensPosition = -1;
        s->objectWeight = 0;
        ClearSceneDefocus(s->estimate);
        ClearSceneDefocus(s->estimateWeighted);
        ClearSceneDefocus(s->result);
    }
    objectWidth = objectHeight = objectAverageWidth = objectAverageHeight = 0;
    objectStability = 0;
}

void Scene::setRegions(const Sensor& sensor, Intent, unsigned afeMode, const Rect& visible,
                       const ROIManager& rois, Rect& clip) {
    ROIManager::Roi list[kRegions] = {};
    int count = 0;
    // Without a sensor descriptor the clip stays the visible area, the count stays 0 and all three
    // regions are unset below.
    clip = visible;
    if (sensor.descr)
        count = rois.get(sensor.descr->tuning, afeMode, visible, kRegions, list, clip);
    for (int i = 0; i < kRegions; i++) {
        Region& r = regions[i];
        if (i < count) {
            // A tap that takes over an active region of another type drops what was there, so old
            // data can't speak for the new target. A tap following a tap is not reset.
            const bool reset = r.active && list[i].type == TAP && r.roiType != TAP;
            setRegion(i, sensor, clip, list[i].rect, list[i].type, reset);
        } else {
            r.unset();
            r.setSensorClipRect(sensor, clip);
        }
    }
}

void Scene::setRegion(int index, const Sensor& sensor, const Rect& clip, const Rect& roi,
                      RoiType type, bool reset) {
    if (index < 0 || index >= kRegions)
        return;
    Region& r = regions[index];
    if (reset)
        r.unset();
    // Sizes are only ever grown, in 64 bits so that the sums below can't overflow. Objects get at
    // least 320 on a side; other types are rounded up to whole tiles.
    int64_t w = std::max(roi.width, 0), h = std::max(roi.height, 0);
    if (RoiClass(type) == kClassObject) {
        w = std::max<int64_t>(w, 320);
        h = std::max<int64_t>(h, 320);
    } else if (sensor.descr) {
        const Vector2& t = sensor.descr->tuning.tileSize;
        // With a tile width of 64, 500 becomes (500 + 63) / 64 * 64 = 512. A tile size of 0 skips
        // the rounding and so the division.
        if (t.x > 0)
            w = (w + t.x - 1) / t.x * t.x;
        if (t.y > 0)
            h = (h + t.y - 1) / t.y * t.y;
    }
    // Grows around the centre: x = 100 and width 500, widened to 512, give x = 100 + 250 - 256 =
    // 94. The result can reach past the clip, which is handed to the region along with it.
    const Rect grown = MakeRect(int64_t{roi.x} + roi.width / 2 - w / 2,
                                int64_t{roi.y} + roi.height / 2 - h / 2, w, h);
    r.set(sensor, clip, grown, type);
    // A newly active region starts without measurements, and the highest possible age puts it
    // ahead of regions already measured.
    if (!r.active) {
        r.active = 1;
        r.age = UINT32_MAX;
        r.clearMeasurements();
    }
}

// Picks the oldest active region whose whole tiling is visible; on equal ages the lower index
// wins. Returns null if none qualifies. The pointer refers to the scene's own array.
Region* Scene::getNextRegionToUpdate(const Rect& visible) {
    Region* best = nullptr;
    for (Region& r : regions) {
        const Rect& t = r.tiling;
        if (!r.active || !HasSize(t))
            continue;
        if (t.x < visible.x || t.y < visible.y || Right(t) > Right(visible) ||
            Bottom(t) > Bottom(visible))
            continue;
        if (!best || r.age > best->age)
            best = &r;
    }
    return best;
}

void Scene::info(uint64_t channel) const {
    for (const Region& r : regions)
        if (r.active)
            r.info(channel);
}

void Scene::update(const FocusTuning&, Intent intent, const Update& u, bool weightMapEnabled,
                   bool ignoreUpdates) {
    const FrameInfo& frame = u.frame;
    const PixelEngine::Context& ctx = u.context;
    // Correction data may build up only while the engine refines and focusMethod is below 2. Any
    // other frame empties these two histograms first, even if its update is then ignored. Bins are
    // zeroed one by one so that their locations survive.
    if (!(ctx.refine != 0 && frame.focusMethod < 2)) {
        for (Histogram* h : {&corr.combinedFiltered, &corr.coreCombinedFiltered}) {
            for (Histogram::Bin& b : h->bins)
                b.confidence = b.count = b.weightedCount = 0;
            h->refresh();
        }
    }
    if (ignoreUpdates) {
        // Takes over the position without shifting anything, so the move up to this frame is not
        // applied by a later update.
        main.lensPosition = corr.lensPosition = frame.lensPosition;
        return;
    }
    // Must come before the new measurement, which already refers to the new position. If the lens
    // goes from 400 to 430, a target that was 50 away is now 20 away, hence offset(-30).
    // applyDefocus() takes the move itself, with the opposite sign.
    if (main.lensPosition != -1 && main.lensPosition != frame.lensPosition) {
        const float d = static_cast<float>(frame.lensPosition - main.lensPosition);
        for (Region& r : regions)
            if (r.active)
                r.applyDefocus(d);
        for (Histogram* h : {&main.combinedFiltered, &main.coreCombinedFiltered,
                             &corr.combinedFiltered, &corr.coreCombinedFiltered})
            h->offset(-d);
    }
    // An age of UINT32_MAX is left alone: one more would wrap to 0 and send the region to the back
    // of the queue.
    for (Region& r : regions)
        if (r.active && r.age != UINT32_MAX)
            r.age++;
    // The channel only sends updates of its three regions; another id measured nothing here.
    if (u.regionId >= 0 && u.regionId < kRegions)
        regions[u.regionId].update(&u, static_cast<unsigned>(debugFlags));
    updateObjectSize();

    InfoInputs in{};
    in.intent = intent;
    in.frame = &frame;
    in.zeroShift = u.zeroShiftDefocus;
    // Region 0 alone supplies the flare level, with negative values taken as 0, and the fallback
    // defocus.
    in.level = static_cast<uint32_t>(std::max(regions[0].flareLevel, 0)) * 16;
    in.fallback = regions[0].meanDefocus;
    in.weighted = weightMapEnabled && ctx.miniMapValid;
    for (int which = 0; which < 2; which++) {
        const bool isCorr = which == 1;
        in.useCorr = isCorr;
        // The layout decides how the histograms are read. Up to 3, main adapts its filter while
        // corr uses a fixed one; with the shift map both adapt; otherwise both use the truncated
        // average and the fixed filter.
        if (ctx.layout <= 3) {
            in.pct = frame.lux >= 15 ? 70.0f : (intent == PHOTO ? 50.0f : -1.0f);
            in.useNoiseFloor = isCorr;
            in.adaptive = !isCorr;
            in.useLuxOffset = true;
        } else if (ctx.layout == kLayoutShiftMap) {
            in.pct = 70;
            in.useNoiseFloor = isCorr;
            in.adaptive = true;
            in.useLuxOffset = false;
        } else {
            in.pct = -1;
            in.useNoiseFloor = in.adaptive = in.useLuxOffset = false;
        }
        updateInfo(isCorr ? corr : main, in);
    }

    // The correction histogram is usable if its peak reaches 2 or if one side has fewer than 11
    // bins above 5 % of the peak. A low peak with wide shoulders on both sides is rejected: with a
    // peak of 1.5, bins above 0.075 count.
    float m = 0;
    for (const Histogram::Bin& b : corr.combinedFiltered.bins)
        m = std::max(m, b.count);
    int low = 0, high = 0;
    for (int i = 0; i < Histogram::kBins; i++)
        if (corr.combinedFiltered.bins[i].count > 0.05f * m)
            (i < Histogram::kCentre ? low : high)++;
    corr.result.corrHisto = m >= 2 || low < 11 || high < 11;
    updateInFocusROI();
}

void Scene::accumulate(bool coreOnly, bool useCorr, Histogram (&h)[3]) const {
    for (Histogram& x : h)
        x.reset();
    for (const Region& r : regions) {
        const unsigned cls = RoiClass(r.roiType);
        // The class test keeps h[cls] within its three entries, as a type of 48 or more would give
        // class 3 or higher.
        if (!r.active || r.tileCount() < 1 || cls > kClassObject)
            continue;
        Histogram& into = h[cls];
        for (int i = 0; i < r.tileCount(); i++) {
            const Region::Tile& t = r.tiles[i];
            if (coreOnly && !t.core)
                continue;
            const PixelEngine::Estimate& e = useCorr ? t.result.corr : t.result.flow;
            if (e.flags & PixelEngine::kValid)
                AddSample(into, e.defocus, static_cast<float>(e.confidence),
                          static_cast<float>(t.result.saliency));
            // Tiles without a valid estimate count here too, so that totalValid against total
            // tells how much of the area was measured.
            into.total += 1;
        }
    }
    for (Histogram& x : h)
        x.refresh();
}

void Scene::filter(bool adaptive, const Histogram& s, Histogram& a, float t) const {
    // An override of 0 copies the source unfiltered. A positive one replaces the computed
    // strength, though the shortcuts for t == 0 still come first in adaptive mode.
    const int32_t v = histoIIRoverride;
    float p60 = 0, p80 = 0;
    if (adaptive) {
        p60 = a.getLocationOfPercentile(60, nullptr, 0);
        p80 = a.getLocationOfPercentile(80, nullptr, 0);
    }
    // True when the 60th to 80th percentiles span zero defocus. Bins between them are then
    // filtered twice as strongly, which steadies the result close to focus.
    const bool straddle = p60 < 0 && p80 > 0;
    for (int i = 0; i < Histogram::kBins; i++) {
        const Histogram::Bin& sb = s.bins[i];
        Histogram::Bin& ab = a.bins[i];
        float k;
        if (v == 0) {
            ab.confidence = sb.confidence;
            ab.count = sb.count;
            ab.weightedCount = sb.weightedCount;
            continue;
        }
        if (!adaptive) {
            k = v > 0 ? static_cast<float>(v) : t;
        } else {
            // Strength 0 means the scene changed and nothing asks for damping: bins without new
            // confidence are emptied, and bins that had none take a count above 3 at once instead
            // of fading in.
            if (t == 0) {
                if (sb.confidence == 0) {
                    ab.confidence = ab.count = ab.weightedCount = 0;
                    continue;
                }
                if (ab.confidence == 0 && sb.count > 3) {
                    ab.confidence = sb.confidence;
                    ab.count = sb.count;
                    ab.weightedCount = sb.weightedCount;
                    continue;
                }
            }
            // Bins whose counts disagree follow faster, with w running from 1 down to 1/3. Old
            // count 2 and new count 6 give frac -0.5 and w 0.67; at a confidence of 1000 k is 6.7,
            // and the count becomes (6 + 6.7 * 2) / 7.7 = 2.5.
            const float sum = ab.count + sb.count;
            const float frac = sum > 0 ? (ab.count - sb.count) / sum : 0.0f;
            const float w = (1.5f - std::fabs(frac)) / 1.5f;
            const float boost = straddle && p60 < ab.location && ab.location < p80 ? 2.0f : 1.0f;
            k = boost * w * Curve(kFilterSpeed, sb.confidence);
            k = v > 0 ? static_cast<float>(v) : std::min(std::max(k, t), 16.0f);
        }
        ab.confidence = (sb.confidence + k * ab.confidence) / (k + 1);
        ab.count = (sb.count + k * ab.count) / (k + 1);
        ab.weightedCount = (sb.weightedCount + k * ab.weightedCount) / (k + 1);
    }
    a.refresh();
    // Set after refresh(), so that total is never below the filtered histogram's own valid count.
    a.total = std::max(s.total, a.totalValid);
}

void Scene::updateInfo(SceneInfo& S, const InfoInputs& in) {
    const FrameInfo& frame = *in.frame;
    S.lensPosition = frame.lensPosition;
    accumulate(false, in.useCorr, S.classHistograms);
    accumulate(true, in.useCorr, S.coreHistograms);

    float weights[3] = {1, 0, 0};
    uint8_t type = regions[0].roiType;
    const Region* object = FirstActiveObject(regions);
    // Region 0 decides the mix. A tap or an object there shuts out the other classes; an ordinary
    // region shares with the objects according to how well they were measured.
    switch (RoiClass(regions[0].roiType)) {
    case kClassTap:
        weights[0] = 0;
        weights[1] = 1;
        S.objectWeight = 0;
        break;
    case kClassObject:
        weights[0] = 0;
        weights[2] = 1;
        S.objectWeight = 1;
        type = object ? object->roiType : regions[0].roiType;
        break;
    default: {
        const Histogram& o = S.classHistograms[kClassObject];
        // The new value has a share of 10/11: from 0, full validity and confidence give 0.91, then
        // 0.99. Without valid object samples the weight drops to 0 at once.
        if (o.totalValid > 0)
            S.objectWeight = (S.objectWeight + 10 * Curve(kValidCurve, o.totalValid) *
                                                   Curve(kConfCurve, o.totalConf)) /
                             11;
        else
            S.objectWeight = 0;
        const float w = S.objectWeight;
        weights[0] = 1 - w;
        weights[2] = w;
        if (w > 0.5f && object)
            type = object->roiType;
        break;
    }
    }

    const float stability = Curve(kStabilityCurve, objectStability / 256.0f);
    const float noise = NoiseLevel(frame);
    const float nc = in.intent == VIDEO ? Curve(kNoiseVideo, noise) : Curve(kNoisePhoto, noise);
    const bool shift = frame.shiftMap.columns >= 1 && frame.shiftMap.rows >= 1;
    // l is the lower limit of the filter strength. A steady object raises it in proportion to its
    // weight; noise can raise it further, but not when the frame has a shift map.
    float l = stability * S.objectWeight;
    if (nc > l && !shift)
        l = nc;

    Histogram::WeightedSum(S.classHistograms, weights, 3, S.combined);
    // combinedFiltered still holds the previous state here, for the noise floor as for Change()
    // below. Both must be read before filter() blends the new data in. The core histogram is
    // lowered by the same amount.
    const int o = in.useNoiseFloor ? NoiseFloor(S.combinedFiltered) : 0;
    if (o > 0)
        LowerFloor(S.combined, o);
    S.combined.filter();
    S.combined.refresh();
    float t = 15;
    if (in.adaptive) {
        const float u = Change(S.combinedFiltered, S.combined);
        float cu;
        if (noise > 10 && shift)
            cu = in.intent == VIDEO ? Curve(kChangeNoisyVideo, u) : Curve(kChangeNoisyPhoto, u);
        else
            cu = Curve(kChange, u);
        t = std::max(l, cu);
    }
    filter(in.adaptive, S.combined, S.combinedFiltered, t);

    Histogram::WeightedSum(S.coreHistograms, weights, 3, S.coreCombined);
    if (o > 0)
        LowerFloor(S.coreCombined, o);
    S.coreCombined.filter();
    S.coreCombined.refresh();
    float t2 = 15;
    if (in.adaptive)
        t2 = std::max(l, Curve(kChange, Change(S.coreCombinedFiltered, S.coreCombined)));
    filter(in.adaptive, S.coreCombined, S.coreCombinedFiltered, t2);

    const Histogram& cc = S.coreCombined;
    // The share of core tiles that were valid. The better they were measured, the more the
    // estimate may follow them, through refPct and mix; below lux 16 mix is 0 and they have no
    // pull.
    const float frac = cc.totalValid > 0 && cc.total > 0 ? cc.totalValid / cc.total : 0.0f;
    const float refPct = static_cast<float>(static_cast<int>(Curve(kRefPct, frac) + 0.5f));
    const float mix = frame.lux >= 16 ? Curve(kMix, frac) : 0.0f;
    // Half the zero shift applies up to lux 5, a quarter at 10 and nothing from 15 on.
    const float offset = in.useLuxOffset ? Curve(kLuxOffset, frame.lux) * in.zeroShift : 0.0f;

    Estimate(S.estimate, in.pct, in.level, type, 0, S.coreCombinedFiltered, S.combinedFiltered,
             offset, refPct, mix, in.fallback);
    if (in.weighted)
        Estimate(S.estimateWeighted, 60, in.level, type, 1, S.coreCombinedFiltered,
                 S.combinedFiltered, offset, 50, mix, in.fallback);
    else
        S.estimateWeighted = S.estimate;
    const uint8_t corrHisto = S.result.corrHisto;
    // The estimate with the higher percentile wins. The assignment replaces the whole struct, so
    // corrHisto, which update() sets only afterwards, is carried across by hand.
    S.result =
        S.estimateWeighted.percentile > S.estimate.percentile ? S.estimateWeighted : S.estimate;
    S.result.corrHisto = corrHisto;
}

// Follows the largest active object region; without one, the size, averages and stability restart
// from 0.
void Scene::updateObjectSize() {
    const Region* largest = nullptr;
    for (const Region& r : regions)
        if (r.active && RoiClass(r.roiType) == kClassObject &&
            (!largest || Area(r.roi) > Area(largest->roi)))
            largest = &r;
    if (!largest || largest->roi.width <= 0 || largest->roi.height <= 0) {
        objectWidth = objectHeight = objectAverageWidth = objectAverageHeight = 0;
        objectStability = 0;
        return;
    }
    const uint64_t w = static_cast<uint32_t>(largest->roi.width);
    const uint64_t h = static_cast<uint32_t>(largest->roi.height);
    objectWidth = static_cast<uint32_t>(w);
    objectHeight = static_cast<uint32_t>(h);
    // Each update adds 1/16 of the new size to 15/16 of the average. From 0, a 400 x 400 object
    // gives averages of 25 and a stability of 625 * 256 / 160000 = 1, so a new object earns its
    // damping slowly. The products are 64 bits wide because areas times 256 outgrow 32.
    objectAverageWidth = static_cast<uint32_t>((objectAverageWidth * uint64_t{120} + w * 8) >> 7);
    objectAverageHeight = static_cast<uint32_t>((objectAverageHeight * uint64_t{120} + h * 8) >> 7);
    const uint64_t maxArea =
        std::max<uint64_t>(w, objectAverageWidth) * std::max<uint64_t>(h, objectAverageHeight);
    const uint64_t minArea =
        std::min<uint64_t>(w, objectAverageWidth) * std::min<uint64_t>(h, objectAverageHeight);
    objectStability = maxArea == 0 ? 256 : static_cast<int32_t>(minArea * 256 / maxArea);
}

// Describes region 0 alone, and stays NOTSET with empty rectangles while that is inactive. For an
// object the whole tiling counts as in focus; otherwise the region searches its tiles for the
// sharpest part.
void Scene::updateInFocusROI() {
    inFocus = {NOTSET, -1, {}, {}, {}};
    Region& r = regions[0];
    if (!r.active)
        return;
    inFocus.regionRect = r.tiling;
    if (RoiClass(r.roiType) == kClassObject) {
        inFocus.inFocusRect = inFocus.regionRect;
    } else {
        int cell;
        float scores, ranks;
        Rect tiles;
        r.findMostInFocus(&cell, &scores, &ranks, &tiles);
        inFocus.inFocusRect = r.getSensorRectForTiles(tiles);
    }
    inFocus.roiType = r.roiType;
    // The region rectangle is clipped first, so that the in-focus rectangle, cut to it next, lies
    // within both.
    inFocus.regionRect = Intersect(inFocus.regionRect, r.clip);
    inFocus.inFocusRect = Intersect(inFocus.inFocusRect, inFocus.regionRect);
}

}  // namespace PDAF
