/*
 * Decodes one frame of per-cell logits into a score-ordered face list and marks one face to
 * follow. A call to process collects the cells above a threshold in the work memory, sorts and
 * thins them into the results, then picks the first that qualifies. Outside single-frame mode that
 * face is smoothed in place against the state kept from the previous frame. The work memory and
 * bin tables belong to the caller and must stay alive from start to stop. Since start clears the
 * track, resume has to follow it.
 */
#include "camera/faces/detect/FwDetectorFdDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/faces/detect/dense_kernels.h"
#include "kfx/core/log.h"

namespace {

constexpr float kPi = 3.1415927f;

// Softmax of `n` logits into `out`.
void Softmax(const float* logits, uint32_t n, float* out) {
    // Subtracting the largest logit makes the biggest exponent 0, so exp cannot overflow and the
    // sum is at least 1. Logits {0, -20} give about {1, 2e-9}. At least one logit is needed, as
    // logits[0] is read unconditionally.
    float top = logits[0];
    for (uint32_t i = 1; i < n; ++i)
        top = std::max(top, logits[i]);
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = std::exp(logits[i] - top);
        sum += out[i];
    }
    for (uint32_t i = 0; i < n; ++i)
        out[i] /= sum;
}

// Highest score first.
int ByScoreDescending(const void* p, const void* q) {
    const float a = static_cast<const sCIspFwDetectorFace*>(p)->score;
    const float b = static_cast<const sCIspFwDetectorFace*>(q)->score;
    // Equal scores return 0, which leaves their relative order to the sort.
    return a < b ? 1 : (a > b ? -1 : 0);
}

float CentreX(const sCIspFwDetectorBoundingBox& b) {
    return b.x + b.w / 2.0f;
}
float CentreY(const sCIspFwDetectorBoundingBox& b) {
    return b.y + b.h / 2.0f;
}

}  // namespace

bool FwDetectorFacesOverlap(const sCIspFwDetectorBoundingBox& a,
                            const sCIspFwDetectorBoundingBox& b) {
    // The boxes need not touch. Two 30 wide have a limit of 60 / 1.5 = 40, so centres 36 apart in
    // one row count as overlapping despite a gap of 6. Both limits are inclusive.
    return std::fabs(CentreX(a) - CentreX(b)) <= (a.w + b.w) / 1.5f &&
           std::fabs(CentreY(a) - CentreY(b)) <= (a.h + b.h) * 0.5f;
}

bool FwDetectorFdDecoder::start(const Config& config, const Bins& bins,
                                const FwDetectorBuffer& work, bool singleFrame,
                                const sCIspFwDetectorFdFov& fov) {
    // Checked before any member is written, so a refused start leaves the decoder as it was.
    if (work.Bytes() < kWorkBytes) {
        KFX_ERROR_ALWAYS("scratchBuffer too small (%d < %d)!\n", static_cast<int>(work.Bytes()),
                         static_cast<int>(kWorkBytes));
        return false;
    }
    config_ = config;
    uint32_t offset = 0;
    // Each group starts where the one before it ends: sizes {4, 2, 72, 72, 72, 72} give offsets 0,
    // 4, 6, 78, 150 and 222 within a cell.
    for (uint32_t g = 0; g < kFdGroups; ++g) {
        groupOffset_[g] = offset;
        offset += config.groupSizes[g];
    }
    bins_ = bins;
    const uint32_t rollBins = std::min(config.groupSizes[kFdGroupRoll], kFdMaxBins);
    // The sines and cosines of the roll bins are worked out once here, so that Roll needs just two
    // dot products per face.
    for (uint32_t i = 0; i < rollBins; ++i) {
        const float radians = bins.roll.F32()[i] * kPi / 180.0f;
        rollCos_[i] = std::cos(radians);
        rollSin_[i] = std::sin(radians);
    }
    // One block holds both arrays, the candidates first and the kept list at kKeptListOffset.
    candidates_ = reinterpret_cast<sCIspFwDetectorFace*>(work.data);
    kept_ = reinterpret_cast<uint32_t*>(work.data + kKeptListOffset);
    singleFrame_ = singleFrame;
    fov_ = fov;
    ClearTrack();
    return true;
}

