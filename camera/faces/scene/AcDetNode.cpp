/*
 * Turns the signed 8-bit output maps of a detection network into faces and objects in
 * original-image pixels, and adds a salient object from a second network's map. AcDetPostProcess
 * checks raw buffers and wraps them as views, and AcDetPostProcessMultiNetOutputs passes those to
 * AcDetNode::postProcessDet, which decodes, sorts, merges, suppresses and reports, and then scales
 * the boxes back. The node has to be initialised first: init leaves the caller's state words at
 * kAcNodeReady, and later calls refuse other tags. The candidate array and the location stack
 * belong to the node and are reused for each frame, so calls on one handle must not overlap.
 */
#include "camera/faces/scene/AcDetNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/faces/detect/dense_kernels.h"
#include "kfx/core/log.h"

// Everything of one scale that decoding reads.
struct AcDetNode::Scale {
    uint32_t index;
    uint32_t anchors;
    uint32_t rows;  // feature height
    // When set, foreground and background logits come from two tensors, cls[0] and cls[1];
    // otherwise cls[0] holds both and cls[1] stays empty.
    bool split;
    BmBuffer cls[2];
    float clsScale[2];
    BmBuffer box, roll, yaw;
    float boxScale, rollScale, yawScale;
    // Element 0 is the finest gate map, on the same grid as the feature map; element levels - 1 is
    // the coarsest, where the search starts.
    BmBuffer gate[kAcDetGateOutputs];
    float gateScale[kAcDetGateOutputs];
    uint32_t levels;
    float gateThreshold;
};

namespace {

// First output index of each group. Class outputs start at 0 and each group holds one output per
// scale, while gate outputs are placed by gateFirstOutput. AcDetOutputLayout and
// acDetBboxCoderDecodeAll must agree on these.
constexpr uint32_t kBoxOutputs = 6, kRollOutputs = 12, kYawOutputs = 18, kGateOutputs = 24;
constexpr uint32_t kSaliencyMaxTensors = 1;

// Log odds of a probability, so that a threshold can be compared with a difference of logits
// without calling exp. For example 0.5 gives 0. The ends 0 and 1 give minus and plus infinity.
float Logit(float t) {
    return static_cast<float>(std::log(double{t} / (1.0 - double{t})));
}

// The dequantised element, false outside the view.
bool Read(const BmBuffer& v, uint32_t row, uint32_t col, float scale, float* out) {
    // The view carries its channels stacked along the height, so the row passed in already
    // includes the channel offset. On failure *out is left untouched.
    if (v.data == nullptr || row >= v.height || col >= v.width)
        return false;
    *out = scale * static_cast<float>(v.S8(row, col));
    return true;
}

// Ascending order for bmHeapsort, smallest key first. It reads AcDetBboxCoderRect, so it can only
// be used before postProcessDet rewrites the records as AcDetRect.
int ByOrderKey(const void* p, const void* q) {
    const float a = static_cast<const AcDetBboxCoderRect*>(p)->orderKey;
    const float b = static_cast<const AcDetBboxCoderRect*>(q)->orderKey;
    return a > b ? 1 : (a < b ? -1 : 0);
}

// Index of the largest value (the first on ties).
uint32_t ArgMax(const float* v, uint32_t n) {
    uint32_t best = 0;
    for (uint32_t i = 1; i < n; ++i)
        if (v[i] > v[best])
            best = i;
    return best;
}

// Rescales the part of the score above threshold t to 1..1000, rounded to nearest. With t = 0.5 a
// score of 0.75 gives 0.25 / 0.5 * 1000 = 500. A result at or below 1 becomes 1, so a reported
// detection never has score 0. t must be below 1.
int32_t ReportedScore(float score, float t) {
    const int32_t v = static_cast<int32_t>((score - t) / (1.0f - t) * 1000.0f + 0.5f);
    return std::max(std::min(v, 1000), 2) == v ? v : (v > 1000 ? 1000 : 1);
}

// Truncates towards zero. With wrap, -30 becomes 330; without it the sign is kept. A value less
// than kAcEpsilon below zero is not wrapped, which stops it from jumping to nearly 360.
int32_t WholeDegrees(float angle, bool wrap) {
    if (wrap && angle < -kAcEpsilon)
        angle += 360.0f;
    return static_cast<int32_t>(angle);
}

// Classes 3 to 10 map to categories 1 to 7, with 9 and 10 sharing 7. Other classes give 0.
uint32_t ObjectCategory(uint32_t classId) {
    static constexpr uint32_t kCategory[] = {1, 2, 3, 4, 5, 6, 7, 7};
    return classId >= 3 && classId <= 10 ? kCategory[classId - 3] : 0;
}

// A box in network-input pixels brought to original-image pixels.
void ToOriginal(float s, float& x, float& y, float& w, float& h) {
    // The arguments are references, so the scaled corner waits in nx and ny until the size has
    // been computed from the old one. With s = 2, x = 10 and w = 30, the right edge 40 becomes 80
    // and w becomes 80 - 20 = 60.
    const float nx = x * s, ny = y * s;
    w = (x + w) * s - nx;
    h = (y + h) * s - ny;
    x = nx;
    y = ny;
}

// The message must hold two %u fields, for the version found and the version expected.
bool CheckState(const AcNodeStateWords& state, const char* message) {
    if (state.version != 1) {
        KFX_ERROR_ALWAYS(message, state.version, 1u);
        return false;
    }
    return true;
}

constexpr const char* kDetVersion = "Incorrect det node state version (%u vs %u)\n";
constexpr const char* kSaliencyVersion = "Incorrect saliency node state version (%u vs %u)\n";

}  // namespace

