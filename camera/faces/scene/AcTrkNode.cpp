/*
 * Follows detected faces and objects from frame to frame by finding each one again in a score map
 * that a network computes for its crop. A frame takes two calls: the pre-process merges detections
 * into the tracks, gives each track a slot and writes the crops, and the post-process reads the
 * score maps, moves or drops tracks and reports them. The state's tag enforces that order, and its
 * frame counter, 0 on detector frames, decides when detections are accepted. Tracks live in the
 * caller's state, while the node holds the configuration and scratch maps. The exported functions
 * at the end check pointers, convert between results and face records, and forward to the node.
 */
#include "camera/faces/scene/AcTrkNode.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "camera/faces/detect/dense_kernels.h"
#include "kfx/core/log.h"

namespace {

constexpr const char* kVersionMessage = "Incorrect trk node state version (%u vs %u)\n";

bool VersionOk(const AcTrkNodeState& state) {
    if (state.version == 1)
        return true;
    KFX_ERROR_ALWAYS(kVersionMessage, state.version, 1u);
    return false;
}

// Converts a face to corner form with a score of 0 to 1. The index travels in mergeCount, so
// PrepareDetections can find the source record again after suppression has dropped or moved
// rectangles.
AcDetRect Rect(const AcFace& f, uint32_t index) {
    AcDetRect r{};
    r.x0 = f.x;
    r.y0 = f.y;
    r.x1 = f.x + f.w;
    r.y1 = f.y + f.h;
    r.classId = f.category + 1;
    r.mergeCount = index;
    r.score = static_cast<float>(f.score) / 1000.0f;
    r.roll = static_cast<float>(f.roll);
    r.yaw = static_cast<float>(f.yaw);
    return r;
}

// Leaves nextTrackId alone, so tracks created after a restart do not reuse ids handed out before
// it. The tag is also left to the caller.
void ClearTracks(AcTrkNodeState& state) {
    state.objectCount = 0;
    state.frameCounter = 0;
    state.preProcessFlags = 0;
    state.overflow = 0;
}

int ByAgeYoungestFirst(const void* p, const void* q) {
    const uint32_t a = static_cast<const AcTrkObject*>(p)->age;
    const uint32_t b = static_cast<const AcTrkObject*>(q)->age;
    return a > b ? 1 : (a < b ? -1 : 0);
}

float Area(const AcFace& f) {
    return std::max(0.0f, f.w) * std::max(0.0f, f.h);
}

// Both extents are clamped before the product: for boxes apart in x and in y, two negative extents
// would otherwise multiply to a positive area.
float Intersection(const AcFace& a, const AcFace& b) {
    const float w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const float h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    return std::max(0.0f, w) * std::max(0.0f, h);
}

float Iou(const AcFace& a, const AcFace& b) {
    return AcRectIou(Rect(a, 0), Rect(b, 0));
}

// Youngest tracks come first after the sort, so of two overlapping tracks the older one goes. The
// pairs are judged by `removes`, which gets the younger face first. The array is compacted in
// place and left in age order, so callers must not rely on earlier indices.
template <typename Removes>
uint32_t RemoveOld(AcTrkObject* tracks, uint32_t n, Removes removes) {
    if (n > 1)
        bmHeapsort(tracks, n, sizeof(AcTrkObject), ByAgeYoungestFirst);
    for (uint32_t i = 0; i < n; ++i) {
        // Survivors of this pass close up behind track i, and n shrinks before the next i, so a
        // removed track can't remove others. With tracks A, B, C where A removes B, C moves to
        // index 1 and is the next one to compare.
        uint32_t kept = i + 1;
        for (uint32_t j = i + 1; j < n; ++j)
            if (!removes(tracks[i].face, tracks[j].face)) {
                if (kept != j)
                    std::memcpy(&tracks[kept], &tracks[j], sizeof(AcTrkObject));
                ++kept;
            }
        n = kept;
    }
    return n;
}

// Keeps the order of the remaining tracks. The post-process depends on this when it pairs its
// output records with the tracks by index.
uint32_t RemoveLost(AcTrkObject* tracks, uint32_t n) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (tracks[i].status != kAcTrkLost) {
            if (kept != i)
                std::memcpy(&tracks[kept], &tracks[i], sizeof(AcTrkObject));
            ++kept;
        }
    return kept;
}

// Element of a score map as a float (16-bit or 32-bit float maps).
float ScoreAt(const BmBuffer& v, uint32_t r, uint32_t c) {
    // The stride counts bytes, not elements. Values are copied out with memcpy, so a row need not
    // be aligned for its element type.
    const uint8_t* p = v.data + size_t{r} * v.stride;
    if (v.type == kBmTypeF32) {
        float f;
        std::memcpy(&f, p + 4 * size_t{c}, 4);
        return f;
    }
    uint16_t h;
    std::memcpy(&h, p + 2 * size_t{c}, 2);
    return AcHalfToFloat(h);
}

// Index of the largest value, the first in raster order on ties.
uint32_t Peak(const float* m, uint32_t cells) {
    uint32_t best = 0;
    for (uint32_t i = 1; i < cells; ++i)
        if (m[i] > m[best])
            best = i;
    return best;
}

// Offset of the peak of a least-squares parabola through five samples at positions 0 to 4.
float ParabolaPeak(const float s[5]) {
    // a is the curvature and b the slope at position 0 of the fitted a*x*x + b*x + c. For the
    // samples 0, 3, 4, 3, 0, a is -1 and b is 4, so the peak lies at 4 / 2 = 2, the middle sample.
    const float a = (2 * s[0] - s[1] - 2 * s[2] - s[3] + 2 * s[4]) / 14.0f;
    const float b = -0.7714286f * s[0] + 0.18571429f * s[1] + 0.5714286f * s[2] +
                    0.3857143f * s[3] - 0.37142858f * s[4];
    // When the parabola opens downwards (a < 0) and its slope at position 0 is not positive, the
    // peak lies at or before the first sample, so the answer stops at 0.
    if ((b > 0) != (a < 0))
        return 0.0f;
    // A flat line has no peak of its own: the sample peak stays.
    if (a == 0.0f)
        return 2.0f;
    // With a negative, b > -8a says the peak lies beyond position 4. The result is held there, so
    // the offset stays within the sampled span.
    return b > -8 * a ? 4.0f : b / (-2 * a);
}

}  // namespace

