/*
 * Turns the outputs of the face-crop networks into attention, landmarks, occlusion and an
 * engagement verdict for one face. process makes views on the two output blobs, then runs the
 * attention step, the landmark and occlusion step and the status step in that order. The attention
 * step also records the crop rectangle, which the landmark step needs to get back to image pixels.
 * Heatmaps and region sums live in the caller's state blob and are overwritten on each frame,
 * while the attention filter carries over between frames. The face's box may be replaced on the
 * way, after a copy of its earlier data has been kept.
 */
#include "camera/faces/detect/FwDetectorMtPostProc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kfx/core/log.h"

namespace {

float Sigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}

// Nearest integer, halves away from zero.
int32_t Rnd(float v) {
    return static_cast<int32_t>(std::lround(v));
}

// Bytes of one element of an output tensor (format 2 has none: it is packed).
uint32_t OutputElementBytes(uint32_t format) {
    // Formats from 8 upwards answer 0 as well, which makes the row size computed in Views 0.
    constexpr uint8_t kBytes[8] = {1, 1, 0, 2, 2, 2, 4, 2};
    return format < 8 ? kBytes[format] : 0;
}

bool PlatformFiveToEighteen(SysPlatformId id) {
    return id >= 5 && id <= 18;
}
bool PlatformOneToFourOrLate(SysPlatformId id) {
    return (id >= 1 && id <= 4) || (id >= 19 && id <= 22);
}

// The probability of the second of two logits.
float SecondOfTwo(float a, float b) {
    // Subtracting the larger logit keeps both exponents at or below 0, so exp cannot overflow.
    // Logits 1 and 3 become -2 and 0, giving 1 / (0.135 + 1) = 0.88.
    const float m = std::max(a, b);
    const float ea = std::exp(a - m), eb = std::exp(b - m);
    return eb / (ea + eb);
}

// Bilinear sample of a square map of n by n cells at the normalised position (px, py).
float Bilinear(const float* map, uint32_t stride, uint32_t n, float px, float py) {
    auto axis = [n](float p, uint32_t& i, float& f) {
        // Cell centres lie at (i + 0.5) / n, hence the half-cell shift: with n = 12, p = 0.5 gives
        // c = 5.5, midway between cells 5 and 6. Positions beyond the outer centres take the edge
        // value, and NaN is mapped to 0 because it would pass through clamp and make the integer
        // conversion undefined.
        float c = static_cast<float>(n) * p - 0.5f;
        c = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, static_cast<float>(n - 1));
        i = static_cast<uint32_t>(c);
        f = c - static_cast<float>(i);
        // The last cell has no right neighbour, so it is expressed as cell n - 2 with full weight
        // on the next one. This keeps i + 1 inside the map and needs n to be at least 2.
        if (i == n - 1) {
            i = n - 2;
            f = 1.0f;
        }
    };
    uint32_t ix, iy;
    float fx, fy;
    axis(px, ix, fx);
    axis(py, iy, fy);
    const float* r0 = map + iy * stride;
    const float* r1 = r0 + stride;
    const float top = r0[ix] * (1.0f - fx) + r0[ix + 1] * fx;
    const float bottom = r1[ix] * (1.0f - fx) + r1[ix + 1] * fx;
    return top * (1.0f - fy) + bottom * fy;
}

// From the upright crop to the face's orientation, normalised coordinates.
void ToOrientation(uint32_t orientation, float& x, float& y) {
    const float u = x, v = y;
    switch (orientation) {
    case kFaceRolledUp:
        x = v, y = 1.0f - u;
        break;
    case kFaceRolledDown:
        x = 1.0f - v, y = u;
        break;
    case kFaceUpsideDown:
        x = 1.0f - u, y = 1.0f - v;
        break;
    default:
        break;
    }
}
void FromOrientation(uint32_t orientation, float& x, float& y) {
    const float a = x, b = y;
    switch (orientation) {
    case kFaceRolledUp:
        x = 1.0f - b, y = a;
        break;
    case kFaceRolledDown:
        x = b, y = 1.0f - a;
        break;
    case kFaceUpsideDown:
        x = 1.0f - a, y = 1.0f - b;
        break;
    default:
        break;
    }
}

// Image points and boxes into the upright frame of a face, and back.
void PointUpright(uint32_t orientation, float& x, float& y) {
    const float u = x, v = y;
    switch (orientation) {
    case kFaceRolledUp:
        x = -v, y = u;
        break;
    case kFaceRolledDown:
        x = v, y = -u;
        break;
    case kFaceUpsideDown:
        x = -u, y = -v;
        break;
    default:
        break;
    }
}
// A box is given by its top-left corner, so after a rotation a different corner has to take that
// role. Rolled up, (10, 20, 30, 40) becomes (-60, 10, 40, 30); BoxFromUpright gives back x = 10, y
// = 60 - 40 = 20 and the sides swapped again.
void BoxUpright(uint32_t orientation, float& x, float& y, float& w, float& h) {
    const float bx = x, by = y, bw = w, bh = h;
    switch (orientation) {
    case kFaceRolledUp:
        x = -(by + bh), y = bx, w = bh, h = bw;
        break;
    case kFaceRolledDown:
        x = by, y = -(bx + bw), w = bh, h = bw;
        break;
    case kFaceUpsideDown:
        x = -(bx + bw), y = -(by + bh);
        break;
    default:
        break;
    }
}
void BoxFromUpright(uint32_t orientation, float& x, float& y, float& w, float& h) {
    const float ux = x, uy = y, uw = w, uh = h;
    switch (orientation) {
    case kFaceRolledUp:
        w = uh, h = uw, x = uy, y = -ux - uw;
        break;
    case kFaceRolledDown:
        w = uh, h = uw, y = ux, x = -uy - uh;
        break;
    case kFaceUpsideDown:
        x = -ux - uw, y = -uy - uh;
        break;
    default:
        break;
    }
}

