#pragma once

// SYNTHETIC: a scene detector made for this firmware's tests, as the accelerator would run it on
// the AI camera's 608 x 448 ARGB input. No trained network exists here. It finds the brightest
// 8 x 8 cell of the picture (the cells of the detector's finest scale) and, when its mean luma
// reaches kSceneFaceLevel, writes one face there in the detector's 42 output tensors: anchor 0 of
// the finest scale passes every objectness map the face must pass, its face-class logit is
// kSceneFaceLogit sixteenths with the other classes at -64, and its box offsets place the box's
// centre on the luma centroid of the bright cells around the peak (in sixteenths of the anchor).
// Every other value lies far below every threshold (-128 for classes and objectness, 0 for
// boxes and poses). Claims nothing about real faces.

#include <cstdint>
#include <span>

namespace sim::neural {

inline constexpr uint32_t kSceneDetectorOutputs = 42;
inline constexpr uint32_t kSceneCell = 8;
inline constexpr double kSceneFaceLevel = 150.0;
inline constexpr int8_t kSceneFaceLogit = 40;
inline constexpr uint32_t kSceneFaceClass = 1;  // of the seven class logits of an anchor

// One output tensor in the output buffer: `channels` planes of `height` rows of `width` bytes,
// each row padded to 64 bytes.
struct SceneTensor {
    uint32_t offset, width, height, channels;
};
struct SceneDetectorLayout {
    SceneTensor tensors[kSceneDetectorOutputs];
    uint32_t gateLevels;      // objectness maps from output 24 that a face must pass
    double anchorW, anchorH;  // anchor 0 of the finest scale, input pixels
};
struct SceneDetection {
    bool found;
    uint32_t cellX, cellY;  // the cell the face was written at
    int8_t box[4];          // its offsets: x, y (sixteenths of the anchor), log width, height
    double peakX, peakY;    // the centroid the box is centred on, input pixels
};

// Runs the detector on `argb` (`width` x `height` pixels of 0xAARRGGBB at `stride` bytes) into
// `out`, which it clears; a tensor that does not fit `out` is not written.
SceneDetection RunSyntheticSceneDetector(const uint8_t* argb, uint32_t width, uint32_t height,
                                         uint32_t stride, const SceneDetectorLayout& layout,
                                         std::span<uint8_t> out);

}  // namespace sim::neural
