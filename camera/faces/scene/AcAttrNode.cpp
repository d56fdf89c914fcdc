/*
 * Turns face boxes into crop settings for the attribute network and the network's raw bytes into
 * smile, blink and eye box values. AcAttrCreate builds the node and caches its parameters in the
 * handle. For each frame AcAttrPreProcess lays views over the caller's memory and notes in the
 * state which crops could be made; once the network has run, AcAttrPostProcess lays the views
 * again and reduces each face that has a usable crop. Both calls need the same state and the same
 * faces in the same order, because the face index ties crop, views and result together. The node's
 * value buffers are shared by all faces, so one node handles one face at a time.
 */
#include "camera/faces/scene/AcAttrNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kfx/core/log.h"

namespace {

constexpr float kPi = 3.1415927f;

// Softmax of n values into p (the largest subtracted first).
void Softmax(const float* v, uint32_t n, float* p) {
    // With the largest value subtracted, each exponent is at most 0 and the largest term is
    // exactly 1, so exp cannot overflow and the sum is never 0 for finite input. n must be at
    // least 1.
    const float top = *std::max_element(v, v + n);
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        sum += (p[i] = std::exp(v[i] - top));
    for (uint32_t i = 0; i < n; ++i)
        p[i] /= sum;
}

// A probability above t on the 1 to 100 scale.
int32_t Strength(float p, float t) {
    // With t = 0.6, p = 0.8 lies halfway to 1 and gives 50. At p = t the formula gives 0, which is
    // raised to 1 so that a value that reached its threshold differs from 0, the mark for not
    // assessed. t must be below 1.
    const int32_t v = static_cast<int32_t>((p - t) / (1.0f - t) * 100.0f + 0.5f);
    return v < 2 ? 1 : std::min(v, 100);
}

// Midpoints of n equal classes between lo and hi: four classes over -45 to 45 are 22.5 wide and
// centred at -33.75, -11.25, 11.25 and 33.75. The caller owns the array and frees it with AcFree.
float* Centres(uint32_t n, float lo, float hi) {
    float* c = AcNewArray<float>(std::max(n, 1u));
    const float step = n ? (hi - lo) / static_cast<float>(n) : 0.0f;
    for (uint32_t k = 0; k < n; ++k)
        c[k] = lo + step * (static_cast<float>(k) + 0.5f);
    return c;
}

// The face box scaled about its centre.
AcRect CropBox(const AcFace& f, float s) {
    // A face at (200, 150) of 100 x 100 with s = 1.1 gives (195, 145) and 110 x 110. Pre- and
    // post-processing both use this function, so that eye centres, which are fractions of the
    // crop, map back onto the same box.
    return {f.x + (f.w - f.w * s) / 2.0f, f.y + (f.h - f.h * s) / 2.0f, f.w * s, f.h * s};
}

// A box of 0.2 of the crop around an eye centre, clipped to the crop.
AcBox EyeBox(const AcRect& crop, float a, float b) {
    // Clamping keeps the centre inside the crop, and the min and max below cut the box at its
    // border. For a crop from x = 195 to 305 and a = 1, the box runs from 294 to 305: 11 wide
    // instead of 22.
    const float cx = crop.x + crop.w * std::clamp(a, 0.0f, 1.0f);
    const float cy = crop.y + crop.h * std::clamp(b, 0.0f, 1.0f);
    const float x0 = std::max(crop.x, cx - 0.1f * crop.w);
    const float y0 = std::max(crop.y, cy - 0.1f * crop.h);
    const float x1 = std::min(crop.x + crop.w, cx + 0.1f * crop.w);
    const float y1 = std::min(crop.y + crop.h, cy + 0.1f * crop.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The state belongs to the caller and passes through several calls, so its version is checked each
// time before it is used.
bool VersionOk(uint32_t version) {
    if (version == 1)
        return true;
    KFX_ERROR_ALWAYS("Incorrect attr node state version (%u vs %u)\n", version, 1u);
    return false;
}

}  // namespace

// The third class is tested first and overrides the other two: three equal logits give 1/3 each,
// which beats a limit of 10 percent. The flag is only ever set, never cleared, so the caller must
// start it at false and can gather both eyes in one flag.
int32_t acAttrReduceBlink(const float* eye, uint32_t threshold, uint32_t limit, bool* third) {
    float p[3];
    Softmax(eye, 3, p);
    if (p[2] > static_cast<float>(limit) / 100.0f) {
        *third = true;
        return 0;
    }
    const float t = static_cast<float>(threshold) / 100.0f;
    return p[1] < t ? -1 : Strength(p[1], t);
}

// Weights each class centre by its probability; pitch goes through here as well, with its own
// centres. If all the weight is on a class centred at 33.75 the answer is 34, and -33.75 gives
// -34. The cap at 10 matches the local array, so later classes have no influence.
int32_t acAttrReduceYaw(const float* logits, const float* centres, uint32_t n) {
    n = std::min(n, 10u);
    if (n == 0)
        return 0;
    float p[10];
    Softmax(logits, n, p);
    float angle = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        angle += p[i] * centres[i];
    return static_cast<int32_t>(std::lround(angle));
}

AcAttrNode::~AcAttrNode() {
    Release();
}

// Each pointer is reset through its address or a reference, so a further Release, from init or
// from the destructor, does not free the same table twice.
void AcAttrNode::Release() {
    for (float** table : {&yawCentres_, &pitchCentres_, &rollCentres_, &rollCos_, &rollSin_}) {
        AcFree(*table);
        *table = nullptr;
    }
    for (float*& v : values_) {
        AcFree(v);
        v = nullptr;
    }
}

// The state and channel counts are checked before Release, so a refused configuration leaves the
// node's earlier tables and settings in place. The configuration is copied, and a null one selects
// the built-in default.
int32_t AcAttrNode::init(const AcAttrNodeConfig* config, AcAttrNodeState& state) {
    if (!VersionOk(state.version))
        return kAcBadState;
    const AcAttrNodeConfig& c = config ? *config : kAcAttrNodeConfigDefaultRawData;
    // The reductions read two, three, three and four values; no output is wider than its buffer.
    const uint32_t least[kAcAttrOutputs] = {2, 3, 3, 1, 1, 1, 4};
    for (uint32_t o = 0; o < kAcAttrOutputs; ++o)
        if (c.outputChannels[o] < least[o] || c.outputChannels[o] > kAcAttrMaxChannels)
            return kAcBadArgument;
    Release();
    config_ = c;
    yawCentres_ = Centres(c.outputChannels[kAcAttrYaw], c.yawMin, c.yawMax);
    pitchCentres_ = Centres(c.outputChannels[kAcAttrPitch], c.pitchMin, c.pitchMax);
    const uint32_t rolls = c.outputChannels[kAcAttrRoll];
    rollCentres_ = AcNewArray<float>(rolls);
    rollCos_ = AcNewArray<float>(rolls);
    rollSin_ = AcNewArray<float>(rolls);
    // The channel check above guarantees at least one roll class, so this division is defined.
    const float step = (c.rollMax - c.rollMin) / static_cast<float>(rolls);
    for (uint32_t k = 0; k < rolls; ++k) {
        rollCentres_[k] = c.rollMin + step * (static_cast<float>(k) + 0.5f);
        rollCos_[k] = std::cos(rollCentres_[k] * kPi / 180.0f);
        rollSin_[k] = std::sin(rollCentres_[k] * kPi / 180.0f);
    }
    // One buffer per output, wide enough for one face; postProcess overwrites them for each face.
    for (uint32_t o = 0; o < kAcAttrOutputs; ++o)
        values_[o] = AcNewArray<float>(c.outputChannels[o]);
    for (float* table : {yawCentres_, pitchCentres_, rollCentres_, rollCos_, rollSin_})
        if (table == nullptr)
            return kAcBadArgument;  // the heap is full
    for (float* v : values_)
        if (v == nullptr)
            return kAcBadArgument;
    return kAcOk;
}

void AcAttrNode::getParams(AcAttrParams& p) const {
    const AcAttrNodeConfig& c = config_;
    std::memset(&p, 0, sizeof(p));
    p.smileThreshold = c.smileThreshold;
    p.blinkThreshold = c.blinkThreshold;
    p.cropWidth = c.cropWidth;
    p.cropHeight = c.cropHeight;
    p.cropChannels = c.cropChannels;
    // Both batch sizes cover kAcMaxFaces faces, however many a frame has. Each row is padded to a
    // multiple of 64 bytes, so an output value one byte wide still takes a 64-byte row.
    p.inputBatchBytes = RoundUp64(c.cropWidth * c.cropChannels) * c.cropHeight * kAcMaxFaces;
    uint32_t perFace = 0;
    for (uint32_t o = 0; o < kAcAttrOutputs; ++o) {
        p.output[o] = {c.outputHeight[o], c.outputWidth[o], c.outputChannels[o], c.outputType[o],
                       c.outputScale[o]};
        perFace += c.outputHeight[o] * c.outputChannels[o] *
                   RoundUp64(c.outputWidth[o] * BmElementBytes(c.outputType[o]));
    }
    p.outputBatchBytes = kAcMaxFaces * perFace;
    std::memcpy(p.names, c.outputName, sizeof(p.names));
}

// Only describes memory, without copying: the views point into the caller's regions and last as
// long as those do. If an output offset is refused, views filled before it stay in b, so b must
// not be used after a failure.
int32_t AcAttrNode::setUpNetBuffers(uint32_t faces, const AcAttrNetBufferPointers& ptr,
                                    const AcAttrParams& p, AcAttrNetBuffers& b) const {
    if (faces > kAcMaxFaces) {
        KFX_ERROR_ALWAYS("Too many faces (%d)!\n", static_cast<int>(faces));
        return kAcBadArgument;
    }
    if (ptr.input == nullptr || ptr.output == nullptr)
        return kAcBadArgument;
    // The input region must hold the full batch even when there are fewer faces.
    if (ptr.inputSize < p.inputBatchBytes) {
        KFX_ERROR_ALWAYS("Input batch buffer too small!\n");
        return kAcBadArgument;
    }
    std::memset(&b, 0, sizeof(b));
    const uint32_t inStride = RoundUp64(p.cropWidth * p.cropChannels);
    for (uint32_t i = 0; i < faces; ++i)
        b.input[i] = {ptr.input + size_t{i} * inStride * p.cropHeight, p.cropHeight,
                      p.cropWidth * p.cropChannels, inStride, kBmTypeU8};
    // The sums are 64-bit because the offsets come from the caller as 32-bit values; a large one
    // must fail the size check below rather than wrap round to a small one.
    uint64_t perFace = 0;
    uint64_t bytes[kAcAttrOutputs];
    for (uint32_t o = 0; o < kAcAttrOutputs; ++o) {
        const AcAttrOutputDesc& d = p.output[o];
        bytes[o] = uint64_t{d.height} * d.channels * RoundUp64(d.width * BmElementBytes(d.type));
        perFace += bytes[o];
    }
    for (uint32_t i = 0; i < faces; ++i)
        for (uint32_t o = 0; o < kAcAttrOutputs; ++o) {
            const AcAttrOutputDesc& d = p.output[o];
            // In layout 1 the offsets lie inside one face's block; otherwise each is the start of
            // that output's run over all faces. With 2304 bytes per face and a 128-byte output,
            // face 2 is at 4608 plus the offset in layout 1, else at the offset plus 256.
            const uint64_t at = ptr.layout == 1 ? i * perFace + ptr.outputOffset[o]
                                                : ptr.outputOffset[o] + i * bytes[o];
            if (at + bytes[o] > ptr.outputSize) {
                KFX_ERROR_ALWAYS(
                    "Incorrect output offsets, or output batches buffer (%d) too small!\n",
                    static_cast<int>(ptr.outputSize));
                return kAcBadArgument;
            }
            b.output[i][o] = {ptr.output + at, d.height * d.channels, d.width,
                              RoundUp64(d.width * BmElementBytes(d.type)), d.type};
        }
    return kAcOk;
}

int32_t AcAttrNode::preProcess(uint32_t W, uint32_t H, const AcInputPyramidInfo& pyramid,
                               const AcFace* faces, uint32_t n, AcAttrNodeState& state,
                               AcAttrNetInputCropControls& crops) const {
    if (!VersionOk(state.version))
        return kAcBadState;
    n = std::min(n, kAcMaxFaces);
    for (uint32_t i = 0; i < n; ++i) {
        const AcRect box = CropBox(faces[i], config_.cropScale);
        crops.box[i] = box;
        // postProcess reads this flag under the same index. A face at x = 2 and 100 wide, scaled
        // by 1.1, starts at -3, outside the image, and gets no usable crop.
        state.cropValid[i] = static_cast<uint8_t>(
            acCropResizeGenerateConfig(W, H, pyramid, config_.cropWidth, config_.cropHeight, box.x,
                                       box.y, box.w, box.h, true, &crops.crop[i]));
    }
    // Failed crops are counted too, so that crop i still belongs to face i.
    crops.count = n;
    return kAcOk;
}

int32_t AcAttrNode::postProcess(const BmBuffer* views, uint32_t count, const AcAttrNodeState& state,
                                AcFace& face, uint32_t index) {
    const AcAttrNodeConfig& c = config_;
    if (!VersionOk(state.version))
        return kAcBadState;
    if (views == nullptr || count != kAcAttrOutputs) {
        KFX_ERROR_ALWAYS("Incorrect number (%d) of net output buffers\n", static_cast<int>(count));
        return kAcBadArgument;
    }
    // A face without a usable crop is no error: it is marked as having no attributes and the
    // remaining faces go on. Its smile and blink fields are left as they were.
    if (index >= kAcMaxFaces || !state.cropValid[index]) {
        face.attrValid = 0;
        face.attrFlags[0] = face.attrFlags[1] = 0;
        return kAcOk;
    }
    for (uint32_t o = 0; o < kAcAttrOutputs; ++o) {
        const BmBuffer& v = views[o];
        const uint32_t rows = c.outputHeight[o];
        for (uint32_t ch = 0; ch < c.outputChannels[o]; ++ch) {
            // Only the first element of each channel's plane is read; planes are rows * stride
            // bytes apart.
            const uint8_t* at = v.data + size_t{ch} * rows * v.stride;
            float value;
            switch (v.type) {
            case kBmTypeS8:
                value = static_cast<float>(static_cast<int8_t>(*at));
                break;
            case kBmTypeU8:
                value = static_cast<float>(*at);
                break;
            case kBmTypeF32:
                std::memcpy(&value, at, 4);
                break;
            default:
                KFX_ERROR_ALWAYS("Unsupported network output data type\n");
                return kAcBadArgument;
            }
            // Integer outputs are scaled back to real values: a signed 47 with a scale of 0.0633
            // stands for about 2.98. Floats are taken as they are.
            values_[o][ch] = v.type == kBmTypeF32 ? value : value * c.outputScale[o];
        }
    }
    // Set only after every output has been read, so an unsupported type leaves the face untouched.
    face.attrValid = 1;
    face.attrFlags[0] = face.attrFlags[1] = 1;

    float p[2];
    Softmax(values_[kAcAttrSmile], 2, p);
    const float t = static_cast<float>(c.smileThreshold) / 100.0f;
    // -1 means assessed and not smiling. With a threshold of 70 percent, p = 0.95 gives 83.
    face.smile = p[1] >= t ? Strength(p[1], t) : -1;
    bool third = false;
    face.leftBlink = acAttrReduceBlink(values_[kAcAttrLeftEye], c.blinkThreshold,
                                       c.blinkThirdClassLimit, &third);
    face.rightBlink = acAttrReduceBlink(values_[kAcAttrRightEye], c.blinkThreshold,
                                        c.blinkThirdClassLimit, &third);
    const int32_t pitch =
        acAttrReduceYaw(values_[kAcAttrPitch], pitchCentres_, c.outputChannels[kAcAttrPitch]);
    const int32_t yaw =
        acAttrReduceYaw(values_[kAcAttrYaw], yawCentres_, c.outputChannels[kAcAttrYaw]);
    // The angle is already rounded to whole degrees, so with a limit of 25 an angle of 24.6 counts
    // as turned.
    const bool turned = std::abs(yaw) >= c.yawLimit;
    if (std::abs(pitch) >= c.pitchLimit || third || turned) {
        // 0 means not assessed, unlike -1. One eye in the third class clears both blinks and both
        // eye boxes but keeps the smile; a large pitch or yaw clears the smile too. attrValid
        // stays 1 in either case.
        face.leftBlink = face.rightBlink = 0;
        if (std::abs(pitch) >= c.pitchLimit || turned)
            face.smile = 0;
        face.eyeBox1 = face.eyeBox2 = {};
        return kAcOk;
    }
    // Computed afresh from the face, so the box must not have changed since preProcess.
    const AcRect crop = CropBox(face, c.cropScale);
    const float* eye = values_[kAcAttrEyeCentres];
    // The first eye box comes from the last two values and the second from the first two.
    face.eyeBox1 = EyeBox(crop, eye[2], eye[3]);
    face.eyeBox2 = EyeBox(crop, eye[0], eye[1]);
    return kAcOk;
}

int32_t AcAttrCreate(AcAttrHandle** handle, const uint8_t* flag, AcAttrNodeState* state) {
    if (handle == nullptr || flag == nullptr || state == nullptr)
        return kAcBadArgument;
    AcAttrHandle* h = new AcAttrHandle{};
    if (h == nullptr)
        return kAcBadArgument;
    h->node = new AcAttrNode;
    // The version must be set before init, which refuses any other. Clearing the crop flags means
    // no face is assessed until a pre-process has run.
    state->version = 1;
    std::memset(state->cropValid, 0, sizeof(state->cropValid));
    const int32_t status = h->node ? h->node->init(nullptr, *state) : kAcBadArgument;
    if (status != kAcOk) {
        delete h->node;
        delete h;
        return status;
    }
    // Taken once, here: a later init on the node itself does not refresh this copy, which the
    // per-frame calls use for their layout.
    h->node->getParams(h->params);
    *handle = h;
    return kAcOk;
}

int32_t AcAttrDestroy(AcAttrHandle* handle) {
    if (handle == nullptr || handle->node == nullptr)
        return kAcBadArgument;
    delete handle->node;
    delete handle;
    return kAcOk;
}

int32_t AcAttrGetParams(AcAttrHandle* handle, AcAttrParams* params) {
    if (handle == nullptr || handle->node == nullptr || params == nullptr)
        return kAcBadArgument;
    *params = handle->params;
    return kAcOk;
}

int32_t AcAttrPreProcess(AcAttrHandle* handle, const AcAttrControl* control, const AcResult* result,
                         AcAttrNodeState* state, const AcAttrNetBufferPointers* pointers,
                         AcAttrNetInputCropControls* crops, AcAttrNetBuffers* buffers) {
    if (handle == nullptr || handle->node == nullptr || control == nullptr || result == nullptr ||
        state == nullptr || pointers == nullptr || crops == nullptr || buffers == nullptr)
        return kAcBadArgument;
    // The views come first, so too many faces or too small a region is refused before the state or
    // the crops change.
    const int32_t status =
        handle->node->setUpNetBuffers(result->faceCount, *pointers, handle->params, *buffers);
    if (status != kAcOk)
        return status;
    return handle->node->preProcess(control->originalWidth, control->originalHeight,
                                    control->pyramid, result->faces, result->faceCount, *state,
                                    *crops);
}

int32_t AcAttrPostProcess(AcAttrHandle* handle, const AcAttrControl* control,
                          const AcAttrNetBufferPointers* pointers, AcAttrNodeState* state,
                          AcResult* result) {
    if (handle == nullptr || handle->node == nullptr || control == nullptr || pointers == nullptr ||
        state == nullptr || result == nullptr)
        return kAcBadArgument;
    // The views go into the handle's own buffers, so the caller need not keep those from the
    // pre-process.
    AcAttrNetBuffers& b = handle->buffers;
    if (handle->node->setUpNetBuffers(result->faceCount, *pointers, handle->params, b) != kAcOk) {
        KFX_ERROR_ALWAYS("AcAttrNode::setUpNetBuffers failed!\n");
        return kAcBadArgument;
    }
    for (uint32_t i = 0; i < result->faceCount; ++i) {
        const int32_t status =
            handle->node->postProcess(b.output[i], kAcAttrOutputs, *state, result->faces[i], i);
        // Faces before the failing one keep their new attributes, and no model entry is added.
        if (status != kAcOk) {
            KFX_ERROR_ALWAYS("AcAttrNode::postProcess() failed!\n");
            return status;
        }
    }
    // Added once per frame, also when there are no faces.
    return AcResultAddModel(*result, "attr", handle->node->config().version);
}