// One row for each box side. Column 0 multiplies the spread of the landmarks, and the other 14
// multiply the x and y offsets of the seven landmarks from their centroid, in the order in which
// fwDetectorFaceBBoxRegress fills v.
constexpr float kRegress[4][15] = {
    // left
    {-0.58479977f, -0.05886741f, -0.07522154f, -0.0129902f, -0.19269113f, 0.21084143f, 0.12542754f,
     0.00468766f, 0.20200357f, -0.05767591f, -0.04725488f, -0.02198172f, -0.05003623f, -0.06401385f,
     0.03777267f},
    // top
    {-0.54838437f, 0.02687532f, -0.09794447f, -0.04175691f, -0.12532519f, 0.03722509f, 0.31950045f,
     -0.02089528f, -0.00931804f, 0.01224819f, -0.09033624f, -0.00316592f, -0.08042169f,
     -0.01053049f, 0.08384519f},
    // right
    {0.6896137f, -0.10582192f, 0.02671723f, 0.08592191f, 0.26173276f, 0.15875675f, -0.10635044f,
     0.03482053f, -0.11874187f, -0.06041597f, 0.07632458f, -0.07045886f, 0.08368184f, -0.04280244f,
     -0.2233641f},
    // bottom
    {0.7260291f, -0.02007919f, 0.0039943f, 0.0571552f, 0.3290987f, -0.01485959f, 0.08772247f,
     0.00923759f, -0.3300635f, 0.00950813f, 0.03324323f, -0.05164305f, 0.05329638f, 0.01068092f,
     -0.17729157f},
};

}  // namespace

// Predicts a box from the landmarks and blends it with the detector's box. Everything must be in
// the upright frame. When it answers false, x, y, w and h are unchanged. `bytes` must be 7 x 2 x 4
// = 56, and the floor must lie strictly between 0 and 1, which also keeps the division by 1 -
// floor defined.
bool fwDetectorFaceBBoxRegress(const float* landmarks, uint32_t bytes, float score, float floor,
                               float& x, float& y, float& w, float& h) {
    if (bytes != kFwDetectorLandmarks * 2 * sizeof(float) || !(floor > 0.0f && floor < 1.0f))
        return false;
    float cx = 0.0f, cy = 0.0f;
    for (uint32_t k = 0; k < kFwDetectorLandmarks; ++k) {
        cx += landmarks[2 * k];
        cy += landmarks[2 * k + 1];
    }
    cx /= kFwDetectorLandmarks;
    cy /= kFwDetectorLandmarks;
    float v[15];
    float spread = 0.0f;
    float minY = landmarks[1], maxY = landmarks[1];
    for (uint32_t k = 0; k < kFwDetectorLandmarks; ++k) {
        v[1 + 2 * k] = landmarks[2 * k] - cx;
        v[2 + 2 * k] = landmarks[2 * k + 1] - cy;
        spread += v[1 + 2 * k] * v[1 + 2 * k] + v[2 + 2 * k] * v[2 + 2 * k];
        minY = std::min(minY, landmarks[2 * k + 1]);
        maxY = std::max(maxY, landmarks[2 * k + 1]);
    }
    // The root of the summed squared distances to the centroid measures the size of the face.
    // Landmarks that all coincide carry no size, so no box can be predicted from them.
    v[0] = std::sqrt(spread);
    if (v[0] < 1e-7f)
        return false;
    float side[4];
    for (int s = 0; s < 4; ++s) {
        float sum = 0.0f;
        for (int t = 0; t < 15; ++t)
            sum += kRegress[s][t] * v[t];
        // Even rows are the left and right sides and start from the centroid's x; odd rows are top
        // and bottom and start from its y.
        side[s] = (s % 2 == 0 ? cx : cy) + sum;
    }
    // b is the weight of the detector's box. It grows from 0 at the floor to 1 at score 1: floor
    // 0.5 and score 0.8 give 0.6.
    float b = std::clamp((score - floor) / (1.0f - floor), 0.0f, 1.0f);
    float fit = 0.0f;
    if (h >= 1e-7f) {
        // Measures how well the detector's box encloses the landmarks vertically: the margin above
        // them in quarters of the height, the margin below in units of 0.15 of the height. The
        // smaller one counts. A margin m of 0.5 gives fit = 1 - 0.5 * 0.5 = 0.75, m from 1 upwards
        // gives 1, and a landmark outside the box gives 0.
        const float a = (minY - y) / (0.25f * h);
        const float c = (y + h - maxY) / (0.15f * h);
        const float m = std::min(a, c);
        const float q = m < 0.0f ? 1.0f : 1.0f - std::min(m, 1.0f);
        fit = 1.0f - q * q;
    }
    // The more doubtful of score and fit decides. At full weight the detector's box would come out
    // unchanged, so the caller is told that nothing was refined.
    b = std::min(b, fit);
    if (b >= 1.0f)
        return false;
    const float keep = 1.0f - b;
    x = keep * side[0] + b * x;
    y = keep * side[1] + b * y;
    w = keep * (side[2] - side[0]) + b * w;
    h = keep * (side[3] - side[1]) + b * h;
    return true;
}

