// The end of a tracking step: re-found tracks merged, faces linked to their bodies, records aged,
// face averages and areas predicted and filtered, stale records removed, and the outputs.

#include <cmath>

#include "camera/algorithms/exposure/CAEAFEFDv2Assist.h"
#include "camera/algorithms/exposure/face_services.h"
#include "kfx/core/CLogger.h"

// Works on the tracker's fixed table of records, which is also how its stages pass data to each
// other. The `updated` and `frontal` flags of this step, together with the ages left by the
// previous one, decide merging and linking; only then are the ages advanced. The new ages drive
// the prediction of each face, and the predictions are summed into one filtered average and area.
// Removal comes after prediction because it keeps faces whose predicted area has not faded yet.
// Display and debug output read the table last, and the getter returns the totals of the last
// finished step.
float QNFDLooseScore(const _sWindowtem& a, const _sWindowtem& b);

namespace {

// One weight unit out of the 256 of a fully covered tile; the code below uses it as the limit
// under which an area counts as none.
constexpr float kMinSurface = 1.0f / 256;
// Serves both as the time over which a lost face fades and as the age after which a record may be
// removed.
constexpr uint32_t kFadeMs = 400;
// Replaces the short time while the face's body is still in view, so a person turning away does
// not drop out of the exposure at once.
constexpr uint32_t kFadeWithBodyMs = 5000;

// One common bit is enough, so masks overlap: switch 0x001 alone turns on the creation (0x005) and
// prediction (0x009) traces, but not the measurement one (0x00E).
bool Trace(uint32_t mask) {
    return (QNFDv2DebugFlags() & mask) != 0;
}

}  // namespace

// The order matters. Merging needs the ages from before this step, prediction needs the links and
// the new ages, and removal needs the new predictions. The results of the display and debug stages
// do not affect the return value, which is 0.
int CQNFDAETracking::endStep() {
    inStep = 0;
    matchBodiesAndFaces();
    correlateBodiesAndFaces();
    for (auto& o : objects) {
        if (o.id == 0)
            continue;
        // The sum is formed in 32 bits and held at 0xFFFF. Wrapping would make a long-lost record
        // look recent, or visible if it landed on 0: 65530 + 33 would become 27 instead of 65535.
        const auto age = [this, &o] {
            const uint32_t ms = uint32_t{o.disappearedMs} + framePeriodMs;
            o.disappearedMs = static_cast<uint16_t>(ms < 0xFFFF ? ms : 0xFFFF);
        };
        if (!o.updated) {
            o.objectItem = nullptr;
            o.faceItem = nullptr;
            age();
        } else if (o.type == 0 && !o.frontal) {
            // A face seen from the side ages like a lost one but keeps this step's detection
            // items. Its luma is not comparable with a frontal face, so prediction continues from
            // the last frontal measurement.
            age();
            if (Trace(kQNFDTraceMeasure))
                CLogger::Print("Face %u is non frontal -> considered as disappeared (%u)\n", o.id,
                               o.disappearedMs);
        } else {
            o.disappearedMs = 0;
        }
    }
    predictFacesAverageAndWeight();
    removeDisappeared();
    sendObjectsOnROIService();
    fillBodyDebugMetadata();
    return 0;
}

// Scores how well a face sits in a body: 1 when the centres coincide, falling linearly to 0 at a
// distance of one body width or height. Rectangles that do not overlap score 0; touching edges
// count as overlap. With a body at y 0.2, height 0.8 (centre 0.6) and a face centred at 0.28, muY
// is 1 - 0.32 / 0.8 = 0.6; if centred in x, the score is 0.6.
float CQNFDAETracking::rectInclusionScore(const _sWindowtem& f, const _sWindowtem& b) {
    if (!(b.x <= f.x + f.width && f.x <= b.x + b.width && b.y <= f.y + f.height &&
          f.y <= b.y + b.height))
        return 0;
    const float muX = 1 - std::fabs((f.x + f.width / 2) - (b.x + b.width / 2)) / b.width;
    const float muY = 1 - std::fabs((f.y + f.height / 2) - (b.y + b.height / 2)) / b.height;
    // Both factors are tested because two negative ones would multiply to a positive score. A body
    // of zero width or height also ends here with 0, since the infinite or undefined quotient
    // fails the comparison.
    return muX >= 0 && muY >= 0 ? muX * muY : 0;
}