// The overlap is measured against the smaller box, so a box inside another counts fully: 10x10
// inside 40x40 gives 100 / 100 = 1, whatever the larger size. The 1e-5 floor avoids dividing by
// zero for empty boxes.
uint32_t acTrkObjectRemoveOldOverlapObjects(AcTrkObject* tracks, uint32_t n, float limit) {
    return RemoveOld(tracks, n, [limit](const AcFace& a, const AcFace& b) {
        return a.category == b.category &&
               Intersection(a, b) / std::max(1e-5f, std::min(Area(a), Area(b))) > limit;
    });
}

// Across categories the measure is intersection over union, which is milder on nested boxes: 10x10
// inside 40x40 gives only 100 / 1600 = 0.0625. A small object inside a large one of another
// category can therefore stay.
uint32_t acTrkObjectRemoveOldCrossClassOverlapObjects(AcTrkObject* tracks, uint32_t n,
                                                      float limit) {
    return RemoveOld(tracks, n, [limit](const AcFace& a, const AcFace& b) {
        const float inter = Intersection(a, b);
        return inter / std::max(1e-5f, Area(a) + Area(b) - inter) > limit;
    });
}

AcTrkNode::~AcTrkNode() {
    AcFree(config_);
    AcFree(work_);
    AcFree(scoreMap_);
    AcFree(upsampledMap_);
}

// The caller must have set the state's version and one of the three accepted tags beforehand. A
// repeated call reuses the configuration and association blocks but reallocates both maps, because
// their sizes follow the configuration. The state is written only after every check and allocation
// has succeeded.
int32_t AcTrkNode::init(const AcTrkNodeConfig* config, bool variant, AcTrkNodeState& state) {
    if (!VersionOk(state))
        return kAcBadState;
    if (state.tag != kAcTrkReady && state.tag != kAcTrkPreProcessed && state.tag != kAcTrkCreated)
        return kAcBadArgument;
    const AcTrkNodeConfig& c = config ? *config : kAcTrkNodeConfigDefaultRawData;
    if (c.numScales >= 4) {
        KFX_ERROR_ALWAYS("Too many scales (%d)!\n", static_cast<int>(c.numScales));
        return kAcBadArgument;
    }
    if (c.smScoreMapSize >= 24) {
        KFX_ERROR_ALWAYS("smScoreMapSize (%d) too large!\n", static_cast<int>(c.smScoreMapSize));
        return kAcBadArgument;
    }
    if (c.maxResultCount < 1 || c.maxResultCount > kAcTrkMaxObjects) {
        KFX_ERROR_ALWAYS("Invalid maxResultCount (%d)!\n", static_cast<int>(c.maxResultCount));
        return kAcBadArgument;
    }
    // maxTrackCount may be lower than maxResultCount: the state can then hold more objects than
    // there are network slots, which the pre-process handles as overflow.
    if (c.maxTrackCount < 1 || c.maxTrackCount > kAcTrkMaxObjects ||
        c.maxTrackCount > c.maxResultCount) {
        KFX_ERROR_ALWAYS("Invalid maxTrackCount (%d)!\n", static_cast<int>(c.maxTrackCount));
        return kAcBadArgument;
    }
    if (config_ == nullptr)
        config_ = AcNewArray<AcTrkNodeConfig>(1);
    if (work_ == nullptr)
        work_ = AcNewArray<AcTrkAssocWork>(1);
    if (config_ == nullptr || work_ == nullptr)
        return kAcBadArgument;  // the heap is full
    // The configuration is copied before the variant changes it, so the caller's structure and the
    // shared default stay untouched. From here on the values must be read from config_, not from
    // c.
    std::memcpy(config_, &c, sizeof(c));
    if (variant) {
        // The detector on every frame; an unmatched track goes at once.
        for (uint32_t& m : config_->assoc.maxMisses)
            m = 1;
        config_->detectorPeriod = 1;
    }
    AcFree(scoreMap_);
    AcFree(upsampledMap_);
    const uint32_t side = config_->smScoreMapSize;
    // At least one element is requested, so a configuration with a size of zero doesn't ask for an
    // empty array.
    scoreMap_ = AcNewArray<float>(std::max(1u, side * side * std::max(1u, config_->numScales)));
    upsampledMap_ =
        AcNewArray<float>(std::max(1u, config_->upsampledMapSize * config_->upsampledMapSize));
    if (scoreMap_ == nullptr || upsampledMap_ == nullptr)
        return kAcBadArgument;
    state.tag = kAcTrkReady;
    state.objectCount = 0;
    // Ids start at 1. Only init resets this counter; a start or restart leaves it running.
    state.nextTrackId = 1;
    state.frameCounter = 0;
    state.preProcessFlags = 0;
    state.overflow = 0;
    std::memset(state.hasOutput, 0, sizeof(state.hasOutput));
    return kAcOk;
}

