#pragma once

// A gated recurrent layer over the face network's feature map: C x R vectors of I inputs give
// C x R hidden vectors of N values, T steps. The weights are stored in the panel packing of the
// dense kernels (the input matrices I x N, the recurrent ones N x N).

#include "camera/faces/detect/FwDetectorBuffer.h"

class FwDetectorGru {
public:
    struct Config {
        uint32_t columns;  // C
        uint32_t rows;     // R
        uint32_t steps;    // T
    };
    // The weights and biases in the order reset, update, candidate.
    struct Weights {
        FwDetectorBuffer W[3];  // I x N, packed
        FwDetectorBuffer U[3];  // N x N, packed
        FwDetectorBuffer b[3];  // 1 x N
    };

    bool start(const Config& config, const Weights& weights, const FwDetectorBuffer& work);
    // `input`: R rows of I x C floats; `output`: R rows of N x C floats.
    bool process(const FwDetectorBuffer& input, const FwDetectorBuffer& output);
    void stop();

    uint32_t inputSize() const { return inputs_; }
    uint32_t hiddenSize() const { return hidden_; }

private:
    enum { kHidden, kReset, kUpdate, kCandidate, kWorkViews };  // work views
    enum { kResetGate, kUpdateGate, kCandidateGate };           // weight sets
    // gate = x W + b (+ h U when `recurrent` is given), over all C x R vectors.
    void Affine(int gate, const float* x, const float* recurrent, float* out) const;

    uint32_t inputs_ = 0;
    uint32_t hidden_ = 0;
    Config config_{};
    Weights weights_{};
    FwDetectorBuffer work_[kWorkViews]{};
};