AcDetNode::~AcDetNode() {
    AcFree(anchorWidth_);
    AcFree(anchorHeight_);
    AcFree(candidates_);
    AcFree(stack_.entries);
}

// A null config selects the built-in one. The configuration is checked in full before it is
// copied, and the tag becomes ready only after the arrays are allocated and filled. Calling it
// again on a ready state is allowed and restarts the frame counter.
int32_t AcDetNode::init(const AcDetNodeConfig* config, AcNodeStateWords& state, uint32_t net) {
    if (!CheckState(state, kDetVersion))
        return kAcBadState;
    if (state.tag != kAcNodeCreated && state.tag != kAcNodeReady)
        return kAcBadArgument;
    // The face image's length holds by its type; the object network's older image is refused.
    if (!config) {
        const uint32_t length = net == 0 ? kAcDetFaceNodeConfigDefaultRawData_len
                                         : sizeof(kAcODNodeConfigDefaultRawData);
        if (length != sizeof(AcDetNodeConfig)) {
            KFX_ERROR_ALWAYS(net == 0
                                 ? "Incorrect kAcDetFaceNodeConfigDefaultRawData_len (expected "
                                   "%d, actual %d)\n"
                                 : "Incorrect kAcDetODNodeConfigDefaultRawData_len (expected "
                                   "%d, actual %d)\n",
                             static_cast<int>(sizeof(AcDetNodeConfig)), static_cast<int>(length));
            return kAcBadDefault;
        }
        config = &kAcDetFaceNodeConfigDefaultRawData;
    }
    const AcDetNodeConfig& c = *config;
    if (c.input.inputWidth == 0 || c.input.inputHeight == 0 || c.numClasses < 2 ||
        c.maxDetections < 1 || c.maxDetections > 10 || c.numScales < 1 ||
        c.numScales > kAcDetMaxScales || c.splitHeadScales > c.numScales ||
        c.secondHeadChannels > 5)
        return kAcBadArgument;
    for (uint32_t o = 0; o < kAcDetOutputs; ++o)
        if (c.outputName[o][30] != 0) {
            KFX_ERROR_ALWAYS("Net output name %d is not null-terminated\n", static_cast<int>(o));
            return kAcBadArgument;
        }
    // Tables the decoder indexes by configuration values.
    if (c.rollBins > kAcDetMaxRollBins || c.yawBins > kAcDetMaxYawBins)
        return kAcBadArgument;
    for (uint32_t e = 0; e < kAcDetMaxForeground; ++e)
        if (c.classId[e] >= kAcDetClassIds)
            return kAcBadArgument;
    // At least one gate level is needed because decoding starts at gateLevels - 1, which would
    // wrap around for 0. The sum keeps a scale's gate outputs inside the gate group.
    for (uint32_t s = 0; s < c.numScales; ++s)
        if (c.anchorsPerLocation[s] > kAcDetMaxAnchors ||
            c.foregroundCount[s] > kAcDetMaxForeground || c.gateLevels[s] < 1 ||
            c.gateFirstOutput[s] + c.gateLevels[s] > kAcDetGateOutputs)
            return kAcBadArgument;

    config_ = c;
    // Comes after the copy into config_, because the logit table is derived from the active
    // thresholds. Passing the current flag keeps a choice made earlier.
    useLowThresholds(lowThresholds_);
    uint32_t area = 0;
    anchorCount_ = 0;
    for (uint32_t s = 0; s < c.numScales; ++s) {
        // The largest feature map sets the size of the candidate array, which all scales and
        // anchors share. A 40 x 30 map next to a 20 x 15 one gives room for 1200 candidates.
        area = std::max(area, c.featureWidth[s] * c.featureHeight[s]);
        anchorCount_ += c.anchorsPerLocation[s];
    }
    AcFree(candidates_);
    capacity_ = area;
    // At least one element is requested even if the area is 0, while capacity_ keeps the true
    // value, so nothing is stored in that case.
    candidates_ = AcNewArray<AcDetBboxCoderRect>(std::max(area, 1u));
    if (stack_.entries == nullptr) {
        stack_.capacity = area;
        stack_.entries = AcNewArray<AcLocation>(std::max(area, 1u));
    }
    stack_.top = -1;
    AcFree(anchorWidth_);
    AcFree(anchorHeight_);
    anchorWidth_ = AcNewArray<float>(std::max(anchorCount_, 1u));
    anchorHeight_ = AcNewArray<float>(std::max(anchorCount_, 1u));
    if (!candidates_ || !stack_.entries || !anchorWidth_ || !anchorHeight_)
        return kAcBadArgument;  // the heap is full
    // Flattens the per-scale anchor tables into one. g keeps counting across scales: with 5
    // anchors per scale, anchor 2 of scale 1 is entry 7, the same index decoding builds as g0 + a.
    for (uint32_t s = 0, g = 0; s < c.numScales; ++s)
        for (uint32_t a = 0; a < c.anchorsPerLocation[s]; ++a, ++g) {
            anchorWidth_[g] = c.anchorWidth[s][a];
            anchorHeight_[g] = c.anchorHeight[s][a];
        }
    state.tag = kAcNodeReady;
    state.frameCounter = kAcNodeFirstFrame;
    return kAcOk;
}

// Switches the score thresholds and rebuilds the cached logits, which Decode uses for its early
// rejection. The flag is set first so that Active() is evaluated for the new setting. The change
// applies from the next decoded frame.
void AcDetNode::useLowThresholds(bool on) {
    lowThresholds_ = on;
    // 0 never rejects early, 1 always does.
    for (uint32_t i = 0; i < kAcDetClassIds; ++i)
        logitThreshold_[i] = Logit(Active(i));
}