// Joins a record seen in this step with an older lost one of the same type at a similar place, so
// that a detection under a new id continues the old track. Passes repeat until one finds nothing;
// each merge frees a slot, so the loop ends.
void CQNFDAETracking::mergeFacesAndBodies() {
    bool merged = true;
    while (merged) {
        merged = false;
        for (auto& a : objects) {
            if (a.id == 0 || (a.type != 0 && a.type != 1) || !a.updated)
                continue;
            ts_QNFDAE_TrackedObject* best = nullptr;
            float bestScore = 0.4f;
            for (auto& b : objects) {
                // The lost record must have been gone at least as long as `a` has existed,
                // otherwise both were tracked at the same time and are different objects. If `a`
                // has 100 ms of history, a record lost for 66 ms is refused and one lost for 200
                // ms is accepted. A record missed for the first time in this step still has age 0
                // and is not considered yet.
                if (&b == &a || b.id == 0 || b.type != a.type || b.disappearedMs == 0 ||
                    b.disappearedMs < a.historyMs || b.updated)
                    continue;
                const float score = QNFDLooseScore(a.rect, b.rect);
                if (score > bestScore) {
                    bestScore = score;
                    best = &b;
                }
            }
            if (best == nullptr)
                continue;
            // Ids and type are copied first, because the merge overwrites one record and clears
            // the other, which may be `a` itself.
            const uint32_t idA = a.id;
            const uint32_t idB = best->id;
            const int32_t type = a.type;
            // The destination is the longer-tracked record and takes the other's id.
            const bool intoA = a.historyMs > best->historyMs;
            merge2Objects(&a, best);
            // Must follow the same history comparison as merge2Objects, where a tie keeps `best`.
            // Records of the other type that point at the vanished id are redirected below, or
            // their links would lead nowhere.
            const uint32_t survivor = intoA ? idB : idA;
            const uint32_t vanished = intoA ? idA : idB;
            if (Trace(kQNFDTraceCreate))
                CLogger::Print("Merge %u and %u => %u\n", idA, idB, survivor);
            for (auto& o : objects) {
                if (o.id != 0 && o.type != type && o.associatedId == vanished) {
                    if (Trace(kQNFDTraceCreate))
                        CLogger::Print("  post-merge: Reassociate obj %u: assId: %u => %u\n", o.id,
                                       vanished, survivor);
                    o.associatedId = survivor;
                }
            }
            merged = true;
        }
    }
}

// Keeps the record with the longer history, gives it the id, link and rectangle of the other, and
// clears the other's slot. The history itself is untouched, so the track keeps its full length.
void CQNFDAETracking::merge2Objects(ts_QNFDAE_TrackedObject* a, ts_QNFDAE_TrackedObject* b) {
    ts_QNFDAE_TrackedObject* dst = a->historyMs > b->historyMs ? a : b;
    ts_QNFDAE_TrackedObject* src = dst == a ? b : a;
    dst->associatedId = src->associatedId;
    dst->rect = src->rect;
    // Ratio, last frontal measurement and prediction are taken over only when the source holds a
    // usable value; a young track that has never been frontal must not erase what the old one
    // learnt.
    if (src->frontalRatio > 0.001f)
        dst->frontalRatio = src->frontalRatio;
    if (src->lastFrontal.surface > kMinSurface)
        dst->lastFrontal = src->lastFrontal;
    if (src->predicted.surface > kMinSurface)
        dst->predicted = src->predicted;
    // The smaller age wins, so a merge with a visible record makes the result visible.
    dst->disappearedMs =
        src->disappearedMs < dst->disappearedMs ? src->disappearedMs : dst->disappearedMs;
    dst->updated = dst->updated | src->updated;
    // The items of this step go with the detection that brought them.
    if (src->updated) {
        dst->faceItem = src->faceItem;
        dst->objectItem = src->objectItem;
        dst->frontal = src->frontal;
    }
    dst->id = src->id;
    *src = {};
}