// The eight maps are interleaved: the value of map m at row r, column c is heatmaps[r][8 * c + m].
// Maps 0 to 6 are the landmarks and are summed; map 7 is the occlusion map and stays out.
void fwDetectorSumLandmarks(const float (&heatmaps)[16][128], float (&sum)[16][16]) {
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            float s = 0.0f;
            for (int m = 0; m < 7; ++m)
                s += std::max(heatmaps[r][8 * c + m], 0.0f);
            sum[r][c] = s;
        }
}

namespace {

// `in` and `out` must be different arrays, because neighbours are read from `in` while `out` is
// being written. Only the inner 14 by 14 cells see a full neighbourhood; the border copies the
// nearest inner result.
template <typename Pick>
void Box3x3(const float (&in)[16][16], float (&out)[16][16], Pick pick) {
    for (int r = 1; r < 15; ++r)
        for (int c = 1; c < 15; ++c) {
            float v = in[r - 1][c - 1];
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j)
                    v = pick(v, in[r + i][c + j]);
            out[r][c] = v;
        }
    // Side columns are filled before the top and bottom rows are copied, so the corners are
    // covered too: out[0][0] comes from out[1][0], which came from out[1][1].
    for (int r = 1; r < 15; ++r) {
        out[r][0] = out[r][1];
        out[r][15] = out[r][14];
    }
    std::memcpy(out[0], out[1], sizeof(out[0]));
    std::memcpy(out[15], out[14], sizeof(out[15]));
}

}  // namespace

void fwDetectorDilateBox3x3(const float (&in)[16][16], float (&out)[16][16]) {
    Box3x3(in, out, [](float a, float b) { return std::max(a, b); });
}

void fwDetectorErodeBox3x3(const float (&in)[16][16], float (&out)[16][16]) {
    Box3x3(in, out, [](float a, float b) { return std::min(a, b); });
}

// Clears the occlusion value wherever the landmark sum is below 0.2, so that occlusion away from
// the facial landmarks does not count.
void fwDetectorFilterOuterOcclusion(float (&heatmaps)[16][128], const float (&sum)[16][16]) {
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            if (sum[r][c] < 0.2f)
                heatmaps[r][8 * c + 7] = 0.0f;
}

// With several bits set, the lowest one gives the name: status 0x6 answers "Close", from bit 1.
// The table's position is the bit number, so its order must follow the status bits. A status with
// none of the nine bits answers "N/A".
const char* zidEngagementStatusStrRepFirstMatch(uint32_t status) {
    static const char* const kNames[9] = {"NoFace",  "Close",  "TooFar",  "PoseOfR", "NoAttn",
                                          "FaceOcc", "CamObs", "FaceFov", "3DObs"};
    if (status == 0)
        return "Success";
    for (uint32_t b = 0; b < 9; ++b)
        if (status & (1u << b))
            return kNames[b];
    return "N/A";
}

FwDetectorMtPostProc::FwDetectorMtPostProc() {
    // Normalised centres of the 16 cells, from 0.03125 to 0.96875, the same convention as in
    // Bilinear.
    for (int k = 0; k < 16; ++k)
        centres_[k] = (static_cast<float>(k) + 0.5f) / 16.0f;
}

bool FwDetectorMtPostProc::start(const FwDetectorMtPostProcConfig& config,
                                 const FwDetectorAdPreProcParams& preParams,
                                 const FwDetectorOcStorage* ocStorage,
                                 FwDetectorMtPostProcState& state, SysPlatformId platformId) {
    if (platformId == 0) {
        KFX_ERROR_ALWAYS("Unknown platform ID!\n");
        return false;
    }
    // Written as a negated comparison so that a NaN limit is refused as well as an empty or
    // reversed range.
    if (!(config.attentionRangeMin < config.attentionRangeMax)) {
        KFX_ERROR_ALWAYS("Invalid FwDetectorMtPostProc input range!\n");
        return false;
    }
    platformId_ = platformId;
    std::memcpy(version_, config.version, sizeof(version_));
    width_ = config.imageWidth;
    height_ = config.imageHeight;
    regressionFloor_ = config.regressionFloor;
    // adStart has to come before the customisation call below, which resets the working threshold
    // to the default that adStart stores.
    if (!adStart(config))
        return false;
    occlusionThreshold_ = config.occlusionThreshold;
    landmarkMin_ = config.landmarkRangeMin;
    landmarkMax_ = config.landmarkRangeMax;
    landmarkFormat_ = config.landmarkFormat;
    regression_ = config.regressionEnabled != 0;
    // Only the address is kept, so the caller's state must outlive the processing. The
    // pre-processing parameters, by contrast, are copied.
    state_ = &state;
    setAttentionOnlineCustomization(ocStorage);
    // Resuming from a zeroed checkpoint clears what the attention filter still holds from an
    // earlier run.
    sCIspFwDetectorAdPostProcCheckpoint cleared{};
    resumeAttentionFromCheckpoint(cleared);
    params_ = preParams;
    return true;
}

