#include "camera/faces/scene/ac_box_suppression.h"

#include <algorithm>
#include <cmath>

#include "camera/faces/detect/dense_kernels.h"

namespace {

const AcDetRect& R(const void* p) {
    return *static_cast<const AcDetRect*>(p);
}

// Removes the boxes whose `drop` flag is set, keeping the others' order.
uint32_t Compact(AcDetRect* rects, uint32_t n, const uint8_t* drop) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!drop[i])
            rects[kept++] = rects[i];
    return kept;
}

// For each surviving box i, removes the later boxes for which `removes(i, j)` holds; `lend` is
// called for each box removed by i, and `after` once i's pass is done.
template <typename Removes, typename Lend, typename After>
uint32_t SuppressLater(AcDetRect* rects, uint32_t n, Removes removes, Lend lend, After after) {
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t kept = i + 1;
        for (uint32_t j = i + 1; j < n; ++j) {
            if (removes(rects[i], rects[j]))
                lend(rects[i], rects[j]);
            else
                rects[kept++] = rects[j];
        }
        n = kept;
        after(rects[i]);
    }
    return n;
}

void NoLend(AcDetRect&, const AcDetRect&) {}
void NoAfter(AcDetRect&) {}

float Width(const AcDetRect& a) {
    return a.x1 - a.x0;
}
float Height(const AcDetRect& a) {
    return a.y1 - a.y0;
}

}  // namespace

float AcRectArea(const AcDetRect& a) {
    return std::max(0.0f, a.x1 - a.x0) * std::max(0.0f, a.y1 - a.y0);
}

float AcRectIntersection(const AcDetRect& a, const AcDetRect& b) {
    const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    return std::max(0.0f, w) * std::max(0.0f, h);
}

float AcRectIou(const AcDetRect& a, const AcDetRect& b) {
    const float inter = AcRectIntersection(a, b);
    const float uni = AcRectArea(a) + AcRectArea(b) - inter;
    return uni < kAcEpsilon ? 0.0f : inter / uni;
}

extern "C" int acDetRectScoreCompare(const void* p, const void* q) {
    return R(p).score < R(q).score ? 1 : (R(p).score > R(q).score ? -1 : 0);
}

extern "C" int acDetRectClassCompare(const void* p, const void* q) {
    return R(p).classId < R(q).classId ? 1 : (R(p).classId > R(q).classId ? -1 : 0);
}

extern "C" int acDetRectMergeCountCompare(const void* p, const void* q) {
    return R(p).mergeCount < R(q).mergeCount ? 1 : (R(p).mergeCount > R(q).mergeCount ? -1 : 0);
}

uint32_t acNonMaxSuppression(AcDetRect* rects, uint32_t n, float iou) {
    if (n == 0)
        return 0;
    bmHeapsort(rects, n, sizeof(AcDetRect), acDetRectScoreCompare);
    // A box without a pose of its own takes the mean pose of the posed boxes it removes.
    float rollSum = 0.0f;
    float yawSum = 0.0f;
    uint32_t lenders = 0;
    return SuppressLater(
        rects, n,
        [iou](const AcDetRect& a, const AcDetRect& b) {
            return a.classId == b.classId && AcRectIou(a, b) > iou;
        },
        [&](AcDetRect& keeper, const AcDetRect& removed) {
            if (!keeper.poseValid && removed.poseValid) {
                rollSum += removed.roll;
                yawSum += removed.yaw;
                ++lenders;
            }
        },
        [&](AcDetRect& keeper) {
            if (lenders > 0) {
                keeper.roll = (keeper.roll + rollSum) / static_cast<float>(lenders);
                keeper.yaw = (keeper.yaw + yawSum) / static_cast<float>(lenders);
            }
            rollSum = yawSum = 0.0f;
            lenders = 0;
        });
}

uint32_t acNonMaxSuppressionSmallbox(AcDetRect* rects, uint32_t n, float overlap) {
    if (n == 0)
        return 0;
    bmHeapsort(rects, n, sizeof(AcDetRect), acDetRectScoreCompare);
    return SuppressLater(
        rects, n,
        [overlap](const AcDetRect& a, const AcDetRect& b) {
            if (a.classId != b.classId)
                return false;
            const float smaller = std::min(AcRectArea(a), AcRectArea(b));
            const float o = smaller < kAcEpsilon ? 0.0f : AcRectIntersection(a, b) / smaller;
            return o > overlap;
        },
        NoLend, NoAfter);
}