// Describes each output as height, width and channels per scale. Records of unused outputs stay
// zero, so a view built from one has no rows and needs no bytes of its own.
void AcDetOutputLayout(const AcDetNodeConfig& c, AcNetOutputDesc (&out)[kAcDetOutputs]) {
    std::memset(out, 0, sizeof out);
    const uint32_t split = c.splitHeadScales;
    for (uint32_t k = 0; k < c.numScales; ++k) {
        const uint32_t a = c.anchorsPerLocation[k], w = c.featureWidth[k], h = c.featureHeight[k];
        // A split scale takes two class outputs and the others one. With one split scale out of
        // three, scale 0 uses outputs 0 and 1, scale 1 uses 2 and scale 2 uses 3.
        if (k < split) {
            out[2 * k] = {h, w, a * c.foregroundCount[k], 0, 0, 0};
            out[2 * k + 1] = {h, w, a * c.secondHeadChannels, 0, 0, 0};
        } else {
            out[split + k] = {h, w, a * c.numClasses, 0, 0, 0};
        }
        out[kBoxOutputs + k] = {h, w, a * 4, 0, 0, 0};
        // Five consecutive anchors share one set of pose bins. The division comes first, so 10
        // anchors and 12 bins make 2 * 12 = 24 channels; Decode picks the set with anchor / 5.
        out[kRollOutputs + k] = {h, w, a / 5 * c.rollBins, 0, 0, 0};
        out[kYawOutputs + k] = {h, w, a / 5 * c.yawBins, 0, 0, 0};
        for (uint32_t o = 0; o < c.gateLevels[k]; ++o) {
            // Each gate level halves the grid of the one before, rounding up so that an odd last
            // row or column keeps a parent cell. A height of 15 gives 8 at the next level.
            const uint32_t d = 1u << o;
            out[kGateOutputs + c.gateFirstOutput[k] + o] = {
                (h + d - 1) / d, (w + d - 1) / d, a, 0, 0, 0};
        }
    }
    for (uint32_t i = 0; i < kAcDetOutputs; ++i)
        out[i].scale = c.outputScale[i];
}

// Writes only the slot chosen by net and leaves the other slots as they were. It needs the ready
// tag, since config_ is not filled before init.
int32_t AcDetNode::getParams(const AcNodeStateWords& state, AcDetParams& params,
                             uint32_t net) const {
    if (!CheckState(state, kDetVersion))
        return kAcBadState;
    if (state.tag != kAcNodeReady || net >= kAcDetNets)
        return kAcBadArgument;
    const AcDetNodeConfig& c = config_;
    params.input[net] = c.input;
    AcDetOutputLayout(c, params.output[net]);
    std::memcpy(params.outputName[net], c.outputName, sizeof(c.outputName));
    return kAcOk;
}

// top is the index of the last entry and -1 when the stack is empty, hence the signed comparison.
// On a full stack the location is not stored.
bool AcDetNode::Push(uint32_t map, uint32_t x, uint32_t y) {
    if (stack_.top + 1 >= static_cast<int32_t>(stack_.capacity))
        return false;
    stack_.entries[++stack_.top] = {map, x, y};
    return true;
}

