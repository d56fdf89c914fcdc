#pragma once

// SYNTHETIC: a face network made for this firmware's tests, as the accelerator would run it on a
// picture. No trained network exists here. It pools the luma of the picture under each cell of
// the face post-processing's grid (cell (row j, column k) of 30 x 32 network pixels, the picture
// scaled into a 216 x 256 network input) and writes 128 feature planes of 8 rows of `rowBytes`
// (7 columns used):
//   channel 0 = clamp(kFaceGain x (cell mean - kFaceBias)), the one feature the synthetic
//     post-processing configuration reads as "a face" (SyntheticFaceConfig.h), so a cell that a
//     bright blob fills is a face and a cell of dim background is not;
//   channels 1-127 = clamp(weight x cell mean + bias), seeded weights and biases, which the
//     configuration's seeded recurrent weights mix into the box and pose.
// A cell that lies wholly outside the picture pools nothing (mean 0). Claims nothing about real
// faces.

#include <cstdint>
#include <vector>

namespace sim::neural {

inline constexpr uint32_t kSyntheticFaceChannels = 128;
inline constexpr uint32_t kSyntheticFaceRows = 8;
inline constexpr uint32_t kSyntheticFaceColumns = 7;
inline constexpr double kFaceGain = 4.0;
inline constexpr double kFaceBias = 100.0;

struct SyntheticFaceWeights {
    double weight[kSyntheticFaceChannels];
    double bias[kSyntheticFaceChannels];
};
// Channel 0's weights are kFaceGain and -kFaceGain x kFaceBias; the rest seeded.
const SyntheticFaceWeights& SyntheticFaceNetworkWeights();

// The network's output for a luma plane of `width` x `height` at `stride`.
std::vector<uint8_t> RunSyntheticFaceNetwork(const uint8_t* luma, uint32_t width, uint32_t height,
                                             uint32_t stride, uint32_t rowBytes);

}  // namespace sim::neural
