#pragma once

// SYNTHETIC: the tracker's cross-correlation program, as the accelerator would run it for the AI
// camera's tracker. No trained network exists here. For each 128 x 128 ARGB instance image of a
// batch it finds the bright blob (the pixels whose luma lies above the middle of the image's
// range) and writes a 17 x 17 score map whose peak sits at the blob centroid's shift from the
// image's centre, in cells of kCorrelationStride instance pixels: a paraboloid of height
// kCorrelationPeak falling to kCorrelationFloor at kCorrelationRadius cells, so that a parabola
// through five samples about the peak finds it where it is. An image without contrast gets a flat
// map at the floor (a weak track). The kernels are not read. Claims nothing about real tracking.

#include <cstdint>
#include <span>
#include <vector>

namespace sim::neural {

inline constexpr uint32_t kInstanceSide = 128;
inline constexpr uint32_t kInstanceStride = kInstanceSide * 4;
inline constexpr uint32_t kInstanceBytes = kInstanceStride * kInstanceSide;
inline constexpr uint32_t kScoreSide = 17;
inline constexpr uint32_t kScoreStride = 64;  // 16-bit values, rows padded to 64 bytes
inline constexpr uint32_t kScoreBytes = kScoreStride * kScoreSide;
inline constexpr uint32_t kCorrelationStride = 4;
inline constexpr float kCorrelationPeak = 4.0f;
inline constexpr float kCorrelationFloor = -4.0f;
inline constexpr float kCorrelationRadius = 3.0f;
inline constexpr double kCorrelationContrast = 32.0;  // luma range of an image with a blob

// The peak written for one instance image, in map cells (row and column, 8 the centre).
struct CorrelationPeak {
    bool found;
    double row, col;
};

// Runs the program on the batch in `instances` (one image per kInstanceBytes) into `maps` (one
// map per kScoreBytes), as many as both hold; the peaks, in the batch's order.
std::vector<CorrelationPeak> RunSyntheticCorrelation(std::span<const uint8_t> instances,
                                                     std::span<uint8_t> maps);

}  // namespace sim::neural