// Merging runs first so that faces are linked to surviving ids. Each face seen in this step then
// takes the body with the best inclusion score above 0.4, including bodies not seen in this step.
void CQNFDAETracking::matchBodiesAndFaces() {
    mergeFacesAndBodies();
    for (auto& f : objects) {
        if (f.id == 0 || !f.updated || f.type != 0)
            continue;
        ts_QNFDAE_TrackedObject* body = nullptr;
        float bestScore = 0.4f;
        for (auto& b : objects) {
            if (b.id == 0 || b.type != 1)
                continue;
            const float score = rectInclusionScore(f.rect, b.rect);
            if (score > bestScore) {
                bestScore = score;
                body = &b;
            }
        }
        if (body != nullptr) {
            if (Trace(kQNFDTraceMeasure) && f.associatedId != 0 && f.associatedId != body->id)
                CLogger::Print("WARNING: Associated body changed for face %u (body: %u -> %u)\n",
                               f.id, f.associatedId, body->id);
            if (Trace(kQNFDTraceMeasure) && body->associatedId != 0 && body->associatedId != f.id)
                CLogger::Print("FYI: Associated face changed for body %u (face: %u -> %u)\n",
                               body->id, body->associatedId, f.id);
            // Several faces may choose the same body. Each keeps its own link, while the body
            // remembers only the last one in table order; the later stages follow the link from
            // the face.
            f.associatedId = body->id;
            // A face without a matching body keeps its old link as long as that body's record
            // exists, so one poor overlap does not break the pair.
            body->associatedId = f.id;
        } else if (f.associatedId != 0 && FindById(f.associatedId, false) == nullptr) {
            if (Trace(kQNFDTraceMeasure))
                CLogger::Print(
                    "ERROR: Face %u was associated with body %u, but the body is not "
                    "available anymore\n",
                    f.id, f.associatedId);
            f.associatedId = 0;
        }
    }
}

// Learns, while face and body are both seen, where the face sits relative to the body.
// removeDisappeared uses these values to place the face when it is out of view.
void CQNFDAETracking::correlateBodiesAndFaces() {
    for (auto& f : objects) {
        if (f.id == 0 || f.type != 0 || f.associatedId == 0)
            continue;
        const ts_QNFDAE_TrackedObject* b = FindById(f.associatedId, false);
        if (b == nullptr || b->last.average < 0.01f) {
            if (Trace(kQNFDTraceMeasure))
                CLogger::Print(
                    "ERROR: face %u linked to body %u, body not found this iteration "
                    "or outside FoV (zooming?)\n",
                    f.id, f.associatedId);
            continue;
        }
        if (!f.updated || !b->updated)
            continue;
        if (f.frontal)
            f.frontalRatio = f.lastFrontal.average / b->last.average;
        // Offset between the centres in units of the body's size, 0 for an empty body. A face
        // centred at 0.28 on a body centred at 0.6 with height 0.8 gives -0.4, and 0.6 + 0.8 *
        // -0.4 leads back to 0.28.
        const auto offset = [](float fp, float fs, float bp, float bs) {
            return bs <= 0 ? 0.0f : ((fp + fs / 2) - (bp + bs / 2)) / bs;
        };
        f.bodyOffsetX = offset(f.rect.x, f.rect.width, b->rect.x, b->rect.width);
        f.bodyOffsetY = offset(f.rect.y, f.rect.height, b->rect.y, b->rect.height);
        // The size ratios come from frontal views only, while the offsets above also follow a face
        // turned aside.
        if (f.frontal) {
            f.bodyWidthRatio = b->rect.width > 0 ? f.rect.width / b->rect.width : 0;
            f.bodyHeightRatio = b->rect.height > 0 ? f.rect.height / b->rect.height : 0;
        }
    }
}