// Derives the sizes a caller needs to allocate the network batches. Rows are padded to 64 bytes,
// and score and kernel rows are counted at 2 bytes an element; setUpNetBuffers checks again with
// the real element size.
void AcTrkNode::getParams(AcTrkParams& p) const {
    const AcTrkNodeConfig& c = *config_;
    // Zeroing first leaves the procedure names past maxTrackCount empty rather than undefined, as
    // the loop below fills only one entry per possible track.
    std::memset(&p, 0, sizeof(p));
    p.maxResultCount = c.maxResultCount;
    p.maxTrackCount = c.maxTrackCount;
    p.instanceWidth = c.instanceWidth;
    p.instanceHeight = c.instanceHeight;
    p.instanceChannels = c.instanceChannels;
    p.instanceBatchBytes =
        RoundUp64(c.instanceWidth * c.instanceChannels) * c.maxTrackCount * c.instanceHeight;
    p.exemplarWidth = c.exemplarWidth;
    p.exemplarHeight = c.exemplarHeight;
    p.exemplarChannels = c.exemplarChannels;
    p.exemplarBatchBytes =
        RoundUp64(c.exemplarWidth * c.exemplarChannels) * c.maxTrackCount * c.exemplarHeight;
    p.scoreWidth = p.scoreHeight = c.smScoreMapSize;
    p.scoreScales = c.numScales;
    p.scoreBatchBytes =
        c.maxTrackCount * c.smScoreMapSize * RoundUp64(c.smScoreMapSize * 2) * c.numScales;
    p.scoreType = c.scoreType;
    p.kernelWidth = c.kernelWidth;
    p.kernelScales = c.kernelScales;
    p.kernelRows = c.kernelRows;
    p.kernelBatchBytes =
        RoundUp64(c.kernelWidth * 2) * c.maxTrackCount * c.kernelScales * c.kernelRows;
    p.kernelType = c.kernelType;
    p.newTrackIou = c.newTrackIou;
    p.sameCategoryOverlap = c.sameCategoryOverlap;
    p.crossCategoryIou2 = c.crossCategoryIou2;
    std::memcpy(p.instanceOutputName, c.instanceOutputName, 32);
    std::memcpy(p.kernelInputName, c.kernelInputName, 32);
    for (uint32_t i = 0; i < c.maxTrackCount; ++i) {
        std::memcpy(p.procedureList1[i], c.procedureList1[i], 32);
        std::memcpy(p.procedureList2[i], c.procedureList2[i], 32);
    }
}

// Cuts each of the four batch regions into one view per slot, slot i starting i * stride * height
// bytes in. A missing or too small region fails the call, and views of the kinds before it are
// then already filled.
int32_t AcTrkNode::setUpNetBuffers(const AcTrkNetBufferPointers& ptr, const AcTrkParams& p,
                                   AcTrkNetBuffers& b) const {
    const AcTrkNodeConfig& c = *config_;
    const uint32_t tracks = c.maxTrackCount;
    struct Kind {
        const AcMemRegion& region;
        uint32_t batch;
        BmBuffer* views;
        uint32_t height, width, elementBytes, type;
    } kinds[] = {
        {ptr.instance, p.instanceBatchBytes, b.instance, c.instanceHeight,
         c.instanceWidth * c.instanceChannels, 1, kBmTypeU8},
        {ptr.exemplar, p.exemplarBatchBytes, b.exemplar, c.exemplarHeight,
         c.exemplarWidth * c.exemplarChannels, 1, kBmTypeU8},
        {ptr.kernel, p.kernelBatchBytes, b.kernel, c.kernelScales * c.kernelRows, c.kernelWidth,
         BmElementBytes(c.kernelType), c.kernelType},
        {ptr.score, p.scoreBatchBytes, b.score, c.smScoreMapSize * c.numScales, c.smScoreMapSize,
         BmElementBytes(c.scoreType), c.scoreType},
    };
    // Views at and past maxTrackCount keep a null data pointer, which the post-process takes as
    // having no score map.
    std::memset(&b, 0, sizeof(b));
    for (const Kind& k : kinds) {
        // A 17-element row of 2-byte scores takes 34 bytes, padded to 64. With 4-byte scores it
        // takes 68, padded to 128, so the batch computed by getParams would be half of what is
        // needed.
        const uint32_t stride = RoundUp64(k.width * k.elementBytes);
        // Element types wider than the batch's rule assumes need the room they take.
        const uint64_t needed = std::max<uint64_t>(k.batch, uint64_t{stride} * k.height * tracks);
        if (k.region.base == nullptr || k.region.size < needed)
            return kAcBadArgument;
        for (uint32_t i = 0; i < tracks; ++i)
            k.views[i] = {k.region.base + size_t{i} * stride * k.height, k.height, k.width, stride,
                          k.type};
    }
    return kAcOk;
}

// Writes the surviving detections to `out` in the order the suppression leaves them and returns
// their count. Input past kAcTrkMaxObjects is ignored. `noTracks` adds a further overlap pass for
// frames on which no track exists yet.
uint32_t AcTrkNode::PrepareDetections(const AcFace* in, uint32_t n, bool noTracks,
                                      AcFace* out) const {
    const AcTrkNodeConfig& c = *config_;
    AcDetRect rects[kAcTrkMaxObjects];
    uint8_t flags[kAcTrkMaxObjects];
    n = std::min(n, kAcTrkMaxObjects);
    for (uint32_t i = 0; i < n; ++i)
        rects[i] = Rect(in[i], i);
    if (lowThresholds_)
        n = acNonMaxSuppressionSmallbox(rects, n, c.detectionOverlap);
    if (noTracks)
        n = acRemoveOverlapBoxes(rects, n, c.detectionOverlap, flags, kAcTrkMaxObjects);
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = in[rects[i].mergeCount];
        if (!lowThresholds_)
            continue;
        // Back from the detector's low-threshold scale to its normal one.
        const AcFace& f = out[i];
        float hi, lo;
        if (f.category == 0 && !f.square) {
            hi = c.faceRescoreThreshold;
            lo = c.faceRescoreLowThreshold;
        } else if (f.category < kAcTrkCategories) {
            hi = c.rescoreThreshold[f.category];
            lo = c.rescoreLowThreshold[f.category];
        } else {
            continue;  // a category without thresholds keeps its score
        }
        // A score of 0 to 1000 spans lo to 1 here and is stretched again over hi to 1. With lo 0.2
        // and hi 0.6, a score of 750 is p = 0.8 and becomes about 500, while 250 is p = 0.4, below
        // hi, and ends at the floor of 1.
        const float p = lo + (1.0f - lo) * static_cast<float>(f.score) / 1000.0f;
        // A threshold of 1 or more would make the divisor zero or negative, so the score goes
        // straight to the floor.
        const int32_t score =
            hi < 1.0f ? static_cast<int32_t>((p - hi) / (1.0f - hi) * 1000.0f + 0.5f) : 1;
        // The floor is 1, not 0. A pre-process that starts tracks directly from detections skips
        // scores of 1 or less, so detections under the normal threshold don't become tracks there.
        out[i].score = std::clamp(score, 1, 1000);
    }
    return n;
}