// Builds up to two views from the stored tensor descriptors. `views` must have room for two
// entries, and those not expected stay empty. With no blob the shapes are still checked, but the
// data address stays 0, which the later steps take as "this network did not run".
bool FwDetectorMtPostProc::Views(const FwDetectorMetaBuffer* blob, uint32_t expected,
                                 const FwDetectorTensorDescriptor* descriptors,
                                 FwDetectorBuffer* views) {
    views[0] = views[1] = FwDetectorBuffer::Empty();
    for (uint32_t i = 0; i < expected; ++i) {
        const FwDetectorTensorDescriptor& d = descriptors[i];
        if (d.rows == 0 || d.columns == 0) {
            KFX_ERROR_ALWAYS("Buffer has 0 size!\n");
            return false;
        }
        // Rows are padded to multiples of 64 bytes: 16 one-byte columns take 64 bytes, 128 floats
        // take exactly 512. The sizes are computed in 64 bits so that the tests below see the true
        // values before they are narrowed.
        const uint64_t rowBytes =
            (static_cast<uint64_t>(d.columns) * OutputElementBytes(d.pixelFormat) + 63) & ~63ull;
        const uint64_t rows = static_cast<uint64_t>(d.rows) * d.channels;
        if (rowBytes > UINT32_MAX || rows > UINT32_MAX) {
            KFX_ERROR_ALWAYS("Detected overflow in row bytes for attention network output!\n");
            return false;
        }
        uint64_t data = 0;
        if (blob != nullptr && blob->data != 0) {
            if (static_cast<uint64_t>(blob->offsets[i]) + rowBytes * rows > blob->size) {
                KFX_ERROR_ALWAYS("Detected overflow of attention network output!\n");
                return false;
            }
            data = blob->data + blob->offsets[i];
        }
        views[i] = {data,
                    static_cast<uint32_t>(rows),
                    d.columns,
                    static_cast<uint32_t>(rowBytes),
                    std::min(d.pixelFormat, 8u),
                    d.scale,
                    d.offset};
    }
    return true;
}

bool FwDetectorMtPostProc::process(const FwDetectorMetaBuffer* attentionOutput,
                                   const FwDetectorMetaBuffer* loOutput, uint32_t flags,
                                   uint32_t faceIndex, sCIspFwDetectorFace& face,
                                   sCIspFwDetectorADResults& results) {
    results.attentionOutputPresent = attentionOutput != nullptr && attentionOutput->data != 0;
    results.landmarkOutputPresent = loOutput != nullptr && loOutput->data != 0;
    // Recorded before the filter sees this frame, so the checkpoint holds the state from before it
    // and the frame can be repeated after a resume.
    recordAttentionCheckpoint(results.checkpoint);
    // Keeps the face's tracked data as it was before postProcessLO may replace the box.
    std::memcpy(face.beforeLandmarks, &face, kFaceTrackedBytes);
    results.postProcessingFlags = flags;
    std::strncpy(results.libraryVersion, fwDetectorVersion(), sizeof(results.libraryVersion));
    std::memcpy(results.version, version_, sizeof(results.version));

    const uint32_t orientation = face.orientation;
    if (orientation == 0) {
        KFX_ERROR_ALWAYS("Invalid face orientation (%d)!\n", static_cast<int>(orientation));
        return false;
    }
    // The stored count is capped at the size of the view array and of the descriptor arrays.
    const uint32_t attentionCount = std::min(params_.attentionOutputCount, 2u);
    if (results.attentionOutputPresent && attentionOutput->outputCount != attentionCount) {
        KFX_ERROR_ALWAYS("Unexpected number of offsets: %d!\n",
                         static_cast<int>(attentionOutput->outputCount));
        return false;
    }
    FwDetectorBuffer views[2];
    // This order is required. The attention step writes the crop used by the landmark step, and
    // the status step reads the attentive and occluded results of both. A failure returns early
    // and leaves the results partly filled.
    if (!Views(attentionOutput, attentionCount, params_.attentionOutputs, views) ||
        !postProcessAttention(views, attentionCount, faceIndex, flags, orientation, face, results))
        return false;
    const uint32_t loCount = std::min(params_.landmarkOutputCount, 2u);
    if (!Views(loOutput, loCount, params_.landmarkOutputs, views) ||
        !postProcessLO(face, views, loCount, results, orientation))
        return false;
    return setEngagementStatus(face, results, (flags & kAdFlagRetry) != 0);
}

