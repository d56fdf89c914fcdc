// What the AFE processing units write of a frame's phase pixels: one 8-byte record per phase site
// (the unit's per-pixel output without an FPC plane beside it), in the order the sites are read.
//
//   word 0: bit 0 no estimate, bit 1 weak estimate, bit 2 excluded, bits 3-15 the signed
//           difference d between the pair value and the phase pixel
//   word 1: bits 0-2 the class, bits 3-15 the signed local gradient m
//   word 2: bits 0-3 the sample count less one, bits 4-15 the weight
//   word 3: the phase pixel p; the pair value is p + d on even channels and p - d on odd ones
//
// How the silicon derives the class, gradient and weight of a site is not known here. The model
// writes what makes the focus engine's flow measure read back the lens's defocus: a site whose
// local gradient is m sees its two phase pixels `disparity` x m / 4 apart (d = disparity x m / 4),
// so that the engine's moment over energy (4 d / m) is the disparity. Every site looks at one
// subject at one distance, so every site has the same disparity; the scene's contrast sets the
// gradient and spreads the levels, and a large disparity takes a smaller gradient so that every
// pair value stays a 12-bit level (as a blurred picture has flatter edges); a blank scene (no
// contrast) gives no gradient, and its sites are marked as having no estimate.
#pragma once

#include <cstdint>
#include <span>

namespace sim::camera {

struct PhaseView {
    // The phase pixels' shift for the lens's defocus, in the unit the focus engine's flow
    // measure reads (4 d / m): for a module whose calibration converts it as
    // defocus = gain x (shift - offset), shift = defocus / gain + offset.
    double disparity = 0;
    // The scene's contrast, 0 (blank) to 1.
    double contrast = 0;
};

inline constexpr size_t kPhaseRecordBytes = 8;
// The gradient of a site at full contrast, the weight of every site and its sample count.
inline constexpr int kPhaseGradient = 2048;
inline constexpr uint16_t kPhaseWeight = 256;
inline constexpr unsigned kPhaseSamples = 16;

// Fills `plane` with records for `view`; a tail shorter than a record is cleared.
void WritePhaseRecords(std::span<uint8_t> plane, const PhaseView& view);

// The fields of one record, as the layout above packs them (d and m sign-extended).
struct PhaseRecord {
    uint8_t flags;
    int16_t d;
    uint8_t cls;
    int16_t m;
    unsigned samples;
    uint16_t weight;
    uint16_t pixel;
};
PhaseRecord ReadPhaseRecord(std::span<const uint8_t, kPhaseRecordBytes> bytes);

}  // namespace sim::camera
