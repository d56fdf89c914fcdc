#include "sensorhub/audio/voicetrigger/Network.h"

#include <cmath>
#include <cstring>

#include "sensorhub/framework/dsp/dsp.h"

namespace {

constexpr uint32_t kMaxVector = 1u << 16;  // elements; far above any model that fits the image

template <typename T>
T ReadAt(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

uint64_t Cells(uint32_t a, uint32_t b) {
    return uint64_t{a} * b;
}

// Checks a layer's sizes against its blob and fills its views. In and out are already bounded.
bool SetUpLayer(Layer& l, TriggerArena& arena) {
    const uint64_t blob = l.blobSize;
    switch (l.kind) {
    case LayerKind::AffineSigmoid:
    case LayerKind::AffineLogSoftmax:
    case LayerKind::Affine:
        if (blob < (Cells(l.out, l.in) + l.out) * 4)
            return false;
        l.weights = reinterpret_cast<const float*>(l.blob);
        l.bias = l.weights + Cells(l.out, l.in);
        return true;
    case LayerKind::ShiftScale:
        return l.out == l.in && blob >= Cells(l.in, 8) &&
               (l.weights = reinterpret_cast<const float*>(l.blob), true);
    case LayerKind::Bias:
    case LayerKind::Scale:
        return l.out == l.in && blob >= Cells(l.in, 4) &&
               (l.weights = reinterpret_cast<const float*>(l.blob), true);
    case LayerKind::Affine8Sigmoid:
    case LayerKind::Affine8LogSoftmax:
    case LayerKind::Affine8: {
        l.padded = (l.in + 15) & ~15u;
        if (blob < Cells(l.out, l.padded) + Cells(l.out, 4) + 4)
            return false;
        l.weights8 = reinterpret_cast<const int8_t*>(l.blob);
        l.bias8 = reinterpret_cast<const int32_t*>(l.blob + Cells(l.out, l.padded));
        l.scale8 = ReadAt<float>(l.blob + l.blobSize - 4) / 255.0f;
        return true;
    }
    case LayerKind::Clamp:
        return l.out == l.in;
    case LayerKind::Sigmoid:
    case LayerKind::Copy:
        return l.out <= l.in;
    case LayerKind::TemporalContext: {
        if (blob < 8 || l.in == 0 || l.out % l.in != 0 || l.out == 0)
            return false;
        const uint32_t delay = ReadAt<uint32_t>(l.blob), stride = ReadAt<uint32_t>(l.blob + 4);
        if (delay > 4096 || stride > 4096)
            return false;
        l.context = arena.AllocateArray<Splicer>(1);
        return l.context && l.context->Configure(l.out / l.in, 0, l.in, Splicer::Mode::PastOnly,
                                                 stride, delay, arena);
    }
    case LayerKind::SharedAffine: {
        if (blob < 4)
            return false;
        l.slices = ReadAt<uint32_t>(l.blob + l.blobSize - 4);
        if (l.slices == 0 || l.in % l.slices != 0 || l.out % l.slices != 0)
            return false;
        const uint32_t in = l.in / l.slices, out = l.out / l.slices;
        if (blob < (Cells(out, in) + out) * 4 + 4)
            return false;
        l.weights = reinterpret_cast<const float*>(l.blob);
        l.bias = l.weights + Cells(out, in);
        return true;
    }
    case LayerKind::Gather: {
        // Pairs (source, count) up to a count of 0; each must lie in the input and together
        // they must give exactly the layer's output.
        uint64_t total = 0;
        for (uint64_t at = 0;; at += 8) {
            if (at + 8 > blob)
                return false;
            const uint32_t source = ReadAt<uint32_t>(l.blob + at);
            const uint32_t count = ReadAt<uint32_t>(l.blob + at + 4);
            if (count == 0)
                return total == l.out;
            if (uint64_t{source} + count > l.in)
                return false;
            total += count;
        }
    }
    }
    return false;
}

bool KnownKind(uint32_t type) {
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 17:
    case 18:
    case 19:
    case 21:
        return true;
    default:
        return false;
    }
}

void Affine(const float* w, const float* bias, uint32_t in, uint32_t out, const float* x,
            float* y) {
    std::memcpy(y, bias, size_t{out} * sizeof(float));
    dsp_sgemv(kDspRowMajor, kDspNoTranspose, static_cast<int32_t>(out), static_cast<int32_t>(in),
              1.0f, w, static_cast<int32_t>(in), x, 1, 1.0f, y, 1);
}

void Affine8(const Layer& l, const float* x, float* y, uint8_t* q) {
    for (uint32_t i = 0; i < l.in; i++) {
        // Inputs are expected in [0, 1]; the byte saturates outside it.
        const float v = std::nearbyint(x[i] * 255.0f);
        q[i] = !(v > 0) ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v);
    }
    std::memset(q + l.in, 0, l.padded - l.in);
    for (uint32_t o = 0; o < l.out; o++) {
        const int8_t* row = l.weights8 + size_t{o} * l.padded;
        int32_t acc;
        std::memcpy(&acc, l.bias8 + o, sizeof acc);
        for (uint32_t i = 0; i < l.padded; i++)
            acc += int32_t{q[i]} * row[i];
        y[o] = l.scale8 * static_cast<float>(acc);
    }
}

}  // namespace