// A square 1.33 times the longer side, centred on the box, rounded and then clipped to the image.
// Box (100, 100, 60, 80) has s = 106.4, so left 76.8 and right 183.2 round to 77 and 183: x = 77,
// w = 106. Clipping can make the result non-square, and a box wholly left of the image gives width
// 0.
void FwDetectorMtPostProc::CropBox(const sCIspFwDetectorBoundingBox& box, int32_t& x, int32_t& y,
                                   int32_t& w, int32_t& h) const {
    const float s = 1.33f * std::max(box.w, box.h);
    const float left = (box.x + box.w / 2.0f) - s / 2.0f;
    const float top = (box.y + box.h / 2.0f) - s / 2.0f;
    const int32_t W = static_cast<int32_t>(width_), H = static_cast<int32_t>(height_);
    // The inner max keeps the clamp's upper bound from dropping below its lower one when the image
    // size is 0.
    x = std::clamp(Rnd(left), 0, std::max(W - 1, 0));
    y = std::clamp(Rnd(top), 0, std::max(H - 1, 0));
    w = std::clamp(Rnd(left + s), 0, W) - x;
    h = std::clamp(Rnd(top + s), 0, H) - y;
}

// Brings both output layouts into the interleaved one and applies the sigmoid, so all later steps
// work on values from 0 to 1. Float rows are interleaved already. Signed 8-bit maps come as planes
// of 16 rows, so row 2 of map 3 is view row 16 * 3 + 2 = 50.
void FwDetectorMtPostProc::Heatmaps(const FwDetectorBuffer& view) {
    float(&hm)[16][128] = state_->heatmaps;
    if (landmarkFormat_ == kFwDetectorFormatF32) {
        for (uint32_t r = 0; r < 16; ++r) {
            const float* row = reinterpret_cast<const float*>(view.data + r * view.rowBytes);
            for (uint32_t e = 0; e < 128; ++e)
                hm[r][e] = Sigmoid(row[e]);
        }
        return;
    }
    // Here the range only sets the step size. No offset is added, so a stored 0 gives 0.5 after
    // the sigmoid.
    const float d = (landmarkMax_ - landmarkMin_) / 255.0f;
    for (uint32_t m = 0; m < 8; ++m)
        for (uint32_t r = 0; r < 16; ++r) {
            const int8_t* row =
                reinterpret_cast<const int8_t*>(view.data + (16 * m + r) * view.rowBytes);
            for (uint32_t c = 0; c < 16; ++c)
                hm[r][8 * c + m] = Sigmoid(d * static_cast<float>(row[c]));
        }
}

float FwDetectorMtPostProc::WindowSample(const float* window, uint32_t stride, float x,
                                         float y) const {
    return Bilinear(window, stride, 12, x, y);
}