// Decodes one anchor at one feature-map cell; false means no candidate. anchor counts within the
// scale, while g indexes the anchor tables over all scales. The row of a channel is its plane
// number times M plus y: anchor 2, channel 1 of 3, M = 16 and y = 5 give (2 * 3 + 1) * 16 + 5 =
// 117.
bool AcDetNode::Decode(const Scale& s, uint32_t anchor, uint32_t g, uint32_t x, uint32_t y,
                       AcDetBboxCoderRect& out) const {
    const AcDetNodeConfig& c = config_;
    const uint32_t k = s.index, M = s.rows;
    uint32_t v = 0;
    float best = -INFINITY, background = -INFINITY;
    double sum = 0.0;  // of exp(q - best), filled below
    float q[64];
    uint32_t channels;
    if (!s.split) {
        channels = c.numClasses;
        // q has room for 64 logits, so a wider class head yields no candidates.
        if (channels > 64)
            return false;
        uint32_t next = 0;
        for (uint32_t ch = 0; ch < channels; ++ch) {
            if (!Read(s.cls[0], (anchor * channels + ch) * M + y, x, s.clsScale[0], &q[ch]))
                return false;
            // Walks the foreground channel list alongside the channels, so the list must be in
            // ascending order; a channel that is skipped counts as background. With the list {1,
            // 3}, channels 0 and 2 are background. v is the position in the list, not the channel
            // number, and that is what classId is indexed by.
            if (next < c.foregroundCount[k] && ch == c.foregroundChannel[k][next]) {
                if (q[ch] > best) {
                    best = q[ch];
                    v = next;
                }
                ++next;
            } else {
                background = std::max(background, q[ch]);
            }
        }
        // A cheap test before any exp. The softmax probability cannot exceed the one computed from
        // best and background alone, so a margin below the threshold's logit already rules the
        // cell out. The infinity test covers a scale without foreground channels, where v was
        // never set.
        if (best == -INFINITY || best - background < logitThreshold_[c.classId[v]])
            return false;
        for (uint32_t ch = 0; ch < channels; ++ch)
            sum += std::exp(double{q[ch]} - best);
    } else {
        // With split heads each channel of the first tensor is foreground, so the channel number
        // serves directly as v.
        channels = c.foregroundCount[k];
        for (uint32_t ch = 0; ch < channels; ++ch) {
            if (!Read(s.cls[0], (anchor * channels + ch) * M + y, x, s.clsScale[0], &q[ch]))
                return false;
            if (q[ch] > best) {
                best = q[ch];
                v = ch;
            }
        }
        for (uint32_t ch = 0; ch < c.secondHeadChannels; ++ch) {
            float b;
            if (!Read(s.cls[1], (anchor * c.secondHeadChannels + ch) * M + y, x, s.clsScale[1], &b))
                return false;
            background = std::max(background, b);
        }
        if (best == -INFINITY || best - background < logitThreshold_[c.classId[v]])
            return false;
        for (uint32_t ch = 0; ch < channels; ++ch)
            sum += std::exp(double{q[ch]} - best);
        // Only the strongest background channel enters the sum here, unlike the single-head case,
        // where each channel adds a term. Without a second head background is still minus infinity
        // and adds nothing.
        if (background != -INFINITY)
            sum += std::exp(double{background} - best);
    }
    const uint32_t classId = c.classId[v];
    // The sum is relative to the best logit, so its inverse is the softmax probability of the best
    // class. Logits 2 and 0 give 1 / (1 + 0.135), about 0.88.
    const float p = static_cast<float>(1.0 / sum);
    // Written as a negated comparison so that a NaN is rejected too.
    if (!(p > Active(classId)))
        return false;

    float d[4];
    for (uint32_t i = 0; i < 4; ++i)
        if (!Read(s.box, (4 * anchor + i) * M + y, x, s.boxScale, &d[i]))
            return false;
    const float inW = static_cast<float>(c.input.inputWidth),
                inH = static_cast<float>(c.input.inputHeight);
    // Coordinates are fractions of the network input from here on; Report multiplies them back to
    // pixels. The centre moves by d[0] and d[1] in units of the anchor size, and the size grows by
    // exp of d[2] and d[3]. With cx = 0.5, aw = 0.1, d[0] = 0.5 and d[2] = 0, the box runs from
    // 0.5 to 0.6.
    const float cx = (c.anchorOffsetX[k] + c.anchorStride[k] * x) / inW;
    const float cy = (c.anchorOffsetY[k] + c.anchorStride[k] * y) / inH;
    const float aw = anchorWidth_[g] / inW, ah = anchorHeight_[g] / inH;
    const float w = aw * std::exp(d[2]), h = ah * std::exp(d[3]);
    out.x0 = cx + aw * d[0] - w / 2.0f;
    out.y0 = cy + ah * d[1] - h / 2.0f;
    out.x1 = out.x0 + w;
    out.y1 = out.y0 + h;
    out.classId = classId;
    out.score = p;
    out.square = std::fabs(anchorWidth_[g] - anchorHeight_[g]) < kAcEpsilon;
    const float ex = ((out.x0 + out.x1) / 2.0f - cx) / aw;
    const float ey = ((out.y0 + out.y1) / 2.0f - cy) / ah;
    // Smaller is better: the missing probability plus the distance of the box centre from the
    // anchor centre, in anchor sizes. With p = 0.9 and offsets 0.3 and 0.4 the key is 0.1 + 0.5 =
    // 0.6, so a confident box far from its anchor can rank behind a weaker, centred one.
    out.orderKey = 1.0f - p + std::sqrt(ex * ex + ey * ey);
    out.roll = 0.0f;
    out.yaw = 0.0f;
    // Pose is read only for class 1 on square anchors; other candidates keep angle 0. An
    // unreadable pose element drops the whole candidate. With no bins configured the angle is 0.
    if (classId == 1 && out.square) {
        // The most probable bin is the largest logit.
        const uint32_t set = anchor / 5;
        float bins[kAcDetMaxRollBins];
        for (uint32_t b = 0; b < c.rollBins; ++b)
            if (!Read(s.roll, (set * c.rollBins + b) * M + y, x, s.rollScale, &bins[b]))
                return false;
        out.roll = c.rollBins ? static_cast<float>(c.rollBinAngle[ArgMax(bins, c.rollBins)]) : 0.f;
        for (uint32_t b = 0; b < c.yawBins; ++b)
            if (!Read(s.yaw, (set * c.yawBins + b) * M + y, x, s.yawScale, &bins[b]))
                return false;
        out.yaw = c.yawBins ? static_cast<float>(c.yawBinAngle[ArgMax(bins, c.yawBins)]) : 0.f;
    }
    return true;
}