void LogSoftmax(float* x, uint32_t n) {
    float m = x[0];
    for (uint32_t i = 1; i < n; i++)
        m = x[i] > m ? x[i] : m;
    float s = 0;
    for (uint32_t i = 0; i < n; i++)
        s += std::exp(x[i] - m);
    const float shift = m + std::log(s);
    for (uint32_t i = 0; i < n; i++)
        x[i] -= shift;
}

void Sigmoid(float* x, uint32_t n) {
    const int32_t count = static_cast<int32_t>(n);
    dsp_vector_negate(x, 1, x, 1, n);
    dsp_vector_exp(x, x, &count);
    for (uint32_t i = 0; i < n; i++)
        x[i] += 1.0f;
    dsp_vector_reciprocal(x, x, &count);
}

void LayerForward(const Layer& l, const float* x, float* y, uint8_t* quantised) {
    switch (l.kind) {
    case LayerKind::AffineSigmoid:
        Affine(l.weights, l.bias, l.in, l.out, x, y);
        Sigmoid(y, l.out);
        return;
    case LayerKind::AffineLogSoftmax:
        Affine(l.weights, l.bias, l.in, l.out, x, y);
        LogSoftmax(y, l.out);
        return;
    case LayerKind::Affine:
        Affine(l.weights, l.bias, l.in, l.out, x, y);
        return;
    case LayerKind::ShiftScale:
        for (uint32_t i = 0; i < l.in; i++)
            y[i] = (x[i] + l.weights[2 * i]) * l.weights[2 * i + 1];
        return;
    case LayerKind::Bias:
        for (uint32_t i = 0; i < l.in; i++)
            y[i] = x[i] + l.weights[i];
        return;
    case LayerKind::Scale:
        for (uint32_t i = 0; i < l.in; i++)
            y[i] = x[i] * l.weights[i];
        return;
    case LayerKind::Affine8:
        Affine8(l, x, y, quantised);
        return;
    case LayerKind::Affine8Sigmoid:
        Affine8(l, x, y, quantised);
        Sigmoid(y, l.out);
        return;
    case LayerKind::Affine8LogSoftmax:
        Affine8(l, x, y, quantised);
        LogSoftmax(y, l.out);
        return;
    case LayerKind::Clamp:
        for (uint32_t i = 0; i < l.in; i++)
            y[i] = x[i] < 0 ? 0 : x[i] > 1 ? 1 : x[i];
        return;
    case LayerKind::Sigmoid:
        std::memmove(y, x, size_t{l.out} * sizeof(float));
        Sigmoid(y, l.out);
        return;
    case LayerKind::Copy:
        std::memmove(y, x, size_t{l.out} * sizeof(float));
        return;
    case LayerKind::TemporalContext:
        l.context->Push(x);
        l.context->Read(y);
        return;
    case LayerKind::SharedAffine: {
        const uint32_t in = l.in / l.slices, out = l.out / l.slices;
        for (uint32_t s = 0; s < l.slices; s++)
            Affine(l.weights, l.bias, in, out, x + size_t{s} * in, y + size_t{s} * out);
        return;
    }
    case LayerKind::Gather: {
        uint32_t at = 0;
        for (const uint8_t* pair = l.blob;; pair += 8) {
            const uint32_t source = ReadAt<uint32_t>(pair), count = ReadAt<uint32_t>(pair + 4);
            if (count == 0)
                return;
            std::memcpy(y + at, x + source, size_t{count} * sizeof(float));
            at += count;
        }
    }
    }
}