bool FwDetectorMtPostProc::postProcessLO(sCIspFwDetectorFace& face, const FwDetectorBuffer* views,
                                         uint32_t count, sCIspFwDetectorADResults& results,
                                         uint32_t orientation) {
    if (count != 1) {
        KFX_ERROR_ALWAYS("Unexpected number of LO buffers provided(%u)!\n", count);
        return false;
    }
    const FwDetectorBuffer& view = views[0];
    // Without landmark output the face counts as not occluded and its box stays as it is; the
    // landmark, region and grid fields are not written.
    if (view.data == 0) {
        results.occluded = 0;
        return true;
    }
    if (!(landmarkMin_ < landmarkMax_)) {
        KFX_ERROR_ALWAYS("Landmark/occlusion disabled in FwDetectorMtPostProc!\n");
        return false;
    }
    // The view must hold what is read: 16 rows of 128 floats, or 128 planar rows of 16 bytes.
    const bool isFloat = landmarkFormat_ == kFwDetectorFormatF32;
    if ((isFloat && (view.rows < 16 || view.rowBytes < 512)) ||
        (!isFloat && (view.rows < 128 || view.rowBytes < 16))) {
        KFX_ERROR_ALWAYS("Unexpected number of LO buffers provided(%u)!\n", count);
        return false;
    }
    Heatmaps(view);
    float(&hm)[16][128] = state_->heatmaps;

    // Landmarks: the weighted centre of a 5 by 5 window around each map's maximum.
    sCIspFwDetectorFacialLandmarks lm{};
    for (int m = 0; m < 7; ++m) {
        // The strict comparison keeps the first maximum in row order when several cells are equal.
        int br = 0, bc = 0;
        float best = hm[0][m];
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                if (hm[r][8 * c + m] > best) {
                    best = hm[r][8 * c + m];
                    br = r;
                    bc = c;
                }
        float sum = 0.0f, sx = 0.0f, sy = 0.0f;
        // The window is cut off at the map's edge: a peak in column 0 uses columns 0 to 2.
        // Averaging the cell centres by weight places the landmark between cells, finer than the
        // 1/16 grid.
        for (int r = std::max(br - 2, 0); r <= std::min(br + 2, 15); ++r)
            for (int c = std::max(bc - 2, 0); c <= std::min(bc + 2, 15); ++c) {
                const float wgt = hm[r][8 * c + m];
                sum += wgt;
                sx += wgt * centres_[c];
                sy += wgt * centres_[r];
            }
        // A window with almost no weight has no usable centre. The landmark then stays
        // zero-initialised, and its valid field of 0 keeps it out of the mapping to pixels below.
        if (sum >= 1e-7f)
            lm.points[m] = {sx / sum, sy / sum, 1.0f};
    }

    fwDetectorSumLandmarks(hm, state_->landmarkSum);
    // Dilating and then eroding closes small gaps between the landmark regions without widening
    // them overall. The intermediate result needs an array of its own, since the box filter cannot
    // work in place.
    fwDetectorDilateBox3x3(state_->landmarkSum, state_->second);
    fwDetectorErodeBox3x3(state_->second, state_->landmarkSum);
    fwDetectorFilterOuterOcclusion(hm, state_->landmarkSum);

    // Region scores on the central 12 by 12 cells of the occlusion map.
    float window[12][12];
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            window[i][j] = hm[2 + i][8 * (2 + j) + 7];
    auto at = [&](float x, float y) { return WindowSample(&window[0][0], 12, x, y); };
    // Mean occlusion along the line from a to b, at its ends and its two third points. `sideways`
    // adds two points shifted at right angles by half the line's length: from (0.2, 0.4) to (0.6,
    // 0.4) the shift is (0, 0.2). Swapping a and b moves these points to the other side of the
    // line, so the argument order matters.
    auto segment = [&](const sCIspFwDetectorFacialLandmark& a,
                       const sCIspFwDetectorFacialLandmark& b, bool sideways) {
        const float dx = b.x - a.x, dy = b.y - a.y;
        float s = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const float t = static_cast<float>(k) / 3.0f;
            s += at(a.x + t * dx, a.y + t * dy);
        }
        if (!sideways)
            return s / 4.0f;
        const float ox = -dy / 2.0f, oy = dx / 2.0f;
        s += at(a.x + 0.33f * dx + ox, a.y + 0.33f * dy + oy);
        s += at(a.x + 0.66f * dx + ox, a.y + 0.66f * dy + oy);
        return s / 6.0f;
    };
    const auto* p = lm.points;
    const float cell = 1.0f / 12.0f;
    const float scores[4] = {segment(p[2], p[0], true), segment(p[1], p[3], true),
                             (at(p[4].x - cell, p[4].y) + at(p[4].x, p[4].y) +
                              at(p[4].x + cell, p[4].y) + at(p[4].x, p[4].y - cell)) /
                                 4.0f,
                             segment(p[5], p[6], false)};
    // Bit k belongs to region k and is set only strictly above the threshold. With threshold 0.5,
    // scores of 0.1, 0.7, 0.2 and 0.6 give bits 2 + 8 = 10.
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) {
        results.regionScores[k] = scores[k];
        if (scores[k] > occlusionThreshold_)
            bits |= 1u << k;
    }
    results.occlusionBits = bits;
    results.occluded = bits != 0;

    // Landmarks into image pixels through the attention crop.
    for (uint32_t k = 0; k < kFwDetectorLandmarks; ++k) {
        sCIspFwDetectorFacialLandmark q = lm.points[k];
        if (q.valid != 0.0f) {
            // The landmarks were found in the upright crop, while the crop rectangle lies in the
            // unrotated image, so they are turned before scaling. For an upright face, x = 0.5 in
            // a crop at 77 with width 106 lands on pixel 130.
            ToOrientation(orientation, q.x, q.y);
            q.x = q.x * results.cropWidth + results.cropX;
            q.y = q.y * results.cropHeight + results.cropY;
        }
        results.landmarks.points[k] = q;
    }

    bool refined = false;
    if (regression_) {
        // The regression coefficients apply to an upright face, so landmarks and box are both
        // turned into that frame first and the result is turned back.
        float pts[2 * kFwDetectorLandmarks];
        for (uint32_t k = 0; k < kFwDetectorLandmarks; ++k) {
            pts[2 * k] = results.landmarks.points[k].x;
            pts[2 * k + 1] = results.landmarks.points[k].y;
            PointUpright(orientation, pts[2 * k], pts[2 * k + 1]);
        }
        float x = face.box.x, y = face.box.y, w = face.box.w, h = face.box.h;
        BoxUpright(orientation, x, y, w, h);
        if (fwDetectorFaceBBoxRegress(pts, sizeof(pts), face.score, regressionFloor_, x, y, w, h)) {
            BoxFromUpright(orientation, x, y, w, h);
            const float fw = static_cast<float>(width_), fh = static_cast<float>(height_);
            // The refined box is taken only if it has a positive size and still touches the image;
            // otherwise the detector's box stays.
            if (w > 0.0f && h > 0.0f && x < fw - 1.0f && y < fh - 1.0f && x + w - 1.0f >= 0.0f &&
                y + h - 1.0f >= 0.0f) {
                // The new box must be stored first, because RefinedGrid derives its crop from
                // face.box.
                face.box = {x, y, w, h};
                RefinedGrid(face, results, orientation);
                refined = true;
            }
        }
    }
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            // After RefinedGrid, landmarkSum no longer holds the landmark sums but the resampled
            // occlusion map. Its central 12 by 12 cells then stand in for the window.
            const float v = refined ? state_->landmarkSum[2 + i][2 + j] : window[i][j];
            int g;
            // Writes the upright cell (i, j) to its place in the image's orientation, matching
            // ToOrientation. Rolled up, cell (0, 0) goes to index 12 * 11 + 0 = 132, the first
            // column of the last row.
            switch (orientation) {
            case kFaceRolledUp:
                g = 12 * (11 - j) + i;
                break;
            case kFaceRolledDown:
                g = 12 * j + (11 - i);
                break;
            case kFaceUpsideDown:
                g = 12 * (11 - i) + (11 - j);
                break;
            default:
                g = 12 * i + j;
                break;
            }
            results.occlusionGrid[g] = v;
        }
    return true;
}