// Sets up the search crop of each track from index `first` on: a square centred on the face, as
// much larger than the exemplar as instanceSize is than exemplarSize. Returns the highest slot
// handled plus one, not a count of crops, since slots may have gaps.
uint32_t AcTrkNode::genInstCropResizeCfgs(AcTrkNodeState& state, uint32_t W, uint32_t H,
                                          const AcInputPyramidInfo& pyramid, uint32_t first,
                                          AcTrkNetInputCropControls& crops) {
    const AcTrkNodeConfig& c = *config_;
    for (AcCropResizeCfg& cfg : crops.instance)
        cfg.enable = 0;
    uint32_t used = 0;
    const float ratio = c.exemplarSize ? static_cast<float>(c.instanceSize) / c.exemplarSize : 0.f;
    for (uint32_t i = first; i < state.objectCount; ++i) {
        AcTrkObject& t = state.objects[i];
        const float side = t.exemplar.w * ratio;
        float x = t.face.x + t.face.w / 2.0f - side / 2.0f;
        float y = t.face.y + t.face.h / 2.0f - side / 2.0f;
        // A square that would start left of or above the image is moved inside at full size, and
        // the shift is kept. A face at x 10 with w 40 and a side of 100 would start at -20, so the
        // crop starts at 0 and leftPad is 20. Follow needs the pads to find the track's place in
        // the map and to undo the shift.
        t.leftPad = std::max(0.0f, -x);
        t.topPad = std::max(0.0f, -y);
        x = std::max(0.0f, x);
        y = std::max(0.0f, y);
        t.instance = {x, y, side, side};
        AcCropResizeCfg& cfg = crops.instance[t.slot];
        const int ok = acCropResizeGenerateConfig(W, H, pyramid, c.instanceWidth, c.instanceHeight,
                                                  x, y, side, side, true, &cfg);
        // A crop that can't be generated makes the track lost; preProcess removes it before it
        // returns.
        t.status = ok ? kAcTrkNormal : kAcTrkLost;
        used = std::max(used, t.slot + 1);
    }
    return used;
}

// Runs only on a state tagged ready. The tag changes at the very end, so a refused call leaves it
// ready. On success it matches or creates tracks, assigns slots and fills the crops, whose enabled
// entries tell the post-process which score maps to expect.
int32_t AcTrkNode::preProcess(uint32_t W, uint32_t H, const AcInputPyramidInfo& pyramid,
                              const AcFace* detections, uint32_t n, uint32_t flags,
                              AcTrkNodeState& state, AcTrkNetBuffers& buffers,
                              AcTrkNetInputCropControls& crops) {
    const AcTrkNodeConfig& c = *config_;
    if (!VersionOk(state))
        return kAcBadState;
    if (state.tag != kAcTrkReady) {
        KFX_ERROR_ALWAYS("Tracker pre-process must follow successful start or post-process\n");
        return kAcBadState;
    }
    if (pyramid.tenBit > 1) {
        KFX_ERROR_ALWAYS("Invalid AcTrkNode input pyramid format (%d)\n",
                         static_cast<int>(pyramid.tenBit));
        return kAcBadArgument;
    }
    if (pyramid.levels < 1 || pyramid.levels > kAcPyramidLevels) {
        KFX_ERROR_ALWAYS("Invalid number of AcTrkNode input pyramid levels (%d)\n",
                         static_cast<int>(pyramid.levels));
        return kAcBadArgument;
    }
    // Both sizes are divisors in the scale below.
    if (W == 0 || H == 0)
        return kAcBadArgument;
    AcFace dets[kAcTrkMaxObjects];
    n = PrepareDetections(detections, detections ? n : 0, state.objectCount == 0, dets);
    const uint32_t last = pyramid.levels - 1;
    // The smaller of the two ratios between the last pyramid level and the image. For a 1920x1080
    // image and a 480x270 level it is 0.25, and with an exemplarSize of 64 the gate below becomes
    // 2 * 64 / 0.25 - 0.01 = 511.99 image pixels.
    const float s = std::min(static_cast<float>(pyramid.width[last]) / W,
                             static_cast<float>(pyramid.height[last]) / H);
    state.preProcessFlags = flags;

    if (flags & kAcTrkNodePreProcessFlag_InitWithDetResults) {
        if (state.objectCount != 0) {
            KFX_ERROR_ALWAYS(
                "kAcTrkNodePreProcessFlag_InitWithDetResults allowed only at first frame!\n");
            return kAcBadDefault;
        }
    }
    // Detections are valid only when the counter is 0, the same condition AcTrkGetDetScheduleInfo
    // reports. A caller that runs the detector on another frame gets an error instead of a silent
    // merge.
    if (n > 0 && state.frameCounter != 0) {
        KFX_ERROR_ALWAYS(
            "Detector not expected to run on this frame (frame counter is %d, "
            "number of detected objects is %d)\n",
            static_cast<int>(state.frameCounter), static_cast<int>(n));
        return kAcBadState;
    }
    std::memset(&crops, 0, sizeof(crops));
    const float gate = s > 0.0f ? 2.0f * c.exemplarSize / s - 0.01f : 0.0f;
    if (flags & kAcTrkNodePreProcessFlag_InitWithDetResults) {
        // Every detection but the weakest is a track at once.
        uint32_t count = 0;
        for (uint32_t i = 0; i < n && count < c.maxResultCount; ++i) {
            if (dets[i].score <= 1)
                continue;
            AcTrkObject& t = state.objects[count];
            std::memset(&t, 0, sizeof(t));
            t.face = dets[i];
            t.face.id = state.nextTrackId++;
            t.slot = count;
            t.age = 1;
            // Starting values for Follow: any confidence exceeds -FLT_MAX, and a referenceKl of -1
            // means that no baseline divergence has been taken yet.
            t.bestConfidence = -FLT_MAX;
            t.referenceKl = -1.0f;
            t.status = acTrkRegionTest(t.face, gate, c.assoc, &t.exemplar, &t.contextRatio)
                           ? kAcTrkNormal
                           : kAcTrkLost;
            ++count;
        }
        state.objectCount = count;
        // These counts say how many tracks at the front of the array were just set from a
        // detection. The code below uses their sum as the border between refreshed and older
        // tracks.
        newCount_ = count;
        matchedCount_ = 0;
    } else {
        static const AcFace kNone{};
        const bool detectorFrame = state.frameCounter == 0;
        // A null pointer tells the association that the detector did not run; on a detector frame
        // without detections it gets a non-null pointer and a count of 0 instead.
        state.objectCount =
            acTrkObjectAssocTrkDet(state.objects, state.objectCount, c.maxResultCount,
                                   detectorFrame ? (n ? dets : &kNone) : nullptr, n, c.assoc, gate,
                                   &newCount_, &matchedCount_, &state.nextTrackId, *work_);
    }

    if (state.objectCount > c.maxTrackCount) {
        // More objects than network slots: no crops are made for this frame, so the post-process
        // reports the boxes unchanged and sets the counter to 0, which calls for the detector on
        // the next frame.
        state.overflow = 1;
    } else {
        // Slots: kept unless the last frame overflowed, the rest the lowest free ones in order.
        bool used[kAcTrkMaxObjects] = {};
        bool has[kAcTrkMaxObjects] = {};
        // A track that was not refreshed gets no new exemplar crop, so it must stay in the slot
        // its earlier one went to. If two tracks claim one slot, the earlier in the array keeps
        // it.
        for (uint32_t i = 0; i < state.objectCount; ++i) {
            const uint32_t slot = state.objects[i].slot;
            if (!state.overflow && slot < c.maxTrackCount && !used[slot]) {
                used[slot] = true;
                has[i] = true;
            }
        }
        for (uint32_t i = 0; i < state.objectCount; ++i) {
            if (has[i])
                continue;
            uint32_t slot = 0;
            // Ends within maxTrackCount, since there are no more objects than that here. With
            // slots 2 and 0 kept, a third track gets slot 1.
            while (used[slot])
                ++slot;
            used[slot] = true;
            state.objects[i].slot = slot;
        }
        state.overflow = 0;
        const uint32_t refreshed = newCount_ + matchedCount_;
        // Refreshed tracks already sit on a detection, so they are searched for only when the
        // caller asks to track all.
        const uint32_t first = (flags & kAcTrkNodePreProcessFlag_TrackAll) ? 0 : refreshed;
        crops.instanceCount = genInstCropResizeCfgs(state, W, H, pyramid, first, crops);
        uint32_t exemplars = 0;
        for (uint32_t i = 0; i < std::min(refreshed, state.objectCount); ++i) {
            AcTrkObject& t = state.objects[i];
            if (t.status == kAcTrkLost)
                continue;
            if (!acCropResizeGenerateConfig(W, H, pyramid, c.exemplarWidth, c.exemplarHeight,
                                            t.exemplar.x, t.exemplar.y, t.exemplar.w, t.exemplar.h,
                                            true, &crops.exemplar[t.slot]))
                t.status = kAcTrkLost;
            else
                exemplars = std::max(exemplars, t.slot + 1);
        }
        crops.exemplarCount = exemplars;
    }
    // Comes after both crop passes, because either may mark a track lost. The count left here is
    // the one the post-process compares with its own.
    state.objectCount = RemoveLost(state.objects, state.objectCount);
    // The post-process does not receive the crops, so the state remembers which slots were given a
    // search crop.
    for (uint32_t s2 = 0; s2 < kAcTrkMaxObjects; ++s2)
        state.hasOutput[s2] = crops.instance[s2].enable;
    (void)buffers;
    state.tag = kAcTrkPreProcessed;
    return kAcOk;
}