// Fills candidates_ from its start and returns the count. For each scale and anchor it searches
// the gate maps from coarse to fine, so the class and box tensors are read only at cells whose
// gates pass on each level.
uint32_t AcDetNode::acDetBboxCoderDecodeAll(const BmBuffer* views) {
    const AcDetNodeConfig& c = config_;
    const AcNetOutputDesc* none = nullptr;
    (void)none;
    uint32_t n = 0;
    // g0 is advanced in the loop header, before k changes, so that a scale skipped by continue
    // still moves the anchor index past its own anchors.
    for (uint32_t k = 0, g0 = 0; k < c.numScales; g0 += c.anchorsPerLocation[k], ++k) {
        Scale s{};
        s.index = k;
        s.anchors = c.anchorsPerLocation[k];
        s.split = k < c.splitHeadScales;
        const uint32_t clsIndex = s.split ? 2 * k : c.splitHeadScales + k;
        s.cls[0] = views[clsIndex];
        s.clsScale[0] = c.outputScale[clsIndex];
        if (s.split) {
            s.cls[1] = views[clsIndex + 1];
            s.clsScale[1] = c.outputScale[clsIndex + 1];
        }
        s.box = views[kBoxOutputs + k];
        s.boxScale = c.outputScale[kBoxOutputs + k];
        s.roll = views[kRollOutputs + k];
        s.rollScale = c.outputScale[kRollOutputs + k];
        s.yaw = views[kYawOutputs + k];
        s.yawScale = c.outputScale[kYawOutputs + k];
        s.levels = c.gateLevels[k];
        for (uint32_t o = 0; o < s.levels; ++o) {
            const uint32_t i = kGateOutputs + c.gateFirstOutput[k] + o;
            s.gate[o] = views[i];
            s.gateScale[o] = c.outputScale[i];
        }
        s.gateThreshold = c.gateThreshold[k];
        const uint32_t perAnchor = s.split ? c.foregroundCount[k] : c.numClasses;
        // Also protects the division that follows. The class tensor stacks one plane per anchor
        // and channel, so 96 rows with 2 anchors and 3 channels mean a feature height of 16.
        if (s.anchors == 0 || perAnchor == 0)
            continue;
        s.rows = s.cls[0].height / (s.anchors * perAnchor);

        for (uint32_t a = 0; a < s.anchors; ++a) {
            const uint32_t coarsest = s.levels - 1;
            const BmBuffer& top = s.gate[coarsest];
            // A gate map without a full row per anchor or without columns leaves nothing to
            // search, so this anchor is skipped.
            if (top.height < s.anchors || top.width == 0)
                continue;
            for (uint32_t y = 0; y < top.height / s.anchors; ++y)
                for (uint32_t x = 0; x < top.width; ++x)
                    Push(coarsest, x, y);
            while (stack_.top >= 0) {
                // Taken as a copy, because the pushes below overwrite the slot just popped.
                const AcLocation at = stack_.entries[stack_.top--];
                const BmBuffer& map = s.gate[at.map];
                const uint32_t perA = map.height / s.anchors;
                float value;
                // The bounds test is needed because children are pushed without checking: on an
                // odd-sized finer map, the last parent has children past the edge. A gate value
                // equal to the threshold does not pass.
                if (at.y >= perA || at.x >= map.width ||
                    !Read(map, a * perA + at.y, at.x, s.gateScale[at.map], &value) ||
                    !(value > s.gateThreshold))
                    continue;
                if (at.map > 0) {
                    // The four cells of the next finer map that this cell covers. Cell (3, 2)
                    // leads to (6, 4), (7, 4), (6, 5) and (7, 5).
                    Push(at.map - 1, 2 * at.x, 2 * at.y);
                    Push(at.map - 1, 2 * at.x + 1, 2 * at.y);
                    Push(at.map - 1, 2 * at.x, 2 * at.y + 1);
                    Push(at.map - 1, 2 * at.x + 1, 2 * at.y + 1);
                    continue;
                }
                // A full candidate array ends decoding for all remaining scales. The stack is
                // emptied because the next frame expects to start with none of these locations
                // left.
                if (n >= capacity_) {
                    stack_.top = -1;
                    return n;
                }
                // Decode writes straight into the next free slot; when it fails, n stays put and
                // the slot is used again.
                if (Decode(s, a, g0 + a, at.x, at.y, candidates_[n]))
                    ++n;
            }
        }
    }
    return n;
}

// Appends to the counts already in result. Strong faces come first, then objects in the room left,
// then weak faces. Ids are 1-based positions in rects, so a face and an object of one frame never
// share an id.
void AcDetNode::Report(AcDetRect* rects, uint32_t k, AcResult& result) const {
    const AcDetNodeConfig& c = config_;
    const float W = static_cast<float>(c.input.inputWidth),
                H = static_cast<float>(c.input.inputHeight);
    auto face = [&](const AcDetRect& r, uint32_t position, float t, bool wrap) {
        AcFace& f = result.faces[result.faceCount++];
        f = {};
        f.id = position;
        f.category = r.classId == 0 ? 7 : 0;
        // Class 1 boxes are reported as squares around the same centre, with the mean of width and
        // height as side: 40 x 60 pixels becomes 50 x 50.
        if (r.classId == 1) {
            const float side = ((r.x1 - r.x0) * W + (r.y1 - r.y0) * H) / 2.0f;
            f.x = (r.x0 + r.x1) / 2.0f * W - side / 2.0f;
            f.y = (r.y0 + r.y1) / 2.0f * H - side / 2.0f;
            f.w = f.h = side;
            f.square = 1;
        } else {
            f.x = r.x0 * W;
            f.y = r.y0 * H;
            f.w = (r.x1 - r.x0) * W;
            f.h = (r.y1 - r.y0) * H;
        }
        f.score = ReportedScore(r.score, t);
        f.yaw = WholeDegrees(r.yaw, wrap);
        f.roll = WholeDegrees(r.roll, wrap);
        f.valid = 1;
    };
    // Strong faces.
    for (uint32_t p = 0; p < k && result.faceCount < kAcMaxFaces; ++p)
        if (rects[p].classId <= 2 && rects[p].score > c.scoreThreshold[rects[p].classId])
            face(rects[p], p + 1, Active(rects[p].classId), true);
    // Objects, while strong faces and objects stay below the detection limit.
    const uint32_t limit = std::min(k, c.maxDetections);
    if (result.faceCount < limit) {
        uint32_t added = 0;
        // Objects get only what strong faces left free: with a limit of 5 and 3 strong faces, at
        // most 2 are added. The test on objectCount separately caps the list at 9.
        for (uint32_t p = 0; p < k && result.objectCount <= 8 && result.faceCount + added < limit;
             ++p) {
            const AcDetRect& r = rects[p];
            if (r.classId <= 2)
                continue;
            AcObject& o = result.objects[result.objectCount++];
            o = {};
            o.id = p + 1;
            o.category = ObjectCategory(r.classId);
            o.x = r.x0 * W;
            o.y = r.y0 * H;
            o.w = (r.x1 - r.x0) * W;
            o.h = (r.y1 - r.y0) * H;
            o.score = static_cast<uint32_t>(ReportedScore(r.score, Active(r.classId)));
            ++added;
        }
    }
    // Weak faces, only present with the low thresholds, whatever the limit.
    for (uint32_t p = 0; p < k && result.faceCount <= 9; ++p) {
        // The upper bound keeps out faces already reported as strong, so none appears twice. The
        // score is rescaled from the low threshold, and the angles keep their sign instead of
        // being wrapped.
        const AcDetRect& r = rects[p];
        if (r.classId <= 2 && r.score <= c.scoreThreshold[r.classId] &&
            r.score > c.lowScoreThreshold[r.classId])
            face(r, p + 1, c.lowScoreThreshold[r.classId], false);
    }
}