uint32_t acCrossClassSuppression(AcDetRect* rects, uint32_t keepClass, uint32_t dropClass,
                                 uint32_t n, float iou) {
    if (n == 0)
        return 0;
    // Highest class first; of an overlapping pair the box of `dropClass` goes.
    bmHeapsort(rects, n, sizeof(AcDetRect), acDetRectClassCompare);
    return SuppressLater(
        rects, n,
        [=](const AcDetRect& a, const AcDetRect& b) {
            return a.classId == keepClass && b.classId == dropClass && AcRectIou(a, b) > iou;
        },
        NoLend, NoAfter);
}

uint32_t acDetRectWeightedMerge(AcDetRect* rects, uint32_t n, float distanceLimit,
                                float distanceWeight) {
    for (uint32_t i = 0; i < n; ++i) {
        const AcDetRect base = rects[i];  // every test is against box i as it was
        const float w = Width(base);
        const float h = Height(base);
        const float cx = (base.x0 + base.x1) / 2.0f;
        const float cy = (base.y0 + base.y1) / 2.0f;
        double sumWeight = base.score;
        double sx = double{base.score} * base.x0, sy = double{base.score} * base.y0;
        double sw = double{base.score} * w, sh = double{base.score} * h;
        uint32_t merged = 0;
        uint32_t kept = i + 1;
        for (uint32_t j = i + 1; j < n; ++j) {
            const AcDetRect& b = rects[j];
            const float dx = (b.x0 + b.x1) / 2.0f - cx;
            const float dy = (b.y0 + b.y1) / 2.0f - cy;
            const float d = std::sqrt(dx * dx + dy * dy) * distanceWeight / std::min(w, h) +
                            (1.0f - std::sqrt(AcRectIou(base, b)));
            const float ow = std::min(base.x1, b.x1) - std::max(base.x0, b.x0);
            const float oh = std::min(base.y1, b.y1) - std::max(base.y0, b.y0);
            if (d < distanceLimit && ow >= w * (1.0f - d) && oh >= h * (1.0f - d)) {
                sumWeight += b.score;
                sx += double{b.score} * b.x0;
                sy += double{b.score} * b.y0;
                sw += double{b.score} * Width(b);
                sh += double{b.score} * Height(b);
                ++merged;
            } else {
                rects[kept++] = b;
            }
        }
        n = kept;
        AcDetRect& out = rects[i];
        // Scores of zero give no weights; such a box keeps its own place.
        if (merged > 0 && sumWeight > 0.0) {
            out.x0 = static_cast<float>(sx / sumWeight);
            out.y0 = static_cast<float>(sy / sumWeight);
            out.x1 = out.x0 + static_cast<float>(sw / sumWeight);
            out.y1 = out.y0 + static_cast<float>(sh / sumWeight);
        }
        out.mergeCount = 1 + merged;
    }
    return n;
}

uint32_t acDetRectSmallRectSuppression(AcDetRect* rects, uint32_t n, float coverage,
                                       float areaRatio) {
    return SuppressLater(
        rects, n,
        [=](const AcDetRect& a, const AcDetRect& b) {
            const float areaB = AcRectArea(b);
            return a.classId == b.classId && areaB > 0.0f && areaB <= AcRectArea(a) * areaRatio &&
                   AcRectIntersection(a, b) / areaB > coverage;
        },
        NoLend, NoAfter);
}

uint32_t acDetRectLowMergeCountSuppression(AcDetRect* rects, uint32_t n, float iou,
                                           uint32_t countGap, uint32_t countMin) {
    return SuppressLater(
        rects, n,
        [=](const AcDetRect& a, const AcDetRect& b) {
            return a.mergeCount > countMin && a.classId == b.classId &&
                   b.mergeCount <= a.mergeCount && a.mergeCount - b.mergeCount > countGap &&
                   AcRectIou(a, b) > iou;
        },
        NoLend, NoAfter);
}

uint32_t acRemoveOverlapBoxes(AcDetRect* rects, uint32_t n, float iou, uint8_t* flags,
                              uint32_t flagCapacity) {
    if (flags == nullptr || flagCapacity < n)
        return n;
    std::fill(flags, flags + n, uint8_t{0});
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (AcRectIou(rects[i], rects[j]) > iou)
                flags[rects[i].score > rects[j].score ? j : i] = 1;
    return Compact(rects, n, flags);
}