float FwDetectorFdDecoder::Expectation(const float* logits, uint32_t group,
                                       const FwDetectorBuffer& centres) const {
    // The group size must not exceed kFdMaxBins. FwDetectorFdPostProc::start checks this with
    // GroupsFit before it starts the decoder.
    float p[kFdMaxBins];
    const uint32_t n = config_.groupSizes[group];
    Softmax(logits + groupOffset_[group], n, p);
    // The result is the mean of the bin centres weighted by probability: half on 10 and half on 20
    // gives 15.
    return bmVectorDotCore(p, centres.F32(), static_cast<int>(n));
}

float FwDetectorFdDecoder::Roll(const float* logits) const {
    float p[kFdMaxBins];
    const uint32_t n = config_.groupSizes[kFdGroupRoll];
    Softmax(logits + groupOffset_[kFdGroupRoll], n, p);
    // Angles wrap, so the mean is taken over unit vectors. Half on 175 and half on -175 degrees
    // would average to 0 as plain numbers; here the sines cancel, the cosines give about -0.996,
    // and atan2 yields a half turn.
    const float s = bmVectorDotCore(p, rollSin_, static_cast<int>(n));
    const float c = bmVectorDotCore(p, rollCos_, static_cast<int>(n));
    return std::atan2(s, c) * 180.0f / kPi;
}

sCIspFwDetectorFace FwDetectorFdDecoder::Decode(const float* cell, uint32_t row, uint32_t column,
                                                float score, float scale) const {
    const float* box = cell + groupOffset_[kFdGroupBox];
    const float dx = box[0], dy = box[1], bw = box[2], bh = box[3];
    // Zeroed so that valid and newTrack stay 0 unless process later selects this face.
    sCIspFwDetectorFace f{};
    // Cells are 30 x 32 network pixels, and dx, dy shift the box centre from the cell's middle.
    // Cell (3, 3) with no shift and a 40 x 40 box has centre (105, 112) and corner (85, 92).
    // Dividing by scale converts to full-image pixels.
    f.box.x = (30.0f * static_cast<float>(column) + 15.0f + dx - bw / 2.0f) / scale;
    f.box.y = (32.0f * static_cast<float>(row) + 16.0f + dy - bh / 2.0f) / scale;
    f.box.w = bw / scale;
    f.box.h = bh / scale;
    f.score = score;
    f.pitch = Expectation(cell, kFdGroupPitch, bins_.pitch);
    f.yaw = Expectation(cell, kFdGroupYaw, bins_.yaw);
    f.roll = Roll(cell);
    f.orientation = FwDetectorOrientationFromRoll(f.roll);
    f.distance = Expectation(cell, kFdGroupDistance, bins_.distance);
    return f;
}

bool FwDetectorFdDecoder::Candidates(const FwDetectorBuffer& head, float threshold,
                                     uint32_t& count) {
    // The smaller ratio is used for both axes, which keeps the aspect ratio. A 1920 x 1080 image
    // gives min(0.1125, 0.237) = 0.1125. The full sizes must not be zero.
    const float scale =
        std::min(static_cast<float>(config_.netWidth) / static_cast<float>(config_.fullWidth),
                 static_cast<float>(config_.netHeight) / static_cast<float>(config_.fullHeight));
    // Floats per cell, taken from the view; it has to agree with the sum of the group sizes behind
    // groupOffset_.
    const uint32_t H = head.columns / kFdCellColumns;
    count = 0;
    for (uint32_t j = 0; j < kFdCellRows; ++j)
        for (uint32_t k = 0; k < kFdCellColumns; ++k) {
            // Rows advance by rowBytes, so padding at the end of a row is allowed.
            const float* cell =
                reinterpret_cast<const float*>(head.data + uint64_t{j} * head.rowBytes) + k * H;
            float p[2];
            Softmax(cell + groupOffset_[kFdGroupScore], 2, p);
            // Weak cells are skipped before Decode, which runs four more softmaxes per face.
            if (p[1] < threshold)
                continue;
            if (count >= kMaxCandidates) {
                KFX_ERROR_ALWAYS("FD decoder: too many candidates!\n");
                return false;
            }
            candidates_[count++] = Decode(cell, j, k, p[1], scale);
        }
    return true;
}