// Moves from `prev` towards `tgt` by at most a fixed step in average and in area. `clipFlags` may
// be null and is written only when a limit applied, so the caller must clear it beforehand. The
// core fields of the result are 0.
ts_object_average CQNFDAETracking::blendFaceAverageAndWeight(const ts_object_average& prev,
                                                             const ts_object_average& tgt,
                                                             uint8_t* clipFlags) const {
    uint8_t flags = 0;
    ts_object_average out = {};
    // The previous average is first carried to the new exposure, so the limits act on changes of
    // the scene and not on the exposure's own step.
    const float prevScaled = exposureChange * prev.average;
    if (tgt.average < 15 || prevScaled < 15) {
        if (Trace(kQNFDTracePrediction))
            CLogger::Print(
                "blendFaceAverageAndWeight: one average is 0 (prev=%.2f, tgt=%.2f) "
                "allow copy\n",
                double(prevScaled), double(tgt.average));
        // Ratios mean little in the dark, so below 15 the limit is 5 levels: from 10 towards 30
        // the result is 15. If either side is practically 0 there is nothing to blend from and the
        // target is copied.
        if (tgt.average >= 0.01f && prevScaled >= 0.01f &&
            std::fabs(tgt.average - prevScaled) > 5) {
            out.average = tgt.average > prevScaled ? prevScaled + 5 : prevScaled - 5;
            flags |= 0x01;
        } else {
            out.average = tgt.average;
        }
    } else {
        // Both values are at least 15 here, so the logarithms are defined. The limit is 0.67 stops
        // each way, a factor of about 1.59: from 100 the result stays between about 63 and 159.
        const float d = std::log2(tgt.average) - std::log2(prevScaled);
        if (d < -0.67f) {
            out.average = prevScaled * std::exp2(-0.67f);
            flags |= 0x02;
        } else if (d > 0.67f) {
            out.average = prevScaled * std::exp2(0.67f);
            flags |= 0x04;
        } else {
            out.average = tgt.average;
        }
    }
    const float s = tgt.surface;
    const float p = prev.surface;
    // Area changes below one tile pass unlimited. Larger ones are limited by ratio: from 10 tiles
    // towards 5 the result is 9, from 4 towards 8 it is 5.75.
    if (std::fabs(s - p) < 1.0f) {
        out.surface = s;
    } else if (p <= 0.03515f) {
        if (s <= 0.03515f) {
            out.surface = 0;
        } else if (s > 0.0703f) {
            out.surface = 0.0703f;
            flags |= 0x30;
        } else {
            out.surface = s;
        }
    } else if (s / p < 0.9f) {
        out.surface = 0.9f * p;
        flags |= 0x10;
    } else if (s / p > 1.4375f) {
        out.surface = 1.4375f * p;
        flags |= 0x20;
    } else {
        out.surface = s;
    }
    if (flags != 0 && clipFlags != nullptr)
        *clipFlags = flags;
    return out;
}