// Judges from the score map whether the track is still there, then moves its box to the refined
// peak. Returns false after marking the track lost, with `out` untouched. Only the position
// changes; width and height stay those of the track.
bool AcTrkNode::Follow(AcTrkObject& t, const BmBuffer& view, const AcTrkNodeState& state,
                       AcFace& out) {
    const AcTrkNodeConfig& c = *config_;
    const uint32_t S = c.smScoreMapSize, cells = S * S;
    float* m = scoreMap_;
    for (uint32_t r = 0; r < S; ++r)
        for (uint32_t k = 0; k < S; ++k)
            m[r * S + k] = (r < view.height && k < view.width) ? ScoreAt(view, r, k) : 0.0f;
    uint32_t at = Peak(m, cells);
    const uint32_t pr = at / S, pc = at % S;
    const float v = m[at];
    // The confidence comes from the raw peak, so it must be read before the map is normalised: 0
    // gives 0.5 and 2 gives about 0.88.
    const float J = 1.0f / (1.0f + std::exp(-v));
    t.bestConfidence = std::max(t.bestConfidence, J);

    // Shifting the minimum to 0 and dividing by the sum makes the map add up to 1, as the
    // divergence below needs. A flat map has a sum near 0 and skips the division.
    const float low = *std::min_element(m, m + cells);
    double sum = 0.0;
    for (uint32_t i = 0; i < cells; ++i) {
        m[i] -= low;
        sum += m[i];
    }
    if (sum > 1e-7)
        for (uint32_t i = 0; i < cells; ++i)
            m[i] = static_cast<float>(m[i] / sum);

    float D;
    // On the first frame after a detector frame, a track without association misses stores its map
    // as the reference. The drop and the rise are then both 0, so with limits that aren't negative
    // only the minimum confidence of 0.5 can count as a miss.
    if (state.frameCounter == 1 && t.assocMisses == 0) {
        std::memcpy(t.referenceMap, m, cells * sizeof(float));
        t.referencePeakColumn = pc;
        t.referencePeakRow = pr;
        t.bestConfidence = J;
        t.referenceKl = -1.0f;
        t.minConfidence = 0.5f;
        D = -1.0f;
    } else {
        double kl = 0.0;
        // The 17x17 windows are aligned on the two peaks, so a moved target doesn't look like a
        // changed one. With the reference peak at row 8, column 8 and the current one at 10, 7,
        // reference cell 8, 9 is compared with 10, 8. Cells outside either map are skipped.
        for (int dy = -8; dy <= 8; ++dy)
            for (int dx = -8; dx <= 8; ++dx) {
                const int rr = static_cast<int>(t.referencePeakRow) + dy;
                const int rc = static_cast<int>(t.referencePeakColumn) + dx;
                const int cr = static_cast<int>(pr) + dy, cc = static_cast<int>(pc) + dx;
                const int side = static_cast<int>(S);
                if (rr < 0 || rc < 0 || cr < 0 || cc < 0 || rr >= side || rc >= side ||
                    cr >= side || cc >= side)
                    continue;
                const double R = t.referenceMap[rr * side + rc], M = m[cr * side + cc];
                // Tiny values are left out, which keeps the logarithm and the division finite.
                if (R >= 1e-6 && M >= 1e-6)
                    kl += R * std::log(R / M);
            }
        // The sum covers only part of both maps, so it can come out negative and is held at 0.
        D = static_cast<float>(std::max(0.0, kl));
        // The first divergence after a new reference becomes the baseline, so later rises are
        // measured against the track's own normal level.
        if (t.referenceKl == -1.0f)
            t.referenceKl = D;
    }

    const AcTrkLostParams& lp = c.lostParams[AcTrkCategorySet(t.face.category)];
    const bool drop = t.bestConfidence - J > lp.confDropLimit;
    const bool rise = D - t.referenceKl > lp.klRiseLimit;
    // strictDrop asks for both signs at once, otherwise one is enough. With a best confidence of
    // 0.9, a current one of 0.6 and a limit of 0.2, the fall of 0.3 counts as a drop.
    const bool weak = lp.strictDrop ? (drop && rise) : (drop || rise);
    bool lost = false;
    if ((weak && J < lp.confidenceCap) || J < t.minConfidence) {
        ++t.trackMisses;
        // Only consecutive misses count, as a good frame resets them. With maxLostFrames at 2, the
        // third miss in a row loses the track.
        lost = t.trackMisses > c.maxLostFrames;
    } else {
        t.trackMisses = 0;
    }
    const float d = std::max(0.0f, D);
    // Low confidence together with a large divergence loses the track at once, whatever the miss
    // count. d replaces D so that the -1 of a reference frame reads as no divergence.
    if ((J < lp.lowConfidence && d > lp.klLow) || (d > lp.klHigh && J < lp.confidenceCap))
        lost = true;
    if (lost) {
        t.status = kAcTrkLost;
        return false;
    }

    // Blend with the cosine window centred where the track sits in its crop.
    const float q = (c.instanceWidth && c.scoreStride)
                        ? static_cast<float>(c.instanceSize) / c.instanceWidth / c.scoreStride
                        : 0.0f;
    const int shiftR = static_cast<int>(std::lround(-t.topPad * q));
    const int shiftC = static_cast<int>(std::lround(-t.leftPad * q));
    const int last = static_cast<int>(S) - 1;
    for (int r = 0; r <= last; ++r)
        for (int k = 0; k <= last; ++k) {
            // Where the shifted window would run off its edge, the edge value is repeated.
            const int wr = std::clamp(r - shiftR, 0, last), wc = std::clamp(k - shiftC, 0, last);
            m[r * S + k] = (1.0f - c.windowInfluence) * m[r * S + k] +
                           c.windowInfluence * c.cosineWindow[wr * S + wc];
        }
    // The blend can move the peak, so it is searched for again; the earlier one served the
    // confidence and the divergence.
    at = Peak(m, cells);
    const int r0 = static_cast<int>(at / S), c0 = static_cast<int>(at % S);

    // Five samples along the peak's row and column; before the map's start the mirrored sample
    // and the other line's samples stand in, past its end 0.
    float row[5], col[5];
    bool rowHas[5], colHas[5];
    for (int i = 0; i < 5; ++i) {
        const int kc = c0 - 2 + i, kr = r0 - 2 + i;
        rowHas[i] = kc >= 0 && kc <= last;
        colHas[i] = kr >= 0 && kr <= last;
        row[i] = rowHas[i] ? m[r0 * S + kc] : 0.0f;
        col[i] = colHas[i] ? m[kr * S + c0] : 0.0f;
    }
    auto complete = [](float* same, const bool* sameHas, const float* other, const bool* otherHas,
                       int first) {
        // The results are gathered aside, because later entries may still read the original
        // samples in `same`. For a peak in column 1 the first sample lies at -1 and becomes the
        // mean of the last row sample and the first and last column samples, as far as those
        // exist.
        float filled[5];
        for (int i = 0; i < 5; ++i) {
            filled[i] = same[i];
            if (sameHas[i] || first + i >= 0)
                continue;  // present, or past the end (already 0)
            float total = 0.0f;
            int n = 0;
            for (auto [v, has] :
                 {std::pair{same[4 - i], sameHas[4 - i]}, std::pair{other[i], otherHas[i]},
                  std::pair{other[4 - i], otherHas[4 - i]}})
                if (has) {
                    total += v;
                    ++n;
                }
            filled[i] = n ? total / static_cast<float>(n) : 0.0f;
        }
        std::memcpy(same, filled, sizeof(filled));
    };
    // The first call changes `row`, so the column must be completed from a copy taken before it;
    // otherwise filled-in values would feed the second line.
    float rowCopy[5], colCopy[5];
    std::memcpy(rowCopy, row, sizeof(row));
    std::memcpy(colCopy, col, sizeof(col));
    complete(row, rowHas, colCopy, colHas, c0 - 2);
    complete(col, colHas, rowCopy, rowHas, r0 - 2);
    const float ox = ParabolaPeak(row), oy = ParabolaPeak(col);

    const float half = (static_cast<float>(S) - 1.0f) / 2.0f;
    const float unit = c.instanceSize ? static_cast<float>(c.scoreStride) / c.instanceSize : 0.0f;
    out = t.face;
    // Offsets are counted in cells from the map's centre and turned into image pixels. With S 17,
    // c0 9 and ox 2.5 the offset is 1.5 cells; a stride of 8, an instanceSize of 256 and a crop
    // 128 wide make that 128 * 1.5 * 8 / 256 = 6 pixels. The pad is added since the crop's centre
    // was moved by that much.
    out.x = t.face.x + t.instance.w * (ox - 2.0f + c0 - half) * unit + t.leftPad;
    out.y = t.face.y + t.instance.h * (oy - 2.0f + r0 - half) * unit + t.topPad;
    out.updated = 0;
    return true;
}