bool Network::Build(std::span<const uint8_t> section, TriggerArena& arena) {
    NetworkHeader h;
    if (section.size() < sizeof h)
        return false;
    std::memcpy(&h, section.data(), sizeof h);
    if (std::memcmp(h.magic, kNetworkMagic, sizeof h.magic) != 0)
        return false;
    if (h.layerCount == 0 || h.layerCount > 256 || h.inputSize == 0 || h.inputSize > kMaxVector ||
        h.outputSize == 0 || h.outputSize > kMaxVector || h.nameLength > section.size() ||
        h.contextFrames > 1024)
        return false;
    const uint64_t table = sizeof h + ((uint64_t{h.nameLength} + 3) & ~uint64_t{3});
    const uint64_t blobs = table + uint64_t{h.layerCount} * sizeof(LayerRecord);
    if (blobs > section.size())
        return false;

    mLayers = arena.AllocateArray<Layer>(h.layerCount);
    if (!mLayers)
        return false;
    mLayerCount = h.layerCount;
    mInputSize = h.inputSize;
    mOutputSize = h.outputSize;
    mContextFrames = h.contextFrames;
    mElementsPerFrame = h.elementsPerFrame;
    uint32_t in = h.inputSize, largest = h.inputSize;
    for (uint32_t i = 0; i < h.layerCount; i++) {
        LayerRecord r;
        std::memcpy(&r, section.data() + table + i * sizeof r, sizeof r);
        // A blob lies wholly in the blob area and starts on a word, since it is read in place.
        if (!KnownKind(r.type) || r.outputSize == 0 || r.outputSize > kMaxVector ||
            r.blobOffset % 4 != 0 || r.blobOffset > section.size() - blobs ||
            r.blobSize > section.size() - blobs - r.blobOffset)
            return false;
        Layer& l = mLayers[i];
        l = Layer{};
        l.kind = static_cast<LayerKind>(r.type);
        l.in = in;
        l.out = r.outputSize;
        l.blob = section.data() + blobs + r.blobOffset;
        l.blobSize = r.blobSize;
        if (!SetUpLayer(l, arena))
            return false;
        in = l.out;
        largest = l.out > largest ? l.out : largest;
    }
    if (in != h.outputSize)
        return false;
    mScratch[0] = arena.AllocateArray<float>(largest);
    mScratch[1] = arena.AllocateArray<float>(largest);
    mQuantised = arena.AllocateArray<uint8_t>((largest + 15) & ~15u);
    return mScratch[0] && mScratch[1] && mQuantised;
}

void Network::Forward(const float* input, float* output) {
    const float* x = input;
    for (uint32_t i = 0; i < mLayerCount; i++) {
        float* y = i + 1 == mLayerCount ? output : mScratch[i % 2];
        LayerForward(mLayers[i], x, y, mQuantised);
        x = y;
    }
}

void Network::Reset() {
    for (uint32_t i = 0; i < mLayerCount; i++)
        if (mLayers[i].context)
            mLayers[i].context->Reset();
}

bool Splicer::Configure(uint32_t frames, uint32_t first, uint32_t end, Mode mode, uint32_t stride,
                        uint32_t delay, TriggerArena& arena) {
    if (frames == 0 || end <= first)
        return false;
    const uint64_t span = uint64_t{delay} + uint64_t{stride + 1} * (frames - 1);
    if (span > 65536)
        return false;
    mFrames = frames;
    mFirst = first;
    mWidth = end - first;
    mStride = stride;
    mDelay = delay;
    mHistory = mode == Mode::PastOnly ? static_cast<uint32_t>(span)
                                      : static_cast<uint32_t>((span + 1) / 2);
    mLookAhead = mode == Mode::PastOnly ? 0 : mHistory;
    mSlots = static_cast<uint32_t>(span) + 1;
    mOutputLength = mWidth * frames;
    mRing = arena.AllocateArray<float>(uint64_t{mWidth} * mSlots);
    Reset();
    return mRing != nullptr;
}

void Splicer::Reset() {
    mAvailable = 0;
    mWrite = 0;
    mPrimed = false;
}

void Splicer::Push(const float* vector) {
    auto put = [&] {
        std::memcpy(mRing + size_t{mWrite} * mWidth, vector + mFirst,
                    size_t{mWidth} * sizeof(float));
        mWrite = (mWrite + 1) % mSlots;
    };
    // The history starts as copies of the first frame.
    if (!mPrimed) {
        for (uint32_t i = 0; i < mHistory; i++)
            put();
        mPrimed = true;
    }
    put();
    mAvailable++;
}

void Splicer::Read(float* out) {
    if (mAvailable > 0)
        mAvailable--;
    // The oldest vector is the one the next push overwrites.
    const uint32_t step = (mStride == 0 && mDelay == 0) ? 1 : mStride + 1;
    for (uint32_t f = 0; f < mFrames; f++) {
        const uint32_t slot = (mWrite + f * step) % mSlots;
        std::memcpy(out + size_t{f} * mWidth, mRing + size_t{slot} * mWidth,
                    size_t{mWidth} * sizeof(float));
    }
}