// Builds two area-weighted means. The unfiltered one uses the last measurement of faces visible
// and frontal in this step; the filtered one uses the predictions of visible and fading faces
// alike. Faces without a frontal measurement contribute to neither.
void CQNFDAETracking::predictFacesAverageAndWeight() {
    double uSum = 0, uSurface = 0, fSum = 0, fSurface = 0;
    for (auto& o : objects) {
        if (o.id == 0 || o.type != 0 || o.lastFrontal.surface < kMinSurface)
            continue;
        if (o.disappearedMs == 0) {
            uSum += double(o.lastFrontal.average) * o.lastFrontal.surface;
            uSurface += o.lastFrontal.surface;
            // A prediction that has caught up takes the measurement whole, core fields included;
            // otherwise it approaches through the limiter.
            if (std::fabs(o.lastFrontal.surface - o.predicted.surface) <= kMinSurface &&
                std::fabs(o.lastFrontal.average - o.predicted.average) <= 1.0f) {
                o.predicted = o.lastFrontal;
            } else {
                const ts_object_average prev = o.predicted;
                o.predicted = blendFaceAverageAndWeight(prev, o.lastFrontal, nullptr);
                if (Trace(kQNFDTracePrediction))
                    CLogger::Print(
                        "Face %u: prevPred=%.1fx%.2f * frontal(%.1fx%.2f) => %.1f x %.2f\n", o.id,
                        double(prev.average), double(prev.surface), double(o.lastFrontal.average),
                        double(o.lastFrontal.surface), double(o.predicted.average),
                        double(o.predicted.surface));
            }
        } else {
            const ts_QNFDAE_TrackedObject* body =
                o.associatedId != 0 ? FindById(o.associatedId, false) : nullptr;
            uint32_t fading = kFadeMs;
            // The body only lengthens the fade, and only if it is visible, has a measured area and
            // a brightness ratio to the face was learnt. After 100 ms out of view the area factor
            // is 0.98 with a body and 0.75 without.
            if (body != nullptr && o.frontalRatio >= 0.001f && body->last.surface >= kMinSurface &&
                body->disappearedMs == 0) {
                fading = kFadeWithBodyMs;
            } else if (Trace(kQNFDTracePrediction)) {
                CLogger::Print(
                    "Disappeared face %u (%u): no body, use eit change and fast fading "
                    "%u ms\n",
                    o.id, o.disappearedMs, fading);
            }
            const float fade = std::fmax(0.0f, 1.0f - float(o.disappearedMs) / float(fading));
            ts_object_average target = {};
            // This equals the scaled previous average inside the limiter, so the average passes
            // unchanged and only the area can be limited.
            target.average = o.predicted.average * exposureChange;
            target.surface = o.lastFrontal.surface * fade;
            // The area of a face out of view must not grow. If the last frontal area was 4 tiles,
            // the prediction 1.5 and the fade 0.75, the target of 3 is cut to 1.5, and later fades
            // start from 1.5 as well.
            if (target.surface > o.predicted.surface) {
                if (Trace(kQNFDTracePrediction))
                    CLogger::Print(
                        "F id=%d disp=%u extr size %.2f > last pred=%.2f /last "
                        "frt=%.2f => clip last frt\n",
                        int(o.id), o.disappearedMs, double(target.surface),
                        double(o.predicted.surface), double(o.lastFrontal.surface));
                target.surface = o.predicted.surface;
                o.lastFrontal.surface = target.surface;
            }
            o.predicted = blendFaceAverageAndWeight(o.predicted, target, nullptr);
        }
        fSum += double(o.predicted.average) * o.predicted.surface;
        fSurface += o.predicted.surface;
    }
    ts_object_average u = {0, static_cast<float>(uSurface), 0, 0};
    ts_object_average f = {0, static_cast<float>(fSurface), 0, 0};
    if (uSurface > 0)
        u.average = static_cast<float>(uSum / uSurface);
    if (fSurface > 0)
        f.average = static_cast<float>(fSum / fSurface);
    // The area starts at -1, meaning no result yet; the first one is then taken without limiting.
    if (filtered.surface < 0) {
        filtered = f;
    } else {
        uint8_t flags = 0;
        // The total is limited a second time, because a face entering or leaving the sum can make
        // it jump even when each prediction moves slowly.
        const ts_object_average r = blendFaceAverageAndWeight(filtered, f, &flags);
        if (flags != 0) {
            if (Trace(kQNFDTracePrediction))
                CLogger::Print(
                    "Final prediction: prediction had to be clipped: prev=%.1fx%.2f "
                    "cur=%.1fx%.2f => %.1fx%.2f\n",
                    double(filtered.average), double(filtered.surface), double(f.average),
                    double(f.surface), double(r.average), double(r.surface));
            f = r;
        }
        filtered = f;
    }
    unfiltered = u;
}