// Runs the whole detection chain for one frame. A crowded frame returns kAcOk with no detections
// added, so callers can't tell it from an empty one by status. The frame number is used up in both
// cases.
int32_t AcDetNode::postProcessDet(const BmBuffer* views, uint32_t count, AcNodeStateWords& state,
                                  AcResult& result) {
    if (views == nullptr || count != kAcDetOutputs)
        return kAcBadArgument;
    result.frameNumber = state.frameCounter++;
    const AcDetNodeConfig& c = config_;
    uint32_t n = acDetBboxCoderDecodeAll(views);
    // Puts the best candidates first. The crowd test below depends on this order, as it looks at a
    // single rank.
    if (n > 1)
        bmHeapsort(candidates_, n, sizeof(AcDetBboxCoderRect), ByOrderKey);
    // The suppressions work on AcDetRect; both records have the same size, so the candidates are
    // rewritten in place.
    static_assert(sizeof(AcDetRect) == sizeof(AcDetBboxCoderRect));
    AcDetRect* rects = reinterpret_cast<AcDetRect*>(candidates_);
    for (uint32_t i = 0; i < n; ++i) {
        // Copied out by value first, because the converted record is written over the same
        // storage.
        const AcDetBboxCoderRect d = candidates_[i];
        AcDetRect r{};
        r.x0 = d.x0;
        r.y0 = d.y0;
        r.x1 = d.x1;
        r.y1 = d.y1;
        r.classId = d.classId;
        std::memcpy(&r.mergeCount, &d.score, sizeof(float));
        r.score = d.score;
        r.roll = d.roll;
        r.yaw = d.yaw;
        r.poseValid = d.square;
        std::memcpy(static_cast<void*>(&candidates_[i]), &r, sizeof(r));
    }
    // A crowd: too many strong candidates to tell apart.
    if (n > c.crowdCandidateIndex && rects[c.crowdCandidateIndex].score >= c.crowdScoreThreshold)
        return kAcOk;
    // With merging on, suppression receives the boxes in acDetRectScoreCompare order; with it off,
    // they are still in order-key order. Each step returns the number of boxes still in use at the
    // front of rects, which the next one takes as its n.
    if (c.mergeEnable) {
        n = acDetRectWeightedMerge(rects, n, c.mergeDistanceLimit, c.mergeDistanceWeight);
        if (n > 1)
            bmHeapsort(rects, n, sizeof(AcDetRect), acDetRectScoreCompare);
    }
    n = acNonMaxSuppression(rects, n, c.nmsIouThreshold);
    n = acCrossClassSuppression(rects, 1, 2, n, c.crossClassIouThreshold);
    if (n > 1)
        bmHeapsort(rects, n, sizeof(AcDetRect), acDetRectScoreCompare);
    if (c.mergeEnable) {
        n = acDetRectSmallRectSuppression(rects, n, c.smallRectCoverage, c.smallRectAreaRatio);
        if (n > 1)
            bmHeapsort(rects, n, sizeof(AcDetRect), acDetRectMergeCountCompare);
        n = acDetRectLowMergeCountSuppression(rects, n, c.lowMergeIouThreshold, c.lowMergeCountGap,
                                              c.lowMergeCountMin);
    }
    // Tests the threshold again, since the steps above had write access to the records. The
    // survivors are packed to the front; k never passes i, so no unread box is overwritten.
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (rects[i].score > Active(rects[i].classId))
            rects[k++] = rects[i];
    if (k > 0)
        Report(rects, k, result);
    return kAcOk;
}

// Builds both nodes with their built-in configurations and sets up the caller's state words.
// option only has to be non-null; its contents are not read. *handle is written on success only,
// and on failure whatever was built is deleted again; the handle starts zeroed, so a saliency node
// not yet created is a harmless null delete.
int32_t AcDetCreate(AcDetHandle** handle, const void* option, AcDetNodeState* state) {
    if (handle == nullptr || option == nullptr || state == nullptr)
        return kAcBadArgument;
    AcDetHandle* h = new AcDetHandle{};
    if (h == nullptr)
        return kAcBadArgument;
    h->det = new AcDetNode;
    state->det = {1, kAcNodeCreated, 0};
    int32_t status = h->det ? h->det->init(nullptr, state->det, 0) : kAcBadArgument;
    if (status == kAcOk) {
        h->saliency = new AcSaliencyNode;
        state->saliency = {1, kAcNodeCreated, 0};
        status = h->saliency ? h->saliency->init(nullptr, state->saliency) : kAcBadArgument;
    }
    if (status != kAcOk) {
        delete h->saliency;
        delete h->det;
        delete h;
        return status;
    }
    *handle = h;
    return kAcOk;
}

