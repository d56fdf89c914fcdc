// SYNTHETIC data: see SyntheticFaceNetwork.h.
#include "sim/devices/neural/data/SyntheticFaceNetwork.h"

#include <algorithm>
#include <cmath>

namespace sim::neural {
namespace {

SyntheticFaceWeights Make() {
    SyntheticFaceWeights w{};
    uint32_t s = 0xF00Du;
    const auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<double>(s >> 8) / 16777216.0;
    };
    w.weight[0] = kFaceGain;
    w.bias[0] = -kFaceGain * kFaceBias;
    for (uint32_t n = 1; n < kSyntheticFaceChannels; ++n) {
        w.weight[n] = next() * 2 - 1;
        w.bias[n] = next() * 255;
    }
    return w;
}

}  // namespace

const SyntheticFaceWeights& SyntheticFaceNetworkWeights() {
    static const SyntheticFaceWeights weights = Make();
    return weights;
}

std::vector<uint8_t> RunSyntheticFaceNetwork(const uint8_t* luma, uint32_t width, uint32_t height,
                                             uint32_t stride, uint32_t rowBytes) {
    const SyntheticFaceWeights& w = SyntheticFaceNetworkWeights();
    const uint32_t plane = kSyntheticFaceRows * rowBytes;
    std::vector<uint8_t> out(size_t{kSyntheticFaceChannels} * plane, 0);
    // Network pixels per picture pixel, as the post-processing maps its boxes back.
    const double g = std::min(216.0 / width, 256.0 / height);
    for (uint32_t j = 0; j < kSyntheticFaceRows; ++j)
        for (uint32_t k = 0; k < kSyntheticFaceColumns && k < rowBytes; ++k) {
            const auto x0 = static_cast<uint32_t>(std::min<double>(30.0 * k / g, width));
            const auto x1 = static_cast<uint32_t>(std::min<double>(30.0 * (k + 1) / g, width));
            const auto y0 = static_cast<uint32_t>(std::min<double>(32.0 * j / g, height));
            const auto y1 = static_cast<uint32_t>(std::min<double>(32.0 * (j + 1) / g, height));
            double sum = 0;
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x)
                    sum += luma[size_t{y} * stride + x];
            const uint64_t n = uint64_t{x1 - x0} * (y1 - y0);
            const double mean = n ? sum / static_cast<double>(n) : 0;
            for (uint32_t c = 0; c < kSyntheticFaceChannels; ++c)
                out[c * plane + j * rowBytes + k] = static_cast<uint8_t>(
                    std::clamp(std::lround(w.weight[c] * mean + w.bias[c]), 0L, 255L));
        }
    return out;
}

}  // namespace sim::neural