// The occlusion map resampled onto the crop that the refined box would give.
void FwDetectorMtPostProc::RefinedGrid(const sCIspFwDetectorFace& face,
                                       const sCIspFwDetectorADResults& results,
                                       uint32_t orientation) {
    int32_t x0, y0, w0, h0;
    CropBox(face.box, x0, y0, w0, h0);
    float occlusion[16][16];
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            occlusion[r][c] = state_->heatmaps[r][8 * c + 7];
    // A crop clipped down to nothing has size 0, so 1 is used instead to keep the divisions
    // finite.
    const float cw = std::max<float>(results.cropWidth, 1.0f);
    const float ch = std::max<float>(results.cropHeight, 1.0f);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            // Follows each upright cell centre into the image's orientation, to a pixel through
            // the new crop, back to a normalised position in the attention crop, and upright again
            // for sampling. With a new crop at 87 of width 80 and the old one at 77 of width 106,
            // the first column lies at pixel 89.5 and samples at 12.5 / 106 = 0.118. Positions
            // outside the old crop take its edge values.
            float u = centres_[j], v = centres_[i];
            ToOrientation(orientation, u, v);
            float a = (static_cast<float>(x0) + u * static_cast<float>(w0) - results.cropX) / cw;
            float b = (static_cast<float>(y0) + v * static_cast<float>(h0) - results.cropY) / ch;
            FromOrientation(orientation, a, b);
            state_->landmarkSum[i][j] = Bilinear(&occlusion[0][0], 16, 16, a, b);
        }
}

bool FwDetectorMtPostProc::setEngagementStatus(const sCIspFwDetectorFace& face,
                                               sCIspFwDetectorADResults& results, bool retry) {
    uint32_t status = 0;
    if (!face.valid)
        status |= kEngagementNoFace;
    // The accepted distance range depends on the platform and is narrower on a retry. Platforms in
    // neither group keep 200 to 600 in both cases. The limits themselves are accepted.
    float close = 200.0f, far = 600.0f;
    if (PlatformFiveToEighteen(platformId_)) {
        close = retry ? 250.0f : 200.0f;
        far = retry ? 500.0f : 600.0f;
    } else if (PlatformOneToFourOrLate(platformId_)) {
        close = retry ? 250.0f : 200.0f;
        far = retry ? 500.0f : 650.0f;
    }
    if (face.distance < close)
        status |= kEngagementClose;
    else if (face.distance > far)
        status |= kEngagementTooFar;
    if (PlatformOneToFourOrLate(platformId_) && face.orientation != kFaceUpright)
        status |= kEngagementPoseOutOfRange;
    if (!results.attentive)
        status |= kEngagementNoAttention;
    // Yaw may reach 25 either way and pitch 5 upwards on the scale; the lower pitch limit is -45
    // on a retry or on platforms 5 to 18, otherwise -55.
    const float pitchLow = (PlatformFiveToEighteen(platformId_) || retry) ? -45.0f : -55.0f;
    if (face.yaw < -25.0f || face.yaw > 25.0f || face.pitch < pitchLow || face.pitch > 5.0f) {
        status |= kEngagementPoseOutOfRange;
        // This comes after the attention test above, so clearing `attentive` shows in the results
        // but does not add the no-attention bit to this frame's status.
        if (PlatformFiveToEighteen(platformId_) && !(results.postProcessingFlags & kAdFlagUsable))
            results.attentive = 0;
    }
    if (results.occluded)
        status |= kEngagementFaceOccluded;
    results.feedbackCode = kFeedbackNone;
    results.engagementStatus = status;
    // The masks differ in bit 5, which the name table calls "FaceOcc". A status of 0x20 alone
    // therefore still counts as engaged normally, but not on a retry.
    results.engaged = (status & (retry ? 0x3Fu : 0x1Fu)) == 0;
    return true;
}

bool FwDetectorMtPostProcAdSimple::adStart(const FwDetectorMtPostProcConfig& config) {
    filtering_ = config.attentionFiltering != 0;
    defaultThreshold_ = threshold_ = config.attentionThreshold;
    attentionRange_[0] = config.attentionRangeMin;
    attentionRange_[1] = config.attentionRangeMax;
    glassesRange_[0] = config.glassesRangeMin;
    glassesRange_[1] = config.glassesRangeMax;
    eyesClosedRange_[0] = config.eyesClosedRangeMin;
    eyesClosedRange_[1] = config.eyesClosedRangeMax;
    glassesThreshold_ = config.glassesThreshold;
    eyesClosedThreshold_ = config.eyesClosedThreshold;
    return true;
}