// Moves faces out of view along with their bodies, frees records that are too old and recounts the
// faces kept, including fading ones.
void CQNFDAETracking::removeDisappeared() {
    faceCount = 0;
    for (auto& o : objects) {
        if (o.id == 0 || o.disappearedMs == 0) {
            faceCount += o.id != 0 && o.type == 0;
            continue;
        }
        uint32_t limit = kFadeMs;
        if (o.type == 0 && o.associatedId != 0) {
            const ts_QNFDAE_TrackedObject* body = FindById(o.associatedId, false);
            // The body must be seen in this very step. The face is rebuilt around the body's
            // centre from the learnt offsets and ratios, so it follows a person who moves or
            // changes size.
            if (body != nullptr && body->disappearedMs == 0 && body->updated) {
                o.rect.width = body->rect.width * o.bodyWidthRatio;
                o.rect.height = body->rect.height * o.bodyHeightRatio;
                o.rect.x = body->rect.x + body->rect.width / 2 + body->rect.width * o.bodyOffsetX -
                           o.rect.width / 2;
                o.rect.y = body->rect.y + body->rect.height / 2 +
                           body->rect.height * o.bodyOffsetY - o.rect.height / 2;
                if (Trace(kQNFDTracePrediction))
                    CLogger::Print(
                        "Drag face %u with body %u => update face: %.2f,%.2f+%.2fx%.2f\n", o.id,
                        body->id, double(o.rect.x), double(o.rect.y), double(o.rect.width),
                        double(o.rect.height));
                limit = kFadeWithBodyMs;
            } else {
                if (Trace(kQNFDTracePrediction))
                    CLogger::Print(
                        "Remove Face %u ? Associated to body={Id=%d assId=%d) => "
                        "obsolete link => delete after %d it.\n",
                        o.id, int(o.associatedId), body != nullptr ? int(body->associatedId) : 0,
                        int(limit / (framePeriodMs != 0 ? framePeriodMs : 1)));
                // One step without the body is enough to end the link. Only a new sighting of the
                // face can link it again, so from here on the short fade applies.
                o.associatedId = 0;
            }
        }
        if (o.disappearedMs > limit) {
            // Bodies go as soon as the limit is passed. A face stays until its predicted area is
            // used up, because the limiter may shrink a large area by only a tenth per step and
            // removal would make the total jump.
            if (o.type != 0 || o.predicted.surface <= kMinSurface) {
                if (Trace(kQNFDTraceCreate))
                    CLogger::Print(
                        "TRACKER: Remove object[%d].objectId=%u type=%c disp=%u ass=%u\n",
                        int(&o - objects), o.id, o.type == 0 ? 'f' : 'B', o.disappearedMs,
                        o.associatedId);
                o = {};
                continue;
            }
            if (Trace(kQNFDTraceCreate))
                CLogger::Print(
                    "TRACKER: Keep alive face %u disp=%u) because its still predicted "
                    "(w:%.2f)\n",
                    o.id, o.disappearedMs, double(o.predicted.surface));
        }
        faceCount += o.type == 0;
    }
}

// Fills the display node only when the show switch is set. Returns -1 if no services are
// installed.
int CQNFDAETracking::sendObjectsOnROIService() {
    if ((QNFDv2DebugFlags() & kQNFDShowObjects) == 0)
        return 0;
    displayNode.timestamp = lastTimestamp;
    displayNode.frameNumber = frameNumber;
    IAEFaceServices* services = IAEFaceServices::instance;
    if (services == nullptr)
        return -1;
    uint32_t width = 0;
    uint32_t height = 0;
    const bool sized = services->OutputSize(channel, 2, frameNumber, &width, &height) && height;
    size_t n = 0;
    int faces = 0;
    int bodies = 0;
    for (const auto& o : objects) {
        if (o.id == 0)
            continue;
        (o.type == 0 ? faces : bodies)++;
        // The node is filled with at most 32 of the table's 34 records. The counters run on, so
        // the trace reports totals including the records left out.
        if (n >= 32) {
            if (Trace(kQNFDTraceMeasure)) {
                if (o.type == 0)
                    CLogger::Print("Too many faces (%d) to be copied to sROIInfoNode\n", faces);
                else
                    CLogger::Print("Too many bodies (%d) to be copied to sROIInfoNode\n", bodies);
            }
            continue;
        }
        sROIDisplayRect& out = displayNode.rects[n++];
        const bool visible = o.disappearedMs == 0;
        if (o.type != 0) {
            const _sWindowtem r = o.objectItem != nullptr ? o.objectItem->displayRect : o.rect;
            // Shrinks the rectangle by 2.5 % on each side about its centre: x 0.4 with width 0.2
            // becomes 0.405 with 0.19.
            out.rect = {r.x + 0.025f * r.width, r.y + 0.025f * r.height, r.width * 0.95f,
                        r.height * 0.95f};
            out.colour = visible ? 41 : 43;
        } else {
            // Draws the face as a square of its predicted area, not its detected size, so the
            // fading can be seen. 4 tiles give an edge of 2 / 16 = 0.125 of the picture height; on
            // a 1920x1080 output the width becomes 0.0703 to look square.
            const float edge = std::sqrt(std::fmax(o.predicted.surface, 0.0f)) / 16;
            const float w = sized ? edge * (float(height) / float(width)) : edge;
            const float cx = o.rect.x + o.rect.width / 2;
            const float cy = o.rect.y + o.rect.height / 2;
            out.rect = {cx - w / 2, cy - edge / 2, w, edge};
            out.colour = visible ? 38 : 45;
        }
    }
    displayNode.count = n;
    services->DisplaySetNode(channel, 4, displayNode);
    return 0;
}