// `outCount` holds the capacity on entry and the number of reported tracks on success. `views` is
// indexed by slot, not by track. An error return leaves the tag at pre-processed, so the next
// pre-process is refused until the tag is ready again.
int32_t AcTrkNode::postProcess(const BmBuffer* views, uint32_t count, AcTrkNodeState& state,
                               AcFace* out, uint32_t* outCount) {
    const AcTrkNodeConfig& c = *config_;
    if (!VersionOk(state))
        return kAcBadState;
    if (state.tag != kAcTrkPreProcessed) {
        KFX_ERROR_ALWAYS("Tracker post-process must follow successful pre-process\n");
        return kAcBadArgument;
    }
    if (count != state.objectCount) {
        KFX_ERROR_ALWAYS("Numbers of net outputs (%d) and tracked objects (%d) mismatch!\n",
                         static_cast<int>(count), static_cast<int>(state.objectCount));
        return kAcBadArgument;
    }
    const uint32_t capacity = *outCount;
    uint32_t written = 0;
    AcFace references[kAcTrkMaxObjects];
    uint32_t referenceCount = 0;
    // On a detector frame the boxes of new tracks (age 1) are noted before anything moves. An
    // older track that follows its target onto one of them is dropped below, so the target isn't
    // tracked twice.
    if (state.frameCounter == 0)
        for (uint32_t i = 0; i < state.objectCount; ++i)
            if (state.objects[i].age == 1)
                references[referenceCount++] = state.objects[i].face;

    for (uint32_t i = 0; i < state.objectCount; ++i) {
        AcTrkObject& t = state.objects[i];
        AcFace next = t.face;
        // A track without a score map, such as a freshly matched one or any track in an overflow
        // frame, is reported with the box it has.
        const bool crop =
            t.slot < kAcTrkMaxObjects && state.hasOutput[t.slot] && views && views[t.slot].data;
        if (crop) {
            if (!Follow(t, views[t.slot], state, next))
                continue;
            if (state.frameCounter == 0 && referenceCount > 0 &&
                !(state.preProcessFlags & kAcTrkNodePreProcessFlag_InitWithDetResults)) {
                bool overlaps = false;
                for (uint32_t r = 0; r < referenceCount; ++r)
                    overlaps |= Iou(next, references[r]) > c.newTrackIou;
                if (overlaps) {
                    t.status = kAcTrkLost;
                    continue;
                }
            }
        }
        if (written >= capacity) {
            KFX_ERROR_ALWAYS("newObjects buffer too small!\n");
            return kAcBadArgument;
        }
        out[written++] = next;
    }
    const uint32_t kept = RemoveLost(state.objects, state.objectCount);
    // Output record i belongs to surviving track i only if both counts agree; the copy below
    // relies on it.
    if (kept != written) {
        KFX_ERROR_ALWAYS("New tracked object count (%d) and report object count (%d) mismatch!\n",
                         static_cast<int>(kept), static_cast<int>(written));
        return kAcBadState;
    }
    // The moved boxes must be in the tracks before the overlap passes, which compare track faces.
    // Those passes also reorder the tracks, so `out` is rewritten afterwards.
    for (uint32_t i = 0; i < kept; ++i)
        state.objects[i].face = out[i];
    uint32_t n = acTrkObjectRemoveOldOverlapObjects(state.objects, kept, c.sameCategoryOverlap);
    n = acTrkObjectRemoveOldCrossClassOverlapObjects(state.objects, n, c.crossCategoryIou2);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = state.objects[i].face;
    *outCount = n;
    state.objectCount = n;
    // With a detectorPeriod of 5 the counter runs 0, 1, 2, 3, 4, 0. An overflow cuts the cycle
    // short, so the detector runs on the next frame.
    state.frameCounter =
        (state.overflow || state.frameCounter + 1 >= c.detectorPeriod) ? 0 : state.frameCounter + 1;
    state.tag = kAcTrkReady;
    return kAcOk;
}

