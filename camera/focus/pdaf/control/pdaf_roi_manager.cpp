#include "camera/focus/pdaf/control/pdaf_roi_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/focus/pdaf/control/pdaf_rect.h"

namespace PDAF {
namespace {

// How quickly an object's tracking score and rectangle follow its deliveries; the curves take
// the overlap with the previous delivery in percent.
struct Tracking {
    int32_t minScore;
    int32_t maxScore;
    CurvePoint smoothCurve[5];
    CurvePoint scoreCurve[5];
};
constexpr Tracking kTracked = {50,
                               150,
                               {{0, 0}, {25, 0}, {50, 1}, {75, 4}, {100, 8}},
                               {{0, -5}, {25, -5}, {50, -5}, {75, 5}, {100, 10}}};
constexpr Tracking kQuick = {0,
                             1,
                             {{0, 0}, {25, 0}, {50, 0}, {75, 1}, {100, 2}},
                             {{0, 1}, {25, 1}, {50, 1}, {75, 1}, {100, 1}}};
constexpr Tracking kNone = {0,
                            1,
                            {{0, 0}, {25, 0}, {50, 0}, {75, 0}, {100, 0}},
                            {{0, 1}, {25, 1}, {50, 1}, {75, 1}, {100, 1}}};

const Tracking& TrackingFor(int32_t intent, unsigned category) {
    if (category > 3)
        return kNone;
    if (intent == VIDEO)
        return kTracked;
    if (intent == PHOTO)
        return category == 0 ? kQuick : kTracked;
    return kNone;
}

int32_t MinScoreFor(int32_t intent, unsigned category) {
    if (intent != VIDEO && intent != PHOTO)
        return 0;
    return TrackingFor(intent, category).minScore;
}

// The object record of a category and intent; categories and intents outside the tables read
// as the first row of their kind (the callers only pass the four categories and two intents).
const FocusTuning::Object& ObjectRecord(const FocusTuning& tuning, unsigned category,
                                        int32_t intent) {
    const unsigned c = category < 4 ? category : 0;
    const int i = intent == VIDEO || intent == PHOTO ? intent : PHOTO;
    return tuning.objects[c][i];
}

// Shrinks around the centre to at most limit on each axis whose limit is not zero.
void ShrinkTo(Rect& r, int32_t limitX, int32_t limitY) {
    if (limitX != 0 && r.width > limitX) {
        r.x = static_cast<int32_t>((2 * int64_t{r.x} + r.width - limitX) / 2);
        r.width = limitX;
    }
    if (limitY != 0 && r.height > limitY) {
        r.y = static_cast<int32_t>((2 * int64_t{r.y} + r.height - limitY) / 2);
        r.height = limitY;
    }
}

// A stable sort that needs no buffer: the lists hold at most ten entries.
template <typename T, typename Less>
void StableSort(T* first, int n, Less less) {
    for (int i = 1; i < n; i++) {
        T v = first[i];
        int j = i;
        for (; j > 0 && less(v, first[j - 1]); j--)
            first[j] = first[j - 1];
        first[j] = v;
    }
}

Rect Grow(const Rect& r, int32_t mx, int32_t my) {
    return MakeRect(int64_t{r.x} - mx, int64_t{r.y} - my, int64_t{r.width} + 2 * int64_t{mx},
                    int64_t{r.height} + 2 * int64_t{my});
}

}  // namespace

const char* RoiTypeName(uint8_t type) {
    switch (type) {
    case NOTSET:
        return "NOTSET";
    case DEFAULT:
        return "DEFAULT";
    case TAP:
        return "TAP";
    case HUMAN_FACE:
        return "HUMAN_FACE";
    case HUMAN:
        return "HUMAN";
    case PET:
        return "PET";
    case SALIENCY:
        return "SALIENCY";
    default:
        return "TAP";
    }
}

ROIManager::ROIManager()
    : intent(PHOTO),
      defaultRoi{DEFAULT, {}, 1.0f, 1},
      tapRoi{TAP, {}, 1.0f, 1},
      objects{},
      categoryMask(1),
      afRect{} {
    miniMap.clear(true);
}

void ROIManager::setObjects(int count, const Roi* delivered) {
    Object next[kMaxObjects] = {};
    const int n = std::clamp(count, 0, kMaxObjects);
    for (int i = 0; i < n; i++) {
        Object& o = next[i];
        o.roi = delivered[i];
        const Tracking& t = TrackingFor(intent, RoiCategory(o.roi.type));
        const int64_t area = Area(o.roi.rect);
        const Object* match = nullptr;
        int64_t best = 0;
        for (int k = 0; area != 0 && k < kMaxObjects && objects[k].roi.type != 0; k++) {
            const Object& old = objects[k];
            const int64_t oldArea = Area(old.roi.rect);
            if (old.roi.type != o.roi.type || oldArea == 0)
                continue;
            const int64_t mean = (area + oldArea) / 2;
            const int64_t overlap =
                mean == 0 ? 0 : Area(Intersect(o.roi.rect, old.roi.rect)) * 100 / mean;
            if (overlap > best) {
                best = overlap;
                match = &old;
            }
        }
        if (!match) {
            o.score = 0;
            continue;
        }
        const float overlap = static_cast<float>(best);
        int32_t score =
            match->score + static_cast<int32_t>(EstimateCurve(t.scoreCurve, 5, overlap));
        score = std::max(std::min(score, t.maxScore), 0);
        o.score = score;
        const int64_t s = static_cast<int64_t>(EstimateCurve(t.smoothCurve, 5, overlap));
        const Rect& was = match->roi.rect;
        Rect& r = o.roi.rect;
        r.x = static_cast<int32_t>((was.x * s + r.x) / (s + 1));
        r.y = static_cast<int32_t>((was.y * s + r.y) / (s + 1));
        r.width = static_cast<int32_t>((was.width * s + r.width) / (s + 1));
        r.height = static_cast<int32_t>((was.height * s + r.height) / (s + 1));
    }
    StableSort(next, n, [](const Object& a, const Object& b) {
        if (RoiCategory(a.roi.type) != RoiCategory(b.roi.type))
            return RoiCategory(a.roi.type) < RoiCategory(b.roi.type);
        return Area(a.roi.rect) > Area(b.roi.rect);
    });
    for (int i = 0; i < n; i++) {
        Object& o = next[i];
        o.valid = HasSize(o.roi.rect) && o.score >= MinScoreFor(intent, RoiCategory(o.roi.type));
        o.rejected = !o.roi.eligible;
    }
    std::memcpy(objects, next, sizeof(objects));
}

void ROIManager::applyObjectSizeConstraint(const FocusTuning& tuning) {
    for (int i = 0; i < kMaxObjects && objects[i].roi.type != 0; i++) {
        Object& o = objects[i];
        if (!o.valid || o.rejected)
            continue;
        const FocusTuning::Object& rec = ObjectRecord(tuning, RoiCategory(o.roi.type), intent);
        o.rejected = rec.minArea == INT32_MAX;
        if (o.rejected || !rec.sizeCheck)
            continue;
        const int64_t s = rec.afRectScale;
        Rect af = afRect;
        const int64_t w = (int64_t{af.width} * s) >> 7, h = (int64_t{af.height} * s) >> 7;
        af = MakeRect(int64_t{af.x} + af.width / 2 - w / 2, int64_t{af.y} + af.height / 2 - h / 2,
                      w, h);
        if (af.width < 1 || af.height < 1)
            continue;
        const Rect& r = o.roi.rect;
        const double dAf = std::sqrt(double(af.width) * af.width + double(af.height) * af.height);
        const double dObj = std::sqrt(double(r.width) * r.width + double(r.height) * r.height);
        const int64_t dx = static_cast<int64_t>((r.x + r.width / 2.0) - (af.x + af.width / 2.0));
        const int64_t dy = static_cast<int64_t>((r.y + r.height / 2.0) - (af.y + af.height / 2.0));
        const double dist = std::sqrt(double(dx) * dx + double(dy) * dy);
        const float c = EstimateCurve(rec.sizeCurve, 4, static_cast<float>(dist * 2000 / dAf));
        const int64_t t = static_cast<int64_t>(std::max(rec.sizeCurve[0].y, c));
        const int64_t g = 256 - rec.relax;
        const int64_t inside = Area(Intersect(r, af));
        o.rejected = dObj * 1000 / dAf < static_cast<double>((g * t) >> 8) ||
                     inside < ((((Area(r) * rec.minOverlap) >> 8) * g) >> 8);
    }
}

ROIManager::Roi ROIManager::getDefault(const Vector2& minSize, const Vector2& maxSize,
                                       const Rect& visible) const {
    Roi out = defaultRoi;
    Rect r = defaultRoi.rect;
    bool sized = HasSize(r);
    if (sized) {
        int32_t w = r.width;
        if (maxSize.x != 0 && maxSize.x < w)
            w = maxSize.x;
        else if (minSize.x > w)
            w = minSize.x;
        if (w != r.width) {
            r.x = Clamp32(int64_t{r.x} + r.width / 2 - w / 2);
            r.width = w;
        }
        int32_t h = r.height;
        if (maxSize.y != 0 && maxSize.y < h)
            h = maxSize.y;
        else if (minSize.y > h)
            h = minSize.y;
        if (h != r.height) {
            r.y = Clamp32(int64_t{r.y} + r.height / 2 - h / 2);
            r.height = h;
        }
        r = Intersect(r, visible);
        sized = HasSize(r);
    }
    if (!sized) {
        const int64_t cx = int64_t{visible.x} + visible.width / 2;
        const int64_t cy = int64_t{visible.y} + visible.height / 2;
        r = Intersect(MakeRect(cx - 512, cy - 384, 1024, 768), visible);
    }
    out.rect = r;
    return out;
}

int ROIManager::get(const FocusTuning& tuning, unsigned afeMode, const Rect& visible, int maxRois,
                    Roi* out, Rect& clip) const {
    const FocusTuning::AfeWindow& window = tuning.afeWindow[afeMode > 1 ? 1 : afeMode];
    int count = 0;
    clip = visible;
    if (maxRois < 1)
        return 0;
    if (HasSize(tapRoi.rect) && HasSize(Intersect(tapRoi.rect, visible))) {
        out[0].type = tapRoi.type;
        out[0].weight = tapRoi.weight;
        out[0].eligible = tapRoi.eligible;
        out[0].rect = Intersect(tapRoi.rect, visible);
        count = 1;
    } else {
        int category = -1;
        int64_t firstArea = 0;
        for (int i = 0; i < kMaxObjects && objects[i].roi.type != 0 && count < maxRois; i++) {
            const Object& o = objects[i];
            const int c = static_cast<int>(RoiCategory(o.roi.type));
            if (c >= 32 || !(categoryMask >> c & 1))
                continue;
            if (category >= 0 && c != category) {
                if (count > 0)
                    break;
            }
            if (category < 0)
                category = c;
            if (!o.valid || o.rejected)
                continue;
            const Rect seen = Intersect(o.roi.rect, visible);
            const int64_t a = Area(seen);
            const int64_t minArea = ObjectRecord(tuning, c, intent).minArea;
            if (a > 0 && a >= Area(o.roi.rect) / 3 && a >= minArea && a >= firstArea * 33 / 100) {
                if (count == 0)
                    firstArea = a;
                out[count].type = o.roi.type;
                out[count].rect = seen;
                out[count].eligible = o.roi.eligible;
                count++;
            }
        }
        const bool addDefault =
            count > 0 && ObjectRecord(tuning, RoiCategory(out[0].type), intent).addDefault;
        if (count == 0 || addDefault) {
            const Roi d = getDefault(tuning.defaultRoiMin, tuning.defaultRoiMax, visible);
            if (count >= maxRois)
                count = maxRois - 1;
            out[count++] = d;
        }
        if (count >= 2)
            StableSort(out, count, [](const Roi& a, const Roi& b) {
                if (RoiClass(a.type) != RoiClass(b.type))
                    return RoiClass(a.type) < RoiClass(b.type);
                if (RoiCategory(a.type) != RoiCategory(b.type))
                    return RoiCategory(a.type) < RoiCategory(b.type);
                return Area(a.rect) > Area(b.rect);
            });
    }
    if (window.width != 0 || window.height != 0)
        return FitWindow(window, visible, out, count, clip);
    clip = visible;
    return count;
}

int ROIManager::FitWindow(const FocusTuning::AfeWindow& window, const Rect& visible, Roi* rois,
                          int count, Rect& clip) const {
    const int32_t W = window.width, H = window.height;
    const int32_t mx = W != 0 ? window.margin : 0, my = H != 0 ? window.margin : 0;
    // With several ROIs the default one is fitted last, into what the others leave.
    int deferred = -1;
    Rect span{};
    bool started = false;
    int kept = count;
    for (int i = 0; i < count; i++) {
        Roi& roi = rois[i];
        const bool isDefault = roi.type == DEFAULT;
        if (isDefault && count > 1) {
            deferred = i;
            continue;
        }
        if (!started) {
            if (isDefault)
                ShrinkTo(roi.rect, W, H);
            else
                ShrinkTo(roi.rect, W != 0 ? W - 2 * mx : 0, H != 0 ? H - 2 * my : 0);
            if (isDefault) {
                Rect s = roi.rect;
                int64_t w = int64_t{s.width} + 2 * mx, h = int64_t{s.height} + 2 * my;
                if (W != 0)
                    w = std::min<int64_t>(w, W);
                if (H != 0)
                    h = std::min<int64_t>(h, H);
                s.x = static_cast<int32_t>(s.x + s.width / 2 - w / 2);
                s.y = static_cast<int32_t>(s.y + s.height / 2 - h / 2);
                s.width = static_cast<int32_t>(w);
                s.height = static_cast<int32_t>(h);
                span = Intersect(s, visible);
            } else {
                span = Intersect(Grow(roi.rect, mx, my), visible);
            }
            started = true;
            continue;
        }
        const Rect grown = Union(span, Grow(roi.rect, mx, my));
        if ((W != 0 && grown.width > W) || (H != 0 && grown.height > H)) {
            kept = i;
            break;
        }
        span = grown;
    }
    // Drop the ROIs cut off above, keeping the deferred default one when it came first.
    int n = kept;
    if (deferred >= kept)
        deferred = -1;
    if (n >= 2 && deferred == 0) {
        Roi& d = rois[0];
        if (W - 2 * mx != 0) {
            d.rect.width = std::min(d.rect.width, W - 2 * mx);
            d.rect.x = static_cast<int32_t>((int64_t{span.x} + Right(span) - d.rect.width) / 2);
        }
        if (H - 2 * my != 0) {
            d.rect.height = std::min(d.rect.height, H - 2 * my);
            d.rect.y = static_cast<int32_t>((int64_t{span.y} + Bottom(span) - d.rect.height) / 2);
        }
        d.rect = Intersect(d.rect, visible);
        span = Union(span, Grow(d.rect, mx, my));
    }
    clip = Intersect(span, visible);
    return n;
}

}  // namespace PDAF