int32_t AcDetDestroy(AcDetHandle* handle) {
    if (handle == nullptr || handle->det == nullptr)
        return kAcBadArgument;
    delete handle->det;
    delete handle->saliency;
    delete handle;
    return kAcOk;
}

// Changes nothing: it only confirms that the handle has a detection node. AcDetStop gives the same
// answer.
int32_t AcDetStart(AcDetHandle* handle) {
    return handle && handle->det ? kAcOk : kAcBadArgument;
}

int32_t AcDetStop(AcDetHandle* handle) {
    return AcDetStart(handle);
}

namespace {

// The saliency slot of the parameters: its input, its one output record and name.
int32_t SaliencyParams(const AcSaliencyNode& node, const AcNodeStateWords& state,
                       AcDetParams& params) {
    if (!CheckState(state, kSaliencyVersion))
        return kAcBadState;
    if (state.tag != kAcNodeReady)
        return kAcBadArgument;
    const AcSaliencyNodeConfig& c = node.config();
    params.input[2] = c.input;
    // The saliency network has a single output, so the slot is cleared and only record 0 is
    // filled.
    std::memset(params.output[2], 0, sizeof(params.output[2]));
    params.output[2][0] = {c.mapHeight,      c.mapWidth,       c.mapChannels,
                           c.mapRecordWord3, c.mapRecordScale, c.mapRecordWord5};
    std::memset(params.outputName[2], 0, sizeof(params.outputName[2]));
    std::memcpy(params.outputName[2][0], c.mapName, sizeof(c.mapName));
    return kAcOk;
}

}  // namespace

// Fills slot 0 for detection and slot 2 for saliency; slot 1 is left as the caller passed it. Both
// state words must be ready.
int32_t AcDetGetParams(AcDetHandle* handle, const AcDetNodeState* state, AcDetParams* params) {
    if (handle == nullptr || handle->det == nullptr || state == nullptr || params == nullptr)
        return kAcBadArgument;
    const int32_t status = handle->det->getParams(state->det, *params, 0);
    if (status != kAcOk)
        return status;
    if (handle->saliency == nullptr)
        return kAcBadArgument;
    return SaliencyParams(*handle->saliency, state->saliency, *params);
}

int32_t AcDetSetRunSaliencyObjectDetection(AcDetHandle* handle, bool on) {
    if (handle == nullptr || handle->saliency == nullptr)
        return kAcBadArgument;
    handle->saliency->setRunObjectDetection(on);
    return kAcOk;
}

int32_t AcDetUseLowThresholds(AcDetHandle* handle, bool on) {
    if (handle == nullptr || handle->det == nullptr)
        return kAcBadArgument;
    handle->det->useLowThresholds(on);
    return kAcOk;
}

namespace {

// Net 2 may bring up to one tensor; the other nets bring either none or the complete set, never a
// part.
bool CountAllowed(uint32_t net, uint32_t count) {
    return net == 2 ? count <= kSaliencyMaxTensors : (count == 0 || count == kAcDetOutputs);
}

}  // namespace

// Wraps raw output buffers in views and hands them on. The result is cleared only after all
// buffers have passed their checks, so an early error leaves it as it was.
int32_t AcDetPostProcess(AcDetHandle* handle, const AcDetControl* control,
                         const AcDetNetOutputs* outputs, AcDetNodeState* state, AcResult* result) {
    if (handle == nullptr || handle->det == nullptr || handle->saliency == nullptr ||
        control == nullptr || outputs == nullptr || state == nullptr || result == nullptr)
        return kAcBadArgument;
    for (uint32_t net = 0; net < kAcDetNets; ++net) {
        const AcDetNetOutput& o = outputs->net[net];
        // A net without a base or offsets counts as not run, but only if its length and count are
        // zero as well.
        if (o.base == nullptr || o.offsets == nullptr) {
            if (o.length != 0 || o.count != 0)
                return kAcBadArgument;
        } else if (!CountAllowed(net, o.count)) {
            return kAcBadArgument;
        }
    }
    AcDetParams& params = handle->params;
    int32_t status = AcDetGetParams(handle, state, &params);
    if (status != kAcOk)
        return status;
    // Room for two complete detection nets and the saliency map. The views are packed without
    // gaps, so the saliency view sits at counts[0] + counts[1].
    BmBuffer views[2 * kAcDetOutputs + kSaliencyMaxTensors];
    uint32_t counts[kAcDetNets];
    uint32_t at = 0;
    for (uint32_t net = 0; net < kAcDetNets; ++net) {
        const AcDetNetOutput& o = outputs->net[net];
        counts[net] = o.base && o.offsets ? o.count : 0;
        for (uint32_t t = 0; t < counts[net]; ++t) {
            const AcNetOutputDesc& d = params.output[net][t];
            BmBuffer& v = views[at++];
            // Channels are stacked as further rows, which is why Decode computes its rows as plane
            // times height plus y.
            v.height = d.height * d.channels;
            v.width = d.width;
            v.stride = RoundUp64(d.width);
            v.type = d.type;
            // Computed in 64 bits so that large sizes cannot wrap and slip past the length check.
            // The last row counts with its full stride.
            const uint64_t end = uint64_t{o.offsets[t]} + uint64_t{v.height} * v.stride;
            if (end > o.length) {
                KFX_ERROR_ALWAYS("Incorrect netOutput length (%d, needs at least %d)!\n",
                                 static_cast<int>(o.length), static_cast<int>(end));
                return kAcBadArgument;
            }
            v.data = const_cast<uint8_t*>(o.base) + o.offsets[t];
        }
    }
    std::memset(result, 0, sizeof(AcResult));
    return AcDetPostProcessMultiNetOutputs(handle, *control, views, counts, *state, *result);
}