// Creates the handle with the default configuration; a non-zero `variant` selects the detector on
// every frame. `handle` is written only on success.
int32_t AcTrkCreate(AcTrkHandle** handle, const uint8_t* variant, AcTrkNodeState* state) {
    if (handle == nullptr || variant == nullptr || state == nullptr)
        return kAcBadArgument;
    AcTrkHandle* h = new AcTrkHandle{};
    if (h == nullptr)
        return kAcBadArgument;
    h->node = new AcTrkNode;
    // init checks version and tag, so both must be set before it runs.
    state->version = 1;
    state->tag = kAcTrkCreated;
    const int32_t status = h->node ? h->node->init(nullptr, *variant != 0, *state) : kAcBadArgument;
    if (status != kAcOk) {
        delete h->node;
        delete h;
        return status;
    }
    h->node->getParams(h->params);
    h->listCount = 0;
    *handle = h;
    return kAcOk;
}

int32_t AcTrkDestroy(AcTrkHandle* handle) {
    if (handle == nullptr || handle->node == nullptr)
        return kAcBadArgument;
    delete handle->node;
    delete handle;
    return kAcOk;
}

// Releases nothing and leaves the tracks alone; AcTrkDestroy frees the node and the handle.
int32_t AcTrkStop(AcTrkHandle* handle) {
    return handle && handle->node ? kAcOk : kAcBadArgument;
}

int32_t AcTrkGetParams(AcTrkHandle* handle, AcTrkParams* params) {
    if (handle == nullptr || handle->node == nullptr || params == nullptr)
        return kAcBadArgument;
    *params = handle->params;
    return kAcOk;
}

// Takes effect at the next pre-process, where it turns on the additional suppression and the
// rescaling of scores.
int32_t AcTrkDetUseLowThresholds(AcTrkHandle* handle, bool on) {
    if (handle == nullptr || handle->node == nullptr)
        return kAcBadArgument;
    handle->node->setLowThresholds(on);
    return kAcOk;
}

namespace {

// Also accepts a state left between pre-process and post-process, so a start can recover from a
// frame that was never finished.
int32_t CheckStarted(const AcTrkNodeState& state) {
    if (!VersionOk(state))
        return kAcBadState;
    return state.tag == kAcTrkReady || state.tag == kAcTrkPreProcessed ? kAcOk : kAcBadState;
}

}  // namespace