uint32_t FwDetectorFdDecoder::Suppress(uint32_t count, sCIspFwDetectorFace* faces) {
    bmHeapsort(candidates_, count, sizeof(sCIspFwDetectorFace), ByScoreDescending);
    uint32_t kept = 0;
    // Going from the strongest down, the loop can stop once the output is full, since whatever
    // remains scores no higher.
    for (uint32_t c = 0; c < count && kept < kFwDetectorMaxFaces; ++c) {
        bool dropped = false;
        // Comparison is with kept faces alone, so a dropped face suppresses nothing. With 30 wide
        // boxes centred at 0, 36 and 72 in falling score order, the second is dropped and the
        // third stays.
        for (uint32_t i = 0; i < kept && !dropped; ++i)
            dropped = FwDetectorFacesOverlap(candidates_[c].box, faces[i].box);
        if (dropped)
            continue;
        kept_[kept] = c;
        faces[kept++] = candidates_[c];
    }
    return kept;
}

bool FwDetectorFdDecoder::process(const FwDetectorBuffer& head, uint64_t timeCode,
                                  uint32_t sensitivity, sCIspFwDetectorFDResults& results,
                                  float& thresholdUsed) {
    std::memcpy(results.libraryVersion, fwDetectorVersion(), 8);
    // Cleared first, so a frame that fails in Candidates reports no faces instead of an earlier
    // count.
    results.faceCount = 0;
    results.qualifyingFaceCount = 0;
    const bool high = sensitivity == kFdSensitivityHigh;
    // The second selection pass can accept scores down to selectionThresholdHigh, so candidates
    // must reach that low too: with 0.8 and 0.7 configured, high sensitivity collects from 0.7.
    const float candidateThreshold =
        high ? std::min(config_.candidateThreshold, config_.selectionThresholdHigh)
             : config_.candidateThreshold;
    uint32_t count = 0;
    if (!Candidates(head, candidateThreshold, count))
        return false;
    const uint32_t faces = results.faceCount = Suppress(count, results.faces);

    // The normal threshold first; at high sensitivity the lower one when no face reached it.
    thresholdUsed = config_.selectionThreshold;
    uint32_t qualifying = 0;
    uint32_t selected = selectFace(results.faces, faces, thresholdUsed, qualifying);
    // Once this pass runs, the lower threshold is reported as used even if it finds no face
    // either.
    if (high && qualifying == 0) {
        thresholdUsed = config_.selectionThresholdHigh;
        selected = selectFace(results.faces, faces, thresholdUsed, qualifying);
    }
    results.qualifyingFaceCount = qualifying;
    // selectFace returns the count when nothing qualifies, which also covers an empty list. This
    // is a normal result, but it ends the track.
    if (selected >= faces) {
        ClearTrack();
        return true;
    }
    // A reference into the list, so the smoothing in Track changes the reported face; the others
    // keep their raw values.
    sCIspFwDetectorFace& face = results.faces[selected];
    face.valid = 1;
    if (singleFrame_) {
        face.newTrack = 1;
        return true;
    }
    Track(face, timeCode);
    return true;
}

void FwDetectorFdDecoder::Track(sCIspFwDetectorFace& face, uint64_t timeCode) {
    if (previousValid_) {
        // The subtraction is unsigned: a time code earlier than the previous one wraps to a huge
        // value and so starts a new track.
        timeSince_ = timeCode - previousTime_;
        sCIspFwDetectorFace previous{};
        // Only the leading kFaceTrackedBytes of a face are remembered, so the box read below must
        // lie within them.
        std::memcpy(&previous, previousFace_, kFaceTrackedBytes);
        if (timeSince_ > kTrackTimeout || !FwDetectorFacesOverlap(previous.box, face.box)) {
            timeSince_ = 0;
            // The filters are reset before the new sample goes in, so the new face's first values
            // pass through without a pull from the old one.
            pitch_.reset(), yaw_.reset(), roll_.reset(), distance_.reset();
            face.newTrack = 1;
        }
    } else {
        // No filter reset is needed here: previousValid_ is cleared together with the filters in
        // ClearTrack and restored together with them in resume.
        timeSince_ = 0;
        face.newTrack = 1;
    }
    face.pitch = pitch_.filter(face.pitch);
    face.yaw = yaw_.filter(face.yaw);
    face.distance = distance_.filter(face.distance);
    face.roll = roll_.filter(face.roll);
    // Decode derived the orientation from the raw roll, so it is renewed to match the smoothed
    // one.
    face.orientation = FwDetectorOrientationFromRoll(face.roll);
    std::memcpy(previousFace_, &face, kFaceTrackedBytes);
    previousTime_ = timeCode;
    previousValid_ = true;
}