// Takes the views net after net in one array. It does not clear the detection counts in result, so
// a direct caller passes a cleared one, as AcDetPostProcess does.
int32_t AcDetPostProcessMultiNetOutputs(AcDetHandle* handle, const AcDetControl& control,
                                        const BmBuffer* views, const uint32_t counts[kAcDetNets],
                                        AcDetNodeState& state, AcResult& result) {
    if (handle == nullptr || handle->det == nullptr || handle->saliency == nullptr ||
        views == nullptr)
        return kAcBadArgument;
    const uint32_t W = control.originalWidth, H = control.originalHeight;
    if (W == 0 || H == 0) {
        KFX_ERROR_ALWAYS("Invalid original image size (%d x %d)!\n", static_cast<int>(W),
                         static_cast<int>(H));
        return kAcBadArgument;
    }
    for (uint32_t net = 0; net < kAcDetNets; ++net)
        if (!CountAllowed(net, counts[net])) {
            KFX_ERROR_ALWAYS("Number of net output must be either 0 or %d!\n",
                             net == 2 ? 1 : static_cast<int>(kAcDetOutputs));
            return kAcBadArgument;
        }
    // The model list must be empty here and stay so until the end, where it is checked before the
    // one entry is added.
    result.numModels = 0;
    std::memset(result.commitHash, 0, sizeof(result.commitHash));
    std::memset(result.modelName, 0, sizeof(result.modelName));
    std::memset(result.modelVersion, 0, sizeof(result.modelVersion));
    // Refreshes the stored parameters and also checks the detection state before any frame is
    // counted.
    int32_t status = handle->det->getParams(state.det, handle->params, 0);
    if (status != kAcOk)
        return status;
    if (!CheckState(state.saliency, kSaliencyVersion))
        return kAcBadState;
    if (state.saliency.tag != kAcNodeReady)
        return kAcBadArgument;

    const AcDetNodeConfig& c = handle->det->config();
    if (counts[0] > 0) {
        status = handle->det->postProcessDet(views, counts[0], state.det, result);
        if (status != kAcOk)
            return status;
        // The frame was fitted into the network input with its proportions kept, so one factor
        // serves both axes. A 1280 x 720 frame in a 320 x 240 input has ratios 0.25 and 0.33; the
        // smaller one gives s = 4. No offset is applied, so the frame starts at the input's top
        // left corner.
        const float s = 1.0f / std::min(static_cast<float>(c.input.inputWidth) / W,
                                        static_cast<float>(c.input.inputHeight) / H);
        for (uint32_t i = 0; i < result.faceCount; ++i) {
            AcFace& f = result.faces[i];
            ToOriginal(s, f.x, f.y, f.w, f.h);
        }
        for (uint32_t i = 0; i < result.objectCount; ++i) {
            AcObject& o = result.objects[i];
            ToOriginal(s, o.x, o.y, o.w, o.h);
        }
    }
    if (counts[2] > 0) {
        AcSaliencyNode& sal = *handle->saliency;
        const BmBuffer* map = views + counts[0] + counts[1];
        // The full map size is set for the saliency step and replaced afterwards by the covered
        // part.
        result.mapWidth = static_cast<uint16_t>(sal.config().mapWidth);
        result.mapHeight = static_cast<uint16_t>(sal.config().mapHeight);
        status = sal.postProcessSaliency(map, counts[2], state.saliency, result);
        if (status != kAcOk)
            return status;
        // The part of the map that the scaled frame covers.
        const float r = std::min(static_cast<float>(result.mapWidth) / W,
                                 static_cast<float>(result.mapHeight) / H);
        // Maps the last pixel's index and adds one, so the size is at least 1 and the divisions
        // below are defined. For 1280 x 720 and a 64 x 64 map, r = 0.05 gives 1279 * 0.05 + 1, cut
        // to 64, and 719 * 0.05 + 1, cut to 36.
        const int32_t validW = static_cast<int32_t>((W - 1) * r + 1);
        const int32_t validH = static_cast<int32_t>((H - 1) * r + 1);
        result.mapWidth = static_cast<uint16_t>(validW);
        result.mapHeight = static_cast<uint16_t>(validH);
        if (result.salientCount > 0) {
            AcObject& o = result.salient;
            // On entry score is a pixel count, saved here because the field is overwritten. It
            // becomes the share of the covered area raised to the configured exponent, in
            // thousandths: 576 of 64 * 36 pixels is 0.25, which with exponent 0.5 gives 500.
            const double pixels = o.score;
            const float s =
                1.0f / std::min(static_cast<float>(validW) / W, static_cast<float>(validH) / H);
            ToOriginal(s, o.x, o.y, o.w, o.h);
            o.score = static_cast<uint32_t>(
                1000.0 * std::pow(pixels / (double{static_cast<double>(validW)} * validH),
                                  double{sal.config().scoreExponent}));
        }
    }
    if (result.numModels != 0) {
        KFX_ERROR_ALWAYS("AcResults modelInfo.numModels (%d) is not 0!\n",
                         static_cast<int>(result.numModels));
        return kAcBadArgument;
    }
    return AcResultAddModel(result, "det", c.version);
}