void FwDetectorMtPostProcAdSimple::computeAttnGlassesEyesClosedScores(const FwDetectorBuffer& view,
                                                                      bool reset, float& attention,
                                                                      float& glasses,
                                                                      float& eyesClosed) {
    // A score of -1 means that the output does not contain it; real scores lie between 0 and 1.
    attention = glasses = eyesClosed = -1.0f;
    if (landmarkFormat_ == kFwDetectorFormatF32) {
        const float* f = view.F32();
        // Each pair of float logits starts a new 64-byte row, that is 16 floats further on: 0, 16
        // and 32. Fewer floats mean that the later scores are absent.
        const uint32_t floats = view.Bytes() / 4;
        if (floats >= 2)
            attention = SecondOfTwo(f[0], f[1]);
        if (floats >= 18)
            glasses = SecondOfTwo(f[16], f[17]);
        if (floats >= 34)
            eyesClosed = SecondOfTwo(f[32], f[33]);
    } else {
        // In the 8-bit layout each logit has a row of its own and only its first byte is read. The
        // stored -127 stands for the lower limit of the range: with -4 to 4, d is 8 / 255, so -127
        // gives -4 and 0 gives about -0.016.
        auto logit = [&view](uint32_t row, const float(&range)[2]) {
            const float d = (range[1] - range[0]) / 255.0f;
            const auto q = static_cast<int8_t>(view.U8()[row * view.rowBytes]);
            return d * static_cast<float>(q) + (range[0] + 127.0f * d);
        };
        if (view.rows >= 2)
            attention = SecondOfTwo(logit(0, attentionRange_), logit(1, attentionRange_));
        if (view.rows >= 4)
            glasses = SecondOfTwo(logit(2, glassesRange_), logit(3, glassesRange_));
        if (view.rows >= 6)
            eyesClosed = SecondOfTwo(logit(4, eyesClosedRange_), logit(5, eyesClosedRange_));
    }
    // Only attention is smoothed over time. A new track resets the filter first, so the previous
    // face's score does not leak into this one, and an absent score never enters the filter.
    if (filtering_ && attention >= 0.0f) {
        if (reset)
            filter_.reset();
        attention = filter_.filter(attention);
    }
}

bool FwDetectorMtPostProcAdSimple::postProcessAttention(const FwDetectorBuffer* views,
                                                        uint32_t count, uint32_t faceIndex,
                                                        uint32_t flags, uint32_t orientation,
                                                        const sCIspFwDetectorFace& face,
                                                        sCIspFwDetectorADResults& results) {
    (void)orientation;
    results.faceIndex = faceIndex;
    results.attentionProcessed = 1;
    // The usable flag lowers the bar for attention: a threshold of 0.5 becomes 0.3. The value in
    // force is recorded with the results.
    const float threshold = (flags & kAdFlagUsable) ? threshold_ * 0.6f : threshold_;
    results.attentionThreshold = threshold;
    int32_t x, y, w, h;
    // The crop is recorded even when the attention network gave no output, because the landmark
    // step maps its points through it.
    CropBox(face.box, x, y, w, h);
    results.cropX = static_cast<int16_t>(x);
    results.cropY = static_cast<int16_t>(y);
    results.cropWidth = static_cast<uint16_t>(w);
    results.cropHeight = static_cast<uint16_t>(h);
    if (count != 1) {
        KFX_ERROR_ALWAYS("AD: Unexpected number of network outputs: %d\n", static_cast<int>(count));
        return false;
    }
    // With no network output the face is taken as attentive, so a missing score does not block
    // engagement; the scores of -1 show that nothing was measured.
    if (views[0].data == 0) {
        results.attentive = 1;
        results.glasses = results.eyesClosed = 0;
        results.attentionScore = results.glassesScore = results.eyesClosedScore = -1.0f;
    } else {
        float attention, glasses, eyesClosed;
        computeAttnGlassesEyesClosedScores(views[0], face.newTrack != 0, attention, glasses,
                                           eyesClosed);
        results.attentionScore = attention;
        results.glassesScore = glasses;
        results.eyesClosedScore = eyesClosed;
        results.attentive = threshold <= attention;
        results.glasses = glasses >= glassesThreshold_;
        results.eyesClosed = eyesClosed >= eyesClosedThreshold_;
        // These platforms judge attention by the eyes, when the output has them.
        if (PlatformFiveToEighteen(platformId_) && eyesClosed >= 0.0f) {
            results.attentive = !results.eyesClosed;
            results.attentionScore = 1.0f - eyesClosed;
        }
    }
    results.reserved52[0] = results.reserved52[1] = 0;
    results.gazeScore = -1.0f;
    return true;
}

// This variant takes nothing from the storage. The call only puts the configured threshold back,
// whatever is passed in.
void FwDetectorMtPostProcAdSimple::setAttentionOnlineCustomization(const FwDetectorOcStorage*) {
    clearAttentionOnlineCustomization();
}

void FwDetectorMtPostProcAdSimple::clearAttentionOnlineCustomization() {
    threshold_ = defaultThreshold_;
}

// The whole record is zeroed first, so fields that this variant does not use have a defined value.
// Resuming reads back the same single field.
void FwDetectorMtPostProcAdSimple::recordAttentionCheckpoint(
    sCIspFwDetectorAdPostProcCheckpoint& checkpoint) {
    checkpoint = {};
    checkpoint.attention = filter_.s;
}

void FwDetectorMtPostProcAdSimple::resumeAttentionFromCheckpoint(
    const sCIspFwDetectorAdPostProcCheckpoint& checkpoint) {
    filter_.s = checkpoint.attention;
}