uint32_t FwDetectorFdDecoder::selectFace(const sCIspFwDetectorFace* faces, uint32_t count,
                                         float threshold, uint32_t& qualifying) const {
    const float width = static_cast<float>(config_.fullWidth);
    const float height = static_cast<float>(config_.fullHeight);
    uint32_t first = count;
    qualifying = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const sCIspFwDetectorBoundingBox& b = faces[i].box;
        // The box must have a positive size and reach into the image by more than its outermost
        // pixel: at width 1080, x has to be below 1079 and the right edge at least 1.
        bool ok = faces[i].score >= threshold && b.w > 0.0f && b.h > 0.0f && b.x < width - 1.0f &&
                  b.y < height - 1.0f && b.x + b.w - 1.0f >= 0.0f && b.y + b.h - 1.0f >= 0.0f;
        // At least half of the box must lie inside the circle: 800 square pixels for a 40 x 40
        // box.
        if (ok && fov_.radius > 0.0f)
            ok = fwDetectorRectCircleIntersectArea(b.x, b.y, b.w, b.h, fov_.centreX, fov_.centreY,
                                                   fov_.radius) >= 0.5f * b.w * b.h;
        if (!ok)
            continue;
        ++qualifying;
        // The list from Suppress is sorted by score, so the first match is also the strongest.
        if (first == count)
            first = i;
    }
    return first;
}

void FwDetectorFdDecoder::ClearTrack() {
    // The stored face and time may stay behind, because Track ignores them while this flag is
    // false.
    previousValid_ = false;
    timeSince_ = 0;
    pitch_.reset(), yaw_.reset(), roll_.reset(), distance_.reset();
}

void FwDetectorFdDecoder::setSingleFrameMode(bool singleFrame) {
    // Setting the current mode again must not break a running track.
    if (singleFrame == singleFrame_)
        return;
    singleFrame_ = singleFrame;
    ClearTrack();
}

void FwDetectorFdDecoder::checkpoint(sCIspFwDetectorFdPostProcCheckpoint& out) const {
    // Holds just the temporal state. Configuration, bins, field of view and mode are not included,
    // so resume expects a decoder already started with matching ones.
    out.previousFaceValid = previousValid_ ? 1 : 0;
    std::memcpy(out.previousFace, previousFace_, kFaceTrackedBytes);
    out.previousTime = previousTime_;
    out.timeSince = timeSince_;
    out.pitch = pitch_.s;
    out.yaw = yaw_.s;
    out.roll = roll_.s;
    out.distance = distance_.s;
}

void FwDetectorFdDecoder::resume(const sCIspFwDetectorFdPostProcCheckpoint& in) {
    previousValid_ = in.previousFaceValid != 0;
    std::memcpy(previousFace_, in.previousFace, kFaceTrackedBytes);
    previousTime_ = in.previousTime;
    timeSince_ = in.timeSince;
    pitch_.s = in.pitch;
    yaw_.s = in.yaw;
    roll_.s = in.roll;
    distance_.s = in.distance;
}

void FwDetectorFdDecoder::stop() {
    // Drops the views without freeing anything, as the decoder owns none of that memory.
    bins_ = {FwDetectorBuffer::Empty(), FwDetectorBuffer::Empty(), FwDetectorBuffer::Empty(),
             FwDetectorBuffer::Empty()};
    candidates_ = nullptr;
    kept_ = nullptr;
}