// Words without data in this step are not written and keep their earlier content, so whoever owns
// the record must clear it if old values matter.
void CQNFDAETracking::fillBodyDebugMetadata() {
    if (bodyDebug == nullptr)
        return;
    double bodySurface = 0, bodySum = 0, faceSurface = 0, faceSum = 0, coreSum = 0;
    double hiddenSurface = 0, hiddenSum = 0;
    uint32_t coreTiles = 0;
    bool haveUnion = false;
    int32_t u[4] = {};
    for (const auto& o : objects) {
        if (o.id == 0)
            continue;
        if (o.disappearedMs == 0) {
            if (o.type == 1) {
                bodySurface += o.last.surface;
                bodySum += double(o.last.average) * o.last.surface;
            } else if (o.type == 0) {
                faceSurface += o.last.surface;
                faceSum += double(o.last.average) * o.last.surface;
                coreSum += o.last.core;
                coreTiles += o.last.coreTiles;
            }
            continue;
        }
        if (o.type != 0 || o.associatedId == 0)
            continue;
        const ts_QNFDAE_TrackedObject* b = nullptr;
        for (const auto& c : objects) {
            if (c.id != 0 && c.id == o.associatedId && c.type != 0)
                b = &c;
        }
        if (b == nullptr || b->disappearedMs != 0)
            continue;
        // Corners in 1/1024 of the picture: x 0.25 with width 0.5 gives 256 and 768. The union
        // takes the minimum of the first two values and the maximum of the last two, over visible
        // bodies whose face is out of view.
        const int32_t r[4] = {static_cast<int32_t>(b->rect.x * 1024),
                              static_cast<int32_t>(b->rect.y * 1024),
                              static_cast<int32_t>((b->rect.x + b->rect.width) * 1024),
                              static_cast<int32_t>((b->rect.y + b->rect.height) * 1024)};
        for (size_t i = 0; i < 4; i++)
            u[i] = !haveUnion ? r[i]
                   : i < 2    ? (r[i] < u[i] ? r[i] : u[i])
                              : (r[i] > u[i] ? r[i] : u[i]);
        haveUnion = true;
        hiddenSurface += o.predicted.surface;
        // The body's luma stands in for the hidden face, weighted with the face's predicted area.
        hiddenSum += double(b->last.average) * o.predicted.surface;
    }
    if (haveUnion) {
        for (size_t i = 0; i < 4; i++)
            bodyDebug->word[27 + i] = static_cast<uint32_t>(u[i]);
    }
    if (faceSurface > 0) {
        bodyDebug->word[2] = static_cast<uint32_t>(faceSurface * 1024);
        bodyDebug->word[4] = static_cast<uint32_t>(faceSum / faceSurface);
    }
    if (bodySurface > 0) {
        bodyDebug->word[3] = static_cast<uint32_t>(bodySurface * 1024);
        bodyDebug->word[5] = static_cast<uint32_t>(bodySum / bodySurface);
    }
    if (coreTiles != 0)
        bodyDebug->word[38] = static_cast<uint32_t>(coreSum / coreTiles);
    if (hiddenSurface > 0)
        bodyDebug->word[39] = static_cast<uint32_t>(hiddenSum / hiddenSurface);
}

int CQNFDAETracking::getFaceAverageAndWeight(int* filteredAverage, int* filteredArea,
                                             int* unfilteredAverage, int* unfilteredArea) const {
    // Adding 0.5 before truncation rounds to nearest for values from 0 up, while the areas are
    // truncated: 2.5 tiles give 640. All four pointers are written, so none may be null. Before
    // the first finished step the areas read -256.
    const auto round = [](float v) { return static_cast<int>(v + 0.5f); };
    *filteredAverage = round(filtered.average);
    *filteredArea = static_cast<int>(filtered.surface * 256);
    *unfilteredAverage = round(unfiltered.average);
    *unfilteredArea = static_cast<int>(unfiltered.surface * 256);
    return 0;
}
