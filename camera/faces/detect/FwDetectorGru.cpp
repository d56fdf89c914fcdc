/*
 * Runs a gated recurrent layer on a grid of vectors, feeding the same input at every step while
 * the hidden state evolves. start checks the weight shapes and splits the caller's scratch memory
 * into four views; process then computes the gates through Affine and copies the last hidden state
 * out. Weights and scratch stay the caller's, so both must outlive the layer's use.
 */
#include "camera/faces/detect/FwDetectorGru.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/faces/detect/dense_kernels.h"
#include "kfx/core/log.h"

namespace {

float Sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

// exp(2x) overflows a float from about x = 45, and inf / inf would be NaN, so the limit 1 is
// returned directly. Large negative x needs no such case: e goes to 0 and the quotient to -1.
float Tanh(float x) {
    const float e = std::exp(2.0f * x);
    if (std::isinf(e))
        return 1.0f;
    return (e - 1.0f) / (e + 1.0f);
}

}  // namespace

bool FwDetectorGru::start(const Config& config, const Weights& w, const FwDetectorBuffer& work) {
    const bool inputsAlike = w.W[0].SameShape(w.W[1]) && w.W[0].SameShape(w.W[2]);
    const bool recurrentAlike =
        w.U[0].SameShape(w.U[1]) && w.U[0].SameShape(w.U[2]) && w.U[0].columns == w.W[0].columns;
    if (!inputsAlike || !recurrentAlike) {
        KFX_ERROR_ALWAYS("%s\n", "Weight sizes mismatch!");
        return false;
    }
    if (!w.b[0].SameShape(w.b[1]) || !w.b[0].SameShape(w.b[2])) {
        KFX_ERROR_ALWAYS("%s\n", "Bias sizes mismatch!");
        return false;
    }
    const uint32_t I = w.W[0].rows, N = w.W[0].columns;
    const uint32_t vectors = config.columns * config.rows;
    // The second term is the four work views: 4 views x 4 bytes x N x vectors. With I = 128, N =
    // 250 and 56 vectors the terms are 250000 and 224000 bytes, so the first one decides.
    const uint64_t need =
        std::max<uint64_t>(uint64_t{std::max(I, N)} * 4 * N, uint64_t{16} * N * vectors);
    if (work.Bytes() < need) {
        KFX_ERROR_ALWAYS("GRU scratch buffer too small (%d < %d)!\n",
                         static_cast<int>(work.Bytes()), static_cast<int>(need));
        return false;
    }
    inputs_ = I;
    hidden_ = N;
    config_ = config;
    weights_ = w;
    auto* base = reinterpret_cast<float*>(work.data);
    for (int v = 0; v < kWorkViews; ++v)
        work_[v] = FwDetectorBuffer::Floats(base + size_t{vectors} * N * v, vectors, N);
    return true;
}

void FwDetectorGru::Affine(int gate, const float* x, const float* recurrent, float* out) const {
    const int vectors = static_cast<int>(config_.columns * config_.rows);
    const int N = static_cast<int>(hidden_);
    const float* bias = weights_.b[gate].F32();
    // The kernel adds its product to what `out` holds. The bias therefore goes in first, and the
    // recurrent product can follow on top.
    for (int v = 0; v < vectors; ++v)
        std::memcpy(out + size_t(v) * N, bias, size_t(N) * sizeof(float));
    blaslite_lstm_sgemm_arm64(vectors, N, static_cast<int>(inputs_), weights_.W[gate].F32(), x,
                              out);
    if (recurrent != nullptr)
        blaslite_lstm_sgemm_arm64(vectors, N, N, weights_.U[gate].F32(), recurrent, out);
}

bool FwDetectorGru::process(const FwDetectorBuffer& input, const FwDetectorBuffer& output) {
    if (input.columns != inputs_ * config_.columns || input.rows != config_.rows) {
        KFX_ERROR_ALWAYS("%s\n", "Incorrect input size!");
        return false;
    }
    if (output.columns != hidden_ * config_.columns || output.rows != config_.rows) {
        KFX_ERROR_ALWAYS("%s\n", "Incorrect output size!");
        return false;
    }
    const size_t values = size_t{config_.columns} * config_.rows * hidden_;
    float* h = work_[kHidden].F32();
    float* r = work_[kReset].F32();
    float* z = work_[kUpdate].F32();
    float* n = work_[kCandidate].F32();
    std::fill(h, h + values, 0.0f);
    std::fill(r, r + values, 0.0f);
    // The input rows are dense (row bytes = 4 I C), so row i's C vectors follow one another.
    const float* x = input.F32();
    for (uint32_t t = 0; t < config_.steps; ++t) {
        const float* recurrent = t > 0 ? h : nullptr;
        // The reset gate acts on the hidden state only, which is zero before the first step.
        if (t > 0) {
            // r ends up holding the gated state (reset gate times h), not the gate itself. It must
            // be formed before h is updated below, because the candidate needs the previous step's
            // state.
            Affine(kResetGate, x, recurrent, r);
            for (size_t i = 0; i < values; ++i)
                r[i] = Sigmoid(r[i]) * h[i];
        }
        Affine(kUpdateGate, x, recurrent, z);
        for (size_t i = 0; i < values; ++i)
            z[i] = Sigmoid(z[i]);
        Affine(kCandidateGate, x, t > 0 ? r : nullptr, n);
        // The update gate is the share of old state kept: z = 0.75 gives 0.75 h + 0.25 cand. In
        // the first step h is zero, so only the candidate's part remains.
        for (size_t i = 0; i < values; ++i) {
            const float cand = Tanh(n[i]);
            if (t > 0)
                h[i] *= z[i];
            h[i] += (1.0f - z[i]) * cand;
        }
    }
    const uint32_t rowFloats = hidden_ * config_.columns;
    for (uint32_t row = 0; row < config_.rows; ++row)
        std::memcpy(reinterpret_cast<uint8_t*>(output.data) + size_t{row} * output.rowBytes,
                    h + size_t{row} * rowFloats, size_t{rowFloats} * sizeof(float));
    return true;
}

// Only the views are dropped; the memory is the caller's. start must run again before the next
// process.
void FwDetectorGru::stop() {
    for (auto& v : weights_.W)
        v = FwDetectorBuffer::Empty();
    for (auto& v : weights_.U)
        v = FwDetectorBuffer::Empty();
    for (auto& v : weights_.b)
        v = FwDetectorBuffer::Empty();
    for (auto& v : work_)
        v = FwDetectorBuffer::Empty();
}