int32_t AcTrkStart(AcTrkHandle* handle, AcTrkNodeState* state) {
    if (handle == nullptr || handle->node == nullptr || state == nullptr)
        return kAcBadArgument;
    const int32_t status = CheckStarted(*state);
    if (status != kAcOk)
        return status;
    ClearTracks(*state);
    // A start, like a post-process, leaves the node ready for the next pre-process.
    state->tag = kAcTrkReady;
    return kAcOk;
}

int32_t AcTrkGetDetScheduleInfo(AcTrkHandle* handle, const AcTrkNodeState* state,
                                AcTrkDetScheduleInfo* info) {
    if (handle == nullptr || state == nullptr || info == nullptr)
        return kAcBadArgument;
    const int32_t status = CheckStarted(*state);
    if (status != kAcOk)
        return status;
    // Only the post-process and a start or restart change the counter, so the answer stays the
    // same between pre-process and post-process.
    info->runDetector = state->frameCounter == 0;
    return kAcOk;
}

// Lists the memory that makes up the tracker's state and returns the number of sections, one to
// three; `sections` needs room for three.
int32_t AcTrkGetExtState(AcTrkHandle* handle, AcTrkNodeState* state,
                         const AcTrkNetBufferPointers* pointers, AcTrkExtStateSection* sections) {
    if (handle == nullptr || state == nullptr || pointers == nullptr || sections == nullptr ||
        pointers->exemplar.base == nullptr || pointers->kernel.base == nullptr)
        return kAcBadArgument;
    const AcTrkExtStateSection parts[] = {
        {reinterpret_cast<uint8_t*>(state), sizeof(AcTrkNodeState)},
        {pointers->exemplar.base, pointers->exemplar.size},
        {pointers->kernel.base, pointers->kernel.size},
    };
    int32_t n = 0;
    for (const AcTrkExtStateSection& p : parts) {
        // A part that begins exactly where the previous section ends extends it. Only direct
        // neighbours in the order state, exemplar, kernel are joined.
        if (n > 0 && sections[n - 1].address + sections[n - 1].length == p.address) {
            sections[n - 1].length += p.length;
            continue;
        }
        sections[n++] = p;
    }
    return n;
}

int32_t AcTrkPreProcess(AcTrkHandle* handle, const AcTrkControl* control, const AcResult* result,
                        AcTrkNodeState* state, const AcTrkNetBufferPointers* pointers,
                        AcTrkNetInputCropControls* crops, AcTrkNetBuffers* buffers) {
    if (handle == nullptr || handle->node == nullptr || control == nullptr || result == nullptr ||
        state == nullptr || pointers == nullptr || crops == nullptr || buffers == nullptr)
        return kAcBadArgument;
    int32_t status = handle->node->setUpNetBuffers(*pointers, handle->params, *buffers);
    if (status != kAcOk)
        return status;
    if (control->restart) {
        status = CheckStarted(*state);
        if (status != kAcOk)
            return status;
        ClearTracks(*state);
    }
    // The detections: faces first, then objects, ten records at most.
    uint32_t n = 0;
    for (uint32_t i = 0; i < std::min(result->faceCount, kAcMaxFaces); ++i)
        handle->list[n++] = result->faces[i];
    if (n <= 9)
        for (uint32_t i = 0; i < std::min(result->objectCount, kAcMaxObjects) && n < 10; ++i) {
            const AcObject& o = result->objects[i];
            AcFace& f = handle->list[n++];
            // The list is reused and the post-process writes to it too, so fields that an object
            // doesn't supply must be cleared of earlier values.
            f = {};
            f.id = o.id;
            f.category = o.category;
            f.x = o.x;
            f.y = o.y;
            f.w = o.w;
            f.h = o.h;
            f.score = static_cast<int32_t>(o.score);
            f.updated = o.updated;
        }
    handle->listCount = n;
    const uint32_t flags =
        (control->initWithDetections ? kAcTrkNodePreProcessFlag_InitWithDetResults : 0u) |
        (control->trackAll ? kAcTrkNodePreProcessFlag_TrackAll : 0u);
    return handle->node->preProcess(control->originalWidth, control->originalHeight,
                                    control->pyramid, handle->list, n, flags, *state, *buffers,
                                    *crops);
}

// Replaces the detections in `result` by the tracks, with category 0 going to the faces and the
// rest to the objects. If either list is full the call fails with the result partly filled.
int32_t AcTrkPostProcess(AcTrkHandle* handle, const AcTrkControl* control,
                         const AcTrkNetBufferPointers* pointers, AcTrkNodeState* state,
                         AcResult* result) {
    if (handle == nullptr || handle->node == nullptr || control == nullptr || pointers == nullptr ||
        state == nullptr || result == nullptr)
        return kAcBadArgument;
    // In an overflow frame the views stay empty and the regions are not checked, since no score
    // map is read.
    AcTrkNetBuffers buffers{};
    if (!state->overflow) {
        const int32_t status = handle->node->setUpNetBuffers(*pointers, handle->params, buffers);
        if (status != kAcOk)
            return status;
    }
    uint32_t count = kAcTrkOutputCapacity;
    int32_t status =
        handle->node->postProcess(buffers.score, state->objectCount, *state, handle->list, &count);
    if (status != kAcOk)
        return status;
    handle->listCount = count;
    result->faceCount = 0;
    result->objectCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const AcFace& f = handle->list[i];
        if (f.category == 0) {
            if (result->faceCount >= kAcMaxFaces)
                return kAcBadArgument;
            result->faces[result->faceCount++] = f;
        } else {
            if (result->objectCount >= kAcMaxObjects)
                return kAcBadArgument;
            AcObject& o = result->objects[result->objectCount++];
            o.id = f.id;
            o.category = f.category;
            o.x = f.x;
            o.y = f.y;
            o.w = f.w;
            o.h = f.h;
            o.score = static_cast<uint32_t>(f.score);
            o.updated = f.updated;
        }
    }
    return AcResultAddModel(*result, "trk", handle->node->config().version);
}
